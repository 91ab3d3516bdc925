// The stand-in service manager: hosts a few test services given on its command line and
// answers list, check and transaction requests over the Binder stand-in's transport.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binder_status.h"
#include "binder_string16.h"

enum class SmKind { kEcho, kNoDesc, kFail };

struct SmService {
  SmKind kind = SmKind::kEcho;
  binder::String16 name;
  binder::String16 descriptor;
  binder::status_t status = binder::OK;  // what user codes of a "fail" service return
};

// Reads one service argument:
//   echo:NAME:DESCRIPTOR         the interface transaction answers DESCRIPTOR; every other
//                                code answers the data parcel and its objects unchanged
//   nodesc:NAME                  the interface transaction fails; other codes echo
//   fail:NAME:DESCRIPTOR:STATUS  the interface transaction answers DESCRIPTOR; other codes
//                                return STATUS (a decimal) with an empty reply
// The descriptor is UTF-8 text and may hold ':' (for fail, STATUS is after the last ':').
bool sm_parse_service(std::string_view arg, SmService *out, std::string *error);

// Answers one raw request message. *log gets one line (no newline) describing it.
std::vector<uint8_t> sm_handle_request(const std::vector<SmService> &services,
                                       const uint8_t *msg, size_t len, std::string *log);

// Text for a log line: printable ASCII kept, everything else as \xNN.
std::string sm_log_text(std::string_view s);
