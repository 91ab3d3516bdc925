/*
 * Defines what a patch download passes around: the events that drive it, the states that decide
 * which events count, and the one control block that holds the running download. Calls to the
 * loader and the file call-outs go through a table of function pointers, and their answers come
 * back as events to bta_prm_hdl_event. As there is a single block, starting a download replaces
 * the one before it.
 */
#pragma once
#include "bta_prm_api.h"
#include "bta_sys.h"
#include "kxc7700_prm.h"

constexpr UINT16 BTA_PRM_API_PATCHRAM_EVT = BTA_SYS_EVT_START(BTA_ID_PRM);
constexpr UINT16 BTA_PRM_CI_OPEN_EVT = BTA_PRM_API_PATCHRAM_EVT + 1;
constexpr UINT16 BTA_PRM_CI_READ_HDR_EVT = BTA_PRM_API_PATCHRAM_EVT + 2;
constexpr UINT16 BTA_PRM_CI_READ_EVT = BTA_PRM_API_PATCHRAM_EVT + 3;
constexpr UINT16 BTA_PRM_LDR_CONTINUE_EVT = BTA_PRM_API_PATCHRAM_EVT + 4;
constexpr UINT16 BTA_PRM_LDR_COMPLETE_EVT = BTA_PRM_API_PATCHRAM_EVT + 5;
constexpr UINT16 BTA_PRM_LDR_ABORT_EVT = BTA_PRM_API_PATCHRAM_EVT + 6;

constexpr UINT8 BTA_PRM_ST_IDLE = 0;
constexpr UINT8 BTA_PRM_ST_OPENING = 1;
constexpr UINT8 BTA_PRM_ST_READING = 2;
// The loader is being set up, holds a piece or is launching; the next step waits for its event.
constexpr UINT8 BTA_PRM_ST_LOADING = 3;

struct tBTA_PRM_API_PATCHRAM {  // behind the BT_HDR
  tBTA_PRM_CBACK *p_cb;
  char *p_name;  // a GKI buffer holding a copy, or null
  UINT8 fs_app_id;
  UINT32 address;
};

struct tBTA_PRM_CB {
  tBTA_PRM_CBACK *p_cb;
  UINT32 file_size;
  // Counts record headers as well as their data, so that it can be compared with file_size to find
  // the end.
  UINT32 bytes_read;
  UINT32 address;
  int fd;
  UINT8 *p_buf;
  UINT16 buf_len;
  UINT8 state;
  UINT8 fs_app_id;
  UINT8 internal_patch;
  UINT8 format;
};
extern tBTA_PRM_CB bta_prm_cb;
extern const tBTA_SYS_REG bta_prm_reg;

BOOLEAN bta_prm_hdl_event(BT_HDR *p_msg);
void bta_lower_level_prm_cback(UINT8 status, UINT32 addr, UINT32 len);

// Seam: the loader and the file call-outs. Production runs the defaults; a test installs
// its own table at run time (null restores them).
struct tBTA_PRM_OPS {
  void (*ldr_init)(tKXC7700_PRM_CBACK *p_cb, BOOLEAN internal, UINT32 addr, UINT8 format);
  BOOLEAN (*ldr_load)(const UINT8 *p_data, UINT32 len);
  BOOLEAN (*ldr_launch)(void);
  void (*fs_open)(const char *p_path, int oflags, UINT32 mode, UINT16 evt, UINT8 app_id);
  void (*fs_read)(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
  UINT16 (*fs_close)(int fd, UINT8 app_id);  // tBTA_FS_CO_STATUS
};
extern const tBTA_PRM_OPS bta_prm_default_ops;
void bta_prm_set_ops(const tBTA_PRM_OPS *p_ops);
