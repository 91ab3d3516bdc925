// The imaging client roles' state machine (initiator and referenced-object client) and the
// OBEX client callback that turns OBEX events into messages for it.
#include <cstring>

#include "bip_cl.h"

namespace {
using A = uint8_t;
// Marks a cell without an action. Its value is one past the end of bip_cl_act_tbl, so it must be
// tested for and never used as an index.
constexpr A _ = BIP_CA_NONE;
struct tCELL {
  A action;
  // Stored even when the cell has no action, so a cell that ignores its command has to repeat its
  // own column's state.
  uint8_t next;
};
constexpr uint8_t I = BIP_CS_IDLE, W = BIP_CS_W4_CONN, C = BIP_CS_CONN, X = BIP_CS_CLOSING, N = BIP_CS_NULL;

// Rows: the commands 1..16; columns: idle, waiting for connection, connected, closing.
constexpr tCELL bip_cl_st_tbl[16][4] = {
    /* CI_OPEN    */ {{_, I}, {_, W}, {BIP_CA_CI_OPEN, C}, {BIP_CA_CI_COMPL, I}},
    /* CI_READ    */ {{_, I}, {_, W}, {BIP_CA_CI_READ, C}, {BIP_CA_CLOSE_COMPL, I}},
    /* CI_WRITE   */ {{_, I}, {_, W}, {BIP_CA_CI_WRITE, C}, {BIP_CA_CLOSE_COMPL, I}},
    /* OBX_CONN   */ {{_, I}, {BIP_CA_OBX_CONN_RSP, C}, {_, C}, {_, X}},
    /* OBX_PSWD   */ {{_, I}, {BIP_CA_OBX_PASSWORD, W}, {_, C}, {_, X}},
    /* OBX_CLOSE  */ {{_, I}, {BIP_CA_CLOSE, X}, {BIP_CA_CLOSE, X}, {BIP_CA_CLOSE, X}},
    /* OBX_EVT    */ {{_, I}, {_, W}, {BIP_CA_OBX_RSP, C}, {_, X}},
    /* CLOSE_CMPL */ {{BIP_CA_CLOSE_COMPL, N}, {_, W}, {_, C}, {BIP_CA_CLOSE_COMPL, I}},
    /* API_START  */ {{BIP_CA_INIT_SDP, I}, {_, W}, {_, C}, {_, X}},
    /* API_STOP   */ {{BIP_CA_STOP_CLIENT, I}, {BIP_CA_STOP_CLIENT, X}, {BIP_CA_STOP_CLIENT, X}, {_, X}},
    /* API_AUTH   */ {{_, I}, {BIP_CA_SEND_AUTHRSP, W}, {_, C}, {_, X}},
    /* API_GET    */ {{_, I}, {_, W}, {BIP_CA_GET, C}, {_, X}},
    /* API_PUT    */ {{_, I}, {_, W}, {BIP_CA_PUT, C}, {_, X}},
    /* API_ABORT  */ {{_, I}, {_, W}, {BIP_CA_ABORT, C}, {_, X}},
    /* SND_ABORT  */ {{_, I}, {_, W}, {BIP_CA_SEND_ABORT, C}, {_, X}},
    /* SDP_RESULT */ {{BIP_CA_START_CLIENT, W}, {_, W}, {_, C}, {_, X}},
};

}  // namespace

