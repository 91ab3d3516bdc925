// Device identification, the HCI pass-through and the device manager's scan enable and
// PIN prefetch, end to end: two vexd daemons on btvirt, each in its own network namespace,
// driven only through vexctl in that namespace; each daemon writes a btsnoop capture that
// tshark and btmon read.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_btsnoop.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "kit_shell_pair.h"
#include "platform_tree.h"

namespace {

constexpr int kStepMs = 40000;  // the bound of a vexctl wait
#ifndef VEX_DID_VENDOR_ID
#define VEX_DID_VENDOR_ID 0x0A5E
#endif
constexpr unsigned btapp_default_vendor = VEX_DID_VENDOR_ID;  // the build setting

struct Peer {
  std::string name, root, addr;
  std::unique_ptr<kit::Vexd> vexd;
  std::set<std::string> old_caps;  // the captures before the running one

  // vexctl in the daemon's namespace, to its end; DTUN is unregistered at the end so the
  // next session finds it free.
  std::string ctl(const std::string &args, int bound_ms = kStepMs, int want = 0) {
    std::string cmd = "nsenter -t " + std::to_string(vexd->pid()) + " -n '" + build_path("tools/vexctl/vexctl") +
                      "' -t " + std::to_string(bound_ms) + " " + args +
                      (args.find("attach TEST") == std::string::npos ? " unregister DTUN" : "") + " 2>&1";
    std::string out;
    EXPECT_EQ(run_command(cmd, &out), want) << name << ": vexctl " << args << "\n" << out;
    return out;
  }
  std::vector<std::string> captures() const {
    std::vector<std::string> v;
    for (auto &e : std::filesystem::directory_iterator(root + "/mnt/sdcard"))
      if (e.path().extension() == ".cfa") v.push_back(e.path().string());
    return v;
  }
  void capture(bool on) {
    if (on)
      for (const auto &c : captures()) old_caps.insert(c);
    ctl(std::string("attach TEST send 0x1165 ") + (on ? "01" : "00") + " 00 00 00 wait 0x11ED 1 unregister TEST");
  }
  // The capture written since the last capture(true).
  std::string latest() const {
    for (const auto &c : captures())
      if (old_caps.count(c) == 0) return c;
    return "";
  }
};

std::vector<std::string> lines_with(const std::string &out, const std::string &prefix) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) v.push_back(line);
  return v;
}
// tshark's values of a field over the frames a display filter keeps, one a frame.
std::vector<std::string> tshark(const std::string &cap, const std::string &filter, const std::string &field) {
  return lines_with(kit::ShellPair::fields(cap, filter, field), "");
}
// btmon's Write Scan Enable values of a capture, as the numbers it brackets ("(0x03)").
std::vector<std::string> btmon_scans(const std::string &cap) {
  std::string out;
  run_command("btmon -r '" + cap + "' 2>&1", &out);
  std::vector<std::string> v;
  std::istringstream in(out);
  bool in_packet = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ') {
      in_packet = line.find("(0x03|0x001a)") != std::string::npos;
      continue;
    }
    const size_t at = line.find("Scan enable: ");
    if (!in_packet || at == std::string::npos) continue;
    const size_t open = line.rfind('('), close = line.rfind(')');
    if (open != std::string::npos && close > open) v.push_back(line.substr(open + 1, close - open - 1));
  }
  return v;
}
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char kDidConf[] =
    "# device identification of phone A\n"
    "[DID]\n"
    "recordNumber = 1\n"
    "primaryRecord = TRUE\n"
    "vendorId = 0x1234\n"
    "vendorIdSource = 2\n"
    "productId = 0x5678\n"
    "version = 0x0102\n"
    "clientExecutableURL = http://zelk.example/exe\n"
    "serviceDescription = \"Zelk-phone\"\n"
    "documentationURL = http://zelk.example/doc\n"
    "[DID]\n"
    "recordNumber = 2\n"
    "[DID]\n"
    "recordNumber = 3\n"
    "vendorIdSource = 3\n";

