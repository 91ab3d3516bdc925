// The OBEX receive path of pcsyncd: bytes from the PC in chunks through the reader's
// framer and the engine, with the adapter's part played here (GET and PUT replies).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mxc_data_service.h"
#include "mxc_obex_engine.h"
#include "mxc_task.h"

namespace {

// Each chunk of the input is queued in g_pending and shown to the framer as well. When the framer
// reports a packet, a message is posted and drain lets the engine run, with kStream as its source
// of the queued bytes, and answers its requests as the adapter would. The engine's work space is
// rebuilt for every input.
std::vector<uint8_t> g_pending;

void fuzz_send(ByteBuffer *) {}
// Hands over everything queued and empties the queue, so a second call returns 0 until another
// chunk arrives.
uint32_t fuzz_receive(ByteBuffer *into) {
  uint32_t n = static_cast<uint32_t>(g_pending.size());
  if (n) mxcBufferAppend(into, g_pending.data(), n);
  g_pending.clear();
  return n;
}
const MxcObexStream kStream = {fuzz_send, fuzz_receive};

void drain(uint8_t reply_seed) {
  // The bound stops replies that keep posting new messages; the entry frees whatever is still
  // queued when the input ends.
  for (int guard = 0; guard < 10000; ++guard) {
    MessageInfo *m = mxcMessagePoll();
    if (m == nullptr) return;
    if (m->id == MXC_MSG_OBEX_ADAPTER) {
      if (m->p1 == 1) {
        mxcObexEngineIdle();
      } else if (m->p1 == 11) {
        ByteBuffer *body = nullptr;
        mxcBufferCreate(&body, 16);
        // Seed 3 gives 291 bytes and, being odd, announces more to follow; an even seed announces
        // the exact size, which is 0 for seed 0.
        std::vector<uint8_t> reply(static_cast<size_t>(reply_seed) * 97, 0x5A);
        mxcBufferAppend(body, reply.data(), static_cast<uint32_t>(reply.size()));
        mxcObexEngineResponseGet(m->p2, body, nullptr,
                                 reply_seed & 1 ? kObexMoreToFollow : mxcBufferGetSize(body));
        mxcBufferFree(body);
      } else if (m->p1 == 6 && m->p2 == 3) {
        mxcObexEngineResponsePut(nullptr, nullptr);
      }
    }
    std::free(m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    mxcObexEngineSetStream(&kStream);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  uint8_t chunk_seed = data[0], reply_seed = data[1];
  mxcObexEngineFreeWorkSpace();
  mxcObexEngineInit(OBEX_MODE_SERVER);
  MxcObexFramer framer;
  mxcObexFramerReset(&framer);
  size_t pos = 2;
  while (pos < size) {
    // Chunks are 1 to 61 bytes and vary with the position: seed 10 gives 13 bytes at position 2,
    // then 26 at position 15.
    size_t n = 1 + (chunk_seed + pos) % 61;
    if (n > size - pos) n = size - pos;
    g_pending.insert(g_pending.end(), data + pos, data + pos + n);
    if (mxcObexFramerFeed(&framer, data + pos, n) > 0) mxcMessagePost(MXC_MSG_OBEX_ADAPTER, 1, 0);
    pos += n;
    drain(reply_seed);
  }
  // Whatever is left is served as if more had arrived.
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, 1, 0);
  drain(reply_seed);
  mxcObexEngineFreeWorkSpace();
  g_pending.clear();
  while (MessageInfo *m = mxcMessagePoll()) std::free(m);
  return 0;
}
