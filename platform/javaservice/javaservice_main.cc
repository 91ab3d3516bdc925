// pcsync-javaservice [--port N] [--bind ADDR] [--port-file F] [--db FILE] [--seed SQL]
//                    [--script FILE] [--log FILE] [--fault refuse|close|slow|nodot|over500]
//                    [--delay-ms N] [--lines N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "javaservice.h"

// Turns the command line into one Options value and hands it to serve, whose result becomes the
// exit status. Arguments are taken from left to right, so the last use of a repeated option wins,
// and what is not given keeps the default of Options. A missing value, an unknown option or fault
// name and a port out of range end the program with 2 before anything is opened.
int main(int argc, char **argv) {
  javaservice::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so it must be called just once for an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pcsync-javaservice: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") o.port = std::atoi(value().c_str());
    else if (a == "--bind") o.bind = value();
    else if (a == "--port-file") o.port_file = value();
    else if (a == "--db") o.db = value();
    else if (a == "--seed") o.seed = value();
    else if (a == "--script") o.script = value();
    else if (a == "--log") o.log = value();
    else if (a == "--delay-ms") o.delay_ms = std::atoi(value().c_str());
    else if (a == "--lines") o.lines = std::atoi(value().c_str());
    else if (a == "--fault") {
      std::string f = value();
      if (f == "refuse") o.fault = javaservice::Fault::kRefuse;
      else if (f == "close") o.fault = javaservice::Fault::kCloseMidReply;
      else if (f == "slow") o.fault = javaservice::Fault::kSlow;
      else if (f == "nodot") o.fault = javaservice::Fault::kNoDot;
      else if (f == "over500") o.fault = javaservice::Fault::kOver500;
      else {
        std::fprintf(stderr, "pcsync-javaservice: unknown fault %s\n", f.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "pcsync-javaservice: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // 0 passes because binding to it lets the system pick a free port.
  if (o.port < 0 || o.port > 65535) {
    std::fprintf(stderr, "pcsync-javaservice: bad port\n");
    return 2;
  }
  return javaservice::serve(o);
}
