// AVRCP metadata PDUs inside AV/C VENDOR DEPENDENT frames.
#include <cstdio>

#include "avct_text.h"
#include "avctdisp.h"
#include "avctdisp_int.h"
#include "trace_disp.h"

using avct::Reader;

namespace {

// Turns the operands of a VENDOR DEPENDENT frame into trace lines. avctdisp_vendor prints the
// company id, a raw dump and the metadata PDU header, then uses ctype to choose between
// disp_command, disp_response and the short paths for refused requests. Those two functions pick
// the field layout by PDU id and read through one shared Reader, so fields must be taken in wire
// order and a cut read ends the output for the PDU. Setting pairs are the exception: they go to
// avctdisp_trace_player_setting as a plain pointer and length.
constexpr uint32_t kMetadataCompanyId = 0x001958;

// Indexed directly by a two-bit value without a fallback, so it must keep exactly four entries.
constexpr const char *avctdisp_meta_pkt_type[] = {"Non-fragmented", "Start Fragment",
                                                  "Continue Fragment", "End Fragment"};

// Event ids start at 1 and index this table directly, so entry 0 is a placeholder and the order
// must follow the ids: 13 is VOLUME_CHANGE. The setting tables below are laid out the same way.
constexpr const char *kEvents[] = {"?????",
                                   "PLAY_STATUS_CHANGE",
                                   "TRACK_CHANGE",
                                   "TRACK_REACHED_END",
                                   "TRACK_REACHED_START",
                                   "PLAY_POS_CHANGED",
                                   "BATTERY_STATUS_CHANGE",
                                   "SYSTEM_STATUS_CHANGE",
                                   "APP_SETTING_CHANGE",
                                   "NOW_PLAYING_CHANGE",
                                   "AVAL_PLAYERS_CHANGE",
                                   "ADDR_PLAYER_CHANGE",
                                   "UIDS_CHANGE",
                                   "VOLUME_CHANGE"};
constexpr const char *kSettingAttr[] = {"?????", "PLAYER_SETTING_EQUALIZER",
                                        "PLAYER_SETTING_REPEAT", "PLAYER_SETTING_SHUFFLE",
                                        "PLAYER_SETTING_SCAN"};
constexpr const char *kEqualizer[] = {"?????", "Equalizer - OFF", "Equalizer - ON"};
constexpr const char *kRepeat[] = {"?????", "Repeat Mode - OFF", "Repeat Mode - Sing track repeat",
                                   "Repeat Mode - All track repeat", "Repeat Mode - Group repeat"};
constexpr const char *kShuffle[] = {"?????", "Shuffle - OFF", "Shuffle - All track shuffle",
                                    "Shuffle - Group Shuffle"};
constexpr const char *kScan[] = {"?????", "Scan - OFF", "Scan - All track scan",
                                 "Scan - Group Scan"};
// Unlike the tables above, this one and kSystem are numbered from 0 and have no placeholder.
constexpr const char *kBattery[] = {"NORMAL", "WARNING", "CRITICAL", "EXTERNAL", "FULLY CHARGED"};
constexpr const char *kSystem[] = {"Power On", "Power Off", "Unplugged"};

const char *GetMetaEventDescr(uint8_t event) { return disp_name_at(kEvents, event, "?????"); }

const char *setting_attr_name(uint8_t a) {
  // The whole upper half of the id range shares one name, so it is caught before the lookup, which
  // covers just the first few ids.
  if (a >= 0x80) return "PLAYER_SETTING_MENU_EXTENSIONS";
  return disp_name_at(kSettingAttr, a, "?????");
}

// A value means something only together with its attribute: value 2 is "Equalizer - ON" for
// attribute 1 but "Repeat Mode - Sing track repeat" for attribute 2.
const char *setting_value_name(uint8_t a, uint8_t v) {
  switch (a) {
    case 1: return disp_name_at(kEqualizer, v, "?????");
    case 2: return disp_name_at(kRepeat, v, "?????");
    case 3: return disp_name_at(kShuffle, v, "?????");
    case 4: return disp_name_at(kScan, v, "?????");
    default: return "?????";
  }
}

const char *play_status_name(uint8_t s) {
  static constexpr const char *kPlay[] = {"PLAYSTATE_STOPPED", "PLAYSTATE_PLAYING",
                                          "PLAYSTATE_PAUSED", "PLAYSTATE_FWD_SEEK",
                                          "PLAYSTATE_REV_SEEK"};
  // Tested first because 0xFF is no table index. The browsing decoder holds a copy of this
  // function that should be kept in step.
  if (s == 0xFF) return "PLAYSTATE_ERROR";
  return disp_name_at(kPlay, s, "?????");
}

// "%s0x%08x hex - %u dec" of a big-endian 32-bit value.
bool Disp32(Reader &r, const char *label, const char *short_label) {
  uint32_t v;
  // Two labels are needed: label is the padded start of the output line, short_label the plain
  // name used if the four bytes are not there.
  if (!r.u32(short_label, &v)) return false;
  disp_line("%s0x%08x hex - %u dec", label, v, v);
  return true;
}

// The three lines of a text entry and the text itself (the bytes present).
// Returns false when the entry ran past the end of the frame.
bool disp_text_entry(Reader &r, int i, uint16_t charset, size_t text_len) {
  // Both header lines are printed before the text is fetched, so the trace shows the stated length
  // even when the text is cut. The length is a size_t because callers read it from either an 8-bit
  // or a 16-bit field.
  disp_line("              Character Set[%2d] : %s", i, avctdisp_charset_name(charset));
  disp_line("              String Length[%2d] : %u", i, static_cast<unsigned>(text_len));
  const uint8_t *text = nullptr;
  // With a stated length of 20 and 12 bytes left, the 12 bytes are shown and the result is false,
  // which tells the caller's loop that no further entry can follow.
  size_t have = r.take_upto(text_len, &text);
  char prefix[48];
  std::snprintf(prefix, sizeof(prefix), "                 Text Value[%2d] : ", i);
  avct::disp_text_value(prefix, text, have, charset);
  return have == text_len;
}

// Attribute id lines "<fmt>" for count ids from the reader.
void disp_attr_ids(Reader &r, unsigned count, const char *fmt) {
  for (unsigned i = 0; i < count && r.more(); ++i) {
    uint8_t a;
    if (!r.u8("Attr ID", &a)) return;
    // fmt is not a literal here, so it must take an int index, the id and the name string in
    // exactly that order; a mismatch would be undefined behaviour in the formatting.
    disp_line(fmt, static_cast<int>(i), a, setting_attr_name(a));
  }
}

// Serves both directions: the request holds just the capability id, and the response repeats it
// ahead of the list.
void disp_capabilities(Reader &r, bool response) {
  uint8_t cap;
  if (!r.u8("Capability ID", &cap)) return;
  if (cap == 2)
    disp_text("                  Capability ID : [0x02] COMPANY_ID");
  else if (cap == 3)
    disp_text("                  Capability ID : [0x03] EVENTS_SUPPORTED");
  else
    disp_line("                  Capability ID : [0x%x] ???", cap);
  // Without this return a well-formed request would get a truncation line for the count it does
  // not carry.
  if (!response) return;
  uint8_t count;
  if (!r.u8("Num Values", &count)) return;
  disp_line("                     Num Values : %u", count);
  for (unsigned i = 0; i < count && r.more(); ++i) {
    // The capability id decides the size of an entry: 3 bytes for a company id, 1 for an event id.
    // Six bytes are therefore two companies or six events.
    if (cap == 2) {
      const uint8_t *p;
      if (!r.take("Company ID", 3, &p)) return;
      disp_line("                           [%d] : 0x%06x", static_cast<int>(i), avct::be24(p));
    } else if (cap == 3) {
      uint8_t ev;
      if (!r.u8("Event ID", &ev)) return;
      disp_line("                           [%d] : 0x%02x - %s", static_cast<int>(i), ev,
                GetMetaEventDescr(ev));
    } else {
      // For an unknown capability the entry size is not known, so the list is given up after the
      // count line.
      return;
    }
  }
}

void disp_uid(Reader &r, const char *label) {
  const uint8_t *p;
  // A short UID cuts the Reader, which is why callers can go on to their next read without a
  // result from here.
  if (!r.take("UID", 8, &p)) return;
  avct_disp_uid(p, label);
}

void disp_notification_rsp(Reader &r) {
  uint8_t ev;
  if (!r.u8("Event ID", &ev)) return;
  disp_line("                       Event ID : 0x%02x - %s", ev, GetMetaEventDescr(ev));
  uint8_t v8;
  uint16_t v16;
  // The event id selects the payload. Ids without a case, such as 3 (TRACK_REACHED_END) or 9
  // (NOW_PLAYING_CHANGE), end with the event line just printed.
  switch (ev) {
    case 1:
      if (!r.u8("Play Status", &v8)) return;
      disp_line("                    Play Status : 0x%02x - %s", v8, play_status_name(v8));
      return;
    case 2: disp_uid(r, "Track ID"); return;
    case 5: Disp32(r, "                   New Position : ", "New Position"); return;
    case 6:
      if (!r.u8("Battery Status", &v8)) return;
      disp_line("                 Battery Status : 0x%02x - %s", v8,
                disp_name_at(kBattery, v8, "?????"));
      return;
    case 7:
      if (!r.u8("System Status", &v8)) return;
      disp_line("                  System Status : 0x%02x - %s", v8,
                disp_name_at(kSystem, v8, "?????"));
      return;
    case 8: {
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      // The pairs are handed over by pointer and remaining length, so r is not advanced past them;
      // a field read from r after this call would start at the first pair again.
      const uint8_t *pairs = r.cursor().here();
      size_t n = r.left();
      avctdisp_trace_player_setting(v8, pairs, static_cast<uint16_t>(n));
      return;
    }
    case 11:
      // v16 carries first the player id and then the counter, so each has to be printed before the
      // next read.
      if (!r.u16("Player ID", &v16)) return;
      disp_line("                     Player ID  : %u", v16);
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      return;
    case 12:
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      return;
    case 13:
      if (!r.u8("Volume", &v8)) return;
      disp_line("                         Volume : %u", v8);
      return;
    default: return;
  }
}

void disp_status(Reader &r) {
  uint8_t s;
  if (!r.u8("Status", &s)) return;
  disp_line("                     Status     : %u  %s", s, GetStatusCode(s));
}

// Decodes the parameters of a request. Several PDU ids also occur in disp_response with another
// layout, so a change for one direction usually has no effect on the other.
void disp_command(Reader &r, uint8_t pdu) {
  uint8_t v8;
  uint16_t v16;
  switch (pdu) {
    case 0x10: disp_capabilities(r, false); return;
    case 0x12:
      if (!r.u8("Attr ID", &v8)) return;
      disp_line("                        Attr ID : 0x%02x - %s", v8, setting_attr_name(v8));
      return;
    // Both requests are a count followed by one-byte attribute ids. Their responses differ: 0x13
    // returns id and value pairs, 0x15 returns texts.
    case 0x13:
    case 0x15:
      if (!r.u8("Num Attr", &v8)) return;
      disp_line("                       Num Attr : %u", v8);
      disp_attr_ids(r, v8, "                    Attr ID[%2d] : 0x%02x - %s");
      return;
    case 0x14: {
      if (!r.u8("Num Attr", &v8)) return;
      disp_line("                       Num Attr : %u", v8);
      // The narrowing is lossless: the Reader was built from a 16-bit frame length minus 7, so
      // what is left fits in 16 bits.
      avctdisp_trace_player_setting(v8, r.cursor().here(), static_cast<uint16_t>(r.left()));
      return;
    }
    case 0x16: {
      if (!r.u8("Attr ID", &v8)) return;
      disp_line("                        Attr ID : 0x%02x - %s ", v8, setting_attr_name(v8));
      uint8_t count;
      if (!r.u8("Num Values", &count)) return;
      disp_line("                     Num Values : %u", count);
      for (unsigned i = 0; i < count && r.more(); ++i) {
        // v8 is overwritten by each value, which is why the loop limit lives in count. The 0x17
        // case below can use v8 as its limit because it reads into v16.
        if (!r.u8("Value", &v8)) return;
        disp_line("                 Value [%2d] : 0x%02x ", static_cast<int>(i), v8);
      }
      return;
    }
    case 0x17: {
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        if (!r.u16("Character Set", &v16)) return;
        disp_line("             Character Set [%d] : %s", static_cast<int>(i),
                  avctdisp_charset_name(v16));
      }
      return;
    }
    case 0x18:
      if (!r.u8("Status", &v8)) return;
      disp_line("                         Status : %u - %s", v8, disp_name_at(kBattery, v8, "?????"));
      return;
    case 0x20: {
      // The 64-bit identifier is shown as two 32-bit halves, high half first as on the wire. If
      // the first is missing, the second is not tried.
      if (!Disp32(r, "                        ID High : ", "ID High")) return;
      if (!Disp32(r, "                        ID Low  : ", "ID Low")) return;
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      // A count of 0 prints no attribute lines. A count larger than the bytes present ends quietly
      // on an id boundary and with a truncation line inside an id.
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        uint32_t a;
        if (!r.u32("Element Attr", &a)) return;
        disp_line("                   Element Attr : 0x%08x - %s", a, avctdisp_attr_name(a));
      }
      return;
    }
    case 0x31:
      if (!r.u8("Event ID", &v8)) return;
      disp_line("                       Event ID : 0x%02x - %s", v8, GetMetaEventDescr(v8));
      // The result can be ignored because nothing is read after the interval.
      Disp32(r, "                  Time Interval : ", "Time Interval");
      return;
    case 0x40:
    case 0x41:
      if (!r.u8("Target PDU ID", &v8)) return;
      disp_line("                  Target PDU ID : [0x%02x] %s", v8, avctdisp_pdu_name(v8));
      return;
    case 0x50:
      if (!r.u8("Volume", &v8)) return;
      disp_line("                         Volume : %u", v8);
      return;
    case 0x60:
      if (!r.u16("Player ID", &v16)) return;
      disp_line("                     Player ID  : %u", v16);
      return;
    // Both requests have the same body: scope, 8-byte UID and UID counter.
    case 0x74:
    case 0x90:
      if (!r.u8("Scope", &v8)) return;
      disp_line("                          Scope : %u  %s", v8, avctdisp_scope_name(v8));
      disp_uid(r, "     UID");
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      return;
    default: return;
  }
}

