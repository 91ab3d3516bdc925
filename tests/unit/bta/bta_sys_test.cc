// Routing, module disable, hooks, the timer list and the utilities on the BTA rig.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_rig.h"
#include "bta_sys_int.h"
#include "gki_step.h"
#include "platform_tree.h"
#include "utl.h"

namespace {

using bta_rig::Rig;

// Each test gets its own tree and rig, and TearDown adds two checks to whatever the test body
// proves: the rig must settle, and the buffer pools must be back to their starting state, so a
// leaked message fails the test that leaked it. tree_ is declared before rig_, so it is built
// first and outlives the rig.
class BtaSys : public ::testing::Test {
 protected:
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Sends a message with an empty body, so the event code alone decides where it goes. After the
  // send the buffer belongs to the receiving side and must not be touched here. A failed ASSERT_NE
  // leaves post() only, not the calling test.
  static void post(UINT16 event) {
    BT_HDR *p = bta_sys_get_msg(event, 0);
    ASSERT_NE(p, nullptr);
    bta_sys_sendmsg(p);
  }
  PlatformTree tree_;
  Rig rig_;
};

// File-level because the handlers are plain function pointers with no context argument. It
// outlives a test, so a test that reads it clears it first.
std::vector<std::string> seen;
BT_HDR *kept = nullptr;
BOOLEAN free_it(BT_HDR *p) {
  seen.push_back("free " + std::to_string(p->event));
  return TRUE;
}
// Returning FALSE leaves the buffer with the handler, where TRUE has the dispatcher free it, so
// the pointer is saved for the test to free.
BOOLEAN keep_it(BT_HDR *p) {
  seen.push_back("keep " + std::to_string(p->event));
  kept = p;
  return FALSE;
}
const tBTA_SYS_REG kFree = {free_it, nullptr};
const tBTA_SYS_REG kKeep = {keep_it, nullptr};

// The high byte of the event picks the module: 0x0705 goes to id 7 and is logged as 1797, 0x0801
// to id 8 as 2049, 0x0902 to id 9 as 2306. Deregistering id 8 clears only its registered mark,
// which is why its handler still gets 0x0801.
TEST_F(BtaSys, RoutingByTheEventsHighByte) {
  seen.clear();
  bta_sys_register(7, &kFree);
  bta_sys_register(9, &kKeep);
  bta_sys_register(8, &kFree);
  bta_sys_deregister(8);  // still routed: a module posts its own disable after this
  EXPECT_FALSE(bta_sys_is_register(8));
  EXPECT_TRUE(bta_sys_is_register(7));
  post(0x0705);
  post(0x0801);
  post(0x0902);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(seen, (std::vector<std::string>{"free 1797", "free 2049", "keep 2306"}));
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(rig_.pools_as_found()) << "the handler that kept its buffer owns it";
  GKI_freebuf(kept);
  kept = nullptr;
}

TEST_F(BtaSys, UnroutableEventsAreFreedWithAWarningNamingTheId) {
  seen.clear();
  appl_trace_level = BT_TRACE_LEVEL_WARNING;
  // High bytes 0x29, 0xFF and 0x0C give ids 41, 255 and 12. Id 12 is one a module can hold, as a
  // timer test below shows, but nothing has registered it here.
  for (UINT16 event : {UINT16{0x2900}, UINT16{0xFF00}, UINT16{0x0C01}}) post(event);
  ASSERT_TRUE(rig_.settle());
  EXPECT_TRUE(seen.empty());
  for (const char *line : {"BTA got unregistered event id 41", "BTA got unregistered event id 255",
                           "BTA got unregistered event id 12"})
    EXPECT_TRUE(tree_.log_contains(line)) << line;
  // Pools as found (TearDown): every one of them was freed.
}

std::vector<int> disabled;
// A disable function takes no argument and so cannot tell which id it was called for. One
// instantiation per id gives each module its own function, which records its own number.
template <int N>
void disable_n() {
  disabled.push_back(N);
}
BOOLEAN any(BT_HDR *) { return TRUE; }

// Registration starts with 30, 4, 1 but the expected visit is 1, 4, 30, so the order must come
// from the ids and not from the time of registration. Id 7 has no disable function, which the walk
// has to step over.
TEST_F(BtaSys, DisableVisitsTheHardwareModulesIdsInOrder) {
  static const tBTA_SYS_REG r1 = {any, disable_n<1>}, r4 = {any, disable_n<4>}, r30 = {any, disable_n<30>},
                            r31 = {any, disable_n<31>}, r32 = {any, disable_n<32>}, r33 = {any, disable_n<33>},
                            r34 = {any, disable_n<34>}, r35 = {any, disable_n<35>}, r38 = {any, disable_n<38>},
                            r6 = {any, disable_n<6>}, r7 = {any, nullptr};
  for (auto [id, reg] : std::vector<std::pair<UINT8, const tBTA_SYS_REG *>>{
           {30, &r30}, {4, &r4}, {1, &r1}, {31, &r31}, {32, &r32}, {33, &r33}, {34, &r34}, {35, &r35}, {38, &r38},
           {6, &r6}, {7, &r7}})
    bta_sys_register(id, reg);
  bta_sys_deregister(6);  // no longer enabled: not disabled again
  // want is the exact sequence of ids, so an extra visit fails as well as a missing one. Ids 33,
  // 35 and 38 are registered but appear in no row: none of the modules tried here may disable
  // them.
  struct Case {
    tBTA_SYS_HW_MODULE module;
    std::vector<int> want;
  };
  const Case cases[] = {
      {BTA_SYS_HW_BLUETOOTH, {1, 4, 30}},  // FM, GPS, patch download and app exchange stay
      {BTA_SYS_HW_FMRX, {31}},
      {BTA_SYS_HW_FMTX, {32}},
      {BTA_SYS_HW_GPS, {34}},
      {0, {}},
      {5, {}},
  };
  for (const Case &c : cases) {
    disabled.clear();
    bta_sys_disable(c.module);
    EXPECT_EQ(disabled, c.want) << "module " << c.module;
  }
}

// ---- Hooks

std::vector<std::string> hooks;
std::string peer_text(const UINT8 *p) { return p == nullptr ? "null" : std::to_string(p[5]); }
void rm(UINT8 st, UINT8 id, UINT8 app, const BD_ADDR p) {
  hooks.push_back("rm " + std::to_string(st) + " " + std::to_string(id) + " " + std::to_string(app) + " " + peer_text(p));
}
void pm(UINT8 st, UINT8 id, UINT8 app, const BD_ADDR p) {
  hooks.push_back("pm " + std::to_string(st) + " " + std::to_string(id) + " " + std::to_string(app) + " " + peer_text(p));
}
void sco(UINT8 st, UINT8 n, UINT8 app, const BD_ADDR p) {
  hooks.push_back("sco " + std::to_string(st) + " " + std::to_string(n) + " " + std::to_string(app) + " " + peer_text(p));
}
void plcy(UINT8 st, UINT8 id, UINT16 pol, const UINT8 *p) {
  hooks.push_back("plcy " + std::to_string(st) + " " + std::to_string(id) + " " + std::to_string(pol) + " " + peer_text(p));
}
// The reporting call takes address, role, status, and the hook gets them reordered behind the
// event: bta_sys_notify_role_chg(a, 1, 0x11) arrives as 20, 1, 17 and the address ending in 9.
void role(UINT8 st, UINT8 r, UINT8 hs, const BD_ADDR p) {
  hooks.push_back("role " + std::to_string(st) + " " + std::to_string(r) + " " + std::to_string(hs) + " " + peer_text(p));
}
void eir(UINT16 uuid, BOOLEAN add) { hooks.push_back("eir " + std::to_string(uuid) + " " + std::to_string(add)); }

// Each report runs twice: first with no hook set, where it must do nothing, then with the six
// hooks in place. Where a report reaches two hooks, rm or sco comes before pm. Module id 5, the
// audio gateway, reaches only pm on open and close of a voice link, while sco use and unuse reach
// only the sco hook.
TEST_F(BtaSys, HookReportsReachTheirHooksInOrder) {
  const BD_ADDR a = {1, 2, 3, 4, 5, 9};
  struct Case {
    const char *what;
    std::function<void()> report;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"conn open", [&] { bta_sys_conn_open(18, 2, a); }, {"rm 0 18 2 9", "pm 0 18 2 9"}},
      {"conn close", [&] { bta_sys_conn_close(23, 1, a); }, {"rm 1 23 1 9", "pm 1 23 1 9"}},
      {"app open", [&] { bta_sys_app_open(4, 1, a); }, {"pm 2 4 1 9"}},
      {"app close", [&] { bta_sys_app_close(26, 3, a); }, {"pm 3 26 3 9"}},
      {"sco open", [&] { bta_sys_sco_open(23, 1, a); }, {"sco 4 1 1 9", "pm 4 23 1 9"}},
      {"sco open, audio gateway", [&] { bta_sys_sco_open(5, 1, a); }, {"pm 4 5 1 9"}},
      {"sco close counts links", [&] { bta_sys_sco_close(23, 1, a); }, {"sco 5 2 1 9", "pm 5 23 1 9"}},
      {"sco close, audio gateway", [&] { bta_sys_sco_close(5, 1, a); }, {"pm 5 5 1 9"}},
      {"sco use", [&] { bta_sys_sco_use(5, 4, a); }, {"sco 4 1 4 9"}},
      {"sco unuse", [&] { bta_sys_sco_unuse(5, 4, a); }, {"sco 5 2 4 9"}},
      {"idle", [&] { bta_sys_idle(6, 1, a); }, {"rm 6 6 1 9", "pm 6 6 1 9"}},
      {"busy", [&] { bta_sys_busy(8, 1, a); }, {"rm 7 8 1 9", "pm 7 8 1 9"}},
      {"set policy", [&] { bta_sys_set_policy(18, 0x05, a); }, {"plcy 16 18 5 9"}},
      {"clear policy", [&] { bta_sys_clear_policy(18, 0x04, a); }, {"plcy 17 18 4 9"}},
      {"default policy set", [&] { bta_sys_set_default_policy(18, 0x01); }, {"plcy 18 18 1 null"}},
      {"default policy clear", [&] { bta_sys_clear_default_policy(18, 0x01); }, {"plcy 19 18 1 null"}},
      {"role change", [&] { bta_sys_notify_role_chg(a, 1, 0x11); }, {"role 20 1 17 9"}},
      {"add uuid", [&] { bta_sys_add_uuid(0x111F); }, {"eir 4383 1"}},
      {"remove uuid", [&] { bta_sys_remove_uuid(0x111F); }, {"eir 4383 0"}},
  };
  rig_.sco_links = 2;
  for (const Case &c : cases) {
    hooks.clear();
    c.report();
    EXPECT_TRUE(hooks.empty()) << c.what << ": no hook registered yet";
  }
  bta_sys_rm_register(rm);
  bta_sys_pm_register(pm);
  bta_sys_sco_register(sco);
  bta_sys_policy_register(plcy);
  bta_sys_role_chg_register(role);
  bta_sys_eir_register(eir);
  for (const Case &c : cases) {
    hooks.clear();
    c.report();
    EXPECT_EQ(hooks, c.want) << c.what;
  }
}

