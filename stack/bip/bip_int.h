// Inside the basic imaging layer: its control block, the shared OBEX header routines
// (application parameters, Image Handle), the XML object builders and the XML object parser.
#pragma once
#include <cstddef>
#include <cstdint>

#include <atomic>

#include "bip_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "goep_api.h"
#include "obx_api.h"
#include "sdp_api.h"
#include "xml_api.h"

struct tBIP_XP_STATE;

// ---- Messages ------------------------------------------------------------------------------
// Event = 0x6300 | role bits (0x00, 0x40, 0x80, 0xC0) | command.
enum : uint8_t {
  BIP_CMD_CI_OPEN = 1,
  BIP_CMD_CI_READ = 2,
  BIP_CMD_CI_WRITE = 3,
  BIP_CMD_OBX_CONN = 4,
  BIP_CMD_OBX_PSWD = 5,
  BIP_CMD_OBX_CLOSE = 6,
  BIP_CMD_OBX_EVT = 7,
  BIP_CMD_CLOSE_CMPL = 8,
  BIP_CMD_API_START = 9,
  BIP_CMD_API_STOP = 10,
  BIP_CMD_API_AUTH = 11,
  BIP_CMD_API_GET = 12,
  BIP_CMD_API_PUT = 13,
  BIP_CMD_API_ABORT = 14,
  BIP_CMD_SND_ABORT = 15,
  BIP_CMD_SDP_RESULT = 16,
};
enum : uint8_t { BIP_ROLE_IP = 0, BIP_ROLE_IS = 1, BIP_ROLE_RS = 2, BIP_ROLE_RP = 3, BIP_NUM_ROLES = 4 };
constexpr uint16_t BIP_MSG_BASE = 0x6300;
constexpr uint16_t bip_role_bits(uint8_t role) { return static_cast<uint16_t>(role << 6); }
constexpr uint16_t bip_msg(uint8_t role, uint8_t cmd) { return static_cast<uint16_t>(BIP_MSG_BASE | bip_role_bits(role) | cmd); }

struct tBIP_MSG_HDR {  // laid out as BT_HDR, whose payload the message carries
  uint16_t event;
  uint16_t len;
  uint16_t offset;
  uint16_t layer_specific;  // the operation of API_GET and API_PUT
};
static_assert(sizeof(tBIP_MSG_HDR) == sizeof(BT_HDR));

// Posted by the API functions: the record copied behind the header, lists behind it.
struct tBIP_API_MSG {
  tBIP_MSG_HDR hdr;
  void *p_data;     // the copy, or null
  uint16_t size;    // bytes of the whole message
};
// Posted by the OBEX callbacks.
struct tBIP_OBX_MSG {
  tBIP_MSG_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;  // owned by the message until an action takes it (and clears this)
  uint8_t obx_event;
  uint8_t rsp_code;
};
// A file answer (GOEP_OpenRsp, _ReadRsp, _WriteRsp).
struct tBIP_FS_MSG {
  tBIP_MSG_HDR hdr;
  tGOEP_FS_RSP_MSG rsp;
};
static_assert(offsetof(tBIP_FS_MSG, rsp) == BT_HDR_SIZE, "the file answer's body follows the header");
// The authentication answer: the texts copied behind it.
struct tBIP_AUTH_MSG {
  tBIP_MSG_HDR hdr;
  void *p_data;
  uint16_t size;
  tBIP_AUTH auth;
};
// Room of the event records and of a parse's token list.
constexpr uint16_t BIP_EVT_BUF_SIZE = 1712;
// The largest API message: one large data buffer, with room for the server's kept copy of
// an answer that spans packets.
constexpr uint16_t BIP_API_MSG_MAX = GKI_BUF4_SIZE - 64;

// File-system status of the answers.
constexpr uint16_t BIP_FS_OK = 0, BIP_FS_EOF = 4;

// ---- Role blocks ---------------------------------------------------------------------------
struct tBIP_PKT_SLOT {
  BT_HDR *p_pkt;
  uint8_t *p_body;  // the open Body header's write position
  uint16_t room;
};

