/*
 * Exercises three groups of helpers: text to time and back, splitting a URL into host, path and
 * port, and numbered log output with hex dumps. The time and URL tests run tables through one call
 * per row and name the failing row by its text. The log test uses a PlatformTree to capture what
 * was logged, and clears it between steps so each check sees only its own lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "mxc_log.h"
#include "mxc_util.h"
#include "platform_tree.h"

namespace {

// The third initializer is the weekday, so a successful parse replaces the 7 there with 0 rather
// than working out a real weekday.
TEST(TimeInfo, ParseTable) {
  struct Case {
    const char *text;
    bool changes;
    TimeInfo want;
  } cases[] = {
      {"20240229T235958Z", true, {2024, 2, 0, 29, 23, 59, 58, 1}},
      {"20240229T235958z", true, {2024, 2, 0, 29, 23, 59, 58, 1}},
      {"20240229T235958", true, {2024, 2, 0, 29, 23, 59, 58, 0}},
      {"20240229", true, {2024, 2, 0, 29, 0, 0, 0, 0}},
      {"2024a229T235958Z", false, {}},
      {"20240229X235958Z", false, {}},
      {"2024", false, {}},
      {"20240229T235958ZZ", false, {}},
  };
  for (const Case &c : cases) {
    // Every field starts at 7, so rejected text must leave the whole structure as it was, not half
    // filled.
    TimeInfo t{7, 7, 7, 7, 7, 7, 7, 7};
    mxcUtilStringToTime(c.text, &t);
    TimeInfo want = c.changes ? c.want : TimeInfo{7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.utc, t.wday),
              std::tie(want.year, want.month, want.day, want.hour, want.minute, want.second,
                       want.utc, want.wday))
        << c.text;
  }
  // 8 date digits, T, 6 time digits, Z and the terminator make exactly 17.
  char out[17];
  TimeInfo t{2009, 3, 0, 7, 1, 2, 3, 1};
  mxcUtilTimeToString(&t, out);
  EXPECT_STREQ(out, "20090307T010203Z");
  t.utc = 0;
  mxcUtilTimeToString(&t, out);
  EXPECT_STREQ(out, "20090307T010203");
}

TEST(Url, SplitTable) {
  struct Case {
    const char *url;
    int ok;
    const char *host, *path;
    uint16_t port;
  } cases[] = {
      {"http://sync.example.com:8080/ds/sync", 1, "sync.example.com", "/ds/sync", 8080},
      {"HTTPS://secure.example.com", 1, "secure.example.com", "/", 443},
      {"https://secure.example.com:4443/x", 1, "secure.example.com", "/x", 4443},
      {"http://host/", 1, "host", "/", 80},
      {"//host:99", 1, "host", "/", 99},
      {"host/a/b", 1, "host", "/a/b", 80},
      {"http://host:12ab/x", 0, "", "", 0},
      {"http://host:99999/x", 0, "", "", 0},
      {"http://a-very-long-host-name-beyond-the-limit/", 0, "", "", 0},
  };
  for (const Case &c : cases) {
    // The 38-character host in the last row cannot fit in 24 bytes and must fail, not be cut
    // short.
    char host[24] = {}, path[16] = {};
    uint16_t port = 1;
    EXPECT_EQ(mxcUtilUrlCheckAndSeperate(c.url, host, sizeof(host), path, sizeof(path), &port),
              c.ok)
        << c.url;
    if (c.ok) {
      EXPECT_STREQ(host, c.host) << c.url;
      EXPECT_STREQ(path, c.path) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(Log, NumberedLinesAndHexDump) {
  PlatformTree tree;
  uint32_t before = mxcLogLineCount();
  mxcLogPrint("hello");
  mxcLogPrintf("%s %d", "only", 1);
  mxcLogPrintf(nullptr);
  // The null format is not counted, but the line sent only to standard output is.
  EXPECT_EQ(mxcLogLineCount(), before + 2);
  EXPECT_TRUE(tree.log_contains("I/TQS_MOBEX("));
  EXPECT_TRUE(tree.log_contains("): hello"));
  EXPECT_FALSE(tree.log_contains("only 1")) << "mxcLogPrintf writes only to standard output";

  tree.clear_log();
  // 306 bytes in all, of which 256 are dumped: 256 / 16 gives the 16 lines. In the text column %,
  // the backslash, 01 and 7F each become a dot.
  std::string bytes = "AB%\\\x01\x7f" + std::string(300, 'z');
  mxcLogHexDump("pkt", bytes.data(), static_cast<uint32_t>(bytes.size()));
  auto lines = tree.log_lines();
  ASSERT_EQ(lines.size(), 16u) << "at most 256 bytes, 16 a line";
  EXPECT_NE(lines[0].find("41 42 25 5C 01 7F 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A    AB....zzzzzzzzzz"),
            std::string::npos)
      << lines[0];
  tree.clear_log();
  mxcLogHexDump("none", bytes.data(), 0);
  EXPECT_EQ(tree.log(), "");
}

}  // namespace
