// Remote names, extended inquiry response and the inquiry TX power of the device
// manager: the guarded remote-name request of the application layer and the unguarded
// one of the security manager, the service table and masks, the walk over EIR fields,
// UUID lists, writing the local EIR, and the inquiry response TX power. Runs on the BTU
// task.
#include <cstdio>
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"

// A service's position in this table is its bit number in the two-word eir_uuid masks. 0x1101 at
// index 1 is bit 1 of word 0, and 0x112F at index 36 is bit 4 of word 1. The lookup, add, remove
// and export functions below share this numbering, so moving an entry changes the meaning of masks
// already stored. The table is searched from front to back and is not sorted (0x1132 follows
// 0x1304), so a binary search would not work on it.
const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_MAX_SERVICES] = {
    0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B,
    0x110C, 0x110E, 0x1110, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
    0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x1125, 0x1126, 0x1127, 0x112D, 0x112E,
    0x112F, 0x1130, 0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402};

namespace {

// The Bluetooth base UUID in the little-endian order of EIR data. The first 12 bytes are the fixed
// part, and bytes 12 to 15 hold the short UUID, lowest byte first.
constexpr UINT8 base_uuid[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The OUI whose devices are asked with page scan repetition mode R2.
constexpr UINT8 psr_mode2_oui[3] = {0x00, 0x1F, 0x65};
constexpr UINT16 HCI_ERR_UNSPECIFIED_FAIL = 0x1F;

tBTM_INQUIRY_VAR_ST &inq() { return btm_cb.btm_inq_vars; }

// Returns -1 for a UUID outside the table; callers must test for that before using the result as a
// shift count.
int service_bit(UINT16 uuid16) {
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i)
    if (BTM_EIR_UUID_LKUP_TBL[i] == uuid16) return i;
  return -1;
}

// Ends an application name request with a record that lives on this stack frame, so the callback
// has to copy what it wants to keep. A name is filled in only for BTM_SUCCESS with a non-null
// pointer; otherwise the length stays 0.
void end_remote_name(UINT16 status, const UINT8 *name, UINT16 len) {
  tBTM_REMOTE_DEV_NAME rec{};
  rec.status = status;
  if (status == BTM_SUCCESS && name != nullptr) {
    rec.length = len > BTM_MAX_REM_BD_NAME_LEN ? BTM_MAX_REM_BD_NAME_LEN : len;
    std::memcpy(rec.remote_bd_name, name, rec.length);
  }
  // The callback is taken out of the shared state before it runs. Callers have already cleared
  // remname_active, so the callback may start the next name request without its registration being
  // wiped afterwards.
  tBTM_CMPL_CB *cb = inq().p_remname_cmpl_cb;
  inq().p_remname_cmpl_cb = nullptr;
  std::memset(inq().remname_bda, 0, BD_ADDR_LEN);
  if (cb != nullptr) cb(&rec);
}

}  // namespace

BOOLEAN btm_psr_mode2_oui(const BD_ADDR bda) {
  if (std::memcmp(bda, psr_mode2_oui, 3) != 0) return FALSE;
  if (bt_trace_enabled(appl_trace_level, TRACE_TYPE_EVENT)) {
    LogMsg(TRACE_ORG_APPL | TRACE_TYPE_EVENT, " psr_mode2_oui peer_bdaddr %02x:%02x:%02x", bda[0], bda[1], bda[2]);
    LogMsg(TRACE_ORG_APPL | TRACE_TYPE_EVENT, " psr_mode2_oui - page scan repetition mode 2");
  }
  return TRUE;
}

// ---- Remote names ------------------------------------------------------------------------------

tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ReadRemoteDeviceName: bd addr [%02x%02x%02x%02x%02x%02x]", remote_bda[0],
             remote_bda[1], remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
  // An address still in the inquiry database supplies its page scan mode and clock offset, which
  // help the controller reach the device sooner; for an unknown address BTM_InqDbRead gives null
  // and default values are used.
  return btm_initiate_rem_name(remote_bda, BTM_InqDbRead(remote_bda), BTM_RMT_NAME_EXT, BTM_EXT_RMT_NAME_TIMEOUT,
                               p_cb);
}

