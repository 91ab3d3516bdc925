// Decoding a bulk serial-port transfer at protocol trace level 3: every RFCOMM UIH
// frame passes the decoder. Ours: tracecat over a btsnoop capture with the log
// going to /dev/null, through the real log stand-in. References in the same run:
// tshark -r CAPTURE -V (full dissection) and tshark -T fields with the fields our
// line shows (equal output). Each tool is measured by the slope between a 20,000-
// and a 100,000-frame capture (tool_slope.h); medians and ratios close the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btsnoop_read.h"
#include "kit_btsnoop.h"
#include "l2croute.h"
#include "tool_slope.h"
#include "trace_disp.h"
#include "zor_disp.h"

namespace {

constexpr int kShortFrames = 20000;
constexpr int kFrames = 100000;

// Appends n bytes (resize and copy: g++ 12 at -O3 warns falsely on a range insert into a
// short vector).
void append(std::vector<uint8_t> &v, const uint8_t *p, size_t n) {
  size_t at = v.size();
  v.resize(at + n);
  if (n > 0) std::memcpy(v.data() + at, p, n);
}

std::vector<uint8_t> acl(uint16_t cid, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> a = {0x0b, 0x20, static_cast<uint8_t>(payload.size() + 4),
                            static_cast<uint8_t>((payload.size() + 4) >> 8),
                            static_cast<uint8_t>(payload.size()),
                            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(cid),
                            static_cast<uint8_t>(cid >> 8)};
  append(a, payload.data(), payload.size());
  return a;
}

// A capture: connection, an L2CAP channel to RFCOMM, then n serial-port UIH frames.
std::string make_capture(const std::string &path, int n) {
  kit::BtSnoopWriter f;
  auto record = [&f](uint8_t h4, const std::vector<uint8_t> &pkt, bool rx, uint64_t ts) {
    f.add(h4, rx, pkt, ts);
  };
  uint64_t t = 0x00E03AB44A676000ull;
  record(0x04, {0x03, 11, 0x00, 0x0b, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00},
         true, t++);
  record(0x02, acl(1, {0x02, 0x01, 0x04, 0x00, 0x03, 0x00, 0x40, 0x00}), false, t++);
  record(0x02, acl(1, {0x03, 0x01, 0x08, 0x00, 0x41, 0x00, 0x40, 0x00, 0, 0, 0, 0}), true, t++);
  std::vector<uint8_t> uih = {0x0b, 0xef, static_cast<uint8_t>(100 << 1 | 1)};
  for (int i = 0; i < 100; ++i) uih.push_back(static_cast<uint8_t>('A' + i % 26));
  uih.push_back(0x9a);
  const std::vector<uint8_t> data = acl(0x41, uih);
  for (int i = 0; i < n; ++i) record(0x02, data, false, t++);
  return f.write(path) ? path : "";
}

slope::Captures g_caps;

void BM_OursTracecat(benchmark::State &state) {
  slope::run_tool(state, g_caps, std::string("PLATFORM_LOG=/dev/null ") + TRACECAT_PATH +
                                     " -m 0xFFFFFFFD {} 2>/dev/null");
}
BENCHMARK(BM_OursTracecat)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TsharkV(benchmark::State &state) {
  slope::run_tool(state, g_caps, "tshark -r {} -V >/dev/null 2>&1");
}
BENCHMARK(BM_TsharkV)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The equal-output reference: only what our lines show.
void BM_TsharkFields(benchmark::State &state) {
  slope::run_tool(state, g_caps,
                  "tshark -r {} -T fields -e btrfcomm.dlci -e btrfcomm.direction "
                  "-e btrfcomm.channel -e btrfcomm.cr -e btrfcomm.pf -e btrfcomm.frame_type "
                  "-e btrfcomm.len >/dev/null 2>&1");
}
BENCHMARK(BM_TsharkFields)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same decode path in process with the lines formatted but not written: what the
// decoders and the router cost without the log's per-line file writes.
void BM_RfcommBulkDecodeOnly(benchmark::State &state) {
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string big = make_capture(dir + "/trace_rfcomm_bench2.cfa", kFrames);
  FILE *in = std::fopen(big.c_str(), "rb");
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while (in && (n = std::fread(buf, 1, sizeof(buf), in)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (in) std::fclose(in);
  std::remove(big.c_str());
  static const TraceDispSink quiet = {[](void *, const char *) {},
                                      [](void *, const uint8_t *, const char *, int) {}, nullptr};
  const TraceDispSink *prev = trace_disp_set_sink(&quiet);
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;
  for (auto _ : state) {
    L2cRouter router(DispHciAclData);
    size_t records = 0;
    char err[128];
    btsnoop_read(
        bytes.data(), bytes.size(),
        [](void *ctx, const BtSnoopRecord &r) {
          if (r.data[0] == 0x02)
            static_cast<L2cRouter *>(ctx)->acl_packet(r.data + 1, r.incl_len - 1, r.flags & 1);
          return true;
        },
        &router, &records, err, sizeof(err));
    benchmark::DoNotOptimize(router.stats().rfcomm_frames);
  }
  trace_disp_set_sink(prev);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RfcommBulkDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = slope::tmp_dir();
  g_caps = {make_capture(dir + "/trace_rfcomm_short.cfa", kShortFrames),
            make_capture(dir + "/trace_rfcomm_long.cfa", kFrames), kShortFrames, kFrames};
  if (g_caps.short_path.empty() || g_caps.long_path.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  slope::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary({{"BM_OursTracecat", "BM_TsharkV"}, {"BM_OursTracecat", "BM_TsharkFields"}});
  std::printf("(target: tracecat at least 10x tshark -V)\n");
  std::remove(g_caps.short_path.c_str());
  std::remove(g_caps.long_path.c_str());
  benchmark::Shutdown();
  return 0;
}
