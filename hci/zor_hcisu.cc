/*
 * Runs the HCI task and the functions other tasks use to reach it. Packets and control requests
 * travel as GKI buffers through the task's mailbox 2, where packets go to the transport interface
 * and control messages to handle_ctrl. ACL data from the BTU task may bypass the mailbox, and
 * acl_posted guards the packet order when it does. Quick timers share one list between tasks,
 * driven by the HCI task's TIMER_2. zor_hcisu_task_start must run before the first pass, because
 * it sets up that list and opens the transport.
 */
#include "zor_hcisu.h"

#include <atomic>
#include <cstring>
#include <new>

#include "bt_trace.h"
#include "btu_int.h"
#include "hcilp.h"
#include "hcisu_h4.h"
#include "hciutil.h"
#include "l2c_sdp_hooks.h"
#include "upio.h"
#include "userial.h"
#include "zor_disp.h"

// 0x0209 is USERIAL_DATABITS_8 (0x0200) | USERIAL_PARITY_NONE (0x0008) | USERIAL_STOPBITS_1
// (0x0001), and 7 is the index USERIAL_BAUD_115200, not a rate.
const tHCISU_CFG zor_hcisu_h4_cfg = {0, 7, 0x0209, 0};  // port 0, 115200, 8N1
const tHCISU_IF *p_hcisu_if = &hcisu_h4;
const tHCISU_CFG *p_hcisu_cfg = &zor_hcisu_h4_cfg;

tGKI_TIMER_LIST hcisu_quick_timer_queue;

namespace {

constexpr uint32_t kHciError = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_ERROR;
constexpr uint32_t kHciApi = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_EVENT;
constexpr uint32_t kApplWarning = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING;
constexpr uint32_t kApplDebug = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG;

void amp_refused(BT_HDR *p_msg) {
  if (btu_cb.trace_level != BT_TRACE_LEVEL_NONE)
    LogMsg(kHciError, "HCIS: AMP not included. Discarding AMP message.");
  GKI_freebuf(p_msg);
}

// Allocates header and body in one buffer. Body{} clears the body, so a field the poster leaves
// alone, such as has_params or p_cback, reads as zero or null in handle_ctrl. On a null return
// *pp_body is not set.
template <typename Body>
BT_HDR *get_ctrl_msg(UINT16 event, Body **pp_body) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + sizeof(Body))));
  if (p == nullptr) return nullptr;
  p->event = event;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  *pp_body = new (p->data) Body{};
  return p;
}

void post_plain(UINT16 event) {
  tHCIS_LP_BODY *b;
  if (BT_HDR *p = get_ctrl_msg(event, &b)) GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

// Has to run in the HCI task, which handles the TIMER_2 event; other tasks post
// HCIS_MSG_START_QUICK_TIMER to get here.
void start_timer2() { GKI_start_timer(TIMER_2, 1, TRUE); }

// ACL buffers posted to the HCI task and not yet written by it.
std::atomic<int> acl_posted{0};

// The BTU task writes its ACL data itself on the H4 transport: the credit that a Number Of
// Completed Packets returns then reaches the UART without a hand-off to the HCI task and
// back (each a thread wake-up, the largest cost of a bulk transfer). Not while the sleep
// mode is on (waking the device is the HCI task's), and not while ACL buffers posted
// earlier still wait in the HCI task's mailbox, so that packets keep their order.
bool acl_direct() {
  return GKI_get_taskid() == GKI_TASK_BTU && p_hcisu_if == &hcisu_h4 && hcisu_h4_cb.state == HCISU_H4_OPEN &&
         !(hcisu_h4_cb.flags & HCISU_CFG_FLAG_PASS_THRU) && !HCILP_IsEnabled() &&
         acl_posted.load(std::memory_order_relaxed) == 0;
}

void power_and_wake_off() {
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, UPIO_OFF);
}

