// The security manager's service registry, security modes and access checks: the
// records services register, the L2CAP and multiplexer checks, the per-device procedure
// (name, authentication, encryption, authorization), the waiting checks, the
// authorization answer, encryption and the collision retry. Runs on the BTU task.
#include <cstdio>
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"
#include "l2c_int.h"

namespace {

// Byte 6, bit 3 of the LMP feature mask is the controller's Secure Simple Pairing support. The
// mode functions take this bit, not the requested mode, as the sign that simple pairing commands
// may be sent.
bool local_ssp() { return (btm_cb.devcb.local_features[6] & 0x08) != 0; }

// The IO capabilities of both sides (peer * 4 + local) that allow MITM protection.
constexpr UINT8 btm_sec_io_map[4][4] = {
    {0, 0, 1, 0},
    {0, 1, 1, 0},
    {1, 1, 1, 0},
    {0, 0, 0, 0},
};

// Reports the end of a check. A null callback is accepted and ignored. The callback gets a local
// copy of the address, valid just for the call, so it must copy the address if it needs it later.
void call_result(tBTM_SEC_CALLBACK *cb, const BD_ADDR bda, void *ref, UINT8 res) {
  if (cb == nullptr) return;
  BD_ADDR a;
  std::memcpy(a, bda, BD_ADDR_LEN);
  cb(a, ref, res);
}

bool link_up(const tBTM_SEC_DEV_REC *p) { return p->hci_handle != BTM_INVALID_HANDLE; }

// The first in-use record of the PSM (or, originating, the last originating service).
tBTM_SEC_SERV_REC *find_l2cap_serv(UINT16 psm, BOOLEAN is_originator) {
  // The record chosen by BTM_SetOutService or the latest originating registration wins over the
  // table order. The in-use bit has to be tested because clearing a service zeroes its flags but
  // leaves p_out_serv pointing at the slot.
  if (is_originator && btm_cb.p_out_serv != nullptr && (btm_cb.p_out_serv->security_flags & BTM_SEC_SERV_IN_USE) &&
      btm_cb.p_out_serv->psm == psm)
    return btm_cb.p_out_serv;
  for (auto &r : btm_cb.serv_recs)
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm == psm) return &r;
  return nullptr;
}

// Finds the record by PSM, multiplexer protocol and channel. A record has one channel per
// direction, so one with orig_chan_id 5 and term_chan_id 3 answers an outgoing request for 5 and
// an incoming one for 3, but not the reverse.
tBTM_SEC_SERV_REC *btm_sec_find_mx_serv(BOOLEAN is_originator, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_find_mx_serv");
  tBTM_SEC_SERV_REC *o = btm_cb.p_out_serv;
  if (is_originator && o != nullptr && (o->security_flags & BTM_SEC_SERV_IN_USE) && o->psm == psm &&
      o->mx_proto_id == mx_proto_id && o->orig_chan_id == mx_chan_id)
    return o;
  for (auto &r : btm_cb.serv_recs) {
    if (!(r.security_flags & BTM_SEC_SERV_IN_USE) || r.psm != psm || r.mx_proto_id != mx_proto_id) continue;
    if ((is_originator && r.orig_chan_id == mx_chan_id) || (!is_originator && r.term_chan_id == mx_chan_id)) return &r;
  }
  return nullptr;
}

// One bit per service id, 32 to a word: id 37 is bit 5 of word 1. The range test comes first
// because a larger id would index past the mask.
bool trusted(const tBTM_SEC_DEV_REC *p, UINT8 id) {
  return id < BTM_SEC_MAX_SERVICES && (p->trusted_mask[id / 32] & (1u << (id % 32))) != 0;
}

// Whether the check needs the application's authorization (a trusted service, an
// all-trusted device or an id above 64 never ask).
bool needs_authorization(const tBTM_SEC_DEV_REC *p) {
  if (btm_sec_are_all_trusted(p->trusted_mask)) return false;
  // Without a current service the check counts as service id 0, so bit 0 of the trusted mask
  // decides.
  UINT8 id = p->p_cur_service != nullptr ? p->p_cur_service->service_id : 0;
  return id <= BTM_SEC_MAX_AUTHORIZE_ID && !trusted(p, id);
}

// The state goes to GETTING_NAME before the request and back to idle if the request does not
// start. A state left behind would make btm_sec_execute_procedure believe that a step is still
// running.
bool start_get_name(tBTM_SEC_DEV_REC *p) {
  p->sec_state = BTM_SEC_STATE_GETTING_NAME;
  if (btm_initiate_rem_name(p->bd_addr, nullptr, BTM_RMT_NAME_SEC, 0, nullptr) == BTM_CMD_STARTED) return true;
  p->sec_state = BTM_SEC_STATE_IDLE;
  return false;
}

// Runs the interrupted step again once the retry timer fires. If the check was given up meanwhile,
// its callback is null and nothing is restarted. A result other than BTM_CMD_STARTED ends the
// check here, since no later event would report it.
void collision_timeout(tGKI_TIMER_ENTRY *p_tle) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_collision_timeout()");
  p_tle->param = 0;
  tBTM_SEC_DEV_REC *p = btm_cb.collision_dev;
  if (p == nullptr || p->p_callback == nullptr) return;
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
}

}  // namespace

