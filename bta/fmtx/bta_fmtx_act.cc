// The FM transmitter module's actions: enable and disable through the hardware-module
// manager, the settings, RDS, the chirp, signal-strength notification and the
// best-channel search, each an operation that ends in one report.
#include <cstring>

#include "bt_trace.h"
#include "bta_fmtx_co.h"
#include "bta_fmtx_int.h"

// Set from bta_fmtx_enable until the hardware manager answers; non-null therefore means an enable
// is under way, and a second one is turned away.
tBTA_FMTX_CB *bta_fmtx_init_fm_cb = nullptr;
// Kept outside the control block, because the block is cleared on enable and on disable while the
// callback must outlast both.
tBTA_FMTX_CBACK *bta_fmtx_last_cback = nullptr;
// Set when a restart meets a disable in progress; bta_fmtx_disable_cmpl then enables again. It
// lies outside the control block so that the clearing there does not lose it.
UINT8 bta_fmtx_enable_waiting = 0;

namespace {

// Indexed by region, in units of 10 kHz: 8750 is 87.5 MHz. The spacings use the same unit, indexed
// by bandwidth setting.
constexpr UINT16 kLow[2] = {8750, 7600}, kHigh[2] = {10800, 9000};
constexpr UINT16 kSpacing[3] = {5, 10, 20};
constexpr UINT32 kIntrMs = 10000;
constexpr UINT16 kScanBytes = 242;

// Indexed by configuration type. The audio path type has no entry, which is why act_cmpl checks
// the index and falls back to another text.
constexpr const char *kCfgNames[] = {"BTA_FMTX_CFG_TP_PWR ", "BTA_FMTX_CFG_TP_AUD_MODE", "BTA_FMTX_CFG_TP_VOL",
                                     "BTA_FMTX_CFG_TP_REG ", "BTA_FMTX_CFG_TP_BW ",     "BTA_FMTX_CFG_TP_PREEMP"};
constexpr const char *kRdsNames[] = {"BTA_FMTX_RDST_RT ",    "BTA_FMTX_RDST_PS",  "BTA_FMTX_RDST_AF",
                                     "BTA_FMTX_RDST_PI ",    "BTA_FMTX_RDST_RPTOR ", "BTA_FMTX_RDST_PTY"};

tBTA_FMTX_CB &cb = bta_fmtx_cb;

// The caller must choose T to fit the event, since nothing here checks the message's size or kind.
template <typename T>
const T *body(const BT_HDR *p) {
  return reinterpret_cast<const T *>(p->data);
}

UINT16 low() { return bta_fmtx_low_bound(cb.region); }
UINT16 high() { return bta_fmtx_high_bound(cb.region); }
UINT16 spacing() { return bta_fmtx_spacing(cb.bw); }

// Allows the operation to complete. Until this bit is set, bta_fmtx_vsc_cmpl ignores a command
// count of zero, so an operation waiting for an interrupt does not end when its writes are done.
void issued() { cb.op |= BTA_FMTX_OP_ISSUED; }

// The operation ends at once with this status, its commands (if any) still counted.
void complete_now(tBTA_FMTX_STATUS status) {
  // Marking the completion as posted keeps bta_fmtx_vsc_cmpl from posting a second one when
  // commands already sent are answered.
  cb.status = status;
  issued();
  cb.cmpl_posted = TRUE;
  bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT);
}

void free_list() {
  if (cb.p_chnl_list != nullptr) GKI_freebuf(cb.p_chnl_list);
  cb.p_chnl_list = nullptr;
}

// For operations that end by an interrupt: if the flag stays away for kIntrMs, the timeout event
// is raised instead. Callers arm before the write that starts the work, so an early flag is not
// missed.
void arm(UINT16 mask) { bta_fmtx_set_mask(mask, FALSE, BTA_FMTX_FLAG_TOUT_EVT, kIntrMs); }
void arm_audio() { bta_fmtx_set_mask(0x0010, TRUE, 0, 0); }

void cfg_rt(const tBTA_FMTX_RDS_UPD &d) {
  if (d.rt.len == 0) {
    bta_fmtx_vnd_cmd_write_1b(0xB1, 2);
    return;
  }
  // Bit 1 selects text and bit 0 carries the A/B flag; the remaining bits keep the programme type.
  // From 0x28 with the flag set this gives 0x2B.
  cb.rds_type_reg = static_cast<UINT8>((cb.rds_type_reg & ~0x03) | 2 | (d.rt.ab_flag != 0 ? 1 : 0));
  bta_fmtx_vnd_cmd_write_1b(0xA6, cb.rds_type_reg);
  bta_fmtx_vnd_cmd_write_1b(0xAF, 1);
  bta_fmtx_vnd_cmd_write_mb(0x80, d.rt.len, d.rt.text);
}

