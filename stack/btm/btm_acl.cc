// interim: BTM_GetNumAclLinks: no ACL link exists before the device manager is built.
#include "zor_tasks.h"

UINT16 BTM_GetNumAclLinks(void) { return 0; }
