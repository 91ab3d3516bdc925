// Inside the imaging modules: control blocks, messages, the roles' ops table, and the
// server module's entry points the client module calls.
#pragma once
#include "bta_bic_api.h"
#include "bta_sys.h"
#include "gki.h"

#include <cstring>

// A message with body T behind its header (and extra bytes after the body); null without a
// buffer.
template <typename T>
BT_HDR *bta_bi_msg(UINT16 event, size_t extra, T **pp_body) {
  const size_t total = BT_HDR_SIZE + sizeof(T) + extra;
  // Messages past the common pools' sizes (an event with its lists) take the large pool.
  BT_HDR *p = total <= GKI_BUF3_SIZE   ? static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(total)))
              : total <= GKI_BUF4_SIZE ? static_cast<BT_HDR *>(GKI_getpoolbuf(4))
                                       : nullptr;
  if (p == nullptr) return nullptr;
  memset(p, 0, total);
  p->event = event;
  *pp_body = reinterpret_cast<T *>(p->data);
  return p;
}
// A text of at most size - 1 bytes, always ended.
inline void bta_bi_copy_text(char *dst, size_t size, const char *src, size_t len) {
  if (size == 0) return;
  if (src == nullptr) len = 0;
  if (len > size - 1) len = size - 1;
  if (len) memcpy(dst, src, len);
  dst[len] = '\0';
}
template <typename T>
T *bta_bi_body(BT_HDR *p) {
  return reinterpret_cast<T *>(p->data);
}

// ---- Client module
enum : UINT16 {
  BTA_BIC_API_REGISTER_EVT = 0x0D00,
  BTA_BIC_API_DEREGISTER_EVT,
  BTA_BIC_CI_WRITE_EVT,
  BTA_BIC_CI_READ_EVT,
  BTA_BIC_CI_OPEN_EVT,
  BTA_BIC_API_REQUEST_EVT,
  BTA_BIC_API_CLOSE_EVT,
  BTA_BIC_BI_EVT,
  BTA_BIC_CONNECTED_EVT,
  BTA_BIC_CLOSED_EVT,
};
enum : UINT8 { BTA_BIC_NONE_ST = 0, BTA_BIC_IDLE_ST, BTA_BIC_W4_CONN_ST, BTA_BIC_CONN_ST, BTA_BIC_CLOSING_ST };
// The referenced-object server's state as the client sees it.
enum : UINT8 { BTA_BIC_IS_NONE = 0, BTA_BIC_IS_STARTING, BTA_BIC_IS_FAILED, BTA_BIC_IS_READY };
// Initiator events the server module adds: its start result, and that it is gone.
constexpr UINT8 BTA_BIC_IS_STARTED_BI = 18, BTA_BIC_IS_GONE_BI = 19;
constexpr UINT8 BTA_BIC_OP_UNREGISTERED = 0x88;

struct tBTA_BIC_USER {
  tBTA_BIC_CBACK *p_cback;
  UINT8 app_id;
};

struct tBTA_BIC_CB {
  tBTA_BIC_USER users[BTA_BIC_MAX_USERS];
  tBTA_BIC_USER *p_active;
  void *p_evt_data;  // the record of the current get
  void *p_xml_data;  // the object record it points to (operations 1 to 3)
  UINT32 obj_size;
  UINT16 fs_code;
  UINT8 service;
  UINT8 op;
  UINT8 bip_handle;
  UINT8 state;
  UINT8 dereg;  // user handle + 1
  UINT8 sec_mask;
  UINT8 service_id[16];
  UINT8 close_status;
  UINT8 user_evt;
  UINT8 is_state;
  tBIP_PRINT_REQ start_req;  // an operation given with the connection (start print)
  UINT8 start_op;
};
extern tBTA_BIC_CB bta_bic_cb;

constexpr UINT8 BTA_BIC_MAX_PWD = 16, BTA_BIC_MAX_UID = 30;
struct tBTA_BIC_API_REQ {
  tBTA_BIS_CBACK *p_is_cback;
  UINT8 handle;
  UINT8 service;  // 0: a request on the open connection
  UINT8 scn;
  UINT8 op;       // 0: abort
  UINT8 sec_mask;
  BD_ADDR bd_addr;
  bool is_auth;
  union {
    struct {
      char pwd[BTA_BIC_MAX_PWD];
      UINT8 pwd_len;
      char uid[BTA_BIC_MAX_UID];
      UINT8 uid_len;
    } auth;
    tBIP_PUT_IMG_REQ put_img;
    tBIP_PUT_THM_REQ put_thm;
    tBIP_PRINT_REQ print;
  } rec;
};
struct tBTA_BIC_API_REG {
  tBTA_BIC_CBACK *p_cback;
  UINT8 app_id;
};
// An initiator (or referenced-object server) event, its data copied behind.
struct tBTA_BIC_BI_MSG {
  UINT8 bi_evt;
  UINT8 status;
  void *p_data;
};

