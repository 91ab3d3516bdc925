// Inquiry, the inquiry database, scan modes, remote names and EIR.
#include <cstring>

#include "dm_fixture.h"
#include "hcicmds.h"

using namespace btm_test;

namespace {

// The callbacks log here as short texts, so one comparison checks both content and order. They run
// on the BTU task; the tests read the log after a call that waits for that task.
std::vector<std::string> g_ev;
// The last address byte is enough to tell the test devices apart, and it is printed in hex: device
// 40 appears as 28.
void results_cb(tBTM_INQ_RESULTS *r, UINT8 *eir) {
  char b[64];
  std::snprintf(b, sizeof(b), "res %02X rssi=%d eir=%d", r->remote_bd_addr[5], r->rssi, eir != nullptr);
  g_ev.push_back(b);
}
void cmpl_cb(void *p) {
  auto *c = static_cast<tBTM_INQUIRY_CMPL *>(p);
  char b[32];
  std::snprintf(b, sizeof(b), "cmpl %u %u", c->status, c->num_resp);
  g_ev.push_back(b);
}
void change_cb(tBTM_INQ_INFO *p, BOOLEAN is_new) {
  char b[32];
  std::snprintf(b, sizeof(b), "chg %02X %d", p->results.remote_bd_addr[5], is_new);
  g_ev.push_back(b);
}
void name_cb(void *p) {
  auto *n = static_cast<tBTM_REMOTE_DEV_NAME *>(p);
  // Holds a name of the full 248 characters with the words before it, 259 in all.
  char b[300];
  std::snprintf(b, sizeof(b), "name %u %u %s", n->status, n->length, reinterpret_cast<char *>(n->remote_bd_name));
  g_ev.push_back(b);
}

// One Inquiry Result with RSSI response.
std::vector<UINT8> rssi_rsp(UINT8 last, INT8 rssi) {
  // Fourteen bytes: the address lowest byte first, so the device is 00:1B:DC:0F:00:last, then scan
  // mode 1, a reserved byte, the class, the clock offset 0x1234 and the signal strength.
  return {last, 0x00, 0x0F, 0xDC, 0x1B, 0x00, 0x01, 0x00, 0x0C, 0x02, 0x5A, 0x34, 0x12, static_cast<UINT8>(rssi)};
}
std::vector<UINT8> rssi_evt(std::initializer_list<std::pair<UINT8, INT8>> rsps) {
  // The event starts with the number of responses; whole responses of 14 bytes follow one after
  // another.
  std::vector<UINT8> e{static_cast<UINT8>(rsps.size())};
  for (auto &r : rsps) {
    auto v = rssi_rsp(r.first, r.second);
    e.insert(e.end(), v.begin(), v.end());
  }
  return e;
}

class Inq : public BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    g_ev.clear();
    device_up();
  }
  // Starts an inquiry without a filter and answers the Set Event Filter.
  void start(UINT8 max_resps, UINT8 report_dup = 0) {
    tBTM_STATUS st = 0;
    on_btu([&] {
      tBTM_INQ_PARMS p{};
      p.duration = 4;
      p.max_resps = max_resps;
      p.report_dup = report_dup;
      st = BTM_StartInquiry(&p, results_cb, cmpl_cb);
    });
    ASSERT_EQ(st, BTM_CMD_STARTED);
    // The inquiry command is held back until the filter command has completed, so without this
    // answer there would be nothing to check below.
    command_complete(0x0C05, {0x00});
    auto c = cmds();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back().opcode, 0x0401);
    // The general inquiry code 9E8B33 lowest byte first, duration 4, and 0 for unlimited
    // responses. The 0 stands here even when max_resps is 2: the stack counts the responses
    // itself.
    EXPECT_EQ(hex(c.back().params), "338B9E0400");
  }
};

}  // namespace

