// The shell's reading of a line, its help and its completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexctl_dm.h"
#include "vexctl_shell.h"

namespace {

using Words = std::vector<std::string>;

// Checks the shell's text handling with no connection: split_line cuts a line into words,
// help_line and shell_help describe them, completions offers the next one, and failure_hint
// explains a failed pairing. Quotes and backslashes keep spaces inside a word, and "#" starts a
// comment only outside quotes. The help and completion tests draw on the same verb and command
// tables, so a new entry there is checked for help without a change here.
TEST(VexctlShellLine, WordsQuotesEscapesAndComments) {
  struct Case {
    const char *line;
    Words words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"bond 00:1b:dc:0f:33:44 0x5a020c", {"bond", "00:1b:dc:0f:33:44", "0x5a020c"}},
      {"  name   \"my phone\"  ", {"name", "my phone"}},
      {"name my\\ phone", {"name", "my phone"}},
      {"name \"say \\\"hi\\\"\"", {"name", "say \"hi\""}},
      {"name \"\"", {"name", ""}},                       // an empty name is a word
      {"discover # the inquiry", {"discover"}},
      {"name \"a # b\"", {"name", "a # b"}},             // no comment inside quotes
      {"# only a comment", {}},
      {"wait AUTH_COMP\r", {"wait", "AUTH_COMP"}},      // a line from a file with CR LF
  };
  for (const auto &c : cases) {
    Words w;
    std::string err;
    ASSERT_TRUE(vexctl::split_line(c.line, &w, &err)) << c.line << ": " << err;
    EXPECT_EQ(w, c.words) << c.line;
  }
}

TEST(VexctlShellLine, UnclosedQuoteAndTrailingBackslashAreErrors) {
  // An open quote, a backslash with nothing to escape, and a quote with nothing after it. Each
  // must fail with a message, not yield a half-read word.
  for (const char *line : {"name \"my phone", "name phone\\", "\""}) {
    Words w;
    std::string err;
    EXPECT_FALSE(vexctl::split_line(line, &w, &err)) << line;
    EXPECT_FALSE(err.empty()) << line;
  }
}

TEST(VexctlShellHelp, EveryVerbAndShellCommandHasItsLine) {
  for (const auto &v : vexctl::verbs()) {
    const std::string line = vexctl::help_line(v.name);
    // rfind with position 0 looks only at the start of the line, so this is a "starts with" check:
    // two spaces, the name, then the arguments.
    EXPECT_EQ(line.rfind(std::string("  ") + v.name + " " + v.args, 0), 0u) << line;
    EXPECT_NE(vexctl::shell_help().find(line), std::string::npos) << v.name;
  }
  for (const auto &c : vexctl::commands()) {
    // Needed by the next check too: an empty string is found in any text, so a missing line would
    // pass as listed.
    EXPECT_FALSE(vexctl::help_line(c.name).empty()) << c.name;
    // What the shell refuses is not offered in its list.
    EXPECT_EQ(vexctl::shell_help().find(vexctl::help_line(c.name)) != std::string::npos, c.in_shell) << c.name;
  }
  // An unknown name gives an empty string.
  EXPECT_EQ(vexctl::help_line("frobnicate"), "");
  // A long synopsis keeps its help on the next line, aligned.
  EXPECT_NE(vexctl::help_line("add-sdp").find("NAME\n  "), std::string::npos);
}

TEST(VexctlShellComplete, ByTheWordBefore) {
  const Words peers = {"00:1b:dc:0f:33:44", "00:aa:01:01:00:42"};
  struct Case {
    Words before;
    const char *prefix;
    // The order counts as well as the content: results are in byte order, so AUTHORIZE_REQ comes
    // before AUTH_COMP because "O" sorts before "_".
    Words want;
  } cases[] = {
      {{}, "disc", {"disconnect", "discover"}},
      {{}, "atta", {"attach"}},
      {{}, "mon", {}},                                  // the shell does not take monitor
      {{"attach"}, "D", {"DBG", "DM", "DTUN", "DUN"}},
      {{"unregister"}, "DT", {"DTUN"}},
      {{"sub"}, "F", {"FM", "FMTX", "FTPS"}},
      {{"wait"}, "AUTH", {"AUTHORIZE_REQ", "AUTH_COMP"}},
      {{"wait"}, "an", {"any"}},
      {{"help"}, "pin", {"pin", "pin-refuse"}},
      {{"bond"}, "00:a", {"00:aa:01:01:00:42"}},
      {{"pin"}, "", {"00:1b:dc:0f:33:44", "00:aa:01:01:00:42"}},
      {{"mode"}, "2", {}},                              // no address: commands, none "2..."
      {{"discover"}, "wa", {"wait"}},                   // the next command of the line
      {{}, "zz", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(vexctl::completions(c.before, c.prefix, peers), c.want) << c.prefix;
}

TEST(VexctlShellHint, AuthCompFailuresSayWhy) {
  auto auth = [](uint8_t status) {
    // Status in byte 0 and the peer's address in bytes 3 to 8.
    uint8_t p[9] = {status, 0, 0, 0, 0x1b, 0xdc, 0x0f, 0x33, 0x44};
    return vexctl::read_signal(48, p, sizeof(p));
  };
  // Makes sure that id 48 still reads as AUTH_COMP; otherwise the empty hints below would prove
  // nothing.
  ASSERT_EQ(auth(1).name, "AUTH_COMP");
  EXPECT_NE(vexctl::failure_hint(auth(1)).find("35 s pairing timer"), std::string::npos);
  EXPECT_NE(vexctl::failure_hint(auth(8)).find("not answered"), std::string::npos);
  // Success and a status without a known reason both give no hint.
  EXPECT_EQ(vexctl::failure_hint(auth(0)), "");
  EXPECT_EQ(vexctl::failure_hint(auth(0x22)), "");
}

}  // namespace
