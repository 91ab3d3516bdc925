// The file-transfer client: connects to a peer's folder-browsing, phonebook-access or
// object-push service, browses and changes folders, gets and puts files, makes folders,
// removes objects, pulls phonebooks and vCard listings. The system has no public API for
// it and never registers it; its messages are posted by whoever enables it.
#pragma once
#include "bt_types.h"

// Services to try, in the open request.
constexpr UINT32 BTA_FTP_SERVICE_MASK = 0x00000100;   // 0x1106
constexpr UINT32 BTA_OPP_SERVICE_MASK = 0x00000080;   // 0x1105
constexpr UINT32 BTA_BIP_SERVICE_MASK = 0x00002000;   // 0x111B, only with the imaging hooks
constexpr UINT32 BTA_PBAP_SERVICE_MASK = 0x00400000;  // 0x112F
// Service ids in the open event.
enum : UINT8 { BTA_OPP_SERVICE_ID = 7, BTA_FTP_SERVICE_ID = 8, BTA_BIP_SERVICE_ID = 13, BTA_PBAP_SERVICE_ID = 22 };

enum : UINT8 {
  BTA_FTC_OK = 0,
  BTA_FTC_FAIL = 1,
  BTA_FTC_NO_PERMISSION = 2,
  BTA_FTC_NOT_FOUND = 3,
  BTA_FTC_FULL = 4,  // too large or full
  BTA_FTC_ABORTED = 6,
  BTA_FTC_SERVICE_UNAVL = 7,  // also: no service found
  BTA_FTC_SDP_ERR = 8,        // the search could not start
  BTA_FTC_OBX_ERR = 9,        // no OBEX buffer
  BTA_FTC_OBX_TOUT = 10,
};
typedef UINT8 tBTA_FTC_STATUS;

enum : UINT8 {
  BTA_FTC_ENABLE_EVT = 0,
  BTA_FTC_OPEN_EVT = 1,
  BTA_FTC_CLOSE_EVT = 2,
  BTA_FTC_AUTH_EVT = 3,
  BTA_FTC_LIST_EVT = 4,
  BTA_FTC_PROGRESS_EVT = 5,
  BTA_FTC_PUTFILE_EVT = 6,
  BTA_FTC_GETFILE_EVT = 7,
  BTA_FTC_BI_CAPS_EVT = 8,
  BTA_FTC_THUMBNAIL_EVT = 9,
  BTA_FTC_CHDIR_EVT = 10,
  BTA_FTC_MKDIR_EVT = 11,
  BTA_FTC_REMOVE_EVT = 12,
  BTA_FTC_PHONEBOOK_EVT = 13,
};
typedef UINT8 tBTA_FTC_EVT;

// A phonebook server's answer parameters.
struct tBTA_FTC_PB_RSP {
  UINT16 pb_size;
  UINT8 pb_size_present;
  UINT8 new_missed_calls;
  UINT8 nmc_present;
};
struct tBTA_FTC_OPEN {
  UINT8 service;
  UINT16 version;
};
struct tBTA_FTC_AUTH {
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
};
struct tBTA_FTC_LIST {
  tBTA_FTC_PB_RSP *p_param;  // the first part of a phonebook listing, else null
  UINT8 *data;
  UINT16 len;
  UINT8 final;
  tBTA_FTC_STATUS status;
};
struct tBTA_FTC_PROGRESS {
  UINT32 file_size;  // 0xFFFFFFFF unknown
  UINT16 bytes;
};
// The imaging responder asked for the thumbnail of the image just put.
struct tBTA_FTC_THUMBNAIL {
  const char *p_name;  // the image's local path
  char handle[8];      // its image handle (7 characters)
};
union tBTA_FTC {
  tBTA_FTC_STATUS status;
  tBTA_FTC_OPEN open;
  tBTA_FTC_AUTH auth;
  tBTA_FTC_LIST list;
  tBTA_FTC_PROGRESS prog;
  tBTA_FTC_PB_RSP pb;
  tBTA_FTC_THUMBNAIL thumb;
  void *p_bi_caps;  // the responder's imaging capabilities (tBIP_IMAGING_CAPS), the client's until close
};
// On the BTU task; the data is valid during the call only.
typedef void(tBTA_FTC_CBACK)(tBTA_FTC_EVT event, tBTA_FTC *p_data);

// A get's phonebook request parameters.
struct tBTA_FTC_PB_PARAMS {
  UINT32 filter;  // 0: none sent
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 format;  // 0 vCard 2.1, 1 vCard 3.0, 2 or more: none sent
};
// A phonebook listing's parameters.
struct tBTA_FTC_LST_PARAMS {
  const char *p_value;  // search value, null: none
  UINT16 max_list_count;     // 0xFFFF: none sent
  UINT16 list_start_offset;  // 0: none sent
  UINT8 order;               // 3 or more: none sent
  UINT8 attribute;           // 3 or more: none sent
};
constexpr UINT8 BTA_FTC_GET_FILE = 1;
constexpr UINT8 BTA_FTC_GET_PB = 2;  // pull phonebook