// ---- Timer list (the system manager's: 1000 ms period on GKI timer 1)

std::vector<std::string> fired;
void on_expiry(tGKI_TIMER_ENTRY *p) { fired.push_back("cb " + std::to_string(p->event)); }
BOOLEAN timer_msg(BT_HDR *p) {
  fired.push_back("msg " + std::to_string(p->event) + " ls " + std::to_string(p->layer_specific));
  return TRUE;
}

// The entries are linked into the system manager's list by address, so they live in the fixture
// and stay valid until TearDown has settled the rig. Starting and stopping them goes through
// on_btu, so the list is changed on the BTU task, which also owns the timer.
class BtaTimer : public BtaSys {
 protected:
  void SetUp() override {
    fired.clear();
    for (auto *t : {&a_, &b_, &c_}) {
      *t = tGKI_TIMER_ENTRY{};
      GKI_init_timer_list_entry(t);
      t->p_cback = on_expiry;
    }
  }
  bool running() const { return GKI_step_timer_running(GKI_TASK_BTU, TIMER_1); }
  void start(tGKI_TIMER_ENTRY *t, UINT16 type, INT32 ms) {
    rig_.on_btu([&] { bta_sys_start_timer(t, type, ms); });
  }
  // Ticks until the first expiry; -1 when none within the bound.
  int ticks_to_fire(int bound) {
    for (int i = 1; i <= bound; ++i) {
      EXPECT_TRUE(rig_.tick());
      // Relies on fired being empty at the start; otherwise the first tick would count as the
      // expiry.
      if (!fired.empty()) return i;
    }
    return -1;
  }
  tGKI_TIMER_ENTRY a_, b_, c_;
};

