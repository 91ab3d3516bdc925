// Device management end to end: two vexd daemons on btvirt's virtual air, each in its own
// network namespace, driven only through the framework client (vexctl, run in the daemon's
// namespace). Each daemon writes a btsnoop capture (test mode's capture); tshark and btmon
// read them. No PIN, passkey or link key may show in a log, in vexctl's output or in a capture.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

const char kPin[] = "8351";
constexpr int kStepMs = 40000;  // the bound of each vexctl wait

// One daemon with its tree, and vexctl in its namespace.
struct Side {
  std::string name, root, addr;
  std::unique_ptr<kit::Vexd> vexd;
  std::vector<std::string> outputs;  // every vexctl output, for the secret check

  static std::string detach(const std::string &args) {
    if (args.find("attach TEST") != std::string::npos) return " unregister TEST";
    std::string d = " unregister DTUN";
    if (args.find("attach DM") != std::string::npos) d += " unregister DM";
    return d;
  }
  std::vector<std::string> argv(const std::string &args) const {
    std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd->pid()), "-n",
                               build_path("tools/vexctl/vexctl"), "-t", std::to_string(kStepMs)};
    std::istringstream in(args);
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  }
  // Runs vexctl to its end: its exit status and output. The session unregisters what it
  // attached, so the next session of the same single-client subsystem never finds it busy.
  int ctl(const std::string &args, std::string *out) {
    std::string cmd;
    for (const auto &w : argv(args + detach(args))) cmd += "'" + w + "' ";
    int r = run_command(cmd + "2>&1", out);
    outputs.push_back(*out);
    return r;
  }
  std::string ctl_ok(const std::string &args) {
    std::string out;
    EXPECT_EQ(ctl(args, &out), 0) << name << ": vexctl " << args << "\n" << out;
    return out;
  }
  // The captures written (a test starts one; a stop ends it).
  std::vector<std::string> captures() const {
    std::vector<std::string> v;
    for (auto &e : std::filesystem::directory_iterator(root + "/mnt/sdcard"))
      if (e.path().extension() == ".cfa") v.push_back(e.path().string());
    return v;
  }
  // The latest capture (the names carry their start time).
  std::string capture() const {
    std::vector<std::string> v = captures();
    std::sort(v.begin(), v.end());
    return v.empty() ? "" : v.back();
  }
  void stop_capture() {
    if (!capturing) return;
    ctl_ok("attach TEST send 0x1165 00 00 00 00 wait 0x11ED 1");
    capturing = false;
  }
  // The daemon's standard output and error, kept for the secret check (a restart writes
  // them anew).
  void keep_output() { outputs.push_back(read_file_abs(vexd->out_path()) + read_file_abs(vexd->err_path())); }
  bool capturing = false;
};

// A background vexctl (framework mode), its output read as lines.
struct Background {
  kit::Process proc;
  Side *side;
  Background(Side &s, const std::string &args) : side(&s) {
    kit::Process::Spec spec;
    spec.argv = s.argv(args + Side::detach(args));
    spec.lines = true;
    spec.err_file = s.root + "/vexctl.err";
    proc.start(spec);
  }
  int finish() {
    int r = proc.wait(std::chrono::milliseconds(kStepMs + 10000));
    proc.expect("\x01", std::chrono::milliseconds(5000));  // the output's end
    std::string all;
    for (const auto &l : proc.seen()) all += l + "\n";
    side->outputs.push_back(all + read_file_abs(side->root + "/vexctl.err"));
    return r;
  }
};

