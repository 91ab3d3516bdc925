// Reader of btsnoop capture files (datalink 1002, HCI UART with H4 framing), for
// tracecat and tests. Bounded: every field is checked against the bytes present.
#pragma once
#include <cstddef>
#include <cstdint>

struct BtSnoopRecord {
  uint32_t orig_len;
  uint32_t incl_len;
  uint32_t flags;
  uint32_t drops;
  uint64_t timestamp_us;
  const uint8_t *data;  // incl_len bytes: the H4 type byte, then the HCI packet
  size_t offset;        // of the record in the file
};

enum BtSnoopReadStatus : int {
  BTSNOOP_READ_OK = 0,
  BTSNOOP_READ_BAD_HEADER = 1,    // too short, or not the identification pattern / version 1
  BTSNOOP_READ_BAD_DATALINK = 2,  // not 1002
  BTSNOOP_READ_CUT_RECORD = 3,    // a record header or its bytes end early
  BTSNOOP_READ_BAD_RECORD = 4,    // included length 0, above the original, or too long
  BTSNOOP_READ_STOPPED = 5,       // the callback asked to stop
};

// Longest HCI packet a record may carry (a message buffer's u16 length).
constexpr uint32_t kBtSnoopMaxPacket = 0xFFFF;

// Calls fn for each record in order. On an error, *err receives a clear message
// and *n_records the number of whole records passed to fn.
using BtSnoopRecordFn = bool (*)(void *ctx, const BtSnoopRecord &rec);
BtSnoopReadStatus btsnoop_read(const uint8_t *p, size_t len, BtSnoopRecordFn fn, void *ctx,
                               size_t *n_records, char *err, size_t err_len);
