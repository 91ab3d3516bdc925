// Quoted-printable decoding (RFC 2045): "=XX" escapes and "=" CR LF soft line breaks.
#pragma once
#include <cstdint>

#include "mxc_error.h"

// 0, or 0x1002 for no input. *out (malloc) is zero-terminated; *out_count its length.
MXC_ERROR mxcQuotedPrintableDecode(const char *text, char **out, uint32_t *out_count);
