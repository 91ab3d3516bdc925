/*
 * Builds heap records and whole messages with fixed contents for the codec tests to print, encode
 * and compare. Small helpers make one item, command or DevInf part, and the public functions
 * combine them into complete trees. Records start zero-filled through smlNew, so a field that is
 * not set here stays null or 0. Calls share no state and return a new tree each time; nothing here
 * frees one, so it belongs to the caller until an encoder takes it.
 */
#include "syncml_test_util.h"

#include <cstring>
#include <string>

namespace {

// With a null text the item gets no data, which is how the Delete in testFullMessage names its
// entry by source alone.
Item* sourceItem(const char* luid, const char* text) {
  Item* it = smlItem();
  it->source = smlSource(luid);
  if (text) it->data = mxcWbxmlPcdataCreate(text);
  return it;
}

// Fits any record whose cmdID is a string and whose item is a list, such as Add, Replace, Copy and
// Move. Exec cannot use it because its item is a single pointer.
template <typename R>
R* addLayout(const char* cmdID, Item* item) {
  R* r = smlNew<R>();
  r->cmdID = smlText(cmdID);
  smlAppend(&r->item, item);
  return r;
}

}  // namespace

// Version codes 1 and 2 give "1.0" and "1.1"; any other value gives "1.2". For 2 the header reads
// VerDTD "1.1" and VerProto "SyncML/1.1".
SyncHdr* testHdr(uint8_t version) {
  auto* h = smlNew<SyncHdr>();
  const char* v = version == 1 ? "1.0" : version == 2 ? "1.1" : "1.2";
  h->verDTD = smlText(v);
  // The temporary string lives until the end of this statement, long enough for smlText to
  // duplicate it.
  h->verProto = smlText((std::string("SyncML/") + v).c_str());
  h->sessionID = smlText("7");
  h->msgID = smlText("1");
  h->target = smlTarget("http://server/sync");
  h->source = smlSource("IMEI:0001");
  return h;
}

// In SyncML a command reference of 0 means the header of the referenced message, so this status
// answers the SyncHdr of message 1. A caller that wants another target must replace both cmdRef
// and cmd.
Status* testStatus(const char* cmdID, const char* code) {
  auto* s = smlNew<Status>();
  s->cmdID = smlText(cmdID);
  s->msgRef = smlText("1");
  s->cmdRef = smlText("0");
  s->cmd = smlText("SyncHdr");
  s->data = smlText(code);
  return s;
}

Alert* testAlert(const char* cmdID, const char* code) {
  auto* a = smlNew<Alert>();
  a->cmdID = smlText(cmdID);
  a->data = smlText(code);
  return a;
}

// Answers command 2 of message 1. Meta and the two references stay null until the caller sets
// them, as testFullMessage does.
Results* testResults(const char* cmdID) {
  auto* r = smlNew<Results>();
  r->cmdID = smlText(cmdID);
  r->msgRef = smlText("1");
  r->cmdRef = smlText("2");
  smlAppend(&r->item, sourceItem("./devinf12", "devinf"));
  return r;
}

Add* testAdd(const char* cmdID, const char* luid, const char* data) {
  return addLayout<Add>(cmdID, sourceItem(luid, data));
}

// Holds only the container's own fields. The commands inside a Sync go into SmlCommand::inner, not
// into this record.
Sync* testSync(const char* cmdID) {
  auto* s = smlNew<Sync>();
  s->cmdID = smlText(cmdID);
  s->target = smlTarget("card");
  s->source = smlSource("./contacts");
  return s;
}

