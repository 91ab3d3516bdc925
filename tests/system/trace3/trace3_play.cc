// trace3_play FRAMES [--acl-size N]
// Plays a frame set through the trace hooks at protocol trace level 3 with a btsnoop
// capture open, routing L2CAP frames to the protocol decoders (the upper-layer rows
// included); prints the capture path. Lines (DIR is S sent or R received):
//   DIR cmd|evt|acl|sco HEX      an HCI packet (no H4 byte); events also tell the
//                                router the links' peer addresses
//   DIR l2cap HANDLE CID HEX     an L2CAP frame: the player adds the L2CAP and ACL
//                                headers; sent frames are cut into ACL packets of
//                                --acl-size bytes, received ones arrive reassembled
// HANDLE and CID are hex numbers. "#" starts a comment.
#include <cctype>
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
    const size_t step = rx ? l2.size() : acl_size;
    for (size_t off = 0; off < l2.size(); off += step) {
      const size_t n = std::min(step, l2.size() - off);
      const uint16_t hw = static_cast<uint16_t>(handle | (off == 0 ? 0x2000 : 0x1000));
      Bytes a = {static_cast<uint8_t>(hw), static_cast<uint8_t>(hw >> 8), static_cast<uint8_t>(n),
                 static_cast<uint8_t>(n >> 8)};
      a.insert(a.end(), l2.begin() + static_cast<long>(off), l2.begin() + static_cast<long>(off + n));
      router.acl_packet(a.data(), a.size(), rx);
    }
  }
};

int usage() {
  std::fprintf(stderr, "usage: trace3_play FRAMES [--acl-size N]\n");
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
    } else if (!file) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "trace3_play: cannot read %s\n", file);
    return 2;
  }
  ZOR_SetProtocolTrace(3);
  if (DispBtSnoopOpen() != 1) {
    std::fprintf(stderr, "trace3_play: cannot open a capture\n");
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
      std::fprintf(stderr, "trace3_play: line %d: %s\n", lineno, why);
      return 2;
    };
    if ((dir != "S" && dir != "R") || kind.empty()) return bad("expected S or R and a kind");
    if (kind == "cmd" || kind == "evt" || kind == "acl" || kind == "sco") {
      std::vector<TraceFrame> frames;
      std::string err;
      if (!trace_parse_frames(line, &frames, &err)) return bad(err.c_str());
      for (const auto &f : frames) {
        if (kind == "acl") {
          pl.router.acl_packet(f.bytes.data(), f.bytes.size(), rx);
        } else {
          trace_play_frame(f);
          if (kind == "evt") pl.router.hci_event(f.bytes.data(), f.bytes.size());
        }
      }
      continue;
    }
    if (kind != "l2cap") return bad("unknown kind");
    unsigned handle = 0, cid = 0;
    s >> std::hex >> handle >> cid;
    if (!s) return bad("missing fields");
    std::string rest;
    std::getline(s, rest);
    Bytes bytes;
    if (!parse_hex(rest, &bytes)) return bad("bad hex");
    pl.l2cap(rx, static_cast<uint16_t>(handle), static_cast<uint16_t>(cid), bytes);
  }
  const bool still_open = DispBtSnoopIsOpen() == 1;
  DispBtSnoopClose();
  if (!still_open) {
    std::fprintf(stderr, "trace3_play: the capture was closed by a write failure\n");
    return 1;
  }
  const L2cRouteStats &st = pl.router.stats();
  const UpperRouteStats &up = pl.router.upper_stats();
  std::fprintf(stderr,
               "trace3_play: %llu frames, %llu on unknown channels; AVDTP %llu, AVCTP %llu, HID %llu, "
               "BNEP %llu, AMP %llu, TCS %llu\n",
               static_cast<unsigned long long>(st.frames),
               static_cast<unsigned long long>(st.unknown_channel_frames),
               static_cast<unsigned long long>(up.avdtp), static_cast<unsigned long long>(up.avctp),
               static_cast<unsigned long long>(up.hid), static_cast<unsigned long long>(up.bnep),
               static_cast<unsigned long long>(up.amp), static_cast<unsigned long long>(up.tcs));
  std::printf("%s\n", path.c_str());
  return 0;
}
