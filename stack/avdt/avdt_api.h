// AVDTP: the public interface of the audio/video distribution transport layer (PSM 0x19),
// its shared types, events and result codes.
#pragma once
#include <cstdint>

#include "bt_types.h"

constexpr UINT16 AVDT_PSM = 0x0019;

// API results.
constexpr UINT16 AVDT_SUCCESS = 0;
// These 16-bit results are what the API functions return. They are a separate number space from
// the UINT8 err_code values below: 1 is AVDT_BAD_PARAMS here but AVDT_ERR_HEADER there.
constexpr UINT16 AVDT_BAD_PARAMS = 1;
constexpr UINT16 AVDT_NO_RESOURCES = 2;
constexpr UINT16 AVDT_BAD_HANDLE = 3;
constexpr UINT16 AVDT_BUSY = 4;
constexpr UINT16 AVDT_WRITE_FAIL = 5;

// Error codes of err_code: the protocol's and two of the layer's own (0x07, 0x08).
constexpr UINT8 AVDT_ERR_CONNECT = 0x07;
constexpr UINT8 AVDT_ERR_TIMEOUT = 0x08;
constexpr UINT8 AVDT_ERR_HEADER = 0x01;
constexpr UINT8 AVDT_ERR_LENGTH = 0x11;
constexpr UINT8 AVDT_ERR_SEID = 0x12;
constexpr UINT8 AVDT_ERR_IN_USE = 0x13;
constexpr UINT8 AVDT_ERR_NOT_IN_USE = 0x14;
constexpr UINT8 AVDT_ERR_CATEGORY = 0x17;
constexpr UINT8 AVDT_ERR_PAYLOAD = 0x18;
constexpr UINT8 AVDT_ERR_NSC = 0x19;
constexpr UINT8 AVDT_ERR_INVALID_CAP = 0x1A;
constexpr UINT8 AVDT_ERR_RECOV_TYPE = 0x22;
constexpr UINT8 AVDT_ERR_MEDIA_TRANS = 0x23;
constexpr UINT8 AVDT_ERR_RECOV_FMT = 0x25;
constexpr UINT8 AVDT_ERR_ROHC_FMT = 0x26;
constexpr UINT8 AVDT_ERR_CP_FMT = 0x27;
constexpr UINT8 AVDT_ERR_MUX_FMT = 0x28;
constexpr UINT8 AVDT_ERR_UNSUP_CFG = 0x29;
constexpr UINT8 AVDT_ERR_BAD_STATE = 0x31;
constexpr UINT8 AVDT_ERR_SERVICE = 0x80;
constexpr UINT8 AVDT_ERR_RESOURCE = 0x81;

// Service categories and their psc_mask bits (1 << category).
constexpr UINT8 AVDT_CAT_TRANS = 1;
constexpr UINT8 AVDT_CAT_REPORT = 2;
constexpr UINT8 AVDT_CAT_RECOV = 3;
constexpr UINT8 AVDT_CAT_PROTECT = 4;
constexpr UINT8 AVDT_CAT_HDRCMP = 5;
constexpr UINT8 AVDT_CAT_MUX = 6;
constexpr UINT8 AVDT_CAT_CODEC = 7;
constexpr UINT8 AVDT_CAT_DELAY_RPT = 8;
// Has to follow the highest category when one is added. A 16-bit psc_mask has room for categories
// up to 15.
constexpr UINT8 AVDT_CAT_MAX_CUR = AVDT_CAT_DELAY_RPT;

// Categories start at 1, so bit 0 stays unused. A stream with transport and codec has mask 0x02 |
// 0x80 = 0x82, and delay reporting is 0x100, which is why the mask needs more than a byte.
constexpr UINT16 AVDT_PSC_TRANS = 1 << AVDT_CAT_TRANS;
constexpr UINT16 AVDT_PSC_REPORT = 1 << AVDT_CAT_REPORT;
constexpr UINT16 AVDT_PSC_RECOV = 1 << AVDT_CAT_RECOV;
constexpr UINT16 AVDT_PSC_PROTECT = 1 << AVDT_CAT_PROTECT;
constexpr UINT16 AVDT_PSC_HDRCMP = 1 << AVDT_CAT_HDRCMP;
constexpr UINT16 AVDT_PSC_MUX = 1 << AVDT_CAT_MUX;
constexpr UINT16 AVDT_PSC_CODEC = 1 << AVDT_CAT_CODEC;
constexpr UINT16 AVDT_PSC_DELAY_RPT = 1 << AVDT_CAT_DELAY_RPT;

