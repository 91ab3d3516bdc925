// The FM chip model seen through its registers and events, as the FM receiver module sees it.
#include <gtest/gtest.h>

#include <vector>

#include "fake_controller.h"
#include "fm_chip.h"
#include "kit_hex.h"

using fakectl::FmChip;
using fakectl::FmFault;
using fakectl::FmStation;
using kit::hex;
using kit::unhex;

namespace {

// A write or read of one register: the completion's return parameters and events as hex.
struct Reply {
  std::string ret;
  size_t events;
  fakectl::Answer answer;
};

Reply access(FmChip &chip, const std::string &params) {
  auto r = chip.command(fakectl::kFmRegOpcode, unhex(params));
  if (!r) return {"none", 0, fakectl::Answer::kDefault};
  return {hex(r->ret), r->then.size(), r->answer};
}

std::string write(FmChip &chip, uint8_t reg, std::vector<uint8_t> v) {
  std::vector<uint8_t> p{reg, 0};
  p.insert(p.end(), v.begin(), v.end());
  return hex(chip.command(fakectl::kFmRegOpcode, p)->ret);
}

std::vector<uint8_t> read(FmChip &chip, uint8_t reg, uint8_t n) {
  std::vector<uint8_t> p{reg, 1, n};
  auto ret = chip.command(fakectl::kFmRegOpcode, p)->ret;
  EXPECT_GE(ret.size(), 3u);
  EXPECT_EQ(ret[0], 0) << "read of " << int(reg);
  return std::vector<uint8_t>(ret.begin() + 3, ret.end());
}

// Three stations of the 87.5-108 MHz band; 98.05 MHz is off the 100 kHz grid.
std::vector<FmStation> three() {
  std::string err;
  auto b = fakectl::parse_fm_band(
      "# MHz rssi snr cos stereo pi blocks\n"
      "88.10 70 25 0 1 C201 C20104 0432AA\n"
      "98.05 60 12 3 0 D301\n"
      "107.90 50 30 -2 1 E401 E40100\n",
      &err);
  EXPECT_TRUE(b) << err;
  return b ? *b : std::vector<FmStation>{};
}

}  // namespace

TEST(FmChipBand, ParsesStationsAndRefusesBadLines) {
  auto b = three();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].freq, 24100);
  EXPECT_EQ(b[1].freq, 34050);
  EXPECT_EQ(b[2].cos, -2);
  EXPECT_EQ(b[0].pi, 0xC201);
  ASSERT_EQ(b[0].rds.size(), 2u);
  EXPECT_EQ(hex(b[0].rds[1]), "04 32 AA");
  struct Case {
    const char *line, *err;
  } bad[] = {
      {"98.1 70 25 0 1", "line 1: want MHZ RSSI SNR COS STEREO PI [BLOCKS]"},
      {"63.9 70 25 0 1 C201", "line 1: bad frequency"},
      {"98.123 70 25 0 1 C201", "line 1: bad frequency"},
      {"98.1 128 25 0 1 C201", "line 1: bad raw RSSI"},
      {"98.1 70 25 -129 1 C201", "line 1: bad COS"},
      {"98.1 70 25 0 2 C201", "line 1: bad stereo flag"},
      {"98.1 70 25 0 1 C2011", "line 1: bad PI"},
      {"98.1 70 25 0 1 C201 C201", "line 1: bad RDS block"},
      {"98.1 70 25 0 1 C201 -00001", "line 1: bad RDS block"},
  };
  for (const auto &c : bad) {
    std::string err;
    EXPECT_FALSE(fakectl::parse_fm_band(c.line, &err)) << c.line;
    EXPECT_EQ(err, c.err) << c.line;
  }
}

