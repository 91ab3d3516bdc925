/*
 * Lets modules 18 and 19 share one AVDTP registration, one AVCTP registration and the AVRCP
 * service records. Each module has a bit in the registered masks: the first bit set registers with
 * the stack through g_ops, and clearing the last one deregisters. AVDTP events arrive at one
 * callback, which passes them to both modules. The target record has a single owner, while the
 * controller record is shared by both. All state sits in bta_ar_cb, and bta_ar_init wipes it
 * without deregistering anything.
 */
#include <cstring>

#include "avct_api.h"
#include "avrc_api.h"
#include "bta_ar_api.h"
#include "bta_sys.h"
#include "sdp_api.h"

tBTA_AR_CB bta_ar_cb;

namespace {
constexpr UINT8 kIdAv = 18;
constexpr UINT8 kIdAvk = 19;
constexpr UINT16 kUuidTarget = 0x110C;
constexpr UINT16 kUuidCtrl = 0x110E;
constexpr UINT16 kUuidCtrlCt = 0x110F;
constexpr UINT16 kAttrSupportedFeatures = 0x0311;

void avct_register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) { AVCT_Register(mtu, mtu_br, sec_mask); }
void avct_deregister(void) { AVCT_Deregister(); }

// Never null, because bta_ar_set_ops puts the defaults in place of null, so callers do not check
// it.
const tBTA_AR_OPS *g_ops = &bta_ar_default_ops;

// 18 gives 1, 19 gives 2 and any other id gives 0, on which the callers return without effect. The
// mask less one is also the module's index in ct_categories.
UINT8 id_mask(UINT8 sys_id) {
  if (sys_id == kIdAv) return BTA_AR_AV_MASK;
  if (sys_id == kIdAvk) return BTA_AR_AVK_MASK;
  return 0;
}

// The record's supported features carry the OR of both modules' categories (big-endian u16).
void write_ct_categories(UINT16 categories) {
  // Built by shifts, so the high byte goes first on any host: 0x0143 is sent as 0x01, 0x43.
  const UINT8 be[2] = {static_cast<UINT8>(categories >> 8), static_cast<UINT8>(categories)};
  g_ops->sdp_add_attribute(bta_ar_cb.sdp_ct_handle, kAttrSupportedFeatures, UINT_DESC_TYPE, 2, be);
}
}  // namespace

const tBTA_AR_OPS bta_ar_default_ops = {
    AVDT_Register, AVDT_Deregister, avct_register, avct_deregister,
    SDP_CreateRecord, SDP_DeleteRecord, SDP_AddAttribute, AVRC_AddRecord,
};
void bta_ar_set_ops(const tBTA_AR_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_ar_default_ops; }

void bta_ar_init(void) { bta_ar_cb = tBTA_AR_CB{}; }

void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  // Both callbacks get the same p_data, so a change made by the first is seen by the second.
  if (bta_ar_cb.p_av_conn_cback != nullptr) bta_ar_cb.p_av_conn_cback(handle, bd_addr, event, p_data);
  if (bta_ar_cb.p_avk_conn_cback != nullptr) bta_ar_cb.p_avk_conn_cback(handle, bd_addr, event, p_data);
}

void bta_ar_reg_avdt(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback, UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0) return;
  // The callback is stored before the stack registration, so an event raised during that call
  // already finds it.
  if (sys_id == kIdAv) bta_ar_cb.p_av_conn_cback = p_cback;
  else bta_ar_cb.p_avk_conn_cback = p_cback;
  // Only the first user's p_reg reaches the stack; a second user just adds its callback and bit.
  if (bta_ar_cb.avdt_registered == 0) g_ops->avdt_register(p_reg, bta_ar_avdt_cback);
  bta_ar_cb.avdt_registered |= mask;
}

void bta_ar_dereg_avdt(UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0) return;
  if (sys_id == kIdAv) bta_ar_cb.p_av_conn_cback = nullptr;
  else bta_ar_cb.p_avk_conn_cback = nullptr;
  // The old mask tells a last release from a call with nothing registered: 1 to 0 deregisters, 0
  // to 0 does not, and 3 to 2 keeps AVDTP for module 19.
  const UINT8 was = bta_ar_cb.avdt_registered;
  bta_ar_cb.avdt_registered &= static_cast<UINT8>(~mask);
  if (was != 0 && bta_ar_cb.avdt_registered == 0) g_ops->avdt_deregister();
}

