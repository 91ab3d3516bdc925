// vCard 2.1 and 3.0: the property tables and the card functions.
#include <cstring>
#include <iterator>
#include <string>

#include "bta_op_fmt.h"

namespace {

// Describes vCard 2.1 and 3.0 to the shared object builder and parser through constant tables, and
// picks the table for each call. Building chooses a builder object by the requested format.
// Parsing chooses a parser object by the begin lines found in the text. The property id ties the
// tables together: it indexes the property table directly and the filter masks at id - 1, so a new
// id needs a row in both. The filter mask set here is shared state that the builder reads on later
// builds.
constexpr tBTA_OP_FMT_TXT P(const char *s) { return {s, static_cast<UINT8>(std::char_traits<char>::length(s) + 1)}; }

// Parameter tables: entry 0 holds the count.
constexpr tBTA_OP_FMT_TXT bta_op_vcard_adr[] = {
    {nullptr, 6}, P("DOM"), P("INTL"), P("POSTAL"), P("PARCEL"), P("HOME"), P("WORK")};
// The position of an entry is its bit in a property's parameters: entry i is bit 7 + i, so PREF is
// 0x100 and INTERNET is 0x200. Reordering a table changes what callers' bits mean.
constexpr tBTA_OP_FMT_TXT bta_op_vcard_email[] = {{nullptr, 3}, P("PREF"), P("INTERNET"), P("X400")};
constexpr tBTA_OP_FMT_TXT bta_op_vcard_tel[] = {
    {nullptr, 8}, P("PREF"), P("WORK"), P("HOME"), P("VOICE"), P("FAX"), P("MSG"), P("CELL"), P("PAGER")};
// The media writer depends on this order. Entry 1 wins over the others, entry 2 is written bare,
// and later ones get a "TYPE=" prefix, so JPEG comes out as ";TYPE=JPEG".
constexpr tBTA_OP_FMT_TXT bta_op_vcard_photo[] = {
    {nullptr, 4}, P("VALUE=URI"), P("VALUE=URL"), P("JPEG"), P("GIF")};
constexpr tBTA_OP_FMT_TXT bta_op_vcard_sound[] = {
    {nullptr, 4}, P("VALUE=URI"), P("VALUE=URL"), P("BASIC"), P("WAVE")};

// The stored length counts ':' and CRLF too, so "TEL" holds 6; users of the table subtract 3 to
// get the bare name length.
constexpr tBTA_OP_PROP_TBL N(const char *s, tBTA_OP_PARAM_TBL t) {
  return {s, t, static_cast<UINT8>(std::char_traits<char>::length(s) + 3)};
}

// Indexed by tBTA_OP_VCARD_PROP_ID; entry 0 holds the count.
constexpr tBTA_OP_PROP_TBL bta_op_vcard_tbl[] = {
    {nullptr, nullptr, BTA_OP_VCARD_MAX},
    N("ADR", bta_op_vcard_adr),
    N("EMAIL", bta_op_vcard_email),
    N("FN", nullptr),
    N("NOTE", nullptr),
    N("NICKNAME", nullptr),
    N("N", nullptr),
    N("ORG", nullptr),
    N("TEL", bta_op_vcard_tel),
    N("TITLE", nullptr),
    N("URL", nullptr),
    N("X-IRMC-LUID", nullptr),
    N("BDAY", nullptr),
    N("PHOTO", bta_op_vcard_photo),
    N("SOUND", bta_op_vcard_sound),
    N("X-IRMC-CALL-DATETIME", nullptr),
};
// Ids up to the count in entry 0 are used as indexes without a further check, so the row count
// must match it.
static_assert(std::size(bta_op_vcard_tbl) == BTA_OP_VCARD_MAX + 1);

// The Phone Book Access Profile's vCard property filter bit of each property id.
constexpr UINT32 bta_op_vcard_prop_filter_mask[BTA_OP_VCARD_MAX] = {
    0x20,       // ADR
    0x100,      // EMAIL
    0x2,        // FN
    0x20000,    // NOTE
    0x800000,   // NICKNAME
    0x4,        // N
    0x10000,    // ORG
    0x80,       // TEL
    0x1000,     // TITLE
    0x100000,   // URL
    0x200000,   // X-IRMC-LUID: the UID bit
    0x10,       // BDAY
    0x8,        // PHOTO
    0x80000,    // SOUND
    0x10000000, // X-IRMC-CALL-DATETIME
};
// A nonzero mask keeps a property when their bits meet: 0x84 keeps N (0x4) and TEL (0x80) but
// drops FN (0x2).
constexpr tBTA_OP_PROP_FILTER_MASK_TBL bta_op_vcard_prop_filter_mask_tbl = {bta_op_vcard_prop_filter_mask,
                                                                            BTA_OP_VCARD_MAX};

constexpr char bta_op_vcard_21_begin[] = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
constexpr char bta_op_vcard_30_begin[] = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
// Without the version line, which the parser then meets as an unknown property and skips.
constexpr char bta_op_vcard_prs_begin[] = "BEGIN:VCARD\r\n";
constexpr char bta_op_vcard_end[] = "END:VCARD\r\n";
// One length serves both builder texts, which differ in the version digits alone.
constexpr UINT8 kBeginLen = sizeof(bta_op_vcard_21_begin) - 1;
constexpr UINT8 kPrsBeginLen = sizeof(bta_op_vcard_prs_begin) - 1;
constexpr UINT8 kEndLen = sizeof(bta_op_vcard_end) - 1;
static_assert(kBeginLen == 26 && kEndLen == 11);
// 26 + 11 = 37 bytes, the size of an empty card; smaller buffers and shorter texts are refused.
constexpr UINT8 kMinLen = kBeginLen + kEndLen;

}  // namespace

