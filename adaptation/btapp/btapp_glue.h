// What the APPL task calls in the application glue, the application layer and the
// test-mode interface.
#pragma once
#include <atomic>

#include "bt_types.h"

// A message of the APPL task's mailbox 0 (the glue's call-backs post them).
typedef BT_HDR tBTAPP_APPL_MSG;

// Records one call of a glue function that is not built yet.
void btapp_interim_trace(const char *fn);

// ---- Device management glue
void btapp_dm_init(void);
void btapp_dm_enable_bt(void);
void btapp_dm_disable_bt(void);
extern UINT8 btapp_dm_testmode_cb;
UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *p_msg);
// BTU message class on which the glue has the BTU task reset the controller.
constexpr UINT16 BTAPP_DM_BTU_RESET_EVT = 0x7E00;

// ---- HCI utilities
void btapp_hciutils_init(void);
void btapp_hciutils_sendhcievent(UINT8 code, UINT8 *p_params, UINT8 len);
void btapp_hciutils_sendhcicommand(UINT16 opcode, UINT8 *p_params, UINT8 len);

// ---- Media glue
void btapp_av_enable(BOOLEAN enable);
UINT8 BTAPP_AvHandleEvents(tBTAPP_APPL_MSG *p_msg);
extern std::atomic<UINT32> POLL_INTERVAL_NSEC;

// ---- Profile modules
void btapp_dg_init(void);
void btapp_dg_disable(void);
void btapp_ag_enable(void);
void btapp_ag_disable(void);
UINT8 BTAPP_AgHandleEvents(tBTAPP_APPL_MSG *p_msg);
// Sets the SCO loopback flag (previous flag to *p_previous); non-zero when the loopback
// command is to be sent at once.
UINT8 btui_ag_setloopback(BOOLEAN on, int *p_previous);
void btapp_opc_init(void);
void btapp_ops_init(void);
void btapp_fts_init(void);
void btapp_fts_disable(void);
void btapp_pr_init(void);
void btapp_sc_init(void);
void btapp_sc_disable(void);
void btapp_hh_init(void);
void btapp_hh_disable(void);
void btapp_bts_init(void);
void btapp_fm_init(void);
void btapp_fm_disable(void);
void btapp_fmtx_init(void);
void btapp_fmtx_disable(void);
void btapp_vorpo_init(void);
void btapp_startup(void);

// ---- Later glue the device-management glue calls
void btapp_hh_remove_device(const BD_ADDR bd_addr);
// The RFCOMM server channel of a framework channel number; -1 when there is none.
int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_chan);
UINT32 bts_register_sdp_ops(UINT8 scn, const char *p_name);
UINT32 bts_register_sdp_pbs(UINT8 scn, const char *p_name);
UINT32 bts_register_sdp_ftp(UINT8 scn, const char *p_name);
void btapp_fts_on_rx_enable(void);
// TRUE when an audio-gateway connection of that service id (5 headset, 6 hands-free) is
// open with the peer.
BOOLEAN btapp_ag_service_connected(const BD_ADDR bd_addr, UINT8 service_id);
void bta_av_co_set_av_streaming(UINT32 state);
void btapp_conf_set_local_did(void);

// ---- Application layer
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);
void BTA_OpcDisable(void);
void BTA_OpsDisable(void);
void BTA_PrDisable(void);

// ---- Test mode
int VEX_TestmodeInit(void);
UINT8 VEX_TstHandleTestModeEvent(BT_HDR *p_msg, UINT8 *p_testmode_cb);
UINT8 ZOR_TstHandleHciCbackEvent(BT_HDR *p_msg);
