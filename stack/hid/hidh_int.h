// The HID host's control block and internal functions: the device table with each
// device's connection block and re-page timer, the L2CAP registration and configuration,
// and the state of the one SDP search.
#pragma once
#include "bt_trace.h"
#include "gki.h"
#include "hidh_api.h"
#include "l2c_api.h"

#define HIDH_TRACE(level, ...)                                           \
  do {                                                                   \
    if (bt_trace_enabled(hh_cb.trace_level, (level)))                    \
      LogMsg(TRACE_LAYER_HID | TRACE_ORG_STACK | (level), __VA_ARGS__);  \
  } while (0)
#define HIDH_TRACE_ERROR(...) HIDH_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDH_TRACE_WARNING(...) HIDH_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDH_TRACE_API(...) HIDH_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define HIDH_TRACE_EVENT(...) HIDH_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)

// Connection states of a device's channel pair.
enum : UINT8 {
  HID_CONN_STATE_UNUSED = 0,
  HID_CONN_STATE_CONNECTING_CTRL = 1,
  HID_CONN_STATE_CONNECTING_INTR = 2,
  HID_CONN_STATE_CONFIG = 3,
  HID_CONN_STATE_CONNECTED = 4,
  HID_CONN_STATE_DISCONNECTING = 5,
  HID_CONN_STATE_SECURITY = 6,
};

// Connection flags.
constexpr UINT8 HID_CONN_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 HID_CONN_FLAGS_HIS_CTRL_CFG_DONE = 0x02;
constexpr UINT8 HID_CONN_FLAGS_MY_CTRL_CFG_DONE = 0x04;
constexpr UINT8 HID_CONN_FLAGS_HIS_INTR_CFG_DONE = 0x08;
constexpr UINT8 HID_CONN_FLAGS_MY_INTR_CFG_DONE = 0x10;
constexpr UINT8 HID_CONN_FLAGS_ALL_CONFIGURED = 0x1E;
constexpr UINT8 HID_CONN_FLAGS_CONGESTED = 0x20;

// Device states.
constexpr UINT8 HID_DEV_NO_CONN = 0;
constexpr UINT8 HID_DEV_CONNECTED = 1;

struct tHID_CONN {
  UINT8 conn_state;
  UINT8 conn_flags;
  UINT8 ctrl_id;  // L2CAP identifier of the peer's control connect request
  UINT16 ctrl_cid;
  UINT16 intr_cid;
  UINT16 rem_mtu_size;  // the send limit
  UINT16 disc_reason;
};

struct tHID_HOST_DEV_CTB {
  BOOLEAN in_use;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT8 state;
  UINT8 conn_tries;
  tHID_CONN conn;
  tGKI_TIMER_ENTRY rep_timer;  // type 66; its parameter is the device handle
};

struct tHID_HOST_CTB {
  tHID_HOST_DEV_CTB devices[HID_HOST_MAX_DEVICES];
  tHID_HOST_DEV_CALLBACK *callback;
  tL2CAP_CFG_INFO l2cap_cfg;
  BOOLEAN sdp_busy;
  tHID_HOST_SDP_CALLBACK *sdp_cback;
  tSDP_DISCOVERY_DB *p_sdp_db;
  tHID_DEV_SDP_INFO sdp_rec;
  BOOLEAN reg_flag;
  UINT8 trace_level;
};

extern tHID_HOST_CTB hh_cb;

// hidh_conn.cc
tHID_STATUS hidh_conn_reg(void);
void hidh_conn_dereg(void);
tHID_STATUS hidh_conn_initiate(UINT8 dhandle);
tHID_STATUS hidh_conn_disconnect(UINT8 dhandle);
tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id,
                               BT_HDR *buf);
void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *p_tle);
// The L2CAP registration's slots, named for the tests and fuzz targets that drive them.
extern const tL2CAP_APPL_INFO hst_reg_info;

// hidh_api.cc
void hidh_search_callback(UINT16 sdp_result);
