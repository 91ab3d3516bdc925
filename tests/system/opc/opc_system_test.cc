// The object push client between two stacks on btvirt: B's client module (its search, its
// connection and the file call-outs) pushes a card, a note and a photo into A's object push
// server, pulls A's default card, exchanges cards, is refused, closes after each transfer
// when enabled for single operations, and finds no service once A disabled its server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit_files.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::read_all;
using kit::write_all;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}


TEST(OpcSystem, PushPullAndExchangeIntoTheServer) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  StackShell &a = *p.a, &b = *p.b;
  // B's platform tree; A connectable and visible.
  const std::string root = p.tree.root() + "/B";
  ASSERT_EQ(::mkdir((root + "/src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/got").c_str(), 0755), 0);
  EXPECT_EQ(a.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  // Page scan is on before B pages: "dm up" returns once the device manager has taken the
  // visibility (its commands queued), and the controller answers "sync" after them. On a
  // loaded machine B could otherwise page A before its scan is on and the page times out.
  EXPECT_EQ(a.cmd("dm up", "dm up"), "dm up=1");
  EXPECT_EQ(a.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(a.expect("sync done"), "");

  const std::string inbox = field(a.cmd("ops policy allow /data/inbox", "ops policy"), "real");
  ASSERT_FALSE(inbox.empty());
  a.cmd("ops enable formats 7F sec 0", "ops enable");
  a.expect("ops event ENABLE", kBound);
  b.cmd("opc enable", "opc enable");
  b.expect("opc event ENABLE", kBound);

  // 1. Three pushes on one connection: each reported 0 and stored byte for byte.
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nTEL;CELL:+15551234\r\nEND:VCARD\r\n";
  const std::string note = "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:milk\r\nEND:VNOTE\r\n";
  std::string photo(120000, '\0');
  std::mt19937 rng(9);
  for (char &c : photo) c = static_cast<char>(rng());
  write_all(root + "/src/card.vcf", card);
  write_all(root + "/src/x.vnt", note);
  write_all(root + "/src/photo.jpg", photo);
  const struct {
    const char *name, *fmt;
  } objs[] = {{"card.vcf", "1"}, {"x.vnt", "5"}, {"photo.jpg", "FF"}};
  bool first = true;
  for (const auto &o : objs) {
    b.cmd("opc push " + p.addr_a + " /src/" + o.name + " " + o.fmt, "opc push");
    if (first) {
      // The first link pairs: both sides confirm.
      a.expect("dm SP_CFM_REQ addr=" + p.addr_b, kBound);
      b.expect("dm SP_CFM_REQ addr=" + p.addr_a, kBound);
      a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm");
      b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm");
      b.expect("opc event OPEN", kBound);
    }
    first = false;
    a.expect("ops event OBJECT", kBound);
    const std::string done = b.expect("opc event PSHD", kBound);
    EXPECT_EQ(field(done, "status"), "0") << o.name;
    EXPECT_EQ(read_all(inbox + "/" + o.name), read_all(root + "/src/" + o.name)) << o.name;
  }

  // 2. A's default card, pulled by Type alone, stored under its name.
  const std::string built = a.cmd("ops card build /data/mycard.vcf Alice +4930123", "ops card");
  ASSERT_EQ(field(built, "result"), "0");
  b.cmd("opc pull " + p.addr_a + " /got", "opc pull");
  const std::string obj = b.expect("opc event OBJECT", kBound);
  EXPECT_EQ(field(obj, "name"), "mycard.vcf");
  EXPECT_EQ(field(obj, "status"), "0");
  EXPECT_EQ(read_all(root + "/got/mycard.vcf"), read_all(field(built, "real")));

  // 3. The exchange: the push half's event, then the pull's.
  b.cmd("opc exch " + p.addr_a + " /src/card.vcf /got", "opc exch");
  EXPECT_EQ(field(b.expect("opc event PSHD", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("opc event OBJECT", kBound), "status"), "0");

  // An exchange whose push A forbids: the push half's PSHD 3, then the pull's own OBJECT 0
  // with the card stored.
  ASSERT_EQ(::unlink((root + "/got/mycard.vcf").c_str()), 0);
  a.cmd("ops policy hold", "ops policy");
  while (!a.expect("ops event ACCESS", std::chrono::milliseconds(1)).empty()) {
  }  // the earlier transfers' lines, answered already
  b.cmd("opc exch " + p.addr_a + " /src/card.vcf /got", "opc exch");
  ASSERT_NE(a.expect("ops event ACCESS oper=1", kBound), "");
  a.cmd("ops answer forbid", "ops answer");
  EXPECT_EQ(field(b.expect("opc event PSHD", kBound), "status"), "3");
  ASSERT_NE(a.expect("ops event ACCESS oper=2", kBound), "");
  a.cmd("ops answer allow", "ops answer");
  EXPECT_EQ(field(b.expect("opc event OBJECT", kBound), "status"), "0");
  EXPECT_EQ(read_all(root + "/got/mycard.vcf"), read_all(field(built, "real")));

  // 4. Refused: no permission.
  a.cmd("ops policy forbid", "ops policy");
  b.cmd("opc push " + p.addr_a + " /src/card.vcf 1", "opc push");
  EXPECT_EQ(field(b.expect("opc event PSHD", kBound), "status"), "3");
  b.cmd("opc close", "opc close");
  EXPECT_EQ(field(b.expect("opc event CLOSE", kBound), "status"), "3");

  // 5. Single operations: the link closes after each push.
  a.cmd("ops policy allow /data/inbox", "ops policy");
  b.cmd("opc disable", "opc disable");
  b.cmd("opc enable single", "opc enable");
  b.expect("opc event ENABLE", kBound);
  b.cmd("opc push " + p.addr_a + " /src/x.vnt 5", "opc push");
  EXPECT_EQ(field(b.expect("opc event PSHD", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("opc event CLOSE", kBound), "status"), "0");

  // 6. No server: the search finds no record; CLOSE with FAIL and no OPEN.
  a.cmd("ops disable", "ops disable");
  a.cmd("ops state", "ops state");
  const size_t opens = b.seen().size();
  b.cmd("opc push " + p.addr_a + " /src/x.vnt 5", "opc push");
  EXPECT_EQ(field(b.expect("opc event CLOSE", kBound), "status"), "1");
  for (size_t i = opens; i < b.seen().size(); ++i) EXPECT_NE(b.seen()[i], "opc event OPEN");

  p.expect_clean_captures();

  // B's capture as tshark reads it: each push's Type by its format (the photo's none), the
  // pull asking by Type alone.
  ASSERT_EQ(p.caps.size(), 2u);
  const std::string &cap_b = p.caps[1];
  const std::string put_types = kit::ShellPair::fields(cap_b, "obex.opcode == 0x02 && obex.type", "obex.type");
  EXPECT_NE(put_types.find("text/x-vcard"), std::string::npos) << put_types;
  EXPECT_NE(put_types.find("text/x-vnote"), std::string::npos) << put_types;
  EXPECT_EQ(kit::ShellPair::fields(cap_b, "obex.opcode == 0x02 && obex.name == \"photo.jpg\"", "obex.type"), "\n");
  const std::string get_types = kit::ShellPair::fields(cap_b, "obex.opcode == 0x03", "obex.type");
  EXPECT_NE(get_types.find("text/x-vcard"), std::string::npos) << get_types;
  // btmon reads the same channels: the PSM of every L2CAP connection request, in order.
  // btmon stops reading at the first record over its packet size (A receives ACL packets
  // of 1694 bytes from btvirt): there its list is the start of tshark's.
  for (const std::string &cap : p.caps) {
    SCOPED_TRACE(cap);
    const size_t frames = lines_of(kit::ShellPair::fields(cap, "frame", "frame.number")).size();
    std::string tshark_psms;
    for (const std::string &l : lines_of(kit::ShellPair::fields(cap, "btl2cap.cmd_code == 0x02", "btl2cap.psm")))
      tshark_psms += l + ";";
    std::string mon, btmon_psms;
    ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &mon), 0);
    bool in_req = false;
    size_t records = 0;
    for (const std::string &l : lines_of(mon)) {
      if (!l.empty() && std::string("<>@=").find(l[0]) != std::string::npos && l.find(" #") != std::string::npos)
        ++records;
      if (l.find("L2CAP: Connection Request (0x02)") != std::string::npos) in_req = true;
      else if (in_req && l.find("PSM: ") != std::string::npos) {
        const size_t o = l.find("(0x");
        if (o != std::string::npos) btmon_psms += l.substr(o + 1, 6) + ";";
        in_req = false;
      }
    }
    EXPECT_NE(btmon_psms, "");
    if (records == frames) EXPECT_EQ(btmon_psms, tshark_psms);
    else EXPECT_EQ(tshark_psms.rfind(btmon_psms, 0), 0u) << btmon_psms << " / " << tshark_psms;
    ::testing::Test::RecordProperty(cap == p.caps[0] ? "btmon_records_a" : "btmon_records_b",
                                    std::to_string(records) + "/" + std::to_string(frames));
  }
}

}  // namespace