// The caller must have checked ps.len against the name field, as the length is used here
// unchecked.
void cfg_ps(const tBTA_FMTX_RDS_PS &ps) {
  cb.rds_type_reg = static_cast<UINT8>((cb.rds_type_reg & ~0x03) | (ps.flag != 0 ? 1 : 0));
  bta_fmtx_vnd_cmd_write_1b(0xA6, cb.rds_type_reg);
  bta_fmtx_vnd_cmd_write_1b(0xAD, ps.scroll_rate);
  // The display mode goes into bits 2 to 5, so 3 adds 0x0C. The low two bits must survive, because
  // later updates test them for the RDS mode.
  cb.rds_mode = static_cast<UINT8>((cb.rds_mode & ~0x3C) | ((ps.disp_mode & 0x0F) << 2));
  bta_fmtx_vnd_cmd_write_1b(0xD2, ps.disp_mode);
  bta_fmtx_vnd_cmd_write_1b(0xAA, cb.rds_mode);
  bta_fmtx_vnd_cmd_write_1b(0xA9, ps.disp_size);
  if (ps.len > 0) bta_fmtx_vnd_cmd_write_mb(0x80, ps.len, ps.name);
}

void cfg_af(const tBTA_FMTX_RDS_UPD &d) {
  if (d.af < low() || d.af > high()) return;  // outside the band: nothing written
  cb.rds_type_reg &= static_cast<UINT8>(~0x03);
  bta_fmtx_vnd_cmd_write_1b(0xA6, cb.rds_type_reg);
  // Channels count from 1 in steps of 100 kHz: in region 0, 8750 gives 1 and 10800 gives 206, so
  // the result fits in a byte.
  bta_fmtx_vnd_cmd_write_1b(0xA8, static_cast<UINT8>((d.af + 10 - low()) / 10));
}

// The type sits in bits 2 to 6, so 10 becomes 0x28. Bit 7 and the two low bits, which cfg_rt and
// cfg_ps set, are kept.
void cfg_pty(UINT8 pty) {
  cb.rds_type_reg = static_cast<UINT8>((cb.rds_type_reg & 0x83) | ((pty & 0x1F) << 2));
  bta_fmtx_vnd_cmd_write_1b(0xA6, cb.rds_type_reg);
}

// Runs at the end of each search segment and either ends the search with a report or sets up the
// next segment after a pause.
void bchnl_cback(UINT8 op) {
  tBTA_FMTX data = {};
  data.status = cb.status;
  if ((op & 0x70) == BTA_FMTX_SCH_REFUSED) {  // a second search, the first goes on
    bta_fmtx_report(BTA_FMTX_BCHNL_EVT, data);
    return;
  }
  // The next segment starts one channel past the last: after 8750 to 8890 with spacing 10 it is
  // 8900. An abort has set scan_end to the top of the band, so the same test ends the search.
  const UINT32 next = static_cast<UINT32>(cb.scan_end) + spacing();
  if (next > high() || cb.status != BTA_FMTX_OK) {
    // Done, or a failed segment: either way the search ends here and the list goes.
    const bool done = next > high();
    cb.sch_active = FALSE;
    // Only a finished search hands out the list; after a failure the report carries no channels
    // and a null pointer.
    if (done && cb.p_chnl_list != nullptr) {
      data.num_chnl = cb.chnls_wanted;
      data.p_chnl_list = cb.p_chnl_list;
    }
    bta_fmtx_report(BTA_FMTX_BCHNL_EVT, data);
    // The list is freed as soon as the callback returns, so the receiver has to copy what it wants
    // to keep.
    free_list();
    bta_fmtx_vnd_cmd_write_1b(0xAB, 1);
    if (done) bta_fmtx_vnd_cmd_write_1b(0x72, cb.pa_reg);
    return;
  }
  cb.scan_start = static_cast<UINT16>(next);
  bta_sys_start_timer(&cb.scan_timer, BTA_FMTX_INT_SCAN_EVT, static_cast<INT32>(p_bta_fmtx_cfg->scan_pause_ms));
}

// The completion of each operation by the low nibble of its code.
void act_cmpl(UINT8 op) {
  // The upper bits hold a subtype or the refused mark; the low nibble is the operation and also
  // the event number of its report.
  const UINT8 evt = op & 0x0F;
  tBTA_FMTX data = {};
  data.status = cb.status;
  switch (evt) {
    case 1: {
      // The deferred event runs at once: posted, a request could start before it and
      // leave it in a state that drops it, the transmitter never disabled.
      BT_HDR m = {};
      m.event = cb.deferred_evt;
      bta_fmtx_sm_execute(&m);
      return;
    }
    case 2: data.on = cb.pa_reg & 0x01; break;
    case 3: data.freq = cb.freq; break;
    case 4:
      APPL_TRACE_DEBUG("cfg callback: cfg_type = %s status = %d",
                       cb.rpt_sub < std::size(kCfgNames) ? kCfgNames[cb.rpt_sub] : "Unknow CFG sub code", cb.status);
      data.sub_type = cb.rpt_sub;
      break;
    case 6:
      data.intf.rssi = cb.rssi;
      data.intf.aud_detect = cb.aud_detect;
      break;
    case 7: bchnl_cback(op); return;
    case 8:
    case 9: data.sub_type = cb.rpt_sub; break;
    case 0:
    case 5:
    case 10:
    case 11: break;
    default: return;
  }
  bta_fmtx_report(evt, data);
}

}  // namespace

