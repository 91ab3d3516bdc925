// The device manager between two stacks on btvirt, both shells in application-layer mode:
// enable sets up each controller (class, page time-out, link policy, then one EIR); B's
// name, a UUID and a vendor item reach A's inquiry in B's EIR; disable drops an idle link
// and releases the controller with one DISABLE, with or without a link; with a channel
// open the disable timer drops the link after 5 s; a new enable works. btmon and tshark
// read the captures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;

namespace {

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(DmSystem, EnableEirInquiryAndDisable) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  EXPECT_NE(p.addr_a, p.addr_b);

  // The first EIR comes from the application-ready timer; from then on every change writes
  // it at once, and "dm up" (a round trip through the BTU task) orders the writes before
  // the inquiry.
  ASSERT_TRUE(kit::wait_file_contains(p.tree.root() + "/B/log", "BTA is generating EIR")) << p.log('B');
  // B: name, a serial-port UUID, a vendor item, discoverable and connectable.
  EXPECT_EQ(p.b->cmd("dm name beta-phone", "dm name"), "dm name posted");
  EXPECT_EQ(p.b->cmd("dm uuid add 1101", "dm uuid"), "dm uuid add 0x1101");
  EXPECT_EQ(p.b->cmd("dm vendor add 01 AABBCC", "dm vendor"), "dm vendor add ok=1");
  EXPECT_EQ(p.b->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(p.b->cmd("dm up", "dm up"), "dm up=1") << "the query waits for the BTU task's answer";

  EXPECT_EQ(field(p.a->cmd("inquiry 4 1", "inquiry"), "status"), "1");
  const std::string res = p.a->expect("inq result addr=" + p.addr_b);
  EXPECT_EQ(field(res, "class"), "40020C");
  EXPECT_EQ(field(res, "eir_name"), "beta-phone");
  EXPECT_FALSE(p.a->expect("inq complete").empty());

  // Disable with a link that carries no channel: the link goes at once (idle time-out 0),
  // a second later the controller is released and DISABLE comes once.
  EXPECT_EQ(p.a->cmd("connect " + p.addr_b, "connect"), "connect sent=1");
  ASSERT_TRUE(kit::wait_file_contains(p.tree.root() + "/B/log", "bta_dm_acl_change: link up")) << p.log('B');
  EXPECT_EQ(p.b->cmd("dm disable", "dm disable"), "dm disable posted");
  EXPECT_EQ(p.b->expect("dm DISABLE"), "dm DISABLE");
  {
    const std::string log = p.log('B');
    const size_t down = log.find("bta_dm_acl_change: link down"), off = log.find("bta_dm_sys_hw_cback with event: 0");
    EXPECT_NE(down, std::string::npos);
    EXPECT_NE(off, std::string::npos);
    EXPECT_LT(down, off) << "the link went before the controller was released";
  }
  EXPECT_EQ(p.b->cmd("dm enable", "dm enable"), "dm enable status=0");
  EXPECT_EQ(field(p.b->expect("dm ENABLE"), "status"), "0");

  // Disable without a link: one DISABLE, after the controller was made invisible.
  EXPECT_EQ(p.b->cmd("dm disable", "dm disable"), "dm disable posted");
  EXPECT_EQ(p.b->expect("dm DISABLE"), "dm DISABLE");
  EXPECT_EQ(p.b->cmd("dm enable", "dm enable"), "dm enable status=0");
  EXPECT_EQ(field(p.b->expect("dm ENABLE"), "status"), "0");
  EXPECT_EQ(p.b->cmd("dm up", "dm up"), "dm up=1");

  p.expect_clean_captures();
  // Enable set up each controller: the configured class and page time-out, then one EIR
  // (written by the application-ready timer, not once per registration).
  for (size_t side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "A" : "B");
    std::string mon;
    ASSERT_EQ(run_command("btmon -r " + p.caps[side] + " 2>&1", &mon), 0);
    const size_t cls = mon.find("Class: 0x40020c");
    const size_t page = mon.find("Timeout: 5120.000 msec (0x2000)");
    const size_t eir = mon.find("Write Extended Inquiry Re");
    EXPECT_NE(cls, std::string::npos);
    EXPECT_NE(page, std::string::npos);
    EXPECT_NE(eir, std::string::npos);
    EXPECT_LT(cls, eir);
    EXPECT_LT(page, eir);
    if (side == 0) {
      EXPECT_EQ(count(mon, "< HCI Command: Write Extended Inquiry Re"), 1u) << "A changed nothing later";
    } else {
      // Disable made B invisible before the controller was released.
      EXPECT_NE(mon.find("Scan enable: No Scans (0x00)"), std::string::npos);
    }
  }
  // B's Extended Inquiry Result as A received it, read by tshark: the name, the UUIDs
  // (the device-identification record's and the serial port's) and the vendor item
  // behind the company identifier 0xFFFF.
  const std::string eir_res = "bthci_evt.code == 0x2f";
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], eir_res, "btcommon.eir_ad.entry.device_name"), "beta-phone\n");
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], eir_res, "btcommon.eir_ad.entry.uuid_16"), "0x1101,0x1200\n");
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], eir_res, "btcommon.eir_ad.entry.company_id"), "0xffff\n");
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], eir_res, "btcommon.eir_ad.entry.data"), "0103aabbcc\n");
}

