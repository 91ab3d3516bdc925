// The DUN and SPP glue and the data gateway's call-outs over recorders of the socket
// server, the data gateway, its call-ins and the ports (btapp_dg_set_ops), a datagram pair
// for the modem link (modem_set_ops) and a scripted serial port driver (btport_set_ops):
// events byte for byte, the queues' flow marks, the modem monitor and the redirection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bta_dg_co.h"
#include "btapp_dg.h"
#include "btapp_glue.h"
#include "btport_dev.h"
#include "gki.h"
#include "kit_hex.h"
#include "kit_wait.h"
#include "modem_link.h"
#include "platform_tree.h"
#include "properties.h"
#include "vexif_api.h"

namespace {

using V = std::vector<std::string>;
using B = std::vector<UINT8>;

struct Msg {
  int sub;
  UINT16 id;
  B b;
};

struct Rec {
  std::mutex m;  // the monitor thread records too
  kit::Signal sig;
  V calls;
  std::vector<Msg> sent;
  std::vector<B> to_port;  // bytes written to RFCOMM, a buffer each
  std::vector<B> to_fw;    // bytes sent to data channels
  std::map<int, std::pair<UINT8 *, int>> rx;  // data handle -> receive buffer
  int rx_ready = 0;
  int tx_ready = 0;
  int fw_take = -1;                  // bytes a data channel takes now; -1 all
  void (*writable_cb)(int) = nullptr;  // armed by notify_writable
  int write_result = 0;
  BT_HDR *read_buf = nullptr;
  std::deque<BT_HDR *> read_q;  // what the port holds after read_buf
  int read_result = 0;
  int attach_result = 0;
  UINT8 modem_lines = 0x0B;
  int modem_status_result = 0;
  void call(const std::string &c) {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(c);
  }
  V take() {
    std::lock_guard<std::mutex> l(m);
    return std::exchange(calls, {});
  }
  std::vector<Msg> take_sent() {
    std::lock_guard<std::mutex> l(m);
    return std::exchange(sent, {});
  }
};
Rec *rec = nullptr;

std::string s(int v) { return std::to_string(v); }
std::string h(const B &b) { return kit::hex(b.data(), b.size(), ""); }

const tBTAPP_DG_OPS kFake = {
    [](int *handle, int sub, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) {
      *handle = sub;
      rec->call("register " + s(sub));
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      std::lock_guard<std::mutex> l(rec->m);
      rec->sent.push_back(Msg{sub, id, B(p, p + len)});
      return 0;
    },
    [](int, int sub, int subport) {
      rec->call("listener " + s(sub) + " " + s(subport));
      return 0;
    },
    [](int, int sub, int subport) {
      rec->call("cancel " + s(sub) + " " + s(subport));
      return 0;
    },
    [](int, const uint8_t *buf, int len) {
      std::lock_guard<std::mutex> l(rec->m);
      rec->to_fw.emplace_back(buf, buf + len);
      return 0;
    },
    [](int dh, uint8_t *buf, int size) {
      rec->rx[dh] = {buf, size};
      rec->call("rx_buf " + s(dh) + " " + s(size));
      return 0;
    },
    [](int dh, int on) {
      rec->call("rx_flow " + s(dh) + " " + s(on));
      return 0;
    },
    [](int dh) {
      rec->call("disconnect " + s(dh));
      return 0;
    },
    [](int, int fd, int sub, int subport) {
      rec->call("attach " + s(fd) + " " + s(sub) + " " + s(subport));
      if (rec->attach_result == 0) {
        uint8_t p[VEXIF_DATA_EVT_LEN];
        vexif_build_data_evt(p, static_cast<uint16_t>(subport), fd);
        // As the server does: the node's channel is reported at once.
        (sub == SUB_DUN ? vexif_dun_ctrl_cb : vexif_dg_spp_on_rx_ctrl)(sub, VEXIF_DATA_CHAN_IND, p, sizeof(p));
      }
      return rec->attach_result;
    },
    [](int sub, int subport) { return (sub == SUB_DUN ? 9043 : 9002) + subport; },
    [](tBTA_DG_CBACK *) { rec->call("dg_enable"); },
    [] { rec->call("dg_disable"); },
    [](tBTA_SERVICE_ID svc, UINT8 sec, const char *name, UINT8 id) {
      rec->call("dg_listen " + s(svc) + " " + s(sec) + " " + name + " " + s(id));
    },
    [](const BD_ADDR a, tBTA_SERVICE_ID svc, UINT8 sec, const char *name, UINT8 id) {
      rec->call("dg_open " + kit::hex(a, 6, "") + " " + s(svc) + " " + s(sec) + " " + name + " " + s(id));
    },
    [](UINT16 hd) { rec->call("dg_close " + s(hd)); },
    [](UINT16 hd) { rec->call("dg_shutdown " + s(hd)); },
    [](UINT16) { rec->sig.update([] { ++rec->rx_ready; }); },
    [](UINT16 port) {
      rec->call("tx_ready " + s(port));
      rec->sig.update([] { ++rec->tx_ready; });
    },
    [](UINT16 port, UINT8 sig, UINT8 val) { rec->call("control " + s(port) + " " + s(sig) + " " + s(val)); },
    [](tBTA_UTL_COD *cod, UINT8 cmd) -> BOOLEAN {
      rec->call("cod " + s(cod->service) + " " + s(cmd));
      return TRUE;
    },
    [](UINT16, BT_HDR **pp) {
      *pp = std::exchange(rec->read_buf, nullptr);
      if (*pp == nullptr && !rec->read_q.empty()) {
        *pp = rec->read_q.front();
        rec->read_q.pop_front();
      }
      return rec->read_result;
    },
    [](UINT16, BT_HDR *p) {
      rec->to_port.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
      GKI_freebuf(p);
      return rec->write_result;
    },
    [](UINT16 port, UINT16 *, tPORT_STATUS *) {
      rec->call("clear_error " + s(port));
      return 0;
    },
    [](UINT16, UINT8 *p) {
      *p = rec->modem_lines;
      return rec->modem_status_result;
    },
    [](int, const uint8_t *buf, int len) {
      std::lock_guard<std::mutex> l(rec->m);
      const int n = rec->fw_take < 0 ? len : std::min(len, rec->fw_take);
      if (n > 0) rec->to_fw.emplace_back(buf, buf + n);
      return n;
    },
    [](int dh, void (*cb)(int)) {
      rec->call("writable " + s(dh));
      rec->writable_cb = cb;
      return 0;
    },
};

// The modem: one end of a datagram pair; the test holds the other.
int modem_peer = -1;
int modem_open_result = 0;  // -1: the link cannot be opened
int modem_sndbuf = 0;       // > 0: the link's send buffer, so that a modem that reads nothing fills it
const tMODEM_OPS kModem = {
    [] {
      if (modem_open_result < 0) return -1;
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
      if (modem_sndbuf > 0) {
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &modem_sndbuf, sizeof(modem_sndbuf));
        // A send that waits gives up within the bound (and the test sees the loss).
        const timeval bound{2, 0};
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
      }
      modem_peer = sv[1];
      return sv[0];
    },
    [](int fd, const uint8_t *p, size_t len) -> long { return ::send(fd, p, len, 0); },
    [](int fd, uint8_t *p, size_t cap) -> long { return ::recv(fd, p, cap, 0); },
    [](int fd) { ::close(fd); },
};

