// The picture-push exchange's states, the borrowing and handing back of the object push
// client and server, and the callbacks installed in them.
#include <cstring>

#include "bta_busapp_int.h"
#include "bta_dm_int.h"
#include "bta_fs_api.h"
#include "bta_opc_int.h"
#include "bta_ops_int.h"
#include "btm_api.h"
#include "utl.h"

// Drives one exchange at a time as a state machine over this control block. bta_busapp_hdl_event
// passes each message to the function of the current state; the GAP and push callbacks do not
// change the state themselves but post messages, the push callbacks first recording opc_state or
// ops_state. An exchange borrows the push client and, when it searches or listens, the push
// server, compares hashes over the "BUS" channel, and then waits for both push connections.
// However it ends, restore() hands the modules back and clears the channels, search and timers,
// and the caller then sets the next state.
tBTA_BUSAPP_CB bta_busapp_cb;

namespace {
UINT8 *remote_addr(UINT16 handle) { return GAP_ConnGetRemoteAddr(handle); }
}  // namespace

// Filled by position, so the entries must stay in the order of the fields of tBTA_BUSAPP_OPS.
const tBTA_BUSAPP_OPS bta_busapp_default_ops = {
    GAP_ConnOpen,         GAP_ConnClose,          GAP_ConnReadData,          GAP_ConnWriteData,
    remote_addr,          GAP_GetRemoteDeviceName, BTM_SecReadDevName,       BTM_GetLocalDeviceAddr,
    BTA_DmSearch,         BTA_DmSearchCancel,     bta_dm_eir_add_zelk_spec,  bta_dm_eir_remove_zelk_spec,
    bta_dm_set_just_works, bta_dm_reset_just_works};

namespace {
const tBTA_BUSAPP_OPS *ops = &bta_busapp_default_ops;
tBTA_BUSAPP_CB &cb = bta_busapp_cb;
UINT32 server_window_ms = BTA_BUSAPP_SERVER_WINDOW_MS;

// A push connection to the borrowed server that is not the exchange's peer.
bool ops_foreign = false;

void send_evt(tBTA_BUSAPP_EVT evt, tBTA_BUSAPP *p_data = nullptr) {
  if (cb.p_cback != nullptr) cb.p_cback(evt, p_data);
}
// Carries no body: the state functions read opc_state and ops_state to learn what changed. Without
// a buffer the event is dropped.
void post(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}
void send_peer(tBTA_BUSAPP_EVT evt) {
  tBTA_BUSAPP data{};
  memcpy(data.peer.name, cb.peer_name, sizeof(data.peer.name));
  bdcpy(data.peer.bd_addr, cb.peer_bd_addr);
  send_evt(evt, &data);
}

// One timer serves the wait for the peer's channel, the wait for the push connections and the
// delayed server close, so only one of these can run at a time.
void start_timer(UINT16 event, UINT32 ms) {
  cb.timer.p_cback = nullptr;  // expiry posts the event
  bta_sys_start_timer(&cb.timer, event, static_cast<INT32>(ms));
}
void stop_timer(const char *p_trace) {
  if (cb.timer.in_use && p_trace != nullptr) APPL_TRACE_DEBUG("%s", p_trace);
  bta_sys_stop_timer(&cb.timer);
}

// The window has a timer of its own, apart from cb.timer, because it runs on across state changes.
// That is why each state function handles BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT.
void set_just_works(bool window) {
  ops->set_just_works();
  if (window) {
    cb.jw_timer.p_cback = nullptr;
    bta_sys_start_timer(&cb.jw_timer, BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT, static_cast<INT32>(server_window_ms));
  }
}
void reset_just_works() {
  bta_sys_stop_timer(&cb.jw_timer);
  ops->reset_just_works();
}

UINT8 hash_item[4];
// Lays the hash out least significant byte first: 0xDEADBEEF gives EF BE AD DE. The result points
// to a shared static buffer that the next call overwrites.
const UINT8 *hash_bytes() {
  for (int i = 0; i < 4; ++i) hash_item[i] = static_cast<UINT8>(cb.hash >> (8 * i));
  return hash_item;
}
void add_eir() {
  if (cb.flags & BTA_BUSAPP_EIR_ADDED) return;
  // The flag is set only when the add succeeded, so remove_eir never removes an item that was not
  // added.
  if (ops->eir_add(BTA_BUSAPP_EIR_TAG, 4, hash_bytes())) cb.flags |= BTA_BUSAPP_EIR_ADDED;
}
void remove_eir() {
  if (!(cb.flags & BTA_BUSAPP_EIR_ADDED)) return;
  // The item is removed by the same tag and bytes it was added with, so cb.hash must not change
  // while the flag is set.
  ops->eir_remove(BTA_BUSAPP_EIR_TAG, 4, hash_bytes());
  cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_EIR_ADDED);
}

void start_inquiry() {
  tBTM_INQ_PARMS parms{};
  parms.mode = 0;  // general
  // Converts seconds to the inquiry's units of 1.28 s, kept within 1 to 48: 10 s gives 1000 / 128
  // = 7 units, 1 s gives 0 and is raised to 1, and 100 s gives 78 and is cut to 48, about 61 s.
  const UINT32 units = static_cast<UINT32>(cb.duration) * 100 / 128;
  parms.duration = static_cast<UINT8>(units == 0 ? 1 : units > 0x30 ? 0x30 : units);
  parms.max_resps = 0;
  parms.report_dup = TRUE;
  ops->search(&parms, 0, bta_busapp_search_cback);
  cb.flags |= BTA_BUSAPP_SEARCHING;
  send_evt(BTA_BUSAPP_SEARCH_START_EVT);
}
// Also takes the hash out of the inquiry response, so other devices no longer find this one
// through it. Harmless to repeat, as each half checks its own flag.
void stop_search() {
  if (cb.flags & BTA_BUSAPP_SEARCHING) ops->search_cancel();
  cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_SEARCHING);
  remove_eir();
}

