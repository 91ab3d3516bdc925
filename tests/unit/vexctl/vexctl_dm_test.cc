// vexctl's reading of device-manager signals and its key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform_tree.h"
#include "vexctl_dm.h"

namespace {

// Every prefix of a full-sized signal of each id, in a buffer of exactly that size: the
// reader never reads past it, and a prefix shorter than the layout is shown as short.
TEST(VexctlSignal, EveryPrefixOfEverySignalInAnExactBuffer) {
  for (uint16_t id = 39; id <= 58; ++id) {
    ASSERT_TRUE(vexctl::is_dm_signal(id)) << id;
    for (size_t n = 0; n <= 406; ++n) {
      // For n = 0 one byte is allocated and the pointer passed on is just past it. It is not null,
      // yet reading through it is out of bounds, which a memory checker can report.
      std::unique_ptr<uint8_t[]> p(new uint8_t[n == 0 ? 1 : n]);
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(0x80 + i * 13);  // broken UTF-8 too
      vexctl::Signal s = vexctl::read_signal(id, p.get() + (n == 0 ? 1 : 0), n);
      std::string line = vexctl::signal_line(s);
      // rfind with position 0 tests for a prefix: whatever the length, the line must start with
      // the signal's name.
      EXPECT_EQ(line.rfind("SIG " + s.name, 0), 0u) << id << " " << n;
    }
  }
  // The ids on both sides of the range are refused, which fixes its ends at 39 and 58.
  EXPECT_FALSE(vexctl::is_dm_signal(38));
  EXPECT_FALSE(vexctl::is_dm_signal(59));
}

// A name is found with or without its DTUN_SIG_DM_ prefix, and case matters. The prefix alone
// leaves no name to look up and gives -1.
TEST(VexctlSignal, NamesShortAndFull) {
  EXPECT_EQ(vexctl::signal_id_by_name("AUTH_COMP"), 48);
  EXPECT_EQ(vexctl::signal_id_by_name("DTUN_SIG_DM_AUTH_COMP"), 48);
  EXPECT_EQ(vexctl::signal_id_by_name("auth_comp"), -1);
  EXPECT_EQ(vexctl::signal_id_by_name("DTUN_SIG_DM_"), -1);
}

// The sense of the deciding field depends on the signal: a nonzero status or result is a failure,
// but for 45 the field is success, so zero is the failure there. An empty string means that the
// signal reports no failure.
TEST(VexctlSignal, FailureFieldsByLayout) {
  struct Case {
    uint16_t id;
    std::vector<uint8_t> p;
    const char *failed;
  } cases[] = {
      {48, std::vector<uint8_t>(25, 0), ""},
      {48, {8, 0, 0, 1, 2, 3, 4, 5, 6}, "status"},
      {45, {0, 1, 0, 0, 0, 0}, "success"},
      {45, {1, 0, 0, 0, 0, 0}, ""},
      {44, {1, 0, 0, 0, 0}, "result"},
      {44, {0, 0, 0, 0, 0}, ""},
      {58, {1, 0, 2, 0}, "status"},
      {57, {1, 2, 3, 4, 5, 6, 0, 0, 1, 0}, "result"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vexctl::read_signal(c.id, c.p.data(), c.p.size()).failed, c.failed) << c.id;
}

// Stores a, then b, then a again with another key and type. The third call must replace the first
// line in place: two lines remain, a still comes first with aa and 7, and b is unchanged.
TEST(VexctlKeys, StoredWithMode0600AndReplacedPerPeer) {
  PlatformTree tree;
  const std::string path = tree.root() + "/keys";
  vexctl::KeyEntry a{{1, 2, 3, 4, 5, 6}, {}, 4}, b{{6, 5, 4, 3, 2, 1}, {}, 5};
  for (int i = 0; i < 16; ++i) {
    a.key[i] = static_cast<uint8_t>(i);
    b.key[i] = static_cast<uint8_t>(0xF0 + i);
  }
  std::string err;
  ASSERT_TRUE(vexctl::store_key(path, a, &err)) << err;
  ASSERT_TRUE(vexctl::store_key(path, b, &err)) << err;
  a.key[0] = 0xAA;
  a.type = 7;
  ASSERT_TRUE(vexctl::store_key(path, a, &err)) << err;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits. Link keys are secrets, so neither group nor others may
  // have access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "01:02:03:04:05:06 aa0102030405060708090a0b0c0d0e0f 7\n"
            "06:05:04:03:02:01 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 5\n");
  std::vector<vexctl::KeyEntry> got;
  ASSERT_TRUE(vexctl::load_keys(path, &got, &err)) << err;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::memcmp(got[0].key, a.key, 16), 0);
  EXPECT_EQ(got[0].type, 7);
  EXPECT_EQ(std::memcmp(got[1].addr, b.addr, 6), 0);
}

// A malformed line is named by its number; its content (perhaps a key) is not repeated.
TEST(VexctlKeys, MalformedLinesAreRefused) {
  PlatformTree tree;
  const std::string path = tree.root() + "/keys";
  // In order: type missing, a fourth field, an address of five bytes, digits that are not hex, a
  // type too large for one byte, and a key of 17 bytes instead of 16.
  const char *bad[] = {
      "01:02:03:04:05:06 00112233445566778899aabbccddeeff\n",
      "01:02:03:04:05:06 00112233445566778899aabbccddeeff 4 extra\n",
      "01:02:03:04:05 00112233445566778899aabbccddeeff 4\n",
      "01:02:03:04:05:06 00112233445566778899aabbccddeeZZ 4\n",
      "01:02:03:04:05:06 00112233445566778899aabbccddeeff 256\n",
      "01:02:03:04:05:06 00112233445566778899aabbccddeeff00 4\n",
  };
  for (const char *line : bad) {
    {
      std::ofstream f(path);
      f << "01:02:03:04:05:07 00112233445566778899aabbccddeeff 4\n" << line;
    }
    std::vector<vexctl::KeyEntry> got;
    std::string err;
    EXPECT_FALSE(vexctl::load_keys(path, &got, &err)) << line;
    EXPECT_EQ(err, path + ": line 2 is not ADDR KEY TYPE");
    // A file that cannot be read is not overwritten either.
    vexctl::KeyEntry k{};
    EXPECT_FALSE(vexctl::store_key(path, k, &err));
  }
}

}  // namespace
