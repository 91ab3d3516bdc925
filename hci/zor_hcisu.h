// The HCI transport task's binding: the transport function table and configuration.
#pragma once
#include "bt_types.h"

struct tHCISU_CFG {
  UINT8 port;
  UINT8 baud;       // tUSERIAL_BAUD index
  UINT16 fmt;       // data-format flags
  UINT32 flags;     // bit 0 hardware flow control, bit 1 pass-through
};
constexpr UINT32 HCISU_CFG_FLAG_FLOW_CTRL = 0x00000001;
constexpr UINT32 HCISU_CFG_FLAG_PASS_THRU = 0x00000002;

typedef void(tHCISU_RECFG_CBACK)(UINT8 status);

// The transport's six slots; an empty slot is skipped.
struct tHCISU_IF {
  void (*init)(UINT8 btu_task, UINT8 hci_task, UINT16 serial_evt);
  BOOLEAN (*open)(const tHCISU_CFG *p_cfg);
  void (*close)(void);
  BOOLEAN (*send)(BT_HDR *p_msg);
  UINT32 (*handle_event)(UINT16 event);
  void (*recfg)(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback);
};

extern const tHCISU_IF hcisu_h4;
extern const tHCISU_CFG zor_hcisu_h4_cfg;
// Bound by BootEntry before the tasks start.
extern const tHCISU_IF *p_hcisu_if;
extern const tHCISU_CFG *p_hcisu_cfg;
