// SDP PDU and data-element trace decoder.
#pragma once
#include <cstdint>

#include "bt_types.h"

// What the decoder carries between PDUs. Touched from one thread only (the BTU
// task in the daemon; the single decoding thread of tracecat and the rig).
struct tSDP_DISP_STATE {
  uint8_t current_pdu;                // id of the PDU being (or last) decoded
  uint8_t BrowseGroupList;            // showing a browse-group descriptor record
  uint8_t VerNumList;                 // 16-bit values on the attribute line are versions
  uint8_t VerNumItem;                 // the next 2-byte field is a version
  uint8_t SdpDisp_ServiceClassIdAttr; // the next 16-bit UUID is the service class
  uint16_t SdpDisp_ServiceClassId;    // current service class (8: object-exchange family)
  uint8_t SdpDisp_HidReportDescAttr;  // the HID descriptor list was named
};
extern tSDP_DISP_STATE sdp_disp_cb;

// Back to the start-up state (tests, between independent captures).
void sdpdisp_reset();

// One SDP PDU. is_partial: the attribute list in it is a piece of a longer one.
void RPC_DispSdp(const BT_HDR *p_buf, uint8_t is_received, uint8_t is_partial);

// A reassembled attribute list (data-element sequence) of list_len bytes.
void RPC_DispSdpFullList(const uint8_t *p_list, uint16_t list_len, uint8_t is_received);