// The value of FIELD= in the first line of out that starts with prefix.
std::string field_of(const std::string &out, const std::string &prefix, const std::string &field) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return kit::field(line, field);
  return "";
}
std::vector<std::string> lines_with(const std::string &out, const std::string &prefix) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) v.push_back(line);
  return v;
}
std::string tshark(const std::string &cap, const std::string &filter, const std::string &field) {
  std::string out;
  run_command("tshark -r '" + cap + "' -Y '" + filter + "' -T fields -E occurrence=a -E separator=, -e " + field +
                  " 2>/dev/null",
              &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
// btmon's reading of a capture: for each packet whose header line (its first, "< HCI
// Command: ... (0x01|0x002b) ..." or "> HCI Event: ... (0x18) ...") holds `header`, the value
// after "label: " on the packet's own lines.
std::vector<std::string> btmon_values(const std::string &cap, const std::string &header, const std::string &label) {
  std::string out;
  run_command("btmon -r '" + cap + "' 2>&1", &out);
  std::vector<std::string> v;
  std::istringstream in(out);
  bool in_packet = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ') {
      in_packet = line.find(header) != std::string::npos;
      continue;
    }
    const size_t at = line.find_first_not_of(' ');
    if (in_packet && at != std::string::npos && line.compare(at, label.size() + 2, label + ": ") == 0)
      v.push_back(line.substr(at + label.size() + 2));
  }
  return v;
}
// The number a btmon value ends with in brackets ("Page Scan (0x02)"), as tshark gives it.
std::string bracketed(const std::string &value) {
  const size_t open = value.rfind('('), close = value.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return value.substr(open + 1, close - open - 1);
}
std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// The key of a key file line for the peer (its content never goes to the test output).
std::string key_of(const std::string &file, const std::string &peer) {
  std::ifstream f(file);
  for (std::string a, k, t; f >> a >> k >> t;)
    if (a == peer) return k;
  return "";
}

Side named(const char *n) {
  Side s;
  s.name = n;
  return s;
}

class BtappSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
  }
  // Both daemons up; each behind a relay with the filters given (none: a plain bridge, or
  // for A a relay without filters when a_relay is set: a relay outlives the daemon's tty,
  // so the daemon can restart on the same controller).
  void start(const std::string &b_filter = "", const std::string &a_filter = "", bool a_relay = false) {
    for (Side *s : {&a_, &b_}) {
      s->root = tree_.root() + "/" + s->name;
      kit::lay_vexd_tree(s->root);
      std::filesystem::create_directories(s->root + "/mnt/sdcard");
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
      // BTM's API lines (the inquiry's parameters as the application layer gave them): the
      // trace properties apply once TRC_BTAPP is set.
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.TRC_BTM") << "5";
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.TRC_BTAPP") << "3";
    }
    if (a_filter.empty() && !a_relay) {
      bridge_a_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), a_.root + "/ttyBT");
      ASSERT_TRUE(bridge_a_->ok());
    } else {
      std::vector<std::string> args;
      if (!a_filter.empty()) args = {"--filter", a_filter};
      relay_a_ = std::make_unique<kit::RelayBridge>(btvirt_.socket_path(), a_.root + "/ttyBT", args);
      ASSERT_TRUE(relay_a_->ok());
    }
    if (b_filter.empty()) {
      bridge_b_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), b_.root + "/ttyBT");
      ASSERT_TRUE(bridge_b_->ok());
    } else {
      relay_b_ = std::make_unique<kit::RelayBridge>(btvirt_.socket_path(), b_.root + "/ttyBT",
                                                    std::vector<std::string>{"--filter", b_filter});
      ASSERT_TRUE(relay_b_->ok());
    }
    for (Side *s : {&a_, &b_}) ASSERT_NO_FATAL_FAILURE(launch(*s));
    started_ = true;
  }
  // vexd on the side's tty: up, capturing, its address known. A restart appends to the same
  // log: the daemon is up once it has started its modules once more than before.
  void launch(Side &s) {
    const size_t runs = s.vexd ? s.vexd->log_count("Starting BTA sub modules") : 0;
    if (s.vexd) s.vexd->set_prop("service.zelk.bt.srv_active", "0");
    kit::Vexd::Options opt;
    opt.root = s.root;
    opt.tty = s.root + "/ttyBT";
    opt.args = {"-hb", "921600"};
    s.vexd = std::make_unique<kit::Vexd>(opt);
    ASSERT_TRUE(s.vexd->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60)))
        << s.name << "\n" << s.vexd->log();
    ASSERT_TRUE(s.vexd->wait_log_count("Starting BTA sub modules", runs + 1, std::chrono::seconds(60)))
        << s.vexd->log();
    // The capture starts through test mode's capture request.
    s.ctl_ok("attach TEST send 0x1165 01 00 00 00 wait 0x11ED 1");
    s.capturing = true;
    std::string out = s.ctl_ok("local-info wait LOCAL_INFO");
    s.addr = field_of(out, "SIG LOCAL_INFO", "addr");
    ASSERT_EQ(s.addr.size(), 17u) << out;
  }
  void TearDown() override {
    if (!started_) return;
    for (Side *s : {&a_, &b_}) s->stop_capture();
    for (Side *s : {&a_, &b_}) EXPECT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
    for (Side *s : {&a_, &b_}) s->keep_output();
    check_captures_and_secrets();
    if (HasFailure())
      for (Side *s : {&a_, &b_}) {
        std::string log = s->vexd->log();
        std::cerr << "---- " << s->name << " log (end)\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
      }
  }

  // tshark and btmon read both captures: nothing malformed; no secret anywhere.
  void check_captures_and_secrets() {
    for (Side *s : {&a_, &b_}) {
      EXPECT_FALSE(s->captures().empty()) << s->name << ": no capture";
      for (const std::string &cap : s->captures()) check_capture(*s, cap);
    }
  }
  void check_capture(Side &side, const std::string &cap) {
    Side *s = &side;
    {
      std::string out;
      ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
      EXPECT_EQ(out, "") << s->name;
      ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &out), 0);
      EXPECT_EQ(out.find("alformed"), std::string::npos) << s->name;
      EXPECT_EQ(out.find("invalid"), std::string::npos) << s->name;
      // Link keys and PINs as tshark reads them: only zeros, the capture writer removed them.
      for (const char *f : {"bthci_evt.link_key", "bthci_cmd.link_key", "bthci_cmd.pin_code"}) {
        std::string v = tshark(cap, f, f);
        for (char c : v) EXPECT_TRUE(c == '0' || c == ',' || c == ':' || c == '\n') << s->name << " " << f;
      }
      std::vector<std::string> texts = s->outputs;
      texts.push_back(s->vexd->log());  // every run's lines: the log file is appended to
      std::ifstream c(cap, std::ios::binary);
      texts.emplace_back((std::istreambuf_iterator<char>(c)), std::istreambuf_iterator<char>());
      for (const std::string &secret : secrets_) {
        for (const std::string &t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << s->name << ": a secret";
      }
    }
  }
  // A key (32 hex digits as the key file holds it): raw, in both byte orders, as hex in
  // either case and with or without separators.
  void add_key_secret(const std::string &hex32) {
    if (hex32.size() != 32) return;
    std::string raw;
    for (size_t i = 0; i < 32; i += 2) raw.push_back(static_cast<char>(std::stoi(hex32.substr(i, 2), nullptr, 16)));
    for (std::string k : {raw, std::string(raw.rbegin(), raw.rend())}) {
      secrets_.push_back(k);
      std::string lo, lo_sp, up_sp;
      char b[4];
      for (size_t i = 0; i < k.size(); ++i) {
        std::snprintf(b, sizeof(b), "%02x", static_cast<uint8_t>(k[i]));
        lo += b;
        lo_sp += (i ? " " : "") + std::string(b);
        std::snprintf(b, sizeof(b), "%02X", static_cast<uint8_t>(k[i]));
        up_sp += (i ? " " : "") + std::string(b);
      }
      secrets_.push_back(lo);
      secrets_.push_back(lo_sp);
      secrets_.push_back(up_sp);
      std::string up = lo;
      for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      secrets_.push_back(up);
    }
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  std::unique_ptr<kit::Bridge> bridge_a_, bridge_b_;
  std::unique_ptr<kit::RelayBridge> relay_a_, relay_b_;
  Side a_ = named("A"), b_ = named("B");
  bool started_ = false;
  std::vector<std::string> secrets_;
};

