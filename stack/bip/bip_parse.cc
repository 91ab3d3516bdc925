// The imaging XML objects read into the records: a token callback on the streaming parser
// that keeps the open-element stack, the driver that parses a piece (again and again while
// the token list fills up), and the fillers of each object type.
#include <cstring>

#include "bip_int.h"

// Turns XML text that arrives in pieces into filled records. bip_xp_parse feeds a piece to the
// parser, which calls bip_xml_cback for each event; the callback names elements and attributes by
// their index in this table, judged by the enclosing element, and appends flat tokens. After each
// round the tokens go to bip_int_fill_evt_data, which picks a filler by the object type seen at
// the root. Depth, object type and restart marks live in the state between pieces, while tokens
// last one round and point at text, so fillers copy what they keep. bip_xp_init must come before
// parsing and bip_xp_free after it.
const tBIP_XP_NAME bip_xp_ttbl[BIP_XT_NUM] = {
    {"", 37},
    {"attachment-descriptor", 21}, {"imaging-capabilities", 20}, {"image-descriptor", 16},
    {"image-handles-descriptor", 24}, {"image-properties", 16}, {"images-listing", 14},
    {"attachment", 10}, {"attachment-formats", 18}, {"image", 5}, {"image-formats", 13},
    {"native", 6}, {"variant", 7}, {"DPOF-options", 12}, {"filtering-parameters", 20},
    {"preferred-format", 16}, {"charset", 7}, {"content-type", 12}, {"created", 7},
    {"encoding", 8}, {"modified", 8}, {"maxsize", 7}, {"name", 4}, {"pixel", 5}, {"size", 4},
    {"transformation", 14}, {"handle", 6}, {"friendly-name", 13}, {"type", 4},
    {"character-stamp", 15}, {"index-print", 11}, {"multiple-image-print", 20},
    {"number-sets", 11}, {"specific-size-print", 19}, {"standard-print", 14}, {"trimming", 8},
    {"version", 7}, {"unknown", 7}, {"", 0},
};

