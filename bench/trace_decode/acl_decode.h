// The in-process half of the decoder benches: a capture's ACL packets through the L2CAP
// router with the lines formatted but not written, and the run that compares tracecat
// with tshark on a short and a long capture.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdint>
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

namespace slope {

// Appends n bytes (resize and copy: g++ 12 at -O3 warns falsely on a range insert into a
// short vector).
inline void append(std::vector<uint8_t> &v, const uint8_t *p, size_t n) {
  size_t at = v.size();
  v.resize(at + n);
  if (n > 0) std::memcpy(v.data() + at, p, n);
}

// An ACL packet on handle 0x000b carrying one whole L2CAP PDU to CID.
inline std::vector<uint8_t> acl(uint16_t cid, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> a = {0x0b, 0x20, static_cast<uint8_t>(payload.size() + 4),
                            static_cast<uint8_t>((payload.size() + 4) >> 8),
                            static_cast<uint8_t>(payload.size()),
                            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(cid),
                            static_cast<uint8_t>(cid >> 8)};
  append(a, payload.data(), payload.size());
  return a;
}

// A capture: a connection on handle 0x000b, an L2CAP channel to PSM (0x0040 here, 0x0041
// at the peer), then n sent ACL packets, the i-th PAYLOAD(i) (built with acl(0x41, ...)). Gives PATH, or ""
// when it cannot be written.
template <typename Payload>
std::string channel_capture(const std::string &path, uint8_t psm, int n, Payload payload) {
  kit::BtSnoopWriter f;
  uint64_t t = 0x00E03AB44A676000ull;
  f.add(0x04, true, std::vector<uint8_t>{0x03, 11, 0x00, 0x0b, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00},
        t++);
  f.add(0x02, false, acl(1, {0x02, 0x01, 0x04, 0x00, psm, 0x00, 0x40, 0x00}), t++);
  f.add(0x02, true, acl(1, {0x03, 0x01, 0x08, 0x00, 0x41, 0x00, 0x40, 0x00, 0, 0, 0, 0}), t++);
  for (int i = 0; i < n; ++i) f.add(0x02, false, payload(i), t++);
  return f.write(path) ? path : "";
}

inline std::vector<uint8_t> read_and_remove(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *in = std::fopen(path.c_str(), "rb");
  uint8_t buf[65536];
  size_t n;
  while (in && (n = std::fread(buf, 1, sizeof(buf), in)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (in) std::fclose(in);
  std::remove(path.c_str());
  return bytes;
}

// Decodes the capture at PATH (removed once read) with the given protocol trace mask on
// each iteration; KEEP reads a figure of the router so the work is not optimised away.
template <typename Keep>
void decode_only(benchmark::State &state, const std::string &path, int frames, uint32_t mask, Keep keep) {
  const std::vector<uint8_t> bytes = read_and_remove(path);
  static const TraceDispSink quiet = {[](void *, const char *) {},
                                      [](void *, const uint8_t *, const char *, int) {}, nullptr};
  const TraceDispSink *prev = trace_disp_set_sink(&quiet);
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = mask;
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
    keep(router);
  }
  trace_disp_set_sink(prev);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
}

// main() of a tracecat-against-tshark bench: writes the short and long captures into
// CAPS (MAKE(path, frames) gives the path or "" on failure), runs the benchmarks and
// prints the medians and ratios.
template <typename Make>
int tool_bench_main(int argc, char **argv, const std::string &name, Captures &caps, int short_frames,
                    int frames, Make make) {
  const std::string dir = tmp_dir();
  caps = {make(dir + "/" + name + "_short.cfa", short_frames), make(dir + "/" + name + "_long.cfa", frames),
          static_cast<double>(short_frames), static_cast<double>(frames)};
  if (caps.short_path.empty() || caps.long_path.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary({{"BM_OursTracecat", "BM_TsharkV"}, {"BM_OursTracecat", "BM_TsharkFields"}});
  std::printf("(target: tracecat at least 10x tshark -V)\n");
  std::remove(caps.short_path.c_str());
  std::remove(caps.long_path.c_str());
  benchmark::Shutdown();
  return 0;
}

}  // namespace slope
