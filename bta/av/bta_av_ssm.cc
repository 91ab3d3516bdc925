#include <cstring>

#include "bta_av_int.h"

namespace {
// Action slots of bta_av_a2d_action.
enum : UINT8 {
  BTA_AV_DO_DISC,
  BTA_AV_CLEANUP,
  BTA_AV_FREE_SDB,
  BTA_AV_CONFIG_IND,
  BTA_AV_DISCONNECT_REQ,
  BTA_AV_SECURITY_REQ,
  BTA_AV_SECURITY_RSP,
  BTA_AV_SETCONFIG_RSP,
  BTA_AV_ST_RC_TIMER,
  BTA_AV_STR_OPENED,
  BTA_AV_SECURITY_IND,
  BTA_AV_SECURITY_CFM,
  BTA_AV_DO_CLOSE,
  BTA_AV_CONNECT_REQ,
  BTA_AV_SDP_FAILED,
  BTA_AV_DISC_RESULTS,
  BTA_AV_DISC_RES_AS_ACP,
  BTA_AV_OPEN_FAILED,
  BTA_AV_GETCAP_RESULTS,
  BTA_AV_SETCONFIG_REJ,
  BTA_AV_DISCOVER_REQ,
  BTA_AV_CONN_FAILED,
  BTA_AV_DO_START,
  BTA_AV_STR_STOPPED,
  BTA_AV_RECONFIG,
  BTA_AV_DATA_PATH,
  BTA_AV_START_OK,
  BTA_AV_START_FAILED,
  BTA_AV_STR_CLOSED,
  BTA_AV_CLR_CONG,
  BTA_AV_SUSPEND_CFM,
  BTA_AV_RCFG_STR_OK,
  BTA_AV_RCFG_FAILED,
  BTA_AV_RCFG_CONNECT,
  BTA_AV_RCFG_DISCNTD,
  BTA_AV_SUSPEND_CONT,
  BTA_AV_RCFG_CFM,
  BTA_AV_RCFG_OPEN,
  BTA_AV_SECURITY_REJ,
  BTA_AV_OPEN_RC,
  BTA_AV_CHK_2ND_START,
  BTA_AV_SAVE_CAPS,
  BTA_AV_SET_USE_RC,
  BTA_AV_CCO_CLOSE,
  BTA_AV_SWITCH_ROLE,
  BTA_AV_ROLE_RES,
  BTA_AV_DELAY_CO,
  BTA_AV_OPEN_AT_INC,
  X = BTA_AV_SIGNORE,
};
static_assert(BTA_AV_OPEN_AT_INC == BTA_AV_NUM_ACTIONS - 1);

constexpr UINT8 INIT = BTA_AV_INIT_SST, INC = BTA_AV_INCOMING_SST, OPENING = BTA_AV_OPENING_SST,
                OPEN = BTA_AV_OPEN_SST, RCFG = BTA_AV_RCFG_SST, CLOSING = BTA_AV_CLOSING_SST;

// Rows: events 0x1209 .. 0x122A.
constexpr tBTA_AV_SST_ROW bta_av_sst_init[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {BTA_AV_DO_DISC, X, OPENING},
    /* 0x120A close request   */ {BTA_AV_CLEANUP, X, INIT},
    /* 0x120B start           */ {X, X, INIT},
    /* 0x120C stop            */ {X, X, INIT},
    /* 0x120D reconfigure     */ {X, X, INIT},
    /* 0x120E protect req     */ {X, X, INIT},
    /* 0x120F protect rsp     */ {X, X, INIT},
    /* 0x1210 rc open         */ {X, X, INIT},
    /* 0x1211 data ready      */ {X, X, INIT},
    /* 0x1212 setconfig ok    */ {X, X, INIT},
    /* 0x1213 setconfig fail  */ {X, X, INIT},
    /* 0x1214 sdp found       */ {BTA_AV_FREE_SDB, X, INIT},
    /* 0x1215 sdp failed      */ {BTA_AV_FREE_SDB, X, INIT},
    /* 0x1216 disc done       */ {X, X, INIT},
    /* 0x1217 disc failed     */ {X, X, INIT},
    /* 0x1218 getcap done     */ {X, X, INIT},
    /* 0x1219 getcap failed   */ {X, X, INIT},
    /* 0x121A stream open     */ {X, X, INIT},
    /* 0x121B open failed     */ {X, X, INIT},
    /* 0x121C start done      */ {X, X, INIT},
    /* 0x121D start failed    */ {X, X, INIT},
    /* 0x121E stream closed   */ {X, X, INIT},
    /* 0x121F config ind      */ {BTA_AV_SETCONFIG_REJ, X, INIT},
    /* 0x1220 security ind    */ {X, X, INIT},
    /* 0x1221 security cfm    */ {X, X, INIT},
    /* 0x1222 write cfm       */ {X, X, INIT},
    /* 0x1223 suspend cfm     */ {X, X, INIT},
    /* 0x1224 reconfig cfm    */ {X, X, INIT},
    /* 0x1225 stream timer    */ {X, X, INIT},
    /* 0x1226 link up         */ {X, X, INIT},
    /* 0x1227 link down       */ {X, X, INIT},
    /* 0x1228 role change     */ {X, X, INIT},
    /* 0x1229 delay report    */ {X, X, INIT},
    /* 0x122A acp connect     */ {X, X, INC},
};

constexpr tBTA_AV_SST_ROW bta_av_sst_incoming[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {BTA_AV_OPEN_AT_INC, X, INC},
    /* 0x120A close request   */ {BTA_AV_CCO_CLOSE, BTA_AV_DISCONNECT_REQ, CLOSING},
    /* 0x120B start           */ {X, X, INC},
    /* 0x120C stop            */ {X, X, INC},
    /* 0x120D reconfigure     */ {X, X, INC},
    /* 0x120E protect req     */ {BTA_AV_SECURITY_REQ, X, INC},
    /* 0x120F protect rsp     */ {BTA_AV_SECURITY_RSP, X, INC},
    /* 0x1210 rc open         */ {X, X, INC},
    /* 0x1211 data ready      */ {X, X, INC},
    /* 0x1212 setconfig ok    */ {BTA_AV_SETCONFIG_RSP, BTA_AV_ST_RC_TIMER, INC},
    /* 0x1213 setconfig fail  */ {BTA_AV_SETCONFIG_RSP, BTA_AV_CLEANUP, INIT},
    /* 0x1214 sdp found       */ {BTA_AV_FREE_SDB, X, INC},
    /* 0x1215 sdp failed      */ {BTA_AV_FREE_SDB, X, INC},
    /* 0x1216 disc done       */ {BTA_AV_DISC_RES_AS_ACP, X, INC},
    /* 0x1217 disc failed     */ {X, X, INC},
    /* 0x1218 getcap done     */ {BTA_AV_SAVE_CAPS, X, INC},
    /* 0x1219 getcap failed   */ {X, X, INC},
    /* 0x121A stream open     */ {BTA_AV_STR_OPENED, X, OPEN},
    /* 0x121B open failed     */ {X, X, INC},
    /* 0x121C start done      */ {X, X, INC},
    /* 0x121D start failed    */ {X, X, INC},
    /* 0x121E stream closed   */ {BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, INIT},
    /* 0x121F config ind      */ {BTA_AV_CONFIG_IND, X, INC},
    /* 0x1220 security ind    */ {BTA_AV_SECURITY_IND, X, INC},
    /* 0x1221 security cfm    */ {BTA_AV_SECURITY_CFM, X, INC},
    /* 0x1222 write cfm       */ {X, X, INC},
    /* 0x1223 suspend cfm     */ {X, X, INC},
    /* 0x1224 reconfig cfm    */ {X, X, INC},
    /* 0x1225 stream timer    */ {X, X, INC},
    /* 0x1226 link up         */ {X, X, INC},
    /* 0x1227 link down       */ {BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, INIT},
    /* 0x1228 role change     */ {X, X, INC},
    /* 0x1229 delay report    */ {BTA_AV_DELAY_CO, X, INC},
    /* 0x122A acp connect     */ {X, X, INC},
};

constexpr tBTA_AV_SST_ROW bta_av_sst_opening[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {BTA_AV_DO_DISC, X, OPENING},
    /* 0x120A close request   */ {BTA_AV_DO_CLOSE, X, CLOSING},
    /* 0x120B start           */ {X, X, OPENING},
    /* 0x120C stop            */ {X, X, OPENING},
    /* 0x120D reconfigure     */ {X, X, OPENING},
    /* 0x120E protect req     */ {BTA_AV_SECURITY_REQ, X, OPENING},
    /* 0x120F protect rsp     */ {BTA_AV_SECURITY_RSP, X, OPENING},
    /* 0x1210 rc open         */ {X, X, OPENING},
    /* 0x1211 data ready      */ {X, X, OPENING},
    /* 0x1212 setconfig ok    */ {X, X, OPENING},
    /* 0x1213 setconfig fail  */ {X, X, OPENING},
    /* 0x1214 sdp found       */ {BTA_AV_CONNECT_REQ, X, OPENING},
    /* 0x1215 sdp failed      */ {BTA_AV_SDP_FAILED, X, INIT},
    /* 0x1216 disc done       */ {BTA_AV_DISC_RESULTS, X, OPENING},
    /* 0x1217 disc failed     */ {BTA_AV_OPEN_FAILED, X, CLOSING},
    /* 0x1218 getcap done     */ {BTA_AV_GETCAP_RESULTS, X, OPENING},
    /* 0x1219 getcap failed   */ {BTA_AV_OPEN_FAILED, X, CLOSING},
    /* 0x121A stream open     */ {BTA_AV_ST_RC_TIMER, BTA_AV_STR_OPENED, OPEN},
    /* 0x121B open failed     */ {BTA_AV_OPEN_FAILED, X, CLOSING},
    /* 0x121C start done      */ {X, X, OPENING},
    /* 0x121D start failed    */ {X, X, OPENING},
    /* 0x121E stream closed   */ {X, X, OPENING},
    /* 0x121F config ind      */ {BTA_AV_CONFIG_IND, X, INC},
    /* 0x1220 security ind    */ {BTA_AV_SECURITY_IND, X, OPENING},
    /* 0x1221 security cfm    */ {BTA_AV_SECURITY_CFM, X, OPENING},
    /* 0x1222 write cfm       */ {X, X, OPENING},
    /* 0x1223 suspend cfm     */ {X, X, OPENING},
    /* 0x1224 reconfig cfm    */ {X, X, OPENING},
    /* 0x1225 stream timer    */ {BTA_AV_SWITCH_ROLE, X, OPENING},
    /* 0x1226 link up         */ {BTA_AV_DISCOVER_REQ, X, OPENING},
    /* 0x1227 link down       */ {BTA_AV_CONN_FAILED, X, INIT},
    /* 0x1228 role change     */ {X, X, OPENING},
    /* 0x1229 delay report    */ {BTA_AV_DELAY_CO, X, OPENING},
    /* 0x122A acp connect     */ {X, X, OPENING},
};

constexpr tBTA_AV_SST_ROW bta_av_sst_open[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {X, X, OPEN},
    /* 0x120A close request   */ {BTA_AV_DO_CLOSE, X, CLOSING},
    /* 0x120B start           */ {BTA_AV_DO_START, X, OPEN},
    /* 0x120C stop            */ {BTA_AV_STR_STOPPED, X, OPEN},
    /* 0x120D reconfigure     */ {BTA_AV_RECONFIG, X, RCFG},
    /* 0x120E protect req     */ {BTA_AV_SECURITY_REQ, X, OPEN},
    /* 0x120F protect rsp     */ {BTA_AV_SECURITY_RSP, X, OPEN},
    /* 0x1210 rc open         */ {BTA_AV_SET_USE_RC, BTA_AV_OPEN_RC, OPEN},
    /* 0x1211 data ready      */ {BTA_AV_DATA_PATH, X, OPEN},
    /* 0x1212 setconfig ok    */ {X, X, OPEN},
    /* 0x1213 setconfig fail  */ {X, X, OPEN},
    /* 0x1214 sdp found       */ {BTA_AV_FREE_SDB, X, OPEN},
    /* 0x1215 sdp failed      */ {BTA_AV_FREE_SDB, X, OPEN},
    /* 0x1216 disc done       */ {X, X, OPEN},
    /* 0x1217 disc failed     */ {X, X, OPEN},
    /* 0x1218 getcap done     */ {BTA_AV_SAVE_CAPS, X, OPEN},
    /* 0x1219 getcap failed   */ {X, X, OPEN},
    /* 0x121A stream open     */ {X, X, OPEN},
    /* 0x121B open failed     */ {X, X, OPEN},
    /* 0x121C start done      */ {BTA_AV_START_OK, X, OPEN},
    /* 0x121D start failed    */ {BTA_AV_START_FAILED, X, OPEN},
    /* 0x121E stream closed   */ {BTA_AV_STR_CLOSED, X, INIT},
    /* 0x121F config ind      */ {BTA_AV_SETCONFIG_REJ, X, OPEN},
    /* 0x1220 security ind    */ {BTA_AV_SECURITY_IND, X, OPEN},
    /* 0x1221 security cfm    */ {BTA_AV_SECURITY_CFM, X, OPEN},
    /* 0x1222 write cfm       */ {BTA_AV_CLR_CONG, BTA_AV_DATA_PATH, OPEN},
    /* 0x1223 suspend cfm     */ {BTA_AV_SUSPEND_CFM, X, OPEN},
    /* 0x1224 reconfig cfm    */ {X, X, OPEN},
    /* 0x1225 stream timer    */ {BTA_AV_OPEN_RC, BTA_AV_CHK_2ND_START, OPEN},
    /* 0x1226 link up         */ {X, X, OPEN},
    /* 0x1227 link down       */ {BTA_AV_STR_CLOSED, X, INIT},
    /* 0x1228 role change     */ {BTA_AV_ROLE_RES, X, OPEN},
    /* 0x1229 delay report    */ {BTA_AV_DELAY_CO, X, OPEN},
    /* 0x122A acp connect     */ {X, X, OPEN},
};

constexpr tBTA_AV_SST_ROW bta_av_sst_rcfg[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {X, X, RCFG},
    /* 0x120A close request   */ {BTA_AV_DISCONNECT_REQ, X, CLOSING},
    /* 0x120B start           */ {X, X, RCFG},
    /* 0x120C stop            */ {X, X, RCFG},
    /* 0x120D reconfigure     */ {X, X, RCFG},
    /* 0x120E protect req     */ {X, X, RCFG},
    /* 0x120F protect rsp     */ {X, X, RCFG},
    /* 0x1210 rc open         */ {X, X, RCFG},
    /* 0x1211 data ready      */ {X, X, RCFG},
    /* 0x1212 setconfig ok    */ {X, X, RCFG},
    /* 0x1213 setconfig fail  */ {X, X, RCFG},
    /* 0x1214 sdp found       */ {BTA_AV_FREE_SDB, X, RCFG},
    /* 0x1215 sdp failed      */ {BTA_AV_FREE_SDB, X, RCFG},
    /* 0x1216 disc done       */ {BTA_AV_DISC_RESULTS, X, RCFG},
    /* 0x1217 disc failed     */ {BTA_AV_STR_CLOSED, X, INIT},
    /* 0x1218 getcap done     */ {BTA_AV_GETCAP_RESULTS, X, RCFG},
    /* 0x1219 getcap failed   */ {BTA_AV_STR_CLOSED, X, INIT},
    /* 0x121A stream open     */ {BTA_AV_RCFG_STR_OK, X, OPEN},
    /* 0x121B open failed     */ {BTA_AV_RCFG_FAILED, X, RCFG},
    /* 0x121C start done      */ {X, X, RCFG},
    /* 0x121D start failed    */ {X, X, RCFG},
    /* 0x121E stream closed   */ {BTA_AV_RCFG_CONNECT, X, RCFG},
    /* 0x121F config ind      */ {BTA_AV_SETCONFIG_REJ, X, RCFG},
    /* 0x1220 security ind    */ {X, X, RCFG},
    /* 0x1221 security cfm    */ {X, X, RCFG},
    /* 0x1222 write cfm       */ {X, X, RCFG},
    /* 0x1223 suspend cfm     */ {BTA_AV_SUSPEND_CONT, X, RCFG},
    /* 0x1224 reconfig cfm    */ {BTA_AV_RCFG_CFM, X, RCFG},
    /* 0x1225 stream timer    */ {X, X, RCFG},
    /* 0x1226 link up         */ {BTA_AV_RCFG_OPEN, X, RCFG},
    /* 0x1227 link down       */ {BTA_AV_RCFG_DISCNTD, X, RCFG},
    /* 0x1228 role change     */ {X, X, RCFG},
    /* 0x1229 delay report    */ {BTA_AV_DELAY_CO, X, RCFG},
    /* 0x122A acp connect     */ {X, X, RCFG},
};

constexpr tBTA_AV_SST_ROW bta_av_sst_closing[BTA_AV_NUM_SSM_EVT] = {
    /* 0x1209 open request    */ {X, X, CLOSING},
    /* 0x120A close request   */ {BTA_AV_DISCONNECT_REQ, X, CLOSING},
    /* 0x120B start           */ {X, X, CLOSING},
    /* 0x120C stop            */ {X, X, CLOSING},
    /* 0x120D reconfigure     */ {X, X, CLOSING},
    /* 0x120E protect req     */ {X, X, CLOSING},
    /* 0x120F protect rsp     */ {X, X, CLOSING},
    /* 0x1210 rc open         */ {X, X, CLOSING},
    /* 0x1211 data ready      */ {X, X, CLOSING},
    /* 0x1212 setconfig ok    */ {X, X, CLOSING},
    /* 0x1213 setconfig fail  */ {X, X, CLOSING},
    /* 0x1214 sdp found       */ {BTA_AV_SDP_FAILED, X, INIT},
    /* 0x1215 sdp failed      */ {BTA_AV_SDP_FAILED, X, INIT},
    /* 0x1216 disc done       */ {X, X, CLOSING},
    /* 0x1217 disc failed     */ {X, X, CLOSING},
    /* 0x1218 getcap done     */ {X, X, CLOSING},
    /* 0x1219 getcap failed   */ {X, X, CLOSING},
    /* 0x121A stream open     */ {BTA_AV_DO_CLOSE, X, CLOSING},
    /* 0x121B open failed     */ {BTA_AV_DISCONNECT_REQ, X, CLOSING},
    /* 0x121C start done      */ {X, X, CLOSING},
    /* 0x121D start failed    */ {X, X, CLOSING},
    /* 0x121E stream closed   */ {BTA_AV_DISCONNECT_REQ, X, CLOSING},
    /* 0x121F config ind      */ {BTA_AV_SETCONFIG_REJ, X, CLOSING},
    /* 0x1220 security ind    */ {BTA_AV_SECURITY_REJ, X, CLOSING},
    /* 0x1221 security cfm    */ {X, X, CLOSING},
    /* 0x1222 write cfm       */ {X, X, CLOSING},
    /* 0x1223 suspend cfm     */ {X, X, CLOSING},
    /* 0x1224 reconfig cfm    */ {X, X, CLOSING},
    /* 0x1225 stream timer    */ {X, X, CLOSING},
    /* 0x1226 link up         */ {X, X, CLOSING},
    /* 0x1227 link down       */ {BTA_AV_STR_CLOSED, X, INIT},
    /* 0x1228 role change     */ {X, X, CLOSING},
    /* 0x1229 delay report    */ {X, X, CLOSING},
    /* 0x122A acp connect     */ {X, X, CLOSING},
};

// AVDTP control events 0 .. 20 to stream events {on success, on error}; 0 none.
constexpr UINT16 bta_av_stream_evt[][2] = {
    /* 0 discover cfm   */ {BTA_AV_STR_DISC_OK_EVT, BTA_AV_STR_DISC_FAIL_EVT},
    /* 1 getcap cfm     */ {BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_STR_GETCAP_FAIL_EVT},
    /* 2 open cfm       */ {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_STR_OPEN_FAIL_EVT},
    /* 3 open ind       */ {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_STR_OPEN_OK_EVT},
    /* 4 config ind     */ {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_STR_CONFIG_IND_EVT},
    /* 5 start cfm      */ {BTA_AV_STR_START_OK_EVT, BTA_AV_STR_START_FAIL_EVT},
    /* 6 start ind      */ {BTA_AV_STR_START_OK_EVT, BTA_AV_STR_START_OK_EVT},
    /* 7 suspend cfm    */ {BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_STR_SUSPEND_CFM_EVT},
    /* 8 suspend ind    */ {BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_STR_SUSPEND_CFM_EVT},
    /* 9 close cfm      */ {BTA_AV_STR_CLOSE_EVT, BTA_AV_STR_CLOSE_EVT},
    /* 10 close ind     */ {BTA_AV_STR_CLOSE_EVT, BTA_AV_STR_CLOSE_EVT},
    /* 11 reconfig cfm  */ {BTA_AV_STR_RECONFIG_CFM_EVT, BTA_AV_STR_RECONFIG_CFM_EVT},
    /* 12 reconfig ind  */ {0, 0},
    /* 13 security cfm  */ {BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_STR_SECURITY_CFM_EVT},
    /* 14 security ind  */ {BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_STR_SECURITY_IND_EVT},
    /* 15 write cfm     */ {BTA_AV_STR_WRITE_CFM_EVT, BTA_AV_STR_WRITE_CFM_EVT},
    /* 16 connect ind   */ {BTA_AV_AVDT_CONNECT_EVT, BTA_AV_AVDT_CONNECT_EVT},
    /* 17 disconnect    */ {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_AVDT_DISCONNECT_EVT},
    /* 18 report conn   */ {BTA_AV_AVDT_RPT_CONN_EVT, BTA_AV_AVDT_RPT_CONN_EVT},
    /* 19 report disc   */ {BTA_AV_AVDT_RPT_CONN_EVT, BTA_AV_AVDT_RPT_CONN_EVT},
    /* 20 delay report  */ {BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_AVDT_DELAY_RPT_EVT},
};
constexpr UINT8 kNumStreamEvt = sizeof(bta_av_stream_evt) / sizeof(bta_av_stream_evt[0]);
}  // namespace

