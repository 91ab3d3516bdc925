// WBXML bytes per second of our encoder and decoder against libwbxml2 in the same run.
//
// Our encoding time includes building the records and handing them through the slots; our
// decoding hands every command to no-op slots. libwbxml2 converts from and to XML text
// (wbxml_conv_xml2wbxml_withlen from the document's XML, wbxml_conv_wbxml2xml_withlen from
// our bytes), so it also parses or writes XML. Every benchmark counts the bytes of our WBXML
// form of the document, so the rates compare directly. The entry trace is off.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "syncml_log.h"
#include "syncml_rig.h"
#include "syncml_test_util.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <wbxml.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

// smlPrintMessage's text is appended straight after this string. Its DOCTYPE names SyncML 1.2,
// from which libwbxml2 can choose its tag tables.
const char kProlog12[] =
    "<?xml version=\"1.0\"?><!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
    "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">";

// The id becomes the item's source unless target is set. The text goes over as a C string, so it
// would end at an embedded NUL.
Item* textItem(const char* luid, const std::string& text, bool target = false) {
  Item* it = smlItem();
  if (target)
    it->target = smlTarget(luid);
  else
    it->source = smlSource(luid);
  it->data = mxcWbxmlPcdataCreate(text.c_str());
  return it;
}

// i is written out in both names and the e-mail address, while the phone numbers take i % 10 to
// keep their length: i = 37 gives Person37 and +15550107. A card from i = 10 on is therefore just
// three bytes longer than one below 10.
std::string vcard(int i) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + std::to_string(i) + ";Given\r\nFN:Given Person" +
         std::to_string(i) + "\r\nTEL;CELL:+1555010" + std::to_string(i % 10) +
         "\r\nTEL;HOME:+1555020" + std::to_string(i % 10) + "\r\nEMAIL;INTERNET:person" +
         std::to_string(i) + "@example.org\r\nADR;HOME:;;1 Main Street;Town;;12345;Land\r\n"
         "NOTE:a contact used for measuring the codec\r\nEND:VCARD\r\n";
}

// ~5 KB client message: Status list, Alerts with anchors, and the DevInf Put.
SmlMessage clientMessage() {
  SmlMessage m;
  m.version = 3;
  m.hdr = testHdr(3);
  m.hdr->meta = smlMeta();
  m.hdr->meta->maxMsgSize = smlText("10000");
  // Command numbers run on through the message: 1 to 9 here, 10 for the Put, 11 to 14 for the
  // Alerts. A different Status count means renumbering what follows.
  for (int i = 0; i < 9; ++i) {
    Status* s = testStatus(std::to_string(i + 1).c_str(), "200");
    smlAppend(&s->targetRef, smlText("IMEI:350000000000001"));
    smlAppend(&s->sourceRef, smlText("http://sync.example.org/sync"));
    m.body.push_back({kSmlStatus, s, {}});
  }
  std::string devinf;
  // This is the bulk of the message: an entry is 119 characters plus the digits of i, so 34 of
  // them make 4104. The markup travels as the character data of a single item, not as elements of
  // the message.
  for (int i = 0; i < 34; ++i)
    devinf += "<DataStore><SourceRef>./store" + std::to_string(i) +
              "</SourceRef><Rx-Pref><CTType>text/x-vcard</CTType><VerCT>2.1</VerCT></Rx-Pref></DataStore>";
  auto* put = smlNew<Put>();
  put->cmdID = smlText("10");
  put->meta = smlMeta();
  put->meta->type = smlText("application/vnd.syncml-devinf+xml");
  smlAppend(&put->item, textItem("./devinf12", devinf));
  m.body.push_back({kSmlPut, put, {}});
  for (int i = 0; i < 4; ++i) {
    Alert* a = testAlert(std::to_string(11 + i).c_str(), "200");
    Item* it = smlItem();
    it->target = smlTarget("./server/contacts");
    it->source = smlSource("./contacts");
    it->meta = smlMeta();
    it->meta->anchor = smlNew<MetaAnchor>();
    it->meta->anchor->last = smlText("20261217T120000Z");
    it->meta->anchor->next = smlText("20261218T120000Z");
    smlAppend(&a->item, it);
    m.body.push_back({kSmlAlert, a, {}});
  }
  return m;
}