TEST_F(BtappSystem, ServesTheFrameworkAndFindsThePeer) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (Side *s : {&a_, &b_}) {
    std::string out;
    ASSERT_EQ(run_command("nsenter -t " + std::to_string(s->vexd->pid()) + " -n ss -xl 2>&1", &out), 0);
    EXPECT_NE(out.find("@zelk.bt.vexif.9000"), std::string::npos) << out;
    out = s->ctl_ok("attach DTUN attach DM");
    EXPECT_NE(out.find("REGISTER DTUN status 0"), std::string::npos) << out;
    EXPECT_NE(out.find("REGISTER DM status 0"), std::string::npos) << out;
  }
  EXPECT_NE(a_.addr, b_.addr);

  // B: its name, then modes 0, 1 and 2, each a Write Scan Enable.
  b_.ctl_ok("name peer-phone mode 0 mode 1 mode 2");
  // A's inquiry: started first, B found (address, RSSI, class as the inquiry result
  // carries them), B's name, complete last.
  std::string out = a_.ctl_ok("discover wait DISCOVERY_COMPLETE");
  std::vector<std::string> sigs = lines_with(out, "SIG ");
  ASSERT_GE(sigs.size(), 3u) << out;
  EXPECT_EQ(sigs.front(), "SIG DISCOVERY_STARTED");
  EXPECT_EQ(sigs.back(), "SIG DISCOVERY_COMPLETE");
  const std::string found = field_of(out, "SIG DEVICE_FOUND addr=" + b_.addr, "addr");
  EXPECT_EQ(found, b_.addr) << out;
  EXPECT_NE(out.find("SIG RMT_NAME addr=" + b_.addr + " name=\"peer-phone\""), std::string::npos) << out;
  const std::string rssi = field_of(out, "SIG DEVICE_FOUND addr=" + b_.addr, "rssi");
  const std::string cls = field_of(out, "SIG DEVICE_FOUND addr=" + b_.addr, "class");

  for (Side *s : {&a_, &b_}) s->stop_capture();
  const std::string cap_a = a_.capture(), cap_b = b_.capture();
  // Each mode sets discoverability and connectability, each with a Write Scan Enable: the
  // value settles at 0x00, 0x02, 0x03.
  std::istringstream scans(tshark(cap_b, "bthci_cmd.opcode == 0x0c1a", "bthci_cmd.scan_enable"));
  std::vector<std::string> settled;
  for (std::string v; std::getline(scans, v);)
    if (settled.empty() || settled.back() != v) settled.push_back(v);
  EXPECT_EQ(settled, (std::vector<std::string>{"0x00", "0x02", "0x03"}));
  // btmon reads the same values from the captures.
  {
    std::vector<std::string> mon;
    for (const auto &v : btmon_values(cap_b, "(0x03|0x001a)", "Scan enable")) mon.push_back(bracketed(v));
    std::string wire = tshark(cap_b, "bthci_cmd.opcode == 0x0c1a", "bthci_cmd.scan_enable");
    std::replace(wire.begin(), wire.end(), '\n', ',');
    EXPECT_EQ(joined(mon), wire);
    EXPECT_EQ(joined(btmon_values(cap_b, "(0x03|0x0013)", "Name")), "peer-phone");
    const std::vector<std::string> lap = btmon_values(cap_a, "(0x01|0x0001)", "Access code");
    ASSERT_EQ(lap.size(), 1u);
    EXPECT_EQ(lap[0].substr(0, 8), "0x9e8b33");
    EXPECT_EQ(joined(btmon_values(cap_a, "(0x01|0x0001)", "Length")), "12.80s (0x0a)");
  }
  EXPECT_EQ(tshark(cap_b, "bthci_cmd.opcode == 0x0c13", "bthci_cmd.device_name"), "peer-phone");
  EXPECT_EQ(tshark(cap_a, "bthci_cmd.opcode == 0x0401", "bthci_cmd.lap"), "0x9e8b33");
  EXPECT_EQ(tshark(cap_a, "bthci_cmd.opcode == 0x0401", "bthci_cmd.inq_length"), "10");
  // At most 25 responses: BTM counts them itself (the command asks for no limit).
  EXPECT_TRUE(a_.vexd->wait_log("BTM_StartInquiry: mode: 0, dur: 10, rsps: 25"));
  // The result as the controller reported it (first result from B).
  std::string wire_rssi = tshark(cap_a, "bthci_evt.bd_addr == " + b_.addr, "bthci_evt.rssi");
  wire_rssi = wire_rssi.substr(0, wire_rssi.find('\n'));
  EXPECT_EQ(wire_rssi, rssi);
  std::string wire_cls = tshark(cap_a, "bthci_evt.bd_addr == " + b_.addr, "btcommon.cod.class_of_device");
  wire_cls = wire_cls.substr(0, wire_cls.find('\n'));
  EXPECT_EQ(std::stoul(wire_cls.empty() ? "0" : wire_cls, nullptr, 16), std::stoul(cls.empty() ? "1" : cls, nullptr, 16))
      << wire_cls << " " << cls;
  // btmon: the first inquiry result's RSSI and class, as vexctl printed them.
  const std::vector<std::string> mon_rssi = btmon_values(cap_a, "Inquiry Result", "RSSI");
  const std::vector<std::string> mon_cls = btmon_values(cap_a, "Inquiry Result", "Class");
  ASSERT_FALSE(mon_rssi.empty());
  ASSERT_FALSE(mon_cls.empty());
  EXPECT_EQ(mon_rssi[0].substr(0, mon_rssi[0].find(' ')), rssi);
  EXPECT_EQ(std::stoul(mon_cls[0], nullptr, 16), std::stoul(cls.empty() ? "1" : cls, nullptr, 16));
}

