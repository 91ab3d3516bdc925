// The HCI rig: the real kernel, HCI task and BTU task on a tty, with the real layers above
// the BTU task. It reads line commands on stdin (call a builder, run a batch on the BTU
// task, show the queues) and prints every command sent, every event received and every
// handler call the BTU task makes (its route observer). Secret bytes are zeroed in what it
// prints.
//   btu_rig -hp TTY
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bt_redact.h"
#include "btu.h"
#include "btm_int.h"
#include "btu_int.h"
#include "btu_recorder.h"
#include "gki.h"
#include "hcicmds.h"
#include "hcisu_h4.h"
#include "kit_hex.h"
#include "userial.h"
#include "zor_hcisu.h"
#include "zor_vsc.h"

namespace {

std::mutex out_mu;
void out(const std::string &line) {
  std::lock_guard<std::mutex> l(out_mu);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string redacted_hex(UINT8 h4_type, const UINT8 *p, size_t n) {
  std::vector<UINT8> copy(n);
  bool secret = vex_redact_hci(h4_type, p, n, copy.data());
  std::string s = kit::hex(copy.data(), n);
  if (secret) s += " (secret bytes zeroed)";
  return s;
}

// ---- Run on the BTU task
// Work for the BTU task travels in a message of its own event class; its handler runs it
// and wakes the waiter (the rig's tasks run on their own threads, as in the daemon).
constexpr UINT16 kWorkClass = 0x4500;
struct Work {
  const std::function<void()> *fn;
  std::mutex *m;
  std::condition_variable *cv;
  bool *done;
};

void work_handler(BT_HDR *p) {
  Work *w = reinterpret_cast<Work *>(p->data);
  (*w->fn)();
  // Notify under the lock: the waiter's mutex and condition live on its stack.
  {
    std::lock_guard<std::mutex> l(*w->m);
    *w->done = true;
    w->cv->notify_all();
  }
  GKI_freebuf(p);
}

bool on_btu(const std::function<void()> &fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto *hdr = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + sizeof(Work)));
  if (hdr == nullptr) return false;
  hdr->event = kWorkClass;
  hdr->len = 0;
  hdr->offset = 0;
  hdr->layer_specific = 0;
  *reinterpret_cast<Work *>(hdr->data) = Work{&fn, &m, &cv, &done};
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, hdr);
  std::unique_lock<std::mutex> l(m);
  return cv.wait_for(l, std::chrono::seconds(60), [&] { return done; });
}

// ---- The application task: frees what the BTU task passes on
void appl_task(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
      while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
    if (e & GKI_EVT_SHUTDOWN) return;
  }
}
void idle_task(UINT32) {
  for (;;)
    if (GKI_wait(0xFFFF, 0) & GKI_EVT_SHUTDOWN) return;
}

void vsc_cback(tBTM_VSC_CMPL *p) {
  char b[96];
  std::snprintf(b, sizeof(b), "vsc callback: opcode 0x%04X status %u len %u", p->opcode,
                p->param_len ? p->p_param_buf[0] : 0xFFu, p->param_len);
  out(b);
}

std::string queues() {
  std::string s;
  on_btu([&] {
    const tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
    char b[128];
    std::snprintf(b, sizeof(b), "queues: window %u waiting %u awaiting %u guard %s", cb.cmd_credits,
                  cb.cmd_wait_q.count, cb.cmd_sent_q.count, cb.cmd_guard_timer.in_use ? "on" : "off");
    s = b;
  });
  return s;
}

bool idle() {
  bool r = false;
  on_btu([&] {
    const tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
    r = cb.cmd_wait_q.count == 0 && cb.cmd_sent_q.count == 0;
  });
  return r;
}

const LAP kGiac = {0x9E, 0x8B, 0x33};