class PeriphDm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed"; }
  // Both daemons up and capturing; A behind a relay with a_filter when given.
  void start(const std::string &a_filter = "") {
    for (Peer *s : {&a_, &b_}) {
      s->root = tree_.root() + "/" + s->name;
      kit::lay_vexd_tree(s->root);
      std::filesystem::create_directories(s->root + "/mnt/sdcard");
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
    }
    std::filesystem::create_directories(a_.root + "/etc/bluetooth");
    std::ofstream(a_.root + "/etc/bluetooth/did.conf") << kDidConf;
    if (a_filter.empty()) {
      bridge_a_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), a_.root + "/ttyBT");
      ASSERT_TRUE(bridge_a_->ok());
    } else {
      relay_a_ = std::make_unique<kit::RelayBridge>(btvirt_.socket_path(), a_.root + "/ttyBT",
                                                    std::vector<std::string>{"--filter", a_filter});
      ASSERT_TRUE(relay_a_->ok());
    }
    bridge_b_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), b_.root + "/ttyBT");
    ASSERT_TRUE(bridge_b_->ok());
    for (Peer *s : {&a_, &b_}) {
      kit::Vexd::Options opt;
      opt.root = s->root;
      opt.tty = s->root + "/ttyBT";
      opt.args = {"-hb", "921600"};
      s->vexd = std::make_unique<kit::Vexd>(opt);
      ASSERT_TRUE(s->vexd->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << s->vexd->log();
      ASSERT_TRUE(s->vexd->wait_log("Starting BTA sub modules", std::chrono::seconds(60))) << s->vexd->log();
      s->capture(true);
      const std::string out = s->ctl("local-info wait LOCAL_INFO");
      s->addr = kit::field(lines_with(out, "SIG LOCAL_INFO").empty() ? "" : lines_with(out, "SIG LOCAL_INFO")[0], "addr");
      ASSERT_EQ(s->addr.size(), 17u) << out;
    }
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    for (Peer *s : {&a_, &b_}) s->capture(false);
    for (Peer *s : {&a_, &b_}) {
      EXPECT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
      // Nothing malformed in any capture.
      for (const auto &cap : s->captures()) {
        std::string out;
        ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
        EXPECT_EQ(out, "") << s->name;
        ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &out), 0);
        EXPECT_EQ(out.find("alformed"), std::string::npos) << s->name;
      }
      if (HasFailure()) {
        const std::string log = s->vexd->log();
        std::cerr << "---- " << s->name << " log (end)\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
      }
    }
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  std::unique_ptr<kit::Bridge> bridge_a_, bridge_b_;
  std::unique_ptr<kit::RelayBridge> relay_a_;
  Peer a_{"A", {}, {}, {}, {}}, b_{"B", {}, {}, {}, {}};
  bool started_ = false;
};

