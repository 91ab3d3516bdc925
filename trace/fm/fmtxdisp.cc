#include "fmtxdisp.h"

#include <cstdio>
#include <cstring>

#include "fmtx_regs.h"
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

bool dir_line(DispCursor &c, uint8_t *dir) {
  if (!c.u8(dir)) {
    disp_field_text("FMTX Access", "(truncated)");
    return false;
  }
  disp_field_text("FMTX Access", *dir == 1 ? "read" : *dir == 0 ? "write" : "?? Unknown ??");
  return true;
}

// Up to 4 bytes, least significant first, as a number; longer data (RDS text, a scan
// result) as bytes.
void value_line(DispCursor &c, DispLabel label) {
  size_t n = c.left();
  if (n == 0) return;
  if (n > 4) {
    HCIDispArray1(c, label, static_cast<int>(n));
    return;
  }
  const uint8_t *p = nullptr;
  c.take(n, &p);
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  char text[48];
  std::snprintf(text, sizeof(text), "%u (0x%0*x)", v, static_cast<int>(2 * n), v);
  disp_field_text(label, text);
}

void fmtx_cmd(DispCursor &c) {
  uint8_t dir = 0;
  if (!reg_line(c) || !dir_line(c, &dir)) return;
  if (dir == 1) HCIDisp1(c, "FMTX Read Count");
  else value_line(c, "FMTX Value");
}

void fmtx_ret(DispCursor &c) {
  HCIDispStatus(c);
  uint8_t dir = 0;
  if (c.at_end() || !reg_line(c) || !dir_line(c, &dir)) return;
  value_line(c, "FMTX Data");
}

constexpr HciVendorDisp kFmtxDisp = {kFmtxRegOpcode, "FMTX_Register_Access", fmtx_cmd, fmtx_ret, nullptr};

}  // namespace

void fmtxdisp_register(void) { hcidisp_add_vendor(&kFmtxDisp); }
