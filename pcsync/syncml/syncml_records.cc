/*
 * Frees and copies the heap records behind SyncML commands, their metadata and device information.
 * A deleter walks its record as a tree: it releases strings, nested records and lists, and the
 * record itself last, because the pointers are read from it until then. Deleters take null, so
 * optional parts need no test at the call, and take void* so that they can double as list free
 * functions. Records embedded in a larger one differ: their deleters release the contents and
 * leave the memory to the outer record. The copy functions give the destination its own strings,
 * so both sides are freed separately.
 */
#include "syncml_records.h"

#include <cstdlib>
#include <cstring>

#include "android_log.h"
#include "syncml_log.h"

namespace {

// free() does nothing on null, so callers pass unset optional fields without a check.
void freeText(void* text) { std::free(text); }

// For lists whose entries are plain heap strings: MXC_LIST_FREE stands where a record deleter
// would otherwise go.
void freeTextList(ListInfo* list) {
  if (list != nullptr) mxcListFree(list, MXC_LIST_FREE);
}

// The rule must match what the list holds, since the entries carry no type that could be checked
// here.
void freeList(ListInfo* list, ListFreeFunc rule) {
  if (list != nullptr) mxcListFree(list, rule);
}

// strdup must not be given null, hence the test. The result belongs to the caller and is also null
// when memory runs out.
char* dupText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Shared by Add, Replace, Copy and Move, whose records are all read through Add*. This holds only
// while the four structs keep cred, item, meta and cmdID at the same offsets; a field added to one
// of them needs its own deleter or the same change in the others.
void freeAddLayout(void* record) {
  auto* r = static_cast<Add*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteItemList(r->item);
  mxcWbxmlDeleteMeta(r->meta);
  freeText(r->cmdID);
  std::free(r);
}

// Does for Put and Get what freeAddLayout does for its four commands, with the extra lang string.
// Get is read through Put*, so the two structs must stay identical in layout.
void freePutLayout(void* record) {
  auto* r = static_cast<Put*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteItemList(r->item);
  freeText(r->lang);
  mxcWbxmlDeleteMeta(r->meta);
  std::free(r);
}

// The array holds copies of the pointers, so the record's own fields still show the old addresses
// afterwards. Both callers free the record before anything can read them again.
void freeDevinfTexts(char* texts[9]) {
  for (int i = 0; i < 9; ++i) freeText(texts[i]);
}

}  // namespace

// Copies text into a fixed array and terminates it whenever the array has room for at least one
// byte. Returns false when the text was cut or there was no field to write; null text counts as
// empty and succeeds.
bool mxcWbxmlSetInline(char* field, size_t size, const char* text) {
  if (field == nullptr || size == 0) return false;
  if (text == nullptr) {
    field[0] = '\0';
    return true;
  }
  // strnlen stops at size, so n equal to size means there is no room for the terminator. With size
  // 4, "abc" gives 3 and fits, while "abcd" gives 4, is cut to "abc" and returns false. The cut is
  // by bytes and can split a multi-byte character.
  size_t n = strnlen(text, size);
  bool fits = n < size;
  if (!fits) n = size - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
  return fits;
}

void mxcWbxmlDeleteMetaMem(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<MetaMem*>(record);
  if (r == nullptr) return;
  freeText(r->sharedMem);
  freeText(r->freeMem);
  freeText(r->freeId);
  std::free(r);
}

void mxcWbxmlDeleteMetaAnchor(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<MetaAnchor*>(record);
  if (r == nullptr) return;
  freeText(r->last);
  freeText(r->next);
  std::free(r);
}

void mxcWbxmlDeleteMeta(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Meta*>(record);
  if (r == nullptr) return;
  freeText(r->type);
  freeText(r->format);
  freeText(r->mark);
  freeText(r->size);
  freeText(r->nextNonce);
  freeText(r->version);
  freeText(r->maxMsgSize);
  freeText(r->maxObjSize);
  freeText(r->emi);
  mxcWbxmlDeleteMetaMem(r->mem);
  mxcWbxmlDeleteMetaAnchor(r->anchor);
  std::free(r);
}

void mxcWbxmlDeletePcdata(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Pcdata*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteMetaAnchor(r->anchor);
  if (r->data != nullptr) {
    // Opaque bytes may hold anything, and item data can be a whole contact: only text is
    // shown, and only its start.
    if (r->kind == MXC_PCDATA_STRING && syncmlTraceOn()) {
      // The precision limits how many bytes are read as well as printed, so long text is not
      // scanned to its end.
      __android_log_print(ANDROID_LOG_INFO, SYNCML_LOG_TAG, "mxcWbxmlDeletePcdata : %.*s",
                          kMxcPcdataLogMax, r->data);
    }
    std::free(r->data);
  }
  std::free(r);
}