tBTM_STATUS BTM_CancelRemoteDeviceName(void) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_CancelRemoteDeviceName()");
  if (!inq().remname_active) return BTM_WRONG_MODE;
  // Only the cancel command goes out here. The request stays active, and its callback still
  // pending, until a name event, the failure path or a reset ends it.
  return btsnd_hcic_rmt_name_req_cancel(inq().remname_bda) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS btm_initiate_rem_name(const BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, UINT8 origin, UINT32 timeout,
                                  tBTM_CMPL_CB *p_cb) {
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  // A security request bypasses the guard: it neither tests nor sets remname_active, stores no
  // callback and starts no timer. It can therefore go out while an application request is running,
  // and its result is not delivered through p_cb.
  if (origin == BTM_RMT_NAME_SEC)
    return btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  if (origin != BTM_RMT_NAME_EXT) return BTM_ILLEGAL_VALUE;
  if (inq().remname_active) return BTM_BUSY;
  inq().p_remname_cmpl_cb = p_cb;
  std::memcpy(inq().remname_bda, remote_bda, BD_ADDR_LEN);
  btu_start_timer(&inq().rmt_name_timer_ent, BTU_TMR_BTM_RMT_NAME, timeout);
  BOOLEAN sent;
  if (p_cur != nullptr) {
    const tBTM_INQ_RESULTS &r = p_cur->results;
    // Devices with the listed OUI are paged with repetition mode 2 whatever the inquiry reported
    // for them.
    UINT8 psr = btm_psr_mode2_oui(remote_bda) ? 2 : r.page_scan_rep_mode;
    sent = btsnd_hcic_rmt_name_req(remote_bda, psr, r.page_scan_mode,
                                   static_cast<UINT16>(r.clock_offset | BTM_CLOCK_OFFSET_VALID));
  } else {
    sent = btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0);
  }
  if (!sent) return BTM_NO_RESOURCES;
  inq().remname_active = TRUE;
  return BTM_CMD_STARTED;
}

// Takes the outcome of a name request from the controller or from btm_inq_rmt_name_failed.
// Security requests also produce name events, so an event counts only if an application request is
// active and the address matches; others leave the pending request and its timer alone.
void btm_process_remote_name(UINT8 *bda, UINT8 *bdn, UINT16 evt_len, UINT8 hci_status) {
  if (bda == nullptr) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "btm_process_remote_name() got NULL BDA");
    return;
  }
  const UINT8 *r = inq().remname_bda;
  BTM_LTRACE(TRACE_TYPE_EVENT, "BDA %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1], bda[2], bda[3], bda[4], bda[5]);
  BTM_LTRACE(TRACE_TYPE_EVENT, "Inquire BDA %02x:%02x:%02x:%02x:%02x:%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
  if (!inq().remname_active || std::memcmp(bda, r, BD_ADDR_LEN) != 0) return;
  // The timer is stopped and the active flag dropped before the callback runs, so a new request
  // made inside it is not refused as busy and keeps its own timer.
  btu_stop_timer(&inq().rmt_name_timer_ent);
  inq().remname_active = FALSE;
  // The dispatcher passes parameter length - 7; never negative, at most the name field.
  UINT16 len = evt_len > BTM_MAX_REM_BD_NAME_LEN ? BTM_MAX_REM_BD_NAME_LEN : evt_len;
  if (hci_status == 0) end_remote_name(BTM_SUCCESS, bdn, len);
  else end_remote_name(BTM_BAD_VALUE_RET, nullptr, 0);
}

void btm_inq_rmt_name_failed(void) {
  BTM_LTRACE(TRACE_TYPE_ERROR, "btm_inq_rmt_name_failed()  remname_active=%d", inq().remname_active);
  if (inq().remname_active) {
    BD_ADDR bda;
    // Passing the stored address back makes the comparison in btm_process_remote_name succeed, so
    // the pending request ends with BTM_BAD_VALUE_RET. A copy is handed over because
    // end_remote_name zeroes remname_bda.
    std::memcpy(bda, inq().remname_bda, BD_ADDR_LEN);
    btm_process_remote_name(bda, nullptr, 0, HCI_ERR_UNSPECIFIED_FAIL);
  } else {
    btm_process_remote_name(nullptr, nullptr, 0, HCI_ERR_UNSPECIFIED_FAIL);
  }
  // The security manager keeps its own view of name requests and is told of the failure whether or
  // not an application request was active.
  btm_sec_rmt_name_request_complete(nullptr, nullptr, HCI_ERR_UNSPECIFIED_FAIL);
}

// Ends a pending request with BTM_DEV_RESET rather than BTM_BAD_VALUE_RET, so the caller can tell
// a reset from a device that did not answer. Unlike the failure path it does not call the security
// manager.
void btm_inq_rmt_name_reset(void) {
  if (!inq().remname_active) return;
  btu_stop_timer(&inq().rmt_name_timer_ent);
  inq().remname_active = FALSE;
  end_remote_name(BTM_DEV_RESET, nullptr, 0);
}

// ---- Service masks -----------------------------------------------------------------------------

UINT8 BTM_HasEirService(const UINT32 *p_eir_uuid, UINT16 uuid16) {
  int b = service_bit(uuid16);
  if (b < 0) return FALSE;
  return (p_eir_uuid[b / 32] >> (b % 32)) & 1 ? TRUE : FALSE;
}

UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS *p_results, UINT16 uuid16) {
  if (BTM_HasEirService(p_results->eir_uuid, uuid16)) return BTM_EIR_FOUND;
  // A clear bit proves absence only if the device sent a complete 16-bit list; after a partial
  // list the answer has to stay unknown.
  return p_results->eir_complete_list ? BTM_EIR_NOT_FOUND : BTM_EIR_UNKNOWN;
}

