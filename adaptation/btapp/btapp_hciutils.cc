// interim: the HCI-utilities module records its start; no framework client can register a filter yet, so nothing is forwarded.
#include "btapp_glue.h"

void btapp_hciutils_init(void) { btapp_interim_trace("btapp_hciutils_init"); }
void btapp_hciutils_sendhcievent(UINT8, UINT8 *, UINT8) {}
void btapp_hciutils_sendhcicommand(UINT8 *) {}
