// WBXML decoder of received SyncML messages (SyncML and MetInf code pages).
//
// A recursive-descent reader with one function per element. Each command record goes to
// its slot when the command's END is read; the record is borrowed by the slot and freed by
// the decoder right after it returns. Containers (Atomic, Sync, Sequence) get a start slot
// before their first inner command and an end slot at their END.
#pragma once

#include <cstdint>

#include "mxc_bytebuffer.h"
#include "syncml_error.h"
#include "syncml_records.h"

struct WorkSpace;

// Deepest element nesting accepted; SyncML use stays below 16.
constexpr uint32_t kWbxmlDecoderMaxDepth = 48;

struct WbxmlDecoderCallbacks {
  int (*bodyStart)(WorkSpace* user);
  int (*bodyEnd)(WorkSpace* user, uint32_t final);
  int (*atomicStart)(WorkSpace* user, Atomic* record);
  int (*atomicEnd)(WorkSpace* user);
  int (*syncStart)(WorkSpace* user, Sync* record);
  int (*syncEnd)(WorkSpace* user);
  int (*sequenceStart)(WorkSpace* user, Sequence* record);
  int (*sequenceEnd)(WorkSpace* user);
  int (*syncHdr)(WorkSpace* user, SyncHdr* record);
  int (*alert)(WorkSpace* user, Alert* record);
  int (*status)(WorkSpace* user, Status* record);
  int (*add)(WorkSpace* user, Add* record);
  int (*del)(WorkSpace* user, Delete* record);
  int (*replace)(WorkSpace* user, Replace* record);
  int (*get)(WorkSpace* user, Get* record);
  int (*put)(WorkSpace* user, Put* record);
  int (*map)(WorkSpace* user, Map* record);
  int (*results)(WorkSpace* user, Results* record);
  int (*copy)(WorkSpace* user, Copy* record);
  int (*exec)(WorkSpace* user, Exec* record);
  int (*move)(WorkSpace* user, Move* record);
  int (*search)(WorkSpace* user, Search* record);
};

struct WbxmlDecoder {
  ByteBuffer* buffer;         // copy of the message
  char* stringTable;          // NUL-terminated copy of the string table, or none
  int32_t stringTableLength;  // 0 before a header, -1 when the table could not be read
  WorkSpace* user;
  uint8_t version;  // expected SyncML version: 1 = 1.0, 2 = 1.1, 3 = 1.2
  uint32_t contentFlag;
  uint32_t attributeFlag;
  WbxmlDecoderCallbacks callbacks;
  uint32_t cursor;  // read offset into buffer
  uint32_t depth;   // element nesting of the decoder functions
};

MXC_ERROR mxcWbxmlDecoderStructCreate(WbxmlDecoder** out, WorkSpace* user, uint8_t version);
MXC_ERROR mxcWbxmlDecoderStructDelete(WbxmlDecoder* decoder);
MXC_ERROR mxcWbxmlDecoderStructInit(WbxmlDecoder* decoder, const ByteBuffer* message);
MXC_ERROR mxcWbxmlDecoder(WbxmlDecoder* decoder);

// Primitives, for tests.
bool mxcWbxmlDecoderReadMbUint32(WbxmlDecoder* decoder, uint32_t* value);
uint32_t mxcWbxmlDecoderGetPosition(const WbxmlDecoder* decoder);
