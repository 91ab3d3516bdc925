// BTS requests and events, each field little endian as the socket service reads and writes it.
#include "vexctl_bts.h"

#include <cstdlib>

#include "vexctl_dm.h"
#include "vexif_msg.h"

namespace vexctl {

namespace {

// The argument kinds of each verb, in order: 'w' a 32-bit word, 'b' a byte, 'a' an address.
struct Layout {
  // bts_params finds a row by this id, so each verb's msg needs a row here.
  uint16_t msg;
  const char *kinds;
};
// Besides the argument kinds, '0' and 'B' stand for reserved fields that take no argument. The
// other letters of a row must equal the verb's argc, because bts_params indexes the arguments
// without a further check: "Bww" goes with argc 2.
const Layout kLayouts[] = {
    {VEXIF_BTS_RFC_BIND_REQ, "ww"},       {VEXIF_BTS_RFC_LISTEN_REQ, "wwwwww"}, {VEXIF_BTS_RFC_LISTEN_CANCEL, "0w"},
    {VEXIF_BTS_RFC_CON_IND_ACK, "w"},     {VEXIF_BTS_RFC_CON_REQ, "bawwww"},    {VEXIF_BTS_RFC_CLOSE, "ww"},
    {VEXIF_BTS_RFC_DISC_IND_ACK, "Bww"},  {VEXIF_BTS_RFC_LST_NOTIFY_DSOCK, "ww"},
};

void put32(std::vector<uint8_t> *o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Words are shown signed, so ff ff ff ff prints as -1 rather than 4294967295.
std::string i32(const uint8_t *p) { return std::to_string(static_cast<int32_t>(get32(p))); }

// An empty string is refused first because strtoll would read it as 0 with nothing left over. A
// number too large for strtoll comes back clamped to the limit of long long, which the range check
// then refuses.
bool number(const std::string &s, long long lo, long long hi, long long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

const std::vector<BtsVerb> &bts_verbs() {
  static const std::vector<BtsVerb> v = {
      {"bts-bind", VEXIF_BTS_RFC_BIND_REQ, 2, "RCCHAN SOCK", "bind socket SOCK of channel RCCHAN to a data port"},
      {"bts-listen", VEXIF_BTS_RFC_LISTEN_REQ, 6, "SCN AUTH ENC MASTER LSOCK PORT", "start an RFCOMM server on PORT"},
      {"bts-cancel", VEXIF_BTS_RFC_LISTEN_CANCEL, 1, "LSOCK", "stop the server of listen socket LSOCK"},
      {"bts-accept", VEXIF_BTS_RFC_CON_IND_ACK, 1, "HANDLE", "accept the incoming connection HANDLE"},
      {"bts-connect", VEXIF_BTS_RFC_CON_REQ, 6, "SCN ADDR AUTH ENC MASTER SOCK", "connect to SCN of ADDR"},
      {"bts-close", VEXIF_BTS_RFC_CLOSE, 2, "SCN SOCK", "close the channel of SOCK"},
      {"bts-disc-ack", VEXIF_BTS_RFC_DISC_IND_ACK, 2, "SCN SOCK", "acknowledge a remote disconnect"},
      {"bts-notify", VEXIF_BTS_RFC_LST_NOTIFY_DSOCK, 2, "LSOCK DSOCK", "give the server of LSOCK data socket DSOCK"},
  };
  return v;
}

const BtsVerb *find_bts_verb(const std::string &name) {
  for (const auto &v : bts_verbs())
    if (name == v.name) return &v;
  return nullptr;
}

// Walks the verb's layout letter by letter and takes the next argument for each letter that isn't
// reserved. For example, bts-cancel 7 has layout "0w" and gives 00 00 00 00 07 00 00 00. After a
// failure out may hold the fields built so far, so use it only when the result is true.
bool bts_params(const BtsVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *out, std::string *err) {
  const char *kinds = nullptr;
  for (const auto &l : kLayouts)
    if (l.msg == v.msg) kinds = l.kinds;
  if (kinds == nullptr || static_cast<int>(args.size()) != v.argc) {
    *err = std::string(v.name) + " takes " + v.args;
    return false;
  }
  out->clear();
  size_t a = 0;
  for (const char *k = kinds; *k != '\0'; ++k) {
    if (*k == '0') {  // a reserved word
      put32(out, 0);
      continue;
    }
    if (*k == 'B') {  // a reserved byte
      out->push_back(0);
      continue;
    }
    // The count check above and the table keep this index in range.
    const std::string &s = args[a++];
    long long n = 0;
    if (*k == 'a') {
      uint8_t addr[6];
      if (!parse_addr(s, addr)) {
        *err = std::string(v.name) + ": " + s + " is no address";
        return false;
      }
      for (int i = 5; i >= 0; --i) out->push_back(addr[i]);  // least significant byte first
    } else if (*k == 'b' ? number(s, 0, 255, &n) : number(s, -2147483648LL, 4294967295LL, &n)) {
      // A word may be given signed or unsigned, from -2147483648 to 4294967295; the cast makes -1
      // and 4294967295 the same four bytes.
      if (*k == 'b') out->push_back(static_cast<uint8_t>(n));
      else put32(out, static_cast<uint32_t>(n));
    } else {
      *err = std::string(v.name) + ": " + s + " is not a number of its field";
      return false;
    }
  }
  return true;
}

// The id picks a row with the minimum length, and nothing is read from p until n has reached it.
// Longer input is accepted and the excess ignored.
std::string bts_event_line(uint16_t id, const uint8_t *p, size_t n) {
  struct Ev {
    uint16_t id;
    const char *name;
    size_t len;
  };
  // Each length must cover the last byte its case below reads: LISTEN_RSP ends with a word at
  // offset 13, hence 17.
  static const Ev kEvs[] = {{VEXIF_BTS_RFC_BIND_RSP, "BIND_RSP", 12},   {VEXIF_BTS_RFC_LISTEN_RSP, "LISTEN_RSP", 17},
                            {VEXIF_BTS_RFC_CON_IND, "CON_IND", 15},     {VEXIF_BTS_RFC_CON_RSP, "CON_RSP", 20},
                            {VEXIF_BTS_RFC_CLOSE_CFM, "CLOSE_CFM", 5},  {VEXIF_BTS_RFC_DISC_IND, "DISC_IND", 9}};
  const Ev *e = nullptr;
  for (const auto &x : kEvs)
    if (x.id == id) e = &x;
  if (e == nullptr) return "";
  std::string s = std::string("BTS ") + e->name;
  if (n < e->len) return s + " short len=" + std::to_string(n);
  uint8_t lsb[6];
  switch (id) {
    case VEXIF_BTS_RFC_BIND_RSP: return s + " status=" + i32(p) + " port=" + i32(p + 4) + " socket=" + i32(p + 8);
    case VEXIF_BTS_RFC_LISTEN_RSP:
      return s + " rc_chan=" + i32(p) + " scn=" + std::to_string(p[4]) + " handle=" + i32(p + 5) +
             " status=" + std::to_string(p[9]) + " lsock=" + i32(p + 13);
    case VEXIF_BTS_RFC_CON_IND:
      // The address sits at bytes 5 to 10, least significant first, and is turned round for
      // addr_text. CON_RSP below prints its address in the order received.
      for (int i = 0; i < 6; ++i) lsb[i] = p[10 - i];
      return s + " status=" + std::to_string(p[0]) + " handle=" + i32(p + 1) + " addr=" + addr_text(lsb) +
             " lsock=" + i32(p + 11);
    case VEXIF_BTS_RFC_CON_RSP:
      // The port is a 16-bit field at bytes 5 and 6; bytes 7 and 8 are not shown.
      return s + " status=" + std::to_string(p[0]) + " handle=" + i32(p + 1) +
             " port=" + std::to_string(p[5] | p[6] << 8) + " addr=" + addr_text(p + 9) +
             " scn=" + std::to_string(p[15]) + " socket=" + i32(p + 16);
    case VEXIF_BTS_RFC_CLOSE_CFM: return s + " result=" + std::to_string(p[0]) + " handle=" + i32(p + 1);
    // Only DISC_IND gets here, since ids without a row have already returned.
    default: return s + " result=" + std::to_string(p[0]) + " scn=" + i32(p + 1) + " socket=" + i32(p + 5);
  }
}

}  // namespace vexctl
