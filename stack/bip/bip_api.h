// The basic imaging layer's public interface: status codes, services, operations, and the
// object records its XML objects carry (image descriptors, capabilities, properties, lists).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// ---- Status codes ----------------------------------------------------------------------
typedef UINT8 tBIP_STATUS;
enum : UINT8 {
  BIP_SUCCESS = 0,
  BIP_FAIL = 1,
  BIP_STARTED = 2,
  BIP_NO_RESOURCES = 3,
  BIP_BAD_PARAM = 4,
  BIP_CONN_FAIL = 5,
  BIP_NOT_ALLOWED = 6,
};

// Results of the XML object builders.
enum : UINT8 { BIP_BLD_BAD_OBJECT = 8, BIP_BLD_CONTINUE = 0x10, BIP_BLD_DONE = 0x20 };

// ---- Services and operations -----------------------------------------------------------
typedef UINT8 tBIP_SERVICE;
enum : UINT8 {
  BIP_SVC_IMAGE_PUSH = 1,
  BIP_SVC_IMAGE_PULL = 2,
  BIP_SVC_ADV_PRINTING = 3,
  BIP_SVC_AUTO_ARCHIVE = 4,
  BIP_SVC_REMOTE_CAMERA = 5,
  BIP_SVC_REMOTE_DISPLAY = 6,
  BIP_SVC_REF_OBJECTS = 7,
  BIP_SVC_ARCH_OBJECTS = 8,
};
constexpr int BIP_NUM_SERVICES = 8;

typedef UINT8 tBIP_OPER;
enum : UINT8 {
  BIP_OP_GET_CAPS = 1,
  BIP_OP_GET_IMG_LIST = 2,
  BIP_OP_GET_IMG_PROPS = 3,
  BIP_OP_GET_IMAGE = 4,
  BIP_OP_GET_LINKED_THM = 5,
  BIP_OP_GET_LINKED_ATT = 6,
  BIP_OP_GET_PARTIAL = 7,
  BIP_OP_GET_MONITORING = 8,
  BIP_OP_GET_STATUS = 9,
  BIP_OP_PUT_IMAGE = 0x80,
  BIP_OP_PUT_LINKED_THM = 0x81,
  BIP_OP_PUT_LINKED_ATT = 0x82,
  BIP_OP_REMOTE_DISP = 0x83,
  BIP_OP_DELETE_IMAGE = 0x84,
  BIP_OP_START_PRINT = 0x85,
  BIP_OP_START_ARCHIVE = 0x86,
  BIP_OP_PUT_FILE_NAME = 0x87,
};

// Supported-function bits.
enum : UINT32 {
  BIP_FN_GET_CAPS = 0x1,
  BIP_FN_PUT_IMAGE = 0x2,
  BIP_FN_PUT_LINKED_ATT = 0x4,
  BIP_FN_PUT_LINKED_THM = 0x8,
  BIP_FN_REMOTE_DISPLAY = 0x10,
  BIP_FN_GET_IMG_LIST = 0x20,
  BIP_FN_GET_IMG_PROPS = 0x40,
  BIP_FN_GET_IMAGE = 0x80,
  BIP_FN_GET_LINKED_THM = 0x100,
  BIP_FN_GET_LINKED_ATT = 0x200,
  BIP_FN_DELETE_IMAGE = 0x400,
  BIP_FN_START_PRINT = 0x800,
  BIP_FN_GET_PARTIAL = 0x1000,
  BIP_FN_START_ARCHIVE = 0x2000,
  BIP_FN_GET_MONITORING = 0x4000,
  BIP_FN_GET_STATUS = 0x10000,
};

// ---- Common fields ---------------------------------------------------------------------
constexpr int BIP_IMG_HDL_SIZE = 8;     // 7 characters and a NUL
constexpr int BIP_TIMESTAMP_SIZE = 17;  // 16 characters and a NUL
constexpr int BIP_NAME_SIZE = 201;      // 200 characters and a NUL
constexpr int BIP_ENCODING_SIZE = 10;
constexpr int BIP_CONTENT_TYPE_SIZE = 21;
constexpr int BIP_CHARSET_SIZE = 11;
constexpr int BIP_FRIENDLY_NAME_SIZE = 21;

