/*
 * Dispatches OBEX events to whoever serves the session: the handlers in the g_calls table
 * normally, or the SyncML agent's transport while the workspace has syncml_active set. START
 * builds the session, PACKET lets the engine consume buffered bytes, and the engine's PUT, GET and
 * ABORT events come back through the same handler. A PUT with an accepted zero package turns
 * SyncML mode on and arms a timer; mxcObexAdapterConnect stops that timer, while its timeout ends
 * the mode through mxcObexAdapterNetworkClose. In SyncML mode, bodies are fetched with
 * mxcObexAdapterRecevie and replies handed over with mxcObexAdapterSend.
 */
#include "mxc_obex_adapter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <time.h>

#include "android_javatqs.h"
#include "mxc_data_service.h"
#include "mxc_log.h"
#include "mxc_obex_calls.h"
#include "mxc_obex_engine.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_transport.h"

namespace {

constexpr MxcObexAdapterCalls kDefaultCalls = {smldsMObexHandlerPut,        smldsMObexHandlerGet,
                                               smldsMObexHandlerAbout,      smldsMObexHandlerDisconnect,
                                               smldsMObexHandlerDBStart,    smldsAgentHandleZeroPacket};
const MxcObexAdapterCalls *g_calls = &kDefaultCalls;

// Set to 1 once a start has fully succeeded and cleared first in mxcObexAdapterStopObex;
// session_end uses it to avoid a second disconnect call.
int g_running = 0;
// Sent as the first parameter of every transport message; 0 until mxcObexAdapterConnect sets it,
// and 0 again after a close.
uint8_t g_app_type = 0;
// Id of the zero-package timer in force, 0 for none; a timeout event counts only if it names this
// id.
uint32_t g_zero_timer = 0;

// With the default pause the connect attempts can hold the calling thread for 30 * 2000 ms = 60 s.
constexpr int kReadyAttempts = 30;
constexpr int kReadyPauseMs = 2000;

// PCSYNCD_READY_PAUSE_MS shortens the pause between the ready line's connect attempts
// (a test setting; see docs/pcsync.md).
int ready_pause_ms() {
  const char *v = std::getenv("PCSYNCD_READY_PAUSE_MS");
  // The setting can only shorten the pause: 100 is taken as it is, while 5000 or -1 falls back to
  // 2000.
  if (v == nullptr || *v == '\0') return kReadyPauseMs;
  long ms = std::strtol(v, nullptr, 10);
  return ms >= 0 && ms <= kReadyPauseMs ? static_cast<int>(ms) : kReadyPauseMs;
}

void sleep_ms(int ms) {
  // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the unslept rest back into ts, so a
  // signal does not shorten or restart the pause.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool syncml_mode(const ObexWorkSpace *ws) { return ws && ws->syncml_active; }

void post_transport(uint32_t event) { mxcMessagePost(MXC_MSG_TRANSPORT, g_app_type, event); }

ByteBuffer *new_buffer(uint32_t capacity) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, capacity);
  return b;
}

// Returns a malloc'd copy that the caller frees; null stays null, and a failed allocation also
// gives null.
char *dup_text(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *d = static_cast<char *>(std::malloc(n));
  if (d) std::memcpy(d, s, n);
  return d;
}

// Replaces the earlier SyncML bytes instead of adding to them, so mxcObexEngineGetBody hands over
// exactly one body.
void copy_body_to_syncml(ObexTarget *t) {
  mxcBufferReset(t->syncml_body);
  mxcBufferAppend(t->syncml_body, mxcBufferGetData(t->body, 0), mxcBufferGetSize(t->body));
}

