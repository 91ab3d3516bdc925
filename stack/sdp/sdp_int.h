// SDP's control block and internal functions: the local database's records, the
// connection blocks shared by server and client, the data-element utilities, the server's
// request handlers and the client's response parser. Everything runs on the BTU task.
#pragma once
#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "l2c_api.h"
#include "sdp_api.h"

#define SDP_TRACE(level, ...)                                              \
  do {                                                                     \
    if (bt_trace_enabled(sdp_cb.trace_level, (level)))                     \
      LogMsg(TRACE_LAYER_SDP | TRACE_ORG_STACK | (level), __VA_ARGS__);    \
  } while (0)
#define SDP_TRACE_ERROR(...) SDP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define SDP_TRACE_WARNING(...) SDP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define SDP_TRACE_API(...) SDP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define SDP_TRACE_EVENT(...) SDP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define SDP_TRACE_DEBUG(...) SDP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

// ---- PDU ids
constexpr UINT8 SDP_PDU_ERROR_RESPONSE = 0x01;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_REQ = 0x02;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_RSP = 0x03;
constexpr UINT8 SDP_PDU_SERVICE_ATTR_REQ = 0x04;
constexpr UINT8 SDP_PDU_SERVICE_ATTR_RSP = 0x05;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_ATTR_REQ = 0x06;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_ATTR_RSP = 0x07;

constexpr UINT16 SDP_PSM = 0x0001;
constexpr UINT16 SDP_MTU_SIZE = 256;
constexpr UINT16 SDP_FLUSH_TO = 0xFFFF;
constexpr UINT16 SDP_MAX_CONNECTIONS = 4;
constexpr UINT16 SDP_MAX_DISC_SERVER_RECS = 21;
constexpr UINT16 SDP_MAX_ATTR_BYTE_COUNT = 240;  // what a client asks for
constexpr UINT16 SDP_MAX_SERVER_RECS = 20;       // handles a server returns at most
constexpr UINT16 SDP_MAX_LIST_BYTE_COUNT = 1000; // a client's collection buffer
constexpr UINT16 SDP_MAX_CONTINUATION_LEN = 16;
constexpr UINT16 SDP_MAX_UUID_SEQ = 16;          // entries of a parsed UUID pattern
constexpr UINT16 SDP_MAX_ATTR_SEQ = 16;          // entries of a parsed attribute id list
constexpr UINT16 SDP_INACT_TIMEOUT = 30;         // seconds
constexpr UINT16 SDP_DATA_BUF_OFFSET = L2CAP_MIN_OFFSET;
constexpr UINT8 SDP_POOL_ID = GKI_POOL_ID_2;
constexpr UINT16 SDP_PDU_HDR_LEN = 5;
constexpr int SDP_MAX_SEQ_NESTING = 4;           // client: deeper sequences are skipped
constexpr int SDP_MAX_SEARCH_NESTING = 3;        // server search: levels below the attribute

// ---- The local database
struct tSDP_ATTRIBUTE {
  UINT32 len;
  UINT8 *value_ptr;
  UINT16 id;
  UINT8 type;
};
struct tSDP_RECORD {
  UINT32 record_handle;
  UINT32 free_pad_ptr;  // value bytes used
  UINT16 num_attributes;
  tSDP_ATTRIBUTE attribute[SDP_MAX_REC_ATTR];
  UINT8 attr_pad[SDP_MAX_PAD_LEN];
};
struct tSDP_DB {
  UINT16 num_records;
  tSDP_RECORD record[SDP_MAX_RECORDS];
  UINT32 di_primary_handle;  // 0 when none
};

// ---- Parsed request sequences
struct tSDP_UUID_SEQ {
  UINT16 num_uids;
  struct {
    UINT16 len;
    UINT8 value[16];  // as received, big endian
  } uuid_entry[SDP_MAX_UUID_SEQ];
};
struct tSDP_ATTR_SEQ {
  UINT16 num_attr;
  struct {
    UINT16 start;
    UINT16 end;
  } attr_entry[SDP_MAX_ATTR_SEQ];
};

