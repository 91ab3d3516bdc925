// The streaming parser: statement shapes, references and results in one table, then the
// calling contract across buffers (saving, continuing, stopping, the retained area).
#include <gtest/gtest.h>

#include <string>

#include "xml_recorder.h"

namespace {

// The events are compared as one exact string, so bookkeeping events count too: an added or
// missing statement-done dot fails the row.
struct ParseCase {
  const char *what;
  std::string doc;
  const char *events;
  tXML_RESULT result;
};

// One buffer, no retained area. Events: <name tag, @name=value attribute, > or /> end of
// the start tag, 'text', </name end tag, . statement done, ? query, Pn partial.
const ParseCase kCases[] = {
    {"text before the first '<' is ignored", "junk <a/>", "<a /> .", 0},
    {"declaration then an empty root: no query", "<?xml version=\"1.0\"?><a/>", "<a /> .", 1},
    {"nested elements", "<a><b>t</b></a>", "<a > . . <b > . 't' </b . . </a . ?", 0},
    {"end tag before the root still parses the root", "</x><a>t</a>", "<a > . 't' </a . ?", 5},
    {"CDATA is not reported and warns", "<a><![CDATA[x<y]]></a>", "<a > . . . </a . ?", 1},
    {"comment is not reported, no warning", "<a><!-- c --></a>", "<a > . . . </a . ?", 0},
    {"PI in the content warns", "<a><?pi x?></a>", "<a > . . . </a . ?", 1},
    {"DOCTYPE with an internal subset", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a/>", "<a /> .", 1},
    {"DOCTYPE with '<' inside quotes", "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a/>", "<a /> .", 1},
    {"blank after '<' fails", "<a>< b/></a>", "<a > . . ?", 5},
    {"end tag without a name fails", "<a></></a>", "<a > . . ?", 5},
    {"blank after \"</\" fails", "<a></ a>", "<a > . . ?", 5},
    {"blank before the end tag's '>' is allowed", "<a></a >", "<a > . . </a . ?", 0},
    {"blanks around '=', the other quote inside", "<a x = 'say \"hi\"'/>", "<a @x=say \"hi\" /> .", 0},
    {"attributes need no blank between them", "<a x=\"1\"y=\"2\"/>", "<a @x=1 @y=2 /> .", 0},
    {"attribute without '=' fails", "<a x/>", "<a ?", 5},
    {"attribute without quotes fails", "<a x=1/>", "<a ?", 5},
    {"'=' instead of a name fails", "<a =\"1\"/>", "<a ?", 5},
    {"'/' not followed by '>' fails", "<a/ >", "<a ?", 5},
    {"unquoted text after the name fails", "<a b>", "<a ?", 5},
    {"\"<!\" declaration inside the content fails", "<a><!ELEMENT x></a>", "<a > . . ?", 5},
    {"malformed comment opening fails", "<a><!-x--></a>", "<a > . . ?", 5},
    {"malformed CDATA opening fails", "<a><![CDAT[x]]></a>", "<a > . . ?", 5},
    {"comment ending in three hyphens is not ended", "<a><!-- c ---></a>", "<a > . . ?", 5},
    {"PI without its end fails", "<a><?pi</a>", "<a > . . ?", 5},
    {"text with CR LF is reported whole", "<a>x\r\ny</a>", "<a > . 'x\r\ny' </a . ?", 0},
    {"text is trimmed, blanks inside kept", "<a>  two  words \t</a>", "<a > . 'two  words' </a . ?", 0},
    {"white-space-only text raises nothing", "<a> \r\n\t</a>", "<a > . . </a . ?", 0},
    {"amp in a value, statements after it read", "<a x=\"1&amp;2\" y=\"3\"><b/></a>",
     "<a @x=1&2 @y=3 > . . <b /> . . </a . ?", 0},
    {"five named references", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a > . '<>&'\"' </a . ?", 0},
    {"hexadecimal reference", "<a>&#x41;</a>", "<a > . 'A' </a . ?", 0},
    {"decimal reference, leading zeros", "<a>&#0066;c</a>", "<a > . 'Bc' </a . ?", 0},
    {"upper-case X reads as 0 and writes nothing", "<a>p&#X41;q</a>", "<a > . 'pq' </a . ?", 0},
    {"reference above 0x7F as raw bytes", "<a>&#x20AC;</a>", "<a > . '\x20\xAC' </a . ?", 0},
    {"unknown name and empty reference stay", "<a>&foo;&;x</a>", "<a > . '&foo;&;x' </a . ?", 0},
    {"'&' without ';' stays", "<a>R & D</a>", "<a > . 'R & D' </a . ?", 0},
    {"prefixes", "<s:E xmlns:s=\"urn:s\"><u:G/></s:E>", "<s:E @xmlns:s=urn:s > . . <u:G /> . . </s:E . ?", 0},
    {"end tags are not matched", "<a></b>", "<a > . . </b . ?", 0},
    {"a second root is content", "<a/><b/>", "<a /> . . <b /> . ?", 0},
    {"text after the root is content", "<a/>t", "<a /> . 't' ?", 0},
    {"cut statement without a retained area is lost", "<a><b x=\"1", "<a > . . <b ?", 5},
};

// The comparison uses the full record, where nothing is undone, so a failed row still shows what
// was reported before the failure: "<a x/>" yields "<a" and then the query. The row for "&#x20AC;"
// also shows that a leading 0x20 made by a reference is not trimmed as a blank would be.
TEST(XmlParse, OneBufferCases) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    auto d = parse_cut(c.doc, {}, 0);
    EXPECT_EQ(d->rec.joined(), c.events);
    EXPECT_EQ(d->results.back(), c.result);
  }
}

