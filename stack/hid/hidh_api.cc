// The HID host's API: registration, the device table, transactions, the security
// records of the two channels and the reading of a device's HID service record.
#include "hidh_api.h"

#include <cstring>

#include "btm_api.h"
#include "btu.h"
#include "hidh_int.h"

// Checks the callers' requests and keeps the HID host's one control block, which the channel code
// in hidh_conn.cc shares. A handle is an index into its device table; the calls that take one test
// reg_flag and then dev_of, because the hidh_conn functions they lead to index the table
// unchecked. The order is HID_HostInit, HID_HostRegister, HID_HostAddDev for a handle, then
// HID_HostOpenDev, whose outcome arrives through the registered callback. Reading a service record
// is a separate path that needs no registration: HID_HostGetSDPRecord starts one search at a time
// and hidh_search_callback turns its result into hh_cb.sdp_rec.
tHID_HOST_CTB hh_cb;

namespace {

constexpr UINT16 UUID_SERVCLASS_HUMAN_INTERFACE = 0x1124;
constexpr UINT16 ATTR_ID_HID_DEVICE_RELNUM = 0x0200;
constexpr UINT16 ATTR_ID_HID_PARSER_VERSION = 0x0201;
constexpr UINT16 ATTR_ID_HID_DEVICE_SUBCLASS = 0x0202;
constexpr UINT16 ATTR_ID_HID_COUNTRY_CODE = 0x0203;
constexpr UINT16 ATTR_ID_HID_VIRTUAL_CABLE = 0x0204;
constexpr UINT16 ATTR_ID_HID_RECONNECT_INITIATE = 0x0205;
constexpr UINT16 ATTR_ID_HID_DESCRIPTOR_LIST = 0x0206;
constexpr UINT16 ATTR_ID_HID_SDP_DISABLE = 0x0208;
constexpr UINT16 ATTR_ID_HID_BATTERY_POWER = 0x0209;
constexpr UINT16 ATTR_ID_HID_REMOTE_WAKE = 0x020A;
constexpr UINT16 ATTR_ID_HID_LINK_SUPERVISION_TO = 0x020C;
constexpr UINT16 ATTR_ID_HID_NORMALLY_CONNECTABLE = 0x020D;

// Every HID channel asks for authentication and encryption, whatever the device's
// security bit or the caller's level: without them a peer that spoofs a known address
// could type into the phone.
constexpr UINT16 kHidAuthEnc =
    BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;

// Null for a handle out of range or a free slot; the range test comes first so that the table is
// not read past its end.
tHID_HOST_DEV_CTB *dev_of(UINT8 h) {
  if (h >= HID_HOST_MAX_DEVICES || !hh_cb.devices[h].in_use) return nullptr;
  return &hh_cb.devices[h];
}

UINT8 type_of(const tSDP_DISC_ATTR *a) { return SDP_DISC_ATTR_TYPE(a->attr_len_type); }
UINT16 len_of(const tSDP_DISC_ATTR *a) { return SDP_DISC_ATTR_LEN(a->attr_len_type); }

// A text attribute into a 32-byte field: at most 31 characters and a zero.
void copy_text(tSDP_DISC_REC *rec, UINT16 id, char *dst) {
  // A missing or non-text attribute leaves dst as it was, which is an empty string because the
  // caller cleared the record. A name of 40 characters is stored as its first 31.
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  if (a == nullptr || type_of(a) != TEXT_STR_DESC_TYPE) return;
  size_t n = len_of(a);
  if (n > HID_MAX_SERVICE_NAME - 1) n = HID_MAX_SERVICE_NAME - 1;
  std::memcpy(dst, a->attr_value.array, n);
  dst[n] = '\0';
}

// An absent attribute, another type or an empty value counts as false.
bool flag_of(tSDP_DISC_REC *rec, UINT16 id) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  return a != nullptr && type_of(a) == BOOLEAN_DESC_TYPE && len_of(a) >= 1 && a->attr_value.u8 != 0;
}

// The attribute must have exactly the asked length, 1 or 2 bytes; otherwise out is left alone and
// the caller's earlier value stands.
bool uint_of(tSDP_DISC_REC *rec, UINT16 id, UINT16 len, UINT16 *out) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  if (a == nullptr || type_of(a) != UINT_DESC_TYPE || len_of(a) != len) return false;
  *out = len == 1 ? a->attr_value.u8 : a->attr_value.u16;
  return true;
}

}  // namespace