// B reads A's records from the file; A's inquiry as the pass-through forwards it, filtered,
// compared with A's capture.
TEST_F(PeriphDm, DeviceIdRecordsAndHciPassThrough) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(a_.vexd->wait_log("DID record #3 not set"));
  a_.ctl("mode 2");
  b_.ctl("mode 2");

  // 1. B's view of A's records: the file's primary record, and one of defaults.
  std::string out = b_.ctl("fetch-di " + a_.addr + " wait FETCH_REMOTE_DI_REC 2");
  const auto info = lines_with(out, "SIG FETCH_REMOTE_DI_INFO");
  ASSERT_EQ(info.size(), 1u) << out;
  EXPECT_EQ(kit::field(info[0], "count"), "2") << out;
  const auto recs = lines_with(out, "SIG FETCH_REMOTE_DI_REC");
  ASSERT_EQ(recs.size(), 2u) << out;
  std::string primary, other;
  for (const auto &r : recs) (kit::field(r, "primary") == "1" ? primary : other) = r;
  ASSERT_FALSE(primary.empty()) << out;
  ASSERT_FALSE(other.empty()) << out;
  EXPECT_EQ(lower(kit::field(primary, "vendor")), "0x1234") << out << a_.vexd->log().substr(0, 0);
  if (HasFailure()) {
    std::string log = a_.vexd->log();
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
      if (l.find("primary_record") != std::string::npos || l.find("DID") != std::string::npos ||
          l.find("SetLocalDi") != std::string::npos)
        std::cerr << l << "\n";
  }
  EXPECT_EQ(kit::field(primary, "vendor_source"), "2") << primary;
  EXPECT_EQ(lower(kit::field(primary, "product")), "0x5678") << primary;
  EXPECT_EQ(lower(kit::field(primary, "version")), "0x0102") << primary;
  EXPECT_NE(primary.find("description=\"Zelk-phone\""), std::string::npos) << primary;
  EXPECT_NE(primary.find("http://zelk.example/doc"), std::string::npos) << primary;
  char vendor[8];
  std::snprintf(vendor, sizeof(vendor), "0x%04x", btapp_default_vendor);
  EXPECT_EQ(lower(kit::field(other, "vendor")), vendor) << other;
  EXPECT_EQ(kit::field(other, "vendor_source"), "1") << other;
  EXPECT_EQ(lower(kit::field(other, "product")), "0x0000") << other;

  // The records as tshark reads B's capture of A's answer: the file's vendor, source and
  // product among the values of the DI attributes.
  b_.capture(false);
  {
    const std::string cap_b = b_.latest();
    ASSERT_FALSE(cap_b.empty());
    auto has = [&](const char *field, unsigned v) {
      char hex[16];
      std::snprintf(hex, sizeof(hex), "0x%04x", v);
      std::string all;
      for (const auto &l : tshark(cap_b, field, field)) all += "," + lower(l) + ",";
      return all.find("," + std::string(hex) + ",") != std::string::npos ||
             all.find("," + std::to_string(v) + ",") != std::string::npos;
    };
    EXPECT_TRUE(has("btsdp.service.did.vendor_id", 0x1234));
    EXPECT_TRUE(has("btsdp.service.did.vendor_id", btapp_default_vendor));
    EXPECT_TRUE(has("btsdp.service.did.vendor_id_source", 2));
    EXPECT_TRUE(has("btsdp.service.did.product_id", 0x5678));
    EXPECT_TRUE(has("btsdp.service.did.version", 0x0102));
  }
  b_.capture(true);

  // 2. Every command and event while A searches, then extended inquiry results alone, then
  // nothing once disabled.
  out = a_.ctl("hci filter-add 3 0xFFFF hci enable discover wait DISCOVERY_COMPLETE");
  const auto all = lines_with(out, "EVT HCI NOTIFY");
  EXPECT_FALSE(lines_with(out, "EVT HCI NOTIFY type=command code=0x0401 len=5 params=338b9e0a00").empty()) << out;
  EXPECT_FALSE(lines_with(out, "EVT HCI NOTIFY type=event code=0x01 ").empty()) << out;  // Inquiry Complete
  out = a_.ctl("hci filter-remove 3 0xFFFF hci filter-add 2 0x2F discover wait DISCOVERY_COMPLETE");
  const auto eir = lines_with(out, "EVT HCI NOTIFY");
  EXPECT_FALSE(eir.empty()) << "B's extended inquiry result: " << out;
  for (const auto &l : eir) EXPECT_EQ(l.rfind("EVT HCI NOTIFY type=event code=0x2f ", 0), 0u) << l;
  out = a_.ctl("hci disable discover wait DISCOVERY_COMPLETE");
  EXPECT_TRUE(lines_with(out, "EVT HCI NOTIFY").empty()) << out;
  a_.ctl("hci afh 10 60");
  EXPECT_TRUE(a_.vexd->wait_log("BTM_SetAfhChannels first: 10"));

  a_.capture(false);
  const std::string cap = a_.latest();
  ASSERT_FALSE(cap.empty());
  // The extended inquiry results forwarded are those of the second search in the capture:
  // the capture holds the three searches' results, the first forwarded in full.
  const auto inquiries = tshark(cap, "bthci_cmd.opcode == 0x0401", "frame.number");
  EXPECT_EQ(inquiries.size(), 3u);
  const auto eir_frames = tshark(cap, "bthci_evt.code == 0x2f", "frame.number");
  if (inquiries.size() == 3) {
    const long second = std::stol(inquiries[1]), third = std::stol(inquiries[2]);
    size_t in_second = 0;
    for (const auto &f : eir_frames) in_second += std::stol(f) > second && std::stol(f) < third;
    EXPECT_EQ(eir.size(), in_second);
  }
  EXPECT_GT(all.size(), eir.size());
  // Each copy forwarded is, code and parameters, a packet of A's capture.
  {
    std::string err;
    const auto records = kit::read_btsnoop_file(cap, &err);
    ASSERT_TRUE(records.has_value()) << err;
    std::set<std::string> packets;
    for (const auto &r : *records) packets.insert(lower(kit::hex(r.h4.data(), r.h4.size(), "")));
    for (const auto &l : all) {
      const unsigned code = static_cast<unsigned>(std::stoul(kit::field(l, "code"), nullptr, 16));
      const unsigned len = static_cast<unsigned>(std::stoul(kit::field(l, "len")));
      char head[16];
      if (kit::field(l, "type") == "command") std::snprintf(head, sizeof(head), "01%02x%02x%02x", code & 0xFF, code >> 8, len);
      else std::snprintf(head, sizeof(head), "04%02x%02x", code, len);
      EXPECT_EQ(packets.count(head + kit::field(l, "params")), 1u) << l;
    }
  }
  // The AFH map where btvirt takes the command.
  const auto afh = tshark(cap, "bthci_cmd.opcode == 0x0c3f", "frame.number");
  if (!afh.empty()) {
    EXPECT_EQ(afh.size(), 1u);
  }
  a_.capture(true);

  // 3. A's file edited, then a soft switch-off and -on: the device manager is enabled
  // again, reads the file afresh, and B reads the new primary record.
  {
    std::string conf = kDidConf;
    conf.replace(conf.find("0x1234"), 6, "0x4321");
    conf.replace(conf.find("0x5678"), 6, "0x8765");
    std::ofstream(a_.root + "/etc/bluetooth/did.conf") << conf;
  }
  const size_t started = a_.vexd->log_count("Starting BTA sub modules");
  a_.vexd->set_prop("service.zelk.bt.soft_onoff", "1");
  a_.vexd->set_prop("service.zelk.bt.activation", "0");
  ASSERT_TRUE(a_.vexd->signal(SIGUSR2));
  ASSERT_TRUE(a_.vexd->wait_log("zor_main_soft_onoff_handler:BTA Disabled now")) << a_.vexd->log();
  a_.vexd->set_prop("service.zelk.bt.activation", "1");
  ASSERT_TRUE(a_.vexd->signal(SIGUSR2));
  ASSERT_TRUE(a_.vexd->wait_log_count("Starting BTA sub modules", started + 1)) << a_.vexd->log();
  EXPECT_EQ(a_.vexd->log_count("DID record #3 not set"), 2u) << "the file read again";
  a_.ctl("mode 2");
  out = b_.ctl("fetch-di " + a_.addr + " wait FETCH_REMOTE_DI_REC 2");
  std::string renewed;
  for (const auto &r : lines_with(out, "SIG FETCH_REMOTE_DI_REC"))
    if (kit::field(r, "primary") == "1") renewed = r;
  EXPECT_EQ(lower(kit::field(renewed, "vendor")), "0x4321") << out;
  EXPECT_EQ(lower(kit::field(renewed, "product")), "0x8765") << out;
}

