/*
 * Routes messages of the audio/video module by event number and manages the life cycle of the
 * stream blocks. bta_av_hdl_event sends 0x1200 to 0x1208 through a two-state table, 0x1209 to
 * 0x122A to the state machine of the block named by the handle, and 0x122B to 0x1238 straight to a
 * handler. They share bta_av_cb, where one slot index ties together p_scb, the reg_audio bits and
 * the stream handles. Enable has to come first, since it clears that state and stores the
 * callback; register then fills a slot, and bta_av_dereg_comp empties it.
 */
#include <cstring>

#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "utl.h"

tBTA_AV_CB bta_av_cb;

namespace {
const tBTA_AV_CO_FUNCTS *g_cos = nullptr;  // null: the glue's table

constexpr UINT8 kAvdtRetTout = 6;
constexpr UINT8 kAvdtSigTout = 4;
constexpr UINT8 kAvdtIdleTout = 10;
constexpr UINT16 kUuidSource = 0x110A;
constexpr UINT16 kUuidRcTarget = 0x110C;
constexpr UINT16 kUuidRcCtrl = 0x110E;
constexpr UINT16 kCodCapturing = 0x0800;

// ---- Main state machine: {action, next state}; BTA_AV_NM_IGNORE means none.
enum : UINT8 {
  // These values index bta_av_action, so both lists must keep the same order.
  BTA_AV_DISABLE,
  BTA_AV_RC_OPENED,
  BTA_AV_RC_REMOTE_CMD,
  BTA_AV_RC_VENDOR_CMD,
  BTA_AV_RC_VENDOR_RSP,
  BTA_AV_RC_FREE_RSP,
  BTA_AV_RC_FREE_MSG,
  BTA_AV_RC_META_RSP,
  BTA_AV_RC_MSG,
  BTA_AV_RC_CLOSE,
  BTA_AV_NM_IGNORE,
};
typedef void (*tBTA_AV_NM_ACT)(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
constexpr tBTA_AV_NM_ACT bta_av_action[] = {
    bta_av_disable,       bta_av_rc_opened,  bta_av_rc_remote_cmd, bta_av_rc_vendor_cmd, bta_av_rc_vendor_rsp,
    bta_av_rc_free_rsp,   bta_av_rc_free_msg, bta_av_rc_meta_rsp,  bta_av_rc_msg,        bta_av_rc_close,
};
// Catches a missing or extra action, but not two swapped ones: the sizes would still agree.
static_assert(sizeof(bta_av_action) / sizeof(bta_av_action[0]) == BTA_AV_NM_IGNORE);

// One row per event from 0x1200 to 0x1208, which makes nine.
constexpr UINT8 kNumMainEvt = BTA_AV_AVRC_NONE_EVT - BTA_AV_API_DISABLE_EVT + 1;
constexpr UINT8 I = BTA_AV_INIT_ST, O = BTA_AV_OPEN_ST;
// Rows are found by event minus 0x1200, so their position matters, not the comment beside them.
// With no remote control connection, commands are dropped, while 0x1204 and 0x1207 still run a
// freeing action instead of being ignored.
constexpr UINT8 bta_av_st_init[kNumMainEvt][2] = {
    /* 0x1200 disable          */ {BTA_AV_DISABLE, I},
    /* 0x1201 remote command   */ {BTA_AV_NM_IGNORE, I},
    /* 0x1202 vendor command   */ {BTA_AV_NM_IGNORE, I},
    /* 0x1203 vendor response  */ {BTA_AV_NM_IGNORE, I},
    /* 0x1204 metadata         */ {BTA_AV_RC_FREE_RSP, I},
    /* 0x1205 close rc         */ {BTA_AV_NM_IGNORE, I},
    /* 0x1206 rc opened        */ {BTA_AV_RC_OPENED, O},
    /* 0x1207 rc message       */ {BTA_AV_RC_FREE_MSG, I},
    /* 0x1208 no rc left       */ {BTA_AV_NM_IGNORE, I},
};
// Closing a connection (0x1205) stays in the open state, because others may remain; the return to
// the initial state comes with 0x1208, or with disable.
constexpr UINT8 bta_av_st_open[kNumMainEvt][2] = {
    /* 0x1200 disable          */ {BTA_AV_DISABLE, I},
    /* 0x1201 remote command   */ {BTA_AV_RC_REMOTE_CMD, O},
    /* 0x1202 vendor command   */ {BTA_AV_RC_VENDOR_CMD, O},
    /* 0x1203 vendor response  */ {BTA_AV_RC_VENDOR_RSP, O},
    /* 0x1204 metadata         */ {BTA_AV_RC_META_RSP, O},
    /* 0x1205 close rc         */ {BTA_AV_RC_CLOSE, O},
    /* 0x1206 rc opened        */ {BTA_AV_RC_OPENED, O},
    /* 0x1207 rc message       */ {BTA_AV_RC_MSG, O},
    /* 0x1208 no rc left       */ {BTA_AV_NM_IGNORE, I},
};
// Indexed by the state value itself, so a new state needs its table here at the matching position
// and a wider state check in bta_av_sm_execute.
constexpr const UINT8 (*bta_av_st_tbl[])[2] = {bta_av_st_init, bta_av_st_open};

void bta_av_api_enable(const BT_HDR *p_msg);
void bta_av_api_register(const BT_HDR *p_msg);
void bta_av_api_deregister(const BT_HDR *p_msg);
void bta_av_api_disconnect(const BT_HDR *p_msg);
void bta_av_ci_data(const BT_HDR *p_msg);
void bta_av_rpc_conn(const BT_HDR *p_msg);
void bta_av_api_to_ssm(const BT_HDR *p_msg);

typedef void (*tBTA_AV_NSM_ACT)(const BT_HDR *p_msg);
constexpr tBTA_AV_NSM_ACT bta_av_nsm_act[] = {
    bta_av_api_enable,    /* 0x122B */
    bta_av_api_register,  /* 0x122C */
    bta_av_api_deregister, /* 0x122D */
    bta_av_api_disconnect, /* 0x122E */
    bta_av_ci_data,       /* 0x122F */
    bta_av_sig_chg,       /* 0x1230 */
    bta_av_sig_timer,     /* 0x1231 */
    bta_av_rc_disc_done,  /* 0x1232 */
    bta_av_rc_closed,     /* 0x1233 */
    bta_av_conn_chg,      /* 0x1234 */
    bta_av_dereg_comp,    /* 0x1235 */
    bta_av_rpc_conn,      /* 0x1236 */
    bta_av_api_to_ssm,    /* 0x1237 */
    bta_av_api_to_ssm,    /* 0x1238 */
};
static_assert(sizeof(bta_av_nsm_act) / sizeof(bta_av_nsm_act[0]) == BTA_AV_LAST_EVT - BTA_AV_FIRST_NSM_EVT + 1);

// Releases a block with everything it owns and empties its slot, so that later handle lookups give
// null and register can reuse the index. An empty slot is accepted. The reg_audio and conn_audio
// bits are left to the caller.
void free_scb(UINT8 idx) {
  tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[idx];
  if (p_scb == nullptr) return;
  // The timer lives inside the block, so it must be stopped before the memory goes back to the
  // pool.
  bta_sys_stop_timer(&p_scb->timer);
  // q_info is read as a buffer queue only when q_tag says it holds one.
  if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM) {
    while (void *p = GKI_dequeue(&p_scb->q_info.a2d)) GKI_freebuf(p);
  }
  if (p_scb->p_cap != nullptr) GKI_freebuf(p_scb->p_cap);
  if (p_scb->p_disc_db != nullptr) GKI_freebuf(p_scb->p_disc_db);
  GKI_freebuf(p_scb);
  bta_av_cb.p_scb[idx] = nullptr;
}

void set_capturing(UINT8 cmd) {
  tBTA_UTL_COD cod{};
  cod.service = kCodCapturing;
  utl_set_device_class(&cod, cmd);
}

void bta_av_api_enable(const BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_AV_API_ENABLE>(const_cast<BT_HDR *>(p_msg));
  // A second enable without a disable: release what the first one left before clearing.
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) free_scb(i);
  if (bta_av_cb.p_disc_db != nullptr) GKI_freebuf(bta_av_cb.p_disc_db);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);
  // Wipes the pointers too, which is why the blocks, the discovery database and the timers are
  // released above. State 0 selects the first state table.
  std::memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  // The clear left these handles at zero, so the "none" value has to be written explicitly.
  for (tBTA_AV_RCB &rcb : bta_av_cb.rcb) rcb.handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.p_cback = p->p_cback;
  bta_av_cb.features = p->features;
  bta_av_cb.sec_mask = p->sec_mask;
  // 0x8000 also drops the hook an earlier enable registered (the slot is only ours).
  bta_sys_sco_register((p->features & BTA_AV_FEAT_NO_SCO_SSPD) == 0 ? bta_av_sco_chg_cback : nullptr);
  tBTA_AV data{};
  data.enable.features = bta_av_cb.features;
  bta_av_report(BTA_AV_ENABLE_EVT, &data);
}

