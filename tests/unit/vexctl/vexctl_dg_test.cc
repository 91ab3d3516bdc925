// vexctl's DUN and SPP verbs: the request bytes of plain arguments, refused arguments, and
// the event lines read field by field (short events say so).
#include <gtest/gtest.h>

#include "kit_hex.h"
#include "vexctl_dg.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

// Returns "no verb", "refused" or the parameter bytes as hex without separators, so one comparison
// covers the lookup, the check of the arguments and the layout. A caller that does not care about
// the error text leaves err null.
std::string params(const std::string &verb, const std::vector<std::string> &args, std::string *err = nullptr) {
  const vexctl::DgVerb *v = vexctl::find_dg_verb(verb);
  if (v == nullptr) return "no verb";
  std::vector<uint8_t> out;
  std::string e;
  if (!vexctl::dg_params(*v, args, &out, &e)) {
    if (err) *err = e;
    return "refused";
  }
  return kit::hex(out.data(), out.size(), "");
}

// Field widths differ by verb: dun-close sends one byte, while dun-lines sends two numbers of four
// bytes, low byte first. Names go out with their terminating zero, so "SP" ends in 53 50 00. The
// address of spp-open stays in the order it is written, 00 1B DC 01 02 03.
TEST(VexctlDg, RequestsFromPlainArguments) {
  const struct {
    std::string verb;
    std::vector<std::string> args;
    std::string hex;
  } cases[] = {
      {"dun-enable", {}, ""},
      {"dun-close", {"5"}, "05"},
      {"dun-lines", {"3", "0x1"}, "0300000001000000"},
      {"spp-listen", {"2", "SP"}, "0002535000"},
      {"spp-open", {"00:1b:dc:01:02:03", "0", "1", "Serial"}, "001BDC0102030001" "53657269616C00"},
      {"spp-close", {"1"}, "01"},
      {"spp-shutdown", {"0"}, "00"},
  };
  for (const auto &c : cases) EXPECT_EQ(params(c.verb, c.args), c.hex) << c.verb;
  // DUN and SPP share one verb table, so the entry itself has to say which subsystem the request
  // goes to.
  EXPECT_EQ(vexctl::find_dg_verb("spp-open")->sub, SUB_SPP);
  EXPECT_EQ(vexctl::find_dg_verb("dun-lines")->sub, SUB_DUN);
}

TEST(VexctlDg, RefusedArguments) {
  std::string err;
  // A name of 36 characters is one over the limit, and the message must state that limit, 35.
  EXPECT_EQ(params("spp-listen", {"1", std::string(36, 'n')}, &err), "refused");
  EXPECT_NE(err.find("35"), std::string::npos);
  EXPECT_EQ(params("spp-open", {"00:11", "0", "1", "x"}, &err), "refused");
  EXPECT_NE(err.find("no address"), std::string::npos);
  // Out of range for its single byte. The lines after it refuse a negative number and an argument
  // given to a verb that takes none.
  EXPECT_EQ(params("dun-close", {"256"}), "refused");
  EXPECT_EQ(params("dun-lines", {"-1", "0"}), "refused");
  EXPECT_EQ(params("dun-enable", {"1"}), "refused");
  EXPECT_EQ(vexctl::find_dg_verb("dun-nothing"), nullptr);
}

TEST(VexctlDg, EventLinesFieldByField) {
  // An open event has 41 bytes: the address at 0, the id at 7 and the redirected flag in the last
  // byte, 40. The bytes left at zero do not show up in the expected line.
  std::vector<uint8_t> open(41, 0);
  const uint8_t addr[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
  std::copy(addr, addr + 6, open.begin());
  open[7] = 5;
  open[40] = 1;
  const struct {
    uint16_t sub, id;
    std::vector<uint8_t> p;
    std::string line;
  } cases[] = {
      {SUB_DUN, VEXIF_DG_ENABLE_EVT, {}, "DUN ENABLE"},
      {SUB_SPP, VEXIF_DG_LISTEN_EVT, {2}, "SPP LISTEN id=2"},
      {SUB_SPP, VEXIF_DG_OPENING_EVT, {1}, "SPP OPENING id=1"},
      {SUB_DUN, VEXIF_DG_OPEN_EVT, open, "DUN OPEN addr=00:1b:dc:01:02:03 id=5 redirected=1"},
      {SUB_DUN, VEXIF_DG_OPEN_EVT, {1, 2, 3}, "DUN OPEN short len=3"},
      {SUB_SPP, VEXIF_DG_CLOSE_EVT, {1, 0}, "SPP CLOSE id=1 redirected=0"},
      {SUB_SPP, VEXIF_DG_CLOSE_EVT, {1}, "SPP CLOSE short len=1"},
      {SUB_DUN, VEXIF_DG_RIL_FLOW_CTRL_EVT, {3, 0, 0, 0, 1, 0, 0, 0}, "DUN LINES signals=3 values=1"},
      {SUB_BTS, VEXIF_DG_LISTEN_EVT, {2}, ""},
      {SUB_DUN, VEXIF_DG_ENABLE, {}, ""},
  };
  // For the rows without parameters data() may be null, so the reader has to go by the length
  // before it touches the bytes. An event id under another subsystem, or a request id such as
  // VEXIF_DG_ENABLE, gives an empty line.
  for (const auto &c : cases) EXPECT_EQ(vexctl::dg_event_line(c.sub, c.id, c.p.data(), c.p.size()), c.line);
}

}  // namespace
