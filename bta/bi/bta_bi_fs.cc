// The file call-outs every imaging role uses: each goes to the platform's file call-outs
// with the answer event of the module that serves the role, and the role's own code is
// kept for the answer.
#include "bta_bi_int.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "goep_api.h"

namespace {

// The block that keeps a role's answer code; the referenced-object client's answers take
// the initiator's events (it never runs beside a user's connection).
UINT16 *code_slot(UINT16 code, UINT32 **pp_size) {
  *pp_size = nullptr;
  switch (code & 0xC0) {
    case 0x40:
      *pp_size = &bta_bis_cb.blk[0].obj_size;
      return &bta_bis_cb.blk[0].fs_code;
    case 0xC0:
      *pp_size = &bta_bis_cb.blk[1].obj_size;
      return &bta_bis_cb.blk[1].fs_code;
    default:
      *pp_size = &bta_bic_cb.obj_size;
      return &bta_bic_cb.fs_code;
  }
}

// The answer event: kind 1 write, 2 read, 3 open.
UINT16 answer_evt(UINT16 code, UINT8 kind) {
  switch (code & 0xC0) {
    case 0x40: return static_cast<UINT16>(BTA_BIS_IS_BASE | kind);
    case 0xC0: return static_cast<UINT16>(BTA_BIS_RP_BASE | kind);
    default: return static_cast<UINT16>(BTA_BIC_CI_WRITE_EVT + kind - 1);
  }
}

UINT16 keep(UINT16 code, UINT8 kind) {
  UINT32 *size;
  UINT16 *slot = code_slot(code, &size);
  // The initiator's code is kept only while a user owns it; the referenced-object client's
  // is kept in the same slot (they never run together in this daemon).
  if ((code & 0xC0) != 0 && (code & 0xC0) != 0x80) *slot = code;
  else if (bta_bic_cb.p_active || (code & 0xC0) == 0x80) *slot = code;
  return answer_evt(code, kind);
}

}  // namespace

void bta_bi_open(const char *p_path, int oflags, UINT32 perm, UINT16 code, UINT8 app_id) {
  bta_fs_co_open(p_path, oflags, perm, keep(code, 3), app_id);
}

UINT8 bta_bi_close(int fd, UINT8 app_id) { return static_cast<UINT8>(bta_fs_co_close(fd, app_id)); }

void bta_bi_read(int fd, UINT8 *p_buf, UINT16 n, UINT16 code, UINT8 app_id) {
  bta_fs_co_read(fd, p_buf, n, keep(code, 2), 0, app_id);
}

void bta_bi_write(int fd, const UINT8 *p_data, UINT16 n, UINT16 code, UINT8 app_id) {
  const UINT16 evt = keep(code, 1);
  UINT32 *size;
  code_slot(code, &size);
  *size = n;
  bta_fs_co_write(fd, p_data, n, evt, 0, app_id);
}

void bta_bi_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) { bta_fs_co_seek(fd, offset, origin, app_id); }

void bta_bi_ci_answer(BT_HDR *p_msg, UINT16 code, UINT32 *p_obj_size, UINT8 kind,
                      void (*progress)(UINT32 obj_size, UINT32 bytes)) {
  switch (kind) {
    case 3: {
      auto *r = bta_bi_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
      APPL_TRACE_EVENT("bta_bi ci_open event: 0x%x", code);
      GOEP_OpenRsp(r->fd, r->status, r->file_size, code);
      if (r->status == BTA_FS_CO_OK) *p_obj_size = r->file_size;
      break;
    }
    case 2: {
      auto *r = bta_bi_body<tBTA_FS_CI_READ_EVT>(p_msg);
      GOEP_ReadRsp(r->fd, r->status, r->num_read, code);
      if (progress) progress(*p_obj_size, r->num_read);
      break;
    }
    default: {
      auto *r = bta_bi_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
      GOEP_WriteRsp(r->fd, r->status, code);
      if (progress && *p_obj_size != 0xFFFFFFFF) progress(0xFFFFFFFF, *p_obj_size);
      break;
    }
  }
}
