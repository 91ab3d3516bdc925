// The stack shell's GAP commands: the search for a device by name and the connection
// service, with seeded writes and reads on threads of their own (the reader takes K-byte
// pieces as a socket user would), both counting bytes and a CRC-32.
//   gapfind NAME [DURATION] | gapopen server|client PSM|alloc ADDR|any SEC_HEX [MTU] |
//   gapwrite HANDLE BYTES SEED | gapread HANDLE PIECE BYTES | gapclose HANDLE
//   gaphex HANDLE [HEX]: the handle becomes a raw peer; what it receives is printed as
//   "gaphex rx handle=H len=N data=HEX"; with HEX those exact bytes are written:
//   "gaphex handle=H result=0x.... bytes=N written=W"
// Lines: "gapfind status=0x0000" then "gap find status=0x.... addr=..."; "gapopen
// handle=H psm=0x...."; "gap opened handle=H mtu=M", "gap closed handle=H",
// "gap congested handle=H", "gap uncongested handle=H"; "gapwrite done handle=H bytes=N
// crc=C", "gapread done handle=H bytes=N crc=C".
#include "gap_shell.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gap_api.h"
#include "kit_hex.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::addr_str;
using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

GapShellOut *g_out = nullptr;
bool g_init = false;


// What the BTU task's events tell the writer and reader threads of each handle.
struct Chan {
  bool congested = false;
  bool closed = false;
  UINT32 avail = 0;  // data events since the reader last looked
};
std::mutex g_mu;
std::condition_variable g_cv;
std::map<UINT16, Chan> g_chans;
std::set<UINT16> g_raw;  // handles whose data is printed as it comes

// A raw peer's data, read on the BTU task as it comes.
void raw_rx(UINT16 h) {
  UINT8 buf[1024];
  UINT16 len = 0;
  while (GAP_ConnReadData(h, buf, sizeof(buf), &len) == GAP_SUCCESS && len > 0)
    g_out("gaphex rx handle=%u len=%u data=%s", h, len, kit::hex(buf, len, "").c_str());
}

void conn_cb(UINT16 h, UINT16 event) {
  if (event == GAP_EVT_CONN_DATA_AVAIL) {
    bool raw = false;
    {
      std::lock_guard<std::mutex> l(g_mu);
      raw = g_raw.count(h) != 0;
    }
    if (raw) {
      raw_rx(h);
      return;
    }
  }
  switch (event) {
    case GAP_EVT_CONN_OPENED: g_out("gap opened handle=%u mtu=%u", h, GAP_ConnGetRemMtuSize(h)); break;
    case GAP_EVT_CONN_CLOSED: g_out("gap closed handle=%u", h); break;
    case GAP_EVT_CONN_CONGESTED: g_out("gap congested handle=%u", h); break;
    case GAP_EVT_CONN_UNCONGESTED: g_out("gap uncongested handle=%u", h); break;
    default: break;
  }
  std::lock_guard<std::mutex> l(g_mu);
  Chan &c = g_chans[h];
  if (event == GAP_EVT_CONN_OPENED) c = Chan{};
  if (event == GAP_EVT_CONN_CLOSED) c.closed = true;
  if (event == GAP_EVT_CONN_CONGESTED) c.congested = true;
  if (event == GAP_EVT_CONN_UNCONGESTED) c.congested = false;
  if (event == GAP_EVT_CONN_DATA_AVAIL) ++c.avail;
  g_cv.notify_all();
}

void find_cb(UINT16 event, void *p) {
  if (event != GAP_EVT_FIND_ADDR_COMPLETE) return;
  auto *r = static_cast<tGAP_FINDADDR_RESULTS *>(p);
  g_out("gap find event=%u status=0x%04X addr=%s", event, r->status, addr_str(r->bd_addr).c_str());
}

UINT8 next_byte(UINT32 &seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return static_cast<UINT8>(seed);
}

