// The printing glue: PR requests (socket-server thread) to the printing client, the
// client's events (BTU task) back in the bulk encoding, and the digest of a printer's
// capabilities into the next job's defaults.
#include "btapp_pr.h"

#include <algorithm>
#include <cstring>

#include "android_log.h"
#include "btapp_glue.h"
#include "vex_android.h"
#include "vexif_api.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

// Carries printing requests and events between the framework's message channel and the printing
// client. A request is unpacked item by item, dropped whole if an item is missing or malformed,
// and otherwise passed to the client through a replaceable function table. An event is first used
// to update the shared control block, then packed into a bounded buffer and sent to the registered
// handle. A capabilities event answering a request is also digested there into formats, MIME types
// and job defaults. The glue lock guards the control block and is released before calls to the
// client or the channel.
tBTUI_PR_CB btui_pr_cb;

// The position ties a type to a bit of the format masks, so entries must not be reordered. One
// type stands twice because two formats share it.
const char *const btapp_pr_type_tbl[10] = {
    "text/x-vcard",   "text/x-vcalendar", "text/x-vcalendar",        "text/x-vnote",
    "text/x-vmessage", "text/plain",      "application/pdf",         "application/vnd.hp-pcl",
    "application/vnd.pwg-multiplexed",    "application/postscript",
};

namespace {

constexpr char kTag[] = "BTAPP_PR:";
#define PR_LOG(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define PR_ERR(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Fits the four-argument register call to the table's three, with null for the argument not used
// here.
int register_sub(int *handle, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
  return VEX_IF_RegisterSubSystem(handle, sub, nullptr, cb);
}

const tBTAPP_PR_OPS *p_ops = &btapp_pr_real_ops;

// ---- Little-endian field helpers over a fixed image
void put16(UINT8 *p, UINT16 v) { UINT16_TO_STREAM(p, v); }
void put32(UINT8 *p, UINT32 v) { UINT32_TO_STREAM(p, v); }
UINT16 get16(const UINT8 *p) { return STREAM_TO_UINT16(p); }
UINT32 get32(const UINT8 *p) { return STREAM_TO_UINT32(p); }
// A text field of n bytes: at most n - 1 characters, the rest zero.
void put_text(UINT8 *p, const char *s, size_t n) {
  std::memset(p, 0, n);
  if (s == nullptr) return;
  // n must be at least 1, since one byte is kept for the zero.
  const size_t l = strnlen(s, n - 1);
  std::memcpy(p, s, l);
}
// Must agree with btapp_pr_append_string, because btapp_pr_append_caps budgets with it. "abc"
// takes 4 + 4 = 8 bytes, null takes 4.
size_t str_wire_len(const char *s) {
  if (s == nullptr) return 4;
  return 4 + std::min(std::strlen(s) + 1, BTAPP_PR_STR_MAX);
}

// Once a write does not fit, later ones are ignored even if they are smaller, so no message has a
// hole in the middle. The caller checks full at the end.
void write(tBTAPP_PR_WRITER *w, const void *src, size_t n) {
  if (w->full) return;
  // Comparing with the space left avoids a sum that could overflow; it relies on len never passing
  // cap.
  if (n > w->cap - w->len) {
    w->full = true;
    return;
  }
  // A source may be null when n is 0, as with an absent realm.
  if (n > 0) std::memcpy(w->p + w->len, src, n);
  w->len += n;
}

// Returns a pointer into the message and moves past the item. The first item that fails is kept in
// bad, and every later take fails too, so the log names the real cause.
const UINT8 *take(tBTAPP_PR_READER *r, const char *item, size_t n) {
  if (r->bad != nullptr) return nullptr;
  if (n > r->len - r->pos) {
    r->bad = item;
    return nullptr;
  }
  const UINT8 *p = r->p + r->pos;
  r->pos += n;
  return p;
}

// The encoding field starts at byte 12 and must end before the transformation at byte 22.
void put_desc(UINT8 *p, const tBIP_IMAGE_DESC &d) {
  std::memset(p, 0, BTAPP_PR_IMG_FMT_LEN);
  put32(p, d.size);
  put16(p + 4, d.width);
  put16(p + 6, d.height);
  put16(p + 8, d.width2);
  put16(p + 10, d.height2);
  put_text(p + 12, d.encoding, BIP_ENCODING_SIZE);
  p[22] = d.transformation;
}

}  // namespace

// ---- Bulk encoding
void btapp_pr_append_byte(tBTAPP_PR_WRITER *w, UINT8 v) { write(w, &v, 1); }
void btapp_pr_append_int(tBTAPP_PR_WRITER *w, INT32 v) {
  UINT8 b[4];
  put32(b, static_cast<UINT32>(v));
  write(w, b, 4);
}
// A 16-bit value takes four bytes on the wire; btapp_pr_extract_u16 reads it back the same way.
void btapp_pr_append_u16(tBTAPP_PR_WRITER *w, UINT16 v) { btapp_pr_append_int(w, v); }
// The length counts the terminator, which keeps null and empty apart: null is length 0 with
// nothing after it, "" is length 1 and a zero byte. Long text is cut to BTAPP_PR_STR_MAX - 1
// characters.
void btapp_pr_append_string(tBTAPP_PR_WRITER *w, const char *s) {
  if (s == nullptr) {
    btapp_pr_append_int(w, 0);
    return;
  }
  const size_t l = std::min(std::strlen(s), BTAPP_PR_STR_MAX - 1);
  btapp_pr_append_int(w, static_cast<INT32>(l + 1));
  write(w, s, l);
  btapp_pr_append_byte(w, 0);
}
void btapp_pr_append_fixed(tBTAPP_PR_WRITER *w, const UINT8 *p, UINT32 n) {
  btapp_pr_append_int(w, static_cast<INT32>(n));
  write(w, p, n);
}

