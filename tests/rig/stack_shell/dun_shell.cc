// The stack shell's serial-port core commands (UUID and SEC in hex):
//   dun record UUID SCN NAME|- [OPTIONS] | dun find UUID ADDR | dun listen UUID SCN SEC [MTU] [NAME] |
//   dun connect UUID ADDR SCN SEC [MTU] | dun close H | dun shutdown H
// Each answers one line ("dun listen handle=2 result=0"); a search ends with "dun found
// found=1 scn=3 name=TEXT len=N options=0x....". The ports take the port commands' callbacks
// ("port mgmt ...", "port event ..."), so `port` commands drive them afterwards.
#include "dun_shell.h"

#include <cstdio>
#include <string>

#include "dun_api.h"
#include "port_shell.h"
#include "shell_args.h"

namespace {

using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

DunShellOut *g_out = nullptr;
alignas(tSDP_DISCOVERY_DB) UINT8 g_db[4000];

void found_cb(BOOLEAN found, UINT8 scn, char *p_name, UINT16 len, UINT16 options) {
  std::string name(p_name, len);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  g_out("dun found found=%u scn=%u name=%s len=%u options=0x%04X", found, scn, name.c_str(), len, options);
}

}  // namespace

bool dun_shell_command(const std::string &cmd, std::istringstream &in, DunShellOut *out) {
  if (cmd != "dun") return false;
  g_out = out;
  std::string sub, uuid_s;
  in >> sub;
  if (sub == "close" || sub == "shutdown") {
    unsigned h = 0;
    in >> h;
    UINT8 r = 0;
    on_btu([&] { r = sub == "close" ? DUN_Close(static_cast<UINT16>(h)) : DUN_Shutdown(static_cast<UINT16>(h)); });
    out("dun %s handle=%u result=%u", sub.c_str(), h, r);
    return true;
  }
  in >> uuid_s;
  const UINT16 uuid = static_cast<UINT16>(hexnum(uuid_s));
  if (sub == "record") {
    unsigned scn = 0;
    std::string name, opt = "0";
    in >> scn >> name >> opt;
    UINT32 handle = 0;
    UINT8 r = 1;
    on_btu([&] {
      handle = SDP_CreateRecord();
      if (handle != 0)
        r = DUN_AddRecord(uuid, name == "-" ? nullptr : const_cast<char *>(name.c_str()), static_cast<UINT8>(scn),
                          static_cast<UINT16>(hexnum(opt)), handle);
    });
    out("dun record handle=0x%08X result=%u", handle, r);
  } else if (sub == "find") {
    std::string s;
    BD_ADDR a;
    in >> s;
    if (!parse_addr(s, a)) {
      out("error dun bad address");
      return true;
    }
    UINT8 r = 1;
    on_btu([&] {
      r = DUN_FindService(uuid, a, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_db), sizeof(g_db), found_cb);
    });
    out("dun find result=%u", r);
  } else if (sub == "listen" || sub == "connect") {
    BD_ADDR a{};
    if (sub == "connect") {
      std::string s;
      in >> s;
      if (!parse_addr(s, a)) {
        out("error dun bad address");
        return true;
      }
    }
    unsigned scn = 0, mtu = 0;
    std::string sec = "0", name = "Serial";
    in >> scn >> sec >> mtu >> name;
    UINT16 h = 0;
    UINT8 r = 1;
    on_btu([&] {
      const UINT8 mask = static_cast<UINT8>(hexnum(sec));
      r = sub == "listen" ? DUN_Listen(uuid, const_cast<char *>(name.c_str()), static_cast<UINT8>(scn),
                                       static_cast<UINT16>(mtu), mask, &h, port_shell_mgmt)
                          : DUN_Connect(uuid, a, static_cast<UINT8>(scn), static_cast<UINT16>(mtu), mask, &h,
                                        port_shell_mgmt);
      if (r == DUN_SUCCESS) port_shell_adopt(h, out);
    });
    out("dun %s handle=%u result=%u", sub.c_str(), h, r);
  } else {
    out("error dun unknown %s", sub.c_str());
  }
  return true;
}
