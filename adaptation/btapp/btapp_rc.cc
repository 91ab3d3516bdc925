/*
 * Turns a remote controller's pass-through commands into key events on a uinput device.
 * btapp_rc_handler takes the AV module's events: an open claims an entry in btapp_rc_cb and a
 * close frees it, with the shared uinput_fd created before the first entry and destroyed after the
 * last. Remote commands go to passthrough, which maps the AVRCP code through key_map and writes
 * the key, unless a PLAY arrives while the stream is still opening. Such a PLAY is parked in the
 * entry's pending_play until btapp_rc_check_handle_pending_play replays or drops it.
 */
#include "btapp_rc.h"

#include <cstring>

#include "android_log.h"
#include "bta_av_api.h"
#include "btapp_av.h"
#include "properties.h"
#include "uinput.h"
#include "vex_av_codec.h"

tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
int uinput_fd = -1;

namespace {

constexpr const char *kTag = "VEX-BTAPP_RC";
constexpr UINT16 kEvSyn = 0, kEvKey = 1, kEvRel = 2;
constexpr UINT16 kBusBluetooth = 5;

struct tKEY_MAP {
  const char *name;
  UINT8 avrcp;
  UINT16 key;
};
// The null name ends the table. Both the lookup in passthrough and the key loop in uinput_create
// stop on it, so new rows go before it.
constexpr tKEY_MAP key_map[] = {
    {"PLAY", 0x44, 200},    {"STOP", 0x45, 166},   {"PAUSE", 0x46, 201},         {"FORWARD", 0x4B, 163},
    {"BACKWARD", 0x4C, 165}, {"REWIND", 0x48, 168}, {"FAST FORWARD", 0x49, 159}, {nullptr, 0, 0},
};

void rc_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rc_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_INFO, kTag, fmt, ap);
  va_end(ap);
}

void passthrough(UINT8 rc_handle, UINT8 rc_id, UINT8 key_state) {
  tBTAPP_RC_CB *p = rc_cb_get(rc_handle);
  if (p != nullptr && rc_id == BTAPP_RC_OP_PLAY &&
      (btapp_av_open_on_rc_running() || btui_av_cb.state == BTUI_AV_STATE_INCOMING || btapp_av_open_pending())) {
    // Only the press is queued. The release is swallowed too, because the replay produces its own
    // press and release.
    if (key_state == 0) {
      p->pending_play = 1;
      rc_log("handle_rc_passthrough_cmd: AVDT is not open, queuing the PLAY command");
    }
    return;
  }
  if (p != nullptr && rc_id == BTAPP_RC_OP_PAUSE && p->pending_play) {
    p->pending_play = 0;
    rc_log("handle_rc_passthrough_cmd: Clear the pending PLAY on PAUSE received");
    return;
  }
  const char *state = key_state == 0 ? "pressed" : "released";
  const tKEY_MAP *k = key_map;
  while (k->name != nullptr && k->avrcp != rc_id) ++k;
  if (k->name == nullptr) {
    rc_log("%s: AVRCP: unknown button 0x%02X %s\n", "handle_rc_passthrough_cmd", rc_id, state);
    return;
  }
  rc_log("%s: AVRCP: %s %s\n", "handle_rc_passthrough_cmd", k->name, state);
  if (uinput_fd < 0) return;
  char v[PROPERTY_VALUE_MAX];
  // The property defaults to "1", so keys flow when it is unset; any other value leaves the
  // command logged but not sent.
  property_get("service.zelk.bt.avrcp_pass_thru", v, "1");
  if (std::strcmp(v, "1") != 0) return;
  rc_log("AVRCP: Send key %d (%d) fd=%d\n", k->key, key_state == 0 ? 1 : 0, uinput_fd);
  // AVRCP's key_state runs opposite to the input value: PLAY with key_state 0 writes key 200 with
  // value 1, and key_state 1 writes value 0. The EV_SYN that follows completes the report, without
  // which readers would not get the key.
  send_event(uinput_fd, kEvKey, k->key, key_state == 0 ? 1 : 0);
  send_event(uinput_fd, kEvSyn, 0, 0);
}

}  // namespace

int btapp_rc_init(void) {
  rc_log("btapp_rc_init");
  std::memset(btapp_rc_cb, 0, sizeof(btapp_rc_cb));
  if (uinput_probe() == 0) return 0;
  rc_log("ERROR: uinput device is not in the system\n");
  return -1;
}

tBTAPP_RC_CB *rc_cb_get(UINT8 handle) {
  // The in_use test matters because freed entries are zeroed and would otherwise match handle 0.
  for (tBTAPP_RC_CB &c : btapp_rc_cb)
    if (c.in_use && c.rc_handle == handle) return &c;
  return nullptr;
}

