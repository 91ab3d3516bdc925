#include "bta_dg_int.h"

// By service: index 0 unused, then serial port, dial-up networking, fax, LAN access.
const UINT16 bta_dg_uuid[] = {0, 0x1101, 0x1103, 0x1111, 0x1102};
const UINT8 bta_dg_sec_id[] = {0, 1, 3, 11, 1};
namespace {
constexpr UINT16 bta_dg_cfg[] = {0, 1672, 1672, 1672, 330};
}
const UINT16 *p_bta_dg_cfg = bta_dg_cfg;
// PORT_Control codes by signal (DTR, RTS, RI, DCD): clear, then set.
const UINT8 bta_dg_sig[8] = {2, 4, 6, 8, 1, 3, 5, 7};
