// The RDS decoder: raw 3-byte blocks {descriptor, msb, lsb} from the FM receiver in,
// programme information out through the registered callback, during the feed. Group and
// field layouts are those of IEC 62106 (RDS) and NRSC-4 (RBDS).
#pragma once
#include <cstddef>

#include "bt_types.h"

typedef UINT8 tBTA_FM_RDS_EVT;
enum : UINT8 {
  BTA_RDS_REG_EVT = 0,
  BTA_RDS_PI_EVT,
  BTA_RDS_TPY_EVT,
  BTA_RDS_TP_EVT,
  BTA_RDS_DI_EVT,
  BTA_RDS_MS_EVT,
  BTA_RDS_AF_EVT,
  BTA_RDS_PS_EVT,
  BTA_RDS_TPYN_EVT,
  BTA_RDS_RT_EVT,
  BTA_RDS_PIN_EVT,
  BTA_RDS_CT_EVT,
  BTA_RDS_ODA_EVT,
  BTA_RDS_TDC_EVT,
  BTA_RDS_EWS_EVT,
  BTA_RDS_SLC_EVT,
  BTA_RDS_CODE_TBL_EVT,
  BTA_RDS_EON_EVT,
  BTA_RDS_TMC_EVT,
  BTA_RDS_RTP_EVT,
  BTA_RDS_STATS_EVT,
};

// Result codes.
constexpr UINT8 BTA_FM_RDS_OK = 0;
constexpr UINT8 BTA_FM_RDS_REG_FAIL = 1;
constexpr UINT8 BTA_FM_RDS_BAD_APP = 4;

constexpr UINT8 BTA_FM_AF_MAX = 25;
// The AF list; its first 78 bytes are the layout the FM receiver's AF parameters carry.
struct tBTA_FM_AF_LIST {
  UINT16 num;
  UINT8 type[BTA_FM_AF_MAX];  // 1 VHF, 2 LF, 3 MF
  UINT8 pad;
  UINT16 freq[BTA_FM_AF_MAX];  // VHF in 10 kHz units, LF and MF in kHz
  UINT8 method;                // 0 unknown, 1 method A, 2 method B
  UINT16 tn_freq_code;
  UINT16 num_announced;  // 255 unknown
  UINT16 sample_len;
  UINT8 af_ready;
  UINT8 method_cnt;
  UINT8 sample[4];
  UINT8 cur_idx;
  UINT8 lfmf;
  UINT8 premature;
};
constexpr size_t BTA_FM_AF_LIST_LEN = 78;
static_assert(offsetof(tBTA_FM_AF_LIST, freq) == 28 && offsetof(tBTA_FM_AF_LIST, method) == BTA_FM_AF_LIST_LEN);
constexpr UINT8 BTA_FM_AF_VHF = 1, BTA_FM_AF_LF = 2, BTA_FM_AF_MF = 3;

struct tBTA_FM_RTP_TAG {
  UINT8 content_type, start, len;
};
struct tBTA_FM_RTP {
  UINT8 running, toggle, num_tags;
  tBTA_FM_RTP_TAG tag[6];
};

// An open-data-application message (also a traffic message channel's).
struct tBTA_FM_ODA {
  UINT16 aid;
  UINT8 grp_type;  // 0x3A for the registration, else the group carrying the data
  UINT8 seg;       // block B bits 0-4 (data groups)
  UINT16 blk_c, blk_d;
};

struct tBTA_FM_EON {
  UINT16 pi;
  UINT8 kind;  // 0 PS, 1 AF, 2 mapped frequency, 3 PIN, 4 PTY name, 5 TA, 6 TA/TP, 7 linkage
  union {
    const char *p_name;
    const tBTA_FM_AF_LIST *p_af;
    struct {
      UINT16 tuned, mapped;  // 100 kHz units
    } mf;
    struct {
      UINT8 day, hour, minute;
    } pin;
    UINT8 ta;
    UINT8 tp_ta;
    struct {
      UINT8 la, eg, ils, lsn_hi, lsn_lo;
    } link;
  };
};

union tBTA_FM_RDS {
  UINT8 reg_result;
  UINT16 pi;
  struct {
    UINT8 pty;
    const char *p_name;
  } pty;
  UINT8 tp_ta;
  UINT8 di;
  UINT8 ms;
  const tBTA_FM_AF_LIST *p_af;
  const char *p_ps;
  const char *p_ptyn;
  struct {
    const char *p_text;
    UINT8 grp_type;
    UINT8 complete;
  } rt;
  struct {
    UINT8 day, hour, minute;
  } pin;
  struct {
    UINT32 mjd;
    UINT8 hour, minute, sign, offset;
  } ct;
  tBTA_FM_ODA oda;  // ODA and TMC
  struct {
    UINT8 chnl, len, data[4];
  } tdc;
  struct {
    UINT8 b_bits;
    UINT16 blk_c, blk_d;
  } ews;
  struct {
    UINT8 variant;
    UINT8 data[2];  // the 12 bits LSB first; variant 0: {paging, ECC}
  } slc;
  UINT8 code_tbl;  // the callback may write 3: take the switch pair as text
  tBTA_FM_EON eon;
  const tBTA_FM_RTP *p_rtp;
  const UINT32 *p_stats;  // [4], by error level
};

// Data point into the decoder or the caller's stack: valid during the call only.
typedef void(tBTA_FM_RDS_CBACK)(UINT8 event, tBTA_FM_RDS *p_data, UINT8 app_id);

void BTA_FmRDSInitDecoder(void);
UINT8 BTA_FmRDSRegister(UINT8 rbds, UINT32 evt_mask, tBTA_FM_RDS_CBACK *p_cback, UINT8 app_id);
UINT8 BTA_FmRDSResetDecoder(UINT8 app_id);
UINT8 BTA_FmRDSDecode(UINT8 app_id, const UINT8 *p_data, UINT16 len);

// The programme-type names, RDS then RBDS, by type x 2 + RBDS flag.
extern const char *const ptystr[64];
UINT16 bta_fm_rds_get_af_freq(UINT8 code, UINT8 type);
