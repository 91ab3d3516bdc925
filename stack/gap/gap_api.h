// GAP's public interface: a thin layer over the device manager (inquiry, remote name,
// discovery, scan modes, pairing, class of device) with GAP's own status codes, a search
// for a device by its name, and the connection service that hands a user an L2CAP channel
// as a small handle. Everything runs on the BTU task, except that a user may read a
// connection's received data from another task.
#pragma once
#include "bt_types.h"
#include "btm_api.h"
#include "btm_disc_api.h"
#include "btm_link_api.h"
#include "l2c_api.h"

// ---- Status codes
constexpr UINT16 GAP_SUCCESS = 0;
constexpr UINT16 GAP_ERR_BASE = 0x0100;
constexpr UINT16 GAP_ERR_NOT_SUPPORTED = 0x0101;
constexpr UINT16 GAP_EOINQDB = 0x0102;          // no (more) inquiry results; name not found
constexpr UINT16 GAP_ERR_BUSY = 0x0103;
constexpr UINT16 GAP_ERR_NO_CTRL_BLK = 0x0104;  // no free relay record; no inquiry to cancel
constexpr UINT16 GAP_ERR_ILL_MODE = 0x0107;
constexpr UINT16 GAP_ERR_ILL_INQ_TIME = 0x0108;
constexpr UINT16 GAP_ERR_ILL_PARM = 0x0109;
constexpr UINT16 GAP_CMD_INITIATED = 0x010B;    // started: the result follows through the callback
constexpr UINT16 GAP_DEVICE_NOT_UP = 0x010C;
constexpr UINT16 GAP_BAD_BD_ADDR = 0x010D;
constexpr UINT16 GAP_ERR_BAD_HANDLE = 0x010E;
constexpr UINT16 GAP_ERR_BUF_OFFSET = 0x010F;
constexpr UINT16 GAP_ERR_BAD_STATE = 0x0110;
constexpr UINT16 GAP_NO_DATA_AVAIL = 0x0111;
constexpr UINT16 GAP_ERR_CONGESTED = 0x0112;   // no buffer available
constexpr UINT16 GAP_ERR_PROCESSING = 0x0114;
constexpr UINT16 GAP_ERR_TIMEOUT = 0x0115;

// ---- Events of the device-manager relays and the name search
constexpr UINT16 GAP_EVT_INQUIRY_RESULTS = 1;
constexpr UINT16 GAP_EVT_INQUIRY_COMPLETE = 2;
constexpr UINT16 GAP_EVT_DISCOVERY_COMPLETE = 3;
constexpr UINT16 GAP_EVT_REM_NAME_COMPLETE = 4;
constexpr UINT16 GAP_EVT_FIND_ADDR_COMPLETE = 5;

// ---- Events of a connection
constexpr UINT16 GAP_EVT_CONN_OPENED = 0x0100;
constexpr UINT16 GAP_EVT_CONN_CLOSED = 0x0101;
constexpr UINT16 GAP_EVT_CONN_DATA_AVAIL = 0x0102;
constexpr UINT16 GAP_EVT_CONN_CONGESTED = 0x0103;
constexpr UINT16 GAP_EVT_CONN_UNCONGESTED = 0x0104;

constexpr UINT16 GAP_INVALID_HANDLE = 0xFFFF;
constexpr int GAP_MAX_CONNECTIONS = 8;

// Inquiry modes and the limits of GAP's checks.
constexpr UINT8 GAP_GENERAL_INQUIRY = 0;
constexpr UINT8 GAP_LIMITED_INQUIRY = 1;
constexpr UINT8 GAP_MIN_INQUIRY_LEN = 1;
constexpr UINT8 GAP_MAX_INQUIRY_LENGTH = 48;
constexpr UINT16 GAP_PER_INQ_MIN_MIN_PERIOD = 2;
constexpr UINT16 GAP_PER_INQ_MIN_MAX_PERIOD = 3;

// GAP_SetDeviceClass commands.
constexpr UINT8 GAP_SET_COD_MAJOR_MINOR = 0x01;
constexpr UINT8 GAP_SET_COD_SERVICE_CLASS = 0x02;
constexpr UINT8 GAP_CLR_COD_SERVICE_CLASS = 0x04;
constexpr UINT8 GAP_SET_COD_ALL = 0x08;
constexpr UINT8 GAP_INIT_COD = 0x0A;

constexpr UINT8 GAP_PAIRING_DISABLED = 0;
constexpr UINT8 GAP_PAIRING_ALLOWED = 1;

// Longest name GAP_FindAddrByName keeps (without its terminator).
constexpr int GAP_MAX_NAME_SEARCH_LEN = 127;

typedef void(tGAP_CALLBACK)(UINT16 event, void *p_data);
typedef void(tGAP_CONN_CALLBACK)(UINT16 gap_handle, UINT16 event);

struct tGAP_COD {
  UINT8 minor;
  UINT8 major;
  UINT16 service;
};

// Data of GAP_EVT_INQUIRY_COMPLETE: 0 or GAP_ERR_PROCESSING, and the number of responses.
struct tGAP_INQ_CMPL {
  UINT16 status;
  UINT8 num_results;
};

// Data of GAP_EVT_FIND_ADDR_COMPLETE.
struct tGAP_FINDADDR_RESULTS {
  UINT16 status;
  BD_ADDR bd_addr;
};

// ---- Start-up and trace
void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);

// ---- Local device
UINT16 GAP_ReadLocalDeviceInfo(void);
UINT16 GAP_ReadDeviceClass(tGAP_COD *p_cod);
UINT16 GAP_SetDeviceClass(tGAP_COD *p_cod, UINT8 cmd);

// ---- Inquiry, discovery, remote name
UINT16 GAP_StartInquiry(tBTM_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_results_cb, tGAP_CALLBACK *p_cmpl_cb);
UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS *p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK *p_results_cb);
UINT16 GAP_CancelInquiry(void);
UINT16 GAP_CancelPeriodicInquiry(void);
UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS *p_results);
UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS *p_results);
UINT16 GAP_StartDiscovery(tGAP_CALLBACK *p_cmpl_cb, const BD_ADDR p_rem_addr);
void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID *p_uuid_list, UINT16 num_attr,
                            const UINT16 *p_attr_list);
UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK *callback);
UINT16 GAP_FindAddrByName(const char *p_name, tBTM_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_addr_cb,
                          BD_ADDR bd_addr_found);

// ---- Scan modes and security
UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 window, UINT16 interval);
UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadConnectableMode(UINT16 *p_window, UINT16 *p_interval);
UINT16 GAP_ReadDiscoverableMode(UINT16 *p_window, UINT16 *p_interval);
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired);
void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[3]);
void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]);
tBTM_STATUS GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]);
BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO *p_cb_info);
void GAP_SetSecurityMode(UINT8 sec_mode);

// ---- Connection service
UINT16 GAP_ConnOpen(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK *p_cb);
UINT16 GAP_ConnClose(UINT16 gap_handle);
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32 *p_rx_queue_count);
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR **pp_buf);
UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR *p_buf);
UINT16 GAP_ConnReconfig(UINT16 gap_handle, const tL2CAP_CFG_INFO *p_cfg);
UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout);
UINT8 *GAP_ConnGetRemoteAddr(UINT16 gap_handle);
UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle);
UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle);
