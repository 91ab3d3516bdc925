// The data adapters against pcsync-javaservice: scripted tables (exact request bytes, a
// canned reply, the result and outputs), then the stateful stand-in read with sqlite3.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "android_javatqs.h"
#include "mxc_sms_adapter.h"
#include "mxc_system_api.h"
#include "pcsync_process.h"
#include "platform_tree.h"
#include "smlds_pim_adapter.h"

namespace {

std::string esc(const std::string &s) {
  std::string o;
  char t[8];
  // Unsigned on purpose: with a signed char, a byte such as 0xE9 would be negative, test as below
  // 0x20 and be widened to FFFFFFE9 when printed.
  for (unsigned char c : s) {
    if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n";
    else if (c == '\t') o += "\\t";
    else if (c == '\\') o += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      // The four characters and the closing NUL take 5 of the 8 bytes in t.
      std::snprintf(t, sizeof(t), "\\x%02X", c);
      o += t;
    } else {
      o.push_back(static_cast<char>(c));
    }
  }
  return o;
}

// Adds the terminator that closes a request's text part. MMS data is appended after the result, as
// in req("034drafts9") + "abcdefghi".
std::string req(const std::string &body) { return body + "\r\n\n"; }

// A request as the stand-in's log shows it.
std::string logged(const std::string &request) {
  // The request must contain the terminator, since npos + 3 would wrap round to 2. For
  // "034drafts9" with "abcdefghi" behind it, the escaped text stops after the terminator and " +9
  // bytes" is added.
  size_t end = request.find("\r\n\n") + 3;
  std::string l = esc(request.substr(0, end));
  if (end < request.size()) l += " +" + std::to_string(request.size() - end) + " bytes";
  return l;
}

// One operation: the request it must send (empty: none at all), the canned reply, and the
// call with its checks.
struct Row {
  // request and reply hold raw bytes; start_script() escapes them when it writes the script. An
  // empty name marks a row that belongs to the operation of a row before it.
  std::string name, request, reply;
  std::function<void()> run;
};

