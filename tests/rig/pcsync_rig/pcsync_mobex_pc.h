// m-obex on top of the PC fixture: field builders, PUT/GET of one command with its
// App-Parameters and status, backup item lists, and a walker for the PIM listings.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pcsync_obex_packets.h"
#include "pcsync_pc.h"

namespace mobexpc {

// Big-endian request fields, in order.
struct Fields {
  Bytes b;
  Fields &u8(uint8_t v);
  Fields &u16(uint16_t v);
  Fields &u32(uint32_t v);
  Fields &text(const std::string &s);
  Fields &bytes(const Bytes &more);
  operator Bytes() const { return b; }
};

struct Reply {
  uint8_t code = 0;     // the final response code (0xA0 Success)
  Bytes params, body;   // App-Parameters and body of all response packets
  bool has_length = false;
  uint32_t total = 0;
  // The u16 status at the end of the App-Parameters, -1 when there is none.
  int status() const;
  std::string params_text() const { return std::string(params.begin(), params.end()); }
  std::string body_text() const { return std::string(body.begin(), body.end()); }
  uint32_t u32(size_t at) const;
  uint16_t u16(size_t at) const;
};

Reply put(PcsyncPc &pc, const std::string &type, const Bytes &params = {}, const Bytes &body = {},
          const std::string &name = "");
// A PUT in the given body pieces (PcsyncPc::put_parts); the Reply of all responses.
Reply put_parts(PcsyncPc &pc, const std::string &type, const std::string &name,
                const std::vector<Bytes> &pieces, bool finish = true);
Reply get(PcsyncPc &pc, const std::string &type, const Bytes &params = {}, const Bytes &body = {},
          const std::string &name = "");

// Backup item lists: u16 count, u16 item width, then 24-byte items.
struct Item {
  uint32_t kind = 0;
  uint16_t reserved = 0;
  uint16_t count = 0;
  uint32_t words[4] = {0, 0, 1, 0};
};
Bytes item_list(const std::vector<Item> &items);
// false when the bytes are not a whole list.
bool parse_item_list(const Bytes &bytes, std::vector<Item> *items);

// Listing records (u32 id, u32 length, text) of a listing reply.
std::vector<std::pair<uint32_t, std::string>> records(const Bytes &body);

// A PIM listing walked from counter 0 while the phone answers status 2: every batch's
// records and status.
struct Listing {
  std::vector<std::pair<uint32_t, std::string>> records;
  std::vector<int> statuses;
  std::vector<size_t> batch_sizes;
};
// lead: the fields before the u16 counter (storage, calendar type, sync fields).
Listing walk(PcsyncPc &pc, const std::string &type, const Bytes &lead, size_t max_batches = 1000);

}  // namespace mobexpc
