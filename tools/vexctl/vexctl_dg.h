// The dial-up networking and serial port side of vexctl: DUN and SPP requests built from
// plain arguments, their events read field by field. Data moves with data-listen /
// data-connect on the data ports (DUN 9043 + sub-port, SPP 9002 + application id).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

struct DgVerb {
  const char *name;
  uint16_t sub;  // SUB_DUN or SUB_SPP
  uint16_t msg;
  const char *kinds;  // 'b' a byte, 'B' a reserved byte, 'w' a 32-bit word, 'a' an address, 's' a service name
  int argc;
  const char *args;
  const char *help;
};
const std::vector<DgVerb> &dg_verbs();
const DgVerb *find_dg_verb(const std::string &name);
// The request's parameters from its arguments; false with *err when one does not fit its field.
bool dg_params(const DgVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *out, std::string *err);
// "SPP OPEN addr=00:11:22:33:44:55 id=1 redirected=0"; "" for an id that is no DUN or SPP
// event; "DUN CLOSE short len=1" when the bytes are fewer than its layout.
std::string dg_event_line(uint16_t sub, uint16_t id, const uint8_t *p, size_t n);

}  // namespace vexctl
