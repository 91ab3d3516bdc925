/*
 * Supports SyncML codec tests by building records, printing them as XML and running the WBXML
 * encoder and decoder against fake callbacks. For encoding, a message tree is moved into a
 * FakeEncoderSource, whose slots hand over one record per request. For decoding, the slots of a
 * FakeDecoderSink print each reported record into its xml string. Both directions share the same
 * command printer, so a printed message and a decoded one can be compared as text. The wbxml2xml
 * and xml2wbxml tools serve as an outside reference, and normalising removes differences that are
 * only a matter of form.
 */
#include "syncml_rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mxc_bytebuffer.h"
#include "mxc_list.h"

// ---- record building ----

char* smlText(const char* text) { return text ? strdup(text) : nullptr; }

Source* smlSource(const char* locURI, const char* locName) {
  auto* s = smlNew<Source>();
  // smlText puts a copy on the heap, so literals can be passed in. A null stays null, which makes
  // the printer leave the element out.
  s->locURI = smlText(locURI);
  s->locName = smlText(locName);
  return s;
}

Target* smlTarget(const char* locURI, const char* locName) {
  auto* t = smlNew<Target>();
  t->locURI = smlText(locURI);
  t->locName = smlText(locName);
  return t;
}

Meta* smlMeta() { return smlNew<Meta>(); }
Item* smlItem() { return smlNew<Item>(); }

// One zeroed byte more than length is allocated, so the data is also terminated as a C string: 3
// bytes take 4, while length stays 3. With length 0 the copy is skipped and bytes may be null.
Pcdata* smlOpaque(const void* bytes, uint32_t length) {
  auto* p = smlNew<Pcdata>();
  p->kind = MXC_PCDATA_OPAQUE;
  p->length = length;
  p->data = static_cast<char*>(calloc(length + 1, 1));
  if (length) memcpy(p->data, bytes, length);
  return p;
}

// The list is created on the first append, so a list without elements stays a null pointer. The
// printer relies on this and treats null as empty.
void smlAppend(ListInfo** list, void* element) {
  if (*list == nullptr) mxcListCreate(list, nullptr);
  mxcListAppend(*list, element);
}

// ---- printer ----

namespace {

// List elements are untyped, and the cast to T is unchecked. T must therefore be the type that was
// appended to this list.
template <typename T, typename Fn>
void eachOf(ListInfo* list, Fn fn) {
  if (list == nullptr) return;
  for (ListNode* n = list->first; n; n = n->next) fn(static_cast<T*>(n->element));
}

// A null value leaves the element out, while an empty string still prints an empty pair of tags.
// Only the value is escaped; name and ns go out as given.
void text(std::string& out, const char* name, const char* value, const char* ns = nullptr) {
  if (value == nullptr) return;
  out += "<";
  out += name;
  if (ns) {
    out += " xmlns=\"";
    out += ns;
    out += "\"";
  }
  out += ">";
  out += smlXmlText(value);
  out += "</";
  out += name;
  out += ">";
}

void flag(std::string& out, const char* name, uint32_t f) {
  if (!f) return;
  out += "<";
  out += name;
  out += "/>";
}

void open(std::string& out, const char* name) {
  out += "<";
  out += name;
  out += ">";
}
void close(std::string& out, const char* name) {
  out += "</";
  out += name;
  out += ">";
}

constexpr const char* kMetinf = "syncml:metinf";

void printAnchor(std::string& out, const MetaAnchor* a, bool ns) {
  out += ns ? "<Anchor xmlns=\"syncml:metinf\">" : "<Anchor>";
  text(out, "Last", a->last);
  text(out, "Next", a->next);
  close(out, "Anchor");
}

// Each child names the metinf namespace itself, because Meta is printed without one. The children
// of Anchor and Mem inherit it from their parent and so pass no ns.
void printMetaBody(std::string& out, const Meta* m) {
  text(out, "Format", m->format, kMetinf);
  text(out, "Type", m->type, kMetinf);
  text(out, "Mark", m->mark, kMetinf);
  text(out, "Size", m->size, kMetinf);
  if (m->anchor) printAnchor(out, m->anchor, true);
  text(out, "Version", m->version, kMetinf);
  text(out, "NextNonce", m->nextNonce, kMetinf);
  text(out, "MaxMsgSize", m->maxMsgSize, kMetinf);
  text(out, "MaxObjSize", m->maxObjSize, kMetinf);
  text(out, "EMI", m->emi, kMetinf);
  if (m->mem) {
    out += "<Mem xmlns=\"syncml:metinf\">";
    text(out, "SharedMem", m->mem->sharedMem);
    text(out, "FreeMem", m->mem->freeMem);
    text(out, "FreeID", m->mem->freeId);
    close(out, "Mem");
  }
}

void printSource(std::string& out, const char* name, const Source* s) {
  if (s == nullptr) return;
  open(out, name);
  text(out, "LocURI", s->locURI);
  text(out, "LocName", s->locName);
  close(out, name);
}

// Declared early because the printers are mutually recursive: a target may hold a filter, the
// filter's field and record are items, and an item again has a target.
void printFilter(std::string& out, const Filter* f);

void printTarget(std::string& out, const Target* t) {
  if (t == nullptr) return;
  open(out, "Target");
  text(out, "LocURI", t->locURI);
  text(out, "LocName", t->locName);
  if (t->filter) printFilter(out, t->filter);
  close(out, "Target");
}

void printFilter(std::string& out, const Filter* f) {
  open(out, "Filter");
  smlPrintMeta(out, f->meta);
  if (f->field) {
    open(out, "Field");
    smlPrintItem(out, f->field);
    close(out, "Field");
  }
  if (f->record) {
    open(out, "Record");
    smlPrintItem(out, f->record);
    close(out, "Record");
  }
  text(out, "FilterType", f->filterType);
  close(out, "Filter");
}

void printCred(std::string& out, const Cred* c) {
  if (c == nullptr) return;
  open(out, "Cred");
  smlPrintMeta(out, c->meta);
  text(out, "Data", c->data);
  close(out, "Cred");
}

// Takes the bare URI string instead of a record and adds the LocURI level itself.
void printParent(std::string& out, const char* name, const char* locURI) {
  if (locURI == nullptr) return;
  open(out, name);
  text(out, "LocURI", locURI);
  close(out, name);
}

// A null record prints nothing, but a string record with null data still prints an empty Data
// element. An unknown kind is left out entirely.
void printPcdata(std::string& out, const Pcdata* p) {
  if (p == nullptr) return;
  switch (p->kind) {
    case MXC_PCDATA_STRING:
      text(out, "Data", p->data ? p->data : "");
      break;
    case MXC_PCDATA_OPAQUE:
      out += "<Data><![CDATA[";
      // The bytes are appended by length and not as a C string, so embedded zero bytes survive.
      // They are not escaped, since they stand inside a CDATA section.
      out.append(p->data ? p->data : "", p->data ? p->length : 0);
      out += "]]></Data>";
      break;
    case MXC_PCDATA_EXTENSION:
      if (p->anchor) {
        open(out, "Data");
        printAnchor(out, p->anchor, true);
        close(out, "Data");
      } else {
        out += "<Data/>";
      }
      break;
    default:
      break;
  }
}

void printItems(std::string& out, ListInfo* items) {
  eachOf<Item>(items, [&](Item* it) { smlPrintItem(out, it); });
}

void printTexts(std::string& out, const char* name, ListInfo* list) {
  eachOf<char>(list, [&](char* t) { text(out, name, t); });
}

}  // namespace

