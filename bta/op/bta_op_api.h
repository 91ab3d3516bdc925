// Object formats shared by the object push client and server: the vCard builder and parser.
#pragma once
#include "bt_types.h"
#include "bta_ops_api.h"  // the object formats

// Results of building and parsing an object.
enum : UINT8 {
  BTA_OP_OK = 0,
  BTA_OP_FAIL = 1,
  BTA_OP_MEM_FAIL = 2,  // the caller's buffer is too small
};
typedef UINT8 tBTA_OP_STATUS;


// vCard property ids: the index into the property table; 0 ends an array.
enum : UINT16 {
  BTA_OP_VCARD_END = 0,
  BTA_OP_VCARD_ADR = 1,
  BTA_OP_VCARD_EMAIL = 2,
  BTA_OP_VCARD_FN = 3,
  BTA_OP_VCARD_NOTE = 4,
  BTA_OP_VCARD_NICKNAME = 5,
  BTA_OP_VCARD_N = 6,
  BTA_OP_VCARD_ORG = 7,
  BTA_OP_VCARD_TEL = 8,
  BTA_OP_VCARD_TITLE = 9,
  BTA_OP_VCARD_URL = 10,
  BTA_OP_VCARD_LUID = 11,
  BTA_OP_VCARD_BDAY = 12,
  BTA_OP_VCARD_PHOTO = 13,
  BTA_OP_VCARD_SOUND = 14,
  BTA_OP_VCARD_CALL = 15,
  BTA_OP_VCARD_MAX = 15,
};
typedef UINT16 tBTA_OP_VCARD_PROP_ID;

// `parameters`: bits 0-2 the encoding, bits 3-7 the character set (index x 8), bits 8-15 the
// property's own parameters (bit 7 + i for entry i of its table).
constexpr UINT32 BTA_OP_ENC_MASK = 0x07;
constexpr UINT32 BTA_OP_ENC_QUOTED_PRINTABLE = 1;
constexpr UINT32 BTA_OP_ENC_8BIT = 2;
constexpr UINT32 BTA_OP_ENC_B = 3;
constexpr UINT32 BTA_OP_ENC_BASE64 = 4;
constexpr UINT32 BTA_OP_CHAR_MASK = 0xF8;
constexpr UINT32 BTA_OP_CHAR_BIG5 = 1 << 3;
constexpr UINT32 BTA_OP_CHAR_EUC_JP = 2 << 3;
constexpr UINT32 BTA_OP_CHAR_EUC_KR = 3 << 3;
constexpr UINT32 BTA_OP_CHAR_GB2312 = 4 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_2022_JP = 5 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_1 = 6 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_2 = 7 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_3 = 8 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_4 = 9 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_5 = 10 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_6 = 11 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_7 = 12 << 3;
constexpr UINT32 BTA_OP_CHAR_ISO_8859_8 = 13 << 3;
constexpr UINT32 BTA_OP_CHAR_KOI8_R = 14 << 3;
constexpr UINT32 BTA_OP_CHAR_SHIFT_JIS = 15 << 3;
constexpr UINT32 BTA_OP_CHAR_UTF_8 = 16 << 3;
constexpr UINT32 BTA_OP_PARAM_MASK = 0xFF00;
constexpr UINT32 BTA_OP_ADR_DOM = 1 << 8;
constexpr UINT32 BTA_OP_ADR_INTL = 1 << 9;
constexpr UINT32 BTA_OP_ADR_POSTAL = 1 << 10;
constexpr UINT32 BTA_OP_ADR_PARCEL = 1 << 11;
constexpr UINT32 BTA_OP_ADR_HOME = 1 << 12;
constexpr UINT32 BTA_OP_ADR_WORK = 1 << 13;

constexpr UINT32 BTA_OP_EMAIL_PREF = 1 << 8;
constexpr UINT32 BTA_OP_EMAIL_INTERNET = 1 << 9;
constexpr UINT32 BTA_OP_EMAIL_X400 = 1 << 10;

constexpr UINT32 BTA_OP_TEL_PREF = 1 << 8;
constexpr UINT32 BTA_OP_TEL_WORK = 1 << 9;
constexpr UINT32 BTA_OP_TEL_HOME = 1 << 10;
constexpr UINT32 BTA_OP_TEL_VOICE = 1 << 11;
constexpr UINT32 BTA_OP_TEL_FAX = 1 << 12;
constexpr UINT32 BTA_OP_TEL_MSG = 1 << 13;
constexpr UINT32 BTA_OP_TEL_CELL = 1 << 14;
constexpr UINT32 BTA_OP_TEL_PAGER = 1 << 15;

constexpr UINT32 BTA_OP_PHOTO_VALUE_URI = 1 << 8;
constexpr UINT32 BTA_OP_PHOTO_VALUE_URL = 1 << 9;
constexpr UINT32 BTA_OP_PHOTO_JPEG = 1 << 10;
constexpr UINT32 BTA_OP_PHOTO_GIF = 1 << 11;

constexpr UINT32 BTA_OP_SOUND_VALUE_URI = 1 << 8;
constexpr UINT32 BTA_OP_SOUND_VALUE_URL = 1 << 9;
constexpr UINT32 BTA_OP_SOUND_BASIC = 1 << 10;
constexpr UINT32 BTA_OP_SOUND_WAVE = 1 << 11;

// One property. The caller owns the array; parsed values point into the parsed text.
struct tBTA_OP_PROP {
  UINT8 *p_data;     // the value text
  UINT32 parameters;
  UINT16 name;       // tBTA_OP_VCARD_PROP_ID
  UINT16 len;        // length of the value
  UINT8 *p_param;    // raw parameter text of a property without a parameter table, or NULL
  UINT16 param_len;
};

// Builds a vCard 2.1 (format 1) or 3.0 (format 2) card. *p_len: the buffer size on entry,
// the length written on return.
tBTA_OP_STATUS BTA_OpBuildCard(UINT8 *p_card, UINT16 *p_len, tBTA_OP_FMT format, const tBTA_OP_PROP *p_prop,
                               UINT8 num_prop);

// Parses a card. *p_num_prop: the array's capacity on entry, the number found on return.
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_card, UINT16 len);

// Copies the value of the first property named p_name. *p_len: the size of p_value on
// entry, the value's length on return.
tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8 *p_value, UINT16 *p_len, const tBTA_OP_PROP *p_prop, UINT8 num_prop,
                                     const char *p_name);

// Builders leave out the properties whose filter bit (the Phone Book Access Profile's vCard
// property filter) is clear in a non-zero mask; 0 keeps every property.
void BTA_OpSetCardPropFilterMask(UINT32 mask);
