// The printing profile's test applications over the real channels:
//   bpp snd start ADDR [CH] | status | unstatus | attrs | createjob COPIES NAME...
//   bpp snd senddoc JOB FILE MIME | getevent JOB | abort JOB | stop
//       events "bpp snd event START|CON|CLOSE|DOC_CMPL|FAIL|CREATE_JOB|GET_EVENT|... ch=N ..."
//   bpp pr record JOBCH STSCH | start JOBCH STSCH N [auth] | folder DIR | jobid N | code HEX | stop
//   bpp pr password PW: the password a job server with "auth" checks ("bpp pr event AUTH h=H")
//   bpp pr hold | release: CreateJob answers wait for "release" ("bpp pr released h=H job=J")
//       events "bpp pr event START count=N", "bpp pr event CREATE_JOB h=H copies=C name=..",
//       "bpp pr event PUSH h=H job=J type=T name=N", "bpp pr event DOC_CMPL|DOC_FAIL h=H ..."
// The file call-outs work on the host's files and answer through GOEP; a pushed document's
// name is cut to its last component and stored in the printer's folder.
#include "bpp_shell.h"

#include <cstring>
#include <string>
#include <vector>

#include "bpp_chan.h"
#include "shell_args.h"
#include "shell_goep_fs.h"

namespace {
using shell::on_btu;
PortShellOut *g_out = nullptr;

// ---- File call-outs on the host's files, answered at once through GOEP.
void fs_open(const char *path, int oflags, UINT32, UINT16 evt, UINT8) { shell::goep_fs_open(path, oflags, evt); }
const tBPP_FS_CBACKS kFs = {fs_open, shell::goep_fs_close, shell::goep_fs_write, shell::goep_fs_read, shell::goep_fs_seek};

const char *const kSndEvt[] = {"START", "CON", "CLOSE", "AUTH", "PROGRESS", "DOC_CMPL", "ABORT", "PR_ATTR",
                               "CREATE_JOB", "JOB_ATTR", "CANCEL_JOB", "GET_EVENT", "CREATE_PREC_JOB", "MARGIN",
                               "GET_REF_OBJ", "TIMEOUT", "FAIL"};

void snd_cback(UINT8, UINT8 ch, UINT8 e, void *d) {
  const char *name = e < sizeof(kSndEvt) / sizeof(kSndEvt[0]) ? kSndEvt[e] : "?";
  switch (e) {
    case BPP_SND_START_EVT: case BPP_SND_DOC_CMPL_EVT: case BPP_SND_FAIL_EVT:
      g_out("bpp snd event %s ch=%u status=%u", name, ch, *static_cast<UINT8 *>(d));
      break;
    case BPP_SND_PROGRESS_EVT: break;  // one per packet: too many lines
    case BPP_SND_CREATE_JOB_EVT: case BPP_SND_CREATE_PREC_JOB_EVT: case BPP_SND_CANCEL_JOB_EVT: {
      auto *r = static_cast<tBPP_JOB_RSP *>(d);
      g_out("bpp snd event %s ch=%u job=%u op_status=%u", name, ch, r ? r->job_id : 0, r ? r->op_status : 0);
      break;
    }
    case BPP_SND_GET_EVENT_EVT: {
      auto *r = static_cast<tBPP_EVENT_RSP *>(d);
      g_out("bpp snd event GET_EVENT ch=%u job=%u job_state=%u pr_state=%u", ch, r ? r->job_id : 0,
            r ? r->job_state : 0, r ? r->pr_state : 0);
      break;
    }
    case BPP_SND_GET_PR_ATTR_EVT: {
      auto *r = static_cast<tBPP_PR_ATTR *>(d);
      g_out("bpp snd event PR_ATTR ch=%u name=%s max_copies=%u", ch, r ? r->name : "", r ? r->max_copies : 0);
      BPP_FreePrAttrMem(d, ch);
      break;
    }
    case BPP_SND_AUTH_EVT: g_out("bpp snd event AUTH ch=%u", ch); break;
    default: g_out("bpp snd event %s ch=%u", name, ch); break;
  }
}

// ---- The printer's application.
struct Pr {
  std::string folder = "/tmp";
  UINT32 job_id = 1;
  UINT32 record = 0;
  UINT8 push_code = 0x20;  // the answer to a push (0x20 stores it)
  std::string password = "0000";
  bool hold = false;  // CreateJob answers wait for "release"
  UINT8 held = 0;     // the job server whose CreateJob waits
} g_pr;

void pr_cback(UINT8 h, UINT8 ch, UINT8 e, void *d) {
  switch (e) {
    case BPP_PR_START_EVT: g_out("bpp pr event START count=%u", static_cast<tBPP_PR_START_DATA *>(d)->count); break;
    case BPP_PR_CON_EVT: g_out("bpp pr event CON h=%u ch=%u", h, ch); break;
    case BPP_PR_AUTH_EVT:
      g_out("bpp pr event AUTH h=%u", h);  // the password itself is never shown
      BPP_Password(h, g_pr.password.c_str(), nullptr);
      break;
    case BPP_PR_CLOSE_EVT: g_out("bpp pr event CLOSE h=%u ch=%u", h, ch); break;
    case BPP_PR_CREATE_JOB_EVT: case BPP_PR_CREATE_PREC_JOB_EVT: {
      auto *r = static_cast<tBPP_JOB_REQ *>(d);
      UINT32 copies = 0;
      std::string job_name;
      for (UINT8 i = 0; r && i < r->count; i++) {
        const tBPP_SOAP_ATTR &a = r->p_attrs[i];
        if (a.attr_id == BPP_ATTR_COPIES) copies = a.v.u32;
        if (a.attr_id == BPP_ATTR_JOB_NAME && a.kind == BPP_KIND_TEXT) job_name.assign(a.v.p_str, a.len);
      }
      g_out("bpp pr event CREATE_JOB h=%u copies=%u name=%s", h, copies, job_name.c_str());
      if (g_pr.hold && e == BPP_PR_CREATE_JOB_EVT) g_pr.held = h;
      else if (e == BPP_PR_CREATE_JOB_EVT) BPP_CreateJobRsp(h, g_pr.job_id, 0);
      else BPP_CreatePreciseJobRsp(h, g_pr.job_id, 0);
      break;
    }
    case BPP_PR_GET_PR_ATTR_EVT: g_out("bpp pr event PR_ATTR h=%u", h); BPP_GetPrAttrsRsp(h, ch, nullptr, 0); break;
    case BPP_PR_GET_EVENT_EVT: g_out("bpp pr event GET_EVENT h=%u", h); BPP_GetEventRsp(h, nullptr, 0); break;
    case BPP_PR_CANCEL_JOB_EVT: {
      auto *r = static_cast<tBPP_JOB_ID_REQ *>(d);
      g_out("bpp pr event CANCEL_JOB h=%u job=%u", h, r ? r->job_id : 0);
      BPP_CancelJobRsp(h, ch, r ? r->job_id : 0, 0);
      break;
    }
    case BPP_PR_PUSH_EVT: case BPP_PR_JOB_DOC_EVT: {
      auto *p = static_cast<tBPP_PUSH_DATA *>(d);
      std::string name = p->p_name ? p->p_name : "";
      size_t slash = name.find_last_of("/\\");
      if (slash != std::string::npos) name = name.substr(slash + 1);  // never outside the folder
      if (name.empty() || name == "." || name == "..") name = "document";
      g_out("bpp pr event PUSH h=%u job=%u type=%s name=%s", h, p->job_id, p->p_type ? p->p_type : "-", name.c_str());
      BPP_NameRsp(h, (g_pr.folder + "/" + name).c_str(), g_pr.push_code);
      break;
    }
    case BPP_PR_DOC_CMPL_EVT: g_out("bpp pr event DOC_CMPL h=%u", h); break;
    case BPP_PR_DOC_FAIL_EVT: g_out("bpp pr event DOC_FAIL h=%u status=%u", h, *static_cast<UINT8 *>(d)); break;
    case BPP_PR_ABORT_EVT: g_out("bpp pr event ABORT h=%u ch=%u", h, ch); break;
    case BPP_PR_GET_EVENT_END_EVT: g_out("bpp pr event GET_EVENT_END h=%u", h); break;
    default: g_out("bpp pr event %u h=%u ch=%u", e, h, ch); break;
  }
}

bool pr_record(UINT8 job_scn, UINT8 sts_scn) {
  const UINT16 cls = 0x1118;
  UINT32 h = 0;
  if (GOEP_Register("Printer", &h, job_scn, 1, &cls, 0x1122, 0x0100) != GOEP_SUCCESS) return false;
  tSDP_PROTO_LIST_ELEM add{};
  add.num_elems = 3;
  add.list_elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  add.list_elem[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  add.list_elem[1].num_params = 1;
  add.list_elem[1].params[0] = sts_scn;
  add.list_elem[2].protocol_uuid = 0x0008;  // OBEX
  if (!SDP_AddAdditionProtoLists(h, 1, &add)) return false;
  g_pr.record = h;
  return true;
}

void snd(std::istringstream &in) {
  std::string sub;
  in >> sub;
  if (sub == "start") {
    std::string addr;
    unsigned ch = 0;
    in >> addr >> ch;
    tBPP_SND_START s{};
    if (!shell::parse_addr(addr, s.bd_addr)) return g_out("bpp snd start error=addr");
    s.fs = kFs;
    s.p_cback = snd_cback;
    s.scn = static_cast<UINT8>(ch);
    on_btu([&] { BPP_StartSender(&s); });
    g_out("bpp snd start");
  } else if (sub == "status") {
    on_btu([] { BPP_ConnStatusService(); });
    g_out("bpp snd status");
  } else if (sub == "unstatus") {
    on_btu([] { BPP_DisconnStatusService(); });
    g_out("bpp snd unstatus");
  } else if (sub == "stop") {
    on_btu([] { BPP_StopSender(); });
    g_out("bpp snd stop");
  } else if (sub == "attrs") {
    UINT8 r = 0;
    on_btu([&] { r = BPP_GetPrAttrs(0x7FFFF0, BPP_JOB_CHANNEL); });
    g_out("bpp snd attrs result=%u", r);
  } else if (sub == "createjob") {
    unsigned copies = 1;
    in >> copies;
    std::string name, w;
    while (in >> w) name += (name.empty() ? "" : " ") + w;
    tBPP_JOB_PARAMS jp{};
    jp.p_job_name = name.c_str();
    jp.copies = copies;
    jp.cancel_on_lost = 2;
    UINT8 r = 0;
    on_btu([&] { r = BPP_CreateJob(&jp, false); });
    g_out("bpp snd createjob result=%u", r);
  } else if (sub == "senddoc") {
    unsigned job = 0;
    std::string file, mime;
    in >> job >> file >> mime;
    UINT8 r = 0;
    on_btu([&] { r = BPP_SendDoc(job, file.c_str(), mime.c_str(), 0); });
    g_out("bpp snd senddoc result=%u", r);
  } else if (sub == "getevent") {
    unsigned job = 0;
    in >> job;
    UINT8 r = 0;
    on_btu([&] { r = BPP_GetEvent(job); });
    g_out("bpp snd getevent result=%u", r);
  } else if (sub == "abort") {
    unsigned job = 0;
    in >> job;
    UINT8 r = 0;
    on_btu([&] { r = BPP_AbortDoc(job, BPP_JOB_CHANNEL); });
    g_out("bpp snd abort result=%u", r);
  } else {
    g_out("error bpp snd %s", sub.c_str());
  }
}

void pr(std::istringstream &in) {
  std::string sub;
  in >> sub;
  if (sub == "record") {
    unsigned job = 0, sts = 0;
    in >> job >> sts;
    bool ok = false;
    on_btu([&] { ok = pr_record(static_cast<UINT8>(job), static_cast<UINT8>(sts)); });
    g_out("bpp pr record result=%u handle=0x%08X", ok ? 0 : 1, static_cast<unsigned>(g_pr.record));
  } else if (sub == "start") {
    unsigned job = 0, sts = 0, n = 1;
    std::string auth;
    in >> job >> sts >> n >> auth;
    tBPP_PR_START s{};
    s.fs = kFs;
    s.p_cback = pr_cback;
    s.job_scn = static_cast<UINT8>(job);
    s.sts_scn = static_cast<UINT8>(sts);
    s.num_jobs = static_cast<UINT8>(n);
    s.authenticate = auth == "auth";
    on_btu([&] { BPP_StartPrinter(&s); });
    g_out("bpp pr start");
  } else if (sub == "folder") {
    in >> g_pr.folder;
    g_out("bpp pr folder %s", g_pr.folder.c_str());
  } else if (sub == "code") {
    std::string c;
    in >> c;
    g_pr.push_code = static_cast<UINT8>(shell::hexnum(c));
    g_out("bpp pr code 0x%02X", g_pr.push_code);
  } else if (sub == "hold") {
    g_pr.hold = true;
    g_out("bpp pr hold");
  } else if (sub == "release") {
    const UINT8 h = g_pr.held;
    g_pr.hold = false;
    g_pr.held = 0;
    if (h != 0) on_btu([&] { BPP_CreateJobRsp(h, g_pr.job_id, 0); });
    g_out("bpp pr released h=%u job=%u", h, g_pr.job_id);
  } else if (sub == "password") {
    in >> g_pr.password;
    g_out("bpp pr password");
  } else if (sub == "jobid") {
    in >> g_pr.job_id;
    g_out("bpp pr jobid %u", g_pr.job_id);
  } else if (sub == "stop") {
    on_btu([] { BPP_StopPrinter(); });
    g_out("bpp pr stop");
  } else {
    g_out("error bpp pr %s", sub.c_str());
  }
}
}  // namespace

bool bpp_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "bpp") return false;
  g_out = out;
  std::string role;
  in >> role;
  if (role == "snd") snd(in);
  else if (role == "pr") pr(in);
  else out("error bpp %s", role.c_str());
  return true;
}
