// The RDS decoder: group framing over feeds, the confirmation filter, and one handler per
// group type (IEC 62106; NRSC-4 only changes the programme-type names).
#include <cstring>
#include <mutex>

#include "bta_fm_rds_api.h"
#include "bta_sys.h"

// Turns the chip's block stream into reports for one registered client. BTA_FmRDSDecode joins the
// feed to bytes kept from the previous one, cuts out groups of four blocks, and decode_group sends
// each to the readers for its type. The readers collect their pieces in bta_rds_cb and call report
// once a value is confirmed or has changed, or, for some types, at each reception. The entry
// points hold bta_rds_lock throughout, callbacks included. A client registers first and then
// resets the decoder, which sets the start values that the confirmation filters rely on.
constexpr const char *const ptystr[64] = {
    "None    ", "None    ", "News    ", "News    ", "Affairs ", "Inform  ", "Info    ", "Sports  ",
    "Sport   ", "Talk    ", "Educate ", "Rock    ", "Drama   ", "Cls_rock", "Culture ", "Adlt_Hit",
    "Science ", "Soft_Rck", "Varied  ", "Top_40  ", "Pop_M   ", "Country ", "Rock_M  ", "Oldies  ",
    "Easy_M  ", "Soft    ", "Light_M ", "Nostalga", "Classics", "Jazz    ", "Other_M ", "classicl",
    "Weather ", "R_&_B   ", "Finance ", "Soft_R&B", "Children", "Language", "Social  ", "Rel_musc",
    "Religion", "REL_TALK", "Phone_In", "Persnlty", "Travel  ", "Public  ", "Leisure ", "College ",
    "Jazz    ", "        ", "Country ", "        ", "National", "        ", "Oldies  ", "        ",
    "Folk_M  ", "        ", "Document", "Weather ", "TEST    ", "Test    ", "Alarm_! ", "ALERT_! ",
};

namespace {

// A block is three bytes: a descriptor and two data bytes. The descriptor has the block id in its
// high nibble and the error level in bits 2 and 3, so 0x14 is block B at level 1. In a group the
// blocks start at bytes 0, 3, 6 and 9.
constexpr UINT8 BLK_A = 0x00, BLK_B = 0x10, BLK_C = 0x20, BLK_D = 0x30, BLK_CP = 0x40;
// Room for two whole groups of twelve bytes.
constexpr UINT8 LO_MAX = 24;
constexpr UINT8 ODA_MAX = 10;
enum : UINT8 { CNT_PI = 1, CNT_PTY, CNT_TPTA, CNT_DI, CNT_MS };

// Must remain plain data, because zero_cb clears it with memset; that also wipes the registration,
// so callers wanting to keep it save and restore those fields.
struct tBTA_RDS_CB {
  UINT32 evt_mask;
  tBTA_FM_RDS_CBACK *p_cback;
  UINT8 app_id;
  UINT8 rsv1;
  UINT8 rbds;
  UINT8 rsv2;
  UINT8 code_tbl;
  // Run lengths of the confirmation filter, indexed by the CNT_ values; 0 means that the stored
  // value needs no further report.
  UINT8 cnt[7];
  UINT16 pi;
  UINT8 pty;
  UINT8 tp_ta;
  UINT8 di;
  // One bit for each of the four DI bits received so far; 0x0F means the set is complete.
  UINT8 di_seg;
  UINT8 pin_day, pin_hour, pin_min;
  UINT32 ct_mjd;
  UINT8 ct_hour, ct_min, ct_sign, ct_offset;
  char rt[65];
  // The error level stored for each two-character unit of rt, with 0xFF for a unit still empty.
  // Smaller is better.
  UINT8 rt_qlt[32];
  UINT8 rt_ab;
  // Bits 0 to 15 stand for the first half of each text segment, bits 16 to 31 for the second half.
  UINT32 rt_flag;
  UINT8 ptyn_flag;
  char ptyn[9];
  char ps[9];
  // One bit per character of ps; 0xFF marks a complete name.
  UINT8 ps_flag;
  UINT8 ps_grp;
  tBTA_FM_AF_LIST af;
  // Blocks at the end of a feed that did not make up a group; they wait for the next feed.
  UINT8 lo[LO_MAX];
  UINT8 lo_cnt;
  UINT8 ms;
  struct {
    // An aid of 0 marks a free slot.
    UINT16 aid;
    UINT8 grp;
  } oda[ODA_MAX];
  char eon_ps[9];
  UINT16 eon_pi;
  UINT16 eon_ta_pi;
  tBTA_FM_AF_LIST eon_af;
  UINT8 eon_tp_ta;
  UINT8 eon_cnt;
  tBTA_FM_RTP rtp;
  UINT32 stats[4];
};

tBTA_RDS_CB bta_rds_cb;
// Registration and reset come from the platform's threads while the BTU task decodes;
// recursive so that a callback may reset the decoder.
std::recursive_mutex bta_rds_lock;

// Event -> mask bit; 0: always reported.
constexpr UINT32 kEvtMask[] = {0,      0x00001, 0x00002, 0x00004, 0x00008, 0x00010, 0x00020,
                               0x00040, 0x00080, 0x00100, 0x00200, 0x00400, 0x00800, 0x01000,
                               0x02000, 0x04000, 0,       0x08000, 0x10000, 0x20000, 0};

// The payload often points into bta_rds_cb or at the caller's stack, so a client that needs it
// after the callback has to copy it.
void report(UINT8 evt, tBTA_FM_RDS &data) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  if (cb.p_cback == nullptr) return;
  if (kEvtMask[evt] != 0 && !(cb.evt_mask & kEvtMask[evt])) return;
  cb.p_cback(evt, &data, cb.app_id);
}

UINT8 level(UINT8 desc) { return static_cast<UINT8>((desc >> 2) & 3); }
UINT16 word(const UINT8 *b) { return static_cast<UINT16>(b[1] << 8 | b[2]); }

// The limit is the worst level still accepted: 0 demands a block received without correction, 2
// shuts out just level 3.
BOOLEAN bta_rds_blk_quality(UINT8 id, UINT8 desc, UINT8 limit) {
  return (desc & 0xF0) == id && level(desc) <= limit;
}

// The type is the group number in the high nibble and A or B in the low one: a first data byte of
// 0x24 gives 0x2A, one of 0x28 gives 0x2B. No real type is 0, so 0 can stand for an unusable block
// B.
UINT8 bta_fm_get_group_type(const UINT8 *g) {
  const UINT8 *b = g + 3;
  if (!bta_rds_blk_quality(BLK_B, b[0], 0)) return 0;
  return static_cast<UINT8>((b[1] & 0xF0) | ((b[1] & 0x08) ? 0x0B : 0x0A));
}