// An unknown region falls back to the first band instead of indexing past the table;
// bta_fmtx_spacing likewise falls back to 10 for an unknown bandwidth.
UINT16 bta_fmtx_low_bound(UINT8 region) { return kLow[region < 2 ? region : 0]; }
UINT16 bta_fmtx_high_bound(UINT8 region) { return kHigh[region < 2 ? region : 0]; }
UINT16 bta_fmtx_spacing(UINT8 bw) { return kSpacing[bw < 3 ? bw : 1]; }

void bta_fmtx_report(tBTA_FMTX_EVT event, tBTA_FMTX &data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, &data);
  else APPL_TRACE_WARNING("bta_fmtx: report %d dropped, no callback", event);
}

// The low byte of the request's event is also its report's event number, so the caller gets a busy
// answer of the kind it asked for.
void bta_fmtx_api_ignored(BT_HDR *p_msg) {
  tBTA_FMTX data = {};
  data.status = BTA_FMTX_ERR_BUSY;
  bta_fmtx_report(static_cast<tBTA_FMTX_EVT>(p_msg->event & 0xFF), data);
}

void bta_fmtx_api_enable(BT_HDR *p_msg) {
  if (cb.enabled) {
    APPL_TRACE_DEBUG("++bta_fmtx_api_enable() p_cb->enabled: %d", cb.enabled);
    return;
  }
  tBTA_FMTX_CBACK *p_cback = body<tBTA_FMTX_API_ENABLE>(p_msg)->p_cback;
  // An enable without callback (the hardware manager's restart) keeps the last one.
  if (p_cback != nullptr) bta_fmtx_last_cback = p_cback;
  else p_cback = bta_fmtx_last_cback;
  // Everything is cleared, so the fields whose idle value is not zero are set afterwards. An op
  // left at 0 would read as an enable in progress.
  std::memset(&cb, 0, sizeof(cb));
  cb.state = BTA_FMTX_ACTIVE_ST;
  cb.enabled = TRUE;
  cb.p_cback = p_cback;
  cb.op = BTA_FMTX_OP_NONE;
  cb.aud_detect = 0xFF;
  BT_HDR m = {};
  m.event = BTA_FMTX_INT_ENABLE_EVT;
  bta_fmtx_sm_execute(&m);
}

// Only the restart, recognised by its null callback, may wait for a disable that is running or
// queued. Other enables are answered as busy.
void bta_fmtx_enable_wait(BT_HDR *p_msg) {
  const bool disabling = (cb.op != BTA_FMTX_OP_NONE && (cb.op & 0x0F) == 1) ||
                         (cb.p_q_msg != nullptr && cb.p_q_msg->event == BTA_FMTX_API_DISABLE_EVT);
  if (body<tBTA_FMTX_API_ENABLE>(p_msg)->p_cback == nullptr && disabling) {
    APPL_TRACE_EVENT("bta_fmtx: enable waits for the disable under way");
    bta_fmtx_enable_waiting = TRUE;
    return;
  }
  bta_fmtx_api_ignored(p_msg);
}

void bta_fmtx_enable(BT_HDR *) {
  if (bta_fmtx_init_fm_cb != nullptr) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR(" bta_fmtx_enable: ERROR, bta_fm_init_fm_cb is already used");
    return;
  }
  bta_fmtx_init_fm_cb = &cb;
  p_bta_fmtx_ops->register_vse(bta_fmtx_rcv_intrp_cback, TRUE);
  cb.op = 0;
  cb.region = p_bta_fmtx_cfg->region < 2 ? p_bta_fmtx_cfg->region : 0;
  // Registered before the request is sent, so that the manager's answer finds the callback.
  bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_sys_hw_cback);
  bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMTX);
}

void bta_fmtx_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  if (status != BTA_SYS_HW_ON_EVT) return;
  bta_sys_hw_unregister(BTA_SYS_HW_FMTX);
  tBTA_FMTX_CB *p_cb = bta_fmtx_init_fm_cb;
  // Cleared before the work goes on, so that a later enable is not refused by bta_fmtx_enable.
  bta_fmtx_init_fm_cb = nullptr;
  if (p_cb == nullptr) {
    APPL_TRACE_ERROR(" bta_fmtx_enable_cback: ERROR, no bta_fm_init_fm_cb ");
    return;
  }
  bta_fmtx_vnd_cmd_write_1b(0xAB, 1);
  // The remaining registers are written by bta_fmtx_enable_cont; this timer gives the chip the
  // configured time to settle first.
  bta_sys_start_timer(&p_cb->intr_timer, BTA_FMTX_ENABLE_TOUT_EVT, static_cast<INT32>(p_bta_fmtx_cfg->settle_ms));
}

