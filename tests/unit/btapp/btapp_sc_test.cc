// The SIM access glue: SAPS requests as a table, the radio replies' bounds, the call-outs'
// events byte for byte and the SAP server's call-back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_sc_co.h"
#include "btapp_fake.h"
#include "btapp_sc.h"
#include "kit_hex.h"
#include "vexif_api.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;

// Calls into the SAP server table as text, in order. The registration is recorded here too, and
// the fixture's clear drops it.
V calls;
struct Sent {
  uint16_t id;
  Bytes params;
};
std::vector<Sent> sent;

// Null gives -, which tells a reply passed on without data from one with bytes.
std::string hx(const UINT8 *p, UINT16 n) { return p == nullptr ? "-" : kit::hex(p, n); }

// Filled by position, so the order must follow tBTAPP_SC_OPS. The entries without checks of their
// own simply turn their arguments into text.
const tBTAPP_SC_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      calls.push_back("register " + std::to_string(sub));
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(sub, SUB_SAPS);
      sent.push_back({id, Bytes(p, p + len)});
      return 0;
    },
    [](UINT8 sec, const char *name, UINT8 reader, UINT16 flags, UINT16 min, UINT16 max, tBTA_SC_CBACK *cb) {
      EXPECT_EQ(cb, btapp_sc_cback);
      calls.push_back("enable " + std::to_string(sec) + " " + name + " " + std::to_string(reader) + " " +
                      std::to_string(flags) + " " + std::to_string(min) + " " + std::to_string(max));
    },
    [] { calls.push_back("disable"); },
    [](UINT8 t) { calls.push_back("close " + std::to_string(t)); },
    [](UINT8 s) { calls.push_back("card " + std::to_string(s)); },
    [](UINT8 r) { calls.push_back("on " + std::to_string(r)); },
    [](UINT8 r) { calls.push_back("off " + std::to_string(r)); },
    [](UINT8 r) { calls.push_back("reset " + std::to_string(r)); },
    [](UINT8 r, const UINT8 *p, UINT16 n) { calls.push_back("atr " + std::to_string(r) + " " + hx(p, n)); },
    [](UINT8 r, const UINT8 *p, UINT16 n) { calls.push_back("apdu " + std::to_string(r) + " " + hx(p, n)); },
};

