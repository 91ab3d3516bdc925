// Call-outs of the device manager to the platform for Secure Simple Pairing (they live in
// the glue): the local IO capabilities, the peer's, and whether a key may be upgraded.
#pragma once
#include <atomic>

#include "bt_types.h"

void bta_dm_co_io_req(const BD_ADDR bd_addr, UINT8 *p_io_cap, BOOLEAN *p_oob_data, UINT8 *p_auth_req,
                      BOOLEAN is_orig);
void bta_dm_co_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, BOOLEAN oob_data, UINT8 auth_req);
void bta_dm_co_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN *p_upgrade);

// What the call-outs answer; a test or a tool may set them from another thread.
constexpr UINT8 BTA_DM_CO_KEEP_AUTH_REQ = 0xFF;  // leave the core stack's requirement
struct tBTA_DM_CO_CFG {
  std::atomic<UINT8> io_cap{1};     // display with yes/no
  std::atomic<BOOLEAN> oob_data{0};
  std::atomic<UINT8> auth_req{BTA_DM_CO_KEEP_AUTH_REQ};
  std::atomic<BOOLEAN> upgrade{0};
  // The peer's answer last reported to bta_dm_co_io_rsp.
  std::atomic<UINT8> rsp_io_cap{0xFF};
  std::atomic<UINT8> rsp_auth_req{0xFF};
};
extern tBTA_DM_CO_CFG bta_dm_co_cfg;