// Reads up to the terminating zero, so t must not be null; text() checks that beforehand. For
// example, a<b becomes a&lt;b.
std::string smlXmlText(const char* t) {
  std::string out;
  for (const char* c = t; *c; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *c;
    }
  }
  return out;
}

void smlPrintMeta(std::string& out, const Meta* m) {
  if (m == nullptr) return;
  open(out, "Meta");
  printMetaBody(out, m);
  close(out, "Meta");
}

// Unlike smlPrintMeta, this does not accept null, so callers with an optional item test it first.
// Absent parts inside the item are simply skipped.
void smlPrintItem(std::string& out, const Item* it) {
  open(out, "Item");
  printTarget(out, it->target);
  printSource(out, "Source", it->source);
  printParent(out, "SourceParent", it->sourceParent);
  printParent(out, "TargetParent", it->targetParent);
  smlPrintMeta(out, it->meta);
  printPcdata(out, it->data);
  flag(out, "MoreData", it->moreData);
  close(out, "Item");
}

// The header itself must not be null. The order of the calls is the element order of the output,
// so moving one changes every text compared with it.
void smlPrintHdr(std::string& out, const SyncHdr* h) {
  open(out, "SyncHdr");
  text(out, "VerDTD", h->verDTD);
  text(out, "VerProto", h->verProto);
  text(out, "SessionID", h->sessionID);
  text(out, "MsgID", h->msgID);
  printTarget(out, h->target);
  printSource(out, "Source", h->source);
  text(out, "RespURI", h->respURI);
  flag(out, "NoResp", h->noResp);
  printCred(out, h->cred);
  smlPrintMeta(out, h->meta);
  close(out, "SyncHdr");
}

const char* smlCommandName(SmlKind kind) {
  // Indexed directly by SmlKind without a range check. The entries must stay in enum order, and
  // the table in freeFor has to follow the same order.
  static const char* names[] = {"Status", "Results", "Map",    "Put",    "Get",     "Alert",
                                "Sync",   "Atomic",  "Sequence", "Search", "Delete", "Add",
                                "Replace", "Copy",   "Exec",   "Move"};
  return names[kind];
}

