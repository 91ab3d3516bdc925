// Inquiry of the device manager: one-shot and periodic inquiries through the event-filter
// steps, the 40-entry inquiry database with its duplicate filter and RSSI sort, the
// simple-pairing pause, and the discoverable and connectable modes with their scan
// settings. Runs on the BTU task.
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"

namespace {

constexpr LAP general_inq_lap = {0x9E, 0x8B, 0x33};
constexpr LAP limited_inq_lap = {0x9E, 0x8B, 0x00};
constexpr UINT8 HCI_FILTER_INQUIRY_RESULT = 0x01;
// Scan windows and intervals count baseband slots of 0.625 ms: a window of 0x0012 is 18 slots or
// 11.25 ms, an interval of 0x0800 is 1.28 s and one of 0x1000 is 2.56 s.
constexpr UINT16 BTM_DEFAULT_SCAN_WINDOW = 0x0012;
constexpr UINT16 BTM_DEFAULT_SCAN_INTERVAL = 0x0800;
constexpr UINT16 BTM_DEFAULT_INQ_SCAN_INTERVAL = 0x1000;
constexpr UINT16 BTM_MIN_SCAN_WINDOW = 0x0011;
constexpr UINT16 BTM_MAX_SCAN_WINDOW = 0x1000;
constexpr UINT16 BTM_MIN_SCAN_INTERVAL = 0x0012;
constexpr UINT16 BTM_MAX_SCAN_INTERVAL = 0x1000;
constexpr UINT16 BTM_COD_SERVICE_LMTD_DISCOVER = 0x2000;

tBTM_INQUIRY_VAR_ST &inq() { return btm_cb.btm_inq_vars; }
// Tests one bit of the controller's feature mask. The pairs used below are (3,4) interlaced
// inquiry scan, (3,5) interlaced page scan, (3,6) RSSI with inquiry results and (6,0) extended
// inquiry response.
bool feat(int byte, int bit) { return (btm_cb.devcb.local_features[byte] >> bit) & 1; }
bool same(const UINT8 *a, const UINT8 *b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// The counts are zeroed together with the pointer, since the duplicate check trusts num_bd_entries
// as the number of valid rows. Calling it without a table is harmless.
void free_dup_table() {
  if (inq().p_bd_db != nullptr) {
    GKI_freebuf(inq().p_bd_db);
    inq().p_bd_db = nullptr;
  }
  inq().num_bd_entries = 0;
  inq().max_bd_entries = 0;
}

// A periodic inquiry whose start failed is left inactive without a callback.
void fail_periodic_start() {
  inq().inq_active = 0;
  inq().state = BTM_INQ_INACTIVE_STATE;
  inq().inqfilt_active = FALSE;
  inq().p_inq_results_cb = nullptr;
}

// A one-shot inquiry goes through the normal completion, so its callback hears of the error. A
// periodic one has no completion callback and is just returned to the inactive state.
void end_with_error() {
  if (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) fail_periodic_start();
  else btm_process_inq_complete(BTM_ERR_PROCESSING);
}

// Shared start of both inquiry kinds. It sends only the command that clears the controller's event
// filter; btm_event_filter_complete carries on from the reply, and the inquiry itself is sent from
// there.
tBTM_STATUS start(tBTM_INQ_PARMS *p_inqparms, tBTM_INQ_RESULTS_CB *p_results_cb, tBTM_CMPL_CB *p_cmpl_cb,
                  bool periodic) {
  // The copy must come first, because filter_cond_type in the caller's structure is overwritten
  // below. A caller that reuses its structure has to set the filter again.
  inq().inqparms = *p_inqparms;
  inq().p_inq_results_cb = p_results_cb;
  inq().p_inq_cmpl_cb = periodic ? nullptr : p_cmpl_cb;
  inq().inq_cmpl_info.num_resp = 0;
  // The mode becomes a flag bit: mode 0 gives 1 and mode 1 gives 2. The periodic and
  // simple-pairing flags are ORed into the same byte, so any nonzero value means busy.
  inq().inq_active = static_cast<UINT8>(1 << p_inqparms->mode);
  if (periodic) inq().inq_active |= BTM_PERIODIC_INQUIRY_ACTIVE;
  if (p_inqparms->filter_cond_type != BTM_CLR_INQUIRY_FILTER) {
    // With a filter wanted, the reply to the clear command leads to a second command that sets the
    // condition. Without one, the state skips ahead and the same reply starts the inquiry
    // directly.
    inq().state = BTM_INQ_CLR_FILT_STATE;
    p_inqparms->filter_cond_type = BTM_CLR_INQUIRY_FILTER;
  } else {
    inq().state = BTM_INQ_SET_FILT_STATE;
  }
  inq().inqfilt_active = TRUE;
  static const UINT8 no_condition[1] = {0};
  if (!btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, BTM_CLR_INQUIRY_FILTER, no_condition, 0)) {
    inq().inqfilt_active = FALSE;
    inq().state = BTM_INQ_INACTIVE_STATE;
    inq().inq_active = 0;
    inq().p_inq_results_cb = nullptr;
    inq().p_inq_cmpl_cb = nullptr;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void notify_change(tINQ_DB_ENT *p, BOOLEAN is_new) {
  if (inq().p_inq_change_cb != nullptr) inq().p_inq_change_cb(&p->inq_info, is_new);
}

// Finds the entry by address, so a caller must pass the pointer it was given; a copy of the
// structure gives null. The entry need not be in use any more.
tINQ_DB_ENT *entry_of(tBTM_INQ_INFO *p_info) {
  for (auto &e : inq().inq_db)
    if (&e.inq_info == p_info) return &e;
  return nullptr;
}

}  // namespace

void btm_inq_db_init(void) {
  GKI_init_timer_list_entry(&inq().rmt_name_timer_ent);
  btm_cb.no_inc_ssp = FALSE;
}

// Only records what the controller is taken to use already; no command is sent. The scan-mode
// functions later compare against these values to decide whether a write is needed.
void btm_inq_scan_defaults(void) {
  inq().inq_scan_window = BTM_DEFAULT_SCAN_WINDOW;
  inq().inq_scan_period = BTM_DEFAULT_INQ_SCAN_INTERVAL;
  inq().page_scan_window = BTM_DEFAULT_SCAN_WINDOW;
  inq().page_scan_period = BTM_DEFAULT_SCAN_INTERVAL;
  inq().inq_scan_type = 0;
  inq().page_scan_type = 0;
}

// Ends what the reset interrupted and empties the shared state: pending requests are failed, each
// database entry is reported to the change listener as it goes, and both scan modes return to off.
// The scan windows and intervals are not touched here.
void btm_inq_db_reset(void) {
  if (inq().inq_active != 0) {
    UINT8 was = inq().inq_active;
    inq().inq_active = 0;
    if (was == BTM_GENERAL_INQUIRY_ACTIVE || was == BTM_LIMITED_INQUIRY_ACTIVE) {
      // A reset ends a one-shot inquiry with an error, not with success.
      tBTM_CMPL_CB *cb = inq().p_inq_cmpl_cb;
      inq().p_inq_cmpl_cb = nullptr;
      tBTM_INQUIRY_CMPL rec{BTM_ERR_PROCESSING, 0};
      if (cb != nullptr) cb(&rec);
    }
  }
  btm_inq_rmt_name_reset();
  inq().inqfilt_active = FALSE;
  inq().state = BTM_INQ_INACTIVE_STATE;
  // The count stands for filter replies still expected from the controller. Left above zero, it
  // would swallow the first reply belonging to a new inquiry.
  inq().pending_filt_complete_event = 0;
  inq().p_inq_results_cb = nullptr;
  inq().p_inq_cmpl_cb = nullptr;
  btm_clr_inq_db(nullptr);
  free_dup_table();
  inq().discoverable_mode = 0;
  inq().connectable_mode = 0;
  inq().page_scan_type = 0;
  inq().inq_scan_type = 0;
  btm_eir_reset();
}

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS *p_inqparms, tBTM_INQ_RESULTS_CB *p_results_cb, tBTM_CMPL_CB *p_cmpl_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_StartInquiry: mode: %d, dur: %d, rsps: %d, flt: %d", p_inqparms->mode,
             p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type);
  // inqfilt_active is tested as well because it stays set while a failed filter command is being
  // reported; a start from that callback must be refused.
  if (inq().inq_active != 0 || inq().inqfilt_active) return BTM_BUSY;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (p_inqparms->mode > BTM_LIMITED_INQUIRY || p_inqparms->filter_cond_type > BTM_FILTER_COND_BD_ADDR)
    return BTM_ILLEGAL_VALUE;
  return start(p_inqparms, p_results_cb, p_cmpl_cb, false);
}

tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS *p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                       tBTM_INQ_RESULTS_CB *p_results_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetPeriodicInquiryMode: mode: %d, dur: %d, rsps: %d, flt: %d, min: %d, max: %d",
             p_inqparms->mode, p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type,
             min_delay, max_delay);
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (inq().inq_active != 0 || inq().inqfilt_active) return BTM_BUSY;
  // Each round must finish before the next may begin, so the minimum delay has to exceed the
  // duration, and the maximum has to exceed the minimum. A duration of 10 with delays 11 and 12
  // passes; a minimum of 10 is refused. The times are in units of 1.28 s.
  if (p_inqparms->mode > BTM_LIMITED_INQUIRY || p_inqparms->duration < 1 || p_inqparms->duration > 48 ||
      min_delay < 2 || min_delay <= p_inqparms->duration || min_delay >= max_delay || min_delay == 0xFFFF ||
      max_delay < 3 || p_inqparms->filter_cond_type > BTM_FILTER_COND_BD_ADDR)
    return BTM_ILLEGAL_VALUE;
  inq().per_min_delay = min_delay;
  inq().per_max_delay = max_delay;
  return start(p_inqparms, p_results_cb, nullptr, true);
}

// Cancels a one-shot inquiry without calling its completion callback. With nothing running, or
// with a periodic inquiry, it changes nothing and returns BTM_SUCCESS.
tBTM_STATUS BTM_CancelInquiry(void) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_CancelInquiry called");
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (inq().inq_active == 0 || (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
  tBTM_STATUS st = BTM_SUCCESS;
  inq().inq_active = 0;
  inq().state = BTM_INQ_INACTIVE_STATE;
  inq().p_inq_results_cb = nullptr;
  inq().p_inq_cmpl_cb = nullptr;
  if (inq().inqfilt_active) {
    inq().inqfilt_active = FALSE;
    // In the filter phase no inquiry has been sent, so there is nothing to cancel in the
    // controller. The filter reply is still on its way, and counting it here makes
    // btm_event_filter_complete discard it instead of advancing a later inquiry.
    ++inq().pending_filt_complete_event;
  } else if (!btsnd_hcic_inq_cancel()) {
    st = BTM_NO_RESOURCES;
  }
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  // Moving the counter on turns the entries found so far into the results of the last inquiry,
  // which the result queries recognise by inq_counter - 1.
  ++inq().inq_counter;
  free_dup_table();
  return st;
}

tBTM_STATUS BTM_CancelPeriodicInquiry(void) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_CancelPeriodicInquiry called");
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!(inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
  inq().inq_active = 0;
  inq().p_inq_results_cb = nullptr;
  tBTM_STATUS st = btsnd_hcic_exit_per_inq() ? BTM_SUCCESS : BTM_NO_RESOURCES;
  // As in BTM_CancelInquiry, a filter reply still outstanding is marked to be discarded. This must
  // be tested before inqfilt_active is cleared below.
  if (inq().inqfilt_active) ++inq().pending_filt_complete_event;
  ++inq().inq_counter;
  inq().inqfilt_active = FALSE;
  inq().state = BTM_INQ_INACTIVE_STATE;
  return st;
}

UINT16 BTM_IsInquiryActive(void) { return inq().inq_active; }

tBTM_STATUS btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8 *p_filt_cond) {
  if (filter_cond_type != BTM_FILTER_COND_DEVICE_CLASS && filter_cond_type != BTM_FILTER_COND_BD_ADDR)
    return BTM_ILLEGAL_VALUE;
  // Both conditions are 6 bytes in stack order (class and class mask, or an address);
  // the builder writes each field reversed.
  UINT8 cond[6];
  std::memcpy(cond, p_filt_cond, 6);
  inq().inqfilt_active = TRUE;
  return btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, filter_cond_type, cond, 6) ? BTM_CMD_STARTED
                                                                                            : BTM_NO_RESOURCES;
}

