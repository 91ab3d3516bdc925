// Timing a decoder program from outside: each tool runs on a short and a long capture
// and its speed is the slope between the two, (long - short frames) / (long - short
// seconds). Start-up and the first frames' warm-up cancel out, and a tool that slows down
// on long captures is not helped by a long run. One benchmark per tool; with
// --benchmark_repetitions=3 the closing table gives each tool's median and the ratios.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace slope {

inline double seconds_of(const std::string &cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Captures {
  std::string short_path, long_path;
  double short_frames = 0, long_frames = 0;
};

// One benchmark iteration: the tool (a command with {} for the capture) on both captures.
// Sets the iteration time to the long run's extra seconds and the frames_per_s counter.
inline void run_tool(benchmark::State &state, const Captures &c, const std::string &cmd) {
  auto with = [&](const std::string &path) {
    std::string s = cmd;
    for (size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, path);
    return s;
  };
  double fps = 0;
  for (auto _ : state) {
    double t_short = seconds_of(with(c.short_path));
    double t_long = seconds_of(with(c.long_path));
    if (t_short < 0 || t_long < 0) {
      state.SkipWithError(("failed: " + cmd).c_str());
      return;
    }
    double extra = std::max(t_long - t_short, 1e-6);
    state.SetIterationTime(extra);
    fps = (c.long_frames - c.short_frames) / extra;
  }
  state.counters["frames_per_s"] = fps;
}

// Collects frames_per_s of every repetition, by benchmark.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("frames_per_s");
      if (it != r.counters.end()) fps_[r.run_name.function_name].push_back(it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string &name) const {
    auto it = fps_.find(name);
    if (it == fps_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // Prints each benchmark's median and, for each pair {ours, reference}, their ratio.
  void summary(const std::vector<std::pair<std::string, std::string>> &pairs) const {
    std::printf("\nmedians (frames/s):\n");
    for (const auto &[name, v] : fps_)
      std::printf("  %-40s %12.0f  (%zu runs)\n", name.c_str(), median(name), v.size());
    for (const auto &[ours, ref] : pairs) {
      double a = median(ours), b = median(ref);
      if (a > 0 && b > 0) std::printf("ratio %s / %s: %.1f\n", ours.c_str(), ref.c_str(), a / b);
    }
  }

 private:
  std::map<std::string, std::vector<double>> fps_;
};

inline std::string tmp_dir() {
  const char *t = std::getenv("TMPDIR");
  return t ? t : "/tmp";
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace slope