typedef char tBIP_IMG_HDL[BIP_IMG_HDL_SIZE];
typedef char tBIP_TIMESTAMP[BIP_TIMESTAMP_SIZE];

enum : UINT8 { BIP_TRANS_NONE = 0, BIP_TRANS_STRETCH = 1, BIP_TRANS_FILL = 2, BIP_TRANS_CROP = 3 };

// ---- Object records --------------------------------------------------------------------
struct tBIP_IMAGE_DESC {
  UINT32 size;
  UINT16 width, height;    // a single pixel size or the lower bound of a range
  UINT16 width2, height2;  // the upper bound of a range (0: no range)
  char encoding[BIP_ENCODING_SIZE];
  UINT8 transformation;
};

struct tBIP_ATTACH_FMT {
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
};

// Parts present in a capabilities record.
enum : UINT8 {
  BIP_CAPS_PREF_FMT = 0x01,
  BIP_CAPS_FILTER = 0x02,
  BIP_CAPS_DPOF = 0x04,
  BIP_CAPS_IMG_FMTS = 0x08,  // the builder's own marks
  BIP_CAPS_ATT_FMTS = 0x10,
};

struct tBIP_IMAGING_CAPS {
  tBIP_IMAGE_DESC preferred;
  tBIP_IMAGE_DESC *p_img_fmts;
  tBIP_ATTACH_FMT *p_att_fmts;
  UINT8 filter_created, filter_modified, filter_encoding, filter_pixel;
  UINT8 present;
  UINT8 num_img_fmts, num_att_fmts;
  UINT8 dpof_standard, dpof_index, dpof_multiple, dpof_specific_size;
  UINT8 dpof_number_sets;
  UINT8 dpof_char_stamp, dpof_trimming;
  UINT8 truncated;  // 1: the peer's object held more formats than the record's room
};

struct tBIP_ATTACH_ITEM {
  UINT32 size;
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
  char name[BIP_NAME_SIZE];
  tBIP_TIMESTAMP created;
  tBIP_TIMESTAMP modified;
};

struct tBIP_IMAGE_PROPS {
  tBIP_IMAGE_DESC native;
  tBIP_IMAGE_DESC *p_variants;
  tBIP_ATTACH_ITEM *p_attachments;
  tBIP_IMG_HDL handle;
  char friendly_name[BIP_FRIENDLY_NAME_SIZE];
  UINT8 num_variants, num_attachments;
  UINT8 truncated;  // 1: the peer's object held more items than the record's room
};

// Present flags of an attachment descriptor (0: no descriptor).
enum : UINT8 {
  BIP_ATT_CREATED = 0x02,
  BIP_ATT_CONTENT_TYPE = 0x10,
  BIP_ATT_CHARSET = 0x20,
  BIP_ATT_NAME = 0x40,
};

struct tBIP_ATTACH_DESC {
  UINT32 size;
  UINT8 present;
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
  char name[BIP_NAME_SIZE];
  tBIP_TIMESTAMP created;
};

// Filter flags of an image-handles descriptor as the builder reads them. The parser marks
// a created filter with 0x04 and a modified one with 0x02.
enum : UINT8 {
  BIP_FILTER_CREATED = 0x02,
  BIP_FILTER_MODIFIED = 0x04,
  BIP_FILTER_ENCODING = 0x10,
  BIP_FILTER_PIXEL = 0x20,
};

struct tBIP_IMG_HDL_DESC {
  UINT16 width, height, width2, height2;
  UINT8 filter;
  tBIP_TIMESTAMP created_from, created_to, modified_from, modified_to;
  char encoding[BIP_ENCODING_SIZE];
};

struct tBIP_IMAGE_LIST_ENTRY {
  tBIP_IMG_HDL handle;
  tBIP_TIMESTAMP created;
  tBIP_TIMESTAMP modified;
};