class Adapters : public ::testing::Test {
 protected:
  // The adapters keep state between calls, such as pending MMS pieces and whether a store was
  // started, and all tests share one process. Rows that expect a store to be closed depend on this
  // reset.
  void SetUp() override {
    smldsPimAdapterReset();
    smldsMmsAdapterReset();
  }
  // The client's port and timeout are process-wide too. The open connection is closed first, then
  // the settings are put back so that the next test doesn't talk to this test's service.
  void TearDown() override {
    android_javatqs_close();
    android_javatqs_set_port(1108);
    android_javatqs_set_timeout_ms(15000);
    smldsPimAdapterReset();
    smldsMmsAdapterReset();
  }
  void start(const std::vector<std::string> &args) {
    std::vector<std::string> a = {"--port", "0", "--port-file", tree.root() + "/port", "--log", log_file()};
    a.insert(a.end(), args.begin(), args.end());
    ASSERT_TRUE(service.start(build_path("platform/javaservice/pcsync-javaservice"), a,
                              tree.root() + "/service.out"));
    ASSERT_TRUE(wait_file_written(tree.root() + "/port"));
    android_javatqs_set_port(static_cast<uint16_t>(std::atoi(read_file_abs(tree.root() + "/port").c_str())));
  }
  // Writes one "> request" and "< reply" line pair for each row that has a request. Escaping keeps
  // a pair on two lines even though both texts contain line breaks.
  void start_script(const std::vector<Row> &rows) {
    std::ofstream out(tree.root() + "/script.txt");
    for (const Row &r : rows)
      if (!r.request.empty()) out << "> " << esc(r.request) << "\n< " << esc(r.reply) << "\n";
    // Closed before the service starts: text still in the stream's buffer would be missing from
    // the script the other process reads.
    out.close();
    start({"--script", tree.root() + "/script.txt"});
  }
  // Used by start() to tell the service where to log and by requests() to read it back, so both
  // have to use this one path.
  std::string log_file() const { return tree.root() + "/requests.log"; }
  // Every request the stand-in received, in order, as it logs them (escaped; MMS bytes
  // after the terminator as " +N bytes", while the script match checks the bytes).
  std::vector<std::string> requests() const {
    // Reads the log afresh on every call, so callers take the size before an operation and look at
    // what was added after it.
    std::vector<std::string> out;
    std::istringstream in(read_file_abs(log_file()));
    for (std::string l; std::getline(in, l);) {
      // The log holds other lines as well, for instance those with "mismatch" that run_table()
      // counts. The prefix "request " is 8 characters long, which is what substr(8) cuts off.
      if (l.rfind("request ", 0) != 0) continue;
      out.push_back(l.substr(8));
    }
    return out;
  }
  // Runs the rows in order; each sends exactly its request (or none) and nothing else.
  void run_table(const std::vector<Row> &rows) {
    // The whole script is written before the first row runs, so a row can't change the reply of a
    // later one.
    start_script(rows);
    for (const Row &r : rows) {
      size_t before = requests().size();
      r.run();
      std::vector<std::string> seen = requests();
      std::vector<std::string> got(seen.begin() + static_cast<long>(before), seen.end());
      // Holds at most one entry. An operation that sends several requests doesn't fit this table;
      // such tests call start_script() and compare the complete log themselves.
      std::vector<std::string> want;
      if (!r.request.empty()) want.push_back(logged(r.request));
      EXPECT_EQ(got, want) << r.name;
    }
    EXPECT_EQ(count_of(read_file_abs(log_file()), "mismatch"), 0u);
  }
  // Runs a query through the sqlite3 command and drops the line feeds at the end of its output.
  // The query stands in double quotes on a shell command line, so it may use single quotes, but a
  // double quote, dollar sign or backquote would be taken by the shell.
  std::string sql(const std::string &db, const std::string &query) {
    std::string out;
    EXPECT_EQ(run_command("sqlite3 -batch -noheader -separator '|' " + db + " \"" + query + "\"", &out), 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Members are destroyed in reverse order, so service goes before the tree that holds its port
  // file, script and logs.
  PlatformTree tree;
  ChildProcess service;
};

// Neither text ends with a line break, because req() puts the terminator directly behind it.
// Inside, the line breaks are plain CR LF, so the terminator doesn't occur early.
const std::string kCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+3312\r\nEND:VCARD";
const std::string kCal = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Call\r\nDTSTART:20260301T090000\r\nEND:VEVENT\r\nEND:VCALENDAR";

// A reply starts with a status line. In counts and id lists the data lines follow and a "." line
// closes them; in message reads the fields end with CR CR LF instead. Message ids from 500 up
// belong to m-obex, and the adapter subtracts 500 before sending one, so several rows probe 499
// and 500.
TEST_F(Adapters, SmsTable) {
  std::vector<Row> rows = {
      {"count of the outbox", req("123"), "0\n7\n.\n", [] {
         // The reply has just the 7. The maximum of 1000 isn't in it, so it comes from the
         // adapter.
         uint32_t n = 0, max = 0;
         EXPECT_EQ(smldsSmsAdapterGetSmsCount(SMS_LOC_OUTBOX, &n, &max), 0);
         EXPECT_EQ(n, 7u);
         EXPECT_EQ(max, 1000u);
       }},
      {"count -1 is a failure", req("121"), "0\n-1\n.\n", [] {
         // The status line is 0 here, so the adapter has to look at the count itself to report 2.
         uint32_t n = 0, max = 0;
         EXPECT_EQ(smldsSmsAdapterGetSmsCount(SMS_LOC_INBOX, &n, &max), 2);
       }},
      {"ids of the sent box within capacity 2", req("126"), "0\n3\n12,7,40,\n.\n", [] {
         // The reply lists three ids for a capacity of 2. The third slot is a guard: it must keep
         // its 99, and n must give the number stored, not the number announced.
         uint32_t ids[3] = {99, 99, 99}, n = 0;
         EXPECT_EQ(smldsSmsAdapterGetMsgIdArray(SMS_LOC_SENT, &n, ids, 2), 0);
         EXPECT_EQ(n, 2u);
         EXPECT_EQ(ids[0], 12u);
         EXPECT_EQ(ids[1], 7u);
         EXPECT_EQ(ids[2], 99u);
       }},
      {"read from the drafts", req("1335"), "0\nHi, there\r\r\n3\r\r\n+3312\r\r\n-5\r\r\n", [] {
         // The request is 133 followed by id 5. The fields come back as text, status, address and
         // time, and the comma in the text must not split it. For a draft the address goes into
         // recipient and sender stays null. The caller frees both strings.
         SmsRecord r{};
         EXPECT_EQ(smldsSmsAdapterRead(SMS_LOC_DRAFTS, 5, &r), 0);
         EXPECT_EQ(r.filled, 1);
         EXPECT_EQ(r.location, SMS_LOC_DRAFTS);
         EXPECT_STREQ(r.text, "Hi, there");
         EXPECT_EQ(r.status, 3);
         EXPECT_STREQ(r.recipient, "+3312");
         EXPECT_EQ(r.sender, nullptr);
         EXPECT_EQ(r.time, -5);
         std::free(r.text);
         std::free(r.recipient);
       }},
      {"read from the inbox: the sender; location 3 is the inbox", req("1329"), "0\nx\r\r\n0\r\r\n+44\r\r\n1\r\r\n", [] {
         // The same address field lands in sender when the message is read from the inbox, and
         // recipient stays null.
         SmsRecord r{};
         EXPECT_EQ(smldsSmsAdapterRead(3, 9, &r), 0);
         EXPECT_STREQ(r.sender, "+44");
         EXPECT_EQ(r.recipient, nullptr);
         std::free(r.text);
         std::free(r.sender);
       }},
      {"read refused", req("13210"), "5\n\r\r\n\r\r\n\r\r\n\r\r\n", [] {
         // A refusal gives 1 here, while refused count and delete calls give 2. The record stays
         // unfilled, so there is nothing to free.
         SmsRecord r{};
         EXPECT_EQ(smldsSmsAdapterRead(SMS_LOC_INBOX, 10, &r), 1);
         EXPECT_EQ(r.filled, 0);
       }},
      {"delete below 500", req("0267"), "0\n.\n", [] { EXPECT_EQ(smldsSmsAdapterDelete(1, 7), 0); }},
      {"delete refused", req("0268"), "5\n.\n", [] { EXPECT_EQ(smldsSmsAdapterDelete(1, 8), 2); }},
      {"delete of an m-obex id sends nothing", "", "", [] { EXPECT_EQ(smldsSmsAdapterDelete(1, 500), 0); }},
      {"send 500: id 0, ',' and line feed as 0x01 and 0x02", req("0270+1\x01" "2a\x01" "b\x02" "c"), "0\n.\n", [] {
         // Id 500 is sent as 0, followed by the recipient and then the text. "+1,2" becomes +1,
         // 0x01, 2, and "a,b" plus line feed plus "c" becomes a, 0x01, b, 0x02, c. The expected
         // literal is cut into pieces because a hex escape takes every hex digit behind it, so 2,
         // a, b and c would be swallowed.
         EXPECT_EQ(smldsSmsAdapterDirect(1, 500, "a,b\nc", "+1,2", 0), 0);
       }},
      {"send 499: error, nothing sent", "", "", [this] {
         // 499 is one below the first m-obex id, so the call ends before any exchange and leaves a
         // log line instead.
         EXPECT_EQ(smldsSmsAdapterDirect(1, 499, "a", "+1", 0), 2);
         EXPECT_TRUE(tree.log_contains("smldsSmsAdapterDirect Error: MsgId<BEGIN_SMS_INDEX 499"));
       }},
      {"create stores nothing and says so", "", "", [] {
         // id must keep its 77, so a caller can't mistake it for a new message. Replace and
         // location change accept ids from 500 up without a request, and refuse 499 and 12 with 2.
         uint32_t id = 77;
         EXPECT_EQ(smldsSmsAdapterCreate(1, &id, "text", "+1", 0), 2);
         EXPECT_EQ(id, 77u);
         EXPECT_EQ(smldsSmsAdapterReplace(1, 500, "t", "+1", 0), 0);
         EXPECT_EQ(smldsSmsAdapterReplace(1, 499, "t", "+1", 0), 2);
         EXPECT_EQ(smldsSmsAdapterLocationChange(600, 4), 0);
         EXPECT_EQ(smldsSmsAdapterLocationChange(12, 4), 2);
       }},
      {"location 16: no request at all", "", "", [] {
         // n starts at 9 to show that the call really writes the 0. It is set to 9 again before
         // the second call for the same reason.
         uint32_t n = 9, max = 0, ids[2];
         EXPECT_EQ(smldsSmsAdapterGetSmsCount(SMS_LOC_NONE, &n, &max), 0);
         EXPECT_EQ(n, 0u);
         EXPECT_EQ(max, 1000u);
         n = 9;
         EXPECT_EQ(smldsSmsAdapterGetMsgIdArray(SMS_LOC_NONE, &n, ids, 2), 0);
         EXPECT_EQ(n, 0u);
         // The read reports success and marks the record as filled although nothing was fetched.
         SmsRecord r{};
         EXPECT_EQ(smldsSmsAdapterRead(SMS_LOC_NONE, 3, &r), 0);
         EXPECT_EQ(r.filled, 1);
         // The list pointer stays null for an empty result, so there is nothing to free.
         uint32_t *mms = nullptr;
         EXPECT_EQ(smldsMmsAdapterGetMsgIdArray(SMS_LOC_NONE, &n, &mms), 0);
         EXPECT_EQ(n, 0u);
         EXPECT_EQ(mms, nullptr);
       }},
  };
  run_table(rows);
}

// One call makes two requests here: 028 returns the number 4, and 131 followed by that 4 reads the
// message. The caller gets id 504, which is 4 + 500, the reverse of the subtraction made when
// sending.
TEST_F(Adapters, SentMessageIsReadFromTheSentBox) {
  // The run members stay empty because these rows serve just as a script; calling one would throw
  // std::bad_function_call.
  start_script({{"", req("028"), "0\n4\n.\n", {}}, {"", req("1314"), "0\nok\r\r\n0\r\r\n+9\r\r\n7\r\r\n", {}}});
  SmsRecord r{};
  uint32_t id = 0;
  EXPECT_EQ(smldsSmsAdapterGetSent(&r, &id), 0);
  EXPECT_EQ(id, 504u);
  EXPECT_STREQ(r.text, "ok");
  EXPECT_STREQ(r.recipient, "+9");
  EXPECT_EQ(r.location, SMS_LOC_SENT);
  std::free(r.text);
  std::free(r.recipient);
  // The order matters: the id has to come back before the message can be read.
  EXPECT_EQ(requests(), (std::vector<std::string>{esc(req("028")), esc(req("1314"))}));
}

// MMS reads and writes are spread over several calls but make one exchange. A read fetches the
// whole message at offset 0 and then serves pieces from memory; a write collects pieces until the
// last one. The rows check the piece sizes, the state left behind and the one request.
TEST_F(Adapters, MmsTable) {
  std::vector<Row> rows = {
      {"ids of the inbox", req("032inbox"), "2\n11\n12\n.\n", [] {
         // This list begins with the count, with no status line before it.
         uint32_t n = 0, *ids = nullptr;
         EXPECT_EQ(smldsMmsAdapterGetMsgIdArray(SMS_LOC_INBOX, &n, &ids), 0);
         EXPECT_EQ(n, 2u);
         ASSERT_NE(ids, nullptr);
         EXPECT_EQ(ids[0], 11u);
         EXPECT_EQ(ids[1], 12u);
         // Two ids plus 10 spare slots make 12, so index 11 is the last valid one.
         EXPECT_EQ(ids[11], 0u);  // count + 10 slots, zeroed
         std::free(ids);
       }},
      {"10 bytes read 4 at a time: 4, 4, 2, then 5", req("03377"), "10\n0123456789", [] {
         // Offsets 0, 4 and 8 give 4, 4 and 2 bytes. The short third piece ends the transfer and
         // drops the data, so a further read at offset 4 finds nothing and returns 5.
         uint8_t buf[4];
         uint32_t len = 0, total = 0;
         EXPECT_EQ(smldsMmsAdapterRead(1, 77, 0, 4, &len, buf, &total), 0);
         EXPECT_EQ(len, 4u);
         EXPECT_EQ(total, 10u);
         EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "0123");
         EXPECT_EQ(smldsMmsAdapterRead(1, 77, 4, 4, &len, buf, &total), 0);
         EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "4567");
         EXPECT_EQ(smldsMmsAdapterRead(1, 77, 8, 4, &len, buf, &total), 0);
         EXPECT_EQ(len, 2u);
         EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "89");
         EXPECT_EQ(smldsMmsAdapterRead(1, 77, 4, 4, &len, buf, &total), 5);
       }},
      {"8 bytes: the read at offset 8 gives 0 and ends the transfer", req("03378"), "8\nabcdefgh", [] {
         // 8 is a multiple of the piece size, so no piece is short and the transfer is still open
         // after the second read. The read at offset 8 succeeds with length 0 and closes it;
         // repeating that read gives 5.
         uint8_t buf[4];
         uint32_t len = 9, total = 0;
         EXPECT_EQ(smldsMmsAdapterRead(1, 78, 0, 4, &len, buf, &total), 0);
         EXPECT_EQ(smldsMmsAdapterRead(1, 78, 4, 4, &len, buf, &total), 0);
         EXPECT_EQ(smldsMmsAdapterRead(1, 78, 8, 4, &len, buf, &total), 0);
         EXPECT_EQ(len, 0u);
         EXPECT_EQ(smldsMmsAdapterRead(1, 78, 8, 4, &len, buf, &total), 5);
       }},
      {"a failed fetch leaves nothing to read", req("03379"), "0\n", [] {
         // A length of 0 counts as a failed fetch and gives 2. The second read shows that no
         // half-open transfer is left.
         uint8_t buf[4];
         uint32_t len = 0, total = 0;
         EXPECT_EQ(smldsMmsAdapterRead(1, 79, 0, 4, &len, buf, &total), 2);
         EXPECT_EQ(smldsMmsAdapterRead(1, 79, 4, 4, &len, buf, &total), 5);
       }},
      {"three pieces, one request 34", req("034drafts9") + "abcdefghi", "01\n8", [] {
         // The third argument marks the last piece. Nothing is sent for the first two; the last
         // one sends 034, the box name, the total size 3 + 3 + 3 = 9, the terminator and the
         // joined bytes. The new id 8 comes from the reply's second line.
         uint32_t id = 0;
         EXPECT_EQ(smldsMmsAdapterWrite(SMS_LOC_DRAFTS, &id, 0, 3, reinterpret_cast<const uint8_t *>("abc")), 0);
         EXPECT_EQ(smldsMmsAdapterWrite(SMS_LOC_DRAFTS, &id, 0, 3, reinterpret_cast<const uint8_t *>("def")), 0);
         EXPECT_EQ(smldsMmsAdapterWrite(SMS_LOC_DRAFTS, &id, 1, 3, reinterpret_cast<const uint8_t *>("ghi")), 0);
         EXPECT_EQ(id, 8u);
       }},
      {"a write without data drops the pending pieces", req("034inbox2") + "yz", "01\n9", [] {
         // Null data gives 2 and clears the three bytes already held. The last call therefore
         // announces size 2, for "yz", and not 5. Location 16, which makes the list calls send
         // nothing, is written to the inbox here.
         uint32_t id = 0;
         EXPECT_EQ(smldsMmsAdapterWrite(16, &id, 0, 3, reinterpret_cast<const uint8_t *>("lost")), 0);
         EXPECT_EQ(smldsMmsAdapterWrite(16, &id, 0, 3, nullptr), 2);
         EXPECT_EQ(smldsMmsAdapterWrite(16, &id, 1, 2, reinterpret_cast<const uint8_t *>("yz")), 0);
         EXPECT_EQ(id, 9u);
       }},
      {"header", req("03811"), "0\nfrom\nto\ncc\nbcc\nsubject\nclass\n1\n-2\n3\n4\n5\n6\n7\n8\n9\n300\n1\n-9\n.\n", [] {
         // After the status come six text lines and then the numbers. message_id and location
         // aren't in the reply; they repeat the arguments. The caller frees the six texts.
         MmsHeader h{};
         EXPECT_EQ(smldsMmsAdapterGetHeader(2, 11, &h), 0);
         EXPECT_EQ(h.message_id, 11u);
         EXPECT_EQ(h.location, 2u);
         EXPECT_STREQ(h.texts[0], "from");
         EXPECT_STREQ(h.texts[5], "class");
         EXPECT_EQ(h.numbers[1], -2);
         EXPECT_EQ(h.bytes[5], 9);
         EXPECT_EQ(h.word, 300);
         EXPECT_EQ(h.last, -9);
         for (char *t : h.texts) std::free(t);
       }},
      {"send", req("03711"), "0\n.\n", [] { EXPECT_EQ(smldsMmsAdapterSend(11), 0); }},
      {"transfer control", req("039"), "0\n1\n.\n", [] {
         // st starts at 9 to show that it is written. The reply carries a 1, yet the value handed
         // out is 0.
         uint32_t st = 9;
         EXPECT_EQ(smldsMmsAdapterTransCtrl(&st), 0);
         EXPECT_EQ(st, 0u);
       }},
      {"fixed records", "", "", [] {
         // These records need no service. The preset 42 has to survive, so the call may fill in
         // its own fields but must not clear the whole record.
         MmsInfo mi{};
         mi.caller_words[0] = 42;
         EXPECT_EQ(smldsMmsAdapterGetInfo(&mi), 0);
         EXPECT_EQ(mi.caller_words[0], 42u);
         EXPECT_EQ(mi.max_size, 120u);
         EXPECT_EQ(mi.width, 176);
         EXPECT_EQ(mi.height, 220);
         EXPECT_EQ(mi.flag_a, 1);
         EXPECT_EQ(mi.flag_b, 2);
         SmsInfo si{};
         EXPECT_EQ(smldsSmsAdapterGetSmsInfo(&si), 0);
         EXPECT_EQ(si.values[0], 2);
         EXPECT_EQ(si.values[1], 10);
         EXPECT_EQ(smldsSmsAdapterGetSmsInfo(nullptr), 2);
         EXPECT_EQ(smldsMmsAdapterGetInfo(nullptr), 2);
       }},
  };
  run_table(rows);
  // The result is 2 while no temporary file exists and 0 once there is one to delete.
  EXPECT_EQ(smldsMmsAdapterTempFileDelete(), 2);
  tree.write_file("/tmp/syncml-mms.tmp", "x");
  EXPECT_EQ(smldsMmsAdapterTempFileDelete(), 0);
  EXPECT_EQ(read_file_abs(tree.root() + "/tmp/syncml-mms.tmp"), "");
}

