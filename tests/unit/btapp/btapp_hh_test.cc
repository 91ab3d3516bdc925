// HID host glue over recorders of its calls and a sink in place of the HID node: the open,
// descriptor hand-over and report paths byte for byte, the refusals, and the recorder node.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_hh_co.h"
#include "btapp_glue.h"
#include "btapp_hh.h"
#include "bthid.h"
#include "gki.h"
#include "platform_tree.h"
#include "properties.h"

namespace {

using Bytes = std::vector<uint8_t>;
using V = std::vector<std::string>;

// One message the glue sent up its control channel. The payload is copied out during the call, so
// it stays readable after the glue's own buffer is gone.
struct Sent {
  uint16_t id;
  Bytes p;
};
// The recorders live at namespace scope because the lambdas in the two operation tables capture
// nothing and can reach no fixture member.
V calls;
std::vector<Sent> sent;
V node;                  // what the HID node was told
// Compared with the request number of each ioctl; -1 matches none of the requests the glue makes,
// so nothing fails by default.
int node_fail_req = -1;  // the node's ioctl that fails
int node_open_fd = 40;   // what the node's open answers
const char *cached = nullptr;
// The structs are kept by value, but their dsc_list still points at the caller's bytes. Those
// bytes are copied into added_dscp while the call runs, and tests must compare that copy.
std::vector<tBTA_HH_DEV_DSCP_INFO> added;
Bytes added_dscp;

std::string hex(const uint8_t *p, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}
// Renders the payload, which starts offset bytes behind the header, and then frees the buffer,
// because the recorder stands where the stack would take it over. Use it once per buffer and do
// not touch p afterwards. The offset is part of the text so that a change in the headroom left for
// lower layers fails a test.
std::string buf_hex(BT_HDR *p) {
  std::string s = hex(reinterpret_cast<uint8_t *>(p + 1) + p->offset, p->len) + " off " + std::to_string(p->offset);
  GKI_freebuf(p);
  return s;
}
std::string n(const char *name, int a) { return std::string(name) + " " + std::to_string(a); }

// Entries are matched to the members of tBTAPP_HH_OPS by position, so a new or moved member needs
// the same change here.
const tBTAPP_HH_OPS kRec = {
    [] {
      calls.push_back("server_init");
      return 0;
    },
    [](int *h, int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK) {
      calls.push_back(n("register", sub));
      *h = sub;
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(sub, SUB_HH);
      sent.push_back({id, Bytes(p, p + len)});
      return 0;
    },
    [](UINT8 sec, tBTA_HH_CBACK *) { calls.push_back(n("enable", sec)); },
    [] { calls.push_back("disable"); },
    [](const BD_ADDR a, UINT8 mode, UINT8 sec) {
      calls.push_back("open " + hex(a, 6) + " " + std::to_string(mode) + " " + std::to_string(sec));
    },
    [](UINT8 h) { calls.push_back(n("close", h)); },
    [](UINT8 h, UINT8 c) { calls.push_back(n("ctrl", h) + " " + std::to_string(c)); },
    [](UINT8 h, BT_HDR *p) { calls.push_back(n("data", h) + " " + buf_hex(p)); },
    [](UINT8 h, UINT8 t, BT_HDR *p) { calls.push_back(n("set_rpt", h) + " " + std::to_string(t) + " " + buf_hex(p)); },
    [](UINT8 h, UINT8 t, UINT8 id, UINT16 size) {
      calls.push_back(n("get_rpt", h) + " " + std::to_string(t) + " " + std::to_string(id) + " " + std::to_string(size));
    },
    [](UINT8 h, UINT16 rate) { calls.push_back(n("set_idle", h) + " " + std::to_string(rate)); },
    [](UINT8 h) { calls.push_back(n("get_proto", h)); },
    [](UINT8 h, UINT8 m) { calls.push_back(n("set_proto", h) + " " + std::to_string(m)); },
    [](UINT8 h) { calls.push_back(n("get_dscp", h)); },
    [](const BD_ADDR a, UINT16 attr, UINT8 sub, UINT8 app, tBTA_HH_DEV_DSCP_INFO di) {
      calls.push_back("add_dev " + hex(a, 6) + " " + std::to_string(attr) + " " + std::to_string(sub) + " " +
                      std::to_string(app) + " " + std::to_string(di.dl_len));
      added.push_back(di);
      // A null dsc_list gives a count of 0 and so an empty copy, whatever dl_len says.
      added_dscp.assign(di.dsc_list, di.dsc_list + (di.dsc_list ? di.dl_len : 0));
    },
    [](UINT8 h) { calls.push_back(n("remove_dev", h)); },
    [](const BD_ADDR, UINT8 **pp) -> UINT8 {
      *pp = reinterpret_cast<UINT8 *>(const_cast<char *>(cached));
      // Answers 0 when a name is cached and 1 when not. An empty string still counts as found,
      // which lets a test tell "no name" from "empty name".
      return cached != nullptr ? 0 : 1;
    },
};

const tBTHID_OPS kSink = {
    [] {
      node.push_back("open");
      return node_open_fd;
    },
    [](int fd, unsigned long req, const uint8_t *arg, size_t len) {
      node.push_back("ioctl " + std::to_string(req) + " " + hex(arg, len));
      EXPECT_EQ(fd, node_open_fd);
      // The request is recorded before it fails, so a failing ioctl still shows up in node,
      // followed by whatever the glue does about it.
      return static_cast<int>(req) == node_fail_req ? -22 : 0;
    },
    [](int, const uint8_t *p, size_t len) -> long {
      node.push_back("write " + hex(p, len));
      return static_cast<long>(len);
    },
    [](int fd) { node.push_back(n("close", fd)); },
};

const BD_ADDR kKbd = {0x00, 0x1B, 0xDC, 0x0F, 0x33, 0x44};
const BD_ADDR kMouse = {0x00, 0x1B, 0xDC, 0x0F, 0x33, 0x55};

class HhGlue : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop to start each case from a fresh glue, so it must
  // reset whatever a case can change. The tables go in before btapp_hh_init, which would otherwise
  // run against other operations.
  void SetUp() override {
    GKI_init();
    calls.clear();
    sent.clear();
    node.clear();
    added.clear();
    node_fail_req = -1;
    node_open_fd = 40;
    cached = nullptr;
    btapp_hh_set_ops(&kRec);
    bthid_set_ops(&kSink);
    btapp_hh_init();
    // Start-up makes calls of its own; dropping them lets the tests compare calls from an empty
    // list.
    calls.clear();
  }
  void TearDown() override {
    btapp_hh_set_ops(nullptr);
    bthid_set_ops(nullptr);
  }
  static void req(uint16_t id, Bytes p) {
    // An empty payload goes in as a null pointer with length 0, so the glue has to check the
    // length before it reads.
    btapp_hh_on_rx_ctrl(SUB_HH, id, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  static Bytes with_addr(const BD_ADDR a, Bytes rest) {
    Bytes p(a, a + 6);
    for (uint8_t b : rest) p.push_back(b);
    return p;
  }
  // Builds the expected event payload: the address in bytes 0 to 5, zeros in 6 to 9, and the
  // status low byte first in 10 and 11. A null address leaves its bytes zero.
  static Bytes evt(const BD_ADDR a, UINT16 status) {
    Bytes e(BTAPP_HH_EVT_LEN, 0);
    if (a != nullptr) std::memcpy(e.data(), a, 6);
    e[10] = static_cast<uint8_t>(status);
    e[11] = static_cast<uint8_t>(status >> 8);
    return e;
  }
  static void open_evt(const BD_ADDR a, UINT8 handle, UINT8 status = 0) {
    tBTA_HH d{};
    std::memcpy(d.conn.bda, a, 6);
    d.conn.status = status;
    d.conn.handle = handle;
    btapp_hh_cback(BTA_HH_OPEN_EVT, &d);
  }
  static void handle_evt(tBTA_HH_EVT e, UINT8 handle, UINT8 status = 0) {
    tBTA_HH d{};
    d.dev_status.status = status;
    d.dev_status.handle = handle;
    btapp_hh_cback(e, &d);
  }
  // The event borrows the descriptor bytes from dscp, so the pointer holds only for the duration
  // of the call-back.
  static void dscp_evt(const Bytes &dscp) {
    tBTA_HH d{};
    d.dscp_info = {0x046D, 0xC52B, 0x0111, 0x21, static_cast<UINT16>(dscp.size()),
                   const_cast<UINT8 *>(dscp.data())};
    btapp_hh_cback(BTA_HH_GET_DSCP_EVT, &d);
  }
  // A keyboard connected through the call-out and the open event, its node configured.
  static void connect(const BD_ADDR a, UINT8 handle, const Bytes &dscp = {0x05, 0x01, 0x09, 0x06}) {
    bta_hh_co_open(handle, 0x40, 0x0315, BTA_HH_APP_ID_KB);
    open_evt(a, handle);
    handle_evt(BTA_HH_SET_IDLE_EVT, handle);
    dscp_evt(dscp);
  }
};

TEST_F(HhGlue, OpenConfiguresTheNodeInOrderAndReportsTheDescriptor) {
  req(VEXIF_HH_ENABLE, {});
  cached = "Kbd-7";
  connect(kKbd, 3);
  // The numbers are decimal: 789 is the attribute mask 0x0315 and 64 the subclass 0x40 given to
  // the call-out, 2 is the application id and 4 the descriptor length. The call-out's values must
  // therefore survive until the descriptor arrives.
  EXPECT_EQ(calls, (V{"enable 0", "set_idle 3 0", "get_dscp 3", "add_dev 001bdc0f3344 789 64 2 4"}));
  // The name travels with its NUL, hence 6 bytes for five letters. In ioctl 3 the ids are low byte
  // first: 0x046D becomes 6d04, 0xC52B becomes 2bc5, 0x0111 becomes 1101, then country 21. Ioctl 1
  // puts 04000000 ahead of the four descriptor bytes.
  EXPECT_EQ(node, (V{"open", "ioctl 5 " + hex(reinterpret_cast<const uint8_t *>("Kbd-7"), 6),
                     "ioctl 3 6d042bc5110121", "ioctl 1 0400000005010906"}));
  EXPECT_EQ(added_dscp, (Bytes{0x05, 0x01, 0x09, 0x06}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, VEXIF_HH_OPEN_EVT);
  EXPECT_EQ(sent[0].p, evt(kKbd, 0));
  EXPECT_EQ(sent[1].id, VEXIF_HH_HID_INFO_EVT);
  // The fixed part is 19 bytes: address 6, attribute mask 2, subclass 1, application id 1, vendor,
  // product and version 2 each, country 1, descriptor length 2. The descriptor follows from byte
  // 19.
  EXPECT_EQ(hex(sent[1].p.data(), sent[1].p.size()), "001bdc0f3344" "1503" "40" "02" "6d04" "2bc5" "1101" "21" "0400"
                                                       "05010906");
  // Reports go to the node byte for byte.
  const UINT8 rpt[] = {0xA1, 0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0};
  bta_hh_co_data(3, rpt, sizeof(rpt), 0, 0x40, 0x21, 2);
  EXPECT_EQ(node.back(), "write a1010000040000000000");
  EXPECT_EQ(btapp_hh_snapshot().connected, 1u);
}

TEST_F(HhGlue, NamesAndDescriptorBounds) {
  struct Case {
    const char *name;      // cached name, or none
    size_t dscp_len;
    std::string want_name;  // what ioctl 5 carries (text)
    bool dscp_sent;
  };
  const std::string long_name(300, 'n');
  // A missing and an empty cached name both fall back to the default, and 300 letters are cut to
  // BTAPP_HH_NAME_MAX. A descriptor of 1020 bytes is the longest that reaches the node; 1021 is
  // withheld from it.
  const Case cases[] = {
      {nullptr, 4, BTAPP_HH_DEFAULT_NAME, true},
      {"", 4, BTAPP_HH_DEFAULT_NAME, true},
      {long_name.c_str(), 1020, std::string(BTAPP_HH_NAME_MAX, 'n'), true},
      {"k", 1021, "k", false},
  };
  for (const auto &c : cases) {
    SetUp();
    // Must come after SetUp, which sets cached back to null.
    cached = c.name;
    connect(kKbd, 1, Bytes(c.dscp_len, 0x11));
    ASSERT_GE(node.size(), 3u);
    const std::string nm = c.want_name + std::string(1, '\0');
    EXPECT_EQ(node[1], "ioctl 5 " + hex(reinterpret_cast<const uint8_t *>(nm.data()), nm.size())) << c.dscp_len;
    // Four entries are open and ioctls 5, 3 and 1; three mean that ioctl 1 was left out.
    EXPECT_EQ(node.size(), c.dscp_sent ? 4u : 3u) << c.dscp_len;
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().id, VEXIF_HH_HID_INFO_EVT) << "still reported";
    EXPECT_EQ(sent.back().p.size(), BTAPP_HH_INFO_LEN + c.dscp_len);
  }
}

TEST_F(HhGlue, NodeFailuresCloseItAndTheLinkStays) {
  struct Case {
    int fail_req;
    int open_fd;
    V node;
    UINT16 open_status;
  };
  const Case cases[] = {
      {5, 40, {"open", "ioctl 5 " + hex(reinterpret_cast<const uint8_t *>(BTAPP_HH_DEFAULT_NAME), 21), "close 40"}, 0},
      {3, 40, {"open", "ioctl 5 " + hex(reinterpret_cast<const uint8_t *>(BTAPP_HH_DEFAULT_NAME), 21),
               "ioctl 3 6d042bc5110121", "close 40"}, 0},
      {-1, -1, {"open"}, BTAPP_HH_ERR_NO_NODE},
  };
  for (const auto &c : cases) {
    SetUp();
    node_fail_req = c.fail_req;
    node_open_fd = c.open_fd;
    bta_hh_co_open(2, 0x40, 0x0315, BTA_HH_APP_ID_KB);
    open_evt(kKbd, 2);
    // Without a node the glue asks for neither set-idle nor the descriptor, so those two events
    // would not come.
    if (c.open_fd >= 0) {
      handle_evt(BTA_HH_SET_IDLE_EVT, 2);
      dscp_evt({0x05, 0x01, 0x09, 0x06});
    }
    const UINT8 rpt[] = {0xA1, 0x01, 0x02};
    bta_hh_co_data(2, rpt, sizeof(rpt), 0, 0, 0, 2);
    EXPECT_EQ(node, c.node) << c.fail_req << ": reports dropped, nothing written";
    EXPECT_EQ(sent[0].p, evt(kKbd, c.open_status));
    if (c.open_fd < 0) {
      EXPECT_EQ(calls, V{}) << "no set-idle";
      EXPECT_EQ(sent.size(), 1u);
    } else {
      EXPECT_EQ(calls, (V{"set_idle 2 0", "get_dscp 2"})) << "not added to the HID host";
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].p.size(), static_cast<size_t>(BTAPP_HH_INFO_LEN));
      // Bytes 17 and 18 hold the descriptor length. Once the node has failed, the framework still
      // gets its message, but with no descriptor in it.
      EXPECT_EQ(sent[1].p[17] | sent[1].p[18], 0);
    }
    EXPECT_EQ(btapp_hh_snapshot().connected, 1u) << "the link stays";
  }
}

