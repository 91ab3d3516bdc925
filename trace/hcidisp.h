// HCI decoders: commands, events, Command Complete return parameters, capability
// maps, extended inquiry response, ACL/SCO data, raw frames and three-wire UART
// (SLIP) packets. Pure observers: they read the packet through a DispCursor and
// write text lines; they never change, keep or free a buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"
#include "trace_disp.h"

// ---------------------------------------------------------------------------
// Decoders (entered from the trace hooks of hci/zor_disp.h).
void RPC_DispHciCmd(const BT_HDR *p_msg);
void RPC_DispHciEvt(const BT_HDR *p_msg);
void RPC_DispHciAclData(const BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispHciScoData(const BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispRawFrame(const uint8_t *p, uint16_t len, uint8_t is_rcvd);
void RPC_DispSlipPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd, uint8_t oof_flow_ctrl);

// Empty hooks of the data decoders.
void thru_acl_data(uint16_t len, const uint8_t *p, uint8_t is_rcvd);
void thru_acl_change(const uint8_t *p, int kind);

// ---------------------------------------------------------------------------
// Names.
const char *HCIGetCmdDescr(uint16_t opcode);
// Vendor-specific command names, from the decoders registered (nullptr without one).
const char *HCIGetVendorSpecDesc(uint16_t opcode);

// A decoder of one vendor-specific command and of vendor events, registered at start-up
// (at most 16). cmd reads the parameters, ret the Command Complete's return parameters
// from the status on; evt reads a vendor event's parameters and returns false, having
// read nothing, when the event is not its own.
struct HciVendorDisp {
  uint16_t opcode;
  const char *name;
  void (*cmd)(DispCursor &c);
  void (*ret)(DispCursor &c);
  bool (*evt)(DispCursor &c);
};
void hcidisp_add_vendor(const HciVendorDisp *d);
const HciVendorDisp *hcidisp_vendor(uint16_t opcode);
bool hcidisp_vendor_evt(DispCursor &c);  // true when a registered decoder took the event
// nullptr for a code without a table entry.
const char *hcidisp_evt_name_of(uint8_t code);
const char *hcidisp_status_name_of(uint8_t status);  // "?? Unknown ??" above 0x39
const char *hcidisp_eir_type_name(uint8_t type);
const char *hcidisp_uuid_service_name(uint16_t uuid);

// ---------------------------------------------------------------------------
// Field printers (labelled field lines, "%40s : " then the value). Each reads its
// field through the cursor; a field not wholly present prints "(truncated)".
void HCIDisp1(DispCursor &c, DispLabel label);
void HCIDispI1(DispCursor &c, DispLabel label);
void HCIDisp2(DispCursor &c, DispLabel label);
void HCIDisp4(DispCursor &c, DispLabel label);
void HCIDispArray8(DispCursor &c, DispLabel label);
void HCIDispArray10(DispCursor &c, DispLabel label);
void HCIDispArray16(DispCursor &c, DispLabel label);
void HCIDispArray32(DispCursor &c, DispLabel label);
void HCIDispArray1(DispCursor &c, DispLabel label, int len);
void HCIDispArray2(DispCursor &c, DispLabel label, int count);
void HCIDispBdAddr(DispCursor &c, DispLabel label);
void HCIDispDevClass(DispCursor &c, DispLabel label);
void HCIDispLap(DispCursor &c, DispLabel label);
void HCIDispString(DispCursor &c, const char *label);
void HCIDispName(DispCursor &c, const char *label);
void HCIDispPinCode(DispCursor &c, const char *label, int pin_len);
void HCIDispStatus(DispCursor &c);
void HCIDispMode(DispCursor &c, const char *label);
void HCIDispIOCap(DispCursor &c, const char *label);
void HCIDispMfr(DispCursor &c, const char *label);
void HCIDispLinkPolicySetting(DispCursor &c, const char *label);
void HCIDispPktType(DispCursor &c, const char *label);
void HCIDispEscoPktType(DispCursor &c, const char *label);
void HCIDispKeypress(DispCursor &c, DispLabel label);
void HCIDispMitm(DispCursor &c, DispLabel label);
void HCIDispEarlyLossReason(DispCursor &c, DispLabel label);
void HCIDispAMPStatus(DispCursor &c);
void HCIDispAMPCtrlType(DispCursor &c);
void HCIDispExtFlowSpec(DispCursor &c, int is_tx);
// A secret field of n bytes (link key, passkey, OOB value): masks only.
void HCIDispMasked(DispCursor &c, const char *label, int len);

// Structures.
void HCIDispEvtFilter(DispCursor &c);
void HCIDispLinkKeyNotification(DispCursor &c);
void HCIDispCmdCompl(DispCursor &c, int param_len);
void HCIDispLocalSuppCommands(DispCursor &c, const char *label, int len);
void HCIDispLmpFeature(DispCursor &c, const char *label, int len);
void HCIDispExtLmpFeature(DispCursor &c, const char *label, int len, int page);
// Decodes EIR data of the given length within the cursor; stops at a length byte of 0.
void HCIDispEIR(DispCursor &c, int len);
// Writes the event header and "Parameters"; c must be over the parameters.
void HCIDispEvtCode(const char *name, uint8_t code, int param_len, int ctrl_id);

// ---------------------------------------------------------------------------
// SLIP helpers (exposed for tests).
int decode_slip_bytes(const uint8_t *&src, int &remaining, uint8_t *dst, int &decoded, int max,
                      uint8_t oof);
