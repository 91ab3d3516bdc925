// AVCTP trace decoder: the AVCTP header of the control and browsing channels,
// the AV/C frame on the control channel (UNIT INFO, SUBUNIT INFO, PASS THROUGH),
// AVRCP metadata PDUs inside VENDOR DEPENDENT frames and AVRCP browsing PDUs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// layer_specific 2: browsing channel; anything else: control channel.
// is_rcvd: 0 sent ("SEND"), non-zero received ("RECV").
void RPC_DispAvct(const BT_HDR *p_msg, uint8_t is_rcvd);

// PASS THROUGH operands (after the opcode).
void avctdisp_passthrough(const uint8_t *p, uint16_t n, uint8_t ctype);
// VENDOR DEPENDENT operands (after the opcode): company id, AVRCP metadata PDU.
// avct_pkt_type: the AVCTP packet type of the packet carrying them.
void avctdisp_vendor(const uint8_t *p, uint16_t n, uint8_t ctype, uint8_t avct_pkt_type);
// A browsing-channel message (after the AVCTP header); cr: 0 command, 1 response.
void avctdisp_browse(const uint8_t *p, uint16_t m, uint8_t cr);

// Player application setting pairs {attribute id, value}: count pairs from
// nbytes bytes.
void avctdisp_trace_player_setting(uint8_t count, const uint8_t *p, uint16_t nbytes);

// "                       %8s : %02x%02x%02x%02x-%02x%02x%02x%02x".
void avct_disp_uid(const uint8_t *uid, const char *label);

// Name tables shared by the three decoders ("?????" or "?UNKNOWN?" for others).
const char *avctdisp_avrc_subunit_type(uint8_t type);
const char *avctdisp_avrc_cmd_type(uint8_t code);
const char *avctdisp_passthrough_op(uint8_t op);
const char *GetStatusCode(uint8_t status);
const char *avctdisp_pdu_name(uint8_t pdu);
const char *avctdisp_charset_name(uint16_t charset);
const char *avctdisp_attr_name(uint32_t attr);
const char *avctdisp_scope_name(uint8_t scope);