void BTM_AddEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  int b = service_bit(uuid16);
  if (b >= 0) p_eir_uuid[b / 32] |= (1u << (b % 32));
}

void BTM_RemoveEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  int b = service_bit(uuid16);
  if (b >= 0) p_eir_uuid[b / 32] &= ~(1u << (b % 32));
}

// Writes the set services in table order and moves *p past them, two bytes each. The MORE type is
// returned only if a further set bit finds the list full: with three bits set, a maximum of 3
// gives COMPLETE and a maximum of 2 gives MORE with two UUIDs written.
UINT8 BTM_GetEirSupportedServices(const UINT32 *p_eir_uuid, UINT8 **p, UINT8 max_num_uuid16, UINT8 *p_num_uuid16) {
  *p_num_uuid16 = 0;
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i) {
    if (!((p_eir_uuid[i / 32] >> (i % 32)) & 1)) continue;
    if (*p_num_uuid16 >= max_num_uuid16) return BTM_EIR_MORE_16BITS_UUID_TYPE;
    UINT16_TO_STREAM(*p, BTM_EIR_UUID_LKUP_TBL[i]);
    ++*p_num_uuid16;
  }
  return BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
}

// ---- EIR data ------------------------------------------------------------------------------

UINT8 *BTM_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_CheckEirData type=0x%02X", type);
  // Each field {length, type, length - 1 data bytes}; only fields that end inside the
  // block are looked at, and a field that does not ends the walk.
  int pos = 0;
  // For a block starting 03 03 0B 11 00, a search for type 0x03 returns a pointer to 0B with
  // length 2. A search for another type steps from position 0 to 4, meets the zero length there
  // and stops.
  while (pos < BTM_EIR_LEN) {
    UINT8 len = p_eir[pos];
    if (len == 0) break;
    if (pos + 1 + len > BTM_EIR_LEN) break;
    if (p_eir[pos + 1] == type) {
      *p_length = static_cast<UINT8>(len - 1);
      // The result points into the caller's block, so it is valid only as long as that block is.
      return p_eir + pos + 2;
    }
    pos += len + 1;
  }
  *p_length = 0;
  return nullptr;
}

namespace {
UINT8 *find_list(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_len, UINT8 *p_type) {
  UINT8 complete, more;
  switch (uuid_size) {
    case 2: complete = BTM_EIR_COMPLETE_16BITS_UUID_TYPE; break;
    case 4: complete = BTM_EIR_COMPLETE_32BITS_UUID_TYPE; break;
    case 16: complete = BTM_EIR_COMPLETE_128BITS_UUID_TYPE; break;
    default: *p_len = 0; return nullptr;
  }
  // This relies on each MORE type value being one below its COMPLETE value, as 0x02 and 0x03 are
  // for 16-bit UUIDs.
  more = static_cast<UINT8>(complete - 1);
  UINT8 *p = BTM_CheckEirData(p_eir, complete, p_len);
  *p_type = complete;
  if (p == nullptr) {
    // A partial list is a fallback only: when a block has both kinds, the complete one is used and
    // the partial one is not merged in.
    p = BTM_CheckEirData(p_eir, more, p_len);
    *p_type = more;
  }
  return p;
}
}  // namespace

