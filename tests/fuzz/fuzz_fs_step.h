// One step of the file call-outs' platform side in a fuzz run: hold, inject, shorten or let
// go an answer, as the input says.
#pragma once
#include "bta_rig.h"
#include "fs_backend.h"
#include "fuzz_input.h"

namespace fuzzin {

inline void fs_step(In &in, bta_rig::Rig &rig, fs_backend::Backend &fs) {
  const uint8_t k = in.u8(), call = static_cast<uint8_t>(BTA_FS_CO_OP_OPEN + (k >> 4) % 4);
  if (k & 1) fs.hold(call);
  else if (k & 2) fs.inject(call, static_cast<tBTA_FS_CO_STATUS>(in.u8() % 7));
  else if (k & 4) fs.short_read(in.u8());
  else rig.on_btu([&] { fs.release(); });
}

}  // namespace fuzzin