class Sc : public ::testing::Test {
 protected:
  // Installs the table before the init and clears afterwards, so the registration line does not
  // show up in the first take().
  void SetUp() override {
    btapp_sc_set_ops(&kOps);
    btapp_sc_init();
    calls.clear();
    sent.clear();
  }
  void TearDown() override { btapp_sc_set_ops(nullptr); }
  void req(uint16_t id, Bytes p = {}) { btapp_sc_on_rx_ctrl(SUB_SAPS, id, p.data(), static_cast<int>(p.size())); }
  V take() {
    V v;
    v.swap(calls);
    return v;
  }
  // Brings the glue to the state with a client: enabled by request, then opened by the server's
  // event. Both recorders are cleared so that a test sees just its own effects.
  void connect_client() {
    req(VEXIF_SAPS_ENABLE);
    tBTA_SC d{};
    btapp_sc_cback(BTA_SC_OPEN_EVT, &d);
    calls.clear();
    sent.clear();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it outlives the glue's
  // use in a test.
  btapp_fake::Fake fake_;
};

TEST_F(Sc, EnableOnceDisableAndDisconnect) {
  req(VEXIF_SAPS_ENABLE);
  // The numbers are security 55, reader 3, flags 0 and message sizes from 32 to 300, in the order
  // of the enable entry's parameters.
  EXPECT_EQ(take(), V{"enable 55 SIM Access 3 0 32 300"});
  req(VEXIF_SAPS_ENABLE);
  EXPECT_EQ(take(), V{}) << "a second enable while enabled does nothing";
  req(VEXIF_SAPS_DISCONNECT, {1, 0});
  EXPECT_EQ(take(), V{}) << "no client: nothing";
  req(VEXIF_SAPS_DISABLE);
  EXPECT_EQ(take(), V{"disable"});
  req(VEXIF_SAPS_DISABLE);
  EXPECT_EQ(take(), V{}) << "not enabled";
  // Shows that the disable cleared the enabled state; otherwise this request would be ignored like
  // the second one above.
  req(VEXIF_SAPS_ENABLE);
  EXPECT_EQ(take(), V{"enable 55 SIM Access 3 0 32 300"}) << "enabled again after a disable";
}

// Sends one request per row from a fresh state and checks the calls, the stored card state and
// that no event goes out.
TEST_F(Sc, RequestsAsATable) {
  struct Case {
    uint16_t id;
    Bytes params;
    // Whether a client is connected first. The same status 2 closes with a client and does nothing
    // without one.
    bool client;
    V want;
    int card_state;  // -1: unchanged (0)
  };
  // Simple results are reduced to 0 or 1 over the full 16 bits, so {0, 1}, which is 0x0100, gives
  // "reset 1". ATR and APDU pass on the low byte instead: 0x0105 gives 5. Their data goes along
  // with result 0 alone, and a length beyond the bytes turns the result into 1 without data. Bytes
  // past the stated length are dropped, as the 0xEE shows.
  const std::vector<Case> cases = {
      {VEXIF_SAPS_DISCONNECT, {0, 0}, true, {"close 0"}, -1},
      {VEXIF_SAPS_DISCONNECT, {2, 0}, true, {"close 1"}, -1},
      {VEXIF_SAPS_DISCONNECT, {2}, true, {}, -1},  // shorter than its u16
      {VEXIF_SAPS_STATUS, {0, 0}, true, {}, -1},
      {VEXIF_SAPS_STATUS, {1, 0}, true, {"close 0"}, -1},
      {VEXIF_SAPS_STATUS, {2, 0}, true, {"close 0"}, -1},
      {VEXIF_SAPS_STATUS, {2, 0}, false, {}, -1},
      {VEXIF_SAPS_STATUS, {3, 0}, true, {}, -1},
      {VEXIF_SAPS_STATUS, {4, 0}, true, {}, -1},
      {VEXIF_SAPS_STATUS, {9, 0}, true, {}, -1},
      {VEXIF_SAPS_CARD_STATUS, {0, 0}, true, {}, -1},
      {VEXIF_SAPS_CARD_STATUS, {1, 0}, true, {"card 1"}, 0},
      {VEXIF_SAPS_CARD_STATUS, {2, 0}, true, {"card 3"}, 2},
      {VEXIF_SAPS_CARD_STATUS, {3, 0}, true, {"card 3"}, 2},
      {VEXIF_SAPS_CARD_STATUS, {4, 0}, true, {"card 4"}, 1},
      {VEXIF_SAPS_CARD_STATUS, {5, 0}, true, {"card 4"}, 1},
      {VEXIF_SAPS_CARD_STATUS, {6, 0}, true, {}, -1},
      {VEXIF_SAPS_CARD_STATUS, {}, true, {}, -1},
      {VEXIF_SAPS_RIL_SIM_ON, {0, 0}, true, {"on 0"}, -1},
      {VEXIF_SAPS_RIL_SIM_ON, {7, 1}, true, {"on 1"}, -1},
      {VEXIF_SAPS_RIL_SIM_OFF, {0, 0}, true, {"off 0"}, -1},
      {VEXIF_SAPS_RIL_SIM_OFF, {2, 0}, true, {"off 1"}, -1},
      {VEXIF_SAPS_RIL_SIM_RESET, {0, 0}, true, {"reset 0"}, -1},
      {VEXIF_SAPS_RIL_SIM_RESET, {0, 1}, true, {"reset 1"}, -1},
      {VEXIF_SAPS_RIL_SIM_ON, {}, true, {}, -1},
      {VEXIF_SAPS_RIL_SIM_ATR, {0, 0, 3, 0, 0x3B, 0x02, 0x14}, true, {"atr 0 3B 02 14"}, -1},
      {VEXIF_SAPS_RIL_SIM_ATR, {2, 0, 3, 0, 0x3B, 0x02, 0x14}, true, {"atr 2 -"}, -1},
      {VEXIF_SAPS_RIL_SIM_ATR, {0, 0, 9, 0, 0x3B}, true, {"atr 1 -"}, -1},  // length beyond the bytes
      {VEXIF_SAPS_RIL_SIM_ATR, {0, 0}, true, {"atr 1 -"}, -1},
      {VEXIF_SAPS_RIL_SIM_APDU, {0, 0, 2, 0, 0x90, 0x00, 0xEE}, true, {"apdu 0 90 00"}, -1},
      {VEXIF_SAPS_RIL_SIM_APDU, {0x05, 0x01, 2, 0, 0x90, 0x00}, true, {"apdu 5 -"}, -1},  // low byte
      {VEXIF_SAPS_RIL_SIM_APDU, {0, 0, 0xFF, 0xFF, 0x90}, true, {"apdu 1 -"}, -1},
      {VEXIF_SAPS_READER_STATUS, {0, 0}, true, {}, -1},
      {0x1199, {}, true, {}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(kit::hex(c.params) + " id " + std::to_string(c.id));
    if (c.client) connect_client();
    req(c.id, c.params);
    EXPECT_EQ(take(), c.want);
    // With -1 in the row the state must still be the 0 that a fresh start leaves.
    EXPECT_EQ(btapp_sc_cb.card_state, c.card_state < 0 ? 0 : c.card_state);
    EXPECT_TRUE(sent.empty());
    // Without the disable, the next row's enable could be ignored as a repeat. The init then
    // resets the card state, and the clear removes the "disable" line recorded here.
    req(VEXIF_SAPS_DISABLE);
    btapp_sc_init();
    calls.clear();
  }
}

TEST_F(Sc, CallOutsSendTheirEventsByteForByte) {
  struct Case {
    void (*co)();
    uint16_t id;
  };
  // These call-outs take no arguments and send an id without parameters, so one function type
  // serves the whole table. The APDU call-out carries data and is tested separately below.
  const std::vector<Case> cases = {
      {bta_sc_co_sim_open, VEXIF_SAPS_RIL_SIM_OPEN_EVT}, {bta_sc_co_sim_close, VEXIF_SAPS_RIL_SIM_CLOSE_EVT},
      {bta_sc_co_sim_on, VEXIF_SAPS_RIL_SIM_ON_EVT},     {bta_sc_co_sim_off, VEXIF_SAPS_RIL_SIM_OFF_EVT},
      {bta_sc_co_sim_reset, VEXIF_SAPS_RIL_SIM_RESET_EVT}, {bta_sc_co_atr, VEXIF_SAPS_RIL_SIM_ATR_EVT},
  };
  for (const Case &c : cases) {
    sent.clear();
    c.co();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, c.id);
    EXPECT_TRUE(sent[0].params.empty());
  }
  sent.clear();
  const UINT8 verify[] = {0xA0, 0x20, 0x00, 0x01, 0x04, '4', '2', '4', '2'};
  // Nine bytes give the length 09 00 and the type 0x0100 gives 00 01, both lowest byte first. The
  // APDU follows unchanged, with the digits as their character codes.
  bta_sc_co_apdu(verify, sizeof(verify), 0x0100);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, VEXIF_SAPS_RIL_SIM_APDU_EVT);
  EXPECT_EQ(kit::hex(sent[0].params), "09 00 00 01 A0 20 00 01 04 34 32 34 32") << "u16 length, u16 type, the APDU";
  EXPECT_TRUE(take().empty()) << "no call-in: the framework answers";
}