void hidh_search_callback(UINT16 sdp_result) {
  // Cleared before the callback runs, so the callback can start the next search itself.
  hh_cb.sdp_busy = FALSE;
  tHID_HOST_SDP_CALLBACK *cb = hh_cb.sdp_cback;
  if (cb == nullptr) return;
  if (sdp_result != SDP_SUCCESS) {
    // The SDP result is passed on unchanged, so the callback sees SDP codes as well as the HID_ERR
    // codes used below.
    cb(sdp_result, 0, nullptr);
    return;
  }
  tSDP_DISC_REC *rec = SDP_FindServiceInDb(hh_cb.p_sdp_db, UUID_SERVCLASS_HUMAN_INTERFACE, nullptr);
  if (rec == nullptr) {
    cb(HID_ERR_NO_RECORD, 0, nullptr);
    return;
  }
  // The descriptor list: a sequence of (type, descriptor) sequences; the first one's
  // descriptor is the report descriptor.
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, ATTR_ID_HID_DESCRIPTOR_LIST);
  // Walks list, first pair, then past the pair's type to its descriptor. The peer supplies this
  // structure, so each level's type or pointer is tested before it is followed, and a record of
  // another shape ends as HID_ERR_BAD_RECORD.
  tSDP_DISC_ATTR *inner = nullptr, *desc = nullptr;
  if (a != nullptr && type_of(a) == DATA_ELE_SEQ_DESC_TYPE) inner = a->attr_value.p_sub_attr;
  if (inner != nullptr && type_of(inner) == DATA_ELE_SEQ_DESC_TYPE && inner->attr_value.p_sub_attr != nullptr)
    desc = inner->attr_value.p_sub_attr->p_next_attr;
  if (desc == nullptr || type_of(desc) != TEXT_STR_DESC_TYPE) {
    cb(HID_ERR_BAD_RECORD, 0, nullptr);
    return;
  }
  // The result lives in the shared control block and the next good search overwrites it. Clearing
  // it first makes attributes the device lacks read as zero or empty.
  tHID_DEV_SDP_INFO &info = hh_cb.sdp_rec;
  std::memset(&info, 0, sizeof(info));
  info.dscp_info.dl_len = len_of(desc);
  // Points into the discovery database, not to a copy, so it is valid only as long as the caller
  // keeps that database.
  info.dscp_info.dsc_list = desc->attr_value.array;

  // A record with only the virtual cable and battery flags true gives 0x0011. HID_SEC_REQUIRED
  // does not come from the record; the caller adds it in HID_HostAddDev.
  UINT16 mask = 0;
  if (flag_of(rec, ATTR_ID_HID_VIRTUAL_CABLE)) mask |= HID_VIRTUAL_CABLE;
  if (flag_of(rec, ATTR_ID_HID_RECONNECT_INITIATE)) mask |= HID_RECONN_INIT;
  if (flag_of(rec, ATTR_ID_HID_NORMALLY_CONNECTABLE)) mask |= HID_NORMALLY_CONNECTABLE;
  if (flag_of(rec, ATTR_ID_HID_SDP_DISABLE)) mask |= HID_SDP_DISABLE;
  if (flag_of(rec, ATTR_ID_HID_BATTERY_POWER)) mask |= HID_BATTERY_POWER;
  if (flag_of(rec, ATTR_ID_HID_REMOTE_WAKE)) mask |= HID_REMOTE_WAKE;
  // This bit comes from an integer attribute: it says that sup_timeout holds a value the device
  // gave.
  if (uint_of(rec, ATTR_ID_HID_LINK_SUPERVISION_TO, 2, &info.sup_timeout)) mask |= HID_SUP_TOUT_AVLBL;

  copy_text(rec, ATTR_ID_SERVICE_NAME, info.svc_name);
  copy_text(rec, ATTR_ID_SERVICE_DESCRIPTION, info.svc_descr);
  copy_text(rec, ATTR_ID_PROVIDER_NAME, info.prov_name);
  uint_of(rec, ATTR_ID_HID_DEVICE_RELNUM, 2, &info.rel_num);
  uint_of(rec, ATTR_ID_HID_PARSER_VERSION, 2, &info.hpars_ver);
  UINT16 v = 0;
  if (uint_of(rec, ATTR_ID_HID_DEVICE_SUBCLASS, 1, &v)) info.sub_class = static_cast<UINT8>(v);
  if (uint_of(rec, ATTR_ID_HID_COUNTRY_CODE, 1, &v)) info.ctry_code = static_cast<UINT8>(v);
  info.p_sdp_layer_rec = rec;
  cb(HID_SUCCESS, mask, &info);
}