bool version_b(UINT8 grp) { return (grp & 0x0F) == 0x0B; }

// The value is reported once after three identical receptions in a row.
template <typename T>
bool bta_rds_filter_cback(UINT8 item, T &stored, T value) {
  UINT8 &cnt = bta_rds_cb.cnt[item];
  // A different value restarts the run at 1. For receptions 5, 5, 5, 5 after another value the
  // counter goes 1, 2, then 3 with a report and back to 0; the fourth finds 0 and stays silent.
  if (value != stored) {
    stored = value;
    cnt = 1;
    return false;
  }
  if (cnt == 0) return false;
  if (++cnt < 3) return false;
  cnt = 0;
  return true;
}

void reset_rt() {
  std::memset(bta_rds_cb.rt, ' ', 64);
  bta_rds_cb.rt[64] = 0;
  std::memset(bta_rds_cb.rt_qlt, 0xFF, sizeof(bta_rds_cb.rt_qlt));
  bta_rds_cb.rt_flag = 0;
}

// The announced count, the ready flag, the method and the tuned frequency are left alone; callers
// set those they need.
void clear_af(tBTA_FM_AF_LIST &af) {
  af.num = 0;
  af.cur_idx = 0;
  std::memset(af.type, 0, sizeof(af.type));
  std::memset(af.freq, 0, sizeof(af.freq));
}

// A code-table switch pair: the table is stored and told; true when the pair is not text.
bool code_table_switch(UINT8 c1, UINT8 c2) {
  UINT8 tbl;
  if (c1 == 0x0F && c2 == 0x0F) tbl = 0;
  else if (c1 == 0x0E && c2 == 0x0E) tbl = 1;
  else if (c1 == 0x1B && c2 == 0x6E) tbl = 2;
  else return false;
  bta_rds_cb.code_tbl = tbl;
  tBTA_FM_RDS d = {};
  d.code_tbl = tbl;
  report(BTA_RDS_CODE_TBL_EVT, d);
  // The local copy is tested after the callback has run: a client that writes 3 into it has the
  // pair treated as text after all.
  return d.code_tbl != 3;
}

void bta_rds_qlt_stats(const UINT8 *g) {
  // Counted before the group type is checked, so groups thrown away later are in the figures too.
  for (int i = 0; i < 4; ++i) ++bta_rds_cb.stats[level(g[3 * i])];
}

void bta_rds_read_pi_code(const UINT8 *g, UINT8 grp) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT16 pi = 0;
  // The code has to come from a block at level 0. A version A group without one leaves the filter
  // as it was.
  if (bta_rds_blk_quality(BLK_A, g[0], 0)) pi = word(g);
  else if (!version_b(grp)) return;
  if (pi == 0 && version_b(grp) && bta_rds_blk_quality(BLK_C, g[6], 0)) pi = word(g + 6);
  if (bta_rds_filter_cback(CNT_PI, cb.pi, pi)) {
    tBTA_FM_RDS d = {};
    d.pi = pi;
    report(BTA_RDS_PI_EVT, d);
  }
}

void bta_rds_read_pty(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  // The five bits straddle two bytes: 0x01 and 0x40 give 1 * 8 + 2 = 10.
  UINT8 pty = static_cast<UINT8>(((g[4] & 0x03) << 3) | (g[5] >> 5));
  if (bta_rds_filter_cback(CNT_PTY, cb.pty, pty)) {
    tBTA_FM_RDS d = {};
    d.pty.pty = pty;
    // The names stand in pairs, RDS first and RBDS second. Type 10 is therefore entry 20, "Pop_M",
    // or entry 21, "Country".
    d.pty.p_name = ptystr[pty * 2 + (cb.rbds ? 1 : 0)];
    report(BTA_RDS_TPY_EVT, d);
  }
}

void bta_rds_read_tp_ta(const UINT8 *g, UINT8 grp) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 v = g[4] & 0x04;
  // Only these three types carry the TA bit. For the others the stored bit is reused, otherwise
  // their missing bit would look like a change and restart the count.
  if (grp == 0x0A || grp == 0x0B || grp == 0xFB) v |= g[5] & 0x10;
  else if (cb.tp_ta != 0xFF) v |= cb.tp_ta & 0x10;
  if (bta_rds_filter_cback(CNT_TPTA, cb.tp_ta, v)) {
    tBTA_FM_RDS d = {};
    d.tp_ta = v;
    report(BTA_RDS_TP_EVT, d);
  }
}

void di_confirm() {
  UINT8 &cnt = bta_rds_cb.cnt[CNT_DI];
  if (cnt == 0) return;
  if (++cnt < 3) return;
  cnt = 0;
  tBTA_FM_RDS d = {};
  d.di = bta_rds_cb.di;
  report(BTA_RDS_DI_EVT, d);
}

void bta_rds_read_di_ms(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 d = g[5];
  // Address 0 carries the highest of the four bits, so address 3 lands in bit 0.
  UINT8 s = static_cast<UINT8>(3 - (d & 3));
  UINT8 bit = (d >> 2) & 1;
  // Once the set is complete each agreeing bit counts as a confirmation. If the last missing bit
  // changed the value, the counter is 1 and the next two agreeing groups bring the report.
  if (cb.di_seg == 0x0F && bit == ((cb.di >> s) & 1)) {
    di_confirm();
  } else {
    // A bit seen before, in an unfinished set or with a new value, starts a new set from this bit
    // alone, so old and new bits are not mixed.
    if (cb.di_seg & (1 << s)) {
      cb.di_seg = static_cast<UINT8>(1 << s);
      cb.di = 0;
    } else {
      cb.di_seg |= static_cast<UINT8>(1 << s);
    }
    UINT8 di = static_cast<UINT8>((cb.di & ~(1 << s)) | (bit << s));
    if (di != cb.di) {
      cb.di = di;
      cb.cnt[CNT_DI] = 1;
    } else if (cb.di_seg == 0x0F) {
      di_confirm();
    }
  }
  // Coded as 1 and 2 so that the 0 of a cleared decoder differs from both, and the first value
  // gets reported.
  UINT8 ms = (d & 0x08) ? 2 : 1;
  if (bta_rds_filter_cback(CNT_MS, cb.ms, ms)) {
    tBTA_FM_RDS m = {};
    m.ms = ms;
    report(BTA_RDS_MS_EVT, m);
  }
}

