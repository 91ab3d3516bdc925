// The stack shell's printing client under a test application that prints a line per event.
//   pr enable | pr getcaps ADDR MASK | pr print ADDR MASK FMT PATH [mime M] [image W H ENC]
//       [job COPIES SIDES ORIEN [ref]]
//   pr abort | pr auth PASSWORD [USERID] | pr cancelstatus | pr disable
//   pr partialrsp PATH|-: a partial-image answer nobody asked for (the module drops it)
//       events "pr event ENABLE|OPEN svc=S|CLOSE status=S|PROGRESS size=S bytes=B|AUTH uid=U",
//       "pr event GETCAPS services=0x.. bpp=0x.. opp=0x.. bip=0x.. [copies=N name=N id=ID]",
//       "pr event DOC_CMPL status=S", "pr event JOB_STATUS job=J printer=P reason=R",
//       "pr event REF_OBJ name=N answer=PATH|none", "pr event PARTIAL_IMAGE name=N answer=PATH|none",
//       "pr event THUMBNAIL handle=H": a printer's fetch is answered only with a file of the
//       current order (the printed file, the images a DPOF order names), else none
#include "pr_shell.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bpp_api.h"
#include "bta_pr_api.h"
#include "platform_path.h"
#include "shell_args.h"

namespace {

using shell::on_btu;
PortShellOut *g_out = nullptr;
constexpr UINT8 kPrAppId = 12;

// The files of the current print: a printer may fetch these and nothing else.
std::vector<std::string> g_order;

std::string base_name(const std::string &p) {
  const size_t k = p.find_last_of('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}
std::string dir_name(const std::string &p) {
  const size_t k = p.find_last_of('/');
  return k == std::string::npos ? std::string() : p.substr(0, k + 1);
}
// The order's files: the printed one, and for a DPOF order each SRC = "..." it names
// (relative to the order's folder).
void set_order(const std::string &path, unsigned fmt) {
  g_order.assign(1, path);
  if (fmt != 23) return;
  std::ifstream in(platform_path(path));
  std::string line;
  while (std::getline(in, line) && g_order.size() < 64) {
    const size_t k = line.find("SRC");
    const size_t q1 = k == std::string::npos ? k : line.find('"', k);
    const size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q2 == std::string::npos) continue;
    std::string src = line.substr(q1 + 1, q2 - q1 - 1);
    g_order.push_back(src.rfind('/', 0) == 0 ? src : dir_name(path) + src);
  }
}
// The order's file the printer's name stands for (the whole name or its last component), or null.
const char *order_file(const char *p_name) {
  if (p_name == nullptr || p_name[0] == '\0') return nullptr;
  const std::string want = base_name(p_name);
  for (const std::string &f : g_order)
    if (base_name(f) == want) return f.c_str();
  return nullptr;
}

void pr_cback(tBTA_PR_EVT evt, tBTA_PR *p) {
  switch (evt) {
    case BTA_PR_ENABLE_EVT: g_out("pr event ENABLE"); break;
    case BTA_PR_OPEN_EVT: g_out("pr event OPEN svc=%u", p->service); break;
    case BTA_PR_CLOSE_EVT:
      g_order.clear();  // the order is over: nothing of it is handed out any more
      g_out("pr event CLOSE status=%u", p->status);
      break;
    case BTA_PR_PROGRESS_EVT: g_out("pr event PROGRESS size=%u bytes=%u", p->prog.obj_size, p->prog.bytes); break;
    case BTA_PR_AUTH_EVT: g_out("pr event AUTH uid=%u", p->auth.userid_required); break;
    case BTA_PR_BP_DOC_CMPL_EVT: g_out("pr event DOC_CMPL status=%u", p->status); break;
    case BTA_PR_BP_JOB_STATUS_EVT:
      g_out("pr event JOB_STATUS job=%u printer=%u reason=%u", p->job.job_state, p->job.pr_state,
            p->job.pr_state_reason);
      break;
    case BTA_PR_GETCAPS_EVT: {
      const tBTA_PR_CAPS &c = p->caps;
      if (c.p_bp_attr != nullptr) {
        g_out("pr event GETCAPS services=0x%X bpp=0x%X opp=0x%X bip=0x%X copies=%u name=%s id=%s", c.services,
              c.bpp_formats, c.opp_formats, c.bi_features, c.p_bp_attr->max_copies,
              c.p_bp_attr->p_name ? c.p_bp_attr->p_name : "", c.p_bp_attr->id_1284.str);
      } else {
        g_out("pr event GETCAPS services=0x%X bpp=0x%X opp=0x%X bip=0x%X", c.services, c.bpp_formats, c.opp_formats,
              c.bi_features);
      }
      break;
    }
    case BTA_PR_REF_OBJ_EVT: {
      const auto *r = static_cast<const tBPP_REF_OBJ_REQ *>(p->p_ref_obj);
      const char *f = order_file(r ? r->p_name : nullptr);
      g_out("pr event REF_OBJ name=%s answer=%s", r && r->p_name ? r->p_name : "", f ? f : "none");
      BTA_PrRefObjRsp(f);
      break;
    }
    case BTA_PR_PARTIAL_IMAGE_EVT: {
      const char *f = order_file(p->p_name);
      g_out("pr event PARTIAL_IMAGE name=%s answer=%s", p->p_name ? p->p_name : "", f ? f : "none");
      BTA_PrPartialImageRsp(f);
      break;
    }
    case BTA_PR_THUMBNAIL_EVT: g_out("pr event THUMBNAIL handle=%s", p->p_name ? p->p_name : ""); break;
    default: g_out("pr event %u", evt); break;
  }
}

bool addr_arg(std::istringstream &in, BD_ADDR a, PortShellOut *out) {
  std::string s;
  in >> s;
  if (shell::parse_addr(s, a)) return true;
  out("error pr bad address");
  return false;
}
}  // namespace

bool pr_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "pr") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  BD_ADDR a;
  if (sub == "enable") {
    on_btu([] { BTA_PrEnable(0, pr_cback, kPrAppId); });
    out("pr enable");
  } else if (sub == "disable") {
    on_btu([] { BTA_PrDisable(); });
    out("pr disable");
  } else if (sub == "getcaps") {
    unsigned mask = 0;
    if (!addr_arg(in, a, out)) return true;
    in >> std::hex >> mask >> std::dec;
    on_btu([&] { BTA_PrGetCaps(a, mask); });
    out("pr getcaps mask=0x%X", mask);
  } else if (sub == "print") {
    unsigned mask = 0, fmt = 0;
    std::string path, word, mime;
    tBTA_PR_BP_PARAMS job{};
    tBTA_PR_IMAGE_PARMS image{};
    bool has_job = false, has_image = false;
    if (!addr_arg(in, a, out)) return true;
    in >> std::hex >> mask >> std::dec >> fmt >> path;
    while (in >> word) {
      if (word == "mime") {
        in >> mime;
      } else if (word == "job") {
        unsigned copies = 1, sides = 0, orien = 0;
        in >> copies >> std::hex >> sides >> orien >> std::dec;
        job.copies = copies;
        job.sides = static_cast<UINT16>(sides);
        job.orientation = static_cast<UINT16>(orien);
        has_job = true;
      } else if (word == "ref") {
        job.use_ref_obj = 1;
      } else if (word == "image") {
        unsigned w = 0, h = 0, enc = 0;
        in >> w >> h >> enc;
        image.width = static_cast<UINT16>(w);
        image.height = static_cast<UINT16>(h);
        image.encoding = static_cast<UINT8>(enc);
        has_image = true;
      }
    }
    if (path.empty() || fmt > 0xFF) {
      out("error pr print needs ADDR MASK FMT PATH");
      return true;
    }
    set_order(path, fmt);
    on_btu([&] {
      BTA_PrPrint(a, mask, static_cast<tBTA_PR_FORMAT>(fmt), mime.empty() ? nullptr : mime.c_str(), path.c_str(),
                  has_image ? &image : nullptr, has_job ? &job : nullptr);
    });
    out("pr print mask=0x%X fmt=%u file=%s real=%s", mask, fmt, path.c_str(), platform_path(path).c_str());
  } else if (sub == "abort") {
    on_btu([] { BTA_PrAbort(); });
    out("pr abort");
  } else if (sub == "auth") {
    std::string pw, uid;
    in >> pw >> uid;
    on_btu([&] { BTA_PrAuthRsp(pw.c_str(), uid.empty() ? nullptr : uid.c_str()); });
    out("pr auth uid=%s", uid.empty() ? "-" : uid.c_str());  // the password is never echoed
  } else if (sub == "partialrsp") {
    std::string path;
    in >> path;
    on_btu([&] { BTA_PrPartialImageRsp(path == "-" ? nullptr : path.c_str()); });
    out("pr partialrsp");
  } else if (sub == "cancelstatus") {
    on_btu([] { BTA_PrCancelBpStatus(); });
    out("pr cancelstatus");
  } else {
    out("error pr unknown %s", sub.c_str());
  }
  return true;
}
