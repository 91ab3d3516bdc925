// The file-transfer client between two stacks on btvirt: B's client (the shell's ftc
// commands) opens A's server found by its record, lists, changes and makes folders, puts
// and gets a file back, deletes, and sees a forbidden operation fail with nothing changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{30000};

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
bool exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}
void write_all(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

// How many of a shell's lines so far start with prefix.
size_t count(const StackShell &s, const std::string &prefix) {
  size_t n = 0;
  for (const std::string &l : s.seen()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

using Tally = std::map<std::string, int>;

// How often each value comes, the values mapped by norm: tshark's output lines (a frame's
// values comma-separated), or the first group of each match of a pattern in a log.
Tally tally(const std::string &lines, const std::function<std::string(const std::string &)> &norm) {
  std::map<std::string, int> n;
  std::istringstream in(lines);
  std::string line, v;
  while (std::getline(in, line)) {
    std::istringstream vs(line);
    while (std::getline(vs, v, ','))
      if (!v.empty()) ++n[norm(v)];
  }
  return n;
}
Tally grep_tally(const std::string &log, const std::string &pattern,
                 const std::function<std::string(const std::string &)> &norm) {
  std::map<std::string, int> n;
  const std::regex re(pattern);
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) ++n[norm((*it)[1].str())];
  return n;
}

// Our decoder's Application Parameters: per tag (the phonebook ones, 4 to 9), how often each
// value (big-endian, decimal) comes. Each item is "(i): Tag : T (0x..)", its length line,
// then the value's hex line.
std::map<std::string, std::map<std::string, int>> app_params(const std::string &log) {
  std::map<std::string, std::map<std::string, int>> out;
  const std::regex tag_re(R"(\(\d+\): Tag : +(\d+) \(0x)"), hex_re(R"( 00: ((?:[0-9A-F]{2} )+))");
  std::istringstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::smatch m, h;
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (!std::regex_search(lines[i], m, tag_re)) continue;
    const int tag = std::stoi(m[1].str());
    if (tag < 4 || tag > 9) continue;
    // The value's line is the second after the tag's, unless another thread's lines (the
    // buffer pool's, when a pool first fills) came between them.
    bool found = false;
    for (size_t j = i + 2; j < lines.size() && j <= i + 8 && !found; ++j) {
      if (std::regex_search(lines[j], m, tag_re)) break;
      found = std::regex_search(lines[j], h, hex_re);
    }
    if (!found) continue;
    unsigned long long v = 0;
    std::istringstream bytes(h[1].str());
    for (std::string b; bytes >> b;) v = v << 8 | std::stoul(b, nullptr, 16);
    ++out[std::to_string(tag)][std::to_string(v)];
  }
  return out;
}

// B lists DIR into FILE: the real path of the joined listing, once the last part came with
// status 0.
std::string list_into(StackShell &b, const std::string &dir, const std::string &file) {
  const std::string real = field(b.cmd("ftc list " + dir + " " + file, "ftc list " + dir + " real"), "real");
  const std::string done = b.expect("ftc list done", kBound);
  EXPECT_EQ(field(done, "status"), "0") << dir;
  EXPECT_NE(field(done, "bytes"), "0") << dir;
  return real;
}

TEST(FtpClientSystem, ClientAgainstTheServer) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  ASSERT_TRUE(p.visible_app_layer());
  StackShell &a = *p.a, &b = *p.b;

  const std::string root = field(a.cmd("fts enable /sdcard/ftp", "fts enable"), "real");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  write_all(root + "/sub/in.txt", "in sub");
  write_all(root + "/a&b<c>\"d'e", "x");
  write_all(root + "/keep.txt", "keep");
  const std::string scn = field(a.expect("fts event ENABLE", kBound), "scn");
  a.cmd("fts policy allow", "fts policy");

  // B's local folder under its platform tree.
  const std::string cli = p.tree.root() + "/B/sdcard/cli";
  ASSERT_EQ(system(("mkdir -p " + cli).c_str()), 0);

  // 1. Open with the file-transfer service: B's search finds 0x1106, both sides open.
  b.cmd("ftc enable noauto", "ftc enable");
  b.expect("ftc event ENABLE", kBound);
  b.cmd("ftc open " + p.addr_a + " 100", "ftc open");
  p.confirm_pairing();  // the first link pairs
  EXPECT_NE(a.expect("fts event OPEN", kBound), "");
  EXPECT_NE(b.expect("ftc event OPEN", kBound), "");

  // 2. Listings of the root and the subfolder, each joined from its parts: xmllint accepts
  // both, the odd name is escaped, the parent folder only in the subfolder's.
  const std::string root_xml = list_into(b, ".", "/sdcard/cli/root.xml");
  ASSERT_EQ(root_xml, cli + "/root.xml");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=0", kBound), "name"), "/sdcard/ftp");
  EXPECT_EQ(run_command("xmllint --noout " + root_xml), 0) << read_all(root_xml);
  EXPECT_NE(read_all(root_xml).find("<folder name=\"sub\"/>"), std::string::npos) << read_all(root_xml);
  EXPECT_EQ(read_all(root_xml).find("parent-folder"), std::string::npos);
  std::string odd;
  EXPECT_EQ(run_command("xmllint --xpath \"string(//file[starts-with(@name,'a&')]/@name)\" " + root_xml, &odd), 0);
  while (!odd.empty() && odd.back() == '\n') odd.pop_back();
  EXPECT_EQ(odd, "a&b<c>\"d'e");
  const std::string sub_xml = list_into(b, "sub", "/sdcard/cli/sub.xml");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=0", kBound), "name"), "/sdcard/ftp/sub");
  EXPECT_EQ(run_command("xmllint --noout " + sub_xml), 0) << read_all(sub_xml);
  EXPECT_NE(read_all(sub_xml).find("<parent-folder/>"), std::string::npos) << read_all(sub_xml);
  EXPECT_NE(read_all(sub_xml).find("in.txt"), std::string::npos) << read_all(sub_xml);

  // A folder of 400 long names: the listing comes in Continue parts, then the last; all 400
  // read back.
  ASSERT_EQ(::mkdir((root + "/many").c_str(), 0755), 0);
  for (int i = 0; i < 400; ++i) write_all(root + "/many/" + std::to_string(1000 + i) + std::string(96, 'n'), "");
  const size_t parts = count(b, "ftc event LIST len=");
  const std::string many_xml = list_into(b, "many", "/sdcard/cli/many.xml");
  EXPECT_GT(count(b, "ftc event LIST len=") - parts, 2u) << "in Continue parts";
  std::string n_files;
  EXPECT_EQ(run_command("xmllint --xpath 'count(//file)' " + many_xml, &n_files), 0);
  EXPECT_EQ(n_files.substr(0, 3), "400") << n_files;

  // 3. Into the subfolder; a new folder there; back to the root.
  b.cmd("ftc cd sub", "ftc cd");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=5", kBound), "name"), "/sdcard/ftp/sub");
  EXPECT_EQ(field(b.expect("ftc event CHDIR", kBound), "status"), "0");
  b.cmd("ftc mkdir made", "ftc mkdir");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=6", kBound), "name"), "/sdcard/ftp/sub/made");
  EXPECT_EQ(field(b.expect("ftc event MKDIR", kBound), "status"), "0");
  EXPECT_TRUE(exists(root + "/sub/made"));
  b.cmd("ftc cd ..", "ftc cd");
  EXPECT_EQ(field(b.expect("ftc event CHDIR", kBound), "status"), "0");
  b.cmd("ftc cd ..", "ftc cd");
  EXPECT_EQ(field(b.expect("ftc event CHDIR", kBound), "status"), "0");

  // 4. A 1 MB put and the get of it back, byte for byte; the server saw both with full paths.
  std::string data(1u << 20, '\0');
  std::mt19937 rng(11);
  for (char &c : data) c = static_cast<char>(rng());
  write_all(cli + "/one.bin", data);
  b.cmd("ftc put /sdcard/cli/one.bin", "ftc put");
  const std::string acc = a.expect("fts event ACCESS oper=1", kBound);
  EXPECT_EQ(field(acc, "name"), "/sdcard/ftp/one.bin");
  EXPECT_EQ(field(acc, "size"), std::to_string(data.size()));
  EXPECT_EQ(field(a.expect("fts event PUT_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("ftc event PUTFILE", kBound), "status"), "0");
  EXPECT_TRUE(read_all(root + "/one.bin") == data) << "stored as sent";
  b.cmd("ftc get one.bin /sdcard/cli/back.bin", "ftc get one.bin");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=2", kBound), "name"), "/sdcard/ftp/one.bin");
  EXPECT_EQ(field(b.expect("ftc event GETFILE", kBound), "status"), "0");
  EXPECT_EQ(field(a.expect("fts event GET_CMPL", kBound), "status"), "0");
  EXPECT_TRUE(read_all(cli + "/back.bin") == data) << "got back as put";

  // 5. Forbidden: 0x41 reaches B as status 2 (a set-path answer's failure is 1 whatever its
  // code), and nothing changes on A or B.
  a.cmd("fts policy forbid", "fts policy");
  write_all(cli + "/new.bin", "new");
  struct Refused {
    const char *cmd, *oper, *name, *event, *status, *absent;
  };
  const Refused refused[] = {
      {"rm keep.txt", "3", "/sdcard/ftp/keep.txt", "REMOVE", "2", nullptr},
      {"get keep.txt /sdcard/cli/keep.txt", "2", "/sdcard/ftp/keep.txt", "GETFILE", "2", "/keep.txt"},
      {"put /sdcard/cli/new.bin", "1", "/sdcard/ftp/new.bin", "PUTFILE", "2", "/new.bin"},
      {"mkdir nope", "6", "/sdcard/ftp/nope", "MKDIR", "1", "/nope"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.cmd);
    b.cmd(std::string("ftc ") + c.cmd, "ftc " + std::string(c.cmd).substr(0, std::string(c.cmd).find(' ')) + " ");
    EXPECT_EQ(field(a.expect(std::string("fts event ACCESS oper=") + c.oper, kBound), "name"), c.name);
    EXPECT_EQ(field(b.expect(std::string("ftc event ") + c.event, kBound), "status"), c.status);
    if (c.absent != nullptr && c.event[0] == 'G') {
      EXPECT_FALSE(exists(cli + c.absent)) << "no local file";
      EXPECT_EQ(field(a.expect("fts event GET_CMPL", kBound), "status"), "1");
    }
    if (c.absent != nullptr && c.event[0] != 'G') {
      EXPECT_FALSE(exists(root + c.absent));
    }
  }
  EXPECT_EQ(read_all(root + "/keep.txt"), "keep");

  // 6. Allowed again. B aborts a get while A holds its first read: the abort is answered once
  // the read is back, B's get ends with status 6 and leaves no local file.
  a.cmd("fts policy allow", "fts policy");
  a.cmd("fs hold read", "fs hold");
  b.cmd("ftc get one.bin /sdcard/cli/cut.bin", "ftc get one.bin");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=2", kBound), "name"), "/sdcard/ftp/one.bin");
  EXPECT_NE(a.expect("fs held read", kBound), "");
  b.cmd("ftc abort", "ftc abort");
  EXPECT_EQ(field(a.cmd("fs release", "fs release"), "done"), "1");
  EXPECT_EQ(field(b.expect("ftc event GETFILE", kBound), "status"), "6");
  EXPECT_NE(field(a.expect("fts event GET_CMPL", kBound), "status"), "0");
  EXPECT_FALSE(exists(cli + "/cut.bin")) << "an aborted get leaves no file";
  EXPECT_TRUE(read_all(root + "/one.bin") == data);

  // The delete goes through.
  b.cmd("ftc rm one.bin", "ftc rm");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("ftc event REMOVE", kBound), "status"), "0");
  EXPECT_FALSE(exists(root + "/one.bin"));
  // A folder the platform finds not empty: 0x4C, DEL_CMPL 1 at A, a failure at B, still there.
  a.cmd("fs inject rmdir enotempty", "fs inject");
  b.cmd("ftc rm sub", "ftc rm");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=4", kBound), "name"), "/sdcard/ftp/sub");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "1");
  EXPECT_EQ(field(b.expect("ftc event REMOVE", kBound), "status"), "1");
  EXPECT_TRUE(exists(root + "/sub/in.txt"));
  // An empty folder goes.
  ASSERT_EQ(::mkdir((root + "/empty").c_str(), 0755), 0);
  b.cmd("ftc rm empty", "ftc rm");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=4", kBound), "name"), "/sdcard/ftp/empty");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("ftc event REMOVE", kBound), "status"), "0");
  EXPECT_FALSE(exists(root + "/empty"));

  b.cmd("ftc close", "ftc close");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");

  // The captures: clean; B's search asked for 0x1106 and the record gave A's channel.
  // 7. B closes while A holds a write of a put: A's close comes after the write is back, and no
  // partial file stays.
  b.cmd("ftc open " + p.addr_a + " 100", "ftc open");
  EXPECT_NE(a.expect("fts event OPEN", kBound), "");
  EXPECT_NE(b.expect("ftc event OPEN", kBound), "");
  write_all(cli + "/two.bin", data);
  a.cmd("fs hold write", "fs hold");
  b.cmd("ftc put /sdcard/cli/two.bin", "ftc put");
  EXPECT_EQ(field(a.expect("fts event ACCESS oper=1", kBound), "name"), "/sdcard/ftp/two.bin");
  EXPECT_NE(a.expect("fs held write", kBound), "");
  const size_t closes = count(a, "fts event CLOSE");
  b.cmd("ftc close", "ftc close");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");
  // A round trip through A's stack task: whatever the close brought has been handled by then.
  a.cmd("fts policy allow", "fts policy");
  EXPECT_EQ(count(a, "fts event CLOSE"), closes) << "CLOSE only once the write is back";
  EXPECT_EQ(field(a.cmd("fs release", "fs release"), "done"), "1");
  EXPECT_NE(field(a.expect("fts event PUT_CMPL", kBound), "status"), "0");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");
  EXPECT_FALSE(exists(root + "/two.bin")) << "no partial file";

  // 8. A phonebook server (the OBEX shell server with the phonebook target and a 0x112F
  // record, scripted answer parameters {8: 0x0123, 9: 5}); B opens with 0x400000 and pulls
  // "pb.vcf" with filter, format, count and offset; A prints each parameter as sent.
  const std::string pbdir = field(a.cmd("obx server 12 target 796135F0F0C511D809660800200C9A66", "obx server"), "dir");
  ASSERT_FALSE(pbdir.empty());
  EXPECT_EQ(field(a.cmd("obx record 12 class 112F", "obx record"), "result"), "0");
  EXPECT_EQ(a.cmd("obx appparams 08020123090105", "obx appparams"), "obx appparams len=7");
  const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Ann\r\nTEL:+15551234\r\nEND:VCARD\r\n";
  write_all(pbdir + "/pb.vcf", card);
  write_all(pbdir + "/pb",
            "<?xml version=\"1.0\"?><vCard-listing version=\"1.0\">"
            "<card handle=\"0.vcf\" name=\"Doe;Ann\"/></vCard-listing>");
  b.cmd("ftc open " + p.addr_a + " 400000", "ftc open");
  EXPECT_EQ(field(b.expect("ftc event OPEN", kBound), "svc"), "22");
  b.cmd("ftc pull pb.vcf /sdcard/cli/pb.vcf filter 85 format 1 count 10 offset 2", "ftc pull");
  EXPECT_EQ(field(a.expect("obx event GET_REQ", kBound), "name"), "pb.vcf");
  EXPECT_EQ(field(a.expect("obx event GET_TYPE", kBound), "type"), "x-bt/phonebook");
  struct Param {
    const char *tag, *len, *value;
  };
  const Param pull[] = {{"4", "2", "000A"}, {"5", "2", "0002"}, {"6", "8", "0000000000000085"}, {"7", "1", "01"}};
  for (const Param &q : pull) {
    const std::string l = a.expect("obx event APPPARAM", kBound);
    EXPECT_EQ(field(l, "tag"), q.tag) << l;
    EXPECT_EQ(field(l, "len"), q.len) << l;
    EXPECT_EQ(field(l, "value"), q.value) << l;
  }
  const std::string pbe = b.expect("ftc event PHONEBOOK", kBound);
  EXPECT_EQ(field(pbe, "size"), "291") << pbe;
  EXPECT_EQ(field(pbe, "missed"), "5") << pbe;
  EXPECT_EQ(field(b.expect("ftc event GETFILE", kBound), "status"), "0");
  EXPECT_EQ(read_all(cli + "/pb.vcf"), card);
  // The size query (count 0): the size alone, no local file.
  b.cmd("ftc pull pb.vcf /sdcard/cli/size.vcf count 0", "ftc pull");
  EXPECT_NE(a.expect("obx event GET_REQ", kBound), "");
  EXPECT_EQ(field(a.expect("obx event GET_TYPE", kBound), "type"), "x-bt/phonebook");
  const std::string sq = a.expect("obx event APPPARAM", kBound);
  EXPECT_EQ(field(sq, "tag"), "4");
  EXPECT_EQ(field(sq, "value"), "0000");
  EXPECT_EQ(field(b.expect("ftc event PHONEBOOK", kBound), "size"), "291");
  EXPECT_EQ(field(b.expect("ftc event GETFILE", kBound), "status"), "0");
  EXPECT_FALSE(exists(cli + "/size.vcf")) << "a size query writes no file";
  // A vCard listing with its parameters, joined into a file.
  const std::string vl = field(b.cmd("ftc vlist pb /sdcard/cli/vl.xml order 1 value Doe attr 0 count 5 offset 1",
                                     "ftc list pb real"), "real");
  EXPECT_EQ(field(a.expect("obx event GET_TYPE", kBound), "type"), "x-bt/vcard-listing");
  const Param listing[] = {
      {"1", "1", "01"}, {"2", "3", "446F65"}, {"3", "1", "00"}, {"4", "2", "0005"}, {"5", "2", "0001"}};
  for (const Param &q : listing) {
    const std::string l = a.expect("obx event APPPARAM", kBound);
    EXPECT_EQ(field(l, "tag"), q.tag) << l;
    EXPECT_EQ(field(l, "value"), q.value) << l;
  }
  EXPECT_EQ(field(b.expect("ftc event LIST size", kBound), "size"), "291");
  EXPECT_EQ(field(b.expect("ftc list done", kBound), "status"), "0");
  EXPECT_EQ(run_command("xmllint --noout " + vl), 0) << read_all(vl);
  b.cmd("ftc close", "ftc close");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");

  // 9. A with authentication and a realm: B's AUTH event carries the realm; a wrong password is
  // challenged again, the right one opens; A's event has B's user id; no password logged.
  a.cmd("fts disable", "fts disable");
  EXPECT_NE(a.expect("fts event DISABLE", kBound), "");
  a.cmd("fts enable /sdcard/ftp auth vexrealm userid", "fts enable");
  EXPECT_NE(a.expect("fts event ENABLE", kBound), "");
  a.cmd("fts policy allow", "fts policy");
  b.cmd("ftc open " + p.addr_a + " 100", "ftc open");
  const std::string auth = b.expect("ftc event AUTH", kBound);
  EXPECT_EQ(field(auth, "realm"), "vexrealm") << auth;
  EXPECT_EQ(field(auth, "userid"), "1") << auth;
  b.cmd("ftc auth n0tsecret alice", "ftc auth");
  EXPECT_EQ(field(a.expect("fts event AUTH", kBound), "userid"), "alice");
  a.cmd("fts password s3cret", "fts password");
  EXPECT_EQ(field(b.expect("ftc event AUTH", kBound), "realm"), "vexrealm") << "challenged again";
  b.cmd("ftc auth s3cret alice", "ftc auth");
  EXPECT_NE(a.expect("fts event AUTH", kBound), "");
  a.cmd("fts password s3cret", "fts password");
  EXPECT_NE(a.expect("fts event OPEN", kBound), "");
  EXPECT_NE(b.expect("ftc event OPEN", kBound), "");

  // 10. A holds a read mid-get, then disables: DISABLE only after the read is back, and no
  // 0x1106 record after it.
  a.cmd("fs hold read", "fs hold");
  b.cmd("ftc get keep.txt /sdcard/cli/k2.txt", "ftc get keep.txt");
  EXPECT_NE(a.expect("fs held read", kBound), "");
  const size_t disables = count(a, "fts event DISABLE");
  a.cmd("fts disable", "fts disable");
  a.cmd("fts policy allow", "fts policy");  // a round trip: the disable has been handled
  EXPECT_EQ(count(a, "fts event DISABLE"), disables) << "DISABLE only after the release";
  EXPECT_EQ(field(a.cmd("fs release", "fs release"), "done"), "1");
  EXPECT_NE(a.expect("fts event DISABLE", kBound), "");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  b.expect("sdp done", kBound);
  const std::string left = field(b.cmd("sdpproto 1106 0003", "sdpproto"), "p1");
  EXPECT_TRUE(left.empty() || left == "0") << left;
  for (char side : {'A', 'B'}) {
    EXPECT_EQ(p.log(side).find("s3cret"), std::string::npos) << side;
    EXPECT_EQ(p.log(side).find("n0tsecret"), std::string::npos) << side;
  }

  p.expect_clean_captures();
  const std::string chans = kit::ShellPair::fields(p.caps[1], "btsdp.protocol.channel", "btsdp.protocol.channel");
  EXPECT_NE(chans.find(scn), std::string::npos) << chans;
  const std::string uuids = kit::ShellPair::fields(p.caps[1], "btsdp", "btsdp.data_element.value.uuid_16");
  EXPECT_NE(uuids.find("0x1106"), std::string::npos) << uuids;
  const std::string ver = kit::ShellPair::fields(p.caps[1], "btsdp.profile_descriptor_list", "btsdp.protocol.version");
  EXPECT_NE(ver.find("0x0100"), std::string::npos) << ver;

  // tshark and our own decoder (DispObxMsg in B's log) read the same OBEX exchange: each
  // opcode, response code, Connection Id and Length as often, and the phonebook parameters
  // with the same values; the targets and names are the ones sent.
  const std::string cap = p.caps[1], log = p.log('B');
  const auto tshark = [&](const std::string &field_name) {
    return tally(kit::ShellPair::fields(cap, field_name, field_name), [](const std::string &v) { return v; });
  };
  const auto hex7f = [](const std::string &v) {
    char b[8];
    snprintf(b, sizeof(b), "0x%02x", static_cast<unsigned>(std::stoul(v, nullptr, 16) & 0x7F));
    return std::string(b);
  };
  const auto same = [](const std::string &v) { return v; };
  EXPECT_EQ(tshark("obex.opcode").count("0x7f"), 1u) << "the abort";
  EXPECT_EQ(tshark("obex.resp_code").count("0x41"), 1u) << "the refusals";
  EXPECT_EQ(tshark("obex.opcode"),
            grep_tally(log, R"(OBX SEND (?:Final )?OBX_\w+ Request \(0x([0-9a-f]{2})\))", hex7f));
  EXPECT_EQ(tshark("obex.resp_code"), grep_tally(log, R"(OBX RECV Response code \w+ +\(0x([0-9a-f]{2})\))", hex7f));
  EXPECT_EQ(tshark("obex.connection_id"), grep_tally(log, R"( CONNECTION ID : (\d+) \()", same));
  EXPECT_EQ(tshark("obex.length"), grep_tally(log, R"( LENGTH : (\d+) \(0x)", same));
  // Each SetPath's two flags (back up a level first, do not create) as both decoders read them.
  const auto truth = [](const std::string &v) { return std::string(v == "1" || v == "True" ? "TRUE" : "FALSE"); };
  const auto set_path_flag = [&](const char *field_name) {
    return tally(kit::ShellPair::fields(cap, "obex.opcode == 0x05", field_name), truth);
  };
  const Tally backup = set_path_flag("obex.set_path_flags_0"), no_create = set_path_flag("obex.set_path_flags_1");
  EXPECT_FALSE(backup.empty()) << "the set-path requests";
  EXPECT_EQ(backup, grep_tally(log, R"( Backup : (TRUE|FALSE))", same));
  EXPECT_EQ(no_create, grep_tally(log, R"( Don't create : (TRUE|FALSE))", same));
  const std::map<std::string, std::string> pb_fields = {{"4", "obex.parameter.value.max_list_count"},
                                                        {"5", "obex.parameter.value.list_start_offset"},
                                                        {"8", "obex.parameter.value.phonebook_size"},
                                                        {"9", "obex.parameter.value.new_missed_calls"}};
  const std::map<std::string, std::map<std::string, int>> ours = app_params(log);
  for (const auto &[tag, name] : pb_fields) {
    const auto it = ours.find(tag);
    const Tally none;
    EXPECT_EQ(tshark(name), it != ours.end() ? it->second : none) << name;
  }
  EXPECT_EQ(tshark("obex.parameter.value.phonebook_size"), (Tally{{"291", 3}}));
  EXPECT_EQ(ours.count("4"), 1u) << "our decoder shows the parameters";
  const std::string targets = kit::ShellPair::fields(cap, "obex.opcode == 0x00", "obex.header.value.byte_sequence");
  const std::string whos =
      kit::ShellPair::fields(cap, "obex.resp_code == 0x20 && obex.max_pkt_len", "obex.header.value.byte_sequence");
  for (const char *t : {"f9ec7bc4953c11d2984e525400dc9e09", "796135f0f0c511d809660800200c9a66"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << targets;
    EXPECT_NE(whos.find(t), std::string::npos) << "the Who of the connect's answer: " << whos;
  }
  const std::string names = kit::ShellPair::fields(cap, "obex.name", "obex.name");
  for (const char *n : {"one.bin", "two.bin", "sub", "made", "pb.vcf", "keep.txt"})
    EXPECT_NE(names.find(n), std::string::npos) << n;
  const std::string types = kit::ShellPair::fields(cap, "obex.type", "obex.type");
  for (const char *t : {"x-obex/folder-listing", "x-bt/phonebook", "x-bt/vcard-listing"})
    EXPECT_NE(types.find(t), std::string::npos) << t;
}

}  // namespace
