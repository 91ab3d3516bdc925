/*
 * Keeps one record per app type and drives each through its connection states. Work enters through
 * the public calls or as MXC_MSG_TRANSPORT messages that reach mxcTransportEventHandler, which
 * stops the running timer, updates the state and tells the owner through the record's notify
 * callback. Real input and output goes through g_adapter and only for OBEX records; the other
 * network types just change state and run timers. A failed send or receive and an expired timer
 * are posted as messages, so the handler alone turns them into an error code. A record must be
 * created before any other call for its app type.
 */
#include "mxc_transport.h"

#include <cstdlib>
#include <cstring>

#include "mxc_list.h"
#include "mxc_log.h"
#include "mxc_obex_adapter.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_util.h"

namespace {

constexpr MxcTransportAdapter kObexAdapter = {mxcObexAdapterConnect, mxcObexAdapterSend, mxcObexAdapterRecevie,
                                              mxcObexAdapterNetworkClose};
// The pointer is stored as given, so an adapter set from outside must stay valid while it is in
// use.
const MxcTransportAdapter *g_adapter = &kObexAdapter;

// Created with the first record, and freed and set back to nullptr when the last one is closed, so
// each lookup has to allow for nullptr.
ListInfo *g_records = nullptr;

// Lets a return statement log its code in passing; mxcTransportSend passes MXC_OK through here as
// well.
MXC_ERROR report(MXC_ERROR rc) {
  mxcErrorLog(rc);
  return rc;
}

TransportInfo *find(uint8_t app_type) {
  if (g_records == nullptr) return nullptr;
  for (ListNode *n = g_records->first; n; n = n->next) {
    auto *t = static_cast<TransportInfo *>(n->element);
    if (t->app_type == app_type) return t;
  }
  return nullptr;
}

// Keeps OBEX to a single record: the adapter's close takes no record and so could not tell two of
// them apart.
bool has_obex() {
  if (g_records == nullptr) return false;
  for (ListNode *n = g_records->first; n; n = n->next)
    if (static_cast<TransportInfo *>(n->element)->network_type == MXC_NETWORK_OBEX) return true;
  return false;
}

// Clearing the id also disarms a time-out that is already queued, because the handler ignores one
// whose id is not the record's current id.
void stop_timer(TransportInfo *t) {
  if (t->timer_id) {
    mxcTimerStop(t->timer_id);
    t->timer_id = 0;
  }
}

// The time-out carries the app type, not the record: the record may be freed before
// the timer thread runs.
void start_timer(TransportInfo *t) {
  // A record has one timer at a time. Without this stop the earlier one would run on with its id
  // lost.
  stop_timer(t);
  t->timer_id = mxcTimerStart(t->timeout_ticks, mxcTransportTimerCallBack, t->app_type);
}

// Must be called before the state is overwritten with FAILED or TIMEOUT. A time-out while waiting
// for the answer, in state SENDED, falls to the default code.
uint32_t error_for_state(uint32_t state) {
  switch (state) {
    case MXC_TRANSPORT_STATE_STARTED: return MXC_ERR_TRANSPORT_START;
    case MXC_TRANSPORT_STATE_NAME_QUERY: return MXC_ERR_TRANSPORT_NAME_QUERY;
    case MXC_TRANSPORT_STATE_CONNECTING: return MXC_ERR_TRANSPORT_CONNECT;
    case MXC_TRANSPORT_STATE_SENDING: return MXC_ERR_TRANSPORT_SEND;
    case MXC_TRANSPORT_STATE_RECEIVING: return MXC_ERR_TRANSPORT_RECEIVE;
    default: return MXC_ERR_TRANSPORT_OTHER;
  }
}

void notify(TransportInfo *t, uint32_t event) {
  if (t->notify) t->notify(t, static_cast<uint8_t>(event));
}

// Only marks the state and starts the wait; the outcome has to arrive as an event before the timer
// expires.
void name_query_step(TransportInfo *t) {
  t->name_query = 1;
  MXC_LOG("mxcTransportDnsQuery");
  t->state = MXC_TRANSPORT_STATE_NAME_QUERY;
  start_timer(t);
}

void connect_step(TransportInfo *t) {
  MXC_LOG("mxcTransportConnect");
  t->state = MXC_TRANSPORT_STATE_CONNECTING;
  start_timer(t);
}

// Leaves the state to the caller. An OBEX failure is both returned and posted: the caller learns
// of it at once, while the record moves to FAILED only when the handler takes the message.
MXC_ERROR send_step(TransportInfo *t) {
  if (t->network_type != MXC_NETWORK_OBEX) return MXC_OK;
  MXC_ERROR rc = g_adapter->send(t);
  if (rc != MXC_OK) mxcMessagePost(MXC_MSG_TRANSPORT, t->app_type, MXC_TRANSPORT_EVT_FAILURE);
  return rc;
}

bool receive_step(TransportInfo *t) {
  MXC_LOG("mxcTransportRealReceive");
  // Set before the adapter is called, so that a failure posted below is reported as a receive
  // error.
  t->state = MXC_TRANSPORT_STATE_RECEIVING;
  uint32_t len = 0;
  MXC_ERROR rc = g_adapter->receive(t, &len);
  MXC_LOG("mxcTransportRealReceive : Receive Data Size = %u", len);
  if (rc != MXC_OK) {
    mxcMessagePost(MXC_MSG_TRANSPORT, t->app_type, MXC_TRANSPORT_EVT_FAILURE);
    return false;
  }
  return true;
}

// Repeats the step of the current state; false when the state has none.
bool retry_step(TransportInfo *t) {
  switch (t->state) {
    case MXC_TRANSPORT_STATE_STARTED: mxcTransportInit(t->app_type); return true;
    case MXC_TRANSPORT_STATE_NAME_QUERY: name_query_step(t); return true;
    case MXC_TRANSPORT_STATE_CONNECTING: connect_step(t); return true;
    case MXC_TRANSPORT_STATE_SENDING: send_step(t); return true;
    default: return false;
  }
}

// The caller owns the result and frees it. The result is nullptr for a null input and also when
// memory runs out.
char *dup_text(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  char *d = static_cast<char *>(std::malloc(n + 1));
  if (d) std::memcpy(d, s, n + 1);
  return d;
}

}  // namespace

