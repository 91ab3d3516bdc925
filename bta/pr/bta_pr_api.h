// The printing client's API: print a file on a printer over Basic Printing, Basic Imaging
// or Object Push, or ask a printer what it can print. Results arrive through one callback.
#pragma once
#include "bt_types.h"

// Document formats.
typedef UINT8 tBTA_PR_FORMAT;
enum : UINT8 {
  BTA_PR_XHTML_PRINT_FMT = 0,
  BTA_PR_VCARD_FMT = 1,
  BTA_PR_VCAL_FMT = 2,
  BTA_PR_ICAL_FMT = 3,
  BTA_PR_VNOTE_FMT = 4,
  BTA_PR_VMSG_FMT = 5,
  BTA_PR_PLAIN_TEXT_FMT = 6,
  BTA_PR_PDF_FMT = 7,
  BTA_PR_PCL_FMT = 8,
  BTA_PR_PWG_FMT = 9,
  BTA_PR_POSTSCRIPT_FMT = 10,
  BTA_PR_OTHER_FMT = 11,
  BTA_PR_DPOF_FMT = 23,
  BTA_PR_IMAGE_FMT = 24,
};
constexpr UINT32 BTA_PR_OTHER_FMT_MASK = 0x800;
constexpr UINT32 BTA_PR_JPEG_FMT_MASK = 1u << 24;
constexpr UINT32 BTA_PR_GIF_FMT_MASK = 1u << 25;

// Service mask bits and the per-service ids.
constexpr UINT32 BTA_PR_BPP_SERVICE_MASK = 0x1000;
constexpr UINT32 BTA_PR_OPP_SERVICE_MASK = 0x0080;
constexpr UINT32 BTA_PR_BIP_SERVICE_MASK = 0x2000;
constexpr UINT8 BTA_PR_BPP_SERVICE_ID = 12;
constexpr UINT8 BTA_PR_OPP_SERVICE_ID = 7;
constexpr UINT8 BTA_PR_BIP_SERVICE_ID = 13;

// Status of BTA_PR_CLOSE_EVT and of a document's completion.
typedef UINT8 tBTA_PR_STATUS;
enum : UINT8 {
  BTA_PR_OK = 0,
  BTA_PR_FAIL = 1,
  BTA_PR_FILE_ERR = 2,      // the file could not be opened, or the first Put not built
  BTA_PR_NO_PERMISSION = 3, // OBEX Unauthorized
  BTA_PR_NO_RESOURCES = 4,  // the imaging client or the BPP sender could not start
  BTA_PR_NO_SERVICE = 5,    // the search failed or found no usable service
  BTA_PR_FORBIDDEN = 6,     // OBEX Forbidden, or a GIF newer than the printer's
  BTA_PR_JOB_FAIL = 8,      // a BPP job or document failed or was cancelled
  BTA_PR_BAD_FORMAT = 9,    // the printer refused the job's document format
  BTA_PR_UNAUTH = 10,       // BPP authentication failed a second time
};

// Events.
typedef UINT8 tBTA_PR_EVT;
enum : UINT8 {
  BTA_PR_ENABLE_EVT = 0,
  BTA_PR_OPEN_EVT = 1,
  BTA_PR_PROGRESS_EVT = 2,
  BTA_PR_CLOSE_EVT = 3,
  BTA_PR_GETCAPS_EVT = 4,
  BTA_PR_AUTH_EVT = 5,
  BTA_PR_THUMBNAIL_EVT = 6,
  BTA_PR_PARTIAL_IMAGE_EVT = 7,
  BTA_PR_REF_OBJ_EVT = 8,
  BTA_PR_BP_DOC_CMPL_EVT = 9,
  BTA_PR_BP_JOB_STATUS_EVT = 10,
};

constexpr int BTA_PR_1284_MAX = 300;
struct tBTA_PR_1284_ID {
  UINT16 len;
  char str[BTA_PR_1284_MAX + 1];
};

// BPP job parameters.
struct tBTA_PR_BP_PARAMS {
  UINT32 copies;
  UINT32 number_up;
  char media_size[32];
  UINT16 media_type;
  UINT16 orientation;  // 0x10, 0x20, 0x40, 0x80
  UINT16 sides;        // 0x10, 0x20, 0x40
  UINT16 quality;      // 0x10, 0x20, 0x40
  UINT8 use_ref_obj;
  UINT8 precise_job;
};

// Image parameters of a print over imaging.
struct tBTA_PR_IMAGE_PARMS {
  UINT32 size;
  UINT16 width;
  UINT16 height;
  UINT16 width2;
  UINT16 height2;
  UINT8 encoding;
  UINT8 transform;
};

constexpr int BTA_PR_MAX_LD_MEDIA = 8;
struct tBTA_PR_BP_ATTR {
  UINT8 result;  // 0 attributes read, 1 not read
  UINT16 op_status;
  UINT32 max_copies;
  UINT32 max_number_up;
  UINT32 queued_jobs;
  UINT32 text_width;
  UINT32 text_height;
  UINT32 num_ld_media;
  UINT32 media_types[2];
  UINT8 char_rep[16];
  tBTA_PR_1284_ID id_1284;
  const char *p_name;
  const char *p_location;
  UINT32 ld_media[BTA_PR_MAX_LD_MEDIA][2];  // size text pointer is not kept: {type, 0}
  UINT16 state;
  UINT16 state_reason;
  UINT16 sides;
  UINT16 qualities;
  UINT16 orientations;
  UINT8 color;
  UINT8 enhanced_layout;
  UINT32 media_sizes[3];
};

struct tBTA_PR_CAPS {
  UINT32 services;
  UINT32 bpp_formats;
  UINT32 opp_formats;
  UINT16 bi_features;
  void *p_bi_caps;  // imaging capabilities, or null
  tBTA_PR_BP_ATTR *p_bp_attr;
};

struct tBTA_PR_PROGRESS {
  UINT32 obj_size;  // 0xFFFFFFFF when unknown
  UINT32 bytes;
};
struct tBTA_PR_AUTH {
  const UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
};
struct tBTA_PR_JOB_STATUS {
  UINT16 job_state;
  UINT16 pr_state;
  UINT16 pr_state_reason;
};
union tBTA_PR {
  UINT8 service;       // open
  tBTA_PR_STATUS status;  // close, document complete
  tBTA_PR_PROGRESS prog;
  tBTA_PR_CAPS caps;
  tBTA_PR_AUTH auth;
  const char *p_name;  // partial image
  void *p_ref_obj;     // referenced-object request
  tBTA_PR_JOB_STATUS job;
};
typedef void(tBTA_PR_CBACK)(tBTA_PR_EVT event, tBTA_PR *p_data);

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK *p_cback, UINT8 app_id);
void BTA_PrDisable(void);
void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services);
void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FORMAT format, const char *p_mime_type,
                 const char *p_path, const tBTA_PR_IMAGE_PARMS *p_image, const tBTA_PR_BP_PARAMS *p_job);
void BTA_PrAbort(void);
void BTA_PrAuthRsp(const char *p_password, const char *p_userid);
void BTA_PrPartialImageRsp(const char *p_path);
void BTA_PrRefObjRsp(const char *p_path);
void BTA_PrCancelBpStatus(void);
