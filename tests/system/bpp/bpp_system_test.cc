// The printing sender (A) against the printer role (B) between two stacks on btvirt: B
// publishes a test record and starts one job server; A connects to its channel, creates a
// job (copies and a name with blanks reach B), pushes a PDF of 300 KB that B stores byte for
// byte under the pushed name, cancels the job and stops.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(BppSystem, SenderAgainstThePrinterRole) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  const std::string src = p.tree.root() + "/src", spool = p.tree.root() + "/spool";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0);

  // 1. B's record and printer; A finds the job channel in the record.
  EXPECT_EQ(field(b.cmd("bpp pr record 3 5", "bpp pr record"), "result"), "0");
  b.cmd("bpp pr folder " + spool, "bpp pr folder");
  b.cmd("bpp pr jobid 42", "bpp pr jobid");
  b.cmd("bpp pr start 3 5 1", "bpp pr start");
  EXPECT_EQ(field(b.expect("bpp pr event START", kBound), "count"), "1");
  EXPECT_EQ(a.cmd("sdpssa " + p.addr_b + " 1118", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(a.expect("sdp done", kBound), "sdp done status=0x0000");
  EXPECT_EQ(field(a.cmd("sdpproto 1118 0003", "sdpproto"), "p1"), "3");

  // 2. A connects with the Direct Printing target.
  a.cmd("bpp snd start " + p.addr_b + " 3", "bpp snd start");
  EXPECT_EQ(field(a.expect("bpp snd event START", kBound), "status"), "0");
  a.expect("bpp snd event CON ch=1", kBound);
  b.expect("bpp pr event CON h=1 ch=1", kBound);

  // 3. CreateJob: B sees the copies and the name; A gets B's job id.
  a.cmd("bpp snd createjob 300 my print job", "bpp snd createjob");
  const std::string cj = b.expect("bpp pr event CREATE_JOB", kBound);
  EXPECT_EQ(field(cj, "copies"), "300");
  EXPECT_NE(cj.find("name=my"), std::string::npos) << cj;
  EXPECT_EQ(field(a.expect("bpp snd event CREATE_JOB", kBound), "job"), "42");

  // 4. A 300 KB document for job 42, stored whole under its name.
  std::string pdf = "%PDF-1.4\n";
  std::mt19937 rng(7);
  while (pdf.size() < 300 * 1024) pdf.push_back(static_cast<char>(rng()));
  std::ofstream(src + "/doc.pdf", std::ios::binary) << pdf;
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf", "bpp snd senddoc");
  const std::string push = b.expect("bpp pr event PUSH", kBound);
  EXPECT_EQ(field(push, "job"), "42");
  EXPECT_EQ(field(push, "type"), "application/pdf");
  EXPECT_EQ(field(push, "name"), "doc.pdf");
  b.expect("bpp pr event DOC_CMPL", kBound);
  EXPECT_EQ(field(a.expect("bpp snd event DOC_CMPL", kBound), "status"), "0");
  EXPECT_EQ(read_all(spool + "/doc.pdf"), pdf);

  // 5. B refuses pushes: Unsupported Media Type gives status 8, Forbidden 1; nothing stored.
  const struct {
    const char *code, *status;
  } refusals[] = {{"4F", "8"}, {"43", "1"}};
  for (const auto &r : refusals) {
    b.cmd(std::string("bpp pr code ") + r.code, "bpp pr code");
    a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf", "bpp snd senddoc");
    EXPECT_EQ(field(a.expect("bpp snd event DOC_CMPL", kBound), "status"), r.status) << r.code;
  }
  b.cmd("bpp pr code 20", "bpp pr code");

  // 5b. CancelJob reaches B, whose answer gives A the cancel event.
  a.cmd("bpp snd abort 42", "bpp snd abort");
  EXPECT_EQ(field(b.expect("bpp pr event CANCEL_JOB", kBound), "job"), "42");
  EXPECT_EQ(field(a.expect("bpp snd event CANCEL_JOB", kBound), "job"), "42");

  // 6. The status channel, found in the record's additional protocol lists; two events of
  // a GetEvent, then the channel closes.
  a.cmd("bpp snd status", "bpp snd status");
  a.expect("bpp snd event CON ch=2", kBound);
  b.expect("bpp pr event CON h=1 ch=2", kBound);
  a.cmd("bpp snd getevent 42", "bpp snd getevent");
  b.expect("bpp pr event GET_EVENT h=1", kBound);
  a.expect("bpp snd event GET_EVENT ch=2", kBound);
  a.cmd("bpp snd unstatus", "bpp snd unstatus");
  a.expect("bpp snd event CLOSE ch=2", kBound);

  // 7. Stop: A's channel closes, B's job server listens again; B stops.
  a.cmd("bpp snd stop", "bpp snd stop");
  a.expect("bpp snd event CLOSE ch=1", kBound);
  b.expect("bpp pr event CLOSE h=1 ch=1", kBound);
  b.cmd("bpp pr stop", "bpp pr stop");
  p.expect_clean_captures();
}

}  // namespace