UINT8 BTM_GetEirUuidList(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_num_uuid, UINT8 *p_uuid_list, UINT8 max_num_uuid) {
  UINT8 len = 0, type = 0;
  *p_num_uuid = 0;
  UINT8 *p = find_list(p_eir, uuid_size, &len, &type);
  if (p == nullptr) return 0;
  // The division drops trailing bytes that do not form a whole UUID: 5 bytes of 16-bit UUIDs give
  // 2. The returned type describes the field as received, even when the count is then cut to
  // max_num_uuid.
  UINT8 n = static_cast<UINT8>(len / uuid_size);
  if (n > max_num_uuid) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_GetEirUuidList number of uuid in EIR = %d, size of uuid list = %d", n,
               max_num_uuid);
    n = max_num_uuid;
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM_GetEirUuidList type = %02X, number of uuid = %d", type, n);
  const UINT8 *src = p;
  for (UINT8 i = 0; i < n; ++i) {
    if (uuid_size == 2) {
      UINT16 v = STREAM_TO_UINT16(src);
      // The value is stored in host byte order. Copying it with memcpy avoids an aligned UINT16
      // write into what is only a byte buffer.
      std::memcpy(p_uuid_list + 2 * i, &v, 2);
      BTM_LTRACE(TRACE_TYPE_DEBUG, "                     0x%04X", v);
    } else if (uuid_size == 4) {
      UINT32 v = STREAM_TO_UINT32(src);
      std::memcpy(p_uuid_list + 4 * i, &v, 4);
      BTM_LTRACE(TRACE_TYPE_DEBUG, "                     0x%08X", v);
    } else {
      UINT8 *dst = p_uuid_list + 16 * i;
      char hex[33];
      for (int k = 0; k < 16; ++k) {
        // EIR data carries the lowest byte first, so a 128-bit UUID is reversed into the usual
        // reading order, most significant byte first.
        dst[k] = src[15 - k];
        std::snprintf(hex + 2 * k, 3, "%02X", dst[k]);
      }
      src += 16;
      BTM_LTRACE(TRACE_TYPE_DEBUG, "                     0x%s", hex);
    }
  }
  *p_num_uuid = n;
  return type;
}

// Folds the 16-, 32- and 128-bit lists into one service mask. Bits are only added, so the caller
// must clear eir_uuid first. eir_complete_list reflects the 16-bit list alone, and UUIDs outside
// the table are dropped.
void btm_set_eir_uuid(UINT8 *p_eir, tBTM_INQ_RESULTS *p_results) {
  UINT8 len = 0;
  UINT8 *p = BTM_CheckEirData(p_eir, BTM_EIR_COMPLETE_16BITS_UUID_TYPE, &len);
  if (p != nullptr) {
    p_results->eir_complete_list = TRUE;
  } else {
    p = BTM_CheckEirData(p_eir, BTM_EIR_MORE_16BITS_UUID_TYPE, &len);
    p_results->eir_complete_list = FALSE;
  }
  BTM_LTRACE(TRACE_TYPE_API, "btm_set_eir_uuid eir_complete_list=0x%02X", p_results->eir_complete_list);
  if (p != nullptr) {
    const UINT8 *s = p;
    for (int i = 0; i < len / 2; ++i) BTM_AddEirService(p_results->eir_uuid, STREAM_TO_UINT16(s));
  }
  p = BTM_CheckEirData(p_eir, BTM_EIR_COMPLETE_32BITS_UUID_TYPE, &len);
  if (p == nullptr) p = BTM_CheckEirData(p_eir, BTM_EIR_MORE_32BITS_UUID_TYPE, &len);
  if (p != nullptr) {
    const UINT8 *s = p;
    for (int i = 0; i < len / 4; ++i) {
      UINT32 v = STREAM_TO_UINT32(s);
      // Only a 32-bit value that fits in 16 bits can match the table; without this test the cast
      // would turn 0x0001110B into 0x110B.
      if (v != 0 && v <= 0xFFFF) BTM_AddEirService(p_results->eir_uuid, static_cast<UINT16>(v));
    }
  }
  p = BTM_CheckEirData(p_eir, BTM_EIR_COMPLETE_128BITS_UUID_TYPE, &len);
  if (p == nullptr) p = BTM_CheckEirData(p_eir, BTM_EIR_MORE_128BITS_UUID_TYPE, &len);
  if (p != nullptr) {
    for (int i = 0; i < len / 16; ++i) {
      const UINT8 *u = p + 16 * i;
      // A 128-bit UUID has a short form only if its first 12 bytes equal the base and the top half
      // of the 32-bit part is zero. Bytes 12 and 13 of 0B 11 then give 0x110B.
      if (std::memcmp(u, base_uuid, 12) != 0 || u[14] != 0 || u[15] != 0) continue;
      UINT16 v = static_cast<UINT16>(u[12] | (u[13] << 8));
      if (v != 0) BTM_AddEirService(p_results->eir_uuid, v);
    }
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_set_eir_uuid eir_uuid=0x%08X %08X", p_results->eir_uuid[1],
             p_results->eir_uuid[0]);
}