constexpr UINT8 AVDT_MUX_FRAG = 0x80;
// The protocol carries the SEID in six bits, and these bounds leave out both ends of that range, 0
// and 63.
constexpr UINT8 AVDT_SEID_MIN = 1;
constexpr UINT8 AVDT_SEID_MAX = 62;
constexpr UINT8 AVDT_TSEP_SRC = 0;
constexpr UINT8 AVDT_TSEP_SNK = 1;

// Stored sizes of the codec and content-protection elements of a tAVDT_CFG.
constexpr size_t AVDT_CODEC_SIZE = 10;
constexpr size_t AVDT_PROTECT_SIZE = 90;

// A stream configuration or a set of capabilities.
struct tAVDT_CFG {
  // The elements are stored inline, not through pointers, so assigning a tAVDT_CFG gives an
  // independent copy.
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 protect_info[AVDT_PROTECT_SIZE];
  UINT8 num_codec;
  UINT8 num_protect;
  UINT16 psc_mask;
  UINT8 recov_type;
  UINT8 recov_mrws;
  UINT8 recov_mrmp;
  UINT8 hdrcmp_mask;
  UINT8 mux_mask;
  UINT8 mux_tsid_media;
  UINT8 mux_tcid_media;
  UINT8 mux_tsid_report;
  UINT8 mux_tcid_report;
  UINT8 mux_tsid_recov;
  UINT8 mux_tcid_recov;
};
// The arrays and the two counts take 10 + 90 + 2 = 102 bytes, so psc_mask falls on an even offset
// without padding. It ends at 104, the eleven single bytes after it reach 115, and one byte of
// tail padding for the u16 alignment makes 116.
static_assert(sizeof(tAVDT_CFG) == 116, "tAVDT_CFG holds only bytes and one aligned u16");

// One Discover result.
struct tAVDT_SEP_INFO {
  UINT8 in_use;
  UINT8 seid;
  UINT8 media_type;
  UINT8 tsep;
};

// First member of every callback record and internal event record.
struct tAVDT_EVT_HDR {
  UINT8 err_code;
  UINT8 err_param;
  // The transaction label pairs a response with its command. The Rsp functions take it as an
  // argument, so the value from an indication has to be handed back with the answer.
  UINT8 label;
  UINT8 seid;
  UINT8 sig_id;
  UINT8 ccb_idx;
};

// Control events.
constexpr UINT8 AVDT_DISCOVER_CFM_EVT = 0;
// The event values run without gaps from 0 to 21.
constexpr UINT8 AVDT_GETCAP_CFM_EVT = 1;
constexpr UINT8 AVDT_OPEN_CFM_EVT = 2;
constexpr UINT8 AVDT_OPEN_IND_EVT = 3;
constexpr UINT8 AVDT_CONFIG_IND_EVT = 4;
constexpr UINT8 AVDT_START_CFM_EVT = 5;
constexpr UINT8 AVDT_START_IND_EVT = 6;
constexpr UINT8 AVDT_SUSPEND_CFM_EVT = 7;
constexpr UINT8 AVDT_SUSPEND_IND_EVT = 8;
constexpr UINT8 AVDT_CLOSE_CFM_EVT = 9;
constexpr UINT8 AVDT_CLOSE_IND_EVT = 10;
constexpr UINT8 AVDT_RECONFIG_CFM_EVT = 11;
constexpr UINT8 AVDT_RECONFIG_IND_EVT = 12;
constexpr UINT8 AVDT_SECURITY_CFM_EVT = 13;
constexpr UINT8 AVDT_SECURITY_IND_EVT = 14;
constexpr UINT8 AVDT_WRITE_CFM_EVT = 15;
constexpr UINT8 AVDT_CONNECT_IND_EVT = 16;
constexpr UINT8 AVDT_DISCONNECT_IND_EVT = 17;
constexpr UINT8 AVDT_REPORT_CONN_EVT = 18;
constexpr UINT8 AVDT_REPORT_DISCONN_EVT = 19;
constexpr UINT8 AVDT_DELAY_REPORT_EVT = 20;
constexpr UINT8 AVDT_DELAY_REPORT_CFM_EVT = 21;

