// The stack shell's SDP commands (handles and numbers in hex; UUIDs as 4, 8 or 32 hex
// digits, dashes allowed):
//   sdpadd UUID128 CHANNEL NAME...   BTM_AddSDPRecord       -> "sdpadd handle=0x..."
//   sdpdi VENDOR SOURCE PRODUCT VERSION PRIMARY URL DESC DOC   a Device Identification
//                                    record (texts one word each, "-" for none)
//   sdpext                           TVB_ExtCreateRecord
//   sdpdel HANDLE                    BTM_DelSDPRecord (0 deletes every record)
//   sdplocal [HANDLE]                the local records
//   sdpsearch ADDR UUID... | sdpssa ADDR UUID...   ServiceSearch + ServiceAttribute, or
//                                    ServiceSearchAttribute, into the shell's database;
//                                    "sdp done status=0x...." when it completes
//   sdpdb                            the records of the shell's database
//   sdpfind UUID16                   SDP_FindServiceInDb (each record, and its attributes)
//   sdpproto UUID16 PROTO            SDP_FindProtocolListElemInRec on the first record found
//   sdpcancel | sdpmax N (decimal) | sdptrace LEVEL
//   didisc ADDR | dinum | diget INDEX | dilocal [HANDLE]   Device Identification
//   btmdisc UUID16|- [ADDR]          BTM_SetDiscoveryParams + BTM_StartDiscovery;
//                                    "btmdisc done status=0x...." from its callback
//   btmfind UUID16                   BTM_FindService (each record, and its attributes)
//   sdpraw ...                       the raw peer (sdp_raw.cc)
//   rawpsm ... | sdpattr ...          the raw peer on any PSM, raw attributes (sdp_rawpsm.cc)
// Records print in one form whichever database holds them (sdp_text.h): "rec n=N ..."
// per record, "rec attr id=0x.... value=..." per attribute, "rec end count=N" last.
#include "sdp_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btm_disc_api.h"
#include "btm_link_api.h"
#include "btu_run.h"
#include "shell_args.h"
#include "sdp_api.h"
#include "sdp_int.h"
#include "sdp_raw.h"
#include "sdp_rawpsm.h"
#include "sdp_text.h"

