// frame_play FRAMES [options]: the one frame player of every decoder family. Plays a frame
// set through the HCI trace hooks with protocol tracing on and a btsnoop capture open,
// routing ACL data to the L2CAP and upper-layer decoders; prints the capture's path.
// Lines (DIR is S sent by the host or R received; hex in pairs, blanks optional):
//   DIR cmd|evt|acl|sco HEX                      an HCI packet (no H4 byte)
//   DIR l2cap HANDLE CID HEX                     an L2CAP frame: the player adds the L2CAP
//                                                and ACL headers and cuts it into ACL
//                                                packets of --acl-size bytes
//   DIR rfcomm HANDLE CID ADDR CTRL CREDITS HEX  an RFCOMM frame (CREDITS "-": none); the
//                                                player adds length and FCS
//   DIR obex HANDLE CID DLCI HEX                 an OBEX packet cut into UIH frames
// HANDLE, CID, ADDR, CTRL, DLCI and CREDITS are hex numbers. "#" starts a comment.
// Options:
//   --level N         protocol trace level (default 3); --trace-off is level 0
//   --no-capture      no btsnoop capture (nothing printed)
//   --hci-only        ACL packets go to the HCI hook only, not to the L2CAP decoders
//   --acl-size N      ACL packet size for cutting L2CAP frames (default 64)
//   --rx-whole        received L2CAP frames arrive reassembled, in one ACL packet
//   --peer-events     events also tell the router the links' peer addresses
//   --obex-channel N  an RFCOMM server channel that carries OBEX (repeatable)
// The router's counts go to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btsnoopdisp.h"
#include "kit_hex.h"
#include "l2croute.h"
#include "trace_frames.h"
#include "zor_disp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// TS 07.10 frame check: CRC-8 (reversed polynomial 0xE0), complemented.
uint8_t rfc_fcs(const uint8_t *p, size_t n) {
  uint8_t fcs = 0xFF;
  for (size_t i = 0; i < n; ++i) {
    fcs ^= p[i];
    for (int b = 0; b < 8; ++b) fcs = (fcs & 1) ? static_cast<uint8_t>((fcs >> 1) ^ 0xE0) : fcs >> 1;
  }
  return static_cast<uint8_t>(0xFF - fcs);
}

struct Player {
  L2cRouter router{DispHciAclData};
  size_t acl_size = 64;
  bool rx_whole = false, peer_events = false, hci_only = false;

  void l2cap(uint8_t rx, uint16_t handle, uint16_t cid, const Bytes &payload) {
    Bytes l2 = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)};
    l2.insert(l2.end(), payload.begin(), payload.end());
    const size_t step = rx && rx_whole ? l2.size() : acl_size;
    for (size_t off = 0; off < l2.size(); off += step) {
      const size_t n = std::min(step, l2.size() - off);
      const uint16_t hw = static_cast<uint16_t>(handle | (off == 0 ? 0x2000 : 0x1000));
      Bytes a = {static_cast<uint8_t>(hw), static_cast<uint8_t>(hw >> 8), static_cast<uint8_t>(n),
                 static_cast<uint8_t>(n >> 8)};
      a.insert(a.end(), l2.begin() + static_cast<long>(off), l2.begin() + static_cast<long>(off + n));
      router.acl_packet(a.data(), a.size(), rx);
    }
  }

  void rfcomm(uint8_t rx, uint16_t handle, uint16_t cid, uint8_t addr, uint8_t ctrl, int credits,
              const Bytes &info) {
    Bytes f = {addr, ctrl};
    if (info.size() < 128) {
      f.push_back(static_cast<uint8_t>(info.size() << 1 | 1));
    } else {
      f.push_back(static_cast<uint8_t>((info.size() & 0x7F) << 1));
      f.push_back(static_cast<uint8_t>(info.size() >> 7));
    }
    // UIH frames check address and control only, the others the length as well.
    const uint8_t fcs = (ctrl & 0xEF) == 0xEF ? rfc_fcs(f.data(), 2) : rfc_fcs(f.data(), f.size());
    if (credits >= 0) f.push_back(static_cast<uint8_t>(credits));
    f.insert(f.end(), info.begin(), info.end());
    f.push_back(fcs);
    l2cap(rx, handle, cid, f);
  }

  void obex(uint8_t rx, uint16_t handle, uint16_t cid, uint8_t dlci, const Bytes &pkt) {
    // The initiator's frames carry C/R 1; this player's side initiates.
    const uint8_t addr = static_cast<uint8_t>(dlci << 2 | (rx ? 0x01 : 0x03));
    constexpr size_t kFrame = 40;
    for (size_t off = 0; off < pkt.size(); off += kFrame) {
      const size_t n = std::min(kFrame, pkt.size() - off);
      rfcomm(rx, handle, cid, addr, 0xEF, -1, Bytes(pkt.begin() + long(off), pkt.begin() + long(off + n)));
    }
  }

  void hci(const TraceFrame &f) {
    if (f.kind == TraceKind::Acl && !hci_only) {
      router.acl_packet(f.bytes.data(), f.bytes.size(), f.is_rcvd);
      return;
    }
    trace_play_frame(f);
    if (f.kind == TraceKind::Evt && peer_events) router.hci_event(f.bytes.data(), f.bytes.size());
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: frame_play FRAMES [--level N] [--trace-off] [--no-capture] [--hci-only] [--acl-size N]\n"
               "                  [--rx-whole] [--peer-events] [--obex-channel N]...\n");
  return 2;
}

