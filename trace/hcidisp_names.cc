// Names of the HCI decoders: commands (a switch with a default), events, status
// codes, companies and the small value tables of the field printers.
#include <atomic>
#include <cstdint>

#include "hcidisp_int.h"
#include "hcidefs.h"

namespace {

// Maps HCI codes to display names in three ways. Event, status and company codes index constexpr
// string arrays through disp_name_at, so an entry's position is its code. Standard command opcodes
// go through a switch, and vendor opcodes through a small table of registered decoders held in
// atomic pointers, the only mutable state here. HCIGetCmdDescr joins the last two, asking the
// table for a vendor opcode and the switch for the rest. A decoder has to be added with
// hcidisp_add_vendor before a lookup can find it.
constexpr const char *hcidisp_evt_name[] = {
    "??? Unknown event ???",  // 0x00
    "HCI_Inquiry_Complete",  // 0x01
    "HCI_Inquiry_Result",  // 0x02
    "HCI_Connection_Complete",  // 0x03
    "HCI_Connection_Request",  // 0x04
    "HCI_Disconnection_Complete",  // 0x05
    "HCI_Authentication_Complete",  // 0x06
    "HCI_Remote_Name_Request_Complete",  // 0x07
    "HCI_Encryption_Change",  // 0x08
    "HCI_Change_Connection_Link_Key_Complete",  // 0x09
    "HCI_Master_Link_Key_Complete",  // 0x0A
    "HCI_Read_Remote_Supported_Features_Complete",  // 0x0B
    "HCI_Read_Remote_Version_Information_Complete",  // 0x0C
    "HCI_QoS_Setup_Complete",  // 0x0D
    "HCI_Command_Complete",  // 0x0E
    "HCI_Command_Status",  // 0x0F
    "HCI_Hardware_Error",  // 0x10
    "HCI_Flush_Occurred",  // 0x11
    "HCI_Role_Change",  // 0x12
    "HCI_Number_Of_Completed_Packets",  // 0x13
    "HCI_Mode_Change",  // 0x14
    "HCI_Return_Link_Keys",  // 0x15
    "HCI_PIN_Code_Request",  // 0x16
    "HCI_Link_Key_Request",  // 0x17
    "HCI_Link_Key_Notification",  // 0x18
    "HCI_Loopback_Command",  // 0x19
    "HCI_Data_Buffer_Overflow",  // 0x1A
    "HCI_Max_Slots_Changed",  // 0x1B
    "HCI_Read_Clock_Offset_Complete",  // 0x1C
    "HCI_Connection_Packet_Type_Changed",  // 0x1D
    "HCI_QOS_Violation",  // 0x1E
    "HCI_Page_Scan_Mode_Change",  // 0x1F
    "HCI_Page_Scan_Repetition_Mode_Change",  // 0x20
    "HCI_Flow_Specification_Complete",  // 0x21
    "HCI_Inquiry_Result_with_RSSI",  // 0x22
    "HCI_Read_Remote_Extended_Features_Complete",  // 0x23
    "Reserved (0x24)",  // 0x24
    "Reserved (0x25)",  // 0x25
    "Reserved (0x26)",  // 0x26
    "Reserved (0x27)",  // 0x27
    "Reserved (0x28)",  // 0x28
    "Reserved (0x29)",  // 0x29
    "Reserved (0x2A)",  // 0x2A
    "Reserved (0x2B)",  // 0x2B
    "HCI_Synchronous_Connection_Complete",  // 0x2C
    "HCI_Synchronous_Connection_Changed",  // 0x2D
    "HCI_Sniff_Subrating",  // 0x2E
    "HCI_Extended_Inquiry_Result",  // 0x2F
    "HCI_Encryption_Key_Refresh_Complete",  // 0x30
    "HCI_IO_Capability_Request",  // 0x31
    "HCI_IO_Capability_Response",  // 0x32
    "HCI_User_Confirmation_Request",  // 0x33
    "HCI_User_Passkey_Request",  // 0x34
    "HCI_Remote_OOB_Data_Request",  // 0x35
    "HCI_Simple_Pairing_Complete",  // 0x36
    "Reserved (0x37)",  // 0x37
    "HCI_Link_Supervision_Timeout_Changed",  // 0x38
    "HCI_Enhanced_Flush_Complete",  // 0x39
    "Reserved (0x3a)",  // 0x3A
    "HCI_User_Passkey_Notification",  // 0x3B
    "HCI_Keypress_Notification",  // 0x3C
    "Remote_Host_Supported_Features_Notification",  // 0x3D
    "HCI_BLE_Event",  // 0x3E
    "Reserved (0x3F)",  // 0x3F
    "HCI_Physical_Link_Complete",  // 0x40
    "HCI_Channel_Selected",  // 0x41
    "HCI_Disc_Physical_Link_Complete",  // 0x42
    "HCI_Phy_Link_Loss_Early_Warning",  // 0x43
    "HCI_Phy_Link_Recovery",  // 0x44
    "HCI_Logical_Link_Complete",  // 0x45
    "HCI_Disc_Logical_Link_Complete",  // 0x46
    "HCI_Flow_Spec_Modify_Complete",  // 0x47
    "HCI_Num_Compl_Data_Blocks",  // 0x48
    "Reserved (0x49)",  // 0x49
    "Reserved (0x4A)",  // 0x4A
    "Reserved (0x4B)",  // 0x4B
    "HCI_Short_Range_Mode_Complete",  // 0x4C
    "HCI_Amp_Status_Change",  // 0x4D
};
// 78 entries, for codes 0x00 to 0x4D. The Reserved entries keep the positions right: without the
// one for 0x24, code 0x2C would show the name of 0x2D. The check catches a missing or extra entry
// but not two that are swapped, so a new name must be placed by its code.
static_assert(sizeof(hcidisp_evt_name) / sizeof(hcidisp_evt_name[0]) == 0x4E);

// Indexed by the HCI status or reason byte, with 0x00 meaning success. Codes without a meaning
// here, such as 0x2B, 0x31 and 0x33, keep an "Undefined Error" entry so that the names after them
// stay at their own positions.
constexpr const char *hcidisp_status_name[] = {
    "Success",  // 0x00
    "Unknown HCI Command",  // 0x01
    "Unknown Connection Identifier",  // 0x02
    "Hardware Failure",  // 0x03
    "Page Timeout",  // 0x04
    "Authentication Failure",  // 0x05
    "PIN or Key Missing",  // 0x06
    "Memory Capacity Exceeded",  // 0x07
    "Connection Timeout",  // 0x08
    "Connection Limit Exceeded",  // 0x09
    "Synchronous Connection Limit to a Device Exceeded",  // 0x0A
    "ACL Connection Already Exists",  // 0x0B
    "Command Disallowed",  // 0x0C
    "Connection Rejected due to Limited Resources",  // 0x0D
    "Connection Rejected due to Security Reasons",  // 0x0E
    "Connection Rejected due to Unacceptable BD_ADDR",  // 0x0F
    "Connection Accept Timeout Exceeded",  // 0x10
    "Unsupported Feature or Parameter Value",  // 0x11
    "Invalid HCI Command Parameters",  // 0x12
    "Remote User Terminated Connection",  // 0x13
    "Remote Device Terminated Connection: Low Resources",  // 0x14
    "Remote Device Terminated Connection: Power Off",  // 0x15
    "Connection Terminated by Local Host",  // 0x16
    "Repeated Attempts",  // 0x17
    "Pairing Not Allowed",  // 0x18
    "Unknown LMP PDU",  // 0x19
    "Unsupported Remote Feature/Unsupported LMP Feature",  // 0x1A
    "SCO Offset Rejected",  // 0x1B
    "SCO Interval Rejected",  // 0x1C
    "SCO Air Mode Rejected",  // 0x1D
    "Invalid LMP Parameters",  // 0x1E
    "Unspecified Error",  // 0x1F
    "Unsupported LMP Parameter Value",  // 0x20
    "Role Change Not Allowed",  // 0x21
    "LMP Response Timeout",  // 0x22
    "LMP Error Transaction Collision",  // 0x23
    "LMP PDU Not Allowed",  // 0x24
    "Encryption Mode Not Acceptable",  // 0x25
    "Link Key Cannot Be Changed",  // 0x26
    "Requested QoS Not Supported",  // 0x27
    "Instant Passed",  // 0x28
    "Pairing with Unit Key Not Supported",  // 0x29
    "Different Transaction Collision",  // 0x2A
    "Undefined Error (0x2B)",  // 0x2B
    "QoS Unacceptable Parameter",  // 0x2C
    "QoS Rejected",  // 0x2D
    "Channel Classification Not Supported",  // 0x2E
    "Insufficient Security",  // 0x2F
    "Parameter out of Mandatory Range",  // 0x30
    "Undefined Error (0x31)",  // 0x31
    "Role Switch Pending",  // 0x32
    "Undefined Error (0x33)",  // 0x33
    "Reserved Slot Violation",  // 0x34
    "Role Switch Failed",  // 0x35
    "Inq Rsp Data Too Large",  // 0x36
    "Simple Pairing Not Supported By Host",  // 0x37
    "Host Busy - Pairing",  // 0x38
    "Connection Rejected - No Suitable Channel Found",  // 0x39
};
// 58 entries, for codes 0x00 to 0x39. A new code is appended at the end and this number raised
// with it; if codes are skipped, the gap needs filler entries.
static_assert(sizeof(hcidisp_status_name) / sizeof(hcidisp_status_name[0]) == 0x3A);

// Bluetooth SIG assigned company identifiers 0 to 87.
constexpr const char *hcidisp_mfr_name[] = {
    "Ericsson Technology Licensing",  // 0
    "Nokia Mobile Phones",  // 1
    "Intel Corp.",  // 2
    "IBM Corp.",  // 3
    "Toshiba Corp.",  // 4
    "3Com",  // 5
    "Microsoft",  // 6
    "Lucent",  // 7
    "Motorola",  // 8
    "Infineon Technologies AG",  // 9
    "Cambridge Silicon Radio",  // 10
    "Silicon Wave",  // 11
    "Digianswer A/S",  // 12
    "Texas Instruments Inc.",  // 13
    "Parthus Technologies Inc.",  // 14
    "Broadcom Corporation",  // 15
    "Mitel Semiconductor",  // 16
    "Widcomm, Inc.",  // 17
    "Zeevo, Inc.",  // 18
    "Atmel Corporation",  // 19
    "Mitsubishi Electric Corporation",  // 20
    "RTX Telecom A/S",  // 21
    "KC Technology Inc.",  // 22
    "Newlogic",  // 23
    "Transilica, Inc.",  // 24
    "Rohde & Schwarz GmbH & Co. KG",  // 25
    "TTPCom Limited",  // 26
    "Signia Technologies, Inc.",  // 27
    "Conexant Systems Inc.",  // 28
    "Qualcomm",  // 29
    "Inventel",  // 30
    "AVM Berlin",  // 31
    "BandSpeed, Inc.",  // 32
    "Mansella Ltd",  // 33
    "NEC Corporation",  // 34
    "WavePlus Technology Co., Ltd.",  // 35
    "Alcatel",  // 36
    "Philips Semiconductors",  // 37
    "C Technologies",  // 38
    "Open Interface",  // 39
    "R F Micro Devices",  // 40
    "Hitachi Ltd",  // 41
    "Symbol Technologies, Inc.",  // 42
    "Tenovis",  // 43
    "Macronix International Co. Ltd.",  // 44
    "GCT Semiconductor",  // 45
    "Norwood Systems",  // 46
    "MewTel Technology Inc.",  // 47
    "ST Microelectronics",  // 48
    "Synopsys",  // 49
    "Red-M (Communications) Ltd",  // 50
    "Commil Ltd",  // 51
    "Computer Access Technology Corporation (CATC)",  // 52
    "Eclipse (HQ Espana) S.L.",  // 53
    "Renesas Technology Corp.",  // 54
    "Mobilian Corporation",  // 55
    "Terax",  // 56
    "Integrated System Solution Corp.",  // 57
    "Matsushita Electric Industrial Co., Ltd.",  // 58
    "Gennum Corporation",  // 59
    "Research In Motion",  // 60
    "IPextreme, Inc.",  // 61
    "Systems and Chips, Inc",  // 62
    "Bluetooth SIG, Inc",  // 63
    "Seiko Epson Corporation",  // 64
    "Integrated Silicon Solution Taiwan, Inc.",  // 65
    "CONWISE Technology Corporation Ltd",  // 66
    "PARROT SA",  // 67
    "Socket Communications",  // 68
    "Atheros Communications, Inc.",  // 69
    "MediaTek, Inc.",  // 70
    "Bluegiga",  // 71
    "Marvell Technology Group Ltd.",  // 72
    "3DSP Corporation",  // 73
    "Accel Semiconductor Ltd.",  // 74
    "Continental Automotive Systems",  // 75
    "Apple, Inc.",  // 76
    "Staccato Communications, Inc.",  // 77
    "Avago Technologies",  // 78
    "APT Licensing Ltd.",  // 79
    "SiRF Technology, Inc.",  // 80
    "Tzero Technologies, Inc.",  // 81
    "J&M Corporation",  // 82
    "Free2move AB",  // 83
    "3DiJoy Corporation",  // 84
    "Plantronics, Inc.",  // 85
    "Sony Ericsson Mobile Communications",  // 86
    "Harman International Industries, Inc.",  // 87
};
// One entry for each id from 0 to 87, so the count is the highest id plus one. Ids are positions
// here as well, and a name inserted in the middle would shift every company after it.
static_assert(sizeof(hcidisp_mfr_name) / sizeof(hcidisp_mfr_name[0]) == 88);

}  // namespace

