/*
 * Builds frame bytes from chained hex, text, fill and sequence calls, passes them as one message
 * to the hook for their kind, and collects the lines it writes.
 */
#include "trace_test_util.h"

#include <cstdio>

#include "bt_trace.h"
#include "hcidisp.h"

Bytes &Bytes::h(const std::string &hex) {
  std::string d;
  for (char c : hex)
    if (c != ' ') d += c;
  // Digits are taken in pairs, so a lone last digit is dropped: "abc" adds only 0xab.
  for (size_t i = 0; i + 1 < d.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  return *this;
}
Bytes &Bytes::s(const std::string &text) {
  v.insert(v.end(), text.begin(), text.end());
  return *this;
}
Bytes &Bytes::fill(size_t n, uint8_t val) {
  v.insert(v.end(), n, val);
  return *this;
}
Bytes &Bytes::seq(size_t n, uint8_t from) {
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return *this;
}

std::vector<std::string> decode_frame(TraceKind kind, uint8_t is_rcvd,
                                      const std::vector<uint8_t> &bytes, size_t present) {
  // Keeps the message within the vector; a smaller present value yields a cut frame.
  if (present > bytes.size()) present = bytes.size();
  TraceMsg msg = trace_make_msg(kind, is_rcvd, bytes.data(), present);
  TraceCapture cap;
  switch (kind) {
    case TraceKind::Cmd: RPC_DispHciCmd(msg.get()); break;
    case TraceKind::Evt: RPC_DispHciEvt(msg.get()); break;
    case TraceKind::Acl: RPC_DispHciAclData(msg.get(), is_rcvd); break;
    case TraceKind::Sco: RPC_DispHciScoData(msg.get(), is_rcvd); break;
  }
  return cap.lines;
}

// Each line, including the last, ends in a newline; no lines give an empty string.
std::string join_lines(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}
