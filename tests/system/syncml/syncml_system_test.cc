// SyncML DS sessions between the real pcsyncd (with its PIM adapter over the Java-side
// stand-in) and the SyncML server fixture. The phone's rows and the server's items are
// compared as text from sqlite3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "pcsync_pc.h"
#include "pcsync_process.h"
#include "platform_tree.h"
#include "syncml_server.h"

namespace {

// Builds the same text for both sides: the server finds an item by comparing whole data, so a
// contact equals its counterpart only if every byte agrees. A note of 0 leaves the NOTE line out;
// vcard("Big", 10000) gives 13 + 13 + 7 + 10007 + 11 = 10051 characters.
std::string vcard(const std::string& name, size_t note = 0) {
  std::string v = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\n";
  if (note) v += "NOTE:" + std::string(note, 'n') + "\r\n";
  return v + "END:VCARD\r\n";
}

// The tests share one order: seed rows, startAll, create the SyncmlServer, write its profile, then
// run sessions. The phone's data is read and changed directly in java.db, the server's in its own
// database, and a test passes when both hold the same contacts.
class SyncmlSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PCSYNCD_READY_PAUSE_MS", "20", 1);
    std::string err;
    ASSERT_TRUE(pc.listen(&err)) << err;
    javaDb = tree.root() + "/java.db";
    // The table is made here so that seedContact can insert before the Java-side process runs. The
    // primary key allows one row per kind and idx, so each seeded contact needs its own idx.
    run_command("sqlite3 " + javaDb +
                " 'CREATE TABLE IF NOT EXISTS items(kind TEXT NOT NULL, idx INTEGER NOT NULL, "
                "data TEXT NOT NULL, PRIMARY KEY(kind, idx));'");
  }
  // The variable belongs to the whole test process, so it is removed again and does not reach
  // later tests.
  void TearDown() override { ::unsetenv("PCSYNCD_READY_PAUSE_MS"); }

  // The data travels as a hex literal because it holds CR and LF and has to pass through both
  // shell and SQL quoting. The CAST makes it text, since a bare X'..' literal would be stored as a
  // blob.
  void seedContact(int idx, const std::string& data) {
    run_command("sqlite3 " + javaDb + " \"INSERT INTO items VALUES('contact', " +
                std::to_string(idx) + ", CAST(X'" + toHex(data) + "' AS TEXT));\"");
  }
  // Gives one hex line per contact, ordered by data and not by idx, since the two sides number
  // their items differently and only the contents can be compared.
  std::string phoneRows() {
    std::string out;
    run_command("sqlite3 " + javaDb + " \"SELECT hex(data) FROM items WHERE kind='contact' ORDER BY data;\"", &out);
    return out;
  }
  // Each step waits for the one before: the Java side must report that it is listening before the
  // daemon starts, and the daemon must have logged its task start before the PC opens the session.
  void startAll() {
    ASSERT_TRUE(java.start(build_path("platform/javaservice/pcsync-javaservice"),
                           {"--db", javaDb, "--log", tree.root() + "/java.log"},
                           tree.root() + "/java.out"));
    ASSERT_TRUE(kit::wait_file_contains(tree.root() + "/java.log", "listening"));
    ASSERT_TRUE(daemon.start(build_path("pcsync/main/pcsyncd"), {}, tree.root() + "/daemon.out"));
    ASSERT_TRUE(wait_log(tree, "task Start")) << tree.log();
    ASSERT_EQ(pc.start_session(daemon.pid()), "\r\nOK\r\n") << tree.log();
  }
  bool sessionEnded() {
    return wait_log(tree, "smldsAgentSyncEnd");
  }

  // Answers the phone's changes until it sends Final: Adds are joined and stored (or, in a
  // slow sync, mapped onto an identical item), chunks get "213" and Alert "222".
  std::string takeClientChanges(SyncmlServer& s, std::string client, std::string* lastBody = nullptr) {
    // Lives across all rounds and is keyed by the phone's item id, so a contact whose chunks are
    // spread over several messages is joined under one entry.
    std::map<std::string, std::string> partial;
    // Ends on an empty reply, and after 20 rounds at the latest, so a phone that never sends Final
    // cannot hang the test. In both cases lastBody stays untouched.
    for (int round = 0; round < 20 && !client.empty(); ++round) {
      std::string msgRef = SyncmlServer::field(client, "<MsgID>", "</MsgID>");
      std::string body = s.status(msgRef, "0", "SyncHdr", "200");
      bool chunk = false;
      for (const ClientCommand& c : SyncmlServer::commands(client)) {
        if (c.cmd != "Add" && c.cmd != "Replace" && c.cmd != "Delete") continue;
        std::string code = "200";
        if (c.cmd == "Add") {
          // The piece is appended before MoreData is looked at, so the last chunk is included and
          // an Add that fits in one message takes the same path.
          partial[c.luid] += c.data;
          if (c.moreData) {
            code = "213";
            chunk = true;
          } else {
            std::string data = partial[c.luid];
            partial.erase(c.luid);
            // An identical item is only mapped and keeps status "200"; unknown data becomes a new
            // item and gets "201". This is what keeps a repeated slow sync from doubling the
            // server's items.
            std::string same = s.itemByData(data);
            if (!same.empty()) {
              s.mapItem(same, c.luid);
            } else {
              // The counter is a fixture member, so numbering goes on as s1, s2, s3 through all
              // sessions of a test and no id is given twice. Ids chosen by the tests, such as
              // s100, must stay out of its reach.
              s.addItem("s" + std::to_string(++serverLuids), data, c.luid);
              code = "201";
            }
          }
          // Counted only with the last piece, so a contact sent in several chunks counts as one
          // Add.
          if (!c.moreData) ++received["Add"];
        } else if (c.cmd == "Replace") {
          ++received[c.cmd];
          // Replace and Delete name the item by the phone's id, so they reach only rows whose
          // client column was filled earlier by addItem or mapItem.
          s.sql("UPDATE items SET data = CAST(X'" + toHex(c.data) + "' AS TEXT) WHERE client = CAST(X'" +
                toHex(c.luid) + "' AS TEXT);");
        } else {
          ++received[c.cmd];
          s.sql("DELETE FROM items WHERE client = CAST(X'" + toHex(c.luid) + "' AS TEXT);");
        }
        body += s.status(msgRef, c.cmdId, c.cmd, code);
      }
      // The statuses for the final message are not sent here but handed out through lastBody, so
      // the caller can put them in the same message as its own Sync. A message with an unfinished
      // item does not end the loop, even if it carries Final.
      if (client.find("<Final") != std::string::npos && !chunk) {
        if (lastBody) *lastBody = body;
        return client;
      }
      if (chunk)
        body += "<Alert><CmdID>" + std::to_string(s.nextCmdId++) +
                "</CmdID><Data>222</Data><Item><Target><LocURI>./Phonebook</LocURI></Target>"
                "<Source><LocURI>card</LocURI></Source></Item></Alert>";
      // Sent without Final, because the exchange goes on: the phone answers with its next message,
      // which becomes the input of the next round.
      EXPECT_EQ(s.put(s.message(body, false)), 0xA0);
      client = s.get();
      sizes.push_back(s.lastSize);
    }
    return client;
  }

  // A whole session with small items: zero package, the server's Alert, the phone's
  // changes, the server's Sync (inner) with Final, the phone's Map, the last Status.
  // Returns the phone's answer to the server's Sync.
  std::string runSession(SyncmlServer& s, const std::string& code, const std::string& inner,
                         int changes, std::string* phoneChanges = nullptr,
                         const std::string& taskSync = "") {
    // Message numbers start again with each session, and the phone's statuses refer to them.
    s.nextMsgId = 1;
    // These checks are EXPECT and not ASSERT because a fatal gtest assertion can only be used in a
    // function that returns void.
    EXPECT_EQ(s.zeroPackage(code, s.version, !taskSync.empty()), 0xA0);
    std::string m1 = s.get();
    EXPECT_FALSE(m1.empty());
    // A message 1 without Put leaves the DevInf of an earlier session in place. The name passed to
    // devinfXml follows the server's version: 2 selects DEVINF11, other values DEVINF12.
    if (m1.find("<Put>") != std::string::npos)
      lastDevinf = s.devinfXml(s.version == 2 ? "DEVINF11" : "DEVINF12");
    std::string ref = SyncmlServer::field(m1, "<MsgID>", "</MsgID>");
    std::string alert = "<Alert><CmdID>" + std::to_string(s.nextCmdId++) + "</CmdID><Data>" + code +
                        "</Data><Item><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>"
                        "card</LocURI></Source></Item></Alert>";
    if (!taskSync.empty())
      alert += "<Alert><CmdID>" + std::to_string(s.nextCmdId++) + "</CmdID><Data>" + code +
               "</Data><Item><Target><LocURI>./Task</LocURI></Target><Source><LocURI>task</LocURI>"
               "</Source></Item></Alert>";
    EXPECT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200") + alert)), 0xA0);
    std::string body;
    std::string client = takeClientChanges(s, s.get(), &body);
    if (phoneChanges) *phoneChanges = client;
    // NumberOfChanges is taken from the caller and not counted, so changes must match the commands
    // in inner. The Sync follows the statuses for the phone's last message in one message.
    std::string sync = "<Sync><CmdID>" + std::to_string(s.nextCmdId++) +
                       "</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card"
                       "</LocURI></Source><NumberOfChanges>" + std::to_string(changes) +
                       "</NumberOfChanges>" + inner + "</Sync>";
    if (!taskSync.empty())
      sync += "<Sync><CmdID>" + std::to_string(s.nextCmdId++) +
              "</CmdID><Target><LocURI>./Task</LocURI></Target><Source><LocURI>task</LocURI></Source>" +
              taskSync + "</Sync>";
    EXPECT_EQ(s.put(s.message(body + sync)), 0xA0);
    std::string answer = s.get();
    // Target holds the server's id and Source the id the phone gave the new item. Storing each
    // pair lets a later session address the item through clientOf; the search goes on one
    // character further to find the next MapItem.
    for (size_t at = answer.find("<MapItem>"); at != std::string::npos; at = answer.find("<MapItem>", at + 1)) {
      std::string item = SyncmlServer::field(answer, "<MapItem>", "</MapItem>", at);
      s.mapItem(SyncmlServer::field(item, "<Target><LocURI>", "</LocURI>"),
                SyncmlServer::field(item, "<Source><LocURI>", "</LocURI>"));
    }
    ref = SyncmlServer::field(answer, "<MsgID>", "</MsgID>");
    // Cleared before the last Status goes out, so the two waits below are met by the end of this
    // session and not by lines from an earlier one.
    tree.clear_log();
    EXPECT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200"))), 0xA0);
    EXPECT_TRUE(sessionEnded()) << tree.log();
    EXPECT_TRUE(wait_log(tree, "smldsAgentSaveSyncResult : nAbortCode =13"));
    return answer;
  }

  // Addresses an item by the phone's own id, so it suits Replace and Delete of mapped items. Empty
  // data leaves the Data element out, as Delete needs. The server's database is not touched; the
  // caller has to change it to match.
  std::string serverCmd(SyncmlServer& s, const char* cmd, const std::string& target, const std::string& data) {
    return std::string("<") + cmd + "><CmdID>" + std::to_string(s.nextCmdId++) +
           "</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta><Item><Target><LocURI>" +
           target + "</LocURI></Target>" + (data.empty() ? "" : "<Data><![CDATA[" + data + "]]></Data>") +
           "</Item></" + cmd + ">";
  }
  // Stores the item on the server as well as building the command, so sortedData already includes
  // it. The server's id goes into Source because the phone has no id for it yet; that one comes
  // back in the Map.
  std::string serverAdd(SyncmlServer& s, const std::string& luid, const std::string& data) {
    s.addItem(luid, data);
    return "<Add><CmdID>" + std::to_string(s.nextCmdId++) +
           "</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta><Item><Source><LocURI>" +
           luid + "</LocURI></Source><Data><![CDATA[" + data + "]]></Data></Item></Add>";
  }
  // Gives the phone's id for a server item, without the line end sqlite3 prints. An unknown luid
  // gives an empty string.
  std::string clientOf(SyncmlServer& s, const std::string& luid) {
    std::string out;
    s.sql("SELECT client FROM items WHERE luid = CAST(X'" + toHex(luid) + "' AS TEXT);", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Members are destroyed in reverse order, so the two processes go before the PC side and before
  // the tree whose root holds their database and logs.
  PlatformTree tree;
  PcsyncPc pc;
  ChildProcess java, daemon;
  std::string javaDb;
  int serverLuids = 0;
  // Counts whole commands from the phone by name. It adds up over sessions, so a test that checks
  // only its second session clears it first.
  std::map<std::string, int> received;
  std::string lastDevinf;  // the DevInf of the last session's message 1
  // Sizes of the phone's replies, gathered by takeClientChanges and by the first test, which holds
  // them against its limit of 7168.
  std::vector<size_t> sizes;
};

}  // namespace

