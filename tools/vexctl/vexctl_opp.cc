/*
 * Turns object push commands into method parameters and decodes the signals that come back into
 * named fields. A caller looks a verb up with find_verb and hands it with its words to
 * build_params, which checks them and lays out the bytes for that method. In the other direction
 * read_signal checks the length against a table of signals, then picks the fields by fixed
 * offsets. grant_params joins the two: it takes a decoded access request and builds the parameters
 * that answer it. The tables are constant, so the functions keep no state between calls.
 */
#include "vexctl_opp.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "dtun_ids.h"
#include "vexif_proto.h"

namespace vexctl_opp {
namespace {

constexpr size_t kPathField = 513;  // 512 characters and the NUL
// 49 characters and the NUL.
constexpr size_t kRefField = 50;

// len is the least number of bytes read_signal needs before it reads by offset. A length too small
// here would let it read past the end of the payload.
struct SigName {
  uint16_t id;
  const char *name;
  size_t len;
};
// The lengths are sums of the fields: 514 is a status or format byte and a 513-byte path; 785 is
// 248 + 18 + 1 + 1 + 513 + 4; 547 is 2 + 513 + 30 + 2.
constexpr SigName kSignals[] = {
    {DTUN_SIG_OPC_ENABLE, "OPC_ENABLE", 0},
    {DTUN_SIG_OPC_OPEN, "OPC_OPEN", 0},
    {DTUN_SIG_OPC_PROGRESS, "OPC_PROGRESS", 8},
    {DTUN_SIG_OPC_OBJECT_RECEIVED, "OPC_OBJECT_RECEIVED", 514},
    {DTUN_SIG_OPC_OBJECT_PUSHED, "OPC_OBJECT_PUSHED", 514},
    {DTUN_SIG_OPC_CLOSE, "OPC_CLOSE", 1},
    {DTUN_SIG_OPS_PROGRESS, "OPS_PROGRESS", 8},
    {DTUN_SIG_OPS_OBJECT_RECEIVED, "OPS_OBJECT_RECEIVED", 514},
    {DTUN_SIG_OPS_OPEN, "OPS_OPEN", 0},
    {DTUN_SIG_OPS_ACCESS_REQUEST, "OPS_ACCESS_REQUEST", 785},
    {DTUN_SIG_OPS_CLOSE, "OPS_CLOSE", 0},
    {DTUN_SIG_OP_CREATE_VCARD, "OP_CREATE_VCARD", 514},
    {DTUN_SIG_OP_OWNER_VCARD_NOT_SET, "OP_OWNER_VCARD_NOT_SET", 513},
    {DTUN_SIG_OP_STORE_VCARD, "OP_STORE_VCARD", 547},
};
const SigName *sig_name(uint16_t id) {
  const auto *it = std::find_if(std::begin(kSignals), std::end(kSignals), [id](const SigName &s) { return s.id == id; });
  return it == std::end(kSignals) ? nullptr : it;
}

// A word of a small table, or its number.
bool word_or_num(const std::string &s, const std::vector<std::string> &words, uint8_t base, uint8_t *out) {
  // A word's value is its position plus base: with base 1, "push" is 1 and "pull" is 2.
  for (size_t i = 0; i < words.size(); ++i)
    if (s == words[i]) {
      *out = static_cast<uint8_t>(base + i);
      return true;
    }
  char *end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an old value must
  // be wiped first.
  errno = 0;
  unsigned long n = std::strtoul(s.c_str(), &end, 0);
  // A number must lie in the same range as the words, here from base up to base + size - 1. "-1"
  // wraps to a huge value and fails that test. The empty string needs its own test, since for it
  // *end is already the NUL.
  if (s.empty() || errno != 0 || *end != '\0' || n < base || n >= base + words.size()) return false;
  *out = static_cast<uint8_t>(n);
  return true;
}

// field includes the NUL, so a 513-byte field takes 512 characters. The text is not padded to the
// field's width; a caller that puts something after it must resize.
bool put_text(std::vector<uint8_t> *p, const std::string &t, size_t field, const std::string &what,
              std::string *err) {
  if (t.size() >= field || t.find('\0') != std::string::npos) {
    *err = what + " has at most " + std::to_string(field - 1) + " bytes";
    return false;
  }
  p->insert(p->end(), t.begin(), t.end());
  p->push_back(0);
  return true;
}

std::string num(long v) { return std::to_string(v); }

}  // namespace

// The args text does more than help: build_params parses the first word as an address when it
// begins with "ADDR". argc is an exact count, with no optional words. The vector is static, so the
// pointers find_verb returns stay valid.
const std::vector<vexctl::Verb> &verbs() {
  static const std::vector<vexctl::Verb> v = {
      {"opc-enable", DTUN_METHOD_OPC_ENABLE, 0, "", "enable the object push client (OPC_ENABLE)"},
      {"opc-close", DTUN_METHOD_OPC_CLOSE, 0, "", "close the client's connection"},
      {"ops-close", DTUN_METHOD_OPS_CLOSE, 0, "", "close the server's connection"},
      {"opc-push", DTUN_METHOD_OPC_PUSH_OBJECT, 2, "ADDR PATH", "push the file at PATH to the peer"},
      {"opc-pull", DTUN_METHOD_OPC_PULL_VCARD, 1, "ADDR", "pull the peer's business card into the exchange folder"},
      {"opc-exchange", DTUN_METHOD_OPC_EXCH_VCARD, 1, "ADDR", "push the owner card, then pull the peer's"},
      {"op-grant", DTUN_METHOD_OP_GRANT_ACCESS, 3, "push|pull allow|forbid|nonsup PATH",
       "answer an OPS_ACCESS_REQUEST (PATH: where a push is stored, the card a pull gets)"},
      {"op-owner-card", DTUN_METHOD_OP_SET_OWNER_VCARD, 1, "PATH", "the owner card (a name in the exchange folder, or /...)"},
      {"op-exchange-folder", DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, 1, "FOLDER", "where received objects are stored"},
      {"op-create-vcard", DTUN_METHOD_OP_CREATE_VCARD, 2, "REF PATH", "write the contact REF as a card at PATH"},
      {"op-store-vcard", DTUN_METHOD_OP_STORE_VCARD, 2, "PATH skip|beside|replace",
       "store the cards of a received file in the contacts"},
  };
  return v;
}

const vexctl::Verb *find_verb(const std::string &name) {
  for (const auto &v : verbs())
    if (name == v.name) return &v;
  return nullptr;
}

// A range test, which relies on the verbs' method ids being consecutive from the first to the last
// named here.
bool is_verb_method(uint16_t m) { return m >= DTUN_METHOD_OPC_ENABLE && m <= DTUN_METHOD_OP_STORE_VCARD; }

bool build_params(const vexctl::Verb &v, const std::vector<std::string> &a, std::vector<uint8_t> *p,
                  std::string *err) {
  p->clear();
  const std::string name = v.name;
  if (a.size() != static_cast<size_t>(v.argc)) {
    *err = name + " takes " + v.args;
    return false;
  }
  // Filled only for verbs whose args begin with "ADDR"; the cases below that copy it must belong
  // to such verbs.
  uint8_t addr[6];
  if (!v.args[0] || std::strncmp(v.args, "ADDR", 4) == 0) {
    if (v.argc > 0 && !vexctl::parse_addr(a[0], addr)) {
      *err = name + ": " + a[0] + " is no address (11:22:33:44:55:66)";
      return false;
    }
  }
  switch (v.method) {
    case DTUN_METHOD_OPC_ENABLE:
    case DTUN_METHOD_OPC_CLOSE:
    case DTUN_METHOD_OPS_CLOSE:
      return true;
    case DTUN_METHOD_OPC_PULL_VCARD:
    case DTUN_METHOD_OPC_EXCH_VCARD:
      p->assign(addr, addr + 6);
      return true;
    case DTUN_METHOD_OPC_PUSH_OBJECT:
      p->assign(addr, addr + 6);
      return put_text(p, a[1], kPathField, name + ": PATH", err);
    case DTUN_METHOD_OP_GRANT_ACCESS: {
      // "push allow /a.vcf" becomes 01 00, the six characters and a NUL, 9 bytes.
      uint8_t oper = 0, access = 0;
      if (!word_or_num(a[0], {"push", "pull"}, 1, &oper)) {
        *err = name + ": the operation is push or pull";
        return false;
      }
      if (!word_or_num(a[1], {"allow", "forbid", "nonsup"}, 0, &access)) {
        *err = name + ": the answer is allow, forbid or nonsup";
        return false;
      }
      p->push_back(oper);
      p->push_back(access);
      return put_text(p, a[2], kPathField, name + ": PATH", err);
    }
    case DTUN_METHOD_OP_SET_OWNER_VCARD:
    case DTUN_METHOD_OP_SET_EXCHANGE_FOLDER:
      return put_text(p, a[0], kPathField, name + ": " + v.args, err);
    case DTUN_METHOD_OP_CREATE_VCARD:
      if (!put_text(p, a[0], kRefField, name + ": REF", err)) return false;
      // Pads REF to its full 50 bytes so that the path starts at offset 50 however short REF is.
      p->resize(kRefField, 0);
      return put_text(p, a[1], kPathField, name + ": PATH", err);
    case DTUN_METHOD_OP_STORE_VCARD: {
      uint8_t mode = 0;
      if (!word_or_num(a[1], {"skip", "beside", "replace"}, 0, &mode)) {
        *err = name + ": the duplicate mode is skip, beside or replace";
        return false;
      }
      if (!put_text(p, a[0], kPathField, name + ": PATH", err)) return false;
      // The mode byte has to land at offset 513, behind a full-width path; without the padding it
      // would follow the text directly.
      p->resize(kPathField, 0);
      p->push_back(mode);
      return true;
    }
    default:
      *err = name + ": no such method";
      return false;
  }
}

bool is_signal(uint16_t id) { return sig_name(id) != nullptr; }

// Takes the short name or the one with DTUN_SIG_ in front. The result is an int so that -1 can't
// collide with a 16-bit id.
int signal_id_by_name(const std::string &name) {
  for (const auto &s : kSignals)
    if (name == s.name || name == std::string("DTUN_SIG_") + s.name) return s.id;
  return -1;
}

std::vector<std::string> signal_names() {
  std::vector<std::string> v;
  for (const auto &s : kSignals) v.emplace_back(s.name);
  return v;
}

// 0 also stands for known signals without a payload, such as OPC_OPEN; is_signal tells the two
// apart.
size_t signal_len(uint16_t id) {
  const SigName *s = sig_name(id);
  return s != nullptr ? s->len : 0;
}

// An unknown id returns with just the id set. Bytes beyond the layout are ignored. Where a signal
// reports a failure, failed holds the name of the field that shows it.
vexctl::Signal read_signal(uint16_t id, const uint8_t *p, size_t n) {
  vexctl::Signal s;
  s.id = id;
  const SigName *sn = sig_name(id);
  if (sn == nullptr) return s;
  s.name = sn->name;
  // A signal short of its layout shows only its length.
  s.is_short = n < sn->len;
  if (s.is_short) return s.fields.push_back({"len", num(static_cast<long>(n))}), s;
  auto f = [&](const char *name, std::string value) { s.fields.push_back({name, std::move(value)}); };
  auto text = [&](const char *name, const uint8_t *t, size_t max) {
    s.fields.push_back({name, vexctl::printable(t, max), true});
  };
  switch (id) {
    case DTUN_SIG_OPC_PROGRESS:
    case DTUN_SIG_OPS_PROGRESS:
      f("size", num(vexif_get_u32(p)));
      f("bytes", num(vexif_get_u32(p + 4)));
      break;
    case DTUN_SIG_OPC_OBJECT_RECEIVED:
      f("status", num(p[0]));
      text("path", p + 1, kPathField);
      if (p[0] != 0) s.failed = "status";
      break;
    case DTUN_SIG_OPC_OBJECT_PUSHED:
      f("status", num(p[0]));
      text("name", p + 1, kPathField);
      if (p[0] != 0) s.failed = "status";
      break;
    case DTUN_SIG_OPC_CLOSE:
      f("status", num(p[0]));
      break;
    case DTUN_SIG_OPS_OBJECT_RECEIVED:
      f("format", num(p[0]));
      text("path", p + 1, kPathField);
      break;
    // The fields lie back to back: name at 0, address at 248, operation at 266, format at 267,
    // path at 268, and the size at 268 + 513 = 781.
    case DTUN_SIG_OPS_ACCESS_REQUEST:
      text("name", p, 248);
      text("addr", p + 248, 18);
      f("oper", p[266] == 1 ? "push" : p[266] == 2 ? "pull" : num(p[266]));
      f("format", num(p[267]));
      text("path", p + 268, kPathField);
      f("size", num(vexif_get_u32(p + 781)));
      break;
    case DTUN_SIG_OP_CREATE_VCARD:
      f("result", num(p[0]));
      text("path", p + 1, kPathField);
      // Here 1 is success, unlike the object signals above, where 0 is.
      if (p[0] != 1) s.failed = "result";
      break;
    case DTUN_SIG_OP_OWNER_VCARD_NOT_SET:
      text("path", p, kPathField);
      break;
    case DTUN_SIG_OP_STORE_VCARD:
      f("status", num(vexif_get_u16(p)));
      text("path", p + 2, kPathField);
      text("name", p + 515, 30);
      f("row", num(vexif_get_u16(p + 545)));
      // Status 0 is the failure in this signal. The offsets follow from the widths: name at 2 +
      // 513 = 515, row at 515 + 30 = 545.
      if (vexif_get_u16(p) == 0) s.failed = "status";
      break;
    default:
      break;
  }
  return s;
}

// Depends on read_signal's field names and on its word "pull"; an operation that is missing or
// different is answered as a push. Refusing a pull gives 02 01, the path and a NUL. Without a path
// the NUL alone follows.
std::vector<uint8_t> grant_params(const vexctl::Signal &req, bool allow) {
  const std::string *oper = vexctl::field(req, "oper");
  const std::string *path = vexctl::field(req, "path");
  std::vector<uint8_t> p = {static_cast<uint8_t>(oper != nullptr && *oper == "pull" ? 2 : 1),
                            static_cast<uint8_t>(allow ? 0 : 1)};
  if (path != nullptr) p.insert(p.end(), path->begin(), path->end());
  p.push_back(0);
  return p;
}

}  // namespace vexctl_opp
