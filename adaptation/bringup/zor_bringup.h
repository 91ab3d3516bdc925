// The controller bring-up chain that runs between HCI Reset and the rest of the device
// manager's reset sequence: UART speed, local name, patch download, device address.
#pragma once
#include "bt_types.h"
#include "btm_api.h"
#include "zor_hcisu.h"
#include "zor_main.h"

constexpr const char ZOR_PATCH_FOLDER[] = "/system/bin/";
constexpr const char ZOR_DEFAULT_PATCHFILE[] = "/system/bin/patchfile.hcd";
constexpr UINT8 ZOR_PATCH_FS_APP_ID = 20;
constexpr UINT32 ZOR_UART_CLOCK_48MHZ = 48000000;
constexpr UINT32 ZOR_BAUD_NEEDS_48MHZ = 3000000;
constexpr UINT16 ZOR_VSC_WRITE_UART_CLOCK = 0xFC45;
constexpr UINT16 ZOR_VSC_WRITE_BD_ADDR = 0xFC01;
constexpr UINT16 ZOR_APPL_STARTUP_EVT = 0x0100;

typedef void(tZOR_STEP_CBACK)(UINT8 status);

// The calls the chain makes outward; the defaults are the device manager's, the transport's,
// the UART's and the main loop's own. A test installs its recorder here.
struct tZOR_BRINGUP_OPS {
  void (*continue_reset)(void);
  tBTM_STATUS (*read_local_name)(tBTM_CMPL_CB *p_cb);
  tBTM_STATUS (*vendor_cmd)(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb);
  void (*hcisu_reconfig)(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cb);
  void (*userial_ioctl)(UINT8 port, UINT8 op, UINT16 *p_data);
  BOOLEAN (*fexists)(const char *path);
  void (*signal_semaphore)(tZOR_SEMAPHORE *sem);
  int (*soft_onoff_enabled)(void);
};
const tZOR_BRINGUP_OPS &zor_bringup_default_ops(void);
// nullptr restores the defaults; the table must outlive its use.
void zor_bringup_set_ops(const tZOR_BRINGUP_OPS *p_ops);

extern const UINT32 baud_to_userial_idx_tbl[16];

void zor_main_post_reset_init(void);
void zor_main_reconfigure_baud(tZOR_STEP_CBACK *p_cb);
void zor_main_baud_reconfig_cback_1(UINT8 status);
void zor_main_rln_cplt(void *p_name);
void zor_main_patchram_cback(UINT8 status);
void zor_main_baud_reconfig_cback_2(UINT8 status);
BOOLEAN zor_main_findpatch(const char *prefix);
BOOLEAN zor_main_slave_exception(const BD_ADDR bd_addr);
void set_target_baud(UINT32 baud, tZOR_STEP_CBACK *p_cb);
void set_target_baud_done(UINT8 status);
void zor_main_reset_cmpt_notify(UINT8 status);
// Back to the first-call state (tests).
void zor_main_bringup_reset_notify_count(void);
