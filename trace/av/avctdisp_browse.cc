// AVRCP browsing-channel PDUs.
#include <cstdio>
#include <cstring>

#include "avct_text.h"
#include "avctdisp.h"
#include "avctdisp_int.h"
#include "trace_disp.h"

using avct::Reader;

namespace {

// Turns one browsing-channel message into trace lines. avctdisp_browse prints the PDU header,
// wraps the parameter bytes in a Reader and passes it to disp_command or disp_response, which
// choose the field layout by PDU id. The field helpers take that Reader by reference, so its
// cursor is the state they share: fields must be read in wire order, and once one read is cut
// short the later ones fail too. Folder listings go through disp_items, which gives each item a
// Reader of its own so that a malformed item cannot shift the next one.
constexpr const char *avct_disp_feature_str[] = {
    "Select ", "Up ", "Down ", "Left ", "Right ", "RightUp ", "RightDown ", "LeftUp ",
    "LeftDown ", "RootMenu ", "SetupMenu ", "ContentsMenu ", "FavoriteMenu ", "Exit ", "0 ", "1 ",
    "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "8 ", "9 ", "Dot ", "Enter ", "Clear ", "ChannelUp ",
    "ChannelDown ", "PreviousChannel ", "SoundSelect ", "InputSelect ", "DisplayInformation ",
    "Help ", "PageUp ", "PageDown ", "Power ", "VolumeUp ", "VolumeDown ", "Mute ", "Play ",
    "Stop ", "Pause ", "Record ", "Rewind ", "FastForward ", "Eject ", "Forward ", "Backward ",
    "Angle ", "Subpicture ", "F1 ", "F2 ", "F3 ", "F4 ", "F5 ", "VendorUnique ",
    "BasicGroupNavigation ", "AdvancedControlPlayer ", "Browsing ", "Searching ",
    "AddToNowPlaying ", "UIDsUniqueInPlayerTree ", "OnlyBrowsableWhenAddressed ",
    "OnlySearchableWhenAddressed ", "NowPlaying ", "UIDPersistency "};
// A name's index is its bit number in the player's feature mask, and disp_feature_names loops to a
// literal 67. Table, assert and loop bound have to change together, and a name inserted in the
// middle would rename the bits after it.
static_assert(sizeof(avct_disp_feature_str) / sizeof(avct_disp_feature_str[0]) == 67,
              "67 feature bits");

// Item types are numbered from 1, so entry 0 is a placeholder that keeps type 1 on PLAYER. Folder
// types start at 0 and need none.
constexpr const char *kItemType[] = {"?????", "PLAYER", "FOLDER", "MEDIA"};
constexpr const char *kFolderType[] = {"MIXED",   "TITLES",    "ALNUMS", "ARTISTS",
                                       "GENRES",  "PLAYLISTS", "YEARS"};

const char *play_status_name(uint8_t s) {
  static constexpr const char *kPlay[] = {"PLAYSTATE_STOPPED", "PLAYSTATE_PLAYING",
                                          "PLAYSTATE_PAUSED", "PLAYSTATE_FWD_SEEK",
                                          "PLAYSTATE_REV_SEEK"};
  // 0xFF lies far outside the table, so it is tested before the lookup. The metadata decoder has
  // its own function of this name; both are in unnamed namespaces and do not clash, but a new
  // state has to be added to both.
  if (s == 0xFF) return "PLAYSTATE_ERROR";
  return disp_name_at(kPlay, s, "?????");
}

// A length-prefixed text: "%24s Length : %d", then "%31s : %s" with the text
// converted. The text shows the bytes present; false when it ran past the end.
bool avct_disp_str(Reader &r, const char *label, uint16_t charset) {
  uint16_t len;
  if (!r.u16(label, &len)) return false;
  disp_line("%24s Length : %d", label, len);
  const uint8_t *text = nullptr;
  // With len 10 and 6 bytes left, the Length line says 10, six bytes are converted and the result
  // is false. The cursor is cut by then, so nothing after the text can be read from a wrong
  // position.
  size_t have = r.take_upto(len, &text);
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "%31s : ", label);
  avct::disp_text_value(prefix, text, have, charset);
  return have == len;
}

// Returns nothing, because a missing UID leaves the Reader cut and the caller's next read then
// fails by itself.
void disp_uid(Reader &r, const char *label) {
  const uint8_t *p;
  if (!r.take("UID", 8, &p)) return;
  avct_disp_uid(p, label);
}

