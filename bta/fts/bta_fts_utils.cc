// The file-transfer server's OBEX operations: folder listing, get, put, delete, change and
// make folder, abort, and the application's access answers.
#include <cstdio>
#include <cstring>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fts_int.h"
#include "utl.h"

namespace {
// Carries out the peer's OBEX requests on the platform's file system. A request action joins the
// peer's name to the working folder, then starts a listing or asks the application for permission.
// The application's answer arrives in bta_fts_api_accessrsp, which finishes deletes and folder
// changes directly and opens files for get and put. Results of open, read, write and folder calls
// return through the bta_fts_ci actions, which send the response and leave the peer's next packet
// to continue. In bta_fts_cb, obx_oper names the transfer under way, while cout_active and
// acc_waiting show whose answer is outstanding; the two clean-up functions reset this state.
constexpr char kListType[] = "x-obex/folder-listing";
constexpr char kListHead[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing "
    "version=\"1.0\">\n";
constexpr char kListEnd[] = "</folder-listing>";
constexpr char kParent[] = " <parent-folder/>\n";
// Without the terminator, which must not go into the packet.
constexpr UINT16 kHeadLen = sizeof(kListHead) - 1;
constexpr UINT16 kEndLen = sizeof(kListEnd) - 1;
// An edit of either text that changes its length stops the build here.
static_assert(kHeadLen == 112 && kEndLen == 17);

tBTA_FTS_CB &cb = bta_fts_cb;
const tBTA_FTS_OPS &o() { return bta_fts_ops(); }
tBTA_FTS_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_FTS_OBX_EVT>(p_msg); }
size_t max_path() { return p_bta_fs_cfg->max_path_len; }
size_t max_file() { return p_bta_fs_cfg->max_file_len; }

// A packet handed over belongs to the OBEX server afterwards. Callers clear cb.p_obx first, so
// that a later clean-up cannot free it too.
void get_rsp(UINT8 code, BT_HDR *p_pkt = nullptr) { o().get_rsp(cb.obx_handle, code, p_pkt); }
void put_rsp(UINT8 code) { o().put_rsp(cb.obx_handle, code, nullptr); }
void setpath_rsp(UINT8 code) { o().setpath_rsp(cb.obx_handle, code, nullptr); }

// Reuses buffers already held and empties both, so a request without a Name reads as an empty one.
// On failure one of them may be allocated, and the caller releases it with free_name_path.
bool alloc_name_path() {
  if (cb.p_name == nullptr) cb.p_name = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max_file() + 1)));
  if (cb.p_path == nullptr) cb.p_path = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max_path() + 1)));
  if (cb.p_name == nullptr || cb.p_path == nullptr) return false;
  cb.p_name[0] = cb.p_path[0] = '\0';
  return true;
}
void free_name_path() {
  bta_fts_free_buf(cb.p_name);
  bta_fts_free_buf(cb.p_path);
}

// folder, separator, name into p_path; false when longer than a path may be.
bool join(const char *p_folder, const char *p_name) {
  const size_t nf = strlen(p_folder), nn = strlen(p_name);
  // The limit leaves out the terminator, for which p_path has one more byte. With a limit of 10, a
  // folder of 5 and a name of 4 characters give 5 + 1 + 4 = 10 and still fit.
  if (nf + 1 + nn > max_path()) return false;
  memmove(cb.p_path, p_folder, nf);
  cb.p_path[nf] = p_bta_fs_cfg->path_separator;
  memcpy(cb.p_path + nf + 1, p_name, nn + 1);
  return true;
}

// Asks the application, or merely informs it for a folder listing, which goes on without an
// answer. The path is passed by pointer and must stay allocated through the callback.
void send_access(tBTA_FT_OPER oper, char *p_path, UINT32 size) {
  tBTA_FTS data{};
  data.access.p_name = p_path;
  data.access.size = size;
  data.access.oper = oper;
  bdcpy(data.access.bd_addr, cb.bd_addr);
  if (const char *p_dev = o().read_dev_name(cb.bd_addr)) {
    strncpy(data.access.dev_name, p_dev, BTA_FTS_DEV_NAME_LEN);
    // strncpy writes no terminator when the device name fills the whole length.
    data.access.dev_name[BTA_FTS_DEV_NAME_LEN] = '\0';
  }
  if (oper != BTA_FT_OPER_GET_LIST) {
    // Set before the callback, so the answer is already expected when the application learns of
    // the request. bta_fts_api_accessrsp accepts only an answer naming this operation.
    cb.acc_active = oper;
    cb.acc_waiting = TRUE;
  }
  bta_fts_cback(BTA_FTS_ACCESS_EVT, &data);
}

// True means the packet is freed and the caller must return at once. No response goes out for the
// dropped request, as the waiting operation still owes the peer its own.
bool busy(BT_HDR *p_pkt) {
  if (!cb.cout_active && !cb.acc_waiting) return false;
  APPL_TRACE_WARNING("FTS: request while an operation waits (access %d, call-out %d): dropped", cb.acc_waiting,
                     cb.cout_active);
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  return true;
}

// An abort that waited for the outstanding call-out is answered once it is back.
bool finish_abort() {
  // Each file-system answer asks this after clearing cout_active. True means the buffers are gone
  // and the abort is answered, so the caller must touch nothing more.
  if (!cb.aborting) return false;
  cb.aborting = FALSE;
  if (cb.obx_oper == FTS_OP_LISTING) bta_fts_clean_list();
  else bta_fts_clean_getput(TRUE);
  o().abort_rsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  return true;
}

