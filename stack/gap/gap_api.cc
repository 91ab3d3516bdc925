// GAP's device-manager wrappers: relay records that pass the device manager's completions
// on with GAP's status codes, class of device, pairable mode and the search for a device
// by its name.
#include <array>
#include <cstdio>
#include <cstring>

#include "gap_int.h"

// Wraps device manager calls so that callers see GAP status codes and GAP events. An inquiry,
// discovery or remote name request claims a record in gap_cb.blk, stores the caller's callbacks
// and event kind there, and starts the device manager with the relay function of that record. When
// the completion arrives, the relay adapts the data, frees the record and calls the user. The
// search by name has its own state in gap_cb.findaddr_cb: an inquiry first, then one name request
// after another until a name matches or the inquiry database ends. GAP_Init must run before the
// rest, because it fills in the record indexes and relays.
tGAP_CB gap_cb;

namespace {

// By tBTM_STATUS 0 to 8; anything above is a processing failure.
constexpr std::array<UINT16, 9> kBtmToGap = {
    GAP_SUCCESS,          // BTM_SUCCESS
    GAP_CMD_INITIATED,    // BTM_CMD_STARTED
    GAP_ERR_BUSY,         // BTM_BUSY
    GAP_ERR_PROCESSING,   // BTM_NO_RESOURCES
    GAP_ERR_ILL_PARM,     // BTM_MODE_UNSUPPORTED
    GAP_ERR_ILL_PARM,     // BTM_ILLEGAL_VALUE
    GAP_DEVICE_NOT_UP,    // BTM_WRONG_MODE
    GAP_BAD_BD_ADDR,      // BTM_UNKNOWN_ADDR
    GAP_ERR_TIMEOUT,      // BTM_DEVICE_TIMEOUT
};

// Declared ahead because the relays below call it. A device manager completion carries just a data
// pointer, so the function that gets called is what tells the records apart.
void btm_cback(UINT16 index, void *p_data);
void gap_btm_cback0(void *p1) { btm_cback(0, p1); }
void gap_btm_cback1(void *p1) { btm_cback(1, p1); }
// Entry i must relay to record i, since GAP_Init copies this table by index. Raising
// GAP_MAX_BLOCKS needs a further relay here: a missing initializer would leave a null callback for
// the new record.
constexpr std::array<tBTM_CMPL_CB *, GAP_MAX_BLOCKS> kRelays = {gap_btm_cback0, gap_btm_cback1};

void gap_inq_results_cb(tBTM_INQ_RESULTS *p_results, UINT8 *) {
  GAP_TRACE_EVENT("GAP Inquiry Results Callback (bdaddr [%02x%02x%02x%02x%02x%02x])", p_results->remote_bd_addr[0],
                  p_results->remote_bd_addr[1], p_results->remote_bd_addr[2], p_results->remote_bd_addr[3],
                  p_results->remote_bd_addr[4], p_results->remote_bd_addr[5]);
  GAP_TRACE_EVENT("                             (COD [%02x%02x%02x], clkoff 0x%04x)", p_results->dev_class[0],
                  p_results->dev_class[1], p_results->dev_class[2], p_results->clock_offset);
  // A result does not say which request it belongs to, so it goes to each active inquiry record
  // that has a results callback, whether one-shot or periodic.
  for (tGAP_INFO &b : gap_cb.blk)
    if (b.in_use && b.event == GAP_EVT_KIND_INQUIRY && b.gap_inq_rslt_cback != nullptr)
      b.gap_inq_rslt_cback(GAP_EVT_INQUIRY_RESULTS, p_results);
}

// Common end of the relayed operations. A completion for a record that is already free, for
// example after a cancel, is dropped by the in_use check.
void btm_cback(UINT16 index, void *p_data) {
  if (index >= GAP_MAX_BLOCKS) return;
  tGAP_INFO *p_cb = &gap_cb.blk[index];
  if (!p_cb->in_use) return;
  // Lives on this stack frame, so an inquiry callback must copy what it needs before it returns.
  tGAP_INQ_CMPL inq_cmpl{};
  void *p_out = p_data;
  switch (p_cb->event) {
    case GAP_EVT_KIND_DISCOVERY: {
      // The SDP status is used for the trace alone; the user gets the original pointer and reads
      // the result from there.
      UINT16 sdp_status = p_data != nullptr ? *static_cast<UINT16 *>(p_data) : 0;
      if (sdp_status == 0)
        GAP_TRACE_EVENT("   GAP Discovery Successfully Completed");
      else
        GAP_TRACE_EVENT("   GAP Discovery Complete Event(SDP Result: 0x%04x)", sdp_status);
      break;
    }
    case GAP_EVT_KIND_REM_NAME: {
      if (p_data != nullptr) {
        auto *p_name = static_cast<tBTM_REMOTE_DEV_NAME *>(p_data);
        // The status is rewritten in place, in the device manager's own structure, so the user
        // reads a GAP code there: BTM_DEVICE_TIMEOUT (8) becomes GAP_ERR_TIMEOUT (0x0115).
        p_name->status = gap_convert_btm_status(static_cast<tBTM_STATUS>(p_name->status));
        GAP_TRACE_EVENT("   GAP Remote Name Complete Event (status 0x%04x)", p_name->status);
      }
      break;
    }
    case GAP_EVT_KIND_INQUIRY: {
      if (p_data != nullptr) {
        auto *p_cmpl = static_cast<tBTM_INQUIRY_CMPL *>(p_data);
        // Unlike the name case this does not use the status table: each failure becomes
        // GAP_ERR_PROCESSING, the one error that tGAP_INQ_CMPL documents. With null data the
        // zeroed structure is reported, meaning success with no responses.
        inq_cmpl.status = p_cmpl->status == BTM_SUCCESS ? GAP_SUCCESS : GAP_ERR_PROCESSING;
        inq_cmpl.num_results = p_cmpl->num_resp;
      }
      p_out = &inq_cmpl;
      GAP_TRACE_EVENT("   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)", inq_cmpl.status,
                      inq_cmpl.num_results);
      break;
    }
    default: break;
  }
  // Callback and event are copied out because gap_free_cb clears both fields.
  tGAP_CALLBACK *cb = p_cb->gap_cback;
  UINT16 event = p_cb->event;
  // Given back first, so the callback may start the next operation with this record.
  gap_free_cb(p_cb);
  if (cb != nullptr) cb(event, p_out);
}

// Ends a name search: the callback gets the result record, then the search is over.
void gap_find_addr_end(UINT16 status) {
  tGAP_FINDADDR_CB &f = gap_cb.findaddr_cb;
  f.results.status = status;
  tGAP_CALLBACK *cb = f.p_cback;
  // The callback gets a copy, since it may start a new search, which zeroes f.results. For the
  // same reason in_use is cleared before the call; otherwise that new search would be refused as
  // busy.
  tGAP_FINDADDR_RESULTS res = f.results;
  f.p_cback = nullptr;
  f.in_use = FALSE;
  f.p_cur_inq = nullptr;
  if (cb != nullptr) cb(GAP_EVT_FIND_ADDR_COMPLETE, &res);
}

void gap_find_addr_name_cb(void *p_data);

// Asks the current entry's name; a request that cannot start ends the search with its
// converted status (no address was found).
void gap_find_addr_ask_name() {
  tGAP_FINDADDR_CB &f = gap_cb.findaddr_cb;
  tBTM_STATUS st = BTM_ReadRemoteDeviceName(f.p_cur_inq->results.remote_bd_addr, gap_find_addr_name_cb);
  if (st != BTM_CMD_STARTED) {
    UINT16 gst = gap_convert_btm_status(st);
    // An immediate BTM_SUCCESS would mean no completion is coming and no name was compared.
    // Reporting it as GAP_SUCCESS would hand out an address that was never filled in, so it is
    // turned into an error.
    gap_find_addr_end(gst == GAP_SUCCESS ? GAP_ERR_PROCESSING : gst);
  }
}

// One step of the name loop: compare the answer with the wanted name, then finish or ask the next
// entry. One request is outstanding at a time, and p_cur_inq says whose answer this is.
void gap_find_addr_name_cb(void *p_data) {
  tGAP_FINDADDR_CB &f = gap_cb.findaddr_cb;
  // Completions that arrive after the search has ended are ignored.
  if (!f.in_use || p_data == nullptr || f.p_cur_inq == nullptr) return;
  auto *p_name = static_cast<tBTM_REMOTE_DEV_NAME *>(p_data);
  UINT16 status = gap_convert_btm_status(static_cast<tBTM_STATUS>(p_name->status));
  // A failed name request ends the whole search with that status, even if further inquiry entries
  // remain.
  if (status != GAP_SUCCESS) {
    GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x)", status);
    gap_find_addr_end(status);
    return;
  }
  // The device manager's name is at most its field long and need not be terminated.
  char name[BTM_MAX_REM_BD_NAME_LEN + 1];
  // Clamps the reported length to the field, so the copy stays inside both buffers and the extra
  // byte of name holds the terminator.
  size_t n = p_name->length < BTM_MAX_REM_BD_NAME_LEN ? p_name->length : BTM_MAX_REM_BD_NAME_LEN;
  std::memcpy(name, p_name->remote_bd_name, n);
  name[n] = '\0';
  GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x, Name [%s])", status, name);
  size_t want = std::strlen(f.name);
  // Compares just the length of the wanted name, so this is a case-sensitive prefix match:
  // searching for "Head" accepts a device called "Headset", while "Headset" does not accept
  // "Head".
  if (std::strncmp(f.name, name, want) == 0) {
    std::memcpy(f.results.bd_addr, f.p_cur_inq->results.remote_bd_addr, BD_ADDR_LEN);
    gap_find_addr_end(GAP_SUCCESS);
    return;
  }
  f.p_cur_inq = BTM_InqDbNext(f.p_cur_inq);
  if (f.p_cur_inq == nullptr) {
    gap_find_addr_end(GAP_EOINQDB);
    return;
  }
  gap_find_addr_ask_name();
}