// Disable with an L2CAP channel open: the link is not idle, so the disable timer runs its
// 5 s and then drops the link; LINK_DOWN comes before the one DISABLE, and the device
// manager enables again.
TEST(DmSystem, DisableWithAChannelOpenDropsTheLinkAfterTheDisableTimer) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  EXPECT_EQ(p.b->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(p.b->cmd("dm up", "dm up"), "dm up=1");
  // A finds B first (names only): B's scans are on before A pages it.
  EXPECT_EQ(p.a->cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_NE(p.a->expect("dm DISC_RES addr=" + p.addr_b), "");
  EXPECT_EQ(p.a->expect("dm DISC_CMPL"), "dm DISC_CMPL");
  for (kit::StackShell *s : {p.a.get(), p.b.get()})
    EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(p.a->cmd("l2conn " + p.addr_b + " 1001", "l2conn").rfind("l2conn cid=", 0), 0u);
  // The link pairs first (just works, each side confirming).
  for (kit::StackShell *s : {p.a.get(), p.b.get()}) {
    const std::string peer = s == p.a.get() ? p.addr_b : p.addr_a;
    EXPECT_NE(s->expect("dm SP_CFM_REQ addr=" + peer), "");
    EXPECT_EQ(s->cmd("dm confirm " + peer + " yes", "dm confirm"), "dm confirm posted accept=1");
  }
  EXPECT_NE(p.a->expect("l2 open"), "");
  EXPECT_NE(p.b->expect("l2 open"), "");
  EXPECT_EQ(field(p.a->expect("dm LINK_UP"), "addr"), p.addr_b);

  EXPECT_EQ(p.a->cmd("dm disable", "dm disable"), "dm disable posted");
  const std::chrono::milliseconds bound{30000};  // the disable timer's 5 s, then 1 s more
  EXPECT_EQ(field(p.a->expect("dm LINK_DOWN", bound), "addr"), p.addr_b);
  EXPECT_EQ(p.a->expect("dm DISABLE", bound), "dm DISABLE");
  std::vector<std::string> order;
  for (const std::string &l : p.a->seen())
    if (l.rfind("dm LINK_DOWN", 0) == 0 || l == "dm DISABLE") order.push_back(l.substr(0, 12));
  EXPECT_EQ(order, (std::vector<std::string>{"dm LINK_DOWN", "dm DISABLE"}));
  {
    const std::string log = p.log('A');
    const size_t timer = log.find("bta_dm_disable_timer_cback"), down = log.find("bta_dm_acl_change: link down");
    EXPECT_NE(timer, std::string::npos) << "the link was dropped by the disable timer";
    EXPECT_LT(timer, down);
  }
  EXPECT_EQ(p.a->cmd("dm enable", "dm enable"), "dm enable status=0");
  EXPECT_EQ(field(p.a->expect("dm ENABLE"), "status"), "0");
  p.expect_clean_captures();
  std::string mon;
  ASSERT_EQ(run_command("btmon -r " + p.caps[0] + " 2>&1", &mon), 0);
  EXPECT_NE(mon.find("< HCI Command: Disconnect"), std::string::npos) << "A dropped the link";
}

}  // namespace
