// vexctl's HID host, FM and FM transmitter verbs and event lines.
#include "vexctl_hh.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexctl_dm.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace vexctl {

namespace {

// The word counts are what lets build index its words unchecked: "hid info" with 9 and 9 is sure
// to have w[0] to w[8].
struct Action {
  const char *verb, *action, *args, *help;
  int argc_min, argc_max;
};
// A new row needs its own test in build, ahead of the last case of its verb. Those last cases have
// none: an unmatched "hid" action is built as a send, an "fm" one as a volume, an "fmtx" one as a
// best-channel search.
const Action kActions[] = {
    {"hid", "enable", "", "enable the HID host", 0, 0},
    {"hid", "disable", "", "disable the HID host", 0, 0},
    {"hid", "connect", "ADDR [CLASS]", "open a HID device (class 0x0580 low bits: a mouse)", 1, 2},
    {"hid", "disconnect", "ADDR", "close a HID device", 1, 1},
    {"hid", "unplug", "ADDR", "virtual cable unplug", 1, 1},
    {"hid", "report", "ADDR TYPE HEX", "SET_REPORT of type 1-3 (2 output)", 3, 3},
    {"hid", "send", "ADDR HEX", "DATA to the device", 2, 2},
    {"hid", "proto", "ADDR MODE", "protocol mode 0 report, 1 boot", 2, 2},
    {"hid", "info", "ADDR ATTR SUB_CLASS APP_ID VENDOR PRODUCT VERSION COUNTRY DSCP|-",
     "re-add a known device from its HID_INFO fields (DSCP: the descriptor in hex)", 9, 9},
    {"fm", "on", "[FEATURES]", "enable the receiver (features hex, default 0x10: RDS)", 0, 1},
    {"fm", "off", "", "disable the receiver", 0, 0},
    {"fm", "tune", "MHZ", "tune (e.g. 101.1)", 1, 1},
    {"fm", "seek", "up|down [RSSI]", "search the next station", 1, 2},
    {"fm", "scan", "[RSSI]", "search the whole band, each station reported", 0, 1},
    {"fm", "abort", "", "abort a search", 0, 0},
    {"fm", "rds", "on|off [af]", "RDS (and AF) reception", 1, 2},
    {"fm", "volume", "N", "volume 0-256", 1, 1},
    {"fmtx", "on", "", "enable the transmitter", 0, 0},
    {"fmtx", "off", "", "disable the transmitter", 0, 0},
    {"fmtx", "power", "0|1", "transmitter power", 1, 1},
    {"fmtx", "tune", "MHZ", "transmit frequency", 1, 1},
    {"fmtx", "config", "ITEM VALUE", "configuration item 0-6 (0 power 0..-24)", 2, 2},
    {"fmtx", "mute", "N", "mute 0-3", 1, 1},
    {"fmtx", "best", "N", "search the N quietest channels (at most 40)", 1, 1},
    {"fmtx", "intf", "MASK", "notifications: 1 RSSI, 2 audio detection, 0 none", 1, 1},
};

// Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8. "12k" fails, though *out has been
// written by then. A number too large for long is clamped and still returns true; a range check in
// the caller has to turn it down.
bool num(const std::string &s, long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  *out = std::strtol(s.c_str(), &end, 0);
  return end != nullptr && *end == 0;
}
void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
// max counts digits, not bytes, and an odd number of digits passes; info_msg tests for whole bytes
// itself.
bool hex_text(const std::string &s, size_t max = 1000) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (std::strchr("0123456789abcdefABCDEF", c) == nullptr) return false;
  return true;
}
// The casts come before the shifts because p[3] << 24 on a plain int would overflow once p[3] is
// 0x80 or more.
uint32_t u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
unsigned u16(const uint8_t *p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }
// Frequencies are in units of 10 kHz: 10110 prints as 101.10, and %02u keeps the zero in 88.05.
std::string mhz(uint32_t f) {
  char b[24];
  std::snprintf(b, sizeof(b), "%u.%02u", f / 100, f % 100);
  return b;
}
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 255 characters is cut off. Parts of variable length, such as RDS text or the
// channel list, are therefore appended by the callers and not passed through here.
std::string fmt(const char *f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(b, sizeof(b), f, ap);
  va_end(ap);
  return b;
}
std::string short_line(const char *sub, const char *name, size_t n, size_t want) {
  return fmt("EVT %s %s len=%zu short (the layout has %zu bytes)", sub, name, n, want);
}

