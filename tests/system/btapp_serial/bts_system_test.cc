// The RFCOMM socket service end to end: two vexd daemons on btvirt, each in its own network
// namespace, driven only through vexctl (a shell holding DTUN and BTS as a framework client
// does, and data-listen / data-connect moving the bytes). Each daemon writes a btsnoop
// capture; tshark and btmon read them. No payload byte may show in a log.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kBulk = 1 << 20;
const char kSerialUuid[] = "00001101-0000-1000-8000-00805f9b34fb";

struct Side {
  explicit Side(std::string n) : name(std::move(n)) {}
  std::string name, root, addr;
  std::unique_ptr<kit::Bridge> bridge;
  std::unique_ptr<kit::Vexd> vexd;
  kit::Process shell;
  std::string vexctl_cmd() const {
    return "nsenter -t " + std::to_string(vexd->pid()) + " -n '" + build_path("tools/vexctl/vexctl") + "' -t 40000";
  }
  int ctl(const std::string &args, std::string *out) const { return run_command(vexctl_cmd() + " " + args + " 2>&1", out); }
  std::string ctl_ok(const std::string &args) const {
    std::string out;
    EXPECT_EQ(ctl(args, &out), 0) << name << ": vexctl " << args << "\n" << out;
    return out;
  }
  // A shell session: DTUN attached at its start, every verb's subsystem attached on its use.
  void start_shell() { shell.start(shell_spec()); }
  kit::Process::Spec shell_spec() const {
    kit::Process::Spec spec;
    // nsenter runs vexctl in its own place: a signal to the process reaches vexctl itself.
    spec.argv = {"nsenter", "-t", std::to_string(vexd->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t", "40000",
                 "shell"};
    spec.err_file = root + "/shell.err";
    spec.lines = true;
    spec.stdin_pipe = true;
    return spec;
  }
  // The first shell line from now on starting with prefix; the test fails without it.
  std::string expect(const std::string &prefix, milliseconds bound = seconds(40)) {
    std::string line = shell.expect(prefix, bound);
    EXPECT_NE(line, "") << name << ": no line " << prefix << "\n" << transcript();
    return line;
  }
  std::string transcript() const {
    std::string all;
    for (const auto &l : shell.seen()) all += l + "\n";
    return all + read_file_abs(root + "/shell.err");
  }
};

// A data command of side s on port: its standard input the file in and then what the test
// holds open (so that the channel stays up until the test has seen both ways), its output out.
struct DataPipe {
  kit::Process proc;
  std::string err;
  DataPipe(const Side &s, const std::string &cmd, int port, const std::string &in, const std::string &out)
      : DataPipe(s, cmd, std::to_string(port), in, out) {}
  DataPipe(const Side &s, const std::string &cmd, const std::string &port, const std::string &in,
           const std::string &out) {
    err = out + ".err";
    kit::Process::Spec spec;
    spec.argv = {"sh", "-c",
                 "cat '" + in + "' - | " + s.vexctl_cmd() + " " + cmd + " " + port + " > '" + out +
                     "' 2> '" + err + "'"};
    spec.stdin_pipe = true;
    proc.start(spec);
  }
};

std::string make_payload(const std::string &path, uint32_t seed) {
  std::string b(kBulk, '\0');
  for (char &c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  std::ofstream(path, std::ios::binary) << b;
  return b;
}

// A reader of side s's data channel on port: vexctl itself (nsenter runs it in its place, so
// that SIGUSR1 pauses and resumes it), its input held by the test, its output out.
kit::Process::Spec reader_spec(const Side &s, const std::string &port, const std::string &out) {
  kit::Process::Spec spec;
  spec.argv = {"nsenter", "-t", std::to_string(s.vexd->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t", "60000",
               "data-connect", port};
  spec.stdin_pipe = true;
  spec.out_file = out;
  spec.err_file = out + ".err";
  return spec;
}

// True once the file in dir holds at least n bytes (bounded).
bool grows_to(const std::string &dir, const std::string &path, size_t n) {
  return kit::wait_in_dir(dir, [&] {
    std::error_code e;
    const auto size = std::filesystem::file_size(path, e);
    return !e && size >= n;
  }, seconds(50));
}

std::string file_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// "" when equal, else where they part (never the bytes themselves).
std::string first_difference(const std::string &got, const std::string &want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  size_t again = std::string::npos;
  if (i < got.size()) again = want.find(got.substr(i, 64));
  return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) + ", equal up to " +
         std::to_string(i) + ", what follows there is at " +
         (again == std::string::npos ? std::string("no place") : std::to_string(again)) + " of the file";
}

// Each end's output (dir/a.out, dir/b.out) comes whole and equal to the other's payload; each
// end stays up until both are.
void expect_both_whole(const std::string &dir, const std::string &pa, const std::string &pb, const DataPipe &a,
                       const DataPipe &b) {
  auto whole = [&](const std::string &f) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(f, ec);
    return !ec && n >= kBulk;
  };
  EXPECT_TRUE(kit::wait_in_dir(dir, [&] { return whole(dir + "/a.out") && whole(dir + "/b.out"); }, seconds(50)))
      << file_text(a.err) << file_text(b.err);
  EXPECT_EQ(first_difference(file_text(dir + "/a.out"), pb), "") << "A did not get B's file whole";
  EXPECT_EQ(first_difference(file_text(dir + "/b.out"), pa), "") << "B did not get A's file whole";
}

std::string hex(const std::string &s, bool upper, const char *sep) {
  std::string o;
  char b[4];
  for (size_t i = 0; i < s.size(); ++i) {
    std::snprintf(b, sizeof(b), upper ? "%02X" : "%02x", static_cast<uint8_t>(s[i]));
    o += (i ? sep : "") + std::string(b);
  }
  return o;
}

std::string tshark(const std::string &cap, const std::string &filter, const std::string &field) {
  std::string out;
  run_command("tshark -r '" + cap + "' -Y '" + filter + "' -T fields -E occurrence=a -E separator=, -e " + field +
                  " 2>/dev/null",
              &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Lines of text holding needle.
size_t count_lines(const std::string &text, const std::string &needle) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += l.find(needle) != std::string::npos;
  return n;
}

// btmon's RFCOMM multiplexer messages of a type ("(0x20)" parameter negotiation, "(0x38)"
// modem status), commands and responses alike as tshark counts them.
size_t mcc_count(const std::string &mon, const std::string &type) {
  size_t n = 0;
  std::istringstream in(mon);
  for (std::string l; std::getline(in, l);)
    n += l.find("MCC Message type: ") != std::string::npos && l.find(type) != std::string::npos;
  return n;
}

// "" when the texts are equal, else their first differing lines (by number): a long text's
// mismatch stays readable.
std::string first_line_difference(const std::string &a, const std::string &b) {
  if (a == b) return "";
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ga = static_cast<bool>(std::getline(ia, la)), gb = static_cast<bool>(std::getline(ib, lb));
    if (!ga) la = "(end)";
    if (!gb) lb = "(end)";
    if (la != lb || (!ga && !gb)) return "line " + std::to_string(n) + ": tshark " + la + ", btmon " + lb;
  }
}

// A capture's RFCOMM frames, one line per field group in frame order, as tshark reads them:
// "dlci D" for each frame, "credits N" where it carries credits, "pn D CL SIZE K" for a
// parameter negotiation, "msc D FC RTC RTR IC DV" for a modem status; numbers in decimal.
std::string rfcomm_fields_tshark(const std::string &cap) {
  std::string out, r;
  run_command("tshark -r '" + cap + "' -Y btrfcomm -T fields -E separator=, -e btrfcomm.dlci -e btrfcomm.credits "
              "-e btrfcomm.mcc.cmd -e btrfcomm.mcc.dlci -e btrfcomm.pn.cl -e btrfcomm.max_frame_size "
              "-e btrfcomm.error_recovery_mode -e btrfcomm.msc.fc -e btrfcomm.msc.rtc -e btrfcomm.msc.rtr "
              "-e btrfcomm.msc.ic -e btrfcomm.msc.dv 2>/dev/null",
              &out);
  auto num = [](const std::string &v) { return v.empty() ? std::string("?") : std::to_string(std::stoul(v, nullptr, 0)); };
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::vector<std::string> f;
    std::istringstream fs(l);
    for (std::string x; std::getline(fs, x, ',');) f.push_back(x);
    f.resize(12);
    r += "dlci " + num(f[0]) + "\n";
    if (!f[1].empty()) r += "credits " + num(f[1]) + "\n";
    if (f[2] == "0x20") r += "pn " + num(f[3]) + " " + num(f[4]) + " " + num(f[5]) + " " + num(f[6]) + "\n";
    if (f[2] == "0x38")
      r += "msc " + num(f[3]) + " " + num(f[7]) + " " + num(f[8]) + " " + num(f[9]) + " " + num(f[10]) + " " +
           num(f[11]) + "\n";
  }
  return r;
}

