// The stack shell's AVCTP and AVRCP commands (numbers in hex unless said):
//   avct reg [MTU BRMTU SEC]                     -> "avct reg mtu=N browse_mtu=N" (decimal)
//   avct conn ROLE PID CONTROL ADDR              -> "avct conn status=N handle=H"
//   avct remove H | browse H ROLE | unbrowse H   -> "avct remove|browse|unbrowse status=N"
//   avct send H LABEL CR ctrl|browse HEX|N       -> "avct send status=N" (N decimal: N bytes 0,1,2..)
//   avct mtu H                                   -> "avct mtu peer=N browse=N"
//   events: "avct event handle=H event=E result=R"
//   messages: "avct msg handle=H label=L cr=C channel=ctrl|browse len=N crc=XXXXXXXX"
//   browsing messages to an AVRCP connection: "avrc browse handle=H label=L cr=C pdu=0xPP len=N data=HEX"
//   avrc open ROLE CONTROL ADDR [COMPANY]        -> "avrc open status=N handle=H"
//   avrc close H                                 -> "avrc close status=N"
//   avrc pass H LABEL OP STATE [HEX]             -> "avrc pass status=N" (STATE 0 pushed, 1 released)
//   avrc passrsp ACCEPTED|REJECTED|none          how the user answers pass-through commands
//   avrc vendor H LABEL COMPANY HEX|N            -> "avrc vendor status=N"
//   avrc vendorrsp H LABEL CTYPE COMPANY HEX|N   -> "avrc vendorrsp status=N"
//   avrc unit H LABEL | sub H LABEL PAGE         -> "avrc unit|sub status=N"
//   avrc record UUID CATEGORIES [service] [provider] -> "avrc record handle=0x... status=N"
//   avrc find ADDR UUID                          -> "avrc find status=N", then "avrc found status=N ..."
//   events: "avrc event handle=H event=E result=R"; messages: "avrc msg handle=H label=L ..."
#include "avct_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avrc_api.h"
#include "sdp_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

// The callbacks print through this without a check, so avct_shell_command sets it before it runs
// anything that could register one.
AvctShellOut *g_out = nullptr;
bool g_avrc_init = false;
UINT8 g_pass_answer = AVRC_RSP_ACCEPT;  // 0: none
// Raw storage that the discovery fills in as a tSDP_DISCOVERY_DB. The alignment is what lets the
// cast below be used for a structure; a plain byte array promises none.
alignas(8) UINT8 g_db[4000];
tSDP_DISCOVERY_DB *const g_p_db = reinterpret_cast<tSDP_DISCOVERY_DB *>(g_db);

using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

// HEX (even number of hex digits, at least 2, or "-" for none) or a decimal count N of
// pattern bytes 0, 1, 2, ...; a decimal is told apart by a leading "#".
std::vector<UINT8> bytes_of(const std::string &s) {
  std::vector<UINT8> b;
  if (s.empty() || s == "-") return b;
  if (s[0] == '#') {
    unsigned long n = std::strtoul(s.c_str() + 1, nullptr, 10);
    // The cap keeps the pattern within 4000 bytes. Values wrap at 256, so "#300" gives 0 to 255
    // and then 0 to 43.
    if (n > 4000) n = 4000;
    for (unsigned long i = 0; i < n; i++) b.push_back(static_cast<UINT8>(i));
    return b;
  }
  // Takes whole pairs, so the last digit of an odd count is dropped: "ABC" gives the one byte AB.
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<UINT8>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

std::string hex_of(const UINT8 *p, size_t n) {
  std::string s;
  // Room for two digits and the terminator. With n = 0 the pointer isn't read, so callers may pass
  // null along with 0, and the result is "-".
  char t[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(t, sizeof(t), "%02X", p[i]);
    s += t;
  }
  return s.empty() ? "-" : s;
}


void avct_ctrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *) {
  g_out("avct event handle=%u event=%u result=%u", handle, event, result);
}

void avct_msg(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p) {
  // The message starts at p->offset, not at the start of data. A checksum stands in for the bytes,
  // which keeps long messages on one line.
  g_out("avct msg handle=%u label=%u cr=%u channel=%s len=%u crc=%08X", handle, label, cr,
        p->layer_specific == AVCT_DATA_BROWSE ? "browse" : "ctrl", p->len, crc32_of(p->data + p->offset, p->len));
  // The callback owns the buffer, so it is released here, after the line above has read it.
  // Without this each received message would use up a buffer.
  GKI_freebuf(p);
}

