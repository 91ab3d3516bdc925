// An SBC stream read back against the tones it was made of: docs/sbc.md's test tones (1 kHz
// left, 7 kHz right, -6 dBFS), the PCM sbcdec writes (.au) and the SNR at the best delay.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kit {

// The tones as interleaved 16-bit stereo samples.
inline std::vector<int16_t> sbc_tones(double seconds, unsigned rate) {
  std::vector<int16_t> pcm;
  const double amp = 32767.0 * std::pow(10.0, -6.0 / 20.0);
  for (size_t t = 0; t < static_cast<size_t>(std::lround(seconds * rate)); ++t) {
    pcm.push_back(static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 1000 * double(t) / rate))));
    pcm.push_back(static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 7000 * double(t) / rate))));
  }
  return pcm;
}

// SNR in dB of y against x (both stereo) over the steady part, at the delay of y (0 .. 1023
// samples) that aligns them best.
inline double sbc_snr_db(const std::vector<int16_t> &x, const std::vector<int16_t> &y, unsigned rate) {
  const size_t n = x.size() / 2;
  if (n <= 2 * (rate / 10)) return -1e9;
  const size_t from = rate / 10, to = n - rate / 10;
  double best = -1e9;
  for (size_t d = 0; d < 1024 && to + d <= y.size() / 2; d++) {
    double sig = 0, noise = 0;
    for (size_t t = from; t < to; t += 3)
      for (int c = 0; c < 2; c++) {
        const double a = x[t * 2 + c], b = y[(t + d) * 2 + c];
        sig += a * a;
        noise += (a - b) * (a - b);
      }
    best = std::max(best, 10 * std::log10(sig / std::max(noise, 1e-9)));
  }
  return best;
}

// The 16-bit PCM of an .au file sbcdec wrote (big-endian samples after the header); empty
// when the header is short or points past the end.
inline std::vector<int16_t> read_au(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  if (b.size() < 24) return pcm;
  const size_t off = (size_t(b[4]) << 24) | (size_t(b[5]) << 16) | (size_t(b[6]) << 8) | b[7];
  for (size_t i = off; i + 1 < b.size(); i += 2) pcm.push_back(static_cast<int16_t>(b[i] << 8 | b[i + 1]));
  return pcm;
}

// The lines sbcinfo prints for a stream of 44.1 kHz joint stereo, 16 blocks, 8 subbands,
// loudness at `bitpool`, `frames` long: those of them `info` lacks.
inline std::vector<std::string> sbcinfo_missing(const std::string &info, unsigned bitpool, unsigned frames) {
  std::vector<std::string> missing;
  for (const std::string &line :
       {std::string("Sampling frequency\t44.1 kHz\n"), std::string("Channel mode\t\tJoint Stereo\n"),
        std::string("Block length\t\t16\n"), std::string("Subbands\t\t8\n"),
        std::string("Allocation method\tLoudness\n"), "Bitpool\t\t\t" + std::to_string(bitpool) + "\n",
        "Number of frames\t" + std::to_string(frames) + "\n"})
    if (info.find(line) == std::string::npos) missing.push_back(line);
  return missing;
}

}  // namespace kit