// The same lines as btmon prints the frames.
std::string rfcomm_fields_btmon(const std::string &mon) {
  std::string r;
  std::smatch m;
  const std::regex addr(R"(^\s+Address: 0x[0-9a-f]+ cr \d dlci 0x([0-9a-f]+))"), credits(R"(^\s+Credits: (\d+))"),
      pn1(R"(^\s+dlci (\d+) frame_type \d+ credit_flow (\d+) pri \d+)"),
      pn2(R"(^\s+ack_timer \d+ frame_size (\d+) max_retrans \d+ credits (\d+))"), msc1(R"(^\s+dlci (\d+)\s*$)"),
      msc2(R"(^\s+fc (\d) rtc (\d) rtr (\d) ic (\d) dv (\d))");
  std::string pending;  // the first line's part of a two-line message
  std::istringstream in(mon);
  for (std::string l; std::getline(in, l);) {
    if (std::regex_search(l, m, addr)) r += "dlci " + std::to_string(std::stoul(m[1], nullptr, 16)) + "\n";
    else if (std::regex_search(l, m, credits)) r += "credits " + std::string(m[1]) + "\n";
    else if (std::regex_search(l, m, pn1)) pending = "pn " + std::string(m[1]) + " " + std::string(m[2]);
    else if (std::regex_search(l, m, pn2) && !pending.empty()) {
      r += pending + " " + std::string(m[1]) + " " + std::string(m[2]) + "\n";
      pending.clear();
    } else if (std::regex_search(l, m, msc1)) pending = "msc " + std::string(m[1]);
    else if (std::regex_search(l, m, msc2) && !pending.empty()) {
      r += pending + " " + std::string(m[1]) + " " + std::string(m[2]) + " " + std::string(m[3]) + " " +
           std::string(m[4]) + " " + std::string(m[5]) + "\n";
      pending.clear();
    }
  }
  return r;
}

class BtsSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
    for (Side *s : {&a_, &b_}) {
      s->root = tree_.root() + "/" + s->name;
      kit::lay_vexd_tree(s->root);
      std::filesystem::create_directories(s->root + "/mnt/sdcard");
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
      // The glue's event lines (read at start): which channel was held, when it drained.
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.TRC_BTAPP") << "5";
      if (dg_) std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.module_mask") << "0x050401F2 0x00000040";
      if (dg_ && s == &a_) {
        // A's modem on its stand-in, served by the fake modem (answers a dial, then echoes).
        std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.modem_link") << "unix";
        std::filesystem::create_directories(s->root + "/dev/socket");
        kit::Process::Spec ms;
        ms.argv = {build_path("tests/rig/fake_modem/fake_modem"), s->root + "/dev/socket/btmodem", modem_rec()};
        ms.lines = true;
        ASSERT_TRUE(modem_.start(ms));
        ASSERT_NE(modem_.expect("fake_modem: ready", seconds(10)), "");
      }
      s->bridge = std::make_unique<kit::Bridge>(btvirt_.socket_path(), s->root + "/ttyBT");
      ASSERT_TRUE(s->bridge->ok());
      kit::Vexd::Options opt;
      opt.root = s->root;
      opt.tty = s->root + "/ttyBT";
      opt.args = {"-hb", "921600"};
      s->vexd = std::make_unique<kit::Vexd>(opt);
    }
    for (Side *s : {&a_, &b_}) {
      ASSERT_TRUE(s->vexd->wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) << s->vexd->log();
      ASSERT_TRUE(s->vexd->wait_log("Starting BTA sub modules", seconds(60))) << s->vexd->log();
      s->ctl_ok("attach TEST send 0x1165 01 00 00 00 wait 0x11ED 1 unregister TEST");
      std::string out = s->ctl_ok("local-info wait LOCAL_INFO mode 2 unregister DTUN");
      std::istringstream in(out);
      for (std::string line; std::getline(in, line);)
        if (line.rfind("SIG LOCAL_INFO", 0) == 0) s->addr = kit::field(line, "addr");
      ASSERT_EQ(s->addr.size(), 17u) << out;
    }
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    for (Side *s : {&a_, &b_}) {
      if (s->shell.running()) {
        s->shell.close_stdin();
        s->shell.wait(seconds(20));
      }
    }
    for (Side *s : {&a_, &b_}) {
      std::string out;
      s->ctl("attach TEST send 0x1165 00 00 00 00 wait 0x11ED 1 unregister TEST", &out);
    }
    for (Side *s : {&a_, &b_}) EXPECT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
    if (HasFailure())
      for (Side *s : {&a_, &b_}) {
        std::string log = s->vexd->log();
        std::cerr << "---- " << s->name << " log (end)\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
      }
  }
  std::string capture(const Side &s) const {
    std::vector<std::string> v;
    for (auto &e : std::filesystem::directory_iterator(s.root + "/mnt/sdcard"))
      if (e.path().extension() == ".cfa") v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v.empty() ? "" : v.back();
  }

  std::string modem_rec() const { return tree_.root() + "/modem.rec"; }
  // A's daemon frozen, its shell (the holder of single-client slots) killed, and *next
  // started with vexctl ARGS: under strace, so that the test sees its registration of the
  // subsystem (SUB as strace prints its u16) leave before vexd resumes and finds both the
  // hang-up and the registration in one pass. False when a step failed.
  bool replace_frozen_holder(const std::string &args, const std::string &sub, kit::Process *next) {
    if (!a_.vexd->signal(SIGSTOP)) return false;
    a_.shell.signal(SIGKILL);
    EXPECT_NE(a_.shell.wait(seconds(20)), 0);
    kit::Process::Spec spec;
    spec.argv = {"nsenter", "-t", std::to_string(a_.vexd->pid()), "-n", "strace", "-qq", "-e",
                 "trace=sendto", "-o", a_.root + "/next.trace", build_path("tools/vexctl/vexctl"), "-t", "30000"};
    std::istringstream in(args);
    for (std::string w; in >> w;) spec.argv.push_back(w);
    spec.lines = true;
    // The leak checker of a sanitizer build cannot run under ptrace and would fail the exit.
    spec.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    next->start(spec);
    const bool sent = kit::wait_file_contains(a_.root + "/next.trace", "\\1\\20\\2\\0" + sub);
    EXPECT_TRUE(sent) << file_text(a_.root + "/next.trace");
    return a_.vexd->signal(SIGCONT) && sent;
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  kit::Process modem_;
  Side a_{std::string("A")}, b_{std::string("B")};
  bool started_ = false;
  bool dg_ = false;  // the data gateway in both daemons' module masks
};

// The two daemons with the data gateway (DUN and SPP) in their masks.
class BtsSppSystem : public BtsSystem {
 protected:
  BtsSppSystem() { dg_ = true; }
  // Both sides' shells up as frameworks answering as `framework` says.
  bool start_frameworks(const std::string &framework) {
    for (Side *s : {&a_, &b_}) {
      s->start_shell();
      if (s->expect("REGISTER DTUN status 0").empty()) return false;
      s->shell.send(framework);
    }
    return true;
  }
};

