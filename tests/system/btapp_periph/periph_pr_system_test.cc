// Printing over object push and picture push between two vexd daemons on btvirt's virtual
// air, each in its own network namespace, each driven only by a vexctl shell in that
// namespace: A prints a text file on B's object push server, then the phones swap a picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

using std::chrono::seconds;
const char kExchange[] = "/data/data/com.zelkor.bt.app.opp/";
// The default modules and the printing client (12).
const char kModules[] = "0x050411E2 0x00000040";
// The decoded Write Scan Enable parameter of mode 0 (neither scan).
const char kScanOff[] = "Scan Enable : 0 (0x00)";

struct Phone {
  explicit Phone(std::string n) : name(std::move(n)) {}
  std::string name, root, addr;
  std::unique_ptr<kit::Bridge> bridge;
  std::unique_ptr<kit::Vexd> vexd;
  kit::Process shell;

  // The test-mode capture of every HCI packet, on or off, through a one-shot vexctl; the
  // capture files land in mnt/sdcard.
  void capture(bool on) const {
    std::string cmd;
    for (const std::string &w : vexctl(std::string("-t 40000 attach TEST send 0x1165 ") + (on ? "01" : "00") +
                                       " 00 00 00 wait 0x11ED 1 unregister TEST"))
      cmd += "'" + w + "' ";
    std::string out;
    EXPECT_EQ(run_command(cmd + "2>&1", &out), 0) << name << ": capture " << on << "\n" << out;
  }
  std::vector<std::string> vexctl(const std::string &args) const {
    std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd->pid()), "-n", build_path("tools/vexctl/vexctl")};
    std::istringstream in(args);
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  }
  // A line of the shell's output that starts with prefix ("" when none came in time).
  std::string expect(const std::string &prefix, int secs = 40) { return shell.expect(prefix, seconds(secs)); }
  void type(const std::string &line) { shell.send(line); }
};

class PeriphSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
    for (Phone *p : {&a_, &b_}) {
      p->root = tree_.root() + "/" + p->name;
      kit::lay_vexd_tree(p->root);
      std::filesystem::create_directories(p->root + "/mnt/sdcard");
      std::ofstream(p->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
      std::ofstream(p->root + "/dev/__properties__/service.zelk.bt.module_mask") << kModules;
      // The application layer's debug lines: a test waits on the exchange's own steps.
      std::ofstream(p->root + "/dev/__properties__/service.zelk.bt.TRC_BTAPP") << "5";
      // B's HCI commands decoded in its log: the picture push counts its scan-enable writes.
      if (p == &b_) std::ofstream(p->root + "/dev/__properties__/service.zelk.bt.TRC_PROTOCOL") << "2";
      p->bridge = std::make_unique<kit::Bridge>(btvirt_.socket_path(), p->root + "/ttyBT");
      ASSERT_TRUE(p->bridge->ok());
      kit::Vexd::Options opt;
      opt.root = p->root;
      opt.tty = p->root + "/ttyBT";
      opt.args = {"-hb", "921600"};
      p->vexd = std::make_unique<kit::Vexd>(opt);
    }
    for (Phone *p : {&a_, &b_}) {
      ASSERT_TRUE(p->vexd->wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) << p->vexd->log();
      ASSERT_TRUE(p->vexd->wait_log_all({"OPS Supported Formats = 0x7f"})) << p->vexd->log();
      kit::Process::Spec spec;
      spec.argv = p->vexctl("-t 40000 shell");
      spec.lines = true;
      spec.stdin_pipe = true;
      spec.err_file = p->root + "/shell.err";
      p->shell.start(spec);
      ASSERT_NE(p->expect("REGISTER DTUN status 0"), "") << read_file_abs(spec.err_file);
      p->type("framework ssp=accept authorize=accept ops=accept");
      p->type("local-info");
      p->addr = kit::field(p->expect("SIG LOCAL_INFO"), "addr");
      ASSERT_EQ(p->addr.size(), 17u) << p->name;
    }
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    for (Phone *p : {&a_, &b_}) {
      p->type("quit");
      EXPECT_EQ(p->vexd->stop(SIGTERM), 0) << p->vexd->log();
    }
    if (HasFailure())
      for (Phone *p : {&a_, &b_}) {
        const std::string log = p->vexd->log();
        std::cerr << "---- " << p->name << " log (end)\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
        std::cerr << "---- " << p->name << " shell\n";
        for (const auto &l : p->shell.seen()) std::cerr << "  " << l << "\n";
      }
  }
  // A file of n random bytes at path in the phone's tree.
  static std::string make_file(const Phone &p, const std::string &path, size_t n, bool text) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string bytes(n, '\0');
    for (char &c : bytes) c = text ? static_cast<char>('a' + gen() % 26) : static_cast<char>(gen());
    std::filesystem::create_directories(std::filesystem::path(p.root + path).parent_path());
    std::ofstream(p.root + path, std::ios::binary) << bytes;
    return bytes;
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  Phone a_{std::string("A")}, b_{std::string("B")};
  bool started_ = false;
};