// Phone and SIM contacts use different request codes, for instance 040 and 015 for add. Some
// statuses reach the caller unchanged, such as 5 and 7 on replace, while others are folded into 2,
// so each row fixes one mapping. Row order counts: the count row opens the store, so the row that
// expects it closed has to come earlier.
TEST_F(Adapters, ContactsTable) {
  // Both cards end with a line break here. Batch create cuts it from each card and puts "--"
  // between them.
  const std::string two = "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n";
  std::vector<Row> rows = {
      {"add to the phone", req("040" + kCard), "0\n12\n.\n", [] {
         uint32_t idx = 0;
         EXPECT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, &idx, kCard.c_str()), 0);
         EXPECT_EQ(idx, 12u);
       }},
      {"add to the SIM, full: 7", req("015" + kCard), "7\n.\n", [] {
         // A full SIM passes its 7 through, and idx keeps the 5 it had.
         uint32_t idx = 5;
         EXPECT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_SIM, &idx, kCard.c_str()), 7);
         EXPECT_EQ(idx, 5u);
       }},
      {"a vCard holding the terminator is refused by the client", "", "", [] {
         // A terminator inside the card would end the request early and leave the rest to be read
         // as something else, so the client sends nothing. 255 is what -1 becomes in a uint8_t.
         uint32_t idx = 5;
         EXPECT_NE(smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, &idx, "BEGIN:VCARD\r\n\nFN:x\r\nEND:VCARD"), 0);
         EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_PHONE, 3, "N:a\r\n\nb"), 255);
       }},
      {"replace on the phone: 5", req("04112" + kCard), "5\n.\n", [] {
         // The index 12 and the card are joined without a separator, which works because a card
         // starts with a letter.
         EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_PHONE, 12, kCard.c_str()), 5);
       }},
      {"replace on the SIM: 7", req("0163" + kCard), "7\n.\n", [] {
         EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_SIM, 3, kCard.c_str()), 7);
       }},
      {"delete on the phone", req("04212"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterDeleteContact(1, 12), 0); }},
      {"delete on the SIM", req("0175"), "3\n.\n", [] { EXPECT_EQ(smldsPimAdapterDeleteContact(2, 5), 2); }},
      {"another storage sends nothing", "", "", [] {
         // A storage that is neither phone nor SIM succeeds without an exchange, but idx is still
         // set to 0.
         uint32_t idx = 9;
         EXPECT_EQ(smldsPimAdapterAddPhonebook(3, &idx, kCard.c_str()), 0);
         EXPECT_EQ(idx, 0u);
         EXPECT_EQ(smldsPimAdapterDeleteContact(3, 1), 0);
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetPhonebook(3, 1, &t), 0);
       }},
      {"read a contact", req("0705"), "0\nBEGIN:VCARD\nFN:A\nEND:VCARD\n.\n", [] {
         // The text may span lines. It ends before the line feed that precedes the "." line, so
         // the result has no trailing line break.
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetPhonebook(PIM_STORAGE_PHONE, 5, &t), 0);
         EXPECT_STREQ(t, "BEGIN:VCARD\nFN:A\nEND:VCARD");
         std::free(t);
       }},
      {"read a SIM contact that is missing", req("0806"), "5\n\n.\n", [] {
         // Status 5 becomes 2 on a read, and t stays null.
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetPhonebook(PIM_STORAGE_SIM, 6, &t), 2);
         EXPECT_EQ(t, nullptr);
       }},
      {"sync id of the contacts", req("4001"), "0\nanchor-17\n.\n", [] {
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetSyncID(1, &t), 0);
         EXPECT_STREQ(t, "anchor-17");
         std::free(t);
       }},
      {"sync id \"0\" is none", req("4002"), "0\n0\n.\n", [] {
         // The call succeeds, so a caller has to test the pointer and not just the result.
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetSyncID(2, &t), 0);
         EXPECT_EQ(t, nullptr);
       }},
      {"set the sync id", req("401anchor-18"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterSetSyncID(1, "anchor-18"), 0); }},
      {"batch delete", req("05912,7,40,"), "0\n.\n", [] {
         // Each id is followed by a comma, the last one included.
         uint32_t ids[] = {12, 7, 40};
         EXPECT_EQ(smldsPimAdapterBatchDeletePhonebook(3, ids), 0);
       }},
      {"batch create: \"--\" between two vCards, the text ends after the second",
       req("058BEGIN:VCARD\r\nFN:A\r\nEND:VCARD--BEGIN:VCARD\r\nFN:B\r\nEND:VCARD"), "0\n21,22,\n.\n", [two] {
         // The reply's id list is in the order of the cards: 21 for the first and 22 for the
         // second.
         uint32_t ids[2] = {0, 0};
         EXPECT_EQ(smldsPimAdapterBatchCreatePhonebook(PIM_STORAGE_PHONE, ids, 2, two.c_str()), 0);
         EXPECT_EQ(ids[0], 21u);
         EXPECT_EQ(ids[1], 22u);
       }},
      {"batch create, store full: 3", req("058BEGIN:VCARD\r\nFN:C\r\nEND:VCARD"), "3\nfull\n.\n", [this] {
         // Status 3 is passed on as it is, so that callers can tell a full store from the general
         // failure 2.
         uint32_t ids[1];
         EXPECT_EQ(smldsPimAdapterBatchCreatePhonebook(PIM_STORAGE_PHONE, ids, 1, "BEGIN:VCARD\r\nFN:C\r\nEND:VCARD\r\n"), 3);
         EXPECT_TRUE(tree.log_contains("DB FULL park ::: 3"));
       }},
      {"counts before DBStart: no request", "", "", [] {
         // Has to stay ahead of the next row, which opens the phonebook and leaves it open for the
         // rest of the table.
         PimCountInfo c{};
         EXPECT_EQ(smldsPimAdapterGetPhonebookCountInfo(&c, 0), 2);
         EXPECT_EQ(smldsPimAdapterGetGroupCountInfo(&c), 2);
       }},
      {"count after DBStart", req("071"), "0\n5\n.\n", [] {
         smldsPimAdapterPhonebookDBStart();
         PimCountInfo c{};
         EXPECT_EQ(smldsPimAdapterGetPhonebookCountInfo(&c, 0), 0);
         EXPECT_EQ(c.first, 0xFFFF);
         EXPECT_EQ(c.second, 5);
       }},
      {"backup count", req("073"), "2\n.\n", [] { EXPECT_EQ(smldsPimAdapterGetCurrentPhonebookSize(1), 0); }},
      {"SIM ids", req("082"), "0\n2\n3,4\n.\n", [] {
         // A number counts only once its comma has been read, so "3,4" yields just the 3, whatever
         // the count line says.
         uint32_t ids[4] = {}, n = 0;
         EXPECT_EQ(smldsPimAdapterGetPhonebookIndexArray(PIM_STORAGE_SIM, ids, 4, &n, 0), 0);
         EXPECT_EQ(ids[0], 3u);
         EXPECT_EQ(ids[1], 0u);  // "4" has no comma after it
       }},
      {"phonebook information", req("053"), "0\n1\n.\n", [] {
         // The reply carries a single value, 1, so 0xFFFF and the years 2037 and 1902 are supplied
         // by the adapter.
         PhonebookInfo pi{};
         EXPECT_EQ(smldsPimAdapterGetPhonebookInfo(&pi), 0);
         EXPECT_EQ(pi.fields[0], 0xFFFF);
         EXPECT_EQ(pi.fields[13], 1);
         EXPECT_EQ(pi.fields[26], 0);
         EXPECT_EQ(pi.fields[27], 2037);
         EXPECT_EQ(pi.fields[28], 1902);
       }},
      {"SIM information", req("011"), "0\n1\n250\n20\n40\n20\n40\n20\n1\n.\n", [] {
         // Eight values follow the status: the first fills first, 250 starts words, and the
         // closing 1 goes into last.
         SimContactInfo si{};
         EXPECT_EQ(smldsPimAdapterGetPhonebookSimInfo(&si), 0);
         EXPECT_EQ(si.first, 1);
         EXPECT_EQ(si.words[0], 250);
         EXPECT_EQ(si.last, 1);
       }},
      {"SIM counts, one line short", req("012"), "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n.\n", [] {
         // Nine values arrive where ten are needed, and the call fails as a whole with 2.
         SimContactCount c[5] = {};
         EXPECT_EQ(smldsPimAdapterGetPhonebookCountSimInfo(c), 2);
       }},
      {"group add answered 7 is a failure", req("060BEGIN:VCARD\r\nX-GROUP:x\r\nEND:VCARD"), "7\n.\n", [] {
         // A SIM contact add hands a 7 on to its caller; a group add turns it into 2.
         uint32_t idx = 0;
         EXPECT_EQ(smldsPimAdapterAddGroup(&idx, "BEGIN:VCARD\r\nX-GROUP:x\r\nEND:VCARD"), 2);
       }},
      {"group delete: 5", req("06233"), "5\n.\n", [] { EXPECT_EQ(smldsPimAdapterDeleteGroup(33), 5); }},
  };
  run_table(rows);
}

