// The application-layer rig: the BTU task's application half stepped on the test thread
// (mailbox 2 into bta_sys_event, timer 1 into bta_sys_timer_update, a hand-driven GKI
// tick), over recording fakes installed at run time through the layer's ops tables: the
// core stack's calls, the power call-outs, the module APIs of the error restart, the
// patch-RAM loader and the file call-outs. One rig lives at a time.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bta_sys.h"
#include "kit_step.h"
#include "kxc7700_prm.h"

namespace bta_rig {

class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // Runs fn as the BTU task, then steps the task until nothing is pending.
  void on_btu(const std::function<void()> &fn);
  bool settle();
  // Advances the kernel clock tick by tick (100 ms each), stepping the task after each.
  bool tick(int ticks = 1);
  const kit::StepTask &btu() const { return *btu_; }

  // Calls made through the fakes, in order; take() hands them over and forgets them.
  std::vector<std::string> calls;
  std::vector<std::string> take();

  // ---- Core stack
  // The device-status callback bta_sys_init registered; status() reports through it.
  tBTA_SYS_DEV_STATUS_CB *dev_status_cb = nullptr;
  void status(UINT8 dev_status);
  UINT8 dev_class[3] = {0, 0, 0};  // what BTM_ReadDeviceClass gives
  UINT8 set_class_result = 0;     // BTM_SetDeviceClass's answer (0 ok)
  UINT8 sco_links = 0;            // BTM_GetNumScoLinks
  bool power_answers = true;      // the power call-outs answer at once, as the shell does

  // ---- Patch-RAM loader
  tKXC7700_PRM_CBACK *loader_cb = nullptr;
  bool load_ok = true;    // KXC7700_PrmLoadData's answer
  bool launch_ok = true;  // KXC7700_PrmLaunchRam's answer
  std::vector<std::vector<UINT8>> loaded;  // every piece handed to the loader
  // The loader's report (0 next piece, 1 launched, 2 failed), on the BTU task.
  void loader(UINT8 status);

  // ---- File call-outs over in-memory files
  std::map<std::string, std::string> files;
  bool fs_later = false;                      // answers wait for fs_answer()
  int fail_read_at = -1;                      // the read at or past this offset fails
  std::deque<std::function<void()>> fs_queue;  // answers held back
  std::set<int> open_fds;
  bool fs_answer();  // delivers the oldest held answer on the BTU task; false when none

  // Free buffers of every pool now equal those when the rig started.
  bool pools_as_found() const;

  struct FileState {
    std::string data;
    size_t pos = 0;
  };
  std::map<int, FileState> fds;
  int next_fd = 3;

 private:
  std::unique_ptr<kit::StepTask> btu_;
  std::vector<UINT16> pools_;
};

extern Rig *rig;  // the live rig, for the fakes

}  // namespace bta_rig
