// AVDTP's public functions for the link: registration, Discover, Get (All) Capabilities,
// Connect and Disconnect, channel lookups; the layer's control block and trace level.
#include <cstring>
#include <initializer_list>

#include "avdt_ccb_act.h"
#include "btm_api.h"

tAVDT_CB avdt_cb = [] {
  tAVDT_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  return cb;
}();

uint8_t AVDT_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) avdt_cb.trace_level = level;
  return avdt_cb.trace_level;
}

void AVDT_Register(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback) {
  L2CA_Register(AVDT_PSM, &avdt_l2c_appl);
  // The signalling channel with the registered security; media and reporting with none.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
  for (UINT32 chan : {1u, 2u}) {
    BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
    BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
  }
  avdt_scb_init();
  avdt_ccb_init();
  avdt_ad_init();
  avdt_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  avdt_cb.rcb = *p_reg;
  avdt_cb.p_conn_cback = p_cback;
}

void AVDT_Deregister() { L2CA_Deregister(AVDT_PSM); }

namespace {

// The link to the peer, allocated when there is none; nullptr when none is free.
tAVDT_CCB *ccb_for(const BD_ADDR bd_addr) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  return p_ccb != nullptr ? p_ccb : avdt_ccb_alloc(bd_addr);
}

UINT16 getcap(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback, UINT8 sig) {
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) {
    AVDT_TRACE_ERROR("seid: %d", seid);
    return AVDT_BAD_PARAMS;
  }
  tAVDT_CCB *p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  if (p_ccb->proc_busy) return AVDT_BUSY;
  tAVDT_CCB_EVT e{};
  e.getcap.single.seid = seid;
  e.getcap.single.sig_id = sig;
  e.getcap.p_cfg = p_cfg;
  e.getcap.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

}  // namespace

UINT16 AVDT_DiscoverReq(const BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  if (p_ccb->proc_busy) return AVDT_BUSY;
  tAVDT_CCB_EVT e{};
  e.discover.p_sep_info = p_sep_info;
  e.discover.num_seps = max_seps;
  e.discover.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

UINT16 AVDT_GetCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback) {
  return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GETCAP);
}

UINT16 AVDT_GetAllCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback) {
  return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GET_ALLCAP);
}

UINT16 AVDT_ConnectReq(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  } else if (!p_ccb->ll_opened) {
    AVDT_TRACE_WARNING("AVDT_ConnectReq: CCB LL is in the middle of opening");
    return AVDT_BUSY;
  }
  tAVDT_CCB_EVT e{};
  e.connect.p_cback = p_cback;
  e.connect.sec_mask = sec_mask;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DisconnectReq(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return AVDT_BAD_PARAMS;
  tAVDT_CCB_EVT e{};
  e.disconnect.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCONNECT_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

UINT16 AVDT_GetSignalChannel(UINT8 handle, const BD_ADDR bd_addr) {
  tAVDT_CCB *p_ccb = nullptr;
  if (const tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle); p_scb != nullptr && p_scb->allocated)
    p_ccb = p_scb->p_ccb;
  if (p_ccb == nullptr) p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return 0;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr);
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == nullptr || !p_scb->allocated || p_scb->p_ccb == nullptr) return 0;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

UINT16 AVDT_CreateStream(UINT8 *p_handle, const tAVDT_CS *p_cs) {
  // Recovery and header compression are not offered.
  constexpr UINT16 offered = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
  if ((p_cs->cfg.psc_mask & ~offered) != 0 || p_cs->p_ctrl_cback == nullptr) return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = avdt_scb_alloc(p_cs);
  if (p_scb == nullptr) return AVDT_NO_RESOURCES;
  *p_handle = static_cast<UINT8>(p_scb - avdt_cb.scb + 1);
  return AVDT_SUCCESS;
}
