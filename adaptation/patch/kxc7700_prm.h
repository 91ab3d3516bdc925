// The controller's patch-RAM loader: starts the download mini-driver, writes the patch
// (command records or raw RAM pieces) and launches it, all through vendor commands on the
// BTU task.
#pragma once
#include "bt_types.h"

// Loader results given to the caller's call-back.
constexpr UINT8 KXC7700_PRM_STS_CONTINUE = 0;  // ready for (more) data
constexpr UINT8 KXC7700_PRM_STS_COMPLETE = 1;  // patch launched
constexpr UINT8 KXC7700_PRM_STS_ABORT = 2;     // failed
// status, then for an external piece: the RAM address where it began and its length.
typedef void(tKXC7700_PRM_CBACK)(UINT8 status, UINT32 addr, UINT32 len);

// Loader states.
constexpr UINT8 KXC7700_PRM_ST_IDLE = 0;
constexpr UINT8 KXC7700_PRM_ST_INITIALIZING = 1;
constexpr UINT8 KXC7700_PRM_ST_INITIALIZING_DONE = 2;
constexpr UINT8 KXC7700_PRM_ST_LOADING_DATA = 3;
constexpr UINT8 KXC7700_PRM_ST_LOADING_DATA_DONE = 4;
constexpr UINT8 KXC7700_PRM_ST_LAUNCHING_RAM = 5;

constexpr UINT8 KXC7700_PRM_FORMAT_HCD = 1;  // command records: u16 opcode LE, u8 length, parameters
constexpr UINT8 KXC7700_PRM_FORMAT_BIN = 0;  // raw bytes written to RAM
constexpr UINT32 KXC7700_PRM_DEFAULT_ADDR = 0x85D00;
constexpr UINT16 KXC7700_PRM_MAX_RAW_PIECE = 250;
constexpr UINT8 KXC7700_PRM_RECORD_HDR_LEN = 3;

constexpr UINT16 KXC7700_VSC_DOWNLOAD_MINIDRV = 0xFC2E;
constexpr UINT16 KXC7700_VSC_WRITE_RAM = 0xFC4C;
constexpr UINT16 KXC7700_VSC_LAUNCH_RAM = 0xFC4E;

void KXC7700_PrmInit(tKXC7700_PRM_CBACK *p_cb, BOOLEAN use_internal, UINT32 addr, UINT8 format);
BOOLEAN KXC7700_PrmLoadData(const UINT8 *p_data, UINT32 len);
BOOLEAN KXC7700_PrmLaunchRam(void);
UINT8 KXC7700_PRM_Get_State(void);
void KXC7700_PRM_Reset_H5(void);

// The built-in image (command records, ending in a launch record).
extern const UINT8 *const kxc7700_patchram;
extern const UINT16 kxc7700_patch_ram_length;
extern const UINT8 kxc7700_patchram_format;
extern const char kxc7700_patchram_version[];
