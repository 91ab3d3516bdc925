/*
 * Turns each parser callback into a short string and drives XML_MulParse over a document given in
 * pieces. Events pass from the static callback, which may answer a stop, to the handler, which
 * keeps the element depth and two records: one complete, one cut back to the last finished
 * statement at XML_PARTIAL. XmlDoc owns the parser state, the retained area and the buffers, and
 * keeps them alive together, since the state points into them between calls.
 */
#include "xml_recorder.h"

#include <cstring>

namespace {
std::string s(const tXML_STR &t) { return t.p ? std::string(t.p, t.len) : std::string(); }
std::string qname(const tXML_MEVT_DATA *p) {
  return p->tag.prefix.len ? s(p->tag.prefix) + ":" + s(p->tag.name) : s(p->tag.name);
}
bool delim(char c) { return c == '>' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

int XmlRecorder::cback(tXML_EVT evt, tXML_MEVT_DATA *p, void *user) {
  auto *r = static_cast<XmlRecorder *>(user);
  bool element = evt <= XML_ETAG;
  // The order of the conditions matters: the counter moves only for element events and only while
  // a stop is set.
  if (element && r->stop_at >= 0 && r->element_events++ == r->stop_at) {
    r->all.push_back("STOP");
    r->stop_at = -1;
    return 0;
  }
  size_t before = r->events.size();
  int ans = r->handle(evt, p);
  if (r->events.size() > before) r->all.push_back(r->events.back());
  else if (evt == XML_PARTIAL) r->all.push_back(r->events.back());
  return ans;
}

int XmlRecorder::handle(tXML_EVT evt, tXML_MEVT_DATA *p) {
  XmlRecorder *r = this;
  switch (evt) {
    case XML_TAG:
      r->events.push_back("<" + qname(p));
      r->tag_names.push_back(p->tag.name.p);
      r->depth++;
      break;
    case XML_TAG_END:
      r->events.push_back(p->tag.empty ? "/>" : ">");
      if (p->tag.empty) r->depth--;
      break;
    case XML_ATTRIBUTE: r->events.push_back("@" + qname(p) + "=" + s(p->tag.value)); break;
    case XML_CHARDATA: r->events.push_back("'" + s(p->ch.text) + "'"); break;
    case XML_ETAG: r->events.push_back("</" + qname(p)); r->depth--; break;
    case XML_PARTIAL:
      // Drops the events of the unfinished statement, which will be read again; the depth goes
      // back with them.
      r->events.resize(r->commit);
      r->depth = r->depth_at_commit;
      r->events.push_back("P" + std::to_string(p->part.res));
      r->commit = r->events.size();
      break;
    case XML_COPY: {
      r->events.push_back("C" + std::to_string(p->copy.used));
      r->commit = r->events.size();
      if (!r->complete_tokens || p->copy.used == 0) break;
      // Append the new buffer's characters up to the first delimiter behind the retained
      // text, within the area.
      char *area = p->copy.p_last_bfr;
      size_t used = p->copy.used;
      // A delimiter at the end means no token was cut, so there is nothing to complete.
      if (delim(area[used - 1])) break;
      const tXML_MUL_STATE *st = r->st;
      // One byte is held back for the NUL: an area of 200 with 3 used leaves 196. Used must stay
      // below the area's length or the subtraction wraps.
      size_t room = st->last_bfr.len - used - 1;
      const char *q = p->copy.p_begin;
      size_t n = 0;
      while (n < room && q + n < st->p_end) {
        char c = q[n];
        area[used + n++] = c;
        if (delim(c)) break;
      }
      area[used + n] = '\0';
      break;
    }
    // Answers 1 once every opened element is closed.
    case XML_QUERY: r->events.push_back("?"); return r->depth <= 0 ? 1 : 0;
    case XML_STM_DONE:
      r->events.push_back(".");
      r->commit = r->events.size();
      r->depth_at_commit = r->depth;
      break;
    default: break;
  }
  return 1;
}

std::vector<std::string> XmlRecorder::content() const {
  std::vector<std::string> out;
  for (const auto &e : events) {
    char c = e[0];
    if (c == '<' || c == '>' || c == '/' || c == '@' || c == '\'') out.push_back(e);
  }
  return out;
}

std::string XmlRecorder::joined() const {
  std::string out;
  for (const auto &e : all) out += (out.empty() ? "" : " ") + e;
  return out;
}

XmlDoc::XmlDoc(size_t area_len) : area(area_len) {
  rec.st = &st;
  XML_InitPars(&st, XmlRecorder::cback, &rec);
  if (area_len) {
    st.last_bfr.p = area.data();
    st.last_bfr.len = static_cast<UINT16>(area_len);
  }
}

tXML_RESULT XmlDoc::feed(const std::string &piece) {
  bufs.emplace_back(piece.begin(), piece.end());
  return again();
}

tXML_RESULT XmlDoc::again() {
  std::vector<char> &b = bufs.back();
  tXML_MUL_INPUT in{b.data(), b.data(), b.data() + b.size()};
  tXML_RESULT r = XML_MulParse(&st, &in);
  results.push_back(r);
  return r;
}

std::unique_ptr<XmlDoc> parse_cut(const std::string &doc, const std::vector<size_t> &cuts,
                                  size_t area_len) {
  auto d = std::make_unique<XmlDoc>(area_len);
  size_t from = 0;
  // Cuts must be in ascending order, or the piece length wraps; a cut at 0 feeds an empty buffer.
  for (size_t c : cuts) {
    d->feed(doc.substr(from, c - from));
    from = c;
  }
  d->feed(doc.substr(from));
  return d;
}
