// The H4 transport: one packet-type byte in front of each HCI packet on the UART.
#pragma once
#include "bt_types.h"
#include "zor_hcisu.h"

constexpr UINT8 H4_TYPE_COMMAND = 1;
constexpr UINT8 H4_TYPE_ACL_DATA = 2;
constexpr UINT8 H4_TYPE_SCO_DATA = 3;
constexpr UINT8 H4_TYPE_EVENT = 4;
constexpr UINT8 H4_TYPE_LM_DIAG = 7;

constexpr UINT16 H4_LM_DIAG_LEN = 63;
constexpr UINT16 H4_LM_DIAG_BUF_SIZE = 71;

// Receive states.
constexpr UINT8 H4_RX_IDLE = 0;
constexpr UINT8 H4_RX_HDR = 1;
constexpr UINT8 H4_RX_PAYLOAD = 3;
constexpr UINT8 H4_RX_SKIP = 4;
// A type byte arrived and no buffer was free: reading stops until one is (the UART queue,
// the tty and the line's flow control hold the bytes meanwhile).
constexpr UINT8 H4_RX_WAIT_BUF = 5;

// How long the HCI task waits before it tries for a receive buffer again (ms).
constexpr UINT32 H4_RX_BUF_RETRY_MS = 10;

constexpr UINT8 HCISU_H4_OPEN = 2;

struct tHCISU_H4_CB {
  BT_HDR *p_rcv_msg;
  UINT16 rcv_len;     // bytes still expected in the current state
  UINT16 serial_evt;  // sent to the HCI task when data arrive
  UINT8 rcv_msg_type;
  UINT8 prev_byte;
  UINT8 rcv_state;
  UINT8 port;
  UINT8 state;  // open state
  UINT8 btu_id;
  UINT8 hci_id;
  UINT32 flags;
  UINT32 no_buf_count;   // failed allocations in the current run of them
  UINT32 garbage_count;  // bytes skipped in the current run of unknown type bytes
  // One event buffer kept back: the event that reports completed packets gets a buffer
  // even while every pool is held by data waiting for that very event.
  BT_HDR *p_evt_reserve;
  BOOLEAN reserve_kept;  // set by the open: the reserve is taken again after each use
  UINT32 reserve_uses;   // events received into the reserve
};
extern tHCISU_H4_CB hcisu_h4_cb;

void hcisu_h4_init(UINT8 btu_id, UINT8 hci_id, UINT16 serial_evt);
BOOLEAN hcisu_h4_open(const tHCISU_CFG *p_cfg);
void hcisu_h4_close(void);
BOOLEAN hcisu_h4_send(BT_HDR *p_msg);
// Writes one outgoing ACL buffer (cut into controller packets as the BTU task allowed
// in layer_specific); TRUE when it went back to the BTU task with segments left.
BOOLEAN hcisu_h4_send_acl(BT_HDR *p_msg);
// Runs the receiver; returns the HCI task's next wait (0: until an event, else the retry
// time while the receiver waits for a buffer).
UINT32 hcisu_h4_handle_event(UINT16 event);
void hcisu_h4_recfg(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback);

// The receiver: parses what the UART queued; returns the bytes consumed. It stops early,
// in H4_RX_WAIT_BUF, when no buffer is free for the next packet.
UINT16 hcisu_h4_receive_msg(void);
UINT16 hcisu_h4_slip_receive_msg(void);
void hcisu_h4_serial_cback(UINT8 port, UINT8 evt);
void hcisu_write_byte(UINT8 b);
