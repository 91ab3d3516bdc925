// The stack shell's file-transfer server commands: the server under a test application
// with a policy per operation. A line per result and event.
//   fts enable ROOT [auth REALM [userid]] [sec MASK]  -> "fts enable root=R real=P"; "fts event ENABLE
//       scn=N record=0xH" (userid: the challenge asks for the peer's user id)
//   fts policy [OPER] allow|forbid|hold      (OPER list|put|get|delfile|deldir|chdir|mkdir; none: all)
//   fts accessrsp allow|forbid               (answers the access held by "hold")
//   fts password PW [USERID] [answer PW2]    (the answer to the peer's authentication; PW2: the
//                                            answer to the peer's own challenge made wrong on purpose)
//   fts close | fts disable
//       events "fts event ACCESS oper=N name=P size=S dev=D", "fts event PUT_CMPL|GET_CMPL|DEL_CMPL
//       name=P status=S bytes=B", "fts event OPEN|CLOSE addr=A", "fts event AUTH userid=U required=R",
//       "fts event DISABLE"
#include "fts_shell.h"

#include <string>

#include "bta_fts_int.h"
#include "obx_int.h"
#include "platform_path.h"
#include "shell_args.h"

namespace {

using shell::on_btu;

PortShellOut *g_out = nullptr;

struct App {
  std::string policy[7] = {"forbid", "forbid", "forbid", "forbid", "forbid", "forbid", "forbid"};
  UINT8 held_oper = 0;
  std::string held_name;
  unsigned long bytes = 0;
} g_app;

// A server that answers the client's own challenge wrongly: the answer made with this password.
std::string g_wrong_answer;

tOBX_STATUS password_with_answer(tOBX_HANDLE h, const UINT8 *p_pw, UINT8 len, const UINT8 *p_uid, UINT8 uid_len) {
  if (g_wrong_answer.empty()) return bta_fts_default_ops.password(h, p_pw, len, p_uid, uid_len);
  obx_set_answer_password(reinterpret_cast<const UINT8 *>(g_wrong_answer.data()),
                          static_cast<UINT8>(g_wrong_answer.size()));
  const tOBX_STATUS st = bta_fts_default_ops.password(h, p_pw, len, p_uid, uid_len);
  obx_set_answer_password(nullptr, 0);
  g_wrong_answer.clear();
  return st;
}

const tBTA_FTS_OPS &shell_ops() {
  static const tBTA_FTS_OPS ops = [] {
    tBTA_FTS_OPS o = bta_fts_default_ops;
    o.password = password_with_answer;
    return o;
  }();
  return ops;
}

const char *const kOpers[7] = {"list", "put", "get", "delfile", "deldir", "chdir", "mkdir"};

void fts_cback(tBTA_FTS_EVT evt, tBTA_FTS *p) {
  switch (evt) {
    case BTA_FTS_ENABLE_EVT:
      g_out("fts event ENABLE scn=%u record=0x%08X", bta_fts_cb.scn, static_cast<unsigned>(bta_fts_cb.sdp_handle));
      break;
    case BTA_FTS_DISABLE_EVT: g_out("fts event DISABLE"); break;
    case BTA_FTS_OPEN_EVT: g_out("fts event OPEN addr=%s", shell::addr_str(p->bd_addr).c_str()); break;
    case BTA_FTS_CLOSE_EVT: g_out("fts event CLOSE addr=%s", p ? shell::addr_str(p->bd_addr).c_str() : "-"); break;
    case BTA_FTS_AUTH_EVT:
      g_out("fts event AUTH userid=%.*s required=%u", p->auth.userid_len,
            p->auth.p_userid ? reinterpret_cast<const char *>(p->auth.p_userid) : "", p->auth.userid_required);
      break;
    case BTA_FTS_PROGRESS_EVT: g_app.bytes += p->prog.bytes; break;
    case BTA_FTS_PUT_CMPL_EVT:
    case BTA_FTS_GET_CMPL_EVT:
    case BTA_FTS_DEL_CMPL_EVT:
      g_out("fts event %s name=%s status=%u bytes=%lu",
            evt == BTA_FTS_PUT_CMPL_EVT ? "PUT_CMPL" : evt == BTA_FTS_GET_CMPL_EVT ? "GET_CMPL" : "DEL_CMPL",
            p->obj.p_name, p->obj.status, g_app.bytes);
      g_app.bytes = 0;
      break;
    case BTA_FTS_ACCESS_EVT: {
      const tBTA_FTS_ACCESS &a = p->access;
      g_app.bytes = 0;
      g_out("fts event ACCESS oper=%u name=%s size=%u dev=%s", a.oper, a.p_name, static_cast<unsigned>(a.size),
            a.dev_name[0] ? a.dev_name : "-");
      const std::string &how = a.oper < 7 ? g_app.policy[a.oper] : g_app.policy[0];
      // A listing's answer comes through the platform's folder read, not from here.
      if (a.oper == BTA_FT_OPER_GET_LIST) break;
      if (how == "hold") {
        g_app.held_oper = a.oper;
        g_app.held_name = a.p_name;
      } else {
        BTA_FtsAccessRsp(a.oper, how == "allow" ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID, a.p_name);
      }
      break;
    }
    default: g_out("fts event %u", evt); break;
  }
}

}  // namespace

