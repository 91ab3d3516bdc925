// The device manager's API: each request becomes a message for the BTU task; the few
// synchronous queries run there too, the caller waiting for the answer.
#include <cstring>
#include <functional>
#include <semaphore>

#include "bta_dm_int.h"

namespace {
// Registration entries for the two event groups: events from 0x0100 are handled by
// bta_dm_sm_execute, those from 0x0200 by bta_dm_search_sm_execute. They have static storage
// because bta_sys_register is given their addresses.
constexpr tBTA_SYS_REG bta_dm_reg = {bta_dm_sm_execute, nullptr};
constexpr tBTA_SYS_REG bta_dm_search_reg = {bta_dm_search_sm_execute, nullptr};

// Copies the body byte for byte behind the message header, so T must be trivially copyable.
// Pointers inside a body travel as plain pointers, and what they point to must outlive the call.
// When no buffer is available the request is dropped and the caller is not told.
template <typename T>
void post(UINT16 event, const T &body) {
  BT_HDR *p = bta_sys_get_msg(event, sizeof(T));
  if (p == nullptr) return;
  std::memcpy(p->data, &body, sizeof(T));
  bta_sys_sendmsg(p);
}
// Sends an event that carries no body. The result says whether the message was queued, not whether
// its action succeeded.
bool post_empty(UINT16 event) {
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p == nullptr) return false;
  bta_sys_sendmsg(p);
  return true;
}
}  // namespace

// Returns BTA_FAILURE while a disable is still running or when no message buffer is available.
// BTA_SUCCESS means only that the request was queued; the outcome reaches p_cback later as
// BTA_DM_ENABLE_EVT.
UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback) {
  if (bta_dm_disabling.load() != 0) return BTA_FAILURE;
  // The control block is cleared by the enable action on the BTU task, not here: clearing
  // it from the caller's task would race the actions still queued.
  GKI_sched_lock();
  // Both handlers must be registered before the enable message is sent, or it could arrive with
  // nobody to take it. The scheduler lock keeps the three registrations together. They stay in
  // place if the buffer request below fails.
  bta_sys_register(BTA_ID_DM, &bta_dm_reg);
  bta_sys_register(BTA_ID_DM_SEARCH, &bta_dm_search_reg);
  bta_sys_eir_register(bta_dm_eir_update_uuid);
  GKI_sched_unlock();
  // Built by hand rather than with post(), which would hide a missing buffer from the caller.
  BT_HDR *p = bta_sys_get_msg(BTA_DM_API_ENABLE_EVT, sizeof(tBTA_DM_API_ENABLE));
  if (p == nullptr) return BTA_FAILURE;
  bta_sys_body<tBTA_DM_API_ENABLE>(p)->p_sec_cback = p_cback;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

void BTA_DisableBluetooth(void) { post_empty(BTA_DM_API_DISABLE_EVT); }

void BTA_DmSetDeviceName(const char *p_name) {
  tBTA_DM_API_SET_NAME body{};
  // Copies at most 125 bytes, so a 130-byte name loses its last 5. A null name leaves the zeroed
  // body alone and sends an empty name.
  if (p_name != nullptr) std::strncpy(body.name, p_name, BTA_DM_MAX_NAME);
  body.name[BTA_DM_MAX_NAME] = '\0';
  post(BTA_DM_API_SET_NAME_EVT, body);
}

void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode) {
  post(BTA_DM_API_SET_VISIBILITY_EVT, tBTA_DM_API_SET_VISIBILITY{disc_mode, conn_mode});
}

void BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  post(BTA_DM_API_SET_AFH_CHANNELS_EVT, tBTA_DM_API_SET_AFH_CHANNELS{first, last});
}

void BTA_DmRegWifiChanNotif(UINT8 flag, void *p_cback) {
  post(BTA_DM_API_REG_WIFI_CHAN_NOTIF_EVT, tBTA_DM_API_REG_WIFI{flag, p_cback});
}

void BTA_DmWriteInqTxPower(INT8 tx_power) { post(BTA_DM_API_TX_INQPWR_EVT, tBTA_DM_API_TX_INQPWR{tx_power}); }

