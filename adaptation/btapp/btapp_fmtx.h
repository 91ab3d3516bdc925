// FM transmitter glue: subsystem FMTX (multi-client; the client that attached last gets
// every event), requests checked and turned into transmitter calls, events as 323-byte records.
#pragma once
#include <cstdint>

#include "bta_fmtx_api.h"
#include "vexif_api.h"

constexpr int BTAPP_FMTX_EVT_LEN = 323;
constexpr int BTAPP_FMTX_MAX_CHNL = 40;
constexpr int BTAPP_FMTX_CHIRP_VALUES = 8;
// The chirp event's id (after VEXIF_FMTX_BCHNL_EVT).
constexpr uint16_t BTAPP_FMTX_CHIRP_EVT = 0x121F;

// The glue's calls outward; production has the real ones, a test installs a recorder.
struct tBTAPP_FMTX_OPS {
  int (*register_multi)(int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  UINT8 (*enable)(tBTA_FMTX_CBACK *p_cback);
  void (*disable)(void);
  void (*power)(UINT8 on);
  void (*set_freq)(UINT16 freq);
  void (*config)(UINT8 type, UINT8 value);
  void (*mute)(UINT8 mute);
  void (*intf_notif)(UINT8 flags);
  void (*best_chnls)(UINT8 count, UINT8 optimize);
  void (*abort_scan)(void);
  void (*chirp)(UINT8 mode, const UINT16 *p_values);
};
extern const tBTAPP_FMTX_OPS btapp_fmtx_real_ops;
// nullptr restores the real calls.
void btapp_fmtx_set_ops(const tBTAPP_FMTX_OPS *p_ops);

// The control handle of the client that attached last (-1: none yet).
int btapp_fmtx_main(void);
void vexif_fmtx_api_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len);
void fmtx_api_cback(tBTA_FMTX_EVT event, tBTA_FMTX *p_data);
// Item and value to the controller's code; false when the value is refused.
bool fmtx_cfg_convert(UINT8 item, INT32 value, UINT8 *p_code);