BOOLEAN bta_bic_hdl_event(BT_HDR *p_msg);
void bta_bic_ip_cback(UINT8 event, void *p_data, tBIP_STATUS status);
// Posts an initiator-event message with a copy of len bytes of data (text: to its NUL when
// len is BTA_BI_TEXT).
constexpr size_t BTA_BI_TEXT = static_cast<size_t>(-1);
void bta_bic_post_bi(UINT16 event, UINT8 bi_evt, UINT8 status, const void *p_data, size_t len);

// ---- Server module
enum : UINT8 {
  BTA_BIS_LOC_CI_WRITE = 1,
  BTA_BIS_LOC_CI_READ = 2,
  BTA_BIS_LOC_CI_OPEN = 3,
  BTA_BIS_LOC_DISABLE = 4,
  BTA_BIS_LOC_CLOSE = 5,
  BTA_BIS_LOC_RSP = 6,
  BTA_BIS_LOC_BI_EVT = 7,
  BTA_BIS_LOC_CONNECTED = 8,
  BTA_BIS_LOC_DISCONNECTED = 9,
};
enum : UINT8 { BTA_BIS_NONE_ST = 0, BTA_BIS_LISTEN_ST, BTA_BIS_CONN_ST };
constexpr UINT16 BTA_BIS_IS_BASE = 0x0D10, BTA_BIS_RP_BASE = 0x0F00;

struct tBTA_BIS_BLK {
  tBTA_BIS_CBACK *p_cback;
  UINT32 obj_size;
  UINT16 base_evt;
  UINT16 fs_code;
  UINT8 service_flags;
  UINT8 bip_handle;
  UINT8 state;
  UINT8 scn;
  UINT8 app_id;
};
struct tBTA_BIS_CB {
  tBTA_BIS_BLK blk[2];  // referenced-object server, responder
};
extern tBTA_BIS_CB bta_bis_cb;

struct tBTA_BIS_BI_MSG {
  UINT8 bi_evt;
  UINT8 handle;
  UINT8 status;
  UINT8 user_evt;
  void *p_data;
};
struct tBTA_BIS_RSP_MSG {
  UINT8 handle;
  UINT8 op;
  char name[BIP_NAME_SIZE];
  UINT8 rsp_code;
};

struct tBTA_BI_CFG {
  const tBIP_IMAGING_CAPS *p_is_caps;
  const tBIP_IMAGING_CAPS *p_rp_caps;
  const UINT8 *p_print_service_id;
  const UINT8 *p_archive_service_id;
};
extern const tBTA_BI_CFG *p_bta_bi_cfg;

void bta_bis_start_is(tBTA_BIC_CB *p_bic, tBTA_BIS_CBACK *p_cback);
void bta_bis_int_event(BT_HDR *p_msg);
BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg);
void bta_bi_is_cback(UINT8 event, void *p_data, tBIP_STATUS status);
void bta_bi_rp_cback(UINT8 event, void *p_data, tBIP_STATUS status);

// ---- File call-outs of every imaging role
void bta_bi_open(const char *p_path, int oflags, UINT32 perm, UINT16 code, UINT8 app_id);
UINT8 bta_bi_close(int fd, UINT8 app_id);
void bta_bi_read(int fd, UINT8 *p_buf, UINT16 n, UINT16 code, UINT8 app_id);
void bta_bi_write(int fd, const UINT8 *p_data, UINT16 n, UINT16 code, UINT8 app_id);
void bta_bi_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
// The file answers: GOEP's answer to the role with the kept code, and the progress event.
void bta_bi_ci_answer(BT_HDR *p_msg, UINT16 code, UINT32 *p_obj_size, UINT8 kind,
                      void (*progress)(UINT32 obj_size, UINT32 bytes));

// ---- The imaging core's calls, swapped by tests
struct tBTA_BI_BIP_OPS {
  tBIP_STATUS (*start_initiator)(const tBIP_IP_START *);
  tBIP_STATUS (*stop_initiator)(void);
  tBIP_STATUS (*get_request)(UINT8, tBIP_OPER, const void *);
  tBIP_STATUS (*put_request)(UINT8, tBIP_OPER, const void *);
  tBIP_STATUS (*abort_request)(UINT8);
  tBIP_STATUS (*auth)(UINT8, const tBIP_AUTH *);
  tBIP_STATUS (*start_ref_service)(const tBIP_IS_START *);
  tBIP_STATUS (*stop_ref_service)(void);
  tBIP_STATUS (*start_responder)(const tBIP_RP_START *);
  tBIP_STATUS (*stop_responder)(void);
  tBIP_STATUS (*get_response)(UINT8, tBIP_OPER, const void *);
  tBIP_STATUS (*put_response)(UINT8, tBIP_OPER, const void *);
  tBIP_STATUS (*close)(UINT8);
  tBIP_SERVICE (*check_service)(UINT8);
};
extern const tBTA_BI_BIP_OPS *bta_bi_bip;
void bta_bi_set_bip_ops(const tBTA_BI_BIP_OPS *p_ops);  // null: the core's own
