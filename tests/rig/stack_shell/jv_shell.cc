// The stack shell's socket-API commands (the Java channel module) under a test application
// that moves seeded bytes:
//   jv enable | jv disable | jv scn | jv psm
//   jv rfc listen SCN SEC_HEX [SESSIONS] | jv rfc connect ADDR SCN SEC_HEX | jv rfc close H |
//   jv rfc stop SCN
//   jv l2c listen PSM_HEX SEC_HEX MTU | jv l2c connect ADDR PSM_HEX SEC_HEX MTU | jv l2c close H |
//   jv l2c stop PSM_HEX
//   jv send rfc|l2c H BYTES SEED | jv recv rfc|l2c H BYTES | jv stat rfc|l2c H | jv port H
//   jv record SCN NAME (a raw record: serial-port class, RFCOMM channel SCN, service name) |
//   jv search ADDR UUID_HEX | jv select UUID_HEX | jv result
// Each answers one line. Events print "jv event NAME ..." (ENABLE, GET_SCN scn=N, and per
// channel START|CL_INIT|OPEN|CLOSE|CONG with kind=rfc|l2c handle=H ...). `jv send` writes
// BYTES of a seeded pattern, one write outstanding, holding while the channel is congested,
// and ends with "jv sent kind=K handle=H bytes=N crc=C"; `jv recv` counts what arrives from
// then on and prints "jv got kind=K handle=H bytes=N crc=C" once BYTES have come.
// The record's events print "jv event CREATE_RECORD status=S handle=H", a search's
// "jv event DISCOVERY_COMP status=S", a selection's "jv event SERVICE_SEL addr=A len=N";
// `jv result` reads the selected record back: "jv result len=N class=0xC channel=C name=S".
#include "jv_shell.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bta_jv_api.h"
#include "bta_jv_int.h"
#include "gki.h"
#include "port_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::hexnum;
using shell::on_btu;

JvShellOut *g_out = nullptr;

enum Kind { kRfc = 0, kL2c = 1 };
const char *kind_name(Kind k) { return k == kRfc ? "rfc" : "l2c"; }

struct Flow {
  // Sending: the pattern's state, the bytes of the write outstanding, what went.
  UINT32 total = 0, sent = 0, seed = 0, crc = 0;
  bool sending = false, in_flight = false, cong = false;
  std::vector<UINT8> chunk;
  UINT16 mtu = 0;
  // Receiving: what is awaited and what came.
  UINT32 want = 0, got = 0, got_crc = 0;
  bool armed = false;
};
std::map<std::pair<int, UINT32>, Flow> g_flows;  // by (kind, handle); touched on the BTU task

Flow &flow(Kind k, UINT32 h) { return g_flows[{k, h}]; }

UINT8 next_byte(UINT32 &seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return static_cast<UINT8>(seed);
}

// The next write of a sending flow, when none is out and the channel takes data.
void pump(Kind k, UINT32 h) {
  Flow &f = flow(k, h);
  if (!f.sending || f.in_flight || f.cong) return;
  if (f.sent >= f.total) {
    f.sending = false;
    g_out("jv sent kind=%s handle=%u bytes=%u crc=%08X", kind_name(k), h, f.sent, f.crc);
    return;
  }
  if (f.chunk.empty()) {
    const UINT32 room = k == kL2c && f.mtu != 0 ? f.mtu : 4096;
    const UINT32 n = f.total - f.sent < room ? f.total - f.sent : room;
    for (UINT32 i = 0; i < n; ++i) f.chunk.push_back(next_byte(f.seed));
  }
  f.in_flight = true;
  const UINT16 len = static_cast<UINT16>(f.chunk.size());
  const tBTA_JV_STATUS st = k == kRfc ? BTA_JvRfcommWrite(h, 0, f.chunk.data(), len)
                                      : BTA_JvL2capWrite(h, 0, f.chunk.data(), len);
  if (st != BTA_JV_SUCCESS) {
    f.in_flight = false;
    f.sending = false;
    g_out("jv send failed kind=%s handle=%u bytes=%u", kind_name(k), h, f.sent);
  }
}

