// Register access: one 0xFC15 command outstanding, the rest in a ring; completions, the
// chip's interrupt event and the registers whose values the module keeps.
#include <cstring>

#include "bta_fm_co.h"
#include "bta_fm_int.h"
#include "fm_regs.h"

namespace {

constexpr UINT16 kFmRegOpcode = 0xFC15;
constexpr UINT8 kHciCmdTimeout = 0x1F;

// One slot stays unused, so that equal head and tail can only mean an empty ring. With N slots, at
// most N-1 accesses fit.
UINT8 next_idx(UINT8 i) { return static_cast<UINT8>((i + 1) % BTA_FM_VCMD_Q_SIZE); }

// Builds the command as register, direction, then data. The high nibble of the type is the number
// of data bytes, so 0x20 from a two-byte write gives 2 and 0x40 from the search boundary gives 4.
// A read carries one data byte, the count of bytes wanted.
void snd_vendor_cmd(const tBTA_FM_VCMD &e) {
  UINT8 p[12];
  UINT8 n = 0;
  p[n++] = e.reg;
  p[n++] = e.type & BTA_FM_REG_READ;
  UINT8 len = static_cast<UINT8>((e.type & BTA_FM_REG_LEN_MASK) >> 4);
  if (e.reg == 0xF9 && !(e.type & BTA_FM_REG_READ)) {
    std::memcpy(p + n, bta_fm_cb.blend_mute, 8);  // the stored parameters, always all 8
    n += 8;
  } else {
    std::memcpy(p + n, e.data, len);
    n += len;
  }
  p_bta_fm_ops->vendor_cmd(kFmRegOpcode, n, p, bta_fm_i2c_cback);
}

// Needs a waiting entry, as it does not test for one. The entry is only passed by vcmd_next here;
// it stays at vcmd_head until bta_fm_proc_vsc has matched its completion against it.
void send_next() {
  tBTA_FM_VCMD &e = bta_fm_cb.vcmd[bta_fm_cb.vcmd_next];
  bta_fm_cb.vcmd_next = next_idx(bta_fm_cb.vcmd_next);
  snd_vendor_cmd(e);
}

// Appends one access and sends it at once if none is outstanding. Otherwise it waits until
// bta_fm_vsc_cmpl sends it after an earlier completion, so accesses go out in the order they were
// queued.
void enq(UINT8 reg, UINT8 type, UINT32 value) {
  bool idle = bta_fm_vcmd_no_pending();
  UINT8 t = bta_fm_cb.vcmd_tail;
  if (next_idx(t) == bta_fm_cb.vcmd_head) {
    // A full ring would wrap onto unanswered entries: fail the request instead.
    APPL_TRACE_ERROR("bta_fm: register queue full, reg 0x%02x dropped", reg);
    // Only a lower status is overwritten, so a failure with a higher code that was recorded
    // earlier still reaches the report.
    if (bta_fm_cb.status < BTA_FM_STATUS_CMD_FAILED) bta_fm_cb.status = BTA_FM_STATUS_CMD_FAILED;
    // The request still ends: its newest queued access carries the report.
    bta_fm_cb.vcmd[(t + BTA_FM_VCMD_Q_SIZE - 1) % BTA_FM_VCMD_Q_SIZE].type |= BTA_FM_REG_REPORT;
    return;
  }
  tBTA_FM_VCMD &e = bta_fm_cb.vcmd[t];
  std::memset(e.data, 0, sizeof(e.data));
  // Low byte first: the value 0x1234 becomes 0x34, 0x12, 0, 0, and the length in the type decides
  // how many of these bytes are sent.
  for (int i = 0; i < 4; ++i) e.data[i] = static_cast<UINT8>(value >> (8 * i));
  e.reg = reg;
  e.type = type;
  bta_fm_cb.vcmd_tail = next_idx(t);
  if (idle) send_next();
}

UINT16 u16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Interrupt flags of register 0x12; returns the event posted last, or 0.
UINT16 check_intp_evt(UINT16 flags) {
  tBTA_FM_CB &cb = bta_fm_cb;
  // The conditional applies to the whole OR: either the flag 0x0020 or audio mode 1 gives 1, and 2
  // needs both to be absent.
  cb.rpt_aud_mode = (flags & 0x0020) || cb.aud_mode == 1 ? 1 : 2;
  if (cb.op_flags & (BTA_FM_OP_MASK_WRITE | BTA_FM_OP_RUNNING)) {
    // Read by the mask write before the new mask took effect, or an operation is starting.
    cb.op_flags &= static_cast<UINT8>(~BTA_FM_OP_MASK_WRITE);
    return 0;
  }
  UINT16 evt = 0;
  auto post = [&](UINT16 e) {
    bta_fm_post_msg(e, nullptr);
    evt = e;
  };
  // Tested apart from the chain below, so a pause can be posted together with one other event. The
  // return value then names the later one.
  if (flags & 0x0010) post(BTA_FM_AUD_PAUSE_EVT);
  if (flags & 0x0003) {
    cb.op_flags &= static_cast<UINT8>(~BTA_FM_OP_AWAIT_INTR);
    if (flags & 0x0002) {
      cb.status = BTA_FM_STATUS_SCAN_FAIL;
      post(BTA_FM_INTRP_EVT);
    } else {
      // This bit is what later lets the 0x0200 flag start an RDS read outside an RDS search.
      cb.flags |= 0x10;
      // An RDS search first listens whether the station carries the condition.
      post((cb.pending_evt & 0x7F) == BTA_FM_SEARCH_EVT && cb.rds_cond.set ? BTA_FM_RDS_SCAN_EVT
                                                                          : BTA_FM_INTRP_EVT);
    }
  } else if (flags & 0x0800) {
    APPL_TRACE_DEBUG("B-Block match when RDS Search in progress");
    post(BTA_FM_INTRP_EVT);
  } else if (flags & 0x0200) {
    if (cb.rds_cond.set) {
      APPL_TRACE_DEBUG("Waterline meet when RDS Search in progress");
      post(BTA_FM_INTRP_EVT);
    } else if ((cb.flags & 0x10) && (cb.rds_mode & 0x01)) {
      APPL_TRACE_DEBUG("detect WLINE interrupt, read RDS now ");
      post(BTA_FM_RDS_READ_TOUT_EVT);
    }
  }
  return evt;
}

// RDS data of register 0x80: the blocks up to the end marker.
void rds_data(const UINT8 *data, UINT16 n_param) {
  // While one of these two operations is pending the data is dropped, reaching neither the AF
  // check nor the RDS decoder.
  if (bta_fm_cb.pending_evt == BTA_FM_SEARCH_CMPL_EVT || bta_fm_cb.pending_evt == BTA_FM_RDS_MODE_EVT) return;
  UINT16 len = 0;
  // n_param counts the three header bytes as well. With 9 there are 6 data bytes: i runs through 0
  // and 3 and stops at 6, giving two whole blocks. With 10 the odd seventh byte is left out.
  if (n_param > 5) {
    UINT16 i = 0;
    // Blocks start at parameter byte 3; i counts data bytes, stopping before the end.
    for (; i + 5 < n_param; i = static_cast<UINT16>(i + 3))
      if (data[i] == 0x7C && data[i + 1] == 0xFF && data[i + 2] == 0xFF) break;
    len = i;
  }
  if (bta_fm_cb.flags & 0x02) bta_fm_af_ber_check(data, len);
  bta_fm_co_rds_data(const_cast<UINT8 *>(data), len);
}

// Stores the value of a checked read according to its register. n must be at least 3, or dl would
// wrap to a huge length; bta_fm_proc_vsc fails shorter answers before they get here. Only register
// 0x12 can return an event, the other registers return 0.
UINT16 check_reg_param(UINT8 reg, const UINT8 *param, UINT16 n) {
  tBTA_FM_CB &cb = bta_fm_cb;
  const UINT8 *d = param + 3;
  UINT16 dl = static_cast<UINT16>(n - 3);
  switch (reg) {
    case 0x0A:
      if (dl >= 2) {
        cb.cur_freq = u16(d);
        APPL_TRACE_DEBUG("I2C_FM_REG_FM_FLAG :: Current Freq = %d ", cb.cur_freq);
      }
      break;
    case 0x0F:
      if (dl >= 1) {
        // Turns the low seven bits of a negative reading into its magnitude: 0xB0 leaves 0x30,
        // which is 48, and 128 - 48 gives 80. A larger result therefore means a weaker signal.
        cb.rssi = static_cast<UINT8>(128 - (d[0] & 0x7F));
        APPL_TRACE_DEBUG("I2C_FM_REG_RSSI:: RSSI = %02x! p_cb->rssi = %d", d[0], cb.rssi);
      }
      break;
    case 0x12:
      if (dl >= 2) return check_intp_evt(u16(d));
      break;
    case 0x4D:
      if (dl >= 1) {
        cb.pcm_reg = d[0];
        APPL_TRACE_DEBUG("I2C_FM_REG_PCM_ROUTE:: pcm_reg = %02x!", cb.pcm_reg);
      }
      break;
    case 0x80: rds_data(d, n); break;
    case 0x90:
      if (dl >= 1) bta_fm_af_fail_code(d[0]);
      break;
    case 0xDF:
      if (dl >= 1) cb.snr = d[0];
      break;
    case 0xF8:
      if (dl >= 2) cb.volume = u16(d);
      break;
    case 0xFC:
      if (dl >= 1) cb.sch_method = d[0];
      break;
    case 0xFF:
      // Outside a search the list holds noise samples, for the noise-floor estimation.
      if ((cb.pending_evt & 0x7F) == BTA_FM_SEARCH_EVT) bta_fm_decode_station(d, dl);
      else bta_fm_nfe_samples(d, dl);
      break;
    default: APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg); break;
  }
  return 0;
}

}  // namespace