bool disp_scope(Reader &r) {
  uint8_t s;
  if (!r.u8("Scope", &s)) return false;
  disp_line("                          Scope : %u  %s", s, avctdisp_scope_name(s));
  return true;
}

void disp_attr_id_list(Reader &r, unsigned count) {
  // Two things end the list: the count and the bytes. With count 3 and 8 bytes left, two ids are
  // printed and the loop stops without a truncation line; with 6 bytes left, one id is printed and
  // the second read reports the truncation.
  for (unsigned i = 0; i < count && r.more(); ++i) {
    uint32_t a;
    if (!r.u32("Attribute ID", &a)) return;
    disp_line("                   Attribute ID : 0x%08x - %s", a, avctdisp_attr_name(a));
  }
}

// Hands the id back through cs because the text that follows is converted with it. On false cs is
// not written, so callers must return before using it.
bool disp_charset_line(Reader &r, int i, uint16_t *cs) {
  if (!r.u16("Character Set", cs)) return false;
  disp_line("             Character Set [%4d] : %u %s", i, *cs, avctdisp_charset_name(*cs));
  return true;
}

void disp_feature_names(const uint8_t *mask) {
  char avct_disp_buff[AVCT_TEXT_BUF];
  size_t used = 0;
  avct_disp_buff[0] = '\0';
  for (size_t k = 0; k < 67; ++k) {
    // Bit k sits in byte k / 8 at position k % 8, lowest bit first. For example, 0x01 in mask[5]
    // is k = 40, "Play ". Bits from 67 up have no name and show only in the hex line printed by
    // the caller.
    if ((mask[k / 8] & (1u << (k % 8))) == 0) continue;
    size_t n = std::strlen(avct_disp_feature_str[k]);
    if (used + n < sizeof(avct_disp_buff)) {
      // Copying n + 1 bytes brings the terminator along, so the buffer is a complete string after
      // each append; the next append overwrites that terminator.
      std::memcpy(avct_disp_buff + used, avct_disp_feature_str[k], n + 1);
      used += n;
    }
    // Names are whole when a line is flushed, so a line may run past 70 characters but no name is
    // split. What is left over at the end is written after the loop.
    if (used > 70) {
      disp_line("                      : %s", avct_disp_buff);
      used = 0;
      avct_disp_buff[0] = '\0';
    }
  }
  if (used > 0) disp_line("                      : %s", avct_disp_buff);
}

void disp_player_item(Reader &r, int i) {
  uint16_t id, cs;
  uint8_t major, status;
  uint32_t sub;
  if (!r.u16("Player ID", &id)) return;
  disp_line("                 Player ID [%4d] : %u", i, id);
  if (!r.u8("Major Type", &major)) return;
  if (!r.u32("Sub Type", &sub)) return;
  // strcat needs both buffers to start as empty strings. All four major names together take 30
  // characters and both sub type names 19, so they fit; check the sizes again before adding names.
  char major_txt[64] = "";
  char sub_txt[32] = "";
  static constexpr const char *kMajor[] = {"AUDIO ", "VIDEO ", "BC_AUDIO ", "BC_VIDEO "};
  // The major type is a bit mask, not a number: 0x05 gives "AUDIO BC_AUDIO ". The sub type is
  // treated the same way below.
  for (int b = 0; b < 4; ++b)
    if (major & (1u << b)) std::strcat(major_txt, kMajor[b]);
  if (sub & 0x01) std::strcat(sub_txt, "AUDIO_BOOK ");
  if (sub & 0x02) std::strcat(sub_txt, "PODCAST ");
  disp_line("            Type Major/Sub [%4d] : %u  %s/ %u  %s", i, major, major_txt, sub, sub_txt);
  if (!r.u8("Play State", &status)) return;
  disp_line("                Play State [%4d] : %u  %s", i, status, play_status_name(status));
  const uint8_t *m;
  // disp_feature_names indexes the mask without a length, so it may be called only after all 16
  // bytes were obtained here.
  if (!r.take("Player Features Mask", 16, &m)) return;
  disp_line(" Player Features Mask : %02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x-"
            "%02x%02x%02x%02x",
            m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
            m[14], m[15]);
  disp_feature_names(m);
  if (!disp_charset_line(r, i, &cs)) return;
  avct_disp_str(r, "Displayable Name", cs);
}

