// vexd's controller bring-up against the scripted fake controller on a pty: the order of
// the commands, their bytes, the line speed at each, and what the daemon sets, for a table
// of runs. Each vexd runs in its own network namespace with its own platform tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

using fakectl::Command;
using kit::hex;
using kit::unhex;
using Bytes = std::vector<uint8_t>;

// first_hcd picks patch files whose names begin with this text, and the cases build their matching
// and non-matching file names around it.
const std::string kName = "KXC7700B1";
// A record is the opcode low byte first (0xFC4C), one length byte, a four-byte address low byte
// first (0x85D00), then the data. The length 0A counts address and data, 4 + 6. Tests skip three
// bytes to compare a record with the parameters of its command.
const Bytes kRec1 = unhex("4C FC 0A 00 5D 08 00 61 62 63 64 65 66");  // "abcdef"
// Its address, 0x85D06, follows directly on the six data bytes of kRec1.
const Bytes kRec2 = unhex("4C FC 06 06 5D 08 00 67 68");              // "gh"
const Bytes kLaunch = unhex("4E FC 04 FF FF FF FF");

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes v;
  for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<uint16_t> ops(const std::vector<Command> &cmds) {
  std::vector<uint16_t> o;
  for (auto &c : cmds) o.push_back(c.opcode);
  return o;
}

// Only for failure messages. Four hex digits, a space and the final zero take six of the eight
// bytes in b.
std::string ops_text(const std::vector<uint16_t> &o) {
  std::string s;
  char b[8];
  for (auto x : o) {
    std::snprintf(b, sizeof(b), "%04x ", x);
    s += b;
  }
  return s;
}

// The count is cut to the list's length, so a run that sent too few commands fails the comparison
// instead of reading past the end.
std::vector<uint16_t> head(const std::vector<uint16_t> &o, size_t n) {
  return std::vector<uint16_t>(o.begin(), o.begin() + long(std::min(n, o.size())));
}

// One vexd on one fake controller.
class BringupRun {
 public:
  // The tree, properties, capture and pty must all be ready before the Vexd object is made,
  // because the tests wait for the daemon right after this constructor. The checks are EXPECT
  // because a gtest ASSERT returns from its function and cannot be used in a constructor.
  BringupRun(const std::vector<std::string> &args, const std::map<std::string, Bytes> &files,
      const std::map<std::string, std::string> &props = {}) {
    kit::lay_vexd_tree(tree_.root());
    for (auto &[name, data] : files)
      tree_.write_file("/system/bin/" + name, std::string(data.begin(), data.end()));
    std::map<std::string, std::string> all = {{"ril.bt_macaddr", "00:11:22:33:44:55"}};
    // The caller's properties are laid over the default, so a test can replace the address as well
    // as add entries.
    for (auto &[k, v] : props) all[k] = v;
    for (auto &[k, v] : all) tree_.write_file("/dev/__properties__/" + k, v);
    snoop_ = tree_.root() + "/fake.btsnoop";
    EXPECT_TRUE(fc_.open_capture(snoop_));
    EXPECT_TRUE(fc_.open_pty());
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.tty = fc_.tty_path();
    opt.args = args;
    vexd_ = std::make_unique<kit::Vexd>(opt);
  }

