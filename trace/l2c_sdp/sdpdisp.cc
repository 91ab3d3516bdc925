// SDP PDU and data-element trace decoder.
//
// Every read goes through one cursor bounded by the PDU's parameters (or the full
// list's length). Nested sequences and element lengths are held to that end: an
// element that runs past it shows its descriptor lines and "(truncated)", and every
// enclosing walk ends there.
#include "sdpdisp.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "sdpdisp_names.h"
#include "trace_disp.h"

// Prints SDP PDUs as labelled trace lines. RPC_DispSdp checks the header, sets up a cursor that
// ends with the parameters and lets decode_params read the fields in the order the PDU id calls
// for. SDPDispDataElemSeq then walks the data elements, calling itself for nested sequences and
// attribute_value for attributes whose values need their own format. RPC_DispSdpFullList runs the
// same walk over a list joined from several responses. The helpers share the flags in this state,
// which change how later numbers are printed, so the order of the calls matters.
tSDP_DISP_STATE sdp_disp_cb{};

// Clears every flag at once, whereas RPC_DispSdp resets only the service class at the start of a
// PDU.
void sdpdisp_reset() { sdp_disp_cb = tSDP_DISP_STATE{}; }

namespace {

// Indexed by PDU id. Entry 0 is a filler, and RPC_DispSdp rejects ids outside 1 to 7 before the
// lookup.
constexpr std::array<const char *, 8> sdp_pdu_descr{
    " ???",
    "ERROR_RESPONSE",
    "SERVICE_SEARCH_REQ",
    "SERVICE_SEARCH_RSP",
    "SERVICE_ATTR_REQ",
    "SERVICE_ATTR_RSP",
    "SERVICE_SEARCH_ATTR_REQ",
    "SERVICE_SEARCH_ATTR_RSP",
};

// Has entries for types 0 to 8 only, while the five type bits reach 31; descriptor bytes from 0x48
// up must not be looked up here.
constexpr std::array<const char *, 9> sdp_data_type_descr{
    "Null", "Uint", "Two_Comp_Int", "UUID", "Text_Str", "Boolean", "Data_Ele_Seq", "Data_Ele_Alt",
    "Url"};

constexpr std::array<const char *, 8> sdp_size_type_descr{
    "1 byte",  "2 bytes",  "4 bytes",      "8 bytes",
    "16 bytes", "In next byte", "In next word", "In next double"};

// Data lengths for size indexes 0 to 4; indexes 5 to 7 read the length from the bytes after the
// descriptor.
constexpr std::array<uint16_t, 5> kFixedSize{1, 2, 4, 8, 16};

enum : uint8_t {
  kTypeNull = 0,
  kTypeUint = 1,
  kTypeInt = 2,
  kTypeUuid = 3,
  kTypeText = 4,
  kTypeBool = 5,
  kTypeSeq = 6,
  kTypeAlt = 7,
  kTypeUrl = 8,
};

// SDP sends multi-byte values with the high byte first.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// n bytes of a field; on a cut its label and "(truncated)" once.
bool field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  // A cursor that is already cut fails without printing, so the later fields of a broken PDU add
  // no further truncation lines.
  if (c.cut()) return false;
  if (c.take(n, p)) return true;
  disp_truncated(label);
  return false;
}

// Acts only while a PDU with id 2 is decoded. Each value passed in sets or clears the flag, so it
// reflects the latest one.
void check_browse_group_list(uint16_t value) {
  if (sdp_disp_cb.current_pdu == 2) sdp_disp_cb.BrowseGroupList = (value == 0x1001);
}

// The attribute line: an attribute id by name, or a version inside version lists.
void disp_u16_attr_desc(uint16_t value) {
  tSDP_DISP_STATE &s = sdp_disp_cb;
  // Names are printed unless a version list is being walked; the browse group flag overrides that.
  // Inside a version list 0x0102 prints as (01.02).
  if (!s.VerNumList || s.BrowseGroupList) {
    const char *name = SDPGetAttrDescr(value);
    DispLine("UINT value").dec_hex(value, 4).chr(' ').str(name).emit();
  } else {
    DispLine("Version").chr('(').hex(value >> 8, 2).chr('.').hex(value & 0xFF, 2).chars(") ", 2)
        .emit();
  }
}

