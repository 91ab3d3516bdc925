// The FM receiver module's actions: enable and disable, the request-and-report cycle,
// busy answers and deferral, and the settings built so far.
#include <cstring>

#include "bta_fm_co.h"
#include "bta_fm_int.h"

namespace {

// Null selects the default table, so bta_fm_set_ops(nullptr) undoes an earlier replacement and
// p_bta_fm_ops is not left null.
const tBTA_FM_OPS *ops_or_default(const tBTA_FM_OPS *p) { return p != nullptr ? p : &bta_fm_default_ops; }

tBTM_STATUS vendor_cmd(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb) {
  return BTM_VendorSpecificCommand(opcode, len, p, p_cb);
}

void report(tBTA_FM_EVT evt, tBTA_FM &data) { bta_fm_report(evt, data); }

// The signal-quality decision, restart and report, from the last values read.
void aud_data_cmpl() {
  tBTA_FM_CB &cb = bta_fm_cb;
  tBTA_FM data = {};
  // The status is copied before it is reset below; read later it would be OK whatever the poll's
  // outcome.
  data.status = cb.status;
  data.bytes[1] = cb.rssi;
  // With aud_mode 0 the reported mode is raised by 4: a rpt_aud_mode of 1 is sent as 5.
  // bta_fm_live_update builds the same bytes, so the two must change together.
  data.bytes[2] = static_cast<UINT8>(cb.rpt_aud_mode + (cb.aud_mode == 0 ? 4 : 0));
  data.bytes[3] = cb.snr;
  cb.status = BTA_FM_STATUS_OK;
  cb.pending_evt = 0xFF;
  // The decision advances the signal filters and the weak count, so it must run once per reading.
  // A pi_code of 0, which a tune leaves behind, keeps it from running.
  if ((cb.flags & 0x02) && cb.af_cb.pi_code != 0 && bta_fm_af_jump_decision(cb.rssi, cb.snr)) {
    // The error-rate timer delivers the same jump event when it expires; stopping it keeps one
    // weak spell from asking for two jumps.
    bta_sys_stop_timer(&cb.ber_timer);
    bta_fm_post_msg(BTA_FM_INT_AF_JUMP_EVT, nullptr);
  }
  bta_fm_update_maint(0);
  // An RSSI of 0 is not reported. Bit 0x01 is the client's switch, set in bta_fm_live_update.
  if (cb.rssi != 0 && (cb.flags & 0x01)) report(BTA_FM_AUD_DATA_EVT, data);
}

// The value in layer_specific, or 0 for a request without a message.
UINT16 value_of(const BT_HDR *p) { return p != nullptr ? p->layer_specific : 0; }

}  // namespace

// The callback gets a pointer to data on the caller's stack, which is valid only during the call.
void bta_fm_report(tBTA_FM_EVT evt, tBTA_FM &data) {
  if (bta_fm_cb.p_cback != nullptr) bta_fm_cb.p_cback(evt, &data);
  else APPL_TRACE_WARNING("bta_fm: report %d dropped, no callback", evt);
}

const tBTA_FM_OPS bta_fm_default_ops = {vendor_cmd, BTM_RegisterForVSEvents, BTM_ReadLocalVersion};
const tBTA_FM_OPS *p_bta_fm_ops = &bta_fm_default_ops;
void bta_fm_set_ops(const tBTA_FM_OPS *p_ops) { p_bta_fm_ops = ops_or_default(p_ops); }

// Finishes a request that needs no chip access. The caller must have set pending_evt first: bit
// 0x80 marks it done (5 becomes 0x85), and the posted message lets bta_fm_int_cmpl report it the
// same way as a request the chip has answered.
void bta_fm_report_now(tBTA_FM_STATUS status) {
  bta_fm_cb.status = status;
  bta_fm_cb.pending_evt |= 0x80;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
}

void bta_fm_api_enable(BT_HDR *p_msg) {
  if (bta_fm_cb.enabled) return;
  const auto *b = bta_sys_body<tBTA_FM_API_ENABLE>(p_msg);
  // Clears the whole block, timers and deferred request included, so the fields below have to be
  // set after it. The early return above keeps a second enable from wiping a running module.
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  bta_fm_cb.state = BTA_FM_ACTIVE_ST;
  bta_fm_cb.enabled = 1;
  bta_fm_cb.p_cback = b->p_cback;
  bta_fm_cb.features = b->features;
  bta_fm_cb.app_id = b->app_id;
  // The callback and features must be in place by now, because bta_fm_enable derives the region
  // and the RDS choice from features.
  bta_fm_sm_execute(BTA_FM_INT_ENABLE_EVT, p_msg);
}

