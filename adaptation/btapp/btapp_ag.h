// The audio-gateway glue: the AG module in pass-through mode behind the framework's
// telephony side. Subsystem AG (3) carries service-level connections and, over a data
// channel, the AT text; subsystem SCO (7) the audio link; tunnel signals 61 and 62 report a
// second hands-free connection.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "bt_types.h"
#include "bta_ag_api.h"
#include "btm_vsc_api.h"
#include "dtun_api.h"

constexpr UINT16 BTAPP_AG_EVT = 0x0205;  // APPL task message of the AG glue
// layer_specific of the APPL messages.
constexpr UINT16 BTAPP_AG_MSG_OPEN = 2;
constexpr UINT16 BTAPP_AG_MSG_CLOSE = 3;
constexpr UINT16 BTAPP_AG_MSG_AUDIO_OPEN = 5;
constexpr UINT16 BTAPP_AG_MSG_AUDIO_CLOSE = 6;
constexpr UINT16 BTAPP_AG_MSG_AT = 32;

// Tunnel signals of the dual hands-free bookkeeping.
constexpr uint16_t BTAPP_AG_SIG_DUALHF_NOTIFY_APP = 61;  // u8 state, address, 4 zero bytes
constexpr uint16_t BTAPP_AG_SIG_DUALHF_SLC_UP = 62;      // address, 4 zero bytes

constexpr int BTAPP_AG_NUM_APPS = 2;
// AT text from the framework goes to the module in pieces of at most this many bytes.
constexpr int BTAPP_AG_RX_PIECE = 1703;
constexpr int BTAPP_AG_NO_DHDL = 0xFFFF;
constexpr UINT8 BTAPP_AG_SEC_MASK = 0x36;
constexpr UINT32 BTAPP_AG_SERVICES = 0x60;
constexpr tBTA_AG_FEAT BTAPP_AG_FEATURES = 0x101E6;
constexpr uint16_t BTAPP_AG_VSC_SCO_PCM = 0xFC1C;
constexpr uint16_t BTAPP_AG_VSC_PCM_CONFIG = 0xFC1E;
constexpr uint16_t BTAPP_AG_VSC_I2S = 0xFC6D;
constexpr uint16_t BTAPP_AG_VSC_LOOPBACK = 0xFC24;

struct tBTUI_AG_APP {
  UINT16 handle;
  UINT8 service_id;
  UINT8 is_open;
  UINT8 is_audio_open;
  UINT8 spk_gain;  // 0 .. 15
  UINT8 mic_gain;
  UINT8 vr;        // voice recognition on
  // The peer by address: the device table's slots move on a delete, so the record is
  // looked up when needed.
  BD_ADDR bd_addr;
};
struct tBTUI_AG_CB {
  UINT8 enabled;
  tBTUI_AG_APP app[BTAPP_AG_NUM_APPS];
  UINT16 last_handle;
  UINT16 peer_features;
  UINT8 fm_connect;
  UINT8 fm_state;
  UINT8 sco_loopback;
};
extern tBTUI_AG_CB btui_ag_cb;

// A connection the framework knows; entry i belongs to application entry i.
struct tBTAPP_AG_CONN_INFO {
  UINT8 bound;
  BD_ADDR bd_addr;
  UINT16 ag_handle;
  std::deque<std::vector<UINT8>> tx_q;  // AT text waiting for the data channel
  int rf_chan;                          // -1 unbound
  int dhdl;                             // BTAPP_AG_NO_DHDL until the channel is up
  UINT8 app_id;
  UINT8 requested;
  UINT8 disc_requested;
  UINT8 sco_up;
  UINT8 service_id;
};
extern tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[BTAPP_AG_NUM_APPS];

struct tBTAPP_AG_LISTENER {
  int chdl;
  int rf_chan;  // -1 none
  UINT8 in_use;
  UINT16 ag_handle;
  BD_ADDR bd_addr;
};
extern tBTAPP_AG_LISTENER btapp_ag_listener_info_tbl[2];  // 0 hands-free, 1 headset

struct tBTAPP_AG_DUALHF_CB {
  int count;       // bound connections
  int handle[2];   // first and second connection, -1 none
  BD_ADDR sco_peer;
};
extern tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;
extern UINT8 sco_disc_pending;
extern int btapp_ag_vexif_chdl;
extern int btapp_ag_sco_chdl;

