#include "kit_shell_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace kit {

ShellPair::ShellPair() {
  btvirt_ = std::make_unique<Btvirt>();
  if (!btvirt_->ok()) return;
  bridge_a_ = std::make_unique<Bridge>(btvirt_->socket_path(), tree.root() + "/ttyA");
  bridge_b_ = std::make_unique<Bridge>(btvirt_->socket_path(), tree.root() + "/ttyB");
  ok_ = bridge_a_->ok() && bridge_b_->ok();
}

ShellPair::ShellPair(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b) {
  btvirt_ = std::make_unique<Btvirt>();
  if (!btvirt_->ok()) return;
  ok_ = true;
  for (char side : {'A', 'B'}) {
    const std::vector<std::string> &args = side == 'A' ? relay_a : relay_b;
    const std::string link = tree.root() + (side == 'A' ? "/ttyA" : "/ttyB");
    if (args.empty()) {
      auto &br = side == 'A' ? bridge_a_ : bridge_b_;
      br = std::make_unique<Bridge>(btvirt_->socket_path(), link);
      ok_ = ok_ && br->ok();
    } else {
      auto &rl = side == 'A' ? relay_a_ : relay_b_;
      rl = std::make_unique<RelayBridge>(btvirt_->socket_path(), link, args, true);
      ok_ = ok_ && rl->ok();
    }
  }
}

const std::string &ShellPair::link_of(char side) const {
  const auto &br = side == 'A' ? bridge_a_ : bridge_b_;
  return br ? br->link() : (side == 'A' ? relay_a_ : relay_b_)->link();
}

ShellPair::ShellPair(const std::vector<std::string> &relay_b_args) {
  btvirt_ = std::make_unique<Btvirt>();
  if (!btvirt_->ok()) return;
  bridge_a_ = std::make_unique<Bridge>(btvirt_->socket_path(), tree.root() + "/ttyA");
  relay_b_ = std::make_unique<RelayBridge>(btvirt_->socket_path(), tree.root() + "/ttyB", relay_b_args);
  ok_ = bridge_a_->ok() && relay_b_->ok();
}

ShellPair::~ShellPair() {
  if (!::testing::Test::HasFailure()) return;
  for (StackShell *s : {a.get(), b.get()})
    if (s != nullptr)
      for (auto &l : s->seen()) std::printf("%s: %s\n", s == a.get() ? "A" : "B", l.c_str());
  for (const RelayBridge *r : {relay_a_.get(), relay_b_.get()})
    if (r != nullptr)
      for (auto &l : r->seen()) std::printf("relay %s: %s\n", r == relay_a_.get() ? "A" : "B", l.c_str());
  for (const char *f : {"/A/log", "/B/log", "/A/stderr", "/B/stderr"}) {
    std::string text = read_file_abs(tree.root() + f);
    if (text.size() > 30000) text = text.substr(text.size() - 30000);
    std::printf("---- %s (end)\n%s\n", f, text.c_str());
  }
}

std::string ShellPair::log(char side) const {
  return read_file_abs(tree.root() + (side == 'A' ? "/A/log" : "/B/log"));
}

void ShellPair::expect_clean_captures() const {
  for (const std::string &cap : caps) {
    SCOPED_TRACE(cap);
    std::string out;
    ASSERT_EQ(run_command("tshark -r " + cap + " -V -Y _ws.malformed 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(run_command("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Errors ("), std::string::npos) << out;
    ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
    EXPECT_EQ(out.find("alformed"), std::string::npos);
    EXPECT_EQ(out.find("invalid"), std::string::npos);
  }
}

std::string ShellPair::fields(const std::string &cap, const std::string &filter, const std::string &field) {
  std::string out;
  run_command("tshark -r " + cap + " -Y '" + filter + "' -T fields -E occurrence=a -E separator=, -e " + field +
                  " 2>/dev/null",
              &out);
  return out;
}

bool ShellPair::start(int prototrace_level) {
  for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(tree.root() + side + "/mnt/sdcard");
  a = std::make_unique<StackShell>(link_of('A'), tree.root() + "/A");
  b = std::make_unique<StackShell>(link_of('B'), tree.root() + "/B");
  // Two processes starting their tasks on a loaded machine: a longer bound than a step's.
  constexpr std::chrono::seconds kStart{60};
  for (StackShell *s : {a.get(), b.get()}) {
    if (s->expect("ready", kStart).empty()) {
      ADD_FAILURE() << "a shell did not start";
      return false;
    }
    s->send("reset");
  }
  const std::string up_a = a->expect("device up", kStart), up_b = b->expect("device up", kStart);
  if (a->expect("reset done", kStart).empty() || b->expect("reset done", kStart).empty()) {
    ADD_FAILURE() << "a reset did not end";
    return false;
  }
  addr_a = field(up_a, "addr");
  addr_b = field(up_b, "addr");
  const std::string level = std::to_string(prototrace_level);
  for (StackShell *s : {a.get(), b.get()}) {
    caps.push_back(field(s->cmd("capture on", "capture"), "path"));
    EXPECT_EQ(s->cmd("prototrace " + level, "prototrace"), "prototrace level=" + level);
    EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
  }
  // Page scan is on at both controllers before either pages (a page that comes first times out).
  for (StackShell *s : {a.get(), b.get()}) {
    EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
    if (s->expect("sync done").empty()) {
      ADD_FAILURE() << "page scan did not come on";
      return false;
    }
  }
  return !addr_a.empty() && !addr_b.empty() && !::testing::Test::HasFailure();
}

bool ShellPair::start_app_layer(int prototrace_level) {
  for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(tree.root() + side + "/mnt/sdcard");
  a = std::make_unique<StackShell>(link_of('A'), tree.root() + "/A");
  b = std::make_unique<StackShell>(link_of('B'), tree.root() + "/B");
  const std::string level = std::to_string(prototrace_level);
  // Two processes starting their tasks on a loaded machine: a longer bound than a step's.
  constexpr std::chrono::seconds kStart{60};
  for (StackShell *s : {a.get(), b.get()}) {
    if (s->expect("ready", kStart).empty()) {
      ADD_FAILURE() << "a shell did not start";
      return false;
    }
    caps.push_back(field(s->cmd("capture on", "capture"), "path"));
    EXPECT_EQ(s->cmd("prototrace " + level, "prototrace"), "prototrace level=" + level);
    // The device manager's own lines in the log (the EIR writes among them).
    EXPECT_EQ(s->cmd("dm trace 5", "dm trace"), "dm trace level=5");
    EXPECT_EQ(s->cmd("dm enable", "dm enable"), "dm enable status=0");
  }
  const std::string en_a = a->expect("dm ENABLE"), en_b = b->expect("dm ENABLE");
  if (field(en_a, "status") != "0" || field(en_b, "status") != "0") {
    ADD_FAILURE() << "ENABLE did not come with status 0: " << en_a << " / " << en_b;
    return false;
  }
  addr_a = field(en_a, "addr");
  addr_b = field(en_b, "addr");
  return !addr_a.empty() && !addr_b.empty() && !::testing::Test::HasFailure();
}

}  // namespace kit