TEST_F(PeriphSystem, PrintingOverObjectPushReachesThePeerByteForByte) {
  const std::string doc = make_file(a_, "/sdcard/note.txt", 6000, true);
  b_.type("mode 2");
  a_.type("pr enable");
  ASSERT_NE(a_.expect("PR ENABLE_EVT"), "");

  // Malformed requests first: nothing is printed for them.
  a_.type("sub PR");
  a_.type("send VEXIF_PR_PRINT 05000000 0011223344 80000000 06 00000000 00000000 00000000 00000000 00000000");
  a_.type("send VEXIF_PR_PRINT 06000000 001122334455 80000000 06 00010000 6162");
  ASSERT_TRUE(a_.vexd->wait_log_all({"ExtractBulkFixedByteArray: Required 6, Found 5",
                                     "ExtractBulkString: MIME type length 256"}))
      << a_.vexd->log();

  a_.type("pr caps " + b_.addr + " 0x80");
  const std::string caps = a_.expect("PR GETCAPS_EVT");
  EXPECT_EQ(kit::field(caps, "services"), "0x0080") << caps;
  EXPECT_NE(kit::field(caps, "opp_formats"), "0x0000") << caps;
  EXPECT_EQ(kit::field(caps, "bpp"), "none") << caps;

  a_.type("pr print " + b_.addr + " 0x80 text/plain /sdcard/note.txt");
  const std::string req = b_.expect("SIG OPS_ACCESS_REQUEST");
  EXPECT_EQ(kit::field(req, "oper"), "push") << req;
  EXPECT_EQ(kit::field(req, "path"), "\"" + std::string(kExchange) + "note.txt\"") << req;
  EXPECT_NE(a_.expect("PR OPEN_EVT"), "");
  EXPECT_NE(a_.expect("PR PROGRESS_EVT"), "");
  EXPECT_EQ(a_.expect("PR CLOSE_EVT"), "PR CLOSE_EVT status=0");
  EXPECT_NE(b_.expect("SIG OPS_OBJECT_RECEIVED"), "");
  EXPECT_EQ(read_file_abs(b_.root + kExchange + "note.txt"), doc) << "B's file equals A's";
  EXPECT_EQ(a_.vexd->log_count("Address:  "), 1u) << "one job logged: the malformed ones were dropped";
}

