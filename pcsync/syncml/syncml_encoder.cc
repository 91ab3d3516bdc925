/*
 * Serializes SyncML messages and DevInf documents to WBXML by appending tokens and text to the
 * ByteBuffer of an encoder. For a message, mxcWbxmlEncoder writes the document header, then the
 * SyncHdr and the body; their records are pulled from callback slots, written, and freed here. The
 * body asks the command writers in a fixed order, and Sync, Atomic and Sequence run command
 * writers again inside their own element. A DevInf document instead starts from one complete
 * record and uses a private encoder whose bytes are copied out to the caller. Encoding appends to
 * the buffer and a failure leaves partial output in it, so mxcWbxmlEncoderStructInit must run
 * before an encoder is used again.
 */
#include "syncml_encoder.h"

#include <cstdlib>
#include <cstring>

#include "syncml_log.h"
#include "syncml_wbxml_tokens.h"

namespace {

using E = WbxmlEncoder;

// Indexed by the encoder version minus 1, so version 3 picks the SyncML 1.2 id. The range check in
// mxcWbxmlEncoder keeps the index inside the table; the two must change together.
constexpr const char* kSyncmlDtd[] = {
    "-//SYNCML//DTD SyncML 1.0//EN",
    "-//SYNCML//DTD SyncML 1.1//EN",
    "-//SYNCML//DTD SyncML 1.2//EN",
};
constexpr const char kDevinf11Dtd[] = "-//SYNCML//DTD DevInf 1.1//EN";
constexpr const char kDevinf12Dtd[] = "-//SYNCML//DTD DevInf 1.2//EN";
// DevInf 1.2 documents carry 0x1201 (the SyncML 1.2 id), not 0x1203: the peers we serve
// read them that way.
constexpr uint32_t kDevinf12PublicId = 0x1201;

// Result for an absent mandatory field. A nested element can return it after its parent's tag has
// gone out, so the buffer may then end in the middle of an element.
constexpr MXC_ERROR kMissing = MXC_ERROR_WBXML_NOT_EXIST_TAG;

// Leaves the enclosing function or lambda at the first failure and does no cleanup, so code that
// owns a record must free it outside the function that uses TRY. The do-while makes it one
// statement, which lets it follow an if without braces.
#define TRY(expr)                       \
  do {                                  \
    MXC_ERROR rc_ = (expr);             \
    if (rc_ != MXC_OK) return rc_;      \
  } while (0)

bool listHasElements(ListInfo* list) { return mxcListGetCount(list) > 0; }

// Visits the elements of a list in order; stops at the first failure.
template <typename T, typename Fn>
MXC_ERROR forEach(ListInfo* list, Fn fn) {
  // A null list counts as empty, so writers can pass optional list fields without a check.
  if (list == nullptr) return MXC_OK;
  for (ListNode* n = list->first; n != nullptr; n = n->next) {
    // The element type is not checked at run time: T must be the type the list was filled with.
    TRY(fn(static_cast<T*>(n->element)));
  }
  return MXC_OK;
}

}  // namespace

// ---- low-level writers ----

static MXC_ERROR mxcWbxmlEncoderWriteByte(E* e, uint8_t b) {
  return mxcBufferAppend(e->buffer, &b, 1);
}

static MXC_ERROR mxcWbxmlEncoderWriteBytes(E* e, const void* bytes, uint32_t n) {
  return mxcBufferAppend(e->buffer, bytes, n);
}

// Writes an unsigned integer in WBXML multi-byte form: seven bits a byte, highest group first,
// with the top bit set on each byte except the last. 32 bits need at most five groups, which is
// the size of both arrays.
MXC_ERROR mxcWbxmlEncoderWriteMbUint32(E* e, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  // The loop body runs once even for 0, which is therefore written as the single byte 0x00.
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  uint8_t out[5];
  // The groups were collected lowest first and are reversed here. For 0x1201 they are 0x01 and
  // 0x24, which gives the bytes 0xA4 0x01.
  for (int i = 0; i < n; ++i) {
    out[i] = groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0x00);
  }
  return mxcWbxmlEncoderWriteBytes(e, out, static_cast<uint32_t>(n));
}

// The content bit tells the reader that content and a closing END follow. A tag written with
// hasContent true must be matched by mxcWbxmlEncoderWriteEnd; one written with false must not.
static MXC_ERROR mxcWbxmlEncoderWriteTag(E* e, uint8_t token, bool hasContent) {
  return mxcWbxmlEncoderWriteByte(e, hasContent ? (token | WBXML_TAG_CONTENT) : token);
}

static MXC_ERROR mxcWbxmlEncoderWriteEnd(E* e) { return mxcWbxmlEncoderWriteByte(e, WBXML_END); }

// Tag tokens are numbered per code page, so the same byte means another element after a switch.
// The page stays in force until the next switch, and whoever leaves the SyncML page has to return
// to it.
static MXC_ERROR mxcWbxmlEncoderSwitchPage(E* e, uint8_t page) {
  TRY(mxcWbxmlEncoderWriteByte(e, WBXML_SWITCH_PAGE));
  return mxcWbxmlEncoderWriteByte(e, page);
}

// Writes an inline string of n bytes and adds the terminating zero itself, so the text needs no
// terminator of its own. A zero byte within the n bytes would end the string early for the reader.
static MXC_ERROR writeStrIN(E* e, const char* text, size_t n) {
  TRY(mxcWbxmlEncoderWriteByte(e, WBXML_STR_I));
  TRY(mxcWbxmlEncoderWriteBytes(e, text, static_cast<uint32_t>(n)));
  return mxcWbxmlEncoderWriteByte(e, 0);
}

static MXC_ERROR mxcWbxmlEncoderWriteStrI(E* e, const char* text) {
  return writeStrIN(e, text, std::strlen(text));
}

// Writes a length-prefixed block that may hold zero bytes, unlike an inline string. With length 0
// the bytes pointer is not used and may be null.
MXC_ERROR mxcWbxmlEncoderWriteOpaque(E* e, const void* bytes, uint32_t length) {
  TRY(mxcWbxmlEncoderWriteByte(e, WBXML_OPAQUE));
  TRY(mxcWbxmlEncoderWriteMbUint32(e, length));
  if (length == 0) return MXC_OK;
  return mxcWbxmlEncoderWriteBytes(e, bytes, length);
}

// Writes the start of a document in the order WBXML fixes: version, public id, charset, string
// table length, string table. Tags may only follow after this.
static MXC_ERROR mxcWbxmlEncoderWbxmlHeader(E* e, uint8_t wbxmlVersion, uint32_t publicId,
                                            uint32_t charset, const char* dtd) {
  SYNCML_TRACE();
  if (mxcWbxmlEncoderWriteByte(e, wbxmlVersion) != MXC_OK) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "mxcWbxmlEncoderWbxmlHeader : Error nWbxmlVersion [%d]", wbxmlVersion);
    return MXC_ERR_BUFFER_NO_MEMORY;
  }
  MXC_ERROR rc = mxcWbxmlEncoderWriteMbUint32(e, publicId);
  // The unknown public id is followed by the offset of the real identifier in the string table. It
  // is 0 because the DTD text is the only thing in the table. A numeric id such as
  // kDevinf12PublicId has no such offset.
  if (rc == MXC_OK && publicId == WBXML_PUBLIC_ID_UNKNOWN) rc = mxcWbxmlEncoderWriteMbUint32(e, 0);
  if (rc == MXC_OK) rc = mxcWbxmlEncoderWriteMbUint32(e, charset);
  if (rc != MXC_OK) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "mxcWbxmlEncoderWbxmlHeader : Error nPublicId [%d]",
                        static_cast<int>(publicId));
    return rc;
  }
  // Without a DTD the string table is empty, but its length still has to be written as 0.
  if (dtd == nullptr) {
    rc = mxcWbxmlEncoderWriteMbUint32(e, 0);
    if (rc != MXC_OK)
      __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                          "mxcWbxmlEncoderWbxmlHeader : Error stringtable is NULL");
    return rc;
  }
  // The length counts the text without its terminator: the SyncML 1.0 identifier has 29
  // characters, so the single byte 0x1D precedes it.
  uint32_t n = static_cast<uint32_t>(std::strlen(dtd));
  if ((rc = mxcWbxmlEncoderWriteMbUint32(e, n)) != MXC_OK) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "mxcWbxmlEncoderWbxmlHeader : Error stringtable [%d]", static_cast<int>(n));
    return rc;
  }
  if ((rc = mxcWbxmlEncoderWriteBytes(e, dtd, n)) != MXC_OK) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "mxcWbxmlEncoderWbxmlHeader : Error stringtable [%s]", dtd);
  }
  return rc;
}

