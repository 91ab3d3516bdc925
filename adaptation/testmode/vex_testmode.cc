// Test mode and raw HCI access: the TEST subsystem's intake (server thread), its handlers
// on the APPL task, the test state machine and the controller's callbacks.
#include "vex_testmode.h"

#include <algorithm>
#include <array>

#include "btapp_glue.h"
#include "btm_api.h"
#include "btsnoopdisp.h"
#include "bta_sys_trace.h"
#include "gki.h"
#include "vex_cfg.h"
#include "vexif_api.h"
#include "zor_appl.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define TST_LOG(type, ...) LogMsg(kTrc | (type), __VA_ARGS__)

// Indexed by test state, it gives the mode number a client knows that state by; a failed DUT
// request is answered with it.
constexpr UINT8 vex_state_to_mode_map[] = {0, 1, 0x11, 0x21, 0x31, 0x41};
// Indexed by (mode >> 4) + 1, so the low four bits of the mode do not count: 0x21 gives 3, 0x31
// gives 4 and 0x41 gives 5.
constexpr UINT8 vex_mode_to_state_map[] = {0, 1, 2, 3, 4, 5};
// Also lies in the range that starts at kModeTraceLevel, so it has to be tested before that range.
constexpr UINT32 kModeGetState = 0xFFFFFFFFu;
constexpr UINT32 kModeTraceLevel = 0xFFFF0000u;
// Heads a relayed event, in the place where the reply to a command repeats the request's word; as
// sent, its bytes are FF FF 01 02.
constexpr UINT32 kRawEvtWord = 0x0201FFFFu;
// Bytes of the APPL message of a tx/rx request: mode, carrier-off, address, filler, R, P0-P7, L.
constexpr UINT16 kTxRxMsgLen = 24;
// Command word (4 bytes) and parameter length (2 bytes), both little endian, ahead of the
// parameters.
constexpr int kCmdFieldsLen = 6;

// handle stays -1 until registration succeeds, which is how a repeated init is recognised. A
// transition that needs a controller reset leaves state unchanged until the device reports that it
// is up, and p_pending_cb holds who is to be told then. modules_off lets switch_off() and
// switch_on() be called repeatedly without acting twice.
struct tVEX_TEST_MODE_CB {
  int handle = -1;
  UINT8 state = VEX_TST_OFF;
  tVEX_TST_CBACK *p_pending_cb = nullptr;
  UINT8 modules_off = 0;
};
tVEX_TEST_MODE_CB vex_test_mode_cb;

// The tx/rx request as the APPL task gets it.
struct tVEX_TXRX_PARAMS {
  UINT32 mode;
  // Nonzero selects the two-byte form of the carrier command, which uses nothing from p.
  UINT8 carrier_off;
  UINT8 addr[6];  // request order (the message keeps them reversed)
  // Sent only by the receiver test.
  UINT16 r;
  // Each command takes its own subset in its own order, and some entries go out only when another
  // one has a certain value.
  UINT8 p[8];
  UINT16 l;
};

int register_sub(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int)) {
  return VEX_IF_RegisterSubSystem(handle, sub, nullptr, ctrl_cb);
}
// Passes no completion callback: the end of the reset is seen through the device status
// notification, which ZOR_ResetAfterPOR() sets up beforehand.
tBTM_STATUS device_reset() { return BTM_DeviceReset(nullptr); }

// Filled by position, so the entries must stay in the order of the members of tVEX_TST_OPS.
constexpr tVEX_TST_OPS kRealOps = {VEX_IF_ServerInit,
                                   register_sub,
                                   VEX_IF_CtrlSend,
                                   BTM_EnableTestMode,
                                   device_reset,
                                   BTM_RegisterForDeviceStatusNotif,
                                   BTM_RegisterForVSEvents,
                                   BTM_VendorSpecificCommand,
                                   BTM_SetAfhChannels,
                                   BTM_SetSecurityMode,
                                   BTA_SysSetTraceLevel,
                                   BTAPP_enable_bta,
                                   BTAPP_disable_bta,
                                   btapp_HCILP_Enable,
                                   DispBtSnoopOpen,
                                   DispBtSnoopClose,
                                   DispBtSnoopIsOpen,
                                   btui_ag_setloopback};
// The handlers reach the stack, the glue and the server through this table, so replacing it
// redirects them all at once. GKI buffers and logging do not go through it.
const tVEX_TST_OPS *ops = &kRealOps;

// Each byte is widened before its shift; a promoted byte of 0x80 or more shifted by 24 would not
// fit a signed int.
UINT32 le32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
UINT16 le16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
// Takes the pointer by reference and leaves it behind the four bytes, so calls can be chained to
// build a message.
void put32(UINT8 *&p, UINT32 v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<UINT8>(v >> (8 * i));
}