// Runs in the HCI task and frees the message at the end, whatever the event. Bodies are therefore
// valid just for the duration of the handler call.
void handle_ctrl(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case HCIS_MSG_RECONFIG: {
      auto *b = reinterpret_cast<tHCIS_RECONFIG_BODY *>(p_msg->data);
      // recfg gets a pointer into this message, so it must copy any parameters it needs after
      // returning.
      if (p_hcisu_if->recfg) p_hcisu_if->recfg(b->cmd, b->has_params ? b->params : nullptr, b->p_cback);
      break;
    }
    case HCIS_MSG_UPDATE_BAUD: {
      auto *b = reinterpret_cast<tHCIS_UPDATE_BAUD_BODY *>(p_msg->data);
      // When the update is turned down, the callback is run from here with 1, so the requester
      // still gets its answer.
      if (!HCIUTIL_UpdateBaudRate(b->baud, b->clock, b->p_cback) && b->p_cback) b->p_cback(1);
      break;
    }
    case HCIS_MSG_LP_ENABLE: {
      auto *b = reinterpret_cast<tHCIS_LP_BODY *>(p_msg->data);
      if (b->has_params == 1) {
        tHCILP_SLEEP_PARAMS params;
        // Copying the raw bytes into a typed local avoids relying on their alignment inside the
        // message.
        std::memcpy(&params, b->params, sizeof(params));
        HCILP_Enable(&params, b->p_cback);
      } else {
        HCILP_Enable(nullptr, b->p_cback);
      }
      break;
    }
    case HCIS_MSG_LP_DISABLE:
      HCILP_Disable(reinterpret_cast<tHCIS_LP_BODY *>(p_msg->data)->p_cback);
      break;
    case HCIS_MSG_LP_APP_SLEEPING:
      HCILP_AppSleeping();
      break;
    case HCIS_MSG_LP_ALLOW_SLEEP:
      HCILP_AllowBTDeviceSleep();
      break;
    case HCIS_MSG_LP_WAKEUP_HOST:
      HCILP_WakeupHost();
      break;
    case HCIS_MSG_START_QUICK_TIMER:
      start_timer2();
      break;
    case HCIS_MSG_USERIAL_OP:
      hcisu_userial_op(reinterpret_cast<tHCIS_USERIAL_OP_BODY *>(p_msg->data));
      break;
    default:
      break;
  }
  GKI_freebuf(p_msg);
}

}  // namespace

// ---- Posting functions (any task) --------------------------------------------------------

void zor_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  // Takes over p_msg. Tracing comes first because the buffer may already be written and freed by
  // the HCI task once it is posted; it also means that refused AMP packets still show up in the
  // trace.
  if (p_msg == nullptr) return;
  p_msg->event = event;
  switch (event & BT_EVT_MASK) {
    case BT_MSG_HCI_CMD_OUT:
      DispHciCmd(p_msg);
      break;
    case BT_MSG_ACL_OUT:
      // The capture records each packet as the H4 sender writes it (hcisu_h4.cc).
      DispL2CCmd(p_msg, 0);
      DispHciAclDecode(p_msg, 0);
      break;
    case BT_MSG_SCO_OUT:
      DispHciScoData(p_msg, 0);
      break;
    default:
      break;
  }
  if ((event & BT_SUB_EVT_MASK) != 0) {
    amp_refused(p_msg);
    return;
  }
  if ((event & BT_EVT_MASK) == BT_MSG_ACL_OUT) {
    if (acl_direct()) {
      hcisu_h4_send_acl(p_msg);
      return;
    }
    // Counted before posting: otherwise the HCI task could send the packet and decrement first, or
    // acl_direct could read 0 with a packet still queued and let a later one overtake it.
    acl_posted.fetch_add(1, std::memory_order_relaxed);
  }
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p_msg);
}