TEST_F(Sc, ServerEventsAndTheClientAddressMostSignificantFirst) {
  tBTA_SC d{};
  const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x0F, 0x42, 0x07};
  std::memcpy(d.open.bd_addr, a, 6);
  // Null is passed for the events that carry no data; the open event alone needs the record, for
  // the client's address.
  btapp_sc_cback(BTA_SC_ENABLE_EVT, nullptr);
  btapp_sc_cback(BTA_SC_OPEN_EVT, &d);
  EXPECT_EQ(btapp_sc_cb.sap_state, 1);
  btapp_sc_cback(BTA_SC_CLOSE_EVT, nullptr);
  EXPECT_EQ(btapp_sc_cb.sap_state, 0);
  btapp_sc_cback(BTA_SC_DISABLE_EVT, nullptr);
  // An event number the glue does not know. Five callbacks have gone before or with it that matter
  // to the count: four known ones send a message each, and this one must add none.
  btapp_sc_cback(9, nullptr);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].id, VEXIF_SAPS_ENABLE_EVT);
  EXPECT_EQ(sent[1].id, VEXIF_SAPS_OPEN_EVT);
  // The address goes out as six bare bytes in stored order, without the length that precedes an
  // address in the printing messages.
  EXPECT_EQ(kit::hex(sent[1].params), "00 1B DC 0F 42 07");
  EXPECT_EQ(sent[2].id, VEXIF_SAPS_CLOSE_EVT);
  EXPECT_EQ(sent[3].id, VEXIF_SAPS_DISABLE_EVT);
}

}  // namespace
