// One text form for an SDP attribute value, whether it comes from the local database (data
// element bytes) or from a discovery database (the client's tree), so that a record printed
// by the shell that serves it and by the shell that discovered it compares line for line.
//   NIL  U8:0x03  U16:0x0100  I32:0xFFFFFFFE  UUID16:0x1101  UUID32:0x0001110A
//   UUID128:00112233-4455-6677-8899-AABBCCDDEEFF  TEXT:"Serial\x00"  URL:"..."  BOOL:1
//   {element,element}  ALT{element}  TYPE9[2]:ABCD (a reserved type)
// UUIDs are folded as the client stores them: a 32-bit UUID below 0x10000 and a 128-bit
// UUID on the Bluetooth base print as their short form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sdp_text {

struct Elem {
  uint8_t type = 0;            // data element type (0 nil .. 8 URL)
  std::vector<uint8_t> bytes;  // the value, big endian as on the wire
  std::vector<Elem> children;  // sequence and alternative
  bool cut = false;            // the bytes ended inside this element
};

// The elements of a run of data element bytes (a sequence's content), read through a
// bounded cursor: an element running past the end is marked cut and ends the run.
std::vector<Elem> parse_elements(const uint8_t *p, size_t n, int depth = 0);

// An attribute stored in a local record: its type and value bytes (a sequence without its
// own header, as the database keeps it).
Elem from_stored(uint8_t type, const uint8_t *p, size_t n);

std::string format(const Elem &e);

// The escaped text of a text or URL value.
std::string quote(const uint8_t *p, size_t n);

}  // namespace sdp_text
