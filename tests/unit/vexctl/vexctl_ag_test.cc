// vexctl's audio gateway, SCO and SIM access requests and its reading of their events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vexctl_ag.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

// Gives "07 42" style text, which makes a byte-order mistake easy to see in a failure. The buffer
// of 4 holds two digits, the space and the terminator.
std::string hex(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof(t), "%02X ", c);
    s += t;
  }
  // Drops the last separator. The guard matters because pop_back on an empty string is undefined,
  // and verbs without parameters do produce an empty vector.
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(VexctlAg, RequestsFromPlainArguments) {
  struct Case {
    const char *verb;
    std::vector<std::string> args;
    const char *want;  // nullptr: refused
  };
  // An empty string means accepted with no parameter bytes, unlike nullptr. Numbers are 16 bits
  // wide, low byte first: 30 becomes 1E 00 and 70000 is refused as too large. In sap-atr, "3B0214"
  // is preceded by its byte count, 03 00, and "3B0" is refused for its odd digit. The byte order
  // of an address depends on the verb.
  const std::vector<Case> cases = {
      {"ag-connect", {"00:1B:DC:0F:42:07", "30"}, "07 42 0F DC 1B 00 1E 00"},  // reversed
      {"ag-accept", {"00:1B:DC:0F:42:07", "30"}, "00 1B DC 0F 42 07 1E 00"},   // in order
      {"ag-disconnect", {"00:1B:DC:0F:42:07"}, "00 00 07 42 0F DC 1B 00"},
      {"ag-slc", {"00:1B:DC:0F:42:07"}, "07 42 0F DC 1B 00"},
      {"ag-listen", {"30"}, "1E 00"},
      {"ag-audio-on", {"00:1B:DC:0F:42:07"}, "07 42 0F DC 1B 00 00 00"},
      {"ag-audio-off", {}, ""},
      {"sap-on", {}, ""},
      {"sap-card", {"5"}, "05 00"},
      {"sap-atr", {"0", "3B0214"}, "00 00 03 00 3B 02 14"},
      {"sap-apdu", {"0x102", "9000"}, "02 01 02 00 90 00"},
      {"ag-connect", {"00:1B:DC:0F:42", "30"}, nullptr},
      {"ag-connect", {"00:1B:DC:0F:42:07", "70000"}, nullptr},
      {"ag-listen", {}, nullptr},
      {"sap-atr", {"0", "3B0"}, nullptr},
      {"sap-card", {"x"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verb);
    const vexctl::AgVerb *v = vexctl::find_ag_verb(c.verb);
    // Ends the test here, because the next step dereferences v.
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> p;
    std::string err;
    const bool ok = vexctl::build_ag_params(*v, c.args, &p, &err);
    EXPECT_EQ(ok, c.want != nullptr) << err;
    if (ok && c.want != nullptr) {
      EXPECT_EQ(hex(p), c.want);
    }
    // A refusal has to explain itself, so an empty error text counts as a failure.
    if (!ok) {
      EXPECT_FALSE(err.empty());
    }
  }
  EXPECT_EQ(vexctl::find_ag_verb("ag-ring"), nullptr);
}

TEST(VexctlAg, EventsFieldByFieldAndApdusWithheld) {
  struct Case {
    uint16_t sub, id;
    std::vector<uint8_t> p;
    const char *want;
  };
  // Addresses print in one form whichever order they arrive in: CONNECT_IND carries 07 first,
  // OPEN_EVT carries 00 first. In the APDU row {9, 0, 0, 1, ...} the length is 9 and the type is
  // 0x0100 = 256; the length is printed as stated, although four data bytes follow. A known event
  // with too few bytes yields a "short" line, while a subsystem not handled here yields an empty
  // string.
  const std::vector<Case> cases = {
      {SUB_AG, VEXIF_CONNECT_RSP, {3, 0, 0, 0}, "AG CONNECT_RSP status=3"},
      {SUB_AG, VEXIF_CONNECT_IND, {7, 0x42, 0x0F, 0xDC, 0x1B, 0, 30, 0}, "AG CONNECT_IND addr=00:1b:dc:0f:42:07 channel=30"},
      {SUB_AG, VEXIF_DISCONNECT_IND, {30, 0, 0, 0, 0, 0, 0, 0}, "AG DISCONNECT_IND channel=30"},
      {SUB_AG, VEXIF_DISCONNECT_RSP, {30, 0}, "AG DISCONNECT_RSP channel=30"},
      {SUB_AG, VEXIF_CONNECT_IND, {7, 0x42}, "AG CONNECT_IND short len=2"},
      {SUB_SCO, VEXIF_CONNECT_RSP, {}, "SCO UP"},
      {SUB_SCO, VEXIF_DISCONNECT_IND, {}, "SCO DOWN"},
      {SUB_SAPS, VEXIF_SAPS_OPEN_EVT, {0, 0x1B, 0xDC, 0x0F, 0x42, 7}, "SAP OPEN_EVT addr=00:1b:dc:0f:42:07"},
      {SUB_SAPS, VEXIF_SAPS_RIL_SIM_APDU_EVT, {9, 0, 0, 1, 0xA0, 0x20, '4', '2'},
       "SAP APDU_EVT length=9 type=256 (bytes withheld)"},
      {SUB_SAPS, VEXIF_SAPS_RIL_SIM_APDU_EVT, {9}, "SAP APDU_EVT short len=1"},
      {SUB_SAPS, VEXIF_SAPS_RIL_SIM_ATR_EVT, {}, "SAP ATR_EVT"},
      {SUB_DM, VEXIF_CONNECT_RSP, {0, 0}, ""},
  };
  for (const Case &c : cases) {
    // The extra byte gives the empty events a real allocation too. It is not part of the message,
    // since the length passed on is c.p.size().
    std::unique_ptr<uint8_t[]> b(new uint8_t[c.p.size() + 1]);
    std::copy(c.p.begin(), c.p.end(), b.get());
    EXPECT_EQ(vexctl::ag_event_line(c.sub, c.id, b.get(), c.p.size()), c.want);
  }
}

// The raw dump of a message is left out only for the APDU event (it can carry a PIN); the
// same id on another subsystem, and the ATR event, are dumped as any message.
TEST(VexctlAg, OnlyTheApduEventsBytesAreWithheld) {
  EXPECT_TRUE(vexctl::ag_bytes_withheld(SUB_SAPS, VEXIF_SAPS_RIL_SIM_APDU_EVT));
  EXPECT_FALSE(vexctl::ag_bytes_withheld(SUB_SAPS, VEXIF_SAPS_RIL_SIM_ATR_EVT));
  EXPECT_FALSE(vexctl::ag_bytes_withheld(SUB_AG, VEXIF_SAPS_RIL_SIM_APDU_EVT));
}

}  // namespace