// Returned by value, so several results can be used in one trace call without overwriting each
// other. A null address gives an empty string.
tBTM_BDA_STR btm_sec_bda_str(const BD_ADDR a) {
  tBTM_BDA_STR s{};
  if (a != nullptr)
    std::snprintf(s.s, sizeof(s.s), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

// A device counts as trusted for all services when each word of the mask is all ones; one clear
// bit is enough for FALSE.
BOOLEAN btm_sec_are_all_trusted(const UINT32 p_mask[]) {
  for (int i = 0; i < BTM_SEC_SERVICE_ARRAY_SIZE; ++i)
    if (p_mask[i] != 0xFFFFFFFFu) return FALSE;
  return TRUE;
}

// Stands in for a lookup by handle when an event arrives with an invalid one. The first in-use
// record in that state is taken, so the result is exact just while a single device is in the
// state.
tBTM_SEC_DEV_REC *btm_sec_find_dev_by_sec_state(UINT8 state) {
  for (auto &r : btm_cb.sec_dev_rec)
    if ((r.sec_flags & BTM_SEC_IN_USE) && r.sec_state == state) return &r;
  return nullptr;
}

// ---- Registry

void btm_sec_init(UINT8 sec_mode) {
  // All FF marks that no device is being paired; btm_sec_mkey_comp_event uses the same fill for an
  // unknown device. The mode is just stored here, and btm_sec_dev_reset sends the HCI commands
  // that go with it.
  std::memset(btm_cb.pairing_addr, 0xFF, BD_ADDR_LEN);
  btm_cb.collision_window = BTM_SEC_COLLISION_WINDOW;
  btm_cb.security_mode = sec_mode;
  GKI_init_q(&btm_cb.mx_pending_q);
}

// Registers one direction of a service. A record holds both directions, so the function first
// looks for a record of the same service to complete or update, then takes a free slot, and
// returns FALSE when there is neither. Only the names, channel and flags of the given direction
// are replaced.
static BOOLEAN btm_sec_set_security_level(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                                          UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  const char *name = p_name != nullptr ? p_name : "";
  tBTM_SEC_SERV_REC *p_srec = nullptr, *p_free = nullptr;
  int index = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i) {
    tBTM_SEC_SERV_REC &r = btm_cb.serv_recs[i];
    if (r.security_flags & BTM_SEC_SERV_IN_USE) {
      // The channel counts too: two listeners of one service on channels 3 and 5 keep a
      // record each (a direction not yet registered has channel 0 and is taken).
      const UINT32 chan = is_originator ? r.orig_chan_id : r.term_chan_id;
      // The name may match either direction, so a client registration joins the server's record.
      // For example, a service listening on channel 3 has orig_chan_id 0; registering it as
      // originator for channel 5 under the same name gives one record with term 3 and orig 5.
      if (r.psm == psm && r.mx_proto_id == mx_proto_id && r.service_id == service_id &&
          (chan == mx_chan_id || chan == 0) &&
          (std::strncmp(name, r.orig_name, BTM_SEC_SERVICE_NAME_LEN) == 0 ||
           std::strncmp(name, r.term_name, BTM_SEC_SERVICE_NAME_LEN) == 0)) {
        p_srec = &r;
        index = i;
        break;
      }
    } else if (p_free == nullptr) {
      // Clearing a service resets just its flags, so old names and channels must be wiped before
      // reuse; a leftover channel would break the rule that 0 means an unregistered direction. The
      // search goes on after a free slot because a matching record may lie behind it.
      std::memset(&r, 0, sizeof(r));
      p_free = &r;
      index = i;
    }
  }
  if (p_srec == nullptr) p_srec = p_free;
  if (p_srec == nullptr) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_SEC_REG: Out of Service Records (%d)", BTM_SEC_MAX_SERVICE_RECORDS);
    return FALSE;
  }
  p_srec->psm = psm;
  p_srec->service_id = service_id;
  p_srec->mx_proto_id = mx_proto_id;
  bool sm4 = btm_cb.security_mode == BTM_SEC_MODE_SP;
  if (!is_originator) {
    p_srec->term_chan_id = mx_chan_id;
    std::memset(p_srec->term_name, 0, sizeof(p_srec->term_name));
    std::strncpy(p_srec->term_name, name, BTM_SEC_SERVICE_NAME_LEN);
    // 0xE0F8 clears bits 0-2 and 8-12, so the new incoming level replaces the old one while the
    // outgoing bits 3-5 and 13 survive. In turn 0xDFC7 strips bits 3-5 and 13 from the caller's
    // level, so an incoming registration cannot change the outgoing side. Bits 8-11 are shared:
    // the latest registration of either direction sets them.
    p_srec->security_flags &= 0xE0F8;
    UINT16 add = sec_level & 0xDFC7;
    // MITM follows the caller's own authentication bit, before encryption adds one.
    if (sm4 && psm != 3 && (sec_level & BTM_SEC_IN_AUTHENTICATE)) {
      add |= BTM_SEC_IN_MITM;
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_set_security_level: set BTM_SEC_IN_MITM");
    }
    // Encryption needs the link key that authentication provides, so the bit is added here. It
    // also gives an encrypting service the combined value 6 that the busy check in
    // btm_sec_l2cap_access_req compares with.
    if (add & BTM_SEC_IN_ENCRYPT) add |= BTM_SEC_IN_AUTHENTICATE;
    p_srec->security_flags |= add;
  } else {
    p_srec->orig_chan_id = mx_chan_id;
    std::memset(p_srec->orig_name, 0, sizeof(p_srec->orig_name));
    std::strncpy(p_srec->orig_name, name, BTM_SEC_SERVICE_NAME_LEN);
    // The mirror of the incoming case: 0xD0C7 clears bits 3-5, 8-11 and 13 and keeps the incoming
    // bits 0-2 and 12, and 0xEFF8 removes those incoming bits from the caller's level.
    p_srec->security_flags &= 0xD0C7;
    UINT16 add = sec_level & 0xEFF8;
    if (sm4 && psm != 3 && (sec_level & BTM_SEC_OUT_AUTHENTICATE)) {
      add |= BTM_SEC_OUT_MITM;
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_set_security_level: set BTM_SEC_OUT_MITM");
    }
    if (add & BTM_SEC_OUT_ENCRYPT) add |= BTM_SEC_OUT_AUTHENTICATE;
    p_srec->security_flags |= add;
    // The newest originating registration becomes the preferred record for outgoing checks, ahead
    // of others on the same PSM, until another registration or BTM_SetOutService changes it.
    btm_cb.p_out_serv = p_srec;
  }
  p_srec->security_flags |= BTM_SEC_SERV_IN_USE;
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SEC_REG[%d]: id %d, is_orig %d, psm 0x%04x, proto_id %d, chan_id %d", index,
             service_id, is_originator, psm, mx_proto_id, mx_chan_id);
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SEC_REG[%d]: security_flags 0x%x", index, p_srec->security_flags);
  BTM_LTRACE(TRACE_TYPE_API, "               : sec: 0x%x, service name [%s] (up to %d chars saved)", sec_level, name,
             BTM_SEC_SERVICE_NAME_LEN);
  return TRUE;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level, UINT16 psm,
                             UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return btm_sec_set_security_level(is_originator, p_name, service_id, sec_level, psm, mx_proto_id, mx_chan_id);
}

// Frees the records of one service, or with id 0 those of all services, and returns how many. PSM
// 1 (SDP) is left out in both cases, because without a record the L2CAP check would refuse its
// connections.
UINT8 BTM_SecClrService(UINT8 service_id) {
  UINT8 n = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i) {
    tBTM_SEC_SERV_REC &r = btm_cb.serv_recs[i];
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm != 1 && (service_id == 0 || r.service_id == service_id)) {
      BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SEC_CLR[%d]: id %d", i, r.service_id);
      // Zero flags alone make the slot free. The other fields keep their old values until the next
      // registration wipes them, so readers must test the in-use bit before they trust a record.
      r.security_flags = 0;
      ++n;
    }
  }
  return n;
}

