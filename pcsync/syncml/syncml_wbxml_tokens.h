// WBXML global tokens and the OMA SyncML tag tokens: SyncML code page 0, MetInf code
// page 1 and DevInf code page 0. The encoder, the decoder and the test printer all use
// these tables, so a token has one value everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// WBXML 1.2 global tokens.
enum : uint8_t {
  // Global tokens sit below 0x05, which is why the tag enumerators further down start at 0x05. In
  // a tag stream a switch token is followed by one byte, the new code page.
  WBXML_SWITCH_PAGE = 0x00,
  WBXML_END = 0x01,
  WBXML_STR_I = 0x03,
  WBXML_LITERAL = 0x04,
  // The token is followed by a multi-byte offset into the string table, whereas WBXML_STR_I
  // carries its text inline up to a zero byte.
  WBXML_STR_T = 0x83,
  // A multi-byte length and then that many raw bytes follow, so the payload may hold zero bytes.
  WBXML_OPAQUE = 0xC3,
  // Both flag bits are ORed onto the tag values below, which leave them clear: SML_SYNCML 0x2D
  // with content is sent as 0x2D | 0x40 = 0x6D. A reader has to mask with 0x3F before it looks a
  // tag up.
  WBXML_TAG_CONTENT = 0x40,  // bit of a tag token: the element has content
  WBXML_TAG_ATTRS = 0x80,    // bit of a tag token: the element has attributes
};

// SyncML and DevInf share page number 0, so the page alone cannot select a name table; the kind of
// document has to be known as well.
enum : uint8_t { WBXML_PAGE_SYNCML = 0, WBXML_PAGE_METINF = 1, WBXML_PAGE_DEVINF = 0 };

// WBXML public identifiers of the documents we read and write.
enum : uint32_t {
  WBXML_PUBLIC_ID_UNKNOWN = 0,  // the DTD text is in the string table
  // In the document header these ids are multi-byte integers, seven bits per byte with the high
  // bit set on all but the last. 0x0FD1 becomes 0x9F 0x51, and 0x1201 becomes 0xA4 0x01.
  WBXML_PUBLIC_ID_SYNCML10 = 0x0FD1,
  WBXML_PUBLIC_ID_SYNCML11 = 0x0FD3,
  WBXML_PUBLIC_ID_DEVINF11 = 0x0FD4,
  WBXML_PUBLIC_ID_SYNCML12 = 0x1201,
};

// The version byte holds the major version minus one in its high half and the minor version in its
// low half, so 1.2 is 0x02. The charset is the IANA number of UTF-8, 106.
enum : uint8_t { WBXML_VERSION_12 = 0x02, WBXML_CHARSET_UTF8 = 0x6A };

// SyncML code page 0.
enum SmlTag : uint8_t {
  // The values are wire format and must not be renumbered. They run without a break from 0x05 to
  // 0x3C except for 0x30, which no tag here uses.
  SML_ADD = 0x05, SML_ALERT = 0x06, SML_ARCHIVE = 0x07, SML_ATOMIC = 0x08, SML_CHAL = 0x09,
  SML_CMD = 0x0A, SML_CMDID = 0x0B, SML_CMDREF = 0x0C, SML_COPY = 0x0D, SML_CRED = 0x0E,
  SML_DATA = 0x0F, SML_DELETE = 0x10, SML_EXEC = 0x11, SML_FINAL = 0x12, SML_GET = 0x13,
  SML_ITEM = 0x14, SML_LANG = 0x15, SML_LOCNAME = 0x16, SML_LOCURI = 0x17, SML_MAP = 0x18,
  SML_MAPITEM = 0x19, SML_META = 0x1A, SML_MSGID = 0x1B, SML_MSGREF = 0x1C, SML_NORESP = 0x1D,
  SML_NORESULTS = 0x1E, SML_PUT = 0x1F, SML_REPLACE = 0x20, SML_RESPURI = 0x21,
  SML_RESULTS = 0x22, SML_SEARCH = 0x23, SML_SEQUENCE = 0x24, SML_SESSIONID = 0x25,
  SML_SFTDEL = 0x26, SML_SOURCE = 0x27, SML_SOURCEREF = 0x28, SML_STATUS = 0x29,
  SML_SYNC = 0x2A, SML_SYNCBODY = 0x2B, SML_SYNCHDR = 0x2C, SML_SYNCML = 0x2D,
  SML_TARGET = 0x2E, SML_TARGETREF = 0x2F, SML_VERDTD = 0x31, SML_VERPROTO = 0x32,
  SML_NUMBEROFCHANGES = 0x33, SML_MOREDATA = 0x34, SML_FIELD = 0x35, SML_FILTER = 0x36,
  SML_RECORD = 0x37, SML_FILTERTYPE = 0x38, SML_SOURCEPARENT = 0x39, SML_TARGETPARENT = 0x3A,
  SML_MOVE = 0x3B, SML_CORRELATOR = 0x3C,
};

