/*
 * Keeps a byte queue in one heap block: appends write at write_pos, reads consume from read_pos,
 * and length is the distance between the two. Space in front of read_pos is not used again until a
 * grow copies the unread data to the start of a new block or a reset rewinds both pointers.
 * Because growing moves the storage, a pointer from mxcBufferGetData must not be kept across an
 * append.
 */
#include "mxc_bytebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMinGrow = 512;

MXC_ERROR report(MXC_ERROR code) {
  mxcErrorLog(code);
  return code;
}

}  // namespace

MXC_ERROR mxcBufferCreate(ByteBuffer **out, uint32_t capacity) {
  if (out == nullptr) return report(MXC_ERR_NO_BUFFER);
  *out = nullptr;
  auto *buf = static_cast<ByteBuffer *>(std::calloc(1, sizeof(ByteBuffer)));
  // calloc(0) may give nullptr; one byte keeps every pointer valid.
  auto *storage = static_cast<uint8_t *>(std::calloc(capacity ? capacity : 1, 1));
  // Either allocation can fail alone. free accepts nullptr, so both are released without asking
  // which one it was.
  if (buf == nullptr || storage == nullptr) {
    std::free(buf);
    std::free(storage);
    return report(MXC_ERR_BUFFER_NO_MEMORY);
  }
  buf->alloc = buf->read_pos = buf->write_pos = storage;
  buf->capacity = capacity;
  buf->alloc_end = storage + capacity;
  *out = buf;
  return MXC_OK;
}

MXC_ERROR mxcBufferReset(ByteBuffer *buf) {
  if (buf == nullptr) return report(MXC_ERR_NO_BUFFER);
  if (buf->capacity) std::memset(buf->alloc, 0, buf->capacity);
  buf->read_pos = buf->write_pos = buf->alloc;
  buf->length = 0;
  return MXC_OK;
}

MXC_ERROR mxcBufferGrow(ByteBuffer *buf, uint32_t count) {
  if (buf == nullptr) return report(MXC_ERR_NO_BUFFER);
  if (buf->detached) return report(MXC_ERR_BUFFER_DETACHED);
  // Growing by at least the current capacity keeps a body appended piece by piece linear:
  // each byte is copied a bounded number of times.
  uint32_t add = std::max({count, buf->capacity, kMinGrow});
  // Doubling can pass the 32-bit limit where count alone would still fit, so count is tried before
  // giving up. In the usual case a 512-byte buffer asked for 100 more grows to 1024.
  if (add > UINT32_MAX - buf->capacity) add = count;
  if (add > UINT32_MAX - buf->capacity) return report(MXC_ERR_BUFFER_NO_MEMORY);
  uint32_t capacity = buf->capacity + add;
  auto *storage = static_cast<uint8_t *>(std::calloc(capacity, 1));
  if (storage == nullptr) return report(MXC_ERR_BUFFER_NO_MEMORY);
  if (buf->length) std::memcpy(storage, buf->read_pos, buf->length);
  std::free(buf->alloc);
  buf->alloc = buf->read_pos = storage;
  buf->write_pos = storage + buf->length;
  buf->capacity = capacity;
  buf->alloc_end = storage + capacity;
  return MXC_OK;
}

MXC_ERROR mxcBufferAppend(ByteBuffer *buf, const void *bytes, uint32_t count) {
  if (buf == nullptr) return report(MXC_ERR_NO_BUFFER);
  if (bytes == nullptr || count == 0) return MXC_OK;
  if (count > UINT32_MAX - buf->length - 1) return report(MXC_ERR_BUFFER_NO_MEMORY);
  // At least one byte of storage must follow the data.
  if (static_cast<size_t>(buf->alloc_end - buf->write_pos) <= count) {
    // Bytes taken from this buffer's own data are found again after the move.
    const auto *src = static_cast<const uint8_t *>(bytes);
    // Growing frees the old block, so a source inside it is remembered by its distance from
    // read_pos: one that starts 4 bytes in is found again at the new read_pos + 4.
    bool own = src >= buf->read_pos && src < buf->write_pos;
    size_t from = own ? static_cast<size_t>(src - buf->read_pos) : 0;
    MXC_ERROR rc = mxcBufferGrow(buf, count);
    if (rc != MXC_OK) return rc;
    if (own) bytes = buf->read_pos + from;
  }
  std::memcpy(buf->write_pos, bytes, count);
  buf->write_pos += count;
  buf->length += count;
  return MXC_OK;
}

// The terminator is not counted as data. The result of the append is dropped, so a failure shows
// only in the log.
void mxcBufferAppendString(ByteBuffer *buf, const char *text) {
  if (text == nullptr) return;
  mxcBufferAppend(buf, text, static_cast<uint32_t>(std::strlen(text)));
}

MXC_ERROR mxcBufferRead(ByteBuffer *buf, void *dest, uint32_t count) {
  if (buf == nullptr) return report(MXC_ERR_NO_BUFFER);
  if (count > buf->length) return report(MXC_ERR_BUFFER_RANGE);
  if (count == 0) return MXC_OK;
  // A null dest skips bytes: they are consumed without being copied.
  if (dest != nullptr) std::memcpy(dest, buf->read_pos, count);
  buf->read_pos += count;
  buf->length -= count;
  return MXC_OK;
}

MXC_ERROR mxcBufferRemove(ByteBuffer *buf, uint32_t offset, uint32_t count) {
  // Errors are returned here without a log line, unlike in mxcBufferRead.
  if (buf == nullptr) return MXC_ERR_NO_BUFFER;
  if (buf->length == 0 || offset > buf->length) return MXC_ERR_BUFFER_RANGE;
  if (count > buf->length - offset) count = buf->length - offset;
  if (count == 0) return MXC_OK;
  uint8_t *at = buf->read_pos + offset;
  // With 10 bytes, offset 2 and count 3, tail is 5: bytes 5..9 move down to 2..6 and the last
  // three are zeroed. The ranges can overlap, hence memmove.
  uint32_t tail = buf->length - offset - count;
  if (tail) std::memmove(at, at + count, tail);
  // The freed end is zeroed in both cases, so the data stays zero-terminated.
  std::memset(buf->write_pos - count, 0, count);
  buf->length -= count;
  buf->write_pos -= count;
  return MXC_OK;
}

uint8_t *mxcBufferGetData(const ByteBuffer *buf, uint32_t offset) {
  // An offset equal to length is accepted and gives the end of the data, not nullptr.
  if (buf == nullptr || offset > buf->length) return nullptr;
  return buf->read_pos + offset;
}

uint32_t mxcBufferGetSize(const ByteBuffer *buf) { return buf ? buf->length : 0; }

MXC_ERROR mxcBufferFree(ByteBuffer *buf) {
  if (buf == nullptr) return MXC_ERR_NO_BUFFER;
  if (!buf->detached) std::free(buf->alloc);
  std::free(buf);
  return MXC_OK;
}
