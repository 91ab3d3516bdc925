// AVRCP's control block and the frame builders and parser shared by its files.
#pragma once
#include "avrc_api.h"
#include "bt_trace.h"

#define AVRC_TRACE(level, ...)                                            \
  do {                                                                    \
    if (bt_trace_enabled(avrc_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_AVP | TRACE_ORG_STACK | (level), __VA_ARGS__);   \
  } while (0)
#define AVRC_TRACE_ERROR(...) AVRC_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVRC_TRACE_WARNING(...) AVRC_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVRC_TRACE_API(...) AVRC_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define AVRC_TRACE_EVENT(...) AVRC_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVRC_TRACE_DEBUG(...) AVRC_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr int AVRC_NUM_CONN = 3;
constexpr UINT16 AVRC_PID = 0x110E;
// Outgoing frames: pool 1, payload at offset 15 (room for the AVCTP header and below).
constexpr UINT8 AVRC_CMD_POOL_ID = GKI_POOL_ID_1;
constexpr UINT16 AVRC_MSG_OFFSET = 15;
constexpr UINT16 AVRC_VENDOR_HDR_SIZE = 6;
constexpr UINT16 AVRC_UNIT_RSP_LEN = 8;
constexpr UINT16 AVRC_MIN_HDR_LEN = 3;
// Room for a frame in a pool-1 buffer: 288 less the buffer header and the offset.
constexpr UINT16 AVRC_FRAME_ROOM = GKI_BUF1_SIZE - BT_HDR_SIZE - AVRC_MSG_OFFSET;

struct tAVRC_CB {
  tAVRC_CONN_CB ccb[AVRC_NUM_CONN];
  tAVRC_FIND_CBACK *find_cback;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 service_uuid;
  UINT8 trace_level;
  // The record of an AVRC_Open under way: AVCTP reports a link that is already open from
  // inside AVCT_CreateConn, before the handle is known to fill ccb[].
  const tAVRC_CONN_CB *p_opening;
};
extern tAVRC_CB avrc_cb;

// AVCTP's callbacks (avrc_api.cc); the received-frame handler is fuzzed.
void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *peer_addr);
void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt);

// Frame builders (avrc_opt.cc): a pool-1 buffer with the frame, or none.
BT_HDR *avrc_pass_msg(const tAVRC_MSG_PASS *p_msg);
BT_HDR *avrc_vendor_msg(const tAVRC_MSG_VENDOR *p_msg);