// A Sync of 40 vCard Adds (near a 20000-byte MaxMsgSize).
SmlMessage syncMessage() {
  SmlMessage m;
  m.version = 3;
  m.hdr = testHdr(3);
  // The Adds go into the inner list of this command, not into m.body, so they are nested in the
  // Sync. It is moved into the body only once it is filled.
  SmlCommand sync{kSmlSync, testSync("2"), {}};
  for (int i = 0; i < 40; ++i) {
    Add* add = smlNew<Add>();
    // With "2" given to testSync, the Adds take 3 to 42. The item ids below are a separate series,
    // 100 to 139.
    add->cmdID = smlText(std::to_string(3 + i).c_str());
    add->meta = smlMeta();
    add->meta->type = smlText("text/x-vcard");
    smlAppend(&add->item, textItem(std::to_string(100 + i).c_str(), vcard(i)));
    sync.inner.push_back({kSmlAdd, add, {}});
  }
  m.body.push_back(std::move(sync));
  return m;
}

// A 1.2 server message: challenge status, alerts, changes and a map.
SmlMessage serverMessage() {
  SmlMessage m = testFullMessage(3);
  return m;
}

struct Doc {
  // Kept as a function so that BM_OurEncode can build fresh records on every pass; xml and ours
  // are made once from a single message.
  std::function<SmlMessage()> make;
  std::string xml;  // with prolog, for libwbxml2
  Bytes ours;
};

// The first call builds all three documents, later ones just return a reference into the static
// array. The benchmarks call it ahead of their timed loops, so this work is not measured. which
// must be 0 to 2; it is not checked.
Doc& doc(int which) {
  static Doc docs[3];
  static bool ready = false;
  if (!ready) {
    // This covers all four benchmarks because they all call doc first; one that did not would run
    // with whatever trace setting it found.
    syncmlTraceSet(false);
    docs[0].make = clientMessage;
    docs[1].make = syncMessage;
    docs[2].make = serverMessage;
    for (auto& d : docs) {
      SmlMessage m = d.make();
      d.xml = kProlog12 + smlPrintMessage(m);
      smlEncode(m, &d.ours);
    }
    ready = true;
  }
  return docs[which];
}

// Indexed by the benchmark argument and by PrintRatios, so the order must match docs in doc().
const char* kNames[] = {"client5k", "sync40", "server12"};

void BM_OurEncode(benchmark::State& state) {
  Doc& d = doc(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    // The message and the output vector are local to the pass, so growing the vector and
    // destroying both are timed too.
    SmlMessage m = d.make();
    Bytes out;
    if (smlEncode(m, &out) != MXC_OK) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.ours.size()));
}

