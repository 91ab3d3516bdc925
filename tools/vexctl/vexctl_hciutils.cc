// vexctl's HCI pass-through verbs and notification line.
#include "vexctl_hciutils.h"

#include <cstdio>
#include <cstdlib>

#include "vexif_msg.h"
#include "vexif_proto.h"

namespace vexctl {

namespace {

// The daemon's request ids of subsystem HCIUTILS.
constexpr uint16_t kEnable = 0x11A1, kDisable = 0x11A2, kAfh = 0x11A3, kAssess = 0x11A4, kAdd = 0x11A5,
                   kRemove = 0x11A6;
constexpr size_t kNotifyLen = 263;

struct Action {
  const char *action, *args, *help;
  uint16_t id;
  int argc;
};
const Action kActions[] = {
    {"enable", "", "forward the registered commands and events", kEnable, 0},
    {"disable", "", "forward nothing", kDisable, 0},
    {"filter-add", "TYPE CODE", "watch TYPE 1 commands, 2 events, 3 both; CODE opcode/event code, 0xFFFF all", kAdd, 2},
    {"filter-remove", "TYPE CODE", "stop watching (the filter named, else one that covers it)", kRemove, 2},
    {"afh", "FIRST LAST", "AFH host channel map: channels FIRST..LAST (0-78) marked bad", kAfh, 2},
    {"assess", "0|1", "AFH channel assessment off or on", kAssess, 1},
};

// Base 0 reads 0x2f as hex and 010 as octal 8. A leading minus is refused up front because strtoul
// would negate the value and return it as a large positive number.
bool num(const std::string &s, unsigned long max, unsigned long *out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char *end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (end == nullptr || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool is_hci_verb(const std::string &word) { return word == "hci"; }

// On entry *i stands on "hci". Neither out nor *i changes until every word has been checked, so a
// failure leaves both as they were.
bool build_hci_verb(int argc, char **argv, int *i, std::vector<GlueMsg> *out, std::string *err) {
  if (*i + 1 >= argc) return *err = "hci needs an action (help lists them)", false;
  const std::string act = argv[*i + 1];
  for (const Action &a : kActions) {
    if (act != a.action) continue;
    // The last argument sits at *i + 1 + a.argc: with *i at 1, filter-add needs index 4 and so an
    // argc of at least 5.
    if (*i + 1 + a.argc >= argc) return *err = "hci " + act + " takes " + a.args, false;
    std::vector<uint8_t> p;
    unsigned long v[2] = {};
    for (int k = 0; k < a.argc; ++k) {
      const std::string w = argv[*i + 2 + k];
      // The limits match the widths written below: 32 bits for a filter's TYPE, 16 for its CODE,
      // one byte for any other argument.
      const unsigned long max = a.id == kAdd || a.id == kRemove ? (k == 0 ? 0xFFFFFFFFul : 0xFFFFul) : 0xFFul;
      if (!num(w, max, &v[k])) return *err = "hci " + act + ": " + w + " is not a number of " + a.args, false;
    }
    if (a.id == kAdd || a.id == kRemove) {
      // Both filter fields go low byte first, so "3 0xFFFF" becomes 03 00 00 00 ff ff, while "afh
      // 10 60" is just 0a 3c.
      for (int b = 0; b < 4; ++b) p.push_back(static_cast<uint8_t>(v[0] >> (8 * b)));
      p.push_back(static_cast<uint8_t>(v[1]));
      p.push_back(static_cast<uint8_t>(v[1] >> 8));
    } else {
      for (int k = 0; k < a.argc; ++k) p.push_back(static_cast<uint8_t>(v[k]));
    }
    out->push_back({SUB_HCIUTILS, a.id, p});
    *i += 1 + a.argc;
    return true;
  }
  return *err = "hci: no action " + act + " (help lists them)", false;
}

std::string hci_msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n) {
  if (sub != SUB_HCIUTILS || id != VEXIF_HCIUTILS_NOTIFY_EVT) return "";
  char b[96];
  if (n < kNotifyLen) {
    std::snprintf(b, sizeof(b), "EVT HCI NOTIFY len=%zu short (the layout has %zu bytes)", n, kNotifyLen);
    return b;
  }
  // The top byte is widened to unsigned before its shift, since 0x80 or more shifted left by 24
  // does not fit an int.
  const unsigned type = static_cast<unsigned>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<unsigned>(p[3]) << 24);
  const unsigned code = static_cast<unsigned>(p[4] | (p[5] << 8));
  const unsigned len = p[6];
  std::snprintf(b, sizeof(b), "EVT HCI NOTIFY type=%s code=0x%0*x len=%u params=",
                type == 1 ? "command" : type == 2 ? "event" : "other", type == 1 ? 4 : 2, code, len);
  std::string s = b;
  // len comes from one byte, so the last index read is at most 7 + 254 = 261, within the length
  // checked above. The digits go straight to the string because up to 510 of them would not fit b.
  for (unsigned k = 0; k < len; ++k) {
    char h[3];
    std::snprintf(h, sizeof(h), "%02x", p[7 + k]);
    s += h;
  }
  return s;
}

std::string hci_help() {
  std::string out = "HCI pass-through verbs (subsystem HCIUTILS; copies print as EVT HCI NOTIFY lines):\n";
  for (const Action &a : kActions) {
    std::string words = std::string("hci ") + a.action + (a.args[0] ? " " + std::string(a.args) : "");
    // Help text starts at column 24: shorter words are padded to 22 after the two-space indent,
    // and longer ones, such as the 24 characters of "hci filter-add TYPE CODE", push it to the
    // next line.
    out += "  " + words + (words.size() < 22 ? std::string(22 - words.size(), ' ') : "\n" + std::string(24, ' ')) +
           a.help + "\n";
  }
  return out;
}

}  // namespace vexctl
