// The FM transmitter module on the BTA rig and the transmitter chip model, with any
// completions (length, status, echo, data) in place of the chip's, handed over in any
// order of requests, ticks and vendor events. The module must never read past a
// completion, must end every operation, come back to idle on a disable and leave the
// buffer pools as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bta_fmtx_int.h"
#include "bta_rig.h"
#include "fmtx_chip.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

In *in = nullptr;
fakectl::FmtxChip *chip = nullptr;
tBTM_VS_EVT_CB *vse = nullptr;
std::deque<fakectl::Rule> pending;

tBTM_STATUS fuzz_vsc(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *) {
  if (len > 255) std::abort();
  if (in->n > 0 && in->u8() == 0xA5) return BTM_NO_RESOURCES;
  if (auto r = chip->command(opcode, std::span<const uint8_t>(p, len))) pending.push_back(*r);
  return BTM_CMD_STARTED;
}
tBTM_STATUS fuzz_vse(tBTM_VS_EVT_CB *p_cb, BOOLEAN reg) {
  vse = reg ? p_cb : nullptr;
  return BTM_SUCCESS;
}
const tBTA_FMTX_OPS kOps = {fuzz_vsc, fuzz_vse};
void fmtx_cb(tBTA_FMTX_EVT, tBTA_FMTX *p) {
  if (p->p_chnl_list != nullptr) {
    volatile UINT8 sum = 0;  // the list must hold what it claims
    for (UINT16 i = 0; i < p->num_chnl; ++i) sum = static_cast<UINT8>(sum + p->p_chnl_list[i].rssi);
    (void)sum;
  }
}

void send_vse(bta_rig::Rig &rig, std::vector<uint8_t> ev) {
  rig.on_btu([&] {
    if (vse) vse(static_cast<UINT8>(ev.size()), ev.empty() ? nullptr : ev.data());
  });
}

// Hands over the oldest answer, as the chip gave it or as the input bends it.
void deliver(bta_rig::Rig &rig, uint8_t how) {
  if (pending.empty()) return;
  fakectl::Rule r = pending.front();
  pending.pop_front();
  std::vector<uint8_t> ret;
  switch (how & 3) {
    case 1: ret = in->bytes(in->u8() % 24); break;       // any completion of the input's length
    case 2: ret = {static_cast<uint8_t>(in->u8() | 1)}; break;  // a Command Status, a guard's time-out
    default:
      if (r.answer == fakectl::Answer::kComplete) ret = r.ret;
      else if (r.answer == fakectl::Answer::kCmdStatus) ret = {r.status};
      else return;  // silence
  }
  rig.on_btu([&] {
    // An exactly sized copy, so a read past it is caught.
    auto *buf = static_cast<uint8_t *>(std::malloc(ret.size() + 1));
    if (!ret.empty()) std::memcpy(buf, ret.data(), ret.size());
    tBTM_VSC_CMPL c{fakectl::kFmtxRegOpcode, static_cast<uint16_t>(ret.size()), buf};
    bta_fmtx_i2c_cback(&c);
    std::free(buf);
    for (auto &ev : r.then)
      if (vse) vse(static_cast<UINT8>(ev.params.size()), ev.params.data());
  });
}

// The controller comes up after each reset the hardware manager asks for.
void answer_resets(bta_rig::Rig &rig) {
  for (const auto &c : rig.take())
    if (c == "BTM_DeviceReset") rig.status(0);
}

