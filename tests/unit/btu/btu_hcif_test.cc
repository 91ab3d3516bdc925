// The HCI command queue (window, reset phase, guard time-out), completion routing and the
// event dispatcher, on a running BTU task with a fake transport.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "btu.h"
#include "btu_fixture.h"
#include "bta_sys.h"
#include "btm_int.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "btu_route.h"
#include "hci_boundary.h"
#include "hcicmds.h"
#include "hcidefs.h"
#include "zor_vsc.h"

namespace btu_test {
namespace {

const BD_ADDR kBda = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};  // stack order
std::atomic<int> g_vsc_cb{0};
UINT8 g_vsc_status = 0xEE;
void vsc_cb(tBTM_VSC_CMPL *p) {
  g_vsc_status = p->param_len ? p->p_param_buf[0] : 0xEE;
  ++g_vsc_cb;
}

TEST_F(BtuTask, WindowOfOneHoldsTheSecondCommandUntilTheFirstCompletes) {
  on_btu([] {
    btsnd_hcic_read_local_ver();
    btsnd_hcic_read_bd_addr();
  });
  EXPECT_EQ(sent_opcodes(), std::vector<UINT16>{0x1001});
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_wait_q.count, 1);
  command_complete(1, 0x1001, {0x00, 0x03, 0x00, 0x00, 0x03, 0x0F, 0x00, 0x00, 0x00});
  std::vector<std::string> r = rec_event();
  EXPECT_EQ(sent_opcodes(), (std::vector<UINT16>{0x1001, 0x1009}));
  EXPECT_NE(std::find(r.begin(), r.end(), "btm_read_local_version_complete([00 03 00 00 03 0F 00 00 00],9)"),
            r.end());
  // The completed copy and the event both reach the application task.
  EXPECT_NE(std::find(r.begin(), r.end(), "APPL1(0x2000,0110)"), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "APPL1(0x1000,0E0C)"), r.end());
}

// The fake controller behind the boundary answers by the standard's Command Status table;
// its answers, posted as the HCI task posts them, drive the window and reach the handlers.
TEST_F(BtuTask, FakeControllerAnswersReachTheHandlers) {
  on_btu([] {
    btsnd_hcic_read_local_ver();
    btsnd_hcic_read_bd_addr();
    btsnd_hcic_inquiry((const UINT8[]){0x9E, 0x8B, 0x33}, 8, 0);
  });
  EXPECT_EQ(sent_opcodes(), std::vector<UINT16>{HCI_READ_LOCAL_VERSION_INFO});  // window of one
  std::vector<std::string> r;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hci().deliver(), 1) << i;
    for (std::string &l : rec()) r.push_back(l);
  }
  EXPECT_EQ(sent_opcodes(), (std::vector<UINT16>{HCI_READ_LOCAL_VERSION_INFO, HCI_READ_BD_ADDR, HCI_INQUIRY}));
  auto has = [&](const std::string &l) { return std::find(r.begin(), r.end(), l) != r.end(); };
  EXPECT_TRUE(has("btm_read_local_version_complete([00 04 34 12 04 0F 00 78 56],9)"));
  EXPECT_TRUE(has("btm_read_local_addr_complete([00 66 55 44 33 22 11],7)"));
  // Inquiry's Command Status 0 routes no handler; its copy is taken and the guard stops.
  EXPECT_TRUE(has("APPL1(0x1000,0F04)"));
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 0);
  EXPECT_FALSE(btu_cb.hci_cmd_cb[0].cmd_guard_timer.in_use);
  EXPECT_TRUE(hci().controller().faults().empty());
}

TEST_F(BtuTask, CommandsCalledOffTheBtuTaskArePostedToIt) {
  EXPECT_TRUE(btsnd_hcic_reset());  // test thread: posted as 0x1600
  settle();
  EXPECT_EQ(sent_opcodes(), std::vector<UINT16>{0x0C03});
  // Reset is never copied: no completion is awaited for it.
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 0);
}

TEST_F(BtuTask, ResetPhaseOpensTheWindowForEverythingQueued) {
  on_btu([] {
    btu_hcif_flush_cmd_queue();  // window 0
    btsnd_hcic_read_local_ver();
    btsnd_hcic_read_bd_addr();
    btsnd_hcic_read_buffer_size();
  });
  EXPECT_TRUE(sent_opcodes().empty());
  on_btu([] { btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT; });  // a reset has started
  on_btu([] { btsnd_hcic_read_name(); });
  EXPECT_EQ(sent_opcodes(), (std::vector<UINT16>{0x1001, 0x1009, 0x1005, 0x0C14}));
}