// The fields in the order the HID_INFO event line prints them; the descriptor as hex bytes.
bool info_msg(const uint8_t *addr, const std::vector<std::string> &w, std::vector<GlueMsg> *out, std::string *err) {
  // Row i describes word w[i + 1] and value v[i], since w[0] is the address.
  static const struct {
    const char *name;
    long max;
  } kFields[] = {{"ATTR", 0xFFFF},   {"SUB_CLASS", 0xFF}, {"APP_ID", 0xFF},  {"VENDOR", 0xFFFF},
                 {"PRODUCT", 0xFFFF}, {"VERSION", 0xFFFF}, {"COUNTRY", 0xFF}};
  long v[7];
  for (size_t i = 0; i < 7; ++i)
    if (!num(w[i + 1], &v[i]) || v[i] < 0 || v[i] > kFields[i].max)
      return *err = std::string("hid info: ") + kFields[i].name + " is 0 to " + std::to_string(kFields[i].max), false;
  const std::string &hex = w[8];
  // The 19 fixed bytes: 6 address, 2 attributes, 1 subclass, 1 app id, 6 for vendor, product and
  // version, 1 country, 2 descriptor length.
  constexpr size_t kMaxDscp = VEXIF_TX_MAX_PARAMS - 19;  // what the message has room for
  // Checking the digits here keeps std::stoul below from throwing. The bound is doubled because
  // two digits make a byte. An empty word fails in hex_text, so "no descriptor" has to be written
  // as -.
  if (hex != "-" && (hex.size() % 2 != 0 || !hex_text(hex, 2 * kMaxDscp)))
    return *err = "hid info: DSCP is - or 1 to " + std::to_string(kMaxDscp) + " bytes in hex", false;
  // The layout built from here is the one hh_line reads for HID_INFO, so the offsets there and the
  // order of these pushes must agree.
  GlueMsg m{SUB_HH, VEXIF_HH_HID_INFO, std::vector<uint8_t>(addr, addr + 6)};
  put16(m.params, static_cast<uint32_t>(v[0]));
  m.params.push_back(static_cast<uint8_t>(v[1]));
  m.params.push_back(static_cast<uint8_t>(v[2]));
  for (size_t i = 3; i < 6; ++i) put16(m.params, static_cast<uint32_t>(v[i]));
  m.params.push_back(static_cast<uint8_t>(v[6]));
  const size_t n = hex == "-" ? 0 : hex.size() / 2;
  put16(m.params, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) m.params.push_back(static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)));
  out->push_back(m);
  return true;
}