// Creates a stream block in the first free slot, sets up the shared protocol layers if it is the
// first one, and creates its stream endpoints. Only the audio channel can get a block; any other
// channel value leaves ok false and is answered with the failure status preset here.
void bta_av_api_register(const BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_AV_API_REG>(const_cast<BT_HDR *>(p_msg));
  const tBTA_AV_CHNL chnl = static_cast<tBTA_AV_CHNL>(p_msg->layer_specific);
  tBTA_AV data{};
  data.registr.chnl = chnl;
  data.registr.app_id = p->app_id;
  data.registr.status = BTA_AV_FAIL_RESOURCES;

  bool ok = chnl == BTA_AV_CHNL_AUDIO;
  if (chnl == BTA_AV_CHNL_VIDEO) {
    if (p_bta_av_cfg->p_act_tbl == nullptr || p_bta_av_cfg->p_reg == nullptr) {
      APPL_TRACE_ERROR("Video streaming not supported");
    } else if (bta_av_cb.reg_video != 0) {
      APPL_TRACE_ERROR("Already registered");
    }
  } else if (chnl != BTA_AV_CHNL_AUDIO) {
    APPL_TRACE_ERROR("bad channel: %d", chnl);
  }
  UINT8 idx = 0;
  while (ok && idx < BTA_AV_NUM_STRS && bta_av_cb.p_scb[idx] != nullptr) ++idx;
  tBTA_AV_SCB *p_scb = nullptr;
  if (ok && idx < BTA_AV_NUM_STRS) p_scb = static_cast<tBTA_AV_SCB *>(GKI_getbuf(sizeof(tBTA_AV_SCB)));
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("failed to alloc SCB");
    bta_av_report(BTA_AV_REGISTER_EVT, &data);
    return;
  }
  std::memset(p_scb, 0, sizeof(*p_scb));
  p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
  p_scb->chnl = chnl;
  p_scb->hdi = idx;
  // The low part is the slot plus one, so slot 0 does not yield a bare channel value. Slot 1
  // stores 2, and bta_av_hndl_to_scb subtracts one and masks off the channel to reach slot 1
  // again.
  p_scb->hndl = static_cast<tBTA_AV_HNDL>(chnl | (idx + 1));
  p_scb->timer.p_cback = bta_av_timer_cback;
  p_scb->app_id = p->app_id;
  bta_av_cb.p_scb[idx] = p_scb;
  data.registr.hndl = p_scb->hndl;
  data.registr.status = BTA_AV_SUCCESS;

  // Neither mask has this stream's bit yet, so both being zero means this is the first
  // registration. AVDT has to be registered before avdt_create_stream is called below.
  if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
    const tAVDT_REG reg = {p_bta_av_cfg->sig_mtu, kAvdtRetTout, kAvdtSigTout, kAvdtIdleTout, bta_av_cb.sec_mask};
    bta_ar_reg_avdt(&reg, bta_av_conn_cback, BTA_ID_AV);
    bta_sys_role_chg_register(bta_av_sys_rs_cback);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG) {
      bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, 0, BTA_ID_AV);
      bta_ar_reg_avrc(kUuidRcTarget, "AV Remote Control Target", nullptr, p_bta_av_cfg->avrc_tg_cat, BTA_ID_AV);
    }
    set_capturing(BTA_UTL_SET_COD_SERVICE_CLASS);
  }

  tAVDT_CS cs;
  std::memset(&cs, 0, sizeof(cs));
  // Lists the commands reported as not supported: without content protection, the security command
  // joins reconfigure.
  cs.nsc_mask = (bta_av_cb.features & BTA_AV_FEAT_PROTECT) ? AVDT_NSC_RECONFIG
                                                             : (AVDT_NSC_RECONFIG | AVDT_NSC_SECURITY);
  cs.cfg.num_codec = 1;
  // Each slot has its own callback, because the callback's arguments do not name the slot;
  // bta_av_stream0_cback and bta_av_stream1_cback each pass on a fixed index.
  cs.p_ctrl_cback = bta_av_dt_cback[idx];
  p_scb->recfg_sup = TRUE;
  p_scb->suspend_sup = TRUE;
  // An empty service name becomes a null pointer for the service record.
  const char *p_name = p->service_name[0] != 0 ? p->service_name : nullptr;

  p_scb->media_type = 0;
  p_scb->p_act_tbl = bta_av_a2d_action;
  // The pointer is copied into the block, so a later bta_av_set_co_funcs affects only streams
  // registered after it.
  p_scb->p_cos = g_cos != nullptr ? g_cos : &bta_av_a2d_cos;
  cs.tsep = AVDT_TSEP_SRC;
  cs.media_type = 0;
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  cs.mtu = p_bta_av_cfg->audio_mtu;
  cs.flush_to = 0xFFFF;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    cs.cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT;
    cs.cfg.mux_tsid_report = 2;
    cs.p_report_cback = bta_av_a2dp_report_cback;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT) cs.cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  // Copied before the loop, so the block keeps the service mask and the codec count, but not the
  // codec details that init writes into cs.
  p_scb->cfg = cs.cfg;
  // cs is reused for each endpoint, with init overwriting its codec fields. The first index that
  // init refuses, or the first failed creation, ends the loop but not the registration; the
  // remaining seps entries stay zero.
  for (UINT8 i = 0; i < BTA_AV_MAX_SEPS; ++i) {
    UINT8 codec_type = 0;
    if (!p_scb->p_cos->init(&codec_type, cs.cfg.codec_info, &cs.cfg.num_protect, cs.cfg.protect_info, i)) break;
    if (cs.cfg.num_protect > AVDT_PROTECT_SIZE) cs.cfg.num_protect = AVDT_PROTECT_SIZE;
    UINT8 av_handle = 0;
    if (bta_av_ops().avdt_create_stream(&av_handle, &cs) != AVDT_SUCCESS) break;
    p_scb->seps[i].av_handle = av_handle;
    p_scb->seps[i].codec_type = codec_type;
    APPL_TRACE_DEBUG("audio[%d] av_handle: %d codec_type: %d", i, av_handle, codec_type);
  }
  // The service record and UUID are shared by the audio streams, so they are added once, while
  // reg_audio is still zero.
  if (bta_av_cb.reg_audio == 0) {
    bta_av_cb.sdp_a2d_handle = bta_av_ops().sdp_create_record();
    bta_av_ops().a2d_add_record(kUuidSource, p_name, nullptr, 0x0001, bta_av_cb.sdp_a2d_handle);
    bta_sys_add_uuid(kUuidSource);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG) bta_av_rc_create(&bta_av_cb, AVCT_ACP, 0, BTA_AV_RC_LIDX);
    if (bta_av_cb.features & BTA_AV_FEAT_RCCT) {
      // With the target feature set, AVCT was already registered above; this covers a controller
      // without a target.
      if ((bta_av_cb.features & BTA_AV_FEAT_RCTG) == 0)
        bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, 0, BTA_ID_AV);
      bta_ar_reg_avrc(kUuidRcCtrl, nullptr, nullptr, p_bta_av_cfg->avrc_ct_cat, BTA_ID_AV);
    }
  }
  // Set after both first-stream tests, which rely on the old value. Slot 1 adds 0x2, turning 0x1
  // into 0x3.
  bta_av_cb.reg_audio |= static_cast<UINT8>(1 << idx);
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
  bta_av_report(BTA_AV_REGISTER_EVT, &data);
}