// ---- element helpers ----

// <token>text</token> when the text is present.
static MXC_ERROR textElement(E* e, uint8_t token, const char* text) {
  // Only a null pointer leaves the element out; an empty string still gives an element with an
  // empty inline string.
  if (text == nullptr) return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(mxcWbxmlEncoderWriteStrI(e, text));
  return mxcWbxmlEncoderWriteEnd(e);
}

// An inline DevInf field, when not empty; never reads past the field.
template <size_t N>
static MXC_ERROR inlineElement(E* e, uint8_t token, const char (&field)[N]) {
  // The length is bounded by the array, so a field filled to its last byte without a terminator is
  // still written whole. Unlike textElement, an empty value leaves the element out.
  size_t n = mxcWbxmlInlineLength(field);
  if (n == 0) return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(writeStrIN(e, field, n));
  return mxcWbxmlEncoderWriteEnd(e);
}

// A flag is expressed by the presence of an empty element, so there is no content bit and no END.
// A zero flag writes nothing.
static MXC_ERROR flagElement(E* e, uint8_t token, uint32_t flag) {
  if (!flag) return MXC_OK;
  return mxcWbxmlEncoderWriteTag(e, token, false);
}

// Writes one element per string under the same token, for fields that may repeat. A null entry is
// skipped by textElement.
static MXC_ERROR textListElements(E* e, uint8_t token, ListInfo* list) {
  return forEach<char>(list, [&](char* text) { return textElement(e, token, text); });
}

// ---- MetInf ----

static MXC_ERROR mxcWbxmlEncoderAnchor(E* e, const MetaAnchor* a) {
  SYNCML_TRACE();
  // Next is mandatory and Last is optional. The check precedes the tag, so a failing anchor adds
  // no bytes of its own.
  if (a->next == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, MET_ANCHOR, true));
  TRY(textElement(e, MET_LAST, a->last));
  TRY(textElement(e, MET_NEXT, a->next));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Both free values are required once a Mem record exists; the shared flag is a text field here and
// is left out when null.
static MXC_ERROR mxcWbxmlEncoderMem(E* e, const MetaMem* m) {
  if (m->freeMem == nullptr || m->freeId == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, MET_MEM, true));
  TRY(textElement(e, MET_FREEMEM, m->freeMem));
  TRY(textElement(e, MET_FREEID, m->freeId));
  TRY(textElement(e, MET_SHAREDMEM, m->sharedMem));
  return mxcWbxmlEncoderWriteEnd(e);
}

// The Meta tag belongs to the SyncML page but its children belong to MetInf, so the page is
// switched after the tag and restored before the END. Without the second switch the next SyncML
// tag would be read as a MetInf one. Null fields are left out.
static MXC_ERROR mxcWbxmlEncoderMeta(E* e, const Meta* m) {
  SYNCML_TRACE();
  TRY(mxcWbxmlEncoderWriteTag(e, SML_META, true));
  TRY(mxcWbxmlEncoderSwitchPage(e, WBXML_PAGE_METINF));
  TRY(textElement(e, MET_FORMAT, m->format));
  TRY(textElement(e, MET_TYPE, m->type));
  TRY(textElement(e, MET_MARK, m->mark));
  TRY(textElement(e, MET_SIZE, m->size));
  if (m->anchor != nullptr) TRY(mxcWbxmlEncoderAnchor(e, m->anchor));
  TRY(textElement(e, MET_VERSION, m->version));
  TRY(textElement(e, MET_NEXTNONCE, m->nextNonce));
  TRY(textElement(e, MET_MAXMSGSIZE, m->maxMsgSize));
  TRY(textElement(e, MET_MAXOBJSIZE, m->maxObjSize));
  TRY(textElement(e, MET_EMI, m->emi));
  if (m->mem != nullptr) TRY(mxcWbxmlEncoderMem(e, m->mem));
  TRY(mxcWbxmlEncoderSwitchPage(e, WBXML_PAGE_SYNCML));
  return mxcWbxmlEncoderWriteEnd(e);
}

// For optional Meta fields; callers that require a Meta check it first and call
// mxcWbxmlEncoderMeta directly.
static MXC_ERROR optMeta(E* e, const Meta* m) { return m ? mxcWbxmlEncoderMeta(e, m) : MXC_OK; }

// ---- SyncML building blocks ----

static MXC_ERROR mxcWbxmlEncoderCred(E* e, const Cred* c) {
  SYNCML_TRACE();
  // Credentials are optional wherever they occur, so null is accepted here instead of at each
  // caller.
  if (c == nullptr) return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_CRED, true));
  TRY(optMeta(e, c->meta));
  TRY(textElement(e, SML_DATA, c->data));
  return mxcWbxmlEncoderWriteEnd(e);
}

// The caller has to pass a record that is not null; inside it the URI is mandatory and the name
// optional.
static MXC_ERROR mxcWbxmlEncoderSource(E* e, const Source* s) {
  SYNCML_TRACE();
  if (s->locURI == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_SOURCE, true));
  TRY(textElement(e, SML_LOCURI, s->locURI));
  TRY(textElement(e, SML_LOCNAME, s->locName));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Declared early because the writers are mutually recursive: a Target may hold a Filter, a Filter
// holds Items, and an Item may hold a Target. The records must not form a cycle, since no depth
// limit is applied here.
static MXC_ERROR mxcWbxmlEncoderFilter(E* e, const Filter* f);

// Same rules as Source, plus an optional filter inside the element. A filter without a Meta makes
// the whole target fail after the Target tag has been written.
static MXC_ERROR mxcWbxmlEncoderTarget(E* e, const Target* t) {
  SYNCML_TRACE();
  if (t->locURI == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_TARGET, true));
  TRY(textElement(e, SML_LOCURI, t->locURI));
  TRY(textElement(e, SML_LOCNAME, t->locName));
  if (t->filter != nullptr) TRY(mxcWbxmlEncoderFilter(e, t->filter));
  return mxcWbxmlEncoderWriteEnd(e);
}

