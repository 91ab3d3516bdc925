// HCI command builders. Each packet is opcode (LE), parameter length, parameters, at
// offset 0 of a pool-2 buffer; integers are little endian, stack-order byte arrays are
// written reversed.
#include "hcicmds.h"

#include <cstring>

#include "btu.h"
#include "btu_ext.h"
#include "gki.h"
#include "hcidefs.h"

namespace {

// Starts a command; nullptr when pool 2 has no buffer.
BT_HDR *hcic_start(UINT16 opcode, UINT8 param_len, UINT8 *&pp) {
  // The buffer comes from a fixed pool, not one sized to the command, so the parameters must fit
  // what a pool-2 buffer holds.
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p == nullptr) return nullptr;
  p->event = 0;
  p->offset = 0;
  p->layer_specific = 0;
  // param_len must equal the number of bytes the builder goes on to write. It fixes both the
  // buffer length and the length byte before any parameter exists, and nothing compares them
  // afterwards, so a field added to a builder needs its count raised too.
  p->len = static_cast<UINT16>(HCIC_PREAMBLE_SIZE + param_len);
  // pp is the caller's own cursor, passed by reference. After the opcode and length it stands on
  // the first parameter byte. When no buffer was available it is never set, so builders must test
  // the returned pointer before they write.
  pp = p->data;
  UINT16_TO_STREAM(pp, opcode);
  UINT8_TO_STREAM(pp, param_len);
  return p;
}

BOOLEAN hcic_queue(BT_HDR *p, UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  // The buffer is handed over here and must not be used afterwards. TRUE says that the command was
  // built and passed on, not that the controller accepted it; that answer arrives later as an HCI
  // event.
  btu_hcif_send_cmd(controller_id, p);
  return TRUE;
}

void rev_to_stream(UINT8 *&pp, const UINT8 *src, size_t n) {
  // Copies from the last source byte to the first and leaves pp just behind the field, ready for
  // the next one. The inquiry code {9E, 8B, 33} becomes 33 8B 9E. With n 0 nothing is written or
  // read.
  for (size_t i = 0; i < n; ++i) *pp++ = src[n - 1 - i];
}

// The stack keeps the most significant address byte first, HCI sends it last: {00, 11, 22, 33, 44,
// 55} leaves as 55 44 33 22 11 00. The pointer isn't checked, so it must refer to six readable
// bytes.
void bda_to_stream(UINT8 *&pp, const BD_ADDR a) { rev_to_stream(pp, a, BD_ADDR_LEN); }

BOOLEAN hcic_noparam(UINT16 opcode) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(opcode, 0, pp);
  // The header written by hcic_start is already the whole packet, so the cursor isn't needed here.
  // FALSE means that no buffer was free and nothing was sent, which holds for the other BOOLEAN
  // builders too.
  return p ? hcic_queue(p) : FALSE;
}
BOOLEAN hcic_u8(UINT16 opcode, UINT8 v) {
  UINT8 *pp;
  // This and the helpers after it differ in their parameter layout alone: reserve the exact
  // length, write the fields in packet order, then queue.
  BT_HDR *p = hcic_start(opcode, 1, pp);
  if (!p) return FALSE;
  UINT8_TO_STREAM(pp, v);
  return hcic_queue(p);
}
BOOLEAN hcic_u16(UINT16 opcode, UINT16 v) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(opcode, 2, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, v);
  return hcic_queue(p);
}
BOOLEAN hcic_u16_u16(UINT16 opcode, UINT16 a, UINT16 b) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(opcode, 4, pp);
  if (!p) return FALSE;
  // a goes out before b. Both have the same type, so swapped arguments compile without a warning
  // and reach the controller in the wrong fields.
  UINT16_TO_STREAM(pp, a);
  UINT16_TO_STREAM(pp, b);
  return hcic_queue(p);
}
BOOLEAN hcic_u16_u8(UINT16 opcode, UINT16 a, UINT8 b) {
  UINT8 *pp;
  // Three bytes: a 16-bit value, often a connection handle, and one byte.
  BT_HDR *p = hcic_start(opcode, 3, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, a);
  UINT8_TO_STREAM(pp, b);
  return hcic_queue(p);
}
BOOLEAN hcic_bda(UINT16 opcode, const BD_ADDR a) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(opcode, 6, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, a);
  return hcic_queue(p);
}
BOOLEAN hcic_bda_u8(UINT16 opcode, const BD_ADDR a, UINT8 v) {
  UINT8 *pp;
  // Seven bytes: the six of the address and one for the value.
  BT_HDR *p = hcic_start(opcode, 7, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, a);
  UINT8_TO_STREAM(pp, v);
  return hcic_queue(p);
}
BOOLEAN hcic_event_mask(UINT16 opcode, UINT8 controller_id, const BT_EVENT_MASK mask) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(opcode, 8, pp);
  if (!p) return FALSE;
  // The mask is stored most significant byte first, so mask[7], which holds events 0 to 7, is the
  // first byte sent.
  rev_to_stream(pp, mask, 8);
  // The event mask commands name their controller; the other builders here use the default one.
  return hcic_queue(p, controller_id);
}

}  // namespace

// ---- Link control -------------------------------------------------------------------------