TEST_F(BtuTask, FlushDropsQueuedCommandsAndCopies) {
  UINT16 free2 = GKI_poolfreecount(2);
  on_btu([] {
    btsnd_hcic_read_local_ver();
    btsnd_hcic_read_bd_addr();
    btu_hcif_flush_cmd_queue();
  });
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_credits, 0);
  EXPECT_EQ(GKI_poolfreecount(2), free2);
}

std::vector<tBTM_DEV_STATUS> g_dev_status;
void dev_status_cb(tBTM_DEV_STATUS s) { g_dev_status.push_back(s); }

TEST_F(BtuTask, TimeOutCompletesWithStatus1FAndMovesOn) {
  g_vsc_cb = 0;
  g_dev_status.clear();
  on_btu([] { BTM_RegisterForDeviceStatusNotif(dev_status_cb); });
  on_btu([] {
    btsnd_hcic_read_local_ver();
    btsnd_hcic_inquiry((const UINT8[]){0x9E, 0x8B, 0x33}, 8, 0);
    KXC77XX_set_encryption_key_size(16, vsc_cb);
  });
  rec();
  seconds(7);
  EXPECT_TRUE(rec().empty());
  seconds(1);
  std::vector<std::string> r = rec();
  EXPECT_EQ(r, (std::vector<std::string>{"btm_read_local_version_complete([1F],1)",
                                         "btm_report_device_status(2)"}));
  EXPECT_TRUE(tree_.log_contains("E/VEXD"));
  EXPECT_TRUE(tree_.log_contains("# WARNING : BTU HCI(id=0) command timeout. opcode=0x1001"));
  EXPECT_TRUE(tree_.log_contains(std::string(70, '#')));
  EXPECT_EQ(sent_opcodes(), (std::vector<UINT16>{0x1001, 0x0401}));
  // Inquiry is answered by Command Status: the sender hears the status form.
  seconds(8);
  r = rec();
  EXPECT_EQ(r, (std::vector<std::string>{"btm_process_inq_complete(31)", "btm_report_device_status(2)"}));
  // The vendor command's call-back gets its 0x1F completion.
  seconds(8);
  r = rec();
  EXPECT_EQ(r, (std::vector<std::string>{"btm_vsc_complete(0xFC16,[1F],1,set)", "btm_report_device_status(2)"}));
  EXPECT_EQ(g_vsc_cb, 1);
  EXPECT_EQ(g_vsc_status, 0x1F);
  seconds(8);
  EXPECT_TRUE(rec().empty());  // nothing left to time out
  // Each time-out reached the device manager's registered status call-back.
  EXPECT_EQ(g_dev_status, (std::vector<tBTM_DEV_STATUS>{BTM_DEV_STATUS_CMD_TOUT, BTM_DEV_STATUS_CMD_TOUT,
                                                        BTM_DEV_STATUS_CMD_TOUT}));
  on_btu([] { BTM_RegisterForDeviceStatusNotif(nullptr); });
}

TEST_F(BtuTask, StatusesOutOfOrderTakeTheirOwnCopies) {
  command_complete(2, 0x0000);  // the controller offers two commands
  on_btu([] {
    btsnd_hcic_inquiry((const UINT8[]){0x9E, 0x8B, 0x33}, 8, 0);
    btsnd_hcic_create_conn(kBda, 0xCC18, 1, 0, 0, 1);
  });
  rec_event();
  EXPECT_EQ(sent_opcodes(), (std::vector<UINT16>{0x0401, 0x0405}));
  command_status(0x0C, 1, 0x0405);
  std::vector<std::string> r = rec_event();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0], "btm_sec_connected(00 11 22 33 44 55,0xFFFF,12,0)");
  EXPECT_EQ(r[1], "l2c_link_hci_conn_comp(12,0xFFFF,00 11 22 33 44 55)");
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 1);
  command_status(0x0C, 1, 0x0401);
  r = rec_event();
  EXPECT_EQ(r[0], "btm_process_inq_complete(12)");
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 0);
  // A status for a command not in flight is logged and routed without parameters.
  on_btu([] { btsnd_hcic_read_bd_addr(); });
  command_status(0x0C, 1, 0x0405);
  r = rec_event();
  EXPECT_TRUE(tree_.log_contains("Event mismatch opcode=405 cmd opcode=1009"));
  EXPECT_TRUE(std::find(r.begin(), r.end(), "btm_sec_connected(00 11 22 33 44 55,0xFFFF,12,0)") == r.end());
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 1);
}

