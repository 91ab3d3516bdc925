// GAP's control block and internal functions: the two relay records of the device-manager
// operations, the name search, and the connection service's blocks and L2CAP
// registration table.
#pragma once
#include "bt_trace.h"
#include "gap_api.h"
#include "gki.h"

#define GAP_TRACE(level, ...)                                            \
  do {                                                                   \
    if (bt_trace_enabled(gap_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_GAP | TRACE_ORG_STACK | (level), __VA_ARGS__);  \
  } while (0)
#define GAP_TRACE_ERROR(...) GAP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define GAP_TRACE_WARNING(...) GAP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define GAP_TRACE_API(...) GAP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define GAP_TRACE_EVENT(...) GAP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define GAP_TRACE_DEBUG(...) GAP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

// "Any peer": a server opened with it takes a connection from every device.
inline constexpr BD_ADDR BT_BD_ANY = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr int GAP_MAX_BLOCKS = 2;  // relay records

// Event kinds of a relay record.
constexpr UINT16 GAP_EVT_KIND_INQUIRY = GAP_EVT_INQUIRY_COMPLETE;
constexpr UINT16 GAP_EVT_KIND_DISCOVERY = GAP_EVT_DISCOVERY_COMPLETE;
constexpr UINT16 GAP_EVT_KIND_REM_NAME = GAP_EVT_REM_NAME_COMPLETE;

struct tGAP_INFO {
  tGAP_CALLBACK *gap_cback;      // completion
  tGAP_CALLBACK *gap_inq_rslt_cback;
  UINT16 event;                  // event kind
  UINT8 index;
  BOOLEAN in_use;
};

struct tGAP_FINDADDR_CB {
  tGAP_CALLBACK *p_cback;
  tBTM_INQ_INFO *p_cur_inq;
  tGAP_FINDADDR_RESULTS results;
  char name[GAP_MAX_NAME_SEARCH_LEN + 1];
  BOOLEAN in_use;
};

// Connection states and flags.
constexpr UINT8 GAP_CCB_STATE_IDLE = 0;
constexpr UINT8 GAP_CCB_STATE_LISTENING = 1;
constexpr UINT8 GAP_CCB_STATE_CONN_SETUP = 2;
constexpr UINT8 GAP_CCB_STATE_CFG_SETUP = 3;
constexpr UINT8 GAP_CCB_STATE_CONNECTED = 5;

constexpr UINT8 GAP_CCB_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 GAP_CCB_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 GAP_CCB_FLAGS_MY_CFG_DONE = 0x04;
constexpr UINT8 GAP_CCB_FLAGS_SEC_DONE = 0x08;
constexpr UINT8 GAP_CCB_FLAGS_CONN_DONE = 0x0E;

constexpr UINT16 GAP_DATA_BUF_EVENT = 0x1500;
constexpr UINT8 GAP_DATA_POOL_ID = GKI_POOL_ID_3;
constexpr UINT8 GAP_ERTM_USER_POOL_ID = GKI_POOL_ID_3;
constexpr UINT8 GAP_ERTM_FCR_POOL_ID = 0xFF;  // L2CAP's own choice
// Room an ERTM SDU leaves in its buffer for the header, the offset and the lower layers.
constexpr UINT16 GAP_ERTM_SDU_OVERHEAD = 21;

struct tGAP_CCB {
  UINT8 con_state;
  UINT8 con_flags;
  UINT8 service_id;
  UINT16 gap_handle;
  UINT16 connection_id;  // L2CAP local CID
  BOOLEAN rem_addr_specified;
  BD_ADDR rem_dev_address;
  UINT16 psm;
  UINT16 rem_mtu_size;
  BOOLEAN is_congested;
  tGKI_QUEUE tx_queue;
  tGKI_QUEUE rx_queue;  // under the GKI lock: a user may read from another task
  UINT32 rx_queue_size;
  tGAP_CONN_CALLBACK *p_callback;
  tL2CAP_CFG_INFO cfg;
  tL2CAP_ERTM_INFO ertm_info;
  // The security check started for this channel: its result counts only while it is
  // pending and the block still carries the CID it was started for.
  BOOLEAN sec_pending;
  UINT16 sec_cid;
};

struct tGAP_CB {
  tGAP_INFO blk[GAP_MAX_BLOCKS];
  tBTM_CMPL_CB *btm_cback[GAP_MAX_BLOCKS];
  UINT8 trace_level;
  tGAP_FINDADDR_CB findaddr_cb;
  tBTM_INQ_INFO *cur_inqptr;
  tL2CAP_APPL_INFO reg_info;
  tGAP_CCB ccb[GAP_MAX_CONNECTIONS];
};

extern tGAP_CB gap_cb;

// gap_api.cc
UINT16 gap_convert_btm_status(tBTM_STATUS btm_status);
BOOLEAN gap_is_service_busy(UINT16 request);
tGAP_INFO *gap_allocate_cb(void);
void gap_free_cb(tGAP_INFO *p_cb);
UINT16 gap_find_local_addr_by_name(const char *p_name, BD_ADDR bd_addr);

// gap_conn.cc
void gap_conn_init(void);
void gap_release_ccb(tGAP_CCB *p_ccb);
