// The BTU task's HCI interface: the command queue with its window and guard timer, the
// routing of completions to their senders, and the dispatch of HCI events.
#include <algorithm>
#include <cstring>

#include "android_log.h"
#include "bt_trace.h"
#include "btu_ext.h"
#include "btu_hcif.h"
#include "btu_int.h"
#include "btu_route.h"
#include "hcicmds.h"

namespace {

constexpr UINT32 kTrcErr = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_ERROR;
constexpr UINT32 kTrcWarn = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_WARNING;
constexpr UINT8 kUnknownConnection = 0x02;  // the controller's "no such connection"
constexpr UINT8 kLinkLostReason = 0x08;     // a link the controller lost: connection time-out

// The level is tested before LogMsg is called, so the arguments of a disabled trace are not
// evaluated and must have no side effects. The do/while wrapper makes the macro one statement, so
// it can stand in an unbraced if or else.
#define BTU_TRACE(type, ...)                                             \
  do {                                                                   \
    if (bt_trace_enabled(btu_cb.trace_level, (type))) LogMsg((type), __VA_ARGS__); \
  } while (0)

// The opcode is the first two command bytes, low byte first: 03 0C reads as 0x0C03. Nothing here
// checks the length, so the buffer must hold at least two bytes; btu_hcif_send_cmd drops anything
// shorter than three before it asks.
UINT16 cmd_opcode(BT_HDR *p_buf) {
  const UINT8 *p = p_buf->data + p_buf->offset;
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}

// For these opcodes the completion handlers neither search the sent queue nor touch the guard
// timer. A NOP answers no command at all: the controller uses it just to report new credits.
bool is_untracked(UINT16 opcode) {
  return opcode == HCI_NOP || opcode == HCI_RESET || opcode == HCI_HOST_NUM_PACKETS_DONE;
}

// Returns the call-back stored in front of a vendor command, or null. An offset smaller than the
// slot means there was no room for a pointer, so the bytes at data must not be read as one. The
// memcpy avoids relying on data being aligned for a pointer.
tBTM_VSC_CMPL_CB *copy_cback(BT_HDR *p_copy) {
  if (!HCI_IS_VENDOR_OPCODE(cmd_opcode(p_copy)) || p_copy->offset < BTU_VSC_CBACK_SLOT) return nullptr;
  tBTM_VSC_CMPL_CB *cb = nullptr;
  std::memcpy(&cb, p_copy->data, sizeof(cb));
  return cb;
}

// Called after a copy has left the sent queue. One timer guards all commands in flight, so it
// stops with the last of them and otherwise starts again with the full period for those that
// remain. The timer type carries the controller id: 80 for controller 0.
void restart_guard(UINT8 ctrl) {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[ctrl];
  if (cb.cmd_sent_q.count == 0) btu_stop_timer(&cb.cmd_guard_timer);
  else btu_start_timer(&cb.cmd_guard_timer, static_cast<UINT16>(BTU_TMR_HCI_CMD + ctrl), BTU_CMD_CMPL_TIMEOUT);
}

// Searches from the head, so when the same opcode was sent twice the earlier copy is matched
// first. The copy stays in the queue; the caller removes it.
BT_HDR *find_copy(tGKI_QUEUE *q, UINT16 opcode) {
  for (void *p = GKI_getfirst(q); p != nullptr; p = GKI_getnext(p))
    if (cmd_opcode(static_cast<BT_HDR *>(p)) == opcode) return static_cast<BT_HDR *>(p);
  return nullptr;
}

// Hands the answered command to the application task, which then owns the buffer. The caller must
// be finished with the copy, and with pointers into it, before calling this.
void post_completed_copy(BT_HDR *p_copy) {
  p_copy->event = BT_MSG_HCI_CMD_OUT;
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, p_copy);
}

// Sent copies keep the header, the call-back slot and the command bytes.
void remember(UINT8 ctrl, BT_HDR *p_buf) {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[ctrl];
  // The offset counts as well as the length, because the call-back slot lies in the bytes before
  // the command. With an offset of 8 and a 3-byte command, 11 bytes follow the header.
  size_t need = BT_HDR_SIZE + p_buf->offset + p_buf->len;
  auto *p_copy = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p_copy == nullptr) return;  // sent untracked
  // Pool buffers have a fixed size, so a long command may not fit. It is then sent without a copy,
  // and its completion finds no call-back or parameters here.
  if (GKI_get_buf_size(p_copy) < need) {
    GKI_freebuf(p_copy);
    return;
  }
  std::memcpy(p_copy, p_buf, need);
  GKI_enqueue(&cb.cmd_sent_q, p_copy);
  // Each tracked command restarts the shared timer, so the period runs from the latest send and
  // not from the oldest command in flight.
  btu_start_timer(&cb.cmd_guard_timer, static_cast<UINT16>(BTU_TMR_HCI_CMD + ctrl), BTU_CMD_CMPL_TIMEOUT);
}

