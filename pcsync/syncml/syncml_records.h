// In-memory records of SyncML, MetInf and DevInf elements.
//
// Every record is a zero-filled heap block (calloc) owned by whoever holds it; texts are
// heap NUL-terminated strings owned by the record; a list field is a ListInfo whose
// elements the record owns. Absent values are nullptr. The mxcWbxmlDelete* functions free
// a record with everything it owns; they take void* so that they also serve as the free
// rules of ListInfo lists (mxcListFree(list, mxcWbxmlDeleteStatus)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mxc_list.h"

// Kinds of a Pcdata value.
enum : uint32_t {
  MXC_PCDATA_STRING = 0,
  MXC_PCDATA_OPAQUE = 1,
  MXC_PCDATA_EXTENSION = 2,
};

// ---- MetInf ----
struct MetaMem {
  char* sharedMem;
  char* freeMem;
  char* freeId;
};

struct MetaAnchor {
  char* last;
  char* next;
};

struct Meta {
  char* type;
  char* format;
  char* mark;
  char* size;
  char* nextNonce;
  char* version;
  char* maxMsgSize;
  char* maxObjSize;
  char* emi;
  MetaMem* mem;
  MetaAnchor* anchor;
};

// A text or byte-string value (the Data of an Item or a Search).
struct Pcdata {
  char* data;          // text (NUL-terminated), raw bytes (one NUL added), or none
  uint32_t length;     // bytes of data, without the NUL
  uint32_t kind;       // MXC_PCDATA_*
  MetaAnchor* anchor;  // the Anchor written as the value of an MXC_PCDATA_EXTENSION
};

// ---- SyncML elements ----
struct Filter;
struct Item;

struct Source {
  char* locURI;
  char* locName;
};

struct Target {
  char* locURI;
  char* locName;
  Filter* filter;
};

struct Filter {
  char* filterType;
  Item* field;
  Item* record;
  Meta* meta;
};

struct Cred {
  char* data;
  Meta* meta;
};

struct Item {
  Target* target;
  Source* source;
  char* targetParent;  // LocURI of TargetParent
  char* sourceParent;  // LocURI of SourceParent
  uint32_t moreData;
  Meta* meta;
  Pcdata* data;
};

struct SyncHdr {
  char* verDTD;
  char* verProto;
  char* sessionID;
  char* msgID;
  Target* target;
  Source* source;
  char* respURI;
  uint32_t noResp;
  Cred* cred;
  Meta* meta;
};

struct Status {
  char* cmdID;
  char* msgRef;
  char* cmdRef;
  char* cmd;
  char* data;            // the status code
  ListInfo* targetRef;   // texts
  ListInfo* sourceRef;   // texts
  Cred* cred;
  Meta* chal;            // the Meta inside Chal
  ListInfo* item;        // Item records
};

struct Alert {
  char* cmdID;
  uint32_t noResp;
  char* data;  // the alert code
  Cred* cred;
  ListInfo* item;
  char* correlator;
};

struct Sync {
  char* cmdID;
  uint32_t noResp;
  Target* target;
  Source* source;
  char* numberOfChanges;
  Meta* meta;
  Cred* cred;
};

// Add, Replace, Copy and Move share one layout.
struct Add {
  char* cmdID;
  uint32_t noResp;
  Cred* cred;
  Meta* meta;
  ListInfo* item;
};
struct Replace : Add {};
struct Copy : Add {};
struct Move : Add {};

struct Delete {
  char* cmdID;
  uint32_t noResp;
  uint32_t archive;
  uint32_t sftDel;
  Cred* cred;
  Meta* meta;
  ListInfo* item;
};

// Put and Get share one layout.
struct Put {
  char* cmdID;
  uint32_t noResp;
  char* lang;
  Cred* cred;
  Meta* meta;
  ListInfo* item;
};
struct Get : Put {};

struct Results {
  char* cmdID;
  char* msgRef;
  char* cmdRef;
  char* targetRef;
  char* sourceRef;
  Meta* meta;
  ListInfo* item;
};

struct MapItem {
  Target* target;
  Source* source;
};

struct Map {
  char* cmdID;
  Target* target;
  Source* source;
  Cred* cred;
  Meta* meta;
  ListInfo* mapItem;  // MapItem records
};

