// The object push server's actions.
#include <cstring>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_ops_int.h"
#include "goep_api.h"
#include "sdp_api.h"
#include "utl.h"

namespace {
// Position i matches bit i of the formats mask, the order bta_ops_enable relies on when it turns
// mask bits into advertised format values. Reordering the table would advertise formats other than
// those bta_ops_fmt_supported accepts.
constexpr UINT8 bta_ops_obj_fmt[7] = {BTA_OP_VCARD21_FMT, BTA_OP_VCARD30_FMT, BTA_OP_VCAL_FMT, BTA_OP_ICAL_FMT,
                                      BTA_OP_VNOTE_FMT,   BTA_OP_VMSG_FMT,    BTA_OP_OTHER_FMT};
constexpr UINT16 kServiceClass = BTA_OPS_SERVICE_UUID;
constexpr UINT16 kCodObjectTransfer = 0x1000;

tBTA_OPS_CB &cb = bta_ops_cb;
// Fetches the table on each call, so a table installed at run time is used from the next stack
// call on.
const tBTA_OPS_OPS &o() { return bta_ops_ops(); }

tBTA_OPS_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_OPS_OBX_EVT>(p_msg); }

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
void free_pkt(BT_HDR *&p) {
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}

void callback(tBTA_OPS_EVT evt, tBTA_OPS *p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(evt, p_data);
}

// The path buffer: the full path in front, the object name behind it.
bool get_path_buf() {
  // A buffer left from an earlier request is reused, and the memset below wipes its old path and
  // name.
  if (cb.p_path == nullptr) {
    const UINT16 len = static_cast<UINT16>(p_bta_fs_cfg->max_path_len + 1 + p_bta_fs_cfg->max_file_len + 1);
    cb.p_path = static_cast<char *>(GKI_getbuf(len));
    if (cb.p_path == nullptr) return false;
  }
  memset(cb.p_path, 0, static_cast<size_t>(p_bta_fs_cfg->max_path_len) + 1 + p_bta_fs_cfg->max_file_len + 1);
  // The name starts right after the path's terminator. With limits of 255 for path and file name,
  // the buffer takes 512 bytes and the name begins at offset 256, so a path of full length never
  // runs into it.
  cb.p_name = cb.p_path + p_bta_fs_cfg->max_path_len + 1;
  return true;
}

void put_rsp(UINT8 code) { o().put_rsp(cb.obx_handle, code, nullptr); }

// The peer's Name as one path component in p_name: cut to the text after its last '/';
// "", ".", ".." and names holding a NUL are refused.
bool read_push_name(BT_HDR *p_pkt) {
  const UINT16 max = p_bta_fs_cfg->max_file_len;
  UINT16 units[257 + 1];
  // Goes in as the capacity of units and comes back as the number of units read.
  UINT16 count = sizeof(units) / sizeof(units[0]);
  if (!OBX_ReadUnicodeHdr(p_pkt, OBX_HI_NAME, units, &count)) return false;
  while (count > 0 && units[count - 1] == 0) --count;  // the terminator
  // A NUL inside the name would cut the converted string short, so the name checked and stored
  // would differ from the one the peer sent.
  for (UINT16 i = 0; i < count; ++i)
    if (units[i] == 0) return false;
  // One 16-bit unit becomes at most three bytes of UTF-8, so 257 units need 771 bytes and one more
  // for the terminator.
  char name[3 * 257 + 1];
  const UINT16 n = utfc_16_to_8(reinterpret_cast<UINT8 *>(name), sizeof(name) - 1, units, count);
  name[n < sizeof(name) ? n : sizeof(name) - 1] = '\0';
  // Dropping the directories keeps the peer from choosing where the object goes: "a/b/card.vcf"
  // becomes "card.vcf", "x/.." becomes ".." and is refused, and "dir/" leaves an empty name, also
  // refused. The length test against max is what makes the strcpy fit the tail of the path buffer.
  const char *p = strrchr(name, '/');
  p = p != nullptr ? p + 1 : name;
  if (*p == '\0' || strcmp(p, ".") == 0 || strcmp(p, "..") == 0 || strlen(p) > max) return false;
  strcpy(cb.p_name, p);
  return true;
}

