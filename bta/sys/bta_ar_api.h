// The shared audio/video registration: AVDTP, AVCTP and the AVRCP records are registered
// once for the AV source (module 18) and an audio sink module (19), and released by the
// last user.
#pragma once
#include "avdt_api.h"
#include "bt_types.h"

// The link-taken notice: one above the last AVDTP event.
constexpr UINT8 BTA_AR_AVDT_CONN_EVT = AVDT_DELAY_REPORT_CFM_EVT + 1;

constexpr UINT8 BTA_AR_AV_MASK = 0x01;   // module 18
constexpr UINT8 BTA_AR_AVK_MASK = 0x02;  // module 19

struct tBTA_AR_CB {
  tAVDT_CTRL_CBACK p_av_conn_cback;
  tAVDT_CTRL_CBACK p_avk_conn_cback;
  UINT8 avdt_registered;
  UINT8 avct_registered;
  UINT32 sdp_tg_handle;
  UINT32 sdp_ct_handle;
  UINT16 ct_categories[2];
  UINT8 tg_registered;  // owner of the target record: 1 module 18, 2 module 19
};
extern tBTA_AR_CB bta_ar_cb;

void bta_ar_init(void);
void bta_ar_reg_avdt(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback, UINT8 sys_id);
void bta_ar_dereg_avdt(UINT8 sys_id);
void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_ar_avdt_conn(UINT8 sys_id, const BD_ADDR bd_addr);
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id);
void bta_ar_dereg_avct(UINT8 sys_id);
void bta_ar_reg_avrc(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                     UINT16 categories, UINT8 sys_id);
void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id);

// ---- Seam: the protocol layers the registration drives. Production runs the defaults; a
// test installs its own table at run time (null restores them).
struct tBTA_AR_OPS {
  void (*avdt_register)(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback);
  void (*avdt_deregister)(void);
  void (*avct_register)(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
  void (*avct_deregister)(void);
  UINT32 (*sdp_create_record)(void);
  BOOLEAN (*sdp_delete_record)(UINT32 handle);
  BOOLEAN (*sdp_add_attribute)(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                               const UINT8 *p_val);
  UINT16 (*avrc_add_record)(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                            UINT16 categories, UINT32 sdp_handle);
};
extern const tBTA_AR_OPS bta_ar_default_ops;
void bta_ar_set_ops(const tBTA_AR_OPS *p_ops);