bool btapp_pr_extract_byte(tBTAPP_PR_READER *r, const char *item, UINT8 *v) {
  const UINT8 *p = take(r, item, 1);
  if (p == nullptr) return false;
  *v = *p;
  return true;
}
bool btapp_pr_extract_int(tBTAPP_PR_READER *r, const char *item, INT32 *v) {
  const UINT8 *p = take(r, item, 4);
  if (p == nullptr) return false;
  *v = static_cast<INT32>(get32(p));
  return true;
}
// Reads four bytes and keeps the low 16 bits.
bool btapp_pr_extract_u16(tBTAPP_PR_READER *r, const char *item, UINT16 *v) {
  INT32 i;
  if (!btapp_pr_extract_int(r, item, &i)) return false;
  *v = static_cast<UINT16>(i);
  return true;
}
// Returns true for a null string too, with present false and dst empty, so callers need both
// results to tell null from failure.
bool btapp_pr_extract_string(tBTAPP_PR_READER *r, const char *item, char *dst, size_t cap, bool *present) {
  INT32 n;
  *present = false;
  if (cap > 0) dst[0] = '\0';
  if (!btapp_pr_extract_int(r, item, &n)) return false;
  if (n == 0) return true;
  // The sign is tested before the casts, where a negative length would turn into a huge one. A
  // string too long for dst is refused, not cut.
  if (n < 0 || static_cast<size_t>(n) > r->len - r->pos || static_cast<size_t>(n) > cap) {
    PR_ERR("ExtractBulkString: %s length %d, %zu bytes left, room %zu: dropped", item, n, r->len - r->pos, cap);
    r->bad = item;
    return false;
  }
  // Cannot fail here, as the length has just been checked against the bytes left.
  const UINT8 *p = take(r, item, static_cast<size_t>(n));
  std::memcpy(dst, p, static_cast<size_t>(n));
  // The last byte is overwritten, so dst ends in a zero even if the sender left it out.
  dst[n - 1] = '\0';
  *present = true;
  return true;
}
bool btapp_pr_extract_fixed(tBTAPP_PR_READER *r, const char *item, UINT8 *dst, UINT32 n) {
  INT32 found;
  if (!btapp_pr_extract_int(r, item, &found)) return false;
  // The length on the wire must match exactly; a shorter or longer array fails the whole request.
  if (found != static_cast<INT32>(n)) {
    PR_ERR("ExtractBulkFixedByteArray: Required %d, Found %d", static_cast<int>(n), found);
    r->bad = item;
    return false;
  }
  const UINT8 *p = take(r, item, n);
  if (p == nullptr) return false;
  std::memcpy(dst, p, n);
  return true;
}

// ---- Record images
void btapp_pr_put_image_parms(UINT8 out[BTAPP_PR_IMAGE_PARMS_LEN], const tBTA_PR_IMAGE_PARMS &p) {
  std::memset(out, 0, BTAPP_PR_IMAGE_PARMS_LEN);
  put32(out, p.size);
  put16(out + 4, p.width);
  put16(out + 6, p.height);
  put16(out + 8, p.width2);
  put16(out + 10, p.height2);
  out[12] = p.encoding;
  out[13] = p.transform;
}
// Offsets mirror btapp_pr_put_image_parms; change both together.
void btapp_pr_get_image_parms(const UINT8 in[BTAPP_PR_IMAGE_PARMS_LEN], tBTA_PR_IMAGE_PARMS *p) {
  p->size = get32(in);
  p->width = get16(in + 4);
  p->height = get16(in + 6);
  p->width2 = get16(in + 8);
  p->height2 = get16(in + 10);
  p->encoding = in[12];
  p->transform = in[13];
}
// The wire layout is set by these offsets and not by the struct's own padding.
// btapp_pr_get_job_parms reads the same ones.
void btapp_pr_put_job_parms(UINT8 out[BTAPP_PR_JOB_PARMS_LEN], const tBTA_PR_BP_PARAMS &p) {
  std::memset(out, 0, BTAPP_PR_JOB_PARMS_LEN);
  put32(out, p.copies);
  put32(out + 4, p.number_up);
  put_text(out + 8, p.media_size, sizeof p.media_size);
  put16(out + 40, p.media_type);
  put16(out + 42, p.orientation);
  put16(out + 44, p.sides);
  put16(out + 46, p.quality);
  out[48] = p.use_ref_obj;
  out[49] = p.precise_job;
}
void btapp_pr_get_job_parms(const UINT8 in[BTAPP_PR_JOB_PARMS_LEN], tBTA_PR_BP_PARAMS *p) {
  p->copies = get32(in);
  p->number_up = get32(in + 4);
  std::memcpy(p->media_size, in + 8, sizeof p->media_size);
  // The field comes from the message and may lack a terminator.
  p->media_size[sizeof p->media_size - 1] = '\0';
  p->media_type = get16(in + 40);
  p->orientation = get16(in + 42);
  p->sides = get16(in + 44);
  p->quality = get16(in + 46);
  p->use_ref_obj = in[48];
  p->precise_job = in[49];
}

