/*
 * Decodes one WBXML-encoded SyncML message from the decoder's buffer and reports it through
 * callbacks. The entry point reads the document header and string table, checks the protocol
 * version, then descends the element tree, where a shared loop peeks at the next tag and picks
 * that child's decoder. The helpers share a cursor and tag flags, which must be read before a
 * nested element overwrites them. Command records are freed right after their callback returns.
 * Create the decoder, load a message, then run it; a failure stops the walk but does not undo
 * earlier callbacks.
 */
#include "syncml_decoder.h"

#include <cstdlib>
#include <cstring>

#include "mxc_error.h"
#include "syncml_log.h"
#include "syncml_wbxml_tokens.h"

namespace {

using D = WbxmlDecoder;

// This array and the next are indexed by the decoder's version minus one, so version 3 picks entry
// 2, the SyncML 1.2 name and its public id. Their order must stay in step, and a new entry also
// means widening the 1 to 3 range check in mxcWbxmlDecoder.
constexpr const char* kSyncmlDtd[] = {
    "-//SYNCML//DTD SyncML 1.0//EN",
    "-//SYNCML//DTD SyncML 1.1//EN",
    "-//SYNCML//DTD SyncML 1.2//EN",
};
constexpr uint32_t kSyncmlPublicId[] = {WBXML_PUBLIC_ID_SYNCML10, WBXML_PUBLIC_ID_SYNCML11,
                                        WBXML_PUBLIC_ID_SYNCML12};

uint32_t inputSize(const D* d) { return mxcBufferGetSize(d->buffer); }
const uint8_t* inputData(const D* d) { return mxcBufferGetData(d->buffer, 0); }
// Relies on the cursor staying at or before the end of the buffer. The subtraction is unsigned, so
// a cursor one past the end would give about four billion bytes left and the length checks built
// on it would pass. Code that moves the cursor forward must check the size first.
uint32_t bytesLeft(const D* d) { return inputSize(d) - d->cursor; }

// Undoes a one-byte read so that another reader can take the same byte again. Call it right after
// a successful read, before anything else has moved the cursor.
void putBack(D* d) {
  if (d->cursor > 0) --d->cursor;
}

// Keeps the recursion of the element decoders bounded: containers nest in each other and
// Filter -> Field -> Item -> Target -> Filter recurses.
struct DepthGuard {
  // The level is counted before the limit is checked and given back in the destructor, so each
  // return path of a decoder, the too-deep one included, leaves the count balanced.
  explicit DepthGuard(D* dec) : d(dec) { ++d->depth; }
  ~DepthGuard() { --d->depth; }
  // With a limit of N, N nested levels pass and level N+1 is refused. Callers report this as an
  // unknown tag and stop before reading the element.
  bool tooDeep() const { return d->depth > kWbxmlDecoderMaxDepth; }
  D* d;
};

// Takes ownership of value and frees the string it replaces. A null value, which an empty or
// failed element gives, leaves the field as it was, so an empty repeat does not clear an earlier
// text.
void replaceText(char** field, char* value) {
  if (value == nullptr) return;
  std::free(*field);
  *field = value;
}

template <typename R>
void replaceRecord(R** field, R* value, void (*freeFn)(void*)) {
  if (value == nullptr) return;
  // On the first child *field is still null from calloc, so freeFn has to accept null. The new
  // record replaces the old one whole; their fields are not merged.
  freeFn(*field);
  *field = value;
}

// Appends an owned element, creating the list on first use; the element is freed with
// freeFn when it cannot be stored.
MXC_ERROR appendOwned(ListInfo** list, void* element, void (*freeFn)(void*)) {
  // An empty element yields no value and adds no entry, so a list can be shorter than the number
  // of elements in the message.
  if (element == nullptr) return MXC_OK;
  if (*list == nullptr && mxcListCreate(list, nullptr) != MXC_OK) {
    freeFn(element);
    return MXC_ERROR_WBXML_NO_MEMORY;
  }
  // A list created just above stays in *list even if this append fails; it then belongs to the
  // record that holds the field.
  if (mxcListAppend(*list, element) != MXC_OK) {
    freeFn(element);
    return MXC_ERROR_WBXML_NO_MEMORY;
  }
  return MXC_OK;
}

// Frees a block that owns nothing else: a text entry of a list, and also a BodyRecord, which holds
// just a number.
void freeText(void* text) { std::free(text); }

}  // namespace

// The base of the other readers. At the end of the buffer it returns false and leaves both the
// cursor and *byte alone, so a caller can turn a short message into MXC_ERROR_WBXML_BAD_INPUT.
static bool mxcWbxmlDecoderBufferReadByte(D* d, uint8_t* byte) {
  if (d->cursor >= inputSize(d)) return false;
  *byte = inputData(d)[d->cursor++];
  return true;
}

uint32_t mxcWbxmlDecoderGetPosition(const D* d) { return d->cursor; }

// Reads a WBXML multi-byte integer: seven value bits per byte, high group first, with the top bit
// set on each byte but the last. For example 0x81 0x20 gives (1 << 7) | 0x20 = 160. On failure
// *value is not written, but the cursor stays past the bytes already read.
bool mxcWbxmlDecoderReadMbUint32(D* d, uint32_t* value) {
  // Wider than the result so that an overflow in the fifth group shows: 0x8F 0xFF 0xFF 0xFF 0x7F
  // gives 0xFFFFFFFF and passes, while 0x90 0x80 0x80 0x80 0x00 gives 0x100000000 and is refused.
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b;
    if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return false;
    v = (v << 7) | (b & 0x7F);
    // Five 7-bit groups hold 35 bits: anything above 32 bits is malformed, not wrapped.
    if (v > 0xFFFFFFFFull) return false;
    if ((b & 0x80) == 0) {
      *value = static_cast<uint32_t>(v);
      return true;
    }
  }
  // The fifth byte still had its continuation bit set, and a 32-bit value has no sixth group.
  return false;
}

// Looks at the next tag without moving the cursor or touching the flags. The mask drops the
// content and attribute bits, so 0x4B and 0x0B both come out as 0x0B and a switch on the result
// matches either form.
static MXC_ERROR mxcWbxmlDecoderPeekTag(D* d, uint8_t* tag) {
  if (d->cursor >= inputSize(d)) return MXC_ERROR_WBXML_BAD_INPUT;
  *tag = inputData(d)[d->cursor] & 0x3F;
  return MXC_OK;
}

// Takes the tag byte and splits it: the low six bits are the token, the two bits above them go to
// the flags. The flags describe the last tag read here, so a caller must test contentFlag before
// it decodes a child.
static MXC_ERROR mxcWbxmlDecoderReadTag(D* d, uint8_t* tag) {
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
  d->contentFlag = b & WBXML_TAG_CONTENT;
  d->attributeFlag = b > 0x7F ? 1 : 0;
  *tag = b & 0x3F;
  return MXC_OK;
}

// Reads a marker element such as NoResp or Final, whose presence is its value, and sets *flag to
// 1. The whole byte is compared, not the masked token, so a marker that carries the content or
// attribute bit fails as an unknown tag.
static MXC_ERROR mxcWbxmlDecoderExpectTag(D* d, uint8_t token, uint32_t* flag) {
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
  if (b != token) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  *flag = 1;
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderSkipToEnd(D* d) {
  uint8_t b;
  while (mxcWbxmlDecoderBufferReadByte(d, &b)) {
    if (b == 0x80 || b == WBXML_LITERAL || b == WBXML_END) return MXC_OK;
  }
  return MXC_ERROR_WBXML_BAD_INPUT;
}

// Consumes the switch token and the page number after it. The page is not remembered: which set of
// tokens applies follows from the decoder that is running, not from any stored state.
static MXC_ERROR mxcWbxmlDecoderSwitchPagePair(D* d) {
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b) || !mxcWbxmlDecoderBufferReadByte(d, &b))
    return MXC_ERROR_WBXML_BAD_INPUT;
  return MXC_OK;
}

