// Alternative-frequency jumping: two watches (the signal poll and the RDS block errors)
// decide, the chip jumps by itself (register 0x09 = 3) to a candidate carrying the tuned
// station's PI, and candidates are ranked by how earlier attempts failed.
#include <cstring>

#include "bta_fm_int.h"

namespace {

constexpr UINT32 kBerStart = 2457600;   // 30 % where 8192000 is 100 %
constexpr UINT32 kBerFull = 8192000;
constexpr UINT32 kBerJump = 0x4B0000;   // 60 %
// The error rate has to stay above the limit this long before the timer asks for a jump.
constexpr INT32 kBerTimeoutMs = 60000;
// A slower poll, in force from the start of a jump until bta_fm_update_aud_data or
// bta_fm_live_update sets 1000 again.
constexpr INT32 kJumpPollMs = 10000;

// Progress bits.
constexpr UINT8 AF_CYCLE_ENDED = 0x01, AF_FAIL_DELAY = 0x20, AF_CMD_ISSUED = 0x40, AF_DONE = 0x80;

UINT16 le16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

bool snr_mode(const tBTA_FM_AF_CB &af) { return af.snr_valid != 0; }

// Whether the filtered signal is below its threshold, without a new sample.
bool still_weak() {
  const tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  // The filters hold hundredths, hence the factor 100. The comparisons run opposite ways: a low
  // SNR is weak, but so is a high RSSI value.
  if (snr_mode(af)) return af.filtered_snr < static_cast<UINT32>(af.snr_thresh) * 100;
  return af.filtered_rssi > static_cast<UINT32>(af.rssi_thresh) * 100;
}

bool bta_fm_filter_signal(UINT8 rssi, UINT8 snr) {
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  // The first nonzero SNR switches the watch from RSSI to SNR. It stays there, even for later zero
  // samples, until af_cb is cleared.
  if (af.snr_valid || snr != 0) {
    UINT32 thresh = static_cast<UINT32>(af.snr_thresh) * 100;
    // An empty filter starts at the threshold, so the first sample alone decides which side it
    // falls on.
    if (af.filtered_snr == 0) af.filtered_snr = thresh;
    af.snr_valid = 1;
    UINT32 sample = static_cast<INT8>(snr) < 0 ? 0 : static_cast<UINT32>(snr) * 100;
    // Old and new weigh the same: with threshold 6 a first SNR of 4 gives (400 + 600) / 2 = 500,
    // below 600 and so weak.
    af.filtered_snr = (sample + af.filtered_snr) >> 1;
    APPL_TRACE_DEBUG("Filtered SNR = %d thresh = %d ! cur_snr = %d", af.filtered_snr, thresh, snr);
    return af.filtered_snr < thresh;
  }
  UINT32 thresh = static_cast<UINT32>(af.rssi_thresh) * 100;
  if (af.filtered_rssi == 0) af.filtered_rssi = thresh;
  // A new RSSI weighs one sixteenth: with threshold 85 a first value of 101 gives (10100 + 127500)
  // / 16 = 8600, above 8500 and so weak.
  af.filtered_rssi = (static_cast<UINT32>(rssi) * 100 + 15 * af.filtered_rssi) >> 4;
  APPL_TRACE_DEBUG("Filtered RSSI = %d thresh = %d ! cur_rssi = %d", af.filtered_rssi, thresh, rssi);
  return af.filtered_rssi > thresh;
}

// The tried candidate (the first) moves to position p; those between move up.
void bta_fm_rank_af_list() {
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  if (af.num_af == 0) return;
  UINT16 p;
  // The list is kept as untried, then failure 1, then failure 2, then the rest. From A B C D, two
  // failures of kind 1 give C D A B; a failure of kind 2 then gives D A B C, with last_rssi_idx 2
  // and last_oshi_idx 3.
  if (af.fail_code == 1) {
    p = af.last_rssi_idx;
    if (p == 0) {
      p = af.not_tried > 0 ? static_cast<UINT16>(af.not_tried - 1) : 0;
      af.last_rssi_idx = p;
    }
  } else if (af.fail_code == 2) {
    p = af.last_oshi_idx;
    if (p == 0) {
      p = af.last_rssi_idx < af.not_tried ? static_cast<UINT16>(af.not_tried > 0 ? af.not_tried - 1 : 0)
                                          : af.last_rssi_idx;
      af.last_oshi_idx = p;
    }
    // Taking the first entry out moves the group ahead of p up by one, so its end position
    // follows.
    if (af.last_rssi_idx != 0) --af.last_rssi_idx;
  } else {
    p = static_cast<UINT16>(af.num_af - 1);
    if (af.last_rssi_idx != 0) --af.last_rssi_idx;
    if (af.last_oshi_idx != 0) --af.last_oshi_idx;
  }
  if (p >= af.num_af) p = static_cast<UINT16>(af.num_af - 1);  // the positions stay within the list
  APPL_TRACE_DEBUG("last unsorted = %d", p);
  APPL_TRACE_DEBUG("p_cb->last_rssi_idx = %d", af.last_rssi_idx);
  APPL_TRACE_DEBUG("p_cb->last_oshi_idx = %d", af.last_oshi_idx);
  UINT16 f = af.af_list[0];
  UINT8 t = af.af_type[0];
  for (UINT16 i = 0; i < p; ++i) {
    af.af_list[i] = af.af_list[i + 1];
    af.af_type[i] = af.af_type[i + 1];
  }
  af.af_list[p] = f;
  af.af_type[p] = t;
  // This count falling with each call is what ends the loop in bta_fm_find_af.
  if (af.not_tried != 0) --af.not_tried;
}

void write_aud_ctl(bool mute) {
  tBTA_FM_CB &cb = bta_fm_cb;
  UINT16 v = mute ? static_cast<UINT16>(cb.aud_ctl | 0x0002) : static_cast<UINT16>(cb.aud_ctl & ~0x0002);
  bta_fm_vnd_cmd_write_2b(0x05, v, 0);
}

void bta_fm_af_w4_pause(UINT16 pi) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_fm_vnd_cmd_write_2b(0x1A, pi, 0);
  // All 16 bits of the PI have to match; bta_fm_jump_cmpl writes 0 here once the jump is over.
  bta_fm_vnd_cmd_write_2b(0x1C, 0xFFFF, 0);
  bta_fm_vnd_cmd_write_1b(0x07, cb.af_cb.rssi_thresh, BTA_FM_REG_CHECKED);
  bta_fm_vnd_cmd_write_1b(0x08, cb.snr != 0 ? cb.snr : 6, 0);
  bta_fm_vnd_cmd_write_1b(0x04, 3, 0);
  bta_fm_set_mask(0x0010, 0, BTA_FM_AUD_PAUSE_EVT, 3000);
  // Holds both watches back, so that no further jump is decided while this one runs.
  af_margin = 1;
  // Posts the event that the 3000 ms wait would deliver, so the jump goes on without waiting for
  // it.
  bta_fm_post_msg(BTA_FM_AUD_PAUSE_EVT, nullptr);
}

}  // namespace

