// FM search: seeks, scans, multi-channel station lists, combined searches over a range,
// RDS-conditioned searches, the software 50 kHz scan of chip 0x2222, abort and the
// channel reports. Frequencies are chip units (kHz above 64 MHz) unless named API.
#include <cstring>

#include "bta_fm_int.h"

namespace {

constexpr UINT8 kListMax = 48;       // station-list entries taken from one scan
constexpr UINT16 kOffsetLow = 1800;  // stations up to 75.0 MHz are corrected by their COS
constexpr UINT16 kOffsetHigh = 11000;
// More steps than the widest band has 50 kHz channels, twice: a chip whose answers never
// let a search end (a seek condition never met) cannot keep it going for ever.
constexpr UINT16 kMaxSteps = 2000;

const tBTA_FM_BAND &band() { return p_bta_fm_cfg->band[bta_fm_cb.region]; }
bool in_band(UINT16 f) { return f >= band().low && f <= band().high; }
bool sw_scan() { return bta_fm_cb.sw_step & 0x10; }
bool scan_mode(UINT8 m) { return m == BTA_FM_PRESET_SCAN || m == BTA_FM_SCAN_FULL; }
int dir() { return (bta_fm_cb.sch_mode & 0x80) ? 1 : -1; }

void put_freq(tBTA_FM &d, UINT16 chip) {
  UINT16 f = bta_fm_to_api(chip);
  d.bytes[2] = static_cast<UINT8>(f);
  d.bytes[3] = static_cast<UINT8>(f >> 8);
}

// A frequency inside a combined search's range; the range runs across a band edge when
// the end lies behind the start in the search direction.
bool in_range(UINT16 f) {
  const tBTA_FM_CB &cb = bta_fm_cb;
  UINT16 lo = cb.combo_start < cb.combo_end ? cb.combo_start : cb.combo_end;
  UINT16 hi = cb.combo_start < cb.combo_end ? cb.combo_end : cb.combo_start;
  if ((int(cb.combo_end) - int(cb.combo_start)) * dir() > 0) return f > lo && f < hi;
  return f <= lo || f >= hi;
}

// The end is still ahead: before wrapping always, after it until the end is passed.
bool pass_efreq(UINT16 f) {
  const tBTA_FM_CB &cb = bta_fm_cb;
  return !(cb.combo_sch & 0x10) || (int(cb.combo_end) - int(f)) * dir() > 0;
}

void write_rds_cond() {
  const tBTA_FM_RDS_COND &c = bta_fm_cb.rds_cond;
  switch (c.type) {
    case 0: bta_fm_vnd_cmd_write_1b(0x14, 1, 0); break;
    case 1:
      bta_fm_vnd_cmd_write_2b(0x16, static_cast<UINT16>(c.value << 5), 0);
      bta_fm_vnd_cmd_write_2b(0x18, 0x03E0, 0);
      break;
    case 2:
      bta_fm_vnd_cmd_write_2b(0x16, 0x0400, 0);
      bta_fm_vnd_cmd_write_2b(0x18, 0x0400, 0);
      break;
    default: break;  // an unknown condition is ignored
  }
}

// The search parameters of a request; returns the start frequency.
UINT16 scan_init_param(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  UINT8 method = cb.region == 3 ? 1 : 0;
  UINT8 preset = method;
  UINT16 start = 0;
  const tBTA_FM_RDS_COND *cond = nullptr;
  if (p_msg->event == BTA_FM_API_COMBO_SFREQ_EVT) {
    const auto *b = bta_sys_body<tBTA_FM_API_COMBO_SEARCH>(p_msg);
    cb.combo_sch = 0x01;
    cb.combo_start = bta_fm_to_chip(b->start);
    cb.combo_end = bta_fm_to_chip(b->end);
    cb.multi_chnl = b->multi_chnl;
    cb.sch_mode = static_cast<UINT8>((b->direction & 0x80) | (b->scan_method & 1));
    if (cb.region != 3) method = cb.sch_mode & 1;
    cb.rssi_thresh = bta_fm_cal_thresh(b->rssi_thresh, cb.nfloor, cb.aud_mode);
    start = cb.combo_start;
    if (b->scan_method & 1) preset = cb.multi_chnl ? p_bta_fm_cfg->preset_max : 1;
    cond = &b->cond;
  } else {
    const auto *b = bta_sys_body<tBTA_FM_API_SEARCH>(p_msg);
    UINT16 base = cb.cur_freq, step = 100;
    if (sw_scan()) {
      if (cb.sw_step == 0x11) {
        base = cb.saved_freq;
      } else {
        step = 50;
        cb.saved_freq = cb.cur_freq;
      }
    }
    cb.sch_mode = b->scan_mode;
    cb.rssi_thresh = bta_fm_cal_thresh(b->rssi_thresh, cb.nfloor, cb.aud_mode);
    APPL_TRACE_DEBUG("bta_fm_scan_init_param: RSSI threshold = %d", cb.rssi_thresh);
    if ((cb.sch_mode & 0x0F) == 0) {
      start = static_cast<UINT16>(cb.sch_mode != 0 ? base + step : base - step);
    } else {
      start = band().low;
      if (cb.sw_step == 0x10) {
        cb.grid_a = band().low;
        cb.grid_b = static_cast<UINT16>(band().low - 50);
        cb.sw_grid = 0;
      }
    }
    if (cb.sch_mode == BTA_FM_PRESET_SCAN) {
      if (p_bta_fm_cfg->preset_max > kListMax) p_bta_fm_cfg->preset_max = kListMax;
      preset = p_bta_fm_cfg->preset_max;
      if (sw_scan()) preset = static_cast<UINT8>(preset / 2);
      method = 1;
    }
    cond = &b->cond;
  }
  if (cond->set) {
    cb.rds_cond = *cond;
    write_rds_cond();
  } else if (cb.sw_step != 0x11) {
    cb.rds_cond.set = 0;
  }
  bta_fm_vnd_cmd_write_2b(0x05, static_cast<UINT16>(cb.aud_ctl | 0x0002), 0);  // muted while searching
  bta_fm_vnd_cmd_write_1b(0xFC, method, BTA_FM_REG_CHECKED);
  if (method == 1) bta_fm_vnd_cmd_write_1b(0xFC, 3, BTA_FM_REG_CHECKED);
  bta_fm_vnd_cmd_read(0xFC, 0, 1);
  GKI_disable();  // the criteria are set from the platform's thread
  UINT8 snr = cb.snr_crit, cos = cb.cos_crit, cos_set = cb.cos_crit_set;
  GKI_enable();
  if (snr < 32) bta_fm_vnd_cmd_write_1b(0x08, snr, 0);
  if (cos_set) bta_fm_vnd_cmd_write_1b(0xDE, cos, 0);
  bta_fm_vnd_cmd_write_2b(0x05, static_cast<UINT16>(cb.aud_ctl | 0x0002), 0);
  bta_fm_vnd_cmd_write_1b(0xFE, preset, BTA_FM_REG_CHECKED);
  // The threshold has 7 bits: a larger one must not turn the direction bit.
  bta_fm_vnd_cmd_write_1b(0x07, static_cast<UINT8>((cb.sch_mode & 0xF0) | (cb.rssi_thresh & 0x7F)),
                          BTA_FM_REG_CHECKED);
  return start;
}

// The software scan's second pass kept a better candidate behind the current frequency.
bool sw_best_behind() {
  const tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.sw_step != 0x11 || cb.sch_freq == 0 || cb.sch_status != 0) return false;
  return cb.sch_mode == BTA_FM_SCAN_UP ? cb.sch_freq < cb.cur_freq
                                       : cb.sch_mode == BTA_FM_SCAN_DOWN && cb.sch_freq > cb.cur_freq;
}