// Expects a word count within the row's limits, which build_glue_verb has ensured. Success appends
// one message; failure sets *err and leaves *out alone. In the returns, the left side of the comma
// does the work and the right side is the result.
bool build(const Action &a, const std::vector<std::string> &w, std::vector<GlueMsg> *out, std::string *err) {
  const std::string act = a.action;
  uint8_t addr[6] = {};
  auto with_addr = [&](int sub, uint16_t id) {
    GlueMsg m{sub, id, std::vector<uint8_t>(addr, addr + 6)};
    return m;
  };
  if (std::strcmp(a.verb, "hid") == 0) {
    if (act == "enable") return out->push_back({SUB_HH, VEXIF_HH_ENABLE, {}}), true;
    if (act == "disable") return out->push_back({SUB_HH, VEXIF_HH_DISABLE, {}}), true;
    // Enable and disable have to return above: they take no words, so w[0] does not exist for
    // them. The remaining hid actions start with ADDR.
    if (!parse_addr(w[0], addr)) return *err = "hid " + act + ": ADDR is 11:22:33:44:55:66", false;
    if (act == "connect") {
      long cod = 0x002540;
      if (w.size() > 1 && !num(w[1], &cod)) return *err = "hid connect: CLASS is a number", false;
      GlueMsg m = with_addr(SUB_HH, VEXIF_HH_OPEN);
      put32(m.params, static_cast<uint32_t>(cod));
      return out->push_back(m), true;
    }
    if (act == "disconnect") return out->push_back(with_addr(SUB_HH, VEXIF_HH_CLOSE)), true;
    if (act == "unplug") return out->push_back(with_addr(SUB_HH, VEXIF_HH_VUP)), true;
    if (act == "info") return info_msg(addr, w, out, err);
    if (act == "proto") {
      long mode = 0;
      if (!num(w[1], &mode) || mode < 0 || mode > 255) return *err = "hid proto: MODE is 0 or 1", false;
      GlueMsg m = with_addr(SUB_HH, VEXIF_HH_SET_PROTO);
      m.params.push_back(static_cast<uint8_t>(mode));
      return out->push_back(m), true;
    }
    long type = 0;
    const std::string &hex = act == "report" ? w[2] : w[1];
    if (act == "report" && (!num(w[1], &type) || type < 1 || type > 3)) return *err = "hid report: TYPE is 1 to 3", false;
    if (!hex_text(hex)) return *err = "hid " + act + ": HEX is 1 to 1000 hex digits", false;
    GlueMsg m = with_addr(SUB_HH, act == "report" ? VEXIF_HH_SET_RPT : VEXIF_HH_SEND_DATA);
    // The type and three zeros fill four bytes, low byte first; send leaves the type 0. The hex
    // digits follow as text, not decoded, and end with a NUL: "hid report ADDR 2 01FF" gives 6
    // address bytes, 02 00 00 00, the characters 01FF and 00, 15 bytes in all.
    m.params.push_back(static_cast<uint8_t>(type));
    m.params.insert(m.params.end(), 3, 0);
    m.params.insert(m.params.end(), hex.begin(), hex.end());
    m.params.push_back(0);
    return out->push_back(m), true;
  }
  if (std::strcmp(a.verb, "fm") == 0) {
    if (act == "on") {
      long f = 0x10;
      if (!w.empty() && (!num(w[0], &f) || f < 0 || f > 255)) return *err = "fm on: FEATURES is a byte", false;
      return out->push_back({SUB_FM, VEXIF_FM_ENABLE, {static_cast<uint8_t>(f)}}), true;
    }
    if (act == "off") return out->push_back({SUB_FM, VEXIF_FM_DISABLE, {}}), true;
    if (act == "abort") return out->push_back({SUB_FM, VEXIF_FM_SEARCH_ABORT, {}}), true;
    if (act == "tune") {
      uint16_t f = 0;
      if (!parse_mhz(w[0], &f)) return *err = "fm tune: MHZ is like 101.1", false;
      GlueMsg m{SUB_FM, VEXIF_FM_TUNE, {}};
      put16(m.params, f);
      return out->push_back(m), true;
    }
    if (act == "seek" || act == "scan") {
      long rssi = 90;
      const bool seek = act == "seek";
      if (seek && w[0] != "up" && w[0] != "down") return *err = "fm seek: up or down", false;
      // RSSI is the second word of a seek but the first of a scan.
      const size_t r = seek ? 1 : 0;
      if (w.size() > r && (!num(w[r], &rssi) || rssi < 0 || rssi > 127))
        return *err = "fm " + act + ": RSSI is 0 to 127", false;
      GlueMsg m{SUB_FM, VEXIF_FM_SEARCH, {}};
      // Four 32-bit words, the last two zero: "fm seek up 70" gives 80 00 00 00, 46 00 00 00 and
      // eight zero bytes.
      put32(m.params, !seek ? 0x82 : w[0] == "up" ? 0x80 : 0x00);  // 0x82: the whole band
      put32(m.params, static_cast<uint32_t>(rssi));
      put32(m.params, 0);
      put32(m.params, 0);
      return out->push_back(m), true;
    }
    if (act == "rds") {
      if (w[0] != "on" && w[0] != "off") return *err = "fm rds: on or off", false;
      if (w.size() > 1 && w[1] != "af") return *err = "fm rds: the second word is af", false;
      // AF follows from the second word being there, whatever the first says: "fm rds off af"
      // sends 00 01.
      return out->push_back({SUB_FM, VEXIF_FM_SET_RDS_MODE,
                             {static_cast<uint8_t>(w[0] == "on"), static_cast<uint8_t>(w.size() > 1)}}),
             true;
    }
    // Volume is what is left of the fm actions. It takes two bytes because 256 does not fit in
    // one.
    long v = 0;
    if (!num(w[0], &v) || v < 0 || v > 256) return *err = "fm volume: N is 0 to 256", false;
    GlueMsg m{SUB_FM, VEXIF_FM_SET_VOLUME, {}};
    put16(m.params, static_cast<uint32_t>(v));
    return out->push_back(m), true;
  }
  if (act == "on") return out->push_back({SUB_FMTX, VEXIF_FMTX_ENABLE, {}}), true;
  if (act == "off") return out->push_back({SUB_FMTX, VEXIF_FMTX_DISABLE, {}}), true;
  if (act == "tune") {
    uint16_t f = 0;
    if (!parse_mhz(w[0], &f)) return *err = "fmtx tune: MHZ is like 88.5", false;
    GlueMsg m{SUB_FMTX, VEXIF_FMTX_TXFREQ, {}};
    put16(m.params, f);
    return out->push_back(m), true;
  }
  // Config is the one action left with a second word; y stays 0 for the others.
  long x = 0, y = 0;
  if (!num(w[0], &x) || (w.size() > 1 && !num(w[1], &y))) return *err = "fmtx " + act + ": numbers", false;
  if (act == "config") {
    if (x < 0 || x > 255) return *err = "fmtx config: ITEM is a byte", false;
    GlueMsg m{SUB_FMTX, VEXIF_FMTX_CONFIG, {static_cast<uint8_t>(x)}};
    // The cast keeps the two's complement of a negative value: "fmtx config 0 -24" sends 00, then
    // E8 FF FF FF.
    put32(m.params, static_cast<uint32_t>(y));
    return out->push_back(m), true;
  }
  if (x < 0 || x > 255) return *err = "fmtx " + act + ": N is a byte", false;
  const uint8_t b = static_cast<uint8_t>(x);
  if (act == "power") return out->push_back({SUB_FMTX, VEXIF_FMTX_TXPOWER, {b}}), true;
  if (act == "mute") return out->push_back({SUB_FMTX, VEXIF_FMTX_SETMUTE, {b}}), true;
  if (act == "intf") return out->push_back({SUB_FMTX, VEXIF_FMTX_INTF_NOTIF, {b}}), true;
  return out->push_back({SUB_FMTX, VEXIF_FMTX_SEARCH_BEST_CHANS, {b, 0}}), true;
}

