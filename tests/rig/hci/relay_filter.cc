/*
 * Holds the name-to-factory table for the relay's filters and the H4 parsing they share.
 * VEX_RELAY_FILTER fills the table during static initialization, and make_filter later looks a
 * name up and hands its factory the remaining text.
 */
#include "relay_filter.h"

#include <map>

namespace relay {
namespace {

std::map<std::string, Factory> &registry() {
  // Built on first use, because registrations from other source files may run before this file's
  // own statics are initialized.
  static std::map<std::string, Factory> r;
  return r;
}

}  // namespace

bool register_filter(const char *name, Factory make) {
  registry()[name] = std::move(make);
  return true;
}

std::unique_ptr<RelayFilter> make_filter(const std::string &arg, FILE *log) {
  // Splits at the first colon: "hold:to_host" gives "hold" and "to_host", while a bare "acl" gets
  // empty arguments.
  size_t colon = arg.find(':');
  std::string name = arg.substr(0, colon);
  std::string args = colon == std::string::npos ? "" : arg.substr(colon + 1);
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  return it->second(args, log);
}

std::vector<std::string> filter_names() {
  std::vector<std::string> names;
  for (const auto &[name, make] : registry()) names.push_back(name);
  return names;
}

long h4_packet_length(const uint8_t *buf, size_t n) {
  if (n < 1) return 0;
  switch (buf[0]) {
    case 0x01:  // command: opcode(2) length(1)
      return n < 4 ? 0 : 4 + static_cast<long>(buf[3]);
    case 0x02:  // ACL: handle(2) length(2)
      // Little-endian length: 02 01 20 0C 00 gives 5 + 12 = 17.
      return n < 5 ? 0 : 5 + static_cast<long>(buf[3] | (buf[4] << 8));
    case 0x03:  // SCO: handle(2) length(1)
      return n < 4 ? 0 : 4 + static_cast<long>(buf[3]);
    case 0x04:  // event: code(1) length(1)
      return n < 3 ? 0 : 3 + static_cast<long>(buf[2]);
    default:
      return -1;
  }
}

bool acl_link_up(const Packet &pkt, uint16_t *handle) {
  if (pkt.size() < 14 || pkt[0] != 0x04 || pkt[1] != 0x03 || pkt[3] != 0x00 || pkt[12] != 0x01) return false;
  *handle = static_cast<uint16_t>(pkt[4] | ((pkt[5] & 0x0F) << 8));
  return true;
}

}  // namespace relay