// Looks up the cell for command and state, stores the next state, runs the action, then frees
// whatever packet the action did not take.
void bip_cl_sm_execute(tBIP_CL_CB *cb, uint16_t event, BT_HDR *p_msg) {
  // The low five bits are the command, the role bits lie above them: 0x6387 gives 7,
  // BIP_CMD_OBX_EVT.
  const uint8_t cmd = event & 0x1F;
  BIP_TRACE_EVENT("bip_cl_sm_execute handle:%d, event: 0x%x.%s, state: %s", cb->handle, event,
                  bip_sm_evt_name(event), bip_cs_state_name(cb->state));
  // Keeps both table indexes in range: five bits can hold 0 to 31 but there are 16 rows, and the
  // null state would give column -1.
  if (cb->state == BIP_CS_NULL || cb->state > BIP_CS_CLOSING || cmd < 1 || cmd > BIP_CMD_SDP_RESULT) {
    // A file answer for a role that is gone still closes its file.
    if (cmd >= BIP_CMD_CI_OPEN && cmd <= BIP_CMD_CI_WRITE) bip_cl_stray_ci(cb, p_msg);
    bip_cl_drop_pkt(cmd, p_msg);
    return;
  }
  // The pending bits are cleared before the lookup, so an answer counts as arrived even where its
  // cell has no action.
  if (cmd >= BIP_CMD_OBX_CONN && cmd <= BIP_CMD_OBX_EVT) cb->op_sts &= static_cast<uint8_t>(~BIP_CST_OBX);
  if (cmd >= BIP_CMD_CI_OPEN && cmd <= BIP_CMD_CI_WRITE) cb->op_sts &= static_cast<uint8_t>(~BIP_CST_CI);
  // Commands and states both count from 1: OBX_CONN (4) while waiting for connection (2) reads row
  // 3, column 1.
  const tCELL &cell = bip_cl_st_tbl[cmd - 1][cb->state - 1];
  // Set before the action runs, so a command the action runs through bip_cl_run sees the new
  // state, and the state that leaves is not overwritten.
  cb->state = cell.next;
  BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", bip_cs_state_name(cb->state), cell.action, cmd);
  if (cell.action != BIP_CA_NONE) bip_cl_act_tbl[cell.action](cb, p_msg);
  // An action that keeps the packet must have cleared p_pkt, or it is freed here.
  bip_cl_drop_pkt(cmd, p_msg);
}

// Only commands 4 to 7 carry a tBIP_OBX_MSG; the cast below would misread any other message.
void bip_cl_drop_pkt(uint8_t cmd, BT_HDR *p_msg) {
  if (cmd < BIP_CMD_OBX_CONN || cmd > BIP_CMD_OBX_EVT || p_msg == nullptr) return;
  auto *m = reinterpret_cast<tBIP_OBX_MSG *>(p_msg);
  void *p = m->p_pkt;
  GOEP_FreeBuf(&p);
  m->p_pkt = nullptr;
}

// The message lives on this stack frame and is handled before the return, so an action must not
// keep a pointer to it.
void bip_cl_run(tBIP_CL_CB *cb, uint8_t cmd, void *p_data) {
  tBIP_API_MSG m = bip_run_msg(cb->role_bits, cmd, p_data);
  bip_cl_sm_execute(cb, m.hdr.event, reinterpret_cast<BT_HDR *>(&m));
}

void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, uint8_t rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  BIP_TRACE_EVENT("bip_obx_cl_cback handle:%d, event: %d, rsp_code: 0x%x", handle, event, rsp_code);
  // Events not named below share this command; the original event code travels in the message.
  uint8_t cmd = BIP_CMD_OBX_EVT;
  if (event == OBX_CONNECT_RSP_EVT) cmd = BIP_CMD_OBX_CONN;
  else if (event == OBX_PASSWORD_EVT) cmd = BIP_CMD_OBX_PSWD;
  else if (event == OBX_CLOSE_IND_EVT) cmd = BIP_CMD_OBX_CLOSE;
  tBIP_CL_CB *cb = nullptr;
  // The state is checked first, so a handle value left in an unused block cannot match.
  if (bip_cb.ip.state != BIP_CS_NULL && bip_cb.ip.obx_handle == handle) cb = &bip_cb.ip;
  else if (bip_cb.rs.state != BIP_CS_NULL && bip_cb.rs.obx_handle == handle) cb = &bip_cb.rs;
  // No message will take the packet over, so it is freed here.
  if (cb == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  bip_post_obx(cb->role_bits, cmd, handle, event, rsp_code, param, p_pkt);
}