// The serial port driver: events scripted, answers recorded.
struct Driver {
  std::deque<B> events;
  std::vector<B> answers;
  int open_fd = 40;
  std::string devices;
  V nodes;
  bool signal_at_once = false;  // a queued event is taken as soon as the node may signal
} *drv = nullptr;
const tBTPORT_OPS kDriver = {
    [](const char *path) {
      rec->call(std::string("open ") + path);
      return drv->open_fd;
    },
    [](int, uint8_t r[BTPORT_EVENT_LEN]) {
      if (drv->events.empty()) return -1;
      std::memcpy(r, drv->events.front().data(), BTPORT_EVENT_LEN);
      drv->events.pop_front();
      return 0;
    },
    [](int, const uint8_t r[BTPORT_ANSWER_LEN]) {
      drv->answers.emplace_back(r, r + BTPORT_ANSWER_LEN);
      return 0;
    },
    [](int fd, int signo) {
      rec->call("async " + s(fd) + " " + s(signo));
      if (drv->signal_at_once && !drv->events.empty()) btport_status_event(fd);
      return 0;
    },
    [](const char *path, int major, int minor) {
      drv->nodes.push_back(std::string(path) + " " + s(major) + ":" + s(minor));
      return 0;
    },
    [](char *buf, size_t cap) {
      const size_t n = std::min(cap, drv->devices.size());
      std::memcpy(buf, drv->devices.data(), n);
      return static_cast<int>(n);
    },
    [](int fd) { rec->call("close " + s(fd)); },
    [](int fd) { rec->call("release " + s(fd)); },
};

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

class DgGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) pools_.push_back(GKI_poolfreecount(i));
    rec = &rec_;
    drv = &drv_;
    modem_open_result = 0;
    modem_sndbuf = 0;
    btapp_dg_set_ops(&kFake);
    modem_set_ops(&kModem);
    btport_set_ops(&kDriver);
  }
  void TearDown() override {
    smd_reset();
    btapp_dg_reset();
    if (modem_peer >= 0) ::close(std::exchange(modem_peer, -1));
    btapp_dg_set_ops(nullptr);
    modem_set_ops(nullptr);
    btport_set_ops(nullptr);
    for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i)
      EXPECT_EQ(GKI_poolfreecount(i), pools_[i]) << "pool " << int(i) << " as found";
    rec = nullptr;
    drv = nullptr;
  }
  // Init, the enable event and the three DUN listens (handles 1-3), SPP id 0 on handle 4.
  void start(bool redirect = false) {
    property_set("service.zelk.bt.btport_redir_on", redirect ? "1" : "0");
    btapp_dg_init();
    bta_dg_cback(BTA_DG_ENABLE_EVT, nullptr);
    rec_.take();
    rec_.take_sent();
  }
  static void ev(tBTA_DG_EVT e, UINT16 handle, UINT8 id) {
    tBTA_DG d{};
    d.listen.handle = handle;
    d.listen.app_id = id;
    bta_dg_cback(e, &d);
  }
  static void open_ev(UINT16 handle, UINT8 id, UINT8 svc) {
    tBTA_DG d{};
    std::memcpy(d.open.bd_addr, kPeer, 6);
    d.open.handle = handle;
    d.open.service = svc;
    d.open.app_id = id;
    bta_dg_cback(BTA_DG_OPEN_EVT, &d);
  }
  static void local(void (*cb)(int, uint16_t, uint8_t *, int), UINT16 id, UINT16 subport, int dh) {
    uint8_t p[VEXIF_DATA_EVT_LEN];
    vexif_build_data_evt(p, subport, dh);
    cb(0, id, p, sizeof(p));
  }
  static void req(void (*cb)(int, uint16_t, uint8_t *, int), UINT16 id, B p) {
    cb(0, id, p.data(), static_cast<int>(p.size()));
  }
  // The channel's bytes arrive in its receive buffer, as the server reads them.
  static void chan_data(void (*cb)(int, uint8_t *, int), int dh, const B &bytes) {
    auto [buf, size] = rec->rx.at(dh);
    ASSERT_LE(static_cast<int>(bytes.size()), size);
    if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
    cb(dh, buf, static_cast<int>(bytes.size()));
  }
  // An SPP connection of id on port handle 20 + id, open with data channel 70 + id.
  void spp_up(UINT8 id, UINT16 mtu = 990) {
    bta_dg_co_init(static_cast<UINT16>(20 + id), id);
    bta_dg_co_open(static_cast<UINT16>(20 + id), id, BTA_DG_SPP, mtu);
    open_ev(static_cast<UINT16>(10 + id), id, BTA_DG_SPP);
    local(vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CHAN_IND, id, 70 + id);
    rec_.take();
    rec_.take_sent();
  }
  // The port holds these texts, a buffer each, for the call-outs' reads.
  void port_holds(std::initializer_list<const char *> texts) {
    for (const char *text : texts) {
      auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
      p->offset = 8;
      p->len = static_cast<UINT16>(std::strlen(text));
      std::memcpy(p->data + p->offset, text, p->len);
      rec_.read_q.push_back(p);
    }
  }
  // The rx path until DUN id 5's queue (port 30) is empty.
  static void drain_dun5(UINT16 mtu) {
    for (;;) {
      btapp_dg_lock();
      const int n = btui_dg_cb[5].rx_q.count;
      btapp_dg_unlock();
      if (n == 0) return;
      bta_dg_co_rx_path(30, 5, mtu);
    }
  }
  Rec rec_;
  Driver drv_;
  PlatformTree tree_;
  std::vector<UINT16> pools_;
};

