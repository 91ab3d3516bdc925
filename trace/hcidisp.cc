// HCI field printers and the command decoder.
#include "hcidisp.h"

#include <cstdio>
#include <cstring>

#include "hcidisp_int.h"
#include "hcidefs.h"

namespace {

// The name tables from here on are indexed by the field's value, so the order of entries is the
// mapping: mode 2 prints "Sniff". A new name goes at the end, or at the index equal to its value.
constexpr const char *hcidisp_mode_name[] = {"Active", "Hold", "Sniff", "Park"};
constexpr const char *hcidisp_io_capability[] = {"Display Only", "Display Yes/No",
                                                  "Keyboard Only", "No Input - No Output"};
constexpr const char *hcidisp_keypress_str[] = {"(entry started)", "(digit entered)",
                                                 "(digit erased)", "(cleared)",
                                                 "(entry completed)"};
constexpr const char *hcidisp_mitm_str[] = {"(no)",    "(req)",   "(DB no)",
                                             "(DB req)", "(GB no)", "(GB req)"};
constexpr const char *hcidisp_earlylossreason_str[] = {
    "(Unknown)", "(Range Related)", "(Bandwidth Related)", "(Resolving Related)",
    "(Interference)"};
constexpr const char *hcidisp_ampstatus_str[] = {
    "(Powered Down)", "(Usable for Bluetooth Only)", "(Unusable)",
    "(Usable with Low Capacity)", "(Usable with Medium Capacity)",
    "(Usable with High Capacity)", "(Usable with Full Capacity)"};
constexpr const char *hcidisp_ampctrltype_str[] = {"(BR/EDR)", "(802.11)", "(ECMA-368)"};
constexpr const char *hcidisp_extflowspec_str[] = {"(No traffic)", "(Best effort)",
                                                    "(Guaranteed)"};

// Takes a whole field or prints "(truncated)" once; nothing when already cut.
bool field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  // On false the caller must not use *p. p itself may be null when the bytes are to be passed over
  // without being looked at, as HCIDispPinCode does.
  if (c.cut()) return false;
  if (!c.take(n, p)) {
    disp_truncated(label);
    return false;
  }
  return true;
}

// A u8 followed directly by a name from a table ("%u (0x%02x)" + name).
template <size_t N>
void u8_with_name(DispCursor &c, DispLabel label, const char *const (&table)[N]) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return;
  // A value beyond the table gets an empty name, so its number is still shown.
  const char *name = disp_name_at(table, p[0], "");
  DispLine(label).dec_hex(p[0], 2).str(name).emit();
}

// "%u " + name, for the AMP printers.
template <size_t N>
void u8_space_name(DispCursor &c, DispLabel label, const char *const (&table)[N]) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return;
  DispLine(label).dec(p[0]).chr(' ').str(disp_name_at(table, p[0], "")).emit();
}

void le_array(DispCursor &c, DispLabel label, size_t n) { disp_le_number(c, label, n); }

// Copies printable text; control characters would break the line.
void copy_text(char *dst, const uint8_t *src, size_t n) {
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable. dst needs room for n + 1
  // bytes.
  for (size_t i = 0; i < n; ++i) dst[i] = (src[i] < 0x20 || src[i] == 0x7F) ? '.' : static_cast<char>(src[i]);
  dst[n] = '\0';
}

}  // namespace

void HCIDisp1(DispCursor &c, DispLabel label) { disp_u8(c, label); }
void HCIDispI1(DispCursor &c, DispLabel label) { disp_s8(c, label); }
void HCIDisp2(DispCursor &c, DispLabel label) { disp_u16(c, label); }
void HCIDisp4(DispCursor &c, DispLabel label) { disp_u32(c, label); }
void HCIDispArray8(DispCursor &c, DispLabel label) { le_array(c, label, 8); }
void HCIDispArray10(DispCursor &c, DispLabel label) { le_array(c, label, 10); }
void HCIDispArray16(DispCursor &c, DispLabel label) { le_array(c, label, 16); }
void HCIDispArray32(DispCursor &c, DispLabel label) { le_array(c, label, 32); }

void HCIDispArray1(DispCursor &c, DispLabel label, int len) {
  // Also keeps a negative length from turning into a huge size_t.
  if (len <= 0) return;
  disp_bytes(c, label, static_cast<size_t>(len));
}

