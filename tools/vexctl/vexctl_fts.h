// The file-transfer server side of vexctl: the FTPS requests built from plain arguments
// and the server's events read field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexctl {

struct FtsVerb {
  const char *name;
  uint16_t msg;      // FTPS request id; 0 for ftps-root (a setting, no message)
  int argc;
  const char *args;
  const char *help;
};
const std::vector<FtsVerb> &fts_verbs();
const FtsVerb *find_fts_verb(const std::string &name);
// The request's parameters from the verb's arguments; false with *err on a bad argument.
bool build_fts_params(const FtsVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                      std::string *err);
// The setting ftps-root writes.
constexpr const char *kFtsRootProperty = "service.zelk.bt.FTS_ROOT_FOLDER";

// An FTPS event (0x11CD..0x11D6) as one line, field by field:
// "FTPS ACCESS oper=1 size=100 addr=11:22:33:44:55:66 peer=\"phone\" name=\"/sdcard/a\"".
bool is_fts_event(uint16_t id);
std::string fts_event_line(uint16_t id, const uint8_t *p, size_t n);

}  // namespace vexctl