// The kind alone decides how record is cast, so the two must match. With openOnly the end tag is
// left out, so that nested commands can be added before the caller closes the element.
void smlPrintCommand(std::string& out, SmlKind kind, const void* record, bool openOnly) {
  const char* name = smlCommandName(kind);
  open(out, name);
  switch (kind) {
    case kSmlStatus: {
      auto* r = static_cast<const Status*>(record);
      text(out, "CmdID", r->cmdID);
      text(out, "MsgRef", r->msgRef);
      text(out, "CmdRef", r->cmdRef);
      text(out, "Cmd", r->cmd);
      printTexts(out, "TargetRef", r->targetRef);
      printTexts(out, "SourceRef", r->sourceRef);
      printCred(out, r->cred);
      // chal points straight to a Meta, so the Chal element is only a wrapper around it.
      if (r->chal) {
        open(out, "Chal");
        smlPrintMeta(out, r->chal);
        close(out, "Chal");
      }
      text(out, "Data", r->data);
      printItems(out, r->item);
      break;
    }
    case kSmlResults: {
      auto* r = static_cast<const Results*>(record);
      text(out, "CmdID", r->cmdID);
      text(out, "MsgRef", r->msgRef);
      text(out, "CmdRef", r->cmdRef);
      smlPrintMeta(out, r->meta);
      text(out, "TargetRef", r->targetRef);
      text(out, "SourceRef", r->sourceRef);
      printItems(out, r->item);
      break;
    }
    case kSmlMap: {
      auto* r = static_cast<const Map*>(record);
      text(out, "CmdID", r->cmdID);
      printTarget(out, r->target);
      printSource(out, "Source", r->source);
      printCred(out, r->cred);
      smlPrintMeta(out, r->meta);
      eachOf<MapItem>(r->mapItem, [&](MapItem* m) {
        open(out, "MapItem");
        printTarget(out, m->target);
        printSource(out, "Source", m->source);
        close(out, "MapItem");
      });
      break;
    }
    case kSmlPut:
    case kSmlGet: {
      // Get records are read through Put here. This depends on both types having the same layout
      // for the fields used.
      auto* r = static_cast<const Put*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      text(out, "Lang", r->lang);
      printCred(out, r->cred);
      smlPrintMeta(out, r->meta);
      printItems(out, r->item);
      break;
    }
    case kSmlAlert: {
      auto* r = static_cast<const Alert*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      printCred(out, r->cred);
      text(out, "Data", r->data);
      text(out, "Correlator", r->correlator);
      printItems(out, r->item);
      break;
    }
    case kSmlSync: {
      // Only the container's own fields are printed. The nested commands are not part of this
      // record and are added by printTree or by later decoder callbacks.
      auto* r = static_cast<const Sync*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      printCred(out, r->cred);
      printTarget(out, r->target);
      printSource(out, "Source", r->source);
      smlPrintMeta(out, r->meta);
      text(out, "NumberOfChanges", r->numberOfChanges);
      break;
    }
    case kSmlAtomic:
    case kSmlSequence: {
      // Sequence shares this branch and is read through the Atomic type, so the fields used must
      // match in both.
      auto* r = static_cast<const Atomic*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      smlPrintMeta(out, r->meta);
      break;
    }
    case kSmlSearch: {
      auto* r = static_cast<const Search*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      flag(out, "NoResults", r->noResults);
      printCred(out, r->cred);
      printTarget(out, r->target);
      // A search can name several sources, so this is a list of Source records, unlike the single
      // pointer in the other commands.
      eachOf<Source>(r->source, [&](Source* s) { printSource(out, "Source", s); });
      text(out, "Lang", r->lang);
      smlPrintMeta(out, r->meta);
      printPcdata(out, r->data);
      break;
    }
    case kSmlDelete: {
      auto* r = static_cast<const Delete*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      flag(out, "Archive", r->archive);
      flag(out, "SftDel", r->sftDel);
      printCred(out, r->cred);
      smlPrintMeta(out, r->meta);
      printItems(out, r->item);
      break;
    }
    case kSmlAdd:
    case kSmlReplace:
    case kSmlCopy:
    case kSmlMove: {
      // Replace, Copy and Move records are read through Add. A field added to just one of them
      // would need a case of its own.
      auto* r = static_cast<const Add*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      printCred(out, r->cred);
      smlPrintMeta(out, r->meta);
      printItems(out, r->item);
      break;
    }
    case kSmlExec: {
      auto* r = static_cast<const Exec*>(record);
      text(out, "CmdID", r->cmdID);
      flag(out, "NoResp", r->noResp);
      printCred(out, r->cred);
      smlPrintMeta(out, r->meta);
      text(out, "Correlator", r->correlator);
      // Exec holds a single optional item and not a list, hence the null test before smlPrintItem.
      if (r->item) smlPrintItem(out, r->item);
      break;
    }
  }
  if (!openOnly) close(out, name);
}

std::string smlSyncmlOpen(uint8_t version) {
  static const char* ns[] = {"SYNCML:SYNCML1.0", "SYNCML:SYNCML1.1", "SYNCML:SYNCML1.2"};
  // Versions 1 to 3 select entries 0 to 2, so version 2 gives SYNCML:SYNCML1.1. Any other value,
  // such as 0 or 7, falls back to entry 2, the 1.2 namespace.
  return std::string("<SyncML xmlns=\"") + ns[(version >= 1 && version <= 3) ? version - 1 : 2] +
         "\">";
}

// Containers are opened, filled by recursion and then closed, so nesting in the tree becomes
// nesting in the XML. Inner commands are printed just for Sync, Atomic and Sequence.
static void printTree(std::string& out, const SmlCommand& c) {
  bool container = c.kind == kSmlSync || c.kind == kSmlAtomic || c.kind == kSmlSequence;
  smlPrintCommand(out, c.kind, c.record, container);
  if (container) {
    for (const auto& i : c.inner) printTree(out, i);
    close(out, smlCommandName(c.kind));
  }
}

