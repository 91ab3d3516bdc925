// The printing sender (A) against the printer role (B) between two stacks on btvirt: B
// publishes a test record and starts one job server; A connects to its channel, reads the
// printer's attributes, creates a job (copies and a name with blanks reach B), pushes a PDF
// of 300 KB that B stores byte for byte under the pushed name, serves B the job's referenced
// objects, follows B's events, aborts a push, cancels the
// job and stops; then B's authenticating and failing servers.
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
// The Referenced Objects service class 0x1120 in the base UUID: the object channel's Target.
const std::string kRefObjTarget = "0000112000001000800000805F9B34FB";

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

size_t count(const StackShell &s, const std::string &needle) {
  size_t n = 0;
  for (const std::string &l : s.seen()) n += l.find(needle) != std::string::npos;
  return n;
}

// The text after "KEY=" to the end of the line.
std::string tail_of(const std::string &line, const std::string &key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? "" : line.substr(at + key.size() + 1);
}

TEST(BppSystem, SenderAgainstThePrinterRole) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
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

  // 2b. GetPrinterAttributes: A's record holds B's texts as B set them (blanks, & < >).
  const std::string pr_name = "Office <2nd> floor & hall", pr_loc = "Room 4 & \"A\" <east>";
  b.cmd("bpp pr attr name " + pr_name, "bpp pr attr");
  b.cmd("bpp pr attr location " + pr_loc, "bpp pr attr");
  b.cmd("bpp pr attr copies 99", "bpp pr attr");
  EXPECT_EQ(field(a.cmd("bpp snd attrs", "bpp snd attrs"), "result"), "0");
  b.expect("bpp pr event PR_ATTR h=1", kBound);
  EXPECT_EQ(field(a.expect("bpp snd event PR_ATTR", kBound), "max_copies"), "99");
  EXPECT_EQ(tail_of(a.expect("bpp snd attr name=", kBound), "name"), pr_name);
  EXPECT_EQ(tail_of(a.expect("bpp snd attr location=", kBound), "location"), pr_loc);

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

  // 4b. A push with the referenced-object flag starts A's object server and its record;
  // B fetches parts of a 1000-byte object of the job; a name not of the job is not found.
  std::string obj;
  while (obj.size() < 1000) obj.push_back(static_cast<char>(rng()));
  std::ofstream(src + "/obj.bin", std::ios::binary) << obj;
  ASSERT_NE(field(a.cmd("sdpadd 00001101-0000-1000-8000-00805F9B34FB 9 other", "sdpadd"), "handle"), "");
  const std::string local_before = a.cmd("sdplocal", "rec end");
  a.cmd("bpp snd refobj obj.bin " + src + "/obj.bin", "bpp snd refobj");
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf ref", "bpp snd senddoc");
  EXPECT_EQ(field(a.expect("bpp snd event START ch=3", kBound), "status"), "0");
  b.expect("bpp pr event DOC_CMPL", kBound);  // A's document completes when B closes channel 3
  EXPECT_EQ(a.cmd("sdplocal", "rec end"), "rec end count=" + std::to_string(std::stoi(field(local_before, "count")) + 1));
  // C finds A's object server by its record but is not the printer of the job: refused with
  // 0x53, and the server goes on listening for B.
  EXPECT_EQ(c.cmd("sdpssa " + p.addr_a + " 1120", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(c.expect("sdp done", kBound), "sdp done status=0x0000");
  const std::string obj_ch = field(c.cmd("sdpproto 1120 0003", "sdpproto"), "p1");
  const std::string c_connect = "obx connect " + p.addr_a + " " + obj_ch + " target " + kRefObjTarget;
  EXPECT_EQ(field(c.cmd(c_connect, "obx connect"), "result"), "0");
  EXPECT_EQ(field(kit::connect_rsp_once_more(c, p.addr_a, c_connect, kBound), "code"), "0x53");
  const struct {
    const char *name;
    unsigned off, count;
    bool size;
    const char *status;
    std::string want;
  } fetches[] = {
      {"obj.bin", 100, 900, false, "0x20", obj.substr(100)},
      {"obj.bin", 2000, 10, false, "0x20", ""},
      {"obj.bin", 0, 300, true, "0x20", obj.substr(0, 300)},
      {"other.bin", 0, 10, false, "0x44", ""},
  };
  int k = 0;
  for (const auto &f : fetches) {
    const std::string local = spool + "/fetch" + std::to_string(k++);
    b.cmd("bpp pr refobj 1 " + local + " " + f.name + " " + std::to_string(f.off) + " " + std::to_string(f.count) +
              (f.size ? " size" : ""),
          "bpp pr refobj");
    const std::string get = a.expect("bpp snd event GET_REF_OBJ ch=3", kBound);
    EXPECT_EQ(field(get, "offset"), std::to_string(f.off)) << get;
    EXPECT_EQ(field(b.expect("bpp pr event REF_OBJ_CMPL h=1", kBound), "status"), f.status) << f.name << f.off;
    if (std::string(f.status) == "0x20") {
      EXPECT_EQ(read_all(local), f.want) << f.off;
    }
  }
  // B closes the object channel: the document is complete on channel 3; only 0x1120 goes.
  b.cmd("bpp pr unref 1", "bpp pr unref");
  EXPECT_EQ(field(a.expect("bpp snd event DOC_CMPL ch=3", kBound), "status"), "0");
  a.expect("bpp snd event CLOSE ch=3", kBound);
  EXPECT_EQ(a.cmd("sdplocal", "rec end"), local_before);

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

  // 5a. An abort in the middle of a push: the OBEX Abort goes out, both ends report it, and
  // the next push is whole.
  b.cmd("bpp pr holdpush", "bpp pr holdpush");
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf", "bpp snd senddoc");
  b.expect("bpp pr event PUSH", kBound);
  a.cmd("bpp snd abort 0", "bpp snd abort");
  b.cmd("bpp pr releasepush", "bpp pr releasepush");
  a.expect("bpp snd event ABORT ch=1", kBound);
  b.expect("bpp pr event ABORT h=1", kBound);
  ::unlink((spool + "/doc.pdf").c_str());
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf", "bpp snd senddoc");
  b.expect("bpp pr event DOC_CMPL", kBound);
  EXPECT_EQ(field(a.expect("bpp snd event DOC_CMPL ch=1", kBound), "status"), "0");
  EXPECT_EQ(read_all(spool + "/doc.pdf"), pdf);

  // 5b. CancelJob reaches B, whose answer gives A the cancel event.
  a.cmd("bpp snd abort 42", "bpp snd abort");
  EXPECT_EQ(field(b.expect("bpp pr event CANCEL_JOB", kBound), "job"), "42");
  EXPECT_EQ(field(a.expect("bpp snd event CANCEL_JOB", kBound), "job"), "42");

  // 6. The status channel, found in the record's additional protocol lists; two events of
  // a GetEvent, then the channel closes.
  a.cmd("bpp snd status", "bpp snd status");
  a.expect("bpp snd event CON ch=2", kBound);
  b.expect("bpp pr event CON h=1 ch=2", kBound);
  // B's script: printing, printing, completed, each reaching A in order.
  b.cmd("bpp pr events printing printing completed", "bpp pr events count=3");
  a.cmd("bpp snd getevent 42", "bpp snd getevent");
  b.expect("bpp pr event GET_EVENT h=1", kBound);
  for (const char *st : {"1", "1", "4"}) {
    const std::string ev = a.expect("bpp snd event GET_EVENT ch=2", kBound);
    EXPECT_EQ(field(ev, "job"), "42");
    EXPECT_EQ(field(ev, "job_state"), st) << ev;
    if (std::string(st) != "4") b.cmd("bpp pr next", "bpp pr next");
  }
  a.cmd("bpp snd unstatus", "bpp snd unstatus");
  a.expect("bpp snd event CLOSE ch=2", kBound);
  b.expect("bpp pr event CLOSE h=1 ch=2", kBound);

  // 7. Stop: A's channel closes, B's job server listens again; B stops.
  a.cmd("bpp snd stop", "bpp snd stop");
  a.expect("bpp snd event CLOSE ch=1", kBound);
  b.expect("bpp pr event CLOSE h=1 ch=1", kBound);
  a.expect("link down", kBound);  // as above: the next connect starts on a new link

  // 9a. A SOAP GET on a job channel connected without Target is a bad request.
  a.cmd("obx connect " + p.addr_b + " 3", "obx connect");
  EXPECT_EQ(field(a.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  a.cmd("obx get - " + src + "/soap.out type x-obex/bt-SOAP", "obx get");
  EXPECT_EQ(field(a.expect("obx get done", kBound), "code"), "0x40");
  a.cmd("obx disconnect", "obx disconnect");
  a.expect("obx rsp DISCONNECT_RSP", kBound);
  b.expect("bpp pr event CLOSE h=1", kBound);
  a.expect("link down", kBound);  // a connect on the link going down would fail with it
  b.cmd("bpp pr stop", "bpp pr stop");

  // 8. Authenticating job servers: the realm reaches A, a wrong password brings a new
  // challenge, the right one connects; no password is shown.
  b.cmd("bpp pr password s3cret", "bpp pr password");
  b.cmd("bpp pr start 3 5 1 auth", "bpp pr start");
  EXPECT_EQ(field(b.expect("bpp pr event START", kBound), "count"), "1");
  a.cmd("bpp snd start " + p.addr_b + " 3", "bpp snd start");
  // B's servers challenge without a realm: an empty one reaches A.
  EXPECT_EQ(field(a.expect("bpp snd event AUTH ch=1", kBound), "realm"), "");
  a.cmd("bpp snd auth wr0ng", "bpp snd auth");
  a.expect("bpp snd event AUTH ch=1", kBound);
  a.cmd("bpp snd auth s3cret", "bpp snd auth");
  a.expect("bpp snd event CON ch=1", kBound);
  b.expect("bpp pr event CON h=1 ch=1", kBound);

  // 9b. A store that fills during a push: B answers 0x60, keeps no partial file, and A's
  // document does not complete.
  b.cmd("bpp pr nospace 1000", "bpp pr nospace");
  ::unlink((spool + "/doc.pdf").c_str());
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf", "bpp snd senddoc");
  EXPECT_EQ(field(b.expect("bpp pr event DOC_FAIL h=1", kBound), "status"), "6");
  EXPECT_NE(field(a.expect("bpp snd event DOC_CMPL ch=1", kBound), "status"), "0");
  struct stat st{};
  EXPECT_NE(::stat((spool + "/doc.pdf").c_str(), &st), 0) << "the partial file is deleted";
  EXPECT_EQ(count(b, "bpp pr event DOC_CMPL"), 3u);
  b.cmd("bpp pr nospace -1", "bpp pr nospace");

  // 7. Stop with the job, status and object channels all up: three closes at A; B's job
  // server ends its status server and job 1's object client with it.
  a.cmd("bpp snd status", "bpp snd status");
  a.expect("bpp snd event CON ch=2", kBound);
  a.cmd("bpp snd refobj obj.bin " + src + "/obj.bin", "bpp snd refobj");  // the stop above forgot it
  a.cmd("bpp snd senddoc 42 " + src + "/doc.pdf application/pdf ref", "bpp snd senddoc");
  EXPECT_EQ(field(a.expect("bpp snd event START ch=3", kBound), "status"), "0");
  b.expect("bpp pr event DOC_CMPL", kBound);
  b.cmd("bpp pr refobj 1 " + spool + "/fetch9 obj.bin 0 1000", "bpp pr refobj");
  EXPECT_EQ(field(b.expect("bpp pr event REF_OBJ_CMPL h=1", kBound), "status"), "0x20");
  EXPECT_EQ(read_all(spool + "/fetch9"), obj);
  a.cmd("bpp snd stop", "bpp snd stop");
  for (int i = 0; i < 3; i++) {
    a.expect("bpp snd event CLOSE", kBound);
    b.expect("bpp pr event CLOSE h=1", kBound);
  }
  // Each channel closed once here and once before.
  for (const char *ch : {"1", "2", "3"}) {
    EXPECT_EQ(count(a, std::string("bpp snd event CLOSE ch=") + ch), 2u) << ch;
    EXPECT_EQ(count(b, std::string("bpp pr event CLOSE h=1 ch=") + ch), 2u + (ch[0] == '1' ? 1u : 0u)) << ch;
  }
  b.cmd("bpp pr stop", "bpp pr stop");
  EXPECT_EQ(field(a.cmd("sdplocal", "rec end"), "count"), field(local_before, "count"));
  for (const std::string pw : {"s3cret", "wr0ng"})
    for (StackShell *s : {&a, &b}) EXPECT_EQ(count(*s, pw), 0u) << pw;
  for (const std::string pw : {"s3cret", "wr0ng"})
    for (char side : {'A', 'B'}) EXPECT_EQ(p.log(side).find(pw), std::string::npos) << pw << side;

  // 10. The length headers of the fetches on the wire.
  const std::string lengths = kit::ShellPair::fields(p.caps[0], "obex.length", "obex.length");
  for (const char *n : {"900", "300"})
    EXPECT_NE(("\n" + lengths + "\n").find(std::string("\n") + n + "\n"), std::string::npos) << n << lengths;
  // The refusals on the wire: 0x44 for a foreign name, 0x40 without Target, 0x60 full.
  const struct {
    size_t cap;
    const char *code;
  } codes[] = {{1, "0x44"}, {0, "0x40"}, {0, "0x60"}};
  for (const auto &c : codes)
    EXPECT_NE(kit::ShellPair::fields(p.caps[c.cap], std::string("obex.resp_code == ") + c.code, "obex.resp_code"), "")
        << c.code;
  EXPECT_NE(kit::ShellPair::fields(p.caps[1], "obex.type == \"x-obex/referencedobject\"", "obex.name").find("obj.bin"),
            std::string::npos);
  p.expect_clean_captures();
}

}  // namespace
