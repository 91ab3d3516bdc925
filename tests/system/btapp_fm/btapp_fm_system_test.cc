// The FM receiver glue end to end: vexd on the FM chip model behind the fake controller's
// pty; a framework client (vexctl in vexd's network namespace) enables, tunes (muted around
// the tune), seeks and scans with the fm verbs and reads the FM messages field by field.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "fm_chip.h"
#include "fmtx_chip.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"
#include "rds_encoder.h"

namespace {

class FmGlueSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::lay_vexd_tree(tree_.root());
    tree_.write_file("/dev/__properties__/ril.bt_macaddr", "00:11:22:33:44:55");
    tree_.write_file("/dev/__properties__/service.zelk.bt.activation", "1");
    // The FM transmitter (32) beside the receiver (31).
    tree_.write_file("/dev/__properties__/service.zelk.bt.fm_module_mask", "0x80000000 0x00000001");
    tx_.set_air({-60, {{8750, -80}, {8800, -100}, {9300, -110}, {10000, -95}}});
    std::string err;
    auto band = fakectl::parse_fm_band("88.10 70 25 0 1 C201\n98.00 60 12 3 0 D301\n107.90 50 30 -2 1 E401\n", &err);
    ASSERT_TRUE(band) << err;
    chip_.set_band(*band);
    chip_.set_lmp_subversion(0x410B);
    // The models answer on the fake's reader thread; the test reaches them (the air) under
    // the same lock. The receiver's handler first: the transmitter's goes in front of it.
    fc_.set_handler([this](uint16_t op, std::span<const uint8_t> p) {
      std::lock_guard<std::mutex> l(air_);
      return chip_.command(op, p);
    });
    fc_.add_handler([this](uint16_t op, std::span<const uint8_t> p) {
      std::lock_guard<std::mutex> l(air_);
      return tx_.command(op, p);
    });
    ASSERT_TRUE(fc_.open_capture(tree_.root() + "/fm.btsnoop"));
    ASSERT_TRUE(fc_.open_pty());
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.tty = fc_.tty_path();
    vexd_ = std::make_unique<kit::Vexd>(opt);
    ASSERT_TRUE(vexd_->wait_log("btapp_fm_init: result = 0")) << vexd_->log();
    ASSERT_TRUE(vexd_->wait_log("btapp_fmtx_init: result = 0")) << vexd_->log();
  }
  void TearDown() override {
    if (vexd_) {
      EXPECT_EQ(vexd_->stop(SIGTERM), 0) << vexd_->log();
    }
  }
  // vexctl with these words in vexd's network namespace; its output.
  std::string client(const std::string &words) {
    std::string out;
    const int r = run_command("nsenter -t " + std::to_string(vexd_->pid()) + " -n " +
                                  build_path("tools/vexctl/vexctl") + " -t 20000 " + words + " 2>&1",
                              &out);
    EXPECT_EQ(r, 0) << out << vexd_->log();
    return out;
  }
  // vexctl with these words in vexd's network namespace, left running, its lines read.
  std::unique_ptr<kit::Process> monitor(const std::string &words, bool stdin_pipe = false) {
    kit::Process::Spec spec;
    spec.argv = {"nsenter", "-t", std::to_string(vexd_->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t", "30000"};
    for (size_t at = 0; at < words.size();) {
      const size_t end = std::min(words.find(' ', at), words.size());
      spec.argv.push_back(words.substr(at, end - at));
      at = end + 1;
    }
    spec.lines = true;
    spec.stdin_pipe = stdin_pipe;
    return std::make_unique<kit::Process>(spec);
  }
  // The tuned station sends n blocks; the interrupt, when the chip raises one, goes to the
  // host, and the test waits until the host has read the FIFO.
  void air_blocks(size_t n) {
    std::optional<fakectl::Event> e;
    {
      std::lock_guard<std::mutex> l(air_);
      e = chip_.rds_blocks(n);
    }
    ASSERT_TRUE(e) << "no waterline interrupt";
    const size_t reads = fifo_reads();
    fc_.send_event(e->code, e->params);
    ASSERT_TRUE(fc_.wait_commands([&](const std::vector<fakectl::Command> &) { return fifo_reads() > reads; }))
        << "the host did not read the FIFO";
  }
  size_t tx_accesses() {
    std::lock_guard<std::mutex> l(air_);
    return tx_.accesses().size();
  }
  // btmon reads every vendor command of the capture back, in the record's order, with the
  // same opcode and length, and the same parameter bytes where it dumps them (those it does
  // not name); tracecat gives each of them a name. Returns tracecat's text.
  std::string read_back_capture() {
    const std::vector<fakectl::Command> cmds = fc_.commands();
    fc_.close_capture();
    std::string mon;
    EXPECT_EQ(run_command("btmon -r '" + tree_.root() + "/fm.btsnoop' 2>&1", &mon), 0);
    size_t pos = 0, vendor = 0, dumped = 0;
    for (const auto &c : cmds) {
      if ((c.opcode >> 10) != 0x3F) continue;
      ++vendor;
      char head[48];
      std::snprintf(head, sizeof(head), "(0x3f|0x%04x) plen %zu", c.opcode & 0x3FFu, c.params.size());
      const size_t at = mon.find(head, pos);
      if (at == std::string::npos) {
        ADD_FAILURE() << head << " after offset " << pos;
        break;
      }
      const size_t line = mon.rfind('\n', at) + 1, next = std::min(mon.find("\n<", at), mon.find("\n>", at));
      pos = at + 1;
      if (c.params.empty() || mon.compare(line, 22, "< HCI Command: Vendor ") != 0) continue;
      const std::string want = kit::hex(c.params, " ", false);
      const size_t bytes = mon.find(want.substr(0, 47), at);  // btmon's first line of 16 bytes
      EXPECT_LT(bytes, next) << head << ": " << want;
      ++dumped;
    }
    EXPECT_GE(vendor, 3u);
    EXPECT_GE(dumped, 3u) << "the enable's register accesses at least";
    std::string trace;
    EXPECT_EQ(run_command("env -u PLATFORM_LOG " + build_path("tools/tracecat/tracecat") + " '" + tree_.root() +
                              "/fm.btsnoop' 2>/dev/null",
                          &trace),
              0);
    // Every vendor command of the record, the start-up's and the PI poke included, has a name.
    for (const auto &c : cmds) {
      if ((c.opcode >> 10) != 0x3F) continue;
      char code[32];
      std::snprintf(code, sizeof(code), "(Hex Code: 0x%04x", c.opcode);
      const size_t at = trace.find(code);
      if (at == std::string::npos) {
        ADD_FAILURE() << code;
        continue;
      }
      const size_t line = trace.rfind('\n', at) + 1;
      EXPECT_EQ(trace.substr(line, at - line).find("?? Unknown ??"), std::string::npos)
          << trace.substr(line, at - line + 20);
    }
    return trace;
  }
  size_t fifo_reads() { return reads_of(chip_, 0x80); }
  // Reads of a register in a chip model's record.
  template <class Chip>
  size_t reads_of(const Chip &chip, uint8_t reg) {
    std::lock_guard<std::mutex> l(air_);
    size_t n = 0;
    for (const auto &x : chip.accesses()) n += x.reg == reg && x.read;
    return n;
  }
  // Station 98.0 (SNR 25) sends the encoder's groups and 107.9 carries the same programme
  // (PI D301); nothing is on 93.0. The client enables, tunes 98.0 and switches RDS and AF on,
  // then the station sends its groups in a loop, 76 blocks that the host reads at once (more
  // blocks while the AF list sets the RDS mode again would race with it). The glue's new AF
  // list sets the RDS mode again; after it a signal poll reads the station's SNR, so the AF
  // watch filters the SNR.
  std::unique_ptr<kit::Process> af_station(const std::string &json) {
    const std::vector<uint32_t> words = rdsenc::encode(json);
    EXPECT_FALSE(words.empty()) << "the encoder failed";
    {
      std::lock_guard<std::mutex> l(air_);
      std::vector<fakectl::FmStation> band = chip_.band();
      for (auto &st : band) {
        if (st.freq == 34000) st.rds = fakectl::name_rds_blocks(words), st.snr = 25;
        if (st.freq == 43900) st.pi = 0xD301;
      }
      chip_.set_band(band);
    }
    auto mon = monitor("fm on wait 0x110A fm tune 98.0 wait 0x110C fm rds on af wait 0x1110 monitor");
    EXPECT_NE(mon->expect("EVT FM RDS_MODE status=0 rds=1 af=1"), "") << vexd_->log();
    if (!words.empty()) air_blocks(76);
    EXPECT_NE(mon->expect("EVT FM RDS_MODE status=0 rds=1 af=1"), "") << "the AF list's mode";
    const size_t polls = reads_of(chip_, 0xDF);
    EXPECT_TRUE(
        fc_.wait_commands([&](const std::vector<fakectl::Command> &) { return reads_of(chip_, 0xDF) > polls; }))
        << "no signal poll";
    return mon;
  }
  // The station on 98.0 fades (weak, SNR 0): the signal poll's SNR filter falls below the AF
  // threshold and, after the weak-sample limit ("service.zelk.fm.af_snrtolerance", 5 polls of
  // 1 s when 0), the chip jumps.
  // The client hears the jump; every jump the chip was asked for went to a listed frequency.
  void expect_jump_to_107_9(kit::Process &mon, const std::vector<uint16_t> &listed) {
    size_t before;
    {
      std::lock_guard<std::mutex> l(air_);
      before = chip_.accesses().size();
      ASSERT_TRUE(chip_.fade(34000, 10, 0, 0));
    }
    EXPECT_EQ(mon.expect("EVT FM AF_JMP", std::chrono::milliseconds(30000)),
              "EVT FM AF_JMP status=0 freq=107.90 rssi=78")
        << vexd_->log();
    std::lock_guard<std::mutex> l(air_);
    bool to_107_9 = false, thresh = false;
    for (size_t i = before; i < chip_.accesses().size(); ++i) {
      const auto &x = chip_.accesses()[i];
      if (x.read) continue;
      if (x.reg == 0x07 && x.data == std::vector<uint8_t>{105}) thresh = true;  // the AF RSSI threshold
      if (x.reg != 0x0C || x.data.size() != 2) continue;
      const uint16_t f = static_cast<uint16_t>(x.data[0] | (x.data[1] << 8));
      EXPECT_NE(std::find(listed.begin(), listed.end(), f), listed.end()) << "a jump to " << f;
      to_107_9 = to_107_9 || f == 43900;
    }
    EXPECT_TRUE(to_107_9);
    EXPECT_TRUE(thresh) << "the AF record's RSSI threshold (105) as the jump's";
  }
  PlatformTree tree_;
  std::mutex air_;
  fakectl::FakeController fc_;
  fakectl::FmChip chip_;
  fakectl::FmtxChip tx_;
  std::unique_ptr<kit::Vexd> vexd_;
};

TEST_F(FmGlueSystem, EnableTuneAndSearchThroughVexctl) {
  const std::string out =
      client("fm on wait 0x110A fm tune 101.1 wait 0x110C fm tune 98.0 wait 0x110C fm seek up wait 0x110F "
             "fm tune 87.5 wait 0x110C fm scan wait 0x110F");
  // A tune to 101.1 MHz (no station there): audio muted (0x05 bit 1), the frequency (kHz above
  // 64 MHz) and the tune, then unmuted, in that order in the controller's record; the client
  // hears the mute, the unmute, then the tune {0, RSSI, 101.10}.
  std::string writes;
  for (const auto &x : chip_.accesses())
    if (!x.read && (x.reg == 0x05 || x.reg == 0x09 || x.reg == 0x0A)) {
      char r[8];
      std::snprintf(r, sizeof(r), "%02x=", x.reg);
      writes += r + kit::hex(x.data, "", false) + " ";
    }
  EXPECT_NE(writes.find("05=5f00 0a=ec90 09=01 05=5d00 "), std::string::npos) << writes;
  const size_t mute = out.find("EVT FM MUTE status=0 mute=1"), unmute = out.find("EVT FM MUTE status=0 mute=0", mute);
  const size_t tuned = out.find("EVT FM TUNE status=0 rssi=", unmute);
  ASSERT_NE(tuned, std::string::npos) << out;
  EXPECT_LT(mute, unmute) << out;
  EXPECT_EQ(out.substr(out.find(" freq=", tuned), 12), " freq=101.10") << out;
  EXPECT_NE(out.find("EVT FM ENABLE status=0"), std::string::npos) << out;
  EXPECT_NE(out.find("EVT FM TUNE status=0 rssi="), std::string::npos) << out;
  EXPECT_NE(out.find("freq=98.00"), std::string::npos) << out;
  // The seek from 98.0 up: the station found (0x110E), then the search's end on it (0x110F).
  // The scan from 87.5: each station of the band in order, then its end at the band's top,
  // where the chip's sweep stopped.
  const auto search_lines = [&](size_t from) {
    std::string s;
    for (size_t at = out.find("EVT FM SEARCH", from); at != std::string::npos; at = out.find("EVT FM SEARCH", at + 1)) {
      s += out.substr(at, out.find('\n', at) - at) + "\n";
      if (out.compare(at, 18, "EVT FM SEARCH_DONE") == 0) break;
    }
    return s;
  };
  EXPECT_EQ(search_lines(out.find("freq=98.00")),
            "EVT FM SEARCH rssi=78 freq=107.90\n"
            "EVT FM SEARCH_DONE status=0 rssi=78 freq=107.90\n")
      << out;
  EXPECT_EQ(search_lines(out.find("freq=87.50")),
            "EVT FM SEARCH rssi=58 freq=88.10\n"
            "EVT FM SEARCH rssi=68 freq=98.00\n"
            "EVT FM SEARCH rssi=78 freq=107.90\n"
            "EVT FM SEARCH_DONE status=0 rssi=108 freq=108.00\n")
      << out;
  // The PI-match timeout went into controller memory before the enable message, then the
  // blend and soft-mute record (0xF9) and the scan step (0xFD), in that order.
  const auto pokes = fc_.commands(0xFC0A);
  ASSERT_FALSE(pokes.empty());
  EXPECT_EQ(kit::hex(pokes.front().params), "05 9C 16 20 00 74 BD 00 00");
  std::string enable;
  for (const auto &c : fc_.commands()) {
    if (c.opcode == 0xFC0A) enable += "poke ";
    if (c.opcode == 0xFC15 && c.params.size() >= 2 && c.params[1] == 0 && (c.params[0] == 0xF9 || c.params[0] == 0xFD))
      enable += c.params[0] == 0xF9 ? "blend " : "step ";
  }
  EXPECT_EQ(enable, "poke blend step ");

  const std::string trace = read_back_capture();
  size_t named = 0;
  for (size_t at = 0; (at = trace.find("Name: FM_Register_Access  (Hex Code: 0xfc15", at)) != std::string::npos; ++at)
    ++named;
  EXPECT_EQ(named, fc_.commands(0xFC15).size()) << "tracecat names every FM register access";
  EXPECT_GE(named, 3u);
  const size_t poke = trace.find("(Hex Code: 0xfc0a");
  ASSERT_NE(poke, std::string::npos);
  EXPECT_NE(trace.find("Address : 2102940 (0x0020169c)", poke), std::string::npos) << trace.substr(poke, 400);
  EXPECT_NE(trace.find("Value : 48500 (0x0000bd74)", poke), std::string::npos) << trace.substr(poke, 400);
}

// The transmitter's events reach the client that attached, field by field, and a refused
// power level is answered with status 1 without a register access of its own.
TEST_F(FmGlueSystem, TransmitterEventsAndARefusalThroughVexctl) {
  std::string out = client("fmtx on wait 0x1217 fmtx tune 88.0 wait 0x121A");
  EXPECT_NE(out.find("EVT FMTX ENABLE status="), std::string::npos) << out;
  EXPECT_NE(out.find("EVT FMTX SET_FREQ status="), std::string::npos) << out;
  const size_t accesses = fc_.commands(0xFC82).size();
  out = client("fmtx config 0 -25 wait 0x121B");
  EXPECT_NE(out.find("EVT FMTX CFG status=1 item=0"), std::string::npos) << out;
  EXPECT_EQ(fc_.commands(0xFC82).size(), accesses) << "nothing reached the module";
}

// The enable sequence ends in its message (status 0) also when a setting switches the blend
// and soft-mute step off, or gives a scan step the module refuses.
TEST_F(FmGlueSystem, EnableMessageComesWhenASettingSkipsAStep) {
  const struct {
    const char *prop, *value, *usual;
    const char *said;  // the glue's line for the skipped step ("" none)
  } cases[] = {{"service.zelk.fm.set_blndmute", "0", "1", ""},
               {"service.zelk.fm.scan_step", "8", "0", "FM scan step fails since step size(8) is wrong"}};
  const auto writes = [&](uint8_t reg) {
    std::lock_guard<std::mutex> l(air_);
    size_t n = 0;
    for (const auto &x : chip_.accesses()) n += x.reg == reg && !x.read;
    return n;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prop);
    tree_.write_file(std::string("/dev/__properties__/") + c.prop, c.value);
    const size_t blend = writes(0xF9), step = writes(0xFD);
    const std::string out = client("fm on wait 0x110A fm off wait 0x110B");
    EXPECT_NE(out.find("EVT FM ENABLE status=0"), std::string::npos) << out;
    EXPECT_NE(out.find("EVT FM DISABLE status=0"), std::string::npos) << out;
    EXPECT_NE(vexd_->log().find(c.said), std::string::npos) << c.said;
    // The skipped step left its register alone; the other one was written.
    const bool blend_off = std::string(c.prop) == "service.zelk.fm.set_blndmute";
    EXPECT_EQ(writes(0xF9) - blend, blend_off ? 0u : 1u);
    EXPECT_EQ(writes(0xFD) - step, blend_off ? 1u : 0u);
    tree_.write_file(std::string("/dev/__properties__/") + c.prop, c.usual);
  }
}