void mxcTransportSetAdapter(const MxcTransportAdapter *adapter) { g_adapter = adapter ? adapter : &kObexAdapter; }

MXC_ERROR mxcTransportStructCreate(TransportInitCallback init) {
  MXC_LOG("mxcTransportStructCreate");
  auto *t = static_cast<TransportInfo *>(std::calloc(1, sizeof(TransportInfo)));
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  // The callback has to set app_type and network_type, which the checks below read. The record
  // owns its send and receive buffers, and they are freed with it on refusal, so the callback's
  // owner must not rely on the pointer until MXC_OK is returned.
  if (init) init(t);
  if (find(t->app_type)) {
    MXC_LOG("mxcTransportStructCreate : mxcTransportCheckAppType error");
    mxcBufferFree(t->send);
    mxcBufferFree(t->receive);
    std::free(t);
    return report(MXC_ERR_TRANSPORT_APP_IN_USE);
  }
  if (t->network_type == MXC_NETWORK_OBEX && has_obex()) {
    MXC_LOG("mxcTransportStructCreate : OBEX mxcTransportCheckAppType error");
    mxcBufferFree(t->send);
    mxcBufferFree(t->receive);
    std::free(t);
    return report(MXC_ERR_TRANSPORT_SECOND_OBEX);
  }
  if (g_records == nullptr && mxcListCreate(&g_records, nullptr) != MXC_OK) {
    mxcTransportStructDelete(t);
    return report(MXC_ERR_LIST_NO_MEMORY);
  }
  if (mxcListAppend(g_records, t) != MXC_OK) {
    mxcTransportStructDelete(t);
    return report(MXC_ERR_LIST_NO_MEMORY);
  }
  return MXC_OK;
}

// The returned pointer holds only until mxcTransportNetworkClose for the same app type.
TransportInfo *mxcTransportGetTransportInfo(uint8_t app_type) {
  MXC_LOG("mxcTransportGetTransportInfo");
  MXC_LOG("mxcTransportGetTransportInfo :  nAppType [%d]", app_type);
  TransportInfo *t = find(app_type);
  if (t == nullptr) MXC_LOG("ERROR : TransportInfo is NULL");
  return t;
}

MXC_ERROR mxcTransportInit(uint8_t app_type) {
  MXC_LOG("mxcTransportInit");
  TransportInfo *t = mxcTransportGetTransportInfo(app_type);
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  // Set before connecting, so a time-out of the timer started below maps to the start error.
  t->state = MXC_TRANSPORT_STATE_STARTED;
  if (t->network_type == 0 || t->network_type > MXC_NETWORK_DIRECT) return 1;
  if (t->network_type == MXC_NETWORK_OBEX) {
    MXC_ERROR rc = g_adapter->connect(t);
    if (rc != MXC_OK) return report(rc);
  }
  start_timer(t);
  return MXC_OK;
}