// A terminated copy of the Type header, cut to BTA_OPS_TYPE_LEN; NULL when absent.
char *read_type(BT_HDR *p_pkt) {
  UINT8 *p_type = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadTypeHdr(p_pkt, &p_type, &len) || p_type == nullptr) return nullptr;
  size_t n = 0;
  while (n < len && n < BTA_OPS_TYPE_LEN && p_type[n] != 0) ++n;
  // The header text need not end in a NUL, so it is copied into the control block and terminated
  // there. n is at most 64 and the array has 65 bytes.
  memcpy(cb.type, p_type, n);
  cb.type[n] = '\0';
  return cb.type;
}

// Asks the application about an object. The operation then rests until bta_ops_api_accessrsp gets
// an answer for the same operation, and busy() turns away further Put and Get packets meanwhile.
void send_access(tBTA_OP_OPER oper, char *p_type) {
  tBTA_OPS data{};
  data.access.p_name = cb.p_name;
  data.access.p_type = p_type;
  data.access.size = cb.obj_size;
  data.access.oper = oper;
  data.access.format = cb.obj_fmt;
  bdcpy(data.access.bd_addr, cb.bd_addr);
  if (const char *p_dev = o().read_dev_name(cb.bd_addr)) {
    strncpy(data.access.dev_name, p_dev, BTA_OPS_DEV_NAME_LEN);
    data.access.dev_name[BTA_OPS_DEV_NAME_LEN] = '\0';
  }
  // Set before the callback, because an answer is accepted only while acc_active names its
  // operation.
  cb.acc_active = oper;
  callback(BTA_OPS_ACCESS_EVT, &data);
}

// Starts an asynchronous write straight from the received packet, without a copy. p_body points
// into cb.p_obx, so that packet has to stay allocated until bta_ops_ci_write runs; bytes_left
// keeps the length for the progress event.
void write_body(UINT8 *p_body, UINT16 len) {
  cb.p_start = p_body;
  cb.bytes_left = len;
  cb.cout_active = TRUE;
  bta_fs_co_write(cb.fd, p_body, len, BTA_OPS_CI_WRITE_EVT, 0, cb.app_id);
}

// A push step went well: progress, and the object event on the final packet.
void put_obj_rsp(UINT16 bytes) {
  // The write from this packet is over, or it had no body, so the packet can go.
  free_pkt(cb.p_obx);
  if (bytes > 0) {
    tBTA_OPS data{};
    data.prog = {cb.obj_size, bytes, BTA_OP_OPER_PUSH};
    callback(BTA_OPS_PROGRESS_EVT, &data);
  }
  // The object event comes before the cleanup because p_name points into the path buffer, which
  // the cleanup frees. The cleanup gets FALSE so that the finished file is kept.
  if (cb.final) {
    tBTA_OPS data{};
    data.object.p_name = cb.p_name;
    data.object.status = cb.obj_fmt;
    callback(BTA_OPS_OBJECT_EVT, &data);
    bta_ops_clean_getput(FALSE);
    put_rsp(OBX_RSP_OK);
  } else {
    put_rsp(OBX_RSP_CONTINUE);
  }
}

// Ends a push with an error. The cleanup runs first, deleting a file this push opened, so the
// server is back to no operation when the response goes out; obx_handle survives the cleanup.
void push_failed(UINT8 code) {
  bta_ops_clean_getput(TRUE);
  put_rsp(code);
}

void pull_failed(UINT8 code) {
  bta_ops_clean_getput(TRUE);
  o().get_rsp(cb.obx_handle, code, nullptr);
}

