// The stack shell's object push commands: the object push server under a test application
// (a recording callback and an access policy), the file call-outs' scripted backend, and
// an object push client over the OBEX client API. A line per result and event.
//   ops enable [formats HEX] [sec N] [name TEXT]  -> "ops enable"; "ops event ENABLE scn=N record=0xH"
//   ops policy allow DIR|forbid|nonsup|hold       (DIR a platform path; it is made)
//   ops answer allow PATH|forbid|nonsup           (answers an access held by "hold")
//   ops card build PATH NAME TEL | ops card PATH  (the default card a pull is given)
//   ops close | ops disable | ops state
//       events "ops event ACCESS oper=1 name=N type=T size=S fmt=0xF dev=D", "ops event OBJECT
//       name=N fmt=F bytes=B", "ops event OPEN|CLOSE addr=A"
//   fs hold OP [N] | fs release | fs inject OP STATUS [N] | fs short N | fs calls
//       events "fs held OP" when an answer is held
//   opc connect ADDR CH [mtu N] | opc put NAME TYPE|- FILE [abort N] | opc get TYPE FILE | opc disconnect
//       -> "opc rsp CONNECT code=0xC", "opc put done code=0xC bytes=N crc=C", "opc abort done
//       code=0xC", "opc get done code=0xC bytes=N crc=C name=N length=L"
#include "ops_shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bta_op_api.h"
#include "bta_ops_int.h"
#include "btm_api.h"
#include "fs_backend.h"
#include "obx_api.h"
#include "opc_shell.h"
#include "platform_path.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::on_btu;

// Set on every ops_shell_command call, so an event that arrives between commands prints through
// the sink of the latest one. The callbacks use it unchecked, which holds because a command must
// run before any of them is registered.
PortShellOut *g_out = nullptr;
// Made on first need and never replaced, so what "fs" has scripted outlives "ops disable" and a
// later "ops enable".
std::unique_ptr<fs_backend::Backend> g_fs;


// ---- The test application of the server
struct App {
  std::string policy = "forbid";
  std::string dir;   // allow: the folder pushes go into
  std::string card;  // the default card a pull is given
  std::string name;  // the held access's name
  UINT8 held_oper = 0;
  unsigned long bytes = 0;
} g_app;

// Turns a policy word into the server's access response. A pull gets the default card whatever
// name was asked for; a push gets the folder plus the offered name, so dir "in" and name "a.vcf"
// give "in/a.vcf". Any word other than "allow" and "nonsup" is a refusal.
void answer(tBTA_OP_OPER oper, const std::string &how, const std::string &name) {
  if (how == "allow") {
    const std::string path = oper == BTA_OP_OPER_PULL ? g_app.card : g_app.dir + "/" + name;
    BTA_OpsAccessRsp(oper, BTA_OP_ACCESS_ALLOW, path.c_str());
  } else {
    BTA_OpsAccessRsp(oper, how == "nonsup" ? BTA_OP_ACCESS_NONSUP : BTA_OP_ACCESS_FORBID, "");
  }
}

void ops_cback(tBTA_OPS_EVT evt, tBTA_OPS *p) {
  switch (evt) {
    case BTA_OPS_ENABLE_EVT:
      g_out("ops event ENABLE scn=%u record=0x%08X", bta_ops_cb.scn, static_cast<unsigned>(bta_ops_cb.sdp_handle));
      break;
    case BTA_OPS_OPEN_EVT: g_out("ops event OPEN addr=%s", shell::addr_str(p->bd_addr).c_str()); break;
    case BTA_OPS_CLOSE_EVT: g_out("ops event CLOSE addr=%s", shell::addr_str(p->bd_addr).c_str()); break;
    // Each progress event adds its count, so events of 400 and 200 bytes make the OBJECT line say
    // bytes=600.
    case BTA_OPS_PROGRESS_EVT: g_app.bytes += p->prog.bytes; break;
    case BTA_OPS_OBJECT_EVT:
      g_out("ops event OBJECT name=%s fmt=%u bytes=%lu", p->object.p_name, p->object.status, g_app.bytes);
      g_app.bytes = 0;
      break;
    case BTA_OPS_ACCESS_EVT: {
      const tBTA_OPS_ACCESS &a = p->access;
      // Also cleared here, not only at OBJECT, so a transfer that ended without an OBJECT event
      // does not add its bytes to the next one.
      g_app.bytes = 0;
      g_out("ops event ACCESS oper=%u name=%s type=%s size=%u fmt=0x%02X dev=%s", a.oper,
            a.p_name && *a.p_name ? a.p_name : "-", a.p_type ? a.p_type : "-", static_cast<unsigned>(a.size),
            a.format, a.dev_name[0] ? a.dev_name : "-");
      // On "hold" no response is sent from the callback; the access waits for "ops answer". The
      // name is copied into a string because that answer comes after this event's data has gone
      // out of reach.
      if (g_app.policy == "hold") {
        g_app.held_oper = a.oper;
        g_app.name = a.p_name ? a.p_name : "";
      } else {
        answer(a.oper, g_app.policy, a.p_name ? a.p_name : "");
      }
      break;
    }
    default: g_out("ops event %u", evt); break;
  }
}

