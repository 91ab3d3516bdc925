// Call-outs of the HID host module to the platform (they live in the glue).
#pragma once
#include "bt_types.h"

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id);
void bta_hh_co_data(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class,
                    UINT8 ctry_code, UINT8 app_id);
void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id);

// The platform behind the call-outs, swapped at run time by a test or the stack shell
// (null: the built-in ones, which drop the reports).
struct tBTA_HH_CO_SEAM {
  void (*open)(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id);
  void (*data)(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
               UINT8 app_id);
  void (*close)(UINT8 dev_handle, UINT8 app_id);
};
void bta_hh_co_set_seam(const tBTA_HH_CO_SEAM *p_seam);