void bta_fmtx_enable_cont(BT_HDR *) {
  // The region goes to bit 6 and the audio path to bits 2 and 3. Region 1 gives 0x45, from which
  // bta_fmtx_co_enable below gets path 1.
  cb.ctrl_reg = static_cast<UINT8>(cb.region << 6 | 5);  // audio path 1
  bta_fmtx_vnd_cmd_write_1b(0xA3, cb.ctrl_reg);
  cb.bw = 1;
  bta_fmtx_vnd_cmd_write_1b(0x6D, cb.bw);
  cb.chnl_setting = 0;
  cb.freq = low();
  bta_fmtx_vnd_cmd_write_1b(0xD4, 0xFF);
  bta_fmtx_vnd_cmd_write_1b(0xD3, 0x1C);
  // Bit 0 is clear in 20, so the level is set but the transmitter stays off until bta_fmtx_power
  // sets that bit.
  cb.pa_reg = 20;
  bta_fmtx_vnd_cmd_write_1b(0x72, cb.pa_reg);
  bta_fmtx_vnd_cmd_write_1b(0x63, 0);
  bta_fmtx_co_enable(static_cast<UINT8>((cb.ctrl_reg >> 2) & 0x03));
  // Optional tuning values; when present, the array must hold at least five bytes.
  if (const UINT8 *o = p_bta_fmtx_cfg->p_opt) {
    bta_fmtx_vnd_cmd_write_1b(0x7D, o[1]);
    bta_fmtx_vnd_cmd_write_1b(0x7E, o[0]);
    bta_fmtx_vnd_cmd_write_1b(0x7B, o[3]);
    bta_fmtx_vnd_cmd_write_1b(0x7C, o[2]);
    bta_fmtx_vnd_cmd_write_1b(0xD5, o[4]);
  }
  issued();
}

void bta_fmtx_disable(BT_HDR *) {
  bta_sys_stop_timer(&cb.intr_timer);
  bta_sys_stop_timer(&cb.notif_timer);
  bta_sys_stop_timer(&cb.scan_timer);
  // Kept until the writes below are answered; act_cmpl then runs this event, which finishes the
  // disable.
  cb.deferred_evt = BTA_FMTX_INT_DISABLE;
  cb.op = 1;
  bta_fmtx_vnd_cmd_write_1b(0x63, 1);
  cb.pa_reg = 0;
  bta_fmtx_vnd_cmd_write_1b(0x72, cb.pa_reg);
  cb.ctrl_reg = 0;
  bta_fmtx_vnd_cmd_write_1b(0xA3, cb.ctrl_reg);
  bta_fmtx_co_disable();
  issued();
}

void bta_fmtx_disable_cmpl(BT_HDR *) {
  free_list();
  p_bta_fmtx_ops->register_vse(bta_fmtx_rcv_intrp_cback, FALSE);
  tBTA_FMTX data = {};
  data.status = cb.status;
  // Must come before the block is cleared, since the callback pointer and the status live in it.
  bta_fmtx_report(BTA_FMTX_DISABLE_EVT, data);
  bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_sys_hw_cback);
  bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMTX);
  // A request still waiting is dropped here without a report of its own.
  if (cb.p_q_msg != nullptr) GKI_freebuf(cb.p_q_msg);
  // The timers are part of the block, so they have to be stopped before it is zeroed.
  bta_sys_stop_timer(&cb.intr_timer);
  bta_sys_stop_timer(&cb.notif_timer);
  bta_sys_stop_timer(&cb.scan_timer);
  std::memset(&cb, 0, sizeof(cb));
  // bta_fmtx_int_cmpl looks for this state on return and then leaves the cleared block alone.
  cb.state = BTA_FMTX_IDLE_ST;
  if (bta_fmtx_enable_waiting) {
    bta_fmtx_enable_waiting = FALSE;
    BTA_FmtxEnable(bta_fmtx_last_cback);
  }
}

void bta_fmtx_power(BT_HDR *p_msg) {
  cb.op = 2;
  // Bit 0 of the power register is the on switch; the level in the other bits is kept. Values
  // other than 1 switch off.
  if (body<tBTA_FMTX_API_U8>(p_msg)->value == 1) cb.pa_reg |= 0x01;
  else cb.pa_reg &= static_cast<UINT8>(~0x01);
  bta_fmtx_vnd_cmd_write_1b(0x72, cb.pa_reg);
  issued();
}

void bta_fmtx_mute_act(BT_HDR *p_msg) {
  cb.op = 5 | BTA_FMTX_OP_ISSUED;
  bta_fmtx_vnd_cmd_write_1b(0x63, body<tBTA_FMTX_API_U8>(p_msg)->value);
}

