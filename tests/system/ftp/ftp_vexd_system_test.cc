// vexd's FTP server driven through the framework socket (a vexctl shell in its namespace)
// and browsed by a stack shell's OBEX client on btvirt: the listing waits for the
// framework's answer and names folders and the browse list's files only (no link out of
// the root), a refused listing is empty, a get and a put go through, a put is owned by the
// Bluetooth user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

using kit::field;
using std::chrono::seconds;

const std::chrono::milliseconds kBound{60000};
const char kTarget[] = "F9EC7BC4953C11D2984E525400DC9E09";

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void write_all(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }
void prop(const std::string &root, const std::string &name, const std::string &value) {
  std::ofstream(root + "/dev/__properties__/" + name) << value;
}

TEST(FtpVexdSystem, ShellBrowsesTheServerTheFrameworkEnabled) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";

  // B: vexd with its FTP root, a browse list naming one file, and a link out to a canary.
  const std::string b_root = tree.root() + "/B";
  kit::lay_vexd_tree(b_root);
  prop(b_root, "service.zelk.bt.activation", "1");
  prop(b_root, "service.zelk.bt.FTS_ROOT_FOLDER", "/sdcard/ftp");
  const std::string served = b_root + "/sdcard/ftp";
  std::filesystem::create_directories(served + "/sub");
  std::filesystem::create_directories(b_root + "/data/misc/bluetoothd");
  write_all(served + "/listed.txt", "listed file\n");
  write_all(served + "/unlisted.txt", "not in the list\n");
  write_all(b_root + "/canary", "canary");
  ASSERT_EQ(symlink((b_root + "/canary").c_str(), (served + "/out").c_str()), 0);
  write_all(b_root + "/data/misc/bluetoothd/browselist.txt", "listed.txt\nout\nup.bin\n");
  kit::Bridge b_bridge(btvirt.socket_path(), b_root + "/ttyBT");
  ASSERT_TRUE(b_bridge.ok());
  kit::Vexd::Options opt;
  opt.root = b_root;
  opt.tty = b_root + "/ttyBT";
  opt.args = {"-hb", "921600"};
  kit::Vexd vexd(opt);
  ASSERT_TRUE(vexd.wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) << vexd.log();
  ASSERT_TRUE(vexd.wait_log("btapp_fts_init", seconds(60))) << vexd.log();

  kit::Process fw;
  kit::Process::Spec spec;
  spec.argv = {"nsenter", "-t", std::to_string(vexd.pid()), "-n", build_path("tools/vexctl/vexctl"), "-t", "40000",
               "shell"};
  spec.lines = true;
  spec.stdin_pipe = true;
  spec.err_file = b_root + "/vexctl.err";
  fw.start(spec);
  ASSERT_NE(fw.expect("REGISTER DTUN status 0"), "") << read_file_abs(b_root + "/vexctl.err");
  fw.send("local-info");
  const std::string info = fw.expect("SIG LOCAL_INFO", kBound);
  const std::string b_addr = field(info, "addr");
  ASSERT_EQ(b_addr.size(), 17u) << info;
  fw.send("framework ssp=accept");
  fw.send("mode 2");
  fw.send("ftps-enable");
  ASSERT_NE(fw.expect("FTPS ENABLE", kBound), "") << vexd.log();

  // C: a stack shell on its own controller, connectable; page scan on everywhere first.
  const std::string c_root = tree.root() + "/C";
  std::filesystem::create_directories(c_root + "/mnt/sdcard");
  kit::Bridge c_bridge(btvirt.socket_path(), c_root + "/ttyBT");
  ASSERT_TRUE(c_bridge.ok());
  kit::StackShell c(c_root + "/ttyBT", c_root);
  ASSERT_NE(c.expect("ready", seconds(60)), "");
  c.send("reset");
  ASSERT_NE(c.expect("reset done", seconds(60)), "");
  EXPECT_EQ(c.cmd("connectable 1", "connectable"), "connectable status=0");
  EXPECT_EQ(c.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(c.expect("sync done", kBound), "");

  c.cmd("sdpssa " + b_addr + " 1106", "sdpssa");
  ASSERT_EQ(c.expect("sdp done", kBound), "sdp done status=0x0000");
  const std::string scn = field(c.cmd("sdpproto 1106 0003", "sdpproto"), "p1");
  ASSERT_FALSE(scn.empty());
  ASSERT_NE(scn, "0");
  EXPECT_EQ(field(c.cmd("obx connect " + b_addr + " " + scn + " target " + kTarget, "obx connect"), "result"), "0");
  // The server's security asks the framework to authorise the peer.
  const std::string authz = fw.expect("SIG AUTHORIZE_REQ", kBound);
  ASSERT_NE(authz, "") << vexd.log();
  fw.send("authorize " + field(authz, "addr") + " " + field(authz, "service") + " 1");
  ASSERT_EQ(field(c.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  EXPECT_NE(fw.expect("FTPS OPEN", kBound), "");

  // The listing waits for the framework: allowed, it holds the folder and the listed file.
  const std::string got = tree.root() + "/got";
  std::filesystem::create_directories(got);
  c.cmd("obx get - " + got + "/root.xml type x-obex/folder-listing", "obx get");
  EXPECT_NE(fw.expect("FTPS ACCESS oper=0", kBound), "");
  fw.send("ftps-access 0 yes -");
  ASSERT_EQ(field(c.expect("obx get done", kBound), "code"), "0x20");
  const std::string listing = read_all(got + "/root.xml");
  EXPECT_NE(listing.find("<folder name=\"sub\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("<file name=\"listed.txt\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("unlisted.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("\"out\""), std::string::npos) << "a link out of the root is not listed";
  EXPECT_EQ(run_command("xmllint --noout " + got + "/root.xml"), 0);

  // Refused: the framing only.
  c.cmd("obx get - " + got + "/refused.xml type x-obex/folder-listing", "obx get");
  EXPECT_NE(fw.expect("FTPS ACCESS oper=0", kBound), "");
  fw.send("ftps-access 0 no -");
  ASSERT_EQ(field(c.expect("obx get done", kBound), "code"), "0x20");
  const std::string refused = read_all(got + "/refused.xml");
  EXPECT_EQ(refused.find("<folder name"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("<file name"), std::string::npos) << refused;

  // A get, allowed by name; a link out refused by the call-outs whatever the framework says.
  c.cmd("obx get listed.txt " + got + "/listed.txt", "obx get");
  const std::string acc = fw.expect("FTPS ACCESS oper=2", kBound);
  EXPECT_EQ(field(acc, "name"), "\"/sdcard/ftp/listed.txt\"");
  fw.send("ftps-access 2 yes /sdcard/ftp/listed.txt");
  ASSERT_EQ(field(c.expect("obx get done", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(got + "/listed.txt"), "listed file\n");
  EXPECT_NE(fw.expect("FTPS GET_CMPL", kBound), "");
  c.cmd("obx get out " + got + "/out", "obx get");
  EXPECT_NE(fw.expect("FTPS ACCESS oper=2", kBound), "");
  fw.send("ftps-access 2 yes /sdcard/ftp/out");
  const std::string out_code = field(c.expect("obx get done", kBound), "code");
  EXPECT_NE(out_code, "0x20");
  EXPECT_NE(read_all(got + "/out"), "canary");

  // A put of 100 kB: the framework names where it goes; owned by the Bluetooth user.
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  write_all(got + "/up.bin", data);
  c.cmd("obx put up.bin " + got + "/up.bin", "obx put");
  EXPECT_NE(fw.expect("FTPS ACCESS oper=1", kBound), "");
  fw.send("ftps-access 1 yes /sdcard/ftp/up.bin");
  EXPECT_EQ(field(c.expect("obx put done", kBound), "code"), "0x20");
  EXPECT_NE(fw.expect("FTPS PUT_CMPL name=\"/sdcard/ftp/up.bin\" status=0", kBound), "");
  EXPECT_TRUE(read_all(served + "/up.bin") == data) << "the put arrives byte for byte";
  struct stat st {};
  ASSERT_EQ(stat((served + "/up.bin").c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 1002u);
  }
  EXPECT_EQ(read_all(b_root + "/canary"), "canary");

  c.cmd("obx disconnect", "obx disconnect");
  EXPECT_NE(fw.expect("FTPS CLOSE", kBound), "");
  fw.send("ftps-disable");
  EXPECT_NE(fw.expect("FTPS DISABLE", kBound), "");
  fw.send("quit");
  EXPECT_EQ(vexd.stop(SIGTERM), 0) << vexd.log();
}

}  // namespace