namespace {
// Static storage makes all 16 slots start as null, which means free. Slots are filled from the
// front and never cleared or replaced in this file, so a registered object must stay alive for as
// long as lookups can run. The table stores the pointer only; the object's fields are read afresh
// at each lookup.
std::atomic<const HciVendorDisp *> vendor_disp[16];
}  // namespace

// Registers a vendor decoder by pointer. Adding the same pointer twice keeps one entry, but two
// objects with the same opcode both get a slot. The object should be filled in before the call,
// since another thread may use it as soon as it is stored. When all 16 slots hold other pointers,
// the loop ends and d is not stored.
void hcidisp_add_vendor(const HciVendorDisp *d) {
  for (auto &slot : vendor_disp) {
    // Set anew for every slot, because a failed exchange overwrites it with the pointer found
    // there. Carried over to the next slot, that pointer would be compared instead of null.
    const HciVendorDisp *seen = nullptr;
    // The exchange stores d only if the slot is still null, in one atomic step, so two threads
    // adding at once cannot both take the same slot. If it fails, seen holds the occupant: when
    // that is d itself the work is already done, otherwise the next slot is tried.
    if (slot.compare_exchange_strong(seen, d) || seen == d) return;
  }
}

// Finds a vendor decoder by its full 16-bit opcode. The scan goes from the first slot, so of two
// entries with the same opcode the one in the lower slot is returned each time and the other is
// not reached. Returns nullptr when nothing matches.
const HciVendorDisp *hcidisp_vendor(uint16_t opcode) {
  for (auto &slot : vendor_disp) {
    // Loaded once into a local, so the null test and the opcode test look at the same pointer. The
    // default memory order also means that a thread which sees the pointer sees the fields written
    // before it was added.
    const HciVendorDisp *d = slot.load();
    if (d != nullptr && d->opcode == opcode) return d;
  }
  return nullptr;
}