void bta_rds_read_ps(const UINT8 *g, UINT8 grp) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *blk = g + 9;
  if (!bta_rds_blk_quality(BLK_D, blk[0], 0)) return;
  UINT8 seg = g[5] & 3;
  UINT8 c1 = blk[1], c2 = blk[2];
  if (seg == 0 && code_table_switch(c1, c2)) return;
  char *p = cb.ps + 2 * seg;
  // A finished name stays until a pair differs or the other group version takes over; then
  // collection starts again from nothing. This way one name is reported once and never as a mix of
  // two.
  if (cb.ps_flag == 0xFF || grp != cb.ps_grp) {
    if (p[0] == static_cast<char>(c1) && p[1] == static_cast<char>(c2) && grp == cb.ps_grp) return;
    std::memset(cb.ps, 0, sizeof(cb.ps));
    cb.ps_grp = grp;
    cb.ps_flag = 0;
  }
  p[0] = static_cast<char>(c1);
  p[1] = static_cast<char>(c2);
  // Segment 2 sets 0x30. The report comes when the four segments have filled 0xFF, in whatever
  // order they arrive.
  cb.ps_flag |= static_cast<UINT8>(3 << (2 * seg));
  if (cb.ps_flag == 0xFF) {
    tBTA_FM_RDS d = {};
    d.p_ps = cb.ps;
    report(BTA_RDS_PS_EVT, d);
  }
}

// Takes a pair of radio text into unit u when its level is not worse than the stored one.
bool rt_pair(UINT8 u, UINT8 lvl, UINT8 c1, UINT8 c2, bool *cr) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 &q = cb.rt_qlt[u];
  if (q != 0xFF && lvl > q) return false;
  char *p = cb.rt + 2 * u;
  UINT8 nq = lvl;
  // The same text twice at the same level is trusted one level more: a pair at level 1 received
  // again becomes level 0, after which level 1 can no longer replace it.
  if (q != 0xFF && lvl == q && lvl != 0 && p[0] == static_cast<char>(c1) && p[1] == static_cast<char>(c2))
    nq = static_cast<UINT8>(lvl - 1);
  q = nq;
  *cr = false;
  // A carriage return ends the text, so it is stored as 0 and p_text reads as a finished string.
  if (c1 == 0x0D) {
    c1 = 0;
    if (c2 == 0x0D) c2 = 0;
    *cr = true;
  } else if (c2 == 0x0D) {
    c2 = 0;
    *cr = true;
  }
  p[0] = static_cast<char>(c1);
  p[1] = static_cast<char>(c2);
  return true;
}

void rt_report(UINT8 grp) {
  tBTA_FM_RDS d = {};
  d.rt.p_text = bta_rds_cb.rt;
  d.rt.grp_type = grp;
  // Each accepted pair causes a report, so the client sees the text grow; complete tells it when
  // the gaps are closed.
  d.rt.complete = bta_rds_cb.rt_flag == 0xFFFFFFFFu ? 1 : 0;
  report(BTA_RDS_RT_EVT, d);
}

// After a carriage return every later segment counts as received.
UINT32 later_segments(UINT8 seg) {
  UINT32 m = 0;
  for (UINT8 s = static_cast<UINT8>(seg + 1); s < 16; ++s) m |= (1u << s) | (1u << (16 + s));
  return m;
}

void bta_rds_read_rt(const UINT8 *g, UINT8 grp) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 seg = g[5] & 0x0F;
  UINT8 ab = (g[5] >> 4) & 1;
  // A flipped A/B flag announces a new message, so the old characters and their levels must go, or
  // better-received old text would block the new.
  if (ab != cb.rt_ab) {
    cb.rt_ab = ab;
    reset_rt();
  }
  const UINT8 *c = g + 6, *dd = g + 9;
  bool cr = false;
  // Version A has four characters per segment, units 2 * seg and 2 * seg + 1 from blocks C and D,
  // up to 64 characters. Version B has two, unit seg from block D, up to 32, and therefore sets
  // both halves of the segment in rt_flag.
  if (grp == 0x2A) {
    if (bta_rds_blk_quality(BLK_C, c[0], 1) && !(seg == 0 && code_table_switch(c[1], c[2])) &&
        rt_pair(static_cast<UINT8>(2 * seg), level(c[0]), c[1], c[2], &cr)) {
      cb.rt_flag |= 1u << seg;
      if (cr) cb.rt_flag |= later_segments(seg);
      rt_report(grp);
    }
    if (bta_rds_blk_quality(BLK_D, dd[0], 1) &&
        rt_pair(static_cast<UINT8>(2 * seg + 1), level(dd[0]), dd[1], dd[2], &cr)) {
      cb.rt_flag |= 1u << (16 + seg);
      if (cr) cb.rt_flag |= later_segments(seg);
      rt_report(grp);
    }
  } else if (bta_rds_blk_quality(BLK_D, dd[0], 1) && !(seg == 0 && code_table_switch(dd[1], dd[2])) &&
             rt_pair(seg, level(dd[0]), dd[1], dd[2], &cr)) {
    cb.rt_flag |= (1u << seg) | (1u << (16 + seg));
    if (cr) cb.rt_flag |= later_segments(seg);
    rt_report(grp);
  }
  APPL_TRACE_DEBUG("updating segment %d, rt_flag = 0x%08x", seg, cb.rt_flag);
}

void bta_rds_read_ptyn(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 seg = g[5] & 1;
  for (UINT8 blk = 0; blk < 2; ++blk) {
    const UINT8 *b = g + 6 + 3 * blk;
    if (!bta_rds_blk_quality(blk == 0 ? BLK_C : BLK_D, b[0], 1)) continue;
    if (seg == 0 && blk == 0 && code_table_switch(b[1], b[2])) continue;
    char *p = cb.ptyn + 4 * seg + 2 * blk;
    // A pair already stored is skipped, so a name that repeats unchanged is reported once.
    if (p[0] == static_cast<char>(b[1]) && p[1] == static_cast<char>(b[2])) continue;
    // The first differing pair after a full name clears it, which forces the other three pairs to
    // come in again.
    if (cb.ptyn_flag == 0xFF) {
      std::memset(cb.ptyn, 0, sizeof(cb.ptyn));
      cb.ptyn_flag = 0;
    }
    p[0] = static_cast<char>(b[1]);
    p[1] = static_cast<char>(b[2]);
    cb.ptyn_flag |= static_cast<UINT8>(3 << (2 * blk + 4 * seg));
    if (cb.ptyn_flag == 0xFF) {
      tBTA_FM_RDS d = {};
      d.p_ptyn = cb.ptyn;
      report(BTA_RDS_TPYN_EVT, d);
    }
  }
}

// ---- alternative frequencies ----

bool af_freq_code(UINT8 c) { return c >= 1 && c <= 204; }

int af_find(const tBTA_FM_AF_LIST &af, UINT16 f) {
  for (int i = 0; i < af.cur_idx; ++i)
    if (af.freq[i] == f) return i;
  return -1;
}