MXC_ERROR mxcTransportSend(uint8_t app_type, ByteBuffer *message) {
  MXC_LOG("mxcTransportSend");
  TransportInfo *t = mxcTransportGetTransportInfo(app_type);
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  MXC_LOG("mxcTransportSend Send Size=%u", mxcBufferGetSize(message));
  t->state = MXC_TRANSPORT_STATE_SENDING;
  mxcBufferReset(t->send);
  mxcBufferAppend(t->send, mxcBufferGetData(message, 0), mxcBufferGetSize(message));
  return report(send_step(t));
}

MXC_ERROR mxcTransportReceive(uint8_t app_type, ByteBuffer *into) {
  TransportInfo *t = mxcTransportGetTransportInfo(app_type);
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  mxcBufferReset(into);
  mxcBufferAppend(into, mxcBufferGetData(t->receive, 0), mxcBufferGetSize(t->receive));
  // Emptied only after the data has been handed over; a second call with nothing new received
  // leaves the caller's buffer empty.
  mxcBufferReset(t->receive);
  return MXC_OK;
}

MXC_ERROR mxcTransportNetworkClose(uint8_t app_type) {
  MXC_LOG("mxcTransportNetworkClose");
  TransportInfo *t = mxcTransportGetTransportInfo(app_type);
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  stop_timer(t);
  if (t->network_type == MXC_NETWORK_OBEX) g_adapter->close();
  // Unlinking with MXC_LIST_KEEP leaves the record itself to mxcTransportStructDelete. The order
  // matters: freeing first would leave the list with a dangling pointer. Events still queued for
  // this app type are then dropped by the handler, unless a new record has taken it.
  mxcListDelete(g_records, t, MXC_LIST_KEEP);
  mxcTransportStructDelete(t);
  if (mxcListGetCount(g_records) == 0) {
    mxcListFree(g_records, MXC_LIST_KEEP);
    g_records = nullptr;
  }
  return MXC_OK;
}

// Does not unlink: a record that is in g_records must be taken off the list first.
void mxcTransportStructDelete(TransportInfo *t) {
  MXC_LOG("mxcTransportStructDelete");
  if (t == nullptr) return;
  stop_timer(t);
  mxcBufferFree(t->send);
  mxcBufferFree(t->receive);
  std::free(t);
}

// Stores a new server address and logs whether host or port changed. It opens no connection and
// leaves host_in_use and port_in_use alone; the handler sets those at a CONNECTED event.
MXC_ERROR mxcTransportReConnectCheck(uint8_t app_type, const char *url) {
  MXC_LOG("mxcTransportReConnectCheck");
  TransportInfo *t = mxcTransportGetTransportInfo(app_type);
  if (t == nullptr) return report(MXC_ERR_TRANSPORT_NO_RECORD);
  if (t->network_type == MXC_NETWORK_OBEX) {
    MXC_LOG("WARNING : This Transport is OBEX mode");
    return report(MXC_ERR_TRANSPORT_OTHER);
  }
  TransportServer *s = t->server;
  if (s == nullptr || url == nullptr) return MXC_OK;
  std::free(s->url);
  s->url = dup_text(url);
  uint32_t limit = static_cast<uint32_t>(std::strlen(url)) + 1;
  char *host = static_cast<char *>(std::calloc(limit, 1));
  char *path = static_cast<char *>(std::calloc(limit, 1));
  uint16_t port = 0;
  // A URL that cannot be split leaves the old host, port and path in place.
  if (host && path && mxcUtilUrlCheckAndSeperate(url, host, limit, path, limit, &port)) {
    if (s->path) {
      std::free(s->path);
      s->path = dup_text(path);
    }
    bool port_change = port != s->port;
    if (port_change) s->port = port;
    bool host_change = s->host == nullptr || std::strcmp(s->host, host) != 0;
    if (host_change) {
      std::free(s->host);
      s->host = dup_text(host);
    }
    if (port_change || host_change)
      MXC_LOG("mxcTransportReConnectCheck bServerPortChange=%d bServerUrlChange=%d", port_change,
              host_change);
  }
  std::free(host);
  std::free(path);
  return MXC_OK;
}

void mxcTransportTimerCallBack(uintptr_t app_type, uint32_t timer_id) {
  MXC_LOG("mxcTransportTimerCallBack");
  MXC_LOG("ERROR : Time Out Error");
  // Both numbers share one parameter, the app type in the low 8 bits and the timer id above it.
  // App type 2 with timer 5 gives 0x502, which the handler splits back into 2 and 5. The record's
  // timer_id stays untouched here, since the handler compares against it.
  mxcMessagePost(MXC_MSG_TRANSPORT, static_cast<uint32_t>(app_type & 0xFF) | timer_id << 8,
                 MXC_TRANSPORT_EVT_TIMEOUT);
  mxcTimerStop(timer_id);
}

