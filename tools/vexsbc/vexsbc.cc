// vexsbc: encodes raw 16-bit little-endian PCM, or a generated pair of tones, into an
// SBC stream with the stack's encoder. Every encoder input is an option.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sbc_encoder.h"

namespace {

void usage(FILE *to) {
  std::fprintf(to,
               "usage: vexsbc [options] (-i PCM | -t F1[,F2]) -o OUT\n"
               "  -f HZ|INDEX     sampling frequency: 16000 32000 44100 48000 or 0..3 (44100)\n"
               "  -m MODE         mono dual stereo joint, or 0..3 (joint)\n"
               "  -s N            subbands, 4 or 8 (8)\n"
               "  -b N            blocks, 4 8 12 16 (16)\n"
               "  -a ALLOC        loudness snr, or 0..1 (loudness)\n"
               "  -r KBPS         bit rate in kbit/s, sets the bitpool (229)\n"
               "  -p N            bitpool, overrides the one the bit rate gives\n"
               "  -n N            frames per encoder call, 1..255 (1)\n"
               "  -i FILE         raw PCM input: 16-bit little endian, interleaved L R\n"
               "  -t F1[,F2]      generate a tone of F1 Hz on the left (and F2 on the right;\n"
               "                  mono carries both), instead of -i\n"
               "  -l DBFS         level of each generated tone (-6)\n"
               "  -d SECONDS      length of the generated signal (1)\n"
               "  -o FILE         SBC output, - for stdout\n");
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so 010 is 8. errno is cleared first because
// strtol sets it only on overflow, and *end catches trailing characters as well as text with no
// number at all. *out changes only on success, which leaves the default in place otherwise.
bool parse_long(const char *s, long lo, long hi, long *out) {
  if (s == nullptr || *s == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s, &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_double(const char *s, double lo, double hi, double *out) {
  if (s == nullptr || *s == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(s, &end);
  // The range test is written as a negated "inside" because strtod accepts "nan", and NaN fails
  // every comparison; v < lo || v > hi would let it through.
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// A name from `names` gives its index; otherwise a number within int16.
bool parse_choice(const char *s, const char *const *names, int n, long *out) {
  for (int i = 0; i < n; i++)
    if (std::strcmp(s, names[i]) == 0) {
      *out = i;
      return true;
    }
  // The number is not held to the range of the names, so an index beyond the list is passed on to
  // the encoder settings.
  return parse_long(s, INT16_MIN, INT16_MAX, out);
}

// Takes either a rate in Hz or the encoder's index and returns the index: 44100 becomes 2, and 2
// stays 2. The parse limit is far above int16 because 44100 and 48000 do not fit in it; a large
// number that matches no rate, such as 96000, is then refused by the INT16_MAX test.
bool parse_freq(const char *s, long *out) {
  static const long hz[4] = {16000, 32000, 44100, 48000};
  long v;
  if (!parse_long(s, INT16_MIN, 1000000, &v)) return false;
  for (int i = 0; i < 4; i++)
    if (v == hz[i]) v = i;
  if (v > INT16_MAX) return false;
  *out = v;
  return true;
}

}  // namespace

// Runs in a fixed order: options, encoder settings, the whole PCM signal in memory, then encoding
// call by call. Exit status 2 means a wrong command line, 1 a failure in the settings, the files
// or the encoder.
int main(int argc, char **argv) {
  static const char *const kModes[] = {"mono", "dual", "stereo", "joint"};
  static const char *const kAllocs[] = {"loudness", "snr"};
  long freq = SBC_sf44100, mode = SBC_JOINT_STEREO, subbands = 8, blocks = 16, alloc = SBC_LOUDNESS;
  long rate = 229, bitpool = 0, frames_per_call = 1;
  bool have_bitpool = false;
  // A negative f1 means that no tone was asked for; the parser accepts only frequencies from 0 up,
  // so the user cannot enter this marker.
  double f1 = -1, f2 = -1, level_db = -6, seconds = 1;
  const char *in_path = nullptr, *out_path = nullptr;

  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    const char *val = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = val != nullptr;
    // Help is tested before the missing value, since it is the one option that takes none and may
    // stand last.
    if (opt == "-h" || opt == "--help") {
      usage(stdout);
      return 0;
    } else if (!ok) {
      std::fprintf(stderr, "vexsbc: %s needs a value\n", opt.c_str());
      return 2;
    } else if (opt == "-f") {
      ok = parse_freq(val, &freq);
    } else if (opt == "-m") {
      ok = parse_choice(val, kModes, 4, &mode);
    } else if (opt == "-s") {
      ok = parse_long(val, INT16_MIN, INT16_MAX, &subbands);
    } else if (opt == "-b") {
      ok = parse_long(val, INT16_MIN, INT16_MAX, &blocks);
    } else if (opt == "-a") {
      ok = parse_choice(val, kAllocs, 2, &alloc);
    } else if (opt == "-r") {
      ok = parse_long(val, 0, UINT16_MAX, &rate);
    } else if (opt == "-p") {
      ok = parse_long(val, INT16_MIN, INT16_MAX, &bitpool);
      have_bitpool = true;
    } else if (opt == "-n") {
      ok = parse_long(val, 1, 255, &frames_per_call);
    } else if (opt == "-i") {
      in_path = val;
    } else if (opt == "-t") {
      std::string s = val;
      const size_t comma = s.find(',');
      // Without a comma substr(0, npos) is the whole text. f2 is copied from f1 first, so "440"
      // puts the same tone on both channels while "440,880" overwrites f2 with 880.
      ok = parse_double(s.substr(0, comma).c_str(), 0, 1e6, &f1);
      f2 = f1;
      if (ok && comma != std::string::npos) ok = parse_double(s.substr(comma + 1).c_str(), 0, 1e6, &f2);
    } else if (opt == "-l") {
      ok = parse_double(val, -200, 0, &level_db);
    } else if (opt == "-d") {
      ok = parse_double(val, 0, 3600, &seconds);
    } else if (opt == "-o") {
      out_path = val;
    } else {
      std::fprintf(stderr, "vexsbc: unknown option %s\n", opt.c_str());
      usage(stderr);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "vexsbc: bad value for %s: %s\n", opt.c_str(), val ? val : "");
      return 2;
    }
    // Steps over the value; every option that gets this far has used one.
    i++;
  }
  // Exactly one source is required. The two tests are equal when neither -i nor -t was given (both
  // true) and when both were (both false).
  if (out_path == nullptr || (in_path == nullptr) == (f1 < 0)) {
    usage(stderr);
    return 2;
  }

  tSBC_ENC_PARAMS params{};
  // The parsers have already bounded each value to its field's type, so these casts lose nothing.
  params.s16SamplingFreq = static_cast<int16_t>(freq);
  params.s16ChannelMode = static_cast<int16_t>(mode);
  params.s16NumOfSubBands = static_cast<int16_t>(subbands);
  params.s16NumOfBlocks = static_cast<int16_t>(blocks);
  params.s16AllocationMethod = static_cast<int16_t>(alloc);
  params.u16BitRate = static_cast<uint16_t>(rate);
  SBC_Encoder_Init(&params);
  // Has to follow SBC_Encoder_Init, which derives a bitpool from the bit rate and would overwrite
  // an earlier value.
  if (have_bitpool) params.s16BitPool = static_cast<int16_t>(bitpool);
  const uint16_t frame_len = SBC_FrameLength(&params);
  // A length of 0 marks settings that cannot be encoded. Stopping here, before any file is opened,
  // leaves an existing output file untouched.
  if (frame_len == 0) {
    std::fprintf(stderr, "vexsbc: settings out of SBC's range (bitpool %d)\n", params.s16BitPool);
    return 1;
  }
  const int nch = params.s16NumOfChannels;
  // Counts int16 values over all channels: 16 blocks of 8 subbands in stereo make 256, in mono
  // 128.
  const size_t frame_samples = static_cast<size_t>(params.s16NumOfBlocks) * params.s16NumOfSubBands * nch;

  std::vector<int16_t> pcm;
  if (in_path != nullptr) {
    FILE *in = std::strcmp(in_path, "-") == 0 ? stdin : std::fopen(in_path, "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "vexsbc: cannot open %s: %s\n", in_path, std::strerror(errno));
      return 1;
    }
    uint8_t b[4096];
    size_t n;
    std::vector<uint8_t> raw;
    while ((n = std::fread(b, 1, sizeof(b), in)) > 0) raw.insert(raw.end(), b, b + n);
    if (in != stdin) std::fclose(in);
    // Joins low and high byte: 34 12 becomes 0x1234, and FF FF becomes -1 through the cast. The
    // bound i + 1 drops an odd last byte.
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
      pcm.push_back(static_cast<int16_t>(raw[i] | raw[i + 1] << 8));
  } else {
    static const double kHz[4] = {16000, 32000, 44100, 48000};
    // freq holds an index by now, not a rate, hence the table.
    const double fs = kHz[freq];
    const size_t n = static_cast<size_t>(std::lround(seconds * fs));
    // Decibels relative to full scale: 0 gives 32767, and the default -6 gives about 16422.
    const double amp = 32767.0 * std::pow(10.0, level_db / 20.0);
    for (size_t t = 0; t < n; t++) {
      const double l = amp * std::sin(2 * M_PI * f1 * static_cast<double>(t) / fs);
      const double r = amp * std::sin(2 * M_PI * f2 * static_cast<double>(t) / fs);
      if (nch == 1) {
        // Two different tones are averaged rather than added, so the mono sum stays within int16
        // even at 0 dB.
        pcm.push_back(static_cast<int16_t>(std::lround(f1 == f2 ? l : (l + r) / 2)));
      } else {
        pcm.push_back(static_cast<int16_t>(std::lround(l)));
        pcm.push_back(static_cast<int16_t>(std::lround(r)));
      }
    }
  }
  // The last frame is filled up with silence.
  const size_t total_frames = (pcm.size() + frame_samples - 1) / frame_samples;
  // One second of stereo at 44100 Hz is 88200 values; at 256 per frame that rounds up to 345
  // frames, so 120 zeros are appended. An empty input gives 0 frames and an empty output file.
  pcm.resize(total_frames * frame_samples, 0);

  FILE *out = std::strcmp(out_path, "-") == 0 ? stdout : std::fopen(out_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "vexsbc: cannot open %s: %s\n", out_path, std::strerror(errno));
    return 1;
  }
  // Room for the largest call; each call starts again at the front, since its bytes are written
  // out before the next one.
  std::vector<uint8_t> buf(static_cast<size_t>(frame_len) * frames_per_call);
  const int16_t chosen_bitpool = params.s16BitPool;
  for (size_t done = 0; done < total_frames;) {
    // The last call takes what is left: 345 frames at 50 per call are six full calls and one of
    // 45.
    const size_t n = std::min<size_t>(static_cast<size_t>(frames_per_call), total_frames - done);
    // Set again before each call, so every frame uses the chosen bitpool whatever the encoder
    // leaves in the field.
    params.s16BitPool = chosen_bitpool;
    params.u8NumPacketToEncode = static_cast<uint8_t>(n);
    params.ps16PcmBuffer = pcm.data() + done * frame_samples;
    params.pu8Packet = buf.data();
    SBC_Encoder(&params);
    // The encoder's advanced write pointer gives the real output size. It must be exactly n frames
    // of frame_len, or the stream would no longer have the frame size computed above.
    const size_t bytes = static_cast<size_t>(params.pu8NextPacket - buf.data());
    if (params.u16PacketLength == 0 || bytes != n * frame_len) {
      std::fprintf(stderr, "vexsbc: the encoder wrote %zu bytes for %zu frames of %u\n", bytes, n,
                   static_cast<unsigned>(frame_len));
      return 1;
    }
    if (std::fwrite(buf.data(), 1, bytes, out) != bytes) {
      std::fprintf(stderr, "vexsbc: write failed: %s\n", std::strerror(errno));
      return 1;
    }
    done += n;
  }
  // Buffered data may reach the disk only at fclose, so a full disk can show up here after every
  // fwrite succeeded.
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "vexsbc: close failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
