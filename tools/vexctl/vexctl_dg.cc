// DUN and SPP requests and events, each field little endian as the glue reads and writes it.
#include "vexctl_dg.h"

#include <cstring>

#include "vexctl_dm.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace vexctl {

namespace {

// Counts the characters without the terminating NUL that dg_params adds.
constexpr size_t kNameMax = 35;

// Each byte is widened before its shift, so a top byte of 0x80 or more doesn't shift into the sign
// bit of an int.
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// For each row, argc must equal the number of letters in kinds other than 'B', as dg_params takes
// one argument for each of those. The table is built once, so pointers from find_dg_verb stay
// valid.
const std::vector<DgVerb> &dg_verbs() {
  static const std::vector<DgVerb> v = {
      {"dun-enable", SUB_DUN, VEXIF_DG_ENABLE, "", 0, "", "start the three dial-up networking servers"},
      {"dun-disable", SUB_DUN, VEXIF_DG_DISABLE, "", 0, "", "stop them"},
      {"dun-close", SUB_DUN, VEXIF_DG_CLOSE, "b", 1, "ID", "close the DUN connection of id ID (5-7)"},
      {"dun-lines", SUB_DUN, VEXIF_DG_RIL_FLOW_CTRL_REQ, "ww", 2, "SIGNALS VALUES",
       "set modem lines (1 DTR, 2 RTS, 4 RI, 8 CD) towards the peer"},
      {"spp-listen", SUB_SPP, VEXIF_DG_LISTEN, "Bbs", 2, "ID NAME", "serve a serial port as id ID (0-4)"},
      {"spp-open", SUB_SPP, VEXIF_DG_OPEN, "abbs", 4, "ADDR SEC ID NAME", "open a serial port of ADDR as id ID"},
      {"spp-close", SUB_SPP, VEXIF_DG_CLOSE, "b", 1, "ID", "close the serial port connection of id ID"},
      {"spp-shutdown", SUB_SPP, VEXIF_DG_SHUTDOWN, "b", 1, "ID", "stop the serial port server of id ID"},
  };
  return v;
}

const DgVerb *find_dg_verb(const std::string &name) {
  for (const auto &v : dg_verbs())
    if (name == v.name) return &v;
  return nullptr;
}

// Appends one field for each letter of kinds. For example, spp-listen 1 COM has kinds "Bbs" and
// gives 00 01 43 4f 4d 00. After a failure out may hold the fields before the bad one.
bool dg_params(const DgVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *out, std::string *err) {
  if (static_cast<int>(args.size()) != v.argc) {
    *err = std::string(v.name) + " takes " + (v.argc == 0 ? "no arguments" : v.args);
    return false;
  }
  out->clear();
  size_t a = 0;
  for (const char *k = v.kinds; *k != '\0'; ++k) {
    // A reserved byte uses no argument, so the argument index stays where it is.
    if (*k == 'B') {
      out->push_back(0);
      continue;
    }
    const std::string &s = args[a++];
    long long n = 0;
    if (*k == 'a') {
      uint8_t addr[6];
      if (!parse_addr(s, addr)) {
        *err = std::string(v.name) + ": " + s + " is no address";
        return false;
      }
      out->insert(out->end(), addr, addr + 6);  // most significant byte first, as the glue reads it
    } else if (*k == 's') {
      // A NUL inside the name would end it early for a reader that stops at the terminator.
      if (s.size() > kNameMax || std::memchr(s.data(), 0, s.size()) != nullptr) {
        *err = std::string(v.name) + ": a service name has at most 35 characters";
        return false;
      }
      out->insert(out->end(), s.begin(), s.end());
      out->push_back(0);
    } else if (*k == 'b' ? parse_number(s, 0, 255, &n) : parse_number(s, 0, 4294967295LL, &n)) {
      if (*k == 'b') {
        out->push_back(static_cast<uint8_t>(n));
      } else {
        // Least significant byte first: 3 becomes 03 00 00 00. Unlike the BTS words, negative
        // numbers are refused.
        for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
      }
    } else {
      *err = std::string(v.name) + ": " + s + " is not a number of its field";
      return false;
    }
  }
  return true;
}

// Both subsystems share one set of event ids, so sub only decides the prefix and whether the event
// is handled at all.
std::string dg_event_line(uint16_t sub, uint16_t id, const uint8_t *p, size_t n) {
  if (sub != SUB_DUN && sub != SUB_SPP) return "";
  struct Ev {
    uint16_t id;
    const char *name;
    size_t len;
  };
  // The lengths are minimums. OPEN needs 41 because its last field read is the byte at offset 40.
  static const Ev kEvs[] = {{VEXIF_DG_ENABLE_EVT, "ENABLE", 0},  {VEXIF_DG_DISABLE_EVT, "DISABLE", 0},
                            {VEXIF_DG_LISTEN_EVT, "LISTEN", 1},  {VEXIF_DG_OPENING_EVT, "OPENING", 1},
                            {VEXIF_DG_OPEN_EVT, "OPEN", 41},     {VEXIF_DG_CLOSE_EVT, "CLOSE", 2},
                            {VEXIF_DG_RIL_FLOW_CTRL_EVT, "LINES", 8}};
  const Ev *e = nullptr;
  for (const auto &x : kEvs)
    if (x.id == id) e = &x;
  if (e == nullptr) return "";
  std::string s = std::string(sub == SUB_DUN ? "DUN " : "SPP ") + e->name;
  // This check is what allows the fixed offsets below; a new event needs its full length in the
  // table.
  if (n < e->len) return s + " short len=" + std::to_string(n);
  switch (id) {
    case VEXIF_DG_LISTEN_EVT:
    case VEXIF_DG_OPENING_EVT: return s + " id=" + std::to_string(p[0]);
    // Only the address at 0 to 5, the id at 7 and the flag at 40 are shown; the bytes between are
    // skipped.
    case VEXIF_DG_OPEN_EVT:
      return s + " addr=" + addr_text(p) + " id=" + std::to_string(p[7]) + " redirected=" + std::to_string(p[40]);
    case VEXIF_DG_CLOSE_EVT: return s + " id=" + std::to_string(p[0]) + " redirected=" + std::to_string(p[1]);
    case VEXIF_DG_RIL_FLOW_CTRL_EVT:
      return s + " signals=" + std::to_string(get32(p)) + " values=" + std::to_string(get32(p + 4));
    // ENABLE and DISABLE carry no fields, so their line is the name alone.
    default: return s;
  }
}

}  // namespace vexctl
