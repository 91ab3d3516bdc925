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
#include "acl_decode.h"
#include "tool_slope.h"
#include "trace_disp.h"
#include "zor_disp.h"

namespace {

constexpr int kShortFrames = 20000;
constexpr int kFrames = 100000;

using slope::acl;

// A capture: connection, an L2CAP channel to RFCOMM, then n serial-port UIH frames.
std::string make_capture(const std::string &path, int n) {
  std::vector<uint8_t> uih = {0x0b, 0xef, static_cast<uint8_t>(100 << 1 | 1)};
  for (int i = 0; i < 100; ++i) uih.push_back(static_cast<uint8_t>('A' + i % 26));
  uih.push_back(0x9a);
  const std::vector<uint8_t> data = acl(0x41, uih);
  return slope::channel_capture(path, 0x03, n, [&](int) { return data; });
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
  slope::decode_only(state, make_capture(slope::tmp_dir() + "/trace_rfcomm_bench2.cfa", kFrames), kFrames, ZOR_PROTO_MASK_ALL,
                     [](const L2cRouter &router) { benchmark::DoNotOptimize(router.stats().rfcomm_frames); });
}
BENCHMARK(BM_RfcommBulkDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return slope::tool_bench_main(argc, argv, "trace_rfcomm", g_caps, kShortFrames, kFrames, make_capture);
}