void bta_fmtx_set_freq(BT_HDR *p_msg) {
  cb.op = 3;
  const UINT16 f = body<tBTA_FMTX_API_FREQ>(p_msg)->freq;
  // The frequency must lie in the band and on the channel grid. In region 0 with spacing 10, 10110
  // passes and becomes channel (10110 - 8750) / 10 = 136; 10115 is refused.
  if (f >= low() && f <= high() && (f - low()) % spacing() == 0) {
    cb.chnl_setting = static_cast<UINT16>((f - low()) / spacing());
    APPL_TRACE_DEBUG("freq= %d bw = %d low_bound = %d chnl setting = %d", f, cb.bw, low(), cb.chnl_setting);
    // The operation is not marked issued here: it stays open until the interrupt or its timeout,
    // when bta_fmtx_proc_intp reads the channel back.
    arm(0x0008);
    bta_fmtx_vnd_cmd_write_2b(0x6B, cb.chnl_setting);
    return;
  }
  APPL_TRACE_DEBUG("Frequency(%d) out of range or does not match bandwidth setting", f);
  APPL_TRACE_DEBUG("region = %d tune_freq = %d", cb.region, f);
  APPL_TRACE_DEBUG("low = %d high = %d", low(), high());
  complete_now(BTA_FMTX_ERR_FREQ);
}

void bta_fmtx_do_cfg(BT_HDR *p_msg) {
  const auto *b = body<tBTA_FMTX_API_CFG>(p_msg);
  const UINT8 v = b->value;
  cb.rpt_sub = b->type;
  if (b->type > BTA_FMTX_CFG_TP_AUD_PATH) {
    APPL_TRACE_DEBUG("unknown configuration type.");
    cb.op = 4;
    complete_now(BTA_FMTX_ERR_REFUSED);
    return;
  }
  // The type goes into bits 4 to 6 and the operation into the low nibble, so type 2 gives 0x24.
  // Bit 7 must stay clear, as it is the issued mark.
  cb.op = static_cast<UINT8>(b->type << 4 | 4);
  switch (b->type) {
    case BTA_FMTX_CFG_TP_PWR:
      cb.pa_reg = static_cast<UINT8>(v | (cb.pa_reg & 0x01));
      bta_fmtx_vnd_cmd_write_1b(0x72, cb.pa_reg);
      issued();
      break;
    case BTA_FMTX_CFG_TP_VOL:
      bta_fmtx_vnd_cmd_write_1b(0x74, v);
      issued();
      break;
    case BTA_FMTX_CFG_TP_BW:
      // The spacing table has three entries; another index would read past it.
      if (v > 2) {
        complete_now(BTA_FMTX_ERR_REFUSED);
        break;
      }
      cb.bw = v;
      bta_fmtx_vnd_cmd_write_1b(0x6D, v);
      issued();
      break;
    case BTA_FMTX_CFG_TP_AUD_MODE:
      // For this, the region and the pre-emphasis only the new setting is stored and 0xA3 is read.
      // Without issued() the operation does not end on that read alone.
      cb.aud_mode_bits = static_cast<UINT8>((v & 0x01) << 1);
      bta_fmtx_vnd_cmd_read(0xA3, 1);
      break;
    case BTA_FMTX_CFG_TP_REG:
      if (v > 1) {  // two regions: another would read past the band table
        complete_now(BTA_FMTX_ERR_REFUSED);
        break;
      }
      cb.region = v;
      bta_fmtx_vnd_cmd_read(0xA3, 1);
      break;
    case BTA_FMTX_CFG_TP_PREEMP:
      cb.preemph_bits = static_cast<UINT8>((v & 0x03) << 4);
      bta_fmtx_vnd_cmd_read(0xA3, 1);
      break;
    default:  // audio path
      // Changed from the stored copy without a read; path 2 sets bits 2 and 3 to 0x08 and leaves
      // the region and other bits.
      cb.ctrl_reg = static_cast<UINT8>((cb.ctrl_reg & ~0x0C) | ((v & 0x03) << 2));
      bta_fmtx_vnd_cmd_write_1b(0xA3, cb.ctrl_reg);
      bta_fmtx_co_aud_path(v);
      issued();
      break;
  }
}

void bta_fmtx_get_intf(BT_HDR *p_msg) {
  bta_sys_stop_timer(&cb.notif_timer);
  cb.op = 6 | BTA_FMTX_OP_ISSUED;
  cb.rssi = 0;
  cb.aud_detect = 0xFF;
  cb.notif_flags = body<tBTA_FMTX_API_U8>(p_msg)->value;
  // Without a command there is no answer to end the operation. If the count has not moved by the
  // end, as with signal strength alone, which only starts a timer, the operation completes at
  // once.
  const UINT32 sent = bta_fmtx_cmds_sent();
  if (cb.notif_flags & BTA_FMTX_NOTIF_AUDIO) bta_fmtx_vnd_cmd_write_1b(0xD7, 0x20);
  if (cb.notif_flags & BTA_FMTX_NOTIF_RSSI)
    bta_sys_start_timer(&cb.notif_timer, BTA_FMTX_NOTF_TOUT_EVT, static_cast<INT32>(p_bta_fmtx_cfg->notif_ms));
  else if (cb.notif_flags & BTA_FMTX_NOTIF_AUDIO)
    arm_audio();
  if (bta_fmtx_cmds_sent() == sent) complete_now(cb.status);
}

