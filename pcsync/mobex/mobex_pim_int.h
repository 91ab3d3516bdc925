// What the backup and restore handlers share with the PIM handlers.
#pragma once
#include <cstdint>

#include "mobex_fields.h"
#include "mxc_bytebuffer.h"

// Create results: 0 -> 0, 2 -> 7, 3 -> 6, 6 -> 7, 7 -> 15, any other failure -> 1.
extern const MObexStatusMap kMObexCreateMap;

// A batch create of count contacts whose PC ids and vCards follow in the body: the out
// body gets the count and the (PC id, new index) pairs on success. Returns the status.
uint16_t smldsMObexBatchCreate(uint8_t storage, uint32_t count, ByteBuffer *body,
                               ByteBuffer *out);