// A server channel names no address and so accepts any device; a client channel dials
// cb.peer_bd_addr, which must be set before the call.
UINT16 open_channel(bool is_server) {
  const UINT16 h = ops->conn_open("BUS", BTA_BUSAPP_SEC_ID, is_server ? TRUE : FALSE,
                                  is_server ? nullptr : cb.peer_bd_addr, BTA_BUSAPP_PSM, nullptr, 0, 1,
                                  bta_busapp_gap_conn_cback);
  if (h == GAP_INVALID_HANDLE) APPL_TRACE_ERROR("GAP_ConnOpen failed");
  return h;
}
// Takes the handle by reference and invalidates it, so a second close does nothing and later
// callbacks for the old handle no longer match in bta_busapp_gap_conn_cback.
void close_channel(UINT16 &h) {
  if (h != GAP_INVALID_HANDLE) ops->conn_close(h);
  h = GAP_INVALID_HANDLE;
}

void enable_opc() {
  APPL_TRACE_DEBUG("bta_busapp_enable_opc()");
  // An idle client already has a user: its settings are saved before it is disabled, and the flag
  // tells restore() to put them back. Otherwise the client is enabled through its public call and
  // restore() simply disables it. Either way bta_busapp_opc_cback reports when it is ready.
  if (bta_opc_is_idle_state()) {
    bta_opc_get_config(&cb.opc_sec_mask, &cb.opc_single_op, &cb.p_opc_cback, &cb.opc_option, &cb.opc_app_id);
    bta_opc_internal_disable();
    cb.flags |= BTA_BUSAPP_OPC_BORROWED;
    bta_opc_internal_enable(cb.sec_mask, FALSE, bta_busapp_opc_cback, 1, cb.app_id, FALSE);
  } else {
    BTA_OpcEnable(cb.sec_mask, bta_busapp_opc_cback, FALSE, 1, cb.app_id);
  }
}

bool enable_ops() {
  APPL_TRACE_DEBUG("bta_busapp_enable_ops()");
  // A listening server is borrowed from its user: settings saved first, then disabled. After that
  // it must be idle; if not, the function returns false and the caller gives up with
  // internal_error().
  if (bta_ops_is_listen_state()) {
    bta_ops_get_config(&cb.ops_sec_mask, &cb.ops_formats, cb.ops_service_name, &cb.p_ops_cback, &cb.ops_option,
                       &cb.ops_app_id);
    bta_ops_internal_disable();
    cb.flags |= BTA_BUSAPP_OPS_BORROWED;
  }
  if (!bta_ops_is_idle_state()) {
    APPL_TRACE_ERROR("Enable OPS failed");
    return false;
  }
  bta_ops_internal_enable(cb.sec_mask, BTA_OP_ANY_MASK, cb.app_name, bta_busapp_ops_cback, 1, cb.app_id, FALSE);
  return true;
}

// Undoes what an exchange set up but keeps the registration: callback, name, hash and folder stay.
// It leaves cb.state alone, so each caller must set it afterwards.
void restore() {
  APPL_TRACE_DEBUG("bta_busapp_restore()");
  if (cb.opc_state != BTA_BUSAPP_OP_UNUSED) {
    APPL_TRACE_DEBUG("bta_busapp_restore_opc()");
    if (!bta_opc_is_idle_state()) {
      APPL_TRACE_ERROR("bta_busapp_restore_opc() OPC is not idle state");
    } else if (cb.flags & BTA_BUSAPP_OPC_BORROWED) {
      // The borrowed client goes back to its user with the settings that enable_opc() saved.
      // Clearing the flag keeps them from being applied twice.
      bta_opc_internal_disable();
      bta_opc_internal_enable(cb.opc_sec_mask, cb.opc_single_op, cb.p_opc_cback, cb.opc_option, cb.opc_app_id, TRUE);
      cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_OPC_BORROWED);
    } else {
      BTA_OpcDisable();
    }
    // With the state at UNUSED, a close callback that arrives later does not raise it to ENABLED
    // again.
    cb.opc_state = BTA_BUSAPP_OP_UNUSED;
  }
  if (cb.ops_state != BTA_BUSAPP_OP_UNUSED) {
    APPL_TRACE_DEBUG("bta_busapp_restore_ops()");
    if (!bta_ops_is_listen_state()) {
      APPL_TRACE_ERROR("bta_busapp_restore_ops() OPS is not listen state");
    } else {
      bta_ops_internal_disable();
      if (cb.flags & BTA_BUSAPP_OPS_BORROWED) {
        bta_ops_internal_enable(cb.ops_sec_mask, cb.ops_formats, cb.ops_service_name, cb.p_ops_cback, cb.ops_option,
                                cb.ops_app_id, TRUE);
        cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_OPS_BORROWED);
      }
    }
    cb.ops_state = BTA_BUSAPP_OP_UNUSED;
  }
  ops_foreign = false;
  stop_search();
  close_channel(cb.acceptor_handle);
  close_channel(cb.initiator_handle);
  stop_timer(nullptr);
  reset_just_works();
  cb.peer_known = FALSE;
}

