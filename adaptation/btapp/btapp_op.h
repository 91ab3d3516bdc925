// The object push glue: the client's and the server's tunnel methods (socket-server thread),
// their call-backs (BTU task) that send the OPC, OPS and OP signals, the settings of the
// exchange folder and owner card, and the split of a received file of several cards.
#pragma once
#include <cstddef>

#include "bt_types.h"
#include "bta_opc_api.h"
#include "bta_ops_api.h"
#include "dtun_api.h"

constexpr int BTUI_OP_PATH_LEN = 513;  // 512 characters and the NUL
constexpr int BTUI_OP_NAME_MAX = 255;  // longest file-name part of a path

// Settings, written by btapp_ops_init and the framework's methods.
struct tBTUI_OP_CFG {
  char exchange_folder[BTUI_OP_PATH_LEN];  // always ends in "/"
  char owner_vcard[BTUI_OP_PATH_LEN];      // absolute when it starts with "/", else in the folder
  char ops_service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
  UINT8 ops_sec_mask;
  UINT8 ops_enabled;
  UINT8 opc_single_op;
};
extern tBTUI_OP_CFG btui_op_cfg;
constexpr char BTUI_OP_EXCHANGE_FOLDER[] = "/data/data/com.zelkor.bt.app.opp/";
constexpr char BTUI_OP_OWNER_VCARD[] = "op_default.vcf";
constexpr UINT8 BTUI_OPS_FORMATS = 0x7F;

// A transfer's progress as both roles count it.
struct tBTUI_OP_PROGRESS {
  UINT32 bytes;      // of the running operation
  UINT32 last_tick;  // of the last progress signal
  UINT8 operation;
};

struct tBTUI_OPC_CB {
  tBTUI_OP_PROGRESS prog;
  UINT8 enabled;
  UINT8 connected;
  // The peer of the last request: the device of the connection that opens.
  BD_ADDR curr_bd_addr;
  UINT8 has_curr;
};
struct tBTUI_OPS_CB {
  tBTUI_OP_PROGRESS prog;
  UINT8 pull_denied;  // the framework's last refusal of that operation in this connection
  UINT8 push_denied;
};
// The flags of both are read and written under the glue lock (server thread and BTU task).
extern tBTUI_OPC_CB btui_opc_cb;
extern tBTUI_OPS_CB btui_ops_cb;

// What the vCard store answers for one stored card.
struct tBTAPP_OP_STORE_RESULT {
  UINT8 status;  // 0 failed, 1 stored, 2 duplicate skipped, 3 stored beside, 4 replaced
  char name[BTUI_OP_PATH_LEN];
  UINT32 row_id;
};

// The glue's calls outward: the object push modules, the tick and the vCard store.
// Production has the real module calls; a test installs recording fakes.
struct tBTAPP_OP_OPS {
  void (*opc_enable)(UINT8 sec_mask, tBTA_OPC_CBACK *p_cback, BOOLEAN single_op, UINT8 option, UINT8 app_id);
  void (*opc_close)(void);
  void (*opc_push)(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_name);
  void (*opc_pull)(const BD_ADDR bd_addr, const char *p_path);
  void (*opc_exch)(const BD_ADDR bd_addr, const char *p_send, const char *p_rcv_path);
  void (*ops_enable)(UINT8 sec_mask, UINT8 formats, const char *p_service_name, tBTA_OPS_CBACK *p_cback,
                     UINT8 option, UINT8 app_id);
  void (*ops_close)(void);
  void (*ops_access_rsp)(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name);
  UINT32 (*tick)(void);  // GKI ticks of 100 ms
  // The vCard store: 1 built, 0 failed; a card file stored by duplicate mode.
  UINT8 (*build_vcard)(const char *p_ref, const char *p_path);
  void (*store_vcard)(const char *p_path, UINT8 dup_mode, tBTAPP_OP_STORE_RESULT *p_out);
};
const tBTAPP_OP_OPS &btapp_op_ops(void);
// nullptr restores the real calls.
void btapp_op_set_ops(const tBTAPP_OP_OPS *p_ops);
extern const tBTAPP_OP_OPS btapp_op_real_ops;

// The vCard store's entry points until the glue's store is wired (btapp_op_vcard.cc).
UINT8 btapp_op_vcard_build_default(const char *p_ref, const char *p_path);
void btapp_op_vcard_store_default(const char *p_path, UINT8 dup_mode, tBTAPP_OP_STORE_RESULT *p_out);

// ---- Start-up (APPL task)
void btapp_opc_init(void);
void btapp_opc_dtun_register(void);
void btapp_ops_init(void);

// ---- Call-backs (BTU task)
void btui_opc_cback(tBTA_OPC_EVT event, tBTA_OPC *p_data);
void bta_ops_cback(tBTA_OPS_EVT event, tBTA_OPS *p_data);

// ---- Tunnel methods 26 .. 36 (socket-server thread)
void btapp_opc_enable(tDTUN_MSG *m);
void btapp_opc_close(tDTUN_MSG *m);
void btapp_ops_close(tDTUN_MSG *m);
void btapp_opc_push_object(tDTUN_MSG *m);
void btapp_opc_pull_vcard(tDTUN_MSG *m);
void btapp_opc_exch_vcard(tDTUN_MSG *m);
void btapp_op_grant_access(tDTUN_MSG *m);
void btapp_op_set_owner_vcard(tDTUN_MSG *m);
void btapp_op_set_exchange_folder(tDTUN_MSG *m);
void btapp_op_create_vcard(tDTUN_MSG *m);
void btapp_op_store_vcard(tDTUN_MSG *m);

// ---- Helpers shared by both roles
// The object format by the extensions found anywhere in the lower-cased path.
tBTA_OP_FMT btapp_op_get_format(const char *p_path);
// A copy of the exchange folder.
void btapp_op_folder(char out[BTUI_OP_PATH_LEN]);
// The owner card's full path; FALSE when it does not fit.
BOOLEAN btapp_op_owner_path(char out[BTUI_OP_PATH_LEN]);
// TRUE when the platform file exists.
BOOLEAN btapp_op_file_exists(const char *p_path);
// The name of split part n: the path with "-n" before the last component's extension,
// else "<path>-n"; FALSE when it does not fit in cap bytes.
BOOLEAN btapp_op_part_name(const char *p_path, int n, char *p_out, size_t cap);
// Counts a progress step; TRUE when a progress signal is due (the first step of an
// operation, or more than a second after the last signal).
BOOLEAN btapp_op_progress(tBTUI_OP_PROGRESS &prog, const tBTA_OP_PROGRESS &step, UINT32 now);
// Counts the step under the glue lock and sends the progress signal id when one is due.
void btapp_op_send_progress(UINT16 id, tBTUI_OP_PROGRESS &prog, const tBTA_OP_PROGRESS &step);
// A signal of 514 bytes: a status byte, then p_a joined to p_b (nullptr: nothing), cut to 512.
void btapp_op_send_status_text(UINT16 id, UINT8 status, const char *p_a, const char *p_b);
// The text of a method's field [from, from + max) (max 0: to the message's end); nullptr when
// it has no NUL in that field.
const char *btapp_op_text(const tDTUN_MSG *m, int from, int max, const char *fn);
// Copies text into a signal field of cap bytes, NUL kept.
void btapp_op_put_text(UINT8 *p_field, size_t cap, const char *p_text);
