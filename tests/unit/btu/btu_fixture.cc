#include "btu_fixture.h"

#include <cstring>

#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_int.h"
#include "hci_boundary.h"
#include "hcidefs.h"

namespace btu_test {
namespace {
std::unique_ptr<hcib::Boundary> g_hci;
std::vector<UINT16> g_sent;

// The application task's pass: records what reaches its mailbox 1 and drops the rest.
void appl_pass(UINT16) {
  while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_1))) {
    char b[64];
    const UINT8 *d = p->data + p->offset;
    std::snprintf(b, sizeof(b), "APPL1(0x%04X,%02X%02X)", p->event, d[0], p->len > 1 ? d[1] : 0);
    btu_rec::record(b);
    GKI_freebuf(p);
  }
  for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
    while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
}
}  // namespace

std::vector<UINT16> sent_opcodes() {
  for (UINT16 op : g_hci->take_opcodes()) g_sent.push_back(op);
  return g_sent;
}
void clear_sent() {
  sent_opcodes();
  g_sent.clear();
}
int sleep_requests() { return g_hci->sleep_requests(); }
hcib::Boundary &hci() { return *g_hci; }

void BtuTask::SetUp() {
  GKI_init();
  ZOR_Init();
  // The tests play the controller: its own answers are never delivered.
  g_hci = std::make_unique<hcib::Boundary>();
  g_sent.clear();
  btu_rec::clear();
  btu_rec::observe();
  appl_ = std::make_unique<kit::StepTask>(GKI_TASK_APPL, "APPL", appl_pass);
  btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", [](UINT16 e) { btu_task_pass(e); });
  ASSERT_TRUE(appl_->ok() && btu_->ok());
  // The transport is up: the task starts the stack and reads both mailboxes.
  btu_->as(btu_task_start);
  btu_->pass(BTU_TASK_FIRST_PASS_EVTS);
  settle();
  std::vector<std::string> start = btu_rec::take();
  ASSERT_NE(std::find(start.begin(), start.end(), "bta_sys_init()"), start.end());
  // The device manager is past its reset: no reset phase holds the command window open.
  on_btu([] { btm_cb.devcb.state = BTM_DEV_STATE_READY; });
  // BNEP's local-address poll, started by the stack's start-up, is not under test here.
  on_btu([] { btu_stop_timer(&bnep_cb.bnep_tle); });
  clear_sent();
}

void BtuTask::TearDown() {
  GKI_shutdown();
  kit::settle({btu_.get(), appl_.get()});  // each task takes its shutdown event
  btu_rec::observe(false);
  g_hci.reset();
}

void BtuTask::on_btu(const std::function<void()> &fn) {
  btu_->as(fn);
  settle();
}

void BtuTask::settle() { ASSERT_TRUE(kit::settle({btu_.get(), appl_.get()})); }

void BtuTask::tick(INT32 n) { ASSERT_TRUE(kit::tick({btu_.get(), appl_.get()}, n)); }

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
  std::vector<UINT8> e{HCI_COMMAND_COMPLETE_EVT, static_cast<UINT8>(3 + ret.size()), credits,
                       static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)};
  e.insert(e.end(), ret.begin(), ret.end());
  post_event(e);
}

void BtuTask::command_status(UINT8 status, UINT8 credits, UINT16 opcode) {
  post_event({HCI_COMMAND_STATUS_EVT, 4, status, credits, static_cast<UINT8>(opcode),
              static_cast<UINT8>(opcode >> 8)});
}

}  // namespace btu_test