  bool wait_up() { return vexd_->wait_prop("service.zelk.bt.srv_active", "1"); }
  // The first patch file of this chip in the folder's own order, as the daemon picks it.
  std::string first_hcd() const {
    // Directory order is up to the file system, so with two matching files the test has to look up
    // which one comes first rather than assume it.
    for (auto &e : std::filesystem::directory_iterator(tree_.root() + "/system/bin")) {
      std::string n = e.path().filename();
      if (n.rfind(kName, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".hcd") return n;
    }
    return "";
  }

  // What every run ends with: the reset sequence up to device up, a clean SIGTERM, and the
  // flags cleared.
  void common_end(const std::vector<Command> &cmds) {
    // Nothing here waits for further commands, so the caller's list must already reach 0x1003.
    auto o = ops(cmds);
    const uint16_t seq[] = {0x1005, 0x0C33, 0x1001, 0x1009, 0xFC6E, 0x1003};
    size_t at = 0;
    for (uint16_t x : seq) {
      // The codes must appear in this order, but others may stand between them. Each search starts
      // at the previous match, which is enough because no code in seq is followed by itself.
      auto it = std::find(o.begin() + long(at), o.end(), x);
      EXPECT_NE(it, o.end()) << "reset sequence to device up: " << std::hex << x << " in " << ops_text(o);
      if (it == o.end()) break;
      at = size_t(it - o.begin());
    }
    // The daemon is stopped before its log and properties are read, so the checks below also cover
    // the shutdown.
    EXPECT_EQ(vexd_->stop(SIGTERM), 0);
    std::string log = vexd_->log();
    EXPECT_EQ(log.find("bBtaDisabled is FALSE"), std::string::npos) << "shutdown waited";
    EXPECT_EQ(log.find("btm_dev_timeout"), std::string::npos) << "a reset step timed out";
    for (const char *p : {"service.zelk.bt.vexd", "service.zelk.bt.vexd_pid", "service.zelk.bt.srv_active"})
      EXPECT_EQ(vexd_->prop(p), "0") << p;
  }

  // Members are destroyed in reverse order, so the daemon object goes before the pty it talks to
  // and the tree it runs on.
  PlatformTree tree_;
  fakectl::FakeController fc_;
  std::unique_ptr<kit::Vexd> vexd_;
  std::string snoop_;
};

// The last vendor read after device up: the bring-up is over once it was sent.
constexpr uint16_t kLastBringupRead = 0xFC79;

TEST(ResetFakeController, PatchAndSpeedChangeAt921600) {
  // The two matching files differ in content, so the commands show which was used: _a gives two
  // RAM writes and a launch, _b a launch alone. other.hcd does not match the chip name.
  BringupRun r({"-hb", "921600"},
        {{kName + "_a.hcd", cat({kRec1, kRec2, kLaunch})}, {kName + "_b.hcd", kLaunch}, {"other.hcd", kLaunch}});
  ASSERT_TRUE(r.wait_up()) << r.vexd_->log();
  // Waiting for the last read matters for the second half of the test, which treats everything
  // after this snapshot as the answer to the Hardware Error.
  ASSERT_TRUE(r.fc_.wait_command(kLastBringupRead)) << ops_text(ops(r.fc_.commands()));
  auto cmds = r.fc_.commands();
  auto o = ops(cmds);
  bool a_first = r.first_hcd() == kName + "_a.hcd";
  std::vector<uint16_t> want = {0x0C03, 0xFC18, 0x0C14, 0xFC2E};
  if (a_first)
    want.insert(want.end(), {0xFC4C, 0xFC4C, 0xFC4E});
  else
    want.push_back(0xFC4E);
  // The speed is set a second time after the launch; the check below that both changes go out at
  // 115200 shows the line has dropped back by then.
  want.insert(want.end(), {0xFC18, 0xFC01});
  EXPECT_EQ(head(o, want.size()), want) << ops_text(o);

  auto fc18 = r.fc_.commands(0xFC18);
  ASSERT_EQ(fc18.size(), 2u);
  for (auto &c : fc18) {
    // The last four bytes are the rate, low byte first: 00 10 0E 00 is 0x000E1000, which is
    // 921600.
    EXPECT_EQ(hex(c.params), "00 00 00 10 0E 00");
    EXPECT_EQ(c.speed, 115200u) << "each speed change is sent at 115200";
  }
  auto name = r.fc_.commands(0x0C14);
  auto bda = r.fc_.commands(0xFC01);
  ASSERT_EQ(name.size(), 1u);
  ASSERT_EQ(bda.size(), 1u);
  // The name is read after the first speed change and the address written after the second, so
  // these two cover the fast line on both sides of the patch.
  EXPECT_EQ(name[0].speed, 921600u);
  EXPECT_EQ(bda[0].speed, 921600u);
  EXPECT_EQ(hex(bda[0].params), "55 44 33 22 11 00") << "the address in HCI order";
  if (a_first) {
    auto recs = r.fc_.commands(0xFC4C);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].params, Bytes(kRec1.begin() + 3, kRec1.end()));
    EXPECT_EQ(recs[1].params, Bytes(kRec2.begin() + 3, kRec2.end()));
  }

  // A Hardware Error after device up: the reset runs again at once, no speed change or patch.
  size_t n = cmds.size();
  r.fc_.send_event(0x10, {0x00});
  // Only commands from index n on count, since the bring-up already sent a 0x1005 of its own.
  ASSERT_TRUE(r.fc_.wait_commands([&](const std::vector<Command> &cs) {
    for (size_t i = n; i < cs.size(); ++i)
      if (cs[i].opcode == 0x1005) return true;
    return false;
  }));
  auto later = ops(r.fc_.commands());
  later.erase(later.begin(), later.begin() + long(n));
  EXPECT_EQ(head(later, 2), (std::vector<uint16_t>{0x0C03, 0x1005})) << ops_text(later);
  EXPECT_EQ(std::count(later.begin(), later.end(), 0xFC18), 0) << ops_text(later);
  EXPECT_EQ(std::count(later.begin(), later.end(), 0xFC2E), 0) << ops_text(later);

  // btmon reads the capture the fake wrote.
  std::string out;
  EXPECT_EQ(run_command("btmon -r " + r.snoop_ + " 2>&1", &out), 0);
  for (const char *s : {"Reset (0x03|0x0003)", "Vendor (0x3f|0x0018)", "Read Local Name"})
    EXPECT_NE(out.find(s), std::string::npos) << s;
  r.common_end(r.fc_.commands());
}

