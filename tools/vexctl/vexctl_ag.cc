// Requests of the audio gateway, SCO and SIM access subsystems and their events.
#include "vexctl_ag.h"

#include <cstdio>
#include <cstdlib>

#include "vexctl_dm.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace vexctl {

namespace {

// Selects the payload layout that build_ag_params writes. The argc of a table row must supply
// every argument its layout indexes: kRilData reads a[0] and a[1], while kAddrChan also accepts a
// lone address.
enum Kind { kNone, kAddrChan, kAddr, kChan, kU16, kRil, kRilData };

struct Entry {
  AgVerb v;
  Kind kind;
};

// The single table behind both lookup and encoding. Each pair of subsystem and message id must
// stay unique, because build_ag_params finds the layout by that pair. The id alone is not enough:
// VEXIF_CONNECT_REQ appears under both SUB_AG and SUB_SCO.
const std::vector<Entry> &entries() {
  static const std::vector<Entry> e = {
      {{"ag-listen", SUB_AG, VEXIF_LISTEN_REQ, 1, "CHAN", "listen for hands-free (30, 31) or headset (8, 9) peers"}, kChan},
      {{"ag-connect", SUB_AG, VEXIF_CONNECT_REQ, 2, "ADDR CHAN", "connect the gateway to ADDR on channel CHAN"}, kAddrChan},
      {{"ag-accept", SUB_AG, VEXIF_CONNECT_IND_ACK, 2, "ADDR CHAN", "answer CONNECT_IND: the daemon connects data-listen AG:CHAN"}, kAddrChan},
      {{"ag-slc", SUB_AG, VEXIF_NOTIFY_SLC_ESTABLISHED, 1, "ADDR", "tell the gateway the service-level connection is up"}, kAddr},
      {{"ag-disconnect", SUB_AG, VEXIF_DISCONNECT_REQ, 1, "ADDR", "disconnect the gateway's connection with ADDR"}, kAddr},
      {{"ag-audio-on", SUB_SCO, VEXIF_CONNECT_REQ, 1, "ADDR", "open the SCO link to ADDR"}, kAddrChan},
      {{"ag-audio-off", SUB_SCO, VEXIF_DISCONNECT_REQ, 0, "", "close the SCO link"}, kNone},
      {{"sap-on", SUB_SAPS, VEXIF_SAPS_ENABLE, 0, "", "enable the SIM access server"}, kNone},
      {{"sap-off", SUB_SAPS, VEXIF_SAPS_DISABLE, 0, "", "disable the SIM access server"}, kNone},
      {{"sap-disconnect", SUB_SAPS, VEXIF_SAPS_DISCONNECT, 1, "TYPE", "disconnect the client (0 graceful, 1 immediate)"}, kU16},
      {{"sap-status", SUB_SAPS, VEXIF_SAPS_STATUS, 1, "N", "radio SIM status (0 unknown .. 4 connected)"}, kU16},
      {{"sap-card", SUB_SAPS, VEXIF_SAPS_CARD_STATUS, 1, "N", "card status (1 reset .. 5 recovered)"}, kU16},
      {{"sap-on-result", SUB_SAPS, VEXIF_SAPS_RIL_SIM_ON, 1, "RESULT", "answer SIM_ON_EVT"}, kU16},
      {{"sap-off-result", SUB_SAPS, VEXIF_SAPS_RIL_SIM_OFF, 1, "RESULT", "answer SIM_OFF_EVT"}, kU16},
      {{"sap-reset-result", SUB_SAPS, VEXIF_SAPS_RIL_SIM_RESET, 1, "RESULT", "answer SIM_RESET_EVT"}, kU16},
      {{"sap-atr", SUB_SAPS, VEXIF_SAPS_RIL_SIM_ATR, 2, "RESULT HEX", "answer ATR_EVT with this answer to reset"}, kRilData},
      {{"sap-apdu", SUB_SAPS, VEXIF_SAPS_RIL_SIM_APDU, 2, "RESULT HEX", "answer APDU_EVT with this response APDU"}, kRilData},
  };
  return e;
}

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal, so "010" yields 8. Trailing
// characters fail the end check, and a value too large for unsigned long comes back as ULONG_MAX,
// which the callers' limits reject. On failure *out is left untouched.
bool num(const std::string &s, unsigned long max, unsigned long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}
// Low byte first: 30 is stored as 1E 00. Bits above 16 are dropped, so callers bound the value
// beforehand.
void put16(std::vector<uint8_t> *p, unsigned long v) {
  p->push_back(static_cast<uint8_t>(v));
  p->push_back(static_cast<uint8_t>(v >> 8));
}
// Prefixing each digit pair with 0x makes num read it as hex. For a pair like "zz" strtoul stops
// at the x, so the pair is refused. An empty string succeeds with no bytes; a bad later pair
// leaves the earlier bytes in *out.
bool hex_bytes(const std::string &s, std::vector<uint8_t> *out) {
  if (s.size() % 2 != 0) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned long b;
    if (!num("0x" + s.substr(i, 2), 0xFF, &b)) return false;
    out->push_back(static_cast<uint8_t>(b));
  }
  return true;
}
// Reads the low byte first, the inverse of put16: bytes 01 02 give 513. The caller must have
// checked that two bytes are there.
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
std::string rev_addr(const uint8_t *p) {
  uint8_t a[6];
  for (int i = 0; i < 6; ++i) a[i] = p[5 - i];
  return addr_text(a);
}

}  // namespace

