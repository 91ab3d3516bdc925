// fake-controller: the scripted fake controller on a pty, for a real vexd.
//   fake-controller [--script FILE] [--capture FILE] [--link PATH] [--record FILE]
//                   [--fm-band FILE] [--fm-chip SUBVERSION_HEX] [--fm-rds-per-read N] [--fmtx AIR]
// With --fm-band the FM chip model (fm_chip.h) answers 0xFC15 over that band of stations;
// with --fmtx the transmitter model (fmtx_chip.h) answers 0xFC82 over AIR ("NOISE[,FREQ:DBM]...").
// Prints "tty PATH" once the pty is served, then answers until SIGTERM or SIGINT. At the
// end it writes every packet to the record file ("> " host to chip, "< " chip to host, the
// H4 bytes, "@" the line speed) and each script fault to stderr; status 1 on any fault.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_controller.h"
#include "fm_chip.h"
#include "fmtx_chip.h"
#include "kit_hex.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fake-controller [--script FILE] [--capture FILE] [--link PATH] [--record FILE] "
               "[--fm-band FILE] [--fm-chip HEX] [--fm-rds-per-read N] [--fmtx AIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string script, capture, link, record, fm_band, fm_chip, fm_rds, fmtx;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--script") script = argv[++i];
    else if (a == "--capture") capture = argv[++i];
    else if (a == "--link") link = argv[++i];
    else if (a == "--record") record = argv[++i];
    else if (a == "--fm-band") fm_band = argv[++i];
    else if (a == "--fm-chip") fm_chip = argv[++i];
    else if (a == "--fm-rds-per-read") fm_rds = argv[++i];
    else if (a == "--fmtx") fmtx = argv[++i];
    else return usage();
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  fakectl::FakeController fc;
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "fake-controller: cannot read %s\n", script.c_str());
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    auto rules = fakectl::parse_script(ss.str(), &err);
    if (!rules) {
      std::fprintf(stderr, "fake-controller: %s: %s\n", script.c_str(), err.c_str());
      return 1;
    }
    fc.add_rules(std::move(*rules));
  }
  fakectl::FmChip chip;
  if (!fm_band.empty()) {
    std::ifstream in(fm_band);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    auto band = fakectl::parse_fm_band(ss.str(), &err);
    if (!in || !band) {
      std::fprintf(stderr, "fake-controller: %s: %s\n", fm_band.c_str(), in ? err.c_str() : "cannot read");
      return 1;
    }
    chip.set_band(std::move(*band));
    if (!fm_chip.empty()) chip.set_lmp_subversion(static_cast<uint16_t>(std::strtoul(fm_chip.c_str(), nullptr, 16)));
    chip.set_rds_per_read(std::strtoul(fm_rds.c_str(), nullptr, 10));
    chip.attach(fc);
  }
  fakectl::FmtxChip tx;
  if (!fmtx.empty()) {
    std::string err;
    auto air = fakectl::parse_fmtx_air(fmtx, &err);
    if (!air) {
      std::fprintf(stderr, "fake-controller: --fmtx: %s\n", err.c_str());
      return 1;
    }
    tx.set_air(std::move(*air));
    tx.attach(fc);
  }
  if (!capture.empty() && !fc.open_capture(capture)) {
    std::fprintf(stderr, "fake-controller: cannot write %s\n", capture.c_str());
    return 1;
  }
  if (!fc.open_pty()) {
    std::fprintf(stderr, "fake-controller: no pty: %s\n", std::strerror(errno));
    return 1;
  }
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(fc.tty_path().c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "fake-controller: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("tty %s\n", fc.tty_path().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  fc.stop();
  fc.finish();
  fc.close_capture();
  if (!link.empty()) ::unlink(link.c_str());
  if (!record.empty()) {
    std::ofstream out(record);
    for (const auto &p : fc.packets())
      out << (p.from_host ? "> " : "< ") << kit::hex(p.h4) << " @" << p.speed << "\n";
  }
  auto faults = fc.faults();
  for (const auto &f : faults) std::fprintf(stderr, "fake-controller: %s\n", f.c_str());
  return faults.empty() ? 0 : 1;
}
