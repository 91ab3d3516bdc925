// The stack's shared vocabularies: the message classes carried in a BT_HDR's event
// (high byte: class; low byte: controller id or sub-code) and the BTU timer types.
#pragma once
#include <cstdint>

#include "bt_types.h"

constexpr uint16_t BT_EVT_MASK = 0xFF00;
constexpr uint16_t BT_SUB_EVT_MASK = 0x00FF;

constexpr uint16_t BT_MSG_HCI_EVT = 0x1000;
constexpr uint16_t BT_MSG_ACL_IN = 0x1100;
constexpr uint16_t BT_MSG_SCO_IN = 0x1200;
constexpr uint16_t BT_MSG_HCI_CMD_IN = 0x1300;  // not accepted from a controller
constexpr uint16_t BT_MSG_HCI_CMD_TO_BTU = 0x1600;
constexpr uint16_t BT_MSG_ACL_SEGS_SENT = 0x1900;
constexpr uint16_t BT_MSG_HCI_CMD_OUT = 0x2000;
constexpr uint16_t BT_MSG_ACL_OUT = 0x2100;
constexpr uint16_t BT_MSG_SCO_OUT = 0x2200;
constexpr uint16_t BT_MSG_DIAG_OUT = 0x2C00;
constexpr uint16_t BT_MSG_OBX_CLIENT = 0x3100;
constexpr uint16_t BT_MSG_OBX_SERVER = 0x3200;
constexpr uint16_t BT_MSG_SAP = 0x3A00;
constexpr uint16_t BT_MSG_START_TIMER = 0x3E00;
constexpr uint16_t BT_MSG_START_QUICK_TIMER = 0x3F00;
constexpr uint16_t BT_MSG_HCIS = 0x5000;  // HCI-task control messages
constexpr uint16_t BT_MSG_BPP_PRINTER = 0x6100;
constexpr uint16_t BT_MSG_BPP_SENDER = 0x6200;
constexpr uint16_t BT_MSG_BIP = 0x6300;

// BTU timer types (the event of a tGKI_TIMER_ENTRY in the BTU and HCI timer lists).
constexpr uint16_t BTU_TMR_BTM_DEV_CTL = 1;
constexpr uint16_t BTU_TMR_L2CAP_LINK = 2;
constexpr uint16_t BTU_TMR_L2CAP_CHNL = 3;
constexpr uint16_t BTU_TMR_L2CAP_HOLD = 4;
constexpr uint16_t BTU_TMR_SDP = 5;
constexpr uint16_t BTU_TMR_BTM_DISC = 8;
constexpr uint16_t BTU_TMR_BTM_ACL = 9;
constexpr uint16_t BTU_TMR_BTM_RMT_NAME = 10;
constexpr uint16_t BTU_TMR_RFCOMM_MX = 11;
constexpr uint16_t BTU_TMR_RFCOMM_PORT = 12;
constexpr uint16_t BTU_TMR_USER_FUNC = 22;
constexpr uint16_t BTU_TMR_BNEP = 50;
constexpr uint16_t BTU_TMR_OBX_CLIENT = 51;
constexpr uint16_t BTU_TMR_OBX_SERVER = 52;
constexpr uint16_t BTU_TMR_HIDH = 66;
constexpr uint16_t BTU_TMR_SAP = 68;
constexpr uint16_t BTU_TMR_HCILP = 74;
constexpr uint16_t BTU_TMR_L2CAP_FCR = 78;
constexpr uint16_t BTU_TMR_L2CAP_INFO = 79;
constexpr uint16_t BTU_TMR_HCI_CMD = 80;  // + controller id

// The controller's ACL packet size until it reports its buffer size (data + 4-byte header).
constexpr uint16_t BTU_DEFAULT_ACL_PKT_SIZE = 676;
constexpr uint16_t HCI_DATA_PREAMBLE_SIZE = 4;
