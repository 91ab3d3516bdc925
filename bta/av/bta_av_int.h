// The advanced audio/video module's control block, stream control blocks, messages, state
// machines and the seam to the layers it drives.
#pragma once
#include "avdt_api.h"
#include "avrc_api.h"
#include "bta_av_api.h"
#include "bta_sys.h"
#include "gki.h"
#include "sdp_api.h"

// ---- Events: module 18's range.
enum : UINT16 {
  // Module 18 is 0x12 in the high byte, so ids count up from 0x1200. The block an event stands in
  // decides who handles it: main machine up to 0x1208, stream machine up to 0x122A, direct
  // handlers after that. A new event shifts the ids behind it.
  BTA_AV_API_DISABLE_EVT = 0x1200,
  BTA_AV_API_REMOTE_CMD_EVT,
  BTA_AV_API_VENDOR_CMD_EVT,
  BTA_AV_API_VENDOR_RSP_EVT,
  BTA_AV_API_META_RSP_EVT,
  BTA_AV_API_RC_CLOSE_EVT,
  BTA_AV_AVRC_OPEN_EVT,
  BTA_AV_AVRC_MSG_EVT,
  BTA_AV_AVRC_NONE_EVT,
  // stream machine
  BTA_AV_API_OPEN_EVT,  // 0x1209
  BTA_AV_API_CLOSE_EVT,
  BTA_AV_AP_START_EVT,
  BTA_AV_AP_STOP_EVT,
  BTA_AV_API_RECONFIG_EVT,
  BTA_AV_API_PROTECT_REQ_EVT,
  BTA_AV_API_PROTECT_RSP_EVT,
  BTA_AV_API_RC_OPEN_EVT,
  BTA_AV_SRC_DATA_READY_EVT,
  // bta_av_ci_setconfig picks this event when err_code is 0 and the next one otherwise; both carry
  // a tBTA_AV_CI_SETCONFIG body.
  BTA_AV_CI_SETCONFIG_OK_EVT,
  BTA_AV_CI_SETCONFIG_FAIL_EVT,
  BTA_AV_SDP_DISC_OK_EVT,
  BTA_AV_SDP_DISC_FAIL_EVT,
  BTA_AV_STR_DISC_OK_EVT,
  BTA_AV_STR_DISC_FAIL_EVT,
  BTA_AV_STR_GETCAP_OK_EVT,
  BTA_AV_STR_GETCAP_FAIL_EVT,
  BTA_AV_STR_OPEN_OK_EVT,
  BTA_AV_STR_OPEN_FAIL_EVT,
  BTA_AV_STR_START_OK_EVT,
  BTA_AV_STR_START_FAIL_EVT,
  BTA_AV_STR_CLOSE_EVT,
  BTA_AV_STR_CONFIG_IND_EVT,
  BTA_AV_STR_SECURITY_IND_EVT,
  BTA_AV_STR_SECURITY_CFM_EVT,
  BTA_AV_STR_WRITE_CFM_EVT,
  BTA_AV_STR_SUSPEND_CFM_EVT,
  BTA_AV_STR_RECONFIG_CFM_EVT,
  BTA_AV_AVRC_TIMER_EVT,
  BTA_AV_AVDT_CONNECT_EVT,
  BTA_AV_AVDT_DISCONNECT_EVT,
  BTA_AV_ROLE_CHANGE_EVT,
  BTA_AV_AVDT_DELAY_RPT_EVT,
  BTA_AV_ACP_CONNECT_EVT,  // 0x122A
  // outside any state machine
  BTA_AV_API_ENABLE_EVT,  // 0x122B
  BTA_AV_API_REGISTER_EVT,
  BTA_AV_API_DEREGISTER_EVT,
  BTA_AV_API_DISCONNECT_EVT,
  // Carries channel bits in layer_specific, not a stream handle, so it stands outside the stream
  // range. The stream machine has its own BTA_AV_SRC_DATA_READY_EVT.
  BTA_AV_CI_SRC_DATA_READY_EVT,
  BTA_AV_SIG_CHG_EVT,
  BTA_AV_SIG_TIMER_EVT,
  BTA_AV_SDP_AVRC_DISC_EVT,
  BTA_AV_AVRC_CLOSE_EVT,
  BTA_AV_CONN_CHG_EVT,
  BTA_AV_DEREG_COMP_EVT,
  BTA_AV_AVDT_RPT_CONN_EVT,
  // Not to be confused with BTA_AV_AP_START_EVT and BTA_AV_AP_STOP_EVT, which lie in the stream
  // range and have rows in the state tables.
  BTA_AV_API_START_EVT,
  BTA_AV_API_STOP_EVT,  // 0x1238
};
// Subtracting this from a stream event gives its table row: BTA_AV_API_CLOSE_EVT, 0x120A, is row
// 1. An event outside the two bounds has no row.
constexpr UINT16 BTA_AV_FIRST_SSM_EVT = BTA_AV_API_OPEN_EVT;
constexpr UINT16 BTA_AV_LAST_SSM_EVT = BTA_AV_ACP_CONNECT_EVT;
constexpr UINT16 BTA_AV_FIRST_NSM_EVT = BTA_AV_API_ENABLE_EVT;
constexpr UINT16 BTA_AV_LAST_EVT = BTA_AV_API_STOP_EVT;
constexpr UINT16 BTA_AV_NUM_SSM_EVT = BTA_AV_LAST_SSM_EVT - BTA_AV_FIRST_SSM_EVT + 1;  // 34
// Stops the build when an added or removed event moves a block boundary. Two events swapped inside
// a block pass unnoticed, so the table rows must then be reordered by hand.
static_assert(BTA_AV_API_OPEN_EVT == 0x1209 && BTA_AV_ACP_CONNECT_EVT == 0x122A && BTA_AV_API_STOP_EVT == 0x1238);

