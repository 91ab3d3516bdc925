// The imaging client module's API: each call posts a message to the BTU task; the two
// record helpers (freeing an object record, checking an image against capabilities) run
// where they are called.
#include <cstring>

#include "bta_bi_int.h"
#include "bt_trace.h"

namespace {

// These calls pack their arguments into a message and post it, so the client's state changes
// later, when the handler registered here receives it. One request record serves several purposes:
// a nonzero service asks for a connection, while service 0 carries an operation, an abort or an
// authentication answer. BTA_BicInit has to run before BTA_BicRegister, which tests the marker it
// leaves in op. When no message can be allocated a call ends without posting, and no callback
// follows from it.
const tBTA_SYS_REG bta_bic_reg = {bta_bic_hdl_event, nullptr};

// At most BIP_NAME_SIZE - 1 characters are measured, which leaves room for a terminator; a null
// path goes on with length 0.
void copy_path(char *dst, const char *src) {
  bta_bi_copy_text(dst, BIP_NAME_SIZE, src, src ? strnlen(src, BIP_NAME_SIZE - 1) : 0);
}

// A request: a connection (service set) or an operation on it (service 0).
tBTA_BIC_API_REQ *request(UINT8 handle, UINT8 service, UINT8 op, BT_HDR **pp) {
  tBTA_BIC_API_REQ *r = nullptr;
  *pp = bta_bi_msg(BTA_BIC_API_REQUEST_EVT, 0, &r);
  // Callers test the returned record; the message comes back separately through pp because that is
  // what they must send.
  if (*pp == nullptr) return nullptr;
  r->handle = handle;
  // non_sm branches on this field: nonzero claims the initiator for the user, 0 requires that the
  // user already owns it.
  r->service = service;
  r->op = op;
  return r;
}

void connect(UINT8 handle, UINT8 service, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn, tBTA_BIS_CBACK *p_cback) {
  BT_HDR *p;
  if (tBTA_BIC_API_REQ *r = request(handle, service, 0, &p)) {
    r->sec_mask = sec_mask;
    // The address is copied into the record because the message can be handled after the caller's
    // array is gone.
    memcpy(r->bd_addr, bd_addr, BD_ADDR_LEN);
    r->scn = scn;
    r->p_is_cback = p_cback;
    bta_sys_sendmsg(p);
  }
}

void simple_op(UINT8 handle, UINT8 op) {
  BT_HDR *p;
  if (request(handle, 0, op, &p)) bta_sys_sendmsg(p);
}

// The handle travels in the header's layer_specific, where non_sm reads it for close and
// deregister. The registration record only gives the message its size here.
void handle_msg(UINT16 event, UINT8 handle) {
  tBTA_BIC_API_REG *r = nullptr;
  if (BT_HDR *p = bta_bi_msg(event, 0, &r)) {
    p->layer_specific = handle;
    bta_sys_sendmsg(p);
  }
}

}  // namespace

tBTA_BIC_CB bta_bic_cb;

void BTA_BicInit(void) {
  memset(&bta_bic_cb, 0, sizeof bta_bic_cb);
  // This must follow the memset, since a zero op is what BTA_BicRegister takes as already
  // registered.
  bta_bic_cb.op = BTA_BIC_OP_UNREGISTERED;
}

void BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id) {
  // The lock makes the test and the change of op one step, so two tasks registering together
  // cannot both install the handler.
  GKI_sched_lock();
  if (bta_bic_cb.op == BTA_BIC_OP_UNREGISTERED) {
    bta_sys_register(BTA_ID_BIC, &bta_bic_reg);
    BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
    bta_bic_cb.op = 0;
  }
  GKI_sched_unlock();
  tBTA_BIC_API_REG *r = nullptr;
  if (BT_HDR *p = bta_bi_msg(BTA_BIC_API_REGISTER_EVT, 0, &r)) {
    r->p_cback = p_cback;
    r->app_id = app_id;
    bta_sys_sendmsg(p);
  }
}

void BTA_BicDeRegister(UINT8 handle) { handle_msg(BTA_BIC_API_DEREGISTER_EVT, handle); }
void BTA_BicClose(UINT8 handle) { handle_msg(BTA_BIC_API_CLOSE_EVT, handle); }

void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn) {
  connect(handle, BIP_SVC_IMAGE_PUSH, sec_mask, bd_addr, scn, nullptr);
}

void BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn, tBTA_BIS_CBACK *p_cback) {
  connect(handle, BIP_SVC_ADV_PRINTING, sec_mask, bd_addr, scn, p_cback);
}

void BTA_BicPutImage(UINT8 handle, const char *p_path, const tBIP_IMAGE_DESC *p_desc) {
  BT_HDR *p;
  tBTA_BIC_API_REQ *r = request(handle, 0, BIP_OP_PUT_IMAGE, &p);
  if (r == nullptr) return;
  if (p_desc) r->rec.put_img.desc = *p_desc;
  copy_path(r->rec.put_img.file, p_path);
  // The image's name is the path's last component.
  const char *base = p_path ? strrchr(p_path, '/') : nullptr;
  // "/a/b/photo.jpg" gives "photo.jpg", and a path without a slash is used whole.
  copy_path(r->rec.put_img.img_name, base ? base + 1 : p_path);
  bta_sys_sendmsg(p);
}

void BTA_BicPutThumbnail(UINT8 handle, const char *p_path, const char *p_img_handle) {
  BT_HDR *p;
  tBTA_BIC_API_REQ *r = request(handle, 0, BIP_OP_PUT_LINKED_THM, &p);
  if (r == nullptr) return;
  copy_path(r->rec.put_thm.file, p_path);
  bta_bi_copy_text(r->rec.put_thm.handle, BIP_IMG_HDL_SIZE, p_img_handle,
                p_img_handle ? strnlen(p_img_handle, BIP_IMG_HDL_SIZE - 1) : 0);
  bta_sys_sendmsg(p);
}

