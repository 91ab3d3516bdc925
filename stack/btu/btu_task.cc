// The BTU task: stack start-up, mailbox routing by message class, the seconds and quick
// timer lists, registered timers and the event-range registry.
#include <cstring>

#include "bt_trace.h"
#include "bta_sys_trace.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "btu_route.h"

namespace {
constexpr UINT16 ZOR_APPL_STARTUP_EVT = 0x0100;
constexpr INT32 BTU_TIMER_0_TICKS = 10;  // one second
constexpr INT32 BTU_QUICK_TIMER_TICKS = 1;

bool on_btu_task() { return GKI_get_taskid() == GKI_TASK_BTU; }

// Asks the BTU task to start one of its timers (kernel timers run only on their task).
void post_timer_start(UINT16 event) {
  auto *p_msg = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE));
  if (p_msg == nullptr) return;  // the next start made on the BTU task starts it
  p_msg->event = event;
  p_msg->len = 0;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_msg);
}

// Restarts an entry on a list; returns whether the list was empty before. One locked step,
// so two threads never both see an empty list and never both miss it.
bool relist(tGKI_TIMER_LIST *p_list, tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 ticks) {
  GKI_disable();
  bool was_empty = p_list->p_first == nullptr;
  GKI_remove_from_timer_list(p_list, p_tle);
  p_tle->event = type;
  p_tle->ticks = static_cast<INT32>(ticks > 0x7FFFFFFFu ? 0x7FFFFFFFu : ticks);
  GKI_add_to_timer_list(p_list, p_tle);
  was_empty = was_empty && p_list->p_first != nullptr;
  GKI_enable();
  return was_empty;
}

bool unlist(tGKI_TIMER_LIST *p_list, tGKI_TIMER_ENTRY *p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(p_list, p_tle);
  bool empty = p_list->p_first == nullptr;
  GKI_enable();
  return empty;
}

// Takes the first entry off the list when it has expired.
tGKI_TIMER_ENTRY *take_expired(tGKI_TIMER_LIST *p_list) {
  GKI_disable();
  tGKI_TIMER_ENTRY *p_tle = p_list->p_first;
  if (p_tle != nullptr && p_tle->ticks == 0) GKI_remove_from_timer_list(p_list, p_tle);
  else p_tle = nullptr;
  GKI_enable();
  return p_tle;
}

// Ages a list by one unit; returns how many entries have expired.
UINT16 age(tGKI_TIMER_LIST *p_list) {
  GKI_disable();
  UINT16 n = GKI_update_timer_list(p_list, 1);
  GKI_enable();
  return n;
}

bool list_empty(tGKI_TIMER_LIST *p_list) {
  GKI_disable();
  bool empty = p_list->p_first == nullptr;
  GKI_enable();
  return empty;
}
}  // namespace

void ZOR_Init(void) {
  std::memset(&btu_cb, 0, sizeof(btu_cb));
  btu_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  GKI_init_timer_list(&btu_cb.timer_queue);
  GKI_init_timer_list(&btu_cb.quick_timer_queue);
  for (tHCI_CMD_CB &cb : btu_cb.hci_cmd_cb) {
    GKI_init_q(&cb.cmd_wait_q);
    GKI_init_q(&cb.cmd_sent_q);
    GKI_init_timer_list_entry(&cb.cmd_guard_timer);
  }
  btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID].cmd_credits = 1;
  btu_cb.acl_pkt_size = BTU_DEFAULT_ACL_PKT_SIZE;
}

void btu_init_core(void) {
  btu_rt::btm_init();
  btu_rt::l2c_init();
  btu_rt::sdp_init();
  btu_rt::btm_discovery_db_init();
}

UINT16 BTU_AclPktSize(void) { return btu_cb.acl_pkt_size; }

void btu_uipc_rx_cback(BT_HDR *p_msg) {
  if (bt_trace_enabled(btu_cb.trace_level, TRACE_TYPE_DEBUG))
    LogMsg(TRACE_LAYER_BTM | TRACE_ORG_STACK | TRACE_TYPE_DEBUG,
           "btu_uipc_rx_cback event 0x%x, len %d, offset %d", p_msg->event, p_msg->len,
           p_msg->offset);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_msg);
}