TEST_F(BtaTimer, EachExpiryWithinOnePeriodOfItsDueTime) {
  EXPECT_FALSE(running());
  struct Case {
    INT32 ms;
    int earliest, latest;  // in 100 ms ticks after the start
  };
  // The list is aged on each 10-tick update, so a timeout fires on the first update at or after it.
  const Case cases[] = {{0, 1, 10}, {999, 10, 10}, {1000, 10, 20}, {1500, 15, 20}, {2500, 25, 30}};
  // With updates every 10 ticks, 1500 ms has 500 ms left after the first update and expires on the
  // second, at tick 20 when the period begins with the start. 0 ms still waits for an update, and
  // 999 ms is covered by the first one, at tick 10.
  for (const Case &c : cases) {
    fired.clear();
    start(&a_, 1, c.ms);
    EXPECT_TRUE(running());
    EXPECT_EQ(GKI_step_timer_reload(GKI_TASK_BTU, TIMER_1), 10);
    const int t = ticks_to_fire(40);
    EXPECT_GE(t, c.earliest) << c.ms;
    EXPECT_LE(t, c.latest) << c.ms;
    EXPECT_EQ(fired, std::vector<std::string>{"cb 1"}) << c.ms;
    EXPECT_FALSE(running()) << "the update that emptied the list stops the timer";
  }
}

