// trace2_play FRAMES [--acl-size N] [--obex-channel N]...
// Plays a frame set through the trace hooks at protocol trace level 3 with a btsnoop
// capture open, routing L2CAP frames to the protocol decoders; prints the capture
// path. Lines of the frame set (DIR is S sent or R received; hex in pairs):
//   DIR cmd|evt|acl|sco HEX                      an HCI packet (no H4 byte)
//   DIR l2cap HANDLE CID HEX                     an L2CAP frame: the player adds the
//                                                L2CAP and ACL headers and cuts it
//                                                into ACL packets of --acl-size bytes
//   DIR rfcomm HANDLE CID ADDR CTRL CREDITS HEX  an RFCOMM frame (CREDITS "-": none);
//                                                the player adds length and FCS
//   DIR obex HANDLE CID DLCI HEX                 an OBEX packet cut into UIH frames
// HANDLE, CID, ADDR, CTRL, DLCI and CREDITS are hex numbers. "#" starts a comment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btsnoopdisp.h"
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

bool parse_hex(const std::string &s, Bytes *out) {
  std::string digits;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char *end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

struct Player {
  L2cRouter router{DispHciAclData};
  size_t acl_size = 64;

  void l2cap(uint8_t rx, uint16_t handle, uint16_t cid, const Bytes &payload) {
    Bytes l2 = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)};
    l2.insert(l2.end(), payload.begin(), payload.end());
    for (size_t off = 0; off < l2.size(); off += acl_size) {
      const size_t n = std::min(acl_size, l2.size() - off);
      const uint16_t hw = static_cast<uint16_t>(handle | (off == 0 ? 0x2000 : 0x1000));
      Bytes a = {static_cast<uint8_t>(hw), static_cast<uint8_t>(hw >> 8), static_cast<uint8_t>(n),
                 static_cast<uint8_t>(n >> 8)};
      a.insert(a.end(), l2.begin() + off, l2.begin() + off + n);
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
      rfcomm(rx, handle, cid, addr, 0xEF, -1, Bytes(pkt.begin() + off, pkt.begin() + off + n));
    }
  }
};

int usage() {
  std::fprintf(stderr, "usage: trace2_play FRAMES [--acl-size N] [--obex-channel N]...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Player pl;
  const char *file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--acl-size") == 0 && i + 1 < argc) {
      pl.acl_size = std::strtoul(argv[++i], nullptr, 10);
      if (pl.acl_size < 5 || pl.acl_size > 1021) return usage();
    } else if (std::strcmp(argv[i], "--obex-channel") == 0 && i + 1 < argc) {
      pl.router.add_obex_channel(static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 10)));
    } else if (!file) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "trace2_play: cannot read %s\n", file);
    return 2;
  }
  ZOR_SetProtocolTrace(3);
  if (DispBtSnoopOpen() != 1) {
    std::fprintf(stderr, "trace2_play: cannot open a capture\n");
    return 1;
  }
  const std::string path = DispBtSnoopPath();
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream s(line);
    std::string dir, kind;
    if (!(s >> dir)) continue;
    s >> kind;
    const uint8_t rx = dir == "R" ? 1 : 0;
    auto bad = [&](const char *why) {
      std::fprintf(stderr, "trace2_play: line %d: %s\n", lineno, why);
      return 2;
    };
    if ((dir != "S" && dir != "R") || kind.empty()) return bad("expected S or R and a kind");
    if (kind == "cmd" || kind == "evt" || kind == "acl" || kind == "sco") {
      std::vector<TraceFrame> frames;
      std::string err;
      if (!trace_parse_frames(line, &frames, &err)) return bad(err.c_str());
      if (kind == "acl") {
        for (const auto &f : frames) pl.router.acl_packet(f.bytes.data(), f.bytes.size(), rx);
      } else {
        trace_play_frames(frames);
      }
      continue;
    }
    std::string rest;
    unsigned handle = 0, cid = 0, a = 0, b = 0;
    std::string credits;
    if (kind == "l2cap") {
      s >> std::hex >> handle >> cid;
    } else if (kind == "rfcomm") {
      s >> std::hex >> handle >> cid >> a >> b >> credits;
    } else if (kind == "obex") {
      s >> std::hex >> handle >> cid >> a;
    } else {
      return bad("unknown kind");
    }
    if (!s) return bad("missing fields");
    std::getline(s, rest);
    Bytes bytes;
    if (!parse_hex(rest, &bytes)) return bad("bad hex");
    if (kind == "l2cap") {
      pl.l2cap(rx, static_cast<uint16_t>(handle), static_cast<uint16_t>(cid), bytes);
    } else if (kind == "rfcomm") {
      const int cr = credits == "-" ? -1 : static_cast<int>(std::strtol(credits.c_str(), nullptr, 16));
      pl.rfcomm(rx, static_cast<uint16_t>(handle), static_cast<uint16_t>(cid),
                static_cast<uint8_t>(a), static_cast<uint8_t>(b), cr, bytes);
    } else {
      pl.obex(rx, static_cast<uint16_t>(handle), static_cast<uint16_t>(cid),
              static_cast<uint8_t>(a), bytes);
    }
  }
  const bool still_open = DispBtSnoopIsOpen() == 1;
  DispBtSnoopClose();
  if (!still_open) {
    std::fprintf(stderr, "trace2_play: the capture was closed by a write failure\n");
    return 1;
  }
  const L2cRouteStats &st = pl.router.stats();
  std::fprintf(stderr, "trace2_play: %llu frames, %llu on unknown channels, %llu OBEX packets\n",
               static_cast<unsigned long long>(st.frames),
               static_cast<unsigned long long>(st.unknown_channel_frames),
               static_cast<unsigned long long>(st.obex_packets));
  std::printf("%s\n", path.c_str());
  return 0;
}