// Frees all records on the PSM whatever their service id or channel. Unlike BTM_SecClrService it
// makes no exception for PSM 1.
void btm_sec_clr_service_by_psm(UINT16 psm) {
  UINT8 n = 0;
  for (auto &r : btm_cb.serv_recs)
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm == psm) {
      r.security_flags = 0;
      ++n;
    }
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_clr_service_by_psm psm:0x%x num_freed:%d", psm, n);
}

// Selects the record that the next outgoing check should use when several services share a PSM.
// Without a match the pointer ends at slot 0, which the lookups take just if its in-use bit, PSM
// and, for a multiplexer, protocol and channel fit.
void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  btm_cb.p_out_serv = &btm_cb.serv_recs[0];
  for (auto &r : btm_cb.serv_recs) {
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.service_id == service_id && r.orig_chan_id == mx_chan_id) {
      btm_cb.p_out_serv = &r;
      // The device's current service is changed too, so an authorization question that follows
      // names this service. A device without a record is passed over.
      if (tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr)) p->p_cur_service = &r;
      BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SetOutService p_out_serv id %d, psm 0x%04x, proto_id %d, chan_id %d",
                 r.service_id, r.psm, r.mx_proto_id, r.orig_chan_id);
      return;
    }
  }
}

// ---- Modes

void btm_sec_dev_reset(void) {
  // Brings the controller in line with the stored mode after a reset. Link mode turns on
  // authentication and encryption for the whole link; otherwise simple pairing is enabled if the
  // controller has it, and if not, the stored mode falls back to service level.
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) {
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  } else if (local_ssp()) {
    static constexpr BT_EVENT_MASK kSspMask = {0x1D, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    btsnd_hcic_write_simple_pairing_mode(1);
    btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, kSspMask);
    btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
    // Gives incoming connections on PSM 3 a record of their own with no level. Without any record
    // there, btm_sec_l2cap_access_req would answer BTM_MODE_UNSUPPORTED before the check of the
    // RFCOMM channel could take place.
    BTM_SetSecurityLevel(FALSE, "RFC_MUX", BTM_SEC_SERVICE_RFC_MUX, BTM_SEC_NONE, 3, BTM_SEC_PROTO_RFCOMM, 0);
  } else {
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_dev_reset sec mode: %d", btm_cb.security_mode);
}

void BTM_SetSecurityMode(UINT8 security_mode) {
  // An unknown mode is rejected before anything is stored, so the current mode stays in force.
  if (security_mode == BTM_SEC_MODE_UNDEFINED || security_mode > BTM_SEC_MODE_SP_DEBUG) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_SetSecurityMode: unknown mode:%d", security_mode);
    return;
  }
  UINT8 old = btm_cb.security_mode;
  btm_cb.security_mode = security_mode;
  // With a controller that supports simple pairing, each valid request ends as BTM_SEC_MODE_SP.
  // What remains of the requested mode is whether the debug mode is switched on or off.
  if (local_ssp()) {
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM_SetSecurityMode: SP:%d, debug:%d", TRUE, security_mode == BTM_SEC_MODE_SP_DEBUG);
    btsnd_hcic_write_simple_pairing_mode(1);
    btsnd_hcic_write_simp_pair_debug_mode(security_mode == BTM_SEC_MODE_SP_DEBUG ? 1 : 0);
    return;
  }
  // Without simple pairing, commands are needed just when link mode is entered or left. A change
  // between two other modes affects the checks on the host alone and sends nothing.
  if (old == BTM_SEC_MODE_LINK && security_mode != BTM_SEC_MODE_LINK) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SetSecurityMode: Authen Enable -> FALSE");
    btsnd_hcic_write_auth_enable(FALSE);
    btsnd_hcic_write_encr_mode(0);
  } else if (old != BTM_SEC_MODE_LINK && security_mode == BTM_SEC_MODE_LINK) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SetSecurityMode: Authen Enable -> TRUE");
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  }
}

UINT8 BTM_GetSecurityMode(void) { return btm_cb.security_mode; }

// ---- The procedure

tBTM_STATUS btm_sec_execute_procedure(tBTM_SEC_DEV_REC *p) {
  // Starts the first step still missing, in the order name, authentication, encryption,
  // authorization, and returns BTM_CMD_STARTED. The event that ends a step sets the state to idle
  // and calls again, so a check may pass through here several times: once for the name, once for
  // authentication, once for encryption and once more for the grant. The callback is not called
  // here; callers must report any other result themselves.
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_execute_procedure: Required:0x%x Flags:0x%x State:%d", p->security_required,
             p->sec_flags, p->sec_state);
  // A step is already running and its completion will carry the check on. Starting another would
  // put two HCI procedures on one device record.
  if (p->sec_state != BTM_SEC_STATE_IDLE) return BTM_CMD_STARTED;
  UINT16 req = p->security_required;
  bool orig = p->is_originator;
  if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && link_up(p)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: Start get name");
    return start_get_name(p) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  bool need_auth = orig ? (req & BTM_SEC_OUT_AUTHENTICATE) : (req & BTM_SEC_IN_AUTHENTICATE);
  if (!(p->sec_flags & BTM_SEC_AUTHENTICATED) && need_auth && link_up(p)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: Start authentication");
    // The state is set before the command and taken back if the command cannot be sent, so that
    // the caller can end the check on an idle record.
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    if (!btsnd_hcic_auth_request(p->hci_handle)) {
      p->sec_state = BTM_SEC_STATE_IDLE;
      return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
  }
  bool need_enc = orig ? (req & BTM_SEC_OUT_ENCRYPT) : (req & BTM_SEC_IN_ENCRYPT);
  if (!(p->sec_flags & BTM_SEC_ENCRYPTED) && need_enc && link_up(p)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: Start encryption");
    // Here the state changes after the command was accepted; on failure the record is still idle
    // and needs no repair.
    if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) return BTM_NO_RESOURCES;
    p->sec_state = BTM_SEC_STATE_ENCRYPTING;
    return BTM_CMD_STARTED;
  }
  bool need_authz = orig ? (req & BTM_SEC_OUT_AUTHORIZE) : (req & BTM_SEC_IN_AUTHORIZE);
  if (!(p->sec_flags & BTM_SEC_AUTHORIZED) && need_authz && needs_authorization(p)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: Start authorization");
    if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && link_up(p)) {
      start_get_name(p);
      return BTM_CMD_STARTED;
    }
    // With nobody to ask, the check fails with BTM_MODE_UNSUPPORTED; a service that wants
    // authorization is not granted by default.
    if (btm_cb.appl_cbacks.p_authorize_callback == nullptr) return BTM_MODE_UNSUPPORTED;
    // This must precede the callback, because BTM_DeviceAuthorized carries a check on just from
    // the AUTHORIZING state.
    p->sec_state = BTM_SEC_STATE_AUTHORIZING;
    const tBTM_SEC_SERV_REC *s = p->p_cur_service;
    const char *sname = s == nullptr ? nullptr : (orig ? s->orig_name : s->term_name);
    tBTM_STATUS r = btm_cb.appl_cbacks.p_authorize_callback(p->bd_addr, p->dev_class, p->sec_bd_name,
                                                            reinterpret_cast<const UINT8 *>(sname),
                                                            s != nullptr ? s->service_id : 0, orig);
    // BTM_SUCCESS is an immediate yes and finishes the check. With BTM_CMD_STARTED the state stays
    // AUTHORIZING until the application answers through BTM_DeviceAuthorized.
    if (r != BTM_SUCCESS) return r;
    p->sec_state = BTM_SEC_STATE_IDLE;
    p->sec_flags |= BTM_SEC_AUTHORIZED;
    return BTM_SUCCESS;
  }
  // The check is met, so bits 0-5 and 8-11 are dropped. BTM_SetEncryption adds its bits to this
  // field, and requirements left over from a finished check would otherwise be enforced again.
  p->security_required &= 0xF0C0;
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: trusted:0x%04x%04x", p->trusted_mask[1], p->trusted_mask[0]);
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: access granted");
  return BTM_SUCCESS;
}