void BTA_SetAfhChannelAssessment(UINT8 enable) {
  post(BTA_DM_API_SET_AFH_CHANNEL_ASSESMENT_EVT, tBTA_DM_API_SET_AFH_ASSESSMENT{enable});
}

UINT8 BTA_EnableTestMode(void) {
  APPL_TRACE_API("BTA_EnableTestMode");
  return post_empty(BTA_DM_API_ENABLE_TEST_MODE_EVT) ? BTA_SUCCESS : BTA_FAILURE;
}

void BTA_DisableTestMode(void) {
  APPL_TRACE_API("BTA_DisableTestMode");
  post_empty(BTA_DM_API_DISABLE_TEST_MODE_EVT);
}

BOOLEAN BTA_DmIsDeviceUp(void) {
  BOOLEAN up = FALSE;
  // Capturing a local by reference works because bta_dm_run_on_btu returns only after the lambda
  // has finished. If it gets no buffer the lambda never runs, so the preset FALSE is the answer;
  // the other queries preset their results for the same reason.
  bta_dm_run_on_btu([&up] { up = bta_dm_ops().is_device_up(); });
  return up;
}

UINT8 BTA_DmSetLocalDiRecord(const tSDP_DI_RECORD *p_device_info, UINT32 *p_handle) {
  UINT8 status = BTA_FAILURE;
  bta_dm_run_on_btu([&] {
    // Once three handles are stored every further record is refused, a primary one included.
    if (bta_dm_di_cb.di_num >= BTA_DM_MAX_DI_RECORDS) return;
    if (bta_dm_ops().set_local_di(p_device_info, p_handle) != SDP_SUCCESS) return;
    // Only non-primary records take a slot: with di_num at 2, the handle goes to di_handle[2] and
    // di_num becomes 3. A primary record leaves the count unchanged.
    if (!p_device_info->primary_record) bta_dm_di_cb.di_handle[bta_dm_di_cb.di_num++] = *p_handle;
    bta_sys_add_uuid(0x1200);
    status = BTA_SUCCESS;
  });
  return status;
}

UINT8 BTA_DmGetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle) {
  UINT8 status = BTA_FAILURE;
  bta_dm_run_on_btu([&] {
    // Every SDP error is reduced to BTA_FAILURE, which also stands for a query that could not be
    // run.
    if (bta_dm_ops().get_local_di(p_device_info, p_handle) == SDP_SUCCESS) status = BTA_SUCCESS;
  });
  return status;
}

UINT8 BTA_DmGetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info, tSDP_DISCOVERY_DB *p_db) {
  UINT8 status = BTA_FAILURE;
  bta_dm_run_on_btu([&] {
    if (bta_dm_ops().get_di(get_record_index, p_device_info, p_db) == SDP_SUCCESS) status = BTA_SUCCESS;
  });
  return status;
}

// Sends the PIN as a copy, so the caller may wipe or reuse its buffer on return. A 17-byte PIN,
// for example, turns an acceptance into a refusal with pin_len 0 and a zeroed PIN field.
void BTA_DmPinReply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8 *p_pin) {
  tBTA_DM_API_PIN_REPLY body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  // The PIN field holds 16 bytes: an empty or longer PIN goes out as a refusal.
  if (accept && (pin_len == 0 || pin_len > PIN_CODE_LEN || p_pin == nullptr)) {
    APPL_TRACE_WARNING("BTA_DmPinReply: PIN length %u outside 1..%d, refused", pin_len, PIN_CODE_LEN);
    accept = FALSE;
  }
  body.accept = accept;
  if (accept) {
    body.pin_len = pin_len;
    std::memcpy(body.p_pin, p_pin, pin_len);
  }
  post(BTA_DM_API_PIN_REPLY_EVT, body);
}

void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response) {
  tBTA_DM_API_AUTH_REPLY body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  body.service = service;
  body.response = response;
  post(BTA_DM_API_AUTH_REPLY_EVT, body);
}