// ---- Connection blocks
constexpr UINT8 SDP_STATE_IDLE = 0;
constexpr UINT8 SDP_STATE_CONN_SETUP = 1;
constexpr UINT8 SDP_STATE_CFG_SETUP = 2;
constexpr UINT8 SDP_STATE_CONNECTED = 3;

constexpr UINT8 SDP_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 SDP_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 SDP_FLAGS_MY_CFG_DONE = 0x04;

constexpr UINT8 SDP_DISC_WAIT_CONN = 0;
constexpr UINT8 SDP_DISC_WAIT_HANDLES = 1;
constexpr UINT8 SDP_DISC_WAIT_ATTR = 2;
constexpr UINT8 SDP_DISC_WAIT_SEARCH_ATTR = 3;
constexpr UINT8 SDP_DISC_WAIT_CANCEL = 5;

struct tCONN_CB {
  UINT8 con_state;
  UINT8 con_flags;
  BD_ADDR device_address;
  tGKI_TIMER_ENTRY timer_entry;
  UINT16 rem_mtu_size;
  UINT16 connection_id;
  UINT16 list_len;   // server: total of the list being sent; client: bytes collected
  BT_HDR *rsp_list;  // server: the response scratch; client: the collection buffer
  UINT16 rsp_list_size;  // what rsp_list holds (its user size)

  tSDP_DISCOVERY_DB *p_db;
  tSDP_DISC_CMPL_CB *p_cb;
  UINT32 handles[SDP_MAX_DISC_SERVER_RECS];
  UINT16 num_handles;
  UINT16 cur_handle;
  UINT16 transaction_id;
  UINT16 disconnect_reason;
  UINT8 disc_state;
  UINT8 is_attr_search;
  BOOLEAN close_started;  // our own close has begun (the peer's hang-up is then no failure)
  UINT8 rsp_pdus;         // client: PDUs of the list being collected

  UINT16 cont_offset;
  UINT16 cont_info_attr_index;
  UINT16 cont_info_next_attr;
  const tSDP_RECORD *cont_info_prev_sdp_rec;
  BOOLEAN cont_info_hdr_sent;
  UINT16 cont_info_attr_offset;  // into a partly sent attribute
};
typedef tCONN_CB tSDP_CONN_CB;

struct tSDP_CB {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tCONN_CB ccb[SDP_MAX_CONNECTIONS];
  tSDP_DB server_db;
  tL2CAP_APPL_INFO reg_info;
  UINT16 max_attr_list_size;
  UINT16 max_recs_per_search;
  UINT8 trace_level;
};
extern tSDP_CB sdp_cb;

// ---- A bounded reader over received bytes: every field read checks the room first.
struct tSDP_READER {
  const UINT8 *p;
  const UINT8 *end;
  bool ok = true;
  size_t left() const { return ok && p <= end ? static_cast<size_t>(end - p) : 0; }
  bool need(size_t n) {
    if (!ok || left() < n) ok = false;
    return ok;
  }
  UINT8 u8() { return need(1) ? *p++ : 0; }
  UINT16 be16() {
    if (!need(2)) return 0;
    UINT16 v = static_cast<UINT16>((p[0] << 8) | p[1]);
    p += 2;
    return v;
  }
  UINT32 be32() {
    if (!need(4)) return 0;
    UINT32 v = (UINT32{p[0]} << 24) | (UINT32{p[1]} << 16) | (UINT32{p[2]} << 8) | p[3];
    p += 4;
    return v;
  }
  const UINT8 *take(size_t n) {
    if (!need(n)) return nullptr;
    const UINT8 *r = p;
    p += n;
    return r;
  }
};
// Reads a data element header: type, and the data length per the size index. False when
// the header or its length bytes run past the reader's end (the data itself is not checked).
bool sdpu_read_elem_hdr(tSDP_READER &r, UINT8 *p_type, UINT32 *p_len, UINT8 *p_size_index = nullptr);

