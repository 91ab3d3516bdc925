// The audio gateway module: the phone side of the headset and hands-free profiles (two
// gateway instances, the AT dialogue, SCO audio). Its API posts messages; the work runs on
// the BTU task.
#pragma once
#include "bt_types.h"
#include "btm_api.h"

typedef UINT32 tBTA_AG_FEAT;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_3WAY = 0x00000001;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_ECNR = 0x00000002;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_VREC = 0x00000004;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_INBAND = 0x00000008;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_VTAG = 0x00000010;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_REJECT = 0x00000020;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_ECS = 0x00000040;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_ECC = 0x00000080;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_EXTERR = 0x00000100;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_WBS = 0x00000200;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_DIALV = 0x00000400;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_BTRH = 0x00010000;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_UNAT = 0x00020000;
constexpr tBTA_AG_FEAT BTA_AG_FEAT_NOSCO = 0x00040000;
constexpr tBTA_AG_FEAT BTA_AG_BSRF_FEAT_SPEC = 0x000007FF;  // the bits sent in "+BRSF: "

// Peer (hands-free) feature bits the gateway reads.
constexpr UINT16 BTA_AG_PEER_FEAT_ECNR = 0x0001;
constexpr UINT16 BTA_AG_PEER_FEAT_3WAY = 0x0002;
constexpr UINT16 BTA_AG_PEER_FEAT_CLI = 0x0004;
constexpr UINT16 BTA_AG_PEER_FEAT_VREC = 0x0008;
constexpr UINT16 BTA_AG_PEER_FEAT_VOL = 0x0010;
constexpr UINT16 BTA_AG_PEER_FEAT_ECS = 0x0020;
constexpr UINT16 BTA_AG_PEER_FEAT_ECC = 0x0040;
constexpr UINT16 BTA_AG_PEER_FEAT_CODEC = 0x0080;
constexpr UINT16 BTA_AG_PEER_FEAT_VOIP = 0x0100;

// Services (tBTA_SERVICE_MASK bits) and ids.
constexpr UINT32 BTA_HSP_SERVICE_MASK = 0x00000020;
constexpr UINT32 BTA_HFP_SERVICE_MASK = 0x00000040;
constexpr UINT8 BTA_HSP_SERVICE_ID = 5;
constexpr UINT8 BTA_HFP_SERVICE_ID = 6;
constexpr UINT8 BTA_AG_NUM_IDX = 2;  // service index 0 headset, 1 hands-free
constexpr UINT8 BTA_AG_NUM_SCB = 2;
constexpr UINT16 BTA_AG_HANDLE_ALL = 0xFFFF;
constexpr UINT8 BTA_AG_PARSE = 0;
constexpr UINT8 BTA_AG_PASS_THROUGH = 1;

typedef UINT8 tBTA_AG_STATUS;
constexpr tBTA_AG_STATUS BTA_AG_SUCCESS = 0;
constexpr tBTA_AG_STATUS BTA_AG_FAIL_SDP = 1;
constexpr tBTA_AG_STATUS BTA_AG_FAIL_RFCOMM = 2;

typedef UINT8 tBTA_AG_EVT;
enum : tBTA_AG_EVT {
  BTA_AG_ENABLE_EVT = 0,
  BTA_AG_REGISTER_EVT = 1,
  BTA_AG_OPEN_EVT = 2,
  BTA_AG_CLOSE_EVT = 3,
  BTA_AG_CONN_EVT = 4,
  BTA_AG_AUDIO_OPEN_EVT = 5,
  BTA_AG_AUDIO_CLOSE_EVT = 6,
  BTA_AG_SPK_EVT = 7,
  BTA_AG_MIC_EVT = 8,
  BTA_AG_AT_CKPD_EVT = 9,
  BTA_AG_AT_A_EVT = 10,
  BTA_AG_AT_D_EVT = 11,
  BTA_AG_AT_CHLD_EVT = 12,
  BTA_AG_AT_CHUP_EVT = 13,
  BTA_AG_AT_CIND_EVT = 14,
  BTA_AG_AT_VTS_EVT = 15,
  BTA_AG_AT_BINP_EVT = 16,
  BTA_AG_AT_BLDN_EVT = 17,
  BTA_AG_AT_BVRA_EVT = 18,
  BTA_AG_AT_NREC_EVT = 19,
  BTA_AG_AT_CNUM_EVT = 20,
  BTA_AG_AT_BTRH_EVT = 21,
  BTA_AG_AT_CLCC_EVT = 22,
  BTA_AG_AT_COPS_EVT = 23,
  BTA_AG_AT_UNAT_EVT = 24,
  BTA_AG_AT_CBC_EVT = 25,
};

