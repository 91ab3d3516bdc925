/*
 * Turns a verb and its text arguments into the parameter bytes of a tunnel method, and turns
 * received signals into named text fields that can be printed, filtered or checked for failure.
 * Verbs and signals of the AV and OPP modules are handed on to them, so callers can use the
 * lookups here for all three. Link keys take a separate path: read_signal puts a key in the
 * Signal's key member instead of its fields, store_key writes it to a key file, and load_keys with
 * add_dev_params turns the file back into requests.
 */
#include "vexctl_dm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dtun_ids.h"
#include "vexctl_opp.h"
#include "vexctl_av.h"
#include "vexif_proto.h"

namespace vexctl {
namespace {

constexpr size_t kMaxName = 248;  // a Bluetooth device name
// The Bluetooth limit for a legacy PIN, in bytes.
constexpr size_t kMaxPin = 16;

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly n bytes of hex digits (separators ':' and '-' allowed between them).
bool parse_hex_exact(const std::string &text, size_t n, uint8_t *out) {
  // got counts finished bytes and hi holds a first digit waiting for its second, or -1. A
  // separator may stand only between whole bytes: "11:22" parses as two bytes, "1:122" does not.
  size_t got = 0;
  int hi = -1;
  for (char c : text) {
    if (c == ':' || c == '-') {
      if (hi >= 0) return false;
      continue;
    }
    int v = hexval(c);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      // Checked before the write, so extra digits never run past out.
      if (got == n) return false;
      out[got++] = static_cast<uint8_t>(hi << 4 | v);
      hi = -1;
    }
  }
  // Refuses a lone last digit as well as too few bytes. On failure out may already be partly
  // written.
  return hi < 0 && got == n;
}

// A sign is refused up front because strtoull accepts "-1" and wraps it to the largest value. Base
// 0 reads "0x1F" as 31 and "010" as 8.
bool parse_u32(const std::string &s, uint32_t max, uint32_t *v) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || n > max) return false;
  *v = static_cast<uint32_t>(n);
  return true;
}

// Case matters, so "Yes" is refused; *v is left alone when the word isn't known.
bool parse_yes_no(const std::string &s, uint8_t *v) {
  if (s == "yes" || s == "1" || s == "accept") {
    *v = 1;
  } else if (s == "no" || s == "0" || s == "refuse") {
    *v = 0;
  } else {
    return false;
  }
  return true;
}

// These two overwrite bytes in place and don't grow the vector, so the caller must first size it
// to at least at + 2 or at + 4.
void put16(std::vector<uint8_t> *p, size_t at, uint32_t v) { vexif_put_u16(p->data() + at, static_cast<uint16_t>(v)); }
void put32(std::vector<uint8_t> *p, size_t at, uint32_t v) { vexif_put_u32(p->data() + at, v); }

std::string num(long v) { return std::to_string(v); }
// Pads with zeros to the given digits: hex_num(0x20c, 6) gives 0x00020c. The buffer fits the eight
// digits a 32-bit value can need.
std::string hex_num(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%0*x", digits, v);
  return b;
}
// A class of device as the signals carry it: u32 = byte 0 << 16 | byte 1 << 8 | byte 2.
std::string cod(const uint8_t *p) { return hex_num(vexif_get_u32(p), 6); }