// One line of up to max bytes "%02x " after the label.
void bytes_line(DispLabel label, const uint8_t *p, size_t n, size_t max) {
  if (n > max) n = max;
  // A second limit on top of the caller's max, so no call prints more than 20 bytes on a line.
  if (n > 20) n = 20;
  DispLine line(label);
  for (size_t i = 0; i < n; ++i) line.hex(p[i], 2).chr(' ');
  line.emit();
}

bool SDPDisp1(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return false;
  DispLine(label).dec_hex(p[0], 2).emit();
  return true;
}

bool SDPDisp2(DispCursor &c, DispLabel label, uint16_t *out = nullptr) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return false;
  // The value is handed out before the print style is chosen, so callers that need a count get it
  // either way.
  if (out) *out = be16(p);
  if (sdp_disp_cb.VerNumItem) {
    // The flag covers a single value, so it is cleared as soon as it is used.
    sdp_disp_cb.VerNumItem = 0;
    DispLine("Version").chr('(').hex(p[0], 2).chr('.').hex(p[1], 2).chars(") ", 2).emit();
  } else {
    DispLine(label).dec_hex(be16(p), 4).emit();
  }
  return true;
}

bool SDPDisp4(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!field(c, label, 4, &p)) return false;
  const uint32_t v = be32(p);
  // Passes the low 16 bits, so a 32-bit UUID 0x00001001 counts the same as the 16-bit 0x1001.
  check_browse_group_list(static_cast<uint16_t>(v));
  DispLine(label).dec_hex(v, 8).emit();
  return true;
}

// Text of n bytes, at most 999 shown; control characters are shown as '.' so a
// peer's text never breaks the line.
bool SDPDispString(DispCursor &c, const char *label, size_t n) {
  const uint8_t *p;
  // Takes all n bytes, so the cursor moves past the whole text even if the display stops at a zero
  // byte or at 999 characters.
  if (!field(c, label, n, &p)) return false;
  char text[1000];
  const size_t k = n < 999 ? n : 999;
  size_t used = 0;
  for (; used < k && p[used] != 0; ++used)
    text[used] = (p[used] < 0x20 || p[used] == 0x7F) ? '.' : static_cast<char>(p[used]);
  text[used] = '\0';
  // The printed length is the element's, capped at 999, not the number of characters shown: five
  // bytes ending in a zero show four characters and len 5.
  disp_line("%40s : %s  (len: %d)", label, text, static_cast<int>(k));
  return true;
}

// All n bytes, 20 a line; lines after the first have an empty label.
bool SDPDispArray1All(DispCursor &c, const char *label, size_t n) {
  const uint8_t *p;
  if (!field(c, label, n, &p)) return false;
  // 45 bytes give lines of 20, 20 and 5; with n 0 nothing is printed.
  for (size_t done = 0; done < n; done += 20) {
    bytes_line(done == 0 ? label : "", p + done, n - done, 20);
  }
  return true;
}

// Data of n bytes shown on one line (at most 20 bytes).
bool SDPDispArray1(DispCursor &c, const char *label, size_t n) {
  const uint8_t *p;
  if (!field(c, label, n, &p)) return false;
  // All n bytes are consumed although at most 20 are shown, which keeps the cursor in step with
  // the next element.
  if (n > 0) bytes_line(label, p, n, 20);
  return true;
}

// The bytes present after the cursor, at most max, without moving it.
void next_few_bytes(const DispCursor &c, size_t max) {
  size_t n = c.cut() ? 0 : c.left();
  if (n > max) n = max;
  bytes_line("Next few bytes", c.here(), n, max);
}