// Copied out of the table once, on first use, and never changed afterwards, so the pointers handed
// out by find_ag_verb stay valid.
const std::vector<AgVerb> &ag_verbs() {
  static const std::vector<AgVerb> v = [] {
    std::vector<AgVerb> out;
    for (const auto &e : entries()) out.push_back(e.v);
    return out;
  }();
  return v;
}

const AgVerb *find_ag_verb(const std::string &name) {
  for (const auto &v : ag_verbs())
    if (name == v.name) return &v;
  return nullptr;
}

// Use *p only when this returns true: a good address followed by a bad channel leaves six bytes
// behind along with the error text.
bool build_ag_params(const AgVerb &v, const std::vector<std::string> &a, std::vector<uint8_t> *p, std::string *err) {
  p->clear();
  Kind kind = kNone;
  for (const auto &e : entries())
    if (e.v.msg_id == v.msg_id && e.v.sub == v.sub) kind = e.kind;
  // This check is what makes the a[0] and a[1] accesses below valid.
  if (a.size() != static_cast<size_t>(v.argc)) {
    *err = std::string(v.name) + " takes " + v.args;
    return false;
  }
  uint8_t addr[6];
  unsigned long n = 0;
  const bool in_order = v.msg_id == VEXIF_CONNECT_IND_ACK;  // the one address not reversed
  auto put_addr = [&](const std::string &s) {
    if (!parse_addr(s, addr)) {
      *err = std::string(v.name) + ": " + s + " is no address (11:22:33:44:55:66)";
      return false;
    }
    // Normally addr[5] goes out first; the reply to CONNECT_IND sends addr[0] first instead.
    for (int i = 0; i < 6; ++i) p->push_back(in_order ? addr[i] : addr[5 - i]);
    return true;
  };
  auto need = [&](const std::string &s, unsigned long max) {
    if (num(s, max, &n)) return true;
    *err = std::string(v.name) + ": " + s + " is no number up to " + std::to_string(max);
    return false;
  };
  switch (kind) {
    case kNone:
      return true;
    case kAddrChan:
      if (!put_addr(a[0])) return false;
      // Reached by ag-audio-on, which takes only an address; the channel field is still sent, as
      // zero, so the payload stays eight bytes long.
      if (a.size() < 2) {
        put16(p, 0);
        return true;
      }
      if (!need(a[1], 0xFFFF)) return false;
      put16(p, n);
      return true;
    case kAddr:
      // A disconnect carries a zero 16-bit field ahead of the address, making eight bytes; ag-slc
      // sends the six address bytes alone.
      if (v.msg_id == VEXIF_DISCONNECT_REQ) put16(p, 0);
      return put_addr(a[0]);
    case kChan:
    case kU16:
    case kRil:
      if (!need(a[0], 0xFFFF)) return false;
      put16(p, n);
      return true;
    case kRilData: {
      if (!need(a[0], 0xFFFF)) return false;
      std::vector<uint8_t> b;
      if (!hex_bytes(a[1], &b) || b.size() > 2000) {
        *err = std::string(v.name) + ": " + a[1] + " is no hex (at most 2000 bytes, one word)";
        return false;
      }
      // Result, byte count, then the data: arguments "0 9000" become 00 00 02 00 90 00. The
      // 2000-byte limit keeps the count within its 16 bits.
      put16(p, n);
      put16(p, b.size());
      p->insert(p->end(), b.begin(), b.end());
      return true;
    }
  }
  return false;
}

