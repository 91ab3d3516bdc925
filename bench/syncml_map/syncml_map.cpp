// The SyncML agent's map table on 10,000 entries, measured in the same run against the
// references the table must keep up with:
// - a lookup by local LUID and by PIM LUID against std::find_if over a std::vector of the
//   same entries;
// - saving one changed entry against a 44-byte pwrite to a file in the same folder.
// The ratio of interest is ours / reference (at most 2 for both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "syncml_log.h"
#include "syncml_update.h"

namespace {

constexpr uint32_t kEntries = 10000;
std::string g_root;
std::vector<SyncMapEntry> g_copy;

void setup() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/syncml-map-bench-XXXXXX";
  g_root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(g_root + "/data/_OrvaneBnR_");
  std::filesystem::create_directories(g_root + "/data/Syncml");
  ::setenv("PLATFORM_ROOT", g_root.c_str(), 1);
  ::setenv("PLATFORM_LOG", "/dev/null", 1);
  syncmlTraceSet(false);
  for (uint32_t i = 0; i < kEntries; ++i) {
    int32_t index = smldsUpdateFindEmptyMapTableIndex(1);
    smldsUpdateSaveMapInfo(1, 0, smldsUpdateNextLocalLuid(1), 50000 + i * 3,
                           static_cast<uint32_t>(index), SMLDS_MAP_PHONE_ADD);
  }
  for (uint32_t i = 0; i < kEntries; ++i) {
    SyncMapEntry e;
    smldsUpdateReadMapEntry(1, i, &e);
    g_copy.push_back(e);
  }
}

// The keys looked up: spread over the whole table, the same sequence for every benchmark.
uint32_t keyIndex(uint64_t n) { return static_cast<uint32_t>((n * 7919) % kEntries); }

void BM_LookupLocalTable(benchmark::State& state) {
  setup();
  uint64_t n = 0;
  for (auto _ : state) {
    uint32_t luid = g_copy[keyIndex(n++)].localLuid;
    benchmark::DoNotOptimize(smldsUpdateFindMapIndexByLocalLuid(1, luid));
  }
}

void BM_LookupPimTable(benchmark::State& state) {
  setup();
  uint64_t n = 0;
  for (auto _ : state) {
    uint32_t pim = g_copy[keyIndex(n++)].pimLuid;
    benchmark::DoNotOptimize(smldsUpdateFindMapIndexByPimDBLuid(1, pim, 0));
  }
}

void BM_LookupVectorFindIf(benchmark::State& state) {
  setup();
  uint64_t n = 0;
  for (auto _ : state) {
    uint32_t luid = g_copy[keyIndex(n++)].localLuid;
    auto it = std::find_if(g_copy.begin(), g_copy.end(),
                           [luid](const SyncMapEntry& e) { return e.localLuid == luid; });
    benchmark::DoNotOptimize(it);
  }
}

void BM_SaveEntryTable(benchmark::State& state) {
  setup();
  uint64_t n = 0;
  for (auto _ : state) {
    uint32_t i = keyIndex(n++);
    SyncMapEntry e;
    smldsUpdateReadMapEntry(1, i, &e);
    e.changeMark[0] = e.changeMark[0] == 2 ? 0 : 2;
    benchmark::DoNotOptimize(smldsUpdateWriteMapEntry(1, i, &e));
  }
}

void BM_SaveEntryPwrite(benchmark::State& state) {
  setup();
  std::string path = g_root + "/data/Syncml/reference.dat";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  std::vector<uint8_t> zero(kEntries * kSyncMapEntrySize);
  if (::pwrite(fd, zero.data(), zero.size(), 0) < 0) state.SkipWithError("pwrite");
  uint8_t raw[kSyncMapEntrySize] = {};
  uint64_t n = 0;
  for (auto _ : state) {
    uint32_t i = keyIndex(n++);
    raw[32] ^= 2;
    benchmark::DoNotOptimize(::pwrite(fd, raw, sizeof(raw), static_cast<off_t>(i) * kSyncMapEntrySize));
  }
  ::close(fd);
}

}  // namespace

BENCHMARK(BM_LookupLocalTable);
BENCHMARK(BM_LookupPimTable);
BENCHMARK(BM_LookupVectorFindIf);
BENCHMARK(BM_SaveEntryTable);
BENCHMARK(BM_SaveEntryPwrite);
BENCHMARK_MAIN();