// Reports the error, undoes the exchange and returns to the registered state. A caller must return
// at once: if it went on to set its own next state, the module would wait there with its channels
// already closed.
void internal_error() {
  tBTA_BUSAPP data{};
  data.error = BTA_BUSAPP_ERR_INTERNAL;
  send_evt(BTA_BUSAPP_ERROR_EVT, &data);
  restore();
  cb.state = BTA_BUSAPP_REGISTERED_ST;
}
void exchange_failed() {
  tBTA_BUSAPP data{};
  data.error = BTA_BUSAPP_ERR_EXCHANGE;
  send_evt(BTA_BUSAPP_ERROR_EVT, &data);
  restore();
  cb.state = BTA_BUSAPP_REGISTERED_ST;
}

// Ends the registration without an event to the application. The folder buffer belongs to the
// control block and is freed here; the state BTA_BUSAPP_NONE_ST lets BTA_BusAppRegister accept a
// new application.
void close_module() {
  APPL_TRACE_DEBUG("bta_busapp_close()");
  restore();
  if (cb.p_folder != nullptr) GKI_freebuf(cb.p_folder);
  cb.p_folder = nullptr;
  cb.state = BTA_BUSAPP_NONE_ST;
}

void enter_exchanging_hash() {
  // Results of an earlier exchange must not count for this one. Clearing the flags after the
  // channel was requested is early enough, since GAP events arrive as messages and are handled
  // later.
  cb.flags &= static_cast<UINT8>(~(BTA_BUSAPP_HASH_SENT | BTA_BUSAPP_HASH_OK));
  cb.state = BTA_BUSAPP_EXCHANGING_HASH_ST;
}

// On false the error has been reported and the state is already BTA_BUSAPP_REGISTERED_ST, so the
// caller must not change it.
bool connect_initiator() {
  cb.initiator_handle = open_channel(false);
  if (cb.initiator_handle == GAP_INVALID_HANDLE) {
    internal_error();
    return false;
  }
  return true;
}

// The peer reached our listening channel first, so searching and advertising stop and this side
// takes the acceptor's part: it waits for the peer's hash before sending its own. The pairing
// window ends here, even if it has time left, because the channel is up.
void acceptor_opened() {
  APPL_TRACE_DEBUG("BUS acceptor connected and waiting for hash data");
  stop_search();
  bta_busapp_get_rem_bd_addr_and_name(cb.acceptor_handle);
  send_peer(BTA_BUSAPP_CONNECTING_EVT);
  reset_just_works();
  enter_exchanging_hash();
}

void close_plain_push() {
  if (cb.ops_state != BTA_BUSAPP_OP_CONNECTED) return;
  cb.ops_state = BTA_BUSAPP_OP_CLOSING;
  BTA_OpsClose();
}

void start_client_to_peer() {
  // Only an enabled, unconnected client is started, so a repeated call does not open a second
  // connection.
  if (cb.opc_state != BTA_BUSAPP_OP_ENABLED) return;
  cb.opc_state = BTA_BUSAPP_OP_CONNECTING;
  bta_opc_internal_connect(cb.peer_bd_addr);
}

// Relies on the order of the enum: UNUSED and ENABLED are below CONNECTING, while CONNECTING,
// CONNECTED and CLOSING count as busy. A new value must be placed with that in mind.
bool opc_busy() { return cb.opc_state >= BTA_BUSAPP_OP_CONNECTING; }
bool ops_busy() { return cb.ops_state >= BTA_BUSAPP_OP_CONNECTING; }
// CLOSING keeps the client busy until BTA_OPC_CLOSE_EVT sets it back to ENABLED, and that
// callback's message lets the state function finish. A connection attempt still under way is
// closed too.
void close_client() {
  if (!opc_busy()) return;
  cb.opc_state = BTA_BUSAPP_OP_CLOSING;
  BTA_OpcClose();
}
void close_server() {
  if (cb.ops_state != BTA_BUSAPP_OP_CONNECTED && cb.ops_state != BTA_BUSAPP_OP_CLOSING) return;
  cb.ops_state = BTA_BUSAPP_OP_CLOSING;
  BTA_OpsClose();
}

// Neither module is in use any more: the exchange ends (a deregistration reports nothing).
void finish_disconnect() {
  if (cb.flags & BTA_BUSAPP_DEREG_PENDING) {
    close_module();
    return;
  }
  send_evt(BTA_BUSAPP_DISCONNECTED_EVT);
  restore();
  cb.state = BTA_BUSAPP_REGISTERED_ST;
}

void w4_disconnect() {
  // Both closes are requested first. If either module is still busy, the end is left to
  // BTA_BUSAPP_OPP_CLOSED_EVT; if neither was in use, no such event would come, so the exchange
  // finishes here.
  close_client();
  close_server();
  if (!opc_busy() && !ops_busy()) finish_disconnect();
}

void undefined(BT_HDR *p_msg, const char *p_state) {
  APPL_TRACE_ERROR("Undefined BUSAPP Event(%d) at %s state", p_msg->event, p_state);
}