// Works in two passes: it first decides how many entries and nodes fit the space left, then writes
// the records with flags and counts that match. The writing order is the union, the imaging block
// with its formats, then the printing block with its strings and lists.
void btapp_pr_append_caps(tBTAPP_PR_WRITER *w, const tBTA_PR_CAPS *c, const tBTAPP_PR_LISTS *lists) {
  static const tBTAPP_PR_LISTS none;
  // A missing set of lists is treated as three empty ones.
  if (lists == nullptr) lists = &none;
  const tBIP_IMAGING_CAPS *bi = static_cast<const tBIP_IMAGING_CAPS *>(c->p_bi_caps);
  const tBTA_PR_BP_ATTR *bp = c->p_bp_attr;
  size_t n_img = 0, n_att = 0;
  if (bi != nullptr) {
    // A count without its array is taken as 0, so the loops below never follow a null pointer.
    n_img = bi->p_img_fmts != nullptr ? bi->num_img_fmts : 0;
    n_att = bi->p_att_fmts != nullptr ? bi->num_att_fmts : 0;
  }
  const std::vector<std::string> *lst[3] = {&lists->doc_formats, &lists->media_sizes, &lists->image_formats};

  // What fits after the fixed parts is kept in wire order, whole entries and nodes only.
  size_t need = BTAPP_PR_UNION_LEN + (bi != nullptr ? BTAPP_PR_BI_CAPS_LEN : 0);
  // The 8 * 4 is the eight empty loaded-media strings written further down, each just a four-byte
  // length.
  if (bp != nullptr) need += BTAPP_PR_BP_ATTR_LEN + 8 * 4 + str_wire_len(bp->p_name) + str_wire_len(bp->p_location);
  size_t room = w->cap - std::min(w->cap, w->len);
  // If even the fixed parts do not fit, no entry is kept, and the writes below then mark the
  // writer as full.
  room = need <= room ? room - need : 0;
  // Takes as many whole entries as fit and charges them to room: with 100 bytes left and entries
  // of 24, four are kept and 4 bytes remain.
  auto keep = [&room](size_t n, size_t each) {
    const size_t k = std::min(n, room / each);
    room -= k * each;
    return k;
  };
  const size_t k_img = keep(n_img, BTAPP_PR_IMG_FMT_LEN), k_att = keep(n_att, BTAPP_PR_ATT_FMT_LEN);
  size_t k_lst[3] = {0, 0, 0};
  // Once an entry has been left out, no list node is kept after it, even a small one that would
  // fit.
  bool cut = k_img < n_img || k_att < n_att;
  for (int l = 0; l < 3 && bp != nullptr; ++l) {
    for (const std::string &s : *lst[l]) {
      const size_t each = BTAPP_PR_NODE_LEN + str_wire_len(s.c_str());
      if (cut || each > room) {
        cut = true;
        break;
      }
      room -= each;
      ++k_lst[l];
    }
    if (k_lst[l] < lst[l]->size()) cut = true;
  }
  if (cut)
    PR_ERR("%s: capabilities cut to fit a message: %zu/%zu image formats, %zu/%zu attachment formats, "
           "nodes %zu/%zu %zu/%zu %zu/%zu",
           "btapp_pr_append_caps", k_img, n_img, k_att, n_att, k_lst[0], lst[0]->size(), k_lst[1], lst[1]->size(),
           k_lst[2], lst[2]->size());

  UINT8 u[BTAPP_PR_UNION_LEN] = {};
  put32(u, c->services);
  put32(u + 4, c->bpp_formats);
  put32(u + 8, c->opp_formats);
  put16(u + 12, c->bi_features);
  // These two flags tell the reader whether the imaging and printing blocks follow.
  put32(u + 16, bi != nullptr ? 1 : 0);
  put32(u + 20, bp != nullptr ? 1 : 0);
  write(w, u, sizeof u);

  if (bi == nullptr) {
    PR_LOG("No BIP Attributes detected");
  } else {
    UINT8 b[BTAPP_PR_BI_CAPS_LEN] = {};
    put_desc(b, bi->preferred);
    // Flags and counts come from what is kept, not from what the printer reported, so the reader
    // expects just the entries written below.
    put32(b + 24, k_img > 0 ? 1 : 0);
    put32(b + 28, k_att > 0 ? 1 : 0);
    b[32] = bi->filter_created;
    b[33] = bi->filter_modified;
    b[34] = bi->filter_encoding;
    b[35] = bi->filter_pixel;
    b[36] = bi->present;
    b[37] = static_cast<UINT8>(k_img);
    b[38] = static_cast<UINT8>(k_att);
    b[39] = bi->dpof_standard;
    b[40] = bi->dpof_index;
    b[41] = bi->dpof_multiple;
    b[42] = bi->dpof_specific_size;
    b[43] = bi->dpof_number_sets;
    b[44] = bi->dpof_char_stamp;
    b[45] = bi->dpof_trimming;
    // Also set when entries were dropped here, so the receiver can tell that the lists are
    // incomplete.
    b[46] = static_cast<UINT8>(bi->truncated || k_img < n_img || k_att < n_att);
    write(w, b, sizeof b);
    for (size_t i = 0; i < k_img; ++i) {
      UINT8 f[BTAPP_PR_IMG_FMT_LEN];
      put_desc(f, bi->p_img_fmts[i]);
      write(w, f, sizeof f);
    }
    for (size_t i = 0; i < k_att; ++i) {
      UINT8 f[BTAPP_PR_ATT_FMT_LEN];
      put_text(f, bi->p_att_fmts[i].content_type, BIP_CONTENT_TYPE_SIZE);
      put_text(f + BIP_CONTENT_TYPE_SIZE, bi->p_att_fmts[i].charset, BIP_CHARSET_SIZE);
      write(w, f, sizeof f);
    }
  }

  if (bp == nullptr) {
    PR_LOG("No BPP Attributes detected");
    return;
  }
  UINT8 a[BTAPP_PR_BP_ATTR_LEN] = {};
  a[0] = bp->result;
  put16(a + 2, bp->op_status);
  put32(a + 4, bp->max_copies);
  put32(a + 8, bp->max_number_up);
  put32(a + 12, bp->queued_jobs);
  put32(a + 16, bp->text_width);
  put32(a + 20, bp->text_height);
  put32(a + 24, bp->num_ld_media);
  put32(a + 28, bp->media_types[0]);
  put32(a + 32, bp->media_types[1]);
  std::memcpy(a + 36, bp->char_rep, sizeof bp->char_rep);
  // The length is limited before it is used for the copy and sent, so both agree.
  const UINT16 id_len = std::min<UINT16>(bp->id_1284.len, BTA_PR_1284_MAX);
  put16(a + 52, id_len);
  std::memcpy(a + 54, bp->id_1284.str, id_len);
  put32(a + 356, bp->p_name != nullptr ? 1 : 0);
  put32(a + 360, bp->p_location != nullptr ? 1 : 0);
  for (int i = 0; i < BTA_PR_MAX_LD_MEDIA; ++i) put32(a + 364 + 8 * i, bp->ld_media[i][0]);  // no texts kept
  put16(a + 428, bp->state);
  put16(a + 430, bp->state_reason);
  put16(a + 432, bp->sides);
  put16(a + 434, bp->qualities);
  put16(a + 436, bp->orientations);
  a[438] = bp->color;
  a[439] = bp->enhanced_layout;
  for (int l = 0; l < 3; ++l) put32(a + 440 + 4 * l, k_lst[l] > 0 ? 1 : 0);
  write(w, a, sizeof a);
  // One null string for each loaded-media slot, matching the space reserved for them above.
  for (int i = 0; i < BTA_PR_MAX_LD_MEDIA; ++i) btapp_pr_append_string(w, nullptr);
  btapp_pr_append_string(w, bp->p_name);
  btapp_pr_append_string(w, bp->p_location);
  for (int l = 0; l < 3; ++l) {
    for (size_t i = 0; i < k_lst[l]; ++i) {
      UINT8 node[BTAPP_PR_NODE_LEN];
      // The first word says whether another node follows, the second that a string does. Three
      // nodes carry 1, 1 and 0 in the first word, so no count is sent.
      put32(node, i + 1 < k_lst[l] ? 1 : 0);
      put32(node + 4, 1);
      write(w, node, sizeof node);
      btapp_pr_append_string(w, (*lst[l])[i].c_str());
    }
  }
}