// Ends the check that the device is busy with. The callback pointer is cleared before the call
// because a non-null one means busy: the callback may start a new check at once. Afterwards the
// requests that waited for this device get their turn.
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC *p, UINT8 res) {
  tBTM_SEC_CALLBACK *cb = p->p_callback;
  p->p_callback = nullptr;
  call_result(cb, p->bd_addr, p->p_ref_data, res);
  btm_sec_check_pending_reqs();
}

// Resubmits what had to wait. L2CAP keeps its own postponed checks and needs just a flag here,
// while multiplexer requests are stored in mx_pending_q. Nothing is tried during a pairing, since
// both kinds of check would be put off again.
void btm_sec_check_pending_reqs(void) {
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) return;
  if (btm_cb.l2c_checks_postponed) {
    // Cleared before the call, because a resubmitted check that is still blocked sets the flag
    // again and that must not be lost.
    btm_cb.l2c_checks_postponed = FALSE;
    l2cu_resubmit_pending_sec_req(nullptr);
  }
  tGKI_QUEUE bq;
  // The waiting requests are moved to a local queue first. If two wait for one device, the first
  // may start a step and the second is queued again; on the shared queue the loop would keep
  // finding it and not end.
  GKI_init_q(&bq);
  while (void *e = GKI_dequeue(&btm_cb.mx_pending_q)) GKI_enqueue(&bq, e);
  while (void *e = GKI_dequeue(&bq)) {
    auto *q = static_cast<tBTM_SEC_QUEUE_ENTRY *>(e);
    // A request whose ACL link has gone is not submitted. In both cases the buffer is freed last,
    // since the request is given a pointer to the address inside it.
    if (btm_bda_to_acl(q->bd_addr) != nullptr) {
      BTM_LTRACE(TRACE_TYPE_EVENT,
                 "btm_sec_check_pending_reqs() submitting  PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  mx_chan_id: %u",
                 q->psm, q->is_orig, q->mx_proto_id, q->mx_chan_id);
      btm_sec_mx_access_request(q->bd_addr, q->psm, q->is_orig, q->mx_proto_id, q->mx_chan_id, q->p_callback,
                                q->p_ref_data);
    }
    GKI_freebuf(e);
  }
}

// Decides whether a link key made without MITM protection should be replaced by a stronger one.
// The MITM bit is read from security_required, so callers must fill that in first, and they call
// this before btm_sec_execute_procedure so that the procedure works from the changed flags.
void btm_sec_check_upgrade(tBTM_SEC_DEV_REC *p, BOOLEAN is_originator) {
  if (!(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return;
  UINT16 bit = is_originator ? BTM_SEC_OUT_MITM : BTM_SEC_IN_MITM;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_check_upgrade id:%d, link_key_typet:%d, rmt_io_caps:%d, chk flags:x%x, flags:x%x",
             p->p_cur_service != nullptr ? p->p_cur_service->service_id : 0, p->link_key_type, p->rmt_io_caps, bit,
             p->security_required);
  UINT8 loc = btm_cb.devcb.loc_io_caps;
  // An upgrade needs a service that asks for MITM, an unauthenticated key and IO capabilities that
  // can do better. With both sides at 1 the table gives 1 and the upgrade goes on; a peer at 3
  // gives 0 with each local value. Values of 4 or more are refused before they could index outside
  // the table.
  if (!(p->security_required & bit) || p->link_key_type != BTM_LKEY_TYPE_UNAUTH_COMB || p->rmt_io_caps >= 4 || loc >= 4 ||
      btm_sec_io_map[p->rmt_io_caps][loc] == 0)
    return;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "need upgrade!! sec_flags:0x%x", p->sec_flags);
  tBTM_SP_EVT_DATA d{};
  std::memcpy(d.upgrade.bd_addr, p->bd_addr, BD_ADDR_LEN);
  // The default is to upgrade. The application may set the field to FALSE in the event; without a
  // callback the default stands.
  d.upgrade.upgrade = TRUE;
  if (btm_cb.appl_cbacks.p_sp_callback != nullptr) btm_cb.appl_cbacks.p_sp_callback(BTM_SP_UPGRADE_EVT, &d);
  BTM_LTRACE(TRACE_TYPE_DEBUG, "evt_data.upgrade:0x%x", d.upgrade.upgrade);
  if (d.upgrade.upgrade) {
    p->sm4 |= BTM_SM4_UPGRADE;
    // 0xCD clears bits 1, 4 and 5 of the device flags and keeps the rest.
    p->sec_flags &= 0xCD;
    BTM_LTRACE(TRACE_TYPE_DEBUG, "sec_flags:0x%x", p->sec_flags);
  }
}

// ---- The checks

UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle, BOOLEAN is_originator,
                               tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  // The check for an L2CAP channel. It answers at once, starts the device's procedure, or has to
  // wait; BTM_CMD_STARTED means the result is still open. Where the check is put off without
  // storing the callback, for unknown peer features or a busy device, L2CAP has to submit it
  // again.
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_l2cap_access_req is_originator:%d, 0x%x", is_originator, psm);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(bd_addr);
  // Stored before any decision, because the procedure sends its authentication and encryption
  // commands on this handle.
  p->hci_handle = handle;
  tBTM_SEC_SERV_REC *s = find_l2cap_serv(psm, is_originator);
  if (s == nullptr) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_l2cap_access_req()  PSM:%d no application registerd", psm);
    call_result(p_callback, bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
    return BTM_MODE_UNSUPPORTED;
  }
  // SDP has to be open to devices that are not yet paired, so no procedure runs. The callback
  // learns of it by BTM_SUCCESS_NO_SECURITY, while the return value is plain BTM_SUCCESS. The
  // service must still be registered, as the lookup comes first.
  if (psm == 1) {
    call_result(p_callback, bd_addr, p_ref_data, BTM_SUCCESS_NO_SECURITY);
    return BTM_SUCCESS;
  }
  UINT16 required = s->security_flags;
  bool sm4_mode = btm_cb.security_mode == BTM_SEC_MODE_SP;
  // p_callback tells whether this device has a check running, while pairing_state is shared: a
  // pairing with one device also holds up the checks of the others.
  if (p->p_callback == nullptr && btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    p->p_cur_service = s;
    bool rsp_chk = false;
    if (sm4_mode) {
      // All bits of BTM_SM4_TRUE must be set. When both sides support simple pairing,
      // authentication and encryption are required whatever the service registered, so even a
      // service with BTM_SEC_NONE gets an encrypted link.
      if ((p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
        if (!is_originator) {
          required |= BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
          rsp_chk = true;
        } else {
          required |= BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;
        }
      } else if (!(p->sm4 & BTM_SM4_KNOWN)) {
        if (!is_originator)
          BTM_LTRACE(TRACE_TYPE_DEBUG, "(rsp) remote features unknown!!sec_flags:0x%x", p->sec_flags);
        else
          BTM_LTRACE(TRACE_TYPE_DEBUG, "remote features unknown!!sec_flags:0x%x", p->sec_flags);
        // Which rules apply depends on the peer's features, so the check stops here and leaves a
        // mark. The callback has not been stored yet, so the device does not count as busy.
        p->sm4 |= BTM_SM4_REQ_PEND;
        return BTM_CMD_STARTED;
      }
    }
    BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_l2cap_access_req()  sm4:0x%x, sec_flags:0x%x, security_required:0x%x chk:%d",
               p->sm4, p->sec_flags, required, rsp_chk);
    // Kept so that grant_upper can undo the change: when the decision is left to the multiplexer,
    // this check must not leave its own requirement or direction on the device.
    UINT16 saved_req = p->security_required;
    BOOLEAN saved_orig = p->is_originator;
    p->security_required = required;
    p->p_ref_data = p_ref_data;
    p->is_originator = is_originator;
    bool ssp_peer = sm4_mode && (p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE;
    auto grant_upper = [&] {
      p->security_required = saved_req;
      p->is_originator = saved_orig;
      call_result(p_callback, bd_addr, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    };
    // A second record on the PSM means a multiplexer, such as RFCOMM services on channels 3 and 5
    // that share PSM 3. The channel is not known yet, so access is granted here and
    // sec_mx_access_request applies the right level. A simple pairing peer is not let through, as
    // it must encrypt before any channel opens.
    if (!ssp_peer) {
      for (auto &r : btm_cb.serv_recs)
        if (&r != s && (r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm == psm) {
          BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: l2cap_access_req PSM:%d postponed for multiplexer", psm);
          return grant_upper();
        }
    }
    if (is_originator && !ssp_peer && psm > 0x1000) {
      BTM_LTRACE(TRACE_TYPE_EVENT, "dynamic PSM:0x%x in legacy mode - postponed for upper layer", psm);
      return grant_upper();
    }
    if (rsp_chk) {
      BTM_LTRACE(TRACE_TYPE_DEBUG, "(SM4 to SM4) btm_sec_l2cap_access_req rspd. authenticated: x%x, enc: x%x",
                 p->sec_flags & BTM_SEC_AUTHENTICATED, p->sec_flags & BTM_SEC_ENCRYPTED);
      if ((p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) != (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
        // The originator secures the link first; this side waits for its Encryption Change.
        BTM_LTRACE(TRACE_TYPE_ERROR, "peer should have initiated security process by now (SM4 to SM4)");
        // The stored callback keeps the device busy while it waits. The caller hears
        // BTM_DELAY_CHECK now, and btm_sec_encrypt_change later clears both fields and has L2CAP
        // submit the check again.
        p->sec_state = BTM_SEC_STATE_DELAY_FOR_ENC;
        p->p_callback = p_callback;
        call_result(p_callback, bd_addr, p_ref_data, BTM_DELAY_CHECK);
        return BTM_SUCCESS;
      }
    }
    // Authorization holds for one service and one check. Without this reset, a yes given for an
    // earlier service would also open this one.
    p->sec_flags &= ~BTM_SEC_AUTHORIZED;
    // Stored before the procedure starts, because the events that end its steps take a null
    // callback for a check that was given up.
    p->p_callback = p_callback;
    if (ssp_peer) btm_sec_check_upgrade(p, is_originator);
    BTM_LTRACE(TRACE_TYPE_EVENT,
               "Security Manager: l2cap_access_req PSM:%d Handle:%d State:%d Flags:0x%x Required:0x%x Service ID:%d", psm,
               handle, p->sec_state, p->sec_flags, p->security_required, s->service_id);
    tBTM_STATUS st = btm_sec_execute_procedure(p);
    // Finished without waiting, or failed to start: the device is released before the callback
    // runs, so the callback may begin another check.
    if (st != BTM_CMD_STARTED) {
      p->p_callback = nullptr;
      call_result(p_callback, bd_addr, p->p_ref_data, st);
    }
    return st;
  }
  // Busy: another check runs on the device or a pairing is in progress.
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_l2cap_access_req() - busy - PSM:%d delayed  state: %s", psm,
             btm_pair_state_descr(btm_cb.pairing_state));
  // The extra authentication and encryption for simple pairing peers were not added on this path,
  // so the test below would judge by the registered level alone. Unless sm4 is exactly
  // BTM_SM4_KNOWN, the check therefore waits.
  if (sm4_mode && p->sm4 != BTM_SM4_KNOWN) {
    btm_cb.l2c_checks_postponed = TRUE;
    return BTM_CMD_STARTED;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "security_flags:x%x, sec_flags:x%x", required, p->sec_flags);
  bool authn = p->sec_flags & BTM_SEC_AUTHENTICATED, enc = p->sec_flags & BTM_SEC_ENCRYPTED;
  // The device-wide authorized bit may come from another service: it counts only for a
  // service this check would not ask about anyway.
  bool authz = (p->sec_flags & BTM_SEC_AUTHORIZED) &&
               (btm_sec_are_all_trusted(p->trusted_mask) || s->service_id > BTM_SEC_MAX_AUTHORIZE_ID ||
                trusted(p, s->service_id));
  // Brings the outgoing bits 3-5 to the place of the incoming bits 0-2, so one test serves both.
  // An outgoing level of 0x30 becomes 6 and passes on an encrypted link. A value not listed, such
  // as 3, passes on no flag and the check waits.
  UINT16 r = is_originator ? (required & 0x38) >> 3 : (required & 0x07);
  bool ok = r == 0 || (r == 2 && authn) || (r == 6 && enc) || (r == 7 && authz);
  if (ok) {
    call_result(p_callback, bd_addr, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  // btm_sec_check_pending_reqs sees this flag when the running check or pairing ends and asks
  // L2CAP to submit its checks again.
  btm_cb.l2c_checks_postponed = TRUE;
  return BTM_CMD_STARTED;
}

// Stores a multiplexer request for btm_sec_check_pending_reqs. The address is copied, but
// p_ref_data is kept as a pointer, so what it refers to must stay valid until the request is taken
// up. FALSE means that no buffer was available and nothing was stored.
static BOOLEAN btm_sec_queue_mx_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_orig, UINT32 mx_proto_id,
                                        UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  auto *q = static_cast<tBTM_SEC_QUEUE_ENTRY *>(GKI_getbuf(sizeof(tBTM_SEC_QUEUE_ENTRY)));
  if (q == nullptr) return FALSE;
  std::memcpy(q->bd_addr, bd_addr, BD_ADDR_LEN);
  q->psm = psm;
  q->is_orig = is_orig;
  q->p_callback = p_callback;
  q->p_ref_data = p_ref_data;
  q->mx_proto_id = mx_proto_id;
  q->mx_chan_id = mx_chan_id;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_queue_mx_request() PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  mx_chan_id: %u",
             psm, is_orig, mx_proto_id, mx_chan_id);
  GKI_enqueue(&btm_cb.mx_pending_q, q);
  return TRUE;
}

namespace {
tBTM_STATUS sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                  UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
void sec_abort_access_req(const BD_ADDR bd_addr);
constexpr tBTM_SEC_MX_OPS kSecMxOps = {sec_mx_access_request, sec_abort_access_req};
const tBTM_SEC_MX_OPS *p_mx_ops = &kSecMxOps;
}  // namespace

// Replaces the functions behind the multiplexer check and the abort; null restores the built-in
// ones. The table is not copied, so it must live as long as it is in use.
void btm_sec_set_mx_ops(const tBTM_SEC_MX_OPS *p_ops) { p_mx_ops = p_ops != nullptr ? p_ops : &kSecMxOps; }

// Requests from the waiting queue come through here as well, so they go to the functions installed
// at that moment, not to those in place when they were queued.
tBTM_STATUS btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                      UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  return p_mx_ops->AccessRequest(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback, p_ref_data);
}

void btm_sec_abort_access_req(const BD_ADDR bd_addr) { p_mx_ops->AbortAccessReq(bd_addr); }

namespace {
tBTM_STATUS sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                  UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  // The check for one multiplexer channel, made after the L2CAP check of the PSM. It takes no
  // handle and works with the one already in the device record. An unknown service fails before
  // the busy test, so it is not queued for nothing.
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_mx_access_request is_originator:%d", is_originator);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(bd_addr);
  tBTM_SEC_SERV_REC *s = btm_sec_find_mx_serv(is_originator, psm, mx_proto_id, mx_chan_id);
  if (s == nullptr) {
    call_result(p_callback, bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
    BTM_LTRACE(TRACE_TYPE_ERROR, "Security Manager: MX service not found PSM:%d Proto:%d SCN:%d", psm, mx_proto_id,
               mx_chan_id);
    return BTM_NO_RESOURCES;
  }
  // Unlike an L2CAP check, this request is stored whole, with callback and reference, and is
  // repeated from the queue when the device or the pairing is done.
  if (p->p_callback != nullptr || btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_mx_access_request service PSM:%d Proto:%d SCN:%d delayed  state: %s", psm,
               mx_proto_id, mx_chan_id, btm_pair_state_descr(btm_cb.pairing_state));
    if (btm_sec_queue_mx_request(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback, p_ref_data))
      return BTM_CMD_STARTED;
    // No buffer to wait in: the caller still hears the end of its check.
    call_result(p_callback, bd_addr, p_ref_data, BTM_NO_RESOURCES);
    return BTM_NO_RESOURCES;
  }
  p->p_cur_service = s;
  // This has to come before btm_sec_check_upgrade, which reads the MITM bit from it. All fields
  // must be in place before the procedure runs, as its later steps work from the record alone.
  p->security_required = s->security_flags;
  if (btm_cb.security_mode == BTM_SEC_MODE_SP && (p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE)
    btm_sec_check_upgrade(p, is_originator);
  p->is_originator = is_originator;
  p->p_callback = p_callback;
  p->p_ref_data = p_ref_data;
  p->sec_flags &= ~BTM_SEC_AUTHORIZED;
  BTM_LTRACE(TRACE_TYPE_EVENT,
             "Security Manager: mx_access_req proto_id:%d chan_id:%d State:%d Flags:0x%x Required:0x%x Service ID:%d",
             mx_proto_id, mx_chan_id, p->sec_state, p->sec_flags, p->security_required, s->service_id);
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) {
    p->p_callback = nullptr;
    call_result(p_callback, bd_addr, p_ref_data, st);
  }
  return st;
}

// The caller gives its check up in whatever step it is: its callback goes at once (its
// reference may be reused), a running HCI step may still finish but the procedure does
// not go on for it.
void sec_abort_access_req(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) return;
  if (btm_cb.appl_cbacks.p_abort_callback != nullptr) {
    BD_ADDR a;
    std::memcpy(a, bd_addr, BD_ADDR_LEN);
    btm_cb.appl_cbacks.p_abort_callback(a, p->dev_class, p->sec_bd_name);
  }
  p->p_callback = nullptr;
  // These two states wait for the application or the peer and have no HCI command of ours
  // outstanding, so they can end now. In the other states the completion event is still to come;
  // it finds the null callback and frees the device for the waiting requests.
  if (p->sec_state == BTM_SEC_STATE_AUTHORIZING || p->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC)
    p->sec_state = BTM_SEC_STATE_IDLE;
}
}  // namespace

