// The device-management glue's neighbours as recording fakes: every call out is one line in
// `calls`, every tunnel signal is kept whole, calls posted to the BTU task wait until the
// test runs them (run_btu), and a timer expires only when the test says so. The APPL task
// is stepped on the test's thread. One Fake lives at a time.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btapp_dm.h"
#include "kit_step.h"

namespace btapp_fake {

struct Sig {
  UINT16 id;
  std::vector<UINT8> params;
};

class Fake {
 public:
  Fake();
  ~Fake();
  Fake(const Fake &) = delete;
  Fake &operator=(const Fake &) = delete;

  std::vector<std::string> calls;
  std::vector<Sig> sigs;
  std::vector<std::string> take();     // calls, handed over
  std::vector<Sig> take_sigs();         // signals, handed over
  std::vector<UINT16> take_sig_ids();   // only their ids

  // The APPL task: steps it until its mailboxes are empty.
  void appl();
  // Runs the calls posted to the BTU task, in order (and those they post).
  void run_btu();
  // The timer entries started and not stopped since, with their seconds.
  std::map<tGKI_TIMER_ENTRY *, UINT32> timers;
  // Runs a started timer's expiry (as the BTU task); false when it was not running.
  bool expire(tGKI_TIMER_ENTRY *p_tle);

  // ---- Answers
  BD_ADDR local_addr = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
  BOOLEAN acl_up = FALSE;
  UINT8 remove_result = 0;                  // BTA_DmRemoveDevice
  tBTM_STATUS name_result = 1;              // BTM_ReadRemoteDeviceName (1 started)
  tBTM_CMPL_CB *name_cb = nullptr;          // its call-back, for name()
  tBTM_STATUS vsc_result = 1;
  tBTM_VSC_CMPL_CB *vsc_cb = nullptr;
  BOOLEAN slave_exc = FALSE;
  bool filter = false;
  BD_ADDR filter_addr = {};
  UINT32 sdp_handle = 0x10001;
  UINT8 di_result = 0;
  tSDP_DI_GET_RECORD *di_answer = nullptr;  // what BTA_DmGetDiRecord reads (nullptr: fails)
  int sent_ok = 0;                          // what the signal sender returns
  std::vector<std::vector<UINT8>> dm_evts;  // VEXIF_DM_EVT parameters sent on subsystem DM

  // The name request's answer (on the BTU task).
  void name(const std::string &n, UINT16 status = 0);

  // Frees what the glue keeps by design until a link down (the device-ID buffer).
  void drop_kept();
  // Free buffers of every pool now equal those when the fake started.
  bool pools_as_found() const;

  std::deque<std::pair<void (*)(const UINT8 *, UINT16), std::vector<UINT8>>> btu;

 private:
  std::unique_ptr<kit::StepTask> appl_;
  std::vector<UINT16> pools_;
};

extern Fake *fake;

// A tunnel method call as the server hands it to a handler.
tDTUN_MSG method(UINT16 id, const std::vector<UINT8> &params);
void call(UINT16 id, const std::vector<UINT8> &params);

}  // namespace btapp_fake
