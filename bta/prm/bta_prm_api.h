// The application layer's patch download: reads a patch file (or the built-in image) and
// feeds it to the controller's patch-RAM loader.
#pragma once
#include "bt_types.h"

typedef void(tBTA_PRM_CBACK)(UINT8 status);  // 0 loaded, 1 failed

constexpr UINT16 BTA_PRM_HCD_BUF_LEN = 260;
constexpr UINT16 BTA_PRM_RAW_BUF_LEN = 250;

void BTA_PatchRam(tBTA_PRM_CBACK *p_cb, const char *p_name, UINT8 fs_app_id, UINT32 address);