// ---- Event-range registry -----------------------------------------------------------

void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK *p_cback) {
  if (p_cback == nullptr) {
    for (tBTU_EVENT_REG &r : btu_cb.event_reg)
      if (r.event_range == range) r = tBTU_EVENT_REG{};
    return;
  }
  for (tBTU_EVENT_REG &r : btu_cb.event_reg) {
    if (r.event_cb != nullptr && r.event_range == range) {
      r.event_cb = p_cback;
      return;
    }
  }
  for (tBTU_EVENT_REG &r : btu_cb.event_reg) {
    if (r.event_cb == nullptr) {
      r.event_range = range;
      r.event_cb = p_cback;
      return;
    }
  }
}

void btu_deregister_event_range(UINT16 range) { btu_register_event_range(range, nullptr); }

// ---- Mailbox 0 ------------------------------------------------------------------------

void btu_route_msg(BT_HDR *p_msg) {
  const UINT16 cls = p_msg->event & BT_EVT_MASK;
  switch (cls) {
    case BT_MSG_HCI_EVT:
      btu_hcif_process_event(static_cast<UINT8>(p_msg->event & BT_SUB_EVT_MASK), p_msg);
      // The same buffer goes on to the HCI utilities of the application task.
      GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, p_msg);
      return;
    case BT_MSG_ACL_IN:
      btu_rt::l2c_rcv_acl_data(p_msg);
      return;
    case BT_MSG_SCO_IN:
      btu_rt::btm_route_sco_data(p_msg);
      return;
    case BT_MSG_HCI_CMD_TO_BTU:
      btu_hcif_send_cmd(static_cast<UINT8>(p_msg->event & BT_SUB_EVT_MASK), p_msg);
      return;
    case BT_MSG_ACL_SEGS_SENT:
      btu_rt::l2c_link_segments_xmitted(p_msg);
      return;
    case BT_MSG_OBX_CLIENT:
      btu_rt::obx_cl_proc_evt(p_msg->data);
      break;
    case BT_MSG_OBX_SERVER:
      btu_rt::obx_sr_proc_evt(p_msg->data);
      break;
    case BT_MSG_SAP:
      btu_rt::sap_proc_btu_event(p_msg);
      break;
    case BT_MSG_START_TIMER:
      GKI_start_timer(TIMER_0, BTU_TIMER_0_TICKS, TRUE);
      break;
    case BT_MSG_START_QUICK_TIMER:
      GKI_start_timer(TIMER_2, BTU_QUICK_TIMER_TICKS, TRUE);
      break;
    case BT_MSG_BPP_PRINTER:
      btu_rt::bpp_pr_proc_event(p_msg);
      break;
    case BT_MSG_BPP_SENDER:
      btu_rt::bpp_snd_proc_event(p_msg);
      break;
    case BT_MSG_BIP:
      btu_rt::bip_proc_btu_event(p_msg);
      break;
    default:
      for (const tBTU_EVENT_REG &r : btu_cb.event_reg) {
        if (r.event_cb != nullptr && r.event_range == cls) {
          r.event_cb(p_msg);  // takes the buffer
          return;
        }
      }
      break;
  }
  GKI_freebuf(p_msg);
}

// ---- Seconds list -----------------------------------------------------------------------

