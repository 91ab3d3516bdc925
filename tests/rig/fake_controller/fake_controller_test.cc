// The fake controller as a test sees it: the host's bytes in, the chip's answers out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "kit_btsnoop.h"
#include "kit_hex.h"
#include "platform_tree.h"

using fakectl::FakeController;
using kit::hex;
using kit::unhex;

namespace {

std::string answer(FakeController &fc, const std::string &cmd) {
  fc.feed(unhex(cmd));
  return hex(fc.take());
}

std::vector<fakectl::Rule> script(const std::string &text) {
  std::string err;
  auto r = fakectl::parse_script(text, &err);
  EXPECT_TRUE(r) << err;
  return r ? *r : std::vector<fakectl::Rule>{};
}

}  // namespace

// Default answers: Command Complete with return parameters for the reads of the bring-up,
// status 0 for vendor commands, Command Status (from the BTU table) plus the completing
// event for the link commands.
TEST(FakeControllerDefaults, AnswersEachCommandKind) {
  struct Case {
    const char *what, *cmd, *answer;
  } cases[] = {
      {"reset", "01 03 0C 00", "04 0E 04 01 03 0C 00"},
      {"buffer size", "01 05 10 00", "04 0E 0B 01 05 10 00 FD 03 40 08 00 08 00"},
      {"version", "01 01 10 00", "04 0E 0C 01 01 10 00 04 34 12 04 0F 00 78 56"},
      {"address", "01 09 10 00", "04 0E 0A 01 09 10 00 66 55 44 33 22 11"},
      {"features", "01 03 10 00", "04 0E 0C 01 03 10 00 FF FF 8F FE 9B FF 59 83"},
      {"vendor baud", "01 18 FC 06 00 00 00 10 0E 00", "04 0E 04 01 18 FC 00"},
      {"vendor version", "01 6E FC 00", "04 0E 0C 01 6E FC 00 01 02 03 04 05 06 07 08"},
      {"vendor pcm", "01 1D FC 00", "04 0E 09 01 1D FC 00 00 00 00 00 00"},
      {"vendor verbose", "01 79 FC 00", "04 0E 05 01 79 FC 00 2B"},
      {"inquiry: status only", "01 01 04 05 33 8B 9E 08 00", "04 0F 04 00 01 01 04"},
      {"create connection", "01 05 04 0D 66 55 44 33 22 11 18 CC 01 00 00 00 01",
       "04 0F 04 00 01 05 04 04 03 0B 00 01 00 66 55 44 33 22 11 01 00"},
      {"remote features", "01 1B 04 02 01 00",
       "04 0F 04 00 01 1B 04 04 0B 0B 00 01 00 FF FF 8F FE 9B FF 59 83"},
      {"remote ext features", "01 1C 04 03 01 00 01",
       "04 0F 04 00 01 1C 04 04 23 0D 00 01 00 01 01 01 00 00 00 00 00 00 00"},
      {"remote version", "01 1D 04 02 01 00", "04 0F 04 00 01 1D 04 04 0C 08 00 01 00 04 0F 00 11 11"},
      {"clock offset", "01 1F 04 02 01 00", "04 0F 04 00 01 1F 04 04 1C 05 00 01 00 34 12"},
      {"sniff: max interval", "01 03 08 0A 01 00 20 03 90 01 04 00 01 00",
       "04 0F 04 00 01 03 08 04 14 06 00 01 00 02 20 03"},
      {"exit sniff", "01 04 08 02 01 00", "04 0F 04 00 01 04 08 04 14 06 00 01 00 00 00 00"},
  };
  for (const auto &c : cases) {
    FakeController fc;
    EXPECT_EQ(answer(fc, c.cmd), c.answer) << c.what;
  }
  FakeController fc;
  std::string name = answer(fc, "01 14 0C 00");
  EXPECT_EQ(name.substr(0, 3 * 7 + 3 * 9), "04 0E FC 01 14 0C 00 4B 58 43 37 37 30 30 42 31 ");
  EXPECT_EQ(unhex(name).size(), 3u + 4u + 248u);
}