// Three cases in order: a running sync gets the body through the transport, a PUT marked as SyncML
// service starts a sync, and anything else goes to the put handler. The first test must come
// first, since later SyncML bodies must not be parsed as zero packages.
void route_put(ObexWorkSpace *ws, uint32_t part) {
  ObexTarget *t = ws->target;
  if (syncml_mode(ws)) {
    post_transport(MXC_TRANSPORT_EVT_DATA_RECEIVED);
    copy_body_to_syncml(t);
    mxcObexEngineResponsePut(nullptr, nullptr);
    return;
  }
  if (ws->service_kind == OBEX_SERVICE_SYNCML) {
    // The mark is used up here, so a rejected zero package does not make the next PUT look like
    // one.
    ws->service_kind = OBEX_SERVICE_NONE;
    ws->syncml_closed = 0;
    // Must precede mxcObexAdapterProcessZeroPkg, which reads the package out of syncml_body.
    copy_body_to_syncml(t);
    // Success only for a zero package the agent took: a PC told Success for one it could
    // not parse would wait for a sync that never starts.
    if (!mxcObexAdapterProcessZeroPkg()) {
      mxcBufferReset(t->body);
      mxcBufferReset(t->syncml_body);
      mxcObexServerSendCode(OBEX_RSP_BAD_REQUEST);
      return;
    }
    ws->syncml_active = 1;
    MXC_LOG("mxcObexAdapterEventHandler sync start");
    mxcObexEngineResponsePut(nullptr, nullptr);
    return;
  }
  ws->syncml_closed = 0;
  ByteBuffer *out = new_buffer(1024), *out_params = new_buffer(1024);
  g_calls->put(static_cast<int>(part), t->type, t->name, t->body, t->app_params, out,
                       out_params);
  // The handler sees every part, but only the complete one is answered from here; what it wrote to
  // out for an earlier part is dropped.
  if (part == OBEX_PUT_COMPLETE) mxcObexEngineResponsePut(out, out_params);
  mxcBufferFree(out);
  mxcBufferFree(out_params);
}

void serve_get(ObexWorkSpace *ws, uint32_t kind) {
  ObexTarget *t = ws->target;
  if (syncml_mode(ws) || t == nullptr) return;  // the agent hands its reply over itself
  // A request with a type is an ordinary GET and goes on to the handler even after a sync has
  // closed.
  if (ws->syncml_closed && t->type == nullptr) {
    // The PC asks for the reply of a SyncML session that ended without one.
    ws->syncml_closed = 0;
    t->op_open = 0;
    mxcObexServerSendCode(OBEX_RSP_BAD_REQUEST);
    return;
  }
  // An ordinary GET also clears the mark, so a later GET without a type is not refused because of
  // the old sync.
  ws->syncml_closed = 0;
  ByteBuffer *out = new_buffer(1024), *out_params = new_buffer(64);
  uint32_t total = 0;
  g_calls->get(t->type, t->name, t->body, t->app_params, &total, out, out_params);
  mxcObexEngineResponseGet(kind, out, out_params, total);
  mxcBufferFree(out);
  mxcBufferFree(out_params);
}

void session_end(ObexWorkSpace *ws, uint32_t session) {
  // Every end names its session (a DISCONNECT's as well as an end of stream): one queued
  // behind the start of a newer session is not that session's end.
  if (session != mxcDataServiceSessionNumber()) {
    MXC_LOG("mxcObexAdapterEventHandler end of session %u ignored", session);
    return;
  }
  if (syncml_mode(ws)) post_transport(MXC_TRANSPORT_EVT_NETWORK_CLOSED);
  if (!g_running) return;
  // mxcObexAdapterStopObex frees the target along with these strings, so they are copied first for
  // the disconnect handler that runs after it.
  char *type = dup_text(ws->target ? ws->target->type : nullptr);
  char *name = dup_text(ws->target ? ws->target->name : nullptr);
  mxcObexAdapterStopObex();
  g_calls->disconnect(type, name);
  std::free(type);
  std::free(name);
}

}  // namespace

const MxcObexAdapterCalls &mxcObexAdapterDefaultCalls() { return kDefaultCalls; }

// Keeps the pointer, not a copy: the table must outlive its use here.
void mxcObexAdapterSetCalls(const MxcObexAdapterCalls *calls) { g_calls = calls ? calls : &kDefaultCalls; }

bool mxcObexAdapterRunning() { return g_running != 0; }
uint8_t mxcObexAdapterAppType() { return g_app_type; }
uint32_t mxcObexAdapterZeroPkgTimer() { return g_zero_timer; }

// Reads a big-endian length; bytes points at the length field itself, not at the opcode. 0x01 0x2C
// gives 300.
uint16_t mxcObexAdapterGetPacketSize(const uint8_t *bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void mxcObexAdapterRunObexMsg() {
  MXC_LOG("mxcObexAdapterRunObexMsg");
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_START, 0);
}

// Packs three bytes into one parameter: mode 3, start type 2 and profile 5 give 0x050203.
void smldsAgentRunSyncMsg(uint8_t sync_mode, uint8_t start_type, uint8_t profile_index) {
  mxcMessagePost(MXC_MSG_SYNC_AGENT, 5,
                 uint32_t(sync_mode) | uint32_t(start_type) << 8 | uint32_t(profile_index) << 16);
}

