// The stack shell's OBEX commands: a server profile that serves a temporary folder, and a
// client that puts and gets files; a line per result and event.
//   obx server CH [target HEX|any] [auth REALM OPT] [sessions N] [nomerge] [mtu N]
//       -> "obx server handle=H result=R dir=D"; events "obx event NAME handle=0xH ..."
//   obx record CH [class HEX] (default 1106); obx password PW [H] [answer PW2] (the server's answer
//   to a challenge; PW2: the answer to the client's own challenge made wrong on purpose)
//   obx appparams HEX|- (Application Parameters the first packet of each Get answer carries);
//       each Get request's Type and parameters: "obx event GET_TYPE type=T", "obx event APPPARAM
//       tag=N len=L value=HEX"
//   obx connect ADDR CH [mtu N] [target HEX]; obx put NAME FILE; obx get NAME|- FILE [split] [type T];
//   obx delete NAME; obx create NAME; obx setpath NAME|..|/ [nocreate]; obx abort;
//   obx disconnect; obx authrsp PW [challenge]; obx stop; obx trace LEVEL (the layer's trace level)
//       -> "obx rsp NAME code=0xC ..." and "obx put|get done code=0xC bytes=N crc=C"
#include "obx_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "btm_api.h"
#include "kit_hex.h"
#include "obx_int.h"
#include "sdp_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::on_btu;

// Sink for the lines the callbacks print. Each obx command stores its own sink here before it does
// anything else, so an event that arrives between two commands goes to the sink of the latest one.
// Server requests come in through sr_cback and client responses through cl_cback; both carry a
// transfer on from the state kept in g_sr and g_cl.
PortShellOut *g_out = nullptr;


// Indexes the table by the event's value, so the order of the names must match the numbering of
// the OBX events. The bound of 16 is the length of the table and must change with it.
const char *evt_name(tOBX_EVENT e) {
  static const char *const n[] = {"NULL",        "CONNECT_REQ", "DISCONNECT_REQ", "PUT_REQ",     "GET_REQ",
                                  "SETPATH_REQ", "ABORT_REQ",   "CONNECT_RSP",    "DISCONNECT_RSP", "PUT_RSP",
                                  "GET_RSP",     "SETPATH_RSP", "ABORT_RSP",      "CLOSE_IND",   "TIMEOUT",
                                  "PASSWORD"};
  return e < 16 ? n[e] : "?";
}

// A name from the peer is used only when it names one entry of the folder.
bool safe_name(const std::string &n) {
  // Also refuses an empty name, which is what read_name gives when a request has no usable Name
  // header.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
}

// Gives an empty string both for a missing Name header and for one that can't be read, so callers
// can't tell these from an empty name. The zeroed buffer limits the name to 512 bytes with its
// terminator.
std::string read_name(BT_HDR *p) {
  uint8_t buf[512] = {};
  if (!OBX_ReadUtf8NameHdr(p, buf, sizeof(buf))) return "";
  return reinterpret_cast<char *>(buf);
}

// Copies the body bytes out of the packet, so the result stays valid after the packet is freed.
// p_end may be null when the caller has no use for the end mark.
std::vector<uint8_t> body_of(BT_HDR *p, bool *p_end) {
  uint8_t *d = nullptr;
  uint16_t len = 0;
  BOOLEAN end = FALSE;
  std::vector<uint8_t> v;
  if (OBX_ReadBodyHdr(p, &d, &len, &end)) v.assign(d, d + len);
  uint8_t *e;
  uint16_t elen;
  // One packet can hold a Body header and then an End-of-Body header. The second is looked for
  // only if the first read did not already report the end; otherwise the same bytes would be added
  // twice.
  if (!end && OBX_ReadByteStrHdr(p, OBX_HI_BODY_END, &e, &elen, 0)) {
    v.insert(v.end(), e, e + elen);
    end = TRUE;
  }
  if (p_end) *p_end = end;
  return v;
}

