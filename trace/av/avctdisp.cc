/*
 * Prints an AVCTP packet as labelled trace lines. RPC_DispAvct reads the transport header, then
 * sends the payload either to the browsing decoder or, on other channels, through the AV/C header
 * to a decoder chosen by opcode. Codes are turned into names by constant tables, some indexed by
 * the code and some searched by key. Each length is checked before the bytes behind it are read,
 * and what has no decoder is dumped in hex. The Reader methods and disp_text_value serve decoders
 * that walk through variable-length fields.
 */
#include "avctdisp.h"

#include <cstdio>
#include <cstring>

#include "avct_text.h"
#include "avctdisp_int.h"
#include "trace_disp.h"

namespace {

constexpr const char *avctdisp_cr[] = {"COMMAND", "RESPONSE"};
constexpr const char *avctdisp_pkt_type[] = {"SINGLE", "START", "CONT", "END"};
// Smallest header for each packet type, indexed like the names above: SINGLE has one octet and a
// two-byte pid, START a packet count as well, and CONT and END just the first octet.
constexpr uint8_t avctdisp_pkt_type_len[] = {3, 4, 1, 1};
// Indexed by the 4-bit ctype, so the order and the RESERVED fillers matter. Codes 0 to 7 are
// commands and 8 to 15 responses; IMPLEMENTED/STABLE is the 12 that the unit info printers test
// for.
constexpr const char *kCmdType[] = {
    "CONTROL",  "STATUS",      "SPECIFIC INQUIRY", "NOTIFY",   "GENERAL INQUIRY", "RESERVED",
    "RESERVED", "RESERVED",    "NOT IMPLEMENTED",  "ACCEPTED", "REJECTED",        "IN TRANSITION",
    "IMPLEMENTED/STABLE",      "CHANGED",          "RESERVED", "INTERIM"};
constexpr const char *avctdisp_avrc_pass_state[] = {"PRESS", "RELEASE"};

// Key 0 occurs twice: MONITOR is the real entry and the closing row holds the placeholder name, so
// new rows belong above the last one.
constexpr DispNameRow kSubunitRows[] = {
    {0, "MONITOR"},     {1, "AUDIO"},          {2, "PRINTER"},         {3, "DISC"},
    {4, "TAPE RECORDER/PLAYER"}, {5, "TUNER"}, {6, "CA"},              {7, "CAMERA"},
    {9, "PANEL"},       {10, "BULLETIN BOARD"}, {11, "CAMERA STORAGE"}, {28, "VENDOR UNIQUE"},
    {30, "SUBUNIT TYPE EXT."}, {31, "UNIT"},   {0, "?UNKNOWN?"}};

constexpr const char *kStatus[] = {
    "BAD_CMD",      "BAD_PARAM",     "NOT_FOUND",     "INTERNAL_ERR",   "NO_ERROR",
    "UID_CHANGED",  "?????",         "BAD_DIR",       "NOT_DIR",        "NOT_EXIST",
    "BAD_SCOPE",    "BAD_RANGE",     "UID_IS_DIR",    "IN_USE",         "NOW_LIST_FULL",
    "SEARCH_NOT_SUP", "SEARCH_BUSY", "BAD_PLAYER_ID", "PLAYER_N_BR",    "PLAYER_N_ADDR",
    "BAD_SEARCH_RES", "NO_AVAL_PLAYER", "ADDR_PLAYER_CHG"};

constexpr DispNameRow kPduRows[] = {
    {0x10, "GET_CAPABILITIES"},        {0x11, "LIST_PLAYER_APP_ATTR"},
    {0x12, "LIST_PLAYER_APP_VALUES"},  {0x13, "GET_CUR_PLAYER_APP_VALUE"},
    {0x14, "SET_PLAYER_APP_VALUE"},    {0x15, "GET_PLAYER_APP_ATTR_TEXT"},
    {0x16, "GET_PLAYER_APP_VALUE_TEXT"}, {0x17, "INFORM_DISPLAY_CHARSET"},
    {0x18, "INFORM_BATTERY_STATUS"},   {0x20, "GET_ELEMENT_ATTR"},
    {0x30, "GET_PLAY_STATUS"},         {0x31, "REGISTER_NOTIFICATION"},
    {0x40, "REQUEST_CONTINUATION_RSP"}, {0x41, "ABORT_CONTINUATION_RSP"},
    {0x50, "SET_ABSOLUTE_VOLUME"},     {0x60, "SET_ADDRESSED_PLAYER"},
    {0x70, "SET_BROWSED_PLAYER"},      {0x71, "GET_FOLDER_ITEMS"},
    {0x72, "CHANGE_PATH"},             {0x73, "GET_ITEM_ATTRIBUTES"},
    {0x74, "PLAY_ITEM"},               {0x80, "SEARCH"},
    {0x90, "ADD_TO_NOW_PLAYING"},      {0xA0, "GENERAL_REJECT"},
    {0, "?????"}};

constexpr DispNameRow kCharsetRows[] = {
    {3, "ASCII"}, {106, "UTF-8"}, {1015, "UTF-16"}, {1017, "UTF-32"}, {0, "?????"}};

// Attribute ids start at 1, so slot 0 is a filler that puts the title at index 1.
constexpr const char *kAttr[] = {"?????",          "ATTR_ID_TITLE",  "ATTR_ID_ARTIST",
                                 "ATTR_ID_ALBUM",  "ATTR_ID_TRACK_NUM", "ATTR_ID_NUM_TRACKS",
                                 "ATTR_ID_GENRE",  "ATTR_ID_PLAYING_TIME"};
constexpr const char *kScope[] = {"PLAYER_LIST", "FILE_SYSTEM", "SEARCH", "NOW_PLAYING"};

// The key is the operation id without the press/release bit, which avctdisp_passthrough strips
// first.
constexpr DispNameRow kOpRows[] = {
    {0x00, "SELECT"},       {0x01, "UP"},            {0x02, "DOWN"},
    {0x03, "LEFT"},         {0x04, "RIGHT"},         {0x05, "RIGHT-UP"},
    {0x06, "RIGHT-DOWN"},   {0x07, "LEFT-UP"},       {0x08, "LEFT-DOWN"},
    {0x09, "ROOT MENU"},    {0x0A, "SETUP MENU"},    {0x0B, "CONTENTS MENU"},
    {0x0C, "FAVORITE MENU"}, {0x0D, "EXIT"},         {0x20, "0"},
    {0x21, "1"},            {0x22, "2"},             {0x23, "3"},
    {0x24, "4"},            {0x25, "5"},             {0x26, "6"},
    {0x27, "7"},            {0x28, "8"},             {0x29, "9"},
    {0x2A, "DOT"},          {0x2B, "ENTER"},         {0x2C, "CLEAR"},
    {0x30, "CHANNEL UP"},   {0x31, "CHANNEL DOWN"},  {0x32, "PREVIOUS CHANNEL"},
    {0x33, "SOUND SELECT"}, {0x34, "INPUT SELECT"},  {0x35, "DISPLAY INFORMATION"},
    {0x36, "HELP"},         {0x37, "PAGE UP"},       {0x38, "PAGE DOWN"},
    {0x40, "POWER"},        {0x41, "VOLUME UP"},     {0x42, "VOLUME DOWN"},
    {0x43, "MUTE"},         {0x44, "PLAY"},          {0x45, "STOP"},
    {0x46, "PAUSE"},        {0x47, "RECORD"},        {0x48, "REWIND"},
    {0x49, "FAST FORWARD"}, {0x4A, "EJECT"},         {0x4B, "FORWARD"},
    {0x4C, "BACKWARD"},     {0x50, "ANGLE"},         {0x51, "SUBPICTURE"},
    {0x71, "F1"},           {0x72, "F2"},            {0x73, "F3"},
    {0x74, "F4"},           {0x75, "F5"},            {0x7E, "VENDOR UNIQUE"},
    {0, "?UNKNOWN?"}};

const char *const kBadLength = "           Bad length!";

// Prints the fields common to all AV/C frames. The subunit byte holds the type in its upper five
// bits and the id in the lower three: 0x48 is type 9 (PANEL), id 0.
void disp_avc_header(const char *dir, uint8_t ctype, uint8_t subunit, uint8_t opcode,
                     const char *op_name) {
  disp_line("AVRCP %s -             opcode : 0x%02x (%s)", dir, opcode, op_name);
  if (ctype <= 7)
    disp_line("                          ctype : 0x%02x (%s)", ctype, avctdisp_avrc_cmd_type(ctype));
  else
    disp_line("                       response : 0x%02x (%s)", ctype,
              avctdisp_avrc_cmd_type(ctype));
  disp_line("                   subunit_type : 0x%02x (%s)", subunit >> 3,
            avctdisp_avrc_subunit_type(subunit >> 3));
  disp_line("                     subunit_id : 0x%02x", subunit & 7);
}

void disp_unit_info(const uint8_t *op, size_t n, uint8_t ctype) {
  // One byte of operand[0], one of unit and three of company id are read below, hence 5.
  if (n < 5) {
    disp_text(kBadLength);
    return;
  }
  // The fields are decoded for a ctype of 12 alone; any other command or response has its operands
  // dumped as they are.
  if (ctype != 12) {
    disp_dump_hex(op, "", static_cast<int>(n));
    return;
  }
  disp_line("                     operand[0] : 0x%02x", op[0]);
  disp_line("                      unit_type : 0x%02x (%s)", op[1] >> 3,
            avctdisp_avrc_subunit_type(op[1] >> 3));
  disp_line("                           unit : %d", op[1] & 7);
  disp_line("                     company_id : 0x%06x", avct::be24(op + 2));
}

void disp_subunit_info(const uint8_t *op, size_t n, uint8_t ctype) {
  if (n < 5) {
    disp_text(kBadLength);
    return;
  }
  // The first operand packs the page in bits 4 to 6 and the extension code in bits 0 to 2, so 0x17
  // is page 1, code 7.
  disp_line("                           page : %d", (op[0] >> 4) & 7);
  disp_line("                 extension_code : %d", op[0] & 7);
  if (ctype == 12) {
    disp_line("                   subunit_type : 0x%02x (%s)", op[1] >> 3,
              avctdisp_avrc_subunit_type(op[1] >> 3));
    disp_line("                 max_subunit_id : %d", op[1] & 7);
    // Just the first subunit entry is decoded; the operands after it are shown in hex.
    disp_dump_hex(op + 2, "", static_cast<int>(n - 2));
  } else {
    disp_dump_hex(op + 1, "", static_cast<int>(n - 1));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared names.
const char *avctdisp_avrc_subunit_type(uint8_t type) { return disp_row_name(kSubunitRows, type); }
const char *avctdisp_avrc_cmd_type(uint8_t code) { return disp_name_at(kCmdType, code, "RESERVED"); }
const char *avctdisp_passthrough_op(uint8_t op) { return disp_row_name(kOpRows, op); }
const char *GetStatusCode(uint8_t status) { return disp_name_at(kStatus, status, "?????"); }
const char *avctdisp_pdu_name(uint8_t pdu) { return disp_row_name(kPduRows, pdu); }
const char *avctdisp_charset_name(uint16_t charset) { return disp_row_name(kCharsetRows, charset); }
const char *avctdisp_attr_name(uint32_t attr) { return disp_name_at(kAttr, attr, "?????"); }
const char *avctdisp_scope_name(uint8_t scope) { return disp_name_at(kScope, scope, "?????"); }

// Reads 8 bytes without a length check, so the caller must have made sure they are there.
void avct_disp_uid(const uint8_t *uid, const char *label) {
  disp_line("                       %8s : %02x%02x%02x%02x-%02x%02x%02x%02x", label, uid[0], uid[1],
            uid[2], uid[3], uid[4], uid[5], uid[6], uid[7]);
}

namespace avct {

bool Reader::take(const char *label, size_t n, const uint8_t **p) {
  // Once the cursor is cut, later fields fail without printing, so they add no further lines below
  // the truncation notice.
  if (c_.cut()) return false;
  if (!c_.take(n, p)) {
    disp_line("%31s : (truncated)", label);
    return false;
  }
  return true;
}

// Unlike take(), this accepts a short field: asked for 10 bytes with 4 left, it returns 4 and
// marks the cursor as cut. *p is not set when the cursor was already cut, so look at the returned
// size before using the pointer.
size_t Reader::take_upto(size_t n, const uint8_t **p) {
  if (c_.cut()) return 0;
  *p = c_.here();
  if (n > c_.left()) {
    size_t have = c_.left();
    c_.set_cut();
    return have;
  }
  c_.skip(n);
  return n;
}

// The text is converted before printing, so peer control characters cannot split the line. It is
// passed as a %s argument, which keeps any percent sign in it from acting as a format.
void disp_text_value(const char *prefix, const uint8_t *text, size_t n, uint16_t charset) {
  char avct_disp_buff[AVCT_TEXT_BUF];
  avct_text_to_utf8(text, n, charset, avct_disp_buff, sizeof(avct_disp_buff));
  disp_line("%s%s", prefix, avct_disp_buff);
}

}  // namespace avct

// ---------------------------------------------------------------------------
void avctdisp_passthrough(const uint8_t *p, uint16_t n, uint8_t) {
  if (n < 2) {
    disp_text(kBadLength);
    return;
  }
  // The top bit of the first byte is the key state and the rest the operation: 0xC4 is 0x44 (PLAY)
  // with state 1 (RELEASE).
  uint8_t op = p[0] & 0x7F;
  uint8_t state = p[0] >> 7;
  uint8_t len = p[1];
  disp_line("                   operation_id : 0x%02x (%s)", op, avctdisp_passthrough_op(op));
  disp_line("                 keypress state : %d (%s)", state, avctdisp_avrc_pass_state[state]);
  // The length byte comes from the peer, so the dump below relies on it only when it equals the
  // number of bytes present.
  disp_line("                         length : %d", len);
  if (len != n - 2)
    disp_text("           Length mismatch!");
  else if (len != 0)
    disp_dump_hex(p + 2, "", len);
  // Seven bytes are the two already read, three of company id and two of navigation direction. The
  // test uses the bytes present, so these fields are printed even after a length mismatch.
  if (op == 0x7E && n >= 7) {
    disp_line("                     Company ID : 0x%06x", avct::be24(p + 2));
    uint16_t dir = avct::be16(p + 5);
    disp_line("            Navigation direction: [0x%x] - %s", dir,
              dir == 0 ? "Next Group" : dir == 1 ? "Previous Group" : "?????");
  }
}

void RPC_DispAvct(const BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  // Held until the function returns, so the lines of the nested decoders are printed under it as
  // well.
  DispBlockLock lock;
  const uint8_t *p = p_msg->data + p_msg->offset;
  size_t len = p_msg->len;
  const char *dir = is_rcvd ? "RECV" : "SEND";
  if (len < 1) {
    disp_line("AVCTP %s - Bad length!", dir);
    return;
  }
  // The first octet holds the label in four bits, the packet type in two, then c/r and one last
  // bit: 0x12 is label 1, SINGLE, RESPONSE, with the last bit 0.
  unsigned label = p[0] >> 4;
  unsigned type = (p[0] >> 2) & 3;
  unsigned cr = (p[0] >> 1) & 1;
  unsigned bit0 = p[0] & 1;
  if (type <= 1)
    disp_line("AVCTP %s - %s %s label:%d type:%d c/r:%d ipid:%d", dir, avctdisp_cr[cr],
              avctdisp_pkt_type[type], label, type, cr, bit0);
  else
    disp_line("AVCTP %s - %s %s label:%d type:%d c/r:%d rfa:%d", dir, avctdisp_cr[cr],
              avctdisp_pkt_type[type], label, type, cr, bit0);
  // The first octet has been printed by now, so a packet too short for its type still shows what
  // it claimed to be.
  size_t min = avctdisp_pkt_type_len[type];
  if (len < min) {
    disp_line("AVCTP %s - Bad length!", dir);
    return;
  }
  // Continuation and end packets carry no pid and no AV/C header of their own, and fragments are
  // not joined here, so the bytes are dumped raw.
  if (type >= 2) {
    disp_dump_hex(p + 1, "Fragment data", static_cast<int>(len - 1));
    return;
  }
  const uint8_t *msg;
  // The packet count of a START packet moves the pid and the payload along by one byte.
  if (type == 1) {
    disp_line("                            nop : 0x%02x", p[1]);
    disp_line("                            pid : 0x%04x", avct::be16(p + 2));
    msg = p + 4;
  } else {
    disp_line("                            pid : 0x%04x", avct::be16(p + 1));
    msg = p + 3;
  }
  size_t m = len - min;
  // ctype, subunit and opcode need three bytes. Shorter payloads end here without a message, which
  // also keeps m - 3 below from wrapping around.
  if (m <= 2) return;
  // Browsing messages have no AV/C header, so the whole payload goes to their decoder, with the
  // c/r bit in place of a ctype.
  if (p_msg->layer_specific == 2) {
    avctdisp_browse(msg, static_cast<uint16_t>(m), static_cast<uint8_t>(cr));
    return;
  }
  uint8_t ctype = msg[0] & 0x0F;
  uint8_t subunit = msg[1];
  uint8_t opcode = msg[2];
  const uint8_t *op = msg + 3;
  // May be 0; the decoders receive the operand count and check it themselves where shown here.
  uint16_t nop = static_cast<uint16_t>(m - 3);
  switch (opcode) {
    case 0x00:
      disp_avc_header(dir, ctype, subunit, opcode, "VENDOR DEPENDENT");
      // The packet type is 0 or 1 at this point and tells the vendor decoder whether it has a
      // whole message or just the first fragment.
      avctdisp_vendor(op, nop, ctype, static_cast<uint8_t>(type));
      break;
    case 0x30:
      disp_avc_header(dir, ctype, subunit, opcode, "UNIT INFO");
      disp_unit_info(op, nop, ctype);
      break;
    case 0x31:
      disp_avc_header(dir, ctype, subunit, opcode, "SUBUNIT INFO");
      disp_subunit_info(op, nop, ctype);
      break;
    case 0x7C:
      disp_avc_header(dir, ctype, subunit, opcode, "PASS THROUGH");
      avctdisp_passthrough(op, nop, ctype);
      break;
    default:
      // For an unknown opcode the dump starts at msg, so the ctype, subunit and opcode bytes are
      // included.
      disp_dump_hex(msg, "AVRCP Command/Response Message Info:", static_cast<int>(m));
      break;
  }
  // Closes the block of an AV/C message; the early returns above, browsing included, do not print
  // it.
  disp_text("--");
}
