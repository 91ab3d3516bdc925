// The socket server's parts without its thread: the reader on a socketpair, fixed senders,
// local event blocks, ports, the registry's checks, the tunnel's dispatch and the allow-list;
// slots held by clients that have gone, and the data listeners a detach or an accept ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dtun_api.h"
#include "local_socket.h"
#include "platform_tree.h"
#include "properties.h"
#include "vexif_int.h"

namespace {

struct Call {
  int handle;
  uint16_t msg_id;
  std::string params;
};
std::vector<Call> calls;
std::vector<Call> data_calls;

void ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len) {
  calls.push_back({handle, msg_id, std::string(reinterpret_cast<char *>(params), len)});
}
void data_cb(int handle, uint8_t *buf, int len) {
  data_calls.push_back({handle, 0, std::string(reinterpret_cast<char *>(buf), len)});
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

std::string msg(uint16_t id, uint16_t len_field, uint16_t sub, const std::string &params) {
  std::string s(6, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(s.data());
  vexif_put_u16(p, id);
  vexif_put_u16(p + 2, len_field);
  vexif_put_u16(p + 4, sub);
  return s + params;
}

class VexifServer : public ::testing::Test {
 protected:
  void SetUp() override {
    vexif_reset_for_test();
    calls.clear();
    data_calls.clear();
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  // A connected pair: first is the server's end, second the client's.
  std::pair<int, int> pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[1]);
    return {sv[0], sv[1]};
  }
  void put(int fd, const std::string &s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string take(int fd, size_t n) {
    std::string s;
    while (s.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char b[4096];
      ssize_t r = ::read(fd, b, std::min(sizeof(b), n - s.size()));
      if (r <= 0) break;
      s.append(b, r);
    }
    return s;
  }
  bool closed(int fd) {
    char b;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1 && ::read(fd, &b, 1) == 0;
  }
  // Registers a client of sub over a socketpair; the client's end.
  int attach(uint16_t sub, int *server_end = nullptr) {
    auto [s, c] = pair();
    put(c, msg(VEXIF_REGISTER_SUBSYS_REQ, 2, sub, ""));
    EXPECT_TRUE(vexif_ctrl_register_client(s));
    EXPECT_EQ(take(c, 8), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    if (server_end != nullptr) *server_end = s;
    return c;
  }

  std::vector<int> fds_;
};

TEST_F(VexifServer, RegistrationStatuses) {
  int h = -99;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, data_cb, ctrl_cb), 0);
  EXPECT_EQ(h, SUB_AG);
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, data_cb, ctrl_cb), 0);
  attach(SUB_AG);
  struct Case {
    std::string request;
    int status;  // -1: no reply at all
  } cases[] = {
      {msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_AG, ""), VEXIF_REG_BUSY},
      {msg(VEXIF_UNREGISTER_SUBSYS_REQ, 2, SUB_AG, ""), VEXIF_REG_PROTOCOL_ERROR},
      {msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_SCO, ""), VEXIF_REG_NOT_REGISTERED},
      {msg(VEXIF_REGISTER_SUBSYS_REQ, 2, 23, ""), VEXIF_REG_INVALID_SUBSYSTEM},
      {msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_NONE, ""), VEXIF_REG_NOT_REGISTERED},
      {bytes_of({0x01, 0x10, 0x01, 0x00, 0x03}), VEXIF_REG_PROTOCOL_ERROR},  // no whole subsystem field
      {bytes_of({0x01, 0x10, 0x00, 0x00}), -1},                              // empty body
      {bytes_of({0x01, 0x10}), -1},                                          // cut header
  };
  for (const Case &c : cases) {
    auto [s, cl] = pair();
    put(cl, c.request);
    ::shutdown(cl, SHUT_WR);
    EXPECT_FALSE(vexif_ctrl_register_client(s));
    ::close(s);
    std::string reply = take(cl, 8);
    if (c.status < 0) {
      EXPECT_EQ(reply, "");
    } else {
      ASSERT_EQ(reply.size(), 8u);
      EXPECT_EQ(reply.substr(0, 6), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00}));
      EXPECT_EQ(vexif_get_u16(reinterpret_cast<const uint8_t *>(reply.data()) + 6), c.status);
    }
  }
  // Ten multi-client entries, each announced to the module; the eleventh is busy.
  for (int i = 0; i < VEXIF_MAX_CLIENTS; ++i) attach(SUB_BTS);
  int attached = 0;
  for (const Call &c : calls) attached += c.msg_id == VEXIF_SUBSYSTEM_ATTACHED;
  EXPECT_EQ(attached, VEXIF_MAX_CLIENTS);
  auto [s, cl] = pair();
  put(cl, msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_BTS, ""));
  EXPECT_FALSE(vexif_ctrl_register_client(s));
  ::close(s);
  EXPECT_EQ(vexif_get_u16(reinterpret_cast<const uint8_t *>(take(cl, 8).data()) + 6), VEXIF_REG_BUSY);
}