// Adds a frequency code (at the front when asked); false when the list is full.
void af_add(tBTA_FM_AF_LIST &af, UINT8 code, UINT8 type, bool front) {
  UINT16 f = bta_fm_rds_get_af_freq(code, type);
  // A duplicate is not counted, and a full list drops the newcomer without telling the caller.
  if (af_find(af, f) >= 0 || af.cur_idx >= BTA_FM_AF_MAX) return;
  int at = front ? 0 : af.cur_idx;
  for (int i = af.cur_idx; i > at; --i) {
    af.freq[i] = af.freq[i - 1];
    af.type[i] = af.type[i - 1];
  }
  af.freq[at] = f;
  af.type[at] = type;
  ++af.cur_idx;
}

UINT8 af_type(const tBTA_FM_AF_LIST &af, UINT8 code) {
  // Codes are ambiguous by themselves; the lfmf flag, set by a preceding 250, moves them from VHF
  // to the LF/MF tables.
  if (!af.lfmf) return BTA_FM_AF_VHF;
  return code < 16 ? BTA_FM_AF_LF : BTA_FM_AF_MF;
}

void af_set_count(tBTA_FM_AF_LIST &af, UINT16 n) {
  af.num_announced = n;
  af.num = n;
}

// A frequency byte of method A: a new one after the list was reported starts a new list.
void af_a_byte(tBTA_FM_AF_LIST &af, UINT8 code) {
  if (!af_freq_code(code)) return;
  UINT8 type = af_type(af, code);
  UINT16 f = bta_fm_rds_get_af_freq(code, type);
  // A frequency already in the list changes nothing, even when the list has been reported, so a
  // cyclic repetition does not start a new list.
  if (af_find(af, f) >= 0) return;
  if (af.af_ready) {
    clear_af(af);
    af.num_announced = 255;
    af.af_ready = 0;
  }
  af_add(af, code, type, af.tn_freq_code != 0 && code == af.tn_freq_code);
}

void bta_rds_decode_af_a(tBTA_FM_AF_LIST &af, UINT8 b1, UINT8 b2) {
  // Method A opens with a count, 225 to 249 for 1 to 25 entries, followed by single frequencies.
  // The pairs (226, 10) and (20, 205) announce two entries and deliver 8850 and 8950; 205 is
  // outside the frequency codes and is ignored.
  if (b1 == 224) {
    clear_af(af);
    af.num_announced = 255;
  } else if (b1 >= 225 && b1 <= 249) {
    UINT16 n = static_cast<UINT16>(b1 - 224);
    if (af.num_announced == 255) {
      // The same count again before the list is full means the cycle has gone round with entries
      // lost, so what was collected is reported as it is.
      af_set_count(af, n);
    } else if (n == af.num_announced) {
      if (!af.af_ready) {
        af.num = af.cur_idx;
        af.premature = 1;
        APPL_TRACE_DEBUG("dump pre-mature AF list, num_af = %d", af.num);
      }
    } else {
      clear_af(af);
      af.af_ready = 0;
      af_set_count(af, n);
    }
    // With a count of 1 the list could change without the count changing, so an unknown frequency
    // is enough to restart it.
    if (b1 == 225 && af_freq_code(b2) && af_find(af, bta_fm_rds_get_af_freq(b2, BTA_FM_AF_VHF)) < 0) {
      clear_af(af);
      af.af_ready = 0;
      af_set_count(af, 1);
    }
  } else if (b1 == 250) {
    af.lfmf = 1;
  } else {
    af_a_byte(af, b1);
  }
  // The second byte is read before the flag is dropped, since 250 applies to exactly this byte.
  af_a_byte(af, b2);
  af.lfmf = 0;
}

void bta_rds_decode_af_b(tBTA_FM_AF_LIST &af, UINT8 b1, UINT8 b2) {
  // Method B works on whole pairs, so one unusable byte discards both.
  auto bad = [](UINT8 c) { return c == 0 || (c >= 205 && c <= 223) || c > 250; };
  if (bad(b1) || bad(b2) || b1 == 224 || b1 == 250) return;
  if (b1 >= 225 && b1 <= 249) {
    // The count covers the tuned frequency plus one per pair: 229 announces five codes and gives
    // 3, the tuned frequency and two alternatives.
    UINT16 n = static_cast<UINT16>(b1 / 2 - 111);
    if (n != af.num_announced || b2 != af.tn_freq_code) {
      clear_af(af);
      af.af_ready = 0;
      af.num_announced = 255;
    }
    af_set_count(af, n);
    af.tn_freq_code = b2;
    if (af_freq_code(b2)) af_add(af, b2, BTA_FM_AF_VHF, true);
    APPL_TRACE_DEBUG("Num of af method-B = %d tn_freq = %d", n, b2);
    return;
  }
  if (af.tn_freq_code == 0) return;
  // An ascending pair holds the tuned frequency and an alternative. The other order adds nothing
  // to the list, so the expected count goes down by one; otherwise the list could not become full.
  if (b1 < b2) {
    if (b1 != af.tn_freq_code && b2 != af.tn_freq_code) {
      // A pair ending in 250 carries no alternative itself; the flag stays set for the pair that
      // follows.
      if (b2 == 250) af.lfmf = 1;
      return;
    }
    UINT8 other = b1 == af.tn_freq_code ? b2 : b1;
    if (af_freq_code(other)) af_add(af, other, af_type(af, other), false);
    af.lfmf = 0;
  } else {
    if (af.num_announced != 0 && af.num_announced != 255) --af.num_announced;
    if (af.num != 0) --af.num;
  }
}

// Judges a sample of two pairs: method B when the tuned frequency recurs in the pairs.
UINT8 judge_sample(const UINT8 *s) {
  // After a count byte, s[1] is the tuned frequency under method B and has to reappear in the next
  // pair; without a count, one code shared by both pairs is enough.
  if (s[0] >= 225 && s[0] <= 249) return (s[2] == s[1] || s[3] == s[1]) ? 2 : 1;
  bool common = s[0] == s[2] || s[0] == s[3] || s[1] == s[2] || s[1] == s[3];
  return common ? 2 : 1;
}

void adopt_method(tBTA_FM_AF_LIST &af, UINT8 m) {
  if (af.method == 0) {
    af.method = m;
    af.method_cnt = 0;
  } else if (m == af.method) {
    // An agreeing sample clears the doubt, so it takes five contrary samples without one in
    // between to switch. This keeps a chance repetition from changing the method.
    af.method_cnt = 0;
  } else if (++af.method_cnt >= 5) {
    af.method = m;
    af.method_cnt = 0;
    APPL_TRACE_DEBUG("new encoding method adopted: Method-%c", m == 1 ? 'A' : 'B');
  }
}

