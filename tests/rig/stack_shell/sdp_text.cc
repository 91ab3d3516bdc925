/*
 * Decodes SDP data element bytes into Elem trees and prints such a tree as one line of text. Bytes
 * enter through parse_elements, which calls itself for the content of sequences and alternatives,
 * or through from_stored when the type is held apart from the value. format then walks the tree
 * and picks a helper by element type. Each Elem holds its own copy of its bytes, so the input
 * buffer is not needed after parsing. Damaged input raises no error: it shows as "(cut)" in the
 * text.
 */
#include "sdp_text.h"

#include <cstdio>

namespace sdp_text {

namespace {

constexpr int kMaxDepth = 16;  // deeper sequences print as cut: the shell's stack is bounded

const uint8_t kBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

std::string hexs(const std::vector<uint8_t> &b, size_t from = 0, size_t to = SIZE_MAX) {
  std::string s;
  char h[4];
  for (size_t i = from; i < b.size() && i < to; ++i) {
    std::snprintf(h, sizeof(h), "%02X", b[i]);
    s += h;
  }
  return s;
}

// The length picks the form, and a UUID is shortened only when its upper bytes allow it: 00 00 11
// 01 prints as UUID16:0x1101. For 16 bytes, bytes 4 to 15 must equal the base and the first four
// carry the value. Other lengths print raw with their size.
std::string format_uuid(const std::vector<uint8_t> &b) {
  if (b.size() == 2) return "UUID16:0x" + hexs(b);
  if (b.size() == 4) {
    if (b[0] == 0 && b[1] == 0) return "UUID16:0x" + hexs(b, 2);
    return "UUID32:0x" + hexs(b);
  }
  if (b.size() == 16) {
    bool base = true;
    for (int i = 4; i < 16; ++i) base = base && b[i] == kBase[i];
    if (base) return b[0] == 0 && b[1] == 0 ? "UUID16:0x" + hexs(b, 2, 4) : "UUID32:0x" + hexs(b, 0, 4);
    return "UUID128:" + hexs(b, 0, 4) + "-" + hexs(b, 4, 6) + "-" + hexs(b, 6, 8) + "-" + hexs(b, 8, 10) + "-" +
           hexs(b, 10, 16);
  }
  return "UUID[" + std::to_string(b.size()) + "]:" + hexs(b);
}

std::string format_int(char kind, const std::vector<uint8_t> &b) {
  size_t n = b.size();
  if (n == 1 || n == 2 || n == 4 || n == 8 || n == 16) return std::string(1, kind) + std::to_string(n * 8) + ":0x" + hexs(b);
  return std::string(1, kind) + "[" + std::to_string(n) + "]:" + hexs(b);
}

}  // namespace

// The header byte holds the type in its upper five bits and a size code in the lower three.
// Example: 35 03 19 11 01 is type 6 with one length byte giving 3; inside, 19 is type 3 with 2
// bytes, so it prints as {UUID16:0x1101}.
std::vector<Elem> parse_elements(const uint8_t *p, size_t n, int depth) {
  std::vector<Elem> out;
  size_t at = 0;
  while (at < n) {
    Elem e;
    const uint8_t hdr = p[at++];
    e.type = hdr >> 3;
    const uint8_t size = hdr & 7;
    size_t len = 0;
    if (size <= 4) {
      len = e.type == 0 ? 0 : size_t{1} << size;
    } else {
      const size_t lb = size_t{1} << (size - 5);  // 1, 2 or 4 length bytes
      if (n - at < lb) {
        e.cut = true;
        out.push_back(e);
        break;
      }
      for (size_t i = 0; i < lb; ++i) len = (len << 8) | p[at + i];
      at += lb;
    }
    // Since at never exceeds n, the subtraction cannot wrap, whereas at + len could for a large
    // 32-bit length.
    if (n - at < len) {
      e.cut = true;
      e.bytes.assign(p + at, p + n);
      out.push_back(e);
      break;
    }
    if (e.type == 6 || e.type == 7) {
      // At the depth limit the content is skipped, but at still moves past it, so the elements
      // that follow are read normally.
      if (depth >= kMaxDepth) e.cut = true;
      else e.children = parse_elements(p + at, len, depth + 1);
    } else {
      e.bytes.assign(p + at, p + at + len);
    }
    at += len;
    out.push_back(std::move(e));
  }
  return out;
}

Elem from_stored(uint8_t type, const uint8_t *p, size_t n) {
  Elem e;
  e.type = type;
  if (type == 6 || type == 7) e.children = parse_elements(p, n);
  else e.bytes.assign(p, p + n);
  return e;
}

std::string quote(const uint8_t *p, size_t n) {
  std::string s = "\"";
  char h[8];
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    // The quote and the backslash are escaped too, so a quote inside the value cannot be taken for
    // its end.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      std::snprintf(h, sizeof(h), "\\x%02X", c);
      s += h;
    }
  }
  return s + "\"";
}

std::string format(const Elem &e) {
  std::string s;
  switch (e.type) {
    case 0: s = "NIL"; break;
    case 1: s = format_int('U', e.bytes); break;
    case 2: s = format_int('I', e.bytes); break;
    case 3: s = format_uuid(e.bytes); break;
    case 4: s = "TEXT:" + quote(e.bytes.data(), e.bytes.size()); break;
    case 5: s = "BOOL:" + std::to_string(e.bytes.empty() ? 0 : e.bytes[0]); break;
    case 8: s = "URL:" + quote(e.bytes.data(), e.bytes.size()); break;
    case 6:
    case 7: {
      s = e.type == 7 ? "ALT{" : "{";
      for (size_t i = 0; i < e.children.size(); ++i) s += (i ? "," : "") + format(e.children[i]);
      s += "}";
      break;
    }
    default: s = "TYPE" + std::to_string(e.type) + "[" + std::to_string(e.bytes.size()) + "]:" + hexs(e.bytes); break;
  }
  return e.cut ? s + "(cut)" : s;
}

}  // namespace sdp_text