TEST_F(VexifServer, ReaderCutsDropsAndDetaches) {
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  int s;
  int c = attach(SUB_AG, &s);
  std::string big(2998, 'q');
  big[2086] = 'E';  // the last byte kept
  put(c, msg(VEXIF_CONNECT_REQ, 3000, SUB_AG, big) + msg(VEXIF_CONNECT_RSP, 4, SUB_AG, "ok"));
  vexif_ctrl_read_msg(SUB_AG, s);
  vexif_ctrl_read_msg(SUB_AG, s);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].handle, SUB_AG);
  EXPECT_EQ(calls[0].params.size(), 2087u);
  EXPECT_EQ(calls[0].params.back(), 'E');
  EXPECT_EQ(calls[1].msg_id, VEXIF_CONNECT_RSP);
  EXPECT_EQ(calls[1].params, "ok");

  put(c, bytes_of({0x05, 0x10, 0x01, 0x00, 0x03}) + msg(VEXIF_CONNECT_IND, 2, SUB_AG, ""));
  vexif_ctrl_read_msg(SUB_AG, s);
  EXPECT_EQ(calls.size(), 2u);  // len 1 dropped
  vexif_ctrl_read_msg(SUB_AG, s);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].msg_id, VEXIF_CONNECT_IND);
  EXPECT_EQ(calls[2].params, "");

  put(c, bytes_of({0x05, 0x10, 0x00, 0x00}));
  vexif_ctrl_read_msg(SUB_AG, s);
  EXPECT_TRUE(closed(c));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].msg_id, VEXIF_SUBSYSTEM_DETACHED);
  EXPECT_EQ(vexif_evt_client_fd(reinterpret_cast<const uint8_t *>(calls[3].params.data())), s);
  EXPECT_EQ(vexif_ctrl_find_client(s), -1);
}

TEST_F(VexifServer, OversizeRegistrationIsDrainedAndUnregistrationOrphansTheClient) {
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  auto [s, c] = pair();
  put(c, msg(VEXIF_REGISTER_SUBSYS_REQ, 3000, SUB_AG, std::string(2998, 'r')) + msg(VEXIF_CONNECT_REQ, 3, SUB_AG, "n"));
  ASSERT_TRUE(vexif_ctrl_register_client(s));
  EXPECT_EQ(take(c, 8).size(), 8u);
  vexif_ctrl_read_msg(SUB_AG, s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].msg_id, VEXIF_CONNECT_REQ);
  EXPECT_EQ(calls[0].params, "n");
  // The module unregisters: the client is no longer its client, but its socket stays open.
  ASSERT_EQ(VEX_IF_UnregisterSubSystem(SUB_AG), 0);
  EXPECT_EQ(vexif_ctrl_find_client(s), -1);
  EXPECT_EQ(::write(c, "x", 1), 1);
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  attach(SUB_AG);  // a new client finds the subsystem free
}

TEST_F(VexifServer, FixedSendersLayOutTheirMessages) {
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_SCO, nullptr, ctrl_cb), 0);
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_HH, nullptr, ctrl_cb), 0);
  int ag = attach(SUB_AG), sco = attach(SUB_SCO), hh = attach(SUB_HH);
  const uint8_t addr[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  struct Case {
    int rc;
    int fd;
    std::string bytes;
  } cases[] = {
      {VEXIF_AG_ConnectReq(SUB_AG, addr, 0x0201), ag,
       bytes_of({0x05, 0x10, 0x0A, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x01, 0x02})},
      {VEXIF_AG_ConnectRsp(SUB_AG, 0x0102, 0x0304), ag,
       bytes_of({0x06, 0x10, 0x06, 0x00, 0x03, 0x00, 0x02, 0x01, 0x04, 0x03})},
      {VEXIF_AG_ConnectInd(SUB_AG, addr, 7), ag,
       bytes_of({0x07, 0x10, 0x0A, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x07, 0x00})},
      {VEXIF_AG_DisconnectRsp(SUB_AG, 0x1E), ag,
       bytes_of({0x09, 0x10, 0x0A, 0x00, 0x03, 0x00, 0x1E, 0x00, 0, 0, 0, 0, 0, 0})},
      {VEXIF_AG_DisconnectInd(SUB_AG, 0x1F), ag,
       bytes_of({0x0A, 0x10, 0x0A, 0x00, 0x03, 0x00, 0x1F, 0x00, 0, 0, 0, 0, 0, 0})},
      {VEXIF_SCO_ConnectRsp(SUB_SCO, 1, 2), sco, bytes_of({0x06, 0x10, 0x06, 0x00, 0x07, 0x00, 1, 0, 2, 0})},
      {VEXIF_ConnectRsp(SUB_HH, SUB_HH, 3, 4), hh, bytes_of({0x06, 0x10, 0x06, 0x00, 0x0C, 0x00, 3, 0, 4, 0})},
      {VEX_IF_SendMsgNoParams(SUB_HH, SUB_HH, VEXIF_HH_OPEN_EVT), hh, bytes_of({0xE5, 0x11, 0x02, 0x00, 0x0C, 0x00})},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(take(c.fd, c.bytes.size()), c.bytes);
  }
  // VEXIF_AG_DisconnectRsp is 12 bytes in all.
  EXPECT_EQ(cases[3].bytes.size() - 2, 12u);
}

