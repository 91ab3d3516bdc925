// Inside the basic imaging layer: its control block, the shared OBEX header routines
// (application parameters, Image Handle), the XML object builders and the XML object parser.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bip_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "xml_api.h"

// ---- Control block -----------------------------------------------------------------------
struct tBIP_CB {
  uint8_t trace_level;
};
extern tBIP_CB bip_cb;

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