// Three responses arrive in one event against a limit of 2. The second makes the stack send
// Inquiry Cancel, and the third is neither reported nor stored.
TEST_F(Inq, ResponseLimitCancelsAndLaterResponsesAreDropped) {
  start(2);
  event(0x22, rssi_evt({{1, -40}, {2, -50}, {3, -30}}));
  EXPECT_EQ(g_ev, (std::vector<std::string>{"res 01 rssi=-40 eir=0", "res 02 rssi=-50 eir=0"}));
  EXPECT_EQ(cmds().back().opcode, 0x0402);
  // The caller hears of the end when the cancel completes, with status 0 and the two responses
  // counted.
  command_complete(0x0402, {0x00});
  EXPECT_EQ(g_ev.back(), "cmpl 0 2");
  UINT8 n = 0;
  on_btu([&] { n = BTM_ReadNumInqDbEntries(); });
  EXPECT_EQ(n, 2);
}

// -60 is reported as new, -70 is weaker and dropped, -50 is stronger and reported again, and the
// second -50 is equal and dropped.
TEST_F(Inq, DuplicatesReportedOnceUnlessStronger) {
  start(0, 1);
  event(0x22, rssi_evt({{1, -60}, {1, -70}, {1, -50}, {1, -50}}));
  EXPECT_EQ(g_ev, (std::vector<std::string>{"res 01 rssi=-60 eir=0", "res 01 rssi=-50 eir=0"}));
}

// The database holds 40 devices, so the last of 41 has to take over a slot.
TEST_F(Inq, FortyFirstDeviceReusesTheOldestEntry) {
  start(0);
  on_btu([] { BTM_InquiryRegisterForChanges(change_cb); });
  for (int i = 0; i < 41; ++i) {
    event(0x22, rssi_evt({{static_cast<UINT8>(i), -40}}));
    // Moving the clock once after device 0 is enough; the others share a later time, so the choice
    // of the oldest has one possible answer.
    if (i == 0) GKI_timer_update(10);  // entry 0 is strictly the oldest
  }
  ASSERT_GE(g_ev.size(), 3u);
  // The old entry is announced as going before the new one is reported.
  auto it = std::find(g_ev.begin(), g_ev.end(), "chg 00 0");
  ASSERT_NE(it, g_ev.end());
  // 28 is hexadecimal for 40, the index of the last device. Its result is reported before the
  // change callback announces it as new.
  EXPECT_EQ(*(it + 1), "res 28 rssi=-40 eir=0");
  EXPECT_EQ(*(it + 2), "chg 28 1");
  UINT8 n = 0;
  bool gone = false;
  on_btu([&] {
    n = BTM_ReadNumInqDbEntries();
    // The address of device 0 in BD_ADDR order, highest byte first.
    BD_ADDR first = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x00};
    gone = BTM_InqDbRead(first) == nullptr;
  });
  EXPECT_EQ(n, 40);
  EXPECT_TRUE(gone);
}

TEST_F(Inq, ShortEventsAreReadOnlyAsFarAsTheyGo) {
  start(0);
  // Two responses claimed, one and a half given: the dispatcher drops the event, and
  // the handler itself reads only the whole response.
  auto e = rssi_evt({{1, -40}, {2, -40}});
  // One byte for the count, 14 for a whole response and 7 for half of the second.
  e.resize(1 + 14 + 7);
  event(0x22, e);
  EXPECT_TRUE(g_ev.empty());
  // Calling the handler directly bypasses the dispatcher's length check. It still has to run on
  // the BTU task, as it works on the inquiry state there.
  on_btu([&] { btm_process_inq_results(e.data(), BTM_INQ_RESULT_WITH_RSSI, static_cast<UINT16>(e.size())); });
  EXPECT_EQ(g_ev, (std::vector<std::string>{"res 01 rssi=-40 eir=0"}));
  // The dispatcher checks counted lengths; the handler itself, called with a short
  // length, reads nothing past it.
  std::vector<UINT8> ext{1};
  auto r = rssi_rsp(3, -20);
  ext.insert(ext.end(), r.begin(), r.end());
  ext.insert(ext.end(), {0x04, 0x09, 'a', 'b', 'c'});
  g_ev.clear();
  on_btu([&] { btm_process_inq_results(ext.data(), BTM_INQ_RESULT_EXTENDED, static_cast<UINT16>(ext.size())); });
  EXPECT_EQ(g_ev, (std::vector<std::string>{"res 03 rssi=-20 eir=1"}));
}

