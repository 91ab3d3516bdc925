// vexsbc's streams against sbc-tools: every setting's header, frame length, frame count and
// CRC as sbcinfo, sbcdec and this test's own frame reader see them; and the quality of our
// encoder against sbcenc's at the same settings, both decoded by sbcdec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_process.h"
#include "sbc_encoder.h"

namespace {

namespace fs = std::filesystem;

// VEX_BUILD_DIR names the build tree. Without it the path is relative, so the tests must then be
// started from the build directory or vexsbc is not found.
std::string build_dir() {
  const char *b = std::getenv("VEX_BUILD_DIR");
  return b ? b : ".";
}
std::string vexsbc() { return build_dir() + "/tools/vexsbc/vexsbc"; }

// A file that cannot be opened gives "", the same as an empty one, so callers judge success by an
// exit status, a size or the content they look for.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a program to its end; stdout and stderr into files. The exit status, -1 on a hang.
int run(const std::vector<std::string> &argv, const std::string &out, const std::string &err) {
  kit::Process::Spec spec;
  spec.argv = argv;
  spec.out_file = out;
  spec.err_file = err;
  kit::Process p(spec);
  return p.wait(std::chrono::seconds(120));
}

// Owns one scratch directory for the length of a test. path() is empty when mkdtemp failed, and
// the destructor then removes nothing.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vex-sbc-XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// freq, mode and alloc hold the codes that stand in the frame header and also index the tables
// below, while subbands and blocks hold real counts. check_stream converts the header's codes for
// those two before it compares.
struct Setting {
  int freq;  // index 0..3
  int mode;  // 0 mono, 1 dual, 2 stereo, 3 joint
  int subbands;
  int blocks;
  int alloc;  // 0 loudness, 1 SNR
  int channels() const { return mode == 0 ? 1 : 2; }
};

constexpr int kHz[4] = {16000, 32000, 44100, 48000};
// kFreqText, kModeText and kAllocText are compared with sbcinfo's output character by character;
// kModeArg holds the words vexsbc takes after -m.
const char *const kFreqText[4] = {"16 kHz", "32 kHz", "44.1 kHz", "48 kHz"};
const char *const kModeText[4] = {"Mono", "Dual Channel", "Stereo", "Joint Stereo"};
const char *const kModeArg[4] = {"mono", "dual", "stereo", "joint"};
const char *const kAllocText[2] = {"Loudness", "SNR"};

std::string describe(const Setting &s, int bitpool) {
  char b[128];
  std::snprintf(b, sizeof(b), "%d Hz %s %d subbands %d blocks %s bitpool %d", kHz[s.freq],
                kModeArg[s.mode], s.subbands, s.blocks, kAllocText[s.alloc], bitpool);
  return b;
}

// The SBC frame length from the standard's formula.
int frame_length(const Setting &s, int bitpool) {
  // Side information in bits: a 4-bit scale factor per subband and channel, plus one join flag per
  // subband in joint stereo.
  const int side = 4 * s.subbands * s.channels() + (s.mode == 3 ? s.subbands : 0);
  // Mono and dual channel spend the bitpool once per channel, stereo and joint stereo share one
  // between both channels.
  const int data = s.mode <= 1 ? s.blocks * s.channels() * bitpool : s.blocks * bitpool;
  // The 4 fixed bytes are sync, header, bitpool and CRC; the rest is rounded up to whole bytes.
  // Joint stereo with 8 subbands, 16 blocks and bitpool 35 has 64 + 8 = 72 side bits and 560 data
  // bits, so 632 bits take 79 bytes and the frame is 83.
  return 4 + (side + data + 7) / 8;
}

// The SBC CRC-8 bit by bit, as a 9-bit polynomial division (x^8+x^4+x^3+x^2+1).
uint8_t crc8_bits(const std::vector<int> &bits) {
  // The register starts at 0x0F, as SBC prescribes, so a CRC begun from zero would not match the
  // stream.
  unsigned reg = 0x0F;
  for (int b : bits) {
    reg = (reg << 1) | 0;
    // The bit shifted out is compared with the message bit, and the polynomial is applied when
    // they differ. From 0x0F, a first bit of 1 shifts to 0x1E, differs from the 0 shifted out and
    // leaves 0x03 after the mask; a first bit of 0 leaves 0x1E.
    if (((reg >> 8) & 1) != static_cast<unsigned>(b)) reg ^= 0x11D & 0x1FF;
    reg &= 0xFF;
  }
  return static_cast<uint8_t>(reg);
}

// Checks every frame of a stream: sync, header fields, bitpool, length and CRC. "" when
// all hold, else what failed first.
std::string check_stream(const std::string &data, const Setting &s, int bitpool, int frames) {
  const size_t len = static_cast<size_t>(frame_length(s, bitpool));
  // The exact size is checked first because it keeps every later read of fr inside the data.
  if (data.size() != len * static_cast<size_t>(frames))
    return "stream of " + std::to_string(data.size()) + " bytes, expected " +
           std::to_string(frames) + " frames of " + std::to_string(len);
  const int side_bits = 4 * s.subbands * s.channels() + (s.mode == 3 ? s.subbands : 0);
  for (int f = 0; f < frames; f++) {
    const auto *fr = reinterpret_cast<const uint8_t *>(data.data()) + f * len;
    const std::string at = " in frame " + std::to_string(f);
    if (fr[0] != 0x9C) return "no sync word" + at;
    // The header byte packs, from the top, two bits of frequency, two of blocks, two of mode, one
    // of allocation and one of subbands. Blocks are coded as count / 4 - 1, so 16 is 3. 44.1 kHz
    // joint stereo with 16 blocks, loudness and 8 subbands gives 0xBD.
    const int blocks_code = (fr[1] >> 4) & 3;
    if ((fr[1] >> 6) != s.freq || (blocks_code + 1) * 4 != s.blocks || ((fr[1] >> 2) & 3) != s.mode ||
        ((fr[1] >> 1) & 1) != s.alloc || ((fr[1] & 1) ? 8 : 4) != s.subbands)
      return "header byte " + std::to_string(fr[1]) + at;
    if (fr[2] != bitpool) return "bitpool " + std::to_string(fr[2]) + at;
    std::vector<int> bits;
    // The CRC covers the header and bitpool bytes, skips byte 3, which is the CRC itself, and goes
    // on with the side information from byte 4, highest bit first.
    for (int i = 0; i < 16; i++) bits.push_back((fr[1 + i / 8] >> (7 - i % 8)) & 1);
    // Joint stereo with 4 subbands has 36 side bits, which end in the middle of a byte. That is
    // why the CRC is fed bits and not whole bytes.
    for (int i = 0; i < side_bits; i++) bits.push_back((fr[4 + i / 8] >> (7 - i % 8)) & 1);
    // The join flags come first after the CRC, one per subband, and the last subband is never
    // joined. Its flag is bit 0 of byte 4 with 8 subbands and bit 4 with 4 subbands.
    if (s.mode == 3 && ((fr[4 + (s.subbands - 1) / 8] >> (7 - (s.subbands - 1) % 8)) & 1))
      return "last subband's join bit set" + at;
    if (crc8_bits(bits) != fr[3]) return "CRC" + at;
  }
  return "";
}

// Splits each line into a label before the first tab and a value after the run of tabs. Lines
// without a tab are skipped, and a repeated label keeps its last value.
std::map<std::string, std::string> parse_sbcinfo(const std::string &text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const size_t v = line.find_first_not_of('\t', tab);
    m[line.substr(0, tab)] = v == std::string::npos ? "" : line.substr(v);
  }
  return m;
}