void bta_fm_enable(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  const UINT8 rds = cb.features & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT);
  APPL_TRACE_DEBUG("bta_fm_enable. RDS_MODE =%s",
                   (cb.features & BTA_FM_RBDS_BIT) ? "RBDS" : (cb.features & BTA_FM_RDS_BIT) ? "RDS" : "None");
  // The default threshold, which bta_fm_af_switch takes when the client passes 0.
  cb.rssi_thresh = 85;
  cb.region = cb.features & BTA_FM_REGION_MASK;
  if (cb.region > 4) {
    // The band table has five regions; another would index past it.
    APPL_TRACE_WARNING("bta_fm_enable: region %d unknown, region 0 used", cb.region);
    cb.region = 0;
  }
  // bta_fm_af_switch uses this fallback only below 32, so with 32 an out-of-range client threshold
  // becomes 6.
  cb.snr_crit = 32;
  cb.sch_mode = 0xFF;
  cb.pending_evt = BTA_FM_ENABLE_EVT;
  cb.cur_freq = p_bta_fm_cfg->band[cb.region].low;
  cb.nfloor = 93;
  cb.volume = 0;
  tBTM_VERSION_INFO v = {};
  // A failed version read gives 0, which matches neither of the chips tested for later, so the
  // general register paths are taken.
  cb.chip_version = p_bta_fm_ops->read_version(&v) == BTM_SUCCESS ? v.lmp_subversion : 0;
  bta_fm_vnd_cmd_write_1b(0x00, rds ? 3 : 1, 0);
  // With a configured delay the rest of the set-up waits for the timer; otherwise it runs at once.
  // Either way bta_fm_init_delay finishes the enable request.
  if (p_bta_fm_cfg->enable_delay > 0)
    bta_sys_start_timer(&cb.timer, BTA_FM_ENABLE_TOUT_EVT, p_bta_fm_cfg->enable_delay);
  else
    bta_fm_init_delay(nullptr);
}

void bta_fm_init_delay(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  bta_sys_stop_timer(&cb.timer);
  bta_fm_vnd_cmd_write_1b(0x02, (cb.features & BTA_FM_RBDS_BIT) ? 3 : 2, 0);
  cb.aud_mode = 0;
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  // Bit 0 is set for region 2 alone: the value is 3 there and 2 elsewhere. bta_fm_set_aud_mode
  // adds the same bit.
  UINT8 fm_ctl = static_cast<UINT8>(2 | (cb.region == 2 ? 1 : 0));
  // These two chip versions get no search boundary. For the others, regions 3 and 4 take their
  // limits from the band table, while regions 0 to 2 write a boundary of 0, 0 and then the control
  // byte.
  if (cb.chip_version == 0x410B || cb.chip_version == 0x2222) {
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, 0);
  } else if (cb.region >= 3) {
    bta_fm_write_search_boundary(band.high, band.low, 0);
  } else {
    bta_fm_write_search_boundary(0, 0, BTA_FM_REG_CHECKED);
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, 0);
  }
  bta_fm_vnd_cmd_read(0x4D, 0, 1);
  cb.aud_path = 0;
  cb.aud_ctl = static_cast<UINT16>(band.aud_bits | 0x1D);
  // The last write of the sequence carries the report flag, so the enable is answered after the
  // earlier accesses. The other actions here follow the same pattern: one report flag per request,
  // on the final access.
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_CHECKED_REPORT);
  p_bta_fm_ops->register_vse(bta_fm_rcv_intrp_cback, TRUE);
}

void bta_fm_disable(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_DISABLE_EVT;
  // Bit 0x80 was set by bta_fm_set_audio_path; it is taken back while the chip is still on.
  if (cb.pcm_reg & 0x80) bta_fm_vnd_cmd_write_1b(0x4D, static_cast<UINT8>(cb.pcm_reg & 0x7F), 0);
  cb.aud_ctl = 0x0002;
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_REG_CHECKED);
  // Writing 0 to register 0x00 undoes the 1 or 3 written by bta_fm_enable. It comes last and
  // carries the report.
  bta_fm_vnd_cmd_write_1b(0x00, 0, BTA_FM_CHECKED_REPORT);
  cb.aud_path = 0;
}