void mxcWbxmlDeleteSource(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Source*>(record);
  if (r == nullptr) return;
  freeText(r->locURI);
  freeText(r->locName);
  std::free(r);
}

void mxcWbxmlDeleteTarget(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Target*>(record);
  if (r == nullptr) return;
  freeText(r->locURI);
  freeText(r->locName);
  mxcWbxmlDeleteFilter(r->filter);
  std::free(r);
}

// Part of a cycle of types: an Item owns a Target, a Target owns a Filter, and a Filter owns two
// Items. The recursion ends at null pointers, so the records must form a real tree; one shared
// between two owners would be freed twice.
void mxcWbxmlDeleteFilter(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Filter*>(record);
  if (r == nullptr) return;
  freeText(r->filterType);
  mxcWbxmlDeleteItem(r->field);
  mxcWbxmlDeleteItem(r->record);
  mxcWbxmlDeleteMeta(r->meta);
  std::free(r);
}

void mxcWbxmlDeleteCred(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Cred*>(record);
  if (r == nullptr) return;
  freeText(r->data);
  mxcWbxmlDeleteMeta(r->meta);
  std::free(r);
}

void mxcWbxmlDeleteItem(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Item*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeletePcdata(r->data);
  mxcWbxmlDeleteSource(r->source);
  mxcWbxmlDeleteTarget(r->target);
  mxcWbxmlDeleteMeta(r->meta);
  freeText(r->targetParent);
  freeText(r->sourceParent);
  std::free(r);
}

void mxcWbxmlDeleteItemList(void* list) {
  SYNCML_TRACE();
  freeList(static_cast<ListInfo*>(list), mxcWbxmlDeleteItem);
}

void mxcWbxmlDeleteSyncHdr(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<SyncHdr*>(record);
  if (r == nullptr) return;
  freeText(r->verDTD);
  freeText(r->verProto);
  freeText(r->sessionID);
  freeText(r->msgID);
  freeText(r->respURI);
  mxcWbxmlDeleteTarget(r->target);
  mxcWbxmlDeleteSource(r->source);
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteMeta(r->meta);
  std::free(r);
}

void mxcWbxmlDeleteElseList(void* list) {
  SYNCML_TRACE();
  freeTextList(static_cast<ListInfo*>(list));
}

// The reference fields are lists of strings here, whereas Results keeps a single string for each.
void mxcWbxmlDeleteStatus(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Status*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteMeta(r->chal);
  mxcWbxmlDeleteItemList(r->item);
  mxcWbxmlDeleteCred(r->cred);
  freeText(r->cmdID);
  freeText(r->msgRef);
  freeText(r->cmdRef);
  freeText(r->cmd);
  freeText(r->data);
  mxcWbxmlDeleteElseList(r->targetRef);
  mxcWbxmlDeleteElseList(r->sourceRef);
  std::free(r);
}

void mxcWbxmlDeleteAlert(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Alert*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteCred(r->cred);
  freeText(r->data);
  mxcWbxmlDeleteItemList(r->item);
  freeText(r->correlator);
  std::free(r);
}

// Releases just the Sync element's own fields; the record is not used to reach the commands that
// belong to it.
void mxcWbxmlDeleteSync(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Sync*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteMeta(r->meta);
  mxcWbxmlDeleteSource(r->source);
  mxcWbxmlDeleteTarget(r->target);
  freeText(r->numberOfChanges);
  std::free(r);
}

void mxcWbxmlDeleteAdd(void* record) {
  SYNCML_TRACE();
  freeAddLayout(record);
}
void mxcWbxmlDeleteReplace(void* record) {
  SYNCML_TRACE();
  freeAddLayout(record);
}
void mxcWbxmlDeleteCopy(void* record) {
  SYNCML_TRACE();
  freeAddLayout(record);
}
void mxcWbxmlDeleteMove(void* record) {
  SYNCML_TRACE();
  freeAddLayout(record);
}

void mxcWbxmlDeleteDelete(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Delete*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteItemList(r->item);
  mxcWbxmlDeleteMeta(r->meta);
  freeText(r->cmdID);
  std::free(r);
}

void mxcWbxmlDeletePut(void* record) {
  SYNCML_TRACE();
  freePutLayout(record);
}
void mxcWbxmlDeleteGet(void* record) {
  SYNCML_TRACE();
  freePutLayout(record);
}

void mxcWbxmlDeleteResults(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Results*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  freeText(r->msgRef);
  freeText(r->cmdRef);
  freeText(r->targetRef);
  freeText(r->sourceRef);
  mxcWbxmlDeleteMeta(r->meta);
  mxcWbxmlDeleteItemList(r->item);
  std::free(r);
}

void mxcWbxmlDeleteMapItem(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<MapItem*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteSource(r->source);
  mxcWbxmlDeleteTarget(r->target);
  std::free(r);
}