void HCIDispArray2(DispCursor &c, DispLabel label, int count) {
  if (count <= 0) return;
  const uint8_t *p;
  // The whole array is taken even if the line below shows only a part of it, so the next field
  // starts at the right byte.
  if (!field(c, label, 2 * static_cast<size_t>(count), &p)) return;
  // The value keeps to 1023 characters, whole numbers only, as it always did.
  DispLine line(label);
  // Each number takes five characters, four digits and a space. With a kDispLineMax of 1024 the
  // last i is 203, which makes 204 numbers and 1020 characters.
  for (int i = 0; i < count && 5 * static_cast<size_t>(i) + 6 < kDispLineMax; ++i)
    line.hex(static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)), 4).chr(' ');
  line.emit();
}

void HCIDispBdAddr(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!field(c, label, 6, &p)) return;
  DispLine line(label);
  // The address travels least significant byte first and is printed from the top: bytes 06 05 04
  // 03 02 01 give 01-02-03-04-05-06.
  for (int i = 5; i >= 0; --i) {
    line.hex(p[i], 2);
    if (i != 0) line.chr('-');
  }
  line.emit();
}

void HCIDispDevClass(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!field(c, label, 3, &p)) return;
  // Three bytes, lowest first: 04 01 20 prints as 20-01-04.
  DispLine(label).hex(p[2], 2).chr('-').hex(p[1], 2).chr('-').hex(p[0], 2).emit();
}

// A LAP is also three bytes sent lowest first, so the same printer fits.
void HCIDispLap(DispCursor &c, DispLabel label) { HCIDispDevClass(c, label); }

void HCIDispString(DispCursor &c, const char *label) {
  if (c.cut()) return;
  const uint8_t *start = c.here();
  const void *nul = std::memchr(start, 0, c.left());
  if (nul == nullptr) {
    // Without a terminator the end of the string is unknown, so the cursor is marked cut and the
    // fields after it print nothing.
    c.set_cut();
    disp_truncated(label);
    return;
  }
  size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - start);
  char text[kDispLineMax];
  // Clips only the text shown. The skip below works from the terminator, so a longer string does
  // not shift the next field. For "abc" it passes over 4 bytes.
  if (n > sizeof(text) - 1) n = sizeof(text) - 1;
  copy_text(text, start, n);
  c.skip(static_cast<size_t>(static_cast<const uint8_t *>(nul) - start) + 1);
  disp_field(label, "%s  (len: %d)", text, static_cast<int>(n + 1));
}

void HCIDispName(DispCursor &c, const char *label) {
  const uint8_t *p;
  // The name always fills 248 bytes in the packet, whatever its text length, so all of them are
  // taken at once.
  if (!field(c, label, 248, &p)) return;
  const void *nul = std::memchr(p, 0, 248);
  // A name may use all 248 bytes without a terminator; text has one byte more for the one
  // copy_text adds.
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) : 248;
  char text[249];
  copy_text(text, p, n);
  // The line is cut to fit a 300-byte line buffer.
  char line[kDispLineMax];
  std::snprintf(line, sizeof(line), "%40s : %s  (len: %d)", label, text, static_cast<int>(n + 1));
  // Needs kDispLineMax to be at least 300. A shorter line has already ended before this index and
  // is not changed.
  line[299] = '\0';
  disp_text(line);
}

void HCIDispMasked(DispCursor &c, const char *label, int len) {
  // A negative length would become a huge size_t in the cast below.
  if (len < 0) len = 0;
  disp_masked(c, label, static_cast<size_t>(len));
}

void HCIDispPinCode(DispCursor &c, const char *label, int pin_len) {
  // The PIN field is 16 bytes wide whatever the PIN length, so a 4-digit PIN also takes all 16 and
  // the cursor stays in step. No pointer is asked for, so the digits are not read here; the value
  // printed is built from the length alone.
  if (!field(c, label, 16, nullptr)) return;
  if (pin_len < 0) pin_len = 0;
  // Bounds the length, which comes from the packet, to the field. The buffer below allows three
  // characters for each of the 16 bytes and a terminator.
  if (pin_len > 16) pin_len = 16;
  char value[16 * 3 + 1];
  disp_mask_text(value, sizeof(value), static_cast<size_t>(pin_len));
  disp_field_text(label, value);
}