// The order matters. The timers live in the control block and must be stopped before it is
// cleared, and the report needs the callback stored there. After the memset, enabled is 0 and
// bta_fm_api_enable accepts a new start.
void bta_fm_disable_cmpl(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  bta_sys_stop_timer(&cb.timer);
  bta_sys_stop_timer(&cb.maint_timer);
  bta_sys_stop_timer(&cb.rds_timer);
  bta_sys_stop_timer(&cb.ber_timer);
  tBTA_FM data = {};
  data.status = cb.status;
  report(BTA_FM_DISABLE_EVT, data);
  p_bta_fm_ops->register_vse(bta_fm_rcv_intrp_cback, FALSE);
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
}

void bta_fm_int_cmpl(BT_HDR *) {
  // A request completes here only once bit 0x80 is set. Each finished path below except disable
  // and the search steps sets pending_evt to 0xFF, so a repeated completion message is ignored.
  tBTA_FM_CB &cb = bta_fm_cb;
  // 0xFF is no request at all (a deferral after a search that reported itself).
  if (!(cb.pending_evt & 0x80) || cb.pending_evt == 0xFF) return;
  cb.pending_evt &= 0x7F;
  tBTA_FM_EVT evt = cb.pending_evt;
  // Disable is not reported here; bta_fm_disable_cmpl does that after stopping the timers.
  if (evt == BTA_FM_DISABLE_EVT) {
    bta_fm_post_msg(BTA_FM_INT_DISABLE_EVT, nullptr);
    return;
  }
  if (evt == BTA_FM_SEARCH_EVT) {
    // A search step: report the station, unless the search reported it otherwise.
    tBTA_FM data = {};
    // The station data is collected before bta_fm_proc_sch_evt moves the search on, and sent after
    // it. A FALSE result suppresses the report.
    BOOLEAN send = bta_fm_chnl_cback(data);
    bta_fm_proc_sch_evt();
    if (send) report(BTA_FM_SEARCH_EVT, data);
    return;
  }
  if (evt == BTA_FM_SEARCH_CMPL_EVT) {
    bta_fm_sch_cmpl_report();
    return;
  }
  if (evt == BTA_FM_AUD_DATA_EVT) {
    aud_data_cmpl();
    return;
  }
  if (evt == BTA_FM_AF_JMP_EVT) {
    tBTA_FM data = {};
    BOOLEAN send = bta_fm_chnl_cback(data);
    // Old averages would judge the new frequency by the signal of the previous one.
    bta_fm_af_reset_filters();
    cb.status = BTA_FM_STATUS_OK;
    cb.pending_evt = 0xFF;
    if (send) report(evt, data);
    return;
  }
  if (evt == BTA_FM_RDS_UPD_EVT && (cb.rds_mode & 0x01)) {
    // RDS reading is on: the read was a periodic one, nothing to report.
    cb.status = BTA_FM_STATUS_OK;
    cb.pending_evt = 0xFF;
    bta_fm_restart_rds_read_timer(nullptr);
    return;
  }
  tBTA_FM data = {};
  data.status = cb.status;
  switch (evt) {
    case BTA_FM_TUNE_EVT:
      bta_sys_stop_timer(&cb.ber_timer);
      // The candidates and the PI belong to the station just left. With pi_code 0 no jump is
      // decided from the signal poll until bta_fm_af_switch supplies a new list.
      std::memset(&cb.af_cb, 0, sizeof(cb.af_cb));
      if (cb.status == BTA_FM_STATUS_OK) bta_fm_af_reset_filters();
      // The result is ignored, unlike for a search or a jump: a tune request is answered in any
      // case.
      bta_fm_chnl_cback(data);
      break;
    case BTA_FM_AUD_MODE_EVT: data.bytes[1] = cb.aud_mode; break;
    // Read back from the stored audio control word, as for de-emphasis below, so there is no
    // separate copy to keep in step.
    case BTA_FM_MUTE_AUD_EVT: data.bytes[1] = (cb.aud_ctl & 0x0002) ? 1 : 0; break;
    case BTA_FM_SCAN_STEP_EVT: data.bytes[1] = cb.scan_step; break;
    case BTA_FM_RDS_MODE_EVT:
      data.bytes[1] = cb.rds_mode & 0x01;
      data.bytes[2] = (cb.rds_mode & 0x10) ? 1 : 0;
      break;
    case BTA_FM_AUD_PATH_EVT: data.bytes[1] = cb.aud_path; break;
    case BTA_FM_SET_DEEMPH_EVT: data.bytes[1] = (cb.aud_ctl & 0x0040) ? 0x40 : 0; break;
    case BTA_FM_SET_REGION_EVT: data.bytes[1] = cb.region; break;
    case BTA_FM_NFL_EVT: data.bytes[1] = cb.nfloor; break;
    case BTA_FM_RDS_TYPE_EVT: data.bytes[1] = (cb.features & BTA_FM_RBDS_BIT) ? 1 : 0; break;
    case BTA_FM_VOLUME_EVT:
      // Low byte first, since the volume can reach 256: that is sent as 0 and 1.
      data.bytes[2] = static_cast<UINT8>(cb.volume);
      data.bytes[3] = static_cast<UINT8>(cb.volume >> 8);
      break;
    default: break;
  }
  // The module counts as idle before the client's callback runs; evt and data already hold what
  // the report needs.
  cb.status = BTA_FM_STATUS_OK;
  cb.pending_evt = 0xFF;
  report(evt, data);
}

