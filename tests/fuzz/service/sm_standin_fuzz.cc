// The daemon's side: any request gets a well-formed reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "binder_wire.h"
#include "service_fuzz_shape.h"
#include "sm_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built once, on the first run, and const from then on, so each input is answered from the same
  // three services.
  static const std::vector<SmService> services = [] {
    std::vector<SmService> s(3);
    std::string err;
    sm_parse_service("echo:echo:vex.test.IEcho", &s[0], &err);
    sm_parse_service("nodesc:nodesc", &s[1], &err);
    sm_parse_service("fail:fail:vex.test.IFail:-1", &s[2], &err);
    return s;
  }();
  std::string log;
  std::vector<uint8_t> msg = service_fuzz_shape(data, size);
  std::vector<uint8_t> reply = sm_handle_request(services, msg.data(), msg.size(), &log);
  binder::WireMessage m;
  // The request may be garbage, yet the reply must still decode and be marked as a reply, and no
  // byte of the request may put a line break into the log text.
  if (binder::wire_decode(reply.data(), reply.size(), &m) != binder::OK) std::abort();
  if (m.op != binder::kWireReply || log.find('\n') != std::string::npos) std::abort();
  return 0;
}
