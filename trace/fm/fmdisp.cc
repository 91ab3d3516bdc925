/*
 * Decodes the receiver's register accesses for the HCI printers. Command and reply share the
 * register and direction lines and part ways at the data; the table entry hands the callbacks to
 * the HCI decoders at registration.
 */
#include "fmdisp.h"

#include <cstdio>

#include "fm_regs.h"
#include "fm_access.h"
#include "hcidisp.h"
#include "vscdisp.h"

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

void fm_cmd(DispCursor &c) {
  uint8_t dir = 0;
  // Stops at the first missing byte, so a cut command prints one "(truncated)" line. Any direction
  // other than 1 is followed by a value.
  if (!reg_line(c) || !fm_access_line(c, "FM Access", &dir)) return;
  if (dir == 1) HCIDisp1(c, "FM Read Count");
  else fm_value_line(c, "FM Value");
}

void fm_ret(DispCursor &c) {
  HCIDispStatus(c);
  uint8_t dir = 0;
  // A reply with nothing after its status ends here, without a "(truncated)" register line.
  if (c.at_end() || !reg_line(c) || !fm_access_line(c, "FM Access", &dir)) return;
  fm_value_line(c, "FM Data");
}

bool fm_evt(DispCursor &c) {
  // The byte is only looked at, so on false the cursor has not moved.
  if (c.left() == 0 || c.here()[0] != kFmIntr) return false;
  c.skip(1);
  disp_field_text("FM Event", "interrupt (0x08): the host reads register 0x12");
  if (!c.at_end()) HCIDispArray1(c, "Parameters", static_cast<int>(c.left()));
  return true;
}

constexpr HciVendorDisp kFmDisp = {kFmRegOpcode, "FM_Register_Access", fm_cmd, fm_ret, fm_evt};

}  // namespace

// The capture's other vendor commands (start-up, PI poke) are named with it.
void fmdisp_register(void) {
  hcidisp_add_vendor(&kFmDisp);
  vscdisp_register();
}