TEST_F(DgGlue, EnableRegistersBothAndEnablesDunAfterThirdListen) {
  property_set("service.zelk.bt.btport_redir_on", "0");
  btapp_dg_init();
  EXPECT_EQ(rec_.take(), V{"dg_enable"});
  bta_dg_cback(BTA_DG_ENABLE_EVT, nullptr);
  EXPECT_EQ(rec_.take(), (V{"register 11", "register 13", "cod 16896 2"}));
  req(vexif_dun_ctrl_cb, VEXIF_DG_ENABLE, {});
  EXPECT_EQ(rec_.take(), (V{"dg_listen 2 55 Dial-up Networking 5", "dg_listen 2 55 Dial-up Networking 6",
                            "dg_listen 2 55 Dial-up Networking 7"}));
  V seen;
  for (UINT8 id = 5; id <= 7; ++id) {
    ev(BTA_DG_LISTEN_EVT, id - 4, id);
    for (auto &m : rec_.take_sent()) seen.push_back(s(m.sub) + " " + s(m.id) + " " + h(m.b));
  }
  EXPECT_EQ(seen, (V{"11 4571 05", "11 4571 06", "11 4571 07", "11 4569 "}));
  // A later listen finding all three set reports enabled again.
  ev(BTA_DG_LISTEN_EVT, 2, 6);
  auto again = rec_.take_sent();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].id, VEXIF_DG_ENABLE_EVT);
  req(vexif_dun_ctrl_cb, VEXIF_DG_DISABLE, {});
  EXPECT_EQ(rec_.take(), (V{"cancel 11 0", "dg_shutdown 1", "cancel 11 1", "dg_shutdown 2", "cancel 11 2",
                            "dg_shutdown 3"}));
  auto dis = rec_.take_sent();
  ASSERT_EQ(dis.size(), 1u);
  EXPECT_EQ(dis[0].id, VEXIF_DG_DISABLE_EVT);
}

TEST_F(DgGlue, RedirectionRefusesItsIdsAndHidesDunListens) {
  drv_.devices = "Character devices:\n  1 mem\n250 BtPort\n\nBlock devices:\n251 BtPort\n";
  start(true);
  EXPECT_EQ(drv_.nodes, (V{"/dev/BtPort0 250:0", "/dev/BtPort1 250:1"}));
  req(vexif_dun_ctrl_cb, VEXIF_DG_ENABLE, {});
  EXPECT_EQ(rec_.take().back(), "dg_listen 1 0 Serial Port 4");
  ev(BTA_DG_LISTEN_EVT, 1, 5);
  ev(BTA_DG_LISTEN_EVT, 4, 4);
  EXPECT_TRUE(rec_.take_sent().empty());
  struct {
    void (*cb)(int, uint16_t, uint8_t *, int);
    UINT16 id;
    B params;
  } refused[] = {
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_LISTEN, {0, 4, 'x', 0}},
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_OPEN, {1, 2, 3, 4, 5, 6, 0, 4, 0}},
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_CLOSE, {4}},
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_SHUTDOWN, {9}},
      {vexif_dun_ctrl_cb, VEXIF_DG_CLOSE, {7}},
      {vexif_dun_ctrl_cb, VEXIF_DG_CLOSE, {4}},
  };
  for (auto &r : refused) {
    req(r.cb, r.id, r.params);
    EXPECT_TRUE(rec_.take().empty()) << std::hex << r.id;
  }
}

