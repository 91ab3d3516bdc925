// Register access of the FM transmitter: vendor command 0xFC82 {register, 1 read / 0
// write, byte count or bytes}, the count of commands outstanding, the values read back,
// the arming of interrupts, the chip's interrupt event and the best-channel merge.
#include <cstring>

#include "bt_trace.h"
#include "bta_fmtx_int.h"
#include "fmtx_regs.h"

namespace {

tBTA_FMTX_CB &cb = bta_fmtx_cb;
UINT32 g_sent = 0;

UINT16 u16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// A failed command fails its step, which then ends once its commands are done: a read
// back or an interrupt it waited for would never come.
void failed() {
  if (cb.status < BTA_FMTX_ERR_VSC) cb.status = BTA_FMTX_ERR_VSC;
  if (cb.op != BTA_FMTX_OP_NONE) cb.op |= BTA_FMTX_OP_ISSUED;
}

// A command neither sent nor counted fails its step, which still ends: with nothing else
// outstanding no completion would ever come to end it.
void not_sent(UINT8 reg) {
  APPL_TRACE_ERROR("bta_fmtx: command for 0x%02x not sent", reg);
  failed();
  if (cb.cmd_cnt == 0) bta_fmtx_post_msg(BTA_FMTX_VSC_CMPL_EVT);
}

tBTM_STATUS vendor_cmd(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb) {
  return BTM_VendorSpecificCommand(opcode, len, p, p_cb);
}

// The interrupt flags of 0xBF; true when an event was posted.
bool check_flags(UINT16 flags) {
  if (cb.intr_flags & 0x01) {  // read by the arming: the chip forgets what came before
    cb.intr_flags &= static_cast<UINT8>(~0x01);
    return false;
  }
  bool posted = false;
  if (flags & 0x0010) {
    bta_fmtx_post_msg(BTA_FMTX_AUD_INTP_EVT);
    posted = true;
  }
  if (flags & 0x0020) {
    bta_fmtx_post_msg(BTA_FMTX_SCAN_INTP_EVT);
    posted = true;
  } else if (flags & 0x0118) {
    bta_fmtx_post_msg(BTA_FMTX_INTP_EVT);
    posted = true;
  }
  return posted;
}

// A value read back; n bytes of it are present. True when an event was posted.
bool check_reg_param(UINT8 reg, const UINT8 *v, UINT16 n) {
  auto need = [&](UINT16 k) {
    if (n >= k) return true;
    APPL_TRACE_ERROR("bta_fmtx: read of 0x%02x gave %d bytes", reg, n);
    failed();
    return false;
  };
  switch (reg) {
    case 0x6B:
      if (!need(2)) break;
      cb.chnl_setting = u16(v);
      cb.freq = static_cast<UINT16>(bta_fmtx_low_bound(cb.region) + cb.chnl_setting * bta_fmtx_spacing(cb.bw));
      APPL_TRACE_DEBUG("channel setting = %d freq = %d", cb.chnl_setting, cb.freq);
      break;
    case 0x77:
    case 0xD0:
      if (!need(1)) break;
      cb.rssi = static_cast<UINT8>(128 - (v[0] & 0x7F));
      APPL_TRACE_DEBUG("I2C_FMTX_SCAN_START:: RSSI = 0x%02x (2-compl), p_cb->rssi = %d", v[0], cb.rssi);
      break;
    case 0x79: break;
    case 0xA3:
      if (!need(1)) break;
      cb.ctrl_reg = static_cast<UINT8>((v[0] & 0x8D) | cb.aud_mode_bits | cb.preemph_bits | (cb.region << 6));
      bta_fmtx_vnd_cmd_write_1b(0xA3, cb.ctrl_reg);
      cb.op |= BTA_FMTX_OP_ISSUED;
      break;
    case 0xBF:
      if (!need(2)) break;
      return check_flags(u16(v));
    case 0xD7:
      if (!need(1)) break;
      cb.aud_detect = v[0] & 0x03;
      break;
    case 0xFF:
      bta_fmtx_merge_scan(v, n);
      for (UINT8 i = 0; cb.p_chnl_list != nullptr && i < cb.chnls_wanted; ++i)
        APPL_TRACE_DEBUG("chanl[%d] freq = %d rssi = -%d", i, cb.p_chnl_list[i].freq, cb.p_chnl_list[i].rssi);
      break;
    default: APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg); break;
  }
  return false;
}

}  // namespace

const tBTA_FMTX_OPS bta_fmtx_default_ops = {vendor_cmd, BTM_RegisterForVSEvents};
const tBTA_FMTX_OPS *p_bta_fmtx_ops = &bta_fmtx_default_ops;
void bta_fmtx_set_ops(const tBTA_FMTX_OPS *p_ops) { p_bta_fmtx_ops = p_ops != nullptr ? p_ops : &bta_fmtx_default_ops; }

const char *bta_fmtx_dbg_reg_code(UINT8 reg) {
  const char *name = fmtx_reg_name(reg);
  if (name == nullptr) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR("bta_fmtx_dbg_reg_code : unknown i2c addr %x", reg);
    return "??? Unknown register ???";
  }
  return name;
}

UINT32 bta_fmtx_cmds_sent(void) { return g_sent; }