// Opens an element: takes its tag, checks it against the expected token and leaves contentFlag for
// the caller, who must return without looking for children or END when it is zero. A mismatch has
// already consumed the byte, so the tag cannot be tried again as another element.
static MXC_ERROR mxcWbxmlDecoderElementStart(D* d, uint8_t token) {
  uint8_t tag;
  MXC_ERROR rc = mxcWbxmlDecoderReadTag(d, &tag);
  if (rc != MXC_OK) return rc;
  if (tag != token) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  if (!d->contentFlag && d->cursor < inputSize(d) && inputData(d)[d->cursor] == WBXML_END) {
    // Some peers close an empty element with an END of its own.
    uint8_t b;
    if (!mxcWbxmlDecoderBufferReadByte(d, &b)) {
      __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                          "ERROR : mxcWbxmlDecoderBufferReadByte");
      return MXC_ERROR_WBXML_BAD_INPUT;
    }
  }
  if (d->attributeFlag) return mxcWbxmlDecoderSkipToEnd(d);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderReadStrI(D* d, char** out) {
  const uint8_t* at = inputData(d) + d->cursor;
  // The search stops at the end of the buffer, so a string without a NUL is refused and the cursor
  // stays put. For "abc" n is 3: four bytes are copied, the NUL included, and the cursor moves by
  // four.
  const void* nul = std::memchr(at, 0, bytesLeft(d));
  if (nul == nullptr) return MXC_ERROR_WBXML_BAD_INPUT;
  size_t n = static_cast<const uint8_t*>(nul) - at;
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  std::memcpy(text, at, n + 1);
  d->cursor += static_cast<uint32_t>(n + 1);
  *out = text;
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderReadStrT(D* d, char** out) {
  uint32_t offset;
  if (!mxcWbxmlDecoderReadMbUint32(d, &offset)) return MXC_ERROR_WBXML_BAD_INPUT;
  // The offset must lie before the table's last byte: with a length of 10, offsets 0 to 8 pass and
  // 9 is refused. Comparing in 64 bits keeps an offset above INT32_MAX from turning negative. A
  // length of 0 or -1 refuses any reference.
  if (d->stringTable == nullptr || d->stringTableLength <= 0 ||
      static_cast<int64_t>(offset) >= static_cast<int64_t>(d->stringTableLength) - 1)
    return MXC_ERROR_WBXML_BAD_INPUT;
  // The table copy is NUL-terminated at its length, so this stays inside it.
  char* text = strdup(d->stringTable + offset);
  if (text == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  *out = text;
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderReadOpaque(D* d, char** out, uint32_t* length) {
  uint32_t n;
  if (!mxcWbxmlDecoderReadMbUint32(d, &n)) return MXC_ERROR_WBXML_BAD_INPUT;
  // The length is the sender's own claim, so it is checked against the remaining input before it
  // sizes the allocation and the copy.
  if (n > bytesLeft(d)) return MXC_ERROR_WBXML_BAD_INPUT;
  // The extra zero byte lets the data be read as a C string too, and a length of 0 still gives a
  // non-null block. *length does not count it.
  char* bytes = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
  if (bytes == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  if (n) std::memcpy(bytes, inputData(d) + d->cursor, n);
  d->cursor += n;
  *out = bytes;
  *length = n;
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderContent(D* d, char** out);

static MXC_ERROR mxcWbxmlDecoderSkipElement(D* d) {
  // Skips one element with its whole subtree by counting open elements instead of recursing per
  // level. For a tag with content that holds one empty tag and then END, depth goes 0, 1, 1, 0,
  // and the last step ends the skip.
  uint32_t depth = 0;
  uint8_t b;
  for (;;) {
    if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
    bool done = false;
    if (b == WBXML_SWITCH_PAGE) {
      // The page byte must be taken together with its token: its value could equal END or a tag
      // and would upset the depth count.
      if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
    } else if (b == WBXML_END) {
      if (depth == 0) {  // nothing left to skip: this END belongs to the caller
        // Reached for an element that has the content bit but nothing inside. The caller then
        // finds the END where it expects it.
        putBack(d);
        return MXC_OK;
      }
      done = --depth == 0;
    } else if (b == WBXML_STR_I || b == WBXML_STR_T || b == WBXML_OPAQUE) {
      // Text has to be consumed as a unit, since its bytes could look like tags.
      // mxcWbxmlDecoderContent handles these three tokens itself and does not come back here for
      // them, so this recursion goes no deeper.
      putBack(d);
      char* text = nullptr;
      MXC_ERROR rc = mxcWbxmlDecoderContent(d, &text);
      std::free(text);
      if (rc != MXC_OK) return rc;
    } else {
      if (b & WBXML_TAG_ATTRS) {
        MXC_ERROR rc = mxcWbxmlDecoderSkipToEnd(d);
        if (rc != MXC_OK) return rc;
      }
      // The content bit promises an END for this element, so one more level is open.
      if (b & WBXML_TAG_CONTENT) ++depth;
      else done = depth == 0;  // an empty element is a whole element by itself
    }
    if (done) {
      // Page switches that follow the skipped element are taken along with it, because callers
      // expect the enclosing END to come next.
      while (d->cursor + 1 < inputSize(d) && inputData(d)[d->cursor] == WBXML_SWITCH_PAGE)
        d->cursor += 2;
      // The enclosing element still needs its END, so running out of input here is an error.
      if (d->cursor >= inputSize(d)) return MXC_ERROR_WBXML_BAD_INPUT;
      return MXC_OK;
    }
  }
}

// A text may come in several pieces (an encoder with a string table writes a table
// reference followed by inline text): pieces that follow the first are joined to it.
static MXC_ERROR joinTextPieces(D* d, char** text) {
  while (d->cursor < inputSize(d)) {
    uint8_t b = inputData(d)[d->cursor];
    // An opaque block ends the run just as a tag does; the caller then meets it where it wants END
    // and fails.
    if (b != WBXML_STR_I && b != WBXML_STR_T) return MXC_OK;
    ++d->cursor;
    char* piece = nullptr;
    MXC_ERROR rc = b == WBXML_STR_I ? mxcWbxmlDecoderReadStrI(d, &piece)
                                    : mxcWbxmlDecoderReadStrT(d, &piece);
    // On this return and the one below, *text is still valid and still the caller's to free:
    // realloc leaves the old block alone when it fails.
    if (rc != MXC_OK) return rc;
    // For "Hel" and "lo" a is 3 and n is 2: six bytes are allocated and three are copied, so the
    // NUL of the second piece ends the result.
    size_t a = std::strlen(*text), n = std::strlen(piece);
    char* joined = static_cast<char*>(std::realloc(*text, a + n + 1));
    if (joined == nullptr) {
      std::free(piece);
      return MXC_ERROR_WBXML_NO_MEMORY;
    }
    std::memcpy(joined + a, piece, n + 1);
    std::free(piece);
    *text = joined;
  }
  return MXC_OK;
}

static MXC_ERROR readText(D* d, uint8_t token, char** out) {
  char* text = nullptr;
  // The caller has already read the string token and passes it in to say which reader applies.
  MXC_ERROR rc = token == WBXML_STR_I ? mxcWbxmlDecoderReadStrI(d, &text)
                                      : mxcWbxmlDecoderReadStrT(d, &text);
  if (rc == MXC_OK) rc = joinTextPieces(d, &text);
  // The first piece may be held here although a later one failed, so it is freed and *out stays
  // untouched.
  if (rc != MXC_OK) {
    std::free(text);
    return rc;
  }
  *out = text;
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderContent(D* d, char** out) {
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
  switch (b) {
    case WBXML_STR_I:
    case WBXML_STR_T:
      return readText(d, b, out);
    case WBXML_OPAQUE: {
      uint32_t length;
      // The length is dropped because a text field takes the block as a NUL-terminated string.
      // mxcWbxmlDecoderPcdata reads opaque data itself, since it keeps the length.
      return mxcWbxmlDecoderReadOpaque(d, out, &length);
    }
    default:
      // Markup in place of text is skipped and reported as success with *out untouched, so callers
      // must start from a null pointer. An END is put back by the skip as well, which is how an
      // element with the content bit and no content yields a null text.
      putBack(d);
      return mxcWbxmlDecoderSkipElement(d);
  }
}

// Closes an element that takes a single content item. Anything left over, such as a second child,
// fails as an unknown tag.
static MXC_ERROR mxcWbxmlDecoderExpectEnd(D* d) {
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
  if (b != WBXML_END) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  return MXC_OK;
}

// Decodes a leaf element: start tag, one content item, END. *out is written after the END has been
// read, so a half-read element hands out nothing and its text is freed here. Success alone does
// not mean there is a text: an element without content leaves *out as the caller set it.
static MXC_ERROR mxcWbxmlDecoderElement(D* d, uint8_t token, char** out) {
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, token);
  if (rc != MXC_OK || !d->contentFlag) return rc;
  char* text = nullptr;
  rc = mxcWbxmlDecoderContent(d, &text);
  if (rc == MXC_OK) rc = mxcWbxmlDecoderExpectEnd(d);
  if (rc != MXC_OK) {
    std::free(text);
    return rc;
  }
  *out = text;
  return MXC_OK;
}

// One text child into a field: a repeated child replaces the earlier value.
static MXC_ERROR textChild(D* d, uint8_t token, char** field) {
  // The text is still null after a failure, so replaceText changes nothing and the error goes up
  // with the old value in place.
  char* text = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderElement(d, token, &text);
  replaceText(field, text);
  return rc;
}

// One repeated text child appended to a list.
static MXC_ERROR listTextChild(D* d, uint8_t token, ListInfo** list) {
  // The list takes over the string. An element without text passes null on, and appendOwned then
  // adds nothing.
  char* text = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderElement(d, token, &text);
  if (rc != MXC_OK) return rc;
  return appendOwned(list, text, freeText);
}

[[maybe_unused]] static MXC_ERROR mxcWbxmlDecoderElesList(D* d, ListInfo** list, uint8_t token) {
  uint8_t tag;
  while (mxcWbxmlDecoderPeekTag(d, &tag) == MXC_OK && tag == token) {
    MXC_ERROR rc = listTextChild(d, token, list);
    if (rc != MXC_OK) return rc;
  }
  return MXC_OK;
}

// The common loop of every element decoder. child(record, tag) decodes one child into the
// record and returns MXC_ERROR_WBXML_UNKNOWN_TAG for a token the element does not take.
// On END the finished record is handed out through *out; on failure it is freed.
template <typename R, typename Child>
static MXC_ERROR decodeRecord(D* d, uint8_t token, bool switchPageAllowed, void (*freeFn)(void*),
                              R** out, Child child, void (*onStart)(D*, R*) = nullptr) {
  // The guard lives until the record is complete, so depth counts the guarded elements that are
  // open at this moment.
  DepthGuard guard(d);
  if (guard.tooDeep()) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, token);
  // An element without content is a success with *out left alone: callers have to check the record
  // pointer as well as the result code.
  if (rc != MXC_OK || !d->contentFlag) return rc;
  // Zeroed memory lets the field helpers free and replace without a first-time case, and lets
  // freeFn clean up a record that was filled half way.
  R* r = static_cast<R*>(std::calloc(1, sizeof(R)));
  if (r == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  if (onStart) onStart(d, r);
  for (;;) {
    uint8_t tag;
    // Peeking leaves the tag byte for the child decoder, which reads it again to check the token
    // and, for most elements, set the flags. A child that succeeds must consume at least its own
    // tag, or this loop would not advance.
    rc = mxcWbxmlDecoderPeekTag(d, &tag);
    if (rc != MXC_OK) break;
    SYNCML_LOG("Tag Code = %x", tag);
    if (tag == WBXML_END) {
      ++d->cursor;
      *out = r;
      return MXC_OK;
    }
    // Where switches are not allowed the token goes to child instead, which refuses it as an
    // unknown tag.
    if (tag == WBXML_SWITCH_PAGE && switchPageAllowed) {
      rc = mxcWbxmlDecoderSwitchPagePair(d);
    } else {
      rc = child(r, tag);
    }
    if (rc != MXC_OK) break;
  }
  // The partly filled record is released here and *out is not written, so callers have nothing to
  // free after an error.
  freeFn(r);
  return rc;
}

// ---- MetInf ----

static MXC_ERROR mxcWbxmlDecoderAnchor(D* d, MetaAnchor** out) {
  SYNCML_TRACE();
  // An Anchor sits in content that is already on the MetInf page, so no page switch is accepted
  // among its children. The same holds for Mem.
  return decodeRecord<MetaAnchor>(d, MET_ANCHOR, false, mxcWbxmlDeleteMetaAnchor, out,
                                  [d](MetaAnchor* r, uint8_t tag) -> MXC_ERROR {
                                    switch (tag) {
                                      case MET_LAST: return textChild(d, tag, &r->last);
                                      case MET_NEXT: return textChild(d, tag, &r->next);
                                      default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                    }
                                  });
}

static MXC_ERROR mxcWbxmlDecoderMem(D* d, MetaMem** out) {
  SYNCML_TRACE();
  return decodeRecord<MetaMem>(d, MET_MEM, false, mxcWbxmlDeleteMetaMem, out,
                               [d](MetaMem* r, uint8_t tag) -> MXC_ERROR {
                                 switch (tag) {
                                   case MET_SHAREDMEM: return textChild(d, tag, &r->sharedMem);
                                   case MET_FREEMEM: return textChild(d, tag, &r->freeMem);
                                   case MET_FREEID: return textChild(d, tag, &r->freeId);
                                   default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                 }
                               });
}

static MXC_ERROR mxcWbxmlDecoderMeta(D* d, Meta** out) {
  SYNCML_TRACE();
  // Meta does not go through decodeRecord because the page switch right after its tag has to be
  // checked before any record exists. The depth limit, the release on failure and the untouched
  // *out for an element without content work as they do there.
  DepthGuard guard(d);
  if (guard.tooDeep()) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, SML_META);
  if (rc != MXC_OK || !d->contentFlag) return rc;
  // The MetInf children live on code page 1: the Meta tag must switch to it at once.
  uint8_t sw, page;
  if (!mxcWbxmlDecoderBufferReadByte(d, &sw) || !mxcWbxmlDecoderBufferReadByte(d, &page))
    return MXC_ERROR_WBXML_BAD_INPUT;
  if (sw != WBXML_SWITCH_PAGE || page != WBXML_PAGE_METINF) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  Meta* r = static_cast<Meta*>(std::calloc(1, sizeof(Meta)));
  if (r == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  for (;;) {
    uint8_t tag;
    rc = mxcWbxmlDecoderPeekTag(d, &tag);
    if (rc != MXC_OK) break;
    SYNCML_LOG("Tag Code = %x", tag);
    if (tag == WBXML_END) {
      ++d->cursor;
      *out = r;
      return MXC_OK;
    }
    switch (tag) {
      // Further switches are accepted anywhere among the children, for instance the return to the
      // outer page before END.
      case WBXML_SWITCH_PAGE: rc = mxcWbxmlDecoderSwitchPagePair(d); break;
      case MET_TYPE: rc = textChild(d, tag, &r->type); break;
      case MET_FORMAT: rc = textChild(d, tag, &r->format); break;
      case MET_MARK: rc = textChild(d, tag, &r->mark); break;
      case MET_SIZE: rc = textChild(d, tag, &r->size); break;
      case MET_NEXTNONCE: rc = textChild(d, tag, &r->nextNonce); break;
      case MET_VERSION: rc = textChild(d, tag, &r->version); break;
      case MET_MAXMSGSIZE: rc = textChild(d, tag, &r->maxMsgSize); break;
      case MET_MAXOBJSIZE: rc = textChild(d, tag, &r->maxObjSize); break;
      case MET_EMI: rc = textChild(d, tag, &r->emi); break;
      case MET_MEM: {
        MetaMem* m = nullptr;
        rc = mxcWbxmlDecoderMem(d, &m);
        // After a failure m is still null, so an earlier Mem stays in the record and rc ends the
        // loop.
        replaceRecord(&r->mem, m, mxcWbxmlDeleteMetaMem);
        break;
      }
      case MET_ANCHOR: {
        MetaAnchor* a = nullptr;
        rc = mxcWbxmlDecoderAnchor(d, &a);
        replaceRecord(&r->anchor, a, mxcWbxmlDeleteMetaAnchor);
        break;
      }
      default: rc = MXC_ERROR_WBXML_UNKNOWN_TAG; break;
    }
    if (rc != MXC_OK) break;
  }
  mxcWbxmlDeleteMeta(r);
  return rc;
}

// ---- SyncML building blocks ----

static MXC_ERROR mxcWbxmlDecoderItem(D* d, Item** out);
// Declared ahead because the element decoders form a cycle. One round through it costs four levels
// of DepthGuard: Target, Filter, the Field or Record wrapper, and Item.
static MXC_ERROR mxcWbxmlDecoderFilter(D* d, Filter** out);

// Shows the pattern of the record helpers named after a child: decode into a local that starts
// null, then swap it into the field. Failure and an empty element both leave the local null, so
// the field changes just when a full record was read.
static MXC_ERROR metaChild(D* d, Meta** field) {
  Meta* m = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderMeta(d, &m);
  replaceRecord(field, m, mxcWbxmlDeleteMeta);
  return rc;
}

static MXC_ERROR mxcWbxmlDecoderSource(D* d, Source** out) {
  SYNCML_TRACE();
  return decodeRecord<Source>(d, SML_SOURCE, false, mxcWbxmlDeleteSource, out,
                              [d](Source* r, uint8_t tag) -> MXC_ERROR {
                                switch (tag) {
                                  case SML_LOCURI: return textChild(d, tag, &r->locURI);
                                  case SML_LOCNAME: return textChild(d, tag, &r->locName);
                                  default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                }
                              });
}

static MXC_ERROR mxcWbxmlDecoderTarget(D* d, Target** out) {
  SYNCML_TRACE();
  return decodeRecord<Target>(d, SML_TARGET, false, mxcWbxmlDeleteTarget, out,
                              [d](Target* r, uint8_t tag) -> MXC_ERROR {
                                switch (tag) {
                                  case SML_LOCURI: return textChild(d, tag, &r->locURI);
                                  case SML_LOCNAME: return textChild(d, tag, &r->locName);
                                  case SML_FILTER: {
                                    Filter* f = nullptr;
                                    // This is where the nesting can start again, so a limit error
                                    // from a deep Filter comes back through rc and unwinds each
                                    // open record on the way.
                                    MXC_ERROR rc = mxcWbxmlDecoderFilter(d, &f);
                                    replaceRecord(&r->filter, f, mxcWbxmlDeleteFilter);
                                    return rc;
                                  }
                                  default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                }
                              });
}

static MXC_ERROR sourceChild(D* d, Source** field) {
  Source* s = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderSource(d, &s);
  replaceRecord(field, s, mxcWbxmlDeleteSource);
  return rc;
}

static MXC_ERROR targetChild(D* d, Target** field) {
  Target* t = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderTarget(d, &t);
  replaceRecord(field, t, mxcWbxmlDeleteTarget);
  return rc;
}

// SourceParent and TargetParent: only their LocURI is kept.
struct ParentRecord {
  char* locURI;
};
static void freeParent(void* record) {
  auto* r = static_cast<ParentRecord*>(record);
  if (r == nullptr) return;
  std::free(r->locURI);
  std::free(r);
}

static MXC_ERROR decodeParent(D* d, uint8_t token, char** field) {
  ParentRecord* p = nullptr;
  MXC_ERROR rc = decodeRecord<ParentRecord>(d, token, false, freeParent, &p,
                                            [d](ParentRecord* r, uint8_t tag) -> MXC_ERROR {
                                              if (tag != SML_LOCURI)
                                                return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                              return textChild(d, tag, &r->locURI);
                                            });
  // The record is null for an empty or failed element. When it exists but holds no LocURI,
  // replaceText gets null and the field keeps its earlier value.
  if (p != nullptr) {
    replaceText(field, p->locURI);
    // The string now belongs to *field; clearing the pointer keeps freeParent from freeing it as
    // well.
    p->locURI = nullptr;
    freeParent(p);
  }
  return rc;
}

static MXC_ERROR mxcWbxmlDecoderSourceParent(D* d, char** field) {
  SYNCML_TRACE();
  return decodeParent(d, SML_SOURCEPARENT, field);
}

static MXC_ERROR mxcWbxmlDecoderTargetParent(D* d, char** field) {
  SYNCML_TRACE();
  return decodeParent(d, SML_TARGETPARENT, field);
}

static MXC_ERROR mxcWbxmlDecoderCred(D* d, Cred** out) {
  SYNCML_TRACE();
  // Page switches are allowed here because the Meta child moves to the MetInf page, and the switch
  // back may come after Meta's END, among the children of Cred.
  return decodeRecord<Cred>(d, SML_CRED, true, mxcWbxmlDeleteCred, out,
                            [d](Cred* r, uint8_t tag) -> MXC_ERROR {
                              switch (tag) {
                                case SML_DATA: return textChild(d, tag, &r->data);
                                case SML_META: return metaChild(d, &r->meta);
                                default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                              }
                            });
}

static MXC_ERROR credChild(D* d, Cred** field) {
  Cred* c = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderCred(d, &c);
  replaceRecord(field, c, mxcWbxmlDeleteCred);
  return rc;
}

// Chal holds exactly one Meta.
static MXC_ERROR mxcWbxmlDecoderChal(D* d, Meta** field) {
  SYNCML_TRACE();
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, SML_CHAL);
  if (rc != MXC_OK || !d->contentFlag) return rc;
  Meta* m = nullptr;
  rc = mxcWbxmlDecoderMeta(d, &m);
  // There is no child loop here, so END must come straight after the Meta. A switch back to the
  // outer page has to come inside the Meta, before its own END.
  if (rc == MXC_OK) rc = mxcWbxmlDecoderExpectEnd(d);
  if (rc != MXC_OK) {
    mxcWbxmlDeleteMeta(m);
    return rc;
  }
  replaceRecord(field, m, mxcWbxmlDeleteMeta);
  return MXC_OK;
}

// Chooses by the first content byte: strings and opaque blocks become a value, MetInf content
// leaves none, and other markup is recorded by its kind alone. The value reaches *field after the
// closing END has been read, so a broken Data does not replace an earlier one.
static MXC_ERROR mxcWbxmlDecoderPcdata(D* d, Pcdata** field) {
  SYNCML_TRACE();
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, SML_DATA);
  if (rc != MXC_OK || !d->contentFlag) return rc;
  uint8_t b;
  if (!mxcWbxmlDecoderBufferReadByte(d, &b)) return MXC_ERROR_WBXML_BAD_INPUT;
  Pcdata* value = nullptr;
  switch (b) {
    case WBXML_END:
      // A Data with the content bit and no content: this END closes the Data itself.
      return MXC_OK;
    case WBXML_STR_I:
    case WBXML_STR_T: {
      char* text = nullptr;
      rc = readText(d, b, &text);
      if (rc != MXC_OK) return rc;
      // The text is released on the next line, so the new value must not keep this pointer.
      value = mxcWbxmlPcdataCreate(text);
      std::free(text);
      if (value == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
      break;
    }
    case WBXML_OPAQUE: {
      char* bytes = nullptr;
      uint32_t length = 0;
      rc = mxcWbxmlDecoderReadOpaque(d, &bytes, &length);
      if (rc != MXC_OK) return rc;
      value = static_cast<Pcdata*>(std::calloc(1, sizeof(Pcdata)));
      if (value == nullptr) {
        std::free(bytes);
        return MXC_ERROR_WBXML_NO_MEMORY;
      }
      // The block moves into the value without another copy. Its length leaves out the extra zero
      // byte, so data with zero bytes inside keeps its true size.
      value->data = bytes;
      value->length = length;
      value->kind = MXC_PCDATA_OPAQUE;
      break;
    }
    case WBXML_SWITCH_PAGE: {
      uint8_t page;
      if (!mxcWbxmlDecoderBufferReadByte(d, &page)) return MXC_ERROR_WBXML_BAD_INPUT;
      if (page == WBXML_PAGE_METINF) {
        // A MetInf value (Anchor, MaxObjSize, Mem) inside Data: read and dropped.
        uint8_t tag;
        // Each of the three elements may be missing, but they must come in the order tested here,
        // since the tests run once from top to bottom and peek again after a match. An Anchor that
        // follows a Mem is left for mxcWbxmlDecoderExpectEnd, which refuses it.
        if ((rc = mxcWbxmlDecoderPeekTag(d, &tag)) != MXC_OK) return rc;
        if (tag == MET_ANCHOR) {
          MetaAnchor* a = nullptr;
          rc = mxcWbxmlDecoderAnchor(d, &a);
          mxcWbxmlDeleteMetaAnchor(a);
          if (rc != MXC_OK) return rc;
          if ((rc = mxcWbxmlDecoderPeekTag(d, &tag)) != MXC_OK) return rc;
        }
        if (tag == MET_MAXOBJSIZE) {
          char* text = nullptr;
          rc = mxcWbxmlDecoderElement(d, MET_MAXOBJSIZE, &text);
          std::free(text);
          if (rc != MXC_OK) return rc;
          if ((rc = mxcWbxmlDecoderPeekTag(d, &tag)) != MXC_OK) return rc;
        }
        if (tag == MET_MEM) {
          MetaMem* m = nullptr;
          rc = mxcWbxmlDecoderMem(d, &m);
          mxcWbxmlDeleteMetaMem(m);
          if (rc != MXC_OK) return rc;
        }
        // The sender may return to the outer page before it closes Data. The switch is consumed
        // here because mxcWbxmlDecoderExpectEnd does not take one.
        if (d->cursor < inputSize(d) && inputData(d)[d->cursor] == WBXML_SWITCH_PAGE) {
          if ((rc = mxcWbxmlDecoderSwitchPagePair(d)) != MXC_OK) return rc;
        }
      }
      break;
    }
    default: {
      // The tag goes back so that the skip sees the element from its start. One element is
      // skipped, so a second sibling fails at the END check below. Data and length stay zero in
      // the record made afterwards.
      putBack(d);
      rc = mxcWbxmlDecoderSkipElement(d);
      if (rc != MXC_OK) return rc;
      value = static_cast<Pcdata*>(std::calloc(1, sizeof(Pcdata)));
      if (value == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
      value->kind = MXC_PCDATA_EXTENSION;
      break;
    }
  }
  // The cases that get here have consumed the content but not the END of Data; the one case that
  // took the END has returned already.
  rc = mxcWbxmlDecoderExpectEnd(d);
  if (rc != MXC_OK) {
    mxcWbxmlDeletePcdata(value);
    return rc;
  }
  // No value was made when the content was just a page switch or dropped MetInf elements; an
  // earlier Data then stays.
  if (value != nullptr) {
    mxcWbxmlDeletePcdata(*field);
    *field = value;
  }
  return MXC_OK;
}

// Field and Record of a Filter: one Item inside.
static MXC_ERROR decodeItemWrapper(D* d, uint8_t token, Item** field) {
  // The wrapper has no record and so no decodeRecord guard; it counts its own level.
  DepthGuard guard(d);
  if (guard.tooDeep()) return MXC_ERROR_WBXML_UNKNOWN_TAG;
  MXC_ERROR rc = mxcWbxmlDecoderElementStart(d, token);
  if (rc != MXC_OK || !d->contentFlag) return rc;
  Item* item = nullptr;
  rc = mxcWbxmlDecoderItem(d, &item);
  if (rc == MXC_OK) rc = mxcWbxmlDecoderExpectEnd(d);
  // The item may be complete when the END is missing. It is still local at this point and has to
  // be freed here.
  if (rc != MXC_OK) {
    mxcWbxmlDeleteItem(item);
    return rc;
  }
  replaceRecord(field, item, mxcWbxmlDeleteItem);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderFilter(D* d, Filter** out) {
  SYNCML_TRACE();
  return decodeRecord<Filter>(d, SML_FILTER, false, mxcWbxmlDeleteFilter, out,
                              [d](Filter* r, uint8_t tag) -> MXC_ERROR {
                                switch (tag) {
                                  case SML_FILTERTYPE: return textChild(d, tag, &r->filterType);
                                  case SML_FIELD: return decodeItemWrapper(d, tag, &r->field);
                                  case SML_RECORD: return decodeItemWrapper(d, tag, &r->record);
                                  case SML_META: return metaChild(d, &r->meta);
                                  default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                }
                              });
}

static MXC_ERROR mxcWbxmlDecoderItem(D* d, Item** out) {
  SYNCML_TRACE();
  return decodeRecord<Item>(d, SML_ITEM, true, mxcWbxmlDeleteItem, out,
                            [d](Item* r, uint8_t tag) -> MXC_ERROR {
                              switch (tag) {
                                case SML_TARGET: return targetChild(d, &r->target);
                                case SML_SOURCE: return sourceChild(d, &r->source);
                                case SML_TARGETPARENT:
                                  return mxcWbxmlDecoderTargetParent(d, &r->targetParent);
                                case SML_SOURCEPARENT:
                                  return mxcWbxmlDecoderSourceParent(d, &r->sourceParent);
                                case SML_MOREDATA:
                                  // A bare marker: seeing it sets moreData to 1, and without it
                                  // the field stays 0 from calloc.
                                  return mxcWbxmlDecoderExpectTag(d, SML_MOREDATA, &r->moreData);
                                case SML_META: return metaChild(d, &r->meta);
                                // Data is kept as Pcdata here, with its kind and length, so binary
                                // content survives. In Status, Alert and Cred the same tag becomes
                                // a plain string.
                                case SML_DATA: return mxcWbxmlDecoderPcdata(d, &r->data);
                                default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                              }
                            });
}

static MXC_ERROR mxcWbxmlDecoderItemList(D* d, ListInfo** list) {
  SYNCML_TRACE();
  // Reads one Item per call; the loop of the parent element calls again for each further one. The
  // list comes into being with the first Item that has content. The source and map item lists work
  // the same way.
  Item* item = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderItem(d, &item);
  if (rc != MXC_OK) return rc;
  return appendOwned(list, item, mxcWbxmlDeleteItem);
}

static MXC_ERROR mxcWbxmlDecoderSourcelist(D* d, ListInfo** list) {
  SYNCML_TRACE();
  Source* s = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderSource(d, &s);
  if (rc != MXC_OK) return rc;
  return appendOwned(list, s, mxcWbxmlDeleteSource);
}

static MXC_ERROR mxcWbxmlDecoderMapItem(D* d, MapItem** out) {
  SYNCML_TRACE();
  return decodeRecord<MapItem>(d, SML_MAPITEM, false, mxcWbxmlDeleteMapItem, out,
                               [d](MapItem* r, uint8_t tag) -> MXC_ERROR {
                                 switch (tag) {
                                   case SML_TARGET: return targetChild(d, &r->target);
                                   case SML_SOURCE: return sourceChild(d, &r->source);
                                   default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                 }
                               });
}

static MXC_ERROR mxcWbxmlDecoderMapItemList(D* d, ListInfo** list) {
  SYNCML_TRACE();
  MapItem* m = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderMapItem(d, &m);
  if (rc != MXC_OK) return rc;
  return appendOwned(list, m, mxcWbxmlDeleteMapItem);
}

// ---- commands ----

// Decodes a command record and hands it to its slot, then frees it.
template <typename R, typename Child>
static MXC_ERROR decodeCommand(D* d, uint8_t token, void (*freeFn)(void*),
                               int (*slot)(WorkSpace*, R*), Child child) {
  R* r = nullptr;
  MXC_ERROR rc = decodeRecord<R>(d, token, true, freeFn, &r, child);
  // An empty command element gives success without a record, so its slot is not called.
  if (rc != MXC_OK || r == nullptr) return rc;
  // The slot borrows the record, which is freed on the next line, so it must copy what it wants to
  // keep. Its return value is not used, so a callback cannot stop the decode. With a null slot the
  // command is still decoded and checked, then dropped.
  if (slot != nullptr) slot(d->user, r);
  freeFn(r);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderStatus(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Status>(
      d, SML_STATUS, mxcWbxmlDeleteStatus, d->callbacks.status,
      [d](Status* r, uint8_t tag) -> MXC_ERROR {
        switch (tag) {
          case SML_CMDID: return textChild(d, tag, &r->cmdID);
          case SML_MSGREF: return textChild(d, tag, &r->msgRef);
          case SML_CMDREF: return textChild(d, tag, &r->cmdRef);
          case SML_CMD: return textChild(d, tag, &r->cmd);
          case SML_DATA: return textChild(d, tag, &r->data);
          // A Status can refer to several targets and sources, so these are lists. Results keeps
          // one string for each, and a repeat there replaces the earlier one.
          case SML_TARGETREF: return listTextChild(d, tag, &r->targetRef);
          case SML_SOURCEREF: return listTextChild(d, tag, &r->sourceRef);
          case SML_CRED: return credChild(d, &r->cred);
          case SML_CHAL: return mxcWbxmlDecoderChal(d, &r->chal);
          case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
          default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
        }
      });
}

static MXC_ERROR mxcWbxmlDecoderAlert(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Alert>(d, SML_ALERT, mxcWbxmlDeleteAlert, d->callbacks.alert,
                              [d](Alert* r, uint8_t tag) -> MXC_ERROR {
                                switch (tag) {
                                  case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                  case SML_NORESP:
                                    return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                  case SML_DATA: return textChild(d, tag, &r->data);
                                  case SML_CRED: return credChild(d, &r->cred);
                                  case SML_CORRELATOR: return textChild(d, tag, &r->correlator);
                                  case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
                                  default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                }
                              });
}

// Shared by Add, Replace, Copy and Move, so R must have the fields cmdID, noResp, cred, meta and
// item with matching types. A child that just one command takes needs a separate decoder, as
// Delete has for its two extra markers.
template <typename R>
static MXC_ERROR decodeAddLayout(D* d, uint8_t token, void (*freeFn)(void*),
                                 int (*slot)(WorkSpace*, R*)) {
  return decodeCommand<R>(d, token, freeFn, slot, [d](R* r, uint8_t tag) -> MXC_ERROR {
    switch (tag) {
      case SML_CMDID: return textChild(d, tag, &r->cmdID);
      case SML_NORESP: return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
      case SML_CRED: return credChild(d, &r->cred);
      case SML_META: return metaChild(d, &r->meta);
      case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
      default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
    }
  });
}

static MXC_ERROR mxcWbxmlDecoderAdd(D* d) {
  SYNCML_TRACE();
  return decodeAddLayout<Add>(d, SML_ADD, mxcWbxmlDeleteAdd, d->callbacks.add);
}
static MXC_ERROR mxcWbxmlDecoderReplace(D* d) {
  SYNCML_TRACE();
  return decodeAddLayout<Replace>(d, SML_REPLACE, mxcWbxmlDeleteReplace, d->callbacks.replace);
}
static MXC_ERROR mxcWbxmlDecoderCopy(D* d) {
  SYNCML_TRACE();
  return decodeAddLayout<Copy>(d, SML_COPY, mxcWbxmlDeleteCopy, d->callbacks.copy);
}
static MXC_ERROR mxcWbxmlDecoderMove(D* d) {
  SYNCML_TRACE();
  return decodeAddLayout<Move>(d, SML_MOVE, mxcWbxmlDeleteMove, d->callbacks.move);
}

static MXC_ERROR mxcWbxmlDecoderDelete(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Delete>(d, SML_DELETE, mxcWbxmlDeleteDelete, d->callbacks.del,
                               [d](Delete* r, uint8_t tag) -> MXC_ERROR {
                                 switch (tag) {
                                   case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                   case SML_NORESP:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                   case SML_ARCHIVE:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->archive);
                                   case SML_SFTDEL:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->sftDel);
                                   case SML_CRED: return credChild(d, &r->cred);
                                   case SML_META: return metaChild(d, &r->meta);
                                   case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
                                   default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                 }
                               });
}

// The layout used by Put and Get: R needs a lang field on top of the ones decodeAddLayout fills.
template <typename R>
static MXC_ERROR decodePutLayout(D* d, uint8_t token, void (*freeFn)(void*),
                                 int (*slot)(WorkSpace*, R*)) {
  return decodeCommand<R>(d, token, freeFn, slot, [d](R* r, uint8_t tag) -> MXC_ERROR {
    switch (tag) {
      case SML_CMDID: return textChild(d, tag, &r->cmdID);
      case SML_NORESP: return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
      case SML_LANG: return textChild(d, tag, &r->lang);
      case SML_CRED: return credChild(d, &r->cred);
      case SML_META: return metaChild(d, &r->meta);
      case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
      default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
    }
  });
}

static MXC_ERROR mxcWbxmlDecoderPut(D* d) {
  SYNCML_TRACE();
  return decodePutLayout<Put>(d, SML_PUT, mxcWbxmlDeletePut, d->callbacks.put);
}
static MXC_ERROR mxcWbxmlDecoderGet(D* d) {
  SYNCML_TRACE();
  return decodePutLayout<Get>(d, SML_GET, mxcWbxmlDeleteGet, d->callbacks.get);
}

static MXC_ERROR mxcWbxmlDecoderResults(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Results>(d, SML_RESULTS, mxcWbxmlDeleteResults, d->callbacks.results,
                                [d](Results* r, uint8_t tag) -> MXC_ERROR {
                                  switch (tag) {
                                    case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                    case SML_MSGREF: return textChild(d, tag, &r->msgRef);
                                    case SML_CMDREF: return textChild(d, tag, &r->cmdRef);
                                    case SML_TARGETREF: return textChild(d, tag, &r->targetRef);
                                    case SML_SOURCEREF: return textChild(d, tag, &r->sourceRef);
                                    case SML_META: return metaChild(d, &r->meta);
                                    case SML_ITEM: return mxcWbxmlDecoderItemList(d, &r->item);
                                    default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                  }
                                });
}

static MXC_ERROR mxcWbxmlDecoderMap(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Map>(d, SML_MAP, mxcWbxmlDeleteMap, d->callbacks.map,
                            [d](Map* r, uint8_t tag) -> MXC_ERROR {
                              switch (tag) {
                                case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                case SML_TARGET: return targetChild(d, &r->target);
                                case SML_SOURCE: return sourceChild(d, &r->source);
                                case SML_CRED: return credChild(d, &r->cred);
                                case SML_META: return metaChild(d, &r->meta);
                                // MapItem repeats and adds one entry per call, while Target and
                                // Source hold for the whole Map and a repeat replaces the earlier
                                // record.
                                case SML_MAPITEM: return mxcWbxmlDecoderMapItemList(d, &r->mapItem);
                                default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                              }
                            });
}

static MXC_ERROR mxcWbxmlDecoderExec(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Exec>(d, SML_EXEC, mxcWbxmlDeleteExec, d->callbacks.exec,
                             [d](Exec* r, uint8_t tag) -> MXC_ERROR {
                               switch (tag) {
                                 case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                 case SML_NORESP:
                                   return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                 case SML_CRED: return credChild(d, &r->cred);
                                 case SML_CORRELATOR: return textChild(d, tag, &r->correlator);
                                 // Exec holds one Item, not a list, so a repeated Item replaces
                                 // the one before it.
                                 case SML_ITEM: {
                                   Item* item = nullptr;
                                   MXC_ERROR rc = mxcWbxmlDecoderItem(d, &item);
                                   replaceRecord(&r->item, item, mxcWbxmlDeleteItem);
                                   return rc;
                                 }
                                 default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                               }
                             });
}

static MXC_ERROR mxcWbxmlDecoderSearch(D* d) {
  SYNCML_TRACE();
  return decodeCommand<Search>(d, SML_SEARCH, mxcWbxmlDeleteSearch, d->callbacks.search,
                               [d](Search* r, uint8_t tag) -> MXC_ERROR {
                                 switch (tag) {
                                   case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                   case SML_NORESP:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                   case SML_NORESULTS:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->noResults);
                                   case SML_LANG: return textChild(d, tag, &r->lang);
                                   case SML_TARGET: return targetChild(d, &r->target);
                                   // Search collects several sources, so Source goes to a list
                                   // here and not through sourceChild.
                                   case SML_SOURCE: return mxcWbxmlDecoderSourcelist(d, &r->source);
                                   case SML_CRED: return credChild(d, &r->cred);
                                   case SML_META: return metaChild(d, &r->meta);
                                   case SML_DATA: return mxcWbxmlDecoderPcdata(d, &r->data);
                                   default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                 }
                               });
}

// The containers are declared ahead because decodeAnyCommand calls them and they call it in turn
// for their inner commands.
static MXC_ERROR mxcWbxmlDecoderSync(D* d);
static MXC_ERROR mxcWbxmlDecoderAtomic(D* d);
static MXC_ERROR mxcWbxmlDecoderSequence(D* d);

// An inner command of a container, when the container takes it; else not handled.
enum InnerSet : uint32_t {
  // One bit per command, so a container's accepted set is a single mask tested with one AND. A new
  // command needs a bit here, a case in innerBit and a case in decodeAnyCommand.
  kInnerAdd = 1u << 0, kInnerAlert = 1u << 1, kInnerAtomic = 1u << 2, kInnerCopy = 1u << 3,
  kInnerDelete = 1u << 4, kInnerExec = 1u << 5, kInnerGet = 1u << 6, kInnerMap = 1u << 7,
  kInnerMove = 1u << 8, kInnerReplace = 1u << 9, kInnerSequence = 1u << 10, kInnerSync = 1u << 11,
  kInnerPut = 1u << 12, kInnerResults = 1u << 13, kInnerSearch = 1u << 14, kInnerStatus = 1u << 15,
};

static uint32_t innerBit(uint8_t tag) {
  switch (tag) {
    case SML_ADD: return kInnerAdd;
    case SML_ALERT: return kInnerAlert;
    case SML_ATOMIC: return kInnerAtomic;
    case SML_COPY: return kInnerCopy;
    case SML_DELETE: return kInnerDelete;
    case SML_EXEC: return kInnerExec;
    case SML_GET: return kInnerGet;
    case SML_MAP: return kInnerMap;
    case SML_MOVE: return kInnerMove;
    case SML_REPLACE: return kInnerReplace;
    case SML_SEQUENCE: return kInnerSequence;
    case SML_SYNC: return kInnerSync;
    case SML_PUT: return kInnerPut;
    case SML_RESULTS: return kInnerResults;
    case SML_SEARCH: return kInnerSearch;
    case SML_STATUS: return kInnerStatus;
    // Zero shares no bit with any mask, so a tag that is not a command falls through to the
    // container's own fields.
    default: return 0;
  }
}

// Does not check whether the command may appear in the current container; the caller has tested
// its mask before. The tag byte must still be unread, since the chosen decoder takes it again.
static MXC_ERROR decodeAnyCommand(D* d, uint8_t tag) {
  switch (tag) {
    case SML_ADD: return mxcWbxmlDecoderAdd(d);
    case SML_ALERT: return mxcWbxmlDecoderAlert(d);
    case SML_ATOMIC: return mxcWbxmlDecoderAtomic(d);
    case SML_COPY: return mxcWbxmlDecoderCopy(d);
    case SML_DELETE: return mxcWbxmlDecoderDelete(d);
    case SML_EXEC: return mxcWbxmlDecoderExec(d);
    case SML_GET: return mxcWbxmlDecoderGet(d);
    case SML_MAP: return mxcWbxmlDecoderMap(d);
    case SML_MOVE: return mxcWbxmlDecoderMove(d);
    case SML_REPLACE: return mxcWbxmlDecoderReplace(d);
    case SML_SEQUENCE: return mxcWbxmlDecoderSequence(d);
    case SML_SYNC: return mxcWbxmlDecoderSync(d);
    case SML_PUT: return mxcWbxmlDecoderPut(d);
    case SML_RESULTS: return mxcWbxmlDecoderResults(d);
    case SML_SEARCH: return mxcWbxmlDecoderSearch(d);
    case SML_STATUS: return mxcWbxmlDecoderStatus(d);
    default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
  }
}

// A container: its own children through fieldChild, inner commands from the allowed set;
// the start slot runs before the first inner command (or at END when there was none).
template <typename R, typename FieldChild>
static MXC_ERROR decodeContainer(D* d, uint8_t token, uint32_t inner, void (*freeFn)(void*),
                                 int (*startSlot)(WorkSpace*, R*), int (*endSlot)(WorkSpace*),
                                 FieldChild fieldChild) {
  // Set by the first inner command or at the end of the element, whichever comes first, so the
  // start slot runs once for a container that decodes completely.
  bool started = false;
  auto start = [&](R* r) {
    if (started) return;
    started = true;
    if (startSlot != nullptr) startSlot(d->user, r);
  };
  R* r = nullptr;
  MXC_ERROR rc = decodeRecord<R>(d, token, true, freeFn, &r, [&](R* rec, uint8_t tag) -> MXC_ERROR {
    // A command outside the set goes to fieldChild, which does not know it. An Alert inside Sync
    // gives bit 2, and 2 & inner is 0 with Sync's mask, so the decode ends with an unknown tag.
    if (innerBit(tag) & inner) {
      // The start slot sees the fields read up to this point. A field that follows the first
      // command is still stored in the record, but after the slot has run.
      start(rec);
      return decodeAnyCommand(d, tag);
    }
    return fieldChild(rec, tag);
  });
  // A failure inside the container can leave a start call without its end call, so the owner must
  // not count on pairs when the decode fails. A container without content gets neither call.
  if (rc != MXC_OK || r == nullptr) return rc;
  start(r);
  if (endSlot != nullptr) endSlot(d->user);
  freeFn(r);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderSync(D* d) {
  SYNCML_TRACE();
  // A Sync cannot hold another Sync directly, yet Atomic and Sequence accept one, so Sync, Atomic,
  // Sync is a valid chain here, and the depth limit is what bounds it.
  constexpr uint32_t inner = kInnerAdd | kInnerAtomic | kInnerCopy | kInnerDelete | kInnerMove |
                             kInnerReplace | kInnerSequence;
  return decodeContainer<Sync>(d, SML_SYNC, inner, mxcWbxmlDeleteSync, d->callbacks.syncStart,
                               d->callbacks.syncEnd, [d](Sync* r, uint8_t tag) -> MXC_ERROR {
                                 switch (tag) {
                                   case SML_CMDID: return textChild(d, tag, &r->cmdID);
                                   case SML_NORESP:
                                     return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                   case SML_TARGET: return targetChild(d, &r->target);
                                   case SML_SOURCE: return sourceChild(d, &r->source);
                                   case SML_NUMBEROFCHANGES:
                                     return textChild(d, tag, &r->numberOfChanges);
                                   case SML_META: return metaChild(d, &r->meta);
                                   case SML_CRED: return credChild(d, &r->cred);
                                   default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                 }
                               });
}

// Fields common to Atomic and Sequence. decodeContainer has already taken out the accepted inner
// commands, so a command that arrives here is one the container refuses.
template <typename R>
static MXC_ERROR containerField(D* d, R* r, uint8_t tag) {
  switch (tag) {
    case SML_CMDID: return textChild(d, tag, &r->cmdID);
    case SML_NORESP: return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
    case SML_META: return metaChild(d, &r->meta);
    default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
  }
}

static MXC_ERROR mxcWbxmlDecoderAtomic(D* d) {
  SYNCML_TRACE();
  // Get, Put, Results, Search and Status are not in the set, so any of them inside an Atomic fails
  // the message.
  constexpr uint32_t inner = kInnerAdd | kInnerAlert | kInnerAtomic | kInnerCopy | kInnerDelete |
                             kInnerExec | kInnerMap | kInnerMove | kInnerReplace |
                             kInnerSequence | kInnerSync;
  return decodeContainer<Atomic>(
      d, SML_ATOMIC, inner, mxcWbxmlDeleteAtomic, d->callbacks.atomicStart, d->callbacks.atomicEnd,
      [d](Atomic* r, uint8_t tag) { return containerField(d, r, tag); });
}

static MXC_ERROR mxcWbxmlDecoderSequence(D* d) {
  SYNCML_TRACE();
  // Get is accepted here though not in an Atomic. A Sequence directly inside a Sequence is
  // refused, but one inside an Atomic within it passes.
  constexpr uint32_t inner = kInnerAdd | kInnerAlert | kInnerAtomic | kInnerCopy | kInnerDelete |
                             kInnerExec | kInnerGet | kInnerMap | kInnerReplace | kInnerSync;
  return decodeContainer<Sequence>(
      d, SML_SEQUENCE, inner, mxcWbxmlDeleteSequence, d->callbacks.sequenceStart,
      d->callbacks.sequenceEnd, [d](Sequence* r, uint8_t tag) { return containerField(d, r, tag); });
}

// ---- message ----

static MXC_ERROR mxcWbxmlDecoderSyncHeader(D* d) {
  SYNCML_TRACE();
  // The header is handled like a command: its callback runs at the header's END, before the bytes
  // that follow are read, and the record is freed when the callback returns.
  return decodeCommand<SyncHdr>(d, SML_SYNCHDR, mxcWbxmlDeleteSyncHdr, d->callbacks.syncHdr,
                                [d](SyncHdr* r, uint8_t tag) -> MXC_ERROR {
                                  switch (tag) {
                                    case SML_VERDTD: return textChild(d, tag, &r->verDTD);
                                    case SML_VERPROTO: return textChild(d, tag, &r->verProto);
                                    case SML_SESSIONID: return textChild(d, tag, &r->sessionID);
                                    case SML_MSGID: return textChild(d, tag, &r->msgID);
                                    case SML_TARGET: return targetChild(d, &r->target);
                                    case SML_SOURCE: return sourceChild(d, &r->source);
                                    case SML_RESPURI: return textChild(d, tag, &r->respURI);
                                    case SML_NORESP:
                                      return mxcWbxmlDecoderExpectTag(d, tag, &r->noResp);
                                    case SML_CRED: return credChild(d, &r->cred);
                                    case SML_META: return metaChild(d, &r->meta);
                                    default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                  }
                                });
}

struct BodyRecord {
  // Becomes 1 when Final was seen and otherwise stays 0 from calloc; bodyEnd receives it.
  uint32_t final;
};

static MXC_ERROR mxcWbxmlDecoderSyncBody(D* d) {
  SYNCML_TRACE();
  constexpr uint32_t commands = kInnerAdd | kInnerAlert | kInnerAtomic | kInnerCopy |
                                kInnerDelete | kInnerExec | kInnerGet | kInnerMap | kInnerMove |
                                kInnerPut | kInnerReplace | kInnerResults | kInnerSearch |
                                kInnerSequence | kInnerStatus | kInnerSync;
  BodyRecord* body = nullptr;
  MXC_ERROR rc = decodeRecord<BodyRecord>(
      d, SML_SYNCBODY, true, freeText, &body,
      [d](BodyRecord* r, uint8_t tag) -> MXC_ERROR {
        // Final is a marker and has no bit in the command mask, so it is tested first. It does not
        // end the loop: children that follow it are still decoded.
        if (tag == SML_FINAL) return mxcWbxmlDecoderExpectTag(d, tag, &r->final);
        if (innerBit(tag) & commands) return decodeAnyCommand(d, tag);
        return MXC_ERROR_WBXML_UNKNOWN_TAG;
      },
      +[](D* dec, BodyRecord*) {
        // Runs once the body is known to have content and before its first child is read, so
        // bodyStart comes ahead of the command callbacks of that body.
        if (dec->callbacks.bodyStart != nullptr) dec->callbacks.bodyStart(dec->user);
      });
  // After a failure bodyEnd is not called, although bodyStart and some command callbacks may have
  // run.
  if (rc != MXC_OK || body == nullptr) return rc;
  if (d->callbacks.bodyEnd != nullptr) d->callbacks.bodyEnd(d->user, body->final);
  std::free(body);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderSyncml(D* d) {
  SYNCML_TRACE();
  // The root element has no fields to keep; the record exists because decodeRecord fills and
  // returns one.
  BodyRecord* none = nullptr;
  MXC_ERROR rc = decodeRecord<BodyRecord>(d, SML_SYNCML, true, freeText, &none,
                                          [d](BodyRecord*, uint8_t tag) -> MXC_ERROR {
                                            switch (tag) {
                                              case SML_SYNCHDR: return mxcWbxmlDecoderSyncHeader(d);
                                              case SML_SYNCBODY: return mxcWbxmlDecoderSyncBody(d);
                                              default: return MXC_ERROR_WBXML_UNKNOWN_TAG;
                                            }
                                          });
  // The pointer is null after an empty or failed element, which std::free accepts. Bytes after the
  // END of the root are not looked at.
  std::free(none);
  return rc;
}

static MXC_ERROR mxcWbxmlDecoderStringTable(D* d) {
  // Copies the table out of the message for later string references. stringTableLength carries the
  // outcome: -1 after a failure, 0 when the message has no table, otherwise the byte count.
  uint32_t length;
  if (!mxcWbxmlDecoderReadMbUint32(d, &length)) {
    d->stringTableLength = -1;
    return MXC_ERROR_WBXML_BAD_INPUT;
  }
  if (length == 0) {
    d->stringTableLength = 0;
    return MXC_OK;
  }
  // The length comes from the peer: it must fit in what is left before anything is allocated.
  if (length > bytesLeft(d) || length > INT32_MAX) {
    d->stringTableLength = -1;
    return MXC_ERROR_WBXML_BAD_INPUT;
  }
  // The extra zero byte ends a last entry that lacks its NUL, which the version check's strcmp
  // needs as much as the string references do.
  char* table = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (table == nullptr) {
    d->stringTableLength = -1;
    return MXC_ERROR_WBXML_NO_MEMORY;
  }
  std::memcpy(table, inputData(d) + d->cursor, length);
  d->cursor += length;
  // The old table is released after the new copy is complete, so a failure on the way leaves
  // d->stringTable pointing at a live block.
  std::free(d->stringTable);
  d->stringTable = table;
  // The cast cannot give a negative number, as a length above INT32_MAX was refused earlier.
  d->stringTableLength = static_cast<int32_t>(length);
  return MXC_OK;
}

static MXC_ERROR mxcWbxmlDecoderHeader(D* d, uint8_t* version, uint32_t* publicId,
                                       uint32_t* charset) {
  SYNCML_TRACE();
  // WBXML fixes this order and gives no offsets, so each field has to be read even when its value
  // is not used later; leaving one out would shift all that follows.
  if (!mxcWbxmlDecoderBufferReadByte(d, version)) return MXC_ERROR_WBXML_BAD_INPUT;
  if (!mxcWbxmlDecoderReadMbUint32(d, publicId)) return MXC_ERROR_WBXML_BAD_INPUT;
  if (*publicId == WBXML_PUBLIC_ID_UNKNOWN) {
    uint32_t index;
    // An unknown public id is followed by an index into the string table. It is read to move the
    // cursor past it; the version check looks at the start of the table.
    if (!mxcWbxmlDecoderReadMbUint32(d, &index)) return MXC_ERROR_WBXML_BAD_INPUT;
  }
  if (!mxcWbxmlDecoderReadMbUint32(d, charset)) return MXC_ERROR_WBXML_BAD_INPUT;
  return mxcWbxmlDecoderStringTable(d);
}

MXC_ERROR mxcWbxmlDecoderStructCreate(WbxmlDecoder** out, WorkSpace* user, uint8_t version) {
  SYNCML_TRACE();
  if (out == nullptr) return MXC_ERROR_WBXML_NO_BUFFER;
  *out = nullptr;
  // Zeroed memory leaves the callback slots null, and a null slot is skipped, so the owner sets
  // just the ones it needs.
  auto* d = static_cast<WbxmlDecoder*>(std::calloc(1, sizeof(WbxmlDecoder)));
  if (d == nullptr) return MXC_ERROR_WBXML_NO_MEMORY;
  MXC_ERROR rc = mxcBufferCreate(&d->buffer, 1024);
  if (rc != MXC_OK) {
    std::free(d);
    return rc;
  }
  // Passed to the callbacks as given; mxcWbxmlDecoderStructDelete does not free it.
  d->user = user;
  // Not checked here. A value outside 1 to 3 makes mxcWbxmlDecoder fail with
  // MXC_ERROR_WBXML_VERSION once the header has been read.
  d->version = version;
  *out = d;
  return MXC_OK;
}

MXC_ERROR mxcWbxmlDecoderStructDelete(WbxmlDecoder* d) {
  SYNCML_TRACE();
  if (d == nullptr) return MXC_OK;
  std::free(d->stringTable);
  mxcBufferFree(d->buffer);
  std::free(d);
  return MXC_OK;
}

// Prepares the decoder for another message: user, version and callbacks stay, while the state of
// the last decode is cleared. A null message is accepted and nothing is appended.
MXC_ERROR mxcWbxmlDecoderStructInit(WbxmlDecoder* d, const ByteBuffer* message) {
  SYNCML_TRACE();
  if (d == nullptr || d->buffer == nullptr) return MXC_ERROR_WBXML_NO_BUFFER;
  MXC_ERROR rc = mxcBufferReset(d->buffer);
  if (rc == MXC_OK && message != nullptr)
    rc = mxcBufferAppend(d->buffer, mxcBufferGetData(message, 0), mxcBufferGetSize(message));
  // The table belongs to the previous message, and its offsets mean nothing in the next one. The
  // clearing from here on runs even if loading failed, and rc reports that failure at the end.
  std::free(d->stringTable);
  d->stringTable = nullptr;
  d->stringTableLength = 0;
  d->contentFlag = 0;
  d->attributeFlag = 0;
  d->cursor = 0;
  d->depth = 0;
  return rc;
}

MXC_ERROR mxcWbxmlDecoder(WbxmlDecoder* d) {
  SYNCML_TRACE();
  if (d == nullptr || d->buffer == nullptr) {
    mxcErrorLog(MXC_ERROR_WBXML_NO_BUFFER);
    return MXC_ERROR_WBXML_NO_BUFFER;
  }
  // The header decoder expects the cursor on the first byte of the message.
  d->cursor = 0;
  d->depth = 0;
  uint8_t wbxmlVersion = 0;
  uint32_t publicId = 0, charset = 0;
  MXC_ERROR rc = mxcWbxmlDecoderHeader(d, &wbxmlVersion, &publicId, &charset);
  if (rc == MXC_OK) {
    // This test must come first, because version - 1 indexes both arrays in the branches below.
    if (d->version < 1 || d->version > 3) {
      rc = MXC_ERROR_WBXML_VERSION;
    } else if (publicId == WBXML_PUBLIC_ID_UNKNOWN) {
      // The first string of the table names the DTD.
      if (d->stringTable == nullptr || std::strcmp(d->stringTable, kSyncmlDtd[d->version - 1]) != 0)
        rc = MXC_ERROR_WBXML_VERSION;
    } else if (publicId != kSyncmlPublicId[d->version - 1]) {
      rc = MXC_ERROR_WBXML_VERSION;
    }
  }
  if (rc == MXC_OK) {
    uint8_t tag;
    // Fails when the message ends right after its header. The peeked tag itself is not used, as
    // the root decoder reads the byte again and checks it.
    rc = mxcWbxmlDecoderPeekTag(d, &tag);
    if (rc == MXC_OK) rc = mxcWbxmlDecoderSyncml(d);
  }
  // Receives the final result whatever it is, MXC_OK included.
  mxcErrorLog(rc);
  return rc;
}
