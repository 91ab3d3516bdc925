/*
 * Turns a transmitter register number into its trace name by searching a constant table, and
 * leaves the text for unknown numbers to the caller.
 */
#include "fmtx_regs.h"

namespace {

struct RegName {
  uint8_t reg;
  const char *name;
};
// The names carry their number in parentheses, except the one for 0xFF. The decoder's reg_line
// looks for "(0x" to decide whether to add it, so a new name works in either form.
constexpr RegName kRegNames[] = {
    {0x63, "I2C_FMTX_REG_MUTE (0x63)"},       {0x6B, "I2C_FMTX_REG_CHNL_SET (0x6b)"},
    {0x6D, "I2C_FMTX_REG_CHNL_BW_SET (0x6d)"}, {0x70, "I2C_FMTX_REG_REF_SET (0x70)"},
    {0x71, "I2C_FMTX_REG_LOCK_GET (0x71)"},    {0x72, "I2C_FMTX_REG_PA_CTRL (0x72)"},
    {0x74, "I2C_FMTX_REG_DEV_SET (0x74)"},     {0x77, "I2C_FMTX_SCAN_START (0x77)"},
    {0x79, "I2C_FMTX_SCAN_END (0x79)"},        {0x80, "I2C_FMTX_REG_RDS_DATA (0x80)"},
    {0x97, "I2C_FMTX_REG_MPX_LMT (0x97)"},     {0xA3, "I2C_FMTX_REG_CTRL_SET (0xa3)"},
    {0xA4, "I2C_FMTX_REG_PI_SET (0xa4)"},      {0xA6, "I2C_FMTX_REG_RDS_TYPE (0xa6)"},
    {0xA8, "I2C_FMTX_REG_AF (0xa8)"},          {0xA9, "I2C_FMTX_REG_DISP_SIZE (0xa9)"},
    {0xAA, "I2C_FMTX_REG_RDS_MODE (0xaa)"},    {0xAB, "I2C_FM_REG_PAGE_CXT (0xab)"},
    {0xAD, "I2C_FMTX_REG_SCRL_RATE (0xad)"},   {0xAF, "I2C_FMTX_REG_TOGL_AB (0xaf)"},
    {0xB0, "I2C_FMTX_REG_RDS_RPTR (0xb0)"},    {0xB1, "I2C_FMTX_REG_RDS_COMIT (0xb1)"},
    {0xBB, "I2C_FMTX_REG_IRQ_MASK (0xbb)"},    {0xBF, "I2C_FMTX_REG_IRQ_FLAG (0xbf)"},
    {0xC9, "I2C_FMTX_REG_RDS_WLINE (0xc9)"},   {0xFF, "I2C_FM_REG_PRESET_STA"},
};

}  // namespace

// The result can be null, for example for 0x64, and must be tested before it is printed or
// searched.
const char *fmtx_reg_name(uint8_t reg) {
  for (const RegName &r : kRegNames)
    if (r.reg == reg) return r.name;
  return nullptr;
}
