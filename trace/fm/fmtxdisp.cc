/*
 * Decodes the transmitter's register accesses for the HCI printers. Command and reply both start
 * with the register and direction lines, then print a read count, a value or the returned data.
 */
#include "fmtxdisp.h"

#include <cstdio>
#include <cstring>

#include "fmtx_regs.h"
#include "fm_access.h"
#include "hcidisp.h"

namespace {

constexpr uint16_t kFmtxRegOpcode = 0xFC82;

// The register by the name the transmitter traces it with, its number always shown.
bool reg_line(DispCursor &c) {
  uint8_t reg;
  if (!c.u8(&reg)) {
    disp_field_text("FMTX Register", "(truncated)");
    return false;
  }
  const char *name = fmtx_reg_name(reg);
  char text[64];
  if (name == nullptr) std::snprintf(text, sizeof(text), "??? Unknown register ??? (0x%02x)", reg);
  else if (std::strstr(name, "(0x") != nullptr) std::snprintf(text, sizeof(text), "%s", name);
  else std::snprintf(text, sizeof(text), "%s (0x%02x)", name, reg);
  disp_field_text("FMTX Register", text);
  return true;
}

void fmtx_cmd(DispCursor &c) {
  uint8_t dir = 0;
  if (!reg_line(c) || !fm_access_line(c, "FMTX Access", &dir)) return;
  if (dir == 1) HCIDisp1(c, "FMTX Read Count");
  else fm_value_line(c, "FMTX Value");
}

void fmtx_ret(DispCursor &c) {
  HCIDispStatus(c);
  uint8_t dir = 0;
  // A reply that holds only the status prints no register lines.
  if (c.at_end() || !reg_line(c) || !fm_access_line(c, "FMTX Access", &dir)) return;
  fm_value_line(c, "FMTX Data");
}

constexpr HciVendorDisp kFmtxDisp = {kFmtxRegOpcode, "FMTX_Register_Access", fmtx_cmd, fmtx_ret, nullptr};

}  // namespace

void fmtxdisp_register(void) { hcidisp_add_vendor(&kFmtxDisp); }
