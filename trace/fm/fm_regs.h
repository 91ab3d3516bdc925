// The FM receiver core's register names, shared by the receiver's own trace and the
// decoder of its register accesses.
#pragma once
#include <cstdint>

// The register's name, or "??? Uknown register ???" for a number without one.
const char *fm_reg_name(uint8_t reg);