// Stream states.
enum : UINT8 {
  // State values index bta_av_sst_tbl, so their order must match the order of the tables there. As
  // this one is 0, a zeroed state field reads as the initial state.
  BTA_AV_INIT_SST,
  BTA_AV_INCOMING_SST,
  BTA_AV_OPENING_SST,
  BTA_AV_OPEN_SST,
  BTA_AV_RCFG_SST,
  BTA_AV_CLOSING_SST,
  BTA_AV_NUM_SST,
};
// Main states.
constexpr UINT8 BTA_AV_INIT_ST = 0;
constexpr UINT8 BTA_AV_OPEN_ST = 1;

constexpr UINT8 BTA_AV_MAX_SEPS = 2;       // local end points per block
constexpr UINT8 BTA_AV_NUM_SEPS = 20;      // peer end points kept from Discover
constexpr UINT16 BTA_AV_DISC_BUF_SIZE = 1000;
constexpr UINT16 BTA_AV_SEC_DATA_MAX = 400;  // security data copied into a stream message
constexpr UINT8 BTA_AV_NUM_LCB = 3;
// Equal to BTA_AV_NUM_LCB, so it lies one past the last index of lcb[] and can't subscript that
// array directly.
constexpr UINT8 BTA_AV_RC_LIDX = 3;  // link index of the rc-only link

constexpr INT32 BTA_AV_SIG_TIME_VAL = 8000;
constexpr INT32 BTA_AV_ACP_SIG_TIME_VAL = 2000;
constexpr INT32 BTA_AV_RC_DISC_TIME_VAL = 3500;
constexpr INT32 BTA_AV_RS_TIME_VAL = 1000;
constexpr INT32 BTA_AV_CLOSE_REQ_TIME_VAL = 4000;
constexpr UINT8 BTA_AV_RECONFIG_RETRY = 6;  // reconnections of a reconfiguration

