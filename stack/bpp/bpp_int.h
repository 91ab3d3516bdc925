// The printing profile's SOAP codec: status codes, GET message fields, attribute records,
// the response records, the packet descriptor and continuation state of a channel, and the
// reader context. The channels (which take, close and send the OBEX packets) sit above.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"
#include "gki.h"
#include "xml_api.h"

// ---- Status and events ----------------------------------------------------------------
typedef UINT8 tBPP_STATUS;
enum : UINT8 {
  BPP_SUCCESS = 0,
  BPP_FAIL = 1,
  BPP_BAD_REQUEST = 2,
  BPP_BAD_PARAM = 3,
  BPP_NO_RESOURCES = 4,  // also: the SOAP text continues in the next packet
  BPP_NO_FILENAME = 5,
  BPP_NO_SERVICE = 6,
  BPP_NO_BUFFER = 7,  // also: nothing valid to request
  BPP_UNSUPPORTED_MEDIA = 8,
};
constexpr tBPP_STATUS BPP_CONTINUE = BPP_NO_RESOURCES;

// SOAP operations, also the callback events 7..13.
enum : UINT16 {
  BPP_OP_GET_PR_ATTRS = 7,
  BPP_OP_CREATE_JOB = 8,
  BPP_OP_GET_JOB_ATTRS = 9,
  BPP_OP_CANCEL_JOB = 10,
  BPP_OP_GET_EVENT = 11,
  BPP_OP_CREATE_PRECISE_JOB = 12,
  BPP_OP_GET_MARGINS = 13,
};
constexpr int BPP_NUM_OPS = 7;
constexpr UINT16 BPP_SND_MSG_API_GET = 0x620D;
constexpr UINT16 BPP_PR_MSG_API_GET_RSP = 0x610C;
constexpr UINT8 BPP_SENDER_HANDLE = 4;
constexpr UINT8 BPP_JOB_CHNL = 1, BPP_STS_CHNL = 2, BPP_OBJ_CHNL = 3;

// Sender and printer callbacks: (handle, channel, event, data).
typedef void(tBPP_SND_CBACK)(UINT8 handle, UINT8 chnl, UINT8 event, void *p_data);
typedef void(tBPP_PR_CBACK)(UINT8 handle, UINT8 chnl, UINT8 event, void *p_data);

// ---- Vocabulary -------------------------------------------------------------------------
enum : UINT8 {
  BPP_KIND_INT = 1,
  BPP_KIND_BOOL = 2,
  BPP_KIND_TEXT = 3,
  BPP_KIND_SIDES_SET = 4,
  BPP_KIND_ORIEN_SET = 5,
  BPP_KIND_QUALITY_SET = 6,
  BPP_KIND_PR_STATE = 7,
  BPP_KIND_SIDES = 8,
  BPP_KIND_ORIEN = 9,
  BPP_KIND_QUALITY = 10,
  BPP_KIND_MEDIA_TYPE = 11,
  BPP_KIND_JOB_STATE = 12,
  BPP_KIND_LOADED_MEDIA = 13,
  BPP_KIND_PR_ATTR_NAME = 16,
  BPP_KIND_JOB_ATTR_NAME = 17,
  BPP_KIND_PR_STATE_RSN = 18,
};

