// The patch download module (module id 35): reads a patch file through the file call-outs
// (or takes the loader's built-in image) and feeds it to the controller's patch-RAM loader.
#pragma once
#include "bt_types.h"

typedef void(tBTA_PRM_CBACK)(UINT8 status);  // 0 loaded, 1 failed

constexpr UINT16 BTA_PRM_HCD_BUF_LEN = 260;
constexpr UINT16 BTA_PRM_RAW_BUF_LEN = 250;

// p_name null: the built-in patch. RAM address 0: the loader's default.
void BTA_PatchRam(tBTA_PRM_CBACK *p_cb, const char *p_name, UINT8 fs_app_id, UINT32 address);
