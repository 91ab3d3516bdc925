// A fake of the stream below pcsyncd's OBEX engine: the test feeds the bytes the PC
// sends, and every packet the engine sends is recorded as one entry.
#pragma once
#include <cstdint>
#include <vector>

#include "pcsync_obex_packets.h"

class FakeObexStream {
 public:
  FakeObexStream();   // installs itself under the engine
  ~FakeObexStream();  // restores the data service
  FakeObexStream(const FakeObexStream &) = delete;
  FakeObexStream &operator=(const FakeObexStream &) = delete;

  void feed(const Bytes &bytes);
  // Packets sent since the last take, oldest first.
  std::vector<Bytes> take_sent();
  size_t pending() const { return rx_.size(); }

 private:
  static void send(struct ByteBuffer *packet);
  static uint32_t receive(struct ByteBuffer *into);
  static FakeObexStream *current_;
  Bytes rx_;
  std::vector<Bytes> sent_;
};
