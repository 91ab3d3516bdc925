// The printing client (A) against the printer role (B) between two stacks on btvirt: B
// publishes its printing record and starts one job server; A's client finds it, opens the
// job and status channels, creates the job, pushes a PDF that B stores byte for byte, ends
// the status after the document, reads B's capabilities, refuses a GIF89a the printer's
// list does not take, prints a JPEG over Basic Imaging with the thumbnail B asks for, and a
// DPOF order whose image B fetches a part of from A's referenced-object server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

std::string text_of(const std::string &bytes, bool utf16) {
  std::string t;
  for (size_t i = utf16 ? 1 : 0; i < bytes.size(); i += utf16 ? 2 : 1)
    if (bytes[i] != '\0') t.push_back(bytes[i]);
  return t;
}

// The OBEX packets of a shell's protocol trace (its DispObxMsg blocks) that carry a Type, Name,
// Length or Image Handle, as "code|type|name|length|handle".
std::multiset<std::string> obex_rows_traced(const std::string &log) {
  const std::regex first(R"(OBX (SEND|RECV) .*\(0x([0-9a-f]{2})\)$)");
  const std::regex bytes_hdr(R"(^ *(NAME|TYPE|id: 0x30) : length \d+$)");
  const std::regex length(R"(^ *LENGTH : (\d+) )");
  const std::regex dump(R"(^ {10,}\d+: ((?:[0-9A-F]{2} )+))");
  std::multiset<std::string> rows;
  std::string code, hdr, cur, vals[4];
  auto end_hdr = [&] {
    if (hdr == "TYPE") vals[0] = text_of(cur, false);
    else if (hdr == "NAME") vals[1] = text_of(cur, true);
    else if (hdr == "id: 0x30") vals[3] = text_of(cur, true);
    hdr.clear();
    cur.clear();
  };
  auto end_row = [&] {
    end_hdr();
    if (!code.empty() && (!vals[0].empty() || !vals[1].empty() || !vals[2].empty() || !vals[3].empty()))
      rows.insert(code + "|" + vals[0] + "|" + vals[1] + "|" + vals[2] + "|" + vals[3]);
    code.clear();
    for (auto &v : vals) v.clear();
  };
  std::istringstream in(log);
  std::string l;
  while (std::getline(in, l)) {
    const size_t k = l.find(' ', l.find("): ") == std::string::npos ? 0 : l.find("): ") + 3);
    if (l.find("): ") != std::string::npos && k != std::string::npos) l = l.substr(k + 1);
    std::smatch m;
    if (l.rfind("DispObxMsg with type", 0) == 0 || l == "--" || l.rfind("RFCOMM ", 0) == 0) {
      end_row();
    } else if (std::regex_search(l, m, first)) {
      end_row();
      // The opcode or code without its final bit, as tshark shows it.
      char b[4];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(std::stoul(m[2], nullptr, 16) & 0x7F));
      code = b;
    } else if (code.empty()) {
      continue;
    } else if (std::regex_match(l, m, bytes_hdr)) {
      end_hdr();
      hdr = m[1];
    } else if (std::regex_search(l, m, dump) && !hdr.empty()) {
      std::istringstream hx(m[1].str());
      for (std::string b; hx >> b;) cur.push_back(static_cast<char>(std::stoul(b, nullptr, 16)));
    } else if (std::regex_search(l, m, length)) {
      end_hdr();
      vals[2] = m[1];
    } else {
      end_hdr();
    }
  }
  end_row();
  return rows;
}

// The same packets as tshark's OBEX dissector reads them from a capture.
std::multiset<std::string> obex_rows_dissected(const std::string &cap) {
  std::string out;
  run_command("tshark -r " + cap + " -Y obex -T fields -E occurrence=f -e obex.opcode -e obex.resp_code -e obex.type "
                  "-e obex.name -e obex.length -e obex.header.value.unicode 2>/dev/null",
              &out);
  std::multiset<std::string> rows;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    std::vector<std::string> f;
    std::istringstream cols(l);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    f.resize(6);
    if (f[2].empty() && f[3].empty() && f[4].empty() && f[5].empty()) continue;
    const std::string code = !f[0].empty() ? f[0] : f[1];
    rows.insert(code.substr(code.size() > 2 ? 2 : 0) + "|" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5]);
  }
  return rows;
}

std::string unhex_str(const std::string &h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1]))) break;
    b.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// Each XML body on a capture: the SOAP envelopes (their header lines cut), the imaging