// A failed send is only logged: there is no retry, and the caller does not learn of it.
void send_reply(const char *fn, uint16_t id, const UINT8 *p, int len) {
  if (ops->ctrl_send(vex_test_mode_cb.handle, SUB_TEST, id, p, len) != 0)
    TST_LOG(TRACE_TYPE_WARNING, "%s(): VEX_IF_CtrlSend() failed", fn);
}
void reply_u32(const char *fn, uint16_t id, UINT32 v) {
  UINT8 b[4];
  UINT8 *p = b;
  put32(p, v);
  send_reply(fn, id, b, 4);
}
// Mode and status, 4 bytes each, little endian; a status of -1 goes out as FF FF FF FF. Both the
// request handler and the later command completion answer through here.
void reply_txrx(UINT32 mode, int32_t status) {
  UINT8 b[8];
  UINT8 *p = b;
  put32(p, mode);
  put32(p, static_cast<UINT32>(status));
  send_reply("vex_tst_tx_rx_test", VEXIF_TST_TX_RX_RESULT, b, 8);
}

// Posts {event, layer_specific, payload} to the APPL task's mailbox 0; false when no buffer.
bool post_appl(UINT16 event, UINT16 ls, const UINT8 *payload, UINT16 len) {
  auto *m = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (m == nullptr) return false;
  m->event = event;
  m->layer_specific = ls;
  m->offset = 0;
  m->len = len;
  if (len != 0) std::copy(payload, payload + len, m->data);
  // From here on the buffer belongs to the receiving task and must not be touched.
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, m);
  return true;
}

bool lpm_configured() { return zor_appl_cfg.lpm_mode != 0; }

// Turns low power mode off and then the configured modules, so that they do not interfere with a
// test. Both the DUT and the tx/rx paths call it, some twice for one request, and the flag makes
// the repeats harmless.
void switch_off() {
  if (vex_test_mode_cb.modules_off != 0) return;
  ops->hcilp_enable(0, nullptr);
  ops->modules_off(zor_appl_cfg.module_mask, TRUE);
  vex_test_mode_cb.modules_off = 1;
}
// Undoes switch_off() and does nothing unless that has run. Low power mode comes back only if the
// configuration has it, whereas switch_off() disables it regardless.
void switch_on() {
  if (vex_test_mode_cb.modules_off != 1) return;
  if (lpm_configured()) ops->hcilp_enable(1, nullptr);
  ops->modules_on(zor_appl_cfg.module_mask, TRUE);
  vex_test_mode_cb.modules_off = 0;
}

void ZOR_ResetAfterPOR(bool no_evt) {
  // Registered before the reset starts, so that the report of the device coming up cannot be
  // missed.
  ops->reg_dev_status(no_evt ? nullptr : zor_dev_notify_cback);
  ops->device_reset();
}

UINT8 dm_result(tBTM_STATUS s) {
  if (s == BTM_SUCCESS) return VEX_TST_RES_DONE;
  if (s == BTM_CMD_STARTED) return VEX_TST_RES_PENDING;
  return VEX_TST_RES_FAILED;
}
// With the callback, the completion travels through zor_vs_tst_cmd_cback() to the APPL task, and a
// PENDING result means that the reply to the client is sent from there.
UINT8 send_vsc(UINT16 opcode, UINT8 *p, UINT8 len, bool no_cb) {
  return dm_result(ops->vendor_cmd(opcode, len, p, no_cb ? nullptr : zor_vs_tst_cmd_cback));
}

// Builds 13 to 15 bytes: 6 of address, 7 fixed ones and two optional ones. b has exactly the size
// of the longest form, so a new field needs a larger array.
UINT8 ZOR_TxTest(const tVEX_TXRX_PARAMS &t, bool no_cb) {
  UINT8 b[15];
  UINT8 *p = b;
  p = std::copy(t.addr, t.addr + 6, p);
  *p++ = t.p[2];
  // Present only when p[2] is 1; otherwise the following fields move up by one byte.
  if (t.p[2] == 1) *p++ = t.p[0];
  *p++ = t.p[3];
  *p++ = t.p[4];
  *p++ = t.p[7];
  *p++ = static_cast<UINT8>(t.l);
  *p++ = static_cast<UINT8>(t.l >> 8);
  *p++ = t.p[5];
  // p[6] accompanies p[5] only for values above 7, here and in the carrier command.
  if (t.p[5] > 7) *p++ = t.p[6];
  return send_vsc(VEX_TST_VSC_TX_TEST, b, static_cast<UINT8>(p - b), no_cb);
}
// Has no optional fields, so the command is 14 bytes long each time and fills b completely.
UINT8 ZOR_RxTest(const tVEX_TXRX_PARAMS &t, bool no_cb) {
  UINT8 b[14];
  UINT8 *p = b;
  p = std::copy(t.addr, t.addr + 6, p);
  *p++ = static_cast<UINT8>(t.r);
  *p++ = static_cast<UINT8>(t.r >> 8);
  *p++ = t.p[0];
  *p++ = t.p[3];
  *p++ = t.p[4];
  *p++ = t.p[7];
  *p++ = static_cast<UINT8>(t.l);
  *p++ = static_cast<UINT8>(t.l >> 8);
  return send_vsc(VEX_TST_VSC_RX_TEST, b, static_cast<UINT8>(p - b), no_cb);
}
// The off form is two bytes. The on form starts with 0 and has 4 to 6 bytes: p[3] is added when
// p[1] is nonzero, and p[6] when p[5] is above 7.
UINT8 ZOR_SetTxCarrierFrequency(const tVEX_TXRX_PARAMS &t, bool no_cb) {
  UINT8 b[6];
  UINT8 *p = b;
  if (t.carrier_off != 0) {
    *p++ = t.carrier_off;
    *p++ = 2;
  } else {
    *p++ = 0;
    *p++ = t.p[0];
    *p++ = t.p[1];
    if (t.p[1] != 0) *p++ = t.p[3];
    *p++ = t.p[5];
    if (t.p[5] > 7) *p++ = t.p[6];
  }
  return send_vsc(VEX_TST_VSC_TX_CARRIER, b, static_cast<UINT8>(p - b), no_cb);
}

