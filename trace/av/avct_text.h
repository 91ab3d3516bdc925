// Peer texts of AVRCP shown in trace lines: a text in the character set the peer
// names, made into printable UTF-8 within a fixed buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// Character set ids (IANA MIBenum) AVRCP uses.
constexpr uint16_t AVCT_CHARSET_ASCII = 3;
constexpr uint16_t AVCT_CHARSET_UTF8 = 106;
constexpr uint16_t AVCT_CHARSET_UTF16 = 1015;  // UTF-16, big endian on the air
constexpr uint16_t AVCT_CHARSET_UTF32 = 1017;  // UTF-32, big endian on the air

// Longest text shown, in bytes of output (the terminator not counted).
constexpr size_t AVCT_TEXT_MAX = 500;
// Size of the text buffer of one line: the text and two zero bytes.
constexpr size_t AVCT_TEXT_BUF = AVCT_TEXT_MAX + 2;

// Converts n bytes of text in the given character set into out (out_size bytes,
// at least 1). UTF-16BE (surrogate pairs included) and UTF-32BE become UTF-8, a
// bad or cut unit U+FFFD; every other set is copied byte for byte. Control
// characters become '.', so a text never breaks a line. The output stops before
// the character that would pass max_out bytes (never splitting a character) and
// is always terminated. Returns the output length.
size_t avct_text_to_utf8(const uint8_t *src, size_t n, uint16_t charset, char *out,
                         size_t out_size, size_t max_out = AVCT_TEXT_MAX);
