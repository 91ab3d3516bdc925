// HCI event decoder: event layouts and the Command Complete return parameters.
#include <cstdio>
#include <cstring>

#include "hcidisp.h"
#include "hcidisp_int.h"
#include "hcidefs.h"

namespace {

#include "hcidisp_evt_layouts.inc"
#include "hcidisp_ret_layouts.inc"
// RPC_DispHciEvt and HCIDispCmdCompl look these tables up through hci_find_layout. A row added out
// of order stops the build here instead of going unnoticed until an event is decoded.
static_assert(hci_layouts_sorted(kEvtLayouts), "event layouts are sorted by code");
static_assert(hci_layouts_sorted(kRetLayouts), "return layouts are sorted by opcode");

// Events with no parameters: any parameter byte fails the length check.
constexpr uint8_t kEvtNoParams[] = {0x00, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
                                    0x2B, 0x37, 0x3A, 0x3E, 0x3F, 0x49, 0x4A, 0x4B};

// Commands answered by Command Status: their Command Complete shows nothing more.
constexpr uint16_t kCmdStatusOpcodes[] = {
    HCI_INQUIRY, HCI_CREATE_CONNECTION, HCI_DISCONNECT, HCI_ADD_SCO_CONN, HCI_ACCEPT_CONN, HCI_REJECT_CONN, HCI_AUTHENTICATION_REQUESTED, HCI_SET_CONN_ENCRYPTION, HCI_CHANGE_CONN_LINK_KEY, HCI_MASTER_LINK_KEY, HCI_RMT_NAME_REQUEST, HCI_RMT_FEATURES_REQ,
    HCI_RMT_VER_REQ, HCI_READ_RMT_CLK_OFFSET, HCI_HOLD_MODE, HCI_SNIFF_MODE, HCI_EXIT_SNIFF_MODE, HCI_PARK_MODE, HCI_EXIT_PARK_MODE, HCI_QOS_SETUP, HCI_SWITCH_ROLE, HCI_FLOW_SPECIFICATION, HCI_HOST_NUM_PACKETS_DONE};

// The position in the table is the key type byte, 0 to 6; HCIDispLinkKeyNotification supplies
// "Illegal" as the name for other values.
constexpr const char *kLinkKeyType[] = {
    "Combination (0x00)",         "Local Unit (0x01)",
    "Remote Unit (0x02)",         "Debug Combination (0x03)",
    "Unauthenticated Combination (0x04)", "Authenticated Combination (0x05)",
    "Changed Combination (0x06)"};

// The array size is deduced, so entries can be added to a list without touching its callers.
template <size_t N, typename T>
bool in_list(const T (&list)[N], T v) {
  for (T x : list)
    if (x == v) return true;
  return false;
}

// Looks at a count or page byte without consuming it, so that the following HCIDisp1 still prints
// it. The 0 default makes the loops over a missing count run no times.
uint8_t peek8(const DispCursor &c) {
  uint8_t v = 0;
  c.peek_u8(&v);
  return v;
}

// "Cmd Code" line: the opcode and its name. Returns false when cut.
bool cmd_code_line(DispCursor &c, uint16_t *op) {
  // An earlier field already ran out, so this stops without a second truncation line. On either
  // false return op may be unset, and the caller must not use it.
  if (c.cut()) return false;
  if (!c.u16(op)) {
    disp_truncated("Cmd Code");
    return false;
  }
  disp_field("Cmd Code", "0x%04x  (%s)", *op, HCIGetCmdDescr(*op));
  return true;
}

// Both forms take 14 bytes for each responder: the RSSI form drops the page scan mode byte and
// adds a signed RSSI at the end. Two responders thus need 1 + 2 * 14 = 29 parameter bytes.
void inquiry_results(DispCursor &c, bool with_rssi) {
  uint8_t n = peek8(c);
  HCIDisp1(c, "Num Responses");
  char l[64];
  // The count comes from the packet and may promise up to 255 entries; the cut test ends the loop
  // at the first one that is not wholly there.
  for (int i = 1; i <= n && !c.cut(); ++i) {
    std::snprintf(l, sizeof(l), "Responder [%d] BD Addr", i);
    HCIDispBdAddr(c, l);
    std::snprintf(l, sizeof(l), "Responder [%d] Page Scan Rep. Mode", i);
    HCIDisp1(c, l);
    std::snprintf(l, sizeof(l), "Responder [%d] Page Scan Period Mode", i);
    HCIDisp1(c, l);
    if (!with_rssi) HCIDisp1(c, "Page Scan Mode(BT1.1) / Reserved(BT1.2)");
    std::snprintf(l, sizeof(l), "Responder [%d] Class of Device", i);
    HCIDispDevClass(c, l);
    std::snprintf(l, sizeof(l), "Responder [%d] Clock Offset", i);
    HCIDisp2(c, l);
    if (with_rssi) {
      std::snprintf(l, sizeof(l), "Responder [%d] RSSI", i);
      HCIDispI1(c, l);
    }
  }
}

// Events whose parameters are not a plain list. Returns false for the others.
bool evt_special(DispCursor &c, uint8_t code, int plen, bool *check_len) {
  char l1[64], l2[64], l3[64];
  switch (code) {
    case HCI_INQUIRY_RESULT_EVT: inquiry_results(c, false); return true;
    case HCI_INQUIRY_RSSI_RESULT_EVT: inquiry_results(c, true); return true;
    case HCI_DISCONNECTION_COMP_EVT: {
      HCIDispStatus(c);
      // The hook wants the handle bytes, so it has to run after the status is consumed and before
      // HCIDisp2 moves past them.
      if (!c.cut() && c.left() >= 2) thru_acl_change(c.here(), 0);
      HCIDisp2(c, "Connection Handle");
      // The reason is peeked and its presence noted before HCIDisp1 consumes it; otherwise a
      // missing byte would be named as status 0.
      uint8_t reason = peek8(c);
      bool whole = c.left() >= 1 && !c.cut();
      HCIDisp1(c, "Reason");
      // 43 blanks match the 40 column label plus " : ", which puts the name under the value.
      if (whole) disp_line("%43s%s", "", hcidisp_status_name_of(reason));
      return true;
    }
    case HCI_COMMAND_COMPLETE_EVT: HCIDispCmdCompl(c, plen); return true;
    case HCI_COMMAND_STATUS_EVT: {
      HCIDispStatus(c);
      HCIDisp1(c, "Num HCI Cmd Packets");
      uint16_t op;
      cmd_code_line(c, &op);
      return true;
    }
    case HCI_NUM_COMPL_DATA_PKTS_EVT: {
      uint8_t n = peek8(c);
      HCIDisp1(c, "Num Handles");
      // Handle and packet count alternate on the wire, 4 bytes for each entry, so the two reads
      // must stay paired in this order.
      for (int i = 1; i <= n && !c.cut(); ++i) {
        std::snprintf(l1, sizeof(l1), "Handle [%d]", i);
        std::snprintf(l2, sizeof(l2), "Num Completed Pkts [%d]", i);
        HCIDisp2(c, l1);
        HCIDisp2(c, l2);
      }
      return true;
    }
    case HCI_RETURN_LINK_KEYS_EVT: {
      uint8_t n = peek8(c);
      HCIDisp1(c, "Num Keys");
      for (int i = 1; i <= n && !c.cut(); ++i) {
        std::snprintf(l1, sizeof(l1), "BD Address [%d]", i);
        std::snprintf(l2, sizeof(l2), "Link Key [%d]", i);
        HCIDispBdAddr(c, l1);
        // The 16 key bytes are consumed but shown only as a mask, which keeps link keys out of the
        // trace.
        HCIDispMasked(c, l2, 16);
      }
      return true;
    }
    case HCI_LINK_KEY_NOTIFICATION_EVT: HCIDispLinkKeyNotification(c); return true;
    // The looped back command is left unread, so the length check has to be turned off or it would
    // report an error.
    case HCI_LOOPBACK_COMMAND_EVT: *check_len = false; return true;
    case HCI_READ_RMT_EXT_FEATURES_COMP_EVT: {
      HCIDispStatus(c);
      HCIDisp2(c, "Connection Handle");
      // The page number is kept because it decides how the 8 feature bytes after the maximum page
      // are interpreted.
      uint8_t page = peek8(c);
      HCIDisp1(c, "Page Number");
      HCIDisp1(c, "Maximum Page Number");
      HCIDispExtLmpFeature(c, "Extended LMP Features", 8, page);
      return true;
    }
    case HCI_EXTENDED_INQUIRY_RESULT_EVT:
      // One response only, whatever the count; the EIR data is not shown.
      HCIDisp1(c, "Num Responses");
      HCIDispBdAddr(c, "Responder BD Addr");
      HCIDisp1(c, "Responder Page Scan Rep. Mode");
      HCIDisp1(c, "Responder Reserved");
      HCIDispDevClass(c, "Responder Class of Device");
      HCIDisp2(c, "Responder Clock Offset");
      HCIDispI1(c, "Responder RSSI");
      *check_len = false;
      return true;
    case HCI_NUM_COMPL_DATA_BLOCKS_EVT: {
      HCIDisp2(c, "Total Num Data Blocks");
      uint8_t n = peek8(c);
      HCIDisp1(c, "Num Handles");
      // Each entry is three 16-bit fields, handle, packets and blocks, so 2 handles need 3 + 2 * 6
      // = 15 parameter bytes in all.
      for (int i = 1; i <= n && !c.cut(); ++i) {
        std::snprintf(l1, sizeof(l1), "Handle [%d]", i);
        std::snprintf(l2, sizeof(l2), "Num Completed Pkts [%d]", i);
        std::snprintf(l3, sizeof(l3), "Num Completed Blocks [%d]", i);
        HCIDisp2(c, l1);
        HCIDisp2(c, l2);
        HCIDisp2(c, l3);
      }
      return true;
    }
    default: return false;
  }
}

// Return parameters that are not a plain list.
bool ret_special(DispCursor &c, uint16_t op, int plen) {
  char l[64];
  switch (op) {
    case HCI_READ_CUR_IAC_LAP: {
      HCIDispStatus(c);
      uint8_t n = peek8(c);
      HCIDisp1(c, "Num IAC");
      for (int i = 1; i <= n && !c.cut(); ++i) {
        std::snprintf(l, sizeof(l), "LAP [%d]", i);
        HCIDispLap(c, l);
      }
      return true;
    }
    case HCI_READ_EXT_INQUIRY_RESPONSE:
      HCIDispStatus(c);
      HCIDisp1(c, "FEC Required");
      // plen covers the whole event, so the 5 bytes already read come off: packet count 1, opcode
      // 2, status 1 and FEC 1. The remainder is the EIR data.
      if (!c.cut() && plen > 5) HCIDispEIR(c, plen - 5);
      return true;
    case HCI_READ_LOCAL_EXT_FEATURES: {
      HCIDispStatus(c);
      uint8_t page = peek8(c);
      HCIDisp1(c, "Page Number");
      HCIDisp1(c, "Maximum Page Number");
      HCIDispExtLmpFeature(c, "Extended LMP Features", 8, page);
      return true;
    }
    case HCI_READ_LOCAL_AMP_ASSOC:
      HCIDispStatus(c);
      HCIDisp1(c, "AMP Physical Link Handle");
      HCIDisp2(c, "AMP_ASSOC_Remaining_Length");
      // The bytes ahead of the fragment add up to 7: packet count 1, opcode 2, status 1, link
      // handle 1 and remaining length 2. A plen of 20 leaves a fragment of 13.
      HCIDispArray1(c, "AMP_ASSOC_Fragment", plen - 7);
      return true;
    default: return false;
  }
}

}  // namespace