// One builder call by name; false for an unknown name.
bool call(const std::string &name, std::istringstream &args) {
  if (name == "reset") return btsnd_hcic_reset(), true;
  if (name == "read_local_ver") return btsnd_hcic_read_local_ver(), true;
  if (name == "read_bd_addr") return btsnd_hcic_read_bd_addr(), true;
  if (name == "read_buffer_size") return btsnd_hcic_read_buffer_size(), true;
  if (name == "read_name") return btsnd_hcic_read_name(), true;
  if (name == "read_local_features") return btsnd_hcic_read_local_features(), true;
  if (name == "write_scan_enable") {
    unsigned v = 3;
    args >> v;
    return btsnd_hcic_write_scan_enable(static_cast<UINT8>(v)), true;
  }
  if (name == "inquiry") {
    unsigned len = 4;
    args >> len;
    return btsnd_hcic_inquiry(kGiac, static_cast<UINT8>(len), 0), true;
  }
  if (name == "inq_cancel") return btsnd_hcic_inq_cancel(), true;
  if (name == "vsc") {  // vsc OCF [bytes...]: through the device manager, with a call-back
    unsigned ocf = 0, b;
    std::vector<UINT8> params;
    args >> std::hex >> ocf;
    while (args >> b) params.push_back(static_cast<UINT8>(b));
    BTM_VendorSpecificCommand(static_cast<UINT16>(0xFC00 | ocf), static_cast<UINT8>(params.size()),
                              params.data(), vsc_cback);
    return true;
  }
  if (name == "poke_armmem") {
    unsigned a = 0, v = 0;
    args >> std::hex >> a >> v;
    zor_vsc_super_poke_armmem(a, v, vsc_cback);
    return true;
  }
  return false;
}

}  // namespace

// Commands handed to the HCI task are printed on the way through the rig's transport table;
// events handed to the dispatcher are printed by BTU's event observer.
namespace {
void print_and_send(BT_HDR *p_msg, UINT16 event) {
  if ((event & BT_EVT_MASK) == BT_MSG_HCI_CMD_OUT && p_msg->len >= 3) {
    const UINT8 *p = p_msg->data + p_msg->offset;
    char b[48];
    std::snprintf(b, sizeof(b), "command sent: opcode 0x%04X plen %u: ", p[0] | (p[1] << 8), p[2]);
    out(b + redacted_hex(VEX_H4_COMMAND, p, p_msg->len));
  }
  zor_hcisu_send(p_msg, event);
}
constexpr tBTU_HCI_TRANSPORT kPrintingTransport = {print_and_send, zor_hcisu_lp_allow_bt_device_sleep};
}  // namespace
namespace {
void print_event(UINT8, const BT_HDR *p_msg) {
  const UINT8 *p = p_msg->data + p_msg->offset;
  char b[48];
  std::snprintf(b, sizeof(b), "event received: code 0x%02X len %u: ", p_msg->len ? p[0] : 0, p_msg->len);
  out(b + redacted_hex(VEX_H4_EVENT, p, p_msg->len));
}
}  // namespace

int main(int argc, char **argv) {
  std::string tty;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-hp") == 0) tty = argv[i + 1];
  if (tty.empty()) {
    std::fprintf(stderr, "usage: btu_rig -hp TTY\n");
    return 2;
  }
  std::snprintf(userial_dev, sizeof(userial_dev), "%s", tty.c_str());
  btu_rec::set_sink([](const std::string &l) { out("handler: " + l); });
  btu_rec::observe();

  GKI_init();
  ZOR_Init();
  btu_hcif_set_transport(&kPrintingTransport);
  btu_hcif_set_event_observer(print_event);
  GKI_create_task(appl_task, GKI_TASK_APPL, "APPL", nullptr, 0);
  GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", nullptr, 0);
  btu_register_event_range(kWorkClass, work_handler);
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zor_hcisu_h4_cfg;
  GKI_create_task(zor_hcisu_task, GKI_TASK_HCI, "HCI", nullptr, 0);
  GKI_create_task(idle_task, GKI_TASK_SBC, "SBC", nullptr, 0);
  std::thread([] { GKI_run(nullptr); }).detach();  // the 100 ms tick
  // The rig drives the controller itself: the device manager is taken as past its reset, so
  // the window of one holds unless a command opens it.
  if (!on_btu([] { btm_cb.devcb.state = BTM_DEV_STATE_READY; })) {
    out("the BTU task did not start");
    return 1;
  }
  out("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') continue;
    if (cmd == "quit") break;
    if (cmd == "queues") {
      out(queues());
    } else if (cmd == "sync") {  // waits (at most the given ms) until nothing is queued or awaited
      int ms = 20000;
      in >> ms;
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!idle() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out(idle() ? "sync: idle" : "sync: still busy");
    } else if (cmd == "batch") {  // batch NAME [NAME...]: all queued in one turn of the BTU task
      std::vector<std::string> names;
      std::string n;
      while (in >> n) names.push_back(n);
      on_btu([&] {
        for (const std::string &nm : names) {
          std::istringstream none;
          if (!call(nm, none)) out("unknown builder: " + nm);
        }
      });
    } else {
      std::string rest;
      std::getline(in, rest);
      std::istringstream args(rest);
      bool known = true;
      on_btu([&] { known = call(cmd, args); });
      if (!known) out("unknown command: " + cmd);
    }
  }
  out("bye");
  std::fflush(stdout);
  _exit(0);  // the tick thread never returns; the tasks end with the process
}
