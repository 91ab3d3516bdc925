// The stack shell's AVDTP commands, a test-only user of the layer (nothing else registers
// with it yet):
//   avdt reg CTRL_MTU RET_TOUT SIG_TOUT IDLE_TOUT SEC_MASK   -> "avdt reg status=0"
//   avdt sep src|snk [report] [delay] [mux] [cp N] [nsc MASK] -> "avdt sep handle=H status=N"
//     (SBC capabilities through A2D_BldSbcInfo; cp: N bytes of content protection)
//   avdt discover ADDR | getcap ADDR SEID | getallcap ADDR SEID | connect ADDR SEC |
//   disconnect ADDR                                            -> "avdt CMD status=N"
// Each callback prints a line: "avdt cb handle=H event=NAME err=0xEE param=P", after a
// Discover one "avdt sep seid=S in_use=U media=M tsep=T" per end point, after Get
// Capabilities "avdt caps psc=0xPPPP codec=HEX protect=N len=L".
#include "avdt_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "a2d_api.h"
#include "avdt_api.h"
#include "shell_args.h"

namespace {

AvdtShellOut *g_out = nullptr;
tAVDT_SEP_INFO g_seps[8];
tAVDT_CFG g_caps;

using shell::on_btu;
using shell::parse_addr;

constexpr const char *kEvt[] = {"DISCOVER_CFM", "GETCAP_CFM",   "OPEN_CFM",      "OPEN_IND",      "CONFIG_IND",
                                "START_CFM",    "START_IND",    "SUSPEND_CFM",   "SUSPEND_IND",   "CLOSE_CFM",
                                "CLOSE_IND",    "RECONFIG_CFM", "RECONFIG_IND",  "SECURITY_CFM",  "SECURITY_IND",
                                "WRITE_CFM",    "CONNECT_IND",  "DISCONNECT_IND", "REPORT_CONN",  "REPORT_DISCONN",
                                "DELAY_REPORT", "DELAY_REPORT_CFM"};

std::string hex(const UINT8 *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    s += b;
  }
  return s;
}

void ctrl_cb(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL *p) {
  const char *name = event < sizeof(kEvt) / sizeof(kEvt[0]) ? kEvt[event] : "?";
  g_out("avdt cb handle=%u event=%s err=0x%02X param=%u", handle, name, p->hdr.err_code, p->hdr.err_param);
  if (event == AVDT_DISCOVER_CFM_EVT && p->hdr.err_code == 0) {
    for (UINT8 i = 0; i < p->discover_cfm.num_seps; ++i) {
      const tAVDT_SEP_INFO &s = p->discover_cfm.p_sep_info[i];
      g_out("avdt sep seid=%u in_use=%u media=%u tsep=%u", s.seid, s.in_use, s.media_type, s.tsep);
    }
  } else if (event == AVDT_GETCAP_CFM_EVT && p->hdr.err_code == 0 && p->getcap_cfm.p_cfg != nullptr) {
    const tAVDT_CFG &c = *p->getcap_cfm.p_cfg;
    const size_t codec_len = c.num_codec ? std::min<size_t>(c.codec_info[0] + 1, sizeof(c.codec_info)) : 0;
    g_out("avdt caps psc=0x%04X codec=%s protect=%u len=%u", c.psc_mask, hex(c.codec_info, codec_len).c_str(),
          c.num_protect, c.num_protect ? c.protect_info[0] : 0);
  }
}

}  // namespace

bool avdt_shell_command(const std::string &cmd, std::istringstream &in, AvdtShellOut *out) {
  if (cmd != "avdt") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "reg") {
    unsigned mtu = 672, ret = 4, sig = 4, idle = 2, sec = 0;
    in >> mtu >> ret >> sig >> idle >> sec;
    const tAVDT_REG reg{static_cast<UINT16>(mtu), static_cast<UINT8>(ret), static_cast<UINT8>(sig),
                        static_cast<UINT8>(idle), static_cast<UINT8>(sec)};
    on_btu([&] { AVDT_Register(&reg, ctrl_cb); });
    out("avdt reg status=0");
    return true;
  }
  if (sub == "sep") {
    std::string role, opt;
    in >> role;
    tAVDT_CS cs{};
    cs.p_ctrl_cback = ctrl_cb;
    cs.tsep = role == "snk" ? AVDT_TSEP_SNK : AVDT_TSEP_SRC;
    cs.mtu = 672;
    cs.flush_to = 0xFFFF;
    cs.cfg.psc_mask = AVDT_PSC_TRANS;
    const tA2D_SBC_CIE sbc{0xF0, 0x0F, 0xF0, 0x0C, 0x03, 53, 2};
    A2D_BldSbcInfo(0, &sbc, cs.cfg.codec_info);
    cs.cfg.num_codec = 1;
    while (in >> opt) {
      if (opt == "report") {
        cs.cfg.psc_mask |= AVDT_PSC_REPORT;
      } else if (opt == "delay") {
        cs.cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
      } else if (opt == "mux") {
        cs.cfg.psc_mask |= AVDT_PSC_MUX;
        cs.cfg.mux_mask = AVDT_MUX_FRAG;
      } else if (opt == "cp") {
        unsigned n = 0;
        in >> n;
        if (n < 2) n = 2;
        if (n > 88) n = 88;
        cs.cfg.protect_info[0] = static_cast<UINT8>(n);
        cs.cfg.protect_info[1] = 0x02;  // SCMS-T, then a pattern
        for (unsigned i = 1; i < n; ++i) cs.cfg.protect_info[1 + i] = static_cast<UINT8>(i);
        cs.cfg.num_protect = 1;
      } else if (opt == "nsc") {
        unsigned m = 0;
        in >> std::hex >> m >> std::dec;
        cs.nsc_mask = static_cast<UINT16>(m);
      }
    }
    UINT8 h = 0;
    UINT16 st = 0;
    on_btu([&] { st = AVDT_CreateStream(&h, &cs); });
    out("avdt sep handle=%u status=%u", h, st);
    return true;
  }
  std::string a;
  in >> a;
  BD_ADDR bda;
  if (!parse_addr(a, bda)) {
    out("error avdt %s ADDR", sub.c_str());
    return true;
  }
  unsigned arg = 0;
  in >> arg;
  UINT16 st = 0xFFFF;
  if (sub == "discover") {
    on_btu([&] { st = AVDT_DiscoverReq(bda, g_seps, 8, ctrl_cb); });
  } else if (sub == "getcap" || sub == "getallcap") {
    on_btu([&] {
      g_caps = tAVDT_CFG{};
      st = sub == "getcap" ? AVDT_GetCapReq(bda, static_cast<UINT8>(arg), &g_caps, ctrl_cb)
                           : AVDT_GetAllCapReq(bda, static_cast<UINT8>(arg), &g_caps, ctrl_cb);
    });
  } else if (sub == "connect") {
    on_btu([&] { st = AVDT_ConnectReq(bda, static_cast<UINT8>(arg), ctrl_cb); });
  } else if (sub == "disconnect") {
    on_btu([&] { st = AVDT_DisconnectReq(bda, ctrl_cb); });
  } else {
    out("error unknown command avdt %s", sub.c_str());
    return true;
  }
  out("avdt %s status=%u", sub.c_str(), st);
  return true;
}
