// The file-transfer client between two stacks on btvirt: B's client (the shell's ftc
// commands) opens A's server found by its record, lists, changes and makes folders, puts
// and gets a file back, deletes, and sees a forbidden operation fail with nothing changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>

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
  ASSERT_TRUE(p.start(3));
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
    }
    if (c.absent != nullptr && c.event[0] != 'G') {
      EXPECT_FALSE(exists(root + c.absent));
    }
  }
  EXPECT_EQ(read_all(root + "/keep.txt"), "keep");

  // 6. Allowed again: the delete goes through.
  a.cmd("fts policy allow", "fts policy");
  b.cmd("ftc rm one.bin", "ftc rm");
  EXPECT_EQ(field(a.expect("fts event DEL_CMPL", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("ftc event REMOVE", kBound), "status"), "0");
  EXPECT_FALSE(exists(root + "/one.bin"));

  b.cmd("ftc close", "ftc close");
  EXPECT_NE(b.expect("ftc event CLOSE", kBound), "");
  EXPECT_NE(a.expect("fts event CLOSE", kBound), "");

  // The captures: clean; B's search asked for 0x1106 and the record gave A's channel.
  p.expect_clean_captures();
  const std::string chans = kit::ShellPair::fields(p.caps[1], "btsdp.protocol.channel", "btsdp.protocol.channel");
  EXPECT_NE(chans.find(scn), std::string::npos) << chans;
  const std::string uuids = kit::ShellPair::fields(p.caps[1], "btsdp", "btsdp.data_element.value.uuid_16");
  EXPECT_NE(uuids.find("0x1106"), std::string::npos) << uuids;
}

}  // namespace