// Secure Simple Pairing, numeric comparison. A's relay adds the peer's host features to the
// name request as a controller does, so A's device manager knows B pairs simply before the
// link comes up.
TEST_F(BtappSystem, SspBondingConfirmsOnBoth) {
  ASSERT_NO_FATAL_FAILURE(start("", "host-ssp"));
  b_.ctl_ok("mode 2");
  const std::string keys_a = tree_.root() + "/A.keys", keys_b = tree_.root() + "/B.keys";
  Background bg(b_, "attach DTUN framework ssp=accept keys " + keys_b + " wait AUTH_COMP");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "") << bg.finish() << b_.outputs.back();
  std::string out = a_.ctl_ok("framework ssp=accept keys " + keys_a + " bond " + b_.addr + " 0x5a020c wait AUTH_COMP");
  ASSERT_EQ(bg.finish(), 0) << b_.outputs.back();
  const std::string out_b = b_.outputs.back();
  EXPECT_NE(relay_a_->expect("host-ssp notified " + b_.addr), "");
  struct Seen {
    Side *side, *peer;
    const std::string &out;
  } seen[] = {{&a_, &b_, out}, {&b_, &a_, out_b}};
  for (const Seen &v : seen) {
    SCOPED_TRACE(v.side->name);
    const std::string at = "addr=" + v.peer->addr;
    EXPECT_NE(v.out.find("SIG RMT_NAME " + at), std::string::npos) << v.out;
    EXPECT_EQ(field_of(v.out, "SIG SSP_CFM_REQ " + at, "just_works"), "0") << v.out;
    EXPECT_NE(v.out.find("ANSWER SSP_CFM_REQ " + at + " accept=1"), std::string::npos) << v.out;
    EXPECT_EQ(field_of(v.out, "SIG AUTH_COMP", "status"), "0") << v.out;
    EXPECT_EQ(field_of(v.out, "SIG AUTH_COMP", "key_present"), "1") << v.out;
    EXPECT_EQ(field_of(v.out, "SIG AUTH_COMP", "addr"), v.peer->addr) << v.out;
  }
  // Both show the same value, and the key is of one type on both sides.
  EXPECT_EQ(field_of(out, "SIG SSP_CFM_REQ", "value"), field_of(out_b, "SIG SSP_CFM_REQ", "value"));
  EXPECT_EQ(field_of(out, "SIG AUTH_COMP", "key_type"), field_of(out_b, "SIG AUTH_COMP", "key_type"));
  const std::string ka = key_of(keys_a, b_.addr), kb = key_of(keys_b, a_.addr);
  EXPECT_EQ(ka.size(), 32u);
  EXPECT_TRUE(ka == kb) << "the key files hold different keys";
  add_key_secret(ka);
  // The requirement each side's IO_CAP_REQ reported is the one its controller was given.
  for (const Seen &v : seen) {
    v.side->stop_capture();
    const std::string cap = v.side->capture();
    const std::string req = field_of(v.out, "SIG IO_CAP_REQ", "auth_req");
    EXPECT_EQ(tshark(cap, "bthci_cmd.opcode == 0x042b", "bthci_cmd.auth_requirements"), req)
        << v.side->name << "\n" << v.out;
    // btmon agrees with both, and on the key type the controller notified.
    const std::vector<std::string> mon = btmon_values(cap, "(0x01|0x002b)", "Authentication");
    ASSERT_EQ(mon.size(), 1u);
    EXPECT_EQ(std::stoul(bracketed(mon[0]), nullptr, 16), std::stoul(req.empty() ? "99" : req));
    const std::vector<std::string> type = btmon_values(cap, "Link Key Notification (0x18)", "Key type");
    ASSERT_EQ(type.size(), 1u);
    EXPECT_EQ(std::stoul(bracketed(type[0]), nullptr, 16), std::stoul(field_of(v.out, "SIG AUTH_COMP", "key_type")));
    EXPECT_EQ(tshark(cap, "bthci_evt.code == 0x18", "bthci_evt.key_type"), bracketed(type[0]));
    // The value shown for comparison is the one the controller gave.
    const std::vector<std::string> value = btmon_values(cap, "User Confirmation Request (0x33)", "Passkey");
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(std::to_string(std::stoul(value[0])), field_of(v.out, "SIG SSP_CFM_REQ", "value"));
  }
}