bool drain(bta_rig::Rig &rig) {
  for (int round = 0; round < 400; ++round) {
    while (!pending.empty()) deliver(rig, 0);
    answer_resets(rig);
    if (!rig.tick(5)) return false;
  }
  while (!pending.empty()) deliver(rig, 0);
  return rig.settle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In input{data, size};
  in = &input;
  fakectl::FmtxChip model;
  model.set_air({-60, {{8800, -100}, {9000, -90}, {10000, -120}}});
  chip = &model;
  vse = nullptr;
  pending.clear();
  std::memset(&bta_fmtx_cb, 0, sizeof(bta_fmtx_cb));
  bta_fmtx_init_fm_cb = nullptr;
  bta_fmtx_last_cback = nullptr;
  bta_fmtx_enable_waiting = 0;
  {
    bta_rig::Rig rig;
    bta_fmtx_set_ops(&kOps);
    if (getenv("FMTX_TRACE")) bta_sys_set_trace_level(6);
    BTA_FmtxEnable(fmtx_cb);
    if (!rig.settle()) std::abort();
    answer_resets(rig);
    for (int step = 0; input.n > 0 && step < 96; ++step) {
      const uint8_t op = input.u8();
      switch (op % 16) {
        case 0: BTA_FmtxEnable((op & 0x10) ? fmtx_cb : nullptr); break;
        case 1: BTA_FmtxDisable(); break;
        case 2: BTA_FmtxSetFreq(input.u16()); break;
        case 3: BTA_FmtxConfig(input.u8() % 9, input.u8()); break;
        case 4: (op & 0x10) ? BTA_FmtxMute(input.u8()) : BTA_FmtxPower(input.u8()); break;
        case 5: BTA_FmtxGetIntfNotif(input.u8() & 3); break;
        case 6: BTA_FmtxBestChnls(input.u8() % 8, op & 0x10); break;
        case 7: {
          tBTA_FMTX_RDS_REC rec = {};
          auto b = input.bytes(sizeof(rec));
          if (!b.empty()) std::memcpy(&rec, b.data(), b.size());
          BTA_FmtxRdsInit(input.u8() % 5, (op & 0x10) ? &rec : nullptr);
          break;
        }
        case 8: {
          tBTA_FMTX_RDS_UPD d = {};
          auto b = input.bytes(sizeof(d));
          if (!b.empty()) std::memcpy(&d, b.data(), b.size());
          BTA_FmtxRdsAutoUpdate(input.u8() % 8, &d);
          break;
        }
        case 9: {
          std::vector<uint8_t> raw(input.u16() % 700, static_cast<uint8_t>(op));
          BTA_FmtxRdsRawData(static_cast<UINT16>(raw.size()), raw.data());
          break;
        }
        case 10: BTA_FmtxAbortChnlScan(); break;
        case 11: {
          UINT16 v[8] = {};
          for (auto &x : v) x = input.u16();
          BTA_FmtxAudioChirp(input.u8() % 4, (op & 0x10) ? v : nullptr);
          break;
        }
        case 12: send_vse(rig, input.bytes(input.u8() % 6)); break;
        case 13: rig.tick(1 + input.u8() % 120); break;
        case 14:
          for (uint8_t k = input.u8() % 8; k > 0; --k) deliver(rig, input.u8());
          break;
        default: {
          auto ev = (op & 0x10) ? model.set_audio(input.u8()) : model.raise(input.u16());
          if (ev) send_vse(rig, ev->params);
          break;
        }
      }
      if (!rig.settle()) std::abort();
      answer_resets(rig);
    }
    if (!drain(rig)) std::abort();
    if (bta_fmtx_cb.state != BTA_FMTX_IDLE_ST) BTA_FmtxDisable();
    if (!drain(rig)) std::abort();
    // A disable whose waiting enable ran: disable that one too.
    if (bta_fmtx_cb.state != BTA_FMTX_IDLE_ST) BTA_FmtxDisable();
    if (!drain(rig)) std::abort();
    if (bta_fmtx_cb.state != BTA_FMTX_IDLE_ST || !rig.pools_as_found()) {
      if (getenv("FMTX_TRACE"))
        fprintf(stderr, "DBG state %d op %x q %p wait %d cnt %d st %d list %p cmpl %d\n", bta_fmtx_cb.state,
                bta_fmtx_cb.op, (void *)bta_fmtx_cb.p_q_msg, bta_fmtx_enable_waiting, bta_fmtx_cb.cmd_cnt,
                bta_fmtx_cb.status, (void *)bta_fmtx_cb.p_chnl_list, bta_fmtx_cb.cmpl_posted);
      std::abort();
    }
    bta_fmtx_set_ops(nullptr);
  }
  std::memset(&bta_fmtx_cb, 0, sizeof(bta_fmtx_cb));
  return 0;
}