// Builds a vCard 2.1 with the same text as N and FN plus a cell number, and writes it to a file.
// Returns false if the builder refuses or the write fails; *p_len is set only once the card has
// been built.
bool build_card(const std::string &path, const std::string &name, const std::string &tel, size_t *p_len) {
  // Writable copies, since the properties take non-const pointers; they must stay alive until
  // BTA_OpBuildCard returns.
  std::string n = name, fn = name, t = tel;
  tBTA_OP_PROP props[3] = {};
  props[0].name = BTA_OP_VCARD_N;
  props[0].p_data = reinterpret_cast<UINT8 *>(n.data());
  props[0].len = static_cast<UINT16>(n.size());
  props[1].name = BTA_OP_VCARD_FN;
  props[1].p_data = reinterpret_cast<UINT8 *>(fn.data());
  props[1].len = static_cast<UINT16>(fn.size());
  props[2].name = BTA_OP_VCARD_TEL;
  props[2].parameters = BTA_OP_TEL_CELL;
  props[2].p_data = reinterpret_cast<UINT8 *>(t.data());
  props[2].len = static_cast<UINT16>(t.size());
  UINT8 card[1024];
  // In and out: the buffer's capacity going in, the card's real size coming back, which is what
  // gets written.
  UINT16 len = sizeof(card);
  if (BTA_OpBuildCard(card, &len, BTA_OP_VCARD21_FMT, props, 3) != BTA_OP_OK) return false;
  std::ofstream f(platform_path(path), std::ios::binary);
  f.write(reinterpret_cast<const char *>(card), len);
  *p_len = len;
  return f.good();
}

// ---- The client
struct Client {
  tOBX_HANDLE h = 0;
  std::string name, type, file;
  std::vector<uint8_t> out;  // a Put's object
  // Bytes of out already put into packets; the put is complete when it equals out.size().
  size_t pos = 0;
  bool putting = false;
  // Negative means no abort.
  int abort_after = -1;  // Put packets sent before an Abort
  int sent = 0;
  std::vector<uint8_t> in;  // a Get's object
  bool getting = false;
  std::string got_name;
  // Stays -1 until a Length header arrives, and is printed as -1 if none does.
  long got_length = -1;
} g_cl;

// Sends one Put packet. The command sends the first and cl_cback sends another for each Continue,
// so only one is outstanding at a time.
void put_next() {
  BT_HDR *p = OBX_HdrInit(g_cl.h, static_cast<uint16_t>(OBX_HandleToMtu(g_cl.h) + 8));
  if (p == nullptr) return;
  // Name, Type and Length go in the first packet only. Testing sent as well as pos matters when
  // the headers left no room for body: pos is then still 0 at the second packet.
  if (g_cl.pos == 0 && g_cl.sent == 0) {
    OBX_AddUtf8NameHdr(p, g_cl.name.c_str());
    if (!g_cl.type.empty()) OBX_AddTypeHdr(p, g_cl.type.c_str());
    OBX_AddLengthHdr(p, static_cast<uint32_t>(g_cl.out.size()));
  }
  // layer_specific is read as the space left in the packet after the headers above; 3 bytes are
  // kept for the body header's own id and two-byte length.
  const int room = static_cast<int>(p->layer_specific) - 3;
  const size_t left = g_cl.out.size() - g_cl.pos;
  // With room for 100 and an object of 250 bytes the packets carry 100, 100 and 50, and the third
  // sets end. An empty object sends one packet with no body bytes and end already set.
  const uint16_t n = static_cast<uint16_t>(room <= 0 ? 0 : left < static_cast<size_t>(room) ? left : room);
  const bool end = g_cl.pos + n == g_cl.out.size();
  OBX_AddBodyHdr(p, g_cl.out.data() + g_cl.pos, n, end);
  g_cl.pos += n;
  ++g_cl.sent;
  OBX_PutReq(g_cl.h, end, p);
}