// Drives the start sequence, one step for each filter reply: clear done, condition set if one was
// asked for, then the inquiry. Replies owed to cancelled inquiries are used up first and do not
// touch the state.
void btm_event_filter_complete(UINT8 *p) {
  if (inq().pending_filt_complete_event > 0) {
    --inq().pending_filt_complete_event;
    return;
  }
  if (!inq().inqfilt_active) return;
  UINT8 hci_status = p[0];
  bool failed = hci_status != 0;
  if (failed)
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM Warning: Set Event Filter Failed (HCI returned 0x%x)", hci_status);
  // No inquiry is waiting for this reply, so only the filter flag is released.
  if (inq().state == BTM_INQ_INACTIVE_STATE) {
    inq().inqfilt_active = FALSE;
    return;
  }
  if (failed) {
    // inqfilt_active is still TRUE while a one-shot completion callback runs here.
    // BTM_StartInquiry therefore answers BTM_BUSY from inside it, and the assignments below cannot
    // wipe out a newly started inquiry.
    end_with_error();
    inq().state = BTM_INQ_INACTIVE_STATE;
    inq().inqfilt_active = FALSE;
    inq().inq_active = 0;
    return;
  }
  if (inq().state == BTM_INQ_CLR_FILT_STATE) {
    // The caller's copy was cleared; the stored request keeps its filter.
    if (btm_set_inq_event_filter(inq().inqparms.filter_cond_type, inq().inqparms.filter_cond) ==
        BTM_CMD_STARTED) {
      inq().state = BTM_INQ_SET_FILT_STATE;
    } else {
      inq().inqfilt_active = FALSE;
      end_with_error();
    }
    return;
  }
  if (inq().state == BTM_INQ_SET_FILT_STATE) {
    inq().inqfilt_active = FALSE;
    inq().state = BTM_INQ_ACTIVE_STATE;
    btm_initiate_inquiry();
  }
}