void BM_LibEncode(benchmark::State& state) {
  Doc& d = doc(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  // As xml2wbxml -v 1.2 (the library crashes on default parameters).
  WBXMLGenWBXMLParams params{};
  params.wbxml_version = WBXML_VERSION_12;
  // Lets the library gather strings in a WBXML string table. Whatever size its output has, the
  // rate is still counted from d.ours. Fields not set here are zero from the braces.
  params.use_strtbl = TRUE;
  for (auto _ : state) {
    // Starts as null so that the free below does nothing if the call fails without setting it.
    WB_UTINY* wbxml = nullptr;
    WB_ULONG len = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WBXMLError rc = wbxml_conv_xml2wbxml_withlen(
        reinterpret_cast<WB_UTINY*>(const_cast<char*>(d.xml.data())),
        static_cast<WB_ULONG>(d.xml.size()), &wbxml, &len, &params);
#pragma GCC diagnostic pop
    if (rc != WBXML_OK) state.SkipWithError("libwbxml2 xml2wbxml failed");
    // The library allocates a new result on each call, so it must be released inside the loop; the
    // release is part of the measured time.
    free(wbxml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.ours.size()));
}

void BM_OurDecode(benchmark::State& state) {
  Doc& d = doc(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  WbxmlDecoder* dec = nullptr;
  mxcWbxmlDecoderStructCreate(&dec, nullptr, 3);
  ByteBuffer* msg = nullptr;
  mxcBufferCreate(&msg, static_cast<uint32_t>(d.ours.size()) + 1);
  mxcBufferAppend(msg, d.ours.data(), static_cast<uint32_t>(d.ours.size()));
  // Every slot set, doing nothing: the measure is the decoding itself.
  auto& cb = dec->callbacks;
  // cb is a reference, so these slots land in the decoder itself. They are set once, before the
  // loop, and not again after an init.
  cb.syncHdr = [](WorkSpace*, SyncHdr*) { return 0; };
  cb.alert = [](WorkSpace*, Alert*) { return 0; };
  cb.status = [](WorkSpace*, Status*) { return 0; };
  cb.add = [](WorkSpace*, Add*) { return 0; };
  cb.put = [](WorkSpace*, Put*) { return 0; };
  cb.syncStart = [](WorkSpace*, Sync*) { return 0; };
  for (auto _ : state) {
    // The decoder is pointed at the same msg again before each decode, so a pass covers the whole
    // document; this init is timed as well.
    mxcWbxmlDecoderStructInit(dec, msg);
    if (mxcWbxmlDecoder(dec) != MXC_OK) state.SkipWithError("decode failed");
  }
  mxcBufferFree(msg);
  mxcWbxmlDecoderStructDelete(dec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.ours.size()));
}

void BM_LibDecode(benchmark::State& state) {
  Doc& d = doc(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  // As wbxml2xml -m 2.
  WBXMLGenXMLParams params{};
  params.gen_type = WBXML_GEN_XML_CANONICAL;
  // Unknown language and charset leave the library to take both from the document's own header.
  params.lang = WBXML_LANG_UNKNOWN;
  params.charset = WBXML_CHARSET_UNKNOWN;
  for (auto _ : state) {
    WB_UTINY* xml = nullptr;
    WB_ULONG len = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WBXMLError rc = wbxml_conv_wbxml2xml_withlen(const_cast<WB_UTINY*>(d.ours.data()),
                                                 static_cast<WB_ULONG>(d.ours.size()), &xml, &len,
                                                 &params);
#pragma GCC diagnostic pop
    if (rc != WBXML_OK) state.SkipWithError("libwbxml2 wbxml2xml failed");
    free(xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.ours.size()));
}

// DenseRange includes both ends, giving 0, 1 and 2. A further document needs a larger docs array,
// a name in kNames, wider ranges here and a higher limit in PrintRatios.
BENCHMARK(BM_OurEncode)->DenseRange(0, 2);
BENCHMARK(BM_LibEncode)->DenseRange(0, 2);
BENCHMARK(BM_OurDecode)->DenseRange(0, 2);
BENCHMARK(BM_LibDecode)->DenseRange(0, 2);

// Keeps each run's time per message (the median when repeated) and prints ours over
// libwbxml2's for every document and direction once all have run.
class LibRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With --benchmark_repetitions=3 only the median aggregate is stored; without repetitions
      // the single run is.
      const bool keep = r.repetitions > 1 ? r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"
                                          : r.run_type == Run::RT_Iteration;
      // The key is like "BM_OurEncode/0", without any aggregate suffix, and must match what Name
      // builds. The time is in the benchmark's own unit, so the "ns" printed later holds while no
      // benchmark sets another.
      if (keep) time_[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nOurs over libwbxml2 (time per message; below 1.0 ours is faster):\n");
    for (int i = 0; i < 3; ++i)
      for (const char* dir : {"Encode", "Decode"}) {
        auto ours = time_.find(Name("BM_Our", dir, i));
        auto lib = time_.find(Name("BM_Lib", dir, i));
        // A pair is missing when a filter left one side out; a zero library time would break the
        // division.
        if (ours == time_.end() || lib == time_.end() || lib->second <= 0) continue;
        std::printf("  %-9s %s  ours %10.0f ns  libwbxml2 %10.0f ns  ratio %.3f\n", kNames[i], dir,
                    ours->second, lib->second, ours->second / lib->second);
      }
  }

 private:
  static std::string Name(const char* who, const char* dir, int doc) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%s/%d", who, dir, doc);
    return name;
  }
  std::map<std::string, double> time_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LibRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, as time_ is filled by ReportRuns while the benchmarks execute.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
