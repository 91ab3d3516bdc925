// The basic printing layer's public interface: the sender (job and status clients) and the
// printer role (job and status servers). Every function copies its arguments into a message
// for the BTU task; the results arrive through the callbacks.
#pragma once
#include "bpp_int.h"

enum : UINT8 { BPP_JOB_CHANNEL = 1, BPP_STATUS_CHANNEL = 2, BPP_OBJECT_CHANNEL = 3 };
constexpr UINT8 BPP_PRINTER_HANDLE = 4;
constexpr UINT8 BPP_MAX_JOBS = 3;

// Events of both callbacks (one numbering).
enum : UINT8 {
  BPP_SND_START_EVT = 0,
  BPP_SND_CON_EVT = 1,
  BPP_SND_CLOSE_EVT = 2,
  BPP_SND_AUTH_EVT = 3,
  BPP_SND_PROGRESS_EVT = 4,
  BPP_SND_DOC_CMPL_EVT = 5,
  BPP_SND_ABORT_EVT = 6,
  BPP_SND_GET_PR_ATTR_EVT = 7,
  BPP_SND_CREATE_JOB_EVT = 8,
  BPP_SND_GET_JOB_ATTR_EVT = 9,
  BPP_SND_CANCEL_JOB_EVT = 10,
  BPP_SND_GET_EVENT_EVT = 11,
  BPP_SND_CREATE_PREC_JOB_EVT = 12,
  BPP_SND_GET_MARGIN_EVT = 13,
  BPP_SND_GET_REF_OBJ_EVT = 14,
  BPP_SND_TIMEOUT_EVT = 15,
  BPP_SND_FAIL_EVT = 16,
};
enum : UINT8 {
  BPP_PR_START_EVT = 0,
  BPP_PR_CON_EVT = 1,
  BPP_PR_CLOSE_EVT = 2,
  BPP_PR_AUTH_EVT = 3,
  BPP_PR_PUSH_EVT = 4,
  BPP_PR_DOC_CMPL_EVT = 5,
  BPP_PR_ABORT_EVT = 6,
  BPP_PR_GET_PR_ATTR_EVT = 7,
  BPP_PR_CREATE_JOB_EVT = 8,
  BPP_PR_GET_JOB_ATTR_EVT = 9,
  BPP_PR_CANCEL_JOB_EVT = 10,
  BPP_PR_GET_EVENT_EVT = 11,
  BPP_PR_CREATE_PREC_JOB_EVT = 12,
  BPP_PR_GET_MARGIN_EVT = 13,
  BPP_PR_GET_EVENT_END_EVT = 14,
  BPP_PR_TIMEOUT_EVT = 15,
  BPP_PR_JOB_DOC_EVT = 16,
  BPP_PR_REF_OBJ_CMPL_EVT = 17,
  BPP_PR_REF_OBJ_SDP_FAIL_EVT = 18,
  // A document push could not be stored (a write failed); the partial file is the
  // application's to delete. Data: the u8 file-system status of the failed write.
  BPP_PR_DOC_FAIL_EVT = 19,
};