// Bounded little-endian reads of event parameters whose length was checked beforehand.
struct Rd {
  // A cursor that every read moves forward, so the reads must follow the event's field order
  // exactly. C++ does not fix the order in which call arguments are evaluated: read into locals
  // first whenever one call needs two or more fields.
  UINT8 *p;
  UINT8 u8() { return *p++; }
  UINT16 u16() { UINT16 v = static_cast<UINT16>(p[0] | (p[1] << 8)); p += 2; return v; }
  UINT32 u32() {
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would be shifted into the sign bit.
    UINT32 v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<UINT32>(p[3]) << 24);
    p += 4;
    return v;
  }
  // Consumes both bytes but keeps only the handle bits, so that the result compares equal to
  // handles masked the same way elsewhere.
  UINT16 handle() { return static_cast<UINT16>(u16() & HCI_HANDLE_MASK); }
  // HCI sends addresses least significant byte first, while the stack keeps them the other way
  // round: 06 05 04 03 02 01 becomes 01 02 03 04 05 06.
  void bda(BD_ADDR a) { for (int i = 5; i >= 0; --i) a[i] = *p++; }
  void rev(UINT8 *dst, int n) { for (int i = n - 1; i >= 0; --i) dst[i] = *p++; }
};

constexpr tBTU_HCI_TRANSPORT kHciTask = {zor_hcisu_send, zor_hcisu_lp_allow_bt_device_sleep};
// Never null, so senders use it unchecked. Only the pointer is kept: an installed table must stay
// alive until another one, or the default, replaces it.
const tBTU_HCI_TRANSPORT *p_transport = &kHciTask;

}  // namespace

// ---- The HCI boundary ---------------------------------------------------------------------

void btu_hcif_set_transport(const tBTU_HCI_TRANSPORT *p) { p_transport = p != nullptr ? p : &kHciTask; }

const tBTU_HCI_TRANSPORT &btu_hcif_transport(void) { return *p_transport; }

namespace {
tBTU_HCI_EVT_OBSERVER *p_evt_observer = nullptr;
}  // namespace

// There is one observer at a time; a new one replaces the old.
void btu_hcif_set_event_observer(tBTU_HCI_EVT_OBSERVER *p_cb) { p_evt_observer = p_cb; }

// ---- Sending ----------------------------------------------------------------------------

void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR *p_buf) {
  // Takes p_buf on every path: it is freed, passed to the BTU task, queued or sent. A null p_buf
  // means "send what waits", which is how the completion handlers use up new credits.
  if (controller_id >= BTU_MAX_LOCAL_CTRLS) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  if (GKI_get_taskid() != GKI_TASK_BTU) {
    // The queues belong to the BTU task: hand the command to it.
    if (p_buf != nullptr) {
      // The low byte carries the controller id through the mailbox. A null request from another
      // task has nothing to hand over and ends here.
      p_buf->event = static_cast<UINT16>(BT_MSG_HCI_CMD_TO_BTU | controller_id);
      GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_buf);
    }
    return;
  }
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[controller_id];
  // Commands leave in the order they came. While older ones wait, a new one joins the queue behind
  // them and the loop below takes the oldest first.
  if (p_buf != nullptr && cb.cmd_wait_q.count != 0) {
    GKI_enqueue(&cb.cmd_wait_q, p_buf);
    p_buf = nullptr;
  }
  // The extra credit covers a command that is still in p_buf and not in the queue. With none
  // waiting and one passed in, 0 + 1 lets it go. With two waiting, the new one makes three, the
  // credits become 4, three are sent and one credit is left.
  if (controller_id == LOCAL_BR_EDR_CONTROLLER_ID && cb.cmd_credits == 0 &&
      btm_dev_reset_state() == BTM_DEV_STATE_WAIT_RESET_CMPLT) {
    // While a reset runs everything queued goes out at once.
    cb.cmd_credits = static_cast<UINT16>(cb.cmd_wait_q.count + 1);
  }
  while (cb.cmd_credits > 0) {
    BT_HDR *p = p_buf;
    if (p != nullptr) p_buf = nullptr;
    else p = static_cast<BT_HDR *>(GKI_dequeue(&cb.cmd_wait_q));
    // The queue is empty; credits left over stay for the next command.
    if (p == nullptr) break;
    // Two opcode bytes and the parameter-length byte are the least a command can have. A dropped
    // one costs no credit, since the controller never sees it.
    if (p->len < 3) {
      BTU_TRACE(kTrcErr, "BTU HCI: dropped command of length %u", p->len);
      GKI_freebuf(p);
      continue;
    }
    // No completion is awaited here for Reset and Host Number Of Completed Packets.
    if (cmd_opcode(p) != HCI_RESET && cmd_opcode(p) != HCI_HOST_NUM_PACKETS_DONE) remember(controller_id, p);
    // The copy is made and the credit taken before the send, because send takes the buffer and p
    // must not be used afterwards.
    --cb.cmd_credits;
    p_transport->send(p, static_cast<UINT16>(BT_MSG_HCI_CMD_OUT | controller_id));
  }
  // Still set only when nothing was waiting and no credit was left. It waits for the credits of a
  // later completion or time-out.
  if (p_buf != nullptr) GKI_enqueue(&cb.cmd_wait_q, p_buf);
  if (controller_id == LOCAL_BR_EDR_CONTROLLER_ID) btu_check_bt_sleep();
}

void btu_hcif_flush_cmd_queue(void) {
  // Drops everything without telling the senders: call-backs held in sent copies are not called.
  // With zero credits, later commands wait until a completion or time-out brings credit or a
  // running reset grants it.
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  cb.cmd_credits = 0;
  while (void *p = GKI_dequeue(&cb.cmd_wait_q)) GKI_freebuf(p);
  while (void *p = GKI_dequeue(&cb.cmd_sent_q)) GKI_freebuf(p);
}

