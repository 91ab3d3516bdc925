// HCI opcodes, event codes and the controller's answer kinds: the one table that the
// command builders, the BTU task, the redaction of secrets, the decoders and the test
// controller share. No layer writes a raw opcode number of its own.
#pragma once
#include <algorithm>
#include <array>

#include "bt_types.h"

// Opcodes: OGF in the top 6 bits, OCF in the low 10.
constexpr UINT16 HCI_GRP_VENDOR_SPECIFIC = 0x3F << 10;  // 0xFC00
constexpr bool HCI_IS_VENDOR_OPCODE(UINT16 op) { return (op & 0xFC00) == HCI_GRP_VENDOR_SPECIFIC; }

constexpr UINT16 HCI_NOP = 0x0000;
constexpr UINT16 HCI_INQUIRY = 0x0401;
constexpr UINT16 HCI_INQUIRY_CANCEL = 0x0402;
constexpr UINT16 HCI_CREATE_CONNECTION = 0x0405;
constexpr UINT16 HCI_CREATE_CONNECTION_CANCEL = 0x0408;
constexpr UINT16 HCI_AUTHENTICATION_REQUESTED = 0x0411;
constexpr UINT16 HCI_SET_CONN_ENCRYPTION = 0x0413;
constexpr UINT16 HCI_CHANGE_CONN_LINK_KEY = 0x0415;
constexpr UINT16 HCI_RMT_NAME_REQUEST = 0x0419;
constexpr UINT16 HCI_SETUP_ESCO_CONNECTION = 0x0428;
constexpr UINT16 HCI_HOLD_MODE = 0x0801;
constexpr UINT16 HCI_SNIFF_MODE = 0x0803;
constexpr UINT16 HCI_EXIT_SNIFF_MODE = 0x0804;
constexpr UINT16 HCI_PARK_MODE = 0x0805;
constexpr UINT16 HCI_EXIT_PARK_MODE = 0x0806;
constexpr UINT16 HCI_QOS_SETUP = 0x0807;
constexpr UINT16 HCI_SWITCH_ROLE = 0x080B;
constexpr UINT16 HCI_READ_POLICY_SETTINGS = 0x080C;
constexpr UINT16 HCI_RESET = 0x0C03;
constexpr UINT16 HCI_SET_EVENT_FILTER = 0x0C05;
constexpr UINT16 HCI_READ_STORED_LINK_KEY = 0x0C0D;
constexpr UINT16 HCI_WRITE_STORED_LINK_KEY = 0x0C11;
constexpr UINT16 HCI_DELETE_STORED_LINK_KEY = 0x0C12;
constexpr UINT16 HCI_READ_LOCAL_NAME = 0x0C14;
constexpr UINT16 HCI_HOST_NUM_PACKETS_DONE = 0x0C35;
constexpr UINT16 HCI_READ_LOCAL_OOB_DATA = 0x0C57;
constexpr UINT16 HCI_READ_INQ_TX_POWER_LEVEL = 0x0C58;
constexpr UINT16 HCI_READ_LOCAL_VERSION_INFO = 0x1001;
constexpr UINT16 HCI_READ_LOCAL_FEATURES = 0x1003;
constexpr UINT16 HCI_READ_BUFFER_SIZE = 0x1005;
constexpr UINT16 HCI_READ_BD_ADDR = 0x1009;
constexpr UINT16 HCI_GET_LINK_QUALITY = 0x1403;
constexpr UINT16 HCI_READ_RSSI = 0x1405;

constexpr UINT8 HCI_ERR_COMMAND_DISALLOWED = 0x0C;
constexpr UINT8 HCI_ERR_UNSPECIFIED = 0x1F;
constexpr UINT8 HCI_LINK_TYPE_ACL = 1;
constexpr UINT16 HCI_HANDLE_MASK = 0x0FFF;
constexpr UINT16 HCI_INVALID_HANDLE = 0xFFFF;
constexpr UINT8 HCI_INVALID_ROLE = 0xFF;

constexpr UINT8 HCI_COMMAND_COMPLETE_EVT = 0x0E;
constexpr UINT8 HCI_COMMAND_STATUS_EVT = 0x0F;

// Commands whose first answer is a Command Status event (the rest answer with Command
// Complete). A command timeout is reported the same way, so the waiting layer sees the
// answer kind it expects.
inline constexpr std::array<UINT16, 14> kHciStatusAnsweredCmds = {
    HCI_INQUIRY,       HCI_CREATE_CONNECTION, HCI_AUTHENTICATION_REQUESTED, HCI_SET_CONN_ENCRYPTION,
    HCI_CHANGE_CONN_LINK_KEY, HCI_RMT_NAME_REQUEST, HCI_SETUP_ESCO_CONNECTION, HCI_HOLD_MODE,
    HCI_SNIFF_MODE,    HCI_EXIT_SNIFF_MODE,   HCI_PARK_MODE,                HCI_EXIT_PARK_MODE,
    HCI_QOS_SETUP,     HCI_SWITCH_ROLE,
};

constexpr bool hci_cmd_answered_by_status(UINT16 opcode) {
  return std::find(kHciStatusAnsweredCmds.begin(), kHciStatusAnsweredCmds.end(), opcode) !=
         kHciStatusAnsweredCmds.end();
}