// Measures the current channel as a scan whose start and end are equal. The result is read by
// bta_fmtx_read_rssi once the scan flag has come.
void bta_fmtx_intf_notif(BT_HDR *) {
  cb.op = 6;
  APPL_TRACE_DEBUG("bta_fmtx_intf_notif: scan %d to %d", cb.freq, cb.freq);
  arm(0x0020);
  bta_fmtx_vnd_cmd_write_2b(0x77, cb.freq);
  bta_fmtx_vnd_cmd_write_2b(0x79, cb.freq);
}

// Only starts the period again; this round makes no measurement.
void bta_fmtx_notif_timer(BT_HDR *) {
  bta_sys_start_timer(&cb.notif_timer, BTA_FMTX_NOTF_TOUT_EVT, static_cast<INT32>(p_bta_fmtx_cfg->notif_ms));
}

// The scan flag serves both the best-channel search and the periodic measurement, so the running
// operation decides what is read.
void bta_fmtx_read_rssi(BT_HDR *) {
  const UINT8 what = cb.op & 0x0F;
  if (what == 7) {
    APPL_TRACE_DEBUG("#### bta_fmtx_read_rssi, switch to RX context while scanning");
    bta_fmtx_vnd_cmd_write_1b(0xAB, 0);
    bta_fmtx_vnd_cmd_read(0xFF, kScanBytes);
    if (cb.notif_flags == BTA_FMTX_NOTIF_AUDIO) arm_audio();
    issued();
  } else if (what == 6) {
    bta_fmtx_vnd_cmd_read(0x77, 1);
    if (cb.notif_flags & BTA_FMTX_NOTIF_AUDIO) bta_fmtx_vnd_cmd_read(0xD7, 2);
    // The timer has priority when both notifications are on, since its next round reads the audio
    // state as well. Audio alone is armed as an interrupt.
    if (cb.notif_flags & BTA_FMTX_NOTIF_RSSI)
      bta_sys_start_timer(&cb.notif_timer, BTA_FMTX_NOTF_TOUT_EVT, static_cast<INT32>(p_bta_fmtx_cfg->notif_ms));
    else if (cb.notif_flags & BTA_FMTX_NOTIF_AUDIO)
      arm_audio();
    issued();
  } else {
    // A stray scan flag: the completion that posted it posted nothing else, so the
    // operation in progress ends here if its commands are done.
    bta_fmtx_vsc_cmpl(nullptr);
  }
}

// Reads the audio state and arms the flag again, so that the next change is notified too.
void bta_fmtx_aud_detect(BT_HDR *) {
  cb.op = 6;
  bta_fmtx_vnd_cmd_read(0xD7, 2);
  arm_audio();
  issued();
}

// Entered with a new request or, after the pause, for the next segment, whose start bchnl_cback
// has already set.
void bta_fmtx_sch_chnl(BT_HDR *p_msg) {
  cb.op = 7;
  const UINT16 sp = spacing();
  auto seg_end = [&] {
    // Computed in 32 bits and capped at the band's end: 8750 + 242 * 20 is 13590 and becomes
    // 10800, while a short segment with spacing 10 ends at 8890.
    const UINT32 e = static_cast<UINT32>(cb.scan_start) + static_cast<UINT32>(cb.seg_chnls) * sp;
    return static_cast<UINT16>(e < high() ? e : high());
  };
  if (p_msg->event == BTA_FMTX_API_BCHNL_EVT) {
    // Stays set during the pauses between segments, when no operation is running, so a second
    // request can get this far. The refused mark keeps its report from ending the first search.
    if (cb.sch_active) {
      if (appl_trace_level != 0) APPL_TRACE_ERROR("Best Channel Search Active, Second Attempt Failed.");
      cb.op = 7 | BTA_FMTX_SCH_REFUSED;
      complete_now(BTA_FMTX_ERR_BUSY);
      return;
    }
    const auto *b = body<tBTA_FMTX_API_BCHNL>(p_msg);
    free_list();
    cb.scan_start = low();
    cb.seg_chnls = b->short_seg != 0 ? 14 : 242;
    cb.scan_end = seg_end();
    cb.chnls_wanted = 0;
    if (b->count > 0) {
      cb.p_chnl_list = static_cast<tBTA_FMTX_CHNL *>(GKI_getbuf(static_cast<UINT16>(b->count * sizeof(tBTA_FMTX_CHNL))));
      if (cb.p_chnl_list == nullptr) {
        complete_now(BTA_FMTX_ERR_REFUSED);
        return;
      }
      std::memset(cb.p_chnl_list, 0, b->count * sizeof(tBTA_FMTX_CHNL));
      cb.chnls_wanted = b->count;
    }
  } else {
    // Reached when an abort came during the pause: no further scan is started, and the completion
    // ends the search with what has been gathered.
    if (cb.scan_end >= high()) {
      issued();
      cb.cmpl_posted = TRUE;
      bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT);
      return;
    }
    cb.scan_end = seg_end();
  }
  cb.sch_active = TRUE;
  APPL_TRACE_DEBUG("RSSI scan start = %d end = %d", cb.scan_start, cb.scan_end);
  if (cb.scan_start != cb.scan_end) bta_fmtx_vnd_cmd_write_1b(0xAB, 1);
  arm(0x0020);
  bta_fmtx_vnd_cmd_write_2b(0x77, cb.scan_start);
  bta_fmtx_vnd_cmd_write_2b(0x79, cb.scan_end);
}

