// The bounded XML text builder.
#include <cstring>

#include "xml_api.h"

namespace {

// Null means the character is copied as it is. XML_EscapedLen and Out::write both rely on this
// table, so the size reserved always matches what is written.
const char *esc_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

// Collects pieces and writes them only when all of them fit with the closing NUL.
struct Out {
  // Characters to be written after escaping, without the closing NUL.
  size_t need = 0;
  struct Piece {
    const char *s;
    size_t n;
    bool esc;
  } pieces[10];
  int count = 0;

  // Keeps only the pointer, so the string must live until write(). The number of pieces is not
  // checked: the longest user, XML_BufAddAttribute, adds seven.
  void add(const char *s, bool esc = false) {
    size_t n = strlen(s);
    pieces[count++] = {s, n, esc};
    need += esc ? XML_EscapedLen(s, n) : n;
  }
  UINT8 write(char **pp, char *p_end) const {
    // The extra one is for the NUL: "<a>" needs four free bytes. All checks come before the first
    // store, so a refusal leaves the text and *pp unchanged.
    if (pp == nullptr || *pp == nullptr || p_end < *pp ||
        need + 1 > static_cast<size_t>(p_end - *pp))
      return XML_BLD_NO_ROOM;
    char *p = *pp;
    for (int i = 0; i < count; i++) {
      const Piece &pc = pieces[i];
      if (!pc.esc) {
        memcpy(p, pc.s, pc.n);
        p += pc.n;
        continue;
      }
      for (size_t k = 0; k < pc.n; k++) {
        const char *e = esc_of(pc.s[k]);
        if (e == nullptr) {
          *p++ = pc.s[k];
        } else {
          size_t el = strlen(e);
          memcpy(p, e, el);
          p += el;
        }
      }
    }
    *p = '\0';
    *pp = p;
    return XML_BLD_OK;
  }
};

}  // namespace

// For example "a<b" with n 3 gives 1 + 4 + 1 = 6.
size_t XML_EscapedLen(const char *text, size_t n) {
  size_t len = 0;
  for (size_t i = 0; i < n; i++) {
    const char *e = esc_of(text[i]);
    len += e ? strlen(e) : 1;
  }
  return len;
}

UINT8 XML_BufAddTag(char **pp, char *p_end, const char *prefix, const char *name, BOOLEAN start,
                    BOOLEAN open) {
  if (name == nullptr) return XML_BLD_NOTHING;
  Out o;
  o.add(start ? "<" : "</");
  if (prefix != nullptr) {
    o.add(prefix);
    o.add(":");
  }
  o.add(name);
  // With open set the tag stays unclosed for XML_BufAddAttribute, whose end kind then supplies the
  // bracket.
  if (!open) o.add(start ? ">" : ">\n");
  return o.write(pp, p_end);
}

UINT8 XML_BufAddAttribute(char **pp, char *p_end, const char *prefix, const char *name,
                          const char *value, UINT8 end_kind) {
  Out o;
  if (name == nullptr || value == nullptr) {
    // Without a name or value, XML_ATTR_ETAG still closes the open tag as an empty element.
    if (end_kind != XML_ATTR_ETAG) return XML_BLD_NOTHING;
    o.add("/>\n");
    return o.write(pp, p_end);
  }
  o.add(" ");
  if (prefix != nullptr) {
    o.add(prefix);
    o.add(":");
  }
  o.add(name);
  o.add("=\"");
  o.add(value, true);
  switch (end_kind) {
    case XML_ATTR_CONT: o.add("\""); break;
    case XML_ATTR_LAST: o.add("\">\n"); break;
    case XML_ATTR_ETAG: o.add("\"/>\n"); break;
    // The value stays open here: XML_BufAddCharData can extend it, since quotes are escaped there
    // too.
    default: break;
  }
  return o.write(pp, p_end);
}

UINT8 XML_BufAddCharData(char **pp, char *p_end, const char *text) {
  if (text == nullptr) return XML_BLD_NOTHING;
  Out o;
  o.add(text, true);
  return o.write(pp, p_end);
}
