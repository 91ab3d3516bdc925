// Names of the HCI decoders: commands (a switch with a default), events, status
// codes, companies and the small value tables of the field printers.
#include <cstdint>

#include "hcidisp_int.h"

namespace {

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
static_assert(sizeof(hcidisp_evt_name) / sizeof(hcidisp_evt_name[0]) == 0x4E);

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
static_assert(sizeof(hcidisp_mfr_name) / sizeof(hcidisp_mfr_name[0]) == 88);

}  // namespace

const char *HCIGetVendorSpecDesc(uint16_t) { return nullptr; }

const char *HCIGetCmdDescr(uint16_t opcode) {
  if ((opcode & 0xFC00) == 0xFC00) {
    const char *v = HCIGetVendorSpecDesc(opcode);
    return v != nullptr ? v : "?? Unknown ??";
  }
  switch (opcode) {
    case 0x0000: return "HCI No Operation";
    case 0x0401: return "HCI_Inquiry";
    case 0x0402: return "HCI_Inquiry_Cancel";
    case 0x0403: return "HCI_Periodic_Inquiry_Mode";
    case 0x0404: return "HCI_Exit_Periodic_Inquiry_Mode";
    case 0x0405: return "HCI_Create_Connection";
    case 0x0406: return "HCI_Disconnect";
    case 0x0407: return "HCI_Add_SCO_Connection";
    case 0x0408: return "HCI_Create_Connection_Cancel";
    case 0x0409: return "HCI_Accept_Connection_Request";
    case 0x040A: return "HCI_Reject_Connection_Request";
    case 0x040B: return "HCI_Link_Key_Request_Reply";
    case 0x040C: return "HCI_Link_Key_Request_Negative_Reply";
    case 0x040D: return "HCI_Pin_Code_Request_Reply";
    case 0x040E: return "HCI_Pin_Code_Request_Negative_Reply";
    case 0x040F: return "HCI_Change_Connection_Packet_Type";
    case 0x0411: return "HCI_Authentication_Requested";
    case 0x0413: return "HCI_Set_Connection_Encryption";
    case 0x0415: return "HCI_Change_Connection_Link_Key";
    case 0x0417: return "HCI_Master_Link_Key";
    case 0x0419: return "HCI_Remote_Name_Request";
    case 0x041A: return "HCI_Remote_Name_Request_Cancel";
    case 0x041B: return "HCI_Read_Remote_Supported_Features";
    case 0x041C: return "HCI_Read_Remote_Extended_Features";
    case 0x041D: return "HCI_Read_Remote_Version_Information";
    case 0x041F: return "HCI_Read_Clock_Offset";
    case 0x0420: return "HCI_Read_LMP_Handle";
    case 0x0428: return "HCI_Setup_Synchronous_Connection";
    case 0x0429: return "HCI_Accept_Synchronous_Connection_Request";
    case 0x042A: return "HCI_Reject_Synchronous_Connection_Request";
    case 0x042B: return "HCI_IO_Capability_Response";
    case 0x042C: return "HCI_User_Confirmation_Request_Reply";
    case 0x042D: return "HCI_User_Confirmation_Request_Neg_Reply";
    case 0x042E: return "HCI_User_Passkey_Request_Reply";
    case 0x042F: return "HCI_User_Passkey_Request_Neg_Reply";
    case 0x0430: return "HCI_Remote_OOB_Data_Request_Reply";
    case 0x0433: return "HCI_Remote_OOB_Data_Request_Negative_Reply";
    case 0x0434: return "HCI_IO_Capability_Request_Negative_Reply";
    case 0x0435: return "HCI_Create_Physical_Link";
    case 0x0436: return "HCI_Accept_Physical_Link";
    case 0x0437: return "HCI_Disconnect_Physical_Link";
    case 0x0438: return "HCI_Create_Logical_Link";
    case 0x0439: return "HCI_Accept_Logical_Link";
    case 0x043A: return "HCI_Disconnect_Logical_Link";
    case 0x043B: return "HCI_Logical_Link_Cancel";
    case 0x043C: return "HCI_Flow_Spec_Modify";
    case 0x0801: return "HCI_Hold_Mode";
    case 0x0803: return "HCI_Sniff_Mode";
    case 0x0804: return "HCI_Exit_Sniff_Mode";
    case 0x0805: return "HCI_Park_Mode\\HCI_Park_State";
    case 0x0806: return "HCI_Exit_Park_Mode\\HCI_Exit_Park_State";
    case 0x0807: return "HCI_QoS_Setup";
    case 0x0809: return "HCI_Role_Discovery";
    case 0x080B: return "HCI_Switch_Role";
    case 0x080C: return "HCI_Read_Link_Policy_Settings";
    case 0x080D: return "HCI_Write_Link_Policy_Settings";
    case 0x080E: return "HCI_Read_Default_Link_Policy_Settings";
    case 0x080F: return "HCI_Write_Default_Link_Policy_Settings";
    case 0x0810: return "HCI_Flow_Specification";
    case 0x0811: return "HCI_Sniff_Subrating";
    case 0x0C01: return "HCI_Set_Event_Mask";
    case 0x0C03: return "HCI_Reset";
    case 0x0C05: return "HCI_Set_Event_Filter";
    case 0x0C08: return "HCI_Flush";
    case 0x0C09: return "HCI_Read_Pin_Type";
    case 0x0C0A: return "HCI_Write_Pin_Type";
    case 0x0C0B: return "HCI_Create_New_Unit_Key";
    case 0x0C0D: return "HCI_Read_Stored_Link_Key";
    case 0x0C11: return "HCI_Write_Stored_Link_Key";
    case 0x0C12: return "HCI_Delete_Stored_Link_Key";
    case 0x0C13: return "HCI_Change_Local_Name\\HCI_Write_Local_Name";
    case 0x0C14: return "HCI_Read_Local_Name";
    case 0x0C15: return "HCI_Read_Connection_Accept_Timeout";
    case 0x0C16: return "HCI_Write_Connection_Accept_Timeout";
    case 0x0C17: return "HCI_Read_Page_Timeout";
    case 0x0C18: return "HCI_Write_Page_Timeout";
    case 0x0C19: return "HCI_Read_Scan_Enable";
    case 0x0C1A: return "HCI_Write_Scan_Enable";
    case 0x0C1B: return "HCI_Read_PageScan_Activity";
    case 0x0C1C: return "HCI_Write_PageScan_Activity";
    case 0x0C1D: return "HCI_Read_InquiryScan_Activity";
    case 0x0C1E: return "HCI_Write_InquiryScan_Activity";
    case 0x0C1F: return "HCI_Read_Authentication_Enable";
    case 0x0C20: return "HCI_Write_Authentication_Enable";
    case 0x0C21: return "HCI_Read_Encryption_Mode";
    case 0x0C22: return "HCI_Write_Encryption_Mode";
    case 0x0C23: return "HCI_Read_Class_Of_Device";
    case 0x0C24: return "HCI_Write_Class_Of_Device";
    case 0x0C25: return "HCI_Read_Voice_Settings";
    case 0x0C26: return "HCI_Write_Voice_Settings";
    case 0x0C27: return "HCI_Read_Automatic_Flush_Timeout";
    case 0x0C28: return "HCI_Write_Automatic_Flush_Timeout";
    case 0x0C29: return "HCI_Read_Num_Broadcast_Retransmissions";
    case 0x0C2A: return "HCI_Write_Num_Broadcast_Retransmissions";
    case 0x0C2B: return "HCI_Read_Hold_Mode_Activity";
    case 0x0C2C: return "HCI_Write_Hold_Mode_Activity";
    case 0x0C2D: return "HCI_Read_Transmit_Power_Level";
    case 0x0C2E: return "HCI_Read_SCO_Flow_Control_Enable";
    case 0x0C2F: return "HCI_Write_SCO_Flow_Control_Enable";
    case 0x0C31: return "HCI_Set_Host_Controller_To_Host_Flow_Control";
    case 0x0C33: return "HCI_Host_Buffer_Size";
    case 0x0C35: return "HCI_Host_Num_Of_Completed_Packets";
    case 0x0C36: return "HCI_Read_Link_Supervision_Timeout";
    case 0x0C37: return "HCI_Write_Link_Supervision_Timeout";
    case 0x0C38: return "HCI_Read_Number_Of_Supported_IAC";
    case 0x0C39: return "HCI_Read_Current_IAC_LAP";
    case 0x0C3A: return "HCI_Write_Current_IAC_LAP";
    case 0x0C3B: return "HCI_Read_Page_Scan_Period_Mode";
    case 0x0C3C: return "HCI_Write_Page_Scan_Period_Mode";
    case 0x0C3D: return "HCI_Read_Page_Scan_Mode";
    case 0x0C3E: return "HCI_Write_Page_Scan_Mode";
    case 0x0C3F: return "HCI_Set_AFH_Host_Channel_Classification";
    case 0x0C42: return "HCI_Read_Inquiry_Scan_Type";
    case 0x0C43: return "HCI_Write_Inquiry_Scan_Type";
    case 0x0C44: return "HCI_Read_Inquiry_Mode";
    case 0x0C45: return "HCI_Write_Inquiry_Mode";
    case 0x0C46: return "HCI_Read_Page_Scan_Type";
    case 0x0C47: return "HCI_Write_Page_Scan_Type";
    case 0x0C48: return "HCI_Read_AFH_Channel_Assessment_Mode";
    case 0x0C49: return "HCI_Write_AFH_Channel_Assessment_Mode";
    case 0x0C51: return "HCI_Read_Extended_Inquiry_Result";
    case 0x0C52: return "HCI_Write_Extended_Inquiry_Result";
    case 0x0C53: return "Refresh_Encryption_Key";
    case 0x0C55: return "HCI_Read_Simple_Pairing_Mode";
    case 0x0C56: return "HCI_Write_Simple_Pairing_Mode";
    case 0x0C57: return "HCI_Read_Local_OOB_Data";
    case 0x0C58: return "HCI_Read_Inquiry_Response_Tx_Power_Level";
    case 0x0C59: return "HCI_Write_Inquiry_Tx_Power_Level";
    case 0x0C5F: return "HCI_Enhanced_Flush";
    case 0x0C60: return "HCI_Send_Keypress_Notification";
    case 0x0C61: return "HCI_Read_Logical_Link_Accept_Timeout";
    case 0x0C62: return "HCI_Write_Logical_Link_Accept_Timeout";
    case 0x0C63: return "HCI_Set_Event_Mask_Page_2";
    case 0x0C64: return "HCI_Read_Location_Data";
    case 0x0C65: return "HCI_Write_Location_Data";
    case 0x0C66: return "HCI_Read_Flow_Control_Mode";
    case 0x0C67: return "HCI_Write_Flow_Control_Mode";
    case 0x0C69: return "HCI_Read_BE_Flush_Tout";
    case 0x0C6A: return "HCI_Write_BE_Flush_Tout";
    case 0x0C6B: return "HCI_Short_Range_Mode";
    case 0x1001: return "HCI_Read_Local_Version_Info";
    case 0x1002: return "HCI_Read_Local_Supported_Commands";
    case 0x1003: return "HCI_Read_Local_Supported_Features";
    case 0x1004: return "HCI_Read_Local_Extended_Features";
    case 0x1005: return "HCI_Read_Buffer_Size";
    case 0x1007: return "HCI_Read_Country_Code";
    case 0x1009: return "HCI_Read_BD_Addr";
    case 0x100A: return "HCI_Read_Data_Block_Size";
    case 0x1401: return "HCI_Read_Failed_Contact_Counter";
    case 0x1402: return "HCI_Reset_Failed_Contact_Counter";
    case 0x1403: return "HCI_Get_Link_Quality\\HCI_Read_Link_Quality";
    case 0x1405: return "HCI_Read_RSSI";
    case 0x1406: return "HCI_Read_AFH_Channel_Map";
    case 0x1407: return "HCI_Read_Clock";
    case 0x1409: return "HCI_Read_Local_AMP_Info";
    case 0x140A: return "HCI_Read_Local_AMP_Assoc";
    case 0x140B: return "HCI_Write_Remote_AMP_Assoc";
    case 0x1801: return "HCI_Read_Loopback_Mode";
    case 0x1802: return "HCI_Write_Loopback_Mode";
    case 0x1803: return "HCI_Enable_Device_Under_Test_Mode";
    case 0x1804: return "HCI_Write_Simple_Pairing_Debug_Mode";
    default: return "?? Unknown ??";
  }
}

const char *hcidisp_evt_name_of(uint8_t code) { return disp_name_at(hcidisp_evt_name, code); }

const char *hcidisp_status_name_of(uint8_t status) {
  return disp_name_at(hcidisp_status_name, status, "?? Unknown ??");
}

const char *hcidisp_mfr_name_of(uint16_t id) { return disp_name_at(hcidisp_mfr_name, id); }