void sm_registered(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_BUSAPP_API>(p_msg);
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT: close_module(); break;
    case BTA_BUSAPP_API_ACTIVE_CONNECT_EVT:
      set_just_works(true);
      // Kept for later: the inquiry starts only when both push modules have reported that they are
      // enabled.
      cb.duration = p->duration;
      cb.acceptor_handle = open_channel(true);
      if (cb.acceptor_handle == GAP_INVALID_HANDLE) {
        internal_error();
        return;
      }
      enable_opc();
      if (!enable_ops()) {
        internal_error();
        return;
      }
      // Set after the enable calls; the callbacks' messages are handled later and so already find
      // this state.
      cb.state = BTA_BUSAPP_ACTIVE_SEARCH_ST;
      break;
    case BTA_BUSAPP_API_ENABLE_SERVER_EVT:
      set_just_works(true);
      cb.acceptor_handle = open_channel(true);
      if (cb.acceptor_handle == GAP_INVALID_HANDLE) {
        internal_error();
        return;
      }
      // The client too: after the hash each side connects to the other's server, and the
      // active peer waits for its own server's connection.
      enable_opc();
      if (!enable_ops()) {
        internal_error();
        return;
      }
      cb.state = BTA_BUSAPP_LISTEN_ST;
      break;
    case BTA_BUSAPP_API_FIND_DEVICES_EVT:
      // A plain search needs neither channel nor push modules; it only reports the devices found.
      cb.duration = p->duration;
      start_inquiry();
      cb.state = BTA_BUSAPP_SEARCH_ST;
      break;
    case BTA_BUSAPP_API_CONNECT_EVT:
      // The address is given, so there is no inquiry. The channel is opened in sm_search once the
      // push client reports that it is enabled; the name is emptied so that one from an earlier
      // peer is not reported.
      bdcpy(cb.peer_bd_addr, p->bd_addr);
      cb.peer_known = TRUE;
      cb.peer_name[0] = '\0';
      enable_opc();
      cb.state = BTA_BUSAPP_SEARCH_ST;
      break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "registered"); break;
  }
}

void on_gap_listening(BT_HDR *p_msg) {
  auto *g = bta_sys_body<tBTA_BUSAPP_GAP>(p_msg);
  if (g->handle == cb.acceptor_handle && g->event == GAP_EVT_CONN_OPENED) acceptor_opened();
  else APPL_TRACE_ERROR("Unexpected GAP event(%d)", g->event);
}

void sm_active_search(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT: close_module(); break;
    case BTA_BUSAPP_OPP_ENABLED_EVT:
      // Client and server each post this event, in either order, and the first message may already
      // find both enabled. The search starts when both are ready, and the EIR flag, once set,
      // makes the second message do nothing.
      if (cb.opc_state == BTA_BUSAPP_OP_ENABLED && cb.ops_state == BTA_BUSAPP_OP_ENABLED &&
          !(cb.flags & BTA_BUSAPP_EIR_ADDED)) {
        add_eir();
        start_inquiry();
      }
      break;
    case BTA_BUSAPP_SEARCH_RES_EVT: {
      auto *r = bta_sys_body<tBTA_BUSAPP_SEARCH_RES>(p_msg);
      stop_search();
      bdcpy(cb.peer_bd_addr, r->bd_addr);
      cb.peer_known = TRUE;
      memcpy(cb.peer_name, r->name, sizeof(cb.peer_name));
      cb.peer_name[BTA_BUSAPP_PEER_NAME_LEN - 1] = '\0';
      BD_ADDR local;
      ops->local_addr(local);
      // Both phones may find each other at the same moment, so the greater address opens the
      // channel. The other side keeps its acceptor open and connects by itself only if nothing has
      // come after 2000 ms.
      if (!bta_busapp_local_wins(local, cb.peer_bd_addr)) {
        APPL_TRACE_DEBUG("Peer side wins race, start timer");
        start_timer(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT, BTA_BUSAPP_TOUT_HASH_EX_MS);
      } else {
        APPL_TRACE_DEBUG("This side wins race, connect to peer");
        // On failure internal_error() has already closed the acceptor and set the state, so the
        // steps below must be skipped.
        if (!connect_initiator()) return;
        close_channel(cb.acceptor_handle);
        send_peer(BTA_BUSAPP_CONNECTING_EVT);
      }
      enter_exchanging_hash();
      break;
    }
    case BTA_BUSAPP_SEARCH_CMPL_EVT:
      if (cb.flags & BTA_BUSAPP_SEARCHING) {
        ops->search_cancel();
        // Cleared before restore(), whose stop_search() would otherwise cancel the search a second
        // time.
        cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_SEARCHING);
        send_evt(BTA_BUSAPP_SEARCH_COMP_EVT);
      }
      restore();
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    case BTA_BUSAPP_GAP_EVT: on_gap_listening(p_msg); break;
    case BTA_BUSAPP_OPP_CONNECTED_EVT: close_plain_push(); break;
    case BTA_BUSAPP_OPP_CLOSED_EVT: break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "active search"); break;
  }
}

// The passive side: it advertises its hash and waits for a peer to open the acceptor, without an
// inquiry of its own.
void sm_listen(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT: close_module(); break;
    case BTA_BUSAPP_API_DISABLE_SERVER_EVT:
      restore();
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    case BTA_BUSAPP_OPP_ENABLED_EVT:
      // BTA_BUSAPP_ENABLE_EVT goes out when both push modules are ready, since a peer needs the
      // server and the exchange needs the client.
      if (cb.opc_state == BTA_BUSAPP_OP_ENABLED && cb.ops_state == BTA_BUSAPP_OP_ENABLED &&
          !(cb.flags & BTA_BUSAPP_EIR_ADDED)) {
        add_eir();
        send_evt(BTA_BUSAPP_ENABLE_EVT);
      }
      break;
    case BTA_BUSAPP_GAP_EVT: on_gap_listening(p_msg); break;
    case BTA_BUSAPP_OPP_CONNECTED_EVT: close_plain_push(); break;
    case BTA_BUSAPP_OPP_CLOSED_EVT: break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT:
      APPL_TRACE_EVENT("BUSAPP: the server window ends; pairing asks the user again");
      // Only pairing without asking ends; the device goes on listening and stays visible through
      // its hash.
      reset_just_works();
      break;
    default: undefined(p_msg, "listen"); break;
  }
}