BOOLEAN btsnd_hcic_inquiry(const LAP inq_lap, UINT8 duration, UINT8 response_cnt) {
  UINT8 *pp;
  // 5 = 3 for the access code, 1 for the duration, 1 for the response count.
  BT_HDR *p = hcic_start(HCI_INQUIRY, 5, pp);
  if (!p) return FALSE;
  rev_to_stream(pp, inq_lap, 3);
  UINT8_TO_STREAM(pp, duration);
  UINT8_TO_STREAM(pp, response_cnt);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_inq_cancel(void) { return hcic_noparam(HCI_INQUIRY_CANCEL); }
BOOLEAN btsnd_hcic_per_inq_mode(UINT16 max_period, UINT16 min_period, const LAP inq_lap,
                                UINT8 duration, UINT8 response_cnt) {
  UINT8 *pp;
  // 9 = two 16-bit periods, 3 bytes of access code and two single bytes. The maximum period
  // precedes the minimum in the packet, as it does in the argument list.
  BT_HDR *p = hcic_start(HCI_PER_INQ_MODE, 9, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, max_period);
  UINT16_TO_STREAM(pp, min_period);
  rev_to_stream(pp, inq_lap, 3);
  UINT8_TO_STREAM(pp, duration);
  UINT8_TO_STREAM(pp, response_cnt);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_exit_per_inq(void) { return hcic_noparam(HCI_EXIT_PER_INQ); }
BOOLEAN btsnd_hcic_create_conn(const BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch) {
  UINT8 *pp;
  // 13 = address 6, packet types 2, the two page scan bytes 2, clock offset 2, role switch flag 1.
  BT_HDR *p = hcic_start(HCI_CREATE_CONNECTION, 13, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, dest);
  UINT16_TO_STREAM(pp, packet_types);
  UINT8_TO_STREAM(pp, page_scan_rep_mode);
  UINT8_TO_STREAM(pp, page_scan_mode);
  UINT16_TO_STREAM(pp, clock_offset);
  UINT8_TO_STREAM(pp, allow_switch);
  // The address is handed on as a local copy, so the caller's const array stays out of the paging
  // code's reach.
  BD_ADDR bda;
  std::memcpy(bda, dest, BD_ADDR_LEN);
  btm_acl_paging(p, bda);  // the device manager sends or holds the page
  // Unlike in hcic_queue, the buffer goes to the device manager, so TRUE doesn't tell whether the
  // page has already left. The remote name request below takes the same route, as it also has to
  // page the peer.
  return TRUE;
}
BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason) { return hcic_u16_u8(HCI_DISCONNECT, handle, reason); }
BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types) {
  return hcic_u16_u16(HCI_ADD_SCO_CONN, handle, packet_types);
}
BOOLEAN btsnd_hcic_create_conn_cancel(const BD_ADDR dest) { return hcic_bda(HCI_CREATE_CONNECTION_CANCEL, dest); }
BOOLEAN btsnd_hcic_accept_conn(const BD_ADDR dest, UINT8 role) { return hcic_bda_u8(HCI_ACCEPT_CONN, dest, role); }
BOOLEAN btsnd_hcic_reject_conn(const BD_ADDR dest, UINT8 reason) { return hcic_bda_u8(HCI_REJECT_CONN, dest, reason); }
BOOLEAN btsnd_hcic_link_key_req_reply(const BD_ADDR bd_addr, const LINK_KEY link_key) {
  UINT8 *pp;
  // 22 = address 6 + link key 16, and both are reversed.
  BT_HDR *p = hcic_start(HCI_LINK_KEY_REQ_REPLY, 22, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  rev_to_stream(pp, link_key, 16);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_link_key_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(HCI_LINK_KEY_NEG_REPLY, bd_addr); }
BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bd_addr, UINT8 pin_code_len, const UINT8 *pin_code) {
  UINT8 *pp;
  // 23 = address 6 + length byte 1 + a PIN field of 16, whatever the real PIN length is.
  BT_HDR *p = hcic_start(HCI_PIN_CODE_REQ_REPLY, 23, pp);
  if (!p) return FALSE;
  // The field holds 16 PIN bytes; a longer length would write past it.
  if (pin_code_len > HCIC_MAX_PIN_LEN) pin_code_len = HCIC_MAX_PIN_LEN;
  // With length 0 the loop below never reads pin_code, so a null pointer gives a well-formed reply
  // with an all-zero PIN field.
  if (pin_code == nullptr) pin_code_len = 0;
  bda_to_stream(pp, bd_addr);
  UINT8_TO_STREAM(pp, pin_code_len);
  // PIN bytes keep their order, unlike the address and the link key. The PIN "1234" is sent as
  // length 4, then 31 32 33 34, then twelve zeros, so no leftover buffer contents go out.
  for (UINT8 i = 0; i < HCIC_MAX_PIN_LEN; ++i) *pp++ = i < pin_code_len ? pin_code[i] : 0;
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_pin_code_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(HCI_PIN_CODE_NEG_REPLY, bd_addr); }
BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types) {
  return hcic_u16_u16(HCI_CHANGE_CONN_TYPE, handle, packet_types);
}
BOOLEAN btsnd_hcic_auth_request(UINT16 handle) { return hcic_u16(HCI_AUTHENTICATION_REQUESTED, handle); }
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, BOOLEAN enable) { return hcic_u16_u8(HCI_SET_CONN_ENCRYPTION, handle, enable); }
BOOLEAN btsnd_hcic_change_link_key(UINT16 handle) { return hcic_u16(HCI_CHANGE_CONN_LINK_KEY, handle); }
BOOLEAN btsnd_hcic_master_link_key(BOOLEAN key_flag) { return hcic_u8(HCI_MASTER_LINK_KEY, key_flag); }
BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset) {
  UINT8 *pp;
  // 10 = address 6, the two page scan bytes 2, clock offset 2.
  BT_HDR *p = hcic_start(HCI_RMT_NAME_REQUEST, 10, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  UINT8_TO_STREAM(pp, page_scan_rep_mode);
  UINT8_TO_STREAM(pp, page_scan_mode);
  UINT16_TO_STREAM(pp, clock_offset);
  BD_ADDR bda;
  std::memcpy(bda, bd_addr, BD_ADDR_LEN);
  btm_acl_paging(p, bda);
  return TRUE;
}
BOOLEAN btsnd_hcic_rmt_name_req_cancel(const BD_ADDR bd_addr) { return hcic_bda(HCI_RMT_NAME_REQ_CANCEL, bd_addr); }
BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle) { return hcic_u16(HCI_RMT_FEATURES_REQ, handle); }
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_num) { return hcic_u16_u8(HCI_RMT_EXT_FEATURES, handle, page_num); }
BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle) { return hcic_u16(HCI_RMT_VER_REQ, handle); }
BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle) { return hcic_u16(HCI_READ_RMT_CLK_OFFSET, handle); }
BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle) { return hcic_u16(HCI_READ_LMP_HANDLE, handle); }
BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                   UINT16 voice, UINT8 retrans_effort, UINT16 packet_types) {
  UINT8 *pp;
  // 17 = handle 2, the two bandwidths 8, latency 2, voice setting 2, retransmission effort 1,
  // packet types 2.
  BT_HDR *p = hcic_start(HCI_SETUP_ESCO_CONNECTION, 17, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT32_TO_STREAM(pp, tx_bw);
  UINT32_TO_STREAM(pp, rx_bw);
  UINT16_TO_STREAM(pp, max_latency);
  UINT16_TO_STREAM(pp, voice);
  UINT8_TO_STREAM(pp, retrans_effort);
  UINT16_TO_STREAM(pp, packet_types);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_accept_esco_conn(const BD_ADDR bd_addr, UINT32 tx_bw, UINT32 rx_bw,
                                    UINT16 max_latency, UINT16 content_fmt, UINT8 retrans_effort,
                                    UINT16 packet_types) {
  UINT8 *pp;
  // 21 = the 17 bytes of the setup command with the 2-byte handle replaced by a 6-byte address.
  // The request being answered has no connection handle yet, so the peer is named by its address.
  BT_HDR *p = hcic_start(HCI_ACCEPT_ESCO_CONN, 21, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  UINT32_TO_STREAM(pp, tx_bw);
  UINT32_TO_STREAM(pp, rx_bw);
  UINT16_TO_STREAM(pp, max_latency);
  UINT16_TO_STREAM(pp, content_fmt);
  UINT8_TO_STREAM(pp, retrans_effort);
  UINT16_TO_STREAM(pp, packet_types);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_reject_esco_conn(const BD_ADDR bd_addr, UINT8 reason) { return hcic_bda_u8(HCI_REJECT_ESCO_CONN, bd_addr, reason); }
BOOLEAN btsnd_hcic_io_cap_req_reply(const BD_ADDR bd_addr, UINT8 capability, UINT8 oob_present,
                                    UINT8 auth_req) {
  UINT8 *pp;
  // 9 = address 6 + three single-byte fields.
  BT_HDR *p = hcic_start(HCI_IO_CAP_REQ_REPLY, 9, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  UINT8_TO_STREAM(pp, capability);
  UINT8_TO_STREAM(pp, oob_present);
  UINT8_TO_STREAM(pp, auth_req);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bd_addr, BOOLEAN is_yes) {
  // HCI has no yes/no parameter for this reply: the answer lies in the choice of opcode, and the
  // packet carries the address alone in both cases.
  return hcic_bda(is_yes ? HCI_USER_CONF_REQUEST_REPLY : HCI_USER_CONF_VALUE_NEG_REPLY, bd_addr);
}
BOOLEAN btsnd_hcic_user_passkey_reply(const BD_ADDR bd_addr, UINT32 value) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_USER_PASSKEY_REPLY, 10, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  // The passkey travels as a 32-bit number, not as digits: 123456 is 0x0001E240 and is sent as 40
  // E2 01 00.
  UINT32_TO_STREAM(pp, value);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_user_passkey_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(HCI_USER_PASSKEY_NEG_REPLY, bd_addr); }
BOOLEAN btsnd_hcic_rem_oob_reply(const BD_ADDR bd_addr, const BT_OCTET16 p_c, const BT_OCTET16 p_r) {
  UINT8 *pp;
  // 38 = address 6 + two 16-byte values. p_c must come first; both have the same type, so a swap
  // would go unnoticed here.
  BT_HDR *p = hcic_start(HCI_REM_OOB_REPLY, 38, pp);
  if (!p) return FALSE;
  bda_to_stream(pp, bd_addr);
  rev_to_stream(pp, p_c, 16);
  rev_to_stream(pp, p_r, 16);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_rem_oob_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(HCI_REM_OOB_NEG_REPLY, bd_addr); }
BOOLEAN btsnd_hcic_io_cap_req_neg_reply(const BD_ADDR bd_addr, UINT8 err_code) {
  return hcic_bda_u8(HCI_IO_CAP_REQ_NEG_REPLY, bd_addr, err_code);
}

// ---- Link policy ------------------------------------------------------------------------------

BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 max_hold_period, UINT16 min_hold_period) {
  UINT8 *pp;
  // 6 = three 16-bit values, with the maximum period ahead of the minimum.
  BT_HDR *p = hcic_start(HCI_HOLD_MODE, 6, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT16_TO_STREAM(pp, max_hold_period);
  UINT16_TO_STREAM(pp, min_hold_period);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 max_sniff_period, UINT16 min_sniff_period,
                              UINT16 sniff_attempt, UINT16 sniff_timeout) {
  UINT8 *pp;
  // 10 = five 16-bit values. The periods, the attempt and the timeout are passed through without a
  // range check.
  BT_HDR *p = hcic_start(HCI_SNIFF_MODE, 10, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT16_TO_STREAM(pp, max_sniff_period);
  UINT16_TO_STREAM(pp, min_sniff_period);
  UINT16_TO_STREAM(pp, sniff_attempt);
  UINT16_TO_STREAM(pp, sniff_timeout);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle) { return hcic_u16(HCI_EXIT_SNIFF_MODE, handle); }
BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 beacon_max_interval, UINT16 beacon_min_interval) {
  UINT8 *pp;
  // The same layout as the hold command: handle, maximum, minimum.
  BT_HDR *p = hcic_start(HCI_PARK_MODE, 6, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT16_TO_STREAM(pp, beacon_max_interval);
  UINT16_TO_STREAM(pp, beacon_min_interval);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle) { return hcic_u16(HCI_EXIT_PARK_MODE, handle); }
BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak, UINT32 latency, UINT32 delay_var) {
  UINT8 *pp;
  // 20 = handle 2, flags 1, service type 1, then four 32-bit values.
  BT_HDR *p = hcic_start(HCI_QOS_SETUP, 20, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT8_TO_STREAM(pp, flags);
  UINT8_TO_STREAM(pp, service_type);
  UINT32_TO_STREAM(pp, token_rate);
  UINT32_TO_STREAM(pp, peak);
  UINT32_TO_STREAM(pp, latency);
  UINT32_TO_STREAM(pp, delay_var);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_role_discovery(UINT16 handle) { return hcic_u16(HCI_ROLE_DISCOVERY, handle); }
BOOLEAN btsnd_hcic_switch_role(const BD_ADDR bd_addr, UINT8 role) { return hcic_bda_u8(HCI_SWITCH_ROLE, bd_addr, role); }
BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle) { return hcic_u16(HCI_READ_POLICY_SETTINGS, handle); }
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings) {
  return hcic_u16_u16(HCI_WRITE_POLICY_SET, handle, settings);
}
BOOLEAN btsnd_hcic_read_def_policy_set(void) { return hcic_noparam(HCI_READ_DEF_POLICY_SET); }
BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings) { return hcic_u16(HCI_WRITE_DEF_POLICY_SET, settings); }
BOOLEAN btsnd_hcic_flow_specification(UINT16 handle, UINT8 flags, UINT8 flow_direct, UINT8 service_type,
                                      UINT32 token_rate, UINT32 token_bucket_size, UINT32 peak,
                                      UINT32 latency) {
  UINT8 *pp;
  // 21: one byte more than the QoS setup, for the flow direction. The four 32-bit values differ as
  // well: the bucket size comes second and there is no delay variation, so the two builders can't
  // share their tail.
  BT_HDR *p = hcic_start(HCI_FLOW_SPECIFICATION, 21, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT8_TO_STREAM(pp, flags);
  UINT8_TO_STREAM(pp, flow_direct);
  UINT8_TO_STREAM(pp, service_type);
  UINT32_TO_STREAM(pp, token_rate);
  UINT32_TO_STREAM(pp, token_bucket_size);
  UINT32_TO_STREAM(pp, peak);
  UINT32_TO_STREAM(pp, latency);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 max_lat, UINT16 min_remote_lat,
                                  UINT16 min_local_lat) {
  UINT8 *pp;
  // 8 = four 16-bit values. The remote latency precedes the local one.
  BT_HDR *p = hcic_start(HCI_SNIFF_SUB_RATE, 8, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, handle);
  UINT16_TO_STREAM(pp, max_lat);
  UINT16_TO_STREAM(pp, min_remote_lat);
  UINT16_TO_STREAM(pp, min_local_lat);
  return hcic_queue(p);
}

// ---- Controller and baseband ----------------------------------------------------------------------

BOOLEAN btsnd_hcic_set_event_mask(UINT8 local_controller_id, const BT_EVENT_MASK event_mask) {
  return hcic_event_mask(HCI_SET_EVENT_MASK, local_controller_id, event_mask);
}
BOOLEAN btsnd_hcic_reset(void) { return hcic_noparam(HCI_RESET); }
BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8 *filt_cond,
                                    UINT8 filt_cond_len) {
  UINT8 *pp;
  // Clearing takes the type byte alone. The condition arguments are ignored, so they may be null
  // here.
  if (filt_type == 0) {  // clear all filters
    BT_HDR *p = hcic_start(HCI_SET_EVENT_FILTER, 1, pp);
    if (!p) return FALSE;
    UINT8_TO_STREAM(pp, 0);
    return hcic_queue(p);
  }
  // The length is forced to 0 before it is used, so a null condition leaves a packet of just the
  // two type bytes.
  if (filt_cond == nullptr) filt_cond_len = 0;
  // Two type bytes come on top of the condition: 253 + 2 = 255, the largest value the length byte
  // holds. One more would wrap to 0 in the cast below.
  if (filt_cond_len > 253) filt_cond_len = 253;  // the parameter length is one byte
  BT_HDR *p = hcic_start(HCI_SET_EVENT_FILTER, static_cast<UINT8>(filt_cond_len + 2), pp);
  if (!p) return FALSE;
  UINT8_TO_STREAM(pp, filt_type);
  UINT8_TO_STREAM(pp, filt_cond_type);
  // Reverses the stack-order fields at the head of the condition; no byte beyond the
  // length given is read.
  UINT8 done = 0;
  // Each call consumes up to n bytes from where the previous one stopped. With condition type 1
  // and a length of 4, the first call takes 3 bytes, the second takes the 1 that is left, and
  // nothing remains for the final copy.
  auto rev_field = [&](UINT8 n) {
    UINT8 take = static_cast<UINT8>(filt_cond_len - done < n ? filt_cond_len - done : n);
    rev_to_stream(pp, filt_cond + done, take);
    done = static_cast<UINT8>(done + take);
  };
  // The class and its mask are reversed as two separate fields. Reversing all six bytes at once
  // would swap the two.
  if (filt_cond_type == 1) {  // class of device, then class mask
    rev_field(3);
    rev_field(3);
  } else if (filt_cond_type == 2) {  // address
    rev_field(6);
  }
  // Whatever follows the reversed fields goes out in the given order. For condition type 2 with 7
  // bytes, six are the reversed address and the last is copied here. Other condition types are
  // copied whole.
  std::memcpy(pp, filt_cond + done, filt_cond_len - done);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_flush(UINT16 handle) { return hcic_u16(HCI_FLUSH, handle); }
BOOLEAN btsnd_hcic_read_pin_type(void) { return hcic_noparam(HCI_READ_PIN_TYPE); }
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type) { return hcic_u8(HCI_WRITE_PIN_TYPE, type); }
BOOLEAN btsnd_hcic_new_unit_key(void) { return hcic_noparam(HCI_NEW_UNIT_KEY); }
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bd_addr, BOOLEAN read_all_flag) {
  // The address is written even when read_all_flag asks for every key, because the packet has a
  // fixed size. bd_addr must therefore be valid in both cases.
  return hcic_bda_u8(HCI_READ_STORED_LINK_KEY, bd_addr, read_all_flag);
}
BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, const BD_ADDR *bd_addr, const LINK_KEY *link_key) {
  if (num_keys > HCIC_MAX_STORED_KEYS) num_keys = HCIC_MAX_STORED_KEYS;
  // If either array is missing the command is still sent, with a count of 0, instead of returning
  // FALSE.
  if (bd_addr == nullptr || link_key == nullptr) num_keys = 0;
  UINT8 *pp;
  // Each entry takes 22 bytes, 6 of address and 16 of key. The clamp above must keep 1 + 22 x
  // count within one byte: 11 keys give 243, while 12 would give 265.
  BT_HDR *p = hcic_start(HCI_WRITE_STORED_LINK_KEY, static_cast<UINT8>(1 + 22 * num_keys), pp);
  if (!p) return FALSE;
  UINT8_TO_STREAM(pp, num_keys);
  // The two arrays run in parallel: entry i of one belongs to entry i of the other, and the packet
  // interleaves them as address, key, address, key.
  for (UINT8 i = 0; i < num_keys; ++i) {
    bda_to_stream(pp, bd_addr[i]);
    rev_to_stream(pp, link_key[i], 16);
  }
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bd_addr, BOOLEAN delete_all_flag) {
  return hcic_bda_u8(HCI_DELETE_STORED_LINK_KEY, bd_addr, delete_all_flag);
}
BOOLEAN btsnd_hcic_change_name(const UINT8 *name) {
  UINT8 *pp;
  // The length is that of the whole name field, even for a short name.
  BT_HDR *p = hcic_start(HCI_CHANGE_NAME, static_cast<UINT8>(HCIC_LOCAL_NAME_LEN), pp);
  if (!p) return FALSE;
  // At most 248 bytes, up to the caller's terminator; the rest of the field is zero.
  std::memset(pp, 0, HCIC_LOCAL_NAME_LEN);
  // The null test must stand first, before name[i] is read; a null name sends an all-zero field. A
  // name that fills the field goes out without a terminator. pp itself isn't advanced, as nothing
  // follows the name.
  for (UINT16 i = 0; name != nullptr && i < HCIC_LOCAL_NAME_LEN && name[i] != 0; ++i) pp[i] = name[i];
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_read_name(void) { return hcic_noparam(HCI_READ_LOCAL_NAME); }
BOOLEAN btsnd_hcic_read_conn_acc_tout(void) { return hcic_noparam(HCI_READ_CONN_ACC_TOUT); }
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT16 timeout) { return hcic_u16(HCI_WRITE_CONN_ACC_TOUT, timeout); }
BOOLEAN btsnd_hcic_read_page_tout(void) { return hcic_noparam(HCI_READ_PAGE_TOUT); }
BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout) { return hcic_u16(HCI_WRITE_PAGE_TOUT, timeout); }
BOOLEAN btsnd_hcic_read_scan_enable(void) { return hcic_noparam(HCI_READ_SCAN_ENABLE); }
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 flag) { return hcic_u8(HCI_WRITE_SCAN_ENABLE, flag); }
BOOLEAN btsnd_hcic_read_pagescan_cfg(void) { return hcic_noparam(HCI_READ_PAGESCAN_CFG); }
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(HCI_WRITE_PAGESCAN_CFG, interval, window);
}
BOOLEAN btsnd_hcic_read_inqscan_cfg(void) { return hcic_noparam(HCI_READ_INQSCAN_CFG); }
BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(HCI_WRITE_INQSCAN_CFG, interval, window);
}
BOOLEAN btsnd_hcic_read_auth_enable(void) { return hcic_noparam(HCI_READ_AUTH_ENABLE); }
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 flag) { return hcic_u8(HCI_WRITE_AUTH_ENABLE, flag); }
BOOLEAN btsnd_hcic_read_encr_mode(void) { return hcic_noparam(HCI_READ_ENCR_MODE); }
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_ENCR_MODE, mode); }
BOOLEAN btsnd_hcic_read_dev_class(void) { return hcic_noparam(HCI_READ_DEV_CLASS); }
BOOLEAN btsnd_hcic_write_dev_class(const DEV_CLASS dev_class) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_WRITE_DEV_CLASS, 3, pp);
  if (!p) return FALSE;
  // The class of device is stored most significant byte first: {5A, 02, 0C} is sent as 0C 02 5A.
  rev_to_stream(pp, dev_class, 3);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_read_voice_settings(void) { return hcic_noparam(HCI_READ_VOICE_SETTINGS); }
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 flags) { return hcic_u16(HCI_WRITE_VOICE_SETTINGS, flags); }
BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle) { return hcic_u16(HCI_READ_AUTO_FLUSH_TOUT, handle); }
BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 timeout) {
  return hcic_u16_u16(HCI_WRITE_AUTO_FLUSH_TOUT, handle, timeout);
}
BOOLEAN btsnd_hcic_read_num_bcast_xmit(void) { return hcic_noparam(HCI_READ_NUM_BCAST_XMIT); }
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 num) { return hcic_u8(HCI_WRITE_NUM_BCAST_XMIT, num); }
BOOLEAN btsnd_hcic_read_hold_mode_act(void) { return hcic_noparam(HCI_READ_HOLD_MODE_ACT); }
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 flags) { return hcic_u8(HCI_WRITE_HOLD_MODE_ACT, flags); }
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type) { return hcic_u16_u8(HCI_READ_TX_POWER, handle, type); }
BOOLEAN btsnd_hcic_read_sco_flow_enable(void) { return hcic_noparam(HCI_READ_SCO_FLOW_ENABLE); }
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 flag) { return hcic_u8(HCI_WRITE_SCO_FLOW_ENABLE, flag); }
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 value) { return hcic_u8(HCI_SET_HOST_FLOW_CTRL, value); }
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num, UINT16 sco_num) {
  UINT8 *pp;
  // 7 = three 16-bit values and one byte. The SCO length is the single byte, between the ACL
  // length and the two packet counts, so the fields aren't evenly aligned.
  BT_HDR *p = hcic_start(HCI_SET_HOST_BUF_SIZE, 7, pp);
  if (!p) return FALSE;
  UINT16_TO_STREAM(pp, acl_len);
  UINT8_TO_STREAM(pp, sco_len);
  UINT16_TO_STREAM(pp, acl_num);
  UINT16_TO_STREAM(pp, sco_num);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16 *handle, const UINT16 *num_pkts) {
  // 63 entries give 1 + 4 x 63 = 253. With 64 the sum is 257, which the cast would cut to 1 while
  // the loop still wrote 256 bytes of entries.
  if (num_handles > 63) num_handles = 63;  // 1 + 4 x count must fit the length byte
  if (handle == nullptr || num_pkts == nullptr) num_handles = 0;
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_HOST_NUM_PACKETS_DONE, static_cast<UINT8>(1 + 4 * num_handles), pp);
  if (!p) return FALSE;
  UINT8_TO_STREAM(pp, num_handles);
  // Each handle is followed directly by its own packet count, so both arrays need num_handles
  // elements.
  for (UINT8 i = 0; i < num_handles; ++i) {
    UINT16_TO_STREAM(pp, handle[i]);
    UINT16_TO_STREAM(pp, num_pkts[i]);
  }
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_read_link_super_tout(UINT16 handle) { return hcic_u16(HCI_READ_LINK_SUPER_TOUT, handle); }
BOOLEAN btsnd_hcic_write_link_super_tout(UINT16 handle, UINT16 timeout) {
  return hcic_u16_u16(HCI_WRITE_LINK_SUPER_TOUT, handle, timeout);
}
BOOLEAN btsnd_hcic_read_max_iac(void) { return hcic_noparam(HCI_READ_MAX_IAC); }
BOOLEAN btsnd_hcic_read_cur_iac_lap(void) { return hcic_noparam(HCI_READ_CUR_IAC_LAP); }
BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, const LAP *iac_lap) {
  // 84 codes give 1 + 3 x 84 = 253. With 85 the sum is 256, and the length byte would read 0.
  if (num_cur_iac > 84) num_cur_iac = 84;  // 1 + 3 x count must fit the length byte
  if (iac_lap == nullptr) num_cur_iac = 0;
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_WRITE_CUR_IAC_LAP, static_cast<UINT8>(1 + 3 * num_cur_iac), pp);
  if (!p) return FALSE;
  UINT8_TO_STREAM(pp, num_cur_iac);
  // Each access code is reversed on its own, while the order of the codes in the list is kept.
  for (UINT8 i = 0; i < num_cur_iac; ++i) rev_to_stream(pp, iac_lap[i], 3);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_read_page_scan_per(void) { return hcic_noparam(HCI_READ_PAGE_SCAN_PER); }
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode) { return hcic_u8(HCI_WRITE_PAGE_SCAN_PER, mode); }
BOOLEAN btsnd_hcic_read_page_scan_mode(void) { return hcic_noparam(HCI_READ_PAGE_SCAN_MODE); }
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_PAGE_SCAN_MODE, mode); }
BOOLEAN btsnd_hcic_set_afh_host_channel_class(const AFH_CHANNEL_MAP channels) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_SET_AFH_CHANNELS, 10, pp);
  if (!p) return FALSE;
  // This map is reversed as a whole, so the caller passes it most significant byte first: channels
  // 0 to 7 lie in channels[9]. btsnd_hcic_set_afh_channels sends the same command from a map that
  // is already in packet order.
  rev_to_stream(pp, channels, 10);
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) {
  UINT8 *pp;
  BT_HDR *p = hcic_start(HCI_SET_AFH_CHANNELS, 10, pp);
  if (!p) return FALSE;
  // Bit n of byte n/8 is channel n; all 79 channels start good.
  UINT8 map[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // Clears the bits of first to last, both included, to mark those channels as bad. For 10 to 12,
  // bits 2, 3 and 4 of map[1] go, turning 0xFF into 0xE3. A range that is reversed or ends above
  // 78 is ignored, and the command then marks all channels as usable. The limit also keeps the
  // index inside the map and stops ch from wrapping.
  if (last <= 78 && first <= last)
    for (UINT8 ch = first; ch <= last; ++ch) map[ch / 8] = static_cast<UINT8>(map[ch / 8] & ~(1u << (ch % 8)));
  // Copied without reversal, since map[0] already holds the lowest channels and is the first byte
  // the controller expects.
  std::memcpy(pp, map, sizeof(map));
  return hcic_queue(p);
}
BOOLEAN btsnd_hcic_read_inqscan_type(void) { return hcic_noparam(HCI_READ_INQSCAN_TYPE); }
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type) { return hcic_u8(HCI_WRITE_INQSCAN_TYPE, type); }
BOOLEAN btsnd_hcic_read_inquiry_mode(void) { return hcic_noparam(HCI_READ_INQUIRY_MODE); }
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_INQUIRY_MODE, mode); }
BOOLEAN btsnd_hcic_read_pagescan_type(void) { return hcic_noparam(HCI_READ_PAGESCAN_TYPE); }
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type) { return hcic_u8(HCI_WRITE_PAGESCAN_TYPE, type); }
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void) { return hcic_noparam(HCI_READ_AFH_CHANNEL_ASSESSMENT_MODE); }
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_AFH_CHANNEL_ASSESSMENT_MODE, mode); }
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void) { return hcic_noparam(HCI_READ_EXT_INQUIRY_RESPONSE); }
void btsnd_hcic_write_ext_inquiry_response(BT_HDR *p_buf, UINT8 fec_req) {
  // Here the caller supplies the buffer and gives it up in every case: it is either sent or freed,
  // and with no return value the caller isn't told which.
  if (p_buf == nullptr) return;
  if (GKI_get_buf_size(p_buf) < BT_HDR_SIZE + HCIC_EIR_DATA_OFFSET + HCIC_EIR_LEN) {
    GKI_freebuf(p_buf);  // too small to hold the response
    return;
  }
  // Just the first four bytes are written: opcode, length and the FEC flag. The response data must
  // already be in place behind them, filled up to its full length, because the whole field is
  // sent.
  UINT8 *pp = p_buf->data;
  UINT16_TO_STREAM(pp, HCI_WRITE_EXT_INQUIRY_RESPONSE);
  UINT8_TO_STREAM(pp, HCIC_EIR_LEN + 1);
  UINT8_TO_STREAM(pp, fec_req);
  p_buf->offset = 0;
  // The extra 1 is the FEC byte, which counts as a parameter along with the response data.
  p_buf->len = HCIC_PREAMBLE_SIZE + HCIC_EIR_LEN + 1;
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
}
BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle) { return hcic_u16(HCI_REFRESH_ENCRYPTION_KEY, handle); }
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void) { return hcic_noparam(HCI_READ_SIMPLE_PAIRING_MODE); }
BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_SIMPLE_PAIRING_MODE, mode); }
BOOLEAN btsnd_hcic_read_local_oob_data(void) { return hcic_noparam(HCI_READ_LOCAL_OOB_DATA); }
BOOLEAN btsnd_hcic_read_inq_tx_power(void) { return hcic_noparam(HCI_READ_INQ_TX_POWER_LEVEL); }
// The cast keeps the bit pattern, so a level of -10 is sent as 0xF6, the two's complement byte HCI
// uses for signed levels.
BOOLEAN btsnd_hcic_write_inq_tx_power(INT8 level) { return hcic_u8(HCI_WRITE_INQ_TX_POWER, static_cast<UINT8>(level)); }
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 flag) { return hcic_u8(HCI_WRITE_DEFAULT_ERRONEOUS_DATA_RPT, flag); }
BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type) {
  return hcic_u16_u8(HCI_ENHANCED_FLUSH, handle, packet_type);
}
BOOLEAN btsnd_hcic_send_keypress_notif(const BD_ADDR bd_addr, UINT8 notif) {
  return hcic_bda_u8(HCI_SEND_KEYPRESS_NOTIF, bd_addr, notif);
}
BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 local_controller_id, const BT_EVENT_MASK event_mask) {
  // The second page has its own opcode but the same layout and byte order as the first.
  return hcic_event_mask(HCI_SET_EVENT_MASK_PAGE_2, local_controller_id, event_mask);
}

