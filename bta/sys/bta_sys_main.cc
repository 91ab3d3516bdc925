/*
 * Brings up the application layer's system manager and binds it to the stack below. Device, class
 * and module enable calls go through a table of plain function pointers, with small adapters
 * supplying fixed arguments. The table in use sits behind one atomic pointer; setting null
 * restores the default table, so readers find a table at any time.
 */
#include "bta_ar_api.h"
#include "bta_dm_api.h"
#include "bta_fm_api.h"
#include "bta_fmtx_api.h"
#include "bta_gps_api.h"
#include "bta_sys_int.h"
#include "btm_api.h"
#include "zor_main.h"

namespace {
UINT8 device_reset() { return BTM_DeviceReset(nullptr); }
void register_dev_status(tBTA_SYS_DEV_STATUS_CB *p_cb) { BTM_RegisterForDeviceStatusNotif(p_cb); }
const UINT8 *read_dev_class() { return BTM_ReadDeviceClass(); }
UINT8 set_dev_class(const UINT8 dev_class[3]) { return BTM_SetDeviceClass(dev_class); }
UINT8 num_sco_links() { return BTM_GetNumScoLinks(); }
void bt_enable() { BTA_EnableBluetooth(nullptr); }
void bt_disable() { BTA_DisableBluetooth(); }
void fm_enable() { BTA_FmEnable(0, nullptr, 0); }
void fm_disable() { BTA_FmDisable(); }
void fmtx_enable() { BTA_FmtxEnable(nullptr); }
void fmtx_disable() { BTA_FmtxDisable(); }
void gps_enable() { BTA_GpsEnable(nullptr); }
void gps_disable() { BTA_GpsDisable(); }

constexpr tBTA_SYS_REG bta_sys_hw_reg = {bta_sys_sm_execute, nullptr};
}  // namespace

// Filled by position, and the enable and disable adapters share one signature, so two swapped
// names would still compile and call the wrong module.
const tBTA_SYS_OPS bta_sys_default_ops = {
    device_reset, register_dev_status, read_dev_class, set_dev_class, num_sco_links,
    bta_sys_hw_co_enable, bta_sys_hw_co_disable, bt_enable, bt_disable, fm_enable, fm_disable,
    fmtx_enable, fmtx_disable, gps_enable, gps_disable,
};

namespace {
std::atomic<const tBTA_SYS_OPS *> g_ops{&bta_sys_default_ops};
}  // namespace

void bta_sys_set_ops(const tBTA_SYS_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_sys_default_ops; }
const tBTA_SYS_OPS &bta_sys_ops(void) { return *g_ops.load(); }

void bta_sys_init(void) {
  // Must come before bta_sys_register: it empties the registry, so an earlier registration would
  // be lost.
  bta_sys_start();
  bta_sys_hw_reset_cb();
  bta_sys_conn_reset_cb();
  bta_sys_register(BTA_ID_SYS, &bta_sys_hw_reg);
  bta_sys_ops().register_dev_status(bta_sys_hw_btm_cback);
  bta_ar_init();
}

