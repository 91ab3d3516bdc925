// A scripted RFCOMM peer's encoder, written from the TS 07.10 frame and RFCOMM message
// layouts with its own bitwise CRC-8, so the tests do not check our builders with our
// builders. A Peer knows whether it is the multiplexer's initiator (it decides C/R).
#pragma once
#include <cstdint>
#include <vector>

namespace rfc_peer {

using Bytes = std::vector<uint8_t>;

// TS 07.10 FCS: CRC-8, reflected polynomial 0xE0 (x^8 + x^2 + x + 1), init 0xFF, sent
// as its ones' complement.
inline uint8_t crc8(const uint8_t *p, size_t n) {
  uint8_t c = 0xFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint8_t>((c >> 1) ^ 0xE0) : static_cast<uint8_t>(c >> 1);
  }
  return c;
}
inline uint8_t fcs(const Bytes &covered) { return static_cast<uint8_t>(0xFF - crc8(covered.data(), covered.size())); }

inline void put_len(Bytes &b, size_t n) {
  if (n < 128) {
    b.push_back(static_cast<uint8_t>(n << 1 | 1));
  } else {
    b.push_back(static_cast<uint8_t>(n << 1));
    b.push_back(static_cast<uint8_t>(n >> 7));
  }
}

constexpr uint8_t SABME = 0x3F, UA = 0x73, DM = 0x0F, DM_PF = 0x1F, DISC = 0x53, UIH = 0xEF, UIH_PF = 0xFF;

struct Peer {
  bool initiator = false;
  uint8_t cmd_cr() const { return initiator ? 1 : 0; }
  uint8_t rsp_cr() const { return initiator ? 0 : 1; }

  // Any frame with the C/R bit given; credit < 0 means no credit octet.
  static Bytes frame(uint8_t dlci, uint8_t cr, uint8_t ctrl, const Bytes &info = {}, int credit = -1) {
    Bytes b{static_cast<uint8_t>(dlci << 2 | cr << 1 | 1), ctrl};
    put_len(b, info.size());
    const size_t covered = (ctrl & 0xEF) == UIH ? 2 : 3;
    if (credit >= 0) b.push_back(static_cast<uint8_t>(credit));
    b.insert(b.end(), info.begin(), info.end());
    b.push_back(fcs(Bytes(b.begin(), b.begin() + static_cast<long>(covered))));
    return b;
  }
  Bytes sabme(uint8_t dlci) const { return frame(dlci, cmd_cr(), SABME); }
  Bytes disc(uint8_t dlci) const { return frame(dlci, cmd_cr(), DISC); }
  Bytes ua(uint8_t dlci) const { return frame(dlci, rsp_cr(), UA); }
  Bytes dm(uint8_t dlci, bool pf = true) const { return frame(dlci, rsp_cr(), pf ? DM_PF : DM); }
  Bytes uih(uint8_t dlci, const Bytes &info, int credit = -1) const {
    return frame(dlci, cmd_cr(), credit >= 0 ? UIH_PF : UIH, info, credit);
  }

  // A multiplexer message (type bits 2-7 given as the type octet & 0xFC) on DLCI 0.
  // Its length octets each carry an EA bit (TS 07.10), unlike a frame's.
  static Bytes msg(uint8_t type, bool command, const Bytes &value) {
    Bytes m{static_cast<uint8_t>(type | (command ? 2 : 0) | 1)};
    const size_t n = value.size();
    if (n < 128) {
      m.push_back(static_cast<uint8_t>(n << 1 | 1));
    } else {
      m.push_back(static_cast<uint8_t>(n << 1));
      m.push_back(static_cast<uint8_t>((n >> 7) << 1 | 1));
    }
    m.insert(m.end(), value.begin(), value.end());
    return m;
  }
  Bytes mx(const Bytes &message) const { return uih(0, message); }

  static Bytes pn(uint8_t dlci, bool command, uint8_t cl, uint16_t mtu, uint8_t k, uint8_t priority = 0) {
    return msg(0x80, command, {dlci, cl, priority, 0, static_cast<uint8_t>(mtu), static_cast<uint8_t>(mtu >> 8), 0, k});
  }
  static uint8_t dlci_octet(uint8_t dlci) { return static_cast<uint8_t>(dlci << 2 | 3); }
  static Bytes msc(uint8_t dlci, bool command, uint8_t v24) { return msg(0xE0, command, {dlci_octet(dlci), v24}); }
  static Bytes rls(uint8_t dlci, bool command, uint8_t status) { return msg(0x50, command, {dlci_octet(dlci), status}); }
  static Bytes rpn_request(uint8_t dlci) { return msg(0x90, true, {dlci_octet(dlci)}); }
  static Bytes rpn(uint8_t dlci, bool command, uint8_t fc, uint16_t mask) {
    return msg(0x90, command, {dlci_octet(dlci), 3, 3, fc, 0x11, 0x13, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)});
  }
  static Bytes test(bool command, const Bytes &pattern) { return msg(0x20, command, pattern); }
  static Bytes fcon(bool command) { return msg(0xA0, command, {}); }
  static Bytes fcoff(bool command) { return msg(0x60, command, {}); }
};

}  // namespace rfc_peer