// ---- Informational, status and testing ---------------------------------------------------------

BOOLEAN btsnd_hcic_read_local_ver(void) { return hcic_noparam(HCI_READ_LOCAL_VERSION_INFO); }
BOOLEAN btsnd_hcic_read_local_supported_cmds(void) { return hcic_noparam(HCI_READ_LOCAL_SUPPORTED_CMDS); }
BOOLEAN btsnd_hcic_read_local_features(void) { return hcic_noparam(HCI_READ_LOCAL_FEATURES); }
// The page number is a plain parameter; the features of a remote device need the connection handle
// in front of it.
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_num) { return hcic_u8(HCI_READ_LOCAL_EXT_FEATURES, page_num); }
BOOLEAN btsnd_hcic_read_buffer_size(void) { return hcic_noparam(HCI_READ_BUFFER_SIZE); }
BOOLEAN btsnd_hcic_read_country_code(void) { return hcic_noparam(HCI_READ_COUNTRY_CODE); }
BOOLEAN btsnd_hcic_read_bd_addr(void) { return hcic_noparam(HCI_READ_BD_ADDR); }
BOOLEAN btsnd_hcic_read_fail_contact_count(UINT16 handle) { return hcic_u16(HCI_READ_FAIL_CONTACT_COUNT, handle); }
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT16 handle) { return hcic_u16(HCI_RESET_FAIL_CONTACT_COUNT, handle); }
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle) { return hcic_u16(HCI_GET_LINK_QUALITY, handle); }
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle) { return hcic_u16(HCI_READ_RSSI, handle); }
BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle) { return hcic_u16(HCI_READ_AFH_CHANNEL_MAP, handle); }
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock) { return hcic_u16_u8(HCI_READ_CLOCK, handle, which_clock); }
BOOLEAN btsnd_hcic_read_loopback_mode(void) { return hcic_noparam(HCI_READ_LOOPBACK_MODE); }
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode) { return hcic_u8(HCI_WRITE_LOOPBACK_MODE, mode); }
BOOLEAN btsnd_hcic_enable_test_mode(void) { return hcic_noparam(HCI_ENABLE_TEST_MODE); }
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 debug_mode) { return hcic_u8(HCI_WRITE_SIMP_PAIR_DEBUG_MODE, debug_mode); }
BOOLEAN btsnd_hcic_nop(void) { return hcic_noparam(HCI_NOP); }