// Stops nothing itself. The next completion or pause end finds the band finished and reports the
// search.
void bta_fmtx_abort(BT_HDR *) { cb.scan_end = high(); }

void bta_fmtx_scan_timer(BT_HDR *) {
  bta_sys_start_timer(&cb.scan_timer, BTA_FMTX_INT_SCAN_EVT, static_cast<INT32>(p_bta_fmtx_cfg->scan_pause_ms));
}

void bta_fmtx_rds_init(BT_HDR *p_msg) {
  const auto *b = body<tBTA_FMTX_API_RDS_INIT>(p_msg);
  cb.rpt_sub = b->mode;
  // The mask keeps a large mode from setting bit 7, which would mark the operation as issued too
  // early.
  cb.op = static_cast<UINT8>((b->mode << 4 | 8) & 0x7F);
  // A name longer than its 16 bytes would be read past the field: refused, nothing written.
  if (b->mode == BTA_FMTX_RDS_AUTO && b->has_rec && b->rec.ps.len > sizeof(b->rec.ps.name)) {
    complete_now(BTA_FMTX_ERR_REFUSED);
    return;
  }
  cb.rds_mode = b->mode;
  UINT8 commit = 1;
  if (b->mode == BTA_FMTX_RDS_AUTO) {
    // Without a record from the caller, the identification and programme type come from the
    // configuration.
    bta_fmtx_vnd_cmd_write_2b(0xA4, b->has_rec ? b->rec.pi : p_bta_fmtx_cfg->pi);
    cfg_pty(b->has_rec ? b->rec.pty : p_bta_fmtx_cfg->pty);
    if (b->has_rec) cfg_ps(b->rec.ps);
  } else if (b->mode == BTA_FMTX_RDS_OFF) {
    commit = 2;
  } else if (b->mode != BTA_FMTX_RDS_RAW) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR("Unknown RDS mode is being requested");
    issued();
  }
  bta_fmtx_co_rds_init(b->mode & 0x03);
  bta_fmtx_vnd_cmd_write_1b(0xAA, cb.rds_mode);
  // Armed before the commit write below, whose flag ends the operation.
  arm(0x0100);
  bta_fmtx_vnd_cmd_write_1b(0xB1, commit);
}

void bta_fmtx_rds_upd(BT_HDR *p_msg) {
  const auto *b = body<tBTA_FMTX_API_RDS_UPD>(p_msg);
  cb.rpt_sub = b->type;
  // Updates need the automatic mode, and the type check also protects the index into kRdsNames
  // below.
  if ((cb.rds_mode & 0x03) != BTA_FMTX_RDS_AUTO || b->type > BTA_FMTX_RDST_PTY) {
    cb.op = 9;
    complete_now(BTA_FMTX_ERR_REFUSED);
    return;
  }
  APPL_TRACE_DEBUG("bta_fmtx_rds_upd: %s", kRdsNames[b->type]);
  cb.op = static_cast<UINT8>(b->type << 4 | 9);
  // A length beyond the text or name would be read past the field: refused, nothing written.
  if ((b->type == BTA_FMTX_RDST_RT && b->data.rt.len > sizeof(b->data.rt.text)) ||
      (b->type == BTA_FMTX_RDST_PS && b->data.ps.len > sizeof(b->data.ps.name))) {
    complete_now(BTA_FMTX_ERR_REFUSED);
    return;
  }
  switch (b->type) {
    case BTA_FMTX_RDST_RT: cfg_rt(b->data); break;
    case BTA_FMTX_RDST_PS: cfg_ps(b->data.ps); break;
    case BTA_FMTX_RDST_AF: cfg_af(b->data); break;
    case BTA_FMTX_RDST_PI: bta_fmtx_vnd_cmd_write_2b(0xA4, b->data.pi); break;
    case BTA_FMTX_RDST_RPTOR: bta_fmtx_vnd_cmd_write_1b(0xB0, b->data.rptor); break;
    default: cfg_pty(b->data.pty); break;
  }
  // The writes above prepare the new data; this one commits it.
  bta_fmtx_vnd_cmd_write_1b(0xB1, 1);
  issued();
}

