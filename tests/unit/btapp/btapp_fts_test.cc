// The file-transfer server glue over recording fakes: enable with the root setting, the
// framework's answers (the listing released through the call-ins), and the server's events
// as byte-exact socket messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btapp_fts.h"
#include "platform_tree.h"
#include "properties.h"

namespace {

// Exercises the server glue in both directions with its outward calls replaced by kFake. Framework
// requests enter through btapp_fts_on_rx_ctrl and show up as text in calls; server events enter
// through btui_fts_cback and show up as messages in sent. Settings are properties that a test
// writes before the step that reads them. Time is the global now, which the glue reads through the
// fake table, so progress timing is set by the test and not by waiting.
struct Sent {
  uint16_t id;
  std::vector<uint8_t> params;
};
std::vector<Sent> sent;
std::vector<std::string> calls;
// Counts tenths of a second: the progress test treats 10 ticks as one second.
UINT32 now = 0;
tVEXIF_CTRL_CBACK registered = nullptr;

// Building a std::string from a null pointer is undefined, so null gets its own text. It also
// keeps null apart from an empty string, which matters for the password in the challenge test.
std::string str(const char *p) { return p != nullptr ? p : "(null)"; }

const tBTAPP_FTS_OPS kFake = {
    [] { return calls.push_back("server_init"), 0; },
    [](int *h, int sub, tVEXIF_CTRL_CBACK cb) {
      *h = sub;
      // Kept so that the init test can check which callback was registered.
      registered = cb;
      calls.push_back("register " + std::to_string(sub));
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(sub, 10);
      // A null pointer is recorded as an empty parameter list, whatever the length says.
      sent.push_back({id, p != nullptr ? std::vector<uint8_t>(p, p + len) : std::vector<uint8_t>()});
      return 0;
    },
    [](UINT8 sec, const char *name, const char *root, BOOLEAN auth, UINT8 realm_len, const UINT8 *, tBTA_FTS_CBACK *cb,
       UINT8 app) {
      char b[400];
      // The callback is reduced to 1 or 0 by comparing it with btui_fts_cback, since an address
      // cannot stand in an expected string.
      snprintf(b, sizeof(b), "enable sec=0x%02x name=%s root=%s auth=%d realm=%d cb=%d app=%d", sec, name, root, auth,
               realm_len, cb == btui_fts_cback, app);
      calls.push_back(b);
    },
    [] { calls.push_back("disable"); },
    [] { calls.push_back("close"); },
    [](const char *pw, const char *user) { calls.push_back("auth_rsp pw=" + str(pw) + " user=" + str(user)); },
    [](tBTA_FT_OPER op, tBTA_FT_ACCESS acc, const char *name) {
      calls.push_back("access_rsp " + std::to_string(op) + " " + std::to_string(acc) + " " + str(name));
    },
    [](tBTA_FS_CO_STATUS st, UINT16 evt) {
      char b[64];
      snprintf(b, sizeof(b), "direntry %u 0x%04X", st, evt);
      calls.push_back(b);
    },
    [] { return now; },
};

class FtsGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    calls.clear();
    now = 1000;
    btapp_fts_set_ops(&kFake);
  }
  void TearDown() override {
    // Runs before the table is taken away, so any outward call made while disabling still lands in
    // the fake.
    btapp_fts_disable();
    btapp_fts_set_ops(nullptr);
  }
  static void rx(uint16_t id, std::vector<uint8_t> params = {}) {
    btapp_fts_on_rx_ctrl(10, id, params.empty() ? nullptr : params.data(), static_cast<int>(params.size()));
  }
  // Builds an answer with the operation at byte 0, the decision at byte 1 and the name from byte
  // 44, the same offset as in the access event. Bytes 2 to 43 stay zero. With nul false the name
  // runs to the very end of the message, which the glue must not read past.
  static std::vector<uint8_t> access_rsp(UINT8 op, UINT8 allow, const std::string &name, bool nul = true) {
    std::vector<uint8_t> m(44 + name.size() + (nul ? 1 : 0), 0);
    m[0] = op;
    m[1] = allow;
    for (size_t i = 0; i < name.size(); ++i) m[44 + i] = static_cast<uint8_t>(name[i]);
    return m;
  }
  PlatformTree tree_;
};