// Starts the removal of a stream by closing it. A handle without a block goes directly to
// bta_av_dereg_comp, so the shared teardown there still gets its chance to run.
void bta_av_api_deregister(const BT_HDR *p_msg) {
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(p_msg->layer_specific);
  if (p_scb == nullptr) {
    bta_av_dereg_comp(p_msg);
    return;
  }
  // Must precede the close event, because bta_av_ssm_execute runs the actions before it returns.
  p_scb->deregistring = TRUE;
  bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, p_msg);
}

void bta_av_api_disconnect(const BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_AV_API_DISCNT>(const_cast<BT_HDR *>(p_msg));
  bta_av_ops().avdt_disconnect_req(p->bd_addr, bta_av_conn_cback);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
}

// Here layer_specific carries a channel, not a handle, so every block on that channel gets the
// event. Only the open stream state has an action for it.
void bta_av_ci_data(const BT_HDR *p_msg) {
  for (tBTA_AV_SCB *p_scb : bta_av_cb.p_scb) {
    if (p_scb != nullptr && p_scb->chnl == p_msg->layer_specific)
      bta_av_ssm_execute(p_scb, BTA_AV_SRC_DATA_READY_EVT, p_msg);
  }
}

void bta_av_rpc_conn(const BT_HDR *p_msg) {
  const tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(p_msg->layer_specific);
  if (p_scb == nullptr) return;
  const auto *p = bta_sys_body<tBTA_AV_STR_MSG>(const_cast<BT_HDR *>(p_msg));
  // interim: the video reporting call-out belongs to the video glue, which does not exist.
  APPL_TRACE_DEBUG("bta_av_rpc_conn %d handle %d", p->msg.hdr.err_param, p_scb->avdt_handle);
}

