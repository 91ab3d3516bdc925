// The streaming XML parser: a small non-validating scanner that checks the shape of each
// statement, reports pointers into the caller's text, and keeps one unfinished statement
// between two buffers in the retained area.
#include <cstring>

#include "bt_trace.h"
#include "xml_api.h"

namespace {

// The parser's debug lines go out only when the layer's level (GOEP's byte) is above
// debug, so a bench or a fuzz run does not log every call.
// The level is read once per call.
bool xml_trace_on = false;
bool xml_warn_on = false;
#define XML_TRACE(...)                                                          \
  do {                                                                          \
    if (xml_trace_on) LogMsg(TRACE_LAYER_XML | TRACE_TYPE_DEBUG, __VA_ARGS__); \
  } while (0)

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

bool is_name_delim(char c, bool split) {
  switch (c) {
    case ':': return !split;
    case '=': case '/': case '>': case ' ': case '\t': case '\n': case '\r': return true;
    default: return false;
  }
}

void set_res(tXML_MUL_STATE *st, UINT16 res) {
  UINT16 cur = st->pars_res;
  switch (res) {
    case XML_WARNING: if (cur == XML_SUCCESS) st->pars_res = res; break;
    case XML_STOPPED:
    case XML_ERR: if (cur <= XML_WARNING) st->pars_res = res; break;
    case XML_SAVED: if (cur <= XML_WARNING || cur == XML_ERR) st->pars_res = res; break;
    default: break;
  }
}

bool in_area(const tXML_MUL_STATE *st, const char *p) {
  return st->last_bfr.p != nullptr && p >= st->last_bfr.p && p < st->last_bfr.p + st->last_bfr.len;
}

// The current character is left behind: the counting tracker grows by one. A token that
// began in the retained text gets its continuation copied behind it, so the callback sees
// it whole; what does not fit in the area marks the token as too long.
void leave(tXML_MUL_STATE *st) {
  if (st->p_copy == nullptr || !st->has_ch || st->p_ch == nullptr) return;
  tXML_STR &t = st->copy_name ? st->name : st->value;
  char *dst = t.p + t.len;
  if (st->p_ch != dst) {
    if (in_area(st, t.p) && dst + 1 < st->last_bfr.p + st->last_bfr.len) {
      *dst = *st->p_ch;
    } else {
      st->copy_full = 1;
      return;
    }
  }
  t.len++;
}

// One raw character from the retained text, then from the buffer.
bool raw(tXML_MUL_STATE *st, char **pos) {
  if (st->used_last_bfr != 0) {
    char *end = st->last_bfr.p + st->used_last_bfr;
    if (st->p_cur >= st->last_bfr.p && st->p_cur < end) {
      if (*st->p_cur != '\0') {
        *pos = st->p_cur++;
        if (st->p_cur == end) {
          st->p_cur = st->p_begin;
          st->used_last_bfr = 0;
        }
        return true;
      }
      st->used_last_bfr = 0;  // a NUL ends the retained text early
      st->p_cur = st->p_begin;
    }
  }
  if (st->p_cur != nullptr && st->p_cur >= st->p_begin && st->p_cur < st->p_end) {
    *pos = st->p_cur++;
    return true;
  }
  return false;
}

bool next_slow(tXML_MUL_STATE *st);

// The token being counted lies in the buffer (or none is): no copy behind retained text.
inline bool plain_tracking(const tXML_MUL_STATE *st) {
  if (st->p_copy == nullptr) return true;
  const tXML_STR &t = st->copy_name ? st->name : st->value;
  return !in_area(st, t.p);
}

// One character from the buffer without the retained text, CR or a pending LF: the
// common case, kept small.
inline bool next(tXML_MUL_STATE *st) {
  char *p = st->p_cur;
  if (st->used_last_bfr == 0 && st->has_ch && p != nullptr && p >= st->p_begin && p < st->p_end &&
      *p != '\r' && !(st->cr_seen && *p == '\n') && st->p_ch != nullptr && plain_tracking(st)) {
    if (st->p_copy != nullptr) (st->copy_name ? st->name : st->value).len++;
    st->p_ch = p;
    st->p_cur = p + 1;
    st->cr_seen = 0;
    st->ch = *p;
    return true;
  }
  return next_slow(st);
}

// Moves to the next `stop` character (or the end of the input), counting the span.
void scan_to(tXML_MUL_STATE *st, char stop) {
  while (st->has_ch && st->ch != stop) {
    if (st->used_last_bfr == 0 && st->p_cur != nullptr && st->p_cur >= st->p_begin && st->p_cur <= st->p_end &&
        st->p_ch != nullptr && plain_tracking(st)) {
      char *q = static_cast<char *>(memchr(st->p_cur, stop, st->p_end - st->p_cur));
      char *to = q ? q : st->p_end;
      if (st->p_copy != nullptr) {
        tXML_STR &t = st->copy_name ? st->name : st->value;
        t.len = static_cast<UINT16>(t.len + (to - st->p_ch));
      }
      if (q == nullptr) {
        st->has_ch = 0;
        st->ch = '\0';
        st->cr_seen = 0;
        st->p_ch = st->p_end;
        st->p_cur = st->p_end;
        return;
      }
      st->p_ch = q;
      st->p_cur = q + 1;
      st->cr_seen = 0;
      st->ch = stop;
      return;
    }
    next(st);
  }
}

bool next_slow(tXML_MUL_STATE *st) {
  leave(st);
  char *pos = nullptr;
  for (;;) {
    if (!raw(st, &pos)) {
      st->has_ch = 0;
      st->ch = '\0';
      st->cr_seen = 0;
      st->p_ch = st->p_end;
      return false;
    }
    if (*pos == '\n' && st->cr_seen) {
      // The LF of a CR LF pair is passed over but still counts in the token's span.
      st->cr_seen = 0;
      st->p_ch = pos;
      leave(st);
      continue;
    }
    break;
  }
  st->p_ch = pos;
  st->has_ch = 1;
  st->cr_seen = 0;
  char c = *pos;
  if (c == '\r') {
    c = '\n';
    st->cr_seen = 1;
  }
  st->ch = c;
  return true;
}

// True while the reader is in the buffer with nothing to copy: the fast loops may run.
inline bool plain(const tXML_MUL_STATE *st) {
  return st->used_last_bfr == 0 && st->has_ch && st->p_cur != nullptr && st->p_cur >= st->p_begin &&
         st->p_cur <= st->p_end && st->p_ch != nullptr && plain_tracking(st);
}

void skip_ws(tXML_MUL_STATE *st) {
  if (st->has_ch && st->p_copy == nullptr && plain(st) && is_ws(st->ch)) {
    char *p = st->p_cur;
    while (p < st->p_end && is_ws(*p)) p++;
    if (p == st->p_end) {
      st->has_ch = 0;
      st->ch = '\0';
      st->cr_seen = 0;
      st->p_ch = st->p_cur = st->p_end;
      return;
    }
    st->p_ch = p;
    st->p_cur = p + 1;
    st->cr_seen = 0;
    st->ch = *p;
    return;
  }
  while (st->has_ch && is_ws(st->ch)) next(st);
}

bool raise(tXML_MUL_STATE *st, tXML_EVT evt) {
  return st->p_cback(evt, &st->evt, st->p_usr_data) != 0;
}

// A callback answered 0: the statement stops.
bool stopped(tXML_MUL_STATE *st) {
  set_res(st, XML_STOPPED);
  return false;
}

void start_token(tXML_MUL_STATE *st, tXML_STR *t, bool is_name) {
  t->p = st->p_ch;
  t->len = 0;
  st->p_copy = st->p_ch;
  st->copy_name = is_name;
}

bool token_fits(tXML_MUL_STATE *st) {
  if (!st->copy_full) return true;
  if (xml_warn_on)
    LogMsg(TRACE_LAYER_XML | TRACE_TYPE_WARNING, "XML token longer than the retained area: %u",
           st->last_bfr.len);
  return false;
}

// A name with its prefix split at the first colon.
void read_name(tXML_MUL_STATE *st) {
  bool split = false;
  st->prefix.p = st->p_ch;
  st->prefix.len = 0;
  start_token(st, &st->name, true);
  while (st->has_ch) {
    if (st->ch == ':' && !split) {
      split = true;
      st->prefix = st->name;
      st->p_copy = nullptr;
      next(st);
      start_token(st, &st->name, true);
      continue;
    }
    if (is_name_delim(st->ch, split)) break;
    if (plain(st)) {
      // The rest of the name in one sweep: no delimiter, colon or CR inside.
      char *p = st->p_cur;
      while (p < st->p_end && !is_name_delim(*p, split) && (split || *p != ':') && *p != '\r') p++;
      st->name.len = static_cast<UINT16>(st->name.len + (p - st->p_ch));
      if (p == st->p_end) {
        st->has_ch = 0;
        st->ch = '\0';
        st->cr_seen = 0;
        st->p_ch = st->p_cur = st->p_end;
        break;
      }
      st->p_ch = p;
      st->p_cur = p + 1;
      st->cr_seen = (*p == '\r');
      st->ch = *p == '\r' ? '\n' : *p;
      continue;
    }
    next(st);
  }
  st->p_copy = nullptr;
}

// Keeps the statement's original text before its first in-place change in the buffer.
void before_change(tXML_MUL_STATE *st, const tXML_STR *v) {
  if (memchr(v->p, '&', v->len) == nullptr) return;
  char *r = st->p_last_stm;
  if (r == nullptr || r < st->p_begin || r >= st->p_end || v->p < r || v->p >= st->p_end) return;
  if (st->snap_at == r) return;
  size_t n = st->p_end - r;
  if (n > XML_SAVE_MAX) n = XML_SAVE_MAX;
  memcpy(st->snap, r, n);
  st->snap_at = r;
  st->snap_len = static_cast<UINT16>(n);
}

// Replaces the five named and the numeric references in place; the value shrinks.
void resolve_refs(tXML_MUL_STATE *st, tXML_STR *v) {
  before_change(st, v);
  char *p = v->p;
  size_t n = v->len;
  size_t i = 0;
  while (i < n) {
    char *amp = static_cast<char *>(memchr(p + i, '&', n - i));
    if (amp == nullptr) break;
    size_t a = amp - p;
    char *semi = static_cast<char *>(memchr(p + a + 1, ';', n - a - 1));
    if (semi == nullptr) break;
    size_t s = semi - p;
    const char *nm = p + a + 1;
    size_t nl = s - a - 1;
    unsigned char out[4];
    size_t ol = 0;
    bool known = true;
    auto is = [&](const char *w) { return nl == strlen(w) && memcmp(nm, w, nl) == 0; };
    if (is("lt")) out[ol++] = '<';
    else if (is("gt")) out[ol++] = '>';
    else if (is("amp")) out[ol++] = '&';
    else if (is("apos")) out[ol++] = '\'';
    else if (is("quot")) out[ol++] = '"';
    else if (nl >= 1 && nm[0] == '#') {
      // Written as its significant bytes, most significant first; no UTF-8 encoding.
      uint32_t val = 0;
      if (nl >= 2 && nm[1] == 'x') {
        for (size_t k = 2; k < nl; k++) {
          char c = nm[k];
          int d = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
          if (d < 0) break;
          val = (val << 4) | static_cast<uint32_t>(d);
        }
      } else {
        for (size_t k = 1; k < nl && nm[k] >= '0' && nm[k] <= '9'; k++)
          val = val * 10 + static_cast<uint32_t>(nm[k] - '0');
      }
      for (int sh = 24; sh >= 0; sh -= 8) {
        unsigned char b = static_cast<unsigned char>(val >> sh);
        if (ol != 0 || b != 0) out[ol++] = b;
      }
    } else {
      known = false;
    }
    if (!known) {
      i = s + 1;
      continue;
    }
    memcpy(p + a, out, ol);
    memmove(p + a + ol, p + s + 1, n - (s + 1));
    n -= (s + 1) - (a + ol);
    i = a + ol;
  }
  v->len = static_cast<UINT16>(n);
}

// From the current character to just past `term`. A mismatch compares again at the
// mismatching character without backing up.
bool find_str(tXML_MUL_STATE *st, const char *term) {
  size_t i = 0;
  while (st->has_ch) {
    if (st->ch == term[i]) {
      i++;
      next(st);
      if (term[i] == '\0') return true;
    } else if (i > 0) {
      i = 0;
    } else {
      next(st);
    }
  }
  return false;
}

// A statement that begins with "<!"; the current character is the one after '!'.
bool ex_elem(tXML_MUL_STATE *st, bool decl_allowed) {
  if (!st->has_ch) return false;
  if (st->ch == '-') {
    if (!next(st) || st->ch != '-') return false;
    next(st);
    return find_str(st, "-->");
  }
  if (st->ch == '[') {
    for (const char *w = "CDATA["; *w; w++) {
      if (!next(st) || st->ch != *w) return false;
    }
    next(st);
    if (!find_str(st, "]]>")) return false;
    set_res(st, XML_WARNING);
    return true;
  }
  if (!decl_allowed) return false;
  // A declaration runs to the next '<' outside quotes, so an internal subset is passed
  // over declaration by declaration.
  char q = 0;
  while (st->has_ch) {
    if (q != 0) {
      if (st->ch == q) q = 0;
    } else if (st->ch == '\'' || st->ch == '"') {
      q = st->ch;
    } else if (st->ch == '<') {
      set_res(st, XML_WARNING);
      return true;
    }
    next(st);
  }
  return false;
}

bool attributes(tXML_MUL_STATE *st) {
  XML_TRACE("[xml_parse] xml_attributes: res= %d", st->pars_res);
  for (;;) {
    skip_ws(st);
    if (!st->has_ch || st->ch == '=') return false;
    if (st->ch == '>' || st->ch == '/') return true;
    read_name(st);
    if (st->name.len == 0 || !token_fits(st)) return false;
    skip_ws(st);
    if (!st->has_ch || st->ch != '=') return false;
    next(st);
    skip_ws(st);
    if (!st->has_ch || (st->ch != '"' && st->ch != '\'')) return false;
    char q = st->ch;
    next(st);
    start_token(st, &st->value, false);
    scan_to(st, q);
    st->p_copy = nullptr;
    if (!st->has_ch || !token_fits(st)) return false;
    resolve_refs(st, &st->value);
    st->evt.tag.prefix = st->prefix;
    st->evt.tag.name = st->name;
    st->evt.tag.value = st->value;
    if (!raise(st, XML_ATTRIBUTE)) return stopped(st);
    next(st);
  }
}

// A start tag; the current character is the first one after '<'.
bool tag_elem(tXML_MUL_STATE *st) {
  read_name(st);
  if (st->name.len == 0 || !token_fits(st)) return false;
  st->evt.tag.prefix = st->prefix;
  st->evt.tag.name = st->name;
  st->evt.tag.value.p = st->p_stm;
  st->evt.tag.value.len = 0;
  if (!raise(st, XML_TAG)) return stopped(st);
  if (!st->has_ch) return false;
  if (is_ws(st->ch) && !attributes(st)) return false;
  st->evt.tag.empty = (st->ch == '/');
  if (st->ch == '/' && !next(st)) return false;
  if (st->ch != '>') return false;
  next(st);
  if (!raise(st, XML_TAG_END)) return stopped(st);
  st->p_last_stm = st->p_ch;
  raise(st, XML_STM_DONE);
  return true;
}

bool end_tag(tXML_MUL_STATE *st) {
  read_name(st);
  if (st->name.len == 0 || !token_fits(st)) return false;
  st->evt.tag.prefix = st->prefix;
  st->evt.tag.name = st->name;
  if (!raise(st, XML_ETAG)) return stopped(st);
  skip_ws(st);
  if (!st->has_ch || st->ch != '>') return false;
  next(st);
  st->p_last_stm = st->p_ch;
  raise(st, XML_STM_DONE);
  return true;
}

// The content: true when it was read to the end of the input without a failure.
bool elems(tXML_MUL_STATE *st) {
  bool ok = true;
  while (ok) {
    skip_ws(st);
    if (!st->has_ch) break;
    if (st->ch != '<') {
      start_token(st, &st->value, false);
      scan_to(st, '<');
      st->p_copy = nullptr;
      if (!token_fits(st)) {
        ok = false;
        break;
      }
      while (st->value.len > 0 && is_ws(st->value.p[st->value.len - 1])) st->value.len--;
      resolve_refs(st, &st->value);
      if (st->value.len > 0) {
        st->evt.ch.text = st->value;
        st->evt.ch.last = 1;
        if (!raise(st, XML_CHARDATA)) {
          ok = stopped(st);
          break;
        }
      }
      if (!st->has_ch) break;
    } else {
      st->p_stm = st->p_last_stm = st->p_ch;
      raise(st, XML_STM_DONE);
    }
    if (!next(st)) {
      ok = false;
      break;
    }
    switch (st->ch) {
      case '?':
        ok = find_str(st, "?>");
        if (ok) set_res(st, XML_WARNING);
        break;
      case '!':
        next(st);
        ok = ex_elem(st, false);
        break;
      case '/':
        next(st);
        ok = end_tag(st);
        break;
      default:
        ok = tag_elem(st);
        break;
    }
  }
  if (!ok) set_res(st, XML_ERR);
  XML_TRACE("xml_elems prev_ok:%d", ok);
  return ok;
}

bool root_tag(tXML_MUL_STATE *st) {
  st->status = 1;
  st->p_last_stm = st->p_ch;
  st->p_stm = nullptr;
  bool ok = tag_elem(st);
  XML_TRACE("XML_MulParse exit xml_tag_elem");
  if (!ok) {
    set_res(st, XML_ERR);
    return false;
  }
  st->status = 2;
  st->root_done_now = 1;
  return true;
}

// The prolog: 1 the root start tag is done, 0 the input ended between statements,
// -1 the input ended inside a statement, -2 the root start tag failed.
int prolog(tXML_MUL_STATE *st) {
  while (st->has_ch) {
    while (st->has_ch && st->ch != '<') next(st);
    if (!st->has_ch) return 0;
    st->p_last_stm = st->p_ch;
    if (!next(st)) return -1;
    switch (st->ch) {
      case '?':
        if (!find_str(st, "?>")) return -1;
        set_res(st, XML_WARNING);
        break;
      case '!':
        next(st);
        if (!ex_elem(st, true)) {
          if (!st->has_ch) return -1;
          set_res(st, XML_ERR);
        }
        break;
      case '/':
        set_res(st, XML_ERR);
        break;
      default:
        return root_tag(st) ? 1 : -2;
    }
  }
  return 0;
}

bool restart_in_buffer(const tXML_MUL_STATE *st) {
  return st->p_last_stm != nullptr && st->p_last_stm >= st->p_begin && st->p_last_stm < st->p_end;
}

// Keeps the text from the restart point for the next call when it fits.
bool save(tXML_MUL_STATE *st) {
  if (st->last_bfr.p == nullptr || !restart_in_buffer(st)) return false;
  size_t n = st->p_end - st->p_last_stm;
  size_t cap = st->last_bfr.len < XML_SAVE_MAX ? st->last_bfr.len : XML_SAVE_MAX;
  if (n >= cap) return false;
  memcpy(st->saved, st->snap_at == st->p_last_stm ? st->snap : st->p_last_stm, n);
  st->saved[n] = '\0';
  st->saved_len = static_cast<UINT16>(n);
  st->saved_res = st->pars_res;
  set_res(st, XML_SAVED);
  XML_TRACE("Store partial data\n");
  return true;
}

}  // namespace