void bta_fm_af_reset_filters(void) {
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  // 0 means empty: the next sample starts the filter at its threshold. snr_valid is kept, so the
  // choice of watch survives.
  af.filtered_rssi = 0;
  af.filtered_snr = 0;
  af.weak_cnt = 0;
  af.filtered_ber = kBerStart;
}

void bta_fm_af_switch(BOOLEAN on, const UINT8 *p_param) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  bta_sys_stop_timer(&cb.ber_timer);
  if (!on) {
    APPL_TRACE_DEBUG("turn off AF timer");
    cb.flags &= static_cast<UINT8>(~0x02);
    // The poll goes on only if live reports (0x01) still need it and the receiver is tuned (0x10).
    if (cb.flags != 0x11) bta_sys_stop_timer(&cb.maint_timer);
    return;
  }
  APPL_TRACE_DEBUG("turn ON AF timer");
  std::memset(&af, 0, sizeof(af));
  // PI, the list (count, 25 types, a pad, 25 frequencies), then the three thresholds.
  UINT8 prm[BTA_FM_AF_PARAM_LEN] = {};
  // Without parameters everything stays zero: an empty list and PI 0.
  if (p_param != nullptr) std::memcpy(prm, p_param, sizeof(prm));
  UINT16 n = le16(prm + 2);
  if (n > BTA_FM_AF_MAX) n = BTA_FM_AF_MAX;  // the list holds 25
  APPL_TRACE_DEBUG("AF num = %d ", n);
  // Only type 1 entries are kept, packed to the front, so num_af can be less than n. Entry 2 has
  // its type in byte 6 and its frequency in bytes 34 and 35.
  for (UINT16 i = 0; i < n; ++i)
    if (prm[4 + i] == 1) {
      af.af_type[af.num_af] = 1;
      af.af_list[af.num_af++] = le16(prm + 30 + 2 * i);
    }
  UINT8 rssi = prm[80], snr = prm[81], weak = prm[82];
  af.rssi_thresh = rssi != 0 ? rssi : cb.rssi_thresh;
  af.snr_thresh = snr < 64 ? snr : (cb.snr_crit < 32 ? cb.snr_crit : 6);
  af.weak_limit = weak != 0 ? weak : 5;
  af.pi_code = le16(prm);
  af.not_tried = af.num_af;
  af.filtered_rssi = 0;
  af.filtered_ber = kBerStart;
  cb.flags |= 0x02;
  if (!cb.maint_timer.in_use) bta_fm_update_maint(0);
}