const tBTA_AV_SST_ROW *const bta_av_sst_tbl[BTA_AV_NUM_SST] = {
    bta_av_sst_init, bta_av_sst_incoming, bta_av_sst_opening, bta_av_sst_open, bta_av_sst_rcfg, bta_av_sst_closing,
};

const tBTA_AV_ACT bta_av_a2d_action[BTA_AV_NUM_ACTIONS] = {
    bta_av_do_disc_a2d,   bta_av_cleanup,        bta_av_free_sdb,      bta_av_config_ind,
    bta_av_disconnect_req, bta_av_security_req,  bta_av_security_rsp,  bta_av_setconfig_rsp,
    bta_av_st_rc_timer,   bta_av_str_opened,     bta_av_security_ind,  bta_av_security_cfm,
    bta_av_do_close,      bta_av_connect_req,    bta_av_sdp_failed,    bta_av_disc_results,
    bta_av_disc_res_as_acp, bta_av_open_failed,  bta_av_getcap_results, bta_av_setconfig_rej,
    bta_av_discover_req,  bta_av_conn_failed,    bta_av_do_start,      bta_av_str_stopped,
    bta_av_reconfig,      bta_av_data_path,      bta_av_start_ok,      bta_av_start_failed,
    bta_av_str_closed,    bta_av_clr_cong,       bta_av_suspend_cfm,   bta_av_rcfg_str_ok,
    bta_av_rcfg_failed,   bta_av_rcfg_connect,   bta_av_rcfg_discntd,  bta_av_suspend_cont,
    bta_av_rcfg_cfm,      bta_av_rcfg_open,      bta_av_security_rej,  bta_av_open_rc,
    bta_av_chk_2nd_start, bta_av_save_caps,      bta_av_set_use_rc,    bta_av_cco_close,
    bta_av_switch_role,   bta_av_role_res,       bta_av_delay_co,      bta_av_open_at_inc,
};

