// The imaging server roles' state machine (referenced-object server and responder) and the
// OBEX server callback that turns OBEX events into messages for it.
#include <cstring>

#include "bip_sr.h"

namespace {
using A = uint8_t;
// Marks a table cell with no action. It is one past the last index of bip_sr_act_tbl, so it must
// be tested for and never used as an index.
constexpr A _ = BIP_SA_NONE;
struct tCELL {
  A action;
  uint8_t next;
};
constexpr uint8_t L = BIP_SS_LISTEN, W = BIP_SS_W4_CONN, C = BIP_SS_CONN, X = BIP_SS_CLOSING;

// Rows: the commands 1..13; columns: listening, waiting for the password answer, connected,
// closing.
constexpr tCELL bip_sr_st_tbl[13][4] = {
    /* CI_OPEN    */ {{_, L}, {_, W}, {BIP_SA_CI_OPEN, C}, {BIP_SA_CI_COMPL, L}},
    /* CI_READ    */ {{_, L}, {_, W}, {BIP_SA_CI_READ, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* CI_WRITE   */ {{_, L}, {_, W}, {BIP_SA_CI_WRITE, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* OBX_CONN   */ {{BIP_SA_CONNECT, C}, {BIP_SA_CONN_AUTH, C}, {_, C}, {_, X}},
    /* OBX_PSWD   */ {{BIP_SA_PSWD_EVT, W}, {_, W}, {_, C}, {_, X}},
    /* OBX_CLOSE  */ {{BIP_SA_CLOSE, L}, {BIP_SA_CLOSE, L}, {BIP_SA_CLOSE, X}, {BIP_SA_CLOSE, X}},
    /* OBX_EVT    */ {{_, L}, {_, W}, {BIP_SA_OBX_EVT, C}, {_, X}},
    /* CLOSE_CMPL */ {{_, L}, {_, W}, {_, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* API_START  */ {{_, L}, {_, W}, {_, C}, {_, X}},
    /* API_STOP   */ {{BIP_SA_DISABLE, L}, {BIP_SA_DISABLE, L}, {BIP_SA_STOP, X}, {_, X}},
    /* API_AUTH   */ {{_, L}, {BIP_SA_PSWD_RSP, W}, {_, C}, {_, X}},
    /* API_GET    */ {{_, L}, {_, W}, {BIP_SA_GET_RSP, C}, {_, X}},
    /* API_PUT    */ {{_, L}, {_, W}, {BIP_SA_PUT_RSP, C}, {_, X}},
};

// Frees the OBEX packet that only the four OBX commands carry; other commands have a different
// message layout, so the cast would be wrong for them. Clearing p_pkt keeps a second call from
// freeing it again.
void drop_pkt(uint8_t cmd, BT_HDR *p_msg) {
  if (cmd < BIP_CMD_OBX_CONN || cmd > BIP_CMD_OBX_EVT || p_msg == nullptr) return;
  auto *m = reinterpret_cast<tBIP_OBX_MSG *>(p_msg);
  void *p = m->p_pkt;
  GOEP_FreeBuf(&p);
  m->p_pkt = nullptr;
}

}  // namespace

// The low five bits of event pick the row and cb->state picks the column. For example, command 4
// (OBX_CONN) while waiting for the password answer reads row 3, column 1: BIP_SA_CONN_AUTH runs
// and the state becomes connected.
void bip_sr_sm_execute(tBIP_SR_CB *cb, uint16_t event, BT_HDR *p_msg) {
  const uint8_t cmd = event & 0x1F;
  BIP_TRACE_EVENT("bip_sr_sm_execute handle:%d, event: 0x%x.%s, state: %s", cb->handle, event,
                  bip_sm_evt_name(event), bip_ss_state_name(cb->state));
  // Both table indexes are one less than their value, so zero or too large a value must leave
  // here, after releasing what the message owns.
  if (cb->state == BIP_SS_NULL || cb->state > BIP_SS_CLOSING || cmd < 1 || cmd > BIP_CMD_API_PUT) {
    if (cmd == BIP_CMD_CI_OPEN) {
      // The file of an answer nobody waits for is closed.
      auto *r = &reinterpret_cast<tBIP_FS_MSG *>(p_msg)->rsp;
      int fd = static_cast<int>(r->fd);
      if (r->status == BIP_FS_OK) bip_close_fd(&fd, cb->app_id);
    }
    drop_pkt(cmd, p_msg);
    return;
  }
  // A file answer ends the pending call-in whatever the state, so the flag is cleared even where
  // the cell has no action.
  if (cmd >= BIP_CMD_CI_OPEN && cmd <= BIP_CMD_CI_WRITE) cb->op_sts &= static_cast<uint8_t>(~BIP_SST_CI);
  const tCELL &cell = bip_sr_st_tbl[cmd - 1][cb->state - 1];
  // The new state is stored before the action runs, so an action that feeds in another event is
  // judged by the new state.
  cb->state = cell.next;
  BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", bip_ss_state_name(cb->state), cell.action, cmd);
  if (cell.action != BIP_SA_NONE) bip_sr_act_tbl[cell.action](cb, p_msg);
  // Frees whatever packet the action left behind. An action that keeps the packet must set p_pkt
  // to null first.
  drop_pkt(cmd, p_msg);
}

// Runs the command at once with a message on this stack frame, so an action must not hold on to
// the message pointer.
void bip_sr_run(tBIP_SR_CB *cb, uint8_t cmd, void *p_data) {
  tBIP_API_MSG m = bip_run_msg(cb->role_bits, cmd, p_data);
  bip_sr_sm_execute(cb, m.hdr.event, reinterpret_cast<BT_HDR *>(&m));
}

void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  BIP_TRACE_EVENT("bip_obx_sr_cback handle:%d, event: %d", handle, event);
  uint8_t cmd = BIP_CMD_OBX_EVT;
  if (event == OBX_CONNECT_REQ_EVT) cmd = BIP_CMD_OBX_CONN;
  else if (event == OBX_CLOSE_IND_EVT) cmd = BIP_CMD_OBX_CLOSE;
  else if (event == OBX_PASSWORD_EVT) cmd = BIP_CMD_OBX_PSWD;
  tBIP_SR_CB *cb = nullptr;
  if (bip_cb.rp.state != BIP_SS_NULL && bip_cb.rp.obx_handle == handle) cb = &bip_cb.rp;
  else if (bip_cb.is.state != BIP_SS_NULL && bip_cb.is.obx_handle == handle) cb = &bip_cb.is;
  // No active role owns this handle, so the packet ends here.
  if (cb == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  bip_post_obx(cb->role_bits, cmd, handle, event, 0, param, p_pkt);
}