void btu_hcif_send_host_rdy_for_data(void) {
  // 1 + 4 x 63 is 253, within the 255 that the one-byte parameter length can express; 64 entries
  // would need 257.
  constexpr UINT8 kMax = 63;  // 1 + 4 x 63 parameter bytes fit one command
  UINT16 handles[kMax];
  UINT16 counts[kMax];
  UINT8 n = l2c_link_pkts_rcvd(handles, counts, kMax);
  // Keeps the command builder within the two arrays whatever count comes back.
  if (n > kMax) n = kMax;
  if (n > 0) btsnd_hcic_host_num_xmitted_pkts(n, handles, counts);
}

// ---- Completions --------------------------------------------------------------------------

void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8 *p, UINT16 evt_len, void *p_cplt_cback) {
  // Vendor completions go first and skip the length check below: the handler gets evt_len, which
  // may be 0, and a call-back that may be null.
  if (HCI_IS_VENDOR_OPCODE(opcode)) {
    btu_rt::btm_vsc_complete(p, opcode, evt_len, reinterpret_cast<tBTM_VSC_CMPL_CB *>(p_cplt_cback));
    return;
  }
  // These need no return parameters, so they are settled before the length check. An Inquiry
  // Cancel ends the inquiry with status 0 whatever the controller returned.
  switch (opcode) {
    case HCI_INQUIRY_CANCEL: btu_rt::btm_process_inq_complete(0); return;
    case HCI_RESET: btu_rt::btm_reset_complete(); return;
    case HCI_READ_LOCAL_OOB_DATA: return;
    default: break;
  }
  if (evt_len == 0) {
    // Every other routed handler reads at least the status.
    BTU_TRACE(kTrcWarn, "BTU HCI: Command Complete 0x%04x without return parameters", opcode);
    return;
  }
  // Only the status byte is certain to be there. After a time-out, p points at a single status
  // byte with evt_len 1, so a handler must look at the status or the length before it reads
  // further.
  switch (opcode) {
    case HCI_CREATE_CONNECTION_CANCEL: btu_rt::btm_create_conn_cancel_complete(p); break;
    case HCI_READ_POLICY_SETTINGS: btu_rt::btm_read_link_policy_complete(p); break;
    case HCI_SET_EVENT_FILTER: btu_rt::btm_event_filter_complete(p); break;
    case HCI_READ_STORED_LINK_KEY: btu_rt::btm_read_stored_link_key_complete(p); break;
    case HCI_WRITE_STORED_LINK_KEY: btu_rt::btm_write_stored_link_key_complete(p); break;
    case HCI_DELETE_STORED_LINK_KEY: btu_rt::btm_delete_stored_link_key_complete(p); break;
    case HCI_READ_LOCAL_NAME: btu_rt::btm_read_local_name_complete(p, evt_len); break;
    case HCI_READ_INQ_TX_POWER_LEVEL: btu_rt::btm_read_linq_tx_power_complete(p); break;
    case HCI_READ_LOCAL_VERSION_INFO: btu_rt::btm_read_local_version_complete(p, evt_len); break;
    case HCI_READ_LOCAL_FEATURES: btu_rt::btm_read_local_features_complete(p, evt_len); break;
    case HCI_READ_BUFFER_SIZE: btu_rt::btm_read_hci_buf_size_complete(p, evt_len); break;
    case HCI_READ_BD_ADDR: btu_rt::btm_read_local_addr_complete(p, evt_len); break;
    case HCI_GET_LINK_QUALITY: btu_rt::btm_read_link_quality_complete(p); break;
    case HCI_READ_RSSI: btu_rt::btm_read_rssi_complete(p); break;
    default: break;
  }
}