// MetInf code page 1.
enum MetTag : uint8_t {
  // These numbers overlap those of page 0: 0x13 is MET_TYPE here but SML_GET there. 0x0E is left
  // out between MET_MEM and MET_NEXT.
  MET_ANCHOR = 0x05, MET_EMI = 0x06, MET_FORMAT = 0x07, MET_FREEID = 0x08, MET_FREEMEM = 0x09,
  MET_LAST = 0x0A, MET_MARK = 0x0B, MET_MAXMSGSIZE = 0x0C, MET_MEM = 0x0D, MET_NEXT = 0x0F,
  MET_NEXTNONCE = 0x10, MET_SHAREDMEM = 0x11, MET_SIZE = 0x12, MET_TYPE = 0x13,
  MET_VERSION = 0x14, MET_MAXOBJSIZE = 0x15,
};

// DevInf code page 0.
enum DevTag : uint8_t {
  // The sequence skips 0x2F, between DEV_NOTRUNCATE and DEV_FILTER_RX.
  DEV_CTCAP = 0x05, DEV_CTTYPE = 0x06, DEV_DATASTORE = 0x07, DEV_DATATYPE = 0x08,
  DEV_DEVID = 0x09, DEV_DEVINF = 0x0A, DEV_DEVTYP = 0x0B, DEV_DISPLAYNAME = 0x0C,
  DEV_DSMEM = 0x0D, DEV_EXT = 0x0E, DEV_FWV = 0x0F, DEV_HWV = 0x10, DEV_MAN = 0x11,
  DEV_MAXGUIDSIZE = 0x12, DEV_MAXID = 0x13, DEV_MAXMEM = 0x14, DEV_MOD = 0x15, DEV_OEM = 0x16,
  DEV_PARAMNAME = 0x17, DEV_PROPNAME = 0x18, DEV_RX = 0x19, DEV_RX_PREF = 0x1A,
  DEV_SHAREDMEM = 0x1B, DEV_MAXSIZE = 0x1C, DEV_SOURCEREF = 0x1D, DEV_SWV = 0x1E,
  DEV_SYNCCAP = 0x1F, DEV_SYNCTYPE = 0x20, DEV_TX = 0x21, DEV_TX_PREF = 0x22,
  DEV_VALENUM = 0x23, DEV_VERCT = 0x24, DEV_VERDTD = 0x25, DEV_XNAM = 0x26, DEV_XVAL = 0x27,
  DEV_UTC = 0x28, DEV_SUPPORTNUMBEROFCHANGES = 0x29, DEV_SUPPORTLARGEOBJS = 0x2A,
  DEV_PROPERTY = 0x2B, DEV_PROPPARAM = 0x2C, DEV_MAXOCCUR = 0x2D, DEV_NOTRUNCATE = 0x2E,
  DEV_FILTER_RX = 0x30, DEV_FILTERCAP = 0x31, DEV_FILTERKEYWORD = 0x32, DEV_FIELDLEVEL = 0x33,
  DEV_SUPPORTHIERARCHICALSYNC = 0x34,
};