void zor_testmode_cback(tVEX_TST_RESULT *r);

// The flag is the glue's test-mode byte; nullptr (a fuzz or tunnel path without one)
// reads as clear.
UINT8 flag_of(const UINT8 *p_flag) { return p_flag != nullptr ? *p_flag : 0; }
void set_flag(UINT8 *p_flag, UINT8 v) {
  if (p_flag != nullptr) *p_flag = v;
}

// The value of mode alone selects the action and the reply id; the id of the request is not passed
// in. Asking for the state therefore works by sending kModeGetState. An unsupported mode is logged
// and gets no reply.
void vex_tst_set_testmode(UINT32 mode, UINT8 *p_flag) {
  const char *fn = "vex_tst_set_testmode";
  if (mode == 0 || mode == 1) {
    // Switching on ends in the idle state and sets the flag that the DUT and tx/rx requests depend
    // on. Switching off while a test is active returns PENDING, and zor_testmode_cback() completes
    // it after the reset.
    UINT8 r = VEX_EnableDisableTestMode(static_cast<UINT8>(mode));
    if (mode == 1 && (r == VEX_TST_RES_DONE || r == VEX_TST_RES_ALREADY)) {
      set_flag(p_flag, 1);
      reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, 1);
    } else if (r != VEX_TST_RES_PENDING) {
      set_flag(p_flag, 0);
      reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, 0);
    }
  } else if (mode == 0x11) {
    // DUT mode requires test mode to have been switched on first; without the flag the answer is
    // mode 0 and no state changes.
    if (flag_of(p_flag) == 0) {
      reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, 0);
      return;
    }
    UINT8 r = VEX_SetTestmodeState(VEX_TST_DUT, nullptr);
    if (r == VEX_TST_RES_DONE) reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, 0x11);
    else if (r != VEX_TST_RES_PENDING)
      reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, vex_state_to_mode_map[vex_test_mode_cb.state % 6]);
  } else if (mode == kModeGetState) {
    reply_u32(fn, VEXIF_TST_GET_TST_STATE_RSP, flag_of(p_flag) == 1 ? 1 : 0);
  } else if (mode >= kModeTraceLevel) {
    // The layer comes from bits 8 to 15 and the level from bits 0 to 7: 0xFFFF0503 sets layer 5 to
    // level 3, and the reply repeats 0xFFFF0503.
    tBTTRC_LEVEL pairs[2] = {{static_cast<uint8_t>(mode >> 8), static_cast<uint8_t>(mode)}, {0, 0}};
    TST_LOG(TRACE_TYPE_DEBUG, "SET_TRACE_LEVEL layer_id: x%02x, x%02x", pairs[0].trace_id, pairs[0].level);
    ops->set_trace_level(pairs);
    reply_u32(fn, VEXIF_TST_SET_TESTMODE_RSP, kModeTraceLevel | static_cast<UINT32>(pairs[0].trace_id) << 8 | pairs[0].level);
  } else {
    TST_LOG(TRACE_TYPE_WARNING, "VEX_TstHandleTestModeEvent( mode: x%x ) not supported", mode);
  }
}

void vex_tst_snoop_debug_evt(UINT16 id, UINT32 v) {
  const char *fn = "vex_tst_snoop_debug_evt";
  if (id == VEXIF_TST_SET_BTSNOOP_STATE) {
    int r;
    if (v != 0) {
      r = ops->snoop_open();
      if (r == 1) TST_LOG(TRACE_TYPE_WARNING, "test mode: btsnoop capture started: every HCI packet is written to a file");
    } else {
      r = ops->snoop_close();
    }
    // Carries the return value of the open or close call as it is, so the client sees the outcome
    // and not the state it asked for.
    reply_u32(fn, VEXIF_TST_SET_BTSNOOP_STATE_RSP, static_cast<UINT32>(r));
  } else {
    reply_u32(fn, VEXIF_TST_GET_BTSNOOP_STATE_RSP, static_cast<UINT32>(ops->snoop_is_open()));
  }
}