// One decoded element header. len is the size of the data that follows, without the descriptor and
// its length bytes.
struct Descr {
  uint8_t byte = 0;
  uint8_t type = 0;
  uint8_t size = 0;
  uint16_t len = 0;
};

// The descriptor lines of the element at the cursor; the cursor ends at its data.
bool SDPDispDataElemDescr(DispCursor &c, Descr *d) {
  // Returns false when the descriptor or its length bytes are cut; d must not be relied on then.
  const uint8_t *p;
  if (!field(c, "Data Descriptor(Type/Size)", 1, &p)) return false;
  d->byte = p[0];
  d->type = p[0] >> 3;
  d->size = p[0] & 0x07;
  // For 0x35 this prints Data_Ele_Seq (0x06)/In next byte (0x05). The test for 0x48 keeps the type
  // index within the nine names.
  disp_line("%40s : 0x%02x [%s (0x%02x)/%s (0x%02x)]", "Data Descriptor(Type/Size)", d->byte,
            d->byte >= 0x48 ? "Invalid" : sdp_data_type_descr[d->type], d->type,
            sdp_size_type_descr[d->size], d->size);
  switch (d->size) {
    case 5:
      if (!field(c, "Length", 1, &p)) return false;
      d->len = p[0];
      DispLine("Length").dec_hex(p[0], 2).emit();
      break;
    case 6:
      if (!field(c, "Length", 2, &p)) return false;
      d->len = be16(p);
      DispLine("Length").dec_hex(d->len, 4).emit();
      break;
    case 7: {
      if (!field(c, "Length", 4, &p)) return false;
      const uint32_t v = be32(p);
      d->len = static_cast<uint16_t>(v);
      DispLine("Length").dec_hex(v, 8).emit();
      break;
    }
    default:
      // Reached for size indexes 0 to 4 only, which matches the table. A Null element gets length
      // 1 here too, but the walk ignores it for that type.
      d->len = kFixedSize[d->size];
  }
  return true;
}

// The line reads level.number, so the third entry of a sequence nested once is 2.3.
void entry_line(unsigned level, unsigned number) {
  disp_line("%20s : %u.%u", "Sequence entry", level, number);
}

// Declared ahead because attribute_value and the walk call each other.
void SDPDispDataElemSeq(DispCursor &c, size_t length, unsigned level, int mode);

// A data element's data of n bytes must be held inside the cursor; when it is not,
// its label and "(truncated)" end the decode.
bool element_fits(DispCursor &c, const char *label, size_t n) {
  // Checks without moving the cursor; the data is still there for the caller to read.
  if (c.cut()) return false;
  if (n <= c.left()) return true;
  disp_truncated(label);
  // The cut ends every enclosing walk, since each one tests it before its next element.
  c.set_cut();
  return false;
}

// Language base triplets {language, encoding, base id}, 9 bytes each.
void language_base_list(const uint8_t *p, size_t n, unsigned level) {
  // A triplet is three 2-byte values with a descriptor byte each, 9 bytes in all. The caller has
  // already taken the list, so after this message the walk goes on behind it.
  if (n % 9 != 0) {
    disp_line("Bad sequence length");
    return;
  }
  for (size_t k = 0; k < n / 9; ++k) {
    const uint8_t *t = p + 9 * k;
    Descr d;
    DispCursor e;
    // Entry numbers run on across triplets: the first uses 1 to 3, the second 4 to 6.
    entry_line(level + 1, static_cast<unsigned>(3 * k + 1));
    // A cursor of one byte confines the decode to the descriptor itself. The values are read at
    // fixed offsets, so a descriptor that asks for length bytes shows a truncated length and does
    // not shift them.
    e = DispCursor(t, 1);
    SDPDispDataElemDescr(e, &d);
    char lang[3] = {static_cast<char>(t[1]), static_cast<char>(t[2]), 0};
    for (char &ch : lang)
      if (ch != 0 && (ch < 0x20 || ch == 0x7F)) ch = '.';
    disp_line("%40s : %s", "Language", lang);
    entry_line(level + 1, static_cast<unsigned>(3 * k + 2));
    e = DispCursor(t + 3, 1);
    SDPDispDataElemDescr(e, &d);
    const uint16_t enc = be16(t + 4);
    if (enc == 106)
      disp_line("%40s : UTF-8", "Character encoding");
    else
      disp_line("%40s : MIBenum %d", "Character encoding", enc);
    entry_line(level + 1, static_cast<unsigned>(3 * k + 3));
    e = DispCursor(t + 6, 1);
    SDPDispDataElemDescr(e, &d);
    if (be16(t + 7) == 0x0100)
      disp_line("%40s : %u (0x%04x) %s", "UINT value", 256, 256, "PRIMARY_LANGUAGE_BASE_ID");
    else
      disp_line("Bad language base attribute ID");
  }
}

