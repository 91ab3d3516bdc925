/*
 * Decodes one AMP manager frame into trace text. RPC_DispAMPFrame prints a heading from the
 * four-byte header, then walks the parameters with a DispCursor and a switch on the command code,
 * and closes the block with "--". The helpers share that cursor, which moves forward as fields are
 * read, so the calls must follow the order of the fields in the frame. A helper that finds its
 * bytes missing returns false, and the caller reads no further.
 */
#include "ampdisp.h"

#include <cstdio>

#include "bnepdisp.h"

namespace {

// Indexed directly by the command code, so the order is fixed; slot 0 stands in for a code that
// has no case in the switch.
constexpr const char *kCmdName[] = {"????",
                                    "AMP Command Reject",
                                    "AMP Discover request",
                                    "AMP Discover response",
                                    "AMP Change notify",
                                    "AMP Change response",
                                    "AMP Get Info request",
                                    "AMP Get Info response",
                                    "AMP Get AMP Assoc request",
                                    "AMP Get AMP Assoc response",
                                    "AMP Create Physical Link request",
                                    "AMP Create Physical Link response",
                                    "AMP Disconnect Physical Link request",
                                    "AMP Disconnect Physical Link response"};
constexpr const char *kCreateStatus[] = {"Success",          "Invalid Controller ID",
                                         "Can't Start Link Creation", "Create Collision",
                                         "Create Cancelled", "Link Already Exists",
                                         "Security Violation"};

const char *amp_controller_type(uint8_t t) {
  switch (t) {
    case 0: return "BR/EDR";
    case 1: return "802.11";
    case 2: return "ECMA-368";
    case 255: return "fake AMP PAL";
    default: return "????";
  }
}

// Shared front of the field helpers. A cursor that is already cut fails silently, so a short frame
// gives one truncation line, not one for each later field.
bool take(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  if (c.cut()) return false;
  if (!c.take(n, p)) {
    disp_truncated(label);
    return false;
  }
  return true;
}

// "%40s : %d" of a little-endian field of 1, 2 or 4 bytes.
bool num(DispCursor &c, const char *label, size_t n, uint32_t *out = nullptr) {
  const uint8_t *p;
  if (!take(c, label, n, &p)) return false;
  uint32_t v = 0;
  // Goes from the last byte down because the low byte comes first in the frame: A0 02 gives 0x02,
  // then 0x02A0, printed as 672. n must not exceed 4, or high bytes would be shifted out of v.
  for (size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  disp_field(label, "%d", static_cast<int>(v));
  if (out) *out = v;
  return true;
}

bool status(DispCursor &c, const char *const *names, size_t count) {
  const uint8_t *p;
  if (!take(c, "Status", 1, &p)) return false;
  disp_field("Status", "%s (%d)", p[0] < count ? names[p[0]] : "????", p[0]);
  return true;
}

constexpr const char *kInfoStatus[] = {"Success", "Invalid Controller ID"};
constexpr const char *kDiscStatus[] = {"Success", "Invalid Controller ID", "Create not in progress"};

void AMPDispControllerList(DispCursor &c, size_t count) {
  // An entry is three bytes: ID, type and status. A count of 7 gives two entries and leaves the
  // seventh byte unread.
  size_t entries = count / 3;
  for (size_t i = 0; i < entries; ++i) {
    char label[32];
    std::snprintf(label, sizeof(label), "Controller %d", static_cast<int>(i));
    const uint8_t *p;
    if (!take(c, label, 3, &p)) return;
    disp_field(label, "ID:%d Type:%s (%d) Status:%d", p[0], amp_controller_type(p[1]), p[1], p[2]);
  }
}

void AMPDispGetInfoRsp(DispCursor &c) {
  if (!num(c, "Controller ID", 1)) return;
  if (!status(c, kInfoStatus, 2)) return;
  if (!num(c, "Total Bandwidth", 4)) return;
  if (!num(c, "Max Guaranteed Bandwidth", 4)) return;
  if (!num(c, "Min Latency", 4)) return;
  const uint8_t *p;
  if (!take(c, "PAL Capabilities", 2, &p)) return;
  disp_field("PAL Capabilities", "0x%04x", p[0] | (p[1] << 8));
  num(c, "AMP Assoc Size", 2);
}

void AMPDispCreatePhysLinkRsp(DispCursor &c) {
  if (!num(c, "Local Controller ID", 1)) return;
  if (!num(c, "Remote Controller ID", 1)) return;
  status(c, kCreateStatus, 7);
}

}  // namespace

bool AMPDispArray1(DispCursor &c, const char *label, size_t count) {
  return BNEPDispArray1(c, label, count);
}

void RPC_DispAMPFrame(const BT_HDR *p_msg, uint8_t is_rcvd, const uint8_t *peer) {
  if ((ScrProtocolTraceFlag & 0x100) == 0 || p_msg == nullptr) return;
  DispBlockLock lock;
  static const uint8_t kNoAddr[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t *a = peer ? peer : kNoAddr;
  const char *dir = is_rcvd ? "AMP RECV" : "AMP SENT";
  const uint8_t *p = p_msg->data + p_msg->offset;
  size_t len = p_msg->len;
  // The header takes four bytes; this test also keeps len - 4 below from wrapping.
  if (len < 4) {
    disp_line("%s    - (truncated) BDA %02x-%02x-%02x-%02x-%02x-%02x", dir, a[0], a[1], a[2], a[3],
              a[4], a[5]);
    disp_text("--");
    return;
  }
  uint8_t code = p[0];
  uint8_t id = p[1];
  uint16_t plen = static_cast<uint16_t>(p[2] | (p[3] << 8));
  disp_line("%s    - %30s ID:%d len:%d %s BDA %02x-%02x-%02x-%02x-%02x-%02x", dir,
            disp_name_at(kCmdName, code, "????"), id, plen, is_rcvd ? "from" : "to", a[0], a[1],
            a[2], a[3], a[4], a[5]);
  // Reads end at the nearer of the length field and the buffer end.
  DispCursor c(p + 4, plen, len - 4);
  bool known = true;
  switch (code) {
    case 1: {
      const uint8_t *r;
      if (!take(c, "Reason", 2, &r)) break;
      unsigned reason = r[0] | (r[1] << 8);
      if (reason == 0)
        disp_field("Reason", "%s (0x%04x)", "Command Not Recognized", 0);
      else
        disp_field("reason", "?? Unknown ?? (%02x)", reason);
      // The count comes from the length field, not from the bytes at hand, so a frame cut short
      // shows what it holds and then a truncation line.
      if (plen > 2) AMPDispArray1(c, "Reason Data", plen - 2u);
      break;
    }
    case 2:
    case 3:
      if (!num(c, "MTU/MPS", 2)) break;
      if (!num(c, "Extended features mask", 2)) break;
      // Request and response share the first four parameter bytes; the list follows in code 3
      // alone. A plen of 10 leaves 6 bytes, or two entries.
      if (code == 3 && plen > 3) AMPDispControllerList(c, plen - 4u);
      break;
    case 4:
      AMPDispControllerList(c, plen);
      break;
    // Prints no parameters but stays known, so the length check below still applies.
    case 5:
      break;
    case 6:
    case 8:
      num(c, "Controller ID", 1);
      break;
    case 7:
      AMPDispGetInfoRsp(c);
      break;
    case 9:
      if (!num(c, "Controller ID", 1)) break;
      if (!status(c, kInfoStatus, 2)) break;
      if (plen > 2) AMPDispArray1(c, "AMP ASSOC", plen - 2u);
      break;
    case 10:
      if (!num(c, "Local Controller ID", 1)) break;
      if (!num(c, "Remote Controller ID", 1)) break;
      if (plen > 2) AMPDispArray1(c, "AMP ASSOC", plen - 2u);
      break;
    case 11:
      AMPDispCreatePhysLinkRsp(c);
      break;
    case 12:
      if (!num(c, "Local Controller ID", 1)) break;
      num(c, "Remote Controller ID", 1);
      break;
    case 13:
      if (!num(c, "Local Controller ID", 1)) break;
      if (!num(c, "Remote Controller ID", 1)) break;
      status(c, kDiscStatus, 3);
      break;
    default:
      // No parameters are read for an unknown code, so the length check is switched off.
      known = false;
      disp_line("Error - Unknown AMP protocol command: %u [0x%02x] Length: %d", code, code, plen);
      break;
  }
  if (known && !c.length_ok()) disp_text("ERROR - parameter length wrong for the command op_code");
  disp_text("--");
}
