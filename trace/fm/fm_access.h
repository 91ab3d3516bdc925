// Fields the two FM register-access commands (receiver and transmitter) share: the access
// direction and the value written or read.
#pragma once
#include <cstdint>

#include "hcidisp.h"

// "read", "write" or unknown under label; false (with "(truncated)") when the byte is missing.
bool fm_access_line(DispCursor &c, DispLabel label, uint8_t *dir);
// Up to 4 bytes, least significant first, as a number; longer data as bytes.
void fm_value_line(DispCursor &c, DispLabel label);