enum : UINT8 {
  BPP_ATTR_PRINTER_NAME = 1,
  BPP_ATTR_PRINTER_LOCATION = 2,
  BPP_ATTR_PRINTER_STATE = 3,
  BPP_ATTR_PRINTER_STATE_REASONS = 4,
  BPP_ATTR_DOC_FORMATS = 5,
  BPP_ATTR_COLOR = 6,
  BPP_ATTR_MAX_COPIES = 7,
  BPP_ATTR_SIDES_SUPPORTED = 8,
  BPP_ATTR_NUMBER_UP_SUPPORTED = 9,
  BPP_ATTR_ORIENTATIONS = 10,
  BPP_ATTR_MEDIA_SIZES = 11,
  BPP_ATTR_MEDIA_TYPES = 12,
  BPP_ATTR_MEDIA_LOADED = 13,
  BPP_ATTR_QUALITIES = 14,
  BPP_ATTR_QUEUED_JOBS = 15,
  BPP_ATTR_IMAGE_FORMATS = 16,
  BPP_ATTR_TEXT_WIDTH = 17,
  BPP_ATTR_TEXT_HEIGHT = 18,
  BPP_ATTR_OPERATOR = 19,
  BPP_ATTR_JOB_ID = 20,
  BPP_ATTR_JOB_STATE = 21,
  BPP_ATTR_SHEETS_COMPLETED = 22,
  BPP_ATTR_INTERVENING_JOBS = 23,
  BPP_ATTR_JOB_NAME = 24,
  BPP_ATTR_USER_NAME = 25,
  BPP_ATTR_DOC_FORMAT = 26,
  BPP_ATTR_COPIES = 27,
  BPP_ATTR_SIDES = 28,
  BPP_ATTR_NUMBER_UP = 29,
  BPP_ATTR_ORIENTATION = 30,
  BPP_ATTR_MEDIA_SIZE = 31,
  BPP_ATTR_PRINT_QUALITY = 32,
  BPP_ATTR_MEDIA_TYPE = 33,
  BPP_ATTR_CANCEL_ON_LOST = 34,
  BPP_ATTR_ALL = 35,
  BPP_NUM_ATTR_NAMES = 38,
};

extern const char *const bpp_soap_op_str[2 * BPP_NUM_OPS];
extern const char *const bpp_isb_attr_str[BPP_NUM_ATTR_NAMES];
extern const char *const bpp_int_pr_attr[20];   // "" then ids 1..19
extern const char *const bpp_int_job_attr[7];   // "" then ids 20..25
extern const char *const bpp_int_pr_st[4];
extern const char *const bpp_int_sides[4];
extern const char *const bpp_int_orien[5];
extern const char *const bpp_int_quality[4];
extern const char *const bpp_int_job_st[8];
extern const char *const bpp_int_pr_st_rsn[13];
extern const char *const bpp_int_md_type[35];
extern const char bpp_int_soap_ns[];
extern const char bpp_int_enc_ns[];
extern const char bpp_int_bpp_ns[];
// Name list of an enumeration kind (7..12, 16..18) and its size; null for others.
const char *const *bpp_isb_enum_names(UINT8 kind, UINT8 *p_count);

// ---- Attribute records and lists -----------------------------------------------------------
struct tBPP_SOAP_ATTR {
  union {
    UINT32 u32;
    char *p_str;
    void *p_struct;
  } v;
  UINT16 len;  // 1 for a value, the text length, or the number of structured elements
  UINT8 kind;
  UINT8 attr_id;
};

// One loaded medium of a MediaLoaded attribute (kind 13).
struct tBPP_LD_MEDIA_ELEM {
  char *p_size;
  UINT8 reserved[28];
  UINT16 type;
};

struct tBPP_ATTR_LIST {
  tBPP_SOAP_ATTR *p_attrs;  // owned
  char *p_texts;            // owned
  tBPP_SOAP_ATTR *p_list;   // the records to read
  UINT8 count;
};

struct tBPP_JOB_PARAMS {
  const char *p_job_name;
  const char *p_user_name;
  const char *p_doc_format;
  const char *p_media_size;
  UINT32 copies;
  UINT32 number_up;
  UINT16 sides;
  UINT16 orientation;
  UINT16 quality;
  UINT16 media_type;
  UINT8 cancel_on_lost;  // 0 false, 1 true, 2 leave out
};