enum : uint8_t { BIP_CS_NULL = 0, BIP_CS_IDLE, BIP_CS_W4_CONN, BIP_CS_CONN, BIP_CS_CLOSING };
// Client operation status bits.
constexpr uint8_t BIP_CST_FIRST = 0x01, BIP_CST_FILE = 0x02, BIP_CST_SENT = 0x04, BIP_CST_ABORT = 0x20, BIP_CST_CI = 0x40,
                  BIP_CST_OBX = 0x80;

struct tBIP_CL_CB {
  tBIP_CBACK *p_cback;
  tBIP_XP_STATE *p_xp;
  char *p_name;
  tBIP_PKT_SLOT pkt;
  uint8_t handle;
  tOBX_HANDLE obx_handle;
  uint8_t op;
  std::atomic<uint8_t> state;
  int fd;
  std::atomic<uint32_t> peer_fns;
  uint16_t role_bits;
  std::atomic<uint8_t> service;
  BD_ADDR peer;
  uint8_t sec_mask;
  uint8_t last_rsp;
  uint8_t op_sts;
  uint8_t get_evt;
  uint8_t app_id;
  uint8_t pending_ci;  // the answer a local abort still waits for (freed when it comes)
};

enum : uint8_t { BIP_SS_NULL = 0, BIP_SS_LISTEN, BIP_SS_W4_CONN, BIP_SS_CONN, BIP_SS_CLOSING };
// Server operation status bits.
constexpr uint8_t BIP_SST_FILE = 0x02, BIP_SST_FINAL = 0x10, BIP_SST_REMOVE = 0x20, BIP_SST_CI = 0x40;
constexpr uint8_t BIP_OP_ABORT_WAIT = 0x88;
// What the server's saved object state holds.
enum : uint8_t { BIP_SAVED_NONE = 0, BIP_SAVED_XP, BIP_SAVED_BLD, BIP_SAVED_PARTIAL };

struct tBIP_SR_CB {
  tBIP_CBACK *p_cback;
  void *p_saved;
  uint8_t saved_kind;
  char *p_name;
  tBIP_PKT_SLOT pkt;
  uint8_t handle;
  tOBX_HANDLE obx_handle;
  uint8_t op;
  std::atomic<uint8_t> state;
  int fd;
  std::atomic<uint32_t> fns;
  uint32_t sdp_handle;
  uint16_t role_bits;
  std::atomic<uint8_t> service;
  uint8_t op_sts;
  uint8_t app_id;
  BD_ADDR peer;
};

// ---- Control block -----------------------------------------------------------------------
struct tBIP_CB {
  tBIP_FS_CBACKS fs;
  tBIP_CL_CB ip;  // initiator
  tBIP_SR_CB is;  // referenced-object server
  tBIP_CL_CB rs;  // referenced-object client
  tBIP_SR_CB rp;  // responder
  uint16_t rp_features;
  uint32_t rp_fns;
  uint8_t service_id[16];  // what the referenced-object client looks for
  tSDP_DISCOVERY_DB *p_db;
  uint16_t sdp_uuid;
  uint8_t job_state;  // 0 none, 1 a print or archive job runs, 2 the ref-object client finished
  uint8_t trace_level;
};
extern tBIP_CB bip_cb;
constexpr uint8_t BIP_JOB_NONE = 0, BIP_JOB_RUNNING = 1, BIP_JOB_DONE = 2;

// Resets the whole block (start-up, and tests).
void bip_cb_reset();

#define BIP_TRACE_AT(lvl, type, ...)                                        \
  do {                                                                      \
    if (bip_cb.trace_level >= (lvl)) LogMsg(TRACE_LAYER_BIP | (type), __VA_ARGS__); \
  } while (0)
#define BIP_TRACE_ERROR(...) BIP_TRACE_AT(BT_TRACE_LEVEL_ERROR, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BIP_TRACE_WARNING(...) BIP_TRACE_AT(BT_TRACE_LEVEL_WARNING, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) BIP_TRACE_AT(BT_TRACE_LEVEL_EVENT, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) BIP_TRACE_AT(BT_TRACE_LEVEL_DEBUG, TRACE_TYPE_DEBUG, __VA_ARGS__)

// ---- Headers -----------------------------------------------------------------------------
constexpr uint8_t BIP_HI_IMG_HDL = 0x30;   // Image Handle (Unicode)
constexpr uint8_t BIP_HI_IMG_DESC = 0x71;  // Image Description (bytes)