// Covers calendar, notes, tasks, accounts, backup and restore. As in the contacts table, a closed
// store answers 2 without a request, so the rows that need it closed stand before the one that
// calls smldsPimAdapterCalendarDBStart().
TEST_F(Adapters, CalendarTable) {
  std::vector<Row> rows = {
      {"add a calendar item", req("043" + kCal), "0\n3\n.\n", [] {
         uint32_t idx = 0;
         EXPECT_EQ(smldsPimAdapterAddCalendar(&idx, kCal.c_str()), 0);
         EXPECT_EQ(idx, 3u);
       }},
      {"replace: 5", req("0443" + kCal), "5\n.\n", [] { EXPECT_EQ(smldsPimAdapterReplaceCalendar(3, kCal.c_str()), 5); }},
      {"delete", req("0453"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterDeleteCalendar(3), 0); }},
      {"read", req("0903"), "0\n" + kCal + "\n.\n", [] {
         // The item's own CR LF pairs must come back untouched; just the line feed before the "."
         // line is dropped.
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetCalendar(3, &t), 0);
         EXPECT_EQ(std::string(t), kCal);
         std::free(t);
       }},
      {"add a note answered 7: 2", req("049shopping"), "7\n.\n", [] {
         // 7 becomes 2 here, as it does for a group add.
         uint32_t idx = 0;
         EXPECT_EQ(smldsPimAdapterAddNote(&idx, "shopping", 9), 2);
       }},
      {"note replace with format 8 sends nothing", "", "", [] { EXPECT_EQ(smldsPimAdapterReplaceNote(2, "x", 8), 0); }},
      {"note replace", req("0502milk"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterReplaceNote(2, "milk", 9), 0); }},
      {"note read", req("1002"), "0\nmilk\n.\n", [] {
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetNote(2, &t, 9), 0);
         EXPECT_STREQ(t, "milk");
         std::free(t);
       }},
      {"tasks: no request stores one", "", "", [this] {
         // idx keeps its 77, so no caller can take it for the index of a stored task.
         uint32_t idx = 77;
         EXPECT_EQ(smldsPimAdapterAddTask(&idx, kCal.c_str(), 0), 2);
         EXPECT_EQ(idx, 77u);
         EXPECT_EQ(smldsPimAdapterReplaceTask(4, kCal.c_str(), 0), 2);
         EXPECT_EQ(smldsPimAdapterDeleteAllTask(), 2);
         EXPECT_FALSE(tree.log_contains("task_get_empty_task_index"));
       }},
      {"task delete", req("0484"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterDeleteTask(4), 0); }},
      {"task read", req("1104"), "0\nBEGIN:VTODO\n.\n", [] {
         char *t = nullptr;
         EXPECT_EQ(smldsPimAdapterGetTask(4, &t), 0);
         EXPECT_STREQ(t, "BEGIN:VTODO");
         std::free(t);
       }},
      {"calendar counts while closed: no request", "", "", [] {
         // Must run before the next row, because the calendar stays open from there on.
         PimCountInfo c{};
         int32_t n = 0;
         EXPECT_EQ(smldsPimAdapterGetCalendarCountInfo(1, &c), 2);
         EXPECT_EQ(smldsPimAdapterGetCalendarSyncCount(0, 1, &n), 2);
       }},
      {"no calendar: 7 (93 answered 1)", req("093"), "1\n.\n", [] {
         // Request 93 is the availability check: an answer of 1 means there is no calendar, and
         // the caller gets 7. The count pointer can be null because no count is delivered in that
         // case.
         smldsPimAdapterCalendarDBStart();
         EXPECT_EQ(smldsPimAdapterGetCalendarSyncCount(0, 1, nullptr), 7);
       }},
      {"schedule count", req("091"), "0\n4\n.\n", [] { EXPECT_EQ(smldsPimAdapterGetCurrentScheduleSize(), 4); }},
      {"memo counts", req("102"), "0\n6\n.\n", [] {
         PimCountInfo c{};
         EXPECT_EQ(smldsPimAdapterGetCalendarCountInfo(8, &c), 0);
         EXPECT_EQ(c.first, 0xFFFF);
         EXPECT_EQ(c.second, 6);
       }},
      {"accounts: 3 counted gives 4, ids 1 to 4", req("141"), "0\n3\n.\n", [] {
         // The count handed out is one more than the reply's 3. The index call then makes up the
         // ids 1 to 4 by itself, which is why this row has just one request, and the fifth slot
         // stays 0.
         PimCountInfo c{};
         EXPECT_EQ(smldsPimAdapterGetAccountCountInfo(&c), 0);
         EXPECT_EQ(c.first, 4);
         EXPECT_EQ(c.second, -1);
         uint32_t ids[5] = {};
         EXPECT_EQ(smldsPimAdapterGetAccountIndexArray(ids, 5, static_cast<uint32_t>(c.first)), 0);
         EXPECT_EQ(std::vector<uint32_t>(ids, ids + 5), (std::vector<uint32_t>{1, 2, 3, 4, 0}));
       }},
      {"memo ids", req("101"), "0\n2\n8,9,\n.\n", [] {
         uint32_t ids[2], n = 0;
         EXPECT_EQ(smldsPimAdapterGetCalendarIndexArray(8, ids, 2, &n), 0);
         EXPECT_EQ(n, 2u);
         EXPECT_EQ(ids[1], 9u);
       }},
      {"calendar sync ids, bad action", "", "", [] {
         uint32_t ids[1], n;
         EXPECT_EQ(smldsPimAdapterGetCalendarSyncIndexArray(1, 1, ids, 1, &n), 2);
       }},
      {"calendar init sync: 5", req("414"), "5\n.\n", [] { EXPECT_EQ(smldsPimAdapterCalendarInitSyncInfo(), 5); }},
      {"backup ready", req("17000000005"), "0\n2\n24\n1\n10\n4\n3\n.\n", [this] {
         // Creates /data in the private tree, so that the adapter has a place to make its backup
         // folder.
         tree.write_file("/data/.keep", "");
         BackupInfo h{};
         BackupItemInfo items[3] = {};
         // The kinds value 5 is sent as the eight digits 00000005 after 170. The reply holds the
         // item count 2, the item length 24 and two pairs of kind and count, (1, 10) and (4, 3).
         // The third slot has to stay zero.
         EXPECT_EQ(smldsConvertVcardToAppBackup(5, &h, items, 3), 0);
         EXPECT_EQ(h.item_count, 2);
         EXPECT_EQ(h.item_text_length, 24);
         EXPECT_EQ(items[0].kind, 1u);
         EXPECT_EQ(items[0].count, 10);
         EXPECT_EQ(items[0].word4, 1u);
         EXPECT_EQ(items[1].kind, 4u);
         EXPECT_EQ(items[1].count, 3);
         EXPECT_EQ(items[2].kind, 0u);
         // lstat() doesn't follow a symbolic link, so the check proves that BR itself is a folder.
         struct stat st{};
         ASSERT_EQ(::lstat((tree.root() + "/data/_OrvaneBnR_/BR").c_str(), &st), 0);
         EXPECT_TRUE(S_ISDIR(st.st_mode));
         EXPECT_EQ(st.st_mode & 07777, 0770u);
       }},
      {"restore ready: kinds 00000005 and 24-character items; a small width changes nothing",
       req("17300000005000100100000000000010000000400030000000000010000"), "0\n1\n24\n2\n1\n.\n", [] {
         BackupInfo h{3, 5};  // three announced, room for two; width 5 ignored
         // Kinds 1 and 4 combine to the 00000005 in the request. The first item is sent as 0001
         // 0010 0000 0000 0001 0000, four digits a field and 24 in total, with its count of 10
         // written in decimal. After the call the same array holds the reply's items.
         BackupItemInfo items[2] = {{1, 0, 10, 0, 0, 1, 0}, {4, 0, 3, 0, 0, 1, 0}};
         EXPECT_EQ(smldsConvertVcardToAppRestoreReady(&h, items, 2), 0);
         EXPECT_EQ(h.item_count, 1);
         EXPECT_EQ(items[0].kind, 2u);
       }},
      {"restore start", req("176"), "0\n.\n", [] { EXPECT_EQ(smldsPimAdapterRestoreStart(), 0); }},
      {"restore contacts ready", req("17900000007"), "1\n.\n", [] { EXPECT_EQ(smldsPimAdapterRestoreContactsReady(7), 2); }},
      {"restore a group", req("1780005BEGIN:VCARD\r\nX-GROUP:g\r\nEND:VCARD"), "0\n9\n.\n", [] {
         // The index goes out as four digits, 0005, and the card's final line break is cut off. On
         // return idx holds the index from the reply, 9.
         uint32_t idx = 5;
         EXPECT_EQ(smldsPimAdapterRestoreGroup(&idx, "BEGIN:VCARD\r\nX-GROUP:g\r\nEND:VCARD\r\n"), 0);
         EXPECT_EQ(idx, 9u);
       }},
      {"restore finish", req("174"), "0\n0\n24\n.\n", [] {
         // A null item array is accepted with a capacity of 0, since the reply announces no items.
         BackupInfo h{4, 24};
         EXPECT_EQ(smldsConvertVcardToAppRestoreFinish(&h, nullptr, 0), 0);
         EXPECT_EQ(h.item_count, 0);
       }},
      {"calendar information", "", "", [] {
         // The 77 has to survive: the call fills the first two types and leaves the third as the
         // caller set it.
         CalendarInfo ci{};
         ci.types[2] = 77;
         EXPECT_EQ(smldsPimAdapterGetCalendarInfo(&ci), 0);
         EXPECT_EQ(ci.types[0], 1);
         EXPECT_EQ(ci.types[1], 8);
         EXPECT_EQ(ci.types[2], 77);
         EXPECT_EQ(ci.first_year, 1902);
         EXPECT_EQ(ci.last_year, 2037);
         EXPECT_EQ(ci.text_limit, 65);
         EXPECT_EQ(ci.note_limit, 540);
         EXPECT_EQ(smldsPimAdapterGetCalendarInfo(nullptr), 2);
       }},
  };
  run_table(rows);
}

