// The HID host, FM receiver and FM transmitter side of vexctl: verbs with plain arguments
// ("hid connect ADDR", "fm tune 101.1", "fmtx tune 88.5") and their events one line by field.
// No report byte is printed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

// One message a verb sends, on its subsystem's own connection.
struct GlueMsg {
  int sub;
  uint16_t id;
  std::vector<uint8_t> params;
};
// "hid", "fm" or "fmtx".
bool is_glue_verb(const std::string &word);
// Builds the verb at argv[*i] (its action word and arguments follow; *i ends on the last one).
// False with *err when a word is not what the verb takes; nothing is sent then.
bool build_glue_verb(int argc, char **argv, int *i, std::vector<GlueMsg> *out, std::string *err);
// "EVT HH OPEN addr=... status=0x0000"; "" for a message that is not one of these events.
std::string glue_msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n);
// The verbs' lines for help.
std::string glue_help();
// "101.1" or "101.10" (MHz) into 10 kHz units; false when not a frequency.
bool parse_mhz(const std::string &text, uint16_t *out);

}  // namespace vexctl
