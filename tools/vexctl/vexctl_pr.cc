// PR and VORPO verbs and events over the framework's codec (platform/framework/fw_pr_codec).
#include "vexctl_pr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "fw_pr_codec.h"
#include "vexctl_dm.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace vexctl_pr {

namespace {

// argc is exact: build_verb takes that many words, and there are no optional ones.
struct Action {
  const char *verb, *action;
  int argc;
  const char *args, *help;
};
// A new "pr" row needs its own branch in build_verb, or it is sent as cancel-status; a new "vorpo"
// row without one goes out with id 0.
const Action kActions[] = {
    {"pr", "enable", 0, "", "enable the printing client"},
    {"pr", "disable", 0, "", "disable it"},
    {"pr", "caps", 2, "ADDR SERVICES", "ask printer ADDR for its capabilities (SERVICES 0x80 OPP, 0x1000 BPP)"},
    {"pr", "print", 4, "ADDR SERVICES MIME PATH", "print file PATH of type MIME on ADDR"},
    {"pr", "auth", 2, "PASSWORD USER", "answer an authentication request (- for none)"},
    {"pr", "partial", 1, "PATH", "answer a partial-image request"},
    {"pr", "refobj", 1, "PATH", "answer a referenced-object request"},
    {"pr", "abort", 0, "", "abort the print"},
    {"pr", "cancel-status", 0, "", "stop the printer's status reports"},
    {"vorpo", "enable", 0, "", "start a picture-push exchange (search the other phone)"},
    {"vorpo", "disable", 0, "", "end it"},
    {"vorpo", "send", 1, "PATH", "push picture PATH to the connected phone"},
};

// Formats by MIME type, as the printing client numbers them.
const struct {
  // Compared exactly, so case and parameters such as a charset matter. JPEG and GIF share format
  // 24.
  const char *mime;
  uint8_t format;
} kFormats[] = {
    {"text/x-vcard", 1},  {"text/x-vcalendar", 2}, {"text/calendar", 3},          {"text/x-vnote", 4},
    {"text/x-vmessage", 5}, {"text/plain", 6},     {"application/pdf", 7},        {"application/vnd.hp-pcl", 8},
    {"application/vnd.pwg-multiplexed", 9},        {"application/postscript", 10}, {"image/jpeg", 24},
    {"image/gif", 24},
};

// Base 0 accepts "0x1000" as well as "4096". The value is read in 64 bits so that one above 32
// bits is seen and refused, not cut. A leading minus is tested separately because strtoull would
// wrap it instead of failing.
bool number(const std::string &s, uint32_t *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
// Keeps "absent" apart from "empty": - gives no value, while an empty word gives an empty string.
std::optional<std::string> opt(const std::string &s) {
  if (s == "-") return std::nullopt;
  return s;
}
// Four digits are the minimum width, not a limit: 0x80 prints as 0x0080, and a larger mask grows
// to eight digits.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04x", v);
  return b;
}
std::string u32le(const uint8_t *p) {
  return std::to_string(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
std::string u16le(const uint8_t *p) { return std::to_string(p[0] | p[1] << 8); }
// An empty list prints as -, so the field in the event line still has a value.
std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
  return s.empty() ? "-" : s;
}

// The bi and bp parts are optional in the decoded result, so each is tested before its members are
// read, and a missing one prints as none.
std::string caps_line(const uint8_t *p, size_t n) {
  fw_pr_caps c;
  if (!fw_pr_dec_caps(p, n, &c)) return "PR GETCAPS_EVT malformed len=" + std::to_string(n);
  std::string s = "PR GETCAPS_EVT services=" + hex32(c.services) + " bpp_formats=" + hex32(c.bpp_formats) +
                  " opp_formats=" + hex32(c.opp_formats) + " bi_features=" + hex32(c.bi_features);
  if (c.bi)
    s += " image_formats=" + std::to_string(c.bi->img_fmts.size()) +
         " attachment_formats=" + std::to_string(c.bi->att_fmts.size());
  else
    s += " bip=none";
  if (c.bp)
    s += " bpp_result=" + std::to_string(c.bp->result) + " printer=" + c.bp->name.value_or("-") +
         " location=" + c.bp->location.value_or("-") + " max_copies=" + std::to_string(c.bp->max_copies) +
         " documents=" + join(c.bp->doc_formats) + " media=" + join(c.bp->media_sizes);
  else
    s += " bpp=none";
  return s;
}

}  // namespace

// An unlisted type is not an error: it gets 6, the number of text/plain. The print request carries
// the MIME string too.
uint8_t format_of_mime(const std::string &mime) {
  for (const auto &f : kFormats)
    if (mime == f.mime) return f.format;
  return 6;
}

bool is_verb(const std::string &word) { return word == "pr" || word == "vorpo"; }

// On success *i ends on the verb's last word and one message is appended; on failure both stay as
// they were. With "pr caps ADDR 0x80" and *i at 0, argc is 2 and *i becomes 3.
bool build_verb(int argc, char **argv, int *i, std::vector<vexctl::GlueMsg> *out, std::string *err) {
  const std::string verb = argv[*i];
  if (*i + 1 >= argc) {
    *err = verb + " takes an action (help lists them)";
    return false;
  }
  const std::string act = argv[*i + 1];
  const Action *a = nullptr;
  for (const auto &x : kActions)
    if (verb == x.verb && act == x.action) a = &x;
  if (a == nullptr) {
    *err = verb + ": no action " + act;
    return false;
  }
  // Must come before w is built, whose range would otherwise run past the end of argv. Words are
  // taken by count alone, so a missing argument followed by another command takes that command's
  // first word.
  if (*i + 2 + a->argc > argc) {
    *err = verb + " " + act + " takes " + a->args;
    return false;
  }
  std::vector<std::string> w(argv + *i + 2, argv + *i + 2 + a->argc);
  uint8_t addr[6] = {};
  uint32_t services = 0;
  const int sub = verb == "pr" ? SUB_PR : SUB_VORPO;
  vexctl::GlueMsg m{sub, 0, {}};
  if (sub == SUB_VORPO) {
    if (act == "enable") m.id = VEXIF_VORPO_ENABLE_REQ;
    if (act == "disable") m.id = VEXIF_VORPO_DISABLE_REQ;
    if (act == "send") {
      m.id = VEXIF_VORPO_SEND_REQ;
      // The path goes as plain text with a NUL, without one of the codec's encoders.
      m.params.assign(w[0].begin(), w[0].end());
      m.params.push_back(0);
    }
  } else if (act == "caps" || act == "print") {
    // caps and print begin with the same two words, so address and service mask are checked once
    // for both.
    if (!vexctl::parse_addr(w[0], addr)) {
      *err = verb + " " + act + ": " + w[0] + " is no address";
      return false;
    }
    if (!number(w[1], &services)) {
      *err = verb + " " + act + ": " + w[1] + " is no service mask";
      return false;
    }
    if (act == "caps") {
      m.id = VEXIF_PR_GET_CAPS;
      m.params = fw_pr_enc_get_caps(addr, services);
    } else {
      fw_pr_print_req r;
      std::copy(addr, addr + 6, r.addr);
      r.services = services;
      r.mime = w[2];
      // The format number is derived from the MIME word, and both go into the request.
      r.format = format_of_mime(w[2]);
      r.path = w[3];
      m.id = VEXIF_PR_PRINT;
      m.params = fw_pr_enc_print(r);
    }
  } else if (act == "auth") {
    m.id = VEXIF_PR_AUTH_RSP;
    m.params = fw_pr_enc_auth_rsp(opt(w[0]), opt(w[1]));
  } else if (act == "partial" || act == "refobj") {
    m.id = act == "partial" ? VEXIF_PR_PARTIAL_IMAGE_RSP : VEXIF_PR_REF_OBJ_RSP;
    m.params = fw_pr_enc_path(opt(w[0]));
  } else {
    // The four actions without words end here with empty parameters; cancel-status is the one
    // assumed when no other matches.
    m.id = act == "enable"    ? VEXIF_PR_ENABLE
           : act == "disable" ? VEXIF_PR_DISABLE
           : act == "abort"   ? VEXIF_PR_ABORT
                              : VEXIF_PR_CANCEL_BP_STATUS;
  }
  out->push_back(m);
  *i += 1 + a->argc;
  return true;
}

// "" means the message is not one of these events. A known event with a bad payload still gives a
// line, marked short or malformed with its length.
std::string msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n) {
  if (sub == SUB_PR) {
    // Writes the event's name to *s in either case, then says whether k bytes are there. The
    // callers test it first in a conditional, so s is already set when a branch uses it: complete,
    // it gains the fields; too short, it returns with the length added.
    auto need = [&](const char *name, size_t k, std::string *s) {
      *s = std::string("PR ") + name;
      if (n >= k) return true;
      *s += " short len=" + std::to_string(n);
      return false;
    };
    std::string s;
    switch (id) {
      case VEXIF_PR_ENABLE_EVT: return "PR ENABLE_EVT";
      case VEXIF_PR_THUMBNAIL_EVT: return "PR THUMBNAIL_EVT";
      case VEXIF_PR_OPEN_EVT: return need("OPEN_EVT", 1, &s) ? s + " service=" + std::to_string(p[0]) : s;
      case VEXIF_PR_CLOSE_EVT: return need("CLOSE_EVT", 1, &s) ? s + " status=" + std::to_string(p[0]) : s;
      case VEXIF_PR_BP_DOC_CMPL_EVT:
        return need("BP_DOC_CMPL_EVT", 1, &s) ? s + " status=" + std::to_string(p[0]) : s;
      case VEXIF_PR_PROGRESS_EVT:
        return need("PROGRESS_EVT", 8, &s) ? s + " size=" + u32le(p) + " bytes=" + u32le(p + 4) : s;
      case VEXIF_PR_JOB_STATUS_EVT:
        return need("JOB_STATUS_EVT", 6, &s)
                   ? s + " job_state=" + u16le(p) + " printer_state=" + u16le(p + 2) + " reason=" + u16le(p + 4)
                   : s;
      case VEXIF_PR_PARTIAL_IMAGE_EVT:
        // Prints whether the first byte is set, as 0 or 1, not a name.
        return need("PARTIAL_IMAGE_EVT", 4, &s) ? s + " name=" + std::to_string(p[0] != 0) : s;
      case VEXIF_PR_GETCAPS_EVT: return caps_line(p, n);
      case VEXIF_PR_AUTH_EVT: {
        fw_pr_auth a;
        if (!fw_pr_dec_auth(p, n, &a)) return "PR AUTH_EVT malformed len=" + std::to_string(n);
        // has_realm decides between the realm's bytes and -, so a realm that is present but empty
        // prints as nothing.
        return "PR AUTH_EVT realm=" + (a.has_realm ? std::string(a.realm.begin(), a.realm.end()) : "-") +
               " charset=" + std::to_string(a.realm_charset) + " userid_required=" + std::to_string(a.userid_required);
      }
      case VEXIF_PR_GET_OBJ_EVT: {
        bool has = false;
        std::optional<std::string> name;
        if (!fw_pr_dec_get_obj(p, n, &has, &name)) return "PR GET_OBJ_EVT malformed len=" + std::to_string(n);
        return std::string("PR GET_OBJ_EVT request=") + (has ? "1" : "0") + " name=" + name.value_or("-");
      }
      default: return "";
    }
  }
  if (sub != SUB_VORPO) return "";
  switch (id) {
    case VEXIF_VORPO_SEARCH_STARTED_EVT: return "VORPO SEARCH_STARTED_EVT";
    case VEXIF_VORPO_FINISHED_EVT: return "VORPO FINISHED_EVT";
    case VEXIF_VORPO_CONNECTED_EVT: {
      fw_vorpo_connected c;
      if (!fw_vorpo_dec_connected(p, n, &c)) return "VORPO CONNECTED_EVT malformed len=" + std::to_string(n);
      return "VORPO CONNECTED_EVT addr=" + vexctl::addr_text(c.addr) + " name=" + c.name;
    }
    case VEXIF_VORPO_TXRX_STATUS_EVT: {
      fw_vorpo_status s;
      if (!fw_vorpo_dec_status(p, n, &s)) return "VORPO TXRX_STATUS_EVT malformed len=" + std::to_string(n);
      std::string l = "VORPO TXRX_STATUS_EVT kind=" + std::to_string(s.kind);
      // kind selects which members are printed: 0 and 1 show progress, 2 a status, 3 a status with
      // a path, and other values the channel.
      switch (s.kind) {
        case 0:
        case 1: return l + " done=" + std::to_string(s.done) + " size=" + std::to_string(s.size);
        case 2: return l + " status=" + std::to_string(s.status);
        case 3: return l + " status=" + std::to_string(s.status) + " path=" + s.path;
        default: return l + " channel=" + std::to_string(s.channel);
      }
    }
    default: return "";
  }
}

std::string help() {
  std::string s = "printing and picture-push verbs (attach PR or VORPO when not attached; events print as PR and "
                  "VORPO lines):\n";
  for (const auto &a : kActions) {
    std::string words = std::string(a.verb) + " " + a.action + (a.argc > 0 ? std::string(" ") + a.args : "");
    char line[256];
    // The words are padded to 22 characters, so up to 20 leave at least two spaces before the
    // help. Longer ones get a line of their own, with the help below in the same column.
    if (words.size() < 21)
      std::snprintf(line, sizeof line, "  %-22s%s\n", words.c_str(), a.help);
    else
      std::snprintf(line, sizeof line, "  %s\n  %-22s%s\n", words.c_str(), "", a.help);
    s += line;
  }
  return s;
}

}  // namespace vexctl_pr