// Driven message by message instead of through runSession, because it needs a login challenge in
// between and splits the server's own item into chunks.
TEST_F(SyncmlSystem, SlowSyncMd5WithChallengeChunksAndMap) {
  // At 10051 characters the contact cannot fit in one reply of at most 7168, so the phone has to
  // split it.
  std::string big = vcard("Big", 10000);
  seedContact(1, big);
  seedContact(2, vcard("Small"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  ASSERT_TRUE(s.writeProfile(profile));
  ASSERT_EQ(s.zeroPackage("201"), 0xA0) << tree.log();

  std::string m1 = s.get();
  sizes.push_back(s.lastSize);
  ASSERT_FALSE(m1.empty()) << tree.log();
  EXPECT_NE(m1.find("<Cred>"), std::string::npos);
  // Here 201 is the Alert code for a slow sync; as a Status, further down, the same number means
  // that an item was added.
  EXPECT_NE(m1.find("<Data>201</Data>"), std::string::npos);
  EXPECT_NE(m1.find("<Put>"), std::string::npos);
  std::string devinf = s.devinfXml("DEVINF12");
  EXPECT_NE(devinf.find("<VerDTD>1.2</VerDTD>"), std::string::npos) << devinf;
  EXPECT_NE(devinf.find("<SourceRef>./Phonebook</SourceRef>"), std::string::npos);
  EXPECT_NE(devinf.find("DESCTRIPTION"), std::string::npos);
  EXPECT_NE(devinf.find("<DevTyp>Phone</DevTyp>"), std::string::npos);

  ASSERT_EQ(s.put(s.message(s.status("1", "0", "SyncHdr", "401",
                                     "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type>"
                                     "<Format xmlns=\"syncml:metinf\">b64</Format><NextNonce "
                                     "xmlns=\"syncml:metinf\">Tm9uY2Ux</NextNonce></Meta></Chal>"))),
            0xA0);
  std::string again = s.get();
  sizes.push_back(s.lastSize);
  std::string cred = SyncmlServer::field(SyncmlServer::field(again, "<Cred>", "</Cred>"), "<Data>", "</Data>");
  // The repeated credential has to be built from the nonce in the challenge, so resending the one
  // from message 1 would fail here.
  EXPECT_EQ(cred, pythonMd5Cred("alice", "secret", "Nonce1"));

  std::string alert = "<Alert><CmdID>" + std::to_string(s.nextCmdId++) +
                      "</CmdID><Data>201</Data><Item><Target><LocURI>./Phonebook</LocURI></Target>"
                      "<Source><LocURI>card</LocURI></Source><Meta><Anchor xmlns=\"syncml:metinf\">"
                      "<Last>0</Last><Next>1</Next></Anchor></Meta></Item></Alert>";
  // The status refers to message 2, since the phone's repeated login was its second message.
  ASSERT_EQ(s.put(s.message(s.status("2", "0", "SyncHdr", "200") + alert)), 0xA0);
  std::string client = s.get();
  sizes.push_back(s.lastSize);
  ASSERT_NE(client.find("<MoreData"), std::string::npos) << client.substr(0, 2000);
  EXPECT_NE(client.find("<Size xmlns"), std::string::npos);
  client = takeClientChanges(s, client);
  ASSERT_NE(client.find("<Final"), std::string::npos);
  EXPECT_EQ(received["Add"], 2);

  // The server's own 12 KB contact in three chunks.
  std::string server = vcard("Server", 12000);
  s.addItem("srv", server);
  // The contact has 12054 characters, so each third is 4018. The last call passes npos as its
  // length and takes whatever is left, so a size not divisible by three would lose nothing.
  size_t third = server.size() / 3;
  std::string ref = SyncmlServer::field(client, "<MsgID>", "</MsgID>");
  std::string body = s.status(ref, "0", "SyncHdr", "200");
  // takeClientChanges was called without lastBody, so the statuses for the Adds in the phone's
  // final message are built again here and sent along with the first chunk.
  for (const ClientCommand& c : SyncmlServer::commands(client))
    if (c.cmd == "Add") body += s.status(ref, c.cmdId, "Add", "201");
  // Each chunk is a Sync and Add of its own with new command ids; the unchanged Source "srv" ties
  // them together. Only the first states the full size, and all but the last carry MoreData.
  auto chunk = [&](size_t from, size_t n, bool more, bool first) {
    std::string meta = "<Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type>";
    if (first) meta += "<Size xmlns=\"syncml:metinf\">" + std::to_string(server.size()) + "</Size>";
    meta += "</Meta>";
    // Both ids are drawn in separate statements because C++ does not fix the order in which the
    // operands of + are evaluated; this way the Sync gets the lower number.
    int syncId = s.nextCmdId++;
    int addId = s.nextCmdId++;
    return "<Sync><CmdID>" + std::to_string(syncId) +
           "</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI>"
           "</Source><NumberOfChanges>1</NumberOfChanges><Add><CmdID>" + std::to_string(addId) +
           "</CmdID>" + meta + "<Item><Source><LocURI>srv</LocURI></Source><Data><![CDATA[" +
           server.substr(from, n) + "]]></Data>" + (more ? "<MoreData/>" : "") + "</Item></Add></Sync>";
  };
  ASSERT_EQ(s.put(s.message(body + chunk(0, third, true, true), false)), 0xA0);
  std::string answer = s.get();
  EXPECT_NE(answer.find("<Data>213</Data>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<Data>222</Data>"), std::string::npos);
  ref = SyncmlServer::field(answer, "<MsgID>", "</MsgID>");
  ASSERT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200") + chunk(third, third, true, false), false)), 0xA0);
  answer = s.get();
  EXPECT_NE(answer.find("<Data>213</Data>"), std::string::npos);
  EXPECT_NE(answer.find("<Data>222</Data>"), std::string::npos);
  ref = SyncmlServer::field(answer, "<MsgID>", "</MsgID>");
  ASSERT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200") + chunk(2 * third, std::string::npos, false, false))), 0xA0);
  answer = s.get();
  sizes.push_back(s.lastSize);
  // Only the answer to the last chunk reports the item as added and brings its Map; the earlier
  // ones get 213 and the request for more.
  EXPECT_NE(answer.find("<Data>201</Data>"), std::string::npos) << answer;
  ASSERT_NE(answer.find("<Map>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<Final"), std::string::npos);
  std::string mapped = SyncmlServer::field(SyncmlServer::field(answer, "<MapItem>", "</MapItem>"),
                                           "<Source><LocURI>", "</LocURI>");
  s.mapItem("srv", mapped);
  ref = SyncmlServer::field(answer, "<MsgID>", "</MsgID>");
  ASSERT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200") + s.status(ref, "1", "Map", "200"))), 0xA0);
  ASSERT_TRUE(sessionEnded()) << tree.log();
  EXPECT_TRUE(wait_log(tree, "smldsAgentSaveSyncResult : nAbortCode =13"));

  std::vector<uint8_t> p = s.readProfile();
  // The size is checked with ASSERT because the lines below index fixed positions, which would be
  // out of bounds in a short or empty result.
  ASSERT_EQ(p.size(), 1748u);
  EXPECT_EQ(p[900 + 5], 2);  // last result: completed
  EXPECT_EQ(p[900 + 4], 2);  // next sync type: two-way
  EXPECT_EQ(p[900 + 8], 1);  // one server Add applied
  EXPECT_EQ(p[900 + 24], 2);  // two client Adds accepted
  EXPECT_NE(std::string(reinterpret_cast<char*>(p.data()) + 900 + 141, 15), "00000000T000000");
  EXPECT_EQ(phoneRows(), s.sortedData());
  for (size_t n : sizes) EXPECT_LE(n, 7168u);
  // Neither the computed credential nor the plain password may show up in the daemon's log.
  EXPECT_FALSE(tree.log_contains(cred));
  EXPECT_FALSE(tree.log_contains("secret"));
}

TEST_F(SyncmlSystem, SilenceAfterTheFirstAnswerTimesOut) {
  seedContact(1, vcard("One"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  profile.next[1] = 2;
  ASSERT_TRUE(s.writeProfile(profile));
  ASSERT_EQ(s.zeroPackage("200"), 0xA0);
  ASSERT_FALSE(s.get().empty());
  std::string alert = "<Alert><CmdID>2</CmdID><Data>200</Data><Item><Target><LocURI>./Phonebook</LocURI>"
                      "</Target><Source><LocURI>card</LocURI></Source></Item></Alert>";
  ASSERT_EQ(s.put(s.message(s.status("1", "0", "SyncHdr", "200") + alert)), 0xA0);
  ASSERT_FALSE(s.get().empty());
  // No answer: after 6 s the transport gives up.
  ASSERT_TRUE(wait_log(tree, "smldsAgentSaveSyncResult : nAbortCode =19"))
      << tree.log();
  ASSERT_TRUE(sessionEnded());
  // The log line may come before the file is complete, so this waits for the full 1748 bytes with
  // the new result in place. Index 905 is the 900 + 5 checked below.
  ASSERT_TRUE(kit::wait_in_dir(tree.root() + "/data/Syncml", [&] {
    std::vector<uint8_t> written = s.readProfile();
    return written.size() == 1748 && written[905] == 1;
  }));
  std::vector<uint8_t> p = s.readProfile();
  EXPECT_EQ(p[900 + 5], 1);
  // The failed session changes the next sync type from the 2 set in the profile to 3, whereas a
  // completed one leaves 2 there, as the slow sync test shows.
  EXPECT_EQ(p[900 + 4], 3);
}

TEST_F(SyncmlSystem, SecondSlowSyncLeavesBothSidesUnchanged) {
  seedContact(1, vcard("Anna"));
  seedContact(2, vcard("Bert"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  ASSERT_TRUE(s.writeProfile(profile));
  // The first session brings both sides to the same three contacts: Anna and Bert from the phone,
  // Carl from the server.
  std::string answer = runSession(s, "201", serverAdd(s, "s100", vcard("Carl")), 1);
  EXPECT_NE(answer.find("<Data>201</Data>"), std::string::npos);
  ASSERT_EQ(phoneRows(), s.sortedData());
  std::string before = phoneRows();
  // Again slow: the phone sends all three, the server maps them onto its identical items.
  received.clear();
  runSession(s, "201", "", 0);
  // All three count as received although none is stored again: each one matches an item by its
  // data and is only mapped.
  EXPECT_EQ(received["Add"], 3);
  EXPECT_EQ(phoneRows(), before);
  EXPECT_EQ(s.sortedData(), before);
  std::string count;
  s.sql("SELECT count(*) FROM items;", &count);
  EXPECT_EQ(count, "3\n");
}

TEST_F(SyncmlSystem, TwoWaySyncml11BasicCarriesTheChangesOfBothSides) {
  seedContact(1, vcard("Anna"));
  seedContact(2, vcard("Bert"));
  seedContact(3, vcard("Cleo"));
  seedContact(4, vcard("Dora"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  profile.version = 2;
  profile.auth = 0;
  ASSERT_TRUE(s.writeProfile(profile));
  // The slow sync sets the starting point: it gives each contact a server item mapped to the
  // phone's id, without which the later Replace and Delete could not be addressed.
  runSession(s, "201", "", 0);
  EXPECT_NE(lastDevinf.find("<VerDTD>1.1</VerDTD>"), std::string::npos) << lastDevinf;
  EXPECT_NE(lastDevinf.find("<MaxGUIDSize>200</MaxGUIDSize>"), std::string::npos);
  EXPECT_NE(lastDevinf.find("<CTType>text/x-vcalendar</CTType>"), std::string::npos);
  ASSERT_EQ(phoneRows(), s.sortedData());
  std::vector<uint8_t> p = s.readProfile();
  ASSERT_EQ(p[900 + 4], 2);

  // The phone adds, changes and deletes a contact; the server changes and deletes others.
  run_command("sqlite3 " + javaDb + " \"INSERT INTO items VALUES('contact', 10, CAST(X'" +
              toHex(vcard("Emil")) + "' AS TEXT)); UPDATE items SET data = CAST(X'" +
              toHex(vcard("Anna Maria")) + "' AS TEXT) WHERE kind='contact' AND idx=1; "
              "DELETE FROM items WHERE kind='contact' AND idx=2;\"");
  // Looked up by content, because the server ids depend on the order in which the phone sent its
  // contacts. This and clientOf must come before the SQL below, which changes Cleo's data and
  // removes Dora's row.
  std::string cleo = s.itemByData(vcard("Cleo")), dora = s.itemByData(vcard("Dora"));
  ASSERT_FALSE(cleo.empty());
  std::string cleoLuid = clientOf(s, cleo), doraLuid = clientOf(s, dora);
  s.sql("UPDATE items SET data = CAST(X'" + toHex(vcard("Cleo Neu")) + "' AS TEXT) WHERE luid = CAST(X'" +
        toHex(cleo) + "' AS TEXT); DELETE FROM items WHERE luid = CAST(X'" + toHex(dora) + "' AS TEXT);");
  received.clear();
  std::string phoneChanges;
  std::string inner = serverCmd(s, "Replace", cleoLuid, vcard("Cleo Neu")) + serverCmd(s, "Delete", doraLuid, "");
  std::string answer = runSession(s, "200", inner, 2, &phoneChanges);
  EXPECT_EQ(received["Add"], 1);
  EXPECT_EQ(received["Replace"], 1);
  EXPECT_EQ(received["Delete"], 1);
  EXPECT_EQ(received.size(), 3u);
  // Replace and Delete of mapped items: "200" each (with SyncHdr and Sync, four).
  EXPECT_EQ(count_of(answer, "<Data>200</Data>"), 4u) << answer;
  // Both sides should now hold Anna Maria, Cleo Neu and Emil: Bert was deleted on the phone and
  // Dora on the server.
  EXPECT_EQ(phoneRows(), s.sortedData());
}

TEST_F(SyncmlSystem, RefreshFromServerLeavesExactlyTheServerItems) {
  seedContact(1, vcard("PhoneOnly"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  profile.enabled[3] = 1;  // tasks too: the phone keeps none
  profile.next[3] = 7;
  ASSERT_TRUE(s.writeProfile(profile));
  std::string inner = serverAdd(s, "r1", vcard("One")) + serverAdd(s, "r2", vcard("Two"));
  // The fixed command id 90 lets the task's own status be found in the answer below. It has to
  // differ from the ids drawn from nextCmdId in the same message.
  std::string task = "<Add><CmdID>90</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcalendar</Type>"
                     "</Meta><Item><Source><LocURI>t1</LocURI></Source><Data>BEGIN:VCALENDAR\r\n"
                     "BEGIN:VTODO\r\nSUMMARY:Task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n</Data></Item></Add>";
  std::string answer = runSession(s, "205", inner, 2, nullptr, task);
  // The two contacts are accepted with 201, while the task is refused on its own with 500 and does
  // not stop the rest of the session.
  EXPECT_EQ(count_of(answer, "<Data>201</Data>"), 2u);
  std::string taskStatus = SyncmlServer::field(answer, "<CmdRef>90</CmdRef>", "</Status>");
  EXPECT_NE(taskStatus.find("<Data>500</Data>"), std::string::npos) << answer;
  // The test never puts PhoneOnly into the server's database, so the two sides match only if the
  // phone has dropped it.
  EXPECT_EQ(phoneRows(), s.sortedData());
}

// Failures end cleanly: the profile is written and a new zero package is taken.
TEST_F(SyncmlSystem, FailuresEndCleanly) {
  seedContact(1, vcard("One"));
  startAll();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ServerProfile profile;
  profile.next[1] = 2;
  ASSERT_TRUE(s.writeProfile(profile));
  const std::string k(200, 'k');
  // Builds one Sync per chunk, each to be sent in its own message. The declared size is a free
  // parameter, so it can disagree with the data that follows.
  auto lo = [&](const std::string& size, const std::vector<std::pair<std::string, bool>>& chunks) {
    std::vector<std::string> out;
    for (size_t i = 0; i < chunks.size(); ++i) {
      std::string meta = "<Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type>";
      if (i == 0) meta += "<Size xmlns=\"syncml:metinf\">" + size + "</Size>";
      meta += "</Meta>";
      out.push_back("<Sync><CmdID>" + std::to_string(50 + i) +
                    "</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI>"
                    "</Source><Add><CmdID>" + std::to_string(60 + i) + "</CmdID>" + meta +
                    "<Item><Source><LocURI>big</LocURI></Source><Data>" + chunks[i].first + "</Data>" +
                    (chunks[i].second ? "<MoreData/>" : "") + "</Item></Add></Sync>");
    }
    return out;
  };
  // With k at 200 characters, the short case declares 600 but ends after 400, and the long case
  // declares 300 but reaches 400 with more announced; both expect 424. The capped case is refused
  // with 416 on its first chunk, by its declared size alone. A null status means no answer is
  // checked.
  const struct Case {
    const char* name;
    std::vector<std::string> serverSyncs;  // after the accepting message
    const char* status;                    // expected in the phone's last answer
    const char* abortLine;
  } cases[] = {
      {"DISCONNECT", {}, nullptr, "nAbortCode =2"},
      {"short large object", lo("600", {{k, true}, {k, false}}), "424", "nAbortCode =2"},
      {"long large object", lo("300", {{k, true}, {k, true}}), "424", "nAbortCode =2"},
      {"over the cap", lo("99999999", {{k, true}}), "416", "nAbortCode =2"},
      {"second 401", {}, nullptr, "smldsAgentSyncEnd"},
      {"40-character MsgID", {}, nullptr, "smldsAgentSyncEnd"},
  };
  // All cases run against the same daemon and server, so each zero package that is accepted also
  // shows that the failure before it left the phone ready for a new session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    // Several cases wait for the same log lines, so the lines of the case before must be gone.
    tree.clear_log();
    s.nextMsgId = 1;
    ASSERT_EQ(s.zeroPackage("200"), 0xA0) << tree.log();
    std::string m = s.get();
    ASSERT_FALSE(m.empty()) << tree.log();
    std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type><Format "
                       "xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">"
                       "Tm9uY2Ux</NextNonce></Meta></Chal>";
    if (name == "second 401") {
      // The first 401 is a normal challenge, which the phone answers with a new login; the second
      // one refuses that login as well.
      s.put(s.message(s.status("1", "0", "SyncHdr", "401", chal)));
      ASSERT_FALSE(s.get().empty());
      s.put(s.message(s.status("2", "0", "SyncHdr", "401", chal)));
    } else if (name == "40-character MsgID") {
      std::string x = s.message(s.status("1", "0", "SyncHdr", "200"));
      size_t at = x.find("<MsgID>");
      size_t end = x.find("</MsgID>");
      // The replaced range runs from the opening tag up to, but not including, the closing tag, so
      // the message stays well-formed and only the id becomes 40 characters long.
      x.replace(at, end - at, "<MsgID>" + std::string(40, '4'));
      s.put(x);
    } else {
      std::string alert = "<Alert><CmdID>2</CmdID><Data>200</Data><Item><Target><LocURI>./Phonebook"
                          "</LocURI></Target><Source><LocURI>card</LocURI></Source></Item></Alert>";
      ASSERT_EQ(s.put(s.message(s.status("1", "0", "SyncHdr", "200") + alert)), 0xA0);
      std::string answer = s.get();
      // Each status must refer to the phone's latest message, so the reference is read from the
      // newest answer. DISCONNECT has no chunks and goes straight on to ending the session.
      for (const std::string& sync : c.serverSyncs) {
        std::string ref = SyncmlServer::field(answer, "<MsgID>", "</MsgID>");
        ASSERT_EQ(s.put(s.message(s.status(ref, "0", "SyncHdr", "200") + sync, false)), 0xA0);
        answer = s.get();
      }
      if (c.status) {
        EXPECT_NE(answer.find(std::string("<Data>") + c.status + "</Data>"), std::string::npos) << answer;
      }
      // The PC ends the OBEX session.
      pc.disconnect();
    }
    ASSERT_TRUE(wait_log(tree, c.abortLine)) << tree.log();
    ASSERT_TRUE(sessionEnded());
    // Only the cases that went through pc.disconnect need a new stream and session; the other two
    // go on with the connection they have.
    if (c.serverSyncs.size() || name == "DISCONNECT") {
      // A new PC-sync session for the next case.
      pc.close_stream();
      ASSERT_EQ(pc.start_session(daemon.pid()), "\r\nOK\r\n") << tree.log();
      s.reconnect();
    }
    if (name == "second 401") {
      EXPECT_TRUE(tree.log_contains("nAbortCode =6") || tree.log_contains("ERROR : DS = 7")) << tree.log();
    }
    if (name == "40-character MsgID") {
      EXPECT_TRUE(tree.log_contains("MsgID of"));
    }
    std::vector<uint8_t> p = s.readProfile();
    ASSERT_EQ(p.size(), 1748u);
    // Comparing with a std::string compares the text and not the pointers. The cases that wait for
    // this abort line must also leave a failed result and next type 3 in the profile.
    if (c.abortLine == std::string("nAbortCode =2")) {
      EXPECT_EQ(p[900 + 5], 1);
      EXPECT_EQ(p[900 + 4], 3);
    }
    // Back to the next session: the profile asks for two-way again.
    p[900 + 4] = 2;
    ASSERT_TRUE(s.writeProfile(profile));
  }
}