void HCIDispLinkKeyNotification(DispCursor &c) {
  HCIDispBdAddr(c, "BD_ADDR of remote");
  HCIDispMasked(c, "Link Key", 16);
  uint8_t type;
  // Avoids a second truncation line when the address or the key was already cut.
  if (c.cut()) return;
  if (!c.u8(&type)) {
    disp_truncated("Key Type");
    return;
  }
  disp_field_text("Key Type", disp_name_at(kLinkKeyType, type, "Illegal"));
}

// Prints the packet count and opcode, then picks a decoder by opcode: the sorted layouts first,
// then ret_special, then the vendor path. An opcode with a layout therefore does not reach the
// later steps. The cursor is left where decoding stopped, and RPC_DispHciEvt judges the length
// from that position.
void HCIDispCmdCompl(DispCursor &c, int plen) {
  HCIDisp1(c, "Num HCI Cmd Packets");
  uint16_t op;
  if (!cmd_code_line(c, &op)) return;
  if (op == HCI_RESET) thru_acl_change(nullptr, 2);
  if (op == HCI_NOP) {
    // Consumes whatever follows the count and the opcode, 3 bytes, so that a NOP with extra bytes
    // passes the caller's length check.
    if (plen > 3) c.skip(static_cast<size_t>(plen - 3));
    return;
  }
  // Returns without reading further, so any return parameters present are reported by the caller
  // as a wrong length.
  if (in_list(kCmdStatusOpcodes, op)) return;
  if (const HciLayout *layout = hci_find_layout(kRetLayouts, op)) {
    hci_print_fields(c, *layout);
    return;
  }
  if (ret_special(c, op, plen)) return;
  if (HCI_IS_VENDOR_OPCODE(op)) {
    // A registered decoder starts at the status byte. Without one, or with one that has no ret
    // function, the plen - 3 bytes after the opcode are listed raw.
    if (const HciVendorDisp *v = hcidisp_vendor(op); v && v->ret) v->ret(c);
    else HCIDispArray1(c, "Return Parameters", plen - 3);
    return;
  }
  disp_line("Error - Unknown HCI command: %u [0x%02x]", op, op);
}