// Second stage of the search: once the inquiry is complete, walks the device manager's inquiry
// database from its first entry.
void gap_find_addr_inq_cb(void *p_data) {
  tGAP_FINDADDR_CB &f = gap_cb.findaddr_cb;
  if (!f.in_use) return;
  tBTM_INQUIRY_CMPL cmpl{};
  // Without data the zeroed structure counts as BTM_SUCCESS, and the search goes on to the
  // database.
  if (p_data != nullptr) cmpl = *static_cast<tBTM_INQUIRY_CMPL *>(p_data);
  UINT16 status = gap_convert_btm_status(cmpl.status);
  GAP_TRACE_EVENT("   GAP: FindAddrByName Inq Cmpl Evt (Status 0x%04x, Result(s) %d)", status, cmpl.num_resp);
  if (status != GAP_SUCCESS) {
    gap_find_addr_end(status);
    return;
  }
  f.p_cur_inq = BTM_InqDbFirst();
  if (f.p_cur_inq == nullptr) {
    gap_find_addr_end(GAP_EOINQDB);
    return;
  }
  gap_find_addr_ask_name();
}

// Unpacks the local class of device: byte 0 service bits 8-15, byte 1 service bits 5-7
// and the major class, byte 2 the minor class.
tGAP_COD cod_from_bytes(const UINT8 *dev) {
  tGAP_COD c{};
  // Example: bytes 20 24 07 give minor 0x04 (the two low bits are dropped), major 0x04 and service
  // 0x2020, where 0x2000 comes from byte 0 and 0x0020 from the top bits of byte 1.
  c.minor = dev[2] & 0xFC;
  c.major = dev[1] & 0x1F;
  c.service = static_cast<UINT16>((dev[0] << 8) | (dev[1] & 0xE0));
  return c;
}

}  // namespace

