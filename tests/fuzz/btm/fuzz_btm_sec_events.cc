// Sequences of security events (0x03-0x08, 0x16-0x18, 0x31-0x36, 0x3B-0x3D, any status)
// handed to the BTU task's event dispatcher and the real security manager, mixed with
// the application's answers, access checks, bonding calls and clock steps, starting from
// a pairing state the first byte picks. The layers start afresh for each input, and every
// buffer must come back to its pool.
//   input: SETUP, then frames: 0xFF N (N seconds pass) | 0xFE OP ARG (an application
//   call) | CODE LEN PARAMS... (an event; CODE picks from the list, bit 7 puts the peer's
//   address first)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btm_event_feed.h"
#include "btm_int.h"
#include "l2c_int.h"

namespace {

constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr UINT8 kCodes[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x16, 0x17, 0x18, 0x31,
                            0x32, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x3D, 0x0E, 0x0F};

btm_fuzz::Pools pools;
UINT8 g_answer;  // what the application's callbacks return

void result_cb(BD_ADDR, void *, UINT8) {}
tBTM_STATUS authorize_cb(BD_ADDR, const UINT8 *, const UINT8 *n, const UINT8 *s, UINT8, BOOLEAN) {
  if (n != nullptr) (void)std::strlen(reinterpret_cast<const char *>(n));
  if (s != nullptr) (void)std::strlen(reinterpret_cast<const char *>(s));
  return g_answer & 1 ? BTM_SUCCESS : BTM_CMD_STARTED;
}
tBTM_STATUS pin_cb(BD_ADDR, const UINT8 *, const UINT8 *n) {
  if (n != nullptr) (void)std::strlen(reinterpret_cast<const char *>(n));
  return BTM_SUCCESS;
}
tBTM_STATUS key_cb(BD_ADDR, const UINT8 *, const UINT8 *, const UINT8 *key, UINT8) {
  volatile UINT8 b = key[15];
  (void)b;
  return BTM_SUCCESS;
}
tBTM_STATUS key_req_cb(BD_ADDR, UINT8 *key) {
  if (g_answer & 2) {
    std::memset(key, 0x5A, 16);
    return BTM_SUCCESS;
  }
  return BTM_NOT_AUTHORIZED;
}
tBTM_STATUS auth_cb(BD_ADDR, const UINT8 *, const UINT8 *n, int) {
  if (n != nullptr) (void)std::strlen(reinterpret_cast<const char *>(n));
  return BTM_SUCCESS;
}
void cancel_cb(tBTM_STATUS) {}
tBTM_STATUS sp_cb(tBTM_SP_EVT evt, tBTM_SP_EVT_DATA *d) {
  if (evt == BTM_SP_CFM_REQ_EVT || evt == BTM_SP_KEY_NOTIF_EVT || evt == BTM_SP_KEY_REQ_EVT)
    (void)std::strlen(reinterpret_cast<const char *>(d->cfm_req.bd_name));
  if (evt == BTM_SP_UPGRADE_EVT) d->upgrade.upgrade = g_answer & 4 ? TRUE : FALSE;
  return g_answer & 8 ? BTM_NOT_AUTHORIZED : BTM_SUCCESS;
}
const tBTM_APPL_INFO kApp = {authorize_cb, pin_cb, key_cb, key_req_cb, auth_cb, nullptr, cancel_cb, sp_cb};

void start_layers(UINT8 setup) {
  ZOR_Init();
  btu_init_core();
  tBTM_DEVCB &d = btm_cb.devcb;
  d.state = BTM_DEV_STATE_READY;
  d.local_features[6] = setup & 0x01 ? 0x08 : 0x00;  // with or without Simple Pairing
  btm_sec_dev_reset();
  BTM_SecRegister(&kApp);
  if (setup & 0x02) {
    tBTM_APPL_INFO no_sp = kApp;
    no_sp.p_sp_callback = nullptr;
    BTM_SecRegister(&no_sp);
  }
  BTM_SetSecurityLevel(FALSE, "a", 52, BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT | BTM_SEC_IN_AUTHORIZE, 0x1005,
                       BTM_SEC_PROTO_L2CAP, 0);
  BTM_SetSecurityLevel(TRUE, "a", 52, BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT, 0x1005, BTM_SEC_PROTO_L2CAP, 0);
  BTM_SetSecurityLevel(FALSE, "r", 1, BTM_SEC_IN_AUTHENTICATE, 3, BTM_SEC_PROTO_RFCOMM, 2);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
  if (setup & 0x04) p->hci_handle = 0x0001;
  p->sm4 = (setup & 0x08) ? BTM_SM4_TRUE : (setup & 0x10) ? BTM_SM4_KNOWN : 0;
  if (setup & 0x20) p->sec_flags |= BTM_SEC_NAME_KNOWN;
  UINT8 state = static_cast<UINT8>((setup >> 6) * 3);  // IDLE, WAIT_LOCAL_PIN, INCOMING_SSP, WAIT_AUTH_COMPLETE
  if (state != 0) {
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_cb.pairing_flags = setup & 0x10 ? BTM_PAIR_FLAGS_WE_STARTED_DD : BTM_PAIR_FLAGS_PEER_STARTED_DD;
    btm_sec_change_pairing_state(state);
  }
}

// What the layers may still hold after an input: queued pages and checks, commands, timers.
void stop_layers() {
  btu_stop_timer(&btm_cb.pairing_timer);
  btu_stop_timer(&btm_cb.collision_timer);
  btu_hcif_flush_cmd_queue();
  while (void *p = GKI_dequeue(&btm_cb.page_queue)) GKI_freebuf(p);
  while (void *p = GKI_dequeue(&btm_cb.mx_pending_q)) GKI_freebuf(p);
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  while (btu_cb.timer_queue.p_first != nullptr) btu_stop_timer(btu_cb.timer_queue.p_first);
}

bool init() {
  pools.init(start_layers, stop_layers);
  return true;
}

// The peer's address where the event carries one first (or after a status byte).
size_t addr_at(UINT8 code) { return (code == 0x03 || code == 0x07 || code == 0x36) ? 3 : 2; }

void app_call(UINT8 op, UINT8 arg) {
  static const UINT8 kPin[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'a', 'b', 'c', 'd', 'e', 'f'};
  UINT32 mask[3] = {arg, 0, 0};
  switch (op % 12) {
    case 0: BTM_PINCodeReply(kPeer, arg & 1 ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, static_cast<UINT8>(arg % 18), kPin, mask); break;
    case 1: BTM_ConfirmReqReply(arg % 18, kPeer); break;
    case 2: BTM_PasskeyReqReply(arg % 18, kPeer, static_cast<UINT32>(arg) * 10000u); break;
    case 3: BTM_DeviceAuthorized(kPeer, arg % 18, arg & 0x80 ? mask : nullptr); break;
    case 4: BTM_SecBond(kPeer, static_cast<UINT8>(arg % 18), arg & 0x40 ? kPin : nullptr, nullptr); break;
    case 5: BTM_SecBondCancel(kPeer); break;
    case 6: btm_sec_l2cap_access_req(kPeer, arg & 1 ? 0x1005 : 0x0001, 0x0001, arg & 2, result_cb, nullptr); break;
    case 7: btm_sec_mx_access_request(kPeer, 3, arg & 1, BTM_SEC_PROTO_RFCOMM, arg & 2 ? 2 : 9, result_cb, nullptr); break;
    case 8: btm_sec_abort_access_req(kPeer); break;
    case 9: BTM_SetEncryption(kPeer, result_cb, nullptr); break;
    case 10: btm_sec_disconnect(0x0001, 0x13); break;
    default: BTM_SetPairableMode(arg & 1, arg & 2); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size < 1 || size > 2048) return 0;
  g_answer = static_cast<UINT8>(data[0] ^ (data[0] >> 3));
  start_layers(data[0]);
  btu_cb.hci_cmd_cb[0].cmd_credits = 255;
  size_t i = 1;
  while (i < size) {
    UINT8 op = data[i++];
    if (op == 0xFF) {
      if (i >= size) break;
      for (int n = data[i++] % 40; n > 0; --n) btu_process_timer_evt();
    } else if (op == 0xFE) {
      if (i + 2 > size) break;
      app_call(data[i], data[i + 1]);
      i += 2;
    } else {
      i = btm_fuzz::feed_event(data, size, i, op, kCodes, sizeof(kCodes), kPeer, addr_at);
    }
  }
  stop_layers();
  pools.check();
  return 0;
}
