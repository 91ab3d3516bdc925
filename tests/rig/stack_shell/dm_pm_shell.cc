// The stack shell's device-manager lines for links, roles and power, application-layer mode:
//   dm hook conn_open|conn_close|app_open|app_close|sco_open|sco_close|idle|busy ID APP ADDR
//       a profile module's report to the connection hooks (ID and APP decimal)
//   dm policy set|clear ID BITS_HEX ADDR | dm policy defset|defclr ID BITS_HEX
//   dm linkpolicy ADDR BITS_HEX 1|0 | dm signal MASK PERIOD 1|0 | dm master ADDR | dm ssr ADDR
//   dm peer ADDR          the peer record: listed, link policy, preferred role, info bits
// Link events print as "dm LINK_UP addr=..", "dm LINK_DOWN addr=.. reason=N",
// "dm ROLE_CHG addr=.. role=N", "dm BUSY_LEVEL level=N", "dm SIG_STRENGTH addr=.. ...".
#include "dm_pm_shell.h"

#include <cstring>

#include "bta_dm_int.h"
#include "shell_args.h"

namespace {

struct Hook {
  const char *name;
  void (*fn)(UINT8, UINT8, const BD_ADDR);
};
constexpr Hook kHooks[] = {
    {"conn_open", bta_sys_conn_open}, {"conn_close", bta_sys_conn_close}, {"app_open", bta_sys_app_open},
    {"app_close", bta_sys_app_close}, {"sco_open", bta_sys_sco_open},     {"sco_close", bta_sys_sco_close},
    {"idle", bta_sys_idle},           {"busy", bta_sys_busy},
};

bool read_addr(std::istream &in, BD_ADDR a, DmShellOut *out) {
  std::string s;
  in >> s;
  if (shell::parse_addr(s, a)) return true;
  out("error bad address");
  return false;
}

}  // namespace

bool dm_pm_shell_event(tBTA_DM_SEC_EVT event, const tBTA_DM_SEC *p, DmShellOut *out) {
  if (p == nullptr) return false;
  switch (event) {
    case BTA_DM_LINK_UP_EVT: out("dm LINK_UP addr=%s", shell::addr_str(p->link_up.bd_addr).c_str()); return true;
    case BTA_DM_LINK_DOWN_EVT:
      out("dm LINK_DOWN addr=%s reason=%u", shell::addr_str(p->link_down.bd_addr).c_str(), p->link_down.status);
      return true;
    case BTA_DM_ROLE_CHG_EVT:
      out("dm ROLE_CHG addr=%s role=%u", shell::addr_str(p->role_chg.bd_addr).c_str(), p->role_chg.new_role);
      return true;
    case BTA_DM_BUSY_LEVEL_EVT: out("dm BUSY_LEVEL level=%u", p->busy_level.level); return true;
    case BTA_DM_SIG_STRENGTH_EVT:
      out("dm SIG_STRENGTH addr=%s mask=%u rssi=%d lq=%u", shell::addr_str(p->sig_strength.bd_addr).c_str(),
          p->sig_strength.mask, p->sig_strength.rssi_value, p->sig_strength.link_quality_value);
      return true;
    default: return false;
  }
}

bool dm_pm_shell_command(const std::string &cmd, std::istream &in, DmShellOut *out) {
  if (cmd != "dm") return false;
  const std::streampos start = in.tellg();
  std::string sub;
  in >> sub;
  BD_ADDR a{};
  if (sub == "hook") {
    std::string what;
    unsigned id = 0, app = 0;
    in >> what >> id >> app;
    const Hook *h = nullptr;
    for (const Hook &k : kHooks)
      if (what == k.name) h = &k;
    if (h == nullptr) {
      out("error unknown hook %s", what.c_str());
      return true;
    }
    if (!read_addr(in, a, out)) return true;
    shell::on_btu([&] { h->fn(static_cast<UINT8>(id), static_cast<UINT8>(app), a); });
    out("dm hook %s id=%u app=%u", h->name, id, app);
  } else if (sub == "policy") {
    std::string op, bits;
    unsigned id = 0;
    in >> op >> id >> bits;
    const UINT16 b = static_cast<UINT16>(shell::hexnum(bits));
    const UINT8 i = static_cast<UINT8>(id);
    if (op == "set" || op == "clear") {
      if (!read_addr(in, a, out)) return true;
      shell::on_btu([&] { op == "set" ? bta_sys_set_policy(i, b, a) : bta_sys_clear_policy(i, b, a); });
    } else if (op == "defset" || op == "defclr") {
      shell::on_btu([&] { op == "defset" ? bta_sys_set_default_policy(i, b) : bta_sys_clear_default_policy(i, b); });
    } else {
      out("error unknown policy %s", op.c_str());
      return true;
    }
    out("dm policy %s id=%u bits=0x%04X", op.c_str(), id, b);
  } else if (sub == "linkpolicy") {
    if (!read_addr(in, a, out)) return true;
    std::string bits;
    unsigned set = 0;
    in >> bits >> set;
    BTA_DmLinkPolicy(a, static_cast<UINT16>(shell::hexnum(bits)), set != 0);
    out("dm linkpolicy posted");
  } else if (sub == "signal") {
    unsigned mask = 0, period = 0, start_ = 0;
    in >> mask >> period >> start_;
    BTA_DmSignalStrength(static_cast<UINT8>(mask), static_cast<UINT16>(period), start_ != 0);
    out("dm signal posted");
  } else if (sub == "master" || sub == "ssr") {
    if (!read_addr(in, a, out)) return true;
    // From the shell's thread: both wait for the BTU task.
    if (sub == "master") out("dm master=%u", BTA_DmIsMaster(a));
    else out("dm ssr=%u", BTA_DmUseSsr(a));
  } else if (sub == "peer") {
    if (!read_addr(in, a, out)) return true;
    tBTA_DM_PEER_DEVICE d{};
    bool listed = false;
    shell::on_btu([&] {
      if (const tBTA_DM_PEER_DEVICE *p = bta_dm_find_peer_device(a)) {
        d = *p;
        listed = true;
      }
    });
    out("dm peer addr=%s listed=%u policy=0x%04X role=%u info=0x%02X failed=0x%02X", shell::addr_str(a).c_str(),
        listed, d.link_policy, d.pref_role, d.info, d.pm_mode_failed);
  } else {
    in.clear();
    in.seekg(start);
    return false;
  }
  return true;
}
