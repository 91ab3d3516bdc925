#include "btu_fixture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "btu.h"
#include "btu_run.h"
#include "btu_int.h"

namespace btu_test {
namespace {
std::mutex mu;
std::vector<UINT16> g_sent;
int g_sleep = 0;

// The application task: records what reaches its mailbox 1.
void appl_task(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_1))) {
      char b[64];
      const UINT8 *d = p->data + p->offset;
      std::snprintf(b, sizeof(b), "APPL1(0x%04X,%02X%02X)", p->event, d[0], p->len > 1 ? d[1] : 0);
      btu_rec::record(b);
      GKI_freebuf(p);
    }
    if (e & GKI_EVT_SHUTDOWN) return;
  }
}
}  // namespace

std::vector<UINT16> sent_opcodes() {
  std::lock_guard<std::mutex> l(mu);
  return g_sent;
}
void clear_sent() {
  std::lock_guard<std::mutex> l(mu);
  g_sent.clear();
}
int sleep_requests() {
  std::lock_guard<std::mutex> l(mu);
  return g_sleep;
}

void BtuTask::SetUp() {
  GKI_init();
  ZOR_Init();
  btu_rec::clear();
  btu_rec::reset_state = 0xFF;
  btu_rec::all_acked = false;
  btu_rec::device_up = false;
  btu_rec::vsc_sends = true;
  clear_sent();
  {
    std::lock_guard<std::mutex> l(mu);
    g_sleep = 0;
  }
  ASSERT_EQ(GKI_create_task(appl_task, GKI_TASK_APPL, "APPL", nullptr, 0), 0);
  ASSERT_EQ(GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", nullptr, 0), 0);
  btu_register_event_range(btu_run::kEventClass, btu_run::handler);
  GKI_send_event(GKI_TASK_BTU, 0x0001);  // the transport is up
  ASSERT_TRUE(btu_rec::wait_for("bta_sys_init()", 10000));
  settle();
  btu_rec::take();
}

void BtuTask::TearDown() { GKI_shutdown(); }

void BtuTask::on_btu(const std::function<void()> &fn) {
  ASSERT_TRUE(btu_run::on_btu(fn, std::chrono::seconds(10)));
}

void BtuTask::tick(INT32 n) { ASSERT_TRUE(btu_run::tick(n, std::chrono::seconds(10))); }

void BtuTask::idle() { ASSERT_TRUE(btu_run::idle(std::chrono::seconds(10))); }

void BtuTask::seconds(int n) {
  for (int i = 0; i < n; ++i) tick(10);
}

BT_HDR *BtuTask::post_event(const std::vector<UINT8> &evt) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  p->event = BT_MSG_HCI_EVT;
  p->offset = 0;
  p->layer_specific = 0;
  p->len = static_cast<UINT16>(evt.size());
  std::memcpy(p->data, evt.data(), evt.size());
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
  return p;
}

void BtuTask::command_complete(UINT8 credits, UINT16 opcode, const std::vector<UINT8> &ret) {
  std::vector<UINT8> e{0x0E, static_cast<UINT8>(3 + ret.size()), credits, static_cast<UINT8>(opcode),
                       static_cast<UINT8>(opcode >> 8)};
  e.insert(e.end(), ret.begin(), ret.end());
  post_event(e);
}

void BtuTask::command_status(UINT8 status, UINT8 credits, UINT16 opcode) {
  post_event({0x0F, 4, status, credits, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
}

}  // namespace btu_test

// The fake transport: keeps the opcode of each command and frees the buffer.
void zor_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  if ((event & 0xFF00) == 0x2000) {
    const UINT8 *p = p_msg->data + p_msg->offset;
    std::lock_guard<std::mutex> l(btu_test::mu);
    btu_test::g_sent.push_back(static_cast<UINT16>(p[0] | (p[1] << 8)));
  }
  GKI_freebuf(p_msg);
}
void zor_hcisu_lp_allow_bt_device_sleep(void) {
  std::lock_guard<std::mutex> l(btu_test::mu);
  ++btu_test::g_sleep;
}
// The interim transport task is never created here.
