// L2CAP's public interface: registration of PSMs, dynamic and fixed channels, their
// configuration, data, link tuning and echo, and the types that cross it. Every call runs
// on the BTU task and returns at once; later results reach the owner through the
// callbacks of its registration.
#pragma once
#include "bt_types.h"
#include "gki.h"

// ---- Results and values that cross the interface
constexpr UINT16 L2CAP_CONN_OK = 0;
constexpr UINT16 L2CAP_CONN_PENDING = 1;
constexpr UINT16 L2CAP_CONN_NO_PSM = 2;
constexpr UINT16 L2CAP_CONN_SECURITY_BLOCK = 3;
constexpr UINT16 L2CAP_CONN_NO_RESOURCES = 4;
constexpr UINT16 L2CAP_CONN_INVALID_SOURCE_CID = 6;
constexpr UINT16 L2CAP_CONN_SOURCE_CID_IN_USE = 7;
// Out of numeric order: 5 sits between NO_RESOURCES (4) and INVALID_SOURCE_CID (6), so look for a
// free value here before adding a code.
constexpr UINT16 L2CAP_CONN_AUTH_FAILED = 5;  // the HCI authentication-failure code
constexpr UINT16 L2CAP_CONN_NO_LINK = 0xFF;   // no channel mode acceptable to both sides
// Equal to L2CAP_DISC_TIMEOUT, so the number alone does not tell a failed connect from a failed
// disconnect; the callback that delivers it does.
constexpr UINT16 L2CAP_CONN_TIMEOUT = 0xEEEE;
constexpr UINT16 L2CAP_DISC_OK = 0;
constexpr UINT16 L2CAP_DISC_TIMEOUT = 0xEEEE;

constexpr UINT16 L2CAP_CFG_OK = 0;
constexpr UINT16 L2CAP_CFG_UNACCEPTABLE_PARAMS = 1;
constexpr UINT16 L2CAP_CFG_FAILED_NO_REASON = 2;
constexpr UINT16 L2CAP_CFG_UNKNOWN_OPTIONS = 3;
constexpr UINT16 L2CAP_CFG_PENDING = 4;

// Here 0 means failure, whereas 0 is success in the CONN, DISC, CFG and PING families. Compare a
// write's result by name: a plain truth test lumps CONGESTED (2) together with SUCCESS (1).
constexpr UINT8 L2CAP_DW_FAILED = 0;
constexpr UINT8 L2CAP_DW_SUCCESS = 1;
constexpr UINT8 L2CAP_DW_CONGESTED = 2;

constexpr UINT8 L2CAP_PING_RESULT_OK = 0;
constexpr UINT8 L2CAP_PING_RESULT_NO_LINK = 1;
constexpr UINT8 L2CAP_PING_RESULT_NO_RESP = 2;

constexpr UINT16 L2CAP_DEFAULT_MTU = 672;
constexpr UINT16 L2CAP_MTU_SIZE = 1691;  // largest SDU this stack takes
constexpr UINT16 L2CAP_MIN_OFFSET = 13;  // headroom an SDU must leave in front of its payload
// In Bluetooth this value means no automatic flush: a packet is retransmitted until it is
// acknowledged or the link drops.
constexpr UINT16 L2CAP_DEFAULT_FLUSH_TO = 0xFFFF;

// These are mode numbers as the retransmission and flow control option carries them; they are not
// bits and must not be OR-ed.
constexpr UINT8 L2CAP_FCR_BASIC_MODE = 0;
constexpr UINT8 L2CAP_FCR_ERTM_MODE = 3;
constexpr UINT8 L2CAP_FCR_STREAM_MODE = 4;
// Each mask is 1 shifted left by its mode number: basic 1 << 0 = 0x01, ERTM 1 << 3 = 0x08,
// streaming 1 << 4 = 0x10. A new mode must keep that relation.
constexpr UINT8 L2CAP_FCR_CHAN_OPT_BASIC = 0x01;
constexpr UINT8 L2CAP_FCR_CHAN_OPT_ERTM = 0x08;
constexpr UINT8 L2CAP_FCR_CHAN_OPT_STREAM = 0x10;

// Channel priorities run downwards, with 0 the most urgent, while in the pair L2CAP_PRIORITY_*
// below 0 is the ordinary level. Both are UINT8, so the compiler accepts one in place of the
// other.
constexpr UINT8 L2CAP_CHNL_PRIORITY_HIGH = 0;
constexpr UINT8 L2CAP_CHNL_PRIORITY_MEDIUM = 1;
constexpr UINT8 L2CAP_CHNL_PRIORITY_LOW = 2;
constexpr UINT8 L2CAP_PRIORITY_NORMAL = 0;
constexpr UINT8 L2CAP_PRIORITY_HIGH = 1;