void sm_search(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT: close_module(); break;
    case BTA_BUSAPP_API_CONNECT_EVT:
      // Choosing a device ends a running search, and the application gets the completion event
      // before the connection starts.
      if (cb.flags & BTA_BUSAPP_SEARCHING) {
        ops->search_cancel();
        cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_SEARCHING);
        send_evt(BTA_BUSAPP_SEARCH_COMP_EVT);
      }
      bdcpy(cb.peer_bd_addr, bta_sys_body<tBTA_BUSAPP_API>(p_msg)->bd_addr);
      cb.peer_known = TRUE;
      cb.peer_name[0] = '\0';
      enable_opc();
      break;
    case BTA_BUSAPP_OPP_ENABLED_EVT:
      // This state serves both a plain search and a direct connection; peer_known tells them
      // apart. Without a chosen peer there is nothing to connect to.
      if (!cb.peer_known) break;
      // Opened just before the channel, so that pairing set off by this connection falls within
      // the window.
      set_just_works(true);
      if (!connect_initiator()) return;
      enter_exchanging_hash();
      break;
    case BTA_BUSAPP_SEARCH_RES_EVT: {
      auto *r = bta_sys_body<tBTA_BUSAPP_SEARCH_RES>(p_msg);
      tBTA_BUSAPP data{};
      memcpy(data.peer.name, r->name, sizeof(data.peer.name));
      bdcpy(data.peer.bd_addr, r->bd_addr);
      data.peer.rssi = r->rssi;
      send_evt(BTA_BUSAPP_FOUND_EVT, &data);
      break;
    }
    case BTA_BUSAPP_SEARCH_CMPL_EVT:
      if (cb.flags & BTA_BUSAPP_SEARCHING) ops->search_cancel();
      cb.flags &= static_cast<UINT8>(~BTA_BUSAPP_SEARCHING);
      send_evt(BTA_BUSAPP_SEARCH_COMP_EVT);
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "search"); break;
  }
}

void hash_data(UINT16 handle) {
  if (handle == cb.initiator_handle) {
    if (bta_busapp_process_find_and_connect_msg(handle, BTA_BUSAPP_MSG_RSP)) cb.flags |= BTA_BUSAPP_HASH_OK;
    // The answer is the only message the initiator expects, so its channel is closed whether the
    // hash was right or not.
    close_channel(cb.initiator_handle);
    // Both bits are needed: our hash sent (0x04) and the peer's accepted (0x08), together 0x0C.
    // With 0x04 alone the peer's answer was wrong and the exchange fails.
    if ((cb.flags & (BTA_BUSAPP_HASH_SENT | BTA_BUSAPP_HASH_OK)) != (BTA_BUSAPP_HASH_SENT | BTA_BUSAPP_HASH_OK)) {
      exchange_failed();
      return;
    }
    start_client_to_peer();
  } else if (handle == cb.acceptor_handle) {
    if (bta_busapp_process_find_and_connect_msg(handle, BTA_BUSAPP_MSG_REQ)) cb.flags |= BTA_BUSAPP_HASH_OK;
    if (!(cb.flags & BTA_BUSAPP_HASH_OK)) return;  // a wrong hash gets no answer
    if (!(cb.flags & BTA_BUSAPP_HASH_SENT)) {
      APPL_TRACE_DEBUG("BUSAPP acceptor sends back hash:0x%08X", cb.hash);
      if (!bta_busapp_send_find_and_connect_msg(handle, BTA_BUSAPP_MSG_RSP)) {
        internal_error();
        return;
      }
      cb.flags |= BTA_BUSAPP_HASH_SENT;
      // The acceptor connects its client only after its answer went out; the initiator does so
      // after reading that answer. Each side thus pushes to a peer whose hash it has checked.
      start_client_to_peer();
    }
  } else {
    return;
  }
  cb.state = BTA_BUSAPP_W4_CONN_ST;
  // Replaces the shorter wait for the channel: both push connections must be up within 120 s, or
  // sm_w4_conn disconnects.
  start_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT, BTA_BUSAPP_TOUT_CONNECT_OPS_MS);
}