void btapp_pr_append_auth(tBTAPP_PR_WRITER *w, const tBTA_PR_AUTH *a) {
  UINT8 u[BTAPP_PR_UNION_LEN] = {};
  const bool realm = a->p_realm != nullptr;
  put32(u, realm ? 1 : 0);
  // Without a realm the length is sent as 0, whatever realm_len holds.
  u[4] = realm ? a->realm_len : 0;
  u[5] = a->realm_charset;
  u[6] = a->userid_required;
  write(w, u, sizeof u);
  // Written even without a realm, as a bare length of 0, so the layout stays the same.
  btapp_pr_append_fixed(w, a->p_realm, realm ? a->realm_len : 0);
}

void btapp_pr_append_get_obj(tBTAPP_PR_WRITER *w, const void *p_ref_obj) {
  // The client hands the request as an opaque record: only its presence goes out.
  UINT8 u[BTAPP_PR_UNION_LEN] = {};
  put32(u, p_ref_obj != nullptr ? 1 : 0);
  write(w, u, sizeof u);
  // The null string keeps a string item in place after the record.
  btapp_pr_append_string(w, nullptr);
}

size_t btapp_pr_encode_evt(tBTA_PR_EVT event, const tBTA_PR *p_data, const tBTAPP_PR_LISTS *lists, uint8_t *out,
                           size_t cap, uint16_t *msg_id) {
  static const tBTA_PR zero{};
  // A zeroed record stands in for missing data, so the cases below need no null checks.
  if (p_data == nullptr) p_data = &zero;
  tBTAPP_PR_WRITER w{out, cap, 0, false};
  switch (event) {
    // An event without parameters returns length 0 like a failure does; callers tell them apart by
    // msg_id, which is 0 only when nothing is to be sent.
    case BTA_PR_ENABLE_EVT: *msg_id = VEXIF_PR_ENABLE_EVT; break;
    case BTA_PR_OPEN_EVT:
      *msg_id = VEXIF_PR_OPEN_EVT;
      btapp_pr_append_byte(&w, p_data->service);
      break;
    case BTA_PR_PROGRESS_EVT: {
      *msg_id = VEXIF_PR_PROGRESS_EVT;
      UINT8 b[8];
      put32(b, p_data->prog.obj_size);
      put32(b + 4, p_data->prog.bytes);
      write(&w, b, sizeof b);
      break;
    }
    case BTA_PR_CLOSE_EVT:
      *msg_id = VEXIF_PR_CLOSE_EVT;
      btapp_pr_append_byte(&w, p_data->status);
      break;
    case BTA_PR_GETCAPS_EVT:
      *msg_id = VEXIF_PR_GETCAPS_EVT;
      btapp_pr_append_caps(&w, &p_data->caps, lists);
      break;
    case BTA_PR_AUTH_EVT:
      *msg_id = VEXIF_PR_AUTH_EVT;
      btapp_pr_append_auth(&w, &p_data->auth);
      break;
    case BTA_PR_THUMBNAIL_EVT: *msg_id = VEXIF_PR_THUMBNAIL_EVT; break;
    case BTA_PR_PARTIAL_IMAGE_EVT: {
      *msg_id = VEXIF_PR_PARTIAL_IMAGE_EVT;
      UINT8 u[BTAPP_PR_UNION_LEN] = {};
      // Only the presence of a name goes out, not its text.
      put32(u, p_data->p_name != nullptr ? 1 : 0);
      write(&w, u, sizeof u);
      break;
    }
    case BTA_PR_REF_OBJ_EVT:
      *msg_id = VEXIF_PR_GET_OBJ_EVT;
      btapp_pr_append_get_obj(&w, p_data->p_ref_obj);
      break;
    case BTA_PR_BP_DOC_CMPL_EVT:
      *msg_id = VEXIF_PR_BP_DOC_CMPL_EVT;
      btapp_pr_append_byte(&w, p_data->status);
      break;
    case BTA_PR_BP_JOB_STATUS_EVT: {
      *msg_id = VEXIF_PR_JOB_STATUS_EVT;
      UINT8 b[6];
      put16(b, p_data->job.job_state);
      put16(b + 2, p_data->job.pr_state);
      put16(b + 4, p_data->job.pr_state_reason);
      write(&w, b, sizeof b);
      break;
    }
    default:
      *msg_id = 0;
      return 0;
  }
  // Tested once after all the writes: a message that did not fit is dropped whole, never sent in
  // part.
  if (w.full) {
    PR_ERR("%s: event %d does not fit %zu bytes: dropped", "btui_pr_cback", event, cap);
    *msg_id = 0;
    return 0;
  }
  return w.len;
}

