/*
 * Runs a patch download as a chain of events, with one piece under way at a time. start opens the
 * file, opened sets up the loader, and from then on a continue event makes next_piece read, the
 * read answer goes to load, and the loader's next continue asks for more. At the end of the file
 * launch starts the patch, and a complete or abort event ends the download through finish. The
 * built-in patch skips the file steps. bta_prm_cb is shared by these steps, and its state field
 * decides which answers still count.
 */
#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_prm_int.h"

tBTA_PRM_CB bta_prm_cb = {nullptr, 0, 0, 0, BTA_FS_INVALID_FD, nullptr, 0, BTA_PRM_ST_IDLE, 0, 0, 0};
const tBTA_SYS_REG bta_prm_reg = {bta_prm_hdl_event, nullptr};

const tBTA_PRM_OPS bta_prm_default_ops = {KXC7700_PrmInit, KXC7700_PrmLoadData, KXC7700_PrmLaunchRam,
                                          bta_fs_co_open,  bta_fs_co_read,      bta_fs_co_close};

namespace {
// Atomic because the table can be swapped at run time while ops() reads it. The pointer is stored,
// not the table, so an installed table must outlive its use.
std::atomic<const tBTA_PRM_OPS *> g_ops{&bta_prm_default_ops};
const tBTA_PRM_OPS &ops() { return *g_ops.load(); }

void clear_cb() {
  // Zeroing alone does not mark the file as closed: close_file and next_piece compare fd with
  // BTA_FS_INVALID_FD, so that value is set explicitly.
  bta_prm_cb = tBTA_PRM_CB{};
  bta_prm_cb.fd = BTA_FS_INVALID_FD;
}

void close_file() {
  if (bta_prm_cb.fd != BTA_FS_INVALID_FD) ops().fs_close(bta_prm_cb.fd, bta_prm_cb.fs_app_id);
  bta_prm_cb.fd = BTA_FS_INVALID_FD;
}

void free_buf() {
  if (bta_prm_cb.p_buf != nullptr) GKI_freebuf(bta_prm_cb.p_buf);
  bta_prm_cb.p_buf = nullptr;
}

void finish(UINT8 status) {
  // Saved before clear_cb wipes it and called last, so that the client's callback runs when the
  // block is idle again and holds no file or buffer.
  tBTA_PRM_CBACK *p_cb = bta_prm_cb.p_cb;
  close_file();
  free_buf();
  clear_cb();
  if (p_cb != nullptr) p_cb(status);
}

void fail(const char *why) {
  // Traced before finish, which resets both counters.
  APPL_TRACE_ERROR("bta_prm: %s at offset %u of %u", why, static_cast<unsigned>(bta_prm_cb.bytes_read),
                   static_cast<unsigned>(bta_prm_cb.file_size));
  finish(1);
}

// The file is closed first, as its data has been handed over. With fd invalid, a further continue
// event stops in next_piece instead of reading or launching again.
void launch() {
  bta_prm_cb.state = BTA_PRM_ST_LOADING;
  close_file();
  if (!ops().ldr_launch()) fail("launch refused");
}

void load(UINT16 len) {
  bta_prm_cb.state = BTA_PRM_ST_LOADING;
  if (!ops().ldr_load(bta_prm_cb.p_buf, len)) fail("loader refused the data");
}

void start(tBTA_PRM_API_PATCHRAM *p) {
  // A new download ends the one running: its file and buffer go first.
  close_file();
  free_buf();
  clear_cb();
  tBTA_PRM_CB &cb = bta_prm_cb;
  cb.fs_app_id = p->fs_app_id;
  cb.p_cb = p->p_cb;
  cb.address = p->address;
  if (p->p_name == nullptr) {
    cb.state = BTA_PRM_ST_LOADING;
    cb.internal_patch = TRUE;
    // The built-in patch has neither buffer nor file, so next_piece ignores its continue events
    // and the complete or abort event ends it.
    ops().ldr_init(bta_lower_level_prm_cback, TRUE, cb.address, KXC7700_PRM_FORMAT_BIN);
    return;
  }
  const size_t n = std::strlen(p->p_name);
  // The comparison is case-sensitive: "x.hcd" is read record by record, "x.HCD" in raw pieces of
  // up to 250 bytes. The length test keeps memcmp from starting in front of a short name.
  const bool hcd = n >= 4 && std::memcmp(p->p_name + n - 4, ".hcd", 4) == 0;
  cb.format = hcd ? KXC7700_PRM_FORMAT_HCD : KXC7700_PRM_FORMAT_BIN;
  cb.buf_len = hcd ? BTA_PRM_HCD_BUF_LEN : BTA_PRM_RAW_BUF_LEN;
  cb.p_buf = static_cast<UINT8 *>(GKI_getbuf(cb.buf_len));
  if (cb.p_buf == nullptr) {
    GKI_freebuf(p->p_name);
    p->p_name = nullptr;
    fail("no buffer");
    return;
  }
  cb.internal_patch = FALSE;
  cb.state = BTA_PRM_ST_OPENING;
  // The name is freed right after this call, so the call-out must be done with it on return.
  ops().fs_open(p->p_name, O_RDONLY, 0, BTA_PRM_CI_OPEN_EVT, cb.fs_app_id);
  GKI_freebuf(p->p_name);
  p->p_name = nullptr;
}

void opened(const tBTA_FS_CI_OPEN_EVT *p) {
  tBTA_PRM_CB &cb = bta_prm_cb;
  if (cb.state != BTA_PRM_ST_OPENING) {
    // The answer of a download that was replaced: its file is closed here.
    if (p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD) ops().fs_close(p->fd, cb.fs_app_id);
    return;
  }
  if (p->status != BTA_FS_CO_OK) {
    fail("cannot open the patch file");
    return;
  }
  // Reading starts with the loader's first continue event, which next_piece accepts in this state
  // and with fd set.
  cb.state = BTA_PRM_ST_LOADING;
  cb.file_size = p->file_size;
  cb.fd = p->fd;
  ops().ldr_init(bta_lower_level_prm_cback, FALSE, cb.address, cb.format);
}

void next_piece() {
  tBTA_PRM_CB &cb = bta_prm_cb;
  // Only a file download that handed its last piece on asks for the next.
  if (cb.state != BTA_PRM_ST_LOADING || cb.p_buf == nullptr || cb.fd == BTA_FS_INVALID_FD) return;
  std::memset(cb.p_buf, 0, cb.buf_len);
  cb.state = BTA_PRM_ST_READING;
  // The end is found by count before a read. A raw file of 600 bytes, read in full pieces, reaches
  // offsets 250, 500 and 600, and the fourth continue launches.
  if (cb.bytes_read >= cb.file_size) {
    launch();
    return;
  }
  if (cb.format == KXC7700_PRM_FORMAT_HCD)
    ops().fs_read(cb.fd, cb.p_buf, KXC7700_PRM_RECORD_HDR_LEN, BTA_PRM_CI_READ_HDR_EVT, 0, cb.fs_app_id);
  else
    ops().fs_read(cb.fd, cb.p_buf, cb.buf_len, BTA_PRM_CI_READ_EVT, 0, cb.fs_app_id);
}

// A read answer belongs to this download only while it reads from the file it names.
bool current_read(const tBTA_FS_CI_READ_EVT *p, UINT16 asked_max) {
  const tBTA_PRM_CB &cb = bta_prm_cb;
  return cb.state == BTA_PRM_ST_READING && cb.fd != BTA_FS_INVALID_FD && p->fd == cb.fd && p->num_read <= asked_max;
}

void header_read(const tBTA_FS_CI_READ_EVT *p) {
  tBTA_PRM_CB &cb = bta_prm_cb;
  if (!current_read(p, KXC7700_PRM_RECORD_HDR_LEN)) return;
  if (p->num_read != KXC7700_PRM_RECORD_HDR_LEN || p->status == BTA_FS_CO_FAIL) {
    fail(p->status == BTA_FS_CO_FAIL ? "read error" : "short record header");
    return;
  }
  cb.bytes_read += KXC7700_PRM_RECORD_HDR_LEN;
  // One byte of length means at most 255 parameter bytes, which leaves 5 of the 260-byte buffer
  // for the header.
  const UINT8 plen = cb.p_buf[2];
  if (plen == 0) {
    load(KXC7700_PRM_RECORD_HDR_LEN);  // nothing to read: the record is its header
    return;
  }
  // Placed behind the header so that the loader gets the record in one run of bytes. The state
  // stays READING, as the record is not complete yet.
  ops().fs_read(cb.fd, cb.p_buf + KXC7700_PRM_RECORD_HDR_LEN, plen, BTA_PRM_CI_READ_EVT, 0, cb.fs_app_id);
}

void data_read(const tBTA_FS_CI_READ_EVT *p) {
  tBTA_PRM_CB &cb = bta_prm_cb;
  const bool hcd = cb.format == KXC7700_PRM_FORMAT_HCD;
  const UINT16 asked = hcd ? cb.p_buf[2] : cb.buf_len;
  if (!current_read(p, asked)) return;
  cb.state = BTA_PRM_ST_LOADING;
  cb.bytes_read += p->num_read;
  if (p->status == BTA_FS_CO_FAIL) {
    fail("read error");
  } else if (hcd) {
    // The loader takes the whole record: header and parameters.
    if (p->num_read != asked) fail("record past the end of the file");
    else load(static_cast<UINT16>(KXC7700_PRM_RECORD_HDR_LEN + asked));
  } else if (p->num_read != 0) {
    // A piece may be shorter than asked for. Bytes that arrive together with an end-of-file status
    // are still loaded, and the launch waits for the next continue.
    load(p->num_read);
  } else if (p->status == BTA_FS_CO_EOF) {
    // The file ended before file_size was reached, so the launch comes from here and not from
    // next_piece.
    launch();
  }
}
}  // namespace