// For calls that make several requests. A group's first row runs the call, and the rows after it
// supply the replies to its further requests.
TEST_F(Adapters, CalendarAvailabilityAndDeleteAll) {
  std::vector<Row> rows = {
      {"calendar type 1 with 93 answered 1: 7", req("093"), "1\n.\n", [] {
         // An availability answer of 1 doesn't stop this call: it goes on to request 091 and
         // returns 7, with 7 in first and the schedule count of 2 in second.
         smldsPimAdapterCalendarDBStart();
         PimCountInfo c{};
         EXPECT_EQ(smldsPimAdapterGetCalendarCountInfo(1, &c), 7);
         EXPECT_EQ(c.first, 7);
         EXPECT_EQ(c.second, 2);
       }},
      {"schedule count", req("091"), "0\n2\n.\n", [] {}},
      {"delete all contacts: the id list", req("072"), "0\n2\n4,5,\n.\n", [] {
         // The list returns 4 and 5, and each is then deleted by a request of its own, 0424 and
         // 0425.
         EXPECT_EQ(smldsPimAdapterDeleteAllPhonebook(PIM_STORAGE_PHONE), 0);
       }},
      {"then one delete per id", req("0424"), "0\n.\n", [] {}},
      {"", req("0425"), "0\n.\n", [] {}},
      {"delete all notes stops at the first failure", req("101"), "0\n3\n1,2,3,\n.\n", [] {
         // Note 1 is deleted, note 2 answers 5, and that status is returned. Note 3 is not tried,
         // so there is no row for it.
         EXPECT_EQ(smldsPimAdapterDeleteAllNote(), 5);
       }},
      {"", req("0511"), "0\n.\n", [] {}},
      {"", req("0512"), "5\n.\n", [] {}},
      {"reset the contacts sync: 403 then 401", req("4030"), "0\n.\n", [] {
         // The 401 request carries no value behind its code, unlike "401anchor-18" in the contacts
         // table.
         EXPECT_EQ(smldsPimAdapterResetPhonebookSync(), 0);
       }},
      {"", req("401"), "0\n.\n", [] {}},
      {"delete all of an empty SIM", req("082"), "0\n0\n\n.\n", [] {
         // An empty id list is a success and causes no delete request.
         EXPECT_EQ(smldsPimAdapterDeleteAllPhonebook(PIM_STORAGE_SIM), 0);
       }},
  };
  // The calls that issue several requests run on the first row of their group; the
  // following rows only account for the requests.
  start_script(rows);
  for (const Row &r : rows) r.run();
  std::vector<std::string> want;
  // The log is compared as a whole, so a missing, extra or misplaced request fails the test. esc()
  // is enough because no request here has bytes after its terminator.
  for (const Row &r : rows) want.push_back(esc(r.request));
  EXPECT_EQ(requests(), want);
}

