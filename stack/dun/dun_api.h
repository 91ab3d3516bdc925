// The serial-port profile core (serial port, dial-up networking, fax, LAN access): the
// service record, the search of a peer's record, and the RFCOMM ports of such a service
// with its security requirements.
#pragma once
#include "bt_types.h"
#include "port_api.h"
#include "sdp_api.h"

// Options of a record and a search result.
constexpr UINT16 DUN_OPT_AUDIO = 0x0001;   // audio feedback support
constexpr UINT16 DUN_OPT_CLASS1 = 0x0002;  // fax class 1
constexpr UINT16 DUN_OPT_CLASS20 = 0x0004; // fax class 2.0
constexpr UINT16 DUN_OPT_CLASS2 = 0x0008;  // fax class 2

constexpr UINT8 DUN_SUCCESS = 0;
constexpr UINT8 DUN_FAIL = 1;

// found, server channel, service name (not terminated; an empty text when none), its
// length, options.
typedef void(tDUN_FIND_CBACK)(BOOLEAN found, UINT8 scn, char *p_name, UINT16 name_len, UINT16 options);

void DUN_Init(void);
UINT8 DUN_AddRecord(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 options, UINT32 sdp_handle);
UINT8 DUN_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                      tDUN_FIND_CBACK *p_cback);
UINT8 DUN_Connect(UINT16 service_uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                  UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cback);
UINT8 DUN_Listen(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                 UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cback);
UINT8 DUN_Close(UINT16 handle);
UINT8 DUN_Shutdown(UINT16 handle);

// The search's completion (the SDP client's callback), exposed for the fuzz target.
void dun_sdp_cback(UINT16 status);