// role bits
constexpr UINT8 BTA_AV_ROLE_AD_ACP = 0x01;
// The role values are single bits that can be set together in one byte, so test them with a mask
// rather than by equality.
constexpr UINT8 BTA_AV_ROLE_START_INT = 0x10;
constexpr UINT8 BTA_AV_ROLE_SUSPEND = 0x20;
constexpr UINT8 BTA_AV_ROLE_SUSPEND_OPT = 0x40;
// wait bits
constexpr UINT8 BTA_AV_WAIT_ACP_CAPS_ON = 0x01;
constexpr UINT8 BTA_AV_WAIT_ACP_CAPS_STARTED = 0x02;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RES_OPEN = 0x04;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RES_START = 0x08;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_STARTED = 0x10;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RETRY = 0x20;
constexpr UINT8 BTA_AV_WAIT_CHECK_RC = 0x40;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_FAILED = 0x80;
// The OR of 0x04, 0x08, 0x10 and 0x20. BTA_AV_WAIT_ROLE_SW_FAILED, 0x80, is outside the mask, so
// clearing or testing these bits leaves a recorded failure alone.
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_BITS = 0x3C;
// q_tag
constexpr UINT8 BTA_AV_Q_TAG_NONE = 0;
constexpr UINT8 BTA_AV_Q_TAG_OPEN = 1;
constexpr UINT8 BTA_AV_Q_TAG_START = 2;
constexpr UINT8 BTA_AV_Q_TAG_STREAM = 3;
// coll_mask
constexpr UINT8 BTA_AV_COLL_INC_TMR = 0x01;
constexpr UINT8 BTA_AV_COLL_API_CALLED = 0x02;
// role-switch results carried by an open request
constexpr UINT8 BTA_AV_RS_NONE = 0;
// Plain values, not bits: BTA_AV_RS_DONE is 3, which as a mask would look like success and failure
// at once. Compare for equality.
constexpr UINT8 BTA_AV_RS_OK = 1;
constexpr UINT8 BTA_AV_RS_FAIL = 2;
constexpr UINT8 BTA_AV_RS_DONE = 3;

// ---- Message bodies (behind the BT_HDR; layer_specific carries the handle unless stated).
struct tBTA_AV_API_ENABLE {
  tBTA_AV_CBACK *p_cback;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
};
constexpr size_t BTA_AV_SERVICE_NAME_LEN = 35;  // 34 characters and the terminator
struct tBTA_AV_API_REG {
  // Holds the characters themselves, so the caller's string need not outlive the posted message. A
  // name of 35 or more characters doesn't fit and has to be cut to 34 plus the terminator.
  char service_name[BTA_AV_SERVICE_NAME_LEN];
  UINT8 app_id;
};
// Contains no pointers, so a plain struct copy is complete. That lets a stream block keep a
// request in open_api or q_info.open after the message is gone.
struct tBTA_AV_API_OPEN {
  BD_ADDR bd_addr;
  UINT8 use_rc;
  UINT8 sec_mask;
  UINT8 switch_res;
};
struct tBTA_AV_API_STOP {
  UINT8 suspend;
  UINT8 flush;
};
struct tBTA_AV_API_DISCNT {
  BD_ADDR bd_addr;
};
struct tBTA_AV_API_RCFG {
  UINT8 codec_info[AVDT_CODEC_SIZE];
  // The codec bytes lie in the body, but the protection data are only pointed to, so that memory
  // must stay valid until the message has been handled.
  UINT8 *p_protect_info;
  UINT8 num_protect;
  UINT8 suspend;
  UINT8 sep_info_idx;
};
struct tBTA_AV_API_PROTECT_REQ {
  // A pointer and a length, not the bytes. Handling may come after the posting call has returned,
  // so a caller's own buffer can't simply be referenced here.
  UINT8 *p_data;
  UINT16 len;
};
struct tBTA_AV_API_PROTECT_RSP {
  UINT8 *p_data;
  UINT16 len;
  UINT8 error_code;
};
struct tBTA_AV_CI_SETCONFIG {
  UINT8 err_code;
  UINT8 category;
  UINT8 num_seid;
  // Points just behind this body in the same message, so it dies with the message.
  // bta_av_ci_setconfig sets it only when num_seid is above 0; check the count before reading
  // through it.
  UINT8 *p_seid;
  UINT8 recfg_needed;
};
// One AVDTP stream event: the typed event record copied by its own size. The header's
// offset carries the role of a link event (1: the peer opened the signalling channel).
struct tBTA_AV_STR_MSG {
  tAVDT_CFG cfg;
  tAVDT_CTRL msg;
  BD_ADDR bd_addr;
  UINT8 handle;
  UINT8 avdt_event;
  UINT8 initiator;
  // Storage inside the body, so a full-size message has these 400 bytes even when its event brings
  // no security data. The length must be bounded to this size before copying.
  UINT8 sec_data[BTA_AV_SEC_DATA_MAX];
};
struct tBTA_AV_CONN_CHG {
  BD_ADDR peer_addr;
  UINT8 is_up;
};
struct tBTA_AV_ROLE_RES {
  UINT8 new_role;
  // An HCI status, where 0 means success and other values are error codes.
  UINT8 hci_status;
};
struct tBTA_AV_RC_CONN_CHG {
  BD_ADDR peer_addr;
  UINT8 handle;
};
// 0x1201: the remote-control handle in layer_specific.
struct tBTA_AV_API_REMOTE_CMD {
  tAVRC_MSG_PASS msg;
  UINT8 label;
};
// 0x1202, 0x1203: the data copied behind the body, the record pointing at the copy.
struct tBTA_AV_API_VENDOR {
  tAVRC_MSG_VENDOR msg;
  UINT8 label;
};
// 0x1204: the packet belongs to the message until an action hands it on or frees it.
struct tBTA_AV_API_META_RSP {
  // Tells a response from a command, since the event range has a single metadata event for both.
  // There is likewise one code field, rsp_code, for either kind.
  UINT8 is_rsp;
  UINT8 label;
  UINT8 rsp_code;
  // A separate buffer: freeing the message doesn't free it, so a path that drops the event has to
  // release it too.
  BT_HDR *p_pkt;
};
// 0x1207: a received frame; the vendor or pass-through data copied behind the body by
// the record's own length, the record's data pointer pointing at the copy.
struct tBTA_AV_RC_MSG {
  tAVRC_MSG msg;
  UINT8 handle;
  UINT8 label;
  UINT8 opcode;
};

