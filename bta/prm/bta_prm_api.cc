#include <cstring>

#include "bta_prm_int.h"

void BTA_PatchRam(tBTA_PRM_CBACK *p_cb, const char *p_name, UINT8 fs_app_id, UINT32 address) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_PRM, &bta_prm_reg);
  GKI_sched_unlock();
  BT_HDR *p_msg = bta_sys_get_msg(BTA_PRM_API_PATCHRAM_EVT, sizeof(tBTA_PRM_API_PATCHRAM));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PRM_API_PATCHRAM>(p_msg);
  p->p_cb = p_cb;
  p->p_name = nullptr;
  p->fs_app_id = fs_app_id;
  p->address = address;
  if (p_name != nullptr) {
    const size_t n = std::strlen(p_name);
    // A name no buffer can hold is dropped with the request, never cut or taken as "none".
    p->p_name = n < 0xFFFF ? static_cast<char *>(GKI_getbuf(static_cast<UINT16>(n + 1))) : nullptr;
    if (p->p_name == nullptr) {
      GKI_freebuf(p_msg);
      return;
    }
    std::memcpy(p->p_name, p_name, n + 1);
  }
  bta_sys_sendmsg(p_msg);
}