TEST_F(DgGlue, ShortRequestsAreDropped) {
  start();
  struct {
    void (*cb)(int, uint16_t, uint8_t *, int);
    UINT16 id;
    int len;
  } cases[] = {
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_LISTEN, 1},       {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_OPEN, 7},
      {vexif_dg_spp_on_rx_ctrl, VEXIF_DG_CLOSE, 0},        {vexif_dun_ctrl_cb, VEXIF_DG_RIL_FLOW_CTRL_REQ, 7},
      {vexif_dun_ctrl_cb, VEXIF_DATA_CHAN_IND, 5},         {vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CHAN_IND, 0},
      {vexif_dun_ctrl_cb, VEXIF_DISC_RX_BUF_PENDING, 4},
  };
  for (auto &c : cases) {
    B p(static_cast<size_t>(c.len), 1);
    c.cb(0, c.id, p.data(), c.len);
    EXPECT_TRUE(rec_.take().empty()) << std::hex << c.id;
    EXPECT_TRUE(rec_.take_sent().empty()) << std::hex << c.id;
  }
}

TEST_F(DgGlue, SppListenOpenCloseByteExactWithTheDataGatewayHandle) {
  start();
  // The name is cut at 35 characters even without its terminator.
  B listen = {0, 2};
  for (int i = 0; i < 40; ++i) listen.push_back('a' + i % 26);
  req(vexif_dg_spp_on_rx_ctrl, VEXIF_DG_LISTEN, listen);
  EXPECT_EQ(rec_.take(), V{"dg_listen 1 0 abcdefghijklmnopqrstuvwxyzabcdefghi 2"});
  ev(BTA_DG_LISTEN_EVT, 3, 2);
  auto l = rec_.take_sent();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(s(l[0].sub) + " " + s(l[0].id) + " " + h(l[0].b), "13 4571 02");

  EXPECT_EQ(bta_dg_co_init(22, 2), 0x22);
  bta_dg_co_open(22, 2, BTA_DG_SPP, 990);
  EXPECT_EQ(rec_.take(), V{"control 22 3 3"});
  open_ev(3, 2, BTA_DG_SPP);
  EXPECT_EQ(rec_.take(), V{"listener 13 2"});
  auto o = rec_.take_sent();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].id, VEXIF_DG_OPEN_EVT);
  EXPECT_EQ(h(o[0].b), "001BDC010203" "00" "02" + std::string(64, '0') + "00");

  local(vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CHAN_IND, 2, 72);
  // The attach asks the data gateway for what the peer sent meanwhile.
  EXPECT_EQ(rec_.take(), (V{"rx_buf 72 990", "tx_ready 22"}));
  // The close names the data gateway's handle of the connection, not its RFCOMM port.
  req(vexif_dg_spp_on_rx_ctrl, VEXIF_DG_CLOSE, {2});
  EXPECT_EQ(rec_.take(), V{"dg_close 3"});
  ev(BTA_DG_CLOSE_EVT, 3, 2);
  auto c = rec_.take_sent();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(s(c[0].id) + " " + h(c[0].b), s(VEXIF_DG_CLOSE_EVT) + " 0200");
  // A close of an id with no connection any more is not passed on.
  req(vexif_dg_spp_on_rx_ctrl, VEXIF_DG_CLOSE, {2});
  EXPECT_TRUE(rec_.take().empty());
  // The channel's end hands its pending receive buffer back.
  local(vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CH_DISC_IND, 2, 72);
  tVEXIF_RX_BUF_PENDING pend{72, rec_.rx.at(72).first, 990};
  vexif_dg_spp_on_rx_ctrl(0, VEXIF_DISC_RX_BUF_PENDING, reinterpret_cast<uint8_t *>(&pend), sizeof(pend));
}

TEST_F(DgGlue, SppCloseWithoutDataChannelCancelsTheListener) {
  start();
  bta_dg_co_open(21, 1, BTA_DG_SPP, 500);
  open_ev(2, 1, BTA_DG_SPP);
  rec_.take();
  rec_.take_sent();
  ev(BTA_DG_CLOSE_EVT, 2, 1);
  EXPECT_EQ(rec_.take(), V{"cancel 13 1"});
}

TEST_F(DgGlue, SppQueueStopsAtTenAndResumesAtNine) {
  start();
  spp_up(1);
  for (int i = 0; i < 10; ++i) chan_data(vexif_dg_spp_on_rx_data, 71, B{static_cast<UINT8>(i), 0xAA});
  V calls = rec_.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rx_flow 71 0"), 1);
  EXPECT_EQ(rec_.rx_ready, 10);
  // A count the rx path took before the channel filled the queue again is out of date: the
  // queue as it is now decides.
  btapp_dg_spp_tx_dequeued(1, nullptr, 6);
  EXPECT_TRUE(rec_.take().empty());
  bta_dg_co_rx_path(21, 1, 990);
  EXPECT_EQ(rec_.take(), (V{"rx_flow 71 1"}));
  while (btui_dg_cb[1].rx_q.count > 0) bta_dg_co_rx_path(21, 1, 990);
  ASSERT_EQ(rec_.to_port.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rec_.to_port[i], (B{static_cast<UINT8>(i), 0xAA}));
  // An empty read queues nothing and gives the channel a fresh buffer.
  chan_data(vexif_dg_spp_on_rx_data, 71, B{});
  EXPECT_EQ(btui_dg_cb[1].rx_q.count, 0);
  EXPECT_EQ(rec_.take(), V{"rx_buf 71 990"});
}

