// The stack shell's object push client and picture-push exchange under test applications
// that print a line per event.
//   opc enable [single] | opc push ADDR FILE FMT | opc pull ADDR DIR | opc exch ADDR FILE DIR
//   opc close | opc disable
//       events "opc event ENABLE|OPEN", "opc event PROGRESS size=S bytes=B oper=O",
//       "opc event PSHD|OBJECT name=N status=S", "opc event CLOSE status=S"
//   bus register NAME DIR | bus appinfo HEX | bus active SECONDS | bus server on|off
//   bus send FILE FMT | bus window MS | bus disconnect | bus deregister
//       events "bus event NAME ...", one per application event
#include "opc_shell.h"

#include <cstring>
#include <string>
#include <vector>

#include "bta_busapp_int.h"
#include "bta_opc_api.h"
#include "kit_hex.h"
#include "platform_path.h"
#include "shell_args.h"

namespace {

using shell::on_btu;

// The opc and bus commands each keep their own sink, so events of one go on printing where its own
// last command came from, whatever the other does.
PortShellOut *g_opc_out = nullptr;
PortShellOut *g_bus_out = nullptr;
// The one application id used by every bus command, so all of them act on the application set up
// by "bus register".
constexpr UINT8 kBusAppId = 5;

// Prints one line per event. The event decides which member of p holds valid data, so a new case
// must read only the member that belongs to it; ENABLE and OPEN do not read p at all.
void opc_cback(tBTA_OPC_EVT evt, tBTA_OPC *p) {
  switch (evt) {
    case BTA_OPC_ENABLE_EVT: g_opc_out("opc event ENABLE"); break;
    case BTA_OPC_OPEN_EVT: g_opc_out("opc event OPEN"); break;
    case BTA_OPC_PROGRESS_EVT:
      g_opc_out("opc event PROGRESS size=%u bytes=%u oper=%u", p->prog.obj_size, p->prog.bytes, p->prog.operation);
      break;
    case BTA_OPC_PSHD_EVT: g_opc_out("opc event PSHD name=%s status=%u", p->object.p_name, p->object.status); break;
    case BTA_OPC_OBJECT_EVT: g_opc_out("opc event OBJECT name=%s status=%u", p->object.p_name, p->object.status); break;
    case BTA_OPC_CLOSE_EVT: g_opc_out("opc event CLOSE status=%u", p->status); break;
    default: g_opc_out("opc event %u", evt); break;
  }
}

// Prints the error itself, so a caller only has to stop and return true: the command was
// recognised, though its address was bad.
bool addr_arg(std::istringstream &in, BD_ADDR a, PortShellOut *out) {
  std::string s;
  in >> s;
  if (shell::parse_addr(s, a)) return true;
  out("error opc bad address");
  return false;
}

// The names are indexed by the event's value, so their order must follow the numbering of the
// BTA_BUSAPP events.
void bus_cback(tBTA_BUSAPP_EVT evt, tBTA_BUSAPP *p) {
  static const char *const names[] = {"ENABLE",     "SEARCH_START", "FOUND",       "SEARCH_COMP",   "CONNECTING",
                                      "CONNECTED",  "DISCONNECTED", "CL_PROGRESS", "SR_PROGRESS",   "CL_MOVE_CH",
                                      "SR_MOVE_CH", "SENT",         "RECEIVED",    "ERROR",         "APP_DATA"};
  // Checked against the table's real size, so a value past its end prints as "?" through the
  // default branch.
  const char *n = evt < sizeof(names) / sizeof(names[0]) ? names[evt] : "?";
  switch (evt) {
    case BTA_BUSAPP_FOUND_EVT:
    case BTA_BUSAPP_CONNECTING_EVT:
    case BTA_BUSAPP_CONNECTED_EVT:
      g_bus_out("bus event %s name=%s addr=%s", n, p->peer.name, shell::addr_str(p->peer.bd_addr).c_str());
      break;
    case BTA_BUSAPP_CL_PROGRESS_EVT:
    case BTA_BUSAPP_SR_PROGRESS_EVT:
      g_bus_out("bus event %s size=%u bytes=%u", n, p->prog.obj_size, p->prog.bytes);
      break;
    case BTA_BUSAPP_SENT_EVT: g_bus_out("bus event %s name=%s status=%u", n, p->obj.name, p->obj.status); break;
    case BTA_BUSAPP_RECEIVED_EVT: g_bus_out("bus event %s name=%s", n, p->obj.name); break;
    case BTA_BUSAPP_ERROR_EVT: g_bus_out("bus event %s error=%u", n, p->error); break;
    case BTA_BUSAPP_APP_DATA_EVT:
      // Application data is raw bytes that may hold zeros, so it is printed as hex with its
      // length.
      g_bus_out("bus event %s len=%u data=%s", n, p->app_data.len,
                kit::hex(p->app_data.p_data, p->app_data.len, "").c_str());
      break;
    default: g_bus_out("bus event %s", n); break;
  }
}
}  // namespace

