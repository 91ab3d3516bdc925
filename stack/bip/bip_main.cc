// The imaging layer's control block, its trace level, and the OBEX header routines both
// role sides share: application parameters, the Image Handle header and the XML trace.
#include <cstring>

#include "bip_int.h"
#include "btu_ext.h"
#include "obx_api.h"

tBIP_CB bip_cb = {BT_TRACE_LEVEL_WARNING};

// interim: the imaging roles are not built yet; their messages do nothing (the BTU task frees
// the message).
void bip_proc_btu_event(BT_HDR *) {}

uint8_t BIP_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) bip_cb.trace_level = level;
  return bip_cb.trace_level;
}

const uint8_t bip_aph_len[BIP_APH_MAX_TAG + 1] = {0, 2, 2, 1, 4, 4, 4, 1, 1, 16, 1};

uint8_t bip_int_read_app_params(BT_HDR *p_pkt, const uint8_t *tags, uint8_t **p_vals) {
  uint8_t want = 0;
  while (tags && tags[want]) p_vals[want++] = nullptr;
  uint8_t *p = nullptr;
  uint16_t len = 0;
  if (want == 0 || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || len == 0) return 0;
  uint8_t found = 0;
  // Each item is tag, length, value; the length is checked against the header before the
  // value is looked at, and against the tag's own size.
  for (uint16_t at = 0; at + 2 <= len;) {
    uint8_t tag = p[at], n = p[at + 1];
    if (at + 2 + n > len) {
      BIP_TRACE_WARNING("bip app params: item 0x%x of %d bytes runs past the header", tag, n);
      break;
    }
    if (tag == 0 || tag > BIP_APH_MAX_TAG || n != bip_aph_len[tag]) {
      BIP_TRACE_WARNING("bip app params: item 0x%x of %d bytes skipped", tag, n);
    } else {
      for (uint8_t i = 0; i < want; i++)
        if (tags[i] == tag && p_vals[i] == nullptr) {
          p_vals[i] = p + at + 2;
          found++;
        }
    }
    at = static_cast<uint16_t>(at + 2 + n);
  }
  return found;
}

uint32_t bip_int_app_param_value(const uint8_t *p, uint8_t tag) {
  if (p == nullptr || tag == 0 || tag > BIP_APH_MAX_TAG) return 0;
  uint32_t v = 0;
  uint8_t n = bip_aph_len[tag];
  if (n > 4) return 0;
  for (uint8_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

void bip_copy_text(char *dst, size_t size, const char *src, size_t len) {
  if (size == 0) return;
  if (src == nullptr) len = 0;
  if (len > size - 1) len = size - 1;
  if (len) memcpy(dst, src, len);
  dst[len] = '\0';
}

void bip_int_read_img_hdl_hdr(BT_HDR *p_pkt, tBIP_IMG_HDL out) {
  out[0] = '\0';
  uint16_t w[BIP_IMG_HDL_SIZE];
  uint16_t units = BIP_IMG_HDL_SIZE;
  if (!OBX_ReadUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, &units)) return;
  size_t n = 0;
  while (n < units && n < BIP_IMG_HDL_SIZE - 1 && w[n] != 0) {
    out[n] = w[n] < 0x80 ? static_cast<char>(w[n]) : '?';
    n++;
  }
  out[n] = '\0';
}

BOOLEAN bip_int_add_img_hdl_hdr(BT_HDR *p_pkt, const char *p_handle) {
  uint16_t w[BIP_IMG_HDL_SIZE] = {0};
  uint16_t units = 1;
  if (p_handle && p_handle[0]) {
    size_t n = strnlen(p_handle, BIP_IMG_HDL_SIZE - 1);
    for (size_t i = 0; i < n; i++) w[i] = static_cast<uint8_t>(p_handle[i]);
    units = static_cast<uint16_t>(n + 1);
  }
  return OBX_AddUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, units);
}

void bip_int_trace_xml(const char *p_text, uint16_t len) {
  if (bip_cb.trace_level <= BT_TRACE_LEVEL_DEBUG || p_text == nullptr) return;
  LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "bip_int_trace_xml x%p, %d, x%p",
         static_cast<const void *>(p_text), len, static_cast<const void *>(p_text + len));
  uint16_t start = 0;
  for (uint16_t i = 0; i < len; i++)
    if (p_text[i] == '\n') {
      LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "%.*s", i - start, p_text + start);
      start = static_cast<uint16_t>(i + 1);
    }
}