// ---- Vendor commands and ACL data ----------------------------------------------------------------

void btsnd_hcic_vendor_spec_cmd(BT_HDR *p_buf, UINT16 opcode, UINT8 len, const UINT8 *p_data,
                                tBTM_VSC_CMPL_CB *p_cmd_cplt_cback) {
  if (p_buf == nullptr) return;
  // The buffer must hold the callback slot as well as the packet. One that is too small is freed,
  // and the completion callback isn't called from here.
  if (GKI_get_buf_size(p_buf) < BT_HDR_SIZE + BTU_VSC_CBACK_SLOT + HCIC_PREAMBLE_SIZE + len) {
    GKI_freebuf(p_buf);
    return;
  }
  // Must precede the length fields below, so that a null data pointer gives a consistent command
  // without parameters.
  if (p_data == nullptr) len = 0;
  // The callback pointer rides in the buffer in front of the packet. It is copied bytewise, so
  // data needs no pointer alignment.
  std::memcpy(p_buf->data, &p_cmd_cplt_cback, sizeof(p_cmd_cplt_cback));
  // The offset skips the callback slot, so the packet proper starts behind it and the pointer
  // isn't part of the bytes counted in len.
  p_buf->offset = BTU_VSC_CBACK_SLOT;
  p_buf->len = static_cast<UINT16>(HCIC_PREAMBLE_SIZE + len);
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8 *pp = p_buf->data + p_buf->offset;
  // The caller may pass the bare command number, as the vendor group bits are added here. Passing
  // an opcode that already has them gives the same result.
  UINT16_TO_STREAM(pp, static_cast<UINT16>(HCI_GRP_VENDOR_SPECIFIC | opcode));
  UINT8_TO_STREAM(pp, len);
  if (len) std::memcpy(pp, p_data, len);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
}