TEST_F(FtsGlue, InitRegistersSubsystemTenAndEnableUsesTheRootSetting) {
  btapp_fts_init();
  EXPECT_EQ(calls, (std::vector<std::string>{"server_init", "register 10"}));
  ASSERT_EQ(registered, btapp_fts_on_rx_ctrl);
  struct Case {
    const char *prop;
    // An empty setting falls back to /mnt/sdcard; any other text is used as it is.
    const char *root;
  } cases[] = {{"", "/mnt/sdcard"}, {"/sdcard/ftp", "/sdcard/ftp"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prop);
    calls.clear();
    property_set(BTAPP_FTS_ROOT_PROP, c.prop);
    rx(VEXIF_FTPS_ENABLE);
    EXPECT_EQ(calls, std::vector<std::string>{std::string("enable sec=0x37 name=OBEX File Transfer root=") + c.root +
                                              " auth=0 realm=0 cb=1 app=4"});
  }
  EXPECT_TRUE(tree_.log_contains("FTP SERVER cannot open Root Path [/sdcard/ftp]")) << "logged, still enabled";
  // The re-enable after a framework record went reads the setting again.
  calls.clear();
  property_set(BTAPP_FTS_ROOT_PROP, "/other");
  btapp_fts_on_rx_enable();
  // at() throws if no call was recorded, where an index would read outside the vector.
  EXPECT_EQ(calls.at(0), "enable sec=0x37 name=OBEX File Transfer root=/other auth=0 realm=0 cb=1 app=4");
  // A root that exists is reachable, also right after another one was served.
  tree_.write_file("/one/.keep", "");
  tree_.write_file("/two/.keep", "");
  // Each folder exists by now, so neither may be reported as unreachable; the second pass shows
  // that the check follows the changed setting.
  for (const char *r : {"/one", "/two"}) {
    property_set(BTAPP_FTS_ROOT_PROP, r);
    btapp_fts_on_rx_enable();
    EXPECT_FALSE(tree_.log_contains(std::string("FTP SERVER cannot open Root Path [") + r + "]")) << r;
  }
  calls.clear();
  rx(VEXIF_FTPS_DISABLE);
  rx(VEXIF_FTPS_CLOSE);
  rx(VEXIF_FTPS_AUTH_RSP, {1, 2, 3});
  // The authentication answer leaves no trace here: challenges are answered from the settings
  // instead.
  EXPECT_EQ(calls, (std::vector<std::string>{"disable", "close"}));
  EXPECT_TRUE(sent.empty());
}

// The decision byte is a flag where any nonzero value allows. Operation 0 turns it into a
// directory entry status, 0 or 5, while the other operations pass on 0 for allowed and 1 for
// refused. So access_rsp(2, 9, "") becomes "access_rsp 2 0 " with an empty name, which is valid
// because its NUL is present.
TEST_F(FtsGlue, AccessAnswersReleaseTheListingOrReachTheServer) {
  struct Case {
    std::vector<uint8_t> msg;
    std::string want;  // empty: dropped
  } cases[] = {
      {access_rsp(0, 1, ""), "direntry 0 0xFFFF"},
      {access_rsp(0, 0, ""), "direntry 5 0xFFFF"},
      {{0, 7}, "direntry 0 0xFFFF"},  // a listing answer needs no name
      {access_rsp(1, 1, "/sdcard/a.txt"), "access_rsp 1 0 /sdcard/a.txt"},
      {access_rsp(3, 0, "/sdcard/b"), "access_rsp 3 1 /sdcard/b"},
      {access_rsp(2, 9, ""), "access_rsp 2 0 "},
      {access_rsp(1, 1, "/sdcard/unterminated", false), ""},
      {{1}, ""},
      {{}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case of " << c.msg.size() << " bytes, " << c.want);
    calls.clear();
    rx(VEXIF_FTPS_ACCESS_RSP, c.msg);
    // An empty want means no call at all, not a call with empty text.
    EXPECT_EQ(calls, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
  }
}

TEST_F(FtsGlue, EventsAreByteExactMessages) {
  tBTA_FTS d{};
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  memcpy(d.bd_addr, peer, 6);
  // Enable and disable carry no data, so the callback has to cope with a null pointer for them.
  btui_fts_cback(BTA_FTS_ENABLE_EVT, nullptr);
  btui_fts_cback(BTA_FTS_OPEN_EVT, &d);
  btui_fts_cback(BTA_FTS_CLOSE_EVT, &d);
  btui_fts_cback(BTA_FTS_DISABLE_EVT, nullptr);
  btui_fts_cback(42, &d);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].id, VEXIF_FTPS_ENABLE_EVT);
  EXPECT_TRUE(sent[0].params.empty());
  EXPECT_EQ(sent[1].id, VEXIF_FTPS_OPEN_EVT);
  EXPECT_EQ(sent[1].params, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sent[2].id, VEXIF_FTPS_CLOSE_EVT);
  EXPECT_EQ(sent[3].id, VEXIF_FTPS_DISABLE_EVT);
  EXPECT_TRUE(tree_.log_contains("File Transfer: Unknown Event (0x2a)..."));

  // Access: operation, zero, size LE, address, a 32-byte peer name cut where UTF-8 breaks,
  // the name with its NUL.
  sent.clear();
  char path[] = "/sdcard/f.txt";
  tBTA_FTS a{};
  a.access.p_name = path;
  a.access.size = 0x01020304;
  a.access.oper = BTA_FT_OPER_PUT;
  memcpy(a.access.bd_addr, peer, 6);
  // The peer field has room for 31 bytes and a NUL. The letter's first byte would be at index 30
  // and its second at 31, so keeping 31 bytes would leave half a letter; both go and 30 remain.
  const std::string name = std::string(30, 'n') + "\xC3\xA9";  // the two-byte letter is split at byte 31
  snprintf(a.access.dev_name, sizeof(a.access.dev_name), "%s", name.c_str());
  btui_fts_cback(BTA_FTS_ACCESS_EVT, &a);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t> &m = sent[0].params;
  EXPECT_EQ(sent[0].id, VEXIF_FTPS_ACCESS_EVT);
  // 44 fixed bytes (1 + 1 + 4 + 6 + 32), then the path and its NUL: 13 + 45 = 58.
  ASSERT_EQ(m.size(), strlen(path) + 45);
  EXPECT_EQ(m[0], BTA_FT_OPER_PUT);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ((std::vector<uint8_t>(m.begin() + 2, m.begin() + 6)), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ((std::vector<uint8_t>(m.begin() + 6, m.begin() + 12)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&m[12])), std::string(30, 'n')) << "the split letter is cut";
  EXPECT_EQ(m[43], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&m[44])), path);
  EXPECT_EQ(m.back(), 0);

  // Completions: 550 name bytes (cut at 549), status, zero.
  struct Case {
    tBTA_FTS_EVT evt;
    uint16_t id;
    // 10 is well inside the field, 549 just fills it beside the NUL, and 700 has to be cut.
    size_t name_len;
    UINT8 status;
  } cases[] = {{BTA_FTS_PUT_CMPL_EVT, VEXIF_FTPS_OPER_PUT_CMPL_EVT, 10, 0},
               {BTA_FTS_GET_CMPL_EVT, VEXIF_FTPS_OPER_GET_CMPL_EVT, 549, 1},
               {BTA_FTS_DEL_CMPL_EVT, VEXIF_FTPS_OPER_DEL_CMPL_EVT, 700, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name_len);
    sent.clear();
    std::string obj(c.name_len, 'o');
    tBTA_FTS o{};
    o.obj.p_name = obj.data();
    o.obj.status = c.status;
    btui_fts_cback(c.evt, &o);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, c.id);
    ASSERT_EQ(sent[0].params.size(), 552u);
    const std::vector<uint8_t> &p = sent[0].params;
    // Bounded by the field size, so a missing NUL gives 550 and fails the check instead of running
    // on.
    EXPECT_EQ(strnlen(reinterpret_cast<const char *>(p.data()), 550), std::min<size_t>(c.name_len, 549));
    EXPECT_EQ(p[550], c.status);
    EXPECT_EQ(p[551], 0);
  }
}