// RDS on a station the test encoder made: the client's service name equals the encoder's
// input, and of the radio-text events of the decoder only every tenth reaches it.
TEST_F(FmGlueSystem, RdsServiceNameAndEveryTenthRadioText) {
  const std::vector<uint32_t> words = rdsenc::encode(
      R"({"pi": "D301", "pty": 10, "ps": "VEX 98", "ptyn": "NEWSDESK", "rt": "Hello from vex", "seq": ["0A", "2A"]})");
  ASSERT_FALSE(words.empty()) << "the encoder failed";
  {
    std::lock_guard<std::mutex> l(air_);
    std::vector<fakectl::FmStation> band = chip_.band();
    for (auto &st : band)
      if (st.freq == 34000) st.rds = fakectl::name_rds_blocks(words);
    chip_.set_band(band);
  }
  const size_t blocks = words.size();  // one pass: four 0A groups, four 2A groups
  ASSERT_EQ(blocks, 32u);
  auto mon = monitor("fm on wait 0x110A fm tune 98.0 wait 0x110C fm rds on wait 0x1110 monitor");
  ASSERT_NE(mon->expect("EVT FM RDS_MODE status=0 rds=1"), "") << vexd_->log();
  // Ten passes: forty radio-text segments taken by the decoder.
  for (int i = 0; i < 10; ++i) air_blocks(blocks);
  const std::string ps = mon->expect("EVT FM RDS status=0 type=PS");
  EXPECT_EQ(ps.substr(ps.find(" text=")), " text=\"VEX 98  \"") << ps;
  const std::string rt = mon->expect("EVT FM RDS status=0 type=RT");
  EXPECT_NE(rt.find("text=\"Hello from vex"), std::string::npos) << rt;
  mon->stop(SIGTERM);
  size_t rts = 0;
  for (const auto &l : mon->seen()) rts += l.find("type=RT") != std::string::npos;
  const std::string log = vexd_->log();
  size_t skipped = 0;
  for (size_t at = 0; (at = log.find("DO NOT UPDATE BTAPP_RDS_UPDATE_FOR_RF_EVT", at)) != std::string::npos; ++at)
    ++skipped;
  EXPECT_GE(rts, 1u);
  EXPECT_EQ(rts, (rts + skipped) / 10) << rts << " forwarded, " << skipped << " held back";
}