TEST_F(BtuTask, VendorStatusReachesTheCommandsCallBack) {
  g_vsc_cb = 0;
  on_btu([] { KXC77XX_set_encryption_key_size(16, vsc_cb); });
  // The device manager built the command; the controller saw its parameters.
  std::vector<fakectl::Command> cmds = hci().controller().commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().opcode, 0xFC16);
  EXPECT_EQ(cmds.back().params, (std::vector<UINT8>{0x10, 0x00}));
  command_status(0x01, 1, 0xFC16);
  std::vector<std::string> r = rec_event();
  ASSERT_GE(r.size(), 1u);
  EXPECT_EQ(r[0], "btm_vsc_complete(0xFC16,[01],1,set)");
  EXPECT_EQ(g_vsc_cb, 1);
  EXPECT_EQ(g_vsc_status, 1);
}

TEST_F(BtuTask, CommandStatusRouting) {
  struct Case {
    UINT16 opcode;
    UINT8 status;
    std::function<void()> send;
    std::vector<std::string> lines;
  } cases[] = {
      {0x0803, 0, [] { btsnd_hcic_sniff_mode(0x0042, 800, 400, 4, 1); }, {"btm_pm_proc_cmd_status(0)"}},
      {0x0804, 0x0C, [] { btsnd_hcic_exit_sniff_mode(0x0042); },
       {"btm_sco_chk_pend_unpark(12,0x042)", "btm_pm_proc_cmd_status(12)"}},
      {0x0411, 0x05, [] { btsnd_hcic_auth_request(0x0042); }, {"btm_sec_auth_complete(0xFFFF,5)"}},
      {0x0411, 0x00, [] { btsnd_hcic_auth_request(0x0042); }, {}},
      {0x0415, 0x05, [] { btsnd_hcic_change_link_key(0x0042); }, {"btm_acl_link_key_change(0x0042,5)"}},
      {0x0419, 0x04, [] { btsnd_hcic_rmt_name_req(kBda, 1, 0, 0); },  // a page: through the device manager
       {"btm_process_remote_name(none,none,0,4)", "btm_sec_rmt_name_request_complete(none,4)"}},
      {0x0428, 0x0D, [] { btsnd_hcic_setup_esco_conn(0x0042, 8000, 8000, 10, 0x60, 1, 0x3F); },
       {"btm_sco_connected(13,none,0x042,lt=0,ti=0,rw=0,rx=0,tx=0,air=0)"}},
      {0x080B, 0x0C, [] { btsnd_hcic_switch_role(kBda, 0); },
       {"btm_acl_role_changed(12,00 11 22 33 44 55,0xFF)", "l2c_link_role_changed(none,0xFF,12)"}},
      {0x0807, 0x0C, [] { btsnd_hcic_qos_setup(0x0042, 0, 1, 0, 0, 0, 0); }, {"btm_qos_setup_complete(12,0x000,none)"}},
  };
  for (Case &c : cases) {
    on_btu(c.send);
    std::vector<UINT16> sent = sent_opcodes();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.opcode);
    command_status(c.status, 1, c.opcode);
    std::vector<std::string> r = rec_event();
    std::vector<std::string> handlers;
    for (auto &l : r)
      if (l.rfind("APPL1", 0) != 0) handlers.push_back(l);
    EXPECT_EQ(handlers, c.lines) << std::hex << c.opcode;
  }
}

TEST_F(BtuTask, CommandCompleteForResetLeavesCopiesAndGuard) {
  on_btu([] { btsnd_hcic_read_bd_addr(); });
  bool guard_before = btu_cb.hci_cmd_cb[0].cmd_guard_timer.in_use;
  command_complete(1, 0x0C03, {0x00});
  EXPECT_EQ(rec_event()[0], "btm_reset_complete()");
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_sent_q.count, 1);
  EXPECT_TRUE(guard_before);
  EXPECT_TRUE(btu_cb.hci_cmd_cb[0].cmd_guard_timer.in_use);
  // The matching completion stops the guard once nothing is awaited.
  command_complete(1, 0x1009, {0x00, 1, 2, 3, 4, 5, 6});
  settle();
  EXPECT_FALSE(btu_cb.hci_cmd_cb[0].cmd_guard_timer.in_use);
}

TEST_F(BtuTask, CommandCompleteWithoutACopyStillReachesItsHandler) {
  command_complete(1, 0x1005, {0x00, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x01, 0x00});
  EXPECT_EQ(rec_event()[0], "btm_read_hci_buf_size_complete([00 FD 03 40 08 00 01 00],8)");
}

std::string sys_event(UINT16 event) {
  char b[32];
  std::snprintf(b, sizeof(b), "bta_sys_event(0x%04X)", event);
  return b;
}