// Each register keeps what was written, LSB first, and reads back padded to the count.
TEST(FmChipRegisters, WritesReadsAndRefusals) {
  FmChip chip;
  struct Case {
    const char *what, *params, *ret;
  } cases[] = {
      {"1-byte write", "00 00 03", "00 00 00"},
      {"read it", "00 01 01", "00 00 01 03"},
      {"2-byte write", "05 00 5D 00", "00 05 00"},
      {"read more than it holds", "05 01 03", "00 05 01 5D 00 00"},
      {"4-byte boundary", "FB 00 60 6D 90 01", "00 FB 00"},
      {"8 blend bytes", "F9 00 01 02 03 04 05 06 07 08", "00 F9 00"},
      {"8 bytes elsewhere", "05 00 01 02 03 04 05 06 07 08", "12 05 00"},
      {"3-byte write", "05 00 01 02 03", "12 05 00"},
      {"volume 256", "F8 00 00 01", "00 F8 00"},
      {"volume 257 kept out", "F8 00 01 01", "12 F8 00"},
      {"volume reads 256", "F8 01 02", "00 F8 01 00 01"},
      {"read of 0 bytes", "0F 01 00", "12 0F 01"},
      {"scan step after power-up", "FD 01 02", "00 FD 01 64 00"},
      {"direction 2", "00 02 00", "12 00 02"},
      {"short", "00 01", "12 00 01"},
  };
  for (const auto &c : cases) EXPECT_EQ(access(chip, c.params).ret, c.ret) << c.what;
  EXPECT_EQ(chip.accesses().size(), 13u);  // the short and bad-direction ones are not accesses
}

// A tune ends at once with the done flag (plus stereo); the event comes only when the mask
// lets a raised flag through, and register 0x12 clears on read.
TEST(FmChipTune, FlagsEventAndReadToClear) {
  FmChip chip;
  chip.set_band(three());
  write(chip, 0x0A, {0x24, 0x5E});  // 24100: 88.1 MHz
  EXPECT_EQ(access(chip, "09 00 01").events, 0u) << "masked";
  EXPECT_EQ(hex(read(chip, 0x12, 2)), "21 00");
  EXPECT_EQ(hex(read(chip, 0x12, 2)), "00 00");
  write(chip, 0x10, {0x03, 0x00});
  Reply r = access(chip, "09 00 01");
  EXPECT_EQ(r.events, 1u);
  auto ev = chip.command(fakectl::kFmRegOpcode, unhex("09 00 01"))->then;
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, 0xFF);
  EXPECT_EQ(hex(ev[0].params), "08");
  EXPECT_EQ(hex(read(chip, 0x0F, 1)), "46");
  EXPECT_EQ(hex(read(chip, 0xDF, 1)), "19");
  read(chip, 0x12, 2);
  write(chip, 0x0A, {0x00, 0x60});  // 24576: nothing there
  access(chip, "09 00 01");
  EXPECT_EQ(hex(read(chip, 0x0F, 1)), "14") << "noise";
  EXPECT_EQ(hex(read(chip, 0x12, 2)), "01 00") << "mono: no stereo flag";
}