void mxcWbxmlDeleteMapItemList(void* list) {
  SYNCML_TRACE();
  freeList(static_cast<ListInfo*>(list), mxcWbxmlDeleteMapItem);
}

void mxcWbxmlDeleteMap(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Map*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteMapItemList(r->mapItem);
  mxcWbxmlDeleteMeta(r->meta);
  freeText(r->cmdID);
  mxcWbxmlDeleteSource(r->source);
  mxcWbxmlDeleteTarget(r->target);
  std::free(r);
}

// Exec holds one Item directly, not a list, so the item deleter is called on it without
// mxcListFree.
void mxcWbxmlDeleteExec(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Exec*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteMeta(r->meta);
  mxcWbxmlDeleteItem(r->item);
  freeText(r->correlator);
  std::free(r);
}

void mxcWbxmlDeleteSourceList(void* list) {
  SYNCML_TRACE();
  freeList(static_cast<ListInfo*>(list), mxcWbxmlDeleteSource);
}

// Here source is a list of Source records, unlike the single Source in Sync or Map, and data is a
// Pcdata record instead of a string.
void mxcWbxmlDeleteSearch(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Search*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteCred(r->cred);
  mxcWbxmlDeleteTarget(r->target);
  mxcWbxmlDeleteSourceList(r->source);
  freeText(r->lang);
  mxcWbxmlDeleteMeta(r->meta);
  mxcWbxmlDeletePcdata(r->data);
  std::free(r);
}

void mxcWbxmlDeleteAtomic(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Atomic*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteMeta(r->meta);
  std::free(r);
}

void mxcWbxmlDeleteSequence(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Sequence*>(record);
  if (r == nullptr) return;
  freeText(r->cmdID);
  mxcWbxmlDeleteMeta(r->meta);
  // The commands can be of different types, so no single record deleter would fit. The list goes
  // out under MXC_LIST_KEEP, and nothing in this function frees a command by its type.
  freeList(r->command, MXC_LIST_KEEP);
  std::free(r);
}

void mxcWbxmlDeleteDevinfExt(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfExt*>(record);
  if (r == nullptr) return;
  freeTextList(r->xVal);
  std::free(r);
}

void mxcWbxmlDeleteDevinf11(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Devinf11*>(record);
  if (r == nullptr) return;
  char* texts[9] = {r->verDTD, r->man, r->mod, r->oem, r->fwV, r->swV, r->hwV, r->devID, r->devTyp};
  freeDevinfTexts(texts);
  freeList(r->ext, mxcWbxmlDeleteDevinfExt);
  std::free(r);
}

void mxcWbxmlDeleteDevinfProParam12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfPropParam12*>(record);
  if (r == nullptr) return;
  freeTextList(r->valEnum);
  std::free(r);
}

// The property sits inside the array of a DevinfCtCap12, so its memory must not be freed here.
// Clearing the two pointers makes a second call harmless.
void mxcWbxmlDeleteDevinfProperty12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfProperty12*>(record);
  if (r == nullptr) return;
  freeTextList(r->valEnum);
  freeList(r->propParam, mxcWbxmlDeleteDevinfProParam12);
  r->valEnum = nullptr;
  r->propParam = nullptr;
}

void mxcWbxmlDeleteDevinfCtCap12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfCtCap12*>(record);
  if (r == nullptr) return;
  for (auto& p : r->property) {
    // An empty name marks the end of the used entries. They must be filled from the front without
    // gaps, because lists held behind a gap would not be released; a full array simply ends the
    // loop.
    if (p.propName[0] == '\0') break;
    mxcWbxmlDeleteDevinfProperty12(&p);
  }
}

void mxcWbxmlDeleteDevinffiltercap12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfFilterCap12*>(record);
  if (r == nullptr) return;
  freeTextList(r->filterKeyword);
  freeTextList(r->propName);
  std::free(r);
}

// Works on a store embedded in Devinf12: it frees the lists and clears their pointers, but not the
// store. The capability block is embedded too and is passed by address.
void mxcWbxmlDeleteDevinfDataStore12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<DevinfDataStore12*>(record);
  if (r == nullptr) return;
  mxcWbxmlDeleteDevinfCtCap12(&r->ctCap);
  freeTextList(r->filterRx);
  freeList(r->filterCap, mxcWbxmlDeleteDevinffiltercap12);
  r->filterRx = nullptr;
  r->filterCap = nullptr;
}

