// SDP's public interface: the status codes, the local service database and its record
// builders, the client (discovery database, searches, lookups), Device Identification,
// the data-element length reader and the layer's start-up and settings. Everything runs
// on the BTU task. Addresses are in stack order (most significant byte first).
#pragma once
#include "bt_types.h"

// ---- Status of the API and of a client's completion callback
typedef UINT16 tSDP_STATUS;
constexpr tSDP_STATUS SDP_SUCCESS = 0;
constexpr tSDP_STATUS SDP_INVALID_SERV_REC_HDL = 0x0002;  // Error Response codes of the server
constexpr tSDP_STATUS SDP_INVALID_REQ_SYNTAX = 0x0003;
constexpr tSDP_STATUS SDP_INVALID_PDU_SIZE = 0x0004;      // also: a response list over 1000 bytes
constexpr tSDP_STATUS SDP_INVALID_CONT_STATE = 0x0005;    // also: a malformed response list
constexpr tSDP_STATUS SDP_NO_RESOURCES = 0x0006;
constexpr tSDP_STATUS SDP_DI_REG_FAILED = 0x0007;
constexpr tSDP_STATUS SDP_DI_DISC_FAILED = 0x0008;
constexpr tSDP_STATUS SDP_NO_DI_RECORD_FOUND = 0x0009;
constexpr tSDP_STATUS SDP_ERR_ATTR_NOT_PRESENT = 0x000A;
constexpr tSDP_STATUS SDP_ILLEGAL_PARAMETER = 0x000B;
constexpr tSDP_STATUS SDP_NO_RECS_MATCH = 0xFFF0;
constexpr tSDP_STATUS SDP_CONN_FAILED = 0xFFF1;
constexpr tSDP_STATUS SDP_CFG_FAILED = 0xFFF2;
constexpr tSDP_STATUS SDP_GENERIC_ERROR = 0xFFF3;  // unexpected response
constexpr tSDP_STATUS SDP_DB_FULL = 0xFFF4;
constexpr tSDP_STATUS SDP_SECURITY_ERR = 0xFFF6;
constexpr tSDP_STATUS SDP_CONN_REJECTED = 0xFFF7;
constexpr tSDP_STATUS SDP_CANCEL = 0xFFF8;

// ---- Data element types (header bits 3-7) and size indexes (bits 0-2)
constexpr UINT8 NULL_DESC_TYPE = 0;
constexpr UINT8 UINT_DESC_TYPE = 1;
constexpr UINT8 TWO_COMP_INT_DESC_TYPE = 2;
constexpr UINT8 UUID_DESC_TYPE = 3;
constexpr UINT8 TEXT_STR_DESC_TYPE = 4;
constexpr UINT8 BOOLEAN_DESC_TYPE = 5;
constexpr UINT8 DATA_ELE_SEQ_DESC_TYPE = 6;
constexpr UINT8 DATA_ELE_ALT_DESC_TYPE = 7;
constexpr UINT8 URL_DESC_TYPE = 8;

constexpr UINT8 SIZE_ONE_BYTE = 0;
constexpr UINT8 SIZE_TWO_BYTES = 1;
constexpr UINT8 SIZE_FOUR_BYTES = 2;
constexpr UINT8 SIZE_EIGHT_BYTES = 3;
constexpr UINT8 SIZE_SIXTEEN_BYTES = 4;
constexpr UINT8 SIZE_IN_NEXT_BYTE = 5;
constexpr UINT8 SIZE_IN_NEXT_WORD = 6;
constexpr UINT8 SIZE_IN_NEXT_LONG = 7;

