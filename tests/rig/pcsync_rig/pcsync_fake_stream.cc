/*
 * Puts an in-memory stream under the OBEX engine. Fed bytes queue in rx_ until the engine's
 * receive callback drains them, and packets from its send callback pile up in sent_ until taken.
 * The callbacks are static and reach the instance through current_, so the object constructed last
 * gets the traffic.
 */
#include "pcsync_fake_stream.h"

#include "mxc_bytebuffer.h"
#include "mxc_obex_engine.h"

FakeObexStream *FakeObexStream::current_ = nullptr;

namespace {
MxcObexStream g_fake_stream;
}

FakeObexStream::FakeObexStream() {
  current_ = this;
  g_fake_stream = {&FakeObexStream::send, &FakeObexStream::receive};
  mxcObexEngineSetStream(&g_fake_stream);
}

FakeObexStream::~FakeObexStream() {
  mxcObexEngineSetStream(nullptr);
  current_ = nullptr;
}

void FakeObexStream::feed(const Bytes &bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }

std::vector<Bytes> FakeObexStream::take_sent() {
  std::vector<Bytes> out;
  out.swap(sent_);
  return out;
}

void FakeObexStream::send(ByteBuffer *packet) {
  if (current_ == nullptr) return;
  const uint8_t *p = mxcBufferGetData(packet, 0);
  current_->sent_.emplace_back(p, p + mxcBufferGetSize(packet));
}

uint32_t FakeObexStream::receive(ByteBuffer *into) {
  if (current_ == nullptr || current_->rx_.empty()) return 0;
  // The whole backlog goes out in one call, so two feeds before a receive arrive as one chunk.
  uint32_t n = static_cast<uint32_t>(current_->rx_.size());
  mxcBufferAppend(into, current_->rx_.data(), n);
  current_->rx_.clear();
  return n;
}