// ---- The digest
void btui_act_get_printer_caps_cback(const tBTA_PR_CAPS *c, const tBTAPP_PR_LISTS *lists) {
  static const tBTAPP_PR_LISTS none;
  if (lists == nullptr) lists = &none;
  BTAPP_GLUE_LOCK();
  tBTUI_PR_CB &cb = btui_pr_cb;
  // Only the first capabilities event after a request is digested. Others leave the control block
  // alone, though the caller still sends them on.
  if (!cb.caps_requested) return;
  cb.caps_requested = 0;
  cb.services = c->services;
  cb.num_mime = 0;
  std::memset(cb.mime, 0, sizeof cb.mime);
  // Skips a type already listed, such as the one the table holds twice, and ignores new ones when
  // the array is full.
  auto add_mime = [&cb](const char *t) {
    for (int i = 0; i < cb.num_mime; ++i)
      if (std::strcmp(cb.mime[i], t) == 0) return;
    if (cb.num_mime >= BTAPP_PR_MIME_MAX) return;
    snprintf(cb.mime[cb.num_mime++], BTAPP_PR_MIME_LEN, "%s", t);
  };
  // Table entry n is document format n + 1 of the client's format masks.
  UINT32 formats = c->bpp_formats | c->opp_formats;
  // With bits 1 and 6 set (0x42), entries 0 and 5 are added: text/x-vcard and text/plain.
  for (int n = 0; n < 10; ++n)
    if (formats & (1u << (n + 1))) add_mime(btapp_pr_type_tbl[n]);

  const tBIP_IMAGING_CAPS *bi = static_cast<const tBIP_IMAGING_CAPS *>(c->p_bi_caps);
  cb.has_bi_caps = bi != nullptr;
  cb.bi_caps = tBIP_IMAGING_CAPS{};
  std::memset(cb.img_fmts, 0, sizeof cb.img_fmts);
  std::memset(cb.att_fmts, 0, sizeof cb.att_fmts);
  if (bi != nullptr) {
    // The copied record still points at the event's own arrays, so both format lists are copied as
    // well and the pointers set to the copies. Counts are cut to the size of those arrays.
    cb.bi_caps = *bi;
    const int ni = bi->p_img_fmts != nullptr ? std::min<int>(bi->num_img_fmts, BTAPP_PR_CAPS_MAX_FMTS) : 0;
    const int na = bi->p_att_fmts != nullptr ? std::min<int>(bi->num_att_fmts, BTAPP_PR_CAPS_MAX_FMTS) : 0;
    for (int i = 0; i < ni; ++i) cb.img_fmts[i] = bi->p_img_fmts[i];
    for (int i = 0; i < na; ++i) cb.att_fmts[i] = bi->p_att_fmts[i];
    cb.bi_caps.num_img_fmts = static_cast<UINT8>(ni);
    cb.bi_caps.num_att_fmts = static_cast<UINT8>(na);
    cb.bi_caps.p_img_fmts = cb.img_fmts;
    cb.bi_caps.p_att_fmts = cb.att_fmts;
  } else {
    // Without imaging capabilities the BIP services are taken out of the digest, even if the
    // event's mask names them.
    cb.services &= ~BTA_PR_BIP_SERVICE_MASK;
  }

  tBTAPP_PR_DEFAULTS &d = cb.defaults;
  // Set before the printing attributes are looked at, so a printer that fails or reports none
  // still leaves usable defaults.
  d = tBTAPP_PR_DEFAULTS{1, 1, 16, 32, 16, 0, {}, 0, 0};
  const tBTA_PR_BP_ATTR *bp = c->p_bp_attr;
  cb.has_bp_attr = false;
  if (bp != nullptr && bp->result != 0) {
    PR_ERR("BPP Capabilities FAILED: bpp code 0x%04x", bp->op_status);
  } else if (bp != nullptr) {
    cb.has_bp_attr = true;
    cb.bp_attr = *bp;
    // These texts belong to the event, so the copy must not keep pointers to them.
    cb.bp_attr.p_name = nullptr;
    cb.bp_attr.p_location = nullptr;
    PR_LOG("BPP printer: max copies %u, number up %u, queued jobs %u, state %u, media loaded %u",
           bp->max_copies, bp->max_number_up, bp->queued_jobs, bp->state, bp->num_ld_media);
    for (const std::string &f : lists->doc_formats) {
      for (int n = 0; n < 10; ++n) {
        const char *t = btapp_pr_type_tbl[n];
        // Compares only the start, so "text/x-vcard:3.0" matches "text/x-vcard". The first match
        // in the table ends the search, so a type listed twice sets only its lower bit.
        if (f.compare(0, std::strlen(t), t) != 0) continue;
        formats |= 1u << (n + 1);
        add_mime(t);
        break;
      }
    }
    // The first word gives bits 0 to 31 and the second bits 32 to 63.
    const uint64_t types = static_cast<uint64_t>(bp->media_types[0]) | (static_cast<uint64_t>(bp->media_types[1]) << 32);
    // The highest bit set wins and is stored less one: with bits 3 and 5 set, media_type becomes
    // 4. If no bit from 2 to 34 is set, the default stays.
    for (int n = 34; n >= 2; --n)
      if (types & (uint64_t{1} << n)) {
        d.media_type = static_cast<UINT16>(n - 1);
        break;
      }
    const std::string *size = nullptr;
    // Takes the first size whose name holds both parts, else the first size in the list. With no
    // sizes at all media_size stays empty.
    for (const std::string &s : lists->media_sizes)
      if (s.find("na_index") != std::string::npos && s.find("4x6") != std::string::npos) {
        size = &s;
        break;
      }
    if (size == nullptr && !lists->media_sizes.empty()) size = &lists->media_sizes.front();
    if (size != nullptr) snprintf(d.media_size, sizeof d.media_size, "%s", size->c_str());
  }
  // Stored last because the document list may have added bits to the two masks.
  cb.formats = formats;
}