// Answers a request that cannot run now with a busy status. pending_evt and status are left alone,
// so the operation in progress still completes normally.
void bta_fm_notify(BT_HDR *p_msg) {
  if (p_msg == nullptr || p_msg->event > BTA_FM_API_COMBO_SFREQ_EVT || bta_fm_cb.p_cback == nullptr) return;
  // The low byte of an API event doubles as its report event; the combined search has none of its
  // own and is answered as a completed search.
  tBTA_FM_EVT evt = p_msg->event == BTA_FM_API_COMBO_SFREQ_EVT ? BTA_FM_SEARCH_CMPL_EVT
                                                               : static_cast<tBTA_FM_EVT>(p_msg->event & 0xFF);
  tBTA_FM data = {};
  data.status = BTA_FM_STATUS_BUSY;
  // A refused tune returns the frequency asked for, the others the current one, low byte first:
  // 8750 (0x222E) becomes 0x2E, 0x22.
  UINT16 f = p_msg->event == BTA_FM_API_TFREQ_EVT ? bta_sys_body<tBTA_FM_API_TUNE>(p_msg)->freq
                                                  : bta_fm_to_api(bta_fm_cb.cur_freq);
  data.bytes[2] = static_cast<UINT8>(f);
  data.bytes[3] = static_cast<UINT8>(f >> 8);
  bta_fm_cb.p_cback(evt, &data);
}

// One deferred request: a later one replaces it. Copied by the message's own length.
void bta_fm_q_evt(BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  // The length comes from the event, because copying the full size of q_msg could read past the
  // end of a shorter message.
  UINT16 n = static_cast<UINT16>(BT_HDR_SIZE + bta_fm_body_len(p_msg->event));
  std::memcpy(bta_fm_cb.q_msg, p_msg, n);
  bta_fm_cb.q_flag = 1;
  // A disable waiting behind a search ends the search; any request ends a jump.
  if (bta_fm_cb.state == BTA_FM_SEARCH_ST && p_msg->event == BTA_FM_API_DISABLE_EVT && !bta_fm_cb.abort)
    bta_fm_abort(p_msg);
  else if (bta_fm_cb.state == BTA_FM_JUMP_ST)
    bta_fm_af_abort(p_msg);
}

void bta_fm_next_inq(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.q_flag) {
    // The request in progress is completed before the deferred one is posted, so the client sees
    // the answers in order. If nothing is marked done the call returns at once. A pending jump is
    // left out here.
    if ((cb.pending_evt & 0x7F) != BTA_FM_AF_JMP_EVT) bta_fm_int_cmpl(nullptr);
    if (cb.enabled) {
      const auto *q = reinterpret_cast<const BT_HDR *>(cb.q_msg);
      bta_fm_post_msg(q->event, q);
    }
    // Cleared even when the module is no longer enabled, so a stale request cannot be posted
    // later.
    cb.q_flag = 0;
  }
  cb.state = BTA_FM_ACTIVE_ST;
}