// Reads the 24 bytes laid out by vex_testmode_rx_ctrl(); the caller has checked that they are
// there. The mode is checked first, then the state machine is moved through idle to the wanted
// test, and only then is the vendor command sent.
void vex_tst_tx_rx_test(const UINT8 *m, UINT8 *p_flag) {
  tVEX_TXRX_PARAMS t{};
  t.mode = le32(m);
  t.carrier_off = m[4];
  // Undoes the reversal made at the intake: address byte 0 of the request sits in m[10], byte 5 in
  // m[5].
  for (int i = 0; i < 6; ++i) t.addr[i] = m[5 + 5 - i];
  t.r = le16(m + 12);
  std::copy(m + 14, m + 22, t.p);
  t.l = le16(m + 22);

  if (flag_of(p_flag) == 0) {
    reply_txrx(t.mode, -1);
    return;
  }
  // Cannot wrap, since the shift leaves at most 0x0FFFFFFF. A mode of 0x51 gives 6, which is past
  // the table and is refused.
  const UINT32 index = (t.mode >> 4) + 1;
  if (index >= sizeof(vex_mode_to_state_map)) {
    reply_txrx(t.mode, -1);
    return;
  }
  const UINT8 s = vex_mode_to_state_map[index];
  switch_off();
  // The tests can only be entered from idle, so test mode that is still off is moved to idle
  // first. If it is idle already, this changes nothing.
  VEX_SetTestmodeState(VEX_TST_IDLE, nullptr);
  UINT8 r = VEX_SetTestmodeState(s, nullptr);
  if (r != VEX_TST_RES_DONE && r != VEX_TST_RES_ALREADY) {
    TST_LOG(TRACE_TYPE_WARNING, "vex_tst_tx_rx_test(): failed to set idle state new state: %d, testmode_res: %d", s, r);
    if (r == VEX_TST_RES_FAILED) reply_txrx(t.mode, -1);
    return;
  }
  UINT8 res;
  switch (s) {
    case VEX_TST_TX_TEST: res = ZOR_TxTest(t, false); break;
    case VEX_TST_RX_TEST: res = ZOR_RxTest(t, false); break;
    case VEX_TST_TX_CARRIER: res = ZOR_SetTxCarrierFrequency(t, false); break;
    default:
      TST_LOG(TRACE_TYPE_WARNING, "vex_tst_tx_rx_test() unknown tst_state: x%x", s);
      reply_txrx(t.mode, -1);
      return;
  }
  // Nothing is sent for PENDING: ZOR_TstHandleHciCbackEvent() replies once the controller has
  // completed the command, so the client gets one result and not two.
  if (res == VEX_TST_RES_DONE) reply_txrx(t.mode, 0);
  else if (res == VEX_TST_RES_FAILED) reply_txrx(t.mode, -1);
}

// Channel 0x01: settings the stack makes on the controller. true on success.
bool VEX_StackHciCmd(UINT16 cmd, const UINT8 *data, UINT16 n) {
  if (cmd == 0x0C3F) {
    // The length is tested before the two channel bytes are read; a short command takes the
    // failure path.
    if (n >= 2 && ops->set_afh(data[0], data[1]) == BTM_SUCCESS) return true;
    TST_LOG(TRACE_TYPE_WARNING, "VEX_StackHciCmd(): SetAfhChannels failed (Range: 0-78, 255)");
    return false;
  }
  if (cmd == 0x1804) {
    // Only these two security modes can be set from here; other values are refused before they
    // reach the stack.
    if (n >= 1 && (data[0] == BTM_SEC_MODE_SP || data[0] == BTM_SEC_MODE_SP_DEBUG)) {
      ops->set_sec_mode(data[0]);
      if (data[0] == BTM_SEC_MODE_SP_DEBUG)
        TST_LOG(TRACE_TYPE_WARNING, "test mode: SSP debug mode on: pairings use the published debug key");
      return true;
    }
    TST_LOG(TRACE_TYPE_WARNING, "VEX_StackHciCmd(): WriteSSPDebug failed (values: 4: off, 5: on)");
    return false;
  }
  TST_LOG(TRACE_TYPE_WARNING, "VEX_StackHciCmd( cmd: x%x) not handled", cmd);
  return false;
}

// The word holds the command in its low 16 bits and the channel in its top byte: 0x01000C3F is
// command 0x0C3F on channel 1. The caller guarantees at least kCmdFieldsLen bytes, without which
// the subtraction below would wrap.
void VEX_HandleApiCommands(const UINT8 *m, UINT16 len) {
  const UINT32 word = le32(m);
  UINT16 n = le16(m + 4);
  // The declared length is cut to what the message really holds, so the command handlers can rely
  // on n.
  n = std::min<UINT16>(n, static_cast<UINT16>(len - kCmdFieldsLen));
  const UINT8 channel = static_cast<UINT8>(word >> 24);
  if (channel != 0x01) {
    TST_LOG(TRACE_TYPE_WARNING, "VEX_HandleApiCommands( cmd: x%x ): unknown channel: x%x", word, channel);
    return;
  }
  const bool ok = VEX_StackHciCmd(static_cast<UINT16>(word), m + kCmdFieldsLen, n);
  UINT8 b[7];
  UINT8 *p = b;
  // The reply repeats the word so that the client can match it, followed by a 16-bit length of 1
  // and one status byte, 0 for success.
  put32(p, word);
  *p++ = 1;
  *p++ = 0;
  *p++ = ok ? 0 : 1;
  send_reply("VEX_HandleApiCommands", VEXIF_TST_API_RESULT, b, 7);
}

