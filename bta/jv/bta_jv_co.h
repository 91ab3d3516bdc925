// The socket API's call-out to the platform's socket service (it lives in the glue).
#pragma once
#include "bt_types.h"

// RFCOMM data of a port whose data path the application chose (use_co); 0 taken.
int bta_jv_co_rfc_data(UINT32 handle, UINT8 *p_data, UINT16 len);

// The platform behind the call-out, swapped at run time by a test or the stack shell
// (null: the built-in one).
struct tBTA_JV_CO_SEAM {
  int (*rfc_data)(UINT32 handle, UINT8 *p_data, UINT16 len);
};
void bta_jv_co_set_seam(const tBTA_JV_CO_SEAM *p_seam);