// Decodes the parameters of a response that was neither rejected nor refused as not implemented;
// those are dealt with by avctdisp_vendor. meta_type is needed by one PDU alone, 0x20.
void disp_response(Reader &r, uint8_t pdu, uint8_t meta_type) {
  uint8_t v8;
  uint16_t v16;
  switch (pdu) {
    case 0x10: disp_capabilities(r, true); return;
    case 0x11:
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      disp_attr_ids(r, v8, "                  Attr ID[%2d] : 0x%02x - %s");
      return;
    case 0x12:
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        // A value of its own is needed here, as v8 stays the loop limit. The values are printed as
        // numbers because the response does not repeat which attribute they belong to, and without
        // it setting_value_name cannot choose a table.
        uint8_t v;
        if (!r.u8("Supported Attr Value", &v)) return;
        disp_line("     Supported Attr Value[%2d] : 0x%02x - %u", static_cast<int>(i), v, v);
      }
      return;
    case 0x13:
      if (!r.u8("Num Attr", &v8)) return;
      disp_line("                       Num Attr : %u", v8);
      avctdisp_trace_player_setting(v8, r.cursor().here(), static_cast<uint16_t>(r.left()));
      return;
    case 0x15:
    case 0x16: {
      // The two responses have the same layout, a list of id, character set, 8-bit length and
      // text. Just the meaning of the id differs, so attr switches labels and formats and leaves
      // the reads alone.
      bool attr = pdu == 0x15;
      if (!r.u8(attr ? "Num Attr" : "Num Values", &v8)) return;
      if (attr)
        disp_line("                       Num Attr : %u", v8);
      else
        disp_line("                     Num Values : %u", v8);
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        uint8_t id;
        uint16_t cs;
        uint8_t len;
        if (!r.u8(attr ? "Attr ID" : "Element Value", &id)) return;
        if (attr)
          disp_line("                    Attr ID[%2d] : 0x%02x - %s", static_cast<int>(i), id,
                    setting_attr_name(id));
        else
          disp_line("              Element Value[%2d] : 0x%08x ", static_cast<int>(i), id);
        if (!r.u16("Character Set", &cs)) return;
        if (!r.u8("String Length", &len)) return;
        // The next entry starts right after this text, so a text that is cut has to end the loop.
        if (!disp_text_entry(r, static_cast<int>(i), cs, len)) return;
      }
      return;
    }
    case 0x20: {
      // A fragment holds only a part of the attribute list, and a later one need not begin at the
      // count, so anything but a "Non-fragmented" PDU is left to the raw dump.
      if (meta_type != 0) return;
      if (!r.u8("Num Values", &v8)) return;
      disp_line("                     Num Values : %u", v8);
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        uint32_t a;
        // Here the string length is 16 bits wide, not 8 as in the 0x15 and 0x16 responses; mixing
        // them up would shift every later entry by a byte.
        uint16_t cs, len;
        if (!r.u32("Element Attr", &a)) return;
        disp_line("               Element Attr[%2d] : 0x%08x - %s", static_cast<int>(i), a,
                  avctdisp_attr_name(a));
        if (!r.u16("Character Set", &cs)) return;
        if (!r.u16("String Length", &len)) return;
        if (!disp_text_entry(r, static_cast<int>(i), cs, len)) return;
      }
      return;
    }
    case 0x30:
      // Each field is read only if the one before it was complete: length, position, then status.
      if (!Disp32(r, "                    Song Length : ", "Song Length")) return;
      if (!Disp32(r, "                  Song Position : ", "Song Position")) return;
      if (!r.u8("Play Status", &v8)) return;
      disp_line("                    Play Status : 0x%02x - %s", v8, play_status_name(v8));
      return;
    case 0x31: disp_notification_rsp(r); return;
    case 0x50:
      if (!r.u8("Volume", &v8)) return;
      disp_line("                         Volume : %u", v8);
      return;
    // These three answers carry a single status byte, whatever their requests contained.
    case 0x60:
    case 0x74:
    case 0x90:
      disp_status(r);
      return;
    default:
      (void)v16;
      return;
  }
}

}  // namespace

