// The stack shell's security commands, over the test security application (sec_app):
//   seclevel orig|term NAME ID LEVEL PSM PROTO CHAN (LEVEL, PSM in hex) | secclr ID |
//   secmode MODE | pairable ALLOW ONLY_PAIRED | bond ADDR [PIN] | bondcancel ADDR |
//   encrypt ADDR | secflags ADDR | secdev ADDR | secpin TEXT|- | secconfirm yes|no |
//   seciocap N|- | secpasskey N|- | secauthorize yes|no|trusted | secsp on|off |
//   secupgrade yes|no | sectrace LEVEL | prototrace LEVEL | seckeys |
//   secserv ID (each record of a service: "secserv id=N psm=0x.... chan=N flags=0x....", then
//   "secserv count=N")
// A PSM given to l2reg or l2ereg that no security command registered gets a record without
// security for both directions, so plain channels keep opening.
#include "sec_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu_run.h"
#include "shell_args.h"
#include "sec_app.h"

namespace {

// Output function of the latest command, kept here because enc_cb and the start closure have no
// access to the caller's parameter.
SecShellOut *g_out = nullptr;
bool g_started = false;

using shell::on_btu;

using shell::parse_addr;
// strtoul yields 0 when there are no digits, so a missing argument or "-" reads as 0. Base 16 also
// accepts a 0x prefix.
unsigned num(const std::string &s, int base) { return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, base)); }

// Reports the outcome of an encrypt request as a line of its own, apart from the status that the
// command prints for the request itself.
void enc_cb(BD_ADDR a, void *, UINT8 result) {
  g_out("sec encrypt addr=%02X:%02X:%02X:%02X:%02X:%02X result=%u", a[0], a[1], a[2], a[3], a[4], a[5], result);
}

// A slot counts only while its in-use flag is set, and a record for either direction is enough.
// Call it on the BTU task, since it walks the device manager's own table.
bool has_record(UINT16 psm) {
  for (auto &r : btm_cb.serv_recs)
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm == psm) return true;
  return false;
}

}  // namespace