TEST_F(VexifServer, SendAndRegistryRefuseWhatTheyCannotDo) {
  int h = 5;
  EXPECT_EQ(VEX_IF_RegisterSubSystem(&h, 23, nullptr, ctrl_cb), 1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_NONE, nullptr, ctrl_cb), 1);
  EXPECT_EQ(VEX_IF_RegisterSubSystemMultiClnt(23, nullptr, ctrl_cb), 1);
  EXPECT_EQ(VEX_IF_UnregisterSubSystem(23), 1);
  EXPECT_EQ(VEX_IF_UnregisterSubSystem(SUB_AG), 1);  // nothing registered
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  EXPECT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 1);
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_FMTX, nullptr, ctrl_cb), 0);
  int fm_server;
  int fm = attach(SUB_FMTX, &fm_server);
  uint8_t big[VEXIF_TX_MAX_PARAMS + 1] = {};
  EXPECT_EQ(VEX_IF_CtrlSend(SUB_AG, SUB_AG, VEXIF_CONNECT_REQ, nullptr, 0), 1);  // no client
  EXPECT_EQ(VEX_IF_CtrlSend(SUB_AG, 23, VEXIF_CONNECT_REQ, nullptr, 0), 1);
  int ag = attach(SUB_AG);
  EXPECT_EQ(VEX_IF_CtrlSend(SUB_AG, SUB_AG, VEXIF_CONNECT_REQ, big, sizeof(big)), 1);
  EXPECT_EQ(VEX_IF_CtrlSend(SUB_AG, SUB_AG, VEXIF_CONNECT_REQ, big, VEXIF_TX_MAX_PARAMS), 0);
  EXPECT_EQ(take(ag, VEXIF_MSG_HDR_LEN + VEXIF_TX_MAX_PARAMS).size(), VEXIF_MSG_HDR_LEN + VEXIF_TX_MAX_PARAMS);
  // A multi-client send goes only to a client of that subsystem.
  EXPECT_EQ(VEX_IF_CtrlSend(fm_server + 100, SUB_FMTX, VEXIF_FMTX_ENABLE_EVT, nullptr, 0), 1);
  EXPECT_EQ(VEX_IF_CtrlSend(fm_server, SUB_FMTX, VEXIF_FMTX_ENABLE_EVT, nullptr, 0), 0);
  EXPECT_EQ(take(fm, 6), bytes_of({0x17, 0x12, 0x02, 0x00, 0x06, 0x00}));
  EXPECT_EQ(VEX_IF_ConnectDatapath(0, &h, 23, 0), 1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(VEX_IF_SetupListener(0, 23, 0), 1);
  EXPECT_EQ(VEX_IF_AttachExtFd(0, 0, 23, 0), 1);
  EXPECT_EQ(VEX_IF_AttachExtFd(0, -1, SUB_AG, 0), 1);
  EXPECT_EQ(VEX_IF_SendData(12345, big, 1), 1);
  EXPECT_EQ(VEX_IF_SetupRxBuf(12345, big, 1), 1);
  EXPECT_EQ(VEX_IF_SetupRxFlow(12345, 1), 1);
  EXPECT_EQ(VEX_IF_DisconnectDatapath(12345), 1);
  EXPECT_EQ(VEX_IF_ServerShutdown(), 1);  // never started
}

