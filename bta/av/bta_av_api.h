// The advanced audio/video module (application-layer module 18): the A2DP source and the
// AVRCP target of the phone. Public functions post messages to the BTU task.
#pragma once
#include "a2d_api.h"
#include "avdt_api.h"
#include "avrc_api.h"
#include "bt_types.h"

typedef UINT8 tBTA_AV_HNDL;
typedef UINT8 tBTA_AV_CHNL;
typedef UINT16 tBTA_AV_FEAT;
typedef UINT8 tBTA_AV_STATUS;
typedef UINT8 tBTA_AV_EVT;

constexpr tBTA_AV_CHNL BTA_AV_CHNL_AUDIO = 0x40;
constexpr tBTA_AV_CHNL BTA_AV_CHNL_VIDEO = 0x80;
constexpr UINT8 BTA_AV_CHNL_MSK = 0xC0;
constexpr UINT8 BTA_AV_HNDL_MSK = 0x3F;
constexpr UINT8 BTA_AV_NUM_STRS = 2;
constexpr UINT8 BTA_AV_NUM_RCB = 4;
constexpr UINT8 BTA_AV_NUM_LINKS = 2;
constexpr UINT8 BTA_AV_RC_HANDLE_NONE = 0xFF;

constexpr tBTA_AV_FEAT BTA_AV_FEAT_RCTG = 0x0001;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_RCCT = 0x0002;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_PROTECT = 0x0004;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_VENDOR = 0x0008;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_BROWSE = 0x0010;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_REPORT = 0x0020;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_METADATA = 0x0040;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_MASTER = 0x0100;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_ADV_CTRL = 0x0200;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_DELAY_RPT = 0x0400;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_NO_SCO_SSPD = 0x8000;

constexpr tBTA_AV_STATUS BTA_AV_SUCCESS = 0;
constexpr tBTA_AV_STATUS BTA_AV_FAIL = 1;
constexpr tBTA_AV_STATUS BTA_AV_FAIL_SDP = 2;
constexpr tBTA_AV_STATUS BTA_AV_FAIL_STREAM = 3;
constexpr tBTA_AV_STATUS BTA_AV_FAIL_RESOURCES = 4;
constexpr tBTA_AV_STATUS BTA_AV_FAIL_ROLE = 5;

constexpr tBTA_AV_EVT BTA_AV_ENABLE_EVT = 0;
constexpr tBTA_AV_EVT BTA_AV_REGISTER_EVT = 1;
constexpr tBTA_AV_EVT BTA_AV_OPEN_EVT = 2;
constexpr tBTA_AV_EVT BTA_AV_CLOSE_EVT = 3;
constexpr tBTA_AV_EVT BTA_AV_START_EVT = 4;
constexpr tBTA_AV_EVT BTA_AV_STOP_EVT = 5;
constexpr tBTA_AV_EVT BTA_AV_PROTECT_REQ_EVT = 6;
constexpr tBTA_AV_EVT BTA_AV_PROTECT_RSP_EVT = 7;
constexpr tBTA_AV_EVT BTA_AV_RC_OPEN_EVT = 8;
constexpr tBTA_AV_EVT BTA_AV_RC_CLOSE_EVT = 9;
constexpr tBTA_AV_EVT BTA_AV_REMOTE_CMD_EVT = 10;
constexpr tBTA_AV_EVT BTA_AV_REMOTE_RSP_EVT = 11;
constexpr tBTA_AV_EVT BTA_AV_VENDOR_CMD_EVT = 12;
constexpr tBTA_AV_EVT BTA_AV_VENDOR_RSP_EVT = 13;
constexpr tBTA_AV_EVT BTA_AV_RECONFIG_EVT = 14;
constexpr tBTA_AV_EVT BTA_AV_SUSPEND_EVT = 15;
constexpr tBTA_AV_EVT BTA_AV_PENDING_EVT = 16;
constexpr tBTA_AV_EVT BTA_AV_META_MSG_EVT = 17;
constexpr tBTA_AV_EVT BTA_AV_REJECT_EVT = 18;  // a set-configuration refused in a bad state
constexpr tBTA_AV_EVT BTA_AV_RC_FEAT_EVT = 19;

struct tBTA_AV_ENABLE {
  tBTA_AV_FEAT features;
};
struct tBTA_AV_REGISTER {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 app_id;
  tBTA_AV_STATUS status;
};
struct tBTA_AV_OPEN {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BD_ADDR bd_addr;
  tBTA_AV_STATUS status;
  BOOLEAN starting;
  UINT8 edr;  // 0x01 EDR 2 Mbit/s, 0x02 EDR 3 Mbit/s
};
struct tBTA_AV_CLOSE {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
};
struct tBTA_AV_START {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
  BOOLEAN initiator;
  BOOLEAN suspending;
};
struct tBTA_AV_SUSPEND {  // also the stop report
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BOOLEAN initiator;
  tBTA_AV_STATUS status;
};
struct tBTA_AV_PROTECT_REQ {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 *p_data;
  UINT16 len;
};
struct tBTA_AV_PROTECT_RSP {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 *p_data;
  UINT16 len;
  UINT8 err_code;
};
struct tBTA_AV_RECONFIG {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
};
struct tBTA_AV_PEND {
  BD_ADDR bd_addr;
};
struct tBTA_AV_REJECT {
  BD_ADDR bd_addr;
  tBTA_AV_HNDL hndl;
};
struct tBTA_AV_RC_OPEN {
  UINT8 rc_handle;
  tBTA_AV_FEAT peer_features;
  BD_ADDR peer_addr;
  tBTA_AV_STATUS status;
};
struct tBTA_AV_RC_CLOSE {
  UINT8 rc_handle;
  BD_ADDR peer_addr;
};
// A pass-through command taken from a peer; the data and the header as answered live only
// for the call.
struct tBTA_AV_REMOTE_CMD {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 len;
  UINT8 *p_data;
  tAVRC_HDR hdr;  // ctype: the answer code
  UINT8 label;
};
struct tBTA_AV_REMOTE_RSP {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 rsp_code;
  UINT8 label;
};
// A vendor-dependent command or response; the data live only for the call.
struct tBTA_AV_VENDOR {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  UINT8 code;  // command type or response code
  UINT32 company_id;
  UINT8 *p_data;
};
struct tBTA_AV_RC_FEAT {
  UINT8 rc_handle;
  tBTA_AV_FEAT peer_features;
};

