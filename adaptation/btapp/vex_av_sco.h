// The media path's view of the SCO link: A2DP streaming is held back while it is up.
#pragma once
#include "bt_types.h"

void vex_av_sco_status(UINT8 up);