// B refuses the comparison: the bonding fails on both sides and neither keeps a key.
TEST_F(BtappSystem, SspRefusedFailsOnBoth) {
  ASSERT_NO_FATAL_FAILURE(start("", "host-ssp"));
  b_.ctl_ok("mode 2");
  Background bg(b_, "attach DTUN framework ssp=refuse wait AUTH_COMP");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "") << bg.finish() << b_.outputs.back();
  std::string out;
  EXPECT_NE(a_.ctl("framework ssp=accept bond " + b_.addr + " 0x5a020c wait AUTH_COMP", &out), 0) << out;
  EXPECT_NE(bg.finish(), 0) << b_.outputs.back();
  const std::string out_b = b_.outputs.back();
  EXPECT_NE(out_b.find("ANSWER SSP_CFM_REQ addr=" + a_.addr + " accept=0"), std::string::npos) << out_b;
  for (const std::string *o : std::vector<const std::string *>{&out, &out_b}) {
    EXPECT_NE(o->find("FAILED AUTH_COMP status="), std::string::npos) << *o;
    EXPECT_EQ(field_of(*o, "SIG AUTH_COMP", "key_present"), "0") << *o;
  }
}

// Legacy pairing: B's controller looks legacy (the relay clears its SSP feature bit).
class BtappPin : public BtappSystem {
 protected:
  void SetUp() override {
    BtappSystem::SetUp();
    secrets_ = {kPin, "38 33 35 31", "38333531"};
  }
  // A bonds with B, both answering the same PIN, each keeping its key file; A's output in out.
  void bond_same_pin(const std::string &keys_a, const std::string &keys_b, std::string *out) {
    Background bg(b_, std::string("attach DTUN framework pin=") + kPin + " keys " + keys_b + " wait AUTH_COMP");
    ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "") << bg.finish() << b_.outputs.back();
    *out = a_.ctl_ok(std::string("framework pin=") + kPin + " keys " + keys_a + " bond " + b_.addr + " 0x5a020c wait AUTH_COMP");
    ASSERT_EQ(bg.finish(), 0);
  }
};