// Returns an empty string for events it has no text for. The subsystem is tested before the id
// because ids such as VEXIF_CONNECT_RSP are shared between subsystems. Length checks come before
// the payload reads, so a truncated event gives a "short" line instead of reading past n.
std::string ag_event_line(uint16_t sub, uint16_t id, const uint8_t *p, size_t n) {
  char b[200];
  if (sub == SUB_AG) {
    switch (id) {
      case VEXIF_CONNECT_RSP:
        if (n < 2) return "AG CONNECT_RSP short len=" + std::to_string(n);
        std::snprintf(b, sizeof(b), "AG CONNECT_RSP status=%u", u16(p));
        return b;
      case VEXIF_CONNECT_IND:
        // Six address bytes plus a 16-bit channel at offset 6.
        if (n < 8) return "AG CONNECT_IND short len=" + std::to_string(n);
        std::snprintf(b, sizeof(b), "AG CONNECT_IND addr=%s channel=%u", rev_addr(p).c_str(), u16(p + 6));
        return b;
      case VEXIF_DISCONNECT_RSP:
      case VEXIF_DISCONNECT_IND:
        if (n < 2) return "AG DISCONNECT short len=" + std::to_string(n);
        std::snprintf(b, sizeof(b), "AG %s channel=%u", id == VEXIF_DISCONNECT_RSP ? "DISCONNECT_RSP" : "DISCONNECT_IND",
                      u16(p));
        return b;
      default:
        return "";
    }
  }
  if (sub == SUB_SCO) {
    if (id == VEXIF_CONNECT_RSP) return "SCO UP";
    if (id == VEXIF_DISCONNECT_IND) return "SCO DOWN";
    return "";
  }
  if (sub != SUB_SAPS) return "";
  switch (id) {
    case VEXIF_SAPS_ENABLE_EVT: return "SAP ENABLE_EVT";
    case VEXIF_SAPS_DISABLE_EVT: return "SAP DISABLE_EVT";
    case VEXIF_SAPS_OPEN_EVT:
      if (n < 6) return "SAP OPEN_EVT short len=" + std::to_string(n);
      // Unlike in CONNECT_IND, the address here is printed in the order received.
      return "SAP OPEN_EVT addr=" + addr_text(p);
    case VEXIF_SAPS_CLOSE_EVT: return "SAP CLOSE_EVT";
    case VEXIF_SAPS_RIL_SIM_OPEN_EVT: return "SAP SIM_OPEN_EVT";
    case VEXIF_SAPS_RIL_SIM_CLOSE_EVT: return "SAP SIM_CLOSE_EVT";
    case VEXIF_SAPS_RIL_SIM_ON_EVT: return "SAP SIM_ON_EVT";
    case VEXIF_SAPS_RIL_SIM_OFF_EVT: return "SAP SIM_OFF_EVT";
    case VEXIF_SAPS_RIL_SIM_RESET_EVT: return "SAP SIM_RESET_EVT";
    case VEXIF_SAPS_RIL_SIM_ATR_EVT: return "SAP ATR_EVT";
    case VEXIF_SAPS_RIL_SIM_APDU_EVT:
      if (n < 4) return "SAP APDU_EVT short len=" + std::to_string(n);
      // Prints just the two header fields. The length is the one the message states, not one
      // compared with n.
      std::snprintf(b, sizeof(b), "SAP APDU_EVT length=%u type=%u (bytes withheld)", u16(p), u16(p + 2));
      return b;
    default:
      return "";
  }
}

// Names the event whose line above says "bytes withheld"; keep the two in step if another event is
// to hide its payload.
bool ag_bytes_withheld(uint16_t sub, uint16_t id) { return sub == SUB_SAPS && id == VEXIF_SAPS_RIL_SIM_APDU_EVT; }

}  // namespace vexctl
