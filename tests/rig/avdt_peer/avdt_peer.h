// The scripted AVDTP peer's encoder: signalling packets and capability elements built byte
// by byte from the protocol's tables, so a test's expected bytes never come from our builders.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace avdt_peer {

using Bytes = std::vector<uint8_t>;

// Message types (header bits 1-0) and packet types (bits 3-2).
enum : uint8_t { CMD = 0, GRJ = 1, ACC = 2, REJ = 3 };
enum : uint8_t { SINGLE = 0, START = 1, CONT = 2, END = 3 };
// Signal ids.
enum : uint8_t {
  DISCOVER = 1, GETCAP, SETCONFIG, GETCONFIG, RECONFIG, OPEN, START_SIG, CLOSE, SUSPEND, ABORT,
  SECURITY, GET_ALLCAP, DELAY_RPT
};

inline uint8_t hdr(uint8_t label, uint8_t pkt, uint8_t msg) {
  return static_cast<uint8_t>((label << 4) | (pkt << 2) | msg);
}
inline uint8_t seid(uint8_t s) { return static_cast<uint8_t>(s << 2); }
// A Discover entry: SEID, in-use, media type, TSEP.
inline uint8_t sep0(uint8_t s, bool in_use) { return static_cast<uint8_t>((s << 2) | (in_use ? 2 : 0)); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A single packet: header, signal id, payload.
inline Bytes single(uint8_t label, uint8_t msg, uint8_t sig, const Bytes &payload = {}) {
  return cat({{hdr(label, SINGLE, msg), sig}, payload});
}
inline Bytes start(uint8_t label, uint8_t msg, uint8_t nosp, uint8_t sig, const Bytes &part) {
  return cat({{hdr(label, START, msg), nosp, sig}, part});
}
inline Bytes cont(uint8_t label, uint8_t msg, const Bytes &part) {
  return cat({{hdr(label, CONT, msg)}, part});
}
inline Bytes end(uint8_t label, uint8_t msg, const Bytes &part) {
  return cat({{hdr(label, END, msg)}, part});
}

// A service-capability element: category, LOSC, content.
inline Bytes elem(uint8_t category, const Bytes &content = {}) {
  return cat({{category, static_cast<uint8_t>(content.size())}, content});
}
// Media codec element of an SBC audio end point: media type audio (0) << 4, codec SBC (0),
// then the four SBC bytes.
inline Bytes sbc(uint8_t b0 = 0x21, uint8_t b1 = 0x15, uint8_t min_bp = 2, uint8_t max_bp = 53) {
  return elem(7, {0x00, 0x00, b0, b1, min_bp, max_bp});
}

}  // namespace avdt_peer
