// The private protocol between the socket-server rig and its tests, carried on subsystem
// DBG (which no module of the daemon registers).
#pragma once
#include <cstdint>

// test -> rig: u16 seq, u16 op, then up to 6 i32 arguments.
constexpr uint16_t RIG_CMD = 0x1F01;
// rig -> test: u16 seq, u16 op, i32 result, i32 out, u32 extra.
constexpr uint16_t RIG_RSP = 0x1F02;
// rig -> test, one per module callback: u16 sub, u8 kind, i32 handle, u16 msg_id,
// u16 len, u32 sum of all len bytes, then the first bytes (at most RIG_EVT_MAX_BYTES).
constexpr uint16_t RIG_EVT = 0x1F03;
constexpr int RIG_EVT_HDR = 15;
constexpr int RIG_EVT_MAX_BYTES = 1024;

enum : uint8_t { RIG_KIND_CTRL = 0, RIG_KIND_DATA = 1 };

enum RigOp : uint16_t {
  RIG_CONNECT_DATAPATH = 1,  // sub, subport, owner -> result, out handle
  RIG_SETUP_LISTENER = 2,    // sub, subport, owner -> result
  RIG_CANCEL_LISTENER = 3,   // sub, subport
  RIG_DISCONNECT = 4,        // handle
  RIG_RX_FLOW = 5,           // handle, on
  RIG_RX_BUF = 6,            // handle, size (a buffer of the rig)
  RIG_SEND_DATA = 7,         // handle, bytes (pattern i & 0xff)
  RIG_ALLOC_PORT = 8,        // sub, scn -> out port
  RIG_FREE_PORT = 9,         // sub, port
  RIG_FLOW_TOGGLE = 10,      // handle, count: starts turning flow off and on count times
                             // (or until the channel is gone), from a thread of the rig
  RIG_PIPE_IN = 11,          // sub, subport -> out read end attached as a data channel
  RIG_PIPE_WRITE = 12,       // read end, bytes written into the pipe
  RIG_PIPE_CLOSE = 13,       // read end: closes the writing end
  RIG_PIPE_OUT = 14,         // sub, subport, bytes -> result of VEX_IF_SendData, out bytes read, extra sum
  RIG_OPEN_FDS = 15,         // count -> out highest descriptor
  RIG_RESTART = 16,          // shutdown twice, init twice, register DBG only
  RIG_RESTART_RESULTS = 17,  // -> result 1st shutdown, out 2nd, extra 1st init | 2nd init << 8
  RIG_REGISTER_ALL = 18,     // registers the modules again (DTUN with the table of before)
  RIG_SEND_SIGNAL_ID = 19,   // id -> result
  RIG_DATA_STATS = 20,       // handle -> out bytes received, extra sum
  RIG_REPORT_DATA = 21,      // on: forward data callbacks as RIG_EVT
  RIG_QUIT = 22,
  RIG_UNREGISTER = 23,       // sub -> result
  RIG_AG_ECHO = 24,          // on: AG echoes received data
  RIG_FLOW_TOGGLE_WAIT = 25, // -> out the number of off/on rounds made
};
