// What the process shell calls in the other subsystems: the task entries it creates,
// the protocol-layer initialisations of ZOR_InitStack, and the start/stop call-outs.
#pragma once
#include "bt_types.h"

// Task entries (GKI task ids 0..4).
void zor_hcisu_task(UINT32 param);
void btu_task(UINT32 param);
void ZOR_appl_task(UINT32 param);
void sbc_encode_task(UINT32 param);
void av_src_read_task(UINT32 param);

// Clears the BTU control block before the tasks exist.
void ZOR_Init(void);

// Protocol and object-exchange layers, in the order ZOR_InitStack calls them.
void RFCOMM_Init(void);
void DUN_Init(void);
void OBX_Init(void);
void BIP_Init(void);
void BTA_BicInit(void);
void GOEP_Init(void);
void BPP_Init(void);
void BNEP_Init(void);
void PAN_Init(void);
void A2D_Init(void);
void AVRC_Init(void);
void GAP_Init(void);
void SAP_Init(void);
void HID_HostInit(void);

// The application layer's hardware manager is told that a module is up or down.
typedef UINT8 tBTA_SYS_HW_MODULE;
void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module);

// Number of ACL links the device manager holds.
UINT16 BTM_GetNumAclLinks(void);
