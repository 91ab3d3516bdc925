// XML_MulParse against libxml2's push parser (xmlParseChunk with SAX2 handlers that count
// events; no network, no DTD loading) on the same documents cut into the same chunks. Each
// chunk is copied into a fresh packet buffer first for both, as a channel hands over a new
// OBEX body (our parser resolves references in place). Our callback completes tokens at
// XML_COPY as the SOAP reader does. The last line prints ours / libxml2 per case.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bpp_int.h"
#include "xml_api.h"

namespace {

// Compares the throughput of two push parsers on three documents: a printer attribute response
// made by the SOAP builder, a list rich in attributes and a text full of references. Both
// benchmarks cut a document into chunks, copy each one into a reused buffer and feed it to a
// parser set up anew for that iteration, counting events through callbacks. The reporter pairs the
// two results by document and chunk size and prints their ratio once all runs are done. The
// documents are made at first use and shared by both sides.
std::string pr_attrs_response() {
  static const char *kNames[] = {"Office printer & copier", "Second floor, room <12>"};
  tBPP_LD_MEDIA_ELEM media[3] = {};
  media[0].p_size = const_cast<char *>("iso_a4_210x297mm");
  media[0].type = 1;
  media[1].p_size = const_cast<char *>("na_letter_8.5x11in");
  media[1].type = 25;
  media[2].p_size = const_cast<char *>("iso_a5_148x210mm");
  media[2].type = 2;
  tBPP_SOAP_ATTR a[12] = {};
  // For text, len is the string's length in bytes. The attribute keeps the caller's pointer, so
  // the string must outlive the build; literals and the static names do.
  auto text = [](tBPP_SOAP_ATTR &x, UINT8 id, const char *s) {
    x.v.p_str = const_cast<char *>(s);
    x.len = static_cast<UINT16>(strlen(s));
    x.kind = BPP_KIND_TEXT;
    x.attr_id = id;
  };
  auto num = [](tBPP_SOAP_ATTR &x, UINT8 id, UINT8 kind, UINT32 v) {
    x.v.u32 = v;
    x.len = 1;
    x.kind = kind;
    x.attr_id = id;
  };
  text(a[0], BPP_ATTR_PRINTER_NAME, kNames[0]);
  text(a[1], BPP_ATTR_PRINTER_LOCATION, kNames[1]);
  num(a[2], BPP_ATTR_PRINTER_STATE, BPP_KIND_PR_STATE, 1);
  text(a[3], BPP_ATTR_DOC_FORMATS, "text/plain,image/jpeg,application/vnd.pwg-xhtml-print+xml,text/x-vcard");
  num(a[4], BPP_ATTR_COLOR, BPP_KIND_BOOL, 1);
  num(a[5], BPP_ATTR_MAX_COPIES, BPP_KIND_INT, 99);
  num(a[6], BPP_ATTR_SIDES_SUPPORTED, BPP_KIND_SIDES_SET, 0x70);
  num(a[7], BPP_ATTR_ORIENTATIONS, BPP_KIND_ORIEN_SET, 0xF0);
  text(a[8], BPP_ATTR_MEDIA_SIZES, "iso_a4_210x297mm,na_letter_8.5x11in,iso_a5_148x210mm");
  text(a[9], BPP_ATTR_MEDIA_TYPES, "stationery,photographic,envelope,transparency");
  a[10].v.p_struct = media;
  // Here len counts the elements of the media array, not bytes.
  a[10].len = 3;
  a[10].kind = BPP_KIND_LOADED_MEDIA;
  a[10].attr_id = BPP_ATTR_MEDIA_LOADED;
  num(a[11], BPP_ATTR_QUALITIES, BPP_KIND_QUALITY_SET, 0x70);
  tBPP_ATTR_LIST list{nullptr, nullptr, a, 12};
  tBPP_GET_MSG m{};
  m.op = BPP_OP_GET_PR_ATTRS;
  m.p_list = &list;
  std::vector<char> body(8080);
  tBPP_SOAP_CB cb{};
  bpp_psb_start_soap(&cb, &m, body.data(), 8080);
  // The text is copied out by the length in the control block, before that block is reset.
  std::string t(body.data(), cb.pkt.len);
  bpp_soap_cb_reset(&cb);
  // Drops whatever the builder wrote ahead of the first '<', so both parsers start at markup.
  return t.substr(t.find('<'));
}

std::string rich_attributes() {
  std::string d = "<?xml version=\"1.0\"?>\n<catalog xmlns:p=\"urn:example:parts\">\n";
  // The size is tested before a part is added, so the document ends a little over 64 KiB once the
  // last part and the closing tag are in. Part 100 reads id 100, "bolt 3", size M4 and stock 700;
  // the size value stands in single quotes, so both quote forms occur.
  for (int i = 0; d.size() < 64 * 1024; i++) {
    d += "<p:part id=\"" + std::to_string(i) + "\" name=\"bolt " + std::to_string(i % 97) +
         "\" size='M" + std::to_string(i % 12) + "' finish=\"zinc\" stock=\"" + std::to_string(i * 7 % 1000) +
         "\"/>\n";
  }
  return d + "</catalog>\n";
}

// Each note carries eight references: six named ones, a hexadecimal one (&#x41; is A) and a
// decimal one (&#66; is B). They break the text into short pieces, which is the costly case for a
// parser that must replace them.
std::string text_with_references() {
  std::string d = "<notes>\n";
  for (int i = 0; d.size() < 64 * 1024; i++)
    d += "<n>Fish &amp; chips &lt;" + std::to_string(i) + "&gt; for &quot;two&quot; &#x41;&#66; at 5 &apos;clock</n>\n";
  return d + "</notes>\n";
}

const std::vector<std::string> &documents() {
  static std::vector<std::string> d = [] {
    // Comes before the SOAP builder is called for the first document. Being in a static
    // initialiser, it runs once, whichever benchmark asks for a document first.
    GKI_init();
    return std::vector<std::string>{pr_attrs_response(), rich_attributes(), text_with_references()};
  }();
  return d;
}
// In the same order as documents(), since one index picks both the text and its label.
const char *kDocNames[] = {"pr_attrs_response", "rich_attributes_64k", "references_64k"};

bool delim(char c) { return c == '>' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// State of one parse. The area is lent to the parser as its last buffer and is also written by
// our_cback, so it has to live as long as st.
struct Ours {
  tXML_MUL_STATE st;
  char area[200];
  long events = 0;
};

// Keeps the element depth in stk_lvl: a start tag adds one, and an end tag or the close of an
// empty element takes it off. In the parts list the catalog is level 1, a part goes to 2 and back
// to 1, and the catalog's end tag gives 0. XML_QUERY answers whether the depth is 0 and is not
// counted as an event.
int our_cback(tXML_EVT evt, tXML_MEVT_DATA *p, void *u) {
  auto *o = static_cast<Ours *>(u);
  switch (evt) {
    case XML_TAG: p->stk_lvl++; break;
    case XML_TAG_END:
      if (p->tag.empty) p->stk_lvl--;
      break;
    case XML_ETAG: p->stk_lvl--; break;
    case XML_COPY: {
      size_t used = p->copy.used;
      // With nothing held over, or a delimiter already at the end, the token is whole and needs no
      // more characters.
      if (used == 0 || delim(o->area[used - 1])) break;
      // Finishes a token cut by a chunk border, up to and including its delimiter. With "<no" held
      // and "tes>" next, four characters are added and the area reads "<notes>". One byte of room
      // stays back for the NUL, and the copy also stops where the chunk ends.
      size_t n = 0, room = sizeof o->area - used - 1;
      while (n < room && p->copy.p_begin + n < o->st.p_end) {
        char c = p->copy.p_begin[n];
        o->area[used + n++] = c;
        if (delim(c)) break;
      }
      o->area[used + n] = '\0';
      break;
    }
    case XML_QUERY: return p->stk_lvl == 0;
    default: break;
  }
  o->events++;
  return 1;
}

void BM_Ours(benchmark::State &state) {
  const std::string &doc = documents()[state.range(0)];
  size_t chunk = static_cast<size_t>(state.range(1));
  std::vector<char> pkt(chunk);
  long events = 0;
  for (auto _ : state) {
    Ours o;
    XML_InitPars(&o.st, our_cback, &o);
    o.st.last_bfr.p = o.area;
    o.st.last_bfr.len = sizeof o.area;
    // A document of 1200 bytes in chunks of 512 goes in as 512, 512 and 176.
    for (size_t at = 0; at < doc.size(); at += chunk) {
      size_t n = std::min(chunk, doc.size() - at);
      memcpy(pkt.data(), doc.data() + at, n);
      tXML_MUL_INPUT in{pkt.data(), pkt.data(), pkt.data() + n};
      benchmark::DoNotOptimize(XML_MulParse(&o.st, &in));
    }
    events = o.events;
  }
  state.counters["events"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.SetLabel(kDocNames[state.range(0)]);
}

// A global, as no user data is given when the parser context is created. It is set to zero before
// each parse, so the reported figure is for one document.
long g_lib_events;
void lib_start(void *, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **, int nattr, int,
               const xmlChar **) {
  // An element with five attributes counts 6. Namespace declarations come in a separate argument
  // and are not counted.
  g_lib_events += 1 + nattr;
}
void lib_end(void *, const xmlChar *, const xmlChar *, const xmlChar *) { g_lib_events++; }
void lib_chars(void *, const xmlChar *, int) { g_lib_events++; }

void BM_Libxml2(benchmark::State &state) {
  const std::string &doc = documents()[state.range(0)];
  size_t chunk = static_cast<size_t>(state.range(1));
  std::vector<char> pkt(chunk);
  xmlSAXHandler h{};
  // libxml2 calls the namespace-aware element handlers only when this marker is set; without it
  // the start and end events would be lost.
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = lib_start;
  h.endElementNs = lib_end;
  h.characters = lib_chars;
  long events = 0;
  for (auto _ : state) {
    g_lib_events = 0;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&h, nullptr, nullptr, 0, nullptr);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    for (size_t at = 0; at < doc.size(); at += chunk) {
      size_t n = std::min(chunk, doc.size() - at);
      memcpy(pkt.data(), doc.data() + at, n);
      // The last argument ends the document and is true just for the final chunk: at 1024 with 176
      // bytes left of 1200, the sum reaches the size.
      xmlParseChunk(ctxt, pkt.data(), static_cast<int>(n), at + n >= doc.size());
    }
    xmlFreeParserCtxt(ctxt);
    events = g_lib_events;
  }
  state.counters["events"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.SetLabel(kDocNames[state.range(0)]);
}

BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2}, {512, 8192}});
BENCHMARK(BM_Libxml2)->ArgsProduct({{0, 1, 2}, {512, 8192}});

// Prints ours / libxml2 in bytes per second for each case after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) {
      // Lets single runs and medians through. A median's name ends in "_median", so it gets a key
      // and a ratio line of its own, while repeated single runs overwrite one another and leave
      // the last.
      if (r.run_type != Run::RT_Iteration && r.aggregate_name != "median") continue;
      std::string name = r.benchmark_name();
      bool ours = name.rfind("BM_Ours", 0) == 0;
      // Cuts the function name off, so "BM_Ours/1/512" and "BM_Libxml2/1/512" share the key
      // "/1/512".
      std::string key = name.substr(name.find('/'));
      double bps = r.counters.count("bytes_per_second") ? double(r.counters.at("bytes_per_second")) : 0;
      (ours ? ours_ : lib_)[key] = bps;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[key, o] : ours_) {
      auto it = lib_.find(key);
      // A case needs a result from both parsers; one left out by a filter, or with no rate, prints
      // nothing. Above 1.00 our parser is the faster: 300 MB/s against 200 MB/s gives 1.50.
      if (it == lib_.end() || it->second == 0) continue;
      std::printf("ratio ours/libxml2 %s: %.2f\n", key.c_str(), o / it->second);
    }
  }

 private:
  std::map<std::string, double> ours_, lib_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