void sm_exchanging_hash(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT: close_module(); break;
    case BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT:
      APPL_TRACE_DEBUG("Timer expired, connect to peer");
      // The acceptor stays open during this late attempt, so the peer's own channel can still
      // carry the exchange if the two cross.
      if (connect_initiator()) send_peer(BTA_BUSAPP_CONNECTING_EVT);
      break;
    case BTA_BUSAPP_GAP_EVT: {
      auto *g = bta_sys_body<tBTA_BUSAPP_GAP>(p_msg);
      // A handle that is not the initiator's is treated as the acceptor's.
      const bool init = g->handle == cb.initiator_handle;
      switch (g->event) {
        case GAP_EVT_CONN_OPENED:
          reset_just_works();
          bta_busapp_get_rem_bd_addr_and_name(g->handle);
          if (init) {
            APPL_TRACE_DEBUG("BUSAPP initiator connected and sending hash:0x%08X", cb.hash);
            // The initiator speaks first; the acceptor answers only after it has checked this
            // hash.
            if (!bta_busapp_send_find_and_connect_msg(g->handle, BTA_BUSAPP_MSG_REQ)) {
              internal_error();
              return;
            }
            cb.flags |= BTA_BUSAPP_HASH_SENT;
          } else {
            APPL_TRACE_DEBUG("BUS acceptor connected and waiting for hash");
            // The peer connected in time, so this side must not open a channel of its own.
            stop_timer("Cancel timer for BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT");
          }
          break;
        case GAP_EVT_CONN_CLOSED:
          APPL_TRACE_DEBUG(init ? "BUS initiator disconnected" : "BUS acceptor disconnected");
          // The channel is gone already; forgetting the handle keeps restore() from closing it
          // again.
          if (init) cb.initiator_handle = GAP_INVALID_HANDLE;
          else cb.acceptor_handle = GAP_INVALID_HANDLE;
          if (init && !(cb.flags & BTA_BUSAPP_HASH_SENT) && cb.acceptor_handle != GAP_INVALID_HANDLE) {
            // Our late attempt met the peer's own (it stopped listening when it connected):
            // the peer's channel to our acceptor carries the exchange, within the bound.
            APPL_TRACE_EVENT("BUS initiator not connected: waiting on the acceptor");
            start_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT, BTA_BUSAPP_TOUT_CONNECT_OPS_MS);
            break;
          }
          // Any other close comes before the hashes were agreed. An acceptor that got a wrong hash
          // stays silent and ends here when the peer closes the channel.
          exchange_failed();
          break;
        case GAP_EVT_CONN_DATA_AVAIL: hash_data(g->handle); break;
        case GAP_EVT_CONN_CONGESTED: APPL_TRACE_DEBUG("bta_busapp: GAP_EVT_CONN_CONGESTED"); break;
        case GAP_EVT_CONN_UNCONGESTED: APPL_TRACE_DEBUG("bta_busapp: GAP_EVT_CONN_UNCONGESTED"); break;
        default: APPL_TRACE_ERROR("Unexpected GAP event(%d)", g->event); break;
      }
      break;
    }
    case BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT: exchange_failed(); break;  // the peer never came
    case BTA_BUSAPP_OPP_CONNECTED_EVT:
    case BTA_BUSAPP_OPP_CLOSED_EVT: break;  // a plain push to the server was closed already
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "exchanging hash"); break;
  }
}

// Forgets whichever channel closed, the initiator's included. After the hashes are agreed this is
// expected, since the initiator closes its channel on reading the answer, so the exchange goes on.
bool acceptor_closed(BT_HDR *p_msg) {
  auto *g = bta_sys_body<tBTA_BUSAPP_GAP>(p_msg);
  if (g->event != GAP_EVT_CONN_CLOSED) return false;
  if (g->handle == cb.acceptor_handle) {
    APPL_TRACE_DEBUG("BUS acceptor disconnected");
    cb.acceptor_handle = GAP_INVALID_HANDLE;
  } else if (g->handle == cb.initiator_handle) {
    cb.initiator_handle = GAP_INVALID_HANDLE;
  }
  return true;
}

void sm_w4_conn(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      cb.flags |= BTA_BUSAPP_DEREG_PENDING;
      w4_disconnect();
      break;
    case BTA_BUSAPP_API_DISCONNECT_EVT:
    case BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT: w4_disconnect(); break;
    case BTA_BUSAPP_GAP_EVT: acceptor_closed(p_msg); break;
    case BTA_BUSAPP_OPP_CONNECTED_EVT:
      // Connected is reported once, when each module in use is connected. If the client comes up
      // first, the server is still ENABLED and nothing happens; the server's own event then finds
      // both CONNECTED.
      if ((cb.opc_state == BTA_BUSAPP_OP_UNUSED || cb.opc_state == BTA_BUSAPP_OP_CONNECTED) &&
          (cb.ops_state == BTA_BUSAPP_OP_UNUSED || cb.ops_state == BTA_BUSAPP_OP_CONNECTED)) {
        stop_timer("Cancel timer for BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT");
        close_channel(cb.initiator_handle);
        send_peer(BTA_BUSAPP_CONNECTED_EVT);
        cb.state = BTA_BUSAPP_CONNECTED_ST;
      }
      break;
    case BTA_BUSAPP_OPP_CLOSED_EVT:
      // Losing one push connection ends the exchange: the client is closed too, and the last close
      // event finds neither module busy and finishes.
      close_client();
      if (!opc_busy() && !ops_busy()) finish_disconnect();
      break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "w4 connection"); break;
  }
}

// Closes the client first and gives the peer 5 s to close its connection to our server. With both
// connected, the client's close event finds the server still busy and waits; then the peer's
// close, or close_server() on the timeout, brings the last event, which finishes.
void connected_disconnect() {
  if (cb.opc_state == BTA_BUSAPP_OP_CONNECTED) {
    cb.opc_state = BTA_BUSAPP_OP_CLOSING;
    BTA_OpcClose();
    // The server is closed after the client, unless the peer closes it first.
    if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED)
      start_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT, BTA_BUSAPP_TOUT_DISC_OPS_MS);
  } else if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED) {
    close_server();
  } else if (!opc_busy() && !ops_busy()) {
    finish_disconnect();
  }
}