// Reads the message without changing it. Print it before calling smlEncode, which moves the header
// and commands out and leaves nothing to print. The overall frame matches the one that smlDecode
// and the sink put together.
std::string smlPrintMessage(const SmlMessage& m) {
  std::string out = smlSyncmlOpen(m.version);
  if (m.hdr) smlPrintHdr(out, m.hdr);
  out += "<SyncBody>";
  for (const auto& c : m.body) printTree(out, c);
  if (m.final) out += "<Final/>";
  out += "</SyncBody></SyncML>";
  return out;
}

// Returns the delete function for a kind. The table is parallel to the one in smlCommandName, and
// a wrong order would free a record as the wrong type.
static void (*freeFor(SmlKind k))(void*) {
  static void (*const fns[])(void*) = {
      mxcWbxmlDeleteStatus,   mxcWbxmlDeleteResults,  mxcWbxmlDeleteMap,     mxcWbxmlDeletePut,
      mxcWbxmlDeleteGet,      mxcWbxmlDeleteAlert,    mxcWbxmlDeleteSync,    mxcWbxmlDeleteAtomic,
      mxcWbxmlDeleteSequence, mxcWbxmlDeleteSearch,   mxcWbxmlDeleteDelete,  mxcWbxmlDeleteAdd,
      mxcWbxmlDeleteReplace,  mxcWbxmlDeleteCopy,     mxcWbxmlDeleteExec,    mxcWbxmlDeleteMove};
  return fns[k];
}

// Nested commands are held in the inner vector and not by the container's record, so each one is
// released separately. The record pointer is cleared afterwards, so the freed record is not
// reachable through c.
static void freeTree(SmlCommand& c) {
  freeFor(c.kind)(c.record);
  c.record = nullptr;
  for (auto& i : c.inner) freeTree(i);
  c.inner.clear();
}

// Leaves the message empty, with a null header and no commands. A message that has gone through
// FakeEncoderSource::load is already in that state.
void smlFreeMessage(SmlMessage& m) {
  mxcWbxmlDeleteSyncHdr(m.hdr);
  m.hdr = nullptr;
  for (auto& c : m.body) freeTree(c);
  m.body.clear();
}

// ---- DevInf printer ----

namespace {

// For text kept in fixed arrays inside a record; N is deduced, so a plain pointer does not
// compile. The used bytes are copied to a string because text() needs a terminator. Unlike text(),
// this leaves out an empty value altogether.
template <size_t N>
void inl(std::string& out, const char* name, const char (&field)[N]) {
  size_t n = mxcWbxmlInlineLength(field);
  if (n == 0) return;
  std::string v(field, n);
  text(out, name, v.c_str());
}

// The outer element is printed even when both parts are empty. Callers that want just complete
// pairs test with rxTxOk first.
void rxTx(std::string& out, const char* name, const DevinfRxTx& r) {
  open(out, name);
  inl(out, "CTType", r.ctType);
  inl(out, "VerCT", r.verCT);
  close(out, name);
}

bool rxTxOk(const DevinfRxTx& r) { return r.ctType[0] && r.verCT[0]; }

void rxTxList(std::string& out, const char* name, const DevinfRxTx (&l)[kDevinfMaxRxTx]) {
  for (const auto& r : l) {
    // Two empty parts mark the end of the array, while a half-filled entry is skipped. Given a
    // full pair, then a type without a version, then an empty entry, one element is printed and
    // the loop stops at the third.
    if (!r.ctType[0] && !r.verCT[0]) break;
    if (rxTxOk(r)) rxTx(out, name, r);
  }
}

void dsMemSyncCap(std::string& out, const DevinfDataStore& ds) {
  // DSMem appears if at least one of its values is set, whereas SyncCap below is printed even when
  // it has no entries.
  if (ds.sharedMem || ds.maxMem[0] || ds.maxID[0]) {
    open(out, "DSMem");
    flag(out, "SharedMem", ds.sharedMem);
    inl(out, "MaxMem", ds.maxMem);
    inl(out, "MaxID", ds.maxID);
    close(out, "DSMem");
  }
  open(out, "SyncCap");
  for (uint8_t b : ds.syncCap) {
    if (!b) break;
    // Stored values are one higher than the printed digit, which leaves 0 free as the end mark: 1
    // + 0x2F is '0' and 2 + 0x2F is '1'. The single character is a digit for values 1 to 10.
    char t[2] = {static_cast<char>(b + 0x2F), 0};
    text(out, "SyncType", t);
  }
  close(out, "SyncCap");
}

// A template because both DevInf versions use the same names for these fields but are separate
// types. The strings are pointers here, so text() is used and not inl().
template <typename Doc>
void devinfHead(std::string& out, const Doc* d) {
  text(out, "VerDTD", d->verDTD);
  text(out, "Man", d->man);
  text(out, "Mod", d->mod);
  text(out, "OEM", d->oem);
  text(out, "FwV", d->fwV);
  text(out, "SwV", d->swV);
  text(out, "HwV", d->hwV);
  text(out, "DevID", d->devID);
  text(out, "DevTyp", d->devTyp);
  flag(out, "SupportLargeObjs", d->supportLargeObjs);
  flag(out, "SupportNumberOfChanges", d->supportNumberOfChanges);
  flag(out, "UTC", d->utc);
}

void exts(std::string& out, ListInfo* ext) {
  eachOf<DevinfExt>(ext, [&](DevinfExt* x) {
    open(out, "Ext");
    inl(out, "XNam", x->xNam);
    printTexts(out, "XVal", x->xVal);
    close(out, "Ext");
  });
}

}  // namespace

