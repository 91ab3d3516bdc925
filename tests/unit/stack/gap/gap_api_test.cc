// GAP's device-manager wrappers over the real device manager on the fake controller:
// status conversion, the relay records, inquiry checks and results, class of device,
// pairable mode and the search for a device by name.
#include <algorithm>
#include <cstring>
#include <map>

#include "gap_fixture.h"

using namespace gap_test;
using btm_test::bda_wire;

namespace {

// Turns each callback into one short string in g_events, so a test can compare the order and the
// payload of everything it was told in one vector comparison. The event number decides which type
// p is cast to. Addresses are cut to their last byte, so devices used in one test have to differ
// there.
void gap_cb_line(UINT16 event, void *p) {
  char b[300] = {};
  switch (event) {
    case GAP_EVT_INQUIRY_RESULTS:
      std::snprintf(b, sizeof(b), "res %02X", static_cast<tBTM_INQ_RESULTS *>(p)->remote_bd_addr[5]);
      break;
    case GAP_EVT_INQUIRY_COMPLETE: {
      auto *c = static_cast<tGAP_INQ_CMPL *>(p);
      std::snprintf(b, sizeof(b), "inq 0x%04X %u", c->status, c->num_results);
      break;
    }
    case GAP_EVT_REM_NAME_COMPLETE: {
      auto *n = static_cast<tBTM_REMOTE_DEV_NAME *>(p);
      // The name is printed as a C string. Even a full 248 bytes fit the 300-byte buffer along
      // with the status in front.
      std::snprintf(b, sizeof(b), "name 0x%04X %s", n->status, reinterpret_cast<char *>(n->remote_bd_name));
      break;
    }
    case GAP_EVT_FIND_ADDR_COMPLETE: {
      auto *r = static_cast<tGAP_FINDADDR_RESULTS *>(p);
      std::snprintf(b, sizeof(b), "found 0x%04X %02X", r->status, r->bd_addr[5]);
      break;
    }
    default: std::snprintf(b, sizeof(b), "event %u", event);
  }
  g_events.push_back(b);
}

// One Inquiry Result with RSSI response from 00:1B:DC:0F:00:last.
std::vector<UINT8> rssi_evt(std::initializer_list<UINT8> lasts) {
  // The event starts with the number of responses, and each response adds 14 bytes, so two devices
  // give 1 + 2 * 14 = 29 bytes.
  std::vector<UINT8> e{static_cast<UINT8>(lasts.size())};
  for (UINT8 last : lasts) {
    // The address goes out lowest byte first: the byte written first here is the one read back as
    // remote_bd_addr[5].
    std::vector<UINT8> r{last, 0x00, 0x0F, 0xDC, 0x1B, 0x00, 0x01, 0x00, 0x0C, 0x02, 0x5A, 0x34, 0x12, 0xD8};
    e.insert(e.end(), r.begin(), r.end());
  }
  return e;
}

tBTM_INQ_PARMS parms(UINT8 mode, UINT8 duration) {
  tBTM_INQ_PARMS p{};
  p.mode = mode;
  p.duration = duration;
  return p;
}

// The helpers play the controller's side of an inquiry. inquiry_sent() must come before any result
// event, because the Inquiry command waits for the filter's answer; the test then feeds results
// and completion itself, and answer_names() serves the name requests.
class GapApi : public GapTest {
 protected:
  // Commands still waiting for the fake controller hold their buffers.
  void SetUp() override {
    GapTest::SetUp();
    check_pools_ = false;
  }
  // Answers the inquiry's Set Event Filter so the Inquiry itself goes out; the commands
  // sent meanwhile.
  std::vector<btm_test::Cmd> inquiry_sent() {
    command_complete(0x0C05, {0x00});
    auto c = cmds();
    // The list may hold other commands too, so it is returned whole for the caller to pass on to
    // answer_names().
    EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](const btm_test::Cmd &x) { return x.opcode == 0x0401; }));
    // This only accepts the inquiry. It stays running until the test sends event 0x01.
    command_status(0x00, 0x0401);
    return c;
  }
  // Answers every Remote Name Request sent since the last call with the name of its address.
  void answer_names(const std::map<UINT8, std::string> &names, const std::vector<btm_test::Cmd> &sent) {
    for (const auto &c : sent) {
      if (c.opcode != 0x0419) continue;
      std::vector<UINT8> ev(1 + 6 + 248, 0);  // status 0, the address, the name
      // The request's first six bytes are the address in wire order, copied unchanged. That is why
      // params[0], the last address byte, is the key into names.
      std::copy(c.params.begin(), c.params.begin() + 6, ev.begin() + 1);
      // An address without an entry makes at() throw, so an unexpected name request fails the
      // test.
      const std::string &n = names.at(c.params[0]);
      std::copy(n.begin(), n.end(), ev.begin() + 7);
      command_status(0x00, 0x0419);
      event(0x07, ev);
    }
  }
};

}  // namespace