// The parent is stored as a bare URI but has to be sent as an element with a LocURI child, so both
// levels are built here from one string.
static MXC_ERROR parentElement(E* e, uint8_t token, const char* locURI) {
  if (locURI == nullptr) return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(textElement(e, SML_LOCURI, locURI));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Writes Data in the form its kind asks for. Each handled case opens the Data tag and leaves the
// closing END to the shared return at the bottom; the default case opens nothing and so returns
// directly.
static MXC_ERROR writePcdata(E* e, const Pcdata* p) {
  if (p == nullptr) return MXC_OK;
  switch (p->kind) {
    case MXC_PCDATA_STRING:
      TRY(mxcWbxmlEncoderWriteTag(e, SML_DATA, true));
      // A string record with no text still gives a Data element, with an empty string in it.
      TRY(mxcWbxmlEncoderWriteStrI(e, p->data ? p->data : ""));
      break;
    case MXC_PCDATA_OPAQUE:
      TRY(mxcWbxmlEncoderWriteTag(e, SML_DATA, true));
      // The length is taken only when there is data, so a null pointer with a stale length is
      // written as an empty block and never read.
      TRY(mxcWbxmlEncoderWriteOpaque(e, p->data, p->data ? p->length : 0));
      break;
    case MXC_PCDATA_EXTENSION:
      TRY(mxcWbxmlEncoderWriteTag(e, SML_DATA, true));
      // The anchor's tags are MetInf tokens, so the page is switched around them just as in
      // mxcWbxmlEncoderMeta. A null anchor leaves a Data element that holds only the two switches.
      TRY(mxcWbxmlEncoderSwitchPage(e, WBXML_PAGE_METINF));
      if (p->anchor != nullptr) TRY(mxcWbxmlEncoderAnchor(e, p->anchor));
      TRY(mxcWbxmlEncoderSwitchPage(e, WBXML_PAGE_SYNCML));
      break;
    default:
      return MXC_OK;  // no Data element at all
  }
  return mxcWbxmlEncoderWriteEnd(e);
}

// No field is mandatory at this level, so an empty record gives an Item tag followed by END.
// Failures come from the nested Target, Source, Meta or Data writers.
static MXC_ERROR mxcWbxmlEncoderItem(E* e, const Item* it) {
  SYNCML_TRACE();
  TRY(mxcWbxmlEncoderWriteTag(e, SML_ITEM, true));
  if (it->target) TRY(mxcWbxmlEncoderTarget(e, it->target));
  TRY(parentElement(e, SML_TARGETPARENT, it->targetParent));
  if (it->source) TRY(mxcWbxmlEncoderSource(e, it->source));
  TRY(parentElement(e, SML_SOURCEPARENT, it->sourceParent));
  TRY(optMeta(e, it->meta));
  TRY(writePcdata(e, it->data));
  TRY(flagElement(e, SML_MOREDATA, it->moreData));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderItemList(E* e, ListInfo* list) {
  SYNCML_TRACE();
  return forEach<Item>(list, [&](Item* it) { return mxcWbxmlEncoderItem(e, it); });
}

// Field and Record in a filter each enclose a whole Item, so the output has two levels, such as
// Field, Item, END, END.
static MXC_ERROR itemWrapper(E* e, uint8_t token, const Item* it) {
  if (it == nullptr) return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(mxcWbxmlEncoderItem(e, it));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderFilter(E* e, const Filter* f) {
  SYNCML_TRACE();
  // Only the Meta is mandatory; the filter type, field and record may be null.
  if (f->meta == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_FILTER, true));
  TRY(textElement(e, SML_FILTERTYPE, f->filterType));
  TRY(itemWrapper(e, SML_FIELD, f->field));
  TRY(itemWrapper(e, SML_RECORD, f->record));
  TRY(mxcWbxmlEncoderMeta(e, f->meta));
  return mxcWbxmlEncoderWriteEnd(e);
}

// ---- command elements (mandatory fields checked before anything is written) ----

static MXC_ERROR writeStatus(E* e, Status* r) {
  // The five fields a Status cannot do without, tested together so that a bad record adds no
  // bytes. The item list is not among them and may be null or empty.
  if (!r->cmdID || !r->msgRef || !r->cmdRef || !r->cmd || !r->data) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_STATUS, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(textElement(e, SML_MSGREF, r->msgRef));
  TRY(textElement(e, SML_CMDREF, r->cmdRef));
  TRY(textElement(e, SML_CMD, r->cmd));
  TRY(textListElements(e, SML_TARGETREF, r->targetRef));
  TRY(textListElements(e, SML_SOURCEREF, r->sourceRef));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  // Chal has no record type of its own: it is a Meta inside a Chal element, so the wrapper tag and
  // its END are written here.
  if (r->chal != nullptr) {
    TRY(mxcWbxmlEncoderWriteTag(e, SML_CHAL, true));
    TRY(mxcWbxmlEncoderMeta(e, r->chal));
    TRY(mxcWbxmlEncoderWriteEnd(e));
  }
  TRY(textElement(e, SML_DATA, r->data));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Unlike Status, at least one item is required, MsgRef may be absent, and TargetRef and SourceRef
// are single strings, not lists.
static MXC_ERROR writeResults(E* e, Results* r) {
  if (!r->cmdID || !r->cmdRef || !listHasElements(r->item)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_RESULTS, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(textElement(e, SML_MSGREF, r->msgRef));
  TRY(textElement(e, SML_CMDREF, r->cmdRef));
  TRY(optMeta(e, r->meta));
  TRY(textElement(e, SML_TARGETREF, r->targetRef));
  TRY(textElement(e, SML_SOURCEREF, r->sourceRef));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}

// A mapping links two addresses, so either one missing fails the item, and with it the Map that
// holds it.
static MXC_ERROR writeMapItem(E* e, MapItem* m) {
  if (m->target == nullptr || m->source == nullptr) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_MAPITEM, true));
  TRY(mxcWbxmlEncoderTarget(e, m->target));
  TRY(mxcWbxmlEncoderSource(e, m->source));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Checks only that there is a map item at all; writeMapItem checks the contents of each one after
// the Map tag has gone out.
static MXC_ERROR writeMap(E* e, Map* r) {
  if (!r->cmdID || !r->target || !r->source || !listHasElements(r->mapItem)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_MAP, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(mxcWbxmlEncoderTarget(e, r->target));
  TRY(mxcWbxmlEncoderSource(e, r->source));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  TRY(optMeta(e, r->meta));
  TRY(forEach<MapItem>(r->mapItem, [&](MapItem* m) { return writeMapItem(e, m); }));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Shared by Put and Get, whose elements have the same fields in the same order; only the token
// differs. A field added here appears in both commands.
static MXC_ERROR writePutLayout(E* e, uint8_t token, Put* r) {
  if (!r->cmdID || !listHasElements(r->item)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(textElement(e, SML_LANG, r->lang));
  TRY(optMeta(e, r->meta));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}
static MXC_ERROR writePut(E* e, Put* r) { return writePutLayout(e, SML_PUT, r); }
static MXC_ERROR writeGet(E* e, Get* r) { return writePutLayout(e, SML_GET, r); }

// Only the command id is mandatory. Data, correlator and items may be absent, so an Alert may
// consist of its id alone.
static MXC_ERROR writeAlert(E* e, Alert* r) {
  if (!r->cmdID) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_ALERT, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(textElement(e, SML_DATA, r->data));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  TRY(textElement(e, SML_CORRELATOR, r->correlator));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Shared by Add, Replace, Copy and Move. No credentials are written for these four, in contrast to
// Delete, which has its own writer for that and for its two extra flags.
static MXC_ERROR writeAddLayout(E* e, uint8_t token, Add* r) {
  if (!r->cmdID || !listHasElements(r->item)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(optMeta(e, r->meta));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}
static MXC_ERROR writeAdd(E* e, Add* r) { return writeAddLayout(e, SML_ADD, r); }
static MXC_ERROR writeReplace(E* e, Replace* r) { return writeAddLayout(e, SML_REPLACE, r); }
static MXC_ERROR writeCopy(E* e, Copy* r) { return writeAddLayout(e, SML_COPY, r); }
static MXC_ERROR writeMove(E* e, Move* r) { return writeAddLayout(e, SML_MOVE, r); }

// Archive and SftDel are written as empty elements after NoResp, so their absence is how the peer
// sees a zero flag.
static MXC_ERROR writeDelete(E* e, Delete* r) {
  if (!r->cmdID || !listHasElements(r->item)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_DELETE, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(flagElement(e, SML_ARCHIVE, r->archive));
  TRY(flagElement(e, SML_SFTDEL, r->sftDel));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  TRY(optMeta(e, r->meta));
  TRY(mxcWbxmlEncoderItemList(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Takes exactly one item, held directly and not in a list, hence the null check in place of
// listHasElements.
static MXC_ERROR writeExec(E* e, Exec* r) {
  if (!r->cmdID || !r->item) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_EXEC, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(optMeta(e, r->meta));
  TRY(textElement(e, SML_CORRELATOR, r->correlator));
  TRY(mxcWbxmlEncoderItem(e, r->item));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Source is a list here, while the target is a single optional record. The data must be present as
// a record, but a Pcdata of a kind that writePcdata does not handle passes the check and gives no
// Data element.
static MXC_ERROR writeSearch(E* e, Search* r) {
  if (!r->cmdID || !listHasElements(r->source) || !r->meta || !r->data) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_SEARCH, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(flagElement(e, SML_NORESULTS, r->noResults));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  if (r->target) TRY(mxcWbxmlEncoderTarget(e, r->target));
  TRY(forEach<Source>(r->source, [&](Source* s) { return mxcWbxmlEncoderSource(e, s); }));
  TRY(textElement(e, SML_LANG, r->lang));
  TRY(mxcWbxmlEncoderMeta(e, r->meta));
  TRY(writePcdata(e, r->data));
  return mxcWbxmlEncoderWriteEnd(e);
}

// ---- command writers ----

// Pulls records from a slot and writes them until the slot has no more or reports full.
// The Results writer also writes a record that arrives with a full result.
template <typename R>
static MXC_ERROR writeCommands(E* e, WbxmlEncoderSlot<R> slot, const char* name,
                               MXC_ERROR (*writeFn)(E*, R*), void (*freeFn)(void*),
                               uint32_t* full, bool writeWhenFull = false) {
  *full = 0;
  // An unset slot means the application has no such command; full stays 0 and the caller goes on
  // to the next writer.
  if (slot == nullptr) return MXC_OK;
  bool logged = false;
  for (;;) {
    R* record = nullptr;
    // The slot gets the number of bytes written so far, header included, to decide whether the
    // message is full. If it gives two records and then none, both are written and full stays 0;
    // if it reports full after the first, one is written and full is 1.
    int result = slot(e->user, &record, mxcWbxmlEncoderGetSize(e));
    *full = result != 0 ? 1 : 0;
    if (result != 0 && !writeWhenFull) {
      freeFn(record);  // the slot should give none with a full result; never leak it
      return MXC_OK;
    }
    // A zero result without a record is the normal end. With writeWhenFull set, a full result
    // without a record also ends here, with full already 1.
    if (record == nullptr) return MXC_OK;
    if (!logged) {
      SYNCML_LOG("%s", name);
      logged = true;
    }
    MXC_ERROR rc = writeFn(e, record);
    // Freed before the result is looked at, so a record that fails to encode is released too. The
    // slot must not keep a pointer to it.
    freeFn(record);
    if (rc != MXC_OK) return rc;
    // Reached with a nonzero result only when writeWhenFull is set: the last record has been
    // written, and the slot must not be asked again.
    if (result != 0) return MXC_OK;
  }
}

static MXC_ERROR mxcWbxmlEncoderStatus(E* e, uint32_t* full) {
  return writeCommands<Status>(e, e->callbacks.status, __func__, writeStatus, mxcWbxmlDeleteStatus,
                               full);
}
static MXC_ERROR mxcWbxmlEncoderResults(E* e, uint32_t* full) {
  // The only writer that passes writeWhenFull, so a Results record delivered together with a full
  // result is sent and not dropped.
  MXC_ERROR rc = writeCommands<Results>(e, e->callbacks.results, __func__, writeResults,
                                        mxcWbxmlDeleteResults, full, true);
  if (rc == kMissing) mxcErrorLog(rc);
  return rc;
}
static MXC_ERROR mxcWbxmlEncoderMap(E* e, uint32_t* full) {
  return writeCommands<Map>(e, e->callbacks.map, __func__, writeMap, mxcWbxmlDeleteMap, full);
}
static MXC_ERROR mxcWbxmlEncoderPut(E* e, uint32_t* full) {
  return writeCommands<Put>(e, e->callbacks.put, __func__, writePut, mxcWbxmlDeletePut, full);
}
static MXC_ERROR mxcWbxmlEncoderGet(E* e, uint32_t* full) {
  return writeCommands<Get>(e, e->callbacks.get, __func__, writeGet, mxcWbxmlDeleteGet, full);
}
static MXC_ERROR mxcWbxmlEncoderAlert(E* e, uint32_t* full) {
  return writeCommands<Alert>(e, e->callbacks.alert, __func__, writeAlert, mxcWbxmlDeleteAlert,
                              full);
}
static MXC_ERROR mxcWbxmlEncoderSearch(E* e, uint32_t* full) {
  return writeCommands<Search>(e, e->callbacks.search, __func__, writeSearch,
                               mxcWbxmlDeleteSearch, full);
}
static MXC_ERROR mxcWbxmlEncoderDelete(E* e, uint32_t* full) {
  return writeCommands<Delete>(e, e->callbacks.del, __func__, writeDelete, mxcWbxmlDeleteDelete,
                               full);
}
static MXC_ERROR mxcWbxmlEncoderAdd(E* e, uint32_t* full) {
  return writeCommands<Add>(e, e->callbacks.add, __func__, writeAdd, mxcWbxmlDeleteAdd, full);
}
static MXC_ERROR mxcWbxmlEncoderReplace(E* e, uint32_t* full) {
  return writeCommands<Replace>(e, e->callbacks.replace, __func__, writeReplace,
                                mxcWbxmlDeleteReplace, full);
}
static MXC_ERROR mxcWbxmlEncoderCopy(E* e, uint32_t* full) {
  return writeCommands<Copy>(e, e->callbacks.copy, __func__, writeCopy, mxcWbxmlDeleteCopy, full);
}
static MXC_ERROR mxcWbxmlEncoderExec(E* e, uint32_t* full) {
  return writeCommands<Exec>(e, e->callbacks.exec, __func__, writeExec, mxcWbxmlDeleteExec, full);
}
static MXC_ERROR mxcWbxmlEncoderMove(E* e, uint32_t* full) {
  return writeCommands<Move>(e, e->callbacks.move, __func__, writeMove, mxcWbxmlDeleteMove, full);
}

using CommandWriter = MXC_ERROR (*)(E*, uint32_t*);

// Runs writers in order; a failure ends at once, a full message skips the rest.
static MXC_ERROR runWriters(E* e, const CommandWriter* writers, size_t count, uint32_t* full) {
  *full = 0;
  // The inner writer's full flag is passed upward, so a message that fills up deep inside nested
  // containers also stops the enclosing ones and the body.
  for (size_t i = 0; i < count; ++i) {
    uint32_t f = 0;
    TRY(writers[i](e, &f));
    if (f) {
      *full = 1;
      return MXC_OK;
    }
  }
  return MXC_OK;
}

// Sync, Atomic and Sequence: the guard keeps a container from opening inside itself.
template <typename R>
static MXC_ERROR writeContainer(E* e, uint8_t* guard, void (*prepare)(WorkSpace*),
                                WbxmlEncoderSlot<R> slot, const char* name,
                                MXC_ERROR (*writeFields)(E*, R*), void (*freeFn)(void*),
                                const CommandWriter* inner, size_t innerCount, uint32_t* full) {
  *full = 0;
  // A container that is already open writes nothing and reports neither failure nor full. When
  // Sync opens an Atomic, that Atomic calls mxcWbxmlEncoderSync among its inner writers; inSync is
  // 1, so the call returns here. This is what ends the recursion among the three containers.
  if (*guard) return MXC_OK;
  *guard = 1;
  MXC_ERROR rc = MXC_OK;
  // Both callbacks are needed; with prepare unset the slot is not asked at all. Prepare runs once
  // for each time the container type is tried, before the first record, and not once per record.
  if (prepare != nullptr && slot != nullptr) {
    prepare(e->user);
    bool logged = false;
    for (;;) {
      R* record = nullptr;
      int result = slot(e->user, &record, mxcWbxmlEncoderGetSize(e));
      // A container that arrives with a full result is freed unwritten. No tag of it has gone out,
      // so nothing has to be closed.
      if (result != 0) {
        *full = 1;
        freeFn(record);
        break;
      }
      if (record == nullptr) break;
      if (!logged) {
        SYNCML_LOG("%s", name);
        logged = true;
      }
      // writeFields opens the element and leaves it open; the inner commands then go between its
      // fields and the END below.
      rc = writeFields(e, record);
      if (rc == MXC_OK) rc = runWriters(e, inner, innerCount, full);
      // Also written when an inner command reported full, so a full message still has its open
      // containers closed. Only a failure leaves the element open.
      if (rc == MXC_OK) rc = mxcWbxmlEncoderWriteEnd(e);
      freeFn(record);
      // Leaves by break and not by return, so that the guard is cleared below on this path too. A
      // guard left at 1 would suppress that container for the rest of the message.
      if (rc != MXC_OK || *full) break;
    }
  }
  *guard = 0;
  return rc;
}

// Writes the Sync tag and its own fields but no END, because writeContainer adds the inner
// commands first. Target and source are optional here, though a present one must have its URI.
static MXC_ERROR writeSyncFields(E* e, Sync* r) {
  if (!r->cmdID) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, SML_SYNC, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(mxcWbxmlEncoderCred(e, r->cred));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  TRY(optMeta(e, r->meta));
  if (r->target) TRY(mxcWbxmlEncoderTarget(e, r->target));
  if (r->source) TRY(mxcWbxmlEncoderSource(e, r->source));
  return textElement(e, SML_NUMBEROFCHANGES, r->numberOfChanges);
}

// Common to Atomic and Sequence, which have the same leading fields. Like writeSyncFields it
// leaves the element open for writeContainer to close.
template <typename R>
static MXC_ERROR writeSimpleContainerFields(E* e, uint8_t token, R* r) {
  if (!r->cmdID) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(textElement(e, SML_CMDID, r->cmdID));
  TRY(flagElement(e, SML_NORESP, r->noResp));
  return optMeta(e, r->meta);
}

// Declared ahead because the three containers name one another in their lists of inner writers.
static MXC_ERROR mxcWbxmlEncoderSync(E* e, uint32_t* full);
static MXC_ERROR mxcWbxmlEncoderAtomic(E* e, uint32_t* full);
static MXC_ERROR mxcWbxmlEncoderSequence(E* e, uint32_t* full);

static MXC_ERROR mxcWbxmlEncoderSync(E* e, uint32_t* full) {
  // The commands asked for inside a Sync, in output order. Their slots are the same ones the body
  // uses, so an Add pulled here lands inside the Sync, and the body asks the Add slot again later
  // for its top level.
  static constexpr CommandWriter inner[] = {mxcWbxmlEncoderAtomic, mxcWbxmlEncoderSequence,
                                            mxcWbxmlEncoderDelete, mxcWbxmlEncoderAdd,
                                            mxcWbxmlEncoderReplace, mxcWbxmlEncoderCopy,
                                            mxcWbxmlEncoderMove};
  return writeContainer<Sync>(e, &e->inSync, e->callbacks.syncPrepare, e->callbacks.sync, __func__,
                              writeSyncFields, mxcWbxmlDeleteSync, inner, std::size(inner), full);
}

static MXC_ERROR mxcWbxmlEncoderAtomic(E* e, uint32_t* full) {
  // Compared with Sync, this list also admits Map, Alert, Get and Exec. Sync is in it, but is
  // written only when this Atomic is not itself inside a Sync.
  static constexpr CommandWriter inner[] = {
      mxcWbxmlEncoderMap,    mxcWbxmlEncoderAlert,    mxcWbxmlEncoderGet,
      mxcWbxmlEncoderSync,   mxcWbxmlEncoderSequence, mxcWbxmlEncoderDelete,
      mxcWbxmlEncoderAdd,    mxcWbxmlEncoderReplace,  mxcWbxmlEncoderCopy,
      mxcWbxmlEncoderExec,   mxcWbxmlEncoderMove};
  return writeContainer<Atomic>(
      e, &e->inAtomic, e->callbacks.atomicPrepare, e->callbacks.atomic, __func__,
      [](E* enc, Atomic* r) { return writeSimpleContainerFields(enc, SML_ATOMIC, r); },
      mxcWbxmlDeleteAtomic, inner, std::size(inner), full);
}

static MXC_ERROR mxcWbxmlEncoderSequence(E* e, uint32_t* full) {
  // The same set as for Atomic, with Atomic in place of Sequence.
  static constexpr CommandWriter inner[] = {
      mxcWbxmlEncoderMap,    mxcWbxmlEncoderAlert,  mxcWbxmlEncoderGet,
      mxcWbxmlEncoderSync,   mxcWbxmlEncoderAtomic, mxcWbxmlEncoderDelete,
      mxcWbxmlEncoderAdd,    mxcWbxmlEncoderReplace, mxcWbxmlEncoderCopy,
      mxcWbxmlEncoderExec,   mxcWbxmlEncoderMove};
  return writeContainer<Sequence>(
      e, &e->inSequence, e->callbacks.sequencePrepare, e->callbacks.sequence, __func__,
      [](E* enc, Sequence* r) { return writeSimpleContainerFields(enc, SML_SEQUENCE, r); },
      mxcWbxmlDeleteSequence, inner, std::size(inner), full);
}

// ---- message ----

static MXC_ERROR mxcWbxmlEncoderHeader(E* e) {
  SYNCML_TRACE();
  SyncHdr* h = nullptr;
  if (e->callbacks.syncHdr != nullptr) {
    int result = e->callbacks.syncHdr(e->user, &h);
    // The callback's nonzero result is handed on as the error code, and a record it may have set
    // is released first.
    if (result != 0) {
      mxcWbxmlDeleteSyncHdr(h);
      return result;
    }
  }
  // A message cannot go without a header, so an unset slot or a slot that gives no record fails
  // here just like a record with a missing field.
  if (h == nullptr || !h->verDTD || !h->verProto || !h->sessionID || !h->msgID || !h->target ||
      !h->source) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "mxcWbxmlEncoderHeader : MXC_ERROR_WBXML_NOT_EXIST_TAG");
    mxcWbxmlDeleteSyncHdr(h);
    return kMissing;
  }
  // A lambda, so that the early returns of TRY end only the writing and the header record is still
  // freed below on failure.
  auto write = [&]() -> MXC_ERROR {
    TRY(mxcWbxmlEncoderWriteTag(e, SML_SYNCHDR, true));
    TRY(textElement(e, SML_VERDTD, h->verDTD));
    TRY(textElement(e, SML_VERPROTO, h->verProto));
    TRY(textElement(e, SML_SESSIONID, h->sessionID));
    TRY(textElement(e, SML_MSGID, h->msgID));
    TRY(textElement(e, SML_RESPURI, h->respURI));
    TRY(flagElement(e, SML_NORESP, h->noResp));
    TRY(mxcWbxmlEncoderTarget(e, h->target));
    TRY(mxcWbxmlEncoderSource(e, h->source));
    TRY(mxcWbxmlEncoderCred(e, h->cred));
    TRY(optMeta(e, h->meta));
    return mxcWbxmlEncoderWriteEnd(e);
  };
  MXC_ERROR rc = write();
  mxcWbxmlDeleteSyncHdr(h);
  return rc;
}

// Tries each top-level command type once, in the order of the table, which is also the order in
// the message. Statuses and results come first, so they get room before new commands when a slot
// limits the size.
static MXC_ERROR mxcWbxmlEncoderBody(E* e) {
  SYNCML_TRACE();
  static constexpr CommandWriter order[] = {
      mxcWbxmlEncoderStatus,   mxcWbxmlEncoderResults, mxcWbxmlEncoderMap,
      mxcWbxmlEncoderPut,      mxcWbxmlEncoderGet,     mxcWbxmlEncoderAlert,
      mxcWbxmlEncoderSync,     mxcWbxmlEncoderAtomic,  mxcWbxmlEncoderSequence,
      mxcWbxmlEncoderSearch,   mxcWbxmlEncoderDelete,  mxcWbxmlEncoderAdd,
      mxcWbxmlEncoderReplace,  mxcWbxmlEncoderCopy,    mxcWbxmlEncoderExec,
      mxcWbxmlEncoderMove};
  if (e->callbacks.bodyStart != nullptr) e->callbacks.bodyStart(e->user);
  TRY(mxcWbxmlEncoderWriteTag(e, SML_SYNCBODY, true));
  for (CommandWriter w : order) {
    uint32_t full = 0;
    // A failure is reported even when the slot also said full.
    TRY(w(e, &full));
    // One full slot ends the commands of this message; the writers after it are not asked, and the
    // body is still closed properly below.
    if (full) {
      if (w == mxcWbxmlEncoderStatus)
        SYNCML_LOG("mxcWbxmlEncoderBody : MXC_ENCODER_MAX_SIZE");
      break;
    }
  }
  // Final is written by default; only the callback can clear it. A full message does not clear it
  // by itself, so an application that splits its output over several messages has to do so there.
  uint32_t final = 1;
  if (e->callbacks.final != nullptr) e->callbacks.final(e->user, &final);
  if (final) TRY(mxcWbxmlEncoderWriteTag(e, SML_FINAL, false));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Wraps header and body in the SyncML element. messageStart runs before anything is written here,
// while messageEnd runs only after complete success: a failure in between returns without it.
static MXC_ERROR mxcWbxmlEncoderSyncml(E* e) {
  SYNCML_TRACE();
  if (e->buffer == nullptr) return MXC_ERROR_WBXML_NO_BUFFER;
  if (e->callbacks.messageStart != nullptr) e->callbacks.messageStart(e->user);
  TRY(mxcWbxmlEncoderWriteTag(e, SML_SYNCML, true));
  TRY(mxcWbxmlEncoderHeader(e));
  TRY(mxcWbxmlEncoderBody(e));
  TRY(mxcWbxmlEncoderWriteEnd(e));
  if (e->callbacks.messageEnd != nullptr) e->callbacks.messageEnd(e->user);
  return MXC_OK;
}

// On failure the output pointer is null and nothing stays allocated. The version is stored
// unchecked and tested only in mxcWbxmlEncoder.
MXC_ERROR mxcWbxmlEncoderStructCreate(WbxmlEncoder** out, WorkSpace* user, uint8_t version) {
  SYNCML_TRACE();
  if (out == nullptr) return MXC_ERROR_WBXML_NO_BUFFER;
  *out = nullptr;
  // Zeroed memory leaves the callbacks unset and the container guards clear, so slots the
  // application does not fill are skipped.
  auto* e = static_cast<WbxmlEncoder*>(std::calloc(1, sizeof(WbxmlEncoder)));
  if (e == nullptr) return MXC_ERR_BUFFER_NO_MEMORY;
  MXC_ERROR rc = mxcBufferCreate(&e->buffer, 1024);
  if (rc != MXC_OK) {
    std::free(e);
    return rc;
  }
  e->user = user;
  e->version = version;
  *out = e;
  return MXC_OK;
}

// Frees the buffer with the encoder, so a pointer from mxcWbxmlEncoderGetBuffer is invalid
// afterwards. Null is accepted, which encodeDevinf relies on when it fails before creating one.
MXC_ERROR mxcWbxmlEncoderStructDelete(WbxmlEncoder* e) {
  SYNCML_TRACE();
  if (e == nullptr) return MXC_OK;
  mxcBufferFree(e->buffer);
  std::free(e);
  return MXC_OK;
}

// Makes the encoder ready for the next message: buffer reset and guards cleared, while user,
// version and callbacks are kept.
MXC_ERROR mxcWbxmlEncoderStructInit(WbxmlEncoder* e) {
  SYNCML_TRACE();
  if (e == nullptr || e->buffer == nullptr) return MXC_ERROR_WBXML_NO_BUFFER;
  e->inSync = e->inAtomic = e->inSequence = 0;
  return mxcBufferReset(e->buffer);
}

uint32_t mxcWbxmlEncoderGetSize(const WbxmlEncoder* e) {
  return e != nullptr ? mxcBufferGetSize(e->buffer) : 0;
}

// The buffer still belongs to the encoder; the caller reads from it and must not free it.
ByteBuffer* mxcWbxmlEncoderGetBuffer(const WbxmlEncoder* e) {
  return e != nullptr ? e->buffer : nullptr;
}

// Entry point for a whole message. It does not reset the buffer, so output is appended to whatever
// is already there. The result is passed to mxcErrorLog on every path, success included.
MXC_ERROR mxcWbxmlEncoder(WbxmlEncoder* e) {
  SYNCML_TRACE();
  MXC_ERROR rc;
  if (e == nullptr || e->buffer == nullptr) {
    rc = MXC_ERROR_WBXML_NO_BUFFER;
  } else if (e->version < 1 || e->version > 3) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG, "mxcWbxmlEncoder : Not Support Version");
    rc = MXC_ERROR_WBXML_VERSION;
  } else {
    rc = mxcWbxmlEncoderWbxmlHeader(e, WBXML_VERSION_12, WBXML_PUBLIC_ID_UNKNOWN,
                                    WBXML_CHARSET_UTF8, kSyncmlDtd[e->version - 1]);
    if (rc == MXC_OK) rc = mxcWbxmlEncoderSyncml(e);
  }
  mxcErrorLog(rc);
  return rc;
}

// ---- DevInf ----

static bool rxTxValid(const DevinfRxTx& r) {
  return mxcWbxmlInlineLength(r.ctType) > 0 && mxcWbxmlInlineLength(r.verCT) > 0;
}
// Not the opposite of rxTxValid: an entry with only one of its two fields set is neither empty nor
// valid, and rxTxList treats the three cases differently.
static bool rxTxEmpty(const DevinfRxTx& r) {
  return mxcWbxmlInlineLength(r.ctType) == 0 && mxcWbxmlInlineLength(r.verCT) == 0;
}

// Fails on an incomplete entry, which matters for the preferred formats; list callers test the
// entry first and skip it instead.
static MXC_ERROR mxcWbxmlEncoderDevinfRxTx(E* e, const DevinfRxTx& r, uint8_t token) {
  if (!rxTxValid(r)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, token, true));
  TRY(inlineElement(e, DEV_CTTYPE, r.ctType));
  TRY(inlineElement(e, DEV_VERCT, r.verCT));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Rx or Tx slots: end at the first entry with both fields empty; a bad entry is skipped.
static MXC_ERROR rxTxList(E* e, const DevinfRxTx (&list)[kDevinfMaxRxTx], uint8_t token) {
  // With the entries complete, half filled, empty, complete, only the first is written: the second
  // is skipped and the third ends the list, so the fourth is never reached.
  for (const auto& r : list) {
    if (rxTxEmpty(r)) break;
    if (!rxTxValid(r)) continue;
    TRY(mxcWbxmlEncoderDevinfRxTx(e, r, token));
  }
  return MXC_OK;
}

// The element is left out altogether when none of its three values is set, instead of being sent
// empty.
static MXC_ERROR dsMem(E* e, const DevinfDataStore& ds) {
  if (!ds.sharedMem && mxcWbxmlInlineLength(ds.maxMem) == 0 && mxcWbxmlInlineLength(ds.maxID) == 0)
    return MXC_OK;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_DSMEM, true));
  TRY(flagElement(e, DEV_SHAREDMEM, ds.sharedMem));
  TRY(inlineElement(e, DEV_MAXMEM, ds.maxMem));
  TRY(inlineElement(e, DEV_MAXID, ds.maxID));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR syncCap(E* e, const DevinfDataStore& ds) {
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_SYNCCAP, true));
  for (uint8_t b : ds.syncCap) {
    // A zero byte ends the list, which is why types are stored plus 1: type 0 can then be told
    // from the end. A stored 1 gives 0x30, the digit 0, and a stored 8 gives the digit 7. One
    // digit suffices for stored values up to 10.
    if (b == 0) break;
    // Each stored byte is the sync type + 1, written as one digit.
    char text[2] = {static_cast<char>(b + 0x2F), 0};
    TRY(textElement(e, DEV_SYNCTYPE, text));
  }
  return mxcWbxmlEncoderWriteEnd(e);
}

// Used for both DevInf versions. For the preferred formats only the content type is tested; a
// missing version is caught later by mxcWbxmlEncoderDevinfRxTx, after the DataStore tag has been
// written.
static bool dataStoreValid(const DevinfDataStore& ds) {
  return mxcWbxmlInlineLength(ds.sourceRef) > 0 && mxcWbxmlInlineLength(ds.rxPref.ctType) > 0 &&
         mxcWbxmlInlineLength(ds.txPref.ctType) > 0 && ds.syncCap[0] != 0;
}

static MXC_ERROR mxcWbxmlEncoderDevinfDataStore(E* e, const DevinfDataStore& ds) {
  SYNCML_TRACE();
  if (!dataStoreValid(ds)) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_DATASTORE, true));
  TRY(inlineElement(e, DEV_SOURCEREF, ds.sourceRef));
  TRY(inlineElement(e, DEV_DISPLAYNAME, ds.displayName));
  TRY(inlineElement(e, DEV_MAXGUIDSIZE, ds.maxGUIDSize));
  TRY(mxcWbxmlEncoderDevinfRxTx(e, ds.rxPref, DEV_RX_PREF));
  TRY(rxTxList(e, ds.rx, DEV_RX));
  TRY(mxcWbxmlEncoderDevinfRxTx(e, ds.txPref, DEV_TX_PREF));
  TRY(rxTxList(e, ds.tx, DEV_TX));
  TRY(dsMem(e, ds));
  TRY(syncCap(e, ds));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfCtCap(E* e, const DevinfCtCapEntry (&entries)[kDevinfMaxCtCapEntries]) {
  SYNCML_TRACE();
  // Indexed by entry.kind, so the order must match the DEVINF_CTCAP kinds.
  static constexpr uint8_t kToken[] = {0, DEV_CTTYPE, DEV_PROPNAME, DEV_VALENUM,
                                       DEV_PARAMNAME, DEV_DATATYPE, DEV_MAXSIZE};
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_CTCAP, true));
  for (const auto& entry : entries) {
    if (entry.kind == DEVINF_CTCAP_END) break;
    // Kinds beyond the last known one have no token in the table; they are skipped without ending
    // the list.
    if (entry.kind > DEVINF_CTCAP_SIZE) continue;
    size_t n = mxcWbxmlInlineLength(entry.text);
    // The entries form one flat sequence whose order carries the meaning, for instance which
    // property a size belongs to. An entry with empty text is still written, unlike in
    // inlineElement.
    TRY(mxcWbxmlEncoderWriteTag(e, kToken[entry.kind], true));
    TRY(writeStrIN(e, entry.text, n));
    TRY(mxcWbxmlEncoderWriteEnd(e));
  }
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfExt(E* e, DevinfExt* x) {
  SYNCML_TRACE();
  // An extension needs a name; its values are optional and repeat as separate elements.
  if (mxcWbxmlInlineLength(x->xNam) == 0) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_EXT, true));
  TRY(inlineElement(e, DEV_XNAM, x->xNam));
  TRY(textListElements(e, DEV_XVAL, x->xVal));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfProparam12(E* e, DevinfPropParam12* p) {
  SYNCML_TRACE();
  // A list of parameters has no end marker entry, so an unnamed parameter is an error here and
  // fails the enclosing property.
  if (mxcWbxmlInlineLength(p->paramName) == 0) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_PROPPARAM, true));
  TRY(inlineElement(e, DEV_PARAMNAME, p->paramName));
  TRY(inlineElement(e, DEV_DISPLAYNAME, p->displayName));
  TRY(inlineElement(e, DEV_DATATYPE, p->dataType));
  TRY(textListElements(e, DEV_VALENUM, p->valEnum));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfProperty12(E* e, const DevinfProperty12& p) {
  SYNCML_TRACE();
  if (mxcWbxmlInlineLength(p.propName) == 0) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_PROPERTY, true));
  TRY(inlineElement(e, DEV_PROPNAME, p.propName));
  TRY(inlineElement(e, DEV_DISPLAYNAME, p.displayName));
  TRY(inlineElement(e, DEV_DATATYPE, p.dataType));
  TRY(inlineElement(e, DEV_MAXOCCUR, p.maxOccur));
  TRY(inlineElement(e, DEV_MAXSIZE, p.maxSize));
  TRY(flagElement(e, DEV_NOTRUNCATE, p.noTruncate));
  TRY(textListElements(e, DEV_VALENUM, p.valEnum));
  TRY(forEach<DevinfPropParam12>(
      p.propParam, [&](DevinfPropParam12* pp) { return mxcWbxmlEncoderDevinfProparam12(e, pp); }));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfCtCap12(E* e, const DevinfCtCap12& c) {
  SYNCML_TRACE();
  // Testing the first property here guarantees that the loop below writes at least one.
  if (mxcWbxmlInlineLength(c.ctType) == 0 || mxcWbxmlInlineLength(c.verCT) == 0 ||
      mxcWbxmlInlineLength(c.property[0].propName) == 0)
    return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_CTCAP, true));
  TRY(inlineElement(e, DEV_CTTYPE, c.ctType));
  TRY(inlineElement(e, DEV_VERCT, c.verCT));
  TRY(flagElement(e, DEV_FIELDLEVEL, c.fieldLevel));
  for (const auto& p : c.property) {
    // Properties sit in a fixed array, and the first one without a name marks its end; later ones
    // are ignored.
    if (mxcWbxmlInlineLength(p.propName) == 0) break;
    TRY(mxcWbxmlEncoderDevinfProperty12(e, p));
  }
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfFilterCap12(E* e, DevinfFilterCap12* f) {
  SYNCML_TRACE();
  // Type and version are mandatory; keywords and property names are optional lists, each written
  // as repeated elements.
  if (mxcWbxmlInlineLength(f->ctType) == 0 || mxcWbxmlInlineLength(f->verCT) == 0) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_FILTERCAP, true));
  TRY(inlineElement(e, DEV_CTTYPE, f->ctType));
  TRY(inlineElement(e, DEV_VERCT, f->verCT));
  TRY(textListElements(e, DEV_FILTERKEYWORD, f->filterKeyword));
  TRY(textListElements(e, DEV_PROPNAME, f->propName));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR mxcWbxmlEncoderDevinfDataStore12(E* e, const DevinfDataStore12& ds) {
  SYNCML_TRACE();
  // Adds the content type of the capability block to the shared checks. Its version and first
  // property are checked by mxcWbxmlEncoderDevinfCtCap12 when the block is reached.
  if (!dataStoreValid(ds) || mxcWbxmlInlineLength(ds.ctCap.ctType) == 0) return kMissing;
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_DATASTORE, true));
  TRY(inlineElement(e, DEV_SOURCEREF, ds.sourceRef));
  TRY(inlineElement(e, DEV_DISPLAYNAME, ds.displayName));
  TRY(inlineElement(e, DEV_MAXGUIDSIZE, ds.maxGUIDSize));
  TRY(flagElement(e, DEV_SUPPORTHIERARCHICALSYNC, ds.supportHierarchicalSync));
  TRY(mxcWbxmlEncoderDevinfRxTx(e, ds.rxPref, DEV_RX_PREF));
  TRY(rxTxList(e, ds.rx, DEV_RX));
  TRY(mxcWbxmlEncoderDevinfRxTx(e, ds.txPref, DEV_TX_PREF));
  TRY(rxTxList(e, ds.tx, DEV_TX));
  TRY(mxcWbxmlEncoderDevinfCtCap12(e, ds.ctCap));
  TRY(dsMem(e, ds));
  TRY(syncCap(e, ds));
  // These entries are in a linked list with its own end, so an empty one is passed over and does
  // not stop the loop, unlike in rxTxList.
  TRY(forEach<DevinfRxTx>(ds.filterRx, [&](DevinfRxTx* r) -> MXC_ERROR {
    if (rxTxEmpty(*r) || !rxTxValid(*r)) return MXC_OK;  // a bad entry is skipped, as in Rx
    return mxcWbxmlEncoderDevinfRxTx(e, *r, DEV_FILTER_RX);
  }));
  TRY(forEach<DevinfFilterCap12>(
      ds.filterCap, [&](DevinfFilterCap12* f) { return mxcWbxmlEncoderDevinfFilterCap12(e, f); }));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Writes the opening tag and the device fields common to both versions, and leaves DevInf open:
// the two body functions add the data stores and write the END. It works for any record type that
// has these members.
template <typename Doc>
static MXC_ERROR devinfHead(E* e, const Doc* d) {
  TRY(mxcWbxmlEncoderWriteTag(e, DEV_DEVINF, true));
  TRY(textElement(e, DEV_VERDTD, d->verDTD));
  TRY(textElement(e, DEV_MAN, d->man));
  TRY(textElement(e, DEV_MOD, d->mod));
  TRY(textElement(e, DEV_OEM, d->oem));
  TRY(textElement(e, DEV_FWV, d->fwV));
  TRY(textElement(e, DEV_SWV, d->swV));
  TRY(textElement(e, DEV_HWV, d->hwV));
  TRY(textElement(e, DEV_DEVID, d->devID));
  TRY(textElement(e, DEV_DEVTYP, d->devTyp));
  TRY(flagElement(e, DEV_SUPPORTLARGEOBJS, d->supportLargeObjs));
  TRY(flagElement(e, DEV_SUPPORTNUMBEROFCHANGES, d->supportNumberOfChanges));
  return flagElement(e, DEV_UTC, d->utc);
}

static MXC_ERROR devinf11Body(E* e, Devinf11* d) {
  TRY(devinfHead(e, d));
  for (const auto& ds : d->dataStore) {
    // Ends only when both name fields are empty. A store with a display name but no source
    // reference goes on to the writer and fails the document.
    if (mxcWbxmlInlineLength(ds.sourceRef) == 0 && mxcWbxmlInlineLength(ds.displayName) == 0) break;
    TRY(mxcWbxmlEncoderDevinfDataStore(e, ds));
  }
  TRY(mxcWbxmlEncoderDevinfCtCap(e, d->ctCap));
  TRY(forEach<DevinfExt>(d->ext, [&](DevinfExt* x) { return mxcWbxmlEncoderDevinfExt(e, x); }));
  return mxcWbxmlEncoderWriteEnd(e);
}