TEST_F(DgGlue, PeerDataToTheChannelAndLineErrors) {
  start();
  spp_up(0);
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 10;
  p->len = 3;
  std::memcpy(p->data + 10, "abc", 3);
  rec_.read_buf = p;
  bta_dg_co_tx_path(20, 0);
  ASSERT_EQ(rec_.to_fw.size(), 1u);
  EXPECT_EQ(rec_.to_fw[0], (B{'a', 'b', 'c'}));
  // A read error: cleared, nothing delivered.
  rec_.read_result = PORT_LINE_ERROR;
  bta_dg_co_tx_path(20, 0);
  EXPECT_EQ(rec_.take(), V{"clear_error 20"});
  // A write with a line error: cleared, the port keeps the buffer (freed once).
  rec_.write_result = PORT_LINE_ERROR;
  chan_data(vexif_dg_spp_on_rx_data, 70, B{1, 2, 3});
  rec_.take();
  bta_dg_co_rx_path(20, 0, 990);
  EXPECT_EQ(rec_.take(), V{"clear_error 20"});
}

// A data channel that takes only part of the peer's bytes never holds the task: the rest is
// kept and the port is not read (its flow holds the peer) until the channel has room; then
// the kept bytes go first and every byte arrives once, in order.
TEST_F(DgGlue, SppChannelThatTakesPartHoldsThePortNotTheTask) {
  start();
  spp_up(0);
  port_holds({"first", "second", "third"});
  rec_.fw_take = 3;
  bta_dg_co_tx_path(20, 0);
  EXPECT_EQ(rec_.take(), V{"writable 70"});
  EXPECT_EQ(rec_.read_q.size(), 2u) << "the port keeps what follows";
  ASSERT_NE(rec_.writable_cb, nullptr);
  // Room for a little: the kept rest goes first, the next buffer in part, the last waits.
  rec_.writable_cb(70);
  EXPECT_EQ(rec_.take(), V{"tx_ready 20"});
  bta_dg_co_tx_path(20, 0);
  EXPECT_EQ(rec_.take(), V{"writable 70"});
  EXPECT_EQ(rec_.read_q.size(), 1u);
  rec_.fw_take = -1;
  rec_.writable_cb(70);
  EXPECT_EQ(rec_.take(), V{"tx_ready 20"});
  bta_dg_co_tx_path(20, 0);
  EXPECT_TRUE(rec_.take().empty());
  EXPECT_TRUE(rec_.read_q.empty());
  std::string got;
  for (const B &b : rec_.to_fw) got.append(b.begin(), b.end());
  EXPECT_EQ(got, "firstsecondthird");
  // A writable report after the channel is gone asks for nothing.
  rec_.writable_cb(70);
  EXPECT_TRUE(rec_.take().empty());
}

// Peer bytes that come before the framework attaches the connection's data channel are
// left in the port, not read and dropped; the attach asks for them and one pull takes all
// the port holds, in order.
TEST_F(DgGlue, PeerBytesBeforeTheDataChannelWaitInThePort) {
  start();
  bta_dg_co_init(21, 1);
  bta_dg_co_open(21, 1, BTA_DG_SPP, 990);
  open_ev(11, 1, BTA_DG_SPP);
  rec_.take();
  rec_.take_sent();
  port_holds({"first", "second", "third"});
  bta_dg_co_tx_path(21, 1);
  EXPECT_TRUE(rec_.to_fw.empty());
  EXPECT_EQ(rec_.read_q.size(), 3u);
  local(vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CHAN_IND, 1, 71);
  EXPECT_EQ(rec_.take(), (V{"rx_buf 71 990", "tx_ready 21"}));
  bta_dg_co_tx_path(21, 1);
  ASSERT_EQ(rec_.to_fw.size(), 3u);
  EXPECT_EQ(rec_.to_fw[0], (B{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(rec_.to_fw[2], (B{'t', 'h', 'i', 'r', 'd'}));
  EXPECT_TRUE(rec_.read_q.empty());
}

TEST_F(DgGlue, MtuAboveThePoolGetsNoReceiveBuffer) {
  start();
  bta_dg_co_open(20, 0, BTA_DG_SPP, 1687);
  open_ev(1, 0, BTA_DG_SPP);
  rec_.take();
  local(vexif_dg_spp_on_rx_ctrl, VEXIF_DATA_CHAN_IND, 0, 70);
  // No receive buffer; the peer's direction still works.
  EXPECT_EQ(rec_.take(), V{"tx_ready 20"});
  EXPECT_TRUE(rec_.rx.empty());
}

TEST_F(DgGlue, DunChannelCountFallsAsTheRxPathTakesItsBuffers) {
  modem_open_result = -1;  // the modem plays no part here
  start();
  bta_dg_co_init(30, 5);
  bta_dg_co_open(30, 5, BTA_DG_DUN, 990);
  open_ev(1, 5, BTA_DG_DUN);
  EXPECT_EQ(rec_.take(), V{"listener 11 0"});
  auto o = rec_.take_sent();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].sub, SUB_DUN);
  EXPECT_EQ(o[0].b[7], 5);
  EXPECT_EQ(dport_cb[0].data_port, 9043);
  local(vexif_dun_ctrl_cb, VEXIF_DATA_CHAN_IND, 0, 80);
  rec_.take();
  for (int i = 0; i < 10; ++i) chan_data(vexif_dun_ppp_data_cb, 80, B{0x7E, static_cast<UINT8>(i)});
  EXPECT_EQ(dport_cb[0].buf_queued, 10u);
  V calls = rec_.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rx_flow 80 0"), 1);
  // The tenth stopped reception; taking one (nine queued) resumes it, for good.
  bta_dg_co_rx_path(30, 5, 990);
  EXPECT_EQ(dport_cb[0].buf_queued, 9u);
  EXPECT_EQ(rec_.take(), V{"rx_flow 80 1"});
  for (int i = 0; i < 9; ++i) bta_dg_co_rx_path(30, 5, 990);
  EXPECT_EQ(dport_cb[0].buf_queued, 0u);
  EXPECT_EQ(dun_buf_total_cnt, 0u);
  EXPECT_EQ(rec_.to_port.size(), 10u);
  // Data of a handle no sub-port has is freed.
  rec_.rx[99] = rec_.rx.at(80);
  chan_data(vexif_dun_ppp_data_cb, 80, B{1});
  local(vexif_dun_ctrl_cb, VEXIF_DATA_CH_DISC_IND, 0, 80);
  EXPECT_EQ(dport_cb[0].data_ch, -1);
  uint8_t stray[4] = {1, 2, 3, 4};
  vexif_dun_ppp_data_cb(80, stray, 4);
  ev(BTA_DG_CLOSE_EVT, 1, 5);
  auto c = rec_.take_sent();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(h(c[0].b), "0500");
}

TEST_F(DgGlue, ConnectRewrite) {
  struct {
    std::string in, out;
    bool parsed;
  } cases[] = {
      {"\r\nCONNECT\r\n", "\r\nCONNECT 115200\r\n", true},
      {"\r\nconnect 9600\r\n~\x7d\x23", "\r\nCONNECT 115200\r\n~\x7d\x23", true},
      {"\r\nCoNnEcT", "\r\nCONNECT 115200\r\n", true},
      {"\r\nOK\r\n", "\r\nOK\r\n", false},
      {"\r\nCONNEC", "\r\nCONNEC", false},
      {"CONNECT\r\n", "CONNECT\r\n", false},
  };
  for (auto &c : cases) {
    UINT8 buf[64] = {};
    std::memcpy(buf, c.in.data(), c.in.size());
    UINT8 parsed = 0;
    const int n = smd_rewrite_connect(buf, static_cast<int>(c.in.size()), sizeof(buf), &parsed);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), c.out) << kit::hex(reinterpret_cast<const UINT8 *>(c.in.data()), c.in.size(), "");
    EXPECT_EQ(parsed, c.parsed ? 1 : 0);
  }
}