bool fts_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "fts") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    std::string root, w, realm;
    unsigned sec = 0;
    bool userid = false;
    in >> root;
    while (in >> w) {
      if (w == "auth") in >> realm;
      else if (w == "sec") in >> sec;
      else if (w == "userid") userid = true;
    }
    if (root.empty() || platform_mkdirs(root.c_str()) != 0) {
      out("error fts no root folder");
      return true;
    }
    const bool auth = !realm.empty();
    on_btu([&] {
      // The configuration as built, or a copy whose challenge asks for the user id.
      static const tBTA_FT_CFG *built = p_bta_ft_cfg;
      static tBTA_FT_CFG with_userid;
      with_userid = *built;
      with_userid.userid_req = 1;
      p_bta_ft_cfg = userid ? &with_userid : built;
      BTA_FtsEnable(static_cast<UINT8>(sec), "OBEX File Transfer", root.c_str(), auth ? TRUE : FALSE,
                    static_cast<UINT8>(realm.size()), reinterpret_cast<const UINT8 *>(realm.data()), fts_cback, 4);
    });
    out("fts enable root=%s real=%s", root.c_str(), platform_path(root).c_str());
  } else if (sub == "policy") {
    std::string a, how;
    in >> a >> how;
    int oper = -1;
    for (int i = 0; i < 7; ++i)
      if (a == kOpers[i]) oper = i;
    if (oper < 0) how = a;
    if (how != "allow" && how != "forbid" && how != "hold") {
      out("error fts policy allow|forbid|hold");
      return true;
    }
    on_btu([&] {
      for (int i = 0; i < 7; ++i)
        if (oper < 0 || oper == i) g_app.policy[i] = how;
    });
    out("fts policy %s %s", oper < 0 ? "all" : kOpers[oper], how.c_str());
  } else if (sub == "accessrsp") {
    std::string how;
    in >> how;
    on_btu([&] {
      BTA_FtsAccessRsp(g_app.held_oper, how == "allow" ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID,
                       g_app.held_name.c_str());
    });
    out("fts accessrsp %s oper=%u", how.c_str(), g_app.held_oper);
  } else if (sub == "password") {
    std::string pw, uid, w, wrong;
    in >> pw;
    while (in >> w) {
      if (w == "answer") in >> wrong;
      else uid = w;
    }
    on_btu([&] {
      g_wrong_answer = wrong;
      bta_fts_set_ops(&shell_ops());
      BTA_FtsAuthRsp(pw.c_str(), uid.empty() ? nullptr : uid.c_str());
    });
    out("fts password sent");  // the password itself is never echoed
  } else if (sub == "close") {
    on_btu([] { BTA_FtsClose(); });
    out("fts close");
  } else if (sub == "disable") {
    on_btu([] { BTA_FtsDisable(); });
    out("fts disable");
  } else {
    out("error fts unknown command %s", sub.c_str());
  }
  return true;
}
