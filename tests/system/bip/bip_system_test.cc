// The imaging roles between three stacks on btvirt: A the initiator and the referenced-object
// server, B the responder and the referenced-object client (both test-started), C a stranger.
// B is found by its record; capabilities over two packets, an image push with the thumbnail
// B asks for, an image pull of a long filtered list and many variants, a print job whose
// image B fetches in part from A, aborts, authentication and a full store at B. Records print
// in one form on both sides; python3-pil makes and reads the JPEGs; the captures agree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "kit_process.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{30000};
const std::string kRefTarget = "8E61F95D1A7911D48EA400805F9B9834";

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The record part of a "record" line: everything but who printed it.
std::string record_of(const std::string &line) {
  const size_t at = line.find(" record ");
  return at == std::string::npos ? line : line.substr(at);
}

// python3-pil's reading of a file: "FORMAT WxH", or the error.
std::string pil_info(const std::string &path) {
  std::string out;
  run_command("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                   "print(im.format, \"%dx%d\" % im.size)' " + path + " 2>&1",
                   &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string unhex(const std::string &h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The XML objects in a capture's OBEX headers: a header object whole in its value, a body
// object from its root's first piece to the final response's piece.
std::vector<std::string> xml_objects(const std::string &cap) {
  std::string out;
  run_command("tshark -r " + cap +
                  " -Y obex -T fields -E occurrence=a -E aggregator=, -e obex.resp_code "
                  "-e obex.header.value.byte_sequence 2>/dev/null",
              &out);
  std::vector<std::string> objs;
  std::string open;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string code = line.substr(0, tab);
    std::istringstream vals(line.substr(tab + 1));
    std::string hex;
    while (std::getline(vals, hex, ',')) {
      const std::string v = unhex(hex);
      for (const char *root : {"<image-descriptor", "<image-handles-descriptor", "<attachment-descriptor"})
        if (v.rfind(root, 0) == 0) objs.push_back(v);
      for (const char *root : {"<imaging-capabilities", "<images-listing", "<image-properties"})
        if (v.rfind(root, 0) == 0) open = " ";
      if (!open.empty() && !code.empty() && v.rfind("<image-handles-descriptor", 0) != 0) open += v;
    }
    if (!open.empty() && code == "0x20") {
      objs.push_back(open.substr(1));
      open.clear();
    }
  }
  return objs;
}

void stop_initiator(StackShell &a, StackShell &b) {
  a.cmd("bip init stop", "bip init stop");
  a.expect("bip init event CLOSE", kBound);
  b.expect("bip resp event CLOSE", kBound);
}

class BipSystem : public ::testing::Test {
 protected:
  kit::ShellTrio p;
};

TEST_F(BipSystem, ThreeStacks) {
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  const std::string da = p.tree.root() + "/a", db = p.tree.root() + "/b";
  ASSERT_EQ(::mkdir(da.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
  a.cmd("bip folder " + da, "bip folder");
  b.cmd("bip folder " + db, "bip folder");
  a.cmd("bip trace 3", "bip trace");
  b.cmd("bip trace 3", "bip trace");
  // A noisy 640x480 JPEG (a few hundred KB, so transfers take many packets) and its thumbnail.
  std::string out;
  ASSERT_EQ(run_command("/usr/bin/python3 -c 'import random; from PIL import Image; random.seed(5); "
                             "im = Image.frombytes(\"RGB\", (640, 480), random.randbytes(640 * 480 * 3)); "
                             "im.save(\"" + da + "/pic.jpg\", quality=95); "
                             "im.resize((160, 120)).save(\"" + da + "/thm.jpg\")' 2>&1",
                             &out),
            0)
      << out;

  // 1. B's responder: push features 0x03 are refused; 0x31 with its functions start. A finds
  // the record (channel 0) and connects for image push; Who comes back with the target.
  b.cmd("bip resp start 9 0003 109EB 5", "bip resp start");
  EXPECT_EQ(field(b.expect("bip resp event START", kBound), "status"), "1");
  b.cmd("bip resp start 9 0031 109EB 5", "bip resp start");
  EXPECT_EQ(field(b.expect("bip resp event START", kBound), "status"), "0");
  a.cmd("bip init start 1 " + p.addr_b, "bip init start");
  const std::string sdp = a.expect("bip init event SDP", kBound);
  EXPECT_EQ(field(sdp, "status"), "0");
  EXPECT_EQ(field(sdp, "uuid"), "0x111B");
  EXPECT_EQ(field(sdp, "scn"), "9");
  EXPECT_EQ(field(sdp, "fns"), "0x109EB");
  EXPECT_EQ(field(sdp, "features"), "0x0031");
  EXPECT_EQ(field(sdp, "caps"), "0x05");
  EXPECT_EQ(field(a.expect("bip init event CONN", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bip resp event CONN", kBound), "service"), "1");

  // 2. Capabilities over two packets: A's joined record equals what B answered.
  b.cmd("bip resp caps 120", "bip resp caps");
  a.cmd("bip init getcaps", "bip init getcaps");
  const std::string caps_b = b.expect("bip resp record caps", kBound);
  EXPECT_EQ(field(a.expect("bip init event GET_FINAL", kBound), "code"), "0x20");
  EXPECT_EQ(record_of(a.expect("bip init record caps", kBound)), record_of(caps_b));

  // 3. Put image: B asks for the thumbnail (0x26), A puts it; both stored whole.
  b.cmd("bip resp thumb on", "bip resp thumb");
  a.cmd("bip init thumb " + da + "/thm.jpg", "bip init thumb");
  a.cmd("bip init put " + da + "/pic.jpg ../../pic.jpg 640 480", "bip init put");
  EXPECT_EQ(field(b.expect("bip resp event PUT_IMAGE", kBound), "name"), "pic.jpg");
  const std::string put1 = a.expect("bip init event PUT_RSP", kBound);
  EXPECT_EQ(field(put1, "code"), "0x26");
  EXPECT_EQ(field(put1, "handle"), "1000001");
  EXPECT_EQ(field(b.expect("bip resp event PUT_THUMB", kBound), "handle"), "1000001");
  const std::string put2 = a.expect("bip init event PUT_RSP", kBound);
  EXPECT_EQ(field(put2, "status"), "0");
  EXPECT_EQ(field(put2, "code"), "0x20");
  EXPECT_EQ(read_all(db + "/pic.jpg"), read_all(da + "/pic.jpg"));
  EXPECT_EQ(read_all(db + "/1000001_thm.jpg"), read_all(da + "/thm.jpg"));
  EXPECT_EQ(pil_info(db + "/pic.jpg"), "JPEG 640x480");
  EXPECT_EQ(pil_info(db + "/1000001_thm.jpg"), "JPEG 160x120");
  b.cmd("bip resp thumb off", "bip resp thumb");
  stop_initiator(a, b);

  // 4. Image pull on the known channel: a filtered list of 180 entries and properties with
  // 150 variants, each over 0x10 packets, equal B's; the pushed image comes back whole, and a
  // second get is aborted mid-way (an OBEX Abort, event 7).
  a.cmd("bip init start 2 " + p.addr_b + " 9", "bip init start");
  EXPECT_EQ(field(a.expect("bip init event CONN", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bip resp event CONN", kBound), "service"), "2");
  b.cmd("bip resp images 180", "bip resp images");
  a.cmd("bip init list 180 0 0", "bip init list");
  EXPECT_EQ(field(b.expect("bip resp event GET_LIST", kBound), "filter"), "0x36");
  const std::string list_b = b.expect("bip resp record list", kBound);
  EXPECT_EQ(field(a.expect("bip init event GET_FINAL", kBound), "code"), "0x20");
  const std::string list_a = a.expect("bip init record list", kBound);
  EXPECT_EQ(field(list_a, "n"), "180");
  EXPECT_EQ(record_of(list_a), record_of(list_b));
  b.cmd("bip resp variants 150", "bip resp variants");
  a.cmd("bip init props 1000001", "bip init props");
  const std::string props_b = b.expect("bip resp record props", kBound);
  EXPECT_EQ(field(a.expect("bip init event GET_FINAL", kBound), "code"), "0x20");
  const std::string props_a = a.expect("bip init record props", kBound);
  EXPECT_EQ(field(props_a, "n"), "150");
  EXPECT_EQ(record_of(props_a), record_of(props_b));
  a.cmd("bip init get 1000001 " + da + "/back.jpg", "bip init get");
  EXPECT_EQ(field(a.expect("bip init event IMAGE", kBound), "length"), std::to_string(read_all(da + "/pic.jpg").size()));
  EXPECT_EQ(field(a.expect("bip init event GET_FINAL", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(da + "/back.jpg"), read_all(da + "/pic.jpg"));
  EXPECT_EQ(pil_info(da + "/back.jpg"), "JPEG 640x480");
  a.cmd("bip init get 1000001 " + da + "/cut.jpg", "bip init get");
  a.expect("bip init event IMAGE", kBound);
  a.cmd("bip init abort", "bip init abort");
  EXPECT_EQ(field(a.expect("bip init event ABORT", kBound), "status"), "0");
  b.expect("bip resp event ABORT", kBound);
  stop_initiator(a, b);

  // 5. Advanced printing: A's object server beside the initiator; the print job's DPOF file
  // reaches B, whose object client finds A's object server by its ServiceID and gets a part
  // of the image. The job runs (0x10) until B's client disconnects (0x20). C is refused.
  const std::string dpof = "[HDR]\nGEN REV = 01.00\n[JOB]\nPRT PID = 001\nPRT TYP = STD\nPRT QTY = 001\n"
                           "<IMG SRC = \"pic.jpg\">\n";
  std::ofstream(da + "/job.dpof", std::ios::binary) << dpof;
  a.cmd("bip refsrv start 7", "bip refsrv start");
  EXPECT_EQ(field(a.expect("bip refsrv event START", kBound), "status"), "0");
  a.cmd("bip init start 3 " + p.addr_b + " 9", "bip init start");
  EXPECT_EQ(field(a.expect("bip init event CONN", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bip resp event CONN", kBound), "service"), "3");
  a.cmd("bip init print " + da + "/job.dpof", "bip init print");
  b.expect("bip resp event PRINT", kBound);
  EXPECT_EQ(field(a.expect("bip init event PUT_RSP", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(db + "/print.dpof"), dpof);
  // C is not the device the initiator serves: refused. C reads the record first, so the
  // link is up before the channel opens.
  EXPECT_EQ(c.cmd("sdpssa " + p.addr_a + " 111D", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(c.expect("sdp done", kBound), "sdp done status=0x0000");
  const std::string c_connect = "obx connect " + p.addr_a + " 7 target " + kRefTarget;
  EXPECT_EQ(field(c.cmd(c_connect, "obx connect"), "result"), "0");
  EXPECT_EQ(field(kit::connect_rsp_once_more(c, p.addr_a, c_connect, kBound), "code"), "0x53");
  b.cmd("bip refc start", "bip refc start");
  const std::string rsdp = b.expect("bip refc event SDP", kBound);
  EXPECT_EQ(field(rsdp, "uuid"), "0x111D");
  EXPECT_EQ(field(rsdp, "scn"), "7");
  EXPECT_EQ(field(b.expect("bip refc event CONN", kBound), "status"), "0");
  EXPECT_EQ(field(a.expect("bip refsrv event CONN", kBound), "service"), "7");
  b.cmd("bip refc partial pic.jpg 1000 500 " + db + "/part.bin", "bip refc partial");
  const std::string preq = a.expect("bip refsrv event PARTIAL", kBound);
  EXPECT_EQ(field(preq, "name"), "pic.jpg");
  EXPECT_EQ(field(preq, "len"), "1000");
  EXPECT_EQ(field(preq, "offset"), "500");
  const std::string part = b.expect("bip refc event PARTIAL", kBound);
  EXPECT_EQ(field(part, "length"), "1000");
  EXPECT_EQ(field(part, "total"), std::to_string(read_all(da + "/pic.jpg").size()));
  EXPECT_EQ(field(part, "end"), "0");
  EXPECT_EQ(field(b.expect("bip refc event GET_FINAL", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(db + "/part.bin"), read_all(da + "/pic.jpg").substr(500, 1000));
  a.cmd("bip init status", "bip init status");
  EXPECT_EQ(field(a.expect("bip init event STATUS", kBound), "code"), "0x10");
  b.cmd("bip refc stop", "bip refc stop");
  b.expect("bip refc event CLOSE", kBound);
  a.expect("bip refsrv event CLOSE", kBound);
  a.cmd("bip init status", "bip init status");
  EXPECT_EQ(field(a.expect("bip init event STATUS", kBound), "code"), "0x20");
  stop_initiator(a, b);
  a.cmd("bip refsrv stop", "bip refsrv stop");

  // 6. Push again: an abort before the first packet ends locally (B hears nothing), one
  // mid-put is an OBEX Abort; the next put works.
  a.cmd("bip init start 1 " + p.addr_b + " 9", "bip init start");
  EXPECT_EQ(field(a.expect("bip init event CONN", kBound), "status"), "0");
  b.expect("bip resp event CONN", kBound);
  a.cmd("bip init putabort " + da + "/pic.jpg early.jpg 640 480", "bip init putabort");
  EXPECT_EQ(field(a.expect("bip init event ABORT", kBound), "status"), "0");
  a.cmd("bip init put " + da + "/pic.jpg mid.jpg 640 480", "bip init put");
  b.expect("bip resp event PUT_IMAGE", kBound);
  a.cmd("bip init abort", "bip init abort");
  EXPECT_EQ(field(a.expect("bip init event ABORT", kBound), "status"), "0");
  b.expect("bip resp event ABORT", kBound);
  a.cmd("bip init put " + da + "/pic.jpg next.jpg 640 480", "bip init put");
  EXPECT_EQ(field(b.expect("bip resp event PUT_IMAGE", kBound), "name"), "next.jpg");
  EXPECT_EQ(field(a.expect("bip init event PUT_RSP", kBound), "code"), "0x20");
  EXPECT_EQ(read_all(db + "/next.jpg"), read_all(da + "/pic.jpg"));
  for (const std::string &line : b.seen()) EXPECT_EQ(line.find("early"), std::string::npos) << line;
  stop_initiator(a, b);
  b.cmd("bip resp stop", "bip resp stop");

  // 7. B's responder challenges; A answers with the password, which no log shows. Then B's
  // store is full: 0x60 to A, whose put event says 5.
  b.cmd("bip resp start 9 0031 109EB 5 auth Sesame.4711", "bip resp start");
  EXPECT_EQ(field(b.expect("bip resp event START", kBound), "status"), "0");
  a.cmd("bip init start 1 " + p.addr_b + " 9 pwd Sesame.4711", "bip init start");
  a.expect("bip init event AUTH", kBound);
  EXPECT_EQ(field(a.expect("bip init event CONN", kBound), "status"), "0");
  b.expect("bip resp event CONN", kBound);
  b.cmd("bip resp enospc 20000", "bip resp enospc");
  a.cmd("bip init put " + da + "/pic.jpg full.jpg 640 480", "bip init put");
  const std::string full = a.expect("bip init event PUT_RSP", kBound);
  EXPECT_EQ(field(full, "status"), "5");
  EXPECT_EQ(field(full, "code"), "0x60");
  EXPECT_EQ(field(b.expect("bip resp event ERR", kBound), "status"), "1");
  stop_initiator(a, b);
  b.cmd("bip resp stop", "bip resp stop");
  for (char side : {'A', 'B'}) EXPECT_EQ(p.log(side).find("Sesame.4711"), std::string::npos) << side;

  // tshark's BIP dissector reads the 16-byte ServiceID parameter as an integer.
  p.expect_clean_captures("unsigned integer with length 16");

  // 8. tshark reads what the shells printed: the operations' Types and Names, the push
  // Target echoed as Who, the image's Length and Handle, the parameters' values, the
  // capabilities in two packets; every XML object on the link passes xmllint.
  const std::string &cap = p.caps[0];
  const std::string types = p.fields(cap, "obex.opcode", "obex.type");
  for (const char *t : {"x-bt/img-capabilities", "x-bt/img-img", "x-bt/img-thm", "x-bt/img-listing",
                        "x-bt/img-properties", "x-bt/img-print", "x-bt/img-partial", "x-bt/img-status"})
    EXPECT_NE(types.find(std::string(t) + "\n"), std::string::npos) << t;
  const std::string names = p.fields(cap, "obex.opcode", "obex.name");
  EXPECT_NE(names.find("../../pic.jpg\n"), std::string::npos) << "sent as given, stored by its last component";
  EXPECT_NE(names.find("next.jpg\n"), std::string::npos);
  EXPECT_EQ(names.find("early.jpg"), std::string::npos) << "the put aborted before its first packet never went out";
  const std::string push_uuid = "e33d954583744ad79ec5c16be31ede8e";
  EXPECT_EQ(p.fields(cap, "obex.opcode == 0x00", "obex.header.value.byte_sequence").substr(0, 32), push_uuid);
  EXPECT_NE(p.fields(cap, "obex.resp_code == 0x20 && obex.header.id == 0x4a", "obex.header.value.byte_sequence")
                .find(push_uuid),
            std::string::npos);
  const struct {
    const char *field, *value;
  } values[] = {
      {"obex.length", "360789"},
      {"obex.header.value.unicode", "1000001"},
      {"obex.parameter.value.number_of_returned_handles", "180"},
      {"obex.parameter.value.partial_file_length", "1000"},
      {"obex.parameter.value.partial_file_start_offset", "500"},
      {"obex.parameter.value.total_file_size", "360789"},
  };
  for (const auto &v : values)
    EXPECT_NE(("\n" + p.fields(cap, v.field, v.field)).find("\n" + std::string(v.value) + "\n"), std::string::npos)
        << v.field;
  // The protocol trace (DispObxMsg, trace 3) and tshark tell the same answers: the thumbnail
  // asked for, the full store, the stranger refused.
  const struct {
    char side;
    const char *line, *code;
  } answers[] = {
      {'A', "OBX RECV Response code OBX_RSP_PARTIAL_CONTENT  (0xa6)", "0x26"},
      {'B', "OBX SEND Response code OBX_RSP_PARTIAL_CONTENT  (0xa6)", "0x26"},
      {'A', "OBX RECV Response code OBX_RSP_DATABASE_FULL  (0xe0)", "0x60"},
      {'C', "OBX RECV Response code OBX_RSP_SERVICE_UNAVAILABLE  (0xd3)", "0x53"},
  };
  for (const auto &ans : answers) {
    EXPECT_NE(p.log(ans.side).find(ans.line), std::string::npos) << ans.side << " " << ans.line;
    const std::string &side_cap = p.caps[ans.side - 'A'];
    EXPECT_NE(p.fields(side_cap, "obex.resp_code", "obex.resp_code").find(ans.code), std::string::npos) << ans.code;
  }
  // The records each search read: the responder's 0x0310-0x0313 (features 0x31, functions
  // 0x109EB, capabilities 0x05) and the object server's ServiceID and functions.
  const std::string attrs = p.fields(cap, "btsdp.service.attribute", "btsdp.service.attribute");
  EXPECT_NE(attrs.find("0x0310,0x0311,0x0312,0x0313"), std::string::npos) << attrs;
  EXPECT_NE(attrs.find("0x0003,0x0004,0x0100,0x0312"), std::string::npos) << attrs;
  const struct {
    const char *field, *value;
  } bits[] = {
      {"supported_features.image_push", "1"},          {"supported_features.image_pull", "1"},
      {"supported_features.advanced_image_printing", "1"}, {"supported_features.remote_camera", "0"},
      {"supported_functions.get_status", "1"},         {"supported_functions.start_print", "1"},
      {"supported_functions.delete_image", "0"},       {"supported_capabilities.printing", "1"},
      {"supported_capabilities.capturing", "0"},
  };
  for (const auto &bit : bits) {
    const std::string f = std::string("btsdp.service.bip.") + bit.field;
    EXPECT_EQ(p.fields(cap, f, f).substr(0, 1), bit.value) << bit.field;
  }
  int objects = 0;
  for (const std::string &x : xml_objects(cap)) {
    ++objects;
    const std::string path = p.tree.root() + "/object.xml";
    std::ofstream(path, std::ios::binary) << x;
    EXPECT_EQ(run_command("xmllint --noout " + path + " 2>&1", &out), 0) << x.substr(0, 200) << out;
  }
  EXPECT_GE(objects, 5) << "capabilities, handles descriptor, listing, properties, image descriptors";
  // The responses to each object's get, in order, as "TYPE:CODE,CODE,...".
  std::string seq, rows;
  run_command("tshark -r " + cap + " -Y obex -T fields -e obex.opcode -e obex.type -e obex.resp_code 2>/dev/null", &rows);
  std::istringstream ops(rows);
  std::string l;
  while (std::getline(ops, l)) {
    std::istringstream cols(l);
    std::string opcode, type, code;
    std::getline(cols, opcode, '\t');
    std::getline(cols, type, '\t');
    std::getline(cols, code, '\t');
    if (!type.empty()) seq += "\n" + type + ":";
    else if (!code.empty() && opcode.empty()) seq += code + ",";
  }
  EXPECT_NE(seq.find("\nx-bt/img-capabilities:0x10,0x20,"), std::string::npos) << "two packets" << seq;
  EXPECT_NE(seq.find("\nx-bt/img-properties:0x10,0x20,"), std::string::npos) << "two packets";
  EXPECT_NE(seq.find("\nx-bt/img-listing:0x10,0x20,"), std::string::npos) << "two packets";
  const size_t running = seq.find("\nx-bt/img-status:0x10,");
  EXPECT_NE(running, std::string::npos) << seq;
  EXPECT_NE(seq.find("\nx-bt/img-status:0x20,", running), std::string::npos) << "finished after the client left";
}

}  // namespace
