#include "zor_disp.h"

// The controller's link-manager diagnostics have no decoder in this system.
void DispLMDiagEvent(BT_HDR *) {}