void bta_fm_mute_aud(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_MUTE_AUD_EVT;
  // Only bit 0x0002 changes. If the result equals the stored word, the answer is immediate and the
  // chip is not accessed.
  UINT16 v = bta_sys_body<tBTA_FM_API_MUTE>(p_msg)->mute ? (cb.aud_ctl | 0x0002) : (cb.aud_ctl & ~0x0002);
  if (v == cb.aud_ctl) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  cb.aud_ctl = v;
  bta_fm_vnd_cmd_write_2b(0x05, v, BTA_FM_CHECKED_REPORT);
}

void bta_volume_ctrl(BT_HDR *p_msg) {
  bta_fm_cb.pending_evt = BTA_FM_VOLUME_EVT;
  UINT16 v = p_msg->layer_specific;
  // 256 is the highest accepted value; a larger one is refused before the chip is touched.
  if (v > 256) {
    bta_fm_report_now(BTA_FM_STATUS_FAILED);
    return;
  }
  bta_fm_vnd_cmd_write_2b(0xF8, v, BTA_FM_REG_CHECKED);
  // cb.volume is not set here. The report hangs on this read-back, so it follows the value the
  // chip returns.
  bta_fm_vnd_cmd_read(0xF8, BTA_FM_REG_REPORT, 2);
}

void bta_fm_tune_freq(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_TUNE_EVT;
  UINT16 api = bta_sys_body<tBTA_FM_API_TUNE>(p_msg)->freq;
  UINT16 chip = bta_fm_to_chip(api);
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  // The 6400 limit is tested on the client's value and the band limits on the converted one, since
  // the band table is in chip units.
  if (api < 6400 || chip < band.low || chip > band.high) {
    APPL_TRACE_WARNING("Frequency(%d) Converted: %u  out of range", api, chip);
    APPL_TRACE_WARNING("low = %d high = %d", band.low, band.high);
    bta_fm_report_now(BTA_FM_STATUS_BAD_FREQ);
    return;
  }
  cb.cur_freq = chip;
  // While bit 0x10 is clear bta_fm_update_maint does nothing, so the signal poll is not restarted
  // during the tune. bta_fm_cur_freq sets it again on success.
  cb.flags &= static_cast<UINT8>(~0x10);
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_fm_sch_tune_op(1, chip);
}

void bta_fm_sch_tune_op(UINT8 how, UINT16 freq) {
  bta_fm_cb.op_flags |= BTA_FM_OP_AWAIT_INTR;
  bta_fm_vnd_cmd_write_2b(0x0A, freq, 0);
  // The interrupt mask is set before the operation starts, so a quick completion is not missed. If
  // no interrupt comes within 15000 ms, the time-out event takes its place.
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  // Register 0x09 starts the operation, so the frequency must already be written.
  bta_fm_vnd_cmd_write_1b(0x09, how, BTA_FM_REG_CHECKED);
}

// Restarts the signal poll and, for a nonzero argument, rewrites the interrupt mask. The argument
// is just a switch: what is written is cb.intr_mask.
void bta_fm_update_maint(UINT16 mask) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (!(cb.flags & 0x10)) return;
  if (mask != 0) bta_fm_vnd_cmd_write_2b(0x10, cb.intr_mask, 0);
  bta_sys_stop_timer(&cb.maint_timer);
  INT32 every = p_bta_fm_cfg->poll_interval.load();
  // The poll runs only if someone needs it: live reports (0x01) or frequency jumping (0x02). An
  // interval of 0 or less leaves it stopped.
  if ((cb.flags & 0x03) && every > 0) bta_sys_start_timer(&cb.maint_timer, BTA_FM_UPD_TOUT_EVT, every);
}

// After a tune interrupt (or its time-out): the RSSI and the frequency reached, reported.
void bta_fm_cur_freq(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if ((cb.pending_evt & 0x7F) == BTA_FM_AF_JMP_EVT) {
    bta_fm_af_cur_freq();
    return;
  }
  if ((cb.pending_evt & 0x7F) == BTA_FM_SEARCH_EVT && ((cb.sch_mode & 0x01) || cb.region == 3)) {
    // The station list: the read count is one byte, so it stays within 240.
    UINT16 n = static_cast<UINT16>(p_bta_fm_cfg->preset_max * 5);
    // At 5 bytes per preset, 240 covers 48 presets; a preset_max of 60 would need 300, which would
    // wrap to 44 in the byte-sized count.
    bta_fm_vnd_cmd_read(0xFF, 0, static_cast<UINT8>(n > 240 ? 240 : n));
  } else if ((cb.pending_evt & 0x7F) == BTA_FM_NFL_EVT) {
    bta_fm_vnd_cmd_read(0xFF, 0, 200);  // the noise samples
  }
  // After a time-out the status is not OK, so the poll stays off. Search steps are excluded too,
  // as the receiver is still moving.
  if (cb.status == BTA_FM_STATUS_OK && (cb.pending_evt & 0x7F) != BTA_FM_SEARCH_EVT) {
    cb.flags |= 0x10;
    bta_fm_update_maint(1);
  }
  bta_fm_vnd_cmd_read(0x0F, 0, 1);
  bta_fm_vnd_cmd_read(0x0A, BTA_FM_REG_REPORT, 2);
}