// Second half of switching test mode off while a test was active. It runs after the reset, when
// the state has just become idle, and takes it on to off before giving the modules back.
void zor_testmode_cback(tVEX_TST_RESULT *r) {
  if (r->test_state == VEX_TST_IDLE) {
    if (r->status != 0) return;
    btapp_dm_testmode_cb = 0;
    vex_test_mode_cb.state = VEX_TST_OFF;
    switch_on();
    return;
  }
  TST_LOG(TRACE_TYPE_WARNING, "zor_testmode_cback(test_st: %d, status: %d) NOT HANDLED", r->test_state, r->status);
}

void warn_short(UINT16 id, int got, int need) {
  TST_LOG(TRACE_TYPE_WARNING, "vex_testmode_rx_ctrl(id: x%x): short request dropped: %d bytes, %d needed", id, got, need);
}

}  // namespace

// nullptr restores the real functions, so ops is never null.
void vex_testmode_set_ops(const tVEX_TST_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &kRealOps; }

// Also forgets the handle, so the next VEX_TestmodeInit() registers again; the operations table
// stays as it was set.
void vex_testmode_reset_for_test(void) { vex_test_mode_cb = tVEX_TEST_MODE_CB{}; }

const char *btm_device_status_str(tBTM_DEV_STATUS status) {
  switch (status) {
    case BTM_DEV_STATUS_UP: return "BTM_DEV_STATUS_UP";
    case BTM_DEV_STATUS_DOWN: return "BTM_DEV_STATUS_DOWN";
    case BTM_DEV_STATUS_CMD_TOUT: return "BTM_DEV_STATUS_CMD_TOUT";
    default: return "unknown";
  }
}

// Returns 0 at once when already registered. On failure the handle remains -1, so the call can be
// repeated.
int VEX_TestmodeInit(void) {
  if (vex_test_mode_cb.handle != -1) return 0;
  vex_test_mode_cb.modules_off = 0;
  vex_test_mode_cb.state = VEX_TST_OFF;
  vex_test_mode_cb.p_pending_cb = nullptr;
  ops->server_init();
  int handle = -1;
  if (ops->register_sub(&handle, SUB_TEST, vex_testmode_rx_ctrl) != 0 || handle == -1) return -1;
  vex_test_mode_cb.handle = handle;
  return 0;
}

// Checks each request's length and copies it into a GKI message, so params is not needed after the
// return and the state machine is left to the APPL task. The audio loopback is the exception: it
// is carried out right here.
void vex_testmode_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len) {
  // A null pointer counts as an empty request, so the length check of each known id drops it
  // before anything is read.
  if (params == nullptr) len = 0;
  switch (msg_id) {
    case VEXIF_TST_SET_TESTMODE:
    case VEXIF_TST_GET_TST_STATE:
    case VEXIF_TST_SET_BTSNOOP_STATE:
    case VEXIF_TST_GET_BTSNOOP_STATE: {
      if (len < 4) return warn_short(msg_id, len, 4);
      if (msg_id >= VEXIF_TST_SET_BTSNOOP_STATE) TST_LOG(TRACE_TYPE_DEBUG, "vex_testmode_rx_ctrl: got SNOOP event");
      if (!post_appl(VEX_TST_REQ_EVT, msg_id, params, 4))
        TST_LOG(TRACE_TYPE_ERROR, "vex_testmode_rx_ctrl(id: x%x): OUT OF GKI BUFFERS", msg_id);
      return;
    }
    case VEXIF_TST_TX_RX_TEST: {
      if (len < VEX_TST_TXRX_REQ_LEN) return warn_short(msg_id, len, VEX_TST_TXRX_REQ_LEN);
      // The request is packed, while the message has a filler byte at 11, left zero here, which
      // puts R at the even offset 12.
      UINT8 b[kTxRxMsgLen] = {};
      std::copy(params, params + 5, b);
      for (int i = 0; i < 6; ++i) b[5 + i] = params[10 - i];
      // Request bytes 11 to 22 move up by one: R lands at 12, P0 to P7 at 14 and L at 22, where
      // vex_tst_tx_rx_test() reads them.
      std::copy(params + 11, params + 23, b + 12);
      if (!post_appl(VEX_TST_REQ_EVT, msg_id, b, kTxRxMsgLen))
        TST_LOG(TRACE_TYPE_ERROR, "vex_testmode_rx_ctrl(id: x%x): OUT OF GKI BUFFERS", msg_id);
      return;
    }
    case VEXIF_TST_SEND_TST_CMD: {
      if (len < kCmdFieldsLen) return warn_short(msg_id, len, kCmdFieldsLen);
      // A declared length of 2 needs 8 bytes in all; a request shorter than it claims is dropped
      // whole, not cut.
      const int need = kCmdFieldsLen + le16(params + 4);
      if (len < need) return warn_short(msg_id, len, need);
      if (VEX_SendVexdCmd(msg_id, 0x10000, params, len) != 1)
        TST_LOG(TRACE_TYPE_ERROR, "vex_testmode_rx_ctrl()::VEX_SendVexdCmd() failed ");
      return;
    }
    case VEXIF_TST_AUDIO_LOOPBACK: {
      if (len < 4) return warn_short(msg_id, len, 4);
      UINT8 on[1] = {0x41};
      UINT8 off[1] = {0x00};
      // Only 0x61 switches the loopback on; any other value switches it off.
      if (le32(params) == 0x61) {
        int prev = 0;
        // The controller is told only when the call returns nonzero and the previous setting was
        // 0, so repeating the request does not send the command again.
        if (ops->ag_setloopback(TRUE, &prev) != 0 && prev == 0) ops->vendor_cmd(VEX_TST_VSC_LOOPBACK, 1, on, nullptr);
      } else if (ops->ag_setloopback(FALSE, nullptr) != 0) {
        ops->vendor_cmd(VEX_TST_VSC_LOOPBACK, 1, off, nullptr);
      }
      return;
    }
    default: TST_LOG(TRACE_TYPE_WARNING, "vex_testmode_rx_ctrl(handle: %d, UNKNOWN: id: x%x)", handle, msg_id);
  }
}

