// The file-transfer server: a peer connects to the Folder Browsing service, browses the
// tree below a root folder, gets, puts and deletes files and folders; the application
// allows or forbids each operation. Also the configuration both file-transfer modules share.
#pragma once
#include "bt_types.h"

// The operation named in access requests and answers.
enum : UINT8 {
  BTA_FT_OPER_GET_LIST = 0,
  BTA_FT_OPER_PUT = 1,
  BTA_FT_OPER_GET = 2,
  BTA_FT_OPER_DEL_FILE = 3,
  BTA_FT_OPER_DEL_DIR = 4,
  BTA_FT_OPER_CHG_DIR = 5,
  BTA_FT_OPER_MK_DIR = 6,
};
typedef UINT8 tBTA_FT_OPER;

enum : UINT8 { BTA_FT_ACCESS_ALLOW = 0, BTA_FT_ACCESS_FORBID = 1 };  // any value but 0 forbids
typedef UINT8 tBTA_FT_ACCESS;

enum : UINT8 {
  BTA_FTS_ENABLE_EVT = 0,
  BTA_FTS_OPEN_EVT = 1,        // the peer's BD_ADDR
  BTA_FTS_CLOSE_EVT = 2,       // the peer's BD_ADDR, NULL when no peer was connected
  BTA_FTS_AUTH_EVT = 3,        // tBTA_FTS_AUTH
  BTA_FTS_ACCESS_EVT = 4,      // tBTA_FTS_ACCESS
  BTA_FTS_PROGRESS_EVT = 5,    // tBTA_FTS_PROGRESS
  BTA_FTS_PUT_CMPL_EVT = 6,    // tBTA_FTS_OBJECT
  BTA_FTS_GET_CMPL_EVT = 7,    // tBTA_FTS_OBJECT
  BTA_FTS_DEL_CMPL_EVT = 8,    // tBTA_FTS_OBJECT
  BTA_FTS_DISABLE_EVT = 9,
};
typedef UINT8 tBTA_FTS_EVT;

constexpr size_t BTA_FTS_DEV_NAME_LEN = 126;
constexpr size_t BTA_FTS_SERVICE_NAME_LEN = 35;
constexpr size_t BTA_FTS_REALM_LEN = 30;
constexpr size_t BTA_FTS_PASSWORD_LEN = 16;
constexpr size_t BTA_FTS_USERID_LEN = 30;

struct tBTA_FTS_ACCESS {
  char *p_name;  // the full path
  UINT32 size;   // 0xFFFFFFFF unknown
  char dev_name[BTA_FTS_DEV_NAME_LEN + 1];
  tBTA_FT_OPER oper;
  BD_ADDR bd_addr;
};
struct tBTA_FTS_AUTH {
  UINT8 *p_userid;  // not terminated
  UINT8 userid_len;
  UINT8 userid_required;
};
struct tBTA_FTS_PROGRESS {
  UINT32 file_size;  // 0xFFFFFFFF unknown
  UINT16 bytes;      // in this step
};
struct tBTA_FTS_OBJECT {
  char *p_name;  // the full path
  UINT8 status;  // 0 complete, 1 failed or aborted
};
union tBTA_FTS {
  BD_ADDR bd_addr;
  tBTA_FTS_AUTH auth;
  tBTA_FTS_ACCESS access;
  tBTA_FTS_PROGRESS prog;
  tBTA_FTS_OBJECT obj;
};
// On the BTU task; the data is valid during the call only.
typedef void(tBTA_FTS_CBACK)(tBTA_FTS_EVT event, tBTA_FTS *p_data);

void BTA_FtsEnable(UINT8 sec_mask, const char *p_service_name, const char *p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8 *p_realm, tBTA_FTS_CBACK *p_cback, UINT8 app_id);
void BTA_FtsDisable(void);
void BTA_FtsClose(void);
void BTA_FtsAuthRsp(const char *p_password, const char *p_userid);
// For a put, p_name is the full path to store the file under.
void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name);

// ---- The configuration of both file-transfer modules.
struct tBTA_FTC_BI_ACTION;  // the client's imaging hooks (none in this system)
struct tBTA_FT_CFG {
  const tBTA_FTC_BI_ACTION *p_bi_action;  // client: imaging hooks, null when not built in
  UINT8 auto_file_list;                   // client: list the folder after connecting and after a folder change
  UINT8 pce_register;                     // client: register the phonebook-client record at enable
  const char *pce_name;                   // client: that record's service name
  UINT32 abort_tout;                      // client: ms
  UINT32 stop_tout;                       // client: disconnect time-out, ms
  UINT8 realm_charset;                    // server: the challenge's realm character set
  UINT8 userid_req;                       // server: not 0: the challenge asks for a user id
  UINT8 over_l2cap;                       // server: OBEX over L2CAP in the record (not in this system)
};
extern const tBTA_FT_CFG bta_ft_cfg;
extern const tBTA_FT_CFG *p_bta_ft_cfg;