void bta_av_api_to_ssm(const BT_HDR *p_msg) {
  // 0x1237 start and 0x1238 stop become the stream events 0x120B and 0x120C.
  const UINT16 event = static_cast<UINT16>(p_msg->event - (BTA_AV_API_START_EVT - BTA_AV_AP_START_EVT));
  // Each slot is read when the loop reaches it, so a block released by an earlier action shows up
  // as null.
  for (tBTA_AV_SCB *p_scb : bta_av_cb.p_scb) {
    if (p_scb != nullptr) bta_av_ssm_execute(p_scb, event, p_msg);
  }
}
}  // namespace

void bta_av_set_co_funcs(const tBTA_AV_CO_FUNCTS *p_cos) { g_cos = p_cos; }

// Before the first enable there is no callback, and the event is dropped.
void bta_av_report(tBTA_AV_EVT event, tBTA_AV *p_data) {
  if (bta_av_cb.p_cback != nullptr) bta_av_cb.p_cback(event, p_data);
}

// The channel bits are masked off and not compared with the block, so a bare 1 finds slot 0;
// bta_av_disable relies on this. Returns null for an index out of range or an empty slot.
tBTA_AV_SCB *bta_av_hndl_to_scb(UINT16 handle) {
  const UINT16 idx = static_cast<UINT16>((handle - 1) & BTA_AV_HNDL_MSK);
  if (idx >= BTA_AV_NUM_STRS) return nullptr;
  return bta_av_cb.p_scb[idx];
}

