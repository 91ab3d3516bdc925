/*
 * Lets a test play the Bluetooth controller for a BTU task that runs only when stepped. Work goes
 * in through on_btu() or as events posted at the HCI boundary, and settle() then runs the BTU and
 * application tasks until both are idle. What the stack sends collects in g_hci until cmds() or
 * acl() takes it, so each call sees only what came since the last one. SetUp() must have run
 * before any other helper, since they use g_hci and the two stepped tasks.
 */
#include "dm_fixture.h"

#include <algorithm>
#include <cstring>

#include "btu.h"
#include "btu_int.h"
#include "hci_boundary.h"
#include "hcicmds.h"
#include "hcidefs.h"
#include "l2c_hci_rx.h"
#include "l2c_int.h"
#include "sco_link.h"

#include <thread>

namespace btm_test {

const UINT8 kAllFeatures[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};

namespace {
std::unique_ptr<hcib::Boundary> g_hci;

// The application task's pass: takes what reaches it and drops it.
void appl_pass(UINT16) {
  for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
    while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
}

// Touches BTU's own command block, so it is run through on_btu(). The queue is emptied and the
// guard timer stopped together: with no command awaited there is nothing left for the timer to
// watch.
void forget_awaited() {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
  while (void *p = GKI_dequeue(&cb.cmd_sent_q)) GKI_freebuf(p);
  btu_stop_timer(&cb.cmd_guard_timer);
  cb.cmd_credits = 255;
  btu_hcif_send_cmd(0, nullptr);
}
}  // namespace

std::string hex(const std::vector<UINT8> &v) {
  std::string s;
  char b[4];
  for (UINT8 c : v) {
    std::snprintf(b, sizeof(b), "%02X", c);
    s += b;
  }
  return s;
}

// BD_ADDR holds the most significant byte first and HCI sends the least significant first: 00 11
// 22 33 44 55 becomes 55 44 33 22 11 00.
std::vector<UINT8> bda_wire(const BD_ADDR a) { return {a[5], a[4], a[3], a[2], a[1], a[0]}; }

void BtmTest::SetUp() {
  GKI_init();
  ZOR_Init();
  // The tests play the controller: the fake's own answers are never delivered.
  g_hci = std::make_unique<hcib::Boundary>();
  appl_ = std::make_unique<kit::StepTask>(GKI_TASK_APPL, "APPL", appl_pass);
  btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", [](UINT16 e) { btu_task_pass(e); });
  ASSERT_TRUE(appl_->ok() && btu_->ok());
  btu_->as(btu_task_start);
  btu_->pass(BTU_TASK_FIRST_PASS_EVTS);
  settle();
  // A full credit count keeps commands from queueing for want of a controller answer. The cmds()
  // that follows throws away the start-up commands, so a test begins with an empty list.
  on_btu([] { btu_cb.hci_cmd_cb[0].cmd_credits = 255; });
  cmds();
}

void BtmTest::TearDown() {
  GKI_shutdown();
  kit::settle({btu_.get(), appl_.get()});  // each task takes its shutdown event
  g_hci.reset();
}

void BtmTest::on_btu(const std::function<void()> &fn) {
  btu_->as(fn);
  settle();
}

// A failed ASSERT returns from this function only; the helper that called settle() carries on,
// with the test marked as failed.
void BtmTest::settle() { ASSERT_TRUE(kit::settle({btu_.get(), appl_.get()})); }

void BtmTest::seconds(int n) {
  on_btu(forget_awaited);
  for (int i = 0; i < n; ++i) ASSERT_TRUE(kit::tick({btu_.get(), appl_.get()}, 10));
}

void BtmTest::event(UINT8 code, const std::vector<UINT8> &params) {
  hcib::Boundary::post_event(code, params);
  settle();
}

// The parameters are the credits, the opcode low byte first, then ret, which starts with the
// status where the command returns one. Opcode 0x1009 gives FF 09 10 and then ret.
void BtmTest::command_complete(UINT16 opcode, const std::vector<UINT8> &ret) {
  std::vector<UINT8> e(3 + ret.size());
  e[0] = 255;
  e[1] = static_cast<UINT8>(opcode);
  e[2] = static_cast<UINT8>(opcode >> 8);
  std::copy(ret.begin(), ret.end(), e.begin() + 3);
  event(HCI_COMMAND_COMPLETE_EVT, e);
}

void BtmTest::command_status(UINT8 status, UINT16 opcode) {
  // Routing takes the oldest awaited command: forget the others so this one is it.
  on_btu([opcode] {
    tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
    tGKI_QUEUE keep;
    GKI_init_q(&keep);
    // Only the first match is kept; a second command with the same opcode is freed with the rest.
    // With no match the queue ends up empty and the status event is posted all the same.
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&cb.cmd_sent_q))) {
      const UINT8 *d = p->data + p->offset;
      if ((d[0] | (d[1] << 8)) == opcode && keep.count == 0) GKI_enqueue(&keep, p);
      else GKI_freebuf(p);
    }
    while (void *p = GKI_dequeue(&keep)) GKI_enqueue(&cb.cmd_sent_q, p);
  });
  event(HCI_COMMAND_STATUS_EVT, {status, 255, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
}

std::vector<Cmd> BtmTest::cmds() {
  settle();
  std::vector<Cmd> out;
  for (fakectl::Command &c : g_hci->take_commands()) out.push_back(Cmd{c.opcode, std::move(c.params)});
  return out;
}

std::vector<UINT16> BtmTest::opcodes() {
  std::vector<UINT16> v;
  for (auto &c : cmds()) v.push_back(c.opcode);
  return v;
}

void BtmTest::device_up(const UINT8 *features, UINT8 hci_version) {
  std::vector<UINT8> f(features, features + 8);
  on_btu([f, hci_version] {
    tBTM_DEVCB &d = btm_cb.devcb;
    d.state = BTM_DEV_STATE_READY;
    std::memcpy(d.local_features, f.data(), 8);
    d.local_version.hci_version = hci_version;
    const BD_ADDR local = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(d.local_addr, local, 6);
    // The local packet types as the reset sequence derives them.
    UINT16 acl = 0x0018;
    // The basic-rate bits permit a packet type, while the EDR bits forbid one, so they are set
    // when the feature is missing. kAllFeatures gives 0xCC18; all-zero features with HCI version 4
    // give 0x0018 | 0x1102 | 0x2204 = 0x331E.
    auto ft = [&](int byte, int bit) { return (f[byte] >> bit) & 1; };
    if (ft(0, 0)) acl = 0x0C18;
    if (ft(0, 1)) acl |= 0xC000;
    if (hci_version > 2) {
      if (!ft(3, 1)) acl |= 0x1102;
      if (!ft(3, 2)) acl |= 0x2204;
      if (ft(3, 1) || ft(3, 2)) {
        if (!ft(4, 7)) acl |= 0x0300;
        if (!ft(5, 0)) acl |= 0x3000;
      }
    }
    d.btm_acl_pkt_types_supported = acl;
  });
  cmds();
}

void BtmTest::connect(const BD_ADDR peer, UINT16 handle, bool we_paged, const UINT8 *pf) {
  BD_ADDR a;
  std::memcpy(a, peer, 6);
  if (we_paged) {
    on_btu([a] {
      tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE);
      if (p_lcb != nullptr) l2cu_create_conn(p_lcb);
    });
  } else {
    std::vector<UINT8> req = bda_wire(a);
    req.insert(req.end(), {0x0C, 0x02, 0x5A, 0x01});
    event(0x04, req);
  }
  // Both directions meet here: Connection Complete with status 0, the handle low byte first, the
  // address, link type 1 (ACL) and no encryption. The remote features event follows, as it refers
  // to the handle this one introduces.
  std::vector<UINT8> cc{0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
  auto w = bda_wire(a);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  std::vector<UINT8> rf{0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
  rf.insert(rf.end(), pf, pf + 8);
  event(0x0B, rf);
}

void BtmTest::attach_sco(fakectl::ScoLink &link) {
  // The synchronous packet types the reset reads from kAllFeatures: HV1-3 and EV3-5, so eSCO.
  on_btu([] {
    btm_cb.devcb.btm_sco_pkt_types_supported = 0x003F;
    btm_cb.devcb.esco_supported = TRUE;
  });
  // Emptied before the attach, so that nothing the link adds while attaching is lost.
  g_hci->controller().take();
  link.attach(g_hci->controller());
}

int BtmTest::deliver() {
  const int n = g_hci->deliver();
  settle();
  return n;
}

int BtmTest::sco_in() const { return g_hci->sco_in(); }

fakectl::FakeController &BtmTest::fake() { return g_hci->controller(); }

std::vector<BtmTest::Acl> BtmTest::acl() {
  settle();
  std::vector<Acl> out;
  // Taking clears the whole list, so sent buffers that are not ACL are dropped here too.
  for (hcib::Sent &s : g_hci->take_sent()) {
    if ((s.event & BT_EVT_MASK) != BT_MSG_ACL_OUT) continue;
    Acl a;
    a.bytes = std::move(s.bytes);
    a.segments = s.layer_specific;
    out.push_back(std::move(a));
  }
  return out;
}

bool BtmTest::peer_fragment(UINT16 handle_flags, const std::vector<UINT8> &payload) {
  bool posted = false;
  // The HCI task's side of the receive path, on a thread that is not the BTU task.
  std::thread hci([&] {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (p == nullptr) return;
    p->event = BT_MSG_ACL_IN;
    p->offset = 0;
    p->layer_specific = 0;
    UINT8 *w = p->data;
    UINT16_TO_STREAM(w, handle_flags);
    UINT16_TO_STREAM(w, static_cast<UINT16>(payload.size()));
    p->len = 4;
    // Called with the four header bytes alone. The buffer it returns replaces p, and the payload
    // is appended after whatever that one already holds; null means there is nothing to append to.
    p = l2cap_link_chk_pkt_start(p);
    if (p == nullptr) return;
    if (BT_HDR_SIZE + p->offset + p->len + payload.size() > GKI_get_buf_size(p)) return;
    std::memcpy(p->data + p->offset + p->len, payload.data(), payload.size());
    p->len = static_cast<UINT16>(p->len + payload.size());
    if (!l2cap_link_chk_pkt_end()) return;
    GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
    posted = true;
  });
  // The thread captures locals by reference, so it must finish before they go and before posted is
  // read.
  hci.join();
  settle();
  return posted;
}

void BtmTest::peer_pdu(UINT16 handle, UINT16 cid, const std::vector<UINT8> &payload) {
  std::vector<UINT8> b(4 + payload.size());
  b[0] = static_cast<UINT8>(payload.size());
  b[1] = static_cast<UINT8>(payload.size() >> 8);
  b[2] = static_cast<UINT8>(cid);
  b[3] = static_cast<UINT8>(cid >> 8);
  std::copy(payload.begin(), payload.end(), b.begin() + 4);
  // 0x2000 sets the packet-boundary bits to 2, a start fragment: handle 0x002A goes out as 0x202A.
  // Three payload bytes on CID 0x0040 make the PDU 03 00 40 00 and the three bytes.
  peer_fragment(static_cast<UINT16>(handle | 0x2000), b);
}

void BtmTest::completed(UINT16 handle, UINT16 count) {
  event(HCI_NUM_COMPL_DATA_PKTS_EVT, {0x01, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8),
                                      static_cast<UINT8>(count), static_cast<UINT8>(count >> 8)});
}

std::vector<UINT16> BtmTest::pool_free() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

}  // namespace btm_test

