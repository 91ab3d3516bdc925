// interim: the security manager is not built yet; its events are dropped, except the link events, which do the least the ACL part needs (see below).
#include <cstring>

#include "hcicmds.h"
#include "btm_int.h"
#include "btu_ext.h"

void btm_sec_auth_complete(UINT16, UINT8) {}
void btm_sec_encrypt_change(UINT16, UINT8, UINT8) {}
void btm_sec_mkey_comp_event(UINT16, UINT8, UINT8) {}
void btm_sec_pin_code_request(UINT8 *) {}
void btm_sec_link_key_request(UINT8 *) {}
void btm_sec_link_key_notification(UINT8 *, UINT8 *, UINT8) {}
void btm_sec_update_clock_offset(UINT16, UINT16) {}
void btm_create_conn_cancel_complete(UINT8 *) {}
void btm_io_capabilities_req(UINT8 *) {}
void btm_io_capabilities_rsp(UINT8 *) {}
void btm_proc_sp_req_evt(UINT8, UINT8 *) {}
void btm_simple_pair_complete(UINT8 *) {}
void btm_keypress_notif_evt(UINT8 *) {}
void btm_sec_rmt_host_support_feat_evt(UINT8 *) {}
void btm_sec_dev_reset(void) {}
void btm_sec_reset_states(void) {}
void BTM_SetPinType(UINT8, const UINT8 *, UINT8) {}

// ---- Link seam until the security manager exists.
void btm_sec_init(UINT8 sec_mode) { btm_cb.security_mode = sec_mode; }

// An incoming ACL request is accepted, this side staying slave.
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(bda);
  if (dc != nullptr) std::memcpy(rec->dev_class, dc, 3);
  rec->role_master = FALSE;
  btsnd_hcic_accept_conn(bda, HCI_ROLE_SLAVE);
}

// Connection Complete (or a failed Create Connection): notes the handle and whether this
// side paged, then the next queued page goes out.
void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 /*enc_mode*/) {
  btm_acl_page_result(bda, status);
  if (bda != nullptr) {
    bool paged = btm_cb.paging && std::memcmp(bda, btm_cb.connecting_bda, BD_ADDR_LEN) == 0;
    tBTM_SEC_DEV_REC *rec = status == 0 ? btm_find_or_alloc_dev(bda) : btm_find_dev(bda);
    if (rec != nullptr) {
      if (status == 0) {
        rec->hci_handle = handle;
        rec->role_master = paged;
      } else if (paged) {
        rec->role_master = FALSE;
      }
    }
  }
  btm_acl_resubmit_page();
}

void btm_sec_disconnected(UINT16 /*handle*/, UINT8 reason) {
  btm_acl_set_disc_reason(reason);
  btm_acl_resubmit_page();
}

void btm_sec_rmt_name_request_complete(UINT8 *, UINT8 *, UINT8) { btm_acl_resubmit_page(); }