// Seeks from a start frequency in the direction of 0x07 bit 7, with its RSSI threshold, in
// the band of 0x01 bit 0 or 0xFB; a seek that meets the band limit fails there.
TEST(FmChipSearch, SeekTable) {
  struct Case {
    const char *what;
    uint16_t start;
    uint8_t sch_ctl;   // 0x80 up | threshold (128 - raw)
    uint8_t fm_ctl;    // 0x01 bit 0: 76-90 MHz
    uint32_t boundary; // 0xFB as written: u16 upper, then u16 lower
    uint16_t step;     // 0xFD
    uint16_t freq;
    const char *flags;
  } cases[] = {
      {"up to the first", 23500, 0x80 | 85, 0, 0, 100, 24100, "21 00"},
      {"up, threshold keeps weak out", 24200, 0x80 | 70, 0, 0, 100, 44000, "03 00"},
      {"up passes the off-grid one", 24200, 0x80 | 85, 0, 0, 100, 43900, "21 00"},
      {"down to the first", 44000, 85, 0, 0, 100, 43900, "21 00"},
      {"down meets the lower limit", 24000, 85, 0, 0, 100, 23500, "03 00"},
      {"Japan band ends at 90 MHz", 24200, 0x80 | 85, 1, 0, 100, 26000, "03 00"},
      {"boundary register", 24200, 0x80 | 85, 0, (1800u << 16) | 30000u, 100, 30000, "03 00"},
      {"50 kHz steps meet the off-grid one", 34000, 0x80 | 85, 0, 0, 50, 34050, "01 00"},
  };
  for (const auto &c : cases) {
    FmChip chip;
    chip.set_band(three());
    write(chip, 0x01, {c.fm_ctl});
    if (c.boundary)
      write(chip, 0xFB, {uint8_t(c.boundary), uint8_t(c.boundary >> 8), uint8_t(c.boundary >> 16),
                         uint8_t(c.boundary >> 24)});
    write(chip, 0xFD, {uint8_t(c.step), uint8_t(c.step >> 8)});
    write(chip, 0x07, {c.sch_ctl});
    write(chip, 0x0A, {uint8_t(c.start), uint8_t(c.start >> 8)});
    write(chip, 0x09, {2});
    EXPECT_EQ(chip.freq(), c.freq) << c.what;
    EXPECT_EQ(hex(read(chip, 0x12, 2)), c.flags) << c.what;
  }
}

