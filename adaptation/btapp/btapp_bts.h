// The RFCOMM socket service: framework sockets bound to dynamic data ports, RFCOMM servers
// and client connections through the socket API, and their data bridged to data channels of
// subsystem BTS (multi-client: every channel belongs to the client that made it).
#pragma once
#include <cstdint>

#include "bta_jv_api.h"
#include "bt_types.h"
#include "port_api.h"
#include "sdp_api.h"
#include "utl.h"

// The service's calls outward: socket server, socket API, RFCOMM ports, the channel numbers
// and the local SDP database. Production has the real calls; a test installs fakes.
struct tBTAPP_BTS_OPS {
  // Socket server
  int (*register_multi)(int sub, void (*data_cb)(int, uint8_t *, int), void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  int (*connect_datapath)(int owner, int *handle, int sub, int subport);
  int (*setup_listener)(int owner, int sub, int subport);
  int (*cancel_listener)(int ignored, int sub, int subport);
  int (*send_data)(int data_handle, const uint8_t *buf, int len);
  int (*setup_rx_buf)(int data_handle, uint8_t *buf, int size);
  int (*setup_rx_flow)(int data_handle, int on);
  int (*disconnect_datapath)(int data_handle);
  int (*alloc_port)(int sub, int scn);
  void (*free_port)(int sub, int port);
  // Socket API
  tBTA_JV_STATUS (*jv_enable)(tBTA_JV_DM_CBACK *p_cback);
  tBTA_JV_STATUS (*start_server)(UINT8 sec_mask, UINT32 role, UINT8 scn, UINT8 max_session, tBTA_JV_RFCOMM_CBACK *cb);
  tBTA_JV_STATUS (*stop_server)(UINT8 scn);
  tBTA_JV_STATUS (*connect)(UINT8 sec_mask, UINT32 role, UINT8 scn, const BD_ADDR bd_addr, tBTA_JV_RFCOMM_CBACK *cb);
  tBTA_JV_STATUS (*close)(UINT32 handle);
  tBTA_JV_STATUS (*write)(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);
  UINT16 (*port_hdl)(UINT32 handle);
  // RFCOMM ports
  int (*port_read)(UINT16 handle, BT_HDR **pp_buf);
  int (*port_clear_error)(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
  int (*port_queue_status)(UINT16 handle, tPORT_STATUS *p_status);
  int (*port_flow)(UINT16 handle, BOOLEAN enable);
  // Server channel numbers
  BOOLEAN (*try_alloc_scn)(UINT8 scn);
  UINT8 (*alloc_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  // Local SDP database, class of device and local service list
  UINT32 (*sdp_create)(void);
  BOOLEAN (*sdp_delete)(UINT32 handle);
  BOOLEAN (*sdp_add_attr)(UINT32 handle, UINT16 attr_id, UINT8 type, UINT32 len, const UINT8 *p_val);
  BOOLEAN (*sdp_add_class)(UINT32 handle, UINT16 num, const UINT16 *p_uuids);
  BOOLEAN (*sdp_add_protocols)(UINT32 handle, UINT16 num, const tSDP_PROTOCOL_ELEM *p_elems);
  BOOLEAN (*sdp_add_profile)(UINT32 handle, UINT16 uuid, UINT16 version);
  BOOLEAN (*sdp_add_uuid_seq)(UINT32 handle, UINT16 attr_id, UINT16 num, const UINT16 *p_uuids);
  BOOLEAN (*sdp_add_seq)(UINT32 handle, UINT16 attr_id, UINT16 num, const UINT8 *type, const UINT8 *len,
                         const UINT8 *const *p_val);
  BOOLEAN (*set_cod)(tBTA_UTL_COD *p_cod, UINT8 cmd);
  void (*add_uuid)(UINT16 uuid16);
  // Peer data to the framework without waiting: the count written, -1 failed; and the call
  // when the data channel has room again.
  int (*send_nowait)(int data_handle, const uint8_t *buf, int len);
  int (*notify_writable)(int data_handle, void (*cb)(int data_handle));
};
extern const tBTAPP_BTS_OPS btapp_bts_real_ops;
// nullptr restores the real calls.
void btapp_bts_set_ops(const tBTAPP_BTS_OPS *p_ops);

// The subsystem's callbacks (the socket-server thread) and the socket API's (the BTU task).
void vexif_bts_api_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len);
void vexif_bts_api_data_cb(int data_handle, uint8_t *buf, int len);
void jw_if_rfcomm_srv_cback(tBTA_JV_EVT event, tBTA_JV *p_data);
void jw_if_rfcomm_cl_cback(tBTA_JV_EVT event, tBTA_JV *p_data);

// The data channel dh can take bytes again: the rest of the peer's data goes, and once it has
// all gone the port is read again (socket-server thread).
void btapp_bts_on_writable(int dh);

// Data of a port whose data path was handed to the call-out (bta_jv_co_rfc_data): to the
// channel's data channel; 0 taken, -1 no channel of that handle.
int btapp_bts_co_data(UINT32 jv_handle, const UINT8 *p_data, UINT16 len);

UINT32 bts_register_sdp_ftp(UINT8 scn, const char *p_name);

// Constants of the channel records.
constexpr INT32 BTS_HDL_PENDING = 0x1234;  // a start or connect is on its way
constexpr int BTS_TXQ_FULL = 15;           // queued buffers that stop reception from the framework
constexpr UINT16 BTS_RX_BUF_OFFSET = 18;
constexpr UINT16 BTS_RX_MAX = 1686;        // what a pool-3 buffer holds after the offset

// A snapshot of one channel (tests, the dump).
struct tBTS_CHAN_INFO {
  int ctrl;
  int port;
  INT32 dhdl;
  INT32 bta_hdl;
  UINT16 phdl;
  UINT16 peer_mtu;
  INT32 scn;
  INT32 rc_chan;
  INT32 lsock;
  INT32 dsock;
  int lst_pending;
  int txq;
  bool rx_off;
  int held;  // bytes of peer data waiting for the framework to read (the port is not read meanwhile)
};
// Copies at most max channels in list order; returns how many there are.
int bts_chan_snapshot(tBTS_CHAN_INFO *p_out, int max);
void bts_chan_dump_all(void);
// Frees every channel and forgets every client (buffers back to their pools).
void btapp_bts_reset(void);