void bta_rds_deduce_method(tBTA_FM_AF_LIST &af, UINT8 b1, UINT8 b2) {
  // A count of 1 leaves no second pair to compare, so it is read as method A.
  if (b1 == 225) {
    adopt_method(af, 1);
    return;
  }
  if (b1 >= 226 && b1 <= 249) {
    af.sample[0] = b1;
    af.sample[1] = b2;
    af.sample_len = 2;
    return;
  }
  if (af.sample_len >= 4) return;
  af.sample[af.sample_len] = b1;
  af.sample[af.sample_len + 1] = b2;
  af.sample_len = static_cast<UINT16>(af.sample_len + 2);
  if (af.sample_len < 4) return;
  adopt_method(af, judge_sample(af.sample));
  // The last pair becomes the first of the next sample, so each further pair yields a new
  // judgement.
  af.sample[0] = af.sample[2];
  af.sample[1] = af.sample[3];
  af.sample_len = 2;
}

bool af_due(tBTA_FM_AF_LIST &af) {
  // Setting af_ready here makes a full list due once; decoding clears it when a new list begins.
  bool due = (af.cur_idx == af.num_announced && af.cur_idx != 0 && !af.af_ready) || af.premature;
  if (due) {
    af.premature = 0;
    af.af_ready = 1;
  }
  return due;
}

void bta_rds_read_af(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *c = g + 6;
  if (!bta_rds_blk_quality(BLK_C, c[0], 0)) return;
  tBTA_FM_AF_LIST &af = cb.af;
  // The method has to be judged first, because the decoder is chosen by it. Until then pairs just
  // feed the sample.
  bta_rds_deduce_method(af, c[1], c[2]);
  if (af.method == 1) bta_rds_decode_af_a(af, c[1], c[2]);
  else if (af.method == 2) bta_rds_decode_af_b(af, c[1], c[2]);
  if (af_due(af)) {
    tBTA_FM_RDS d = {};
    d.p_af = &af;
    report(BTA_RDS_AF_EVT, d);
  }
}

// ---- the other groups ----

void bta_rds_read_pin(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *dd = g + 9;
  if (!bta_rds_blk_quality(BLK_D, dd[0], 1)) return;
  UINT8 day = dd[1] >> 3;
  // The bytes 0x7A and 0x5E give day 15, hour 2 * 4 + 1 = 9 and minute 30.
  UINT8 hour = static_cast<UINT8>(((dd[1] << 2) & 0x1F) | (dd[2] >> 6));
  UINT8 minute = dd[2] & 0x3F;
  if (hour > 23 || minute >= 60) return;
  if (day == cb.pin_day && hour == cb.pin_hour && minute == cb.pin_min) return;
  cb.pin_day = day;
  cb.pin_hour = hour;
  cb.pin_min = minute;
  tBTA_FM_RDS d = {};
  d.pin = {day, hour, minute};
  report(BTA_RDS_PIN_EVT, d);
}

void bta_rds_read_slc(const UINT8 *g) {
  const UINT8 *c = g + 6;
  if (!bta_rds_blk_quality(BLK_C, c[0], 2)) return;
  UINT8 variant = (c[1] >> 4) & 7;
  UINT16 data = static_cast<UINT16>(((c[1] & 0x0F) << 8) | c[2]);
  tBTA_FM_RDS d = {};
  d.slc.variant = variant == 5 ? 4 : variant;
  // The byte order differs: twelve bits of 0x123 go out as 0x01, 0x23 for variant 0 and as 0x23,
  // 0x01 for the others.
  if (variant == 0) {
    d.slc.data[0] = c[1] & 0x0F;
    d.slc.data[1] = c[2];
  } else {
    d.slc.data[0] = static_cast<UINT8>(data);
    d.slc.data[1] = static_cast<UINT8>(data >> 8);
  }
  APPL_TRACE_DEBUG("variant_code = %02x data = %04x", variant, data);
  report(BTA_RDS_SLC_EVT, d);
}

void bta_rds_read_ct(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *c = g + 6, *dd = g + 9;
  if (!bta_rds_blk_quality(BLK_C, c[0], 1) || !bta_rds_blk_quality(BLK_D, dd[0], 1)) return;
  // The day number has 17 bits, two from block B and 15 from block C, whose lowest bit already
  // belongs to the hour. That is why both blocks must be usable.
  cb.ct_mjd = (static_cast<UINT32>(g[5] & 3) << 15) | (word(c) >> 1);
  cb.ct_hour = static_cast<UINT8>(((c[2] & 1) << 4) | (dd[1] >> 4));
  cb.ct_min = static_cast<UINT8>(((dd[1] & 0x0F) << 2) | (dd[2] >> 6));
  cb.ct_sign = (dd[2] >> 5) & 1;
  cb.ct_offset = dd[2] & 0x1F;
  tBTA_FM_RDS d = {};
  d.ct = {cb.ct_mjd, cb.ct_hour, cb.ct_min, cb.ct_sign, cb.ct_offset};
  report(BTA_RDS_CT_EVT, d);
}

bool tmc_aid(UINT16 aid) { return aid == 0xCD46 || aid == 0x4B02; }
constexpr UINT16 AID_RTPLUS = 0x4BD7;

int oda_find(UINT8 grp) {
  for (int i = 0; i < ODA_MAX; ++i)
    if (bta_rds_cb.oda[i].grp == grp && bta_rds_cb.oda[i].aid != 0) return i;
  return -1;
}

