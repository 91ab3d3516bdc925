// Trace hooks of AVDTP and AVCTP: each gates on the protocol trace switches and
// hands the packet to its decoder. A hook only reads the buffer.
#pragma once
#include <cstdint>

#include "bt_types.h"

// AVCTP and AVDTP share one bit of zor_proto_trace_mask.
constexpr uint32_t ZOR_TRACE_AVCT_AVDT = 0x400;
// Longest AVDTP message decoded: longer ones (media packets, as a rule) are not.
constexpr uint16_t DISP_AVDT_MAX_LEN = 100;

// layer_specific: 0 signalling, 1 media, 2 reporting channel.
void DispAvdtMsg(BT_HDR *p_msg, uint8_t is_rcvd);
// layer_specific: 1 control channel, 2 browsing channel.
void DispAvct(BT_HDR *p_msg, uint8_t is_rcvd);