// Treats a missing interrupt like a finished operation with a failed status: the registers are
// still read, so the client learns the frequency actually reached.
void bta_fm_flag_tout(BT_HDR *p_msg) {
  bta_sys_stop_timer(&bta_fm_cb.timer);
  bta_fm_cb.status = BTA_FM_STATUS_NO_INTERRUPT;
  bta_fm_cur_freq(p_msg);
}

void bta_fm_set_aud_mode(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_AUD_MODE_EVT;
  UINT8 mode = static_cast<UINT8>(value_of(p_msg));
  if (mode == cb.aud_mode) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  cb.aud_mode = mode;
  static constexpr UINT8 kModeBits[] = {0x02, 0x0C, 0x08, 0x0A};
  // Modes from 4 up share the bits of mode 3, which also keeps the index inside the table. Mode 1
  // in region 2 gives 0x0C | 1 = 0x0D.
  UINT8 v = mode < 4 ? kModeBits[mode] : 0x0A;
  bta_fm_vnd_cmd_write_1b(0x01, static_cast<UINT8>(v | (cb.region == 2 ? 1 : 0)), BTA_FM_CHECKED_REPORT);
}

void bta_fm_set_step(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_SCAN_STEP_EVT;
  cb.scan_step = static_cast<UINT8>(value_of(p_msg));
  if (cb.chip_version == 0x2222) {
    // This chip steps only by 100 kHz: the module interleaves two grids itself.
    cb.sw_step = cb.scan_step;
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  static constexpr UINT16 bta_fm_sch_step_size[] = {100, 50};
  // Bit 4 of scan_step picks the size: 0 gives 100 and 16 gives 50. The mask keeps the index
  // within the two entries, so 32 gives 100 again.
  bta_fm_vnd_cmd_write_2b(0xFD, bta_fm_sch_step_size[(cb.scan_step / 16) & 1], BTA_FM_CHECKED_REPORT);
  cb.sw_step = 0;
}

void bta_fm_set_audio_path(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_AUD_PATH_EVT;
  UINT8 path = static_cast<UINT8>(value_of(p_msg));
  if (path == cb.aud_path) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  // Bit 0x04 needs bit 0x80 of register 0x4D and implies bit 0x02, so a request for 4 is stored
  // and reported as 6.
  if (path & 0x04) {
    if (!(cb.pcm_reg & 0x80)) {
      cb.pcm_reg |= 0x80;
      bta_fm_vnd_cmd_write_1b(0x4D, cb.pcm_reg, BTA_FM_REG_CHECKED);
    }
    path |= 0x02;
  } else if (cb.pcm_reg & 0x80) {
    cb.pcm_reg &= 0x7F;
    bta_fm_vnd_cmd_write_1b(0x4D, cb.pcm_reg, BTA_FM_REG_CHECKED);
  }
  // Path bits 0x02 and 0x01 map to 0x0020 and 0x0010; path 3 gives 0x0030. The mute and
  // de-emphasis bits in the same word are kept.
  cb.aud_ctl = static_cast<UINT16>((cb.aud_ctl & ~0x0030) | ((path & 0x02) ? 0x0020 : 0) | ((path & 0x01) ? 0x0010 : 0));
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_CHECKED_REPORT);
  cb.aud_path = path;
}

void bta_fm_set_deemphasis(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_SET_DEEMPH_EVT;
  UINT16 v = value_of(p_msg) ? 0x0040 : 0;
  if (v == (cb.aud_ctl & 0x0040)) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  cb.aud_ctl = static_cast<UINT16>((cb.aud_ctl & ~0x0040) | v);
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_CHECKED_REPORT);
}