// A multi-channel scan lists the stations it keeps in frequency order: 4 bytes an entry, 5
// with method 3 (SNR), at most 0xFE entries; COS carries the offset from the grid point.
TEST(FmChipSearch, StationList) {
  struct Case {
    const char *what;
    uint8_t method;
    int preset;  // -1: not written
    const char *list;
  } cases[] = {
      {"method 1", 1, -1, "24 5E 46 00 7C AB 32 FE 00 00 00 00"},
      {"method 3 adds SNR", 3, -1, "24 5E 46 00 19 7C AB 32 FE 1E 00 00 00 00 00"},
      {"preset 1", 1, 1, "24 5E 46 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto &c : cases) {
    FmChip chip;
    chip.set_band(three());
    write(chip, 0xFC, {c.method});
    if (c.preset >= 0) write(chip, 0xFE, {uint8_t(c.preset)});
    write(chip, 0x07, {85});
    write(chip, 0x0A, {0xCC, 0x5B});  // 23500
    write(chip, 0x09, {2});
    EXPECT_EQ(chip.freq(), 44000) << c.what << ": the sweep ends at the upper limit";
    EXPECT_EQ(hex(read(chip, 0xFF, uint8_t(c.method == 3 ? 15 : 12))), c.list) << c.what;
  }
  // An OIRT station between grid points: listed at 66.4 MHz with COS -20 (66.38 MHz).
  FmChip chip;
  chip.set_band({FmStation{2380, 60, 20, 0, false, 0, {}}});
  write(chip, 0xFB, {0xE0, 0xAB, 0x08, 0x07});  // upper 44000, lower 1800
  write(chip, 0xFC, {1});
  write(chip, 0x07, {85});
  write(chip, 0x0A, {0x08, 0x07});
  write(chip, 0x09, {2});
  EXPECT_EQ(hex(read(chip, 0xFF, 4)), "60 09 3C EC");
  // Noise scan: one raw RSSI a grid point from the start, at most 200, ended by 0.
  FmChip n;
  n.set_band(three());
  write(n, 0xFC, {2});
  write(n, 0x0A, {0x24, 0x5E});  // 24100, on 88.1 MHz: 200 points to the top
  write(n, 0x09, {2});
  auto s = read(n, 0xFF, 200);
  EXPECT_EQ(s[0], 70);
  EXPECT_EQ(s[1], 20) << "noise beside it";
  EXPECT_EQ(std::count(s.begin(), s.end(), 0), 0) << "200 samples leave no room for the end";
  write(n, 0x0A, {0x50, 0x9B});  // 39760: 43 points
  write(n, 0x09, {2});
  s = read(n, 0xFF, 200);
  EXPECT_EQ(std::find(s.begin(), s.end(), 0) - s.begin(), 43);
}

// Blocks named by syndrome: each offset word gives its id at level 0; a flipped bit
// leaves none, level 3 with the id that follows in the group.
TEST(FmChipRds, BlocksNamedBySyndrome) {
  // 0x1234 has the checkword 0x096: the word for each offset is info << 10 | (check ^ offset).
  struct Case {
    uint16_t offset;
    uint8_t prev, desc;
  } cases[] = {{0x0FC, 0x30, 0x00}, {0x198, 0x00, 0x10}, {0x168, 0x10, 0x20}, {0x350, 0x10, 0x40},
               {0x1B4, 0x20, 0x30}};
  constexpr uint32_t kCheck = 0x096;
  for (const auto &c : cases) {
    uint32_t w = (0x1234u << 10) | (kCheck ^ c.offset);
    EXPECT_EQ(fakectl::name_rds_block(w, c.prev), (std::array<uint8_t, 3>{c.desc, 0x12, 0x34})) << c.offset;
    EXPECT_EQ(fakectl::name_rds_block(w ^ 0x400, c.prev)[0], uint8_t(((c.prev + 0x10) & 0x30) | 0x0C))
        << "a flipped information bit";
  }
  std::string err;
  auto band = fakectl::parse_fm_band("98.1 70 25 0 1 C201 " + std::string("048D06A") + " 10C201\n", &err);
  ASSERT_TRUE(band) << err;
  EXPECT_EQ(band->front().rds[0], (std::array<uint8_t, 3>{0x00, 0x12, 0x34}));
}

// RDS: blocks fill the FIFO while RDS is powered; reaching the waterline raises 0x0200 once;
// a read of 0x80 returns the blocks, the end marker and padding to the count.
TEST(FmChipRds, WaterlineAndFifoRead) {
  FmChip chip;
  chip.set_band(three());
  write(chip, 0x0A, {0x24, 0x5E});
  write(chip, 0x09, {1});
  EXPECT_FALSE(chip.rds_blocks(3)) << "RDS not powered";
  EXPECT_EQ(chip.rds_fifo_blocks(), 0u);
  write(chip, 0x00, {3});
  write(chip, 0x14, {4});
  write(chip, 0x10, {0x00, 0x02});
  EXPECT_FALSE(chip.rds_blocks(3));
  auto ev = chip.rds_blocks(1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(hex(ev->params), "08");
  EXPECT_FALSE(chip.rds_blocks(1)) << "already above";
  auto d = read(chip, 0x80, 240);
  ASSERT_EQ(d.size(), 240u);
  EXPECT_EQ(hex(std::span(d).first(18)), "C2 01 04 04 32 AA C2 01 04 04 32 AA C2 01 04 7C FF FF");
  EXPECT_EQ(chip.rds_fifo_blocks(), 0u);
  chip.rds_blocks(5);
  EXPECT_EQ(hex(read(chip, 0x80, 8)), "04 32 AA 7C FF FF 00 00") << "one block fits in 8";
  EXPECT_EQ(chip.rds_fifo_blocks(), 4u);
  write(chip, 0x00, {0});
  EXPECT_EQ(chip.rds_fifo_blocks(), 0u) << "power off empties it";
}

// Faults meet the first matching access; the access after is served normally.
TEST(FmChipFaults, EachKindOnce) {
  struct Case {
    const char *what;
    fakectl::FmFaultRule rule;
    const char *params, *ret;
    fakectl::Answer answer;
    size_t events;
  } cases[] = {
      {"wrong register", {0x05, {}, {}, FmFault::kWrongReg}, "05 00 02 00", "00 06 00",
       fakectl::Answer::kComplete, 0},
      {"wrong direction", {0x4D, true, {}, FmFault::kWrongDir}, "4D 01 01", "00 4D 00 00",
       fakectl::Answer::kComplete, 0},
      {"timeout status", {0x00, {}, {}, FmFault::kStatus, 0x1F}, "00 00 01", "1F 00 00",
       fakectl::Answer::kComplete, 0},
      {"other status", {0x00, {}, {}, FmFault::kStatus, 0x0C}, "00 00 01", "0C 00 00",
       fakectl::Answer::kComplete, 0},
      {"silence", {0x02, {}, {}, FmFault::kSilence}, "02 00 02", "", fakectl::Answer::kSilence, 0},
      {"command status", {0x02, {}, {}, FmFault::kCmdStatus, 0x01}, "02 00 02", "",
       fakectl::Answer::kCmdStatus, 0},
      {"method 3 refused", {0xFC, false, 3u, FmFault::kStatus, 0x12}, "FC 00 03", "12 FC 00",
       fakectl::Answer::kComplete, 0},
      {"no interrupt", {0x09, {}, {}, FmFault::kNoIntr}, "09 00 01", "00 09 00",
       fakectl::Answer::kComplete, 0},
      {"failed tune", {0x09, {}, {}, FmFault::kFailSearch}, "09 00 01", "00 09 00",
       fakectl::Answer::kComplete, 1},
  };
  for (const auto &c : cases) {
    FmChip chip;
    chip.set_band(three());
    write(chip, 0x10, {0x03, 0x00});
    chip.add_fault(c.rule);
    Reply r = access(chip, c.params);
    EXPECT_EQ(r.answer, c.answer) << c.what;
    EXPECT_EQ(r.ret, c.ret) << c.what;
    EXPECT_EQ(r.events, c.events) << c.what;
    Reply again = access(chip, c.params);
    EXPECT_EQ(again.answer, fakectl::Answer::kComplete) << c.what;
    EXPECT_EQ(again.ret.substr(0, 2), "00") << c.what;
  }
  // A search held without its interrupt ends at the host's stop (0x09 = 0) with the done
  // flag; a stop with nothing held raises none.
  {
    FmChip held;
    held.set_band(three());
    write(held, 0x10, {0x03, 0x00});
    EXPECT_EQ(access(held, "09 00 00").events, 0u) << "nothing held";
    held.add_fault({0x09, false, 2u, FmFault::kHoldUntilStop});
    EXPECT_EQ(access(held, "09 00 02").events, 0u);
    EXPECT_EQ(access(held, "09 00 00").events, 1u);
    EXPECT_EQ(held.flags() & fakectl::kFmFlagDone, fakectl::kFmFlagDone);
    EXPECT_EQ(access(held, "09 00 00").events, 0u) << "released once";
    // Without the hold a search that gives no interrupt stays silent through the stop.
    FmChip silent;
    silent.set_band(three());
    write(silent, 0x10, {0x03, 0x00});
    silent.add_fault({0x09, false, 2u, FmFault::kNoIntr});
    EXPECT_EQ(access(silent, "09 00 02").events, 0u);
    EXPECT_EQ(access(silent, "09 00 00").events, 0u) << "no interrupt, no done flag";
  }
  FmChip chip;
  chip.add_fault({0xFE, false, {}, FmFault::kIgnore, 0, true});
  EXPECT_EQ(write(chip, 0xFE, {30}), "00 FE 00");
  EXPECT_EQ(write(chip, 0xFE, {30}), "00 FE 00");
  EXPECT_EQ(chip.reg_bytes(0xFE).size(), 0u) << "never kept";
  chip.add_fault({0xFC, false, 3u, FmFault::kStatus, 0x12});
  EXPECT_EQ(write(chip, 0xFC, {1}), "00 FC 00") << "only the value 3 is refused";
  EXPECT_EQ(write(chip, 0xFC, {3}), "12 FC 00");
  EXPECT_EQ(chip.reg(0xFC), 1u);
}

// On the fake controller: 0xFC15 goes to the model over H4, script rules still win, and the
// LMP subversion is the model's once set.
TEST(FmChipAttached, ServesTheFakesCommands) {
  fakectl::FakeController fc;
  FmChip chip;
  chip.set_band(three());
  chip.attach(fc);
  auto answer = [&](const char *cmd) {
    fc.feed(unhex(cmd));
    return hex(fc.take());
  };
  EXPECT_EQ(answer("01 01 10 00"), "04 0E 0C 01 01 10 00 04 34 12 04 0F 00 78 56");
  chip.set_lmp_subversion(0x2222);
  EXPECT_EQ(answer("01 01 10 00"), "04 0E 0C 01 01 10 00 04 34 12 04 0F 00 22 22");
  EXPECT_EQ(answer("01 15 FC 04 10 00 01 00"), "04 0E 06 01 15 FC 00 10 00");
  EXPECT_EQ(answer("01 15 FC 04 0A 00 24 5E"), "04 0E 06 01 15 FC 00 0A 00");
  EXPECT_EQ(answer("01 15 FC 03 09 00 01"), "04 0E 06 01 15 FC 00 09 00 04 FF 01 08");
  EXPECT_EQ(answer("01 15 FC 03 12 01 02"), "04 0E 08 01 15 FC 00 12 01 21 00");
  std::string err;
  fc.add_rules(*fakectl::parse_script("expect FC15 0F 01 01\nanswer silence\n", &err));
  EXPECT_EQ(answer("01 15 FC 03 0F 01 01"), "");
  EXPECT_EQ(answer("01 15 FC 03 0F 01 01"), "04 0E 07 01 15 FC 00 0F 01 46");
}

// A jump (0x09 = 3) reaches 0x0C only when a station there is strong enough for 0x07 and
// carries the PI of 0x1A under the mask of 0x1C; else 0x90 holds the failure code in bits
// 4-7 (1 too weak or nothing there, 2 another PI). The audio pause (0x04 = 3) raises 0x0010.
TEST(FmChipJump, PiMatchAndFailureCode) {
  struct Case {
    const char *what;
    uint16_t target, pi, mask;
    uint8_t thresh;
    uint16_t flags;
    uint8_t code;
  } cases[] = {
      {"match", 24100, 0xC201, 0xFFFF, 85, 0x0021, 0x00},
      {"another PI", 24100, 0xC202, 0xFFFF, 85, 0x0003, 0x20},
      {"another PI under the mask", 24100, 0xC2FF, 0xFF00, 85, 0x0021, 0x00},
      {"too weak", 24100, 0xC201, 0xFFFF, 40, 0x0003, 0x10},
      {"nothing there", 30000, 0xC201, 0xFFFF, 85, 0x0003, 0x10},
  };
  for (const auto &c : cases) {
    FmChip chip;
    chip.set_band(three());
    write(chip, 0x0A, {0xA0, 0x8C});  // 36000
    write(chip, 0x1A, {uint8_t(c.pi), uint8_t(c.pi >> 8)});
    write(chip, 0x1C, {uint8_t(c.mask), uint8_t(c.mask >> 8)});
    write(chip, 0x07, {c.thresh});
    write(chip, 0x0C, {uint8_t(c.target), uint8_t(c.target >> 8)});
    write(chip, 0x09, {3});
    EXPECT_EQ(chip.flags(), c.flags) << c.what;
    EXPECT_EQ(chip.reg(0x90), c.code) << c.what;
    EXPECT_EQ(chip.freq(), c.code ? 36000 : c.target) << c.what;
  }
  FmChip chip;
  write(chip, 0x10, {0x10, 0x00});
  auto r = chip.command(fakectl::kFmRegOpcode, std::vector<uint8_t>{0x04, 0, 3});
  EXPECT_EQ(chip.flags(), fakectl::kFmFlagPause);
  EXPECT_EQ(r->then.size(), 1u) << "unmasked: the interrupt";
}