// This test has its own callback because the recorder joins prefix and name with a colon: "p:q:r"
// would read the same wherever the parser split it.
TEST(XmlParse, NameWithTwoColonsSplitsAtTheFirst) {
  struct Seen {
    std::string prefix, name;
  } seen;
  // The lambda captures nothing, so it converts to the plain function pointer the parser takes;
  // what it sees goes out through the user pointer.
  auto cb = [](tXML_EVT evt, tXML_MEVT_DATA *p, void *u) -> int {
    if (evt == XML_TAG) {
      auto *s = static_cast<Seen *>(u);
      s->prefix.assign(p->tag.prefix.p, p->tag.prefix.len);
      s->name.assign(p->tag.name.p, p->tag.name.len);
    }
    return 1;
  };
  tXML_MUL_STATE st;
  XML_InitPars(&st, cb, &seen);
  // A writable array is needed, as the parser resolves references inside the caller's buffer.
  char doc[] = "<p:q:r/>";
  // The end pointer stops after the eight characters and leaves out the literal's NUL.
  tXML_MUL_INPUT in{doc, doc, doc + 8};
  EXPECT_EQ(XML_MulParse(&st, &in), XML_SUCCESS);
  EXPECT_EQ(seen.prefix, "p");
  EXPECT_EQ(seen.name, "q:r");
}

TEST(XmlParse, CrLfCountsBothCharactersInTheLength) {
  auto d = parse_cut("<a>x\r\ny</a>", {}, 0);
  // The recorder copies pointer and length: four characters reported.
  EXPECT_EQ(d->rec.content()[2], "'x\r\ny'");
}

// Three characters, "<bc", are retained. At the copy event the recorder appends "d/>" behind them,
// so the second reading finds the whole name "bcd" in one piece.
TEST(XmlSplit, NameCutAtTheEndOfABufferContinuesInTheNext) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a><bc"), XML_SAVED);
  EXPECT_EQ(d->rec.joined(), "<a > . . <bc ? P6");
  EXPECT_EQ(d->feed("d/></a>"), XML_SUCCESS);
  EXPECT_EQ(d->rec.joined(), "<a > . . <bc ? P6 C3 . <bcd /> . . </a . ?");
  // The list of name positions is not cut back when events are undone, so it holds a, the
  // unfinished bc and the final bcd. The last lies one past the "<" that opens the area.
  ASSERT_EQ(d->rec.tag_names.size(), 3u);
  EXPECT_EQ(d->rec.tag_names[2], d->area.data() + 1);  // read in the retained area
}

// No partial event follows the loss, so the recorder does not undo the half-read child. With its
// beginning gone, the "/>" of the next buffer is ordinary text.
TEST(XmlSplit, StatementLongerThanTheAreaIsLostAndItsRestReadAsText) {
  auto d = std::make_unique<XmlDoc>(8);
  EXPECT_EQ(d->feed("<a><bbbbbbbbbbbbb"), XML_ERR);  // the child began 14 characters before the end
  EXPECT_EQ(d->st.saved_len, 0);
  EXPECT_EQ(d->feed("/></a>"), XML_SUCCESS);
  EXPECT_EQ(d->rec.joined(), "<a > . . <bbbbbbbbbbbbb ? '/>' </a . ?");
}