static MXC_ERROR devinf12Body(E* e, Devinf12* d) {
  TRY(devinfHead(e, d));
  for (const auto& ds : d->dataStore) {
    // Here an empty source reference alone ends the array, so a store with only a display name
    // stops the loop without an error. Content capabilities are written inside each store, not
    // after them as in 1.1.
    if (mxcWbxmlInlineLength(ds.sourceRef) == 0) break;
    TRY(mxcWbxmlEncoderDevinfDataStore12(e, ds));
  }
  TRY(forEach<DevinfExt>(d->ext, [&](DevinfExt* x) { return mxcWbxmlEncoderDevinfExt(e, x); }));
  return mxcWbxmlEncoderWriteEnd(e);
}

// Writes a DevInf document with a private encoder; frees the record on every path.
template <typename Doc>
static MXC_ERROR encodeDevinf(Doc* d, bool valid, uint32_t publicId, const char* dtd,
                              MXC_ERROR (*body)(E*, Doc*), void (*freeFn)(void*), uint8_t** data,
                              uint32_t* length) {
  MXC_ERROR rc = MXC_OK;
  E* e = nullptr;
  if (!valid) rc = kMissing;
  // User and version are not used on this path, since the body functions take their data from the
  // record and call no slots. The public id and DTD come from the caller instead.
  if (rc == MXC_OK) rc = mxcWbxmlEncoderStructCreate(&e, nullptr, 1);
  if (rc == MXC_OK) rc = mxcWbxmlEncoderStructInit(e);
  if (rc == MXC_OK) rc = mxcWbxmlEncoderWbxmlHeader(e, WBXML_VERSION_12, publicId, WBXML_CHARSET_UTF8, dtd);
  if (rc == MXC_OK) rc = body(e, d);
  // Output pointers are checked only after encoding; a null one turns success into an error before
  // anything is allocated.
  if (rc == MXC_OK && (data == nullptr || length == nullptr)) rc = MXC_ERROR_WBXML_NO_BUFFER;
  if (rc == MXC_OK) {
    uint32_t n = mxcWbxmlEncoderGetSize(e);
    // One zeroed byte follows the document and is not counted in the length. The caller owns this
    // block and releases it with free; on failure its two outputs are not written.
    auto* out = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    if (out == nullptr) {
      rc = MXC_ERR_BUFFER_NO_MEMORY;
    } else {
      std::memcpy(out, mxcBufferGetData(e->buffer, 0), n);
      *data = out;
      *length = n;
    }
  }
  mxcErrorLog(rc);
  mxcWbxmlEncoderStructDelete(e);
  freeFn(d);
  return rc;
}

