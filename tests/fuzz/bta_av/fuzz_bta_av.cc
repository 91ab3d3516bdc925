// The AV module's stream blocks fed by a peer and a glue that say anything: AVDTP stream
// events of every kind with any record (codec elements, service masks, end-point counts
// beyond the tables, security data beyond what a message keeps) into blocks in every
// state, link and role events, set-configuration answers with any SEID count, API requests
// and timer ticks between; the SBC checks on any bytes
// and the up-sampler in any format into exactly sized buffers. Nothing may be read outside
// what was given, and the pools end as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_av_int.h"
#include "bta_rig.h"
#include "bta_rig_av.h"
#include "../fuzz_input.h"

namespace {
using fuzzin::In;
const BD_ADDR g_peers[2] = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 6}};

void fill_cfg(In &in, tAVDT_CFG &cfg) {
  const std::vector<uint8_t> codec = in.bytes(AVDT_CODEC_SIZE);
  if (!codec.empty()) std::memcpy(cfg.codec_info, codec.data(), codec.size());
  cfg.num_codec = in.u8() & 1;
  cfg.num_protect = in.u8();  // may claim more than protect_info holds
  cfg.psc_mask = in.u16();
  cfg.mux_mask = in.u8();
}

void sbc_checks(In &in) {
  std::vector<uint8_t> info = in.bytes(AVDT_CODEC_SIZE);
  info.resize(AVDT_CODEC_SIZE, 0);
  // The parser reads the LOSC byte and as many after it: keep it within the element.
  if (info[0] > AVDT_CODEC_SIZE - 1) info[0] = AVDT_CODEC_SIZE - 1;
  const tA2D_SBC_CIE cap = {in.u8(), in.u8(), in.u8(), in.u8(), in.u8(), in.u8(), in.u8()};
  bta_av_sbc_cfg_in_cap(info.data(), &cap);
  bta_av_sbc_cfg_for_cap(info.data(), nullptr, &cap);
}

