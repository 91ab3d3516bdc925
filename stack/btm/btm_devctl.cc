// interim: BTM_VendorSpecificCommand sends nothing until the device manager is built: "no resources, not sent".
#include "btm_vsc_api.h"

tBTM_STATUS BTM_VendorSpecificCommand(uint16_t, uint8_t, uint8_t *, tBTM_VSC_CMPL_CB *) {
  return BTM_NO_RESOURCES;
}