// ---- Server profile
struct SrSession {
  // Empty for the root itself, otherwise with a leading slash per level, such as "/a/b", so that
  // g_root + dir is a valid path in both cases.
  std::string dir;  // the folder in use, under the root
  std::string name;
  std::vector<uint8_t> data;
  // True from the first accepted packet of a Put to its final one. While it is set, packets are
  // taken as more body and their names are not looked at.
  bool putting = false;
  std::vector<uint8_t> get_data;
  // Offset of the next byte to send. 0 means that no Get is under way, so the next request is
  // handled as a new one.
  size_t get_pos = 0;
};
// Created by the first server command and then shared by all servers and sessions; only
// SrSession::dir differs between them.
std::string g_root;
// State per server and session, found from the handle by sess().
SrSession g_sr[OBX_NUM_SERVERS + 1][OBX_MAX_SR_SESSION];
// Session that was challenged last; "obx password" uses it when no handle is given.
tOBX_HANDLE g_pw_handle = 0;
bool g_nomerge = false;
std::vector<uint8_t> g_appparams;  // scripted answer parameters, empty: none

// A request's Type and each of its Application Parameters, item by item inside the header;
// a cut item ends the walk with a line of its own.
void print_request_params(tOBX_HANDLE h, BT_HDR *p) {
  uint8_t *t = nullptr;
  uint16_t tl = 0;
  if (OBX_ReadTypeHdr(p, &t, &tl) && t != nullptr && tl > 0) {
    // The header's length bounds the scan, so the Type is read correctly with or without a
    // terminating zero.
    const std::string type(reinterpret_cast<const char *>(t), strnlen(reinterpret_cast<const char *>(t), tl));
    g_out("obx event GET_TYPE handle=0x%x type=%s", h, type.c_str());
  }
  uint8_t *a = nullptr;
  uint16_t al = 0;
  if (!OBX_ReadByteStrHdr(p, OBX_HI_APP_PARMS, &a, &al, 0) || a == nullptr) return;
  // Each item is a tag byte, a length byte and the value. With the 7 bytes 01 02 AA BB 03 01 CC, i
  // goes from 0 to 4 to 7 and two items are printed. The condition makes sure that both the tag
  // and the length byte are there before they are read.
  for (uint16_t i = 0; i + 2u <= al;) {
    const uint8_t tag = a[i], n = a[i + 1];
    // The length byte comes from the peer, so it is checked against the header's end before the
    // value is read.
    if (i + 2u + n > al) {
      g_out("obx event APPPARAM handle=0x%x tag=%u cut", h, tag);
      return;
    }
    g_out("obx event APPPARAM handle=0x%x tag=%u len=%u value=%s", h, tag, n, kit::hex(a + i + 2, n, "").c_str());
    i = static_cast<uint16_t>(i + 2u + n);
  }
}

// The low byte of the handle picks the server and the two bits above it the session: handle 0x0102
// gives g_sr[2][1].
SrSession &sess(tOBX_HANDLE h) { return g_sr[h & 0xFF][(h >> 8) & 3]; }