void HID_HostInit(void) {
  // The re-page timers lie inside hh_cb, so they are stopped before the memset wipes entries that
  // may still be queued.
  for (auto &d : hh_cb.devices) btu_stop_timer(&d.rep_timer);
  std::memset(&hh_cb, 0, sizeof(hh_cb));
  hh_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 HID_HostSetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_READ) hh_cb.trace_level = new_level;
  return hh_cb.trace_level;
}

tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK *dev_cback) {
  if (hh_cb.reg_flag) return HID_ERR_ALREADY_REGISTERED;
  if (dev_cback == nullptr) return HID_ERR_INVALID_PARAM;
  // L2CAP comes first: if it refuses, reg_flag stays FALSE and the caller can try again.
  tHID_STATUS st = hidh_conn_reg();
  if (st != HID_SUCCESS) return st;
  for (auto &d : hh_cb.devices) {
    d.in_use = FALSE;
    d.conn.conn_state = HID_CONN_STATE_UNUSED;
  }
  hh_cb.reg_flag = TRUE;
  hh_cb.callback = dev_cback;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostDeregister(void) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  // Must run while reg_flag is still set, since HID_HostRemoveDev refuses otherwise. Free slots
  // only return an error, which is ignored.
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; ++i) HID_HostRemoveDev(i);
  hidh_conn_dereg();
  hh_cb.reg_flag = FALSE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8 *handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  UINT8 i = 0;
  // The address is looked up in free slots too, so a device that was removed from slot 2 gets
  // handle 2 again even when slot 0 is free. Only an unknown address takes the first free slot.
  for (; i < HID_HOST_MAX_DEVICES; ++i)
    if (std::memcmp(hh_cb.devices[i].addr, addr, BD_ADDR_LEN) == 0) break;
  if (i == HID_HOST_MAX_DEVICES)
    for (i = 0; i < HID_HOST_MAX_DEVICES; ++i)
      if (!hh_cb.devices[i].in_use) break;
  if (i == HID_HOST_MAX_DEVICES) return HID_ERR_NO_RESOURCES;
  tHID_HOST_DEV_CTB &d = hh_cb.devices[i];
  if (!d.in_use) {
    d.in_use = TRUE;
    std::memcpy(d.addr, addr, BD_ADDR_LEN);
    // HID_HostRemoveDev leaves state as it was, so a device removed while connected would
    // otherwise be refused by HID_HostOpenDev.
    d.state = HID_DEV_NO_CONN;
    d.conn_tries = 0;
  }
  // Also done for a device already in the table, whose connection is left untouched.
  d.attr_mask = attr_mask;
  *handle = i;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  tHID_HOST_DEV_CTB *d = dev_of(dev_handle);
  if (d == nullptr) return HID_ERR_INVALID_PARAM;
  HID_HostCloseDev(dev_handle);
  d->in_use = FALSE;
  d->conn.conn_state = HID_CONN_STATE_UNUSED;
  // With the slot free and its channel ids gone, a later disconnect confirm finds no device, so no
  // close event follows a removal.
  d->conn.ctrl_cid = d->conn.intr_cid = 0;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostOpenDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  tHID_HOST_DEV_CTB *d = dev_of(dev_handle);
  if (d == nullptr) return HID_ERR_INVALID_PARAM;
  if (d->state != HID_DEV_NO_CONN) return HID_ERR_ALREADY_CONN;
  // Counts this page as the first. Failures re-page while the count is at most 3, so a silent
  // device is paged four times before the close event.
  d->conn_tries = 1;
  return hidh_conn_initiate(dev_handle);
}