void wrote(Kind k, UINT32 h, tBTA_JV_STATUS status, UINT16 len, BOOLEAN cong) {
  Flow &f = flow(k, h);
  f.in_flight = false;
  if (status != BTA_JV_SUCCESS && !cong) {
    f.sending = false;
    g_out("jv send failed kind=%s handle=%u bytes=%u", kind_name(k), h, f.sent);
    return;
  }
  if (len > f.chunk.size()) len = static_cast<UINT16>(f.chunk.size());
  f.crc = crc32_add(f.crc, f.chunk.data(), len);
  f.sent += len;
  f.chunk.erase(f.chunk.begin(), f.chunk.begin() + len);
  f.cong = cong != 0;
  if (len == 0 && !f.cong) {
    // Nothing taken and no flow change to wait for (the port's queue or the pool is full):
    // try again shortly rather than at once, which would keep the task from anything else.
    std::thread([k, h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      on_btu([k, h] { pump(k, h); });
    }).detach();
    return;
  }
  pump(k, h);
}

void received(Kind k, UINT32 h, const UINT8 *p, UINT16 len) {
  Flow &f = flow(k, h);
  if (!f.armed) return;
  f.got += len;
  f.got_crc = crc32_add(f.got_crc, p, len);
  if (f.got >= f.want) {
    f.armed = false;
    g_out("jv got kind=%s handle=%u bytes=%u crc=%08X", kind_name(k), h, f.got, f.got_crc);
  }
}

void rfc_read_all(UINT32 h) {
  const UINT16 port = BTA_JvRfcommGetPortHdl(h);
  if (port == 0xFFFF) return;
  BT_HDR *p = nullptr;
  while (PORT_Read(port, &p) == PORT_SUCCESS && p != nullptr) {
    received(kRfc, h, reinterpret_cast<const UINT8 *>(p + 1) + p->offset, p->len);
    GKI_freebuf(p);
    p = nullptr;
  }
}

UINT8 g_l2c_buf[4096];

void l2c_read_all(UINT32 h) {
  UINT32 left = 0;
  while (BTA_JvL2capReady(h, &left) == BTA_JV_SUCCESS && left != 0) {
    const UINT16 n = static_cast<UINT16>(left < sizeof(g_l2c_buf) ? left : sizeof(g_l2c_buf));
    if (BTA_JvL2capRead(h, 0, g_l2c_buf, n) != BTA_JV_SUCCESS) return;  // READ_EVT counts it
  }
}

void dm_cback(tBTA_JV_EVT e, tBTA_JV *p) {
  switch (e) {
    case BTA_JV_ENABLE_EVT: g_out("jv event ENABLE status=%u", p != nullptr ? p->status : 1); break;
    case BTA_JV_GET_SCN_EVT: g_out("jv event GET_SCN scn=%u", p != nullptr ? p->scn : 0); break;
    case BTA_JV_CREATE_RECORD_EVT:
      if (p != nullptr) g_out("jv event CREATE_RECORD status=%u handle=%u", p->create_rec.status, p->create_rec.handle);
      break;
    case BTA_JV_DISCOVERY_COMP_EVT:
      if (p != nullptr) g_out("jv event DISCOVERY_COMP status=%u", p->disc_comp.status);
      break;
    case BTA_JV_SERVICE_SEL_EVT:
      if (p != nullptr)
        g_out("jv event SERVICE_SEL addr=%s len=%u", shell::addr_str(p->service_sel.bd_addr).c_str(),
              p->service_sel.service_len);
      break;
    default: g_out("jv event %s", jv_evt[e < BTA_JV_MAX_EVT ? static_cast<int>(e) : static_cast<int>(BTA_JV_MAX_EVT)]); break;
  }
}