// ---- Blocks
struct tBTA_AV_SEP {
  UINT8 av_handle;
  UINT8 codec_type;
};

struct tBTA_AV_LCB {
  BD_ADDR addr;
  UINT8 conn_msk;
  UINT8 lidx;
};

struct tBTA_AV_RCB {
  UINT8 status;
  // BTA_AV_RC_HANDLE_NONE is 0xFF, so a block merely cleared to zero names handle 0 instead of no
  // handle. The unused value must be written explicitly.
  UINT8 handle;
  UINT8 shdl;
  UINT8 lidx;
  tBTA_AV_FEAT peer_features;
};
// Has the same value as BTA_AV_ROLE_START_INT but belongs to the remote-control blocks; don't mix
// it with the role bits of a stream block.
constexpr UINT8 BTA_AV_RC_ROLE_ACP = 0x10;
constexpr UINT8 BTA_AV_RC_CONN_MASK = 0x20;

// Declared ahead because the action type takes a pointer to this struct, while the struct itself
// holds a table of such actions.
struct tBTA_AV_SCB;
// The message is const, so an action that needs part of it later copies that part into the stream
// block.
typedef void (*tBTA_AV_ACT)(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);

// What the queue field holds is named by q_tag: the open request kept for a role switch,
// or the audio packets waiting for L2CAP.
union tBTA_AV_Q_INFO {
  // Both members share the same storage: starting a queue overwrites a kept open request, and
  // storing a request over a queue that still holds packets loses the pointers to them. Empty the
  // old content first, then change q_tag.
  tBTA_AV_API_OPEN open;
  tGKI_QUEUE a2d;
};

// What the module knows of one stream. The blocks live outside bta_av_cb, which holds pointers to
// at most two of them. The stream machine receives a block with an event, looks up the row by the
// block's state, and passes the block to the actions.
struct tBTA_AV_SCB {
  const tBTA_AV_ACT *p_act_tbl;
  // Taken when the block is made, so a later bta_av_set_co_funcs changes new blocks and leaves
  // this one as it is.
  const tBTA_AV_CO_FUNCTS *p_cos;
  tSDP_DISCOVERY_DB *p_disc_db;
  tBTA_AV_SEP seps[BTA_AV_MAX_SEPS];
  tAVDT_CFG *p_cap;
  tBTA_AV_Q_INFO q_info;
  // Discovery gets a pointer to an array plus its bound and answers later by callback, so the
  // array must outlive the request. In the block it does; on a stack it would not.
  tAVDT_SEP_INFO sep_info[BTA_AV_NUM_SEPS];
  tAVDT_CFG cfg;
  tGKI_TIMER_ENTRY timer;
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;
  UINT8 sec_mask;
  UINT8 codec_type;
  UINT8 media_type;
  UINT8 cong;
  UINT8 open_status;
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  UINT8 hdi;
  UINT8 num_seps;
  UINT8 num_disc_snks;
  // Refers to the peer's end points in sep_info, 20 entries, while sep_idx refers to the local
  // ones in seps, 2 entries. Exchanging the two could read beyond seps.
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 rcfg_idx;
  // One of the BTA_AV_*_SST values. It selects the state table, so it must stay below
  // BTA_AV_NUM_SST.
  UINT8 state;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 num_recfg;
  UINT8 role;
  UINT8 l2c_bufs;
  UINT8 rc_handle;
  UINT8 use_rc;
  UINT8 started;
  UINT8 co_started;
  UINT8 recfg_sup;
  UINT8 suspend_sup;
  UINT8 deregistring;
  UINT8 sco_suspend;
  UINT8 coll_mask;
  tBTA_AV_API_OPEN open_api;
  // A set of BTA_AV_WAIT_* bits, several of which can be pending together. Set and clear single
  // bits; a plain assignment would forget the other waits.
  UINT8 wait;
  // Must be checked before q_info is touched and kept in step with it. With a wrong tag, the
  // address bytes of an open request would be taken for queue pointers.
  UINT8 q_tag;
};

