// The printing glue: the framework's PR subsystem (8) drives the printing client; the
// client's events go back in the bulk encoding of docs/btapp.md ("Printing").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bt_types.h"
#include "bta_pr_api.h"
#include "bip_api.h"

// ---- Bulk encoding
constexpr size_t BTAPP_PR_STR_MAX = 128;       // strings the daemon writes, NUL included
constexpr size_t BTAPP_PR_UNION_LEN = 212;     // event records' fixed part
constexpr size_t BTAPP_PR_BI_CAPS_LEN = 48;
constexpr size_t BTAPP_PR_IMG_FMT_LEN = 24;
constexpr size_t BTAPP_PR_ATT_FMT_LEN = 32;
constexpr size_t BTAPP_PR_BP_ATTR_LEN = 452;
constexpr size_t BTAPP_PR_IMAGE_PARMS_LEN = 24;
constexpr size_t BTAPP_PR_JOB_PARMS_LEN = 52;
constexpr size_t BTAPP_PR_NODE_LEN = 8;
constexpr int BTAPP_PR_CAPS_MAX_FMTS = 4;      // image and attachment formats kept by the digest

struct tBTAPP_PR_WRITER {
  uint8_t *p;
  size_t cap;
  size_t len;
  bool full;  // an item did not fit; nothing after it was written
};
struct tBTAPP_PR_READER {
  const uint8_t *p;
  size_t len;
  size_t pos;
  const char *bad;  // the first item that did not fit, or null
};

void btapp_pr_append_byte(tBTAPP_PR_WRITER *w, UINT8 v);
void btapp_pr_append_int(tBTAPP_PR_WRITER *w, INT32 v);
void btapp_pr_append_u16(tBTAPP_PR_WRITER *w, UINT16 v);  // carried in 4 bytes
// A null string is written as length 0; a longer one is cut to 127 characters and a NUL.
void btapp_pr_append_string(tBTAPP_PR_WRITER *w, const char *s);
void btapp_pr_append_fixed(tBTAPP_PR_WRITER *w, const UINT8 *p, UINT32 n);

bool btapp_pr_extract_byte(tBTAPP_PR_READER *r, const char *item, UINT8 *v);
bool btapp_pr_extract_int(tBTAPP_PR_READER *r, const char *item, INT32 *v);
bool btapp_pr_extract_u16(tBTAPP_PR_READER *r, const char *item, UINT16 *v);
// *present is false for a length-0 string (dst then holds ""). A negative length, one past
// the bytes left or past cap fails, naming the item.
bool btapp_pr_extract_string(tBTAPP_PR_READER *r, const char *item, char *dst, size_t cap, bool *present);
// A length other than n logs "ExtractBulkFixedByteArray: Required %d, Found %d" and fails.
bool btapp_pr_extract_fixed(tBTAPP_PR_READER *r, const char *item, UINT8 *dst, UINT32 n);

// The document-format, media-size and image-format lists of a printer, which the printing
// client does not keep today (the record's list heads go out as 0).
struct tBTAPP_PR_LISTS {
  std::vector<std::string> doc_formats, media_sizes, image_formats;
};

// The records' images (layouts in docs/btapp.md).
void btapp_pr_append_caps(tBTAPP_PR_WRITER *w, const tBTA_PR_CAPS *c, const tBTAPP_PR_LISTS *lists);
void btapp_pr_append_auth(tBTAPP_PR_WRITER *w, const tBTA_PR_AUTH *a);
void btapp_pr_append_get_obj(tBTAPP_PR_WRITER *w, const void *p_ref_obj);
// The request records' images.
void btapp_pr_put_image_parms(UINT8 out[BTAPP_PR_IMAGE_PARMS_LEN], const tBTA_PR_IMAGE_PARMS &p);
void btapp_pr_get_image_parms(const UINT8 in[BTAPP_PR_IMAGE_PARMS_LEN], tBTA_PR_IMAGE_PARMS *p);
void btapp_pr_put_job_parms(UINT8 out[BTAPP_PR_JOB_PARMS_LEN], const tBTA_PR_BP_PARAMS &p);
void btapp_pr_get_job_parms(const UINT8 in[BTAPP_PR_JOB_PARMS_LEN], tBTA_PR_BP_PARAMS *p);
// Encodes one event's parameters; the length written.
size_t btapp_pr_encode_evt(tBTA_PR_EVT event, const tBTA_PR *p_data, const tBTAPP_PR_LISTS *lists, uint8_t *out,
                           size_t cap, uint16_t *msg_id);