void chan_cback(tBTA_JV_EVT e, tBTA_JV *p) {
  if (p == nullptr) return;
  switch (e) {
    case BTA_JV_RFCOMM_START_EVT:
    case BTA_JV_RFCOMM_CL_INIT_EVT:
      g_out("jv event %s kind=rfc status=%u handle=%u", e == BTA_JV_RFCOMM_START_EVT ? "START" : "CL_INIT",
            p->rfc_start.status, p->rfc_start.handle);
      break;
    case BTA_JV_RFCOMM_OPEN_EVT:
      g_out("jv event OPEN kind=rfc status=%u handle=%u addr=%s", p->rfc_open.status, p->rfc_open.handle,
            shell::addr_str(p->rfc_open.rem_bda).c_str());
      break;
    case BTA_JV_RFCOMM_CLOSE_EVT:
      g_out("jv event CLOSE kind=rfc status=%u handle=%u port_status=%u async=%u", p->rfc_close.status,
            p->rfc_close.handle, p->rfc_close.port_status, p->rfc_close.async);
      g_flows.erase({kRfc, p->rfc_close.handle});
      break;
    case BTA_JV_RFCOMM_CONG_EVT: {
      g_out("jv event CONG kind=rfc handle=%u cong=%u", p->rfc_cong.handle, p->rfc_cong.cong);
      flow(kRfc, p->rfc_cong.handle).cong = p->rfc_cong.cong != 0;
      pump(kRfc, p->rfc_cong.handle);
      break;
    }
    case BTA_JV_RFCOMM_WRITE_EVT:
      wrote(kRfc, p->rfc_write.handle, p->rfc_write.status, p->rfc_write.len, p->rfc_write.cong);
      break;
    case BTA_JV_RFCOMM_DATA_IND_EVT: rfc_read_all(p->data_ind.handle); break;
    case BTA_JV_L2CAP_START_EVT:
    case BTA_JV_L2CAP_CL_INIT_EVT:
      g_out("jv event %s kind=l2c status=%u handle=%u", e == BTA_JV_L2CAP_START_EVT ? "START" : "CL_INIT",
            p->l2c_start.status, p->l2c_start.handle);
      break;
    case BTA_JV_L2CAP_OPEN_EVT:
      g_out("jv event OPEN kind=l2c status=%u handle=%u addr=%s tx_mtu=%d", p->l2c_open.status, p->l2c_open.handle,
            shell::addr_str(p->l2c_open.rem_bda).c_str(), static_cast<int>(p->l2c_open.tx_mtu));
      if (p->l2c_open.tx_mtu > 0) flow(kL2c, p->l2c_open.handle).mtu = static_cast<UINT16>(p->l2c_open.tx_mtu);
      break;
    case BTA_JV_L2CAP_CLOSE_EVT:
      g_out("jv event CLOSE kind=l2c status=%u handle=%u async=%u", p->l2c_close.status, p->l2c_close.handle,
            p->l2c_close.async);
      g_flows.erase({kL2c, p->l2c_close.handle});
      break;
    case BTA_JV_L2CAP_CONG_EVT:
      g_out("jv event CONG kind=l2c handle=%u cong=%u", p->l2c_cong.handle, p->l2c_cong.cong);
      flow(kL2c, p->l2c_cong.handle).cong = p->l2c_cong.cong != 0;
      pump(kL2c, p->l2c_cong.handle);
      break;
    case BTA_JV_L2CAP_WRITE_EVT:
      wrote(kL2c, p->l2c_write.handle, p->l2c_write.status, p->l2c_write.len, p->l2c_write.cong);
      break;
    case BTA_JV_L2CAP_DATA_IND_EVT: l2c_read_all(p->data_ind.handle); break;
    case BTA_JV_L2CAP_READ_EVT:
      if (p->l2c_read.status == BTA_JV_SUCCESS) received(kL2c, p->l2c_read.handle, p->l2c_read.p_data, p->l2c_read.len);
      break;
    default: g_out("jv event %s", jv_evt[e < BTA_JV_MAX_EVT ? static_cast<int>(e) : static_cast<int>(BTA_JV_MAX_EVT)]); break;
  }
}

// The raw record's values, alive until its event: runs of data elements, one per attribute.
std::vector<UINT8> g_rec_vals[3];

void record(std::istringstream &in, JvShellOut *out) {
  unsigned scn = 0;
  std::string name;
  in >> scn >> name;
  if (scn == 0 || scn > 30 || name.empty() || name.size() > 64) return out("error jv record scn or name");
  const UINT8 ch = static_cast<UINT8>(scn);
  g_rec_vals[0] = {0x35, 0x03, 0x19, 0x11, 0x01};
  g_rec_vals[1] = {0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, ch};
  g_rec_vals[2] = {0x25, static_cast<UINT8>(name.size())};
  g_rec_vals[2].insert(g_rec_vals[2].end(), name.begin(), name.end());
  static const UINT16 ids[3] = {0x0001, 0x0004, 0x0100};
  static const UINT8 *vals[3];
  static UINT32 lens[3];
  for (int i = 0; i < 3; ++i) {
    vals[i] = g_rec_vals[i].data();
    lens[i] = static_cast<UINT32>(g_rec_vals[i].size());
  }
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  on_btu([&] { st = BTA_JvCreateRecord(ids, vals, lens, 3); });
  out("jv record result=%u", st);
}

