// tracecat [-m MASK] [--obex-channel N]... FILE
// Decodes a btsnoop capture (datalink 1002) into the daemon's trace lines: every
// record is handed to its HCI trace hook with protocol tracing on (mask 0x3 by
// default: commands, events and data). The lines go to the log (PLATFORM_LOG, or
// standard output when it is not set).
// ACL records go through the L2CAP router (l2croute.h): reassembled per handle, with
// the signalling, SDP, RFCOMM and OBEX decoders at their transport points (mask bits
// 0x004, 0x010, 0x008, 0x040). --obex-channel marks an RFCOMM server channel as OBEX
// where the capture holds no SDP record naming it.
// Exit status: 0 done, 1 usage, 2 file unreadable, 3 bad file header, 4 bad or cut record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "android_log.h"
#include "bt_trace.h"
#include "btsnoop_read.h"
#include "fmdisp.h"
#include "fmtxdisp.h"
#include "l2croute.h"
#include "zor_disp.h"

namespace {

struct Ctx {
  const char *file;
  L2cRouter *router;
  size_t index = 0;
};

bool play(void *vctx, const BtSnoopRecord &r) {
  auto *ctx = static_cast<Ctx *>(vctx);
  ++ctx->index;
  uint8_t type = r.data[0];
  size_t len = r.incl_len - 1;
  // A buffer of exactly the packet, laid out as the transport hands it over (ACL
  // packets go to the router as they are).
  std::unique_ptr<uint8_t[]> raw;
  BT_HDR *msg = nullptr;
  if (type != 0x02) {
    raw.reset(new uint8_t[sizeof(BT_HDR) + len]);
    msg = reinterpret_cast<BT_HDR *>(raw.get());
    msg->len = static_cast<uint16_t>(len);
    msg->offset = 0;
    msg->layer_specific = 0;
    if (len > 0) std::memcpy(msg->data, r.data + 1, len);
  }
  uint8_t is_rcvd = (r.flags & 1) ? 1 : 0;
  switch (type) {
    case 0x01: msg->event = 0x2000; DispHciCmd(msg); break;
    case 0x04:
      msg->event = 0x1000;
      DispHciEvt(msg);
      ctx->router->hci_event(msg->data, len);
      break;
    case 0x02: ctx->router->acl_packet(r.data + 1, len, is_rcvd); break;
    case 0x03: msg->event = is_rcvd ? 0x1200 : 0x2200; DispHciScoData(msg, is_rcvd); break;
    default:
      android_log_flush();
      std::fprintf(stderr, "tracecat: %s: record %zu: unknown packet type 0x%02x, skipped\n",
                   ctx->file, ctx->index, type);
      break;
  }
  return true;
}

}  // namespace

// The decoded lines reach standard output through the log, which appends. When standard
// error is the same regular file (FILE > out 2>&1) its offset is still at the start, so
// the notes would overwrite the first lines: they append as well.
void append_stderr() {
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
  int fl = ::fcntl(STDERR_FILENO, F_GETFL);
  if (fl >= 0) ::fcntl(STDERR_FILENO, F_SETFL, fl | O_APPEND);
}

int main(int argc, char **argv) {
  append_stderr();
  uint32_t mask = ZOR_PROTO_MASK_HCI;
  const char *file = nullptr;
  L2cRouter router(DispHciAclData);
  fmdisp_register();
  fmtxdisp_register();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: tracecat [-m MASK] [--obex-channel N]... FILE\n"
                  "Decodes a btsnoop capture (datalink 1002) into trace lines on standard output\n"
                  "(or appended to $PLATFORM_LOG). MASK selects the frame kinds as vexd's protocol\n"
                  "trace mask does (default 0x3: HCI commands, events and data).\n"
                  "Exit: 0 done, 1 usage, 2 file unreadable, 3 bad file header, 4 bad or cut record.\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--obex-channel") == 0 && i + 1 < argc) {
      char *end = nullptr;
      unsigned long v = std::strtoul(argv[++i], &end, 0);
      if (end == argv[i] || *end != '\0' || v < 1 || v > 30) {
        std::fprintf(stderr, "tracecat: bad channel %s\n", argv[i]);
        return 1;
      }
      router.add_obex_channel(static_cast<uint8_t>(v));
    } else if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      char *end = nullptr;
      errno = 0;
      unsigned long v = std::strtoul(argv[++i], &end, 0);
      if (errno != 0 || end == argv[i] || *end != '\0' || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "tracecat: bad mask %s\n", argv[i]);
        return 1;
      }
      mask = static_cast<uint32_t>(v);
    } else if (file == nullptr && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (file == nullptr) {
    std::fprintf(stderr, "usage: tracecat [-m MASK] [--obex-channel N]... FILE\n");
    return 1;
  }
  FILE *f = std::fopen(file, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "tracecat: %s: %s\n", file, std::strerror(errno));
    return 2;
  }
  std::vector<uint8_t> bytes;
  // One allocation for a file of known size (captures run to many megabytes).
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0) bytes.reserve(static_cast<size_t>(size));
    std::rewind(f);
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) {
    std::fprintf(stderr, "tracecat: %s: read error\n", file);
    return 2;
  }

  const char *log = std::getenv("PLATFORM_LOG");
  if (log == nullptr || log[0] == '\0') setenv("PLATFORM_LOG", "/dev/stdout", 1);
  // Nobody reads the lines while they come: write them in batches (flushed at exit).
  android_log_set_batched(true);
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = mask;

  Ctx ctx{file, &router};
  size_t records = 0;
  char err[256] = "";
  BtSnoopReadStatus st = btsnoop_read(bytes.data(), bytes.size(), play, &ctx, &records, err, sizeof(err));
  // The batched lines go out before anything on stderr, which may share their file.
  android_log_flush();
  if (st == BTSNOOP_READ_BAD_HEADER || st == BTSNOOP_READ_BAD_DATALINK) {
    std::fprintf(stderr, "tracecat: %s: %s\n", file, err);
    return 3;
  }
  const L2cRouteStats &rs = router.stats();
  if (rs.frames > 0)
    std::fprintf(stderr, "tracecat: %llu L2CAP frames, %llu on unknown channels\n",
                 static_cast<unsigned long long>(rs.frames),
                 static_cast<unsigned long long>(rs.unknown_channel_frames));
  if (st != BTSNOOP_READ_OK) {
    std::fprintf(stderr, "tracecat: %s: %s (after %zu whole records)\n", file, err, records);
    return 4;
  }
  return 0;
}
