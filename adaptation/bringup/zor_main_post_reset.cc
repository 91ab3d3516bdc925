// The controller bring-up chain after HCI Reset: UART speed, local name, patch choice and
// download, UART speed again, device address; then the device manager's reset goes on.
// Each step starts from the completion of the one before, on the BTU task.
#include <dirent.h>

#include <cstring>

#include "android_log.h"
#include "bt_trace.h"
#include "bta_prm_api.h"
#include "btm_api.h"
#include "gki.h"
#include "platform_path.h"
#include "scru.h"
#include "userial.h"
#include "vex_cfg.h"
#include "zor_bringup.h"
#include "zor_hcisu.h"
#include "zor_main.h"

// The position is what goes to the transport, not the rate: 115200 is index 7 and 921600 is index
// 10.
const UINT32 baud_to_userial_idx_tbl[16] = {300,    600,    1200,   2400,    9600,    19200,   57600,   115200,
                                            230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
// The folder takes 12 characters, so the longest accepted name, 112, needs 12 + 112 + 1 = 125 of
// the 128 bytes.
constexpr size_t kPatchNameSlack = 16;  // the folder and room to spare in patch_file

// The do/while form makes the macro a single statement, which the unbraced if/else in
// zor_main_rln_cplt depends on.
#define APPL_TRACE(type, ...)                                                     \
  do {                                                                            \
    if (bt_trace_enabled(appl_trace_level, (type))) LogMsg(kTrc | (type), __VA_ARGS__); \
  } while (0)

constexpr UINT8 zor_main_slave_exception_tbl[][3] = {
    {0x00, 0x02, 0xC7}, {0x00, 0x1C, 0xA4}, {0x00, 0x18, 0x13}, {0x00, 0x1D, 0x82}, {0x00, 0x0E, 0x9F},
};

// Counts calls of zor_main_reset_cmpt_notify, failed ones included.
int reset_count;

// Filled by position, so the order must follow the members of tZOR_BRINGUP_OPS.
constexpr tZOR_BRINGUP_OPS kDefaultOps = {
    BTM_ContinueReset, BTM_ReadLocalDeviceNameFromController, BTM_VendorSpecificCommand, zor_hcisu_reconfig,
    USERIAL_Ioctl,     zor_main_fexists,                      zor_signal_semaphore,      vex_cfg_is_soft_onoff_enabled,
};
const tZOR_BRINGUP_OPS *ops = &kDefaultOps;

// Goes on whatever the command's result was; a refused address doesn't stop the reset.
void write_bda_cback(tBTM_VSC_CMPL *) { ops->continue_reset(); }

// Last step of the chain. Each path leads to continue_reset exactly once: directly for an all-zero
// address or a command that wasn't started, otherwise from write_bda_cback.
void address_step() {
  const UINT8 *a = zor_appl_cfg.local_bd_addr;
  static const BD_ADDR kZero = {0};
  if (std::memcmp(a, kZero, 6) == 0) {
    ops->continue_reset();
    return;
  }
  APPL_TRACE(TRACE_TYPE_DEBUG, "Setting local bd addr to %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3],
             a[4], a[5]);
  BD_ADDR hci_order;
  // HCI carries an address with its least significant byte first, so 43:25:01:02:03:04 goes out as
  // 04 03 02 01 25 43.
  scru_flip_bda(hci_order, a);
  if (ops->vendor_cmd(ZOR_VSC_WRITE_BD_ADDR, 6, hci_order, write_bda_cback) != BTM_CMD_STARTED)
    ops->continue_reset();  // not sent: its completion never comes
}

}  // namespace

const tZOR_BRINGUP_OPS &zor_bringup_default_ops(void) { return kDefaultOps; }

void zor_bringup_set_ops(const tZOR_BRINGUP_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &kDefaultOps; }

// Runs the chain only in state 0; in any other state the device manager's reset continues at once.
void zor_main_post_reset_init(void) {
  if (zor_appl_cb.state != 0) {
    ops->continue_reset();
    return;
  }
  zor_main_reconfigure_baud(zor_main_baud_reconfig_cback_1);
}