namespace {

// A template because the 1.1 and 1.2 data stores are different types that share these field names.
// What differs between them, such as ctCap in 1.2, is set by the callers afterwards.
template <typename DS>
void fillDataStore(DS& ds, const char* ref, const char* name) {
  mxcWbxmlSetInline(ds.sourceRef, ref);
  mxcWbxmlSetInline(ds.displayName, name);
  mxcWbxmlSetInline(ds.maxGUIDSize, "32");
  mxcWbxmlSetInline(ds.rxPref.ctType, "text/x-vcard");
  mxcWbxmlSetInline(ds.rxPref.verCT, "2.1");
  mxcWbxmlSetInline(ds.rx[0].ctType, "text/vcard");
  mxcWbxmlSetInline(ds.rx[0].verCT, "3.0");
  mxcWbxmlSetInline(ds.rx[1].ctType, "text/bad");  // no VerCT: skipped, list goes on
  mxcWbxmlSetInline(ds.rx[2].ctType, "text/plain");
  mxcWbxmlSetInline(ds.rx[2].verCT, "1.0");
  mxcWbxmlSetInline(ds.txPref.ctType, "text/x-vcard");
  mxcWbxmlSetInline(ds.txPref.verCT, "2.1");
  ds.sharedMem = 0;
  mxcWbxmlSetInline(ds.maxMem, "1000000");
  mxcWbxmlSetInline(ds.maxID, "500");
  // The values are deliberately not in numeric order, 6 coming before 5, and all seven bytes are
  // copied with the closing zero.
  const uint8_t caps[] = {2, 3, 4, 6, 5, 7, 0};
  memcpy(ds.syncCap, caps, sizeof(caps));
}

DevinfExt* ext(const char* name, const char* v1, const char* v2) {
  auto* x = smlNew<DevinfExt>();
  mxcWbxmlSetInline(x->xNam, name);
  smlAppend(&x->xVal, smlText(v1));
  if (v2) smlAppend(&x->xVal, smlText(v2));
  return x;
}

// Sets only the fields that both DevInf versions have; data stores and extensions are added by the
// callers.
template <typename Doc>
void fillHead(Doc* d, const char* verDTD) {
  d->verDTD = smlText(verDTD);
  d->man = smlText("Maker");
  d->mod = smlText("Phone-1");
  d->oem = smlText("Maker OEM");
  d->fwV = smlText("1.0");
  d->swV = smlText("2.0");
  d->hwV = smlText("3.0");
  d->devID = smlText("IMEI:0001");
  d->devTyp = smlText("phone");
  d->utc = 1;
  d->supportLargeObjs = 1;
  d->supportNumberOfChanges = 1;
}

}  // namespace

Devinf11* testDevinf11() {
  auto* d = smlNew<Devinf11>();
  fillHead(d, "1.1");
  fillDataStore(d->dataStore[0], "./contacts", "Contacts");
  fillDataStore(d->dataStore[1], "./calendar", "Calendar");
  // Must follow fillDataStore, which sets the field to 0. The two stores then cover both values of
  // the flag.
  d->dataStore[1].sharedMem = 1;
  // Capabilities form a flat list in which the order carries the structure: a type, then a
  // property, then its parameter with a value. Kind 9, given as a bare number, stands in the
  // middle, so the entries after it show whether the list is still read to its end.
  const struct {
    uint32_t kind;
    const char* text;
  } ctcap[] = {{DEVINF_CTCAP_CTTYPE, "text/x-vcard"}, {DEVINF_CTCAP_PROPNAME, "TEL"},
               {DEVINF_CTCAP_PARAMNAME, "TYPE"},     {DEVINF_CTCAP_VALENUM, "CELL"},
               {9, "ignored"},                       {DEVINF_CTCAP_DATATYPE, "chr"},
               {DEVINF_CTCAP_SIZE, "40"}};
  int i = 0;
  for (auto& c : ctcap) {
    d->ctCap[i].kind = c.kind;
    mxcWbxmlSetInline(d->ctCap[i].text, c.text);
    ++i;
  }
  smlAppend(&d->ext, ext("X-Maker-Ext", "a", "b"));
  return d;
}