// Bytes arrive in any split; an out-of-step byte is skipped and reported, and data packets
// are recorded without an answer.
TEST(FakeControllerFraming, SplitInputSkipsNoiseAndKeepsData) {
  FakeController fc;
  auto bytes = unhex("7F 01 03 0C 00 02 01 20 02 00 AA BB 01 01 10 00");
  for (uint8_t b : bytes) fc.feed(std::span<const uint8_t>(&b, 1));
  EXPECT_EQ(hex(fc.take()), "04 0E 04 01 03 0C 00 04 0E 0C 01 01 10 00 04 34 12 04 0F 00 78 56");
  auto pk = fc.packets();
  ASSERT_EQ(pk.size(), 5u);
  EXPECT_EQ(hex(pk[2].h4), "02 01 20 02 00 AA BB");
  EXPECT_TRUE(pk[2].from_host);
  EXPECT_EQ(fc.faults(), std::vector<std::string>{"out of step: skipped byte 7F"});
  auto cmds = fc.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].opcode, 0x0C03);
  EXPECT_EQ(cmds[1].opcode, 0x1001);
}

// Script answers, each against the default it replaces.
TEST(FakeControllerScript, AnswersAsScripted) {
  struct Case {
    const char *what, *script, *cmd, *answer;
  } cases[] = {
      {"status on complete kind", "on 0C03\nanswer status 0C", "01 03 0C 00", "04 0E 04 01 03 0C 0C"},
      {"status on status kind", "on 0401\nanswer status 0C", "01 01 04 05 33 8B 9E 08 00",
       "04 0F 04 0C 01 01 04"},
      {"cmdstatus", "on FC18\nanswer cmdstatus 01", "01 18 FC 00", "04 0F 04 01 01 18 FC"},
      {"complete", "on 1009\nanswer complete 00 01 02 03 04 05 06", "01 09 10 00",
       "04 0E 0A 01 09 10 00 01 02 03 04 05 06"},
      {"silence", "on 0C03\nanswer silence", "01 03 0C 00", ""},
      {"bare: no link event", "on 0405\nanswer bare", "01 05 04 0D 66 55 44 33 22 11 18 CC 01 00 00 00 01",
       "04 0F 04 00 01 05 04"},
      {"then events", "on 0C03 # reset\nthen 10 00\nthen FF 01 02", "01 03 0C 00",
       "04 0E 04 01 03 0C 00 04 10 01 00 04 FF 02 01 02"},
      {"params must match", "on FC18 01\nanswer silence", "01 18 FC 01 02", "04 0E 04 01 18 FC 00"},
      {"params matched", "on FC18 01 02\nanswer silence", "01 18 FC 02 01 02", ""},
  };
  for (const auto &c : cases) {
    FakeController fc;
    fc.add_rules(script(c.script));
    EXPECT_EQ(answer(fc, c.cmd), c.answer) << c.what;
  }
}

// expect rules are used once and in order; what comes out of order or never is a fault.
TEST(FakeControllerScript, ExpectRulesInOrder) {
  FakeController fc;
  fc.add_rules(script("expect 0C03\nanswer status 01\nexpect 1001\nexpect 1009\n"));
  EXPECT_EQ(answer(fc, "01 03 0C 00"), "04 0E 04 01 03 0C 01");
  EXPECT_EQ(answer(fc, "01 03 0C 00"), "04 0E 04 01 03 0C 00");  // used up: the default
  answer(fc, "01 09 10 00");
  fc.finish();
  EXPECT_EQ(fc.faults(), (std::vector<std::string>{"line 4: met before line 3", "line 3: no command 1001"}));
}

