// The device manager's search, discovery and pairing paths fed by a peer and a core stack
// that say anything: inquiry results with any EIR (read by the application with
// BTA_GetEirService and BTA_CheckEirData), names of any length and status, SDP results of
// any status over any records, pairing requests with unterminated names and any ids, in
// any order with any API request between. Nothing may be read outside what was given, and
// the pools end as found.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "../fuzz_input.h"

namespace {
using fuzzin::In;
volatile size_t g_sink = 0;
void nop(tBTA_DM_SEC_EVT, tBTA_DM_SEC *p) {
  if (p != nullptr) g_sink += p->raw[0];
}
void search_cb(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *p) {
  if (e == BTA_DM_INQ_RES_EVT && p->inq_res.p_eir != nullptr) {
    UINT32 services = 0;
    BTA_GetEirService(p->inq_res.p_eir, &services);
    UINT8 len = 0;
    const UINT8 *name = BTA_CheckEirData(p->inq_res.p_eir, 0x09, &len);
    for (UINT8 i = 0; name != nullptr && i < len; ++i) g_sink += name[i];
    g_sink += services;
    p->inq_res.remt_name_not_required = static_cast<BOOLEAN>(p->inq_res.rssi & 1);
  } else if (e == BTA_DM_DISC_RES_EVT) {
    g_sink += strnlen(reinterpret_cast<const char *>(p->disc_res.bd_name), sizeof(p->disc_res.bd_name));
  }
}
BD_ADDR g_peers[3] = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 6}, {0, 1, 2, 3, 4, 7}};
alignas(8) UINT8 g_di_db[256];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  bta_rig::Rig rig;
  bta_rig::DmFakes dm;
  if (BTA_EnableBluetooth(nop) != 0) std::abort();
  rig.settle();
  rig.status(0);
  for (int step = 0; in.n > 0 && step < 48; ++step) {
    const uint8_t op = in.u8();
    const UINT8 *peer = g_peers[(op >> 4) % 3];
    switch (op % 9) {
      case 0: {  // a device found, with its EIR (always 240 bytes from the core stack)
        if (dm.inq_db.size() >= 16) break;
        const UINT8 cls[3] = {in.u8(), in.u8(), in.u8()};
        std::vector<UINT8> eir = in.bytes(240);
        eir.resize(240, 0);
        tBTM_INQ_INFO e{};
        std::memcpy(e.results.remote_bd_addr, peer, 6);
        std::memcpy(e.results.dev_class, cls, 3);
        e.results.rssi = static_cast<INT8>(in.u8());
        dm.inq_db.push_back(e);
        rig.on_btu([&] {
          tBTM_INQ_RESULTS r = dm.inq_db.back().results;
          if (dm.inq_results_cb != nullptr) dm.inq_results_cb(&r, eir.data());
        });
        break;
      }
      case 1: dm.inquiry_done(in.u8()); break;
      case 2: {  // a name of any length and status
        const size_t len = in.u8();
        const std::vector<UINT8> n = in.bytes(len);
        dm.name(std::string(n.begin(), n.end()), in.u8() & 1 ? 0 : in.u8());
        break;
      }
      case 3: {
        static const UINT16 kResults[] = {SDP_SUCCESS, SDP_NO_RECS_MATCH, SDP_DB_FULL, SDP_CONN_FAILED,
                                          SDP_CONN_REJECTED, SDP_GENERIC_ERROR};
        const uint8_t r = in.u8();
        dm.sdp_done(r < 6 ? kResults[r] : static_cast<UINT16>(r << 8 | in.u8()));
        break;
      }
      case 4: {  // the peer's records
        dm.records.clear();
        for (uint8_t k = in.u8() % 5; k > 0; --k)
          dm.records.push_back({static_cast<UINT16>(0x1100 | in.u8()), (in.u8() & 1) != 0, in.u8()});
        if (in.u8() & 1) dm.records.push_back({0x1200, (in.u8() & 1) != 0, 0});
        dm.acl_up = (op & 0x80) != 0;
        dm.sdp_start = (op & 0x40) == 0;
        dm.name_result = (op & 0x20) ? BTM_BUSY : BTM_CMD_STARTED;
        break;
      }
      case 5: {  // an API request
        const uint8_t which = in.u8();
        const UINT32 services = static_cast<UINT32>(in.u16()) << 16 | in.u16();
        tBTM_INQ_PARMS p{};
        p.duration = in.u8();
        tSDP_UUID uuid{};
        uuid.len = 2;
        uuid.uu.uuid16 = in.u16();
        switch (which % 6) {
          case 0: BTA_DmSearch(&p, services, search_cb); break;
          case 1: BTA_DmSearch(&p, BTA_ALL_SERVICE_MASK, search_cb); break;
          case 2: BTA_DmDiscover(peer, services, search_cb, TRUE); break;
          case 3: BTA_DmDiscoverUUID(peer, &uuid, search_cb, TRUE); break;
          case 4: BTA_DmSearchCancel(); break;
          default: BTA_DmDiDiscover(peer, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_di_db), sizeof(g_di_db), search_cb);
        }
        rig.settle();
        break;
      }
      case 6: {  // the core stack's pairing requests, names filling their buffers unterminated
        tBTM_SP_EVT_DATA d{};
        std::memcpy(d.cfm_req.bd_addr, peer, 6);
        std::memset(d.cfm_req.bd_name, 'n', sizeof(d.cfm_req.bd_name));
        if (in.u8() & 1) d.cfm_req.bd_name[0] = 0;
        d.cfm_req.num_val = in.u16();
        const uint8_t which = in.u8();
        const UINT8 id = in.u8();
        rig.on_btu([&] {
          if (dm.appl == nullptr) return;
          BD_ADDR bd;
          std::memcpy(bd, peer, 6);
          switch (which % 5) {
            case 0: dm.appl->p_pin_callback(bd, d.cfm_req.dev_class, d.cfm_req.bd_name); break;
            case 1: dm.appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &d); break;
            case 2: dm.appl->p_sp_callback(static_cast<tBTM_SP_EVT>(id % 12), &d); break;
            case 3: dm.appl->p_authorize_callback(bd, d.cfm_req.dev_class, d.cfm_req.bd_name, nullptr, id, FALSE); break;
            default: dm.appl->p_auth_complete_callback(bd, d.cfm_req.dev_class, d.cfm_req.bd_name, id); break;
          }
        });
        break;
      }
      case 7: {
        if (dm.di_cb != nullptr) {
          dm.di_records = in.u8();
          const UINT16 r = in.u16();
          tSDP_DISC_CMPL_CB *cb = dm.di_cb;
          dm.di_cb = nullptr;
          rig.on_btu([&] { cb(r); });
        }
        break;
      }
      default:
        if (op & 0x80) dm.link(peer, (op & 0x40) != 0);
        else rig.tick(in.u8() % 64);
        break;
    }
  }
  rig.settle();
  rig.on_btu(bta_dm_reset_cb);
  if (!rig.pools_as_found()) std::abort();
  return 0;
}
