// The printing profile's test applications over the real channels:
//   bpp snd start ADDR [CH] | status | unstatus | attrs | createjob COPIES NAME...
//   bpp snd senddoc JOB FILE MIME [ref] | getevent JOB | abort JOB | stop
//   bpp snd refobj NAME PATH: an object of the current job the printer may fetch by NAME;
//       any other name is answered with no file (cleared by "stop")
//   bpp snd auth PW: the answer to "bpp snd event AUTH" (the password itself is never shown)
//       events "bpp snd event START|CON|CLOSE|DOC_CMPL|FAIL|CREATE_JOB|GET_EVENT|... ch=N ..."
//       and "bpp snd attr name|location=TEXT" after PR_ATTR
//   bpp pr record JOBCH STSCH [DOCFMTS [IMGFMTS]] (the texts of 0x0350 and 0x0354) | start JOBCH STSCH N [auth] | folder DIR | jobid N | code HEX | stop
//   bpp pr password PW: the password a job server with "auth" checks ("bpp pr event AUTH h=H")
//   bpp pr hold | release: CreateJob answers wait for "release" ("bpp pr released h=H job=J")
//   bpp pr attr name|location TEXT... | attr copies N: the printer attributes it answers with
//   bpp pr events STATE...: the job states (printing, completed, ...) GetEvent answers with,
//       the first on the request, each further one on "bpp pr next"
//   bpp pr refobj H FILE OBJ OFF COUNT [size]: fetch OBJ of job H's sender into FILE (the
//       channel is connected first when needed; "bpp pr event REF_OBJ_CMPL h=H status=S")
//   bpp pr unref H | close H: close job H's object channel | its job channel
//   bpp pr holdpush | releasepush: the answer to a push waits for "releasepush"
//   bpp pr nospace N: writes fail with "no room" once N bytes of a push are stored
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

// The sender's application: the current job's objects by name, the password to answer with.
struct Snd {
  std::vector<std::pair<std::string, std::string>> objs;  // name, path
} g_snd;

// Peer text for a log line: printable bytes only, never past its length.
std::string shown(const UINT8 *p, size_t n) {
  std::string s;
  for (size_t i = 0; p && i < n && p[i] != 0; i++) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return s;
}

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
      g_out("bpp snd event PR_ATTR ch=%u max_copies=%u op_status=%u", ch, r ? r->max_copies : 0,
            r ? r->op_status : 0);
      if (r) {
        g_out("bpp snd attr name=%s", shown(reinterpret_cast<const UINT8 *>(r->name), sizeof(r->name)).c_str());
        g_out("bpp snd attr location=%s",
              shown(reinterpret_cast<const UINT8 *>(r->location), sizeof(r->location)).c_str());
      }
      BPP_FreePrAttrMem(d, ch);
      break;
    }
    case BPP_SND_AUTH_EVT: {
      auto *a = static_cast<tBPP_SND_AUTH_DATA *>(d);
      g_out("bpp snd event AUTH ch=%u realm=%s", ch, a ? shown(a->p_realm, a->realm_len).c_str() : "");
      break;
    }
    case BPP_SND_GET_REF_OBJ_EVT: {
      // Only the current job's objects, by the name the application gave them.
      auto *r = static_cast<tBPP_REF_OBJ_REQ *>(d);
      const std::string name = r && r->p_name ? r->p_name : "";
      const char *path = nullptr;
      for (const auto &o : g_snd.objs)
        if (o.first == name) path = o.second.c_str();
      g_out("bpp snd event GET_REF_OBJ ch=%u name=%s offset=%u count=%u found=%u", ch,
            shown(reinterpret_cast<const UINT8 *>(name.data()), name.size()).c_str(), r ? r->offset : 0,
            r ? r->count : 0, path ? 1 : 0);
      BPP_GetRefObjRsp(path);
      break;
    }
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
  std::string name = "Printer", location;
  UINT32 copies = 1;
  std::vector<UINT16> events;  // job states GetEvent answers with
  size_t next_event = 0;
  UINT8 evt_h = 0;  // the job server whose GetEvent is open
  struct Fetch {
    std::string file, obj;
    UINT32 off = 0, count = 0;
    bool size = false, pending = false, connected = false;
  } fetch[BPP_MAX_JOBS + 1];
  long nospace = -1;  // bytes a push may store before writes fail with "no room"
  long written = 0;
  std::string push_path;  // the file of the push in progress
  bool hold_push = false;
  UINT8 held_push = 0;  // the job server whose push answer waits
} g_pr;

void pr_answer_event(UINT8 h) {
  if (g_pr.next_event >= g_pr.events.size()) return;
  tBPP_SOAP_ATTR a[3]{};
  a[0].attr_id = BPP_ATTR_JOB_ID;
  a[0].kind = BPP_KIND_INT;
  a[0].len = 1;
  a[0].v.u32 = g_pr.job_id;
  a[1].attr_id = BPP_ATTR_JOB_STATE;
  a[1].kind = BPP_KIND_JOB_STATE;
  a[1].len = 1;
  a[1].v.u32 = g_pr.events[g_pr.next_event++];
  a[2].attr_id = BPP_ATTR_PRINTER_STATE;
  a[2].kind = BPP_KIND_PR_STATE;
  a[2].len = 1;
  a[2].v.u32 = 2;  // processing
  tBPP_ATTR_LIST l{nullptr, nullptr, a, 3};
  BPP_GetEventRsp(h, &l, 0);
}

