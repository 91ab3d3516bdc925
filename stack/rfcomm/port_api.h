// RFCOMM's public interface: its initialisation, called once when the stack starts, and
// the port records that the port layer and RFCOMM share.
#pragma once
#include "bt_types.h"

void RFCOMM_Init(void);

// Port settings, in the order of the RPN command's fields.
struct tPORT_STATE {
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 rx_char1;  // event character; never carried by RPN
  UINT8 xon_char;
  UINT8 xoff_char;
};
static_assert(sizeof(tPORT_STATE) == 9);

// Modem signals of one side as MSC carries them.
constexpr UINT8 PORT_DTRDSR_ON = 0x01;
constexpr UINT8 PORT_CTSRTS_ON = 0x02;
constexpr UINT8 PORT_RING_ON = 0x04;
constexpr UINT8 PORT_DCD_ON = 0x08;

struct tPORT_CTRL {
  UINT8 modem_signal;
  UINT8 break_signal;
  UINT8 discard_buffers;
  UINT8 break_signal_seq;
  BOOLEAN fc;
};

// Results the port layer hands to its users (the codes RFCOMM passes up).
constexpr UINT16 PORT_SUCCESS = 0;
constexpr UINT16 PORT_START_FAILED = 12;
constexpr UINT16 PORT_SEC_FAILED = 15;
constexpr UINT16 PORT_PEER_CONNECTION_FAILED = 16;
constexpr UINT16 PORT_PEER_TIMEOUT = 18;
constexpr UINT16 PORT_CLOSED = 19;