// The mapping is many to one: BTM_NO_RESOURCES, BTM_BAD_VALUE_RET and 0xFF all become
// GAP_ERR_PROCESSING, so the original code cannot be recovered from the result.
TEST_F(GapApi, DeviceManagerStatusConversion) {
  const std::pair<tBTM_STATUS, UINT16> cases[] = {
      {BTM_SUCCESS, GAP_SUCCESS},        {BTM_CMD_STARTED, GAP_CMD_INITIATED},   {BTM_BUSY, GAP_ERR_BUSY},
      {BTM_NO_RESOURCES, GAP_ERR_PROCESSING}, {BTM_MODE_UNSUPPORTED, GAP_ERR_ILL_PARM}, {BTM_ILLEGAL_VALUE, GAP_ERR_ILL_PARM},
      {BTM_WRONG_MODE, GAP_DEVICE_NOT_UP}, {BTM_UNKNOWN_ADDR, GAP_BAD_BD_ADDR},   {BTM_DEVICE_TIMEOUT, GAP_ERR_TIMEOUT},
      {BTM_BAD_VALUE_RET, GAP_ERR_PROCESSING}, {0xFF, GAP_ERR_PROCESSING}};
  for (auto [btm, gap] : cases) EXPECT_EQ(gap_convert_btm_status(btm), gap) << unsigned(btm);
}

TEST_F(GapApi, InquiryParameterChecks) {
  struct Case {
    UINT8 mode, duration;
    UINT16 min, max;  // 0: a one-shot inquiry
    UINT16 status;
  };
  // The periodic rows need duration < min < max: 5, 5, 10 and 2, 10, 10 each fail on an equality,
  // while 1, 2, 3 passes. The accepted row must stay last, because it leaves an inquiry running
  // and its record taken for any row after it.
  const Case cases[] = {
      {2, 4, 0, 0, GAP_ERR_ILL_MODE},       {0, 0, 0, 0, GAP_ERR_ILL_INQ_TIME},
      {0, 49, 0, 0, GAP_ERR_ILL_INQ_TIME},  {2, 4, 10, 20, GAP_ERR_ILL_MODE},
      {0, 5, 5, 10, GAP_ERR_ILL_INQ_TIME},  {0, 1, 1, 10, GAP_ERR_ILL_INQ_TIME},
      {0, 1, 0xFFFF, 0xFFFF, GAP_ERR_ILL_INQ_TIME}, {0, 2, 10, 10, GAP_ERR_ILL_INQ_TIME},
      {0, 1, 2, 3, GAP_CMD_INITIATED},
  };
  for (const Case &c : cases) {
    tBTM_INQ_PARMS p = parms(c.mode, c.duration);
    UINT16 st = 0;
    on_btu([&] {
      st = c.min == 0 ? GAP_StartInquiry(&p, gap_cb_line, gap_cb_line)
                      : GAP_StartPeriodicInquiry(&p, c.min, c.max, gap_cb_line);
    });
    EXPECT_EQ(st, c.status) << unsigned(c.mode) << " " << unsigned(c.duration) << " " << c.min << " " << c.max;
    // A refused start holds no relay record.
    EXPECT_EQ(gap_is_service_busy(GAP_EVT_KIND_INQUIRY), st == GAP_CMD_INITIATED);
  }
}

