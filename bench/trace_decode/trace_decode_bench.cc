// Decoding speed of the HCI trace decoders against tshark's full dissection.
// Captures of the system test's frame set repeated to 20,000 and to 100,000 records.
//   Ours:      tracecat (mask 0x3) through the real log stand-in, writing to /dev/null.
//   Reference: tshark -r CAPTURE -V > /dev/null.
//   Both are timed on the two captures and measured by the slope between them
//   (tool_slope.h), so start-up counts for neither.
//   Ours, decoders only (in process): the lines built and dropped by a sink, for the
//   share of the decoders against the log.
// Prints the medians in frames per second and the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btsnoop_read.h"
#include "btsnoopdisp.h"
#include "kit_btsnoop.h"
#include "tool_slope.h"
#include "trace_disp.h"
#include "trace_frames.h"
#include "zor_disp.h"

namespace {

constexpr size_t kShortRecords = 20000;
constexpr size_t kLongRecords = 100000;

std::vector<TraceFrame> g_frames;
std::vector<uint8_t> g_capture;  // the long one, for the in-process run
slope::Captures g_caps;

void append_record(std::vector<uint8_t> &out, const TraceFrame &f, uint64_t ts) {
  static constexpr uint8_t kH4[] = {0x01, 0x04, 0x02, 0x03};
  uint8_t type = kH4[static_cast<int>(f.kind)];
  auto rec = kit::BtSnoopWriter::record(type, kit::BtSnoopWriter::flags_of(type, f.is_rcvd != 0),
                                        f.bytes, ts);
  out.insert(out.end(), rec.begin(), rec.end());
}

// The frame set repeated until the capture holds at least records records.
std::vector<uint8_t> capture_of(size_t records, size_t *count) {
  auto hdr = kit::BtSnoopWriter::header();
  std::vector<uint8_t> c(hdr.begin(), hdr.end());
  uint64_t ts = kBtSnoopEpochDelta;
  *count = 0;
  while (*count < records)
    for (const TraceFrame &f : g_frames) {
      append_record(c, f, ts += 100);
      ++*count;
    }
  return c;
}

bool build_captures() {
  std::string err;
  if (!trace_read_frames(TRACE_FRAMES, &g_frames, &err) || g_frames.empty()) {
    std::fprintf(stderr, "trace_decode: %s\n", err.c_str());
    return false;
  }
  size_t n_short = 0, n_long = 0;
  std::vector<uint8_t> short_capture = capture_of(kShortRecords, &n_short);
  g_capture = capture_of(kLongRecords, &n_long);
  g_caps = {slope::tmp_dir() + "/trace_decode_short.cfa", slope::tmp_dir() + "/trace_decode_long.cfa",
            static_cast<double>(n_short), static_cast<double>(n_long)};
  return slope::write_file(g_caps.short_path, short_capture) &&
         slope::write_file(g_caps.long_path, g_capture);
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

void BM_OursTracecat(benchmark::State &state) {
  slope::run_tool(state, g_caps, std::string("PLATFORM_LOG=/dev/null ") + TRACECAT_PATH +
                                     " -m 0x3 {} 2>/dev/null");
}

void BM_TsharkV(benchmark::State &state) {
  slope::run_tool(state, g_caps, "tshark -r {} -V >/dev/null 2>&1");
}

// The decoders alone: every line formatted, handed to a sink that drops it (no log).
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
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * g_caps.long_frames, benchmark::Counter::kIsRate);
  zor_target_mode = ZOR_TARGET_MODE_OFF;
}

BENCHMARK(BM_OursTracecat)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsharkV)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecodeOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
  if (!build_captures()) return 1;
  benchmark::Initialize(&argc, argv);
  slope::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("records: %.0f and %.0f\n", g_caps.short_frames, g_caps.long_frames);
  reporter.summary({{"BM_OursTracecat", "BM_TsharkV"}, {"BM_OursDecodeOnly", "BM_TsharkV"}});
  std::printf("(target: tracecat at least 10x tshark -V)\n");
  std::remove(g_caps.short_path.c_str());
  std::remove(g_caps.long_path.c_str());
  benchmark::Shutdown();
  return 0;
}
