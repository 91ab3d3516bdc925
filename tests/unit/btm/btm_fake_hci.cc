#include "btm_fake_hci.h"

#include <cstring>

#include "btu_int.h"
#include "hcicmds.h"

FakeHci fake_hci;
// btu_cb is the BTU layer's own, linked with the rest of the stack.

namespace {
// With fail_builders set, the caller gets FALSE and the command leaves no trace in cmds. The
// call-back slot is null for everything recorded through here.
BOOLEAN rec(UINT16 op, std::vector<UINT8> p = {}) {
  if (fake_hci.fail_builders) return FALSE;
  fake_hci.cmds.push_back({op, std::move(p), nullptr});
  return TRUE;
}
// A null pointer gives an empty vector whatever n is.
std::vector<UINT8> bytes(const UINT8 *p, size_t n) { return p ? std::vector<UINT8>(p, p + n) : std::vector<UINT8>{}; }
}  // namespace

BOOLEAN btsnd_hcic_reset(void) { return rec(0x0C03); }
BOOLEAN btsnd_hcic_read_buffer_size(void) { return rec(0x1005); }
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num, UINT16 sco_num) {
  // 16-bit values go low byte first, so an acl_len of 0x03FD is recorded as FD 03.
  return rec(0x0C33, {UINT8(acl_len), UINT8(acl_len >> 8), sco_len, UINT8(acl_num), UINT8(acl_num >> 8),
                      UINT8(sco_num), UINT8(sco_num >> 8)});
}
BOOLEAN btsnd_hcic_read_local_ver(void) { return rec(0x1001); }
BOOLEAN btsnd_hcic_read_bd_addr(void) { return rec(0x1009); }
BOOLEAN btsnd_hcic_read_local_features(void) { return rec(0x1003); }
BOOLEAN btsnd_hcic_write_dev_class(const DEV_CLASS c) { return rec(0x0C24, bytes(c, 3)); }
BOOLEAN btsnd_hcic_change_name(const UINT8 *name) {
  // The name must be null-terminated; its terminator is not recorded, and no padding is added.
  return rec(0x0C13, bytes(name, std::strlen(reinterpret_cast<const char *>(name))));
}
BOOLEAN btsnd_hcic_read_name(void) { return rec(0x0C14); }
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 f) { return rec(0x0C26, {UINT8(f), UINT8(f >> 8)}); }
BOOLEAN btsnd_hcic_write_page_tout(UINT16 t) { return rec(0x0C18, {UINT8(t), UINT8(t >> 8)}); }
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 m) { return rec(0x0C49, {m}); }
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) { return rec(0x0C3F, {first, last}); }
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR, BOOLEAN all) { return rec(0x0C0D, {UINT8(all)}); }
// Only the count is kept; addresses and keys are dropped.
BOOLEAN btsnd_hcic_write_stored_key(UINT8 n, const BD_ADDR *, const LINK_KEY *) { return rec(0x0C11, {n}); }
BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR, BOOLEAN all) { return rec(0x0C12, {UINT8(all)}); }
BOOLEAN btsnd_hcic_set_event_filter(UINT8 t, UINT8 c, const UINT8 *p, UINT8 n) {
  std::vector<UINT8> v{t, c};
  v.insert(v.end(), p, p + n);
  return rec(0x0C05, v);
}
BOOLEAN btsnd_hcic_set_event_mask(UINT8, const BT_EVENT_MASK m) { return rec(0x0C01, bytes(m, 8)); }
BOOLEAN btsnd_hcic_enable_test_mode(void) { return rec(0x1803); }
void btsnd_hcic_vendor_spec_cmd(BT_HDR *p_buf, UINT16 opcode, UINT8 len, const UINT8 *p_data,
                                tBTM_VSC_CMPL_CB *cb) {
  // Freed ahead of the failure check, so the buffer is consumed on both paths.
  GKI_freebuf(p_buf);
  if (fake_hci.fail_builders) return;
  // The OR supplies the vendor group bits: 0x0016 is recorded as 0xFC16, and an opcode already
  // carrying them is unchanged. cb is stored, not called.
  fake_hci.cmds.push_back({static_cast<UINT16>(0xFC00 | opcode), bytes(p_data, len), cb});
}

void btu_start_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 secs) {
  p_tle->event = type;
  // Keyed by entry address, so restarting a running timer replaces its seconds. Nothing counts
  // down.
  fake_hci.timers[p_tle] = secs;
}
// Stopping a timer that isn't running is harmless.
void btu_stop_timer(tGKI_TIMER_ENTRY *p_tle) { fake_hci.timers.erase(p_tle); }
void btu_hcif_flush_cmd_queue(void) { ++fake_hci.flushes; }
void zor_main_post_reset_init(void) { ++fake_hci.post_reset_calls; }
void l2cu_device_reset(void) {}
void l2c_link_processs_num_bufs(UINT16 n) { fake_hci.num_bufs = n; }
void l2cu_set_non_flushable_pbf(BOOLEAN) {}
void btu_hcif_send_cmd(UINT8, BT_HDR *p_buf) {
  // Takes ownership of the buffer without adding to cmds.
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}

// The trace function without the daemon's trace-level table.
// appl_trace_level comes from the trace layer, linked with the rest of the stack.
void LogMsg(uint32_t, const char *, ...) {}