constexpr UINT16 L2CAP_FLUSHABLE_CH_BASED = 0;
constexpr UINT16 L2CAP_FLUSHABLE_PKT = 1;
constexpr UINT16 L2CAP_NON_FLUSHABLE_PKT = 2;

constexpr UINT8 L2CAP_ROLE_MASTER = 0;
constexpr UINT8 L2CAP_ROLE_SLAVE = 1;
// The switch flags use bits 7 and 6, clear of the role in bit 0, so a role and a flag fit in one
// byte: slave with switching allowed is 0x81.
constexpr UINT8 L2CAP_ROLE_ALLOW_SWITCH = 0x80;
constexpr UINT8 L2CAP_ROLE_DISALLOW_SWITCH = 0x40;

// ---- Callbacks of a registration
typedef void(tL2CA_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
// Declared ahead of its definition because the two configuration callbacks need only a pointer to
// it.
struct tL2CAP_CFG_INFO;
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR *p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);
// Carries neither address nor CID, so a callback shared by pings to two devices cannot tell which
// one the result belongs to.
typedef void(tL2CA_ECHO_RSP_CB)(UINT16 result);

// Several members share a signature: ConnectCfm, DisconnectCfm and TxComplete; ConfigInd and
// ConfigCfm; DisconnectInd and CongestionStatus. Swapping two of these in a positional initializer
// still compiles, so keep the member order or assign by name.
struct tL2CAP_APPL_INFO {
  tL2CA_CONNECT_IND_CB *pL2CA_ConnectInd_Cb;  // null: outgoing-only registration
  tL2CA_CONNECT_CFM_CB *pL2CA_ConnectCfm_Cb;
  tL2CA_CONNECT_PND_CB *pL2CA_ConnectPnd_Cb;
  tL2CA_CONFIG_IND_CB *pL2CA_ConfigInd_Cb;          // required
  tL2CA_CONFIG_CFM_CB *pL2CA_ConfigCfm_Cb;          // required
  tL2CA_DISCONNECT_IND_CB *pL2CA_DisconnectInd_Cb;  // required
  tL2CA_DISCONNECT_CFM_CB *pL2CA_DisconnectCfm_Cb;
  tL2CA_QOS_VIOLATION_IND_CB *pL2CA_QoSViolationInd_Cb;
  tL2CA_DATA_IND_CB *pL2CA_DataInd_Cb;  // required
  tL2CA_CONGESTION_STATUS_CB *pL2CA_CongestionStatus_Cb;
  tL2CA_TX_COMPLETE_CB *pL2CA_TxComplete_Cb;
};

// ---- Configuration
struct tL2CAP_FLOW_SPEC {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
};

struct tL2CAP_FCR_OPTS {
  UINT8 mode;
  UINT8 tx_win_sz;
  UINT8 max_transmit;
  UINT16 rtrans_tout;
  UINT16 mon_tout;
  UINT16 mps;
};

struct tL2CAP_EXT_FLOW_SPEC {
  UINT8 id;
  UINT8 stype;
  UINT16 max_sdu_size;
  UINT32 sdu_inter_time;
  UINT32 access_latency;
  UINT32 flush_timeout;
};

// One type serves requests and responses in both directions. Each option counts only when its
// _present flag is TRUE, so clear the whole structure before filling it: to propose just an MTU of
// 1691, set mtu_present and mtu and leave the other flags FALSE.
struct tL2CAP_CFG_INFO {
  UINT16 result;
  BOOLEAN mtu_present;
  UINT16 mtu;
  BOOLEAN qos_present;
  tL2CAP_FLOW_SPEC qos;
  BOOLEAN flush_to_present;
  UINT16 flush_to;
  BOOLEAN fcr_present;
  tL2CAP_FCR_OPTS fcr;
  BOOLEAN fcs_present;
  UINT8 fcs;
  BOOLEAN ext_flow_spec_present;
  tL2CAP_EXT_FLOW_SPEC ext_flow_spec;
  UINT16 flags;  // bit 0: continuation
};