// A failed status means that no completion event will follow, so the failure is passed to the same
// handlers that the event would have reached, with handle or address taken from the saved command.
// p_cmd is null when no copy was found; cases that need a parameter then skip their call or pass
// null.
void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8 *p_cmd, void *p_vsc_status_cback) {
  // p_cmd points at the command's parameter-length byte; its parameters follow.
  auto cmd_has = [&](UINT8 n) { return p_cmd != nullptr && p_cmd[0] >= n; };
  // Valid only after cmd_has(2), and cmd_bda only after cmd_has(6). Byte 0 is the length, so 02 0B
  // 00 gives handle 0x000B.
  auto cmd_handle = [&]() { return static_cast<UINT16>((p_cmd[1] | (p_cmd[2] << 8)) & HCI_HANDLE_MASK); };
  auto cmd_bda = [&](BD_ADDR a) { for (int i = 0; i < 6; ++i) a[5 - i] = p_cmd[1 + i]; };
  switch (opcode) {
    // Power mode commands report success too, unlike those under default.
    case HCI_HOLD_MODE:
    case HCI_SNIFF_MODE:
    case HCI_PARK_MODE:
      btu_rt::btm_pm_proc_cmd_status(status);
      break;
    case HCI_EXIT_SNIFF_MODE:
    case HCI_EXIT_PARK_MODE:
      // Only a failure is reported here. After a success the Mode Change event makes this call
      // with its own status.
      if (status != 0 && cmd_has(2)) btu_rt::btm_sco_chk_pend_unpark(status, cmd_handle());
      btu_rt::btm_pm_proc_cmd_status(status);
      break;
    default:
      // The command has started and its own event will bring the outcome. A vendor command also
      // leaves the switch here and is handled below it.
      if (status == 0) break;
      switch (opcode) {
        case HCI_INQUIRY:
          btu_rt::btm_process_inq_complete(status);
          break;
        case HCI_CREATE_CONNECTION:
          if (cmd_has(6)) {
            BD_ADDR bda;
            cmd_bda(bda);
            // No link came up, so there is no handle to give; the address from the command tells
            // the handlers which attempt failed.
            btu_rt::btm_sec_connected(bda, HCI_INVALID_HANDLE, status, 0);
            btu_rt::l2c_link_hci_conn_comp(status, HCI_INVALID_HANDLE, bda);
          }
          break;
        case HCI_AUTHENTICATION_REQUESTED:
          btu_rt::btm_sec_auth_complete(HCI_INVALID_HANDLE, status);
          break;
        case HCI_SET_CONN_ENCRYPTION:
          btu_rt::btm_sec_encrypt_change(HCI_INVALID_HANDLE, status, 0);
          break;
        case HCI_CHANGE_CONN_LINK_KEY:
          if (cmd_has(2)) btu_rt::btm_acl_link_key_change(cmd_handle(), status);
          break;
        case HCI_DISCONNECT:
          // The controller no longer has this link, so no Disconnection Complete will come and the
          // link is ended here. TRUE limits this to a link we were disconnecting, because the
          // handle may already belong to a new one. Other failures leave the link as it is.
          if (status == kUnknownConnection && cmd_has(2) && btu_rt::l2c_link_hci_stale(cmd_handle(), kLinkLostReason, TRUE))
            btu_rt::btm_sec_disconnected(cmd_handle(), kLinkLostReason);
          break;
        case HCI_RMT_NAME_REQUEST:
          btu_rt::btm_process_remote_name(nullptr, nullptr, 0, status);
          btu_rt::btm_sec_rmt_name_request_complete(nullptr, nullptr, status);
          break;
        case HCI_SETUP_ESCO_CONNECTION:
          // The command's handle names either an existing synchronous link whose parameters were
          // to change or the ACL link on which a new one was to be set up. Whether it is an active
          // SCO handle decides which failure is reported.
          if (cmd_has(2)) {
            UINT16 handle = cmd_handle();
            if (btm_is_sco_active(handle)) {
              btu_rt::btm_esco_proc_conn_chg(status, handle, 0, 0, 0, 0);
            } else {
              tBTM_ESCO_DATA esco{};
              btu_rt::btm_sco_connected(status, nullptr, handle, &esco);
            }
          }
          break;
        case HCI_QOS_SETUP:
          btu_rt::btm_qos_setup_complete(status, 0, nullptr);
          break;
        case HCI_SWITCH_ROLE: {
          BD_ADDR bda;
          bool have = cmd_has(6);
          if (have) cmd_bda(bda);
          // A saved command with fewer than six parameter bytes gives no address, and null is
          // passed instead.
          btu_rt::btm_acl_role_changed(status, have ? bda : nullptr, HCI_INVALID_ROLE);
          btu_rt::l2c_link_role_changed(nullptr, HCI_INVALID_ROLE, HCI_ERR_COMMAND_DISALLOWED);
          break;
        }
        default:
          break;
      }
      break;
  }
  // Reached for success and failure alike. The status byte serves as the return parameters, hence
  // the length of 1.
  if (HCI_IS_VENDOR_OPCODE(opcode))
    btu_rt::btm_vsc_complete(&status, opcode, 1, reinterpret_cast<tBTM_VSC_CMPL_CB *>(p_vsc_status_cback));
}

void btu_hcif_command_complete_evt(UINT8 controller_id, UINT8 *p, UINT16 evt_len) {
  // One credit byte and two opcode bytes come before the return parameters: 01 03 0C 00 means one
  // credit, opcode 0x0C03 and one parameter byte, 0.
  if (controller_id >= BTU_MAX_LOCAL_CTRLS || evt_len < 3) return;
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[controller_id];
  // The controller reports how many commands it can take now, so the value replaces the old count
  // and is not added to it.
  cb.cmd_credits = p[0];
  UINT16 opcode = static_cast<UINT16>(p[1] | (p[2] << 8));
  tBTM_VSC_CMPL_CB *p_cback = nullptr;
  if (!is_untracked(opcode)) {
    if (BT_HDR *p_copy = find_copy(&cb.cmd_sent_q, opcode)) {
      GKI_remove_from_queue(&cb.cmd_sent_q, p_copy);
      // Read before the copy is posted, since the buffer then belongs to another task. When no
      // copy is found the handler still runs, with a null call-back.
      p_cback = copy_cback(p_copy);
      post_completed_copy(p_copy);
    }
    restart_guard(controller_id);
  }
  btu_hcif_hdl_command_complete(opcode, p + 3, static_cast<UINT16>(evt_len - 3),
                                reinterpret_cast<void *>(p_cback));
  // Runs after the handler, so commands the handler issued are already queued or sent; what still
  // waits goes out on the remaining credits.
  btu_hcif_send_cmd(controller_id, nullptr);
}