// ---- Events
void btui_pr_cback_lists(tBTA_PR_EVT event, tBTA_PR *p_data, const tBTAPP_PR_LISTS *lists) {
  if (p_data != nullptr) {
    // Done before the event is sent, so a print request made in reply finds the new defaults.
    if (event == BTA_PR_GETCAPS_EVT) btui_act_get_printer_caps_cback(&p_data->caps, lists);
    if (event == BTA_PR_PROGRESS_EVT) {
      BTAPP_GLUE_LOCK();
      btui_pr_cb.bytes_printed = p_data->prog.bytes;
    }
  }
  uint8_t buf[VEXIF_TX_MAX_PARAMS];
  uint16_t id = 0;
  const size_t n = btapp_pr_encode_evt(event, p_data, lists, buf, sizeof buf, &id);
  // The id decides, not the length, since some events carry no parameters.
  if (id == 0) {
    PR_ERR("%s: event %d not sent", "btui_pr_cback", event);
    return;
  }
  int h;
  {
    BTAPP_GLUE_LOCK();
    // Copied out so that the send runs without the lock.
    h = btui_pr_cb.handle;
  }
  PR_LOG("%s: event %d, 0x%04x, %zu bytes", "btui_pr_cback", event, id, n);
  if (p_ops->ctrl_send(h, SUB_PR, id, buf, static_cast<int>(n)) != 0)
    PR_ERR("%s: sending 0x%04x failed", "btui_pr_cback", id);
}
void btui_pr_cback(tBTA_PR_EVT event, tBTA_PR *p_data) { btui_pr_cback_lists(event, p_data, nullptr); }

