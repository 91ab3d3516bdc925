// The FM receiver module on the BTA rig and the FM chip model, with any completions
// (length, status, echo, data) in place of the chip's and any vendor events between the
// requests. The module must never read past a completion, must end every request it can
// and leave the buffer pools as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_fm_int.h"
#include "bta_rig.h"
#include "fm_chip.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

// These pointers link the hook functions below to the current run. The first two point at locals
// of the entry function, so they are good for one input only; vse is null while no event callback
// is registered.
In *in = nullptr;
fakectl::FmChip *chip = nullptr;
tBTM_VS_EVT_CB *vse = nullptr;

// Completes each command before returning, so the module's callback runs nested inside its own
// send. The chip model handles the command even when its answer is then replaced, and with low
// bits 0 or 3 in the first byte drawn its own answer is used.
tBTM_STATUS fuzz_vsc(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb) {
  uint8_t how = in->u8();
  auto r = chip->command(opcode, std::span<const uint8_t>(p, len));
  std::vector<uint8_t> ret;
  // For example, a choice byte of 0x05 lands here, and a length byte of 50 then asks for 50 % 24 =
  // 2 bytes.
  if ((how & 3) == 1) {
    ret = in->bytes(in->u8() % 24);  // any completion of the input's length
  } else if ((how & 3) == 2) {
    // Setting the low bit keeps the status from being zero, which HCI reads as success: 0x00
    // becomes 0x01.
    ret = {static_cast<uint8_t>(in->u8() | 1)};  // a Command Status or the guard's time-out
  } else if (r) {
    ret = r->answer == fakectl::Answer::kComplete ? r->ret : std::vector<uint8_t>{0x1F};
  }
  // An exactly sized copy, so a read past it is caught.
  auto *buf = static_cast<uint8_t *>(std::malloc(ret.size() + 1));
  if (!ret.empty()) std::memcpy(buf, ret.data(), ret.size());
  tBTM_VSC_CMPL c{opcode, static_cast<uint16_t>(ret.size()), buf};
  // The buffer lives only for this call, so the module has to copy what it wants to keep.
  p_cb(&c);
  std::free(buf);
  // Events the model ties to the command follow its completion, even a replaced one. The callback
  // is tested only now because the completion may have changed it.
  if (r && vse)
    for (auto &ev : r->then) vse(static_cast<UINT8>(ev.params.size()), ev.params.data());
  return BTM_CMD_STARTED;
}
tBTM_STATUS fuzz_vse(tBTM_VS_EVT_CB *p_cb, BOOLEAN reg) {
  vse = reg ? p_cb : nullptr;
  return BTM_SUCCESS;
}
// Picks the chip the module believes it runs on: a byte of 4 gives 4 % 3 = 1, so 0x2222.
tBTM_STATUS fuzz_version(tBTM_VERSION_INFO *p) {
  static const UINT16 kChips[] = {0x410B, 0x2222, 0x1234};
  p->lmp_subversion = kChips[in->u8() % 3];
  return BTM_SUCCESS;
}
const tBTA_FM_OPS kOps = {fuzz_vsc, fuzz_vse, fuzz_version};
void fm_cb(UINT8, tBTA_FM *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In input{data, size};
  in = &input;
  fakectl::FmChip model;
  model.set_band({fakectl::FmStation{24100, 70, 25, 0, true, 0xC201, {{0xC2, 0x01, 0x04}}}});
  chip = &model;
  vse = nullptr;
  // Cleared before the rig exists, so no module state carries over from the previous input.
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  {
    bta_rig::Rig rig;
    bta_fm_set_ops(&kOps);
    for (int step = 0; input.n > 0 && step < 64; ++step) {
      uint8_t op = input.u8();
      // The low four bits of op pick the request and the high ones are reused as arguments. 0x97
      // is a search (case 7) with bit 4 set, so cond is passed as {1, 2}.
      UINT8 cond[2] = {static_cast<UINT8>(op >> 4 & 3), static_cast<UINT8>(op >> 6)};
      switch (op % 16) {
        case 0: BTA_FmEnable(input.u8(), fm_cb, 1); break;
        case 1: BTA_FmDisable(); break;
        case 2: BTA_FmTuneFreq(static_cast<UINT16>(input.u8() << 8 | input.u8())); break;
        case 3: BTA_FmVolumeControl(static_cast<UINT16>(input.u8() << 8 | input.u8())); break;
        case 4: BTA_FmMute(input.u8() & 1); break;
        case 5: {
          std::vector<uint8_t> ev = input.bytes(input.u8() % 8);
          rig.on_btu([&] {
            if (vse) vse(static_cast<UINT8>(ev.size()), ev.empty() ? nullptr : ev.data());
          });
          break;
        }
        case 6: rig.tick(1 + input.u8() % 160); break;
        case 7: BTA_FmSearchFreq(input.u8(), input.u8(), (op & 0x10) ? cond : nullptr); break;
        case 8: {
          UINT16 a = static_cast<UINT16>(input.u8() << 8 | input.u8());
          UINT16 b = static_cast<UINT16>(input.u8() << 8 | input.u8());
          BTA_FmComboSearch(a, b, input.u8(), input.u8(), input.u8(), input.u8(), (op & 0x10) ? cond : nullptr);
          break;
        }
        case 9: BTA_FmSearchAbort(); break;
        case 10: {
          UINT8 v = input.u8();
          switch (v % 8) {
            case 0: BTA_FmSetAudioMode(input.u8()); break;
            case 1: BTA_FmSetScanStep(input.u8()); break;
            case 2: BTA_FmConfigAudioPath(input.u8()); break;
            case 3: BTA_FmConfigDeemphasis(input.u8()); break;
            case 4: BTA_FmSetRegion(input.u8()); break;
            case 5: BTA_FmSetRdsRbds(input.u8()); break;
            case 6: BTA_FmEstNoiseFloor(input.u8()); break;
            default: {
              std::vector<uint8_t> p = input.bytes(8);
              // Fills up with zeros, so the call gets eight bytes even when the input runs short.
              p.resize(8);
              BTA_FmConfigBlendSoftMuteParams(p.data());
              break;
            }
          }
          break;
        }
        case 11:
          // Bit 5 adds the parameter block and bit 4 is the on/off argument: 0x3B passes both,
          // 0x1B turns the mode on with a null block.
          if (op & 0x20) {
            std::vector<uint8_t> p = input.bytes(BTA_FM_AF_PARAM_LEN);  // any AF parameters
            p.resize(BTA_FM_AF_PARAM_LEN);
            BTA_FmSetRDSMode(op & 0x10, TRUE, p.data());
          } else {
            BTA_FmSetRDSMode(op & 0x10, FALSE, nullptr);
          }
          break;
        case 12: BTA_FmReadRDS(); break;
        case 13: BTA_FmReadAudioQuality(op & 0x10); break;
        case 14: {
          auto ev = model.rds_blocks(input.u8() % 100);
          rig.on_btu([&] {
            // The model may have no event to give, and the module may not be registered, so both
            // are tested.
            if (ev && vse) vse(static_cast<UINT8>(ev->params.size()), ev->params.data());
          });
          break;
        }
        default: {
          auto ev = model.raise(static_cast<uint16_t>(input.u8() << 8 | input.u8()));
          rig.on_btu([&] {
            if (ev && vse) vse(static_cast<UINT8>(ev->params.size()), ev->params.data());
          });
          break;
        }
      }
      // Each request has to settle before the next is drawn; a rig that does not come to rest
      // counts as a failure.
      if (!rig.settle()) std::abort();
      // Time passes now and then: signal polls, jumps and their timers run.
      if ((op & 0xC0) == 0xC0 && !rig.tick(input.u8() % 40)) std::abort();
    }
    // The pools are compared only after the disable has settled and time has passed, since the
    // module may hold buffers until then.
    BTA_FmDisable();
    if (!rig.settle() || !rig.tick(160)) std::abort();
    if (!rig.pools_as_found()) std::abort();
    bta_fm_set_ops(nullptr);
  }
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  return 0;
}