// Asks for the next part of the object. The Type header is added only while neither body nor
// Length has arrived, so follow-up requests carry no headers.
void get_next() {
  BT_HDR *p = OBX_HdrInit(g_cl.h, OBX_MIN_MTU);
  if (p != nullptr && g_cl.in.empty() && g_cl.got_length < 0) OBX_AddTypeHdr(p, g_cl.type.c_str());
  OBX_GetReq(g_cl.h, TRUE, p);
}

// Drives the client: each response either triggers the next request or prints the final line.
// Every case must leave by break, not return, because p is freed once at the bottom.
void cl_cback(tOBX_HANDLE h, tOBX_EVENT e, uint8_t code, tOBX_EVT_PARAM param, BT_HDR *p) {
  switch (e) {
    case OBX_CONNECT_RSP_EVT: g_out("opc rsp CONNECT handle=0x%x code=0x%02x mtu=%u", h, code, param.conn.mtu); break;
    case OBX_PUT_RSP_EVT:
      // Only a Continue with bytes still unsent carries on. Any other response, a refusal midway
      // included, ends the put, and the line then gives the size and CRC of the whole object, not
      // of the part sent.
      if (g_cl.putting && code == OBX_RSP_CONTINUE && g_cl.pos < g_cl.out.size()) {
        // With "abort 2" the response to packet 1 sends packet 2, and the response to that sends
        // the Abort. "abort 0" acts like "abort 1", as the first packet goes out before this
        // check. An object that fits in N packets is never aborted.
        if (g_cl.abort_after >= 0 && g_cl.sent >= g_cl.abort_after) {
          OBX_AbortReq(g_cl.h, nullptr);
          g_out("opc abort sent after=%d", g_cl.sent);
        } else {
          put_next();
        }
        break;
      }
      g_cl.putting = false;
      g_out("opc put done code=0x%02x bytes=%zu crc=%08x", code, g_cl.out.size(), crc32_of(g_cl.out));
      break;
    case OBX_ABORT_RSP_EVT:
      g_cl.putting = false;
      g_out("opc abort done code=0x%02x", code);
      break;
    case OBX_GET_RSP_EVT: {
      if (p != nullptr) {
        uint8_t name[300] = {};
        // One byte less than the zeroed array, so the name stays terminated.
        if (OBX_ReadUtf8NameHdr(p, name, sizeof(name) - 1)) g_cl.got_name = reinterpret_cast<char *>(name);
        uint32_t len = 0;
        if (OBX_ReadLengthHdr(p, &len)) g_cl.got_length = len;
        uint8_t *d = nullptr;
        uint16_t dl = 0;
        BOOLEAN end = FALSE;
        // The body pointer refers to the received packet, so its bytes are appended to the object
        // before p is freed below.
        if (OBX_ReadBodyHdr(p, &d, &dl, &end) == 1 && d != nullptr) g_cl.in.insert(g_cl.in.end(), d, d + dl);
      }
      if (code == OBX_RSP_CONTINUE) {
        get_next();
        break;
      }
      g_cl.getting = false;
      // The file is written only on success; after a failure the line still reports whatever bytes
      // had arrived.
      if (code == OBX_RSP_OK) {
        std::ofstream f(g_cl.file, std::ios::binary);
        f.write(reinterpret_cast<const char *>(g_cl.in.data()), static_cast<std::streamsize>(g_cl.in.size()));
      }
      g_out("opc get done code=0x%02x bytes=%zu crc=%08x name=%s length=%ld", code, g_cl.in.size(),
            crc32_of(g_cl.in), g_cl.got_name.empty() ? "-" : g_cl.got_name.c_str(), g_cl.got_length);
      break;
    }
    case OBX_CLOSE_IND_EVT:
      g_out("opc rsp CLOSE_IND handle=0x%x", h);
      // Drops the handle and any put or get in progress, so the next command starts from a blank
      // client.
      g_cl = Client{};
      break;
    default: g_out("opc rsp %u handle=0x%x code=0x%02x", e, h, code); break;
  }
  if (p != nullptr) GKI_freebuf(p);
}

// The backend, made once; each held answer is reported ("fs held write").
void need_backend() {
  if (g_fs) return;
  g_fs = std::make_unique<fs_backend::Backend>();
  g_fs->on_held([](const std::string &op) { g_out("fs held %s", op.c_str()); });
}

