// The object builder and parser: properties to text through a bounded writer, text to
// properties that point into it. Every scan of the text stops at its length.
#include "bta_op_fmt.h"

#include <cstring>
#include <string>

namespace {

constexpr tBTA_OP_FMT_TXT E(const char *s, UINT8 extra) {
  return {s, static_cast<UINT8>(std::char_traits<char>::length(s) + extra)};
}

constexpr const char *bta_op_media[] = {"PHOTO", "SOUND"};
constexpr char bta_op_call[] = "X-IRMC-CALL-DATETIME";
constexpr char bta_op_encoding[] = "ENCODING=";
constexpr char bta_op_charset[] = "CHARSET=";
constexpr char bta_op_param_type_hdr[] = "TYPE=";
constexpr size_t kTypeHdrLen = sizeof(bta_op_param_type_hdr) - 1;

inline UINT8 fold(UINT8 c) { return (c >= 'a' && c <= 'z') ? static_cast<UINT8>(c - 'a' + 'A') : c; }

// True when [p, p_end) starts with s, case ignored.
bool starts_with(const UINT8 *p, const UINT8 *p_end, const char *s, size_t n) {
  if (static_cast<size_t>(p_end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(p[i]) != fold(static_cast<UINT8>(s[i]))) return false;
  return true;
}

// True when the token [p, p + n) is exactly s, case ignored.
bool token_is(const UINT8 *p, size_t n, const char *s) {
  return std::strlen(s) == n && starts_with(p, p + n, s, n);
}

// The CRLF that ends the line holding p: the first one not followed by a blank or tab (a
// fold) and, in a quoted-printable value, not preceded by '=' (a soft break); p_end if none.
// A CRLF at p that is not a fold (followed by a blank or tab).
bool at_crlf(const UINT8 *p, const UINT8 *p_end) {
  return p_end - p >= 2 && p[0] == '\r' && p[1] == '\n' && !(p_end - p > 2 && (p[2] == ' ' || p[2] == '\t'));
}

const UINT8 *line_end(const UINT8 *p, const UINT8 *p_end, bool qp) {
  const UINT8 *start = p;
  for (; p_end - p >= 2; ++p) {
    if (!at_crlf(p, p_end)) continue;
    if (qp && p > start && p[-1] == '=') continue;
    return p;
  }
  return p_end;
}

// Writes into [p, p_end); with p == NULL it only counts. Every write is checked against the end.
struct Out {
  UINT8 *p;
  UINT8 *p_end;
  size_t n = 0;
  bool over = false;

  void put(const void *s, size_t len) {
    n += len;
    if (p == nullptr || over || len == 0) return;
    if (len > static_cast<size_t>(p_end - p)) {
      over = true;
      return;
    }
    std::memcpy(p, s, len);
    p += len;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  void put(char c) { put(&c, 1); }
};

bool is_media(const char *p_name) {
  for (const char *m : bta_op_media)
    if (std::strcmp(m, p_name) == 0) return true;
  return false;
}

UINT32 encoding_of(UINT32 parameters) {
  const UINT32 enc = parameters & BTA_OP_ENC_MASK;
  return enc < BTA_OP_NUM_ENCODINGS ? enc : 0;
}

UINT32 charset_of(UINT32 parameters) {
  const UINT32 cs = (parameters & BTA_OP_CHAR_MASK) >> 3;
  return cs < BTA_OP_NUM_CHARSETS ? cs : 0;
}

bool param_bit(UINT32 parameters, UINT8 entry) { return (parameters & (1u << (7 + entry))) != 0; }

void put_raw(const tBTA_OP_PROP *p_prop, Out &o) {
  if (p_prop->p_param != nullptr && p_prop->param_len != 0) {
    o.put(';');
    o.put(p_prop->p_param, p_prop->param_len);
  }
}

void put_encoding(UINT32 parameters, Out &o) {
  if (const UINT32 enc = encoding_of(parameters)) {
    o.put(';');
    o.put(bta_op_encoding);
    o.put(bta_op_encodings[enc].p_name);
  }
}

// bta_op_add_param: encoding, character set, then the table parameters in table order.
void bta_op_add_param(const tBTA_OP_OBJ_TBL *p_obj, const tBTA_OP_PROP_TBL &e, const tBTA_OP_PROP *p_prop, Out &o) {
  const UINT32 parameters = p_prop->parameters;
  if (parameters == 0) {
    put_raw(p_prop, o);
    return;
  }
  put_encoding(parameters, o);
  if (const UINT32 cs = charset_of(parameters)) {
    o.put(';');
    o.put(bta_op_charset);
    o.put(bta_op_charsets[cs].p_name);
  }
  if (e.p_param_tbl == nullptr) return;
  bool first = true;
  for (UINT8 i = 1; i <= e.p_param_tbl[0].len; ++i) {
    if (!param_bit(parameters, i)) continue;
    if (p_obj->version == BTA_OP_VERSION_30) {
      if (first) {
        o.put(';');
        o.put(bta_op_param_type_hdr);
      } else {
        o.put(',');
      }
    } else {
      o.put(';');
    }
    o.put(e.p_param_tbl[i].p_name);
    first = false;
  }
}

// bta_op_add_media_param: an encoding and one table parameter, no character set.
void bta_op_add_media_param(const tBTA_OP_PROP_TBL &e, const tBTA_OP_PROP *p_prop, Out &o) {
  const UINT32 parameters = p_prop->parameters;
  if (parameters == 0) {
    put_raw(p_prop, o);
    return;
  }
  put_encoding(parameters, o);
  const UINT8 count = e.p_param_tbl[0].len;
  if (param_bit(parameters, 1)) {
    o.put(';');
    o.put(e.p_param_tbl[1].p_name);
    return;
  }
  for (UINT8 i = 2; i <= count; ++i) {
    if (!param_bit(parameters, i)) continue;
    o.put(';');
    if (i != 2) o.put(bta_op_param_type_hdr);
    o.put(e.p_param_tbl[i].p_name);
    return;
  }
}

// Filter and conflict: whether the builder leaves the property out.
bool left_out(const tBTA_OP_OBJ_TBL *p_obj, const tBTA_OP_PROP *p_prop) {
  const UINT16 id = p_prop->name;
  const tBTA_OP_PROP_FILTER_MASK_TBL *f = p_obj->p_filter;
  if (bta_op_prop_filter_mask != 0 && f != nullptr && id <= f->count &&
      (bta_op_prop_filter_mask & f->p_mask[id - 1]) == 0)
    return true;
  // vCard 3.0 has no CHARSET parameter and only the "b" encoding.
  if (p_obj->version == BTA_OP_VERSION_30 && p_prop->parameters != 0) {
    const UINT32 enc = p_prop->parameters & BTA_OP_ENC_MASK;
    if ((p_prop->parameters & BTA_OP_CHAR_MASK) != 0 || (enc != 0 && enc != BTA_OP_ENC_B)) return true;
  }
  return false;
}

void put_prop(const tBTA_OP_OBJ_TBL *p_obj, const tBTA_OP_PROP *p_prop, Out &o) {
  const tBTA_OP_PROP_TBL &e = p_obj->p_tbl[p_prop->name];
  o.put(e.p_name);
  if (e.p_param_tbl != nullptr && is_media(e.p_name))
    bta_op_add_media_param(e, p_prop, o);
  else
    bta_op_add_param(p_obj, e, p_prop, o);
  // The call-history value carries the call type and its own ':'.
  o.put(std::strcmp(e.p_name, bta_op_call) == 0 ? ';' : ':');
  if (p_prop->p_data != nullptr) o.put(p_prop->p_data, p_prop->len);
  o.put("\r\n");
}

// The id of the table name at p, followed by ';' or ':', or 0.
UINT16 match_name(const tBTA_OP_OBJ_TBL *p_obj, const UINT8 *p, const UINT8 *p_end) {
  for (UINT16 id = 1; id <= p_obj->p_tbl[0].len; ++id) {
    const tBTA_OP_PROP_TBL &e = p_obj->p_tbl[id];
    const size_t n = e.len - 3;
    // A longer name that merely starts with a table name ("NAME", "NOTES") is not that property.
    if (starts_with(p, p_end, e.p_name, n) && p + n < p_end && (p[n] == ';' || p[n] == ':')) return id;
  }
  return 0;
}

// Reads one parameter token into the property.
void read_param(const tBTA_OP_PROP_TBL &e, tBTA_OP_PROP *pp, UINT8 *t, size_t n, bool &qp, UINT8 *&raw_first,
                UINT8 *&raw_end) {
  constexpr size_t kEnc = sizeof(bta_op_encoding) - 1;
  constexpr size_t kCs = sizeof(bta_op_charset) - 1;
  if (starts_with(t, t + n, bta_op_encoding, kEnc)) {
    for (UINT32 i = 1; i < BTA_OP_NUM_ENCODINGS; ++i) {
      // Whole tokens: "b" is not the start of "BASE64".
      if (token_is(t + kEnc, n - kEnc, bta_op_encodings[i].p_name)) {
        pp->parameters = (pp->parameters & ~BTA_OP_ENC_MASK) | i;
        qp = i == BTA_OP_ENC_QUOTED_PRINTABLE;
        return;
      }
    }
  } else if (starts_with(t, t + n, bta_op_charset, kCs)) {
    for (UINT32 i = 1; i < BTA_OP_NUM_CHARSETS; ++i) {
      if (token_is(t + kCs, n - kCs, bta_op_charsets[i].p_name)) {
        pp->parameters = (pp->parameters & ~BTA_OP_CHAR_MASK) | (i << 3);
        return;
      }
    }
  }
  if (e.p_param_tbl != nullptr) {
    if (starts_with(t, t + n, bta_op_param_type_hdr, kTypeHdrLen)) {
      t += kTypeHdrLen;
      n -= kTypeHdrLen;
    }
    for (UINT8 i = e.p_param_tbl[0].len; i >= 1; --i) {
      if (token_is(t, n, e.p_param_tbl[i].p_name)) {
        pp->parameters |= 1u << (7 + i);
        return;
      }
    }
    return;
  }
  if (raw_first == nullptr) raw_first = t;
  raw_end = t + n;
}

}  // namespace

const tBTA_OP_FMT_TXT bta_op_encodings[BTA_OP_NUM_ENCODINGS] = {
    {"", 0}, E("QUOTED-PRINTABLE", 10), E("8BIT", 10), E("b", 10), E("BASE64", 10)};
const tBTA_OP_FMT_TXT bta_op_charsets[BTA_OP_NUM_CHARSETS] = {
    {"", 0},          E("BIG5", 9),       E("EUC-JP", 9),     E("EUC-KR", 9),     E("GB2312", 9),
    E("ISO-2022-JP", 9), E("ISO-8859-1", 9), E("ISO-8859-2", 9), E("ISO-8859-3", 9), E("ISO-8859-4", 9),
    E("ISO-8859-5", 9),  E("ISO-8859-6", 9), E("ISO-8859-7", 9), E("ISO-8859-8", 9), E("KOI8-R", 9),
    E("SHIFT_JIS", 9),   E("UTF-8", 9)};

int bta_op_strnicmp(const char *p_a, const char *p_b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const UINT8 a = fold(static_cast<UINT8>(p_a[i]));
    const UINT8 b = fold(static_cast<UINT8>(p_b[i]));
    if (a != b) return a < b ? -1 : 1;
    if (a == '\0') break;
  }
  return 0;
}

const UINT8 *bta_op_scanstr(const UINT8 *p, const UINT8 *p_end, const char *p_str) {
  const size_t n = std::strlen(p_str);
  while (p_end - p >= 3) {
    if (starts_with(p, p_end, p_str, n)) return p + n;
    const UINT8 *e = line_end(p, p_end, false);
    if (e == p_end) break;
    p = e + 2;
  }
  return nullptr;
}

UINT32 bta_op_prop_len(const tBTA_OP_OBJ_TBL *p_obj, const tBTA_OP_PROP *p_prop) {
  if (left_out(p_obj, p_prop)) return 0;
  Out count{nullptr, nullptr};
  put_prop(p_obj, p_prop, count);
  return static_cast<UINT32>(count.n);
}

tBTA_OP_STATUS bta_op_build_obj(const tBTA_OP_OBJ_TBL *p_obj, UINT8 *p_data, UINT16 *p_len,
                                const tBTA_OP_PROP *p_prop, UINT8 num_prop) {
  const UINT16 size = *p_len;
  if (p_data == nullptr || size < p_obj->min_len) {
    *p_len = 0;
    return BTA_OP_MEM_FAIL;
  }
  // The end text always fits: the properties write only up to its reserved room.
  Out o{p_data, p_data + size - p_obj->end_len};
  o.put(p_obj->p_begin, p_obj->begin_len);
  UINT32 room = size - p_obj->min_len;
  tBTA_OP_STATUS result = BTA_OP_OK;
  if (num_prop != 0) {
    result = BTA_OP_FAIL;
    UINT8 i = 0;
    for (; i < num_prop; ++i) {
      const UINT16 id = p_prop[i].name;
      if (id == BTA_OP_VCARD_END || id > p_obj->p_tbl[0].len) break;
      const UINT32 len = bta_op_prop_len(p_obj, &p_prop[i]);
      if (len > room) {
        result = BTA_OP_MEM_FAIL;
        break;
      }
      if (len == 0) continue;
      put_prop(p_obj, &p_prop[i], o);
      room -= len;
    }
    if (i == num_prop) result = BTA_OP_OK;
  }
  if (o.over) result = BTA_OP_MEM_FAIL;
  o.p_end = p_data + size;
  o.put(p_obj->p_end, p_obj->end_len);
  *p_len = static_cast<UINT16>(o.p - p_data);
  return result;
}

tBTA_OP_STATUS bta_op_parse_obj(const tBTA_OP_OBJ_TBL *p_obj, tBTA_OP_PROP *p_prop, UINT8 *p_num_prop,
                                UINT8 *p_data, UINT16 len) {
  const UINT8 capacity = *p_num_prop;
  *p_num_prop = 0;
  if (p_data == nullptr || len < p_obj->min_len) return BTA_OP_FAIL;
  UINT8 *const p_end = p_data + len;
  const UINT8 *found = bta_op_scanstr(p_data, p_end, p_obj->p_begin);
  if (found == nullptr) return BTA_OP_FAIL;
  UINT8 *p = p_data + (found - p_data);
  UINT8 count = 0;
  while (count < capacity) {
    // The separator is looked for on this line only: a search on to the next one would make
    // a run of lines without one cost the square of the text's length.
    UINT8 *d = p;
    while (d < p_end && *d != ':' && *d != ';' && *d != '.' && !at_crlf(d, p_end)) ++d;
    if (d == p_end) break;
    if (*d == '\r') {  // a line without a separator
      p = d + 2;
      continue;
    }
    // A group prefix ("item1.") comes before the name.
    UINT8 *p_name = *d == '.' ? d + 1 : p;
    const UINT16 id = match_name(p_obj, p_name, p_end);
    if (id == 0) {
      const UINT8 *e = line_end(p, p_end, false);
      if (e == p_end) break;
      p = p_data + (e + 2 - p_data);
      continue;
    }
    const tBTA_OP_PROP_TBL &e = p_obj->p_tbl[id];
    tBTA_OP_PROP *pp = &p_prop[count];
    *pp = tBTA_OP_PROP{nullptr, 0, id, 0, nullptr, 0};
    UINT8 *q = p_name + (e.len - 3);
    bool qp = false;
    UINT8 *raw_first = nullptr;
    UINT8 *raw_end = nullptr;
    while (q < p_end && *q != ':') {
      UINT8 *t = ++q;  // past ';' or ','
      while (q < p_end && *q != ';' && *q != ',' && *q != ':') ++q;
      read_param(e, pp, t, static_cast<size_t>(q - t), qp, raw_first, raw_end);
    }
    if (q == p_end) break;  // no value
    if (raw_first != nullptr) {
      pp->p_param = raw_first;
      pp->param_len = static_cast<UINT16>(raw_end - raw_first);
    }
    UINT8 *v = q + 1;
    const UINT8 *le = line_end(v, p_end, qp);
    pp->p_data = v;
    pp->len = static_cast<UINT16>(le - v);
    if (pp->len != 0) ++count;  // an empty value's slot is reused
    if (le == p_end) break;
    p = p_data + (le + 2 - p_data);
  }
  *p_num_prop = count;
  return BTA_OP_OK;
}