// What a selected record's attribute list says of class, RFCOMM channel and name; each
// element bounded by what is left.
void result(JvShellOut *out) {
  UINT8 buf[1024];
  INT32 n = -1;
  on_btu([&] { n = BTA_JvServiceResult(buf, sizeof(buf)); });
  if (n < 0) return out("jv result len=-1");
  const UINT8 *p = buf, *end = buf + n;
  unsigned cls = 0, channel = 0;
  std::string name;
  UINT32 hdr = 0, len = 0;
  while (bta_jv_elem(p, end, &hdr, &len) && (p[0] >> 3) == 1 && len == 2) {
    const unsigned id = static_cast<unsigned>(p[hdr]) << 8 | p[hdr + 1];
    p += hdr + len;
    if (!bta_jv_elem(p, end, &hdr, &len)) break;
    const UINT8 *v = p + hdr, *vend = v + len;
    if (id == 0x0001 && len >= 3 && v[0] == 0x19) cls = static_cast<unsigned>(v[1]) << 8 | v[2];
    if (id == 0x0100 && (p[0] >> 3) == 4) name.assign(reinterpret_cast<const char *>(v), len);
    if (id == 0x0004) {
      // The protocol list's second entry: RFCOMM's UUID, then its channel.
      UINT32 h2 = 0, l2 = 0;
      for (const UINT8 *q = v; bta_jv_elem(q, vend, &h2, &l2); q += h2 + l2) {
        const UINT8 *e = q + h2;
        if (l2 >= 5 && e[0] == 0x19 && e[1] == 0x00 && e[2] == 0x03 && e[3] == 0x08) channel = e[4];
      }
    }
    p += hdr + len;
  }
  out("jv result len=%d class=0x%04X channel=%u name=%s", n, cls, channel, name.empty() ? "-" : name.c_str());
}

bool parse_kind(const std::string &s, Kind *k) {
  if (s == "rfc") *k = kRfc;
  else if (s == "l2c") *k = kL2c;
  else return false;
  return true;
}

void rfc(std::istringstream &in, JvShellOut *out) {
  std::string sub, a, b, c;
  in >> sub;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  if (sub == "listen") {
    unsigned scn = 0, sessions = 1;
    in >> scn >> a >> sessions;
    on_btu([&] {
      st = BTA_JvRfcommStartServer(static_cast<UINT8>(hexnum(a)), 0, static_cast<UINT8>(scn),
                                   static_cast<UINT8>(sessions), chan_cback);
    });
    out("jv rfc listen result=%u", st);
  } else if (sub == "connect") {
    BD_ADDR bd{};
    unsigned scn = 0;
    in >> a >> scn >> b;
    if (!shell::parse_addr(a, bd)) return out("jv rfc connect error=addr");
    on_btu([&] { st = BTA_JvRfcommConnect(static_cast<UINT8>(hexnum(b)), 0, static_cast<UINT8>(scn), bd, chan_cback); });
    out("jv rfc connect result=%u", st);
  } else if (sub == "close") {
    unsigned h = 0;
    in >> h;
    on_btu([&] { st = BTA_JvRfcommClose(h); });
    out("jv rfc close result=%u", st);
  } else if (sub == "stop") {
    unsigned scn = 0;
    in >> scn;
    on_btu([&] { st = BTA_JvRfcommStopServer(static_cast<UINT8>(scn)); });
    out("jv rfc stop result=%u", st);
  } else {
    out("error jv rfc %s", sub.c_str());
  }
}

void l2c(std::istringstream &in, JvShellOut *out) {
  std::string sub, a, b, c;
  in >> sub;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  if (sub == "listen") {
    unsigned mtu = 0;
    in >> a >> b >> mtu;
    on_btu([&] {
      st = BTA_JvL2capStartServer(static_cast<UINT8>(hexnum(b)), 0, static_cast<UINT16>(hexnum(a)),
                                  static_cast<UINT16>(mtu), chan_cback);
    });
    out("jv l2c listen result=%u", st);
  } else if (sub == "connect") {
    BD_ADDR bd{};
    unsigned mtu = 0;
    std::string addr;
    in >> addr >> a >> b >> mtu;
    if (!shell::parse_addr(addr, bd)) return out("jv l2c connect error=addr");
    on_btu([&] {
      st = BTA_JvL2capConnect(static_cast<UINT8>(hexnum(b)), 0, static_cast<UINT16>(hexnum(a)),
                              static_cast<UINT16>(mtu), bd, chan_cback);
    });
    out("jv l2c connect result=%u", st);
  } else if (sub == "close") {
    unsigned h = 0;
    in >> h;
    on_btu([&] { st = BTA_JvL2capClose(h); });
    out("jv l2c close result=%u", st);
  } else if (sub == "stop") {
    in >> a;
    on_btu([&] { st = BTA_JvL2capStopServer(static_cast<UINT16>(hexnum(a))); });
    out("jv l2c stop result=%u", st);
  } else {
    out("error jv l2c %s", sub.c_str());
  }
}
}  // namespace

