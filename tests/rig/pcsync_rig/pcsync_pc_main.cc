// pcsync-pc: the PC side of pcsyncd for people. It listens on the PC-sync stream under
// $PLATFORM_ROOT, signals the daemon and then
//   --bridge PORT         relays one TCP client (obexftp -n 127.0.0.1:PORT) to the stream
//   --put TYPE FILE       sends FILE with an m-obex PUT of that Type
//   --get TYPE            prints the body of an m-obex GET of that Type
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pcsync_pc.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: pcsync-pc PID --bridge PORT | --put TYPE FILE | --get TYPE\n");
    return 2;
  }
  pid_t pid = std::atoi(argv[1]);
  std::string mode = argv[2];
  PcsyncPc pc;
  std::string err;
  if (!pc.listen(&err)) {
    std::fprintf(stderr, "pcsync-pc: %s\n", err.c_str());
    return 1;
  }
  std::string ready = pc.start_session(pid);
  std::fprintf(stderr, "pcsync-pc: ready line %s\n", ready == "\r\nOK\r\n" ? "OK" : "missing or ERROR");
  if (ready.empty()) return 1;
  if (mode == "--bridge") {
    uint16_t port = 0;
    if (!pc.bridge_listen(static_cast<uint16_t>(std::atoi(argv[3])), &port)) return 1;
    std::fprintf(stderr, "pcsync-pc: bridge on 127.0.0.1:%u\n", port);
    pc.bridge_run(600000);
    return 0;
  }
  auto r = pc.connect(0x2000);
  if (!r.valid) return 1;
  obexpkt::Request req;
  req.type = argv[3];
  if (mode == "--put" && argc >= 5) {
    std::ifstream in(argv[4], std::ios::binary);
    req.body.assign(std::istreambuf_iterator<char>(in), {});
    auto resp = pc.put(req);
    std::fprintf(stderr, "pcsync-pc: put %zu bytes, %zu responses\n", req.body.size(), resp.size());
  } else if (mode == "--get") {
    Bytes body;
    pc.get(req, &body);
    std::fwrite(body.data(), 1, body.size(), stdout);
  }
  pc.disconnect();
  return 0;
}
