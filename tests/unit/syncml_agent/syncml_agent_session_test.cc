// Whole sessions of the agent against a server scripted in XML (turned into WBXML by
// xml2wbxml) over the transport of the direct kind; the client's messages are read back
// with wbxml2xml.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "agent_rig.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_transport.h"
#include "syncml_rig.h"
#include "syncml_build.h"
#include "syncml_update.h"

namespace {

// noteBytes pads the card with a NOTE line, to make an item too big for one message; 0 leaves the
// line out.
std::string vcard(const std::string& name, size_t noteBytes = 0) {
  std::string v = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\n";
  if (noteBytes) v += "NOTE:" + std::string(noteBytes, 'x') + "\r\n";
  return v + "END:VCARD\r\n";
}

// Enables database 1 alone, under the server name "card". As next sync type the tests use 2 for
// two-way, 3 for slow and 7 for refresh from server.
ProfileSpec contactsOnly(uint8_t next, uint8_t version = 3) {
  ProfileSpec s;
  s.version = version;
  s.db[1] = {1, next, "card", ""};
  return s;
}

// Takes CmdID 1, so callers number their own commands from 2. extra goes before Data, which is
// where a Status carries its Chal.
std::string hdrStatus(int msgRef, int code = 200, const std::string& extra = "") {
  return "<Status><CmdID>1</CmdID><MsgRef>" + std::to_string(msgRef) +
         "</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><TargetRef>http://server/sync</TargetRef>"
         "<SourceRef>IMEI:350000000000001</SourceRef>" + extra + "<Data>" + std::to_string(code) +
         "</Data></Status>";
}

std::string alert(int cmdId, const char* code, const char* target = "./Phonebook",
                  const char* source = "card") {
  return "<Alert><CmdID>" + std::to_string(cmdId) + "</CmdID><Data>" + code +
         "</Data><Item><Target><LocURI>" + target + "</LocURI></Target><Source><LocURI>" + source +
         "</LocURI></Source><Meta><Anchor xmlns=\"syncml:metinf\"><Last>0</Last><Next>1</Next>"
         "</Anchor></Meta></Item></Alert>";
}

// The nonce goes in as given, so the caller must already have encoded it in base64.
std::string chal(const std::string& nonceB64) {
  return "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type><Format "
         "xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">" +
         nonceB64 + "</NextNonce></Meta></Chal>";
}

// Python's hashlib and base64 compute the md5 credential for us.
std::string pythonMd5Cred(const std::string& user, const std::string& pass,
                          const std::string& nonce) {
  // The digest is base64(md5(base64(md5(user:pass)) + ":" + nonce)), worked out apart from the
  // agent's own code. The arguments land inside a Python bytes literal within single shell quotes,
  // so they must be plain letters and digits.
  std::string cmd =
      "python3 -c 'import hashlib,base64;u=b\"" + user + ":" + pass + "\";n=b\"" + nonce +
      "\";print(base64.b64encode(hashlib.md5(base64.b64encode(hashlib.md5(u).digest())+b\":\"+n)"
      ".digest()).decode())'";
  std::string out;
  run_command(cmd, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Returns the text between the first a at or after from and the next b, or an empty string if
// either is absent. Calls are nested to look inside one element only.
std::string between(const std::string& s, const std::string& a, const std::string& b,
                    size_t from = 0) {
  size_t i = s.find(a, from);
  if (i == std::string::npos) return "";
  i += a.size();
  size_t j = s.find(b, i);
  return j == std::string::npos ? "" : s.substr(i, j - i);
}

// A Status for every command cmd of a client message: code, or 213 for a chunk.
std::string statusesFor(const std::string& client, int msgRef, const std::string& cmd,
                        const std::string& code, int* cmdId) {
  std::string out;
  std::string open = "<" + cmd + "><CmdID>";
  // Searching again from at + 1 moves on to the next command of the same kind. The CmdID has to
  // follow the opening tag directly for a command to be found.
  for (size_t at = client.find(open); at != std::string::npos; at = client.find(open, at + 1)) {
    std::string id = between(client, open, "</CmdID>", at);
    // The search for MoreData stops at this command's closing tag; otherwise a later chunk in the
    // same message would turn a complete item's status into 213.
    size_t end = client.find("</" + cmd + ">", at);
    bool chunk = client.substr(at, end - at).find("<MoreData") != std::string::npos;
    // The counter belongs to the caller, so calls for different commands in one message go on with
    // the same numbering.
    out += "<Status><CmdID>" + std::to_string((*cmdId)++) + "</CmdID><MsgRef>" +
           std::to_string(msgRef) + "</MsgRef><CmdRef>" + id + "</CmdRef><Cmd>" + cmd +
           "</Cmd><Data>" + (chunk ? "213" : code) + "</Data></Status>";
  }
  return out;
}

// size is the length of the whole object and is passed with the first chunk only; 0 leaves the
// element out. more marks a chunk that others follow.
std::string serverAdd(int cmdId, const std::string& luid, const std::string& data,
                      bool more = false, size_t size = 0) {
  std::string meta = "<Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type>";
  if (size) meta += "<Size xmlns=\"syncml:metinf\">" + std::to_string(size) + "</Size>";
  meta += "</Meta>";
  return "<Add><CmdID>" + std::to_string(cmdId) + "</CmdID>" + meta + "<Item><Source><LocURI>" +
         luid + "</LocURI></Source><Data>" + data + "</Data>" + (more ? "<MoreData/>" : "") +
         "</Item></Add>";
}

// changes is only announced to the client; it isn't derived from inner, so the caller keeps the
// two in step.
std::string serverSync(int cmdId, const std::string& inner, int changes = 1) {
  return "<Sync><CmdID>" + std::to_string(cmdId) +
         "</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI>"
         "</Source><NumberOfChanges>" + std::to_string(changes) + "</NumberOfChanges>" + inner +
         "</Sync>";
}

}  // namespace

// Follows one slow sync from challenge to Map. The client's changes go first, then the server's.
// Both directions carry an object larger than a message, so chunking is tested for sending and for
// receiving.
TEST(SyncmlAgentSession, SlowSyncWithChallengeChunksAndMap) {
  AgentRig rig;
  rig.pim.put(1, vcard("Big", 10000));
  rig.pim.put(1, vcard("Small"));
  rig.writeProfile(0, makeProfile(contactsOnly(3)));

  std::string m1 = rig.xml(rig.start(0));
  ASSERT_FALSE(m1.empty());
  EXPECT_NE(m1.find("syncml:auth-md5"), std::string::npos);
  EXPECT_NE(m1.find("<Data>201</Data>"), std::string::npos);
  EXPECT_NE(m1.find("<Put>"), std::string::npos);
  // No nonce yet: the Cred carries no Data.
  ASSERT_NE(m1.find("<Cred>"), std::string::npos);
  EXPECT_EQ(between(m1, "<Cred>", "</Cred>").find("<Data>"), std::string::npos);

  // 401 with a challenge: message 1 again, with the credential for the nonce.
  std::string again = rig.xml(rig.exchange(serverMessage(3, 1, hdrStatus(1, 401, chal("Tm9uY2Ux")))));
  ASSERT_FALSE(again.empty());
  // The repeated package is a new message with its own MsgID, although its Alert is the same.
  EXPECT_NE(again.find("<MsgID>2</MsgID>"), std::string::npos);
  EXPECT_NE(again.find("<Data>201</Data>"), std::string::npos);
  std::string cred = between(between(again, "<Cred>", "</Cred>"), "<Data>", "</Data>");
  EXPECT_EQ(cred, pythonMd5Cred("alice", "secret", "Nonce1"));
  // The credential is good for logging in, so it must not reach the log.
  EXPECT_FALSE(rig.tree.log_contains(cred));

  // Accepted and slow sync alerted: the client sends both contacts, the big one in chunks.
  std::string client = rig.xml(rig.exchange(serverMessage(3, 2, hdrStatus(2) + alert(2, "201"))));
  ASSERT_FALSE(client.empty());
  // Contacts are counted, not chunks: the big one goes out in several Adds but is one change.
  EXPECT_NE(client.find("<NumberOfChanges>2</NumberOfChanges>"), std::string::npos);
  EXPECT_NE(client.find("<MoreData"), std::string::npos);
  EXPECT_NE(client.find("<Size "), std::string::npos);
  EXPECT_EQ(client.find("<Final"), std::string::npos);
  // Each exchange uses up one message on either side, so from here the server's MsgID and the
  // client message it answers have the same number.
  int msg = 3;
  // The limit of six rounds keeps a client that never sends Final from hanging the test; the
  // assertion after the loop then reports it.
  for (int round = 0; round < 6 && client.find("<Final") == std::string::npos; ++round, ++msg) {
    int id = 2;
    // Chunks are answered with 213 and complete items with 201. Alert 222 asks the client for its
    // next message. Its CmdID 20 stays clear of the statuses, which count up from 2.
    std::string body = hdrStatus(msg) + statusesFor(client, msg, "Add", "201", &id) +
                       "<Alert><CmdID>20</CmdID><Data>222</Data><Item><Target><LocURI>"
                       "./Phonebook</LocURI></Target><Source><LocURI>card</LocURI></Source>"
                       "</Item></Alert>";
    client = rig.xml(rig.exchange(serverMessage(3, msg, body, false)));
    ASSERT_FALSE(client.empty());
  }
  ASSERT_NE(client.find("<Final"), std::string::npos);
  EXPECT_EQ(client.find("<MoreData"), std::string::npos);

  // The server's statuses for the Adds and its own 12 KB contact in three chunks.
  std::string big = vcard("Server", 12000);
  // The card is 12054 bytes long, so each chunk has 4018 and fits in a message. The last one is
  // cut from 2 * third to the end and would take up any remainder.
  size_t third = big.size() / 3;
  int id = 2;
  // Only this first chunk states the full size, which the client needs to check the joined object.
  std::string body = hdrStatus(msg) + statusesFor(client, msg, "Add", "201", &id) +
                     serverSync(10, serverAdd(11, "s1", big.substr(0, third), true, big.size()));
  std::string answer = rig.xml(rig.exchange(serverMessage(3, msg++, body, false)));
  // The client confirms the chunk with 213 and asks for the next with 222. It may not send Final
  // while the object is incomplete.
  EXPECT_NE(answer.find("<Data>213</Data>"), std::string::npos);
  EXPECT_NE(answer.find("<Data>222</Data>"), std::string::npos);
  EXPECT_EQ(answer.find("<Final"), std::string::npos);
  answer = rig.xml(rig.exchange(serverMessage(
      3, msg, hdrStatus(msg) + serverSync(12, serverAdd(13, "s1", big.substr(third, third), true)),
      false)));
  // msg is read twice in the call above, and C++ leaves the order of argument evaluation open, so
  // the increment has to be a statement of its own.
  ++msg;
  EXPECT_NE(answer.find("<Data>213</Data>"), std::string::npos);
  EXPECT_NE(answer.find("<Data>222</Data>"), std::string::npos);
  answer = rig.xml(rig.exchange(serverMessage(
      3, msg, hdrStatus(msg) + serverSync(14, serverAdd(15, "s1", big.substr(2 * third))))));
  ++msg;
  // Only the chunk without MoreData completes the contact, so 201 and the Map appear now and not
  // earlier.
  EXPECT_NE(answer.find("<Data>201</Data>"), std::string::npos);
  EXPECT_NE(answer.find("<Map>"), std::string::npos);
  EXPECT_NE(answer.find("<Final"), std::string::npos);
  // The server knows the contact as "s1"; the MapItem's Source is the local LUID the client gave
  // it.
  std::string mapLuid = between(between(answer, "<MapItem>", "</MapItem>"), "<Source><LocURI>", "<");
  EXPECT_FALSE(mapLuid.empty());

  // The Map's status ends the session: completed.
  rig.exchange(serverMessage(3, msg, hdrStatus(msg - 1) +
                                         "<Status><CmdID>2</CmdID><MsgRef>" + std::to_string(msg - 1) +
                                         "</MsgRef><CmdRef>1</CmdRef><Cmd>Map</Cmd><Data>200</Data></Status>"));
  ASSERT_FALSE(rig.aborts.empty());
  // 13 is the code the rig records for a completed session; the other tests compare with it too.
  EXPECT_EQ(rig.aborts.back(), 13u);
  EXPECT_FALSE(rig.running());
  // Holds for every message of the session, including those with chunks of the 10000-byte note.
  for (size_t s : rig.sizes) EXPECT_LE(s, 5120u);

  SyncProfile p = rig.readProfile(0);
  uint32_t b = smldsProfileBlock(1);
  // A completed slow sync sets the next type from 3 to 2, so the following session sends only
  // changes. The counters count items: three chunks from the server are one add, and the client's
  // two contacts are two.
  EXPECT_EQ(p.bytes[b + SB_LAST_RESULT], 2);
  EXPECT_EQ(p.bytes[b + SB_NEXT_SYNC_TYPE], 2);
  EXPECT_EQ(smldsProfileGetU32(&p, b + SB_SERVER_ADDS), 1u);
  EXPECT_EQ(smldsProfileGetU32(&p, b + SB_CLIENT_ADDS), 2u);
  EXPECT_EQ(smldsProfileGetU32(&p, b + SB_CLIENT_CHANGES), 2u);
  char anchor[18];
  smldsProfileGetText(&p, b + SB_LAST_ANCHOR, kSbAnchorSize, anchor, sizeof(anchor));
  EXPECT_EQ(std::string(anchor).size(), 15u);
  EXPECT_NE(std::string(anchor), "00000000T000000Z");
  EXPECT_EQ(p.bytes[SP_NONCE], 0);  // the nonce is not kept past the session
  // The two contacts of the phone and the one from the server.
  ASSERT_EQ(rig.pim.db[1].size(), 3u);
  bool found = false;
  // Comparing the whole text shows that the three chunks were joined in order, with nothing lost
  // or repeated.
  for (auto& kv : rig.pim.db[1]) found = found || kv.second == big;
  EXPECT_TRUE(found);
}

namespace {

// Gives 0 if the message is empty or has no MsgID, because between then returns an empty string
// and atoi makes 0 of it.
int msgIdOf(const std::string& client) { return std::atoi(between(client, "<MsgID>", "</MsgID>").c_str()); }

// Runs a session up to the client's last change message; returns it. *msg is the next
// server MsgID.
std::string runClientChanges(AgentRig& rig, uint8_t version, const char* alertCode, int* msg) {
  // Starts profile 0, accepts the header and alerts the database at once with alertCode, so no
  // challenge takes place. Then it answers Adds until the client sends Final. The result can be
  // empty or lack Final after six rounds, so callers check it.
  std::string m1 = rig.xml(rig.start(0));
  if (m1.empty()) return "";
  std::string client = rig.xml(rig.exchange(serverMessage(version, 1, hdrStatus(1) + alert(2, alertCode))));
  *msg = 2;
  for (int round = 0; round < 6 && !client.empty() && client.find("<Final") == std::string::npos;
       ++round, ++*msg) {
    int id = 2;
    // The reference is read from the client's message and not counted, so the helper doesn't
    // depend on how many messages came before.
    int ref = msgIdOf(client);
    std::string body = hdrStatus(ref) + statusesFor(client, ref, "Add", "201", &id);
    client = rig.xml(rig.exchange(serverMessage(version, *msg, body, false)));
  }
  return client;
}

// Answers the client's changes and sends the server's Sync; returns the client's answer.
std::string serverChanges(AgentRig& rig, uint8_t version, const std::string& client, int* msg,
                          const std::string& syncInner, int changes) {
  // One counter runs through the statuses of all three command kinds. They may use CmdIDs 2 to 29,
  // because the Sync below has 30.
  int id = 2;
  int ref = msgIdOf(client);
  std::string body = hdrStatus(ref);
  for (const char* cmd : {"Add", "Replace", "Delete"})
    body += statusesFor(client, ref, cmd, "200", &id);
  body += serverSync(30, syncInner, changes);
  return rig.xml(rig.exchange(serverMessage(version, (*msg)++, body)));
}

// Acknowledges only the header of the client's last message. That ends the session even if the
// message held a Map.
void finish(AgentRig& rig, uint8_t version, int msg, const std::string& client) {
  rig.exchange(serverMessage(version, msg, hdrStatus(msgIdOf(client))));
}

// Addresses the item by its Target, the client's own local LUID, whereas serverAdd names a new
// item by the server's id in Source. Empty data leaves out the Data element, as a Delete needs.
std::string serverItem(const char* cmd, int cmdId, const std::string& target, const std::string& data) {
  return std::string("<") + cmd + "><CmdID>" + std::to_string(cmdId) +
         "</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta><Item><Target><LocURI>" +
         target + "</LocURI></Target>" + (data.empty() ? "" : "<Data>" + data + "</Data>") +
         "</Item></" + cmd + ">";
}

}  // namespace

// Runs three sessions on one rig: a slow sync that maps four contacts, a two-way sync with changes
// on both sides, and a third that must find nothing left to send.
TEST(SyncmlAgentSession, TwoWaySendsPhoneChangesAndAppliesMappedServerChanges) {
  AgentRig rig;
  uint32_t keep = rig.pim.put(1, vcard("Keep"));
  uint32_t change = rig.pim.put(1, vcard("Change"));
  uint32_t gone = rig.pim.put(1, vcard("Gone"));
  uint32_t serverSide = rig.pim.put(1, vcard("ServerEdits"));
  ProfileSpec spec = contactsOnly(3, 2);
  spec.auth = 0;
  rig.writeProfile(0, makeProfile(spec));
  int msg = 0;
  std::string client = runClientChanges(rig, 2, "201", &msg);
  ASSERT_NE(client.find("<Final"), std::string::npos);
  std::string end = serverChanges(rig, 2, client, &msg, "", 0);
  finish(rig, 2, msg, end);
  ASSERT_EQ(rig.aborts.back(), 13u);
  SyncProfile p = rig.readProfile(0);
  ASSERT_EQ(p.bytes[smldsProfileBlock(1) + SB_NEXT_SYNC_TYPE], 2);

  // The local LUIDs the server now knows, by PIM id.
  auto luidOf = [&](uint32_t pim) {
    // An unmapped id gives "0", since e is zeroed and stays so when the index is -1.
    int32_t i = smldsUpdateFindMapIndexByPimDBLuid(1, pim, 0);
    SyncMapEntry e{};
    if (i >= 0) smldsUpdateReadMapEntry(1, static_cast<uint32_t>(i), &e);
    return std::to_string(e.localLuid);
  };
  // The LUIDs must be looked up before the phone deletes anything: once a deletion is reconciled,
  // the map no longer finds the entry by its PIM id.
  std::string luidGone = luidOf(gone), luidServer = luidOf(serverSide), luidKeep = luidOf(keep);

  // The phone adds, changes and deletes one contact each.
  rig.pim.put(1, vcard("New"));
  rig.pim.db[1][change] = vcard("Changed");
  rig.pim.db[1].erase(gone);
  // Emptied so that aborts.back() further down speaks of the new session and not of the first.
  rig.aborts.clear();
  rig.sizes.clear();
  client = runClientChanges(rig, 2, "200", &msg);
  ASSERT_NE(client.find("<Final"), std::string::npos);
  // The three are New, Changed and Gone. The two untouched contacts aren't sent.
  EXPECT_NE(client.find("<NumberOfChanges>3</NumberOfChanges>"), std::string::npos);
  EXPECT_EQ(countOf(client, "<Add>"), 1u);
  EXPECT_EQ(countOf(client, "<Replace>"), 1u);
  EXPECT_EQ(countOf(client, "<Delete>"), 1u);
  EXPECT_NE(client.find("N:New"), std::string::npos);
  EXPECT_NE(client.find("N:Changed"), std::string::npos);
  // A deleted contact has no content left to send; the local LUID from the first session is all
  // that tells the server which one is meant.
  EXPECT_NE(client.find("<Source><LocURI>" + luidGone + "</LocURI>"), std::string::npos);
  EXPECT_EQ(client.find("N:Keep"), std::string::npos);

  // The server replaces and deletes mapped items: both applied, "200".
  std::string inner = serverItem("Replace", 31, luidServer, "BEGIN:VCARD\r\nN:Edited\r\nEND:VCARD\r\n") +
                      serverItem("Delete", 32, luidKeep, "");
  std::string answer = serverChanges(rig, 2, client, &msg, inner, 2);
  // SyncHdr, Sync, Replace and Delete.
  EXPECT_EQ(countOf(answer, "<Data>200</Data>"), 4u) << answer;
  EXPECT_EQ(answer.find("<Data>404</Data>"), std::string::npos);
  EXPECT_EQ(answer.find("<Data>211</Data>"), std::string::npos);
  finish(rig, 2, msg, answer);
  EXPECT_EQ(rig.aborts.back(), 13u);
  // The Delete reached the contact behind luidKeep, and the Replace changed the other one in
  // place, under its old PIM id.
  EXPECT_EQ(rig.pim.db[1].count(keep), 0u);
  EXPECT_EQ(rig.pim.db[1][serverSide], "BEGIN:VCARD\r\nN:Edited\r\nEND:VCARD\r\n");

  // The sync's own changes are not sent back in the next two-way sync.
  rig.aborts.clear();
  // Reconciling again would see the server's edit and deletion as the phone's own if the map
  // hadn't been brought up to date when they were applied.
  client = runClientChanges(rig, 2, "200", &msg);
  EXPECT_NE(client.find("<NumberOfChanges>0</NumberOfChanges>"), std::string::npos) << client;
}

namespace {

// Target and Source are the other way round than in alert(): here Target is the server's name for
// the database, which is what a profile stores.
std::vector<uint8_t> zeroPackage(const std::string& code, const char* target) {
  std::string body = "<Alert><CmdID>1</CmdID><Data>" + code + "</Data><Item><Target><LocURI>" +
                     target + "</LocURI></Target><Source><LocURI>./Phonebook</LocURI></Source>"
                     "</Item></Alert>";
  return smlXml2Wbxml(serverMessage(3, 1, body), "");
}

// The buffer belongs to this helper and is freed once the handler has returned, whatever the
// result.
MXC_ERROR feedZero(const std::vector<uint8_t>& bytes, int slot = 5) {
  ByteBuffer* b = nullptr;
  mxcBufferCreate(&b, 64);
  mxcBufferAppend(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
  MXC_ERROR rc = smldsAgentHandleZeroPacket(b, slot);
  mxcBufferFree(b);
  return rc;
}

}  // namespace

TEST(SyncmlAgentSession, ZeroPackageSelectsDatabasesOfSlotFive) {
  AgentRig rig;
  ProfileSpec spec;
  // Starts with the opposite of what the package asks for: contacts off, calendar on. The alert
  // for "card" must enable contacts with type 7 for code 205, and switch the calendar off because
  // it isn't named.
  spec.db[1] = {0, 0, "card", ""};
  spec.db[2] = {1, 2, "cal", ""};
  rig.writeProfile(5, makeProfile(spec));
  ASSERT_EQ(feedZero(zeroPackage("205", "card")), MXC_OK);
  SyncProfile p = rig.readProfile(5);
  EXPECT_EQ(smldsProfileGetU32(&p, smldsProfileBlock(1) + SB_ENABLED), 1u);
  EXPECT_EQ(p.bytes[smldsProfileBlock(1) + SB_NEXT_SYNC_TYPE], 7);
  EXPECT_EQ(smldsProfileGetU32(&p, smldsProfileBlock(2) + SB_ENABLED), 0u);
  // Handling a zero package changes only the stored profile; no workspace may stay behind, as no
  // session has begun.
  EXPECT_EQ(smldsGlobalGetWorkSpace(), nullptr);
  std::vector<uint8_t> bad = zeroPackage("200", "card");
  // Half a document ends in the middle of an element, so the parser must fail and log the
  // position.
  bad.resize(bad.size() / 2);
  EXPECT_EQ(feedZero(bad), 0x2001);
  EXPECT_TRUE(rig.tree.log_contains("ERROR : wbxml Handle error : position ="));
}

TEST(SyncmlAgentSession, RefreshFromServerLeavesExactlyTheServerItems) {
  AgentRig rig;
  rig.pim.put(1, vcard("PhoneOnly"));
  rig.writeProfile(0, makeProfile(contactsOnly(7)));
  int msg = 0;
  std::string client = runClientChanges(rig, 3, "205", &msg);
  ASSERT_NE(client.find("<NumberOfChanges>0</NumberOfChanges>"), std::string::npos) << client;
  // The phone's contact is gone as soon as the client has sent its empty change package, before
  // any item of the server arrives.
  EXPECT_TRUE(rig.pim.db[1].empty());
  std::string inner = serverAdd(31, "s1", vcard("One")) + serverAdd(32, "s2", vcard("Two"));
  std::string answer = serverChanges(rig, 3, client, &msg, inner, 2);
  EXPECT_EQ(countOf(answer, "<Data>201</Data>"), 2u);
  // Each added item needs its own MapItem, or the server couldn't address it in a later sync.
  EXPECT_EQ(countOf(answer, "<MapItem>"), 2u);
  finish(rig, 3, msg, answer);
  EXPECT_EQ(rig.aborts.back(), 13u);
  ASSERT_EQ(rig.pim.db[1].size(), 2u);
  EXPECT_EQ(rig.pim.db[1].begin()->second, vcard("One"));
}

// Large objects from the server that cannot be joined.
TEST(SyncmlAgentSession, BadLargeObjectsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> chunks;  // data, MoreData
    std::string size;
    const char* code;
  };
  const std::string k(100, 'k');
  // Chunks are 100 bytes. "short" ends at 200 of 300 and "long" reaches 300 of 250, both 424; the
  // double chunk is already past 150 by itself. An excessive size is refused with 416 on the first
  // chunk, and a missing or non-numeric one with 411.
  const Case cases[] = {
      {"short", {{k, true}, {k, false}}, "300", "424"},
      {"long", {{k, true}, {k, true}, {k, false}}, "250", "424"},
      {"first chunk over the size", {{k + k, true}}, "150", "424"},
      {"over the cap", {{k, true}}, "999999999", "416"},
      {"no size", {{k, true}}, "", "411"},
      {"size not a number", {{k, true}}, "12a", "411"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRig rig;
    rig.writeProfile(0, makeProfile(contactsOnly(2)));
    int msg = 0;
    std::string client = runClientChanges(rig, 3, "200", &msg);
    ASSERT_FALSE(client.empty());
    std::string answer;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      std::string meta = "<Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type>";
      // Only the first chunk can carry the size, so that is where a bad or missing value shows.
      if (i == 0 && !c.size.empty()) meta += "<Size xmlns=\"syncml:metinf\">" + c.size + "</Size>";
      meta += "</Meta>";
      std::string add = "<Add><CmdID>" + std::to_string(40 + i) + "</CmdID>" + meta +
                        "<Item><Source><LocURI>s9</LocURI></Source><Data>" + c.chunks[i].first +
                        "</Data>" + (c.chunks[i].second ? "<MoreData/>" : "") + "</Item></Add>";
      int ref = msgIdOf(client);
      answer = rig.xml(rig.exchange(serverMessage(3, msg++, hdrStatus(ref) + serverSync(30, add), false)));
      client = answer;
    }
    // answer is the reply to the last chunk, so the refusal is expected there. Nothing may be
    // stored, and the session goes on, since one bad object is no reason to end it.
    EXPECT_NE(answer.find(std::string("<Data>") + c.code + "</Data>"), std::string::npos) << answer;
    EXPECT_TRUE(rig.pim.db[1].empty());
    EXPECT_TRUE(rig.running());
  }
}

// Failures end the session cleanly: profile written, workspace gone, a zero package taken.
TEST(SyncmlAgentSession, FailuresEndCleanly) {
  struct Case {
    const char* name;
    uint32_t abort;
    uint8_t lastResult;  // 0: not written (the session ended before any database was accepted)
  };
  const Case cases[] = {
      {"second 401", 6, 0},     {"long nonce", 6, 0}, {"40-character MsgID", 0, 0},
      {"DISCONNECT", 2, 1},     {"silence", 19, 1},   {"no database alerted", 5, 0},
  };
  // Every case gets its own rig and profile, so one failure can't influence the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRig rig;
    rig.writeProfile(0, makeProfile(contactsOnly(2)));
    std::string m1 = rig.xml(rig.start(0));
    ASSERT_FALSE(m1.empty());
    std::string name = c.name;
    if (name == "second 401") {
      rig.exchange(serverMessage(3, 1, hdrStatus(1, 401, chal("Tm9uY2Ux"))));
      // The new nonce doesn't help: the client answers one challenge, and a second 401 ends the
      // session with 6.
      rig.exchange(serverMessage(3, 2, hdrStatus(2, 401, chal("Tm9uY2Uy"))));
    } else if (name == "long nonce") {
      // 96 base64 characters stand for 72 bytes, more than the client takes as a nonce; it ends
      // with the same code as a refused login.
      rig.exchange(serverMessage(3, 1, hdrStatus(1, 401, chal(std::string(96, 'A')))));
    } else if (name == "40-character MsgID") {
      std::string x = serverMessage(3, 1, hdrStatus(1) + alert(2, "200"));
      size_t at = x.find("<MsgID>1</MsgID>");
      // 16 is the length of the element being replaced. The server's XML is altered before the
      // exchange turns it into WBXML.
      x.replace(at, 16, "<MsgID>" + std::string(40, '7') + "</MsgID>");
      rig.exchange(x);
    } else if (name == "no database alerted") {
      rig.exchange(serverMessage(3, 1, hdrStatus(1)));
    } else {
      // Both remaining cases get past an accepted database, which is why they expect a written
      // result of 1 and not 0.
      rig.exchange(serverMessage(3, 1, hdrStatus(1) + alert(2, "200")));
      if (name == "DISCONNECT") {
        rig.postTransport(MXC_TRANSPORT_EVT_NETWORK_CLOSED);
      } else {
        // No answer: the transport's time-out (the rig ticks the timers by hand).
        for (int i = 0; i < 1300 && rig.aborts.empty(); ++i) {
          // Each tick is followed by a pump, so that what the timer posts is handled before the
          // next one. The loop stops at the first recorded abort, or after 1300 ticks if the
          // time-out never comes.
          mxcTimerTick();
          rig.pump();
        }
      }
    }
    ASSERT_FALSE(rig.aborts.empty());
    EXPECT_EQ(rig.aborts.back(), c.abort);
    EXPECT_FALSE(rig.running());
    // Workspace and transport entry must both be gone, or the next session would start on
    // leftovers.
    EXPECT_EQ(smldsGlobalGetWorkSpace(), nullptr);
    EXPECT_EQ(mxcTransportGetTransportInfo(kSmldsAppType), nullptr);
    SyncProfile p = rig.readProfile(0);
    uint32_t b = smldsProfileBlock(1);
    if (c.lastResult) {
      EXPECT_EQ(p.bytes[b + SB_LAST_RESULT], c.lastResult);
      // The profile asked for two-way, but after a broken session the two sides may differ, so the
      // next sync is a slow one (2 becomes 3).
      EXPECT_EQ(p.bytes[b + SB_NEXT_SYNC_TYPE], 3);
      char end[kSbTimeSize];
      smldsProfileGetText(&p, b + SB_END_TIME, kSbTimeSize, end, sizeof(end));
      EXPECT_EQ(std::string(end).size(), 15u);
    }
    rig.writeProfile(5, makeProfile(contactsOnly(2)));
    // A zero package is accepted only if the agent is no longer busy, so this also shows that the
    // failed session has let go.
    EXPECT_EQ(feedZero(zeroPackage("200", "card")), MXC_OK);
    EXPECT_FALSE(rig.tree.log_contains("secret"));
  }
}

// The server's commands at the edges: a Replace of an item the phone lost, a Delete of an
// unknown LUID, an Add after the end of the Sync, and a slow sync the server asks for
// although the phone asked for two-way.
TEST(SyncmlAgentSession, ServerCommandEdgeCases) {
  AgentRig rig;
  uint32_t a = rig.pim.put(1, vcard("A"));
  rig.pim.put(1, vcard("B"));
  ProfileSpec spec = contactsOnly(3);
  rig.writeProfile(0, makeProfile(spec));
  int msg = 0;
  // This first slow sync puts A and B in the map, so that the server can address A by its local
  // LUID later.
  std::string client = runClientChanges(rig, 3, "201", &msg);
  std::string end = serverChanges(rig, 3, client, &msg, "", 0);
  finish(rig, 3, msg, end);
  ASSERT_EQ(rig.aborts.back(), 13u);
  int32_t i = smldsUpdateFindMapIndexByPimDBLuid(1, a, 0);
  ASSERT_GE(i, 0);
  SyncMapEntry e{};
  smldsUpdateReadMapEntry(1, static_cast<uint32_t>(i), &e);
  std::string luidA = std::to_string(e.localLuid);

  // Two-way asked; the server answers with a slow sync: every item goes out as an Add.
  rig.aborts.clear();
  client = runClientChanges(rig, 3, "201", &msg);
  EXPECT_EQ(countOf(client, "<Add>"), 2u) << client;
  EXPECT_NE(rig.tree.log().find("smldsBuildMakeAlert"), std::string::npos);

  // Makes the rig's store refuse the Replace, as it would for an item that no longer exists.
  rig.pim.replaceResult = 5;  // the phone lost the item meanwhile
  std::string inner = serverItem("Replace", 31, luidA, vcard("A2")) + serverItem("Delete", 32, "999", "");
  int id = 2;
  int ref = msgIdOf(client);
  // The Add with CmdID 40 stands after the closing Sync tag, so it belongs to no database.
  std::string body = hdrStatus(ref) + statusesFor(client, ref, "Add", "200", &id) + serverSync(30, inner, 2) +
                     serverAdd(40, "outside", vcard("Outside"));
  std::string answer = rig.xml(rig.exchange(serverMessage(3, msg++, body)));
  // Looking inside the one Status keeps another command's code from matching. Replace gives 201,
  // not 200, because the item had to be created anew; Delete of the unmapped 999 gives 211.
  EXPECT_NE(between(answer, "<CmdRef>31</CmdRef>", "</Status>").find("<Data>201</Data>"), std::string::npos) << answer;
  EXPECT_NE(between(answer, "<CmdRef>32</CmdRef>", "</Status>").find("<Data>211</Data>"), std::string::npos);
  // The Add outside the Sync gets no status, and the last check shows that it isn't stored either.
  EXPECT_EQ(answer.find("<CmdRef>40</CmdRef>"), std::string::npos);
  finish(rig, 3, msg, answer);
  EXPECT_EQ(rig.aborts.back(), 13u);
  // The lost item is back under the local LUID the server knows.
  EXPECT_EQ(smldsUpdateFindMapIndexByLocalLuid(1, e.localLuid), i);
  // Read again because the recreated item has a new PIM id, while index and local LUID stay the
  // same. The check before this needs the old e, so the order matters.
  smldsUpdateReadMapEntry(1, static_cast<uint32_t>(i), &e);
  EXPECT_EQ(rig.pim.db[1][e.pimLuid], vcard("A2"));
  for (auto& kv : rig.pim.db[1]) EXPECT_NE(kv.second, vcard("Outside"));
}

TEST(SyncmlAgentSession, DevInfPutOnlyForASlowSyncOfContactsCalendarOrTasks) {
  const struct {
    uint8_t type, next;
    bool put;
  } rows[] = {{1, 3, true}, {2, 3, true}, {3, 3, true}, {4, 3, false}, {1, 2, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.next));
    AgentRig rig;
    ProfileSpec spec;
    spec.db[r.type] = {1, r.next, "db", ""};
    rig.writeProfile(0, makeProfile(spec));
    std::string m1 = rig.xml(rig.start(0));
    ASSERT_FALSE(m1.empty());
    EXPECT_EQ(m1.find("<Put>") != std::string::npos, r.put);
  }
}