union tBTA_AV {
  tBTA_AV_ENABLE enable;
  tBTA_AV_REGISTER registr;
  tBTA_AV_OPEN open;
  tBTA_AV_CLOSE close;
  tBTA_AV_START start;
  tBTA_AV_SUSPEND suspend;
  tBTA_AV_PROTECT_REQ protect_req;
  tBTA_AV_PROTECT_RSP protect_rsp;
  tBTA_AV_RECONFIG reconfig;
  tBTA_AV_PEND pend;
  tBTA_AV_REJECT reject;
  tBTA_AV_RC_OPEN rc_open;
  tBTA_AV_RC_CLOSE rc_close;
  tBTA_AV_REMOTE_CMD remote_cmd;
  tBTA_AV_REMOTE_RSP remote_rsp;
  tBTA_AV_VENDOR vendor_cmd;
  tBTA_AV_VENDOR vendor_rsp;
  tBTA_AV_RC_FEAT rc_feat;
};

typedef void(tBTA_AV_CBACK)(tBTA_AV_EVT event, tBTA_AV *p_data);

// The call-outs of the audio glue, in slot order.
struct tBTA_AV_CO_FUNCTS {
  BOOLEAN (*init)(UINT8 *p_codec_type, UINT8 *p_codec_info, UINT8 *p_num_protect, UINT8 *p_protect_info,
                  UINT8 index);
  void (*disc_res)(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
  UINT8 (*getcfg)(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8 *p_codec_info, UINT8 *p_sep_info_idx,
                  UINT8 seid, UINT8 *p_num_protect, UINT8 *p_protect_info);
  void (*setcfg)(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8 *p_codec_info, UINT8 seid,
                 const BD_ADDR addr, UINT8 num_protect, const UINT8 *p_protect_info);
  void (*open)(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8 *p_codec_info, UINT16 mtu);
  void (*close)(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu);
  void (*start)(tBTA_AV_HNDL hndl, UINT8 codec_type);
  void (*stop)(tBTA_AV_HNDL hndl, UINT8 codec_type);
  BT_HDR *(*data)(UINT8 codec_type, UINT32 *p_len, UINT32 *p_timestamp);
  void (*delay)(tBTA_AV_HNDL hndl, UINT16 delay);
};
// The glue's table (adaptation/btapp).
extern const tBTA_AV_CO_FUNCTS bta_av_a2d_cos;
// The glue is told of each media packet the module dropped (adaptation/btapp).
void bta_av_co_audio_drop(tBTA_AV_HNDL hndl);

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK *p_cback);
void BTA_AvDisable(void);
void BTA_AvRegister(tBTA_AV_CHNL chnl, const char *p_service_name, UINT8 app_id);
void BTA_AvDeregister(tBTA_AV_HNDL hndl);
void BTA_AvOpen(const BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask);
void BTA_AvClose(tBTA_AV_HNDL handle);
void BTA_AvDisconnect(const BD_ADDR bd_addr);
void BTA_AvStart(void);
void BTA_AvStop(BOOLEAN suspend);
void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8 *p_codec_info,
                    UINT8 num_protect, const UINT8 *p_protect_info);
void BTA_AvProtectReq(tBTA_AV_HNDL hndl, const UINT8 *p_data, UINT16 len);
void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_rsp, const UINT8 *p_data, UINT16 len);
void BTA_AvOpenRc(tBTA_AV_HNDL handle);
void BTA_AvCloseRc(UINT8 rc_handle);
// Remote control: a pass-through command to the peer, vendor-dependent commands and
// responses (data copied, at most 259 bytes go on the wire), metadata (the packet is taken).
void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);
void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, const UINT8 *p_data, UINT16 len);
void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, const UINT8 *p_data, UINT16 len,
                     UINT32 company_id);
void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR *p_pkt);
void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR *p_pkt);

// Call-ins of the glue.
void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid,
                         const UINT8 *p_seid, BOOLEAN recfg_needed);
void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl);

// SBC configuration checks of the glue.
UINT8 bta_av_sbc_cfg_in_cap(const UINT8 *p_cfg, const tA2D_SBC_CIE *p_cap);
UINT8 bta_av_sbc_cfg_for_cap(UINT8 *p_peer, const tA2D_SBC_CIE *p_cap, const tA2D_SBC_CIE *p_pref);
void bta_av_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt);

// PCM (8 or 16 bits, mono or stereo) to 16-bit stereo at the destination rate; sizes in bytes.
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);
UINT32 bta_av_sbc_up_sample(const void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                            UINT32 *p_ret);