TEST(FakeControllerScript, MalformedScriptsSayWhere) {
  struct Case {
    const char *script, *err;
  } cases[] = {
      {"answer status 00", "line 1: 'answer' before any expect or on"},
      {"on 10000", "line 1: bad opcode"},
      {"on xyz", "line 1: bad opcode"},
      {"on 0C03 0", "line 1: bad parameter bytes"},
      {"\non 0C03\nanswer status", "line 3: bad status"},
      {"on 0C03\nanswer complete", "line 2: complete needs return parameters"},
      {"on 0C03\nanswer maybe", "line 2: unknown answer 'maybe'"},
      {"on 0C03\nthen 100", "line 2: bad event code"},
      {"on 0C03\nwait 1", "line 2: unknown word 'wait'"},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_FALSE(fakectl::parse_script(c.script, &err)) << c.script;
    EXPECT_EQ(err, c.err) << c.script;
  }
}

// The capture, read back by the production reader: each packet once, from the host's side.
TEST(FakeControllerCapture, WritesBtsnoopOfEveryPacket) {
  PlatformTree tree;
  std::string path = tree.root() + "/fake.btsnoop";
  FakeController fc;
  ASSERT_TRUE(fc.open_capture(path));
  answer(fc, "01 03 0C 00");
  fc.feed(unhex("02 01 20 01 00 AA"));
  fc.send_event(0x10, {0x00});
  fc.close_capture();
  std::string err;
  auto got = kit::read_btsnoop_file(path, &err);
  ASSERT_TRUE(got) << err;
  struct Rec {
    uint32_t flags;
    std::string bytes;
  };
  std::vector<Rec> recs;
  for (auto &r : *got) recs.push_back({r.flags, hex(r.h4)});
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].flags, 2u);
  EXPECT_EQ(recs[0].bytes, "01 03 0C 00");
  EXPECT_EQ(recs[1].flags, 3u);
  EXPECT_EQ(recs[1].bytes, "04 0E 04 01 03 0C 00");
  EXPECT_EQ(recs[2].flags, 0u);
  EXPECT_EQ(recs[2].bytes, "02 01 20 01 00 AA");
  EXPECT_EQ(recs[3].flags, 3u);
  EXPECT_EQ(recs[3].bytes, "04 10 01 00");
}

// On a socketpair the reader thread answers; the test waits for what it signals.
TEST(FakeControllerTransport, ServesASocketpair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    FakeController fc;
    fc.serve_fd(sv[1]);
    auto cmd = unhex("01 03 0C 00");
    ASSERT_EQ(write(sv[0], cmd.data(), cmd.size()), 4);
    ASSERT_TRUE(fc.wait_command(0x0C03));
    uint8_t buf[7];
    size_t got = 0;
    while (got < sizeof(buf)) {
      ssize_t r = read(sv[0], buf + got, sizeof(buf) - got);
      ASSERT_GT(r, 0);
      got += size_t(r);
    }
    EXPECT_EQ(hex(buf, sizeof(buf)), "04 0E 04 01 03 0C 00");
  }
  close(sv[0]);
  close(sv[1]);
}

// Raw bytes go out as they stand, between the answers in the order they were made, and are
// not taken for packets.
TEST(FakeControllerRaw, InProcessKeepsOrderAndIsNotRecorded) {
  FakeController fc;
  fc.feed(unhex("01 03 0C 00"));
  auto raw = unhex("FF 00 04 FF 03 7A 01 00 09");
  fc.send_raw(raw);
  fc.feed(unhex("01 09 10 00"));
  EXPECT_EQ(hex(fc.take()),
            "04 0E 04 01 03 0C 00 FF 00 04 FF 03 7A 01 00 09 04 0E 0A 01 09 10 00 66 55 44 33 22 11");
  auto pk = fc.packets();
  ASSERT_EQ(pk.size(), 4u) << "two commands and their answers only";
  EXPECT_EQ(pk[1].event_code(), 0x0E);
  EXPECT_EQ(pk[2].opcode(), 0x1009);
}

