// The A2DP glue: the AV module's call-back and events, the audio manager's tunnel methods
// (23 .. 25), signal 60, the PCM socket, and the A2DP call-outs' shared state.
#pragma once
#include "bt_types.h"
#include "bta_av_api.h"
#include "dtun_api.h"
#include "gki.h"

// The media tasks (GKI tasks 3 and 4).
void sbc_encode_task(UINT32 param);
void av_src_read_task(UINT32 param);

constexpr UINT16 DTUN_SIG_AM_AV_EVENT_LEN = 40;
constexpr const char *BTUI_PCM_SOCKET_PATH = "/data/inc_data_path";
constexpr UINT16 BTAPP_AV_APPL_EVT = 0x0212;

// ---- Tunnel methods (socket-server thread)
void btapp_am_AvOpen(tDTUN_MSG *msg);
void btapp_am_AvDisc(tDTUN_MSG *msg);
void btapp_am_AvStartStop(tDTUN_MSG *msg);

// ---- Glue
void btui_av_init(void);
void btui_av_callback(tBTA_AV_EVT event, tBTA_AV *p_data);
void btapp_av_connect_device(const BD_ADDR bd_addr);
void btui_av_disc(const BD_ADDR bd_addr);
void btui_av_stop(void);
void btui_av_close(void);
void btui_av_start(const char *p_path);
void btapp_av_start_play(void);
BOOLEAN btui_av_is_need_reconfig(void);
void btui_av_reconfig(void);
BOOLEAN isRestartOnSuspendNeeded(void);
void btui_av_start_timer(void);
void btui_av_stop_timer(void);
void btui_av_stop_tx_timer(void);
UINT8 btui_av_get_pref_codec(void);
void btui_a2dp_init(const BD_ADDR bd_addr);
void btapp_av_connect_notify_tmr(tGKI_TIMER_ENTRY *p_tle);
void btapp_initiate_av_open_tmr(tGKI_TIMER_ENTRY *p_tle);
// An open message is held back (the 2-s notify hold).
BOOLEAN btapp_av_open_pending(void);
// The 3-s AV-open-after-AVRCP timer runs.
BOOLEAN btapp_av_open_on_rc_running(void);
// Signal 60's 40 parameter bytes.
void btapp_av_event_params(UINT8 out[DTUN_SIG_AM_AV_EVENT_LEN], const BD_ADDR bd_addr, UINT8 event, UINT8 status,
                           const char *p_path);

// ---- A2DP call-outs (bta_av_co)
extern const UINT8 default_bta_av_co_current_codec_info[AVDT_CODEC_SIZE];
extern const UINT8 default_bta_av_co_peer_sbc_info[AVDT_CODEC_SIZE];
extern const UINT8 default_bta_av_co_peer_m12_info[AVDT_CODEC_SIZE];
extern tA2D_SBC_CIE bta_av_co_open_cie;
extern const tA2D_SBC_CIE bta_av_co_sbc_cap;
extern tA2D_SBC_CIE bta_av_co_sbc_pref;
extern UINT8 bta_av_co_inc;
void bta_av_audio_codec_callback(UINT8 event);
UINT8 bta_av_co_get_sep_info_idx(UINT8 codec_type);
void bta_av_co_audio_drop(tBTA_AV_HNDL hndl);

constexpr int BTA_AV_CO_NUM_SNK = 5;
constexpr int BTA_AV_CO_NUM_SEP = 2;
struct tBTA_AV_CO_SEP {
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 seid;
  UINT8 sep_info_idx;
};
struct tBTA_AV_CO_SINK {
  BD_ADDR bd_addr;
  tBTA_AV_CO_SEP sep[BTA_AV_CO_NUM_SEP];
  UINT8 num_seps;
  UINT8 num_snk;
  UINT8 num_good;
  UINT8 num_rec;
  UINT8 num_rec_prev;
};
extern tBTA_AV_CO_SINK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
extern UINT8 bta_av_co_snk_idx;
// Puts the call-outs' state back as at start-up (tests).
void bta_av_co_reset(void);