TEST_F(BtaTimer, RestartMovesTheEntryAndStopOfTheLastStopsTheTimer) {
  start(&a_, 1, 1000);
  start(&b_, 2, 3000);
  start(&a_, 3, 5000);  // restart: behind b, never twice in the list
  int n = 0;
  for (tGKI_TIMER_ENTRY *p = bta_sys_cb.ptim_cb.timer_queue.p_first; p != nullptr; p = p->p_next) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bta_sys_cb.ptim_cb.timer_queue.p_first, &b_);
  // Tick 30 is the 3000 ms of b_; 20 more reach the 5000 ms of the restarted a_, which reports its
  // new type 3. Its first start at 1000 ms must leave no trace.
  ASSERT_TRUE(rig_.tick(30));
  EXPECT_EQ(fired, std::vector<std::string>{"cb 2"});
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(fired, (std::vector<std::string>{"cb 2", "cb 3"}));

  start(&c_, 4, 2000);
  rig_.on_btu([&] { bta_sys_stop_timer(&b_); });  // not listed: nothing changes
  EXPECT_TRUE(running());
  rig_.on_btu([&] { bta_sys_stop_timer(&c_); });
  EXPECT_FALSE(running());
  ASSERT_TRUE(rig_.tick(40));
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(BtaTimer, IdleTimeIsNeverChargedToANewTimer) {
  start(&a_, 1, 1000);
  rig_.on_btu([&] { bta_sys_stop_timer(&a_); });
  GKI_timer_update(500);  // 50 s pass with no timer listed
  ASSERT_TRUE(rig_.settle());
  // 500 ticks passed before this start. If the first update charged them to b_, its 3000 ms would
  // be gone at once; it must stay quiet through tick 20 and expire by tick 30.
  start(&b_, 2, 3000);
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_TRUE(fired.empty()) << "fired early: the idle 50 s were subtracted";
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(fired, std::vector<std::string>{"cb 2"});
}

// The type doubles as an event code: 0x0C07 is 3079 and its high byte 12 routes it to the handler
// registered here. Type 0 has nothing to post, yet the entry must still leave the list, or the
// timer would go on running.
TEST_F(BtaTimer, EntriesWithoutCallbackPostTheirTypeOrJustExpire) {
  static const tBTA_SYS_REG reg = {timer_msg, nullptr};
  bta_sys_register(12, &reg);
  a_.p_cback = nullptr;
  b_.p_cback = nullptr;
  start(&a_, 0x0C07, 1000);
  start(&b_, 0, 1000);  // neither callback nor type
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(fired, std::vector<std::string>{"msg 3079 ls 0"});
  EXPECT_FALSE(running());
}

TEST_F(BtaTimer, DisabledTimersNeverExpire) {
  start(&a_, 1, 1000);
  bta_sys_disable_timers();
  ASSERT_TRUE(rig_.tick(50));
  EXPECT_TRUE(fired.empty());
  rig_.on_btu([&] { bta_sys_stop_timer(&a_); });
}

// ---- Utilities