TEST_F(BtappPin, SamePinBondsWithEqualKeys) {
  ASSERT_NO_FATAL_FAILURE(start("ssp-off"));
  b_.ctl_ok("mode 2");
  const std::string keys_a = tree_.root() + "/A.keys", keys_b = tree_.root() + "/B.keys";
  std::string out;
  ASSERT_NO_FATAL_FAILURE(bond_same_pin(keys_a, keys_b, &out));
  EXPECT_NE(out.find("SIG PIN_REQ addr=" + b_.addr), std::string::npos) << out;
  EXPECT_NE(b_.outputs.back().find("SIG PIN_REQ addr=" + a_.addr), std::string::npos) << b_.outputs.back();
  EXPECT_NE(out.find("SIG AUTH_COMP status=0 key_present=1"), std::string::npos) << out;
  const std::string ka = key_of(keys_a, b_.addr), kb = key_of(keys_b, a_.addr);
  EXPECT_EQ(ka.size(), 32u);
  EXPECT_TRUE(ka == kb) << "the key files hold different keys";
  add_key_secret(ka);
}

// Stored keys across a restart: both daemons start again on the same controllers (behind
// relays, which outlive the daemons' ttys) and each adds its key file's peer; B, legacy,
// asks for authentication at every connection (security mode 3, set through the DM
// subsystem). A's service search pages B and A's controller asks for the key: A answers
// with the stored key (Link Key Request Reply), no PIN asked. btvirt goes no further with
// a key given while it pages (only a PIN pairing completes such a connection), so the
// search's own answer is not awaited.
TEST_F(BtappPin, StoredKeysAnswerAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start("ssp-off", "", true));
  b_.ctl_ok("mode 2");
  const std::string keys_a = tree_.root() + "/A.keys", keys_b = tree_.root() + "/B.keys";
  std::string bonded;
  ASSERT_NO_FATAL_FAILURE(bond_same_pin(keys_a, keys_b, &bonded));
  const std::string key = key_of(keys_a, b_.addr);
  ASSERT_EQ(key.size(), 32u);
  add_key_secret(key);
  for (Side *s : {&a_, &b_}) {
    s->stop_capture();
    ASSERT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
    s->keep_output();
    const std::string addr = s->addr;
    ASSERT_NO_FATAL_FAILURE(launch(*s));
    ASSERT_EQ(s->addr, addr);
  }
  a_.ctl_ok("add-dev " + keys_a);
  b_.ctl_ok("add-dev " + keys_b + " attach DM security-mode 3 mode 2");
  const size_t asked = a_.vexd->log_count("btm_sec_link_key_request()  BDA");
  a_.ctl_ok("services " + b_.addr);
  ASSERT_TRUE(a_.vexd->wait_log_count("btm_sec_link_key_request()  BDA", asked + 1, std::chrono::seconds(30)))
      << a_.vexd->log();
  for (Side *s : {&a_, &b_}) s->stop_capture();
  EXPECT_EQ(tshark(b_.capture(), "bthci_cmd.opcode == 0x0c20", "bthci_cmd.auth_enable"), "0x01");
  const std::string cap = a_.capture();
  EXPECT_NE(tshark(cap, "bthci_evt.code == 0x17", "frame.number"), "");      // Link Key Request
  EXPECT_NE(tshark(cap, "bthci_cmd.opcode == 0x040b", "frame.number"), "");  // its reply, with the key
  EXPECT_EQ(tshark(cap, "bthci_cmd.opcode == 0x040c", "frame.number"), "");  // never refused
  EXPECT_EQ(tshark(cap, "bthci_evt.code == 0x16", "frame.number"), "");      // no PIN Code Request
}