// The bound check comes first because the table covers just 0 to 8: status 7 gives
// GAP_BAD_BD_ADDR, status 9 gives GAP_ERR_PROCESSING.
UINT16 gap_convert_btm_status(tBTM_STATUS btm_status) {
  return btm_status < kBtmToGap.size() ? kBtmToGap[btm_status] : GAP_ERR_PROCESSING;
}

BOOLEAN gap_is_service_busy(UINT16 request) {
  for (const tGAP_INFO &b : gap_cb.blk)
    if (b.in_use && b.event == request) return TRUE;
  return FALSE;
}

// Takes the first free record, or returns null when all are taken. The caller must set the event
// and callbacks before starting the operation, because the relays choose their action by event.
tGAP_INFO *gap_allocate_cb(void) {
  for (tGAP_INFO &b : gap_cb.blk)
    if (!b.in_use) {
      b.in_use = TRUE;
      b.gap_cback = nullptr;
      b.gap_inq_rslt_cback = nullptr;
      b.event = 0;
      return &b;
    }
  return nullptr;
}

// Leaves index alone: GAP_Init sets it once, and the start functions use it to pick the relay.
// Null is accepted.
void gap_free_cb(tGAP_INFO *p_cb) {
  if (p_cb == nullptr) return;
  p_cb->gap_cback = nullptr;
  p_cb->gap_inq_rslt_cback = nullptr;
  p_cb->event = 0;
  p_cb->in_use = FALSE;
}