// An abort that waited for the outstanding call-out is answered once it is back.
bool finish_abort() {
  // Call it after cout_active is cleared and after a newly opened handle is stored in cb.fd: the
  // cleanup frees the buffers the call-out was using and closes that handle. On true the caller
  // has to stop, since the operation no longer exists.
  if (!cb.aborting) return false;
  bta_ops_clean_getput(TRUE);
  o().abort_rsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  return true;
}

// A body packet of a pull: read as much as the packet takes.
void proc_get_obj() {
  free_pkt(cb.p_obx);
  cb.p_obx = OBX_HdrInit(cb.obx_handle, BTA_OPS_GET_DATA_LEN);
  UINT16 room = 0;
  UINT8 *p = cb.p_obx != nullptr ? OBX_AddBodyStart(cb.p_obx, &room) : nullptr;
  if (p == nullptr) {
    pull_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // The file is read directly into the body space of the response packet. bytes_left records the
  // room offered, and bta_ops_ci_read checks the count it gets against it.
  cb.p_start = p;
  cb.bytes_left = room;
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, p, room, BTA_OPS_CI_READ_EVT, 0, cb.app_id);
}

// The first Get of a pull: the default card only.
void init_get_obj(BT_HDR *p_pkt) {
  UINT8 *p_type = nullptr;
  UINT16 type_len = 0;
  // The type matches in any letter case, with or without a terminating NUL: 12 characters, or 13
  // bytes when the last is 0. p_type points into the packet, so the comparison has to come before
  // the packet is freed.
  const bool vcard = OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) && p_type != nullptr &&
                     (type_len == 12 || (type_len == 13 && p_type[12] == 0)) &&
                     strncasecmp(reinterpret_cast<const char *>(p_type), "text/x-vcard", 12) == 0;
  const UINT16 name_len = OBX_ReadHdrLen(p_pkt, OBX_HI_NAME);
  GKI_freebuf(p_pkt);
  if (!vcard || (name_len != 0xFFFF && name_len != 3)) {
    o().get_rsp(cb.obx_handle, OBX_RSP_FORBIDDEN, nullptr);
    return;
  }
  // This packet is held while the application decides and the file opens; bta_ops_ci_open adds the
  // Name and Length headers and sends it.
  cb.p_obx = OBX_HdrInit(cb.obx_handle, BTA_OPS_GET_RSP_LEN);
  if (cb.p_obx == nullptr || !get_path_buf()) {
    pull_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  cb.obj_fmt = BTA_OP_VCARD21_FMT;
  cb.obx_oper = BTA_OPS_OPER_PULL;
  cb.obj_size = BTA_FS_LEN_UNKNOWN;
  // get_path_buf has just zeroed the buffer, so the application sees an empty object name and
  // supplies the file through its answer.
  send_access(BTA_OP_OPER_PULL, nullptr);
}

// Keeps a new packet from disturbing an operation that waits for the application or the file
// system. On true the packet has been freed and the caller must not touch it.
bool busy(BT_HDR *p_pkt) {
  if (!cb.cout_active && !cb.acc_active) return false;
  APPL_TRACE_WARNING("OPS: request while an operation waits (access %d, call-out %d): dropped", cb.acc_active,
                     cb.cout_active);
  GKI_freebuf(p_pkt);
  return true;
}
}  // namespace