TEST_F(VexifServer, LocalEventBlocks) {
  uint8_t d[VEXIF_DATA_EVT_LEN];
  vexif_build_data_evt(d, 0x0102, 0x0A0B0C0D);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(d), sizeof(d)), bytes_of({0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(vexif_evt_subport(d), 0x0102);
  EXPECT_EQ(vexif_evt_data_handle(d), 0x0A0B0C0D);
  uint8_t c[VEXIF_CLIENT_EVT_LEN];
  vexif_build_client_evt(c, 1025);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c), sizeof(c)), bytes_of({0x01, 0x04, 0x00, 0x00}));
  EXPECT_EQ(vexif_evt_client_fd(c), 1025);

  // An attached descriptor, a send through it, and a disconnect with a pending buffer.
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DUN, data_cb, ctrl_cb), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  fds_.push_back(p[0]);
  ASSERT_EQ(VEX_IF_AttachExtFd(SUB_DUN, p[1], SUB_DUN, 2), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].msg_id, VEXIF_DATA_CHAN_IND);
  EXPECT_EQ(calls[0].handle, SUB_DUN);
  EXPECT_EQ(calls[0].params.size(), 6u);
  EXPECT_EQ(vexif_evt_subport(reinterpret_cast<const uint8_t *>(calls[0].params.data())), 2);
  EXPECT_EQ(vexif_evt_data_handle(reinterpret_cast<const uint8_t *>(calls[0].params.data())), p[1]);
  EXPECT_EQ(VEX_IF_SendData(p[1], reinterpret_cast<const uint8_t *>("abc"), 3), 0);
  EXPECT_EQ(take(p[0], 3), "abc");
  uint8_t buf[32];
  EXPECT_EQ(VEX_IF_SetupRxBuf(p[1], buf, sizeof(buf)), 0);
  EXPECT_EQ(VEX_IF_SetupRxFlow(p[1], 0), 0);
  EXPECT_EQ(VEX_IF_DisconnectDatapath(p[1]), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].msg_id, VEXIF_DISC_RX_BUF_PENDING);
  ASSERT_EQ(calls[1].params.size(), sizeof(tVEXIF_RX_BUF_PENDING));
  tVEXIF_RX_BUF_PENDING pend;
  std::memcpy(&pend, calls[1].params.data(), sizeof(pend));
  EXPECT_EQ(pend.data_handle, p[1]);
  EXPECT_EQ(pend.buf, buf);  // the whole pointer survives
  EXPECT_EQ(pend.size, 32);
  EXPECT_EQ(take(p[0], 1), "");  // the channel's descriptor is closed
  EXPECT_EQ(VEX_IF_DisconnectDatapath(p[1]), 1);
}

TEST_F(VexifServer, Ports) {
  const struct {
    int sub, subport, port;
  } cases[] = {{SUB_AG, 2, 9009},   {SUB_DTUN, 0, 9001}, {SUB_SPP, 4, 9006}, {SUB_BTS, 63, 9112},
               {SUB_AVRC, 0, 9114}, {SUB_FMTX, 1, 65278}, {SUB_DBG, 0, 65278}};
  for (const auto &c : cases) {
    EXPECT_EQ(wrp_getport(c.sub, c.subport), c.port) << c.sub;
    if (c.port != VEXIF_PORT_INVALID) {
      EXPECT_EQ(wrp_getsubport(c.sub, c.port), c.subport);
    } else {
      EXPECT_EQ(wrp_getsubport(c.sub, 9000), VEXIF_PORT_INVALID);
    }
  }
  for (int i = 0; i < VEXIF_BTS_DYN_PORTS; ++i) ASSERT_EQ(wrp_alloc_dynamicport(SUB_BTS, i + 2), 9049 + i);
  EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 3), -1);
  wrp_free_dynamicport(SUB_BTS, 9060);
  wrp_free_dynamicport(SUB_BTS, 9113);  // not a dynamic port: ignored
  wrp_free_dynamicport(SUB_AG, 9061);   // refused
  EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 9), 9060);
  EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 9), -1);
  EXPECT_EQ(wrp_alloc_dynamicport(SUB_AG, 9), -1);
}

std::vector<std::pair<uint16_t, std::string>> handled;
void method(tDTUN_MSG *m) { handled.push_back({m->id, std::string(reinterpret_cast<char *>(m->params), m->len)}); }

