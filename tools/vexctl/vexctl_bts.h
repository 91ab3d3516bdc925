// The RFCOMM socket side of vexctl: BTS requests built from plain arguments, BTS events read
// field by field. Data moves with data-listen / data-connect on the ports the events name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

struct BtsVerb {
  const char *name;
  uint16_t msg;  // the BTS request id
  int argc;
  const char *args;
  const char *help;
};
const std::vector<BtsVerb> &bts_verbs();
const BtsVerb *find_bts_verb(const std::string &name);
// The request's parameters from its arguments; false with *err when one is not a number
// (or an address) of its field.
bool bts_params(const BtsVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *out, std::string *err);
// "BTS CON_RSP status=0 handle=770 port=9049 addr=00:11:22:33:44:55 scn=4 socket=88"; "" for
// an id that is no BTS event; "BTS CON_RSP short len=3" when the bytes are fewer than its layout.
std::string bts_event_line(uint16_t id, const uint8_t *p, size_t n);

}  // namespace vexctl
