// interim: BTA_DmSetVisibility records the request; the device-management module of the application layer is not built yet, so no scan mode is written.
#include <cstdio>

#include "bta_dm_api.h"
#include "btapp_glue.h"

void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode) {
  char text[48];
  std::snprintf(text, sizeof(text), "BTA_DmSetVisibility(%u, %u)", disc_mode, conn_mode);
  btapp_interim_trace(text);
}
