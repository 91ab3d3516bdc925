// Object push between two vexd daemons on btvirt's virtual air, each in its own network
// namespace, driven only through vexctl run in the daemon's namespace: A's client pushes a
// file, B's framework is asked and grants or refuses, the stored file equals A's.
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

constexpr int kStepMs = 40000;  // the bound of each vexctl wait
// The path as the daemon reports it. Prefixed with a side's root it gives the file on disk, and
// the closing slash lets a file name be appended directly.
const char kExchange[] = "/data/data/com.zelkor.bt.app.opp/";

// One daemon and the means to drive it. root is filled in SetUp, vexd and addr in launch(); argv()
// dereferences vexd, so no command can be built before the daemon exists.
struct Side {
  explicit Side(const char *n) : name(n) {}
  std::string name, root, addr;
  std::unique_ptr<kit::Vexd> vexd;

  // Builds the command that enters the daemon's network namespace by its pid. args is split at
  // white space, so no single argument may contain a space. The closing "unregister DTUN" is added
  // to foreground and background commands alike.
  std::vector<std::string> argv(const std::string &args) const {
    std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd->pid()), "-n",
                               build_path("tools/vexctl/vexctl"), "-t", std::to_string(kStepMs)};
    std::istringstream in(args);
    for (std::string w; in >> w;) v.push_back(w);
    v.push_back("unregister");
    v.push_back("DTUN");
    return v;
  }
  // Each word is put in single quotes for the shell, so a word must not contain one itself. Stderr
  // is merged into out, and the exit code is returned for tests that expect a failure.
  int ctl(const std::string &args, std::string *out) const {
    std::string cmd;
    for (const auto &w : argv(args)) cmd += "'" + w + "' ";
    return run_command(cmd + "2>&1", out);
  }
  // A non-void function cannot use ASSERT, so a failing command is recorded and the test goes on
  // with whatever was printed.
  std::string ctl_ok(const std::string &args) const {
    std::string out;
    EXPECT_EQ(ctl(args, &out), 0) << name << ": vexctl " << args << "\n" << out;
    return out;
  }
};

// vexctl in framework mode in the background, its output read as lines.
struct Background {
  kit::Process proc;
  std::string err;
  // Starts the command at once. Stderr goes to a file under the side's root, apart from the stdout
  // lines that expect() looks through; the file name is fixed per side, so run one Background per
  // side at a time.
  Background(const Side &s, const std::string &args) : err(s.root + "/vexctl.err") {
    kit::Process::Spec spec;
    spec.argv = s.argv(args);
    spec.lines = true;
    spec.err_file = err;
    proc.start(spec);
  }
  int finish(std::string *out) {
    // 40000 + 10000 = 50000 ms: a single vexctl wait that runs out can still end by itself and
    // report before this limit.
    int r = proc.wait(std::chrono::milliseconds(kStepMs + 10000));
    proc.expect("\x01", std::chrono::milliseconds(5000));  // the output's end
    // Text is appended, stdout first and stderr after it, so the caller passes an empty string and
    // cannot read an order between the two streams.
    for (const auto &l : proc.seen()) *out += l + "\n";
    *out += read_file_abs(err);
    return r;
  }
};

// Gives the first line that starts with prefix, or an empty string if there is none. A match
// further into a line does not count.
std::string line_of(const std::string &out, const std::string &prefix) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

class OppSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
    for (Side *s : {&a_, &b_}) {
      s->root = tree_.root() + "/" + s->name;
      kit::lay_vexd_tree(s->root);
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
      // The bridges come before the daemons, because launch() hands this tty path to vexd.
      bridges_.push_back(std::make_unique<kit::Bridge>(btvirt_.socket_path(), s->root + "/ttyBT"));
      ASSERT_TRUE(bridges_.back()->ok());
    }
    // An ASSERT inside launch() returns from launch() alone; this wrapper makes SetUp stop too.
    for (Side *s : {&a_, &b_}) ASSERT_NO_FATAL_FAILURE(launch(*s));
    // Set once both daemons are up, so TearDown never calls stop() through a null vexd after a
    // failed launch.
    started_ = true;
    // B is seen and takes pages; A's client is enabled.
    b_.ctl_ok("mode 2");
    const std::string out = a_.ctl_ok("opc-enable wait OPC_ENABLE");
    ASSERT_NE(out.find("SIG OPC_ENABLE"), std::string::npos) << out;
  }
  // vexd on the side's tty, up with its object push server, its address known.
  static void launch(Side &s) {
    kit::Vexd::Options opt;
    opt.root = s.root;
    opt.tty = s.root + "/ttyBT";
    opt.args = {"-hb", "921600"};
    s.vexd = std::make_unique<kit::Vexd>(opt);
    // vexctl is first used after the property and the log line show the server is up.
    ASSERT_TRUE(s.vexd->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << s.vexd->log();
    ASSERT_TRUE(s.vexd->wait_log_all({"OPS Supported Formats = 0x7f"})) << s.vexd->log();
    const std::string out = s.ctl_ok("local-info wait LOCAL_INFO");
    s.addr = kit::field(line_of(out, "SIG LOCAL_INFO"), "addr");
    // Six pairs of digits and five colons make 17 characters, so a missing or quoted address fails
    // here.
    ASSERT_EQ(s.addr.size(), 17u) << out;
  }
  void TearDown() override {
    if (!started_) return;
    for (Side *s : {&a_, &b_}) EXPECT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
    // Checked after the stops, so a daemon that exits badly also gets its log printed.
    if (HasFailure())
      for (Side *s : {&a_, &b_}) {
        const std::string log = s->vexd->log();
        // Prints the last 6000 bytes: a log of 10000 starts at 4000. The comparison keeps the
        // unsigned subtraction from wrapping on a shorter log.
        std::cerr << "---- " << s->name << " log (end)\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
      }
  }
  // A file of n random bytes in A's tree.
  std::string make_file(const std::string &path, size_t n) {
    // The size is the seed, so a given size gives the same bytes in each run.
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string bytes(n, '\0');
    for (char &c : bytes) c = static_cast<char>(gen());
    std::filesystem::create_directories(std::filesystem::path(a_.root + path).parent_path());
    std::ofstream(a_.root + path, std::ios::binary) << bytes;
    return bytes;
  }

  // Members are destroyed in reverse order: the sides with their daemons first, then the bridges,
  // btvirt and the tree they were built on.
  PlatformTree tree_;
  kit::Btvirt btvirt_;
  std::vector<std::unique_ptr<kit::Bridge>> bridges_;
  Side a_ = Side("A"), b_ = Side("B");
  bool started_ = false;
};

TEST_F(OppSystem, PushedFileIsAskedForAndStoredByteForByte) {
  const std::string photo = make_file("/sdcard/DCIM/photo.jpg", 30000);
  Background bg(b_, "attach DTUN framework ssp=accept authorize=accept ops=accept wait OPS_OBJECT_RECEIVED");
  // B must be registered before A pushes, or nobody would be there to answer the request.
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "");
  const std::string out = a_.ctl_ok("framework ssp=accept opc-push " + b_.addr + " /sdcard/DCIM/photo.jpg wait OPC_OBJECT_PUSHED");
  std::string out_b;
  ASSERT_EQ(bg.finish(&out_b), 0) << out_b;

  EXPECT_NE(out.find("SIG OPC_OPEN"), std::string::npos) << out;
  EXPECT_NE(out.find("SIG OPC_OBJECT_PUSHED status=0 name=\"/sdcard/DCIM/photo.jpg\""), std::string::npos) << out;
  const std::string req = line_of(out_b, "SIG OPS_ACCESS_REQUEST");
  ASSERT_NE(req, "") << out_b;
  std::string upper = a_.addr;  // the signal writes the address in capitals
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Text values keep their quotes in these signals, so the expected strings include them.
  EXPECT_EQ(kit::field(req, "addr"), "\"" + upper + "\"") << req;
  EXPECT_EQ(kit::field(req, "oper"), "push") << req;
  EXPECT_EQ(kit::field(req, "format"), "255") << req;
  EXPECT_EQ(kit::field(req, "path"), "\"" + std::string(kExchange) + "photo.jpg\"") << req;
  EXPECT_EQ(kit::field(req, "size"), "30000") << req;
  EXPECT_NE(out_b.find("SIG OPS_OBJECT_RECEIVED format=255 path=\"" + std::string(kExchange) + "photo.jpg\""),
            std::string::npos)
      << out_b;
  EXPECT_EQ(read_file_abs(b_.root + kExchange + "photo.jpg"), photo) << "B's file equals A's";
}