// An id without a name gives "", which tells the caller that it is not one of these events. Apart
// from HID_INFO they share a 14-byte layout with the status at 10; bytes 6 to 9 are not printed.
std::string hh_line(uint16_t id, const uint8_t *p, size_t n) {
  const char *name = id == VEXIF_HH_ENABLE_EVT    ? "ENABLE"
                     : id == VEXIF_HH_DISABLE_EVT ? "DISABLE"
                     : id == VEXIF_HH_OPEN_EVT    ? "OPEN"
                     : id == VEXIF_HH_CLOSE_EVT   ? "CLOSE"
                     : id == VEXIF_HH_VUP_EVT     ? "VUP"
                     : id == VEXIF_HH_HID_INFO_EVT ? "HID_INFO"
                                                   : nullptr;
  if (name == nullptr) return "";
  if (id == VEXIF_HH_HID_INFO_EVT) {
    if (n < 19) return short_line("HH", name, n, 19);
    return fmt("EVT HH HID_INFO addr=%s attr=0x%04x sub_class=0x%02x app_id=%u vendor=0x%04x product=0x%04x "
               "version=0x%04x country=%u dscp_len=%u",
               addr_text(p).c_str(), u16(p + 6), p[8], p[9], u16(p + 10), u16(p + 12), u16(p + 14), p[16],
               u16(p + 17));
  }
  if (n < 14) return short_line("HH", name, n, 14);
  return fmt("EVT HH %s addr=%s status=0x%04x", name, addr_text(p).c_str(), u16(p + 10));
}

