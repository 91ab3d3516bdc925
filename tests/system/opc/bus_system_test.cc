// The picture-push exchange between two stacks on btvirt: A and B register the same
// application name and both look for a partner; B finds A by the name's hash in A's
// extended inquiry answer and, having the greater address, connects; the two exchange the
// hash, each side sends the other a picture that arrives byte for byte in the receiver's
// exchange folder, and A's disconnect is reported on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "kit_files.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::read_all;
using kit::write_all;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

// The application's item in an extended inquiry answer: tag 0, length 4, the name's hash
// least significant byte first ("0xC0BB8B1F" -> "00041F8BBBC0").
std::string hash_item(const std::string &hash) {
  std::string item = "0004";
  for (int i = 8; i >= 2; i -= 2) item += hash.substr(static_cast<size_t>(i), 2);
  return item;
}

// Runs inquiries at `from` until `peer`'s answer carries `item` in its manufacturer data:
// btvirt answers an inquiry at its start, so a peer must have written its answer before the
// other side looks. At most five rounds.
bool sees_item(StackShell &from, const std::string &peer, const std::string &item) {
  for (int round = 0; round < 5; ++round) {
    from.cmd("inquiry 1 0", "inquiry status");
    if (from.expect("inq complete", kBound).empty()) return false;
    const std::string data = field(from.cmd("eirmaker " + peer, "eirmaker"), "data");
    if (data.find(item) != std::string::npos) return true;
  }
  return false;
}