Devinf12* testDevinf12() {
  auto* d = smlNew<Devinf12>();
  fillHead(d, "1.2");
  // Both stores get the same capabilities and filters. Only the names and supportHierarchicalSync
  // differ, which is 0 for the first store and 1 for the second.
  for (int n = 0; n < 2; ++n) {
    auto& ds = d->dataStore[n];
    fillDataStore(ds, n == 0 ? "./contacts" : "./calendar", n == 0 ? "Contacts" : "Calendar");
    ds.supportHierarchicalSync = n == 1;
    mxcWbxmlSetInline(ds.ctCap.ctType, "text/x-vcard");
    mxcWbxmlSetInline(ds.ctCap.verCT, "2.1");
    ds.ctCap.fieldLevel = 1;
    // The first property fills many fields, a value list and a parameter with two values;
    // property[1] has nothing but a name. Together they cover a full and a minimal property.
    auto& p0 = ds.ctCap.property[0];
    mxcWbxmlSetInline(p0.propName, "TEL");
    mxcWbxmlSetInline(p0.displayName, "Phone");
    mxcWbxmlSetInline(p0.dataType, "chr");
    mxcWbxmlSetInline(p0.maxOccur, "5");
    mxcWbxmlSetInline(p0.maxSize, "40");
    p0.noTruncate = 1;
    smlAppend(&p0.valEnum, smlText("VOICE"));
    auto* pp = smlNew<DevinfPropParam12>();
    mxcWbxmlSetInline(pp->paramName, "TYPE");
    mxcWbxmlSetInline(pp->displayName, "Kind");
    mxcWbxmlSetInline(pp->dataType, "chr");
    smlAppend(&pp->valEnum, smlText("CELL"));
    smlAppend(&pp->valEnum, smlText("HOME"));
    smlAppend(&p0.propParam, pp);
    mxcWbxmlSetInline(ds.ctCap.property[1].propName, "N");
    auto* rx = smlNew<DevinfRxTx>();
    // This type has 21 characters, and the DevInf test expects its first 16, "syncml:filtertyp". A
    // shorter type here would lose the truncation case and fail that test.
    mxcWbxmlSetInline(rx->ctType, "syncml:filtertype-cgi");
    mxcWbxmlSetInline(rx->verCT, "1.0");
    smlAppend(&ds.filterRx, rx);
    auto* fc = smlNew<DevinfFilterCap12>();
    mxcWbxmlSetInline(fc->ctType, "text/x-vcard");
    mxcWbxmlSetInline(fc->verCT, "2.1");
    smlAppend(&fc->filterKeyword, smlText("TEL"));
    smlAppend(&fc->propName, smlText("N"));
    smlAppend(&ds.filterCap, fc);
  }
  smlAppend(&d->ext, ext("X-Maker-Ext", "a", nullptr));
  return d;
}