// No local name cache: every search goes to the air.
UINT16 gap_find_local_addr_by_name(const char *, BD_ADDR) { return GAP_NO_DATA_AVAIL; }

// The order matters: the memset wipes all of gap_cb, so indexes, relays and the connection
// service's registration data, which gap_conn_init puts in the same block, have to come after it.
void GAP_Init(void) {
  std::memset(&gap_cb, 0, sizeof(gap_cb));
  gap_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  for (UINT8 i = 0; i < GAP_MAX_BLOCKS; ++i) {
    gap_cb.blk[i].index = i;
    gap_cb.btm_cback[i] = kRelays[i];
  }
  gap_conn_init();
}

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  // BT_TRACE_LEVEL_READ queries the level without changing it.
  if (new_level != BT_TRACE_LEVEL_READ) gap_cb.trace_level = new_level;
  return gap_cb.trace_level;
}

UINT16 GAP_ReadLocalDeviceInfo(void) { return GAP_ERR_NOT_SUPPORTED; }

UINT16 GAP_ReadDeviceClass(tGAP_COD *p_cod) {
  const UINT8 *dev = BTM_ReadDeviceClass();
  if (p_cod != nullptr) *p_cod = cod_from_bytes(dev);
  return GAP_SUCCESS;
}

// Reads the current class, changes the parts the command names and writes all three bytes back, so
// the untouched parts survive.
UINT16 GAP_SetDeviceClass(tGAP_COD *p_cod, UINT8 cmd) {
  tGAP_COD cur = cod_from_bytes(BTM_ReadDeviceClass());
  UINT8 minor = cur.minor, major = cur.major;
  UINT16 service = cur.service;
  // Commands are compared as whole values, not as combinable flags: 0x03 is refused with
  // GAP_ERR_ILL_PARM.
  switch (cmd) {
    case GAP_SET_COD_MAJOR_MINOR:
      minor = p_cod->minor;
      major = p_cod->major;
      break;
    case GAP_SET_COD_SERVICE_CLASS:
      // The low five bits share a byte with the major class and are not service bits. The mask is
      // applied to the caller's structure, which therefore changes.
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case GAP_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      // Example: current service 0x2020 with 0x0020 to clear leaves 0x2000.
      service &= static_cast<UINT16>(~p_cod->service);
      break;
    case GAP_SET_COD_ALL:
      minor = p_cod->minor;
      major = p_cod->major;
      p_cod->service &= 0xFFE0;
      // Service bits are added to the current ones here; GAP_INIT_COD is the command that replaces
      // them.
      service |= p_cod->service;
      break;
    case GAP_INIT_COD:
      minor = p_cod->minor;
      major = p_cod->major;
      service = p_cod->service;
      break;
    default: return GAP_ERR_ILL_PARM;
  }
  // Reverse of cod_from_bytes: service 0x2020, major 0x04 and minor 0x04 pack to 20 24 04. The
  // masks keep stray bits of one field out of its neighbour.
  UINT8 dev[3] = {static_cast<UINT8>(service >> 8), static_cast<UINT8>((service & 0xE0) | (major & 0x1F)),
                  static_cast<UINT8>(minor & 0xFC)};
  return gap_convert_btm_status(BTM_SetDeviceClass(dev));
}