// ---- Answers and link events of the procedure

void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[3]) {
  // Takes the application's answer, given either to a question from btm_sec_execute_procedure or
  // unasked. The mask is stored just with BTM_SUCCESS and must then hold as many words as the
  // device's trusted_mask; null leaves the old trust unchanged.
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_LTRACE(TRACE_TYPE_WARNING,
               "Security Manager: Attempting Authorization of Unknown Device Address [%02x%02x%02x%02x%02x%02x]",
               bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: authorized status:%d State:%d Trusted:%08x %08x", res, p->sec_state,
             trusted_mask != nullptr ? trusted_mask[0] : 0, trusted_mask != nullptr ? trusted_mask[1] : 0);
  if (res == BTM_SUCCESS) {
    p->sec_flags |= BTM_SEC_AUTHORIZED;
    if (trusted_mask != nullptr) std::memcpy(p->trusted_mask, trusted_mask, sizeof(p->trusted_mask));
  }
  // An answer outside the AUTHORIZING state has updated the flags and the mask, but there is no
  // waiting step to continue.
  if (p->sec_state != BTM_SEC_STATE_AUTHORIZING) return;
  p->sec_state = BTM_SEC_STATE_IDLE;
  if (p->p_callback == nullptr) return;
  if (res != BTM_SUCCESS) {
    btm_sec_dev_rec_cback_event(p, res);
    return;
  }
  // With the authorized bit now set, this call no longer asks and goes on to the grant.
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
}