// Calls p_cb itself when there is nothing to change and otherwise hands it to the transport, so
// the chain goes on either way. p_cb may therefore run before this function returns.
void zor_main_reconfigure_baud(tZOR_STEP_CBACK *p_cb) {
  const UINT32 baud = zor_appl_cfg.baud;
  if (baud == 0) {
    p_cb(0);
    return;
  }
  int idx = -1;
  for (int i = 0; i < 16; ++i)
    if (baud_to_userial_idx_tbl[i] == baud) idx = i;
  if (idx < 0) {
    APPL_TRACE(TRACE_TYPE_ERROR, "Unsupported baud rate: %i", static_cast<int>(baud));
    // Clearing the rate also makes the second pass, after the patch download, skip the speed
    // change.
    zor_appl_cfg.baud = 0;
    p_cb(0);
    return;
  }
  UINT32 clock = zor_appl_cfg.uart_clock;
  APPL_TRACE(TRACE_TYPE_DEBUG, "Reconfiguring HCI transport: baud=%i, clock_rate=%i", static_cast<int>(baud),
             static_cast<int>(clock));
  // Of the table's rates only 4000000 is above the limit. The local clock changes, while
  // zor_appl_cfg.uart_clock keeps its value.
  if (baud > ZOR_BAUD_NEEDS_48MHZ) {
    clock = ZOR_UART_CLOCK_48MHZ;
    APPL_TRACE(TRACE_TYPE_DEBUG, "Reconfiguring HCI transport New Changes : baud=%i, clock_rate=%i",
               static_cast<int>(baud), static_cast<int>(clock));
    APPL_TRACE(TRACE_TYPE_DEBUG, "Change UART controller's clock source to 48MHz for supporting baud-rate over 3Mbps ");
    UINT8 one = 1;
    // Sent before the speed change, because the new rate relies on the 48 MHz clock. There is no
    // completion callback, and the result isn't checked.
    ops->vendor_cmd(ZOR_VSC_WRITE_UART_CLOCK, 1, &one, nullptr);
  }
  UINT8 params[HCISU_RECFG_PARAM_LEN] = {};
  params[0] = static_cast<UINT8>(idx);
  // Byte 0 carries the table index and the clock rate starts at byte 4; the bytes between stay
  // zero.
  UINT8 *pc = params + 4;
  UINT32_TO_STREAM(pc, clock);
  ops->hcisu_reconfig(HCISU_RECFG_BAUD, params, p_cb);
}

void zor_main_baud_reconfig_cback_1(UINT8) {
  // If the read wasn't started, no completion will come, so the next step is called directly with
  // no name and falls back to the default patch file.
  if (ops->read_local_name(zor_main_rln_cplt) != BTM_CMD_STARTED) zor_main_rln_cplt(nullptr);
}

void zor_main_rln_cplt(void *p_name) {
  const char *name = static_cast<const char *>(p_name);
  if (name != nullptr)
    APPL_TRACE(TRACE_TYPE_DEBUG, "%s: input local name for patch download [%s], len %d", __func__, name,
               static_cast<int>(std::strlen(name)));
  else
    APPL_TRACE(TRACE_TYPE_DEBUG, "%s: p_name is NULL", __func__);

  // The choice is stored in the shared record, so if the chain runs again, patch_file is no longer
  // empty and the earlier choice counts as an override.
  if (zor_appl_cfg.patch_file[0] != '\0') {
    LogMsg(kTrc | TRACE_TYPE_API, "%s: patchfile over-ride %s", __func__, zor_appl_cfg.patch_file);
  } else if (name == nullptr) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "Unable to determine chip id.  Using default patchfile...");
    std::snprintf(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), "%s", ZOR_DEFAULT_PATCHFILE);
  } else if (!zor_main_findpatch(name)) {
    LogMsg(kTrc | TRACE_TYPE_API, "%s: Could not open %s%s*.hcd. Using default patchfile...", __func__,
           ZOR_PATCH_FOLDER, name);
    std::snprintf(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), "%s", ZOR_DEFAULT_PATCHFILE);
  }

  if (ops->fexists(zor_appl_cfg.patch_file)) {
    APPL_TRACE(TRACE_TYPE_DEBUG, "%s: Downloading patchfile %s", __func__, zor_appl_cfg.patch_file);
    BTA_PatchRam(zor_main_patchram_cback, zor_appl_cfg.patch_file, ZOR_PATCH_FS_APP_ID, zor_appl_cfg.patch_addr);
  } else {
    APPL_TRACE(TRACE_TYPE_DEBUG, "%s: Unable to open patchfile. Skipping patchfile download.", __func__);
    APPL_TRACE(TRACE_TYPE_EVENT, "%s: status=%i", "zor_main_patchram_cback", 1);
    // Without a download the controller hasn't restarted and keeps its speed, so the second speed
    // change is skipped.
    address_step();
  }
}

