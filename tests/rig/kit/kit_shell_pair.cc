/*
 * Runs two or three stack shells against controllers of a single btvirt and walks them through
 * bring-up. The constructors start btvirt and put a bridge or relay in front of each side; start()
 * or start_app_layer() then launches the shells on those links and fills in the addresses and
 * capture paths. Most steps loop over sides_, so a third shell needs no code path of its own.
 * visible_app_layer() and confirm_pairing() build on start_app_layer(), and the capture checks
 * hand the recorded files to tshark and btmon.
 */
#include "kit_shell_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace kit {

ShellPair::ShellPair() { open_sides({}, {}, true); }

ShellPair::ShellPair(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b) {
  open_sides(relay_a, relay_b, true);
}

ShellPair::ShellPair(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b, bool with_c) {
  // sides_ has to change before open_sides() loops over it, otherwise C would get no bridge.
  if (with_c) sides_ = "ABC";
  open_sides(relay_a, relay_b, true);
}

ShellPair::ShellPair(const std::vector<std::string> &relay_b_args) { open_sides({}, relay_b_args, false); }

// control reaches only RelayBridge, so it has no effect on a side with an empty argument list.
// When btvirt is not up, the early return leaves ok_ false and no bridge or relay exists.
void ShellPair::open_sides(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b,
                           bool control) {
  btvirt_ = std::make_unique<Btvirt>();
  if (!btvirt_->ok()) return;
  ok_ = true;
  // btvirt gives each client that connects a controller of its own.
  for (char side : sides_) {
    const std::vector<std::string> empty;
    // C has no argument list and so takes the plain bridge branch, which is why the relay branch
    // only has to tell A from B.
    const std::vector<std::string> &args = side == 'A' ? relay_a : side == 'B' ? relay_b : empty;
    const std::string link = tree.root() + "/tty" + side;
    if (args.empty()) {
      auto &br = side == 'A' ? bridge_a_ : side == 'B' ? bridge_b_ : bridge_c_;
      br = std::make_unique<Bridge>(btvirt_->socket_path(), link);
      // The bridge is created before ok_ is combined, so a failed side does not keep later sides
      // from being opened, and one failure keeps ok_ false.
      ok_ = ok_ && br->ok();
    } else {
      auto &rl = side == 'A' ? relay_a_ : relay_b_;
      rl = std::make_unique<RelayBridge>(btvirt_->socket_path(), link, args, control);
      ok_ = ok_ && rl->ok();
    }
  }
}

// Needs open_sides() to have passed the btvirt check: with neither a bridge nor a relay for the
// side, relay(side) is null and is dereferenced here.
const std::string &ShellPair::link_of(char side) const {
  const auto &br = side == 'A' ? bridge_a_ : side == 'B' ? bridge_b_ : bridge_c_;
  return br ? br->link() : relay(side)->link();
}

std::unique_ptr<StackShell> &ShellPair::shell(char side) { return side == 'A' ? a : side == 'B' ? b : c; }

std::string *ShellPair::addr(char side) { return side == 'A' ? &addr_a : side == 'B' ? &addr_b : &addr_c; }

// The members are still alive in the destructor body, so the shells, the relays and the tree
// holding the logs can be read here.
ShellPair::~ShellPair() {
  if (!::testing::Test::HasFailure()) return;
  for (char side : sides_) {
    // Null when the test ended before start_shells() reached this side.
    const StackShell *s = shell(side).get();
    if (s != nullptr)
      for (auto &l : s->seen()) std::printf("%c: %s\n", side, l.c_str());
  }
  for (char side : std::string("AB"))
    if (const RelayBridge *r = relay(side))
      for (auto &l : r->seen()) std::printf("relay %c: %s\n", side, l.c_str());
  for (const char *f : {"log", "stderr"})
    for (char side : sides_) {
      const std::string name = std::string("/") + side + "/" + f;
      std::string text = read_file_abs(tree.root() + name);
      // Keeps the last 30000 bytes: a text of 30500 loses its first 500.
      if (text.size() > 30000) text = text.substr(text.size() - 30000);
      std::printf("---- %s (end)\n%s\n", name.c_str(), text.c_str());
    }
}

std::string ShellPair::log(char side) const {
  return read_file_abs(tree.root() + "/" + side + "/log");
}

void ShellPair::expect_clean_captures(const std::string &tshark_own) const {
  for (const std::string &cap : caps) expect_clean_capture(cap, tshark_own);
}

