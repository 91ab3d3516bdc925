// The daemon side of the framework socket protocol: the server thread, the registry of
// subsystems, control messages, local events and data channels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexif_msg.h"
#include "vexif_proto.h"

// Control callback: handle is the subsystem id of a single-client subsystem, or the client
// socket of a multi-client one; params are the bytes after the subsystem field (len of them)
// or a local event's parameter block.
typedef void (*tVEXIF_CTRL_CBACK)(int handle, uint16_t msg_id, uint8_t *params, int len);
// Data callback: bytes received on a data channel (data_handle), valid until it returns.
typedef void (*tVEXIF_DATA_CBACK)(int data_handle, uint8_t *buf, int len);

// Server states.
enum : uint8_t {
  VEXIF_STATE_STOPPED = 0,
  VEXIF_STATE_STARTING = 1,
  VEXIF_STATE_RUNNING = 2,
  VEXIF_STATE_STOPPING = 3,
};

// Result of VEX_IF_ServerInit when the server is not stopped.
constexpr int VEXIF_ALREADY_STARTED = 6;

int VEX_IF_ServerInit(void);
int VEX_IF_ServerShutdown(void);
uint8_t VEX_IF_ServerState(void);

// Registry. Every call with a subsystem id above 22 returns 1 and sets *handle to -1.
int VEX_IF_RegisterSubSystem(int *handle, int sub, tVEXIF_DATA_CBACK data_cb,
                             tVEXIF_CTRL_CBACK ctrl_cb);
int VEX_IF_RegisterSubSystemMultiClnt(int sub, tVEXIF_DATA_CBACK data_cb,
                                      tVEXIF_CTRL_CBACK ctrl_cb);
int VEX_IF_UnregisterSubSystem(int sub);

// Sends [msg_id][len + 2][sub][params]. handle is the client socket when sub is a
// multi-client subsystem, else the subsystem id whose attached client gets it. 0 when the
// whole message went out; 1 on failure, for a sub above 22, or for more than 2087 bytes.
int VEX_IF_CtrlSend(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
int VEX_IF_SendMsgNoParams(int handle, int sub, uint16_t msg_id);

// Fixed senders of the audio gateway and SCO glue.
int VEXIF_AG_ConnectReq(int handle, const uint8_t *bd_addr, uint16_t value);
int VEXIF_AG_ConnectRsp(int handle, uint16_t a, uint16_t b);
int VEXIF_AG_ConnectInd(int handle, const uint8_t *bd_addr, uint16_t value);
int VEXIF_AG_DisconnectRsp(int handle, uint16_t value);
int VEXIF_AG_DisconnectInd(int handle, uint16_t value);
int VEXIF_SCO_ConnectRsp(int handle, uint16_t a, uint16_t b);
int VEXIF_ConnectRsp(int handle, int sub, uint16_t a, uint16_t b);

// Local event parameter blocks (in process only, never on a socket).
// VEXIF_DATA_CHAN_IND and VEXIF_DATA_CH_DISC_IND: u16 sub-port, i32 data handle at byte 2.
constexpr int VEXIF_DATA_EVT_LEN = 6;
// VEXIF_SUBSYSTEM_ATTACHED and VEXIF_SUBSYSTEM_DETACHED: i32 client socket.
constexpr int VEXIF_CLIENT_EVT_LEN = 4;
// VEXIF_DISC_RX_BUF_PENDING: the channel's dedicated buffer that was never filled.
struct tVEXIF_RX_BUF_PENDING {
  int32_t data_handle;
  uint8_t *buf;
  int32_t size;
};
void vexif_build_data_evt(uint8_t out[VEXIF_DATA_EVT_LEN], uint16_t subport, int32_t handle);
void vexif_build_client_evt(uint8_t out[VEXIF_CLIENT_EVT_LEN], int32_t fd);
// Readers of the blocks above for the modules.
uint16_t vexif_evt_subport(const uint8_t *params);
int32_t vexif_evt_data_handle(const uint8_t *params);
int32_t vexif_evt_client_fd(const uint8_t *params);

// Data channels. sub-ports map to ports with vexif_port_base(sub) + sub-port.
int VEX_IF_ConnectDatapath(int owner, int *handle, int sub, int subport);
int VEX_IF_SetupListener(int owner, int sub, int subport);
int VEX_IF_CancelListener(int ignored, int sub, int subport);
int VEX_IF_WaitForDataChan(int *handle, int owner, int sub, int subport);
int VEX_IF_AttachExtFd(int owner, int fd, int sub, int subport);
int VEX_IF_SendData(int data_handle, const uint8_t *buf, int len);
// Writes what the data channel takes now, never waiting: the count written (0 to len), or -1
// for an unknown handle or a failed channel. An external descriptor is written whole, as by
// VEX_IF_SendData.
int VEX_IF_SendDataNoWait(int data_handle, const uint8_t *buf, int len);
// Calls cb(data_handle) once, on the server thread, when the channel can take bytes again
// (or has failed, so that the writer learns it). 0 armed, 1 unknown handle.
int VEX_IF_NotifyWritable(int data_handle, void (*cb)(int data_handle));
int VEX_IF_SetupRxBuf(int data_handle, uint8_t *buf, int size);
int VEX_IF_SetupRxFlow(int data_handle, int on);
int VEX_IF_DisconnectDatapath(int data_handle);

// Dynamic ports of subsystem BTS.
int wrp_alloc_dynamicport(int sub, int scn);
void wrp_free_dynamicport(int sub, int port);

// The data port of a sub-port, or 65278 when the subsystem has none (reported).
int wrp_getport(int sub, int subport);

// Formats a hex and character dump (16 bytes a line; only the first line when short_dump).
void hex_dump(const char *title, const uint8_t *bytes, int count, int short_dump);

// The peer check of every accepted client and every connected data channel: the peer's
// uid must be in the property "service.zelk.bt.vexif_uids" (decimal uids separated by
// commas, default "0,1000,1002") or be the daemon's own.
#define VEXIF_UIDS_PROPERTY "service.zelk.bt.vexif_uids"
#define VEXIF_UIDS_DEFAULT "0,1000,1002"
bool vexif_uid_allowed(unsigned uid);
