// The transport layer that carries the SyncML agent's messages. Each user owns one record
// keyed by its app type; only the OBEX network type does real input and output, through
// the OBEX adapter. Every step runs on the main thread as the handler of 0x1002.
#pragma once
#include <cstdint>

#include "mxc_bytebuffer.h"
#include "mxc_error.h"

enum TransportNetworkType : uint8_t {
  MXC_NETWORK_OBEX = 1,
  MXC_NETWORK_NAME_QUERY = 2,  // name query and connect
  MXC_NETWORK_DIRECT = 3,      // without those steps
};

enum TransportEvent : uint32_t {
  MXC_TRANSPORT_EVT_FAILURE = 1,
  MXC_TRANSPORT_EVT_TIMEOUT = 2,
  MXC_TRANSPORT_EVT_NAME_QUERY = 3,
  MXC_TRANSPORT_EVT_CONNECT = 4,
  MXC_TRANSPORT_EVT_CONNECTED = 5,
  MXC_TRANSPORT_EVT_SENT = 6,
  MXC_TRANSPORT_EVT_DATA_RECEIVED = 7,
  MXC_TRANSPORT_EVT_CLOSED = 8,
  MXC_TRANSPORT_EVT_ABORT = 9,
  MXC_TRANSPORT_EVT_NETWORK_CLOSED = 10,
  MXC_TRANSPORT_EVT_NONE = 11,
};

enum TransportState : uint32_t {
  MXC_TRANSPORT_STATE_NEW = 0,
  MXC_TRANSPORT_STATE_FAILED = 1,
  MXC_TRANSPORT_STATE_TIMEOUT = 2,
  MXC_TRANSPORT_STATE_STARTED = 3,
  MXC_TRANSPORT_STATE_NAME_QUERY_REQUESTED = 4,
  MXC_TRANSPORT_STATE_NAME_QUERY = 5,
  MXC_TRANSPORT_STATE_CONNECT_REQUESTED = 6,
  MXC_TRANSPORT_STATE_CONNECTING = 7,
  MXC_TRANSPORT_STATE_CONNECTED = 8,
  MXC_TRANSPORT_STATE_SENDING = 9,
  MXC_TRANSPORT_STATE_SENDED = 10,
  MXC_TRANSPORT_STATE_RECEIVING = 11,
  MXC_TRANSPORT_STATE_RECEIVED = 12,
  MXC_TRANSPORT_STATE_CLOSED = 14,
  MXC_TRANSPORT_STATE_NETWORK_CLOSED = 15,
};

// The user's server address (owned by the user).
struct TransportServer {
  char *url;
  char *host;
  char *host_in_use;
  char *path;
  uint16_t port;
  uint16_t port_in_use;
};

struct TransportInfo;
using TransportNotify = void (*)(TransportInfo *info, uint8_t event);

struct TransportInfo {
  uint8_t connected;
  uint8_t app_type;
  uint8_t network_type;
  ByteBuffer *send;
  ByteBuffer *receive;
  uint32_t error_code;
  uint32_t state;
  uint32_t last_event;
  uint32_t timer_id;
  uint32_t timeout_ticks;
  uint32_t retry_count;
  uint32_t retry_limit;
  TransportServer *server;
  uint8_t header_flag;
  uint8_t name_query;
  uint8_t bIsHeadReceive;
  uint32_t initial_connect;
  TransportNotify notify;
};

using TransportInitCallback = void (*)(TransportInfo *info);

MXC_ERROR mxcTransportStructCreate(TransportInitCallback init);
MXC_ERROR mxcTransportInit(uint8_t app_type);
MXC_ERROR mxcTransportSend(uint8_t app_type, ByteBuffer *message);
MXC_ERROR mxcTransportReceive(uint8_t app_type, ByteBuffer *into);
MXC_ERROR mxcTransportNetworkClose(uint8_t app_type);
MXC_ERROR mxcTransportReConnectCheck(uint8_t app_type, const char *url);
TransportInfo *mxcTransportGetTransportInfo(uint8_t app_type);
// Handler of 0x1002: p1 holds the app type in its low 8 bits (a time-out also carries
// its timer id in bits 8..31), p2 the event.
void mxcTransportEventHandler(uint32_t p1, uint32_t event);
void mxcTransportTimerCallBack(uintptr_t app_type, uint32_t timer_id);
void mxcTransportStructDelete(TransportInfo *info);

// The OBEX adapter calls the transport makes for an OBEX network; the default is the
// adapter's own, a test installs its stand-in (nullptr restores the default).
struct MxcTransportAdapter {
  MXC_ERROR (*connect)(TransportInfo *info);
  MXC_ERROR (*send)(TransportInfo *info);
  MXC_ERROR (*receive)(TransportInfo *info, uint32_t *length);
  MXC_ERROR (*close)();
};
void mxcTransportSetAdapter(const MxcTransportAdapter *adapter);
