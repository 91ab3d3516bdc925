// The stack shell's FM receiver commands: one line per call and one per report.
//   fm enable FEATURES_HEX | fm disable | fm tune FREQ (10 kHz units) | fm mute 0|1 |
//   fm volume N
#include "fm_shell.h"

#include <cstdlib>
#include <string>

#include "bta_fm_api.h"

namespace {

FmShellOut *g_out = nullptr;

void fm_cb(UINT8 event, tBTA_FM *p) {
  const UINT8 *b = p->bytes;
  switch (event) {
    case BTA_FM_TUNE_EVT:
    case BTA_FM_SEARCH_CMPL_EVT:
      g_out("fm event=%u status=%u rssi=%u freq=%u", event, b[0], b[1], b[2] | (b[3] << 8));
      break;
    case BTA_FM_MUTE_AUD_EVT: g_out("fm event=%u status=%u muted=%u", event, b[0], b[1]); break;
    case BTA_FM_VOLUME_EVT: g_out("fm event=%u status=%u volume=%u", event, b[0], b[2] | (b[3] << 8)); break;
    default: g_out("fm event=%u status=%u", event, b[0]); break;
  }
}

}  // namespace

bool fm_shell_command(const std::string &cmd, std::istream &in, FmShellOut *out) {
  if (cmd != "fm") return false;
  g_out = out;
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
  } else {
    out("error bad fm command");
  }
  return true;
}
