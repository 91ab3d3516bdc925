// XML_MulParse on input cut into up to four buffers at offsets the fuzzer picks, with a
// retained area of 100 or 200 characters (the users' sizes) and a callback that completes
// tokens at XML_COPY, keeps an element stack and sometimes stops the parse.
// Input: byte 0 options (bit 0 area 200, bits 1..2 number of cuts, bits 3..7 stop
// pattern), bytes 1..3 cut positions, then the text.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "xml_api.h"

namespace {

struct User {
  const tXML_MUL_STATE *st;
  unsigned stop_pattern;
  unsigned n;
  unsigned sum;
};

bool delim(char c) { return c == '>' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void touch(User *u, const tXML_STR &s) {
  for (UINT16 i = 0; i < s.len; i++) u->sum += static_cast<unsigned char>(s.p[i]);
}

int cback(tXML_EVT evt, tXML_MEVT_DATA *p, void *user) {
  auto *u = static_cast<User *>(user);
  switch (evt) {
    case XML_TAG:
      touch(u, p->tag.prefix);
      touch(u, p->tag.name);
      if (p->stk_lvl + 1 < XML_STACK_SIZE) p->stk[++p->stk_lvl] = 1;
      break;
    case XML_TAG_END:
      if (p->tag.empty && p->stk_lvl) p->stk_lvl--;
      break;
    case XML_ATTRIBUTE:
      touch(u, p->tag.name);
      touch(u, p->tag.value);
      break;
    case XML_CHARDATA: touch(u, p->ch.text); break;
    case XML_ETAG:
      touch(u, p->tag.name);
      if (p->stk_lvl) p->stk_lvl--;
      break;
    case XML_COPY: {
      char *area = p->copy.p_last_bfr;
      size_t used = p->copy.used;
      if (used == 0 || delim(area[used - 1])) break;
      size_t room = u->st->last_bfr.len - used - 1;
      size_t n = 0;
      while (n < room && p->copy.p_begin + n < u->st->p_end) {
        char c = p->copy.p_begin[n];
        area[used + n++] = c;
        if (delim(c)) break;
      }
      area[used + n] = '\0';
      break;
    }
    case XML_QUERY: return p->stk_lvl == 0 ? 1 : 0;
    default: break;
  }
  if (evt <= XML_ETAG && u->stop_pattern && (++u->n % 32) == u->stop_pattern) return 0;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint8_t opt = data[0];
  size_t ncuts = (opt >> 1) & 3;
  const uint8_t *text = data + 4;
  size_t len = size - 4;
  std::vector<size_t> cuts;
  for (size_t i = 0; i < ncuts; i++) cuts.push_back(len ? data[1 + i] * len / 255 : 0);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(len);

  tXML_MUL_STATE st;
  User u{&st, static_cast<unsigned>(opt >> 3), 0, 0};
  XML_InitPars(&st, cback, &u);
  std::vector<char> area(opt & 1 ? 200 : 100);
  st.last_bfr.p = area.data();
  st.last_bfr.len = static_cast<UINT16>(area.size());

  size_t from = 0;
  for (size_t c : cuts) {
    // Each buffer is its own allocation, sized exactly, so a read past it is seen.
    std::vector<char> buf(text + from, text + c);
    tXML_MUL_INPUT in{buf.data(), buf.data(), buf.data() + buf.size()};
    tXML_RESULT r = XML_MulParse(&st, &in);
    for (int again = 0; r == XML_STOPPED && again < 64; again++) r = XML_MulParse(&st, &in);
    from = c;
  }
  return static_cast<int>(u.sum & 0);
}