// The state shared by the main machine, the stream actions, the remote-control code and the
// callbacks, in the one instance bta_av_cb. Stream slots are pointers and can be null; link and
// remote-control blocks are stored in place.
struct tBTA_AV_CB {
  tBTA_AV_SCB *p_scb[BTA_AV_NUM_STRS];
  tSDP_DISCOVERY_DB *p_disc_db;
  tBTA_AV_CBACK *p_cback;
  tBTA_AV_RCB rcb[BTA_AV_NUM_RCB];
  tBTA_AV_LCB lcb[BTA_AV_NUM_LCB];
  tGKI_TIMER_ENTRY sig_tmr;
  tGKI_TIMER_ENTRY acp_sig_tmr;
  UINT32 sdp_a2d_handle;
  UINT32 sdp_vdp_handle;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
  tBTA_AV_HNDL handle;  // stream whose A2DP SDP search is running
  UINT8 disabling;
  // Marks whose AVRCP search is running, since the search callback bta_av_avrc_sdp_cback is given
  // nothing but a status. See BTA_AV_RC_ONLY_DISC for the rc-only form.
  UINT8 disc;
  UINT8 state;
  UINT8 conn_audio;
  UINT8 conn_video;
  UINT8 conn_lcb;
  UINT8 audio_open_cnt;
  UINT8 reg_audio;
  UINT8 reg_video;
  UINT8 rc_acp_handle;
  UINT8 rc_acp_idx;
  UINT8 rs_idx;
  UINT8 sco_occupied;
  UINT8 audio_streams;
  UINT8 video_streams;
};
extern tBTA_AV_CB bta_av_cb;

// ---- Configuration
struct tBTA_AV_CFG {
  // bta_av_cfg fills this struct by position, so a field added or moved here needs the same change
  // in that initializer. Neighbouring integers would otherwise change places without a compile
  // error.
  UINT32 company_id;
  UINT16 avrc_mtu;
  UINT16 avrc_br_mtu;
  UINT16 avrc_ct_cat;
  UINT16 avrc_tg_cat;
  UINT16 sig_mtu;
  UINT16 audio_mtu;
  // Points at five entries, indexes 0 to 4, picked by the number of audio streams. They are 0 in
  // bta_av_cfg, which means no automatic flush.
  const UINT16 *p_audio_flush_to;
  UINT16 audio_mqs;
  UINT16 video_mtu;
  UINT16 video_flush_to;
  UINT8 avrc_group;
  // Counts kept by hand beside the two arrays: 2 for the company ids and 3 for the event ids 1, 2
  // and 8. Change a count together with its array, or readers run past the end.
  UINT8 num_co_ids;
  UINT8 num_evt_ids;
  // At 15 instead of the configured 8, p_bta_av_rc_id_ac comes into play. That pointer is null by
  // default, so a table has to be supplied with such a change.
  UINT8 rc_pass_rsp;
  const UINT32 *p_meta_co_ids;
  const UINT8 *p_meta_evt_ids;
  // Null in bta_av_cfg, because there is no video streaming; test it before using it as an action
  // table.
  const tBTA_AV_ACT *p_act_tbl;
  const void *p_reg;
};
extern const tBTA_AV_CFG bta_av_cfg;
extern const tBTA_AV_CFG *p_bta_av_cfg;
extern const UINT16 bta_av_audio_flush_to[5];

