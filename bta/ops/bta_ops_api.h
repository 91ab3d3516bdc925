// The object push server: a peer connects without a target, pushes objects and may pull
// the default business card; the application grants, refuses or declares each one
// unsupported. Also the object formats and event records the object push modules share.
#pragma once
#include "bt_types.h"

// Object formats.
enum : UINT8 {
  BTA_OP_VCARD21_FMT = 1,  // .vcf
  BTA_OP_VCARD30_FMT = 2,  // .vcd
  BTA_OP_VCAL_FMT = 3,     // .vcs
  BTA_OP_ICAL_FMT = 4,     // .ics
  BTA_OP_VNOTE_FMT = 5,    // .vnt
  BTA_OP_VMSG_FMT = 6,     // .vmg
  BTA_OP_OTHER_FMT = 0xFF, // any other file
};
typedef UINT8 tBTA_OP_FMT;

// Supported-formats mask: bit (format - 1) for formats 1 to 6, this bit for any other.
constexpr UINT8 BTA_OP_ANY_MASK = 0x40;

enum : UINT8 { BTA_OP_OPER_PUSH = 1, BTA_OP_OPER_PULL = 2 };
typedef UINT8 tBTA_OP_OPER;

enum : UINT8 { BTA_OP_ACCESS_ALLOW = 0, BTA_OP_ACCESS_FORBID = 1, BTA_OP_ACCESS_NONSUP = 2 };
typedef UINT8 tBTA_OP_ACCESS;

struct tBTA_OP_PROGRESS {
  UINT32 obj_size;  // 0xFFFFFFFF unknown
  UINT16 bytes;     // in this step
  tBTA_OP_OPER operation;
};
struct tBTA_OP_OBJECT {
  char *p_name;
  UINT8 status;  // the object format for the server
};

enum : UINT8 {
  BTA_OPS_ENABLE_EVT = 0,
  BTA_OPS_OPEN_EVT = 1,      // the peer's BD_ADDR
  BTA_OPS_PROGRESS_EVT = 2,  // tBTA_OP_PROGRESS
  BTA_OPS_OBJECT_EVT = 3,    // tBTA_OP_OBJECT
  BTA_OPS_CLOSE_EVT = 4,     // the peer's BD_ADDR
  BTA_OPS_ACCESS_EVT = 5,    // tBTA_OPS_ACCESS
};
typedef UINT8 tBTA_OPS_EVT;

constexpr size_t BTA_OPS_DEV_NAME_LEN = 126;
struct tBTA_OPS_ACCESS {
  char *p_name;        // the object name: one path component
  char *p_type;        // a terminated copy of a push's Type header, NULL when absent or a pull
  UINT32 size;         // 0xFFFFFFFF unknown
  char dev_name[BTA_OPS_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_OP_OPER oper;
  tBTA_OP_FMT format;
};

union tBTA_OPS {
  BD_ADDR bd_addr;
  tBTA_OP_PROGRESS prog;
  tBTA_OP_OBJECT object;
  tBTA_OPS_ACCESS access;
};
// On the BTU task; the data is valid during the call only.
typedef void(tBTA_OPS_CBACK)(tBTA_OPS_EVT event, tBTA_OPS *p_data);

constexpr size_t BTA_OPS_SERVICE_NAME_LEN = 35;

void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char *p_service_name, tBTA_OPS_CBACK *p_cback, UINT8 option,
                   UINT8 app_id);
void BTA_OpsDisable(void);
void BTA_OpsClose(void);
// p_name: the full path to store a pushed object under, or the file to send for a pull.
void BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name);