// Application parameter tags.
enum : uint8_t {
  BIP_APH_NB_RET_HDL = 1,
  BIP_APH_LIST_START = 2,
  BIP_APH_LATEST_CAPTURED = 3,
  BIP_APH_PARTIAL_LEN = 4,
  BIP_APH_PARTIAL_START = 5,
  BIP_APH_TOTAL_SIZE = 6,
  BIP_APH_END_FLAG = 7,
  BIP_APH_REMOTE_DISPLAY = 8,
  BIP_APH_SERVICE_ID = 9,
  BIP_APH_STORE_FLAG = 10,
  BIP_APH_MAX_TAG = 10,
};
// Value length of each tag (index = tag; 0 has none).
extern const uint8_t bip_aph_len[BIP_APH_MAX_TAG + 1];

// Reads the 0x4C header of a packet: for each tag of `tags` (ended by 0) the value of the
// item carrying it goes to p_vals at the tag's position, or null when absent. Items of a
// wrong length or an unknown tag are skipped. Returns how many of the tags were found.
uint8_t bip_int_read_app_params(BT_HDR *p_pkt, const uint8_t *tags, uint8_t **p_vals);
// Big-endian value of an application parameter of 1, 2 or 4 bytes.
uint32_t bip_int_app_param_value(const uint8_t *p, uint8_t tag);

// The handle text of the Image Handle header (at most 7 characters and a NUL), "" without.
void bip_int_read_img_hdl_hdr(BT_HDR *p_pkt, tBIP_IMG_HDL out);
// Adds an Image Handle header; null gives the empty handle (one zero unit).
BOOLEAN bip_int_add_img_hdl_hdr(BT_HDR *p_pkt, const char *p_handle);
// Traces an XML object line by line above the debug level.
void bip_int_trace_xml(const char *p_text, uint16_t len);

// Copies a peer's text of `len` bytes into a field of `size` bytes, cut to size - 1 and ended.
void bip_copy_text(char *dst, size_t size, const char *src, size_t len);

// ---- Builders ----------------------------------------------------------------------------
// Options of the element writers.
enum : uint8_t {
  BIP_BO_PIXEL_REQUIRED = 0x1,
  BIP_BO_RANGE = 0x2,
  BIP_BO_EMPTY_PIXEL = 0x4,
  BIP_BO_SIZE = 0x8,
};

// Element writers: the attributes of one element after its open tag, and its close. They
// write at *pp below p_end; on a failure *pp is back where it was and the result is 8 (bad
// object) or, when only the room failed, BIP_BLD_NO_ROOM.
constexpr uint8_t BIP_BLD_NO_ROOM = 0x11;
uint8_t bip_bld_img_desc_elm(char **pp, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options);
uint8_t bip_bld_image_fmt_elm(char **pp, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options);

// The Image Description header objects as text: 0x20, or 8 when the record cannot be
// written or does not fit the room (`text` is left with what a header would carry).
uint8_t bip_txt_img_descriptor(char *p, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options);
uint8_t bip_txt_img_hdl_desc(char *p, char *p_end, const tBIP_IMG_HDL_DESC *p_desc);
uint8_t bip_txt_att_desc(char *p, char *p_end, const tBIP_ATTACH_DESC *p_desc);

// The same objects added to a packet as its 0x71 header.
uint8_t bip_bld_img_descriptor(BT_HDR *p_pkt, const tBIP_IMAGE_DESC *p_desc, uint8_t options);
uint8_t bip_bld_img_hdl_desc(BT_HDR *p_pkt, const tBIP_IMG_HDL_DESC *p_desc);
uint8_t bip_bld_att_desc(BT_HDR *p_pkt, const tBIP_ATTACH_DESC *p_desc);

// Body objects continued over several packets: where the next packet starts.
struct tBIP_BLD_CONT {
  uint8_t started;  // the root's open tag is written
  uint8_t elems;    // elements still to be written (capabilities, properties)
  uint16_t index;   // next list item
};
// Each writes the next piece of its object into [p, p_end) (a NUL after it), sets *p_len to
// its length and returns 0x20 (complete), 0x10 (continues; call again with the same state)
// or 8 (bad object, or one item too long for an empty piece).
uint8_t bip_txt_img_list(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGE_LIST_ENTRY *p_list,
                         uint16_t count, uint16_t *p_len);