// Big-endian writers for PDUs and stored values.
inline UINT8 *sdpu_put8(UINT8 *p, UINT8 v) {
  *p++ = v;
  return p;
}
inline UINT8 *sdpu_put16(UINT8 *p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
  return p;
}
inline UINT8 *sdpu_put32(UINT8 *p, UINT32 v) {
  p = sdpu_put16(p, static_cast<UINT16>(v >> 16));
  return sdpu_put16(p, static_cast<UINT16>(v));
}
inline UINT16 sdpu_be16(const UINT8 *p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }
inline UINT32 sdpu_be32(const UINT8 *p) {
  return (UINT32{p[0]} << 24) | (UINT32{p[1]} << 16) | (UINT32{p[2]} << 8) | p[3];
}

// ---- Utilities (sdp_utils.cc)
extern const UINT8 sdp_base_uuid[16];
tCONN_CB *sdpu_allocate_ccb(void);
void sdpu_release_ccb(tCONN_CB *p_ccb);
tCONN_CB *sdpu_find_ccb_by_cid(UINT16 cid);
tCONN_CB *sdpu_find_ccb_by_db(const tSDP_DISCOVERY_DB *p_db);
BOOLEAN sdpu_is_base_uuid(const UINT8 *p_uuid);
BOOLEAN sdpu_compare_uuid_arrays(const UINT8 *p_uuid1, UINT32 len1, const UINT8 *p_uuid2, UINT16 len2);
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID *p_uuid1, const tSDP_UUID *p_uuid2);
BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID *p_btuuid, const tSDP_DISC_ATTR *p_attr);
UINT8 *sdpu_build_attrib_entry(UINT8 *p_out, const tSDP_ATTRIBUTE *p_attr);
UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE *p_attr);
UINT8 *sdpu_build_partial_attrib_entry(UINT8 *p_out, const tSDP_ATTRIBUTE *p_attr, UINT16 len, UINT16 *offset);
UINT8 *sdpu_build_attrib_seq(UINT8 *p_out, const UINT16 *p_attr, UINT16 num_attrs);
// The parsers of a request's sequences: p_end bounds every read (the received data).
const UINT8 *sdpu_extract_uid_seq(const UINT8 *p, UINT16 param_len, tSDP_UUID_SEQ *p_seq,
                                  const UINT8 *p_end);
const UINT8 *sdpu_extract_attr_seq(const UINT8 *p, UINT16 param_len, tSDP_ATTR_SEQ *p_seq,
                                   const UINT8 *p_end);
void sdpu_build_n_send_error(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 error_code, const char *p_error_text);
UINT16 sdpu_get_attrib_seq_len(const tSDP_RECORD *p_rec, const tSDP_ATTR_SEQ *attr_seq);
UINT16 sdpu_get_list_len(const tSDP_UUID_SEQ *uid_seq, const tSDP_ATTR_SEQ *attr_seq);
void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISCOVERY_DB *p_db);

// ---- The local database (sdp_db.cc)
void sdp_db_init(void);
tSDP_RECORD *sdp_db_find_record(UINT32 handle);
const tSDP_ATTRIBUTE *sdp_db_find_attr_in_rec(const tSDP_RECORD *p_rec, UINT16 start_attr, UINT16 end_attr);
const tSDP_RECORD *sdp_db_service_search(const tSDP_RECORD *p_rec, const tSDP_UUID_SEQ *p_seq);

// ---- Server (sdp_server.cc)
void sdp_server_handle_client_req(tCONN_CB *p_ccb, BT_HDR *p_msg);

// ---- Client (sdp_discovery.cc)
void sdp_disc_connected(tCONN_CB *p_ccb);
void sdp_disc_server_rsp(tCONN_CB *p_ccb, BT_HDR *p_msg);
// Stores one value element in the database; returns the position after it or null (full
// or malformed). Exposed for the fuzz target of the data-element readers.
const UINT8 *add_attr(const UINT8 *p, const UINT8 *p_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                      UINT16 attr_id, tSDP_DISC_ATTR *p_parent_attr, UINT8 nest_level);

// ---- Connections (sdp_main.cc)
tCONN_CB *sdp_conn_originate(const BD_ADDR p_bd_addr);
void sdp_disconnect(tCONN_CB *p_ccb, UINT16 reason);
void sdp_conn_timeout(tCONN_CB *p_ccb);
