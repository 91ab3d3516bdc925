// The noise-floor estimation: the chip sweeps part of the band recording one RSSI per
// channel; flat stretches after a rise and single peaks of that curve count as noise.
#include <cstdlib>

#include "bta_fm_int.h"

namespace {

// Estimates the noise floor from a sweep and derives the signal threshold from it. bta_fm_do_nfe
// picks the start frequency and programs the sweep; bta_fm_nfe_samples later cuts the recorded
// bytes to their usable part, has bta_fm_start_nfe average the noise candidates and stores floor
// and threshold in bta_fm_cb. The working values here are set afresh for each estimate.
struct tBTA_NF_CB {
  INT32 cur, prev, prev2;  // hundredths of the module's RSSI scale
  INT32 count, sum;
  UINT8 plateau, hole;
};
tBTA_NF_CB bta_nf_cb;

constexpr INT32 kStart = 0x55555555;
constexpr INT32 kStep = 300;  // 3 dB

}  // namespace

UINT8 bta_fm_start_nfe(const UINT8 *samples, UINT16 n) {
  tBTA_NF_CB &nf = bta_nf_cb;
  // The start value lies far above any sample, so the first two samples cannot pass for a rise.
  nf = {kStart, kStart, kStart, 0, 0, 0, 0};
  for (UINT16 i = 0; i < n; ++i) {
    INT32 s = (128 - (samples[i] & 0x7F)) * 100;
    INT32 c = nf.cur, p = nf.prev;
    bool have_candidate = false;
    INT32 cand = 0;
    nf.hole = 0;
    // A rise followed by a flat step opens a plateau. Raw bytes 48, 38, 37, 48 become 8000, 9000,
    // 9100, 8000: 9000 and 9100 are taken, and the result is 90.
    if (std::abs(s - c) < kStep && p < c - kStep) nf.plateau = 1;
    if (std::abs(c - p) < kStep && s < c - kStep) {
      if (nf.plateau) {
        have_candidate = true;
        cand = c;
      }
      nf.plateau = 0;
      nf.hole = 0;
    }
    if (p < c - kStep && s < c - kStep) {
      nf.hole = 1;
      nf.plateau = 0;
    }
    if (nf.plateau || nf.hole) {
      have_candidate = true;
      cand = c;
    }
    nf.prev2 = p;
    nf.prev = c;
    nf.cur = s;
    APPL_TRACE_DEBUG("RSSI = %d plateau = %s hole = %s", s, nf.plateau ? "TRUE" : "FALSE", nf.hole ? "TRUE" : "FALSE");
    // Candidates far below the running mean are dropped, high ones are kept. With a mean of 9000
    // the limit is 8001.
    if (have_candidate && cand >= 8000 && (nf.count == 0 || cand >= nf.sum / nf.count - 999)) {
      nf.sum += cand;
      ++nf.count;
      APPL_TRACE_DEBUG("taking RSSI sample [%d] = %d", nf.count, cand);
    }
  }
  UINT8 floor = nf.count == 0 ? 93 : static_cast<UINT8>((nf.sum / nf.count) / 100);
  APPL_TRACE_DEBUG("finding sample# = %d noise floor = %d [%d]", nf.count, floor, nf.count ? nf.sum / nf.count : 0);
  return floor;
}

// Register 0xFF outside a search: the samples before the first 0, at most 200.
void bta_fm_nfe_samples(const UINT8 *p, UINT16 len) {
  tBTA_FM_CB &cb = bta_fm_cb;
  UINT16 n = 0;
  while (n < len && n < 200 && p[n] != 0) ++n;
  // Too short a sweep leaves the previous floor and threshold in force.
  if (n < 50) {
    APPL_TRACE_WARNING("bta_fm: %d noise samples, too few for an estimate", n);
    return;
  }
  UINT8 nfl = bta_fm_start_nfe(p, n);
  cb.nfloor = nfl;
  cb.rssi_thresh = bta_fm_cal_thresh(0, cb.nfloor, cb.aud_mode);
  APPL_TRACE_DEBUG("new_nfl = %d p_cb->nfloor = %d", nfl, cb.nfloor);
}

void bta_fm_do_nfe(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  UINT8 level = p_msg != nullptr ? static_cast<UINT8>(p_msg->layer_specific) : 0;
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  // For a band from 8750 to 10800, level 0 starts at 10300, level 1 at 9775 and other levels at
  // 8750.
  UINT16 start = level == 0 ? static_cast<UINT16>(band.high - 500)
                 : level == 1 ? static_cast<UINT16>(band.low + (band.high - band.low) / 2)
                              : band.low;
  APPL_TRACE_DEBUG("NLE starting from frequency = %d", start);
  cb.pending_evt = BTA_FM_NFL_EVT;
  bta_fm_vnd_cmd_write_1b(0xFC, 2, 0);
  bta_fm_vnd_cmd_write_1b(0xFE, 0, BTA_FM_REG_CHECKED);
  bta_fm_vnd_cmd_write_1b(0x07, 0xB2, BTA_FM_REG_CHECKED);
  cb.op_flags |= BTA_FM_OP_AWAIT_INTR;
  bta_fm_vnd_cmd_write_2b(0x0A, start, 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(0x09, 2, BTA_FM_REG_CHECKED);
}
