// interim: bta_dm_co_io_req/io_rsp/lk_upgrade answer from bta_dm_co_cfg (display with yes/no, no OOB data, no key upgrade); the glue that asks the framework is not built yet.
#include "bta_dm_co.h"

tBTA_DM_CO_CFG bta_dm_co_cfg;

void bta_dm_co_io_req(const BD_ADDR, UINT8 *p_io_cap, BOOLEAN *p_oob_data, UINT8 *p_auth_req, BOOLEAN) {
  *p_io_cap = bta_dm_co_cfg.io_cap.load();
  *p_oob_data = bta_dm_co_cfg.oob_data.load();
  const UINT8 auth = bta_dm_co_cfg.auth_req.load();
  if (auth != BTA_DM_CO_KEEP_AUTH_REQ) *p_auth_req = auth;
}

void bta_dm_co_io_rsp(const BD_ADDR, UINT8 io_cap, BOOLEAN, UINT8 auth_req) {
  bta_dm_co_cfg.rsp_io_cap = io_cap;
  bta_dm_co_cfg.rsp_auth_req = auth_req;
}

void bta_dm_co_lk_upgrade(const BD_ADDR, BOOLEAN *p_upgrade) { *p_upgrade = bta_dm_co_cfg.upgrade.load(); }