void bta_fm_set_region(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_SET_REGION_EVT;
  UINT16 region = value_of(p_msg);
  if (region == cb.region) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  // Tested before the region is stored, because it indexes the five-entry band table; a refused
  // value leaves the old region in force.
  if (region > 4) {
    bta_fm_report_now(BTA_FM_STATUS_FAILED);
    return;
  }
  cb.region = static_cast<UINT8>(region);
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  UINT8 fm_ctl = static_cast<UINT8>(2 | (cb.region == 2 ? 1 : 0));
  if (cb.chip_version == 0x410B || cb.chip_version == 0x2222) {
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, BTA_FM_CHECKED_REPORT);
  } else if (cb.region >= 3) {
    // The same choice of writes as in bta_fm_init_delay, but here the last write of whichever
    // branch runs must carry the report.
    bta_fm_write_search_boundary(band.high, band.low, BTA_FM_CHECKED_REPORT);
  } else {
    bta_fm_write_search_boundary(0, 0, BTA_FM_REG_CHECKED);
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, BTA_FM_CHECKED_REPORT);
  }
}

void bta_fm_chg_rds_type(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_RDS_TYPE_EVT;
  UINT16 type = value_of(p_msg);
  if (type == 0 && (cb.features & BTA_FM_RBDS_BIT)) {
    // Keeps bits 0xC0 and swaps the type bit. The region bits in features may go, since cb.region
    // has held the region since enable.
    cb.features = static_cast<UINT8>((cb.features & 0xC0) | BTA_FM_RDS_BIT);
    bta_fm_vnd_cmd_write_1b(0x02, 2, BTA_FM_CHECKED_REPORT);
  } else if (type == 1 && (cb.features & BTA_FM_RDS_BIT) && !(cb.features & BTA_FM_RBDS_BIT)) {
    cb.features = static_cast<UINT8>((cb.features & 0xC0) | BTA_FM_RBDS_BIT);
    bta_fm_vnd_cmd_write_1b(0x02, 3, BTA_FM_CHECKED_REPORT);
  } else {
    // Nothing changes if the type is already set, if neither RDS nor RBDS was enabled, or if the
    // type is neither 0 nor 1; the answer is still OK.
    bta_fm_report_now(BTA_FM_STATUS_OK);
  }
}

void bta_fm_cfg_blend_mute(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_BLEND_MUTE_EVT;
  // A local copy is checked first, so a refused request leaves the stored settings untouched.
  UINT8 prm[8];
  std::memcpy(prm, bta_sys_body<tBTA_FM_API_BLEND_MUTE>(p_msg)->param, sizeof(prm));
  // 0xFF in byte 4 asks for soft mute off. It is replaced by 0, or the limit of 64 below would
  // reject it.
  bool soft_mute_off = prm[4] == 0xFF;
  if (soft_mute_off) prm[4] = 0;
  if (prm[0] >= 64 || prm[1] >= 64 || prm[4] >= 64 || prm[6] >= 64) {
    APPL_TRACE_ERROR("Illegal parameter value for Blend/soft mute configurations.");
    bta_fm_report_now(BTA_FM_STATUS_FAILED);
    return;
  }
  if (soft_mute_off) {
    cb.aud_ctl &= static_cast<UINT16>(~0x0001);
    bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_REG_CHECKED);
  }
  // Must come before the write, which takes its data from cb.blend_mute.
  std::memcpy(cb.blend_mute, prm, sizeof(prm));
  bta_fm_vnd_cmd_write_1b(0xF9, 0, BTA_FM_CHECKED_REPORT);  // the access sends the stored 8 bytes
}

// RDS reading on or off; the interrupt mask write carries the report.
void bta_fm_rds_on(BOOLEAN on) {
  tBTA_FM_CB &cb = bta_fm_cb;
  bta_sys_stop_timer(&cb.rds_timer);
  if (on) {
    bta_fm_co_init((cb.features & BTA_FM_RBDS_BIT) ? 1 : 0);
    // The waterline is set and the data read once before bit 0x0200 enters the interrupt mask, so
    // the interrupt starts from a prepared state.
    bta_fm_vnd_cmd_write_1b(0x14, p_bta_fm_cfg->rds_wline, 0);
    bta_fm_vnd_cmd_read(0x80, 0, 240);
    cb.intr_mask |= 0x0200;
    if (p_bta_fm_cfg->rds_read_interval > 0)
      bta_sys_start_timer(&cb.rds_timer, BTA_FM_RDS_READ_TOUT_EVT, p_bta_fm_cfg->rds_read_interval);
  } else {
    bta_fm_co_close();
    cb.intr_mask &= static_cast<UINT16>(~0x0200);
  }
  bta_fm_vnd_cmd_write_2b(0x10, cb.intr_mask, BTA_FM_CHECKED_REPORT);
}