void ShellPair::expect_clean_capture(const std::string &cap, const std::string &tshark_own) {
  std::string filter = "_ws.malformed";
  // The single quotes keep the shell from interpreting the expression, so tshark_own must contain
  // neither single nor double quotes.
  if (!tshark_own.empty()) filter = "'_ws.malformed && !(_ws.expert.message contains \"" + tshark_own + "\")'";
  SCOPED_TRACE(cap);
  std::string out;
  // A failed ASSERT leaves only this function; expect_clean_captures() still goes on to the next
  // capture. tshark's stderr is dropped because any output at all counts as a malformed frame
  // below.
  ASSERT_EQ(run_command("tshark -r " + cap + " -V -Y " + filter + " 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(run_command("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Errors ("), std::string::npos) << out;
  ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
  // Without its first letter the word matches both "Malformed" and "malformed".
  EXPECT_EQ(out.find("alformed"), std::string::npos);
  EXPECT_EQ(out.find("invalid"), std::string::npos);
}

// The exit status is not checked, so a failed tshark run can look like no matching frames. Several
// values of the field in one frame share a line, joined by commas.
std::string ShellPair::fields(const std::string &cap, const std::string &filter, const std::string &field) {
  std::string out;
  run_command("tshark -r " + cap + " -Y '" + filter + "' -T fields -E occurrence=a -E separator=, -e " + field +
                  " 2>/dev/null",
              &out);
  return out;
}

bool ShellPair::start_shells() {
  // Processes starting their tasks on a loaded machine: a longer bound than a step's.
  constexpr std::chrono::seconds kStart{60};
  // All shells are launched before any is waited for, so their start-up times overlap.
  for (char side : sides_) {
    const std::string dir = tree.root() + "/" + side;
    std::filesystem::create_directories(dir + "/mnt/sdcard");
    shell(side) = std::make_unique<StackShell>(link_of(side), dir);
  }
  for (char side : sides_)
    if (shell(side)->expect("ready", kStart).empty()) {
      ADD_FAILURE() << "shell " << side << " did not start";
      return false;
    }
  return true;
}

bool ShellPair::start(int prototrace_level) {
  if (!start_shells()) return false;
  constexpr std::chrono::seconds kStart{60};
  // Every reset is sent before the first wait, so the controllers reset side by side.
  for (char side : sides_) shell(side)->send("reset");
  for (char side : sides_) {
    StackShell &s = *shell(side);
    const std::string up = s.expect("device up", kStart);
    if (s.expect("reset done", kStart).empty()) {
      ADD_FAILURE() << "the reset of " << side << " did not end";
      return false;
    }
    *addr(side) = field(up, "addr");
  }
  const std::string level = std::to_string(prototrace_level);
  for (char side : sides_) {
    StackShell &s = *shell(side);
    caps.push_back(field(s.cmd("capture on", "capture"), "path"));
    EXPECT_EQ(s.cmd("prototrace " + level, "prototrace"), "prototrace level=" + level);
    EXPECT_EQ(s.cmd("connectable 1", "connectable"), "connectable status=0");
  }
  // Page scan is on at every controller before any pages (a page that comes first times out).
  for (char side : sides_) {
    StackShell &s = *shell(side);
    EXPECT_EQ(s.cmd("sync", "sync started"), "sync started status=1");
    if (s.expect("sync done").empty()) {
      ADD_FAILURE() << "page scan did not come on at " << side;
      return false;
    }
  }
  for (char side : sides_)
    if (addr(side)->empty()) return false;
  // The EXPECT checks above do not stop the function; a mismatch in any of them turns the result
  // false here, as does a failure from earlier in the test.
  return !::testing::Test::HasFailure();
}

bool ShellPair::start_app_layer(int prototrace_level) {
  if (!start_shells()) return false;
  const std::string level = std::to_string(prototrace_level);
  for (char side : sides_) {
    StackShell &s = *shell(side);
    caps.push_back(field(s.cmd("capture on", "capture"), "path"));
    EXPECT_EQ(s.cmd("prototrace " + level, "prototrace"), "prototrace level=" + level);
    // The device manager's own lines in the log (the EIR writes among them).
    EXPECT_EQ(s.cmd("dm trace 5", "dm trace"), "dm trace level=5");
    EXPECT_EQ(s.cmd("dm enable", "dm enable"), "dm enable status=0");
  }
  // Waits in a second loop, after "dm enable" has gone to every side.
  for (char side : sides_) {
    const std::string en = shell(side)->expect("dm ENABLE");
    if (field(en, "status") != "0") {
      ADD_FAILURE() << "ENABLE of " << side << " did not come with status 0: " << en;
      return false;
    }
    *addr(side) = field(en, "addr");
    if (addr(side)->empty()) return false;
  }
  return !::testing::Test::HasFailure();
}

bool ShellPair::visible_app_layer() {
  for (char side : sides_) {
    StackShell &s = *shell(side);
    EXPECT_EQ(s.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s.cmd("dm up", "dm up"), "dm up=1");
    // The controller takes commands in order: page scan is on once the sync is done.
    EXPECT_EQ(s.cmd("sync", "sync started"), "sync started status=1");
    if (s.expect("sync done").empty()) {
      ADD_FAILURE() << "page scan did not come on at " << side;
      return false;
    }
  }
  return !::testing::Test::HasFailure();
}

void ShellPair::confirm_pairing() {
  // Each side names the other's address, so both must already be filled in. Both requests are
  // awaited before either side answers.
  EXPECT_NE(a->expect("dm SP_CFM_REQ addr=" + addr_b), "");
  EXPECT_NE(b->expect("dm SP_CFM_REQ addr=" + addr_a), "");
  EXPECT_NE(a->cmd("dm confirm " + addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(b->cmd("dm confirm " + addr_a + " yes", "dm confirm"), "");
}

std::string connect_rsp_once_more(StackShell &c, const std::string &addr, const std::string &connect,
                                  std::chrono::milliseconds bound) {
  // The first wait has its own 10 s limit; bound applies only to the link-down wait and the second
  // response.
  const std::chrono::milliseconds first{10000};
  std::string rsp = c.expect("obx rsp CONNECT_RSP", first);
  if (!rsp.empty()) return rsp;
  bool paired = false;
  // rfind with position 0 is a prefix test, run over every line the shell has printed so far.
  for (const std::string &l : c.seen()) paired |= l.rfind("sec link_key addr=" + addr, 0) == 0;
  // Without a stored key the missing response has another cause, so the empty string goes back to
  // the caller with no second attempt.
  if (!paired) return rsp;
  std::printf("btvirt kept the authentication complete: the shell drops the link and connects again\n");
  c.cmd("disconnect " + addr, "disconnect");
  c.expect("link down addr=" + addr, bound);
  c.cmd(connect, "obx connect");
  return c.expect("obx rsp CONNECT_RSP", bound);
}

}  // namespace kit