void avrc_ctrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *) {
  g_out("avrc event handle=%u event=%u result=%u", handle, event, result);
}

void avrc_msg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *m) {
  const tAVRC_HDR &h = m->hdr;
  switch (opcode) {
    case AVRC_OP_PASS_THRU: {
      // The data length is taken as 0 when there is no pointer, while len still prints what the
      // message says.
      g_out("avrc msg handle=%u label=%u opcode=0x%02X ctype=%u subunit=%u op=0x%02X state=%u len=%u data=%s", handle,
            label, opcode, h.ctype, h.subunit_type, m->pass.op_id, m->pass.state, m->pass.pass_len,
            hex_of(m->pass.p_pass_data, m->pass.p_pass_data ? m->pass.pass_len : 0).c_str());
      // Command types are numbered up to AVRC_CMD_GEN_INQ and responses above it. Without this
      // test the shell would answer the responses to its own commands.
      if (h.ctype <= AVRC_CMD_GEN_INQ && g_pass_answer != 0) {
        // The answer is a copy of the command, so operation, state and data go back as they came
        // and just the type changes. The label is reused so that the peer can match the answer to
        // its command.
        tAVRC_MSG_PASS rsp = m->pass;
        rsp.hdr.ctype = g_pass_answer;
        UINT16 st = AVRC_PassRsp(handle, label, &rsp);
        g_out("avrc passrsp status=%u ctype=%u", st, g_pass_answer);
      }
      break;
    }
    case AVRC_OP_VENDOR:
      // Not answered here, unlike pass-through: the user replies with "avrc vendorrsp" and the
      // label printed in this line.
      g_out("avrc msg handle=%u label=%u opcode=0x%02X ctype=%u subunit=%u company=0x%06X len=%u crc=%08X", handle, label,
            opcode, h.ctype, h.subunit_type, m->vendor.company_id, m->vendor.vendor_len,
            crc32_of(m->vendor.p_vendor_data, m->vendor.vendor_len));
      break;
    case AVRC_OP_UNIT_INFO:
      g_out("avrc msg handle=%u label=%u opcode=0x%02X ctype=%u unit_type=%u unit=%u company=0x%06X", handle, label,
            opcode, h.ctype, m->unit.unit_type, m->unit.unit, m->unit.company_id);
      break;
    case AVRC_OP_SUB_INFO:
      g_out("avrc msg handle=%u label=%u opcode=0x%02X ctype=%u page=%u panel=%u types=%u,%u,%u,%u", handle, label,
            opcode, h.ctype, m->sub.page, m->sub.panel ? 1 : 0, m->sub.subunit_type[0], m->sub.subunit_type[1],
            m->sub.subunit_type[2], m->sub.subunit_type[3]);
      break;
    default:
      g_out("avrc msg handle=%u label=%u opcode=0x%02X ctype=%u", handle, label, opcode, h.ctype);
  }
}

void avrc_browse(UINT8 handle, UINT8 label, UINT8 cr, UINT8 pdu, UINT8 *p, UINT16 len) {
  g_out("avrc browse handle=%u label=%u cr=%u pdu=0x%02X len=%u data=%s", handle, label, cr, pdu, len,
        hex_of(p, len).c_str());
}

// A stored text attribute of a found record, without its terminator.
std::string text_attr(tSDP_DISC_REC *rec, UINT16 id) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  // A missing attribute and one that isn't text both give an empty string, so the caller needs no
  // check of its own.
  if (a == nullptr || SDP_DISC_ATTR_TYPE(a->attr_len_type) != TEXT_STR_DESC_TYPE) return "";
  // Built from the stored length, since the array needn't end in a terminator. If it does hold
  // one, the text is cut there.
  std::string s(reinterpret_cast<char *>(a->attr_value.array), SDP_DISC_ATTR_LEN(a->attr_len_type));
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