bool user_mute() {
  const tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.aud_ctl & 0x0002) return true;
  const auto *q = reinterpret_cast<const BT_HDR *>(cb.q_msg);
  return cb.q_flag && q->event == BTA_FM_API_MUTE_EVT && bta_sys_body<tBTA_FM_API_MUTE>(const_cast<BT_HDR *>(q))->mute;
}

}  // namespace

UINT8 bta_fm_cal_thresh(UINT8 requested, UINT8 nfloor, UINT8 aud_mode) {
  if (requested != 0) return requested;
  return static_cast<UINT8>(nfloor - 10 - (aud_mode == 1 ? 9 : 0));
}

void bta_fm_scan_freq(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.status = BTA_FM_STATUS_OK;
  cb.pending_evt = BTA_FM_SEARCH_EVT;
  bool request = p_msg != nullptr &&
                 (p_msg->event == BTA_FM_API_SFREQ_EVT || p_msg->event == BTA_FM_API_COMBO_SFREQ_EVT);
  if (request) {
    cb.sch_steps = 0;
  } else if (++cb.sch_steps > kMaxSteps) {
    APPL_TRACE_WARNING("bta_fm: search ends after %d steps", kMaxSteps);
    bta_fm_report_now(BTA_FM_STATUS_SCAN_FAIL);
    return;
  }
  UINT16 start = request ? scan_init_param(p_msg) : 0;
  if (cb.region == 3) {
    start = static_cast<UINT16>(start / 100 * 100);
    cb.cur_freq = static_cast<UINT16>(cb.cur_freq / 100 * 100);
  }
  if (!request && !(cb.combo_sch & 0x01)) {
    UINT16 base = cb.cur_freq;
    if (sw_scan() && scan_mode(cb.sch_mode)) {
      // Two interleaved 100 kHz grids, 50 kHz apart: go on from the one behind.
      cb.sw_grid = cb.grid_a <= cb.grid_b ? 0 : 1;
      base = cb.sw_grid == 0 ? cb.grid_a : cb.grid_b;
    }
    start = static_cast<UINT16>(cb.sch_mode != 0 ? base + 100 : base - 100);
  } else if (!request) {
    start = cb.cur_freq;
    if ((in_range(cb.cur_freq) && cb.multi_chnl && (!(cb.sch_mode & 1) || cb.region == 3)) || cb.rds_cond.set) {
      UINT16 step = cb.scan_step == 0x10 ? 50 : 100;
      start = static_cast<UINT16>((cb.sch_mode & 0x80) ? start + step : start - step);
    }
    // A combined search goes round the band: at an edge it goes on from the other one,
    // once. Round again (an end outside the band is never met) it is over.
    if (start <= band().low || start >= band().high) {
      if (cb.combo_sch & 0x10) {
        cb.combo_sch |= 0x20;
        bta_fm_report_now(BTA_FM_STATUS_SCAN_FAIL);
        return;
      }
      cb.combo_sch |= 0x10;
      start = start <= band().low ? band().high : band().low;
    }
    cb.cur_freq = start;  // the search moves on even when the chip's answer does not say so
  }
  bool have_start = true;
  if (cb.sch_mode <= BTA_FM_SCAN_UP) {
    UINT16 in = cb.sw_step == 0x11 ? 50 : 0;
    if (start > band().high || start < band().low)
      start = static_cast<UINT16>(cb.sch_mode == BTA_FM_SCAN_UP ? band().low + in : band().high - in);
  } else if (start > band().high) {
    have_start = false;
  }
  if (!have_start) {
    bta_fm_report_now(BTA_FM_STATUS_SCAN_FAIL);
    return;
  }
  APPL_TRACE_DEBUG("bta_fm_scan_freq() from freq [%d] ", start);
  cb.flags &= static_cast<UINT8>(~0x10);
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_sys_stop_timer(&cb.maint_timer);
  bta_fm_sch_tune_op(2, start);
}