TEST(BtaUtl, TextAndNumberTables) {
  struct S2I {
    const char *in;
    INT16 out;
  };
  for (const S2I &c : std::vector<S2I>{{"  42", 42}, {"0", 0}, {"32767", 32767}, {"42 ", -1}, {"32768", -1},
                                       {"99999999999", -1}, {"", -1}, {"   ", -1}, {"4a", -1}, {"-1", -1}, {"\t1", -1}})
    EXPECT_EQ(utl_str2int(c.in), c.out) << '"' << c.in << '"';

  // Only the input is raised to upper case, so a lower-case pattern cannot match: "at" against
  // "at" gives -1. The comparison ends with the pattern, which lets "AT" match "at+x"; an input
  // that ends first gives 1.
  struct Ucmp {
    const char *pattern, *input;
    int out;
  };
  for (const Ucmp &c : std::vector<Ucmp>{{"AT", "at+x", 0}, {"AT+", "at", 1}, {"AB", "ax", -1}, {"AT", "AT", 0},
                                        {"", "x", 0}, {"at", "at", -1}, {"A", "", 1}})
    EXPECT_EQ(utl_strucmp(c.pattern, c.input), c.out) << c.pattern << " / " << c.input;

  struct Itoa {
    UINT16 v;
    const char *text;
  };
  for (const Itoa &c : std::vector<Itoa>{{0, "0"}, {7, "7"}, {10, "10"}, {65535, "65535"}}) {
    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(utl_itoa(c.v, buf), std::strlen(c.text));
    EXPECT_STREQ(buf, c.text);
  }

  struct Is {
    const char *s;
    bool intstr, dialstr;
  };
  for (const Is &c : std::vector<Is>{{"", true, true}, {"12;3", true, true}, {"*#+ABC1", false, true},
                                     {"12a", false, false}, {"D", false, false}, {"1 2", false, false}}) {
    EXPECT_EQ(utl_isintstr(c.s), c.intstr) << c.s;
    EXPECT_EQ(utl_isdialstr(c.s), c.dialstr) << c.s;
  }
}

TEST(BtaUtl, Addresses) {
  BD_ADDR a = {1, 2, 3, 4, 5, 6}, b{};
  bdcpy(b, a);
  EXPECT_EQ(bdcmp(a, b), 0);
  b[5] = 7;
  EXPECT_EQ(bdcmp(a, b), -1);
  EXPECT_EQ(bdcmp(b, a), -1) << "no ordering";
  EXPECT_EQ(bdcmpany(a), -1);
  bdsetany(a);
  EXPECT_EQ(bdcmpany(a), 0);
  const BD_ADDR zero = {};
  EXPECT_EQ(bdcmp(bd_addr_null, zero), 0);
}

TEST_F(BtaSys, FreebufFreesOnceAndClears) {
  void *p = GKI_getbuf(16);
  utl_freebuf(&p);
  EXPECT_EQ(p, nullptr);
  utl_freebuf(&p);  // null: nothing
}

// Traced from class 5A 2C 41. Command 1 keeps service bits 5A and 20, cuts major 0xFF to 0x1F and
// minor 0x17 to 0x14: 5A, 20 | 1F = 3F, 14. Command 2 drops the low five bits of 0x005F, leaving
// 0x0040, and adds it: 5A, 60 | 0C = 6C, 40. Command 4 removes 0x4020 from 0x5A20, leaving 1A 00.
TEST_F(BtaSys, SetDeviceClassCommands) {
  struct Case {
    const char *what;
    UINT8 cmd;
    tBTA_UTL_COD in;
    const char *written;  // the class written, or null when nothing is
    UINT16 service_after;
  };
  // The current class: service 0x5A << 8 | 0x20, major 0x0C, minor 0x40 (low two bits 0x01 read as 0).
  const Case cases[] = {
      {"major and minor", 1, {0x17, 0xFF, 0x2000}, "5A 3F 14", 0x2000},
      {"set service bits", 2, {0, 0, 0x001F | 0x0040}, "5A 6C 40", 0x0040},
      {"clear service bits", 4, {0, 0, 0x4020}, "1A 0C 40", 0x4000 | 0x0020},
      {"set service, major, minor", 8, {0x08, 0x01, 0x8000 | 0x0003}, "DA 21 08", 0x8000},
      {"replace all", 10, {0x08, 0x02, 0x0203}, "02 02 08", 0x0203},
      {"unknown command", 3, {0, 0, 0}, nullptr, 0},
  };
  for (const Case &c : cases) {
    rig_.calls.clear();
    rig_.dev_class[0] = 0x5A;
    rig_.dev_class[1] = 0x2C;
    rig_.dev_class[2] = 0x41;
    tBTA_UTL_COD cod = c.in;
    const BOOLEAN ok = utl_set_device_class(&cod, c.cmd);
    EXPECT_EQ(ok, c.written != nullptr) << c.what;
    EXPECT_EQ(rig_.calls, c.written ? std::vector<std::string>{std::string("BTM_SetDeviceClass ") + c.written}
                                    : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(cod.service, c.service_after) << c.what << ": the caller's record";
  }
  rig_.set_class_result = 5;
  tBTA_UTL_COD cod = {0, 0, 0};
  EXPECT_FALSE(utl_set_device_class(&cod, 1)) << "the core stack refused";
}

}  // namespace