const tBTA_OP_OBJ_TBL bta_op_vcard_21_bld = {bta_op_vcard_tbl,  BTA_OP_VERSION_21, bta_op_vcard_21_begin,
                                             bta_op_vcard_end,  kBeginLen,         kEndLen,
                                             kMinLen,           &bta_op_vcard_prop_filter_mask_tbl};
const tBTA_OP_OBJ_TBL bta_op_vcard_30_bld = {bta_op_vcard_tbl,  BTA_OP_VERSION_30, bta_op_vcard_30_begin,
                                             bta_op_vcard_end,  kBeginLen,         kEndLen,
                                             kMinLen,           &bta_op_vcard_prop_filter_mask_tbl};
const tBTA_OP_OBJ_TBL bta_op_vcard_21_prs = {bta_op_vcard_tbl, BTA_OP_VERSION_21, bta_op_vcard_prs_begin,
                                             bta_op_vcard_end, kPrsBeginLen,      kEndLen,
                                             kMinLen,          nullptr};
const tBTA_OP_OBJ_TBL bta_op_vcard_30_prs = {bta_op_vcard_tbl, BTA_OP_VERSION_30, bta_op_vcard_prs_begin,
                                             bta_op_vcard_end, kPrsBeginLen,      kEndLen,
                                             kMinLen,          nullptr};

// Zero turns filtering off.
UINT32 bta_op_prop_filter_mask = 0;

// On entry *p_len is the buffer size, on return the bytes written.
tBTA_OP_STATUS BTA_OpBuildCard(UINT8 *p_card, UINT16 *p_len, tBTA_OP_FMT format, const tBTA_OP_PROP *p_prop,
                               UINT8 num_prop) {
  const tBTA_OP_OBJ_TBL *p_obj = format == BTA_OP_VCARD21_FMT   ? &bta_op_vcard_21_bld
                                 : format == BTA_OP_VCARD30_FMT ? &bta_op_vcard_30_bld
                                                                : nullptr;
  if (p_obj == nullptr) {
    *p_len = 0;
    return BTA_OP_FAIL;
  }
  return bta_op_build_obj(p_obj, p_card, p_len, p_prop, num_prop);
}

const tBTA_OP_OBJ_TBL *bta_op_vcard_prs_obj(const UINT8 *p_card, UINT16 len) {
  const UINT8 *p_end = p_card + len;
  // The 2.1 search covers the whole text first, so a text holding both versions is parsed as 2.1.
  if (bta_op_scanstr(p_card, p_end, bta_op_vcard_21_begin) != nullptr) return &bta_op_vcard_21_prs;
  if (bta_op_scanstr(p_card, p_end, bta_op_vcard_30_begin) != nullptr) return &bta_op_vcard_30_prs;
  return nullptr;
}

// The results point into p_card, which must outlive them. *p_num_prop is the array's capacity on
// entry and the count found on return.
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_card, UINT16 len) {
  const tBTA_OP_OBJ_TBL *p_obj = p_card == nullptr ? nullptr : bta_op_vcard_prs_obj(p_card, len);
  if (p_obj == nullptr) {
    *p_num_prop = 0;
    return BTA_OP_FAIL;
  }
  return bta_op_parse_obj(p_obj, p_prop, p_num_prop, p_card, len);
}

// Copies the first property of that name, without a terminator. *p_len is the room on entry and
// stays 0 on failure.
tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8 *p_value, UINT16 *p_len, const tBTA_OP_PROP *p_prop, UINT8 num_prop,
                                     const char *p_name) {
  const UINT16 room = *p_len;
  *p_len = 0;
  for (UINT8 i = 0; i < num_prop; ++i, ++p_prop) {
    // An id outside the table ends the search, since it is about to be used as an index.
    if (p_prop->name == BTA_OP_VCARD_END || p_prop->name > BTA_OP_VCARD_MAX) break;
    const char *p_tbl_name = bta_op_vcard_tbl[p_prop->name].p_name;
    const size_t n = bta_op_vcard_tbl[p_prop->name].len - 3;
    // The whole name must match: "N" is not the value asked for by "NOTE".
    if (bta_op_strnicmp(p_tbl_name, p_name, n) != 0 || p_name[n] != '\0') continue;
    if (p_prop->len > room) return BTA_OP_MEM_FAIL;
    // An empty property may have no data pointer.
    if (p_prop->len != 0) std::memcpy(p_value, p_prop->p_data, p_prop->len);
    *p_len = p_prop->len;
    return BTA_OP_OK;
  }
  return BTA_OP_FAIL;
}

void BTA_OpSetCardPropFilterMask(UINT32 mask) { bta_op_prop_filter_mask = mask; }