// Channel report of a tune, search step or jump: byte 0 RSSI, bytes 2-3 the frequency.
// Returns whether to report.
BOOLEAN bta_fm_chnl_cback(tBTA_FM &d) {
  tBTA_FM_CB &cb = bta_fm_cb;
  d.bytes[0] = cb.rssi;
  put_freq(d, cb.cur_freq);
  UINT8 evt = cb.pending_evt & 0x7F;
  bool search = evt == BTA_FM_SEARCH_EVT;
  if (evt == BTA_FM_AF_JMP_EVT && cb.status >= 2) return FALSE;
  if (search && cb.region == 3) return FALSE;  // the station list reports
  if (!search) {
    d.bytes[0] = cb.status;
    d.bytes[1] = cb.rssi;
    return TRUE;
  }
  if (scan_mode(cb.sch_mode)) {
    if (cb.sch_freq != 0) {
      if (cb.cur_freq <= cb.sch_freq || cb.sch_status != 0) return cb.status == 0;
      // Stations of the two grids come out of order: report the kept one first.
      d.bytes[0] = cb.sch_rssi;
      put_freq(d, cb.sch_freq);
      cb.sch_freq = cb.cur_freq;
      cb.sch_rssi = cb.rssi;
      cb.sch_status = cb.status;
      return TRUE;
    }
    if (cb.sch_mode == BTA_FM_SCAN_FULL && sw_scan()) {
      cb.sch_freq = cb.cur_freq;
      cb.sch_rssi = cb.rssi;
      cb.sch_status = cb.status;
      return FALSE;
    }
    return cb.status == 0 && cb.sch_mode != BTA_FM_PRESET_SCAN;
  }
  if (cb.sw_step == 0x10 && (cb.sch_mode == BTA_FM_SCAN_UP || cb.sch_mode == BTA_FM_SCAN_DOWN)) {
    cb.sch_freq = cb.cur_freq;
    cb.sch_rssi = cb.rssi;
    cb.sch_status = cb.status;
    return FALSE;
  }
  if ((cb.combo_sch & 0x01) && !(cb.sch_mode & 1))
    return in_range(cb.cur_freq) && cb.status == 0 && pass_efreq(cb.cur_freq);
  if (sw_best_behind()) {
    cb.status = BTA_FM_STATUS_OK;
    d.bytes[0] = cb.sch_rssi;
    put_freq(d, cb.sch_freq);
    return TRUE;
  }
  return cb.status == 0;
}

