// HCI pass-through: a framework client on subsystem HCIUTILS registers filters of HCI
// commands and events and gets a copy of each match; it also sets the AFH channel map.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "vexif_api.h"

// Requests (parameters after the subsystem field).
constexpr uint16_t VEXIF_HCIUTILS_ENABLE = 0x11A1;
constexpr uint16_t VEXIF_HCIUTILS_DISABLE = 0x11A2;
constexpr uint16_t VEXIF_HCIUTILS_SET_AFH_CHANNELS = 0x11A3;             // u8 first, u8 last
constexpr uint16_t VEXIF_HCIUTILS_SET_AFH_CHANNEL_ASSESSMENT = 0x11A4;   // u8 mode
constexpr uint16_t VEXIF_HCIUTILS_ADD_FILTER = 0x11A5;                   // u32 type mask, u16 opcode
constexpr uint16_t VEXIF_HCIUTILS_REMOVE_FILTER = 0x11A6;                // the same

// Filter type bits and the code that matches every command or event.
constexpr UINT32 BTAPP_HCIUTILS_TYPE_CMD = 1;
constexpr UINT32 BTAPP_HCIUTILS_TYPE_EVT = 2;
constexpr UINT16 BTAPP_HCIUTILS_ANY = 0xFFFF;
constexpr int BTAPP_HCIUTILS_FILTER_LEN = 6;
// VEXIF_HCIUTILS_NOTIFY_EVT: u32 type, u16 code, u8 n, 256 bytes of which n are the parameters.
constexpr int BTAPP_HCIUTILS_NOTIFY_LEN = 263;

struct tBTAPP_HCIUTILS_FILTER {
  UINT32 type;
  UINT16 opcode;
};

// The glue's calls outward; production has the real ones, a test installs a recorder.
struct tBTAPP_HCIUTILS_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  void (*set_afh_channels)(UINT8 first, UINT8 last);
  void (*set_afh_assessment)(UINT8 mode);
};
// nullptr restores the real calls; the filters and the enabled flag are cleared.
void btapp_hciutils_set_ops(const tBTAPP_HCIUTILS_OPS *p_ops);

void btapp_hciutils_init(void);
void btapp_hciutils_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
// The APPL task's copies: an event's code and parameters, a command's opcode and parameters.
void btapp_hciutils_sendhcievent(UINT8 code, UINT8 *p_params, UINT8 len);
void btapp_hciutils_sendhcicommand(UINT16 opcode, UINT8 *p_params, UINT8 len);

// The first filter whose type shares a bit with type and whose opcode is code or 0xFFFF;
// false when none (the filter is copied to *p_out when given).
bool btapp_is_filter_registered(UINT32 type, UINT16 code, tBTAPP_HCIUTILS_FILTER *p_out);
// The filters registered, in order.
int btapp_hciutils_filters(tBTAPP_HCIUTILS_FILTER *p_out, int max);
bool btapp_hciutils_enabled(void);
// Builds the 263-byte notification; secrets (link keys, PINs) are zeroed.
void btapp_hciutils_create_vex_params(UINT32 type, UINT16 code, const UINT8 *p_params, UINT8 len,
                                      uint8_t out[BTAPP_HCIUTILS_NOTIFY_LEN]);