// The DevInf printers follow the writer's element order (see docs/syncml.md).
std::string smlPrintDevinf11(const Devinf11* d) {
  std::string out = "<DevInf xmlns=\"syncml:devinf\">";
  devinfHead(out, d);
  for (const auto& ds : d->dataStore) {
    // A 1.1 store counts as unused only when both fields are empty; the 1.2 printer looks at
    // sourceRef alone.
    if (!ds.sourceRef[0] && !ds.displayName[0]) break;
    open(out, "DataStore");
    inl(out, "SourceRef", ds.sourceRef);
    inl(out, "DisplayName", ds.displayName);
    inl(out, "MaxGUIDSize", ds.maxGUIDSize);
    rxTx(out, "Rx-Pref", ds.rxPref);
    rxTxList(out, "Rx", ds.rx);
    rxTx(out, "Tx-Pref", ds.txPref);
    rxTxList(out, "Tx", ds.tx);
    dsMemSyncCap(out, ds);
    close(out, "DataStore");
  }
  static const char* kNames[] = {"", "CTType", "PropName", "ValEnum", "ParamName", "DataType",
                                 "Size"};
  open(out, "CTCap");
  // In 1.1 the capabilities are one flat run of entries, so array order is all that ties a ValEnum
  // or Size to the PropName before it.
  for (const auto& e : d->ctCap) {
    if (e.kind == DEVINF_CTCAP_END) break;
    // Keeps the index inside kNames. An unknown kind is passed over, and the entries after it are
    // still printed.
    if (e.kind > DEVINF_CTCAP_SIZE) continue;
    inl(out, kNames[e.kind], e.text);
  }
  close(out, "CTCap");
  exts(out, d->ext);
  close(out, "DevInf");
  return out;
}

std::string smlPrintDevinf12(const Devinf12* d) {
  std::string out = "<DevInf xmlns=\"syncml:devinf\">";
  devinfHead(out, d);
  for (const auto& ds : d->dataStore) {
    if (!ds.sourceRef[0]) break;
    open(out, "DataStore");
    inl(out, "SourceRef", ds.sourceRef);
    inl(out, "DisplayName", ds.displayName);
    inl(out, "MaxGUIDSize", ds.maxGUIDSize);
    flag(out, "SupportHierarchicalSync", ds.supportHierarchicalSync);
    rxTx(out, "Rx-Pref", ds.rxPref);
    rxTxList(out, "Rx", ds.rx);
    rxTx(out, "Tx-Pref", ds.txPref);
    rxTxList(out, "Tx", ds.tx);
    // In 1.2 the capabilities belong to each store and are truly nested, with parameters inside
    // their property, in contrast to the flat list at the end of the 1.1 document.
    open(out, "CTCap");
    inl(out, "CTType", ds.ctCap.ctType);
    inl(out, "VerCT", ds.ctCap.verCT);
    flag(out, "FieldLevel", ds.ctCap.fieldLevel);
    for (const auto& p : ds.ctCap.property) {
      // An empty name ends the property array, so used entries must be contiguous from the start.
      if (!p.propName[0]) break;
      open(out, "Property");
      inl(out, "PropName", p.propName);
      inl(out, "DisplayName", p.displayName);
      inl(out, "DataType", p.dataType);
      inl(out, "MaxOccur", p.maxOccur);
      inl(out, "MaxSize", p.maxSize);
      flag(out, "NoTruncate", p.noTruncate);
      printTexts(out, "ValEnum", p.valEnum);
      eachOf<DevinfPropParam12>(p.propParam, [&](DevinfPropParam12* pp) {
        open(out, "PropParam");
        inl(out, "ParamName", pp->paramName);
        inl(out, "DisplayName", pp->displayName);
        inl(out, "DataType", pp->dataType);
        printTexts(out, "ValEnum", pp->valEnum);
        close(out, "PropParam");
      });
      close(out, "Property");
    }
    close(out, "CTCap");
    dsMemSyncCap(out, ds);
    eachOf<DevinfRxTx>(ds.filterRx, [&](DevinfRxTx* r) {
      // Half-filled pairs are dropped as in rxTxList. There is no end mark to look for, because
      // this is a linked list and not a fixed array.
      if (rxTxOk(*r)) rxTx(out, "Filter-Rx", *r);
    });
    eachOf<DevinfFilterCap12>(ds.filterCap, [&](DevinfFilterCap12* f) {
      open(out, "FilterCap");
      inl(out, "CTType", f->ctType);
      inl(out, "VerCT", f->verCT);
      printTexts(out, "FilterKeyword", f->filterKeyword);
      printTexts(out, "PropName", f->propName);
      close(out, "FilterCap");
    });
    close(out, "DataStore");
  }
  exts(out, d->ext);
  close(out, "DevInf");
  return out;
}