TEST_F(OppSystem, RefusedPushFailsAndTheNextOneOfTheConnectionIsNotAsked) {
  make_file("/sdcard/a.vcf", 200);
  make_file("/sdcard/b.vcf", 300);
  Background bg(b_, "attach DTUN framework ssp=accept authorize=accept ops=refuse wait OPS_ACCESS_REQUEST");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "");
  std::string out;
  // The push must fail, so ctl() is used and exit code 6 is expected.
  EXPECT_EQ(a_.ctl("framework ssp=accept opc-push " + b_.addr + " /sdcard/a.vcf wait OPC_OBJECT_PUSHED", &out), 6) << out;
  std::string out_b;
  ASSERT_EQ(bg.finish(&out_b), 0) << out_b;
  EXPECT_NE(out_b.find("ANSWER OPS_ACCESS_REQUEST forbid"), std::string::npos) << out_b;
  EXPECT_EQ(kit::field(line_of(out_b, "SIG OPS_ACCESS_REQUEST"), "format"), "1") << out_b;
  const std::string pushed = line_of(out, "SIG OPC_OBJECT_PUSHED");
  EXPECT_NE(kit::field(pushed, "status"), "0") << out;

  // On the same connection the next push is refused by B's glue without a request.
  std::string out2;
  // B's background vexctl has already finished, so no client is left to refuse this push.
  EXPECT_EQ(a_.ctl("opc-push " + b_.addr + " /sdcard/b.vcf wait OPC_OBJECT_PUSHED", &out2), 6) << out2;
  EXPECT_TRUE(b_.vexd->wait_log_all({"Object Transfer: PUSH Access request: DENIED for: b.vcf"})) << b_.vexd->log();
  EXPECT_FALSE(std::filesystem::exists(b_.root + kExchange + "a.vcf"));
  EXPECT_FALSE(std::filesystem::exists(b_.root + kExchange + "b.vcf"));
}

TEST_F(OppSystem, PulledCardIsTheServersOwnerCard) {
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Bea\r\nTEL:+15550100\r\nEND:VCARD\r\n";
  std::ofstream(b_.root + kExchange + "op_default.vcf", std::ios::binary) << card;
  Background bg(b_, "attach DTUN framework ssp=accept authorize=accept ops=accept wait OPS_CLOSE");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "");
  // The explicit opc-close matters: B's command waits for OPS_CLOSE.
  const std::string out = a_.ctl_ok("framework ssp=accept opc-pull " + b_.addr + " wait OPC_OBJECT_RECEIVED opc-close wait OPC_CLOSE");
  std::string out_b;
  ASSERT_EQ(bg.finish(&out_b), 0) << out_b;
  const std::string req = line_of(out_b, "SIG OPS_ACCESS_REQUEST");
  EXPECT_EQ(kit::field(req, "oper"), "pull") << out_b;
  EXPECT_EQ(kit::field(req, "path"), "\"" + std::string(kExchange) + "op_default.vcf\"") << out_b;
  const std::string got = line_of(out, "SIG OPC_OBJECT_RECEIVED");
  EXPECT_EQ(kit::field(got, "status"), "0") << out;
  std::string path = kit::field(got, "path");
  ASSERT_GE(path.size(), 2u) << out;
  // Strips the surrounding quotes; the size check above keeps size() - 2 from wrapping.
  path = path.substr(1, path.size() - 2);
  EXPECT_EQ(path.rfind(kExchange, 0), 0u) << path;
  EXPECT_EQ(read_file_abs(a_.root + path), card) << "A holds B's owner card";
}

TEST_F(OppSystem, ExchangeNeedsTheOwnerCardThenSwapsBoth) {
  // This test's fresh tree has no owner card on A yet, so the first exchange ends with the signal
  // naming the absent file.
  std::string out = a_.ctl_ok("opc-exchange " + b_.addr + " wait OP_OWNER_VCARD_NOT_SET");
  EXPECT_NE(out.find("SIG OP_OWNER_VCARD_NOT_SET path=\"" + std::string(kExchange) + "op_default.vcf\""),
            std::string::npos)
      << out;

  const std::string mine = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Own;Al\r\nEND:VCARD\r\n";
  const std::string theirs = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Bea\r\nEND:VCARD\r\n";
  std::filesystem::create_directories(a_.root + "/sdcard");
  std::ofstream(a_.root + "/sdcard/me.vcf", std::ios::binary) << mine;
  std::ofstream(b_.root + kExchange + "op_default.vcf", std::ios::binary) << theirs;
  // Two requests are awaited, one for the push of A's card and one for the pull of B's.
  Background bg(b_, "attach DTUN framework ssp=accept authorize=accept ops=accept wait OPS_ACCESS_REQUEST 2");
  ASSERT_NE(bg.proc.expect("REGISTER DTUN status 0"), "");
  // The owner card is set before the exchange within the same command.
  out = a_.ctl_ok("framework ssp=accept op-owner-card /sdcard/me.vcf opc-exchange " + b_.addr +
                  " wait OPC_OBJECT_RECEIVED");
  std::string out_b;
  ASSERT_EQ(bg.finish(&out_b), 0) << out_b;
  EXPECT_EQ(kit::field(line_of(out, "SIG OPC_OBJECT_PUSHED"), "status"), "0") << out;
  std::string path = kit::field(line_of(out, "SIG OPC_OBJECT_RECEIVED"), "path");
  ASSERT_GE(path.size(), 2u) << out;
  EXPECT_EQ(read_file_abs(a_.root + path.substr(1, path.size() - 2)), theirs) << "A holds B's card";
  EXPECT_EQ(read_file_abs(b_.root + kExchange + "me.vcf"), mine) << "B holds A's card";
}

}  // namespace
