// The method/signal tunnel: method calls from the framework run the registered handler on
// the server thread; signals go back to the client of subsystem DTUN.
#include <atomic>
#include <cstring>

#include "dtun_api.h"
#include "vexif_int.h"

namespace {

// Only the pointer is kept, so a registered table must outlive its use. Access is guarded by
// activeset_mutex.
const tDTUN_METHOD_TBL *srv_tbl[DTUN_NUM_INTERFACES];
// The server gives a single-client subsystem its id as handle.
std::atomic<int> dtun_ctrl[DTUN_NUM_INTERFACES] = {SUB_DTUN};
bool dtun_started = false;
// The call handed to a handler; the server thread runs one handler at a time.
tDTUN_MSG rx_msg;

}  // namespace

int get_iface_by_id(uint16_t id) {
  // Methods and signals share the one interface, so a valid result does not tell which of the two
  // an id is.
  if (id >= 1 && id <= DTUN_LAST_SIG) return DTUN_INTERFACE_DM;
  vexif_err("get_iface_by_id", "[get_iface_by_id] error : invalid id %d", id);
  return -1;
}

int get_index_by_id(uint16_t id) {
  // Methods and signals are each numbered from 0: method 1 gives 0 and method 36 gives 35, while
  // the first signal also gives 0.
  if (id >= 1 && id <= DTUN_METHOD_TBL_SIZE) return id - 1;
  if (id >= DTUN_FIRST_SIG && id <= DTUN_LAST_SIG) return id - DTUN_FIRST_SIG;
  vexif_err("get_index_by_id", "[get_index_by_id] error : invalid id %d", id);
  return -1;
}

void dtun_server_register_interface(int iface, const tDTUN_METHOD_TBL *tbl) {
  vexif_log("dtun_server_register_interface", "Register DTUN interface [%d]", iface);
  if (iface < 0 || iface >= DTUN_NUM_INTERFACES) {
    vexif_err("dtun_server_register_interface", "invalid interface %d", iface);
    return;
  }
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  // The first registration stays; a later one is refused, even with the same table.
  if (srv_tbl[iface] != nullptr) {
    vexif_err("dtun_server_register_interface", "WARNING : dtun interface busy");
    return;
  }
  srv_tbl[iface] = tbl;
}

void dtun_server_start(void) {
  vexif_log("dtun_server_start", "dtun_server_start");
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if (dtun_started) {
      vexif_log("dtun_server_start", "dtun server already initiated");
      return;
    }
    // Set before the lock is released, so a second caller returns early instead of initialising
    // and registering again.
    dtun_started = true;
  }
  VEX_IF_ServerInit();
  int handle = -1;
  // No data callback is given, because calls and signals both travel as control messages.
  VEX_IF_RegisterSubSystem(&handle, SUB_DTUN, nullptr, dtun_receive_msg);
  dtun_ctrl[DTUN_INTERFACE_DM] = handle;
}

void dtun_server_stop(void) {
  vexif_log("dtun_server_stop", "dtun_server_stop");
  // The flag is cleared only after unregistering, so a start arriving in between does nothing. The
  // method table stays registered for the next start.
  VEX_IF_UnregisterSubSystem(SUB_DTUN);
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  dtun_started = false;
}

void dtun_handle_method_call(const uint8_t *params, int len) {
  const char *fn = "handle_method_call";
  if (len < 4) {
    vexif_err(fn, "WARNING : method call of %d bytes has no tunnel header, dropped", len);
    return;
  }
  uint16_t id = vexif_get_u16(params);
  uint16_t mlen = vexif_get_u16(params + 2);
  vexif_log(fn, "handle_method_call :: received %s (id %d), len %d", dtun_id_name(id), id, mlen);
  // The claimed length must fit behind the four header bytes: with 10 bytes received, 6 parameter
  // bytes pass and 7 are dropped. Surplus bytes are ignored.
  if (static_cast<int>(mlen) + 4 > len) {
    vexif_err(fn, "WARNING : method %d claims %d parameter bytes, %d received; dropped", id, mlen, len - 4);
    return;
  }
  // Methods are ids 1..36 as a whole 16-bit value; signal ids and anything else run nothing.
  int iface = (id >= 1 && id <= DTUN_METHOD_TBL_SIZE) ? get_iface_by_id(id) : -1;
  int index = iface >= 0 ? get_index_by_id(id) : -1;
  if (iface < 0 || index < 0 || index >= DTUN_METHOD_TBL_SIZE) {
    vexif_err(fn, "WARNING : no index or interface found");
    return;
  }
  tDTUN_METHOD handler = nullptr;
  {
    // The handler is looked up under the lock but called after its release, so other threads are
    // not held up while it runs.
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if (srv_tbl[iface] != nullptr) handler = srv_tbl[iface]->entry[index];
  }
  if (handler == nullptr) {
    vexif_err(fn, "WARNING : no dtun method handler defined for id %s (index %d)", dtun_id_name(id), index);
    return;
  }
  rx_msg.id = id;
  rx_msg.len = mlen;
  // The copy relies on the receive limit: a body of 2089 bytes less the subsystem field (2) and
  // the tunnel header (4) leaves 2083, exactly the size of params. A caller passing longer input
  // would need its own bound. The next call overwrites this record, so a handler must copy what it
  // wants to keep.
  std::memcpy(rx_msg.params, params + 4, mlen);
  handler(&rx_msg);
}

void dtun_receive_msg(int /*handle*/, uint16_t msg_id, uint8_t *params, int len) {
  vexif_log("dtun_receive_msg", "[DTUN] Received message [%s] %d", dump_msg_id(msg_id), msg_id);
  // The tunnel keeps no state per client, so a detach needs no cleanup.
  if (msg_id == VEXIF_SUBSYSTEM_DETACHED) return;
  if (msg_id != VEXIF_DTUN_METHOD_CALL) {
    vexif_err("dtun_receive_msg", "Message not handled (%d)", msg_id);
    return;
  }
  dtun_handle_method_call(params, len);
}

int dtun_server_send_signal(const tDTUN_MSG *msg) {
  if (msg == nullptr) return 1;
  int iface = get_iface_by_id(msg->id);
  if (iface < 0) return 1;
  // Checked before the copy, since the stack buffer below holds no more than this many parameter
  // bytes.
  if (msg->len > DTUN_MAX_PARAMS) {
    vexif_err("dtun_server_send_signal", "signal %d too long (%d)", msg->id, msg->len);
    return 1;
  }
  uint8_t buf[4 + DTUN_MAX_PARAMS];
  vexif_put_u16(buf, msg->id);
  vexif_put_u16(buf + 2, msg->len);
  std::memcpy(buf + 4, msg->params, msg->len);
  // The handle selects the DTUN client, while SUB_CTRL is what goes into the header's subsystem
  // field. A signal with 10 parameter bytes is sent as 14 bytes, the tunnel header included.
  int r = VEX_IF_CtrlSend(dtun_ctrl[iface], SUB_CTRL, VEXIF_DTUN_SIGNAL_EVT, buf, msg->len + 4);
  if (r != 0) vexif_err("dtun_server_send_signal", "result %x", r);
  return r;
}

int dtun_server_send_signal_id(uint16_t id) {
  tDTUN_MSG m;
  m.id = id;
  // With length 0 nothing is copied from params, which may therefore stay uninitialised.
  m.len = 0;
  return dtun_server_send_signal(&m);
}