namespace {

// Allowed children by enclosing element (0: the document), each row ended by 0.
constexpr uint8_t bip_xp_ptbl[16][9] = {
    {0},  // the document: any of 1..15 (see lookup)
    {36, 7},
    {36, 15, 10, 8, 14, 13},
    {36, 9},
    {36, 14},
    {36, 11, 12, 7, 26, 27},
    {36, 9},
    {22, 16, 17, 18, 24, 20},
    {16, 17},
    {26, 18, 20, 19, 23, 24, 21, 25},
    {19, 23, 21},
    {19, 23, 24},
    {19, 23, 21, 25},
    {34, 30, 31, 33, 32, 29, 35},
    {18, 20, 19, 23},
    {19, 23, 25, 21},
};

// The same name is accepted only where its parent allows it: "size" inside "image" (row 9) gives
// 24, but inside "filtering-parameters" (row 14) it is unknown. Parents above 15 have no row, so
// anything inside them is unknown.
uint8_t lookup(uint8_t parent, const tXML_STR &name) {
  if (parent > 15 || name.p == nullptr) return BIP_XT_UNKNOWN;
  auto matches = [&](uint8_t id) {
    // Names are slices of the input without a terminator, so the length is compared first and then
    // the bytes.
    return name.len == bip_xp_ttbl[id].len && memcmp(name.p, bip_xp_ttbl[id].name, name.len) == 0;
  };
  if (parent == 0) {
    for (uint8_t id = 1; id <= 15; id++)
      if (matches(id)) return id;
    return BIP_XT_UNKNOWN;
  }
  // Rows shorter than the array are padded with zeros, which are skipped and never matched.
  for (uint8_t id : bip_xp_ptbl[parent])
    if (id != 0 && matches(id)) return id;
  return BIP_XT_UNKNOWN;
}

// False means the list is full; the callback then returns 0, which stops the parser so the driver
// can empty the list.
bool append(tBIP_XP_STATE *st, const char *p_val, uint16_t len, uint8_t id, uint8_t depth) {
  if (st->num_tokens >= st->max_tokens) return false;
  st->p_tokens[st->num_tokens++] = {p_val, len, id, depth};
  return true;
}

bool is_delim(char c) { return c == ':' || c == '=' || c == '/' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The state's own bookkeeping beside the parser's stack: elements deeper than the stack
// are counted, so their end tags never pop a level they did not push.
struct tBIP_XP_EXTRA {
  // Open elements that were counted and not pushed, because the stack was full.
  uint8_t over;
  // Value of over after the last whole statement, restored when a statement is cut off.
  uint8_t stm_over;
  // Number of tokens after the last whole statement, restored with it.
  uint8_t stm_tok;
};

}  // namespace

// Kept after the state in the same buffer.
static tBIP_XP_EXTRA *extra_of(tBIP_XP_STATE *st) { return reinterpret_cast<tBIP_XP_EXTRA *>(st + 1); }

// Returns 1 to go on and 0 to stop, except for XML_QUERY, where the result is the answer. lvl is a
// reference to the parser's own level, so changing it here moves the parser's stack.
int bip_xml_cback(tXML_EVT event, tXML_MEVT_DATA *p, void *p_usr) {
  auto *st = static_cast<tBIP_XP_STATE *>(p_usr);
  tBIP_XP_EXTRA *x = extra_of(st);
  UINT8 &lvl = p->stk_lvl;
  switch (event) {
    case XML_TAG: {
      // Stop between statements while the list still has room for a whole one: a statement
      // stopped inside has had its references resolved in place and is read again decoded.
      uint8_t reserve = st->max_tokens < BIP_XML_STM_TOKENS ? st->max_tokens : BIP_XML_STM_TOKENS;
      // When the list is shorter than BIP_XML_STM_TOKENS the reserve is the whole list, so a new
      // tag is refused as soon as one token is held and each round carries one statement.
      if (st->num_tokens && st->num_tokens + reserve > st->max_tokens) return 0;
      // Beneath an element that was not pushed, stk[lvl] is no longer the real parent, so nothing
      // may be matched against it.
      uint8_t id = x->over ? static_cast<uint8_t>(BIP_XT_UNKNOWN) : lookup(p->stk[lvl], p->tag.name);
      if (lvl + 1 < XML_STACK_SIZE && !x->over) {
        p->stk[++lvl] = id;  // an unknown element is pushed too, so its end tag pops it
      } else {
        // Once one element is counted, everything inside it is counted too, even if a level were
        // free; otherwise the end tags would be matched in the wrong order.
        x->over++;
      }
      // The outermost element decides the object type, once. Its table index is used directly as
      // the type, so ids 1 to 6 and the object constants must stay equal. The mask ignores the
      // continuation flag.
      if (id >= 1 && id <= 6 && (st->obj & 0x7F) == 0 && lvl == 1) st->obj = id;
      return append(st, nullptr, 0, id, lvl) ? 1 : 0;
    }
    case XML_TAG_END: {
      // Closes a start tag's run of attribute tokens. The fillers rely on this mark to know where
      // an element's data ends.
      if (!append(st, nullptr, 0, p->tag.empty ? BIP_XT_EMPTY_END : BIP_XT_TAG_END, lvl)) return 0;
      if (p->tag.empty) {
        // An empty element has no separate end tag, so its level is given back here.
        if (x->over) x->over--;
        else if (lvl > 0) lvl--;
      }
      return 1;
    }
    case XML_ATTRIBUTE: {
      // Attributes are looked up as children of the element just pushed. A known one is recorded
      // one level deeper: a handle of an image at level 2 has depth 3.
      uint8_t id = x->over ? static_cast<uint8_t>(BIP_XT_UNKNOWN) : lookup(p->stk[lvl], p->tag.name);
      uint8_t depth = static_cast<uint8_t>(id != BIP_XT_UNKNOWN ? lvl + 1 : lvl);
      return append(st, p->tag.value.p, p->tag.value.len, id, depth) ? 1 : 0;
    }
    case XML_ETAG:
      if (x->over) {
        x->over--;
      } else if (lvl > 0) {
        p->stk[lvl] = 0;
        lvl--;
        // Back at level 0 the outermost element has ended, which XML_QUERY then reports. End tags
        // add no token.
        st->closed = lvl == 0 ? 1 : 0;
      }
      return 1;
    case XML_STM_DONE:
      // Marks a point to return to: depth, overflow count and token count all belong to the same
      // whole statement.
      st->stm_lvl = lvl;
      x->stm_over = x->over;
      x->stm_tok = st->num_tokens;
      return 1;
    case XML_PARTIAL:
      // The statement comes again: back to the depth and tokens after the last whole one.
      lvl = st->stm_lvl;
      x->over = x->stm_over;
      // Drops the tokens of the unfinished statement, which would otherwise be in the list twice
      // once it is read again.
      st->num_tokens = x->stm_tok;
      BIP_TRACE_DEBUG("adjust due to XML_PARTIAL");
      return 1;
    case XML_COPY: {
      char *area = p->copy.p_last_bfr;
      size_t used = p->copy.used;
      // If the text carried over from the previous piece stops inside a word, the rest of that
      // word is copied behind it up to the next delimiter. With "<image hand" carried over and
      // "le=" next, the area becomes "<image handle".
      if (area && used && used < BIP_XML_AREA_SIZE && !is_delim(area[used - 1])) {
        // One byte is held back for the terminator, and the loop also stops at the end of the new
        // input.
        size_t room = BIP_XML_AREA_SIZE - used - 1, n = 0;
        while (n < room && p->copy.p_begin + n < st->xml.p_end && !is_delim(p->copy.p_begin[n])) {
          area[used + n] = p->copy.p_begin[n];
          n++;
        }
        area[used + n] = '\0';
        BIP_TRACE_DEBUG("XML_COPY: %s", area);
      }
      return 1;
    }
    case XML_QUERY:
      return st->closed;
    default:
      return 1;
  }
}

tBIP_XP_STATE *bip_xp_init(tBIP_XP_STATE **pp) {
  // A state left from an earlier object is freed first. That also nulls *pp, so it stays null if
  // the allocation below fails.
  bip_xp_free(pp);
  // One buffer holds the state and, right after it, the extra fields that extra_of finds at st +
  // 1. Those are all single bytes, so the place needs no alignment.
  auto *st = static_cast<tBIP_XP_STATE *>(GKI_getbuf(sizeof(tBIP_XP_STATE) + sizeof(tBIP_XP_EXTRA)));
  if (st == nullptr) return nullptr;
  memset(st, 0, sizeof(tBIP_XP_STATE) + sizeof(tBIP_XP_EXTRA));
  XML_InitPars(&st->xml, bip_xml_cback, st);
  // The area is where the parser keeps the unread end of a piece until the next one arrives.
  st->xml.last_bfr.p = st->area;
  st->xml.last_bfr.len = BIP_XML_AREA_SIZE;
  *pp = st;
  return st;
}

void bip_xp_free(tBIP_XP_STATE **pp) {
  // Nulling the pointer afterwards makes a repeated free harmless.
  if (*pp) GKI_freebuf(*pp);
  *pp = nullptr;
}

tXML_RESULT bip_xp_parse(tBIP_XP_STATE *st, char *p_text, uint16_t len, tBIP_XML_TOKEN *p_tokens,
                         uint8_t max_tokens, tBIP_XP_TARGET *p_target) {
  // An empty piece, or no state at all, counts as success and changes nothing.
  if (st == nullptr || len == 0 || p_text == nullptr) return XML_SUCCESS;
  bip_int_trace_xml(p_text, len);
  // Lives outside the loop so that each round goes on from where the last one stopped. The text is
  // parsed in place and may be altered.
  tXML_MUL_INPUT in{p_text, p_text, p_text + len};
  for (;;) {
    BIP_TRACE_DEBUG("bip_xp_parse obj: %x", st->obj);
    st->p_tokens = p_tokens;
    st->num_tokens = 0;
    st->max_tokens = max_tokens;
    // The token list starts empty each round, so the restart mark has to go back to 0 with it; an
    // old mark would bring back stale tokens.
    extra_of(st)->stm_tok = 0;
    tXML_RESULT r = XML_MulParse(&st->xml, &in);
    BIP_TRACE_DEBUG("bip_xp_parse obj: %x, max: %d, num: %d, res: %d", st->obj, max_tokens, st->num_tokens, r);
    // Leaves before the fill, so tokens gathered in this round are not delivered.
    if (r == XML_BFR_BUSY) return r;
    // Without a known outermost element there is no filler to choose, and the tokens are dropped.
    if (st->num_tokens && (st->obj & 0x7F)) {
      bip_int_fill_evt_data(st->obj, p_target, p_tokens, st->num_tokens);
      // Set after the first delivery and kept across pieces, so the fillers do not look for the
      // object's opening tag again or clear what is already filled.
      st->obj |= BIP_XO_CONT;
    }
    // XML_STOPPED means the callback ran out of list space; the tokens have just been used, so the
    // next round can reuse the list. Any other result ends this piece.
    if (r != XML_STOPPED) return r;
    if (st->num_tokens == 0) {
      // One statement has more tokens than the list holds: it would stop again forever.
      BIP_TRACE_WARNING("bip_xp_parse: a statement needs more than %d tokens", max_tokens);
      return XML_ERR;
    }
  }
}

// ---- Fillers --------------------------------------------------------------------------------
namespace {

// A token without a value becomes an empty string, and longer text is cut to the field.
void copy_val(char *dst, size_t size, const tBIP_XML_TOKEN &t) { bip_copy_text(dst, size, t.p_val, t.len); }

// Decimal at the start of [p, end); *pp moves past it. Saturates rather than wraps.
uint32_t dec(const char **pp, const char *end) {
  uint32_t v = 0;
  const char *p = *pp;
  while (p < end && *p >= '0' && *p <= '9') {
    uint32_t d = static_cast<uint32_t>(*p - '0');
    // Tests before multiplying. At 429496729 the digit 5 still fits and gives 4294967295, while 6
    // would overflow and yields the maximum, which further digits leave unchanged.
    v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
    p++;
  }
  *pp = p;
  return v;
}

// Text without leading digits gives 0, and anything after the digits is ignored.
uint32_t dec_val(const tBIP_XML_TOKEN &t) {
  const char *p = t.p_val;
  return p ? dec(&p, p + t.len) : 0;
}

// Clamps and does not wrap: 70000 becomes 65535, not 4464.
uint16_t u16(uint32_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

// Looks at the first character only, so "1" and "10" both count as set.
bool starts_1(const tBIP_XML_TOKEN &t) { return t.p_val && t.len && t.p_val[0] == '1'; }

void read_pixel_tok(const tBIP_XML_TOKEN &t, uint16_t *w, uint16_t *h, uint16_t *w2, uint16_t *h2) {
  // Without a value the four numbers keep what they held.
  if (t.p_val) bip_int_read_pixel(t.p_val, t.len, w, h, w2, h2);
}

// Image descriptor fields until the element's 39; the tokens used (the 39 included), or 0.
uint8_t fill_img_desc(tBIP_IMAGE_DESC *d, const tBIP_XML_TOKEN *t, uint8_t num) {
  // Only size and transformation are cleared here; encoding and pixel sizes keep their old
  // contents unless a token sets them.
  d->size = 0;
  d->transformation = 0;
  static const char *const trns[] = {"stretch", "fill", "crop"};
  for (uint8_t i = 0; i < num; i++) {
    switch (t[i].id) {
      case BIP_XT_ENCODING: copy_val(d->encoding, sizeof d->encoding, t[i]); break;
      case BIP_XT_MAXSIZE:
      // Both names write the same field, so the later token wins.
      case BIP_XT_SIZE: d->size = dec_val(t[i]); break;
      case BIP_XT_PIXEL: read_pixel_tok(t[i], &d->width, &d->height, &d->width2, &d->height2); break;
      case BIP_XT_TRANS:
        // Stores the list position plus one, so "crop" gives 3 and 0 means none was named. The
        // length test accepts a leading part as well: "cr" also gives 3.
        for (uint8_t k = 0; k < 3; k++)
          if (t[i].p_val && t[i].len && t[i].len <= strlen(trns[k]) && memcmp(t[i].p_val, trns[k], t[i].len) == 0) {
            d->transformation = static_cast<uint8_t>(k + 1);
            break;
          }
        break;
      case BIP_XT_EMPTY_END: return static_cast<uint8_t>(i + 1);
      default: break;
    }
  }
  BIP_TRACE_DEBUG("bip_int_fill_img_desc end:%d, xx:%d", 0, num);
  // Zero tells the caller that no end mark was found; callers then treat all remaining tokens as
  // used.
  return 0;
}

// Image format fields (no transformation) until the 39; tokens used or 0.
uint8_t fill_img_fmt(tBIP_IMAGE_DESC *d, const tBIP_XML_TOKEN *t, uint8_t num) {
  // Clears nothing itself, so the caller has to prepare the descriptor: desc_item zeroes it, and
  // the native format gets its size reset.
  for (uint8_t i = 0; i < num; i++) {
    switch (t[i].id) {
      case BIP_XT_ENCODING: copy_val(d->encoding, sizeof d->encoding, t[i]); break;
      case BIP_XT_MAXSIZE:
      case BIP_XT_SIZE: d->size = dec_val(t[i]); break;
      case BIP_XT_PIXEL: read_pixel_tok(t[i], &d->width, &d->height, &d->width2, &d->height2); break;
      case BIP_XT_EMPTY_END: return static_cast<uint8_t>(i + 1);
      default: break;
    }
  }
  BIP_TRACE_DEBUG("bip_int_fill_img_fmt end:%d, xx:%d", 0, num);
  return 0;
}

// Tokens up to the next 39 (included), or all of them.
uint8_t to_end(const tBIP_XML_TOKEN *t, uint8_t num) {
  for (uint8_t i = 0; i < num; i++)
    if (t[i].id == BIP_XT_EMPTY_END) return static_cast<uint8_t>(i + 1);
  // Without an end mark all tokens count as used, so the caller's index lands on the end and its
  // loop finishes.
  return num;
}

void mark_truncated(tBIP_XP_TARGET *tg, uint8_t *rec_flag, const char *what) {
  // Warns once per target, however many entries or lists overflow; the record's own flag is still
  // set for each list.
  if (!tg->truncated) BIP_TRACE_WARNING("bip: %s list full, the rest is left out", what);
  tg->truncated = 1;
  if (rec_flag) *rec_flag = 1;
}

void fill_att_desc(tBIP_ATTACH_DESC *d, const tBIP_XML_TOKEN *t, uint8_t num) {
  d->size = 0;
  // Each field with a bit is valid only when that bit is set; others keep their old text. Size has
  // no bit, and 0 stands for absent.
  d->present = 0;
  for (uint8_t i = 0; i < num; i++) {
    switch (t[i].id) {
      case BIP_XT_CHARSET: copy_val(d->charset, sizeof d->charset, t[i]); d->present |= BIP_ATT_CHARSET; break;
      case BIP_XT_CONTENT_TYPE:
        copy_val(d->content_type, sizeof d->content_type, t[i]);
        d->present |= BIP_ATT_CONTENT_TYPE;
        break;
      case BIP_XT_CREATED: copy_val(d->created, sizeof d->created, t[i]); d->present |= BIP_ATT_CREATED; break;
      case BIP_XT_NAME: copy_val(d->name, sizeof d->name, t[i]); d->present |= BIP_ATT_NAME; break;
      case BIP_XT_SIZE: d->size = dec_val(t[i]); break;
      default: break;
    }
  }
}

// "from-to" or "from" into the two timestamps.
void split_range(const tBIP_XML_TOKEN &t, char *from, char *to) {
  // memchr must not be given a null pointer, so a missing value is replaced by an empty string.
  const char *p = t.p_val ? t.p_val : "";
  const char *h = static_cast<const char *>(memchr(p, '-', t.len));
  // For "abc-de" n is 3, so the first part gets three characters and the second 6 - 3 - 1 = 2.
  // Without a dash the whole text is the start and the end is left empty.
  size_t n = h ? static_cast<size_t>(h - p) : t.len;
  bip_copy_text(from, BIP_TIMESTAMP_SIZE, p, n);
  if (h) bip_copy_text(to, BIP_TIMESTAMP_SIZE, h + 1, t.len - n - 1);
  else to[0] = '\0';
}

void fill_hdl_desc(tBIP_IMG_HDL_DESC *d, const tBIP_XML_TOKEN *t, uint8_t num) {
  // The filter bits record which criteria were given, so an empty value still counts as a
  // criterion.
  d->filter = 0;
  for (uint8_t i = 0; i < num; i++) {
    switch (t[i].id) {
      case BIP_XT_CREATED: split_range(t[i], d->created_from, d->created_to); d->filter |= BIP_FILTER_CREATED; break;
      case BIP_XT_MODIFIED:
        split_range(t[i], d->modified_from, d->modified_to);
        d->filter |= BIP_FILTER_MODIFIED;
        break;
      case BIP_XT_ENCODING: copy_val(d->encoding, sizeof d->encoding, t[i]); d->filter |= BIP_FILTER_ENCODING; break;
      case BIP_XT_PIXEL:
        read_pixel_tok(t[i], &d->width, &d->height, &d->width2, &d->height2);
        d->filter |= BIP_FILTER_PIXEL;
        break;
      default: break;
    }
  }
}

void fill_img_list(tBIP_IMG_LIST_PART *l, tBIP_XP_TARGET *tg, const tBIP_XML_TOKEN *t, uint8_t num) {
  // Can start false in every round because the callback stops between statements, so an image tag
  // and its attributes arrive together.
  bool in_image = false;
  tBIP_IMAGE_LIST_ENTRY scratch;
  auto cur = [&]() -> tBIP_IMAGE_LIST_ENTRY & {
    // Once the list is full, or if there is none, writes land in scratch, so the cases below need
    // no bounds checks of their own.
    return l->p_entries && l->num_entries < l->max_entries ? l->p_entries[l->num_entries] : scratch;
  };
  // Attributes may be absent, so the entry is zeroed first and missing ones read as empty strings.
  memset(&cur(), 0, sizeof scratch);
  for (uint8_t i = 0; i < num; i++) {
    switch (t[i].id) {
      case BIP_XT_IMAGE: in_image = true; break;
      case BIP_XT_CREATED: if (in_image) copy_val(cur().created, BIP_TIMESTAMP_SIZE, t[i]); break;
      case BIP_XT_MODIFIED: if (in_image) copy_val(cur().modified, BIP_TIMESTAMP_SIZE, t[i]); break;
      case BIP_XT_HANDLE: if (in_image) copy_val(cur().handle, BIP_IMG_HDL_SIZE, t[i]); break;
      case BIP_XT_EMPTY_END:
        // End marks of other elements must not count as an image.
        if (!in_image) break;
        in_image = false;
        if (l->p_entries && l->num_entries < l->max_entries) {
          l->num_entries++;
        } else {
          // With room for two entries, a third image leaves num_entries at 2 and only sets the
          // flags.
          mark_truncated(tg, &l->truncated, "images");
        }
        // cur() now refers to the next slot, or to scratch, which must not show the previous
        // image's values.
        memset(&cur(), 0, sizeof scratch);
        break;
      default: break;
    }
  }
}

// One image descriptor item of a list behind the record, filled by `fill`; a full list
// marks the record truncated. Returns the tokens it takes.
uint8_t desc_item(tBIP_XP_TARGET *tg, UINT8 *p_count, UINT8 *rec_flag, const char *what,
                  uint8_t (*fill)(tBIP_IMAGE_DESC *, const tBIP_XML_TOKEN *, uint8_t), const tBIP_XML_TOKEN *rest,
                  uint8_t left) {
  tBIP_IMAGE_DESC scratch{};
  bool room = tg->p_descs && *p_count < tg->max_descs;
  // A full list still runs the filler into scratch, because its return value is needed to step
  // past the item.
  tBIP_IMAGE_DESC *d = room ? &tg->p_descs[*p_count] : &scratch;
  memset(d, 0, sizeof *d);
  uint8_t used = fill(d, rest, left);
  if (used) {
    // An item counts only when its end mark was seen, so a half-read one is never included.
    if (room) (*p_count)++;
    else mark_truncated(tg, rec_flag, what);
  }
  // Never 0 while tokens remain, so the caller always moves forward.
  return used ? used : left;
}

void fill_img_caps(tBIP_IMAGING_CAPS *c, tBIP_XP_TARGET *tg, bool cont, const tBIP_XML_TOKEN *t, uint8_t num) {
  uint8_t i = 0;
  BIP_TRACE_DEBUG("bip_int_fill_img_caps end_prop:%d, cont:%d", num, cont);
  if (!cont) {
    while (i < num && t[i].id != BIP_XT_TAG_END) i++;
    // Steps over the mark that ends the outermost tag; the attributes before it are not stored.
    if (i < num) i++;
  }
  while (i < num) {
    uint8_t id = t[i++].id;
    // Starts after the element's own token, so the counts returned by the helpers are added to i
    // as it stands.
    const tBIP_XML_TOKEN *rest = t + i;
    uint8_t left = static_cast<uint8_t>(num - i);
    switch (id) {
      case BIP_XT_PREF_FMT: {
        uint8_t used = fill_img_desc(&c->preferred, rest, left);
        c->present |= BIP_CAPS_PREF_FMT;
        i = static_cast<uint8_t>(i + (used ? used : left));
        break;
      }
      case BIP_XT_IMG_FMTS:
        // Points at the start of the caller's array each time, while the count runs on across
        // elements and rounds. Neither count is reset in this function, so both must be zero
        // before the first round.
        c->p_img_fmts = tg->p_descs;
        i = static_cast<uint8_t>(i + desc_item(tg, &c->num_img_fmts, &c->truncated, "image formats", fill_img_fmt, rest, left));
        break;
      case BIP_XT_ATT_FMTS: {
        // p_items has no type of its own: here it holds tBIP_ATTACH_FMT, for image properties
        // tBIP_ATTACH_ITEM, and max_items counts in that unit.
        auto *items = static_cast<tBIP_ATTACH_FMT *>(tg->p_items);
        c->p_att_fmts = items;
        tBIP_ATTACH_FMT scratch{};
        bool room = items && c->num_att_fmts < tg->max_items;
        tBIP_ATTACH_FMT *f = room ? &items[c->num_att_fmts] : &scratch;
        memset(f, 0, sizeof *f);
        uint8_t used = to_end(rest, left);
        for (uint8_t k = 0; k < used; k++) {
          if (rest[k].id == BIP_XT_CONTENT_TYPE) copy_val(f->content_type, sizeof f->content_type, rest[k]);
          if (rest[k].id == BIP_XT_CHARSET) copy_val(f->charset, sizeof f->charset, rest[k]);
          if (rest[k].id == BIP_XT_EMPTY_END) {
            if (room) c->num_att_fmts++;
            else mark_truncated(tg, &c->truncated, "attachment formats");
          }
        }
        i = static_cast<uint8_t>(i + used);
        break;
      }
      case BIP_XT_FILTER: {
        c->present |= BIP_CAPS_FILTER;
        // Cleared first because only the attributes present are written below.
        c->filter_created = c->filter_modified = c->filter_encoding = c->filter_pixel = 0;
        uint8_t used = to_end(rest, left);
        for (uint8_t k = 0; k < used; k++) {
          uint8_t v = starts_1(rest[k]) ? 1 : 0;
          if (rest[k].id == BIP_XT_CREATED) c->filter_created = v;
          if (rest[k].id == BIP_XT_MODIFIED) c->filter_modified = v;
          if (rest[k].id == BIP_XT_ENCODING) c->filter_encoding = v;
          if (rest[k].id == BIP_XT_PIXEL) c->filter_pixel = v;
        }
        i = static_cast<uint8_t>(i + used);
        break;
      }
      case BIP_XT_DPOF: {
        c->present |= BIP_CAPS_DPOF;
        c->dpof_standard = c->dpof_index = c->dpof_multiple = c->dpof_specific_size = 0;
        c->dpof_number_sets = c->dpof_char_stamp = c->dpof_trimming = 0;
        uint8_t used = to_end(rest, left);
        for (uint8_t k = 0; k < used; k++) {
          uint8_t v = starts_1(rest[k]) ? 1 : 0;
          switch (rest[k].id) {
            case BIP_XT_NUMBER_SETS: {
              uint32_t n = dec_val(rest[k]);
              // Number sets is a count and not a flag, and is limited to the byte it is stored in:
              // "300" becomes 255.
              c->dpof_number_sets = static_cast<uint8_t>(n > 255 ? 255 : n);
              break;
            }
            case BIP_XT_STD_PRINT: c->dpof_standard = v; break;
            case BIP_XT_INDEX_PRINT: c->dpof_index = v; break;
            case BIP_XT_MULTI_PRINT: c->dpof_multiple = v; break;
            case BIP_XT_SIZE_PRINT: c->dpof_specific_size = v; break;
            case BIP_XT_CHAR_STAMP: c->dpof_char_stamp = v; break;
            case BIP_XT_TRIMMING: c->dpof_trimming = v; break;
            default: break;
          }
        }
        i = static_cast<uint8_t>(i + used);
        break;
      }
      default: break;
    }
  }
}

void fill_img_props(tBIP_IMAGE_PROPS *pr, tBIP_XP_TARGET *tg, bool cont, const tBIP_XML_TOKEN *t, uint8_t num) {
  uint8_t i = 0;
  // Runs only on the first delivery; repeating it later would throw away variants and attachments
  // already counted.
  if (!cont) {
    pr->native.encoding[0] = '\0';
    pr->p_variants = nullptr;
    pr->p_attachments = nullptr;
    pr->num_variants = pr->num_attachments = 0;
    pr->friendly_name[0] = '\0';
    // For tokens 5, 26, TAG_END, 11, 19, EMPTY_END this stops at index 2 with the handle stored,
    // and the main loop starts at 3 with the native format, whose filler then takes the last two.
    for (; i < num && t[i].id != BIP_XT_TAG_END; i++) {
      if (t[i].id == BIP_XT_HANDLE) copy_val(pr->handle, sizeof pr->handle, t[i]);
      if (t[i].id == BIP_XT_FRIENDLY) copy_val(pr->friendly_name, sizeof pr->friendly_name, t[i]);
    }
    if (i < num) i++;
  }
  while (i < num) {
    uint8_t id = t[i++].id;
    const tBIP_XML_TOKEN *rest = t + i;
    uint8_t left = static_cast<uint8_t>(num - i);
    switch (id) {
      case BIP_XT_NATIVE: {
        // fill_img_fmt does not clear the size, so an old value would remain when the attribute is
        // missing.
        pr->native.size = 0;
        uint8_t used = fill_img_fmt(&pr->native, rest, left);
        i = static_cast<uint8_t>(i + (used ? used : left));
        break;
      }
      case BIP_XT_VARIANT:
        pr->p_variants = tg->p_descs;
        // Variants use the filler that also reads a transformation, unlike the native format.
        i = static_cast<uint8_t>(i + desc_item(tg, &pr->num_variants, &pr->truncated, "variants", fill_img_desc, rest, left));
        break;
      case BIP_XT_ATTACHMENT: {
        auto *items = static_cast<tBIP_ATTACH_ITEM *>(tg->p_items);
        pr->p_attachments = items;
        tBIP_ATTACH_ITEM scratch{};
        bool room = items && pr->num_attachments < tg->max_items;
        tBIP_ATTACH_ITEM *a = room ? &items[pr->num_attachments] : &scratch;
        memset(a, 0, sizeof *a);
        uint8_t used = to_end(rest, left);
        for (uint8_t k = 0; k < used; k++) {
          switch (rest[k].id) {
            case BIP_XT_CHARSET: copy_val(a->charset, sizeof a->charset, rest[k]); break;
            case BIP_XT_CONTENT_TYPE: copy_val(a->content_type, sizeof a->content_type, rest[k]); break;
            case BIP_XT_CREATED: copy_val(a->created, sizeof a->created, rest[k]); break;
            case BIP_XT_MODIFIED: copy_val(a->modified, sizeof a->modified, rest[k]); break;
            case BIP_XT_NAME: copy_val(a->name, sizeof a->name, rest[k]); break;
            case BIP_XT_SIZE: a->size = dec_val(rest[k]); break;
            case BIP_XT_EMPTY_END:
              // The attachment is counted only here, at its end mark; when there is no room its
              // values have gone to scratch.
              if (room) pr->num_attachments++;
              else mark_truncated(tg, &pr->truncated, "attachments");
              break;
            default: break;
          }
        }
        i = static_cast<uint8_t>(i + used);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

void bip_int_read_pixel(const char *p, uint16_t len, uint16_t *w, uint16_t *h, uint16_t *w2, uint16_t *h2) {
  // "640*480" gives 640 and 480 with the second pair 0. "80**-640*480" gives 80 and 0, then 640
  // and 480; the doubled asterisk stands for a height that is not given.
  const char *end = p + len;
  *w = u16(dec(&p, end));
  // Without an asterisk only the width is written, and the other three values stay as the caller
  // left them.
  if (p >= end || *p != '*') return;
  p++;
  if (p < end && *p == '*') {
    *h = 0;
    p++;
  } else {
    *h = u16(dec(&p, end));
  }
  if (p < end && *p == '-') {
    p++;
    *w2 = u16(dec(&p, end));
    // Steps over one character whatever it is, and only if there is one, so a range that ends
    // early gives a height of 0.
    if (p < end) p++;  // the asterisk
    *h2 = u16(dec(&p, end));
  } else {
    *w2 = *h2 = 0;
  }
}

void bip_int_fill_evt_data(uint8_t obj, tBIP_XP_TARGET *tg, const tBIP_XML_TOKEN *t, uint8_t num) {
  // Only the capabilities and properties fillers need the flag, since they begin with an outermost
  // tag to skip. The listing filler goes on from its stored num_entries.
  bool cont = (obj & BIP_XO_CONT) != 0;
  uint8_t type = obj & 0x7F;
  BIP_TRACE_DEBUG("bip_int_fill_evt_data op:%d, cont:%d, num_prop:%d", type, cont, num);
  // Without a record to fill the tokens are dropped quietly, so text can be parsed with no target.
  if (tg == nullptr || tg->p_rec == nullptr || num == 0) return;
  switch (type) {
    case BIP_XO_ATT_DESC: fill_att_desc(static_cast<tBIP_ATTACH_DESC *>(tg->p_rec), t, num); break;
    case BIP_XO_IMG_CAPS: fill_img_caps(static_cast<tBIP_IMAGING_CAPS *>(tg->p_rec), tg, cont, t, num); break;
    case BIP_XO_IMG_DESC: fill_img_desc(static_cast<tBIP_IMAGE_DESC *>(tg->p_rec), t, num); break;
    case BIP_XO_IMG_HDL_DESC: fill_hdl_desc(static_cast<tBIP_IMG_HDL_DESC *>(tg->p_rec), t, num); break;
    case BIP_XO_IMG_PROPS: fill_img_props(static_cast<tBIP_IMAGE_PROPS *>(tg->p_rec), tg, cont, t, num); break;
    case BIP_XO_IMG_LIST: fill_img_list(static_cast<tBIP_IMG_LIST_PART *>(tg->p_rec), tg, t, num); break;
    default: break;
  }
}