// The name is the element name as spelled in XML, matched with case. It points to a string
// literal, so a name handed out by a lookup stays valid for the whole run.
struct WbxmlTokenName {
  uint8_t token;
  const char* name;
};

// The array size has to follow the rows. A surplus row fails to compile, but a missing one leaves
// a trailing entry with token 0 and a null name, which mxcWbxmlTokenOf would dereference.
inline constexpr std::array<WbxmlTokenName, 55> kSyncmlPage0Names = {{
    {SML_ADD, "Add"}, {SML_ALERT, "Alert"}, {SML_ARCHIVE, "Archive"}, {SML_ATOMIC, "Atomic"},
    {SML_CHAL, "Chal"}, {SML_CMD, "Cmd"}, {SML_CMDID, "CmdID"}, {SML_CMDREF, "CmdRef"},
    {SML_COPY, "Copy"}, {SML_CRED, "Cred"}, {SML_DATA, "Data"}, {SML_DELETE, "Delete"},
    {SML_EXEC, "Exec"}, {SML_FINAL, "Final"}, {SML_GET, "Get"}, {SML_ITEM, "Item"},
    {SML_LANG, "Lang"}, {SML_LOCNAME, "LocName"}, {SML_LOCURI, "LocURI"}, {SML_MAP, "Map"},
    {SML_MAPITEM, "MapItem"}, {SML_META, "Meta"}, {SML_MSGID, "MsgID"}, {SML_MSGREF, "MsgRef"},
    {SML_NORESP, "NoResp"}, {SML_NORESULTS, "NoResults"}, {SML_PUT, "Put"},
    {SML_REPLACE, "Replace"}, {SML_RESPURI, "RespURI"}, {SML_RESULTS, "Results"},
    {SML_SEARCH, "Search"}, {SML_SEQUENCE, "Sequence"}, {SML_SESSIONID, "SessionID"},
    {SML_SFTDEL, "SftDel"}, {SML_SOURCE, "Source"}, {SML_SOURCEREF, "SourceRef"},
    {SML_STATUS, "Status"}, {SML_SYNC, "Sync"}, {SML_SYNCBODY, "SyncBody"},
    {SML_SYNCHDR, "SyncHdr"}, {SML_SYNCML, "SyncML"}, {SML_TARGET, "Target"},
    {SML_TARGETREF, "TargetRef"}, {SML_VERDTD, "VerDTD"}, {SML_VERPROTO, "VerProto"},
    {SML_NUMBEROFCHANGES, "NumberOfChanges"}, {SML_MOREDATA, "MoreData"},
    {SML_FIELD, "Field"}, {SML_FILTER, "Filter"}, {SML_RECORD, "Record"},
    {SML_FILTERTYPE, "FilterType"}, {SML_SOURCEPARENT, "SourceParent"},
    {SML_TARGETPARENT, "TargetParent"}, {SML_MOVE, "Move"}, {SML_CORRELATOR, "Correlator"},
}};

inline constexpr std::array<WbxmlTokenName, 16> kMetinfPage1Names = {{
    {MET_ANCHOR, "Anchor"}, {MET_EMI, "EMI"}, {MET_FORMAT, "Format"}, {MET_FREEID, "FreeID"},
    {MET_FREEMEM, "FreeMem"}, {MET_LAST, "Last"}, {MET_MARK, "Mark"},
    {MET_MAXMSGSIZE, "MaxMsgSize"}, {MET_MEM, "Mem"}, {MET_NEXT, "Next"},
    {MET_NEXTNONCE, "NextNonce"}, {MET_SHAREDMEM, "SharedMem"}, {MET_SIZE, "Size"},
    {MET_TYPE, "Type"}, {MET_VERSION, "Version"}, {MET_MAXOBJSIZE, "MaxObjSize"},
}};

