// The application layer's FM transmitter: requests posted to the BTU task, every result
// through the user's callback. Frequencies in 10 kHz units (8750 = 87.50 MHz).
#pragma once
#include <cstddef>

#include "bt_types.h"

typedef UINT8 tBTA_FMTX_STATUS;
constexpr tBTA_FMTX_STATUS BTA_FMTX_OK = 0;
constexpr tBTA_FMTX_STATUS BTA_FMTX_ERR_REFUSED = 1;  // unknown type, wrong RDS mode, no memory
constexpr tBTA_FMTX_STATUS BTA_FMTX_ERR_VSC = 2;      // a register command failed
constexpr tBTA_FMTX_STATUS BTA_FMTX_ERR_FREQ = 3;     // outside the band or off the grid
constexpr tBTA_FMTX_STATUS BTA_FMTX_ERR_TOUT = 4;     // the chip's interrupt did not come
constexpr tBTA_FMTX_STATUS BTA_FMTX_ERR_BUSY = 5;

typedef UINT8 tBTA_FMTX_EVT;
constexpr tBTA_FMTX_EVT BTA_FMTX_ENABLE_EVT = 0;
constexpr tBTA_FMTX_EVT BTA_FMTX_DISABLE_EVT = 1;
constexpr tBTA_FMTX_EVT BTA_FMTX_POWER_EVT = 2;
constexpr tBTA_FMTX_EVT BTA_FMTX_SET_FREQ_EVT = 3;
constexpr tBTA_FMTX_EVT BTA_FMTX_CFG_EVT = 4;
constexpr tBTA_FMTX_EVT BTA_FMTX_MUTE_EVT = 5;
constexpr tBTA_FMTX_EVT BTA_FMTX_INTF_EVT = 6;
constexpr tBTA_FMTX_EVT BTA_FMTX_BCHNL_EVT = 7;
constexpr tBTA_FMTX_EVT BTA_FMTX_RDS_INIT_EVT = 8;
constexpr tBTA_FMTX_EVT BTA_FMTX_RDS_UPD_EVT = 9;
constexpr tBTA_FMTX_EVT BTA_FMTX_RDS_CMPL_EVT = 10;
constexpr tBTA_FMTX_EVT BTA_FMTX_CHIRP_EVT = 11;

// Configuration types of BTA_FmtxConfig.
constexpr UINT8 BTA_FMTX_CFG_TP_PWR = 0;
constexpr UINT8 BTA_FMTX_CFG_TP_AUD_MODE = 1;
constexpr UINT8 BTA_FMTX_CFG_TP_VOL = 2;
constexpr UINT8 BTA_FMTX_CFG_TP_REG = 3;
constexpr UINT8 BTA_FMTX_CFG_TP_BW = 4;
constexpr UINT8 BTA_FMTX_CFG_TP_PREEMP = 5;
constexpr UINT8 BTA_FMTX_CFG_TP_AUD_PATH = 6;

// RDS modes (bits 0-1 of the RDS mode byte) and update types.
constexpr UINT8 BTA_FMTX_RDS_OFF = 0, BTA_FMTX_RDS_AUTO = 1, BTA_FMTX_RDS_RAW = 2;
constexpr UINT8 BTA_FMTX_RDST_RT = 0, BTA_FMTX_RDST_PS = 1, BTA_FMTX_RDST_AF = 2, BTA_FMTX_RDST_PI = 3,
                BTA_FMTX_RDST_RPTOR = 4, BTA_FMTX_RDST_PTY = 5;

// Notification flags of BTA_FmtxGetIntfNotif.
constexpr UINT8 BTA_FMTX_NOTIF_RSSI = 0x01, BTA_FMTX_NOTIF_AUDIO = 0x02;

// Programme-service block: of an RDS update, and at the start of the RDS init record.
struct tBTA_FMTX_RDS_PS {
  UINT8 name[16];
  UINT8 len;
  UINT8 flag;
  UINT8 scroll_rate;
  UINT8 disp_mode;
  UINT8 disp_size;
};
static_assert(sizeof(tBTA_FMTX_RDS_PS) == 21);

struct tBTA_FMTX_RDS_REC {
  tBTA_FMTX_RDS_PS ps;
  UINT8 spare1[3];
  UINT8 pty;
  UINT8 spare2[3];
  UINT16 pi;
  UINT8 spare3[2];
};
static_assert(sizeof(tBTA_FMTX_RDS_REC) == 32 && offsetof(tBTA_FMTX_RDS_REC, pty) == 24 &&
              offsetof(tBTA_FMTX_RDS_REC, pi) == 28);

// The 66 bytes of an RDS update, by type.
union tBTA_FMTX_RDS_UPD {
  struct {
    UINT8 text[64];
    UINT8 len;
    UINT8 ab_flag;
  } rt;
  tBTA_FMTX_RDS_PS ps;
  UINT16 af;
  UINT16 pi;
  UINT8 rptor;
  UINT8 pty;
  UINT8 bytes[66];
};
static_assert(sizeof(tBTA_FMTX_RDS_UPD) == 66);

// An entry of the best-channel list: the weakest received signals first.
struct tBTA_FMTX_CHNL {
  UINT16 freq;
  UINT8 rssi;  // magnitude in dB of a negative reading
  UINT8 spare;
};
static_assert(sizeof(tBTA_FMTX_CHNL) == 4);

// Event data: the status first, the event's data at offset 4, the channel list at 8.
struct tBTA_FMTX {
  tBTA_FMTX_STATUS status;
  UINT8 spare[3];
  union {
    UINT8 on;        // POWER: bit 0 of the power register
    UINT16 freq;     // SET_FREQ: the frequency read back
    UINT8 sub_type;  // CFG, RDS_INIT, RDS_UPD: configuration type, RDS mode, update type
    struct {
      UINT8 rssi;
      UINT8 aud_detect;  // 0xFF: not read
    } intf;
    UINT16 num_chnl;  // BCHNL
  };
  tBTA_FMTX_CHNL *p_chnl_list;  // BCHNL; freed after the callback returns
};
static_assert(offsetof(tBTA_FMTX, freq) == 4);

typedef void(tBTA_FMTX_CBACK)(tBTA_FMTX_EVT event, tBTA_FMTX *p_data);

UINT8 BTA_FmtxEnable(tBTA_FMTX_CBACK *p_cback);  // 0 posted, 1 no buffer
void BTA_FmtxDisable(void);
void BTA_FmtxPower(UINT8 on);
void BTA_FmtxSetFreq(UINT16 freq);
void BTA_FmtxConfig(UINT8 type, UINT8 value);
void BTA_FmtxMute(UINT8 mute);
void BTA_FmtxGetIntfNotif(UINT8 flags);
void BTA_FmtxBestChnls(UINT8 count, UINT8 short_segments);
void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_REC *p_rec);  // p_rec may be null
void BTA_FmtxRdsAutoUpdate(UINT8 type, const tBTA_FMTX_RDS_UPD *p_data);
void BTA_FmtxRdsRawData(UINT16 len, const UINT8 *p_data);
void BTA_FmtxAbortChnlScan(void);
void BTA_FmtxAudioChirp(UINT8 mode, const UINT16 *p_values);  // eight values or null
