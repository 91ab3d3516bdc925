// The stack shell's SIM access module commands, over a fake SIM behind the call-out seam:
//   sc enable MIN MAX [NAME] [SEC_HEX] | sc disable | sc close TYPE | sc status N |
//   sc reader N | sc sim now|later|fail RESULT|long N | sc answer
// Each answers one line. The module's events print "sc event ENABLE|OPEN addr=..|CLOSE|
// DISABLE", the SIM's call-outs "sc co open|close|reset|on|off|atr" and "sc co apdu len=N
// crc=C" (CRC-32: an APDU may carry a PIN, never shown). The SIM answers at once (now), holds
// its answers for "sc answer" (later), fails with a result (fail), or answers the next APDU
// with N bytes (long, to go past the client's maximum); its ATR is 3B 02 14 50 and every
// APDU is answered 90 00.
#include "sc_shell.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bta_sc_api.h"
#include "bta_sc_co.h"
#include "bta_sc_int.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::hexnum;
using shell::on_btu;

ScShellOut *g_out = nullptr;
struct Sim {
  bool later = false;
  int fail = -1;      // the result of the next answer, -1 none
  size_t long_len = 0;  // the length of the next APDU answer, 0 the canned one
  std::deque<std::function<void()>> held;
} g_sim;
constexpr UINT8 kAtr[] = {0x3B, 0x02, 0x14, 0x50};
constexpr UINT8 kOk[] = {0x90, 0x00};

void answer(std::function<void()> fn) {
  if (g_sim.later)
    g_sim.held.push_back(std::move(fn));
  else
    fn();
}
UINT8 result_or(UINT8 r) {
  if (g_sim.fail < 0) return r;
  const UINT8 f = static_cast<UINT8>(g_sim.fail);
  g_sim.fail = -1;
  return f;
}

void co_open() { g_out("sc co open"); }
void co_close() { g_out("sc co close"); }
void co_reset() {
  g_out("sc co reset");
  const UINT8 r = result_or(0);
  answer([r] { bta_sc_ci_sim_reset(r); });
}
void co_on() {
  g_out("sc co on");
  const UINT8 r = result_or(0);
  answer([r] { bta_sc_ci_sim_on(r); });
}
void co_off() {
  g_out("sc co off");
  const UINT8 r = result_or(0);
  answer([r] { bta_sc_ci_sim_off(r); });
}
void co_atr() {
  g_out("sc co atr");
  const UINT8 r = result_or(0);
  answer([r] { bta_sc_ci_atr(r, kAtr, sizeof(kAtr)); });
}
void co_apdu(const UINT8 *p, UINT16 len, UINT16 max) {
  g_out("sc co apdu len=%u crc=%08x max=%u", len, crc32_of(p, len), max);
  const UINT8 r = result_or(0);
  std::vector<UINT8> rsp(kOk, kOk + sizeof(kOk));
  if (g_sim.long_len != 0) {
    rsp.assign(g_sim.long_len, 0x61);
    g_sim.long_len = 0;
  }
  answer([r, rsp] { bta_sc_ci_apdu(r, rsp.data(), static_cast<UINT16>(rsp.size())); });
}
const tBTA_SC_CO_SEAM kSim = {co_open, co_close, co_reset, co_on, co_off, co_atr, co_apdu};

void sc_cback(tBTA_SC_EVT event, tBTA_SC *p) {
  switch (event) {
    case BTA_SC_ENABLE_EVT:
      g_out("sc event ENABLE scn=%u record=0x%08X", bta_sc_cb.scn, static_cast<unsigned>(bta_sc_cb.sdp_handle));
      break;
    case BTA_SC_OPEN_EVT: g_out("sc event OPEN addr=%s", shell::addr_str(p->open.bd_addr).c_str()); break;
    case BTA_SC_CLOSE_EVT: g_out("sc event CLOSE"); break;
    case BTA_SC_DISABLE_EVT: g_out("sc event DISABLE"); break;
    default: g_out("sc event %u", event); break;
  }
}

}  // namespace

bool sc_shell_command(const std::string &cmd, std::istringstream &in, ScShellOut *out) {
  if (cmd != "sc") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    unsigned min = 0, max = 0;
    std::string name = "SIM Access", sec = "0";
    in >> min >> max;
    if (!(in >> name)) name = "SIM Access";
    in >> sec;
    bta_sc_co_set_seam(&kSim);
    BTA_ScEnable(static_cast<UINT8>(hexnum(sec)), name.c_str(), 1, 0, static_cast<UINT16>(min),
                 static_cast<UINT16>(max), sc_cback);
    out("sc enable min=%u max=%u", min, max);
  } else if (sub == "disable") {
    BTA_ScDisable();
    out("sc disable");
  } else if (sub == "close") {
    unsigned t = 0;
    in >> t;
    BTA_ScClose(static_cast<UINT8>(t));
    out("sc close type=%u", t);
  } else if (sub == "status" || sub == "reader") {
    unsigned v = 0;
    in >> v;
    sub == "status" ? BTA_ScCardStatus(static_cast<UINT8>(v)) : BTA_ScReaderStatus(static_cast<UINT8>(v));
    out("sc %s %u", sub.c_str(), v);
  } else if (sub == "sim") {
    std::string how;
    unsigned v = 0;
    in >> how >> v;
    on_btu([&] {
      if (how == "later") g_sim.later = true;
      if (how == "now") g_sim.later = false;
      if (how == "fail") g_sim.fail = static_cast<int>(v);
      if (how == "long") g_sim.long_len = v;
    });
    out("sc sim %s %u", how.c_str(), v);
  } else if (sub == "answer") {
    bool any = false;
    on_btu([&] {
      if (g_sim.held.empty()) return;
      auto fn = std::move(g_sim.held.front());
      g_sim.held.pop_front();
      fn();
      any = true;
    });
    out("sc answer result=%u", any ? 0u : 1u);
  } else {
    out("error sc unknown command %s", sub.c_str());
  }
  return true;
}