TEST_F(Inq, RssiSortOrdersOnlyThisInquirysEntries) {
  start(0);
  event(0x22, rssi_evt({{1, -70}, {2, -20}}));
  // Ends the first inquiry without a cancel from the caller, which leaves its two entries in the
  // database for the second one.
  command_complete(0x0402, {0x00});  // ended with status 0
  g_ev.clear();
  start(0);
  event(0x22, rssi_evt({{3, -90}, {4, -10}}));
  event(0x01, {0x00});
  // The count is that of the second inquiry, although the database now holds four devices.
  EXPECT_EQ(g_ev.back(), "cmpl 0 2");
  std::vector<UINT8> order;
  on_btu([&] {
    // Walks the whole database in slot order. Device 4 at -10 is stronger than device 2 at -20 and
    // still comes after it, because sorting stays within the slots of one inquiry.
    for (auto *p = BTM_InqDbFirst(); p != nullptr; p = BTM_InqDbNext(p)) order.push_back(p->results.remote_bd_addr[5]);
  });
  // The first inquiry's entries (slots 0, 1) stay; the second's are ordered strongest first.
  EXPECT_EQ(order, (std::vector<UINT8>{0x02, 0x01, 0x04, 0x03}));
  std::vector<UINT8> last;
  on_btu([&] {
    // This pair of calls visits just the entries of the latest inquiry, so devices 1 and 2 do not
    // appear.
    for (auto *p = BTM_InqFirstResult(); p != nullptr; p = BTM_InqNextResult(p)) last.push_back(p->results.remote_bd_addr[5]);
  });
  EXPECT_EQ(last, (std::vector<UINT8>{0x04, 0x03}));
}

// The caller still gets its completion callback, with status 10 and no responses, instead of
// waiting for an inquiry that the reset has ended.
TEST_F(Inq, ResetDuringAnInquiryReportsAnError) {
  start(0);
  on_btu([] { btm_inq_db_reset(); });
  EXPECT_EQ(g_ev, (std::vector<std::string>{"cmpl 10 0"}));
}

TEST_F(Inq, CancelWhileTheFilterIsSetIgnoresItsCompletion) {
  tBTM_STATUS st = 0;
  on_btu([&] {
    tBTM_INQ_PARMS p{};
    p.duration = 4;
    BTM_StartInquiry(&p, results_cb, cmpl_cb);
    // Called in the same run on the BTU task as the start, so the filter command can not have been
    // answered in between.
    st = BTM_CancelInquiry();
  });
  EXPECT_EQ(st, BTM_SUCCESS);
  // The filter command is the one thing sent: no inquiry is running in the controller yet, so no
  // Inquiry Cancel goes out.
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x0C05}));
  // This late answer belongs to the cancelled start and must not set off the inquiry it was meant
  // to precede.
  command_complete(0x0C05, {0x00});
  EXPECT_TRUE(cmds().empty());
  EXPECT_TRUE(g_ev.empty());
  // A filter start: clear, then the class filter, then the inquiry.
  on_btu([&] {
    tBTM_INQ_PARMS p{};
    p.duration = 4;
    p.filter_cond_type = BTM_FILTER_COND_DEVICE_CLASS;
    const UINT8 cond[6] = {0x5A, 0x02, 0x0C, 0xFF, 0xFF, 0xFF};
    std::memcpy(p.filter_cond, cond, 6);
    st = BTM_StartInquiry(&p, results_cb, cmpl_cb);
    // Starting an inquiry resets the filter type in the caller's own parameters, so they must be
    // filled in again before they are used for another filtered start.
    EXPECT_EQ(p.filter_cond_type, 0);
    // The first start is still waiting for its filter, and that already counts as busy.
    EXPECT_EQ(BTM_StartInquiry(&p, results_cb, cmpl_cb), BTM_BUSY);
  });
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(hex(c[0].params), "0100");
  command_complete(0x0C05, {0x00});
  c = cmds();
  ASSERT_EQ(c.size(), 1u);
  // Filter type 1 and condition 1, then class and mask. The class 5A 02 0C is reversed to 0C 02 5A
  // on the wire.
  EXPECT_EQ(hex(c[0].params), "01010C025AFFFFFF");
  command_complete(0x0C05, {0x00});
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x0401}));
}