namespace {

// Set on each command so that sdp_done, btm_done and the print helpers, which take no output
// argument, can reach it. It is kept after the command returns, so the function must stay callable
// until a running search has completed.
SdpShellOut *g_out = nullptr;

using shell::on_btu;

using shell::parse_addr;
using shell::addr_str;
using shell::hexnum;

// The number of digits typed picks the form, not the value: "1101" gives a 2-byte UUID and
// "00001101" a 4-byte one. A bad character returns false with *u untouched; a wrong digit count
// returns false with *u zeroed.
bool parse_uuid(std::string s, tSDP_UUID *u) {
  std::string digits;
  for (char c : s)
    if (c != '-') digits += c;
  // Checked up front because strtoul would stop quietly at the first bad character and return a
  // partial value.
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *u = tSDP_UUID{};
  if (digits.size() == 4) {
    u->len = 2;
    u->uu.uuid16 = static_cast<UINT16>(hexnum(digits));
  } else if (digits.size() == 8) {
    u->len = 4;
    u->uu.uuid32 = static_cast<UINT32>(std::strtoul(digits.c_str(), nullptr, 16));
  } else if (digits.size() == 32) {
    u->len = 16;
    // Bytes are stored in the order typed, most significant first: for "00001101-..." uuid128[2]
    // becomes 0x11 and uuid128[3] 0x01.
    for (int i = 0; i < 16; ++i) u->uu.uuid128[i] = static_cast<UINT8>(hexnum(digits.substr(2 * i, 2)));
  } else {
    return false;
  }
  return true;
}

// ---- The text form of both databases
sdp_text::Elem from_disc(const tSDP_DISC_ATTR *a, int depth) {
  sdp_text::Elem e;
  e.type = SDP_DISC_ATTR_TYPE(a->attr_len_type);
  const UINT16 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
  if (e.type == DATA_ELE_SEQ_DESC_TYPE || e.type == DATA_ELE_ALT_DESC_TYPE) {
    // Bounds the recursion. The attribute itself is depth 0, so lists down to depth 16 are
    // expanded, and one at depth 17 is marked cut and keeps no children.
    if (depth > 16) {
      e.cut = true;
      return e;
    }
    for (const tSDP_DISC_ATTR *s = a->attr_value.p_sub_attr; s != nullptr; s = s->p_next_attr)
      e.children.push_back(from_disc(s, depth + 1));
    return e;
  }
  if (e.type == NULL_DESC_TYPE) return e;
  // A numeric type alone is not enough for the branch below: a 16-byte UUID fails the length test
  // and is copied byte for byte.
  const bool numeric = e.type == UINT_DESC_TYPE || e.type == TWO_COMP_INT_DESC_TYPE || e.type == UUID_DESC_TYPE ||
                       e.type == BOOLEAN_DESC_TYPE;
  // The client keeps 1-, 2- and 4-byte numbers in host order, everything else as received.
  if (numeric && (len == 1 || len == 2 || len == 4)) {
    UINT32 v = len == 1 ? a->attr_value.u8 : len == 2 ? a->attr_value.u16 : a->attr_value.u32;
    // Puts the host-order number back into most-significant-first bytes: 0x1101 with len 2 gives
    // 0x11 at i = 1, then 0x01 at i = 0.
    for (int i = len - 1; i >= 0; --i) e.bytes.push_back(static_cast<UINT8>(v >> (8 * i)));
  } else {
    e.bytes.assign(a->attr_value.array, a->attr_value.array + len);
  }
  return e;
}

void print_attr(UINT16 id, const sdp_text::Elem &e) { g_out("rec attr id=0x%04X value=%s", id, sdp_text::format(e).c_str()); }

// The list is walked twice because the "rec" line carries the attribute count and has to come
// before the attribute lines.
void print_disc_rec(const tSDP_DISC_REC *r, int n) {
  int count = 0;
  for (const tSDP_DISC_ATTR *a = r->p_first_attr; a != nullptr; a = a->p_next_attr) ++count;
  g_out("rec n=%d addr=%s attrs=%d", n, addr_str(r->remote_bd_addr).c_str(), count);
  for (const tSDP_DISC_ATTR *a = r->p_first_attr; a != nullptr; a = a->p_next_attr) print_attr(a->attr_id, from_disc(a, 0));
}

// Local records keep their attributes in a fixed array rather than a list, so the loop is held to
// SDP_MAX_REC_ATTR as well as to the record's own count.
void print_local_rec(const tSDP_RECORD &r, int n) {
  g_out("rec n=%d handle=0x%08X attrs=%u", n, r.record_handle, r.num_attributes);
  for (UINT16 i = 0; i < r.num_attributes && i < SDP_MAX_REC_ATTR; ++i) {
    const tSDP_ATTRIBUTE &a = r.attribute[i];
    print_attr(a.id, sdp_text::from_stored(a.type, a.value_ptr, a.len));
  }
}

// ---- The shell's discovery database and the callbacks
alignas(8) UINT8 g_db_mem[16000];
// One buffer serves sdpsearch, sdpssa and didisc, so each new search takes the place of the
// previous results that sdpdb, sdpfind, sdpproto, dinum and diget read. It starts zeroed, so sdpdb
// before any search finds no first record and prints count=0.
tSDP_DISCOVERY_DB *db() { return reinterpret_cast<tSDP_DISCOVERY_DB *>(g_db_mem); }

// Completion callback shared by sdpsearch, sdpssa and didisc, so the line does not tell which of
// them finished.
void sdp_done(UINT16 status) { g_out("sdp done status=0x%04X", status); }
// The argument is read as a pointer to a 16-bit status; a null one still produces a line, with
// 0xFFFF.
void btm_done(void *p) { g_out("btmdisc done status=0x%04X", p != nullptr ? *static_cast<UINT16 *>(p) : 0xFFFF); }

// An empty text prints as "-", the same mark sdpdi takes for no text, so the output keeps one word
// in each place.
std::string word(const char *s) { return s[0] != 0 ? sdp_text::quote(reinterpret_cast<const UINT8 *>(s), std::strlen(s)) : "-"; }

// Prints the fields whatever the status is. Both callers pass a zeroed record, so whatever the
// call did not fill shows as zeros and "-".
void print_di(const char *tag, tSDP_STATUS st, const tSDP_DI_GET_RECORD &d) {
  g_out("%s status=%u spec=0x%04X vendor=0x%04X source=0x%04X product=0x%04X version=0x%04X primary=%u url=%s desc=%s "
        "doc=%s",
        tag, st, d.spec_id, d.rec.vendor, d.rec.vendor_id_source, d.rec.product, d.rec.version, d.rec.primary_record,
        word(d.rec.client_executable_url).c_str(), word(d.rec.service_description).c_str(),
        word(d.rec.documentation_url).c_str());
}

// For "-" dst is left alone, so the caller must have zeroed it. Longer texts are cut to
// SDP_MAX_DI_TEXT - 1 characters plus the terminator, and dst must have room for that many.
void copy_text(char *dst, const std::string &s) {
  if (s == "-") return;
  std::snprintf(dst, SDP_MAX_DI_TEXT, "%s", s.c_str());
}

}  // namespace

