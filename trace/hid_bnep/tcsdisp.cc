/*
 * Decodes one TCS message into trace lines: a header line with the message name, then the
 * information elements in the order they arrive. The range of an element's identifier decides its
 * shape: below 0x80 it carries a length byte and contents, from 0x80 to 0xBF it stands alone, and
 * from 0xC0 one content byte follows. RPC_DispTcsMsg walks the message with a single cursor and
 * gives length-prefixed elements to disp_variable, which decodes them through a sub-cursor.
 * Decoding stops at the first element that does not fit, and a closing warning reports it.
 */
#include "tcsdisp.h"

#include <cstdio>
#include <cstring>

#include "bnepdisp.h"
#include "trace_disp.h"

namespace {

// Code 0 occurs twice: as ALERTING in the first row and with the unknown text in the last.
constexpr DispNameRow kMsgRows[] = {
    {0x00, "ALERTING"},     {0x01, "CALL_PROCEED"},   {0x02, "CONNECT"},
    {0x03, "CONNECT_ACK"},  {0x04, "PROGRESS"},       {0x05, "SETUP"},
    {0x06, "SETUP_ACK"},    {0x07, "DISCONNECT"},     {0x08, "RELEASE"},
    {0x09, "REL_COMPLETE"}, {0x0A, "INFORMATION"},    {0x10, "START_DTMF"},
    {0x11, "START_DTMF_ACK"}, {0x12, "START_DTMF_REJ"}, {0x13, "STOP_DTMF"},
    {0x14, "STOP_DTMF_ACK"}, {0x20, "INFO_SUG"},      {0x21, "INFO_ACPT"},
    {0x22, "LISTEN_REQ"},   {0x23, "LISTEN_ACPT"},    {0x24, "LISTEN_SUG"},
    {0x25, "LISTEN_REJ"},   {0x26, "ACCESS_REQ"},     {0x27, "ACCESS_ACPT"},
    {0x28, "ACCESS_REJ"},   {0x40, "CL_INFO"},        {0, "?? Unknown ??"}};

constexpr const char *kUnknownIe = "???? Unknown ???? ";
// 2 bytes of number, 6 of address and 16 of key.
constexpr size_t kConfigEntryLen = 24;

// Expected Bearer Capability content after the link-type byte.
unsigned bearer_expected(uint8_t link_type) {
  // Indexed by link type 0 to 3. The byte count excludes the link-type byte, so link type 1
  // matches an element length of 24.
  static constexpr unsigned kExp[] = {1, 23, 0, 1};
  return link_type < 4 ? kExp[link_type] : 255;
}

// "%40s : %u (0x%02x)" of one byte.
bool val8(DispCursor &c, const char *label) { return disp_u8(c, label); }

// "%40s : %u (0x%04x)" of a big-endian 16-bit value.
bool val16(DispCursor &c, const char *label) { return disp_u16be(c, label); }

// The key of a Configuration Data entry: one mask per key byte present, never the
// bytes; a cut key ends with "(truncated)".
void disp_key(DispCursor &c, const char *label) {
  size_t have = c.left() < 16 ? c.left() : 16;
  // The 16 characters beyond the masks leave room for "(truncated)", 11 characters, and the
  // terminator.
  char value[16 * 3 + 16];
  disp_mask_text(value, sizeof(value), have);
  if (have < 16) std::strcat(value, "(truncated)");
  disp_field_text(label, value);
  c.skip_upto(have);
  if (have < 16) c.set_cut();
}

void disp_config_data(DispCursor &contents) {
  // Entries are numbered from 1. Contents of 48 bytes give two entries; a shorter last entry shows
  // the fields it still holds and ends the list.
  for (int entry = 1; contents.left() > 0 && !contents.cut(); ++entry) {
    char label[32];
    DispCursor e = contents.sub(kConfigEntryLen);
    std::snprintf(label, sizeof(label), "Entry %d Number", entry);
    if (!BNEPDispArray1(e, label, 2)) return;
    std::snprintf(label, sizeof(label), "Entry %d Address", entry);
    if (!BNEPDispArray1(e, label, 6)) return;
    std::snprintf(label, sizeof(label), "Entry %d Key", entry);
    // Without this test an entry that ends right after its address would show a key line with no
    // masks at all.
    if (e.left() == 0) {
      disp_truncated(label);
      return;
    }
    disp_key(e, label);
  }
}

// The header line of an element: sep is " " or "  " before Len, or null for none.
void ie_header(const char *name, uint8_t id, const char *sep, unsigned len) {
  if (sep == nullptr)
    disp_field("IE", "%s (0x%02x)", name, id);
  else
    disp_field("IE", "%s (0x%02x)%sLen: %d", name, id, sep, len);
}

// A variable-length element; c is positioned after its identifier. Returns false
// when the element runs past the end of the message.
bool disp_variable(DispCursor &c, uint8_t id) {
  uint8_t len;
  if (!c.u8(&len)) {
    disp_truncated("IE");
    return false;
  }
  DispCursor ct = c.sub(len);
  // Taken before the contents are decoded: a cut element still prints what is present, and the
  // false result then ends the caller's loop.
  bool whole = !c.cut();
  switch (id) {
    case 0x00:
      ie_header("Clock Offset", id, nullptr, len);
      val16(ct, "Offset Value");
      break;
    case 0x01:
      ie_header("Configuration Data", id, " ", len);
      disp_config_data(ct);
      break;
    case 0x02: {
      ie_header("Bearer Capability", id, " ", len);
      uint8_t link;
      // Peeked, not read, so that val8 below still prints the same byte. Success also means len is
      // at least 1, which keeps len - 1u from wrapping.
      if (!ct.peek_u8(&link)) {
        disp_truncated("Link Type");
        break;
      }
      val8(ct, "Link Type");
      unsigned actual = len - 1u;
      if (actual != bearer_expected(link))
        disp_line("TCS - warning - bearer cap type: %d exp len: %d  actual: %d", link,
                  bearer_expected(link), actual);
      BNEPDispArray1(ct, "Contents", actual);
      break;
    }
    case 0x03:
      ie_header("Destination CID", id, nullptr, len);
      val16(ct, "CID Value");
      break;
    case 0x04:
      ie_header("Calling Number", id, "  ", len);
      if (!val8(ct, "Type/Plan") || !val8(ct, "Presentation")) break;
      // Both bytes above were read, so len is at least 2 and the subtraction cannot wrap.
      BNEPDispArray1(ct, "Number", len - 2u);
      break;
    case 0x05:
      ie_header("Called Number", id, "  ", len);
      if (!val8(ct, "Type/Plan")) break;
      BNEPDispArray1(ct, "Number", len - 1u);
      break;
    case 0x06:
      ie_header("Audio Control", id, "  ", len);
      BNEPDispArray1(ct, "Control", len);
      break;
    case 0x07:
      ie_header("Company Specific", id, "  ", len);
      if (!val8(ct, "ID 1") || !val8(ct, "ID 2")) break;
      // An element of just the two ID bytes gets no Contents line.
      if (len > 2) BNEPDispArray1(ct, "Contents", len - 2u);
      break;
    default:
      ie_header(kUnknownIe, id, "  ", len);
      BNEPDispArray1(ct, "Contents", len);
      break;
  }
  return whole;
}

}  // namespace