BOOLEAN bta_fm_af_jump_decision(UINT8 rssi, UINT8 snr) {
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  if (af_margin) {
    // A margin of 3 swallows two samples; the third ends it and is judged normally.
    INT32 before = af_margin_counter--;
    if (before != 1) return FALSE;
    af_margin = 0;
    af_margin_counter = AF_MARGIN_CNT;
  }
  if (!bta_fm_filter_signal(rssi, snr)) {
    // Weak samples must be consecutive; one good sample starts the count again.
    af.weak_cnt = 0;
    return FALSE;
  }
  UINT8 before = af.weak_cnt;
  if (af.weak_cnt < 0xFF) ++af.weak_cnt;
  APPL_TRACE_DEBUG("[%d] below threshold filtered RSSI samples", af.weak_cnt);
  // With SNR the jump comes when the count reaches weak_limit. Otherwise it takes the tenth weak
  // sample, when before is 9.
  if (af.snr_valid && af.weak_cnt == af.weak_limit) return TRUE;
  return before >= 9 && before <= 254;
}

BOOLEAN bta_fm_af_ber_jump(const UINT8 *p, UINT16 len) {
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  if (af_margin) {
    APPL_TRACE_DEBUG("bta_fm_af_ber_jump return FALSE, need to wait till margin is FLASE");
    return FALSE;
  }
  // Each block takes 3 bytes, and an incomplete one at the end is skipped. Either bit of 0x0C
  // counts as a full error.
  for (UINT16 i = 0; i + 3 <= len; i = static_cast<UINT16>(i + 3)) {
    UINT32 e = (p[i] & 0x0C) ? kBerFull : 0;
    // One bad block raises the starting 30 % to about 31 %; it takes 36 in a row to pass 60 %.
    af.filtered_ber = (63 * af.filtered_ber + e) >> 6;
    APPL_TRACE_DEBUG("err = %d scale_filtered_ber = %d", e, af.filtered_ber >> 13);
  }
  return af.filtered_ber > kBerJump;
}

void bta_fm_af_ber_check(const UINT8 *p, UINT16 len) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (bta_fm_af_ber_jump(p, len)) {
    // A running timer is not restarted, so the 60 seconds count from the first crossing.
    if (!cb.ber_timer.in_use) {
      APPL_TRACE_DEBUG("start BER timer");
      bta_sys_start_timer(&cb.ber_timer, BTA_FM_INT_AF_JUMP_EVT, kBerTimeoutMs);
    }
  } else {
    bta_sys_stop_timer(&cb.ber_timer);
  }
}

void bta_fm_af_fail_code(UINT8 byte) {
  // The upper four bits are the code, so 0x20 gives 2. It cannot exceed 15 apart from 0xFF, which
  // leaves 16 free as the abort mark.
  bta_fm_cb.af_cb.fail_code = byte == 0 ? 0xFF : static_cast<UINT8>(byte >> 4);
  APPL_TRACE_DEBUG("AF jump failure code = %02x", bta_fm_cb.af_cb.fail_code);
}

void bta_fm_find_af(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  cb.pending_evt = BTA_FM_AF_JMP_EVT;
  p_bta_fm_cfg->poll_interval.store(kJumpPollMs);
  APPL_TRACE_DEBUG("af list number in the fm stack %d", af.num_af);
  // Nothing tried yet means a new round, so the group positions of the last one no longer apply.
  if (af.not_tried == af.num_af) {
    af.last_oshi_idx = 0;
    af.last_rssi_idx = 0;
  }
  UINT16 cur = bta_fm_to_api(cb.cur_freq);
  while (af.not_tried > 0) {
    // The tuned frequency is no alternative. Ranking it moves it back and counts it as tried.
    if (af.af_list[0] == cur) {
      APPL_TRACE_DEBUG("bta_fm_find_af ===> find duplicate frequency");
      bta_fm_rank_af_list();
      continue;
    }
    APPL_TRACE_DEBUG("AF attempt to freq [0] = %d pi_code = [%04x]", af.af_list[0], af.pi_code);
    // Clears the failure left by a previous attempt, or this one would be judged by it.
    cb.status = BTA_FM_STATUS_OK;
    bta_fm_af_w4_pause(af.pi_code);
    // Muted once for a whole round of attempts; bta_fm_jump_cmpl releases it.
    if (!cb.af_muted) {
      write_aud_ctl(true);
      cb.af_muted = 1;
    }
    return;
  }
  // No candidate is left. The nonzero progress keeps bta_fm_jump_cmpl from starting another
  // attempt.
  cb.status = BTA_FM_STATUS_FAILED;
  af.progress = AF_CYCLE_ENDED;
  cb.pending_evt |= 0x80;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
  if (!af_margin_disable_inAFFailure) {
    ++af_fail_counter;
    af_margin_counter = af_fail_counter == 1 ? AF_MARGIN_CNT_1ST_FAIL : AF_MARGIN_CNT_2ND_FAIL;
    APPL_TRACE_DEBUG("af_fail_counter %d, af_margin_counter %d", af_fail_counter, af_margin_counter);
  }
}