UINT16 GAP_StartInquiry(tBTM_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_results_cb, tGAP_CALLBACK *p_cmpl_cb) {
  if (p_inq_parms->mode > GAP_LIMITED_INQUIRY) return GAP_ERR_ILL_MODE;
  if (p_inq_parms->duration < GAP_MIN_INQUIRY_LEN || p_inq_parms->duration > GAP_MAX_INQUIRY_LENGTH)
    return GAP_ERR_ILL_INQ_TIME;
  // The parameters are checked before this point, so a refused request never holds a record. The
  // record is filled in before the device manager starts, as the result and completion callbacks
  // depend on it.
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_KIND_INQUIRY;
  UINT16 st = gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, gap_inq_results_cb, gap_cb.btm_cback[p_cb->index]));
  // Anything but "started" means the relay is not awaited, so the record is given back here.
  if (st != GAP_CMD_INITIATED) gap_free_cb(p_cb);
  return st;
}

UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS *p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK *p_results_cb) {
  if (p_inq_parms->mode > GAP_LIMITED_INQUIRY) return GAP_ERR_ILL_MODE;
  UINT8 d = p_inq_parms->duration;
  // Requires duration < min_time < max_time plus the lower limits: duration 4 with periods 5 and 6
  // passes, duration 5 with the same periods is refused.
  if (d < GAP_MIN_INQUIRY_LEN || d > GAP_MAX_INQUIRY_LENGTH || d >= min_time || min_time < GAP_PER_INQ_MIN_MIN_PERIOD ||
      min_time == 0xFFFF || min_time >= max_time || max_time < GAP_PER_INQ_MIN_MAX_PERIOD)
    return GAP_ERR_ILL_INQ_TIME;
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_KIND_INQUIRY;
  // The device manager takes the maximum period before the minimum, the reverse of this function's
  // parameters. No completion relay is passed, so the record stays in use until a cancel frees it.
  UINT16 st = gap_convert_btm_status(BTM_SetPeriodicInquiryMode(p_inq_parms, max_time, min_time, gap_inq_results_cb));
  if (st != GAP_CMD_INITIATED) gap_free_cb(p_cb);
  return st;
}

namespace {
// Frees the inquiry record once the device manager has accepted the cancel; if it refuses, the
// record stays as it was. The user's completion callback is not called from here.
UINT16 gap_cancel(tBTM_STATUS btm_status) {
  UINT16 st = gap_convert_btm_status(btm_status);
  if (st != GAP_SUCCESS) return st;
  for (tGAP_INFO &b : gap_cb.blk)
    if (b.in_use && b.event == GAP_EVT_KIND_INQUIRY) {
      gap_free_cb(&b);
      return GAP_SUCCESS;
    }
  return GAP_ERR_NO_CTRL_BLK;
}

UINT16 gap_inq_result(tBTM_INQ_INFO *p_info, tBTM_INQ_RESULTS *p_results, const char *what) {
  // The cursor is stored even when null, so after the end of the list the next
  // GAP_GetNextInquiryResult starts again from the first result. At the end the caller's structure
  // is zeroed.
  gap_cb.cur_inqptr = p_info;
  if (p_info != nullptr) {
    *p_results = p_info->results;
    return GAP_SUCCESS;
  }
  GAP_TRACE_EVENT("%s:  No BD_ADDRs Found", what);
  std::memset(p_results, 0, sizeof(*p_results));
  return GAP_EOINQDB;
}
}  // namespace

UINT16 GAP_CancelInquiry(void) { return gap_cancel(BTM_CancelInquiry()); }
UINT16 GAP_CancelPeriodicInquiry(void) { return gap_cancel(BTM_CancelPeriodicInquiry()); }

UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS *p_results) {
  return gap_inq_result(BTM_InqFirstResult(), p_results, "GAP_FirstInqResults");
}

UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS *p_results) {
  if (gap_cb.cur_inqptr == nullptr) return GAP_GetFirstInquiryResult(p_results);
  return gap_inq_result(BTM_InqNextResult(gap_cb.cur_inqptr), p_results, "GAP_NextInqResults");
}

UINT16 GAP_StartDiscovery(tGAP_CALLBACK *p_cmpl_cb, const BD_ADDR p_rem_addr) {
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->event = GAP_EVT_KIND_DISCOVERY;
  UINT16 st = gap_convert_btm_status(BTM_StartDiscovery(gap_cb.btm_cback[p_cb->index], p_rem_addr));
  if (st != GAP_CMD_INITIATED) gap_free_cb(p_cb);
  return st;
}