void bta_fmtx_snd_vendor_cmd(UINT8 reg, const UINT8 *p_data, UINT8 dir, UINT8 len) {
  // The register and direction bytes come first: 253 data bytes fill HCI's 255.
  if (len > BTA_FMTX_RAW_PIECE) {
    APPL_TRACE_ERROR("bta_fmtx: %d bytes for 0x%02x do not fit one command", len, reg);
    failed();
    return;
  }
  auto *p = static_cast<UINT8 *>(GKI_getbuf(static_cast<UINT16>(len + 2)));
  if (p == nullptr) {
    not_sent(reg);
    return;
  }
  if (appl_trace_level > 4)
    APPL_TRACE_DEBUG("%s i2c = [%s] length =%d", dir == 1 ? "read" : "write", bta_fmtx_dbg_reg_code(reg), len);
  ++cb.cmd_cnt;
  ++g_sent;
  p[0] = reg;
  p[1] = dir;
  if (len > 0) std::memcpy(p + 2, p_data, len);
  if (p_bta_fmtx_ops->vendor_cmd(BTA_FMTX_REG_OPCODE, static_cast<UINT8>(len + 2), p, bta_fmtx_i2c_cback) !=
      BTM_CMD_STARTED) {
    if (cb.cmd_cnt > 0) --cb.cmd_cnt;  // no completion will come
    not_sent(reg);
  }
  GKI_freebuf(p);
}

void bta_fmtx_vnd_cmd_read(UINT8 reg, UINT8 count) { bta_fmtx_snd_vendor_cmd(reg, &count, 1, 1); }
void bta_fmtx_vnd_cmd_write_1b(UINT8 reg, UINT8 value) { bta_fmtx_snd_vendor_cmd(reg, &value, 0, 1); }
void bta_fmtx_vnd_cmd_write_2b(UINT8 reg, UINT16 value) {
  const UINT8 b[2] = {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8)};
  bta_fmtx_snd_vendor_cmd(reg, b, 0, 2);
}
void bta_fmtx_vnd_cmd_write_mb(UINT8 reg, UINT8 len, const UINT8 *p_data) {
  bta_fmtx_snd_vendor_cmd(reg, p_data, 0, len);
}

void bta_fmtx_set_mask(UINT16 mask, BOOLEAN no_timer, UINT16 event, UINT32 ms) {
  cb.intr_flags |= 0x01;
  bta_fmtx_vnd_cmd_read(0xBF, 2);
  bta_fmtx_vnd_cmd_write_2b(0xBB, mask);
  if (!no_timer) bta_sys_start_timer(&cb.intr_timer, event, static_cast<INT32>(ms));
  else cb.op |= BTA_FMTX_OP_ISSUED;
}

void bta_fmtx_i2c_cback(tBTM_VSC_CMPL *p) {
  if (cb.cmd_cnt > 0) --cb.cmd_cnt;
  const UINT8 *d = p != nullptr ? p->p_param_buf : nullptr;
  const UINT16 n = d != nullptr ? p->param_len : 0;
  if (appl_trace_level > 4) {
    APPL_TRACE_DEBUG("bta_fmtx_i2c_cback  OpCode: 0x%02x  Data Len: %d  Data: 0x%02x 0x%02x 0x%02x",
                     p != nullptr ? p->opcode : 0, n, n > 0 ? d[0] : 0, n > 1 ? d[1] : 0, n > 2 ? d[2] : 0);
    APPL_TRACE_DEBUG("bta_fmtx_i2c_cback  cmd counter = %d", cb.cmd_cnt);
  }
  bool posted = false;
  // Fewer than 3 bytes (a Command Status answer, the command guard's time-out) is a failure.
  if (n < 3 || d[0] != 0) {
    if (appl_trace_level != 0) APPL_TRACE_ERROR("VSC error code: %d", n > 0 ? d[0] : 0xFF);
    APPL_TRACE_DEBUG("bta_fmtx_i2c_cback:: status = %02x i2c = %02x read? %d", n > 0 ? d[0] : 0xFF,
                     n > 1 ? d[1] : 0, n > 2 ? d[2] : 0);
    failed();
  } else if (d[2] == 1) {
    posted = check_reg_param(d[1], d + 3, static_cast<UINT16>(n - 3));
  }
  if (!posted && cb.cmd_cnt == 0) bta_fmtx_post_msg(BTA_FMTX_VSC_CMPL_EVT);
}

void bta_fmtx_rcv_intrp_cback(UINT8 len, UINT8 *p) {
  if (len == 0 || p == nullptr || p[0] != 0x08) return;
  APPL_TRACE_DEBUG("****************bta_fmtx_rcv_intrp_cback: len = %d ", len);
  // The interrupt guard runs on until the operation ends: the receiver's interrupts share
  // this event, a flag may not be the one awaited, and the timer also counts the settle
  // time after power-up.
  bta_fmtx_vnd_cmd_read(0xBF, 2);
}

// One strength byte per channel from the scan start; the list keeps the largest
// magnitudes (the weakest signals) first, an equal one never displacing an entry.
void bta_fmtx_merge_scan(const UINT8 *p, UINT16 n) {
  tBTA_FMTX_CHNL *list = cb.p_chnl_list;
  if (list == nullptr || cb.chnls_wanted == 0) return;
  const UINT16 sp = bta_fmtx_spacing(cb.bw);
  const UINT16 chnls = cb.scan_end >= cb.scan_start ? static_cast<UINT16>((cb.scan_end - cb.scan_start) / sp + 1) : 0;
  if (n > chnls) n = chnls;  // no channel past the scan end
  for (UINT16 i = 0; i < n && p[i] != 0; ++i) {
    const UINT8 m = static_cast<UINT8>(128 - (p[i] & 0x7F));
    for (UINT8 k = 0; k < cb.chnls_wanted; ++k) {
      if (list[k].rssi >= m) continue;
      std::memmove(&list[k + 1], &list[k], (cb.chnls_wanted - 1 - k) * sizeof(tBTA_FMTX_CHNL));
      list[k].freq = static_cast<UINT16>(cb.scan_start + i * sp);
      list[k].rssi = m;
      list[k].spare = 0;
      break;
    }
  }
}