// Reports the start to the PC as a plain text line, not an OBEX packet. On success the line waits
// for the javatqs descriptor; one that is already open costs no pause.
void mxcObexAdapterSendReadyResult(int success) {
  const char *line = "\r\nERROR\r\n";
  if (success) {
    int pause = ready_pause_ms();
    for (int i = 0; i < kReadyAttempts; ++i) {
      if (android_javatqs_get_fd() >= 0) {
        MXC_LOG("[android_javatqs_connect] ### %d ###", android_javatqs_get_fd());
        line = "\r\nOK\r\n";
        break;
      }
      android_javatqs_set_fd(android_javatqs_connect());
      sleep_ms(pause);
    }
  }
  ByteBuffer *b = new_buffer(100);
  mxcBufferAppendString(b, line);
  mxcDataServiceSend(b);
  mxcBufferFree(b);
}

// Returns 1 with a running session or 0 with everything released. A running session is stopped
// first, which also frees a connected workspace that mxcObexEngineInit would refuse to replace.
int mxcObexAdapterRunObex(uint8_t mode) {
  MXC_LOG("mxcObexAdapterRunObex");
  if (g_running) {
    MXC_LOG("obex runging..");
    mxcObexAdapterStopObex();
  }
  int ok = mxcObexEngineInit(mode);
  if (ok) {
    if (mxcObexEngineGetWorkSpace() == nullptr) {
      MXC_LOG("ptObexWorkSpace == NULL");
      ok = 0;
    } else if (!mxcDataServiceStart()) {
      MXC_LOG("mxcDataServiceStart error");
      ok = 0;
    }
  }
  // Sent for a failure too, and before the clean-up below, because the line goes out through the
  // data service that mxcDataServiceEnd closes.
  mxcObexAdapterSendReadyResult(ok);
  if (ok) {
    MXC_LOG("PC Sync Indicator create...");
    g_running = 1;
  } else {
    // No session: nothing of the failed start is kept.
    mxcObexEngineFreeWorkSpace();
    mxcDataServiceEnd();
  }
  return ok;
}

// Frees the workspace, so a caller must not use a workspace or target pointer it fetched earlier.
void mxcObexAdapterStopObex() {
  g_running = 0;
  if (g_zero_timer) {
    mxcTimerStop(g_zero_timer);
    g_zero_timer = 0;
  }
  mxcObexEngineFreeWorkSpace();
  mxcDataServiceEnd();
}

MXC_ERROR mxcObexAdapterConnect(TransportInfo *info) {
  // The agent has opened its transport in time, so the timeout must no longer end SyncML mode. The
  // timer is stopped even when the call then fails because no session runs.
  if (g_zero_timer) {
    mxcTimerStop(g_zero_timer);
    g_zero_timer = 0;
  }
  if (!g_running) return MXC_ERR_TRANSPORT_START;
  g_app_type = info ? info->app_type : 0;
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_TRANSPORT_CONNECT, 0);
  return MXC_OK;
}

// Leaves SyncML mode but keeps the OBEX session. A total_length of 0 means no reply was handed
// over: an open GET is then refused at once, otherwise syncml_closed makes serve_get refuse the
// next GET without a type. A reply already under way is left alone.
MXC_ERROR mxcObexAdapterNetworkClose() {
  MXC_LOG("mxcObexAdapterNetworkClose");
  if (ObexWorkSpace *ws = mxcObexEngineGetWorkSpace()) {
    g_app_type = 0;
    if (ws->syncml_active && ws->target) {
      ObexTarget *t = ws->target;
      if (t->op_open == OBEX_OP_GET && t->total_length == 0) {
        // A GET waits for a reply the agent will never give: it gets its answer now.
        t->op_open = 0;
        mxcObexServerSendCode(OBEX_RSP_BAD_REQUEST);
      } else if (t->total_length == 0) {
        ws->syncml_closed = 1;
      }
    }
    ws->syncml_active = 0;
  }
  return MXC_OK;
}

// Takes the pending SyncML body out of the engine, so a second call without a new PUT yields
// length 0.
MXC_ERROR mxcObexAdapterRecevie(TransportInfo *info, uint32_t *length) {
  MXC_LOG("mxcObexAdapterRecevie");
  if (mxcObexEngineGetWorkSpace() == nullptr || info == nullptr) return MXC_ERR_TRANSPORT_RECEIVE;
  mxcObexEngineGetBody(info->receive);
  if (length) *length = mxcBufferGetSize(info->receive);
  return MXC_OK;
}

// Hands the whole reply over as one new part whose total is its own size, then calls the event
// handler directly, which posts the sent event if SyncML mode is still on.
MXC_ERROR mxcObexAdapterSend(TransportInfo *info) {
  MXC_LOG("mxcObexAdapterSend");
  if (info == nullptr ||
      !mxcObexEngineResponseGet(OBEX_GET_NEW, info->send, nullptr, mxcBufferGetSize(info->send)))
    return MXC_ERR_TRANSPORT_SEND;
  mxcObexAdapterEventHandler(OBEX_ADAPTER_EVT_SEND, info->app_type);
  return MXC_OK;
}

