// The device-manager side of vexctl: the tunnel's DM methods built from plain arguments,
// DM signals read field by field, and the link-key file. Nothing here prints a PIN, a
// passkey or a link key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

// "11:22:33:44:55:66" or "112233445566" into the six bytes as the stack holds them (the
// first byte is the most significant, as printed).
bool parse_addr(const std::string &text, uint8_t out[6]);
std::string addr_text(const uint8_t *a);
// A decimal or 0x number within [lo, hi]; false for anything else.
bool parse_number(const std::string &s, long long lo, long long hi, long long *out);

// One DM verb: the method it calls and its plain arguments.
struct Verb {
  const char *name;
  uint16_t method;     // tunnel method id; 0 for the verbs of the DM subsystem
  int argc;            // arguments taken
  const char *args;    // for the usage text
  const char *help;
};
const std::vector<Verb> &verbs();
const Verb *find_verb(const std::string &name);

// The parameters of the verb's tunnel method (or of its VEXIF_DM_CMD message) from its
// arguments. False with *err when an argument is not what the verb takes.
bool build_params(const Verb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                  std::string *err);

// The parameters of DM_ADD_DEV for one stored key.
struct KeyEntry {
  uint8_t addr[6];
  uint8_t key[16];
  uint8_t type;
};
std::vector<uint8_t> add_dev_params(const KeyEntry &k);

// The key file: one line per peer, "ADDR KEY TYPE" (the 16 key bytes as 32 hex digits in the
// order the tunnel carries them). Written through a new file of mode 0600 renamed into
// place; an entry for the same peer is replaced.
bool store_key(const std::string &path, const KeyEntry &k, std::string *err);
// Every entry; false with *err (which names the line, never its content) on a malformed line.
bool load_keys(const std::string &path, std::vector<KeyEntry> *out, std::string *err);

// One DM signal (ids 39..58) read field by field.
struct Field {
  std::string name;
  std::string value;   // as printed, without the quotes of a text
  bool text = false;   // printed in quotes
};
struct Signal {
  uint16_t id = 0;
  std::string name;            // the short name, "AUTH_COMP"
  std::vector<Field> fields;
  bool is_short = false;       // fewer bytes than the layout needs: only len is shown
  std::string failed;          // the field that reports a failure ("" when none)
  bool has_key = false;        // AUTH_COMP carrying a key (not in fields)
  KeyEntry key{};
};
// True for the ids this module reads (39..58).
bool is_dm_signal(uint16_t id);
// The id of a short ("AUTH_COMP") or full ("DTUN_SIG_DM_AUTH_COMP") DM signal name, or -1.
int signal_id_by_name(const std::string &name);
// The short names of those signals, in id order.
std::vector<std::string> signal_names();
Signal read_signal(uint16_t id, const uint8_t *p, size_t n);
// "SIG AUTH_COMP status=0 key_present=1 key_type=4 addr=11:22:33:44:55:66"
std::string signal_line(const Signal &s);
// A word on why, for the failure statuses of AUTH_COMP a person meets ("" for others).
std::string failure_hint(const Signal &s);
// The field's value, or nullptr.
const std::string *field(const Signal &s, const std::string &name);
// Filters of a wait: "name=value" words (values compared without regard to case).
bool matches(const Signal &s, const std::vector<std::pair<std::string, std::string>> &filters);

// A peer's text (a name, a URL) as printable text: bytes of valid UTF-8 sequences stay, any
// control byte, quote, backslash or broken sequence becomes \xNN.
std::string printable(const uint8_t *p, size_t max);

}  // namespace vexctl