void btu_dispatch_timer_entry(tGKI_TIMER_ENTRY *p_tle) {
  const UINT16 type = p_tle->event;
  switch (type) {
    case BTU_TMR_BTM_DEV_CTL:
      btu_rt::btm_dev_timeout(p_tle);
      return;
    case BTU_TMR_L2CAP_LINK:
    case BTU_TMR_L2CAP_CHNL:
    case BTU_TMR_L2CAP_HOLD:
    case BTU_TMR_L2CAP_FCR:
    case BTU_TMR_L2CAP_INFO:
      btu_rt::l2c_process_timeout(p_tle);
      return;
    case BTU_TMR_SDP:
      btu_rt::sdp_conn_timeout(reinterpret_cast<tCONN_CB *>(p_tle->param));
      return;
    case BTU_TMR_BTM_DISC:
      btu_rt::btm_discovery_timeout();
      return;
    case BTU_TMR_BTM_ACL:
      btu_rt::btm_acl_timeout(p_tle);
      return;
    case BTU_TMR_BTM_RMT_NAME:
      btu_rt::btm_inq_rmt_name_failed();
      return;
    case BTU_TMR_RFCOMM_MX:
    case BTU_TMR_RFCOMM_PORT:
      btu_rt::rfcomm_process_timeout(p_tle);
      return;
    case BTU_TMR_USER_FUNC:
      if (p_tle->param != 0) reinterpret_cast<tUSER_TIMEOUT_FUNC *>(p_tle->param)(p_tle);
      return;
    case BTU_TMR_BNEP:
      btu_rt::bnep_process_timeout(p_tle);
      return;
    case BTU_TMR_OBX_CLIENT:
      btu_rt::obx_cl_timeout(p_tle);
      return;
    case BTU_TMR_OBX_SERVER:
      btu_rt::obx_sr_timeout(p_tle);
      return;
    case BTU_TMR_HIDH:
      btu_rt::hidh_proc_repage_timeout(p_tle);
      return;
    case BTU_TMR_SAP:
      btu_rt::sap_process_timeout();
      return;
    default:
      break;
  }
  if (type >= BTU_TMR_AVDT_FIRST && type <= BTU_TMR_AVDT_LAST) {
    btu_rt::avdt_process_timeout(p_tle);
    return;
  }
  if (type >= BTU_TMR_HCI_CMD && type < BTU_TMR_HCI_CMD + BTU_MAX_LOCAL_CTRLS) {
    btu_hcif_cmd_timeout(static_cast<UINT8>(type - BTU_TMR_HCI_CMD));
    return;
  }
  if (type == BTU_TMR_HCILP) return;  // lives on the HCI task's quick list
  for (const tBTU_TIMER_REG &r : btu_cb.timer_reg) {
    if (r.p_tle == p_tle && r.timer_cb != nullptr) {
      r.timer_cb(p_tle);
      return;
    }
  }
}

void btu_process_timer_evt(void) {
  // Only the entries that expired at this aging run now: an entry restarted with 0
  // seconds by a handler waits for the next second.
  UINT16 expired = age(&btu_cb.timer_queue);
  for (UINT16 i = 0; i < expired; ++i) {
    tGKI_TIMER_ENTRY *p_tle = take_expired(&btu_cb.timer_queue);
    if (p_tle == nullptr) break;
    btu_dispatch_timer_entry(p_tle);  // outside the lock: handlers restart timers
  }
  if (list_empty(&btu_cb.timer_queue)) GKI_stop_timer(TIMER_0);
}

void btu_start_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_secs) {
  if (p_tle == nullptr) return;
  bool was_empty = relist(&btu_cb.timer_queue, p_tle, type, timeout_secs);
  if (!was_empty) return;
  if (on_btu_task()) GKI_start_timer(TIMER_0, BTU_TIMER_0_TICKS, TRUE);
  else post_timer_start(BT_MSG_START_TIMER);
}

void btu_stop_timer(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr) return;
  // From another task the timer keeps running; the BTU task stops it at its next expiry.
  if (unlist(&btu_cb.timer_queue, p_tle) && on_btu_task()) GKI_stop_timer(TIMER_0);
}

UINT32 btu_remaining_time(tGKI_TIMER_ENTRY *p_tle) {
  GKI_disable();
  INT32 t = p_tle->in_use ? GKI_get_remaining_ticks(&btu_cb.timer_queue, p_tle) : 0;
  GKI_enable();
  return t > 0 ? static_cast<UINT32>(t) : 0;
}

// ---- Registered timers --------------------------------------------------------------------

