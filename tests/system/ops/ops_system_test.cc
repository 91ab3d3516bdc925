// The object push server between two stacks on btvirt: A enables it with the shell's test
// application (allow into a folder, forbid, nonsup, hold) over the file call-outs' scripted
// backend; B finds it with SDP, connects without a target, pushes a card, a calendar entry
// and a photo, pulls the default card, aborts a push, is refused, and finds no record once
// A disabled it. tshark and btmon read both captures.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
bool exists(const std::string &path) { return std::ifstream(path).good(); }
void write_all(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

// B pushes one file; A's access and object events and B's answer.
struct Pushed {
  std::string access, object, done;
};
Pushed push(StackShell &a, StackShell &b, const std::string &name, const std::string &type, const std::string &file,
            bool stored = true) {
  Pushed r;
  b.cmd("opc put " + name + " " + type + " " + file, "opc put started");
  r.access = a.expect("ops event ACCESS", kBound);
  if (stored) r.object = a.expect("ops event OBJECT", kBound);
  r.done = b.expect("opc put done", kBound);
  return r;
}

TEST(OpsSystem, ObjectPushBetweenTwoStacks) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  const std::string src = p.tree.root() + "/src";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);

  // 1. A's other record (file transfer on channel 4) and the object push server.
  EXPECT_EQ(field(a.cmd("obx record 4", "obx record"), "result"), "0");
  const std::string pol = a.cmd("ops policy allow /data/inbox", "ops policy");
  const std::string inbox = field(pol, "real");
  ASSERT_FALSE(inbox.empty());
  a.cmd("ops enable formats 7F sec 0", "ops enable");
  const std::string en = a.expect("ops event ENABLE", kBound);
  const std::string scn = field(en, "scn");
  ASSERT_NE(scn, "0");
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1105", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(b.expect("sdp done", kBound), "sdp done status=0x0000");
  EXPECT_EQ(field(b.cmd("sdpproto 1105 0003", "sdpproto"), "p1"), scn);

  // 2. Connect without a target; three pushes, each shown, then stored byte for byte.
  b.cmd("opc connect " + p.addr_a + " " + scn, "opc connect");
  EXPECT_EQ(field(b.expect("opc rsp CONNECT", kBound), "code"), "0x20");
  a.expect("ops event OPEN", kBound);
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nTEL;CELL:+15551234\r\nEND:VCARD\r\n";
  const std::string cal = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Tea\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::string photo(150000, '\0');
  std::mt19937 rng(5);
  for (char &c : photo) c = static_cast<char>(rng());
  write_all(src + "/card.vcf", card);
  write_all(src + "/x.vcs", cal);
  write_all(src + "/photo.jpg", photo);
  const struct {
    const char *name, *type, *fmt_hex, *fmt;
    size_t size;
  } objs[] = {{"card.vcf", "text/x-vcard", "0x01", "1", card.size()},
              {"x.vcs", "text/x-vcalendar", "0x03", "3", cal.size()},
              {"photo.jpg", "image/jpeg", "0xFF", "255", photo.size()}};
  for (const auto &o : objs) {
    const Pushed r = push(a, b, o.name, o.type, src + "/" + o.name);
    EXPECT_EQ(field(r.access, "name"), o.name);
    EXPECT_EQ(field(r.access, "type"), o.type);
    EXPECT_EQ(field(r.access, "size"), std::to_string(o.size));
    EXPECT_EQ(field(r.access, "fmt"), o.fmt_hex);
    EXPECT_EQ(field(r.object, "fmt"), o.fmt);
    EXPECT_EQ(field(r.object, "bytes"), std::to_string(o.size));
    EXPECT_EQ(field(r.done, "code"), "0x20");
    EXPECT_EQ(read_all(inbox + "/" + o.name), read_all(src + "/" + o.name)) << o.name;
  }

  // 3. The default card, built by A's vCard builder, pulled by Type alone.
  const std::string built = a.cmd("ops card build /data/mycard.vcf Alice +4930123", "ops card");
  ASSERT_EQ(field(built, "result"), "0");
  b.cmd("opc get text/x-vcard " + src + "/got.vcf", "opc get started");
  const std::string pull = a.expect("ops event ACCESS", kBound);
  EXPECT_EQ(field(pull, "oper"), "2");
  EXPECT_EQ(field(pull, "name"), "-");
  const std::string got = b.expect("opc get done", kBound);
  EXPECT_EQ(field(got, "code"), "0x20");
  EXPECT_EQ(field(got, "name"), "mycard.vcf");
  EXPECT_EQ(field(got, "length"), field(built, "bytes"));
  EXPECT_EQ(read_all(src + "/got.vcf"), read_all(field(built, "real")));
  EXPECT_NE(read_all(src + "/got.vcf").find("TEL;CELL:+4930123"), std::string::npos);

  // 4. An abort after two packets: answered 0x20, no partial file.
  b.cmd("opc put big.jpg image/jpeg " + src + "/photo.jpg abort 2", "opc put started");
  a.expect("ops event ACCESS", kBound);
  b.expect("opc abort sent", kBound);
  EXPECT_EQ(field(b.expect("opc abort done", kBound), "code"), "0x20");
  a.cmd("ops state", "ops state");  // a round trip on A's BTU task after the abort
  EXPECT_FALSE(exists(inbox + "/big.jpg"));
  // A write held by A's backend: B's answer waits for the release.
  auto dones = [&b] {
    size_t n = 0;
    for (const std::string &l : b.seen()) n += l.rfind("opc put done", 0) == 0 ? 1 : 0;
    return n;
  };
  const size_t dones_before = dones();
  a.cmd("fs hold write", "fs hold");
  b.cmd("opc put held.vcf text/x-vcard " + src + "/card.vcf", "opc put started");
  a.expect("ops event ACCESS", kBound);
  a.expect("fs held write", kBound);
  EXPECT_EQ(dones(), dones_before) << "no answer while A's backend holds the write";
  EXPECT_EQ(field(a.cmd("fs release", "fs release"), "done"), "1");
  a.expect("ops event OBJECT", kBound);
  EXPECT_EQ(field(b.expect("opc put done", kBound), "code"), "0x20");

  // 5. Forbid, nonsup; a name with a folder is stored under its last part; ".." is refused.
  a.cmd("ops policy forbid", "ops policy");
  EXPECT_EQ(field(push(a, b, "f.vcf", "text/x-vcard", src + "/card.vcf", false).done, "code"), "0x41");
  a.cmd("ops policy nonsup", "ops policy");
  EXPECT_EQ(field(push(a, b, "n.vcf", "text/x-vcard", src + "/card.vcf", false).done, "code"), "0x4f");
  a.cmd("ops policy allow /data/inbox", "ops policy");
  const Pushed up = push(a, b, "../x.vcf", "text/x-vcard", src + "/card.vcf");
  EXPECT_EQ(field(up.access, "name"), "x.vcf");
  EXPECT_EQ(read_all(inbox + "/x.vcf"), card);
  b.cmd("opc put .. text/x-vcard " + src + "/card.vcf", "opc put started");
  EXPECT_EQ(field(b.expect("opc put done", kBound), "code"), "0x40");
  // Formats 0x3F take no photo.
  a.cmd("ops disable", "ops disable");
  b.expect("opc rsp CLOSE_IND", kBound);
  b.expect("link down", kBound);  // a connect on the link going down would fail with it
  a.cmd("ops enable formats 3F sec 0", "ops enable");
  const std::string scn2 = field(a.expect("ops event ENABLE", kBound), "scn");
  b.cmd("opc connect " + p.addr_a + " " + scn2, "opc connect");
  EXPECT_EQ(field(b.expect("opc rsp CONNECT", kBound), "code"), "0x20");
  b.cmd("opc put photo.jpg image/jpeg " + src + "/card.vcf", "opc put started");
  EXPECT_EQ(field(b.expect("opc put done", kBound), "code"), "0x4f");

  // 6. After disable B finds no object push record; A's other record remains.
  a.cmd("ops disable", "ops disable");
  b.expect("opc rsp CLOSE_IND", kBound);
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1105", "sdpssa"), "sdpssa started=1");
  b.expect("sdp done", kBound);
  EXPECT_EQ(field(b.cmd("sdpfind 1105", "rec end"), "count"), "0");
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  b.expect("sdp done", kBound);
  EXPECT_EQ(field(b.cmd("sdpfind 1106", "rec end"), "count"), "1");

  // 7. The captures: nothing malformed; the record and the exchange as tshark reads them.
  p.expect_clean_captures();
  const std::string cap_b = p.caps[1];
  const std::string rec = "btsdp.service_name == \"Object Push\"";
  EXPECT_NE(kit::ShellPair::fields(cap_b, rec, "btsdp.protocol.channel").find(scn), std::string::npos);
  EXPECT_NE(kit::ShellPair::fields(cap_b, rec, "btsdp.service_name").find("Object Push"), std::string::npos);
  EXPECT_NE(kit::ShellPair::fields(cap_b, rec, "btsdp.data_element.value.uuid_16").find("0x1105"), std::string::npos);
  // The profile descriptor's version, the one version the record carries.
  EXPECT_EQ(kit::ShellPair::fields(cap_b, rec, "btsdp.protocol.version"), "0x0100\n");
  const std::string formats = kit::ShellPair::fields(cap_b, rec, "btsdp.opp.supported_format");
  for (const char *f : {"0x01", "0x02", "0x03", "0x04", "0x05", "0x06", "0xff"})
    EXPECT_NE(formats.find(f), std::string::npos) << f << " in " << formats;
  const std::string names = kit::ShellPair::fields(cap_b, "obex.name", "obex.name");
  for (const char *n : {"card.vcf", "x.vcs", "photo.jpg", "mycard.vcf", "../x.vcf"})
    EXPECT_NE(names.find(n), std::string::npos) << n;
  const std::string types = kit::ShellPair::fields(cap_b, "obex.type", "obex.type");
  EXPECT_NE(types.find("image/jpeg"), std::string::npos);
  EXPECT_NE(types.find("text/x-vcard"), std::string::npos);
  const std::string codes = kit::ShellPair::fields(cap_b, "obex.resp_code", "obex.resp_code");
  for (const char *c : {"0x20", "0x10", "0x41", "0x4f", "0x40"})
    EXPECT_NE(codes.find(c), std::string::npos) << c << " in " << codes;
  EXPECT_NE(kit::ShellPair::fields(cap_b, "obex.length", "obex.length").find(std::to_string(photo.size())),
            std::string::npos);
}