// A write larger than the socket takes at once goes out whole: a command that comes in
// meanwhile is answered after it, never inside it.
TEST(FakeControllerRaw, WholeWriteIsNotInterleavedWithAnswers) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::vector<uint8_t> big(4u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 7) % 251);
  const std::string kReset = "04 0E 04 01 03 0C 00";
  std::vector<uint8_t> got;
  {
    FakeController fc;
    fc.serve_fd(sv[1]);
    std::thread writer([&] { fc.send_raw(big); });
    // Read until the burst has started (the writer then holds the lock for the rest).
    auto read_some = [&](size_t want) {
      uint8_t buf[65536];
      while (got.size() < want) {
        struct pollfd p = {sv[0], POLLIN, 0};
        if (poll(&p, 1, int(kit::kWaitBound.count())) != 1) return false;
        ssize_t r = read(sv[0], buf, std::min(sizeof(buf), want - got.size()));
        if (r <= 0) return false;
        got.insert(got.end(), buf, buf + r);
      }
      return true;
    };
    auto cmd = unhex("01 03 0C 00");
    bool all = read_some(1) && write(sv[0], cmd.data(), cmd.size()) == 4 && read_some(big.size() + 7);
    if (!all) {  // lets a stuck writer end, with an error rather than SIGPIPE
      signal(SIGPIPE, SIG_IGN);
      shutdown(sv[0], SHUT_RDWR);
    }
    writer.join();
    ASSERT_TRUE(all) << got.size() << " of " << big.size() + 7 << " bytes";
    ASSERT_TRUE(fc.wait_command(0x0C03));
  }
  close(sv[0]);
  close(sv[1]);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin())) << "the burst came whole and first";
  EXPECT_EQ(hex(got.data() + big.size(), 7), kReset);
}

// On a pty each command is recorded with the line speed the host had set.
TEST(FakeControllerTransport, RecordsTheLineSpeedOnAPty) {
  FakeController fc;
  ASSERT_TRUE(fc.open_pty());
  int fd = open(fc.tty_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  struct termios t {};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  auto send_at = [&](speed_t sp, const char *cmd) {
    cfsetspeed(&t, sp);
    tcsetattr(fd, TCSANOW, &t);
    auto b = unhex(cmd);
    ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size()));
  };
  send_at(B115200, "01 03 0C 00");
  ASSERT_TRUE(fc.wait_command(0x0C03));
  send_at(B921600, "01 14 0C 00");
  ASSERT_TRUE(fc.wait_command(0x0C14));
  auto cmds = fc.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].speed, 115200u);
  EXPECT_EQ(cmds[1].speed, 921600u);
  fc.stop();
  close(fd);
}

// The script example of docs/test-kit.md, played as the page says it behaves.
TEST(FakeControllerScript, DocumentedExampleBehavesAsDescribed) {
  std::string doc = read_file_abs(VEX_DOCS_DIR "/test-kit.md");
  size_t at = doc.find("```text\n# comment");
  ASSERT_NE(at, std::string::npos);
  size_t end = doc.find("```", at + 3);
  ASSERT_NE(end, std::string::npos);
  FakeController fc;
  const size_t body = at + std::string("```text\n").size();
  fc.add_rules(script(doc.substr(body, end - body)));
  EXPECT_EQ(answer(fc, "01 03 0C 00"), "04 0E 04 01 03 0C 0C");
  EXPECT_EQ(answer(fc, "01 03 0C 00"), "04 0E 04 01 03 0C 00");
  EXPECT_EQ(answer(fc, "01 18 FC 06 00 00 00 10 0E 00"), "");
  EXPECT_EQ(answer(fc, "01 18 FC 06 00 00 00 00 0E 00"), "04 0E 04 01 18 FC 00");
  EXPECT_EQ(answer(fc, "01 05 04 0D 66 55 44 33 22 11 18 CC 01 00 00 00 01"), "04 0F 04 00 01 05 04 04 10 01 00");
  fc.finish();
  EXPECT_TRUE(fc.faults().empty());
}
