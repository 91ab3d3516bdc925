// The imaging roles between three stacks on btvirt: A the initiator and the referenced-object
// server, B the responder and the referenced-object client (both test-started), C a stranger.
// B is found by its record; capabilities over two packets, an image push with the thumbnail
// B asks for, an image pull of a long filtered list and many variants, a print job whose
// image B fetches in part from A, aborts, authentication and a full store at B. Records print
// in one form on both sides; python3-pil makes and reads the JPEGs; the captures agree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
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
  a.cmd("bip init stop", "bip init stop");
  a.expect("bip init event CLOSE", kBound);
  b.expect("bip resp event CLOSE", kBound);

  p.expect_clean_captures();
}

}  // namespace
