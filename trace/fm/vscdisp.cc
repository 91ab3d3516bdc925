/*
 * Gives names and parameter printers to a set of vendor commands through one table, which
 * vscdisp_register walks entry by entry. Apart from the memory poke, parameters are printed as raw
 * bytes.
 */
#include "vscdisp.h"

#include "fm_access.h"
#include "hcidisp.h"

namespace {

void dump_params(DispCursor &c) {
  if (!c.at_end()) HCIDispArray1(c, "Parameters", static_cast<int>(c.left()));
}

// The status byte is taken first, so the dump holds only what follows it, and nothing is printed
// for a reply of status alone.
void dump_ret(DispCursor &c) {
  HCIDispStatus(c);
  dump_params(c);
}

// {access type, u32 address, value}: a 4-byte value as a number, a longer one as bytes.
void peek_poke_cmd(DispCursor &c) {
  HCIDisp1(c, "Access Type");
  HCIDisp4(c, "Address");
  if (!c.at_end()) fm_value_line(c, "Value");
}

constexpr HciVendorDisp kVsc[] = {
    {0xFC01, "Write_BD_ADDR", dump_params, dump_ret, nullptr},
    {0xFC0A, "Super_Peek_Poke", peek_poke_cmd, dump_ret, nullptr},
    {0xFC18, "Update_UART_Baud_Rate", dump_params, dump_ret, nullptr},
    {0xFC1C, "Write_SCO_PCM_Int_Param", dump_params, dump_ret, nullptr},
    {0xFC1D, "Read_SCO_PCM_Int_Param", dump_params, dump_ret, nullptr},
    {0xFC1E, "Write_PCM_Data_Format_Param", dump_params, dump_ret, nullptr},
    {0xFC6E, "Read_Controller_Features", dump_params, dump_ret, nullptr},
    {0xFC79, "Read_Verbose_Config_Version_Info", dump_params, dump_ret, nullptr},
};

}  // namespace

void vscdisp_register(void) {
  // The loop variable is a reference, so each pointer passed on is to the static table and not to
  // a copy that ends with the loop.
  for (const HciVendorDisp &d : kVsc) hcidisp_add_vendor(&d);
}