void bta_fm_set_rds_mode(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_RDS_MODE_EVT;
  if (!(cb.features & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT))) {
    bta_fm_report_now(BTA_FM_STATUS_NO_RDS);
    return;
  }
  const auto *b = bta_sys_body<tBTA_FM_API_RDS_MODE>(p_msg);
  UINT8 mode = static_cast<UINT8>((b->rds_on ? 0x01 : 0) | (b->af_on ? 0x10 : 0));
  // With AF on, an unchanged mode is still processed, because af_param may bring a new candidate
  // list.
  if (mode == cb.rds_mode && !b->af_on) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  bta_fm_af_switch(b->af_on, b->af_param);
  bool ready = true;
  // Only a change of the RDS bit needs the chip, and then the mask write reports. Going from 0x01
  // to 0x11 changes just the AF bit, so the answer is given directly. The ready flag prevents a
  // double report.
  if ((mode ^ cb.rds_mode) & 0x01) {
    bta_fm_rds_on(mode & 0x01);
    ready = false;
  }
  cb.rds_mode = mode;
  if (ready) bta_fm_report_now(BTA_FM_STATUS_OK);
}

// RDS data: the request reports, the timer's or waterline's read rewrites the mask.
void bta_fm_read_rds(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_RDS_UPD_EVT;
  // p_msg may be null for an internal read. With RDS on, bta_fm_int_cmpl reports neither kind of
  // read and restarts the timer instead.
  if (p_msg != nullptr && p_msg->event == BTA_FM_API_READ_RDS_EVT) {
    bta_fm_vnd_cmd_read(0x80, BTA_FM_REG_REPORT, 240);
  } else {
    bta_fm_vnd_cmd_read(0x80, 0, 240);
    bta_fm_vnd_cmd_write_2b(0x10, cb.intr_mask, BTA_FM_CHECKED_REPORT);
  }
}

void bta_fm_restart_rds_read_timer(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if ((cb.rds_mode & 0x01) && p_bta_fm_cfg->rds_read_interval > 0)
    bta_sys_start_timer(&cb.rds_timer, BTA_FM_RDS_READ_TOUT_EVT, p_bta_fm_cfg->rds_read_interval);
}

// The signal poll: RSSI (and SNR while jumping), then the mask with the report.
void bta_fm_update_aud_data(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_AUD_DATA_EVT;
  // Returns to a 1000 ms interval after a jump has stretched it; the new value applies when
  // bta_fm_update_maint next restarts the timer.
  p_bta_fm_cfg->poll_interval.store(1000);
  bta_fm_vnd_cmd_read(0x0F, 0, 1);
  if (cb.flags & 0x02) bta_fm_vnd_cmd_read(0xDF, 0, 1);
  bta_fm_vnd_cmd_write_2b(0x10, cb.intr_mask, BTA_FM_CHECKED_REPORT);
}

// The same decision and report from the last values read, without touching the chip.
void bta_fm_live_update(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  // pending_evt is not touched and no jump decision is made, so this can run beside another
  // request and does not feed the same reading into the filters twice.
  p_bta_fm_cfg->poll_interval.store(1000);
  if (p_msg != nullptr && p_msg->event == BTA_FM_API_AUD_DATA_EVT)
    cb.flags = static_cast<UINT8>((cb.flags & ~0x01) | (p_msg->layer_specific ? 0x01 : 0));
  tBTA_FM data = {};
  data.bytes[1] = cb.rssi;
  data.bytes[2] = static_cast<UINT8>(cb.rpt_aud_mode + (cb.aud_mode == 0 ? 4 : 0));
  data.bytes[3] = cb.snr;
  // Comes after the flag change: it starts the poll for a client that switched reports on, and
  // stops it if neither reports nor jumping need it.
  bta_fm_update_maint(0);
  if (cb.rssi != 0 && (cb.flags & 0x01)) report(BTA_FM_AUD_DATA_EVT, data);
}