// Gets the subcommand already read from the stream; in holds only its arguments. False means the
// subcommand is not one of these, and nothing has been printed for it. The stack calls run inside
// on_btu with locals captured by reference, so they rely on it finishing before it returns.
bool opc_app_command(const std::string &sub, std::istringstream &in, PortShellOut *out) {
  g_opc_out = out;
  // Filled in by addr_arg in the branches that take an address, and not to be read when that
  // returns false.
  BD_ADDR a;
  if (sub == "enable") {
    std::string w;
    in >> w;
    const BOOLEAN single = w == "single" ? TRUE : FALSE;
    on_btu([single] { BTA_OpcEnable(0, opc_cback, single, 1, 0); });
    out("opc enable single=%u", single);
  } else if (sub == "push") {
    std::string file;
    // Stays 0xFF when the line has no format; otherwise the format is read as hex, so "10" means
    // 16.
    unsigned fmt = 0xFF;
    if (!addr_arg(in, a, out)) return true;
    in >> file >> std::hex >> fmt >> std::dec;
    on_btu([&] { BTA_OpcPush(a, static_cast<tBTA_OP_FMT>(fmt), file.c_str()); });
    out("opc push file=%s fmt=0x%02X real=%s", file.c_str(), fmt, platform_path(file).c_str());
  } else if (sub == "pull") {
    std::string dir;
    if (!addr_arg(in, a, out)) return true;
    in >> dir;
    on_btu([&] { BTA_OpcPullCard(a, dir.c_str()); });
    out("opc pull dir=%s real=%s", dir.c_str(), platform_path(dir).c_str());
  } else if (sub == "exch") {
    std::string file, dir;
    if (!addr_arg(in, a, out)) return true;
    in >> file >> dir;
    on_btu([&] { BTA_OpcExchCard(a, file.c_str(), dir.c_str()); });
    out("opc exch file=%s dir=%s", file.c_str(), dir.c_str());
  } else if (sub == "close") {
    on_btu([] { BTA_OpcClose(); });
    out("opc close");
  } else if (sub == "disable") {
    on_btu([] { BTA_OpcDisable(); });
    out("opc disable");
  } else {
    return false;
  }
  return true;
}

// Unlike the opc commands, these call the BTA_BusApp functions directly and not through on_btu.
// Most branches print the call's result code. False is given only when cmd is not "bus"; an
// unknown subcommand prints an error and counts as handled.
bool bus_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "bus") return false;
  g_bus_out = out;
  std::string sub;
  in >> sub;
  UINT8 r = 0;
  if (sub == "register") {
    std::string name, dir;
    in >> name >> dir;
    // The folder is made before the application is registered with it. Without a folder name, or
    // if it can't be created, nothing is registered.
    if (dir.empty() || platform_mkdirs(dir.c_str()) != 0) {
      out("error bus no folder");
      return true;
    }
    r = BTA_BusAppRegister(kBusAppId, bus_cback, name.c_str(), dir.c_str(), 0);
    // The hash is computed from the same name that was registered, so a test can compare it with
    // what it sees elsewhere.
    out("bus register name=%s result=%u hash=0x%08X", name.c_str(), r, bta_busapp_get_hash(name.c_str()));
  } else if (sub == "appinfo") {
    std::string hex;
    in >> hex;
    const std::vector<uint8_t> data = kit::unhex(hex);
    r = BTA_BusAppSetAppInfo(kBusAppId, data.data(), static_cast<UINT16>(data.size()));
    out("bus appinfo len=%zu result=%u", data.size(), r);
  } else if (sub == "active") {
    // Used when no number of seconds is given.
    unsigned secs = 10;
    in >> secs;
    r = BTA_BusAppActiveConnect(kBusAppId, static_cast<UINT16>(secs));
    out("bus active seconds=%u result=%u", secs, r);
  } else if (sub == "server") {
    std::string w;
    in >> w;
    // Only the exact word "off" disables the server; any other word, or none, enables it.
    r = w == "off" ? BTA_BusAppDisableServer(kBusAppId) : BTA_BusAppEnableServer(kBusAppId);
    out("bus server %s result=%u", w.c_str(), r);
  } else if (sub == "send") {
    std::string file;
    // As with "opc push", the format is hex and stays 0xFF if it is left out.
    unsigned fmt = 0xFF;
    in >> file >> std::hex >> fmt >> std::dec;
    r = BTA_BusAppSendObject(kBusAppId, static_cast<UINT8>(fmt), file.c_str());
    out("bus send file=%s fmt=0x%02X result=%u", file.c_str(), fmt, r);
  } else if (sub == "window") {
    unsigned ms = 0;
    in >> ms;
    // This call's outcome is not reported, so the line shows only the value that was asked for.
    BTA_BusAppSetServerWindow(ms);
    out("bus window ms=%u", ms);
  } else if (sub == "disconnect") {
    r = BTA_BusAppDisconnect(kBusAppId);
    out("bus disconnect result=%u", r);
  } else if (sub == "deregister") {
    r = BTA_BusAppDeregister(kBusAppId);
    out("bus deregister result=%u", r);
  } else {
    out("error bus unknown command %s", sub.c_str());
  }
  return true;
}