const char *bta_fm_dbg_reg_code(UINT8 reg) { return fm_reg_name(reg); }

// The entry from head to next is the outstanding one, those from next to tail are waiting. Empty
// means neither kind is left.
BOOLEAN bta_fm_vcmd_empty(void) { return bta_fm_cb.vcmd_head == bta_fm_cb.vcmd_tail; }
// True also when entries still wait between next and tail; it only says that no answer is
// expected.
BOOLEAN bta_fm_vcmd_no_pending(void) { return bta_fm_cb.vcmd_head == bta_fm_cb.vcmd_next; }

// The count travels as the single data byte. Of the caller's flags only the report bit is let
// through, so the others cannot disturb the length or direction.
void bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 count) {
  enq(reg, static_cast<UINT8>(0x19 | (flags & BTA_FM_REG_REPORT)), count);
}
// The length goes into the high nibble of the type, so flags must leave that nibble clear; the
// same holds for the other writes.
void bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 flags) {
  enq(reg, static_cast<UINT8>(flags | 0x10), value);
}
void bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 flags) {
  enq(reg, static_cast<UINT8>(flags | 0x20), value);
}
// Both bounds share one four-byte write: upper fills bytes 0 and 1, lower bytes 2 and 3, each low
// byte first.
void bta_fm_write_search_boundary(UINT16 upper, UINT16 lower, UINT8 flags) {
  enq(0xFB, static_cast<UINT8>(flags | 0x40), static_cast<UINT32>(upper) | (static_cast<UINT32>(lower) << 16));
}