tBTAPP_RC_CB *rc_cb_get_by_bdaddr(const BD_ADDR bd_addr) {
  for (tBTAPP_RC_CB &c : btapp_rc_cb)
    if (c.in_use && std::memcmp(c.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &c;
  return nullptr;
}

BOOLEAN rc_cb_isconnected(void) {
  for (const tBTAPP_RC_CB &c : btapp_rc_cb)
    if (c.in_use) return TRUE;
  return FALSE;
}

tBTAPP_RC_CB *rc_cb_alloc(UINT8 handle) {
  tBTAPP_RC_CB *p = rc_cb_get(handle);
  // A handle that already has an entry gets it back, wiped. Otherwise the free entry with the
  // highest index is taken, so the first connection lands in entry 2. With all entries taken the
  // result is null.
  for (int i = BTAPP_RC_NUM_CB - 1; p == nullptr && i >= 0; --i)
    if (!btapp_rc_cb[i].in_use) p = &btapp_rc_cb[i];
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(*p));
  p->in_use = 1;
  p->rc_handle = handle;
  rc_log("rc_cb_alloc: returning: %p\n", static_cast<void *>(p));
  return p;
}

void rc_cb_dealloc(UINT8 handle) {
  tBTAPP_RC_CB *p = rc_cb_get(handle);
  rc_log("rc_cb_dealloc: De-allocating rc_handle: %d\n", handle);
  if (p != nullptr) std::memset(p, 0, sizeof(*p));
}

int btapp_rc_get_connected_peer_addr(BD_ADDR out) {
  // Searches upwards while rc_cb_alloc fills downwards: with entries 2 and 1 taken in that order,
  // the later connection's address is returned.
  for (const tBTAPP_RC_CB &c : btapp_rc_cb) {
    if (c.in_use) {
      std::memcpy(out, c.bd_addr, BD_ADDR_LEN);
      return 1;
    }
  }
  std::memset(out, 0, BD_ADDR_LEN);
  return 0;
}

int send_event(int fd, UINT16 type, UINT16 code, INT32 value) { return uinput_write_event(fd, type, code, value); }

int uinput_create(void) {
  int fd = uinput_open();
  if (fd < 0) {
    rc_log("Can't open uinput device\n");
    return -1;
  }
  if (uinput_write_dev(fd, "AVRCP", kBusBluetooth, 0, 0, 0) != 0) {
    rc_log("Can't write device information\n");
    uinput_close(fd);
    return -1;
  }
  // Event types and key codes must be declared before uinput_dev_create, since the kernel drops
  // events the device did not announce. Each failure after the open closes fd; on success the
  // caller owns it.
  uinput_set_evbit(fd, kEvKey);
  uinput_set_evbit(fd, kEvRel);
  uinput_set_evbit(fd, kEvSyn);
  for (const tKEY_MAP *k = key_map; k->name != nullptr; ++k) uinput_set_keybit(fd, k->key);
  for (int c = 0; c < 511; ++c) uinput_set_keybit(fd, c);
  if (uinput_dev_create(fd) != 0) {
    rc_log("Can't create uinput device\n");
    uinput_close(fd);
    return -1;
  }
  return fd;
}

void btapp_rc_handler(UINT16 event, const void *p_data) {
  rc_log("+btapp_rc_handler\n");
  switch (event) {
    case BTA_AV_RC_OPEN_EVT: {
      const auto *o = static_cast<const tBTA_AV_RC_OPEN *>(p_data);
      rc_log("handle_rc_connect: rc_handle: %d\n", o->rc_handle);
      // Tested before rc_cb_alloc, which would make the answer true. A failed creation leaves
      // uinput_fd negative and the connection is still recorded; its commands are then only
      // logged.
      if (!rc_cb_isconnected()) {
        rc_log("+init_uinput");
        uinput_fd = uinput_create();
        if (uinput_fd < 0)
          rc_log("AVRCP: Failed to initialize uinput for %s (%d)\n", "AVRCP", uinput_fd);
        else
          rc_log("AVRCP: Initialized uinput for %s (fd=%d)\n", "AVRCP", uinput_fd);
        rc_log("-init_uinput");
      }
      tBTAPP_RC_CB *p = rc_cb_alloc(o->rc_handle);
      if (p != nullptr) std::memcpy(p->bd_addr, o->peer_addr, BD_ADDR_LEN);
      break;
    }
    case BTA_AV_RC_CLOSE_EVT: {
      const auto *c = static_cast<const tBTA_AV_RC_CLOSE *>(p_data);
      rc_log("handle_rc_disconnect: rc_handle: %d\n", c->rc_handle);
      rc_cb_dealloc(c->rc_handle);
      // Runs after the entry is freed, so the device goes away only when no other controller is
      // left.
      if (!rc_cb_isconnected() && uinput_fd >= 0) {
        uinput_dev_destroy(uinput_fd);
        uinput_close(uinput_fd);
        uinput_fd = -1;
      }
      break;
    }
    case BTA_AV_REMOTE_CMD_EVT: {
      const auto *c = static_cast<const tBTAPP_RC_CMD *>(p_data);
      passthrough(c->rc_handle, c->rc_id, c->key_state);
      break;
    }
    case BTA_AV_RC_FEAT_EVT: {
      const auto *f = static_cast<const tBTAPP_RC_FEAT *>(p_data);
      rc_log("handle_rc_features: rc_handle: %d, rc_features: 0x%02x\n", f->rc_handle, f->features);
      tBTAPP_RC_CB *p = rc_cb_get(f->rc_handle);
      if (p != nullptr) p->features = static_cast<UINT8>(f->features);
      break;
    }
    default: break;
  }
}

void btapp_rc_check_handle_pending_play(const BD_ADDR bd_addr, BOOLEAN send_to_app) {
  rc_log("btapp_rc_check_handle_pending_play: bSendToApp=%d", send_to_app);
  tBTAPP_RC_CB *p = rc_cb_get_by_bdaddr(bd_addr);
  if (p == nullptr || !p->pending_play) return;
  p->pending_play = 0;
  if (!send_to_app) return;
  rc_log("btapp_rc_check_handle_pending_play: Sending queued PLAYED event to app");
  // The handle is copied because the entry may be freed or reused during the sleeps; passthrough
  // looks it up afresh each time. The flag is already clear, so one queued PLAY is replayed once,
  // as a press and, 100 ms later, a release.
  const UINT8 h = p->rc_handle;
  btapp_av_ops().ms_sleep(200);
  passthrough(h, BTAPP_RC_OP_PLAY, 0);
  btapp_av_ops().ms_sleep(100);
  passthrough(h, BTAPP_RC_OP_PLAY, 1);
}