// Writes BYTES seeded bytes in pieces of at most 4 KiB, each on the BTU task, waiting out
// congestion; a piece GAP could not take whole (no buffer) is offered again.
void writer(UINT16 h, UINT32 bytes, UINT32 seed) {
  UINT32 crc = 0, sent = 0;
  std::vector<UINT8> pending;
  while (sent < bytes) {
    {
      std::unique_lock<std::mutex> l(g_mu);
      // Woken by the end of the congestion; a bound so a want of buffers is retried.
      g_cv.wait_for(l, std::chrono::milliseconds(50), [&] { return !g_chans[h].congested || g_chans[h].closed; });
      if (g_chans[h].closed) break;
      if (g_chans[h].congested) continue;
    }
    while (pending.size() < 4096 && sent + pending.size() < bytes) pending.push_back(next_byte(seed));
    UINT16 st = 0, len = 0;
    on_btu([&] { st = GAP_ConnWriteData(h, pending.data(), static_cast<UINT16>(pending.size()), &len); });
    crc = crc32_add(crc, pending.data(), len);
    sent += len;
    pending.erase(pending.begin(), pending.begin() + len);
    if (st != GAP_SUCCESS && st != GAP_ERR_CONGESTED) {
      g_out("gapwrite failed handle=%u status=0x%04X bytes=%u", h, st, sent);
      return;
    }
    // The pools are taken (received data waiting too): give the BTU task a moment.
    if (st == GAP_ERR_CONGESTED) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_out("gapwrite done handle=%u bytes=%u crc=%08X", h, sent, crc);
}

// Reads in PIECE-byte pieces off the BTU task until BYTES have come or the channel closes.
void reader(UINT16 h, UINT16 piece, UINT32 bytes) {
  std::vector<UINT8> buf(piece);
  UINT32 crc = 0, got = 0;
  while (got < bytes) {
    {
      std::unique_lock<std::mutex> l(g_mu);
      g_cv.wait(l, [&] { return g_chans[h].avail > 0 || g_chans[h].closed; });
      if (g_chans[h].avail == 0) break;  // closed with nothing left
      g_chans[h].avail = 0;
    }
    // Everything waiting now, including what came after the event was counted.
    UINT16 len = 0;
    while (got < bytes && GAP_ConnReadData(h, buf.data(), piece, &len) == GAP_SUCCESS && len > 0) {
      crc = crc32_add(crc, buf.data(), len);
      got += len;
    }
  }
  g_out("gapread done handle=%u bytes=%u crc=%08X", h, got, crc);
}

}  // namespace

bool gap_shell_command(const std::string &cmd, std::istringstream &in, GapShellOut *out) {
  if (cmd.rfind("gap", 0) != 0) return false;
  g_out = out;
  if (!g_init) {
    on_btu([] { GAP_Init(); });
    g_init = true;
  }
  if (cmd == "gapfind") {
    std::string name;
    unsigned dur = 4;
    in >> name >> dur;
    UINT16 st = 0;
    static BD_ADDR found;
    on_btu([&] {
      tBTM_INQ_PARMS p{};
      p.duration = static_cast<UINT8>(dur);
      st = GAP_FindAddrByName(name.c_str(), &p, find_cb, found);
    });
    out("gapfind status=0x%04X", st);
  } else if (cmd == "gapopen") {
    std::string role, psm_s, addr_s, sec_s;
    unsigned mtu = 0;
    in >> role >> psm_s >> addr_s >> sec_s >> mtu;
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = mtu != 0;
    cfg.mtu = static_cast<UINT16>(mtu);
    BD_ADDR a;
    std::memcpy(a, "\xFF\xFF\xFF\xFF\xFF\xFF", BD_ADDR_LEN);
    if (addr_s != "any" && !parse_addr(addr_s, a)) {
      out("error bad address");
      return true;
    }
    UINT16 sec = static_cast<UINT16>(hexnum(sec_s));
    UINT16 h = GAP_INVALID_HANDLE, psm = 0;
    on_btu([&] {
      psm = psm_s == "alloc" ? L2CA_AllocatePSM() : static_cast<UINT16>(hexnum(psm_s));
      h = GAP_ConnOpen("gap shell", 45, role == "server", a, psm, mtu != 0 ? &cfg : nullptr, sec, 0, conn_cb);
    });
    if (h != GAP_INVALID_HANDLE) {
      std::lock_guard<std::mutex> l(g_mu);
      g_chans[h] = Chan{};
    }
    out("gapopen handle=%u psm=0x%04X", h, psm);
  } else if (cmd == "gapwrite" || cmd == "gapread") {
    unsigned h = 0, a = 0, b = 0;
    in >> h >> a >> b;
    if (cmd == "gapwrite")
      std::thread(writer, static_cast<UINT16>(h), a, b == 0 ? 1u : b).detach();
    else
      std::thread(reader, static_cast<UINT16>(h), static_cast<UINT16>(std::clamp(a, 1u, 65535u)), b).detach();
    out("%s started handle=%u", cmd.c_str(), h);
  } else if (cmd == "gaphex") {
    unsigned h = 0;
    in >> h;
    std::string hex, part;
    while (in >> part) hex += part;
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_raw.insert(static_cast<UINT16>(h));
    }
    if (hex.empty()) {
      out("gaphex handle=%u raw", h);
      return true;
    }
    const std::vector<UINT8> data = kit::unhex(hex);
    UINT16 st = 0, len = 0;
    on_btu([&] { st = GAP_ConnWriteData(static_cast<UINT16>(h), data.data(), static_cast<UINT16>(data.size()), &len); });
    out("gaphex handle=%u result=0x%04X bytes=%zu written=%u", h, st, data.size(), len);
  } else if (cmd == "gapclose") {
    unsigned h = 0;
    in >> h;
    UINT16 st = 0;
    on_btu([&] { st = GAP_ConnClose(static_cast<UINT16>(h)); });
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_chans[static_cast<UINT16>(h)].closed = true;
      g_cv.notify_all();
    }
    out("gapclose status=0x%04X", st);
  } else {
    out("error unknown command %s", cmd.c_str());
  }
  return true;
}
