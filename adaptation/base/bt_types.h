// Basic types shared by every layer of the daemon.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t BOOLEAN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A device address: most significant byte first inside the stack, reversed on the HCI wire.
constexpr size_t BD_ADDR_LEN = 6;
typedef uint8_t BD_ADDR[BD_ADDR_LEN];

// The header of every message buffer passed between tasks and layers. The payload
// starts at data + offset; a layer prepends its header by lowering offset.
struct BT_HDR {
  uint16_t event;
  uint16_t len;
  uint16_t offset;
  uint16_t layer_specific;
  uint8_t data[];
};
constexpr size_t BT_HDR_SIZE = sizeof(BT_HDR);

// Little-endian stream helpers: every wire format is built and parsed explicitly.
inline void UINT16_TO_STREAM(uint8_t *&p, uint16_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}
inline void UINT32_TO_STREAM(uint8_t *&p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}
inline void UINT8_TO_STREAM(uint8_t *&p, uint8_t v) { *p++ = v; }
inline uint16_t STREAM_TO_UINT16(const uint8_t *&p) {
  uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  p += 2;
  return v;
}
inline uint32_t STREAM_TO_UINT32(const uint8_t *&p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  p += 4;
  return v;
}
// HCI carries addresses least significant byte first.
inline void BDADDR_TO_STREAM(uint8_t *&p, const BD_ADDR a) {
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) *p++ = a[BD_ADDR_LEN - 1 - i];
}
inline void STREAM_TO_BDADDR(BD_ADDR a, const uint8_t *&p) {
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) a[BD_ADDR_LEN - 1 - i] = *p++;
}
