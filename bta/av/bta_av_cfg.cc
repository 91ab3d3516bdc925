#include "a2d_api.h"
#include "avdt_api.h"
#include "avrc_api.h"
#include "btm_link_api.h"
#include "bta_av_int.h"
#include "l2c_api.h"
#include "sdp_api.h"

namespace {
// A locally administered OUI, which no vendor holds: this stack has no assigned company id.
constexpr UINT32 kCompanyId = 0x020000;
constexpr UINT32 kSigCompanyId = 0x001958;

const UINT32 bta_av_meta_caps_co_ids[] = {kSigCompanyId, kCompanyId};
const UINT8 bta_av_meta_caps_evt_ids[] = {1, 2, 8};

UINT8 get_role(const BD_ADDR bd_addr, UINT8 *p_role) { return BTM_GetRole(bd_addr, p_role); }
UINT8 switch_role(const BD_ADDR bd_addr, UINT8 new_role) { return BTM_SwitchRole(bd_addr, new_role, nullptr); }
const UINT8 *read_remote_features(const BD_ADDR bd_addr) { return BTM_ReadRemoteFeatures(bd_addr); }

const tBTA_AV_OPS *g_ops = &bta_av_default_ops;
}  // namespace

// No automatic flush for any number of audio streams.
const UINT16 bta_av_audio_flush_to[5] = {0, 0, 0, 0, 0};

const tBTA_AV_CFG bta_av_cfg = {
    kCompanyId,
    48,    // AVCTP control MTU
    1008,  // AVCTP browsing MTU
    2,     // controller categories
    1,     // target categories
    672,   // AVDTP signalling MTU
    668,   // audio media MTU
    bta_av_audio_flush_to,
    6,     // audio queue limit
    1008,  // video media MTU
    600,   // video flush time-out
    1,     // group navigation
    2,
    3,
    8,  // default pass-through response: not implemented
    bta_av_meta_caps_co_ids,
    bta_av_meta_caps_evt_ids,
    nullptr,  // no video streaming
    nullptr,
};
const tBTA_AV_CFG *p_bta_av_cfg = &bta_av_cfg;

const tBTA_AV_OPS bta_av_default_ops = {
    AVDT_CreateStream,
    AVDT_RemoveStream,
    AVDT_ConnectReq,
    AVDT_DisconnectReq,
    AVDT_DiscoverReq,
    AVDT_GetCapReq,
    AVDT_GetAllCapReq,
    AVDT_OpenReq,
    AVDT_ConfigRsp,
    AVDT_CloseReq,
    AVDT_SuspendReq,
    AVDT_SecurityReq,
    AVDT_SecurityRsp,
    AVDT_GetL2CapChannel,
    A2D_AddRecord,
    A2D_FindService,
    AVRC_Open,
    AVRC_Close,
    L2CA_SetFlushTimeout,
    L2CA_SetDesireRole,
    L2CA_SetTxPriority,
    L2CA_SetChnlFlushability,
    L2CA_FlushChannel,
    get_role,
    switch_role,
    read_remote_features,
    SDP_CreateRecord,
    SDP_DeleteRecord,
    AVDT_StartReq,
    AVDT_WriteReq,
    L2CA_SetAclPriority,
    AVDT_ReconfigReq,
    bta_av_co_audio_drop,
};
void bta_av_set_ops(const tBTA_AV_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_av_default_ops; }
const tBTA_AV_OPS &bta_av_ops(void) { return *g_ops; }

namespace {
// The pass-through operations this target accepts, as AV/C operation ids.
constexpr UINT8 kRcIds[] = {
    0x00, 0x01, 0x02, 0x03, 0x04,  // select, up, down, left, right
    0x09,                          // root menu
    0x30, 0x31,                    // channel up, down
    0x44, 0x45, 0x46, 0x48, 0x49,  // play, stop, pause, rewind, fast forward
    0x4B, 0x4C,                    // forward, backward
};
struct RcIdWords {
  UINT16 w[BTA_AV_RC_ID_WORDS];
};
constexpr RcIdWords rc_id_words() {
  RcIdWords t{};
  for (UINT8 id : kRcIds) t.w[id / 16] = static_cast<UINT16>(t.w[id / 16] | (1u << (id % 16)));
  return t;
}
constexpr RcIdWords kRcIdWords = rc_id_words();
static_assert(kRcIdWords.w[0] == 0x021F && kRcIdWords.w[3] == 0x0003 && kRcIdWords.w[4] == 0x1B70);
}  // namespace

// Declared extern in bta_av_int.h, so this constexpr table keeps external linkage.
constexpr UINT16 bta_av_rc_id[BTA_AV_RC_ID_WORDS] = {kRcIdWords.w[0], kRcIdWords.w[1], kRcIdWords.w[2],
                                                 kRcIdWords.w[3], kRcIdWords.w[4], kRcIdWords.w[5],
                                                 kRcIdWords.w[6], kRcIdWords.w[7]};
const UINT16 *p_bta_av_rc_id = bta_av_rc_id;
const UINT16 *p_bta_av_rc_id_ac = nullptr;
