// The RDS decoder with any bytes split into any feeds: either programme-type names, any
// event mask, a callback that writes the code-table byte and now and then resets the
// decoder from inside a report. Nothing may be read past a feed or the decoder's buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bta_fm_rds_api.h"

namespace {

uint8_t g_code_tbl = 0;
bool g_reset_in_cb = false;
volatile size_t g_sink = 0;

void cb(UINT8 evt, tBTA_FM_RDS *d, UINT8) {
  switch (evt) {
    case BTA_RDS_CODE_TBL_EVT: d->code_tbl = g_code_tbl; break;
    case BTA_RDS_PS_EVT: g_sink += std::strlen(d->p_ps); break;
    case BTA_RDS_RT_EVT: g_sink += std::strlen(d->rt.p_text); break;
    case BTA_RDS_TPY_EVT: g_sink += std::strlen(d->pty.p_name); break;
    case BTA_RDS_TPYN_EVT: g_sink += d->p_ptyn[7]; break;
    case BTA_RDS_AF_EVT:
      for (int i = 0; i < d->p_af->num && i < BTA_FM_AF_MAX; ++i) g_sink += d->p_af->freq[i];
      break;
    case BTA_RDS_EON_EVT:
      if (d->eon.kind == 0 || d->eon.kind == 4) g_sink += d->eon.p_name[7];
      break;
    case BTA_RDS_RTP_EVT: g_sink += d->p_rtp->num_tags; break;
    case BTA_RDS_STATS_EVT:
      g_sink += d->p_stats[3];
      if (g_reset_in_cb) BTA_FmRDSResetDecoder(1);
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  uint8_t flags = data[0];
  UINT32 mask = static_cast<UINT32>(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24);
  g_code_tbl = data[5] & 3;
  g_reset_in_cb = flags & 0x02;
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(flags & 1, mask, cb, 1);
  BTA_FmRDSResetDecoder(1);
  size_t i = 6;
  while (i < size) {
    size_t n = data[i++];
    if (n > size - i) n = size - i;
    std::vector<UINT8> feed(data + i, data + i + n);  // exactly sized
    BTA_FmRDSDecode(1, feed.data(), static_cast<UINT16>(n));
    i += n;
  }
  return 0;
}
