// Vexd A on btvirt with properties of the test's choosing, and stack shell B enabled beside
// it: the start of the gateway's and the SIM access server's system tests.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "kit_process.h"
#include "kit_shell_pair.h"
#include "platform_tree.h"

namespace btapp_ag_rig {

// vexctl prints addresses in lower case, the shell in upper case.
inline std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct VexdPeer {
  kit::Btvirt bt;
  PlatformTree tree;
  std::unique_ptr<kit::Bridge> bra, brb;
  std::unique_ptr<kit::Vexd> a;
  std::unique_ptr<kit::StackShell> b;
  std::string addr_b;  // as the shell prints it

  // A with its properties, up and serving; B's stack enabled unless no peer is wanted.
  // Failures are the test's.
  void start(const std::map<std::string, std::string> &props, bool peer = true) {
    const std::string ra = tree.root() + "/A", rb = tree.root() + "/B";
    bra = std::make_unique<kit::Bridge>(bt.socket_path(), tree.root() + "/ttyA");
    brb = std::make_unique<kit::Bridge>(bt.socket_path(), tree.root() + "/ttyB");
    ASSERT_TRUE(bra->ok() && brb->ok()) << "socat is needed";
    kit::lay_vexd_tree(ra);
    std::filesystem::create_directories(ra + "/mnt/sdcard");  // where a btsnoop capture goes
    for (const auto &[name, value] : props) std::ofstream(ra + "/dev/__properties__/" + name) << value;
    kit::Vexd::Options o;
    o.root = ra;
    o.tty = bra->link();
    o.args = {"-hb", "921600"};
    a = std::make_unique<kit::Vexd>(o);
    ASSERT_TRUE(a->started());
    ASSERT_TRUE(a->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << a->log();
    if (!peer) return;
    std::filesystem::create_directories(rb + "/mnt/sdcard");
    b = std::make_unique<kit::StackShell>(brb->link(), rb);
    ASSERT_FALSE(b->expect("ready", std::chrono::seconds(60)).empty());
    EXPECT_EQ(b->cmd("dm enable", "dm enable"), "dm enable status=0");
    addr_b = kit::field(b->expect("dm ENABLE", std::chrono::seconds(60)), "addr");
    ASSERT_FALSE(addr_b.empty());
  }

  // B finds A (made visible by the test) and its record of service `find`, connects a port
  // to the record's channel with the outgoing security of service `own` and confirms the
  // pairing; *h is the port's handle, *scn (when given) the record's channel.
  void find_and_connect(const std::string &find, const std::string &own, const std::string &addr_a, std::string *h,
                        std::string *scn = nullptr) {
    using std::chrono::seconds;
    EXPECT_EQ(b->cmd("dm search 0 2", "dm search"), "dm search posted");
    EXPECT_FALSE(b->expect("dm DISC_RES addr=" + addr_a, seconds(40)).empty());
    EXPECT_EQ(b->expect("dm DISC_CMPL", seconds(40)), "dm DISC_CMPL");
    EXPECT_EQ(b->cmd("dun find " + find + " " + addr_a, "dun find"), "dun find result=0");
    const std::string found = b->expect("dun found", seconds(30));
    ASSERT_EQ(kit::field(found, "found"), "1") << found;
    if (scn != nullptr) *scn = kit::field(found, "scn");
    const std::string conn =
        b->cmd("dun connect " + own + " " + addr_a + " " + kit::field(found, "scn") + " 0", "dun connect");
    *h = kit::field(conn, "handle");
    ASSERT_EQ(kit::field(conn, "result"), "0") << conn;
    ASSERT_FALSE(b->expect("dm SP_CFM_REQ addr=" + addr_a, seconds(30)).empty());
    EXPECT_NE(b->cmd("dm confirm " + addr_a + " yes", "dm confirm"), "");
  }
};

}  // namespace btapp_ag_rig