void sm_connected(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      cb.flags |= BTA_BUSAPP_DEREG_PENDING;
      connected_disconnect();
      break;
    case BTA_BUSAPP_API_DISCONNECT_EVT: connected_disconnect(); break;
    case BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT:
      // The peer may have closed the connection just before the timer ran out, so the state is
      // checked again.
      if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED) close_server();
      break;
    case BTA_BUSAPP_API_SEND_OBJECT_EVT: {
      auto *p = bta_sys_body<tBTA_BUSAPP_API>(p_msg);
      // Objects are pushed in this state only; in the others the request is traced as undefined.
      // The outcome reaches the application as BTA_BUSAPP_SENT_EVT.
      BTA_OpcPush(cb.peer_bd_addr, p->format, p->name);
      break;
    }
    case BTA_BUSAPP_GAP_EVT: acceptor_closed(p_msg); break;
    case BTA_BUSAPP_OPP_CONNECTED_EVT: break;
    case BTA_BUSAPP_OPP_CLOSED_EVT:
      close_client();
      if (!opc_busy() && !ops_busy()) {
        stop_timer("Cancel timer for BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT");
        finish_disconnect();
      }
      break;
    case BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT: reset_just_works(); break;
    default: undefined(p_msg, "connected"); break;
  }
}

bool from_peer(const BD_ADDR bd_addr) {
  // The address counts only while peer_known is set, as it may be left from an earlier exchange.
  // In the search and listen states the answer is false for every device, so no push is accepted
  // before the hash exchange begins.
  return cb.peer_known && bdcmp(bd_addr, cb.peer_bd_addr) == 0 &&
         (cb.state == BTA_BUSAPP_EXCHANGING_HASH_ST || cb.state == BTA_BUSAPP_W4_CONN_ST ||
          cb.state == BTA_BUSAPP_CONNECTED_ST);
}

void copy_obj_name(char *p_dst, const char *p_src) {
  // Keeps what follows the last slash, cut to 63 characters: "/a/b/c.jpg" becomes "c.jpg". A null
  // name becomes an empty string.
  const char *p = p_src != nullptr ? strrchr(p_src, '/') : nullptr;
  p = p != nullptr ? p + 1 : (p_src != nullptr ? p_src : "");
  strncpy(p_dst, p, BTA_BUSAPP_OBJ_NAME_LEN - 1);
  p_dst[BTA_BUSAPP_OBJ_NAME_LEN - 1] = '\0';
}

// A push from the exchange's peer is stored in the folder under its last component.
void answer_access(const tBTA_OPS_ACCESS &a) {
  APPL_TRACE_EVENT("BTUI BUSAPP OP Server BTA_OPS_ACCESS_EVT");
  // Every path through this function answers the request exactly once, refusals included.
  if (a.oper != BTA_OP_OPER_PUSH || !from_peer(a.bd_addr) || cb.p_folder == nullptr) {
    APPL_TRACE_WARNING("BUSAPP: access (oper %d) refused: not a push of the exchange's peer", a.oper);
    BTA_OpsAccessRsp(a.oper, BTA_OP_ACCESS_FORBID, nullptr);
    return;
  }
  const char *p_name = a.p_name != nullptr ? strrchr(a.p_name, '/') : nullptr;
  p_name = p_name != nullptr ? p_name + 1 : (a.p_name != nullptr ? a.p_name : "");
  const size_t max = p_bta_fs_cfg->max_path_len;
  const size_t folder_len = strlen(cb.p_folder), name_len = strlen(p_name);
  // With its directories cut off, a name could still be empty or point at the folder or its
  // parent, so these are refused. The length counts the slash: with max 255 and a folder of 200, a
  // name of 54 fits and one of 55 does not.
  if (name_len == 0 || strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0 || folder_len + 1 + name_len > max) {
    APPL_TRACE_WARNING("BUSAPP: object name [%s] refused", p_name);
    BTA_OpsAccessRsp(a.oper, BTA_OP_ACCESS_FORBID, nullptr);
    return;
  }
  char *p_path = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max + 1)));
  if (p_path == nullptr) {
    BTA_OpsAccessRsp(a.oper, BTA_OP_ACCESS_NONSUP, nullptr);
    return;
  }
  memcpy(p_path, cb.p_folder, folder_len);
  p_path[folder_len] = '/';
  // The extra byte copies the terminator; the length check above leaves room for it in the max + 1
  // bytes.
  memcpy(p_path + folder_len + 1, p_name, name_len + 1);
  BTA_OpsAccessRsp(a.oper, BTA_OP_ACCESS_ALLOW, p_path);
  GKI_freebuf(p_path);
}
}  // namespace

// Null is replaced by the defaults, so ops always points to a table and its users need no check.
void bta_busapp_set_ops(const tBTA_BUSAPP_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_busapp_default_ops; }
const tBTA_BUSAPP_OPS &bta_busapp_ops(void) { return *ops; }
// Read when a window opens, so a new value does not change one already running.
void BTA_BusAppSetServerWindow(UINT32 ms) { server_window_ms = ms; }

BOOLEAN bta_busapp_hdl_event(BT_HDR *p_msg) {
  switch (cb.state) {
    case BTA_BUSAPP_REGISTERED_ST: sm_registered(p_msg); break;
    case BTA_BUSAPP_ACTIVE_SEARCH_ST: sm_active_search(p_msg); break;
    case BTA_BUSAPP_LISTEN_ST: sm_listen(p_msg); break;
    case BTA_BUSAPP_SEARCH_ST: sm_search(p_msg); break;
    case BTA_BUSAPP_EXCHANGING_HASH_ST: sm_exchanging_hash(p_msg); break;
    case BTA_BUSAPP_W4_CONN_ST: sm_w4_conn(p_msg); break;
    case BTA_BUSAPP_CONNECTED_ST: sm_connected(p_msg); break;
    // Reached by messages that were still queued when the registration ended; they are traced and
    // dropped.
    default: APPL_TRACE_ERROR("Unknown BUSAPP State(%d)", cb.state); break;
  }
  return TRUE;
}

