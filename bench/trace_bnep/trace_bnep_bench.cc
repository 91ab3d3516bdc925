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
#include "acl_decode.h"
#include "tool_slope.h"
#include "trace_disp.h"
#include "zor_disp.h"

namespace {

constexpr int kShortFrames = 20000;
constexpr int kFrames = 100000;
constexpr size_t kFrameBytes = 1500;  // the Ethernet payload: IPv4 header and on

using slope::acl;
using slope::append;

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
  const std::vector<uint8_t> tcp = acl(0x41, bnep_ip(6, 1));
  const std::vector<uint8_t> udp = acl(0x41, bnep_ip(17, 2));
  return slope::channel_capture(path, 0x0f, n, [&](int i) { return i % 2 ? udp : tcp; });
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
  slope::decode_only(state, make_capture(slope::tmp_dir() + "/trace_bnep_bench2.cfa", kFrames), kFrames, 0xFFFFFFFD,
                     [](const L2cRouter &router) { benchmark::DoNotOptimize(router.upper_stats().bnep); });
}
BENCHMARK(BM_BnepPanDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return slope::tool_bench_main(argc, argv, "trace_bnep", g_caps, kShortFrames, kFrames, make_capture);
}