// A listens on rc chan 5 with authentication and encryption and publishes it; B finds the
// channel by SDP and connects: pairing, encryption, CON_IND, the accept, CON_RSP; then 1 MB
// each way at once, equal at both ends. The captures read alike in tshark and btmon, nothing
// malformed, and no log holds a payload byte.
TEST_F(BtsSystem, FileBothWaysOverAnEncryptedRfcommSocket) {
  const std::string dir = tree_.root();
  const std::string pa = make_payload(dir + "/a.in", 7), pb = make_payload(dir + "/b.in", 11);
  for (Side *s : {&a_, &b_}) {
    s->start_shell();
    ASSERT_NE(s->expect("REGISTER DTUN status 0"), "");
    s->shell.send("framework ssp=accept pin=4672");
  }
  a_.shell.send("bts-bind 5 77");
  const std::string bind = a_.expect("BTS BIND_RSP");
  ASSERT_EQ(kit::field(bind, "status"), "0") << bind;
  const int port = std::stoi(kit::field(bind, "port"));
  EXPECT_EQ(port, 9049) << "the first dynamic port of a fresh daemon";
  DataPipe a_data(a_, "data-listen", port, dir + "/a.in", dir + "/a.out");
  ASSERT_TRUE(kit::wait_file_contains(a_data.err, "LISTENING")) << file_text(a_data.err);

  a_.shell.send("bts-listen 5 1 1 0 77 " + std::to_string(port));
  const std::string lst = a_.expect("BTS LISTEN_RSP");
  EXPECT_EQ(kit::field(lst, "status"), "0") << lst;
  EXPECT_EQ(kit::field(lst, "scn"), "5") << lst;
  EXPECT_EQ(kit::field(lst, "lsock"), "77") << lst;
  a_.shell.send(std::string("add-sdp 5 0x10001 ") + kSerialUuid + " SerialPort");
  const std::string rec = a_.expect("SIG SDP_REC_HANDLE");
  EXPECT_EQ(kit::field(rec, "handle"), "0x00010001") << rec;
  EXPECT_NE(kit::field(rec, "record"), "0x00000000") << rec;

  b_.shell.send("service-channel " + a_.addr + " 0x1101");
  const std::string chan = b_.expect("SIG RMT_SERVICE_CHANNEL");
  ASSERT_EQ(kit::field(chan, "channel"), "5") << chan;
  b_.shell.send("bts-connect 5 " + a_.addr + " 1 1 0 88");
  const std::string ind = a_.expect("BTS CON_IND");
  EXPECT_EQ(kit::field(ind, "status"), "0") << ind;
  EXPECT_EQ(kit::field(ind, "addr"), b_.addr) << ind;
  EXPECT_EQ(kit::field(ind, "lsock"), "77") << ind;
  a_.shell.send("bts-accept " + kit::field(ind, "handle"));
  const std::string rsp = b_.expect("BTS CON_RSP");
  ASSERT_EQ(kit::field(rsp, "status"), "0") << rsp;
  EXPECT_EQ(kit::field(rsp, "addr"), a_.addr) << rsp;
  EXPECT_EQ(kit::field(rsp, "socket"), "88") << rsp;
  DataPipe b_data(b_, "data-connect", std::stoi(kit::field(rsp, "port")), dir + "/b.in", dir + "/b.out");

  // Both ways at once; each end stays up until both files are whole.
  expect_both_whole(dir, pa, pb, a_data, b_data);
  for (DataPipe *d : {&a_data, &b_data}) d->proc.close_stdin();
  EXPECT_EQ(a_data.proc.wait(seconds(20)), 0) << file_text(a_data.err);
  EXPECT_EQ(b_data.proc.wait(seconds(20)), 0) << file_text(b_data.err);
  // The pairing the security asked for, on both.
  for (Side *s : {&a_, &b_}) EXPECT_NE(s->transcript().find("SIG AUTH_COMP status=0"), std::string::npos) << s->name;
  b_.shell.send("bts-close 5 88");
  EXPECT_NE(b_.expect("BTS CLOSE_CFM"), "");
  const std::string disc = a_.expect("BTS DISC_IND");
  EXPECT_EQ(kit::field(disc, "socket"), "77") << disc;

  for (Side *s : {&a_, &b_}) {
    s->shell.close_stdin();
    EXPECT_EQ(s->shell.wait(seconds(20)), 0) << s->transcript();
    s->ctl_ok("attach TEST send 0x1165 00 00 00 00 wait 0x11ED 1 unregister TEST");
  }
  for (Side *s : {&a_, &b_}) {
    SCOPED_TRACE(s->name);
    const std::string cap = capture(*s);
    ASSERT_NE(cap, "");
    std::string out;
    ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    std::string mon;
    ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &mon), 0);
    EXPECT_EQ(mon.find("alformed"), std::string::npos);
    EXPECT_EQ(mon.find("invalid"), std::string::npos);
    // The link was encrypted before the data channel opened.
    EXPECT_NE(tshark(cap, "bthci_evt.code == 0x08", "bthci_evt.encryption_enable"), "");
    // The RFCOMM frames: tshark and btmon see the same parameter negotiations and modem
    // status commands, and the data channel on server channel 5.
    const std::string pn = tshark(cap, "btrfcomm.mcc.cmd == 0x20", "frame.number");
    const std::string msc = tshark(cap, "btrfcomm.mcc.cmd == 0x38", "frame.number");
    EXPECT_NE(pn, "");
    EXPECT_NE(msc, "");
    EXPECT_EQ(mcc_count(mon, "(0x20)"), count_lines(pn, "")) << pn;
    EXPECT_EQ(mcc_count(mon, "(0x38)"), count_lines(msc, "")) << msc;
    // Field by field: every frame's DLCI, the credits it gives, each negotiation's DLCI,
    // convergence layer, frame size and initial credits, each modem status's signals.
    const std::string rf = rfcomm_fields_tshark(cap);
    EXPECT_EQ(first_line_difference(rf, rfcomm_fields_btmon(mon)), "");
    EXPECT_NE(rf.find("\ncredits "), std::string::npos) << "credit-based flow on the data channel";
    EXPECT_NE(rf.find("\npn 10 "), std::string::npos) << "the negotiation of channel 5's DLCI";
    EXPECT_NE(tshark(cap, "btrfcomm.channel == 5", "frame.number"), "");
    // The SDP record A published as B's search read it: class 0x1101 and channel 5, in
    // tshark and in btmon.
    EXPECT_NE(tshark(cap, "btsdp", "btsdp.data_element.value.uuid_16").find("0x1101"), std::string::npos);
    EXPECT_EQ(tshark(cap, "btsdp.protocol.channel", "btsdp.protocol.channel"), "5");
    EXPECT_NE(mon.find("Serial Port (0x1101)"), std::string::npos);
    EXPECT_TRUE(std::regex_search(mon, std::regex(R"(RFCOMM \(0x0003\)\n[^\n]*Unsigned Integer[^\n]*\n\s*0x05\n)")));
    // No payload in any log.
    std::vector<std::string> texts = {s->vexd->log(), file_text(s->vexd->out_path()), file_text(s->vexd->err_path()),
                                      s->transcript()};
    for (const std::string *p : {&pa, &pb})
      for (size_t off : {size_t{0}, size_t{4096}, kBulk / 2, kBulk - 64}) {
        const std::string w = p->substr(off, 16);
        for (const std::string &t : texts)
          for (const std::string &form : {w, hex(w, false, ""), hex(w, false, " "), hex(w, true, " ")})
            EXPECT_EQ(t.find(form.substr(0, form.size() > 24 ? 24 : form.size())), std::string::npos)
                << "payload bytes at " << off << " in a log";
      }
  }
}


