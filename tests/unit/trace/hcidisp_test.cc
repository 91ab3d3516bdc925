// Table tests of the HCI command and event decoders: each row is a frame and the
// block of lines it must produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_test_util.h"

namespace {

using L = std::vector<std::string>;
// Builds a "label : value" line through the shared helper, so the rows need not spell out the
// column padding.
std::string F(const std::string &label, const std::string &value) { return trace_field(label, value); }
// A line without a label, as printed below a bit mask field, one for each named bit.
std::string C(const std::string &text) { return trace_cont(text); }
// One "** " for each hidden byte. The trailing space belongs to it, because the byte dumps also
// end in a space.
const std::string kMask16 = "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ";
// Expected just before the closing "--" when the fields read do not add up to the declared
// parameter length.
const std::string kLenErrEvt = "ERROR - parameter length wrong for the event code";
const std::string kLenErrCmd = "ERROR - parameter length wrong for the command opcode";

// op is the expected text itself, such as "0x0c03", not a number to format; plen is the declared
// length, even when fewer bytes are present.
std::string cmd_hdr(const std::string &name, const char *op, int plen) {
  return "SENT Command to HCI. Name: " + name + "  (Hex Code: " + op +
         "  Param Len: " + std::to_string(plen) + ") Ctrl(0)";
}
// The event twin of cmd_hdr; code is two hex digits because an event code is one byte.
std::string evt_hdr(const std::string &name, const char *code, int plen) {
  return "RCVD Event from HCI. Name: " + name + "  (Hex Code: " + code +
         "  Param Len: " + std::to_string(plen) + ") Ctrl(0)";
}

// Addresses travel with the lowest byte first, so the log shows them reversed.
const char *kAddr = "01 02 03 04 05 06";  // shown as 06-05-04-03-02-01
const std::string kAddrText = "06-05-04-03-02-01";
// A recognisable secret: its bytes must never be shown.
const char *kKey = "a1 b2 c3 d4 e5 f6 a7 b8 c9 da eb fc 0d 1e 2f 30";

// One table row. The kind selects the decoder, and the name doubles as the gtest parameter name,
// so it must be unique across commands and events together.
struct Case {
  std::string name;
  TraceKind kind;
  std::vector<uint8_t> bytes;
  L expect;
};

std::vector<Case> commands() {
  std::vector<Case> t;
  // The opcode is little-endian: 03 0c is 0x0c03. With a zero length there is no "Parameters"
  // line.
  t.push_back({"Reset", TraceKind::Cmd, Bytes().h("03 0c 00"),
               {"--", cmd_hdr("HCI_Reset", "0x0c03", 0), "--"}});
  // 0xf1 = 241 is the FEC byte plus 240 bytes of response data. The data is passed over without a
  // line, yet it counts as read, so no length error follows.
  t.push_back({"WriteEirShowsFecOnly", TraceKind::Cmd, Bytes().h("52 0c f1 01").fill(240, 0x55),
               {"--", cmd_hdr("HCI_Write_Extended_Inquiry_Result", "0x0c52", 241), "Parameters",
                F("FEC Required", "1 (0x01)"), "--"}});
  // An opcode of the vendor group has no name, and its bytes go out 16 to a line. The second line
  // is labelled 10, the hex offset of its first byte.
  t.push_back({"VendorCommandHexLines", TraceKind::Cmd, Bytes().h("4c fc 14").seq(20),
               {"--", cmd_hdr("?? Unknown ??", "0xfc4c", 20), "Parameters",
                F("Vendor Specific Params", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
                F("10", "10 11 12 13 "), "--"}});
  // The opcode has a name but no parameter layout, so the header line is followed by an error
  // line; 3177 is 0xc69 in decimal.
  t.push_back({"NamedButNoLayout", TraceKind::Cmd, Bytes().h("69 0c 00"),
               {"--", cmd_hdr("HCI_Read_BE_Flush_Tout", "0x0c69", 0),
                "Error - Unknown HCI command: 3177 [0xc69] Length: 0", "--"}});
  // 0x2d = 45 is the count byte plus two pairs of 6 + 16 bytes. Labels count from 1.
  t.push_back({"WriteStoredLinkKeyTwoKeysMasked", TraceKind::Cmd,
               Bytes().h("11 0c 2d 02").h(kAddr).h(kKey).h("11 12 13 14 15 16").h(kKey),
               {"--", cmd_hdr("HCI_Write_Stored_Link_Key", "0x0c11", 45), "Parameters",
                F("Num Keys", "2 (0x02)"), F("BD Addr [1]", kAddrText), F("Link Key[1]", kMask16),
                F("BD Addr [2]", "16-15-14-13-12-11"), F("Link Key[2]", kMask16), "--"}});
  // The PIN field is 16 bytes, but only as many masks as the PIN length says are shown. The 12
  // padding bytes are read silently, which makes 6 + 1 + 16 = 23 come out even.
  t.push_back({"PinCodeReplyMasksPinLength", TraceKind::Cmd,
               Bytes().h("0d 04 17").h(kAddr).h("04").s("1234").fill(12),
               {"--", cmd_hdr("HCI_Pin_Code_Request_Reply", "0x040d", 23), "Parameters",
                F("BD_ADDR of pin code device", kAddrText), F("PIN Length", "4 (0x04)"),
                F("PIN Code", "** ** ** ** "), "--"}});
  // 40 e2 01 00 is 123456 in little-endian order. The value is masked byte by byte, and the number
  // must not appear.
  t.push_back({"PasskeyReplyMasked", TraceKind::Cmd, Bytes().h("2e 04 0a").h(kAddr).h("40 e2 01 00"),
               {"--", cmd_hdr("HCI_User_Passkey_Request_Reply", "0x042e", 10), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("Numeric Value", "** ** ** ** "), "--"}});
  // In 0xcc18 the basic rate types are named when their bit is set, but the 2-DH and 3-DH types
  // when their bit is clear, because those bits mean "do not use". All twelve names therefore
  // appear.
  t.push_back({"CreateConnectionPacketTypes", TraceKind::Cmd,
               Bytes().h("05 04 0d").h(kAddr).h("18 cc 01 00 00 00 01"),
               {"--", cmd_hdr("HCI_Create_Connection", "0x0405", 13), "Parameters",
                F("BD_ADDR of remote device", kAddrText),
                F("Packet Types Supported",
                  "0xcc18 ( 2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 DH5 )"),
                F("Page Scan Repetition Mode", "1 (0x01)"),
                F("Page Scan Mode(BT1.1) / Reserved(BT1.2)", "0 (0x00)"),
                F("Clock Offset", "0 (0x0000)"), F("Allow Role Switch", "1 (0x01)"), "--"}});
  // With no bit set, only the inverted 2-DH and 3-DH bits give names.
  t.push_back({"PacketTypeZeroIsAclWithoutClosingParen", TraceKind::Cmd,
               Bytes().h("0f 04 04 01 00 00 00"),
               {"--", cmd_hdr("HCI_Change_Connection_Packet_Type", "0x040f", 4), "Parameters",
                F("Connection Handle", "1 (0x0001)"),
                F("Packet Type", "0x0000 ( 2-DH1 3-DH1 2-DH3 3-DH3 2-DH5 3-DH5 "), "--"}});
  // 0x0005 has bits 0 and 2 set: role switch and sniff, one line each.
  t.push_back({"LinkPolicyBits", TraceKind::Cmd, Bytes().h("0f 08 02 05 00"),
               {"--", cmd_hdr("HCI_Write_Default_Link_Policy_Settings", "0x080f", 2), "Parameters",
                F("Default Link Policy Settings", "0x0005"), C("Enable Master Slave Switch"),
                C("Enable Sniff Mode"), "--"}});
  // Zero gets a fixed text of its own instead of an empty list of bits.
  t.push_back({"LinkPolicyNone", TraceKind::Cmd, Bytes().h("0d 08 04 01 00 00 00"),
               {"--", cmd_hdr("HCI_Write_Link_Policy_Settings", "0x080d", 4), "Parameters",
                F("Connection Handle", "1 (0x0001)"), F("Link Policy Settings", "0x0000"),
                C("Disable All LM Modes"), "--"}});
  // Clear All has no condition byte, so decoding stops after one parameter with the length met.
  t.push_back({"EventFilterClearAll", TraceKind::Cmd, Bytes().h("05 0c 01 00"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 1), "Parameters",
                F("Filter Type", "Clear All (0)"), "--"}});
  // Condition 0 takes no further data; two bytes are the whole command.
  t.push_back({"EventFilterInquiryNewDevice", TraceKind::Cmd, Bytes().h("05 0c 02 01 00"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 2), "Parameters",
                F("Filter Type", "Inquiry Result (1)"), F("Condition Type", "New Device (0)"), "--"}});
  // Type 1 + condition 1 + address 6 + auto accept 1 = 9.
  t.push_back({"EventFilterConnFromAddress", TraceKind::Cmd,
               Bytes().h("05 0c 09 02 02").h(kAddr).h("02"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 9), "Parameters",
                F("Filter Type", "Conn. setup (2)"),
                F("Condition Type", "Accept conn. from specific BD_ADDR (2)"),
                F("BD Addr", kAddrText), F("Auto accept (1 = no, 2 = yes)", "2 (0x02)"), "--"}});
  // For condition 0 the auto accept label explains three values; the address condition above
  // explains two.
  t.push_back({"EventFilterConnAll", TraceKind::Cmd, Bytes().h("05 0c 03 02 00 03"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 3), "Parameters",
                F("Filter Type", "Conn. setup (2)"), F("Condition Type", "Accept all connections (0)"),
                F("Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])",
                  "3 (0x03)"),
                "--"}});
  // An unknown type still counts as read and shows its value, so there is no length error.
  t.push_back({"EventFilterUnknownType", TraceKind::Cmd, Bytes().h("05 0c 01 07"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 1), "Parameters",
                F("Filter Type", "?? Unknown ?? (7)"), "--"}});
  // The type is known and the condition is not. Nothing further is read, and the two bytes match
  // the declared length.
  t.push_back({"EventFilterUnknownCondition", TraceKind::Cmd, Bytes().h("05 0c 02 01 05"),
               {"--", cmd_hdr("HCI_Set_Event_Filter", "0x0c05", 2), "Parameters",
                F("Filter Type", "Inquiry Result (1)"), F("Condition Type", "?? Unknown ?? (5)"),
                "--"}});
  // The name field is 248 bytes, padded with zeros. The text ends at the first zero, and the
  // length counts that zero: five letters give 6.
  t.push_back({"WriteLocalName", TraceKind::Cmd, Bytes().h("13 0c f8").s("phone").fill(243),
               {"--", cmd_hdr("HCI_Change_Local_Name\\HCI_Write_Local_Name", "0x0c13", 248),
                "Parameters", F("Local Name", "phone  (len: 6)"), "--"}});
  // The layout reads LAP 3, length 1 and responses 1, in all 5 of the declared 6 bytes. The fields
  // are still shown and the error line follows them.
  t.push_back({"InquiryLapAndLengthError", TraceKind::Cmd, Bytes().h("01 04 06 33 8b 9e 08 00 00"),
               {"--", cmd_hdr("HCI_Inquiry", "0x0401", 6), "Parameters", F("LAP", "9e-8b-33"),
                F("Inquiry Length (units 1.28 secs)", "8 (0x08)"),
                F("Number of Responses", "0 (0x00)"), kLenErrCmd, "--"}});
  // The byte is shown signed and in hex: 0xfc is 252 - 256 = -4.
  t.push_back({"TxPowerSigned", TraceKind::Cmd, Bytes().h("59 0c 01 fc"),
               {"--", cmd_hdr("HCI_Write_Inquiry_Tx_Power_Level", "0x0c59", 1), "Parameters",
                F("Tx Power", "-4 (0xfc)"), "--"}});
  // One byte cannot hold the 3-byte command header, so no opcode is read and only the count is
  // reported.
  t.push_back({"CommandTooShortForHeader", TraceKind::Cmd, Bytes().h("03"),
               {"--", "SENT Command to HCI. (truncated, 1 bytes) Ctrl(0)", "--"}});
  // Declared 2 parameters, the layout needs 3: the cursor ends at the declared end.
  t.push_back({"FieldBeyondDeclaredLength", TraceKind::Cmd, Bytes().h("06 04 02 01 00 13"),
               {"--", cmd_hdr("HCI_Disconnect", "0x0406", 2), "Parameters",
                F("Connection Handle", "1 (0x0001)"), F("Reason", "(truncated)"), kLenErrCmd,
                "--"}});
  // The key is cut short by the end of the buffer: only "(truncated)" for it.
  t.push_back({"LinkKeyReplyCutKey", TraceKind::Cmd, Bytes().h("0b 04 16").h(kAddr).h("a1 b2 c3 d4 e5"),
               {"--", cmd_hdr("HCI_Link_Key_Request_Reply", "0x040b", 22), "Parameters",
                F("BD_ADDR of link key device", kAddrText), F("Link Key", "(truncated)"), kLenErrCmd,
                "--"}});
  // Five keys are claimed, but 23 = 1 + 22 holds one pair. The second address is marked truncated
  // and the loop ends there, so no lines appear for keys 3 to 5.
  t.push_back({"StoredKeysCountBeyondPacket", TraceKind::Cmd,
               Bytes().h("11 0c 17 05").h(kAddr).h(kKey),
               {"--", cmd_hdr("HCI_Write_Stored_Link_Key", "0x0c11", 23), "Parameters",
                F("Num Keys", "5 (0x05)"), F("BD Addr [1]", kAddrText), F("Link Key[1]", kMask16),
                F("BD Addr [2]", "(truncated)"), kLenErrCmd, "--"}});
  // The number of masks follows the key length byte: 5 here, and 3 + 5 = 8 matches the declared
  // length.
  t.push_back({"PhysicalLinkKeyMasked", TraceKind::Cmd, Bytes().h("35 04 08 01 05 03 a1 b2 c3 d4 e5"),
               {"--", cmd_hdr("HCI_Create_Physical_Link", "0x0435", 8), "Parameters",
                F("Physical Link Handle", "1 (0x01)"), F("Link Key Length", "5 (0x05)"),
                F("Link Key Type", "3 (0x03)"), F("Link Key", "** ** ** ** ** "), "--"}});
  // 33 is the link handle plus two 16-byte flow specs, each introduced by an empty line and a
  // heading. Values are little-endian, so 10 27 00 00 is 0x2710 = 10000; ff ff ff ff is shown
  // unsigned, not as -1.
  t.push_back({"ExtFlowSpec", TraceKind::Cmd,
               Bytes().h("38 04 21 07").h("01 01 f0 00 10 27 00 00 e8 03 00 00 ff ff ff ff")
                   .h("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
               {"--", cmd_hdr("HCI_Create_Logical_Link", "0x0438", 33), "Parameters",
                F("Physical Link Handle", "7 (0x07)"), "",
                "                 Extended Flow Spec (Tx) :", F("Identifier", "1 (0x01)"),
                F("Service Type", "1 (0x01)(Best effort)"), F("Max SDU Size", "240 (0x00f0)"),
                F("SDU Inter-Arrival Time (usecs)", "10000 (0x00002710)"),
                F("Access Latency (usecs)", "1000 (0x000003e8)"),
                F("Flush Timeout (usecs)", "4294967295 (0xffffffff)"), "",
                "                 Extended Flow Spec (Rx) :", F("Identifier", "2 (0x02)"),
                F("Service Type", "0 (0x00)(No traffic)"), F("Max SDU Size", "0 (0x0000)"),
                F("SDU Inter-Arrival Time (usecs)", "0 (0x00000000)"),
                F("Access Latency (usecs)", "0 (0x00000000)"),
                F("Flush Timeout (usecs)", "0 (0x00000000)"), "--"}});
  return t;
}