// After a search step: go on, start the software scan's second pass, or complete.
void bta_fm_proc_sch_evt(void) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.sch_steps > kMaxSteps) {
    bta_fm_sch_cmpl_act();
    return;
  }
  if (cb.combo_sch & 0x01) {
    // A failed access ends it, as any request.
    if (!(cb.combo_sch & 0x20) && cb.status < BTA_FM_STATUS_CMD_FAILED && in_range(cb.cur_freq) &&
        ((cb.status == BTA_FM_STATUS_SCAN_FAIL && !(cb.combo_sch & 0x10)) ||
         (cb.multi_chnl && pass_efreq(cb.cur_freq))) &&
        !cb.abort) {
      bta_fm_scan_freq(nullptr);
      return;
    }
    APPL_TRACE_DEBUG("search finished");
    bta_fm_sch_cmpl_act();
    return;
  }
  if (sw_scan() && scan_mode(cb.sch_mode)) {
    // The grid just searched moves on to the station found; a failed step or a station
    // list leaves nothing more on it.
    UINT16 &g = cb.sw_grid == 0 ? cb.grid_a : cb.grid_b;
    g = cb.status >= 2 || cb.sch_mode == BTA_FM_PRESET_SCAN ? band().high : cb.cur_freq;
    if (!cb.abort && cb.status <= BTA_FM_STATUS_SCAN_FAIL && (cb.grid_a < band().high || cb.grid_b < band().high)) {
      bta_fm_scan_freq(nullptr);
      return;
    }
  } else if (scan_mode(cb.sch_mode)) {
    if (cb.status < 2 && !cb.abort) {
      bta_fm_scan_freq(nullptr);
      return;
    }
  } else if (cb.sw_step == 0x10 && !cb.abort && cb.status <= BTA_FM_STATUS_SCAN_FAIL) {
    APPL_TRACE_DEBUG("FM Dual scan starts! ");
    cb.sw_step = 0x11;
    BT_HDR *p = bta_sys_get_msg(BTA_FM_API_SFREQ_EVT, sizeof(tBTA_FM_API_SEARCH));
    if (p != nullptr) {
      auto *b = bta_sys_body<tBTA_FM_API_SEARCH>(p);
      b->scan_mode = cb.sch_mode;
      b->rssi_thresh = cb.rssi_thresh;
      b->cond = {};
      bta_fm_scan_freq(p);
      GKI_freebuf(p);
      return;
    }
  }
  bta_fm_sch_cmpl_act();
}