// Picks the format from the text after the last dot, ignoring case, and returns 0 when the mask
// does not allow it. A name with no dot or an unknown extension counts as "other" and needs
// BTA_OP_ANY_MASK.
tBTA_OP_FMT bta_ops_fmt_supported(const char *p_name, UINT8 formats) {
  const char *p_ext = p_name != nullptr ? strrchr(p_name, '.') : nullptr;
  if (p_ext == nullptr) return (formats & BTA_OP_ANY_MASK) ? BTA_OP_OTHER_FMT : 0;
  ++p_ext;
  tBTA_OP_FMT fmt = 0;
  if (strlen(p_ext) == 3 && strncasecmp(p_ext, "vcf", 3) == 0) fmt = BTA_OP_VCARD21_FMT;
  else if (strlen(p_ext) == 3 && strncasecmp(p_ext, "vcd", 3) == 0) fmt = BTA_OP_VCARD30_FMT;
  else if (strcasecmp(p_ext, "vcs") == 0) fmt = BTA_OP_VCAL_FMT;
  else if (strcasecmp(p_ext, "ics") == 0) fmt = BTA_OP_ICAL_FMT;
  else if (strcasecmp(p_ext, "vnt") == 0) fmt = BTA_OP_VNOTE_FMT;
  else if (strcasecmp(p_ext, "vmg") == 0) fmt = BTA_OP_VMSG_FMT;
  // Format f is held in bit f - 1. "a.vcs" is format 3, so it needs 0x04. A known extension does
  // not fall back to "other": "card.vcf" with a mask of 0x40 tests bit 0 and is refused.
  if (fmt != 0) return (formats & (1u << (fmt - 1))) ? fmt : 0;
  return (formats & BTA_OP_ANY_MASK) ? BTA_OP_OTHER_FMT : 0;
}

// Brings the server up in dependency order: the channel number first, since the security entry,
// the OBEX server and the service record all use it, and the record only once the server runs.
void bta_ops_enable(const tBTA_OPS_API_ENABLE *p_data) {
  cb.scn = o().allocate_scn();
  o().set_security(FALSE, "", BTA_OPS_SEC_SERVICE_ID, p_data->sec_mask, 3, 3 /* RFCOMM */, cb.scn);
  tOBX_StartParams params{};
  params.p_target = nullptr;
  params.p_cback = bta_ops_obx_cback;
  params.mtu = BTA_OPS_MTU;
  params.scn = cb.scn;
  params.authenticate = FALSE;
  params.max_sessions = 0;
  if (o().start_server(&params, &cb.srv_handle) == OBX_SUCCESS) {
    // Until a peer connects, obx_handle names the server itself; bta_ops_close_complete puts it
    // back to this value.
    cb.obx_handle = cb.srv_handle;
    if (GOEP_Register(p_data->service_name, &cb.sdp_handle, cb.scn, 1, &kServiceClass, BTA_OPS_SERVICE_UUID,
                      BTA_OPS_PROFILE_VERSION) == GOEP_SUCCESS) {
      UINT8 types[7], lens[7], values[7];
      const UINT8 *p_values[7];
      UINT16 n = 0;
      for (UINT8 i = 0; i < 7; ++i) {
        // Skipped bits leave no gaps, because n counts the entries separately from i. A mask of
        // 0x05 gives n = 2 with the values 1 and 3; bit 6 adds the value for other files.
        if (!(p_data->formats & (1u << i))) continue;
        types[n] = UINT_DESC_TYPE;
        lens[n] = 1;
        values[n] = bta_ops_obj_fmt[i];
        // Points into the local values array, so the pointers hold only until this block ends.
        p_values[n] = &values[n];
        ++n;
      }
      SDP_AddSequence(cb.sdp_handle, BTA_OPS_ATTR_FORMATS, n, types, lens, p_values);
    }
    tBTA_UTL_COD cod{0, 0, kCodObjectTransfer};
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    cb.formats = p_data->formats;
  } else {
    APPL_TRACE_ERROR("OPS: the OBEX server did not start on channel %d", cb.scn);
  }
  bta_sys_add_uuid(BTA_OPS_SERVICE_UUID);
  // A restore is silent: the application gets no second enable event.
  if (!p_data->is_restore) callback(BTA_OPS_ENABLE_EVT, nullptr);
}

// Withdraws the server, its record and its channel at once, but leaves the transfer's buffers
// alone while a file call-out is outstanding. Each handle is zeroed after release, so a repeated
// disable does not release it twice.
void bta_ops_api_disable(BT_HDR *) {
  if (cb.srv_handle != 0) o().stop_server(cb.srv_handle);
  cb.srv_handle = 0;
  // Handle 0 would delete every local record.
  if (cb.sdp_handle != 0) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  bta_sys_remove_uuid(BTA_OPS_SERVICE_UUID);
  if (cb.scn != 0) o().free_scn(cb.scn);
  cb.scn = 0;
  o().sec_clr_service(BTA_OPS_SEC_SERVICE_ID);
  if (cb.cout_active) {
    // The platform still writes into the packet or path: free them on its answer.
    cb.disabling = TRUE;
    return;
  }
  bta_ops_clean_getput(TRUE);
}

