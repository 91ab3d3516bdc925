// The HCI pass-through side of vexctl: "hci enable", "hci filter-add 3 0xFFFF", "hci afh 10 60"
// on subsystem HCIUTILS, and each copy the daemon forwards one line by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexctl_hh.h"

namespace vexctl {

bool is_hci_verb(const std::string &word);  // "hci"
// Builds "hci ACTION ARGS" at argv[*i] (*i ends on its last word); false with *err when a word
// is not what the action takes, and nothing is sent then.
bool build_hci_verb(int argc, char **argv, int *i, std::vector<GlueMsg> *out, std::string *err);
// "EVT HCI NOTIFY type=event code=0x2f len=3 params=000102"; "" for other messages.
std::string hci_msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n);
std::string hci_help();

}  // namespace vexctl