TEST(XmlSplit, BufferBeginningWithAnUnfinishedTagSavesIt) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a>"), XML_SUCCESS);
  EXPECT_EQ(d->feed("<b x='1"), XML_SAVED);
  EXPECT_EQ(d->feed("'/></a>"), XML_SUCCESS);
  // The first reading of b was undone at the partial event, so the tag appears once although it
  // was read twice.
  EXPECT_EQ(d->rec.content(), (std::vector<std::string>{"<a", ">", "<b", "@x=1", "/>", "</a"}));
}

// Retention starts after the last finished statement, not at the "<": "hello <b" gives the 8 in
// C8. A user that does not undo events at XML_PARTIAL would therefore see the text twice.
TEST(XmlSplit, TextBeforeAnUnfinishedTagIsReportedAgain) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a>hello <b"), XML_SAVED);
  EXPECT_EQ(d->rec.joined(), "<a > . 'hello' <b ? P6");
  EXPECT_EQ(d->feed("/></a>"), XML_SUCCESS);
  EXPECT_EQ(d->rec.joined(), "<a > . 'hello' <b ? P6 C8 'hello' <b /> . . </a . ?");
  EXPECT_EQ(d->rec.content(), (std::vector<std::string>{"<a", ">", "'hello'", "<b", "/>", "</a"}));
}

TEST(XmlSplit, CompleteEndTagAtTheEndIsNotSavedNorRepeated) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a><b></b>"), XML_SUCCESS);
  EXPECT_EQ(d->st.saved_len, 0);
  EXPECT_EQ(d->feed("</a>"), XML_SUCCESS);
  EXPECT_EQ(d->rec.joined(), "<a > . . <b > . . </b . ? . </a . ?");
}

// The bad "=" is not reported while the tag is still cut, so the first call merely saves it. Once
// the retained text has failed, further buffers are refused until XML_InitPars resets the state.
TEST(XmlSplit, FailureInsideRetainedTextKeepsTheParserBusy) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a><b =x"), XML_SAVED);
  EXPECT_EQ(d->feed("/></a>"), XML_ERR);
  EXPECT_EQ(d->feed("</a>"), XML_BFR_BUSY);
  EXPECT_EQ(d->feed("</a>"), XML_BFR_BUSY);
  XML_InitPars(&d->st, XmlRecorder::cback, &d->rec);
  EXPECT_EQ(d->feed("<c/>"), XML_SUCCESS);
}

// Retained text must be completed by the very next buffer; a statement still open at its end is an
// error, even with plenty of area left.
TEST(XmlSplit, StatementOverThreeBuffersFails) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a><b x='"), XML_SAVED);
  EXPECT_EQ(d->feed("12"), XML_ERR);
}

TEST(XmlStop, StoppedCallResumesAtTheStatement) {
  auto d = std::make_unique<XmlDoc>(200);
  // Element events count from 0: "<a" is 0, its ">" is 1, "<b" is 2. The recorder clears the stop
  // when it fires, so the repeated call gets past the same event.
  d->rec.stop_at = 2;  // the XML_TAG of b
  EXPECT_EQ(d->feed("<a><b/></a>"), XML_STOPPED);
  EXPECT_EQ(d->rec.joined(), "<a > . . STOP ? P4");
  EXPECT_EQ(d->again(), XML_SUCCESS);
  EXPECT_EQ(d->rec.joined(), "<a > . . STOP ? P4 . <b /> . . </a . ?");
}

TEST(XmlStop, StopInsideRetainedTextResumesThere) {
  auto d = std::make_unique<XmlDoc>(200);
  EXPECT_EQ(d->feed("<a><b x='1"), XML_SAVED);
  // The recorder counts element events only while a stop is set, so the counter is still 0 here
  // and the stop lands on event 1: the tag of b is 0, its attribute 1.
  d->rec.stop_at = d->rec.element_events + 1;  // the attribute of the continued tag
  EXPECT_EQ(d->feed("2'/></a>"), XML_STOPPED);
  EXPECT_EQ(d->again(), XML_SUCCESS);
  EXPECT_EQ(d->rec.content(), (std::vector<std::string>{"<a", ">", "<b", "@x=12", "/>", "</a"}));
}

