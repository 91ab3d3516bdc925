// The growable byte buffer that carries every packet, body and reply of pcsyncd.
// Storage is zero-filled when created, reset or grown, and at least one byte of storage
// follows the data after an append, so text appended to a buffer stays zero-terminated.
#pragma once
#include <cstdint>

#include "mxc_error.h"

struct ByteBuffer {
  uint8_t *read_pos;    // start of the data
  uint8_t *alloc;       // start of the storage
  uint8_t *write_pos;   // end of the data
  uint8_t *alloc_end;   // alloc + capacity
  uint32_t length;      // bytes of data
  uint32_t capacity;    // size of the storage
  uint8_t detached;     // storage belongs to someone else: Free keeps it, Grow refuses
};

MXC_ERROR mxcBufferCreate(ByteBuffer **out, uint32_t capacity);
MXC_ERROR mxcBufferReset(ByteBuffer *buf);
// Appends count bytes; nothing happens for no bytes or a count of 0.
MXC_ERROR mxcBufferAppend(ByteBuffer *buf, const void *bytes, uint32_t count);
void mxcBufferAppendString(ByteBuffer *buf, const char *text);
// Enlarges the storage by max(count, 512) bytes and drops the consumed front.
MXC_ERROR mxcBufferGrow(ByteBuffer *buf, uint32_t count);
// Copies count bytes from the front and consumes them; 0x1012 when fewer are there.
MXC_ERROR mxcBufferRead(ByteBuffer *buf, void *dest, uint32_t count);
// Removes count bytes at offset (clipped to the data); 0x1012 for an empty buffer or an
// offset past the data.
MXC_ERROR mxcBufferRemove(ByteBuffer *buf, uint32_t offset, uint32_t count);
// Data at offset, or nullptr for no buffer or an offset past the data.
uint8_t *mxcBufferGetData(const ByteBuffer *buf, uint32_t offset);
uint32_t mxcBufferGetSize(const ByteBuffer *buf);
MXC_ERROR mxcBufferFree(ByteBuffer *buf);