TEST_F(VexifServer, TunnelDispatchAndSignals) {
  const struct {
    uint16_t id;
    int iface, index;
  } maps[] = {{0, -1, -1}, {1, 0, 0}, {36, 0, 35}, {37, 0, -1}, {38, 0, -1},
              {39, 0, 0},  {76, 0, 37}, {77, -1, -1}, {0x0102, -1, -1}};
  for (const auto &m : maps) {
    EXPECT_EQ(get_iface_by_id(m.id), m.iface) << m.id;
    EXPECT_EQ(get_index_by_id(m.id), m.index) << m.id;
  }
  static tDTUN_METHOD_TBL tbl{};
  tbl.entry[1] = method;  // method 2
  tbl.entry[4] = method;  // method 5
  static tDTUN_METHOD_TBL other{};
  dtun_server_register_interface(DTUN_INTERFACE_DM, &tbl);
  dtun_server_register_interface(DTUN_INTERFACE_DM, &other);  // busy: the first stays
  handled.clear();
  auto call = [](uint16_t id, uint16_t len, const std::string &p) {
    std::string b(4, '\0');
    vexif_put_u16(reinterpret_cast<uint8_t *>(b.data()), id);
    vexif_put_u16(reinterpret_cast<uint8_t *>(b.data()) + 2, len);
    b += p;
    dtun_receive_msg(SUB_DTUN, VEXIF_DTUN_METHOD_CALL, reinterpret_cast<uint8_t *>(b.data()), static_cast<int>(b.size()));
  };
  call(2, 10, "0123456789");
  for (uint16_t bad : {0, 3, 37, 38, 40, 75, 76, 77, 0x0102, 0x0202}) call(bad, 0, "");
  call(5, 50, "abcd");   // len beyond the bytes received
  call(5, 1, "xy");      // fewer claimed than sent: the claimed ones count
  dtun_receive_msg(SUB_DTUN, VEXIF_DTUN_METHOD_CALL, nullptr, 0);
  uint8_t two[2] = {5, 0};
  dtun_receive_msg(SUB_DTUN, VEXIF_DTUN_METHOD_CALL, two, 2);
  dtun_receive_msg(SUB_DTUN, VEXIF_CONNECT_REQ, two, 2);
  dtun_receive_msg(SUB_DTUN, VEXIF_SUBSYSTEM_DETACHED, two, 2);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0].first, 2);
  EXPECT_EQ(handled[0].second, "0123456789");
  EXPECT_EQ(handled[1].first, 5);
  EXPECT_EQ(handled[1].second, "x");

  // Signals go to the client of DTUN with subsystem field 1.
  // (dtun_server_start runs the server thread: the system tests cover it.)
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DTUN, nullptr, dtun_receive_msg), 0);
  EXPECT_NE(dtun_server_send_signal_id(40), 0);  // no client attached: lost, and said so
  int c = attach(SUB_DTUN);
  EXPECT_EQ(dtun_server_send_signal_id(40), 0);
  EXPECT_EQ(take(c, 10), bytes_of({0x03, 0x11, 0x06, 0x00, 0x01, 0x00, 0x28, 0x00, 0x00, 0x00}));
  tDTUN_MSG sig;
  sig.id = 42;
  sig.len = 3;
  std::memcpy(sig.params, "\x01\x02\x03", 3);
  EXPECT_EQ(dtun_server_send_signal(&sig), 0);
  EXPECT_EQ(take(c, 13), bytes_of({0x03, 0x11, 0x09, 0x00, 0x01, 0x00, 0x2A, 0x00, 0x03, 0x00, 1, 2, 3}));
  EXPECT_NE(dtun_server_send_signal_id(0), 0);
  EXPECT_NE(dtun_server_send_signal_id(77), 0);
  dtun_server_stop();  // unregisters DTUN
  EXPECT_EQ(VEX_IF_UnregisterSubSystem(SUB_DTUN), 1);
}

TEST(VexifPeer, AllowList) {
  PlatformTree tree;
  for (unsigned uid : {0u, 1000u, 1002u, static_cast<unsigned>(::getuid())}) EXPECT_TRUE(vexif_uid_allowed(uid)) << uid;
  EXPECT_FALSE(vexif_uid_allowed(65534));
  ASSERT_EQ(property_set(VEXIF_UIDS_PROPERTY, "5, 7,x,10023,9"), 0);
  for (unsigned uid : {5u, 7u, 9u, 10023u}) EXPECT_TRUE(vexif_uid_allowed(uid)) << uid;
  for (unsigned uid : {1000u, 1002u, 1u, 100u, 65534u}) EXPECT_FALSE(vexif_uid_allowed(uid)) << uid;
  EXPECT_TRUE(vexif_uid_allowed(static_cast<unsigned>(::getuid())));  // the daemon itself
  // An empty value reads as unset (the default); a value without numbers admits only the daemon.
  ASSERT_EQ(property_set(VEXIF_UIDS_PROPERTY, "none"), 0);
  EXPECT_FALSE(vexif_uid_allowed(1000));
}

uint64_t fake_now = 1000;
uint64_t fake_clock() { return fake_now; }

