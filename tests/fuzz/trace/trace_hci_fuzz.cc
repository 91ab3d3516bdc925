// Every entry of the HCI trace decoders and the btsnoop writer and reader, on
// inputs in exactly sized heap buffers. The first byte picks the entry and its
// small arguments; the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "btsnoop_read.h"
#include "btsnoopdisp.h"
#include "hcidisp.h"
#include "trace_disp.h"
#include "trace_frames.h"

namespace {

void no_line(void *, const char *) {}
void no_dump(void *, const uint8_t *p, const char *, int len) {
  // Touch every byte the decoder claims is there.
  volatile uint8_t sum = 0;
  for (int i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  (void)sum;
}
const TraceDispSink kNullSink = {no_line, no_dump, nullptr};

// ctx is the record counter given to btsnoop_read. Summing incl_len bytes exposes a record whose
// length runs past the input.
bool count_record(void *ctx, const BtSnoopRecord &r) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < r.incl_len; ++i) sum = static_cast<uint8_t>(sum + r.data[i]);
  (void)sum;
  ++*static_cast<size_t *>(ctx);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The upper limit leaves at most 65535 bytes after the selector, so the casts of n to uint16_t
  // below lose nothing.
  if (size < 1 || size > 0x10000) return 0;
  trace_disp_set_sink(&kNullSink);
  uint8_t sel = data[0];
  size_t n = size - 1;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(buf.get(), data + 1, n);
  // An empty packet is passed as a null pointer with length 0, although buf still holds one byte.
  const uint8_t *p = n ? buf.get() : nullptr;
  uint8_t dir = (sel >> 4) & 1;
  // The case comes from the whole byte, and single bits of it serve again as arguments: 0x16 is
  // 22, which gives case 4 with dir 1.
  switch (sel % 9) {
    case 0: RPC_DispHciCmd(trace_make_msg(TraceKind::Cmd, 0, p, n).get()); break;
    case 1: RPC_DispHciEvt(trace_make_msg(TraceKind::Evt, 1, p, n).get()); break;
    case 2: RPC_DispHciAclData(trace_make_msg(TraceKind::Acl, dir, p, n).get(), dir); break;
    case 3: RPC_DispHciScoData(trace_make_msg(TraceKind::Sco, dir, p, n).get(), dir); break;
    case 4: RPC_DispRawFrame(p, static_cast<uint16_t>(n), dir); break;
    case 5: RPC_DispSlipPacket(p, static_cast<uint16_t>(n), dir, (sel >> 5) & 1); break;
    // Parses the same bytes twice: first with the packet's own first byte as the second argument,
    // which may disagree with the real size, then with the real size. Three bytes starting with
    // 0x20 give 32, then 3.
    case 6: {
      DispCursor c(p, n);
      HCIDispEIR(c, n > 0 ? buf[0] : 0);
      DispCursor d(p, n);
      HCIDispEIR(d, static_cast<int>(n));
      break;
    }
    case 7: {
      // Room for the largest possible n plus 25 bytes; static keeps the 64 KB off the stack.
      static uint8_t out[24 + 1 + 65535];
      static constexpr uint8_t kTypes[] = {0x01, 0x02, 0x03, 0x04};
      // Bit 4 is also dir, so types 0x02 and 0x04 come with dir 1 and the other two with dir 0.
      btsnoop_build_record(kTypes[(sel >> 4) & 3], dir, p, static_cast<uint16_t>(n), 0, out,
                           sizeof(out));
      break;
    }
    case 8: {
      size_t records = 0;
      char err[128];
      btsnoop_read(p, n, count_record, &records, nullptr, err, sizeof(err));
      break;
    }
  }
  return 0;
}