// Takes ownership of the record, which is freed whether or not encoding succeeds, so the caller
// must not use it afterwards. Null text fields outside this check are simply left out of the
// document.
MXC_ERROR mxcWbxmlEncoderDevinf(Devinf11* d, uint8_t** data, uint32_t* length) {
  SYNCML_TRACE();
  bool valid = d != nullptr && d->verDTD && d->devID && d->devTyp &&
               mxcWbxmlInlineLength(d->dataStore[0].sourceRef) > 0;
  return encodeDevinf<Devinf11>(d, valid, WBXML_PUBLIC_ID_DEVINF11, kDevinf11Dtd, devinf11Body,
                                mxcWbxmlDeleteDevinf11, data, length);
}

MXC_ERROR mxcWbxmlEncoderDevinf12(Devinf12* d, uint8_t** data, uint32_t* length) {
  SYNCML_TRACE();
  // DevInf 1.2 also requires manufacturer, model, firmware and hardware version; OEM and software
  // version stay optional.
  bool valid = d != nullptr && d->verDTD && d->devID && d->devTyp && d->man && d->mod && d->fwV &&
               d->hwV && mxcWbxmlInlineLength(d->dataStore[0].sourceRef) > 0;
  return encodeDevinf<Devinf12>(d, valid, kDevinf12PublicId, kDevinf12Dtd, devinf12Body,
                                mxcWbxmlDeleteDevinf12, data, length);
}