TEST_F(DgGlue, ModemPathOneOwnerConnectAndChunks) {
  start();
  bta_dg_co_init(30, 5);
  bta_dg_co_open(30, 5, BTA_DG_DUN, 600);
  EXPECT_EQ(rec_.take(), V{"control 30 3 3"});
  ASSERT_GE(modem_peer, 0);
  EXPECT_EQ(smd_state().owner, 5);
  // A second DUN link gets no modem and no DTR/RTS.
  const int peer = modem_peer;
  bta_dg_co_init(31, 6);
  bta_dg_co_open(31, 6, BTA_DG_DUN, 1000);
  EXPECT_TRUE(rec_.take().empty());
  EXPECT_EQ(modem_peer, peer);

  // The peer dials: the modem gets the bytes; the second link's bytes go nowhere.
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 0;
  p->len = 8;
  std::memcpy(p->data, "ATD*99#\r", 8);
  rec_.read_buf = p;
  bta_dg_co_tx_path(30, 5);
  char got[32] = {};
  ASSERT_EQ(::recv(modem_peer, got, sizeof(got), 0), 8);
  EXPECT_STREQ(got, "ATD*99#\r");

  // The answer is rewritten once, keeping the PPP bytes of the same read; a full read of
  // 1672 bytes with an mtu of 600 becomes three buffers in order; a second CONNECT passes
  // unchanged.
  std::string first = "\r\nCONNECT\r\n~\x7e";
  std::string big(1672, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string second = "\r\nCONNECT\r\n";
  for (auto *d : {&first, &big, &second}) ASSERT_EQ(::send(modem_peer, d->data(), d->size(), 0), (ssize_t)d->size());
  ASSERT_TRUE(rec_.sig.wait([] { return rec->rx_ready >= 5; }));
  drain_dun5(600);
  ASSERT_EQ(rec_.to_port.size(), 5u);
  EXPECT_EQ(std::string(rec_.to_port[0].begin(), rec_.to_port[0].end()), "\r\nCONNECT 115200\r\n~\x7e");
  std::string joined;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(rec_.to_port[i].size(), i < 3 ? 600u : 472u);
    joined.append(rec_.to_port[i].begin(), rec_.to_port[i].end());
  }
  EXPECT_EQ(joined, big);
  EXPECT_EQ(std::string(rec_.to_port[4].begin(), rec_.to_port[4].end()), second);

  // Closing the second link leaves the modem; closing the owner ends the monitor first.
  bta_dg_co_close(31, 6);
  EXPECT_EQ(smd_state().owner, 5);
  bta_dg_co_close(30, 5);
  EXPECT_EQ(smd_state().fd, -1);
  EXPECT_FALSE(smd_state().monitor);
}

