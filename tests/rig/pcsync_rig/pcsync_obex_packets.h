// Builders and readers of OBEX packets for the tests and the PC fixture: the PC side of
// the conversation, byte-exact and big-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace obexpkt {

void put16(Bytes &b, uint16_t v);
void put32(Bytes &b, uint32_t v);
// A text or byte-sequence header: id, u16 length, data.
void add_bytes_header(Bytes &b, uint8_t id, const std::string &data);
void add_bytes_header(Bytes &b, uint8_t id, const Bytes &data);
void add_u32_header(Bytes &b, uint8_t id, uint32_t v);
// Writes bytes 1 and 2 from the packet's size.
Bytes finish(Bytes b);

Bytes connect(uint16_t max_packet, const std::string &target = "");
Bytes disconnect();
Bytes abort_packet();

struct Request {
  std::string type;
  std::string name;        // single-byte text; a NUL is added on the wire
  Bytes app_params;
  bool has_app_params = false;
  bool has_length = false;
  uint32_t length = 0;
  Bytes body;
  bool end_of_body = true;  // 0x49, else 0x48
  std::string service;      // header 0x70 when not empty
};
Bytes put(const Request &r, bool final = true);
Bytes get(const Request &r, bool final = true);

// A response as the phone sent it.
struct Response {
  uint8_t code = 0;
  uint16_t length = 0;
  bool valid = false;
  bool has_length = false;
  uint32_t total = 0;
  std::string type;
  Bytes app_params;
  Bytes body;          // Body and End-of-Body data
  bool end_of_body = false;
  uint16_t max_packet = 0;  // CONNECT responses
  std::string who;
};
Response parse_response(const Bytes &packet, bool connect_response = false);

std::string hex(const Bytes &b);

}  // namespace obexpkt