struct Exec {
  char* cmdID;
  uint32_t noResp;
  Cred* cred;
  Meta* meta;
  Item* item;
  char* correlator;
};

struct Search {
  char* cmdID;
  uint32_t noResp;
  uint32_t noResults;
  char* lang;
  Target* target;
  ListInfo* source;  // Source records
  Cred* cred;
  Meta* meta;
  Pcdata* data;
};

struct Atomic {
  char* cmdID;
  uint32_t noResp;
  Meta* meta;
};

struct Sequence {
  char* cmdID;
  uint32_t noResp;
  Meta* meta;
  ListInfo* command;  // never filled; its elements are not owned
};

// ---- DevInf (inline fields: NUL-terminated, empty = absent) ----
constexpr int kDevinfMaxDataStores = 12;
constexpr int kDevinfMaxRxTx = 10;
constexpr int kDevinfMaxCtCapEntries = 100;
constexpr int kDevinfMaxProperties = 20;
constexpr int kDevinfSyncCapBytes = 20;

struct DevinfRxTx {
  char ctType[17];
  char verCT[9];
};

struct DevinfDataStore {
  char sourceRef[17];
  char displayName[17];
  char maxGUIDSize[17];
  uint8_t syncCap[kDevinfSyncCapBytes];  // sync type + 1 per entry, 0-terminated
  uint8_t supportHierarchicalSync;       // written only by the DevInf 1.2 writer
  uint32_t sharedMem;
  char maxMem[33];
  char maxID[19];
  DevinfRxTx txPref;
  DevinfRxTx rxPref;
  DevinfRxTx tx[kDevinfMaxRxTx];
  DevinfRxTx rx[kDevinfMaxRxTx];
};

// Kinds of a DevInf 1.1 CTCap entry.
enum : uint32_t {
  DEVINF_CTCAP_END = 0,
  DEVINF_CTCAP_CTTYPE = 1,
  DEVINF_CTCAP_PROPNAME = 2,
  DEVINF_CTCAP_VALENUM = 3,
  DEVINF_CTCAP_PARAMNAME = 4,
  DEVINF_CTCAP_DATATYPE = 5,
  DEVINF_CTCAP_SIZE = 6,
};

struct DevinfCtCapEntry {
  uint32_t kind;
  char text[20];
};

struct DevinfExt {
  char xNam[20];
  ListInfo* xVal;  // texts
};

struct DevinfPropParam12 {
  char paramName[17];
  char dataType[17];
  char displayName[17];
  ListInfo* valEnum;  // texts
};

struct DevinfProperty12 {
  char propName[17];
  char dataType[17];
  char maxOccur[17];
  char maxSize[17];
  char displayName[17];
  uint8_t noTruncate;
  ListInfo* valEnum;    // texts
  ListInfo* propParam;  // DevinfPropParam12 records
};

struct DevinfCtCap12 {
  char ctType[17];
  char verCT[17];
  uint8_t fieldLevel;
  DevinfProperty12 property[kDevinfMaxProperties];
};

struct DevinfFilterCap12 {
  char ctType[17];
  char verCT[17];
  ListInfo* filterKeyword;  // texts
  ListInfo* propName;       // texts
};

struct DevinfDataStore12 : DevinfDataStore {
  DevinfCtCap12 ctCap;
  ListInfo* filterRx;   // DevinfRxTx records
  ListInfo* filterCap;  // DevinfFilterCap12 records
};

struct Devinf11 {
  char* verDTD;
  char* man;
  char* mod;
  char* oem;
  char* fwV;
  char* swV;
  char* hwV;
  char* devID;
  char* devTyp;
  uint32_t utc;
  uint32_t supportLargeObjs;
  uint32_t supportNumberOfChanges;
  DevinfDataStore dataStore[kDevinfMaxDataStores];
  DevinfCtCapEntry ctCap[kDevinfMaxCtCapEntries];
  ListInfo* ext;  // DevinfExt records
};

