// The data-gateway glue: dial-up networking (subsystem DUN, 11) and the serial port
// (subsystem SPP, 13) between the data gateway and the framework, the data gateway's
// call-outs with the modem path, and the redirection to the kernel's serial port nodes.
#pragma once
#include <cstdint>

#include "bta_dg_api.h"
#include "bt_types.h"
#include "gki.h"
#include "port_api.h"
#include "utl.h"

// The glue's calls outward: socket server, data gateway, its call-ins, RFCOMM ports.
// Production has the real calls; a test installs recorders.
struct tBTAPP_DG_OPS {
  int (*register_sub)(int *handle, int sub, void (*data_cb)(int, uint8_t *, int),
                      void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  int (*setup_listener)(int owner, int sub, int subport);
  int (*cancel_listener)(int ignored, int sub, int subport);
  int (*send_data)(int data_handle, const uint8_t *buf, int len);
  int (*setup_rx_buf)(int data_handle, uint8_t *buf, int size);
  int (*setup_rx_flow)(int data_handle, int on);
  int (*disconnect_datapath)(int data_handle);
  int (*attach_ext_fd)(int owner, int fd, int sub, int subport);
  int (*getport)(int sub, int subport);
  void (*dg_enable)(tBTA_DG_CBACK *p_cback);
  void (*dg_disable)(void);
  void (*dg_listen)(tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_name, UINT8 app_id);
  void (*dg_open)(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_name, UINT8 app_id);
  void (*dg_close)(UINT16 handle);
  void (*dg_shutdown)(UINT16 handle);
  void (*ci_rx_ready)(UINT16 port_handle);
  void (*ci_tx_ready)(UINT16 port_handle);
  void (*ci_control)(UINT16 port_handle, UINT8 signals, UINT8 values);
  BOOLEAN (*set_cod)(tBTA_UTL_COD *p_cod, UINT8 cmd);
  int (*port_read)(UINT16 handle, BT_HDR **pp_buf);
  int (*port_write)(UINT16 handle, BT_HDR *p_buf);  // owns the buffer whatever the result
  int (*port_clear_error)(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
  int (*port_modem_status)(UINT16 handle, UINT8 *p_signal);
  // What a data channel takes now (count, -1 failed), and a call once it takes more.
  int (*send_data_nowait)(int data_handle, const uint8_t *buf, int len);
  int (*notify_writable)(int data_handle, void (*cb)(int data_handle));
};
extern const tBTAPP_DG_OPS btapp_dg_real_ops;
const tBTAPP_DG_OPS &btapp_dg_ops(void);
// nullptr restores the real calls.
void btapp_dg_set_ops(const tBTAPP_DG_OPS *p_ops);

// Application ids: 0-4 serial port (4 accompanies DUN when redirection is on), 5-7 DUN.
constexpr int BTAPP_DG_NUM_APP = 8;
constexpr int BTAPP_DUN_NUM_PORTS = 3;
constexpr UINT8 BTAPP_DUN_FIRST_ID = 5;
constexpr UINT8 BTAPP_SPP_REDIR_ID = 4;
constexpr int BTAPP_DG_RXQ_HIGH = 9;          // more queued: reception from the channel stops
constexpr UINT16 BTAPP_DG_RX_OFFSET = 18;
constexpr int BTAPP_DG_RX_MAX = 1686;         // what a pool-3 buffer holds after the offset
constexpr UINT16 BTAPP_DG_NO_HANDLE = 0xFFFF;

struct tBTUI_DG_APP {
  tGKI_QUEUE rx_q;           // to RFCOMM (the rx-path call-out drains it)
  UINT32 tx_enabled;
  UINT16 port_handle;
  UINT16 srv_handle;         // data-gateway handle of the listen event
  UINT16 dg_handle;          // data-gateway handle of the open event (0: none)
  UINT16 mtu;
  INT32 data_ch;             // socket-server data handle, -1 none
  UINT8 service;
  bool rx_off;               // reception from the data channel stopped
};
struct tBTUI_DPORT {
  UINT16 srv_handle;
  INT32 subport;
  INT32 data_ch;
  UINT32 buf_queued;         // data-channel buffers in the id's queue
  INT32 data_port;
  UINT32 mtu;
  bool rx_off;
};
// The records (guarded by btapp_dg_lock; the two buffer counts by gkibuf_mutex).
extern tBTUI_DG_APP btui_dg_cb[BTAPP_DG_NUM_APP];
extern tBTUI_DPORT dport_cb[BTAPP_DUN_NUM_PORTS];
extern int btapp_dun_ctrl, btapp_spp_ctrl, dun_nbr_open_ports;
extern UINT32 dun_buf_total_cnt;
void btapp_dg_lock(void);
void btapp_dg_unlock(void);

// Entry points.
void bta_dg_cback(tBTA_DG_EVT event, tBTA_DG *p_data);
void vexif_dun_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len);
void vexif_dun_ppp_data_cb(int data_handle, uint8_t *buf, int len);
void vexif_dg_spp_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void vexif_dg_spp_on_rx_data(int data_handle, uint8_t *buf, int len);
// Sends one RFCOMM buffer to the id's data channel (the caller frees it). False when the
// channel took only part: the rest is kept, the port is not to be read until
// btapp_dg_spp_tx_pending is true again (the data gateway is asked once the channel has room).
bool btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR *p_buf);
bool btapp_dg_spp_tx_pending(UINT8 app_id);
void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR *p_buf, int count);
void btapp_dg_set_ril_flow_ctrl(UINT8 signals, UINT8 values);
int spp_is_reserved_app_id(int app_id);
int dun_is_reserved_app_id(int app_id);
// A buffer the rx-path call-out took from a DUN id's queue: when it came from the
// sub-port's data channel its count falls, and reception resumes at the high mark.
void btapp_dun_buf_dequeued(UINT8 app_id, BT_HDR *p_buf);
// The glue's records back to their start (buffers to their pools).
void btapp_dg_reset(void);

// ---- The call-outs' side (bta_dg_co.cc)

// Redirection to the serial port nodes.
void BTPORT_Init(void);
BOOLEAN BTPORT_IsEnabled(void);
int BTPORT_StartRedirection(int ctrl, int service, int app_id, UINT16 port_handle);
int BTPORT_StopRedirection(int service, int data_handle);
// One status event of a node (what the node's signal leads to; the status thread calls it).
void btport_status_event(int fd);
void smd_handle_ril_flow_ctrl_req(UINT8 app_id, UINT32 signals, UINT32 values);

// The modem path.
constexpr int SMD_READ_MAX = 1672;
constexpr UINT16 SMD_BUF_SIZE = 1699;
constexpr UINT16 SMD_BUF_OFFSET = 19;
constexpr int SMD_RESUME_MARK = 6;
struct tSMD_STATE {
  int fd;
  int owner;               // application id that holds the modem, -1 none
  int flow_state;          // 2 reading, 1 waiting for the queue to drain
  UINT8 parse_connect;
  UINT32 prev_status;
  bool monitor;            // a monitor thread runs
  size_t out_pending;      // bytes of the peer's kept for a modem that could not take them
};
tSMD_STATE smd_state(void);
// Rewrites the first CONNECT result line of a read to "\r\nCONNECT 115200\r\n", keeping the
// bytes after that line; buf holds cap bytes. Returns the new length (n when unchanged) and
// sets *p_parsed once it rewrote.
int smd_rewrite_connect(UINT8 *buf, int n, int cap, UINT8 *p_parsed);
// Ends the modem path whatever holds it (tests, shutdown).
void smd_reset(void);
