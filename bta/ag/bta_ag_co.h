// Call-outs of the audio gateway to the application glue. The module calls them through a
// table: production runs the glue's functions; a rig or tool installs its own at run time.
#pragma once
#include "bt_types.h"

void bta_ag_co_init(void);
void bta_ag_co_data_open(UINT16 handle, UINT8 service);
void bta_ag_co_data_close(UINT16 handle);
void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state);
void bta_ag_co_tx_write(UINT16 handle, UINT8 *p_data, UINT16 len);

struct tBTA_AG_CO_OPS {
  void (*init)(void);
  void (*data_open)(UINT16 handle, UINT8 service);
  void (*data_close)(UINT16 handle);
  void (*audio_state)(UINT16 handle, UINT8 app_id, UINT8 state);
  void (*tx_write)(UINT16 handle, UINT8 *p_data, UINT16 len);
};
extern const tBTA_AG_CO_OPS bta_ag_co_default_ops;
void bta_ag_co_set_ops(const tBTA_AG_CO_OPS *p_ops);  // null restores the glue's
const tBTA_AG_CO_OPS &bta_ag_co(void);