// Without a recfg handler the callback runs at once with 0, in the caller's task; otherwise the
// request is carried out later in the HCI task.
void zor_hcisu_reconfig(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback) {
  if (p_hcisu_if == nullptr || p_hcisu_if->recfg == nullptr) {
    if (p_cback) p_cback(0);
    return;
  }
  tHCIS_RECONFIG_BODY *b;
  BT_HDR *p = get_ctrl_msg(HCIS_MSG_RECONFIG, &b);
  if (p == nullptr) return;
  b->cmd = cmd;
  if (p_params != nullptr) {
    // Copies the full HCISU_RECFG_PARAM_LEN whatever the command, so p_params must have that many
    // readable bytes. The caller may reuse its storage on return.
    std::memcpy(b->params, p_params, HCISU_RECFG_PARAM_LEN);
    b->has_params = TRUE;
  }
  b->p_cback = p_cback;
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

void zor_hcisu_lp_enable(const void *p_params, tHCISU_RECFG_CBACK *p_cback) {
  tHCIS_LP_BODY *b;
  BT_HDR *p = get_ctrl_msg(HCIS_MSG_LP_ENABLE, &b);
  if (p == nullptr) return;
  if (p_params != nullptr) {
    b->has_params = 1;
    std::memcpy(b->params, p_params, HCISU_RECFG_PARAM_LEN);
  }
  b->p_cback = p_cback;
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

void zor_hcisu_lp_disable(tHCISU_RECFG_CBACK *p_cback) {
  tHCIS_LP_BODY *b;
  BT_HDR *p = get_ctrl_msg(HCIS_MSG_LP_DISABLE, &b);
  if (p == nullptr) return;
  b->p_cback = p_cback;
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

void zor_hcisu_lp_allow_bt_device_sleep(void) { post_plain(HCIS_MSG_LP_ALLOW_SLEEP); }
void zor_hcisu_lp_app_sleeping(void) { post_plain(HCIS_MSG_LP_APP_SLEEPING); }
void zor_hcisu_lp_wakeup_host(void) { post_plain(HCIS_MSG_LP_WAKEUP_HOST); }

void zor_hcisu_update_baud_rate(UINT8 baud, UINT32 clock, tHCISU_RECFG_CBACK *p_cback) {
  tHCIS_UPDATE_BAUD_BODY *b;
  BT_HDR *p = get_ctrl_msg(HCIS_MSG_UPDATE_BAUD, &b);
  if (p == nullptr) return;
  b->baud = baud;
  b->clock = clock;
  b->p_cback = p_cback;
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

void zor_hcisu_userial_oper(tHCISU_RECFG_CBACK *p_cback, UINT8 port, UINT8 op, UINT8 option) {
  tHCIS_USERIAL_OP_BODY *b;
  BT_HDR *p = get_ctrl_msg(HCIS_MSG_USERIAL_OP, &b);
  if (p == nullptr) return;
  b->p_cback = p_cback;
  b->port = port;
  b->op = op;
  b->option = option;
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
}

// ---- Quick timers -----------------------------------------------------------------------------

void zor_hcisu_start_quick_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 ticks) {
  GKI_disable();
  // An empty list means TIMER_2 may be stopped, so the first entry starts it. This is tested
  // before the removal below: if p_tle is the sole entry, the tick is already running.
  if (hcisu_quick_timer_queue.p_first == nullptr) {
    if (GKI_get_taskid() == GKI_TASK_HCI) {
      start_timer2();
    } else {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE));
      if (p != nullptr) {
        p->event = HCIS_MSG_START_QUICK_TIMER;
        p->len = p->offset = p->layer_specific = 0;
        GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, p);
      }
    }
  }
  // Unlinking first makes this a restart for an entry that is already queued, instead of linking
  // it twice.
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = ticks;
  GKI_add_to_timer_list(&hcisu_quick_timer_queue, p_tle);
  GKI_enable();
}

void zor_hcisu_stop_quick_timer(tGKI_TIMER_ENTRY *p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  bool empty = hcisu_quick_timer_queue.p_first == nullptr;
  GKI_enable();
  // Other tasks just unlink the entry; hcisu_handle_quick_timer then stops TIMER_2 at its next
  // tick when it finds the list empty.
  if (empty && GKI_get_taskid() == GKI_TASK_HCI) GKI_stop_timer(TIMER_2);
}

void zor_hcisu_reset_slip(void) {}
void zor_hcisu_lp_h4ibss_evt(UINT8 *, UINT8) {}

// ---- The task -----------------------------------------------------------------------------------

void hcisu_userial_op(const tHCIS_USERIAL_OP_BODY *b) {
  if (btu_cb.trace_level > BT_TRACE_LEVEL_API)
    LogMsg(kHciApi, "hcisu_userial_op( port: %d, op: %d, option: %d)", b->port, b->op, b->option);
  if (b->op == HCIS_USERIAL_OP_CLOSE) {
    // Option 1 also drops the controller's power and wake lines, before the port is closed.
    if (b->option == 1) power_and_wake_off();
    USERIAL_Close(b->port);
  } else if (appl_trace_level > BT_TRACE_LEVEL_ERROR) {
    LogMsg(kApplWarning, "hcisu_userial_op(): unknown op: %d", b->op);
  }
  // Unknown operations are answered with 1 as well, so the value does not tell them apart from a
  // close.
  if (b->p_cback) b->p_cback(1);
}

