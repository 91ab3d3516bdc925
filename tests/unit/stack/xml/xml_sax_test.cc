// The parser against itself split into pieces, and against libxml2's SAX events.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "xml_fixtures.h"
#include "xml_recorder.h"

namespace {

constexpr size_t kWideArea = 256;  // longer than any statement of the fixtures

std::vector<std::string> whole(const std::string &doc) {
  return parse_cut(doc, {}, kWideArea)->rec.content();
}

bool any_failure(const XmlDoc &d) {
  for (auto r : d.results)
    if (r == XML_ERR || r == XML_BFR_BUSY) return true;
  return false;
}

TEST(XmlSplit, EveryCutIntoTwoBuffersGivesTheSameEvents) {
  for (const auto &f : xml_good_fixtures()) {
    SCOPED_TRACE(f.what);
    auto ref = whole(f.doc);
    for (size_t cut = 0; cut <= f.doc.size(); cut++) {
      auto d = parse_cut(f.doc, {cut}, kWideArea);
      ASSERT_EQ(d->rec.content(), ref) << "cut at " << cut;
      ASSERT_FALSE(any_failure(*d)) << "cut at " << cut;
    }
  }
}

// Three buffers whose middle one is longer than any statement, so no statement spans all
// three.
TEST(XmlSplit, CutsIntoThreeBuffersGiveTheSameEvents) {
  for (const auto &f : xml_good_fixtures()) {
    SCOPED_TRACE(f.what);
    auto ref = whole(f.doc);
    for (size_t i = 0; i + 130 <= f.doc.size(); i += 3) {
      for (size_t j : {i + 130, f.doc.size()}) {
        auto d = parse_cut(f.doc, {i, j}, kWideArea);
        ASSERT_EQ(d->rec.content(), ref) << "cuts at " << i << ", " << j;
      }
    }
  }
}

// ---- libxml2 --------------------------------------------------------------------------

struct Sax {
  std::vector<std::string> events;
  std::string text;

  void flush() {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      size_t e = text.find_last_not_of(" \t\r\n");
      events.push_back("'" + text.substr(b, e - b + 1) + "'");
    }
    text.clear();
  }
};

void sax_start(void *u, const xmlChar *name, const xmlChar **attrs) {
  auto *s = static_cast<Sax *>(u);
  s->flush();
  s->events.push_back("<" + std::string(reinterpret_cast<const char *>(name)));
  for (int i = 0; attrs && attrs[i]; i += 2)
    s->events.push_back("@" + std::string(reinterpret_cast<const char *>(attrs[i])) + "=" +
                        reinterpret_cast<const char *>(attrs[i + 1]));
}
void sax_end(void *u, const xmlChar *name) {
  auto *s = static_cast<Sax *>(u);
  s->flush();
  s->events.push_back("</" + std::string(reinterpret_cast<const char *>(name)));
}
void sax_chars(void *u, const xmlChar *ch, int len) {
  static_cast<Sax *>(u)->text.append(reinterpret_cast<const char *>(ch), len);
}
void sax_break(void *u, const xmlChar *, int) { static_cast<Sax *>(u)->flush(); }
void sax_comment(void *u, const xmlChar *) { static_cast<Sax *>(u)->flush(); }
void sax_pi(void *u, const xmlChar *, const xmlChar *) { static_cast<Sax *>(u)->flush(); }
void sax_quiet(void *, const char *, ...) {}

// libxml2's push parser with SAX1 handlers (attributes in document order, namespace
// declarations among them; NOENT so that SAX1 hands '&' in values over decoded); false when the document is not well formed.
bool libxml2_events(const std::string &doc, std::vector<std::string> *out) {
  xmlSAXHandler h{};
  h.startElement = sax_start;
  h.endElement = sax_end;
  h.characters = sax_chars;
  h.cdataBlock = sax_break;
  h.comment = sax_comment;
  h.processingInstruction = sax_pi;
  h.warning = sax_quiet;
  h.error = sax_quiet;
  h.fatalError = sax_quiet;
  Sax s;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&h, &s, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseChunk(ctxt, doc.data(), static_cast<int>(doc.size()), 1);
  bool ok = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  *out = s.events;
  return ok;
}

// Our events in libxml2's terms: start tags and attributes with their qualified names, the
// end of a start tag dropped (an empty element gets its end tag), line ends and attribute
// white space normalised as XML requires of a reader.
std::vector<std::string> ours_as_sax(const std::vector<std::string> &events) {
  std::vector<std::string> out;
  std::string last_tag;
  for (std::string e : events) {
    for (size_t p; (p = e.find("\r\n")) != std::string::npos;) e.erase(p, 1);
    for (char &c : e)
      if (c == '\r') c = '\n';
    if (e[0] == '@') {
      for (char &c : e)
        if (c == '\t' || c == '\n') c = ' ';
    }
    if (e[0] == '<' && e.size() > 1 && e[1] != '/') last_tag = e.substr(1);
    if (e == ">") continue;
    if (e == "/>") {
      out.push_back("</" + last_tag);
      continue;
    }
    out.push_back(e);
  }
  return out;
}

TEST(XmlSax, EventsEqualLibxml2s) {
  for (const auto &f : xml_good_fixtures()) {
    SCOPED_TRACE(f.what);
    std::vector<std::string> ref;
    ASSERT_TRUE(libxml2_events(f.doc, &ref));
    auto d = parse_cut(f.doc, {}, 0);
    EXPECT_NE(d->results.back(), XML_ERR);
    EXPECT_EQ(ours_as_sax(d->rec.content()), ref);
  }
}

TEST(XmlSax, ShapeErrorsFailInBoth) {
  for (const auto &f : xml_bad_fixtures()) {
    SCOPED_TRACE(f.what);
    std::vector<std::string> ignored;
    EXPECT_FALSE(libxml2_events(f.doc, &ignored));
    auto d = parse_cut(f.doc, {}, 0);
    EXPECT_EQ(d->results.back(), XML_ERR);
  }
}

}  // namespace
