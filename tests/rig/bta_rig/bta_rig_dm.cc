#include "bta_rig_dm.h"

#include <cstdio>
#include <cstring>

#include "hcicmds.h"
#include "kit_hex.h"

namespace bta_rig {

DmFakes *dm = nullptr;

namespace {
void rec(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
  char t[96];
  std::snprintf(t, sizeof(t), fmt, a, b, c);
  rig->calls.push_back(t);
}

tBTM_STATUS set_dev_class(const UINT8 c[3]) {
  rig->calls.push_back("BTM_SetDeviceClass " + kit::hex(c, 3));
  return BTM_SUCCESS;
}
void set_link_super_tout(UINT16 t) { rec("BTM_SetDefaultLinkSuperTout %u", t); }
tBTM_STATUS write_page_timeout(UINT16 t) {
  rec("BTM_WritePageTimeout %u", t);
  return BTM_SUCCESS;
}
void set_default_link_policy(UINT16 s) { rec("BTM_SetDefaultLinkPolicy 0x%04X", s); }
tBTM_STATUS reg_busy_level(tBTM_BL_CHANGE_CB *p_cb, UINT8 *, UINT16 mask) {
  rec("BTM_RegBusyLevelNotif 0x%04X", mask);
  dm->bl_cb = p_cb;
  return BTM_SUCCESS;
}
void get_local_addr(BD_ADDR bd) { std::memcpy(bd, dm->local_addr, BD_ADDR_LEN); }
BOOLEAN ext_create_record() {
  rec("TVB_ExtCreateRecord");
  return dm->ext_record;
}
BOOLEAN set_idle_timeout(const BD_ADDR bd, UINT16 t) {
  rig->calls.push_back("L2CA_SetIdleTimeoutByBdAddr " + kit::hex(bd, 6) + " " + std::to_string(t));
  return TRUE;
}
tBTM_STATUS set_disc(UINT16 m, UINT16 w, UINT16 i) {
  rec("BTM_SetDiscoverability %u %u %u", m, w, i);
  return BTM_SUCCESS;
}
tBTM_STATUS set_conn(UINT16 m, UINT16 w, UINT16 i) {
  rec("BTM_SetConnectability %u %u %u", m, w, i);
  return BTM_SUCCESS;
}
UINT16 num_acl_links() { return dm->acl_links; }
tBTM_STATUS remove_acl(const BD_ADDR bd) {
  rig->calls.push_back("btm_remove_acl " + kit::hex(bd, 6));
  return BTM_CMD_STARTED;
}
tBTM_STATUS set_local_name(const char *p) {
  rig->calls.push_back(std::string("BTM_SetLocalDeviceName ") + p);
  dm->local_name = p;
  return BTM_SUCCESS;
}
tBTM_STATUS read_local_name(char **pp) {
  if (!dm->name_readable) {
    *pp = nullptr;
    return BTM_DEV_RESET;
  }
  *pp = dm->local_name.data();
  return BTM_SUCCESS;
}
tBTM_STATUS write_inq_tx_power(INT8 p) {
  rig->calls.push_back("BTM_WriteInquiryTxPower " + std::to_string(p));
  return dm->tx_power_result;
}
tBTM_STATUS set_afh_channels(UINT8 f, UINT8 l) {
  rec("BTM_SetAfhChannels %u %u", f, l);
  return BTM_SUCCESS;
}
tBTM_STATUS reg_wifi(void *, void *p_arg) {
  rec("BTM_RegForWifiChanNotif %u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_arg)));
  return BTM_MODE_UNSUPPORTED;
}
tBTM_STATUS enable_test_mode() {
  rec("BTM_EnableTestMode");
  return BTM_SUCCESS;
}
tBTM_STATUS device_reset() {
  rec("BTM_DeviceReset(dm)");
  return BTM_CMD_STARTED;
}
tBTM_STATUS set_afh_assessment(UINT8 m) {
  rec("BTM_SetAfhChannelAssessment %u", m);
  return BTM_SUCCESS;
}
BOOLEAN is_device_up() { return dm->device_up; }
tBTM_STATUS write_eir(BT_HDR *p) {
  rec("BTM_WriteEIR");
  const UINT8 *e = p->data + HCIC_EIR_DATA_OFFSET;
  dm->eirs.emplace_back(e, e + HCIC_EIR_LEN);
  GKI_freebuf(p);
  return BTM_SUCCESS;
}
tSDP_STATUS set_local_di(const tSDP_DI_RECORD *p, UINT32 *p_handle) {
  rec("SDP_SetLocalDiRecord primary=%u", p->primary_record);
  if (dm->di_result == SDP_SUCCESS) *p_handle = dm->next_di_handle++;
  return dm->di_result;
}
tSDP_STATUS get_local_di(tSDP_DI_GET_RECORD *, UINT32 *) { return SDP_NO_DI_RECORD_FOUND; }
tSDP_STATUS get_di(UINT8, tSDP_DI_GET_RECORD *, tSDP_DISCOVERY_DB *) { return SDP_NO_DI_RECORD_FOUND; }

constexpr tBTA_DM_OPS kDmOps = {
    set_dev_class,    set_link_super_tout, write_page_timeout, set_default_link_policy, reg_busy_level,
    get_local_addr,   ext_create_record,   set_idle_timeout,   set_disc,                set_conn,
    num_acl_links,    remove_acl,          set_local_name,     read_local_name,         write_inq_tx_power,
    set_afh_channels, reg_wifi,            enable_test_mode,   device_reset,            set_afh_assessment,
    is_device_up,     write_eir,           set_local_di,       get_local_di,            get_di,
};
}  // namespace

DmFakes::DmFakes() {
  dm = this;
  rig->on_btu(bta_dm_reset_cb);
  bta_dm_set_ops(&kDmOps);
}

DmFakes::~DmFakes() {
  rig->on_btu(bta_dm_reset_cb);
  bta_dm_set_ops(nullptr);
  dm = nullptr;
}

void DmFakes::link(const BD_ADDR bd, bool up) {
  rig->on_btu([&] {
    tBTM_BL_EVENT_DATA d{};
    d.event = up ? BTM_BL_CONN_EVT : BTM_BL_DISCN_EVT;
    d.p_bda = bd;
    if (bl_cb != nullptr) bl_cb(&d);
  });
}

}  // namespace bta_rig