// A's authentication fails with 5 (authentication failure). B, the responder, answers its
// PIN request; the failure is reported to the side that bonds.
TEST_F(BtappPin, DifferentPinsFailWithStatus5) {
  ASSERT_NO_FATAL_FAILURE(start("ssp-off"));
  b_.ctl_ok("mode 2");
  secrets_.push_back("5937");
  Background bg(b_, "attach DTUN framework pin=5937 wait PIN_REQ");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "");
  std::string out;
  EXPECT_EQ(a_.ctl(std::string("framework pin=") + kPin + " bond " + b_.addr + " 0x5a020c wait AUTH_COMP", &out), 6)
      << out;
  EXPECT_NE(out.find("SIG PIN_REQ addr=" + b_.addr), std::string::npos) << out;
  EXPECT_NE(out.find("FAILED AUTH_COMP status=5"), std::string::npos) << out;
  EXPECT_EQ(bg.finish(), 0) << b_.outputs.back();
  EXPECT_NE(b_.outputs.back().find("ANSWER PIN_REQ addr=" + a_.addr + " pin len=4"), std::string::npos);
}

TEST_F(BtappPin, RefusedPinGivesLinkDownReason5) {
  ASSERT_NO_FATAL_FAILURE(start("ssp-off"));
  b_.ctl_ok("mode 2");
  Background bg(b_, "attach DTUN framework pin=refuse wait LINK_DOWN reason=5");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "") << bg.finish() << b_.outputs.back();
  std::string out;
  a_.ctl(std::string("framework pin=") + kPin + " bond " + b_.addr + " 0x5a020c wait AUTH_COMP", &out);
  EXPECT_NE(out.find("SIG AUTH_COMP status="), std::string::npos) << out;
  EXPECT_EQ(field_of(out, "SIG AUTH_COMP", "status") == "0", false) << out;
  EXPECT_EQ(bg.finish(), 0);
  EXPECT_NE(b_.outputs.back().find("SIG LINK_DOWN addr=" + a_.addr + " reason=5"), std::string::npos)
      << b_.outputs.back();
}

// Discovery bookkeeping: a service search during an inquiry is busy at once; a channel
// search cancels the inquiry, answers, and the inquiry starts again.
TEST_F(BtappSystem, ServiceRequestsDuringAnInquiry) {
  ASSERT_NO_FATAL_FAILURE(start());
  b_.ctl_ok("mode 2");
  std::string out = a_.ctl_ok("discover wait DISCOVERY_STARTED services " + b_.addr +
                              " wait RMT_SERVICES success=0 busy=1 cancel-discovery");
  EXPECT_NE(out.find("SIG RMT_SERVICES success=0 busy=1"), std::string::npos) << out;
  out = a_.ctl_ok("discover wait DISCOVERY_STARTED service-channel " + b_.addr +
                  " 0x1101 wait RMT_SERVICE_CHANNEL wait DISCOVERY_STARTED wait DISCOVERY_COMPLETE");
  std::vector<std::string> sigs = lines_with(out, "SIG ");
  size_t chan = 0, restart = 0, complete = 0, n = 0;
  for (const auto &l : sigs) {
    ++n;
    if (l.rfind("SIG RMT_SERVICE_CHANNEL", 0) == 0 && chan == 0) chan = n;
    if (l == "SIG DISCOVERY_STARTED" && chan != 0 && restart == 0) restart = n;
    if (l == "SIG DISCOVERY_COMPLETE" && complete == 0) complete = n;
  }
  EXPECT_NE(chan, 0u) << out;
  EXPECT_GT(restart, chan) << out;
  EXPECT_GT(complete, restart) << out;  // no DISCOVERY_COMPLETE for the cancelled inquiry
  // Peek/poke of length 3, and one whose length runs past the message: no vendor command.
  a_.ctl_ok("attach DM send VEXIF_DM_CMD 03 00 00 00 3f 00 0a 00 send VEXIF_DM_CMD 20 00 00 00 3f 00 0a 00 01 00 00 20 00 "
            "local-info wait LOCAL_INFO");
  a_.stop_capture();
  EXPECT_EQ(tshark(a_.capture(), "bthci_cmd.opcode == 0xfc0a", "frame.number"), "");
}

}  // namespace