void disp_folder_item(Reader &r, int i) {
  uint8_t type, playable;
  uint16_t cs;
  disp_uid(r, "     UID");
  if (!r.u8("Folder Type", &type)) return;
  disp_line("               Folder Type [%4d] : %u  %s", i, type,
            disp_name_at(kFolderType, type, "?????"));
  if (!r.u8("Is Playable", &playable)) return;
  disp_line("               Is Playable [%4d] : %u  %s", i, playable, playable ? "yes" : "no");
  if (!disp_charset_line(r, i, &cs)) return;
  avct_disp_str(r, "Displayable Name", cs);
}

void disp_media_item(Reader &r, int i) {
  uint8_t type, count;
  uint16_t cs;
  disp_uid(r, "     UID");
  if (!r.u8("Media Type", &type)) return;
  disp_line("                Media Type [%4d] : %u  %s", i, type, type == 0 ? "Audio" : "Video");
  if (!disp_charset_line(r, i, &cs)) return;
  // A name that ran past the item ends the decoding here, since the attribute count would have
  // come after it.
  if (!avct_disp_str(r, "Displayable Name", cs)) return;
  if (!r.u8("Attribute Count", &count)) return;
  for (unsigned k = 0; k < count && r.more(); ++k) {
    uint32_t a;
    uint16_t acs;
    if (!r.u32("Attribute ID", &a)) return;
    disp_line("              Attribute ID [%4d] : 0x%08x - %s", i, a, avctdisp_attr_name(a));
    // Each attribute value carries its own character set, kept in acs apart from the one used for
    // the item's name.
    if (!disp_charset_line(r, i, &acs)) return;
    if (!avct_disp_str(r, "Attribute Value", acs)) return;
  }
}

void disp_items(Reader &r, unsigned count) {
  // The count comes from the message and may promise more items than are there, so r.more() also
  // ends the loop.
  for (unsigned i = 0; i < count && r.more(); ++i) {
    uint8_t type;
    uint16_t len;
    if (!r.u8("Item Type", &type)) return;
    if (!r.u16("Item Length", &len)) return;
    disp_line("             Item Type/Len [%4d] : %u  %s / %u", static_cast<int>(i), type,
              disp_name_at(kItemType, type, "?????"), len);
    // The body is read within the item's own length; the next item starts after it.
    Reader body(r.cursor().sub(len));
    // Taken right after the body is split off, because only the outer Reader tells whether the
    // item's stated length was available. Later cuts happen in body, which has its own cursor, and
    // do not show up here.
    bool whole = !r.cut();
    switch (type) {
      case 1: disp_player_item(body, static_cast<int>(i)); break;
      case 2: disp_folder_item(body, static_cast<int>(i)); break;
      case 3: disp_media_item(body, static_cast<int>(i)); break;
      default: break;
    }
    // An item that runs past the message is still decoded as far as its bytes go, but there is no
    // known start for another one, so the list ends.
    if (!whole) return;
  }
}

// Unknown PDU ids print nothing more; the caller has already written the raw bytes and the header
// lines.
void disp_command(Reader &r, uint8_t pdu) {
  uint16_t v16;
  uint8_t v8;
  switch (pdu) {
    case 0x70:
      if (!r.u16("Player ID", &v16)) return;
      disp_line("                     Player ID  : %u", v16);
      return;
    case 0x71: {
      if (!disp_scope(r)) return;
      uint32_t start, end;
      if (!r.u32("Range Start", &start)) return;
      if (!r.u32("Range End", &end)) return;
      disp_line("            Range (Start - End) : %u - %u", start, end);
      if (!r.u8("Attribute Count", &v8)) return;
      disp_line("                Attribute Count : %u", v8);
      // The count read just before goes along as the upper limit; a count of 0 prints no ids.
      disp_attr_id_list(r, v8);
      return;
    }
    case 0x72:
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      if (!r.u8("Direction", &v8)) return;
      disp_line("                      Direction : %u  %s", v8, v8 == 0 ? "Up" : "Down");
      disp_uid(r, "     UID");
      return;
    case 0x73:
      if (!disp_scope(r)) return;
      disp_uid(r, "     UID");
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      if (!r.u8("Number of Attrs", &v8)) return;
      disp_line("                Number of Attrs : %u", v8);
      disp_attr_id_list(r, v8);
      return;
    case 0x80:
      if (!r.u16("Character Set", &v16)) return;
      disp_line("                  Character Set : %u %s", v16, avctdisp_charset_name(v16));
      // v16 still holds the character set here, so nothing may reuse it between the two reads.
      avct_disp_str(r, "Search String", v16);
      return;
    default: return;
  }
}

