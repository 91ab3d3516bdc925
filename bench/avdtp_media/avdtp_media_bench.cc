// 4 MB of AVDTP media packets that fill the media channel's MTU (672: 660 bytes of payload
// behind the RTP header), A's source to B's sink, between two stack shells on btvirt, against
// a plain L2CAP channel with SDUs of the same size between the same kind of shells, in the
// same iteration, three rounds of each, alternating. The shell writes each media packet
// after the previous one's write confirmation (the layer holds one packet while congested).
// Manual time: the median AVDTP transfer. Counters: avdtp_MBps, l2cap_MBps (medians) and
// ratio (AVDTP over L2CAP; the target is 0.9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"
#include "platform_tree.h"


namespace {

constexpr unsigned kSdu = 672;
constexpr unsigned kPackets = (4u << 20) / kSdu;
constexpr unsigned kBytes = kPackets * kSdu;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

double failed(const char *step) {
  std::fprintf(stderr, "avdtp_media: step failed: %s\n", step);
  return -1;
}

template <typename Body>
double with_shells(Body body) {
  return kit::with_bench_shells("avdtp_media", body);
}

double avdtp_once() {
  return with_shells([](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) s->cmd("avdt reg 672 4 4 30 0", "avdt reg");
    b.cmd("avdt sep snk", "avdt sep");
    a.cmd("avdt sep src", "avdt sep");
    a.cmd("avdt open 1 " + addr_b + " 1", "avdt open status");
    if (b.expect("avdt cb handle=1 event=CONFIG_IND err=0x00").empty()) return failed("configuration");
    b.cmd("avdt answer config 1 accept", "avdt answer");
    if (a.expect("avdt open handle=1 mtu=672").empty()) return failed("media channel open");
    a.cmd("avdt start 1", "avdt start");
    if (a.expect("avdt cb handle=1 event=START_CFM err=0x00").empty()) return failed("start");
    auto t0 = std::chrono::steady_clock::now();
    a.send("avdt send 1 " + std::to_string(kPackets) + " -");
    if (b.expect("avdt media handle=1 seq=" + std::to_string(kPackets - 1) + " ", kBound).empty())
      return failed("AVDTP transfer");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (a.expect("avdt send handle=1 status=0").empty()) return failed("AVDTP writes");
    return s;
  });
}

double l2cap_once() {
  return with_shells([](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    const std::string mtu = std::to_string(kSdu);
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("l2reg 1001 accept", "l2reg");
      s->cmd("l2cfg " + mtu + " 0", "l2cfg");
    }
    a.cmd("l2conn " + addr_b + " 1001", "l2conn");
    std::string ind = b.expect("l2 connect_ind");
    if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("L2CAP channel open");
    const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
    b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
    auto t0 = std::chrono::steady_clock::now();
    a.send("l2send 0040 " + n + " 7");
    if (b.expect("l2rx done", kBound).empty()) return failed("L2CAP transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

void BM_AvdtpMediaOneWay(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const double l2 = l2cap_once();
          return std::vector<double>{l2, l2 > 0 ? avdtp_once() : -1};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("an AVDTP or L2CAP transfer failed in too many rounds (btvirt, socat, a shell or a step)");
      return;
    }
    const double l2 = t[0], av = t[1];
    state.SetIterationTime(av);
    state.counters["avdtp_MBps"] = mb / av;
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["ratio"] = l2 / av;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_AvdtpMediaOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