BOOLEAN bta_av_is_scb_opening(const tBTA_AV_SCB *p_scb) {
  return p_scb != nullptr && p_scb->state == BTA_AV_OPENING_SST;
}
BOOLEAN bta_av_is_scb_incoming(const tBTA_AV_SCB *p_scb) {
  return p_scb != nullptr && p_scb->state == BTA_AV_INCOMING_SST;
}
BOOLEAN bta_av_is_rcfg_sst(const tBTA_AV_SCB *p_scb) {
  return p_scb != nullptr && p_scb->state == BTA_AV_RCFG_SST;
}
// Forces the state without running any action, so nothing is released or reported here.
void bta_av_set_scb_sst_init(tBTA_AV_SCB *p_scb) {
  if (p_scb != nullptr) p_scb->state = BTA_AV_INIT_SST;
}

// Returns -1 when the slot is out of range or empty, which keeps that case apart from a count of
// zero.
int bta_av_get_queue_sz(UINT8 index) {
  if (index >= BTA_AV_NUM_STRS || bta_av_cb.p_scb[index] == nullptr) return -1;
  return bta_av_ops().l2ca_flush_channel(bta_av_cb.p_scb[index]->l2c_cid, 0);
}

void bta_av_sm_execute(tBTA_AV_CB *p_cb, UINT16 event, const BT_HDR *p_msg) {
  // An event below 0x1200 wraps to a large row, for example 0x11FF to 0xFFFF, and is rejected by
  // the same upper bound check.
  const UINT16 row = static_cast<UINT16>(event - BTA_AV_API_DISABLE_EVT);
  if (row >= kNumMainEvt || p_cb->state >= 2) return;
  APPL_TRACE_EVENT("AV event=0x%x state=%d", event, p_cb->state);
  const UINT8 *entry = bta_av_st_tbl[p_cb->state][row];
  // The new state is stored before the action runs, so the action sees it and may change it again.
  // Event 0x1206 in the initial state picks row 6, stores the open state and then calls
  // bta_av_rc_opened.
  p_cb->state = entry[1];
  if (entry[0] != BTA_AV_NM_IGNORE) bta_av_action[entry[0]](p_cb, p_msg);
}