// Returns 1 when the command was posted and -1 otherwise. It checks the pointer and length itself,
// so it does not depend on the checks in vex_testmode_rx_ctrl(). ret_chan is only logged.
int VEX_SendVexdCmd(uint16_t req_id, int ret_chan, const uint8_t *params, int len) {
  TST_LOG(TRACE_TYPE_DEBUG, "VEX_SendVexdCmd(id: x%x, return channel: x%x)", req_id, ret_chan);
  if (params == nullptr || len < kCmdFieldsLen) return -1;
  UINT16 n = std::min<UINT16>(le16(params + 4), VEX_TST_CMD_MAX);
  n = static_cast<UINT16>(std::min<int>(n, len - kCmdFieldsLen));
  UINT8 b[kCmdFieldsLen + VEX_TST_CMD_MAX];
  std::copy(params, params + 4, b);
  // The length field is rewritten with the capped value, so that it agrees with the bytes actually
  // copied.
  b[4] = static_cast<UINT8>(n);
  b[5] = static_cast<UINT8>(n >> 8);
  std::copy(params + kCmdFieldsLen, params + kCmdFieldsLen + n, b + kCmdFieldsLen);
  const int buf_len = kCmdFieldsLen + n;
  if (!post_appl(VEX_TST_REQ_EVT, req_id, b, static_cast<UINT16>(buf_len))) {
    TST_LOG(TRACE_TYPE_ERROR, "VEX_SendVexdCmd() NO GKI buffers available for buf_len: %d", buf_len);
    return -1;
  }
  return 1;
}

// layer_specific carries the request id that the intake put there. A message too short for its id
// is ignored without a reply. The message is not freed here.
UINT8 VEX_TstHandleTestModeEvent(BT_HDR *p_msg, UINT8 *p_testmode_cb) {
  const UINT8 *m = p_msg->data + p_msg->offset;
  const UINT16 id = p_msg->layer_specific;
  const UINT16 len = p_msg->len;
  // The tunnel posts these messages too: each is read only as far as it reaches.
  switch (id) {
    case VEXIF_TST_SET_TESTMODE:
    case VEXIF_TST_GET_TST_STATE:
      if (len >= 4) vex_tst_set_testmode(le32(m), p_testmode_cb);
      break;
    case VEXIF_TST_SET_BTSNOOP_STATE:
    case VEXIF_TST_GET_BTSNOOP_STATE:
      if (len >= 4) vex_tst_snoop_debug_evt(id, le32(m));
      break;
    case VEXIF_TST_TX_RX_TEST:
      if (len >= kTxRxMsgLen) vex_tst_tx_rx_test(m, p_testmode_cb);
      break;
    case VEXIF_TST_SEND_TST_CMD:
      if (len >= kCmdFieldsLen) VEX_HandleApiCommands(m, len);
      break;
    default: TST_LOG(TRACE_TYPE_WARNING, "VEX_TstHandleTestModeEvent(layer: x%x NOT HANDLED)", id);
  }
  return 1;
}

