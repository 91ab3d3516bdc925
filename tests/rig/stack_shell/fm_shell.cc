// The stack shell's FM receiver commands: one line per call and one per report.
//   fm enable FEATURES_HEX | fm disable | fm tune FREQ (10 kHz units) | fm mute 0|1 |
//   fm volume N | fm search MODE_HEX [THRESH [COND_TYPE COND_VALUE]] |
//   fm combo START END THRESH DIR_HEX METHOD MULTI | fm abort | fm step 0|16 |
//   fm rds 0|1|on|off | fm readrds | fm quality 0|1 | fm region N | fm path N | fm audmode N |
//   fm af PI_HEX RSSI SNR WEAK FREQ... | fm af off | fm nfe LEVEL |
//   rds mask HEX (the decoder's event mask for the next "fm rds on") | rds reset
// The RDS decoder's events print as "rds ..." lines.
#include "fm_shell.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "bta_fm_api.h"
#include "bta_fm_co.h"
#include "bta_fm_int.h"

namespace {

// Every fm or rds line stores its output function here before making any call, so fm_cb can use it
// without a check, while co_hook and rds_cb test for null first. The pointer stays set after the
// command returns, so the function has to remain callable for as long as reports can arrive.
FmShellOut *g_out = nullptr;

void fm_cb(UINT8 event, tBTA_FM *p) {
  const UINT8 *b = p->bytes;
  switch (event) {
    case BTA_FM_TUNE_EVT:
    case BTA_FM_SEARCH_CMPL_EVT:
      g_out("fm event=%u status=%u rssi=%u freq=%u", event, b[0], b[1], b[2] | (b[3] << 8));
      break;
    case BTA_FM_SEARCH_EVT:
      // The cast makes the last byte signed, so 0xFE prints as -2 and not 254.
      g_out("fm event=%u rssi=%u freq=%u cos=%d", event, b[0], b[2] | (b[3] << 8), static_cast<INT8>(b[4]));
      break;
    case BTA_FM_RDS_MODE_EVT: g_out("fm event=%u status=%u rds=%u af=%u", event, b[0], b[1], b[2]); break;
    case BTA_FM_AUD_DATA_EVT: g_out("fm event=%u status=%u rssi=%u mode=%u", event, b[0], b[1], b[2]); break;
    case BTA_FM_AUD_MODE_EVT:
    case BTA_FM_SCAN_STEP_EVT:
    case BTA_FM_AUD_PATH_EVT:
    case BTA_FM_SET_REGION_EVT: g_out("fm event=%u status=%u value=%u", event, b[0], b[1]); break;
    case BTA_FM_MUTE_AUD_EVT: g_out("fm event=%u status=%u muted=%u", event, b[0], b[1]); break;
    // The volume is 16 bits wide and starts at byte 2; byte 1 is skipped.
    case BTA_FM_VOLUME_EVT: g_out("fm event=%u status=%u volume=%u", event, b[0], b[2] | (b[3] << 8)); break;
    case BTA_FM_NFL_EVT: g_out("fm event=%u status=%u floor=%u", event, b[0], b[1]); break;
    case BTA_FM_AF_JMP_EVT:
      g_out("fm event=%u status=%u rssi=%u freq=%u", event, b[0], b[1], b[2] | (b[3] << 8));
      break;
    default: g_out("fm event=%u status=%u", event, b[0]); break;
  }
}

// The RDS call-outs, one line each.
void co_hook(UINT8 what, const UINT8 *p, UINT16 len) {
  if (g_out == nullptr) return;
  // An init call with no payload prints rbds=0.
  if (what == 0) g_out("fm rds init rbds=%u", p != nullptr && len > 0 ? p[0] : 0);
  else if (what == 1) g_out("fm rds close");
  else g_out("fm rds data len=%u", len);
}

// Copies a fixed-width field that need not end in a zero: it stops after n bytes or at the first
// zero, whichever comes first. Bytes outside printable ASCII become dots, so a carriage return in
// the text cannot split the report line.
std::string text(const char *p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? p[i] : '.';
  return s;
}

// n= shows the count as reported, while the loop also stops at BTA_FM_AF_MAX to stay inside the
// array.
std::string af_list(const tBTA_FM_AF_LIST *af) {
  std::string s = "method=" + std::to_string(af->method) + " n=" + std::to_string(af->num);
  for (int i = 0; i < af->num && i < BTA_FM_AF_MAX; ++i) s += " " + std::to_string(af->freq[i]);
  return s;
}

// The decoder's reports, one line each.
void rds_cb(UINT8 evt, tBTA_FM_RDS *d, UINT8) {
  if (g_out == nullptr) return;
  switch (evt) {
    case BTA_RDS_REG_EVT: g_out("rds reg result=%u", d->reg_result); break;
    case BTA_RDS_PI_EVT: g_out("rds pi=%04X", d->pi); break;
    // The temporary string lives until the end of the full expression, so c_str() stays valid
    // throughout the g_out call.
    case BTA_RDS_TPY_EVT: g_out("rds pty=%u name='%s'", d->pty.pty, text(d->pty.p_name, 8).c_str()); break;
    // Two separate bits of one byte: 0x14 prints tp=1 ta=1, and 0x10 prints tp=0 ta=1.
    case BTA_RDS_TP_EVT: g_out("rds tp=%u ta=%u", (d->tp_ta & 0x04) ? 1 : 0, (d->tp_ta & 0x10) ? 1 : 0); break;
    case BTA_RDS_DI_EVT: g_out("rds di=%u", d->di); break;
    case BTA_RDS_MS_EVT: g_out("rds ms=%u", d->ms); break;
    case BTA_RDS_AF_EVT: g_out("rds af %s", af_list(d->p_af).c_str()); break;
    case BTA_RDS_PS_EVT: g_out("rds ps='%s'", text(d->p_ps, 8).c_str()); break;
    case BTA_RDS_TPYN_EVT: g_out("rds ptyn='%s'", text(d->p_ptyn, 8).c_str()); break;
    case BTA_RDS_RT_EVT:
      g_out("rds rt group=%02X complete=%u text='%s'", d->rt.grp_type, d->rt.complete, text(d->rt.p_text, 64).c_str());
      break;
    case BTA_RDS_PIN_EVT: g_out("rds pin day=%u %02u:%02u", d->pin.day, d->pin.hour, d->pin.minute); break;
    case BTA_RDS_CT_EVT:
      g_out("rds ct mjd=%u %02u:%02u offset=%c%u", d->ct.mjd, d->ct.hour, d->ct.minute, d->ct.sign ? '-' : '+',
            d->ct.offset);
      break;
    case BTA_RDS_ODA_EVT:
    case BTA_RDS_TMC_EVT:
      // Both events are read through the oda member; only the printed word differs.
      g_out("rds %s aid=%04X group=%02X seg=%u c=%04X d=%04X", evt == BTA_RDS_ODA_EVT ? "oda" : "tmc", d->oda.aid,
            d->oda.grp_type, d->oda.seg, d->oda.blk_c, d->oda.blk_d);
      break;
    case BTA_RDS_TDC_EVT: g_out("rds tdc channel=%u len=%u", d->tdc.chnl, d->tdc.len); break;
    case BTA_RDS_EWS_EVT: g_out("rds ews b=%u c=%04X d=%04X", d->ews.b_bits, d->ews.blk_c, d->ews.blk_d); break;
    case BTA_RDS_SLC_EVT: g_out("rds slc variant=%u", d->slc.variant); break;
    case BTA_RDS_CODE_TBL_EVT: g_out("rds code_table=%u", d->code_tbl); break;
    case BTA_RDS_EON_EVT: g_out("rds eon pi=%04X kind=%u", d->eon.pi, d->eon.kind); break;
    case BTA_RDS_RTP_EVT: g_out("rds rtp tags=%u", d->p_rtp->num_tags); break;
    default: break;  // the statistics of every feed would drown the rest
  }
}

// The last state requested with "fm rds", not one confirmed by the receiver. BTA_FmSetRDSMode
// takes the RDS and AF settings together, so "fm af" passes this value again to leave RDS as it
// was.
bool g_rds_on = false;

}  // namespace