struct SigName {
  uint16_t id;
  const char *name;
  size_t len;  // the layout's length
};
// The lengths are minimums that read_signal checks once, before it reads any field. They must
// cover each offset its case reads without a check of its own: AUTHORIZE_REQ has a 6-byte address,
// a 248-byte name, a service byte and a 4-byte class, together 259. Signals with an optional tail
// list only the fixed part.
constexpr SigName kSignals[] = {
    {DTUN_SIG_DM_LOCAL_INFO, "LOCAL_INFO", 6},
    {DTUN_SIG_DM_DISCOVERY_STARTED, "DISCOVERY_STARTED", 0},
    {DTUN_SIG_DM_DISCOVERY_COMPLETE, "DISCOVERY_COMPLETE", 0},
    {DTUN_SIG_DM_DEVICE_FOUND, "DEVICE_FOUND", 12},
    {DTUN_SIG_DM_RMT_NAME, "RMT_NAME", 6},  // the name is cut at the end
    {DTUN_SIG_DM_RMT_SERVICE_CHANNEL, "RMT_SERVICE_CHANNEL", 5},
    {DTUN_SIG_DM_RMT_SERVICES, "RMT_SERVICES", 6},
    {DTUN_SIG_DM_PIN_REQ, "PIN_REQ", 10},
    {DTUN_SIG_DM_AUTHORIZE_REQ, "AUTHORIZE_REQ", 259},
    {DTUN_SIG_DM_AUTH_COMP, "AUTH_COMP", 9},
    {DTUN_SIG_DM_IO_CAP_REQ, "IO_CAP_REQ", 9},
    {DTUN_SIG_DM_IO_CAP_RSP, "IO_CAP_RSP", 8},
    {DTUN_SIG_DM_LINK_DOWN, "LINK_DOWN", 7},
    {DTUN_SIG_DM_SSP_CFM_REQ, "SSP_CFM_REQ", 20},
    {DTUN_SIG_DM_SSP_KEY_NOTIF, "SSP_KEY_NOTIF", 10},
    {DTUN_SIG_DM_LINK_UP, "LINK_UP", 6},
    {DTUN_SIG_DM_SDP_REC_HANDLE, "SDP_REC_HANDLE", 8},
    {DTUN_SIG_DM_TESTMODE_STATE, "TESTMODE_STATE", 4},
    {DTUN_SIG_DM_FETCH_REMOTE_DI_INFO, "FETCH_REMOTE_DI_INFO", 10},
    {DTUN_SIG_DM_FETCH_REMOTE_DI_REC, "FETCH_REMOTE_DI_REC", 4},
};

// Null means the id has no row here; it may still belong to the AV or OPP signals.
const SigName *sig_name(uint16_t id) {
  for (const auto &s : kSignals)
    if (s.id == id) return &s;
  return nullptr;
}

// Length of the valid UTF-8 sequence at p (at most left bytes), or 0.
size_t utf8_seq(const uint8_t *p, size_t left) {
  uint8_t b = p[0];
  size_t need;
  if (b < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong forms of ASCII characters, so they are refused.
  if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
    need = 2;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3;
  } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
    need = 4;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the field counts as invalid: e2 82 with two bytes left gives
  // 0, and printable then escapes each byte.
  if (need > left) return 0;
  for (size_t i = 1; i < need; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return need;
}

}  // namespace

// The first pair of digits goes to out[0]. The separators are optional, so 112233445566 works too,
// but out may be partly written when the result is false.
bool parse_addr(const std::string &text, uint8_t out[6]) { return parse_hex_exact(text, 6, out); }