// The inquiry and the first name request take the two relay records, so the second name request is
// refused. Both records must be free again once the completions have been delivered.
TEST_F(GapApi, RelayRecordsRunOutAndComeBack) {
  const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0A};
  tBTM_INQ_PARMS p = parms(0, 4);
  UINT16 s1 = 0, s2 = 0, s3 = 0;
  on_btu([&] {
    s1 = GAP_StartInquiry(&p, gap_cb_line, gap_cb_line);
    s2 = GAP_GetRemoteDeviceName(a, gap_cb_line);
    s3 = GAP_GetRemoteDeviceName(kOther, gap_cb_line);
  });
  EXPECT_EQ(s1, GAP_CMD_INITIATED);
  EXPECT_EQ(s2, GAP_CMD_INITIATED);
  EXPECT_EQ(s3, GAP_ERR_NO_CTRL_BLK);
  auto sent = inquiry_sent();
  event(0x22, rssi_evt({0x0A, 0x0B}));
  event(0x01, {0x00});
  auto later = cmds();
  // The name request may have gone out with the inquiry or only after it ended, so both batches
  // are searched.
  sent.insert(sent.end(), later.begin(), later.end());
  answer_names({{0x0A, "alpha-phone"}}, sent);
  EXPECT_EQ(g_events, (std::vector<std::string>{"res 0A", "res 0B", "inq 0x0000 2", "name 0x0000 alpha-phone"}));
  EXPECT_FALSE(gap_is_service_busy(GAP_EVT_KIND_INQUIRY));
  EXPECT_FALSE(gap_is_service_busy(GAP_EVT_KIND_REM_NAME));
  // The results stay readable; past the last, the caller's record is zeroed.
  tBTM_INQ_RESULTS r{};
  std::vector<UINT16> st;
  std::vector<UINT8> lasts;
  on_btu([&] {
    st.push_back(GAP_GetNextInquiryResult(&r));  // no position yet: the first
    lasts.push_back(r.remote_bd_addr[5]);
    st.push_back(GAP_GetNextInquiryResult(&r));
    lasts.push_back(r.remote_bd_addr[5]);
    // The fill ensures that zeros found afterwards were written by the call and are not left over.
    // The memcmp below covers the whole record.
    std::memset(&r, 0x5A, sizeof(r));
    st.push_back(GAP_GetNextInquiryResult(&r));
  });
  EXPECT_EQ(st, (std::vector<UINT16>{GAP_SUCCESS, GAP_SUCCESS, GAP_EOINQDB}));
  // Sorted because the test does not depend on the order in which the results are returned.
  std::sort(lasts.begin(), lasts.end());
  EXPECT_EQ(lasts, (std::vector<UINT8>{0x0A, 0x0B}));
  tBTM_INQ_RESULTS zero{};
  EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0);
}

TEST_F(GapApi, CancelGivesTheInquiryRecordBack) {
  UINT16 st = 0;
  on_btu([&] { st = GAP_CancelInquiry(); });
  EXPECT_EQ(st, GAP_ERR_NO_CTRL_BLK);  // nothing to cancel
  tBTM_INQ_PARMS p = parms(0, 4);
  on_btu([&] { GAP_StartInquiry(&p, gap_cb_line, gap_cb_line); });
  // Brings the inquiry to the point where the controller has accepted it, so the cancel acts on a
  // running one.
  inquiry_sent();
  on_btu([&] { st = GAP_CancelInquiry(); });
  command_complete(0x0402, {0x00});
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_FALSE(gap_is_service_busy(GAP_EVT_KIND_INQUIRY));
}