// The client's error -2 is returned through a uint8_t by most of these calls and so shows up as
// 254, which is 256 - 2. The exceptions are noted where they occur.
TEST_F(Adapters, ExchangeFailuresAreLowBytes) {
  android_javatqs_set_port(1);  // nothing listens: -2
  uint32_t idx = 0;
  EXPECT_EQ(smldsPimAdapterDeletePhonebook(42, 1), 254);
  EXPECT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, &idx, kCard.c_str()), 254);
  EXPECT_EQ(smldsPimAdapterReplaceCalendar(1, kCal.c_str()), 254);
  EXPECT_EQ(smldsPimAdapterAddCalendar(&idx, kCal.c_str()), 2);  // its wrapper gives 2
  EXPECT_EQ(smldsPimAdapterPhonebookInitSyncInfo(), 254);
  EXPECT_EQ(smldsConvertVcardToAppBackups(), 254);
  // This call returns the count itself, so a failed exchange looks the same as an empty store.
  EXPECT_EQ(smldsPimAdapterGetCount(71), 0);
  // With no answer the calendar counts as missing, which is the same 7 as for an answer of 1.
  EXPECT_EQ(smldsPimAdapterCheckCalendar(), 7u);
  uint32_t ids[2], n = 0;
  // Returns a signed type, so the -2 arrives unchanged.
  EXPECT_EQ(smldsPimAdapterGetXXXIndexArray(72, &n, ids, 2), -2);
  EXPECT_EQ(smldsSmsAdapterGetMsgIdArray(SMS_LOC_INBOX, &n, ids, 2), 254);
  uint32_t key = 99;
  // The security calls count the other way round: 1 is success and 0 is failure. The key is
  // cleared from 99 to 0, so no stale value remains.
  EXPECT_EQ(mxcSystemApiGetCertKey(&key), 0);
  EXPECT_EQ(key, 0u);
}