void HCIDispStatus(DispCursor &c) {
  const uint8_t *p;
  if (!field(c, "Status", 1, &p)) return;
  // Names are looked up for codes up to 0x39 only; higher ones print as unknown with their number.
  if (p[0] <= 0x39)
    DispLine("Status").str(hcidisp_status_name_of(p[0])).chars(" (0x", 4).hex(p[0], 2).chr(')').emit();
  else
    DispLine("Status").str("?? Unknown ?? (").hex(p[0], 2).chr(')').emit();
}

void HCIDispMode(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return;
  // Called without a fallback text, so a value outside the table gives null and is printed as a
  // bare number.
  const char *name = disp_name_at(hcidisp_mode_name, p[0]);
  if (name != nullptr)
    disp_field(label, "%u (%s)", p[0], name);
  else
    disp_field(label, "%u", p[0]);
}

void HCIDispIOCap(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return;
  const char *name = disp_name_at(hcidisp_io_capability, p[0]);
  if (name != nullptr)
    disp_field(label, "0x%02x [%s]", p[0], name);
  else
    disp_field(label, "0x%02x", p[0]);
}

void HCIDispMfr(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return;
  // Little-endian: bytes 0F 00 give 15, shown as "15 (0x000f)" with the name added when there is
  // one.
  unsigned id = p[0] | (p[1] << 8);
  const char *name = hcidisp_mfr_name_of(static_cast<uint16_t>(id));
  if (name != nullptr)
    disp_field(label, "%u (0x%04x) [%s]", id, id, name);
  else
    disp_field(label, "%u (0x%04x)", id, id);
}

void HCIDispLinkPolicySetting(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return;
  unsigned v = p[0] | (p[1] << 8);
  disp_field(label, "0x%04x", v);
  // Only the low four bits choose the texts, and the full value is already printed above. 0x0005
  // gives the lines for switch and sniff mode.
  if ((v & 0x0F) == 0) {
    disp_cont_text("Disable All LM Modes");
    return;
  }
  if (v & 0x01) disp_cont_text("Enable Master Slave Switch");
  if (v & 0x02) disp_cont_text("Enable Hold Mode");
  if (v & 0x04) disp_cont_text("Enable Sniff Mode");
  if (v & 0x08) disp_cont_text("Enable Park State");
}

void HCIDispPktType(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return;
  unsigned v = p[0] | (p[1] << 8);
  char text[256];
  int n = std::snprintf(text, sizeof(text), "0x%04x ( ", v);
  auto add = [&](const char *s) {
    // n moves on by the length snprintf reports, so the text must stay below the buffer size, or
    // the remaining size would wrap. The longest ACL text is 9 + 54 + 24 + 1 = 88 characters;
    // count again when adding names.
    n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "%s", s);
  };
  // Any of the three HV bits marks the value as SCO packet types, and the ACL bits are then not
  // looked at.
  if (v & 0x00E0) {
    if (v & 0x0020) add("HV1 ");
    if (v & 0x0040) add("HV2 ");
    if (v & 0x0080) add("HV3 ");
  } else {
    // The 2-DHx and 3-DHx bits work the other way round from the DMx and DHx bits: a set bit
    // forbids the type. 0xCC18 has none of them set and all six plain bits set, so it lists all
    // twelve types as allowed.
    add(v & 0x0002 ? "No_2-DH1 " : "2-DH1 ");
    add(v & 0x0004 ? "No_3-DH1 " : "3-DH1 ");
    if (v & 0x0008) add("DM1 ");
    if (v & 0x0010) add("DH1 ");
    add(v & 0x0100 ? "No_2-DH3 " : "2-DH3 ");
    add(v & 0x0200 ? "No_3-DH3 " : "3-DH3 ");
    if (v & 0x0400) add("DM3 ");
    if (v & 0x0800) add("DH3 ");
    add(v & 0x1000 ? "No_2-DH5 " : "2-DH5 ");
    add(v & 0x2000 ? "No_3-DH5 " : "3-DH5 ");
    if (v & 0x4000) add("DM5 ");
    if (v & 0x8000) add("DH5 ");
  }
  if (v != 0) add(")");
  disp_field_text(label, text);
}

