// The audio gateway, SCO and SIM access side of vexctl: requests of subsystems AG, SCO and
// SAPS from plain arguments, and their events read field by field. APDUs and the answer to
// reset are shown by length only (an APDU can carry a PIN).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

struct AgVerb {
  const char *name;
  int sub;          // subsystem the request goes to
  uint16_t msg_id;
  int argc;
  const char *args;
  const char *help;
};
const std::vector<AgVerb> &ag_verbs();
const AgVerb *find_ag_verb(const std::string &name);
// The request's parameters; false with *err when an argument is not what the verb takes.
bool build_ag_params(const AgVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                     std::string *err);
// "AG CONNECT_IND addr=11:22:33:44:55:66 channel=30" for the messages of AG, SCO and SAPS the
// daemon sends; "" for others.
std::string ag_event_line(uint16_t sub, uint16_t id, const uint8_t *p, size_t n);
// True for the daemon's messages whose bytes are never dumped (an APDU can carry a PIN).
bool ag_bytes_withheld(uint16_t sub, uint16_t id);

}  // namespace vexctl