struct Devinf12 {
  char* verDTD;
  char* man;
  char* mod;
  char* oem;
  char* fwV;
  char* swV;
  char* hwV;
  char* devID;
  char* devTyp;
  uint32_t utc;
  uint32_t supportLargeObjs;
  uint32_t supportNumberOfChanges;
  DevinfDataStore12 dataStore[kDevinfMaxDataStores];
  ListInfo* ext;  // DevinfExt records
};

// Copies text into an inline DevInf field, cut to the field's size and always terminated.
// Returns false when the text was cut.
bool mxcWbxmlSetInline(char* field, size_t size, const char* text);
template <size_t N>
inline bool mxcWbxmlSetInline(char (&field)[N], const char* text) {
  return mxcWbxmlSetInline(field, N, text);
}

// Length of an inline field's text; never reads past the field even when it lacks a NUL.
template <size_t N>
inline size_t mxcWbxmlInlineLength(const char (&field)[N]) {
  return strnlen(field, N - 1);
}

// ---- free functions (also list free rules) ----
void mxcWbxmlDeleteMetaMem(void* record);
void mxcWbxmlDeleteMetaAnchor(void* record);
void mxcWbxmlDeleteMeta(void* record);
void mxcWbxmlDeletePcdata(void* record);
void mxcWbxmlDeleteSource(void* record);
void mxcWbxmlDeleteTarget(void* record);
void mxcWbxmlDeleteFilter(void* record);
void mxcWbxmlDeleteCred(void* record);
void mxcWbxmlDeleteItem(void* record);
void mxcWbxmlDeleteItemList(void* list);
void mxcWbxmlDeleteSyncHdr(void* record);
void mxcWbxmlDeleteStatus(void* record);
void mxcWbxmlDeleteElseList(void* list);
void mxcWbxmlDeleteAlert(void* record);
void mxcWbxmlDeleteSync(void* record);
void mxcWbxmlDeleteAdd(void* record);
void mxcWbxmlDeleteReplace(void* record);
void mxcWbxmlDeleteCopy(void* record);
void mxcWbxmlDeleteMove(void* record);
void mxcWbxmlDeleteDelete(void* record);
void mxcWbxmlDeletePut(void* record);
void mxcWbxmlDeleteGet(void* record);
void mxcWbxmlDeleteResults(void* record);
void mxcWbxmlDeleteMap(void* record);
void mxcWbxmlDeleteMapItem(void* record);
void mxcWbxmlDeleteMapItemList(void* list);
void mxcWbxmlDeleteExec(void* record);
void mxcWbxmlDeleteSearch(void* record);
void mxcWbxmlDeleteSourceList(void* list);
void mxcWbxmlDeleteAtomic(void* record);
void mxcWbxmlDeleteSequence(void* record);
void mxcWbxmlDeleteDevinf11(void* record);
void mxcWbxmlDeleteDevinf12(void* record);
void mxcWbxmlDeleteDevinfDataStore12(void* record);  // embedded: frees contents only
void mxcWbxmlDeleteDevinfCtCap12(void* record);      // embedded
void mxcWbxmlDeleteDevinfProperty12(void* record);   // embedded
void mxcWbxmlDeleteDevinfProParam12(void* record);
void mxcWbxmlDeleteDevinffiltercap12(void* record);
void mxcWbxmlDeleteDevinfExt(void* record);

// ---- duplicators: destination allocated zero-filled by the caller ----
void mxcWbxmlDuplicateMetaAnchor(MetaAnchor* destination, const MetaAnchor* source);
void mxcWbxmlDuplicateMetaMem(MetaMem* destination, const MetaMem* source);
void mxcWbxmlDuplicateMeta(Meta* destination, const Meta* source);

// The Pcdata constructor: a new MXC_PCDATA_STRING value holding a copy of text, or nullptr.
Pcdata* mxcWbxmlPcdataCreate(const char* text);

// Reads the Size of a Meta (the declared size of a large object): decimal digits only,
// no sign or blank, at most kMxcMetaSizeMax. Returns false, leaving *size alone, otherwise.
constexpr uint32_t kMxcMetaSizeMax = 16u * 1024u * 1024u;
bool mxcWbxmlMetaSizeRead(const char* text, uint32_t* size);

// Longest part of a text Pcdata that mxcWbxmlDeletePcdata writes to the log.
constexpr int kMxcPcdataLogMax = 64;