// A message that arrives piece by piece is served once whole, and a client that stalls is
// closed when its limit runs out, never waited for (the server thread serves every client).
TEST_F(VexifServer, StalledClientsAreClosedWhenTheirLimitRunsOut) {
  vexif_set_clock(fake_clock);
  vexif_set_client_limit_ms(0);  // the default, 5 s
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb), 0);
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, nullptr, ctrl_cb), 0);
  struct Case {
    const char *what;
    std::string sent;
  } cases[] = {
      {"silent after connecting", ""},
      {"two header bytes", bytes_of({0x01, 0x10})},
      {"header promising more than follows", msg(VEXIF_REGISTER_SUBSYS_REQ, 10, SUB_BTS, "ab")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_now = 1000;
    auto [s, cl] = pair();
    if (!c.sent.empty()) put(cl, c.sent);
    EXPECT_EQ(vexif_ctrl_pump_new_client(s), VEXIF_NEW_PENDING);
    EXPECT_EQ(vexif_ctrl_next_timeout_ms(), 5000);
    fake_now += 4999;
    EXPECT_EQ(vexif_ctrl_expire_clients(), 0);
    EXPECT_EQ(vexif_ctrl_next_timeout_ms(), 1);
    fake_now += 1;
    EXPECT_EQ(vexif_ctrl_expire_clients(), 1);
    EXPECT_TRUE(closed(cl));
    EXPECT_EQ(vexif_ctrl_next_timeout_ms(), -1);
  }

  // Bytes that arrived before the limit but were not read yet count: the client is served,
  // not closed.
  {
    fake_now = 1000;
    auto [s, cl] = pair();
    EXPECT_EQ(vexif_ctrl_pump_new_client(s), VEXIF_NEW_PENDING);
    put(cl, msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_BTS, ""));
    fake_now += 6000;
    EXPECT_EQ(vexif_ctrl_expire_clients(), 0);
    EXPECT_EQ(take(cl, 8), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(vexif_ctrl_find_client(s), SUB_BTS);
    calls.clear();  // its VEXIF_SUBSYSTEM_ATTACHED
  }

  // A registration in three pieces; once attached, a client without a partial message has
  // no limit, and one that stops in the middle of a message is detached.
  fake_now = 1000;
  auto [s, cl] = pair();
  std::string reg = msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_AG, "");
  put(cl, reg.substr(0, 1));
  EXPECT_EQ(vexif_ctrl_pump_new_client(s), VEXIF_NEW_PENDING);
  put(cl, reg.substr(1, 4));
  EXPECT_EQ(vexif_ctrl_pump_new_client(s), VEXIF_NEW_PENDING);
  put(cl, reg.substr(5));
  EXPECT_EQ(vexif_ctrl_pump_new_client(s), VEXIF_NEW_REGISTERED);
  EXPECT_EQ(take(cl, 8), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
  fake_now += 60000;
  EXPECT_EQ(vexif_ctrl_expire_clients(), 0);
  std::string m = msg(VEXIF_CONNECT_REQ, 5, SUB_AG, "xyz");
  put(cl, m.substr(0, 7));
  vexif_ctrl_read_msg(SUB_AG, s);
  EXPECT_TRUE(calls.empty());
  put(cl, m.substr(7));
  vexif_ctrl_read_msg(SUB_AG, s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params, "xyz");
  EXPECT_EQ(vexif_ctrl_next_timeout_ms(), -1);
  put(cl, m.substr(0, 3));
  vexif_ctrl_read_msg(SUB_AG, s);
  fake_now += 5000;
  EXPECT_EQ(vexif_ctrl_expire_clients(), 1);
  EXPECT_TRUE(closed(cl));
  EXPECT_EQ(calls.back().msg_id, VEXIF_SUBSYSTEM_DETACHED);
  EXPECT_EQ(vexif_ctrl_find_client(s), -1);
  vexif_set_clock(nullptr);
}


int status_of(const std::string &reply) {
  if (reply.size() != 8) return -1;
  return vexif_get_u16(reinterpret_cast<const uint8_t *>(reply.data()) + 6);
}

// Abstract socket names live in the network namespace: the listeners of these tests are
// bound in one of their own, never beside a running daemon's.
bool own_netns() { return ::unshare(CLONE_NEWNET) == 0; }

// A connect to data port PORT: true when a listener took it.
bool connects(int port) {
  std::string name = std::string(VEXIF_SOCKET_BASE_NAME) + "." + std::to_string(port);
  int fd = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A registration that finds the single-client slot held serves and detaches a holder that has
// hung up (whatever it sent before going is delivered first), then takes the slot; a live
// holder keeps the slot and the newcomer gets status 9.
TEST_F(VexifServer, HeldSlotOfAHolderThatHungUpIsFreedFirst) {
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DUN, nullptr, ctrl_cb), 0);
  struct Case {
    const char *what;
    std::string last_words;  // sent by the holder before it goes
    int how;                 // 0 stays, 1 closes, 2 shuts down its sending side only
    int status;
  } cases[] = {
      {"holder closed", "", 1, VEXIF_REG_SUCCESS},
      {"holder sent a request, then closed", msg(VEXIF_CONNECT_REQ, 4, SUB_DUN, "ab"), 1, VEXIF_REG_SUCCESS},
      {"holder closed in the middle of a message", msg(VEXIF_CONNECT_REQ, 6, SUB_DUN, "abcd").substr(0, 7), 1,
       VEXIF_REG_SUCCESS},
      {"holder shut down its sending side", "", 2, VEXIF_REG_SUCCESS},
      {"live holder", msg(VEXIF_CONNECT_REQ, 4, SUB_DUN, "cd"), 0, VEXIF_REG_BUSY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vexif_reset_for_test();
    ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DUN, nullptr, ctrl_cb), 0);
    calls.clear();
    int hs;
    int hc = attach(SUB_DUN, &hs);
    if (!c.last_words.empty()) put(hc, c.last_words);
    if (c.how == 1) {
      ::close(hc);
      fds_.erase(std::find(fds_.begin(), fds_.end(), hc));
    } else if (c.how == 2) {
      ::shutdown(hc, SHUT_WR);
    }
    auto [ns, nc] = pair();
    put(nc, msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_DUN, ""));
    EXPECT_EQ(vexif_ctrl_register_client(ns), c.status == VEXIF_REG_SUCCESS);
    EXPECT_EQ(status_of(take(nc, 8)), c.status);
    std::vector<uint16_t> ids;
    for (const Call &k : calls) ids.push_back(k.msg_id);
    if (c.status == VEXIF_REG_BUSY) {
      EXPECT_EQ(vexif_ctrl_find_client(hs), SUB_DUN);
      ASSERT_TRUE(ids.empty());  // the live holder's request waits for its own turn
      vexif_ctrl_read_msg(SUB_DUN, hs);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].params, "cd");
      continue;
    }
    EXPECT_EQ(vexif_ctrl_find_client(hs), -1);
    EXPECT_EQ(vexif_ctrl_find_client(ns), SUB_DUN);
    std::vector<uint16_t> want;
    const bool whole = c.last_words.size() == 8;  // a whole request came before the close
    if (whole) want.push_back(VEXIF_CONNECT_REQ);
    want.push_back(VEXIF_SUBSYSTEM_DETACHED);
    ASSERT_EQ(ids, want);
    if (whole) {
      EXPECT_EQ(calls[0].params, "ab");
    }
    ::close(ns);
  }
}

