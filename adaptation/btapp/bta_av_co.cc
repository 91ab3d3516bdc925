// interim: bta_av_co_set_av_streaming records the call; the A2DP call-outs are not built yet.
#include "bta_av_api.h"
#include "btapp_glue.h"

void bta_av_co_set_av_streaming(UINT32) { btapp_interim_trace("bta_av_co_set_av_streaming"); }

namespace {
constexpr UINT8 kUnsupportedCodec = 13;
constexpr UINT8 kUnsupportedCfg = 0x29;
constexpr UINT8 kCategoryCodec = 7;

BOOLEAN co_init(UINT8 *, UINT8 *, UINT8 *, UINT8 *, UINT8) {
  // interim: no end point is offered until the A2DP glue exists.
  btapp_interim_trace("bta_av_co_audio_init");
  return FALSE;
}
void co_disc_res(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {
  // interim: the A2DP glue records nothing yet.
  btapp_interim_trace("bta_av_co_audio_disc_res");
}
UINT8 co_getconfig(tBTA_AV_HNDL, UINT8, UINT8 *, UINT8 *, UINT8, UINT8 *, UINT8 *) {
  // interim: no codec is chosen until the A2DP glue exists.
  btapp_interim_trace("bta_av_co_audio_getconfig");
  return kUnsupportedCodec;
}
void co_setconfig(tBTA_AV_HNDL hndl, UINT8, const UINT8 *, UINT8, const BD_ADDR, UINT8, const UINT8 *) {
  // interim: a peer's configuration is refused until the A2DP glue exists.
  btapp_interim_trace("bta_av_co_audio_setconfig");
  bta_av_ci_setconfig(hndl, kUnsupportedCfg, kCategoryCodec, 0, nullptr, FALSE);
}
void co_open(tBTA_AV_HNDL, UINT8, const UINT8 *, UINT16) {
  // interim: no media path yet.
  btapp_interim_trace("bta_av_co_audio_open");
}
void co_close(tBTA_AV_HNDL, UINT8, UINT16) {
  // interim: no media path yet.
  btapp_interim_trace("bta_av_co_audio_close");
}
void co_start(tBTA_AV_HNDL, UINT8) {
  // interim: no media path yet.
  btapp_interim_trace("bta_av_co_audio_start");
}
void co_stop(tBTA_AV_HNDL, UINT8) {
  // interim: no media path yet.
  btapp_interim_trace("bta_av_co_audio_stop");
}
BT_HDR *co_src_data_path(UINT8, UINT32 *, UINT32 *) {
  // interim: no media packets until the A2DP glue exists.
  btapp_interim_trace("bta_av_co_audio_src_data_path");
  return nullptr;
}
void co_delay(tBTA_AV_HNDL, UINT16) {
  // interim: the delay is not used yet.
  btapp_interim_trace("bta_av_co_audio_delay");
}
}  // namespace

const tBTA_AV_CO_FUNCTS bta_av_a2d_cos = {
    co_init, co_disc_res, co_getconfig, co_setconfig, co_open, co_close, co_start, co_stop, co_src_data_path,
    co_delay,
};
