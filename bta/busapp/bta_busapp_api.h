// The picture-push exchange: one application on two phones finds the other by a hash of its
// name in the extended inquiry response, confirms it over an L2CAP channel "BUS", and then
// each side's object push client pushes to the other side's object push server.
#pragma once
#include "bt_types.h"
#include "bta_ops_api.h"  // the object formats

constexpr size_t BTA_BUSAPP_NAME_LEN = 64;
constexpr size_t BTA_BUSAPP_DATA_LEN = 64;
constexpr size_t BTA_BUSAPP_PEER_NAME_LEN = 248;
constexpr size_t BTA_BUSAPP_OBJ_NAME_LEN = 64;
constexpr size_t BTA_BUSAPP_SEND_NAME_LEN = 256;

enum : UINT8 {
  BTA_BUSAPP_ENABLE_EVT = 0,
  BTA_BUSAPP_SEARCH_START_EVT = 1,
  BTA_BUSAPP_FOUND_EVT = 2,
  BTA_BUSAPP_SEARCH_COMP_EVT = 3,
  BTA_BUSAPP_CONNECTING_EVT = 4,
  BTA_BUSAPP_CONNECTED_EVT = 5,
  BTA_BUSAPP_DISCONNECTED_EVT = 6,
  BTA_BUSAPP_CL_PROGRESS_EVT = 7,
  BTA_BUSAPP_SR_PROGRESS_EVT = 8,
  BTA_BUSAPP_CL_MOVE_CH_EVT = 9,
  BTA_BUSAPP_SR_MOVE_CH_EVT = 10,
  BTA_BUSAPP_SENT_EVT = 11,
  BTA_BUSAPP_RECEIVED_EVT = 12,
  BTA_BUSAPP_ERROR_EVT = 13,
  BTA_BUSAPP_APP_DATA_EVT = 14,
};
typedef UINT8 tBTA_BUSAPP_EVT;

enum : UINT8 { BTA_BUSAPP_ERR_INTERNAL = 3, BTA_BUSAPP_ERR_EXCHANGE = 4 };

struct tBTA_BUSAPP_PEER {
  char name[BTA_BUSAPP_PEER_NAME_LEN];
  BD_ADDR bd_addr;
  INT32 rssi;  // FOUND only
};
struct tBTA_BUSAPP_OBJ {
  char name[BTA_BUSAPP_OBJ_NAME_LEN];
  UINT8 status;  // SENT: tBTA_OPC_STATUS
};
struct tBTA_BUSAPP_APP_DATA {
  UINT16 len;
  const UINT8 *p_data;
};
union tBTA_BUSAPP {
  tBTA_BUSAPP_PEER peer;
  tBTA_OP_PROGRESS prog;
  UINT8 move_ch;
  tBTA_BUSAPP_OBJ obj;
  UINT8 error;
  tBTA_BUSAPP_APP_DATA app_data;
};
// On the BTU task; the data is valid during the call only.
typedef void(tBTA_BUSAPP_CBACK)(tBTA_BUSAPP_EVT event, tBTA_BUSAPP *p_data);

// Results of the API: 0 done, 1 not registered (or refused), 2 out of resources.
enum : UINT8 { BTA_BUSAPP_OK = 0, BTA_BUSAPP_NOT_REG = 1, BTA_BUSAPP_NO_RESOURCE = 2 };

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK *p_cback, const char *p_name, const char *p_path,
                         UINT8 sec_mask);
UINT8 BTA_BusAppDeregister(UINT8 app_id);
UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 duration);
UINT8 BTA_BusAppDisconnect(UINT8 app_id);
UINT8 BTA_BusAppSendObject(UINT8 app_id, UINT8 format, const char *p_name);
UINT8 BTA_BusAppEnableServer(UINT8 app_id);
UINT8 BTA_BusAppDisableServer(UINT8 app_id);
UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 duration);
UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr);
UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8 *p_data, UINT16 len);

// How long a server (BTA_BusAppEnableServer) accepts pairing without asking the user.
void BTA_BusAppSetServerWindow(UINT32 ms);

// The application hash of a name (0xDEADBEEF for none).
UINT32 bta_busapp_get_hash(const char *p_name);
UINT32 bta_busapp_calculate_hash(UINT32 initval, const UINT8 *p, UINT32 len);
