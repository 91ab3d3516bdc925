/*
 * Answers encoded service manager requests from a caller-supplied list of pretend services and
 * keeps no state between requests. sm_parse_service turns one KIND:NAME text into a list entry.
 * sm_handle_request decodes a message, looks its name up in that list, builds the reply and sets
 * one log line. Malformed requests and unexpected operations also get an encoded reply, carrying
 * an error status.
 */
#include "sm_standin.h"

#include <climits>
#include <cstdio>

#include "binder_parcel.h"
#include "binder_service_manager.h"
#include "binder_wire.h"

using binder::Parcel;
using binder::status_t;
using binder::String16;
using binder::WireMessage;

namespace {

bool parse_status(std::string_view s, status_t *out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Lets 2147483648 through so that the lowest int32 can be parsed; the range check after the
    // sign is applied rejects it when positive.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  v = neg ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<status_t>(v);
  return true;
}

// The first entry wins when names repeat. The result points into services, so it is valid only
// while that vector is unchanged.
const SmService *find(const std::vector<SmService> &services, const std::u16string &name) {
  for (const SmService &s : services)
    if (s.name.units() == name) return &s;
  return nullptr;
}

std::vector<uint8_t> encode(WireMessage m) {
  std::vector<uint8_t> out;
  if (binder::wire_encode(m, &out) != binder::OK) {
    // Too large for the transport (an echo of a big request): say so instead.
    WireMessage err;
    err.op = binder::kWireReply;
    err.status = binder::NO_MEMORY;
    binder::wire_encode(err, &out);
  }
  return out;
}

// The status a reply message carries (as the client will see it).
status_t status_of(const std::vector<uint8_t> &bytes) {
  // Reads the status back from the bytes because encode may have replaced the reply: an echo too
  // large to send must be logged as NO_MEMORY, not OK.
  WireMessage m;
  return binder::wire_decode(bytes.data(), bytes.size(), &m) == binder::OK ? m.status
                                                                          : binder::BAD_VALUE;
}

WireMessage reply_with(status_t status) {
  WireMessage r;
  r.op = binder::kWireReply;
  r.status = status;
  return r;
}

// Escaping follows the UTF-8 conversion, so a non-ASCII letter shows as one escape per byte, for
// example \xc3\xa9.
std::string name_text(const std::u16string &n) { return sm_log_text(String16(n).toUtf8()); }

// The interface query is answered before the kind is tested for failure, so a kFail service still
// gives its descriptor and fails on other codes only. A kNoDesc service refuses just that query
// and echoes the rest.
WireMessage transact(const SmService &svc, const WireMessage &req) {
  WireMessage r = reply_with(binder::OK);
  if (req.code == binder::INTERFACE_TRANSACTION) {
    if (svc.kind == SmKind::kNoDesc) return reply_with(binder::UNKNOWN_TRANSACTION);
    Parcel p;
    p.writeString16(svc.descriptor);
    binder::wire_from_parcel(p, &r);
    return r;
  }
  if (svc.kind == SmKind::kFail) return reply_with(svc.status);
  r.data = req.data;
  r.objects = req.objects;
  return r;
}

}  // namespace

