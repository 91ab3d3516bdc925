// The OBEX adapter: glue between the OBEX engine and its users, the m-obex handlers and
// the transport that carries SyncML once the PC has started a sync with a zero package.
#pragma once
#include <cstdint>

#include "mxc_error.h"

struct TransportInfo;

enum ObexAdapterEvent : uint32_t {
  OBEX_ADAPTER_EVT_PACKET = 1,             // a whole packet was received
  OBEX_ADAPTER_EVT_TRANSPORT_CONNECT = 2,
  OBEX_ADAPTER_EVT_CONNECTED = 3,
  OBEX_ADAPTER_EVT_DISCONNECTED = 4,       // p2: 0 OBEX DISCONNECT, n end of stream of session n
  OBEX_ADAPTER_EVT_SEND = 5,
  OBEX_ADAPTER_EVT_PUT = 6,
  OBEX_ADAPTER_EVT_ABORT = 7,
  OBEX_ADAPTER_EVT_ZERO_PKG_TIMEOUT = 8,   // p2: the zero-package timer's id
  OBEX_ADAPTER_EVT_REFUSED = 9,
  OBEX_ADAPTER_EVT_START = 10,
  OBEX_ADAPTER_EVT_GET = 11,
};

inline constexpr uint32_t kZeroPkgTicks = 50;  // 500 ms for the agent to open its transport

void mxcObexAdapterEventHandler(uint32_t event, uint32_t param);
void mxcObexAdapterRunObexMsg();
int mxcObexAdapterRunObex(uint8_t mode);
void mxcObexAdapterStopObex();
void mxcObexAdapterSendReadyResult(int success);
MXC_ERROR mxcObexAdapterConnect(TransportInfo *info);
MXC_ERROR mxcObexAdapterNetworkClose();
MXC_ERROR mxcObexAdapterRecevie(TransportInfo *info, uint32_t *length);
MXC_ERROR mxcObexAdapterSend(TransportInfo *info);
int mxcObexAdapterProcessZeroPkg();
void mxcObexAdapterZeroPkgTimeOut(uintptr_t parameter, uint32_t timer_id);
uint16_t mxcObexAdapterGetPacketSize(const uint8_t *bytes);
// Posts 0x2001 with p1 5 and p2 = mode | start type << 8 | profile << 16.
void smldsAgentRunSyncMsg(uint8_t sync_mode, uint8_t start_type, uint8_t profile_index);

bool mxcObexAdapterRunning();
uint8_t mxcObexAdapterAppType();
uint32_t mxcObexAdapterZeroPkgTimer();
