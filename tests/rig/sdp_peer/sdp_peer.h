// A scripted SDP peer: an encoder of data elements and PDUs of its own (from the Bluetooth
// byte tables, sharing no code with the stack's SDP layer) and a server that answers a
// client's requests from a list of records, slicing its answers with continuation states
// of a chosen length. The tests read as a conversation: the peer sends X, we answer Y.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace sdp_peer {

using Bytes = std::vector<uint8_t>;

// ---- Data elements
Bytes u8(uint8_t v);
Bytes u16(uint16_t v);
Bytes u32(uint32_t v);
Bytes uuid16(uint16_t v);
Bytes uuid32(uint32_t v);
Bytes uuid128(const Bytes &v);  // 16 bytes, most significant first
Bytes uuid128_of(uint32_t short_uuid);  // the Bluetooth base UUID with the value in bytes 0-3
Bytes text(const std::string &s);
Bytes url(const std::string &s);
Bytes boolean(bool b);
Bytes seq(std::initializer_list<Bytes> elems);
Bytes seq_of(const Bytes &content);  // a sequence header (1- or 2-byte length) and the content
Bytes cat(std::initializer_list<Bytes> parts);
// A record's attribute list: a sequence of (u16 id, value) pairs.
Bytes attr_list(const std::vector<std::pair<uint16_t, Bytes>> &attrs);

// ---- PDUs: header (id, transaction id, parameter length) and parameters
Bytes pdu(uint8_t id, uint16_t tid, const Bytes &params);
Bytes cont(const Bytes &state);  // length byte and state
Bytes ss_req(uint16_t tid, const Bytes &pattern, uint16_t max_recs, const Bytes &state = {});
Bytes sa_req(uint16_t tid, uint32_t handle, uint16_t max_bytes, const Bytes &ids, const Bytes &state = {});
Bytes ssa_req(uint16_t tid, const Bytes &pattern, uint16_t max_bytes, const Bytes &ids, const Bytes &state = {});
Bytes ss_rsp(uint16_t tid, uint16_t total, const std::vector<uint32_t> &handles, const Bytes &state = {});
Bytes attr_rsp(uint8_t id, uint16_t tid, const Bytes &list_bytes, const Bytes &state = {});
Bytes error_rsp(uint16_t tid, uint16_t code);

// ---- A peer server
struct Record {
  uint32_t handle;
  Bytes attrs;  // its attribute list, whole
};

class Server {
 public:
  explicit Server(std::vector<Record> records) : records_(std::move(records)) {}
  // Most handles and attribute-list bytes per response (besides the client's own limits).
  void set_handles_per_pdu(uint16_t n) { handles_per_pdu_ = n; }
  void set_bytes_per_pdu(uint16_t n) { bytes_per_pdu_ = n; }
  // Length of the continuation states it writes (at least 2: the offset and zero padding).
  void set_cont_len(uint8_t n) { cont_len_ = n; }
  // The answer to one request (every record matches any pattern); an Error Response for a
  // request it cannot read.
  Bytes answer(const Bytes &request) const;

 private:
  std::vector<Record> records_;
  uint16_t handles_per_pdu_ = 0xFFFF;
  uint16_t bytes_per_pdu_ = 0xFFFF;
  uint8_t cont_len_ = 2;
  Bytes state(uint16_t offset) const;
};

}  // namespace sdp_peer