// ---- Seam: the layers below the module. Production runs the defaults; a test installs its
// own table at run time (null restores them).
struct tBTA_AV_OPS {
  // AVDTP
  UINT16 (*avdt_create_stream)(UINT8 *p_handle, const tAVDT_CS *p_cs);
  // bta_av_default_ops lists its functions by position. Several members share a signature, such as
  // this one and avdt_close_req, so a swapped pair would still compile and call the wrong
  // function.
  UINT16 (*avdt_remove_stream)(UINT8 handle);
  UINT16 (*avdt_connect_req)(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK p_cback);
  UINT16 (*avdt_disconnect_req)(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK p_cback);
  UINT16 (*avdt_discover_req)(const BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                              tAVDT_CTRL_CBACK p_cback);
  UINT16 (*avdt_get_cap_req)(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback);
  // Same signature as the request above. Get All Capabilities came with AVDTP 1.3, so an older
  // peer may not understand it.
  UINT16 (*avdt_get_all_cap_req)(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback);
  UINT16 (*avdt_open_req)(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg);
  UINT16 (*avdt_config_rsp)(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
  UINT16 (*avdt_close_req)(UINT8 handle);
  // Takes an array of handles, so several streams can be suspended by one request, just as
  // avdt_start_req can start them.
  UINT16 (*avdt_suspend_req)(const UINT8 *p_handles, UINT8 num_handles);
  UINT16 (*avdt_security_req)(UINT8 handle, UINT8 *p_data, UINT16 len);
  UINT16 (*avdt_security_rsp)(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 *p_data, UINT16 len);
  UINT16 (*avdt_get_l2cap_channel)(UINT8 handle);
  // A2DP
  tA2D_STATUS (*a2d_add_record)(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                                UINT16 features, UINT32 sdp_handle);
  tA2D_STATUS (*a2d_find_service)(UINT16 service_uuid, const BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                                  tA2D_FIND_CBACK *p_cback);
  // AVRCP
  UINT16 (*avrc_open)(UINT8 *p_handle, const tAVRC_CONN_CB *p_ccb, const BD_ADDR peer_addr);
  UINT16 (*avrc_close)(UINT8 handle);
  // L2CAP
  BOOLEAN (*l2ca_set_flush_timeout)(const BD_ADDR bd_addr, UINT16 flush_tout);
  UINT8 (*l2ca_set_desire_role)(UINT8 new_role);
  BOOLEAN (*l2ca_set_tx_priority)(UINT16 cid, UINT8 priority);
  BOOLEAN (*l2ca_set_chnl_flushability)(UINT16 cid, BOOLEAN is_flushable);
  UINT16 (*l2ca_flush_channel)(UINT16 lcid, UINT16 num_to_flush);
  // Device manager
  UINT8 (*btm_get_role)(const BD_ADDR bd_addr, UINT8 *p_role);
  // The default passes a null third argument to BTM_SwitchRole. The outcome of a switch comes in
  // separately, as new role and HCI status, through bta_av_sys_rs_cback.
  UINT8 (*btm_switch_role)(const BD_ADDR bd_addr, UINT8 new_role);
  const UINT8 *(*btm_read_remote_features)(const BD_ADDR bd_addr);
  // SDP
  UINT32 (*sdp_create_record)(void);
  BOOLEAN (*sdp_delete_record)(UINT32 handle);
  // Streaming
  UINT16 (*avdt_start_req)(const UINT8 *p_handles, UINT8 num_handles);
  UINT16 (*avdt_write_req)(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
  BOOLEAN (*l2ca_set_acl_priority)(const BD_ADDR bd_addr, UINT8 priority);
  // Reconfiguration and the glue's drop notice
  UINT16 (*avdt_reconfig_req)(UINT8 handle, tAVDT_CFG *p_cfg);
  void (*co_audio_drop)(tBTA_AV_HNDL hndl);
};
extern const tBTA_AV_OPS bta_av_default_ops;
// Stores the pointer, not a copy, so the table must live as long as it is installed. There is no
// fallback per entry: a test's table must fill the members that the exercised code calls.
void bta_av_set_ops(const tBTA_AV_OPS *p_ops);
const tBTA_AV_OPS &bta_av_ops(void);
// The call-out table new stream blocks take (null restores the glue's).
void bta_av_set_co_funcs(const tBTA_AV_CO_FUNCTS *p_cos);

// ---- Main
BOOLEAN bta_av_hdl_event(BT_HDR *p_msg);
void bta_av_sm_execute(tBTA_AV_CB *p_cb, UINT16 event, const BT_HDR *p_msg);
// The parameter is 16 bits wide to take a message's layer_specific as it is.
tBTA_AV_SCB *bta_av_hndl_to_scb(UINT16 handle);
BOOLEAN bta_av_is_scb_opening(const tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_is_scb_incoming(const tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_is_rcfg_sst(const tBTA_AV_SCB *p_scb);
void bta_av_set_scb_sst_init(tBTA_AV_SCB *p_scb);
int bta_av_get_queue_sz(UINT8 index);
void bta_av_restore_switch(void);
// This handler and the next three get just the message, because their events belong to no state
// machine; the blocks they need must be reached through bta_av_cb.
void bta_av_dereg_comp(const BT_HDR *p_msg);
void bta_av_conn_chg(const BT_HDR *p_msg);
void bta_av_sig_chg(const BT_HDR *p_msg);
void bta_av_sig_timer(const BT_HDR *p_msg);
void bta_av_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_av_sys_rs_cback(tBTA_SYS_CONN_STATUS status, UINT8 new_role, UINT8 hci_status, const BD_ADDR peer);
void bta_av_sco_chg_cback(tBTA_SYS_CONN_STATUS status, UINT8 num_sco_links, UINT8 app_id, const BD_ADDR peer);
void bta_av_acp_sig_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_av_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_av_report(tBTA_AV_EVT event, tBTA_AV *p_data);
tBTA_AV_LCB *bta_av_find_lcb(const BD_ADDR addr, UINT8 op);
constexpr UINT8 BTA_AV_LCB_FREE = 0;
constexpr UINT8 BTA_AV_LCB_FIND = 1;

// ---- Stream machine
void bta_av_ssm_execute(tBTA_AV_SCB *p_scb, UINT16 event, const BT_HDR *p_msg);
// AVDTP's callback has no argument for the stream slot, so each slot has a function of its own,
// and bta_av_proc_stream_evt takes the slot as index. A higher BTA_AV_NUM_STRS needs another such
// function and another entry in bta_av_dt_cback.
void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
extern const tAVDT_CTRL_CBACK bta_av_dt_cback[BTA_AV_NUM_STRS];
void bta_av_proc_stream_evt(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, const tAVDT_CTRL *p_data,
                            int index);
// Gives the size of the record that belongs to an event. Copying a whole tAVDT_CTRL instead could
// read beyond a smaller record.
size_t bta_av_avdt_evt_size(UINT8 event);
void bta_av_a2d_sdp_cback(BOOLEAN found, tA2D_SERVICE *p_service);
void bta_av_a2dp_report_cback(UINT8 handle, UINT8 type, void *p_data);
UINT16 bta_av_chk_mtu(const tBTA_AV_SCB *p_scb, UINT16 mtu);
constexpr UINT8 BTA_AV_NUM_ACTIONS = 48;
// Equals 48, one past the last action slot, 47. It marks an empty action column and must be tested
// for before the action table is indexed.
constexpr UINT8 BTA_AV_SIGNORE = BTA_AV_NUM_ACTIONS;
extern const tBTA_AV_ACT bta_av_a2d_action[BTA_AV_NUM_ACTIONS];
// The stream tables: one row per event 0x1209 .. 0x122A, {action, action, next state}.
typedef UINT8 tBTA_AV_SST_ROW[3];
// Indexed by state, then by row. In BTA_AV_OPENING_SST, 2, the event BTA_AV_STR_DISC_OK_EVT,
// 0x1216, uses row 0x1216 - 0x1209 = 13: bta_av_sst_tbl[2][13] gives two action slots and the next
// state.
extern const tBTA_AV_SST_ROW *const bta_av_sst_tbl[BTA_AV_NUM_SST];

// Actions of the stream machine (slot order of bta_av_a2d_action).
void bta_av_do_disc_a2d(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
// The place in this list is the slot number in the state tables: bta_av_do_disc_a2d is 0, this one
// 1 and bta_av_open_at_inc 47. Inserting in the middle renumbers the later actions, so the tables
// would have to follow.
void bta_av_cleanup(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_free_sdb(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_config_ind(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_disconnect_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_security_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_security_rsp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_setconfig_rsp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_st_rc_timer(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_str_opened(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_security_ind(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_security_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_do_close(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_connect_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_sdp_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_disc_results(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_disc_res_as_acp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_open_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_getcap_results(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_setconfig_rej(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_discover_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_conn_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_do_start(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_str_stopped(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_reconfig(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_data_path(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_start_ok(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_start_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_str_closed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_clr_cong(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_suspend_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_str_ok(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_connect(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_discntd(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_suspend_cont(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_rcfg_open(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_security_rej(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_open_rc(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_chk_2nd_start(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_save_caps(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_set_use_rc(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_cco_close(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_switch_role(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_role_res(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_delay_co(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);
void bta_av_open_at_inc(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg);

// Streaming and role helpers.
BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB *p_scb, UINT8 bits);
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_chk_start(tBTA_AV_SCB *p_scb);
void bta_av_stream_chg(tBTA_AV_SCB *p_scb, BOOLEAN started);
void bta_av_dup_audio_buf(tBTA_AV_SCB *p_scb, const BT_HDR *p_buf);
void bta_av_free_a2d_queue(tBTA_AV_SCB *p_scb);

// ---- Remote control (main-machine actions and helpers)
void bta_av_disable(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
// Remote-control actions of the main machine take the module's block instead of a stream block,
// since a control connection can exist without a stream.
void bta_av_rc_opened(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_remote_cmd(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_vendor_cmd(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_vendor_rsp(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_free_rsp(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_free_msg(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_meta_rsp(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_msg(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_close(tBTA_AV_CB *p_cb, const BT_HDR *p_msg);
void bta_av_rc_disc_done(const BT_HDR *p_msg);
void bta_av_rc_closed(const BT_HDR *p_msg);
UINT8 bta_av_rc_create(tBTA_AV_CB *p_cb, UINT8 role, UINT8 shdl, UINT8 lidx);
void bta_av_del_rc(tBTA_AV_RCB *p_rcb);
tBTA_AV_RCB *bta_av_get_rcb_by_shdl(UINT8 shdl);
void bta_av_rc_disc(UINT8 disc);
void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *peer_addr);
// The received record is copied into a tBTA_AV_RC_MSG with its data behind it, so the later action
// doesn't depend on AVRCP's buffer.
void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg);
void bta_av_avrc_sdp_cback(UINT16 status);
tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid);
// Sets both channel bits, while an audio handle has 0x40 and a video handle 0x80, so the value
// can't be mistaken for a stream handle. Index 2 gives 0xC2; the four remote-control blocks span
// 0xC0 to 0xC3.
constexpr UINT8 BTA_AV_RC_ONLY_DISC = 0xC0;  // disc: an rc-only peer's search, | rc index

// Pass-through operations answered ACCEPTED: bit b of word w for operation id 16·w + b.
constexpr int BTA_AV_RC_ID_WORDS = 8;
// Operation 0x44, play, is word 4, bit 4; word 4 is 0x1B70, so the bit is set and play is
// accepted. For 0x47, bit 7 is clear. The eight words cover ids 0 to 127, so a larger id would
// index past the end.
extern const UINT16 bta_av_rc_id[BTA_AV_RC_ID_WORDS];
extern const UINT16 *p_bta_av_rc_id;
// Operations answered INTERIM when the default pass-through response is 15 (none configured).
extern const UINT16 *p_bta_av_rc_id_ac;

// ---- Seam: AVRCP's frame senders and its SDP search, for the remote-control actions
// (null restores the defaults).
struct tBTA_AV_RC_OPS {
  UINT16 (*pass_cmd)(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
  UINT16 (*pass_rsp)(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
  UINT16 (*vendor_cmd)(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
  UINT16 (*vendor_rsp)(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
  // Sends metadata commands and responses alike; ctype tells which one the packet is.
  UINT16 (*msg_req)(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt);
  UINT16 (*find_service)(UINT16 service_uuid, const BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS *p_db,
                         tAVRC_FIND_CBACK *p_cback);
};
extern const tBTA_AV_RC_OPS bta_av_default_rc_ops;
// Independent of bta_av_set_ops, which covers opening and closing AVRCP connections. A test that
// replaces one table still runs the default functions of the other.
void bta_av_set_rc_ops(const tBTA_AV_RC_OPS *p_ops);
const tBTA_AV_RC_OPS &bta_av_rc_ops(void);