// An LMP collision (0x23, 0x2A) during authentication or encryption: the step is tried
// again every 2 s within 5 s of the first collision. Returns whether it was taken.
static bool collision_retry(UINT16 handle, UINT8 step) {
  UINT32 now = GKI_get_tick_count();
  // Zero stands for no collision in progress, so a first collision at tick 0 is recorded as 1.
  if (btm_cb.collision_start_ticks == 0) btm_cb.collision_start_ticks = now != 0 ? now : 1;
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 0x20 ticks. Once the window is used up the event is not taken, and the caller handles it
  // as an ordinary failure.
  if (now - btm_cb.collision_start_ticks >= btm_cb.collision_window) return false;
  tBTM_SEC_DEV_REC *p = handle == BTM_INVALID_HANDLE ? btm_sec_find_dev_by_sec_state(step) : btm_find_dev_by_handle(handle);
  if (p == nullptr) return true;
  // Back to idle, or the retry would find a running step in btm_sec_execute_procedure and send no
  // command.
  if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING || p->sec_state == BTM_SEC_STATE_ENCRYPTING)
    p->sec_state = BTM_SEC_STATE_IDLE;
  // One timer and one device pointer serve all devices, so a later collision replaces the device
  // of an earlier one. The timer entry carries the function to call in param.
  btm_cb.collision_dev = p;
  btm_cb.collision_timer.param = reinterpret_cast<uintptr_t>(&collision_timeout);
  btu_start_timer(&btm_cb.collision_timer, BTU_TMR_USER_FUNC, BTM_SEC_COLLISION_RETRY);
  return true;
}

bool btm_sec_collision_taken(UINT16 handle, UINT8 status, UINT8 step) {
  if (status == HCI_ERR_LMP_ERR_TRANS_COLLISION || status == HCI_ERR_DIFF_TRANSACTION_COLLISION)
    return collision_retry(handle, step);
  // Any other status, success included, ends the series, so the next collision opens a new window.
  btm_cb.collision_start_ticks = 0;
  return false;
}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  tBTM_SEC_DEV_REC *p = handle == BTM_INVALID_HANDLE ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_ENCRYPTING)
                                                         : btm_find_dev_by_handle(handle);
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: encrypt_change status:%d State:%d, encr_enable = %d", status,
             p != nullptr ? p->sec_state : 0, encr_enable);
  // Comes before the state is handled: when the collision is taken, the check stays open with its
  // callback and the timer repeats the step, so no failure may be reported.
  if (btm_sec_collision_taken(handle, status, BTM_SEC_STATE_ENCRYPTING)) return;
  if (p == nullptr) return;
  if (status == HCI_SUCCESS) {
    // A link can be encrypted just with an authenticated key, so both bits are set. Switching
    // encryption off removes the encrypted bit alone, and a failed change leaves the flags as they
    // were.
    if (encr_enable) p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    else p->sec_flags &= ~BTM_SEC_ENCRYPTED;
  }
  if (p->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    p->sec_state = BTM_SEC_STATE_IDLE;
    if (p->p_callback == nullptr) {  // the check was given up: the step ends here
      btm_sec_check_pending_reqs();
      return;
    }
    if (status != HCI_SUCCESS) {
      btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
      return;
    }
    // Encryption is done; the procedure now looks for authorization or grants access.
    tBTM_STATUS st = btm_sec_execute_procedure(p);
    if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
  } else if (p->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC) {
    // This callback already got BTM_DELAY_CHECK, so it is dropped and not called again. Both
    // fields must be reset before L2CAP resubmits, otherwise the new check would find the device
    // busy.
    p->p_callback = nullptr;
    p->sec_state = BTM_SEC_STATE_IDLE;
    l2cu_resubmit_pending_sec_req(p->bd_addr);
  }
}

// Secures an existing link without a service. It runs the same procedure as the access checks and
// answers through the callback in each case, at once or after the last step. A device that is busy
// is refused with BTM_BUSY; the request is not queued.
tBTM_STATUS BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_RESULT_CBACK *p_callback, void *p_ref_data) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr || !link_up(p)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: BTM_SetEncryption not connected");
    call_result(p_callback, bd_addr, p_ref_data, BTM_WRONG_MODE);
    return BTM_WRONG_MODE;
  }
  if ((p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) == (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: BTM_SetEncryption already encrypted");
    call_result(p_callback, bd_addr, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  if (p->p_callback != nullptr) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: BTM_SetEncryption busy");
    call_result(p_callback, bd_addr, p_ref_data, BTM_BUSY);
    return BTM_BUSY;
  }
  // The procedure reads the incoming or the outgoing bits depending on this field, so FALSE has to
  // go together with the BTM_SEC_IN_ bits added below.
  p->is_originator = FALSE;
  p->p_callback = p_callback;
  p->p_ref_data = p_ref_data;
  p->security_required |= BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: BTM_SetEncryption Handle:%d State:%d Flags:0x%x Required:0x%x",
             p->hci_handle, p->sec_state, p->sec_flags, p->security_required);
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) {
    p->p_callback = nullptr;
    call_result(p_callback, bd_addr, p_ref_data, st);
  }
  return st;
}