// The SOAP GET message (0x620D request, 0x610C response); the channel is in hdr.offset,
// the handle in hdr.layer_specific.
struct tBPP_MSG_HDR {  // laid out as BT_HDR, whose payload this message carries
  UINT16 event;
  UINT16 len;
  UINT16 offset;
  UINT16 layer_specific;
};
static_assert(sizeof(tBPP_MSG_HDR) == sizeof(BT_HDR));
struct tBPP_GET_MSG {
  tBPP_MSG_HDR hdr;
  UINT16 op;
  UINT16 op_status;         // responses
  tBPP_ATTR_LIST *p_list;   // CreateJob requests, attribute responses
  char *p_margins;          // GetMargins response
  UINT32 job_id;
  UINT32 mask;              // requested-attribute mask
  UINT16 media_type;        // GetMargins request
  char *p_media_size;       // GetMargins request
  tBPP_ATTR_LIST list;      // the message's own holder
};

// ---- Response records -------------------------------------------------------------------------
constexpr int BPP_TEXT_MAX = 64;
constexpr int BPP_MAX_LD_MEDIA = 8;
constexpr UINT16 BPP_RSP_BUF_SIZE = 316;
constexpr UINT16 BPP_ATTR_STORE_SIZE = 1712;

struct tBPP_STR_NODE {
  tBPP_STR_NODE *p_next;
  char *p_str;
};

struct tBPP_LD_MEDIA {
  UINT16 type;
  char *p_size;
};

struct tBPP_PR_ATTR {
  UINT32 max_copies;
  UINT32 number_up;
  UINT32 queued_jobs;
  UINT32 text_width;
  UINT32 text_height;
  UINT32 num_ld_media;
  UINT32 media_types_lo;  // types 1..32, bit type - 1
  UINT32 media_types_hi;  // types 33.., bit type - 33
  UINT16 op_status;
  char name[BPP_TEXT_MAX];
  char location[BPP_TEXT_MAX];
  tBPP_LD_MEDIA ld_media[BPP_MAX_LD_MEDIA];
  UINT16 state;
  UINT16 state_reason;
  UINT16 sides;      // bit value + 3
  UINT16 qualities;
  UINT16 orientations;
  UINT8 color;
  tBPP_STR_NODE *p_doc_formats;
  tBPP_STR_NODE *p_media_sizes;
  tBPP_STR_NODE *p_image_formats;
};

struct tBPP_JOB_RSP {
  UINT32 job_id;
  UINT16 op_status;
};
struct tBPP_JOB_ATTR_RSP {
  UINT32 job_id;
  UINT16 job_state;
  char job_name[BPP_TEXT_MAX];
  char user_name[BPP_TEXT_MAX];
  UINT32 sheets_completed;
  UINT32 intervening_jobs;
  UINT16 op_status;
};
struct tBPP_EVENT_RSP {
  UINT32 job_id;
  UINT16 job_state;
  UINT16 pr_state;
  UINT16 pr_state_reason;
  UINT16 op_status;
};
struct tBPP_MARGIN_RSP {
  char margins[BPP_TEXT_MAX];
  UINT16 op_status;
};
static_assert(sizeof(tBPP_JOB_ATTR_RSP) <= BPP_RSP_BUF_SIZE && sizeof(tBPP_EVENT_RSP) <= BPP_RSP_BUF_SIZE &&
              sizeof(tBPP_MARGIN_RSP) <= BPP_RSP_BUF_SIZE);

