/*
 * Plays the controller and the calls below the bring-up chain. Once install has swapped the
 * tables, capture_send splits each command into opcode and parameters and notes those that carry a
 * callback as pending. complete_all then answers them in order, and a callback may send the next
 * command, which joins the same queue. The recorder functions write their calls as text into the
 * same shared object, so their order can be compared as one list.
 */
#include "bringup_fakes.h"

#include <cstdio>
#include <cstring>

#include "btu.h"
#include "btu_int.h"
#include "hciutil.h"
#include "userial.h"
#include "zor_bringup.h"
#include "zor_hcisu.h"

BringupFakes fakes;

namespace {

// Every command the device manager sends reaches the BTU's HCI boundary: vendor commands
// carry their completion call-back in the slot before the command.
void capture_send(BT_HDR *p, UINT16) {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  tBTM_VSC_CMPL_CB *cmpl = nullptr;
  if (p->offset >= sizeof(cmpl)) std::memcpy(&cmpl, p->data, sizeof(cmpl));
  // A command is a two-byte opcode, low byte first, a length byte and the parameters: 18 FC 06
  // means opcode 0xFC18 with six parameter bytes.
  const UINT8 *c = p->data + p->offset;
  UINT16 opcode = static_cast<UINT16>(c[0] | (c[1] << 8));
  UINT8 len = c[2];
  fakes.sent.push_back({opcode, std::vector<UINT8>(c + 3, c + 3 + len), cmpl});
  if (cmpl != nullptr) fakes.pending.push_back(fakes.sent.size() - 1);
  GKI_freebuf(p);
  // No controller answers: drop the copy kept for the guard and give the credit back.
  while (void *q = GKI_dequeue(&cb.cmd_sent_q)) GKI_freebuf(q);
  btu_stop_timer(&cb.cmd_guard_timer);
  ++cb.cmd_credits;
}
void no_sleep() {}
constexpr tBTU_HCI_TRANSPORT kCapture = {capture_send, no_sleep};

void continue_reset() {
  ++fakes.continue_calls;
  fakes.events.push_back("continue");
}
tBTM_STATUS read_local_name(tBTM_CMPL_CB *cb) {
  fakes.rln_cb = cb;
  fakes.events.push_back("read name");
  return BTM_CMD_STARTED;
}
void hcisu_reconfig(UINT32 cmd, const void *p, tHCISU_RECFG_CBACK *cb) {
  const UINT8 *b = static_cast<const UINT8 *>(p);
  // The clock is read four bytes into the block, behind the index in byte 0.
  const UINT8 *pc = b + 4;
  char text[64];
  std::snprintf(text, sizeof(text), "reconfig %u idx %u clock %u", static_cast<unsigned>(cmd), b[0],
                static_cast<unsigned>(STREAM_TO_UINT32(pc)));
  fakes.events.push_back(text);
  // Reports success before returning, so the chain's next step runs inside this call.
  if (cb != nullptr) cb(0);
}
void userial_ioctl(UINT8 port, UINT8 op, UINT16 *p) {
  fakes.events.push_back("ioctl " + std::to_string(port) + " " + std::to_string(op) + " " +
                         std::to_string(p ? *p : 0));
}
void signal_semaphore(tZOR_SEMAPHORE *) { fakes.events.push_back("semaphore"); }
int soft_onoff_off() { return 0; }

tZOR_BRINGUP_OPS recorder_ops() {
  tZOR_BRINGUP_OPS o = zor_bringup_default_ops();  // vendor commands and file checks stay real
  o.continue_reset = continue_reset;
  o.read_local_name = read_local_name;
  o.hcisu_reconfig = hcisu_reconfig;
  o.userial_ioctl = userial_ioctl;
  o.signal_semaphore = signal_semaphore;
  o.soft_onoff_enabled = soft_onoff_off;
  return o;
}
const tZOR_BRINGUP_OPS kRecorder = recorder_ops();

}  // namespace

void BringupFakes::install() {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  // One credit lets a single command out; capture_send gives it back each time so the next can
  // follow.
  cb.cmd_credits = 1;
  btu_hcif_set_transport(&kCapture);
  zor_bringup_set_ops(&kRecorder);
  HCIUTIL_SetUartIoctl(userial_ioctl);
}

void BringupFakes::remove() {
  // Queue and guard timer are dealt with before the transport is swapped back, so that nothing of
  // this test is left for the restored one.
  btu_hcif_flush_cmd_queue();
  btu_stop_timer(&btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID].cmd_guard_timer);
  btu_hcif_set_transport(nullptr);
  zor_bringup_set_ops(nullptr);
  HCIUTIL_SetUartIoctl(nullptr);
}

void BringupFakes::complete_all(int limit) {
  if (settle) settle();
  while (!pending.empty() && limit-- > 0) {
    size_t i = pending.front();
    pending.pop_front();
    // Taken as a copy because the callback may send another command, and a growing vector would
    // invalidate a reference.
    SentVsc c = sent[i];
    UINT8 ret[1] = {reply_status};
    // The OR sets the vendor group bits; an opcode that has them already, such as 0xFC4C, stays as
    // it is.
    tBTM_VSC_CMPL cmpl{static_cast<UINT16>(c.opcode | 0xFC00), 1, ret};
    if (c.cb != nullptr) c.cb(&cmpl);
    if (settle) settle();
  }
}