// With "service.zelk.fm.rds_mask" adding programme type and name (0x002, 0x080) to the
// default 0x161, their updates reach the client as the encoder was given them. The station's
// method-A list (93.0, 107.9) becomes the AF list: faded, the receiver jumps to 107.9.
TEST_F(FmGlueSystem, ProgrammeTypeAndNameAndAMethodAJump) {
  tree_.write_file("/dev/__properties__/service.zelk.fm.rds_mask", "0x1E3");
  auto mon = af_station(R"({"pi": "D301", "pty": 10, "ps": "VEX 98", "ptyn": "NEWSDESK", "af": [9300, 10790],
                            "af_method": "A", "seq": ["0A", "10A"]})");
  const std::string pty = mon->expect("EVT FM RDS status=0 type=PTY");
  EXPECT_EQ(pty.substr(0, 44), "EVT FM RDS status=0 type=PTY index=10 text=\"") << pty;
  EXPECT_EQ(mon->expect("EVT FM RDS status=0 type=PTYN"), "EVT FM RDS status=0 type=PTYN index=0 text=\"NEWSDESK\"");
  const std::string ps = mon->expect("EVT FM RDS status=0 type=PS");
  EXPECT_EQ(ps.substr(ps.find(" text=")), " text=\"VEX 98  \"") << ps;
  expect_jump_to_107_9(*mon, {29000, 43900});
  mon->stop(SIGTERM);
}

