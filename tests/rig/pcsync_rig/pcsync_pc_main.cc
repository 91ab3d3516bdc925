// pcsync-pc: the PC side of pcsyncd for people. It listens on the PC-sync stream under
// $PLATFORM_ROOT, signals the daemon, and runs one OBEX session with one command (see usage).
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kit_hex.h"
#include "pcsync_mobex_pc.h"
#include "pcsync_pc.h"

namespace {

void usage(FILE *out) {
  std::fprintf(out,
               "usage: pcsync-pc PID COMMAND\n"
               "  --bridge PORT          relay one TCP client to the stream\n"
               "                         (obexftp -n 127.0.0.1:PORT -U none -S)\n"
               "  --put TYPE FILE [HEX]  m-obex PUT of FILE's bytes with that Type\n"
               "  --get TYPE [HEX]       m-obex GET of that Type\n"
               "  --ls FOLDER            folders and files of FOLDER under the phone's file root\n"
               "                         (m-obex/fs/folder_listing and m-obex/fs/file_listing)\n"
               "HEX: the App-Parameters, as hex digits (\"01\" or \"01 00 00\").\n"
               "PUT and GET print the response code, the headers and the body (as text when\n"
               "it is text, else as a hex dump). PID is pcsyncd's process id; PLATFORM_ROOT\n"
               "must name the tree pcsyncd runs in.\n"
               "Exit: 0 the phone answered Success, 1 it answered otherwise or the session\n"
               "failed, 2 usage.\n");
}

// The codes are matched as they stand on the wire, with the final bit 0x80 set: OBEX Not Found,
// 0x44, is 0xC4 here.
const char *code_name(uint8_t code) {
  switch (code) {
    case 0x90: return "Continue";
    case 0xA0: return "Success";
    case 0xC0: return "Bad Request";
    case 0xC1: return "Unauthorized";
    case 0xC3: return "Forbidden";
    case 0xC4: return "Not Found";
    case 0xC6: return "Not Acceptable";
    case 0xCB: return "Length Required";
    case 0xD0: return "Internal Server Error";
    case 0xD1: return "Not Implemented";
    case 0xD3: return "Service Unavailable";
    default: return "?";
  }
}

// The program sets no locale, so isprint accepts only ASCII, and a single UTF-8 character sends
// the whole body to the hex dump. An empty body would count as text, which is why print_reply
// tests for it first.
bool is_text(const Bytes &b) {
  for (uint8_t c : b)
    if (!(std::isprint(c) || c == '\r' || c == '\n' || c == '\t')) return false;
  return true;
}

// Offset, 16 bytes in hex, the printable ones beside them.
void hex_dump(const Bytes &b) {
  for (size_t at = 0; at < b.size(); at += 16) {
    std::printf("  %06zx ", at);
    for (size_t i = at; i < at + 16; ++i) {
      // Missing bytes in the last row become blanks so that the text column stays aligned: 20
      // bytes give a full row and one with 4 values and 12 gaps.
      if (i < b.size()) std::printf(" %02x", b[i]);
      else std::printf("   ");
    }
    std::printf("  |");
    for (size_t i = at; i < at + 16 && i < b.size(); ++i)
      std::putchar(std::isprint(b[i]) ? b[i] : '.');
    std::printf("|\n");
  }
}

void print_reply(const mobexpc::Reply &r) {
  std::printf("response 0x%02X %s\n", r.code, code_name(r.code));
  if (r.has_length) std::printf("Length: %u\n", r.total);
  if (!r.params.empty()) {
    std::printf("App-Parameters (%zu bytes): %s", r.params.size(), kit::hex(r.params).c_str());
    // The last two bytes are read as a number whatever they hold, so parameters that are really
    // text also print a status; only fewer than two bytes suppress it.
    if (r.status() >= 0) std::printf("  (status %d)", r.status());
    std::printf("\n");
  }
  if (r.body.empty()) {
    std::printf("Body: none\n");
  } else if (is_text(r.body)) {
    std::printf("Body (%zu bytes, text):\n", r.body.size());
    // The body has no terminating NUL, so it is written by its size.
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
    if (r.body.back() != '\n') std::printf("\n");
  } else {
    std::printf("Body (%zu bytes):\n", r.body.size());
    hex_dump(r.body);
  }
}

// The listing reply holds "name,size,attributes,modified" records, each ended by the
// four characters \r\n (the PC suite's form).
void print_listing(const char *kind, const mobexpc::Reply &r) {
  std::string text(r.body.begin(), r.body.end());
  size_t at = 0;
  while (at < text.size()) {
    // The doubled backslashes search for four literal characters, not for CR and LF, hence the
    // step of 4 below. For a last record without that ending, end is npos: the remainder is
    // printed and the loop stops.
    size_t end = text.find("\\r\\n", at);
    std::string rec = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!rec.empty()) std::printf("%s %s\n", kind, rec.c_str());
    if (end == std::string::npos) break;
    at = end + 4;
  }
}