void btu_register_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_secs,
                        tBTU_TIMER_CALLBACK *p_cback) {
  if (p_tle == nullptr) return;
  GKI_disable();
  tBTU_TIMER_REG *slot = nullptr;
  for (tBTU_TIMER_REG &r : btu_cb.timer_reg)
    if (r.p_tle == p_tle) slot = &r;
  if (slot == nullptr) {
    for (tBTU_TIMER_REG &r : btu_cb.timer_reg) {
      if (r.p_tle == nullptr) {
        slot = &r;
        slot->p_tle = p_tle;
        break;
      }
    }
  }
  if (slot != nullptr) slot->timer_cb = p_cback;
  GKI_enable();
  if (slot == nullptr) return;  // both slots taken: nothing registered or started
  btu_start_timer(p_tle, type, timeout_secs);
}

void btu_deregister_timer(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr) return;
  GKI_disable();
  bool found = false;
  for (tBTU_TIMER_REG &r : btu_cb.timer_reg) {
    if (r.p_tle == p_tle) {
      r = tBTU_TIMER_REG{};
      found = true;
    }
  }
  GKI_enable();
  if (found) btu_stop_timer(p_tle);
}

// ---- Quick lists ----------------------------------------------------------------------------

void btu_start_quick_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_ticks) {
  if (p_tle == nullptr) return;
  bool was_empty = relist(&btu_cb.quick_timer_queue, p_tle, type, timeout_ticks);
  if (!was_empty) return;
  if (on_btu_task()) GKI_start_timer(TIMER_2, BTU_QUICK_TIMER_TICKS, TRUE);
  else post_timer_start(BT_MSG_START_QUICK_TIMER);
}

void btu_stop_quick_timer(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr) return;
  if (unlist(&btu_cb.quick_timer_queue, p_tle) && on_btu_task()) GKI_stop_timer(TIMER_2);
}

void btu_process_quick_timer_evt(void) {
  process_quick_timer_evt(&btu_cb.quick_timer_queue);
  if (list_empty(&btu_cb.quick_timer_queue)) GKI_stop_timer(TIMER_2);
}

// ---- Sleep check -------------------------------------------------------------------------------

void btu_check_bt_sleep(void) {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  if (cb.cmd_wait_q.count == 0 && cb.cmd_sent_q.count == 0 && l2c_link_all_acked())
    btu_hcif_transport().allow_sleep();
}

// ---- The task ------------------------------------------------------------------------------------

void btu_task_start(void) {
  btu_init_core();
  btu_rt::ZOR_InitStack();
  btu_rt::bta_sys_init();
  GKI_send_event(GKI_TASK_APPL, ZOR_APPL_STARTUP_EVT);
  ZOR_InitTraceLevels();
}

BOOLEAN btu_task_pass(UINT16 evt) {
  if (evt & TASK_MBOX_0_EVT_MASK) {
    while (auto *p_msg = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) btu_route_msg(p_msg);
  }
  if (evt & TIMER_0_EVT_MASK) btu_process_timer_evt();
  if (evt & TIMER_2_EVT_MASK) btu_process_quick_timer_evt();
  if (evt & TASK_MBOX_2_EVT_MASK) {
    while (auto *p_msg = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) btu_rt::bta_sys_event(p_msg);
  }
  if (evt & TIMER_1_EVT_MASK) btu_rt::bta_sys_timer_update();
  if (evt & GKI_SHUTDOWN_EVT_MASK) {
    GKI_stop_timer(TIMER_0);
    GKI_disable();
    while (btu_cb.timer_queue.p_first != nullptr)
      GKI_remove_from_timer_list(&btu_cb.timer_queue, btu_cb.timer_queue.p_first);
    GKI_enable();
    return FALSE;
  }
  return TRUE;
}

void btu_task(UINT32) {
  // The HCI task wakes us once the transport is up. A shutdown before that ends the task
  // here: its bit would otherwise be spent and the task never seen to end.
  if (GKI_wait(0xFFFF, 0) & GKI_SHUTDOWN_EVT_MASK) return;
  btu_task_start();
  // The start-up wait shares its bit with mailbox 0: mail posted before the transport came
  // up would otherwise wait for the next message. The first pass reads both mailboxes.
  UINT16 evt = BTU_TASK_FIRST_PASS_EVTS;
  while (btu_task_pass(evt)) evt = GKI_wait(0xFFFF, 0);
}
