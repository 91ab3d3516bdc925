// The vCard codec's rate against the least any reader or writer of the same bytes does, in
// the same run: parsing against one pass that finds each line end and its first ':'
// (memchr), building against a memcpy of the built card. The ratio says how many such
// passes the codec costs; cards are a plain contact and one with a 6 KB folded photo.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta_op_api.h"

namespace {

// Times a vCard codec beside a plain pass over comparable bytes. Two sample cards are built once
// and picked by benchmark argument, 0 for the plain contact and 1 for the one with a photo. The
// parse run and the line scan read the same card text, while the build run and the memcpy run both
// start from a card parsed before their timing loop. The reporter stores times under the benchmark
// name and argument while the runs go on, so its summary has to come after them.
std::string contact() {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John;;;\r\nFN:John Doe\r\nTEL;HOME;VOICE:+1 555 0100\r\n"
         "TEL;CELL:+1 555 0101\r\nTEL;WORK;FAX:+1 555 0102\r\nEMAIL;INTERNET;PREF:john.doe@example.org\r\n"
         "ADR;HOME:;;1 Main Street;Springfield;;12345;Country\r\nORG:Example Ltd\r\nTITLE:Engineer\r\n"
         "URL:http://example.org/~john\r\nBDAY:1970-01-01\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:A note that is long enough to need a soft=\r\n"
         " break in quoted-printable text=0D=0Aand a second line\r\nX-IRMC-LUID:000001\r\nEND:VCARD\r\n";
}

// Puts the photo ahead of the last 11 bytes, which are "END:VCARD" and its CR LF, so it lands
// inside the card. The 100 lines hold 64 characters each, and the 99 after the first open with the
// space that marks a folded line. With its 32-byte header the property comes to 32 + 100 * 66 + 99
// = 6731 bytes.
std::string with_photo() {
  std::string c = contact();
  std::string photo = "PHOTO;ENCODING=BASE64;TYPE=JPEG:";
  for (int line = 0; line < 100; ++line) photo += std::string(line ? " " : "") + std::string(64, 'A' + line % 26) + "\r\n";
  c.insert(c.size() - 11, photo);
  return c;
}

const std::vector<std::string> &cards() {
  static const std::vector<std::string> c = {contact(), with_photo()};
  return c;
}

void BM_VcardParse(benchmark::State &state) {
  std::vector<UINT8> text(cards()[state.range(0)].begin(), cards()[state.range(0)].end());
  tBTA_OP_PROP props[32];
  for (auto _ : state) {
    // The count goes in as the room in props and comes back as the number of properties, so it is
    // set to 32 again for each parse. Without that, a later round would be offered only as many
    // slots as the last one filled.
    UINT8 n = 32;
    BTA_OpParseCard(props, &n, text.data(), static_cast<UINT16>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VcardParse)->Arg(0)->Arg(1);

void BM_ScanLines(benchmark::State &state) {
  const std::string &text = cards()[state.range(0)];
  for (auto _ : state) {
    size_t lines = 0, colons = 0;
    const char *p = text.data(), *end = text.data() + text.size();
    while (p < end) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
      // A last line without a newline ends at the end of the text, and the step past nl then ends
      // the loop.
      if (nl == nullptr) nl = end;
      // Adds one for a line that has a colon, however many it holds. The contact card has 17
      // lines, and the soft-broken second half of its note has no colon, so this gives 16.
      colons += std::memchr(p, ':', nl - p) != nullptr;
      ++lines;
      p = nl + 1;
    }
    benchmark::DoNotOptimize(lines + colons);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanLines)->Arg(0)->Arg(1);

struct Parsed {
  std::vector<UINT8> text;
  tBTA_OP_PROP props[32];
  UINT8 n = 32;
  std::vector<UINT8> built = std::vector<UINT8>(UINT16_MAX);
  UINT16 built_len = UINT16_MAX;
};

void BM_VcardBuild(benchmark::State &state) {
  Parsed p;
  p.text.assign(cards()[state.range(0)].begin(), cards()[state.range(0)].end());
  BTA_OpParseCard(p.props, &p.n, p.text.data(), static_cast<UINT16>(p.text.size()));
  for (auto _ : state) {
    // The length is the buffer's capacity on entry and the card's size on return. Left alone, it
    // would limit the next build to the size of the previous card.
    UINT16 len = UINT16_MAX;
    BTA_OpBuildCard(p.built.data(), &len, BTA_OP_VCARD21_FMT, p.props, p.n);
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
    p.built_len = len;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.built_len));
}
BENCHMARK(BM_VcardBuild)->Arg(0)->Arg(1);

void BM_CopyCard(benchmark::State &state) {
  Parsed p;
  p.text.assign(cards()[state.range(0)].begin(), cards()[state.range(0)].end());
  BTA_OpParseCard(p.props, &p.n, p.text.data(), static_cast<UINT16>(p.text.size()));
  // Building happens once, outside the timing, so the loop copies just the finished card and its
  // byte rate rests on the same length as the build run's.
  BTA_OpBuildCard(p.built.data(), &p.built_len, BTA_OP_VCARD21_FMT, p.props, p.n);
  std::vector<UINT8> out(p.built_len);
  for (auto _ : state) {
    std::memcpy(out.data(), p.built.data(), p.built_len);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.built_len));
}
BENCHMARK(BM_CopyCard)->Arg(0)->Arg(1);

// Time per iteration of each run (the median when repeated) by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      const bool repeated = r.repetitions > 1;
      // With repetitions only the median is kept; single repetitions, the mean and the deviation
      // are passed over.
      if (repeated && !(r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) continue;
      if (!repeated && r.run_type != Run::RT_Iteration) continue;
      // The key is the function name and its argument, such as "BM_VcardParse/0", which summary()
      // puts together again from the card's index.
      ns_[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    std::printf("\nvCard codec over one plain pass of the same bytes (time ratio):\n");
    const char *card[] = {"contact", "photo"};
    for (int i = 0; i < 2; ++i) {
      const std::string a = "/" + std::to_string(i);
      auto ns = [&](const char *name) {
        auto it = ns_.find(name + a);
        return it != ns_.end() ? it->second : 0.0;
      };
      // A run left out by a filter reads as 0 ns, and a zero reference gives ratio 0 instead of a
      // division by zero. 6000 ns against 500 ns prints 12.0.
      auto ratio = [&](const char *ours, const char *ref) { return ns(ref) > 0 ? ns(ours) / ns(ref) : 0.0; };
      std::printf("  %-8s parse %7.0f ns  scan %6.0f ns  ratio %5.1f   build %7.0f ns  memcpy %5.0f ns  ratio %5.1f\n",
                  card[i], ns("BM_VcardParse"), ns("BM_ScanLines"), ratio("BM_VcardParse", "BM_ScanLines"),
                  ns("BM_VcardBuild"), ns("BM_CopyCard"), ratio("BM_VcardBuild", "BM_CopyCard"));
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
