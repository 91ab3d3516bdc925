// Trace hooks of L2CAP signalling and SDP: each gates on the protocol trace
// switches and hands the packet to its decoder. A hook only reads the buffer.
#pragma once
#include <cstdint>

#include "bt_types.h"

constexpr uint32_t ZOR_TRACE_L2CAP = 0x004;
// SDP PDUs and the reassembled full attribute list share one bit.
constexpr uint32_t ZOR_TRACE_SDP = 0x010;

// One whole HCI ACL packet (payload starts with the ACL header). The transport
// calls it just before the ACL data hook when sending, just after it when receiving.
void DispL2CCmd(BT_HDR *p_buf, uint8_t is_rcvd);
// One SDP PDU; is_partial: its attribute list is a piece of a longer one.
void DispSdp(BT_HDR *p_buf, uint8_t is_rcvd, uint8_t is_partial);
// An attribute list the SDP client reassembled from several responses.
void DispSdpFullList(const uint8_t *p_list, uint16_t list_len, uint8_t is_rcvd);
