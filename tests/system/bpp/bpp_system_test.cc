// The printing sender (A) against the printer role (B) between three stacks on btvirt: B
// publishes a test record and starts one job server; A finds its channel, reads the
// printer's attributes, creates a job (copies and a name with blanks reach B), pushes a PDF
// of 300 KB that B stores byte for byte under the pushed name, serves B the job's referenced
// objects (C, a stranger, is refused), follows B's events, aborts a push, cancels the job and
// stops; then B's authenticating and failing servers. Last, tshark's reading of each capture,
// each side's protocol trace and the shells agree, and xmllint reads every SOAP message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_hex.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};
// The Referenced Objects service class 0x1120 in the base UUID: the object channel's Target.
const std::string kRefObjTarget = "0000112000001000800000805F9B34FB";
const std::string kJobTarget = "0000111800001000800000805F9B34FB";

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

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

std::string bytes_of(const std::string &hex) {
  const auto b = kit::parse_hex(hex);
  return b ? std::string(b->begin(), b->end()) : "?" + hex;
}

// A Type's text without its ending zero; a Name's UTF-16 text as ASCII without its zero.
std::string type_text(const std::string &hex) {
  std::string t = bytes_of(hex);
  if (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}
std::string name_text(const std::string &hex) {
  const std::string b = bytes_of(hex);
  std::string t;
  for (size_t i = 0; i + 1 < b.size(); i += 2) t.push_back(b[i] == 0 ? b[i + 1] : '?');
  if (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}

// One OBEX packet of either reading: direction (S sent, R received), opcode or response
// code with the final bit, header ids, Connection Id, Target, Who, Type, Name, Length and the
// application parameters as "TAG=VALUE" (a 4-byte value in decimal).
struct Packet {
  char dir = '?';
  unsigned code = 0;
  std::string ids, conn, target, who, type, name, length, params;
  std::string channel;  // the RFCOMM channel, capture only (not in the line)
  std::string line() const {
    char b[16];
    std::snprintf(b, sizeof(b), "%c 0x%02X", dir, code);
    return std::string(b) + " ids=" + ids + " conn=" + conn + " target=" + target + " who=" + who + " type=" + type +
           " name=" + name + " length=" + length + " params=" + params;
  }
};

std::string param_value(const std::string &hex) {
  const std::string v = bytes_of(hex);
  if (v.size() != 4) return "x" + hex;
  uint32_t n = 0;
  for (unsigned char c : v) n = n << 8 | c;
  return std::to_string(n);
}

// The packets in a shell's protocol trace: its DispObxMsg blocks.
std::vector<Packet> traced_packets(const std::string &log) {
  static const std::pair<const char *, const char *> kHeaders[] = {
      {"NAME", "01"}, {"TYPE", "42"}, {"LENGTH", "C3"}, {"TARGET", "46"}, {"BODY", "48"}, {"END BODY", "49"},
      {"WHO", "4A"}, {"CONNECTION ID", "CB"}, {"APP PARAMS", "4C"}, {"AUTH CHALLENGE", "4D"}, {"AUTH RESPONSE", "4E"}};
  const std::regex stamp(R"(^[A-Z]/\(\d+\): \S+ )"), first(R"(^OBX (SEND|RECV) .*\(0x([0-9a-f]{2})\)$)");
  const std::regex header(R"(^ *([A-Z][A-Z ]*[A-Z]) : (\d*).*$)"), dump(R"(^ +\d+: ((?:[0-9A-F]{2} )+))");
  const std::regex tag(R"(^ *\(\d+\): Tag : +(\d+) )");
  std::vector<Packet> packets;
  std::string line, hdr, hex, param;
  bool in_block = false;
  // The value a header's dump lines gave goes to its field when the next line is not a dump.
  auto settle = [&] {
    if (packets.empty() || hex.empty()) return hex.clear();
    Packet &p = packets.back();
    if (hdr == "TARGET") p.target = hex;
    if (hdr == "WHO") p.who = hex;
    if (hdr == "TYPE") p.type = type_text(hex);
    if (hdr == "NAME") p.name = name_text(hex);
    if (hdr == "APP PARAMS" && !param.empty())
      p.params += (p.params.empty() ? "" : ",") + param + "=" + param_value(hex);
    hex.clear();
  };
  std::istringstream in(log);
  while (std::getline(in, line)) {
    line = std::regex_replace(line, stamp, "");
    std::smatch m;
    if (std::regex_search(line, m, dump)) {
      if (in_block) hex += std::regex_replace(m[1].str(), std::regex(" "), "");
      continue;
    }
    if (in_block) settle();
    if (line.rfind("DispObxMsg with type", 0) == 0) {
      in_block = true;
      hdr.clear();
    } else if (line == "--" || line.rfind("RFCOMM ", 0) == 0) {
      in_block = false;
    } else if (!in_block) {
    } else if (std::regex_match(line, m, first)) {
      Packet p;
      p.dir = m[1] == "SEND" ? 'S' : 'R';
      p.code = static_cast<unsigned>(std::stoul(m[2], nullptr, 16));
      packets.push_back(p);
    } else if (packets.empty()) {
    } else if (std::regex_search(line, m, tag)) {
      param = m[1];
    } else if (std::regex_match(line, m, header)) {
      for (const auto &h : kHeaders) {
        if (m[1] != h.first) continue;
        Packet &p = packets.back();
        hdr = h.first;
        param.clear();
        p.ids += (p.ids.empty() ? "" : ",") + std::string(h.second);
        if (hdr == "CONNECTION ID") p.conn = m[2];
        if (hdr == "LENGTH") p.length = m[2];
      }
    }
  }
  return packets;
}

// tshark's reading of a capture: one row per OBEX packet (reassembled), the SOAP bodies apart.
const char *const kObexFields[] = {
    "hci_h4.direction", "obex.opcode", "obex.resp_code", "obex.final_flag", "obex.header.id",
    "obex.header.value.byte_sequence", "obex.connection_id", "obex.type", "obex.name", "obex.length",
    "obex.parameter.id", "obex.parameter.value.offset", "obex.parameter.value.count",
    "obex.parameter.value.job_id", "obex.parameter.value.file_size", "btrfcomm.channel"};

struct Capture {
  std::vector<Packet> packets;
  std::vector<std::string> soap;  // each SOAP message's text from its header lines on
};

// tshark takes OBEX from the channels of records' main protocol lists; the status channel,
// published in the additional lists, is named to it (`decode`: "-d btrfcomm.dlci==N,obex").
Capture captured_packets(const std::string &cap, const std::string &decode) {
  std::string cmd = "tshark -r " + cap + " " + decode +
                    " -Y obex.pkt_len -T fields -E separator=/t -E occurrence=a -E aggregator='|'";
  for (const char *f : kObexFields) cmd += std::string(" -e ") + f;
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  Capture c;
  std::string open[2];  // the request and the response message being gathered
  auto close = [&](std::string &m) {
    if (!m.empty()) c.soap.push_back(m);
    m.clear();
  };
  for (const std::string &l : split(out, '\n')) {
    const std::vector<std::string> f = split(l, '\t');
    if (f.size() < std::size(kObexFields)) continue;
    Packet p;
    p.dir = f[0] == "0x00" ? 'S' : 'R';
    const bool request = !f[1].empty();
    p.code = static_cast<unsigned>(std::stoul(request ? f[1] : f[2], nullptr, 0)) |
             (f[3] == "1" || f[3] == "True" ? 0x80 : 0);
    const std::vector<std::string> ids = split(f[4], '|'), values = split(f[5], '|'), tags = split(f[10], '|');
    size_t v = 0;
    for (const std::string &id : ids) {
      char b[4];
      const unsigned n = static_cast<unsigned>(std::stoul(id, nullptr, 0));
      std::snprintf(b, sizeof(b), "%02X", n);
      p.ids += (p.ids.empty() ? "" : ",") + std::string(b);
      if (n != 0x46 && n != 0x4A && n != 0x48 && n != 0x49) continue;
      std::string val = v < values.size() ? values[v++] : "";
      if (val == "<MISSING>") val.clear();
      std::transform(val.begin(), val.end(), val.begin(), ::toupper);
      if (n == 0x46) p.target = val;
      if (n == 0x4A) p.who = val;
      if (n == 0x48 || n == 0x49) {
        std::string &m = open[request ? 0 : 1];
        const std::string piece = bytes_of(val);
        if (piece.rfind("CONTENT-LENGTH", 0) == 0) close(m);
        if (piece.rfind("CONTENT-LENGTH", 0) == 0 || !m.empty()) m += piece;
        if (m.find("</s:Envelope>") != std::string::npos) close(m);
      }
    }
    p.conn = f[6];
    p.type = f[7];
    p.name = f[8];
    p.length = f[9];
    p.channel = f[15];
    for (const std::string &t : tags) {
      const unsigned n = static_cast<unsigned>(std::stoul(t, nullptr, 0));
      const std::string val = n >= 1 && n <= 4 ? f[10 + n] : "?";
      p.params += (p.params.empty() ? "" : ",") + std::to_string(n) + "=" + (val.empty() ? "?" : val);
    }
    c.packets.push_back(p);
  }
  close(open[0]);
  close(open[1]);
  return c;
}

// Each connect's Target with the Who and code of the answer that followed it the other way:
// "TARGET>WHO:CODE".
std::vector<std::string> connect_answers(const std::vector<Packet> &packets) {
  std::vector<std::string> out;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].code != 0x80 || packets[i].target.empty()) continue;
    for (size_t j = i + 1; j < packets.size(); ++j) {
      if (packets[j].dir == packets[i].dir) continue;
      char code[8];
      std::snprintf(code, sizeof(code), ":%02X", packets[j].code);
      out.push_back(packets[i].target.substr(4, 4) + ">" + packets[j].who.substr(0, 8) + code);
      break;
    }
  }
  return out;
}

