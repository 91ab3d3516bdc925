// The device manager's call-outs during Simple Pairing (BTU task): the local IO-capability
// reply with the glue's authentication-requirement rule, the peer's answer, the key
// upgrade and the compression buffers. Each IO-capability step is told to the framework.
#include "bta_dm_co.h"

#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"

// Settles what the local side says in Simple Pairing and hands out static compression buffers. A
// request takes its capability and out-of-band flag from the atomics in this object, then goes
// through the glue's rule, which reads the shared btui state under the glue lock, and ends as a
// signal. The peer's reply is recorded here and in that btui state, where its bonding bits can
// steer the rule on a later request.
tBTA_DM_CO_CFG bta_dm_co_cfg;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

// Simple Pairing authentication requirements (bit 0 MITM, bits 1-2 bonding).
constexpr UINT8 kAuthMitm = 0x01;
constexpr UINT8 kAuthDedicated = 0x02;
constexpr UINT8 kAuthBondBits = 0x06;
constexpr UINT8 kAuthGeneral = 0x04;

constexpr int kCompressSize = 26000;
UINT8 compress_opc[kCompressSize];
UINT8 compress_ops[kCompressSize];
UINT8 compress_fts[kCompressSize];
UINT8 compress_ftc[kCompressSize];

}  // namespace

// Settings 0 and 1 are returned as they are, whatever the stack proposed. With 2 or 4, an unknown
// device keeps the proposal, and a known one without dedicated bonding keeps only the proposed
// MITM bit and gets general bonding: proposed 0x03 becomes 0x05. With 4, a known device in
// dedicated bonding gets 3.
UINT8 btapp_dm_auth_req_rule(UINT8 cfg, UINT8 proposed, bool has_record, bool dd_bond) {
  const UINT8 dd = (cfg & kAuthGeneral) ? 3 : 2;
  if (cfg <= 1) return cfg;
  if (cfg == 2 || cfg == 4) {
    if (!has_record) return proposed;
    if (!dd_bond) return static_cast<UINT8>((proposed & kAuthMitm) | kAuthGeneral);
    return dd;
  }
  return dd_bond ? dd : proposed;
}

void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8 *p_io_cap, BOOLEAN *p_oob_data, UINT8 *p_auth_req) {
  UINT8 req;
  {
    // The lock covers only the reads of shared state; the inner block ends it before the signal is
    // built and sent.
    BTAPP_GLUE_LOCK();
    const bool has_record = btui_get_device_record(bd_addr) != nullptr;
    req = btapp_dm_auth_req_rule(btui_cfg.sp_auth_req, *p_auth_req, has_record, btui_cb.is_dd_bond != 0);
  }
  *p_auth_req = req;
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_IO_CAP_REQ, 9);
  std::memcpy(s.params.data(), bd_addr, BD_ADDR_LEN);
  s.params[6] = *p_io_cap;
  s.params[7] = *p_oob_data;
  s.params[8] = *p_auth_req;
  btapp_dm_send(s);
}

void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 auth_req) {
  {
    BTAPP_GLUE_LOCK();
    tBTUI_DEV_RECORD *r = btui_get_device_record(bd_addr);
    if (r != nullptr) r->io_cap = io_cap;
    // A reply without bonding bits leaves the stored bonding data alone. 0x04 refreshes address,
    // bits and capability but does not set is_dd_bond; 0x02 or 0x03 does, and nothing here clears
    // it again.
    if (auth_req & kAuthBondBits) {
      if (auth_req & kAuthDedicated) btui_cb.is_dd_bond = 1;
      std::memcpy(btui_cb.dd_bond_bd_addr, bd_addr, BD_ADDR_LEN);
      btui_cb.dd_bond_auth_req = auth_req & kAuthBondBits;
      btui_cb.dd_bond_io_cap = io_cap;
    }
  }
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_IO_CAP_RSP, 8);
  std::memcpy(s.params.data(), bd_addr, BD_ADDR_LEN);
  s.params[6] = io_cap;
  s.params[7] = auth_req;
  btapp_dm_send(s);
}

void btapp_dm_proc_lk_upgrade(const BD_ADDR, BOOLEAN *p_upgrade) {
  BTAPP_GLUE_LOCK();
  // Any other setting leaves the caller's choice untouched.
  if (btui_cfg.sp_auth_req == 0) *p_upgrade = FALSE;
}

void bta_dm_co_io_req(const BD_ADDR bd_addr, UINT8 *p_io_cap, BOOLEAN *p_oob_data, UINT8 *p_auth_req, BOOLEAN) {
  // The local capability is the core stack's (display with yes/no) unless a test sets
  // another; out-of-band data is not supported.
  *p_io_cap = bta_dm_co_cfg.io_cap.load();
  *p_oob_data = bta_dm_co_cfg.oob_data.load();
  const UINT8 forced = bta_dm_co_cfg.auth_req.load();
  // A forced value skips both the rule and the signal to the framework.
  if (forced != BTA_DM_CO_KEEP_AUTH_REQ) {
    *p_auth_req = forced;
    return;
  }
  btapp_dm_proc_io_req(bd_addr, p_io_cap, p_oob_data, p_auth_req);
}

void bta_dm_co_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, BOOLEAN, UINT8 auth_req) {
  bta_dm_co_cfg.rsp_io_cap = io_cap;
  bta_dm_co_cfg.rsp_auth_req = auth_req;
  btapp_dm_proc_io_rsp(bd_addr, io_cap, auth_req);
}

void bta_dm_co_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN *p_upgrade) { btapp_dm_proc_lk_upgrade(bd_addr, p_upgrade); }

// An unknown id returns FALSE with both outputs unwritten. The buffers are static, so two users of
// one id would share the same memory.
BOOLEAN bta_dm_co_get_compress_memory(UINT8 app_id, UINT8 **pp_buf, UINT32 *p_size) {
  UINT8 *p = nullptr;
  switch (app_id) {
    case 6: p = compress_opc; break;
    case 7: p = compress_ops; break;
    case 8: p = compress_fts; break;
    case 10: p = compress_ftc; break;
    default: return FALSE;
  }
  *pp_buf = p;
  *p_size = kCompressSize;
  return TRUE;
}

void btapp_dm_loc_oob(void) { LogMsg(kTrc | TRACE_TYPE_WARNING, "BTM_OOB_INCLUDED is FALSE!!(btapp_dm_loc_oob)"); }
void btapp_dm_rmt_oob_reply(void) { LogMsg(kTrc | TRACE_TYPE_WARNING, "calling bta_dm_ci_rmt_oob"); }