// obexftp pushes the three objects through B's TCP relay (an RFCOMM port to A's channel
// joined to a loopback listener), in the test's own network namespace with its loopback up
// (ctest starts it so): the same events and bytes as B's own client.
TEST(OpsSystem, ObexftpPushesThroughTheRelay) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  const std::string inbox = field(a.cmd("ops policy allow /data/inbox", "ops policy"), "real");
  a.cmd("ops enable formats 7F sec 0", "ops enable");
  const std::string scn = field(a.expect("ops event ENABLE", kBound), "scn");
  const std::string cli = p.tree.root() + "/cli";
  ASSERT_EQ(::mkdir(cli.c_str(), 0755), 0);
  std::string photo(120000, '\0');
  std::mt19937 rng(9);
  for (char &c : photo) c = static_cast<char>(rng());
  write_all(cli + "/card.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Jane\r\nEND:VCARD\r\n");
  write_all(cli + "/x.vcs", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n");
  write_all(cli + "/photo.jpg", photo);

  EXPECT_NE(b.cmd("seclevel orig opc 28 0 3 3 " + scn, "seclevel"), "");
  const std::string h = field(b.cmd("port connect " + p.addr_a + " " + scn, "port connect"), "handle");
  ASSERT_EQ(field(b.expect("port mgmt handle=" + h, kBound), "code"), "0");
  ASSERT_EQ(field(b.cmd("port hex " + h, "port hex handle"), "result"), "0");
  const std::string r = b.cmd("port tcp " + h + " listen 0", "port tcp handle");
  ASSERT_EQ(field(r, "result"), "0");
  b.expect("port tcp listening handle=" + h, kBound);
  std::string out;
  run_command("cd " + cli + " && timeout 120 obexftp -n 127.0.0.1:" + field(r, "port") +
                  " -U none -S -p card.vcf -p x.vcs -p photo.jpg 2>&1",
              &out);
  // obexftp exits with 255 whatever the outcome: its report says what happened.
  EXPECT_EQ(out.find("failed"), std::string::npos) << out;
  const struct {
    const char *name, *fmt;
  } objs[] = {{"card.vcf", "0x01"}, {"x.vcs", "0x03"}, {"photo.jpg", "0xFF"}};
  for (const auto &o : objs) {
    const std::string acc = a.expect("ops event ACCESS", kBound);
    EXPECT_EQ(field(acc, "name"), o.name) << out;
    EXPECT_EQ(field(acc, "fmt"), o.fmt);
    EXPECT_EQ(field(acc, "size"), std::to_string(read_all(cli + "/" + o.name).size()));
    EXPECT_EQ(field(a.expect("ops event OBJECT", kBound), "name"), o.name);
    EXPECT_EQ(read_all(inbox + "/" + o.name), read_all(cli + "/" + o.name)) << o.name;
  }
  EXPECT_NE(b.expect("port tcp closed handle=" + h, kBound), "") << out;
  p.expect_clean_captures();
}

}  // namespace