// The value that follows an attribute id shown at an odd entry number. Returns
// how many entries it used (1: none, the value is walked as the next entry).
unsigned attribute_value(DispCursor &c, size_t limit, uint16_t id, unsigned level,
                         unsigned entry) {
  tSDP_DISP_STATE &s = sdp_disp_cb;
  const uint8_t *p;
  Descr d;
  // With nothing left in this sequence there is no value to format, and the walk ends by itself.
  if (c.pos() >= limit || c.cut()) return 1;
  switch (id) {
    case 0x0005:
      entry_line(level, entry + 1);
      // Set only around the nested walk, so that values inside are shown by name; left set, it
      // would affect the attributes that follow.
      s.BrowseGroupList = 1;
      if (SDPDispDataElemDescr(c, &d) && element_fits(c, "Data_Ele_Seq", d.len))
        SDPDispDataElemSeq(c, d.len, level + 1, 0);
      s.BrowseGroupList = 0;
      // Two entries were used, id and value. Reporting both keeps the numbering right, so the next
      // id again falls on an odd number.
      return 2;
    case 0x0006:
      entry_line(level, entry + 1);
      // The list is taken as one block, so the triplet printer can work on a plain pointer and the
      // cursor already stands behind it.
      if (SDPDispDataElemDescr(c, &d) && element_fits(c, "Data_Ele_Seq", d.len) &&
          c.take(d.len, &p))
        language_base_list(p, d.len, level);
      return 2;
    case 0x0009:
      s.VerNumList = 1;
      entry_line(level, entry + 1);
      if (SDPDispDataElemDescr(c, &d) && element_fits(c, "Data_Ele_Seq", d.len))
        SDPDispDataElemSeq(c, d.len, level + 1, 1);
      s.VerNumList = 0;
      return 2;
    case 0x0200:
    case 0x0203: {
      // For this service class 0x0200 is not treated as a version, so its value is walked like any
      // other entry.
      if (id == 0x0200 && s.SdpDisp_ServiceClassId == SDPDISP_CLASS_OBEX_FAMILY) return 1;
      if (s.BrowseGroupList) return 1;
      uint8_t next;
      // Only peeked at, because a return of 1 must leave the value untouched for the walk.
      if (!c.peek_u8(&next)) return 1;
      if ((next >> 3) == kTypeSeq) {
        s.VerNumList = 1;
        entry_line(level, entry + 1);
        if (SDPDispDataElemDescr(c, &d) && element_fits(c, "Data_Ele_Seq", d.len))
          SDPDispDataElemSeq(c, d.len, level + 1, 0);
        s.VerNumList = 0;
        return 2;
      }
      // Size index 1 means a 2-byte value, which can be shown as one version number.
      if ((next & 0x07) == 1) {
        s.VerNumList = 1;
        entry_line(level, entry + 1);
        if (SDPDispDataElemDescr(c, &d) && field(c, "UINT value", 2, &p))
          disp_u16_attr_desc(be16(p));
        s.VerNumList = 0;
        return 2;
      }
      return 1;
    }
    default:
      return 1;
  }
}