// The duration must be above 0 and below the minimum delay, and the minimum below the maximum. So
// 47, 48, 49 is the tightest valid set, while 48 with a minimum of 48 and equal delays of 10 are
// refused.
TEST_F(Inq, PeriodicDelaysAreChecked) {
  struct Row {
    UINT8 dur;
    UINT16 min, max;
    tBTM_STATUS want;
  } rows[] = {{48, 48, 60, BTM_ILLEGAL_VALUE}, {47, 48, 49, BTM_CMD_STARTED}, {4, 10, 10, BTM_ILLEGAL_VALUE},
              {0, 10, 20, BTM_ILLEGAL_VALUE}};
  for (const Row &r : rows) {
    tBTM_STATUS st = 0;
    on_btu([&] {
      tBTM_INQ_PARMS p{};
      p.duration = r.dur;
      // The maximum comes before the minimum in this call, the other way round from the row.
      st = BTM_SetPeriodicInquiryMode(&p, r.max, r.min, results_cb);
      // Ends a mode that was started, so the next row does not run into it.
      BTM_CancelPeriodicInquiry();
    });
    EXPECT_EQ(st, r.want) << int(r.dur) << " " << r.min << " " << r.max;
    command_complete(0x0C05, {0x00});
  }
}

TEST_F(Inq, ScanModesAndRanges) {
  // A window of 0x0010 is below the lowest value and an interval of 0x1001 above the highest,
  // while a window equal to its interval passes. Zeros select the defaults. With mode 0 the same
  // bad numbers are accepted, as there is no scan to apply them to.
  struct Row {
    UINT16 mode, window, interval;
    tBTM_STATUS want;
  } rows[] = {{1, 0, 0, BTM_SUCCESS},          {2, 0x0012, 0x0012, BTM_SUCCESS}, {2, 0x0010, 0x0800, BTM_ILLEGAL_VALUE},
              {2, 0x0012, 0x1001, BTM_ILLEGAL_VALUE}, {0, 0x0010, 0x1001, BTM_SUCCESS}, {3, 0, 0, BTM_ILLEGAL_VALUE}};
  for (const Row &r : rows) {
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetDiscoverability(r.mode, r.window, r.interval); });
    EXPECT_EQ(st, r.want) << r.mode << " " << r.window << " " << r.interval;
  }
  cmds();
  UINT8 cls[3] = {0x5A, 0x02, 0x0C};
  on_btu([&] {
    BTM_SetDeviceClass(cls);
    BTM_SetConnectability(1, 0, 0);
  });
  cmds();
  tBTM_STATUS st = 0;
  on_btu([&] { st = BTM_SetDiscoverability(1, 0, 0); });
  EXPECT_EQ(st, BTM_SUCCESS);
  auto c = cmds();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0].opcode, 0x0C3A);
  // Two inquiry access codes, the limited one 9E8B00 and the general one 9E8B33, each lowest byte
  // first.
  EXPECT_EQ(hex(c[0].params), "02008B9E338B9E");
  EXPECT_EQ(c[1].opcode, 0x0C1E);  // the window went back to the default
  EXPECT_EQ(c[2].opcode, 0x0C1A);
  // Bit 0 is inquiry scan and bit 1 page scan. Page scan was turned on by the connectability call
  // above and must survive the change of discoverability.
  EXPECT_EQ(hex(c[2].params), "03");
  EXPECT_EQ(c[3].opcode, 0x0C24);  // limited-discoverable class bit
  // The middle byte goes from 02 to 22: limited mode adds bit 0x20 to the class and leaves the
  // rest as it was. Going to general mode below takes the bit away again.
  EXPECT_EQ(hex(c[3].params), "0C225A");
  on_btu([&] { BTM_SetDiscoverability(2, 0, 0); });
  c = cmds();
  EXPECT_EQ(hex(c.back().params), "0C025A");
  on_btu([&] {
    // Any further change is refused once the device is no longer in its ready state.
    btm_cb.devcb.state = 2;
    st = BTM_SetDiscoverability(2, 0, 0);
  });
  EXPECT_EQ(st, BTM_DEV_RESET);
}