// The backup folder's name is taken by a symbolic link to another folder. The adapter has to
// refuse it with 2 instead of writing through the link, and the missing 170 log line shows that it
// stopped before the exchange.
TEST_F(Adapters, BackupFolderMustBeARealFolder) {
  tree.write_file("/data/elsewhere/x", "");
  ASSERT_EQ(::symlink((tree.root() + "/data/elsewhere").c_str(), (tree.root() + "/data/_OrvaneBnR_").c_str()), 0);
  android_javatqs_set_port(1);
  BackupInfo h{};
  EXPECT_EQ(smldsConvertVcardToAppBackup(1, &h, nullptr, 0), 2);
  EXPECT_FALSE(tree.log_contains("[android_javatqs_cmd] 170"));
}

// The values are unusual enough that finding one in the log can't be a coincidence. Results follow
// the security calls' own rule, 1 for success and 0 for failure.
TEST_F(Adapters, SecurityItemsNeverReachTheLog) {
  std::vector<Row> rows = {
      {"certificate key", req("0560"), "0\n73519846\n.\n", [] {
         uint32_t key = 0;
         EXPECT_EQ(mxcSystemApiGetCertKey(&key), 1);
         EXPECT_EQ(key, 73519846u);
       }},
      {"confirm it", req("05773519846"), "0\n28417\n.\n", [] {
         uint16_t r = 0;
         EXPECT_EQ(mxcSystemApPutConfirmCertKey(73519846, &r), 1);
         EXPECT_EQ(r, 28417);
       }},
      {"password check answered 1", req("055Zq9-pass-Wk"), "1\n31337\n.\n", [] {
         // A status of 1 makes the check fail, and r keeps its 4 instead of taking the 31337 from
         // the reply.
         uint16_t r = 4;
         EXPECT_EQ(mxcSystemApPutCheckPassword("Zq9-pass-Wk", &r), 0);
         EXPECT_EQ(r, 4);
       }},
      {"privacy flags", req("0540"), "0\n48879\n.\n", [] {
         uint16_t f = 0;
         EXPECT_EQ(mxcSystemApiGetPrivacyLock(&f), 1);
         EXPECT_EQ(f, 48879);
       }},
  };
  run_table(rows);
  std::string log = tree.log();
  // Shows first that these calls do write to the log; without it, an empty log would pass the
  // search below.
  EXPECT_NE(log.find("mxcSystemApiGetCertKey"), std::string::npos);
  for (const char *secret : {"73519846", "28417", "Zq9-pass-Wk", "31337", "48879"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The stateful stand-in: what the adapters add, replace and delete appears in, changes in
// and leaves its database; reads return the stored text; delete-all empties each store
// with one delete per id.
TEST_F(Adapters, StatefulStoresFollowTheAdapters) {
  // The service creates its database here, and the test reads the same file with sqlite3 while the
  // service is running.
  std::string db = tree.root() + "/phone.db";
  start({"--db", db});
  auto card = [](const std::string &name) { return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nEND:VCARD"; };
  auto cal = [](const std::string &summary) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR";
  };
  uint32_t a = 0, b = 0, s = 0, g = 0, c1 = 0, c2 = 0, n1 = 0, n2 = 0;
  ASSERT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, &a, card("Ada").c_str()), 0);
  ASSERT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, &b, card("Bob").c_str()), 0);
  ASSERT_EQ(smldsPimAdapterAddPhonebook(PIM_STORAGE_SIM, &s, card("Sim").c_str()), 0);
  ASSERT_EQ(smldsPimAdapterAddGroup(&g, "BEGIN:VCARD\r\nX-GROUP:Friends\r\nEND:VCARD"), 0);
  ASSERT_EQ(smldsPimAdapterAddCalendar(&c1, cal("Dentist").c_str()), 0);
  ASSERT_EQ(smldsPimAdapterAddCalendar(&c2, cal("Gym").c_str()), 0);
  ASSERT_EQ(smldsPimAdapterAddNote(&n1, "buy milk", kPimNoteFormat), 0);
  ASSERT_EQ(smldsPimAdapterAddNote(&n2, "call home", kPimNoteFormat), 0);
  // Kinds sort alphabetically, so the order is calendar, contact, group, note, sim. Within a kind
  // the expected text assumes that the item added later got the higher index.
  EXPECT_EQ(sql(db, "SELECT kind, idx FROM items ORDER BY kind, idx"),
            "calendar|" + std::to_string(c1) + "\ncalendar|" + std::to_string(c2) + "\ncontact|" +
                std::to_string(a) + "\ncontact|" + std::to_string(b) + "\ngroup|" + std::to_string(g) +
                "\nnote|" + std::to_string(n1) + "\nnote|" + std::to_string(n2) + "\nsim|" + std::to_string(s));

  EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_PHONE, a, card("Ada Lovelace").c_str()), 0);
  EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_SIM, s, card("Sim Two").c_str()), 0);
  EXPECT_EQ(smldsPimAdapterReplaceGroup(g, "BEGIN:VCARD\r\nX-GROUP:Family\r\nEND:VCARD"), 0);
  EXPECT_EQ(smldsPimAdapterReplaceCalendar(c1, cal("Dentist at 9").c_str()), 0);
  EXPECT_EQ(smldsPimAdapterReplaceNote(n1, "buy oat milk", kPimNoteFormat), 0);
  // Index 99 was not added, so the SIM answers 7 and its one entry stays as it was.
  EXPECT_EQ(smldsPimAdapterReplacePhonebook(PIM_STORAGE_SIM, 99, card("x").c_str()), 7);
  EXPECT_EQ(sql(db, "SELECT data FROM items WHERE kind='contact' AND idx=" + std::to_string(a)), card("Ada Lovelace"));
  EXPECT_EQ(sql(db, "SELECT data FROM items WHERE kind='note' AND idx=" + std::to_string(n1)), "buy oat milk");

  // Wraps the different read calls in one signature so that a single loop can check them. The
  // lambdas capture the indexes by reference, so the table must not outlive this test body.
  struct Read {
    std::function<uint8_t(char **)> get;
    std::string want;
  } reads[] = {
      {[&](char **t) { return smldsPimAdapterGetPhonebook(PIM_STORAGE_PHONE, a, t); }, card("Ada Lovelace")},
      {[&](char **t) { return smldsPimAdapterGetPhonebook(PIM_STORAGE_SIM, s, t); }, card("Sim Two")},
      {[&](char **t) { return smldsPimAdapterGetGroup(g, t); }, "BEGIN:VCARD\r\nX-GROUP:Family\r\nEND:VCARD"},
      {[&](char **t) { return smldsPimAdapterGetCalendar(c1, t); }, cal("Dentist at 9")},
      {[&](char **t) { return smldsPimAdapterGetNote(n1, t, kPimNoteFormat); }, "buy oat milk"},
  };
  for (const Read &r : reads) {
    char *t = nullptr;
    EXPECT_EQ(r.get(&t), 0) << r.want;
    // A failed read leaves t null, and building a std::string from null is undefined, so that case
    // is compared as an empty string.
    EXPECT_EQ(t ? std::string(t) : "", r.want);
    std::free(t);
  }

  // Backup ready: one item per store with its record count.
  tree.write_file("/data/.keep", "");
  // The replacements above changed no count, so the numbers still match the adds. All four slots
  // are used, and the kinds 1, 2, 4 and 8 are separate bits.
  BackupInfo h{};
  BackupItemInfo items[4] = {};
  ASSERT_EQ(smldsConvertVcardToAppBackup(1, &h, items, 4), 0);
  EXPECT_EQ(h.item_count, 4);
  EXPECT_EQ(h.item_text_length, 24);
  std::vector<std::pair<uint32_t, uint16_t>> kinds;
  for (const BackupItemInfo &it : items) kinds.emplace_back(it.kind, it.count);
  EXPECT_EQ(kinds, (std::vector<std::pair<uint32_t, uint16_t>>{{1, 2}, {2, 1}, {4, 2}, {8, 2}}));

  EXPECT_EQ(smldsPimAdapterDeleteGroup(g), 0);
  // The second delete finds nothing and reports 5. The group has to go here, because the
  // delete-all calls below don't cover groups and the final count must be 0.
  EXPECT_EQ(smldsPimAdapterDeleteGroup(g), 5);
  EXPECT_EQ(sql(db, "SELECT COUNT(*) FROM items WHERE kind='group'"), "0");

  // Marks where the delete-all traffic starts, so that the earlier requests are left out of the
  // comparison.
  size_t before = requests().size();
  EXPECT_EQ(smldsPimAdapterDeleteAllPhonebook(PIM_STORAGE_PHONE), 0);
  EXPECT_EQ(smldsPimAdapterDeleteAllPhonebook(PIM_STORAGE_SIM), 0);
  EXPECT_EQ(smldsPimAdapterDeleteAllCalendar(), 0);
  EXPECT_EQ(smldsPimAdapterDeleteAllNote(), 0);
  EXPECT_EQ(smldsPimAdapterDeleteAllNote(), 0);  // an empty store: 0, and only the id list
  EXPECT_EQ(sql(db, "SELECT COUNT(*) FROM items"), "0");
  std::vector<std::string> seen = requests();
  std::vector<std::string> got(seen.begin() + static_cast<long>(before), seen.end());
  // Builds the log line of a single delete, so code 042 and index 12 give the line for 04212.
  auto id = [](const char *code, uint32_t i) { return logged(req(code + std::to_string(i))); };
  // Every store shows its list request first and then its deletes in ascending index order. The
  // last 101 has none behind it because the notes were already gone.
  EXPECT_EQ(got, (std::vector<std::string>{logged(req("072")), id("042", a), id("042", b), logged(req("082")),
                                           id("017", s), logged(req("092")), id("045", c1), id("045", c2),
                                           logged(req("101")), id("051", n1), id("051", n2), logged(req("101"))}));
}