// Completes a disable that had to wait for a file call-out. If the answer is a successful open,
// its handle is taken over first so that the cleanup closes it and, for a push, deletes the file
// just made.
void bta_ops_finish_disable(BT_HDR *p_msg) {
  if (p_msg->event == BTA_OPS_CI_OPEN_EVT) {
    auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
    if (p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD) {
      cb.fd = p->fd;
      cb.file_made = cb.obx_oper == BTA_OPS_OPER_PUSH;
    }
  }
  cb.cout_active = FALSE;
  cb.disabling = FALSE;
  bta_ops_clean_getput(TRUE);
}

void bta_ops_api_accessrsp(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p_msg);
  // Drops late or repeated answers, such as one arriving after an abort has cleared acc_active, or
  // a pull answer while a push waits.
  if (cb.acc_active == 0 || p->oper != cb.acc_active) return;  // not the answer awaited
  cb.acc_active = 0;
  const size_t max = p_bta_fs_cfg->max_path_len;
  switch (p->oper) {
    case BTA_OP_OPER_PUSH:
      if (p->access == BTA_OP_ACCESS_FORBID) {
        push_failed(OBX_RSP_UNAUTHORIZED);
      } else if (p->access != BTA_OP_ACCESS_ALLOW) {
        push_failed(OBX_RSP_UNSUPPORTED_MEDIA_TYPE);
      } else {
        // Fills at most max bytes and the terminator at index max, so the object name behind it
        // stays intact for the later object event.
        strncpy(cb.p_path, p->name, max);
        cb.p_path[max] = '\0';
        APPL_TRACE_DEBUG("OPS PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", cb.p_path,
                         static_cast<unsigned>(cb.obj_size));
        cb.cout_active = TRUE;
        bta_fs_co_open(cb.p_path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, cb.obj_size, BTA_OPS_CI_OPEN_EVT,
                       cb.app_id);
      }
      break;
    case BTA_OP_OPER_PULL:
      if (p->access != BTA_OP_ACCESS_ALLOW) {
        pull_failed(OBX_RSP_UNAUTHORIZED);
      } else {
        strncpy(cb.p_path, p->name, max);
        cb.p_path[max] = '\0';
        APPL_TRACE_DEBUG("OPS PULL VCARD: Name [%s]", cb.p_path);
        cb.cout_active = TRUE;
        bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_OPS_CI_OPEN_EVT, cb.app_id);
      }
      break;
    default: APPL_TRACE_WARNING("OPS ACCRSP: Unknown tBTA_OP_OPER value (%d)", p->oper); break;
  }
}

// Sends the response and changes no state here; the transfer's resources are released by the close
// actions.
void bta_ops_api_close(BT_HDR *) { o().disconnect_rsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr); }