// ---- Services and operations --------------------------------------------------------------
const tBIP_TARGET_SERVER bip_target_servers[BIP_NUM_SERVICES] = {
    {{0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E}, 0xF},
    {{0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x10},
    {{0x92, 0x35, 0x33, 0x50, 0x46, 0x09, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x20},
    {{0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x40},
    {{0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x80},
    {{0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x100},
    {{0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34}, 0},
    {{0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34}, 0},
};

const uint32_t bip_ir_max_funcs[BIP_NUM_SERVICES] = {0x0000F, 0x007E1, 0x10801, 0x12000, 0x041C0, 0x0003B, 0x01000, 0x007E1};
const uint32_t bip_rr_max_funcs[BIP_NUM_SERVICES] = {0x0000F, 0x007E1, 0x10801, 0x12000, 0x041C0, 0x0003B, 0x01000, 0x007E1};

namespace {

constexpr uint8_t N = BIP_EVT_NONE;
// Row = operation - 1, ended by a row without a Type.
constexpr tBIP_GET_OP bip_get_op_array[] = {
    {"x-bt/img-capabilities", BIP_FN_GET_CAPS, 10, 8, 8, 10},
    {"x-bt/img-listing", BIP_FN_GET_IMG_LIST, 11, 9, 9, 11},
    {"x-bt/img-properties", BIP_FN_GET_IMG_PROPS, 12, 10, 10, 12},
    {"x-bt/img-img", BIP_FN_GET_IMAGE, 13, 11, 11, 13},
    {"x-bt/img-thm", BIP_FN_GET_LINKED_THM, 14, 12, 12, 14},
    {"x-bt/img-attachment", BIP_FN_GET_LINKED_ATT, 15, 13, 13, 15},
    {"x-bt/img-partial", BIP_FN_GET_PARTIAL, N, 14, N, 16},
    {"x-bt/img-monitoring", BIP_FN_GET_MONITORING, 16, N, 16, N},
    {"x-bt/img-status", BIP_FN_GET_STATUS, 17, N, 17, N},
    {nullptr, 0, N, N, N, N},
};
// Row = operation - 0x80.
constexpr tBIP_PUT_OP bip_put_op_array[] = {
    {"x-bt/img-img", BIP_FN_PUT_IMAGE, 18},      {"x-bt/img-thm", BIP_FN_PUT_LINKED_THM, 19},
    {"x-bt/img-attachment", BIP_FN_PUT_LINKED_ATT, 20}, {"x-bt/img-display", BIP_FN_REMOTE_DISPLAY, 21},
    {"x-bt/img-img", BIP_FN_DELETE_IMAGE, 15},   {"x-bt/img-print", BIP_FN_START_PRINT, 22},
    {"x-bt/img-archive", BIP_FN_START_ARCHIVE, 23}, {nullptr, 0, N},
};
constexpr const char *bip_sm_event_names[] = {
    "",          "CI_OPEN",  "CI_READ",   "CI_WRITE", "OBX_CONN",  "OBX_PSWD",   "OBX_CLOSE",
    "OBX_EVT",   "CLOSE_CMPL", "API_START", "API_STOP", "API_AUTH", "API_GET",   "API_PUT",
    "API_ABORT", "SND_ABORT", "SDP_RESULT",
};
static_assert(sizeof bip_get_op_array / sizeof bip_get_op_array[0] == 10, "nine get operations and the end row");
static_assert(sizeof bip_put_op_array / sizeof bip_put_op_array[0] == 8, "seven put operations and the end row");

}  // namespace

const tBIP_GET_OP *bip_get_op(tBIP_OPER op) {
  return op >= BIP_OP_GET_CAPS && op <= BIP_OP_GET_STATUS ? &bip_get_op_array[op - 1] : nullptr;
}

const tBIP_PUT_OP *bip_put_op(tBIP_OPER op) {
  return op >= BIP_OP_PUT_IMAGE && op <= BIP_OP_START_ARCHIVE ? &bip_put_op_array[op - BIP_OP_PUT_IMAGE] : nullptr;
}

const char *bip_sm_evt_name(uint16_t event) {
  uint16_t cmd = event & 0x1F;
  return (event & 0x631F) > 0x6310 || cmd > 16 ? "" : bip_sm_event_names[cmd];
}

// ---- The responder's own features -------------------------------------------------------------
uint8_t bip_validate_features(uint32_t fns, uint8_t caps, uint16_t features) {
  uint32_t allowed = 0;
  uint8_t count = 0;
  struct Need {
    uint16_t feature;
    uint32_t fns_needed, fns_allowed;
    const char *what;
  };
  static constexpr Need needs[] = {
      {0x10, 0x1E1, 0x7E1, "pull"},
      {0x20, 0x10801, 0x10801, "advanced image print"},
      {0x40, 0x12000, 0x12000, "automatic archive"},
      {0x80, 0x41C0, 0x41C0, "remote camera"},
      {0x100, 0x33, 0x3B, "remote display"},
  };
  if (features & 0xF) {
    uint16_t push = features & 0xF;
    if ((push & (push - 1)) != 0 || (fns & 0x3) != 0x3) {
      BIP_TRACE_ERROR("failed validating push");
      return 0;
    }
    allowed = 0xF;
    count = 1;
    BIP_TRACE_AT(BT_TRACE_LEVEL_EVENT, TRACE_TYPE_API, "using push target");
  }
  for (const Need &n : needs) {
    if (!(features & n.feature)) continue;
    if ((fns & n.fns_needed) != n.fns_needed) {
      BIP_TRACE_ERROR("failed validating %s", n.what);
      return 0;
    }
    allowed |= n.fns_allowed;
    count++;
  }
  if ((fns & ~allowed) != 0 || (features & 0xFE00) != 0) {
    BIP_TRACE_ERROR("failed validating supported functions");
    return 0;
  }
  bool ok = (!(caps & 0x01) || (features & 0x1F)) && (!(caps & 0x02) || (features & 0x80)) &&
            (!(caps & 0x04) || ((features & 0xF) && (features & 0x20))) && (!(caps & 0x08) || (features & 0x100));
  if (!ok) {
    BIP_TRACE_ERROR("failed validating capabilities:x%x, features:x%x", caps, features);
    return 0;
  }
  return count;
}