TEST(SyncmlAgentSession, RunRequestsAndRespUri) {
  AgentRig rig;
  rig.writeProfile(0, makeProfile(contactsOnly(2)));
  // Run with parameter 0 starts nothing; start type 0 sets the state but no session.
  mxcMessagePost(MXC_MSG_SYNC_AGENT, SMLDS_EVT_RUN, 0);
  // Posting only queues the message; the agent acts on it in pump.
  rig.pump();
  EXPECT_FALSE(rig.running());
  mxcMessagePost(MXC_MSG_SYNC_AGENT, SMLDS_EVT_SET_RUN_REQUEST, 0u << 16 | 0u << 8 | 3);
  rig.pump();
  EXPECT_TRUE(rig.running());
  EXPECT_EQ(smldsGlobalGetWorkSpace(), nullptr);
  // No session exists that could end and clear the state, so it is reset by hand. Otherwise the
  // start below would count as a request during a running sync and be ignored.
  smldsGlobalSetSyncState(0);

  ASSERT_FALSE(rig.start(0).empty());
  // Kept for comparison: the request posted next names different values, and none of them may
  // replace the running one.
  SyncRunRequest first = smldsAgentGetRunRequest();
  // A run request while the sync runs changes nothing.
  mxcMessagePost(MXC_MSG_SYNC_AGENT, SMLDS_EVT_SET_RUN_REQUEST, 3u << 16 | 1u << 8 | 1);
  rig.pump();
  EXPECT_EQ(smldsAgentGetRunRequest().profileIndex, first.profileIndex);
  // The RespURI becomes the target of every later message.
  std::string m2 = rig.xml(rig.exchange(serverMessage(
      3, 1, hdrStatus(1) + alert(2, "200"), true, "<RespURI>http://server/sync?s=77</RespURI>")));
  EXPECT_NE(m2.find("<Target><LocURI>http://server/sync?s=77</LocURI></Target>"), std::string::npos) << m2;
}
