// The stack shell's voice-link commands over the device manager (numbers in hex):
//   sco create ADDR [TYPES] | sco listen [ADDR] | sco ind on|off | sco esco on|off |
//   sco answer STATUS [TYPES] | sco change LATENCY TYPES EFFORT | sco types TYPES |
//   sco mode sco|esco [TYPES] | sco remove | sco write LEN | sco info | sco reason | sco pools
// The callbacks print "sco up", "sco down", "sco ind" and "sco esco ..." lines.
#include "sco_shell.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "btm_int.h"
#include "btu_run.h"
#include "shell_args.h"
#include "gki.h"

namespace {

// Set by each command before it registers a callback, so the callbacks can print without a check.
ScoShellOut *g_out = nullptr;

using shell::on_btu;

using shell::addr_str;

using shell::parse_addr;

// Reads one word as hex, with or without 0x. The whole word must be a number: "3F" gives 63, "3G"
// is refused. On failure *v keeps its value, but the word has been consumed, so a later read gets
// the next one.
bool read_hex(std::istream &in, unsigned *v) {
  std::string s;
  if (!(in >> s)) return false;
  char *end = nullptr;
  unsigned long x = std::strtoul(s.c_str(), &end, 16);
  if (end == s.c_str() || *end != 0 || x > 0xFFFFFFFFul) return false;
  *v = static_cast<unsigned>(x);
  return true;
}

void up_cb(UINT16 inx) { g_out("sco up inx=%u handle=0x%04X", inx, BTM_ReadScoHandle(inx)); }
void down_cb(UINT16 inx) { g_out("sco down inx=%u", inx); }
// The address pointer may be null, which prints as "-".
void ind_cb(UINT16 inx) {
  UINT8 *a = BTM_ReadScoBdAddr(inx);
  g_out("sco ind inx=%u addr=%s", inx, a != nullptr ? addr_str(a).c_str() : "-");
}

// The event decides which member of the data is valid, so p is read only for the two events known
// here; others print just their number. A conn_req line is what "sco answer" replies to.
void esco_cb(UINT8 event, tBTM_ESCO_EVT_DATA *p) {
  if (event == BTM_ESCO_CONN_REQ_EVT) {
    const auto &c = p->conn_evt;
    g_out("sco esco conn_req inx=%u addr=%s link_type=%u class=%02X%02X%02X", c.sco_inx, addr_str(c.bd_addr).c_str(),
          c.link_type, c.dev_class[0], c.dev_class[1], c.dev_class[2]);
  } else if (event == BTM_ESCO_CHG_EVT) {
    const auto &c = p->chg_evt;
    g_out("sco esco changed inx=%u status=%u interval=%u window=%u rx=%u tx=%u", c.sco_inx, c.hci_status,
          c.tx_interval, c.retrans_window, c.rx_pkt_len, c.tx_pkt_len);
  } else {
    g_out("sco esco event=%u", event);
  }
}

}  // namespace