void HCIDispEscoPktType(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return;
  unsigned v = p[0] | (p[1] << 8);
  char text[256];
  int n = std::snprintf(text, sizeof(text), "0x%04x ( ", v);
  auto add = [&](const char *s) {
    n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "%s", s);
  };
  static constexpr const char *kBits[] = {"HV1 ", "HV2 ", "HV3 ", "EV3 ", "EV4 ", "EV5 "};
  // Bits 0 to 5 allow a type when set, in the order of kBits.
  for (unsigned b = 0; b < 6; ++b)
    if (v & (1u << b)) add(kBits[b]);
  // Bits 6 to 9 forbid a type when set. 0x0008 therefore prints EV3 and also all four EDR types,
  // while 0x03C8 allows EV3 alone and prints the others with "No_".
  add(v & 0x0040 ? "No_2-EV3 " : "2-EV3 ");
  add(v & 0x0080 ? "No_3-EV3 " : "3-EV3 ");
  add(v & 0x0100 ? "No_2-EV5 " : "2-EV5 ");
  add(v & 0x0200 ? "No_3-EV5 " : "3-EV5 ");
  if (v != 0) add(")");
  disp_field_text(label, text);
}

void HCIDispKeypress(DispCursor &c, DispLabel label) {
  u8_with_name(c, label, hcidisp_keypress_str);
}
void HCIDispMitm(DispCursor &c, DispLabel label) { u8_with_name(c, label, hcidisp_mitm_str); }
void HCIDispEarlyLossReason(DispCursor &c, DispLabel label) {
  u8_with_name(c, label, hcidisp_earlylossreason_str);
}
void HCIDispAMPStatus(DispCursor &c) {
  u8_space_name(c, "Controller Status", hcidisp_ampstatus_str);
}
void HCIDispAMPCtrlType(DispCursor &c) { u8_space_name(c, "AMP Type", hcidisp_ampctrltype_str); }

void HCIDispExtFlowSpec(DispCursor &c, int is_tx) {
  // Leaves before the heading, so a cut packet does not show a title with no fields under it.
  if (c.cut()) return;
  disp_text("");
  disp_line("%35s%s :", "Extended Flow Spec", is_tx ? " (Tx)" : " (Rx)");
  // The fields are read in packet order and add up to 16 bytes: 1 + 1 + 2 + 4 + 4 + 4. is_tx
  // changes the heading only.
  HCIDisp1(c, "Identifier");
  u8_with_name(c, "Service Type", hcidisp_extflowspec_str);
  HCIDisp2(c, "Max SDU Size");
  HCIDisp4(c, "SDU Inter-Arrival Time (usecs)");
  HCIDisp4(c, "Access Latency (usecs)");
  HCIDisp4(c, "Flush Timeout (usecs)");
}

// Ties a layout's field form to its printer, which also fixes how many bytes are consumed. A new
// form needs a case here: without one the switch does nothing, the cursor stays put, and the
// following fields are read from the wrong bytes. The flow spec, status and AMP forms use their
// own captions and ignore label.
void hci_print_field(DispCursor &c, F form, DispLabel label) {
  switch (form) {
    case F::END: break;
    case F::U8: HCIDisp1(c, label); break;
    case F::S8: HCIDispI1(c, label); break;
    case F::U16: HCIDisp2(c, label); break;
    case F::U32: HCIDisp4(c, label); break;
    case F::ADDR: HCIDispBdAddr(c, label); break;
    case F::COD: HCIDispDevClass(c, label); break;
    case F::LAP: HCIDispLap(c, label); break;
    case F::A8: HCIDispArray8(c, label); break;
    case F::A10: HCIDispArray10(c, label); break;
    case F::A16: HCIDispArray16(c, label); break;
    case F::NAME: HCIDispName(c, label); break;
    case F::PKT: HCIDispPktType(c, label); break;
    case F::ESCO: HCIDispEscoPktType(c, label); break;
    case F::POLICY: HCIDispLinkPolicySetting(c, label); break;
    case F::IOCAP: HCIDispIOCap(c, label); break;
    case F::MITM: HCIDispMitm(c, label); break;
    case F::KEYPRESS: HCIDispKeypress(c, label); break;
    case F::FSTX: HCIDispExtFlowSpec(c, 1); break;
    case F::FSRX: HCIDispExtFlowSpec(c, 0); break;
    case F::STATUS: HCIDispStatus(c); break;
    // Link keys and similar values go through the masked printer; a layout must use these forms,
    // not A16 or U32, for a field that has to stay hidden.
    case F::MASK16: HCIDispMasked(c, label, 16); break;
    case F::MASK4: HCIDispMasked(c, label, 4); break;
    case F::MODE: HCIDispMode(c, label); break;
    case F::MFR: HCIDispMfr(c, label); break;
    case F::LOSS: HCIDispEarlyLossReason(c, label); break;
    case F::AMPST: HCIDispAMPStatus(c); break;
    case F::AMPTYPE: HCIDispAMPCtrlType(c); break;
    case F::LMPF: HCIDispLmpFeature(c, label, 8); break;
    case F::SUPCMD: HCIDispLocalSuppCommands(c, label, 64); break;
    case F::EXTF1: HCIDispExtLmpFeature(c, label, 8, 1); break;
  }
}

