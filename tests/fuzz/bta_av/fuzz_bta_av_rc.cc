// The AV module's remote control fed by peers that say anything: AV/C frames of any bytes
// into AVRCP's handler of received frames, which hands what it parses to the module's
// callback (the module's answers go out through AVRCP's real builders); connection events
// for any handle; the remote-control search ending with SDP records of any data elements,
// stored by SDP's own reader, and `bta_av_check_peer_features` on such databases of any
// size; the application's requests with any handles and data; links and streams coming and
// going between. Nothing may be read outside what was given, and the pools end as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "avrc_int.h"
#include "bta_av_int.h"
#include "bta_rig.h"
#include "bta_rig_av.h"
#include "sdp_int.h"
#include "../fuzz_input.h"

namespace {
using fuzzin::In;
const BD_ADDR g_peers[2] = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 6}};

tAVRC_FIND_CBACK *g_find_cb = nullptr;
tSDP_DISCOVERY_DB *g_find_db = nullptr;
std::deque<tSDP_DISC_REC> g_recs;

UINT16 find_service(UINT16 uuid, const BD_ADDR, tAVRC_SDP_DB_PARAMS *p_db, tAVRC_FIND_CBACK *cb) {
  const tSDP_UUID u = {2, {uuid}};
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &u, p_db->num_attr, p_db->p_attrs)) return AVRC_FAIL;
  g_find_cb = cb;
  g_find_db = p_db->p_db;
  return AVRC_SUCCESS;
}
constexpr tBTA_AV_RC_OPS kRcOps = {AVRC_PassCmd,   AVRC_PassRsp, AVRC_VendorCmd,
                                   AVRC_VendorRsp, AVRC_MsgReq,  find_service};

// Records of [count] x ([attribute count] x ([id u16][length][data element])), stored as
// the SDP client stores what a peer sent.
void fill_db(In &in, tSDP_DISCOVERY_DB *p_db) {
  for (int r = in.u8() % 5; r > 0; --r) {
    g_recs.emplace_back();
    tSDP_DISC_REC *p_rec = &g_recs.back();
    *p_rec = tSDP_DISC_REC{};
    tSDP_DISC_REC **pp = &p_db->p_first_rec;
    while (*pp != nullptr) pp = &(*pp)->p_next_rec;
    *pp = p_rec;
    for (int a = in.u8() % 6; a > 0; --a) {
      const UINT16 id = in.u16();
      const std::vector<uint8_t> elem = in.bytes(in.u8());
      if (!elem.empty()) add_attr(elem.data(), elem.data() + elem.size(), p_db, p_rec, id, nullptr, 0);
    }
  }
}

