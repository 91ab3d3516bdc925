// The stack shell's device-manager commands, one line per call and one per callback event:
//   dm enable | dm disable | dm up | dm trace LEVEL | dm name TEXT | dm visible DISC CONN |
//   dm uuid add|remove UUID16_HEX | dm vendor add|remove TAG_HEX DATA_HEX
// "dm enable" hands the device status to the hardware manager (application-layer mode);
// the callback's events print as "dm ENABLE addr=.. status=N" and "dm DISABLE".
#include "dm_shell.h"
#include "dm_pm_shell.h"

#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "shell_args.h"

namespace {

DmShellOut *g_out = nullptr;

void sec_cb(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p) {
  if (event == BTA_DM_ENABLE_EVT && p != nullptr)
    g_out("dm ENABLE addr=%s status=%u", shell::addr_str(p->enable.bd_addr).c_str(), p->enable.status);
  else if (event == BTA_DM_DISABLE_EVT)
    g_out("dm DISABLE");
  else if (dm_pm_shell_event(event, p, g_out)) {
  } else
    g_out("dm event=%u", event);
}

void dev_status(tBTM_DEV_STATUS st) {
  g_out("dm device status=%u", st);
  bta_sys_hw_btm_cback(st);
}

std::vector<UINT8> unhex(const std::string &s) {
  std::vector<UINT8> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<UINT8>(shell::hexnum(s.substr(i, 2))));
  return v;
}

}  // namespace

bool dm_shell_command(const std::string &cmd, std::istream &in, DmShellOut *out) {
  if (cmd != "dm") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    shell::on_btu([] { BTM_RegisterForDeviceStatusNotif(dev_status); });
    out("dm enable status=%u", BTA_EnableBluetooth(sec_cb));
  } else if (sub == "trace") {
    unsigned level = 0;
    in >> level;
    bta_sys_set_trace_level(static_cast<UINT8>(level));
    out("dm trace level=%u", level);
  } else if (sub == "disable") {
    BTA_DisableBluetooth();
    out("dm disable posted");
  } else if (sub == "up") {
    out("dm up=%u", BTA_DmIsDeviceUp());  // from the shell's thread: waits for the BTU task
  } else if (sub == "name") {
    std::string name;
    std::getline(in >> std::ws, name);
    BTA_DmSetDeviceName(name.c_str());
    out("dm name posted");
  } else if (sub == "visible") {
    unsigned disc = 0, conn = 0;
    in >> disc >> conn;
    BTA_DmSetVisibility(static_cast<UINT8>(disc), static_cast<UINT8>(conn));
    out("dm visible posted");
  } else if (sub == "uuid") {
    std::string op, uuid;
    in >> op >> uuid;
    const UINT16 u = static_cast<UINT16>(shell::hexnum(uuid));
    shell::on_btu([&] {
      if (op == "add") bta_sys_add_uuid(u);
      else bta_sys_remove_uuid(u);
    });
    out("dm uuid %s 0x%04X", op.c_str(), u);
  } else if (sub == "vendor") {
    std::string op, tag, data;
    in >> op >> tag >> data;
    std::vector<UINT8> d = unhex(data);
    BOOLEAN ok = FALSE;
    shell::on_btu([&] {
      const UINT8 t = static_cast<UINT8>(shell::hexnum(tag));
      const UINT8 n = static_cast<UINT8>(d.size() > 255 ? 255 : d.size());
      ok = op == "add" ? bta_dm_eir_add_zelk_spec(t, n, d.data()) : bta_dm_eir_remove_zelk_spec(t, n, d.data());
    });
    out("dm vendor %s ok=%u", op.c_str(), ok);
  } else {
    out("error unknown dm command %s", sub.c_str());
  }
  return true;
}