// Returns 1 if the agent took the package. Fetching the body empties syncml_body, and the caller
// sets syncml_active only after a 1.
int mxcObexAdapterProcessZeroPkg() {
  MXC_LOG("mxcObexAdapterProcessZeroPkg");
  ByteBuffer *b = new_buffer(0x800);
  mxcObexEngineGetBody(b);
  int accepted = 0;
  if (g_calls->zero_packet(b, 5) == MXC_OK) {
    smldsAgentRunSyncMsg(3, 2, 5);
    // A repeated zero package replaces the old timer, so the agent gets the full 50 ticks again.
    if (g_zero_timer) mxcTimerStop(g_zero_timer);
    g_zero_timer = mxcTimerStart(kZeroPkgTicks, mxcObexAdapterZeroPkgTimeOut, 0);
    accepted = 1;
  } else {
    MXC_LOG("ERROR : Zero Packet Parsing Error.");
  }
  mxcBufferFree(b);
  return accepted;
}

// Timer thread: only posts; the main thread leaves SyncML mode if this timer is still
// the current one.
void mxcObexAdapterZeroPkgTimeOut(uintptr_t, uint32_t timer_id) {
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_ZERO_PKG_TIMEOUT, timer_id);
  mxcTimerStop(timer_id);
}

void mxcObexAdapterEventHandler(uint32_t event, uint32_t param) {
  MXC_LOG("mxcObexAdapterEventHandler param1:%d param2:%d", static_cast<int>(event),
          static_cast<int>(param));
  ObexWorkSpace *ws = mxcObexEngineGetWorkSpace();
  // START is let through without a workspace because it is the event that creates one.
  if (ws == nullptr && event != OBEX_ADAPTER_EVT_START) {
    MXC_LOG("mxcObexAdapterEventHandler ptObexWorkSpace=NULL");
    return;
  }
  if (event == OBEX_ADAPTER_EVT_PACKET) {
    mxcObexEngineIdle();
    return;
  }
  MXC_LOG("mxcObexAdapterEventHandler hParam=%d lParam=%d", static_cast<int>(event),
          static_cast<int>(param));
  switch (event) {
    case OBEX_ADAPTER_EVT_TRANSPORT_CONNECT:
      if (syncml_mode(ws)) post_transport(MXC_TRANSPORT_EVT_CONNECTED);
      break;
    // This can free ws, so nothing after the switch may use it.
    case OBEX_ADAPTER_EVT_DISCONNECTED: session_end(ws, param); break;
    case OBEX_ADAPTER_EVT_SEND:
      if (syncml_mode(ws)) {
        MXC_LOG("mxcObexAdapterEventHandler MXC_OBEX_ADAPTER_EVENT_SEND");
        post_transport(MXC_TRANSPORT_EVT_SENT);
      }
      break;
    case OBEX_ADAPTER_EVT_PUT: route_put(ws, param); break;
    case OBEX_ADAPTER_EVT_ABORT:
      if (ObexTarget *t = ws->target) {
        if (syncml_mode(ws)) post_transport(MXC_TRANSPORT_EVT_ABORT);
        else g_calls->abort(t->type, t->name);
        // An abort ends SyncML mode as well, and the lengths and buffers are cleared so that the
        // next operation starts empty.
        ws->syncml_active = 0;
        t->total_length = t->transferred_length = 0;
        mxcBufferReset(t->app_params);
        mxcBufferReset(t->body);
      }
      break;
    case OBEX_ADAPTER_EVT_ZERO_PKG_TIMEOUT:
      // A timeout may still be queued after its timer was stopped or replaced. If Connect has set
      // g_zero_timer to 0, or a newer timer has another id, the event is ignored.
      if (param != 0 && param == g_zero_timer) {
        g_zero_timer = 0;
        mxcObexAdapterNetworkClose();
      }
      break;
    case OBEX_ADAPTER_EVT_REFUSED:
      if (syncml_mode(ws)) post_transport(MXC_TRANSPORT_EVT_FAILURE);
      break;
    case OBEX_ADAPTER_EVT_START:
      // A START during a running session restarts it without calling db_start again.
      if (!g_running) g_calls->db_start();
      mxcObexAdapterRunObex(OBEX_MODE_SERVER);
      break;
    case OBEX_ADAPTER_EVT_GET: serve_get(ws, param); break;
    default: break;  // 3 and 8 have no action
  }
}