uint8_t bip_txt_img_props(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGE_PROPS *p_props,
                          uint16_t *p_len);
uint8_t bip_txt_img_caps(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGING_CAPS *p_caps,
                         uint16_t *p_len);
// The same as the Body header of a response packet: Body while it continues, End-of-Body
// when complete; a bad object adds no header.
uint8_t bip_bld_img_list(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGE_LIST_ENTRY *p_list, uint16_t count);
uint8_t bip_bld_img_props(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGE_PROPS *p_props);
uint8_t bip_bld_img_caps(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGING_CAPS *p_caps);

// ---- Parser ------------------------------------------------------------------------------
struct tBIP_XML_TOKEN {
  const char *p_val;
  uint16_t len;
  uint8_t id;
  uint8_t depth;
};
constexpr int BIP_XML_MAX_TOKENS = 142;
// Tokens of the longest statement the objects have (a tag, its attributes, its end).
constexpr uint8_t BIP_XML_STM_TOKENS = 10;
// Holds a statement cut by a packet end: the toolkit's most, as the longest elements written
// (a variant with an escaped encoding, a root with an escaped friendly name) pass 100.
constexpr uint16_t BIP_XML_AREA_SIZE = XML_SAVE_MAX;

enum : uint8_t {
  BIP_XO_ATT_DESC = 1,
  BIP_XO_IMG_CAPS = 2,
  BIP_XO_IMG_DESC = 3,
  BIP_XO_IMG_HDL_DESC = 4,
  BIP_XO_IMG_PROPS = 5,
  BIP_XO_IMG_LIST = 6,
  BIP_XO_CONT = 0x80,
};
// Token ids of names (the rows of bip_xp_ttbl) and marks.
enum : uint8_t {
  BIP_XT_ATTACHMENT = 7, BIP_XT_ATT_FMTS = 8, BIP_XT_IMAGE = 9, BIP_XT_IMG_FMTS = 10,
  BIP_XT_NATIVE = 11, BIP_XT_VARIANT = 12, BIP_XT_DPOF = 13, BIP_XT_FILTER = 14,
  BIP_XT_PREF_FMT = 15, BIP_XT_CHARSET = 16, BIP_XT_CONTENT_TYPE = 17, BIP_XT_CREATED = 18,
  BIP_XT_ENCODING = 19, BIP_XT_MODIFIED = 20, BIP_XT_MAXSIZE = 21, BIP_XT_NAME = 22,
  BIP_XT_PIXEL = 23, BIP_XT_SIZE = 24, BIP_XT_TRANS = 25, BIP_XT_HANDLE = 26,
  BIP_XT_FRIENDLY = 27, BIP_XT_TYPE = 28, BIP_XT_CHAR_STAMP = 29, BIP_XT_INDEX_PRINT = 30,
  BIP_XT_MULTI_PRINT = 31, BIP_XT_NUMBER_SETS = 32, BIP_XT_SIZE_PRINT = 33,
  BIP_XT_STD_PRINT = 34, BIP_XT_TRIMMING = 35, BIP_XT_VERSION = 36, BIP_XT_UNKNOWN = 37,
  BIP_XT_NUM = 39,  // rows of the name table
  BIP_XT_EMPTY_END = 39,
  BIP_XT_TAG_END = 40,
};

struct tBIP_XP_STATE {
  tBIP_XML_TOKEN *p_tokens;
  uint8_t num_tokens, max_tokens;
  uint8_t obj;     // object type, | BIP_XO_CONT when earlier tokens are filled
  uint8_t closed;  // the depth came back to 0 at an end tag
  uint8_t stm_lvl;  // depth after the last complete statement
  tXML_MUL_STATE xml;
  char area[BIP_XML_AREA_SIZE];
};

// Targets of the fillers. The lists' rooms are counted in items; a full list marks the
// record truncated.
struct tBIP_XP_TARGET {
  void *p_rec;  // the record of the object type
  // Items behind the record for the two lists of capabilities/properties, and the list part
  // of an images listing.
  tBIP_IMAGE_DESC *p_descs;
  uint8_t max_descs;
  void *p_items;  // tBIP_ATTACH_FMT or tBIP_ATTACH_ITEM
  uint8_t max_items;
  uint8_t truncated;
};