// Method B: the list of the tuned frequency (98.0 with 93.0 and 107.9) is taken; faded, the
// receiver jumps to 107.9 (with a weak-sample limit of 1, at the first weak poll). With the
// default mask no programme type reaches the client.
TEST_F(FmGlueSystem, MethodBListOfTheTunedFrequencyAndAJump) {
  tree_.write_file("/dev/__properties__/service.zelk.fm.af_snrtolerance", "1");
  auto mon = af_station(R"({"pi": "D301", "pty": 10, "ps": "VEX 98", "ptyn": "NEWSDESK",
                            "af": [9800, 9300, 10790], "af_method": "B", "seq": ["0A", "10A"]})");
  expect_jump_to_107_9(*mon, {29000, 43900});
  mon->stop(SIGTERM);
  for (const auto &l : mon->seen()) EXPECT_EQ(l.find("type=PTY"), std::string::npos) << l;
}

// The transmitter's events go to the client that attached last: to 2, not 1; with 2 gone,
// to nobody (an audio-detection report); then to 3. Every power level 0 .. -24 reaches the chip (register 0x72) as the
// converter's code beside the power bit; -25 and +1 are refused with nothing sent; mute 3
// is the chip's mode 4; a search for 41 channels asks 40.
TEST_F(FmGlueSystem, TransmitterClientsConversionMuteAndBestChannels) {
  auto one = monitor("fmtx on wait 0x1217 monitor");
  ASSERT_NE(one->expect("EVT FMTX ENABLE status=0"), "") << vexd_->log();
  std::string out = client("fmtx power 1 wait 0x1219 fmtx intf 2 wait 0x121D");
  EXPECT_NE(out.find("EVT FMTX POWER status=0 on=1"), std::string::npos) << out;
  EXPECT_NE(out.find("EVT FMTX INTF status=0"), std::string::npos) << out;
  // 2 is gone: the audio detection's report (the chip's state read, 0xD7) reaches nobody,
  // not client 1.
  const size_t reads = reads_of(tx_, 0xD7);
  std::optional<fakectl::Event> audio;
  {
    std::lock_guard<std::mutex> l(air_);
    audio = tx_.set_audio(1);
  }
  ASSERT_TRUE(audio) << "audio detection not armed";
  fc_.send_event(audio->code, audio->params);
  ASSERT_TRUE(fc_.wait_commands([&](const std::vector<fakectl::Command> &) { return reads_of(tx_, 0xD7) > reads; }))
      << "the host did not read the detection state";
  out = client("fmtx tune 88.0 wait 0x121A");
  EXPECT_NE(out.find("EVT FMTX SET_FREQ status=0 freq=88.00"), std::string::npos) << out;

  const auto pa_writes = [&] {
    std::vector<uint8_t> v;
    std::lock_guard<std::mutex> l(air_);
    for (const auto &x : tx_.accesses())
      if (!x.read && x.reg == 0x72 && !x.data.empty()) v.push_back(x.data[0]);
    return v;
  };
  static const uint8_t kCodes[25] = {0,  16, 32, 48, 80, 96, 18, 34, 50, 66, 82, 4,  20,
                                     36, 52, 68, 84, 6,  22, 38, 54, 70, 86, 102, 255};
  std::string words;
  for (int v = 0; v >= -24; --v) words += "fmtx config 0 " + std::to_string(v) + " wait 0x121B ";
  const size_t before = pa_writes().size();
  out = client(words);
  std::vector<uint8_t> got = pa_writes();
  got.erase(got.begin(), got.begin() + static_cast<long>(before));
  ASSERT_EQ(got.size(), 25u) << out;
  for (int i = 0; i < 25; ++i) EXPECT_EQ(got[i], static_cast<uint8_t>(kCodes[i] | 0x01)) << "level -" << i;
  for (const char *bad : {"-25", "1"}) {
    SCOPED_TRACE(bad);
    const size_t n = tx_accesses();
    out = client(std::string("fmtx config 0 ") + bad + " wait 0x121B");
    EXPECT_NE(out.find("EVT FMTX CFG status=1 item=0"), std::string::npos) << out;
    EXPECT_EQ(tx_accesses(), n) << "nothing reached the chip";
  }
  out = client("fmtx mute 3 wait 0x121C fmtx best 41 wait 0x121E");
  EXPECT_NE(out.find("EVT FMTX MUTE status=0"), std::string::npos) << out;
  {
    std::lock_guard<std::mutex> l(air_);
    EXPECT_EQ(tx_.reg(0x63), 4u);
  }
  EXPECT_NE(out.find("EVT FMTX BCHNL status=0 n=40"), std::string::npos) << out;

  // Every transmitter register access and its completion are named in the capture.
  const size_t accesses = fc_.commands(0xFC82).size();
  const std::string trace = read_back_capture();
  size_t named = 0;
  for (size_t at = 0; (at = trace.find("FMTX Access : ", at)) != std::string::npos; ++at) ++named;
  EXPECT_EQ(named, 2 * accesses);

  one->stop(SIGTERM);
  for (const auto &l : one->seen()) {
    EXPECT_EQ(l.find("INTF"), std::string::npos) << "client 1 got " << l;
    EXPECT_EQ(l.find("POWER"), std::string::npos) << "client 1 got " << l;
    EXPECT_EQ(l.find("SET_FREQ"), std::string::npos) << "client 1 got " << l;
  }
}

