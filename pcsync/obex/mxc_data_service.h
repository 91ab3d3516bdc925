// The data service: the PC-sync stream socket to the relay of the PC suite's OBEX
// stream, its reader thread and the chunked sends.
#pragma once
#include <cstdint>

#include "mxc_bytebuffer.h"

int mxcDataServiceStart();
int mxcDataServiceConnect();
void mxcDataServiceEnd();
// Writes the buffer's bytes (one or more whole packets) to the stream.
void mxcDataServiceSend(ByteBuffer *buf);
// 0 sent, -1 failed.
int mxcDataServiceSocketSend(int fd, const uint8_t *bytes, uint32_t length);
// Moves everything received so far into buf (appended); the number of bytes moved.
uint32_t mxcDataServiceReceive(ByteBuffer *buf);