// preferred_mode is a single mode number, while allowed_modes is a mask of L2CAP_FCR_CHAN_OPT_*
// bits. Preferring ERTM but accepting basic mode gives 3 and 0x08 | 0x01 = 0x09.
struct tL2CAP_ERTM_INFO {
  UINT8 preferred_mode;
  UINT8 allowed_modes;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
};

// ---- Fixed channels (CIDs 3 to 6)
typedef void(tL2CA_FIXED_CHNL_CB)(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
typedef void(tL2CA_FIXED_DATA_CB)(BD_ADDR bd_addr, BT_HDR *p_buf);
// A fixed CID is the same on every link, so these callbacks identify the peer by address. They do
// not receive the CID, so a function registered for two fixed channels cannot tell them apart.
struct tL2CAP_FIXED_CHNL_REG {
  tL2CA_FIXED_CHNL_CB *pL2CA_FixedConn_Cb;
  tL2CA_FIXED_DATA_CB *pL2CA_FixedData_Cb;
  tL2CAP_FCR_OPTS fixed_chnl_opts;
  UINT16 default_idle_tout;
};
// Both bounds are inclusive: 6 - 3 + 1 = 4 channels, and a table indexed by CID needs 3 subtracted
// first.
constexpr UINT16 L2CAP_FIRST_FIXED_CHNL = 3;
constexpr UINT16 L2CAP_LAST_FIXED_CHNL = 6;

// ---- Start-up
void l2c_init(void);

// ---- The channel operations an upper layer calls, as a table: production runs L2CAP's
// own; a component test of an upper layer installs a fake at runtime (nullptr restores
// L2CAP's). Both link the same library.
struct tL2CAP_API_OPS {
  // Each slot has the signature of the L2CA_ function of the same name, so a change to one must be
  // made in the other and in every fake.
  UINT16 (*Register)(UINT16 psm, const tL2CAP_APPL_INFO *p_cb_info);
  void (*Deregister)(UINT16 psm);
  UINT16 (*ErtmConnectReq)(UINT16 psm, const BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO *p_ertm_info);
  BOOLEAN (*ErtmConnectRsp)(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO *p_ertm_info);
  BOOLEAN (*ConfigReq)(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
  BOOLEAN (*ConfigRsp)(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
  BOOLEAN (*DisconnectReq)(UINT16 cid);
  BOOLEAN (*DisconnectRsp)(UINT16 cid);
  UINT8 (*DataWriteEx)(UINT16 cid, BT_HDR *p_data, UINT16 flags);
};
void L2CA_SetApiOps(const tL2CAP_API_OPS *p_ops);

// ---- Registration and PSMs
UINT16 L2CA_Register(UINT16 psm, const tL2CAP_APPL_INFO *p_cb_info);
void L2CA_Deregister(UINT16 psm);
// Bluetooth requires a PSM to have an odd low byte and an even high byte: 0x1001 qualifies, 0x1002
// and 0x1101 do not.
UINT16 L2CA_AllocatePSM(void);

// ---- Dynamic channels
UINT16 L2CA_ConnectReq(UINT16 psm, const BD_ADDR p_bd_addr);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, const BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO *p_ertm_info);
// bd_addr, id and lcid are those handed to the connect indication; id ties the answer to the
// peer's request.
BOOLEAN L2CA_ConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO *p_ertm_info);
// Each direction is negotiated separately: this request is answered through ConfigCfm, and the
// peer's own request arrives through ConfigInd and is answered with L2CA_ConfigRsp. The channel is
// open for data only once both are settled.
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data);
// The buffer needs L2CAP_MIN_OFFSET bytes free before the payload, so 100 bytes of data take at
// least 113 after the BT_HDR.
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR *p_data, UINT16 flags);
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush);
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable);
BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority);
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx);
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled);
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track);
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid);
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our_cfg, UINT16 *p_our_cfg_bits,
                              tL2CAP_CFG_INFO **pp_peer_cfg, UINT16 *p_peer_cfg_bits);
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);

// ---- Links and the device
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout);
BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout);
UINT8 L2CA_SetDesireRole(UINT8 new_role);
BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority);
BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask);
// The return value comes before any reply can; the outcome reaches p_cb later as one of
// L2CAP_PING_RESULT_*.
BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_cb);
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);

// ---- Fixed channels
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const tL2CAP_FIXED_CHNL_REG *p_freg);
// Register the channel first: the outcome is reported through the pL2CA_FixedConn_Cb of its
// registration.
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR bd_addr);
BOOLEAN L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR *p_buf);
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda);
// Takes the address before the CID, the reverse of the other fixed-channel calls.
BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout);