bool jv_shell_command(const std::string &cmd, std::istringstream &in, JvShellOut *out) {
  if (cmd != "jv") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    tBTA_JV_STATUS st = BTA_JV_FAILURE;
    on_btu([&] { st = BTA_JvEnable(dm_cback); });
    out("jv enable result=%u", st);
  } else if (sub == "disable") {
    on_btu([] { BTA_JvDisable(); });
    out("jv disable");
  } else if (sub == "scn") {
    tBTA_JV_STATUS st = BTA_JV_FAILURE;
    on_btu([&] { st = BTA_JvGetSCN(); });
    out("jv scn result=%u", st);
  } else if (sub == "psm") {
    UINT16 psm = 0;
    on_btu([&] { psm = BTA_JvGetPSM(); });
    out("jv psm psm=0x%04X", psm);
  } else if (sub == "stat") {
    std::string k;
    unsigned h = 0;
    in >> k >> h;
    Kind kind = kRfc;
    if (!parse_kind(k, &kind)) {
      out("error jv stat kind");
      return true;
    }
    Flow f;
    on_btu([&] { f = flow(kind, h); });
    out("jv stat kind=%s handle=%u sent=%u got=%u in_flight=%u cong=%u sending=%u armed=%u", k.c_str(), h, f.sent,
        f.got, f.in_flight, f.cong, f.sending, f.armed);
  } else if (sub == "port") {
    unsigned h = 0;
    in >> h;
    UINT16 port = 0xFFFF;
    on_btu([&] { port = BTA_JvRfcommGetPortHdl(h); });
    out("jv port handle=%u port=%u", h, port);
  } else if (sub == "record") {
    record(in, out);
  } else if (sub == "search") {
    std::string a, u;
    in >> a >> u;
    BD_ADDR bd{};
    if (!shell::parse_addr(a, bd) || u.empty()) {
      out("error jv search addr or uuid");
      return true;
    }
    tSDP_UUID uuid{};
    uuid.len = 2;
    uuid.uu.uuid16 = static_cast<UINT16>(hexnum(u));
    tBTA_JV_STATUS st = BTA_JV_FAILURE;
    on_btu([&] { st = BTA_JvStartDiscovery(bd, 1, &uuid, 0, nullptr); });
    out("jv search result=%u", st);
  } else if (sub == "select") {
    std::string u;
    in >> u;
    tBTA_JV_STATUS st = BTA_JV_FAILURE;
    on_btu([&] { st = BTA_JvServiceSelect(static_cast<UINT16>(hexnum(u))); });
    out("jv select result=%u", st);
  } else if (sub == "result") {
    result(out);
  } else if (sub == "rfc") {
    rfc(in, out);
  } else if (sub == "l2c") {
    l2c(in, out);
  } else if (sub == "send" || sub == "recv") {
    std::string k;
    unsigned h = 0, bytes = 0, seed = 1;
    in >> k >> h >> bytes >> seed;
    Kind kind = kRfc;
    if (!parse_kind(k, &kind) || bytes == 0) {
      out("error jv %s kind or size", sub.c_str());
      return true;
    }
    if (sub == "send") {
      // The answer goes first: a short transfer's "jv sent" must not come before it.
      out("jv send started kind=%s handle=%u", k.c_str(), h);
      on_btu([&] {
        Flow &f = flow(kind, h);
        f.total = bytes;
        f.sent = 0;
        f.crc = 0;
        f.seed = seed == 0 ? 1 : seed;
        f.chunk.clear();
        f.sending = true;
        pump(kind, h);
      });
    } else {
      on_btu([&] {
        Flow &f = flow(kind, h);
        f.want = bytes;
        f.got = 0;
        f.got_crc = 0;
        f.armed = true;
      });
      out("jv recv armed kind=%s handle=%u", k.c_str(), h);
    }
  } else {
    out("error jv %s", sub.c_str());
  }
  return true;
}