// Unlike Command Complete, the status and credits come first and the opcode after them: 00 01 05
// 04 is status 0, one credit, opcode 0x0405. The caller has checked that four bytes are there.
void btu_hcif_command_status_evt(UINT8 controller_id, UINT8 *p) {
  if (controller_id >= BTU_MAX_LOCAL_CTRLS) return;
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[controller_id];
  UINT8 status = p[0];
  cb.cmd_credits = p[1];
  UINT16 opcode = static_cast<UINT16>(p[2] | (p[3] << 8));
  if (is_untracked(opcode)) {
    btu_hcif_hdl_command_status(opcode, status, nullptr, nullptr);
  } else {
    // The copy of this opcode, not merely the oldest: with several commands in flight a
    // status must not take another command's copy and call-back.
    BT_HDR *p_copy = find_copy(&cb.cmd_sent_q, opcode);
    UINT8 *p_cmd = nullptr;
    tBTM_VSC_CMPL_CB *p_cback = nullptr;
    if (p_copy != nullptr) {
      GKI_remove_from_queue(&cb.cmd_sent_q, p_copy);
      // Skips the two opcode bytes, so p_cmd points at the parameter-length byte as
      // btu_hcif_hdl_command_status expects.
      p_cmd = p_copy->data + p_copy->offset + 2;
      p_cback = copy_cback(p_copy);
    } else {
      // Looked up just for the trace; the oldest copy stays queued and the status is still
      // handled, without parameters.
      auto *p_old = static_cast<BT_HDR *>(GKI_getfirst(&cb.cmd_sent_q));
      BTU_TRACE(kTrcWarn, "Event mismatch opcode=%X cmd opcode=%X", opcode,
                p_old != nullptr ? cmd_opcode(p_old) : 0);
    }
    restart_guard(controller_id);
    btu_hcif_hdl_command_status(opcode, status, p_cmd, reinterpret_cast<void *>(p_cback));
    // Posted only now because p_cmd points into the copy while the handler runs.
    if (p_copy != nullptr) post_completed_copy(p_copy);
  }
  btu_hcif_send_cmd(controller_id, nullptr);
}

void btu_hcif_cmd_timeout(UINT8 controller_id) {
  if (controller_id >= BTU_MAX_LOCAL_CTRLS) return;
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[controller_id];
  // The missing answer would have renewed the credits. Without this one, waiting commands could
  // stay stuck for good.
  cb.cmd_credits = 1;
  // The oldest copy is taken as the one that timed out; any others get a fresh period below.
  auto *p_copy = static_cast<BT_HDR *>(GKI_dequeue(&cb.cmd_sent_q));
  if (p_copy == nullptr) {
    BTU_TRACE(kTrcWarn, "Cmd timeout; no cmd in queue");
    return;
  }
  if (cb.cmd_sent_q.count != 0)
    btu_start_timer(&cb.cmd_guard_timer, static_cast<UINT16>(BTU_TMR_HCI_CMD + controller_id), BTU_CMD_CMPL_TIMEOUT);
  UINT16 opcode = cmd_opcode(p_copy);
  static const char kBar[] = "######################################################################";
  // Written straight to the Android log, so it appears whatever the BTU trace level is.
  __android_log_write(ANDROID_LOG_ERROR, "VEXD", kBar);
  __android_log_write(ANDROID_LOG_ERROR, "VEXD", "#");
  __android_log_print(ANDROID_LOG_ERROR, "VEXD", "# WARNING : BTU HCI(id=%d) command timeout. opcode=0x%x",
                      controller_id, opcode);
  __android_log_write(ANDROID_LOG_ERROR, "VEXD", "#");
  __android_log_write(ANDROID_LOG_ERROR, "VEXD", kBar);
  // The failure takes the path by which this opcode is normally answered, Command Status or
  // Command Complete, so its sender sees an ordinary failed command.
  if (btu_timeout_reports_status(opcode)) {
    btu_hcif_hdl_command_status(opcode, HCI_ERR_UNSPECIFIED, p_copy->data + p_copy->offset + 2, nullptr);
  } else {
    // This single byte is all the return parameters there are; the length of 1 tells the handlers
    // so.
    UINT8 status = HCI_ERR_UNSPECIFIED;
    btu_hcif_hdl_command_complete(opcode, &status, 1, reinterpret_cast<void *>(copy_cback(p_copy)));
  }
  // A timed-out copy is freed here and not passed to the application task as an answered one is.
  GKI_freebuf(p_copy);
  btu_rt::btm_report_device_status(BTM_DEV_STATUS_CMD_TOUT);
  btu_hcif_send_cmd(controller_id, nullptr);
}

// ---- Events ---------------------------------------------------------------------------------