// Walks the elements of one sequence whose descriptor has already been read. In mode 0 the entries
// alternate between attribute id and value; in mode 1 each 2-byte number is an id or a version.
// Callers check with element_fits first, so length lies inside the cursor.
void SDPDispDataElemSeq(DispCursor &c, size_t length, unsigned level, int mode) {
  tSDP_DISP_STATE &s = sdp_disp_cb;
  const size_t limit = c.pos() + length;
  unsigned counter = 0;
  // Kept across the loop: once 0x22 or 0x23 has been seen, later 1-byte values of this sequence
  // carry the suffix too.
  const char *hid_suffix = nullptr;
  while (c.pos() < limit && !c.cut()) {
    entry_line(level, counter + 1);
    Descr d;
    if (!SDPDispDataElemDescr(c, &d)) break;
    const size_t n = d.len;
    unsigned step = 1;
    const uint8_t *p;
    switch (d.type) {
      case kTypeUint:
        if (n == 1) {
          if (!field(c, "UINT value", 1, &p)) break;
          if (s.SdpDisp_HidReportDescAttr && p[0] == 0x22) hid_suffix = "Report";
          if (s.SdpDisp_HidReportDescAttr && p[0] == 0x23) hid_suffix = "Physical";
          if (hid_suffix)
            disp_line("%40s : %u (0x%02x) (%s)", "UINT value", p[0], p[0], hid_suffix);
          else
            disp_line("%40s : %u (0x%02x)", "UINT value", p[0], p[0]);
        } else if (n == 2) {
          if (mode == 1) {
            if (field(c, "UINT value", 2, &p)) disp_u16_attr_desc(be16(p));
          } else if ((counter + 1) % 2 == 0) {
            SDPDisp2(c, "UINT value");
          } else {
            if (!field(c, "UINT value", 2, &p)) break;
            const uint16_t id = be16(p);
            disp_u16_attr_desc(id);
            // A result of 2 means the value was printed as well, and the counter moves past both.
            step = attribute_value(c, limit, id, level, counter + 1);
          }
        } else if (n == 4) {
          SDPDisp4(c, "UINT value");
        } else if (n == 8 || n == 16) {
          SDPDispArray1(c, "UINT value", n);
        } else {
          disp_line("Invalid length for UINT_TYPE");
          // The declared length is still skipped, so the next pass starts on a descriptor and not
          // in the middle of this data.
          if (element_fits(c, "UINT value", n)) c.skip(n);
        }
        break;
      case kTypeInt:
        if (n == 1) {
          SDPDisp1(c, "~UINT value");
        } else if (n == 2) {
          SDPDisp2(c, "~UINT value");
        } else if (n == 4) {
          SDPDisp4(c, "~UINT value");
        } else if (n == 8 || n == 16) {
          SDPDispArray1(c, "~UINT value", n);
        } else {
          disp_line("Invalid length for ~UINT_TYPE");
          if (element_fits(c, "~UINT value", n)) c.skip(n);
        }
        break;
      case kTypeUuid:
        if (n == 2) {
          if (!field(c, "UUID value", 2, &p)) break;
          const uint16_t v = be16(p);
          if (s.SdpDisp_ServiceClassIdAttr) {
            // Used once: the first 16-bit UUID after the flag was set gives the service class,
            // which attribute_value consults for attribute 0x0200.
            s.SdpDisp_ServiceClassIdAttr = 0;
            s.SdpDisp_ServiceClassId = sdpdisp_class_of(v);
          }
          check_browse_group_list(v);
          disp_line("%40s : %u (0x%04x) %s", "UUID value", v, v, SDPGetUUID16Descr(v));
        } else if (n == 4) {
          SDPDisp4(c, "UUID value");
        } else if (n == 16) {
          if (!field(c, "UUID value", 16, &p)) break;
          // In a 128-bit UUID built on the Bluetooth base, bytes 2 and 3 hold the short form, so
          // 00 00 10 01 at the start gives 0x1001.
          check_browse_group_list(be16(p + 2));
          bytes_line("UUID value", p, 16, 20);
        } else {
          disp_line("Invalid length for UUID_TYPE");
          if (element_fits(c, "UUID value", n)) c.skip(n);
        }
        break;
      case kTypeText:
        // Checked against the full length before the branches below change how much of it is
        // printed.
        if (!element_fits(c, "Text_String value", n)) break;
        if (s.SdpDisp_HidReportDescAttr) {
          // A report descriptor is binary data in a text element, so it is dumped as hex in full;
          // the flag covers just this one element.
          s.SdpDisp_HidReportDescAttr = 0;
          SDPDispArray1All(c, "Report Desc", n);
        } else {
          size_t k = n;
          uint8_t first;
          // When the first byte is not printable, two bytes are skipped before the text: 10 bytes
          // starting with 0x03 show the last 8.
          if (k >= 2 && c.peek_u8(&first) && (first < 0x20 || first > 0x7E)) {
            c.skip(2);
            k -= 2;
          }
          SDPDispString(c, "Text_String value", k);
        }
        break;
      case kTypeBool:
        if (n == 1) {
          SDPDisp1(c, "Boolean value");
        } else {
          disp_line("Invalid length for BOOLEAN");
          if (element_fits(c, "Boolean value", n)) c.skip(n);
        }
        break;
      case kTypeSeq:
      case kTypeAlt:
        // The check is against the cursor's end, not this sequence's limit, so an inner sequence
        // may end beyond limit. The loop then stops, and attribute_list puts the position right.
        if (element_fits(c, sdp_data_type_descr[d.type], n))
          SDPDispDataElemSeq(c, n, level + 1, mode);
        break;
      case kTypeUrl:
        if (element_fits(c, "URL value", n)) SDPDispString(c, "URL value", n);
        break;
      default:  // Null and unknown types: the position stays after the descriptor
        break;
    }
    counter += step;
  }
  // Each walk, nested ones included, ends with this flag cleared, so it has to be set anew before
  // every walk that needs it.
  s.VerNumList = 0;
}