void BTA_DmConfirm(const BD_ADDR bd_addr, BOOLEAN accept) {
  tBTA_DM_API_CONFIRM body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  body.accept = accept;
  post(BTA_DM_API_CONFIRM_EVT, body);
}

namespace {
// Shared by the requests whose only argument is the peer's address.
void post_peer(UINT16 event, const BD_ADDR bd_addr) {
  tBTA_DM_API_PEER body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  post(event, body);
}
}  // namespace

void BTA_DmPasskeyCancel(const BD_ADDR bd_addr) { post_peer(BTA_DM_API_PASKY_CANCEL_EVT, bd_addr); }
void BTA_DmBond(const BD_ADDR bd_addr) { post_peer(BTA_DM_API_BOND_EVT, bd_addr); }
void BTA_DmBondCancel(const BD_ADDR bd_addr) { post_peer(BTA_DM_API_BOND_CANCEL_EVT, bd_addr); }

void BTA_DmAddDevice(const BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *link_key,
                     tBTA_SERVICE_MASK trusted_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap) {
  tBTA_DM_API_ADD_DEVICE body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  body.tm = trusted_mask;
  body.is_trusted = is_trusted;
  body.key_type = key_type;
  body.io_cap = io_cap;
  // The known flags let the receiving action tell an absent class or key from one that is all
  // zeros. dev_class must supply 3 bytes and link_key 16.
  if (dev_class != nullptr) {
    std::memcpy(body.dc, dev_class, 3);
    body.dc_known = TRUE;
  }
  if (link_key != nullptr) {
    std::memcpy(body.link_key, link_key, BTA_DM_LINK_KEY_LEN);
    body.link_key_known = TRUE;
  }
  post(BTA_DM_API_ADD_DEVICE_EVT, body);
}

UINT8 BTA_DmRemoveDevice(const BD_ADDR bd_addr) {
  UINT8 status = BTA_FAILURE;
  bta_dm_run_on_btu([&] {
    // A connected peer keeps its record and the caller gets BTA_FAILURE. Checking and deleting in
    // one BTU call leaves no gap for another BTU action between them.
    if (bta_dm_sec_ops().is_acl_up(bd_addr)) return;
    bta_dm_sec_ops().delete_device(bd_addr);
    status = BTA_SUCCESS;
  });
  return status;
}

UINT8 BTA_DmGetCachedRemoteName(const BD_ADDR bd_addr, UINT8 **pp_name) {
  // The copy is the calling thread's: the device record may change on the BTU task.
  thread_local UINT8 copy[BTM_MAX_REM_NAME_STORED];
  bool found = false;
  bta_dm_run_on_btu([&] {
    const UINT8 *p = bta_dm_sec_ops().cached_name(bd_addr);
    if (p == nullptr) return;
    // The limit of one byte less than the buffer leaves room for the terminator, even when the
    // stored name has none.
    const size_t n = strnlen(reinterpret_cast<const char *>(p), BTM_MAX_REM_NAME_STORED - 1);
    std::memcpy(copy, p, n);
    copy[n] = '\0';
    found = true;
  });
  *pp_name = found ? copy : nullptr;
  return found ? BTA_SUCCESS : BTA_FAILURE;
}

void BTA_DmSearch(const tBTM_INQ_PARMS *p_inq, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback) {
  tBTA_DM_API_SEARCH body{};
  // The inquiry parameters are copied, so p_inq need only be valid during this call, but it must
  // not be null.
  std::memcpy(&body.inq_params, p_inq, sizeof(tBTM_INQ_PARMS));
  body.services = services;
  body.p_cback = p_cback;
  post(BTA_DM_API_SEARCH_EVT, body);
}

void BTA_DmSearchCancel(void) { post_empty(BTA_DM_API_SEARCH_CANCEL_EVT); }

void BTA_DmDiscover(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback,
                    BOOLEAN sdp_search) {
  // The zeroed body leaves the UUID length at 0, which marks a discovery by service mask alone.
  tBTA_DM_API_DISCOVER body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  body.services = services;
  body.p_cback = p_cback;
  body.sdp_search = sdp_search;
  post(BTA_DM_API_DISCOVER_EVT, body);
}

