/*
 * Turns m-obex commands into OBEX requests for PcsyncPc and folds the response packets back into
 * one Reply. The put, put_parts and get functions build a request, hand it to the PcsyncPc method
 * of the same name and merge the packets with collect, while walk repeats get with a rising
 * counter to read a listing. The list and record parsers borrow Reply's big-endian readers by
 * placing their bytes in a temporary Reply's body.
 */
#include "pcsync_mobex_pc.h"

namespace mobexpc {

Fields &Fields::u8(uint8_t v) {
  b.push_back(v);
  return *this;
}
Fields &Fields::u16(uint16_t v) {
  obexpkt::put16(b, v);
  return *this;
}
Fields &Fields::u32(uint32_t v) {
  obexpkt::put32(b, v);
  return *this;
}
Fields &Fields::text(const std::string &s) {
  b.insert(b.end(), s.begin(), s.end());
  return *this;
}
Fields &Fields::bytes(const Bytes &more) {
  b.insert(b.end(), more.begin(), more.end());
  return *this;
}

int Reply::status() const {
  if (params.size() < 2) return -1;
  // Params 01 00 02 give status 2, because only the last two bytes count.
  return params[params.size() - 2] << 8 | params.back();
}
uint32_t Reply::u32(size_t at) const {
  // A read past the end yields a marker value instead of failing, so a short body shows up as
  // 0xDEADBEEF in a comparison.
  if (at + 4 > body.size()) return 0xDEADBEEF;
  return static_cast<uint32_t>(body[at]) << 24 | body[at + 1] << 16 | body[at + 2] << 8 | body[at + 3];
}
uint16_t Reply::u16(size_t at) const {
  if (at + 2 > body.size()) return 0xDEAD;
  return static_cast<uint16_t>(body[at] << 8 | body[at + 1]);
}

namespace {

obexpkt::Request request(const std::string &type, const Bytes &params, const Bytes &body,
                         const std::string &name) {
  obexpkt::Request r;
  r.type = type;
  r.name = name;
  r.app_params = params;
  r.has_app_params = !params.empty();
  r.body = body;
  return r;
}

Reply collect(const std::vector<Bytes> &packets) {
  Reply reply;
  for (const Bytes &p : packets) {
    obexpkt::Response r = obexpkt::parse_response(p);
    // Packets that don't parse are skipped, among them the empty one that stands for a time-out.
    // The code is therefore that of the last valid response, and stays 0 when there was none.
    if (!r.valid) continue;
    reply.code = r.code;
    reply.params.insert(reply.params.end(), r.app_params.begin(), r.app_params.end());
    reply.body.insert(reply.body.end(), r.body.begin(), r.body.end());
    if (r.has_length) {
      reply.has_length = true;
      reply.total = r.total;
    }
  }
  return reply;
}

}  // namespace

Reply put(PcsyncPc &pc, const std::string &type, const Bytes &params, const Bytes &body,
          const std::string &name) {
  return collect(pc.put(request(type, params, body, name)));
}

Reply put_parts(PcsyncPc &pc, const std::string &type, const std::string &name,
                const std::vector<Bytes> &pieces, bool finish) {
  return collect(pc.put_parts(request(type, {}, {}, name), pieces, finish));
}

Reply get(PcsyncPc &pc, const std::string &type, const Bytes &params, const Bytes &body,
          const std::string &name) {
  return collect(pc.get(request(type, params, body, name), nullptr));
}

Bytes item_list(const std::vector<Item> &items) {
  Fields f;
  // An item is 24 bytes wide: 4 + 2 + 2, then four words of 4.
  f.u16(static_cast<uint16_t>(items.size())).u16(24);
  for (const Item &i : items) {
    f.u32(i.kind).u16(i.reserved).u16(i.count);
    for (uint32_t w : i.words) f.u32(w);
  }
  return f;
}

bool parse_item_list(const Bytes &bytes, std::vector<Item> *items) {
  items->clear();
  Reply r;
  r.body = bytes;
  if (bytes.size() < 4) return false;
  size_t n = r.u16(0);
  // The size must match the count exactly: two items need 4 + 24 * 2 = 52 bytes, so trailing bytes
  // fail as well as missing ones.
  if (bytes.size() != 4 + 24 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    size_t at = 4 + 24 * i;
    Item it;
    it.kind = r.u32(at);
    it.reserved = r.u16(at + 4);
    it.count = r.u16(at + 6);
    for (size_t w = 0; w < 4; ++w) it.words[w] = r.u32(at + 8 + 4 * w);
    items->push_back(it);
  }
  return true;
}

std::vector<std::pair<uint32_t, std::string>> records(const Bytes &body) {
  std::vector<std::pair<uint32_t, std::string>> out;
  Reply r;
  r.body = body;
  size_t at = 0;
  while (at + 8 <= body.size()) {
    uint32_t id = r.u32(at), len = r.u32(at + 4);
    // The loop condition keeps at + 8 within the body, so this subtraction can't wrap, however
    // large len is. A record that is cut off ends the parse and the earlier ones are kept.
    if (len > body.size() - at - 8) break;
    out.emplace_back(id, std::string(body.begin() + static_cast<long>(at + 8),
                                     body.begin() + static_cast<long>(at + 8 + len)));
    at += 8 + len;
  }
  return out;
}

Listing walk(PcsyncPc &pc, const std::string &type, const Bytes &lead, size_t max_batches) {
  Listing l;
  for (uint16_t counter = 0; l.statuses.size() < max_batches; ++counter) {
    Reply r = get(pc, type, Fields().bytes(lead).u16(counter));
    auto recs = records(r.body);
    l.records.insert(l.records.end(), recs.begin(), recs.end());
    l.batch_sizes.push_back(recs.size());
    l.statuses.push_back(r.status());
    // Status 2 asks for the next counter value. Anything else, including -1 for a reply without a
    // status, ends the walk after that batch has been recorded.
    if (r.status() != 2) break;
  }
  return l;
}

}  // namespace mobexpc
