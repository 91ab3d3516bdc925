// The builder: each call's text, the NUL behind it, escaping, and the end of the room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "xml_api.h"

namespace {

using Call = std::function<UINT8(char **, char *)>;

// One row serves both table tests. The call takes the write position and the end of the room as
// parameters, so each test can hand it a buffer of its own size.
struct BldCase {
  const char *what;
  Call call;
  UINT8 result;
  // A row with a result other than 0 must have an empty text here, because the first test also
  // checks that a refused call leaves the write position alone. Every text must fit in 63
  // characters plus the NUL.
  const char *text;  // what the call writes
};

// The last argument of the attribute rows picks the ending: 0 writes just the closing quote, 1
// adds ">" and a newline, 2 adds "/>" and a newline, 3 omits even the quote.
const BldCase kCases[] = {
    {"closed start tag has no newline",
     [](char **p, char *e) { return XML_BufAddTag(p, e, "s", "Body", TRUE, FALSE); }, 0, "<s:Body>"},
    {"closed end tag ends its line",
     [](char **p, char *e) { return XML_BufAddTag(p, e, "s", "Body", FALSE, FALSE); }, 0, "</s:Body>\n"},
    {"open start tag writes the name only",
     [](char **p, char *e) { return XML_BufAddTag(p, e, "u", "CancelJob", TRUE, TRUE); }, 0, "<u:CancelJob"},
    {"tag without prefix",
     [](char **p, char *e) { return XML_BufAddTag(p, e, nullptr, "JobId", TRUE, FALSE); }, 0, "<JobId>"},
    {"null name writes nothing",
     [](char **p, char *e) { return XML_BufAddTag(p, e, "s", nullptr, TRUE, FALSE); }, 1, ""},
    {"attribute, more follow",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, "xmlns", "s", "urn:x", 0); }, 0, " xmlns:s=\"urn:x\""},
    {"attribute closes the start tag",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "a", "1", 1); }, 0, " a=\"1\">\n"},
    {"attribute closes an empty element",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "a", "1", 2); }, 0, " a=\"1\"/>\n"},
    {"end kind 3 leaves the value open",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "a", "1", 3); }, 0, " a=\"1"},
    {"no value, kind 2 closes the empty element",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "a", nullptr, 2); }, 0, "/>\n"},
    {"no value, kind 0 writes nothing",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "a", nullptr, 0); }, 1, ""},
    {"no name, kind 1 writes nothing",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, nullptr, "v", 1); }, 1, ""},
    {"attribute value is escaped",
     [](char **p, char *e) { return XML_BufAddAttribute(p, e, nullptr, "n", "a&b<c>\"'", 0); }, 0,
     " n=\"a&amp;b&lt;c&gt;&quot;&apos;\""},
    {"text as given",
     [](char **p, char *e) { return XML_BufAddCharData(p, e, "A4 paper"); }, 0, "A4 paper"},
    {"text is escaped",
     [](char **p, char *e) { return XML_BufAddCharData(p, e, "R&D <1>"); }, 0, "R&amp;D &lt;1&gt;"},
    {"null text writes nothing",
     [](char **p, char *e) { return XML_BufAddCharData(p, e, nullptr); }, 1, ""},
};

TEST(XmlBuilder, EachCallWritesItsTextAndANul) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    char buf[64];
    // Filling with 'x' proves that the NUL found at the write position was written by the call and
    // was not there by chance.
    memset(buf, 'x', sizeof buf);
    char *p = buf;
    EXPECT_EQ(c.call(&p, buf + sizeof buf), c.result);
    // The length comes from the moved pointer, so this checks the advance as well as the
    // characters.
    EXPECT_EQ(std::string(buf, p - buf), c.text);
    if (c.result == 0) {
      EXPECT_EQ(*p, '\0');
    }
  }
}

// The room holds the text and its NUL exactly; one byte less refuses the call whole.
TEST(XmlBuilder, RoomEndIsNeverPassed) {
  for (const auto &c : kCases) {
    if (c.result != 0) continue;
    SCOPED_TRACE(c.what);
    size_t n = strlen(c.text);
    // For "<s:Body>" n is 8: nine bytes must be enough here, and eight must be refused below.
    std::string buf(n + 1, 'x');
    char *p = buf.data();
    EXPECT_EQ(c.call(&p, buf.data() + n + 1), 0);
    // The pointer stops on the NUL, not behind it, which lets the next call overwrite it.
    EXPECT_EQ(p, buf.data() + n);

    // The string keeps n + 1 bytes although the call is told of n. The spare byte shows a write
    // just past the end, and the full comparison below shows any partial text.
    std::string small(n + 1, 'x');
    p = small.data();
    EXPECT_EQ(c.call(&p, small.data() + n), XML_BLD_NO_ROOM);
    EXPECT_EQ(p, small.data());
    EXPECT_EQ(small, std::string(n + 1, 'x'));
  }
}

TEST(XmlBuilder, SuccessiveCallsMakeOneString) {
  char buf[128];
  char *p = buf;
  char *end = buf + sizeof buf;
  ASSERT_EQ(XML_BufAddTag(&p, end, "u", "GetEvent", TRUE, TRUE), 0);
  // The tag before was left without its ">", so this attribute has to close it with kind 1; the
  // newline comes from that ending.
  ASSERT_EQ(XML_BufAddAttribute(&p, end, "xmlns", "u", "urn:p", 1), 0);
  ASSERT_EQ(XML_BufAddTag(&p, end, nullptr, "JobId", TRUE, FALSE), 0);
  ASSERT_EQ(XML_BufAddCharData(&p, end, "5"), 0);
  ASSERT_EQ(XML_BufAddTag(&p, end, nullptr, "JobId", FALSE, FALSE), 0);
  EXPECT_STREQ(buf, "<u:GetEvent xmlns:u=\"urn:p\">\n<JobId>5</JobId>\n");
}

TEST(XmlBuilder, EscapedLengthCountsEachReference) {
  EXPECT_EQ(XML_EscapedLen("plain", 5), 5u);
  // Each term after the first 5 is what a reference adds to its single character: "&amp;" adds 4,
  // "&lt;" and "&gt;" 3, "&quot;" and "&apos;" 5, which makes 25.
  EXPECT_EQ(XML_EscapedLen("&<>\"'", 5), 5u + 4 + 3 + 3 + 5 + 5);
  EXPECT_EQ(XML_EscapedLen("a&b", 2), 6u);  // only the first two characters
}

}  // namespace
