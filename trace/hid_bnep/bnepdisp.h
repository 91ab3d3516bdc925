// BNEP trace decoder: packet types, Ethernet addresses, protocol types, control
// messages, extension headers and the 802.1P tag; IPv4 (with TCP, UDP, ICMP and
// DHCP) and ARP payloads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"
#include "trace_disp.h"

// is_rcvd: 0 sent, non-zero received.
void RPC_DispBnep(const BT_HDR *p_msg, uint8_t is_rcvd);

// One control message (is_ext 0) or one extension header (is_ext 1) of the given
// type, read from the cursor (positioned after the type byte).
void DispBnepCtrl(DispCursor &c, uint8_t type, bool is_ext);

// The payload decoders, over [p, end). Each returns the last position reached.
const uint8_t *BNEPDispIp(const uint8_t *p, const uint8_t *end);
const uint8_t *BNEPDispDHCP(const uint8_t *p, const uint8_t *end);
const uint8_t *BNEPDispArp(const uint8_t *p, const uint8_t *end);

// Field printers: one line each ("%40s : ..."), big endian; a field not wholly
// present prints the label and "(truncated)" and cuts the cursor.
bool BNEPDisp1(DispCursor &c, const char *label);       // "%u (0x%02x)"
bool BNEPDisp2(DispCursor &c, const char *label);       // "%u (0x%04x)"
bool BNEPDisp4(DispCursor &c, const char *label);       // "%u (0x%04x)" of 32 bits
bool BNEPDisp16(DispCursor &c, const char *label);      // "0x %04x.%04x.%04x.%04x"
bool BNEPDispIpAddr(DispCursor &c, const char *label);  // "%u.%u.%u.%u"
bool BNEPDispBdAddr(DispCursor &c, const char *label);  // "%02x " x 6
// count bytes "%02x " each, 16 a line; further lines carry the label "0". The
// bytes present are shown; a shortfall ends with the label and "(truncated)".
bool BNEPDispArray1(DispCursor &c, const char *label, size_t count);