// One line of the frame set; false with *why on a malformed line.
bool play_line(Player &pl, const std::string &text, std::string *why) {
  std::string line = text;
  if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  std::istringstream s(line);
  std::string dir, kind;
  if (!(s >> dir)) return true;
  s >> kind;
  const uint8_t rx = dir == "R" ? 1 : 0;
  if ((dir != "S" && dir != "R") || kind.empty()) return *why = "expected S or R and a kind", false;
  if (kind == "cmd" || kind == "evt" || kind == "acl" || kind == "sco") {
    std::vector<TraceFrame> frames;
    if (!trace_parse_frames(line, &frames, why)) return false;
    for (const auto &f : frames) pl.hci(f);
    return true;
  }
  unsigned handle = 0, cid = 0, a = 0, b = 0;
  std::string credits;
  if (kind == "l2cap")
    s >> std::hex >> handle >> cid;
  else if (kind == "rfcomm")
    s >> std::hex >> handle >> cid >> a >> b >> credits;
  else if (kind == "obex")
    s >> std::hex >> handle >> cid >> a;
  else
    return *why = "unknown kind", false;
  if (!s) return *why = "missing fields", false;
  std::string rest;
  std::getline(s, rest);
  auto bytes = kit::parse_hex(rest);
  if (!bytes) return *why = "bad hex", false;
  if (kind == "l2cap") {
    pl.l2cap(rx, uint16_t(handle), uint16_t(cid), *bytes);
  } else if (kind == "rfcomm") {
    const int cr = credits == "-" ? -1 : static_cast<int>(std::strtol(credits.c_str(), nullptr, 16));
    pl.rfcomm(rx, uint16_t(handle), uint16_t(cid), uint8_t(a), uint8_t(b), cr, *bytes);
  } else {
    pl.obex(rx, uint16_t(handle), uint16_t(cid), uint8_t(a), *bytes);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Player pl;
  const char *file = nullptr;
  int level = 3;
  bool capture = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--level" && has_value) {
      level = std::atoi(argv[++i]);
    } else if (a == "--trace-off") {
      level = 0;
    } else if (a == "--no-capture") {
      capture = false;
    } else if (a == "--hci-only") {
      pl.hci_only = true;
    } else if (a == "--rx-whole") {
      pl.rx_whole = true;
    } else if (a == "--peer-events") {
      pl.peer_events = true;
    } else if (a == "--acl-size" && has_value) {
      pl.acl_size = std::strtoul(argv[++i], nullptr, 10);
      if (pl.acl_size < 5 || pl.acl_size > 1021) return usage();
    } else if (a == "--obex-channel" && has_value) {
      pl.router.add_obex_channel(static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 10)));
    } else if (!file && a.rfind("--", 0) != 0) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "frame_play: cannot read %s\n", file);
    return 2;
  }
  ZOR_SetProtocolTrace(static_cast<UINT8>(level));
  if (capture && DispBtSnoopOpen() != 1) {
    std::fprintf(stderr, "frame_play: cannot open a capture\n");
    return 1;
  }
  const std::string path = DispBtSnoopPath();
  std::string line, why;
  for (int lineno = 1; std::getline(in, line); ++lineno)
    if (!play_line(pl, line, &why)) {
      std::fprintf(stderr, "frame_play: line %d: %s\n", lineno, why.c_str());
      return 2;
    }
  if (capture) {
    const bool still_open = DispBtSnoopIsOpen() == 1;
    DispBtSnoopClose();
    if (!still_open) {
      std::fprintf(stderr, "frame_play: the capture was closed by a write failure\n");
      return 1;
    }
  }
  const L2cRouteStats &st = pl.router.stats();
  const UpperRouteStats &up = pl.router.upper_stats();
  std::fprintf(stderr,
               "frame_play: %llu frames, %llu on unknown channels, %llu OBEX packets; AVDTP %llu, AVCTP %llu, "
               "HID %llu, BNEP %llu, AMP %llu, TCS %llu\n",
               static_cast<unsigned long long>(st.frames), static_cast<unsigned long long>(st.unknown_channel_frames),
               static_cast<unsigned long long>(st.obex_packets), static_cast<unsigned long long>(up.avdtp),
               static_cast<unsigned long long>(up.avctp), static_cast<unsigned long long>(up.hid),
               static_cast<unsigned long long>(up.bnep), static_cast<unsigned long long>(up.amp),
               static_cast<unsigned long long>(up.tcs));
  if (capture) std::printf("%s\n", path.c_str());
  return 0;
}