void disp_response(Reader &r, uint8_t pdu) {
  uint8_t status;
  // This PDU consists of an error code rather than a status, so it is handled before the range
  // check that would drop it.
  if (pdu == 0xA0) {
    if (!r.u8("Error Code", &status)) return;
    disp_line("                     Error Code : %u  %s", status, GetStatusCode(status));
    return;
  }
  // Lets through 0x70 to 0x73 and 0x80, the ids that have a case in the switch below. A new
  // response needs a change in both places, or its status is never read.
  if (pdu < 0x70 || (pdu > 0x73 && pdu != 0x80)) return;
  if (!r.u8("Status", &status)) return;
  disp_line("                     Status     : %u  %s", status, GetStatusCode(status));
  // Ending here keeps a response that carries just a status from being reported as truncated by
  // the next field read. Whether more is decoded depends on the bytes present, not on the status
  // value.
  if (!r.more()) return;  // status only
  uint16_t v16;
  uint32_t v32;
  uint8_t v8;
  switch (pdu) {
    case 0x70: {
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      if (!r.u32("Number of Items", &v32)) return;
      disp_line("                Number of Items : %u", v32);
      uint16_t cs;
      if (!r.u16("Character Set", &cs)) return;
      disp_line("                  Character Set : %u %s", cs, avctdisp_charset_name(cs));
      if (!r.u8("Folder Depth", &v8)) return;
      disp_line("                   Folder Depth : %u", v8);
      // The folder names share the character set read once above, unlike listed items, which bring
      // their own.
      for (unsigned i = 0; i < v8 && r.more(); ++i) {
        char label[32];
        std::snprintf(label, sizeof(label), "Folder [%d] Name", static_cast<int>(i));
        if (!avct_disp_str(r, label, cs)) return;
      }
      return;
    }
    case 0x71:
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      // v16 can be reused because the UID counter has already been printed; from here it is the
      // item count passed to disp_items.
      if (!r.u16("Number of Items", &v16)) return;
      disp_line("                Number of Items : %u", v16);
      disp_items(r, v16);
      return;
    case 0x72:
      if (!r.u32("Number of Items", &v32)) return;
      disp_line("                Number of Items : %u", v32);
      return;
    case 0x73:
      if (!r.u8("Number of Attrs", &v8)) return;
      disp_line("                Number of Attrs : %u", v8);
      for (unsigned k = 0; k < v8 && r.more(); ++k) {
        uint32_t a;
        uint16_t cs;
        if (!r.u32("Attribute ID", &a)) return;
        disp_line("              Attribute ID [%2d] : 0x%08x - %s", static_cast<int>(k), a,
                  avctdisp_attr_name(a));
        if (!r.u16("Character Set", &cs)) return;
        disp_line("             Character Set [%2d] : %u %s", static_cast<int>(k), cs,
                  avctdisp_charset_name(cs));
        // A cut value stops the list, as the next attribute id would have followed its last byte.
        if (!avct_disp_str(r, "Attribute Value", cs)) return;
      }
      return;
    case 0x80:
      if (!r.u16("UID Counter", &v16)) return;
      disp_line("                    UID Counter : %u", v16);
      if (!r.u32("Number of Items", &v32)) return;
      disp_line("                Number of Items : %u", v32);
      return;
    default: return;
  }
}

}  // namespace

void avctdisp_browse(const uint8_t *p, uint16_t m, uint8_t cr) {
  // Protects the header reads below and keeps m - 3u from wrapping around. It also turns away a
  // message of exactly 3 bytes, so at least one parameter byte exists further down.
  if (m <= 3) {
    disp_text("           !!! Bad length !!!");
    return;
  }
  disp_dump_hex(p, "Raw Browsing Data", m);
  uint8_t pdu = p[0];
  uint16_t plen = avct::be16(p + 1);
  size_t r_len = m - 3u;
  disp_line("                     PDU ID     : [0x%02x] %s", pdu, avctdisp_pdu_name(pdu));
  // The stated length is only compared, never used as a bound. With m = 10 and a stated length of
  // 5, r_len is 7, so both numbers are printed and decoding goes on over the 7 bytes really
  // present.
  if (r_len == plen) {
    disp_line("                     PDU Len    : %u  %s", plen, "");
  } else {
    disp_line("                     PDU Len    : %u  %s", plen, " !! LEN MISMATCH !!");
    disp_line("                                : %u  %u", plen, static_cast<unsigned>(r_len));
  }
  Reader r(p + 3, r_len);
  if (cr == 0)
    disp_command(r, pdu);
  else
    disp_response(r, pdu);
}
