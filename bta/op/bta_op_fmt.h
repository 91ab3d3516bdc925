// The table-driven object builder and parser behind the vCard functions.
#pragma once
#include "bta_op_api.h"

// One text of a table with the length it adds to an object line.
struct tBTA_OP_FMT_TXT {
  const char *p_name;
  UINT8 len;
};

// A property's parameter table: entry 0 holds the count in `len`.
typedef const tBTA_OP_FMT_TXT *tBTA_OP_PARAM_TBL;

// A property: its name, parameter table (or NULL) and the name's length + 3 (name, ':', CRLF).
struct tBTA_OP_PROP_TBL {
  const char *p_name;
  tBTA_OP_PARAM_TBL p_param_tbl;
  UINT8 len;
};

struct tBTA_OP_PROP_FILTER_MASK_TBL {
  const UINT32 *p_mask;  // indexed by property id - 1
  UINT8 count;
};

enum : UINT8 { BTA_OP_VERSION_21 = 1, BTA_OP_VERSION_30 = 2 };

// One object description per direction and version.
struct tBTA_OP_OBJ_TBL {
  const tBTA_OP_PROP_TBL *p_tbl;  // entry 0 holds the count in `len`
  UINT8 version;
  const char *p_begin;
  const char *p_end;
  UINT8 begin_len;
  UINT8 end_len;
  UINT8 min_len;
  const tBTA_OP_PROP_FILTER_MASK_TBL *p_filter;  // builders only
};

extern const tBTA_OP_FMT_TXT bta_op_encodings[];
extern const tBTA_OP_FMT_TXT bta_op_charsets[];
constexpr UINT8 BTA_OP_NUM_ENCODINGS = 5;
constexpr UINT8 BTA_OP_NUM_CHARSETS = 17;

extern const tBTA_OP_OBJ_TBL bta_op_vcard_21_bld;
extern const tBTA_OP_OBJ_TBL bta_op_vcard_30_bld;
extern const tBTA_OP_OBJ_TBL bta_op_vcard_21_prs;
extern const tBTA_OP_OBJ_TBL bta_op_vcard_30_prs;
extern UINT32 bta_op_prop_filter_mask;

tBTA_OP_STATUS bta_op_build_obj(const tBTA_OP_OBJ_TBL *p_obj, UINT8 *p_data, UINT16 *p_len,
                                const tBTA_OP_PROP *p_prop, UINT8 num_prop);
tBTA_OP_STATUS bta_op_parse_obj(const tBTA_OP_OBJ_TBL *p_obj, tBTA_OP_PROP *p_prop, UINT8 *p_num_prop,
                                UINT8 *p_data, UINT16 len);
// The exact number of bytes `p_prop` takes in an object of `p_obj` (0 when it is left out).
UINT32 bta_op_prop_len(const tBTA_OP_OBJ_TBL *p_obj, const tBTA_OP_PROP *p_prop);
// The position after `p_str` found at a line start of [p, p_end), or NULL.
const UINT8 *bta_op_scanstr(const UINT8 *p, const UINT8 *p_end, const char *p_str);
// Compares at most n characters without regard to case, stopping at the end of p_a.
int bta_op_strnicmp(const char *p_a, const char *p_b, size_t n);
// The parser object for a card: 2.1 when its begin lines say so, else 3.0, else NULL.
const tBTA_OP_OBJ_TBL *bta_op_vcard_prs_obj(const UINT8 *p_card, UINT16 len);