TEST_F(HhGlue, OpenRequestsSecurityAndTheFifthDevice) {
  struct Case {
    UINT32 cod;
    int sec;
  };
  // The first two classes share major class 5 and low byte 0x80 and differ only in higher service
  // bits, which must not matter: both open with security 0. A low byte of 0x40 or 0x90, or no
  // class at all, asks for 0x37, recorded as 55.
  for (const Case &c : {Case{0x002580, 0}, Case{0x5A0580, 0}, Case{0x000540, 0x37}, Case{0x002590, 0x37},
                        Case{0x000000, 0x37}}) {
    calls.clear();
    req(VEXIF_HH_OPEN, with_addr(kMouse, {static_cast<uint8_t>(c.cod), static_cast<uint8_t>(c.cod >> 8),
                                          static_cast<uint8_t>(c.cod >> 16), 0}));
    EXPECT_EQ(calls, V{"open 001bdc0f3355 0 " + std::to_string(c.sec)}) << std::hex << c.cod;
  }
  // Handles 0 to 3 use up the device entries. The fifth call-out must not even open a node, which
  // is why node holds four entries and not five.
  for (UINT8 h = 0; h < 4; ++h) bta_hh_co_open(h, 0x40, 0, 2);
  bta_hh_co_open(4, 0x40, 0, 2);  // no entry left: nothing else happens
  EXPECT_EQ(node.size(), 4u);
  calls.clear();
  sent.clear();
  // With the table full the request is answered at once with an open event carrying the error, and
  // the HID host is not called.
  req(VEXIF_HH_OPEN, with_addr(kMouse, {0x80, 0x05, 0, 0}));
  EXPECT_EQ(calls, V{});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, VEXIF_HH_OPEN_EVT);
  EXPECT_EQ(sent[0].p, evt(kMouse, BTAPP_HH_ERR_NO_RES));
  // An open event for a handle without an entry is closed again.
  sent.clear();
  open_evt(kKbd, 9);
  EXPECT_EQ(calls, V{"close 9"});
  EXPECT_EQ(sent[0].p, evt(kKbd, BTAPP_HH_ERR_NO_RES));
}

