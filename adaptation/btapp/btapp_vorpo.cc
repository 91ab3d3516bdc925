// The picture-push glue: VORPO requests (socket-server thread) to the app exchange, its
// events (BTU task) to the framework; the device manager's scan mode is held for the
// exchange through discovery state 4 and re-applied at its end.
#include "btapp_vorpo.h"

#include <cstring>

#include "android_log.h"
#include "bta_dm_api.h"
#include "bta_opc_api.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "btapp_op.h"
#include "vex_android.h"
#include "vexif_api.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

tBTAPP_VORPO_CB btapp_vorpo_cb = {-1, -1, 0};

namespace {

constexpr char kTag[] = "BTAPP_VORPO:";
#define VO_LOG(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define VO_ERR(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Fits the four-argument subsystem call into the three-argument slot of the operations table; the
// third argument is a fixed null.
int register_sub(int *handle, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
  return VEX_IF_RegisterSubSystem(handle, sub, nullptr, cb);
}
// btapp_op_folder is given no capacity, so it writes into a local buffer of its full path size and
// snprintf then cuts the result to cap.
void folder(char *out, size_t cap) {
  char f[BTUI_OP_PATH_LEN];
  btapp_op_folder(f);
  snprintf(out, cap, "%s", f);
}

const tBTAPP_VORPO_OPS *p_ops = &btapp_vorpo_real_ops;

// The stream macro moves its pointer on. Here p is a copy, so callers keep addressing fields by
// their offset from the start of the record.
void put16(UINT8 *p, UINT16 v) { UINT16_TO_STREAM(p, v); }
void put32(UINT8 *p, UINT32 v) { UINT32_TO_STREAM(p, v); }

// The handle is copied under the lock and the send happens after the block has released it,
// because the glue lock is never held while sending on a socket. A failed send is logged and not
// repeated.
void send_evt(uint16_t id, const uint8_t *params, size_t len) {
  int h;
  {
    BTAPP_GLUE_LOCK();
    h = btapp_vorpo_cb.handle;
  }
  if (p_ops->ctrl_send(h, SUB_VORPO, id, params, static_cast<int>(len)) != 0)
    VO_ERR("%s: sending 0x%04x failed", "btapp_vorpo_cback", id);
}

// One message id carries both record sizes, 266 and 11 bytes; byte 8 gives the kind: 0 and 1
// progress, 2 sent, 3 received, 4 and 5 a channel move.
void send_status(const UINT8 *status, size_t len) { send_evt(VEXIF_VORPO_TXRX_STATUS_EVT, status, len); }

// The end of an exchange: the device manager's state given back, the framework told.
void finish(void) {
  {
    BTAPP_GLUE_LOCK();
    // Another discovery may own the state by now; only the exchange's own is cleared.
    if (btapp_dm_discovery_in_progress == BTAPP_VORPO_DISC_STATE) btapp_dm_discovery_in_progress = 0;
    btapp_vorpo_cb.open = 0;
  }
  // Called once the state is cleared and the lock dropped, the same order btapp_vorpo_close keeps.
  // Callers deregister after this function returns.
  p_ops->recover_scan_mode();
  send_evt(VEXIF_VORPO_FINISHED_EVT, nullptr, 0);
}

}  // namespace

// Initialised by position: the entries must stay in the order of the fields of tBTAPP_VORPO_OPS.
const tBTAPP_VORPO_OPS btapp_vorpo_real_ops = {
    VEX_IF_ServerInit,     register_sub,         VEX_IF_CtrlSend,     BTA_BusAppRegister,
    BTA_BusAppDeregister,  BTA_BusAppSetAppInfo, BTA_BusAppActiveConnect, BTA_BusAppSendObject,
    BTA_DmSetVisibility,   BTA_OpcSetSwitchMode, btapp_dm_RecoverScanMode, folder,
};
// Only the pointer is kept, so a table installed here must outlive its use.
void btapp_vorpo_set_ops(const tBTAPP_VORPO_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_vorpo_real_ops; }