void btm_initiate_inquiry(void) {
  btm_acl_update_busy_level(BTM_BLI_INQ_EVT);
  // Simple pairing may have begun while the filter steps were running; the inquiry then ends with
  // an error instead of disturbing the pairing.
  if (inq().inq_active & BTM_SSP_INQUIRY_ACTIVE) {
    end_with_error();
    return;
  }
  tBTM_INQ_PARMS &parms = inq().inqparms;
  // The database holds BTM_INQ_DB_SIZE devices, so a larger limit could not be stored anyway. A
  // value of 0 means no limit and is left as it is.
  if (parms.max_resps > BTM_INQ_DB_SIZE) parms.max_resps = BTM_INQ_DB_SIZE;
  const UINT8 *lap = (inq().inq_active & BTM_LIMITED_INQUIRY_ACTIVE) ? limited_inq_lap : general_inq_lap;
  BOOLEAN sent;
  if (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
    sent = btsnd_hcic_per_inq_mode(inq().per_max_delay, inq().per_min_delay, lap, parms.duration, parms.max_resps);
  } else {
    free_dup_table();
    inq().p_bd_db = static_cast<tINQ_BDADDR *>(GKI_getbuf(BTM_INQ_DUP_BUF_SIZE));
    // If no buffer is available the inquiry still runs: p_bd_db stays null, the duplicate table is
    // skipped, and repeats are recognised by the inq_count of the database entry instead.
    if (inq().p_bd_db != nullptr) {
      std::memset(inq().p_bd_db, 0, BTM_INQ_DUP_BUF_SIZE);
      inq().max_bd_entries = BTM_INQ_DUP_MAX;
    }
    // The response limit passed here is 0, meaning unlimited. btm_process_inq_results counts
    // distinct devices itself and cancels the inquiry once max_resps is reached.
    sent = btsnd_hcic_inquiry(lap, parms.duration, 0);
  }
  if (!sent) end_with_error();
}

tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda) {
  for (auto &e : inq().inq_db)
    if (e.in_use && same(e.inq_info.results.remote_bd_addr, p_bda)) return &e;
  return nullptr;
}

// Returns a zeroed entry with only the address and in_use filled in. When all slots are taken, the
// entry with the oldest response is reused, so a pointer obtained earlier may come to describe a
// different device.
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda) {
  tINQ_DB_ENT *p = nullptr;
  for (auto &e : inq().inq_db)
    if (!e.in_use) {
      p = &e;
      break;
    }
  if (p == nullptr) {
    p = &inq().inq_db[0];
    for (auto &e : inq().inq_db)
      if (e.time_of_resp < p->time_of_resp) p = &e;
    // The listener is told before the memset, while the entry still holds the device being
    // dropped.
    notify_change(p, FALSE);
  }
  std::memset(p, 0, sizeof(*p));
  std::memcpy(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN);
  p->in_use = TRUE;
  return p;
}