// Works on plain memory instead of a Reader so that commands, responses and notifications can all
// use it. For count 2 and the bytes 02 03 05 01 it prints attribute 2 with "Repeat Mode - All
// track repeat", then reports attribute 5 as unsupported.
void avctdisp_trace_player_setting(uint8_t count, const uint8_t *p, uint16_t nbytes) {
  if (count == 0 || nbytes == 0 || p == nullptr) return;
  size_t left = nbytes;
  // Needing two bytes per round keeps p[1] inside the buffer. An odd last byte is ignored, and a
  // count larger than the pairs present ends the loop without a message.
  for (unsigned k = 0; k < count && left >= 2; ++k, p += 2, left -= 2) {
    uint8_t a = p[0];
    uint8_t v = p[1];
    if (a >= 5 && a <= 0x7F) {
      disp_line("                    Attr ID[%2d] : 0x%02x - Unsupported Attribute ID!",
                static_cast<int>(k), a);
      // Moving to the next pair is part of the for statement, so skipping here still steps over
      // the value byte.
      continue;
    }
    disp_line("                    Attr ID[%2d] : 0x%02x - %s", static_cast<int>(k), a,
              setting_attr_name(a));
    // Value names exist just for attributes 1 to 4; for the others, such as menu extensions from
    // 0x80, the bare number is printed.
    if (a >= 1 && a <= 4)
      disp_line("                 Attr Value[%2d] : 0x%02x - %s", static_cast<int>(k), v,
                setting_value_name(a, v));
    else
      disp_line("                 Attr Value[%2d] : 0x%02x", static_cast<int>(k), v);
  }
}