void HCIDispEvtCode(const char *name, uint8_t code, int param_len, int ctrl_id) {
  disp_line("RCVD Event from HCI. Name: %s  (Hex Code: 0x%02x  Param Len: %d) Ctrl(%d)", name,
            code, param_len, ctrl_id);
  // Depends on the length claimed by the header, so the heading appears even if the parameter
  // bytes themselves are missing.
  if (param_len != 0) disp_text("Parameters");
}

// Splits the event into code, length and parameters, then takes one of four paths: standard codes
// up to 0x4D, vendor events (0xFF), text events (0xEF) and an error line for the rest. Nothing is
// printed unless bit 0 of the trace flag is set.
void RPC_DispHciEvt(const BT_HDR *p_msg) {
  if (!(ScrProtocolTraceFlag & 0x001) || p_msg == nullptr) return;
  DispBlockLock lock;
  disp_text("--");
  DispCursor pkt = DispCursor::of(p_msg);
  int ctrl = p_msg->event & 0xFF;
  uint8_t code, plen;
  if (!pkt.u8(&code) || !pkt.u8(&plen)) {
    disp_line("RCVD Event from HCI. (truncated, %u bytes) Ctrl(%d)", p_msg->len, ctrl);
    disp_text("--");
    return;
  }
  // Pairs the claimed length with the bytes present, so printers stop at whichever ends first and
  // trailing bytes beyond plen are ignored.
  DispCursor c(pkt.here(), plen, pkt.left());

  if (code <= 0x4D) {
    HCIDispEvtCode(hcidisp_evt_name_of(code), code, plen, ctrl);
    bool check_len = true;
    // Steps over the status byte to reach the handle, hence the need for 3 bytes. It comes before
    // the layout is printed because printing consumes them.
    if (code == 0x03 && c.left() >= 3) thru_acl_change(c.here() + 1, 1);
    // The branches are tried in order. An event without parameters prints nothing and consumes
    // nothing, leaving the check below to catch stray bytes.
    if (const HciLayout *layout = hci_find_layout(kEvtLayouts, code)) {
      hci_print_fields(c, *layout);
    } else if (evt_special(c, code, plen, &check_len)) {
    } else if (in_list(kEvtNoParams, code)) {
    }
    // A cut field is an error in any case; check_len only excuses events that leave bytes unread
    // on purpose.
    if (c.cut() || (check_len && !c.length_ok()))
      disp_text("ERROR - parameter length wrong for the event code");
    disp_text("--");
    return;
  }
  if (code == 0xFF) {
    HCIDispEvtCode("HCI_Vendor_Specific", code, plen, ctrl);
    // A decoder that declines has read nothing, so the raw listing still starts at the first
    // parameter.
    if (!hcidisp_vendor_evt(c)) HCIDispArray1(c, "Parameters", plen);
    // Only a cut is reported here; bytes a vendor decoder leaves unread are not an error.
    if (c.cut()) disp_text("ERROR - parameter length wrong for the event code");
    disp_text("--");
    return;
  }
  if (code == 0xEF) {
    // A text event: the parameters from their second byte to the first NUL, one
    // line, and no closing "--".
    if (c.left() > 1) {
      const uint8_t *p = c.here() + 1;
      size_t n = c.left() - 1;
      const void *nul = std::memchr(p, 0, n);
      // Without a NUL the text runs to the end of the bytes present.
      if (nul) n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p);
      char text[kDispLineMax];
      // Leaves room for the terminator; longer text is clipped to one line.
      if (n > sizeof(text) - 1) n = sizeof(text) - 1;
      // Control characters become dots so the text cannot break the line; bytes from 0x80 up pass
      // unchanged.
      for (size_t i = 0; i < n; ++i)
        text[i] = (p[i] < 0x20 || p[i] == 0x7F) ? '.' : static_cast<char>(p[i]);
      text[n] = '\0';
      // The text goes through "%s" because a percent sign in it would otherwise be taken as a
      // format.
      disp_line("%s", text);
    } else {
      disp_line("%s", "");
    }
    return;
  }
  // Reached by codes 0x4E to 0xEE and 0xF0 to 0xFE; only the claimed length is shown, not the
  // parameters.
  disp_line("Error - Unknown HCI event: %u [0x%02x] Length: %d", code, code, plen);
  disp_text("--");
}