// The glue's calls outward; production has the real ones, a test installs recorders.
struct tBTAPP_AG_OPS {
  int (*register_sub)(int *handle, int sub, void (*data_cb)(int, uint8_t *, int),
                      void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  int (*send_data)(int dhdl, const uint8_t *buf, int len);
  int (*connect_datapath)(int owner, int *dhdl, int sub, int subport);
  int (*setup_listener)(int owner, int sub, int subport);
  int (*disconnect_datapath)(int dhdl);
  int (*send_signal)(const tDTUN_MSG *msg);
  void (*enable)(UINT8 parse_mode, tBTA_AG_CBACK *p_cback);
  void (*disable)(void);
  void (*reg)(UINT32 services, UINT8 sec_mask, tBTA_AG_FEAT features, const char *p_names[2], UINT8 app_id);
  void (*dereg)(UINT16 handle);
  void (*open)(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
  void (*close)(UINT16 handle);
  void (*audio_open)(UINT16 handle);
  void (*audio_close)(UINT16 handle);
  void (*result)(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data);
  void (*ci_rx_write)(UINT16 handle, const char *p_data, UINT16 len);
  void (*ci_slc_ready)(UINT16 handle);
  BOOLEAN (*sco_is_opening)(UINT16 handle);
  void (*set_visibility)(UINT8 disc_mode, UINT8 conn_mode);
  tBTM_STATUS (*vendor_cmd)(uint16_t opcode, uint8_t len, uint8_t *p_params, tBTM_VSC_CMPL_CB *p_cb);
  tBTM_STATUS (*write_voice_settings)(UINT16 settings);
  BOOLEAN (*set_idle_timeout)(const BD_ADDR bd_addr, UINT16 timeout);
  void (*pm_active)(const BD_ADDR bd_addr);
  void (*sco_status)(UINT8 up);  // the media path holds A2DP back during calls
  void (*post_appl)(BT_HDR *p_msg);
  int (*get_prop)(const char *name, char *buf, const char *def);  // buf of 92 bytes
};
extern const tBTAPP_AG_OPS btapp_ag_real_ops;
const tBTAPP_AG_OPS &btapp_ag_ops(void);
void btapp_ag_set_ops(const tBTAPP_AG_OPS *p_ops);  // null restores the real calls

void btapp_ag_enable(void);
void btapp_ag_disable(void);
void btui_ag_cback(tBTA_AG_EVT event, tBTA_AG *p_data);
UINT8 BTAPP_AgHandleEvents(BT_HDR *p_msg);
void btapp_ag_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btapp_ag_on_rx_data(int dhdl, uint8_t *buf, int len);
void btapp_ag_on_rx_sco_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btapp_ag_on_rx_sco_data(int dhdl, uint8_t *buf, int len);
// Cuts AT text from the framework into the pieces the module takes: each ends at the last
// line feed within the next BTAPP_AG_RX_PIECE bytes (or is that long when there is none);
// the rest follows whole. Gives the pieces' lengths.
std::vector<int> btapp_ag_split(const UINT8 *p, int len);

// Provided operations.
BOOLEAN btapp_ag_connect_device(const BD_ADDR bd_addr, BOOLEAN fm);
void btapp_ag_change_spk_volume(int app, BOOLEAN up);
void btapp_ag_change_mic_volume(int app, BOOLEAN up);
void btapp_ag_disable_vr(UINT8 app_id);
UINT8 btui_ag_setloopback(BOOLEAN on, int *p_previous);
BOOLEAN btapp_ag_service_connected(const BD_ADDR bd_addr, UINT8 service_id);
BOOLEAN btapp_ag_set_device_default_headset(const BD_ADDR bd_addr);
BOOLEAN btapp_ag_set_audio_device_authorized(const BD_ADDR bd_addr);
void btapp_remove_ag_conn_attempt(const BD_ADDR bd_addr);
void btapp_ag_on_btm_role_switch_complete(const BD_ADDR bd_addr);
void btapp_ag_do_sco_switch(const BD_ADDR bd_addr);
void btapp_ag_on_skt_disconnect(void);

// The audio routing of bta_ag_co_init (BTU task).
void btapp_ag_route_audio(void);
// The peer's AT text (BTU task): a 0x205/32 message for the APPL task.
void btapp_ag_tx_write(UINT16 handle, const UINT8 *p_data, UINT16 len);
