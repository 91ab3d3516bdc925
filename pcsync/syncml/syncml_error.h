// Error codes of the WBXML encoder and decoder (the 0x1005..0x100B part of the common range).
#pragma once

#include "mxc_error.h"

enum : MXC_ERROR {
  MXC_ERROR_WBXML_UNKNOWN_TAG = 0x1005,  // a token not allowed here, a missing END, bad Meta
  MXC_ERROR_WBXML_NO_MEMORY = 0x1006,    // no memory for a record
  MXC_ERROR_WBXML_BAD_INPUT = 0x1007,    // input ended early, or a malformed string/opaque
  MXC_ERROR_WBXML_NOT_EXIST_TAG = 0x1009,  // a mandatory element is missing (encoder)
  MXC_ERROR_WBXML_NO_BUFFER = 0x100A,      // the codec has no buffer
  MXC_ERROR_WBXML_VERSION = 0x100B,        // version, public id or DTD does not match
};