// Second half of the controller callbacks: they only post messages, and the state changes and
// client replies happen here on the APPL task.
UINT8 ZOR_TstHandleHciCbackEvent(BT_HDR *p_msg) {
  const UINT8 *m = p_msg->data + p_msg->offset;
  const UINT16 len = p_msg->len;
  switch (p_msg->layer_specific) {
    case VEX_TST_HCI_DEV_STATUS: {
      if (len < 1) break;
      TST_LOG(TRACE_TYPE_DEBUG, "BTM Device Status: %s", btm_device_status_str(m[0]));
      // Other statuses are only logged; the reset counts as finished when the device is up.
      if (m[0] != BTM_DEV_STATUS_UP) break;
      ops->reg_dev_status(nullptr);
      vex_test_mode_cb.state = VEX_TST_IDLE;
      if (tVEX_TST_CBACK *cb = vex_test_mode_cb.p_pending_cb) {
        // Cleared before the call, so the callback runs once and may itself start a transition
        // that stores a new one.
        vex_test_mode_cb.p_pending_cb = nullptr;
        tVEX_TST_RESULT r{VEX_TST_IDLE, 0};
        cb(&r);
      }
      break;
    }
    case VEX_TST_HCI_VSC_CMPL: {
      if (len < 4) break;
      const UINT16 opcode = le16(m);
      const UINT16 n = std::min<UINT16>(le16(m + 2), static_cast<UINT16>(len - 4));
      UINT32 mode;
      // The mode of the request is not kept, so the one in the reply is derived from the opcode of
      // the completed command.
      if (opcode == VEX_TST_VSC_TX_TEST) mode = 0x31;
      else if (opcode == VEX_TST_VSC_RX_TEST) {
        mode = 0x41;
        // The relay of reports begins only once the receiver test command has completed; leaving
        // the test for idle removes it again.
        ops->reg_vs_events(zor_vs_rx_test_cback, TRUE);
        TST_LOG(TRACE_TYPE_DEBUG, "ZOR_TstHandleHciCbackEvent: receiver test reports are relayed");
      } else if (opcode == VEX_TST_VSC_TX_CARRIER) mode = 0x21;
      else {
        TST_LOG(TRACE_TYPE_WARNING, "ZOR_TstHandleHciCbackEvent: discarding UNKNOWN opcode x%04x", opcode);
        break;
      }
      // A completion without return parameters has no status: reported as a failure.
      reply_txrx(mode, n >= 1 ? static_cast<int32_t>(m[4]) : -1);
      break;
    }
    case VEX_TST_HCI_VS_EVT: {
      if (len < 4) break;
      const UINT16 n = std::min<UINT16>(le16(m + 2), static_cast<UINT16>(len - 4));
      VEX_SendApiRawHCIEvent(static_cast<UINT8>(le16(m)), n, m + 4);
      break;
    }
    default:
      TST_LOG(TRACE_TYPE_WARNING, "ZOR_TstHandleHciCbackEvent: discarding UNKNOWN layer_specific x%x",
              p_msg->layer_specific);
  }
  return 1;
}

UINT8 VEX_GetTestmodeState(void) { return vex_test_mode_cb.state; }

// Idle is the hub: DUT and the tests are entered only from there. Going back to idle from one of
// them resets the controller and returns PENDING, with the state changing when the device reports
// up. p_cb matters only in that case; it is not called when the result is immediate.
UINT8 VEX_SetTestmodeState(UINT8 requested, tVEX_TST_CBACK *p_cb) {
  tVEX_TEST_MODE_CB &cb = vex_test_mode_cb;
  TST_LOG(TRACE_TYPE_DEBUG, "VEX_SetTestmodeState( mode_state: %d) in test_mode_st: %d", requested, cb.state);
  UINT8 res;
  switch (requested) {
    case VEX_TST_IDLE:
      if (cb.state == VEX_TST_IDLE) res = VEX_TST_RES_ALREADY;
      else if (cb.state == VEX_TST_OFF) {
        cb.state = VEX_TST_IDLE;
        res = VEX_TST_RES_DONE;
      } else {
        if (cb.state == VEX_TST_RX_TEST) ops->reg_vs_events(zor_vs_rx_test_cback, FALSE);
        // Stored before the reset is started, so it is in place when the device reports up.
        cb.p_pending_cb = p_cb;
        ZOR_ResetAfterPOR(false);
        res = VEX_TST_RES_PENDING;
      }
      break;
    case VEX_TST_DUT:
      switch_off();
      if (cb.state == VEX_TST_IDLE) {
        cb.state = VEX_TST_DUT;
        if (ops->enable_test_mode() == BTM_SUCCESS) {
          TST_LOG(TRACE_TYPE_WARNING, "test mode: Device Under Test enabled: any tester may page and drive the controller");
          res = VEX_TST_RES_DONE;
        } else {
          TST_LOG(TRACE_TYPE_ERROR, "vex_enable_dut(): Failed to enable DUT!!!");
          // The state was set ahead of the call, so a refusal has to take it back and return the
          // modules as well.
          cb.state = VEX_TST_IDLE;
          switch_on();
          res = VEX_TST_RES_FAILED;
        }
      } else if (cb.state == VEX_TST_DUT) {
        res = VEX_TST_RES_DONE;
      } else {
        TST_LOG(TRACE_TYPE_WARNING, "vex_enable_dut(exit current testmode state: x%x )", cb.state);
        switch_on();
        res = VEX_TST_RES_FAILED;
      }
      break;
    case VEX_TST_TX_CARRIER:
    case VEX_TST_TX_TEST:
    case VEX_TST_RX_TEST:
      switch_off();
      if (cb.state == VEX_TST_IDLE) {
        cb.state = requested;
        res = VEX_TST_RES_DONE;
      } else if (cb.state == requested) {
        res = VEX_TST_RES_ALREADY;
      } else {
        // Also the answer when test mode is off, so callers have to go to idle first. The modules
        // stay switched off.
        res = VEX_TST_RES_OTHER_ACTIVE;
      }
      break;
    default:
      TST_LOG(TRACE_TYPE_WARNING, "VEX_SetTestmodeState(mode_state: %d): unhandled testmode!", requested);
      res = VEX_TST_RES_FAILED;
  }
  TST_LOG(TRACE_TYPE_DEBUG, " new state: %d, result: %d", cb.state, res);
  return res;
}

