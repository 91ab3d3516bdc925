// AVDTP adaptation layer: the transport-channel table and writes on its L2CAP channels.
#include "avdt_int.h"
#include "av_hooks.h"
#include "l2c_api.h"

UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB *p_scb) {
  if (type == AVDT_CHAN_SIG || p_scb == nullptr) return 0;
  // Stream h has tcid 2h - 1 for media and 2h for reporting.
  const UINT8 hdl = static_cast<UINT8>(p_scb - avdt_cb.scb + 1);
  return static_cast<UINT8>(2 * hdl - 1 + (type - AVDT_CHAN_MEDIA));
}

tAVDT_TC_TBL *avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb) {
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  const UINT8 ccb_idx = avdt_ccb_to_idx(p_ccb);
  for (auto &t : avdt_cb.ad.tc_tbl)
    if (t.state != AVDT_AD_ST_UNUSED && t.tcid == tcid && t.ccb_idx == ccb_idx) return &t;
  return nullptr;
}

UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, BT_HDR *p_buf) {
  p_buf->layer_specific = type;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(type, p_ccb, p_scb);
  if (p_tbl == nullptr) {
    // A lookup that finds no channel is reported as a failed write.
    AVDT_TRACE_WARNING("avdt_ad_write_req no channel type=%d", type);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  DispAvdtMsg(p_buf, 0);
  return L2CA_DataWrite(p_tbl->lcid, p_buf);
}

void avdt_ad_init() {
  avdt_cb.ad = tAVDT_AD{};
  for (auto &t : avdt_cb.ad.tc_tbl) t.peer_mtu = AVDT_DEFAULT_MTU;
}
