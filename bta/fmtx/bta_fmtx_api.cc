// The FM transmitter's API: each call takes a buffer of just its message and posts it;
// without a buffer nothing happens.
#include <cstring>

#include "bt_trace.h"
#include "bta_fmtx_int.h"

namespace {

// Hands back the body to fill in and, through pp, the header that has to be posted; both are null
// when no buffer was obtained.
template <typename T>
T *msg(UINT16 event, BT_HDR **pp, size_t extra = 0) {
  // A size beyond the 16-bit buffer length is no buffer, never a truncated one.
  const size_t body = sizeof(T) + extra;
  *pp = body + BT_HDR_SIZE <= 0xFFF0 ? bta_sys_get_msg(event, static_cast<UINT16>(body)) : nullptr;
  return *pp != nullptr ? bta_sys_body<T>(*pp) : nullptr;
}

void post_u8(UINT16 event, UINT8 value) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_U8>(event, &p)) {
    b->value = value;
    bta_sys_sendmsg(p);
  }
}

void post_bare(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}

}  // namespace

// Returning 0 means only that the request was posted; the outcome arrives later through the
// callback.
UINT8 BTA_FmtxEnable(tBTA_FMTX_CBACK *p_cback) {
  GKI_sched_lock();
  // Registering comes before posting, so the enable message finds its handler; it is repeated at
  // each enable, with task switches held off.
  bta_sys_register(BTA_ID_FMTX, &bta_fmtx_reg);
  GKI_sched_unlock();
  BT_HDR *p;
  auto *b = msg<tBTA_FMTX_API_ENABLE>(BTA_FMTX_API_ENABLE_EVT, &p);
  if (b == nullptr) return 1;
  b->p_cback = p_cback;
  bta_sys_sendmsg(p);
  return 0;
}

void BTA_FmtxDisable(void) { post_bare(BTA_FMTX_API_DISABLE_EVT); }
void BTA_FmtxPower(UINT8 on) { post_u8(BTA_FMTX_API_PWR_EVT, on); }

// The frequency is not checked here: 8750, for 87.50 MHz, is posted as given.
void BTA_FmtxSetFreq(UINT16 freq) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_FREQ>(BTA_FMTX_API_SET_FREQ_EVT, &p)) {
    b->freq = freq;
    bta_sys_sendmsg(p);
  }
}

void BTA_FmtxConfig(UINT8 type, UINT8 value) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_CFG>(BTA_FMTX_API_CFG_EVT, &p)) {
    b->type = type;
    b->value = value;
    bta_sys_sendmsg(p);
  }
}

void BTA_FmtxMute(UINT8 mute) { post_u8(BTA_FMTX_API_MUTE_EVT, mute); }
void BTA_FmtxGetIntfNotif(UINT8 flags) { post_u8(BTA_FMTX_API_INTF_EVT, flags); }

void BTA_FmtxBestChnls(UINT8 count, UINT8 short_segments) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_BCHNL>(BTA_FMTX_API_BCHNL_EVT, &p)) {
    b->count = count;
    b->short_seg = short_segments;
    bta_sys_sendmsg(p);
  }
}

void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_REC *p_rec) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_RDS_INIT>(BTA_FMTX_API_RDS_INIT_EVT, &p)) {
    b->mode = mode;
    // Tells the handler whether rec was filled in, as the message has the same size either way.
    b->has_rec = p_rec != nullptr;
    if (p_rec != nullptr) b->rec = *p_rec;
    bta_sys_sendmsg(p);
  }
}

// The whole 66-byte union is copied whatever the type, so even a one-byte PTY update needs a full
// union behind p_data.
void BTA_FmtxRdsAutoUpdate(UINT8 type, const tBTA_FMTX_RDS_UPD *p_data) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_RDS_UPD>(BTA_FMTX_API_RDS_UPD_EVT, &p)) {
    b->type = type;
    if (p_data != nullptr) b->data = *p_data;
    bta_sys_sendmsg(p);
  }
}

void BTA_FmtxRdsRawData(UINT16 len, const UINT8 *p_data) {
  // A null pointer turns into an empty message, which is still posted.
  if (p_data == nullptr) len = 0;
  BT_HDR *p;
  // The struct's 4 bytes come on top of len: 10 data bytes ask for a body of 14. A len of 65535
  // exceeds the limit in msg and ends in the error below.
  auto *b = msg<tBTA_FMTX_API_RAW>(BTA_FMTX_API_RDS_RAW_EVT, &p, len);
  if (b == nullptr) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR("Can not allocate GKI buffer for RDS data len: %d", len);
    return;
  }
  b->len = len;
  if (len > 0) std::memcpy(b->data, p_data, len);
  bta_sys_sendmsg(p);
}

void BTA_FmtxAbortChnlScan(void) { post_bare(BTA_FMTX_API_ABORT_EVT); }

void BTA_FmtxAudioChirp(UINT8 mode, const UINT16 *p_values) {
  BT_HDR *p;
  if (auto *b = msg<tBTA_FMTX_API_CHIRP>(BTA_FMTX_API_CHIRP_EVT, &p)) {
    b->mode = mode;
    b->has_values = p_values != nullptr;
    // Copies 16 bytes, so the caller must supply all eight values; they may be discarded once this
    // returns.
    if (p_values != nullptr) std::memcpy(b->values, p_values, sizeof(b->values));
    bta_sys_sendmsg(p);
  }
}