// 1 switches test mode on, which means going to idle; any other value switches it off. From off or
// idle that is done at once, while an active test first needs the reset.
UINT8 VEX_EnableDisableTestMode(UINT8 mode) {
  tVEX_TEST_MODE_CB &cb = vex_test_mode_cb;
  TST_LOG(TRACE_TYPE_DEBUG, "VEX_EnableDisableTestMode( mode_st: x%x requested): current vex_test_st: x%x", mode, cb.state);
  if (mode == 1) {
    UINT8 r = VEX_SetTestmodeState(VEX_TST_IDLE, nullptr);
    if (r != VEX_TST_RES_DONE && r != VEX_TST_RES_ALREADY)
      TST_LOG(TRACE_TYPE_WARNING, "VEX_EnableDisableTestMode(): failed to reset to testmode idle state");
    return r;
  }
  if (cb.state == VEX_TST_OFF || cb.state == VEX_TST_IDLE) {
    switch_on();
    cb.state = VEX_TST_OFF;
    btapp_dm_testmode_cb = 0;
    return VEX_TST_RES_DONE;
  }
  UINT8 r = VEX_SetTestmodeState(VEX_TST_IDLE, zor_testmode_cback);
  if (r > VEX_TST_RES_PENDING)
    TST_LOG(TRACE_TYPE_WARNING, "VEX_EnableDisableTestMode(): failed to reset to testmode global testmode");
  return r;
}

// The length field counts the event code too: 5 parameter bytes give a length of 6 and a message
// of 12 bytes. Longer events are cut to VEX_TST_RAW_EVT_MAX, and the return value is the number of
// parameter bytes sent.
int VEX_SendApiRawHCIEvent(UINT8 evt_code, UINT16 len, const UINT8 *p) {
  const UINT16 n = std::min(len, VEX_TST_RAW_EVT_MAX);
  std::array<UINT8, 7 + VEX_TST_RAW_EVT_MAX> b{};
  UINT8 *q = b.data();
  put32(q, kRawEvtWord);
  const UINT16 total = static_cast<UINT16>(n + 1);
  *q++ = static_cast<UINT8>(total);
  *q++ = static_cast<UINT8>(total >> 8);
  *q++ = evt_code;
  if (n != 0) q = std::copy(p, p + n, q);
  send_reply("VEX_SendApiRawHCIEvent", VEXIF_TST_API_RESULT, b.data(), static_cast<int>(q - b.data()));
  return n;
}

void zor_vs_tst_cmd_cback(tBTM_VSC_CMPL *p) {
  if (p == nullptr) return;
  UINT16 n = p->p_param_buf != nullptr ? p->param_len : 0;
  // Keeps the buffer size within 16 bits; without the cap a huge length would wrap to a small
  // allocation that the copy overruns.
  n = std::min<UINT16>(n, 0xFFFF - BT_HDR_SIZE - 4);
  auto *m = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 4 + n)));
  if (m == nullptr) {
    TST_LOG(TRACE_TYPE_ERROR, "zor_vs_tst_cmd_cback(): out of GKI buffers");
    return;
  }
  m->event = VEX_TST_HCI_EVT;
  m->layer_specific = VEX_TST_HCI_VSC_CMPL;
  m->offset = 0;
  m->len = static_cast<UINT16>(4 + n);
  UINT8 *q = m->data;
  *q++ = static_cast<UINT8>(p->opcode);
  *q++ = static_cast<UINT8>(p->opcode >> 8);
  *q++ = static_cast<UINT8>(n);
  *q++ = static_cast<UINT8>(n >> 8);
  if (n != 0) std::copy(p->p_param_buf, p->p_param_buf + n, q);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, m);
}

// Only hands the status to the APPL task, where the state machine is advanced.
void zor_dev_notify_cback(tBTM_DEV_STATUS status) {
  if (!post_appl(VEX_TST_HCI_EVT, VEX_TST_HCI_DEV_STATUS, &status, 1))
    TST_LOG(TRACE_TYPE_ERROR, "zor_dev_notify_cback(): out of GKI buffers");
}

void zor_vs_rx_test_cback(UINT8 len, UINT8 *p) {
  // Only the receiver test's reports (first byte 7) go to the client.
  if (p == nullptr || len == 0 || p[0] != 7) return;
  // Holds the largest report, as len is 8 bits wide. The four bytes in front are the event code
  // 0xFF and the length, both 16-bit little endian, as the VEX_TST_HCI_VS_EVT handler reads them.
  UINT8 b[4 + 255];
  b[0] = 0xFF;
  b[1] = 0;
  b[2] = len;
  b[3] = 0;
  std::copy(p, p + len, b + 4);
  if (!post_appl(VEX_TST_HCI_EVT, VEX_TST_HCI_VS_EVT, b, static_cast<UINT16>(4 + len)))
    TST_LOG(TRACE_TYPE_ERROR, "zor_vs_rx_test_cback(): out of GKI buffers");
}