std::string fm_line(uint16_t id, const uint8_t *p, size_t n) {
  // For events made purely of 32-bit little-endian fields: field i sits at 4 * i, and the first
  // null name ends the list.
  struct Layout {
    uint16_t id;
    const char *name;
    const char *fields[3];
  };
  // The names stand in message order, which differs between events: TUNE has rssi before freq,
  // AF_JMP the reverse. The name "freq" also selects output in MHz.
  static const Layout kLayouts[] = {
      {VEXIF_FM_ENABLE, "ENABLE", {"status"}},
      {VEXIF_FM_DISABLE, "DISABLE", {"status"}},
      {VEXIF_FM_TUNE, "TUNE", {"status", "rssi", "freq"}},
      {VEXIF_FM_SEARCH_ABORT, "SEARCH_DONE", {"status", "rssi", "freq"}},
      {VEXIF_FM_SEARCH, "SEARCH", {"rssi", "freq"}},
      {VEXIF_FM_AF_JMP_EVT, "AF_JMP", {"status", "freq", "rssi"}},
      {VEXIF_FM_AUDIO_MODE, "AUDIO_MODE", {"status", "mode"}},
      {VEXIF_FM_AUDIO_PATH, "AUDIO_PATH", {"status", "path"}},
      {VEXIF_FM_GET_AUDIO_QUALITY, "AUDIO_QUALITY", {"status", "rssi", "mode"}},
      {VEXIF_FM_CONFIGURE_DEEMPHASIS, "DEEMPHASIS", {"status", "value"}},
      {VEXIF_FM_SET_REGION, "REGION", {"status", "region"}},
      {VEXIF_FM_ESTIMATE_NFL, "NOISE_FLOOR", {"value"}},
      {VEXIF_FM_SET_RDS_RBDS, "RDS_TYPE", {"status", "type"}},
      {VEXIF_FM_SET_VOLUME_EVT, "VOLUME", {"status", "volume"}},
      {VEXIF_FM_SCAN_STEP, "SCAN_STEP", {"step"}},
  };
  if (id == VEXIF_FM_RDS_UPDATE) {
    if (n < 76) return short_line("FM", "RDS", n, 77);
    const uint32_t type = u32(p + 4);
    const char *tn = type == 7 ? "PS" : type == 2 ? "PTY" : type == 8 ? "PTYN" : type == 9 ? "RT" : "OTHER";
    return fmt("EVT FM RDS status=%u type=%s index=%u", u32(p), tn, u32(p + 8)) + " text=\"" +
           printable(p + 12, type == 9 ? 64 : 8) + "\"";
  }
  // These two carry single bytes after the 32-bit status, which the table can't describe.
  if (id == VEXIF_FM_MUTE || id == VEXIF_FM_SET_RDS_MODE) {
    const size_t want = id == VEXIF_FM_MUTE ? 5 : 6;
    const char *name = id == VEXIF_FM_MUTE ? "MUTE" : "RDS_MODE";
    if (n < want) return short_line("FM", name, n, want);
    if (id == VEXIF_FM_MUTE) return fmt("EVT FM MUTE status=%u mute=%u", u32(p), p[4]);
    return fmt("EVT FM RDS_MODE status=%u rds=%u af=%u", u32(p), p[4], p[5]);
  }
  for (const Layout &l : kLayouts) {
    if (l.id != id) continue;
    // The count of names fixes the length needed: TUNE has three and needs 12 bytes. Values 0, 45
    // and 10110 print as status=0 rssi=45 freq=101.10.
    size_t k = 0;
    while (k < 3 && l.fields[k] != nullptr) ++k;
    if (n < 4 * k) return short_line("FM", l.name, n, 4 * k);
    std::string s = std::string("EVT FM ") + l.name;
    for (size_t i = 0; i < k; ++i)
      s += " " + std::string(l.fields[i]) + "=" +
           (std::strcmp(l.fields[i], "freq") == 0 ? mhz(u32(p + 4 * i)) : std::to_string(u32(p + 4 * i)));
    return s;
  }
  return "";
}

std::string fmtx_line(uint16_t id, const uint8_t *p, size_t n) {
  static const char *const kNames[] = {"ENABLE", "DISABLE", "POWER", "SET_FREQ", "CFG", "MUTE", "INTF", "BCHNL", "CHIRP"};
  // Names are indexed by distance from ENABLE_EVT, so the nine ids must be consecutive and in the
  // order of kNames. This test keeps other ids from indexing outside the array.
  if (id < VEXIF_FMTX_ENABLE_EVT || id > VEXIF_FMTX_ENABLE_EVT + 8) return "";
  const char *name = kNames[id - VEXIF_FMTX_ENABLE_EVT];
  // All nine events are held to one full-size record: 3 leading bytes, 40 frequencies of 4 bytes
  // from 3, and 40 entries of 4 bytes from 163, ending at 323.
  if (n < 323) return short_line("FMTX", name, n, 323);
  std::string s = fmt("EVT FMTX %s status=%u", name, p[0]);
  switch (id - VEXIF_FMTX_ENABLE_EVT) {
    case 2: s += fmt(" on=%u", p[1]); break;
    case 3: s += " freq=" + mhz(u16(p + 1)); break;
    case 4: s += fmt(" item=%u", p[1]); break;
    case 6: s += fmt(" rssi=%u audio=%u", p[1], p[2]); break;
    case 7: {
      // k bounds the loop to the 40 slots, while n= prints the count as received: a count of 50
      // prints n=50 and lists 40 channels.
      const unsigned k = u16(p + 1) < 40 ? u16(p + 1) : 40;
      s += fmt(" n=%u", u16(p + 1));
      for (unsigned i = 0; i < k; ++i) s += " " + mhz(u32(p + 3 + 4 * i)) + "/" + std::to_string(p[163 + 4 * i]);
      break;
    }
    default: break;
  }
  return s;
}

}  // namespace