void pr_fetch(UINT8 h) {
  auto &f = g_pr.fetch[h];
  f.pending = false;
  BPP_GetRefObj(h, f.file.c_str(), f.obj.c_str(), f.off, f.count, f.size);
}

// Writes of a push fail with "no room" (6) once the set number of bytes is stored.
void pr_write(int fd, const UINT8 *p, UINT16 len, UINT16 evt, UINT8 app) {
  if (g_pr.nospace >= 0 && g_pr.written + len > g_pr.nospace) {
    GOEP_WriteRsp(fd, 6, evt);
    return;
  }
  g_pr.written += len;
  shell::goep_fs_write(fd, p, len, evt, app);
}
const tBPP_FS_CBACKS kPrFs = {fs_open, shell::goep_fs_close, pr_write, shell::goep_fs_read, shell::goep_fs_seek};

void pr_cback(UINT8 h, UINT8 ch, UINT8 e, void *d) {
  switch (e) {
    case BPP_PR_START_EVT: g_out("bpp pr event START count=%u", static_cast<tBPP_PR_START_DATA *>(d)->count); break;
    case BPP_PR_CON_EVT:
      g_out("bpp pr event CON h=%u ch=%u", h, ch);
      if (ch == BPP_OBJECT_CHANNEL && h <= BPP_MAX_JOBS) {
        g_pr.fetch[h].connected = true;
        if (g_pr.fetch[h].pending) pr_fetch(h);
      }
      break;
    case BPP_PR_AUTH_EVT:
      g_out("bpp pr event AUTH h=%u", h);  // the password itself is never shown
      BPP_Password(h, g_pr.password.c_str(), nullptr);
      break;
    case BPP_PR_CLOSE_EVT:
      g_out("bpp pr event CLOSE h=%u ch=%u", h, ch);
      if (ch == BPP_OBJECT_CHANNEL && h <= BPP_MAX_JOBS) g_pr.fetch[h].connected = false;
      break;
    case BPP_PR_REF_OBJ_CMPL_EVT:
      g_out("bpp pr event REF_OBJ_CMPL h=%u status=0x%02X", h, d ? *static_cast<UINT8 *>(d) : 0);
      break;
    case BPP_PR_REF_OBJ_SDP_FAIL_EVT:
      g_out("bpp pr event REF_OBJ_SDP_FAIL h=%u", h);
      if (h <= BPP_MAX_JOBS) g_pr.fetch[h].pending = false;
      break;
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
    case BPP_PR_GET_PR_ATTR_EVT: {
      g_out("bpp pr event PR_ATTR h=%u", h);
      tBPP_SOAP_ATTR a[3]{};
      a[0].attr_id = BPP_ATTR_PRINTER_NAME;
      a[0].kind = BPP_KIND_TEXT;
      a[0].v.p_str = const_cast<char *>(g_pr.name.c_str());
      a[0].len = static_cast<UINT16>(g_pr.name.size());
      a[1].attr_id = BPP_ATTR_PRINTER_LOCATION;
      a[1].kind = BPP_KIND_TEXT;
      a[1].v.p_str = const_cast<char *>(g_pr.location.c_str());
      a[1].len = static_cast<UINT16>(g_pr.location.size());
      a[2].attr_id = BPP_ATTR_MAX_COPIES;
      a[2].kind = BPP_KIND_INT;
      a[2].len = 1;
      a[2].v.u32 = g_pr.copies;
      tBPP_ATTR_LIST l{nullptr, nullptr, a, 3};
      BPP_GetPrAttrsRsp(h, ch, &l, 0);  // the message copies the records and texts
      break;
    }
    case BPP_PR_GET_EVENT_EVT:
      g_out("bpp pr event GET_EVENT h=%u", h);
      g_pr.evt_h = h;
      g_pr.next_event = 0;
      if (g_pr.events.empty()) BPP_GetEventRsp(h, nullptr, 0);
      else pr_answer_event(h);
      break;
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
      g_pr.written = 0;
      g_pr.push_path = g_pr.folder + "/" + name;
      if (g_pr.hold_push) g_pr.held_push = h;
      else BPP_NameRsp(h, g_pr.push_path.c_str(), g_pr.push_code);
      break;
    }
    case BPP_PR_DOC_CMPL_EVT: g_out("bpp pr event DOC_CMPL h=%u", h); break;
    case BPP_PR_DOC_FAIL_EVT:
      // The core has closed the file; a partial document is not kept.
      if (!g_pr.push_path.empty()) ::unlink(g_pr.push_path.c_str());
      g_out("bpp pr event DOC_FAIL h=%u status=%u", h, *static_cast<UINT8 *>(d));
      break;
    case BPP_PR_ABORT_EVT: g_out("bpp pr event ABORT h=%u ch=%u", h, ch); break;
    case BPP_PR_GET_EVENT_END_EVT: g_out("bpp pr event GET_EVENT_END h=%u", h); break;
    default: g_out("bpp pr event %u h=%u ch=%u", e, h, ch); break;
  }
}

