// The imaging roles' test applications over the real channels:
//   bip folder DIR (files served and stored there) | bip trace LEVEL
//   bip init start SVC ADDR [CH] [pwd PW] | getcaps | put FILE NAME W H | thumb FILE | list NB START LATEST
//   bip init putabort FILE NAME W H (the abort before the first packet) | props HANDLE | get HANDLE FILE
//   bip init print FILE | status | abort | stop
//       events "bip init event NAME status=S ...", records "bip init record caps|props|list n=.. crc=C"
//   bip resp start CH FEATURES FNS CAPS [auth PW] | caps N | images N | variants N | thumb on|off
//   bip resp enospc BYTES | capsmax W H (one JPEG format up to W*H) | stop
//       events "bip resp event NAME ...", answered records "bip resp record ..." in the same form
//   bip refsrv start CH | stop; bip refc start | partial NAME LEN OFF FILE | stop
// Each application answers by policy; peer names are cut to their last component before they
// name a file in the folder.
#include "bip_shell.h"


#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bip_api.h"
#include "goep_api.h"
#include "obx_api.h"
#include "shell_args.h"
#include "shell_crc32.h"
#include "shell_goep_fs.h"

namespace {
using shell::on_btu;
// Each "bip" command sets this before it does anything else, and the role callbacks print through
// it later. An event that arrives between commands therefore goes to the sink of the latest
// command.
PortShellOut *g_out = nullptr;
// Prefix for the files the server roles store and for those the object server hands out in parts.
// The client commands don't use it: their FILE arguments are passed on as typed.
std::string g_folder = "/tmp";

// The referenced-object service's id, as A's object server publishes it and B looks for it.
const UINT8 kServiceId[16] = {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4,
                              0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34};
// The service id the last print request named: the object client looks for that one, as a
// printer must (another initiator's object server has its own).
UINT8 g_print_sid[16] = {};
// Once set it stays set, so "refc start" keeps using the id from the latest print request and goes
// back to kServiceId only in a new process.
bool g_have_print_sid = false;

// ---- Record texts: one form on both sides, so a test compares the lines.
std::string desc_txt(const tBIP_IMAGE_DESC &d) {
  // Builds ENC/W*H, then -W2*H2 when either upper bound is nonzero, then /size/transformation.
  // make_desc("JPEG", 1280, 960, 0, 0, 0) gives "JPEG/1280*960/0/0"; with bounds 60000 and 65000
  // the middle part becomes "1280*960-60000*65000". The precision on %.*s limits the read to the
  // encoding field even if it has no terminator.
  char b[96];
  int n = std::snprintf(b, sizeof b, "%.*s/%u*%u", BIP_ENCODING_SIZE, d.encoding, d.width, d.height);
  if (d.width2 || d.height2) n += std::snprintf(b + n, sizeof b - n, "-%u*%u", d.width2, d.height2);
  std::snprintf(b + n, sizeof b - n, "/%u/%u", static_cast<unsigned>(d.size), d.transformation);
  return b;
}
// Empty fields still leave their slash, so a missing value changes the text and the checksum. The
// attachment in answer_props gives "text/plain/UTF-8/notes &
// <more>.txt/4294967295/20261228T055000Z/", with nothing after the last slash because modified is
// empty.
std::string att_txt(const tBIP_ATTACH_ITEM &a) {
  return std::string(a.content_type) + "/" + a.charset + "/" + a.name + "/" + std::to_string(a.size) + "/" +
         a.created + "/" + a.modified;
}

// A server role fills this in one go from what it is about to send, while a client role appends to
// it event by event. Both pass it to print_caps, which is what makes the two lines comparable.
struct CapsRec {
  bool pref = false;
  tBIP_IMAGE_DESC preferred{};
  std::vector<tBIP_IMAGE_DESC> fmts;
  std::vector<tBIP_ATTACH_FMT> atts;
  UINT8 filter = 0, truncated = 0;
};
// Filled in the same two ways as CapsRec. The order of variants and atts counts, because
// print_props joins them in sequence before the checksum is taken.
struct PropsRec {
  std::string handle, name;
  tBIP_IMAGE_DESC native{};
  std::vector<tBIP_IMAGE_DESC> variants;
  std::vector<tBIP_ATTACH_ITEM> atts;
  UINT8 truncated = 0;
};
// One entry per listed image, in the order received or sent.
struct ListRec {
  std::vector<tBIP_IMAGE_LIST_ENTRY> entries;
  UINT8 truncated = 0;
};

// Condenses a record of any length into one line: two counts, a checksum and the first 60 bytes.
// The truncated flag is printed beside the text and isn't part of it, so two sides can show the
// same crc and still differ in trunc.
void print_record(const char *who, const char *kind, const std::string &text, size_t n, size_t m, UINT8 trunc) {
  // The checksum runs over the whole text, so a difference beyond the 60 bytes shown still changes
  // the line.
  const uint32_t crc = crc32_of(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  const std::string head = text.substr(0, 60);
  g_out("bip %s record %s n=%zu m=%zu trunc=%u crc=%08X first=%s", who, kind, n, m, trunc, static_cast<unsigned>(crc),
        head.c_str());
}
// Here n counts the image formats and m the attachment formats. The filter flags aren't put into
// the text, so a difference in them doesn't show in the crc.
void print_caps(const char *who, const CapsRec &c) {
  std::string t = "pref=" + (c.pref ? desc_txt(c.preferred) : std::string("-")) + " fmts=";
  for (const auto &f : c.fmts) t += desc_txt(f) + ";";
  t += " atts=";
  for (const auto &a : c.atts) t += std::string(a.content_type) + "/" + a.charset + ";";
  print_record(who, "caps", t, c.fmts.size(), c.atts.size(), c.truncated);
}
void print_props(const char *who, const PropsRec &p) {
  std::string t = "handle=" + p.handle + " name=" + p.name + " native=" + desc_txt(p.native) + " variants=";
  for (const auto &v : p.variants) t += desc_txt(v) + ";";
  t += " atts=";
  for (const auto &a : p.atts) t += att_txt(a) + ";";
  print_record(who, "props", t, p.variants.size(), p.atts.size(), p.truncated);
}
void print_list(const char *who, const ListRec &l) {
  std::string t;
  for (const auto &e : l.entries) t += std::string(e.handle) + "/" + e.created + "/" + e.modified + ";";
  print_record(who, "list", t, l.entries.size(), 0, l.truncated);
}

// The last component of a peer's name, never a way out of the folder.
std::string last_component(const std::string &name, const char *fallback) {
  // Both slash kinds count as separators whatever the host. "../../a/b.jpg" gives "b.jpg", "a\.."
  // leaves ".." and so gives the fallback, and "dir/" leaves an empty name, which gives the
  // fallback too.
  std::string n = name;
  size_t slash = n.find_last_of("/\\");
  if (slash != std::string::npos) n = n.substr(slash + 1);
  if (n.empty() || n == "." || n == "..") n = fallback;
  return n;
}

// ---- File call-outs on the host's files, answered at once through GOEP. Writes past the
// injected limit fail with "no room" (6).
long g_write_limit = -1;  // bytes the store still takes (-1: no limit)
void fs_open(const char *path, int oflags, UINT32, UINT16 evt, UINT8) {
  const int fd = shell::goep_fs_open(path, oflags, evt);
  g_out("bip fs open fd=%d evt=0x%04X path=%s", fd, evt, path);
}
// A write is taken whole or refused whole, and a refusal leaves the limit as it was. With a limit
// of 1000, a write of 600 passes and leaves 400, a second write of 600 is answered with 6, and a
// following write of 300 would still pass and leave 100.
void fs_write(int fd, const UINT8 *p, UINT16 len, UINT16 evt, UINT8 app) {
  if (g_write_limit >= 0 && len > g_write_limit) {
    GOEP_WriteRsp(fd, 6, evt);
    return;
  }
  if (g_write_limit >= 0) g_write_limit -= len;
  shell::goep_fs_write(fd, p, len, evt, app);
}
// Each role's start command calls this before its BIP start call, so the call-outs are in place
// before that role can need a file. All roles share them, so the limit set by "resp enospc" also
// counts the writes of a client's get.
void set_fs() {
  on_btu([] { BIP_SetFsCbacks(fs_open, shell::goep_fs_close, shell::goep_fs_read, fs_write, shell::goep_fs_seek); });
}

// ---- The client roles (initiator, referenced-object client).
const char *const kClEvt[] = {"START", "CONN", "AUTH", "ERR", "CLOSE", "TIMEOUT", "SDP", "ABORT", "PUT_RSP",
                              "GET_FINAL", "CAPS", "LIST", "PROPS", "IMAGE", "THUMB", "ATTACH", "PARTIAL", "STATUS"};

// State of one client role. The shell commands set op, password and thumb, and client_evt reads
// them when the answers come in and collects the packets into caps, props and list.
struct Client {
  const char *who;
  UINT8 handle;
  std::string password;
  std::string thumb;  // the thumbnail put when the responder asks for it
  // The operation last begun. GET_FINAL doesn't say which get it ends, so client_evt picks the
  // record to print from this; an operation without a record, such as an image get, prints none.
  tBIP_OPER op = 0;
  CapsRec caps;
  PropsRec props;
  ListRec list;
};
// Initialised by position, so a field added to Client has to be added at the same place here and
// in g_rs.
Client g_ip{"init", BIP_HANDLE_IP, "", "", 0, {}, {}, {}};
Client g_rs{"refc", BIP_HANDLE_RS, "", "", 0, {}, {}, {}};

// Handles the events of both client roles. The type behind d depends on the event and d may be
// null, so each case that uses it tests it first. Codes 10 to 17 appear as plain numbers because
// their names come from the kClEvt table.
void client_evt(Client &c, UINT8 e, void *d, tBIP_STATUS st) {
  // The table is indexed by event code, so its order must match the codes: 13 gives "IMAGE" and 17
  // gives "STATUS". Codes from 18 up are past its 18 entries and give "?".
  const char *name = e < sizeof(kClEvt) / sizeof(kClEvt[0]) ? kClEvt[e] : "?";
  switch (e) {
    case BIP_IP_CONN_EVT:
      g_out("bip %s event CONN status=%u addr=%s", c.who, st, d ? shell::addr_str(static_cast<UINT8 *>(d)).c_str() : "-");
      break;
    case BIP_IP_AUTH_EVT: {
      auto *ch = static_cast<tBIP_CHALLENGE *>(d);
      g_out("bip %s event AUTH realm_len=%u userid=%u", c.who, ch ? ch->realm_len : 0, ch ? ch->userid_required : 0);
      // Zeroed first, so the answer carries just the password and no user id, even when the line
      // above reports userid=1. The pointer refers into c.password, so that string must not change
      // during the call.
      tBIP_AUTH a{};
      a.p_password = reinterpret_cast<UINT8 *>(c.password.data());
      a.password_len = static_cast<UINT8>(c.password.size());
      BIP_Auth(c.handle, &a);
      break;
    }
    case BIP_IP_API_ERR_EVT:
      g_out("bip %s event ERR status=%u text=%s", c.who, st, d ? static_cast<const char *>(d) : "");
      break;
    case BIP_IP_SDP_EVT:
      // d has two meanings here: a result structure on success, otherwise an error text or null. A
      // success without data also takes the text branch, so the cast is never applied to a null
      // pointer.
      if (st == BIP_SUCCESS && d) {
        auto *r = static_cast<tBIP_SDP_RESULT *>(d);
        g_out("bip %s event SDP status=0 uuid=0x%04X scn=%u fns=0x%X features=0x%04X caps=0x%02X capacity=%s", c.who,
              r->uuid, r->scn, static_cast<unsigned>(r->fns), r->features, r->caps, shell::hex(r->capacity, 8).c_str());
      } else {
        g_out("bip %s event SDP status=%u text=%s", c.who, st, d ? static_cast<const char *>(d) : "");
      }
      break;
    case BIP_IP_PUT_RSP_EVT: {
      auto *r = static_cast<tBIP_PUT_RSP_EVT *>(d);
      // p_handle serves as the flag that a handle came with the response; the text itself is read
      // from the handle field.
      const std::string h = r && r->p_handle ? std::string(r->handle) : "-";
      g_out("bip %s event PUT_RSP status=%u code=0x%02X handle=%s", c.who, st, r ? r->rsp_code : 0, h.c_str());
      // The other half of "resp thumb on": a partial-content answer with a handle means the
      // responder wants the thumbnail. The second put quotes the same handle, and its own response
      // carries OK from our responder, so the exchange ends there. Without a file set by "init
      // thumb" the request is just logged.
      if (r && r->rsp_code == OBX_RSP_PARTIAL_CONTENT && r->p_handle && !c.thumb.empty()) {
        tBIP_PUT_THM_REQ t{};
        std::snprintf(t.file, sizeof t.file, "%s", c.thumb.c_str());
        std::snprintf(t.handle, sizeof t.handle, "%s", r->handle);
        c.op = BIP_OP_PUT_LINKED_THM;
        // The put is issued while the arguments of this log call are evaluated, so removing the
        // line would also remove the request.
        g_out("bip %s thumb result=%u handle=%s", c.who, BIP_PutRequest(c.handle, BIP_OP_PUT_LINKED_THM, &t), t.handle);
      }
      break;
    }
    case BIP_IP_GET_FINAL_EVT:
      // The joined record is printed whatever the status, so a get that failed half way shows the
      // items that had arrived, and one that failed at once shows n=0.
      g_out("bip %s event GET_FINAL status=%u code=0x%02X", c.who, st, d ? *static_cast<UINT8 *>(d) : 0);
      if (c.op == BIP_OP_GET_CAPS) print_caps(c.who, c.caps);
      if (c.op == BIP_OP_GET_IMG_PROPS) print_props(c.who, c.props);
      if (c.op == BIP_OP_GET_IMG_LIST) print_list(c.who, c.list);
      break;
    case 10: {  // capabilities, one packet's worth
      auto *r = static_cast<tBIP_IMAGING_CAPS *>(d);
      if (r == nullptr) break;
      // Taken only when the packet says it holds a preferred format, so a later packet without one
      // doesn't erase the value already seen.
      if (r->present & BIP_CAPS_PREF_FMT) c.caps.pref = true, c.caps.preferred = r->preferred;
      for (UINT8 i = 0; i < r->num_img_fmts; i++) c.caps.fmts.push_back(r->p_img_fmts[i]);
      for (UINT8 i = 0; i < r->num_att_fmts; i++) c.caps.atts.push_back(r->p_att_fmts[i]);
      // Combined with OR, so one truncated packet marks the whole record even if later packets are
      // complete.
      c.caps.truncated |= r->truncated;
      // Successful packets stay silent, which keeps the output independent of how many packets the
      // answer took; the joined record follows at GET_FINAL.
      if (st != BIP_SUCCESS) g_out("bip %s event CAPS status=%u", c.who, st);
      break;
    }
    case 11: {
      auto *r = static_cast<tBIP_LIST_EVT *>(d);
      if (r == nullptr) break;
      for (UINT8 i = 0; i < r->list.num_entries; i++) c.list.entries.push_back(r->list.p_entries[i]);
      c.list.truncated |= r->list.truncated;
      if (st != BIP_SUCCESS) g_out("bip %s event LIST status=%u", c.who, st);
      break;
    }
    case 12: {
      auto *r = static_cast<tBIP_IMAGE_PROPS *>(d);
      if (r == nullptr) break;
      // An empty field means this packet didn't carry it, and the value from an earlier packet is
      // kept. The variants and attachments below are appended instead.
      if (r->handle[0]) c.props.handle = r->handle;
      if (r->friendly_name[0]) c.props.name = r->friendly_name;
      if (r->native.encoding[0]) c.props.native = r->native;
      for (UINT8 i = 0; i < r->num_variants; i++) c.props.variants.push_back(r->p_variants[i]);
      for (UINT8 i = 0; i < r->num_attachments; i++) c.props.atts.push_back(r->p_attachments[i]);
      c.props.truncated |= r->truncated;
      if (st != BIP_SUCCESS) g_out("bip %s event PROPS status=%u", c.who, st);
      break;
    }
    case 13: case 14: case 15:
      // For event 13 the data is a 32-bit length, copied with memcpy because d gives no promise of
      // alignment. Events 14 and 15 print their status alone, whatever d holds.
      if (d && e == 13) {
        UINT32 len;
        std::memcpy(&len, d, sizeof len);
        g_out("bip %s event %s status=%u length=%u", c.who, name, st, static_cast<unsigned>(len));
      } else {
        g_out("bip %s event %s status=%u", c.who, name, st);
      }
      break;
    case 16:
      // Code 16 is shared by the two client roles with different data, so the role decides, by the
      // object's address, whether d may be read as a partial-image result.
      if (d && &c == &g_rs) {
        auto *r = static_cast<tBIP_PARTIAL_EVT *>(d);
        g_out("bip %s event PARTIAL status=%u length=%u total=%u end=%u", c.who, st, static_cast<unsigned>(r->length),
              static_cast<unsigned>(r->total), r->end_flag);
      } else {
        g_out("bip %s event %s status=%u", c.who, &c == &g_rs ? "PARTIAL" : "MONITOR", st);
      }
      break;
    case 17: g_out("bip %s event STATUS status=%u code=0x%02X", c.who, st, d ? *static_cast<UINT8 *>(d) : 0); break;
    default: g_out("bip %s event %s status=%u", c.who, name, st); break;
  }
}
// The callback has no argument that tells the role, so each role registers a function of its own
// that adds the right Client.
void ip_cback(UINT8 e, void *d, tBIP_STATUS st) { client_evt(g_ip, e, d, st); }
void rs_cback(UINT8 e, void *d, tBIP_STATUS st) { client_evt(g_rs, e, d, st); }

// A get whose events are joined into one record: the record starts empty.
void begin_get(Client &c, tBIP_OPER op) {
  // Must run before the request is sent, as the events append to these records. Without the reset
  // a second list of 3 images would be printed as n=6.
  c.op = op;
  c.caps = {};
  c.props = {};
  c.list = {};
}

// ---- The server roles (responder, referenced-object server).
struct Server {
  // State of one server role. put_op and put_handle are single fields set when a put arrives and
  // used at OBJ_DONE, so a role follows one put at a time.
  const char *who;
  UINT8 handle;
  std::string password;
  UINT8 put_op = 0;            // the put whose object is being stored
  std::string put_handle;      // the handle a put image gets
  bool ask_thumb = false;      // answer a put image with 0x26
  unsigned n_caps = 4, n_images = 3, n_variants = 2;
  unsigned next_handle = 1000001;
  std::map<std::string, std::string> images, thumbs;  // handle -> file
  unsigned max_w = 0, max_h = 0;  // with these, one JPEG format up to max_w*max_h
};
// Initialised by position up to the two maps; max_w and max_h keep their default of 0, which
// selects the varied format list.
Server g_rp{"resp", BIP_HANDLE_RP, "", 0, "", false, 4, 3, 2, 1000001, {}, {}};
Server g_is{"refsrv", BIP_HANDLE_IS, "", 0, "", false, 4, 3, 2, 1000001, {}, {}};

// Zero for w2 and h2 makes a fixed size, which desc_txt prints without a range. The dimensions are
// narrowed to 16 bits, so callers must stay within 65535.
tBIP_IMAGE_DESC make_desc(const char *enc, unsigned w, unsigned h, unsigned w2, unsigned h2, unsigned size) {
  tBIP_IMAGE_DESC d{};
  std::snprintf(d.encoding, sizeof d.encoding, "%s", enc);
  d.width = static_cast<UINT16>(w), d.height = static_cast<UINT16>(h);
  d.width2 = static_cast<UINT16>(w2), d.height2 = static_cast<UINT16>(h2);
  d.size = size;
  return d;
}

// An answer the API refused is a line of its own (the peer then waits for nothing).
void answered(const Server &s, const char *what, tBIP_STATUS r) {
  if (r != BIP_SUCCESS) g_out("bip %s answer %s result=%u", s.who, what, r);
}

// The responder's capabilities: full-width ranges and sizes, so they span packets soon.
void answer_caps(Server &s) {
  static const char *const kEnc[] = {"JPEG", "GIF", "WBMP", "PNG", "JPEG2000", "BMP"};
  std::vector<tBIP_IMAGE_DESC> fmts;
  // With max_w set this loop adds nothing and the single JPEG range below takes its place.
  // Otherwise the encodings repeat after six: i=7 gives GIF with 10007*20007-60007*65007 and size
  // 4000000007. The i % 500 keeps the last bound at or below 65499, within 16 bits.
  for (unsigned i = 0; i < s.n_caps && s.max_w == 0; i++)
    fmts.push_back(make_desc(kEnc[i % 6], 10000 + i, 20000 + i, 60000 + i, 65000 + i % 500, 4000000000u + i));
  if (s.max_w != 0) fmts.push_back(make_desc("JPEG", 1, 1, s.max_w, s.max_h, 0));
  std::vector<tBIP_ATTACH_FMT> atts(2);
  std::snprintf(atts[0].content_type, sizeof atts[0].content_type, "text/x-vcard");
  std::snprintf(atts[0].charset, sizeof atts[0].charset, "UTF-8");
  std::snprintf(atts[1].content_type, sizeof atts[1].content_type, "audio/basic");
  tBIP_IMAGING_CAPS c{};
  c.preferred = make_desc("JPEG", 1280, 960, 0, 0, 0);
  c.present = BIP_CAPS_PREF_FMT | BIP_CAPS_FILTER;
  // The structure borrows the local vectors' storage, so they must not grow or go out of scope
  // before the response call returns.
  c.p_img_fmts = fmts.data();
  // The count is a UINT8, so n_caps has to stay within 255 for the count to match the record
  // printed below.
  c.num_img_fmts = static_cast<UINT8>(fmts.size());
  c.p_att_fmts = atts.data();
  c.num_att_fmts = static_cast<UINT8>(atts.size());
  c.filter_created = c.filter_modified = c.filter_encoding = c.filter_pixel = 1;
  // The record is built from the same vectors as the answer and printed before it is sent. The
  // initiator's caps line shows the same n, m and crc when all formats arrived in order.
  CapsRec r;
  r.pref = true;
  r.preferred = c.preferred;
  r.fmts = fmts;
  r.atts = atts;
  print_caps(s.who, r);
  answered(s, "caps", BIP_GetResponse(s.handle, BIP_OP_GET_CAPS, &c));
}

// Returns all n_images entries whatever number, start or filter the client asked for; the
// request's values are logged by server_evt and only its descriptor is used here.
void answer_list(Server &s, const tBIP_LIST_REQ_EVT *q) {
  std::vector<tBIP_IMAGE_LIST_ENTRY> list(s.n_images);
  for (unsigned i = 0; i < s.n_images; i++) {
    // Listed handles run from 1000000 and aren't entered in s.images. Getting one of them finds a
    // file only if a put was given the same number, the first being 1000001.
    std::snprintf(list[i].handle, sizeof list[i].handle, "%07u", 1000000 + i);
    // The remainders keep each part a valid date or time, and days stop at 28 so that they exist
    // in any month. For i=13 this gives "20260214T131331Z".
    std::snprintf(list[i].created, sizeof list[i].created, "2026%02u%02uT%02u%02u%02uZ", 1 + i % 12, 1 + i % 28,
                  i % 24, i % 60, (i * 7) % 60);
    std::snprintf(list[i].modified, sizeof list[i].modified, "20261228T%02u%02u%02uZ", i % 24, (i * 3) % 60, i % 60);
  }
  tBIP_LIST_RSP r{};
  r.nb_ret = static_cast<UINT16>(s.n_images);
  if (q) r.desc = q->desc;  // the filter the client gave, echoed
  r.p_list = list.data();
  ListRec rec;
  rec.entries = list;
  print_list(s.who, rec);
  answered(s, "list", BIP_GetResponse(s.handle, BIP_OP_GET_IMG_LIST, &r));
}

// The handle isn't looked up: any handle gets the same invented properties with its own handle
// echoed back.
void answer_props(Server &s, const char *handle) {
  std::vector<tBIP_IMAGE_DESC> vars;
  // The encodings here, and the names below, hold &, <, > and both kinds of quote on purpose of
  // the data itself: they must reach the peer unchanged for the two props records to agree.
  static const char *const kEnc[] = {"JPEG", "GIF&<>", "PNG\"'"};
  for (unsigned i = 0; i < s.n_variants; i++)
    vars.push_back(make_desc(kEnc[i % 3], 10000 + i, 20000 + i, 60000 + i, 65000, 4000000000u + i));
  std::vector<tBIP_ATTACH_ITEM> atts(1);
  std::snprintf(atts[0].content_type, sizeof atts[0].content_type, "text/plain");
  std::snprintf(atts[0].charset, sizeof atts[0].charset, "UTF-8");
  std::snprintf(atts[0].name, sizeof atts[0].name, "notes & <more>.txt");
  // The largest 32-bit value, so a reader that treats the size as signed would show up in the
  // record.
  atts[0].size = 4294967295u;
  std::snprintf(atts[0].created, sizeof atts[0].created, "20261228T055000Z");
  tBIP_PROPS_RSP r{};
  r.props.native = make_desc("JPEG", 640, 480, 0, 0, 38000);
  std::snprintf(r.props.handle, sizeof r.props.handle, "%s", handle);
  std::snprintf(r.props.friendly_name, sizeof r.props.friendly_name, "a&b <c> \"d\" 'e'");
  r.props.p_variants = vars.data();
  r.props.num_variants = static_cast<UINT8>(vars.size());
  r.props.p_attachments = atts.data();
  r.props.num_attachments = 1;
  r.rsp_code = OBX_RSP_OK;
  // Filled from the response fields and not from the arguments, so a handle cut to its field size
  // is printed the way it is sent.
  PropsRec rec;
  rec.handle = r.props.handle;
  rec.name = r.props.friendly_name;
  rec.native = r.props.native;
  rec.variants = vars;
  rec.atts = atts;
  print_props(s.who, rec);
  answered(s, "props", BIP_GetResponse(s.handle, BIP_OP_GET_IMG_PROPS, &r));
}

void answer_file(Server &s, tBIP_OPER op, const std::string &path) {
  tBIP_FILE_RSP r{};
  std::snprintf(r.file, sizeof r.file, "%s", path.c_str());
  // An empty path is the callers' way to say "no such object". A path that isn't empty is answered
  // with OK here without checking that the file exists.
  r.rsp_code = path.empty() ? OBX_RSP_NOT_FOUND : OBX_RSP_OK;
  BIP_GetResponse(s.handle, op, &r);
}

// A put's object goes into the folder under a name the application chooses.
void name_put(Server &s, UINT8 op, const std::string &file) {
  // Remembered because OBJ_DONE doesn't tell which put it completes.
  s.put_op = op;
  const std::string path = g_folder + "/" + file;
  g_out("bip %s store %s", s.who, path.c_str());
  // This answer only supplies the file name to store under, hence its own operation code. The put
  // itself is answered at OBJ_DONE, once the object is in.
  BIP_PutResponse(s.handle, BIP_OP_PUT_FILE_NAME, path.c_str());
}

// Works in two stages: the first switch deals with the connection events that both server roles
// share and returns, and what is left is a request to answer or a put to follow. Answers are given
// from inside the callback.
void server_evt(Server &s, UINT8 e, void *d, tBIP_STATUS st) {
  switch (e) {
    case BIP_RP_START_EVT: g_out("bip %s event START status=%u", s.who, st); return;
    case BIP_RP_CONN_EVT:
      g_out("bip %s event CONN status=%u addr=%s service=%u", s.who, st,
            d ? shell::addr_str(static_cast<UINT8 *>(d)).c_str() : "-", BIP_CheckService(s.handle));
      return;
    case BIP_RP_PSWD_EVT: {
      g_out("bip %s event PSWD userid=%u", s.who, d ? *static_cast<UINT8 *>(d) : 0);
      tBIP_AUTH a{};
      a.p_password = reinterpret_cast<UINT8 *>(s.password.data());
      a.password_len = static_cast<UINT8>(s.password.size());
      BIP_Auth(s.handle, &a);
      return;
    }
    case BIP_RP_ERR_EVT:
      g_out("bip %s event ERR status=%u text=%s", s.who, st, d ? static_cast<const char *>(d) : "");
      return;
    case BIP_RP_CLOSE_EVT: g_out("bip %s event CLOSE status=%u", s.who, st); return;
    case BIP_RP_TIMEOUT_EVT: g_out("bip %s event TIMEOUT", s.who); return;
    case BIP_RP_ABORT_EVT: g_out("bip %s event ABORT status=%u", s.who, st); return;
    case BIP_RP_GET_FINAL_EVT: g_out("bip %s event GET_FINAL status=%u", s.who, st); return;
    default: break;
  }
  const bool is = &s == &g_is;
  // Code 14 is a partial-image request for the object server alone, so it is taken out before the
  // second switch. For the responder the same code falls through to the default line.
  if (is && e == 14) {  // partial image
    auto *r = static_cast<tBIP_PARTIAL_REQ_EVT *>(d);
    const std::string name = last_component(r ? r->img_name : "", "image");
    g_out("bip %s event PARTIAL name=%s len=%u offset=%u", s.who, name.c_str(), r ? static_cast<unsigned>(r->len) : 0,
          r ? static_cast<unsigned>(r->offset) : 0);
    answer_file(s, BIP_OP_GET_PARTIAL, g_folder + "/" + name);
    return;
  }
  switch (e) {
    case 8: g_out("bip %s event GET_CAPS", s.who); answer_caps(s); break;
    case 9: {
      auto *q = static_cast<tBIP_LIST_REQ_EVT *>(d);
      g_out("bip %s event GET_LIST nb=%u start=%u latest=%u filter=0x%02X", s.who, q ? q->nb_ret : 0,
            q ? q->start_off : 0, q ? q->latest : 0, q ? q->desc.filter : 0);
      answer_list(s, q);
      break;
    }
    case 10: {
      const char *h = d ? static_cast<const char *>(d) : "";
      g_out("bip %s event GET_PROPS handle=%s", s.who, h);
      answer_props(s, h);
      break;
    }
    case 11: case 12: {
      const char *h = d ? static_cast<const char *>(d) : "";  // the handle leads both records
      auto &m = e == 11 ? s.images : s.thumbs;
      // An unknown handle becomes an empty path, which answer_file turns into "not found".
      auto it = m.find(h);
      g_out("bip %s event %s handle=%s", s.who, e == 11 ? "GET_IMAGE" : "GET_THUMB", h);
      answer_file(s, e == 11 ? BIP_OP_GET_IMAGE : BIP_OP_GET_LINKED_THM, it == m.end() ? "" : it->second);
      break;
    }
    case 17: {
      g_out("bip %s event GET_STATUS", s.who);
      UINT8 code = 0;  // the job's state answers
      BIP_GetResponse(s.handle, BIP_OP_GET_STATUS, &code);
      break;
    }
    case 18: {
      auto *r = static_cast<tBIP_PUT_IMG_EVT *>(d);
      const std::string name = last_component(r ? r->img_name : "", "image");
      g_out("bip %s event PUT_IMAGE name=%s desc=%s", s.who, name.c_str(), r ? desc_txt(r->desc).c_str() : "-");
      // The handle is chosen now but sent only at OBJ_DONE. Two puts with the same name get
      // different handles that lead to the same path.
      s.put_handle = std::to_string(s.next_handle++);
      // The full path is kept, so a later "bip folder" doesn't change where this handle leads.
      s.images[s.put_handle] = g_folder + "/" + name;
      name_put(s, BIP_OP_PUT_IMAGE, name);
      break;
    }
    case 19: {
      const std::string h = d ? static_cast<const char *>(d) : "";
      g_out("bip %s event PUT_THUMB handle=%s", s.who, h.c_str());
      // The file name is made from the cut handle, so "1000001" gives "1000001_thm.jpg" and an
      // empty one "x_thm.jpg". The map key stays the handle as received, so that a later get with
      // the same text finds it.
      const std::string file = last_component(h, "x") + "_thm.jpg";
      s.thumbs[h] = g_folder + "/" + file;
      name_put(s, BIP_OP_PUT_LINKED_THM, file);
      break;
    }
    case 22:
      if (d != nullptr) {
        // Copied because "refc start" needs the id after this callback has returned. A print
        // request without an id leaves the earlier one in place.
        std::memcpy(g_print_sid, d, sizeof g_print_sid);
        g_have_print_sid = true;
      }
      g_out("bip %s event PRINT sid=%s", s.who, d ? shell::hex(g_print_sid, sizeof g_print_sid).c_str() : "-");
      name_put(s, BIP_OP_START_PRINT, "print.dpof");
      break;
    case 15: {
      g_out("bip %s event DELETE handle=%s", s.who, d ? static_cast<const char *>(d) : "");
      // Only the answer is given: the map entry and the stored file remain, so a later get of this
      // handle is still served.
      UINT8 code = OBX_RSP_OK;
      BIP_PutResponse(s.handle, BIP_OP_DELETE_IMAGE, &code);
      break;
    }
    case BIP_RP_OBJ_DONE_EVT: {
      g_out("bip %s event OBJ_DONE op=0x%02X", s.who, s.put_op);
      if (s.put_op == BIP_OP_PUT_IMAGE) {
        tBIP_PUT_HDL_RSP r{};
        std::snprintf(r.handle, sizeof r.handle, "%s", s.put_handle.c_str());
        // Partial content makes our initiator send the thumbnail under this handle, which then
        // comes back as event 19.
        r.rsp_code = s.ask_thumb ? OBX_RSP_PARTIAL_CONTENT : OBX_RSP_OK;
        BIP_PutResponse(s.handle, BIP_OP_PUT_IMAGE, &r);
      } else if (s.put_op) {
        UINT8 code = OBX_RSP_OK;
        BIP_PutResponse(s.handle, s.put_op, &code);
      }
      // Cleared so that a further OBJ_DONE without a new put sends no response.
      s.put_op = 0;
      break;
    }
    default: g_out("bip %s event %u status=%u", s.who, e, st); break;
  }
}
void rp_cback(UINT8 e, void *d, tBIP_STATUS st) { server_evt(g_rp, e, d, st); }
void is_cback(UINT8 e, void *d, tBIP_STATUS st) { server_evt(g_is, e, d, st); }

void result(const char *who, const char *what, tBIP_STATUS r) { g_out("bip %s %s result=%u", who, what, r); }

void init_cmd(std::istringstream &in) {
  std::string sub;
  in >> sub;
  Client &c = g_ip;
  if (sub == "start") {
    unsigned svc = 0, ch = 0;
    std::string addr, w;
    in >> svc >> addr;
    tBIP_IP_START s{};
    if (!shell::parse_addr(addr, s.bd_addr)) return g_out("bip init start error=addr");
    while (in >> w) {
      // Any word other than "pwd" is read as the channel, and the last one wins; a word that isn't
      // a number gives 0. The password stays in g_ip, so a later start without "pwd" still has the
      // earlier one.
      if (w == "pwd") in >> c.password;
      else ch = static_cast<unsigned>(std::strtoul(w.c_str(), nullptr, 10));
    }
    s.service = static_cast<tBIP_SERVICE>(svc);
    s.p_cback = ip_cback;
    s.scn = static_cast<UINT8>(ch);
    set_fs();
    result("init", "start", BIP_StartInitiator(&s));
  } else if (sub == "getcaps") {
    begin_get(c, BIP_OP_GET_CAPS);
    result("init", "getcaps", BIP_GetRequest(c.handle, BIP_OP_GET_CAPS, nullptr));
  } else if (sub == "put" || sub == "putabort") {
    std::string file, name;
    unsigned w = 0, h = 0;
    in >> file >> name >> w >> h;
    tBIP_PUT_IMG_REQ r{};
    r.desc = make_desc("JPEG", w, h, 0, 0, 0);
    std::snprintf(r.img_name, sizeof r.img_name, "%s", name.c_str());
    std::snprintf(r.file, sizeof r.file, "%s", file.c_str());
    // Set for puts as well, so that no record of an earlier get is printed for this operation.
    c.op = BIP_OP_PUT_IMAGE;
    if (sub == "put") return result("init", "put", BIP_PutRequest(c.handle, BIP_OP_PUT_IMAGE, &r));
    // The abort queued on the BTU task right behind the put: before the file's open answer.
    tBIP_STATUS rp = 0, ra = 0;
    // The lambda writes to rp and ra by reference, so this relies on on_btu having finished it
    // before returning.
    on_btu([&] {
      rp = BIP_PutRequest(c.handle, BIP_OP_PUT_IMAGE, &r);
      ra = BIP_AbortRequest(c.handle);
    });
    g_out("bip init putabort result=%u abort=%u", rp, ra);
  } else if (sub == "thumb") {
    in >> c.thumb;
    // With no argument the extraction fails before it touches the string, so the line shows the
    // file already set.
    g_out("bip init thumb %s", c.thumb.c_str());
  } else if (sub == "list") {
    unsigned nb = 0, start = 0, latest = 0;
    in >> nb >> start >> latest;
    tBIP_GET_LIST_REQ r{};
    r.nb_ret = static_cast<UINT16>(nb);
    r.start_off = static_cast<UINT16>(start);
    r.latest = static_cast<UINT8>(latest);
    // A filter of every kind, full width.
    r.desc.filter = BIP_FILTER_CREATED | BIP_FILTER_MODIFIED | BIP_FILTER_ENCODING | BIP_FILTER_PIXEL;
    r.desc.width = 1, r.desc.height = 1, r.desc.width2 = 65535, r.desc.height2 = 65535;
    std::snprintf(r.desc.created_from, sizeof r.desc.created_from, "20260101T000000Z");
    std::snprintf(r.desc.created_to, sizeof r.desc.created_to, "20261231T235959Z");
    std::snprintf(r.desc.encoding, sizeof r.desc.encoding, "JPEG");
    begin_get(c, BIP_OP_GET_IMG_LIST);
    result("init", "list", BIP_GetRequest(c.handle, BIP_OP_GET_IMG_LIST, &r));
  } else if (sub == "props") {
    std::string h;
    in >> h;
    tBIP_IMG_HDL hdl{};
    std::snprintf(hdl, sizeof hdl, "%s", h.c_str());
    begin_get(c, BIP_OP_GET_IMG_PROPS);
    result("init", "props", BIP_GetRequest(c.handle, BIP_OP_GET_IMG_PROPS, hdl));
  } else if (sub == "get") {
    std::string h, file;
    in >> h >> file;
    tBIP_GET_IMG_REQ r{};
    std::snprintf(r.handle, sizeof r.handle, "%s", h.c_str());
    std::snprintf(r.file, sizeof r.file, "%s", file.c_str());
    c.op = BIP_OP_GET_IMAGE;
    result("init", "get", BIP_GetRequest(c.handle, BIP_OP_GET_IMAGE, &r));
  } else if (sub == "print") {
    std::string file;
    in >> file;
    tBIP_PRINT_REQ r{};
    // The same id that "refsrv start" publishes. The printing side keeps it from the request, and
    // its "refc start" then looks for this shell's object server.
    std::memcpy(r.service_id, kServiceId, 16);
    std::snprintf(r.file, sizeof r.file, "%s", file.c_str());
    c.op = BIP_OP_START_PRINT;
    result("init", "print", BIP_PutRequest(c.handle, BIP_OP_START_PRINT, &r));
  } else if (sub == "status") {
    c.op = BIP_OP_GET_STATUS;
    result("init", "status", BIP_GetRequest(c.handle, BIP_OP_GET_STATUS, nullptr));
  } else if (sub == "abort") {
    result("init", "abort", BIP_AbortRequest(c.handle));
  } else if (sub == "stop") {
    result("init", "stop", BIP_StopInitiator());
  } else {
    g_out("error bip init %s", sub.c_str());
  }
}

void resp_cmd(std::istringstream &in) {
  std::string sub;
  in >> sub;
  Server &s = g_rp;
  if (sub == "start") {
    unsigned ch = 0, caps = 0;
    std::string features, fns, w;
    in >> ch >> features >> fns >> caps;
    tBIP_RP_START st{};
    st.p_cback = rp_cback;
    st.dev_class = {0x0C, 0x01, 0x0100};  // a camera
    st.cod_cmd = 0x01;
    // FNS and FEATURES are typed in hex, while the channel and CAPS before and after them are read
    // as decimal.
    st.fns = shell::hexnum(fns);
    st.scn = static_cast<UINT8>(ch);
    st.caps = static_cast<UINT8>(caps);
    st.features = static_cast<UINT16>(shell::hexnum(features));
    st.capacity[5] = 0x10;  // 1 MB free
    std::snprintf(st.service_name, sizeof st.service_name, "Imaging");
    while (in >> w) {
      if (w == "auth") {
        in >> s.password;
        // Authentication is requested only when the "auth" word is given; a password left from an
        // earlier start doesn't turn it on. Other extra words are skipped.
        st.obx_auth = 1;
      }
    }
    set_fs();
    result("resp", "start", BIP_StartResponder(&st));
  } else if (sub == "caps" || sub == "images" || sub == "variants") {
    // The conditional below yields the field itself, so n lands in n_caps, n_images or n_variants.
    // The next request already sees it without restarting the responder, and a missing number sets
    // 0.
    unsigned n = 0;
    in >> n;
    (sub == "caps" ? s.n_caps : sub == "images" ? s.n_images : s.n_variants) = n;
    g_out("bip resp %s %u", sub.c_str(), n);
  } else if (sub == "capsmax") {
    in >> s.max_w >> s.max_h;
    // "capsmax 0 0" goes back to the varied list, because answer_caps tests max_w for zero.
    g_out("bip resp capsmax %ux%u", s.max_w, s.max_h);
  } else if (sub == "thumb") {
    std::string v;
    in >> v;
    s.ask_thumb = v == "on";
    g_out("bip resp thumb %s", s.ask_thumb ? "on" : "off");
  } else if (sub == "enospc") {
    in >> g_write_limit;
    // The value counts down as data is stored, so it has to be set again for each test; a negative
    // number lifts the limit.
    g_out("bip resp enospc %ld", g_write_limit);
  } else if (sub == "stop") {
    result("resp", "stop", BIP_StopResponder());
  } else {
    g_out("error bip resp %s", sub.c_str());
  }
}

void refsrv_cmd(std::istringstream &in) {
  std::string sub;
  in >> sub;
  if (sub == "start") {
    unsigned ch = 0;
    in >> ch;
    tBIP_IS_START st{};
    // Partial gets are the one function offered, which matches the one request that server_evt
    // handles specially for this role.
    st.fns = BIP_FN_GET_PARTIAL;
    st.scn = static_cast<UINT8>(ch);
    std::memcpy(st.service_id, kServiceId, 16);
    std::snprintf(st.service_name, sizeof st.service_name, "Referenced Objects");
    st.p_cback = is_cback;
    st.service = BIP_SVC_REF_OBJECTS;
    set_fs();
    result("refsrv", "start", BIP_StartRefService(&st));
  } else if (sub == "stop") {
    result("refsrv", "stop", BIP_StopRefService());
  } else {
    g_out("error bip refsrv %s", sub.c_str());
  }
}

void refc_cmd(std::istringstream &in) {
  std::string sub;
  in >> sub;
  if (sub == "start") {
    tBIP_RS_START st{};
    st.p_cback = rs_cback;
    st.service = BIP_SVC_REF_OBJECTS;
    // Without a print request so far, the shell's own id is used, so the client can be tried
    // against "refsrv start" directly.
    std::memcpy(st.service_id, g_have_print_sid ? g_print_sid : kServiceId, 16);
    set_fs();
    result("refc", "start", BIP_ConRefService(&st));
  } else if (sub == "partial") {
    std::string name, file;
    unsigned len = 0, off = 0;
    in >> name >> len >> off >> file;
    tBIP_GET_PARTIAL_REQ r{};
    r.len = len;
    r.offset = off;
    std::snprintf(r.img_name, sizeof r.img_name, "%s", name.c_str());
    std::snprintf(r.file, sizeof r.file, "%s", file.c_str());
    g_rs.op = BIP_OP_GET_PARTIAL;
    result("refc", "partial", BIP_GetRequest(BIP_HANDLE_RS, BIP_OP_GET_PARTIAL, &r));
  } else if (sub == "stop") {
    result("refc", "stop", BIP_DisconRefService());
  } else {
    g_out("error bip refc %s", sub.c_str());
  }
}
}  // namespace

// For another command, false is returned with the stream unread, so the caller can offer it
// elsewhere. An unknown role still returns true, since its error line has been printed here.
bool bip_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "bip") return false;
  g_out = out;
  std::string role;
  in >> role;
  if (role == "init") init_cmd(in);
  else if (role == "resp") resp_cmd(in);
  else if (role == "refsrv") refsrv_cmd(in);
  else if (role == "refc") refc_cmd(in);
  else if (role == "folder") {
    in >> g_folder;
    // With no argument the folder stays as it was, and the line shows the one in force.
    out("bip folder %s", g_folder.c_str());
  } else if (role == "trace") {
    unsigned l = 0;
    in >> l;
    // Prints the level the call returned, not the one typed; a missing number passes 0.
    out("bip trace level=%u", BIP_SetTraceLevel(static_cast<uint8_t>(l)));
  } else {
    out("error bip %s", role.c_str());
  }
  return true;
}