std::vector<Case> events() {
  std::vector<Case> t;
  const std::string cc = "HCI_Command_Complete";
  // An unknown event code gets the error line in place of the header line. Code 0x4e is 78 in
  // decimal.
  t.push_back({"UnknownEventCode", TraceKind::Evt, Bytes().h("4e 00"),
               {"--", "Error - Unknown HCI event: 78 [0x4e] Length: 0", "--"}});
  // Packet count 1, opcode 2 and status 1 make 4 bytes, but 5 are declared, so the extra zero
  // brings the length error.
  t.push_back({"CommandCompleteLengthMismatch", TraceKind::Evt, Bytes().h("0e 05 01 03 0c 00 00"),
               {"--", evt_hdr(cc, "0x0e", 5), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0c03  (HCI_Reset)"), F("Status", "Success (0x00)"), kLenErrEvt,
                "--"}});
  // Here the status comes first and the packet count second; Command Complete starts with the
  // count.
  t.push_back({"CommandStatus", TraceKind::Evt, Bytes().h("0f 04 00 01 05 04"),
               {"--", evt_hdr("HCI_Command_Status", "0x0f", 4), "Parameters",
                F("Status", "Success (0x00)"), F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0405  (HCI_Create_Connection)"), "--"}});
  // The reason is shown as a number, with its name on a line of its own below the value column.
  t.push_back({"DisconnectionReasonName", TraceKind::Evt, Bytes().h("05 04 00 01 00 13"),
               {"--", evt_hdr("HCI_Disconnection_Complete", "0x05", 4), "Parameters",
                F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("Reason", "19 (0x13)"), std::string(43, ' ') + "Remote User Terminated Connection",
                "--"}});
  // A reason without a name still gets the second line.
  t.push_back({"DisconnectionUnknownReason", TraceKind::Evt, Bytes().h("05 04 00 01 00 3a"),
               {"--", evt_hdr("HCI_Disconnection_Complete", "0x05", 4), "Parameters",
                F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("Reason", "58 (0x3a)"), std::string(43, ' ') + "?? Unknown ??", "--"}});
  // A status with no name is shown in brackets as bare hex, without 0x.
  t.push_back({"StatusAboveTable", TraceKind::Evt, Bytes().h("01 01 3a"),
               {"--", evt_hdr("HCI_Inquiry_Complete", "0x01", 1), "Parameters",
                F("Status", "?? Unknown ?? (3a)"), "--"}});
  // A count of zero gives no responder lines and is not an error.
  t.push_back({"InquiryResultNone", TraceKind::Evt, Bytes().h("02 01 00"),
               {"--", evt_hdr("HCI_Inquiry_Result", "0x02", 1), "Parameters",
                F("Num Responses", "0 (0x00)"), "--"}});
  // 15 is the count plus one 14-byte response. The class of device is reversed like an address: 0c
  // 02 5a becomes 5a-02-0c.
  t.push_back({"InquiryResultOne", TraceKind::Evt,
               Bytes().h("02 0f 01").h(kAddr).h("01 00 00 0c 02 5a 34 12"),
               {"--", evt_hdr("HCI_Inquiry_Result", "0x02", 15), "Parameters",
                F("Num Responses", "1 (0x01)"), F("Responder [1] BD Addr", kAddrText),
                F("Responder [1] Page Scan Rep. Mode", "1 (0x01)"),
                F("Responder [1] Page Scan Period Mode", "0 (0x00)"),
                F("Page Scan Mode(BT1.1) / Reserved(BT1.2)", "0 (0x00)"),
                F("Responder [1] Class of Device", "5a-02-0c"),
                F("Responder [1] Clock Offset", "4660 (0x1234)"), "--"}});
  // Same total length as the plain result, but there is no page scan mode byte and a signed RSSI
  // byte closes the response: 0xc4 is 196 - 256 = -60.
  t.push_back({"InquiryResultRssi", TraceKind::Evt,
               Bytes().h("22 0f 01").h(kAddr).h("01 00 0c 02 5a 34 12 c4"),
               {"--", evt_hdr("HCI_Inquiry_Result_with_RSSI", "0x22", 15), "Parameters",
                F("Num Responses", "1 (0x01)"), F("Responder [1] BD Addr", kAddrText),
                F("Responder [1] Page Scan Rep. Mode", "1 (0x01)"),
                F("Responder [1] Page Scan Period Mode", "0 (0x00)"),
                F("Responder [1] Class of Device", "5a-02-0c"),
                F("Responder [1] Clock Offset", "4660 (0x1234)"),
                F("Responder [1] RSSI", "-60 (0xc4)"), "--"}});
  // Although the count says 3, one response is decoded and its labels carry no index. The 240
  // bytes after it are read without a line: 1 + 14 + 240 = 255.
  t.push_back({"ExtendedInquiryResultFirstOnly", TraceKind::Evt,
               Bytes().h("2f ff 03").h(kAddr).h("01 00 0c 02 5a 34 12 c4").fill(240, 0x07),
               {"--", evt_hdr("HCI_Extended_Inquiry_Result", "0x2f", 255), "Parameters",
                F("Num Responses", "3 (0x03)"), F("Responder BD Addr", kAddrText),
                F("Responder Page Scan Rep. Mode", "1 (0x01)"), F("Responder Reserved", "0 (0x00)"),
                F("Responder Class of Device", "5a-02-0c"),
                F("Responder Clock Offset", "4660 (0x1234)"), F("Responder RSSI", "-60 (0xc4)"),
                "--"}});
  // 252 is count 1, opcode 2 and status 1 plus the 248-byte name field.
  t.push_back({"ReadLocalNameComplete", TraceKind::Evt, Bytes().h("0e fc 01 14 0c 00").s("phone").fill(243),
               {"--", evt_hdr(cc, "0x0e", 252), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0c14  (HCI_Read_Local_Name)"), F("Status", "Success (0x00)"),
                F("Local Name", "phone  (len: 6)"), "--"}});
  // Length 6 counts the type byte and five letters. The zero after them ends the walk through the
  // response data, so the rest of the 240 bytes stays unread and the length error appears.
  t.push_back({"ReadEirZeroPaddedStops", TraceKind::Evt,
               Bytes().h("0e f5 01 51 0c 00 00 06 09").s("phone").fill(233),
               {"--", evt_hdr(cc, "0x0e", 245), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0c51  (HCI_Read_Extended_Inquiry_Result)"),
                F("Status", "Success (0x00)"), F("FEC Required", "0 (0x00)"),
                std::string(15, ' ') + "Extended Inquiry Response",
                F("Complete local name", "Length = 6, Type = 0x09"),
                std::string(39, ' ') + "00: 70 68 6F 6E 65 " + std::string(15, ' ') + "  phone     ",
                kLenErrEvt, "--"}});
  // A single zero follows the last structure, so the 53 declared bytes are used up and no length
  // error is expected. The 128-bit UUIDs are sent in reverse. The second differs from AUDIO_SINK
  // in its top byte alone and must be Unknown: all 128 bits count, not just 110B. The 16-bit
  // 0x1234 has no name, which leaves a trailing space.
  t.push_back({"ReadEirUuidsAndPower", TraceKind::Evt,
               Bytes().h("0e 35 01 51 0c 00 01")
                   .h("03 03 0b 11  03 02 34 12")
                   .h("11 07 fb 34 9b 5f 80 00 00 80 00 10 00 00 0b 11 00 00")
                   .h("11 06 fb 34 9b 5f 80 00 00 80 00 10 00 00 0b 11 00 01")
                   .h("02 0a fc 00"),
               {"--", evt_hdr(cc, "0x0e", 53), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0c51  (HCI_Read_Extended_Inquiry_Result)"),
                F("Status", "Success (0x00)"), F("FEC Required", "1 (0x01)"),
                std::string(15, ' ') + "Extended Inquiry Response",
                F("Complete list of 16-bit UUIDs", "Length = 3, Type = 0x03"),
                F("", " 0x110B AUDIO_SINK"),
                F("More 16-bit UUIDs available", "Length = 3, Type = 0x02"), F("", " 0x1234 "),
                F("Complete list of 128-bit UUIDs", "Length = 17, Type = 0x07"),
                F("", " 0x0000110B00001000800000805F9B34FB AUDIO_SINK"),
                F("More 128-bit UUIDs available", "Length = 17, Type = 0x06"),
                F("", " 0x0100110B00001000800000805F9B34FB Unknown"),
                F("TX Power Level", "Length = 2, Type = 0x0A"), F("", " power = -4dBm"), "--"}});
  // Inquiry has no return parameters in the decoder, so reading stops after the opcode and the
  // status byte is left over.
  t.push_back({"InquiryCompleteHasNoReturn", TraceKind::Evt, Bytes().h("0e 04 01 01 04 00"),
               {"--", evt_hdr(cc, "0x0e", 4), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0401  (HCI_Inquiry)"), kLenErrEvt, "--"}});
  t.push_back({"VendorReturnParameters", TraceKind::Evt, Bytes().h("0e 08 01 4c fc 00 01 02 03 04"),
               {"--", evt_hdr(cc, "0x0e", 8), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0xfc4c  (?\? Unknown ?\?)"), F("Return Parameters", "00 01 02 03 04 "),
                "--"}});
  // The opcode has a name but no return layout. This error line has no length part, unlike the one
  // for a command, and the unread status byte adds the length error.
  t.push_back({"ReturnOfCommandWithoutLayout", TraceKind::Evt, Bytes().h("0e 04 01 28 04 00"),
               {"--", evt_hdr(cc, "0x0e", 4), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0428  (HCI_Setup_Synchronous_Connection)"),
                "Error - Unknown HCI command: 1064 [0x428]", kLenErrEvt, "--"}});
  // Opcode 0 reports only the packet count. The two bytes behind it are accepted without a line or
  // an error.
  t.push_back({"NopCompletePassesRest", TraceKind::Evt, Bytes().h("0e 05 01 00 00 aa bb"),
               {"--", evt_hdr(cc, "0x0e", 5), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0000  (HCI No Operation)"), "--"}});
  // Type 07 has no name. The text is "Illegal" alone, without the value that a known type shows.
  t.push_back({"LinkKeyNotificationIllegalType", TraceKind::Evt, Bytes().h("18 17").h(kAddr).h(kKey).h("07"),
               {"--", evt_hdr("HCI_Link_Key_Notification", "0x18", 23), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("Link Key", kMask16), F("Key Type", "Illegal"),
                "--"}});
  t.push_back({"LinkKeyNotificationType", TraceKind::Evt, Bytes().h("18 17").h(kAddr).h(kKey).h("05"),
               {"--", evt_hdr("HCI_Link_Key_Notification", "0x18", 23), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("Link Key", kMask16),
                F("Key Type", "Authenticated Combination (0x05)"), "--"}});
  // Same overrun as with the stored keys command: one pair fits, the second address is cut, and
  // the loop ends.
  t.push_back({"ReturnLinkKeysCountBeyond", TraceKind::Evt, Bytes().h("15 17 03").h(kAddr).h(kKey),
               {"--", evt_hdr("HCI_Return_Link_Keys", "0x15", 23), "Parameters",
                F("Num Keys", "3 (0x03)"), F("BD Address [1]", kAddrText), F("Link Key [1]", kMask16),
                F("BD Address [2]", "(truncated)"), kLenErrEvt, "--"}});
  // The same passkey bytes as in the command table, masked in the event as well.
  t.push_back({"PasskeyNotificationMasked", TraceKind::Evt, Bytes().h("3b 0a").h(kAddr).h("40 e2 01 00"),
               {"--", evt_hdr("HCI_User_Passkey_Notification", "0x3b", 10), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("Passkey", "** ** ** ** "), "--"}});
  // Both 16-byte values are masked, not just the first: 4 + 16 + 16 = 36.
  t.push_back({"LocalOobDataMasked", TraceKind::Evt, Bytes().h("0e 24 01 57 0c 00").h(kKey).h(kKey),
               {"--", evt_hdr(cc, "0x0e", 36), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x0c57  (HCI_Read_Local_OOB_Data)"), F("Status", "Success (0x00)"),
                F("Hash C", kMask16), F("Randomizer R", kMask16), "--"}});
  // Known values get a text after the number, in brackets or parentheses.
  t.push_back({"IoCapabilityAndMitm", TraceKind::Evt, Bytes().h("32 09").h(kAddr).h("01 00 03"),
               {"--", evt_hdr("HCI_IO_Capability_Response", "0x32", 9), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("IO Capability", "0x01 [Display Yes/No]"),
                F("OOB Data Present Flag", "0 (0x00)"), F("MITM Protection Flag", "3 (0x03)(DB req)"),
                "--"}});
  // Values beyond the name tables are shown as bare numbers, so a peer's odd byte cannot index
  // past a table.
  t.push_back({"IoCapabilityAboveTable", TraceKind::Evt, Bytes().h("32 09").h(kAddr).h("04 00 07"),
               {"--", evt_hdr("HCI_IO_Capability_Response", "0x32", 9), "Parameters",
                F("BD_ADDR of remote", kAddrText), F("IO Capability", "0x04"),
                F("OOB Data Present Flag", "0 (0x00)"), F("MITM Protection Flag", "7 (0x07)"), "--"}});
  t.push_back({"ModeChange", TraceKind::Evt, Bytes().h("14 06 00 01 00 02 20 03"),
               {"--", evt_hdr("HCI_Mode_Change", "0x14", 6), "Parameters",
                F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("Current Mode", "2 (Sniff)"), F("Interval (625us units)", "800 (0x0320)"), "--"}});
  // The company number is looked up in a table; 0f 00 is entry 15.
  t.push_back({"RemoteVersionCompanies", TraceKind::Evt, Bytes().h("0c 08 00 01 00 04 0f 00 01 00"),
               {"--", evt_hdr("HCI_Read_Remote_Version_Information_Complete", "0x0c", 8),
                "Parameters", F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("LMP Version", "4 (0x04)"),
                F("Manufacturer Name", "15 (0x000f) [Broadcom Corporation]"),
                F("LMP Subversion", "1 (0x0001)"), "--"}});
  // 0x0058 = 88 is outside the company table, so the bracketed name is left out.
  t.push_back({"CompanyAboveTable", TraceKind::Evt, Bytes().h("0c 08 00 01 00 04 58 00 01 00"),
               {"--", evt_hdr("HCI_Read_Remote_Version_Information_Complete", "0x0c", 8),
                "Parameters", F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("LMP Version", "4 (0x04)"), F("Manufacturer Name", "88 (0x0058)"),
                F("LMP Subversion", "1 (0x0001)"), "--"}});
  // 1 + 2 * 4 = 9. Each handle is followed directly by its own packet count; the two are not sent
  // as separate lists.
  t.push_back({"CompletedPackets", TraceKind::Evt, Bytes().h("13 09 02 01 00 02 00 02 00 01 00"),
               {"--", evt_hdr("HCI_Number_Of_Completed_Packets", "0x13", 9), "Parameters",
                F("Num Handles", "2 (0x02)"), F("Handle [1]", "1 (0x0001)"),
                F("Num Completed Pkts [1]", "2 (0x0002)"), F("Handle [2]", "2 (0x0002)"),
                F("Num Completed Pkts [2]", "1 (0x0001)"), "--"}});
  // The 64-byte map is 5 zeros, 80, 8 zeros, 10 and 49 zeros: bit 7 of byte 5 and bit 4 of byte
  // 14. The dump comes first, then one line for each set bit in map order.
  t.push_back({"SupportedCommandsMapOrder", TraceKind::Evt,
               Bytes().h("0e 44 01 02 10 00").fill(5).h("80").fill(8).h("10").fill(49),
               {"--", evt_hdr(cc, "0x0e", 68), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x1002  (HCI_Read_Local_Supported_Commands)"),
                F("Status", "Success (0x00)"),
                F("Supported Commands", "00 00 00 00 00 80 00 00 00 00 00 00 00 00 10 00 "),
                F("0", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
                F("0", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
                F("0", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "), C("Reset"),
                C("Read Local Supported Commands"), "--"}});
  // The page number decides what a bit means: bit 0 of the first byte on page 1 is the host's
  // pairing support.
  t.push_back({"ExtendedFeaturesPage1", TraceKind::Evt,
               Bytes().h("0e 0e 01 04 10 00 01 01 01 00 00 00 00 00 00 00"),
               {"--", evt_hdr(cc, "0x0e", 14), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x1004  (HCI_Read_Local_Extended_Features)"),
                F("Status", "Success (0x00)"), F("Page Number", "1 (0x01)"),
                F("Maximum Page Number", "1 (0x01)"),
                F("Extended LMP Features", "01 00 00 00 00 00 00 00 "),
                C("Secure Simple Pairing (Host Support)"), "--"}});
  // On page 0 the bit is 0x08 in the seventh byte and stands for the controller. The flow control
  // lag line is derived from several bits and is printed even when they are all zero.
  t.push_back({"ExtendedFeaturesPage0NamesControllerSsp", TraceKind::Evt,
               Bytes().h("0e 0e 01 04 10 00 00 01 00 00 00 00 00 00 08 00"),
               {"--", evt_hdr(cc, "0x0e", 14), "Parameters", F("Num HCI Cmd Packets", "1 (0x01)"),
                F("Cmd Code", "0x1004  (HCI_Read_Local_Extended_Features)"),
                F("Status", "Success (0x00)"), F("Page Number", "0 (0x00)"),
                F("Maximum Page Number", "1 (0x01)"),
                F("Extended LMP Features", "00 00 00 00 00 00 08 00 "),
                C("Flow control lag = 0 bytes"),
                C("Secure Simple Pairing (Controller Support)"), "--"}});
  // Vendor events have no layout; their parameters are dumped as they are.
  t.push_back({"VendorEvent", TraceKind::Evt, Bytes().h("ff 03 01 02 03"),
               {"--", evt_hdr("HCI_Vendor_Specific", "0xff", 3), "Parameters",
                F("Parameters", "01 02 03 "), "--"}});
  // Event 0xef carries plain text and is printed without a header or a closing "--". The prefix
  // test below exempts this row by name.
  t.push_back({"TextEventNoClosingLine", TraceKind::Evt, Bytes().h("ef 07 00").s("hello").h("00"),
               {"--", "hello"}});
  // A reserved code has a name built from its value, but no layout, so the one byte stays unread
  // and counts as a length error.
  t.push_back({"ReservedEventWithBytes", TraceKind::Evt, Bytes().h("24 01 00"),
               {"--", evt_hdr("Reserved (0x24)", "0x24", 1), "Parameters", kLenErrEvt, "--"}});
  // Its three bytes stay unread too, yet no length error is expected: this event is exempt from
  // the check.
  t.push_back({"LoopbackNotChecked", TraceKind::Evt, Bytes().h("19 03 01 02 03"),
               {"--", evt_hdr("HCI_Loopback_Command", "0x19", 3), "Parameters", "--"}});
  // Only two of the six address bytes are there. The field is marked as a whole instead of showing
  // part of an address.
  t.push_back({"ConnectionCompleteCutAddress", TraceKind::Evt, Bytes().h("03 0b 00 01 00 01 02"),
               {"--", evt_hdr("HCI_Connection_Complete", "0x03", 11), "Parameters",
                F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"),
                F("BD_ADDR of remote", "(truncated)"), kLenErrEvt, "--"}});
  // The newline in the peer's name becomes a dot, so a remote device cannot start a log line of
  // its own. Length 10 is nine characters and the ending zero.
  t.push_back({"RemoteNameComplete", TraceKind::Evt, Bytes().h("07 ff 00").h(kAddr).s("peer\nname").fill(239),
               {"--", evt_hdr("HCI_Remote_Name_Request_Complete", "0x07", 255), "Parameters",
                F("Status", "Success (0x00)"), F("BD_ADDR of remote", kAddrText),
                F("Remote Name", "peer.name  (len: 10)"), "--"}});
  t.push_back({"AmpStatusChange", TraceKind::Evt, Bytes().h("4d 02 00 06"),
               {"--", evt_hdr("HCI_Amp_Status_Change", "0x4d", 2), "Parameters",
                F("Status", "Success (0x00)"),
                F("Controller Status", "6 (Usable with Full Capacity)"), "--"}});
  // One byte, one short of the 2-byte event header.
  t.push_back({"EventTooShortForHeader", TraceKind::Evt, Bytes().h("0e"),
               {"--", "RCVD Event from HCI. (truncated, 1 bytes) Ctrl(0)", "--"}});
  return t;
}

// Both tables as one list, so the block test and the prefix test cover the same rows.
std::vector<Case> all_cases() {
  auto t = commands();
  auto e = events();
  t.insert(t.end(), e.begin(), e.end());
  return t;
}

// gtest prints the row by its name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class HciDecode : public ::testing::TestWithParam<Case> {};

TEST_P(HciDecode, Block) {
  const Case &c = GetParam();
  // Every row is passed as received, commands too. Their expected text still says SENT, so a
  // command's direction must come from its kind and not from this flag.
  EXPECT_EQ(join_lines(c.expect), join_lines(decode_frame(c.kind, 1, c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Table, HciDecode, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) { return info.param.name; });

// Every prefix of every table frame, with the length fields unchanged: the decoder
// reads nothing beyond the bytes present (the sanitizer build checks), ends every
// block with "--" and never shows a secret byte.
TEST(HciDecodePrefixes, EveryPrefixIsBoundedAndKeepsSecrets) {
  for (const Case &c : all_cases()) {
    // Includes 0 and the full size. A prefix that ends inside a key is the interesting one, since
    // a partial key must stay hidden as well.
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      auto lines = decode_frame(c.kind, 1, c.bytes, n);
      ASSERT_FALSE(lines.empty()) << c.name << " prefix " << n;
      std::string all = join_lines(lines);
      // The first three bytes of kKey. Both cases are searched, because the response data dump
      // prints its hex in capitals.
      EXPECT_EQ(std::string::npos, all.find("a1 b2 c3")) << c.name << " prefix " << n;
      EXPECT_EQ(std::string::npos, all.find("A1 B2 C3")) << c.name << " prefix " << n;
      // The PIN is searched as text and as hex in this row only, because other rows show 1234
      // rightly, for example as clock offset 0x1234.
      if (c.name == "PinCodeReplyMasksPinLength") {
        EXPECT_EQ(std::string::npos, all.find("1234")) << n;
        EXPECT_EQ(std::string::npos, all.find("31 32")) << n;
      }
      if (c.name != "TextEventNoClosingLine") {
        EXPECT_EQ("--", lines.back()) << c.name << " " << n;
      }
    }
  }
}

}  // namespace