bool pr_record(UINT8 job_scn, UINT8 sts_scn, const std::string &doc_fmts, const std::string &img_fmts) {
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
  const struct {
    UINT16 id;
    const std::string &text;
  } texts[] = {{0x0350, doc_fmts}, {0x0354, img_fmts}};
  for (const auto &t : texts)
    if (!t.text.empty() &&
        !SDP_AddAttribute(h, t.id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(t.text.size()),
                          reinterpret_cast<UINT8 *>(const_cast<char *>(t.text.data()))))
      return false;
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
    g_snd.objs.clear();
    g_out("bpp snd stop");
  } else if (sub == "refobj") {
    std::string name, path;
    in >> name >> path;
    on_btu([&] { g_snd.objs.emplace_back(name, path); });
    g_out("bpp snd refobj %s", name.c_str());
  } else if (sub == "auth") {
    std::string pw;
    in >> pw;
    tBPP_AUTH_RSP a{};
    a.p_password = reinterpret_cast<const UINT8 *>(pw.data());
    a.password_len = static_cast<UINT8>(pw.size());
    UINT8 r = 0;
    on_btu([&] { r = BPP_AuthRsp(&a); });
    g_out("bpp snd auth result=%u", r);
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
    std::string ref;
    in >> job >> file >> mime >> ref;
    UINT8 r = 0;
    on_btu([&] { r = BPP_SendDoc(job, file.c_str(), mime.c_str(), ref == "ref" ? 1 : 0); });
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
    std::string doc_fmts, img_fmts;
    in >> job >> sts >> doc_fmts >> img_fmts;
    bool ok = false;
    on_btu([&] { ok = pr_record(static_cast<UINT8>(job), static_cast<UINT8>(sts), doc_fmts, img_fmts); });
    g_out("bpp pr record result=%u handle=0x%08X", ok ? 0 : 1, static_cast<unsigned>(g_pr.record));
  } else if (sub == "start") {
    unsigned job = 0, sts = 0, n = 1;
    std::string auth;
    in >> job >> sts >> n >> auth;
    tBPP_PR_START s{};
    s.fs = kPrFs;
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
  } else if (sub == "attr") {
    std::string which;
    in >> which;
    if (which == "copies") in >> g_pr.copies;
    const std::string text = shell::rest_of_line(in);
    on_btu([&] {
      if (which == "name") g_pr.name = text;
      else if (which == "location") g_pr.location = text;
    });
    g_out("bpp pr attr %s", which.c_str());
  } else if (sub == "events") {
    std::vector<UINT16> ev;
    std::string w;
    while (in >> w)
      for (UINT16 i = 1; i < 8; i++)
        if (w == bpp_int_job_st[i]) ev.push_back(i);
    on_btu([&] { g_pr.events = ev; });
    g_out("bpp pr events count=%zu", ev.size());
  } else if (sub == "next") {
    on_btu([] { pr_answer_event(g_pr.evt_h); });
    g_out("bpp pr next");
  } else if (sub == "refobj") {
    unsigned h = 0, off = 0, count = 0;
    std::string file, obj, size;
    in >> h >> file >> obj >> off >> count >> size;
    if (h < 1 || h > BPP_MAX_JOBS) return g_out("bpp pr refobj error=handle");
    const UINT8 jh = static_cast<UINT8>(h);
    on_btu([&] {
      auto &f = g_pr.fetch[jh];
      f.file = file;
      f.obj = obj;
      f.off = off;
      f.count = count;
      f.size = size == "size";
      f.pending = true;
      if (f.connected) pr_fetch(jh);
      else BPP_ConRefObjService(jh);
    });
    g_out("bpp pr refobj h=%u", h);
  } else if (sub == "unref" || sub == "close") {
    unsigned h = 0;
    in >> h;
    on_btu([&] {
      if (sub == "unref") BPP_DisconRefObjService(static_cast<UINT8>(h));
      else BPP_PrClose(static_cast<UINT8>(h));
    });
    g_out("bpp pr %s h=%u", sub.c_str(), h);
  } else if (sub == "holdpush") {
    on_btu([] { g_pr.hold_push = true; });
    g_out("bpp pr holdpush");
  } else if (sub == "releasepush") {
    on_btu([] {
      g_pr.hold_push = false;
      if (g_pr.held_push != 0) BPP_NameRsp(g_pr.held_push, g_pr.push_path.c_str(), g_pr.push_code);
      g_pr.held_push = 0;
    });
    g_out("bpp pr releasepush");
  } else if (sub == "nospace") {
    long n = -1;
    in >> n;
    on_btu([&] { g_pr.nospace = n; });
    g_out("bpp pr nospace %ld", n);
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