tBIP_XP_STATE *bip_xp_init(tBIP_XP_STATE **pp_state);
void bip_xp_free(tBIP_XP_STATE **pp_state);
// Parses one piece; the tokens go to p_tokens (room for max_tokens). Returns the last
// parser result.
tXML_RESULT bip_xp_parse(tBIP_XP_STATE *st, char *p_text, uint16_t len, tBIP_XML_TOKEN *p_tokens,
                         uint8_t max_tokens, tBIP_XP_TARGET *p_target);
int bip_xml_cback(tXML_EVT event, tXML_MEVT_DATA *p_data, void *p_usr);
void bip_int_fill_evt_data(uint8_t obj, tBIP_XP_TARGET *p_target, const tBIP_XML_TOKEN *p_tok, uint8_t num);
// Pixel text into the four fields (stops at the value's end).
void bip_int_read_pixel(const char *p, uint16_t len, uint16_t *w, uint16_t *h, uint16_t *w2, uint16_t *h2);

extern const struct tBIP_XP_NAME { const char *name; uint8_t len; } bip_xp_ttbl[BIP_XT_NUM];

// The tokens a role's 1712-byte token buffer holds (fewer than 142 where pointers are 8
// bytes; the parser stops between statements and goes on).
constexpr uint8_t BIP_XML_BUF_TOKENS = BIP_EVT_BUF_SIZE / sizeof(tBIP_XML_TOKEN) < BIP_XML_MAX_TOKENS
                                           ? BIP_EVT_BUF_SIZE / sizeof(tBIP_XML_TOKEN)
                                           : BIP_XML_MAX_TOKENS;

// ---- Services and operations --------------------------------------------------------------
struct tBIP_TARGET_SERVER {
  uint8_t uuid[16];       // the service's OBEX target
  uint16_t feature_mask;  // responder feature bits that offer it
};
extern const tBIP_TARGET_SERVER bip_target_servers[BIP_NUM_SERVICES];
// Functions a service allows (row = service - 1); the initiator side and the responder side
// hold the same values.
extern const uint32_t bip_ir_max_funcs[BIP_NUM_SERVICES];
extern const uint32_t bip_rr_max_funcs[BIP_NUM_SERVICES];

constexpr uint8_t BIP_EVT_NONE = 255;  // the role does not support the operation
struct tBIP_GET_OP {
  const char *type;
  uint32_t fn;
  uint8_t ip_evt, is_evt, rp_evt, rs_evt;  // initiator, ref-object server, responder, ref-object client
};
struct tBIP_PUT_OP {
  const char *type;
  uint32_t fn;
  uint8_t sr_evt;  // the event a server role reports
};
// The row of a get (1..9) or put (0x80..0x86) operation, or null outside the tables.
const tBIP_GET_OP *bip_get_op(tBIP_OPER op);
const tBIP_PUT_OP *bip_put_op(tBIP_OPER op);
// Trace name of a message code (0x63xx): "" for a command above 16.
const char *bip_sm_evt_name(uint16_t event);

// The number of services a responder's features offer, 0 when its features, functions and
// capabilities do not go together.
uint8_t bip_validate_features(uint32_t fns, uint8_t caps, uint16_t features);

// ---- Roles ---------------------------------------------------------------------------------
void bip_ip_start(BT_HDR *p_msg);
void bip_rs_start(BT_HDR *p_msg);
void bip_is_start(BT_HDR *p_msg);
void bip_rp_start(BT_HDR *p_msg);
void bip_cl_sm_execute(tBIP_CL_CB *p_cb, uint16_t event, BT_HDR *p_msg);
void bip_sr_sm_execute(tBIP_SR_CB *p_cb, uint16_t event, BT_HDR *p_msg);
void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, uint8_t rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bip_sdp_cback(uint16_t status);
const char *bip_cs_state_name(uint8_t state);
const char *bip_ss_state_name(uint8_t state);
// The client role of an OBEX handle or a role index (null for none).
tBIP_CL_CB *bip_cl_cb_by_role(uint8_t role);
tBIP_SR_CB *bip_sr_cb_by_role(uint8_t role);