void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tSDP_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback,
                        BOOLEAN sdp_search) {
  tBTA_DM_API_DISCOVER body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  // Bit 28 alone selects the caller's own UUID, so no listed service is searched for. The request
  // otherwise shares its event and body with BTA_DmDiscover.
  body.services = BTA_USER_SERVICE_MASK;
  body.p_cback = p_cback;
  body.sdp_search = sdp_search;
  body.uuid = *p_uuid;
  post(BTA_DM_API_DISCOVER_EVT, body);
}

UINT8 BTA_DmDiDiscover(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 len, tBTA_DM_SEARCH_CBACK *p_cback) {
  BT_HDR *p = bta_sys_get_msg(BTA_DM_API_DI_DISCOVER_EVT, sizeof(tBTA_DM_API_DI_DISC));
  if (p == nullptr) return BTA_FAILURE;
  auto *body = bta_sys_body<tBTA_DM_API_DI_DISC>(p);
  *body = tBTA_DM_API_DI_DISC{};
  std::memcpy(body->bd_addr, bd_addr, BD_ADDR_LEN);
  // Only the pointer is sent: the database must stay valid until the discovery has ended.
  body->p_sdp_db = p_db;
  body->len = len;
  body->p_cback = p_cback;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

void BTA_DmAddAmpKey(void) {}
void BTA_DmSwitchStack(void) {}
void BTA_DmSetASWeight(void) {}
BOOLEAN BTA_DmNeedAmp(void) { return FALSE; }

// Runs on the caller's own thread. Bits are ORed into *p_services, so the caller must set its
// starting value. UUID 0x110B, for example, sits at index 18 of the table and sets 0x40000; UUIDs
// not in the table are ignored.
void BTA_GetEirService(UINT8 *p_eir, UINT32 *p_services) {
  UINT8 num = 0;
  UINT16 list[32];  // the core stack hands the values over in host order
  BTM_GetEirUuidList(p_eir, 2, &num, reinterpret_cast<UINT8 *>(list), 32);
  for (UINT8 i = 0; i < num; ++i)
    for (int id = 0; id < BTA_MAX_SERVICE_ID; ++id)
      if (bta_service_id_to_uuid_lkup_tbl[id] == list[i]) {
        *p_services |= 1u << id;
        break;
      }
}

UINT8 *BTA_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length) { return BTM_CheckEirData(p_eir, type, p_length); }

// ---- ACL links, roles and signal strength
void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy_mask, BOOLEAN set) {
  tBTA_DM_API_LINK_POLICY body{};
  std::memcpy(body.bd_addr, bd_addr, BD_ADDR_LEN);
  body.policy_mask = policy_mask;
  body.set = set;
  post(BTA_DM_API_LINK_POLICY_EVT, body);
}

void BTA_DmSignalStrength(UINT8 mask, UINT16 period, BOOLEAN start) {
  post(BTA_DM_API_SIG_STRENGTH_EVT, tBTA_DM_API_SIG_STRENGTH{mask, period, start});
}

// Both read the core stack and the peer list on the BTU task, the caller waiting.
BOOLEAN BTA_DmIsMaster(const BD_ADDR bd_addr) {
  // Starting from undefined makes a query that never ran answer FALSE.
  UINT8 role = BTM_ROLE_UNDEFINED;
  bta_dm_run_on_btu([&] { bta_dm_pm_ops().get_role(bd_addr, &role); });
  APPL_TRACE_API("BTA_DmIsMaster role:x%x", role);
  return role == HCI_ROLE_MASTER ? TRUE : FALSE;
}

BOOLEAN BTA_DmUseSsr(const BD_ADDR bd_addr) {
  BOOLEAN use = FALSE;
  bta_dm_run_on_btu([&] {
    // A peer without a record in the device list gives FALSE. The lookup and the flag test stay in
    // one BTU call because the record may change on that task.
    const tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(bd_addr);
    use = p_dev != nullptr && (p_dev->info & BTA_DM_DI_USE_SSR) ? TRUE : FALSE;
  });
  return use;
}