const tAVDT_CTRL_CBACK bta_av_dt_cback[BTA_AV_NUM_STRS] = {bta_av_stream0_cback, bta_av_stream1_cback};

void bta_av_ssm_execute(tBTA_AV_SCB *p_scb, UINT16 event, const BT_HDR *p_msg) {
  if (p_scb == nullptr) {
    APPL_TRACE_EVENT("AV channel not registered");
    return;
  }
  if (event < BTA_AV_FIRST_SSM_EVT || event > BTA_AV_LAST_SSM_EVT || p_scb->state >= BTA_AV_NUM_SST) return;
  // The peer's configuration lands on whichever block it addressed: an INCOMING block
  // hands its state over to this idle one.
  if (event == BTA_AV_STR_CONFIG_IND_EVT && p_scb->state == BTA_AV_INIT_SST) {
    for (tBTA_AV_SCB *p_other : bta_av_cb.p_scb) {
      if (p_other != nullptr && p_other != p_scb && p_other->state == BTA_AV_INCOMING_SST) {
        p_other->state = BTA_AV_INIT_SST;
        p_scb->state = BTA_AV_INCOMING_SST;
        break;
      }
    }
  }
  APPL_TRACE_EVENT("AV Sevent=0x%x state=%d", event, p_scb->state);
  const UINT8 *row = bta_av_sst_tbl[p_scb->state][event - BTA_AV_FIRST_SSM_EVT];
  const UINT8 first = row[0], second = row[1];
  // The next state is stored before the actions; an action may release the block, so
  // nothing of it is read after the last action.
  p_scb->state = row[2];
  if (first == BTA_AV_SIGNORE) return;
  p_scb->p_act_tbl[first](p_scb, p_msg);
  if (second != BTA_AV_SIGNORE) p_scb->p_act_tbl[second](p_scb, p_msg);
}

