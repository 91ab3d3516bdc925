// The A2DP verbs' parameters, signal 60 read field by field, and the PCM writer against a
// listening socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "dtun_ids.h"
#include "vexctl_av.h"

namespace {

using vexctl::Signal;

// An address is accepted with or without colons and keeps its order here. The number of
// av-startstop fills four bytes, low byte first, so 0x101 becomes 01 01 00 00. -1 is refused, not
// wrapped to a large unsigned value.
TEST(VexctlAv, VerbParameters) {
  struct Case {
    const char *verb, *arg;
    bool ok;
    std::vector<uint8_t> want;
  } cases[] = {
      {"av-open", "00:11:22:33:44:55", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"av-disc", "001122334455", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"av-open", "00:11:22", false, {}},
      {"av-startstop", "2", true, {2, 0, 0, 0}},
      {"av-startstop", "0x101", true, {1, 1, 0, 0}},
      {"av-startstop", "-1", false, {}},
      {"av-startstop", "two", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.arg);
    const vexctl::Verb *v = vexctl::find_verb(c.verb);
    ASSERT_NE(v, nullptr) << "listed with the DM verbs";
    std::vector<uint8_t> p;
    std::string err;
    EXPECT_EQ(vexctl::build_params(*v, {c.arg}, &p, &err), c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(p, c.want);
    }
  }
}

TEST(VexctlAv, SignalByField) {
  // The layout has 40 bytes: address at 0, event at 6, status at 7 and a path of 32 bytes from 8.
  // The zero fill ends the path, because only its 19 characters are copied in.
  std::vector<uint8_t> b(40, 0);
  const uint8_t a[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(b.data(), a, 6);
  b[6] = 2;
  std::memcpy(b.data() + 8, "/data/inc_data_path", 19);
  ASSERT_TRUE(vexctl::is_dm_signal(DTUN_SIG_AM_AV_EVENT));
  Signal s = vexctl::read_signal(DTUN_SIG_AM_AV_EVENT, b.data(), b.size());
  EXPECT_EQ(vexctl::signal_line(s),
            "SIG AV_EVENT addr=00:11:22:33:44:55 event=2 what=open status=0 path=\"/data/inc_data_path\"");
  // Reading the open event has a side effect: its path is remembered in the module, outside the
  // Signal that was returned.
  EXPECT_EQ(vexctl::last_pcm_path(), "/data/inc_data_path");
  EXPECT_TRUE(vexctl::matches(s, {{"event", "2"}}));
  b[6] = 4;
  b[7] = 3;
  std::memset(b.data() + 8, 0, 32);
  s = vexctl::read_signal(DTUN_SIG_AM_AV_EVENT, b.data(), b.size());
  EXPECT_EQ(vexctl::signal_line(s), "SIG AV_EVENT addr=00:11:22:33:44:55 event=4 what=start status=3 path=\"\"");
  // A nonzero status names the field that marks the signal as failed.
  EXPECT_EQ(s.failed, "status");
  // The buffer still holds 40 bytes, but the length says 12, and the reader must go by the length.
  s = vexctl::read_signal(DTUN_SIG_AM_AV_EVENT, b.data(), 12);
  EXPECT_EQ(vexctl::signal_line(s), "SIG AV_EVENT len=12 short (the layout has 40 bytes)");
  EXPECT_EQ(vexctl::signal_id_by_name("AV_EVENT"), DTUN_SIG_AM_AV_EVENT);
}

// One thread plays both ends. This works because connect completes against the listen backlog
// before accept is called, and 3000 bytes fit in the socket's buffer. A much larger tone could
// block write_pcm, with nobody reading yet.
TEST(VexctlAv, PcmIsWrittenWholeAndClosed) {
  char dir[] = "/tmp/vexctl_av.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Makes "/pcm" below resolve to the socket inside the temporary directory.
  setenv("PLATFORM_ROOT", dir, 1);
  const std::string sock = std::string(dir) + "/pcm";
  int l = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, sock.c_str());
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(l, 1), 0);
  const std::string file = std::string(dir) + "/tone.raw";
  std::string pcm(3000, '\x5A');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before write_pcm opens it.
  std::ofstream(file) << pcm;
  size_t n = 0;
  std::string err;
  ASSERT_EQ(vexctl::write_pcm(file, "/pcm", &n, &err), 0) << err;
  EXPECT_EQ(n, pcm.size());
  int c = accept(l, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string got;
  char buf[1024];
  // The loop ends when read returns 0, which needs the writer to have closed its end. A descriptor
  // left open there would hang the test here.
  for (ssize_t r; (r = read(c, buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(r));
  EXPECT_EQ(got, pcm) << "all of it, then the end of the stream";
  EXPECT_NE(vexctl::write_pcm(file, "", &n, &err), 0) << "no open signal yet";
  EXPECT_NE(vexctl::write_pcm(file, "/nothing", &n, &err), 0);
  close(c);
  close(l);
  unsetenv("PLATFORM_ROOT");
  // Closing a Unix socket does not remove its name from the file system, so the whole directory is
  // deleted.
  std::string cmd = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