// A search takes the SNR criterion (register 0x08) only while "service.zelk.fm.snr_thresh"
// is 30 or below: at 31 the seek up from 88.1 stops at 98.0 (SNR 12), at 20 it passes it
// for 107.9 (SNR 30). Above 30 first: the module keeps a criterion once given.
TEST_F(FmGlueSystem, SearchTakesTheSnrCriterionOnlyAtThirtyOrBelow) {
  const struct {
    const char *thresh;
    const char *found;
    bool criterion;
  } cases[] = {{"31", "freq=98.00", false}, {"20", "freq=107.90", true}};
  client("fm on wait 0x110A");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.thresh);
    tree_.write_file("/dev/__properties__/service.zelk.fm.snr_thresh", c.thresh);
    size_t before;
    {
      std::lock_guard<std::mutex> l(air_);
      before = chip_.accesses().size();
    }
    const std::string out = client("fm tune 88.1 wait 0x110C fm seek up wait 0x110F");
    const size_t done = out.find("EVT FM SEARCH_DONE status=0");
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_NE(out.find(c.found, done), std::string::npos) << out.substr(done);
    std::lock_guard<std::mutex> l(air_);
    std::string snr;
    for (size_t i = before; i < chip_.accesses().size(); ++i)
      if (chip_.accesses()[i].reg == 0x08 && !chip_.accesses()[i].read) snr = kit::hex(chip_.accesses()[i].data);
    EXPECT_EQ(snr, c.criterion ? "14" : "") << "the criterion written";
  }
}

