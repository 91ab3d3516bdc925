// Sequences of synchronous-link events (Connection Request and Complete, Disconnection
// Complete, Command Status, Role Change, Mode Change, Synchronous Connection Complete and
// Changed, any status and length) handed to the BTU task's event dispatcher and the real
// SCO part of the device manager, mixed with the audio user's calls. An ACL link to the
// peer is up; the first byte picks eSCO support, the HCI version and the callbacks'
// answers. The layers start afresh for each input, and every buffer must come back.
//   input: SETUP, then frames: 0xFE OP ARG (a user call) | CODE LEN PARAMS... (an event;
//   CODE picks from the list, bit 7 puts the peer's address where the event carries one)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btm_event_feed.h"
#include "btm_int.h"
#include "l2c_int.h"

namespace {

constexpr BD_ADDR kPeer = {0x00, 0x14, 0x9A, 0x0F, 0x00, 0x01};  // an HV3-only prefix
constexpr UINT8 kCodes[] = {0x03, 0x04, 0x05, 0x0F, 0x12, 0x14, 0x2C, 0x2D, 0x0E};

btm_fuzz::Pools pools;
UINT8 g_answer;

void up_cb(UINT16 i) {
  if (g_answer & 0x10) BTM_SetScoPacketTypes(i, 0x0004);
}
void down_cb(UINT16) {
  if (g_answer & 0x20) {
    UINT16 inx;
    BTM_CreateSco(nullptr, FALSE, 0, &inx, up_cb, down_cb);
  }
}
void ind_cb(UINT16 i) {
  tBTM_ESCO_PARAMS p{8000, 8000, 10, 0x0060, 0x003F, 1};
  if (g_answer & 0x40) btm_accept_sco_link(i, &p, up_cb, down_cb);
  else btm_reject_sco_link(i);
}
void esco_cb(UINT8 event, tBTM_ESCO_EVT_DATA *p) {
  if (event == BTM_ESCO_CONN_REQ_EVT) BTM_EScoConnRsp(p->conn_evt.sco_inx, g_answer & 0x80 ? 0x00 : 0x0D, nullptr);
}

void start_layers(UINT8 setup) {
  ZOR_Init();
  btu_init_core();
  tBTM_DEVCB &d = btm_cb.devcb;
  d.state = BTM_DEV_STATE_READY;
  d.local_features[0] = 0xFF;
  d.local_features[1] = 0xFF;
  d.local_version.manufacturer = setup & 0x01 ? 0x000F : 0x0002;
  d.local_version.hci_version = static_cast<UINT8>((setup >> 1) & 0x03) + 1;  // 1 to 4
  d.esco_supported = setup & 0x08 ? TRUE : FALSE;
  d.btm_sco_pkt_types_supported = d.esco_supported ? 0x003F : 0x0007;
  tACL_CONN &a = btm_cb.acl_db[0];
  a.in_use = TRUE;
  a.hci_handle = 0x0001;
  std::memcpy(a.remote_addr, kPeer, BD_ADDR_LEN);
  a.features[5] = setup & 0x10 ? 0x60 : 0x00;
  btm_pm_sm_alloc(0);
  if (setup & 0x20) btm_set_sco_ind_cback(ind_cb);
}

void stop_layers() {
  btu_hcif_flush_cmd_queue();
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  while (btu_cb.timer_queue.p_first != nullptr) btu_stop_timer(btu_cb.timer_queue.p_first);
}

bool init() {
  pools.init(start_layers, stop_layers);
  return true;
}

// Connection Request leads with the address; the others after status and handle, and
// Role Change after its status.
size_t addr_at(UINT8 code) { return code == 0x04 ? 2 : code == 0x12 ? 3 : 5; }

void app_call(UINT8 op, UINT8 arg) {
  UINT16 inx = 0;
  tBTM_ESCO_PARAMS p{8000, 8000, static_cast<UINT16>(arg), 0x0060, static_cast<UINT16>(arg * 5u), 1};
  tBTM_CHG_ESCO_PARAMS c{static_cast<UINT16>(arg), static_cast<UINT16>(arg * 3u), static_cast<UINT8>(arg & 3)};
  tBTM_ESCO_DATA d;
  UINT16 i = arg & 0x80 ? 1 : 0;  // now and then an index that does not exist
  switch (op % 10) {
    case 0: BTM_CreateSco(arg & 1 ? kPeer : nullptr, arg & 2, arg & 4 ? 0 : arg, &inx, up_cb, down_cb); break;
    case 1: BTM_RemoveSco(i); break;
    case 2: BTM_RegForEScoEvts(i, esco_cb); break;
    case 3: BTM_EScoConnRsp(i, arg & 0x0F, arg & 0x10 ? &p : nullptr); break;
    case 4: BTM_ChangeEScoLinkParms(i, &c); break;
    case 5: BTM_SetEScoMode(arg & 2, arg & 1 ? &p : nullptr); break;
    case 6: BTM_ReadEScoLinkParms(i, &d); break;
    case 7: (void)BTM_ReadScoDiscReason(); (void)BTM_GetNumScoLinks(); break;
    case 8: btm_remove_sco_links(kPeer); break;
    default: btm_sco_acl_removed(arg & 1 ? kPeer : nullptr); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size < 1 || size > 2048) return 0;
  g_answer = data[0];
  start_layers(data[0]);
  btu_cb.hci_cmd_cb[0].cmd_credits = 255;
  size_t i = 1;
  while (i < size) {
    UINT8 op = data[i++];
    if (op == 0xFE) {
      if (i + 2 > size) break;
      app_call(data[i], data[i + 1]);
      i += 2;
      continue;
    }
    i = btm_fuzz::feed_event(data, size, i, op, kCodes, sizeof(kCodes), kPeer, addr_at);
  }
  stop_layers();
  pools.check();
  return 0;
}