// The descriptor of a top-level sequence checked against the parameter length.
// False when the rest of the PDU's fields are to be skipped.
bool sequence_check(DispCursor &c, size_t param_len, size_t few, Descr *d) {
  if (!SDPDispDataElemDescr(c, d)) return false;
  // Both tests run, so a descriptor can get both messages, but the following bytes are shown once.
  bool bad = false;
  if (d->type != kTypeSeq) {
    disp_line("Wrong descriptor type");
    bad = true;
  }
  // Only a rough check, as param_len covers all parameters; callers use element_fits for the bytes
  // really left.
  if (d->len > param_len) {
    disp_line("Bad sequence length");
    bad = true;
  }
  if (bad) next_few_bytes(c, few);
  return !bad;
}

void continuation_state(DispCursor &c, size_t max) {
  const uint8_t *p;
  if (!field(c, "Continuation State Len", 1, &p)) return;
  const uint8_t n = p[0];
  disp_line("%40s : %u (0x%02x)", "Continuation State Len", n, n);
  // Length 0 means the answer is complete, and no data follows.
  if (n == 0) return;
  if (!field(c, "Cont. State Data", n, &p)) return;
  // The cursor has passed all n bytes; max limits only what is shown.
  bytes_line("Cont. State Data", p, n, max);
}

