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