void bta_busapp_disable(void) {
  bta_sys_deregister(BTA_ID_BUSAPP);
  if (cb.state != BTA_BUSAPP_NONE_ST) close_module();
}

void bta_busapp_gap_conn_cback(UINT16 handle, UINT16 event) {
  // The invalid handle is tested by itself because an unused channel field holds the same value
  // and would otherwise match.
  if (handle == GAP_INVALID_HANDLE || (handle != cb.acceptor_handle && handle != cb.initiator_handle)) {
    APPL_TRACE_WARNING("bta_busapp_gap_conn_cback(): GAP handle not recognized (or unused) [0x%04x]", handle);
    return;
  }
  BT_HDR *p_msg = bta_sys_get_msg(BTA_BUSAPP_GAP_EVT, sizeof(tBTA_BUSAPP_GAP));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_BUSAPP_GAP>(p_msg);
  p->handle = handle;
  p->event = event;
  bta_sys_sendmsg(p_msg);
}

void bta_busapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS *p_data) {
  tBTA_BUSAPP data{};
  switch (event) {
    case BTA_OPS_ENABLE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Server enabled");
      cb.ops_state = BTA_BUSAPP_OP_ENABLED;
      post(BTA_BUSAPP_OPP_ENABLED_EVT);
      break;
    case BTA_OPS_OPEN_EVT:
      if (!from_peer(p_data->bd_addr)) {
        // Only the exchange's peer may push into the folder.
        APPL_TRACE_WARNING("BUSAPP: push connection from another device closed");
        // ops_state is left alone, as this connection is no part of the exchange. The mark lets
        // the close event that follows be swallowed; otherwise it would be posted as
        // BTA_BUSAPP_OPP_CLOSED_EVT and could end a running exchange.
        ops_foreign = true;
        BTA_OpsClose();
        break;
      }
      APPL_TRACE_EVENT("BTA BUSAPP OP Server Connected");
      cb.ops_state = BTA_BUSAPP_OP_CONNECTED;
      post(BTA_BUSAPP_OPP_CONNECTED_EVT);
      break;
    case BTA_OPS_CLOSE_EVT:
      if (ops_foreign) {
        ops_foreign = false;
        break;
      }
      APPL_TRACE_API("BTA BUSAPP Server Connection Closed.");
      // A closed server is still enabled and can be connected again; UNUSED is kept, since
      // restore() has then already given the module up.
      if (cb.ops_state != BTA_BUSAPP_OP_UNUSED) cb.ops_state = BTA_BUSAPP_OP_ENABLED;
      post(BTA_BUSAPP_OPP_CLOSED_EVT);
      break;
    case BTA_OPS_PROGRESS_EVT:
      data.prog = p_data->prog;
      send_evt(BTA_BUSAPP_SR_PROGRESS_EVT, &data);
      break;
    case BTA_OPS_OBJECT_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP Server received: Name [%s]", p_data->object.p_name);
      copy_obj_name(data.obj.name, p_data->object.p_name);
      send_evt(BTA_BUSAPP_RECEIVED_EVT, &data);
      break;
    case BTA_OPS_ACCESS_EVT: answer_access(p_data->access); break;
    default: APPL_TRACE_ERROR("bta_busapp_ops_cback(): Unknown event = %d", event); break;
  }
}

void bta_busapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC *p_data) {
  tBTA_BUSAPP data{};
  switch (event) {
    case BTA_OPC_ENABLE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client enabled");
      // The state is recorded before the message is posted, so the state function that handles it
      // sees the new value.
      cb.opc_state = BTA_BUSAPP_OP_ENABLED;
      post(BTA_BUSAPP_OPP_ENABLED_EVT);
      break;
    case BTA_OPC_OPEN_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client connected");
      cb.opc_state = BTA_BUSAPP_OP_CONNECTED;
      post(BTA_BUSAPP_OPP_CONNECTED_EVT);
      break;
    case BTA_OPC_CLOSE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client closed");
      if (cb.opc_state != BTA_BUSAPP_OP_UNUSED) cb.opc_state = BTA_BUSAPP_OP_ENABLED;
      post(BTA_BUSAPP_OPP_CLOSED_EVT);
      break;
    case BTA_OPC_PROGRESS_EVT:
      data.prog = p_data->prog;
      send_evt(BTA_BUSAPP_CL_PROGRESS_EVT, &data);
      break;
    case BTA_OPC_PSHD_EVT:
      if (p_data->object.status == BTA_OPC_OK)
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Sent [name %s]", p_data->object.p_name);
      else if (p_data->object.status == BTA_OPC_NO_PERMISSION)
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Not Sent [No Permission]");
      else
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Not Sent [Failed]");
      copy_obj_name(data.obj.name, p_data->object.p_name);
      // BTA_BUSAPP_SENT_EVT is sent for failed pushes as well, so the application must read the
      // status to know whether the object arrived.
      data.obj.status = p_data->object.status;
      send_evt(BTA_BUSAPP_SENT_EVT, &data);
      break;
    default: APPL_TRACE_ERROR("bta_busapp_opc_cback(): Unknown event = %d", event); break;
  }
}