// Some names also occur in the other tables under different tokens, such as VerDTD, 0x25 here and
// 0x31 in SyncML. A lookup must therefore use the table of the current page.
inline constexpr std::array<WbxmlTokenName, 47> kDevinfPage0Names = {{
    {DEV_CTCAP, "CTCap"}, {DEV_CTTYPE, "CTType"}, {DEV_DATASTORE, "DataStore"},
    {DEV_DATATYPE, "DataType"}, {DEV_DEVID, "DevID"}, {DEV_DEVINF, "DevInf"},
    {DEV_DEVTYP, "DevTyp"}, {DEV_DISPLAYNAME, "DisplayName"}, {DEV_DSMEM, "DSMem"},
    {DEV_EXT, "Ext"}, {DEV_FWV, "FwV"}, {DEV_HWV, "HwV"}, {DEV_MAN, "Man"},
    {DEV_MAXGUIDSIZE, "MaxGUIDSize"}, {DEV_MAXID, "MaxID"}, {DEV_MAXMEM, "MaxMem"},
    {DEV_MOD, "Mod"}, {DEV_OEM, "OEM"}, {DEV_PARAMNAME, "ParamName"}, {DEV_PROPNAME, "PropName"},
    {DEV_RX, "Rx"}, {DEV_RX_PREF, "Rx-Pref"}, {DEV_SHAREDMEM, "SharedMem"},
    {DEV_MAXSIZE, "MaxSize"}, {DEV_SOURCEREF, "SourceRef"}, {DEV_SWV, "SwV"},
    {DEV_SYNCCAP, "SyncCap"}, {DEV_SYNCTYPE, "SyncType"}, {DEV_TX, "Tx"},
    {DEV_TX_PREF, "Tx-Pref"}, {DEV_VALENUM, "ValEnum"}, {DEV_VERCT, "VerCT"},
    {DEV_VERDTD, "VerDTD"}, {DEV_XNAM, "XNam"}, {DEV_XVAL, "XVal"}, {DEV_UTC, "UTC"},
    {DEV_SUPPORTNUMBEROFCHANGES, "SupportNumberOfChanges"},
    {DEV_SUPPORTLARGEOBJS, "SupportLargeObjs"}, {DEV_PROPERTY, "Property"},
    {DEV_PROPPARAM, "PropParam"}, {DEV_MAXOCCUR, "MaxOccur"}, {DEV_NOTRUNCATE, "NoTruncate"},
    {DEV_FILTER_RX, "Filter-Rx"}, {DEV_FILTERCAP, "FilterCap"},
    {DEV_FILTERKEYWORD, "FilterKeyword"}, {DEV_FIELDLEVEL, "FieldLevel"},
    {DEV_SUPPORTHIERARCHICALSYNC, "SupportHierarchicalSync"},
}};

// Name of a token in one of the tables above, or nullptr.
template <std::size_t N>
constexpr const char* mxcWbxmlTokenName(const std::array<WbxmlTokenName, N>& table,
                                        uint8_t token) {
  // The comparison covers the full byte, so the flag bits must be gone already: 0x05 finds "Add"
  // in the SyncML table, 0x45 finds nothing.
  for (const auto& e : table) {
    if (e.token == token) return e.name;
  }
  return nullptr;
}

// Token of a name in one of the tables above, or 0 (never a tag token).
template <std::size_t N>
constexpr uint8_t mxcWbxmlTokenOf(const std::array<WbxmlTokenName, N>& table, const char* name) {
  for (const auto& e : table) {
    const char* a = e.name;
    const char* b = name;
    // The walk stops at the first difference or at the end of the table's name.
    while (*a && *a == *b) {
      ++a;
      ++b;
    }
    // Equal characters at the stop mean that both strings ended together. "Sync" against "SyncML"
    // stops at the terminator and 'M', so a prefix does not match.
    if (*a == *b) return e.token;
  }
  return 0;
}

// Each of these names is the last row of its table, so the compile-time search reads through every
// row before it.
static_assert(mxcWbxmlTokenOf(kSyncmlPage0Names, "Correlator") == 0x3C);
static_assert(mxcWbxmlTokenOf(kMetinfPage1Names, "MaxObjSize") == 0x15);
static_assert(mxcWbxmlTokenOf(kDevinfPage0Names, "SupportHierarchicalSync") == 0x34);
