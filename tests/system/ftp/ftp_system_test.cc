// The file-transfer server between two stacks on btvirt: A enables it on a root folder
// with the shell's test application; B finds its record, connects with the Folder
// Browsing target through the OBEX shell client and puts, gets, changes folder and deletes;
// forbidden operations and names that leave the root change nothing. tshark and btmon read
// both captures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit_obexftpd.h"
#include "kit_shell_pair.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};
const char kTarget[] = "F9EC7BC4953C11D2984E525400DC9E09";

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
bool exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}
void write_all(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

TEST(FtpSystem, FolderBrowsingBetweenTwoStacks) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  ASSERT_TRUE(p.visible_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  const std::string src = p.tree.root() + "/src";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);

  // 1. A's server on its root; B finds class 0x1106 and the channel.
  const std::string en_line = a.cmd("fts enable /sdcard/ftp", "fts enable");
  const std::string root = field(en_line, "real");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  write_all(root + "/other", "keep");
  const std::string scn = field(a.expect("fts event ENABLE", kBound), "scn");
  ASSERT_NE(scn, "0");
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(b.expect("sdp done", kBound), "sdp done status=0x0000");
  EXPECT_EQ(field(b.cmd("sdpproto 1106 0003", "sdpproto"), "p1"), scn);

  // 2. Connect with the target; a put shown, allowed and stored byte for byte; get it back.
  a.cmd("fts policy allow", "fts policy");
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " " + scn + " target " + kTarget, "obx connect"), "result"), "0");
  p.confirm_pairing();  // the first link pairs
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  a.expect("fts event OPEN", kBound);
  std::string data(100000, '\0');
  std::mt19937 rng(7);
  for (char &c : data) c = static_cast<char>(rng());
  write_all(src + "/big.bin", data);
  b.cmd("obx put big.bin " + src + "/big.bin", "obx put");
  const std::string acc = a.expect("fts event ACCESS", kBound);
  EXPECT_EQ(field(acc, "oper"), "1");
  EXPECT_EQ(field(acc, "name"), "/sdcard/ftp/big.bin");
  EXPECT_EQ(field(acc, "size"), std::to_string(data.size()));
  EXPECT_EQ(field(a.expect("fts event PUT_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("obx put done", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(root + "/big.bin"), data);
  b.cmd("obx get big.bin " + src + "/back.bin", "obx get");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "oper"), "2");
  EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(src + "/back.bin"), data);

  // Listings of the root and the subfolder: xmllint accepts both; the parent-folder line in
  // the subfolder's only; the odd name reads back.
  write_all(root + "/a&b<c>\"d'e", "x");
  b.cmd("obx get - " + src + "/root.xml type x-obex/folder-listing", "obx get");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "oper"), "0");
  EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x20");
  b.cmd("obx get sub " + src + "/sub.xml type x-obex/folder-listing", "obx get");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "name"), "/sdcard/ftp/sub");
  EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x20");
  for (const char *f : {"/root.xml", "/sub.xml"}) EXPECT_EQ(system(("xmllint --noout " + src + f).c_str()), 0) << f;
  EXPECT_EQ(read_all(src + "/root.xml").find("parent-folder"), std::string::npos);
  EXPECT_NE(read_all(src + "/sub.xml").find("<parent-folder/>"), std::string::npos);
  std::string odd;
  EXPECT_EQ(run_command("xmllint --xpath \"string(//file[starts-with(@name,'a&')]/@name)\" " + src + "/root.xml", &odd), 0);
  while (!odd.empty() && odd.back() == '\n') odd.pop_back();
  EXPECT_EQ(odd, "a&b<c>\"d'e");

  // 3. Into the subfolder and back; delete there; forbidden: 0x41 and nothing changes.
  b.cmd("obx setpath sub nocreate", "obx setpath");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "oper"), "5");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP", kBound), "code"), "0x20");
  b.cmd("obx put s.txt " + src + "/big.bin", "obx put");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "name"), "/sdcard/ftp/sub/s.txt");
  EXPECT_EQ(field(b.expect("obx put done", kBound), "code"), "0x20");
  EXPECT_TRUE(exists(root + "/sub/s.txt"));
  b.cmd("obx setpath .. nocreate", "obx setpath");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP", kBound), "code"), "0x20");
  a.cmd("fts policy forbid", "fts policy");
  b.cmd("obx delete big.bin", "obx delete");
  EXPECT_EQ(field(a.expect("fts event ACCESS", kBound), "oper"), "3");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP", kBound), "code"), "0x41");
  EXPECT_TRUE(exists(root + "/big.bin"));
  a.cmd("fts policy allow", "fts policy");
  b.cmd("obx delete big.bin", "obx delete");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP", kBound), "code"), "0x20");
  EXPECT_FALSE(exists(root + "/big.bin"));
  // A folder that is not empty goes with all it holds.
  ASSERT_EQ(mkdir((root + "/tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/tree/deep").c_str(), 0755), 0);
  write_all(root + "/tree/deep/t.txt", "t");
  b.cmd("obx delete tree", "obx delete");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP", kBound), "code"), "0x20");
  EXPECT_FALSE(exists(root + "/tree"));

  // 4. Names that leave the folder touch nothing outside it.
  for (const char *n : {"../other", "/etc", "sub/s.txt"}) {
    SCOPED_TRACE(n);
    b.cmd(std::string("obx setpath ") + n + " nocreate", "obx setpath");
    EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP", kBound), "code"), "0x44");
    b.cmd(std::string("obx get ") + n + " " + src + "/x", "obx get");
    EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x44");
    b.cmd(std::string("obx get ") + n + " " + src + "/x type x-obex/folder-listing", "obx get");
    EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x44") << "a listing";
    b.cmd(std::string("obx delete ") + n, "obx delete");
    EXPECT_EQ(field(b.expect("obx rsp PUT_RSP", kBound), "code"), "0x44");
    b.cmd(std::string("obx put ") + n + " " + src + "/big.bin", "obx put");
    EXPECT_EQ(field(b.expect("obx put done", kBound), "code"), "0x40");
  }
  EXPECT_EQ(read_all(root + "/other"), "keep");
  EXPECT_TRUE(exists(root + "/sub/s.txt"));

  // At an MTU of 255 a name of 200 '&' (1000 bytes escaped) fits no packet: it is left out,
  // and the listing around it stays whole and valid.
  b.cmd("obx disconnect", "obx disconnect");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");
  ASSERT_NE(b.expect("obx rsp CLOSE_IND", kBound), "");
  ASSERT_NE(b.expect("dm LINK_DOWN addr=" + p.addr_a, kBound), "");
  write_all(root + "/" + std::string(200, '&'), "");
  const std::string small = "obx connect " + p.addr_a + " " + scn + " mtu 255 target " + kTarget;
  EXPECT_EQ(field(b.cmd(small, "obx connect"), "result"), "0");
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  a.expect("fts event OPEN", kBound);
  b.cmd("obx get - " + src + "/small.xml type x-obex/folder-listing", "obx get");
  EXPECT_EQ(field(b.expect("obx get done", kBound), "code"), "0x20");
  EXPECT_EQ(system(("xmllint --noout " + src + "/small.xml").c_str()), 0) << read_all(src + "/small.xml");
  EXPECT_EQ(read_all(src + "/small.xml").find("&amp;&amp;"), std::string::npos);
  EXPECT_NE(read_all(src + "/small.xml").find("name=\"other\""), std::string::npos) << read_all(src + "/small.xml");

  // 5. Disconnect; disable: no record left.
  b.cmd("obx disconnect", "obx disconnect");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");
  a.cmd("fts disable", "fts disable");
  EXPECT_NE(a.expect("fts event DISABLE", kBound), "");
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  b.expect("sdp done", kBound);
  const std::string left = field(b.cmd("sdpproto 1106 0003", "sdpproto"), "p1");
  EXPECT_TRUE(left.empty() || left == "0") << left;

  // 6. With authentication and a realm: B's wrong password gets a new challenge, the right
  // one opens; A's event has the user id asked for; no password in any log.
  EXPECT_EQ(field(a.cmd("fts enable /sdcard/ftp auth vexrealm", "fts enable"), "real"), root);
  const std::string scn2 = field(a.expect("fts event ENABLE", kBound), "scn");
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " " + scn2 + " target " + kTarget, "obx connect"), "result"), "0");
  EXPECT_NE(b.expect("obx rsp PASSWORD", kBound), "");
  EXPECT_EQ(b.cmd("obx authrsp n0tsecret", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("fts event AUTH", kBound), "");
  EXPECT_EQ(a.cmd("fts password s3cret", "fts password"), "fts password sent");
  EXPECT_NE(b.expect("obx rsp PASSWORD", kBound), "") << "challenged again";
  EXPECT_EQ(b.cmd("obx authrsp s3cret", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("fts event AUTH", kBound), "");
  a.cmd("fts password s3cret", "fts password");
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  EXPECT_NE(a.expect("fts event OPEN", kBound), "");
  b.cmd("obx disconnect", "obx disconnect");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");
  ASSERT_NE(b.expect("obx rsp CLOSE_IND", kBound), "");
  ASSERT_NE(b.expect("dm LINK_DOWN addr=" + p.addr_a, kBound), "") << "the channel's link goes with it";
  // B challenges A back; A's answer made with another password (the OBEX layer's seam): B's
  // client takes the connect as failed (0x08) and the link goes down.
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " " + scn2 + " target " + kTarget, "obx connect"), "result"), "0");
  EXPECT_NE(b.expect("obx rsp PASSWORD", kBound), "");
  EXPECT_EQ(b.cmd("obx authrsp s3cret challenge", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("fts event AUTH", kBound), "");
  a.cmd("fts password s3cret answer wr0ng", "fts password");
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x08");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", kBound), "");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");
  for (char side : {'A', 'B'}) {
    EXPECT_EQ(p.log(side).find("s3cret"), std::string::npos) << side;
    EXPECT_EQ(p.log(side).find("n0tsecret"), std::string::npos) << side;
    EXPECT_EQ(p.log(side).find("wr0ng"), std::string::npos) << side;
  }
  p.expect_clean_captures();
}