void bta_rds_read_oda_aid(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *c = g + 6, *dd = g + 9;
  if (!bta_rds_blk_quality(BLK_D, dd[0], 0) || !bta_rds_blk_quality(BLK_C, c[0], 2)) return;
  UINT8 b = g[5];
  // Five bits name the carrying group, number first and version last: 0x16 becomes 0xBA. A 0 is
  // stored as group 0, which the lookup in decode_group does not ask for.
  UINT8 app_grp = (b & 0x1F) == 0 ? 0 : static_cast<UINT8>(((b << 3) & 0xF0) | ((b & 1) ? 0x0B : 0x0A));
  UINT16 aid = word(dd);
  int slot = -1;
  // A slot with the same group is looked for before a free one, so a new application replaces the
  // old and a group has one owner.
  for (int i = 0; i < ODA_MAX && slot < 0; ++i)
    if (cb.oda[i].aid != 0 && cb.oda[i].grp == app_grp) slot = i;
  for (int i = 0; i < ODA_MAX && slot < 0; ++i)
    if (cb.oda[i].aid == 0) slot = i;
  if (slot < 0 || aid == 0) {
    APPL_TRACE_WARNING("Max ODA number reached or AID for group [%02x] is %d", app_grp, aid);
    return;
  }
  cb.oda[slot].aid = aid;
  cb.oda[slot].grp = app_grp;
  // RT+ is decoded here in the module, so its announcement is not passed on; the tags are reported
  // instead.
  if (aid == AID_RTPLUS) return;
  tBTA_FM_RDS d = {};
  d.oda.aid = aid;
  d.oda.grp_type = 0x3A;
  d.oda.blk_c = word(c);
  report(tmc_aid(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, d);
}

void rtp_add_newtag(UINT8 content, UINT8 start, UINT8 len) {
  tBTA_FM_RTP &r = bta_rds_cb.rtp;
  // Content type 0 is an empty tag. A type already listed has its position updated rather than
  // taking a second slot, and a new type is dropped once the slots are used up.
  if (content == 0) return;
  for (auto &t : r.tag)
    if (t.content_type == content) {
      if (t.start != start || t.len != len) {
        t.start = start;
        t.len = len;
      }
      return;
    }
  for (auto &t : r.tag)
    if (t.content_type == 0 && t.start == 0 && t.len == 0) {
      t = {content, start, len};
      ++r.num_tags;
      return;
    }
}

void bta_rds_read_rtplus(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *c = g + 6, *dd = g + 9;
  UINT8 b = g[5];
  UINT8 toggle = (b >> 4) & 1;
  // A flipped toggle means a new item, so the tags of the old one are removed. Block B is enough
  // for this, hence it comes before the check of the other blocks.
  if (toggle != cb.rtp.toggle) {
    std::memset(&cb.rtp, 0, sizeof(cb.rtp));
    cb.rtp.toggle = toggle;
  }
  cb.rtp.running = (b >> 3) & 1;
  if (!bta_rds_blk_quality(BLK_C, c[0], 0) || !bta_rds_blk_quality(BLK_D, dd[0], 0)) return;
  // Fields run across byte borders: with block B bits 0, 0x20 and 0x14 give content type 1, start
  // 0 and length 10. The second tag has one length bit less.
  rtp_add_newtag(static_cast<UINT8>(((b << 3) & 0x38) | (c[1] >> 5)),
                 static_cast<UINT8>(((c[1] << 1) & 0x3E) | (c[2] >> 7)), static_cast<UINT8>((c[2] >> 1) & 0x3F));
  rtp_add_newtag(static_cast<UINT8>(((c[2] << 5) & 0x20) | (dd[1] >> 3)),
                 static_cast<UINT8>(((dd[1] << 3) & 0x38) | (dd[2] >> 5)), static_cast<UINT8>(dd[2] & 0x1F));
  tBTA_FM_RDS d = {};
  d.p_rtp = &cb.rtp;
  report(BTA_RDS_RTP_EVT, d);
}

// Block C of a version A group, C' of a version B one.
UINT8 third_id(UINT8 grp) { return version_b(grp) ? BLK_CP : BLK_C; }

void bta_rds_read_oda(const UINT8 *g, UINT8 grp, UINT16 aid) {
  if (aid == AID_RTPLUS) {
    if (bta_rds_cb.evt_mask & 0x20000) bta_rds_read_rtplus(g);
    return;
  }
  const UINT8 *c = g + 6, *dd = g + 9;
  tBTA_FM_RDS d = {};
  d.oda.aid = aid;
  d.oda.grp_type = grp;
  d.oda.seg = g[5] & 0x1F;
  // A block that cannot be used is passed as 0, and block D is passed for version A groups only.
  d.oda.blk_c = bta_rds_blk_quality(third_id(grp), c[0], 2) ? word(c) : 0;
  d.oda.blk_d = !version_b(grp) && bta_rds_blk_quality(BLK_D, dd[0], 2) ? word(dd) : 0;
  report(tmc_aid(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, d);
}

void bta_rds_read_tdc(const UINT8 *g, UINT8 grp) {
  const UINT8 *c = g + 6, *dd = g + 9;
  if (!bta_rds_blk_quality(BLK_D, dd[0], 0)) return;
  if (!bta_rds_blk_quality(BLK_C, c[0], 2) && !bta_rds_blk_quality(BLK_CP, c[0], 2)) return;
  tBTA_FM_RDS d = {};
  d.tdc.chnl = g[5] & 0x1F;
  // Version A delivers four bytes from blocks C and D, version B two from block D.
  if (grp == 0x5A) {
    d.tdc.len = 4;
    d.tdc.data[0] = c[1];
    d.tdc.data[1] = c[2];
    d.tdc.data[2] = dd[1];
    d.tdc.data[3] = dd[2];
  } else {
    d.tdc.len = 2;
    d.tdc.data[0] = dd[1];
    d.tdc.data[1] = dd[2];
  }
  report(BTA_RDS_TDC_EVT, d);
}

void bta_rds_read_ews(const UINT8 *g) {
  tBTA_FM_RDS d = {};
  d.ews.b_bits = g[5] & 0x1F;
  d.ews.blk_c = word(g + 6);
  d.ews.blk_d = word(g + 9);
  report(BTA_RDS_EWS_EVT, d);
}

void eon_report(tBTA_FM_EON &e) {
  tBTA_FM_RDS d = {};
  d.eon = e;
  report(BTA_RDS_EON_EVT, d);
}

void bta_rds_eon_action(UINT8 variant, UINT16 on_pi, const UINT8 *c) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  tBTA_FM_EON e = {};
  e.pi = on_pi;
  if (variant <= 3) {
    // Names of different networks must not mix, so another PI starts from blanks; each pair is
    // reported with the name as far as it is known.
    if (on_pi != cb.eon_pi) std::memset(cb.eon_ps, ' ', 8);
    cb.eon_ps[2 * variant] = static_cast<char>(c[1]);
    cb.eon_ps[2 * variant + 1] = static_cast<char>(c[2]);
    e.kind = 0;
    e.p_name = cb.eon_ps;
    eon_report(e);
  } else if (variant == 4) {
    if (on_pi != cb.eon_pi) {
      // The list belongs to one network. The count of 255 means none announced yet, which lets the
      // next count byte be accepted as the first.
      std::memset(&cb.eon_af, 0, sizeof(cb.eon_af));
      cb.eon_af.num_announced = 255;
    }
    bta_rds_decode_af_a(cb.eon_af, c[1], c[2]);
    if (af_due(cb.eon_af)) {
      e.kind = 1;
      e.p_af = &cb.eon_af;
      eon_report(e);
    }
  } else if (variant <= 8) {
    e.kind = 2;
    // These values are in units of 100 kHz, so code 1 is 876, unlike the 10 kHz units of
    // bta_fm_rds_get_af_freq.
    e.mf.tuned = static_cast<UINT16>(c[1] + 875);
    e.mf.mapped = static_cast<UINT16>(c[2] + 875);
    eon_report(e);
  } else if (variant == 12) {
    e.kind = 7;
    e.link = {static_cast<UINT8>(c[1] >> 7), static_cast<UINT8>((c[1] >> 6) & 1), static_cast<UINT8>((c[1] >> 5) & 1),
              static_cast<UINT8>(c[1] & 0x0F), c[2]};
    eon_report(e);
  } else if (variant == 13) {
    e.kind = 4;
    e.p_name = ptystr[(c[1] >> 3) * 2 + (cb.rbds ? 1 : 0)];
    eon_report(e);
    // One block carries two facts, so the client gets two reports, programme type first and TA
    // second.
    tBTA_FM_EON t = {};
    t.pi = on_pi;
    t.kind = 5;
    t.ta = c[2] & 1;
    eon_report(t);
  } else if (variant == 14) {
    e.kind = 3;
    e.pin = {static_cast<UINT8>(c[1] >> 3), static_cast<UINT8>(((c[1] << 2) & 0x1F) | (c[2] >> 6)),
             static_cast<UINT8>(c[2] & 0x3F)};
    eon_report(e);
  }
}

void bta_rds_read_eon(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *c = g + 6, *dd = g + 9;
  if (!(cb.evt_mask & 0x8000)) return;
  if (!bta_rds_blk_quality(BLK_C, c[0], 0) || !bta_rds_blk_quality(BLK_D, dd[0], 0)) return;
  UINT16 on_pi = word(dd);
  // The stored PI is updated after the action, because the action compares it with the new one to
  // notice a change of network.
  bta_rds_eon_action(g[5] & 0x0F, on_pi, c);
  cb.eon_pi = on_pi;
}

void bta_rds_read_eon_ta(const UINT8 *g) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  const UINT8 *dd = g + 9;
  if (!bta_rds_blk_quality(BLK_D, dd[0], 0)) return;
  UINT16 on_pi = word(dd);
  // A different network restarts the confirmation; 0xFF cannot occur as a received value, so the
  // next step always sees a change.
  if (on_pi != cb.eon_ta_pi) {
    cb.eon_ta_pi = on_pi;
    cb.eon_tp_ta = 0xFF;
    cb.eon_cnt = 0;
  }
  // TP goes to bit 0 and TA to bit 4: both set gives 0x11.
  UINT8 v = static_cast<UINT8>(((g[5] >> 4) & 1) | (((g[5] >> 3) & 1) << 4));
  if (v != cb.eon_tp_ta) {
    cb.eon_tp_ta = v;
    cb.eon_cnt = 1;
    return;
  }
  if (!(cb.evt_mask & 0x8000) || cb.eon_cnt == 0) return;
  UINT8 before = cb.eon_cnt;
  if (cb.eon_cnt < 0xFF) ++cb.eon_cnt;
  // The first reception sets the count to 1 and the second raises it to 2; the third finds 2,
  // reports and sets 0, which silences further repetitions.
  if (before >= 2 && before <= 254) {
    APPL_TRACE_DEBUG("EON TA/TP flag delayed for %d groups", before);
    cb.eon_cnt = 0;
    tBTA_FM_EON e = {};
    e.pi = on_pi;
    e.kind = 6;
    e.tp_ta = v;
    eon_report(e);
  }
}