// An abort while the chip holds the search (no interrupt after its start, the done flag at
// the host's stop): the search ends with status 3, not at its own 15 s time-out.
TEST_F(FmGlueSystem, AbortOfASearchTheChipHolds) {
  {
    std::lock_guard<std::mutex> l(air_);
    fakectl::FmFaultRule hold;
    hold.reg = 0x09;
    hold.read = false;
    hold.value = 2;
    hold.fault = fakectl::FmFault::kHoldUntilStop;
    chip_.add_fault(hold);
  }
  const auto searches = [&] {
    std::lock_guard<std::mutex> l(air_);
    size_t n = 0;
    for (const auto &x : chip_.accesses()) n += x.reg == 0x09 && !x.read && x.data == std::vector<uint8_t>{2};
    return n;
  };
  auto sh = monitor("shell", true);
  ASSERT_TRUE(sh->send("fm on wait 0x110A"));
  ASSERT_NE(sh->expect("EVT FM ENABLE status=0"), "") << vexd_->log();
  ASSERT_TRUE(sh->send("fm seek up"));
  ASSERT_TRUE(fc_.wait_commands([&](const std::vector<fakectl::Command> &) { return searches() == 1; }))
      << "the search did not start";
  ASSERT_TRUE(sh->send("fm abort wait 0x110F"));
  const std::string done = sh->expect("EVT FM SEARCH_DONE", std::chrono::milliseconds(10000));
  std::string seen;
  {
    std::lock_guard<std::mutex> l(air_);
    for (const auto &x : chip_.accesses()) {
      char r[8];
      std::snprintf(r, sizeof(r), "%02x%c", x.reg, x.read ? 'r' : '=');
      seen += r + kit::hex(x.data, "", false) + " ";
    }
  }
  EXPECT_EQ(done.substr(0, 28), "EVT FM SEARCH_DONE status=3 ") << seen;
  sh->close_stdin();
  EXPECT_EQ(sh->wait(), 0);
}

}  // namespace