TEST_F(DgGlue, ModemReadsStopAboveTheHighMarkAndResumeAtSix) {
  start();
  bta_dg_co_init(30, 5);
  bta_dg_co_open(30, 5, BTA_DG_DUN, 100);
  for (int i = 0; i < 12; ++i) {
    const char d[2] = {'A', static_cast<char>('a' + i)};
    ASSERT_EQ(::send(modem_peer, d, 2, 0), 2);
  }
  ASSERT_TRUE(rec_.sig.wait([] { return rec->rx_ready >= 10; }));
  for (int i = 0; i < 4; ++i) bta_dg_co_rx_path(30, 5, 100);
  // Drained to six: the monitor reads the last two.
  ASSERT_TRUE(rec_.sig.wait([] { return rec->rx_ready >= 12 + 3; }));
  drain_dun5(100);
  ASSERT_EQ(rec_.to_port.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(rec_.to_port[i], (B{'A', static_cast<UINT8>('a' + i)}));
  EXPECT_EQ(smd_state().flow_state, 2);
  bta_dg_co_close(30, 5);
}

// A modem that takes no more never holds the task: the peer's datagram it refused is kept
// and the rest stays in the port (whose flow holds the peer); once the modem reads, the
// monitor asks for the bytes again, and every datagram reaches the modem once, in order.
TEST_F(DgGlue, FullModemHoldsThePortNotTheTask) {
  modem_sndbuf = 4096;
  start();
  bta_dg_co_init(30, 5);
  bta_dg_co_open(30, 5, BTA_DG_DUN, 1000);
  ASSERT_GE(modem_peer, 0);
  constexpr int kBufs = 24;
  for (int i = 0; i < kBufs; ++i) {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    p->offset = 0;
    p->len = 1000;
    std::memset(p->data, 'a' + i, p->len);
    rec_.read_q.push_back(p);
  }
  std::vector<B> got;
  auto modem_reads = [&] {
    UINT8 b[2048];
    for (ssize_t n; (n = ::recv(modem_peer, b, sizeof(b), MSG_DONTWAIT)) > 0;) got.emplace_back(b, b + n);
  };
  bta_dg_co_tx_path(30, 5);
  EXPECT_FALSE(rec_.read_q.empty()) << "the modem took everything: no hold was tried";
  EXPECT_GT(smd_state().out_pending, 0u);
  for (int seen = 0; !rec_.read_q.empty() || smd_state().out_pending > 0;) {
    modem_reads();
    ASSERT_TRUE(rec_.sig.wait([&] { return rec->tx_ready > seen; })) << got.size() << " datagrams arrived";
    seen = rec_.tx_ready;
    bta_dg_co_tx_path(30, 5);  // as the data gateway answers bta_dg_ci_tx_ready
  }
  modem_reads();
  ASSERT_EQ(got.size(), static_cast<size_t>(kBufs));
  for (int i = 0; i < kBufs; ++i) EXPECT_EQ(got[i], B(1000, static_cast<UINT8>('a' + i))) << i;
  bta_dg_co_close(30, 5);
  EXPECT_EQ(smd_state().out_pending, 0u);
}

TEST_F(DgGlue, ModemLinkThatCannotOpenLeavesNoDtrRts) {
  modem_open_result = -1;
  start();
  bta_dg_co_open(30, 5, BTA_DG_DUN, 1000);
  EXPECT_TRUE(rec_.take().empty());
  EXPECT_EQ(smd_state().fd, -1);
  EXPECT_TRUE(tree_.log_contains("Phonet socket open failed"));
}

TEST_F(DgGlue, ModemLinesBothWays) {
  start();
  bta_dg_co_init(30, 5);
  // Peer lines to the framework: values limited to the signals present.
  bta_dg_co_control(30, 5, 0x03, 0x0F);
  auto m = rec_.take_sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(s(m[0].id) + " " + h(m[0].b), s(VEXIF_DG_RIL_FLOW_CTRL_EVT) + " 0300000003000000");
  // Framework lines to the peer: one call per changed bit present, in bit order.
  req(vexif_dun_ctrl_cb, VEXIF_DG_RIL_FLOW_CTRL_REQ, {0x0F, 0, 0, 0, 0x09, 0, 0, 0});
  EXPECT_EQ(rec_.take(), (V{"control 30 1 1", "control 30 8 8"}));
  req(vexif_dun_ctrl_cb, VEXIF_DG_RIL_FLOW_CTRL_REQ, {0x0F, 0, 0, 0, 0x09, 0, 0, 0});
  EXPECT_TRUE(rec_.take().empty());
  req(vexif_dun_ctrl_cb, VEXIF_DG_RIL_FLOW_CTRL_REQ, {0x02, 0, 0, 0, 0x0B, 0, 0, 0});
  EXPECT_EQ(rec_.take(), (V{"control 30 2 2"}));
}

TEST_F(DgGlue, RedirectedSppNodeCarriesDataAndStatus) {
  drv_.devices = "Character devices:\n250 BtPort\n";
  start(true);
  bta_dg_co_init(24, 4);
  bta_dg_co_open(24, 4, BTA_DG_SPP, 990);
  rec_.take();
  open_ev(5, 4, BTA_DG_SPP);
  EXPECT_EQ(rec_.take(), (V{"open /dev/BtPort1", "async 40 10", "attach 40 13 4", "rx_buf 40 990", "tx_ready 24"}));
  auto o = rec_.take_sent();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].b[40], 1);
  // Event 5: the lines to the peer whole, CTS enables delivery, answered {1, 0}. Until then
  // nothing is read from RFCOMM.
  btui_dg_cb[4].tx_enabled = 0;
  auto *held = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  held->offset = 0;
  held->len = 1;
  rec_.read_buf = held;
  bta_dg_co_tx_path(24, 4);
  EXPECT_EQ(rec_.read_buf, held);
  rec_.read_buf = nullptr;
  GKI_freebuf(held);
  drv_.events.push_back(B{5, 0, 0, 0, 0x03, 0});
  btport_status_event(40);
  EXPECT_EQ(rec_.take(), (V{"control 24 15 3", "tx_ready 24"}));
  EXPECT_EQ(btui_dg_cb[4].tx_enabled, 1u);
  // Event 6: the peer's lines, or status 0 when they cannot be read.
  drv_.events.push_back(B{6, 0, 0, 0, 0, 0});
  btport_status_event(40);
  rec_.modem_status_result = 1;
  drv_.events.push_back(B{6, 0, 0, 0, 0, 0});
  btport_status_event(40);
  ASSERT_EQ(drv_.answers.size(), 3u);
  EXPECT_EQ(h(drv_.answers[0]), "0100000000000000");
  EXPECT_EQ(h(drv_.answers[1]), "010000000B000000");
  EXPECT_EQ(h(drv_.answers[2]), "0000000000000000");
  // A descriptor of no redirection is not asked.
  drv_.events.push_back(B{5, 0, 0, 0, 0, 0});
  btport_status_event(41);
  EXPECT_EQ(drv_.events.size(), 1u);
  drv_.events.clear();
  ev(BTA_DG_CLOSE_EVT, 5, 4);
  EXPECT_EQ(rec_.take(), (V{"release 40", "disconnect 40"}));
  auto c = rec_.take_sent();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(h(c[0].b), "0401");
  tVEXIF_RX_BUF_PENDING pend{40, rec_.rx.at(40).first, 990};
  vexif_dg_spp_on_rx_ctrl(0, VEXIF_DISC_RX_BUF_PENDING, reinterpret_cast<uint8_t *>(&pend), sizeof(pend));
}

