// HCI pass-through: requests arrive on the socket-server thread, copies of HCI traffic on
// the APPL task; the filter table is shared under its mutex, the enabled flag is atomic.
#include "btapp_hciutils.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "bt_redact.h"
#include "bt_trace.h"
#include "bta_dm_api.h"
#include "btapp_glue.h"

namespace {

// The framework switches forwarding on and maintains a list of filters through
// btapp_hciutils_on_rx_ctrl. Each event or command handed to the two send functions goes to
// forward, which drops it unless forwarding is on and a filter matches. What passes is packed into
// a fixed-size message, with its parameters run through the redaction, and sent to the subsystem.
// Two AFH requests take a separate path, straight to the device manager.
constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

const tBTAPP_HCIUTILS_OPS kRealOps = {VEX_IF_ServerInit, VEX_IF_RegisterSubSystem, VEX_IF_CtrlSend,
                                      BTA_DmSetAfhChannels, BTA_SetAfhChannelAssessment};
std::atomic<const tBTAPP_HCIUTILS_OPS *> p_ops{&kRealOps};
const tBTAPP_HCIUTILS_OPS &ops() { return *p_ops.load(); }

// The flag is atomic so that forward can test it without the mutex; the list may be touched only
// with the mutex held.
struct tHCIUTILS_CB {
  std::atomic<UINT8> enabled{0};
  std::vector<tBTAPP_HCIUTILS_FILTER> filters;  // guarded by hciutils_mutex
};
tHCIUTILS_CB g_hciutils_cb;
std::mutex hciutils_mutex;

UINT32 get_u32(const uint8_t *p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
UINT16 get_u16(const uint8_t *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

bool matches(const tBTAPP_HCIUTILS_FILTER &f, UINT32 type, UINT16 code) {
  // The type is a bit mask and one shared bit is enough: a filter of type 3 matches types 1 and 2.
  // The opcode must be equal unless the filter holds the wildcard.
  return (f.type & type) != 0 && (f.opcode == code || f.opcode == BTAPP_HCIUTILS_ANY);
}

// Index of the first filter by the matching rule; -1 when none. Caller holds the mutex.
int find_locked(UINT32 type, UINT16 code) {
  for (size_t i = 0; i < g_hciutils_cb.filters.size(); ++i)
    if (matches(g_hciutils_cb.filters[i], type, code)) return static_cast<int>(i);
  return -1;
}

void add_filter(UINT32 type, UINT16 opcode) {
  std::lock_guard<std::mutex> lock(hciutils_mutex);
  // Uses the matching rule, not equality, so a wildcard already in the list makes a specific
  // opcode of the same type count as registered.
  if (find_locked(type, opcode) >= 0) {
    LogMsg(kTrc | TRACE_TYPE_WARNING, "%s Filter already registered type = 0x%x, opcode = 0x%x ", "add_filter",
           type, opcode);
    return;
  }
  try {
    // Growing the list can throw. Caught here, a failure leaves the list as it was and does not
    // escape into the socket server's call-back.
    g_hciutils_cb.filters.push_back({type, opcode});
  } catch (const std::bad_alloc &) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "Error allocating memory");
  }
}

// The filter named exactly goes first, so that a wildcard is only removed when asked for
// or when nothing else matches.
void remove_filter(UINT32 type, UINT16 opcode) {
  std::lock_guard<std::mutex> lock(hciutils_mutex);
  auto &v = g_hciutils_cb.filters;
  // Two passes: equality first, then the matching rule. With a wildcard and opcode 0x0405 both
  // listed for one type, removing 0x0405 takes out that entry even if the wildcard stands first.
  int idx = -1;
  for (size_t i = 0; i < v.size() && idx < 0; ++i)
    if (v[i].type == type && v[i].opcode == opcode) idx = static_cast<int>(i);
  if (idx < 0) idx = find_locked(type, opcode);
  if (idx < 0) return;
  v.erase(v.begin() + idx);
}

void forward(UINT32 type, UINT16 code, const UINT8 *p_params, UINT8 len) {
  // The flag is tested first, so traffic costs no lock while forwarding is off.
  if (g_hciutils_cb.enabled.load() == 0) return;
  // The mutex is released again when this returns, so packing and sending do not hold up filter
  // changes. It is not recursive: forward must not be called with it held.
  if (!btapp_is_filter_registered(type, code, nullptr)) return;
  uint8_t msg[BTAPP_HCIUTILS_NOTIFY_LEN];
  btapp_hciutils_create_vex_params(type, code, p_params, len, msg);
  ops().ctrl_send(SUB_HCIUTILS, SUB_HCIUTILS, VEXIF_HCIUTILS_NOTIFY_EVT, msg, sizeof(msg));
}

}  // namespace

void btapp_hciutils_set_ops(const tBTAPP_HCIUTILS_OPS *p) {
  // Changing the table also empties the filters and turns forwarding off, so no state carries over
  // from the previous table.
  p_ops.store(p != nullptr ? p : &kRealOps);
  std::lock_guard<std::mutex> lock(hciutils_mutex);
  g_hciutils_cb.filters.clear();
  g_hciutils_cb.enabled.store(0);
}

// Copies the filter out under the mutex instead of returning a pointer, which a later add or
// remove could leave dangling. p_out may be null when only the answer matters, and is untouched
// when nothing matches.
bool btapp_is_filter_registered(UINT32 type, UINT16 code, tBTAPP_HCIUTILS_FILTER *p_out) {
  std::lock_guard<std::mutex> lock(hciutils_mutex);
  const int i = find_locked(type, code);
  if (i < 0) return false;
  if (p_out != nullptr) *p_out = g_hciutils_cb.filters[static_cast<size_t>(i)];
  return true;
}

