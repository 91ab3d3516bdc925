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