void bta_fm_af_jump(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  // The event posted by bta_fm_af_w4_pause can still arrive after an abort, and must not start a
  // jump then.
  if (af.fail_code == 16) {
    APPL_TRACE_DEBUG("AF jump aborted");
    return;
  }
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_sys_stop_timer(&cb.timer);
  bta_fm_vnd_cmd_write_2b(0x0C, bta_fm_to_chip(af.af_list[0]), 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(0x09, 3, BTA_FM_REG_CHECKED);
  af.progress = AF_CMD_ISSUED;
}

// After the jump's interrupt (or its time-out, or the failure-read delay).
void bta_fm_af_cur_freq(void) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  if (cb.status != BTA_FM_STATUS_OK) {
    // A failed jump passes here twice: first to start a 100 ms delay, then, when that ends, to
    // read the failure byte.
    if (!(af.progress & AF_FAIL_DELAY)) {
      bta_sys_start_timer(&cb.timer, BTA_FM_ENABLE_TOUT_EVT, 100);
      af.progress |= AF_FAIL_DELAY;
      return;
    }
    bta_sys_stop_timer(&cb.timer);
    // Progress returns to 0, which bta_fm_jump_cmpl requires before it tries the next candidate.
    af.progress &= static_cast<UINT8>(~(AF_FAIL_DELAY | AF_CMD_ISSUED));
    bta_fm_vnd_cmd_read(0x90, 0, 1);
  } else {
    cb.flags |= 0x10;
    bta_fm_update_maint(1);
  }
  bta_fm_vnd_cmd_read(0x0F, 0, 1);
  bta_fm_vnd_cmd_read(0x0A, BTA_FM_REG_REPORT, 2);
}

void bta_fm_jump_cmpl(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  APPL_TRACE_DEBUG("bta_fm_jump_cmpl status = %d cmpl= %02x", cb.status, af.progress);
  // The second pass, brought on by the reporting write below. It resets the round, including an
  // abort's code 16, and then reports.
  if (af.progress & AF_DONE) {
    af.not_tried = af.num_af;
    af.fail_code = 0;
    af.progress = 0;
    bta_fm_int_cmpl(nullptr);
    bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, nullptr);
    write_aud_ctl(false);
    cb.af_muted = 0;
    return;
  }
  af.weak_cnt = 0;
  if (af.not_tried > 0) bta_fm_rank_af_list();
  // Another attempt is made only after a failure that was neither an abort nor the end of the
  // list, and only while the signal is still weak.
  if (cb.status >= 2 && af.progress == 0 && still_weak()) {
    bta_fm_post_msg(BTA_FM_AF_NEXT_ATMP_EVT, nullptr);
    return;
  }
  p_bta_fm_cfg->poll_interval.store(kJumpPollMs);
  af.progress = AF_DONE;
  cb.flags |= 0x10;
  bta_fm_update_maint(1);
  bta_fm_vnd_cmd_write_2b(0x1C, 0, BTA_FM_REG_REPORT);
  write_aud_ctl(false);
  cb.af_muted = 0;
  if (af_margin_disable_inAFFailure) af_margin = 0;
}

void bta_fm_af_abort(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM_AF_CB &af = cb.af_cb;
  APPL_TRACE_DEBUG("---- bta_fm_af_abort");
  // A running failure delay is left alone, since its expiry leads back to bta_fm_af_cur_freq.
  if (!(af.progress & AF_FAIL_DELAY)) {
    APPL_TRACE_DEBUG("---- kill audio pause timer");
    bta_sys_stop_timer(&cb.timer);
  }
  // With no jump command issued there is no jump interrupt to wait for, so this write supplies the
  // completion.
  if (!(af.progress & AF_CMD_ISSUED)) bta_fm_vnd_cmd_write_1b(0x09, 0, BTA_FM_CHECKED_REPORT);
  cb.status = BTA_FM_STATUS_ABORTED;
  af.progress = AF_CYCLE_ENDED;
  af.fail_code = 16;
}
