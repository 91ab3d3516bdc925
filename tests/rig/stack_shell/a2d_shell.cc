// The stack shell's A2DP service-record commands:
//   a2d record UUID FEATURES [service] [provider]  -> "a2d record handle=0x... status=N"
//   a2d find ADDR UUID                              -> "a2d find status=N", then
//     "a2d found=0|1 service=\"...\" provider=\"...\" features=0x.... avdt_version=0x...."
#include "a2d_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "a2d_api.h"
#include "btu_run.h"
#include "shell_args.h"
#include "sdp_api.h"

namespace {

A2dShellOut *g_out = nullptr;
bool g_init = false;
alignas(8) UINT8 g_db[4000];  // the search's database, alive until its callback

using shell::on_btu;

using shell::hexnum;

// A stored name is not terminated; print up to its length (or an own terminator inside it).
std::string name_of(const char *p, UINT16 len) {
  if (p == nullptr) return "";
  std::string s(p, len);
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

void found_cb(BOOLEAN found, tA2D_SERVICE *p) {
  g_out("a2d found=%u service=\"%s\" provider=\"%s\" features=0x%04X avdt_version=0x%04X", found ? 1 : 0,
        name_of(p->p_service_name, p->service_len).c_str(), name_of(p->p_provider_name, p->provider_len).c_str(),
        p->features, p->avdt_version);
}

using shell::parse_addr;

}  // namespace

bool a2d_shell_command(const std::string &cmd, std::istringstream &in, A2dShellOut *out) {
  if (cmd != "a2d") return false;
  g_out = out;
  if (!g_init) {
    on_btu([] { A2D_Init(); });
    g_init = true;
  }
  std::string sub;
  in >> sub;
  if (sub == "record") {
    std::string uuid, features, service, provider;
    in >> uuid >> features >> service >> provider;
    UINT32 h = 0;
    tA2D_STATUS st = 0;
    on_btu([&] {
      h = SDP_CreateRecord();
      st = A2D_AddRecord(static_cast<UINT16>(hexnum(uuid)), service.empty() ? nullptr : service.c_str(),
                         provider.empty() ? nullptr : provider.c_str(), static_cast<UINT16>(hexnum(features)), h);
    });
    out("a2d record handle=0x%08X status=%u", h, st);
  } else if (sub == "find") {
    std::string a, uuid;
    in >> a >> uuid;
    BD_ADDR bda;
    if (!parse_addr(a, bda)) {
      out("error a2d find ADDR UUID");
      return true;
    }
    static tA2D_SDP_DB_PARAMS params;
    params = {sizeof(g_db), 0, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_db), nullptr};
    tA2D_STATUS st = 0;
    on_btu([&] { st = A2D_FindService(static_cast<UINT16>(hexnum(uuid)), bda, &params, found_cb); });
    out("a2d find status=%u", st);
  } else {
    out("error a2d record|find");
  }
  return true;
}