TEST_F(HhGlue, ReportTextsAndRequestsOfAConnectedDevice) {
  connect(kKbd, 6);
  calls.clear();
  sent.clear();
  // Builds address, type byte, three zero bytes and then the hex text, which therefore starts at
  // byte 10.
  auto text = [](UINT8 type, const std::string &t, bool nul = true) {
    Bytes p = with_addr(kKbd, {type, 0, 0, 0});
    p.insert(p.end(), t.begin(), t.end());
    if (nul) p.push_back(0);
    return p;
  };
  // Two digits make a byte in either case, so "0a0B" gives 0a 0b. An odd last digit becomes the
  // high half of its byte: "abc" gives ab c0.
  req(VEXIF_HH_SET_RPT, text(2, "0a0B"));
  req(VEXIF_HH_SET_RPT, text(1, "abc"));
  req(VEXIF_HH_SET_RPT, text(4, "0a0B"));  // type out of range
  req(VEXIF_HH_SET_RPT, text(2, ""));      // no byte: nothing sent
  req(VEXIF_HH_SEND_DATA, text(0, "0102", false));  // unterminated: bounded by the message
  // Mode 2 is refused and mode 1 passes, so a single set_proto appears among the expected calls.
  req(VEXIF_HH_SET_PROTO, with_addr(kKbd, {2}));
  req(VEXIF_HH_SET_PROTO, with_addr(kKbd, {1}));
  req(VEXIF_HH_GET_PROTO, with_addr(kKbd, {}));
  // The size is low byte first, 0x40 0x00 being 64. The next request repeats it with report type
  // 0, which is dropped.
  req(VEXIF_HH_GET_RPT, with_addr(kKbd, {1, 7, 0x40, 0x00}));
  req(VEXIF_HH_GET_RPT, with_addr(kKbd, {0, 7, 0x40, 0x00}));
  req(VEXIF_HH_VUP, with_addr(kKbd, {}));
  req(VEXIF_HH_CLOSE, with_addr(kKbd, {}));
  EXPECT_EQ(calls, (V{"set_rpt 6 2 0a0b off 14", "set_rpt 6 1 abc0 off 14", "data 6 0102 off 14", "set_proto 6 1",
                      "get_proto 6", "get_rpt 6 1 7 64", "ctrl 6 5", "close 6"}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(HhGlue, RequestsForAnUnconnectedAddressAndShortOnes) {
  // These three are answered with a close event for an address without a connection, so the
  // framework can correct its view of the link.
  for (uint16_t id : {VEXIF_HH_CLOSE, VEXIF_HH_VUP, VEXIF_HH_SEND_DATA}) {
    sent.clear();
    req(id, with_addr(kMouse, {1, 0, 0, 0, '0', '1', 0}));
    ASSERT_EQ(sent.size(), 1u) << id;
    EXPECT_EQ(sent[0].id, VEXIF_HH_CLOSE_EVT);
    EXPECT_EQ(sent[0].p, evt(kMouse, BTAPP_HH_ERR_NOT_CONN));
  }
  sent.clear();
  req(VEXIF_HH_GET_PROTO, with_addr(kMouse, {}));  // dropped silently
  req(VEXIF_HH_OPEN, {1, 2, 3});
  req(VEXIF_HH_CLOSE, {1, 2});
  req(VEXIF_HH_HID_INFO, with_addr(kMouse, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // 17 bytes
  Bytes info = with_addr(kMouse, {0x15, 0x03, 0x40, 0x02, 1, 0, 2, 0, 3, 0, 0x21, 5, 0, 0xAA, 0xBB});
  // The length field at byte 17 must not exceed what the message carries, or the descriptor would
  // be read past its end. Setting it to 2 below makes the same message acceptable.
  req(VEXIF_HH_HID_INFO, info);  // names 5 descriptor bytes, carries 2
  req(0x1170, {});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(sent.empty());
  info[17] = 2;
  req(VEXIF_HH_HID_INFO, info);
  EXPECT_EQ(calls, V{"add_dev 001bdc0f3355 789 64 2 2"});
  EXPECT_EQ(added_dscp, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(added[0].vendor_id, 1);
  EXPECT_EQ(added[0].product_id, 2);
  EXPECT_EQ(added[0].version, 3);
  EXPECT_EQ(added[0].ctry_code, 0x21);
}

TEST_F(HhGlue, CloseUnplugAndRemoveDevice) {
  connect(kKbd, 1);
  connect(kMouse, 2);
  sent.clear();
  calls.clear();
  handle_evt(BTA_HH_VC_UNPLUG_EVT, 1);
  bta_hh_co_close(1, 2);
  handle_evt(BTA_HH_CLOSE_EVT, 2, 0);
  bta_hh_co_close(2, 2);
  handle_evt(BTA_HH_CLOSE_EVT, 2, 0);  // count already 0: stays 0
  EXPECT_EQ(btapp_hh_snapshot().connected, 0u);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, VEXIF_HH_VUP_EVT);
  EXPECT_EQ(sent[0].p, evt(kKbd, 0));
  EXPECT_EQ(sent[1].id, VEXIF_HH_CLOSE_EVT);
  EXPECT_EQ(sent[1].p, evt(kMouse, 0));
  // Both devices got descriptor 40 from the sink, so two equal entries show that each call-out
  // closed its own node.
  EXPECT_EQ(std::count(node.begin(), node.end(), "close 40"), 2);
  // Devices the HID host added: removed by address only.
  tBTA_HH d{};
  std::memcpy(d.conn.bda, kKbd, 6);
  d.conn.handle = 7;
  btapp_hh_cback(BTA_HH_ADD_DEV_EVT, &d);
  d.conn.status = BTA_HH_ERR;
  d.conn.handle = 8;
  // The address is still the keyboard's, now with handle 8. Had it been kept, the second removal
  // of the keyboard below would produce a remove_dev 8.
  btapp_hh_cback(BTA_HH_ADD_DEV_EVT, &d);  // failed: not kept
  btapp_hh_remove_device(kMouse);
  btapp_hh_remove_device(kKbd);
  btapp_hh_remove_device(kKbd);
  EXPECT_EQ(calls, V{"remove_dev 7"});
}

TEST(HhNode, PlainFileIsARecorderAndAChosenIoctlFails) {
  PlatformTree tree;
  tree.write_file("/dev/bthid", "");
  // Picks the request number that is to fail; BTHID_IOCTL_DI is 3 in the recorded text, while the
  // name request, 5, goes through.
  property_set(BTHID_FAIL_IOCTL_PROPERTY, "3");
  // Hides the helper n() for the rest of this test.
  const tBTHID_OPS &n = bthid_ops();
  const int fd = n.open();
  ASSERT_GE(fd, 0);
  const uint8_t name[] = {'K', 0};
  EXPECT_EQ(n.ioctl(fd, BTHID_IOCTL_NAME, name, sizeof(name)), 0);
  EXPECT_LT(n.ioctl(fd, BTHID_IOCTL_DI, name, 1), 0);
  const uint8_t rpt[] = {0xA1, 0x02};
  EXPECT_EQ(n.write(fd, rpt, sizeof(rpt)), 2);
  n.close(fd);
  // The failed ioctl is written down as well, so a log read from the file shows the attempt and
  // not the outcome.
  EXPECT_EQ(tree.read_file("/dev/bthid"), "open\nioctl 5 4b00\nioctl 3 4b\nwrite a102\nclose\n");
  property_set(BTHID_FAIL_IOCTL_PROPERTY, "0");
}

TEST(HhNode, NoNodeGivesMinusOne) {
  PlatformTree tree;
  // The tree holds no /dev/bthid here. The glue tests above use the same -1 to stand for a missing
  // node.
  EXPECT_EQ(bthid_ops().open(), -1);
}

}  // namespace
