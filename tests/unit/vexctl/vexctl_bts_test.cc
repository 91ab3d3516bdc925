// vexctl's BTS verbs: the request bytes of plain arguments, refused arguments, and the event
// lines read field by field (short events say so).
#include <gtest/gtest.h>

#include "kit_hex.h"
#include "vexctl_bts.h"
#include "vexif_msg.h"

namespace {

using vexctl::bts_event_line;

// Folds the outcomes into one string so that a table can compare them: "no verb", "refused" or the
// parameter bytes as hex without separators. Neither word can be mistaken for hex. The error text
// is handed over only on refusal and only if the caller gave a place for it.
std::string params(const std::string &verb, const std::vector<std::string> &args, std::string *err = nullptr) {
  const vexctl::BtsVerb *v = vexctl::find_bts_verb(verb);
  if (v == nullptr) return "no verb";
  std::vector<uint8_t> out;
  std::string e;
  if (!vexctl::bts_params(*v, args, &out, &e)) {
    if (err) *err = e;
    return "refused";
  }
  return kit::hex(out.data(), out.size(), "");
}

// Most numbers are four bytes, low byte first: 9049 is 0x2359 and becomes 59230000, 513 is 0x201
// and becomes 01020000. bts-connect starts with a single byte for 4, then the address reversed,
// and ends with -1 as FFFFFFFF. bts-disc-ack takes the same arguments as bts-close but puts one
// zero byte in front.
TEST(VexctlBts, RequestsFromPlainArguments) {
  const struct {
    std::string verb;
    std::vector<std::string> args;
    std::string hex;
  } cases[] = {
      {"bts-bind", {"5", "0x20"}, "0500000020000000"},
      {"bts-listen", {"5", "1", "1", "0", "77", "9049"}, "050000000100000001000000000000004D000000592300"
                                                          "00"},
      {"bts-cancel", {"77"}, "000000004D000000"},
      {"bts-accept", {"513"}, "01020000"},
      {"bts-connect", {"4", "00:11:22:33:44:55", "1", "0", "0", "-1"}, "04554433221100010000000000000000000000FFFFFFFF"},
      {"bts-close", {"4", "88"}, "0400000058000000"},
      {"bts-disc-ack", {"4", "88"}, "000400000058000000"},
      {"bts-notify", {"77", "90"}, "4D0000005A000000"},
  };
  for (const auto &c : cases) EXPECT_EQ(params(c.verb, c.args), c.hex) << c.verb;
}

TEST(VexctlBts, RefusedArguments) {
  std::string err;
  // 256 does not fit the one byte this field has, and the message must repeat the refused number.
  EXPECT_EQ(params("bts-connect", {"256", "00:11:22:33:44:55", "1", "0", "0", "1"}, &err), "refused");
  EXPECT_NE(err.find("256"), std::string::npos);
  EXPECT_EQ(params("bts-connect", {"4", "00:11:22", "1", "0", "0", "1"}, &err), "refused");
  EXPECT_NE(err.find("no address"), std::string::npos);
  // Too few arguments are refused; the next line checks that digits followed by other characters
  // are not read as 5.
  EXPECT_EQ(params("bts-bind", {"5"}, &err), "refused");
  EXPECT_EQ(params("bts-bind", {"5x", "1"}), "refused");
  EXPECT_EQ(vexctl::find_bts_verb("bts-nothing"), nullptr);
}

// The fields are packed without padding, so in LISTEN_RSP the handle 01020000 = 513 starts at
// offset 5, straight after the one-byte scn. The address is reversed in CON_IND but in order in
// CON_RSP, and both print alike. A socket is signed, so FFFFFFFF reads as -1. The id of a request,
// such as BIND_REQ, yields an empty line instead of an event.
TEST(VexctlBts, EventLinesFieldByField) {
  const struct {
    uint16_t id;
    std::string hex;
    std::string line;
  } cases[] = {
      {VEXIF_BTS_RFC_BIND_RSP, "0100000059230000FFFFFFFF", "BTS BIND_RSP status=1 port=9049 socket=-1"},
      {VEXIF_BTS_RFC_LISTEN_RSP, "090000000701020000000000004D000000",
       "BTS LISTEN_RSP rc_chan=9 scn=7 handle=513 status=0 lsock=77"},
      {VEXIF_BTS_RFC_CON_IND, "00010200005544332211004D000000",
       "BTS CON_IND status=0 handle=513 addr=00:11:22:33:44:55 lsock=77"},
      {VEXIF_BTS_RFC_CON_RSP, "0002030000592300000011223344550458000000",
       "BTS CON_RSP status=0 handle=770 port=9049 addr=00:11:22:33:44:55 scn=4 socket=88"},
      {VEXIF_BTS_RFC_CLOSE_CFM, "0002030000", "BTS CLOSE_CFM result=0 handle=770"},
      {VEXIF_BTS_RFC_DISC_IND, "100400000058000000", "BTS DISC_IND result=16 scn=4 socket=88"},
      {VEXIF_BTS_RFC_CON_RSP, "000203", "BTS CON_RSP short len=3"},
      {VEXIF_BTS_RFC_BIND_REQ, "00", ""},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> b = kit::unhex(c.hex);
    EXPECT_EQ(bts_event_line(c.id, b.data(), b.size()), c.line) << c.hex;
  }
}

}  // namespace
