/*
 * Builds SDP data elements and PDUs as big-endian byte strings and plays the server side of a
 * conversation with them. The element builders nest: their output is joined by cat, wrapped by
 * seq_of, and framed with a header by pdu. Server::answer parses one request, picks the bytes to
 * return and cuts them to the limits in force. It stores nothing between requests: the position in
 * a long answer travels in the continuation state that the client sends back.
 */
#include "sdp_peer.h"

#include <algorithm>

namespace sdp_peer {

namespace {
void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes &b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}
// Does no bounds check, so a caller must first make sure that at + 1 lies inside b.
uint16_t get16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Header and data size of the element at `at` (0 when it does not fit).
size_t elem_size(const Bytes &b, size_t at) {
  if (at >= b.size()) return 0;
  const uint8_t idx = b[at] & 7;
  size_t hdr = 1, len;
  // The low three bits of the header byte give the size. Below 5 they are a power of two: 0x19 has
  // index 1, so 2 data bytes and a total of 3. Type 0 carries no data, although its index 0 would
  // otherwise mean one byte.
  if (idx < 5) {
    len = (b[at] >> 3) == 0 ? 0 : size_t{1} << idx;
  } else {
    // Indexes 5, 6 and 7 put the length in the next 1, 2 or 4 bytes. For 35 03 the header is 2
    // bytes and the data 3, so the result is 5.
    const size_t n = idx == 5 ? 1 : idx == 6 ? 2 : 4;
    if (at + 1 + n > b.size()) return 0;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | b[at + 1 + i];
    hdr += n;
  }
  return at + hdr + len <= b.size() ? hdr + len : 0;
}

// Picks the shortest of two headers: type 6 with 3 bytes of data starts 35 03, with 300 bytes it
// starts 36 01 2C.
Bytes elem(uint8_t type, const Bytes &data) {
  Bytes b;
  if (data.size() < 256) {
    b = {static_cast<uint8_t>(type << 3 | 5), static_cast<uint8_t>(data.size())};
  } else {
    b = {static_cast<uint8_t>(type << 3 | 6)};
    put16(b, static_cast<uint16_t>(data.size()));
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
}  // namespace

Bytes u8(uint8_t v) { return {0x08, v}; }
Bytes u16(uint16_t v) {
  Bytes b{0x09};
  put16(b, v);
  return b;
}
Bytes u32(uint32_t v) {
  Bytes b{0x0A};
  put32(b, v);
  return b;
}
Bytes uuid16(uint16_t v) {
  Bytes b{0x19};
  put16(b, v);
  return b;
}
Bytes uuid32(uint32_t v) {
  Bytes b{0x1A};
  put32(b, v);
  return b;
}
Bytes uuid128(const Bytes &v) {
  Bytes b{0x1C};
  b.insert(b.end(), v.begin(), v.end());
  return b;
}
// For 0x110B the data bytes begin 00 00 11 0B, followed by the twelve fixed ones.
Bytes uuid128_of(uint32_t short_uuid) {
  Bytes v;
  put32(v, short_uuid);
  for (uint8_t x : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}) v.push_back(x);
  return uuid128(v);
}
Bytes text(const std::string &s) { return elem(4, Bytes(s.begin(), s.end())); }
Bytes url(const std::string &s) { return elem(8, Bytes(s.begin(), s.end())); }
Bytes boolean(bool b) { return {0x28, static_cast<uint8_t>(b ? 1 : 0)}; }
Bytes seq_of(const Bytes &content) { return elem(6, content); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes seq(std::initializer_list<Bytes> elems) { return seq_of(cat(elems)); }

Bytes attr_list(const std::vector<std::pair<uint16_t, Bytes>> &attrs) {
  Bytes content;
  for (const auto &[id, v] : attrs) {
    Bytes i = u16(id);
    content.insert(content.end(), i.begin(), i.end());
    content.insert(content.end(), v.begin(), v.end());
  }
  return seq_of(content);
}

Bytes pdu(uint8_t id, uint16_t tid, const Bytes &params) {
  Bytes b{id};
  put16(b, tid);
  put16(b, static_cast<uint16_t>(params.size()));
  b.insert(b.end(), params.begin(), params.end());
  return b;
}

// An empty state still yields its zero length byte, which marks the end of an answer.
Bytes cont(const Bytes &state) {
  Bytes b{static_cast<uint8_t>(state.size())};
  b.insert(b.end(), state.begin(), state.end());
  return b;
}

Bytes ss_req(uint16_t tid, const Bytes &pattern, uint16_t max_recs, const Bytes &state) {
  Bytes p = pattern;
  put16(p, max_recs);
  return pdu(0x02, tid, cat({p, cont(state)}));
}

// The handle goes in as four raw bytes, while ids must already be an encoded element.
Bytes sa_req(uint16_t tid, uint32_t handle, uint16_t max_bytes, const Bytes &ids, const Bytes &state) {
  Bytes p;
  put32(p, handle);
  put16(p, max_bytes);
  return pdu(0x04, tid, cat({p, ids, cont(state)}));
}

Bytes ssa_req(uint16_t tid, const Bytes &pattern, uint16_t max_bytes, const Bytes &ids, const Bytes &state) {
  Bytes p = pattern;
  put16(p, max_bytes);
  return pdu(0x06, tid, cat({p, ids, cont(state)}));
}

Bytes ss_rsp(uint16_t tid, uint16_t total, const std::vector<uint32_t> &handles, const Bytes &state) {
  Bytes p;
  put16(p, total);
  put16(p, static_cast<uint16_t>(handles.size()));
  for (uint32_t h : handles) put32(p, h);
  return pdu(0x03, tid, cat({p, cont(state)}));
}

// The byte count covers this slice of the list only, not the continuation state behind it.
Bytes attr_rsp(uint8_t id, uint16_t tid, const Bytes &list_bytes, const Bytes &state) {
  Bytes p;
  put16(p, static_cast<uint16_t>(list_bytes.size()));
  return pdu(id, tid, cat({p, list_bytes, cont(state)}));
}

Bytes error_rsp(uint16_t tid, uint16_t code) {
  Bytes p;
  put16(p, code);
  return pdu(0x01, tid, p);
}

Bytes Server::state(uint16_t offset) const {
  Bytes s;
  put16(s, offset);
  // The floor of 2 keeps the offset whole when a shorter length is set. With length 4, offset 48
  // becomes 00 30 00 00.
  s.resize(std::max<size_t>(cont_len_, 2), 0);
  return s;
}

Bytes Server::answer(const Bytes &req) const {
  // A request shorter than the 5-byte header is answered with transaction id 0; later errors echo
  // the request's own id.
  if (req.size() < 5) return error_rsp(0, 0x0004);
  const uint8_t id = req[0];
  const uint16_t tid = get16(req, 1);
  size_t at = 5;
  auto skip_elem = [&]() {
    const size_t n = elem_size(req, at);
    at += n;
    return n != 0;
  };
  auto read_cont = [&](uint16_t *offset) {
    if (at >= req.size()) return false;
    const uint8_t n = req[at++];
    *offset = n >= 2 && at + 2 <= req.size() ? get16(req, at) : 0;
    return true;
  };
  uint16_t offset = 0;
  if (id == 0x02) {
    if (!skip_elem() || at + 2 > req.size()) return error_rsp(tid, 0x0003);
    const uint16_t max = get16(req, at);
    at += 2;
    if (!read_cont(&offset)) return error_rsp(tid, 0x0003);
    // The client's limit caps the whole result, handles_per_pdu_ each response. With 5 records, a
    // limit of 3 and 2 handles per response, the first answer carries two handles and state 2, the
    // second one handle and no state.
    const size_t total = std::min<size_t>(records_.size(), max);
    std::vector<uint32_t> hs;
    for (size_t i = offset; i < total && hs.size() < handles_per_pdu_; ++i) hs.push_back(records_[i].handle);
    const size_t next = offset + hs.size();
    return ss_rsp(tid, static_cast<uint16_t>(total), hs, next < total ? state(static_cast<uint16_t>(next)) : Bytes{});
  }
  Bytes list;
  uint16_t max = 0;
  if (id == 0x04) {
    if (at + 6 > req.size()) return error_rsp(tid, 0x0003);
    const uint32_t handle = static_cast<uint32_t>(get16(req, at)) << 16 | get16(req, at + 2);
    max = get16(req, at + 4);
    at += 6;
    auto r = std::find_if(records_.begin(), records_.end(), [&](const Record &x) { return x.handle == handle; });
    if (r == records_.end()) return error_rsp(tid, 0x0002);
    list = r->attrs;
  } else if (id == 0x06) {
    if (!skip_elem() || at + 2 > req.size()) return error_rsp(tid, 0x0003);
    max = get16(req, at);
    at += 2;
    Bytes all;
    // Each record's attrs is already a sequence, so the result is a sequence of sequences.
    for (const Record &r : records_) all.insert(all.end(), r.attrs.begin(), r.attrs.end());
    list = seq_of(all);
  } else {
    return error_rsp(tid, 0x0003);
  }
  // The attribute id list must be well formed but does not filter: the stored list is returned
  // whole.
  if (!skip_elem() || !read_cont(&offset)) return error_rsp(tid, 0x0003);
  // An offset past the end is clamped, giving an empty slice and no further state. A 100-byte list
  // at 48 bytes per response goes out as 48, 48 and 4 bytes, with states 48, 96 and none.
  const size_t n = std::min<size_t>({max, bytes_per_pdu_, list.size() - std::min<size_t>(offset, list.size())});
  Bytes slice(list.begin() + std::min<size_t>(offset, list.size()), list.begin() + std::min<size_t>(offset, list.size()) + n);
  const size_t next = offset + n;
  // A response id is the request id plus one: 0x04 gives 0x05, 0x06 gives 0x07.
  return attr_rsp(static_cast<uint8_t>(id + 1), tid, slice,
                  next < list.size() ? state(static_cast<uint16_t>(next)) : Bytes{});
}

}  // namespace sdp_peer