void BTA_BicPrintDpof(UINT8 handle, const char *p_path, tBTA_BIS_CBACK *p_cback) {
  BT_HDR *p;
  tBTA_BIC_API_REQ *r = request(handle, 0, BIP_OP_START_PRINT, &p);
  if (r == nullptr) return;
  r->p_is_cback = p_cback;
  copy_path(r->rec.print.file, p_path);
  bta_sys_sendmsg(p);
}

void BTA_BicImagingCapabilities(UINT8 handle) { simple_op(handle, BIP_OP_GET_CAPS); }
void BTA_BicGetStatus(UINT8 handle) { simple_op(handle, BIP_OP_GET_STATUS); }
void BTA_BicAbort(UINT8 handle) { simple_op(handle, 0); }

void BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid) {
  BT_HDR *p;
  tBTA_BIC_API_REQ *r = request(handle, 0, 0, &p);
  if (r == nullptr) return;
  // An abort also has service 0 and op 0; this flag is what tells the two apart.
  r->is_auth = true;
  // Longer text is cut at the limit. The bytes are copied without a terminator, so readers must go
  // by pwd_len and uid_len.
  const size_t pl = p_password ? strnlen(p_password, BTA_BIC_MAX_PWD) : 0;
  const size_t ul = p_userid ? strnlen(p_userid, BTA_BIC_MAX_UID) : 0;
  if (pl) memcpy(r->rec.auth.pwd, p_password, pl);
  if (ul) memcpy(r->rec.auth.uid, p_userid, ul);
  r->rec.auth.pwd_len = static_cast<UINT8>(pl);
  r->rec.auth.uid_len = static_cast<UINT8>(ul);
  bta_sys_sendmsg(p);
}

// The event selects the record's type, so it must be the one the record came with. Nested lists go
// first, because their pointers are read from the record that is freed last; clearing the caller's
// pointer makes a repeated call harmless.
void BTA_BicFreeXmlData(UINT8 event, void **pp_data) {
  if (pp_data == nullptr || *pp_data == nullptr) return;
  auto free_list = [](void *p) {
    if (p) GKI_freebuf(p);
  };
  switch (event) {
    case BTA_BIC_CAPABILITIES_EVT: {
      auto *c = static_cast<tBIP_IMAGING_CAPS *>(*pp_data);
      free_list(c->p_img_fmts);
      free_list(c->p_att_fmts);
      break;
    }
    case BTA_BIC_GET_LIST_EVT: free_list(static_cast<tBIP_LIST_EVT *>(*pp_data)->list.p_entries); break;
    case BTA_BIC_GET_PROPS_EVT: {
      auto *pr = static_cast<tBIP_IMAGE_PROPS *>(*pp_data);
      free_list(pr->p_variants);
      free_list(pr->p_attachments);
      break;
    }
    default: break;
  }
  GKI_freebuf(*pp_data);
  *pp_data = nullptr;
}

namespace {
bool format_fits(const tBIP_IMAGE_DESC &fmt_in, const tBIP_IMAGE_DESC &img) {
  // Worked on as a copy, since an entry without any size has its bounds rewritten below.
  tBIP_IMAGE_DESC fmt = fmt_in;
  if (strncmp(fmt.encoding, img.encoding, sizeof fmt.encoding) != 0) return false;
  LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "XML pixel is %d*%d-%d*%d", fmt.width, fmt.height, fmt.width2,
         fmt.height2);
  LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "img pixel is %d*%d (W*H)", img.width, img.height);
  // An entry that names only an encoding becomes the range 0*0 to 65535*65535, so every nonzero
  // size fits it.
  if (fmt.width == 0 && fmt.height == 0 && fmt.width2 == 0 && fmt.height2 == 0) fmt.width2 = fmt.height2 = 0xFFFF;
  if (fmt.width2 != 0 && fmt.height2 != 0)
    // A range holds both its bounds: w1 <= w <= w2 and h1 <= h <= h2.
    return img.width != 0 && img.height != 0 && img.width >= fmt.width && img.width <= fmt.width2 &&
           img.height >= fmt.height && img.height <= fmt.height2;
  // A fixed size must match exactly. An entry with just one upper bound set fits no image.
  return img.width == fmt.width && img.height == fmt.height && fmt.width2 == 0 && fmt.height2 == 0;
}
}  // namespace

BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMAGING_CAPS *p_caps, const tBIP_IMAGE_DESC *p_desc) {
  // Without capabilities there is nothing to compare with, so the image passes, even if the
  // descriptor is null too.
  if (p_caps == nullptr) {
    LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_WARNING, "imaging capabilities is NULL!!!");
    return TRUE;
  }
  if (p_desc == nullptr) return FALSE;
  tBIP_IMAGE_DESC img = *p_desc;
  img.width2 = img.height2 = 0;
  if (p_caps->present & BIP_CAPS_PREF_FMT) {
    LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "preferred format is :%s", p_caps->preferred.encoding);
    if (format_fits(p_caps->preferred, img)) return TRUE;
  }
  for (UINT8 i = 0; p_caps->p_img_fmts && i < p_caps->num_img_fmts; i++) {
    LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "image format[%d] is :%s", i, p_caps->p_img_fmts[i].encoding);
    if (format_fits(p_caps->p_img_fmts[i], img)) return TRUE;
  }
  return FALSE;
}
