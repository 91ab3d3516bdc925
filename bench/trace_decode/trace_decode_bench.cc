// Decoding speed of the HCI trace decoders against tshark's full dissection.
// One capture of the system test's frame set repeated to 100,000 records or more.
//   Ours:      every record through the HCI trace hooks with tracing on (mask 0x3),
//              the log stand-in writing to /dev/null.
//   Reference: tshark -r CAPTURE -V > /dev/null, less its time on a one-record
//              capture (its start-up), in the same run.
//   Ours, decoders only: the same with the lines dropped by a sink instead of the log.
// Prints frames per second of each and the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "trace_disp.h"
#include "btsnoop_read.h"
#include "btsnoopdisp.h"
#include "kit_btsnoop.h"
#include "trace_frames.h"
#include "zor_disp.h"

namespace {

constexpr size_t kMinRecords = 100000;

std::vector<TraceFrame> g_frames;
std::vector<uint8_t> g_capture;
size_t g_records = 0;
std::string g_capture_path, g_one_path;
double g_ours_fps = 0, g_only_fps = 0, g_tshark_fps = 0;

void append_record(std::vector<uint8_t> &out, const TraceFrame &f, uint64_t ts) {
  static constexpr uint8_t kH4[] = {0x01, 0x04, 0x02, 0x03};
  uint8_t type = kH4[static_cast<int>(f.kind)];
  auto rec = kit::BtSnoopWriter::record(type, kit::BtSnoopWriter::flags_of(type, f.is_rcvd != 0), f.bytes, ts);
  out.insert(out.end(), rec.begin(), rec.end());
}

bool build_captures() {
  std::string err;
  if (!trace_read_frames(TRACE_FRAMES, &g_frames, &err) || g_frames.empty()) {
    std::fprintf(stderr, "trace_decode: %s\n", err.c_str());
    return false;
  }
  auto hdr = kit::BtSnoopWriter::header();
  g_capture.assign(hdr.begin(), hdr.end());
  std::vector<uint8_t> one(hdr.begin(), hdr.end());
  append_record(one, g_frames[0], kBtSnoopEpochDelta);
  uint64_t ts = kBtSnoopEpochDelta;
  while (g_records < kMinRecords)
    for (const TraceFrame &f : g_frames) {
      append_record(g_capture, f, ts += 100);
      ++g_records;
    }
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "/tmp";
  g_capture_path = dir + "/trace_decode_bench.cfa";
  g_one_path = dir + "/trace_decode_bench_one.cfa";
  for (auto [path, bytes] : {std::pair{g_capture_path, &g_capture}, std::pair{g_one_path, &one}}) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  return true;
}

bool play(void *, const BtSnoopRecord &r) {
  static constexpr TraceKind kKind[] = {TraceKind::Cmd, TraceKind::Cmd, TraceKind::Acl,
                                        TraceKind::Sco, TraceKind::Evt};
  uint8_t t = r.data[0];
  if (t < 1 || t > 4) return true;
  uint8_t is_rcvd = r.flags & 1;
  TraceMsg m = trace_make_msg(kKind[t], is_rcvd, r.data + 1, r.incl_len - 1);
  switch (t) {
    case 1: DispHciCmd(m.get()); break;
    case 4: DispHciEvt(m.get()); break;
    case 2: DispHciAclData(m.get(), is_rcvd); break;
    case 3: DispHciScoData(m.get(), is_rcvd); break;
  }
  return true;
}

void BM_OursDecodeCapture(benchmark::State &state) {
  setenv("PLATFORM_LOG", "/dev/null", 1);
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = ZOR_PROTO_MASK_HCI;
  for (auto _ : state) {
    size_t n = 0;
    btsnoop_read(g_capture.data(), g_capture.size(), play, nullptr, &n, nullptr, 0);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_records));
  zor_target_mode = ZOR_TARGET_MODE_OFF;
}

// The decoders alone: every line formatted, handed to a sink that drops it (no
// log write). Shows what the log stand-in's per-line open/write/close costs.
void drop_line(void *, const char *) {}
void drop_dump(void *, const uint8_t *, const char *, int) {}
const TraceDispSink kDropSink = {drop_line, drop_dump, nullptr};

void BM_OursDecodeOnly(benchmark::State &state) {
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = ZOR_PROTO_MASK_HCI;
  const TraceDispSink *prev = trace_disp_set_sink(&kDropSink);
  for (auto _ : state) {
    size_t n = 0;
    btsnoop_read(g_capture.data(), g_capture.size(), play, nullptr, &n, nullptr, 0);
    benchmark::DoNotOptimize(n);
  }
  trace_disp_set_sink(prev);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_records));
  zor_target_mode = ZOR_TARGET_MODE_OFF;
}

double time_command(const std::string &cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_TsharkDecodeCapture(benchmark::State &state) {
  for (auto _ : state) {
    double startup = time_command("tshark -r " + g_one_path + " -V >/dev/null 2>&1");
    double full = time_command("tshark -r " + g_capture_path + " -V >/dev/null 2>&1");
    if (startup < 0 || full < 0) {
      state.SkipWithError("tshark failed (scripts/bootstrap installs it)");
      return;
    }
    state.SetIterationTime(full - startup > 1e-6 ? full - startup : 1e-6);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_records));
}

BENCHMARK(BM_OursDecodeCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OursDecodeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TsharkDecodeCapture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Picks the frames-per-second figures out of the runs for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      if (r.benchmark_name().find("OursDecodeCapture") != std::string::npos) g_ours_fps = it->second;
      if (r.benchmark_name().find("OursDecodeOnly") != std::string::npos) g_only_fps = it->second;
      if (r.benchmark_name().find("Tshark") != std::string::npos) g_tshark_fps = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (!build_captures()) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("records: %zu\nours (log to /dev/null): %.0f frames/s\nours (decoders only): %.0f frames/s\n"
              "tshark -V: %.0f frames/s\n",
              g_records, g_ours_fps, g_only_fps, g_tshark_fps);
  if (g_tshark_fps > 0)
    std::printf("ratio (log to /dev/null): %.1f\nratio (decoders only): %.1f\n(target: at least 10)\n",
                g_ours_fps / g_tshark_fps, g_only_fps / g_tshark_fps);
  std::remove(g_capture_path.c_str());
  std::remove(g_one_path.c_str());
  benchmark::Shutdown();
  return 0;
}