// ---- Attribute ids
constexpr UINT16 ATTR_ID_SERVICE_RECORD_HDL = 0x0000;
constexpr UINT16 ATTR_ID_SERVICE_CLASS_ID_LIST = 0x0001;
constexpr UINT16 ATTR_ID_SERVICE_RECORD_STATE = 0x0002;
constexpr UINT16 ATTR_ID_SERVICE_ID = 0x0003;
constexpr UINT16 ATTR_ID_PROTOCOL_DESC_LIST = 0x0004;
constexpr UINT16 ATTR_ID_BROWSE_GROUP_LIST = 0x0005;
constexpr UINT16 ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST = 0x0006;
constexpr UINT16 ATTR_ID_BT_PROFILE_DESC_LIST = 0x0009;
constexpr UINT16 ATTR_ID_DOCUMENTATION_URL = 0x000A;
constexpr UINT16 ATTR_ID_CLIENT_EXE_URL = 0x000B;
constexpr UINT16 ATTR_ID_ADDITION_PROTO_DESC_LISTS = 0x000D;
constexpr UINT16 ATTR_ID_SERVICE_NAME = 0x0100;
constexpr UINT16 ATTR_ID_SERVICE_DESCRIPTION = 0x0101;
constexpr UINT16 ATTR_ID_PROVIDER_NAME = 0x0102;
constexpr UINT16 ATTR_ID_SPECIFICATION_ID = 0x0200;
constexpr UINT16 ATTR_ID_VENDOR_ID = 0x0201;
constexpr UINT16 ATTR_ID_PRODUCT_ID = 0x0202;
constexpr UINT16 ATTR_ID_PRODUCT_VERSION = 0x0203;
constexpr UINT16 ATTR_ID_PRIMARY_RECORD = 0x0204;
constexpr UINT16 ATTR_ID_VENDOR_ID_SOURCE = 0x0205;

// ---- UUIDs used by the layer itself
constexpr UINT16 UUID_PROTOCOL_RFCOMM = 0x0003;
constexpr UINT16 UUID_PROTOCOL_L2CAP = 0x0100;
constexpr UINT16 UUID_SERVCLASS_SERIAL_PORT = 0x1101;
constexpr UINT16 UUID_SERVCLASS_PUBLIC_BROWSE_GROUP = 0x1002;
constexpr UINT16 UUID_SERVCLASS_PNP_INFORMATION = 0x1200;

// ---- Limits
constexpr int SDP_MAX_RECORDS = 20;
constexpr int SDP_MAX_REC_ATTR = 13;
constexpr int SDP_MAX_PAD_LEN = 350;          // value area of a record
constexpr int SDP_MAX_ATTR_LEN = 200;         // scratch of the record builders
constexpr int SDP_MAX_UUID_FILTERS = 3;
constexpr int SDP_MAX_ATTR_FILTERS = 12;
constexpr int SDP_MAX_UUID_SEQ_LEN = 32;      // UUIDs of one SDP_AddUuidSequence
constexpr int SDP_MAX_ATTR_SEQ_CONTENT = 100;  // content of one SDP_AddSequence
constexpr int SDP_MAX_LIST_ELEMS = 3;         // protocols of one additional list
constexpr int SDP_MAX_PROTOCOL_PARAMS = 2;
constexpr int SDP_MAX_DI_TEXT = 100;          // each Device Identification text, terminator included
constexpr UINT32 SDP_ILLEGAL_HANDLE = 0;      // SDP_CreateRecord's refusal

// ---- UUIDs
struct tSDP_UUID {
  UINT16 len;  // 2, 4 or 16
  union {
    UINT16 uuid16;       // host order
    UINT32 uuid32;       // host order
    UINT8 uuid128[16];   // most significant byte first
  } uu;
};

// ---- Record building
struct tSDP_PROTOCOL_ELEM {
  UINT16 protocol_uuid;
  UINT16 num_params;  // 0..2
  UINT16 params[SDP_MAX_PROTOCOL_PARAMS];
};
struct tSDP_PROTO_LIST_ELEM {
  UINT16 num_elems;
  tSDP_PROTOCOL_ELEM list_elem[SDP_MAX_LIST_ELEMS];
};

// ---- The discovery database: the caller's memory, a header and the record tree after it.
// A stored attribute: type in bits 12-15 of attr_len_type, value length in bits 0-11.
struct tSDP_DISC_ATTR {
  tSDP_DISC_ATTR *p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;
  union {
    UINT8 u8;
    UINT16 u16;
    UINT32 u32;
    UINT8 array[4];  // longer values run on past the node's end
    tSDP_DISC_ATTR *p_sub_attr;  // first element of a sequence or alternative
  } attr_value;
};
constexpr UINT16 SDP_DISC_ATTR_LEN_MASK = 0x0FFF;
constexpr UINT16 SDP_DISC_ATTR_TYPE_SHIFT = 12;
inline UINT16 SDP_DISC_ATTR_LEN(UINT16 len_type) { return len_type & SDP_DISC_ATTR_LEN_MASK; }
inline UINT8 SDP_DISC_ATTR_TYPE(UINT16 len_type) {
  return static_cast<UINT8>(len_type >> SDP_DISC_ATTR_TYPE_SHIFT);
}