// The search callback gets no more than a status, so the UUID it has to look for is passed through
// here. This leaves room for one search at a time.
UINT16 g_find_uuid = 0;
void find_cb(UINT16 status) {
  // The database is looked at just after a successful search. A search that succeeds without a
  // matching record also prints found=0, so the status has to be read together with found.
  tSDP_DISC_REC *rec = status == SDP_SUCCESS ? SDP_FindServiceInDb(g_p_db, g_find_uuid, nullptr) : nullptr;
  if (rec == nullptr) {
    g_out("avrc found status=%u found=0", status);
    return;
  }
  UINT16 cats = 0, profile = 0, profile_ver = 0;
  // Taken only from a two-byte unsigned integer; in any other case the categories print as 0.
  if (tSDP_DISC_ATTR *f = SDP_FindAttributeInRec(rec, 0x0311);
      f != nullptr && SDP_DISC_ATTR_TYPE(f->attr_len_type) == UINT_DESC_TYPE && SDP_DISC_ATTR_LEN(f->attr_len_type) == 2)
    cats = f->attr_value.u16;
  SDP_FindProfileVersionInRec(rec, AVRC_UUID_CONTROLLER, &profile_ver);
  // The version stays 0 when the record doesn't list the profile, and the profile is then printed
  // as 0 too.
  if (profile_ver != 0) profile = AVRC_UUID_CONTROLLER;
  // Zeroed because the results of the two searches below aren't checked: a protocol that isn't
  // found keeps num_params at 0 and prints as 0x0000.
  tSDP_PROTOCOL_ELEM l2c{}, avct{};
  SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_L2CAP, &l2c);
  SDP_FindProtocolListElemInRec(rec, 0x0017, &avct);
  g_out("avrc found status=%u found=1 categories=0x%04X profile=0x%04X version=0x%04X psm=0x%04X avctp=0x%04X "
        "service=\"%s\" provider=\"%s\"",
        status, cats, profile, profile_ver, l2c.num_params ? l2c.params[0] : 0, avct.num_params ? avct.params[0] : 0,
        text_attr(rec, ATTR_ID_SERVICE_NAME).c_str(), text_attr(rec, ATTR_ID_PROVIDER_NAME).c_str());
}

void avrc_init_once() {
  if (g_avrc_init) return;
  // Runs on the BTU task like the other stack calls here. The flag makes later avrc commands skip
  // it, so connections already open aren't affected by a second initialisation.
  on_btu([] { AVRC_Init(); });
  g_avrc_init = true;
}

bool avct_cmd(std::istringstream &in, AvctShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "reg") {
    // Omitted values keep these defaults, so a bare "avct reg" registers with 48, 335 and no
    // security bits.
    unsigned mtu = 48, br = 335, sec = 0;
    in >> mtu >> br >> sec;
    on_btu([&] { AVCT_Register(static_cast<UINT16>(mtu), static_cast<UINT16>(br), static_cast<UINT8>(sec)); });
    // The call above gets the numbers as typed, while the printed ones are raised to the floors:
    // "avct reg 20" prints mtu=48.
    out("avct reg mtu=%u browse_mtu=%u", mtu < 48 ? 48 : mtu, br < 335 ? 335 : br);
  } else if (sub == "conn") {
    std::string role, pid, control, a;
    in >> role >> pid >> control >> a;
    BD_ADDR bda{};
    if (!parse_addr(a, bda)) {
      out("error avct conn ROLE PID CONTROL ADDR");
      return true;
    }
    // Filled by position: the two callbacks, then PID, role and control, the last three parsed as
    // hex.
    tAVCT_CONN cc{avct_ctrl, avct_msg, static_cast<UINT16>(hexnum(pid)), static_cast<UINT8>(hexnum(role)),
                  static_cast<UINT8>(hexnum(control))};
    // This is the handle printed if the call doesn't assign one, so check the status before using
    // it.
    UINT8 h = 0xFF;
    UINT16 st = 0;
    on_btu([&] { st = AVCT_CreateConn(&h, &cc, bda); });
    out("avct conn status=%u handle=%u", st, h);
  } else if (sub == "remove" || sub == "browse" || sub == "unbrowse") {
    // Handles are read as decimal, which is how conn prints them. ROLE matters to "browse" alone
    // and stays 0 for the others.
    unsigned h = 0, role = 0;
    in >> h >> role;
    UINT16 st = 0;
    on_btu([&] {
      if (sub == "remove")
        st = AVCT_RemoveConn(static_cast<UINT8>(h));
      else if (sub == "browse")
        st = AVCT_CreateBrowse(static_cast<UINT8>(h), static_cast<UINT8>(role));
      else
        st = AVCT_RemoveBrowse(static_cast<UINT8>(h));
    });
    out("avct %s status=%u", sub.c_str(), st);
  } else if (sub == "send") {
    unsigned h = 0, label = 0, cr = 0;
    std::string ch, data;
    in >> h >> label >> cr >> ch >> data;
    std::vector<UINT8> b = bytes_of(data);
    UINT16 st = 0;
    on_btu([&] {
      // 15 bytes are kept free ahead of the message for the headers the lower layers put in front.
      // The offset and the copy below must use the same number.
      auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 15 + b.size())));
      if (p != nullptr) {
        p->event = 0;
        p->offset = 15;
        p->len = static_cast<UINT16>(b.size());
        // Any channel word but "browse" means the control channel.
        p->layer_specific = ch == "browse" ? AVCT_DATA_BROWSE : AVCT_DATA_CTRL;
        // An empty vector may return a null pointer, which memcpy mustn't be given even for zero
        // bytes.
        if (!b.empty()) std::memcpy(p->data + 15, b.data(), b.size());
      }
      // The buffer goes over to the stack with this call, so nothing here frees or reads it
      // afterwards.
      st = AVCT_MsgReq(static_cast<UINT8>(h), static_cast<UINT8>(label), static_cast<UINT8>(cr), p);
    });
    out("avct send status=%u", st);
  } else if (sub == "mtu") {
    unsigned h = 0;
    in >> h;
    UINT16 m = 0, bm = 0;
    // Both sizes are fetched in one visit to the BTU task, so they describe the same moment.
    on_btu([&] {
      m = AVCT_GetPeerMtu(static_cast<UINT8>(h));
      bm = AVCT_GetBrowseMtu(static_cast<UINT8>(h));
    });
    out("avct mtu peer=%u browse=%u", m, bm);
  } else {
    out("error avct reg|conn|remove|browse|unbrowse|send|mtu");
  }
  return true;
}