// ---- The glue's state (under the glue lock)
constexpr int BTAPP_PR_MIME_MAX = 10;
constexpr int BTAPP_PR_MIME_LEN = 60;
constexpr int BTAPP_PR_MEDIA_SIZE_LEN = 32;  // 31 characters and a NUL
struct tBTAPP_PR_DEFAULTS {
  UINT32 copies, number_up;
  UINT16 sides, orientation, quality, media_type;
  char media_size[BTAPP_PR_MEDIA_SIZE_LEN];
  UINT8 use_ref_obj, precise_job;
};
struct tBTUI_PR_CB {
  UINT8 enabled;
  UINT32 bytes_printed;
  UINT8 abort;
  UINT8 caps_requested;
  UINT32 services;  // the printer's service mask, the imaging bit cleared without imaging capabilities
  UINT32 formats;   // its document formats (1 << format), with those its BPP format list adds
  bool has_bi_caps;
  tBIP_IMAGING_CAPS bi_caps;  // the format pointers below, not the printer's
  tBIP_IMAGE_DESC img_fmts[BTAPP_PR_CAPS_MAX_FMTS];
  tBIP_ATTACH_FMT att_fmts[BTAPP_PR_CAPS_MAX_FMTS];
  bool has_bp_attr;
  tBTA_PR_BP_ATTR bp_attr;  // its text pointers cleared
  tBTAPP_PR_DEFAULTS defaults;
  char mime[BTAPP_PR_MIME_MAX][BTAPP_PR_MIME_LEN];  // the last printer's types
  int num_mime;
  int handle;
};
extern tBTUI_PR_CB btui_pr_cb;
extern const char *const btapp_pr_type_tbl[10];

// The glue's calls outward; production has the real ones, a test installs recorders.
struct tBTAPP_PR_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  void (*enable)(UINT8 sec_mask, tBTA_PR_CBACK *p_cback, UINT8 app_id);
  void (*disable)(void);
  void (*get_caps)(const BD_ADDR bd_addr, UINT32 services);
  void (*auth_rsp)(const char *p_password, const char *p_userid);
  void (*print)(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FORMAT format, const char *p_mime_type,
                const char *p_path, const tBTA_PR_IMAGE_PARMS *p_image, const tBTA_PR_BP_PARAMS *p_job);
  void (*partial_image_rsp)(const char *p_path);
  void (*ref_obj_rsp)(const char *p_path);
  void (*abort)(void);
  void (*cancel_bp_status)(void);
};
extern const tBTAPP_PR_OPS btapp_pr_real_ops;
void btapp_pr_set_ops(const tBTAPP_PR_OPS *p_ops);  // null restores the real calls

void btapp_pr_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btui_pr_cback(tBTA_PR_EVT event, tBTA_PR *p_data);
// The event path with the printer's lists (btui_pr_cback passes none).
void btui_pr_cback_lists(tBTA_PR_EVT event, tBTA_PR *p_data, const tBTAPP_PR_LISTS *lists);
// Digests a printer's capabilities into btui_pr_cb when they were asked for.
void btui_act_get_printer_caps_cback(const tBTA_PR_CAPS *c, const tBTAPP_PR_LISTS *lists);
// Request path sizes kept by the glue.
constexpr size_t BTAPP_PR_PATH_LEN = 512;
