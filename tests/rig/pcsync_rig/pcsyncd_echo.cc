// pcsyncd-echo: pcsyncd's own libraries with test stand-ins for the m-obex dispatch and
// the SyncML agent, installed at start-up through the adapter's calls and the loop's handlers.
// - m-obex: a PUT body is kept under its Name (or its Type when it has no single-byte
//   Name); a GET with the same Name or Type returns it.
// - SyncML: a zero package is accepted; the agent opens the OBEX transport (app type 1,
//   600 ticks), sends one message once connected, answers each message the PC delivers,
//   and logs each notify event. A zero package holding "NEVER-CONNECT" is accepted but the
//   agent never opens its transport.
#include <cstring>
#include <map>
#include <string>

#include "mxc_log.h"
#include "mxc_obex_adapter.h"
#include "mxc_obex_calls.h"
#include "mxc_task.h"
#include "mxc_transport.h"
#include "pcsyncd_shell.h"

namespace {

std::map<std::string, std::string> g_objects;
bool g_never_connect = false;

std::string key_of(const char *type, const char *name) {
  if (name && *name) return name;
  return type ? type : "";
}

void echo_notify(TransportInfo *info, uint8_t event) {
  MXC_LOG("echo agent notify %d", event);
  if (event == MXC_TRANSPORT_EVT_CONNECTED) {
    ByteBuffer *b = nullptr;
    mxcBufferCreate(&b, 64);
    mxcBufferAppendString(b, "ECHO-AGENT-MESSAGE");
    mxcTransportSend(info->app_type, b);
    mxcBufferFree(b);
  } else if (event == MXC_TRANSPORT_EVT_DATA_RECEIVED) {
    ByteBuffer *in = nullptr;
    mxcBufferCreate(&in, 64);
    mxcTransportReceive(info->app_type, in);
    std::string text(reinterpret_cast<char *>(mxcBufferGetData(in, 0)), mxcBufferGetSize(in));
    MXC_LOG("echo agent received %s", text.c_str());
    mxcBufferReset(in);
    mxcBufferAppendString(in, ("ECHO-AGENT-REPLY:" + text).c_str());
    mxcTransportSend(info->app_type, in);
    mxcBufferFree(in);
  } else if (event == MXC_TRANSPORT_EVT_TIMEOUT || event == MXC_TRANSPORT_EVT_FAILURE ||
             event == MXC_TRANSPORT_EVT_NETWORK_CLOSED || event == MXC_TRANSPORT_EVT_ABORT) {
    mxcTransportNetworkClose(info->app_type);
    MXC_LOG("echo agent closed its transport");
  }
}

void echo_init_transport(TransportInfo *t) {
  t->app_type = 1;
  t->network_type = MXC_NETWORK_OBEX;
  mxcBufferCreate(&t->send, 1024);
  mxcBufferCreate(&t->receive, 1024);
  t->timeout_ticks = 600;
  t->retry_count = 1;
  t->retry_limit = 1;
  t->initial_connect = 1;
  t->notify = echo_notify;
}

int echo_put(int final_flag, const char *type, const char *name, ByteBuffer *body,
                         ByteBuffer *, ByteBuffer *out_body, ByteBuffer *) {
  std::string key = key_of(type, name);
  std::string &object = g_objects[key];
  // Parts of a large file write (final flag 2) are taken as they come; a new PUT starts
  // the object afresh.
  static std::map<std::string, bool> continuing;
  if (!continuing[key]) object.clear();
  object.append(reinterpret_cast<char *>(mxcBufferGetData(body, 0)), mxcBufferGetSize(body));
  mxcBufferReset(body);
  continuing[key] = final_flag == 2;
  MXC_LOG("echo put %s: %zu bytes", key.c_str(), object.size());
  mxcBufferReset(out_body);
  return 1;
}

int echo_get(const char *type, const char *name, ByteBuffer *, ByteBuffer *,
                         uint32_t *total_length, ByteBuffer *out_body, ByteBuffer *) {
  std::string key = key_of(type, name);
  mxcBufferReset(out_body);
  auto it = g_objects.find(key);
  if (it != g_objects.end())
    mxcBufferAppend(out_body, it->second.data(), static_cast<uint32_t>(it->second.size()));
  MXC_LOG("echo get %s: %u bytes", key.c_str(), mxcBufferGetSize(out_body));
  *total_length = mxcBufferGetSize(out_body);
  return 1;
}

int echo_abort(const char *type, const char *) {
  MXC_LOG("echo abort %s", type ? type : "");
  return 1;
}

int echo_disconnect(char *, char *) {
  MXC_LOG("echo disconnect");
  return 1;
}

void echo_db_start() { MXC_LOG("echo db start"); }

MXC_ERROR echo_zero_packet(ByteBuffer *body, int) {
  std::string text(reinterpret_cast<char *>(mxcBufferGetData(body, 0)), mxcBufferGetSize(body));
  g_never_connect = text.find("NEVER-CONNECT") != std::string::npos;
  MXC_LOG("echo agent zero package%s", g_never_connect ? " (never connects)" : "");
  return MXC_OK;
}

void echo_sync_handler(uint32_t event, uint32_t param) {
  MXC_LOG("echo agent event %u %u", event, param);
  if (event != 5 || g_never_connect) return;
  if (mxcTransportGetTransportInfo(1) != nullptr) mxcTransportNetworkClose(1);
  if (mxcTransportStructCreate(echo_init_transport) == MXC_OK) mxcTransportInit(1);
}

constexpr MxcObexAdapterCalls kEchoCalls = {echo_put,        echo_get,        echo_abort,
                                            echo_disconnect, echo_db_start,   echo_zero_packet};
constexpr MxcTaskHandlers kEchoHandlers = {mxcObexAdapterEventHandler, mxcTransportEventHandler, echo_sync_handler};

}  // namespace

int main() {
  mxcObexAdapterSetCalls(&kEchoCalls);
  mxcTaskSetHandlers(&kEchoHandlers);
  return pcsyncdMain();
}
