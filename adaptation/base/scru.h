// Text and address conversions between the daemon's text inputs (command line,
// properties, framework) and the stack's byte forms, and hexadecimal log dumps.
// Nothing allocates or keeps state; the caller provides every output buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

constexpr size_t SCRU_BDADDR_TEXT_LEN = 12;   // hexadecimal characters of an address
constexpr size_t SCRU_DEV_CLASS_LEN = 3;

// Reads hexadecimal digits (either case) up to the terminator and stores the value as
// 1, 2 or 4 bytes (size); any other size stores nothing; a null or empty text gives 0.
// A character that is not a hexadecimal digit still yields a nibble (c - '0' for a
// decimal digit, else toupper(c) - 55): callers that need a check do it themselves.
void scru_ascii_2_uint(const char *p_ascii, int size, void *p_uint);

// TRUE only for exactly 12 hexadecimal digits followed by the terminator, written into
// out most significant byte first; otherwise FALSE and out is left untouched.
BOOLEAN scru_ascii_2_bdaddr(const char *p_ascii, BD_ADDR out);

// The same for a class of device: exactly 6 hexadecimal digits into 3 bytes.
BOOLEAN scru_ascii_2_dev_class(const char *p_ascii, uint8_t out[SCRU_DEV_CLASS_LEN]);

// The 12 upper-case hexadecimal characters of the address and a terminator.
void scru_bdaddr_2_ascii(const BD_ADDR bd_addr, char out[SCRU_BDADDR_TEXT_LEN + 1]);

// Pairs of hexadecimal characters into bytes, until the terminator or max bytes; a last
// unpaired character gives its high nibble. Returns the byte count (0 for max <= 0,
// a null or an empty text).
int scru_ascii_2_hex(const char *p_ascii, int max, uint8_t *out);

// Two upper-case hexadecimal characters per byte and a terminator (2 * len + 1 bytes).
void scru_hex_2_ascii(const uint8_t *p, int len, char *out);

// "\xHH" per byte (upper case) and a terminator (4 * len + 1 bytes).
void scru_hex_2_string(const uint8_t *p, int len, char *out);

// Copies the text while turning "\D", "\DD" (decimal) and "\xH", "\xHH" (hexadecimal)
// escapes into bytes; other characters and escapes are copied as they are. Appends a
// terminator (counted) unless the text consisted of numeric escapes only. Returns the
// bytes written; out needs strlen(text) + 1 bytes. Null or empty text: a terminator, 1.
uint16_t scru_translate_and_copy_string(const char *p_text, uint8_t *out);

// out = in reversed: turns an address between stack order and HCI wire order.
// out and in may be the same array.
void scru_flip_bda(BD_ADDR out, const BD_ADDR in);

// The title (when not null or empty) as one debug line, then dumpbin(p, len).
void scru_dump_hex(const uint8_t *p, const char *title, int len);

// A hexadecimal dump to the platform log at debug priority: a heading of column
// numbers, then 16 bytes per line with offset and printable characters. Nothing for
// len < 1. Callers must not dump secrets (see bt_redact.h).
void dumpbin(const uint8_t *p, int len);