TEST_F(BtuTask, EventDispatch) {
  struct Case {
    std::vector<UINT8> evt;
    std::vector<std::string> lines;
  } cases[] = {
      {{0x01, 1, 0x00}, {"btm_process_inq_complete(0)"}},
      // The peer's request first: L2CAP accepts it and owns the link its Connection
      // Complete makes.
      {{0x04, 10, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x0C, 0x02, 0x5A, 0x01},
       {"btm_sec_conn_req(00 11 22 33 44 55,5A 02 0C)"}},
      {{0x03, 11, 0x00, 0x42, 0xF0, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x01, 0x00},
       // L2CAP is asked first whether it still holds a stale link on the handle.
       {"l2c_link_hci_stale(0x042,0x08,0)", "btm_sec_connected(00 11 22 33 44 55,0x0042,0,0)",
        "l2c_link_hci_conn_comp(0,0x0042,00 11 22 33 44 55)"}},
      {{0x03, 11, 0x00, 0x43, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00},
       {"btm_sco_connected(0,00 11 22 33 44 55,0x043,lt=0,ti=0,rw=0,rx=0,tx=0,air=0)"}},
      // 0x042 is the ACL link the request and Connection Complete above made: L2CAP
      // takes it, SCO is not asked; a handle L2CAP does not know goes to the SCO manager.
      {{0x05, 4, 0x00, 0x42, 0x00, 0x13}, {"l2c_link_hci_disc_comp(0x042,0x13)", "btm_sec_disconnected(0x042,0x13)"}},
      {{0x05, 4, 0x00, 0x44, 0x00, 0x13},
       {"l2c_link_hci_disc_comp(0x044,0x13)", "btm_sco_removed(0x044,0x13)", "btm_sec_disconnected(0x044,0x13)"}},
      // A failed disconnection (unknown connection: the peer ended the link first) ends
      // nothing, whatever link has the handle now, unless L2CAP was disconnecting it.
      {{0x05, 4, 0x02, 0x42, 0x00, 0x00}, {"l2c_link_hci_stale(0x042,0x08,1)"}},
      {{0x07, 10, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 'v', 'e', 'x'},
       {"btm_process_remote_name(00 11 22 33 44 55,vex,3,0)", "btm_sec_rmt_name_request_complete(00 11 22 33 44 55,0)"}},
      // The device is up: a hardware error resets it, and the application layer's system
      // manager (its status call-back posts to the BTU task) hears of the error.
      {{0x10, 1, 0x01}, {"btm_report_device_status(1)", "BTM_DeviceReset(none)", sys_event(BTA_SYS_ERROR_EVT)}},
      {{0x12, 8, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x01},
       {"l2c_link_role_changed(00 11 22 33 44 55,0x01,0)", "btm_acl_role_changed(0,00 11 22 33 44 55,0x01)"}},
      {{0x14, 6, 0x00, 0x42, 0x00, 0x02, 0x20, 0x03},
       {"btm_sco_chk_pend_unpark(0,0x042)", "btm_pm_proc_mode_change(0,0x042,2,800)"}},
      {{0x15, 1, 0x00}, {}},  // no keys: ignored
      {{0x16, 6, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00},
       {"l2c_pin_code_request(00 11 22 33 44 55)", "btm_sec_pin_code_request(00 11 22 33 44 55)"}},
      {{0x1C, 5, 0x01, 0x42, 0x00, 0x10, 0x00}, {}},  // failed: nothing
      {{0x2D, 9, 0x00, 0x42, 0x00, 6, 2, 60, 0, 60, 0}, {"btm_esco_proc_conn_chg(0,0x042,6,2,60,60)"}},
      {{0x38, 4, 0x42, 0x00, 0x40, 0x1F}, {"btm_proc_lsto_evt(0x042,8000)"}},
      {{0xFF, 2, 0xAB, 0xCD}, {"btm_vendor_specific_evt([AB CD],2)"}},
      {{0x11, 3, 1, 2, 3}, {}},  // unknown code: ignored
  };
  for (Case &c : cases) {
    post_event(c.evt);
    std::vector<std::string> r = rec_event();
    std::vector<std::string> handlers;
    bool to_appl = false;
    for (auto &l : r) {
      if (l.rfind("APPL1(0x1000", 0) == 0) to_appl = true;
      else handlers.push_back(l);
    }
    EXPECT_EQ(handlers, c.lines) << std::hex << int(c.evt[0]);
    EXPECT_TRUE(to_appl) << "event buffer goes on to the application task";
  }
  std::vector<UINT16> sent = sent_opcodes();
  EXPECT_NE(std::find(sent.begin(), sent.end(), HCI_RESET), sent.end()) << "the reset after the hardware error";
}

