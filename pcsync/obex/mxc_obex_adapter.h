// The OBEX adapter: glue between the OBEX engine and its users, the m-obex handlers and
// the transport that carries SyncML.
#pragma once
#include <cstdint>

enum ObexAdapterEvent : uint32_t {
  OBEX_ADAPTER_EVT_PACKET = 1,
  OBEX_ADAPTER_EVT_TRANSPORT_CONNECT = 2,
  OBEX_ADAPTER_EVT_CONNECTED = 3,
  OBEX_ADAPTER_EVT_DISCONNECTED = 4,
  OBEX_ADAPTER_EVT_SEND = 5,
  OBEX_ADAPTER_EVT_PUT = 6,
  OBEX_ADAPTER_EVT_ABORT = 7,
  OBEX_ADAPTER_EVT_ZERO_PKG_TIMEOUT = 8,
  OBEX_ADAPTER_EVT_REFUSED = 9,
  OBEX_ADAPTER_EVT_START = 10,
  OBEX_ADAPTER_EVT_GET = 11,
};

void mxcObexAdapterEventHandler(uint32_t event, uint32_t param);
// Logs and posts 0x1004 event 10 (start an OBEX session).
void mxcObexAdapterRunObexMsg();