// ---- fake encoder slots ----

namespace {

// Reverses the cast made in install. The user pointer is the only way for a callback to reach its
// fake.
FakeEncoderSource* src(WorkSpace* u) { return reinterpret_cast<FakeEncoderSource*>(u); }

bool isContainer(SmlKind k) { return k == kSmlSync || k == kSmlAtomic || k == kSmlSequence; }

// Answers one request for a command of kind K. The out pointer stays null when the current scope
// has none left. A return of 1 reports "full", and the record normally stays pending so that a
// later call can still fetch it.
template <SmlKind K, typename R>
int slotFn(WorkSpace* u, R** out, uint32_t size) {
  auto* s = src(u);
  *out = nullptr;
  int call = ++s->calls[K];
  s->events.push_back(std::string(smlCommandName(K)) + " size=" + std::to_string(size));
  if (isContainer(K)) {
    // The previous container of this kind is finished once its slot is asked again.
    for (size_t i = 1; i < s->stack.size(); ++i) {
      // Index 0 is the message body and is never dropped. With body, Sync and Atomic on the stack,
      // a new request for Sync cuts it back to the body, taking the nested Atomic along. A
      // container must therefore not hold another of its own kind.
      if (s->stack[i].kind == K) {
        s->stack.resize(i);
        break;
      }
    }
  }
  // Full is forced either by size or by the number of the call. With fullAtCall set to 2 for
  // alerts, the alert request that brings the count to 2 returns 1.
  bool full = size > s->fullAbove || s->fullAtCall[K] == call;
  // With resultsWithFull, a Results request goes on to deliver its record and still returns 1 at
  // the end, so both can be tested together.
  if (full && !(K == kSmlResults && s->resultsWithFull)) return 1;
  // Taken after the stack has been cut back, so it refers to the scope that is now innermost. The
  // search takes the first match, which keeps message order within a kind; across kinds, the order
  // of the requests decides.
  auto& pending = s->stack.back().pending;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->kind != K) continue;
    // Moved out before the erase, which would destroy it. From here the fake no longer holds the
    // record, so its destructor will not free it.
    SmlCommand c = std::move(*it);
    pending.erase(it);
    *out = static_cast<R*>(c.record);
    if (isContainer(K)) {
      // The children become the innermost scope, so the following requests of other kinds are
      // served from this container until its own kind is requested again. The push may move the
      // stack's storage, so pending must not be used after it.
      FakeEncoderSource::Scope scope{K, {}};
      for (auto& i : c.inner) scope.pending.push_back(std::move(i));
      s->stack.push_back(std::move(scope));
    }
    break;
  }
  return full ? 1 : 0;
}

void noop(WorkSpace*) {}

// Releases the commands that were never requested, including their nested ones.
void freeScope(FakeEncoderSource::Scope& scope) {
  for (auto& c : scope.pending) freeTree(c);
  scope.pending.clear();
}

}  // namespace

// Takes over the header and commands and empties the message, so each record has one owner.
void FakeEncoderSource::load(SmlMessage& m) {
  hdr = m.hdr;
  m.hdr = nullptr;
  final = m.final;
  stack.clear();
  // The kind of the body scope is a mere filler. Status is not a container, and the search for
  // finished containers starts above this entry.
  Scope body{kSmlStatus, {}};
  for (auto& c : m.body) body.pending.push_back(std::move(c));
  m.body.clear();
  stack.push_back(std::move(body));
}

// Frees whatever was not handed out. The header pointer is null once the syncHdr callback has
// passed it on.
FakeEncoderSource::~FakeEncoderSource() {
  mxcWbxmlDeleteSyncHdr(hdr);
  for (auto& s : stack) freeScope(s);
}

void FakeEncoderSource::install(WbxmlEncoder* e) {
  // The encoder keeps a plain pointer to this object, so the fake must outlive the encoding run.
  e->user = reinterpret_cast<WorkSpace*>(this);
  auto& cb = e->callbacks;
  cb.messageStart = [](WorkSpace* u) { src(u)->events.push_back("message start"); };
  cb.messageEnd = [](WorkSpace* u) { src(u)->events.push_back("message end"); };
  cb.syncHdr = [](WorkSpace* u, SyncHdr** out) -> int {
    *out = src(u)->hdr;
    // Clearing the pointer passes the header on; otherwise the destructor would delete it as well.
    src(u)->hdr = nullptr;
    return 0;
  };
  cb.bodyStart = [](WorkSpace* u) { src(u)->events.push_back("body start"); };
  cb.final = [](WorkSpace* u, uint32_t* flag) {
    // The flag is only ever lowered. For a final message it keeps the value it had on entry.
    if (!src(u)->final) *flag = 0;
  };
  cb.syncPrepare = noop;
  cb.atomicPrepare = noop;
  cb.sequencePrepare = noop;
  cb.sync = slotFn<kSmlSync, Sync>;
  cb.atomic = slotFn<kSmlAtomic, Atomic>;
  cb.sequence = slotFn<kSmlSequence, Sequence>;
  cb.alert = slotFn<kSmlAlert, Alert>;
  cb.status = slotFn<kSmlStatus, Status>;
  cb.add = slotFn<kSmlAdd, Add>;
  cb.del = slotFn<kSmlDelete, Delete>;
  cb.replace = slotFn<kSmlReplace, Replace>;
  cb.put = slotFn<kSmlPut, Put>;
  cb.get = slotFn<kSmlGet, Get>;
  cb.map = slotFn<kSmlMap, Map>;
  cb.results = slotFn<kSmlResults, Results>;
  cb.copy = slotFn<kSmlCopy, Copy>;
  cb.exec = slotFn<kSmlExec, Exec>;
  cb.move = slotFn<kSmlMove, Move>;
  cb.search = slotFn<kSmlSearch, Search>;
}

