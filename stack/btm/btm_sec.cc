// interim: the security manager is not built yet; its events are dropped, an incoming ACL request goes to L2CAP, every L2CAP access check passes at once (17, no security) with a warning, and a disconnection is a plain HCI Disconnect (see below).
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

// An incoming ACL request: the device record keeps the class, L2CAP decides (no
// security mode can refuse it yet).
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(bda);
  if (dc != nullptr) std::memcpy(rec->dev_class, dc, 3);
  rec->role_master = FALSE;
  l2c_link_hci_conn_req(bda);
}

// No service can register a security requirement yet: every L2CAP access check passes
// at once, with a warning naming the PSM and the peer.
UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 /*handle*/, BOOLEAN is_originator,
                               tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_l2cap_access_req: no security check, PSM: 0x%04x  peer: %02x%02x%02x%02x%02x%02x  orig: %d",
             psm, bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5], is_originator);
  if (p_callback != nullptr) {
    BD_ADDR a;
    std::memcpy(a, bd_addr, BD_ADDR_LEN);
    p_callback(a, p_ref_data, BTM_SUCCESS_NO_SECURITY);
  }
  return BTM_SUCCESS_NO_SECURITY;
}

// Sends HCI Disconnect: 1 when it is queued, 3 when no command buffer was free.
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  return btsnd_hcic_disconnect(handle, reason) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

void btm_sec_abort_access_req(const BD_ADDR) {}
void btm_sec_clr_service_by_psm(UINT16) {}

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
