// Decoding a PAN transfer at protocol trace level 3: every BNEP packet is decoded
// to its transport header. 1500-byte frames, TCP and UDP in turn. Ours: tracecat
// over a btsnoop capture with the log going to /dev/null, through the real log
// stand-in. References in the same run: tshark -r CAPTURE -V (full dissection) and
// tshark -T fields with the fields our lines show (equal output). Each tool is
// measured by the slope between a 20,000- and a 100,000-frame capture
// (tool_slope.h); medians and ratios close the run.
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
constexpr size_t kFrameBytes = 1500;  // the Ethernet payload: IPv4 header and on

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

uint16_t ip_checksum(const std::vector<uint8_t> &h) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (h[i] << 8) | h[i + 1];
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

// A compressed-Ethernet BNEP packet carrying one 1500-byte IPv4 datagram.
std::vector<uint8_t> bnep_ip(uint8_t proto, uint16_t id) {
  std::vector<uint8_t> ip = {0x45, 0, static_cast<uint8_t>(kFrameBytes >> 8),
                             static_cast<uint8_t>(kFrameBytes & 0xFF), static_cast<uint8_t>(id >> 8),
                             static_cast<uint8_t>(id), 0x40, 0, 64, proto, 0, 0, 192, 168, 44, 2,
                             192, 168, 44, 1};
  const uint16_t c = ip_checksum(ip);
  ip[10] = static_cast<uint8_t>(c >> 8);
  ip[11] = static_cast<uint8_t>(c);
  if (proto == 6) {
    const uint8_t tcp[] = {0x9c, 0x40, 0x00, 0x50, 0, 0, 0x10, 0, 0, 0, 0, 1, 0x50, 0x18, 0xff, 0xff,
                           0, 0, 0, 0};
    append(ip, tcp, sizeof(tcp));
  } else {
    const size_t ul = kFrameBytes - 20;
    const uint8_t udp[] = {0x13, 0x89, 0x13, 0x8a, static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ul), 0, 0};
    append(ip, udp, sizeof(udp));
  }
  while (ip.size() < kFrameBytes) ip.push_back(static_cast<uint8_t>(ip.size()));
  std::vector<uint8_t> bnep = {0x02, 0x08, 0x00};  // compressed Ethernet, IPv4
  append(bnep, ip.data(), ip.size());
  return bnep;
}

// A capture: connection, an L2CAP channel to BNEP, then n BNEP packets.
std::string make_capture(const std::string &path, int n) {
  kit::BtSnoopWriter f;
  auto record = [&f](uint8_t h4, const std::vector<uint8_t> &pkt, bool rx, uint64_t ts) {
    f.add(h4, rx, pkt, ts);
  };
  uint64_t t = 0x00E03AB44A676000ull;
  record(0x04, {0x03, 11, 0x00, 0x0b, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00},
         true, t++);
  record(0x02, acl(1, {0x02, 0x01, 0x04, 0x00, 0x0f, 0x00, 0x40, 0x00}), false, t++);
  record(0x02, acl(1, {0x03, 0x01, 0x08, 0x00, 0x41, 0x00, 0x40, 0x00, 0, 0, 0, 0}), true, t++);
  const std::vector<uint8_t> tcp = acl(0x41, bnep_ip(6, 1));
  const std::vector<uint8_t> udp = acl(0x41, bnep_ip(17, 2));
  for (int i = 0; i < n; ++i) record(0x02, i % 2 ? udp : tcp, false, t++);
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
  static const std::string kFields =
      "-e btbnep.bnep_type -e btbnep.extension_flag -e btbnep.type "
      "-e ip.version -e ip.hdr_len -e ip.dsfield -e ip.len -e ip.id "
      "-e ip.flags -e ip.frag_offset -e ip.ttl -e ip.proto -e ip.checksum "
      "-e ip.src -e ip.dst -e tcp.srcport -e tcp.dstport -e tcp.seq_raw "
      "-e tcp.ack_raw -e tcp.hdr_len -e tcp.flags -e tcp.window_size_value "
      "-e tcp.checksum -e tcp.urgent_pointer -e udp.srcport -e udp.dstport "
      "-e udp.length -e udp.checksum ";
  slope::run_tool(state, g_caps, "tshark -r {} -T fields " + kFields + ">/dev/null 2>&1");
}
BENCHMARK(BM_TsharkFields)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same decode path in process with the lines formatted but not written.
void BM_BnepPanDecodeOnly(benchmark::State &state) {
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string big = make_capture(dir + "/trace_bnep_bench2.cfa", kFrames);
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
  zor_proto_trace_mask = 0xFFFFFFFD;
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
    benchmark::DoNotOptimize(router.upper_stats().bnep);
  }
  trace_disp_set_sink(prev);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BnepPanDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = slope::tmp_dir();
  g_caps = {make_capture(dir + "/trace_bnep_short.cfa", kShortFrames),
            make_capture(dir + "/trace_bnep_long.cfa", kFrames), kShortFrames, kFrames};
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