// ---- Folder listing

void next_entry(BOOLEAN first) {
  // Set first, because bta_fts_ci_direntry ignores an answer that finds no call-out outstanding.
  // Until then the platform may write into p_dirent, which must not be freed.
  cb.cout_active = TRUE;
  bta_fs_co_getdirentry(cb.p_path, first, cb.p_dirent, BTA_FTS_CI_DIRENTRY_EVT, cb.app_id);
}

void list_failed(UINT8 code) {
  bta_fts_clean_list();
  get_rsp(code);
}

// A fresh response packet with an open body; room for entries less the end tag's reserve.
bool new_list_pkt() {
  bta_fts_free_pkt(cb.p_obx);
  cb.p_obx = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  UINT16 room = 0;
  cb.p_start = cb.p_obx != nullptr ? OBX_AddBodyStart(cb.p_obx, &room) : nullptr;
  // The sum is 112 + 17 + 19 = 148 bytes. It guarantees that header and parent line, 130 bytes
  // together, fit into the first packet without a check in append.
  if (cb.p_start == nullptr || room < kHeadLen + kEndLen + sizeof(kParent)) return false;
  cb.offset = 0;
  // Holds back the end tag's 17 bytes: a body room of 1000 leaves 983 for entries, and the closing
  // tag fits whenever the folder ends.
  cb.bytes_left = static_cast<UINT16>(room - kEndLen);
  // Remembered to tell an entry that merely needs a new packet from one that no packet could hold.
  cb.list_room = cb.bytes_left;
  return true;
}

// Does no check of its own: the caller must know that n is at most bytes_left.
void append(const char *p, UINT16 n) {
  memcpy(cb.p_start + cb.offset, p, n);
  cb.offset = static_cast<UINT16>(cb.offset + n);
  cb.bytes_left = static_cast<UINT16>(cb.bytes_left - n);
}