// Parses each response, drops repeats, asks the application's filter, updates the database and
// then reports. A response reaches the callbacks if the device is new to this inquiry, or if it is
// a repeat with a stronger signal and report_dup is set.
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode, UINT16 param_len) {
  if (inq().inq_active == 0 || param_len < 1) return;
  UINT8 num_resp = p[0];
  if (num_resp == 0) return;
  // Standard: addr, R, P, mode, class(3), offset(2) = 14; with RSSI: no mode, RSSI = 14;
  // extended: 14 + 240 EIR bytes.
  UINT16 avail = static_cast<UINT16>(param_len - 1);
  const UINT8 *pp = p + 1;
  const bool periodic = (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) != 0;
  for (UINT8 n = 0; n < num_resp; ++n) {
    // Once the limit is reached the rest of the event is ignored, including responses that arrive
    // before a cancel takes effect.
    if (inq().inqparms.max_resps != 0 && inq().inq_cmpl_info.num_resp >= inq().inqparms.max_resps) return;
    // Only whole responses; a short extended one gets a zero-filled EIR block.
    UINT16 fixed = 14;
    // All three formats have the same fixed size: 6+1+1+1+3+2 bytes for standard, and 6+1+1+3+2+1
    // with RSSI, the extended one adding its EIR block.
    if (avail < fixed) return;
    UINT8 eir_buf[BTM_EIR_LEN] = {};
    tBTM_INQ_RESULTS r{};
    STREAM_TO_BDADDR(r.remote_bd_addr, pp);
    r.page_scan_rep_mode = *pp++;
    r.page_scan_per_mode = *pp++;
    if (inq_res_mode == BTM_INQ_RESULT_STANDARD) r.page_scan_mode = *pp++;
    // The class of device arrives lowest byte first and is kept highest byte first, the order in
    // which the scan-mode code below also reads the local class.
    for (int i = 2; i >= 0; --i) r.dev_class[i] = *pp++;
    // Bit 15 is not part of the offset. It is removed here, and BTM_CLOCK_OFFSET_VALID is ORed in
    // when the value goes into the database.
    r.clock_offset = STREAM_TO_UINT16(pp) & 0x7FFF;
    INT8 rssi = BTM_INQ_RES_IGNORE_RSSI;
    if (inq_res_mode != BTM_INQ_RESULT_STANDARD) rssi = static_cast<INT8>(*pp++);
    avail = static_cast<UINT16>(avail - fixed);
    if (inq_res_mode == BTM_INQ_RESULT_EXTENDED) {
      UINT16 take = avail < BTM_EIR_LEN ? avail : BTM_EIR_LEN;
      // The buffer was zeroed, so after a short block the field walk meets a zero length and stops
      // instead of reading leftovers.
      std::memcpy(eir_buf, pp, take);
      pp += take;
      avail = static_cast<UINT16>(avail - take);
    }
    tINQ_DB_ENT *p_i = btm_inq_db_find(r.remote_bd_addr);
    bool rssi_update = false;
    if (!periodic && inq().p_bd_db != nullptr) {
      bool dup = false;
      for (UINT16 k = 0; k < inq().num_bd_entries; ++k) {
        tINQ_BDADDR &row = inq().p_bd_db[k];
        // A row counts only if it carries the number of the current inquiry.
        if (row.inq_count == inq().inq_counter && same(row.bd_addr, r.remote_bd_addr)) {
          dup = true;
          break;
        }
      }
      if (dup) {
        // With a stored RSSI of -70, a repeat at -60 goes on as an update and one at -80 is
        // dropped. An RSSI of 0 or the ignore value cannot count as an improvement.
        if (rssi != 0 && rssi != BTM_INQ_RES_IGNORE_RSSI && inq().inqparms.report_dup && p_i != nullptr &&
            rssi > p_i->inq_info.results.rssi) {
          BTM_LTRACE(TRACE_TYPE_DEBUG, "update RSSI new:%d, old:%d", rssi, p_i->inq_info.results.rssi);
          rssi_update = true;
        } else {
          continue;
        }
      } else if (inq().num_bd_entries < inq().max_bd_entries) {
        tINQ_BDADDR &row = inq().p_bd_db[inq().num_bd_entries++];
        row.inq_count = inq().inq_counter;
        std::memcpy(row.bd_addr, r.remote_bd_addr, BD_ADDR_LEN);
      }
    }
    // The filter runs after the address has entered the duplicate table, so repeats of a refused
    // device without a database entry are dropped above without asking again.
    if (inq().p_inq_filter_cb != nullptr && !inq().p_inq_filter_cb(r.remote_bd_addr, r.dev_class)) continue;
    bool fresh = false;
    if (p_i == nullptr) {
      p_i = btm_inq_db_new(r.remote_bd_addr);
      // An entry left over from an earlier inquiry is also fresh: its slot is kept, but its data
      // is replaced and it counts as a response again.
      fresh = true;
    } else if (p_i->inq_count != inq().inq_counter) {
      fresh = true;
    }
    tBTM_INQ_RESULTS &res = p_i->inq_info.results;
    // Written before the freshness test, so a repeat that is not reported still updates the signal
    // strength in the database.
    res.rssi = rssi;
    UINT8 *p_eir = nullptr;
    if (fresh && !rssi_update) {
      res.page_scan_rep_mode = btm_psr_mode2_oui(r.remote_bd_addr) ? 2 : r.page_scan_rep_mode;
      res.page_scan_per_mode = r.page_scan_per_mode;
      res.page_scan_mode = r.page_scan_mode;
      std::memcpy(res.dev_class, r.dev_class, 3);
      res.clock_offset = static_cast<UINT16>(r.clock_offset | BTM_CLOCK_OFFSET_VALID);
      p_i->time_of_resp = GKI_get_tick_count();
      p_i->inq_count = inq().inq_counter;
      ++inq().inq_cmpl_info.num_resp;
      if (!periodic && inq().inqparms.max_resps != 0 &&
          inq().inq_cmpl_info.num_resp == inq().inqparms.max_resps) {
        // The host stops the inquiry itself at the limit. inq_active stays set, and the completion
        // callback is left to btm_process_inq_complete.
        btsnd_hcic_inq_cancel();
        btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
      }
      if (inq_res_mode == BTM_INQ_RESULT_EXTENDED) {
        // btm_set_eir_uuid only adds bits, so without this an entry reused from an earlier inquiry
        // would keep services the device no longer lists.
        res.eir_uuid[0] = res.eir_uuid[1] = 0;
        res.eir_complete_list = FALSE;
        // The block is kept for the callback only while it runs.
        btm_set_eir_uuid(eir_buf, &res);
        p_eir = eir_buf;
      }
      p_i->inq_info.appl_knows_rem_name = FALSE;
    } else if (!rssi_update) {
      continue;  // seen already in this inquiry
    }
    if (inq().p_inq_results_cb != nullptr) inq().p_inq_results_cb(&res, p_eir);
    if (inq().p_inq_change_cb != nullptr) inq().p_inq_change_cb(&p_i->inq_info, TRUE);
    // Either callback may cancel the inquiry, and the remaining responses then belong to nothing.
    if (inq().inq_active == 0) return;  // a callback ended the inquiry
  }
}

void btm_sort_inq_result(void) {
  // Only the entries this inquiry filled move: they keep the slots they held, ordered
  // strongest first; entries of earlier inquiries stay where they are.
  int slots[BTM_INQ_DB_SIZE];
  int n = 0;
  // The caller has already moved inq_counter on, so the inquiry just finished is the one numbered
  // inq_counter - 1.
  for (int i = 0; i < BTM_INQ_DB_SIZE; ++i)
    if (inq().inq_db[i].in_use && inq().inq_db[i].inq_count == inq().inq_counter - 1) slots[n++] = i;
  if (n < 2) return;
  auto *tmp = static_cast<tINQ_DB_ENT *>(GKI_getbuf(sizeof(tINQ_DB_ENT)));
  if (tmp == nullptr) return;
  // An exchange sort on signal strength. Entries of -70, -40 and -55 in slots 0, 2 and 5 become
  // -40, -70, -55 after the first pass and -40, -55, -70 after the second. Whole entries are
  // swapped, so info pointers taken earlier may now show another device.
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j) {
      tINQ_DB_ENT &a = inq().inq_db[slots[i]];
      tINQ_DB_ENT &b = inq().inq_db[slots[j]];
      if (a.inq_info.results.rssi < b.inq_info.results.rssi) {
        std::memcpy(tmp, &a, sizeof(*tmp));
        std::memcpy(&a, &b, sizeof(*tmp));
        std::memcpy(&b, tmp, sizeof(*tmp));
      }
    }
  GKI_freebuf(tmp);
}