int btapp_hciutils_filters(tBTAPP_HCIUTILS_FILTER *p_out, int max) {
  std::lock_guard<std::mutex> lock(hciutils_mutex);
  int n = 0;
  for (const auto &f : g_hciutils_cb.filters) {
    // Stops at the caller's limit, so the result is the number copied, which can be less than the
    // number registered.
    if (n >= max) break;
    p_out[n++] = f;
  }
  return n;
}

bool btapp_hciutils_enabled(void) { return g_hciutils_cb.enabled.load() != 0; }

// Writes the type in four bytes, the code in two, the length in one, all low byte first, then the
// parameters from byte 7. The buffer is cleared first because the message has a fixed size and is
// sent whole, so bytes behind short parameters must not be stack leftovers.
void btapp_hciutils_create_vex_params(UINT32 type, UINT16 code, const UINT8 *p_params, UINT8 len,
                                      uint8_t out[BTAPP_HCIUTILS_NOTIFY_LEN]) {
  std::memset(out, 0, BTAPP_HCIUTILS_NOTIFY_LEN);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(type >> (8 * i));
  out[4] = static_cast<uint8_t>(code);
  out[5] = static_cast<uint8_t>(code >> 8);
  // Done before the length is stored, so a null pointer gives a message that says zero parameters.
  if (p_params == nullptr) len = 0;
  out[6] = len;
  // The packet as the redaction reads it: an event from its code, a command from its opcode.
  uint8_t pkt[3 + 255];
  // Length of the rebuilt header: three bytes for a command, whose opcode takes two, and two for
  // an event. The buffer has room for the longer header plus 255 parameters.
  size_t head;
  if (type == BTAPP_HCIUTILS_TYPE_CMD) {
    pkt[0] = static_cast<uint8_t>(code);
    pkt[1] = static_cast<uint8_t>(code >> 8);
    pkt[2] = len;
    head = 3;
  } else {
    pkt[0] = static_cast<uint8_t>(code);
    pkt[1] = len;
    head = 2;
  }
  if (len != 0) std::memcpy(pkt + head, p_params, len);
  // Works in place on the local copy, so the caller's packet stays as it was. The message must be
  // filled from pkt afterwards, not from p_params, or the unredacted bytes would go out.
  vex_redact_hci(type == BTAPP_HCIUTILS_TYPE_CMD ? VEX_H4_COMMAND : VEX_H4_EVENT, pkt, head + len, pkt);
  if (len != 0) std::memcpy(out + 7, pkt + head, len);
}

void btapp_hciutils_init(void) {
  // Forwarding starts switched off and waits for an enable request; filters already in the list
  // are kept.
  g_hciutils_cb.enabled.store(0);
  ops().server_init();
  int handle = -1;
  const int r = ops().register_sub(&handle, SUB_HCIUTILS, nullptr, btapp_hciutils_on_rx_ctrl);
  LogMsg(kTrc | TRACE_TYPE_API, "btapp_hciutils_init: result = %d, handle = %d", r, handle);
}

void btapp_hciutils_on_rx_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "btapp_hciutils_on_rx_ctrl";
  // Makes the length checks below cover a null pointer as well.
  if (params == nullptr) len = 0;
  // A request shorter than its fields is taken for one this service does not know.
  auto unhandled = [&] { LogMsg(kTrc | TRACE_TYPE_WARNING, "%s -- Got unhandled message 0x%x", fn, msg_id); };
  switch (msg_id) {
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED:
      break;
    case VEXIF_HCIUTILS_ENABLE:
      g_hciutils_cb.enabled.store(1);
      break;
    case VEXIF_HCIUTILS_DISABLE:
      g_hciutils_cb.enabled.store(0);
      break;
    case VEXIF_HCIUTILS_SET_AFH_CHANNELS:
      if (len < 2) return unhandled();
      ops().set_afh_channels(params[0], params[1]);
      break;
    case VEXIF_HCIUTILS_SET_AFH_CHANNEL_ASSESSMENT:
      if (len < 1) return unhandled();
      ops().set_afh_assessment(params[0]);
      break;
    case VEXIF_HCIUTILS_ADD_FILTER:
    case VEXIF_HCIUTILS_REMOVE_FILTER:
      // Four bytes of type and two of opcode, low byte first; add and remove share this layout and
      // so one check.
      if (len < BTAPP_HCIUTILS_FILTER_LEN) return unhandled();
      if (msg_id == VEXIF_HCIUTILS_ADD_FILTER) add_filter(get_u32(params), get_u16(params + 4));
      else remove_filter(get_u32(params), get_u16(params + 4));
      break;
    default:
      unhandled();
      break;
  }
}

// The one-byte event code is widened to the 16-bit code that filters compare, so its upper byte is
// zero.
void btapp_hciutils_sendhcievent(UINT8 code, UINT8 *p_params, UINT8 len) {
  forward(BTAPP_HCIUTILS_TYPE_EVT, code, p_params, len);
}

void btapp_hciutils_sendhcicommand(UINT16 opcode, UINT8 *p_params, UINT8 len) {
  forward(BTAPP_HCIUTILS_TYPE_CMD, opcode, p_params, len);
}