// The entry in p_dirent: appended and the next asked for, or kept for the next packet.
void add_list_entry() {
  char *line = static_cast<char *>(GKI_getbuf(BTA_FTS_LINE_LEN));
  if (line == nullptr) {
    list_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  APPL_TRACE_DEBUG("bta_fts_add_list_entry: attr:0x%02x, name:%s", cb.p_dirent->mode, cb.p_dirent->p_name);
  // Positive is the length to send, 0 an entry to leave out, -1 a line too long for the scratch
  // buffer.
  const int n = bta_fts_fmt_entry(cb.p_dirent, line, BTA_FTS_LINE_LEN);
  // With 40 bytes left and 983 in an empty packet, a line of 60 is kept for the next packet, while
  // one of 990 is skipped with a warning.
  if (n > 0 && n <= cb.bytes_left) {
    append(line, static_cast<UINT16>(n));
  } else if (n > 0 && n <= cb.list_room) {
    // Opens the next packet: the peer's next Get continues the listing.
    GKI_freebuf(line);
    cb.entry_kept = TRUE;
    // FALSE marks the body as unfinished. obx_oper stays FTS_OP_LISTING, so the next Get goes to
    // continue_list, and p_dirent keeps the entry because no new one is asked for.
    OBX_AddBodyEnd(cb.p_obx, cb.p_start, cb.offset, FALSE);
    BT_HDR *p_rsp = cb.p_obx;
    cb.p_obx = nullptr;
    get_rsp(OBX_RSP_CONTINUE, p_rsp);
    return;
  } else if (n != 0) {
    // Longer than an empty packet's body: it could never be sent.
    APPL_TRACE_WARNING("FTS: listing entry [%s] longer than a packet (%d > %u): left out", cb.p_dirent->p_name, n,
                       cb.list_room);
  }
  GKI_freebuf(line);
  // Reached for an appended and for a skipped entry alike, so one bad entry does not end the
  // listing.
  next_entry(FALSE);
}

// Lists the named subfolder, or the working folder when the Name is absent or empty. The name must
// pass bta_fts_name_ok and belong to an existing folder before anything is allocated.
void getdirlist(bool has_name) {
  if (has_name && cb.p_name[0] != '\0') {
    if (!bta_fts_name_ok(cb.p_name)) {
      list_failed(OBX_RSP_NOT_FOUND);
      return;
    }
    if (!join(cb.p_workingfolder, cb.p_name)) {
      list_failed(OBX_RSP_BAD_REQUEST);
      return;
    }
    BOOLEAN is_dir = FALSE;
    if (bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir) {
      list_failed(OBX_RSP_NOT_FOUND);
      return;
    }
  } else {
    // Fits because set_folder cuts the working folder to the length p_path is sized for.
    strcpy(cb.p_path, cb.p_workingfolder);
  }
  // Entry and name share one allocation: the name buffer starts right behind the structure, and
  // one free releases both.
  const size_t entry_size = sizeof(tBTA_FS_DIRENTRY) + max_file() + 1;
  cb.p_dirent = static_cast<tBTA_FS_DIRENTRY *>(GKI_getbuf(static_cast<UINT16>(entry_size)));
  if (cb.p_dirent == nullptr || !new_list_pkt()) {
    list_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memset(cb.p_dirent, 0, entry_size);
  cb.p_dirent->p_name = reinterpret_cast<char *>(cb.p_dirent + 1);
  cb.obx_oper = FTS_OP_LISTING;
  send_access(BTA_FT_OPER_GET_LIST, cb.p_path, BTA_FS_LEN_UNKNOWN);
  APPL_TRACE_EVENT("FTS List Directory: Name [%s]", cb.p_path);
  append(kListHead, kHeadLen);
  // The root shows no parent, as the peer cannot go above it.
  if (strcmp(cb.p_path, cb.p_rootpath) != 0) append(kParent, sizeof(kParent) - 1);
  next_entry(TRUE);
}

void continue_list() {
  if (!new_list_pkt()) {
    list_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (cb.entry_kept) {
    // Cleared before the call, since add_list_entry may set it again. The kept entry must go out
    // before next_entry overwrites p_dirent.
    cb.entry_kept = FALSE;
    add_list_entry();
  } else {
    next_entry(FALSE);
  }
}

// ---- Get file

void get_complete() {
  // The event needs p_path, so it is sent before the clean-up frees that buffer.
  tBTA_FTS data{};
  if (cb.fd != BTA_FS_INVALID_FD) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = BTA_FS_INVALID_FD;
  data.obj.p_name = cb.p_path;
  data.obj.status = 0;
  bta_fts_cback(BTA_FTS_GET_CMPL_EVT, &data);
  cb.obx_oper = FTS_OP_NONE;  // completed: nothing left to report as failed
  bta_fts_clean_getput(FALSE);
}

void get_failed(UINT8 code) {
  // The clean-up reports a failed get to the application only once obx_oper is FTS_OP_GET_FILE. A
  // request refused for its name therefore fails without an event.
  bta_fts_clean_getput(TRUE);
  get_rsp(code);
}

// Serves both halves of a get. The first request checks the name and asks for access, leaving the
// fresh packet in p_obx for bta_fts_ci_open to add the length; later requests read the next part
// of the file.
void proc_get_file(bool first, bool has_name) {
  bta_fts_free_pkt(cb.p_obx);
  cb.p_obx = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (cb.p_obx == nullptr) {
    get_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (first) {
    if (!has_name || cb.p_name[0] == '\0') {
      get_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    } else if (!bta_fts_name_ok(cb.p_name)) {
      get_failed(OBX_RSP_NOT_FOUND);
    } else if (!join(cb.p_workingfolder, cb.p_name)) {
      get_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    } else {
      APPL_TRACE_EVENT("FTS GET FILE: Name [%s]", cb.p_path);
      cb.obx_oper = FTS_OP_GET_FILE;
      send_access(BTA_FT_OPER_GET, cb.p_path, BTA_FS_LEN_UNKNOWN);
    }
    return;
  }
  // Stores the free body room in bytes_left, which is both the size of the read and the bound
  // bta_fts_ci_read checks the result against.
  cb.p_start = OBX_AddBodyStart(cb.p_obx, &cb.bytes_left);
  if (cb.p_start == nullptr) {
    get_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  cb.cout_active = TRUE;
  // The platform reads straight into the response packet, so p_obx must live until the answer is
  // back.
  bta_fs_co_read(cb.fd, cb.p_start, cb.bytes_left, BTA_FTS_CI_READ_EVT, 0, cb.app_id);
}

// ---- Put file

void put_failed(UINT8 code) {
  bta_fts_clean_getput(TRUE);
  put_rsp(code);
}

// Ends one put packet after its data is stored. Until the final packet the peer is told to
// continue; then the file is closed, completion reported and the put answered with success.
void put_file_rsp(UINT16 bytes) {
  // Possible only now: the write took its data directly from this packet.
  bta_fts_free_pkt(cb.p_obx);
  if (bytes > 0) {
    tBTA_FTS data{};
    data.prog = {cb.file_length, bytes};
    bta_fts_cback(BTA_FTS_PROGRESS_EVT, &data);
  }
  if (!cb.final) {
    put_rsp(OBX_RSP_CONTINUE);
    return;
  }
  if (cb.fd != BTA_FS_INVALID_FD) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = BTA_FS_INVALID_FD;
  tBTA_FTS data{};
  data.obj.p_name = cb.p_path;
  data.obj.status = 0;
  bta_fts_cback(BTA_FTS_PUT_CMPL_EVT, &data);
  // Keeps the clean-up from reporting the same put a second time.
  cb.obx_oper = FTS_OP_NONE;
  bta_fts_clean_getput(FALSE);
  put_rsp(OBX_RSP_OK);
}

void write_body(UINT8 *p_body, UINT16 len) {
  // An empty body needs no call-out, yet its packet must still be answered and may be the final
  // one.
  if (len == 0) {
    put_file_rsp(0);
    return;
  }
  cb.p_start = p_body;
  // Remembered for bta_fts_ci_write, which reports it as progress once the write succeeds.
  cb.bytes_left = len;
  cb.cout_active = TRUE;
  bta_fs_co_write(cb.fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, cb.app_id);
}

void proc_put_file(BT_HDR *p_pkt, BOOLEAN final) {
  cb.final = final;
  // The first packet is held while the application decides and the file is opened; bta_fts_ci_open
  // then writes the body it may carry.
  cb.p_obx = p_pkt;
  if (cb.p_name[0] == '\0' || !bta_fts_name_ok(cb.p_name)) {
    put_failed(OBX_RSP_BAD_REQUEST);
    return;
  }
  BOOLEAN is_dir = FALSE;
  // The folder is tested for write access, not the file, which need not exist yet.
  if (bta_fs_co_access(cb.p_workingfolder, BTA_FS_ACC_RDWR, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir) {
    put_failed(OBX_RSP_UNAUTHORIZED);
    return;
  }
  if (!join(cb.p_workingfolder, cb.p_name)) {
    put_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (!OBX_ReadLengthHdr(p_pkt, &cb.file_length)) cb.file_length = BTA_FS_LEN_UNKNOWN;
  APPL_TRACE_DEBUG("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)", cb.p_path,
                   static_cast<unsigned>(cb.file_length));
  // Set after the checks, so a put refused by them causes no completion event.
  cb.obx_oper = FTS_OP_PUT_FILE;
  send_access(BTA_FT_OPER_PUT, cb.p_path, cb.file_length);
}

// ---- Delete, change folder, make folder

void delete_obj() {
  if (cb.p_name[0] == '\0' || !bta_fts_name_ok(cb.p_name)) {
    free_name_path();
    put_rsp(OBX_RSP_NOT_FOUND);
    return;
  }
  if (!join(cb.p_workingfolder, cb.p_name)) {
    free_name_path();
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  BOOLEAN is_dir = FALSE;
  // This lookup also tells file from folder and so selects which operation the application is
  // asked about. obx_oper stays FTS_OP_NONE; acc_waiting alone makes busy hold off further
  // requests.
  const tBTA_FS_CO_STATUS st = bta_fs_co_access(cb.p_path, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
  if (st == BTA_FS_CO_OK) {
    send_access(is_dir ? BTA_FT_OPER_DEL_DIR : BTA_FT_OPER_DEL_FILE, cb.p_path, BTA_FS_LEN_UNKNOWN);
    return;
  }
  free_name_path();
  put_rsp(st == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
}

// Distinct from the response codes, which are not zero, so chdir and mkdir can return either.
constexpr UINT8 kWait = 0;  // an access request is out: the answer comes later

void set_folder(const char *p_path) {
  // When going up, chdir shortens the working folder in place and passes that same buffer; strncpy
  // must not copy a buffer onto itself.
  if (p_path != cb.p_workingfolder) {
    strncpy(cb.p_workingfolder, p_path, max_path());
    cb.p_workingfolder[max_path()] = '\0';
  }
  APPL_TRACE_DEBUG("FTS: SET NEW PATH [%s]", cb.p_workingfolder);
  bta_fs_co_setdir(cb.p_workingfolder, cb.app_id);
}

void to_root() {
  APPL_TRACE_DEBUG("FTS: Setting current path to ROOT");
  set_folder(cb.p_rootpath);
}

UINT8 chdir(bool backup, bool has_name) {
  if (backup) {
    // Going up from the root is refused, which keeps the peer inside the tree.
    if (strcmp(cb.p_workingfolder, cb.p_rootpath) == 0) return OBX_RSP_NOT_FOUND;
    // Going up with a Name that is present but empty means straight to the root, not one level.
    if (has_name && cb.p_name[0] == '\0') {
      to_root();
      return OBX_RSP_OK;
    }
    char *p_sep = strrchr(cb.p_workingfolder, p_bta_fs_cfg->path_separator);
    // Cuts the last component but never into the root. With root /sd/ftp, length 7, the folder
    // /sd/ftp/a/b has its last separator at 9 and becomes /sd/ftp/a; the next step cuts at 7 and
    // gives the root. A separator before 7 would shorten the root itself, so the root is set
    // instead.
    const size_t root_len = strlen(cb.p_rootpath);
    if (p_sep == nullptr || static_cast<size_t>(p_sep - cb.p_workingfolder) < root_len) {
      to_root();
    } else {
      *p_sep = '\0';
      set_folder(cb.p_workingfolder);
    }
    return OBX_RSP_OK;
  }
  if (!has_name || cb.p_name[0] == '\0') {
    to_root();
    return OBX_RSP_OK;
  }
  if (!bta_fts_name_ok(cb.p_name)) {
    APPL_TRACE_ERROR("FTS: Rejecting invalid chdir request start with / or ..");
    return OBX_RSP_NOT_FOUND;
  }
  if (!join(cb.p_workingfolder, cb.p_name)) return OBX_RSP_INTERNAL_SERVER_ERROR;
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir)
    return OBX_RSP_NOT_FOUND;
  // The working folder stays as it is until the application allows the change.
  send_access(BTA_FT_OPER_CHG_DIR, cb.p_path, BTA_FS_LEN_UNKNOWN);
  return kWait;
}

// Creating a folder that already exists becomes a change into it, so the application is then asked
// about BTA_FT_OPER_CHG_DIR instead of BTA_FT_OPER_MK_DIR.
UINT8 mkdir(bool has_name) {
  if (!has_name || cb.p_name[0] == '\0') return OBX_RSP_BAD_REQUEST;
  if (!bta_fts_name_ok(cb.p_name)) {
    APPL_TRACE_ERROR("FTS: Rejecting invalid chdir request start with / or ..");
    return OBX_RSP_NOT_FOUND;
  }
  if (!join(cb.p_workingfolder, cb.p_name)) {
    APPL_TRACE_WARNING("bta_fts_mkdir: path too long!!!");
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) == BTA_FS_CO_OK && is_dir)
    return chdir(false, true);
  // Creating needs write access to the parent, hence the test on the working folder rather than
  // the new path.
  const tBTA_FS_CO_STATUS st = bta_fs_co_access(cb.p_workingfolder, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
  const UINT8 code = st == BTA_FS_CO_OK       ? kWait
                     : st == BTA_FS_CO_EACCES ? UINT8{OBX_RSP_UNAUTHORIZED}
                                              : UINT8{OBX_RSP_INTERNAL_SERVER_ERROR};
  APPL_TRACE_DEBUG("bta_fts_mkdir: co_status [%d], obx_rsp_code [0x%02x]", st, code);
  if (code == kWait) send_access(BTA_FT_OPER_MK_DIR, cb.p_path, BTA_FS_LEN_UNKNOWN);
  return code;
}

// A new request while an operation is half done ends that operation.
void end_current() {
  // The two clean-ups differ: an unfinished get or put is reported to the application as failed,
  // an unfinished listing ends without an event.
  if (cb.obx_oper == FTS_OP_LISTING) bta_fts_clean_list();
  else if (cb.obx_oper != FTS_OP_NONE) bta_fts_clean_getput(TRUE);
}
}  // namespace

// ---- Helpers shared with the tests

UINT8 bta_fts_fs_to_obx(tBTA_FS_CO_STATUS status) {
  switch (status) {
    case BTA_FS_CO_OK: return OBX_RSP_OK;
    case BTA_FS_CO_EACCES: return OBX_RSP_UNAUTHORIZED;
    case BTA_FS_CO_ENOTEMPTY: return OBX_RSP_PRECONDITION_FAILED;
    // A missing object or a full disk has no case of its own here and ends up as a server error.
    default: return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
}

BOOLEAN bta_fts_name_ok(const char *p_name) {
  if (p_name == nullptr) return FALSE;
  // Refuses every name that begins with two dots, "..x" included. An empty name passes, so callers
  // test for it themselves.
  if (p_name[0] == '/' || strncmp(p_name, "..", 2) == 0) return FALSE;
  return strchr(p_name, '/') == nullptr ? TRUE : FALSE;
}

int bta_fts_fmt_entry(const tBTA_FS_DIRENTRY *p_entry, char *p_buf, size_t len) {
  const char *p_name = p_entry->p_name;
  const bool is_dir = (p_entry->mode & BTA_FS_A_DIR) != 0;
  // Applies to folders only: a plain file with such a name would be listed.
  if (is_dir && (strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0)) return 0;
  // The name with the XML escapes; six bytes at most per character.
  char esc[6 * 257 + 1];
  size_t n = 0;
  // Room for the longest escape and the terminator is checked before each character, so a very
  // long name is cut between characters and never inside an escape. The name a&b grows from 3 to 7
  // bytes.
  for (const char *p = p_name; *p != '\0' && n + 6 < sizeof(esc); ++p) {
    const char *rep = nullptr;
    switch (*p) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      default: break;
    }
    if (rep != nullptr) {
      const size_t k = strlen(rep);
      memcpy(esc + n, rep, k);
      n += k;
    } else {
      esc[n++] = *p;
    }
  }
  esc[n] = '\0';
  int w;
  // Completes the R in the format: a read-only file shows R, others RWD.
  const char *perm = (p_entry->mode & BTA_FS_A_RDONLY) ? "" : "WD";
  const unsigned long size = p_entry->filesize;
  if (is_dir) w = snprintf(p_buf, len, " <folder name=\"%s\"/>\n", esc);
  else if (p_entry->crtime[0] != '\0')
    w = snprintf(p_buf, len, " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\" created=\"%.*s\"/>\n", esc, size,
                 perm, static_cast<int>(BTA_FS_CRTIME_LEN), p_entry->crtime);
  else w = snprintf(p_buf, len, " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\"/>\n", esc, size, perm);
  // snprintf returns the length it needed. A result equal to len is already too long, because the
  // terminator took the last character's place.
  if (w < 0 || static_cast<size_t>(w) >= len) return -1;
  return w;
}

void bta_fts_clean_list(void) {
  bta_fts_free_pkt(cb.p_obx);
  // A listing that ends early leaves the platform's folder open.
  bta_fs_co_enddir(cb.p_dirent);
  // Must follow bta_fs_co_enddir, which is given this same entry.
  if (cb.p_dirent != nullptr) GKI_freebuf(cb.p_dirent);
  cb.p_dirent = nullptr;
  free_name_path();
  cb.p_start = nullptr;
  cb.entry_kept = FALSE;
  cb.offset = cb.bytes_left = 0;
  cb.obx_oper = FTS_OP_NONE;
}

// Ends a get or put in whatever stage it is. The order matters: the handle is closed before the
// file is deleted, and the application is told before the path it receives is freed. The event
// depends on obx_oper, so the completion paths set that to FTS_OP_NONE beforehand.
void bta_fts_clean_getput(BOOLEAN is_aborted) {
  bta_fts_free_pkt(cb.p_obx);
  if (cb.fd != BTA_FS_INVALID_FD) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = BTA_FS_INVALID_FD;
  }
  const char *p_path = cb.p_path != nullptr ? cb.p_path : "";
  if (cb.obx_oper == FTS_OP_PUT_FILE) {
    // Without file_made, a put refused by the application or failing to open would delete an older
    // file of the same name.
    if (is_aborted && cb.file_made && cb.p_path != nullptr) {
      const tBTA_FS_CO_STATUS status = bta_fs_co_unlink(cb.p_path, cb.app_id);
      APPL_TRACE_WARNING("FTS: Remove ABORTED Push File Operation [%s], status 0x%02x", cb.p_path, status);
    }
    tBTA_FTS data{};
    data.obj.p_name = const_cast<char *>(p_path);
    data.obj.status = is_aborted ? 1 : 0;
    bta_fts_cback(BTA_FTS_PUT_CMPL_EVT, &data);
  } else if (cb.obx_oper == FTS_OP_GET_FILE) {
    tBTA_FTS data{};
    data.obj.p_name = const_cast<char *>(p_path);
    data.obj.status = is_aborted ? 1 : 0;
    bta_fts_cback(BTA_FTS_GET_CMPL_EVT, &data);
  }
  free_name_path();
  cb.p_start = nullptr;
  cb.file_made = FALSE;
  cb.file_length = BTA_FS_LEN_UNKNOWN;
  cb.obx_oper = FTS_OP_NONE;
  cb.bytes_left = cb.offset = 0;
  cb.acc_active = 0;
  // An application answer that arrives after this finds nothing waiting and is ignored.
  cb.acc_waiting = FALSE;
}

// ---- Actions

void bta_fts_obx_get(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  BT_HDR *p_pkt = p->p_pkt;
  // Taken out of the message, so this function alone has to free the packet.
  p->p_pkt = nullptr;
  APPL_TRACE_EVENT("bta_fts_obx_get:%d", cb.obx_oper);
  if (p_pkt == nullptr || busy(p_pkt)) return;
  // During a transfer a Get means "continue" and its headers are not read.
  if (cb.obx_oper == FTS_OP_LISTING) {
    GKI_freebuf(p_pkt);
    continue_list();
    return;
  }
  if (cb.obx_oper == FTS_OP_GET_FILE) {
    GKI_freebuf(p_pkt);
    proc_get_file(false, false);
    return;
  }
  // Must come before the allocation, because the clean-up frees the name and path buffers.
  end_current();
  if (!alloc_name_path()) {
    GKI_freebuf(p_pkt);
    free_name_path();
    get_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  const bool has_name = OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8 *>(cb.p_name),
                                            static_cast<UINT16>(max_file() + 1)) != FALSE;
  UINT8 *p_type = nullptr;
  UINT16 type_len = 0;
  // Accepts the type with or without its terminator, 21 or 22 bytes. p_type points into the
  // packet, so the comparison has to precede the free below.
  const bool listing = OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) && p_type != nullptr &&
                       (type_len == sizeof(kListType) - 1 || type_len == sizeof(kListType)) &&
                       memcmp(p_type, kListType, type_len) == 0;
  GKI_freebuf(p_pkt);
  if (listing) {
    getdirlist(has_name);
  } else {
    APPL_TRACE_EVENT("FTS File Get: Name [%s]", cb.p_name);
    proc_get_file(true, has_name);
  }
}

void bta_fts_obx_put(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  BT_HDR *p_pkt = p->p_pkt;
  p->p_pkt = nullptr;
  APPL_TRACE_EVENT("bta_fts_obx_put oper=x%x", cb.obx_oper);
  if (p_pkt == nullptr || busy(p_pkt)) return;
  if (cb.obx_oper == FTS_OP_PUT_FILE) {
    // A following packet of the put: exactly one body.
    cb.final = p->param.put.final;
    bta_fts_free_pkt(cb.p_obx);
    // Held until the write is answered, since p_body points into it.
    cb.p_obx = p_pkt;
    UINT8 *p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 1) write_body(p_body, len);
    else put_failed(OBX_RSP_BAD_REQUEST);
    return;
  }
  end_current();
  if (!alloc_name_path()) {
    GKI_freebuf(p_pkt);
    free_name_path();
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // Put and delete both need a Name header; an empty one gets through here and is refused by
  // proc_put_file or delete_obj.
  if (!OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8 *>(cb.p_name), static_cast<UINT16>(max_file() + 1))) {
    GKI_freebuf(p_pkt);
    free_name_path();
    put_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (p->param.put.type == OBX_PT_DELETE) {
    APPL_TRACE_EVENT("FTS File/Folder Delete: Name [%s]", cb.p_name);
    GKI_freebuf(p_pkt);
    delete_obj();
    return;
  }
  APPL_TRACE_EVENT("FTS File Put: Name [%s]", cb.p_name);
  // The packet now belongs to cb.p_obx and is freed by the clean-up or after its data is written.
  proc_put_file(p_pkt, p->param.put.final);
}

void bta_fts_obx_setpath(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  BT_HDR *p_pkt = p->p_pkt;
  p->p_pkt = nullptr;
  const UINT8 flag = p->param.sp.flag;
  if (p_pkt != nullptr && busy(p_pkt)) return;
  // Going up without the no-create flag would ask for going up and creating at once, so it is
  // refused.
  if (p->handle != cb.obx_handle || ((flag & OBX_SPF_BACKUP) && !(flag & OBX_SPF_NO_CREATE))) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    o().setpath_rsp(p->handle, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  end_current();
  if (!alloc_name_path()) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    free_name_path();
    setpath_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  const bool has_name =
      p_pkt != nullptr && OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8 *>(cb.p_name),
                                              static_cast<UINT16>(max_file() + 1)) != FALSE;
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  const UINT8 code = (flag & OBX_SPF_NO_CREATE) ? chdir((flag & OBX_SPF_BACKUP) != 0, has_name) : mkdir(has_name);
  // Name and path stay allocated: bta_fts_api_accessrsp needs the path and frees both.
  if (code == kWait) return;
  free_name_path();
  setpath_rsp(code);
}

void bta_fts_obx_abort(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  bta_fts_free_pkt(p->p_pkt);
  const bool in_transfer =
      cb.obx_oper == FTS_OP_LISTING || cb.obx_oper == FTS_OP_GET_FILE || cb.obx_oper == FTS_OP_PUT_FILE;
  if (!in_transfer) {
    o().abort_rsp(p->handle, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  if (cb.cout_active) {
    // The platform still answers into this operation's buffers: end it on that answer.
    cb.aborting = TRUE;
    return;
  }
  // Also reached while the application still decides on a get or put; the clean-up then withdraws
  // that question as well.
  if (cb.obx_oper == FTS_OP_LISTING) bta_fts_clean_list();
  else bta_fts_clean_getput(TRUE);
  o().abort_rsp(p->handle, OBX_RSP_OK, nullptr);
}

// Resumes the request that send_access put on hold. Answers for a listing, an unknown operation or
// one other than the awaited operation change nothing, so the real answer can still come.
void bta_fts_api_accessrsp(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTS_API_ACCESSRSP>(p_msg);
  APPL_TRACE_DEBUG("bta_fts_api_accessrsp op:%d/%d access:%d", cb.acc_active, p->oper, p->access);
  if (p->oper == BTA_FT_OPER_GET_LIST || p->oper > BTA_FT_OPER_MK_DIR) {
    APPL_TRACE_WARNING("FTS ACCRSP: Unknown tBTA_FT_OPER value (%d)", p->oper);
    return;
  }
  if (!cb.acc_waiting || p->oper != cb.acc_active) {
    APPL_TRACE_WARNING("FTS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, p->oper);
    return;
  }
  // Cleared before acting, so a repeated answer is not carried out twice.
  cb.acc_waiting = FALSE;
  cb.acc_active = 0;
  const bool allow = p->access == BTA_FT_ACCESS_ALLOW;
  switch (p->oper) {
    case BTA_FT_OPER_GET:
      if (!allow) {
        get_failed(OBX_RSP_UNAUTHORIZED);
        return;
      }
      cb.cout_active = TRUE;
      bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
    case BTA_FT_OPER_PUT:
      if (!allow) {
        put_failed(OBX_RSP_UNAUTHORIZED);
        return;
      }
      if (strlen(p->name) > max_path()) {
        APPL_TRACE_WARNING("FTS: put path longer than %u: refused", static_cast<unsigned>(max_path()));
        put_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      // The application chooses the final path, which may differ from the one proposed. From here
      // on, events and a deletion after a failure use it.
      strcpy(cb.p_path, p->name);
      cb.cout_active = TRUE;
      // Creates the file or empties an existing one. The announced length, possibly unknown, goes
      // along as the size.
      bta_fs_co_open(cb.p_path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, cb.file_length,
                     BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
    case BTA_FT_OPER_DEL_FILE:
    case BTA_FT_OPER_DEL_DIR: {
      UINT8 code = OBX_RSP_UNAUTHORIZED;
      // A refusal sends the peer an unauthorized response and produces no delete event.
      if (allow) {
        const tBTA_FS_CO_STATUS st = p->oper == BTA_FT_OPER_DEL_DIR ? bta_fs_co_rmdir(cb.p_path, cb.app_id)
                                                                    : bta_fs_co_unlink(cb.p_path, cb.app_id);
        tBTA_FTS data{};
        data.obj.p_name = cb.p_path;
        data.obj.status = st == BTA_FS_CO_OK ? 0 : 1;
        bta_fts_cback(BTA_FTS_DEL_CMPL_EVT, &data);
        code = bta_fts_fs_to_obx(st);
      }
      free_name_path();
      cb.obx_oper = FTS_OP_NONE;
      put_rsp(code);
      return;
    }
    case BTA_FT_OPER_CHG_DIR:
    case BTA_FT_OPER_MK_DIR: {
      UINT8 code = OBX_RSP_UNAUTHORIZED;
      if (allow && p->oper == BTA_FT_OPER_CHG_DIR) {
        set_folder(cb.p_path);
        code = OBX_RSP_OK;
      } else if (allow) {
        const tBTA_FS_CO_STATUS st = bta_fs_co_mkdir(cb.p_path, cb.app_id);
        code = bta_fts_fs_to_obx(st);
        // A new folder also becomes the working folder, but only if it was really created.
        if (st == BTA_FS_CO_OK) set_folder(cb.p_path);
      }
      free_name_path();
      cb.obx_oper = FTS_OP_NONE;
      setpath_rsp(code);
      return;
    }
    default: return;
  }
}

void bta_fts_ci_open(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  // An answer that matches no outstanding open of a get or put is left alone.
  if (!cb.cout_active || (cb.obx_oper != FTS_OP_GET_FILE && cb.obx_oper != FTS_OP_PUT_FILE)) return;
  cb.cout_active = FALSE;
  const bool ok = p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD;
  if (ok) {
    // Recorded before finish_abort, whose clean-up then closes the handle and removes a file just
    // made by a put.
    cb.fd = p->fd;
    cb.file_made = cb.obx_oper == FTS_OP_PUT_FILE;
  }
  if (finish_abort()) return;
  if (cb.obx_oper == FTS_OP_GET_FILE) {
    if (!ok) {
      get_failed(p->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
      return;
    }
    cb.file_length = p->file_size;
    OBX_AddLengthHdr(cb.p_obx, cb.file_length);
    // An empty file needs no read: length and an empty final body go out in one successful
    // response, and the get is complete.
    if (cb.file_length == 0) {
      UINT16 room = 0;
      UINT8 *p_body = OBX_AddBodyStart(cb.p_obx, &room);
      OBX_AddBodyEnd(cb.p_obx, p_body, 0, TRUE);
      BT_HDR *p_rsp = cb.p_obx;
      cb.p_obx = nullptr;
      get_rsp(OBX_RSP_OK, p_rsp);
      get_complete();
    } else {
      BT_HDR *p_rsp = cb.p_obx;
      cb.p_obx = nullptr;
      // This response carries the length but no data; the peer's next Get starts the first read.
      get_rsp(OBX_RSP_CONTINUE, p_rsp);
    }
    return;
  }
  if (!ok) {
    put_failed(p->status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
               : p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                 : OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  UINT8 *p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // The body of the held first packet. None is allowed and just gets the packet answered; more
  // than one is refused.
  const UINT8 n = OBX_ReadBodyHdr(cb.p_obx, &p_body, &len, &end);
  if (n == 1) write_body(p_body, len);
  else if (n == 0) put_file_rsp(0);
  else put_failed(OBX_RSP_BAD_REQUEST);
}

void bta_fts_ci_write(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
  // The handle is compared as well, so a late answer for an earlier file cannot advance this put.
  if (!cb.cout_active || cb.obx_oper != FTS_OP_PUT_FILE || p->fd != cb.fd) return;
  cb.cout_active = FALSE;
  if (finish_abort()) return;
  const UINT16 bytes = cb.bytes_left;
  cb.bytes_left = 0;
  if (p->status == BTA_FS_CO_OK) put_file_rsp(bytes);
  else put_failed(p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR);
}

void bta_fts_ci_read(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  if (!cb.cout_active || cb.obx_oper != FTS_OP_GET_FILE || p->fd != cb.fd) return;  // another handle's answer
  cb.cout_active = FALSE;
  if (finish_abort()) return;
  // The end-of-file status may come with the last data, which is still sent. A 5000-byte file with
  // 2000 bytes of room takes reads of 2000, 2000 and 1000; if the third reports the end, its
  // response is OK instead of CONTINUE.
  const UINT8 code = p->status == BTA_FS_CO_OK    ? OBX_RSP_CONTINUE
                     : p->status == BTA_FS_CO_EOF ? OBX_RSP_OK
                                                  : OBX_RSP_INTERNAL_SERVER_ERROR;
  // A count above the room offered is treated as a failed read and never becomes a body length.
  if (code == OBX_RSP_INTERNAL_SERVER_ERROR || p->num_read > cb.bytes_left) {
    get_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  OBX_AddBodyEnd(cb.p_obx, cb.p_start, p->num_read, code == OBX_RSP_OK);
  if (code == OBX_RSP_CONTINUE && p->num_read < cb.bytes_left)
    APPL_TRACE_WARNING("FTS Read: Requested (0x%04x), Read In (0x%04x)", cb.bytes_left, p->num_read);
  if (p->num_read > 0) {
    tBTA_FTS data{};
    data.prog = {cb.file_length, p->num_read};
    bta_fts_cback(BTA_FTS_PROGRESS_EVT, &data);
  }
  BT_HDR *p_rsp = cb.p_obx;
  // Cleared before get_complete, whose clean-up would otherwise free the packet just sent.
  cb.p_obx = nullptr;
  cb.bytes_left = 0;
  get_rsp(code, p_rsp);
  if (code == OBX_RSP_OK) get_complete();
}

void bta_fts_ci_direntry(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_GETDIR_EVT>(p_msg);
  if (!cb.cout_active || cb.obx_oper != FTS_OP_LISTING) return;
  cb.cout_active = FALSE;
  if (finish_abort()) return;
  switch (p->status) {
    case BTA_FS_CO_OK: add_list_entry(); break;
    case BTA_FS_CO_EODIR: {
      // The end tag's room was kept free in every packet.
      memcpy(cb.p_start + cb.offset, kListEnd, kEndLen);
      cb.offset = static_cast<UINT16>(cb.offset + kEndLen);
      OBX_AddBodyEnd(cb.p_obx, cb.p_start, cb.offset, TRUE);
      BT_HDR *p_rsp = cb.p_obx;
      // Detached so that the clean-up, which runs before the response, leaves the finished packet
      // alone.
      cb.p_obx = nullptr;
      bta_fts_clean_list();
      get_rsp(OBX_RSP_OK, p_rsp);
      break;
    }
    case BTA_FS_CO_FAIL: list_failed(OBX_RSP_NOT_FOUND); break;
    default:
      APPL_TRACE_WARNING("FTS: folder entry status %d: listing ends", p->status);
      list_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
      break;
  }
}
