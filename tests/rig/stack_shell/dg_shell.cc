// The stack shell's data gateway commands, with a data path behind the call-out seam that
// pulls both ways (0x22):
//   dg enable | dg disable | dg listen SERVICE SEC_HEX NAME APP | dg open ADDR SERVICE SEC_HEX
//   NAME|- APP | dg close H | dg shutdown H | dg send PORT N SEED | dg ctl PORT SIGNALS VALUES
// (SIGNALS and VALUES in hex). Each answers one line. The module's events print "dg event
// LISTEN|OPENING|CLOSE handle=H app=A" and "dg event OPEN handle=H service=S app=A addr=..";
// the call-outs "dg co open port=P app=A service=S mtu=M", "dg co close port=P",
// "dg co control port=P signals=0x.. values=0x..". `dg send` writes N bytes of a seeded
// pattern through the pulls of the rx path and ends with "dg sent port=P bytes=N crc=C"; what
// the tx path's pulls read prints, once a port has been quiet for a read, as "dg got
// port=P bytes=N crc=C" (running totals since the port opened).
#include "dg_shell.h"

#include <array>
#include <string>
#include <vector>

#include "bta_dg_api.h"
#include "bta_dg_co.h"
#include "port_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::hexnum;
using shell::on_btu;

DgShellOut *g_out = nullptr;
constexpr int kPorts = 31;
struct Flow {
  UINT32 total = 0, sent = 0, seed = 0, crc = 0;
  bool active = false;
  std::vector<UINT8> pending;
  UINT32 got = 0, got_crc = 0;
};
std::array<Flow, kPorts> g_flow;

UINT8 next_byte(UINT32 &seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return static_cast<UINT8>(seed);
}

Flow *flow(UINT16 port) { return port < kPorts ? &g_flow[port] : nullptr; }

UINT8 co_init(UINT16, UINT8) { return BTA_DG_RX_PULL | BTA_DG_TX_PULL; }
void co_open(UINT16 port, UINT8 app, UINT8 service, UINT16 mtu) {
  if (Flow *f = flow(port)) *f = Flow{};
  g_out("dg co open port=%u app=%u service=%u mtu=%u", port, app, service, mtu);
}
void co_close(UINT16 port, UINT8) {
  if (Flow *f = flow(port)) f->active = false;
  g_out("dg co close port=%u", port);
}
// The platform writes the port itself until it takes no more; TX_EMPTY or FLOW_ON pulls again.
void co_rx_path(UINT16 port, UINT8, UINT16) {
  Flow *f = flow(port);
  if (f == nullptr || !f->active) return;
  while (f->sent < f->total) {
    while (f->pending.size() < 4096 && f->sent + f->pending.size() < f->total) f->pending.push_back(next_byte(f->seed));
    UINT16 n = 0;
    if (PORT_WriteData(port, reinterpret_cast<char *>(f->pending.data()), static_cast<UINT16>(f->pending.size()), &n) !=
        PORT_SUCCESS) {
      g_out("dg send failed port=%u bytes=%u", port, f->sent);
      f->active = false;
      return;
    }
    f->crc = crc32_add(f->crc, f->pending.data(), n);
    f->sent += n;
    f->pending.erase(f->pending.begin(), f->pending.begin() + n);
    if (n == 0) return;
  }
  f->active = false;
  g_out("dg sent port=%u bytes=%u crc=%08X", port, f->sent, f->crc);
}
void co_tx_path(UINT16 port, UINT8) {
  Flow *f = flow(port);
  if (f == nullptr) return;
  static char buf[4096];
  UINT16 n = 0;
  bool any = false;
  do {
    if (PORT_ReadData(port, buf, sizeof(buf), &n) != PORT_SUCCESS) break;
    f->got_crc = crc32_add(f->got_crc, reinterpret_cast<UINT8 *>(buf), n);
    f->got += n;
    any = any || n > 0;
  } while (n > 0);
  if (any) g_out("dg got port=%u bytes=%u crc=%08X", port, f->got, f->got_crc);
}
void co_control(UINT16 port, UINT8, UINT8 signals, UINT8 values) {
  g_out("dg co control port=%u signals=0x%02X values=0x%02X", port, signals, values);
}
const tBTA_DG_CO_SEAM kSeam = {co_init, co_open, co_close, co_rx_path, co_tx_path, nullptr, nullptr, nullptr, co_control};

void dg_cback(tBTA_DG_EVT event, tBTA_DG *p) {
  static const char *const kNames[] = {"ENABLE", "LISTEN", "OPENING", "OPEN", "CLOSE"};
  const char *name = event < 5 ? kNames[event] : "?";
  if (event == BTA_DG_ENABLE_EVT)
    g_out("dg event ENABLE");
  else if (event == BTA_DG_OPEN_EVT)
    g_out("dg event OPEN handle=%u service=%u app=%u addr=%s", p->open.handle, p->open.service, p->open.app_id,
          shell::addr_str(p->open.bd_addr).c_str());
  else
    g_out("dg event %s handle=%u app=%u", name, p->listen.handle, p->listen.app_id);
}

}  // namespace

bool dg_shell_command(const std::string &cmd, std::istringstream &in, DgShellOut *out) {
  if (cmd != "dg") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    bta_dg_co_set_seam(&kSeam);
    BTA_DgEnable(dg_cback);
    out("dg enable");
  } else if (sub == "disable") {
    BTA_DgDisable();
    out("dg disable");
  } else if (sub == "listen" || sub == "open") {
    std::string a, sec, name;
    unsigned service = 0, app = 0;
    BD_ADDR bda = {};
    if (sub == "open") {
      in >> a;
      if (!shell::parse_addr(a, bda)) {
        out("error dg open address");
        return true;
      }
    }
    in >> service >> sec >> name >> app;
    const char *n = name == "-" ? nullptr : name.c_str();
    if (sub == "listen")
      BTA_DgListen(static_cast<UINT8>(service), static_cast<UINT8>(hexnum(sec)), n, static_cast<UINT8>(app));
    else
      BTA_DgOpen(bda, static_cast<UINT8>(service), static_cast<UINT8>(hexnum(sec)), n, static_cast<UINT8>(app));
    out("dg %s service=%u app=%u", sub.c_str(), service, app);
  } else if (sub == "close" || sub == "shutdown") {
    unsigned h = 0;
    in >> h;
    sub == "close" ? BTA_DgClose(static_cast<UINT16>(h)) : BTA_DgShutdown(static_cast<UINT16>(h));
    out("dg %s handle=%u", sub.c_str(), h);
  } else if (sub == "send") {
    unsigned port = 0, n = 0, seed = 0;
    in >> port >> n >> seed;
    on_btu([&] {
      if (Flow *f = flow(static_cast<UINT16>(port))) {
        f->total = n;
        f->sent = 0;
        f->seed = seed;
        f->crc = 0;
        f->pending.clear();
        f->active = true;
      }
    });
    bta_dg_ci_rx_ready(static_cast<UINT16>(port));
    out("dg send port=%u bytes=%u", port, n);
  } else if (sub == "ctl") {
    unsigned port = 0;
    std::string sig, val;
    in >> port >> sig >> val;
    bta_dg_ci_control(static_cast<UINT16>(port), static_cast<UINT8>(hexnum(sig)), static_cast<UINT8>(hexnum(val)));
    out("dg ctl port=%u", port);
  } else {
    out("error dg unknown command %s", sub.c_str());
  }
  return true;
}
