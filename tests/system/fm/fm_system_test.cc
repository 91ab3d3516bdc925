// The FM receiver end to end: the stack shell drives BTA_Fm* over the real BTU task and
// device manager on a pty; the chip is the FM chip model behind the fake controller, or
// btvirt, which answers every vendor command with "Unknown HCI Command".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <csignal>

#include "fake_controller.h"
#include "fm_regs.h"
#include "kit_btsnoop.h"
#include "fm_chip.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"
#include "rds_encoder.h"

using kit::StackShell;

namespace {

// What a command prints (the kit's runner; the exit status is read by the output's checks).
std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd, &out);
  return out;
}

}  // namespace

TEST(FmSystem, ShellOnTheChipModel) {
  PlatformTree tree;
  fakectl::FakeController fc;
  fakectl::FmChip chip;
  std::string err;
  auto band = fakectl::parse_fm_band("88.10 70 25 0 1 C201\n98.00 60 12 3 0 D301\n107.90 50 30 -2 1 E401\n", &err);
  ASSERT_TRUE(band) << err;
  chip.set_band(*band);
  chip.set_lmp_subversion(0x410B);
  chip.attach(fc);
  const std::string cap = tree.root() + "/fm.btsnoop";
  ASSERT_TRUE(fc.open_capture(cap));
  ASSERT_TRUE(fc.open_pty());
  StackShell sh(fc.tty_path(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  ASSERT_NE(sh.expect("reset done"), "");
  EXPECT_EQ(sh.cmd("fm enable 10", "fm enable"), "fm enable posted=1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=0 status=0");
  sh.send("fm tune 9800");
  EXPECT_EQ(sh.expect("fm event"), "fm event=4 status=0 rssi=68 freq=9800");
  sh.send("fm tune 6399");
  EXPECT_EQ(sh.expect("fm event"), "fm event=4 status=8 rssi=68 freq=9800");
  sh.send("fm volume 256");
  EXPECT_EQ(sh.expect("fm event"), "fm event=16 status=0 volume=256");
  sh.send("fm volume 257");
  EXPECT_EQ(sh.expect("fm event"), "fm event=16 status=5 volume=256");
  sh.send("fm search 80");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=78 freq=10790 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=3 status=0 rssi=78 freq=10790");
  sh.send("fm search 82");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=58 freq=8810 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=68 freq=9800 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=78 freq=10790 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=3 status=0 rssi=108 freq=10800");
  sh.send("fm rds 1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=8 status=0 rds=1 af=0");
  sh.send("fm mute 1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=6 status=0 muted=1");
  sh.send("fm disable");
  EXPECT_EQ(sh.expect("fm event"), "fm event=1 status=0");
  EXPECT_EQ(chip.reg(0x00), 0u) << "powered down";
  EXPECT_EQ(chip.freq(), 44000);
  EXPECT_EQ(chip.reg(0xF8), 256u);

  // btmon reads every register access back with the same opcode and parameter bytes.
  fc.close_capture();
  auto cmds = fc.commands(0xFC15);
  ASSERT_EQ(cmds.size(), 71u) << "enable 5, tune 8, volume 2, seek and scan 50, RDS on 3, mute 1, disable 2";
  std::string mon = run("btmon -r " + cap + " 2>&1");
  ASSERT_NE(mon.find("Vendor (0x3f|0x0015)"), std::string::npos) << "btmon (bluez) is needed";
  size_t pos = 0, seen = 0;
  for (const auto &c : cmds) {
    std::string want = kit::hex(c.params, " ", false);
    size_t at = mon.find("Vendor (0x3f|0x0015) plen " + std::to_string(c.params.size()), pos);
    ASSERT_NE(at, std::string::npos) << want;
    size_t bytes = mon.find(want, at);
    ASSERT_NE(bytes, std::string::npos) << want;
    pos = bytes;
    ++seen;
  }
  EXPECT_EQ(seen, cmds.size());
  EXPECT_NE(mon.find("Vendor (0xff) plen 1"), std::string::npos) << "the interrupt event";
}

// btvirt refuses vendor commands: enable reports 9, disable still completes, nothing hangs.
TEST(FmSystem, ShellOnBtvirt) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge(btvirt.socket_path(), tree.root() + "/tty");
  ASSERT_TRUE(bridge.ok()) << "socat is needed";
  StackShell sh(bridge.link(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  ASSERT_NE(sh.expect("reset done"), "");
  EXPECT_EQ(sh.cmd("fm enable 0", "fm enable"), "fm enable posted=1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=0 status=9");
  sh.send("fm disable");
  EXPECT_EQ(sh.expect("fm event"), "fm event=1 status=9");
}

namespace {

struct FmAccess {
  uint8_t reg;
  bool read;
  std::vector<uint8_t> data;  // the byte count of a read, the value of a write
};

// The 0xFC15 commands of a capture, in order.
std::vector<FmAccess> fm_accesses(const std::vector<kit::SnoopRecord> &recs) {
  std::vector<FmAccess> v;
  for (const auto &r : recs) {
    const auto &h = r.h4;
    if (h.size() < 6 || h[0] != 0x01 || h[1] != 0x15 || h[2] != 0xFC) continue;
    v.push_back({h[4], h[5] == 1, std::vector<uint8_t>(h.begin() + 6, h.end())});
  }
  return v;
}

std::string value_text(const std::vector<uint8_t> &d) {
  uint32_t v = 0;
  for (size_t i = 0; i < d.size() && i < 4; ++i) v |= uint32_t(d[i]) << (8 * i);
  char t[48];
  std::snprintf(t, sizeof(t), "%u (0x%0*x)", v, int(2 * d.size()), v);
  return t;
}

}  // namespace

// The fake controller as its own process with a three-station band: the shell enables,
// tunes, seeks, scans, switches RDS on, sets the volume and disables; tracecat names every
// register access of the capture with its register and value, btmon shows the same bytes.
TEST(FmSystem, ShellOnTheFakeControllerProcess) {
  PlatformTree tree;
  const std::string band = tree.root() + "/band.txt";
  {
    FILE *f = std::fopen(band.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# three stations\n88.10 70 25 0 1 C201\n98.00 60 12 3 0 D301 10D301 114060\n"
               "107.90 50 30 -2 1 E401\n", f);
    std::fclose(f);
  }
  const std::string cap = tree.root() + "/fm.btsnoop";
  kit::Process::Spec spec;
  spec.argv = {build_path("tests/rig/fake_controller/fake-controller"), "--fm-band", band, "--fm-chip", "410B",
               "--capture", cap};
  spec.lines = true;
  kit::Process fc(spec);
  std::string tty = fc.expect("tty ");
  ASSERT_NE(tty, "") << "fake-controller did not start";
  {
    StackShell sh(tty.substr(4), tree.root() + "/shell");
    ASSERT_NE(sh.expect("ready"), "");
    sh.send("reset");
    ASSERT_NE(sh.expect("reset done"), "");
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"fm enable 10", {"fm event=0 status=0"}},
        {"fm tune 8810", {"fm event=4 status=0 rssi=58 freq=8810"}},
        {"fm search 80", {"fm event=17 rssi=68 freq=9800 cos=0", "fm event=3 status=0 rssi=68 freq=9800"}},
        {"fm search 82",
         {"fm event=17 rssi=58 freq=8810 cos=0", "fm event=17 rssi=68 freq=9800 cos=0",
          "fm event=17 rssi=78 freq=10790 cos=0", "fm event=3 status=0 rssi=108 freq=10800"}},
        {"fm tune 9800", {"fm event=4 status=0 rssi=68 freq=9800"}},
        {"fm rds 1", {"fm event=8 status=0 rds=1 af=0"}},
        {"fm rds 0", {"fm event=8 status=0 rds=0 af=0"}},
        {"fm volume 50", {"fm event=16 status=0 volume=50"}},
        {"fm disable", {"fm event=1 status=0"}},
    };
    for (const auto &[cmd, lines] : steps) {
      SCOPED_TRACE(cmd);
      sh.send(cmd);
      for (const auto &l : lines) EXPECT_EQ(sh.expect("fm event"), l);
    }
    EXPECT_EQ(sh.expect("fm rds init"), "fm rds init rbds=0");
    EXPECT_EQ(sh.expect("fm rds close"), "fm rds close");
  }
  ASSERT_EQ(fc.stop(SIGTERM), 0);

  std::string err;
  auto recs = kit::read_btsnoop_file(cap, &err);
  ASSERT_TRUE(recs) << err;
  auto acc = fm_accesses(*recs);
  ASSERT_GT(acc.size(), 60u);

  // tracecat: each access's register by name and its value or byte count, in order, and
  // each completion's register and direction.
  std::string tc = run("env -u PLATFORM_LOG " + build_path("tools/tracecat/tracecat") + " " + cap + " 2>&1");
  size_t pos = 0;
  for (const auto &a : acc) {
    char reg[80];
    std::snprintf(reg, sizeof(reg), "FM Register : %s (0x%02x)", fm_reg_name(a.reg), a.reg);
    size_t at = tc.find(reg, pos);
    ASSERT_NE(at, std::string::npos) << reg << "\n" << tc.substr(0, 2500);
    std::string want = a.read ? "FM Read Count : " + std::to_string(a.data.at(0)) : "FM Value : " + value_text(a.data);
    size_t v = tc.find(want, at);
    ASSERT_NE(v, std::string::npos) << want;
    pos = v;
  }
  size_t accesses_named = 0;
  for (size_t p = 0; (p = tc.find("FM Access : ", p)) != std::string::npos; ++p) ++accesses_named;
  EXPECT_EQ(accesses_named, 2 * acc.size()) << "every command and its completion";
  EXPECT_NE(tc.find("FM Event : interrupt (0x08)"), std::string::npos);
  EXPECT_NE(tc.find("FM_Register_Access"), std::string::npos);
  EXPECT_NE(tc.find("FM Register : I2C_FM_REG_FM_FREQ (0x0a)"), std::string::npos);

  // btmon: the same bytes for each register access, its completion (after the status; the
  // first line of a long read) and each FM interrupt, record by record in capture order.
  std::string mon = run("btmon -r " + cap + " 2>&1");
  pos = 0;
  size_t cmds_seen = 0, cmpls_seen = 0, intrs_seen = 0;
  for (const auto &r : *recs) {
    const auto &h = r.h4;
    std::string head;
    std::vector<uint8_t> bytes;
    if (h.size() >= 4 && h[0] == 0x01 && h[1] == 0x15 && h[2] == 0xFC) {
      head = "Vendor (0x3f|0x0015) plen " + std::to_string(h[3]);
      bytes.assign(h.begin() + 4, h.end());
      ++cmds_seen;
    } else if (h.size() >= 7 && h[0] == 0x04 && h[1] == 0x0E && h[4] == 0x15 && h[5] == 0xFC) {
      head = "Vendor (0x3f|0x0015) ncmd";
      bytes.assign(h.begin() + 7, h.begin() + long(std::min<size_t>(h.size(), 7 + 16)));
      ++cmpls_seen;
    } else if (h.size() == 4 && h[0] == 0x04 && h[1] == 0xFF && h[3] == 0x08) {
      head = "Vendor (0xff) plen 1";
      bytes = {0x08};
      ++intrs_seen;
    } else {
      continue;
    }
    size_t at = mon.find(head, pos);
    ASSERT_NE(at, std::string::npos) << head << " after offset " << pos;
    if (!bytes.empty()) {
      size_t b = mon.find(kit::hex(bytes, " ", false), at);
      ASSERT_NE(b, std::string::npos) << head << ": " << kit::hex(bytes, " ", false);
      at = b;
    }
    pos = at;
  }
  EXPECT_EQ(cmds_seen, acc.size());
  EXPECT_EQ(cmpls_seen, acc.size());
  EXPECT_GT(intrs_seen, 4u) << "tunes and search steps";
}

// A station whose RDS the test encoder made, served by the fake-controller process: with
// RDS on, the shell prints the decoder's PI, programme type, service name, radio text,
// alternative frequencies and clock time, each as the encoder was given it, and tracecat
// names the reads of the RDS FIFO. The shell then switches jumping on and off and
// estimates the noise floor.
TEST(FmSystem, RdsOfAnEncodedStation) {
  PlatformTree tree;
  std::vector<uint32_t> words = rdsenc::encode(
      R"({"pi": "C201", "pty": 10, "tp": 1, "ps": "VEX FM", "rt": "Hello from vex", "af": [9810, 9950, 10170],
          "date": "2026-12-19", "hour": 19, "minute": 5, "offset": 2, "seq": ["0A", "2A", "0A", "4A"]})");
  ASSERT_FALSE(words.empty()) << "the encoder failed";
  const std::string band = tree.root() + "/band.txt";
  {
    FILE *f = std::fopen(band.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("98.10 70 25 0 1 C201", f);
    for (uint32_t w : words) std::fprintf(f, " %07X", w);
    std::fputs("\n", f);
    std::fclose(f);
  }
  const std::string cap = tree.root() + "/rds.btsnoop";
  kit::Process::Spec spec;
  spec.argv = {build_path("tests/rig/fake_controller/fake-controller"), "--fm-band", band, "--fm-chip", "410B",
               "--capture", cap, "--fm-rds-per-read", "40"};
  spec.lines = true;
  kit::Process fc(spec);
  std::string tty = fc.expect("tty ");
  ASSERT_NE(tty, "") << "fake-controller did not start";
  std::vector<std::string> seen;
  {
    StackShell sh(tty.substr(4), tree.root() + "/shell");
    ASSERT_NE(sh.expect("ready"), "");
    sh.send("reset");
    ASSERT_NE(sh.expect("reset done"), "");
    EXPECT_EQ(sh.cmd("fm enable 10", "fm event"), "fm event=0 status=0");
    EXPECT_EQ(sh.cmd("fm tune 9810", "fm event"), "fm event=4 status=0 rssi=58 freq=9810");
    EXPECT_EQ(sh.cmd("rds mask 563", "rds mask"), "rds mask=563");
    EXPECT_EQ(sh.cmd("fm rds on", "fm event"), "fm event=8 status=0 rds=1 af=0");
    // Each read takes 40 blocks; the volume request behind it marks when it is done.
    for (int i = 0; i < 8; ++i) {
      sh.send("fm readrds");
      EXPECT_EQ(sh.cmd("fm volume 50", "fm event"), "fm event=16 status=0 volume=50");
    }
    seen = sh.seen();
    // Jumping on with the station's own AF list; a noise-floor estimate over the empty
    // upper half of the band finds no plateau or hole and keeps 93.
    EXPECT_EQ(sh.cmd("fm af C201 80 0 0 9950 10170", "fm event"), "fm event=8 status=0 rds=1 af=1");
    EXPECT_EQ(sh.cmd("fm nfe 1", "fm event"), "fm event=13 status=0 floor=93");
    EXPECT_EQ(sh.cmd("fm af off", "fm event"), "fm event=8 status=0 rds=1 af=0");
    sh.send("fm disable");
    EXPECT_EQ(sh.expect("fm event"), "fm event=1 status=0");
  }
  ASSERT_EQ(fc.stop(SIGTERM), 0);
  auto first = [&](const std::string &prefix) {
    for (const auto &l : seen)
      if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(first("rds pi="), "rds pi=C201");
  EXPECT_EQ(first("rds pty="), "rds pty=10 name='Pop_M   '");
  EXPECT_EQ(first("rds ps="), "rds ps='VEX FM  '");
  EXPECT_EQ(first("rds rt group=2A complete=1"), "rds rt group=2A complete=1 text='Hello from vex'");
  EXPECT_EQ(first("rds ct "), "rds ct mjd=61393 19:05 offset=+2");  // 2026-12-19
  std::string af = first("rds af ");
  ASSERT_EQ(af.substr(0, 20), "rds af method=1 n=3 ");
  std::vector<std::string> freqs;
  for (size_t p = 20; p < af.size();) {
    size_t q = af.find(' ', p);
    freqs.push_back(af.substr(p, q == std::string::npos ? std::string::npos : q - p));
    p = q == std::string::npos ? af.size() : q + 1;
  }
  std::sort(freqs.begin(), freqs.end());
  EXPECT_EQ(freqs, (std::vector<std::string>{"10170", "9810", "9950"}));

  std::string err;
  auto recs = kit::read_btsnoop_file(cap, &err);
  ASSERT_TRUE(recs) << err;
  size_t reads = 0;
  for (const auto &a : fm_accesses(*recs)) reads += a.reg == 0x80 && a.read;
  EXPECT_GE(reads, 9u) << "the switch's own read and each readrds";
  std::string tc = run("env -u PLATFORM_LOG " + build_path("tools/tracecat/tracecat") + " " + cap + " 2>&1");
  char name[80];
  std::snprintf(name, sizeof(name), "FM Register : %s (0x80)", fm_reg_name(0x80));
  size_t named = 0;
  for (size_t p = 0; (p = tc.find(name, p)) != std::string::npos; ++p) ++named;
  EXPECT_EQ(named, 2 * reads) << "each read and its completion";
  EXPECT_NE(tc.find("FM Read Count : 240"), std::string::npos);
}