// Both bounds are inclusive. Overflow needs no errno check as long as the bounds lie inside the
// limits of long long, because strtoll clamps to those limits and the range test refuses the
// result.
bool parse_number(const std::string &s, long long lo, long long hi, long long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Prints a[0] first; callers holding an address least significant byte first must reverse it
// before the call.
std::string addr_text(const uint8_t *a) {
  char b[20];
  std::snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

// Stops at the first NUL or after max bytes, so the field needs no terminator. Quotes,
// backslashes, control characters and invalid UTF-8 become \xNN, which keeps a quoted value on one
// line with clear ends: a"b comes out as a\x22b.
std::string printable(const uint8_t *p, size_t max) {
  std::string out;
  size_t i = 0;
  while (i < max && p[i] != 0) {
    uint8_t b = p[i];
    size_t n = utf8_seq(p + i, max - i);
    if (n == 1 && b >= 0x20 && b != 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (n > 1) {
      out.append(reinterpret_cast<const char *>(p + i), n);
      i += n;
    } else {
      char e[8];
      std::snprintf(e, sizeof(e), "\\x%02x", b);
      out += e;
      ++i;
    }
  }
  return out;
}

// Method 0 marks commands of the DM subsystem, which share that number and are told apart by name
// in build_params. The AV verbs are appended once into a second static list, so the pointers
// find_verb returns stay valid. OPP verbs are not in this list.
const std::vector<Verb> &verbs() {
  static const std::vector<Verb> v = {
      {"local-info", DTUN_METHOD_DM_GET_LOCAL_INFO, 0, "", "the local address (LOCAL_INFO)"},
      {"discover", DTUN_METHOD_DM_START_DISCOVERY, 0, "", "start an inquiry"},
      {"cancel-discovery", DTUN_METHOD_DM_CANCEL_DISCOVERY, 0, "", "stop the inquiry"},
      {"service-channel", DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL, 2, "ADDR UUID",
       "the peer's channel of a service (UUID of 4, 8 or 32 hex digits)"},
      {"services", DTUN_METHOD_DM_GET_REMOTE_SERVICES, 1, "ADDR", "the peer's usual services"},
      {"all-services", DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES, 1, "ADDR", "all the peer's services"},
      {"bond", DTUN_METHOD_DM_CREATE_BONDING, 2, "ADDR CLASS", "bond with the peer (its class of device)"},
      {"unbond", DTUN_METHOD_DM_REMOVE_BONDING, 2, "ADDR CLASS", "remove the bond"},
      {"pin", DTUN_METHOD_DM_PIN_REPLY, 2, "ADDR PIN", "answer a PIN request (1 to 16 characters)"},
      {"pin-refuse", DTUN_METHOD_DM_PIN_NEG_REPLY, 1, "ADDR", "refuse a PIN request"},
      {"authorize", DTUN_METHOD_DM_AUTHORIZE_RSP, 3, "ADDR SERVICE RESPONSE", "answer an authorization"},
      {"mode", DTUN_METHOD_DM_SET_MODE, 1, "MODE",
       "0 hidden, 1 connectable, 2 discoverable, 3 limited discoverable"},
      {"name", DTUN_METHOD_DM_SET_NAME, 1, "NAME", "the local name"},
      {"resolve-name", DTUN_METHOD_DM_RESOLVE_NAME, 1, "ADDR", "read the peer's name"},
      {"add-dev", DTUN_METHOD_DM_ADD_DEV, 1, "KEYFILE", "add every bonded peer of a key file"},
      {"ssp-reply", DTUN_METHOD_DM_SSP_CONFIRM_REPLY, 2, "ADDR yes|no", "answer a pairing confirmation"},
      {"disconnect", DTUN_METHOD_DM_DISC_RMT_DEV, 1, "ADDR", "drop the link to the peer"},
      {"add-sdp", DTUN_METHOD_DM_ADD_SDP_REC, 4, "CHANNEL HANDLE UUID128 NAME", "add a service record"},
      {"del-sdp", DTUN_METHOD_DM_DEL_SDP_REC, 1, "HANDLE", "delete a service record"},
      {"testmode", DTUN_METHOD_DM_SET_TESTMODE, 1, "WORD", "test mode or trace level word"},
      {"fetch-di", DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO, 1, "ADDR", "the peer's device-ID records"},
      {"av-streaming", DTUN_METHOD_DM_SET_AV_STREAMING, 1, "STATE", "tell the stack about audio streaming"},
      {"security-mode", 0, 1, "MODE", "security mode 0..5 (DM subsystem)"},
      {"peek-poke", 0, 3, "TYPE ADDRESS HEX", "controller memory access (DM subsystem)"},
  };
  static const std::vector<Verb> all = [] {
    std::vector<Verb> a = v;
    a.insert(a.end(), av_verbs().begin(), av_verbs().end());
    return a;
  }();
  return all;
}

// A name in this list wins over an OPP verb of the same name.
const Verb *find_verb(const std::string &name) {
  for (const auto &v : verbs())
    if (name == v.name) return &v;
  return vexctl_opp::find_verb(name);
}

// Routes OPP verbs first, then checks the argument count, hands AV verbs on and builds the rest by
// method. Some cases size p before their last check, so its contents count only when the result is
// true.
bool build_params(const Verb &v, const std::vector<std::string> &a, std::vector<uint8_t> *p, std::string *err) {
  if (vexctl_opp::is_verb_method(v.method)) return vexctl_opp::build_params(v, a, p, err);
  p->clear();
  if (a.size() != static_cast<size_t>(v.argc)) {
    *err = std::string(v.name) + " takes " + v.args;
    return false;
  }
  const std::string name = v.name;
  uint8_t addr[6];
  // The helpers fill the shared addr or a number and set *err on failure, but they can't leave the
  // function; each case must return false itself.
  auto need_addr = [&](size_t i) {
    if (parse_addr(a[i], addr)) return true;
    *err = name + ": " + a[i] + " is no address (11:22:33:44:55:66)";
    return false;
  };
  auto need_num = [&](size_t i, uint32_t max, uint32_t *out, const char *what) {
    if (parse_u32(a[i], max, out)) return true;
    *err = name + ": " + a[i] + " is no " + what;
    return false;
  };
  uint32_t n = 0;
  if (is_av_method(v.method)) return build_av_params(v, a, p, err);
  switch (v.method) {
    case DTUN_METHOD_DM_GET_LOCAL_INFO:
    case DTUN_METHOD_DM_START_DISCOVERY:
    case DTUN_METHOD_DM_CANCEL_DISCOVERY:
      return true;
    case DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL: {
      if (!need_addr(0)) return false;
      std::string digits;
      for (char c : a[1])
        if (c != '-') digits.push_back(c);
      // Runs after the dashes are gone, so both "0x110b" and a dashed 128-bit UUID end up as bare
      // digits for the length tests below.
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
      // Byte 0 stays zero, byte 1 tells the UUID width (0, 1 or 2 for 16, 32 or 128 bits), bytes 2
      // to 17 hold the UUID and 18 to 23 the address. A shorter UUID leaves the rest of its 16
      // bytes zero.
      p->assign(24, 0);
      uint8_t u[16];
      if (digits.size() == 4 && parse_hex_exact(digits, 2, u)) {
        (*p)[1] = 0;
        // The two shorter forms are stored as numbers: "110b" parses to 11 0b and is put as
        // 0x110b. The 128-bit form is copied in the order typed.
        put16(p, 2, static_cast<uint32_t>(u[0] << 8 | u[1]));
      } else if (digits.size() == 8 && parse_hex_exact(digits, 4, u)) {
        (*p)[1] = 1;
        put32(p, 2, static_cast<uint32_t>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3]);
      } else if (digits.size() == 32 && parse_hex_exact(digits, 16, u)) {
        (*p)[1] = 2;
        std::memcpy(p->data() + 2, u, 16);
      } else {
        *err = name + ": " + a[1] + " is no UUID of 4, 8 or 32 hex digits";
        return false;
      }
      std::memcpy(p->data() + 18, addr, 6);
      return true;
    }
    case DTUN_METHOD_DM_GET_REMOTE_SERVICES:
    case DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES:
    case DTUN_METHOD_DM_PIN_NEG_REPLY:
    case DTUN_METHOD_DM_RESOLVE_NAME:
    case DTUN_METHOD_DM_DISC_RMT_DEV:
    case DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO:
      if (!need_addr(0)) return false;
      p->assign(addr, addr + 6);
      return true;
    case DTUN_METHOD_DM_CREATE_BONDING:
    case DTUN_METHOD_DM_REMOVE_BONDING:
      // The method takes the low 16 bits of the class (minor and major class).
      if (!need_addr(0) || !need_num(1, 0xFFFFFF, &n, "class of device")) return false;
      p->assign(8, 0);
      std::memcpy(p->data(), addr, 6);
      // The upper 8 bits of a 24-bit class are dropped: 0x5a020c is sent as 0x020c.
      put16(p, 6, n & 0xFFFF);
      return true;
    case DTUN_METHOD_DM_PIN_REPLY:
      if (!need_addr(0)) return false;
      // Unlike the other messages this one doesn't repeat the argument, so the PIN isn't echoed.
      if (a[1].empty() || a[1].size() > kMaxPin) {
        *err = name + ": a PIN has 1 to 16 characters";
        return false;
      }
      p->assign(addr, addr + 6);
      // The length byte takes the place of a terminator: PIN 1234 gives the address, then 04 31 32
      // 33 34.
      p->push_back(static_cast<uint8_t>(a[1].size()));
      p->insert(p->end(), a[1].begin(), a[1].end());
      return true;
    case DTUN_METHOD_DM_AUTHORIZE_RSP: {
      uint32_t svc = 0;
      if (!need_addr(0) || !need_num(1, 0xFF, &svc, "service id") || !need_num(2, 0xFF, &n, "response"))
        return false;
      p->assign(addr, addr + 6);
      p->push_back(static_cast<uint8_t>(svc));
      p->push_back(static_cast<uint8_t>(n));
      return true;
    }
    case DTUN_METHOD_DM_SET_MODE:
      if (!need_num(0, 3, &n, "mode 0..3")) return false;
      // Relies on p having been cleared at the top; the request is this single byte.
      p->push_back(static_cast<uint8_t>(n));
      return true;
    case DTUN_METHOD_DM_SET_NAME:
      // An embedded NUL would cut the name short at the terminator, so it is refused. An empty
      // name passes and gives a lone NUL.
      if (a[0].size() > kMaxName || a[0].find('\0') != std::string::npos) {
        *err = name + ": a name has at most 248 bytes";
        return false;
      }
      p->assign(a[0].begin(), a[0].end());
      p->push_back(0);
      return true;
    case DTUN_METHOD_DM_SSP_CONFIRM_REPLY: {
      uint8_t yes = 0;
      if (!need_addr(0)) return false;
      if (!parse_yes_no(a[1], &yes)) {
        *err = name + ": answer yes or no";
        return false;
      }
      p->assign(addr, addr + 6);
      p->push_back(yes);
      return true;
    }
    case DTUN_METHOD_DM_ADD_SDP_REC: {
      uint32_t chan = 0, handle = 0;
      uint8_t uuid[16];
      if (!need_num(0, 0xFFFF, &chan, "channel") || !need_num(1, 0xFFFFFFFF, &handle, "record handle"))
        return false;
      if (!parse_hex_exact(a[2], 16, uuid)) {
        *err = name + ": " + a[2] + " is no UUID of 32 hex digits";
        return false;
      }
      if (a[3].size() > kMaxName) {
        *err = name + ": a service name has at most 248 bytes";
        return false;
      }
      // The fixed part is a 2-byte channel, a 4-byte handle and a 16-byte UUID. The name and its
      // NUL follow, so "SPP" makes 26 bytes in all.
      p->assign(22, 0);
      put16(p, 0, chan);
      put32(p, 2, handle);
      std::memcpy(p->data() + 6, uuid, 16);  // big endian, as the record holds it
      p->insert(p->end(), a[3].begin(), a[3].end());
      p->push_back(0);
      return true;
    }
    case DTUN_METHOD_DM_DEL_SDP_REC:
    case DTUN_METHOD_DM_SET_TESTMODE:
    case DTUN_METHOD_DM_SET_AV_STREAMING:
      if (!need_num(0, 0xFFFFFFFF, &n, "32-bit number")) return false;
      p->assign(4, 0);
      put32(p, 0, n);
      return true;
    // Leaves the switch for the DM subsystem commands built below.
    case 0:
      break;
    default:
      *err = name + " is built elsewhere";
      return false;
  }
  // VEXIF_DM_CMD: u32 length of what follows, u16 cmd, u16 sub_cmd, data.
  if (name == "security-mode") {
    if (!need_num(0, 5, &n, "security mode 0..5")) return false;
    p->assign(8, 0);
    // The length leaves out its own four bytes: 2 for cmd and 2 for sub_cmd, where the mode goes.
    put32(p, 0, 4);
    put16(p, 4, 0x1000);
    put16(p, 6, n);
    return true;
  }
  // Any other verb with method 0 ends up here, so a new one needs its own branch by name above
  // this point.
  uint32_t type = 0, address = 0;
  if (!need_num(0, 0xFF, &type, "access type") || !need_num(1, 0xFFFFFFFF, &address, "address")) return false;
  // Sized from the text length, which rules out separators: "11:22:33" has 8 characters and asks
  // for 4 bytes but holds only 3, so parsing fails. An empty string is accepted as no data.
  std::vector<uint8_t> bytes(a[2].size() / 2);
  if (a[2].size() % 2 != 0 || !parse_hex_exact(a[2], bytes.size(), bytes.data()) || bytes.size() > 250) {
    *err = name + ": " + a[2] + " is no hex of at most 250 bytes";
    return false;
  }
  p->assign(13, 0);
  // The 9 covers cmd, sub_cmd, the type byte and the 4-byte address. With the length word itself
  // that makes the 13-byte header, and 4 data bytes give a length of 13.
  put32(p, 0, static_cast<uint32_t>(9 + bytes.size()));
  put16(p, 4, 0x003F);
  put16(p, 6, 0x000A);
  (*p)[8] = static_cast<uint8_t>(type);
  put32(p, 9, address);
  p->insert(p->end(), bytes.begin(), bytes.end());
  return true;
}

// Always 23 bytes: address, 16-byte key, then type, the order the fields have on a key file line.
std::vector<uint8_t> add_dev_params(const KeyEntry &k) {
  std::vector<uint8_t> p(k.addr, k.addr + 6);
  p.insert(p.end(), k.key, k.key + 16);
  p.push_back(k.type);
  return p;
}

// Reads one "ADDR KEY TYPE" entry per line and stops at the first line that doesn't parse. Entries
// before that line remain in out, so a caller must not use out after false. An empty file is valid
// and gives no entries.
bool load_keys(const std::string &path, std::vector<KeyEntry> *out, std::string *err) {
  out->clear();
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  char line[256];
  int no = 0;
  bool ok = true;
  while (ok && std::fgets(line, sizeof(line), f) != nullptr) {
    ++no;
    size_t len = std::strlen(line);
    bool whole = len > 0 && line[len - 1] == '\n';
    if (whole) line[--len] = '\0';
    // A piece without a newline before the end of the file is a line longer than the buffer. It is
    // refused, as its rest would otherwise be read as another line. A last line without a newline
    // is fine.
    if (!whole && !std::feof(f)) {
      ok = false;
      break;
    }
    // Blank lines are skipped but still counted, which keeps the number in the error message
    // right.
    if (len == 0) continue;
    // Each array is one larger than its sscanf width below, for the NUL. The extra field catches
    // trailing text: a fourth word makes sscanf return 4 instead of 3.
    char a[32], k[64], t[8], extra[2];
    KeyEntry e{};
    uint32_t type = 0;
    if (std::sscanf(line, "%31s %63s %7s %1s", a, k, t, extra) != 3 || !parse_addr(a, e.addr) ||
        std::strlen(k) != 32 || !parse_hex_exact(k, 16, e.key) || !parse_u32(t, 0xFF, &type)) {
      ok = false;
      break;
    }
    e.type = static_cast<uint8_t>(type);
    out->push_back(e);
  }
  std::fclose(f);
  if (!ok) *err = path + ": line " + std::to_string(no) + " is not ADDR KEY TYPE";
  return ok;
}

// Rewrites the whole file through a temporary one, so a failure before the rename leaves the old
// file in place. An existing file that doesn't parse stops the store, as going on would drop its
// other keys; a missing file counts as empty.
bool store_key(const std::string &path, const KeyEntry &k, std::string *err) {
  std::vector<KeyEntry> keep;
  if (::access(path.c_str(), F_OK) == 0 && !load_keys(path, &keep, err)) return false;
  std::string text;
  bool replaced = false;
  // Goes on after a match, so if the address stands in several lines, each gets the new key.
  for (auto &e : keep) {
    if (std::memcmp(e.addr, k.addr, 6) == 0) {
      e = k;
      replaced = true;
    }
  }
  if (!replaced) keep.push_back(k);
  for (const auto &e : keep) {
    // The longest line is 17 characters of address, 32 of key, 3 of type, two spaces and a
    // newline, 55 in all plus the NUL.
    char line[80];
    int at = std::snprintf(line, sizeof(line), "%s ", addr_text(e.addr).c_str());
    for (int i = 0; i < 16; ++i) at += std::snprintf(line + at, sizeof(line) - at, "%02x", e.key[i]);
    std::snprintf(line + at, sizeof(line) - at, " %u\n", e.type);
    text += line;
  }
  // The temporary file is in the same directory because rename works only within one file system,
  // where it replaces the old file in one step.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  // The data must reach the disk before the rename, or a crash could leave the name pointing at an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close is the left operand so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    *err = path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
  }
  return ok;
}

// Covers the signals of all three modules, the same set read_signal hands out.
bool is_dm_signal(uint16_t id) { return sig_name(id) != nullptr || vexctl_opp::is_signal(id) || is_av_signal(id); }

// Takes the short name or the full constant, so PIN_REQ and DTUN_SIG_DM_PIN_REQ give the same id.
// Case matters.
int signal_id_by_name(const std::string &name) {
  if (name == "AV_EVENT" || name == "DTUN_SIG_AM_AV_EVENT") return DTUN_SIG_AM_AV_EVENT;
  for (const auto &s : kSignals)
    if (name == s.name || name == std::string("DTUN_SIG_DM_") + s.name) return s.id;
  return vexctl_opp::signal_id_by_name(name);
}

std::vector<std::string> signal_names() {
  std::vector<std::string> v;
  for (const auto &s : kSignals) v.emplace_back(s.name);
  for (const auto &n : vexctl_opp::signal_names()) v.push_back(n);
  v.emplace_back("AV_EVENT");
  return v;
}

// Picks the reader by id: AV first, then the table here, and OPP for whatever is left. When a
// signal reports an error, failed names the field that tells so, which failure_hint relies on.
Signal read_signal(uint16_t id, const uint8_t *p, size_t n) {
  if (is_av_signal(id)) return read_av_signal(id, p, n);
  Signal s;
  s.id = id;
  const SigName *sn = sig_name(id);
  if (sn == nullptr) return vexctl_opp::read_signal(id, p, n);
  s.name = sn->name;
  // A short signal gets only its length as a field. signal_line reads that as fields[0], so it
  // must stay the first one pushed.
  if (n < sn->len) {
    s.is_short = true;
    s.fields.push_back({"len", num(static_cast<long>(n))});
    return s;
  }
  auto f = [&](const char *name, std::string value) { s.fields.push_back({name, std::move(value)}); };
  // The true flag marks text that signal_line puts in quotes; printable has already escaped any
  // quotes inside.
  auto text = [&](const char *name, const uint8_t *t, size_t max) { s.fields.push_back({name, printable(t, max), true}); };
  switch (id) {
    case DTUN_SIG_DM_LOCAL_INFO:
    case DTUN_SIG_DM_LINK_UP:
      f("addr", addr_text(p));
      break;
    case DTUN_SIG_DM_DEVICE_FOUND:
      f("addr", addr_text(p));
      // Signed: 0xffc4 shows as -60.
      f("rssi", num(static_cast<int16_t>(vexif_get_u16(p + 6))));
      f("class", cod(p + 8));
      break;
    case DTUN_SIG_DM_RMT_NAME:
      f("addr", addr_text(p));
      // n is at least 6 here, so the subtraction can't wrap. The name ends with the data received
      // and may lack a NUL.
      text("name", p + 6, std::min<size_t>(248, n - 6));
      break;
    case DTUN_SIG_DM_RMT_SERVICE_CHANNEL:
      // 0 found without a channel, 1 failed, else the server channel + 3
      f("result", num(p[0]));
      // A result of 7 therefore means channel 4.
      if (p[0] > 3) f("channel", num(p[0] - 3));
      f("mask", hex_num(vexif_get_u32(p + 1), 8));
      if (p[0] == 1) s.failed = "result";
      break;
    case DTUN_SIG_DM_RMT_SERVICES:
      f("success", num(p[0]));
      f("busy", num(p[1]));
      f("mask", hex_num(vexif_get_u32(p + 2), 8));
      // Here 0 is the failure, the reverse of the status fields in other signals.
      if (p[0] == 0) s.failed = "success";
      break;
    case DTUN_SIG_DM_PIN_REQ:
      f("addr", addr_text(p));
      f("class", cod(p + 6));
      break;
    case DTUN_SIG_DM_AUTHORIZE_REQ:
      f("addr", addr_text(p));
      // The name field has a fixed width, bytes 6 to 253, so the service is at 254 even when the
      // name is short.
      text("name", p + 6, 248);
      f("service", num(p[254]));
      f("class", cod(p + 255));
      break;
    case DTUN_SIG_DM_AUTH_COMP:
      f("status", num(p[0]));
      f("key_present", num(p[1]));
      f("key_type", num(p[2]));
      f("addr", addr_text(p + 3));
      if (p[0] != 0) s.failed = "status";
      // The key stays out of the fields: it goes only to a key file.
      if (p[1] == 1 && n >= 25) {
        // The key takes bytes 9 to 24, beyond the table's minimum of 9, so the condition asks for
        // 25 bytes itself.
        s.has_key = true;
        std::memcpy(s.key.addr, p + 3, 6);
        std::memcpy(s.key.key, p + 9, 16);
        s.key.type = p[2];
      }
      break;
    case DTUN_SIG_DM_IO_CAP_REQ:
      f("addr", addr_text(p));
      f("io_cap", num(p[6]));
      f("oob", num(p[7]));
      f("auth_req", num(p[8]));
      break;
    case DTUN_SIG_DM_IO_CAP_RSP:
      f("addr", addr_text(p));
      f("io_cap", num(p[6]));
      f("auth_req", num(p[7]));
      break;
    case DTUN_SIG_DM_LINK_DOWN:
      f("addr", addr_text(p));
      f("reason", num(p[6]));
      break;
    case DTUN_SIG_DM_SSP_CFM_REQ:
      // The comparison value is what both sides show for the user to compare, not a secret.
      f("addr", addr_text(p));
      f("class", cod(p + 6));
      f("value", num(vexif_get_u32(p + 10)));
      // Bytes 16 and 17 are not shown; the two requirements follow at 18 and 19.
      f("just_works", num(vexif_get_u16(p + 14)));
      f("loc_auth_req", num(p[18]));
      f("rmt_auth_req", num(p[19]));
      break;
    case DTUN_SIG_DM_SSP_KEY_NOTIF:
      // The passkey is to be typed on the peer: it is not shown here.
      f("addr", addr_text(p));
      f("class", cod(p + 6));
      break;
    case DTUN_SIG_DM_SDP_REC_HANDLE:
      f("handle", hex_num(vexif_get_u32(p), 8));
      f("record", hex_num(vexif_get_u32(p + 4), 8));
      break;
    case DTUN_SIG_DM_TESTMODE_STATE:
      f("state", num(vexif_get_u32(p)));
      break;
    case DTUN_SIG_DM_FETCH_REMOTE_DI_INFO:
      f("addr", addr_text(p));
      f("count", num(vexif_get_u16(p + 6)));
      f("result", num(vexif_get_u16(p + 8)));
      if (vexif_get_u16(p + 8) != 0) s.failed = "result";
      break;
    case DTUN_SIG_DM_FETCH_REMOTE_DI_REC:
      f("index", num(vexif_get_u16(p)));
      f("status", num(vexif_get_u16(p + 2)));
      // After an error only index and status are given. The rest needs 402 bytes, the end of the
      // last text at 274 + 128, so a shorter record with status 0 also shows just those two.
      if (vexif_get_u16(p + 2) != 0) {
        s.failed = "status";
      } else if (n >= 402) {
        f("primary", num(vexif_get_u32(p + 4)));
        f("spec", hex_num(vexif_get_u16(p + 8), 4));
        f("vendor", hex_num(vexif_get_u16(p + 10), 4));
        f("vendor_source", num(vexif_get_u16(p + 12)));
        f("product", hex_num(vexif_get_u16(p + 14), 4));
        f("version", hex_num(vexif_get_u16(p + 16), 4));
        text("url", p + 18, 128);
        text("description", p + 146, 128);
        text("doc_url", p + 274, 128);
      }
      break;
    default:
      break;
  }
  return s;
}

// A short PIN_REQ of 3 bytes reads "SIG PIN_REQ len=3 short (the layout has 10 bytes)". The
// expected length comes from the table here or, for an id without a row, from the OPP module.
std::string signal_line(const Signal &s) {
  std::string line = "SIG " + s.name;
  if (s.is_short) {
    const SigName *sn = sig_name(s.id);
    return line + " len=" + s.fields[0].value + " short (the layout has " +
           std::to_string(sn != nullptr ? sn->len : vexctl_opp::signal_len(s.id)) + " bytes)";
  }
  for (const auto &f : s.fields) line += " " + f.name + "=" + (f.text ? "\"" + f.value + "\"" : f.value);
  return line;
}

// Works on a Signal from read_signal, which pushes the status field before it sets failed to
// "status"; the lookup below depends on that and isn't checked for null. Statuses without a known
// cause give an empty string.
std::string failure_hint(const Signal &s) {
  if (s.id != DTUN_SIG_DM_AUTH_COMP || s.is_short || s.failed != "status") return "";
  const std::string *st = field(s, "status");
  if (*st == "1")
    return "the bonding did not start: another pairing is under way (a PIN request not answered holds "
           "it until the 35 s pairing timer ends), see the daemon's log";
  if (*st == "5") return "authentication failure (the two sides gave different PINs)";
  if (*st == "6") return "PIN or key missing (the peer refused the PIN request)";
  if (*st == "8") return "the PIN request was not answered within the 35 s pairing timer";
  return "";
}

// Returns the first field of that name, or null. The pointer is into s and is valid only while s
// lives and its fields don't change.
const std::string *field(const Signal &s, const std::string &name) {
  for (const auto &f : s.fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

// Every filter must hold, so an empty list matches any signal. Values are compared whole and
// without regard to case, in their printed form: AA matches aa, but 1 doesn't match 11, and a
// class needs its 0x. A filter on a field the signal lacks fails.
bool matches(const Signal &s, const std::vector<std::pair<std::string, std::string>> &filters) {
  for (const auto &[k, v] : filters) {
    const std::string *got = field(s, k);
    if (got == nullptr || got->size() != v.size() || ::strncasecmp(got->c_str(), v.c_str(), v.size()) != 0)
      return false;
  }
  return true;
}

}  // namespace vexctl
