// WBXML 1.2 encoder of outgoing SyncML messages and of DevInf 1.1 / 1.2 documents.
//
// The agent fills the slot table, resets the encoder (mxcWbxmlEncoderStructInit) and calls
// mxcWbxmlEncoder; the encoder pulls the SyncHdr and then the commands one record at a
// time, writes each and frees it. A command slot gets the size encoded so far; it returns 0
// with the next record (or none when it has no more), or non-zero when the message is
// full, with no record.
#pragma once

#include <cstdint>

#include "mxc_bytebuffer.h"
#include "syncml_error.h"
#include "syncml_records.h"

struct WorkSpace;

template <typename R>
using WbxmlEncoderSlot = int (*)(WorkSpace* user, R** record, uint32_t size);

struct WbxmlEncoderCallbacks {
  void (*messageStart)(WorkSpace* user);
  void (*messageEnd)(WorkSpace* user);
  // Returns 0 with the header record; a non-zero result fails the message with that code.
  int (*syncHdr)(WorkSpace* user, SyncHdr** record);
  void (*bodyStart)(WorkSpace* user);
  // The flag arrives set to 1; the slot clears it when the message must not carry Final.
  void (*final)(WorkSpace* user, uint32_t* flag);
  void (*syncPrepare)(WorkSpace* user);
  WbxmlEncoderSlot<Sync> sync;
  void (*atomicPrepare)(WorkSpace* user);
  WbxmlEncoderSlot<Atomic> atomic;
  void (*sequencePrepare)(WorkSpace* user);
  WbxmlEncoderSlot<Sequence> sequence;
  WbxmlEncoderSlot<Alert> alert;
  WbxmlEncoderSlot<Status> status;
  WbxmlEncoderSlot<Add> add;
  WbxmlEncoderSlot<Delete> del;
  WbxmlEncoderSlot<Replace> replace;
  WbxmlEncoderSlot<Put> put;
  WbxmlEncoderSlot<Get> get;
  WbxmlEncoderSlot<Map> map;
  WbxmlEncoderSlot<Results> results;
  WbxmlEncoderSlot<Copy> copy;
  WbxmlEncoderSlot<Exec> exec;
  WbxmlEncoderSlot<Move> move;
  WbxmlEncoderSlot<Search> search;
};

struct WbxmlEncoder {
  ByteBuffer* buffer;
  WorkSpace* user;
  uint8_t version;  // 1 = SyncML 1.0, 2 = 1.1, 3 = 1.2
  uint8_t inSync;
  uint8_t inAtomic;
  uint8_t inSequence;
  WbxmlEncoderCallbacks callbacks;
};

MXC_ERROR mxcWbxmlEncoderStructCreate(WbxmlEncoder** out, WorkSpace* user, uint8_t version);
MXC_ERROR mxcWbxmlEncoderStructDelete(WbxmlEncoder* encoder);
MXC_ERROR mxcWbxmlEncoderStructInit(WbxmlEncoder* encoder);
MXC_ERROR mxcWbxmlEncoder(WbxmlEncoder* encoder);
uint32_t mxcWbxmlEncoderGetSize(const WbxmlEncoder* encoder);
ByteBuffer* mxcWbxmlEncoderGetBuffer(const WbxmlEncoder* encoder);

// DevInf documents. The record is freed on every path; on success *data is a new
// zero-filled block of *length + 1 bytes owned by the caller, on failure both stay as
// they were.
MXC_ERROR mxcWbxmlEncoderDevinf(Devinf11* devinf, uint8_t** data, uint32_t* length);
MXC_ERROR mxcWbxmlEncoderDevinf12(Devinf12* devinf, uint8_t** data, uint32_t* length);

// Low-level writers (0 or the ByteBuffer append result).
MXC_ERROR mxcWbxmlEncoderWriteMbUint32(WbxmlEncoder* encoder, uint32_t value);
MXC_ERROR mxcWbxmlEncoderWriteOpaque(WbxmlEncoder* encoder, const void* bytes, uint32_t length);