BOOLEAN bta_av_hdl_event(BT_HDR *p_msg) {
  const UINT16 event = p_msg->event;
  // Together with the ranges below, this keeps the table indexes in bounds: a number above the
  // last event or below 0x1200 matches nothing, and the result is TRUE as for handled events.
  if (event > BTA_AV_LAST_EVT) return TRUE;
  if (event >= BTA_AV_FIRST_NSM_EVT) {
    APPL_TRACE_EVENT("AV nsm event=0x%x", event);
    bta_av_nsm_act[event - BTA_AV_FIRST_NSM_EVT](p_msg);
  } else if (event >= BTA_AV_API_DISABLE_EVT && event <= BTA_AV_AVRC_NONE_EVT) {
    APPL_TRACE_EVENT("AV sm event=0x%x", event);
    bta_av_sm_execute(&bta_av_cb, event, p_msg);
  } else if (event >= BTA_AV_FIRST_SSM_EVT) {
    APPL_TRACE_EVENT("handle=0x%x", p_msg->layer_specific);
    // The handle may name no block; bta_av_ssm_execute accepts null and only logs it.
    bta_av_ssm_execute(bta_av_hndl_to_scb(p_msg->layer_specific), event, p_msg);
  }
  return TRUE;
}

// Finishes a deregistration: drops the slot's bits, frees the block and, once no stream is left,
// takes down the shared registrations. With 0x3 registered, removing slot 1 leaves 0x1 and the
// shared parts stay.
void bta_av_dereg_comp(const BT_HDR *p_msg) {
  const UINT8 idx = static_cast<UINT8>((p_msg->layer_specific - 1) & BTA_AV_HNDL_MSK);
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(p_msg->layer_specific);
  if (p_scb != nullptr) {
    APPL_TRACE_EVENT("deregistered %d(h%d)", p_scb->chnl, p_scb->hndl);
    const UINT8 mask = static_cast<UINT8>(1 << p_scb->hdi);
    bta_av_cb.reg_audio &= static_cast<UINT8>(~mask);
    // The open count drops only if this slot is still marked connected; clearing the bit next
    // prevents it from being counted twice.
    if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt > 0) --bta_av_cb.audio_open_cnt;
    bta_av_cb.conn_audio &= static_cast<UINT8>(~mask);
    if (bta_av_cb.reg_audio == 0) {
      bta_ar_dereg_avrc(kUuidRcCtrl, BTA_ID_AV);
      if (bta_av_cb.sdp_a2d_handle != 0) bta_av_ops().sdp_delete_record(bta_av_cb.sdp_a2d_handle);
      // Zero marks the record as gone, so a later pass does not delete it again.
      bta_av_cb.sdp_a2d_handle = 0;
      bta_sys_remove_uuid(kUuidSource);
    }
    // The last use of the block; p_scb must not be touched after this.
    free_scb(idx);
  }
  APPL_TRACE_EVENT("audio 0x%x, video: 0x%x, disable:%d", bta_av_cb.reg_audio, bta_av_cb.reg_video,
                   bta_av_cb.disabling);
  // Outside the block test on purpose of reach: a disable with no registered stream arrives here
  // with a null block and still completes, clearing features and the disabling flag.
  if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
    bta_ar_dereg_avdt(BTA_ID_AV);
    bta_ar_dereg_avrc(kUuidRcTarget, BTA_ID_AV);
    bta_ar_dereg_avct(BTA_ID_AV);
    if (bta_av_cb.disabling) {
      bta_av_cb.features = 0;
      bta_av_cb.disabling = FALSE;
    }
    set_capturing(BTA_UTL_CLR_COD_SERVICE_CLASS);
  }
}

void bta_av_disable(tBTA_AV_CB *p_cb, const BT_HDR *) {
  // Set before the loop below, because bta_av_dereg_comp can run inside it and reads the flag.
  p_cb->disabling = TRUE;
  for (tBTA_AV_RCB &rcb : p_cb->rcb) bta_av_del_rc(&rcb);
  if (p_cb->p_disc_db != nullptr) {
    GKI_freebuf(p_cb->p_disc_db);
    p_cb->p_disc_db = nullptr;
  }
  // This header lives on the stack and is handled synchronously, so code reached from here must
  // not keep or free it.
  BT_HDR hdr{};
  hdr.event = BTA_AV_API_DEREGISTER_EVT;
  // Handles start at 1 and carry no channel bits; empty slots go straight to bta_av_dereg_comp.
  for (UINT16 h = 1; h <= BTA_AV_NUM_STRS; ++h) {
    hdr.layer_specific = h;
    bta_av_api_deregister(&hdr);
  }
}