// ---- Remote names

TEST_F(Inq, RemoteNameGuardAndLengths) {
  const BD_ADDR peer = {0x00, 0x1F, 0x65, 0x01, 0x02, 0x03};
  tBTM_STATUS a = 0, b = 0, s = 0;
  on_btu([&] {
    // The application may have one name request at a time, so the second is busy, while a request
    // made for security is accepted beside it.
    a = BTM_ReadRemoteDeviceName(peer, name_cb);
    b = BTM_ReadRemoteDeviceName(peer, name_cb);
    s = btm_initiate_rem_name(peer, nullptr, BTM_RMT_NAME_SEC, 0, nullptr);
  });
  EXPECT_EQ(a, BTM_CMD_STARTED);
  EXPECT_EQ(b, BTM_BUSY);
  EXPECT_EQ(s, BTM_CMD_STARTED);
  // A reply for another address leaves the request alone; a failed command status too.
  std::vector<UINT8> other{0x00, 9, 9, 9, 9, 9, 9, 'x', 0};
  event(0x07, other);
  command_status(0x0C, 0x0419);
  EXPECT_TRUE(g_ev.empty());
  // Long enough for the guard time to run out, which ends the request with status 9 and an empty
  // name.
  seconds(41);
  EXPECT_EQ(g_ev, (std::vector<std::string>{"name 9 0 "}));
  // A whole 248-byte name comes back whole.
  g_ev.clear();
  on_btu([&] { BTM_ReadRemoteDeviceName(peer, name_cb); });
  std::vector<UINT8> ev{0x00};
  auto w = bda_wire(peer);
  ev.insert(ev.end(), w.begin(), w.end());
  // Status, address and name take 1 + 6 + 248 = 255 bytes, the most an event can carry, so no
  // closing zero arrives and the stack has to supply it.
  std::string name(248, 'n');
  ev.insert(ev.end(), name.begin(), name.end());
  event(0x07, ev);
  ASSERT_EQ(g_ev.size(), 1u);
  EXPECT_EQ(g_ev[0], "name 0 248 " + name);
}

TEST_F(Inq, RemoteNameOfThePsrQuirkPeerUsesR2) {
  start(0);
  // Entry reports page scan repetition mode R1 for 00:1F:65:...
  std::vector<UINT8> e{1, 0x03, 0x02, 0x01, 0x65, 0x1F, 0x00, 0x01, 0x00, 0x0C, 0x02, 0x5A, 0x34, 0x12, 0xD8};
  event(0x22, e);
  cmds();
  const BD_ADDR peer = {0x00, 0x1F, 0x65, 0x01, 0x02, 0x03};
  on_btu([&] { BTM_ReadRemoteDeviceName(peer, name_cb); });
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0419);
  // The mode sent is 02 although the device reported 01. The stored clock offset 0x1234 goes out
  // as 0x9234, low byte first: the top bit marks it as valid.
  EXPECT_EQ(hex(c[0].params), "030201651F00" "02" "00" "3492");
}

// ---- EIR