// The detach of one client of a multi-client subsystem closes the listeners that client set
// up and no other client's; a single-client subsystem's detach closes every listener.
TEST_F(VexifServer, DetachClosesOnlyTheListenersOfTheDetachedClient) {
  if (!own_netns()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, data_cb, ctrl_cb), 0);
  int h;
  ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DUN, data_cb, ctrl_cb), 0);
  int a, b, d;
  int ac = attach(SUB_BTS, &a);
  attach(SUB_BTS, &b);
  attach(SUB_DUN, &d);
  const int bts = vexif_port_base(SUB_BTS), dun = vexif_port_base(SUB_DUN);
  ASSERT_EQ(VEX_IF_SetupListener(a, SUB_BTS, 0), 0);
  ASSERT_EQ(VEX_IF_SetupListener(b, SUB_BTS, 1), 0);
  ASSERT_EQ(VEX_IF_SetupListener(a, SUB_BTS, 2), 0);
  ASSERT_EQ(VEX_IF_SetupListener(SUB_DUN, SUB_DUN, 0), 0);
  ASSERT_TRUE(connects(bts) && connects(bts + 1) && connects(bts + 2) && connects(dun));

  ::close(ac);
  fds_.erase(std::find(fds_.begin(), fds_.end(), ac));
  vexif_ctrl_read_msg(SUB_BTS, a);  // the end of its stream detaches it
  EXPECT_EQ(vexif_ctrl_find_client(a), -1);
  EXPECT_FALSE(connects(bts));
  EXPECT_FALSE(connects(bts + 2));
  EXPECT_TRUE(connects(bts + 1));
  EXPECT_TRUE(connects(dun));

  vexif_ctrl_detach(SUB_DUN, d);
  EXPECT_FALSE(connects(dun));
  EXPECT_TRUE(connects(bts + 1));
}

// Events of the server thread, recorded under a lock for the test thread that waits for them.
std::mutex calls_mutex;
std::condition_variable calls_cv;
std::vector<Call> thread_calls;
void thread_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len) {
  std::lock_guard<std::mutex> lk(calls_mutex);
  thread_calls.push_back({handle, msg_id, std::string(reinterpret_cast<char *>(params), len)});
  calls_cv.notify_all();
}

// Waits (bounded) for the n-th event of id; its handle, or -1.
int wait_event(uint16_t id, int n = 1) {
  std::unique_lock<std::mutex> lk(calls_mutex);
  int handle = -1;
  calls_cv.wait_for(lk, std::chrono::seconds(5), [&] {
    int seen = 0;
    for (const Call &c : thread_calls)
      if (c.msg_id == id && ++seen == n) handle = c.handle;
    return handle != -1;
  });
  return handle;
}

bool listening = false;
void on_listening() {
  std::lock_guard<std::mutex> lk(calls_mutex);
  listening = true;
  calls_cv.notify_all();
}

