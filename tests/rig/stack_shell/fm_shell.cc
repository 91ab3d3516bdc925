// The stack shell's FM receiver commands: one line per call and one per report.
//   fm enable FEATURES_HEX | fm disable | fm tune FREQ (10 kHz units) | fm mute 0|1 |
//   fm volume N | fm search MODE_HEX [THRESH [COND_TYPE COND_VALUE]] |
//   fm combo START END THRESH DIR_HEX METHOD MULTI | fm abort | fm step 0|16 |
//   fm rds 0|1 | fm readrds | fm quality 0|1 | fm region N | fm path N | fm audmode N
#include "fm_shell.h"

#include <cstdlib>
#include <string>

#include "bta_fm_api.h"
#include "bta_fm_co.h"

namespace {

FmShellOut *g_out = nullptr;

void fm_cb(UINT8 event, tBTA_FM *p) {
  const UINT8 *b = p->bytes;
  switch (event) {
    case BTA_FM_TUNE_EVT:
    case BTA_FM_SEARCH_CMPL_EVT:
      g_out("fm event=%u status=%u rssi=%u freq=%u", event, b[0], b[1], b[2] | (b[3] << 8));
      break;
    case BTA_FM_SEARCH_EVT:
      g_out("fm event=%u rssi=%u freq=%u cos=%d", event, b[0], b[2] | (b[3] << 8), static_cast<INT8>(b[4]));
      break;
    case BTA_FM_RDS_MODE_EVT: g_out("fm event=%u status=%u rds=%u af=%u", event, b[0], b[1], b[2]); break;
    case BTA_FM_AUD_DATA_EVT: g_out("fm event=%u status=%u rssi=%u mode=%u", event, b[0], b[1], b[2]); break;
    case BTA_FM_AUD_MODE_EVT:
    case BTA_FM_SCAN_STEP_EVT:
    case BTA_FM_AUD_PATH_EVT:
    case BTA_FM_SET_REGION_EVT: g_out("fm event=%u status=%u value=%u", event, b[0], b[1]); break;
    case BTA_FM_MUTE_AUD_EVT: g_out("fm event=%u status=%u muted=%u", event, b[0], b[1]); break;
    case BTA_FM_VOLUME_EVT: g_out("fm event=%u status=%u volume=%u", event, b[0], b[2] | (b[3] << 8)); break;
    default: g_out("fm event=%u status=%u", event, b[0]); break;
  }
}

// The RDS call-outs, one line each.
void co_hook(UINT8 what, const UINT8 *p, UINT16 len) {
  if (g_out == nullptr) return;
  if (what == 0) g_out("fm rds init rbds=%u", p != nullptr && len > 0 ? p[0] : 0);
  else if (what == 1) g_out("fm rds close");
  else g_out("fm rds data len=%u", len);
}

}  // namespace

bool fm_shell_command(const std::string &cmd, std::istream &in, FmShellOut *out) {
  if (cmd != "fm") return false;
  g_out = out;
  bta_fm_co_hook = co_hook;
  std::string sub;
  in >> sub;
  unsigned v = 0;
  if (sub == "enable") {
    std::string f;
    in >> f;
    v = static_cast<unsigned>(std::strtoul(f.c_str(), nullptr, 16));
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
    bool has_cond = static_cast<bool>(in >> type >> val);
    cond[0] = static_cast<UINT8>(type);
    cond[1] = static_cast<UINT8>(val);
    in.clear();
    BTA_FmSearchFreq(static_cast<UINT8>(std::strtoul(m.c_str(), nullptr, 16)), static_cast<UINT8>(th),
                     has_cond ? cond : nullptr);
  } else if (sub == "combo") {
    unsigned a = 0, b = 0, th = 0, method = 0, multi = 0;
    std::string d;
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
  } else if (sub == "rds" && (in >> v)) {
    BTA_FmSetRDSMode(v != 0, FALSE, nullptr);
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
    out("error bad fm command");
  }
  return true;
}
