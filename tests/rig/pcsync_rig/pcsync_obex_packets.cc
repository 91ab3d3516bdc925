/*
 * Builds OBEX requests and parses responses as plain byte vectors. The connect, put and get
 * builders start with an opcode and two placeholder length bytes, append headers, and let finish
 * write the real length at the end. In the other direction, parse_response steps through the
 * headers and sets valid only once the whole packet has been consumed.
 */
#include "pcsync_obex_packets.h"

#include "kit_hex.h"

#include <cstdio>

namespace obexpkt {

void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void add_bytes_header(Bytes &b, uint8_t id, const Bytes &data) {
  b.push_back(id);
  // The length counts the id and the length field too, so 4 data bytes are written as 7. It is a
  // u16, which limits data to 65532 bytes.
  put16(b, static_cast<uint16_t>(data.size() + 3));
  b.insert(b.end(), data.begin(), data.end());
}

void add_bytes_header(Bytes &b, uint8_t id, const std::string &data) {
  add_bytes_header(b, id, Bytes(data.begin(), data.end()));
}

void add_u32_header(Bytes &b, uint8_t id, uint32_t v) {
  b.push_back(id);
  put32(b, v);
}

Bytes finish(Bytes b) {
  // A 300-byte packet gets 01 2C here. Anything shorter than 3 bytes has no length field and comes
  // back unchanged.
  if (b.size() >= 3) {
    b[1] = static_cast<uint8_t>(b.size() >> 8);
    b[2] = static_cast<uint8_t>(b.size());
  }
  return b;
}

Bytes connect(uint16_t max_packet, const std::string &target) {
  // After the length come OBEX version 1.0, zero flags and the largest packet this side accepts.
  // These fixed fields must precede the headers.
  Bytes b = {0x80, 0, 0, 0x10, 0x00};
  put16(b, max_packet);
  if (!target.empty()) add_bytes_header(b, 0x46, target);
  return finish(b);
}

Bytes disconnect() { return {0x81, 0x00, 0x03}; }
Bytes abort_packet() { return {0xFF, 0x00, 0x03}; }

namespace {

Bytes request(uint8_t opcode, const Request &r) {
  Bytes b = {opcode, 0, 0};
  if (!r.type.empty()) add_bytes_header(b, 0x42, r.type);
  if (!r.name.empty()) {
    Bytes name(r.name.begin(), r.name.end());
    name.push_back(0);
    add_bytes_header(b, 0x01, name);
  }
  if (r.has_app_params) add_bytes_header(b, 0x4C, r.app_params);
  if (r.has_length) add_u32_header(b, 0xC3, r.length);
  if (!r.service.empty()) add_bytes_header(b, 0x70, r.service);
  // Masking off the final bit (0x82 & 0x7F = 0x02) picks out PUT. A PUT with no data still gets an
  // empty End-of-Body when end_of_body is set, while a GET carries a body header only when it has
  // data.
  if (!r.body.empty() || (opcode & 0x7F) == 0x02) {
    if (!r.body.empty() || r.end_of_body) add_bytes_header(b, r.end_of_body ? 0x49 : 0x48, r.body);
  }
  return finish(b);
}

}  // namespace

Bytes put(const Request &r, bool final) { return request(final ? 0x82 : 0x02, r); }
Bytes get(const Request &r, bool final) {
  Request copy = r;
  copy.end_of_body = false;
  return request(final ? 0x83 : 0x03, copy);
}

Response parse_response(const Bytes &p, bool connect_response) {
  Response r;
  if (p.size() < 3) return r;
  r.code = p[0];
  r.length = static_cast<uint16_t>(p[1] << 8 | p[2]);
  // The early returns leave valid false, though code and length may already be filled in.
  if (r.length != p.size()) return r;
  size_t pos = 3;
  if (connect_response) {
    if (p.size() < 7) return r;
    r.max_packet = static_cast<uint16_t>(p[5] << 8 | p[6]);
    pos = 7;
  }
  while (pos < p.size()) {
    uint8_t id = p[pos];
    size_t size;
    // The top two bits of the id give the header's form: 0 and 1 have a u16 length that includes
    // its own 3 bytes, 2 has a one-byte value and 3 a four-byte value. So 0x49 >> 6 = 1 is
    // variable, and 0xC3 >> 6 = 3 takes 5 bytes in all.
    switch (id >> 6) {
      case 0:
      case 1:
        if (p.size() - pos < 3) return r;
        size = static_cast<size_t>(p[pos + 1] << 8 | p[pos + 2]);
        if (size < 3 || size > p.size() - pos) return r;
        break;
      case 2: size = 2; break;
      default: size = 5; break;
    }
    if (size > p.size() - pos) return r;
    const uint8_t *d = &p[pos] + ((id >> 6) < 2 ? 3 : 1);
    size_t n = (id >> 6) < 2 ? size - 3 : size - 1;
    switch (id) {
      case 0x42: r.type.assign(d, d + n); break;
      case 0x4A: r.who.assign(d, d + n); break;
      case 0x4C: r.app_params.assign(d, d + n); break;
      case 0x48: r.body.insert(r.body.end(), d, d + n); break;
      case 0x49:
        r.body.insert(r.body.end(), d, d + n);
        r.end_of_body = true;
        break;
      case 0xC3:
        r.has_length = true;
        r.total = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
        break;
      default: break;
    }
    pos += size;
  }
  r.valid = true;
  return r;
}

std::string hex(const Bytes &b) { return kit::hex(b); }

}  // namespace obexpkt
