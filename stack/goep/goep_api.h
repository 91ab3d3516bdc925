// GOEP support functions shared by the OBEX-based profiles: the SDP record of an OBEX
// service, its RFCOMM security registration, messages to the BTU task and the file
// answers of the imaging and printing cores.
#pragma once
#include "bt_types.h"

// Status of the registration functions.
enum : UINT8 {
  GOEP_SUCCESS = 0,
  GOEP_ERROR = 1,
  GOEP_RESOURCES = 2,
  GOEP_INVALID_PARAM = 3,
};
typedef UINT8 tGOEP_STATUS;

void GOEP_Init(void);
// Stores the level; BT_TRACE_LEVEL_READ (255) only reads it. Returns the level.
uint8_t GOEP_SetTraceLevel(uint8_t level);
const char *GOEP_ErrorName(tGOEP_STATUS status);

// The record of an OBEX service over RFCOMM channel scn. On any failure *p_sdp_handle is 0
// (no record is left behind, and no handle that a later record may reuse).
tGOEP_STATUS GOEP_Register(const char *p_service_name, UINT32 *p_sdp_handle, UINT8 scn, UINT8 num_srv_class,
                           const UINT16 *p_service_class_uuids, UINT16 profile_uuid, UINT16 profile_version);
// The same for an OBEX service straight over L2CAP on psm ((psm & 0x0101) == 0x0001).
tGOEP_STATUS GOEP_Register2(const char *p_service_name, UINT32 *p_sdp_handle, UINT16 psm, UINT8 num_srv_class,
                            const UINT16 *p_service_class_uuids, UINT16 profile_uuid, UINT16 profile_version);
tGOEP_STATUS GOEP_AddProtoLists(UINT32 sdp_handle, UINT8 scn);
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT8 sec_level,
                              UINT8 scn);

// Posts to the BTU task's mailbox 0 (NULL is ignored).
void GOEP_SendMsg(void *p_msg);
// Frees *pp_buf when set and clears it.
void GOEP_FreeBuf(void **pp_buf);

// A file answer to the BTU task's mailbox 0: the BT_HDR (event = the core's event id,
// len, offset and layer_specific 0), then this body.
struct tGOEP_FS_RSP_MSG {
  UINT32 fd;
  UINT16 status;  // tBTA_FS_CO_STATUS
  union {
    UINT16 bytes_read;  // read answer
    UINT32 file_size;   // open answer
  };                    // the write answer ends after the status
};
struct tGOEP_FS_DIR_RSP_MSG {
  UINT16 status;
};
void GOEP_OpenRsp(int fd, UINT16 status, UINT32 file_size, UINT16 event);
void GOEP_ReadRsp(int fd, UINT16 status, UINT16 bytes_read, UINT16 event);
void GOEP_WriteRsp(int fd, UINT16 status, UINT16 event);
void GOEP_DirentryRsp(UINT16 status, UINT16 event);