// Through the server thread: an accepted data connection of one BTS client ends only that
// listener, so another client's connection that is being set up still finds its own.
TEST_F(VexifServer, AcceptOnAMultiClientSubsystemEndsOnlyItsOwnListener) {
  if (!own_netns()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  vexif_set_listen_observer(on_listening);
  ASSERT_EQ(VEX_IF_ServerInit(), 0);  // a start empties the registry: the module registers after it
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, data_cb, thread_ctrl_cb), 0);
  {
    std::unique_lock<std::mutex> lk(calls_mutex);
    ASSERT_TRUE(calls_cv.wait_for(lk, std::chrono::seconds(5), [] { return listening; }));
  }
  vexif_set_listen_observer(nullptr);
  int clients[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    std::string name = std::string(VEXIF_SOCKET_BASE_NAME) + "." + std::to_string(VEXIF_CTRL_PORT);
    clients[i] = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(clients[i], 0);
    fds_.push_back(clients[i]);
    put(clients[i], msg(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_BTS, ""));
    ASSERT_EQ(status_of(take(clients[i], 8)), VEXIF_REG_SUCCESS);
  }
  const int a = wait_event(VEXIF_SUBSYSTEM_ATTACHED, 1), b = wait_event(VEXIF_SUBSYSTEM_ATTACHED, 2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int bts = vexif_port_base(SUB_BTS);
  ASSERT_EQ(VEX_IF_SetupListener(a, SUB_BTS, 3), 0);
  ASSERT_EQ(VEX_IF_SetupListener(b, SUB_BTS, 4), 0);
  std::string name = std::string(VEXIF_SOCKET_BASE_NAME) + "." + std::to_string(bts + 3);
  int data = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(data, 0);
  fds_.push_back(data);
  EXPECT_GE(wait_event(VEXIF_DATA_CHAN_IND), 0);
  EXPECT_TRUE(connects(bts + 4));
  EXPECT_EQ(VEX_IF_ServerShutdown(), 0);
}


std::vector<int> writable_calls;
void on_writable(int dh) { writable_calls.push_back(dh); }

// A send that the channel cannot take whole returns what went out, never waits; a writer
// waiting for room is called once when the channel drains, and a failed channel says -1.
TEST_F(VexifServer, SendWithoutWaitingAndTheWritableCall) {
  if (!own_netns()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  ASSERT_EQ(VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, data_cb, ctrl_cb), 0);
  // The framework's side listens on the channel's data port; the daemon connects to it.
  std::string name = std::string(VEXIF_SOCKET_BASE_NAME) + "." + std::to_string(vexif_port_base(SUB_BTS) + 5);
  int lst = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(lst, 0);
  fds_.push_back(lst);
  ASSERT_EQ(socket_local_server_bind(lst, name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT), 0);
  ASSERT_EQ(::listen(lst, 1), 0);
  int dh = -1;
  ASSERT_EQ(VEX_IF_ConnectDatapath(7, &dh, SUB_BTS, 5), 0);
  int fw = ::accept(lst, nullptr, nullptr);
  ASSERT_GE(fw, 0);
  fds_.push_back(fw);

  std::string big(1 << 20, 'z');
  big[12345] = 'A';
  const uint8_t *p = reinterpret_cast<const uint8_t *>(big.data());
  int n = VEX_IF_SendDataNoWait(dh, p, static_cast<int>(big.size()));
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(big.size()));  // the socket's buffer is far smaller
  EXPECT_EQ(VEX_IF_SendDataNoWait(dh, p + n, 1), 0);
  EXPECT_EQ(VEX_IF_SendDataNoWait(12345, p, 1), -1);
  EXPECT_EQ(VEX_IF_NotifyWritable(12345, on_writable), 1);

  writable_calls.clear();
  ASSERT_EQ(VEX_IF_NotifyWritable(dh, on_writable), 0);
  std::vector<pollfd> pfds;
  wrp_add_write_watches(pfds);
  ASSERT_EQ(pfds.size(), 1u);
  EXPECT_EQ(pfds[0].fd, dh);
  EXPECT_EQ(::poll(pfds.data(), pfds.size(), 0), 0);  // still full
  wrp_serve_writable(pfds);
  EXPECT_TRUE(writable_calls.empty());

  std::string got = take(fw, static_cast<size_t>(n));
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  EXPECT_EQ(got, big.substr(0, n));
  ASSERT_EQ(::poll(pfds.data(), pfds.size(), 5000), 1);
  wrp_serve_writable(pfds);
  EXPECT_EQ(writable_calls, std::vector<int>{dh});
  pfds.clear();
  wrp_add_write_watches(pfds);
  EXPECT_TRUE(pfds.empty());  // once

  // The rest goes once there is room; a channel whose peer went fails.
  int m = VEX_IF_SendDataNoWait(dh, p + n, static_cast<int>(big.size()) - n);
  EXPECT_GT(m, 0);
  ::close(fw);
  fds_.erase(std::find(fds_.begin(), fds_.end(), fw));
  int r = 0;
  for (int i = 0; i < 4 && r >= 0; ++i) r = VEX_IF_SendDataNoWait(dh, p, 100);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(VEX_IF_DisconnectDatapath(dh), 0);
}

}  // namespace