// The single-client slot of a client that went while vexd could not see it: vexd frozen, the
// holder killed, a new client registering, vexd resumed: the new client gets the slot. A live
// holder still makes a newcomer busy (9).
TEST_F(BtsSystem, ASlotHeldByAClientThatWentIsFreedForTheNext) {
  a_.start_shell();
  ASSERT_NE(a_.expect("REGISTER DTUN status 0"), "");
  std::string out;
  EXPECT_EQ(a_.ctl("local-info", &out), 3) << out;
  EXPECT_NE(out.find("REGISTER DTUN status 9"), std::string::npos) << out;

  kit::Process next;
  ASSERT_TRUE(replace_frozen_holder("local-info wait LOCAL_INFO unregister DTUN", "\\2\\0", &next));
  EXPECT_NE(next.expect("REGISTER DTUN status 0"), "");
  EXPECT_NE(next.expect("SIG LOCAL_INFO addr=" + a_.addr), "");
  EXPECT_EQ(next.wait(seconds(30)), 0);
}


// B's framework stops reading (vexctl paused with SIGUSR1) while A sends: B's vexd keeps what
// the data channel does not take, holds the peer by RFCOMM flow, and still serves its
// framework; resumed, every byte arrives in order.
TEST_F(BtsSystem, APausedReaderHoldsThePeerAndNothingElse) {
  const std::string dir = tree_.root();
  const std::string pa = make_payload(dir + "/a.in", 3);
  std::ofstream(dir + "/b.in");
  for (Side *s : {&a_, &b_}) {
    s->start_shell();
    ASSERT_NE(s->expect("REGISTER DTUN status 0"), "");
    s->shell.send("framework ssp=accept pin=4672");
  }
  a_.shell.send("bts-bind 5 77");
  const std::string port = kit::field(a_.expect("BTS BIND_RSP"), "port");
  DataPipe a_data(a_, "data-listen", std::stoi(port), dir + "/a.in", dir + "/a.out");
  ASSERT_TRUE(kit::wait_file_contains(a_data.err, "LISTENING"));
  a_.shell.send("bts-listen 5 0 0 0 77 " + port);
  EXPECT_EQ(kit::field(a_.expect("BTS LISTEN_RSP"), "status"), "0");
  b_.shell.send("bts-connect 5 " + a_.addr + " 0 0 0 88");
  a_.shell.send("bts-accept " + kit::field(a_.expect("BTS CON_IND"), "handle"));
  const std::string rsp = b_.expect("BTS CON_RSP");
  ASSERT_EQ(kit::field(rsp, "status"), "0") << rsp;
  kit::Process reader(reader_spec(b_, kit::field(rsp, "port"), dir + "/b.out"));
  ASSERT_TRUE(kit::wait_file_contains(dir + "/b.out.err", "DATA connected"));
  ASSERT_TRUE(reader.signal(SIGUSR1));  // stops reading
  EXPECT_TRUE(b_.vexd->wait_log("data socket full on btahdl", seconds(20))) << "B's vexd never found the channel full";
  // The BTU task is free: a device-manager call still answers.
  b_.shell.send("local-info");
  EXPECT_NE(b_.expect("SIG LOCAL_INFO addr=" + b_.addr), "");
  std::error_code ec;
  EXPECT_LT(std::filesystem::file_size(dir + "/b.out", ec), kBulk);
  ASSERT_TRUE(reader.signal(SIGUSR1));  // reads again
  EXPECT_TRUE(grows_to(dir, dir + "/b.out", kBulk));
  EXPECT_EQ(first_difference(file_text(dir + "/b.out"), pa), "");
  EXPECT_TRUE(b_.vexd->wait_log("data socket drained on btahdl"));
  reader.close_stdin();
  a_data.proc.close_stdin();
  EXPECT_EQ(reader.wait(seconds(20)), 0);
  EXPECT_EQ(a_data.proc.wait(seconds(20)), 0);
}


