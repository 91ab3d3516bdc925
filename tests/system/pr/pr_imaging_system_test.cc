// The printing client (A) against the printer role (B) between two stacks on btvirt: an
// abort while B holds its CreateJob answer cancels the job once it exists and pushes nothing;
// a wrong password to B's authenticating job servers brings a second challenge and ends the
// print with 10.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

size_t count(const StackShell &s, const std::string &prefix) {
  size_t n = 0;
  for (const std::string &l : s.seen()) n += l.find(prefix) != std::string::npos;
  return n;
}

// B's printing record and one job server (authenticating when AUTH) storing into a folder.
void printer(kit::ShellPair &p, StackShell &b, bool auth) {
  const std::string spool = p.tree.root() + "/spool";
  ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0);
  EXPECT_EQ(field(b.cmd("bpp pr record 3 5", "bpp pr record"), "result"), "0");
  b.cmd("bpp pr folder " + spool, "bpp pr folder");
  b.cmd("bpp pr jobid 42", "bpp pr jobid");
  if (auth) b.cmd("bpp pr password right", "bpp pr password");
  b.cmd(std::string("bpp pr start 3 5 1") + (auth ? " auth" : ""), "bpp pr start");
  EXPECT_EQ(field(b.expect("bpp pr event START", kBound), "count"), "1");
}

// A prints a short PDF over Basic Printing to B.
void print_pdf(kit::ShellPair &p, StackShell &a) {
  p.tree.write_file("/A/data/doc.pdf", "%PDF-1.4\nshort\n");
  a.cmd("pr enable", "pr enable");
  a.expect("pr event ENABLE", kBound);
  a.cmd("pr print " + p.addr_b + " 1000 7 /data/doc.pdf", "pr print");
}

TEST(PrImagingSystem, AbortDuringCreateJobCancelsTheJobOnceItExists) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  printer(p, b, false);
  b.cmd("bpp pr hold", "bpp pr hold");
  print_pdf(p, a);
  b.expect("bpp pr event CREATE_JOB", kBound);
  a.cmd("pr abort", "pr abort");
  b.cmd("bpp pr release", "bpp pr released");
  EXPECT_EQ(field(b.expect("bpp pr event CANCEL_JOB", kBound), "job"), "42");
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "8");
  EXPECT_EQ(count(b, "bpp pr event PUSH"), 0u) << "no document is pushed";
  b.cmd("bpp pr stop", "bpp pr stop");
  p.expect_clean_captures();
}

TEST(PrImagingSystem, AWrongPasswordBringsASecondChallengeAndCloses10) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  printer(p, b, true);
  print_pdf(p, a);
  a.expect("pr event AUTH", kBound);
  a.cmd("pr auth wrong", "pr auth");
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "10");
  EXPECT_EQ(count(b, "bpp pr event CREATE_JOB"), 0u);
  b.cmd("bpp pr stop", "bpp pr stop");
  p.expect_clean_captures();
}

}  // namespace