// Sends one answer packet, starting at get_pos, and moves get_pos on by what it took. The total
// length and the scripted parameters go only into the first packet of a Get. The caller puts
// get_pos back to 0 after the last one.
void send_get_chunk(tOBX_HANDLE h, SrSession &s) {
  uint16_t mtu = OBX_HandleToMtu(h);
  BT_HDR *p = OBX_HdrInit(h, static_cast<uint16_t>(mtu + 8));
  if (p == nullptr) return;
  if (s.get_pos == 0) OBX_AddLengthHdr(p, static_cast<uint32_t>(s.get_data.size()));
  if (s.get_pos == 0 && !g_appparams.empty())
    OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, g_appparams.data(), static_cast<uint16_t>(g_appparams.size()));
  // Read after the headers above were added, because layer_specific is used as the space still
  // left in the packet. The 3 bytes taken off are the Body header's own id and 16-bit length: with
  // 253 left, the body gets at most 250.
  uint16_t room = p->layer_specific > 3 ? static_cast<uint16_t>(p->layer_specific - 3) : 0;
  size_t left = s.get_data.size() - s.get_pos;
  uint16_t n = static_cast<uint16_t>(left < room ? left : room);
  // An empty file is complete at once: n is 0, end is true, and a single packet with an empty
  // End-of-Body answers OK. For a longer file every packet but the last answers CONTINUE, which
  // makes the client ask again.
  bool end = s.get_pos + n == s.get_data.size();
  OBX_AddBodyHdr(p, s.get_data.data() + s.get_pos, n, end);
  s.get_pos += n;
  OBX_GetRsp(h, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

// Handles the requests of all server sessions. Each request branch sends its own response, while
// the password and default branches only print. Branches must leave by break and not by return,
// since the packet is freed after the switch.
void sr_cback(tOBX_HANDLE h, tOBX_EVENT e, tOBX_EVT_PARAM param, BT_HDR *p) {
  SrSession &s = sess(h);
  std::string name = p ? read_name(p) : "";
  // Built before the name has been checked, so a branch may use it only after safe_name has
  // accepted the name.
  std::string path = g_root + s.dir + "/" + name;
  switch (e) {
    case OBX_CONNECT_REQ_EVT: {
      uint8_t *t = nullptr;
      uint16_t tl = 0;
      OBX_ReadTargetHdr(p, &t, &tl, 0);
      g_out("obx event CONNECT_REQ handle=0x%x mtu=%u target=%s", h, param.conn.mtu,
            tl ? kit::hex(t, tl, "").c_str() : "-");
      // The slot may still hold the folder and transfers of an earlier connection; a new one
      // starts at the root with nothing in progress.
      s = SrSession{};
      OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    }
    case OBX_PASSWORD_EVT:
      g_pw_handle = h;
      g_out("obx event PASSWORD handle=0x%x", h);
      break;
    case OBX_PUT_REQ_EVT: {
      bool end = false;
      std::vector<uint8_t> b = body_of(p, &end);
      // The name is checked and stored on the first packet only. The packets that follow add to
      // s.data, whatever name they carry.
      if (!s.putting) {
        g_out("obx event PUT_REQ handle=0x%x final=%u type=%u name=%s", h, param.put.final, param.put.type,
              name.c_str());
        if (!safe_name(name)) {
          g_out("obx refused name handle=0x%x", h);
          OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
          break;
        }
        // A delete is complete in this one request, so it leaves the session's Put state alone.
        // Every failure of unlink is answered as NOT_FOUND.
        if (param.put.type == OBX_PT_DELETE) {
          int r = ::unlink(path.c_str());
          OBX_PutRsp(h, r == 0 ? OBX_RSP_OK : OBX_RSP_NOT_FOUND, nullptr);
          break;
        }
        s.name = name;
        s.data.clear();
        s.putting = true;
      }
      // The first packet's body counts too, so a small file that comes in one final packet takes
      // this same path.
      s.data.insert(s.data.end(), b.begin(), b.end());
      // Nothing is written to the folder until the final packet, so a Put that is aborted halfway
      // leaves no partial file.
      if (!param.put.final) {
        OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr);
        break;
      }
      // Uses the stored s.name instead of path, because path is built from the current packet, and
      // the last packet of a longer Put need not carry a name.
      std::ofstream f(g_root + s.dir + "/" + s.name, std::ios::binary);
      f.write(reinterpret_cast<const char *>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
      s.putting = false;
      g_out("obx put stored handle=0x%x name=%s bytes=%zu crc=%08x", h, s.name.c_str(), s.data.size(),
            crc32_of(s.data));
      OBX_PutRsp(h, OBX_RSP_OK, nullptr);
      break;
    }
    case OBX_GET_REQ_EVT: {
      // Only a new Get looks at the name and opens the file. For a 600-byte file with 250 already
      // sent, get_pos is 250, so the request skips this block and just fetches the next chunk.
      if (s.get_pos == 0 || s.get_pos >= s.get_data.size()) {
        g_out("obx event GET_REQ handle=0x%x final=%u name=%s len=%u", h, param.get.final, name.c_str(),
              p ? p->len : 0);
        if (p != nullptr) print_request_params(h, p);
        if (!safe_name(name)) {
          OBX_GetRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
          break;
        }
        std::ifstream f(path, std::ios::binary);
        if (!f) {
          OBX_GetRsp(h, OBX_RSP_NOT_FOUND, nullptr);
          break;
        }
        // The whole file is loaded at the start, so all chunks come from the same contents even if
        // the file changes during the transfer.
        s.get_data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        s.get_pos = 0;
      }
      send_get_chunk(h, s);
      // Marks the session as idle after the last chunk, so that the next request is read as a new
      // Get.
      if (s.get_pos >= s.get_data.size()) s.get_pos = 0;
      break;
    }
    case OBX_SETPATH_REQ_EVT: {
      uint8_t flags = param.sp.flag;
      g_out("obx event SETPATH_REQ handle=0x%x flags=%u name=%s", h, flags, name.c_str());
      uint8_t code = OBX_RSP_OK;
      // Going up cuts the last level: "/a/b" becomes "/a", and "/a" becomes the empty root. At the
      // root there is nothing to cut, so the answer is NOT_FOUND and the folder stays the same.
      if (flags & OBX_SPF_BACKUP) {
        size_t cut = s.dir.rfind('/');
        if (s.dir.empty()) code = OBX_RSP_NOT_FOUND;
        else s.dir = s.dir.substr(0, cut);
      } else if (name.empty()) {
        // A request without a name, or with an empty one, returns to the root.
        s.dir.clear();
      } else if (!safe_name(name)) {
        code = OBX_RSP_BAD_REQUEST;
      } else {
        std::string d = g_root + s.dir + "/" + name;
        struct stat st;
        // A folder that doesn't exist is created unless the client set the no-create flag.
        if (::stat(d.c_str(), &st) != 0) {
          if (flags & OBX_SPF_NO_CREATE) code = OBX_RSP_NOT_FOUND;
          else if (::mkdir(d.c_str(), 0755) != 0) code = OBX_RSP_FORBIDDEN;
        }
        // The session moves only after every check has passed, so a refused request leaves it in
        // the folder it was in.
        if (code == OBX_RSP_OK) s.dir += "/" + name;
      }
      OBX_SetPathRsp(h, code, nullptr);
      break;
    }
    case OBX_ABORT_REQ_EVT:
      g_out("obx event ABORT_REQ handle=0x%x", h);
      // Drops both directions: the bytes of an unfinished Put are discarded, and a Get has to
      // start again with its name.
      s.putting = false;
      s.data.clear();
      s.get_pos = 0;
      OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      g_out("obx event DISCONNECT_REQ handle=0x%x", h);
      OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    default:
      g_out("obx event %s handle=0x%x", evt_name(e), h);
      break;
  }
  // The callback owns the packet. What is kept from it, the name and the body, was copied out
  // before this point.
  if (p) GKI_freebuf(p);
}

// ---- Client
struct Client {
  // Filled in by OBX_ConnectReq and used by every later client command. There is one client
  // connection at a time.
  tOBX_HANDLE h = 0;
  std::vector<uint8_t> out;  // a Put in progress
  // Offset in out of the first byte not yet sent; 0 also tells put_next to add the Name and Length
  // headers.
  size_t pos = 0;
  std::string name;
  bool putting = false;
  std::vector<uint8_t> in;  // a Get in progress
  std::string file;
  bool getting = false;
  bool split = false;      // the request in two packets: the Name alone, not final, first
  bool name_sent = false;
  std::string get_type;  // a Get's Type header, empty: none
} g_cl;

// Sends the next packet of the Put in g_cl. The put command calls it once, and cl_cback then calls
// it for each CONTINUE until pos reaches the size of out. An empty file still gives one packet,
// with an empty body marked as the end.
void put_next() {
  uint16_t mtu = OBX_HandleToMtu(g_cl.h);
  BT_HDR *p = OBX_HdrInit(g_cl.h, static_cast<uint16_t>(mtu + 8));
  if (p == nullptr) return;
  if (g_cl.pos == 0) {
    OBX_AddUtf8NameHdr(p, g_cl.name.c_str());
    OBX_AddLengthHdr(p, static_cast<uint32_t>(g_cl.out.size()));
  }
  // Room for the opcode, length and a Connection Id the layer puts in front.
  int room = static_cast<int>(p->layer_specific) - 3;
  size_t left = g_cl.out.size() - g_cl.pos;
  // The test for room <= 0 must come first, since a negative room cast to size_t would become a
  // huge limit. If room were 500 each time, 1200 bytes would go out as 500, 500 and 200, with end
  // set on the last.
  uint16_t n = static_cast<uint16_t>(room <= 0 ? 0 : left < static_cast<size_t>(room) ? left : room);
  bool end = g_cl.pos + n == g_cl.out.size();
  OBX_AddBodyHdr(p, g_cl.out.data() + g_cl.pos, n, end);
  g_cl.pos += n;
  OBX_PutReq(g_cl.h, end, p);
}

// Sends one Get request. The first carries the Name and Type headers; those sent after a CONTINUE
// have neither and only ask for more. With split set the first request is not final, so the
// server's CONTINUE brings a second one that is final and without these headers.
void get_next() {
  BT_HDR *p = OBX_HdrInit(g_cl.h, OBX_MIN_MTU);
  BOOLEAN final = TRUE;
  if (p && !g_cl.name_sent) {
    if (g_cl.name != "-") OBX_AddUtf8NameHdr(p, g_cl.name.c_str());
    if (!g_cl.get_type.empty()) OBX_AddTypeHdr(p, g_cl.get_type.c_str());
    g_cl.name_sent = true;
    final = g_cl.split ? FALSE : TRUE;
  }
  OBX_GetReq(g_cl.h, final, p);
}

// Handles the client's responses and keeps transfers going: a CONTINUE sends the next request from
// here, and any other code ends the transfer with a "done" line. p may be null, and it is freed
// after the switch, so branches leave by break.
void cl_cback(tOBX_HANDLE h, tOBX_EVENT e, uint8_t code, tOBX_EVT_PARAM param, BT_HDR *p) {
  switch (e) {
    case OBX_CONNECT_RSP_EVT: {
      uint32_t id = 0;
      uint8_t *w = nullptr;
      uint16_t wl = 0;
      if (p) {
        OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &id);
        OBX_ReadWhoHdr(p, &w, &wl);
      }
      g_out("obx rsp CONNECT_RSP handle=0x%x code=0x%02x mtu=%u id=%u who=%s", h, code, param.conn.mtu, id,
            wl ? kit::hex(w, wl, "").c_str() : "-");
      break;
    }
    case OBX_PUT_RSP_EVT:
      if (g_cl.putting && code == OBX_RSP_CONTINUE && g_cl.pos < g_cl.out.size()) {
        put_next();
        break;
      }
      if (g_cl.putting) {
        g_cl.putting = false;
        g_out("obx put done code=0x%02x bytes=%zu crc=%08x", code, g_cl.out.size(), crc32_of(g_cl.out));
      } else {
        // Reached for the delete and create commands, which send a Put request without setting
        // putting.
        g_out("obx rsp PUT_RSP handle=0x%x code=0x%02x", h, code);
      }
      break;
    case OBX_GET_RSP_EVT: {
      // Collected before the code is looked at, because the last bytes arrive together with the
      // final response.
      std::vector<uint8_t> b = p ? body_of(p, nullptr) : std::vector<uint8_t>{};
      g_cl.in.insert(g_cl.in.end(), b.begin(), b.end());
      if (code == OBX_RSP_CONTINUE) {
        get_next();
        break;
      }
      g_cl.getting = false;
      // The file is written only for a complete Get. After an error the target file stays
      // untouched, though the line below still reports the bytes received so far.
      if (code == OBX_RSP_OK) {
        std::ofstream f(g_cl.file, std::ios::binary);
        f.write(reinterpret_cast<const char *>(g_cl.in.data()), static_cast<std::streamsize>(g_cl.in.size()));
      }
      g_out("obx get done code=0x%02x bytes=%zu crc=%08x", code, g_cl.in.size(), crc32_of(g_cl.in));
      break;
    }
    case OBX_PASSWORD_EVT:
      g_out("obx rsp PASSWORD handle=0x%x code=0x%02x", h, code);
      break;
    case OBX_CLOSE_IND_EVT:
      g_out("obx rsp CLOSE_IND handle=0x%x", h);
      // Also clears the handle, so no later command goes on using the closed session's.
      g_cl = Client{};
      break;
    default:
      g_out("obx rsp %s handle=0x%x code=0x%02x", evt_name(e), h, code);
      break;
  }
  if (p) GKI_freebuf(p);
}