void hci_print_fields(DispCursor &c, const HciLayout &layout) {
  for (const HciField &f : layout.fields) {
    // END closes a layout shorter than its array. A cut cursor ends the loop as well, since
    // nothing after the missing bytes can be placed.
    if (f.form == F::END || c.cut()) break;
    hci_print_field(c, f.form, f.label);
  }
}

// ---------------------------------------------------------------------------
// Set Event Filter.
void HCIDispEvtFilter(DispCursor &c) {
  uint8_t type;
  if (!c.u8(&type)) {
    disp_truncated("Filter Type");
    return;
  }
  // Type 0 has no further bytes and returns at once. An unknown type returns too, because the
  // meaning of the rest depends on it.
  switch (type) {
    case 0: disp_field_text("Filter Type", "Clear All (0)"); return;
    case 1: disp_field_text("Filter Type", "Inquiry Result (1)"); break;
    case 2: disp_field_text("Filter Type", "Conn. setup (2)"); break;
    default: disp_field("Filter Type", "?? Unknown ?? (%d)", type); return;
  }
  uint8_t cond;
  if (!c.u8(&cond)) {
    disp_truncated("Condition Type");
    return;
  }
  // The same condition number means different things by filter type. Condition 2 reads a 6-byte
  // address for both, but connection set-up (type 2) has an auto-accept byte after it.
  if (type == 1) {
    switch (cond) {
      case 0: disp_field_text("Condition Type", "New Device (0)"); return;
      case 1:
        disp_field_text("Condition Type", "Device of Specific Class Responded");
        HCIDispDevClass(c, "Device Class");
        HCIDispDevClass(c, "Device Class Mask");
        return;
      case 2:
        disp_field_text("Condition Type", "Device of Specific BD_ADDR Responded");
        HCIDispBdAddr(c, "BD Addr");
        return;
      default: break;
    }
  } else {
    switch (cond) {
      case 0:
        disp_field_text("Condition Type", "Accept all connections (0)");
        HCIDisp1(c, "Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])");
        return;
      case 1:
        disp_field_text("Condition Type", "Accept conn. from specific dev class (1)");
        HCIDispDevClass(c, "Device Class");
        HCIDispDevClass(c, "Device Class Mask");
        HCIDisp1(c, "Auto accept (1 = no, 2 = yes)");
        return;
      case 2:
        disp_field_text("Condition Type", "Accept conn. from specific BD_ADDR (2)");
        HCIDispBdAddr(c, "BD Addr");
        HCIDisp1(c, "Auto accept (1 = no, 2 = yes)");
        return;
      default: break;
    }
  }
  // Reached from both switches when the condition is not known; the bytes after it are left
  // unread.
  disp_field("Condition Type", "?? Unknown ?? (%d)", cond);
}

