// The data service: the PC-sync stream socket "/data/.pcsync_stream" to the relay of the
// PC suite's OBEX stream, its reader thread and the chunked sends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mxc_bytebuffer.h"

int mxcDataServiceStart();
int mxcDataServiceConnect();
void mxcDataServiceEnd();
// Writes the buffer's bytes (one or more whole packets) to the stream.
void mxcDataServiceSend(ByteBuffer *buf);
// Chunked send loop: 0 sent, -1 failed.
int mxcDataServiceSocketSend(int fd, const uint8_t *bytes, uint32_t length);
// Moves everything received so far into buf (appended); the number of bytes moved.
uint32_t mxcDataServiceReceive(ByteBuffer *buf);
// Number of the current data-service session (1, 2, ... ; 0 before the first).
uint32_t mxcDataServiceSessionNumber();
bool mxcDataServiceConnected();

inline constexpr uint32_t kMxcDataServiceChunk = 4024;  // bytes per send(2)

// Frames the received byte stream into OBEX packets as it arrives, so the reader thread
// knows when a packet is whole however the bytes are split into reads. A first byte of
// 0x41 or 0x7E completes its packet at once (those end the session).
struct MxcObexFramer {
  uint8_t head[3];
  uint8_t have;        // bytes of head collected
  uint32_t remaining;  // body bytes of the current packet still to come
};
void mxcObexFramerReset(MxcObexFramer *f);
// Feeds bytes; returns how many packets they completed.
uint32_t mxcObexFramerFeed(MxcObexFramer *f, const uint8_t *bytes, size_t length);