TEST(BusSystem, TwoPhonesFindEachOtherAndSwapPictures) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  StackShell &a = *p.a, &b = *p.b;
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
  }
  // The modules' own users: B's server allows into a folder, A's client is enabled. The
  // exchange borrows both and hands them back.
  const std::string inbox = field(b.cmd("ops policy allow /data/inbox", "ops policy"), "real");
  b.cmd("ops enable formats 7F sec 0", "ops enable");
  ASSERT_NE(b.expect("ops event ENABLE", kBound), "");
  a.cmd("opc enable", "opc enable");
  ASSERT_NE(a.expect("opc event ENABLE", kBound), "");
  const std::string ra = a.cmd("bus register photo-swap /data/swap", "bus register");
  const std::string rb = b.cmd("bus register photo-swap /data/swap", "bus register");
  ASSERT_EQ(field(ra, "result"), "0");
  ASSERT_EQ(field(ra, "hash"), field(rb, "hash"));
  const std::string item = hash_item(field(ra, "hash"));
  // Each side's application data, handed to the other with the right hash.
  EXPECT_EQ(field(a.cmd("bus appinfo A1A2A3", "bus appinfo"), "result"), "0");
  EXPECT_EQ(field(b.cmd("bus appinfo B1B2B3B4", "bus appinfo"), "result"), "0");

  // 1. A looks first; its answer carries the hash while it looks. B, looking after it, finds
  // A by the hash; B's address is the greater, so B connects.
  a.cmd("bus active 20", "bus active");
  a.expect("bus event SEARCH_START", kBound);
  ASSERT_TRUE(sees_item(b, p.addr_a, item)) << "A's answer never carried " << item;
  b.cmd("bus active 10", "bus active");
  // The first link pairs with "just works" (the exchange asks no protection from a man in
  // the middle); the security application on each side confirms.
  EXPECT_EQ(field(a.expect("dm SP_CFM_REQ addr=" + p.addr_b, kBound), "just_works"), "1");
  EXPECT_EQ(field(b.expect("dm SP_CFM_REQ addr=" + p.addr_a, kBound), "just_works"), "1");
  a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm");
  b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm");
  const std::string cb = b.expect("bus event CONNECTED", kBound);
  const std::string ca = a.expect("bus event CONNECTED", kBound);
  ASSERT_FALSE(ca.empty());
  EXPECT_EQ(field(ca, "addr"), p.addr_b);
  EXPECT_EQ(field(cb, "addr"), p.addr_a);
  // The peer's data came with its hash, before the connection was reported.
  auto app_data = [](const StackShell &s) {
    for (const std::string &l : s.seen())
      if (l.rfind("bus event APP_DATA", 0) == 0) return field(l, "data");
    return std::string();
  };
  EXPECT_EQ(app_data(a), "B1B2B3B4");
  EXPECT_EQ(app_data(b), "A1A2A3");

  // 2. Each side sends a picture; it arrives whole in the other's exchange folder.
  const std::string ta = p.tree.root() + "/A", tb = p.tree.root() + "/B";
  std::string pa(150000, '\0'), pb(90000, '\0');
  std::mt19937 rng(3);
  for (char &c : pa) c = static_cast<char>(rng());
  for (char &c : pb) c = static_cast<char>(rng());
  write_all(ta + "/data/swap/from_a.jpg", pa);
  write_all(tb + "/data/swap/from_b.jpg", pb);
  a.cmd("bus send /data/swap/from_a.jpg FF", "bus send");
  EXPECT_EQ(field(a.expect("bus event SENT", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bus event RECEIVED", kBound), "name"), "from_a.jpg");
  EXPECT_TRUE(read_all(tb + "/data/swap/from_a.jpg") == pa) << "A's picture differs at B";
  b.cmd("bus send /data/swap/from_b.jpg FF", "bus send");
  EXPECT_EQ(field(b.expect("bus event SENT", kBound), "status"), "0");
  EXPECT_EQ(field(a.expect("bus event RECEIVED", kBound), "name"), "from_b.jpg");
  EXPECT_TRUE(read_all(ta + "/data/swap/from_b.jpg") == pb) << "B's picture differs at A";

  // 3. A disconnects: both report it. A closes its client first; its server is closed after
  // it, by B's client leaving or by A's 5 s timer, whichever comes first (a cancelled timer
  // means B's was first).
  const size_t a_before = p.log('A').size();
  a.cmd("bus disconnect", "bus disconnect");
  ASSERT_NE(a.expect("bus event DISCONNECTED", kBound), "");
  ASSERT_NE(b.expect("bus event DISCONNECTED", kBound), "");
  {
    const std::string la = p.log('A').substr(a_before);
    const size_t client = la.find("BTA BUSAPP OP Client closed");
    const size_t server = la.find("BTA BUSAPP Server Connection Closed.");
    ASSERT_NE(client, std::string::npos) << la;
    ASSERT_NE(server, std::string::npos) << la;
    EXPECT_LT(client, server) << la;
    const bool peer_first = la.find("Cancel timer for BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT", client) != std::string::npos;
    ::testing::Test::RecordProperty("server_closed_by", peer_first ? "peer" : "timer");
    EXPECT_LT(server, la.find("bta_busapp_restore()")) << la;
  }
  // B's record is its user's again: the name and the formats it was enabled with (0x7F).
  EXPECT_EQ(a.cmd("sdpssa " + p.addr_b + " 1105", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(a.expect("sdp done", kBound), "sdp done status=0x0000");
  EXPECT_EQ(a.cmd("sdpfind 1105", "rec attr id=0x0303"),
            "rec attr id=0x0303 value={U8:0x01,U8:0x02,U8:0x03,U8:0x04,U8:0x05,U8:0x06,U8:0xFF}");
  EXPECT_NE(a.cmd("sdpfind 1105", "rec attr id=0x0100").find("TEXT:\"Object Push"), std::string::npos);
  // The users are back: A's push is its shell's, into B's user's folder.
  a.cmd("opc push " + p.addr_b + " /data/swap/from_b.jpg FF", "opc push");
  EXPECT_EQ(field(a.expect("opc event PSHD", kBound), "status"), "0");
  EXPECT_NE(b.expect("ops event OBJECT", kBound), "");
  EXPECT_TRUE(read_all(inbox + "/from_b.jpg") == pb) << "A's push after the exchange";
  p.expect_clean_captures();

  // 4. What tshark reads in the captures (A's first, then B's).
  ASSERT_EQ(p.caps.size(), 2u);
  auto low = [](std::string t) {
    for (char &ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  const std::string &cap_a = p.caps[0], &cap_b = p.caps[1];
  // A's inquiry answer in B's capture: the maker item of company 0xFFFF with the hash item.
  const std::string maker = "btcommon.eir_ad.entry.company_id == 0xffff";
  EXPECT_NE(low(kit::ShellPair::fields(cap_b, maker, "btcommon.eir_ad.entry.data")).find(low(item)),
            std::string::npos);
  // One connection request for the exchange's channel, from B (the greater address): one
  // frame in each side's capture.
  const std::string conn_req = "btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x5ae1";
  for (const std::string *cap : {&cap_a, &cap_b}) {
    const std::string psm = kit::ShellPair::fields(*cap, conn_req, "btl2cap.psm");
    EXPECT_EQ(std::count(psm.begin(), psm.end(), '\n'), 1) << *cap << ": " << psm;
  }
  // The request and the answer on the channel, byte for byte.
  const std::string payloads = low(kit::ShellPair::fields(cap_a, "btl2cap.payload", "btl2cap.payload"));
  const std::string h = field(ra, "hash").substr(2);
  // B's request with its 4 bytes (length 14), A's answer with its 3 (length 13, 16 bytes).
  EXPECT_NE(payloads.find(low("06000E060004" + h + "070004B1B2B3B4")), std::string::npos) << payloads;
  EXPECT_NE(payloads.find(low("80000D060004" + h + "070003A1A2A3")), std::string::npos) << payloads;
  // Each client's service search for Object Push, and the pushes' OBEX fields.
  for (const std::string *cap : {&cap_a, &cap_b})
    EXPECT_NE(kit::ShellPair::fields(*cap, "btsdp", "btsdp.data_element.value.uuid_16").find("0x1105"),
              std::string::npos) << *cap;
  const std::string ops = kit::ShellPair::fields(cap_a, "obex", "obex.opcode");
  EXPECT_NE(ops.find("0x02"), std::string::npos) << ops;  // Put
  EXPECT_NE(kit::ShellPair::fields(cap_a, "obex.name", "obex.name").find("from_a.jpg"), std::string::npos);
  EXPECT_NE(kit::ShellPair::fields(cap_a, "obex.length", "obex.length").find("150000"), std::string::npos);
  EXPECT_NE(low(kit::ShellPair::fields(cap_a, "obex.resp_code", "obex.resp_code")).find("0x20"), std::string::npos);
}

// The find-and-connect request as a raw peer C writes it: type, length, the hash item (most
// significant byte first), no application data.
std::string request(const std::string &hash, const std::string &type = "06", const std::string &len = "0007") {
  return type + len + "060004" + hash.substr(2);
}

// B listens; C speaks the exchange's channel byte by byte. A wrong hash, a length past the
// bytes and a short message get no answer (a trace line each); C's close ends the exchange
// with error 4 and hands the object push modules back. The right request is answered (the
// hash is public: it is no authentication) and B's client connects to C's server. A push
// from A, not the exchange's peer, is then closed by B and stores nothing; C's push lands in
// B's folder.
TEST(BusSystem, RawPeerOnTheChannel) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  for (StackShell *s : {&a, &b, &c}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
  }
  const std::string hash = field(b.cmd("bus register photo-swap /data/swap", "bus register"), "hash");
  ASSERT_EQ(hash.size(), 10u);
  const std::string blog = p.tree.root() + "/B/log";
  const std::string inbox = field(c.cmd("ops policy allow /data/inbox", "ops policy"), "real");
  c.cmd("ops enable formats 7F sec 0", "ops enable");
  ASSERT_NE(c.expect("ops event ENABLE", kBound), "");

  // A short server window: once it is over, C's bonding is B's user's to confirm, without
  // the window's just-works override.
  b.cmd("bus window 200", "bus window");
  b.cmd("bus server on", "bus server");
  ASSERT_NE(b.expect("bus event ENABLE", kBound), "");
  ASSERT_TRUE(kit::wait_file_contains(blog, "BUSAPP: the server window ends", kBound));
  // Another application's name: A sees B's item, finds no match, hands its modules back and
  // opens no channel.
  ASSERT_TRUE(sees_item(a, p.addr_b, hash_item(hash))) << "B's answer never carried its item";
  EXPECT_EQ(field(a.cmd("bus register other-name /data/other", "bus register"), "result"), "0");
  a.cmd("bus active 3", "bus active");
  EXPECT_NE(a.expect("bus event SEARCH_COMP", kBound), "");
  EXPECT_TRUE(kit::wait_file_contains(p.tree.root() + "/A/log", "bta_busapp_restore()", kBound));
  for (const std::string &l : a.seen()) EXPECT_EQ(l.find("bus event CONNECTING"), std::string::npos) << l;
  a.cmd("bus deregister", "bus deregister");
  std::string h = field(c.cmd("gapopen client 5AE1 " + p.addr_b + " 0", "gapopen"), "handle");
  ASSERT_NE(b.expect("dm SP_CFM_REQ addr=" + p.addr_c, kBound), "");
  ASSERT_NE(c.expect("dm SP_CFM_REQ addr=" + p.addr_b, kBound), "");
  EXPECT_EQ(p.log('B').find("Overriding auth_req"), std::string::npos);
  b.cmd("dm confirm " + p.addr_c + " yes", "dm confirm");
  c.cmd("dm confirm " + p.addr_b + " yes", "dm confirm");
  ASSERT_NE(c.expect("gap opened handle=" + h, kBound), "");
  EXPECT_EQ(field(b.expect("bus event CONNECTING", kBound), "addr"), p.addr_c);
  c.cmd("gaphex " + h, "gaphex");
  char wrong[16];
  std::snprintf(wrong, sizeof(wrong), "0x%08X", static_cast<unsigned>(std::stoul(hash, nullptr, 16) ^ 1u));
  const struct {
    std::string bytes, trace;
  } bad[] = {
      {request(wrong), "BUSAPP: wrong hash item"},
      {request(hash, "06", "000A"), "BUSAPP: length 10 against 10 bytes read: refused"},
      {request(hash).substr(0, 14), "BUSAPP: message of 7 bytes, type 0x06 refused"},
  };
  for (const auto &m : bad) {
    SCOPED_TRACE(m.bytes);
    c.cmd("gaphex " + h + " " + m.bytes, "gaphex handle");
    EXPECT_TRUE(kit::wait_file_contains(blog, m.trace, kBound)) << p.log('B');
  }
  c.cmd("gapclose " + h, "gapclose");
  EXPECT_EQ(field(b.expect("bus event ERROR", kBound), "error"), "4");
  EXPECT_TRUE(kit::wait_file_contains(blog, "bta_busapp_restore()", kBound));
  for (const std::string &l : c.seen()) EXPECT_EQ(l.find("gaphex rx"), std::string::npos) << l;
  for (const std::string &l : b.seen()) EXPECT_EQ(l.find("APP_DATA"), std::string::npos) << l;

  // The right request: answered with B's hash, then B's client opens C's server.
  b.cmd("bus server on", "bus server");
  ASSERT_NE(b.expect("bus event ENABLE", kBound), "");
  h = field(c.cmd("gapopen client 5AE1 " + p.addr_b + " 0", "gapopen"), "handle");
  ASSERT_NE(c.expect("gap opened handle=" + h, kBound), "");
  c.cmd("gaphex " + h, "gaphex");
  c.cmd("gaphex " + h + " " + request(hash), "gaphex handle");
  std::string answer = field(c.expect("gaphex rx handle=" + h, kBound), "data");
  for (char &ch : answer) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(answer, request(hash, "80"));
  EXPECT_EQ(field(c.expect("ops event OPEN", kBound), "addr"), p.addr_b) << "B's client at C's server";
  // A's push into B's borrowed server while B waits for C: closed, nothing stored.
  a.cmd("opc enable", "opc enable");
  a.expect("opc event ENABLE", kBound);
  std::filesystem::create_directories(p.tree.root() + "/A/src");
  std::filesystem::create_directories(p.tree.root() + "/C/src");
  write_all(p.tree.root() + "/A/src/x.vnt", "BEGIN:VNOTE\r\nBODY:x\r\nEND:VNOTE\r\n");
  a.cmd("opc push " + p.addr_b + " /src/x.vnt 5", "opc push");
  ASSERT_NE(b.expect("dm SP_CFM_REQ addr=" + p.addr_a, kBound), "");
  ASSERT_NE(a.expect("dm SP_CFM_REQ addr=" + p.addr_b, kBound), "");
  b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm");
  a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm");
  EXPECT_NE(a.expect("opc event CLOSE", kBound), "");
  EXPECT_TRUE(kit::wait_file_contains(blog, "BUSAPP: push connection from another device closed", kBound));
  for (const std::string &l : a.seen()) EXPECT_EQ(l.find("opc event PSHD"), std::string::npos) << l;

  // The peer that gave the right hash pushes into the folder: the exchange is connected.
  std::string pic(40000, '\0');
  std::mt19937 rng(5);
  for (char &ch : pic) ch = static_cast<char>(rng());
  write_all(p.tree.root() + "/C/src/c.jpg", pic);
  c.cmd("opc enable", "opc enable");
  c.expect("opc event ENABLE", kBound);
  c.cmd("opc push " + p.addr_b + " /src/c.jpg FF", "opc push");
  EXPECT_EQ(field(b.expect("bus event CONNECTED", kBound), "addr"), p.addr_c);
  EXPECT_EQ(field(c.expect("opc event PSHD", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bus event RECEIVED", kBound), "name"), "c.jpg");
  EXPECT_TRUE(read_all(p.tree.root() + "/B/data/swap/c.jpg") == pic);
  EXPECT_TRUE(read_all(p.tree.root() + "/B/data/swap/x.vnt").empty()) << "A's note was not stored";
  EXPECT_TRUE(!std::filesystem::exists(inbox) || std::filesystem::is_empty(inbox)) << "B sent C nothing";

  // B listens again and A, with the same name, searches actively: A finds B, connects after
  // its wait (the smaller address) on one channel, and the exchange carries a picture.
  b.cmd("bus disconnect", "bus disconnect");
  ASSERT_NE(b.expect("bus event DISCONNECTED", kBound), "");
  b.cmd("bus server on", "bus server");
  ASSERT_NE(b.expect("bus event ENABLE", kBound), "");
  ASSERT_TRUE(sees_item(a, p.addr_b, hash_item(hash))) << "B's answer never carried its item";
  EXPECT_EQ(field(a.cmd("bus register photo-swap /data/swap", "bus register"), "result"), "0");
  a.cmd("bus active 10", "bus active");
  EXPECT_EQ(field(a.expect("bus event CONNECTED", kBound), "addr"), p.addr_b);
  EXPECT_EQ(field(b.expect("bus event CONNECTED", kBound), "addr"), p.addr_a);
  write_all(p.tree.root() + "/A/data/swap/a.jpg", pic.substr(0, 30000));
  a.cmd("bus send /data/swap/a.jpg FF", "bus send");
  EXPECT_EQ(field(a.expect("bus event SENT", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bus event RECEIVED", kBound), "name"), "a.jpg");
  EXPECT_TRUE(read_all(p.tree.root() + "/B/data/swap/a.jpg") == pic.substr(0, 30000));
  p.expect_clean_captures();
  // A's exchange channels: the one of its active search alone (none for the other name).
  const std::string psm = kit::ShellPair::fields(p.caps[0], "btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x5ae1", "btl2cap.psm");
  EXPECT_EQ(std::count(psm.begin(), psm.end(), '\n'), 1) << psm;
}

}  // namespace
