/*
 * Runs the Bluetooth stack's BTU task against a fake controller: the test thread plays the
 * controller by posting HCI events, and the commands the stack sends are recorded instead of
 * transmitted. Work on stack state is passed to the BTU task with on_btu, which waits for it to
 * finish. Commands come in through zor_hcisu_send, are stored under a mutex, and are handed out
 * and cleared by cmds(). A test sets up the tasks first, then brings the device up, and connects
 * peers only after that.
 */
#include "btm_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <mutex>

#include "btu.h"
#include "btu_run.h"
#include "hcicmds.h"
#include "btu_int.h"

namespace btm_test {

const UINT8 kAllFeatures[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};

namespace {
// Guards g_cmds, which the transport fills while the stack runs and the test thread empties.
std::mutex mu;
std::vector<Cmd> g_cmds;

// Atomic because the application task sets it while the test thread polls it.
std::atomic<bool> g_started{false};

// Stands in for the application: it frees what the stack posts to its two mailboxes, so that
// unread messages do not use up the buffer pools.
void appl_task(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & 0x0100) g_started = true;  // the BTU task has initialised the stack
    while (auto *p = GKI_read_mbox(TASK_MBOX_1)) GKI_freebuf(p);
    while (auto *p = GKI_read_mbox(TASK_MBOX_0)) GKI_freebuf(p);
    // Checked after the mailboxes are drained, so messages that arrived with the shutdown are
    // freed too.
    if (e & GKI_EVT_SHUTDOWN) return;
  }
}

// Drops the commands still waiting for an answer and stops their guard timer. The credits are
// restored before the call with a null message, so that call finds them available. Runs on the BTU
// task, since it changes that task's queues.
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

// HCI sends an address lowest byte first, the reverse of BD_ADDR.
std::vector<UINT8> bda_wire(const BD_ADDR a) { return {a[5], a[4], a[3], a[2], a[1], a[0]}; }

void BtmTest::SetUp() {
  GKI_init();
  ZOR_Init();
  {
    std::lock_guard<std::mutex> l(mu);
    g_cmds.clear();
  }
  ASSERT_EQ(GKI_create_task(appl_task, GKI_TASK_APPL, "APPL", nullptr, 0), 0);
  ASSERT_EQ(GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", nullptr, 0), 0);
  btu_register_event_range(btu_run::kEventClass, btu_run::handler);
  // Cleared before the start event goes out; a true left from the previous test would end the wait
  // below at once.
  g_started = false;
  GKI_send_event(GKI_TASK_BTU, 0x0001);
  // Nothing is posted before the BTU task has run its start-up: its first wait would
  // take the mailbox event with the start event.
  for (int i = 0; i < 1000 && !g_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(g_started);
  on_btu([] { btu_cb.hci_cmd_cb[0].cmd_credits = 255; });
  // Throws away the commands of the start-up, so a test sees just its own.
  cmds();
}

void BtmTest::TearDown() { GKI_shutdown(); }

void BtmTest::on_btu(const std::function<void()> &fn) {
  ASSERT_TRUE(btu_run::on_btu(fn, std::chrono::seconds(20)));
}

// Awaited commands are forgotten first, or their guard timer could expire while time is moved on.
// One round of 10 ticks counts as a second.
void BtmTest::seconds(int n) {
  on_btu(forget_awaited);
  for (int i = 0; i < n; ++i) ASSERT_TRUE(btu_run::tick(10, std::chrono::seconds(20)));
}

void BtmTest::event(UINT8 code, const std::vector<UINT8> &params) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  ASSERT_NE(p, nullptr);
  p->event = BT_MSG_HCI_EVT;
  p->offset = 0;
  p->layer_specific = 0;
  // Two bytes more than the parameters, for the event code and the length byte. That length byte
  // limits the parameters to 255.
  p->len = static_cast<UINT16>(params.size() + 2);
  p->data[0] = code;
  p->data[1] = static_cast<UINT8>(params.size());
  std::memcpy(p->data + 2, params.data(), params.size());
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
  settle();
}

void BtmTest::command_complete(UINT16 opcode, const std::vector<UINT8> &ret) {
  // The first byte grants 255 command credits, so the stack is not held back; the opcode follows,
  // low byte first.
  std::vector<UINT8> e{255, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)};
  e.insert(e.end(), ret.begin(), ret.end());
  event(0x0E, e);
}

void BtmTest::command_status(UINT8 status, UINT16 opcode) {
  // Routing takes the oldest awaited command: forget the others so this one is it.
  on_btu([opcode] {
    tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
    tGKI_QUEUE keep;
    GKI_init_q(&keep);
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&cb.cmd_sent_q))) {
      const UINT8 *d = p->data + p->offset;
      // Keeps the first command with this opcode and frees later ones of the same kind, so exactly
      // one is left to match the status.
      if ((d[0] | (d[1] << 8)) == opcode && keep.count == 0) GKI_enqueue(&keep, p);
      else GKI_freebuf(p);
    }
    while (void *p = GKI_dequeue(&keep)) GKI_enqueue(&cb.cmd_sent_q, p);
  });
  event(0x0F, {status, 255, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
}

std::vector<Cmd> BtmTest::cmds() {
  // Waits for the stack to finish first, or a command still on its way would turn up in the next
  // call's result.
  settle();
  std::lock_guard<std::mutex> l(mu);
  std::vector<Cmd> out;
  out.swap(g_cmds);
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
    auto ft = [&](int byte, int bit) { return (f[byte] >> bit) & 1; };
    if (ft(0, 0)) acl = 0x0C18;
    if (ft(0, 1)) acl |= 0xC000;
    // The bits for the enhanced data rates mean "must not be used", so they are set when a feature
    // is missing. With both slot features and both rates fully present nothing is added and the
    // mask stays 0xCC18.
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
  // If we paged, a command to create the connection goes out; otherwise a connection request from
  // the peer comes in. Both ways then go on with the same connection complete and remote features
  // events.
  if (we_paged) {
    on_btu([a] { btsnd_hcic_create_conn(a, 0xCC18, 1, 0, 0, 1); });
  } else {
    std::vector<UINT8> req = bda_wire(a);
    req.insert(req.end(), {0x0C, 0x02, 0x5A, 0x01});
    event(0x04, req);
  }
  std::vector<UINT8> cc{0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
  auto w = bda_wire(a);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  std::vector<UINT8> rf{0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
  rf.insert(rf.end(), pf, pf + 8);
  event(0x0B, rf);
}

}  // namespace btm_test

// The fake transport: keeps each command and frees the buffer.
void zor_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  // Other kinds of message are freed without being recorded.
  if ((event & 0xFF00) == 0x2000) {
    const UINT8 *p = p_msg->data + p_msg->offset;
    // Opcode in two bytes, low first, then the parameter length, then the parameters. They are
    // copied because the buffer is freed below.
    btm_test::Cmd c{static_cast<UINT16>(p[0] | (p[1] << 8)), std::vector<UINT8>(p + 3, p + 3 + p[2])};
    std::lock_guard<std::mutex> l(btm_test::mu);
    btm_test::g_cmds.push_back(std::move(c));
  }
  GKI_freebuf(p_msg);
}
void zor_hcisu_lp_allow_bt_device_sleep(void) {}