// Points AVRCP's connection slot at the module, as the module's AVRC_Open would.
void bind_avrc(UINT8 h, UINT8 control) {
  if (h >= AVRC_NUM_CONN) return;
  avrc_cb.ccb[h] = {bta_av_rc_ctrl_cback, bta_av_rc_msg_cback, 0x020000, 0, control, nullptr};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  bta_rig::Rig rig;
  bta_rig::AvFakes av;
  AVRC_Init();
  bta_av_set_rc_ops(&kRcOps);
  g_find_cb = nullptr;
  g_find_db = nullptr;
  BTA_AvEnable(0, static_cast<tBTA_AV_FEAT>(in.u16() | BTA_AV_FEAT_NO_SCO_SSPD), bta_rig::AvFakes::app_cback);
  rig.settle();
  BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
  if (in.u8() & 1) BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src2", 2);
  rig.settle();
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    rig.calls.clear();
    const uint8_t op = in.u8();
    const UINT8 *peer = g_peers[(op >> 7) & 1];
    const UINT8 h = in.u8() % 5;  // 4 is past the blocks
    switch (op % 7) {
      case 0: {  // AVRCP opens or closes a connection
        bind_avrc(h, static_cast<UINT8>(bta_av_cb.features & 0x07));
        const UINT8 ev = (op & 0x40) ? AVRC_CLOSE_IND_EVT : AVRC_OPEN_IND_EVT;
        rig.on_btu([&] {
          BD_ADDR a;
          std::memcpy(a, peer, BD_ADDR_LEN);
          bta_av_rc_ctrl_cback(h, ev, 0, (op & 0x20) ? nullptr : &a);
        });
        rig.settle();
        break;
      }
      case 1: {  // an AV/C frame of any bytes at any offset
        const uint8_t ctl = in.u8();
        const std::vector<uint8_t> frame = in.bytes(in.u16() % 600);
        const UINT8 hh = h % AVRC_NUM_CONN;
        bind_avrc(hh, static_cast<UINT8>(AVRC_CT_CONTROL | AVRC_CT_TARGET));
        const UINT16 off = ctl & 0x0F;
        auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + off + frame.size())));
        if (b == nullptr) break;
        b->offset = off;
        b->len = static_cast<UINT16>(frame.size());
        b->event = 0;
        b->layer_specific = AVCT_DATA_CTRL;
        if (!frame.empty()) std::memcpy(b->data + off, frame.data(), frame.size());
        rig.on_btu([&] { avrc_msg_cback(hh, ctl >> 4, (ctl & 0x80) ? AVCT_RSP : AVCT_CMD, b); });
        rig.settle();
        break;
      }
      case 2: {  // the search ends with whatever records
        if (g_find_cb == nullptr) break;
        tAVRC_FIND_CBACK *cb = g_find_cb;
        g_find_cb = nullptr;
        const UINT16 status = (op & 0x40) ? in.u16() : 0;
        rig.on_btu([&] {
          // The module may have dropped the database since (a new enable).
          if (bta_av_cb.p_disc_db == g_find_db && g_find_db != nullptr) fill_db(in, g_find_db);
          cb(status);
        });
        rig.settle();
        break;
      }
      case 3: {  // the features read from a database of any size
        if (bta_av_cb.p_disc_db != nullptr) break;
        const UINT16 len = static_cast<UINT16>(120 + in.u16() % 1500);
        auto *p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(len));
        if (p_db == nullptr) break;
        const tSDP_UUID u = {2, {AVRC_UUID_CONTROLLER}};
        const UINT16 attrs[] = {0x0001, 0x0009, 0x0311};
        if (SDP_InitDiscoveryDb(p_db, len, 1, &u, 3, attrs)) {
          fill_db(in, p_db);
          rig.on_btu([&] {
            bta_av_cb.p_disc_db = p_db;
            bta_av_check_peer_features(AVRC_UUID_CONTROLLER);
            bta_av_check_peer_features(AVRC_UUID_TARGET);
            bta_av_cb.p_disc_db = nullptr;
          });
        }
        GKI_freebuf(p_db);
        break;
      }
      case 4: {  // the application's requests
        const std::vector<uint8_t> bytes = in.bytes(in.u16() % 400);
        const UINT8 label = in.u8();
        const UINT8 code = in.u8();
        switch (in.u8() % 7) {
          case 0: BTA_AvRemoteCmd(h, label, code, label & 1); break;
          case 1: BTA_AvVendorCmd(h, label, code, bytes.data(), static_cast<UINT16>(bytes.size())); break;
          case 2: BTA_AvVendorRsp(h, label, code, bytes.data(), static_cast<UINT16>(bytes.size()), in.u16()); break;
          case 3:
          case 4: {
            auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 15 + bytes.size())));
            if (p == nullptr) break;
            p->offset = 15;
            p->len = static_cast<UINT16>(bytes.size());
            if (op & 0x40) BTA_AvMetaRsp(h, label, code, p);
            else BTA_AvMetaCmd(h, label, code, p);
            break;
          }
          case 5: BTA_AvCloseRc(h); break;
          default: BTA_AvOpenRc(static_cast<tBTA_AV_HNDL>(0x41 + (label & 1))); break;
        }
        rig.settle();
        break;
      }
      case 5: {  // a signalling link, or a stream of that peer coming up or going down
        const UINT8 idx = in.u8() & 1;
        if (op & 0x40) {
          if (av.avdt_cb == nullptr) break;
          tAVDT_CTRL d{};
          d.hdr.err_param = 0;
          const UINT8 ev = (op & 0x20) ? AVDT_DISCONNECT_IND_EVT : AVDT_CONNECT_IND_EVT;
          rig.on_btu([&] {
            BD_ADDR a;
            std::memcpy(a, peer, BD_ADDR_LEN);
            av.avdt_cb(0, a, ev, &d);
          });
        } else {
          rig.on_btu([&] {
            tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[idx];
            if (p_scb == nullptr) return;
            const bool up = (op & 0x20) == 0;
            if (up) std::memcpy(p_scb->peer_addr, peer, BD_ADDR_LEN);
            p_scb->use_rc = in.u8() & 1;
            alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_CONN_CHG)] = {};
            auto *hdr = reinterpret_cast<BT_HDR *>(buf);
            hdr->event = BTA_AV_CONN_CHG_EVT;
            hdr->layer_specific = p_scb->hndl;
            auto *c = reinterpret_cast<tBTA_AV_CONN_CHG *>(hdr->data);
            std::memcpy(c->peer_addr, peer, BD_ADDR_LEN);
            c->is_up = up;
            bta_av_conn_chg(hdr);
          });
        }
        rig.settle();
        break;
      }
      default: rig.tick(in.u8() % 90); break;
    }
  }
  // A fresh enable releases every block: what is left over is a leak.
  BTA_AvEnable(0, BTA_AV_FEAT_NO_SCO_SSPD, nullptr);
  rig.settle();
  bta_av_set_rc_ops(nullptr);
  g_recs.clear();
  if (!rig.pools_as_found()) std::abort();
  return 0;
}