tBTM_STATUS BTM_WriteEIR(BT_HDR *p_buff) {
  if (!(btm_cb.devcb.local_features[6] & 0x01)) {
    // The buffer is consumed on this path too, so the caller must not touch or free it after the
    // call, whatever status comes back.
    GKI_freebuf(p_buff);
    return BTM_MODE_UNSUPPORTED;
  }
  BTM_LTRACE(TRACE_TYPE_API, "Write Extended Inquiry Response to controller");
  btsnd_hcic_write_ext_inquiry_response(p_buff, 1);
  return BTM_SUCCESS;
}

// ---- Inquiry TX power -----------------------------------------------------------------------

tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB *p_cb) {
  // The stored callback doubles as the busy flag: one read can be pending at a time, and
  // completion, a failed send or a reset clears it.
  if (btm_cb.p_txpwer_cmpl_cb != nullptr) return BTM_BUSY;
  btu_start_timer(&btm_cb.txpwer_timer, BTU_TMR_BTM_ACL, BTM_INQ_REPLY_TIMEOUT);
  btm_cb.p_txpwer_cmpl_cb = p_cb;
  if (!btsnd_hcic_read_inq_tx_power()) {
    btm_cb.p_txpwer_cmpl_cb = nullptr;
    btu_stop_timer(&btm_cb.txpwer_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_read_linq_tx_power_complete(UINT8 *p) {
  btu_stop_timer(&btm_cb.txpwer_timer);
  tBTM_CMPL_CB *cb = btm_cb.p_txpwer_cmpl_cb;
  // Cleared before the call so that the callback can start another read without getting BTM_BUSY.
  btm_cb.p_txpwer_cmpl_cb = nullptr;
  if (cb == nullptr) return;
  tBTM_INQ_TXPWR_RESULTS res{};
  res.hci_status = p[0];
  if (res.hci_status == 0) {
    res.status = BTM_SUCCESS;
    // The power byte is signed, so 0xFC means -4. It is read only when the status byte reports
    // success.
    res.tx_power = static_cast<INT8>(p[1]);
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM INQ TX POWER Complete: tx_power %d, hci status 0x%02x", res.tx_power,
               res.hci_status);
  } else {
    res.status = BTM_ERR_PROCESSING;
  }
  cb(&res);
}

tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power) {
  // -70 to 20 is the range in dBm that the HCI command accepts; both ends are allowed.
  if (tx_power < -70 || tx_power > 20) return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_write_inq_tx_power(tx_power) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// A reset fails a pending TX-power read as well.
void btm_eir_reset(void) {
  if (btm_cb.p_txpwer_cmpl_cb == nullptr) return;
  btu_stop_timer(&btm_cb.txpwer_timer);
  tBTM_CMPL_CB *cb = btm_cb.p_txpwer_cmpl_cb;
  btm_cb.p_txpwer_cmpl_cb = nullptr;
  tBTM_INQ_TXPWR_RESULTS res{BTM_DEV_RESET, 0, 0};
  cb(&res);
}
