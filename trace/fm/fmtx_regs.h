// The FM transmitter's register names, shared by the transmitter's own trace and the
// decoder of its register accesses.
#pragma once
#include <cstdint>

// The register's trace name, or nullptr for a register without one.
const char *fmtx_reg_name(uint8_t reg);