// Attribute responses (5 and 7): the list of n bytes, then the continuation state.
void attribute_list(DispCursor &c, size_t param_len, uint8_t is_partial, const char *title) {
  uint16_t n;
  if (!SDPDisp2(c, title == nullptr ? "Attribute List Byte Count" : "Attribute Lists Byte Count",
                &n))
    return;
  // Position right after the byte count, from which the end of the list is worked out again below.
  const size_t list_start = c.pos();
  // The continuation-state length byte sits right after the list.
  if (n >= c.left()) {
    // One byte more than the list must be left: with n 20 and 20 bytes left the continuation
    // length is missing.
    disp_truncated("Continuation State Len");
    c.set_cut();
    return;
  }
  // Read ahead without moving, because it decides how the list itself is shown.
  const uint8_t cont_len = c.here()[n];
  // A piece of a longer list may begin or end in the middle of an element, so it is dumped as
  // bytes and not walked. The last piece has continuation length 0 and is recognised only by
  // is_partial.
  if (is_partial || cont_len != 0) {
    bytes_line("List Data ...", c.here(), n, 16);
    c.skip(n);
    continuation_state(c, 16);
    return;
  }
  if (title) disp_line("%s", title);
  Descr d;
  if (!sequence_check(c, param_len, 10, &d)) return;
  if (!element_fits(c, "Data_Ele_Seq", d.len)) return;
  SDPDispDataElemSeq(c, d.len, 1, 0);
  if (c.cut()) return;
  // Go on at the continuation state wherever the walk ended.
  if (c.pos() > list_start + n) {
    // The sequence claimed more than the byte count: restart at the count's end.
    DispCursor again(c.start(), c.declared());
    // A new cursor over the same bytes is needed because the walk has already gone past the target
    // and skip moves forward.
    again.skip(list_start + n);
    c = again;
  } else {
    // With a count of 30 and a sequence that took 18 bytes, the remaining 12 are skipped.
    c.skip(list_start + n - c.pos());
  }
  continuation_state(c, 16);
}

// Reads the fields in wire order. A field that fails ends the PDU, since the positions of those
// after it are no longer known.
void decode_params(DispCursor &c, uint8_t pdu, size_t param_len, uint8_t is_partial) {
  Descr d;
  switch (pdu) {
    case 1:
      if (!SDPDisp2(c, "Error code")) return;
      // Anything after the 2-byte error code is shown as raw bytes.
      if (param_len > 2) SDPDispArray1(c, "Error text", param_len - 2);
      return;
    case 2:
      disp_line("Service Search Pattern:");
      if (!sequence_check(c, param_len, 10, &d) || !element_fits(c, "Data_Ele_Seq", d.len))
        return;
      SDPDispDataElemSeq(c, d.len, 1, 0);
      if (!SDPDisp2(c, "Max Service Record Count")) return;
      continuation_state(c, 16);
      return;
    case 3: {
      uint16_t current;
      if (!SDPDisp2(c, "Total Service Record Count")) return;
      if (!SDPDisp2(c, "Current Service Record Count", &current)) return;
      // Large enough because the loop stops before 12: the longest label is "Handle: 11".
      char label[16];
      for (unsigned i = 0; i < current && i < 12 && !c.cut(); ++i) {
        snprintf(label, sizeof(label), "Handle: %u", i);
        SDPDisp4(c, label);
      }
      const uint8_t *p;
      if (!field(c, "Continuation State Len", 1, &p)) return;
      disp_line("%40s : %u (0x%02x)", "Continuation State Len", p[0], p[0]);
      if (p[0] != 0) {
        const uint8_t n = p[0];
        if (field(c, "Cont. State Data", n, &p)) bytes_line("Cont. State Data", p, n, 10);
      }
      return;
    }
    case 4:
      if (!SDPDisp4(c, "Service Record Handle") || !SDPDisp2(c, "Max Attribute Len")) return;
      if (!sequence_check(c, param_len, 10, &d)) return;
      disp_line("Requested Attribute ID List:");
      if (!element_fits(c, "Data_Ele_Seq", d.len)) return;
      // Mode 1, because the list holds ids without values; odd and even entries mean the same
      // here.
      SDPDispDataElemSeq(c, d.len, 1, 1);
      continuation_state(c, 16);
      return;
    case 5:
      attribute_list(c, param_len, is_partial, nullptr);
      return;
    case 6:
      if (!sequence_check(c, param_len, 10, &d)) return;
      disp_line("Service Search Pattern:");
      if (!element_fits(c, "Data_Ele_Seq", d.len)) return;
      SDPDispDataElemSeq(c, d.len, 1, 0);
      if (!SDPDisp2(c, "Max Attribute Byte Count")) return;
      disp_line("Requested Attribute ID List:");
      if (!SDPDispDataElemDescr(c, &d) || !element_fits(c, "Data_Ele_Seq", d.len)) return;
      // Ids again, so mode 1, unlike the search pattern walked above with mode 0.
      SDPDispDataElemSeq(c, d.len, 1, 1);
      continuation_state(c, 16);
      return;
    case 7:
      attribute_list(c, param_len, is_partial, "Attribute Lists:");
      return;
    default:
      return;
  }
}

}  // namespace