// The device manager: each mode change writes Write Scan Enable once, with its final
// value; our bonding's prefetched PIN, never answered, ends with one failed result and no
// negative reply to a PIN request that never came. A's relay makes its controller look
// legacy, so the bonding asks for the PIN before the link exists.
TEST_F(PeriphDm, ScanEnableOncePerModeAndPrefetchedPinTimeout) {
  ASSERT_NO_FATAL_FAILURE(start("ssp-off"));
  b_.ctl("mode 2");
  a_.capture(false);
  a_.capture(true);
  a_.ctl("mode 2 mode 0");
  const std::string out = a_.ctl("bond " + b_.addr + " 0x5a020c wait AUTH_COMP status=8", 45000);
  EXPECT_EQ(lines_with(out, "SIG PIN_REQ addr=" + b_.addr).size(), 1u) << out;
  EXPECT_EQ(lines_with(out, "SIG AUTH_COMP").size(), 1u) << out;
  a_.capture(false);
  const std::string cap = a_.latest();
  ASSERT_FALSE(cap.empty());
  const auto scans = tshark(cap, "bthci_cmd.opcode == 0x0c1a", "bthci_cmd.scan_enable");
  EXPECT_EQ(scans, (std::vector<std::string>{"0x03", "0x00"}));
  EXPECT_EQ(btmon_scans(cap), scans);
  EXPECT_TRUE(tshark(cap, "bthci_cmd.opcode == 0x040e", "frame.number").empty()) << "a PIN negative reply";
  a_.capture(true);

  // A PIN bonding both sides answer, A's pass-through watching Link Key Notifications:
  // the key reaches the framework client zeroed, address and key type kept.
  kit::Process bg;
  kit::Process::Spec spec;
  spec.argv = {"nsenter", "-t", std::to_string(b_.vexd->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t",
               std::to_string(kStepMs), "attach", "DTUN", "framework", "pin=8351", "wait", "AUTH_COMP", "unregister",
               "DTUN"};
  spec.lines = true;
  ASSERT_TRUE(bg.start(spec));
  ASSERT_NE(bg.expect("REGISTER DTUN status 0"), "");
  const std::string bonded =
      a_.ctl("hci filter-add 2 0x18 hci enable framework pin=8351 bond " + b_.addr + " 0x5a020c wait AUTH_COMP");
  EXPECT_EQ(bg.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
  EXPECT_FALSE(lines_with(bonded, "SIG AUTH_COMP status=0").empty()) << bonded;
  const auto keys = lines_with(bonded, "EVT HCI NOTIFY type=event code=0x18 len=23 ");
  ASSERT_EQ(keys.size(), 1u) << bonded;
  const std::string params = kit::field(keys[0], "params");
  ASSERT_EQ(params.size(), 46u);
  EXPECT_EQ(params.substr(12, 32), std::string(32, '0')) << keys[0];
  EXPECT_NE(params.substr(0, 12), std::string(12, '0'));
}

}  // namespace
