// A 1 MiB file three folders below the file root, read in the PC's 10240-byte chunks:
// - through smldsMultimediaFileAdapterFileRead, which resolves the name beneath the root
//   for every chunk (openat2, or the component walk where the kernel lacks it);
// - the reference: open of the full path, fstat, pread and close per chunk, no checks.
// The ratio of interest is adapter / reference per chunk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "smlds_file_adapter.h"

namespace {

constexpr uint32_t kChunk = 10240;
constexpr uint32_t kSize = 1 << 20;
constexpr const char *kName = "music/2026/live/track.bin";
std::string g_root, g_full;

void setup() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/pcsync-file-bench-XXXXXX";
  g_root = ::mkdtemp(tmpl);
  std::string folder = g_root + "/data/_OrvaneBnR_/music/2026/live";
  std::filesystem::create_directories(folder);
  g_full = g_root + "/data/_OrvaneBnR_/" + kName;
  std::ofstream(g_full, std::ios::binary) << std::string(kSize, 'b');
  ::setenv("PLATFORM_ROOT", g_root.c_str(), 1);
  ::setenv("PLATFORM_LOG", "/dev/null", 1);
}

void read_adapter(benchmark::State &state, bool walk) {
  setup();
  smldsFileAdapterForceComponentWalk(walk);
  std::vector<uint8_t> buf(kChunk);
  uint32_t offset = 0;
  for (auto _ : state) {
    uint32_t length = 0, total = 0;
    if (smldsMultimediaFileAdapterFileRead(kName, offset, kChunk, &length, buf.data(), &total) != 0) {
      state.SkipWithError("adapter read failed");
      break;
    }
    offset = offset + length >= total ? 0 : offset + length;
    benchmark::DoNotOptimize(buf.data());
  }
  smldsFileAdapterForceComponentWalk(false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

void BM_AdapterChunk(benchmark::State &state) { read_adapter(state, false); }
void BM_AdapterChunkComponentWalk(benchmark::State &state) { read_adapter(state, true); }

void BM_PlainOpenPreadChunk(benchmark::State &state) {
  setup();
  std::vector<uint8_t> buf(kChunk);
  off_t offset = 0;
  for (auto _ : state) {
    int fd = ::open(g_full.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    ssize_t n = ::pread(fd, buf.data(), kChunk, offset);
    ::close(fd);
    offset = offset + n >= st.st_size ? 0 : offset + n;
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

BENCHMARK(BM_AdapterChunk);
BENCHMARK(BM_AdapterChunkComponentWalk);
BENCHMARK(BM_PlainOpenPreadChunk);

}  // namespace

BENCHMARK_MAIN();