// The samples of a Sun audio file as sbcdec writes it (big-endian 16-bit).
bool read_au(const std::string &path, std::vector<int16_t> *pcm, int *channels) {
  const std::string d = slurp(path);
  // 24 bytes is the smallest header of this format; a missing file arrives here as "" and is
  // refused too.
  if (d.size() < 24 || d.compare(0, 4, ".snd") != 0) return false;
  // Each byte goes through uint8_t first, since a negative char would otherwise spread its sign
  // over the higher bytes.
  auto be32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[o])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[o + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[o + 2])) << 8 | static_cast<uint8_t>(d[o + 3]);
  };
  // The samples start where the header says, so an annotation after the fixed fields is skipped.
  // The header's size field is not consulted; the data runs to the end of the file.
  const uint32_t off = be32(4);
  if (off > d.size()) return false;
  *channels = static_cast<int>(be32(20));
  pcm->clear();
  // An odd byte at the end is dropped, as i + 1 must still lie inside the file.
  for (size_t i = off; i + 1 < d.size(); i += 2)
    pcm->push_back(static_cast<int16_t>(static_cast<uint8_t>(d[i]) << 8 | static_cast<uint8_t>(d[i + 1])));
  return true;
}

void write_au(const std::string &path, const std::vector<int16_t> &pcm, int rate, int channels) {
  std::string d = ".snd";
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>(v >> s));
  };
  // The header words follow the magic in fixed order: data offset, data size in bytes, encoding,
  // sample rate, channels.
  be32(24);
  be32(static_cast<uint32_t>(pcm.size() * 2));
  be32(3);  // 16-bit linear PCM
  be32(static_cast<uint32_t>(rate));
  be32(static_cast<uint32_t>(channels));
  for (int16_t v : pcm) {
    d.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
    d.push_back(static_cast<char>(v));
  }
  std::ofstream(path, std::ios::binary) << d;
}