// ---- fake decoder slots ----

namespace {

FakeDecoderSink* sink(WorkSpace* u) { return reinterpret_cast<FakeDecoderSink*>(u); }

// Logs the command name and prints the record at once, so nothing from r needs to be kept after
// the call.
template <SmlKind K, typename R>
int commandSlot(WorkSpace* u, R* r) {
  sink(u)->events.push_back(smlCommandName(K));
  smlPrintCommand(sink(u)->xml, K, r);
  return 0;
}

// Prints the container without its end tag. Commands reported afterwards land inside it in xml
// until the matching endSlot closes it.
template <SmlKind K, typename R>
int startSlot(WorkSpace* u, R* r) {
  sink(u)->events.push_back(std::string(smlCommandName(K)) + " start");
  smlPrintCommand(sink(u)->xml, K, r, true);
  return 0;
}

template <SmlKind K>
int endSlot(WorkSpace* u) {
  sink(u)->events.push_back(std::string(smlCommandName(K)) + " end");
  close(sink(u)->xml, smlCommandName(K));
  return 0;
}

}  // namespace

void FakeDecoderSink::install(WbxmlDecoder* d, bool zeroPackage) {
  d->user = reinterpret_cast<WorkSpace*>(this);
  auto& cb = d->callbacks;
  // Resets all slots first, so those not assigned below hold their default values and nothing is
  // left from an earlier setup.
  cb = WbxmlDecoderCallbacks{};
  cb.syncHdr = [](WorkSpace* u, SyncHdr* h) -> int {
    sink(u)->events.push_back("SyncHdr");
    smlPrintHdr(sink(u)->xml, h);
    return 0;
  };
  cb.alert = commandSlot<kSmlAlert, Alert>;
  // For a zero package only the header and alert slots are set. The resulting XML then has no
  // SyncBody tags, as the body callbacks write those.
  if (zeroPackage) return;
  cb.bodyStart = [](WorkSpace* u) -> int {
    sink(u)->events.push_back("body start");
    sink(u)->xml += "<SyncBody>";
    return 0;
  };
  cb.bodyEnd = [](WorkSpace* u, uint32_t final) -> int {
    sink(u)->events.push_back("body end");
    sink(u)->finalFlag = final;
    if (final) sink(u)->xml += "<Final/>";
    sink(u)->xml += "</SyncBody>";
    return 0;
  };
  cb.atomicStart = startSlot<kSmlAtomic, Atomic>;
  cb.atomicEnd = endSlot<kSmlAtomic>;
  cb.syncStart = startSlot<kSmlSync, Sync>;
  cb.syncEnd = endSlot<kSmlSync>;
  cb.sequenceStart = startSlot<kSmlSequence, Sequence>;
  cb.sequenceEnd = endSlot<kSmlSequence>;
  cb.status = commandSlot<kSmlStatus, Status>;
  cb.add = commandSlot<kSmlAdd, Add>;
  cb.del = commandSlot<kSmlDelete, Delete>;
  cb.replace = commandSlot<kSmlReplace, Replace>;
  cb.get = commandSlot<kSmlGet, Get>;
  cb.put = commandSlot<kSmlPut, Put>;
  cb.map = commandSlot<kSmlMap, Map>;
  cb.results = commandSlot<kSmlResults, Results>;
  cb.copy = commandSlot<kSmlCopy, Copy>;
  cb.exec = commandSlot<kSmlExec, Exec>;
  cb.move = commandSlot<kSmlMove, Move>;
  cb.search = commandSlot<kSmlSearch, Search>;
}