// The mark is set before the read of 0x12 is queued, so that check_intp_evt discards the flags
// this read returns. The guard timer starts only when the caller passes no flags.
void bta_fm_set_mask(UINT16 mask, UINT8 flags, UINT16 timer_evt, UINT32 timeout_ms) {
  bta_fm_cb.op_flags |= BTA_FM_OP_MASK_WRITE;
  bta_fm_vnd_cmd_read(0x12, 0, 2);
  bta_fm_vnd_cmd_write_2b(0x10, mask, static_cast<UINT8>(BTA_FM_REG_CHECKED | flags));
  if (flags == 0) bta_sys_start_timer(&bta_fm_cb.timer, timer_evt, static_cast<INT32>(timeout_ms));
}

// Forgets the outstanding access along with the waiting ones. If its answer still arrives while
// nothing is pending, bta_fm_proc_vsc treats it as not matching.
void bta_fm_flush_queue(void) {
  bta_fm_cb.vcmd_tail = bta_fm_cb.vcmd_head;
  bta_fm_cb.vcmd_next = bta_fm_cb.vcmd_head;
}

// The completion, copied within its length into a message for the BTU task.
void bta_fm_i2c_cback(tBTM_VSC_CMPL *p) {
  BT_HDR *m = bta_sys_get_msg(BTA_FM_VSC_EVT, sizeof(tBTA_FM_VSC_MSG));
  if (m == nullptr) return;
  if (p != nullptr) {
    auto *b = bta_sys_body<tBTA_FM_VSC_MSG>(m);
    b->opcode = p->opcode;
    // A longer answer is cut to the size of the message's buffer, and param_len then tells the cut
    // length, so later length checks stay true to what was copied.
    b->param_len = p->param_len < BTA_FM_VSC_MAX ? p->param_len : BTA_FM_VSC_MAX;
    if (p->p_param_buf != nullptr) std::memcpy(b->param, p->p_param_buf, b->param_len);
    else b->param_len = 0;
  }
  bta_sys_sendmsg(m);
}