void bta_prm_set_ops(const tBTA_PRM_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_prm_default_ops; }

// Turns the loader's status into a posted event, so that the download goes on in bta_prm_hdl_event
// and not inside a loader call. Statuses without an event are dropped.
void bta_lower_level_prm_cback(UINT8 status, UINT32, UINT32) {
  APPL_TRACE_EVENT("bta_lower_level_prm_cback status 0x%x", status);
  UINT16 event;
  switch (status) {
    case KXC7700_PRM_STS_CONTINUE: event = BTA_PRM_LDR_CONTINUE_EVT; break;
    case KXC7700_PRM_STS_COMPLETE: event = BTA_PRM_LDR_COMPLETE_EVT; break;
    case KXC7700_PRM_STS_ABORT: event = BTA_PRM_LDR_ABORT_EVT; break;
    default: return;
  }
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p != nullptr) bta_sys_sendmsg(p);
}

BOOLEAN bta_prm_hdl_event(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("PRM state  0x%x, event 0x%x", bta_prm_cb.state, p_msg->event);
  switch (p_msg->event) {
    case BTA_PRM_API_PATCHRAM_EVT: start(bta_sys_body<tBTA_PRM_API_PATCHRAM>(p_msg)); break;
    case BTA_PRM_CI_OPEN_EVT: opened(bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg)); break;
    case BTA_PRM_CI_READ_HDR_EVT: header_read(bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg)); break;
    case BTA_PRM_CI_READ_EVT: data_read(bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg)); break;
    case BTA_PRM_LDR_CONTINUE_EVT: next_piece(); break;
    case BTA_PRM_LDR_COMPLETE_EVT:
      // After finish the block is idle and has no callback, so a repeated complete or abort is
      // dropped and the client gets one result.
      if (bta_prm_cb.p_cb != nullptr || bta_prm_cb.state != BTA_PRM_ST_IDLE) finish(0);
      break;
    case BTA_PRM_LDR_ABORT_EVT:
      if (bta_prm_cb.p_cb != nullptr || bta_prm_cb.state != BTA_PRM_ST_IDLE) finish(1);
      break;
    default: break;
  }
  return TRUE;
}
