// The HID node's bridge to /dev/uhid, over a sink in place of the kernel's device that
// decodes each event written at the kernel's offsets: the set-up ioctls make one creation,
// reports go in as input, the close destroys; bad arguments write nothing; without a
// /dev/uhid the setting leaves the node as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bthid.h"
#include "bthid_uhid.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "properties.h"

namespace {

using Bytes = std::vector<uint8_t>;
using V = std::vector<std::string>;

V events;               // what the sink decoded
int open_fd = 1000;     // the sink's open answers this

std::string hex(const uint8_t *p, size_t n) { return kit::hex(std::span<const uint8_t>(p, n), "", false); }
uint32_t host32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t host16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// struct uhid_event: a 32-bit type, then CREATE2 (11) {name[128], phys[64], uniq[64],
// rd_size 16, bus 16, vendor, product, version, country 32 each, rd_data}, INPUT2 (12)
// {size 16, data}, DESTROY (1).
long sink_write(int fd, const uint8_t *p, size_t len) {
  if (len < 4) {
    events.push_back("short");
    return -1;
  }
  const uint32_t type = host32(p);
  const uint8_t *u = p + 4;
  char b[512];
  if (type == 11 && len >= 280) {
    const uint16_t rd = host16(u + 256);
    std::snprintf(b, sizeof(b), "create2 fd=%d name=%.128s phys=%.64s bus=%u vendor=0x%04x product=0x%04x "
                  "version=0x%04x country=%u rd_size=%u rd=",
                  fd, reinterpret_cast<const char *>(u), reinterpret_cast<const char *>(u + 128), host16(u + 258),
                  host32(u + 260), host32(u + 264), host32(u + 268), host32(u + 272), rd);
    events.push_back(b + (len >= 280u + rd ? hex(u + 276, rd) : std::string("?")));
  } else if (type == 12 && len >= 6) {
    const uint16_t n = host16(u);
    events.push_back("input2 size=" + std::to_string(n) + " data=" + (len >= 6u + n ? hex(u + 2, n) : "?"));
  } else if (type == 1) {
    events.push_back("destroy");
  } else {
    events.push_back("type " + std::to_string(type));
  }
  return static_cast<long>(len);
}
int sink_open() { return open_fd; }
void sink_close(int fd) { events.push_back("close fd=" + std::to_string(fd)); }
const tBTHID_UHID_DEV kSink = {sink_open, sink_write, sink_close};

class UhidBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    open_fd = 1000;
    property_set(BTHID_UHID_PROPERTY, "1");
    bthid_uhid_set_dev(&kSink);
  }
  void TearDown() override {
    bthid_uhid_set_dev(nullptr);
    property_set(BTHID_UHID_PROPERTY, "0");
  }
  PlatformTree tree;
};

// The glue's order: name, identification (16-bit fields, least significant byte first, and
// the country), descriptor (its 32-bit length first); then reports and the close.
const uint8_t kName[] = {'V', 'e', 'x', ' ', 'K', 'e', 'y', 's', 0};
const uint8_t kDi[] = {0x6D, 0x04, 0x2B, 0xC5, 0x11, 0x01, 0x21};
const uint8_t kDscp[] = {7, 0, 0, 0, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
const uint8_t kReport[] = {0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(UhidBridge, SetUpMakesOneDeviceReportsGoInAndTheCloseDestroysIt) {
  const tBTHID_OPS &n = bthid_ops();  // the node, as the glue reaches it
  const int fd = n.open();
  ASSERT_EQ(fd, 1000);
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_NAME, kName, sizeof(kName)), 0);
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_DI, kDi, sizeof(kDi)), 0);
  EXPECT_TRUE(events.empty()) << "nothing before the descriptor";
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_DSCP, kDscp, sizeof(kDscp)), 0);
  EXPECT_EQ(n.write(fd, kReport, sizeof(kReport)), static_cast<long>(sizeof(kReport)));
  n.close(fd);
  EXPECT_EQ(events, (V{"create2 fd=1000 name=Vex Keys phys=vexd-bthid bus=5 vendor=0x046d product=0xc52b "
                       "version=0x0111 country=33 rd_size=7 rd=05010906a101c0",
                       "input2 size=9 data=010200040000000000", "destroy", "close fd=1000"}));
  EXPECT_FALSE(bthid_uhid_owns(fd));
}

// Arguments the bridge cannot take: refused, and nothing reaches the device.
TEST_F(UhidBridge, BadArgumentsAreRefusedAndWriteNothing) {
  const tBTHID_OPS &n = bthid_ops();
  const int fd = n.open();
  ASSERT_EQ(fd, 1000);
  const uint8_t longer_than_sent[] = {8, 0, 0, 0, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
  Bytes too_big(4 + 4097, 0);
  too_big[0] = 0x01;
  too_big[1] = 0x10;  // 4097
  const struct {
    const char *what;
    unsigned long req;
    Bytes arg;
  } bad[] = {
      {"identification short of its country", BTHID_IOCTL_DI, Bytes(kDi, kDi + 6)},
      {"descriptor shorter than its length", BTHID_IOCTL_DSCP, Bytes(longer_than_sent, longer_than_sent + 11)},
      {"descriptor without its length", BTHID_IOCTL_DSCP, Bytes{7, 0, 0}},
      {"descriptor over 4096 bytes", BTHID_IOCTL_DSCP, too_big},
      {"an unknown ioctl", 9, Bytes{1}},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(n.ioctl(fd, c.req, c.arg.data(), c.arg.size()), 0);
  }
  EXPECT_LT(n.write(fd, kReport, sizeof(kReport)), 0) << "no input before the device is made";
  EXPECT_TRUE(events.empty());

  // A name without its NUL, longer than the event's field: cut to 127 bytes and a NUL.
  const Bytes name(200, 'n');
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_NAME, name.data(), name.size()), 0);
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_DSCP, kDscp, sizeof(kDscp)), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("create2 fd=1000 name=" + std::string(127, 'n') + " phys=", 0), 0u) << events[0];
  EXPECT_LT(n.ioctl(fd, BTHID_IOCTL_DSCP, kDscp, sizeof(kDscp)), 0) << "one device per descriptor";
  const Bytes over(4097, 0);
  EXPECT_LT(n.write(fd, over.data(), over.size()), 0) << "a report over the event's data field";
  EXPECT_EQ(events.size(), 1u);
  n.close(fd);
}

// Without a /dev/uhid the setting changes nothing: the node is the recorder on its file.
TEST_F(UhidBridge, WithoutUhidTheNodeStaysTheRecorder) {
  open_fd = -1;
  tree.write_file("/dev/bthid", "");
  const tBTHID_OPS &n = bthid_ops();
  const int fd = n.open();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(bthid_uhid_owns(fd));
  EXPECT_EQ(n.write(fd, kReport, 2), 2);
  n.close(fd);
  EXPECT_EQ(tree.read_file("/dev/bthid"), "open\nwrite 0102\nclose\n");
  EXPECT_TRUE(events.empty());
}

}  // namespace