// Owns the whole tree of device information, including the embedded stores, so the stores'
// contents have to go before the final free takes their memory.
void mxcWbxmlDeleteDevinf12(void* record) {
  SYNCML_TRACE();
  auto* r = static_cast<Devinf12*>(record);
  if (r == nullptr) return;
  char* texts[9] = {r->verDTD, r->man, r->mod, r->oem, r->fwV, r->swV, r->hwV, r->devID, r->devTyp};
  freeDevinfTexts(texts);
  for (auto& ds : r->dataStore) {
    // As with properties, the first store with an empty sourceRef ends the used part of the array.
    if (ds.sourceRef[0] == '\0') break;
    mxcWbxmlDeleteDevinfDataStore12(&ds);
  }
  freeList(r->ext, mxcWbxmlDeleteDevinfExt);
  std::free(r);
}

// Old destination strings are overwritten without being freed, so pass a freshly zeroed record, as
// mxcWbxmlDuplicateMeta does. Fields missing in the source are left as they are.
void mxcWbxmlDuplicateMetaAnchor(MetaAnchor* destination, const MetaAnchor* source) {
  SYNCML_TRACE();
  if (destination == nullptr || source == nullptr) return;
  if (source->last) destination->last = dupText(source->last);
  if (source->next) destination->next = dupText(source->next);
}

// Needs a zeroed destination for the same reason as mxcWbxmlDuplicateMetaAnchor.
void mxcWbxmlDuplicateMetaMem(MetaMem* destination, const MetaMem* source) {
  SYNCML_TRACE();
  if (destination == nullptr || source == nullptr) return;
  if (source->freeMem) destination->freeMem = dupText(source->freeMem);
  if (source->freeId) destination->freeId = dupText(source->freeId);
  if (source->sharedMem) destination->sharedMem = dupText(source->sharedMem);
}

// Merges source into destination: strings the source lacks keep their destination value. The two
// must be different records that share no pointers, because the old value is freed before the
// source is read for the copy.
void mxcWbxmlDuplicateMeta(Meta* destination, const Meta* source) {
  SYNCML_TRACE();
  if (destination == nullptr || source == nullptr) return;
  // One loop serves the nine strings through member pointers. A new string field in Meta has to be
  // added here and in mxcWbxmlDeleteMeta, or it is neither copied nor freed.
  char* Meta::*const texts[] = {&Meta::type,    &Meta::format,     &Meta::mark,
                                &Meta::size,    &Meta::nextNonce,  &Meta::version,
                                &Meta::maxMsgSize, &Meta::maxObjSize, &Meta::emi};
  for (auto field : texts) {
    if (source->*field != nullptr) {
      std::free(destination->*field);  // a present destination value is replaced, not leaked
      destination->*field = dupText(source->*field);
    }
  }
  // Nested records are replaced whole, not merged by field: if the source anchor has just next,
  // the destination loses its old last. When calloc fails the member stays null and the nested
  // copy returns at once.
  if (source->mem != nullptr) {
    mxcWbxmlDeleteMetaMem(destination->mem);
    destination->mem = static_cast<MetaMem*>(std::calloc(1, sizeof(MetaMem)));
    mxcWbxmlDuplicateMetaMem(destination->mem, source->mem);
  }
  if (source->anchor != nullptr) {
    mxcWbxmlDeleteMetaAnchor(destination->anchor);
    destination->anchor = static_cast<MetaAnchor*>(std::calloc(1, sizeof(MetaAnchor)));
    mxcWbxmlDuplicateMetaAnchor(destination->anchor, source->anchor);
  }
}

// Returns a new record that the caller releases with mxcWbxmlDeletePcdata, or null for null text
// or failed allocation. Empty text is valid and gives a record of length 0.
Pcdata* mxcWbxmlPcdataCreate(const char* text) {
  SYNCML_TRACE();
  if (text == nullptr) return nullptr;
  auto* p = static_cast<Pcdata*>(std::calloc(1, sizeof(Pcdata)));
  if (p == nullptr) return nullptr;
  p->data = strdup(text);
  if (p->data == nullptr) {
    std::free(p);
    return nullptr;
  }
  // The length leaves out the terminator, so "200" is stored with length 3.
  p->length = static_cast<uint32_t>(std::strlen(text));
  p->kind = MXC_PCDATA_STRING;
  return p;
}

// Accepts decimal digits alone: a sign, a space or an empty text gives false, and *size is then
// left untouched. Leading zeros are allowed, so "007" reads as 7.
bool mxcWbxmlMetaSizeRead(const char* text, uint32_t* size) {
  if (text == nullptr || size == nullptr || text[0] == '\0') return false;
  uint64_t v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    // Shifts the value one decimal place for each digit: "120" runs through 1, 12 and 120.
    v = v * 10 + static_cast<uint64_t>(*c - '0');
    // Tested after each digit, so a long run of digits is refused as soon as it passes the limit
    // instead of being added up to its end.
    if (v > kMxcMetaSizeMax) return false;
  }
  *size = static_cast<uint32_t>(v);
  return true;
}