// The control callback's data records.
struct tAVDT_DISC {
  tAVDT_EVT_HDR hdr;
  // The record carries only a pointer to the entries, and num_seps is the bound for reading them.
  tAVDT_SEP_INFO *p_sep_info;
  UINT8 num_seps;
};
struct tAVDT_CONFIG {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
  UINT8 int_seid;
};
struct tAVDT_OPEN {
  tAVDT_EVT_HDR hdr;
  UINT16 peer_mtu;
  UINT16 lcid;
};
struct tAVDT_SECURITY {
  tAVDT_EVT_HDR hdr;
  // Raw bytes with no terminator, so len is the only bound.
  UINT8 *p_data;
  UINT16 len;
};
struct tAVDT_DELAY_RPT {
  tAVDT_EVT_HDR hdr;
  UINT16 delay;
};
// The union has no tag of its own: the event number given to the callback decides which member is
// valid. Each member is a tAVDT_EVT_HDR or starts with one, so hdr can be read whatever the event.
// A new record has to keep the header first.
union tAVDT_CTRL {
  tAVDT_EVT_HDR hdr;
  tAVDT_DISC discover_cfm;
  tAVDT_CONFIG getcap_cfm;
  tAVDT_OPEN open_cfm;
  tAVDT_OPEN open_ind;
  tAVDT_CONFIG config_ind;
  tAVDT_EVT_HDR start_cfm;
  tAVDT_EVT_HDR suspend_cfm;
  tAVDT_EVT_HDR close_cfm;
  tAVDT_CONFIG reconfig_cfm;
  tAVDT_CONFIG reconfig_ind;
  tAVDT_SECURITY security_cfm;
  tAVDT_SECURITY security_ind;
  tAVDT_EVT_HDR connect_ind;
  tAVDT_EVT_HDR disconnect_ind;
  tAVDT_DELAY_RPT delay_rpt_cmd;
};

typedef void (*tAVDT_CTRL_CBACK)(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
typedef void (*tAVDT_DATA_CBACK)(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
// Unlike the data callback, which gets a whole BT_HDR packet, this one gets a bare payload pointer
// with a 32-bit length, plus the sequence number and marker.
typedef void (*tAVDT_MEDIA_CBACK)(UINT8 handle, UINT8 *p_payload, UINT32 payload_len,
                                  UINT32 time_stamp, UINT16 seq_num, UINT8 m_pt, UINT8 marker);
// p_data is untyped, so the receiver has to pick the record from type before casting.
typedef void (*tAVDT_REPORT_CBACK)(UINT8 handle, UINT8 type, void *p_data);

struct tAVDT_REG {
  UINT16 ctrl_mtu;
  // Zero turns retransmission off: avdt_ccb_cmd_sent then starts the response timer with sig_tout
  // for the commands that would otherwise be retransmitted.
  UINT8 ret_tout;
  UINT8 sig_tout;
  UINT8 idle_tout;
  UINT8 sec_mask;
};

struct tAVDT_CS {
  tAVDT_CFG cfg;
  tAVDT_CTRL_CBACK p_ctrl_cback;
  tAVDT_DATA_CBACK p_data_cback;
  tAVDT_MEDIA_CBACK p_media_cback;
  tAVDT_REPORT_CBACK p_report_cback;
  UINT16 mtu;
  UINT16 flush_to;
  UINT8 tsep;
  UINT8 media_type;
  // The mask lists refusals, so 0 refuses nothing, and AVDT_NSC_SUSPEND | AVDT_NSC_SECURITY = 0x05
  // leaves only reconfiguration of the three.
  UINT16 nsc_mask;
};

// nsc_mask: commands this end point does not support.
constexpr UINT16 AVDT_NSC_SUSPEND = 0x01;
constexpr UINT16 AVDT_NSC_RECONFIG = 0x02;
constexpr UINT16 AVDT_NSC_SECURITY = 0x04;

uint8_t AVDT_SetTraceLevel(uint8_t level);

void AVDT_Register(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback);
void AVDT_Deregister();
// The return value covers only the request itself; the result comes later through p_cback. The
// array must have room for max_seps entries and stay valid until then.
UINT16 AVDT_DiscoverReq(const BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK p_cback);
UINT16 AVDT_GetCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback);
// Get All Capabilities can also report the newer categories, such as delay reporting, which plain
// Get Capabilities leaves out.
UINT16 AVDT_GetAllCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback);
UINT16 AVDT_ConnectReq(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK p_cback);
UINT16 AVDT_DisconnectReq(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK p_cback);
UINT16 AVDT_GetSignalChannel(UINT8 handle, const BD_ADDR bd_addr);
UINT16 AVDT_GetL2CapChannel(UINT8 handle);
// The return value is the result code, so the new handle comes back through p_handle. The stream
// operations below take that handle.
UINT16 AVDT_CreateStream(UINT8 *p_handle, const tAVDT_CS *p_cs);