// The search is over: leave the receiver on the station found or tune back.
void bta_fm_sch_cmpl_act(void) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_SEARCH_CMPL_EVT;
  if (cb.rds_cond.set) {
    bta_fm_vnd_cmd_write_2b(0x18, 0, 0);
    bta_fm_vnd_cmd_read(0x80, 0, 240);
    bta_fm_vnd_cmd_write_1b(0x14, p_bta_fm_cfg->rds_wline, 0);
  }
  UINT16 f = cb.cur_freq;
  bool edge = f == band().low || f == band().high || f == 46000;
  bool offset_ok = cb.offset_freq < kOffsetLow || cb.offset_freq > kOffsetHigh;
  if (in_band(f) && (cb.status != BTA_FM_STATUS_SCAN_FAIL || edge || (cb.combo_sch & 0x01)) && !sw_best_behind() &&
      (offset_ok || cb.status != 0)) {
    if ((cb.combo_sch & 0x01) && !pass_efreq(f) && f != cb.combo_end) {
      // Past the end of the range: settle on its end.
      cb.pending_evt = BTA_FM_SEARCH_EVT;
      cb.cur_freq = cb.combo_end;
      cb.op_flags |= BTA_FM_OP_RUNNING;
      bta_fm_sch_tune_op(1, cb.combo_end);
      return;
    }
    if (cb.status == 0) {
      cb.flags |= 0x10;
      bta_fm_update_maint(1);
    }
    if (!user_mute()) {
      bta_fm_vnd_cmd_write_2b(0x05, static_cast<UINT16>(cb.aud_ctl & ~0x0002), BTA_FM_CHECKED_REPORT);
      return;
    }
    cb.pending_evt |= 0x80;
    bta_fm_post_msg(BTA_FM_VSC_CMPL_EVT, nullptr);
    return;
  }
  if (!user_mute()) bta_fm_vnd_cmd_write_2b(0x05, static_cast<UINT16>(cb.aud_ctl & ~0x0002), 0);
  APPL_TRACE_DEBUG("Tune back sch_freq = %d cur_freq = %d", cb.sch_freq, cb.cur_freq);
  UINT16 target;
  if (cb.sch_freq != 0 && in_band(cb.sch_freq)) {
    target = cb.sch_freq;
  } else if (!offset_ok) {
    target = cb.offset_freq;
    APPL_TRACE_DEBUG("10khz scan, retune with offset : freq = %d", target);
  } else {
    target = (cb.sch_mode & 0xF0) == 0x80 ? band().high : band().low;
  }
  cb.cur_freq = target;
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_fm_sch_tune_op(1, target);
}