void bta_ar_avdt_conn(UINT8 sys_id, const BD_ADDR bd_addr) {
  tAVDT_CTRL data;
  std::memset(&data, 0, sizeof(data));
  // The callback type takes a non-const address, so it gets a local copy, valid only during the
  // call.
  BD_ADDR peer;
  std::memcpy(peer, bd_addr, BD_ADDR_LEN);
  tAVDT_CTRL_CBACK other = nullptr;
  if (sys_id == kIdAv) other = bta_ar_cb.p_avk_conn_cback;
  else if (sys_id == kIdAvk) other = bta_ar_cb.p_av_conn_cback;
  if (other != nullptr) other(0, peer, BTA_AR_AVDT_CONN_EVT, &data);
}

void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0) return;
  // The MTUs and security mask of the first user stay in force for the second.
  if (bta_ar_cb.avct_registered == 0) g_ops->avct_register(mtu, mtu_br, sec_mask);
  bta_ar_cb.avct_registered |= mask;
}

void bta_ar_dereg_avct(UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0) return;
  const UINT8 was = bta_ar_cb.avct_registered;
  bta_ar_cb.avct_registered &= static_cast<UINT8>(~mask);
  if (was != 0 && bta_ar_cb.avct_registered == 0) g_ops->avct_deregister();
}

void bta_ar_reg_avrc(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                     UINT16 categories, UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0 || categories == 0) return;
  if (service_uuid == kUuidTarget) {
    // First come, first served: while a target record exists, a further registration is dropped,
    // categories included.
    if (bta_ar_cb.sdp_tg_handle != 0) return;
    bta_ar_cb.tg_registered = mask;
    bta_ar_cb.sdp_tg_handle = g_ops->sdp_create_record();
    g_ops->avrc_add_record(service_uuid, p_service_name, p_provider_name, categories, bta_ar_cb.sdp_tg_handle);
    bta_sys_add_uuid(service_uuid);
  } else if (service_uuid == kUuidCtrl || service_uuid == kUuidCtrlCt) {
    // Replaces only this module's share. With 0x0001 from module 18 and 0x0002 from module 19 the
    // record carries 0x0003.
    bta_ar_cb.ct_categories[mask - 1] = categories;
    const UINT16 all = bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1];
    if (bta_ar_cb.sdp_ct_handle != 0) {
      write_ct_categories(all);
    } else {
      bta_ar_cb.sdp_ct_handle = g_ops->sdp_create_record();
      g_ops->avrc_add_record(service_uuid, p_service_name, p_provider_name, all, bta_ar_cb.sdp_ct_handle);
      bta_sys_add_uuid(service_uuid);
    }
  }
}

void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id) {
  const UINT8 mask = id_mask(sys_id);
  if (mask == 0) return;
  if (service_uuid == kUuidTarget) {
    // Only the owner may delete the record. A repeated call also stops here, since 0 never equals
    // a valid mask.
    if (bta_ar_cb.tg_registered != mask) return;
    bta_ar_cb.tg_registered = 0;
    g_ops->sdp_delete_record(bta_ar_cb.sdp_tg_handle);
    bta_ar_cb.sdp_tg_handle = 0;
    bta_sys_remove_uuid(service_uuid);
  } else if (service_uuid == kUuidCtrl) {
    if (bta_ar_cb.sdp_ct_handle == 0) return;
    bta_ar_cb.ct_categories[mask - 1] = 0;
    // What the other module still needs: from 0x0003, releasing 0x0001 leaves 0x0002, which is
    // rewritten; only 0 deletes the record.
    const UINT16 left = bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1];
    if (left != 0) {
      write_ct_categories(left);
    } else {
      g_ops->sdp_delete_record(bta_ar_cb.sdp_ct_handle);
      bta_ar_cb.sdp_ct_handle = 0;
      bta_sys_remove_uuid(service_uuid);
    }
  }
}