bool parse_params(int argc, char **argv, int at, Bytes *out) {
  out->clear();
  // No HEX at all is valid and leaves the parameters empty, which later keeps the App-Parameters
  // header out of the request.
  if (at >= argc) return true;
  std::string joined;
  // Joining without separators lets 01 00 00 typed as three arguments parse as 010000.
  for (int i = at; i < argc; ++i) joined += argv[i];
  auto bytes = kit::parse_hex(joined);
  if (!bytes) return false;
  *out = *bytes;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc < 4) {
    usage(stderr);
    return 2;
  }
  char *end = nullptr;
  long pid = std::strtol(argv[1], &end, 10);
  std::string mode = argv[2];
  Bytes params;
  // Short-circuiting means parse_params runs only for the chosen mode, starting after TYPE for a
  // GET and after FILE for a PUT. Bad hex makes known false and ends in the usage text, just like
  // an unknown mode.
  bool known = (mode == "--bridge" && argc == 4) || (mode == "--ls" && argc == 4) ||
               (mode == "--get" && parse_params(argc, argv, 4, &params)) ||
               (mode == "--put" && argc >= 5 && parse_params(argc, argv, 5, &params));
  // The end checks refuse an argument without digits and one with trailing characters, such as
  // 12x. Zero and negative values must be refused because kill would take them as process groups
  // and signal more than the daemon.
  if (end == argv[1] || *end != '\0' || pid <= 0 || !known) {
    usage(stderr);
    return 2;
  }
  // Without this check listen would fall back to /data at the file system root.
  if (std::getenv("PLATFORM_ROOT") == nullptr) {
    std::fprintf(stderr, "pcsync-pc: PLATFORM_ROOT is not set; set it to pcsyncd's platform tree\n");
    return 2;
  }
  Bytes body;
  // The file is read before the daemon is signalled, so an unreadable one fails without opening a
  // session.
  if (mode == "--put") {
    std::ifstream in(argv[4], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "pcsync-pc: cannot read %s\n", argv[4]);
      return 1;
    }
    body.assign(std::istreambuf_iterator<char>(in), {});
  }
  PcsyncPc pc;
  std::string err;
  if (!pc.listen(&err)) {
    std::fprintf(stderr, "pcsync-pc: %s\n", err.c_str());
    return 1;
  }
  std::string ready = pc.start_session(static_cast<pid_t>(pid));
  std::fprintf(stderr, "pcsync-pc: ready line %s\n",
               ready == "\r\nOK\r\n" ? "OK" : ready.empty() ? "missing" : "ERROR");
  // Only a missing ready line stops the run; after an ERROR line the session still goes on.
  if (ready.empty()) return 1;
  // Bridge mode branches off before CONNECT because the TCP client conducts the OBEX session
  // itself.
  if (mode == "--bridge") {
    uint16_t port = 0;
    if (!pc.bridge_listen(static_cast<uint16_t>(std::atoi(argv[3])), &port)) return 1;
    std::fprintf(stderr, "pcsync-pc: bridge on 127.0.0.1:%u\n", port);
    // The relay gives up after 600000 ms, ten minutes, without traffic, or when no client arrives
    // in that time.
    pc.bridge_run(600000);
    return 0;
  }
  // 0x2000 offers to accept packets of up to 8192 bytes; the size of outgoing ones follows from
  // the phone's answer.
  auto r = pc.connect(0x2000);
  if (!r.valid) {
    std::fprintf(stderr, "pcsync-pc: no answer to CONNECT\n");
    return 1;
  }
  int rc = 0;
  if (mode == "--ls") {
    mobexpc::Reply folders = mobexpc::get(pc, "m-obex/fs/folder_listing", {}, {}, argv[3]);
    mobexpc::Reply files = mobexpc::get(pc, "m-obex/fs/file_listing", {}, {}, argv[3]);
    // Success codes alone aren't enough: App-Parameters in either reply are taken as an error text
    // and printed as the reason.
    if (folders.code != 0xA0 || files.code != 0xA0 || !folders.params.empty() ||
        !files.params.empty()) {
      std::string why = folders.params_text() + files.params_text();
      std::fprintf(stderr, "pcsync-pc: cannot list %s: response 0x%02X/0x%02X %s\n", argv[3],
                   folders.code, files.code, why.c_str());
      rc = 1;
    } else {
      print_listing("folder", folders);
      print_listing("file", files);
    }
  } else {
    mobexpc::Reply reply = mode == "--put" ? mobexpc::put(pc, argv[3], params, body)
                                           : mobexpc::get(pc, argv[3], params);
    print_reply(reply);
    // The exit code follows the response code alone. A status in the App-Parameters is printed but
    // doesn't change it.
    rc = reply.code == 0xA0 ? 0 : 1;
  }
  // Flushing before the waits below lets a program reading the output through a pipe have the
  // result without waiting for the session to close.
  std::fflush(stdout);
  pc.disconnect();
  // pcsyncd ends the session and closes the stream after its DISCONNECT answer; waiting
  // for that close lets the next pcsync-pc start a session the daemon is ready for.
  pc.read_available(kPcWaitMs);
  return rc;
}