// ---- Requests
const tBTAPP_PR_OPS btapp_pr_real_ops = {
    VEX_IF_ServerInit, register_sub,      VEX_IF_CtrlSend,  BTA_PrEnable, BTA_PrDisable,
    BTA_PrGetCaps,     BTA_PrAuthRsp,     BTA_PrPrint,      BTA_PrPartialImageRsp,
    BTA_PrRefObjRsp,   BTA_PrAbort,       BTA_PrCancelBpStatus,
};
// The pointer is kept, not the table, which must therefore outlive its use. Null goes back to the
// real functions.
void btapp_pr_set_ops(const tBTAPP_PR_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_pr_real_ops; }

void btapp_pr_init(void) {
  {
    BTAPP_GLUE_LOCK();
    btui_pr_cb = tBTUI_PR_CB{};
    // Marks the block as unregistered until the call below has filled in a handle.
    btui_pr_cb.handle = -1;
  }
  p_ops->server_init();
  int h = -1;
  // Registers into a local, because the call is made without the lock; the handle is then
  // published under it.
  const int r = p_ops->register_sub(&h, SUB_PR, btapp_pr_on_rx_ctrl);
  {
    BTAPP_GLUE_LOCK();
    btui_pr_cb.handle = h;
  }
  PR_LOG("Registered IFS (res = %d)", r);
}