// Stream operations.
UINT16 AVDT_RemoveStream(UINT8 handle);
// The handle names the local stream, while bd_addr and seid together name the peer's end point.
UINT16 AVDT_OpenReq(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg);
// On a refusal, category names the service category that error_code is about.
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
// Takes an array because one Start command can name several streams; Suspend works the same way,
// while Close and Abort take a single handle.
UINT16 AVDT_StartReq(const UINT8 *p_handles, UINT8 num_handles);
UINT16 AVDT_SuspendReq(const UINT8 *p_handles, UINT8 num_handles);
UINT16 AVDT_CloseReq(UINT8 handle);
UINT16 AVDT_AbortReq(UINT8 handle);
UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG *p_cfg);
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_SecurityReq(UINT8 handle, UINT8 *p_data, UINT16 len);
UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 *p_data, UINT16 len);
// No timer is started for this command, see avdt_ccb_cmd_sent.
UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay);
// The layer owns the packet from here on, on every path.
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
void AVDT_WriteMultiAv();

// Multiplexed media and reporting.
constexpr UINT32 AVDT_MAX_MEDIA_SIZE = 65523;
UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8 *p_buf, UINT32 buf_len);
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8 *p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker);

// RTCP packet types and the report records of AVDT_SendReport and p_report_cback.
constexpr UINT8 AVDT_RTCP_PT_SR = 200;
constexpr UINT8 AVDT_RTCP_PT_RR = 201;
constexpr UINT8 AVDT_RTCP_PT_SDES = 202;
constexpr UINT8 AVDT_RTCP_SDES_CNAME = 1;
constexpr size_t AVDT_MAX_CNAME_SIZE = 28;
struct tAVDT_SENDER_INFO {
  UINT32 ntp_sec;
  UINT32 ntp_frac;
  UINT32 rtp_time;
  UINT32 pkt_count;
  UINT32 octet_count;
};
struct tAVDT_REPORT_BLK {
  // A fraction in 256ths, as in RTCP: one packet lost in four is 64.
  UINT8 frag_lost;
  UINT32 packet_lost;
  UINT32 seq_num_rcvd;
  UINT32 jitter;
  UINT32 lsr;
  // RTCP counts this delay in units of 1/65536 second, so two seconds are 131072.
  UINT32 dlsr;
};
// A CNAME, zero-terminated in both directions (a received one is copied and terminated).
struct tAVDT_SDES_DATA {
  // An RTCP item length is one byte, so a name has at most 255 bytes, and the 256th holds the
  // terminator.
  UINT8 cname[256];
};
// The packet type selects the member: 200 goes with sr, 201 with rr and 202 with cname.
union tAVDT_REPORT_DATA {
  tAVDT_SENDER_INFO sr;
  tAVDT_REPORT_BLK rr;
  tAVDT_SDES_DATA cname;
};
UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA *p_data);