TEST(ResetFakeController, BringupVariants) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::map<std::string, Bytes> files;
    std::vector<uint16_t> want;  // the bring-up's first commands
    const char *must_log;
  };
  // A second 0xFC18 is expected only where a launch was sent. In the two damaged files kRec1 still
  // goes out, but the bad record ends the patch, so neither 0xFC4E nor another speed change
  // follows. The over-long record keeps its three header bytes and three of its six parameter
  // bytes.
  const Case cases[] = {
      {"4000000: the UART clock first", {"-hb", "4000000"}, {}, {0x0C03, 0xFC45, 0xFC18, 0x0C14}, nullptr},
      {"1234: no rate change", {"-hb", "1234"}, {}, {0x0C03, 0x0C14, 0xFC01}, "Unsupported baud rate: 1234"},
      {"-pf override",
       {"-hb", "921600", "-pf", "/system/bin/forced.hcd"},
       {{kName + ".hcd", cat({kRec1, kLaunch})}, {"forced.hcd", kLaunch}},
       {0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4E, 0xFC18, 0xFC01},
       nullptr},
      {"no matching file: the default",
       {"-hb", "921600"},
       {{"patchfile.hcd", kLaunch}, {"zzz.hcd", kRec1}},
       {0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4E, 0xFC18, 0xFC01},
       nullptr},
      {"no file at all", {"-hb", "921600"}, {}, {0x0C03, 0xFC18, 0x0C14, 0xFC01}, nullptr},
      {"truncated .hcd",
       {"-hb", "921600"},
       {{kName + ".hcd", cat({kRec1, unhex("4C FC")})}},
       {0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4C, 0xFC01},
       "short record header"},
      {"record longer than the file",
       {"-hb", "921600"},
       {{kName + ".hcd", cat({kRec1, Bytes(kRec2.begin(), kRec2.begin() + 6)})}},
       {0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4C, 0xFC01},
       "record past the end of the file"},
      {"empty raw file through -pf: the launch is refused",
       {"-hb", "921600", "-pf", "/system/bin/empty.bin"},
       {{"empty.bin", {}}},
       {0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC01},
       "launch refused at offset 0 of 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BringupRun r(c.args, c.files);
    ASSERT_TRUE(r.wait_up()) << r.vexd_->log();
    ASSERT_TRUE(r.fc_.wait_command(c.want.back()));
    auto cmds = r.fc_.commands();
    auto o = ops(cmds);
    EXPECT_EQ(head(o, c.want.size()), c.want) << ops_text(o);
    // No row expects more than one RAM write, and each such write is kRec1.
    if (std::count(c.want.begin(), c.want.end(), 0xFC4C)) {
      auto recs = r.fc_.commands(0xFC4C);
      ASSERT_EQ(recs.size(), 1u) << "only whole records of the file on the wire";
      EXPECT_EQ(recs[0].params, Bytes(kRec1.begin() + 3, kRec1.end()));
    }
    if (c.must_log) {
      EXPECT_TRUE(r.vexd_->wait_log(c.must_log)) << c.must_log;
    }
    // Every row begins with -hb, so args[1] is the rate.
    if (c.args[1] == "4000000") {
      auto clk = r.fc_.commands(0xFC45);
      ASSERT_EQ(clk.size(), 1u);
      EXPECT_EQ(hex(clk[0].params), "01");
    }
    r.common_end(cmds);
  }
}