// The list part of a client's images-list event record; `max_entries` is the room the
// entries behind it have, `truncated` says the peer listed more.
struct tBIP_IMG_LIST_PART {
  UINT8 num_entries;
  UINT8 max_entries;
  UINT8 truncated;
  tBIP_IMAGE_LIST_ENTRY *p_entries;
};

// Record sizes are part of the event layouts a GKI buffer carries.
static_assert(sizeof(tBIP_IMAGE_DESC) == 24, "image descriptor layout");
static_assert(sizeof(tBIP_ATTACH_FMT) == 32, "attachment format layout");
static_assert(sizeof(tBIP_ATTACH_ITEM) == 272, "attachment item layout");
static_assert(sizeof(tBIP_IMAGE_LIST_ENTRY) == 42, "list entry layout");
static_assert(sizeof(tBIP_IMG_HDL_DESC) == 88, "image-handles descriptor layout");

// ---- Roles, start records and callbacks --------------------------------------------------
enum : UINT8 { BIP_HANDLE_IP = 4, BIP_HANDLE_IS = 5, BIP_HANDLE_RS = 6, BIP_HANDLE_RP = 7 };

// (event, event data or null, status); the event sets of the client and server roles differ.
typedef void(tBIP_CBACK)(UINT8 event, void *p_data, tBIP_STATUS status);

// Client role events (initiator, referenced-object client).
enum : UINT8 {
  BIP_IP_START_EVT = 0,
  BIP_IP_CONN_EVT = 1,
  BIP_IP_AUTH_EVT = 2,
  BIP_IP_API_ERR_EVT = 3,
  BIP_IP_CLOSE_EVT = 4,
  BIP_IP_TIMEOUT_EVT = 5,
  BIP_IP_SDP_EVT = 6,
  BIP_IP_ABORT_EVT = 7,
  BIP_IP_PUT_RSP_EVT = 8,
  BIP_IP_GET_FINAL_EVT = 9,
};
// Server role events (referenced-object server, responder).
enum : UINT8 {
  BIP_RP_START_EVT = 0,
  BIP_RP_CONN_EVT = 1,
  BIP_RP_PSWD_EVT = 2,
  BIP_RP_ERR_EVT = 3,
  BIP_RP_CLOSE_EVT = 4,
  BIP_RP_TIMEOUT_EVT = 5,
  BIP_RP_ABORT_EVT = 6,
  BIP_RP_GET_FINAL_EVT = 7,
  BIP_RP_OBJ_DONE_EVT = 14,  // responder: a received object is complete
};