TEST_F(FtsGlue, ProgressAtMostOnceASecondWithTheRunningCount) {
  char path[] = "/sdcard/big";
  tBTA_FTS a{};
  a.access.p_name = path;
  btui_fts_cback(BTA_FTS_ACCESS_EVT, &a);
  sent.clear();
  // Moves the clock before raising the event, because the glue reads the time while handling it.
  // bytes is the size of this step, not a total.
  auto step = [](UINT32 tick, UINT16 bytes) {
    now = tick;
    tBTA_FTS p{};
    p.prog.file_size = 5000;
    p.prog.bytes = bytes;
    btui_fts_cback(BTA_FTS_PROGRESS_EVT, &p);
  };
  // The access event set the start at 1000. 1005 and 1010 are too early, 1011 is 11 ticks on and
  // reports 100 + 200 + 300 = 600. 1015 is 4 ticks after that report, and 1022 is 11 ticks after
  // it and reports 600 + 400 + 500 = 1500. Silent steps still add to the count.
  step(1005, 100);  // half a second after the start
  step(1010, 200);  // exactly one second: not more than one
  step(1011, 300);
  step(1015, 400);
  step(1022, 500);
  ASSERT_EQ(sent.size(), 2u);
  for (const Sent &s : sent) EXPECT_EQ(s.id, VEXIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT);
  EXPECT_EQ(sent[0].params, (std::vector<uint8_t>{0x88, 0x13, 0, 0, 0x58, 0x02, 0, 0}));  // 5000, 600
  EXPECT_EQ(sent[1].params, (std::vector<uint8_t>{0x88, 0x13, 0, 0, 0xDC, 0x05, 0, 0}));  // 5000, 1500
  // A new access starts the count again.
  btui_fts_cback(BTA_FTS_ACCESS_EVT, &a);
  sent.clear();
  // 18 ticks after the new access at 1022, so it is reported at once, and with 7 rather than 1507.
  step(1040, 7);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params[4], 7);
}

TEST_F(FtsGlue, ChallengeAnsweredFromTheSettingsNothingToTheFramework) {
  tBTA_FTS d{};
  // With neither setting written, the answer is the user Guest and an empty password, not a null
  // one.
  btui_fts_cback(BTA_FTS_AUTH_EVT, &d);
  property_set(BTAPP_FTS_USER_PROP, "Peer");
  property_set(BTAPP_FTS_PASSWORD_PROP, "s3");
  btui_fts_cback(BTA_FTS_AUTH_EVT, &d);
  EXPECT_EQ(calls, (std::vector<std::string>{"auth_rsp pw= user=Guest", "auth_rsp pw=s3 user=Peer"}));
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(tree_.log_contains("s3")) << "the password is not logged";
}

}  // namespace