void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID *p_uuid_list, UINT16 num_attr,
                            const UINT16 *p_attr_list) {
  BTM_SetDiscoveryParams(num_uuid, p_uuid_list, num_attr, p_attr_list);
}

UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK *callback) {
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = callback;
  // The kind has to match the request, since btm_cback casts the completion data according to it.
  p_cb->event = GAP_EVT_KIND_REM_NAME;
  UINT16 st = gap_convert_btm_status(BTM_ReadRemoteDeviceName(addr, gap_cb.btm_cback[p_cb->index]));
  if (st != GAP_CMD_INITIATED) gap_free_cb(p_cb);
  return st;
}

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 window, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetConnectability(mode, window, interval));
}

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetDiscoverability(mode, duration, interval));
}

UINT16 GAP_ReadConnectableMode(UINT16 *p_window, UINT16 *p_interval) {
  // Passed back without conversion, unlike the setters' results; the same goes for
  // GAP_ReadDiscoverableMode.
  return BTM_ReadConnectability(p_window, p_interval);
}

UINT16 GAP_ReadDiscoverableMode(UINT16 *p_window, UINT16 *p_interval) {
  return BTM_ReadDiscoverability(p_window, p_interval);
}

UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired) {
  if (mode == GAP_PAIRING_ALLOWED) {
    // Allowing pairing first makes the device connectable; if that fails, the pairable mode is
    // left unchanged and the error returned. Disabling pairing does not touch connectability.
    UINT16 st = gap_convert_btm_status(BTM_SetConnectability(1, 0, 0));
    if (st == GAP_SUCCESS) BTM_SetPairableMode(TRUE, connect_only_paired);
    return st;
  }
  if (mode == GAP_PAIRING_DISABLED) {
    BTM_SetPairableMode(FALSE, connect_only_paired);
    return GAP_SUCCESS;
  }
  GAP_TRACE_ERROR("GAP_SetPairableMode: illegal mode %d", mode);
  return GAP_ERR_ILL_MODE;
}

void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[3]) {
  BTM_DeviceAuthorized(bd_addr, res, trusted_mask);
}

void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]) {
  BTM_PINCodeReply(bd_addr, res, pin_len, p_pin, trusted_mask);
}

// Returns the device manager's status as it is, so callers must compare it with BTM codes, not GAP
// ones.
tBTM_STATUS GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]) {
  return BTM_SecBond(bd_addr, pin_len, p_pin, trusted_mask);
}

BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO *p_cb_info) { return BTM_SecRegister(p_cb_info); }

void GAP_SetSecurityMode(UINT8 sec_mode) { BTM_SetSecurityMode(sec_mode); }

// Returns GAP_CMD_INITIATED when the search has started; the address then arrives in the
// callback's tGAP_FINDADDR_RESULTS. bd_addr_found is handed to the local lookup alone and is not
// written by the search over the air.
UINT16 GAP_FindAddrByName(const char *p_name, tBTM_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_addr_cb,
                          BD_ADDR bd_addr_found) {
  UINT16 st = gap_find_local_addr_by_name(p_name, bd_addr_found);
  if (st != GAP_NO_DATA_AVAIL) return st;
  tGAP_FINDADDR_CB &f = gap_cb.findaddr_cb;
  // There is a single search state, so a second search is refused before it can overwrite the
  // running one's callback and name.
  if (f.in_use) return GAP_ERR_BUSY;
  f.p_cback = p_addr_cb;
  f.p_cur_inq = nullptr;
  std::memset(&f.results, 0, sizeof(f.results));
  // Keeps its own terminated copy, as the caller's string may be gone when the names arrive. A
  // longer name is cut to the field and then matches by that prefix.
  std::snprintf(f.name, sizeof(f.name), "%s", p_name != nullptr ? p_name : "");
  // Uses its own completion callback instead of a relay record, so a name search works even when
  // all records are taken. Single results are not needed, because the database is read after
  // completion.
  st = gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, nullptr, gap_find_addr_inq_cb));
  if (st == GAP_CMD_INITIATED) f.in_use = TRUE;
  return st;
}