// Headerless and little-endian, the form the tests feed to vexsbc -i. Rate and channel mode are
// not in the file and have to go on the command line.
void write_raw(const std::string &path, const std::vector<int16_t> &pcm) {
  std::string d;
  for (int16_t v : pcm) {
    d.push_back(static_cast<char>(v));
    d.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
  }
  std::ofstream(path, std::ios::binary) << d;
}

// The bitpool SBC_Encoder_Init takes from a bit rate, within 2 and the mode's maximum.
int rate_bitpool(const Setting &s, int kbps, int max_bitpool) {
  // The encoder's own init code runs here inside the test process. The grid test calls this while
  // it builds its job list, before any worker thread starts.
  tSBC_ENC_PARAMS p{};
  p.s16SamplingFreq = static_cast<int16_t>(s.freq);
  p.s16ChannelMode = static_cast<int16_t>(s.mode);
  p.s16NumOfSubBands = static_cast<int16_t>(s.subbands);
  p.s16NumOfBlocks = static_cast<int16_t>(s.blocks);
  p.s16AllocationMethod = static_cast<int16_t>(s.alloc);
  p.u16BitRate = static_cast<uint16_t>(kbps);
  SBC_Encoder_Init(&p);
  // The clamp keeps the grid to bitpools that are valid for the setting, even where the bit rate
  // asks for more or less.
  return std::clamp<int>(p.s16BitPool, 2, max_bitpool);
}

struct Job {
  Setting s;
  int bitpool;
};

