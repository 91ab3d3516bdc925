// The imaging client and server modules' public interface: users register with the client,
// one at a time owns the initiator and pushes, prints or pulls images; the server module
// runs the referenced-object server a print job needs (and a responder only tests start).
#pragma once
#include "bip_api.h"
#include "bt_types.h"

constexpr UINT8 BTA_ID_BIC = 13, BTA_ID_BIS = 15;
constexpr UINT8 BTA_BIC_MAX_USERS = 3;

// User events of the client module.
enum : UINT8 {
  BTA_BIC_REGISTER_EVT = 0,
  BTA_BIC_OPEN_EVT = 1,
  BTA_BIC_AUTH_EVT = 2,
  BTA_BIC_CLOSE_EVT = 3,
  BTA_BIC_PROGRESS_EVT = 4,
  BTA_BIC_PUT_RSP_EVT = 5,
  BTA_BIC_SDP_RESULT_EVT = 6,
  BTA_BIC_THUMBNAIL_EVT = 7,
  BTA_BIC_CAPABILITIES_EVT = 8,
  BTA_BIC_GET_LIST_EVT = 9,
  BTA_BIC_GET_PROPS_EVT = 10,
  BTA_BIC_GET_IMAGE_EVT = 11,
  BTA_BIC_GET_THUMB_EVT = 12,
  BTA_BIC_GET_MONITOR_EVT = 13,
  BTA_BIC_GET_STATUS_EVT = 14,
  BTA_BIC_ABORT_EVT = 15,
};
// The put response code of a request the module refused (busy, not the owner).
constexpr UINT8 BTA_BIC_RSP_REFUSED = 8;

struct tBTA_BIC_PROGRESS {
  UINT32 obj_size;  // 0xFFFFFFFF for a received block
  UINT32 bytes;
};
struct tBTA_BIC_PUT_RSP {
  char *p_handle;
  UINT8 rsp_code;
};
struct tBTA_BIC_GET_IMAGE {
  UINT32 length;
  UINT8 rsp_code;
};
struct tBTA_BIC_ABORT {
  char *p_name;
  UINT8 status;
};
union tBTA_BIC {
  UINT8 handle;        // REGISTER: 0..2, or 3 when no slot was free
  UINT8 close_status;  // CLOSE: 0 ok, 1 failure, 2 no resources, 4 bad request
  tBIP_CHALLENGE auth;
  tBTA_BIC_PROGRESS progress;
  tBTA_BIC_PUT_RSP put_rsp;
  tBIP_SDP_RESULT sdp;
  tBIP_IMG_HDL thumb_handle;
  // CAPABILITIES, GET_LIST, GET_PROPS: the object record; a user that keeps it clears the
  // pointer and frees it later with BTA_BicFreeXmlData.
  tBIP_IMAGING_CAPS *p_caps;
  tBIP_LIST_EVT *p_list;
  tBIP_IMAGE_PROPS *p_props;
  tBTA_BIC_GET_IMAGE image;
  UINT8 rsp_code;  // GET_THUMB, GET_STATUS
  tBIP_IMG_HDL monitor_handle;
  tBTA_BIC_ABORT abort;
};
typedef void(tBTA_BIC_CBACK)(UINT8 event, tBTA_BIC *p_data);

// User events of the server module; the data are the role's records.
enum : UINT8 {
  BTA_BIS_ENABLE_EVT = 16,  // u8 module handle: 3 referenced-object server, 4 responder
  BTA_BIS_OPEN_EVT = 17,    // tBTA_BIS_OPEN
  BTA_BIS_CLOSE_EVT = 18,
  BTA_BIS_PROGRESS_EVT = 19,  // tBTA_BIC_PROGRESS
  BTA_BIS_GET_PART_EVT = 20,
  BTA_BIS_GET_LIST_EVT = 21,
  BTA_BIS_GET_PROPS_EVT = 22,
  BTA_BIS_GET_IMAGE_EVT = 23,
  BTA_BIS_GET_THUMB_EVT = 24,
  BTA_BIS_GET_ATTACH_EVT = 25,
  BTA_BIS_GET_MONITOR_EVT = 26,
  BTA_BIS_DELETE_EVT = 27,
  BTA_BIS_PUT_IMAGE_EVT = 28,
  BTA_BIS_PUT_THUMB_EVT = 29,
  BTA_BIS_PUT_ATTACH_EVT = 30,
};
constexpr UINT8 BTA_BIS_HANDLE_IS = 3, BTA_BIS_HANDLE_RP = 4;
struct tBTA_BIS_OPEN {
  BD_ADDR bd_addr;
  UINT8 service;
};
typedef void(tBTA_BIS_CBACK)(UINT8 event, void *p_data);

// The responder's start message: the body behind the header of event 0x0F00 to BTA id 15
// (only tests post it).
struct tBTA_BIS_RP_START_MSG {
  tBTA_BIS_CBACK *p_cback;
  UINT8 app_id;
  UINT32 fns;
  UINT8 scn;  // 0: the module allocates one
  UINT8 caps;
  UINT16 features;
  UINT8 capacity[8];
  char service_name[22];
  UINT8 sec_mask;
};

// A user's copy of the challenge into its own authentication event (same field names).
template <typename A>
void bta_bic_copy_challenge(A *p_dst, const tBIP_CHALLENGE &src) {
  p_dst->p_realm = src.p_realm;
  p_dst->realm_len = src.realm_len;
  p_dst->realm_charset = src.realm_charset;
  p_dst->userid_required = src.userid_required;
}

void BTA_BicInit(void);
void BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id);
void BTA_BicDeRegister(UINT8 handle);
void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn);
void BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn, tBTA_BIS_CBACK *p_cback);
void BTA_BicPutImage(UINT8 handle, const char *p_path, const tBIP_IMAGE_DESC *p_desc);
void BTA_BicPutThumbnail(UINT8 handle, const char *p_path, const char *p_img_handle);
void BTA_BicPrintDpof(UINT8 handle, const char *p_path, tBTA_BIS_CBACK *p_cback);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicGetStatus(UINT8 handle);
void BTA_BicAbort(UINT8 handle);
void BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid);
void BTA_BicClose(UINT8 handle);
void BTA_BicFreeXmlData(UINT8 event, void **pp_data);
BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMAGING_CAPS *p_caps, const tBIP_IMAGE_DESC *p_desc);

void BTA_BisGetObjRsp(UINT8 handle, tBIP_OPER op, UINT8 rsp_code, const char *p_name);
void BTA_BisPartialImageRsp(UINT8 handle, UINT8 rsp_code, const char *p_name);
