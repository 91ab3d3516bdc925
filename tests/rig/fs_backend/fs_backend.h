// The scripted platform side of the file call-outs: installed through the call-outs' seam
// (bta_fs_co_set_seam), it logs each call and lets the test or the stack shell answer in
// place of the work (EACCES, ENOSPACE, FAIL), shorten a read, or hold answers until it
// releases them. The work itself stays the call-outs' own, under PLATFORM_ROOT. One
// backend lives at a time; calls may come from any thread.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bta_fs_co.h"

namespace fs_backend {

class Backend {
 public:
  Backend();
  ~Backend();
  Backend(const Backend &) = delete;
  Backend &operator=(const Backend &) = delete;

  // Each call, in order: "open PATH flags=0x1102 size=0xffffffff evt=0x0703",
  // "write fd=N n=N evt=0x0704", "read fd=N n=N", "close fd=N", "unlink PATH", ...
  std::vector<std::string> take();
  std::vector<std::string> calls() const;

  // The next `times` calls of op are answered with status and nothing is done.
  void inject(UINT8 op, tBTA_FS_CO_STATUS status, int times = 1);
  // The next `times` answers of op wait for release().
  void hold(UINT8 op, int times = 1);
  // The next read reads at most n bytes and answers OK when it got them.
  void short_read(UINT16 n);
  // Posts the oldest held answer; false when none is held.
  bool release();
  size_t held() const;
  // Called (on the caller's thread) with the call's name each time an answer is held.
  void on_held(std::function<void(const std::string &)> fn);

  // Parses "open|read|write|..." into an op; false for an unknown name.
  static bool op_from_name(const std::string &name, UINT8 *p_op);
  // Parses "ok|fail|eacces|enotempty|eof|eodir|enospace".
  static bool status_from_name(const std::string &name, tBTA_FS_CO_STATUS *p_status);

 private:
  static UINT16 on_call(tBTA_FS_CO_CALL *p_call);
  static BOOLEAN on_answer(const tBTA_FS_CO_ANSWER *p_ans);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<UINT8, std::deque<tBTA_FS_CO_STATUS>> inject_;
  std::map<UINT8, int> hold_;
  int short_read_ = -1;
  std::deque<tBTA_FS_CO_ANSWER> held_;
  std::function<void(const std::string &)> on_held_;
};

}  // namespace fs_backend
