// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks). Outputs are
// allocated with malloc and freed by the caller.
#pragma once
#include <cstdint>

// 1, or 0 for no input (*out set to nullptr). *out is zero-terminated.
int mxcBase64Encode(const uint8_t *bytes, uint32_t count, char **out);
// Skips characters outside the alphabet; the first padded group ends the data.
// 1, or 0 for no input or no out count. *out is zero-terminated.
int mxcBase64Decode(const char *text, uint8_t **out, uint32_t *out_count);