// A driver that signals the moment the node may signal: the record is answered, not left
// unread because the redirection was not on record yet.
TEST_F(DgGlue, ARecordSignalledAtTheRedirectionsStartIsAnswered) {
  drv_.devices = "Character devices:\n250 BtPort\n";
  start(true);
  bta_dg_co_init(24, 4);
  bta_dg_co_open(24, 4, BTA_DG_SPP, 990);
  rec_.take();
  drv_.signal_at_once = true;
  drv_.events.push_back(B{6, 0, 0, 0, 0, 0});
  open_ev(5, 4, BTA_DG_SPP);
  EXPECT_TRUE(drv_.events.empty());
  ASSERT_EQ(drv_.answers.size(), 1u);
  EXPECT_EQ(h(drv_.answers[0]), "010000000B000000");
  rec_.take();
  rec_.take_sent();
  ev(BTA_DG_CLOSE_EVT, 5, 4);
  rec_.take();
  rec_.take_sent();
  tVEXIF_RX_BUF_PENDING pend{40, rec_.rx.at(40).first, 990};
  vexif_dg_spp_on_rx_ctrl(0, VEXIF_DISC_RX_BUF_PENDING, reinterpret_cast<uint8_t *>(&pend), sizeof(pend));
}

TEST_F(DgGlue, FailedRedirectionClosesTheConnection) {
  start(true);
  for (int attach : {0, 1}) {
    drv_.open_fd = attach == 0 ? -1 : 40;  // the node cannot be opened, or not attached
    rec_.attach_result = attach;
    bta_dg_co_open(30, 5, BTA_DG_DUN, 990);
    rec_.take();
    open_ev(1, 5, BTA_DG_DUN);
    V calls = rec_.take();
    EXPECT_EQ(calls.back(), "dg_close 1");
    EXPECT_TRUE(rec_.take_sent().empty()) << "no open event";
    bta_dg_co_close(30, 5);
    ev(BTA_DG_CLOSE_EVT, 1, 5);
    auto c = rec_.take_sent();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(h(c[0].b), "0501");
    EXPECT_EQ(dun_nbr_open_ports, 0);
  }
}

// A fuzz finding: a DUN service on a serial port id made a sub-port index of -5.
TEST_F(DgGlue, ServiceOutsideItsIdsGetsNoDataPath) {
  start();
  bta_dg_co_open(22, 2, BTA_DG_DUN, 990);
  bta_dg_co_open(30, 5, BTA_DG_SPP, 990);
  EXPECT_TRUE(rec_.take().empty()) << "no DTR/RTS, no modem";
  EXPECT_EQ(smd_state().fd, -1);
  EXPECT_EQ(btui_dg_cb[2].service, BTA_DG_SPP);
  open_ev(3, 2, BTA_DG_DUN);
  EXPECT_EQ(rec_.take(), V{"listener 13 2"});
  ev(BTA_DG_CLOSE_EVT, 3, 2);
  EXPECT_EQ(dun_nbr_open_ports, 0);
  bta_dg_co_close(22, 2);
}

TEST(BtportDevices, MajorNumberOfTheCharacterSection) {
  struct {
    std::string text;
    int major;
  } cases[] = {
      {"Character devices:\n  1 mem\n 10 misc\n250 BtPort\n\nBlock devices:\n  8 sd\n", 250},
      {"Character devices:\n  1 mem\n\nBlock devices:\n251 BtPort\n", -1},
      {"251 BtPort\nCharacter devices:\n", -1},
      {"Character devices:\n250 BtPortX\n251 BtPor\n", -1},
      {"Character devices:\n" + std::string(100, ' ') + "7 BtPort\n252 BtPort", 252},
      {"Character devices:\n99999999999999 BtPort\n", -1},
      {"Character devices:\nBtPort\n 12 BtPort\r\n", 12},
      {"", -1},
  };
  for (auto &c : cases) EXPECT_EQ(btport_parse_major(c.text.data(), c.text.size()), c.major) << c.text;
  uint32_t type = 0;
  uint16_t bits = 0;
  const uint8_t rec6[6] = {6, 0, 0, 0, 0x0F, 0x80};
  EXPECT_TRUE(btport_decode_event(rec6, 6, &type, &bits));
  EXPECT_EQ(type, 6u);
  EXPECT_EQ(bits, 0x800F);
  EXPECT_FALSE(btport_decode_event(rec6, 5, &type, &bits));
}

}  // namespace
