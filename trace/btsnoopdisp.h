// The btsnoop capture writer: while a capture is open, every HCI command, event,
// ACL and SCO packet handed over by the HCI trace hooks is appended as one record
// (datalink 1002, H4 framing), with secrets written as zero bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// 1 when a capture file was opened, 0 when not. An open capture is closed first.
int DispBtSnoopOpen();
// Ends the capture if one is open; always 0.
int DispBtSnoopClose();
// 1 while a capture is open, else 0.
int DispBtSnoopIsOpen();

// Record writers. p is the HCI packet without the H4 type byte and len the bytes
// present in its buffer; nothing beyond p + len is read.
void DispBtSnoopCmd(const uint8_t *p, uint16_t len);
void DispBtSnoopEvt(const uint8_t *p, uint16_t len);
void DispBtSnoopAclData(const uint8_t *p, uint16_t len, uint8_t is_rcvd);
void DispBtSnoopScoData(const uint8_t *p, uint16_t len, uint8_t is_rcvd);

// Microseconds between 1 January of year 0 and the Unix epoch, as btsnoop counts.
constexpr uint64_t kBtSnoopEpochDelta = 0x00DCDDB30F2F8000ULL;
// Most name variants tried when a capture name is already taken ("-1" .. "-99").
constexpr int kBtSnoopMaxNameTries = 99;

// The clock for the timestamps and the file name: gettimeofday by default. Tests
// inject a fixed one. nullptr restores the default.
using BtSnoopClock = int (*)(struct timeval *tv);
void DispBtSnoopSetClock(BtSnoopClock clock);
// Path of the open capture file (as opened, under PLATFORM_ROOT), "" when closed.
const char *DispBtSnoopPath();

// Builds one record (24-byte header, H4 type byte, packet bytes with secrets zeroed)
// into out; returns its size, 0 when out is too small. Exposed for tests and fuzzing.
size_t btsnoop_build_record(uint8_t h4_type, uint32_t flags, const uint8_t *p, uint16_t len,
                            uint64_t timestamp_us, uint8_t *out, size_t out_len);
// The 16-byte file header.
void btsnoop_file_header(uint8_t out[16]);