bool fs_command(std::istringstream &in, PortShellOut *out) {
  need_backend();
  std::string sub, a, b;
  in >> sub;
  UINT8 op = 0;
  // Only these two take a call name, resolved here for both. A bad name still returns true: the
  // command was recognised, and the error line is its result.
  if (sub == "hold" || sub == "inject") {
    in >> a;
    if (!fs_backend::Backend::op_from_name(a, &op)) {
      out("error fs unknown call %s", a.c_str());
      return true;
    }
  }
  if (sub == "hold") {
    // With nothing left on the line the extraction fails before parsing and n keeps 1; a word that
    // is not a number makes it 0.
    int n = 1;
    in >> n;
    g_fs->hold(op, n);
    out("fs hold %s n=%d", a.c_str(), n);
  } else if (sub == "inject") {
    in >> b;
    int n = 1;
    in >> n;
    tBTA_FS_CO_STATUS s = 0;
    if (!fs_backend::Backend::status_from_name(b, &s)) {
      out("error fs unknown status %s", b.c_str());
      return true;
    }
    g_fs->inject(op, s, n);
    out("fs inject %s %s n=%d", a.c_str(), b.c_str(), n);
  } else if (sub == "release") {
    bool ok = false;
    // The lambdas capture locals by reference and their results are printed straight afterwards,
    // so this file depends on on_btu returning only after the lambda has run.
    on_btu([&] { ok = g_fs->release(); });
    out("fs release done=%u held=%zu", ok ? 1u : 0u, g_fs->held());
  } else if (sub == "short") {
    unsigned n = 0;
    in >> n;
    g_fs->short_read(static_cast<UINT16>(n));
    out("fs short n=%u", n);
  } else if (sub == "calls") {
    for (const std::string &l : g_fs->take()) out("fs call %s", l.c_str());
    out("fs calls done held=%zu", g_fs->held());
  } else {
    out("error fs unknown command %s", sub.c_str());
  }
  return true;
}

bool ops_command(std::istringstream &in, PortShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    unsigned formats = 0x7F, sec = 0;
    std::string name = "Object Push", w;
    // Options come in any order, the last of a kind wins and unknown words are skipped. The
    // formats value is read as hex, sec as decimal, and name takes a single word.
    while (in >> w) {
      if (w == "formats") {
        std::string f;
        in >> f;
        formats = shell::hexnum(f);
      } else if (w == "sec") {
        in >> sec;
      } else if (w == "name") {
        in >> name;
      }
    }
    // Before the enable, so the backend exists by the time the server can be asked for a file.
    need_backend();
    on_btu([&] { BTA_OpsEnable(static_cast<UINT8>(sec), static_cast<UINT8>(formats), name.c_str(), ops_cback, 1, 0); });
    out("ops enable formats=0x%02X sec=%u", formats, sec);
  } else if (sub == "policy") {
    std::string how;
    in >> how;
    // The folder is made before the policy changes, so an allowed push finds it; on failure the
    // old policy stays. Without a DIR the previous folder is used again.
    if (how == "allow") {
      in >> g_app.dir;
      if (g_app.dir.empty() || platform_mkdirs(g_app.dir.c_str()) != 0) {
        out("error ops no folder");
        return true;
      }
    }
    on_btu([&] { g_app.policy = how; });
    out("ops policy %s dir=%s real=%s", how.c_str(), g_app.dir.c_str(), platform_path(g_app.dir).c_str());
  } else if (sub == "answer") {
    std::string how, path;
    in >> how;
    on_btu([&] {
      // A path given here is used as it stands, for a push or a pull. A bare "allow" goes through
      // answer(), which uses the policy's folder and the held name, or the default card.
      if (how == "allow" && (in >> path)) {
        BTA_OpsAccessRsp(g_app.held_oper, BTA_OP_ACCESS_ALLOW, path.c_str());
      } else {
        answer(g_app.held_oper, how, g_app.name);
      }
    });
    out("ops answer %s", how.c_str());
  } else if (sub == "card") {
    std::string w, path;
    in >> w;
    if (w == "build") {
      std::string name, tel;
      in >> path >> name >> tel;
      size_t len = 0;
      const bool ok = build_card(path, name, tel, &len);
      // The path becomes the default card even when the build failed; result=1 is the only sign of
      // that.
      on_btu([&] { g_app.card = path; });
      out("ops card path=%s bytes=%zu result=%u real=%s", path.c_str(), len, ok ? 0u : 1u,
          platform_path(path).c_str());
    } else {
      on_btu([&] { g_app.card = w; });
      out("ops card path=%s real=%s", w.c_str(), platform_path(w).c_str());
    }
  } else if (sub == "close") {
    on_btu([] { BTA_OpsClose(); });
    out("ops close");
  } else if (sub == "disable") {
    on_btu([] { BTA_OpsDisable(); });
    out("ops disable");
  } else if (sub == "state") {
    unsigned st = 0, scn = 0, rec = 0;
    // All three fields are copied in one lambda, then printed from the copies.
    on_btu([&] {
      st = bta_ops_cb.state;
      scn = bta_ops_cb.scn;
      rec = bta_ops_cb.sdp_handle;
    });
    out("ops state state=%u scn=%u record=0x%08X", st, scn, rec);
  } else {
    out("error ops unknown command %s", sub.c_str());
  }
  return true;
}