// Finishes an inquiry or one round of a periodic one. Completion for an inquiry already cancelled
// only updates the busy level, since inq_active is 0 by then.
void btm_process_inq_complete(UINT8 status) {
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  if (inq().inq_active == 0) return;
  ++inq().inq_counter;
  inq().inq_cmpl_info.status = status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  // A periodic inquiry stays active between rounds; only the counter moves on and the status is
  // recorded.
  if (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) return;
  inq().state = BTM_INQ_INACTIVE_STATE;
  free_dup_table();
  // Sorting makes sense only if the controller can report RSSI, and it needs the counter already
  // incremented above.
  if (inq().inq_cmpl_info.status == BTM_SUCCESS && feat(3, 6)) btm_sort_inq_result();
  tBTM_CMPL_CB *cb = inq().p_inq_cmpl_cb;
  inq().p_inq_cmpl_cb = nullptr;
  inq().p_inq_results_cb = nullptr;
  inq().inq_active = 0;
  // The record is copied and inq_active cleared before the call, because the callback may start a
  // new inquiry, which resets the stored response count.
  tBTM_INQUIRY_CMPL rec = inq().inq_cmpl_info;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM Inq Compl Callback: status 0x%02x, num results %d", rec.status, rec.num_resp);
  if (cb != nullptr) cb(&rec);
}

// Has an effect only when no_inc_ssp is set. Besides stopping a running inquiry it sets the
// pairing flag, which makes inq_active nonzero: new inquiries are refused as busy, and one still
// in its filter phase fails in btm_initiate_inquiry. btm_inq_clear_ssp lifts the flag.
void btm_inq_stop_on_ssp(void) {
  if (!btm_cb.no_inc_ssp) return;
  if (inq().state == BTM_INQ_ACTIVE_STATE) {
    if (inq().inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) BTM_CancelPeriodicInquiry();
    else btsnd_hcic_inq_cancel();
  }
  inq().inq_active |= BTM_SSP_INQUIRY_ACTIVE;
}

void btm_inq_clear_ssp(void) { inq().inq_active &= static_cast<UINT8>(~BTM_SSP_INQUIRY_ACTIVE); }
void btm_inq_check_ageing(void) {}

// A null address clears the whole database. The entry's data is left in place when the listener is
// called, so the listener can still read which device went away.
void btm_clr_inq_db(const UINT8 *p_bda) {
  for (auto &e : inq().inq_db)
    if (e.in_use && (p_bda == nullptr || same(e.inq_info.results.remote_bd_addr, p_bda))) {
      e.in_use = FALSE;
      notify_change(&e, FALSE);
    }
}

// ---- Database queries --------------------------------------------------------------------------

tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_InqDbRead: bd addr [%02x%02x%02x%02x%02x%02x]", p_bda[0], p_bda[1], p_bda[2],
             p_bda[3], p_bda[4], p_bda[5]);
  tINQ_DB_ENT *e = btm_inq_db_find(p_bda);
  return e != nullptr ? &e->inq_info : nullptr;
}

tBTM_INQ_INFO *BTM_InqDbFirst(void) { return BTM_InqDbNext(nullptr); }

tBTM_INQ_INFO *BTM_InqDbNext(tBTM_INQ_INFO *p_cur) {
  int start = 0;
  if (p_cur != nullptr) {
    tINQ_DB_ENT *e = entry_of(p_cur);
    // A pointer that does not belong to the database ends the walk. A null one, as BTM_InqDbFirst
    // passes, starts at slot 0.
    if (e == nullptr) return nullptr;
    start = static_cast<int>(e - inq().inq_db) + 1;
  }
  for (int i = start; i < BTM_INQ_DB_SIZE; ++i)
    if (inq().inq_db[i].in_use) return &inq().inq_db[i].inq_info;
  return nullptr;
}

tBTM_INQ_INFO *BTM_InqFirstResult(void) {
  for (auto &e : inq().inq_db)
    if (e.in_use && e.inq_count == inq().inq_counter - 1) return &e.inq_info;
  return nullptr;
}

tBTM_INQ_INFO *BTM_InqNextResult(tBTM_INQ_INFO *p_cur) {
  if (p_cur == nullptr) return BTM_InqDbFirst();
  tINQ_DB_ENT *e = entry_of(p_cur);
  if (e == nullptr) return nullptr;
  for (int i = static_cast<int>(e - inq().inq_db) + 1; i < BTM_INQ_DB_SIZE; ++i)
    if (inq().inq_db[i].in_use && inq().inq_db[i].inq_count == inq().inq_counter - 1)
      return &inq().inq_db[i].inq_info;
  return nullptr;
}