std::string sm_log_text(std::string_view s) {
  std::string out;
  for (char ch : s) {
    // Without the unsigned conversion a negative char would be widened with its sign and print as
    // ffffffc3 instead of c3.
    unsigned char c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, so a literal \x0a in the input becomes \x5cx0a and cannot be
    // confused with an escaped newline.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// *out is reset and then filled step by step, so after false it may hold a name without a valid
// kind; use it only after true.
bool sm_parse_service(std::string_view arg, SmService *out, std::string *error) {
  size_t c1 = arg.find(':');
  // When there is no colon, c1 is npos and substr takes the whole text, so the pieces can be cut
  // before the format is checked.
  std::string_view kind = arg.substr(0, c1);
  std::string_view rest = c1 == std::string_view::npos ? std::string_view() : arg.substr(c1 + 1);
  size_t c2 = rest.find(':');
  std::string_view name = rest.substr(0, c2);
  std::string_view tail = c2 == std::string_view::npos ? std::string_view() : rest.substr(c2 + 1);
  *out = SmService();
  if (c1 == std::string_view::npos || name.empty()) {
    *error = "expected KIND:NAME[...]";
    return false;
  }
  out->name = String16(name);
  // A client could never name it in a request: refuse it rather than list a service no
  // check finds.
  if (out->name.size() > binder::kWireMaxName) {
    *error = "name longer than " + std::to_string(binder::kWireMaxName) + " UTF-16 units";
    return false;
  }
  // The second colon is required here, though the descriptor after it may be empty: "echo:foo:" is
  // accepted and "echo:foo" is not.
  if (kind == "echo" && c2 != std::string_view::npos) {
    out->kind = SmKind::kEcho;
    out->descriptor = String16(tail);
    return true;
  }
  if (kind == "nodesc" && c2 == std::string_view::npos) {
    out->kind = SmKind::kNoDesc;
    return true;
  }
  if (kind == "fail" && c2 != std::string_view::npos) {
    // Splitting at the last colon lets the descriptor contain colons: "fail:foo:a:b:-3" gives the
    // descriptor a:b and the status -3.
    size_t last = tail.rfind(':');
    if (last != std::string_view::npos && parse_status(tail.substr(last + 1), &out->status)) {
      out->kind = SmKind::kFail;
      out->descriptor = String16(tail.substr(0, last));
      return true;
    }
  }
  *error = "expected echo:NAME:DESCRIPTOR, nodesc:NAME or fail:NAME:DESCRIPTOR:STATUS";
  return false;
}

std::vector<uint8_t> sm_handle_request(const std::vector<SmService> &services,
                                       const uint8_t *msg, size_t len, std::string *log) {
  WireMessage req;
  const char *why = "";
  if (binder::wire_decode(msg, len, &req, &why) != binder::OK) {
    *log = std::string("malformed request (") + why + ") -> status " +
           std::to_string(binder::BAD_VALUE);
    return encode(reply_with(binder::BAD_VALUE));
  }
  switch (req.op) {
    case binder::kWireList: {
      Parcel p;
      // The count goes first so that a reader knows how many names follow.
      p.writeInt32(static_cast<int32_t>(services.size()));
      for (const SmService &s : services) p.writeString16(s.name);
      WireMessage r = reply_with(binder::OK);
      binder::wire_from_parcel(p, &r);
      *log = "list -> " + std::to_string(services.size()) + " services";
      return encode(r);
    }
    case binder::kWireCheck: {
      bool found = find(services, req.name) != nullptr;
      *log = "check " + name_text(req.name) + (found ? " -> found" : " -> not found");
      // The status alone carries the answer; the reply has no data.
      return encode(reply_with(found ? binder::OK : binder::NAME_NOT_FOUND));
    }
    case binder::kWireTransact: {
      const SmService *svc = find(services, req.name);
      // An unknown name gives DEAD_OBJECT here, unlike a check, which answers NAME_NOT_FOUND.
      WireMessage r = svc ? transact(*svc, req) : reply_with(binder::DEAD_OBJECT);
      // Encoding comes before logging so that the logged status is the one actually sent.
      std::vector<uint8_t> bytes = encode(r);
      *log = "transact " + name_text(req.name) + " code=" + std::to_string(req.code) +
             (req.code == binder::INTERFACE_TRANSACTION ? " (interface)" : "") + " flags=" + std::to_string(req.flags) + " data=" + std::to_string(req.data.size()) +
             " objects=" + std::to_string(req.objects.size()) + " -> status " +
             std::to_string(status_of(bytes));
      return bytes;
    }
    default:
      *log = "unexpected op " + std::to_string(req.op) + " -> status " +
             std::to_string(binder::BAD_VALUE);
      return encode(reply_with(binder::BAD_VALUE));
  }
}
