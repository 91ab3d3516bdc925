// OBEX between two stacks on btvirt: A serves a temporary folder on channel 4 with a target
// and two sessions and publishes a record; B connects with the target, puts a megabyte at
// MTU 4096, gets it back, deletes and creates, walks folders, and disconnects. tshark and
// btmon read both captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::string kTarget = "F9EC7BC4953C11D2984E525400DC9E09";

std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  return out;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

bool same_file(const std::string &a, const std::string &b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
  std::string db((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
  return fa.good() || fa.eof() ? (!da.empty() && da == db) : false;
}

TEST(ObexSystem, ServerAndClientBetweenTwoStacks) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;

  // 1. A serves channel 4 with the target and publishes its record; B connects with the
  // target: A hears CONNECT_REQ, B gets 0x20, A's MTU, a Connection Id and Who = the target.
  const std::string srv = a.cmd("obx server 4 target " + kTarget + " sessions 2", "obx server");
  ASSERT_EQ(field(srv, "result"), "0");
  const std::string dir = field(srv, "dir");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(field(a.cmd("obx record 4", "obx record"), "result"), "0");
  // Step 5's server with authentication on channel 5, published now so B's search finds both.
  ASSERT_EQ(field(a.cmd("obx server 5 auth vex 0", "obx server"), "result"), "0");
  EXPECT_EQ(field(a.cmd("obx record 5", "obx record"), "result"), "0");
  // B reads the record first, so the dissectors know channel 4 carries OBEX.
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(b.expect("sdp done", std::chrono::milliseconds(30000)), "sdp done status=0x0000");
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 4 mtu 4096 target " + kTarget, "obx connect"), "result"),
            "0");
  const std::string creq = a.expect("obx event CONNECT_REQ", std::chrono::milliseconds(30000));
  EXPECT_EQ(field(creq, "mtu"), "4096");
  EXPECT_EQ(field(creq, "target"), kTarget);
  const std::string crsp = b.expect("obx rsp CONNECT_RSP", std::chrono::milliseconds(30000));
  EXPECT_EQ(field(crsp, "code"), "0x20");
  EXPECT_EQ(field(crsp, "mtu"), "8080");
  EXPECT_NE(field(crsp, "id"), "0");
  EXPECT_EQ(field(crsp, "who"), kTarget);

  // 2. A megabyte Put at MTU 4096: stored byte for byte.
  const std::string src = dir + "_src.bin";
  {
    std::mt19937 rng(7);
    std::string data(1 << 20, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    std::ofstream(src, std::ios::binary) << data;
  }
  b.cmd("obx put big.bin " + src, "obx put started");
  const std::chrono::milliseconds bulk{120000};
  const std::string put_done = b.expect("obx put done", bulk);
  EXPECT_EQ(field(put_done, "code"), "0x20");
  EXPECT_EQ(field(put_done, "bytes"), "1048576");
  const std::string stored = a.expect("obx put stored", bulk);
  EXPECT_EQ(field(stored, "crc"), field(put_done, "crc"));
  EXPECT_TRUE(same_file(src, dir + "/big.bin"));

  // 3. Get it back: one GET_REQ at A for the whole exchange's first packet; the copy is the same.
  const std::string copy = dir + "_copy.bin";
  b.cmd("obx get big.bin " + copy, "obx get started");
  EXPECT_EQ(field(a.expect("obx event GET_REQ"), "name"), "big.bin");
  const std::string get_done = b.expect("obx get done", bulk);
  EXPECT_EQ(field(get_done, "code"), "0x20");
  EXPECT_EQ(field(get_done, "crc"), field(put_done, "crc"));
  EXPECT_TRUE(same_file(src, copy));

  // Delete and create-empty Puts: put types 1 and 2.
  b.cmd("obx delete big.bin", "obx delete started");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ handle=0x1 final=1"), "type"), "1");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP"), "code"), "0x20");
  b.cmd("obx create empty.txt", "obx create started");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ handle=0x1 final=1"), "type"), "2");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP"), "code"), "0x20");

  // A name that leaves the folder is refused.
  b.cmd("obx get ../x " + copy, "obx get started");
  EXPECT_EQ(field(b.expect("obx get done"), "code"), "0x40");

  // 4. SetPath: create, back up, "do not create" on a missing folder (Not Found).
  b.cmd("obx setpath sub", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x20");
  b.cmd("obx setpath ..", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x20");
  b.cmd("obx setpath none nocreate", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x44");

  // Disconnect: CLOSE_IND both sides.
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_EQ(field(b.expect("obx rsp DISCONNECT_RSP"), "code"), "0x20");
  EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");

  // 5. A server with authentication on channel 5; B connects and is challenged, answers and
  // challenges A in turn: both connect. B's wrong password: a new challenge, no CONNECT_REQ.
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 5", "obx connect"), "result"), "0");
  EXPECT_NE(b.expect("obx rsp PASSWORD", std::chrono::milliseconds(30000)), "");
  EXPECT_EQ(b.cmd("obx authrsp secret1 challenge", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("obx event PASSWORD"), "");
  EXPECT_EQ(a.cmd("obx password secret1", "obx password"), "obx password result=0");
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP"), "code"), "0x20");
  EXPECT_EQ(field(a.expect("obx event CONNECT_REQ"), "mtu"), "8080");
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 5", "obx connect"), "result"), "0");
  EXPECT_NE(b.expect("obx rsp PASSWORD", std::chrono::milliseconds(30000)), "");
  EXPECT_EQ(b.cmd("obx authrsp wrong", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("obx event PASSWORD"), "");
  EXPECT_EQ(a.cmd("obx password secret1", "obx password"), "obx password result=0");
  EXPECT_NE(b.expect("obx rsp PASSWORD"), "");  // challenged again
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");

  // 8. The captures: no malformed frame for tshark or btmon; the Connect and its answer.
  p.expect_clean_captures();
  const std::string &cap_b = p.caps[1];
  // Five Connects: step 1, and two per authenticated connection of step 5.
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "obex.opcode == 0x00", "obex.opcode")).size(), 5u);
  const std::string who = kit::ShellPair::fields(cap_b, "obex", "obex.header.value.byte_sequence");
  EXPECT_NE(who, "");
  EXPECT_NE(kit::ShellPair::fields(cap_b, "obex", "obex.connection_id"), "");
  const std::string mon = run("btmon -r " + cap_b);
  EXPECT_EQ(mon.find("malformed"), std::string::npos);
  // Each digest is MD5 of the nonce it answers, ':' and the password (python3's hashlib): the
  // challenges in capture order, then the answers; no password in any log.
  const std::vector<std::string> nonces =
      lines_of(kit::ShellPair::fields(cap_b, "obex.authentication.challenge_tag == 0", "obex.authentication.key"));
  const std::vector<std::string> digests =
      lines_of(kit::ShellPair::fields(cap_b, "obex.authentication.response_tag == 0", "obex.authentication.result_key"));
  ASSERT_GE(nonces.size(), 3u);
  ASSERT_GE(digests.size(), 3u);
  auto md5 = [](const std::string &nonce_hex, const std::string &pw) {
    std::string n = nonce_hex;
    n.erase(std::remove(n.begin(), n.end(), ':'), n.end());
    std::string out = run("python3 -c \"import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])+b':'+sys.argv[2].encode()).hexdigest())\" " + n + " " + pw);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto plain = [](std::string d) {
    d.erase(std::remove(d.begin(), d.end(), ':'), d.end());
    return d;
  };
  // A's first challenge, answered by B with secret1; B's challenge answered by A with secret1.
  EXPECT_EQ(plain(digests[0]), md5(nonces[0], "secret1"));
  EXPECT_EQ(plain(digests[1]), md5(nonces[1], "secret1"));
  // B's wrong answer to the third challenge does not match secret1.
  EXPECT_NE(plain(digests[2]), md5(nonces[2], "secret1"));
  for (const std::string &l : a.seen()) EXPECT_EQ(l.find("secret1"), std::string::npos) << l;
  EXPECT_EQ(run("grep -rl secret1 " + p.caps[0] + ".log* 2>/dev/null"), "");
}

}  // namespace
