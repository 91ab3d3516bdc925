/*
 * Turns a receiver register number into its trace name by searching a constant table, with a fixed
 * text for numbers that are not in it.
 */
#include "fm_regs.h"

namespace {

struct RegName {
  uint8_t reg;
  const char *name;
};
// The numbers have gaps, such as 0x03 and 0x15, so the table is searched by value and cannot be
// indexed. The search does not depend on the order, but if a number were entered twice the first
// entry would win.
constexpr RegName kRegNames[] = {
    {0x00, "I2C_FM_REG_RDS_SYS"},         {0x01, "I2C_FM_REG_FM_CTRL"},      {0x02, "I2C_FM_REG_RDS_CTL0"},
    {0x04, "I2C_FM_REG_AUD_PAUS"},        {0x05, "I2C_FM_REG_AUD_CTL0"},     {0x06, "I2C_FM_REG_AUD_CTL1"},
    {0x07, "I2C_FM_REG_SCH_CTL0"},        {0x08, "I2C_FM_SEARCH_SNR"},       {0x09, "I2C_FM_REG_SCH_TUNE"},
    {0x0A, "I2C_FM_REG_FM_FREQ"},         {0x0B, "I2C_FM_REG_FM_FREQ1"},     {0x0C, "I2C_FM_REG_AF_FREQ0"},
    {0x0D, "I2C_FM_REG_AF_FREQ1"},        {0x0E, "I2C_FM_REG_CARRIER"},      {0x0F, "I2C_FM_REG_RSSI"},
    {0x10, "I2C_FM_REG_FM_RDS_MSK"},      {0x11, "I2C_FM_REG_FM_RDS_MSK1"},  {0x12, "I2C_FM_REG_FM_RDS_FLAG"},
    {0x13, "I2C_FM_REG_FM_RDS_FLAG1"},    {0x14, "I2C_FM_REG_RDS_WLINE"},    {0x16, "I2C_FM_REG_BB_MAC0"},
    {0x17, "I2C_FM_REG_BB_MAC1"},         {0x18, "I2C_FM_REG_BB_MSK0"},      {0x19, "I2C_FM_REG_BB_MSK1"},
    {0x1A, "I2C_FM_REG_PI_MAC0"},         {0x1B, "I2C_FM_REG_PI_MAC1"},      {0x1C, "I2C_FM_REG_PI_MSK0"},
    {0x1D, "I2C_FM_REG_PI_MSK1"},         {0x28, "I2C_FM_REG_RCV_ID"},       {0x29, "I2C_FM_REG_I2C_CFG"},
    {0x4D, "I2C_FM_REG_PCM_ROUTE"},       {0x80, "I2C_FM_REG_RDS_DATA"},     {0x90, "I2C_FM_REG_AF_FAILURE"},
    {0xDE, "I2C_FM_RES_PRESCAN_QUALITY"}, {0xDF, "I2C_FM_REG_SNR"},          {0xF8, "I2C_FM_REG_VOLUME_CTRL"},
    {0xF9, "I2C_FM_REG_BLEND_MUTE"},      {0xFB, "I2C_FM_SEARCH_BOUNDARY"},  {0xFC, "I2C_FM_SEARCH_METHOD"},
    {0xFE, "I2C_FM_REG_PRESET_MAX"},      {0xFF, "I2C_FM_REG_PRESET_STA"},
};

}  // namespace

// Never returns null, so a caller can pass the result straight to a %s format. The strings are
// literals and must not be freed. Register 0x0F gives "I2C_FM_REG_RSSI", while 0x03 runs through
// the whole table and gives the fallback.
const char *fm_reg_name(uint8_t reg) {
  for (const RegName &r : kRegNames)
    if (r.reg == reg) return r.name;
  return "??? Uknown register ???";
}
