// Test rig of the SyncML codec: a printer that writes record trees as XML (DTD element
// order, in the form `wbxml2xml -m 2` prints), fake encoder slots that hand out the records
// of a message tree, and fake decoder slots that print what arrives.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "syncml_decoder.h"
#include "syncml_encoder.h"
#include "syncml_records.h"

// ---- record building ----
char* smlText(const char* text);  // strdup
Source* smlSource(const char* locURI, const char* locName = nullptr);
Target* smlTarget(const char* locURI, const char* locName = nullptr);
Meta* smlMeta();  // zero-filled
Item* smlItem();
Pcdata* smlOpaque(const void* bytes, uint32_t length);
void smlAppend(ListInfo** list, void* element);
template <typename R>
R* smlNew() {
  return static_cast<R*>(calloc(1, sizeof(R)));
}

// ---- printer ----
enum SmlKind : int {
  kSmlStatus, kSmlResults, kSmlMap, kSmlPut, kSmlGet, kSmlAlert, kSmlSync, kSmlAtomic,
  kSmlSequence, kSmlSearch, kSmlDelete, kSmlAdd, kSmlReplace, kSmlCopy, kSmlExec, kSmlMove,
};

struct SmlCommand {
  SmlKind kind;
  void* record;                    // owned until handed to the encoder
  std::vector<SmlCommand> inner;   // for Sync, Atomic and Sequence
};

struct SmlMessage {
  uint8_t version = 3;
  SyncHdr* hdr = nullptr;
  std::vector<SmlCommand> body;
  bool final = true;
};

std::string smlXmlText(const char* text);  // escaped like wbxml2xml
void smlPrintMeta(std::string& out, const Meta* m);
void smlPrintItem(std::string& out, const Item* it);
void smlPrintHdr(std::string& out, const SyncHdr* h);
// A command's start tag and own fields (without END for containers when open is true).
void smlPrintCommand(std::string& out, SmlKind kind, const void* record, bool open = false);
const char* smlCommandName(SmlKind kind);
std::string smlSyncmlOpen(uint8_t version);
// The whole message tree in tree order.
std::string smlPrintMessage(const SmlMessage& m);
// Frees a message tree that was not handed to an encoder.
void smlFreeMessage(SmlMessage& m);

// ---- DevInf printer ----
std::string smlPrintDevinf11(const Devinf11* d);
std::string smlPrintDevinf12(const Devinf12* d);

// ---- fake encoder slots ----
// Hands out the records of a message tree; a container's inner commands come out while the
// encoder writes that container. The tree's records pass to the encoder.
struct FakeEncoderSource {
  struct Scope {
    SmlKind kind;
    std::deque<SmlCommand> pending;
  };
  SyncHdr* hdr = nullptr;
  std::vector<Scope> stack;   // stack[0] is the body
  bool final = true;
  uint32_t fullAbove = UINT32_MAX;  // a slot reports full when size > fullAbove
  int fullAtCall[16] = {};          // kind -> report full on that call (1-based), 0 never
  bool resultsWithFull = false;     // the Results slot hands its record with a full result
  int calls[16] = {};
  std::vector<std::string> events;  // "Status size=N" ...

  void load(SmlMessage& m);   // takes the records of m
  ~FakeEncoderSource();
  void install(WbxmlEncoder* e);  // sets every slot
};

// ---- fake decoder slots ----
struct FakeDecoderSink {
  std::string xml;  // what arrived, printed in arrival order
  std::vector<std::string> events;
  uint32_t finalFlag = 0;
  // Zero-package configuration: only the SyncHdr and Alert slots.
  void install(WbxmlDecoder* d, bool zeroPackage = false);
};

// Decodes bytes with a fresh decoder of the given version; returns the code and fills sink.
MXC_ERROR smlDecode(const std::vector<uint8_t>& bytes, uint8_t version, FakeDecoderSink* sink,
                    bool zeroPackage = false);
// Encodes a message tree; returns the code and the bytes.
MXC_ERROR smlEncode(SmlMessage& m, std::vector<uint8_t>* bytes, FakeEncoderSource* src = nullptr);

// ---- outside tools ----
std::string smlReadFile(const std::string& path);
// Runs wbxml2xml (-m 2, with extra options) on bytes; returns the XML without the prolog,
// or "" when the tool fails.
std::string smlWbxml2Xml(const std::vector<uint8_t>& bytes, const std::string& options = "");
// Runs xml2wbxml -v 1.2 (with extra options) on an XML text.
std::vector<uint8_t> smlXml2Wbxml(const std::string& xml, const std::string& options = "");
// Drops whitespace between tags and CR before LF, for comparisons.
std::string smlNormalise(const std::string& xml);
