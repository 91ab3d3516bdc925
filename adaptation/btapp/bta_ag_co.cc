// interim: bta_ag_co_init, _data_open, _data_close, _audio_state and _tx_write only record the call in a trace line (tx_write drops the text); the audio gateway glue is not built yet.
#include "bta_ag_co.h"
#include "btapp_glue.h"

void bta_ag_co_init(void) { btapp_interim_trace("bta_ag_co_init"); }
void bta_ag_co_data_open(UINT16, UINT8) { btapp_interim_trace("bta_ag_co_data_open"); }
void bta_ag_co_data_close(UINT16) { btapp_interim_trace("bta_ag_co_data_close"); }
void bta_ag_co_audio_state(UINT16, UINT8, UINT8) { btapp_interim_trace("bta_ag_co_audio_state"); }
void bta_ag_co_tx_write(UINT16, UINT8 *, UINT16) { btapp_interim_trace("bta_ag_co_tx_write"); }