void btsnd_hcic_data(BT_HDR *p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast) {
  if (p_buf == nullptr) return;
  // The 4-byte ACL header goes in front of the payload, inside the same buffer, so whoever fills
  // it must leave at least 4 bytes of offset. A buffer without that room is dropped and freed.
  if (p_buf->offset < 4) {  // no room for the header
    GKI_freebuf(p_buf);
    return;
  }
  // Offset and length move by the same 4 bytes, so the end of the data stays where it was and the
  // payload isn't copied.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - 4);
  p_buf->len = static_cast<UINT16>(p_buf->len + 4);
  UINT8 *pp = p_buf->data + p_buf->offset;
  // The handle fills bits 0 to 11, the boundary flag 12 and 13, the broadcast flag 14 and 15.
  // Handle 0x0042 with boundary 2 and broadcast 0 gives 0x2042. The flags are masked but the
  // handle isn't, so it must not exceed 0x0FFF or it would spill into them.
  UINT16_TO_STREAM(pp, static_cast<UINT16>(handle | ((boundary & 3) << 12) | ((broadcast & 3) << 14)));
  // The header carries the caller's len, not p_buf->len, which by now includes the header itself.
  UINT16_TO_STREAM(pp, len);
  // Data goes straight to the transport and bypasses btu_hcif_send_cmd, which the commands use.
  // The buffer belongs to the transport from here on.
  btu_hcif_transport().send(p_buf, BT_MSG_ACL_OUT);
}