// Only create and listen get an index from the device manager. The commands that act on one link
// use index 0, whatever index was printed, so a test should keep its link there.
bool sco_shell_command(const std::string &cmd, std::istream &in, ScoShellOut *out) {
  if (cmd != "sco") return false;
  g_out = out;
  std::string sub, arg;
  in >> sub;
  BD_ADDR a{};
  unsigned v = 0;
  if (sub == "create" || sub == "listen") {
    // The address is optional for listen, but one that is given must parse: a typing error is
    // reported instead of becoming a listen without an address.
    bool have = static_cast<bool>(in >> arg);
    if (have && !parse_addr(arg, a)) {
      out("error bad address");
      return true;
    }
    if (sub == "create" && !have) {
      out("error sco create ADDR [TYPES]");
      return true;
    }
    unsigned types = 0;
    // Only create reads TYPES; listen passes 0, as does a create with none or an unreadable one.
    if (sub == "create" && !read_hex(in, &types)) types = 0;
    tBTM_STATUS st = 0;
    UINT16 inx = 0;
    on_btu([&] {
      // The status covers the request only. The link itself is reported later by up_cb or down_cb.
      st = BTM_CreateSco(have ? a : nullptr, sub == "create", static_cast<UINT16>(types), &inx, up_cb, down_cb);
    });
    out("sco %s status=%u inx=%u", sub.c_str(), st, inx);
  } else if (sub == "ind" || sub == "esco") {
    in >> arg;
    bool on = arg == "on";
    // Stays 0 for "ind", whose setter's result is not used; only "esco" can print another status.
    tBTM_STATUS st = 0;
    on_btu([&] {
      // A null callback unregisters, and any word but "on" counts as off.
      if (sub == "ind") btm_set_sco_ind_cback(on ? ind_cb : nullptr);
      else st = BTM_RegForEScoEvts(0, on ? esco_cb : nullptr);
    });
    out("sco %s %s status=%u", sub.c_str(), on ? "on" : "off", st);
  } else if (sub == "answer") {
    if (!read_hex(in, &v)) {
      out("error sco answer STATUS [TYPES]");
      return true;
    }
    unsigned types = 0;
    bool have_types = read_hex(in, &types);
    on_btu([&] {
      // Works on a copy of the defaults, so only the packet types differ and the stored defaults
      // stay as they are. Without TYPES the copy is not used and null is passed.
      tBTM_ESCO_PARAMS p = btm_cb.sco_cb.def_esco_parms;
      p.packet_types = static_cast<UINT16>(types);
      BTM_EScoConnRsp(0, static_cast<UINT8>(v), have_types ? &p : nullptr);
    });
    out("sco answer status=0x%02X", v);
  } else if (sub == "change") {
    unsigned lat = 0, types = 0, effort = 0;
    // The || reads the words from left to right, so the order here is the order on the command
    // line.
    if (!read_hex(in, &lat) || !read_hex(in, &types) || !read_hex(in, &effort)) {
      out("error sco change LATENCY TYPES EFFORT");
      return true;
    }
    tBTM_STATUS st = 0;
    on_btu([&] {
      tBTM_CHG_ESCO_PARAMS p{static_cast<UINT16>(lat), static_cast<UINT16>(types), static_cast<UINT8>(effort)};
      st = BTM_ChangeEScoLinkParms(0, &p);
    });
    out("sco change status=%u", st);
  } else if (sub == "types") {
    if (!read_hex(in, &v)) {
      out("error sco types TYPES");
      return true;
    }
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetScoPacketTypes(0, static_cast<UINT16>(v)); });
    out("sco types status=%u", st);
  } else if (sub == "mode") {
    in >> arg;
    if (arg != "sco" && arg != "esco") {
      out("error sco mode sco|esco [TYPES]");
      return true;
    }
    bool have_types = read_hex(in, &v);
    tBTM_STATUS st = 0;
    UINT16 def = 0;
    on_btu([&] {
      // As for answer, a copy with only the packet types replaced, passed only when TYPES was
      // given.
      tBTM_ESCO_PARAMS p = btm_cb.sco_cb.def_esco_parms;
      p.packet_types = static_cast<UINT16>(v);
      st = BTM_SetEScoMode(arg == "esco" ? BTM_LINK_TYPE_ESCO : BTM_LINK_TYPE_SCO, have_types ? &p : nullptr);
      // Read back after the call, so the line shows the default types now in force, also when the
      // mode was refused or no TYPES was given.
      def = btm_cb.sco_cb.def_esco_parms.packet_types;
    });
    out("sco mode status=%u types=0x%04X", st, def);
  } else if (sub == "remove") {
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_RemoveSco(0); });
    out("sco remove status=%u", st);
  } else if (sub == "write") {
    // LEN is hex like the other numbers: "sco write 3C" sends 60 octets. The length field of an
    // HCI SCO packet is one octet, hence the limit of 255.
    if (!read_hex(in, &v) || v > 255) {
      out("error sco write LEN");
      return true;
    }
    tBTM_STATUS st = 0;
    on_btu([&] {
      auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      if (p == nullptr) {
        // Set by the shell itself, so running out of buffers shows up as an ordinary status.
        st = BTM_NO_RESOURCES;
        return;
      }
      // Leaves 8 octets free before the data for headers added further down.
      p->offset = 8;
      p->len = static_cast<UINT16>(v);
      std::memset(p->data + p->offset, 0x5A, v);
      st = BTM_WriteScoData(0, p);
      if (st != BTM_SUCCESS && st != BTM_CMD_STARTED) GKI_freebuf(p);  // a refused buffer stays the caller's
    });
    out("sco write status=%u", st);
  } else if (sub == "info") {
    on_btu([&] {
      // Zeroed first, so fields that the read does not fill print as 0 when there is no link to
      // describe.
      tBTM_ESCO_DATA d{};
      tBTM_STATUS st = BTM_ReadEScoLinkParms(0, &d);
      out("sco info status=%u links=%u handle=0x%04X types=0x%04X dev_types=0x%04X link_type=%u interval=%u "
          "window=%u rx=%u tx=%u air=%u",
          st, BTM_GetNumScoLinks(), BTM_ReadScoHandle(0), BTM_ReadScoPacketTypes(0), BTM_ReadDeviceScoPacketTypes(),
          d.link_type, d.tx_interval, d.retrans_window, d.rx_pkt_len, d.tx_pkt_len, d.air_mode);
    });
  } else if (sub == "reason") {
    UINT16 r = 0;
    // Takes no index: the device manager gives one reason, not one per link.
    on_btu([&] { r = BTM_ReadScoDiscReason(); });
    out("sco reason=0x%04X", r);
  } else if (sub == "pools") {
    // Buffers in use per pool, to see SCO packets from the controller given back.
    std::string s;
    on_btu([&] {
      for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) {
        char b[16];
        // Total minus free is the number in use: a pool of 10 with 8 free adds "2". The numbers
        // follow the pool ids from 0, as in "0,2,0".
        std::snprintf(b, sizeof(b), "%s%u", i ? "," : "", GKI_poolcount(i) - GKI_poolfreecount(i));
        s += b;
      }
    });
    out("sco pools used=%s", s.c_str());
  } else {
    out("error unknown sco command %s", sub.c_str());
  }
  // True also after an error line, since the command was "sco" and has been dealt with.
  return true;
}