void zor_hcisu_init(void) {
  if (p_hcisu_if == nullptr) return;
  if (p_hcisu_if->init) p_hcisu_if->init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);
  if (p_hcisu_if->open && p_hcisu_cfg) p_hcisu_if->open(p_hcisu_cfg);
}

void hcisu_handle_mbox(void) {
  // Drains the mailbox until it is empty, since several messages can stand behind a single mailbox
  // event.
  while (auto *p_msg = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) {
    switch (p_msg->event & BT_EVT_MASK) {
      case BT_MSG_HCI_CMD_OUT:
      case BT_MSG_ACL_OUT:
      case BT_MSG_SCO_OUT:
      case BT_MSG_DIAG_OUT:
        if ((p_msg->event & BT_SUB_EVT_MASK) != 0) {
          amp_refused(p_msg);
        } else if (p_hcisu_if != nullptr && p_hcisu_if->send) {
          // Read before send, which takes over the buffer; p_msg must not be touched afterwards.
          // The count drops after send returns, so 0 means no counted packet is waiting or being
          // written.
          bool acl = (p_msg->event & BT_EVT_MASK) == BT_MSG_ACL_OUT;
          p_hcisu_if->send(p_msg);
          if (acl) acl_posted.fetch_sub(1, std::memory_order_relaxed);
        } else {
          GKI_freebuf(p_msg);
        }
        break;
      case BT_MSG_HCIS:
        handle_ctrl(p_msg);
        break;
      default:
        GKI_freebuf(p_msg);
        break;
    }
  }
}

void hcisu_handle_quick_timer(void) {
  process_quick_timer_evt(&hcisu_quick_timer_queue);
  GKI_disable();
  // Checked after the expired entries were processed, because their handling may have queued a
  // timer again.
  bool empty = hcisu_quick_timer_queue.p_first == nullptr;
  GKI_enable();
  if (empty) GKI_stop_timer(TIMER_2);
}

void zor_hcisu_task_start(void) {
  GKI_disable();
  // The list must be ready before the transport opens, as that may already start quick timers. The
  // BTU task is signalled last, after the open attempt.
  GKI_init_timer_list(&hcisu_quick_timer_queue);
  GKI_enable();
  zor_hcisu_init();
  start_timer2();
  GKI_send_event(GKI_TASK_BTU, EVENT_MASK(TASK_MBOX_0_EVT));
}

// An event of 0 is a wait that timed out; the transport handles it like serial data and returns
// the next timeout. Shutdown is tested before the mailbox, so messages still queued then are not
// processed, and FALSE ends the task loop.
BOOLEAN zor_hcisu_task_pass(UINT16 evt, UINT32 *p_timeout) {
  if ((evt == 0 || (evt & HCIS_SERIAL_EVT)) && p_hcisu_if && p_hcisu_if->handle_event)
    *p_timeout = p_hcisu_if->handle_event(evt);
  if (evt & GKI_EVT_SHUTDOWN) {
    power_and_wake_off();
    USERIAL_Close(p_hcisu_cfg != nullptr ? p_hcisu_cfg->port : 0);
    if (appl_trace_level > BT_TRACE_LEVEL_EVENT) LogMsg(kApplDebug, "hcisu_task EXIT");
    return FALSE;
  }
  if (evt & GKI_EVT_MBOX_2) hcisu_handle_mbox();
  if (evt & GKI_EVT_TIMER_2) hcisu_handle_quick_timer();
  return TRUE;
}

void zor_hcisu_task(UINT32) {
  zor_hcisu_task_start();
  UINT32 timeout = 0;
  // GKI_wait takes the timeout by value before the pass updates it, so a value set in one pass
  // governs the next wait.
  while (zor_hcisu_task_pass(GKI_wait(0xFFFF, timeout), &timeout)) {
  }
}