void bta_ops_ci_open(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  if (!cb.cout_active) return;  // nothing asked
  cb.cout_active = FALSE;
  const bool ok = p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD;
  // The handle is recorded before the abort check, so that an aborted operation still closes it.
  // file_made is set only after a successful open, which keeps a failed push from deleting a file
  // it never opened.
  if (ok) {
    cb.fd = p->fd;
    cb.file_made = cb.obx_oper == BTA_OPS_OPER_PUSH;
  }
  if (finish_abort()) return;
  if (cb.obx_oper == BTA_OPS_OPER_PUSH) {
    if (!ok) {
      push_failed(p->status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
                  : p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                    : OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    // The first Put packet has been kept in p_obx since bta_ops_obx_put, and its body is written
    // now that the file is open. No body is allowed here: the push is simply answered, and a final
    // packet then completes an empty object. More than one body is refused.
    UINT8 *p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    const UINT8 n = OBX_ReadBodyHdr(cb.p_obx, &p_body, &len, &end);
    if (n == 1) write_body(p_body, len);
    else if (n == 0) put_obj_rsp(0);
    else push_failed(OBX_RSP_BAD_REQUEST);
  } else if (cb.obx_oper == BTA_OPS_OPER_PULL) {
    if (!ok) {
      pull_failed(p->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
      return;
    }
    cb.obj_size = p->file_size;
    // The peer is told the bare file name, not the local path: "/a/b/card.vcf" is sent as
    // "card.vcf".
    const char *p_slash = strrchr(cb.p_path, '/');
    OBX_AddUtf8NameHdr(cb.p_obx, p_slash != nullptr ? p_slash + 1 : cb.p_path);
    OBX_AddLengthHdr(cb.p_obx, cb.obj_size);
    // The packet is handed to get_rsp, so p_obx is cleared first; otherwise the cleanup below
    // would free a packet that is about to be sent.
    BT_HDR *p_rsp = cb.p_obx;
    cb.p_obx = nullptr;
    // An empty file has no body to fetch, so the pull ends with this first answer. Otherwise the
    // next Get leads to proc_get_obj.
    if (cb.obj_size == 0) {
      bta_ops_clean_getput(FALSE);
      o().get_rsp(cb.obx_handle, OBX_RSP_OK, p_rsp);
    } else {
      o().get_rsp(cb.obx_handle, OBX_RSP_CONTINUE, p_rsp);
    }
  }
}

void bta_ops_ci_write(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
  // Ignores an answer that belongs to no outstanding write, or to another handle than the one now
  // open.
  if (!cb.cout_active || cb.obx_oper != BTA_OPS_OPER_PUSH || p->fd != cb.fd) return;
  cb.cout_active = FALSE;
  if (finish_abort()) return;
  // Saved in a local because bytes_left is reset before the progress report is made.
  const UINT16 bytes = cb.bytes_left;
  cb.bytes_left = 0;
  if (p->status == BTA_FS_CO_OK) put_obj_rsp(bytes);
  else push_failed(p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR);
}

void bta_ops_ci_read(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  if (!cb.cout_active || cb.obx_oper != BTA_OPS_OPER_PULL || p->fd != cb.fd) return;  // another handle's answer
  cb.cout_active = FALSE;
  if (finish_abort()) return;
  // End of file makes this the last body packet and ends the pull with OK; a plain success asks
  // the peer for another Get.
  UINT8 code = p->status == BTA_FS_CO_OK    ? OBX_RSP_CONTINUE
               : p->status == BTA_FS_CO_EOF ? OBX_RSP_OK
                                            : OBX_RSP_INTERNAL_SERVER_ERROR;
  // A count above the room offered is treated as a failure, since it would give the body a length
  // beyond its space in the packet.
  if (code == OBX_RSP_INTERNAL_SERVER_ERROR || p->num_read > cb.bytes_left) {
    pull_failed(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  OBX_AddBodyEnd(cb.p_obx, cb.p_start, p->num_read, code == OBX_RSP_OK);
  if (code == OBX_RSP_CONTINUE && p->num_read < cb.bytes_left)
    APPL_TRACE_WARNING("OPS Read: Requested (0x%04x), Read In (0x%04x)", cb.bytes_left, p->num_read);
  // A read that meets the end of the file without data still closes the body, but reports no
  // progress.
  if (p->num_read > 0) {
    tBTA_OPS data{};
    data.prog = {cb.obj_size, p->num_read, BTA_OP_OPER_PULL};
    callback(BTA_OPS_PROGRESS_EVT, &data);
  }
  BT_HDR *p_rsp = cb.p_obx;
  cb.p_obx = nullptr;
  cb.bytes_left = 0;
  // The cleanup follows the progress event, which needs obj_size, and comes after p_obx was
  // cleared, so the response packet survives it.
  if (code == OBX_RSP_OK) bta_ops_clean_getput(FALSE);
  o().get_rsp(cb.obx_handle, code, p_rsp);
}

// Switches obx_handle from the server to this session, so later responses reach the peer, and
// keeps the peer's address for the access and close events.
void bta_ops_obx_connect(BT_HDR *p_msg) {
  tBTA_OPS_OBX_EVT *p = obx(p_msg);
  cb.peer_mtu = p->param.conn.mtu;
  cb.obx_handle = p->handle;
  bdcpy(cb.bd_addr, p->param.conn.peer_addr);
  APPL_TRACE_EVENT("OPS Connect: peer mtu 0x%04x", cb.peer_mtu);
  free_pkt(p->p_pkt);
  o().connect_rsp(p->handle, OBX_RSP_OK, nullptr);
  bta_sys_conn_open(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  tBTA_OPS data{};
  bdcpy(data.bd_addr, cb.bd_addr);
  callback(BTA_OPS_OPEN_EVT, &data);
}

void bta_ops_obx_disc(BT_HDR *p_msg) {
  tBTA_OPS_OBX_EVT *p = obx(p_msg);
  // An event other than a disconnect request that is routed here is answered as a bad request.
  const UINT8 code = p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  free_pkt(p->p_pkt);
  o().disconnect_rsp(p->handle, code, nullptr);
}

void bta_ops_obx_close(BT_HDR *p_msg) {
  free_pkt(obx(p_msg)->p_pkt);
  if (cb.cout_active) return;  // the next call-in completes it
  // The message is built on the stack and run through the state machine directly, so it is valid
  // during that call only. Being zeroed, its len is 0.
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_OPS_OBX_EVT)] = {};
  auto *p_cmpl = reinterpret_cast<BT_HDR *>(mem);
  p_cmpl->event = BTA_OPS_CLOSE_CMPL_EVT;
  bta_ops_sm_execute(p_cmpl);
}

void bta_ops_obx_abort(BT_HDR *p_msg) {
  tBTA_OPS_OBX_EVT *p = obx(p_msg);
  free_pkt(p->p_pkt);
  // The platform may still be using the packet, so the answer is left to finish_abort. With
  // nothing outstanding the abort is completed at once, which also cancels a pending access
  // question.
  if (cb.cout_active) {
    cb.aborting = TRUE;
    return;
  }
  bta_ops_clean_getput(TRUE);
  o().abort_rsp(p->handle, OBX_RSP_OK, nullptr);
}

void bta_ops_obx_put(BT_HDR *p_msg) {
  tBTA_OPS_OBX_EVT *p = obx(p_msg);
  BT_HDR *p_pkt = p->p_pkt;
  // Takes the packet out of the event, so from here on this function must free it or store it in
  // p_obx.
  p->p_pkt = nullptr;
  if (p_pkt == nullptr || busy(p_pkt)) return;
  // Set after the busy check, so a dropped packet cannot change the final flag of the step still
  // in progress.
  cb.final = p->param.put.final;
  if (cb.obx_oper == BTA_OPS_OPER_PUSH) {
    // A following packet of the push: exactly one body.
    free_pkt(cb.p_obx);
    cb.p_obx = p_pkt;
    UINT8 *p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 1) write_body(p_body, len);
    else push_failed(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (cb.obx_oper == BTA_OPS_OPER_PULL) bta_ops_clean_getput(TRUE);  // a push ends an unfinished pull
  // Has to come before read_push_name, which writes the name into this buffer.
  if (!get_path_buf()) {
    GKI_freebuf(p_pkt);
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  UINT8 code = 0;
  if (!read_push_name(p_pkt)) {
    APPL_TRACE_WARNING("OPS PUSH: no usable Name: 0x40");
    code = OBX_RSP_BAD_REQUEST;
  } else if ((cb.obj_fmt = bta_ops_fmt_supported(cb.p_name, cb.formats)) == 0) {
    APPL_TRACE_WARNING("OPS PUSH: [%s] not a supported format: 0x4F", cb.p_name);
    code = OBX_RSP_UNSUPPORTED_MEDIA_TYPE;
  }
  if (code != 0) {
    GKI_freebuf(p_pkt);
    // obx_oper is not yet PUSH here, so the cleanup frees the path buffer but deletes no file.
    bta_ops_clean_getput(TRUE);
    put_rsp(code);
    return;
  }
  if (!OBX_ReadLengthHdr(p_pkt, &cb.obj_size)) cb.obj_size = BTA_FS_LEN_UNKNOWN;
  cb.obx_oper = BTA_OPS_OPER_PUSH;
  // Kept until the file is open, because the first packet may already carry body data.
  cb.p_obx = p_pkt;
  send_access(BTA_OP_OPER_PUSH, read_type(p_pkt));
}

void bta_ops_obx_get(BT_HDR *p_msg) {
  tBTA_OPS_OBX_EVT *p = obx(p_msg);
  BT_HDR *p_pkt = p->p_pkt;
  p->p_pkt = nullptr;
  if (p_pkt == nullptr || busy(p_pkt)) return;
  if (cb.obx_oper == BTA_OPS_OPER_PULL) {
    // Later Gets of a pull serve only as a request for the next piece, so their headers are not
    // read.
    GKI_freebuf(p_pkt);
    proc_get_obj();
    return;
  }
  if (cb.obx_oper == BTA_OPS_OPER_PUSH) {
    // A get in the middle of a push: the push is given up.
    bta_ops_clean_getput(TRUE);
  }
  init_get_obj(p_pkt);
}

void bta_ops_close_complete(BT_HDR *p_msg) {
  if (p_msg->event == BTA_OPS_CI_OPEN_EVT) {
    // The open that was outstanding: its handle is closed (and a push's file deleted) below.
    auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
    if (cb.cout_active && p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD) {
      cb.fd = p->fd;
      cb.file_made = cb.obx_oper == BTA_OPS_OPER_PUSH;
    }
  }
  if (p_msg->event == BTA_OPS_CLOSE_CMPL_EVT && p_msg->len != 0)
    APPL_TRACE_WARNING("OPS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
  // The address is used here and in the close event, so it is wiped only after both.
  bta_sys_conn_close(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  cb.cout_active = FALSE;
  bta_ops_clean_getput(TRUE);
  tBTA_OPS data{};
  bdcpy(data.bd_addr, cb.bd_addr);
  callback(BTA_OPS_CLOSE_EVT, &data);
  memset(cb.bd_addr, 0, sizeof(cb.bd_addr));
  cb.obx_handle = cb.srv_handle;
}

// Releases what a transfer holds and returns to no operation; a second call finds nothing left to
// release. It does not look at cout_active, so callers must make sure no call-out still uses the
// packet or the path.
void bta_ops_clean_getput(BOOLEAN is_aborted) {
  free_pkt(cb.p_obx);
  if (cb.fd != BTA_FS_INVALID_FD) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = BTA_FS_INVALID_FD;
  }
  // The file is closed before it is deleted, and the path is freed only afterwards because the
  // delete needs it. A pull never deletes its file, nor does a push that failed to open one.
  if (is_aborted && cb.obx_oper == BTA_OPS_OPER_PUSH && cb.file_made && cb.p_path != nullptr) {
    const tBTA_FS_CO_STATUS status = bta_fs_co_unlink(cb.p_path, cb.app_id);
    APPL_TRACE_WARNING("OPS: Remove ABORTED Push File Operation [%s], status 0x%02x", cb.p_path, status);
  }
  if (cb.p_path != nullptr) GKI_freebuf(cb.p_path);
  cb.p_path = nullptr;
  cb.p_name = nullptr;
  cb.p_start = nullptr;
  cb.file_made = FALSE;
  cb.aborting = FALSE;
  cb.obj_size = BTA_FS_LEN_UNKNOWN;
  cb.obx_oper = BTA_OPS_OPER_NONE;
  cb.bytes_left = 0;
  cb.acc_active = 0;
}