void avctdisp_vendor(const uint8_t *p, uint16_t n, uint8_t ctype, uint8_t avct_pkt_type) {
  // The company id takes three bytes. This check also keeps the n - 3 further down from going
  // negative.
  if (n < 3) {
    disp_text("           !!! Bad length !!!");
    return;
  }
  uint32_t company = avct::be24(p);
  if (company == kMetadataCompanyId)
    disp_text("                      CompanyID : METADATA COMPANY_ID");
  else
    disp_line("                      CompanyID : 0x%06x", company);
  // A frame with nothing after the company id is complete at this point and gets no empty dump.
  if (n == 3) return;
  disp_dump_hex(p + 3, "Raw Vendor Data", n - 3);
  // The PDU header is 4 bytes: id, packet type and a 16-bit length. With n from 4 to 6 it is
  // incomplete, so the raw dump is the last output.
  if (n - 3 <= 3) return;
  // n >= 7 here: the whole PDU header is present.
  uint8_t pdu = p[3];
  // The mask drops the upper six bits, which also keeps the index into the four packet type names
  // in range.
  uint8_t meta_type = p[4] & 3;
  uint16_t plen = avct::be16(p + 5);
  size_t r_len = n - 7u;
  disp_text("Parsed Vendor Data:");
  disp_line("                     PDU ID     : [0x%02x] %s", pdu, avctdisp_pdu_name(pdu));
  disp_line("                     Pkt Type   : [0x%02x] %s", meta_type,
            avctdisp_meta_pkt_type[meta_type]);
  // In a fragmented AVCTP packet the stated length may well differ from the bytes at hand, so that
  // note takes precedence over a mismatch. For a single packet with n = 12, r_len is 5 and a
  // stated length of 5 gives no note.
  const char *note = avct_pkt_type != 0 ? " AVCT Fragmented "
                     : r_len == plen    ? ""
                                        : " !! LEN MISMATCH !!";
  disp_line("                     PDU Len    : %u  %s", plen, note);
  // Bounded by the bytes present and not by plen, so a wrong length field cannot lead the decoder
  // outside the frame.
  Reader r(p + 7, r_len);
  // The header lines above are still written; the parameters are skipped, since such an answer
  // does not follow the response layouts.
  if (ctype == 8) return;  // NOT IMPLEMENTED
  // Handled before the split below because a rejection carries one error code for any PDU id. Sent
  // on to disp_response, that byte would be taken for the first field of a normal answer.
  if (ctype == 10) {       // REJECTED
    uint8_t err;
    if (!r.u8("Error Code", &err)) return;
    disp_line("                     Error Code : [0x%02x] %s", err, GetStatusCode(err));
    return;
  }
  // Codes up to 7 are commands and those above are responses. As 8 and 10 have returned already,
  // disp_response sees the remaining codes from 9 up.
  if (ctype <= 7)
    disp_command(r, pdu);
  else
    disp_response(r, pdu, meta_type);
}
