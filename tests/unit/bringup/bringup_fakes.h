// What lies under the bring-up chain, the patch loader and the baud command, swapped at run
// time: the BTU's HCI boundary becomes a vendor-command sink that the test completes, and
// the chain's and the baud command's outward calls are recorded.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bt_types.h"
#include "btm_api.h"

struct SentVsc {
  UINT16 opcode;
  std::vector<UINT8> params;
  tBTM_VSC_CMPL_CB *cb;
};

struct BringupFakes {
  std::vector<SentVsc> sent;        // every vendor command, in order
  std::deque<size_t> pending;       // indexes of those awaiting completion
  std::vector<std::string> events;  // the chain's calls below it, in order
  tBTM_CMPL_CB *rln_cb = nullptr;
  int continue_calls = 0;
  UINT8 reply_status = 0;  // status of the completions complete_all gives
  // Runs the task that carries the patch module's messages, before each completion and
  // after the last (the download goes on through them); kept across clear().
  std::function<void()> settle;
  void clear() {
    auto keep = settle;
    *this = BringupFakes{};
    settle = keep;
  }
  // Swaps the neighbours in (on the BTU task) and back.
  void install();
  void remove();
  // Completes the outstanding commands one after another (each may send the next).
  void complete_all(int limit = 10000);
};
extern BringupFakes fakes;
