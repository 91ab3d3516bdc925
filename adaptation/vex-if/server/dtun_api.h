// The method/signal tunnel carried on subsystem DTUN of the socket server.
#pragma once
#include <cstdint>

#include "dtun_ids.h"

// A tunnel message: u16 id, u16 len, then len parameter bytes (little endian on the wire,
// parsed and built field by field). A received call fills at most 2083 parameter bytes.
constexpr int DTUN_MAX_PARAMS = 2083;
struct tDTUN_MSG {
  uint16_t id;
  uint16_t len;
  uint8_t params[DTUN_MAX_PARAMS];
};

typedef void (*tDTUN_METHOD)(tDTUN_MSG *msg);
constexpr int DTUN_METHOD_TBL_SIZE = 36;  // entry i serves method id i + 1
struct tDTUN_METHOD_TBL {
  tDTUN_METHOD entry[DTUN_METHOD_TBL_SIZE];
};

constexpr int DTUN_INTERFACE_DM = 0;
constexpr int DTUN_NUM_INTERFACES = 1;
// The glue builds each signal in a record of this many bytes: u16 id, u16 len, parameters.
constexpr int DTUN_SIG_RECORD = 800;

void dtun_server_register_interface(int iface, const tDTUN_METHOD_TBL *tbl);
void dtun_server_start(void);
void dtun_server_stop(void);
// The control callback of subsystem DTUN.
void dtun_receive_msg(int handle, uint16_t msg_id, uint8_t *params, int len);
// Sends a signal to the client of subsystem DTUN; 0 when sent, else the failure result.
int dtun_server_send_signal(const tDTUN_MSG *msg);
int dtun_server_send_signal_id(uint16_t id);

int get_index_by_id(uint16_t id);
int get_iface_by_id(uint16_t id);