// The up-sampler with any rates and format into buffers sized exactly as claimed.
void up_sample(In &in) {
  const UINT32 src_rate = in.u16() + 1;
  const UINT32 dst_rate = in.u16() + 1;
  const UINT8 fmt = in.u8();
  bta_av_sbc_init_up_sample(src_rate, dst_rate, (fmt & 1) ? 8 : 16, (fmt & 2) ? 1 : 2);
  for (int calls = in.u8() % 4 + 1; calls > 0; calls--) {
    const std::vector<uint8_t> src = in.bytes(in.u8());
    std::vector<uint8_t> dst(in.u8());
    UINT32 used = 0;
    const UINT32 n = bta_av_sbc_up_sample(src.data(), dst.data(), static_cast<UINT32>(src.size()),
                                          static_cast<UINT32>(dst.size()), &used);
    if (n > dst.size() || used > src.size()) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  bta_rig::Rig rig;
  bta_rig::AvFakes av;
  av.getcfg_result = in.u8() & 1;
  BTA_AvEnable(0, in.u16(), bta_rig::AvFakes::app_cback);
  rig.settle();
  BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
  if (in.u8() & 1) BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src2", 2);
  rig.settle();
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    rig.calls.clear();
    const uint8_t op = in.u8();
    const int idx = (op >> 7) & 1;
    const UINT8 *peer = g_peers[(op >> 6) & 1];
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[idx];
    switch (op % 8) {
      case 0: {  // any AVDTP stream event with any record
        const UINT8 event = in.u8() % 24;
        tAVDT_CTRL d{};
        tAVDT_CFG cfg{};
        std::vector<uint8_t> sec;
        d.hdr.err_code = in.u8() & 1 ? in.u8() : 0;
        d.hdr.err_param = in.u8();
        d.hdr.label = in.u8();
        if (event == AVDT_CONFIG_IND_EVT || event == AVDT_RECONFIG_CFM_EVT) {
          fill_cfg(in, cfg);
          d.config_ind.p_cfg = &cfg;
          d.config_ind.int_seid = in.u8();
        } else if (event == AVDT_GETCAP_CFM_EVT) {
          if (p_scb != nullptr && p_scb->p_cap != nullptr) fill_cfg(in, *p_scb->p_cap);
          d.getcap_cfm.p_cfg = p_scb != nullptr ? p_scb->p_cap : nullptr;
        } else if (event == AVDT_DISCOVER_CFM_EVT) {
          if (p_scb != nullptr) {
            for (tAVDT_SEP_INFO &s : p_scb->sep_info) s = {static_cast<UINT8>(in.u8() & 1), in.u8(), in.u8(), in.u8()};
          }
          d.discover_cfm.num_seps = in.u8();
        } else if (event == AVDT_SECURITY_IND_EVT || event == AVDT_SECURITY_CFM_EVT) {
          sec = in.bytes(in.u16() % 700);
          d.security_ind.p_data = sec.empty() ? nullptr : sec.data();
          d.security_ind.len = static_cast<UINT16>(sec.size());
        } else if (event == AVDT_OPEN_CFM_EVT || event == AVDT_OPEN_IND_EVT) {
          d.open_cfm.peer_mtu = in.u16();
        } else if (event == AVDT_DELAY_REPORT_EVT) {
          d.delay_rpt_cmd.delay = in.u16();
        }
        const bool no_data = (in.u8() & 7) == 0;
        rig.on_btu([&] {
          BD_ADDR a;
          std::memcpy(a, peer, BD_ADDR_LEN);
          (idx == 0 ? bta_av_stream0_cback : bta_av_stream1_cback)(in.u8(), a, event, no_data ? nullptr : &d);
        });
        break;
      }
      case 1: {  // a block forced into any state
        if (p_scb != nullptr) p_scb->state = in.u8() % BTA_AV_NUM_SST;
        break;
      }
      case 2: {  // the glue's set-configuration answer, any SEID count
        const std::vector<uint8_t> seids = in.bytes(in.u8());
        bta_av_ci_setconfig(static_cast<tBTA_AV_HNDL>(0x41 + idx), in.u8() & 1 ? 0 : in.u8(), in.u8(),
                            static_cast<UINT8>(seids.size()), seids.empty() ? nullptr : seids.data(), in.u8() & 1);
        rig.settle();
        break;
      }
      case 3: {  // link events through the shared registration
        if (av.avdt_cb == nullptr) break;
        static const UINT8 kLinkEvents[] = {AVDT_CONNECT_IND_EVT, AVDT_DISCONNECT_IND_EVT, BTA_AR_AVDT_CONN_EVT};
        tAVDT_CTRL d{};
        d.hdr.err_param = in.u8() & 1;
        const UINT8 ev = kLinkEvents[in.u8() % 3];
        rig.on_btu([&] {
          BD_ADDR a;
          std::memcpy(a, peer, BD_ADDR_LEN);
          av.avdt_cb(0, a, ev, &d);
        });
        break;
      }
      case 4: {  // API requests
        const uint8_t which = in.u8();
        const tBTA_AV_HNDL h = static_cast<tBTA_AV_HNDL>(in.u8() & 1 ? 0x41 + idx : in.u8());
        const std::vector<uint8_t> bytes = in.bytes(in.u8());
        switch (which % 8) {
          case 0: BTA_AvOpen(peer, h, which & 0x80, 0); break;
          case 1: BTA_AvClose(h); break;
          case 2: BTA_AvStart(); break;
          case 3: BTA_AvStop(which & 0x80); break;
          case 4: BTA_AvProtectReq(h, bytes.data(), static_cast<UINT16>(bytes.size())); break;
          case 5: BTA_AvProtectRsp(h, in.u8(), bytes.data(), static_cast<UINT16>(bytes.size())); break;
          case 6: BTA_AvDisconnect(peer); break;
          default: BTA_AvReconfig(h, which & 0x80, in.u8(), bytes.size() >= AVDT_CODEC_SIZE ? bytes.data() : nullptr,
                                  static_cast<UINT8>(bytes.size()), bytes.data());
        }
        rig.settle();
        break;
      }
      case 5: {  // the SDP search ends, a role changes or a SCO link comes or goes
        const uint8_t which = in.u8();
        if (which % 3 == 0 && av.sdp_cb != nullptr) av.sdp(which & 0x80, in.u16());
        else if (which % 3 == 1) rig.on_btu([&] { bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, in.u8() & 1, in.u8(), peer); });
        else rig.on_btu([&] { bta_av_sco_chg_cback(BTA_SYS_SCO_OPEN, in.u8() & 1, 0, peer); });
        av.role = in.u8() & 1;
        break;
      }
      case 6: rig.tick(in.u8() % 90); break;
      default:
        sbc_checks(in);
        up_sample(in);
        break;
    }
  }
  // A fresh enable releases every block: what is left over is a leak.
  BTA_AvEnable(0, BTA_AV_FEAT_NO_SCO_SSPD, nullptr);
  rig.settle();
  if (!rig.pools_as_found()) std::abort();
  return 0;
}