// descriptors and the capabilities object (joined over its answer's packets).
std::vector<std::string> xml_bodies(const std::string &cap) {
  std::string out;
  run_command("tshark -r " + cap + " -Y obex -T fields -E occurrence=a -E aggregator=, -e obex.resp_code "
                  "-e obex.header.value.byte_sequence 2>/dev/null",
              &out);
  std::vector<std::string> objs;
  std::string caps;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    const size_t tab = l.find('\t');
    if (tab == std::string::npos) continue;
    const std::string code = l.substr(0, tab);
    std::istringstream vals(l.substr(tab + 1));
    for (std::string hx; std::getline(vals, hx, ',');) {
      const std::string v = unhex_str(hx);
      const size_t env = v.find("\r\n\r\n<");
      if (v.rfind("<image-descriptor", 0) == 0) objs.push_back(v);
      else if (v.find("Envelope") != std::string::npos && env != std::string::npos) objs.push_back(v.substr(env + 4));
      else if (v.rfind("<imaging-capabilities", 0) == 0) caps = " " + v;
      else if (!caps.empty() && !code.empty()) caps += v;
    }
    if (!caps.empty() && code == "0x20") {
      objs.push_back(caps.substr(1));
      caps.clear();
    }
  }
  return objs;
}

TEST(PrSystem, PrintsToThePrinterRole) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  // A's files live under its own platform root ("/data/doc.pdf" is A/data/doc.pdf there).
  const std::string spool = p.tree.root() + "/spool";
  ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0);

  // B's record and printer.
  EXPECT_EQ(field(b.cmd("bpp pr record 3 5 application/pdf image/jpeg,image/gif:87a", "bpp pr record"), "result"),
            "0");
  b.cmd("bpp pr folder " + spool, "bpp pr folder");
  b.cmd("bpp pr jobid 42", "bpp pr jobid");
  b.cmd("bpp pr start 3 5 1", "bpp pr start");
  EXPECT_EQ(field(b.expect("bpp pr event START", kBound), "count"), "1");

  // A PDF over Basic Printing: open 12, the job, the document, stored whole.
  std::string pdf = "%PDF-1.4\n";
  std::mt19937 rng(11);
  while (pdf.size() < 100 * 1024) pdf.push_back(static_cast<char>(rng()));
  p.tree.write_file("/A/data/doc.pdf", pdf);
  a.cmd("pr enable", "pr enable");
  a.expect("pr event ENABLE", kBound);
  const std::string pr = a.cmd("pr print " + p.addr_b + " 1000 7 /data/doc.pdf job 2 20 10", "pr print");
  EXPECT_EQ(field(pr, "real"), p.tree.root() + "/A/data/doc.pdf");
  EXPECT_EQ(field(a.expect("pr event OPEN", kBound), "svc"), "12");
  EXPECT_EQ(field(b.expect("bpp pr event CREATE_JOB", kBound), "copies"), "2");
  const std::string push = b.expect("bpp pr event PUSH", kBound);
  EXPECT_EQ(field(push, "job"), "42");
  EXPECT_EQ(field(push, "type"), "application/pdf");
  EXPECT_EQ(field(push, "name"), "doc.pdf");
  EXPECT_EQ(field(a.expect("pr event DOC_CMPL", kBound), "status"), "0");
  EXPECT_TRUE(p.tree.read_file("/spool/doc.pdf") == pdf) << "the stored document differs";

  // The status ends after the document: the channels close and the print reports success.
  a.cmd("pr cancelstatus", "pr cancelstatus");
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "0");
  b.expect("bpp pr event CLOSE h=1 ch=1", kBound);

  // A text file over Object Push alone: Name, Length and Type reach B's server; stored whole.
  const std::string pol = b.cmd("ops policy allow /data/inbox", "ops policy");
  const std::string inbox = field(pol, "real");
  ASSERT_FALSE(inbox.empty());
  b.cmd("ops enable formats 7F sec 0", "ops enable");
  b.expect("ops event ENABLE", kBound);
  const std::string text = "hello printer\r\n";
  p.tree.write_file("/A/data/note.txt", text);
  a.cmd("pr print " + p.addr_b + " 0080 6 /data/note.txt", "pr print");
  EXPECT_EQ(field(a.expect("pr event OPEN", kBound), "svc"), "7");
  const std::string access = b.expect("ops event ACCESS", kBound);
  EXPECT_EQ(field(access, "name"), "note.txt");
  EXPECT_EQ(field(access, "type"), "text/plain");
  EXPECT_EQ(field(access, "size"), std::to_string(text.size()));
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "0");
  EXPECT_EQ(read_file_abs(inbox + "/note.txt"), text);

  // The capabilities: B's printing service found, its attributes read.
  a.cmd("pr getcaps " + p.addr_b + " 1080", "pr getcaps");
  const std::string caps = a.expect("pr event GETCAPS", kBound);
  EXPECT_EQ(field(caps, "services"), "0x1080") << caps;

  // A GIF89a for a printer whose list names image/gif:87a only: refused with 6 once its
  // first block is read; B's object push server keeps nothing.
  p.tree.write_file("/A/data/pic.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  a.cmd("pr print " + p.addr_b + " 0080 24 /data/pic.gif", "pr print");
  EXPECT_EQ(field(a.expect("pr event OPEN", kBound), "svc"), "7");
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "6");
  struct stat st{};
  EXPECT_NE(::stat((inbox + "/pic.gif").c_str(), &st), 0) << "nothing is stored";
  for (const std::string &l : b.seen()) EXPECT_EQ(l.find("OBJECT name=pic.gif"), std::string::npos) << l;

  // 3. A 640x480 JPEG over Basic Imaging to B's responder (features 0x21), which asks for
  // the thumbnail: the image and then the thumbnail go out, B stores the image whole.
  const std::string bipdir = p.tree.root() + "/bip";
  ASSERT_EQ(::mkdir(bipdir.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(run_command("/usr/bin/python3 -c 'import random; from PIL import Image; random.seed(3); "
                             "im = Image.frombytes(\"RGB\", (640, 480), random.randbytes(640 * 480 * 3)); "
                             "im.save(\"" + p.tree.root() + "/A/data/pic.jpg\", quality=90)' 2>&1",
                             &out),
            0)
      << out;
  b.cmd("bip folder " + bipdir, "bip folder");
  b.cmd("bip resp thumb on", "bip resp thumb");
  b.cmd("bip resp start 9 0021 1080B 5", "bip resp start");
  EXPECT_EQ(field(b.expect("bip resp event START", kBound), "status"), "0");
  a.cmd("pr print " + p.addr_b + " 2000 24 /data/pic.jpg image 640 480 0", "pr print");
  EXPECT_EQ(field(a.expect("pr event OPEN", kBound), "svc"), "13");
  EXPECT_EQ(field(b.expect("bip resp event PUT_IMAGE", kBound), "desc"), "JPEG/640*480/0/0");
  const std::string thm = field(a.expect("pr event THUMBNAIL", kBound), "handle");
  EXPECT_NE(thm, "");
  EXPECT_EQ(field(b.expect("bip resp event PUT_THUMB", kBound), "handle"), thm);
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "0");
  b.expect("bip resp event CLOSE", kBound);
  EXPECT_TRUE(read_file_abs(bipdir + "/pic.jpg") == p.tree.read_file("/A/data/pic.jpg")) << "the stored image differs";
  out.clear();
  run_command("/usr/bin/python3 -c 'from PIL import Image; im = Image.open(\"" + bipdir +
                       "/pic.jpg\"); im.load(); print(im.format, \"%dx%d\" % im.size)' 2>&1",
                   &out);
  EXPECT_EQ(out, "JPEG 640x480\n");

  // A DPOF order over advanced printing: B stores the order, its object client finds A's
  // referenced-object server by the order's service id and fetches a part of the image it
  // names; A's user answers with the order's file. B's client leaving ends the print.
  const std::string dpof = "[HDR]\nGEN REV = 01.00\n[JOB]\nPRT PID = 001\nPRT TYP = STD\nPRT QTY = 001\n"
                           "<IMG SRC = \"pic.jpg\">\n";
  p.tree.write_file("/A/data/job.dpof", dpof);
  a.cmd("pr print " + p.addr_b + " 2000 23 /data/job.dpof", "pr print");
  EXPECT_EQ(field(a.expect("pr event OPEN", kBound), "svc"), "13");
  EXPECT_EQ(field(b.expect("bip resp event PRINT", kBound), "sid"), "00000000000000000000000000000001");
  b.expect("bip resp event OBJ_DONE op=0x85", kBound);
  EXPECT_EQ(read_file_abs(bipdir + "/print.dpof"), dpof);
  b.cmd("bip refc start", "bip refc start");
  ASSERT_EQ(field(b.expect("bip refc event SDP", kBound), "uuid"), "0x111D");
  ASSERT_EQ(field(b.expect("bip refc event CONN", kBound), "status"), "0");
  const std::string jpeg = p.tree.read_file("/A/data/pic.jpg");
  b.cmd("bip refc partial pic.jpg 1000 500 " + bipdir + "/part.bin", "bip refc partial");
  EXPECT_EQ(a.expect("pr event PARTIAL_IMAGE", kBound), "pr event PARTIAL_IMAGE name=pic.jpg answer=/data/pic.jpg");
  const std::string part = b.expect("bip refc event PARTIAL", kBound);
  EXPECT_EQ(field(part, "length"), "1000");
  EXPECT_EQ(field(part, "total"), std::to_string(jpeg.size()));
  EXPECT_EQ(field(b.expect("bip refc event GET_FINAL", kBound), "code"), "0x20");
  EXPECT_TRUE(read_file_abs(bipdir + "/part.bin") == jpeg.substr(500, 1000)) << "the fetched part differs";
  b.cmd("bip refc stop", "bip refc stop");
  b.expect("bip refc event CLOSE", kBound);
  EXPECT_EQ(field(a.expect("pr event CLOSE", kBound), "status"), "0");
  b.expect("bip resp event CLOSE", kBound);

  // A late answer, with no print running, is dropped with a trace line.
  a.cmd("pr partialrsp /data/pic.jpg", "pr partialrsp");
  a.cmd("pr getcaps " + p.addr_b + " 0080", "pr getcaps");  // the answer was handled before this
  a.expect("pr event GETCAPS", kBound);
  EXPECT_NE(p.log('A').find("partial image answer outside an imaging print: dropped"), std::string::npos);
  // 9. The file-transfer client's imaging path finds B's responder and reads its
  // capabilities (JPEG up to 1200*1200): a 1600*1200 image is refused before anything goes
  // out, a 640*480 one is pushed; the thumbnail B asks for goes with the next put.
  out.clear();
  ASSERT_EQ(run_command("/usr/bin/python3 -c 'from PIL import Image; Image.new(\"RGB\", (1600, 1200), (9, 99, 199))"
                        ".save(\"" + p.tree.root() + "/A/data/big.jpg\")' 2>&1", &out), 0)
      << out;
  b.cmd("bip resp capsmax 1200 1200", "bip resp capsmax");
  a.cmd("ftc enable", "ftc enable");
  a.expect("ftc event ENABLE", kBound);
  a.cmd("ftc open " + p.addr_b + " 2000", "ftc open");
  EXPECT_EQ(field(a.expect("ftc event OPEN", kBound), "svc"), "13");
  b.expect("bip resp event GET_CAPS", kBound);
  EXPECT_EQ(field(a.expect("ftc event BI_CAPS", kBound), "formats"), "1");
  a.cmd("ftc putimage /data/big.jpg 1600 1200 JPEG", "ftc putimage");
  EXPECT_EQ(field(a.expect("ftc event PUTFILE", kBound), "status"), "1");
  a.cmd("ftc putimage /data/pic.jpg 640 480 JPEG", "ftc putimage");
  EXPECT_EQ(field(b.expect("bip resp event PUT_IMAGE", kBound), "name"), "pic.jpg");
  const std::string fthm = a.expect("ftc event THUMBNAIL", kBound);
  EXPECT_EQ(field(fthm, "name"), "/data/pic.jpg");  // the image's put ends with the request
  a.cmd("ftc put /data/pic.jpg", "ftc put");
  EXPECT_EQ(field(b.expect("bip resp event PUT_THUMB", kBound), "handle"), field(fthm, "handle"));
  EXPECT_EQ(field(a.expect("ftc event PUTFILE", kBound), "status"), "0");
  for (const std::string &l : b.seen()) EXPECT_EQ(l.find("name=big.jpg"), std::string::npos) << l;
  a.cmd("ftc close", "ftc close");
  EXPECT_EQ(field(a.expect("ftc event CLOSE", kBound), "status"), "0");

  // 8. C's imaging server module answers A's imaging client user's capabilities from its
  // configuration (its two announced formats; the client module drops attachment formats)
  // without asking its user; a put image reaches C's user, which stores it.
  p.tree.write_file("/C/data/bis/.keep", "");
  c.cmd("bis start 12 /data/bis", "bis start");
  EXPECT_EQ(field(c.expect("bis event ENABLE", kBound), "handle"), "4");
  a.cmd("bic register", "bic register");
  a.expect("bic event REGISTER", kBound);
  a.cmd("bic push " + p.addr_c + " 12", "bic push");
  a.expect("bic event OPEN", kBound);
  EXPECT_EQ(field(c.expect("bis event OPEN", kBound), "service"), "1");
  a.cmd("bic caps", "bic caps");
  EXPECT_EQ(a.expect("bic event CAPS", kBound), "bic event CAPS formats=2 atts=0");
  a.cmd("bic put /data/pic.jpg 640 480 JPEG", "bic put");
  const std::string bput = c.expect("bis event PUT_IMAGE", kBound);
  EXPECT_EQ(field(bput, "name"), "pic.jpg");
  EXPECT_EQ(field(bput, "desc"), "JPEG/640*480");
  const std::string bdone = c.expect("bis event OBJ_DONE", kBound);
  EXPECT_EQ(field(a.expect("bic event PUT_RSP", kBound), "code"), "0x20");
  EXPECT_TRUE(p.tree.read_file("/C/data/bis/pic.jpg") == p.tree.read_file("/A/data/pic.jpg")) << "C's image differs";
  for (const std::string &l : c.seen()) {
    if (l.rfind("bis event", 0) == 0) {
      EXPECT_TRUE(l.rfind("bis event ENABLE", 0) == 0 || l.rfind("bis event OPEN", 0) == 0 || l == bput || l == bdone)
          << "C's user is asked nothing else: " << l;
    }
  }
  a.cmd("bic close", "bic close");
  EXPECT_EQ(field(a.expect("bic event CLOSE", kBound), "status"), "0");
  c.expect("bis event CLOSE", kBound);
  a.cmd("bic deregister", "bic deregister");
  c.cmd("bis stop", "bis stop");

  b.cmd("bip resp stop", "bip resp stop");

  b.cmd("bpp pr stop", "bpp pr stop");
  // tshark's imaging dissector reads the print's 16-byte ServiceID parameter as an integer.
  p.expect_clean_captures("unsigned integer with length 16");

  // 10. A's protocol trace (DispObxMsg) and tshark read the same packets: each one with a
  // Type, Name, Length or Image Handle as "code|type|name|length|handle"; the shells saw them.
  const std::multiset<std::string> traced = obex_rows_traced(p.log('A'));
  const std::multiset<std::string> dissected = obex_rows_dissected(p.caps[0]);
  // tshark leaves some packets of the later channels undissected: each one it reads is traced.
  for (const std::string &row : dissected) EXPECT_GE(traced.count(row), dissected.count(row)) << row;
  for (const char *row : {"02|application/pdf|doc.pdf||", "02|text/plain|note.txt|15|", "02|x-bt/img-img|pic.jpg||",
                          "26||||1000001", "02|x-bt/img-thm|||1000001", "02|x-bt/img-print|||",
                          "03|x-bt/img-partial|pic.jpg||", "20|||1000|", "03|x-bt/img-capabilities|||"})
    EXPECT_TRUE(dissected.count(row) > 0 && traced.count(row) > 0) << row;
  EXPECT_EQ(thm, "1000001");
  // The job id B's printer gave and A's push carried; the targets of the services used.
  EXPECT_NE(p.fields(p.caps[0], "obex.type == \"application/pdf\"", "obex.parameter.value.job_id").find("42"),
            std::string::npos);
  const std::string targets = p.fields(p.caps[0], "obex.opcode == 0x00", "obex.header.value.byte_sequence");
  for (const char *t : {"0000111800001000800000805f9b34fb", "8e61f95d1a7911d48ea400805f9b9834",
                        "e33d954583744ad79ec5c16be31ede8e"})
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  // Every SOAP body (its header lines cut) and imaging object on A's link passes xmllint.
  size_t objects = 0, soap = 0, descs = 0, caps_objs = 0;
  for (const std::string &x : xml_bodies(p.caps[0])) {
    ++objects;
    soap += x.find("Envelope") != std::string::npos;
    descs += x.rfind("<image-descriptor", 0) == 0;
    caps_objs += x.rfind("<imaging-capabilities", 0) == 0;
    const std::string path = p.tree.root() + "/object.xml";
    std::ofstream(path, std::ios::binary) << x;
    EXPECT_EQ(run_command("xmllint --noout " + path + " 2>&1", &out), 0) << x.substr(0, 300) << out;
  }
  EXPECT_TRUE(soap > 0 && descs > 0 && caps_objs > 0) << soap << " " << descs << " " << caps_objs << " of " << objects;
}

}  // namespace