void btapp_pr_on_rx_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "btapp_pr_on_rx_ctrl";
  // A bad length or a missing buffer counts as an empty message, so the first item fails and the
  // request is dropped with a log line.
  if (len < 0 || (params == nullptr && len > 0)) len = 0;
  tBTAPP_PR_READER r{params, static_cast<size_t>(len), 0, nullptr};
  // Called once the reader has failed; names the item that stopped it.
  auto dropped = [&](const char *name) {
    PR_ERR("%s: %s: %s missing or malformed, request dropped", fn, name, r.bad != nullptr ? r.bad : "an item");
  };
  switch (msg_id) {
    case VEXIF_PR_ENABLE: {
      {
        BTAPP_GLUE_LOCK();
        // Set, and the counters cleared, before the client is enabled, so its first events meet a
        // fresh state.
        btui_pr_cb.enabled = 1;
        btui_pr_cb.bytes_printed = 0;
        btui_pr_cb.abort = 0;
      }
      PR_LOG("%s: VEXIF_PR_ENABLE", fn);
      p_ops->enable(0, btui_pr_cback, 0);
      break;
    }
    case VEXIF_PR_DISABLE:
      PR_LOG("%s: VEXIF_PR_DISABLE", fn);
      {
        BTAPP_GLUE_LOCK();
        btui_pr_cb.enabled = 0;
      }
      p_ops->disable();
      break;
    case VEXIF_PR_GET_CAPS: {
      BD_ADDR a;
      INT32 services;
      // Items must be read in the order they were sent, since only their position tells them
      // apart.
      if (!btapp_pr_extract_fixed(&r, "printer address", a, BD_ADDR_LEN) ||
          !btapp_pr_extract_int(&r, "service mask", &services)) {
        dropped("VEXIF_PR_GET_CAPS");
        return;
      }
      {
        BTAPP_GLUE_LOCK();
        // Must be set before the call: the answer comes on another task, and the digest ignores an
        // answer nobody asked for. A malformed request does not set it.
        btui_pr_cb.caps_requested = 1;
      }
      PR_LOG("%s: VEXIF_PR_GET_CAPS %02x-%02x-%02x-%02x-%02x-%02x services 0x%04x", fn, a[0], a[1], a[2], a[3], a[4],
             a[5], static_cast<UINT32>(services));
      p_ops->get_caps(a, static_cast<UINT32>(services));
      break;
    }
    case VEXIF_PR_AUTH_RSP: {
      char password[BTAPP_PR_STR_MAX * 2], user[BTAPP_PR_STR_MAX * 2];
      bool has_pw, has_user;
      if (!btapp_pr_extract_string(&r, "password", password, sizeof password, &has_pw) ||
          !btapp_pr_extract_string(&r, "user id", user, sizeof user, &has_user)) {
        dropped("VEXIF_PR_AUTH_RSP");
        return;
      }
      // The password never reaches the log.
      PR_LOG("%s: VEXIF_PR_AUTH_RSP user id \"%s\"", fn, user);
      // An absent string is passed as null and an empty one as "", which keeps the difference the
      // encoding makes.
      p_ops->auth_rsp(has_pw ? password : nullptr, has_user ? user : nullptr);
      std::memset(password, 0, sizeof password);
      break;
    }
    case VEXIF_PR_PRINT: {
      BD_ADDR a;
      INT32 services, unused, has_img, has_job;
      UINT8 format;
      char mime[BTAPP_PR_STR_MAX * 2], path[BTAPP_PR_PATH_LEN];
      bool has_mime, has_path;
      tBTA_PR_IMAGE_PARMS img{};
      tBTA_PR_BP_PARAMS job{};
      // The chain stops at the first item that fails, so the outputs after it stay unset and must
      // not be read unless ok holds.
      bool ok = btapp_pr_extract_fixed(&r, "printer address", a, BD_ADDR_LEN) &&
                btapp_pr_extract_int(&r, "service mask", &services) &&
                btapp_pr_extract_byte(&r, "document format", &format) &&
                btapp_pr_extract_string(&r, "MIME type", mime, sizeof mime, &has_mime) &&
                btapp_pr_extract_string(&r, "file path", path, sizeof path, &has_path) &&
                btapp_pr_extract_int(&r, "reserved integer", &unused) &&
                btapp_pr_extract_int(&r, "image parameters flag", &has_img);
      // The record follows only when its flag is nonzero. It has a fixed size and no length in
      // front, so it is taken directly.
      if (ok && has_img) {
        const UINT8 *p = take(&r, "image parameters", BTAPP_PR_IMAGE_PARMS_LEN);
        ok = p != nullptr;
        if (ok) btapp_pr_get_image_parms(p, &img);
      }
      // has_job is filled in only if everything before it was read, which is why the test below
      // checks ok first.
      ok = ok && btapp_pr_extract_int(&r, "job parameters flag", &has_job);
      if (ok && has_job) {
        const UINT8 *p = take(&r, "job parameters", BTAPP_PR_JOB_PARMS_LEN);
        ok = p != nullptr;
        if (ok) btapp_pr_get_job_parms(p, &job);
      }
      if (!ok) {
        dropped("VEXIF_PR_PRINT");
        return;
      }
      PR_LOG("Address:  %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
      PR_LOG("Services: 0x%04x", static_cast<UINT32>(services));
      PR_LOG("Format:   %d", format);
      PR_LOG("MIME:     %s", has_mime ? mime : "(none)");
      PR_LOG("File:     %s", has_path ? path : "(none)");
      PR_LOG("Image:    %s, Job: %s", has_img ? "yes" : "no", has_job ? "yes" : "no");
      {
        BTAPP_GLUE_LOCK();
        // Cleared before the job starts, so its first progress event is not overwritten.
        btui_pr_cb.bytes_printed = 0;
        btui_pr_cb.abort = 0;
      }
      // Absent items go as null. The buffers and records are locals, gone once this handler
      // returns.
      p_ops->print(a, static_cast<UINT32>(services), format, has_mime ? mime : nullptr, has_path ? path : nullptr,
                   has_img ? &img : nullptr, has_job ? &job : nullptr);
      break;
    }
    // Both replies carry a single path and differ only in the client function they reach.
    case VEXIF_PR_PARTIAL_IMAGE_RSP:
    case VEXIF_PR_REF_OBJ_RSP: {
      const char *name = msg_id == VEXIF_PR_REF_OBJ_RSP ? "VEXIF_PR_REF_OBJ_RSP" : "VEXIF_PR_PARTIAL_IMAGE_RSP";
      char path[BTAPP_PR_PATH_LEN];
      bool has;
      if (!btapp_pr_extract_string(&r, "path", path, sizeof path, &has)) {
        dropped(name);
        return;
      }
      PR_LOG("%s: %s %s", fn, name, has ? path : "(none)");
      if (msg_id == VEXIF_PR_REF_OBJ_RSP)
        p_ops->ref_obj_rsp(has ? path : nullptr);
      else
        p_ops->partial_image_rsp(has ? path : nullptr);
      break;
    }
    case VEXIF_PR_ABORT:
      PR_LOG("%s: VEXIF_PR_ABORT", fn);
      {
        BTAPP_GLUE_LOCK();
        // Set before the client is told, so the mark is there when the events of the abort arrive.
        btui_pr_cb.abort = 1;
      }
      p_ops->abort();
      break;
    case VEXIF_PR_CANCEL_BP_STATUS:
      PR_LOG("%s: VEXIF_PR_CANCEL_BP_STATUS", fn);
      p_ops->cancel_bp_status();
      break;
    // Accepted without any action or reply, which keeps them out of the error log below.
    case VEXIF_PR_CARD_TO_XHTML:
    case VEXIF_PR_CAL_TO_XHTML:
    case VEXIF_PR_NOTE_TO_XHTML:
      break;
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED:
      PR_LOG("%s: framework client %s", fn, msg_id == VEXIF_SUBSYSTEM_ATTACHED ? "attached" : "detached");
      break;
    default:
      PR_ERR("%s: Command not supported (%d)", fn, msg_id);
      break;
  }
}
