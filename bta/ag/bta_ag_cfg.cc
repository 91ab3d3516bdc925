// The audio gateway's configuration, its constant tables and the default seams.
#include "bta_ag_int.h"
#include "btm_api.h"
#include "btm_link_api.h"

namespace {
// The quoted indicators are numbered from 1 by their place in the list: call is 1, callsetup 2 and
// callheld 7, the numbers the IND_ constants of the command handlers use. Moving an entry breaks
// that match.
const tBTA_AG_CFG bta_ag_cfg = {
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
    "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
    5000, 0x038F, "(0,1,1x,2,2x,3,4)", "(0,1,2,3,4)"};
}  // namespace
const tBTA_AG_CFG *p_bta_ag_cfg = &bta_ag_cfg;

// Entry 0 is the headset service and entry 1 the hands-free one, here and in the three tables
// below.
const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX] = {0x1112, 0x111F};
const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_ID, BTA_HFP_SERVICE_ID};
const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX] = {12, 29};
const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_MASK, BTA_HFP_SERVICE_MASK};

// Filled by position, so the entries must follow the member order of tBTA_AG_OPS.
const tBTA_AG_OPS bta_ag_default_ops = {
    SDP_CreateRecord,       SDP_DeleteRecord,        SDP_AddAttribute,
    SDP_AddServiceClassIdList, SDP_AddProfileDescriptorList, SDP_AddProtocolList,
    SDP_AddUuidSequence,    SDP_InitDiscoveryDb,     SDP_ServiceSearchAttributeRequest,
    SDP_CancelServiceSearch,
    SDP_FindServiceInDb,    SDP_FindProtocolListElemInRec, SDP_FindProfileVersionInRec,
    SDP_FindAttributeInRec, bta_sys_add_uuid,        bta_sys_remove_uuid,
    BTM_AllocateSCN,        BTM_FreeSCN,             BTM_SetSecurityLevel,
    BTM_SecClrService,      BTM_CreateSco,           BTM_RemoveSco,
    BTM_SetEScoMode,        BTM_RegForEScoEvts,      BTM_EScoConnRsp,
    BTM_ReadScoBdAddr};
namespace {
const tBTA_AG_OPS *ops = &bta_ag_default_ops;
}  // namespace
// Null restores the defaults. Only the pointer is kept, so a table passed in must outlive its use.
void bta_ag_set_ops(const tBTA_AG_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_ag_default_ops; }
const tBTA_AG_OPS &bta_ag_ops(void) { return *ops; }

const tBTA_AG_CO_OPS bta_ag_co_default_ops = {bta_ag_co_init, bta_ag_co_data_open, bta_ag_co_data_close,
                                              bta_ag_co_audio_state, bta_ag_co_tx_write};
namespace {
// Atomic, so one thread can swap the table while another reads it; a reference already handed out
// still points to the old table.
std::atomic<const tBTA_AG_CO_OPS *> co_ops{&bta_ag_co_default_ops};
}  // namespace
void bta_ag_co_set_ops(const tBTA_AG_CO_OPS *p_ops) { co_ops = p_ops != nullptr ? p_ops : &bta_ag_co_default_ops; }
const tBTA_AG_CO_OPS &bta_ag_co(void) { return *co_ops.load(); }
