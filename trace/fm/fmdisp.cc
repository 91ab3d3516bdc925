#include "fmdisp.h"

#include <cstdio>

#include "fm_regs.h"
#include "hcidisp.h"

namespace {

constexpr uint16_t kFmRegOpcode = 0xFC15;
constexpr uint8_t kFmIntr = 0x08;

// "I2C_FM_REG_RSSI (0x0f)", as the receiver's own trace names registers.
bool reg_line(DispCursor &c) {
  uint8_t reg;
  if (!c.u8(&reg)) {
    disp_field_text("FM Register", "(truncated)");
    return false;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%s (0x%02x)", fm_reg_name(reg), reg);
  disp_field_text("FM Register", text);
  return true;
}

bool dir_line(DispCursor &c, uint8_t *dir) {
  if (!c.u8(dir)) {
    disp_field_text("FM Access", "(truncated)");
    return false;
  }
  disp_field_text("FM Access", *dir == 1 ? "read" : *dir == 0 ? "write" : "?? Unknown ??");
  return true;
}

// Up to 4 bytes, least significant first, as a number; longer data as bytes only.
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

void fm_cmd(DispCursor &c) {
  uint8_t dir = 0;
  if (!reg_line(c) || !dir_line(c, &dir)) return;
  if (dir == 1) HCIDisp1(c, "FM Read Count");
  else value_line(c, "FM Value");
}

void fm_ret(DispCursor &c) {
  HCIDispStatus(c);
  uint8_t dir = 0;
  if (c.at_end() || !reg_line(c) || !dir_line(c, &dir)) return;
  value_line(c, "FM Data");
}

bool fm_evt(DispCursor &c) {
  if (c.left() == 0 || c.here()[0] != kFmIntr) return false;
  c.skip(1);
  disp_field_text("FM Event", "interrupt (0x08): the host reads register 0x12");
  if (!c.at_end()) HCIDispArray1(c, "Parameters", static_cast<int>(c.left()));
  return true;
}

constexpr HciVendorDisp kFmDisp = {kFmRegOpcode, "FM_Register_Access", fm_cmd, fm_ret, fm_evt};

}  // namespace

void fmdisp_register(void) { hcidisp_add_vendor(&kFmDisp); }