// ---------------------------------------------------------------------------
// Command decoder.
namespace {

#include "hcidisp_cmd_layouts.inc"
// A layout added out of order stops the build.
static_assert(hci_layouts_sorted(kCmdLayouts), "command layouts are sorted by opcode");

// Commands without parameters: only the length check is made.
constexpr uint16_t kCmdNoParams[] = {
    HCI_INQUIRY_CANCEL, HCI_EXIT_PER_INQ, HCI_READ_DEF_POLICY_SET, HCI_RESET, HCI_READ_PIN_TYPE, HCI_NEW_UNIT_KEY, HCI_READ_LOCAL_NAME, HCI_READ_CONN_ACC_TOUT, HCI_READ_PAGE_TOUT, HCI_READ_SCAN_ENABLE, HCI_READ_PAGESCAN_CFG,
    HCI_READ_INQSCAN_CFG, HCI_READ_AUTH_ENABLE, HCI_READ_ENCR_MODE, HCI_READ_DEV_CLASS, HCI_READ_VOICE_SETTINGS, HCI_READ_NUM_BCAST_XMIT, HCI_READ_HOLD_MODE_ACT, HCI_READ_SCO_FLOW_ENABLE, HCI_READ_MAX_IAC, HCI_READ_CUR_IAC_LAP, HCI_READ_PAGE_SCAN_PER,
    HCI_READ_PAGE_SCAN_MODE, HCI_READ_INQSCAN_TYPE, HCI_READ_INQUIRY_MODE, HCI_READ_PAGESCAN_TYPE, HCI_READ_AFH_CHANNEL_ASSESSMENT_MODE, HCI_READ_EXT_INQUIRY_RESPONSE, HCI_READ_SIMPLE_PAIRING_MODE, HCI_READ_LOCAL_OOB_DATA, HCI_READ_INQ_TX_POWER_LEVEL, HCI_READ_LOGICAL_LINK_ACCEPT_TIMEOUT, HCI_READ_LOCATION_DATA,
    HCI_READ_FLOW_CONTROL_MODE, HCI_READ_LOCAL_VERSION_INFO, HCI_READ_LOCAL_SUPPORTED_CMDS, HCI_READ_LOCAL_FEATURES, HCI_READ_BUFFER_SIZE, HCI_READ_COUNTRY_CODE, HCI_READ_BD_ADDR, HCI_READ_DATA_BLOCK_SIZE, HCI_READ_LOCAL_AMP_INFO, HCI_READ_LOOPBACK_MODE, HCI_ENABLE_TEST_MODE};

bool no_params(uint16_t op) {
  // A listed opcode is thereby known to the decoder and is not reported as an unknown command.
  for (uint16_t o : kCmdNoParams)
    if (o == op) return true;
  return false;
}

// Numbered entries of a count-driven list: "LABEL [%d]" and the like.
void numbered(char *buf, size_t len, const char *fmt, int i) {
  // The compiler cannot check a format passed in like this; it must hold exactly one conversion,
  // for an int.
  std::snprintf(buf, len, fmt, i);
}

// Prints the parameters of commands whose layout is not a plain list. Returns
// false when the opcode is not one of them.
bool cmd_special(DispCursor &c, uint16_t op, bool *check_len) {
  char l1[64], l2[64];
  switch (op) {
    case HCI_PIN_CODE_REQ_REPLY: {
      HCIDispBdAddr(c, "BD_ADDR of pin code device");
      uint8_t pin_len = 0;
      // The length is peeked because HCIDisp1 below still has to consume and print the same byte.
      // If the byte is missing, pin_len stays 0.
      c.peek_u8(&pin_len);
      HCIDisp1(c, "PIN Length");
      HCIDispPinCode(c, "PIN Code", pin_len);
      return true;
    }
    case HCI_CREATE_PHYSICAL_LINK:
    case HCI_ACCEPT_PHYSICAL_LINK: {
      HCIDisp1(c, "Physical Link Handle");
      uint8_t key_len = 0;
      // Peeked here since the masked key at the end needs it, with the key type standing between
      // the two.
      c.peek_u8(&key_len);
      HCIDisp1(c, "Link Key Length");
      HCIDisp1(c, "Link Key Type");
      HCIDispMasked(c, "Link Key", key_len);
      return true;
    }
    case HCI_SET_EVENT_FILTER: HCIDispEvtFilter(c); return true;
    case HCI_WRITE_STORED_LINK_KEY: {
      uint8_t n = 0;
      c.peek_u8(&n);
      HCIDisp1(c, "Num Keys");
      // The count comes from the packet, so the loop also ends when the bytes run out. i is an
      // int: with a count of 255 a uint8_t would wrap and never pass n.
      for (int i = 1; i <= n && !c.cut(); ++i) {
        numbered(l1, sizeof(l1), "BD Addr [%d]", i);
        numbered(l2, sizeof(l2), "Link Key[%d]", i);
        HCIDispBdAddr(c, l1);
        HCIDispMasked(c, l2, 16);
      }
      return true;
    }
    case HCI_HOST_NUM_PACKETS_DONE: {
      uint8_t n = 0;
      c.peek_u8(&n);
      HCIDisp1(c, "Num Handles");
      // Handle and packet count alternate, 4 bytes for each entry, so two handles make 1 + 8 = 9
      // parameter bytes.
      for (int i = 1; i <= n && !c.cut(); ++i) {
        numbered(l1, sizeof(l1), "Connection Handle [%d]", i);
        numbered(l2, sizeof(l2), "Num Completed Pkts [%d]", i);
        HCIDisp2(c, l1);
        HCIDisp2(c, l2);
      }
      return true;
    }
    case HCI_WRITE_CUR_IAC_LAP: {
      uint8_t n = 0;
      c.peek_u8(&n);
      HCIDisp1(c, "Num IAC");
      // Each LAP takes 3 bytes, so a count of 2 makes 7 parameter bytes.
      for (int i = 1; i <= n && !c.cut(); ++i) {
        numbered(l1, sizeof(l1), "LAP [%d]", i);
        HCIDispLap(c, l1);
      }
      return true;
    }
    // The length check is switched off because the bytes left unread would otherwise be reported
    // as a wrong length.
    case HCI_WRITE_EXT_INQUIRY_RESPONSE:
      // The extended inquiry response data that follows is not shown.
      HCIDisp1(c, "FEC Required");
      *check_len = false;
      return true;
    case HCI_WRITE_REMOTE_AMP_ASSOC: {
      HCIDisp1(c, "Physical Link Handle");
      HCIDisp2(c, "Length So Far");
      uint16_t remaining = 0;
      {
        // Reading moves a cursor, so the count is read through a copy and c still stands before it
        // for HCIDisp2.
        DispCursor peek = c;
        peek.u16(&remaining);
      }
      HCIDisp2(c, "AMP Assoc Remaining Length");
      // One command carries at most 248 bytes of the data, while the count covers all that
      // remains: 1000 remaining takes 248 here, 100 takes 100.
      HCIDispArray1(c, "Association Data Fragment", remaining > 248 ? 248 : remaining);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Prints one sent command as a block between "--" lines. The 3-byte header gives opcode and
// parameter length, and the parameters then go to the first decoder that knows the opcode: a
// layout, a special case, the list without parameters, a vendor decoder, or the raw vendor dump.
void RPC_DispHciCmd(const BT_HDR *p_msg) {
  // Tested before the lock is taken, so a disabled trace costs next to nothing.
  if (!(ScrProtocolTraceFlag & 0x001) || p_msg == nullptr) return;
  DispBlockLock lock;
  disp_text("--");
  DispCursor pkt = DispCursor::of(p_msg);
  int ctrl = p_msg->event & 0xFF;
  uint16_t op;
  uint8_t plen;
  // Opcode and length need 3 bytes; with fewer there is no command to name, and the closing "--"
  // is still printed.
  if (!pkt.u16(&op) || !pkt.u8(&plen)) {
    disp_line("SENT Command to HCI. (truncated, %u bytes) Ctrl(%d)", p_msg->len, ctrl);
    disp_text("--");
    return;
  }
  disp_line("SENT Command to HCI. Name: %s  (Hex Code: 0x%04x  Param Len: %d) Ctrl(%d)",
            HCIGetCmdDescr(op), op, plen, ctrl);
  if (plen != 0) disp_text("Parameters");
  // Gets both the length the command declares and the bytes really left, which can differ: a
  // command declaring 13 with 9 in the buffer passes 13 and 9.
  DispCursor c(pkt.here(), plen, pkt.left());

  bool check_len = true;
  const HciLayout *layout = hci_find_layout(kCmdLayouts, op);
  // The order matters: the vendor branches come last so that a layout or special case for the same
  // opcode wins. The two empty branches have done their work in the condition, and for them, as
  // for layouts, the length check follows at the end.
  if (layout != nullptr) {
    hci_print_fields(c, *layout);
  } else if (cmd_special(c, op, &check_len)) {
  } else if (no_params(op)) {
  } else if (const HciVendorDisp *v = HCI_IS_VENDOR_OPCODE(op) ? hcidisp_vendor(op) : nullptr; v && v->cmd) {
    v->cmd(c);
    // A vendor decoder may leave bytes unread, so only parameters that ended too early are
    // reported.
    check_len = false;
    if (c.cut()) disp_text("ERROR - parameter length wrong for the command opcode");
  } else if (HCI_IS_VENDOR_OPCODE(op)) {
    HCIDispArray1(c, "Vendor Specific Params", plen);
    check_len = false;
    if (c.cut()) disp_text("ERROR - parameter length wrong for the command opcode");
  } else {
    disp_line("Error - Unknown HCI command: %u [0x%02x] Length: %d", op, op, plen);
    // With no known layout there is no expected length to compare with.
    check_len = false;
  }
  if (check_len && !c.length_ok())
    disp_text("ERROR - parameter length wrong for the command opcode");
  disp_text("--");
}
