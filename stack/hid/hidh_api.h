// The HID host's public interface: the table of known devices, their two L2CAP channels
// (control 0x11, interrupt 0x13), transactions to a device and the reading of its HID
// service record. Everything runs on the BTU task.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "sdp_api.h"

constexpr UINT8 HID_HOST_MAX_DEVICES = 7;
constexpr UINT16 HID_PSM_CONTROL = 0x11;
constexpr UINT16 HID_PSM_INTERRUPT = 0x13;
constexpr UINT16 HID_HOST_MTU = 640;
constexpr UINT8 HID_HOST_REPAGE_SECS = 2;
constexpr UINT8 HID_HOST_MAX_CONN_RETRY = 3;

typedef UINT8 tHID_STATUS;
constexpr tHID_STATUS HID_SUCCESS = 0;
constexpr tHID_STATUS HID_ERR_NOT_REGISTERED = 1;
constexpr tHID_STATUS HID_ERR_ALREADY_REGISTERED = 2;
constexpr tHID_STATUS HID_ERR_NO_RESOURCES = 3;
constexpr tHID_STATUS HID_ERR_NO_CONNECTION = 4;
constexpr tHID_STATUS HID_ERR_INVALID_PARAM = 5;
constexpr tHID_STATUS HID_ERR_CONGESTED = 8;
constexpr tHID_STATUS HID_ERR_CONN_IN_PROCESS = 9;
constexpr tHID_STATUS HID_ERR_ALREADY_CONN = 10;
constexpr tHID_STATUS HID_ERR_NO_RECORD = 12;
constexpr tHID_STATUS HID_ERR_BAD_RECORD = 13;
constexpr tHID_STATUS HID_ERR_L2CAP_FAILED = 14;
constexpr tHID_STATUS HID_ERR_AUTH_FAILED = 15;
constexpr tHID_STATUS HID_ERR_SDP_BUSY = 16;

// Close reasons beside 0 (normal) and the two failure codes above.
constexpr UINT16 HID_L2CAP_CONN_FAIL = 0x0100;  // or'ed with an L2CAP connect result
constexpr UINT16 HID_L2CAP_REQ_FAIL = 0x0200;   // the interrupt channel could not be originated
constexpr UINT16 HID_L2CAP_CFG_FAIL = 0x0400;   // or'ed with an L2CAP configuration result

enum tHID_HOST_EVT : UINT8 {
  HID_HOST_EVT_OPEN = 0,       // data: device handle
  HID_HOST_EVT_CLOSE = 1,      // data: reason
  HID_HOST_EVT_RETRYING = 2,   // data: attempt
  HID_HOST_EVT_INTR_DATA = 3,  // data: report type; the packet is the callback's
  HID_HOST_EVT_INTR_DATC = 4,
  HID_HOST_EVT_CTRL_DATA = 5,
  HID_HOST_EVT_CTRL_DATC = 6,
  HID_HOST_EVT_HANDSHAKE = 7,  // data: result code
  HID_HOST_EVT_VC_UNPLUG = 8,
};

// Transaction types of the Bluetooth HID profile (the header's high nibble).
constexpr UINT8 HID_TRANS_HANDSHAKE = 0;
constexpr UINT8 HID_TRANS_CONTROL = 1;
constexpr UINT8 HID_TRANS_GET_REPORT = 4;
constexpr UINT8 HID_TRANS_SET_REPORT = 5;
constexpr UINT8 HID_TRANS_GET_PROTOCOL = 6;
constexpr UINT8 HID_TRANS_SET_PROTOCOL = 7;
constexpr UINT8 HID_TRANS_GET_IDLE = 8;
constexpr UINT8 HID_TRANS_SET_IDLE = 9;
constexpr UINT8 HID_TRANS_DATA = 10;
constexpr UINT8 HID_TRANS_DATAC = 11;
constexpr UINT8 HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG = 5;
constexpr UINT8 HID_PAR_GET_REP_BUFSIZE_FOLLOWS = 0x08;
constexpr UINT8 HID_PAR_REP_TYPE_MASK = 0x03;

// Attribute mask of a device: the record's boolean attributes, and our security bit.
constexpr UINT16 HID_VIRTUAL_CABLE = 0x0001;
constexpr UINT16 HID_NORMALLY_CONNECTABLE = 0x0002;
constexpr UINT16 HID_RECONN_INIT = 0x0004;
constexpr UINT16 HID_SDP_DISABLE = 0x0008;
constexpr UINT16 HID_BATTERY_POWER = 0x0010;
constexpr UINT16 HID_REMOTE_WAKE = 0x0020;
constexpr UINT16 HID_SUP_TOUT_AVLBL = 0x0040;
constexpr UINT16 HID_SEC_REQUIRED = 0x8000;

// Security service ids of the two channels.
constexpr UINT8 BTM_SEC_SERVICE_HID_SEC_CTRL = 32;
constexpr UINT8 BTM_SEC_SERVICE_HID_NOSEC_CTRL = 33;
constexpr UINT8 BTM_SEC_SERVICE_HID_INTR = 34;
constexpr UINT32 HID_SEC_CHN = 1;
constexpr UINT32 HID_NOSEC_CHN = 2;
constexpr UINT32 HID_INTR_CHN = 0;

constexpr int HID_MAX_SERVICE_NAME = 32;
struct tHID_DEV_DSCP_INFO {
  UINT16 dl_len;
  const UINT8 *dsc_list;  // into the caller's discovery database
};
struct tHID_DEV_SDP_INFO {
  char svc_name[HID_MAX_SERVICE_NAME];
  char svc_descr[HID_MAX_SERVICE_NAME];
  char prov_name[HID_MAX_SERVICE_NAME];
  UINT16 rel_num;
  UINT16 hpars_ver;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT16 sup_timeout;
  tHID_DEV_DSCP_INFO dscp_info;
  tSDP_DISC_REC *p_sdp_layer_rec;
};

typedef void(tHID_HOST_DEV_CALLBACK)(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR *p_buf);
typedef void(tHID_HOST_SDP_CALLBACK)(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO *sdp_rec);

void HID_HostInit(void);
tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK *dev_cback);
tHID_STATUS HID_HostDeregister(void);
tHID_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8 *handle);
tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle);
tHID_STATUS HID_HostOpenDev(UINT8 dev_handle);
tHID_STATUS HID_HostCloseDev(UINT8 dev_handle);
// The payload (may be null) is consumed on every path.
tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                             BT_HDR *pbuf);
tHID_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK *sdp_cback);
tHID_STATUS HID_HostSetSecurityLevel(const char *serv_name, UINT8 sec_lvl);
UINT8 HID_HostSetTraceLevel(UINT8 new_level);  // 0xFF only reads it