// Switches encryption directly, with no check and no callback. When the change arrives,
// btm_sec_encrypt_change finds the callback null and just lets the waiting requests go on. It
// returns FALSE when the handle is unknown, a step is running or the command is not sent.
BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable) {
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_snd_conn_encrypt Security Manager: encrypt_change p_dev_rec : 0x%x, enable = %s",
             p != nullptr ? 1u : 0u, enable ? "TRUE" : "FALSE");
  if (p == nullptr) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_snd_conn_encrypt Error no  p_dev_rec : 0x%x\n", 0u);
    return FALSE;
  }
  if (p->sec_state != BTM_SEC_STATE_IDLE || !btsnd_hcic_set_conn_encrypt(handle, enable)) return FALSE;
  p->sec_state = BTM_SEC_STATE_ENCRYPTING;
  return TRUE;
}

// Continues a check that waited for a role switch; a role change in another state is ignored. If
// the device still does not have the required role, the check ends with BTM_ERR_PROCESSING.
void btm_sec_role_changed(tBTM_SEC_DEV_REC *p) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: role changed");
  if (p == nullptr || p->sec_state != BTM_SEC_STATE_SWITCHING_ROLE) return;
  bool master = p->role_master;
  if (((p->security_required & BTM_SEC_FORCE_MASTER) && !master) || ((p->security_required & BTM_SEC_FORCE_SLAVE) && master)) {
    p->sec_state = BTM_SEC_STATE_IDLE;
    btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
    return;
  }
  p->sec_flags |= BTM_SEC_ROLE_SWITCHED;
  // The role requirement is met, so bits 8-11 are dropped and the authentication, encryption and
  // authorization bits stay for the next run.
  p->security_required &= 0xF0FF;
  p->sec_state = BTM_SEC_STATE_IDLE;
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
}

// ---- The application's registrations, settings and queries

BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO *p_cb_info) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_Sec: application registered");
  // The structure is copied whole, so the caller need not keep it. This also overwrites a link key
  // callback set by BTM_SecRegisterLinkKeyNotificationCallback, which must therefore be called
  // afterwards. Null removes all callbacks.
  if (p_cb_info != nullptr) btm_cb.appl_cbacks = *p_cb_info;
  else btm_cb.appl_cbacks = tBTM_APPL_INFO{};
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_Sec: application registered");
  return TRUE;
}

BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK *p_callback) {
  btm_cb.appl_cbacks.p_link_key_callback = p_callback;
  return TRUE;
}

BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback) {
  // The first empty slot is used, and FALSE means that the table is full. Duplicates are not
  // looked for: a callback added twice takes two slots and must be deleted twice.
  for (auto &c : btm_cb.rmt_name_cbacks)
    if (c == nullptr) {
      c = p_callback;
      return TRUE;
    }
  return FALSE;
}

BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback) {
  for (auto &c : btm_cb.rmt_name_cbacks)
    if (c == p_callback && c != nullptr) {
      c = nullptr;
      return TRUE;
    }
  return FALSE;
}

void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB *p_callback) { btm_cb.conn_filter_cback = p_callback; }

void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetPairableMode()  allow_pairing: %u   connect_only_paired: %u", allow_pairing,
             connect_only_paired);
  // Stored inverted: zero in pairing_refused means that pairing is allowed.
  btm_cb.pairing_refused = allow_pairing == 0;
  btm_cb.connect_only_paired = connect_only_paired;
}

void BTM_SetPinType(UINT8 pin_type, const UINT8 *pin_code, UINT8 pin_code_len) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetPinType: pin type %d [variable-0, fixed-1], code len %d", pin_type, pin_code_len);
  // Cut to the size of the stored code before it is used as the copy length below.
  if (pin_code_len > PIN_CODE_LEN) pin_code_len = PIN_CODE_LEN;
  // The controller is told just when the type changes and the device state is above 1. The
  // configuration is stored in either case.
  if (btm_cb.cfg.pin_type != pin_type && btm_cb.devcb.state > 1) btsnd_hcic_write_pin_type(pin_type);
  btm_cb.cfg.pin_type = pin_type;
  btm_cb.cfg.pin_code_len = pin_code_len;
  if (pin_code != nullptr && pin_code_len > 0) std::memcpy(btm_cb.cfg.pin_code, pin_code, pin_code_len);
}

// Neither function for connectionless data registers or clears anything; both report FALSE.
BOOLEAN BTM_SetUCDSecurityLevel(void) { return FALSE; }
BOOLEAN BTM_SecClrUCDService(void) { return FALSE; }

BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8 *p_sec_flags) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_GetSecurityFlags false");
    return FALSE;
  }
  // The output may be null. For an unknown device it is left untouched, so the caller must look at
  // the return value first.
  if (p_sec_flags != nullptr) *p_sec_flags = p->sec_flags;
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_GetSecurityFlags: %u", p->sec_flags);
  return TRUE;
}

// Returns the mask inside the device record, not a copy: a write through it changes the device's
// trust at once. Null means that the device has no record.
UINT32 *BTM_ReadTrustedMask(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  return p != nullptr ? p->trusted_mask : nullptr;
}

// The buffer must hold LINK_KEY_LEN bytes. It is not written when there is no record or no key,
// and both cases give BTM_UNKNOWN_ADDR.
tBTM_STATUS BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8 *link_key) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr || !(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return BTM_UNKNOWN_ADDR;
  std::memcpy(link_key, p->link_key, LINK_KEY_LEN);
  return BTM_SUCCESS;
}

// BTM_SUCCESS says just that the command went out. The outcome comes later through
// btm_sec_mkey_comp_event to the callback set below.
tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key) {
  return btsnd_hcic_master_link_key(use_master_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK *mkey_cback) { btm_cb.master_key_cback = mkey_cback; }

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: mkey comp status:%d State:%d", status, p != nullptr ? p->sec_state : 0);
  if (btm_cb.master_key_cback == nullptr) return;
  BD_ADDR a;
  // The callback is told of the result even if the handle belongs to no record; the address is
  // then all FF.
  if (p != nullptr) std::memcpy(a, p->bd_addr, BD_ADDR_LEN);
  else std::memset(a, 0xFF, BD_ADDR_LEN);
  btm_cb.master_key_cback(a, status, key_flg);
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  if (p == nullptr) return;
  // The valid bit marks the offset as really measured, so that a value of 0 can be told from none.
  // The inquiry entry, if there is one, gets the same value to keep the two in step.
  p->clock_offset = clock_offset | BTM_CLOCK_OFFSET_VALID;
  if (tINQ_DB_ENT *e = btm_inq_db_find(p->bd_addr)) e->inq_info.results.clock_offset = clock_offset | BTM_CLOCK_OFFSET_VALID;
}
