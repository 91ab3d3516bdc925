/*
 * Turns file-transfer server commands into request bytes, and incoming server events into one
 * printable line. Going out, a typed word is looked up in a static table and the entry found
 * decides how its arguments are encoded. Coming in, the event id picks a byte layout, the length
 * is checked against it, and little-endian numbers and peer text are read at fixed offsets.
 */
#include "vexctl_fts.h"

#include <cstdio>
#include <cstring>

#include "vexctl_dm.h"
#include "vexif_msg.h"

namespace vexctl {

namespace {

uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A NUL-ended text inside [p, p + max) (the whole field when it has no NUL).
std::string text(const uint8_t *p, size_t max) { return "\"" + printable(p, strnlen(reinterpret_cast<const char *>(p), max)) + "\""; }

}  // namespace

const std::vector<FtsVerb> &fts_verbs() {
  static const std::vector<FtsVerb> kVerbs = {
      {"ftps-enable", VEXIF_FTPS_ENABLE, 0, "", "enable the FTP server on the root setting (ENABLE_EVT answers)"},
      {"ftps-disable", VEXIF_FTPS_DISABLE, 0, "", "disable the FTP server"},
      {"ftps-close", VEXIF_FTPS_CLOSE, 0, "", "close the peer's FTP connection"},
      {"ftps-access", VEXIF_FTPS_ACCESS_RSP, 3, "OPER yes|no NAME",
       "answer an ACCESS request: OPER 0 list, 1 put, 2 get, 3/4 delete file/folder, 5 change\n"
       "                        folder, 6 make folder; NAME as the request named it, - for none"},
      {"ftps-root", 0, 1, "PATH", "set the FTP server's root folder (read at the next ftps-enable)"},
  };
  return kVerbs;
}

// The pointer refers into the function-static table, so it stays valid after the call; an unknown
// name gives nullptr.
const FtsVerb *find_fts_verb(const std::string &name) {
  for (const auto &v : fts_verbs())
    if (name == v.name) return &v;
  return nullptr;
}

// args must already hold v.argc entries, as they are indexed here by position.
bool build_fts_params(const FtsVerb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                      std::string *err) {
  params->clear();
  // Every other verb leaves params empty; the PATH of ftps-root is not looked at here.
  if (v.msg != VEXIF_FTPS_ACCESS_RSP) return true;
  char *end = nullptr;
  const long oper = std::strtol(args[0].c_str(), &end, 0);
  // Base 0 also takes 0x and octal forms; end catches an empty word or trailing characters, as in
  // "1x".
  if (end == args[0].c_str() || *end != '\0' || oper < 0 || oper > 255) {
    *err = "ftps-access: OPER is a number 0 to 6";
    return false;
  }
  if (args[1] != "yes" && args[1] != "no") {
    *err = "ftps-access: say yes or no";
    return false;
  }
  const std::string name = args[2] == "-" ? "" : args[2];
  if (name.size() > 1024) {
    *err = "ftps-access: NAME is too long";
    return false;
  }
  // The name starts at offset 44, after a zeroed block holding the operation and the answer, and
  // ends in a NUL: "1 yes /a" gives 47 bytes.
  params->assign(44, 0);
  (*params)[0] = static_cast<uint8_t>(oper);
  (*params)[1] = args[1] == "yes" ? 1 : 0;
  params->insert(params->end(), name.begin(), name.end());
  params->push_back(0);
  return true;
}

bool is_fts_event(uint16_t id) { return id >= VEXIF_FTPS_ENABLE_EVT && id <= VEXIF_FTPS_OPER_DEL_CMPL_EVT; }

// id must satisfy is_fts_event, because its distance from the first event indexes kNames.
std::string fts_event_line(uint16_t id, const uint8_t *p, size_t n) {
  static const char *const kNames[] = {"ENABLE",   "DISABLE", "OPEN",     "CLOSE",    "AUTH",
                                       "ACCESS",   "PROGRESS", "PUT_CMPL", "GET_CMPL", "DEL_CMPL"};
  std::string line = std::string("FTPS ") + kNames[id - VEXIF_FTPS_ENABLE_EVT];
  char b[96];
  switch (id) {
    case VEXIF_FTPS_OPEN_EVT:
      if (n < 6) return line + " len=" + std::to_string(n) + " (short)";
      return line + " addr=" + addr_text(p);
    case VEXIF_FTPS_ACCESS_EVT:
      // 45 is the 44 fixed bytes plus at least one of name, so n - 44 below cannot wrap.
      if (n < 45) return line + " len=" + std::to_string(n) + " (short)";
      std::snprintf(b, sizeof(b), " oper=%u size=%u addr=", p[0], le32(p + 2));
      return line + b + addr_text(p + 6) + " peer=" + text(p + 12, 32) + " name=" + text(p + 44, n - 44);
    case VEXIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT:
      if (n < 8) return line + " len=" + std::to_string(n) + " (short)";
      std::snprintf(b, sizeof(b), " size=%u bytes=%u", le32(p), le32(p + 4));
      return line + b;
    case VEXIF_FTPS_OPER_PUT_CMPL_EVT:
    case VEXIF_FTPS_OPER_GET_CMPL_EVT:
    case VEXIF_FTPS_OPER_DEL_CMPL_EVT:
      if (n < 552) return line + " len=" + std::to_string(n) + " (short)";
      return line + " name=" + text(p, 550) + " status=" + std::to_string(p[550]);
    default: return line;
  }
}

}  // namespace vexctl