UINT8 BTM_ReadNumInqDbEntries(void) {
  UINT8 n = 0;
  for (auto &e : inq().inq_db) n = static_cast<UINT8>(n + (e.in_use ? 1 : 0));
  return n;
}

tBTM_STATUS BTM_ClearInqDb(const BD_ADDR p_bda) {
  // Entries must not vanish while an inquiry is filling them, so clearing is refused from the
  // filter phase until the end.
  if (inq().inq_active != 0 || inq().inqfilt_active) return BTM_BUSY;
  btm_clr_inq_db(p_bda);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB *p_cb) {
  // There is room for one listener. A second registration is refused until the first is removed by
  // passing null.
  if (inq().p_inq_change_cb != nullptr && p_cb != nullptr) return BTM_BUSY;
  inq().p_inq_change_cb = p_cb;
  return BTM_SUCCESS;
}

void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB *p_cb) { inq().p_inq_filter_cb = p_cb; }

// ---- Scan modes ------------------------------------------------------------------------------

namespace {
bool scan_range_ok(UINT16 window, UINT16 interval) {
  // Both limits are inclusive and the window may equal the interval, which means scanning all the
  // time. 0x0012 in 0x0012 is accepted; 0x0020 in 0x0012 is not.
  return window >= BTM_MIN_SCAN_WINDOW && window <= BTM_MAX_SCAN_WINDOW && interval >= BTM_MIN_SCAN_INTERVAL &&
         interval <= BTM_MAX_SCAN_INTERVAL && window <= interval;
}
}  // namespace

namespace {
// The inquiry-scan half of a scan-mode change: the access codes and the scan settings.
// *p_scan gets the inquiry-scan bit; nothing is enabled yet.
tBTM_STATUS prepare_disc(UINT16 inq_mode, UINT16 window, UINT16 interval, UINT8 *p_scan) {
  // Zero asks for the default. The default interval here is 0x0800 while btm_inq_scan_defaults
  // records 0x1000 for inquiry scan, so a first call with zeros does write the configuration.
  if (window == 0) window = BTM_DEFAULT_SCAN_WINDOW;
  if (interval == 0) interval = BTM_DEFAULT_SCAN_INTERVAL;
  if (inq_mode != 0) {
    if (!scan_range_ok(window, interval)) return BTM_ILLEGAL_VALUE;
    LAP laps[2];
    UINT8 num;
    // A limited-discoverable device listens for both access codes, so general inquiries find it
    // too; a general one listens for the general code alone.
    if (inq_mode == 1) {
      std::memcpy(laps[0], limited_inq_lap, 3);
      std::memcpy(laps[1], general_inq_lap, 3);
      num = 2;
    } else {
      std::memcpy(laps[0], general_inq_lap, 3);
      num = 1;
    }
    if (!btsnd_hcic_write_cur_iac_lap(num, laps)) return BTM_NO_RESOURCES;
    *p_scan |= 0x01;
  }
  // The command is skipped when the controller already has these settings; the stored values
  // change only after the command was accepted.
  if (window != inq().inq_scan_window || interval != inq().inq_scan_period) {
    if (!btsnd_hcic_write_inqscan_cfg(interval, window)) return BTM_NO_RESOURCES;
    inq().inq_scan_window = window;
    inq().inq_scan_period = interval;
  }
  return BTM_SUCCESS;
}

// After the scan enable: the mode kept and the class of device's limited bit.
tBTM_STATUS commit_disc(UINT16 inq_mode) {
  inq().discoverable_mode = static_cast<UINT16>((inq().discoverable_mode & ~0x0003) | inq_mode);
  const UINT8 *cod = BTM_ReadDeviceClass();
  bool lim_bit = (cod[1] & 0x20) != 0;
  // The class is rewritten only when its limited bit disagrees with the new mode, which spares a
  // command on most calls. The bit is 0x2000 of the 24-bit class, hence 0x20 in the middle byte:
  // 5A 02 0C becomes 5A 22 0C for limited mode.
  if (lim_bit != (inq_mode == 1)) {
    // The two lowest bits of the class are its format type and are written as zero.
    UINT8 nc[3] = {cod[0], cod[1], static_cast<UINT8>(cod[2] & 0xFC)};
    if (inq_mode == 1) nc[1] |= static_cast<UINT8>(BTM_COD_SERVICE_LMTD_DISCOVER >> 8);
    else nc[1] &= static_cast<UINT8>(~(BTM_COD_SERVICE_LMTD_DISCOVER >> 8));
    if (BTM_SetDeviceClass(nc) == BTM_NO_RESOURCES) return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

// The page-scan half: the scan settings; *p_scan gets the page-scan bit.
tBTM_STATUS prepare_conn(UINT16 page_mode, UINT16 window, UINT16 interval, UINT8 *p_scan) {
  if (window == 0) window = BTM_DEFAULT_SCAN_WINDOW;
  if (interval == 0) interval = BTM_DEFAULT_SCAN_INTERVAL;
  if (page_mode == 1) {
    if (!scan_range_ok(window, interval)) return BTM_ILLEGAL_VALUE;
    *p_scan |= 0x02;
  }
  if (window != inq().page_scan_window || interval != inq().page_scan_period) {
    inq().page_scan_window = window;
    inq().page_scan_period = interval;
    if (!btsnd_hcic_write_pagescan_cfg(interval, window)) return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

void commit_conn(UINT16 page_mode) {
  inq().connectable_mode = static_cast<UINT16>((inq().connectable_mode & ~0x0001) | page_mode);
}
}  // namespace

tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval) {
  BTM_LTRACE(TRACE_TYPE_API,
             "BTM_SetDiscoverability: mode %d [NonDisc-0, Lim-1, Gen-2], window 0x%04x, interval 0x%04x", inq_mode,
             window, interval);
  if (inq_mode > 2) return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_3) return BTM_DEV_RESET;
  UINT8 scan_mode = 0;
  tBTM_STATUS st = prepare_disc(inq_mode, window, interval, &scan_mode);
  if (st != BTM_SUCCESS) return st;
  // The scan-enable command sets both scans at once, so the page-scan bit must be carried over
  // from the stored mode. For a connectable device, general discoverability sends 0x01 | 0x02 =
  // 0x03; without this step it would stop accepting connections.
  if (inq().connectable_mode & 1) scan_mode |= 0x02;
  if (!btsnd_hcic_write_scan_enable(scan_mode)) return BTM_NO_RESOURCES;
  return commit_disc(inq_mode);
}

UINT16 BTM_ReadDiscoverability(UINT16 *p_window, UINT16 *p_interval) {
  if (p_window != nullptr) *p_window = inq().inq_scan_window;
  if (p_interval != nullptr) *p_interval = inq().inq_scan_period;
  return inq().discoverable_mode;
}

tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetConnectability: mode %d [NonConn-0, Conn-1], window 0x%04x, interval 0x%04x",
             page_mode, window, interval);
  if (page_mode > 1) return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_3) return BTM_DEV_RESET;
  UINT8 scan_mode = 0;
  tBTM_STATUS st = prepare_conn(page_mode, window, interval, &scan_mode);
  if (st != BTM_SUCCESS) return st;
  // The counterpart for inquiry scan: a discoverable device stays discoverable when only its
  // connectability changes.
  if (inq().discoverable_mode != 0) scan_mode |= 0x01;
  if (!btsnd_hcic_write_scan_enable(scan_mode)) return BTM_NO_RESOURCES;
  commit_conn(page_mode);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetVisibility(UINT16 inq_mode, UINT16 page_mode) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetVisibility: discoverable %d, connectable %d", inq_mode, page_mode);
  if (inq_mode > 2 || page_mode > 1) return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_3) return BTM_DEV_RESET;
  UINT8 scan_mode = 0;
  // Both halves gather their bits in scan_mode, so a single enable command switches them together.
  // The zeros select the default windows and intervals, replacing values set earlier through the
  // separate calls.
  tBTM_STATUS st = prepare_disc(inq_mode, 0, 0, &scan_mode);
  if (st == BTM_SUCCESS) st = prepare_conn(page_mode, 0, 0, &scan_mode);
  if (st != BTM_SUCCESS) return st;
  if (!btsnd_hcic_write_scan_enable(scan_mode)) return BTM_NO_RESOURCES;
  // The connectable mode is recorded first because commit_disc can return early when the class of
  // device cannot be written.
  commit_conn(page_mode);
  return commit_disc(inq_mode);
}