tHID_STATUS HID_HostCloseDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  tHID_HOST_DEV_CTB *d = dev_of(dev_handle);
  if (d == nullptr) return HID_ERR_INVALID_PARAM;
  // One above the limit the failure paths test, so a page still under way cannot start the timer
  // again.
  d->conn_tries = HID_HOST_MAX_CONN_RETRY + 1;  // no re-page
  btu_stop_timer(&d->rep_timer);
  // A device still connecting gets this error too, but its retries have been ended by then.
  if (d->state != HID_DEV_CONNECTED) return HID_ERR_NO_CONNECTION;
  return hidh_conn_disconnect(dev_handle);
}

tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                             BT_HDR *pbuf) {
  tHID_STATUS st = HID_SUCCESS;
  if (!hh_cb.reg_flag) {
    HIDH_TRACE_ERROR("HID_ERR_NOT_REGISTERED");
    st = HID_ERR_NOT_REGISTERED;
  }
  tHID_HOST_DEV_CTB *d = dev_of(dev_handle);
  if (d == nullptr) {
    HIDH_TRACE_ERROR("HID_ERR_INVALID_PARAM");
    st = HID_ERR_INVALID_PARAM;
  } else if (d->state != HID_DEV_CONNECTED) {
    HIDH_TRACE_ERROR("HID_ERR_NO_CONNECTION dev_handle %d", dev_handle);
    st = HID_ERR_NO_CONNECTION;
  }
  // Failed checks meet here so that the payload is freed once; from the call below on,
  // hidh_conn_snd_data owns it.
  if (st != HID_SUCCESS) {
    if (pbuf != nullptr) GKI_freebuf(pbuf);
    return st;
  }
  return hidh_conn_snd_data(dev_handle, t_type, param, data, report_id, pbuf);
}

tHID_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK *sdp_cback) {
  if (hh_cb.sdp_busy) return HID_ERR_SDP_BUSY;
  tSDP_UUID u{};
  u.len = 2;
  u.uu.uuid16 = UUID_SERVCLASS_HUMAN_INTERFACE;
  hh_cb.p_sdp_db = p_db;
  hh_cb.sdp_cback = sdp_cback;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &u, 0, nullptr) ||
      !SDP_ServiceSearchRequest(addr, p_db, hidh_search_callback))
    return HID_ERR_NO_RESOURCES;
  // Set only once the search has started, so a failed start does not block the next one.
  hh_cb.sdp_busy = TRUE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostSetSecurityLevel(const char *serv_name, UINT8 sec_lvl) {
  struct Rec {
    BOOLEAN orig;
    UINT8 service;
    UINT16 level;
    UINT16 psm;
    UINT32 chan;
  };
  // The caller's level can only add bits: 0 still gives authentication and encryption both ways.
  const UINT16 lvl = static_cast<UINT16>(sec_lvl | kHidAuthEnc);
  // Three services, each for incoming and outgoing channels. The two control entries share a PSM
  // and differ by channel number, which chan_of in hidh_conn.cc picks from the device's
  // HID_SEC_REQUIRED bit.
  const Rec recs[] = {
      {FALSE, BTM_SEC_SERVICE_HID_SEC_CTRL, lvl, HID_PSM_CONTROL, HID_SEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HID_SEC_CTRL, lvl, HID_PSM_CONTROL, HID_SEC_CHN},
      {FALSE, BTM_SEC_SERVICE_HID_NOSEC_CTRL, kHidAuthEnc, HID_PSM_CONTROL, HID_NOSEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HID_NOSEC_CTRL, kHidAuthEnc, HID_PSM_CONTROL, HID_NOSEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HID_INTR, kHidAuthEnc, HID_PSM_INTERRUPT, HID_INTR_CHN},
      {FALSE, BTM_SEC_SERVICE_HID_INTR, kHidAuthEnc, HID_PSM_INTERRUPT, HID_INTR_CHN},
  };
  for (size_t i = 0; i < sizeof(recs) / sizeof(recs[0]); ++i) {
    const Rec &r = recs[i];
    if (!BTM_SetSecurityLevel(r.orig, serv_name, r.service, r.level, r.psm, BTM_SEC_PROTO_HID, r.chan)) {
      HIDH_TRACE_ERROR("Security Registration %u failed", static_cast<unsigned>(i + 1));
      // Stops at the first refusal; records set before it stay in place.
      return HID_ERR_NO_RESOURCES;
    }
  }
  return HID_SUCCESS;
}