// Command IDs are fixed texts, not counted. A 1.2 message uses 1 to 21; in 1.1 both Move commands
// are left out, so 12 and 21 are missing and the other IDs stay the same.
SmlMessage testFullMessage(uint8_t version) {
  bool v12 = version == 3;
  SmlMessage m;
  m.version = version;
  m.hdr = testHdr(version);
  m.hdr->target->locName = smlText("server");
  m.hdr->cred = smlNew<Cred>();
  m.hdr->cred->meta = smlMeta();
  m.hdr->cred->meta->format = smlText("b64");
  m.hdr->cred->meta->type = smlText("syncml:auth-basic");
  m.hdr->cred->data = smlText("dXNlcjpwYXNz");
  m.hdr->meta = smlMeta();
  m.hdr->meta->maxMsgSize = smlText("10000");
  m.hdr->meta->maxObjSize = smlText("4000000");

  Status* st = testStatus("1", "401");
  // Target references are a list in Status, so two are added to exercise repetition. In Results
  // below they are single strings.
  smlAppend(&st->targetRef, smlText("http://server/sync"));
  smlAppend(&st->targetRef, smlText("http://server/other"));
  smlAppend(&st->sourceRef, smlText("IMEI:0001"));
  // The challenge is itself a Meta record, so format, type and nonce are set directly on it.
  st->chal = smlMeta();
  st->chal->format = smlText("b64");
  st->chal->type = smlText("syncml:auth-md5");
  st->chal->nextNonce = smlText("ZmZm");
  m.body.push_back({kSmlStatus, st, {}});

  Results* res = testResults("2");
  res->meta = smlMeta();
  res->meta->type = smlText("text/plain");
  res->targetRef = smlText("./devinf11");
  res->sourceRef = smlText("./devinf11");
  m.body.push_back({kSmlResults, res, {}});

  auto* map = smlNew<Map>();
  map->cmdID = smlText("3");
  map->target = smlTarget("card");
  map->source = smlSource("./contacts");
  // The first pass pairs srv-1 with 11 and the second srv-2 with 12, giving a Map with more than
  // one item.
  for (int i = 0; i < 2; ++i) {
    auto* mi = smlNew<MapItem>();
    mi->target = smlTarget(i ? "srv-2" : "srv-1");
    mi->source = smlSource(i ? "12" : "11");
    smlAppend(&map->mapItem, mi);
  }
  m.body.push_back({kSmlMap, map, {}});

  auto* put = smlNew<Put>();
  put->cmdID = smlText("4");
  put->noResp = 1;
  put->lang = smlText("en");
  put->meta = smlMeta();
  put->meta->type = smlText("application/vnd.syncml-devinf+xml");
  // The lambda is called on the spot. It keeps the item's steps together and lets each command
  // reuse the name it.
  smlAppend(&put->item, [] {
    Item* it = smlItem();
    it->source = smlSource("./devinf11");
    // 9 is the number of characters in the text, without the closing zero; the two must change
    // together.
    it->data = smlOpaque("<DevInf/>", 9);
    return it;
  }());
  m.body.push_back({kSmlPut, put, {}});

  auto* get = smlNew<Get>();
  get->cmdID = smlText("5");
  get->meta = smlMeta();
  get->meta->type = smlText("application/vnd.syncml-devinf+xml");
  smlAppend(&get->item, [] {
    Item* it = smlItem();
    it->target = smlTarget("./devinf11");
    return it;
  }());
  m.body.push_back({kSmlGet, get, {}});

  Alert* al = testAlert("6", "200");
  // The correlator is set only for 1.2, so the 1.1 message stays within its own element set.
  if (v12) al->correlator = smlText("c1");
  smlAppend(&al->item, [] {
    Item* it = smlItem();
    it->target = smlTarget("card");
    it->source = smlSource("./contacts");
    it->meta = smlMeta();
    it->meta->anchor = smlNew<MetaAnchor>();
    it->meta->anchor->last = smlText("20260101T000000Z");
    it->meta->anchor->next = smlText("20260102T000000Z");
    return it;
  }());
  m.body.push_back({kSmlAlert, al, {}});

  SmlCommand sync{kSmlSync, testSync("7"), {}};
  static_cast<Sync*>(sync.record)->numberOfChanges = smlText("5");
  auto* del = smlNew<Delete>();
  del->cmdID = smlText("8");
  del->noResp = 1;
  del->archive = 1;
  del->sftDel = 1;
  smlAppend(&del->item, sourceItem("13", nullptr));
  sync.inner.push_back({kSmlDelete, del, {}});
  Add* add = smlNew<Add>();
  add->cmdID = smlText("9");
  add->meta = smlMeta();
  add->meta->type = smlText("text/x-vcard");
  smlAppend(&add->item, [] {
    Item* it = smlItem();
    it->source = smlSource("14");
    it->meta = smlMeta();
    it->meta->format = smlText("chr");
    it->meta->mark = smlText("high");
    it->meta->size = smlText("120");
    it->meta->version = smlText("v1");
    it->meta->emi = smlText("x-emi");
    it->meta->mem = smlNew<MetaMem>();
    it->meta->mem->freeMem = smlText("8192");
    it->meta->mem->freeId = smlText("100");
    const char card[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nEND:VCARD\r\n";
    // Subtracting 1 drops the literal's closing zero: the array has 50 bytes and the card 49. With
    // a Size of 120 and MoreData set, the item has the shape of the first piece of a larger
    // object.
    it->data = smlOpaque(card, sizeof(card) - 1);
    it->moreData = 1;
    return it;
  }());
  sync.inner.push_back({kSmlAdd, add, {}});
  sync.inner.push_back({kSmlReplace, addLayout<Replace>("10", sourceItem("15", "N:Roe")), {}});
  sync.inner.push_back({kSmlCopy, addLayout<Copy>("11", sourceItem("16", "N:Poe")), {}});
  if (v12) sync.inner.push_back({kSmlMove, addLayout<Move>("12", sourceItem("17", "N:Moe")), {}});
  // The inner list has to be complete before this move, because sync no longer holds it
  // afterwards.
  m.body.push_back(std::move(sync));

  SmlCommand atomic{kSmlAtomic, smlNew<Atomic>(), {}};
  static_cast<Atomic*>(atomic.record)->cmdID = smlText("13");
  static_cast<Atomic*>(atomic.record)->noResp = 1;
  atomic.inner.push_back({kSmlAdd, testAdd("14", "18", "N:Atom"), {}});
  m.body.push_back(std::move(atomic));

  SmlCommand seq{kSmlSequence, smlNew<Sequence>(), {}};
  static_cast<Sequence*>(seq.record)->cmdID = smlText("15");
  static_cast<Sequence*>(seq.record)->meta = smlMeta();
  static_cast<Sequence*>(seq.record)->meta->type = smlText("text/plain");
  seq.inner.push_back({kSmlReplace, addLayout<Replace>("16", sourceItem("19", "N:Seq")), {}});
  auto* exec = smlNew<Exec>();
  exec->cmdID = smlText("17");
  exec->noResp = 1;
  // Exec holds exactly one item through a plain pointer, so it is assigned and not appended.
  exec->item = smlItem();
  exec->item->target = smlTarget("./bin/run");
  seq.inner.push_back({kSmlExec, exec, {}});
  m.body.push_back(std::move(seq));

  auto* search = smlNew<Search>();
  search->cmdID = smlText("18");
  search->noResp = 1;
  search->noResults = 1;
  search->target = smlTarget("./found");
  // Search takes a list of sources, unlike the single source of Sync and Map.
  smlAppend(&search->source, smlSource("./contacts"));
  smlAppend(&search->source, smlSource("./calendar"));
  search->lang = smlText("en");
  search->meta = smlMeta();
  search->meta->type = smlText("syncml:filtertype-cgi");
  // The & and < must be escaped in XML, so this text checks that the printer and the tool agree on
  // escaping.
  search->data = mxcWbxmlPcdataCreate("N=Doe&TEL<5");
  m.body.push_back({kSmlSearch, search, {}});

  // The same kinds of command as inside the Sync, now directly in the body, so both positions are
  // covered.
  m.body.push_back({kSmlAdd, testAdd("19", "20", "N:Top"), {}});
  m.body.push_back({kSmlReplace, addLayout<Replace>("20", sourceItem("21", "N:Top2")), {}});
  if (v12) {
    Item* parented = smlItem();
    parented->target = smlTarget("./x");
    // This item names a target and a source parent but no source, unlike the Move inside the Sync,
    // which has only a source and data.
    parented->sourceParent = smlText("./parent");
    parented->data = mxcWbxmlPcdataCreate("moved");
    m.body.push_back({kSmlMove, addLayout<Move>("21", parented), {}});
  }
  return m;
}