// Edges of the channel list over the real socket server: the 65th bind finds no data port;
// a client's exit frees its ports; of two clients waiting for their data connections, the
// one that exits loses only its own listener (ss -xl), and the other still connects.
TEST_F(BtsSystem, PortsRunOutAndAClientsExitFreesOnlyItsOwn) {
  {
    kit::Process first(a_.shell_spec());
    ASSERT_NE(first.expect("REGISTER DTUN status 0"), "");
    for (int i = 0; i < 65; ++i) first.send("bts-bind 5 " + std::to_string(100 + i));
    std::string last;
    for (int i = 0; i < 65; ++i) last = first.expect("BTS BIND_RSP");
    EXPECT_EQ(kit::field(last, "status"), "1") << last;
    EXPECT_EQ(kit::field(last, "port"), "-1") << last;
    first.close_stdin();
    EXPECT_EQ(first.wait(seconds(20)), 0);
  }

  // A's next client finds the ports free again, and serves two channels.
  a_.start_shell();
  ASSERT_NE(a_.expect("REGISTER DTUN status 0"), "");
  a_.shell.send("framework ssp=accept pin=4672");
  for (const char *rc : {"5", "6"}) {
    a_.shell.send(std::string("bts-bind ") + rc + " 7" + rc);
    const std::string bind = a_.expect("BTS BIND_RSP");
    a_.shell.send(std::string("bts-listen ") + rc + " 0 0 0 7" + rc + " " + kit::field(bind, "port"));
    EXPECT_EQ(kit::field(a_.expect("BTS LISTEN_RSP"), "scn"), rc);
  }
  EXPECT_EQ(kit::field(a_.transcript().substr(a_.transcript().find("BTS BIND_RSP")), "port"), "9049")
      << "the ports of the client that went are free";
  // B's two clients: a shell (DTUN and BTS) and a one-shot vexctl holding BTS only.
  std::string ports[2];
  b_.start_shell();
  ASSERT_NE(b_.expect("REGISTER DTUN status 0"), "");
  b_.shell.send("framework ssp=accept pin=4672");
  b_.shell.send("bts-connect 5 " + a_.addr + " 0 0 0 88");
  ports[0] = kit::field(b_.expect("BTS CON_RSP"), "port");
  kit::Process second;  // on the link the first one paired
  {
    kit::Process::Spec spec;
    spec.argv = {"nsenter", "-t", std::to_string(b_.vexd->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t",
                 "40000", "bts-connect", "6", a_.addr, "0", "0", "0", "89", "monitor"};
    spec.lines = true;
    spec.err_file = b_.root + "/second.err";
    second.start(spec);
  }
  const std::string rsp2 = second.expect("BTS CON_RSP", seconds(40));
  ports[1] = kit::field(rsp2, "port");
  ASSERT_EQ(kit::field(rsp2, "status"), "0") << rsp2;
  auto listening = [&] {
    std::string out;
    run_command("nsenter -t " + std::to_string(b_.vexd->pid()) + " -n ss -xlH 2>&1", &out);
    return out;
  };
  std::string ls = listening();
  for (const std::string &p : ports) EXPECT_NE(ls.find("@zelk.bt.vexif." + p), std::string::npos) << ls;

  ASSERT_TRUE(b_.shell.signal(SIGKILL));
  b_.shell.wait(seconds(20));
  ASSERT_TRUE(kit::wait_file_contains(b_.vexd->out_path(), "Detached client subsystem (BTS)"));
  ls = listening();
  EXPECT_EQ(ls.find("@zelk.bt.vexif." + ports[0]), std::string::npos) << ls;
  EXPECT_NE(ls.find("@zelk.bt.vexif." + ports[1]), std::string::npos) << ls;
  std::string out;
  EXPECT_EQ(run_command("echo | " + b_.vexctl_cmd() + " data-connect " + ports[1] + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("DATA connected"), std::string::npos) << out;
  second.stop(SIGTERM, seconds(20));
}


// The channel list's edges between two clients and a peer: a taken scn gives another; a
// served connection's close reports DISC_IND with the listen socket and the server goes on
// listening; a connect at once after that close opens; another client's close of the same
// socket id spares the channel; a listen cancelled during a connection ends with that
// connection, DISC_IND then naming the data socket, and its scn is free after it; the
// client killed, its servers' scns are free for the next.
TEST_F(BtsSystem, ListenCancelCloseAndReconnectEdges) {
  const std::string dir = tree_.root();
  std::ofstream(dir + "/empty.in");
  for (Side *s : {&a_, &b_}) {
    s->start_shell();
    ASSERT_NE(s->expect("REGISTER DTUN status 0"), "");
    s->shell.send("framework ssp=accept pin=4672");
  }
  auto bind = [&](const std::string &sock) {
    a_.shell.send("bts-bind 5 " + sock);
    const std::string b = a_.expect("BTS BIND_RSP");
    EXPECT_EQ(kit::field(b, "status"), "0") << b;
    return kit::field(b, "port");
  };
  auto listen = [&](const std::string &sock, const std::string &port) {
    a_.shell.send("bts-listen 5 0 0 0 " + sock + " " + port);
    const std::string l = a_.expect("BTS LISTEN_RSP");
    EXPECT_EQ(kit::field(l, "status"), "0") << l;
    EXPECT_EQ(kit::field(l, "lsock"), sock) << l;
    return kit::field(l, "scn");
  };
  const std::string p1 = bind("77");
  ASSERT_EQ(listen("77", p1), "5");
  const std::string p2 = bind("78");
  const std::string other = listen("78", p2);
  EXPECT_NE(other, "5") << "a taken scn gives another";
  EXPECT_NE(other, "0");

  // B connects to scn 5, A accepts on its data listener; B's CON_RSP.
  int n = 0;
  auto connect = [&](std::unique_ptr<DataPipe> *pipe) {
    pipe->reset(new DataPipe(a_, "data-listen", std::stoi(p1), dir + "/empty.in", dir + "/a" + std::to_string(++n)));
    EXPECT_TRUE(kit::wait_file_contains((*pipe)->err, "LISTENING")) << file_text((*pipe)->err);
    b_.shell.send("bts-connect 5 " + a_.addr + " 0 0 0 88");
    const std::string ind = a_.expect("BTS CON_IND");
    EXPECT_EQ(kit::field(ind, "lsock"), "77") << ind;
    a_.shell.send("bts-accept " + kit::field(ind, "handle"));
    const std::string rsp = b_.expect("BTS CON_RSP");
    EXPECT_EQ(kit::field(rsp, "status"), "0") << rsp;
    EXPECT_EQ(kit::field(rsp, "scn"), "5") << rsp;
    return rsp;
  };
  auto b_closes = [&] {
    b_.shell.send("bts-close 5 88");
    EXPECT_NE(b_.expect("BTS CLOSE_CFM"), "");
    return a_.expect("BTS DISC_IND");
  };
  std::unique_ptr<DataPipe> data;
  ASSERT_EQ(kit::field(connect(&data), "status"), "0");
  std::string disc = b_closes();
  EXPECT_EQ(kit::field(disc, "scn"), "5") << disc;
  EXPECT_EQ(kit::field(disc, "socket"), "77") << "a listening server's channel: its listen socket";
  a_.shell.send("bts-disc-ack 5 77");
  // At once again: the server still listens, B's next connection opens.
  ASSERT_EQ(kit::field(connect(&data), "status"), "0") << a_.vexd->log();
  a_.shell.send("bts-notify 77 99");

  // A second client of A closes "its" socket 99: not its channel, nothing closes.
  std::string out;
  EXPECT_EQ(a_.ctl("bts-close 5 99", &out), 0) << out;
  EXPECT_TRUE(a_.vexd->wait_log("vexif_rfc_close: no valid sockets (99)", seconds(20))) << a_.vexd->log();

  // The listen cancelled while its connection is up: that connection stays until B closes;
  // then DISC_IND names the data socket, and the acknowledgement frees the scn.
  a_.shell.send("bts-cancel 77");
  disc = b_closes();
  EXPECT_EQ(kit::field(disc, "socket"), "99") << "a cancelled server's channel: its data socket";
  a_.shell.send("bts-disc-ack 5 99");
  const std::string p3 = bind("79");
  EXPECT_EQ(listen("79", p3), "5") << "the scn of the cancelled server is free after its connection";
  EXPECT_EQ(a_.vexd->log().find("bts chan not found"), std::string::npos) << a_.vexd->log();

  // A's framework killed: its servers' scns (5 and the other) are free for the next client
  // once vexd has detached it (the one-shot client above was detached once already).
  auto detached = [&] { return count_lines(file_text(a_.vexd->out_path()), "Detached client subsystem (BTS)"); };
  const size_t before = detached();
  ASSERT_TRUE(a_.shell.signal(SIGKILL));
  a_.shell.wait(seconds(20));
  ASSERT_TRUE(kit::wait_in_dir(a_.root, [&] { return detached() > before; }, seconds(20))) << before;
  kit::Process next(a_.shell_spec());
  ASSERT_NE(next.expect("REGISTER DTUN status 0"), "");
  for (const std::string &scn : {std::string("5"), other}) {
    next.send("bts-bind " + scn + " 8" + scn);
    const std::string port = kit::field(next.expect("BTS BIND_RSP"), "port");
    next.send("bts-listen " + scn + " 0 0 0 8" + scn + " " + port);
    const std::string l = next.expect("BTS LISTEN_RSP");
    EXPECT_EQ(kit::field(l, "scn"), scn) << l;
  }
  next.close_stdin();
  EXPECT_EQ(next.wait(seconds(20)), 0);
}

// The serial port between two daemons, each framework's only: A serves id 0, B opens it as
// id 1: OPENING on B, OPEN on both (not redirected); a megabyte each way at once through
// the two frameworks' data channels, equal at both ends; B's close gives CLOSE on both, and
// A's framework serves the port again. Then B's paused reader holds A's queue at 10, and
// B's RFCOMM socket dials A's dial-up networking through A's modem.
TEST_F(BtsSppSystem, SerialPortBetweenTwoDaemons) {
  const std::string dir = tree_.root();
  ASSERT_TRUE(start_frameworks("framework ssp=accept authorize=accept"));
  a_.shell.send("spp-listen 0 SerialA");
  EXPECT_EQ(a_.expect("SPP LISTEN"), "SPP LISTEN id=0");
  b_.shell.send("spp-open " + a_.addr + " 0 1 SerialA");
  EXPECT_EQ(b_.expect("SPP OPENING"), "SPP OPENING id=1");
  EXPECT_EQ(b_.expect("SPP OPEN ", seconds(60)), "SPP OPEN addr=" + a_.addr + " id=1 redirected=0") << b_.vexd->log();
  EXPECT_EQ(a_.expect("SPP OPEN ", seconds(60)), "SPP OPEN addr=" + b_.addr + " id=0 redirected=0") << a_.vexd->log();

  const std::string pa = make_payload(dir + "/a.in", 5), pb = make_payload(dir + "/b.in", 13);
  DataPipe a_data(a_, "data-connect", std::string("SPP:0"), dir + "/a.in", dir + "/a.out");
  DataPipe b_data(b_, "data-connect", std::string("SPP:1"), dir + "/b.in", dir + "/b.out");
  expect_both_whole(dir, pa, pb, a_data, b_data);

  b_.shell.send("spp-close 1");
  EXPECT_EQ(b_.expect("SPP CLOSE"), "SPP CLOSE id=1 redirected=0");
  EXPECT_EQ(a_.expect("SPP CLOSE"), "SPP CLOSE id=0 redirected=0");
  for (DataPipe *d : {&a_data, &b_data}) d->proc.close_stdin();
  for (DataPipe *d : {&a_data, &b_data}) d->proc.wait(seconds(20));
  a_.shell.send("spp-listen 0 SerialA");
  EXPECT_EQ(a_.expect("SPP LISTEN"), "SPP LISTEN id=0");

  // B opens again and its framework stops reading (vexctl paused with SIGUSR1) while A's
  // writes a megabyte: B keeps what its channel does not take and holds A by RFCOMM flow,
  // its task free; A's queue for the channel stops reading the data channel at 10 buffers
  // and reads again at 9; resumed, every byte arrives in order.
  b_.shell.send("spp-open " + a_.addr + " 0 1 SerialA");
  EXPECT_EQ(b_.expect("SPP OPEN ", seconds(60)), "SPP OPEN addr=" + a_.addr + " id=1 redirected=0") << b_.vexd->log();
  EXPECT_EQ(a_.expect("SPP OPEN ", seconds(60)), "SPP OPEN addr=" + b_.addr + " id=0 redirected=0") << a_.vexd->log();
  kit::Process reader(reader_spec(b_, "SPP:1", dir + "/held.out"));
  ASSERT_TRUE(kit::wait_file_contains(dir + "/held.out.err", "DATA connected")) << file_text(dir + "/held.out.err");
  ASSERT_TRUE(reader.signal(SIGUSR1));  // stops reading
  const std::string held = make_payload(dir + "/held.in", 17);
  DataPipe a_held(a_, "data-connect", std::string("SPP:0"), dir + "/held.in", dir + "/held.a");
  EXPECT_TRUE(a_.vexd->wait_log("spp app 0: reception off at", seconds(40))) << "A's queue never stopped the channel";
  EXPECT_TRUE(b_.vexd->wait_log("full, app 1 held", seconds(20))) << "B's vexd never found its channel full";
  // B's task is free while its channel is full: a device-manager call still answers.
  b_.shell.send("local-info");
  EXPECT_NE(b_.expect("SIG LOCAL_INFO addr=" + b_.addr), "");
  std::error_code ec;
  EXPECT_LT(std::filesystem::file_size(dir + "/held.out", ec), kBulk);
  ASSERT_TRUE(reader.signal(SIGUSR1));  // reads again
  EXPECT_TRUE(grows_to(dir, dir + "/held.out", kBulk));
  EXPECT_EQ(first_difference(file_text(dir + "/held.out"), held), "");
  EXPECT_TRUE(a_.vexd->wait_log("spp app 0: reception on at", seconds(20))) << a_.vexd->log();
  // Every stop came at 10 queued and every resume at 9.
  const std::string log = a_.vexd->log();
  EXPECT_EQ(count_lines(log, "spp app 0: reception off at "), count_lines(log, "spp app 0: reception off at 10 queued"))
      << log;
  EXPECT_EQ(count_lines(log, "spp app 0: reception on at "), count_lines(log, "spp app 0: reception on at 9 queued"))
      << log;
  b_.shell.send("spp-close 1");
  EXPECT_EQ(b_.expect("SPP CLOSE"), "SPP CLOSE id=1 redirected=0");
  EXPECT_EQ(a_.expect("SPP CLOSE"), "SPP CLOSE id=0 redirected=0");
  reader.close_stdin();
  a_held.proc.close_stdin();
  reader.wait(seconds(20));
  a_held.proc.wait(seconds(20));

  // Dial-up networking between the daemons: A serves it, its modem on the stand-in; B's
  // framework connects an RFCOMM socket to A's channel and dials through its data channel.
  a_.shell.send("dun-enable");
  EXPECT_NE(a_.expect("DUN ENABLE"), "") << a_.vexd->log();
  b_.shell.send("service-channel " + a_.addr + " 0x1103");
  const std::string chan = kit::field(b_.expect("SIG RMT_SERVICE_CHANNEL"), "channel");
  b_.shell.send("bts-connect " + chan + " " + a_.addr + " 0 0 0 90");
  const std::string rsp = b_.expect("BTS CON_RSP");
  ASSERT_EQ(kit::field(rsp, "status"), "0") << rsp << b_.vexd->log();
  EXPECT_EQ(a_.expect("DUN OPEN"), "DUN OPEN addr=" + b_.addr + " id=5 redirected=0") << a_.vexd->log();
  EXPECT_TRUE(a_.vexd->wait_log("DTR and RTS raised towards the peer (app 5)", seconds(10)));
  kit::Process dun(reader_spec(b_, kit::field(rsp, "port"), dir + "/dun.out"));
  ASSERT_TRUE(kit::wait_file_contains(dir + "/dun.out.err", "DATA connected")) << file_text(dir + "/dun.out.err");
  const std::string connect = "\r\nCONNECT 115200\r\n";
  dun.send("ATD*99#\r");
  EXPECT_TRUE(kit::wait_file_contains(dir + "/dun.out", connect)) << a_.vexd->log();
  EXPECT_TRUE(kit::wait_file_contains(modem_rec(), "ATD*99#\r"));

  // A megabyte while B's framework does not read: B's RFCOMM flow holds A, whose queue
  // towards B stops the modem's reader above 9 buffers; the modem, echoing, fills up and
  // takes no more, and A holds B's side by RFCOMM flow in turn, its task free. B reading
  // again drains it all: the reader goes on at 6, and B gets the echo whole and in order.
  ASSERT_TRUE(dun.signal(SIGUSR1));
  std::string flood = make_payload(dir + "/flood", 23);
  std::replace(flood.begin(), flood.end(), '\n', '.');  // the dial's own line feed stays apart
  std::thread writer([&] { dun.send(flood); });
  EXPECT_TRUE(a_.vexd->wait_log("Above the High Water Mark - stop reading, q count = 10", seconds(30)))
      << a_.vexd->log();
  EXPECT_TRUE(a_.vexd->wait_log("smd: the modem takes no more, the peer is held (app 5)", seconds(30)));
  EXPECT_EQ(a_.vexd->log().find("Under the High Water Mark"), std::string::npos) << "resumed while B held it";
  // A's task still serves its framework.
  a_.shell.send("local-info");
  EXPECT_NE(a_.expect("SIG LOCAL_INFO addr=" + a_.addr), "");
  ASSERT_TRUE(dun.signal(SIGUSR1));
  const size_t whole = connect.size() + flood.size() + 1;
  if (!grows_to(dir, dir + "/dun.out", whole)) {
    ADD_FAILURE() << "B's echo stopped at " << file_text(dir + "/dun.out").size() << " bytes\n" << a_.vexd->log();
    dun.stop(SIGTERM, seconds(5));  // the writer's pipe fails: it ends
  }
  writer.join();
  EXPECT_TRUE(a_.vexd->wait_log("Under the High Water Mark - start reading, q count = 6", seconds(10)));
  // The echo: the dial's line feed (when the modem got it apart from the dial), the flood.
  std::string got = file_text(dir + "/dun.out");
  EXPECT_EQ(got.substr(0, connect.size()), connect);
  got.erase(0, connect.size());
  if (got.size() > flood.size() + 1 && got[0] == '\n') got.erase(0, 1);
  EXPECT_EQ(first_difference(got, flood + "\n"), "");
  b_.shell.send("bts-close " + chan + " 90");
  EXPECT_NE(b_.expect("BTS CLOSE_CFM"), "");
  EXPECT_EQ(a_.expect("DUN CLOSE"), "DUN CLOSE id=5 redirected=0");
  dun.close_stdin();
  dun.wait(seconds(20));

  // DUN's single slot: A's live framework holds it, a newcomer is busy (9); frozen, the
  // holder killed, a new client registering, vexd resumed: the newcomer gets it (0).
  std::string out;
  EXPECT_EQ(a_.ctl("attach DUN", &out), 3) << out;
  EXPECT_NE(out.find("REGISTER DUN status 9"), std::string::npos) << out;
  kit::Process next;
  ASSERT_TRUE(replace_frozen_holder("attach DUN unregister DUN", "\\v\\0", &next));
  EXPECT_NE(next.expect("REGISTER DUN status 0"), "") << a_.vexd->log();
  EXPECT_EQ(next.wait(seconds(30)), 0);
}

}  // namespace