// The device manager's page-failure report, reached through the dispatcher: only a page
// this side started, ended by a non-zero status, is reported.
std::vector<std::string> g_page_fail;
void page_fail_cb(const BD_ADDR a, UINT8 s) {
  g_page_fail.push_back(btu_route_hex(a, 6) + " " + std::to_string(s));
}

TEST_F(BtuTask, FailedPagesOfThisSideAreReported) {
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  auto conn_complete = [](UINT8 status, const UINT8 *a) {
    return std::vector<UINT8>{0x03, 11, status, 0x42, 0x00, a[5], a[4], a[3], a[2], a[1], a[0], 0x01, 0x00};
  };
  struct Case {
    const char *what;
    bool page;                      // this side pages kBda first
    std::vector<UINT8> answer;      // the controller's event
    std::vector<std::string> want;  // reports
  } cases[] = {
      {"page timeout", true, conn_complete(0x04, kBda), {"00 11 22 33 44 55 4"}},
      {"another peer's failure", true, conn_complete(0x04, other), {}},
      {"page succeeds", true, conn_complete(0x00, kBda), {}},
      {"no page of ours", false, conn_complete(0x04, kBda), {}},
      {"create connection refused", true, {0x0F, 4, 0x0C, 1, 0x05, 0x04}, {"00 11 22 33 44 55 12"}},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();  // a fresh device manager: no page, no link
    g_page_fail.clear();
    on_btu([] { BTM_RegisterForPageFailure(page_fail_cb); });
    if (c.page) on_btu([] { btsnd_hcic_create_conn(kBda, 0xCC18, 1, 0, 0, 1); });
    post_event(c.answer);
    settle();
    EXPECT_EQ(g_page_fail, c.want) << c.what;
  }
}

TEST_F(BtuTask, LinkKeysAreReversedAndNeverRecorded) {
  std::vector<UINT8> e{0x18, 23, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  for (int i = 0; i < 16; ++i) e.push_back(static_cast<UINT8>(i));
  e.push_back(4);
  post_event(e);
  EXPECT_EQ(rec_event()[0], "btm_sec_link_key_notification(00 11 22 33 44 55,key 16 bytes,4)");
}

TEST_F(BtuTask, ShortEventsReachNoHandler) {
  const std::vector<std::vector<UINT8>> cases = {
      {0x03, 10, 0, 0x42, 0, 1, 2, 3, 4, 5, 6, 1},            // fixed part short
      {0x02, 10, 1, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0},            // one inquiry record needs 14
      {0x13, 5, 2, 0x42, 0, 1, 0},                            // two handles need 9
      {0x15, 23, 2, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},  // 2 keys
      {0x0E, 2, 1, 0x03},                                     // no opcode
      {0x0F, 3, 0, 1, 0x05},                                  // no opcode high byte
      {0x18, 30, 0x55, 0x44},                                 // claims more than the buffer holds
      {0x2F, 254, 1},                                         // extended result needs 255
  };
  for (const auto &e : cases) {
    post_event(e);
    std::vector<std::string> r = rec_event();
    ASSERT_EQ(r.size(), 1u) << std::hex << int(e[0]);
    EXPECT_EQ(r[0].rfind("APPL1(0x1000", 0), 0u) << r[0];
  }
  EXPECT_TRUE(tree_.log_contains("short event 0x03"));
}

// L2CAP's answer (no ACL packet waits at the controller) is the third condition; with no
// link it is L2CAP's own today, so the case takes it as given.
TEST_F(BtuTask, SleepIsAllowedOnlyWhenNothingIsOutstanding) {
  on_btu([] { btsnd_hcic_read_bd_addr(); });
  EXPECT_EQ(sleep_requests(), 0);  // a command awaits its completion
  on_btu([] { btsnd_hcic_read_local_ver(); });
  EXPECT_EQ(sleep_requests(), 0);  // and one waits in the queue
  command_complete(1, 0x1009, {0x00, 1, 2, 3, 4, 5, 6});
  settle();
  EXPECT_EQ(sleep_requests(), 0);  // the queued one went out and awaits its completion
  command_complete(1, 0x1001, {0x00, 3, 0, 0, 3, 0x0F, 0, 0, 0});
  settle();
  const int allowed = l2c_link_all_acked() ? 1 : 0;
  EXPECT_EQ(sleep_requests(), allowed);
  on_btu([] { btu_hcif_send_cmd(0, nullptr); });  // each check with nothing outstanding asks again
  EXPECT_EQ(sleep_requests(), 2 * allowed);
}

}  // namespace
}  // namespace btu_test