constexpr size_t BTA_AG_AT_MAX_LEN = 512;

struct tBTA_AG_HDR {
  UINT16 handle;
  UINT8 app_id;
};
struct tBTA_AG_OPEN {
  tBTA_AG_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service_id;
  tBTA_AG_STATUS status;
};
struct tBTA_AG_CONN {
  tBTA_AG_HDR hdr;
  UINT16 peer_feat;
};
struct tBTA_AG_VAL {
  tBTA_AG_HDR hdr;
  char str[BTA_AG_AT_MAX_LEN + 1];
  UINT16 num;
  UINT8 idx;
};
union tBTA_AG {
  tBTA_AG_HDR hdr;
  tBTA_AG_OPEN open;
  tBTA_AG_CONN conn;
  tBTA_AG_VAL val;
};
typedef void(tBTA_AG_CBACK)(tBTA_AG_EVT event, tBTA_AG *p_data);

// Results of BTA_AgResult.
typedef UINT8 tBTA_AG_RES;
enum : tBTA_AG_RES {
  BTA_AG_SPK_RES = 0,
  BTA_AG_MIC_RES = 1,
  BTA_AG_INBAND_RING_RES = 2,
  BTA_AG_CIND_RES = 3,
  BTA_AG_BINP_RES = 4,
  BTA_AG_IND_RES = 5,
  BTA_AG_BVRA_RES = 6,
  BTA_AG_CNUM_RES = 7,
  BTA_AG_BTRH_RES = 8,
  BTA_AG_CLCC_RES = 9,
  BTA_AG_COPS_RES = 10,
  BTA_AG_IN_CALL_RES = 11,
  BTA_AG_IN_CALL_CONN_RES = 12,
  BTA_AG_CALL_WAIT_RES = 13,
  BTA_AG_OUT_CALL_ORIG_RES = 14,
  BTA_AG_OUT_CALL_ALERT_RES = 15,
  BTA_AG_OUT_CALL_CONN_RES = 16,
  BTA_AG_CALL_CANCEL_RES = 17,
  BTA_AG_END_CALL_RES = 18,
  BTA_AG_IN_CALL_HELD_RES = 19,
  BTA_AG_UNAT_RES = 20,
};
struct tBTA_AG_IND {
  UINT16 id;
  UINT16 value;
};
struct tBTA_AG_RES_DATA {
  char str[BTA_AG_AT_MAX_LEN + 1];
  tBTA_AG_IND ind;
  UINT16 num;
  UINT16 audio_handle;  // the block that should carry the call's audio, 0 none
  UINT16 errcode;
  UINT8 ok_flag;  // 0 nothing more, 1 OK afterwards, 2 an error with errcode instead
  BOOLEAN state;
};
static_assert(sizeof(tBTA_AG_RES_DATA) == 526, "the result data is copied whole");
constexpr UINT8 BTA_AG_OK_DONE = 0;
constexpr UINT8 BTA_AG_OK_CONTINUE = 1;
constexpr UINT8 BTA_AG_OK_ERROR = 2;

// Audio states given to bta_ag_co_audio_state.
constexpr UINT8 BTA_AG_CO_AUD_STATE_OFF = 0;
constexpr UINT8 BTA_AG_CO_AUD_STATE_OFF_XFER = 1;
constexpr UINT8 BTA_AG_CO_AUD_STATE_ON = 2;
constexpr UINT8 BTA_AG_CO_AUD_STATE_SETUP = 3;

constexpr size_t BTA_SERVICE_NAME_LEN = 35;

void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK *p_cback);
void BTA_AgDisable(void);
void BTA_AgRegister(UINT32 services, UINT8 sec_mask, tBTA_AG_FEAT features, const char *p_service_names[2],
                    UINT8 app_id);
void BTA_AgDeregister(UINT16 handle);
void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
void BTA_AgClose(UINT16 handle);
void BTA_AgAudioOpen(UINT16 handle);
void BTA_AgAudioClose(UINT16 handle);
void BTA_AgResult(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data);
void BTA_AgSetCodec(UINT16 handle, UINT16 codec);

// Call-ins of the application in pass-through mode.
void bta_ag_ci_rx_write(UINT16 handle, const char *p_data, UINT16 len);
void bta_ag_ci_slc_ready(UINT16 handle);

// Read from any task: one atomic snapshot of the SCO state and its owner.
BOOLEAN bta_ag_sco_is_opening_handle(UINT16 handle);
// Custom eSCO parameters (set TRUE) or back to the defaults (FALSE).
void bta_ag_set_esco_param(BOOLEAN set_reset, const tBTM_ESCO_PARAMS *p_param);