// Works on digits, not floating point, so the result is exact: "101.1" gives whole 101 and frac 1,
// scaled to 10, hence 10110. *out is written only on success.
bool parse_mhz(const std::string &text, uint16_t *out) {
  unsigned whole = 0, frac = 0;
  int digits = 0;
  size_t i = 0;
  // Stops after three digits; a fourth then meets the test for '.' and is refused.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 3; ++i) whole = whole * 10 + (text[i] - '0');
  if (i == 0) return false;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    for (++i; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9' || ++digits > 2) return false;
      frac = frac * 10 + (text[i] - '0');
    }
    if (digits == 0) return false;
    if (digits == 1) frac *= 10;
  }
  const unsigned f = whole * 100 + frac;
  // 60.00 to 110.00 MHz inclusive, which also makes the value fit in 16 bits.
  if (f < 6000 || f > 11000) return false;
  *out = static_cast<uint16_t>(f);
  return true;
}

bool is_glue_verb(const std::string &word) { return word == "hid" || word == "fm" || word == "fmtx"; }

// On failure *i still points at the verb and *out has no new message.
bool build_glue_verb(int argc, char **argv, int *i, std::vector<GlueMsg> *out, std::string *err) {
  const std::string verb = argv[*i];
  if (*i + 1 >= argc) return *err = verb + " needs an action (help lists them)", false;
  const std::string act = argv[*i + 1];
  for (const Action &a : kActions) {
    if (verb != a.verb || act != a.action) continue;
    std::vector<std::string> w;
    // With "fm on fm off" and *i at 0, k starts at 2. "on" requires no word and the second "fm" is
    // a verb, so w stays empty and *i becomes 1, the place of "on".
    int k = *i + 2;
    // Optional words are taken while they are not the next command.
    while (k < argc && static_cast<int>(w.size()) < a.argc_max &&
           (static_cast<int>(w.size()) < a.argc_min || !is_glue_verb(argv[k]))) {
      const std::string word = argv[k];
      // Three more words that end the optional arguments: "fm scan wait" leaves "wait" for the
      // caller. Required words are not tested this way.
      if (static_cast<int>(w.size()) >= a.argc_min && (word == "wait" || word == "monitor" || word == "-t")) break;
      w.push_back(word);
      ++k;
    }
    if (static_cast<int>(w.size()) < a.argc_min) return *err = verb + " " + act + " takes " + a.args, false;
    if (!build(a, w, out, err)) return false;
    *i = k - 1;
    return true;
  }
  return *err = verb + ": no action " + act + " (help lists them)", false;
}

// id comes before sub and both are uint16_t, so swapped arguments would compile.
std::string glue_msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n) {
  if (sub == SUB_HH) return hh_line(id, p, n);
  if (sub == SUB_FM) return fm_line(id, p, n);
  if (sub == SUB_FMTX) return fmtx_line(id, p, n);
  return "";
}

std::string glue_help() {
  std::string out = "HID host, FM and FM transmitter verbs:\n";
  for (const Action &a : kActions) {
    std::string words = std::string(a.verb) + " " + a.action + (a.args[0] ? " " + std::string(a.args) : "");
    // Help text starts after 24 characters: "fm off" has 6 and gets 16 spaces behind the 2 of
    // indent. Words of 22 or more push the help to the next line.
    out += "  " + words + (words.size() < 22 ? std::string(22 - words.size(), ' ') : "\n" + std::string(24, ' ')) +
           a.help + "\n";
  }
  return out;
}

}  // namespace vexctl