void bta_fm_rcv_intrp_cback(UINT8 len, UINT8 *p) {
  // An empty event carries nothing to read.
  if (len == 0 || p == nullptr || p[0] != 0x08) return;
  // Flags read while an operation is starting would be dropped by check_intp_evt, so no read is
  // asked for.
  if (bta_fm_cb.op_flags & BTA_FM_OP_RUNNING) return;
  APPL_TRACE_DEBUG("****************bta_fm_rcv_intrp_cback: len = %d ", len);
  bta_fm_post_msg(BTA_FM_VSE_EVT, nullptr);
}

// The interrupt has come, so its guard timer is stopped first. The flags themselves arrive with
// the completion of this read and are sorted out by check_intp_evt.
void bta_fm_proc_vse(BT_HDR *) {
  bta_sys_stop_timer(&bta_fm_cb.timer);
  bta_fm_vnd_cmd_read(0x12, 0, 2);
}

// Matches an answer with the entry at the head, takes it off the ring, evaluates it and runs the
// state machine. Parameter byte 0 is the status, byte 1 the register, byte 2 the direction.
void bta_fm_proc_vsc(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  const auto *b = bta_sys_body<tBTA_FM_VSC_MSG>(p_msg);
  UINT16 n = b->param_len;
  // Fewer than 3 bytes (a Command Status answer or the guard's time-out) is a failure.
  UINT8 hci_status = n >= 1 ? b->param[0] : kHciCmdTimeout;
  UINT8 reg = n >= 2 ? b->param[1] : 0;
  UINT8 is_read = n >= 3 ? b->param[2] : 0xFF;
  bool failed = false, dequeued = false, reg_exception = true;
  UINT8 type = 0;
  UINT16 posted = 0;
  // Taken before the head moves on, for the comparison and for the trace below.
  UINT8 pend_reg = cb.vcmd[cb.vcmd_head].reg;
  if (hci_status == kHciCmdTimeout || n < 3) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() HCI command timeout");
    failed = true;
    reg_exception = n >= 2;
  } else if (bta_fm_vcmd_no_pending() || reg != pend_reg) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() Not matching i2c callback");
    failed = true;
    reg_exception = false;
  } else {
    type = cb.vcmd[cb.vcmd_head].type;
    cb.vcmd_head = next_idx(cb.vcmd_head);
    dequeued = true;
    if (hci_status != 0) {
      failed = true;
    } else if (type & BTA_FM_REG_CHECKED) {
      bool read = type & BTA_FM_REG_READ;
      if (is_read != (read ? 1 : 0)) {
        failed = true;
      } else if (read) {
        posted = check_reg_param(reg, b->param, n);
      } else if (reg == 0x10) {
        cb.op_flags &= static_cast<UINT8>(~BTA_FM_OP_RUNNING);
      }
    } else {
      APPL_TRACE_DEBUG("bta_fm_proc_vsc:: got async call back");
    }
  }
  // A refused access to 0xFC that was matched and dequeued is tolerated: status and queue stay as
  // they are and the next access follows. Any other failure drops the whole queue and forces the
  // report, since the accesses that would have carried it are gone.
  if (failed && !(reg_exception && reg == 0xFC && dequeued)) {
    bta_fm_flush_queue();
    if (cb.status < BTA_FM_STATUS_CMD_FAILED) cb.status = BTA_FM_STATUS_CMD_FAILED;
    cb.op_flags &= static_cast<UINT8>(~(BTA_FM_OP_MASK_WRITE | BTA_FM_OP_RUNNING));
    type |= BTA_FM_REG_REPORT;
    APPL_TRACE_ERROR("is_write ? [%d] status = [0x%02x] i2c = [0x%02x] (vs [0x%02x])", is_read == 0, hci_status,
                     reg, pend_reg);
  }
  if (type & BTA_FM_REG_REPORT) cb.pending_evt |= 0x80;
  // An access that has already gone out brings its own completion, which runs the state machine
  // again.
  if (posted != 0 && !bta_fm_vcmd_no_pending()) return;
  bta_fm_sm_execute(BTA_FM_VSC_CMPL_EVT, nullptr);
}

void bta_fm_vsc_cmpl(BT_HDR *) {
  if (!bta_fm_vcmd_empty()) {
    if (bta_fm_vcmd_no_pending()) send_next();
    return;
  }
  // The top bit, set by bta_fm_proc_vsc, marks the operation as ready to report once the ring is
  // empty. 0xFF is unchanged by setting that bit and is left out, so it leads to no completion.
  if (bta_fm_cb.pending_evt >= 0x80 && bta_fm_cb.pending_evt < 0xFF) bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
}