// File call-outs; open, read and write answer through GOEP_OpenRsp/_ReadRsp/_WriteRsp.
typedef void(tBPP_FS_OPEN)(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
typedef UINT8(tBPP_FS_CLOSE)(int fd, UINT8 app_id);
typedef void(tBPP_FS_WRITE)(int fd, const UINT8 *p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_FS_READ)(int fd, UINT8 *p_buf, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_FS_SEEK)(int fd, INT32 offset, INT16 origin, UINT8 app_id);
struct tBPP_FS_CBACKS {
  tBPP_FS_OPEN *p_open;
  tBPP_FS_CLOSE *p_close;
  tBPP_FS_WRITE *p_write;
  tBPP_FS_READ *p_read;
  tBPP_FS_SEEK *p_seek;
};

struct tBPP_SND_START {
  UINT8 service;  // 0 Direct Printing; others are ignored
  tBPP_FS_CBACKS fs;
  tBPP_SND_CBACK *p_cback;
  BD_ADDR bd_addr;
  UINT8 scn;  // 0: found by a service search
  UINT8 sec_mask;
  UINT8 app_id;
};

struct tBPP_PR_START {
  tBPP_FS_CBACKS fs;
  tBPP_PR_CBACK *p_cback;
  UINT8 job_scn;
  UINT8 sts_scn;
  UINT8 num_jobs;  // cut to 3
  UINT8 authenticate;
  UINT8 app_id;
};

struct tBPP_AUTH_RSP {
  const UINT8 *p_password;
  const UINT8 *p_userid;
  UINT8 password_len;
  UINT8 userid_len;
};

// Event data.
struct tBPP_PR_START_DATA {
  const UINT8 *p_handles;
  UINT8 count;
};
struct tBPP_SND_AUTH_DATA {
  const UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_wanted;
};
struct tBPP_PR_AUTH_DATA {
  const UINT8 *p_userid;
  UINT8 userid_len;
  UINT8 option;
};
struct tBPP_PROGRESS {
  UINT32 bytes;
  UINT32 total;
};
struct tBPP_PUSH_DATA {
  void *p_buf;
  UINT32 job_id;
  const char *p_type;
  const char *p_name;
  UINT16 name_len;
  const char *p_descr;
  UINT16 descr_len;
};

// BPP_SND_GET_REF_OBJ_EVT: a printer asks the referenced-object server for an object (the
// name as the printer wrote it, valid during the callback); answer with BPP_GetRefObjRsp.
struct tBPP_REF_OBJ_REQ {
  const char *p_name;
  UINT32 count;  // 0: the whole object from the offset
  UINT32 offset;
};

void BPP_Init(void);
uint8_t BPP_SetTraceLevel(uint8_t level);

// Sender.
void BPP_StartSender(const tBPP_SND_START *p_start);
void BPP_StopSender(void);
void BPP_ConnStatusService(void);
void BPP_DisconnStatusService(void);
tBPP_STATUS BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl);
tBPP_STATUS BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl);
tBPP_STATUS BPP_CreateJob(const tBPP_JOB_PARAMS *p_params, bool precise);
tBPP_STATUS BPP_SendDoc(UINT32 job_id, const char *p_file_name, const char *p_mime_type, UINT8 ref_obj);
tBPP_STATUS BPP_GetEvent(UINT32 job_id);
tBPP_STATUS BPP_AbortDoc(UINT32 job_id, UINT8 chnl);
tBPP_STATUS BPP_AuthRsp(const tBPP_AUTH_RSP *p_rsp);
tBPP_STATUS BPP_GetMargin(const char *p_media_size, UINT32 media_type);
tBPP_STATUS BPP_FreePrAttrMem(void *p_mem, UINT8 chnl);
// The answer to BPP_SND_GET_REF_OBJ_EVT: the local file holding the object, or null (or
// empty) for none (the printer hears Not Found).
tBPP_STATUS BPP_GetRefObjRsp(const char *p_path);

// Printer.
void BPP_StartPrinter(const tBPP_PR_START *p_start);
// The referenced-object client of job server HANDLE: search the sender's Referenced Objects
// service and connect (BPP_PR_CON_EVT or BPP_PR_REF_OBJ_SDP_FAIL_EVT on channel 3), fetch
// one object into a local file (BPP_PR_REF_OBJ_CMPL_EVT with the last response code, 0x20 on
// success, 8 when nothing could be sent), disconnect.
void BPP_ConRefObjService(UINT8 handle);
void BPP_GetRefObj(UINT8 handle, const char *p_local, const char *p_obj_id, UINT32 offset, UINT32 count,
                   BOOLEAN size_wanted);
void BPP_DisconRefObjService(UINT8 handle);
void BPP_StopPrinter(void);
void BPP_PrClose(UINT8 handle);
void BPP_Password(UINT8 handle, const char *p_password, const char *p_userid);
void BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status);
void BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status);
void BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 op_status);
void BPP_GetMarginsRsp(UINT8 handle, const char *p_margins, UINT16 op_status);
void BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST *p_list, UINT16 op_status);
void BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST *p_list, UINT16 op_status);
void BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST *p_list, UINT16 op_status);
void BPP_NameRsp(UINT8 handle, const char *p_name, UINT8 obx_rsp);