TEST_F(GapApi, DeviceClassCommands) {
  struct Case {
    UINT8 cmd;
    tGAP_COD cod;
    UINT16 status;
    const char *bytes;  // the class afterwards
    // Service bits outside 0xFFE0 are dropped and the masked value is written back: setting 0x801F
    // leaves 0x8000, and 0x5A20 | 0x8000 gives bytes DA 22. Clearing 0x4020 gives 0x1A00, so 1A 02
    // with major 2. GAP_SET_COD_ALL adds service bits to the old ones, GAP_INIT_COD replaces them,
    // and GAP_SET_COD_MAJOR_MINOR ignores the field.
    UINT16 service_after;  // the caller's record
  };
  // Start: service 0x5A20 (bytes 5A 22), major 0x02, minor 0x0C.
  const Case cases[] = {
      {GAP_SET_COD_MAJOR_MINOR, {0x04, 0x01, 0xFFFF}, GAP_SUCCESS, "5A2104", 0xFFFF},
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x801F}, GAP_SUCCESS, "DA220C", 0x8000},
      {GAP_CLR_COD_SERVICE_CLASS, {0, 0, 0x403F}, GAP_SUCCESS, "1A020C", 0x4020},
      {GAP_SET_COD_ALL, {0x10, 0x03, 0x0040}, GAP_SUCCESS, "5A6310", 0x0040},
      {GAP_INIT_COD, {0x10, 0x03, 0x0040}, GAP_SUCCESS, "004310", 0x0040},
      {3, {0x10, 0x03, 0x0040}, GAP_ERR_ILL_PARM, "5A220C", 0x0040},
  };
  for (const Case &c : cases) {
    const UINT8 start[3] = {0x5A, 0x22, 0x0C};
    // The class persists between calls, so each row starts again from the same bytes.
    on_btu([&] { BTM_SetDeviceClass(start); });
    cmds();
    // A copy, because the call may change the caller's service field.
    tGAP_COD cod = c.cod;
    UINT16 st = 0;
    std::vector<UINT8> now;
    on_btu([&] {
      st = GAP_SetDeviceClass(&cod, c.cmd);
      const UINT8 *d = BTM_ReadDeviceClass();
      now.assign(d, d + 3);
    });
    EXPECT_EQ(st, c.status) << unsigned(c.cmd);
    EXPECT_EQ(btm_test::hex(now), c.bytes) << unsigned(c.cmd);
    EXPECT_EQ(cod.service, c.service_after) << unsigned(c.cmd);
    tGAP_COD back{};
    on_btu([&] { GAP_ReadDeviceClass(&back); });
    // The low five bits of the middle byte belong to the major class, so DA 22 reads back as
    // service 0xDA20.
    EXPECT_EQ(back.service, static_cast<UINT16>((now[0] << 8) | (now[1] & 0xE0)));
  }
}

TEST_F(GapApi, PairableModeAndIllegalMode) {
  UINT16 st = 0;
  on_btu([&] { st = GAP_SetPairableMode(GAP_PAIRING_ALLOWED, FALSE); });
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_TRUE(btm_cb.pairing_refused == FALSE);
  on_btu([&] { st = GAP_SetPairableMode(GAP_PAIRING_DISABLED, FALSE); });
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_TRUE(btm_cb.pairing_refused == TRUE);
  on_btu([&] { st = GAP_SetPairableMode(2, FALSE); });
  EXPECT_EQ(st, GAP_ERR_ILL_MODE);
  // Connectability refused: the converted error, and pairing stays forbidden.
  auto up = btm_cb.devcb.state;
  on_btu([&] {
    // Changed and restored inside one BTU call, so later work on that task sees the real state.
    btm_cb.devcb.state = 0;  // the controller being reset
    st = GAP_SetPairableMode(GAP_PAIRING_ALLOWED, FALSE);
    btm_cb.devcb.state = up;
  });
  EXPECT_EQ(st, GAP_ERR_PROCESSING);
  // Relies on the earlier GAP_PAIRING_DISABLED step having left this flag TRUE.
  EXPECT_TRUE(btm_cb.pairing_refused == TRUE);
}

TEST_F(GapApi, FindAddrByName) {
  tBTM_INQ_PARMS p = parms(0, 4);
  BD_ADDR found{};
  struct Case {
    const char *name;
    const char *result;
  };
  // A name that only begins with the searched one counts.
  for (const Case &c : {Case{"beta", "found 0x0000 02"}, Case{"gamma", "found 0x0102 00"}}) {
    // Must be empty before the search, since the loop below stops answering names at the first
    // event.
    g_events.clear();
    UINT16 st = 0, busy = 0;
    on_btu([&] {
      st = GAP_FindAddrByName(c.name, &p, gap_cb_line, found);
      // Issued in the same BTU call, while the first search is certainly still unfinished.
      busy = GAP_FindAddrByName("other", &p, gap_cb_line, found);
    });
    EXPECT_EQ(st, GAP_CMD_INITIATED);
    EXPECT_EQ(busy, GAP_ERR_BUSY);
    inquiry_sent();
    event(0x22, rssi_evt({0x01, 0x02}));
    event(0x01, {0x00});
    // One name at a time, each asked after the last one came.
    for (int i = 0; i < 2 && g_events.empty(); ++i) answer_names({{0x01, "alpha-phone"}, {0x02, "beta-phone"}}, cmds());
    // Exactly one event is expected: the search keeps the inquiry results and names to itself. For
    // "gamma" both names must be answered before it reports failure with a zero address byte.
    EXPECT_EQ(g_events, (std::vector<std::string>{c.result})) << c.name;
    // Freed after success and failure alike; otherwise the next round's search would be refused as
    // busy.
    EXPECT_FALSE(gap_cb.findaddr_cb.in_use);
  }
}
