// Call-outs of the SIM access module to the phone's SIM (they live in the glue). Each
// answers later through its call-in (bta_sc_api.h).
#pragma once
#include "bt_types.h"

void bta_sc_co_sim_open(void);
void bta_sc_co_sim_close(void);
void bta_sc_co_sim_reset(void);
void bta_sc_co_sim_on(void);
void bta_sc_co_sim_off(void);
void bta_sc_co_atr(void);
void bta_sc_co_apdu(const UINT8 *p_apdu, UINT16 len, UINT16 max_msg_size);

// The SIM behind the call-outs, swapped at run time by a test or the stack shell (null:
// the built-in answers).
struct tBTA_SC_CO_SEAM {
  void (*sim_open)(void);
  void (*sim_close)(void);
  void (*sim_reset)(void);
  void (*sim_on)(void);
  void (*sim_off)(void);
  void (*atr)(void);
  void (*apdu)(const UINT8 *p_apdu, UINT16 len, UINT16 max_msg_size);
};
void bta_sc_co_set_seam(const tBTA_SC_CO_SEAM *p_seam);