// "/a/b" and "c.jpg" give "/a/b/c.jpg"; an empty folder also gets the separator and gives
// "/c.jpg". snprintf returns the length it wanted to write, so a value equal to cap already means
// that the last character was cut. With cap 0 nothing is written.
bool btapp_vorpo_join(char *out, size_t cap, const char *dir, const char *name) {
  if (cap == 0) return false;
  const size_t fl = strnlen(dir, BTUI_OP_PATH_LEN);
  const bool slash = fl > 0 && dir[fl - 1] == '/';
  const int n = snprintf(out, cap, "%.*s%s%s", static_cast<int>(fl), dir, slash ? "" : "/", name);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

void btapp_vorpo_init(void) {
  {
    BTAPP_GLUE_LOCK();
    btapp_vorpo_cb = {-1, -1, 0};
  }
  p_ops->server_init();
  int h = -1;
  // Registered through a local, without the lock held. The block below stores only the handle, so
  // a client recorded by an early request is kept.
  const int r = p_ops->register_sub(&h, SUB_VORPO, btapp_vorpo_on_rx_ctrl);
  {
    BTAPP_GLUE_LOCK();
    btapp_vorpo_cb.handle = h;
  }
  VO_LOG("%s: result = %d, vex_if_handle = %d", "btapp_vorpo_init", r, h);
}

void btapp_vorpo_open(void) {
  char dir[BTUI_OP_PATH_LEN];
  p_ops->folder(dir, sizeof dir);
  // Registration comes first: when it fails, the discovery state, the open flag and the visibility
  // are all still untouched.
  if (p_ops->reg(BTAPP_VORPO_APP_ID, btapp_vorpo_cback, BTAPP_VORPO_APP_NAME, dir, 0) != 0) {
    VO_ERR("btapp_vorpo_open(): failed");
    return;
  }
  {
    BTAPP_GLUE_LOCK();
    // Set before the visibility call below, so the exchange already owns the discovery state when
    // the scan mode changes.
    btapp_dm_discovery_in_progress = BTAPP_VORPO_DISC_STATE;
    btapp_vorpo_cb.open = 1;
  }
  static const char kInfo[] = "BT Vorpo";
  UINT8 info[16];
  // Each of the eight characters becomes one 16-bit unit, filling the 16 bytes exactly with no
  // terminator; character 3, 'V', lands in bytes 6 and 7.
  for (int i = 0; i < 8; ++i) put16(info + 2 * i, static_cast<UINT8>(kInfo[i]));
  p_ops->set_visibility(BTA_DM_GENERAL_DISC, BTA_DM_CONN);
  p_ops->set_app_info(BTAPP_VORPO_APP_ID, info, sizeof info);
  p_ops->active_connect(BTAPP_VORPO_APP_ID, 30);
}

// The framework's own way to end an exchange. Unlike the paths through finish(), it deregisters
// before it reports the end.
void btapp_vorpo_close(void) {
  VO_LOG("btapp_vorpo_close()");
  {
    BTAPP_GLUE_LOCK();
    if (btapp_dm_discovery_in_progress == BTAPP_VORPO_DISC_STATE) btapp_dm_discovery_in_progress = 0;
    btapp_vorpo_cb.open = 0;
  }
  // The state is cleared first, so that a mode asked meanwhile is not recorded and lost.
  p_ops->recover_scan_mode();
  p_ops->dereg(BTAPP_VORPO_APP_ID);
  p_ops->opc_set_switch_mode(0);
  send_evt(VEXIF_VORPO_FINISHED_EVT, nullptr, 0);
}

void btapp_vorpo_cback(tBTA_BUSAPP_EVT event, tBTA_BUSAPP *p_data) {
  static tBTA_BUSAPP zero{};
  // With a zeroed record in place of null, the cases below can read their fields unchecked. The
  // record is shared between calls and must stay unwritten.
  if (p_data == nullptr) p_data = &zero;
  switch (event) {
    case BTA_BUSAPP_SEARCH_START_EVT:
      send_evt(VEXIF_VORPO_SEARCH_STARTED_EVT, nullptr, 0);
      break;
    case BTA_BUSAPP_FOUND_EVT:
    case BTA_BUSAPP_CONNECTING_EVT:
      VO_LOG("%s: event %d", "btapp_vorpo_cback", event);
      break;
    case BTA_BUSAPP_SEARCH_COMP_EVT:
      finish();
      // The switch mode is left alone here, since it is raised only once a peer has connected.
      p_ops->dereg(BTAPP_VORPO_APP_ID);
      break;
    case BTA_BUSAPP_CONNECTED_EVT: {
      // Bytes 0 to 5 hold the address and the name starts at 6. The copy takes at most one byte
      // less than the name field, and the zeroed rest pads the record.
      UINT8 m[BTAPP_VORPO_CONNECTED_LEN] = {};
      std::memcpy(m, p_data->peer.bd_addr, BD_ADDR_LEN);
      std::memcpy(m + 6, p_data->peer.name, strnlen(p_data->peer.name, BTA_BUSAPP_PEER_NAME_LEN - 1));
      send_evt(VEXIF_VORPO_CONNECTED_EVT, m, sizeof m);
      p_ops->opc_set_switch_mode(1);
      break;
    }
    case BTA_BUSAPP_DISCONNECTED_EVT:
    case BTA_BUSAPP_ERROR_EVT:
      finish();
      p_ops->dereg(BTAPP_VORPO_APP_ID);
      p_ops->opc_set_switch_mode(0);
      break;
    case BTA_BUSAPP_CL_PROGRESS_EVT:
    case BTA_BUSAPP_SR_PROGRESS_EVT: {
      // Bytes 0 and 1 hold the count, 4 to 7 the object size and byte 8 the direction; the
      // remaining bytes stay zero.
      UINT8 m[BTAPP_VORPO_STATUS_LEN] = {};
      put16(m, p_data->prog.bytes);
      put32(m + 4, p_data->prog.obj_size);
      m[8] = event == BTA_BUSAPP_CL_PROGRESS_EVT ? 0 : 1;
      send_status(m, sizeof m);
      break;
    }
    case BTA_BUSAPP_CL_MOVE_CH_EVT:
    case BTA_BUSAPP_SR_MOVE_CH_EVT: {
      UINT8 m[BTAPP_VORPO_STATUS_SHORT_LEN] = {};
      m[8] = event == BTA_BUSAPP_CL_MOVE_CH_EVT ? 4 : 5;
      m[9] = p_data->move_ch;
      send_status(m, sizeof m);
      break;
    }
    case BTA_BUSAPP_SENT_EVT: {
      UINT8 m[BTAPP_VORPO_STATUS_SHORT_LEN] = {};
      m[8] = 2;
      m[9] = p_data->obj.status;
      VO_LOG("btapp_vorpo_cback(): object sent, status %d", m[9]);
      send_status(m, sizeof m);
      break;
    }
    case BTA_BUSAPP_RECEIVED_EVT: {
      UINT8 m[BTAPP_VORPO_STATUS_LEN] = {};
      m[8] = 3;
      m[9] = p_data->obj.status;
      // The extra byte terminates a name that fills its whole field without a NUL.
      char dir[BTUI_OP_PATH_LEN], name[BTA_BUSAPP_OBJ_NAME_LEN + 1] = {};
      p_ops->folder(dir, sizeof dir);
      std::memcpy(name, p_data->obj.name, strnlen(p_data->obj.name, BTA_BUSAPP_OBJ_NAME_LEN));
      char path[BTAPP_VORPO_PATH_FIELD];
      if (!btapp_vorpo_join(path, sizeof path, dir, name))
        VO_ERR("%s: received path cut to %zu bytes: %s", "btapp_vorpo_cback", sizeof path - 1, path);
      // The path has at most 254 characters, so it ends by byte 263 and the zeroed byte after it
      // serves as terminator. A cut path is still sent.
      std::memcpy(m + 10, path, std::strlen(path));
      VO_LOG("btapp_vorpo_cback(): object received, status %d: %s", m[9], path);
      send_status(m, sizeof m);
      break;
    }
    default:
      VO_ERR("btapp_vorpo_cback(): Unknown event = %d", event);
      break;
  }
}

void btapp_vorpo_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "btapp_vorpo_on_rx_ctrl";
  // A negative length or a null buffer is treated as an empty message, which the send request
  // below then drops.
  if (len < 0 || (params == nullptr && len > 0)) len = 0;
  {
    BTAPP_GLUE_LOCK();
    btapp_vorpo_cb.client = handle;
  }
  switch (msg_id) {
    case VEXIF_VORPO_ENABLE_REQ:
      btapp_vorpo_open();
      break;
    case VEXIF_VORPO_DISABLE_REQ:
      btapp_vorpo_close();
      break;
    case VEXIF_VORPO_SEND_REQ: {
      // The terminator is looked for within len before strlen runs, so the string functions stay
      // inside the message. Bytes after the first NUL are ignored, and the longest path accepted
      // has 511 characters.
      const void *nul = len > 0 ? std::memchr(params, 0, static_cast<size_t>(len)) : nullptr;
      if (nul == nullptr) {
        VO_ERR("%s: VEXIF_VORPO_SEND_REQ: %d bytes without a terminated path, dropped", fn, len);
        return;
      }
      const char *path = reinterpret_cast<const char *>(params);
      if (path[0] == '\0' || std::strlen(path) >= BTAPP_VORPO_SEND_PATH_MAX) {
        VO_ERR("%s: VEXIF_VORPO_SEND_REQ: empty or over-long path, dropped", fn);
        return;
      }
      VO_LOG("%s: VEXIF_VORPO_SEND_REQ %s", fn, path);
      p_ops->send_object(BTAPP_VORPO_APP_ID, 255, path);
      break;
    }
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED:
      VO_LOG("%s: framework client %s", fn, msg_id == VEXIF_SUBSYSTEM_ATTACHED ? "attached" : "detached");
      break;
    default:
      VO_ERR("%s unknow command %d", fn, msg_id);
      break;
  }
}