// Offers a vendor event to the registered decoders in slot order and stops at the first one that
// returns true. No opcode is compared, as an event is not looked up by one; each handler has to
// recognise its own events. This loop does not rewind c between handlers.
bool hcidisp_vendor_evt(DispCursor &c) {
  for (auto &slot : vendor_disp) {
    const HciVendorDisp *d = slot.load();
    // evt may be null for a decoder that handles commands only, so it is tested before the call.
    // The order of the three tests matters, since each relies on the one before it.
    if (d != nullptr && d->evt != nullptr && d->evt(c)) return true;
  }
  // No handler claimed the event, which is also the result when nothing is registered; the caller
  // has to show it some other way.
  return false;
}

// Returns nullptr both when the opcode is not registered and when the registered entry has a null
// name, so callers must test the result before printing. The string belongs to the registered
// object and is not copied.
const char *HCIGetVendorSpecDesc(uint16_t opcode) {
  const HciVendorDisp *d = hcidisp_vendor(opcode);
  return d != nullptr ? d->name : nullptr;
}

// Gives a printable name for any opcode and never returns nullptr, so the result can go straight
// into a format string. Standard names are string literals; a vendor name is the registered
// object's own string. The caller frees neither.
const char *HCIGetCmdDescr(uint16_t opcode) {
  // Vendor opcodes leave here in both cases, so a case for one in the switch below would never be
  // reached. Their names come from registration instead.
  if (HCI_IS_VENDOR_OPCODE(opcode)) {
    const char *v = HCIGetVendorSpecDesc(opcode);
    // Turns the null of an unregistered vendor opcode into the same text that the switch gives for
    // an unknown one, so a reader cannot tell the two apart by name alone.
    return v != nullptr ? v : "?? Unknown ??";
  }
  // The opcodes are compared whole, with the group in the upper 6 bits and the command in the
  // lower 10. Two case constants with equal values would not compile, so a clash between
  // definitions shows up at build time.
  switch (opcode) {
    // Opcode 0 is no real command. A controller can put it in a Command Complete or Command Status
    // event just to report how many commands it will accept.
    case HCI_NOP: return "HCI No Operation";
    // Link control commands, group 0x01, run from here to HCI_FLOW_SPEC_MODIFY. Inquiry is command
    // 1 of the group, so its opcode is (1 << 10) | 1 = 0x0401.
    case HCI_INQUIRY: return "HCI_Inquiry";
    case HCI_INQUIRY_CANCEL: return "HCI_Inquiry_Cancel";
    case HCI_PER_INQ_MODE: return "HCI_Periodic_Inquiry_Mode";
    case HCI_EXIT_PER_INQ: return "HCI_Exit_Periodic_Inquiry_Mode";
    case HCI_CREATE_CONNECTION: return "HCI_Create_Connection";
    case HCI_DISCONNECT: return "HCI_Disconnect";
    case HCI_ADD_SCO_CONN: return "HCI_Add_SCO_Connection";
    case HCI_CREATE_CONNECTION_CANCEL: return "HCI_Create_Connection_Cancel";
    case HCI_ACCEPT_CONN: return "HCI_Accept_Connection_Request";
    case HCI_REJECT_CONN: return "HCI_Reject_Connection_Request";
    // The link key and PIN commands come in pairs, a reply that carries the value and a negative
    // reply for when the host has none. They answer events 0x17 and 0x16 of the event table.
    case HCI_LINK_KEY_REQ_REPLY: return "HCI_Link_Key_Request_Reply";
    case HCI_LINK_KEY_NEG_REPLY: return "HCI_Link_Key_Request_Negative_Reply";
    case HCI_PIN_CODE_REQ_REPLY: return "HCI_Pin_Code_Request_Reply";
    case HCI_PIN_CODE_NEG_REPLY: return "HCI_Pin_Code_Request_Negative_Reply";
    case HCI_CHANGE_CONN_TYPE: return "HCI_Change_Connection_Packet_Type";
    case HCI_AUTHENTICATION_REQUESTED: return "HCI_Authentication_Requested";
    case HCI_SET_CONN_ENCRYPTION: return "HCI_Set_Connection_Encryption";
    case HCI_CHANGE_CONN_LINK_KEY: return "HCI_Change_Connection_Link_Key";
    case HCI_MASTER_LINK_KEY: return "HCI_Master_Link_Key";
    case HCI_RMT_NAME_REQUEST: return "HCI_Remote_Name_Request";
    case HCI_RMT_NAME_REQ_CANCEL: return "HCI_Remote_Name_Request_Cancel";
    case HCI_RMT_FEATURES_REQ: return "HCI_Read_Remote_Supported_Features";
    case HCI_RMT_EXT_FEATURES: return "HCI_Read_Remote_Extended_Features";
    case HCI_RMT_VER_REQ: return "HCI_Read_Remote_Version_Information";
    case HCI_READ_RMT_CLK_OFFSET: return "HCI_Read_Clock_Offset";
    case HCI_READ_LMP_HANDLE: return "HCI_Read_LMP_Handle";
    // The constants say ESCO where the printed names say Synchronous, so search a trace for the
    // latter.
    case HCI_SETUP_ESCO_CONNECTION: return "HCI_Setup_Synchronous_Connection";
    case HCI_ACCEPT_ESCO_CONN: return "HCI_Accept_Synchronous_Connection_Request";
    case HCI_REJECT_ESCO_CONN: return "HCI_Reject_Synchronous_Connection_Request";
    // The pairing replies from here to HCI_IO_CAP_REQ_NEG_REPLY answer events 0x31 and 0x33 to
    // 0x35. The text returned for this one is also the name of event 0x32, so the two are told
    // apart by whether the packet is a command or an event.
    case HCI_IO_CAP_REQ_REPLY: return "HCI_IO_Capability_Response";
    case HCI_USER_CONF_REQUEST_REPLY: return "HCI_User_Confirmation_Request_Reply";
    case HCI_USER_CONF_VALUE_NEG_REPLY: return "HCI_User_Confirmation_Request_Neg_Reply";
    case HCI_USER_PASSKEY_REPLY: return "HCI_User_Passkey_Request_Reply";
    case HCI_USER_PASSKEY_NEG_REPLY: return "HCI_User_Passkey_Request_Neg_Reply";
    case HCI_REM_OOB_REPLY: return "HCI_Remote_OOB_Data_Request_Reply";
    case HCI_REM_OOB_NEG_REPLY: return "HCI_Remote_OOB_Data_Request_Negative_Reply";
    case HCI_IO_CAP_REQ_NEG_REPLY: return "HCI_IO_Capability_Request_Negative_Reply";
    // The physical and logical link commands serve AMP controllers. They belong to the link
    // control group as well, with opcodes that follow on from the pairing replies.
    case HCI_CREATE_PHYSICAL_LINK: return "HCI_Create_Physical_Link";
    case HCI_ACCEPT_PHYSICAL_LINK: return "HCI_Accept_Physical_Link";
    case HCI_DISCONNECT_PHYSICAL_LINK: return "HCI_Disconnect_Physical_Link";
    case HCI_CREATE_LOGICAL_LINK: return "HCI_Create_Logical_Link";
    case HCI_ACCEPT_LOGICAL_LINK: return "HCI_Accept_Logical_Link";
    case HCI_DISCONNECT_LOGICAL_LINK: return "HCI_Disconnect_Logical_Link";
    case HCI_LOGICAL_LINK_CANCEL: return "HCI_Logical_Link_Cancel";
    case HCI_FLOW_SPEC_MODIFY: return "HCI_Flow_Spec_Modify";
    // Link policy commands, group 0x02, up to HCI_SNIFF_SUB_RATE. Sniff Mode, command 3, is (2 <<
    // 10) | 3 = 0x0803.
    case HCI_HOLD_MODE: return "HCI_Hold_Mode";
    case HCI_SNIFF_MODE: return "HCI_Sniff_Mode";
    case HCI_EXIT_SNIFF_MODE: return "HCI_Exit_Sniff_Mode";
    // Two names are in use for this opcode and both are shown. The doubled backslash is an escape,
    // so the trace has a single one between them.
    case HCI_PARK_MODE: return "HCI_Park_Mode\\HCI_Park_State";
    case HCI_EXIT_PARK_MODE: return "HCI_Exit_Park_Mode\\HCI_Exit_Park_State";
    case HCI_QOS_SETUP: return "HCI_QoS_Setup";
    case HCI_ROLE_DISCOVERY: return "HCI_Role_Discovery";
    case HCI_SWITCH_ROLE: return "HCI_Switch_Role";
    case HCI_READ_POLICY_SETTINGS: return "HCI_Read_Link_Policy_Settings";
    case HCI_WRITE_POLICY_SET: return "HCI_Write_Link_Policy_Settings";
    case HCI_READ_DEF_POLICY_SET: return "HCI_Read_Default_Link_Policy_Settings";
    case HCI_WRITE_DEF_POLICY_SET: return "HCI_Write_Default_Link_Policy_Settings";
    case HCI_FLOW_SPECIFICATION: return "HCI_Flow_Specification";
    case HCI_SNIFF_SUB_RATE: return "HCI_Sniff_Subrating";
    // Controller and baseband commands, group 0x03 and the largest block, up to
    // HCI_SHORT_RANGE_MODE. Reset, command 3, is (3 << 10) | 3 = 0x0C03.
    case HCI_SET_EVENT_MASK: return "HCI_Set_Event_Mask";
    case HCI_RESET: return "HCI_Reset";
    case HCI_SET_EVENT_FILTER: return "HCI_Set_Event_Filter";
    case HCI_FLUSH: return "HCI_Flush";
    case HCI_READ_PIN_TYPE: return "HCI_Read_Pin_Type";
    case HCI_WRITE_PIN_TYPE: return "HCI_Write_Pin_Type";
    case HCI_NEW_UNIT_KEY: return "HCI_Create_New_Unit_Key";
    case HCI_READ_STORED_LINK_KEY: return "HCI_Read_Stored_Link_Key";
    case HCI_WRITE_STORED_LINK_KEY: return "HCI_Write_Stored_Link_Key";
    case HCI_DELETE_STORED_LINK_KEY: return "HCI_Delete_Stored_Link_Key";
    // Another opcode shown under two names, joined by one backslash; a tool that compares the
    // whole string has to expect both parts.
    case HCI_CHANGE_NAME: return "HCI_Change_Local_Name\\HCI_Write_Local_Name";
    case HCI_READ_LOCAL_NAME: return "HCI_Read_Local_Name";
    case HCI_READ_CONN_ACC_TOUT: return "HCI_Read_Connection_Accept_Timeout";
    case HCI_WRITE_CONN_ACC_TOUT: return "HCI_Write_Connection_Accept_Timeout";
    case HCI_READ_PAGE_TOUT: return "HCI_Read_Page_Timeout";
    case HCI_WRITE_PAGE_TOUT: return "HCI_Write_Page_Timeout";
    case HCI_READ_SCAN_ENABLE: return "HCI_Read_Scan_Enable";
    case HCI_WRITE_SCAN_ENABLE: return "HCI_Write_Scan_Enable";
    case HCI_READ_PAGESCAN_CFG: return "HCI_Read_PageScan_Activity";
    case HCI_WRITE_PAGESCAN_CFG: return "HCI_Write_PageScan_Activity";
    case HCI_READ_INQSCAN_CFG: return "HCI_Read_InquiryScan_Activity";
    case HCI_WRITE_INQSCAN_CFG: return "HCI_Write_InquiryScan_Activity";
    case HCI_READ_AUTH_ENABLE: return "HCI_Read_Authentication_Enable";
    case HCI_WRITE_AUTH_ENABLE: return "HCI_Write_Authentication_Enable";
    case HCI_READ_ENCR_MODE: return "HCI_Read_Encryption_Mode";
    case HCI_WRITE_ENCR_MODE: return "HCI_Write_Encryption_Mode";
    case HCI_READ_DEV_CLASS: return "HCI_Read_Class_Of_Device";
    case HCI_WRITE_DEV_CLASS: return "HCI_Write_Class_Of_Device";
    case HCI_READ_VOICE_SETTINGS: return "HCI_Read_Voice_Settings";
    case HCI_WRITE_VOICE_SETTINGS: return "HCI_Write_Voice_Settings";
    case HCI_READ_AUTO_FLUSH_TOUT: return "HCI_Read_Automatic_Flush_Timeout";
    case HCI_WRITE_AUTO_FLUSH_TOUT: return "HCI_Write_Automatic_Flush_Timeout";
    case HCI_READ_NUM_BCAST_XMIT: return "HCI_Read_Num_Broadcast_Retransmissions";
    case HCI_WRITE_NUM_BCAST_XMIT: return "HCI_Write_Num_Broadcast_Retransmissions";
    case HCI_READ_HOLD_MODE_ACT: return "HCI_Read_Hold_Mode_Activity";
    case HCI_WRITE_HOLD_MODE_ACT: return "HCI_Write_Hold_Mode_Activity";
    case HCI_READ_TX_POWER: return "HCI_Read_Transmit_Power_Level";
    case HCI_READ_SCO_FLOW_ENABLE: return "HCI_Read_SCO_Flow_Control_Enable";
    case HCI_WRITE_SCO_FLOW_ENABLE: return "HCI_Write_SCO_Flow_Control_Enable";
    case HCI_SET_HOST_FLOW_CTRL: return "HCI_Set_Host_Controller_To_Host_Flow_Control";
    case HCI_SET_HOST_BUF_SIZE: return "HCI_Host_Buffer_Size";
    case HCI_HOST_NUM_PACKETS_DONE: return "HCI_Host_Num_Of_Completed_Packets";
    case HCI_READ_LINK_SUPER_TOUT: return "HCI_Read_Link_Supervision_Timeout";
    case HCI_WRITE_LINK_SUPER_TOUT: return "HCI_Write_Link_Supervision_Timeout";
    case HCI_READ_MAX_IAC: return "HCI_Read_Number_Of_Supported_IAC";
    case HCI_READ_CUR_IAC_LAP: return "HCI_Read_Current_IAC_LAP";
    case HCI_WRITE_CUR_IAC_LAP: return "HCI_Write_Current_IAC_LAP";
    case HCI_READ_PAGE_SCAN_PER: return "HCI_Read_Page_Scan_Period_Mode";
    case HCI_WRITE_PAGE_SCAN_PER: return "HCI_Write_Page_Scan_Period_Mode";
    case HCI_READ_PAGE_SCAN_MODE: return "HCI_Read_Page_Scan_Mode";
    case HCI_WRITE_PAGE_SCAN_MODE: return "HCI_Write_Page_Scan_Mode";
    case HCI_SET_AFH_CHANNELS: return "HCI_Set_AFH_Host_Channel_Classification";
    case HCI_READ_INQSCAN_TYPE: return "HCI_Read_Inquiry_Scan_Type";
    case HCI_WRITE_INQSCAN_TYPE: return "HCI_Write_Inquiry_Scan_Type";
    case HCI_READ_INQUIRY_MODE: return "HCI_Read_Inquiry_Mode";
    case HCI_WRITE_INQUIRY_MODE: return "HCI_Write_Inquiry_Mode";
    case HCI_READ_PAGESCAN_TYPE: return "HCI_Read_Page_Scan_Type";
    case HCI_WRITE_PAGESCAN_TYPE: return "HCI_Write_Page_Scan_Type";
    case HCI_READ_AFH_CHANNEL_ASSESSMENT_MODE: return "HCI_Read_AFH_Channel_Assessment_Mode";
    case HCI_WRITE_AFH_CHANNEL_ASSESSMENT_MODE: return "HCI_Write_AFH_Channel_Assessment_Mode";
    case HCI_READ_EXT_INQUIRY_RESPONSE: return "HCI_Read_Extended_Inquiry_Result";
    case HCI_WRITE_EXT_INQUIRY_RESPONSE: return "HCI_Write_Extended_Inquiry_Result";
    case HCI_REFRESH_ENCRYPTION_KEY: return "Refresh_Encryption_Key";
    case HCI_READ_SIMPLE_PAIRING_MODE: return "HCI_Read_Simple_Pairing_Mode";
    case HCI_WRITE_SIMPLE_PAIRING_MODE: return "HCI_Write_Simple_Pairing_Mode";
    case HCI_READ_LOCAL_OOB_DATA: return "HCI_Read_Local_OOB_Data";
    case HCI_READ_INQ_TX_POWER_LEVEL: return "HCI_Read_Inquiry_Response_Tx_Power_Level";
    case HCI_WRITE_INQ_TX_POWER: return "HCI_Write_Inquiry_Tx_Power_Level";
    case HCI_ENHANCED_FLUSH: return "HCI_Enhanced_Flush";
    case HCI_SEND_KEYPRESS_NOTIF: return "HCI_Send_Keypress_Notification";
    case HCI_READ_LOGICAL_LINK_ACCEPT_TIMEOUT: return "HCI_Read_Logical_Link_Accept_Timeout";
    case HCI_WRITE_LOGICAL_LINK_ACCEPT_TIMEOUT: return "HCI_Write_Logical_Link_Accept_Timeout";
    case HCI_SET_EVENT_MASK_PAGE_2: return "HCI_Set_Event_Mask_Page_2";
    case HCI_READ_LOCATION_DATA: return "HCI_Read_Location_Data";
    case HCI_WRITE_LOCATION_DATA: return "HCI_Write_Location_Data";
    case HCI_READ_FLOW_CONTROL_MODE: return "HCI_Read_Flow_Control_Mode";
    case HCI_WRITE_FLOW_CONTROL_MODE: return "HCI_Write_Flow_Control_Mode";
    case HCI_READ_BE_FLUSH_TOUT: return "HCI_Read_BE_Flush_Tout";
    case HCI_WRITE_BE_FLUSH_TOUT: return "HCI_Write_BE_Flush_Tout";
    case HCI_SHORT_RANGE_MODE: return "HCI_Short_Range_Mode";
    // Informational commands, group 0x04, up to HCI_READ_DATA_BLOCK_SIZE. They read fixed
    // properties of the controller; Read BD_ADDR, command 9, is (4 << 10) | 9 = 0x1009.
    case HCI_READ_LOCAL_VERSION_INFO: return "HCI_Read_Local_Version_Info";
    case HCI_READ_LOCAL_SUPPORTED_CMDS: return "HCI_Read_Local_Supported_Commands";
    case HCI_READ_LOCAL_FEATURES: return "HCI_Read_Local_Supported_Features";
    case HCI_READ_LOCAL_EXT_FEATURES: return "HCI_Read_Local_Extended_Features";
    case HCI_READ_BUFFER_SIZE: return "HCI_Read_Buffer_Size";
    case HCI_READ_COUNTRY_CODE: return "HCI_Read_Country_Code";
    case HCI_READ_BD_ADDR: return "HCI_Read_BD_Addr";
    case HCI_READ_DATA_BLOCK_SIZE: return "HCI_Read_Data_Block_Size";
    // Status commands, group 0x05, up to HCI_WRITE_REMOTE_AMP_ASSOC. Read RSSI, command 5, is (5
    // << 10) | 5 = 0x1405.
    case HCI_READ_FAIL_CONTACT_COUNT: return "HCI_Read_Failed_Contact_Counter";
    case HCI_RESET_FAIL_CONTACT_COUNT: return "HCI_Reset_Failed_Contact_Counter";
    case HCI_GET_LINK_QUALITY: return "HCI_Get_Link_Quality\\HCI_Read_Link_Quality";
    case HCI_READ_RSSI: return "HCI_Read_RSSI";
    case HCI_READ_AFH_CHANNEL_MAP: return "HCI_Read_AFH_Channel_Map";
    case HCI_READ_CLOCK: return "HCI_Read_Clock";
    // The AMP information and association commands are numbered in the status group, which is why
    // they stand here and not with the AMP link commands above.
    case HCI_READ_LOCAL_AMP_INFO: return "HCI_Read_Local_AMP_Info";
    case HCI_READ_LOCAL_AMP_ASSOC: return "HCI_Read_Local_AMP_Assoc";
    case HCI_WRITE_REMOTE_AMP_ASSOC: return "HCI_Write_Remote_AMP_Assoc";
    // Testing commands, group 0x06, the last group with cases here. Enable Device Under Test Mode,
    // command 3, is (6 << 10) | 3 = 0x1803.
    case HCI_READ_LOOPBACK_MODE: return "HCI_Read_Loopback_Mode";
    case HCI_WRITE_LOOPBACK_MODE: return "HCI_Write_Loopback_Mode";
    case HCI_ENABLE_TEST_MODE: return "HCI_Enable_Device_Under_Test_Mode";
    case HCI_WRITE_SIMP_PAIR_DEBUG_MODE: return "HCI_Write_Simple_Pairing_Debug_Mode";
    // Reached by any non-vendor opcode without a case, for example 0x200C from the LE group, which
    // has no cases in this switch. A new command needs a case above to be shown by name.
    default: return "?? Unknown ??";
  }
}

// Codes from 0x4E up have no entry, among them 0xFF, the standard's code for vendor events; what
// is shown for those is left to disp_name_at.
const char *hcidisp_evt_name_of(uint8_t code) { return disp_name_at(hcidisp_evt_name, code); }

// Codes from 0x3A up have no entry in the table. This lookup hands disp_name_at a text of its own,
// the one HCIGetCmdDescr uses for unknown opcodes, where the event and company lookups pass none.
const char *hcidisp_status_name_of(uint8_t status) {
  return disp_name_at(hcidisp_status_name, status, "?? Unknown ??");
}

// The id is a full 16-bit value while the table ends at 87, so most possible ids have no entry and
// depend on disp_name_at. The id must already be in host byte order.
const char *hcidisp_mfr_name_of(uint16_t id) { return disp_name_at(hcidisp_mfr_name, id); }