TEST(SystemApi, Identity) {
  // These calls hand over a string that the caller has to free. A null result becomes "(null)", so
  // it shows up as a failed comparison and not as a crash.
  auto take = [](char *s) {
    std::string v = s ? s : "(null)";
    std::free(s);
    return v;
  };
  EXPECT_EQ(take(mxcSystemApiGetDeviceId()), "IMEI:000000000000000");
  EXPECT_EQ(take(mxcSystemApiGetManufacturer()), "Orvane");
  EXPECT_EQ(take(mxcSystemApiGetOem()), "Marlix., Ltd.");
  EXPECT_EQ(take(mxcSystemApiGetFirmwareVersion()), "1.0");
  EXPECT_EQ(take(mxcSystemApiGetHardwareVersion()), "1.0");
  // Model and software version depend on the platform, so just their bounds are checked: not empty
  // and at most 31 characters.
  std::string model = take(mxcSystemApiGetModel()), sw = take(mxcSystemApiGetSoftwareVersion());
  EXPECT_FALSE(model.empty());
  EXPECT_LE(model.size(), 31u);
  EXPECT_FALSE(sw.empty());
  EXPECT_LE(sw.size(), 31u);
  EXPECT_EQ(mxcSystemApiGetImei(), nullptr);
  TimeInfo t{};
  // Preset to 5 so that the 0 expected below proves the field was written.
  t.utc = 5;
  mxcSystemApiGetLocalTime(&t);
  EXPECT_GE(t.year, 2000);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_EQ(t.utc, 0);
  // A null pointer has to be tolerated; the check is simply that the test survives the call.
  mxcSystemApiGetLocalTime(nullptr);
}

}  // namespace
