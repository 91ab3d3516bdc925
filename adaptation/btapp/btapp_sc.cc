// The SIM access glue: the SAPS subsystem's requests (socket-server thread) and the SAP
// server's application call-back (BTU task).
#include "btapp_sc.h"

#include <cstring>

#include "android_log.h"
#include "bt_trace.h"
#include "btapp_glue.h"
#include "vex_android.h"
#include "vexif_api.h"

// Shared between the socket-server thread and the BTU task, so it is read and written under
// BTAPP_GLUE_LOCK. Calls through p_ops are made after the lock is released, working from copies
// taken under it.
tBTAPP_SC_CB btapp_sc_cb = {0, 0, 0, 0};

namespace {

constexpr char kTag[] = "BTAPP_SC:";
#define SC_LOG(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define SC_ERR(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Fits VEX_IF_RegisterSubSystem to the ops table's shape by passing null for the argument the glue
// does not use.
int register_sub(int *handle, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
  return VEX_IF_RegisterSubSystem(handle, sub, nullptr, cb);
}

const tBTAPP_SC_OPS *p_ops = &btapp_sc_real_ops;

// Least significant byte first: 0x34 0x12 reads as 0x1234. Callers check that two bytes are there.
UINT16 get_u16(const uint8_t *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// The radio's answer to reset or APDU: result, length, the bytes. A length beyond what was
// received makes it a failed operation without data, so the client still gets an answer.
void ril_data(const char *name, const uint8_t *params, int len, void (*ci)(UINT8, const UINT8 *, UINT16)) {
  if (len < 4) {
    SC_ERR("%s: id = %s, %d bytes: shorter than result and length, failed", "btapp_sc_on_rx_ctrl", name, len);
    ci(BTA_SC_RESULT_ERROR, nullptr, 0);
    return;
  }
  const UINT16 result = get_u16(params);
  const UINT16 n = get_u16(params + 2);
  SC_LOG("%s: id = %s, result_code = %d, len %d", "btapp_sc_on_rx_ctrl", name, result, n);
  // With 10 bytes received, a length of 6 just fits and 7 fails. Fewer bytes than received are
  // accepted and the rest ignored.
  if (n > len - 4) {
    SC_ERR("%s: id = %s, length %d beyond the %d bytes received: failed", "btapp_sc_on_rx_ctrl", name, n, len - 4);
    ci(BTA_SC_RESULT_ERROR, nullptr, 0);
    return;
  }
  // The client gets the low byte of the result, so 0x0102 is passed on as 2. Data accompanies
  // BTA_SC_RESULT_OK alone; with another code the bytes are dropped.
  const UINT8 code = static_cast<UINT8>(result & 0xFF);
  if (code != BTA_SC_RESULT_OK)
    ci(code, nullptr, 0);
  else
    ci(code, params + 4, n);
}

void radio_status(UINT16 s) {
  const char *fn = "btapp_sc_radio_status";
  bool close = false;
  switch (s) {
    case 0: SC_LOG("%s: SAP status UNKNOWN. Do nothing.", fn); break;
    case 1: SC_LOG("%s: SAP status NO_SIM. Disconnect gracefully.", fn); close = true; break;
    case 2: SC_LOG("%s: SAP status NOT_READY. Disconnect gracefully.", fn); close = true; break;
    case 3: SC_LOG("%s: SAP status READY. Nothing to do.", fn); break;
    case 4: SC_LOG("%s: SAP status CONNECTED. Nothing to do.", fn); break;
    default: SC_LOG("%s: SAP status %d unknown. Do nothing.", fn, s); break;
  }
  if (!close) return;
  UINT8 state;
  {
    BTAPP_GLUE_LOCK();
    state = btapp_sc_cb.sap_state;
  }
  // Without an open connection there is nothing to close. The argument 0 is what a
  // VEXIF_SAPS_DISCONNECT of type 0 passes too.
  if (state) p_ops->close(0);
}

void card_status(UINT16 s) {
  const char *fn = "btapp_sc_card_status";
  // code is what the SAP server is told and card what btapp_sc_cb.card_state keeps: 0 after a
  // reset, 1 inserted, 2 removed. Status 5, for example, stores 1 and reports
  // BTA_SC_CARD_INSERTED. Both stay -1 for an unlisted status, which then changes nothing.
  int code = -1, card = -1;
  switch (s) {
    case 1: SC_LOG("%s: SAP card status RESET. TBD", fn); code = BTA_SC_CARD_RESET; card = 0; break;
    case 2: SC_LOG("%s: SAP card status NOT_ACCESSIBLE. Treat as card removed.", fn); code = BTA_SC_CARD_REMOVED; card = 2; break;
    case 3: SC_LOG("%s: SAP card status REMOVED.", fn); code = BTA_SC_CARD_REMOVED; card = 2; break;
    case 4: SC_LOG("%s: SAP card status INSERTED.", fn); code = BTA_SC_CARD_INSERTED; card = 1; break;
    case 5: SC_LOG("%s: SAP card status RECOVERED. Treat as card inserted.", fn); code = BTA_SC_CARD_INSERTED; card = 1; break;
    default: SC_LOG("%s: SAP card status UNKNOWN. Do nothing.", fn); break;
  }
  if (code < 0) return;
  {
    BTAPP_GLUE_LOCK();
    btapp_sc_cb.card_state = static_cast<UINT8>(card);
  }
  p_ops->card_status(static_cast<UINT8>(code));
}

}  // namespace

// The initializers are positional, so their order must follow the fields of tBTAPP_SC_OPS.
const tBTAPP_SC_OPS btapp_sc_real_ops = {
    VEX_IF_ServerInit, register_sub, VEX_IF_CtrlSend, BTA_ScEnable, BTA_ScDisable, BTA_ScClose, BTA_ScCardStatus,
    bta_sc_ci_sim_on, bta_sc_ci_sim_off, bta_sc_ci_sim_reset, bta_sc_ci_atr, bta_sc_ci_apdu,
};
const tBTAPP_SC_OPS &btapp_sc_ops(void) { return *p_ops; }
// The pointer is kept, not the table's contents, so an installed table must outlive its use. Null
// brings back the real calls, which keeps p_ops usable without a null test.
void btapp_sc_set_ops(const tBTAPP_SC_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_sc_real_ops; }

void btapp_sc_send_evt(uint16_t msg_id, const uint8_t *params, int len) {
  int h;
  {
    BTAPP_GLUE_LOCK();
    h = btapp_sc_cb.handle;
  }
  // A failed send is logged and the event is lost; the callers are not told and do not retry.
  if (p_ops->ctrl_send(h, SUB_SAPS, msg_id, params, len) != 0)
    SC_ERR("%s: sending 0x%04x failed", "btapp_sc_send_evt", msg_id);
}

void btapp_sc_init(void) {
  {
    BTAPP_GLUE_LOCK();
    btapp_sc_cb = {0, 0, 0, 0};
  }
  p_ops->server_init();
  // Starts at -1 so that a registration that writes no handle does not leave 0 in btapp_sc_cb. It
  // is stored whatever the result r.
  int h = -1;
  const int r = p_ops->register_sub(&h, SUB_SAPS, btapp_sc_on_rx_ctrl);
  {
    BTAPP_GLUE_LOCK();
    btapp_sc_cb.handle = h;
  }
  SC_LOG("%s: result = %d, vex_if_handle = %d", "btapp_sc_init", r, h);
}

void btapp_sc_disable(void) {
  {
    BTAPP_GLUE_LOCK();
    // Testing and clearing the flag under one lock lets a single caller through to the outward
    // disable when requests repeat.
    if (!btapp_sc_cb.enabled) {
      SC_LOG("%s: not enabled", "btapp_sc_disable");
      return;
    }
    btapp_sc_cb.enabled = 0;
  }
  SC_LOG("%s", "btapp_sc_disable");
  p_ops->disable();
}

void btapp_sc_enable(void) {
  {
    BTAPP_GLUE_LOCK();
    SC_LOG("%s: sap_state = %d", "btapp_sc_enable", btapp_sc_cb.sap_state);
    // A repeated enable returns here, before the connection and card state are reset, so it cannot
    // wipe the state of a running server.
    if (btapp_sc_cb.enabled) return;
    btapp_sc_cb.sap_state = 0;
    btapp_sc_cb.card_state = 0;
    // Set before the outward call, so the state is already fresh when btapp_sc_cback starts to
    // run. The framework hears of the enabling from that call-back's BTA_SC_ENABLE_EVT, not from
    // this function.
    btapp_sc_cb.enabled = 1;
  }
  p_ops->enable(BTAPP_SC_SEC_MASK, BTAPP_SC_SERVICE_NAME, 3, 0, 32, 300, btapp_sc_cback);
  SC_LOG("SIM ACCESS SERVER enabled, service name:%s", BTAPP_SC_SERVICE_NAME);
}

void btapp_sc_cback(tBTA_SC_EVT event, tBTA_SC *p_data) {
  switch (event) {
    case BTA_SC_ENABLE_EVT:
      btapp_sc_send_evt(VEXIF_SAPS_ENABLE_EVT, nullptr, 0);
      break;
    case BTA_SC_DISABLE_EVT:
      btapp_sc_send_evt(VEXIF_SAPS_DISABLE_EVT, nullptr, 0);
      break;
    case BTA_SC_OPEN_EVT: {
      // Without event data the framework still gets its open event, with six zero bytes as the
      // address.
      UINT8 a[BD_ADDR_LEN] = {};
      if (p_data != nullptr) std::memcpy(a, p_data->open.bd_addr, BD_ADDR_LEN);  // most significant first
      {
        BTAPP_GLUE_LOCK();
        // Recorded before the event goes out, so a disconnect request sent in answer to it finds
        // the connection open.
        btapp_sc_cb.sap_state = 1;
      }
      btapp_sc_send_evt(VEXIF_SAPS_OPEN_EVT, a, BD_ADDR_LEN);
      break;
    }
    case BTA_SC_CLOSE_EVT:
      {
        BTAPP_GLUE_LOCK();
        // From here on, disconnect requests and radio losses no longer call close.
        btapp_sc_cb.sap_state = 0;
      }
      btapp_sc_send_evt(VEXIF_SAPS_CLOSE_EVT, nullptr, 0);
      break;
    default:
      SC_ERR("%s: Oops, unknown event %d", "btapp_sc_cback", event);
      break;
  }
}

void btapp_sc_on_rx_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "btapp_sc_on_rx_ctrl";
  // Negative lengths and null buffers count as empty, so the length checks below also guard every
  // read of params. Requests without parameters still work.
  if (len < 0 || (params == nullptr && len > 0)) len = 0;
  // The fixed u16 of the requests that carry one; a shorter request is dropped.
  auto need_u16 = [&](const char *name) {
    if (len >= 2) return true;
    SC_ERR("%s: id = %s, %d bytes: shorter than its u16, dropped", fn, name, len);
    return false;
  };
  switch (msg_id) {
    case VEXIF_SAPS_ENABLE:
      btapp_sc_enable();
      break;
    case VEXIF_SAPS_DISABLE:
      btapp_sc_disable();
      break;
    case VEXIF_SAPS_DISCONNECT: {
      if (!need_u16("VEXIF_SAPS_DISCONNECT")) return;
      UINT8 state;
      {
        BTAPP_GLUE_LOCK();
        state = btapp_sc_cb.sap_state;
      }
      const UINT16 type = get_u16(params);
      SC_LOG("%s: id = VEXIF_SAPS_DISCONNECT, type = %d, sap_state = %d", fn, type, state);
      // Any type other than 0 becomes 1. With no connection open the request is logged and
      // ignored.
      if (state) p_ops->close(type != 0 ? 1 : 0);
      break;
    }
    case VEXIF_SAPS_STATUS:
      if (need_u16("VEXIF_SAPS_STATUS")) radio_status(get_u16(params));
      break;
    case VEXIF_SAPS_CARD_STATUS:
      if (need_u16("VEXIF_SAPS_CARD_STATUS")) card_status(get_u16(params));
      break;
    case VEXIF_SAPS_RIL_SIM_ON:
    case VEXIF_SAPS_RIL_SIM_OFF:
    case VEXIF_SAPS_RIL_SIM_RESET: {
      const char *name = msg_id == VEXIF_SAPS_RIL_SIM_ON    ? "VEXIF_SAPS_RIL_SIM_ON"
                         : msg_id == VEXIF_SAPS_RIL_SIM_OFF ? "VEXIF_SAPS_RIL_SIM_OFF"
                                                            : "VEXIF_SAPS_RIL_SIM_RESET";
      if (!need_u16(name)) return;
      const UINT16 result = get_u16(params);
      SC_LOG("%s: id = %s, result_code = %d", fn, name, result);
      // All 16 bits count here: 0x0100 is an error, and the radio's own code is not passed on,
      // unlike in ril_data.
      const UINT8 r = result == 0 ? BTA_SC_RESULT_OK : BTA_SC_RESULT_ERROR;
      if (msg_id == VEXIF_SAPS_RIL_SIM_ON)
        p_ops->ci_sim_on(r);
      else if (msg_id == VEXIF_SAPS_RIL_SIM_OFF)
        p_ops->ci_sim_off(r);
      else
        p_ops->ci_sim_reset(r);
      break;
    }
    case VEXIF_SAPS_RIL_SIM_ATR:
      // The answer to reset and the APDU share one layout and differ only in the call that
      // receives them.
      ril_data("VEXIF_SAPS_RIL_SIM_ATR", params, len, p_ops->ci_atr);
      break;
    case VEXIF_SAPS_RIL_SIM_APDU:
      ril_data("VEXIF_SAPS_RIL_SIM_APDU", params, len, p_ops->ci_apdu);
      break;
    // Logged only: a detaching client neither disables the server nor closes an open connection.
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED:
      // The server's own notice of the framework client coming or going.
      SC_LOG("%s: framework client %s", fn, msg_id == VEXIF_SUBSYSTEM_ATTACHED ? "attached" : "detached");
      break;
    default:
      SC_ERR("%s: Oops, unknown RIL id %d", fn, msg_id);
      break;
  }
}
