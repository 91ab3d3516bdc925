// interim: BTA_PatchRam feeds the patch file to the loader directly on the calling (BTU) task; the application layer's patch module and its file call-outs replace it.
#include "bta_prm_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bt_trace.h"
#include "kxc7700_prm.h"
#include "platform_path.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

struct tBTA_PRM_FEED {
  tBTA_PRM_CBACK *p_cb;
  int fd;
  UINT32 file_size;
  UINT32 bytes_read;
  UINT8 format;
  UINT8 buf[BTA_PRM_HCD_BUF_LEN];
};
tBTA_PRM_FEED bta_prm_feed = {nullptr, -1, 0, 0, 0, {}};

void close_file() {
  if (bta_prm_feed.fd >= 0) close(bta_prm_feed.fd);
  bta_prm_feed.fd = -1;
}

void finish(UINT8 status) {
  close_file();
  tBTA_PRM_CBACK *cb = bta_prm_feed.p_cb;
  bta_prm_feed.p_cb = nullptr;
  if (cb != nullptr) cb(status);
}

// Reads exactly n bytes unless the file ends; -1 on a read error.
ssize_t read_full(UINT8 *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(bta_prm_feed.fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

void fail(const char *why) {
  LogMsg(kTrc | TRACE_TYPE_ERROR, "BTA_PatchRam: %s at byte %u of %u", why, static_cast<unsigned>(bta_prm_feed.bytes_read),
         static_cast<unsigned>(bta_prm_feed.file_size));
  finish(1);
}

void launch() {
  close_file();
  if (!KXC7700_PrmLaunchRam()) finish(1);
}

void feed_next() {
  tBTA_PRM_FEED &f = bta_prm_feed;
  std::memset(f.buf, 0, sizeof(f.buf));
  if (f.bytes_read >= f.file_size) {
    launch();
    return;
  }
  size_t len;
  if (f.format == KXC7700_PRM_FORMAT_HCD) {
    ssize_t n = read_full(f.buf, KXC7700_PRM_RECORD_HDR_LEN);
    if (n < 0) return fail("read error");
    if (n == 0) return launch();
    if (n != KXC7700_PRM_RECORD_HDR_LEN) return fail("short record header");
    f.bytes_read += KXC7700_PRM_RECORD_HDR_LEN;
    const UINT8 plen = f.buf[2];
    n = read_full(f.buf + KXC7700_PRM_RECORD_HDR_LEN, plen);
    if (n < 0) return fail("read error");
    if (n != plen) return fail("record past the end of the file");
    f.bytes_read += plen;
    len = KXC7700_PRM_RECORD_HDR_LEN + plen;
  } else {
    ssize_t n = read_full(f.buf, BTA_PRM_RAW_BUF_LEN);
    if (n < 0) return fail("read error");
    if (n == 0) return launch();
    f.bytes_read += static_cast<UINT32>(n);
    len = static_cast<size_t>(n);
  }
  if (!KXC7700_PrmLoadData(f.buf, static_cast<UINT32>(len))) finish(1);
}

void bta_lower_level_prm_cback(UINT8 status, UINT32, UINT32) {
  if (appl_trace_level > BT_TRACE_LEVEL_API)
    LogMsg(kTrc | TRACE_TYPE_EVENT, "bta_lower_level_prm_cback status 0x%x", status);
  if (bta_prm_feed.p_cb == nullptr) return;
  switch (status) {
    case KXC7700_PRM_STS_CONTINUE: feed_next(); break;
    case KXC7700_PRM_STS_COMPLETE: finish(0); break;
    case KXC7700_PRM_STS_ABORT: finish(1); break;
    default: break;
  }
}

}  // namespace

void BTA_PatchRam(tBTA_PRM_CBACK *p_cb, const char *p_name, UINT8, UINT32 address) {
  close_file();  // a new download replaces whatever ran
  tBTA_PRM_FEED &f = bta_prm_feed;
  f.p_cb = p_cb;
  f.bytes_read = 0;
  f.file_size = 0;
  if (p_name == nullptr || p_name[0] == '\0') {
    KXC7700_PrmInit(bta_lower_level_prm_cback, TRUE, address, KXC7700_PRM_FORMAT_BIN);
    return;
  }
  const size_t n = std::strlen(p_name);
  f.format = (n >= 4 && std::strcmp(p_name + n - 4, ".hcd") == 0) ? KXC7700_PRM_FORMAT_HCD : KXC7700_PRM_FORMAT_BIN;
  f.fd = platform_open(p_name, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (f.fd < 0 || fstat(f.fd, &st) != 0) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "BTA_PatchRam: cannot open %s", p_name);
    finish(1);
    return;
  }
  f.file_size = static_cast<UINT32>(st.st_size);
  KXC7700_PrmInit(bta_lower_level_prm_cback, FALSE, address, f.format);
}
