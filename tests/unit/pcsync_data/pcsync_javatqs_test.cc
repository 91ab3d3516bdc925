// The Java-side data-service client against the scripted and stateful stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "android_javatqs.h"
#include "pcsync_process.h"
#include "platform_tree.h"

namespace {

// The outcome of one call, copied out of the client's JavaResult so that it stays usable after
// that result is freed. Entries are built with their reported lengths, not up to a NUL.
struct Reply {
  int rc;
  std::vector<std::string> entries;
};

// Members are destroyed in reverse order, so the service goes before the tree whose directory
// holds its script, port and log files.
class JavaClient : public ::testing::Test {
 protected:
  // The client keeps its connection, port and time-out outside the fixture, so each test puts them
  // back here. Without this, the port 1 set by the refusal test or a 2000 ms time-out would carry
  // over to the next test.
  void TearDown() override {
    android_javatqs_close();
    android_javatqs_set_port(1108);
    android_javatqs_set_timeout_ms(15000);
  }
  // Starts the stand-in with a script of (request, reply) pairs and extra options.
  void start(const std::vector<std::pair<std::string, std::string>> &script,
             std::vector<std::string> extra = {}) {
    // Each pair becomes a "> " line and a "< " line. Escaping keeps a request such as 071 with its
    // CR LF LF on one line, so the script can be read line by line.
    std::string file = tree.root() + "/script.txt";
    {
      // The inner block closes and flushes the stream before the child process opens the file.
      std::ofstream out(file);
      for (const auto &[req, rep] : script) out << "> " << esc(req) << "\n< " << esc(rep) << "\n";
    }
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The chosen
    // number comes back through the port file.
    std::vector<std::string> args = {"--port", "0", "--port-file", tree.root() + "/port",
                                     "--log", log_file()};
    // With no pairs the option is left out. The stateful tests use this and pass --db through
    // extra instead.
    if (!script.empty()) {
      args.push_back("--script");
      args.push_back(file);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed ASSERT returns from this function only, and needs it to be void. The calling test
    // records the failure but goes on with its next statement.
    ASSERT_TRUE(service.start(build_path("platform/javaservice/pcsync-javaservice"), args,
                              tree.root() + "/service.out"));
    // The port is unknown until the child has written it, so reading the file any earlier could
    // yield 0 from atoi.
    ASSERT_TRUE(wait_file_written(tree.root() + "/port"));
    android_javatqs_set_port(static_cast<uint16_t>(std::atoi(read_file_abs(tree.root() + "/port").c_str())));
  }
  // The backslash is escaped too, so that a literal backslash followed by n stays distinct from a
  // newline. Other bytes, control characters included, pass through unchanged.
  static std::string esc(const std::string &s) {
    std::string o;
    for (char c : s) {
      if (c == '\r') o += "\\r";
      else if (c == '\n') o += "\\n";
      else if (c == '\\') o += "\\\\";
      else o.push_back(c);
    }
    return o;
  }
  std::string log_file() const { return tree.root() + "/requests.log"; }
  // Takes text in the escaped form of the log. A prefix is enough: "040" matches a logged request
  // that starts with 040BEGIN:VCARD.
  size_t requests_seen(const std::string &escaped) const {
    return count_of(read_file_abs(log_file()), "request " + escaped);
  }
  // Sends one request and returns copies. Empty data goes out as a null pointer with size 0, so a
  // case without payload needs no special handling.
  static Reply call(int code, const std::string &request, const std::string &data = "") {
    JavaResult r;
    Reply out;
    out.rc = android_javatqs_cmd(code, request.c_str(), data.empty() ? nullptr : data.data(),
                                 data.size(), &r);
    // This loop also runs after a refused call, so it depends on count being set even when rc is
    // negative. The copies must be made before the free below.
    for (int i = 0; i < r.count; ++i)
      out.entries.emplace_back(r.lines[i], static_cast<size_t>(r.lengths[i]));
    android_javatqs_free_result(&r);
    return out;
  }
  PlatformTree tree;
  ChildProcess service;
};

// The ways a reply is cut into entries. In the line form a lone dot ends the reply, but ".\r" does
// not and is kept as an entry. In the block form all that follows the first line is one entry:
// "0\n\n\n.\n" loses the closing "\n.\n" and leaves "\n". In the counted form 12 covers ten
// letters and two newlines, while 0 and -1 both give an empty second entry.
TEST_F(JavaClient, ReplyFormsTable) {
  struct Case {
    int code;
    std::string request, reply;
    std::vector<std::string> entries;
  } cases[] = {
      {71, "071\r\n\n", "0\n5\n.\n", {"0", "5"}},
      {71, "073\r\n\n", "0\n.\n", {"0"}},
      {72, "072\r\n\n", "0\r\nabc\r\n.\r\n.\n", {"0\r", "abc\r", ".\r"}},
      {70, "0703\r\n\n", "0\n\n\n.\n", {"0", "\n"}},
      {90, "0904\r\n\n", "0\nBEGIN:VCALENDAR\nEND:VCALENDAR\n.\n", {"0", "BEGIN:VCALENDAR\nEND:VCALENDAR"}},
      {131, "1311\r\n\n", "0\ntext\r\r\r\nmore\r\r\n+49\r\r\naddr\r\r\n20240101\r\r\n",
       {"0", "text\r\r\r\nmore", "+49", "addr", "20240101"}},
      {33, "0331\r\n\n", "12\nABCDEFGHIJ\n\n", {"12", "ABCDEFGHIJ\n\n"}},
      {33, "0332\r\n\n", "0\n", {"0", ""}},
      {33, "0333\r\n\n", "-1\n", {"-1", ""}},
  };
  // The script is built from the same rows that are checked later. Rows sharing a code carry
  // different request text, such as 0331 and 0332, so that each can have its own reply.
  std::vector<std::pair<std::string, std::string>> script;
  for (const Case &c : cases) script.emplace_back(c.request, c.reply);
  start(script);
  for (const Case &c : cases) {
    Reply r = call(c.code, c.request);
    EXPECT_EQ(r.rc, 0) << c.request;
    EXPECT_EQ(r.entries, c.entries) << c.request;
  }
  // The same connection served every request.
  EXPECT_EQ(count_of(read_file_abs(log_file()), "connection"), 1u);
}

TEST_F(JavaClient, MmsWriteSendsItsBytesAfterTheRequest) {
  // The 5 in the request is the length of HELLO, which follows the terminator directly. The reply
  // has no closing dot line, yet both of its values must come back.
  start({{"034inbox5\r\n\nHELLO", "01\n7"}});
  Reply r = call(34, "034inbox5\r\n\n", "HELLO");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.entries, (std::vector<std::string>{"01", "7"}));
}

// The refused connect comes first, while no connection is open. A socket left from an earlier
// request would hide it.
TEST_F(JavaClient, RefusalsAndBadRequests) {
  // Nothing listening: -2, and nothing is opened.
  android_javatqs_set_port(1);
  EXPECT_EQ(call(71, "071\r\n\n").rc, -2);
  EXPECT_EQ(android_javatqs_get_fd(), -1);
  // The log names where it tried and why, so that a person can tell a service that is not
  // up from one that serves elsewhere.
  EXPECT_TRUE(tree.log_contains(
      "[android_javatqs_connect] Could not connect to 127.0.0.1:1: Connection refused (errno 111)"))
      << tree.log();
  JavaResult r;
  // A missing request and a missing result are both refused with -1, and freeing a null result is
  // allowed.
  EXPECT_EQ(android_javatqs_cmd(71, nullptr, nullptr, 0, &r), -1);
  EXPECT_EQ(android_javatqs_cmd(71, "071\r\n\n", nullptr, 0, nullptr), -1);
  android_javatqs_free_result(nullptr);

  start({{"071\r\n\n", "0\n1\n.\n"}});
  // A terminator inside the request (PC text) is refused before anything is sent.
  EXPECT_EQ(call(40, "040BEGIN:VCARD\r\n\nN:x\r\n\n").rc, -1);
  EXPECT_EQ(call(40, "040no terminator").rc, -1);
  // The builder appends the terminator itself, so text that already holds one would end the
  // request early. It returns null instead.
  EXPECT_EQ(android_javatqs_build_request(40, "a\r\n\nb"), nullptr);
  // The code is padded to three digits: 7 and "12" give 00712 plus the terminator. The caller owns
  // the string and releases it with free.
  char *ok = android_javatqs_build_request(7, "12");
  EXPECT_STREQ(ok, "00712\r\n\n");
  std::free(ok);
  // A request that is served shows the log is working, so the zero count for 040 below means that
  // nothing was sent.
  EXPECT_EQ(call(71, "071\r\n\n").rc, 0);
  EXPECT_EQ(requests_seen("040"), 0u);
  // A bound port that does not listen refuses the connect.
  service.signal(SIGKILL);
  service.wait_exit();
  // Drops the socket to the killed process, so that the next call has to connect again.
  android_javatqs_close();
  ChildProcess refusing;
  // A new port file name is needed: the first file still exists, and waiting on it would return at
  // once with the old port.
  ASSERT_TRUE(refusing.start(build_path("platform/javaservice/pcsync-javaservice"),
                             {"--port", "0", "--port-file", tree.root() + "/port2", "--fault", "refuse"}));
  ASSERT_TRUE(wait_file_written(tree.root() + "/port2"));
  android_javatqs_set_port(static_cast<uint16_t>(std::atoi(read_file_abs(tree.root() + "/port2").c_str())));
  EXPECT_EQ(call(71, "071\r\n\n").rc, -2);
}

// A reply cut short is not an error at this level: rc stays 0 and the entries received so far are
// handed over. The caller has to judge whether they suffice. The second call then makes the second
// connection in the log.
TEST_F(JavaClient, EndOfStreamMidReply) {
  start({{"072\r\n\n", "0\n3\n1,2,3,\n.\n"}}, {"--fault", "close"});
  Reply r = call(72, "072\r\n\n");
  EXPECT_EQ(r.rc, 0);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_LT(r.entries.size(), 4u);
  EXPECT_EQ(android_javatqs_get_fd(), -1) << "the next request reconnects";
  Reply again = call(72, "072\r\n\n");
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(count_of(read_file_abs(log_file()), "connection"), 2u);
}

// The count does not fit in 32 bits. Unlike a count of 0 or -1, which yields an empty second
// entry, this one yields no second entry at all, and that is how a caller can tell them apart.
TEST_F(JavaClient, OverCapCountIsRefusedBeforeAllocating) {
  start({{"0337\r\n\n", "99999999999\n"}, {"071\r\n\n", "0\n3\n.\n"}});
  Reply r = call(33, "0337\r\n\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.entries, (std::vector<std::string>{"99999999999"})) << "no data entry: a wrapper fails";
  EXPECT_EQ(android_javatqs_get_fd(), -1) << "the unread bytes are dropped with the connection";
  EXPECT_EQ(call(71, "071\r\n\n").entries, (std::vector<std::string>{"0", "3"}));
}

// The client stops at 500 entries and still returns 0. Whether it tries again depends on the
// command being a read: repeating 040 could add the same contact twice.
TEST_F(JavaClient, FiveHundredLinesRepeatOnlyReads) {
  start({{"071\r\n\n", "0\n.\n"}, {"040BEGIN:VCARD\r\n\n", "0\n.\n"}}, {"--fault", "over500"});
  Reply read = call(71, "071\r\n\n");
  EXPECT_EQ(read.rc, 0);
  EXPECT_EQ(read.entries.size(), 500u);
  EXPECT_EQ(requests_seen("071"), 2u) << "a read is repeated once on a fresh connection";
  Reply write = call(40, "040BEGIN:VCARD\r\n\n");
  EXPECT_EQ(write.entries.size(), 500u);
  EXPECT_EQ(requests_seen("040"), 1u) << "a write is never repeated";
}

TEST_F(JavaClient, SecurityRepliesNeverReachTheLog) {
  start({{"0540\r\n\n", "0\nFLAGS-7731\n.\n"},
         {"055hunter2\r\n\n", "0\nPW-RESULT-1\n.\n"},
         {"0560\r\n\n", "0\nKEY-55667788\n.\n"},
         {"05755667788\r\n\n", "0\nKEY-OK-1\n.\n"},
         {"071\r\n\n", "0\nPLAIN-9\n.\n"}});
  // The caller still gets each secret in full; only the log must lack it.
  EXPECT_EQ(call(54, "0540\r\n\n").entries.at(1), "FLAGS-7731");
  EXPECT_EQ(call(55, "055hunter2\r\n\n").entries.at(1), "PW-RESULT-1");
  EXPECT_EQ(call(56, "0560\r\n\n").entries.at(1), "KEY-55667788");
  EXPECT_EQ(call(57, "05755667788\r\n\n").entries.at(1), "KEY-OK-1");
  EXPECT_EQ(call(71, "071\r\n\n").entries.at(1), "PLAIN-9");
  std::string log = tree.log();
  // The password hunter2 was part of a request, the others of replies, so both directions are
  // covered.
  for (const char *secret : {"FLAGS-7731", "PW-RESULT-1", "KEY-55667788", "KEY-OK-1", "hunter2"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // An ordinary reply is logged, which shows that the absences above do not come from logging
  // being off.
  EXPECT_NE(log.find("java receive data : PLAIN-9"), std::string::npos);
}

TEST_F(JavaClient, SlowRepliesCompleteAndStalledOnesTimeOut) {
  // The delay of 100 ms is far below this limit, so slowness alone must not cut the reply.
  android_javatqs_set_timeout_ms(2000);
  start({{"072\r\n\n", "0\n2\n4,5,\n.\n"}}, {"--fault", "slow", "--delay-ms", "100"});
  Reply slow = call(72, "072\r\n\n");
  EXPECT_EQ(slow.entries, (std::vector<std::string>{"0", "2", "4,5,"}));
  service.signal(SIGKILL);
  service.wait_exit();
  android_javatqs_close();

  // The stall is waited out in full, yet the time-out also bounds the wait for the part of
  // the reply that does come: 2 s keeps a stand-in slowed by a loaded machine from passing
  // for a stalled one.
  android_javatqs_set_timeout_ms(2000);
  ChildProcess stalled;
  std::string script = tree.root() + "/stall.txt";
  // Written without esc, so the double backslashes spell out the escapes by hand. The temporary
  // stream is closed at the end of the statement, before the child starts.
  std::ofstream(script) << "> 071\\r\\n\\n\n< 0\\n5\\n.\\n\n";
  ASSERT_TRUE(stalled.start(build_path("platform/javaservice/pcsync-javaservice"),
                            {"--port", "0", "--port-file", tree.root() + "/port3", "--script", script,
                             "--fault", "nodot"}));
  ASSERT_TRUE(wait_file_written(tree.root() + "/port3"));
  android_javatqs_set_port(static_cast<uint16_t>(std::atoi(read_file_abs(tree.root() + "/port3").c_str())));
  Reply r = call(71, "071\r\n\n");
  EXPECT_EQ(r.rc, 0);
  // Without the dot the client waits until the time-out, then returns 0 with what it has. The
  // empty third entry is the unfinished line after "5\n".
  EXPECT_EQ(r.entries, (std::vector<std::string>{"0", "5", ""}));
  EXPECT_EQ(android_javatqs_get_fd(), -1) << "a time-out closes the connection";
}

TEST_F(JavaClient, StatefulAddShowsInTheDatabase) {
  std::string db = tree.root() + "/phone.db";
  start({}, {"--db", db});
  // Only the last CR LF LF ends the request; the single CR LF pairs inside the card are data. The
  // stored card therefore has no line end after END:VCARD, as the read below confirms.
  Reply add = call(40, "040BEGIN:VCARD\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n\n");
  ASSERT_EQ(add.rc, 0);
  EXPECT_EQ(add.entries, (std::vector<std::string>{"0", "1"}));
  std::string out;
  ASSERT_EQ(run_command("sqlite3 " + db + " \"SELECT idx, data FROM items WHERE kind='contact'\"", &out), 0);
  EXPECT_NE(out.find("1|BEGIN:VCARD"), std::string::npos) << out;
  EXPECT_NE(out.find("FN:Ada Lovelace"), std::string::npos) << out;
  Reply read = call(70, "0701\r\n\n");
  EXPECT_EQ(read.entries.at(1), "BEGIN:VCARD\r\nFN:Ada Lovelace\r\nEND:VCARD");
}

// The stateful stand-in answers each form and splits the run-together arguments by its
// own rule (see docs/pcsync.md).
TEST_F(JavaClient, StatefulStandInAnswersEachForm) {
  std::string seed = tree.root() + "/seed.sql";
  std::ofstream(seed) << "INSERT INTO items VALUES('note', 12, 'old note');\n"
                         "INSERT INTO items VALUES('sim', 3, 'BEGIN:VCARD\nN:S\nEND:VCARD');\n"
                         "INSERT INTO sms(id, box, text, number, address, time) "
                         "VALUES(5, 1, 'hi', '+4930', 'addr', '20240101T000000');\n"
                         "INSERT INTO security VALUES('password', 'pw-from-seed');\n";
  std::string db = tree.root() + "/phone.db";
  start({}, {"--db", db, "--seed", seed});
  // The rows share one database and their order matters. Command 80 reads the card that 16
  // replaced, and 100 the note that 50 changed. The seeded message is 5, so 27 creates 6, which
  // 28, 126 and 131 then report.
  struct Case {
    int code;
    std::string request;
    std::vector<std::string> entries;
    std::string data = "";
  } cases[] = {
      {16, "0163BEGIN:VCARD\r\nN:T\r\nEND:VCARD\r\n\n", {"0"}},
      {80, "0803\r\n\n", {"0", "BEGIN:VCARD\r\nN:T\r\nEND:VCARD"}},
      {16, "0169BEGIN:VCARD\r\n\n", {"7"}},
      {50, "05012new note 7\r\n\n", {"0"}},
      {100, "10012\r\n\n", {"0", "new note 7"}},
      {27, "02712+4912345hello\x01world\r\n\n", {"0"}},
      {28, "028\r\n\n", {"0", "6"}},
      {126, "126\r\n\n", {"0", "1", "6,"}},
      {131, "1316\r\n\n", {"0", "hello,world", "12+4912345", "", ""}},
      {132, "1325\r\n\n", {"0", "hi", "+4930", "addr", "20240101T000000"}},
      {34, "034drafts4\r\n\n", {"01", "1"}, "MMS!"},
      {32, "032drafts\r\n\n", {"1", "1"}},
      {33, "0331\r\n\n", {"4", "MMS!"}},
      {55, "055pw-from-seed\r\n\n", {"0", "1"}},
      {55, "055guess\r\n\n", {"0", "0"}},
      {401, "401sync-77\r\n\n", {"0"}},
      {400, "4001\r\n\n", {"0", "sync-77"}},
      {400, "4002\r\n\n", {"0", "0"}},
      {173, "17300000005" "000100120000000000010000" "000400050000000000010000\r\n\n",
       {"0", "2", "24", "1", "12", "4", "5"}},
      {999, "999\r\n\n", {"2"}},
  };
  for (const Case &c : cases) {
    Reply r = call(c.code, c.request, c.data);
    // rc tells only whether the exchange worked. Rows answered with 7 or 2 still expect 0 here, as
    // the service's own status is the first entry.
    EXPECT_EQ(r.rc, 0) << c.request;
    EXPECT_EQ(r.entries, c.entries) << c.request;
  }
  std::string log = read_file_abs(log_file());
  // The digits before the plus sign go to the number and leave the id empty, and the \x01 byte
  // becomes a comma.
  EXPECT_NE(log.find("split 27: id \"\" | number \"12+4912345\" | text \"hello,world\""),
            std::string::npos)
      << log;
  // Leading digits form the index, while the 7 at the end stays in the note.
  EXPECT_NE(log.find("split 50: index \"12\" | note \"new note 7\""), std::string::npos) << log;
}

// Looks at the table alone, so it needs no fixture or service. The read_only mark decides whether
// a request may be repeated, and the unlisted-looking 999 must not count as a read.
TEST(JavaCommandTable, FormsAndMarks) {
  EXPECT_EQ(android_javatqs_command_info(70).form, JAVA_REPLY_BLOCK);
  EXPECT_EQ(android_javatqs_command_info(150).form, JAVA_REPLY_BLOCK);
  EXPECT_EQ(android_javatqs_command_info(133).form, JAVA_REPLY_CRLF);
  EXPECT_EQ(android_javatqs_command_info(34).form, JAVA_REPLY_COUNTED);
  EXPECT_EQ(android_javatqs_command_info(71).form, JAVA_REPLY_LINES);
  EXPECT_TRUE(android_javatqs_command_info(72).read_only);
  EXPECT_FALSE(android_javatqs_command_info(58).read_only);
  EXPECT_FALSE(android_javatqs_command_info(27).read_only);
  for (int code : {54, 55, 56, 57}) EXPECT_TRUE(android_javatqs_command_info(code).secret);
  EXPECT_FALSE(android_javatqs_command_info(999).read_only);
}

}  // namespace