BOOLEAN btu_hcif_event_len_ok(UINT8 code, const UINT8 *p, UINT8 len) {
  // One count byte and then that many records: two 14-byte responses need 1 + 2 x 14 = 29. The
  // length is tested first so that p[0] is read only when it exists. A count of 0 passes.
  auto counted = [&](UINT16 rec) { return len >= 1 && len >= 1 + p[0] * rec; };
  switch (code) {
    case HCI_INQUIRY_COMP_EVT: return len >= 1;
    case HCI_INQUIRY_RESULT_EVT: return counted(14);
    // Each minimum is the sum of the fixed fields; here status 1, handle 2, address 6, link type 1
    // and encryption 1 make 11. Code that reads a further field of an event must raise its
    // minimum.
    case HCI_CONNECTION_COMP_EVT: return len >= 11;
    case HCI_CONNECTION_REQUEST_EVT: return len >= 10;
    case HCI_DISCONNECTION_COMP_EVT: return len >= 4;
    case HCI_AUTHENTICATION_COMP_EVT: return len >= 3;
    // Status and address only: the name may be shorter than its full size or absent.
    case HCI_RMT_NAME_REQUEST_COMP_EVT: return len >= 7;
    case HCI_ENCRYPTION_CHANGE_EVT: return len >= 4;
    case HCI_CHANGE_CONN_LINK_KEY_EVT: return len >= 3;
    case HCI_MASTER_LINK_KEY_COMP_EVT: return len >= 4;
    case HCI_READ_RMT_FEATURES_COMP_EVT: return len >= 11;
    case HCI_READ_RMT_VERSION_COMP_EVT: return len >= 8;
    case HCI_QOS_SETUP_COMP_EVT: return len >= 21;
    case HCI_COMMAND_COMPLETE_EVT: return len >= 3;
    case HCI_COMMAND_STATUS_EVT: return len >= 4;
    case HCI_HARDWARE_ERROR_EVT: return len >= 1;
    case HCI_ROLE_CHANGE_EVT: return len >= 8;
    case HCI_NUM_COMPL_DATA_PKTS_EVT: return counted(4);
    case HCI_MODE_CHANGE_EVT: return len >= 6;
    case HCI_RETURN_LINK_KEYS_EVT: return counted(22);
    case HCI_PIN_CODE_REQUEST_EVT: case HCI_LINK_KEY_REQUEST_EVT: return len >= 6;
    case HCI_LINK_KEY_NOTIFICATION_EVT: return len >= 23;
    case HCI_READ_CLOCK_OFF_COMP_EVT: return len >= 5;
    case HCI_QOS_VIOLATION_EVT: return len >= 2;
    case HCI_INQUIRY_RSSI_RESULT_EVT: return counted(14);
    case HCI_READ_RMT_EXT_FEATURES_COMP_EVT: return len >= 13;
    case HCI_ESCO_CONNECTION_COMP_EVT: return len >= 17;
    case HCI_ESCO_CONNECTION_CHANGED_EVT: return len >= 9;
    case HCI_SNIFF_SUB_RATE_EVT: return len >= 11;
    // One response fills the largest possible event, 1 + 254 = 255, so a count of two or more is
    // rejected.
    case HCI_EXTENDED_INQUIRY_RESULT_EVT: return counted(254);
    case HCI_IO_CAPABILITY_REQUEST_EVT: return len >= 6;
    case HCI_IO_CAPABILITY_RESPONSE_EVT: return len >= 9;
    case HCI_USER_CONFIRMATION_REQUEST_EVT: return len >= 10;
    case HCI_USER_PASSKEY_REQUEST_EVT: return len >= 6;
    case HCI_SIMPLE_PAIRING_COMPLETE_EVT: return len >= 7;
    case HCI_LINK_SUPER_TOUT_CHANGED_EVT: return len >= 4;
    case HCI_USER_PASSKEY_NOTIFY_EVT: return len >= 10;
    case HCI_KEYPRESS_NOTIFY_EVT: return len >= 7;
    case HCI_RMT_HOST_SUP_FEAT_NOTIFY_EVT: return len >= 14;
    default: return TRUE;  // vendor events take any length; other codes are ignored
  }
}