// One grid point: the stream of 1 and of 7 frames per call, read by this test, sbcinfo and
// sbcdec. "" when all agree.
std::string run_job(const Job &job, const std::string &dir) {
  const Setting &s = job.s;
  // The workers share one directory, so the thread id keeps their files apart. A worker runs one
  // job at a time and overwrites its own files with the next.
  const std::string base = dir + "/" + std::to_string(::gettid());
  // The output path has to stay the last argument: the second run replaces args.back() and inserts
  // -n 7 just before the -o pair.
  std::vector<std::string> args = {vexsbc(), "-t", "1000,7000", "-f", std::to_string(kHz[s.freq]),
                                   "-m", kModeArg[s.mode], "-s", std::to_string(s.subbands),
                                   "-b", std::to_string(s.blocks), "-a", s.alloc ? "snr" : "loudness",
                                   "-p", std::to_string(job.bitpool), "-o", base + ".sbc"};
  if (run(args, "", base + ".err") != 0) return "vexsbc failed: " + slurp(base + ".err");
  args.back() = base + "-7.sbc";
  args.insert(args.end() - 2, {"-n", "7"});
  if (run(args, "", base + ".err") != 0) return "vexsbc -n 7 failed: " + slurp(base + ".err");
  const std::string one = slurp(base + ".sbc");
  // How many frames are handed to the encoder per call must not change the stream, so both files
  // have to be equal byte for byte.
  if (slurp(base + "-7.sbc") != one) return "7 frames per call differ from 1";

  const int frame_samples = s.blocks * s.subbands;
  // One second of sound, rounded up to whole frames: 44100 samples in frames of 128 make 345, and
  // 16000 make exactly 125.
  const int frames = (kHz[s.freq] + frame_samples - 1) / frame_samples;
  const std::string bad = check_stream(one, s, job.bitpool, frames);
  if (!bad.empty()) return bad;

  if (run({"sbcinfo", base + ".sbc"}, base + ".info", base + ".err") != 0)
    return "sbcinfo failed: " + slurp(base + ".err");
  // Anything on stderr counts as a failure, even when sbcinfo exits with 0.
  if (!slurp(base + ".err").empty()) return "sbcinfo: " + slurp(base + ".err");
  auto info = parse_sbcinfo(slurp(base + ".info"));
  const std::map<std::string, std::string> want = {
      {"Subbands", std::to_string(s.subbands)},
      {"Block length", std::to_string(s.blocks)},
      {"Sampling frequency", kFreqText[s.freq]},
      {"Channel mode", kModeText[s.mode]},
      {"Allocation method", kAllocText[s.alloc]},
      {"Bitpool", std::to_string(job.bitpool)},
      {"Number of frames", std::to_string(frames)},
      {"Frame length", std::to_string(frame_length(s, job.bitpool)) + " Bytes"}};
  // A label that sbcinfo did not print reads as "" through operator[] and so is reported as a
  // mismatch.
  for (const auto &[k, v] : want)
    if (info[k] != v) return "sbcinfo " + k + ": '" + info[k] + "', expected '" + v + "'";

  if (run({"sbcdec", "-f", base + ".au", base + ".sbc"}, "", base + ".err") != 0)
    return "sbcdec failed: " + slurp(base + ".err");
  std::vector<int16_t> pcm;
  int ch = 0;
  if (!read_au(base + ".au", &pcm, &ch)) return "sbcdec wrote no audio file";
  // The total over all channels shows a decoder that gave up early: 345 stereo frames of 128 must
  // give 88320 samples.
  const size_t want_samples = static_cast<size_t>(frames) * frame_samples * s.channels();
  if (ch != s.channels() || pcm.size() != want_samples)
    return "sbcdec decoded " + std::to_string(pcm.size()) + " samples of " + std::to_string(want_samples);
  return "";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under the sanitizers each encoder process runs several times slower: every setting is
// encoded at one of its bitpools in turn, so each setting and each kind of bitpool (2, the
// maximum, the two rates) still passes through the instrumented encoder.
constexpr bool kThinGrid = true;
#else
constexpr bool kThinGrid = false;
#endif

TEST(SbcTools, EverySettingReadsBackThroughSbcinfoAndSbcdec) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<Job> jobs;
  // The loops give 4 x 4 x 2 x 4 x 2 = 256 settings.
  for (int freq = 0; freq < 4; freq++)
    for (int mode = 0; mode < 4; mode++)
      for (int subbands : {4, 8})
        for (int blocks : {4, 8, 12, 16})
          for (int alloc = 0; alloc < 2; alloc++) {
            const Setting s{freq, mode, subbands, blocks, alloc};
            const int per_ch = mode <= 1 ? 16 : 32;
            // The bitpool may reach 16 per subband in mono and dual channel and 32 in the other
            // modes, but no more than 250. Mono with 4 subbands stops at 64; stereo with 8 would
            // reach 256 and is cut to 250.
            const int max_bitpool = std::min(per_ch * subbands, 250);
            std::vector<int> pools = {rate_bitpool(s, 64 * s.channels(), max_bitpool),
                                      rate_bitpool(s, 256 * s.channels(), max_bitpool), 2,
                                      max_bitpool};
            // unique drops only neighbouring duplicates, so the list is sorted first. Duplicates
            // arise when a rate's bitpool is clamped to 2 or to the maximum.
            std::sort(pools.begin(), pools.end());
            pools.erase(std::unique(pools.begin(), pools.end()), pools.end());
            // In the thin grid jobs.size() is the number of the setting. One frequency has 64
            // settings, a multiple of 4, so with four bitpools the same setting would get the same
            // one at every frequency; adding freq shifts the choice.
            if (kThinGrid)
              jobs.push_back({s, pools[(jobs.size() + freq) % pools.size()]});
            else
              for (int bp : pools) jobs.push_back({s, bp});
          }
  // Each setting has at least two different bitpools, since 2 and the maximum, 64 or more, never
  // coincide.
  ASSERT_GE(jobs.size(), kThinGrid ? 256u : 256u * 2);

  // Guards failures while the workers run. jobs is complete by then and only read, and next gives
  // each index to one worker.
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        // run_job returns its finding as text, so the worker threads make no gtest assertions and
        // the verdict is given once, after the join.
        const std::string why = run_job(jobs[i], dir.path());
        if (!why.empty()) {
          std::lock_guard<std::mutex> lock(mu);
          failures.push_back(describe(jobs[i].s, jobs[i].bitpool) + ": " + why);
        }
      }
    });
  // The join comes before failures is read without the lock.
  for (auto &t : workers) t.join();
  std::string report;
  for (size_t i = 0; i < failures.size() && i < 20; i++) report += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << jobs.size() << " failed:\n" << report;
}