// obexftp through B's TCP relay (an RFCOMM port to A's channel joined to a loopback
// listener), in the test's own network namespace: a listing xmllint accepts, a put, a get
// and a delete, with A's events and files as for B's own client.
TEST(FtpSystem, ObexftpThroughTheRelay) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  ASSERT_TRUE(p.visible_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  const std::string root = field(a.cmd("fts enable /sdcard/ftp", "fts enable"), "real");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  write_all(root + "/there.txt", "from A");
  a.cmd("fts policy allow", "fts policy");
  const std::string scn = field(a.expect("fts event ENABLE", kBound), "scn");
  const std::string cli = p.tree.root() + "/cli";
  ASSERT_EQ(::mkdir(cli.c_str(), 0755), 0);
  write_all(cli + "/up.txt", "from B");

  EXPECT_NE(b.cmd("seclevel orig ftc 28 0 3 3 " + scn, "seclevel"), "");
  const std::string h = field(b.cmd("port connect " + p.addr_a + " " + scn, "port connect"), "handle");
  p.confirm_pairing();  // the first link pairs
  ASSERT_EQ(field(b.expect("port mgmt handle=" + h, kBound), "code"), "0");
  ASSERT_EQ(field(b.cmd("port hex " + h, "port hex handle"), "result"), "0");
  const std::string r = b.cmd("port tcp " + h + " listen 0", "port tcp handle");
  ASSERT_EQ(field(r, "result"), "0");
  b.expect("port tcp listening handle=" + h, kBound);
  write_all(root + "/sub/in.txt", "in sub");
  std::string out;
  run_command("cd " + cli + " && timeout 120 obexftp -n 127.0.0.1:" + field(r, "port") +
                  " -l / -l sub -g there.txt -c sub -p up.txt -k up.txt -C made 2>/dev/null > listing.out;"
                  " cat listing.out",
              &out);
  // obexftp exits with 255 whatever the outcome: its report says what happened. Both
  // listings pass xmllint; the subfolder's has the parent-folder line, the root's does not.
  std::vector<std::string> xml;
  for (size_t at = 0; xml.size() < 2;) {
    const size_t x0 = out.find("<?xml", at), x1 = out.find("</folder-listing>", x0 == std::string::npos ? at : x0);
    if (x0 == std::string::npos || x1 == std::string::npos) break;
    xml.push_back(out.substr(x0, x1 + 17 - x0));
    at = x1 + 17;
  }
  ASSERT_EQ(xml.size(), 2u) << out;
  for (size_t i = 0; i < xml.size(); ++i) {
    write_all(cli + "/l" + std::to_string(i) + ".xml", xml[i]);
    EXPECT_EQ(run_command("xmllint --noout " + cli + "/l" + std::to_string(i) + ".xml"), 0) << xml[i];
  }
  EXPECT_NE(xml[0].find("<folder name=\"sub\"/>"), std::string::npos) << out;
  EXPECT_EQ(xml[0].find("parent-folder"), std::string::npos) << out;
  EXPECT_NE(xml[1].find("<parent-folder/>"), std::string::npos) << out;
  EXPECT_NE(xml[1].find("in.txt"), std::string::npos) << out;
  EXPECT_EQ(read_all(cli + "/there.txt"), "from A") << out;
  // The same events as for B's own client: each access with its full path.
  struct Access {
    const char *oper, *name;
  };
  const Access seen[] = {{"0", "/sdcard/ftp"},     {"0", "/sdcard/ftp/sub"},        {"2", "/sdcard/ftp/there.txt"},
                         {"5", "/sdcard/ftp/sub"}, {"1", "/sdcard/ftp/sub/up.txt"}, {"3", "/sdcard/ftp/sub/up.txt"},
                         {"6", "/sdcard/ftp/sub/made"}};
  for (const Access &x : seen) {
    const std::string l = a.expect("fts event ACCESS oper=" + std::string(x.oper), kBound);
    EXPECT_EQ(field(l, "name"), x.name) << out;
  }
  EXPECT_EQ(field(a.expect("fts event PUT_CMPL", kBound), "status"), "0") << out;
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0") << out;
  EXPECT_FALSE(exists(root + "/sub/up.txt")) << "put, then deleted";
  EXPECT_TRUE(exists(root + "/sub/made")) << out;
  EXPECT_NE(b.expect("port tcp closed handle=" + h, kBound), "") << out;

  // B's client through A's relay (a server port with a 0x1106 record, relayed to obexftpd's
  // TCP port 650) to obexftpd serving a folder: connect, a get byte for byte, a delete.
  a.cmd("fts disable", "fts disable");
  EXPECT_NE(a.expect("fts event DISABLE", kBound), "");
  const std::string far = p.tree.root() + "/far";
  ASSERT_EQ(::mkdir(far.c_str(), 0755), 0);
  std::string there(30000, '\0');
  std::mt19937 rng(12);
  for (char &c : there) c = static_cast<char>(rng());
  write_all(far + "/there.bin", there);
  write_all(far + "/gone.bin", "gone");
  kit::Obexftpd ftpd(far, p.tree.root() + "/obexftpd.err");
  ASSERT_TRUE(ftpd.listens()) << ftpd.listening;
  EXPECT_NE(a.cmd("seclevel term relay 32 0 3 3 8", "seclevel"), "");
  const std::string ha = field(a.cmd("port server 8", "port server"), "handle");
  ASSERT_EQ(field(a.cmd("port tcp " + ha + " connect 650", "port tcp handle"), "result"), "0");
  EXPECT_EQ(field(a.cmd("obx record 8", "obx record"), "result"), "0");
  ASSERT_EQ(system(("mkdir -p " + p.tree.root() + "/B/sdcard").c_str()), 0);
  b.cmd("ftc enable noauto", "ftc enable");
  b.expect("ftc event ENABLE", kBound);
  b.cmd("ftc open " + p.addr_a + " 100", "ftc open");
  EXPECT_EQ(field(b.expect("ftc event OPEN", kBound), "svc"), "8");
  b.cmd("ftc get there.bin /sdcard/got.bin", "ftc get there.bin");
  EXPECT_EQ(field(b.expect("ftc event GETFILE", kBound), "status"), "0");
  EXPECT_TRUE(read_all(p.tree.root() + "/B/sdcard/got.bin") == there) << "byte for byte";
  b.cmd("ftc rm gone.bin", "ftc rm");
  EXPECT_EQ(field(b.expect("ftc event REMOVE", kBound), "status"), "0");
  EXPECT_FALSE(exists(far + "/gone.bin"));
  b.cmd("ftc close", "ftc close");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");
  EXPECT_NE(a.expect("port tcp closed handle=" + ha, kBound), "");
  EXPECT_NE(ftpd.proc.expect("Incoming request 01"), "");  // the Disconnect
  ftpd.stop();
  p.expect_clean_captures();
}

}  // namespace