bool fm_shell_command(const std::string &cmd, std::istream &in, FmShellOut *out) {
  if (cmd != "fm" && cmd != "rds") return false;
  g_out = out;
  // Installed before the command is dispatched, so reports caused by the very first line already
  // find their handlers. Repeating this on later lines just stores the same pointers.
  bta_fm_co_hook = co_hook;
  bta_fm_co_rds_cback = rds_cb;
  std::string sub;
  in >> sub;
  unsigned v = 0;
  if (cmd == "rds") {
    std::string m;
    if (sub == "mask" && (in >> m)) {
      bta_fm_co_rds_mask = static_cast<UINT32>(std::strtoul(m.c_str(), nullptr, 16));
      // load() takes a plain value out, since the atomic object itself cannot go through a
      // variadic call.
      out("rds mask=%X", bta_fm_co_rds_mask.load());
    } else if (sub == "reset") {
      out("rds reset result=%u", BTA_FmRDSResetDecoder(BTA_FM_CO_RDS_APP));
    } else {
      out("error bad rds command");
    }
    return true;
  }
  if (sub == "enable") {
    std::string f;
    in >> f;
    v = static_cast<unsigned>(std::strtoul(f.c_str(), nullptr, 16));
    // The comparison turns a zero return into posted=1 and anything else into posted=0.
    out("fm enable posted=%u", BTA_FmEnable(static_cast<UINT8>(v), fm_cb, 1) == 0);
  } else if (sub == "disable") {
    BTA_FmDisable();
  } else if (sub == "tune" && (in >> v)) {
    BTA_FmTuneFreq(static_cast<UINT16>(v));
  } else if (sub == "mute" && (in >> v)) {
    BTA_FmMute(v != 0);
  } else if (sub == "volume" && (in >> v)) {
    BTA_FmVolumeControl(static_cast<UINT16>(v));
  } else if (sub == "search") {
    std::string m;
    in >> m;
    unsigned th = 0, type = 0, val = 0;
    in >> th;
    UINT8 cond[2] = {0, 0};
    // The condition counts only if both numbers are read. "fm search 80 105 1" gives mode 0x80 and
    // threshold 105, but passes a null condition because the value is missing.
    bool has_cond = static_cast<bool>(in >> type >> val);
    cond[0] = static_cast<UINT8>(type);
    cond[1] = static_cast<UINT8>(val);
    // Absent optional operands leave the stream failed, so the state is reset before it goes back
    // to the caller.
    in.clear();
    BTA_FmSearchFreq(static_cast<UINT8>(std::strtoul(m.c_str(), nullptr, 16)), static_cast<UINT8>(th),
                     has_cond ? cond : nullptr);
  } else if (sub == "combo") {
    unsigned a = 0, b = 0, th = 0, method = 0, multi = 0;
    std::string d;
    // All six operands are required. The direction is read as a string because it is hexadecimal
    // and the stream would parse it as decimal.
    if (in >> a >> b >> th >> d >> method >> multi)
      BTA_FmComboSearch(static_cast<UINT16>(a), static_cast<UINT16>(b), static_cast<UINT8>(th),
                        static_cast<UINT8>(std::strtoul(d.c_str(), nullptr, 16)), static_cast<UINT8>(method),
                        static_cast<UINT8>(multi), nullptr);
    else
      out("error bad fm command");
  } else if (sub == "abort") {
    BTA_FmSearchAbort();
  } else if (sub == "step" && (in >> v)) {
    BTA_FmSetScanStep(static_cast<UINT8>(v));
  } else if (sub == "rds") {
    std::string a;
    in >> a;
    if (a == "on" || a == "1" || a == "off" || a == "0") {
      g_rds_on = a == "on" || a == "1";
      // FALSE also switches AF off, so "fm rds on" after "fm af" ends AF switching until it is
      // requested again.
      BTA_FmSetRDSMode(g_rds_on, FALSE, nullptr);
    } else {
      out("error bad fm command");
    }
  } else if (sub == "af") {
    std::string pi;
    unsigned rssi = 0, snr = 0, weak = 0, f = 0;
    if ((in >> pi) && pi == "off") {
      BTA_FmSetRDSMode(g_rds_on, FALSE, nullptr);
    } else if (in >> rssi >> snr >> weak) {
      // The block is filled by fixed offsets: PI at 0, count at 2, one byte per entry from 4,
      // two-byte frequencies from 30, thresholds at 80 to 82. BTA_FM_AF_MAX must not exceed 25,
      // since a 26th frequency would land on byte 80.
      UINT8 prm[BTA_FM_AF_PARAM_LEN] = {};
      UINT16 p = static_cast<UINT16>(std::strtoul(pi.c_str(), nullptr, 16));
      prm[0] = static_cast<UINT8>(p);
      prm[1] = static_cast<UINT8>(p >> 8);
      UINT8 n = 0;
      // The limit is tested before reading, so no entry is taken beyond it. A second frequency of
      // 8750 sets byte 5 to 1, byte 32 to 0x2E and byte 33 to 0x22.
      while (n < BTA_FM_AF_MAX && (in >> f)) {
        prm[4 + n] = 1;
        prm[30 + 2 * n] = static_cast<UINT8>(f);
        prm[31 + 2 * n] = static_cast<UINT8>(f >> 8);
        ++n;
      }
      // The loop normally ends on a failed read at the end of the line, which is expected here and
      // not an error.
      in.clear();
      prm[2] = n;
      prm[80] = static_cast<UINT8>(rssi);
      prm[81] = static_cast<UINT8>(snr);
      prm[82] = static_cast<UINT8>(weak);
      BTA_FmSetRDSMode(g_rds_on, TRUE, prm);
    } else {
      out("error bad fm command");
    }
  } else if (sub == "nfe" && (in >> v)) {
    BTA_FmEstNoiseFloor(static_cast<UINT8>(v));
  } else if (sub == "readrds") {
    BTA_FmReadRDS();
  } else if (sub == "quality" && (in >> v)) {
    BTA_FmReadAudioQuality(v != 0);
  } else if (sub == "region" && (in >> v)) {
    BTA_FmSetRegion(static_cast<UINT8>(v));
  } else if (sub == "path" && (in >> v)) {
    BTA_FmConfigAudioPath(static_cast<UINT8>(v));
  } else if (sub == "audmode" && (in >> v)) {
    BTA_FmSetAudioMode(static_cast<UINT8>(v));
  } else {
    // Also reached by a known subcommand whose number is missing or malformed, such as "fm tune
    // abc", because the read is part of each branch's condition.
    out("error bad fm command");
  }
  // True means the line belonged to this shell, even when it was rejected with an error.
  return true;
}