// Takes the arguments off the stream into a private one, runs the matching command and returns
// true, also after a bad address, so that no later handler sees the line. Closures capture locals
// by reference and the results are printed right after, so this relies on on_btu returning only
// once the work has run.
bool sec_shell_command(const std::string &cmd, std::istringstream &in, SecShellOut *out) {
  g_out = out;
  if (!g_started) {
    g_started = true;
    // Runs on the first command of any kind, before it is looked at. The closure reads g_out,
    // which therefore has to be set first.
    on_btu([] { sec_app::start(g_out); });
  }
  std::string rest;
  std::getline(in, rest);
  std::istringstream a(rest);
  // getline ran to the end of the stream, so its state flags must be cleared or the next handler's
  // reads would fail. The command word is not in rest: for "l2reg 1001 accept" the next read gives
  // 1001.
  auto put_back = [&] {
    in.clear();
    // The command line goes on to the other commands unread.
    in.str(rest);
    in.seekg(0);
  };
  BD_ADDR bda{};
  // On failure it has already printed the error, so callers just return true.
  auto need_addr = [&]() {
    std::string s;
    a >> s;
    if (parse_addr(s, bda)) return true;
    out("error bad address");
    return false;
  };
  // A reference to the application's own answers, not a copy, which is why the commands below
  // change it inside on_btu.
  sec_app::Answers &ans = sec_app::answers();
  if (cmd == "l2reg" || cmd == "l2ereg") {
    std::string psm_s;
    a >> psm_s;
    UINT16 psm = static_cast<UINT16>(num(psm_s, 16));
    on_btu([&] {
      // An existing record is left alone, so a level set earlier with seclevel survives a later
      // l2reg. The two calls cover the terminating and the originating side.
      if (psm != 0 && !has_record(psm)) {
        BTM_SetSecurityLevel(FALSE, "shell", 0x50, BTM_SEC_NONE, psm, BTM_SEC_PROTO_L2CAP, 0);
        BTM_SetSecurityLevel(TRUE, "shell", 0x50, BTM_SEC_NONE, psm, BTM_SEC_PROTO_L2CAP, 0);
      }
    });
    put_back();
    // False although work was done: the registration itself belongs to a later handler, which
    // needs the line intact.
    return false;
  }
  if (cmd == "seclevel") {
    // LEVEL and PSM are read as words because they are hex, while the stream would read them as
    // decimal. Any direction other than "orig" counts as terminating.
    std::string dir, name, id, level, psm;
    unsigned proto = 0, chan = 0;
    a >> dir >> name >> id >> level >> psm >> proto >> chan;
    BOOLEAN ok = FALSE;
    UINT16 flags = 0;
    on_btu([&] {
      ok = BTM_SetSecurityLevel(dir == "orig", name.c_str(), static_cast<UINT8>(num(id, 10)),
                                static_cast<UINT16>(num(level, 16)), static_cast<UINT16>(num(psm, 16)), proto, chan);
      // Reads the flags back from the table to show what was really stored. With several matches
      // the last one is printed; with none, flags stays 0.
      for (auto &r : btm_cb.serv_recs)
        if ((r.security_flags & BTM_SEC_SERV_IN_USE) && r.psm == num(psm, 16) && r.service_id == num(id, 10))
          flags = r.security_flags;
    });
    out("seclevel ok=%u flags=0x%04X", ok, flags);
  } else if (cmd == "secclr") {
    unsigned id = 0;
    a >> id;
    UINT8 n = 0;
    on_btu([&] { n = BTM_SecClrService(static_cast<UINT8>(id)); });
    out("secclr freed=%u", n);
  } else if (cmd == "secmode") {
    unsigned m = 0;
    a >> m;
    UINT8 now = 0;
    on_btu([&] {
      // Mode 0, or no argument, changes nothing and only prints the current mode.
      if (m != 0) BTM_SetSecurityMode(static_cast<UINT8>(m));
      now = BTM_GetSecurityMode();
    });
    out("secmode mode=%u", now);
  } else if (cmd == "pairable") {
    // These defaults hold when the arguments are absent: a bare "pairable" allows pairing and does
    // not limit it to paired devices.
    unsigned allow = 1, only = 0;
    a >> allow >> only;
    on_btu([&] { BTM_SetPairableMode(static_cast<BOOLEAN>(allow), static_cast<BOOLEAN>(only)); });
    out("pairable allow=%u only_paired=%u", allow, only);
  } else if (cmd == "bond") {
    if (!need_addr()) return true;
    std::string pin;
    a >> pin;
    tBTM_STATUS st = 0;
    on_btu([&] {
      // Without a PIN the call gets length 0 and a null pointer.
      st = BTM_SecBond(bda, static_cast<UINT8>(pin.size()), pin.empty() ? nullptr : reinterpret_cast<const UINT8 *>(pin.data()),
                       nullptr);
    });
    out("bond status=%u", st);
  } else if (cmd == "bondcancel") {
    if (!need_addr()) return true;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SecBondCancel(bda); });
    out("bondcancel status=%u", st);
  } else if (cmd == "encrypt") {
    if (!need_addr()) return true;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetEncryption(bda, enc_cb, nullptr); });
    out("encrypt status=%u", st);
  } else if (cmd == "secflags") {
    if (!need_addr()) return true;
    UINT8 f = 0;
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = BTM_GetSecurityFlags(bda, &f); });
    out("secflags known=%u flags=0x%02X", ok, f);
  } else if (cmd == "secserv") {
    unsigned id = 0;
    a >> id;
    // Prints from inside the closure, as the records may only be walked on the BTU task. The count
    // comes last and so also marks the end of the list.
    on_btu([&] {
      unsigned n = 0;
      for (auto &r : btm_cb.serv_recs) {
        if (!(r.security_flags & BTM_SEC_SERV_IN_USE) || r.service_id != id) continue;
        ++n;
        out("secserv id=%u psm=0x%04X chan=%u flags=0x%04X", id, r.psm, static_cast<unsigned>(r.term_chan_id),
            r.security_flags);
      }
      out("secserv count=%u", n);
    });
  } else if (cmd == "secdev") {
    if (!need_addr()) return true;
    on_btu([&] {
      // The record pointer is used only within this closure and never leaves the BTU task.
      tBTM_SEC_DEV_REC *p = btm_find_dev(bda);
      if (p == nullptr) {
        out("secdev known=0");
        return;
      }
      out("secdev known=1 flags=0x%02X sm4=0x%02X key_type=%u sec_state=%u pairing_state=%s", p->sec_flags, p->sm4,
          p->link_key_type, p->sec_state, btm_pair_state_descr(btm_cb.pairing_state));
    });
  } else if (cmd == "secpin") {
    std::string pin;
    a >> pin;
    if (pin == "-") pin.clear();
    // A Bluetooth PIN has at most 16 bytes; the printed length is the one after this trim.
    if (pin.size() > 16) pin.resize(16);
    on_btu([&] { ans.pin = pin; });
    out("secpin len=%zu", pin.size());
  } else if (cmd == "secconfirm") {
    std::string v;
    a >> v;
    // Only "yes" confirms. secsp and secupgrade work the other way round: there only "off" or "no"
    // turns the answer negative.
    on_btu([&] { ans.confirm = v == "yes"; });
    out("secconfirm %s", v == "yes" ? "yes" : "no");
  } else if (cmd == "seciocap") {
    std::string v;
    a >> v;
    on_btu([&] {
      // "-" withdraws the setting through the flag; the value then becomes 0 but is marked as not
      // set.
      ans.io_cap_set = v != "-";
      ans.io_cap = static_cast<UINT8>(num(v, 10));
    });
    out("seciocap %s", v.c_str());
  } else if (cmd == "secpasskey") {
    std::string v;
    a >> v;
    on_btu([&] {
      // The separate flag is needed because 0 is itself a valid passkey (000000).
      ans.passkey_set = v != "-";
      ans.passkey = num(v, 10);
    });
    out("secpasskey set=%u", v != "-");
  } else if (cmd == "secauthorize") {
    std::string v;
    a >> v;
    on_btu([&] {
      // Any word other than "no" and "trusted" means yes, though the line below echoes the word as
      // typed.
      ans.authorize = v == "no" ? sec_app::Answers::kNo : v == "trusted" ? sec_app::Answers::kTrusted : sec_app::Answers::kYes;
    });
    out("secauthorize %s", v.c_str());
  } else if (cmd == "secsp") {
    std::string v;
    a >> v;
    on_btu([&] {
      ans.sp_slot = v != "off";
      // Called in the same closure as the change, so no other BTU work runs between storing the
      // choice and applying it.
      sec_app::apply();
    });
    out("secsp %s", v == "off" ? "off" : "on");
  } else if (cmd == "secupgrade") {
    std::string v;
    a >> v;
    on_btu([&] { ans.upgrade = v != "no"; });
    out("secupgrade %s", v.c_str());
  } else if (cmd == "sectrace") {
    unsigned l = 0;
    a >> l;
    UINT8 now = 0;
    // The printed level is what the call returned, not the one asked for; prototrace does the
    // same.
    on_btu([&] { now = BTM_SetTraceLevel(static_cast<UINT8>(l)); });
    out("sectrace level=%u", now);
  } else if (cmd == "prototrace") {
    unsigned l = 0;
    a >> l;
    UINT8 now = 0;
    on_btu([&] { now = ZOR_SetProtocolTrace(static_cast<UINT8>(l)); });
    out("prototrace level=%u", now);
  } else if (cmd == "seckeys") {
    int n = 0;
    on_btu([&] { n = sec_app::load_keys(); });
    out("seckeys loaded=%d", n);
  } else {
    put_back();
    return false;
  }
  return true;
}