// Text that is not valid hex gives an empty vector, which the connect command treats as no target.
std::vector<uint8_t> hex_arg(std::istringstream &in) {
  std::string s;
  in >> s;
  auto b = kit::parse_hex(s);
  return b ? *b : std::vector<uint8_t>{};
}

// No security on the channel, as an object-exchange profile registers it; one service id
// per channel, so a second server does not take the first one's record.
void register_security(uint8_t scn) {
  // Gives ids from 24 to 39; channel 5, for instance, gets 29.
  const uint8_t id = static_cast<uint8_t>(24 + (scn & 0x0F));
  // Registered once for each direction, since both the server and the connect command call this.
  BTM_SetSecurityLevel(FALSE, "obx", id, BTM_SEC_NONE, 3, BTM_SEC_PROTO_RFCOMM, scn);
  BTM_SetSecurityLevel(TRUE, "obx", id, BTM_SEC_NONE, 3, BTM_SEC_PROTO_RFCOMM, scn);
}

}  // namespace

// Reads the arguments here and makes the stack calls inside on_btu. The lambdas capture locals by
// reference and their results are printed right after, so this depends on on_btu finishing the
// work before it returns. False means only that cmd is not "obx"; a bad subcommand or argument
// prints an error and still gives true.
bool obx_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "obx") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "server") {
    unsigned scn = 0;
    in >> scn;
    tOBX_TARGET target{};
    bool has_target = false;
    std::string realm;
    unsigned opt = 0, sessions = 1, mtu = OBX_MAX_MTU;
    bool auth = false;
    // Reset here, so that the option applies only to the server command that names it.
    g_nomerge = false;
    std::string w;
    while (in >> w) {
      if (w == "target") {
        std::string t;
        in >> t;
        has_target = true;
        if (t != "any") {
          auto b = kit::parse_hex(t);
          std::vector<uint8_t> v = b ? *b : std::vector<uint8_t>{};
          target.len = static_cast<uint16_t>(v.size());
          std::memcpy(target.target, v.data(), v.size() < OBX_MAX_TARGET_LEN ? v.size() : OBX_MAX_TARGET_LEN);
        }
      } else if (w == "auth") {
        auth = true;
        in >> realm >> opt;
      } else if (w == "sessions") {
        in >> sessions;
      } else if (w == "nomerge") {
        g_nomerge = true;
      } else if (w == "mtu") {
        in >> mtu;
      }
    }
    if (g_root.empty()) {
      // Inside the shell's platform tree when it has one, so the test's clean-up takes it.
      const char *base = std::getenv("PLATFORM_ROOT");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/obx_shell.XXXXXX";
      // mkdtemp replaces the X characters in place, so tmpl then holds the real folder name. A
      // failure leaves g_root empty, and the next server command tries again.
      if (::mkdtemp(tmpl.data())) g_root = tmpl;
    }
    tOBX_StartParams p{};
    // "target any" passes a target of length 0, which is not the same as leaving the option out:
    // that passes null.
    p.p_target = has_target ? &target : nullptr;
    p.p_cback = sr_cback;
    p.mtu = static_cast<uint16_t>(mtu);
    p.scn = static_cast<uint8_t>(scn);
    p.authenticate = auth;
    p.auth_option = static_cast<uint8_t>(opt);
    p.p_realm = reinterpret_cast<const uint8_t *>(realm.data());
    p.realm_len = static_cast<uint8_t>(realm.size());
    p.max_sessions = static_cast<uint8_t>(sessions);
    p.get_nonf = g_nomerge;
    tOBX_HANDLE h = 0;
    tOBX_STATUS st = 0;
    on_btu([&] {
      // Done before the server starts, so the channel's security level is set by the time a client
      // can reach it.
      register_security(p.scn);
      st = OBX_StartServer(&p, &h);
    });
    out("obx server handle=%u result=%u dir=%s", h, st, g_root.c_str());
  } else if (sub == "record") {
    unsigned scn = 0, cls_arg = 0x1106;
    std::string w;
    in >> scn;
    // The stream is put back to decimal, because a number base set on it stays in force for later
    // reads.
    if (in >> w && w == "class") in >> std::hex >> cls_arg >> std::dec;
    UINT32 rec = 0;
    bool ok = false;
    on_btu([&] {
      rec = SDP_CreateRecord();
      const UINT16 cls = static_cast<UINT16>(cls_arg);
      // Only the middle entry has a parameter, the channel. It must be the one given to "obx
      // server", as a client learns from the record where to connect.
      tSDP_PROTOCOL_ELEM pl[3] = {{0x0100, 0, {}}, {0x0003, 1, {static_cast<UINT16>(scn)}}, {0x0008, 0, {}}};
      const UINT16 browse = 0x1002;
      // The first step that fails stops the rest, and the line below then reports result 1.
      ok = rec && SDP_AddServiceClassIdList(rec, 1, &cls) && SDP_AddProtocolList(rec, 3, pl) &&
           SDP_AddUuidSequence(rec, 0x0005, 1, &browse);
    });
    out("obx record handle=0x%08X result=%u", rec, ok ? 0 : 1);
  } else if (sub == "appparams") {
    std::string hx;
    in >> hx;
    // Starts as an empty list, so "-" removes the parameters set before. Bad hex leaves no value
    // and ends in the error below, with the old parameters kept.
    std::optional<std::vector<uint8_t>> b = std::vector<uint8_t>{};
    if (hx != "-") b = kit::parse_hex(hx);
    if (!b || b->size() > 255) {
      out("error obx appparams HEX|-");
      return true;
    }
    // Changed through on_btu like the stack calls, because send_get_chunk reads the list from a
    // stack callback.
    on_btu([&] { g_appparams = *b; });
    out("obx appparams len=%zu", b->size());
  } else if (sub == "password") {
    // The session challenged last, or the one named (its handle as the event printed it).
    // "answer PW2": the answer to the client's challenge is made with PW2 (a wrong server).
    std::string pw, hs, kw, pw2;
    in >> pw >> hs;
    // The handle may be left out, so the second word can already be the keyword: "PW answer PW2"
    // as well as "PW 0x101 answer PW2".
    if (hs == "answer") {
      kw = hs;
      hs.clear();
      in >> pw2;
    } else {
      in >> kw >> pw2;
    }
    // Base 0 accepts the 0x form that the PASSWORD event prints as well as plain decimal.
    const tOBX_HANDLE h = hs.empty() ? g_pw_handle : static_cast<tOBX_HANDLE>(std::strtoul(hs.c_str(), nullptr, 0));
    tOBX_STATUS st = 0;
    on_btu([&] {
      if (kw == "answer") obx_set_answer_password((const uint8_t *)pw2.data(), static_cast<uint8_t>(pw2.size()));
      st = OBX_Password(h, (const uint8_t *)pw.data(), static_cast<uint8_t>(pw.size()), nullptr, 0);
      // Cleared right after use, so that a later password command does not inherit the other
      // answer.
      obx_set_answer_password(nullptr, 0);
    });
    out("obx password result=%u", st);
  } else if (sub == "connect") {
    std::string a_s;
    unsigned scn = 0, mtu = OBX_MAX_MTU;
    in >> a_s >> scn;
    BD_ADDR a;
    if (!shell::parse_addr(a_s, a)) {
      out("error obx bad address");
      return true;
    }
    std::vector<uint8_t> target;
    std::string w;
    while (in >> w) {
      if (w == "mtu") in >> mtu;
      if (w == "target") target = hex_arg(in);
    }
    tOBX_STATUS st = 0;
    on_btu([&] {
      register_security(static_cast<uint8_t>(scn));
      BT_HDR *p = OBX_HdrInit(0, OBX_MIN_MTU);
      if (p && !target.empty()) OBX_AddTargetHdr(p, target.data(), static_cast<uint16_t>(target.size()));
      // Must come before OBX_ConnectReq, which gets a pointer to g_cl.h; a reset afterwards would
      // wipe the new handle.
      g_cl = Client{};
      st = OBX_ConnectReq(a, static_cast<uint8_t>(scn), static_cast<uint16_t>(mtu), cl_cback, &g_cl.h, p);
    });
    out("obx connect handle=0x%x result=%u", g_cl.h, st);
  } else if (sub == "put" || sub == "get") {
    // get: [split] [type T]; a NAME of "-" sends no Name header.
    std::string name, file, opt, w, type;
    in >> name >> file;
    while (in >> w) {
      if (w == "type") in >> type;
      else opt = w;
    }
    std::vector<uint8_t> data;
    if (sub == "put") {
      // The file is read before any request is sent, so a missing one ends here without touching
      // the client's state.
      std::ifstream f(file, std::ios::binary);
      if (!f) {
        out("error obx no file");
        return true;
      }
      data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // All fields are set before the first packet goes out, since cl_cback continues the transfer
    // from them.
    on_btu([&] {
      g_cl.name = name;
      g_cl.pos = 0;
      g_cl.in.clear();
      g_cl.file = file;
      if (sub == "put") {
        g_cl.out = data;
        g_cl.putting = true;
        put_next();
      } else {
        g_cl.getting = true;
        g_cl.split = opt == "split";
        g_cl.get_type = type;
        g_cl.name_sent = false;
        get_next();
      }
    });
    out("obx %s started name=%s bytes=%zu", sub.c_str(), name.c_str(), data.size());
  } else if (sub == "delete" || sub == "create") {
    std::string name;
    in >> name;
    on_btu([&] {
      BT_HDR *p = OBX_HdrInit(g_cl.h, OBX_MIN_MTU);
      OBX_AddUtf8NameHdr(p, name.c_str());
      // The empty End-of-Body is the only difference between the two commands: a final Put with
      // just a name deletes, while one with an empty body creates an empty file.
      if (sub == "create") OBX_AddBodyHdr(p, nullptr, 0, TRUE);
      OBX_PutReq(g_cl.h, TRUE, p);
    });
    out("obx %s started name=%s", sub.c_str(), name.c_str());
  } else if (sub == "setpath") {
    std::string name, w;
    in >> name;
    uint8_t flags = 0;
    while (in >> w)
      if (w == "nocreate") flags |= OBX_SPF_NO_CREATE;
    if (name == "..") flags |= OBX_SPF_BACKUP;
    on_btu([&] {
      // ".." sends only the backup flag and no Name header, "/" sends an empty name, which means
      // the root, and anything else is sent as the folder's name.
      BT_HDR *p = OBX_HdrInit(g_cl.h, OBX_MIN_MTU);
      if (name != ".." && name != "/") OBX_AddUtf8NameHdr(p, name.c_str());
      else if (name == "/") OBX_AddUtf8NameHdr(p, nullptr);
      OBX_SetPathReq(g_cl.h, flags, p);
    });
    out("obx setpath started name=%s flags=%u", name.c_str(), flags);
  } else if (sub == "abort") {
    on_btu([&] { OBX_AbortReq(g_cl.h, nullptr); });
    out("obx abort started");
  } else if (sub == "disconnect") {
    on_btu([&] { OBX_DisconnectReq(g_cl.h, nullptr); });
    out("obx disconnect started");
  } else if (sub == "authrsp") {
    std::string pw, w;
    in >> pw;
    bool chal = false;
    while (in >> w) chal |= w == "challenge";
    tOBX_STATUS st = 0;
    on_btu([&] {
      st = OBX_AuthResponse(g_cl.h, (const uint8_t *)pw.data(), static_cast<uint8_t>(pw.size()), nullptr, 0, chal);
    });
    out("obx authrsp result=%u", st);
  } else if (sub == "trace") {
    unsigned l = 0;
    in >> l;
    uint8_t now = 0;
    on_btu([&] { now = OBX_SetTraceLevel(static_cast<uint8_t>(l)); });
    out("obx trace level=%u", now);
  } else if (sub == "stop") {
    // Read as decimal, the form in which "obx server" prints its handle; without an argument,
    // server 1 is stopped.
    unsigned h = 1;
    in >> h;
    tOBX_STATUS st = 0;
    on_btu([&] { st = OBX_StopServer(static_cast<tOBX_HANDLE>(h)); });
    out("obx stop result=%u", st);
  } else {
    out("error obx unknown command");
  }
  return true;
}