TEST_F(PeriphSystem, PhonesSwapAPicture) {
  const std::string pic = make_file(a_, "/sdcard/DCIM/pic.jpg", 200 * 1024, false);
  a_.capture(true);
  // B searches first; A's search starts once B's inquiry response names the application,
  // so that A's inquiry finds it (an inquiry reports each device once).
  // B's own name, which A's CONNECTED names.
  b_.type("name PhoneB");
  b_.type("vorpo enable");
  ASSERT_NE(b_.expect("VORPO SEARCH_STARTED_EVT"), "");
  ASSERT_TRUE(b_.vexd->wait_log_all({"BTA BUSAPP OP Client enabled", "BTA is generating EIR"})) << b_.vexd->log();
  a_.type("vorpo enable");
  ASSERT_NE(a_.expect("VORPO SEARCH_STARTED_EVT"), "");
  const std::string con = a_.expect("VORPO CONNECTED_EVT", 50);
  ASSERT_NE(con, "");
  EXPECT_EQ(kit::field(con, "addr"), b_.addr) << con;
  EXPECT_EQ(kit::field(con, "name"), "PhoneB") << con;
  // A mode B asks for meanwhile is only recorded (no scan-enable write of 0 until the end).
  const size_t off_writes = b_.vexd->log_count(kScanOff);
  b_.type("mode 0");
  a_.type("vorpo send /sdcard/DCIM/pic.jpg");
  const std::string sent = a_.expect("VORPO TXRX_STATUS_EVT kind=2", 50);
  EXPECT_EQ(kit::field(sent, "status"), "0") << sent;
  const std::string got = b_.expect("VORPO TXRX_STATUS_EVT kind=3", 20);
  ASSERT_NE(got, "");
  EXPECT_EQ(kit::field(got, "status"), "0") << got;
  const std::string path = kit::field(got, "path");
  EXPECT_EQ(path.rfind(kExchange, 0), 0u) << got;
  EXPECT_EQ(read_file_abs(b_.root + path), pic) << "B's picture equals A's";
  EXPECT_NE(a_.expect("VORPO TXRX_STATUS_EVT kind=0"), "");
  EXPECT_NE(b_.expect("VORPO TXRX_STATUS_EVT kind=1"), "");
  EXPECT_EQ(b_.vexd->log_count(kScanOff), off_writes) << "mode 0 applied during the exchange";
  b_.type("vorpo disable");
  EXPECT_NE(b_.expect("VORPO FINISHED_EVT"), "");
  EXPECT_TRUE(b_.vexd->wait_log("btapp_vorpo_close()")) << b_.vexd->log();
  EXPECT_TRUE(b_.vexd->wait_log_count(kScanOff, off_writes + 1)) << "the last mode asked, applied at the end";

  // A's capture as tshark and btmon read it: nothing malformed; B's maker item of company
  // 0xFFFF, the exchange's channel on PSM 0x5AE1, the picture's Put with its Name and Length.
  a_.capture(false);
  std::string cap;
  for (const auto &e : std::filesystem::directory_iterator(a_.root + "/mnt/sdcard"))
    if (e.path().extension() == ".cfa") cap = e.path().string();
  ASSERT_FALSE(cap.empty());
  std::string out;
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &out), 0);
  EXPECT_EQ(out.find("alformed"), std::string::npos);
  auto fields = [&](const std::string &filter, const std::string &field) {
    std::string v;
    run_command("tshark -r '" + cap + "' -Y '" + filter + "' -T fields -E occurrence=a -E separator=, -e " + field +
                    " 2>/dev/null",
                &v);
    return v;
  };
  EXPECT_EQ(fields("btcommon.eir_ad.entry.company_id == 0xffff", "btcommon.eir_ad.entry.data").rfind("0004", 0), 0u);
  EXPECT_NE(fields("btl2cap.cmd_code == 0x02", "btl2cap.psm").find("0x5ae1"), std::string::npos);
  EXPECT_NE(fields("obex.opcode == 0x02", "obex.name").find("pic.jpg"), std::string::npos);
  EXPECT_NE(fields("obex.opcode == 0x02", "obex.length").find(std::to_string(pic.size())), std::string::npos);
}

TEST_F(PeriphSystem, ASearchEndingAloneFinishesTheExchange) {
  // B runs no exchange: A's search ends without a peer (an inquiry of about 30 s).
  a_.type("vorpo enable");
  ASSERT_NE(a_.expect("VORPO SEARCH_STARTED_EVT"), "");
  EXPECT_NE(a_.expect("VORPO FINISHED_EVT", 50), "");
  EXPECT_EQ(a_.expect("VORPO CONNECTED_EVT", 1), "");
  // The exchange gave the device manager back: a discovery runs again.
  a_.type("discover");
  EXPECT_NE(a_.expect("SIG DISCOVERY_STARTED", 20), "");
}

}  // namespace
