// Runs the WBXML decoder on arbitrary bytes: as a SyncML 1.0, 1.1 and 1.2 decoder with
// every slot set, and in the zero-package configuration (SyncHdr and Alert slots only).
// The slots read every text they get, so a dangling or unterminated field shows up.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mxc_bytebuffer.h"
#include "mxc_list.h"
#include "syncml_decoder.h"
#include "syncml_log.h"

namespace {

// Volatile, so the compiler has to keep the reads that feed it although nothing uses the sum.
volatile size_t g_sink;

void touch(const char* text) {
  if (text != nullptr) g_sink = g_sink + std::strlen(text);
}

void touchMeta(const Meta* m) {
  if (m == nullptr) return;
  touch(m->type);
  touch(m->nextNonce);
  touch(m->size);
  if (m->anchor) {
    touch(m->anchor->last);
    touch(m->anchor->next);
  }
  if (m->mem) touch(m->mem->freeId);
}

// Casts each node's element to Item without a check, so it may only be given lists that hold Item.
void touchItems(ListInfo* list) {
  if (list == nullptr) return;
  for (ListNode* n = list->first; n; n = n->next) {
    auto* it = static_cast<Item*>(n->element);
    if (it->source) touch(it->source->locURI);
    if (it->target) touch(it->target->locURI);
    touchMeta(it->meta);
    // Item data is counted, not terminated, so the last counted byte is read instead of a strlen:
    // length 5 reads index 4. A length of 0 is skipped, since there is no last byte.
    if (it->data && it->data->data && it->data->length) g_sink = g_sink + it->data->data[it->data->length - 1];
  }
}

int hdr(WorkSpace*, SyncHdr* h) {
  touch(h->verDTD);
  touch(h->sessionID);
  if (h->cred) touch(h->cred->data);
  touchMeta(h->meta);
  return 0;
}
int alert(WorkSpace*, Alert* a) {
  touch(a->data);
  touchItems(a->item);
  return 0;
}
int status(WorkSpace*, Status* s) {
  touch(s->data);
  touchMeta(s->chal);
  touchItems(s->item);
  return 0;
}
// Serves the command types that have cmdID, meta and item; any below is for those where only cmdID
// is read.
template <typename R>
int items(WorkSpace*, R* r) {
  touch(r->cmdID);
  touchMeta(r->meta);
  touchItems(r->item);
  return 0;
}
template <typename R>
int any(WorkSpace*, R* r) {
  touch(r->cmdID);
  return 0;
}
int none(WorkSpace*) { return 0; }
int bodyEnd(WorkSpace*, uint32_t) { return 0; }

// Creates and deletes a decoder within the call, so the four decodes of one input don't share a
// decoder struct.
void decode(const uint8_t* data, size_t size, uint8_t version, bool zeroPackage) {
  WbxmlDecoder* d = nullptr;
  if (mxcWbxmlDecoderStructCreate(&d, nullptr, version) != MXC_OK) return;
  ByteBuffer* msg = nullptr;
  // The extra byte keeps the requested capacity above zero for an empty input.
  mxcBufferCreate(&msg, static_cast<uint32_t>(size) + 1);
  mxcBufferAppend(msg, data, static_cast<uint32_t>(size));
  mxcWbxmlDecoderStructInit(d, msg);
  // Released before the decoder runs, so the decode below can't lean on msg itself.
  mxcBufferFree(msg);
  // A reference into the decoder, so the slots are set in place; this has to happen before
  // mxcWbxmlDecoder runs.
  auto& cb = d->callbacks;
  cb.syncHdr = hdr;
  cb.alert = alert;
  if (!zeroPackage) {
    cb.bodyStart = none;
    cb.bodyEnd = bodyEnd;
    cb.atomicStart = any<Atomic>;
    cb.atomicEnd = none;
    cb.syncStart = any<Sync>;
    cb.syncEnd = none;
    cb.sequenceStart = any<Sequence>;
    cb.sequenceEnd = none;
    cb.status = status;
    cb.add = items<Add>;
    cb.del = items<Delete>;
    cb.replace = items<Replace>;
    cb.get = items<Get>;
    cb.put = items<Put>;
    cb.map = any<Map>;
    cb.results = items<Results>;
    cb.copy = items<Copy>;
    cb.exec = any<Exec>;
    cb.move = items<Move>;
    cb.search = any<Search>;
  }
  // The result is ignored because arbitrary bytes are expected to fail; a run is judged by its
  // memory accesses.
  mxcWbxmlDecoder(d);
  mxcWbxmlDecoderStructDelete(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs once per process, before the first decode.
  static bool quiet = [] {
    syncmlTraceSet(false);
    return true;
  }();
  (void)quiet;
  for (uint8_t v = 1; v <= 3; ++v) decode(data, size, v, false);
  decode(data, size, 3, true);
  return 0;
}