// The declaration has been read by the time of the stop, yet the root must still be taken as the
// root when the same buffer is given again.
TEST(XmlStop, StopAtTheRootResumesTheRoot) {
  auto d = std::make_unique<XmlDoc>(200);
  d->rec.stop_at = 0;
  EXPECT_EQ(d->feed("<?xml version='1.0'?><a>t</a>"), XML_STOPPED);
  EXPECT_EQ(d->again(), XML_SUCCESS);
  EXPECT_EQ(d->rec.content(), (std::vector<std::string>{"<a", ">", "'t'", "</a"}));
}

// A token that began in the retained text and runs past the area fails its statement
// instead of being read past the copied bytes.
TEST(XmlSplit, TokenContinuationBeyondTheAreaFails) {
  for (size_t area : {100u, 200u}) {
    SCOPED_TRACE(area);
    auto d = std::make_unique<XmlDoc>(area);
    // With completion off, nothing is appended behind the retained text, so the closing quote of
    // the value is not in the area.
    d->rec.complete_tokens = false;
    EXPECT_EQ(d->feed("<a><b x='12"), XML_SAVED);
    EXPECT_EQ(d->feed(std::string(area, 'v') + "'/></a>"), XML_ERR);
    // The full record is searched, so even an attribute that was reported and later undone would
    // be caught.
    for (const auto &e : d->rec.all) EXPECT_EQ(e.find("@x"), std::string::npos);
  }
}

// The usable length is one less than the area: with 100 bytes, 99 characters are saved and 100 are
// refused. The whole tag has area + 9 characters, so both cuts fall inside the quoted value.
TEST(XmlSplit, UsersAreasRefuseALongerStatement) {
  for (size_t area : {100u, 200u}) {
    SCOPED_TRACE(area);
    std::string tag = "<b x='" + std::string(area, 'v') + "'/>";
    auto d = std::make_unique<XmlDoc>(area);
    EXPECT_EQ(d->feed("<a>" + tag.substr(0, area)), XML_ERR);
    EXPECT_EQ(d->st.saved_len, 0);
    // One character shorter than the area fits.
    auto e = std::make_unique<XmlDoc>(area);
    EXPECT_EQ(e->feed("<a>" + tag.substr(0, area - 1)), XML_SAVED);
  }
}

}  // namespace

namespace {

// References are resolved in the caller's buffer; a statement read again after a stop
// reads its original text, not the shortened one.
TEST(XmlStop, StatementWithReferencesIsReadAgainAsWritten) {
  // In the first document the stop comes after both attributes were reported, when their
  // references have already been resolved; in the second, event 2 is the text, after "<a" and ">".
  struct Case {
    const char *doc;
    int stop_at;  // element event
  } cases[] = {
      {"<a><b x=\"1&amp;2\" y='&lt;'/></a>", 5},  // the end of b's start tag
      {"<a>R&amp;D &#x41;</a>", 2},               // the text itself
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    // The reference is an unstopped parse with the same area size, so the stop is the one
    // difference between the two.
    auto ref = parse_cut(c.doc, {}, 200)->rec.content();
    auto d = std::make_unique<XmlDoc>(200);
    d->rec.stop_at = c.stop_at;
    EXPECT_EQ(d->feed(c.doc), XML_STOPPED);
    EXPECT_EQ(d->again(), XML_SUCCESS);
    EXPECT_EQ(d->rec.content(), ref);
  }
}

}  // namespace

#include "bt_trace.h"
#include "platform_tree.h"

namespace {

// The debug lines follow GOEP's level: written above debug only.
TEST(XmlTrace, DebugLinesOnlyAboveDebugLevel) {
  PlatformTree tree;
  // The previous level is kept and put back after the last parse, so the tests that follow are not
  // affected.
  uint8_t old = GOEP_SetTraceLevel(BT_TRACE_LEVEL_READ);
  GOEP_SetTraceLevel(BT_TRACE_LEVEL_EVENT);
  // The quiet parse has to come first: after the debug parse its lines would be in the log and the
  // check for their absence would mean nothing.
  parse_cut("<a/>", {}, 0);
  EXPECT_FALSE(tree.log_contains("XML_MulParse status:"));
  GOEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  parse_cut("<a><b/></a>", {}, 0);
  GOEP_SetTraceLevel(old);
  EXPECT_TRUE(tree.log_contains("XML_MulParse status:0, pars_res: 0"));
  EXPECT_TRUE(tree.log_contains("xml_elems prev_ok:1"));
}

}  // namespace