bool avrc_cmd(std::istringstream &in, AvctShellOut *out) {
  // Comes before the subcommand is even read, so each avrc line finds the layer initialised.
  avrc_init_once();
  std::string sub;
  in >> sub;
  if (sub == "open") {
    std::string role, control, a, company;
    in >> role >> control >> a >> company;
    BD_ADDR bda{};
    if (!parse_addr(a, bda)) {
      out("error avrc open ROLE CONTROL ADDR [COMPANY]");
      return true;
    }
    // An omitted COMPANY is sent as 0x001958. The fields are positional, with the browsing
    // callback last.
    tAVRC_CONN_CB cb{avrc_ctrl, avrc_msg, company.empty() ? 0x001958u : hexnum(company),
                     static_cast<UINT8>(hexnum(role)), static_cast<UINT8>(hexnum(control)), avrc_browse};
    UINT8 h = 0xFF;
    UINT16 st = 0;
    on_btu([&] { st = AVRC_Open(&h, &cb, bda); });
    out("avrc open status=%u handle=%u", st, h);
  } else if (sub == "close") {
    unsigned h = 0;
    in >> h;
    UINT16 st = 0;
    on_btu([&] { st = AVRC_Close(static_cast<UINT8>(h)); });
    out("avrc close status=%u", st);
  } else if (sub == "pass") {
    std::string h, label, op, state, data;
    in >> h >> label >> op >> state >> data;
    std::vector<UINT8> b = bytes_of(data);
    tAVRC_MSG_PASS m{};
    m.op_id = static_cast<UINT8>(hexnum(op));
    m.state = static_cast<UINT8>(hexnum(state));
    // No data is passed as null with length 0. Otherwise the message points into b, which outlives
    // the call because on_btu waits for the lambda.
    m.p_pass_data = b.empty() ? nullptr : b.data();
    m.pass_len = static_cast<UINT8>(b.size());
    UINT16 st = 0;
    on_btu([&] { st = AVRC_PassCmd(static_cast<UINT8>(hexnum(h)), static_cast<UINT8>(hexnum(label)), &m); });
    out("avrc pass status=%u", st);
  } else if (sub == "passrsp") {
    std::string mode;
    in >> mode;
    // The words are matched exactly, and any other one, "none" included, stores 0, which makes
    // avrc_msg send no answer.
    g_pass_answer = mode == "ACCEPTED" ? AVRC_RSP_ACCEPT : mode == "REJECTED" ? AVRC_RSP_REJ : 0;
    out("avrc passrsp %s", mode.c_str());
  } else if (sub == "vendor" || sub == "vendorrsp") {
    std::string h, label, ctype = "0", company, data;
    in >> h >> label;
    // CTYPE is a word of "vendorrsp" alone. Reading it for "vendor" would swallow the company and
    // shift the data by one word.
    if (sub == "vendorrsp") in >> ctype;
    in >> company >> data;
    std::vector<UINT8> b = bytes_of(data);
    tAVRC_MSG_VENDOR m{};
    m.hdr.ctype = static_cast<UINT8>(hexnum(ctype));
    m.hdr.subunit_type = AVRC_SUB_PANEL;
    m.company_id = hexnum(company);
    m.p_vendor_data = b.empty() ? nullptr : b.data();
    m.vendor_len = static_cast<UINT16>(b.size());
    UINT16 st = 0;
    on_btu([&] {
      st = sub == "vendor" ? AVRC_VendorCmd(static_cast<UINT8>(hexnum(h)), static_cast<UINT8>(hexnum(label)), &m)
                           : AVRC_VendorRsp(static_cast<UINT8>(hexnum(h)), static_cast<UINT8>(hexnum(label)), &m);
    });
    out("avrc %s status=%u", sub.c_str(), st);
  } else if (sub == "unit" || sub == "sub") {
    // "unit" has no PAGE, so the last read fails and leaves page at 0, which that call doesn't
    // use.
    unsigned h = 0, label = 0, page = 0;
    in >> h >> label >> page;
    UINT16 st = 0;
    on_btu([&] {
      st = sub == "unit" ? AVRC_UnitCmd(static_cast<UINT8>(h), static_cast<UINT8>(label))
                         : AVRC_SubCmd(static_cast<UINT8>(h), static_cast<UINT8>(label), static_cast<UINT8>(page));
    });
    out("avrc %s status=%u", sub.c_str(), st);
  } else if (sub == "record") {
    std::string uuid, cats, service, provider;
    in >> uuid >> cats >> service >> provider;
    UINT32 h = 0;
    UINT16 st = 0;
    // Creating the record and filling it happen in one visit, so no other BTU work can come across
    // the record while it is still empty.
    on_btu([&] {
      h = SDP_CreateRecord();
      // Names left out are passed as null. Words are split at blanks, so a name can't contain one.
      st = AVRC_AddRecord(static_cast<UINT16>(hexnum(uuid)), service.empty() ? nullptr : service.c_str(),
                          provider.empty() ? nullptr : provider.c_str(), static_cast<UINT16>(hexnum(cats)), h);
    });
    out("avrc record handle=0x%08X status=%u", h, st);
  } else if (sub == "find") {
    std::string a, uuid;
    in >> a >> uuid;
    BD_ADDR bda;
    if (!parse_addr(a, bda)) {
      out("error avrc find ADDR UUID");
      return true;
    }
    // Static, because the search goes on after this function has returned; a local would be gone
    // by the time the answer arrives. The database it points to is static as well.
    static tAVRC_SDP_DB_PARAMS params;
    params = {sizeof(g_db), g_p_db, 0, nullptr};
    // Set before the search starts, since find_cb reads it when the result comes.
    g_find_uuid = static_cast<UINT16>(hexnum(uuid));
    UINT16 st = 0;
    on_btu([&] { st = AVRC_FindService(g_find_uuid, bda, &params, find_cb); });
    // Tells whether the search was started. The record itself is reported later by find_cb in an
    // "avrc found" line.
    out("avrc find status=%u", st);
  } else {
    out("error avrc open|close|pass|passrsp|vendor|vendorrsp|unit|sub|record|find");
  }
  return true;
}

}  // namespace

bool avct_shell_command(const std::string &cmd, std::istringstream &in, AvctShellOut *out) {
  // Returns before reading from the stream, so the next handler gets the line whole.
  if (cmd != "avct" && cmd != "avrc") return false;
  g_out = out;
  // Both return true for bad arguments too, as they have printed their own error by then.
  return cmd == "avct" ? avct_cmd(in, out) : avrc_cmd(in, out);
}