void decode_group(const UINT8 *group) {
  UINT8 g[12];
  std::memcpy(g, group, sizeof(g));  // a callback may reset the decoder under us
  bta_rds_qlt_stats(g);
  UINT8 grp = bta_fm_get_group_type(g);
  if (grp == 0) {
    APPL_TRACE_DEBUG("Invalid Group throw away");
    return;
  }
  // PI, programme type and TP are part of every group, so they are read before the split by type.
  bta_rds_read_pi_code(g, grp);
  bta_rds_read_pty(g);
  bta_rds_read_tp_ta(g, grp);
  int oda = oda_find(grp);
  UINT16 aid = oda >= 0 ? bta_rds_cb.oda[oda].aid : 0;
  switch (grp) {
    case 0x0A:
      bta_rds_read_di_ms(g);
      bta_rds_read_af(g);
      bta_rds_read_ps(g, grp);
      break;
    case 0x0B:
      bta_rds_read_di_ms(g);
      bta_rds_read_ps(g, grp);
      break;
    case 0x1A:
      bta_rds_read_slc(g);
      bta_rds_read_pin(g);
      break;
    case 0x1B: bta_rds_read_pin(g); break;
    case 0x2A:
    case 0x2B: bta_rds_read_rt(g, grp); break;
    case 0x3A: bta_rds_read_oda_aid(g); break;
    case 0x4A: bta_rds_read_ct(g); break;
    case 0x5A:
    case 0x5B:
      // An application registered for this group through a 3A group takes precedence over the
      // group's standard meaning.
      if (aid != 0) bta_rds_read_oda(g, grp, aid);
      else bta_rds_read_tdc(g, grp);
      break;
    case 0x9A:
      if (aid != 0) bta_rds_read_oda(g, grp, aid);
      else bta_rds_read_ews(g);
      break;
    case 0xAA: bta_rds_read_ptyn(g); break;
    case 0xEA: bta_rds_read_eon(g); break;
    case 0xEB: bta_rds_read_eon_ta(g); break;
    case 0xFB: bta_rds_read_di_ms(g); break;
    case 0x3B: case 0x4B: case 0x6A: case 0x6B: case 0x7A: case 0x7B: case 0x8A: case 0x8B: case 0x9B:
    case 0xAB: case 0xBA: case 0xBB: case 0xCA: case 0xCB: case 0xDA: case 0xDB: case 0xFA:
      if (aid != 0) bta_rds_read_oda(g, grp, aid);
      else APPL_TRACE_DEBUG("group type [%02x] not to be processed", grp);
      break;
    default: APPL_TRACE_DEBUG("group type [%02x] not to be processed", grp); break;
  }
}

bool is_a(const UINT8 *blk) { return (blk[0] & 0xF0) == BLK_A; }

// A full group from an A block at i: the three blocks after it are not A.
bool full_group(const UINT8 *p, size_t i, size_t n) {
  if (i + 12 > n || !is_a(p + i)) return false;
  return !is_a(p + i + 3) && !is_a(p + i + 6) && !is_a(p + i + 9);
}