TEST(Eir, WalkStaysInsideTheBlock) {
  UINT8 eir[BTM_EIR_LEN] = {};
  // Starts at a value no result here would give, to show that a failed search sets the length to
  // 0.
  UINT8 len = 9;
  // A field whose length runs past the block ends the walk.
  eir[0] = 3;
  // The first field takes bytes 0 to 3, so the next length byte is at 4. Its 250 would reach far
  // beyond the 240 bytes of the block, and its type 0x09 must not count as a match.
  eir[1] = 0x01;
  eir[4] = 250;
  eir[5] = 0x09;
  EXPECT_EQ(BTM_CheckEirData(eir, 0x09, &len), nullptr);
  EXPECT_EQ(len, 0);
  // The last byte of the block as a length byte: its type would lie outside.
  std::memset(eir, 0, sizeof(eir));
  eir[0] = 238;
  eir[1] = 0x01;
  // The first field covers bytes 0 to 238, leaving byte 239 as a length whose type would be at
  // 240.
  eir[239] = 1;
  EXPECT_EQ(BTM_CheckEirData(eir, 0x09, &len), nullptr);
  // A field ending exactly at the block's end is found.
  eir[0] = 236;
  eir[237] = 2;
  // Length at 237, type at 238 and data at 239. The length of 2 includes the type byte, so one
  // byte of data is reported.
  eir[238] = 0x09;
  eir[239] = 'z';
  UINT8 *p = BTM_CheckEirData(eir, 0x09, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(*p, 'z');
}

// A service may be listed as a 16, 32 or 128-bit UUID, and all three set the same bit if the value
// reduces to 16 bits: 0x0000111E gives bit 25, but 0x0001111E gives none. The complete flag
// follows the complete 16-bit list alone, so a 32-bit list leaves it FALSE.
TEST(Eir, UuidListsAndServiceMasks) {
  struct Row {
    std::vector<UINT8> eir;
    int bit;  // expected bit, -1 none
    BOOLEAN complete;
  } rows[] = {
      {{0x05, 0x03, 0x0A, 0x11, 0x0B, 0x11}, 10, TRUE},
      {{0x03, 0x02, 0x0A, 0x11}, 10, FALSE},
      {{0x05, 0x05, 0x1E, 0x11, 0x00, 0x00}, 25, FALSE},
      {{0x05, 0x05, 0x1E, 0x11, 0x01, 0x00}, -1, FALSE},
      {{0x11, 0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x00, 0x00}, 11, FALSE},
      {{0x11, 0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x01, 0x00}, -1, FALSE},
      {{0x04, 0x09, 'a', 'b', 'c'}, -1, FALSE},
  };
  for (const Row &r : rows) {
    UINT8 eir[BTM_EIR_LEN] = {};
    std::memcpy(eir, r.eir.data(), r.eir.size());
    tBTM_INQ_RESULTS res{};
    btm_set_eir_uuid(eir, &res);
    EXPECT_EQ(res.eir_complete_list, r.complete);
    // Counts the bits over both 32-bit words, so a row that expects no service fails on any stray
    // bit.
    int bits = 0;
    for (int i = 0; i < 64; ++i) bits += (res.eir_uuid[i / 32] >> (i % 32)) & 1;
    if (r.bit < 0) {
      EXPECT_EQ(bits, 0);
    } else {
      EXPECT_TRUE((res.eir_uuid[r.bit / 32] >> (r.bit % 32)) & 1) << r.bit;
    }
  }
  tBTM_INQ_RESULTS res{};
  BTM_AddEirService(res.eir_uuid, 0x110A);
  // The flag decides what a missing bit means: with a complete list the service is not there, with
  // an incomplete one the answer is unknown. A bit that is set counts as found.
  res.eir_complete_list = TRUE;
  EXPECT_EQ(BTM_HasInquiryEirService(&res, 0x1101), BTM_EIR_NOT_FOUND);
  EXPECT_EQ(BTM_HasInquiryEirService(&res, 0x110A), BTM_EIR_FOUND);
  res.eir_complete_list = FALSE;
  EXPECT_EQ(BTM_HasInquiryEirService(&res, 0x1101), BTM_EIR_UNKNOWN);
  // Supported services against a maximum.
  UINT32 mask[2] = {};
  BTM_AddEirService(mask, 0x1101);
  BTM_AddEirService(mask, 0x110A);
  BTM_AddEirService(mask, 0x1402);
  BTM_AddEirService(mask, 0xFFFF);  // not in the table: nothing
  UINT8 out[8];
  UINT8 *cur = out;
  UINT8 n = 0;
  // Three services against room for two: two are written and the returned type says that there are
  // more.
  EXPECT_EQ(BTM_GetEirSupportedServices(mask, &cur, 2, &n), BTM_EIR_MORE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 2);
  // The call moves the cursor past what it wrote, so it is set back before the second try.
  cur = out;
  EXPECT_EQ(BTM_GetEirSupportedServices(mask, &cur, 3, &n), BTM_EIR_COMPLETE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 3);
  // The third UUID, 0x1402, is stored low byte first at bytes 4 and 5.
  EXPECT_EQ(out[4], 0x02);
  EXPECT_EQ(out[5], 0x14);
  // The complete list wins over the incomplete one; the count is capped.
  UINT8 eir[BTM_EIR_LEN] = {0x03, 0x02, 0x01, 0x11, 0x0B, 0x03, 0x01, 0x11, 0x02, 0x11, 0x03, 0x11, 0x04, 0x11, 0x05, 0x11};
  // The incomplete list holds one UUID; the complete one has length 11, a type byte and five UUIDs
  // of two bytes, of which at most three may be returned.
  UINT8 list[16];
  EXPECT_EQ(BTM_GetEirUuidList(eir, 2, &n, list, 3), BTM_EIR_COMPLETE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 3);
  // A UUID size of 3 is not one of the known sizes and gives type 0 with a count of 0.
  EXPECT_EQ(BTM_GetEirUuidList(eir, 3, &n, list, 3), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(Inq, TxPowerRangeAndEirFeature) {
  tBTM_STATUS s[4];
  on_btu([&] {
    // Both ends of the range, -70 and 20, are accepted, and one step beyond either is refused.
    s[0] = BTM_WriteInquiryTxPower(-70);
    s[1] = BTM_WriteInquiryTxPower(20);
    s[2] = BTM_WriteInquiryTxPower(-71);
    s[3] = BTM_WriteInquiryTxPower(21);
  });
  EXPECT_EQ(s[0], BTM_SUCCESS);
  EXPECT_EQ(s[1], BTM_SUCCESS);
  EXPECT_EQ(s[2], BTM_ILLEGAL_VALUE);
  EXPECT_EQ(s[3], BTM_ILLEGAL_VALUE);
  UINT8 nofeat[8] = {};
  device_up(nofeat, 2);
  int before = 0, after = 0;
  // The counts are taken in the same run on the BTU task as the call, so no other work of that
  // task changes the pool in between.
  on_btu([&] {
    before = GKI_poolfreecount(GKI_POOL_ID_2);
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    s[0] = BTM_WriteEIR(p);
    after = GKI_poolfreecount(GKI_POOL_ID_2);
  });
  EXPECT_EQ(s[0], BTM_MODE_UNSUPPORTED);
  // BTM_WriteEIR takes over the buffer even when it refuses: the free count is back where it was,
  // and the caller must not free it again.
  EXPECT_EQ(before, after);
}

// Setting both modes at once writes Write Scan Enable once, with the final bits, from
// whatever the modes were before; a refused mode writes nothing.
TEST_F(Inq, VisibilityWritesOneScanEnableOfTheFinalValue) {
  // The rows run in sequence, each starting from the modes the previous one left. In the scan
  // value bit 0 is discoverable and bit 1 connectable, so 0 and 1 give 02, while 2 and 0 give 01.
  struct Row {
    UINT16 disc, conn;
    const char *scan;  // the one Write Scan Enable's parameter, or null for none
  } rows[] = {{2, 1, "03"}, {0, 0, "00"}, {0, 1, "02"}, {1, 1, "03"}, {2, 0, "01"}, {0, 0, "00"}, {3, 0, nullptr},
              {0, 2, nullptr}};
  for (const Row &r : rows) {
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetVisibility(r.disc, r.conn); });
    // Other commands, such as those for access codes or the class, may go out too and are skipped.
    // Comparing the whole list below also catches a second scan command with an intermediate
    // value.
    std::vector<std::string> scans;
    for (const auto &c : cmds())
      if (c.opcode == 0x0C1A) scans.push_back(hex(c.params));
    if (r.scan == nullptr) {
      EXPECT_EQ(st, BTM_ILLEGAL_VALUE);
      EXPECT_TRUE(scans.empty());
      continue;
    }
    EXPECT_EQ(st, BTM_SUCCESS) << r.disc << " " << r.conn;
    EXPECT_EQ(scans, std::vector<std::string>{r.scan}) << r.disc << " " << r.conn;
    UINT16 conn = 0, disc = 0;
    on_btu([&] {
      disc = BTM_ReadDiscoverability(nullptr, nullptr);
      conn = BTM_ReadConnectability(nullptr, nullptr);
    });
    // The masks keep the mode bits of the values read back.
    EXPECT_EQ(disc & 3, r.disc);
    EXPECT_EQ(conn & 1, r.conn);
  }
}
