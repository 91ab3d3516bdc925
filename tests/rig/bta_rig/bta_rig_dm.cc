/*
 * Replaces the device manager's three function tables, for device settings, security and search,
 * with fakes that log calls and answer from the fields of one DmFakes. Requests that finish later
 * only store their callback; the test then calls name(), found(), inquiry_done(), sdp_done() or
 * link() to deliver the result on the BTU task. The name and service search callbacks are used
 * once and cleared, while the inquiry and link callbacks stay set for repeated events. The
 * module's state is reset at both ends of the object's life.
 */
#include "bta_rig_dm.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "hcicmds.h"
#include "kit_hex.h"

namespace bta_rig {

DmFakes *dm = nullptr;

namespace {
// Takes at most three unsigned values and cuts the text at 95 characters; calls with addresses or
// names build their line directly instead.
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
  // Kept so that link() can report links going up and down.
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
tBTM_STATUS set_vis(UINT16 d, UINT16 c) {
  rec("BTM_SetVisibility %u %u", d, c);
  return BTM_SUCCESS;
}
UINT16 num_acl_links() { return dm->acl_links; }
tBTM_STATUS remove_acl(const BD_ADDR bd) {
  rig->calls.push_back("btm_remove_acl " + kit::hex(bd, 6));
  return BTM_CMD_STARTED;
}
tBTM_STATUS set_local_name(const char *p) {
  rig->calls.push_back(std::string("BTM_SetLocalDeviceName ") + p);
  // Stored as well as logged, so a later read returns the name the module set.
  dm->local_name = p;
  return BTM_SUCCESS;
}
tBTM_STATUS read_local_name(char **pp) {
  // When readable, the caller gets a pointer into dm->local_name itself, valid only until the name
  // is next changed.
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
  // The argument is a number carried in a pointer, so it is converted back through an integer type
  // before logging.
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
  // The EIR data starts at a fixed offset behind the command header. A full HCIC_EIR_LEN bytes are
  // copied, including any unused tail, before the buffer, owned by this call, is freed.
  const UINT8 *e = p->data + HCIC_EIR_DATA_OFFSET;
  dm->eirs.emplace_back(e, e + HCIC_EIR_LEN);
  GKI_freebuf(p);
  return BTM_SUCCESS;
}
tSDP_STATUS set_local_di(const tSDP_DI_RECORD *p, UINT32 *p_handle) {
  rec("SDP_SetLocalDiRecord primary=%u", p->primary_record);
  // A failed call writes no handle and uses up no number.
  if (dm->di_result == SDP_SUCCESS) *p_handle = dm->next_di_handle++;
  return dm->di_result;
}
// The local and the remote lookup both report that nothing was found, and leave their output
// records unwritten.
tSDP_STATUS get_local_di(tSDP_DI_GET_RECORD *, UINT32 *) { return SDP_NO_DI_RECORD_FOUND; }
tSDP_STATUS get_di(UINT8, tSDP_DI_GET_RECORD *, tSDP_DISCOVERY_DB *) { return SDP_NO_DI_RECORD_FOUND; }

// Matched by position. Several entries share a signature, among them set_disc and set_conn, so a
// swap would compile and only show up as wrong log lines.
constexpr tBTA_DM_OPS kDmOps = {
    set_dev_class,    set_link_super_tout, write_page_timeout, set_default_link_policy, reg_busy_level,
    get_local_addr,   ext_create_record,   set_idle_timeout,   set_disc,                set_conn,
    num_acl_links,    remove_acl,          set_local_name,     read_local_name,         write_inq_tx_power,
    set_afh_channels, reg_wifi,            enable_test_mode,   device_reset,            set_afh_assessment,
    is_device_up,     write_eir,           set_local_di,       get_local_di,            get_di,
    set_vis,
};
std::string mask_str(const UINT32 m[3]) {
  char t[40];
  // A missing mask is logged as "none", which differs from a mask of three zero words.
  if (m == nullptr) return "none";
  std::snprintf(t, sizeof(t), "%08X %08X %08X", m[0], m[1], m[2]);
  return t;
}
BOOLEAN sec_register(const tBTM_APPL_INFO *p) {
  rec("BTM_SecRegister");
  // Keeps the pointer and not a copy, so the module's callback table must stay alive as long as it
  // is used through dm.
  dm->appl = p;
  return TRUE;
}
tBTM_STATUS read_remote_name(const BD_ADDR bd, tBTM_CMPL_CB *cb) {
  rig->calls.push_back("BTM_ReadRemoteDeviceName " + kit::hex(bd, 6));
  // The callback is kept only if the request counts as started. With any other result the caller
  // has its answer already, and name() must not report a second one for it.
  if (dm->name_result == BTM_CMD_STARTED) dm->name_cb = cb;
  return dm->name_result;
}
tBTM_STATUS cancel_remote_name() {
  // The stored callback is left in place, so a test can still end the cancelled request through
  // name().
  rec("BTM_CancelRemoteDeviceName");
  return BTM_CMD_STARTED;
}
BOOLEAN add_name_notify(tBTM_RMT_NAME_CALLBACK *cb) {
  dm->name_notify = cb;
  return TRUE;
}
BOOLEAN delete_name_notify(tBTM_RMT_NAME_CALLBACK *cb) {
  // Removing a callback that is not the registered one changes nothing, yet still answers TRUE.
  if (dm->name_notify == cb) dm->name_notify = nullptr;
  return TRUE;
}
// Hands out the live array, so writes through the pointer change dm->trusted. Null stands for a
// device without a record.
UINT32 *read_trusted_mask(const BD_ADDR) { return dm->has_record ? dm->trusted : nullptr; }
void pin_code_reply(const BD_ADDR bd, UINT8 res, UINT8 len, const UINT8 *pin, const UINT32 m[3]) {
  // The PIN is read only when there is one; a refusal without a PIN logs "none".
  rig->calls.push_back("BTM_PINCodeReply " + kit::hex(bd, 6) + " res=" + std::to_string(res) + " len=" +
                       std::to_string(len) + " pin=" + (pin != nullptr ? kit::hex(pin, len) : "none") + " mask=" + mask_str(m));
}
void device_authorized(const BD_ADDR bd, UINT8 res, const UINT32 m[3]) {
  rig->calls.push_back("BTM_DeviceAuthorized " + kit::hex(bd, 6) + " res=" + std::to_string(res) + " mask=" + mask_str(m));
}
void confirm_reply(tBTM_STATUS res, const BD_ADDR bd) {
  rig->calls.push_back("BTM_ConfirmReqReply " + std::to_string(res) + " " + kit::hex(bd, 6));
}
void passkey_reply(tBTM_STATUS res, const BD_ADDR bd, UINT32 key) {
  rig->calls.push_back("BTM_PasskeyReqReply " + std::to_string(res) + " " + kit::hex(bd, 6) + " " + std::to_string(key));
}
tBTM_STATUS sec_bond(const BD_ADDR bd, UINT8 len, const UINT8 *, const UINT32 m[3]) {
  // Only the length of the PIN is logged, not its digits.
  rig->calls.push_back("BTM_SecBond " + kit::hex(bd, 6) + " len=" + std::to_string(len) + " mask=" + mask_str(m));
  return dm->bond_result;
}
tBTM_STATUS sec_bond_cancel(const BD_ADDR bd) {
  rig->calls.push_back("BTM_SecBondCancel " + kit::hex(bd, 6));
  return dm->bond_cancel_result;
}
char *read_dev_name(const BD_ADDR) { return dm->dev_name.empty() ? nullptr : dm->dev_name.data(); }
BOOLEAN add_device(const BD_ADDR bd, const UINT8 *dc, const char *, const UINT8 *, const UINT32 m[3], const UINT8 *key,
                   UINT8 key_type, UINT8 io_cap) {
  // The key appears as "16" or "none": a test sees whether one was passed, but not its bytes. A
  // missing device class is shown as "none" too.
  rig->calls.push_back("BTM_SecAddDevice " + kit::hex(bd, 6) + " class=" + (dc != nullptr ? kit::hex(dc, 3) : "none") +
                       " key=" + (key != nullptr ? "16" : "none") + " type=" + std::to_string(key_type) +
                       " io=" + std::to_string(io_cap) + " mask=" + mask_str(m));
  return dm->add_ok;
}
BOOLEAN delete_device(const BD_ADDR bd) {
  rig->calls.push_back("BTM_SecDeleteDevice " + kit::hex(bd, 6));
  return TRUE;
}
BOOLEAN is_acl_up(const BD_ADDR) { return dm->acl_up; }
const UINT8 *cached_name(const BD_ADDR) {
  // An empty string stands for no cached name. The pointer refers to the string's own storage and
  // goes stale when that changes.
  return dm->cached.empty() ? nullptr : reinterpret_cast<const UINT8 *>(dm->cached.c_str());
}

constexpr tBTA_DM_SEC_OPS kSecOps = {
    sec_register,   read_remote_name, cancel_remote_name, add_name_notify, delete_name_notify, read_trusted_mask,
    pin_code_reply, device_authorized, confirm_reply,     passkey_reply,   sec_bond,           sec_bond_cancel,
    read_dev_name,  add_device,       delete_device,      is_acl_up,       cached_name,
};

tBTM_STATUS clear_inq_db(const BD_ADDR) {
  rec("BTM_ClearInqDb");
  return BTM_SUCCESS;
}
tBTM_STATUS start_inquiry(tBTM_INQ_PARMS *p, tBTM_INQ_RESULTS_CB *res_cb, tBTM_CMPL_CB *cmpl_cb) {
  rec("BTM_StartInquiry duration=%u", p->duration);
  // Both callbacks are stored whatever inq_result says. No result arrives by itself: found() and
  // inquiry_done() supply them.
  dm->inq_results_cb = res_cb;
  dm->inq_cmpl_cb = cmpl_cb;
  return dm->inq_result;
}
tBTM_STATUS cancel_inquiry() {
  // Cancelling does not complete the inquiry; the test decides whether inquiry_done() follows.
  rec("BTM_CancelInquiry");
  return BTM_CMD_STARTED;
}
tBTM_INQ_INFO *inq_db_read(const BD_ADDR bd) {
  for (auto &e : dm->inq_db)
    if (std::memcmp(e.results.remote_bd_addr, bd, 6) == 0) return &e;
  return nullptr;
}
tBTM_INQ_INFO *inq_db_first() { return dm->inq_db.empty() ? nullptr : &dm->inq_db[0]; }
tBTM_INQ_INFO *inq_db_next(tBTM_INQ_INFO *cur) {
  if (cur == nullptr) return nullptr;
  // The position is worked out from the pointer, so cur must come from this same list. After entry
  // 0 comes index 1, and past the last entry the walk ends with null.
  const size_t i = static_cast<size_t>(cur - dm->inq_db.data()) + 1;
  return i < dm->inq_db.size() ? &dm->inq_db[i] : nullptr;
}
BOOLEAN service_search_attr(const BD_ADDR bd, tSDP_DISCOVERY_DB *db, tSDP_DISC_CMPL_CB *cb) {
  char t[16];
  // Only the first UUID filter is logged, in its 16-bit form.
  std::snprintf(t, sizeof(t), "%04X", db->uuid_filters[0].uu.uuid16);
  std::string attrs;
  for (int i = 0; i < db->num_attr_filters; ++i) {
    char a[8];
    std::snprintf(a, sizeof(a), " %04X", db->attr_filters[i]);
    attrs += a;
  }
  // Each id was added with a space before it, and substr(1) drops the first one. The request must
  // therefore list at least one attribute.
  rig->calls.push_back("SDP_ServiceSearchAttributeRequest " + kit::hex(bd, 6) + " uuid=" + t + " attrs=" + attrs.substr(1));
  // A search that did not start leaves any earlier callback in place and will not report its own.
  if (dm->sdp_start) dm->sdp_cb = cb;
  return dm->sdp_start ? TRUE : FALSE;
}
// Records are handed out as opaque pointers into the fakes' list.
tSDP_DISC_REC *as_rec(DmFakes::Record *r) { return reinterpret_cast<tSDP_DISC_REC *>(r); }
// The inverse of as_rec. Such a pointer is really a DmFakes::Record, so its members must not be
// read as those of an SDP record.
DmFakes::Record *of_rec(tSDP_DISC_REC *r) { return reinterpret_cast<DmFakes::Record *>(r); }
tSDP_DISC_REC *find_from(UINT16 uuid, tSDP_DISC_REC *start) {
  // Continues after the given record: from index 0 the search goes on at 1. Resizing the list
  // between two calls would invalidate start.
  size_t i = start == nullptr ? 0 : static_cast<size_t>(of_rec(start) - dm->records.data()) + 1;
  for (; i < dm->records.size(); ++i)
    if (dm->records[i].uuid == uuid) return as_rec(&dm->records[i]);
  return nullptr;
}
tSDP_DISC_REC *find_service_in_db(tSDP_DISCOVERY_DB *, UINT16 uuid, tSDP_DISC_REC *start) { return find_from(uuid, start); }
tSDP_DISC_REC *find_service_uuid_in_db(tSDP_DISCOVERY_DB *, const tSDP_UUID *u, tSDP_DISC_REC *start) {
  // The list holds 16-bit UUIDs only, so a longer UUID is never found.
  return u->len == 2 ? find_from(u->uu.uuid16, start) : nullptr;
}
tSDP_DISC_ATTR g_attr{};
tSDP_DISC_ATTR *find_attribute_in_rec(tSDP_DISC_REC *r, UINT16 id) {
  // All records share one zeroed attribute. It tells the caller only that the attribute is
  // present, as its contents carry nothing.
  return id == 0x8001 && of_rec(r)->maker_ext ? &g_attr : nullptr;
}
BOOLEAN find_protocol_elem(tSDP_DISC_REC *r, UINT16 layer, tSDP_PROTOCOL_ELEM *pe) {
  // 0x0003 is RFCOMM's protocol UUID. A channel of 0 marks a record without RFCOMM; a channel of 5
  // would give one parameter with the value 5.
  if (layer != 0x0003 || of_rec(r)->scn == 0) return FALSE;
  pe->protocol_uuid = layer;
  pe->num_params = 1;
  pe->params[0] = of_rec(r)->scn;
  return TRUE;
}
tSDP_STATUS di_discover(const BD_ADDR bd, tSDP_DISCOVERY_DB *, UINT32 len, tSDP_DISC_CMPL_CB *cb) {
  rig->calls.push_back("SDP_DiDiscover " + kit::hex(bd, 6) + " len=" + std::to_string(len));
  // Kept for the test to call, even when di_disc_result is a failure.
  dm->di_cb = cb;
  return dm->di_disc_result;
}
UINT8 num_di_records(tSDP_DISCOVERY_DB *) { return dm->di_records; }

constexpr tBTA_DM_SEARCH_OPS kSearchOps = {
    clear_inq_db,       start_inquiry,           cancel_inquiry,        inq_db_read,
    inq_db_first,       inq_db_next,             service_search_attr,   find_service_in_db,
    find_service_uuid_in_db, find_attribute_in_rec, find_protocol_elem, di_discover,
    num_di_records,
};
}  // namespace

DmFakes::DmFakes() {
  dm = this;
  // This holds for up to 16 devices; a further one could move the list and leave the module with
  // stale pointers.
  inq_db.reserve(16);  // pointers into it stay valid
  rig->on_btu(bta_dm_reset_cb);
  bta_dm_set_ops(&kDmOps);
  bta_dm_set_sec_ops(&kSecOps);
  bta_dm_set_search_ops(&kSearchOps);
}

DmFakes::~DmFakes() {
  // The reset runs while the fakes are installed and dm is still set, so calls it makes into the
  // tables are still answered.
  rig->on_btu(bta_dm_reset_cb);
  bta_dm_set_ops(nullptr);
  bta_dm_set_sec_ops(nullptr);
  bta_dm_set_search_ops(nullptr);
  dm = nullptr;
}

void DmFakes::name(const std::string &bd_name, UINT16 status) {
  rig->on_btu([&] {
    tBTM_REMOTE_DEV_NAME n{};
    n.status = status;
    // Longer names are cut, so one of 300 bytes is delivered as its first 248 with length 248. The
    // struct starts zeroed, which leaves unused bytes at zero.
    n.length = static_cast<UINT16>(std::min<size_t>(bd_name.size(), 248));
    std::memcpy(n.remote_bd_name, bd_name.data(), n.length);
    // The pointer is taken and cleared before the call. The callback may start another name read,
    // and clearing afterwards would wipe the callback that read has just stored.
    tBTM_CMPL_CB *cb = name_cb;
    name_cb = nullptr;
    if (cb != nullptr) cb(&n);
  });
}

void DmFakes::found(const BD_ADDR bd, const UINT8 dev_class[3]) {
  tBTM_INQ_INFO e{};
  std::memcpy(e.results.remote_bd_addr, bd, 6);
  std::memcpy(e.results.dev_class, dev_class, 3);
  // The device enters the database before the callback runs, because the module may look it up
  // from there.
  inq_db.push_back(e);
  rig->on_btu([&] {
    // The callback gets a copy, so changes it makes to the result do not reach the database entry.
    tBTM_INQ_RESULTS r = inq_db.back().results;
    if (inq_results_cb != nullptr) inq_results_cb(&r, nullptr);
  });
}

void DmFakes::inquiry_done(UINT8 num) {
  rig->on_btu([&] {
    tBTM_INQUIRY_CMPL c{BTM_SUCCESS, num};
    // The callback stays stored, so each further call reports another completion.
    if (inq_cmpl_cb != nullptr) inq_cmpl_cb(&c);
  });
}

void DmFakes::sdp_done(UINT16 result) {
  rig->on_btu([&] {
    // Cleared before the call for the same reason as in name(): the callback may start the next
    // service search.
    tSDP_DISC_CMPL_CB *cb = sdp_cb;
    sdp_cb = nullptr;
    if (cb != nullptr) cb(result);
  });
}

void DmFakes::link(const BD_ADDR bd, bool up) {
  rig->on_btu([&] {
    tBTM_BL_EVENT_DATA d{};
    d.event = up ? BTM_BL_CONN_EVT : BTM_BL_DISCN_EVT;
    // The event points at the caller's address and itself lives on the stack, so the module must
    // copy what it needs during the callback.
    d.p_bda = bd;
    if (bl_cb != nullptr) bl_cb(&d);
  });
}

}  // namespace bta_rig
