// The A2DP glue's neighbours as recording fakes beside Fake: the AV module's calls are lines
// in fake->calls, the media timer thread's clock and sleep are a test clock (a sleep advances
// it by its length, and is recorded), the PCM accept hands out the descriptors a test queues,
// and the timer thread is never started (the test runs its passes). One lives at a time,
// inside a Fake's life.
#pragma once
#include <deque>
#include <vector>

#include "btapp_fake.h"
#include "vex_av_codec.h"

namespace btapp_fake {

class AvFake {
 public:
  AvFake();
  ~AvFake();
  AvFake(const AvFake &) = delete;
  AvFake &operator=(const AvFake &) = delete;

  uint64_t now = 1000000000ull;       // the test clock, ns
  std::vector<uint64_t> sleeps;       // every sleep asked for, ns
  std::deque<int> accepts;            // what the next accepts return (-1 when empty)
  std::vector<std::pair<UINT8, UINT16>> events;  // GKI events sent to tasks 3 and 4
  bool thread_ok = true;              // what a timer thread start answers
  tBTM_STATUS version_result = 0;     // BTM_ReadRemoteVersion
  UINT8 lmp_ver = 0;
  UINT16 mfr = 0, lmp_subver = 0;
};

extern AvFake *av_fake;

// The media path's shared flags and counters as at start-up.
void reset_media();

}  // namespace btapp_fake