struct tBIP_IP_START {
  tBIP_SERVICE service;  // 1..6
  tBIP_CBACK *p_cback;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 scn;  // the peer's channel; 0: search for it
  UINT8 app_id;
};
struct tBIP_IS_START {
  UINT32 fns;
  UINT8 scn;
  UINT8 service_id[16];
  char service_name[23];
  tBIP_CBACK *p_cback;
  tBIP_SERVICE service;  // 7 or 8
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tBIP_COD {
  UINT8 minor;
  UINT8 major;
  UINT16 service;
};
struct tBIP_RP_START {
  tBIP_CBACK *p_cback;
  tBIP_COD dev_class;
  UINT8 cod_cmd;
  UINT32 fns;
  UINT8 scn;
  UINT8 caps;
  UINT16 features;
  UINT8 capacity[8];  // 64 bits, big-endian
  char service_name[22];
  UINT8 sec_mask;
  UINT8 obx_auth;
  UINT8 app_id;
};
struct tBIP_RS_START {
  tBIP_CBACK *p_cback;
  tBIP_SERVICE service;  // 7 or 8
  UINT8 service_id[16];
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tBIP_AUTH {
  UINT8 *p_password;
  UINT8 *p_userid;
  UINT8 password_len;
  UINT8 userid_len;
};
struct tBIP_CHALLENGE {
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
};
struct tBIP_SDP_RESULT {
  UINT16 uuid;
  UINT32 fns;
  UINT8 scn;
  UINT8 caps;
  UINT16 features;
  UINT8 capacity[8];
  UINT8 service_id[16];
};

// ---- Records of the operations -------------------------------------------------------------
typedef char tBIP_FILE_NAME[BIP_NAME_SIZE];

// Get requests (BIP_GetRequest).
struct tBIP_GET_LIST_REQ {
  tBIP_IMG_HDL_DESC desc;
  UINT16 nb_ret;
  UINT16 start_off;
  UINT8 latest;
};
struct tBIP_GET_IMG_REQ {
  tBIP_IMAGE_DESC *p_desc;  // the wanted format, or null
  tBIP_IMG_HDL handle;
  tBIP_FILE_NAME file;
};
struct tBIP_GET_THM_REQ {
  tBIP_IMG_HDL handle;
  tBIP_FILE_NAME file;
};
struct tBIP_GET_ATT_REQ {
  tBIP_IMG_HDL handle;
  char att_name[BIP_NAME_SIZE];
  tBIP_FILE_NAME file;
};
struct tBIP_GET_PARTIAL_REQ {
  UINT32 len;
  UINT32 offset;
  char img_name[BIP_NAME_SIZE];
  tBIP_FILE_NAME file;
};
struct tBIP_GET_MONITOR_REQ {
  UINT8 store;
  tBIP_FILE_NAME file;
};

// Server events of the gets.
struct tBIP_LIST_REQ_EVT {
  UINT16 nb_ret;
  UINT16 start_off;
  UINT8 latest;
  tBIP_IMG_HDL_DESC desc;
};
struct tBIP_IMG_REQ_EVT {
  tBIP_IMG_HDL handle;
  tBIP_IMAGE_DESC *p_desc;  // aims at `desc`
  tBIP_IMAGE_DESC desc;
};
struct tBIP_ATT_REQ_EVT {
  char att_name[BIP_NAME_SIZE];
  tBIP_IMG_HDL handle;
};
struct tBIP_PARTIAL_REQ_EVT {
  char img_name[BIP_NAME_SIZE];
  UINT32 len;
  UINT32 offset;
  UINT32 sent;  // bytes sent so far (the server's own count)
};

// Answers of the gets (BIP_GetResponse).
struct tBIP_LIST_RSP {
  UINT16 nb_ret;
  tBIP_IMG_HDL_DESC desc;
  tBIP_IMAGE_LIST_ENTRY *p_list;  // nb_ret entries; an empty handle is skipped
};
struct tBIP_PROPS_RSP {
  tBIP_IMAGE_PROPS props;
  UINT8 rsp_code;  // 0x20: send the properties; other: send that code
};
struct tBIP_FILE_RSP {
  tBIP_FILE_NAME file;
  UINT8 rsp_code;
};
struct tBIP_MONITOR_RSP {
  char *p_handle;  // the image handle, or null
  tBIP_FILE_NAME file;
};

// Client events of the gets.
struct tBIP_LIST_EVT {
  UINT16 nb_ret;
  tBIP_IMG_HDL_DESC desc;
  tBIP_IMG_LIST_PART list;  // entries behind the record
};
struct tBIP_PARTIAL_EVT {
  UINT32 length;
  UINT32 total;
  UINT8 end_flag;
};

// Put requests (BIP_PutRequest).
struct tBIP_PUT_IMG_REQ {
  tBIP_IMAGE_DESC desc;
  char img_name[BIP_NAME_SIZE];
  tBIP_FILE_NAME file;
};
struct tBIP_PUT_THM_REQ {
  tBIP_FILE_NAME file;
  tBIP_IMG_HDL handle;
};
struct tBIP_PUT_ATT_REQ {
  tBIP_FILE_NAME file;
  tBIP_ATTACH_DESC desc;
  tBIP_IMG_HDL handle;
};
enum : UINT8 { BIP_DISP_NEXT = 1, BIP_DISP_PREV = 2, BIP_DISP_SELECT = 3, BIP_DISP_CURRENT = 4 };
struct tBIP_DISPLAY_REQ {
  char *p_handle;  // the image handle (in a server event valid only during the callback)
  UINT8 cmd;
};
struct tBIP_PRINT_REQ {
  UINT8 service_id[16];
  tBIP_FILE_NAME file;  // the print job (DPOF), sent as body
};
struct tBIP_ARCHIVE_REQ {
  UINT8 service_id[16];
};

// Server events of the puts.
struct tBIP_PUT_IMG_EVT {
  char img_name[BIP_NAME_SIZE];
  tBIP_IMAGE_DESC desc;
};
struct tBIP_PUT_ATT_EVT {
  tBIP_IMG_HDL handle;
  tBIP_ATTACH_DESC desc;
};

// Answers of the puts (BIP_PutResponse); put image and remote display carry a handle.
struct tBIP_PUT_HDL_RSP {
  tBIP_IMG_HDL handle;
  UINT8 rsp_code;
};

// The client's put response event.
struct tBIP_PUT_RSP_EVT {
  char *p_handle;  // aims at `handle` when the peer sent one, else null
  UINT8 rsp_code;
  tBIP_IMG_HDL handle;
};

// The five file call-outs every role uses; open, read and write answer through
// GOEP_OpenRsp, GOEP_ReadRsp and GOEP_WriteRsp with the event they were given.
typedef void(tBIP_FS_OPEN)(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
typedef UINT8(tBIP_FS_CLOSE)(int fd, UINT8 app_id);
typedef void(tBIP_FS_READ)(int fd, UINT8 *p_buf, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBIP_FS_WRITE)(int fd, const UINT8 *p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBIP_FS_SEEK)(int fd, INT32 offset, INT16 origin, UINT8 app_id);
struct tBIP_FS_CBACKS {
  tBIP_FS_OPEN *p_open;
  tBIP_FS_CLOSE *p_close;
  tBIP_FS_READ *p_read;
  tBIP_FS_WRITE *p_write;
  tBIP_FS_SEEK *p_seek;
};
// Open flags the roles use.
constexpr int BIP_OFLAGS_READ = 0, BIP_OFLAGS_WRITE_NEW = 0x1101, BIP_OFLAGS_WRITE = 0x0101;

// ---- Functions -------------------------------------------------------------------------
void BIP_Init(void);
uint8_t BIP_SetTraceLevel(uint8_t level);
void BIP_SetFsCbacks(tBIP_FS_OPEN *p_open, tBIP_FS_CLOSE *p_close, tBIP_FS_READ *p_read, tBIP_FS_WRITE *p_write,
                     tBIP_FS_SEEK *p_seek);

tBIP_STATUS BIP_StartInitiator(const tBIP_IP_START *p_start);
tBIP_STATUS BIP_StopInitiator(void);
tBIP_STATUS BIP_StartRefService(const tBIP_IS_START *p_start);
tBIP_STATUS BIP_StopRefService(void);
tBIP_STATUS BIP_ConRefService(const tBIP_RS_START *p_start);
tBIP_STATUS BIP_DisconRefService(void);
tBIP_STATUS BIP_StartResponder(const tBIP_RP_START *p_start);
tBIP_STATUS BIP_StopResponder(void);
tBIP_STATUS BIP_Close(UINT8 handle);

tBIP_STATUS BIP_GetRequest(UINT8 handle, tBIP_OPER op, const void *p_data);
tBIP_STATUS BIP_GetResponse(UINT8 handle, tBIP_OPER op, const void *p_data);
tBIP_STATUS BIP_PutRequest(UINT8 handle, tBIP_OPER op, const void *p_data);
tBIP_STATUS BIP_PutResponse(UINT8 handle, tBIP_OPER op, const void *p_data);
tBIP_STATUS BIP_AbortRequest(UINT8 handle);
tBIP_STATUS BIP_Auth(UINT8 handle, const tBIP_AUTH *p_auth);
tBIP_SERVICE BIP_CheckService(UINT8 handle);