void bta_fmtx_raw_data(BT_HDR *p_msg) {
  cb.op = 10;
  if ((cb.rds_mode & 0x03) != BTA_FMTX_RDS_RAW) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR("update RDS raw data in wrong mode");
    complete_now(BTA_FMTX_ERR_REFUSED);
    return;
  }
  const auto *b = body<tBTA_FMTX_API_RAW>(p_msg);
  // The last piece first, back to the start.
  for (UINT16 end = b->len; end > 0;) {
    // With a piece size P and a length of 2P + 1, the writes cover P + 1 to 2P, then 1 to P, then
    // byte 0. Only the piece at the start of the data can be short.
    const UINT16 start = end > BTA_FMTX_RAW_PIECE ? static_cast<UINT16>(end - BTA_FMTX_RAW_PIECE) : 0;
    bta_fmtx_vnd_cmd_write_mb(0x80, static_cast<UINT8>(end - start), b->data + start);
    end = start;
  }
  arm(0x0100);
  bta_fmtx_vnd_cmd_write_1b(0xB1, 1);
}

void bta_fmtx_chirp(BT_HDR *p_msg) {
  const auto *b = body<tBTA_FMTX_API_CHIRP>(p_msg);
  cb.op = 11;
  UINT8 mode = b->mode;
  if (b->has_values) {
    // Eight two-byte values go to registers 0x4F, 0x51 and so on up to 0x5D. Supplying them also
    // raises the mode by 4.
    for (UINT8 i = 0; i < 8; ++i) bta_fmtx_vnd_cmd_write_2b(static_cast<UINT8>(0x4F + 2 * i), b->values[i]);
    mode = static_cast<UINT8>(mode + 4);
  }
  if (mode == 2) bta_fmtx_vnd_cmd_write_1b(0xD7, 0x20);
  bta_fmtx_vnd_cmd_write_1b(0x75, mode);
  issued();
}

// There is one waiting slot. The block owns the message from here until bta_fmtx_next_inq sends it
// again or the disable frees it.
void bta_fmtx_q_evt(BT_HDR *p_msg) {
  if (cb.p_q_msg != nullptr) GKI_freebuf(cb.p_q_msg);  // a disable replaces the waiting request
  cb.p_q_msg = p_msg;
  cb.msg_kept = TRUE;
}

void bta_fmtx_vsc_cmpl(BT_HDR *) {
  // Once per operation, and only when none of its commands is still outstanding.
  if (cb.op == BTA_FMTX_OP_NONE || !(cb.op & BTA_FMTX_OP_ISSUED) || cb.cmd_cnt != 0 || cb.cmpl_posted) return;
  cb.cmpl_posted = TRUE;
  bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT);
}

void bta_fmtx_int_cmpl(BT_HDR *) {
  cb.cmpl_posted = FALSE;
  const UINT8 op = cb.op;
  if (op < BTA_FMTX_OP_ISSUED || op == BTA_FMTX_OP_NONE) return;
  // The issued bit is removed before the completion runs, so 0x87 is handled as 0x07 and cannot be
  // completed a second time meanwhile.
  cb.op = static_cast<UINT8>(op & 0x7F);
  // An operation that ended early (a failed command) needs its interrupt guard no more.
  if (cb.intr_timer.event == BTA_FMTX_FLAG_TOUT_EVT) bta_sys_stop_timer(&cb.intr_timer);
  act_cmpl(cb.op);
  if (cb.state == BTA_FMTX_IDLE_ST) return;  // the disable ended and cleared the block
  cb.op = BTA_FMTX_OP_NONE;
  // The disable reports its status once it has finished.
  if ((op & 0x0F) != 1) cb.status = BTA_FMTX_OK;
}

// The waiting request is sent again only after the finished operation has been reported and op is
// free. After a completed disable the slot is already empty.
void bta_fmtx_next_inq(BT_HDR *p_msg) {
  bta_fmtx_int_cmpl(p_msg);
  if (BT_HDR *q = cb.p_q_msg) {
    cb.p_q_msg = nullptr;
    bta_sys_sendmsg(q);
  }
}

void bta_fmtx_flag_tout(BT_HDR *p_msg) {
  bta_sys_stop_timer(&cb.intr_timer);
  // Recorded first, so that the normal interrupt path below ends the operation with this status.
  cb.status = BTA_FMTX_ERR_TOUT;
  bta_fmtx_proc_intp(p_msg);
}

// The awaited flag, or its timeout, now lets the operation end. A tune first reads back its
// channel and ends with that answer; others end here unless commands are still outstanding, such
// as the one re-arming audio.
void bta_fmtx_proc_intp(BT_HDR *) {
  issued();
  bool read = false;
  if ((cb.op & 0x0F) == 3) {
    bta_fmtx_vnd_cmd_read(0x6B, 2);
    read = true;
  }
  if (cb.notif_flags == BTA_FMTX_NOTIF_AUDIO) arm_audio();
  if (!read) bta_fmtx_vsc_cmpl(nullptr);
}