// The search-complete report; the search fields are reset for the next one.
void bta_fm_sch_cmpl_report(void) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM d = {};
  UINT8 st = cb.abort ? BTA_FM_STATUS_ABORTED : cb.sch_mode < BTA_FM_PRESET_SCAN ? cb.status : 0;
  // A failed register access ends any search with its status, a scan too.
  if (!cb.abort && cb.status >= BTA_FM_STATUS_CMD_FAILED) st = cb.status;
  d.bytes[0] = st;
  d.bytes[1] = cb.rssi;
  put_freq(d, cb.cur_freq);
  cb.sw_step &= static_cast<UINT8>(~0x01);
  cb.sch_mode = 0xFF;
  cb.sch_rssi = 0;
  cb.rds_cond.set = 0;
  cb.abort = 0;
  cb.combo_sch = 0;
  cb.grid_a = cb.grid_b = 0;
  cb.sch_freq = 0;
  cb.offset_freq = 0;
  cb.sch_steps = 0;
  cb.status = BTA_FM_STATUS_OK;
  cb.pending_evt = 0xFF;
  bta_fm_post_msg(BTA_FM_SCAN_CMPL, nullptr);
  bta_fm_report(BTA_FM_SEARCH_CMPL_EVT, d);
}

// The station list of a multi-channel scan (register 0xFF), each entry reported.
void bta_fm_decode_station(const UINT8 *p, UINT16 len) {
  tBTA_FM_CB &cb = bta_fm_cb;
  UINT16 esize = cb.sch_method == 3 ? 5 : 4;
  bool limited = (cb.combo_sch & 0x01) && cb.combo_end != band().low && cb.combo_end != band().high;
  UINT16 n = 0;
  for (UINT16 off = 0; off + esize <= len && n < kListMax; off = static_cast<UINT16>(off + esize)) {
    const UINT8 *e = p + off;
    bool zero = true;
    for (UINT16 i = 0; i < esize; ++i) zero = zero && e[i] == 0;
    if (zero) break;
    UINT16 f = static_cast<UINT16>(e[0] | (e[1] << 8));
    if (limited && !pass_efreq(f)) break;
    UINT8 rssi = static_cast<UINT8>(128 - (e[2] & 0x7F));
    INT8 cos = static_cast<INT8>(e[3]);
    UINT8 snr = esize == 5 ? e[4] : 0;
    if (f <= kOffsetHigh) {
      cb.offset_freq = static_cast<UINT16>(f + cos);
      APPL_TRACE_DEBUG("Ajust FM channel for 10KHz slot freq = %d COS = [%d]", f, cos);
    } else {
      cb.offset_freq = 0;
    }
    APPL_TRACE_DEBUG("scan found channel[%d] = %d rssi = [%d] snr = [%d]", n, f, rssi, snr);
    tBTA_FM d = {};
    d.bytes[0] = rssi;
    put_freq(d, f);
    d.bytes[4] = static_cast<UINT8>(cos);
    d.bytes[5] = snr;
    bta_fm_report(BTA_FM_SEARCH_EVT, d);
    ++n;
  }
  if (n == 0) cb.status = BTA_FM_STATUS_SCAN_FAIL;
}

void bta_fm_abort(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if ((cb.pending_evt & 0x7F) != BTA_FM_SEARCH_EVT) {
    APPL_TRACE_DEBUG("bta_fm_abort do nothing here");
    return;
  }
  cb.abort = 1;
  cb.status = BTA_FM_STATUS_ABORTED;
  bta_fm_vnd_cmd_write_1b(0x09, 0,
                          (cb.op_flags & BTA_FM_OP_AWAIT_INTR) ? BTA_FM_REG_CHECKED : BTA_FM_CHECKED_REPORT);
}

// A station was found during an RDS search: listen for the condition for 700 ms.
void bta_fm_check_rds(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  APPL_TRACE_DEBUG("check RDS match on the current channel");
  bta_fm_vnd_cmd_write_1b(0x00, 3, 0);
  bta_fm_vnd_cmd_read(0x0A, 0, 2);
  bta_fm_set_mask(cb.rds_cond.type == 0 ? 0x0200 : 0x0800, 0, BTA_FM_RDS_CHK_TOUT_EVT, 700);
}