// The result says whether the command was recognised, not whether it worked: bad arguments print
// an error line and still return true. Arguments are parsed here and the stack is called inside
// on_btu; the lambdas fill locals by reference that are printed afterwards, which relies on on_btu
// returning only once the lambda has run.
bool sdp_shell_command(const std::string &cmd, std::istringstream &in, SdpShellOut *out) {
  g_out = out;
  BD_ADDR bda{};
  auto need_addr = [&]() {
    std::string s;
    in >> s;
    if (parse_addr(s, bda)) return true;
    out("error bad address");
    return false;
  };
  // Takes the rest of the line and stops at the first bad UUID. No UUID at all is accepted and
  // leaves the vector empty.
  auto uuids = [&](std::vector<tSDP_UUID> *v) {
    std::string s;
    while (in >> s) {
      tSDP_UUID u;
      if (!parse_uuid(s, &u)) {
        out("error bad uuid %s", s.c_str());
        return false;
      }
      v->push_back(u);
    }
    return true;
  };
  if (cmd == "sdpraw") return sdp_raw_command(in, out);
  if (cmd == "rawpsm" || cmd == "sdpattr") return sdp_rawpsm_command(cmd, in, out);
  if (cmd == "sdpadd") {
    std::string us, name;
    unsigned chan = 0;
    in >> us >> chan;
    // Skipping the blanks first keeps them out of the name, while getline keeps the spaces inside
    // it.
    std::getline(in >> std::ws, name);
    tSDP_UUID u;
    // Only the 32-digit form will do, since the call below reads all 16 bytes of uuid128.
    if (!parse_uuid(us, &u) || u.len != 16) {
      out("error bad uuid %s", us.c_str());
      return true;
    }
    UINT32 h = 0;
    on_btu([&] { h = BTM_AddSDPRecord(u.uu.uuid128, name.c_str(), static_cast<UINT8>(chan)); });
    out("sdpadd handle=0x%08X", h);
  } else if (cmd == "sdpdi") {
    std::string v, src, prod, ver, prim, url, desc, doc;
    in >> v >> src >> prod >> ver >> prim >> url >> desc >> doc;
    tSDP_DI_RECORD r{};
    r.vendor = static_cast<UINT16>(hexnum(v));
    r.vendor_id_source = static_cast<UINT16>(hexnum(src));
    r.product = static_cast<UINT16>(hexnum(prod));
    r.version = static_cast<UINT16>(hexnum(ver));
    r.primary_record = static_cast<BOOLEAN>(hexnum(prim) != 0);
    copy_text(r.client_executable_url, url);
    copy_text(r.service_description, desc);
    copy_text(r.documentation_url, doc);
    UINT32 h = 0;
    tSDP_STATUS st = 0;
    on_btu([&] { st = SDP_SetLocalDiRecord(&r, &h); });
    out("sdpdi status=%u handle=0x%08X", st, h);
  } else if (cmd == "sdpext") {
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = TVB_ExtCreateRecord(); });
    out("sdpext result=%u", ok);
  } else if (cmd == "sdpdel") {
    std::string h;
    in >> h;
    UINT32 r = 0;
    // strtoul gives 0 for an empty string, so "sdpdel" without a handle acts as "sdpdel 0".
    on_btu([&] { r = BTM_DelSDPRecord(static_cast<UINT32>(std::strtoul(h.c_str(), nullptr, 16))); });
    out("sdpdel result=0x%X", r);
  } else if (cmd == "sdplocal") {
    std::string h;
    in >> h;
    const UINT32 want = h.empty() ? 0 : static_cast<UINT32>(std::strtoul(h.c_str(), nullptr, 16));
    // The server's records are read and printed on the BTU task, so no other work on that task can
    // change them halfway through the listing.
    on_btu([&] {
      int n = 0;
      for (UINT16 i = 0; i < sdp_cb.server_db.num_records && i < SDP_MAX_RECORDS; ++i) {
        const tSDP_RECORD &r = sdp_cb.server_db.record[i];
        if (want != 0 && r.record_handle != want) continue;
        print_local_rec(r, ++n);
      }
      out("rec end count=%d", n);
    });
  } else if (cmd == "sdpsearch" || cmd == "sdpssa") {
    if (!need_addr()) return true;
    std::vector<tSDP_UUID> v;
    if (!uuids(&v)) return true;
    BOOLEAN ok = FALSE;
    on_btu([&] {
      // If the database cannot be set up, no request is made and ok stays FALSE, so the command
      // prints started=0 and no completion line follows.
      if (!SDP_InitDiscoveryDb(db(), sizeof(g_db_mem), static_cast<UINT16>(v.size()), v.data(), 0, nullptr)) return;
      ok = cmd == "sdpssa" ? SDP_ServiceSearchAttributeRequest(bda, db(), sdp_done)
                           : SDP_ServiceSearchRequest(bda, db(), sdp_done);
    });
    out("%s started=%u", cmd.c_str(), ok);
  } else if (cmd == "sdpdb") {
    on_btu([&] {
      int n = 0;
      for (const tSDP_DISC_REC *r = db()->p_first_rec; r != nullptr; r = r->p_next_rec) print_disc_rec(r, ++n);
      out("rec end count=%d", n);
    });
  } else if (cmd == "sdpfind" || cmd == "btmfind") {
    std::string s;
    in >> s;
    const UINT16 u = static_cast<UINT16>(hexnum(s));
    on_btu([&] {
      int n = 0;
      // Each record found is passed back in as the point to continue from; null starts the search
      // and a null result ends it. btmfind passes no database, so it does not look in the shell's
      // own.
      for (tSDP_DISC_REC *r = nullptr;;) {
        r = cmd == "btmfind" ? BTM_FindService(u, r) : SDP_FindServiceInDb(db(), u, r);
        if (r == nullptr) break;
        print_disc_rec(r, ++n);
      }
      out("rec end count=%d", n);
    });
  } else if (cmd == "sdpproto") {
    std::string s, p;
    in >> s >> p;
    const UINT16 u = static_cast<UINT16>(hexnum(s)), proto = static_cast<UINT16>(hexnum(p));
    on_btu([&] {
      tSDP_PROTOCOL_ELEM e{};
      tSDP_DISC_REC *r = SDP_FindServiceInDb(db(), u, nullptr);
      // Without a record the protocol lookup is skipped, and the zeroed element prints as zeros
      // beside found=0.
      BOOLEAN found = r != nullptr && SDP_FindProtocolListElemInRec(r, proto, &e);
      out("sdpproto found=%u proto=0x%04X params=%u p1=%u p2=%u", found, e.protocol_uuid, e.num_params, e.params[0],
          e.params[1]);
    });
  } else if (cmd == "sdpcancel") {
    BOOLEAN ok = FALSE;
    // The search to cancel is named by its database, the same pointer the search commands passed.
    on_btu([&] { ok = SDP_CancelServiceSearch(db()); });
    out("sdpcancel result=%u", ok);
  } else if (cmd == "sdpmax") {
    unsigned n = 0;
    in >> n;
    UINT16 r = 0;
    on_btu([&] { r = sdp_set_max_attr_list_size(static_cast<UINT16>(n)); });
    out("sdpmax size=%u", r);
  } else if (cmd == "sdptrace") {
    unsigned l = 0;
    in >> l;
    UINT8 r = 0;
    on_btu([&] { r = SDP_SetTraceLevel(static_cast<UINT8>(l)); });
    out("sdptrace level=%u", r);
  } else if (cmd == "didisc") {
    if (!need_addr()) return true;
    tSDP_STATUS st = 0;
    // Unlike sdpsearch, no SDP_InitDiscoveryDb call comes first; the buffer and its size go
    // straight to this call. Completion shows up as "sdp done".
    on_btu([&] { st = SDP_DiDiscover(bda, db(), sizeof(g_db_mem), sdp_done); });
    out("didisc status=%u", st);
  } else if (cmd == "dinum") {
    UINT8 n = 0;
    on_btu([&] { n = SDP_GetNumDiRecords(db()); });
    out("dinum count=%u", n);
  } else if (cmd == "diget") {
    unsigned i = 0;
    in >> i;
    on_btu([&] {
      tSDP_DI_GET_RECORD d{};
      tSDP_STATUS st = SDP_GetDiRecord(static_cast<UINT8>(i), &d, db());
      print_di("diget", st, d);
    });
  } else if (cmd == "dilocal") {
    std::string h;
    in >> h;
    on_btu([&] {
      UINT32 handle = h.empty() ? 0 : static_cast<UINT32>(std::strtoul(h.c_str(), nullptr, 16));
      tSDP_DI_GET_RECORD d{};
      tSDP_STATUS st = SDP_GetLocalDiRecord(&d, &handle);
      print_di("dilocal", st, d);
    });
  } else if (cmd == "btmdisc") {
    std::string s;
    in >> s;
    std::string as;
    in >> as;
    // The address is optional: a missing one is passed on as null below, and only one that is
    // present but unreadable is an error.
    if (!as.empty() && !parse_addr(as, bda)) {
      out("error bad address");
      return true;
    }
    tSDP_UUID u{};
    const bool with_uuid = s != "-" && parse_uuid(s, &u);
    tBTM_STATUS st = 0;
    on_btu([&] {
      // The parameters must be set before the discovery starts; doing both in one lambda keeps
      // other BTU work from coming between them. With "-" the UUID count is 0.
      BTM_SetDiscoveryParams(with_uuid ? 1 : 0, &u, 0, nullptr);
      st = BTM_StartDiscovery(btm_done, as.empty() ? nullptr : bda);
    });
    out("btmdisc status=%u", st);
  } else {
    // Tells the caller that the command is not one of these, with nothing printed.
    return false;
  }
  return true;
}
