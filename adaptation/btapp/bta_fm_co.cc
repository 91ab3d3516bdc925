// The FM receiver's RDS call-outs: initialise, register, reset and feed the decoder, whose
// events go to the FM glue and then to a callback a test or tool sets (bta_fm_co_rds_cback).
#include "bta_fm_co.h"

#include "btapp_fm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bt_trace.h"
#include "vex_cfg.h"

tBTA_FM_CO_REC bta_fm_co_rec;
std::atomic<tBTA_FM_CO_HOOK *> bta_fm_co_hook{nullptr};
std::atomic<tBTA_FM_RDS_CBACK *> bta_fm_co_rds_cback{nullptr};
std::atomic<UINT32> bta_fm_co_rds_mask{BTA_FM_CO_RDS_MASK};

namespace {

// "service.zelk.fm.rds_mask" (decimal or 0x hex) picks the decoder's events when set; unset
// or not a 32-bit number, the mask a tool set (353 by default) stays.
UINT32 rds_mask() {
  char buf[VEX_CFG_VALUE_MAX] = {};
  vex_cfg_get_fm_property("service.zelk.fm.rds_mask", buf, "");
  if (buf[0] == '\0') return bta_fm_co_rds_mask.load();
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(buf, &end, 0);
  if (errno != 0 || end == buf || *end != '\0' || buf[0] == '-' || v > 0xFFFFFFFFull) {
    LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING,
           "bta_fm_co_init: service.zelk.fm.rds_mask \"%s\" is not a mask, 0x%X kept", buf, bta_fm_co_rds_mask.load());
    return bta_fm_co_rds_mask.load();
  }
  return static_cast<UINT32>(v);
}

void co_rds_cback(UINT8 event, tBTA_FM_RDS *p_data, UINT8 app_id) {
  btapp_fm_rdsp_cback(event, p_data, app_id);
  if (auto *cb = bta_fm_co_rds_cback.load()) cb(event, p_data, app_id);
}

}  // namespace

void bta_fm_co_init(UINT8 rbds) {
  ++bta_fm_co_rec.inits;
  bta_fm_co_rec.last_rbds = rbds;
  if (auto *h = bta_fm_co_hook.load()) h(0, &rbds, 1);
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(rbds, rds_mask(), co_rds_cback, BTA_FM_CO_RDS_APP);
  BTA_FmRDSResetDecoder(BTA_FM_CO_RDS_APP);
}

void bta_fm_co_close(void) {
  ++bta_fm_co_rec.closes;
  if (auto *h = bta_fm_co_hook.load()) h(1, nullptr, 0);
  BTA_FmRDSResetDecoder(BTA_FM_CO_RDS_APP);
}

void bta_fm_co_rds_data(UINT8 *p_data, UINT16 len) {
  ++bta_fm_co_rec.rds_calls;
  bta_fm_co_rec.rds_len = len < sizeof(bta_fm_co_rec.rds) ? len : sizeof(bta_fm_co_rec.rds);
  if (p_data != nullptr) std::memcpy(bta_fm_co_rec.rds, p_data, bta_fm_co_rec.rds_len);
  if (auto *h = bta_fm_co_hook.load()) h(2, p_data, len);
  BTA_FmRDSDecode(BTA_FM_CO_RDS_APP, p_data, len);
}