// Posts an OBEX event to a role's state machine (the packet goes with it, or is freed).
void bip_post_obx(uint16_t role_bits, uint8_t cmd, tOBX_HANDLE handle, uint8_t event, uint8_t rsp_code,
                  tOBX_EVT_PARAM param, BT_HDR *p_pkt);
// A message for a command a role runs on itself, with p_data as its record.
tBIP_API_MSG bip_run_msg(uint16_t role_bits, uint8_t cmd, void *p_data);
// Clears a block except its role bits (file handle -1).
void bip_cl_reset_cb(tBIP_CL_CB *cb);
void bip_sr_reset_cb(tBIP_SR_CB *cb);
// Releases the role's kept packet and clears the slot; closes the role's file.
void bip_free_obx_pkt(tBIP_PKT_SLOT *p_slot);
void bip_close_fd(int *p_fd, uint8_t app_id);
// Copies a file name into a fresh GKI buffer (null without one).
char *bip_copy_name(const char *p_name);

// The API's message for a role: header, record copy at an aligned offset and the bytes
// behind it. Null without a buffer (or when the whole would pass a buffer's size).
tBIP_API_MSG *bip_api_msg(uint16_t event, uint16_t ls, size_t rec_len, size_t extra);
// The next free place behind a message's record for `len` bytes (8-byte aligned).
void *bip_api_place(tBIP_API_MSG *p_msg, size_t *p_used, size_t len);

// Operations the core calls, swapped by tests (OBEX, SDP, GOEP registration, GAP).
struct tBIP_OPS {
  tOBX_STATUS (*connect_req)(const BD_ADDR, uint8_t, uint16_t, tOBX_CL_CBACK *, tOBX_HANDLE *, BT_HDR *);
  tOBX_STATUS (*put_req)(tOBX_HANDLE, BOOLEAN, BT_HDR *);
  tOBX_STATUS (*get_req)(tOBX_HANDLE, BOOLEAN, BT_HDR *);
  tOBX_STATUS (*abort_req)(tOBX_HANDLE, BT_HDR *);
  tOBX_STATUS (*disconnect_req)(tOBX_HANDLE, BT_HDR *);
  tOBX_STATUS (*auth_response)(tOBX_HANDLE, const uint8_t *, uint8_t, const uint8_t *, uint8_t, BOOLEAN);
  tOBX_STATUS (*start_server)(tOBX_StartParams *, tOBX_HANDLE *);
  tOBX_STATUS (*stop_server)(tOBX_HANDLE);
  tOBX_STATUS (*connect_rsp)(tOBX_HANDLE, uint8_t, BT_HDR *);
  tOBX_STATUS (*disconnect_rsp)(tOBX_HANDLE, uint8_t, BT_HDR *);
  tOBX_STATUS (*put_rsp)(tOBX_HANDLE, uint8_t, BT_HDR *);
  tOBX_STATUS (*get_rsp)(tOBX_HANDLE, uint8_t, BT_HDR *);
  tOBX_STATUS (*abort_rsp)(tOBX_HANDLE, uint8_t, BT_HDR *);
  tOBX_STATUS (*password)(tOBX_HANDLE, const uint8_t *, uint8_t, const uint8_t *, uint8_t);
  uint16_t (*get_peer_addr)(tOBX_HANDLE, BD_ADDR);
  tGOEP_STATUS (*goep_register)(const char *, UINT32 *, UINT8, UINT8, const UINT16 *, UINT16, UINT16);
  BOOLEAN (*set_security)(BOOLEAN, const char *, UINT8, UINT8, UINT8);
  BOOLEAN (*sdp_add_attribute)(UINT32, UINT16, UINT8, UINT32, const UINT8 *);
  BOOLEAN (*sdp_delete_record)(UINT32);
  BOOLEAN (*sdp_search)(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *);
  // The device class as GAP's command would set it (1 major/minor, 2 add service bits, 8 all,
  // 0x0A initial); FALSE when the controller refused it.
  BOOLEAN (*set_device_class)(const tBIP_COD *, UINT8);
  void (*post)(BT_HDR *);  // to the BTU task
};
extern const tBIP_OPS bip_default_ops;
extern const tBIP_OPS *bip_ops;
void bip_set_ops(const tBIP_OPS *p_ops);  // null: the stack's own
