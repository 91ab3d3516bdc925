// The set-up of the benches that time a transfer between two stack shells on one btvirt:
// both reset and connectable, page scan on at B before A pages.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace kit {

// The middle of a bench's rounds (the upper middle of an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A bench's rounds: round() gives one time per measure, each above 0 when the round worked
// (empty or any other when it failed). The first `rounds` rounds that worked are kept, with
// at most `retries` failed ones before giving up; the median of each measure in order, or
// empty when too many failed. *failures counts the failed rounds.
template <typename Round>
std::vector<double> median_of_rounds(int rounds, int retries, Round round, int *failures) {
  std::vector<std::vector<double>> kept;
  *failures = 0;
  while (kept.size() < static_cast<size_t>(rounds) && *failures <= retries) {
    std::vector<double> t = round();
    if (t.empty() || std::any_of(t.begin(), t.end(), [](double x) { return x <= 0; })) {
      ++*failures;
      continue;
    }
    kept.push_back(std::move(t));
  }
  if (kept.size() < static_cast<size_t>(rounds)) return {};
  std::vector<double> medians;
  for (size_t i = 0; i < kept[0].size(); ++i) {
    std::vector<double> column;
    for (const auto &t : kept) column.push_back(t[i]);
    medians.push_back(median(column));
  }
  return medians;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Names the step that failed on standard error; -1 for the caller.
inline double bench_step_failed(const char *bench, const char *step) {
  std::fprintf(stderr, "%s: step failed: %s\n", bench, step);
  return -1;
}

// Two stack shells on one btvirt, each at its "ready" line: runs up(a, b) and returns what it
// returns (seconds), or -1 when a set-up step failed.
template <typename Up>
double with_two_shells(const char *bench, Up up) {
  PlatformTree tree;
  Btvirt btvirt;
  if (!btvirt.ok()) return bench_step_failed(bench, "btvirt");
  Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return bench_step_failed(bench, "socat");
  StackShell a(ba.link(), tree.root() + "/A"), b(bb.link(), tree.root() + "/B");
  if (a.expect("ready").empty() || b.expect("ready").empty()) return bench_step_failed(bench, "shells ready");
  return up(a, b);
}

// Two shells up on one btvirt, B scanning; runs body(a, b, addr_b) and returns what it
// returns (seconds), or -1 when a set-up step failed.
template <typename Body>
double with_bench_shells(const char *bench, Body body) {
  return with_two_shells(bench, [&](StackShell &a, StackShell &b) {
    a.send("reset");
    b.send("reset");
    const std::string up_b = b.expect("device up");
    if (a.expect("reset done").empty() || b.expect("reset done").empty()) return bench_step_failed(bench, "reset");
    for (StackShell *s : {&a, &b}) s->cmd("connectable 1", "connectable");
    b.cmd("sync", "sync started");
    if (b.expect("sync done").empty()) return bench_step_failed(bench, "page scan");
    return body(a, b, field(up_b, "addr"));
  });
}

// The benches' reference transfer: B's OBEX server on channel 4, A's OBEX client connects and
// puts the host file src as `name`, then disconnects. The Put's seconds, or -1 when a step
// failed; *server_dir (when given) gets the folder the server stores into.
inline double bench_obex_put(const char *bench, StackShell &a, StackShell &b, const std::string &addr_b,
                             const std::string &name, const std::string &src, std::chrono::seconds bound,
                             std::string *server_dir = nullptr) {
  const std::string srv = b.cmd("obx server 4", "obx server");
  if (field(srv, "result") != "0") return bench_step_failed(bench, "obx server");
  if (server_dir != nullptr) *server_dir = field(srv, "dir");
  a.cmd("obx connect " + addr_b + " 4", "obx connect");
  if (field(a.expect("obx rsp CONNECT_RSP", std::chrono::seconds(60)), "code") != "0x20")
    return bench_step_failed(bench, "obx connect");
  const auto t0 = std::chrono::steady_clock::now();
  a.cmd("obx put " + name + " " + src, "obx put started");
  const std::string put = a.expect("obx put done", bound);
  const double t = seconds_since(t0);
  if (field(put, "code") != "0x20") return bench_step_failed(bench, "put");
  a.cmd("obx disconnect", "obx disconnect started");
  a.expect("obx rsp CLOSE_IND");
  return t;
}

// N bytes through one RFCOMM DLC (channel 3, the serial port's MTU and credit flow), A to B
// and with duplex B to A at once: the seconds from the first send to the last byte received,
// or -1 when a step failed. Both ports stay open.
inline double bench_rfcomm_transfer(const char *bench, StackShell &a, StackShell &b, const std::string &addr_b,
                                    uint32_t bytes, bool duplex, std::chrono::seconds bound) {
  const std::string hb = field(b.cmd("dun listen 1101 3 0", "dun listen"), "handle");
  const std::string ha = field(a.cmd("dun connect 1101 " + addr_b + " 3 0", "dun connect"), "handle");
  if (a.expect("port mgmt handle=" + ha).empty() || b.expect("port mgmt handle=" + hb).empty())
    return bench_step_failed(bench, "port open");
  const std::string n = std::to_string(bytes);
  b.cmd("port recv " + hb + " " + n, "port recv handle");
  if (duplex) a.cmd("port recv " + ha + " " + n, "port recv handle");
  auto t0 = std::chrono::steady_clock::now();
  a.send("port send " + ha + " " + n + " 7");
  if (duplex) b.send("port send " + hb + " " + n + " 9");
  if (b.expect("port recv done", bound).empty()) return bench_step_failed(bench, "A to B transfer");
  if (duplex && a.expect("port recv done", bound).empty()) return bench_step_failed(bench, "B to A transfer");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace kit