// Raw patch files (any name but .hcd) go to controller RAM in pieces of 250 bytes, each
// written at the running address, then the RAM is launched.
TEST(ResetFakeController, RawPatchFilesAreWrittenInPiecesAtTheRunningAddress) {
  // 500 bytes fill two pieces exactly; 600 leave a short third piece of 100.
  for (size_t size : {500u, 600u}) {
    SCOPED_TRACE(size);
    Bytes data(size);
    // i * 13 alone would repeat every 256 bytes; adding i / 256 shifts each round, so byte 0 is 0
    // and byte 256 is 1, and a piece taken from the wrong offset shows.
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 13 + i / 256);
    BringupRun r({"-hb", "921600", "-pf", "/system/bin/raw.bin"}, {{"raw.bin", data}});
    ASSERT_TRUE(r.wait_up()) << r.vexd_->log();
    ASSERT_TRUE(r.fc_.wait_command(0xFC01));
    // Rounds up: (500 + 249) / 250 is 2 and (600 + 249) / 250 is 3.
    const size_t pieces = (size + 249) / 250;
    std::vector<uint16_t> want = {0x0C03, 0xFC18, 0x0C14, 0xFC2E};
    want.insert(want.end(), pieces, 0xFC4C);
    want.insert(want.end(), {0xFC4E, 0xFC18, 0xFC01});
    auto o = ops(r.fc_.commands());
    EXPECT_EQ(head(o, want.size()), want) << ops_text(o);
    auto recs = r.fc_.commands(0xFC4C);
    ASSERT_EQ(recs.size(), pieces);
    // The first piece goes to the address kRec1 also uses. The second is expected at 0x85DFA, sent
    // as FA 5D 08 00, and the third at 0x85EF4.
    uint32_t addr = 0x85D00;
    size_t at = 0;
    for (auto &c : recs) {
      const size_t n = std::min<size_t>(250, size - at);
      Bytes expect = {uint8_t(addr), uint8_t(addr >> 8), uint8_t(addr >> 16), uint8_t(addr >> 24)};
      expect.insert(expect.end(), data.begin() + long(at), data.begin() + long(at + n));
      EXPECT_EQ(hex(c.params), hex(expect)) << "piece at " << at;
      at += n;
      addr += uint32_t(n);
    }
    EXPECT_EQ(at, size);
    std::string out;
    EXPECT_EQ(run_command("btmon -r " + r.snoop_ + " 2>&1", &out), 0);
    size_t writes = 0;
    for (size_t p = out.find("HCI Command: Vendor (0x3f|0x004c)"); p != std::string::npos;
         p = out.find("HCI Command: Vendor (0x3f|0x004c)", p + 1))
      ++writes;
    EXPECT_EQ(writes, pieces) << "btmon sees each RAM write command once";
    EXPECT_NE(out.find("Vendor (0x3f|0x004e)"), std::string::npos);
    r.common_end(r.fc_.commands());
  }
}

TEST(ResetFakeController, ActivationSwitchedByPropertyAndUsr2) {
  BringupRun r({"-hb", "921600"}, {}, {{"service.zelk.bt.soft_onoff", "1"}, {"service.zelk.bt.activation", "0"}});
  ASSERT_TRUE(r.wait_up()) << r.vexd_->log();
  EXPECT_EQ(r.vexd_->log().find("btapp_ag_enable"), std::string::npos) << "no profile module with activation 0";

  // The property is set before the signal, so the new value is there when SIGUSR2 makes the daemon
  // act on it.
  r.vexd_->set_prop("service.zelk.bt.activation", "1");
  ASSERT_TRUE(r.vexd_->signal(SIGUSR2));
  const std::vector<std::string> on = {"btapp_ag_enable",    "**** Starting DTUN [OPC] Interface ****",
                                       "OPS Supported Formats = 0x7f",
                                       "btapp_fts_init",     "Advanced Audio enabled", "btapp_bts_init",
                                       "btapp_vorpo_init"};
  // The wait only ensures that every line has arrived; the check after it tests their order.
  ASSERT_TRUE(r.vexd_->wait_log_all(on)) << r.vexd_->log();
  EXPECT_EQ(kit::find_in_order(r.vexd_->log(), on), on.size()) << "ids 5, 6, 7, 8, 18, 26, 38 enabled in order";

  // No signal is sent this time: the event from the controller is what makes the daemon notice the
  // change.
  r.vexd_->set_prop("service.zelk.bt.activation", "0");
  r.fc_.send_event(0xFF, {0x01, 0x02});  // a wake-up: a vendor event
  const std::vector<std::string> off = {"btapp_ag_disable", "btapp_fts_disable", "AV disabled",
                                        "BTAPP_disable_bta(): unsupported id: 38"};
  ASSERT_TRUE(r.vexd_->wait_log_all(off)) << r.vexd_->log();
  // The object push client's disable reaches the BTU task, where no user enabled the module.
  ASSERT_TRUE(r.vexd_->wait_log_all({"BTA got unregistered event id 6"})) << r.vexd_->log();
  std::string log = r.vexd_->log();
  // The order is checked from the first disable line on, so text logged while the modules were
  // being enabled cannot match.
  size_t from = log.find("btapp_ag_disable");
  EXPECT_EQ(kit::find_in_order(log.substr(from), off), off.size()) << "disabled in order with the warning for id 38";
  EXPECT_EQ(r.vexd_->stop(SIGTERM), 0);
}

}  // namespace