void keep_tail(const UINT8 *p, size_t n) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  // Old and new bytes that do not fit together are not joined in part: the old ones are given up.
  if (cb.lo_cnt + n > LO_MAX) {
    APPL_TRACE_DEBUG("****** Left over data overflow, clean up");
    cb.lo_cnt = 0;
  }
  if (n > LO_MAX) {
    // A tail without a group start longer than the buffer: only its last blocks fit.
    APPL_TRACE_WARNING("bta_fm_rds: %u bytes left over, last %u kept", static_cast<unsigned>(n), LO_MAX);
    p += n - LO_MAX;
    n = LO_MAX;
  }
  std::memcpy(cb.lo + cb.lo_cnt, p, n);
  cb.lo_cnt = static_cast<UINT8>(cb.lo_cnt + n);
}

// The kept bytes first: the leading non-A blocks of the feed complete them.
size_t bta_fm_decode_left_over(const UINT8 *p, size_t n) {
  tBTA_RDS_CB &cb = bta_rds_cb;
  size_t pos = 0;
  // Blocks are taken up to the next A block, which begins a group of its own. With A and B kept
  // and C and D leading the feed, the count goes from 6 to 12 and six bytes are used up.
  while (pos + 3 <= n && !is_a(p + pos) && cb.lo_cnt + 3 <= 23) {
    std::memcpy(cb.lo + cb.lo_cnt, p + pos, 3);
    cb.lo_cnt = static_cast<UINT8>(cb.lo_cnt + 3);
    pos += 3;
  }
  UINT8 lo[LO_MAX];
  size_t cnt = cb.lo_cnt;
  std::memcpy(lo, cb.lo, cnt);
  // The store is emptied before decoding, so the end of this feed finds it free. Kept bytes that
  // do not complete a group are dropped.
  cb.lo_cnt = 0;
  for (size_t i = 0; i + 12 <= cnt; i += 3)
    if (full_group(lo, i, cnt)) {
      decode_group(lo + i);
      return pos;
    }
  APPL_TRACE_DEBUG("no good data was found in left over");
  return pos;
}

// Looks for an A block followed by three others. In A B C D A B the first twelve bytes are decoded
// and the last six kept for the next feed.
void bta_fm_get_a_group(const UINT8 *p, size_t n) {
  size_t i = 0, tail = 0;
  while (i + 3 <= n) {
    if (!is_a(p + i)) {
      i += 3;
      continue;
    }
    size_t j = i + 3;
    int k = 0;
    while (k < 3 && j + 3 <= n && !is_a(p + j)) {
      j += 3;
      ++k;
    }
    if (k == 3) {
      decode_group(p + i);
      i += 12;
      tail = i;
    } else if (j + 3 <= n) {
      i = j;  // an A block came too early: the search restarts at it
    } else {
      tail = i;
      break;
    }
  }
  // One or two surplus bytes do not make a block and are left out, which keeps the stored tail
  // aligned to blocks.
  size_t whole = n / 3 * 3;
  if (tail < whole) keep_tail(p + tail, whole - tail);
}

void zero_cb() { std::memset(&bta_rds_cb, 0, sizeof(bta_rds_cb)); }

}  // namespace

UINT16 bta_fm_rds_get_af_freq(UINT8 code, UINT8 type) {
  // Code 1 gives 8760, that is 87.6 MHz in 10 kHz units. LF and MF are in kHz with 9 kHz spacing:
  // 1 gives 153 and 16 gives 531.
  if (type == BTA_FM_AF_VHF) return static_cast<UINT16>(code * 10 + 8750);
  return static_cast<UINT16>(code < 16 ? code * 9 + 144 : code * 9 + 387);
}

void BTA_FmRDSInitDecoder(void) {
  std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
  // This also removes the registered client, so it has to register again before anything is
  // reported.
  zero_cb();
}

UINT8 BTA_FmRDSRegister(UINT8 rbds, UINT32 evt_mask, tBTA_FM_RDS_CBACK *p_cback, UINT8 app_id) {
  if (p_cback == nullptr) return BTA_FM_RDS_REG_FAIL;
  std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
  tBTA_RDS_CB &cb = bta_rds_cb;
  UINT8 result = BTA_FM_RDS_REG_FAIL;
  // One client at a time: the same app_id may register again, which clears the decoder, while
  // another is refused.
  if (cb.p_cback == nullptr || cb.app_id == app_id) {
    zero_cb();
    cb.evt_mask = evt_mask;
    cb.rbds = rbds;
    cb.app_id = app_id;
    cb.p_cback = p_cback;
    result = BTA_FM_RDS_OK;
  }
  tBTA_FM_RDS d = {};
  d.reg_result = result;
  // The caller's own callback is used, so a refused client hears of it too. It runs with the lock
  // held.
  p_cback(BTA_RDS_REG_EVT, &d, app_id);
  return result;
}

UINT8 BTA_FmRDSResetDecoder(UINT8 app_id) {
  std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
  tBTA_RDS_CB &cb = bta_rds_cb;
  if (app_id != cb.app_id) return BTA_FM_RDS_BAD_APP;
  UINT32 mask = cb.evt_mask;
  tBTA_FM_RDS_CBACK *p_cback = cb.p_cback;
  UINT8 rbds = cb.rbds;
  zero_cb();
  cb.evt_mask = mask;
  cb.p_cback = p_cback;
  cb.app_id = app_id;
  cb.rbds = rbds;
  // A zeroed level would mean a perfect pair already stored and would refuse text at level 1. The
  // first text may have A/B flag 0, which equals the cleared flag and triggers no reset of its
  // own.
  reset_rt();
  std::memset(cb.ps, ' ', 8);
  // Start values that cannot be received, so that the first real value, even 0, differs and passes
  // through the filter. A programme type ends at 31.
  cb.tp_ta = 0xFF;
  cb.eon_tp_ta = 0xFF;
  cb.pty = 32;
  cb.af.num_announced = 255;
  cb.eon_af.num_announced = 255;
  return BTA_FM_RDS_OK;
}

UINT8 BTA_FmRDSDecode(UINT8 app_id, const UINT8 *p_data, UINT16 len) {
  std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
  if (app_id != bta_rds_cb.app_id) return BTA_FM_RDS_BAD_APP;
  if (len == 0 || p_data == nullptr) return BTA_FM_RDS_OK;
  size_t pos = bta_rds_cb.lo_cnt > 0 ? bta_fm_decode_left_over(p_data, len) : 0;
  bta_fm_get_a_group(p_data + pos, len - pos);
  UINT32 stats[4];
  // The callback gets a copy, so its figures stay intact if it resets the decoder. They add up
  // since the last reset and are not per feed.
  std::memcpy(stats, bta_rds_cb.stats, sizeof(stats));
  tBTA_FM_RDS d = {};
  d.p_stats = stats;
  report(BTA_RDS_STATS_EVT, d);
  return BTA_FM_RDS_OK;
}