// The sender's printer-attribute text store: the record at the start of the main buffer,
// the texts behind it and in further buffers.
struct tBPP_ATTR_STORE {
  char *p_main;
  tGKI_QUEUE more;
  char *p_write;
  UINT16 room;
};
constexpr UINT16 BPP_STORE_TEXT_OFFSET =
    static_cast<UINT16>((sizeof(tBPP_PR_ATTR) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                        alignof(std::max_align_t));
static_assert(BPP_STORE_TEXT_OFFSET < BPP_ATTR_STORE_SIZE);

// ---- Packets and continuation -------------------------------------------------------------------
struct tBPP_SOAP_PKT {
  BT_HDR *p_pkt;   // the OBEX packet in work (the channel's)
  char *p_body;    // the Body value, where the text is written
  UINT16 len;
  UINT16 room;     // the Body value's capacity
  UINT8 final;
  UINT8 rsp_code;  // 0x20, or 0x10 when more follows
  UINT16 len_pos;  // where the CONTENT-LENGTH value goes (the first packet only)
};

constexpr UINT16 BPP_HEAD_ALL = 511;
constexpr UINT8 BPP_PROG_END_TAGS = 255;
constexpr UINT16 BPP_NO_OP_STATUS = 0xFFFF;
constexpr UINT16 BPP_WRAPPER_PENDING = 0xFFF0;
constexpr UINT8 BPP_FL_MORE_REQ = 0x01;  // the printer expects more request packets
constexpr UINT8 BPP_FL_CONTINUES = 0x02;
constexpr UINT8 BPP_FL_TEXT_DONE = 0x04;
constexpr UINT8 BPP_FL_HEAD = 0x80;
constexpr UINT8 BPP_FL_BODY = 0x40;  // the head filled the packet; the body opens the next
constexpr UINT8 BPP_RSP_CONTINUE = 0x10, BPP_RSP_OK = 0x20, BPP_RSP_BAD_REQUEST = 0x40,
                BPP_RSP_INTERNAL_ERROR = 0x50;
constexpr int BPP_HEAD_LINES_LEN = 61;

// The SOAP part of a channel block.
struct tBPP_SOAP_CB {
  tBPP_SOAP_PKT pkt;
  UINT16 head_mask;
  UINT8 progress;
  UINT16 op_status;
  UINT8 flags;
  tBPP_ATTR_LIST list;  // taken over from the message
  bool own_list;
  char *p_left;         // left-over text of a split attribute (GKI buffer)
  UINT16 left_off, left_len;
  UINT8 ld_med_idx;
  UINT32 saved_mask;
  UINT16 soap_op;
  const tBPP_GET_MSG *p_msg;
};

// ---- Reader -----------------------------------------------------------------------------------
struct tBPP_ISP_CB;
typedef void(tBPP_ISP_HANDLER)(tBPP_ISP_CB *p_cb, UINT8 event, tXML_MEVT_DATA *p_data);
struct tBPP_ISP_ELEM {
  const char *name;
  tBPP_ISP_HANDLER *p_handler;
};
struct tBPP_ISP_NS {
  UINT8 id;
  UINT16 op;
  const char *uri;
};
struct tBPP_ISP_ENUM {
  UINT8 id;
  UINT8 kind;
  const char *const *names;  // "" first, null last
};
struct tBPP_ISP_TBLS {
  const tBPP_ISP_ELEM *p_elems;
  const UINT8 *const *p_children;
  const tBPP_ISP_NS *p_ns;
  const tBPP_ISP_ENUM *p_enums;
  UINT8 n_elems, n_children, n_ns, n_enums;
};

constexpr UINT16 BPP_ISP_AREA_SIZE = 200;
enum : UINT8 { BPP_SIDE_PRINTER = 1, BPP_SIDE_SENDER = 2 };

struct tBPP_ISP_CB {
  const tBPP_ISP_TBLS *p_tbls;
  void *p_req;   // printer: the request record of the packet
  void *p_rsp;   // sender: the response record (or the attribute store's record)
  void *p_req_buf;
  UINT8 mand[2];
  UINT16 res;
  UINT16 op;
  char ns[2][3];
  UINT8 ns_pend;
  INT32 ns_lvl;
  UINT8 op_found;
  UINT8 ended;
  UINT8 final_pkt;  // printer: the channel marked this packet the request's last
  UINT8 more;       // the channel expects further packets of this message (flag 0x01)
  UINT8 skip_lvl;
  UINT8 pend_id;
  UINT8 pend_valid;  // a text waits for the statement after it to complete
  struct {           // the reader's state at the last completed statement
    UINT8 depth, skip_lvl, ns_pend, ended;
    INT32 ns_lvl;
    char ns[2][3];
  } at_stm;
  tXML_MEVT_DATA pend;
  tXML_MUL_STATE *p_xml;
  UINT8 side;
  const tXML_MUL_INPUT *p_input;  // the packet being parsed (printer: its texts stay there)
};

// ---- Functions ----------------------------------------------------------------------------------
// Attribute lists, GET messages and the text store.
void bpp_build_soap_req(tBPP_ATTR_LIST *p_list, const tBPP_JOB_PARAMS *p_params);
tBPP_GET_MSG *bpp_snd_soap(UINT8 handle, UINT8 chnl, UINT16 op, UINT16 op_status,
                           const tBPP_ATTR_LIST *p_list);
void bpp_free_attr_list(tBPP_ATTR_LIST *p_list);
UINT8 bpp_init_attr_resp_buffer(tBPP_ATTR_STORE *p_store);
UINT8 bpp_alloc_attrstr_mem(tBPP_ATTR_STORE *p_store);
UINT8 bpp_add_attrstr(tBPP_STR_NODE **pp_head, const char *p_text, UINT16 len,
                      tBPP_ATTR_STORE *p_store, char **pp_out);
void bpp_free_attr_resp_buffer(tBPP_ATTR_STORE *p_store);
tBPP_PR_ATTR *bpp_store_record(tBPP_ATTR_STORE *p_store);
void bpp_int_trace_soap(const char *p_text, UINT16 len);
uint8_t bpp_trace_level_get();

// The writer shared by both sides.
UINT8 bpp_isb_head_tags(const char *p_op_name, tBPP_SOAP_PKT *p_pkt, bool response, UINT16 *p_mask);
bool bpp_isb_add_str(const char *p_name, const char *p_text, tBPP_SOAP_PKT *p_pkt);
bool bpp_isb_add_int(const char *p_name, UINT32 value, tBPP_SOAP_PKT *p_pkt);
bool bpp_isb_add_op_status(UINT16 status, tBPP_SOAP_PKT *p_pkt);
UINT8 bpp_isb_add_attribute(tBPP_SOAP_CB *p_cb, const tBPP_ATTR_LIST *p_list, UINT8 start);
UINT8 bpp_isb_chk_end(tBPP_SOAP_CB *p_cb, UINT8 next, const tBPP_ATTR_LIST *p_list, UINT16 op_status);
void bpp_isb_set_length(tBPP_SOAP_PKT *p_pkt);
void bpp_soap_cb_reset(tBPP_SOAP_CB *p_cb);
void bpp_ssb_end_tags(tBPP_SOAP_CB *p_cb, const char *p_op_name, tBPP_SOAP_PKT *p_pkt);
void bpp_psb_end_tags(tBPP_SOAP_CB *p_cb, const char *p_op_name, tBPP_SOAP_PKT *p_pkt);
UINT16 bpp_pkt_left(const tBPP_SOAP_PKT *p_pkt);

// Sender: requests.
tBPP_STATUS bpp_ssb_start_soap(tBPP_SOAP_CB *p_cb, const tBPP_GET_MSG *p_msg, char *p_body, UINT16 room);
tBPP_STATUS bpp_ssb_send_more_soap(tBPP_SOAP_CB *p_cb, char *p_body, UINT16 room);
UINT8 bpp_ssb_add_body_end(tBPP_SOAP_CB *p_cb);
UINT8 bpp_ssb_head_tags(const char *p_op_name, tBPP_SOAP_PKT *p_pkt, UINT16 *p_mask);
// Printer: responses; return the OBEX response code (0x20, 0x10, 0x50).
UINT8 bpp_psb_start_soap(tBPP_SOAP_CB *p_cb, const tBPP_GET_MSG *p_msg, char *p_body, UINT16 room);
UINT8 bpp_psb_send_more_soap(tBPP_SOAP_CB *p_cb, char *p_body, UINT16 room);
UINT8 bpp_psb_head_tags(const char *p_op_name, tBPP_SOAP_PKT *p_pkt, UINT16 *p_mask);

// Reader.
extern const tBPP_ISP_TBLS bpp_ssp_tbls;
extern const tBPP_ISP_TBLS bpp_psp_tbls;
void bpp_isp_init_state(tBPP_ISP_CB *p_cb, tXML_MUL_STATE *p_xml, const tBPP_ISP_TBLS *p_tbls);
void bpp_isp_release(tBPP_ISP_CB *p_cb);
UINT16 bpp_isp_parse(tBPP_ISP_CB *p_cb, tXML_MUL_STATE *p_xml, tXML_MUL_INPUT *p_input, UINT8 side);
int bpp_isp_xml_cback(tXML_EVT event, tXML_MEVT_DATA *p_data, void *p_usr);
void bpp_isp_incr_res(tBPP_ISP_CB *p_cb, UINT16 value);
void bpp_isp_set_mand_found(tBPP_ISP_CB *p_cb, UINT8 id);
UINT8 bpp_isp_is_ns_tag(tBPP_ISP_CB *p_cb, UINT8 id, UINT16 *p_op);
UINT8 bpp_isp_curr_enumtype(tBPP_ISP_CB *p_cb, UINT8 *p_kind, tXML_MEVT_DATA *p_data);
UINT8 bpp_isp_stoe(tBPP_ISP_CB *p_cb, UINT8 enum_idx, const tXML_STR *p_text);
void bpp_isp_encoding(tBPP_ISP_CB *p_cb, UINT8 event, tXML_MEVT_DATA *p_data);
void bpp_isp_init_snd_cback_data(tBPP_ISP_CB *p_cb);

// Sender: responses; printer: requests. Return 0x20, 0x10 or 0x40.
void bpp_ssp_set_cback(tBPP_SND_CBACK *p_cback);
// The sender's printer-attribute text store (GetPrinterAttributes responses).
tBPP_ATTR_STORE *bpp_ssp_store();
UINT8 bpp_ssp_parse(tBPP_ISP_CB *p_cb, tXML_MUL_INPUT *p_input, UINT8 handle, UINT8 chnl);
void bpp_psp_set_cback(tBPP_PR_CBACK *p_cback);
UINT8 bpp_psp_parse(tBPP_ISP_CB *p_cb, tXML_MUL_INPUT *p_input, UINT8 handle, UINT8 chnl);
void bpp_psp_prepare(tBPP_ISP_CB *p_cb);
void bpp_psp_finish(tBPP_ISP_CB *p_cb, UINT16 parse_res);

// Printer request records.
struct tBPP_PR_ATTRS_REQ {
  UINT8 *p_ids;  // 19 ids
  UINT8 count;
  UINT8 final;
};
struct tBPP_JOB_ATTRS_REQ {
  UINT8 *p_ids;  // 6 ids
  UINT8 count;
  UINT8 final;
  UINT32 job_id;
};
struct tBPP_JOB_ID_REQ {
  UINT32 job_id;
  UINT8 final;
};
constexpr int BPP_MAX_REQ_ATTRS = 12;
struct tBPP_JOB_REQ {
  void *p_pkt_buf;          // the packet buffer that holds the texts
  tBPP_SOAP_ATTR *p_attrs;  // up to 12
  UINT8 count;
  UINT8 final;
};
union tBPP_PR_REQ {
  tBPP_PR_ATTRS_REQ pr_attrs;
  tBPP_JOB_ATTRS_REQ job_attrs;
  tBPP_JOB_ID_REQ job_id;
  tBPP_JOB_REQ job;
};