void XML_InitPars(tXML_MUL_STATE *p_st, tXML_CBACK p_cback, void *p_usr_data) {
  memset(p_st, 0, sizeof(*p_st));
  p_st->p_cback = p_cback;
  p_st->p_usr_data = p_usr_data;
}

tXML_RESULT XML_MulParse(tXML_MUL_STATE *st, tXML_MUL_INPUT *in) {
  uint8_t level = GOEP_SetTraceLevel(BT_TRACE_LEVEL_READ);
  xml_trace_on = bt_trace_enabled(level, TRACE_TYPE_DEBUG);
  xml_warn_on = bt_trace_enabled(level, TRACE_TYPE_WARNING);
  XML_TRACE("XML_MulParse status:%d, pars_res: %d, begin:%p, end:x%p", st->status,
            st->pars_res, static_cast<void *>(in->p_begin), static_cast<void *>(in->p_end));
  st->has_ch = 1;
  st->p_buf = in->p_buf;
  st->p_begin = in->p_begin;
  st->p_end = in->p_end;
  if (st->p_begin == nullptr || st->p_end < st->p_begin) st->p_begin = st->p_end = nullptr;
  st->p_stm = st->p_last_stm = nullptr;
  st->value.len = st->prefix.len = st->name.len = 0;
  st->p_copy = nullptr;
  st->copy_full = 0;
  st->root_done_now = 0;
  st->snap_at = nullptr;
  UINT16 prev = st->pars_res;
  st->pars_res = XML_SUCCESS;
  if (st->last_bfr.p == nullptr) {
    st->last_bfr.len = 0;
    st->saved_len = 0;
    st->used_last_bfr = 0;
  }

  if (prev == XML_STOPPED && st->status != 0) {
    // Resume at the restart point of the stopped call, in the retained text or the buffer.
    if (in_area(st, st->p_cur) && st->ret_len != 0) {
      st->used_last_bfr = st->ret_len;
    } else if (st->p_cur == nullptr || st->p_cur < st->p_begin || st->p_cur > st->p_end) {
      st->p_cur = st->p_begin;
    }
    st->cr_seen = 0;
    st->p_ch = nullptr;
    next(st);
  } else if (st->saved_len != 0) {
    UINT16 n = st->saved_len;
    if (n >= st->last_bfr.len) n = st->last_bfr.len ? st->last_bfr.len - 1 : 0;
    memcpy(st->last_bfr.p, st->saved, n);
    st->last_bfr.p[n] = '\0';
    st->used_last_bfr = st->ret_len = n;
    st->saved_len = 0;
    st->p_cur = st->last_bfr.p;
    st->cr_seen = 0;
    st->p_ch = nullptr;
    XML_TRACE("p_st->last_bfr.p:x%p, p_st->used_last_bfr:%d", static_cast<void *>(st->last_bfr.p),
              st->used_last_bfr);
    XML_TRACE("retrieved PARTIAL data = [%s]\n", st->last_bfr.p);
    next(st);
    st->evt.copy.res = st->saved_res;
    st->evt.copy.p_begin = st->p_begin;
    st->evt.copy.p_last_bfr = st->last_bfr.p;
    st->evt.copy.used = st->used_last_bfr;
    raise(st, XML_COPY);
  } else if (st->used_last_bfr != 0) {
    st->pars_res = XML_BFR_BUSY;
    return XML_BFR_BUSY;
  } else {
    st->ret_len = 0;
    st->p_cur = st->p_begin;
    st->cr_seen = 0;
    st->p_ch = nullptr;
    next(st);
    XML_TRACE("p_cur:x%p", static_cast<void *>(st->p_cur));
  }
  // Text at the start of a call belongs to the statement that began before it.
  st->p_last_stm = st->p_ch;
  XML_TRACE("XML_MulParse end while");

  bool content_ok = false;
  bool root_failed = false;
  if (st->status == 0) {
    int r = prolog(st);
    if (r == 0) return st->pars_res;
    if (r == -1) {
      // A prolog statement cut by the end of the buffer is kept like any other one.
      if (!save(st)) set_res(st, XML_ERR);
      return st->pars_res;
    }
    root_failed = (r == -2);
  } else if (st->status == 1) {
    root_failed = !root_tag(st);
  }
  if (!root_failed && st->pars_res != XML_STOPPED) {
    if (st->root_done_now && !st->has_ch) return st->pars_res;
    content_ok = elems(st);
  }

  int answer = st->p_cback(XML_QUERY, &st->evt, st->p_usr_data);
  if (st->pars_res == XML_STOPPED) {
    // The statement is read again from its original text.
    if (st->snap_at != nullptr && st->snap_at == st->p_last_stm) {
      memcpy(st->snap_at, st->snap, st->snap_len);
    } else if (in_area(st, st->p_last_stm) && st->ret_len != 0) {
      memcpy(st->last_bfr.p, st->saved, st->ret_len);
      st->last_bfr.p[st->ret_len] = '\0';
    }
    st->p_cur = st->p_last_stm;
    XML_TRACE("p_st->p_cur:x%p (last_stm)", static_cast<void *>(st->p_cur));
    st->evt.part.res = XML_STOPPED;
    st->evt.part.p_stm = st->p_last_stm;
    raise(st, XML_PARTIAL);
    return XML_STOPPED;
  }
  // A root start tag cut by the end of the buffer is kept like any other statement, even
  // when the callback, which has seen no element yet, calls the document complete.
  if (root_failed && answer == 1 && st->has_ch) return st->pars_res;
  if (content_ok && answer != 0) {
    st->status = 3;
    return st->pars_res;
  }
  if (save(st)) {
    st->evt.part.res = st->pars_res;
    st->evt.part.p_stm = st->p_last_stm;
    raise(st, XML_PARTIAL);
  }
  return st->pars_res;
}