// The value of a parameter in "1=100,2=900", or "".
std::string param_of(const std::string &params, const std::string &tag) {
  for (const std::string &p : split(params, ','))
    if (p.rfind(tag + "=", 0) == 0) return p.substr(tag.size() + 1);
  return "";
}

// xmllint's reading of an XPath string in a file.
std::string xpath(const std::string &file, const std::string &expr) {
  std::string out;
  run_command("xmllint --xpath 'string(" + expr + ")' " + file + " 2>&1", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Both readings of one side, packet by packet. Packets of channels busy at once (the three
// disconnects of a stop) may be traced in another order than they went out: each capture
// packet is matched within the next few unmatched trace packets. The client traces a
// connect when it asks for the channel, so a connect whose channel never opened (nothing
// listening, or a link dropped first) is traced only.
void expect_readings_agree(const std::vector<Packet> &wire, const std::vector<Packet> &all, char side) {
  constexpr size_t kWindow = 6;
  EXPECT_FALSE(wire.empty()) << side;
  // A connect the capture has fewer of than the trace, and that no answer followed, goes.
  std::map<std::string, long> surplus;
  for (const Packet &k : all) surplus[k.line()] += k.dir == 'S' && k.code == 0x80;
  for (const Packet &k : wire) surplus[k.line()] -= k.dir == 'S' && k.code == 0x80;
  std::vector<Packet> trace;
  for (size_t i = 0; i < all.size(); ++i) {
    long &n = surplus[all[i].line()];
    const bool unanswered = i + 1 == all.size() || all[i + 1].dir == 'S';
    if (all[i].dir == 'S' && all[i].code == 0x80 && n > 0 && unanswered) {
      --n;
      continue;
    }
    trace.push_back(all[i]);
  }
  std::vector<bool> used(trace.size());
  size_t next = 0;  // the first trace packet not matched yet
  for (size_t i = 0; i < wire.size(); ++i) {
    while (next < trace.size() && used[next]) ++next;
    size_t k = next;
    while (k < trace.size() && k < next + kWindow && (used[k] || trace[k].line() != wire[i].line())) ++k;
    if (k == trace.size() || k == next + kWindow) {
      ADD_FAILURE() << side << " capture packet " << i << " of " << wire.size() << ":\n  tshark: " << wire[i].line()
                    << "\n  trace:  " << (next < trace.size() ? trace[next].line() : "(none)");
      return;
    }
    used[k] = true;
  }
  while (next < trace.size() && used[next]) ++next;
  EXPECT_EQ(next, trace.size()) << side << " traced, not captured: " << trace[next].line();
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

  // 2. A's start without a channel finds it by its own search and connects with the Direct
  // Printing target.
  a.cmd("bpp snd start " + p.addr_b, "bpp snd start");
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
  EXPECT_EQ(field(cj, "name"), "my_print_job") << "blanks in job texts become _";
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
  EXPECT_NE(p.log('A').find("bpp object channel connect refused (target 1, peer 0)"), std::string::npos);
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
  a.expect("link down addr=" + p.addr_b, kBound);  // as above: the next connect starts on a new link

  // 9a. A SOAP GET on a job channel connected without Target is a bad request.
  a.cmd("obx connect " + p.addr_b + " 3", "obx connect");
  EXPECT_EQ(field(a.expect("obx rsp CONNECT_RSP", kBound), "code"), "0x20");
  a.cmd("obx get - " + src + "/soap.out type x-obex/bt-SOAP", "obx get");
  EXPECT_EQ(field(a.expect("obx get done", kBound), "code"), "0x40");
  a.cmd("obx disconnect", "obx disconnect");
  a.expect("obx rsp DISCONNECT_RSP", kBound);
  b.expect("bpp pr event CLOSE h=1", kBound);
  a.expect("link down addr=" + p.addr_b, kBound);  // a connect on the link going down would fail with it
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
  // B's stop ended its job server: nothing answers on channel 3.
  a.expect("link down addr=" + p.addr_b, kBound);
  a.cmd("obx connect " + p.addr_b + " 3 target " + kJobTarget, "obx connect");
  a.expect("obx rsp CLOSE_IND", kBound);
  for (const std::string pw : {"s3cret", "wr0ng"})
    for (StackShell *s : {&a, &b}) EXPECT_EQ(count(*s, pw), 0u) << pw;
  for (const std::string pw : {"s3cret", "wr0ng"})
    for (char side : {'A', 'B'}) EXPECT_EQ(p.log(side).find(pw), std::string::npos) << pw << side;

  // 10. The length headers of the fetches on the wire.
  const std::string lengths = kit::ShellPair::fields(p.caps[0], "obex.length", "obex.length");
  for (const char *n : {"900", "0", "300"})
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

  // tshark's reading of each side's capture and the side's own protocol trace agree packet
  // by packet.
  const std::string decode = "-d btrfcomm.dlci==" + std::to_string(2 * 5) + ",obex";
  std::vector<Capture> wire;
  for (char side : {'A', 'B', 'C'}) {
    wire.push_back(captured_packets(p.caps[side - 'A'], decode));
    expect_readings_agree(wire.back().packets, traced_packets(p.log(side)), side);
  }

  // The wire and the shells: each connect's Target comes back as Who (C's refused 0x53 too).
  const std::string job_uuid = "00001118", status_uuid = "00001123", obj_uuid = "00001120";
  const struct {
    size_t side;
    std::string answer;
  } answers[] = {{0, "1118>" + job_uuid + ":A0"}, {0, "1123>" + status_uuid + ":A0"}, {1, "1120>" + obj_uuid + ":A0"},
                 {2, "1120>" + obj_uuid + ":D3"}};
  for (const auto &an : answers) {
    const std::vector<std::string> got = connect_answers(wire[an.side].packets);
    EXPECT_NE(std::find(got.begin(), got.end(), an.answer), got.end()) << an.side << " " << an.answer;
  }
  // The RFCOMM channels: the record's job and status channels (B's 3 and 5, the status one in
  // 0x000D) and A's object channel as C read it, in the SDP answers and under each connect.
  std::string sdp, connects = "\n";
  run_command("tshark -r " + p.caps[0] + " -Y 'btsdp.service.attribute == 0x000d' -T fields -E occurrence=a "
              "-E aggregator=, -e btsdp.protocol.channel 2>/dev/null", &sdp);
  EXPECT_NE(("\n" + sdp).find("\n3,5\n"), std::string::npos) << sdp;
  const std::string c_sdp = kit::ShellPair::fields(p.caps[2], "btsdp.protocol.channel", "btsdp.protocol.channel");
  EXPECT_NE(("\n" + c_sdp).find("\n" + obj_ch + "\n"), std::string::npos) << c_sdp;
  for (const Capture &w : wire)
    for (const Packet &k : w.packets)
      if (k.dir == 'S' && k.code == 0x80 && !k.target.empty())
        connects += k.channel + ":" + k.target.substr(0, 8) + "\n";
  for (const std::string &c : {"3:" + job_uuid, "5:" + status_uuid, obj_ch + ":" + obj_uuid})
    EXPECT_NE(connects.find("\n" + c + "\n"), std::string::npos) << c << connects;
  // The object requests A's shell reported are those on the wire (name, offset, count), and
  // the pushes B's shell reported (job, type, name) too.
  std::vector<std::string> shell_gets, wire_gets, shell_pushes, wire_pushes;
  for (const std::string &l : a.seen())
    if (l.rfind("bpp snd event GET_REF_OBJ", 0) == 0)
      shell_gets.push_back(field(l, "name") + " " + field(l, "offset") + " " + field(l, "count"));
  for (const std::string &l : b.seen())
    if (l.rfind("bpp pr event PUSH", 0) == 0)
      shell_pushes.push_back(field(l, "job") + " " + field(l, "type") + " " + field(l, "name"));
  for (const Packet &k : wire[0].packets)
    if (k.dir == 'R' && k.type == "x-obex/referencedobject")
      wire_gets.push_back(k.name + " " + param_of(k.params, "1") + " " + param_of(k.params, "2"));
  for (const Packet &k : wire[1].packets)
    if (k.dir == 'R' && (k.code & 0x7F) == 0x02 && !k.name.empty())
      wire_pushes.push_back(param_of(k.params, "3") + " " + k.type + " " + k.name);
  EXPECT_EQ(wire_gets, shell_gets);
  EXPECT_EQ(wire_pushes, shell_pushes);
  EXPECT_FALSE(shell_pushes.empty());
  // Every SOAP message on the link, its header lines stripped, is well formed to xmllint, and
  // its values are those the shells printed: the printer's texts, the job's copies, name and
  // id, B's script of states.
  const std::string xml = p.tree.root() + "/soap.xml";
  std::vector<std::string> states;
  std::string seen_ops;
  for (const std::string &m : wire[0].soap) {
    const size_t lt = m.find('<');
    ASSERT_NE(lt, std::string::npos) << m;
    std::ofstream(xml, std::ios::binary) << m.substr(lt);
    std::string out;
    EXPECT_EQ(run_command("xmllint --noout " + xml + " 2>&1", &out), 0) << m << out;
    const std::string op = xpath(xml, "local-name(/*/*/*)");
    seen_ops += op + ",";
    if (op == "GetPrinterAttributesResponse") {
      EXPECT_EQ(xpath(xml, "//PrinterName"), pr_name);
      EXPECT_EQ(xpath(xml, "//PrinterLocation"), pr_loc);
    } else if (op == "CreateJob") {
      EXPECT_EQ(xpath(xml, "//Copies"), field(cj, "copies"));
      EXPECT_EQ(xpath(xml, "//JobName"), field(cj, "name"));
    } else if (op == "CreateJobResponse" || op == "CancelJob") {
      EXPECT_EQ(xpath(xml, "//JobId"), "42") << op;
    } else if (op == "GetEventResponse") {
      states.push_back(xpath(xml, "//JobState"));
    }
  }
  for (const char *op : {"GetPrinterAttributes,", "GetPrinterAttributesResponse,", "CreateJob,", "CreateJobResponse,",
                         "GetEvent,", "GetEventResponse,", "CancelJob,", "CancelJobResponse,"})
    EXPECT_NE(("," + seen_ops).find(std::string(",") + op), std::string::npos) << op << seen_ops;
  EXPECT_EQ(states, (std::vector<std::string>{"printing", "printing", "completed"}));
  bool job_param = false;
  for (const Packet &k : wire[0].packets) job_param |= k.type == "x-obex/bt-SOAP" && param_of(k.params, "3") == "42";
  EXPECT_TRUE(job_param) << "the CreateJob response's job id parameter";
  // The size asked with (0, 300) comes back in tag 4, and not before it was asked; the abort
  // mid-push went out and was answered.
  bool size_param = false, size_asked = false, abort_sent = false, abort_answered = false;
  for (const Packet &k : wire[0].packets) {
    size_asked |= k.dir == 'R' && !param_of(k.params, "4").empty();
    EXPECT_TRUE(size_asked || k.dir == 'R' || param_of(k.params, "4").empty()) << "a size not asked for: " << k.line();
    size_param |= k.dir == 'S' && param_of(k.params, "4") == std::to_string(obj.size());
    abort_sent |= k.dir == 'S' && k.code == 0xFF;
    abort_answered |= abort_sent && k.dir == 'R' && k.code == 0xA0;
  }
  EXPECT_TRUE(size_param);
  EXPECT_TRUE(abort_sent && abort_answered);
}

}  // namespace
