// The vCard codec on the command line, for the cross-check with python3-vobject.
//   vcard-tool build 1|2   stdin: one property a line, "ID PARAMS VALUE RAW" (PARAMS in hex,
//                          VALUE and RAW as hex bytes, "-" for none); stdout: the card
//   vcard-tool parse       stdin: a card; stdout: the properties in the same form
// The exit status is the codec's result.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bta_op_api.h"
#include "kit_hex.h"

namespace {

std::vector<UINT8> field(const std::string &s) { return s == "-" ? std::vector<UINT8>{} : kit::unhex(s); }

std::string hexed(const UINT8 *p, size_t n) { return n == 0 ? "-" : kit::hex(p, n, ""); }

int build(UINT8 format) {
  std::deque<std::vector<UINT8>> store;
  std::vector<tBTA_OP_PROP> props;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    unsigned id = 0;
    std::string params, value, raw;
    if (!(in >> id >> params >> value >> raw)) continue;
    std::vector<UINT8> &v = store.emplace_back(field(value));
    std::vector<UINT8> &r = store.emplace_back(field(raw));
    props.push_back({v.data(), static_cast<UINT32>(std::strtoul(params.c_str(), nullptr, 16)),
                     static_cast<UINT16>(id), static_cast<UINT16>(v.size()), r.empty() ? nullptr : r.data(),
                     static_cast<UINT16>(r.size())});
  }
  std::vector<UINT8> card(UINT16_MAX);
  UINT16 len = UINT16_MAX;
  const tBTA_OP_STATUS r = BTA_OpBuildCard(card.data(), &len, format, props.data(), static_cast<UINT8>(props.size()));
  std::fwrite(card.data(), 1, len, stdout);
  return r;
}

int parse() {
  std::vector<UINT8> card((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (card.size() > UINT16_MAX) return BTA_OP_FAIL;
  std::vector<tBTA_OP_PROP> props(255);
  UINT8 n = 255;
  const tBTA_OP_STATUS r = BTA_OpParseCard(props.data(), &n, card.data(), static_cast<UINT16>(card.size()));
  for (UINT8 i = 0; i < n; ++i) {
    const tBTA_OP_PROP &p = props[i];
    std::printf("%u %x %s %s\n", p.name, static_cast<unsigned>(p.parameters), hexed(p.p_data, p.len).c_str(),
                hexed(p.p_param, p.p_param ? p.param_len : 0).c_str());
  }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "build" && argc == 3) return build(static_cast<UINT8>(std::atoi(argv[2])));
  if (cmd == "parse" && argc == 2) return parse();
  std::fprintf(stderr, "usage: vcard-tool build 1|2 | vcard-tool parse\n");
  return 64;
}