void RPC_DispTcsMsg(const BT_HDR *p_msg, uint8_t is_rcvd) {
  // Tests the decoder's own flag word, apart from the mask that DispTcsMsg checks, so both must
  // have the bit set.
  if ((ScrProtocolTraceFlag & 0x020) == 0 || p_msg == nullptr) return;
  DispBlockLock lock;
  const char *dir = is_rcvd ? "RECV" : "SENT";
  DispCursor c = DispCursor::of(p_msg);
  uint8_t type;
  if (!c.u8(&type)) {
    disp_line("TCS %s Msg  Name: (truncated)  Len: %d", dir, p_msg->len);
    return;
  }
  disp_line("TCS %s Msg  Name: %s (0x%02x)  Len: %d", dir, disp_row_name(kMsgRows, type), type,
            p_msg->len);
  bool ok = true;
  while (ok && c.left() > 0) {
    uint8_t id = 0;
    if (!c.u8(&id)) break;
    if (id < 0x80) {
      ok = disp_variable(c, id);
    } else if (id < 0xC0) {
      if (id == 0xA1)
        ie_header("Send Complete", id, nullptr, 0);
      else
        ie_header(kUnknownIe, id, "  ", 0);
    } else {
      // Elements with exactly one content byte and no length byte: 0xC1 0x10 is Cause with value
      // 16.
      static const struct {
        uint8_t id;
        const char *name;
        const char *value;
      } kDouble[] = {{0xC0, "Call Class", "Class Value"},
                     {0xC1, "Cause", "Cause Value"},
                     {0xC2, "Progress Indication", "Progress Value"},
                     {0xC3, "Signal", "Signal Value"},
                     {0xC4, "Keypad Facility", "Keypad Char"},
                     {0xC5, "SCO Handle", "Handle Value"}};
      const char *name = nullptr;
      const char *value = nullptr;
      for (const auto &d : kDouble)
        if (d.id == id) {
          name = d.name;
          value = d.value;
        }
      if (name != nullptr) {
        ie_header(name, id, nullptr, 1);
        ok = val8(c, value);
      } else {
        // The content byte of an unknown identifier is consumed too, so the next element is read
        // from its proper start.
        ie_header(kUnknownIe, id, "  ", 1);
        ok = BNEPDispArray1(c, "Contents", 1);
      }
    }
  }
  if (!ok || !c.at_end() || c.cut()) disp_text("TCS - warning - bad len");
}
