// The SIM access tests' fixture: the stepped BTU task and clock, the scripted fake port, a
// user that records each callback, and a server started on channel 8.
#pragma once
#include <string>
#include <vector>

#include "btu.h"
#include "dm_fixture.h"
#include "fake_port.h"
#include "kit_hex.h"
#include "sap_int.h"
#include "sdp_api.h"

namespace sap_test {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
inline const BD_ADDR kClient = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x01};

// What the user heard: "open 00:1B:..", "close", "req 2 max=300", "req 4 apdu=4", "req 5".
struct SapUser {
  static inline Strings heard;
  static inline std::vector<BT_HDR *> apdus;
  static void cback(UINT8 event, void *p_data, UINT8 msg_id, tSAP_CB *) {
    char s[64];
    if (event == SAP_RFC_OPEN_EVT) {
      const UINT8 *a = static_cast<const UINT8 *>(p_data);
      std::snprintf(s, sizeof(s), "open %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    } else if (event == SAP_RFC_CLOSE_EVT) {
      std::snprintf(s, sizeof(s), "close");
    } else if (event == SAP_CONNECT_REQ_EVT) {
      std::snprintf(s, sizeof(s), "req %u max=%u", event, *static_cast<UINT16 *>(p_data));
    } else if (event == SAP_TRANSFER_APDU_REQ_EVT) {
      auto *b = static_cast<BT_HDR *>(p_data);
      std::snprintf(s, sizeof(s), "req %u apdu=%u", event, b->len);
      apdus.push_back(b);
    } else {
      std::snprintf(s, sizeof(s), "req %u msg=%u", event, msg_id);
    }
    heard.emplace_back(s);
  }
};

class SapTest : public btm_test::BtmTest {
 public:
  void SetUp() override {
    BtmTest::SetUp();
    SapUser::heard.clear();
    SapUser::apdus.clear();
    pools_ = pool_free();
    on_btu([] { SAP_Init(); });
  }
  void TearDown() override {
    for (BT_HDR *b : SapUser::apdus) GKI_freebuf(b);
    SapUser::apdus.clear();
    on_btu([] {
      btu_stop_timer(&sap_cb.timer);
      sap_util_parse_reset(&sap_cb.parser);
    });
    EXPECT_EQ(pool_free(), pools_);
    BtmTest::TearDown();
  }
  UINT8 start(UINT8 scn = 8, UINT16 mtu = 300) {
    UINT8 rc = 0xFF;
    on_btu([&] {
      tSAP_REG reg{SapUser::cback, mtu, scn, 0, "SIM Access"};
      rc = SAP_StartServer(&reg);
    });
    return rc;
  }
  Strings heard() {
    Strings out;
    out.swap(SapUser::heard);
    return out;
  }
  // The client's bytes, then the BTU task handles the port events.
  void client(const std::string &hex) {
    port_.peer_send(h(), kit::unhex(hex));
    settle();
  }
  std::string written() { return kit::hex(port_.take_written(h())); }
  UINT16 h() const { return sap_cb.port_handle; }
  // Started, connected and negotiated: ACTIVE, with what it took forgotten.
  void active() {
    ASSERT_EQ(start(), SAP_SUCCESS);
    port_.peer_connect(h(), kClient);
    settle();
    client("00 01 00 00 00 00 00 02 01 2C 00 00");
    on_btu([] { SAP_ConnectRsp(SAP_CONN_OK, 300, 1); });
    written();
    heard();
    port_.take_calls();
    ASSERT_EQ(sap_cb.sub_state, SAP_SUBSTATE_ACTIVE);
  }
  void run(const std::function<void()> &fn) { on_btu(fn); }

  kit::FakePort port_;
  std::vector<UINT16> pools_;
};

// Messages a client sends, and the server's answers, as bytes.
inline const char *const kConnectReq300 = "00 01 00 00 00 00 00 02 01 2C 00 00";
inline const char *const kConnectRespOk = "01 01 00 00 01 00 00 01 00 00 00 00";
inline const char *const kStatusIndReset = "11 01 00 00 08 00 00 01 01 00 00 00";
inline const char *const kErrorResp = "12 00 00 00";
inline const char *const kApduReq = "05 01 00 00 04 00 00 05 00 20 00 01 04 00 00 00";  // VERIFY, 5 bytes

}  // namespace sap_test