void mxcTransportEventHandler(uint32_t p1, uint32_t event) {
  MXC_LOG("mxcTransportEventHandler");
  uint8_t app_type = static_cast<uint8_t>(p1 & 0xFF);
  TransportInfo *t = find(app_type);
  if (t == nullptr) {
    MXC_LOG("WARNING : not found Transport info nAppType=%d ,nEvent=%d", app_type,
            static_cast<int>(event));
    return;
  }
  MXC_LOG("mxcTransportEventHandler nAppType=%d, event = %d", app_type, static_cast<int>(event));
  if (event == MXC_TRANSPORT_EVT_TIMEOUT) {
    // Only the timer that is current for this record may time it out.
    uint32_t timer_id = p1 >> 8;
    // Zero means no timer, so it must not match a record that has none running. Returning here,
    // before stop_timer, keeps a late time-out from stopping a newer timer.
    if (timer_id == 0 || timer_id != t->timer_id) {
      MXC_LOG("mxcTransportEventHandler stale time-out of timer %u", timer_id);
      return;
    }
  }
  stop_timer(t);
  t->last_event = event;
  // Where a case calls notify, it does so last and leaves t alone afterwards, so the state and
  // error code must be complete before the call.
  switch (event) {
    case MXC_TRANSPORT_EVT_FAILURE:
      // With a retry_limit of 2, the first two failures repeat the current step and the third is
      // reported. A state without a step to repeat is reported at once, though the count has
      // already gone up.
      if (t->network_type == MXC_NETWORK_NAME_QUERY && t->retry_count < t->retry_limit) {
        t->retry_count++;
        MXC_LOG("WARNING: retry network. retry count=%u", t->retry_count);
        if (retry_step(t)) return;
      }
      t->error_code = error_for_state(t->state);
      t->state = MXC_TRANSPORT_STATE_FAILED;
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_TIMEOUT:
      t->error_code = error_for_state(t->state);
      t->state = MXC_TRANSPORT_STATE_TIMEOUT;
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_NAME_QUERY:
      t->state = MXC_TRANSPORT_STATE_NAME_QUERY_REQUESTED;
      // The step moves the state on to NAME_QUERY before the owner is told; other network types
      // stay in the requested state.
      if (t->network_type == MXC_NETWORK_NAME_QUERY) name_query_step(t);
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_CONNECT:
      t->state = MXC_TRANSPORT_STATE_CONNECT_REQUESTED;
      if (t->network_type == MXC_NETWORK_NAME_QUERY) connect_step(t);
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_CONNECTED:
      t->connected = 1;
      t->state = MXC_TRANSPORT_STATE_CONNECTED;
      if (t->network_type == MXC_NETWORK_NAME_QUERY && !t->initial_connect) {
        if (t->server) {
          std::free(t->server->host_in_use);
          t->server->host_in_use = dup_text(t->server->host);
          t->server->port_in_use = t->server->port;
        }
        send_step(t);
        break;
      }
      // The first connection is announced to the owner once; clearing the flag sends later
      // CONNECTED events into the branch above, which does not notify.
      if (t->network_type == MXC_NETWORK_NAME_QUERY) t->initial_connect = 0;
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_SENT:
      if (t->state == MXC_TRANSPORT_STATE_SENDED) {
        MXC_LOG("MXC_TRANSPORT_STATE_SENDED Two Call ");
        break;
      }
      start_timer(t);  // the wait for the answer
      t->state = MXC_TRANSPORT_STATE_SENDED;
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_DATA_RECEIVED:
      if (t->network_type == MXC_NETWORK_OBEX) {
        // The data is fetched before the owner is told. If that fails, the owner hears of it
        // through the posted FAILURE event instead.
        if (receive_step(t)) notify(t, event);
      } else {
        notify(t, event);
      }
      break;
    case MXC_TRANSPORT_EVT_CLOSED:
      t->connected = 0;
      // Other network types keep their state here and only lose the connected flag.
      if (t->network_type == MXC_NETWORK_OBEX) t->state = MXC_TRANSPORT_STATE_CLOSED;
      notify(t, event);
      break;
    case MXC_TRANSPORT_EVT_ABORT: notify(t, event); break;
    case MXC_TRANSPORT_EVT_NETWORK_CLOSED:
      t->connected = 0;
      t->state = MXC_TRANSPORT_STATE_NETWORK_CLOSED;
      if (t->network_type == MXC_NETWORK_NAME_QUERY) t->name_query = 0;
      notify(t, event);
      break;
    default: break;
  }
}
