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

// ---- Functions -------------------------------------------------------------------------
void BIP_Init(void);
uint8_t BIP_SetTraceLevel(uint8_t level);