struct tSDP_DISC_REC {
  tSDP_DISC_ATTR *p_first_attr;
  tSDP_DISC_REC *p_next_rec;
  UINT32 time_read;  // always 0
  BD_ADDR remote_bd_addr;
};

struct tSDP_DISCOVERY_DB {
  UINT32 mem_size;  // storage bytes after this header
  UINT32 mem_free;
  tSDP_DISC_REC *p_first_rec;
  UINT16 num_uuid_filters;
  tSDP_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];  // ascending
  UINT8 *p_free_mem;
  UINT8 *raw_data;  // the caller's area for the raw attribute lists, or null
  UINT32 raw_size;
  UINT32 raw_used;
};

typedef void(tSDP_DISC_CMPL_CB)(UINT16 result);

// ---- Device Identification
struct tSDP_DI_RECORD {
  UINT16 vendor;
  UINT16 vendor_id_source;
  UINT16 product;
  UINT16 version;
  BOOLEAN primary_record;
  char client_executable_url[SDP_MAX_DI_TEXT];
  char service_description[SDP_MAX_DI_TEXT];
  char documentation_url[SDP_MAX_DI_TEXT];
};
struct tSDP_DI_GET_RECORD {
  UINT16 spec_id;
  tSDP_DI_RECORD rec;
};
constexpr UINT16 SDP_DI_SPEC_ID = 0x0103;

// ---- Start-up and settings
void sdp_init(void);
UINT8 SDP_SetTraceLevel(UINT8 new_level);  // 0xFF only reads it
void SDP_SetIdleTimeout(const BD_ADDR addr, UINT16 timeout);  // no effect
UINT16 sdp_set_max_attr_list_size(UINT16 max_size);

// ---- The local database
UINT32 SDP_CreateRecord(void);
BOOLEAN SDP_DeleteRecord(UINT32 handle);  // 0 deletes every record
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         const UINT8 *p_val);
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id);
int SDP_ReadRecord(UINT32 handle, UINT8 *p_data, int *p_data_len);
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, const UINT16 *p_service_uuids);
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, const tSDP_PROTOCOL_ELEM *p_elem_list);
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, const tSDP_PROTO_LIST_ELEM *p_proto_list);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, const UINT16 *p_uuids);
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8 *type, const UINT8 *len,
                        const UINT8 *const *p_val);

// ---- The client
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuid_list,
                            UINT16 num_attr, const UINT16 *p_attr_list);
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                          tSDP_DISC_CMPL_CB *p_cb);
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB *p_db);
tSDP_DISC_REC *SDP_FindAttributeInDb(tSDP_DISCOVERY_DB *p_db, UINT16 attr_id, tSDP_DISC_REC *p_start_rec);
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id);
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid, tSDP_DISC_REC *p_start_rec);
tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *p_db, const tSDP_UUID *p_uuid,
                                       tSDP_DISC_REC *p_start_rec);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC *p_rec, UINT16 profile_uuid, UINT16 *p_version);

// ---- Device Identification
tSDP_STATUS SDP_SetLocalDiRecord(const tSDP_DI_RECORD *device_info, UINT32 *p_handle);
tSDP_STATUS SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle);
tSDP_STATUS SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                           tSDP_DISC_CMPL_CB *p_cb);
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB *p_db);
tSDP_STATUS SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info, tSDP_DISCOVERY_DB *p_db);

// ---- Raw data elements: writes the data length of the element whose header byte is
// type_size (p points just after it) and returns the pointer to the data. The caller
// bounds the read (the size index may announce up to 4 length bytes).
const UINT8 *sdpu_get_len_from_type(const UINT8 *p, UINT8 type_size, UINT32 *p_len);