void RPC_DispSdp(const BT_HDR *p_buf, uint8_t is_received, uint8_t is_partial) {
  if (!(ScrProtocolTraceFlag & 0x010) || p_buf == nullptr) return;
  // SDP runs on the BTU task while HCI events are decoded on the read thread: one block at a time.
  DispBlockLock lock;
  tSDP_DISP_STATE &s = sdp_disp_cb;
  // Cleared for each PDU so that a class seen in an earlier response does not change how 0x0200 is
  // shown in this one.
  s.SdpDisp_ServiceClassId = 0;
  disp_line("--");
  DispCursor pkt = DispCursor::of(p_buf);
  const uint8_t *h;
  // Id, transaction and parameter length: 06 00 01 00 0F is PDU 6, transaction 1, with 15
  // parameter bytes.
  if (!field(pkt, "SDP PDU header", 5, &h)) {
    disp_line("--");
    return;
  }
  const uint8_t pdu = h[0];
  const uint16_t trans = be16(h + 1);
  const uint16_t param_len = be16(h + 3);
  const char *dir = is_received ? "Rcvd" : "Sent";
  // Must come before the name lookup below, which has entries up to 7 only.
  if (pdu < 1 || pdu > 7) {
    disp_line("%s SDP message.  INVALID PDU Id: %d  Trans: %d Param Len: %d", dir, pdu, trans,
              param_len);
    return;
  }
  disp_line("%s SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d", dir,
            sdp_pdu_descr[pdu], pdu, trans, param_len);
  // Decoded whenever the parameters are present in full, up to any L2CAP MTU.
  if (param_len > pkt.left()) {
    disp_line("Bad param length");
    return;
  }
  // Set before decoding, because check_browse_group_list depends on it.
  s.current_pdu = pdu;
  // The new cursor ends with the declared parameters, so bytes after them in the packet are not
  // decoded.
  DispCursor c(pkt.here(), param_len);
  decode_params(c, pdu, param_len, is_partial);
  disp_line("--");
}

// Expects the joined list alone, starting at its outer sequence descriptor. There is no byte count
// in front and no continuation state behind, so neither is read.
void RPC_DispSdpFullList(const uint8_t *p_list, uint16_t list_len, uint8_t /*is_received*/) {
  if (!(ScrProtocolTraceFlag & 0x010) || p_list == nullptr) return;
  DispBlockLock lock;
  disp_line("--");
  disp_line("Full Attribute List:");
  DispCursor c(p_list, list_len);
  Descr d;
  if (SDPDispDataElemDescr(c, &d)) {
    if (d.type != kTypeSeq) {
      disp_line("Wrong descriptor type");
      next_few_bytes(c, 16);
    } else if (d.len > list_len) {
      // list_len includes the descriptor, so this is the coarse test. With list_len 100 and a
      // 2-byte descriptor, a length of 99 passes here and is stopped by element_fits, which sees
      // 98 bytes left.
      disp_line("Bad sequence length");
      next_few_bytes(c, 16);
    } else if (element_fits(c, "Data_Ele_Seq", d.len)) {
      SDPDispDataElemSeq(c, d.len, 1, 0);
    }
  }
  disp_line("--");
}