// Takes the first directory entry that starts with prefix and ends in ".hcd"; which one that is
// depends on readdir's order. On success the path is in zor_appl_cfg.patch_file; on FALSE that
// field is unchanged.
BOOLEAN zor_main_findpatch(const char *prefix) {
  LogMsg(kTrc | TRACE_TYPE_API, "zor try to find prefix [%s] config file in this phone", prefix);
  std::string dir_path = platform_path(ZOR_PATCH_FOLDER);
  DIR *dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "Could not open %s", ZOR_PATCH_FOLDER);
    return FALSE;
  }
  const size_t plen = std::strlen(prefix);
  BOOLEAN found = FALSE;
  while (struct dirent *e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    // n < 4 is tested first because e->d_name + n - 4 would otherwise point before the name.
    if (n < 4 || std::strncmp(e->d_name, prefix, plen) != 0 || std::strcmp(e->d_name + n - 4, ".hcd") != 0)
      continue;
    APPL_TRACE(TRACE_TYPE_DEBUG, "Found patchfile: %s%s", ZOR_PATCH_FOLDER, e->d_name);
    if (n + kPatchNameSlack > VEX_CFG_PATCH_FILE_LEN) {
      LogMsg(kTrc | TRACE_TYPE_ERROR, "Invalid patchfile name (too long). Using default patchfile...");
    } else {
      std::snprintf(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), "%s%s", ZOR_PATCH_FOLDER, e->d_name);
      found = TRUE;
    }
    // The search ends at the first match even when its name was too long, and the caller then uses
    // the default file.
    break;
  }
  closedir(dir);
  return found;
}

void zor_main_patchram_cback(UINT8 status) {
  APPL_TRACE(TRACE_TYPE_EVENT, "%s: status=%i", __func__, status);
  if (status != 0) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "%s: patch download of %s failed", __func__, zor_appl_cfg.patch_file);
    // After a failed download the speed steps are skipped, but the address is still written and
    // the reset goes on.
    address_step();
    return;
  }
  if (zor_appl_cfg.baud != 0) {
    // The patched controller restarts at its default speed.
    UINT16 idx = USERIAL_BAUD_115200;
    // The host port must drop to the same speed before the next command, or the controller
    // couldn't read the request to speed up again.
    ops->userial_ioctl(USERIAL_PORT_1, USERIAL_OP_BAUD_WR, &idx);
  }
  zor_main_reconfigure_baud(zor_main_baud_reconfig_cback_2);
}

void zor_main_baud_reconfig_cback_2(UINT8) { address_step(); }

// Compares only the first three bytes of the address, in the order they are stored, with the
// table.
BOOLEAN zor_main_slave_exception(const BD_ADDR bd_addr) {
  for (const auto &oui : zor_main_slave_exception_tbl)
    if (std::memcmp(bd_addr, oui, 3) == 0) return TRUE;
  return FALSE;
}

// Byte 0 is where zor_main_reconfigure_baud puts a table index, so baud must be such an index and
// not a rate: pass 7 for 115200. The cast keeps only its low 8 bits.
void set_target_baud(UINT32 baud, tZOR_STEP_CBACK *p_cb) {
  APPL_TRACE(TRACE_TYPE_DEBUG, "set_target_baud( baud: %d )", static_cast<int>(baud));
  UINT8 params[HCISU_RECFG_PARAM_LEN] = {};
  params[0] = static_cast<UINT8>(baud);
  UINT8 *pc = params + 4;
  UINT32_TO_STREAM(pc, zor_appl_cfg.uart_clock);
  ops->hcisu_reconfig(HCISU_RECFG_BAUD, params, p_cb);
}

// Signals the shutdown semaphore whatever the status, so a failed speed change doesn't leave a
// waiter blocked.
void set_target_baud_done(UINT8 status) {
  APPL_TRACE(TRACE_TYPE_EVENT, "Target baudrate is reset: status: %d", status);
  ops->signal_semaphore(&zor_appl_cb.shutdown_semaphore);
}

void zor_main_reset_cmpt_notify(UINT8 status) {
  // The count goes up before status is looked at, so a failed first call uses up the start-up: a
  // later success only reaches the error log.
  if (reset_count++ == 0 && status == 0) {
    if (ops->soft_onoff_enabled())
      __android_log_print(ANDROID_LOG_DEBUG, "VEX-SERVER",
                          "zor_main_reset_cmpt_notify: soft_onoff_enabled. Automatically shall enter low power mode.\n");
    else
      GKI_send_event(GKI_TASK_APPL, ZOR_APPL_STARTUP_EVT);
    if (tZOR_RESET_CMPL_CBACK *cb = zor_appl_cfg.reset_cmpl_cb) {
      // Cleared before the call so that the callback runs once, and one that it installs itself
      // isn't wiped afterwards.
      zor_appl_cfg.reset_cmpl_cb = nullptr;
      cb(0);
    }
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, "VEX-SERVER", "%s: ############################################", __func__);
  __android_log_print(ANDROID_LOG_ERROR, "VEX-SERVER", "%s: status = %d, reset_count = %d\n", __func__, status,
                      reset_count);
  __android_log_print(ANDROID_LOG_ERROR, "VEX-SERVER", "%s: ############################################", __func__);
}

void zor_main_bringup_reset_notify_count(void) { reset_count = 0; }