size_t bta_av_avdt_evt_size(UINT8 event) {
  switch (event) {
    case AVDT_DISCOVER_CFM_EVT:
      return sizeof(tAVDT_DISC);
    case AVDT_GETCAP_CFM_EVT:
    case AVDT_CONFIG_IND_EVT:
    case AVDT_RECONFIG_CFM_EVT:
    case AVDT_RECONFIG_IND_EVT:
      return sizeof(tAVDT_CONFIG);
    case AVDT_OPEN_CFM_EVT:
    case AVDT_OPEN_IND_EVT:
      return sizeof(tAVDT_OPEN);
    case AVDT_SECURITY_CFM_EVT:
    case AVDT_SECURITY_IND_EVT:
      return sizeof(tAVDT_SECURITY);
    case AVDT_DELAY_REPORT_EVT:
    case AVDT_DELAY_REPORT_CFM_EVT:
      return sizeof(tAVDT_DELAY_RPT);
    default:
      return sizeof(tAVDT_EVT_HDR);
  }
}

void bta_av_proc_stream_evt(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, const tAVDT_CTRL *p_data,
                            int index) {
  tBTA_AV_SCB *p_scb = (index >= 0 && index < BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[index] : nullptr;
  const UINT16 sev = event < kNumStreamEvt
                         ? bta_av_stream_evt[event][(p_data == nullptr || p_data->hdr.err_code == 0) ? 0 : 1]
                         : 0;
  if (p_scb != nullptr && sev != 0) {
    BT_HDR *p_msg = bta_sys_get_msg(sev, sizeof(tBTA_AV_STR_MSG));
    if (p_msg != nullptr) {
      APPL_TRACE_EVENT("hndl:x%x", p_scb->hndl);
      p_msg->layer_specific = p_scb->hndl;
      auto *p = bta_sys_body<tBTA_AV_STR_MSG>(p_msg);
      if (p_data != nullptr) {
        // Only the record this event carries is read, by its own size.
        std::memcpy(&p->msg, p_data, bta_av_avdt_evt_size(event));
        if (event == AVDT_CONFIG_IND_EVT && p_data->config_ind.p_cfg != nullptr) {
          p->cfg = *p_data->config_ind.p_cfg;
          p->msg.config_ind.p_cfg = &p->cfg;
        }
        if (event == AVDT_SECURITY_IND_EVT || (event == AVDT_SECURITY_CFM_EVT && p_data->hdr.err_code == 0)) {
          UINT16 len = p_data->security_ind.p_data != nullptr ? p_data->security_ind.len : 0;
          if (len > BTA_AV_SEC_DATA_MAX) len = BTA_AV_SEC_DATA_MAX;
          if (len > 0) std::memcpy(p->sec_data, p_data->security_ind.p_data, len);
          p->msg.security_ind.p_data = p->sec_data;
          p->msg.security_ind.len = len;
        }
      }
      if (event == AVDT_SUSPEND_IND_EVT) p->msg.hdr.err_code = 0;
      if (bd_addr != nullptr) {
        std::memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        APPL_TRACE_DEBUG("  bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                         bd_addr[3], bd_addr[4], bd_addr[5]);
      }
      p->handle = handle;
      p->avdt_event = event;
      p->initiator = event == AVDT_SUSPEND_CFM_EVT ? TRUE : FALSE;
      if (event == AVDT_REPORT_CONN_EVT || event == AVDT_REPORT_DISCONN_EVT)
        p->msg.hdr.err_param = event == AVDT_REPORT_CONN_EVT ? 1 : 0;
      bta_sys_sendmsg(p_msg);
    }
  }
  // The link events also reach the link tracking, whatever the block.
  bta_av_conn_cback(handle, const_cast<UINT8 *>(bd_addr), event, const_cast<tAVDT_CTRL *>(p_data));
}

void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  APPL_TRACE_EVENT("bta_av_stream0_cback avdt_handle: %d event=0x%x", handle, event);
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 0);
}

void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  APPL_TRACE_EVENT("bta_av_stream1_cback avdt_handle: %d event=0x%x", handle, event);
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 1);
}

void bta_av_a2dp_report_cback(UINT8, UINT8, void *) {}