UINT16 BTM_ReadConnectability(UINT16 *p_window, UINT16 *p_interval) {
  if (p_window != nullptr) *p_window = inq().page_scan_window;
  if (p_interval != nullptr) *p_interval = inq().page_scan_period;
  return inq().connectable_mode;
}

tBTM_STATUS BTM_SetInquiryMode(UINT8 mode) {
  if (mode > BTM_INQ_RESULT_EXTENDED) return BTM_ILLEGAL_VALUE;
  // Unsupported modes are refused before the device state is checked, so the answer depends on the
  // feature bits even while the device is down.
  if (mode == BTM_INQ_RESULT_WITH_RSSI && !feat(3, 6)) return BTM_MODE_UNSUPPORTED;
  if (mode == BTM_INQ_RESULT_EXTENDED && !feat(6, 0)) return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  return btsnd_hcic_write_inquiry_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type) {
  if (scan_type > 1) return BTM_ILLEGAL_VALUE;
  if (!feat(3, 4)) return BTM_MODE_UNSUPPORTED;
  // An unchanged type succeeds without a command, even when the device is not up.
  if (scan_type == inq().inq_scan_type) return BTM_SUCCESS;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!btsnd_hcic_write_inqscan_type(static_cast<UINT8>(scan_type))) return BTM_NO_RESOURCES;
  inq().inq_scan_type = scan_type;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type) {
  if (scan_type > 1) return BTM_ILLEGAL_VALUE;
  if (!feat(3, 5)) return BTM_MODE_UNSUPPORTED;
  if (scan_type == inq().page_scan_type) return BTM_SUCCESS;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!btsnd_hcic_write_pagescan_type(static_cast<UINT8>(scan_type))) return BTM_NO_RESOURCES;
  // Recorded only once the command was accepted, so a failed attempt can be repeated and is not
  // mistaken for an unchanged type.
  inq().page_scan_type = scan_type;
  return BTM_SUCCESS;
}