// Exit status 2 stands for a command line vexsbc refuses, 1 for one it accepts but cannot carry
// out. The values 256 for -n and 65536 for -r lie just past what 8 and 16 bits hold.
TEST(SbcTools, VexsbcCommandLines) {
  TempDir dir;
  const std::string d = dir.path();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;  // text stderr must carry ("" for no check)
  } cases[] = {
      {{}, 2, "usage: vexsbc"},
      {{"-t", "1000", "-i", d + "/x", "-o", d + "/o"}, 2, "usage: vexsbc"},
      {{"-x", "1"}, 2, "unknown option -x"},
      {{"-t", "1000", "-o"}, 2, "-o needs a value"},
      {{"-s", "eight", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -s: eight"},
      {{"-n", "0", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -n"},
      {{"-n", "256", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -n"},
      {{"-r", "65536", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -r"},
      {{"-l", "3", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -l"},
      {{"-t", "1000,x", "-o", d + "/o"}, 2, "bad value for -t"},
      // Values within the options' types but outside SBC's ranges reach the encoder.
      {{"-s", "6", "-t", "1000", "-o", d + "/o"}, 1, "out of SBC's range"},
      {{"-f", "22050", "-t", "1000", "-o", d + "/o"}, 1, "out of SBC's range"},
      {{"-p", "1", "-t", "1000", "-o", d + "/o"}, 1, "out of SBC's range (bitpool 1)"},
      {{"-m", "quad", "-t", "1000", "-o", d + "/o"}, 2, "bad value for -m"},
      {{"-i", d + "/missing.raw", "-o", d + "/o"}, 1, "cannot open"},
      {{"-t", "1000", "-o", d + "/no/such/dir/o"}, 1, "cannot open"},
      {{"-t", "1000", "-d", "0.01", "-o", d + "/o"}, 0, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {vexsbc()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    EXPECT_EQ(run(argv, d + "/out", d + "/err"), c.status) << line;
    // Searching for "" succeeds at position 0, so a case without an expected text passes here
    // whatever stderr holds.
    EXPECT_NE(slurp(d + "/err").find(c.err), std::string::npos) << line << ": " << slurp(d + "/err");
  }
  EXPECT_EQ(run({vexsbc(), "-h"}, d + "/out", d + "/err"), 0);
  EXPECT_NE(slurp(d + "/out").find("usage: vexsbc"), std::string::npos);
  // An odd trailing byte of raw input is no sample; the rest is encoded.
  std::ofstream(d + "/odd.raw", std::ios::binary) << std::string(4 * 256 + 1, '\x01');
  ASSERT_EQ(run({vexsbc(), "-i", d + "/odd.raw", "-o", d + "/odd.sbc"}, "", ""), 0);
  // The 1024 whole bytes are 256 stereo samples, or two frames of 128. 83 bytes is the frame
  // length for joint stereo, 8 subbands, 16 blocks and bitpool 35, so this line also depends on
  // vexsbc's defaults.
  EXPECT_EQ(slurp(d + "/odd.sbc").size(), 2u * 83);
}

TEST(SbcTools, FlippedCrcIsCaught) {
  TempDir dir;
  // Has to equal vexsbc's defaults, as the command below passes only the tones and the bitpool.
  const Setting s{2, 3, 8, 16, 0};
  const std::string out = dir.path() + "/a.sbc";
  ASSERT_EQ(run({vexsbc(), "-t", "1000,7000", "-p", "35", "-o", out}, "", ""), 0);
  std::string data = slurp(out);
  const int frames = (44100 + 127) / 128;
  ASSERT_EQ(check_stream(data, s, 35, frames), "");
  // Byte 3 of a frame is its CRC, here offset 5 * 83 + 3 = 418. Sizes, headers and side
  // information stay intact, so the CRC is the one check that can fail, and in the sixth frame,
  // which counts as 5.
  data[5 * frame_length(s, 35) + 3] ^= 0x01;
  EXPECT_EQ(check_stream(data, s, 35, frames), "CRC in frame 5");
  std::ofstream(out, std::ios::binary) << data;
  // sbcdec stops at the frame whose CRC fails.
  ASSERT_EQ(run({"sbcdec", "-f", dir.path() + "/a.au", out}, "", ""), 0);
  std::vector<int16_t> pcm;
  int ch = 0;
  ASSERT_TRUE(read_au(dir.path() + "/a.au", &pcm, &ch));
  // Frames 0 to 4 come out, 1280 samples. sbcdec still exits with 0, so the sample count is what
  // shows the stop.
  EXPECT_EQ(pcm.size(), 5u * 128 * 2);
}

// 1 kHz on the left and 7 kHz on the right at -6 dBFS (mono: their mean), one second.
std::vector<int16_t> two_sines(int rate, int channels) {
  std::vector<int16_t> pcm;
  // About 16422. The mean of two such sines cannot exceed it, so the mono mix does not overflow 16
  // bits. At the lowest rate, 16 kHz, the 7 kHz tone still lies below half the rate.
  const double amp = 32767.0 * std::pow(10.0, -6.0 / 20.0);
  for (int t = 0; t < rate; t++) {
    const double l = amp * std::sin(2 * M_PI * 1000.0 * t / rate);
    const double r = amp * std::sin(2 * M_PI * 7000.0 * t / rate);
    if (channels == 1) {
      pcm.push_back(static_cast<int16_t>(std::lround((l + r) / 2)));
    } else {
      pcm.push_back(static_cast<int16_t>(std::lround(l)));
      pcm.push_back(static_cast<int16_t>(std::lround(r)));
    }
  }
  return pcm;
}

// SNR in dB of y against x over the steady part, at the delay of y that aligns them best.
double snr_db(const std::vector<int16_t> &x, const std::vector<int16_t> &y, int channels, int rate) {
  const size_t n = x.size() / channels;
  // Leaves out a tenth of a second at both ends, where the codec starts up and runs out: at 44.1
  // kHz samples 4410 to 39690 count. x must therefore be longer than a fifth of a second.
  const size_t from = rate / 10, to = n - rate / 10;
  double best = -1e9;
  // The codec delays its output by an unknown number of samples, so delays up to 1023 are tried.
  // The bound on to + d keeps the reads inside y; if y is too short for even delay 0, the result
  // stays at -1e9.
  for (size_t d = 0; d < 1024 && to + d <= y.size() / channels; d++) {
    double sig = 0, noise = 0;
    for (size_t t = from; t < to; t++)
      for (int c = 0; c < channels; c++) {
        const double a = x[t * channels + c], b = y[(t + d) * channels + c];
        sig += a * a;
        noise += (a - b) * (a - b);
      }
    // The floor under the noise avoids a division by zero when both signals are identical.
    best = std::max(best, 10 * std::log10(sig / std::max(noise, 1e-9)));
  }
  return best;
}

struct SnrCase {
  Setting s;
  int bitpool;
};

TEST(SbcTools, SnrCloseToLibsbcs) {
  TempDir dir;
  const SnrCase cases[] = {
      {{2, 3, 8, 16, 0}, 35}, {{2, 3, 8, 16, 0}, 53}, {{3, 2, 8, 16, 1}, 51}, {{0, 0, 4, 8, 0}, 20}};
  for (const auto &c : cases) {
    const Setting &s = c.s;
    SCOPED_TRACE(describe(s, c.bitpool));
    const int rate = kHz[s.freq];
    const auto pcm = two_sines(rate, s.channels());
    const std::string d = dir.path();
    // Both encoders get the same samples, once raw for vexsbc and once with a header for sbcenc.
    write_raw(d + "/in.raw", pcm);
    write_au(d + "/in.au", pcm, rate, s.channels());
    ASSERT_EQ(run({vexsbc(), "-i", d + "/in.raw", "-f", std::to_string(rate), "-m", kModeArg[s.mode],
                   "-s", std::to_string(s.subbands), "-b", std::to_string(s.blocks), "-a",
                   s.alloc ? "snr" : "loudness", "-p", std::to_string(c.bitpool), "-o", d + "/ours.sbc"},
                  "", d + "/err"),
              0)
        << slurp(d + "/err");
    // The letters differ between the tools: -b is the bitpool and -B the blocks for sbcenc, while
    // vexsbc takes -p and -b. Rate and channel count come from the .au header, so mono and plain
    // stereo need no flag.
    std::vector<std::string> enc = {"sbcenc", "-s", std::to_string(s.subbands), "-b",
                                    std::to_string(c.bitpool), "-B", std::to_string(s.blocks)};
    if (s.mode == 3) enc.push_back("-j");
    if (s.mode == 1) enc.push_back("-d");
    if (s.alloc == 1) enc.push_back("-S");
    enc.push_back(d + "/in.au");
    // sbcenc writes its stream to stdout, which run sends into ref.sbc.
    ASSERT_EQ(run(enc, d + "/ref.sbc", d + "/err"), 0) << slurp(d + "/err");
    // Both streams at the same settings: their headers must match byte for byte.
    ASSERT_EQ(slurp(d + "/ours.sbc").substr(0, 3), slurp(d + "/ref.sbc").substr(0, 3));
    double snr[2];
    const char *names[2] = {"ours", "ref"};
    // The same decoder handles both streams, so a difference in SNR comes from the encoders.
    for (int i = 0; i < 2; i++) {
      const std::string name = names[i];
      ASSERT_EQ(run({"sbcdec", "-f", d + "/" + name + ".au", d + "/" + name + ".sbc"}, "", d + "/err"), 0);
      std::vector<int16_t> out;
      int ch = 0;
      ASSERT_TRUE(read_au(d + "/" + name + ".au", &out, &ch));
      snr[i] = snr_db(pcm, out, s.channels(), rate);
    }
    std::printf("SNR %s: ours %.2f dB, libsbc %.2f dB\n", describe(s, c.bitpool).c_str(), snr[0], snr[1]);
    // With the window in Q15 ours was 1.3 dB below at 44.1 kHz joint bitpool 53: its
    // rounding leaked a tone into its neighbours' scale factors, and loudness spent bits there.
    EXPECT_GE(snr[0], snr[1] - 0.5);
  }
}

}  // namespace