bool opc_command(std::istringstream &in, PortShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "connect") {
    std::string a_s, w;
    unsigned scn = 0, mtu = OBX_MAX_MTU;
    in >> a_s >> scn;
    while (in >> w)
      if (w == "mtu") in >> mtu;
    BD_ADDR a;
    // Checked before anything is changed, so a bad address leaves the current client as it was.
    if (!shell::parse_addr(a_s, a)) {
      out("error opc bad address");
      return true;
    }
    tOBX_STATUS st = 0;
    // The security entry is set before the connect request that relies on it. Its service id
    // follows from the channel: 9 gives 33, while 17 gives 25, the same as channel 1.
    on_btu([&] {
      // No security on the way out, as the object push client registers it.
      BTM_SetSecurityLevel(TRUE, "opc", static_cast<UINT8>(24 + (scn & 0x0F)), BTM_SEC_NONE, 3, BTM_SEC_PROTO_RFCOMM,
                           scn);
      // Must come before the request, which stores the new handle in g_cl.h.
      g_cl = Client{};
      // No Target: the object push service.
      st = OBX_ConnectReq(a, static_cast<uint8_t>(scn), static_cast<uint16_t>(mtu), cl_cback, &g_cl.h,
                          OBX_HdrInit(0, OBX_MIN_MTU));
    });
    out("opc connect handle=0x%x result=%u", g_cl.h, st);
  } else if (sub == "put") {
    std::string name, type, file, w;
    int abort_after = -1;
    in >> name >> type >> file;
    while (in >> w)
      if (w == "abort") in >> abort_after;
    std::ifstream f(file, std::ios::binary);
    if (!f) {
      out("error opc no file");
      return true;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // One connection can carry several puts, so progress is reset each time; zero pos and sent
    // make put_next treat its packet as the first.
    on_btu([&] {
      // A "-" for the type leaves the Type header out, whereas a "-" for the name still sends a
      // Name header, with empty text.
      g_cl.name = name == "-" ? "" : name;
      g_cl.type = type == "-" ? "" : type;
      g_cl.out = data;
      g_cl.pos = 0;
      g_cl.sent = 0;
      g_cl.abort_after = abort_after;
      g_cl.putting = true;
      put_next();
    });
    out("opc put started name=%s bytes=%zu", name.c_str(), data.size());
  } else if (sub == "get") {
    std::string type, file;
    in >> type >> file;
    // Clearing in and setting got_length to -1 is also what makes get_next send the Type again for
    // a second get.
    on_btu([&] {
      g_cl.type = type;
      g_cl.file = file;
      g_cl.in.clear();
      g_cl.got_name.clear();
      g_cl.got_length = -1;
      g_cl.getting = true;
      get_next();
    });
    out("opc get started type=%s", type.c_str());
  } else if (sub == "disconnect") {
    tOBX_STATUS st = 0;
    on_btu([&] { st = OBX_DisconnectReq(g_cl.h, nullptr); });
    out("opc disconnect result=%u", st);
  } else if (!opc_app_command(sub, in, out)) {
    out("error opc unknown command %s", sub.c_str());
  }
  return true;
}

}  // namespace

// The sink is replaced before the command is looked at, so even a command declined with false
// redirects later events. A recognised command returns true even when it printed an error.
bool ops_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  g_out = out;
  if (cmd == "ops") return ops_command(in, out);
  if (cmd == "fs") return fs_command(in, out);
  if (cmd == "opc") return opc_command(in, out);
  return false;
}