// Decodes bytes and leaves the XML in the sink. After a decoding error xml holds what was reported
// up to then, without the closing SyncML tag. The events list is not cleared, so a reused sink
// keeps adding to it.
MXC_ERROR smlDecode(const std::vector<uint8_t>& bytes, uint8_t version, FakeDecoderSink* s,
                    bool zeroPackage) {
  WbxmlDecoder* d = nullptr;
  MXC_ERROR rc = mxcWbxmlDecoderStructCreate(&d, nullptr, version);
  if (rc != MXC_OK) return rc;
  ByteBuffer* msg = nullptr;
  // The extra byte keeps the requested size above zero when the input is empty.
  mxcBufferCreate(&msg, static_cast<uint32_t>(bytes.size()) + 1);
  mxcBufferAppend(msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
  mxcWbxmlDecoderStructInit(d, msg);
  // Our handle is released before decoding starts, so the run below works solely from what the
  // init call took over.
  mxcBufferFree(msg);
  s->xml = smlSyncmlOpen(version);
  s->install(d, zeroPackage);
  rc = mxcWbxmlDecoder(d);
  if (rc == MXC_OK) s->xml += "</SyncML>";
  mxcWbxmlDecoderStructDelete(d);
  return rc;
}

// Empties m unless creating the encoder fails, in which case the caller still owns the records.
// Pass a source of your own to set the full conditions or look at the events afterwards; otherwise
// a local one is used and cleans up on return.
MXC_ERROR smlEncode(SmlMessage& m, std::vector<uint8_t>* bytes, FakeEncoderSource* given) {
  FakeEncoderSource local;
  FakeEncoderSource* s = given ? given : &local;
  WbxmlEncoder* e = nullptr;
  MXC_ERROR rc = mxcWbxmlEncoderStructCreate(&e, nullptr, m.version);
  if (rc != MXC_OK) return rc;
  mxcWbxmlEncoderStructInit(e);
  s->load(m);
  s->install(e);
  rc = mxcWbxmlEncoder(e);
  const uint8_t* data = mxcBufferGetData(mxcWbxmlEncoderGetBuffer(e), 0);
  // Copied before the encoder is deleted, since the data pointer leads into its buffer. This also
  // happens after an error, so check rc before relying on the bytes.
  bytes->assign(data, data + mxcWbxmlEncoderGetSize(e));
  mxcWbxmlEncoderStructDelete(e);
  return rc;
}

// ---- outside tools ----

std::string smlReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {

// The process id keeps test programs running side by side apart, and the counter separates calls
// within one process, for example _0.wbxml for the input and _1.xml for the output.
std::string tempPath(const char* suffix) {
  static int counter = 0;
  return "/tmp/syncml_rig_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + suffix;
}

std::string stripProlog(const std::string& xml) {
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // Skips the XML declaration and the DOCTYPE, whose tags begin with <? and <!, and returns
    // everything from the first ordinary tag on.
    if (xml.compare(i, 2, "<?") != 0 && xml.compare(i, 2, "<!") != 0) return xml.substr(i);
    ++i;
  }
  return "";
}

}  // namespace

std::string smlWbxml2Xml(const std::vector<uint8_t>& bytes, const std::string& options) {
  std::string in = tempPath(".wbxml"), out = tempPath(".xml");
  {
    // The inner block closes the stream, so the whole file is written before the tool opens it.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The options are pasted into a shell command unquoted, so they must already be valid shell
  // words.
  std::string cmd = "wbxml2xml -m 2 " + options + " -o " + out + " " + in + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  // Output is read only after exit status 0. A failed run and a missing tool both yield an empty
  // string.
  std::string xml = rc == 0 ? smlReadFile(out) : "";
  std::remove(in.c_str());
  std::remove(out.c_str());
  return stripProlog(xml);
}

std::vector<uint8_t> smlXml2Wbxml(const std::string& xml, const std::string& options) {
  std::string in = tempPath(".xml"), out = tempPath(".wbxml");
  {
    std::ofstream f(in, std::ios::binary);
    f << xml;
  }
  std::string cmd = "xml2wbxml -v 1.2 " + options + " -o " + out + " " + in + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  // A std::string can hold zero bytes, so binary output passes through smlReadFile unchanged.
  std::string bytes = rc == 0 ? smlReadFile(out) : "";
  std::remove(in.c_str());
  std::remove(out.c_str());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Works in three passes: CDATA to escaped text, CRLF to LF, then removal of white space between
// tags. Indented output such as <a>, a line break, <b>x</b>, a line break and </a> becomes
// <a><b>x</b></a>. An element holding just blanks therefore compares equal to an empty one.
std::string smlNormalise(const std::string& xml) {
  // CDATA sections become escaped text: the tool picks CDATA or text by context.
  std::string plain;
  size_t at = 0;
  for (;;) {
    size_t start = xml.find("<![CDATA[", at);
    if (start == std::string::npos) {
      plain += xml.substr(at);
      break;
    }
    size_t end = xml.find("]]>", start);
    if (end == std::string::npos) {
      plain += xml.substr(at);
      break;
    }
    plain += xml.substr(at, start - at);
    // 9 is the length of the opening mark and 3 that of the closing one. For
    // <Data><![CDATA[a<b]]></Data>, start is 6 and end is 18, which leaves 3 characters and
    // resumes at 21. Escaping also keeps a '>' in the content from looking like a tag end in the
    // last pass.
    plain += smlXmlText(xml.substr(start + 9, end - start - 9).c_str());
    at = end + 3;
  }
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped. The last pass does not treat
    // '\r' as white space, so this has to come first.
    if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') continue;
    out += plain[i];
  }
  std::string result;
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '>') {
      result += '>';
      size_t j = i + 1;
      while (j < out.size() && (out[j] == ' ' || out[j] == '\n' || out[j] == '\t')) ++j;
      // White space goes only if another tag follows it. Before ordinary text, i moves past the
      // '>' alone and the blanks are kept as content.
      if (j < out.size() && out[j] == '<') {
        i = j;
        continue;
      }
      ++i;
      continue;
    }
    result += out[i++];
  }
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}