void btu_hcif_process_event(UINT8 controller_id, BT_HDR *p_msg) {
  // Called before the checks, so the observer must cope with malformed events. The message is not
  // freed in this function; it stays with the caller.
  if (p_evt_observer != nullptr) p_evt_observer(controller_id, p_msg);
  if (p_msg->len < 2) {
    BTU_TRACE(kTrcWarn, "BTU HCI: event of length %u dropped", p_msg->len);
    return;
  }
  UINT8 *p0 = p_msg->data + p_msg->offset;
  const UINT8 code = p0[0];
  const UINT8 len = p0[1];
  UINT8 *params = p0 + 2;
  // The first test keeps the stated length inside the buffer, the second makes sure the fields
  // read below exist. With 6 bytes in the message a length of 4 passes and 5 is dropped. The
  // unchecked reads that follow rely on both.
  if (len > p_msg->len - 2 || !btu_hcif_event_len_ok(code, params, len)) {
    BTU_TRACE(kTrcWarn, "BTU HCI: short event 0x%02x (parameter length %u, %u bytes) dropped", code,
              len, static_cast<unsigned>(p_msg->len - 2));
    return;
  }
  Rd r{params};
  BD_ADDR bda;
  switch (code) {
    case HCI_INQUIRY_COMP_EVT: btu_rt::btm_process_inq_complete(r.u8()); break;
    // The second argument tells the handler the record format: 0 for plain results, 1 for those
    // with RSSI, 2 for extended ones.
    case HCI_INQUIRY_RESULT_EVT: btu_rt::btm_process_inq_results(params, 0, len); break;
    case HCI_CONNECTION_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      r.bda(bda);
      UINT8 link_type = r.u8();
      UINT8 enc = r.u8();
      if (link_type == HCI_LINK_TYPE_ACL) {
        // A new link on a handle we still hold: the old link went without a word (its peer
        // vanished); it ends first, or the new one would be filed under the old peer.
        if (status == 0 && btu_rt::l2c_link_hci_stale(handle, kLinkLostReason, FALSE))
          btu_rt::btm_sec_disconnected(handle, kLinkLostReason);
        btu_rt::btm_sec_connected(bda, handle, status, enc);
        btu_rt::l2c_link_hci_conn_comp(status, handle, bda);
      } else {
        // This event carries no interval, window or packet lengths, so those fields stay zero.
        tBTM_ESCO_DATA esco{};
        std::memcpy(esco.bd_addr, bda, BD_ADDR_LEN);
        esco.link_type = link_type;
        btu_rt::btm_sco_connected(status, bda, handle, &esco);
      }
      break;
    }
    case HCI_CONNECTION_REQUEST_EVT: {
      r.bda(bda);
      UINT8 dc[3];
      // The class of device also arrives least significant byte first and is turned round like an
      // address.
      r.rev(dc, 3);
      UINT8 link_type = r.u8();
      if (link_type == HCI_LINK_TYPE_ACL) btu_rt::btm_sec_conn_req(bda, dc);
      else btu_rt::btm_sco_conn_req(bda, dc, link_type);
      break;
    }
    case HCI_DISCONNECTION_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      UINT8 reason = r.u8();
      // A failed disconnection ended no link: when both sides disconnect at once, one side's
      // Disconnect is answered "unknown connection" after the link went, and by then the
      // handle may belong to the next link to the same peer.
      if (status != 0) {
        // "Unknown connection" for a link we were disconnecting: the controller lost it
        // already, so it ends here as its Disconnection Complete would have ended it.
        if (status == kUnknownConnection && btu_rt::l2c_link_hci_stale(handle, kLinkLostReason, TRUE)) {
          btu_rt::btm_sec_disconnected(handle, kLinkLostReason);
          break;
        }
        BTU_TRACE(kTrcWarn, "BTU HCI: Disconnection Complete status 0x%02x for handle 0x%04x: no link ended",
                  status, handle);
        break;
      }
      // The handle may name an ACL or a synchronous link. L2CAP is asked first, and only when it
      // ended none is the handle tried as a SCO link. The security manager is told in both cases.
      if (!btu_rt::l2c_link_hci_disc_comp(handle, reason)) btu_rt::btm_sco_removed(handle, reason);
      btu_rt::btm_sec_disconnected(handle, reason);
      break;
    }
    case HCI_AUTHENTICATION_COMP_EVT: {
      UINT8 status = r.u8();
      btu_rt::btm_sec_auth_complete(r.handle(), status);
      break;
    }
    case HCI_RMT_NAME_REQUEST_COMP_EVT: {
      UINT8 status = r.u8();
      r.bda(bda);
      // The cursor now stands on the name, after 7 bytes of status and address; a length of 7
      // gives an empty name.
      btu_rt::btm_process_remote_name(bda, r.p, static_cast<UINT16>(len - 7), status);
      // The security manager takes a C string: only the bytes the event carries, ended.
      UINT8 name[249] = {};
      // At most 255 - 7 = 248 bytes are copied, so the last byte of name stays 0 and ends the
      // string.
      std::memcpy(name, r.p, std::min<size_t>(len - 7, 248));
      btu_rt::btm_sec_rmt_name_request_complete(bda, name, status);
      break;
    }
    case HCI_ENCRYPTION_CHANGE_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      UINT8 enable = r.u8();
      btu_rt::btm_acl_encrypt_change(handle, status, enable);
      btu_rt::btm_sec_encrypt_change(handle, status, enable);
      break;
    }
    case HCI_CHANGE_CONN_LINK_KEY_EVT: {
      UINT8 status = r.u8();
      btu_rt::btm_acl_link_key_change(r.handle(), status);
      break;
    }
    case HCI_MASTER_LINK_KEY_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      btu_rt::btm_sec_mkey_comp_event(handle, status, r.u8());
      break;
    }
    case HCI_READ_RMT_FEATURES_COMP_EVT: btu_rt::btm_read_remote_features_complete(params); break;
    case HCI_READ_RMT_VERSION_COMP_EVT: btu_rt::btm_read_remote_version_complete(params); break;
    case HCI_QOS_SETUP_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      FLOW_SPEC flow{};
      flow.qos_flags = r.u8();
      flow.service_type = r.u8();
      flow.token_rate = r.u32();
      flow.peak_bandwidth = r.u32();
      flow.latency = r.u32();
      flow.delay_variation = r.u32();
      btu_rt::btm_qos_setup_complete(status, handle, &flow);
      break;
    }
    case HCI_COMMAND_COMPLETE_EVT: btu_hcif_command_complete_evt(controller_id, params, len); break;
    case HCI_COMMAND_STATUS_EVT: btu_hcif_command_status_evt(controller_id, params); break;
    case HCI_HARDWARE_ERROR_EVT:
      BTU_TRACE(kTrcErr, "Ctlr H/w error event");
      btu_rt::btm_report_device_status(BTM_DEV_STATUS_DOWN);
      // The failure is reported first; the reset is started only when the device counts as up.
      if (BTM_IsDeviceUp()) btu_rt::BTM_DeviceReset(nullptr);
      break;
    case HCI_ROLE_CHANGE_EVT: {
      UINT8 status = r.u8();
      r.bda(bda);
      UINT8 role = r.u8();
      btu_rt::l2c_link_role_changed(bda, role, status);
      btu_rt::btm_acl_role_changed(status, bda, role);
      break;
    }
    case HCI_NUM_COMPL_DATA_PKTS_EVT: btu_rt::l2c_link_process_num_completed_pkts(params); break;
    case HCI_MODE_CHANGE_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      UINT8 mode = r.u8();
      UINT16 interval = r.u16();
      // Same order as after a failed exit from sniff or park: the pending unpark is looked at
      // before the mode change is processed.
      btu_rt::btm_sco_chk_pend_unpark(status, handle);
      btu_rt::btm_pm_proc_mode_change(status, handle, mode, interval);
      break;
    }
    case HCI_RETURN_LINK_KEYS_EVT: {
      UINT8 num_keys = params[0];
      if (num_keys == 0) break;
      // The record {1, Num_Keys, keys} is built beside the event, so the event that goes on
      // to the application task keeps its own parameter length.
      UINT8 rec[2 + 255];
      rec[0] = 1;
      // The length check has shown that the keys are all there, so the copy stays within the
      // event, and rec has room for the largest one plus its leading byte. Two keys copy 1 + 44
      // bytes.
      std::memcpy(rec + 1, params, static_cast<size_t>(1 + num_keys * 22));
      btu_rt::btm_return_link_keys_evt(rec);
      break;
    }
    case HCI_PIN_CODE_REQUEST_EVT:
      r.bda(bda);
      btu_rt::l2c_pin_code_request(bda);
      btu_rt::btm_sec_pin_code_request(bda);
      break;
    case HCI_LINK_KEY_REQUEST_EVT:
      r.bda(bda);
      btu_rt::btm_sec_link_key_request(bda);
      break;
    case HCI_LINK_KEY_NOTIFICATION_EVT: {
      r.bda(bda);
      UINT8 key[16];
      r.rev(key, 16);
      btu_rt::btm_sec_link_key_notification(bda, key, r.u8());
      // Clears the local copy of the key. The handler must have taken what it needs by the time it
      // returns.
      std::memset(key, 0, sizeof(key));
      break;
    }
    case HCI_READ_CLOCK_OFF_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      UINT16 offset = r.u16();
      // A failed read has no usable offset, so the stored values are left alone.
      if (status == 0) {
        btu_rt::btm_process_clk_off_comp_evt(handle, offset);
        btu_rt::btm_sec_update_clock_offset(handle, offset);
      }
      break;
    }
    case HCI_QOS_VIOLATION_EVT: btu_rt::l2c_link_hci_qos_violation(r.handle()); break;
    case HCI_INQUIRY_RSSI_RESULT_EVT: btu_rt::btm_process_inq_results(params, 1, len); break;
    case HCI_READ_RMT_EXT_FEATURES_COMP_EVT: btu_rt::btm_read_remote_ext_features_complete(params); break;
    case HCI_ESCO_CONNECTION_COMP_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      tBTM_ESCO_DATA esco{};
      // Filled in the order of the event's fields; moving one of these lines would shift every
      // value after it.
      r.bda(esco.bd_addr);
      esco.link_type = r.u8();
      esco.tx_interval = r.u8();
      esco.retrans_window = r.u8();
      esco.rx_pkt_len = r.u16();
      esco.tx_pkt_len = r.u16();
      esco.air_mode = r.u8();
      btu_rt::btm_sco_connected(status, esco.bd_addr, handle, &esco);
      break;
    }
    case HCI_ESCO_CONNECTION_CHANGED_EVT: {
      UINT8 status = r.u8();
      UINT16 handle = r.handle();
      UINT8 tx_interval = r.u8();
      UINT8 retrans = r.u8();
      UINT16 rx_len = r.u16();
      UINT16 tx_len = r.u16();
      btu_rt::btm_esco_proc_conn_chg(status, handle, tx_interval, retrans, rx_len, tx_len);
      break;
    }
    case HCI_SNIFF_SUB_RATE_EVT: btu_rt::btm_pm_proc_ssr_evt(params, len); break;
    case HCI_EXTENDED_INQUIRY_RESULT_EVT: btu_rt::btm_process_inq_results(params, 2, len); break;
    case HCI_IO_CAPABILITY_REQUEST_EVT: btu_rt::btm_io_capabilities_req(params); break;
    case HCI_IO_CAPABILITY_RESPONSE_EVT: btu_rt::btm_io_capabilities_rsp(params); break;
    // One handler serves three events and tells them apart by this code: 2 here, 4 for a passkey
    // request, 3 for a passkey notification.
    case HCI_USER_CONFIRMATION_REQUEST_EVT: btu_rt::btm_proc_sp_req_evt(2, params); break;
    case HCI_USER_PASSKEY_REQUEST_EVT: btu_rt::btm_proc_sp_req_evt(4, params); break;
    case HCI_SIMPLE_PAIRING_COMPLETE_EVT: btu_rt::btm_simple_pair_complete(params); break;
    case HCI_LINK_SUPER_TOUT_CHANGED_EVT: {
      // Read into a local first: with both reads inside the call, the time-out could be taken from
      // the handle's bytes.
      UINT16 handle = r.handle();
      btu_rt::btm_proc_lsto_evt(handle, r.u16());
      break;
    }
    case HCI_USER_PASSKEY_NOTIFY_EVT: btu_rt::btm_proc_sp_req_evt(3, params); break;
    case HCI_KEYPRESS_NOTIFY_EVT: btu_rt::btm_keypress_notif_evt(params); break;
    case HCI_RMT_HOST_SUP_FEAT_NOTIFY_EVT: btu_rt::btm_sec_rmt_host_support_feat_evt(params); break;
    // Both codes carry vendor data of any length, including none, so the handler must go by len.
    case HCI_VENDOR_SPECIFIC_ALT_EVT:
    case HCI_VENDOR_SPECIFIC_EVT: btu_rt::btm_vendor_specific_evt(params, len); break;
    default: break;
  }
}
