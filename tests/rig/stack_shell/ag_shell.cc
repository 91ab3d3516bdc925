// The stack shell's audio gateway commands: the real module under a test application that
// prints a line per event and call-out and answers the AT events it is told to (AT+CIND?
// and kin) with BTA_AgResult.
//   ag enable MODE                          (0 parse, 1 pass-through) -> "ag event ENABLE"
//   ag register SERVICES FEATURES [sec HEX] (hex)  -> "ag event REGISTER handle=H app=1"
//   ag open H ADDR SERVICES [sec HEX]       -> "ag event OPEN handle=H addr=A service=S status=N"
//   ag close H | ag dereg H | ag disable
//   ag audio H open|close                   -> "ag event AUDIO_OPEN handle=H", "ag co audio_state ..."
//   ag result H CODE [num N] [ok N] [err N] [audio H] [state N] [ind ID VALUE] [str TEXT]
//   ag rx H TEXT                            (\r \n escapes; the pass-through call-in)
//   ag slc-ready H
//   ag esco set TX RX LATENCY FORMAT TYPES EFFORT | ag esco reset
//   ag answer EVENT RESULT [ok N] [TEXT]    (the reply to an AT event; "ag answer EVENT -" removes it)
//       AT events: "ag event AT handle=H event=E num=N idx=I str=S"
#include "ag_shell.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "bta_ag_int.h"
#include "shell_args.h"

namespace {

using shell::on_btu;

PortShellOut *g_out = nullptr;

struct Answer {
  UINT8 result;
  UINT8 ok_flag;
  std::string text;
};
std::mutex g_mu;
// The application's replies by AT event: the indicator values for AT+CIND?, the operator
// and the subscriber number queries answered at once.
std::map<UINT8, Answer> g_answers = {
    {BTA_AG_AT_CIND_EVT, {BTA_AG_CIND_RES, 0, "0,0,1,5,0,5,0,0"}},
    {BTA_AG_AT_COPS_EVT, {BTA_AG_COPS_RES, 1, "0,0,\"vex\""}},
    {BTA_AG_AT_CNUM_EVT, {BTA_AG_CNUM_RES, 1, ""}},
    {BTA_AG_AT_CLCC_EVT, {BTA_AG_CLCC_RES, 1, ""}},
};

std::string escape(const UINT8 *p, size_t n) {
  std::string o;
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(p[i]);
    if (c == '\r') {
      o += "\\r";
    } else if (c == '\n') {
      o += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      o += c;
    } else {
      char b[8];
      std::snprintf(b, sizeof(b), "\\x%02X", p[i]);
      o += b;
    }
  }
  return o;
}

void answer(UINT16 handle, UINT8 event) {
  Answer a;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_answers.find(event);
    if (it == g_answers.end()) return;
    a = it->second;
  }
  tBTA_AG_RES_DATA d{};
  std::strncpy(d.str, a.text.c_str(), BTA_AG_AT_MAX_LEN);
  d.ok_flag = a.ok_flag;
  BTA_AgResult(handle, a.result, &d);
}

void cback(tBTA_AG_EVT event, tBTA_AG *p) {
  const unsigned h = p != nullptr ? p->hdr.handle : 0;
  switch (event) {
    case BTA_AG_ENABLE_EVT: g_out("ag event ENABLE"); break;
    case BTA_AG_REGISTER_EVT: g_out("ag event REGISTER handle=%u app=%u", h, p->hdr.app_id); break;
    case BTA_AG_OPEN_EVT:
      g_out("ag event OPEN handle=%u addr=%s service=%u status=%u", h, shell::addr_str(p->open.bd_addr).c_str(),
            p->open.service_id, p->open.status);
      break;
    case BTA_AG_CLOSE_EVT: g_out("ag event CLOSE handle=%u", h); break;
    case BTA_AG_CONN_EVT: g_out("ag event CONN handle=%u features=%u", h, p->conn.peer_feat); break;
    case BTA_AG_AUDIO_OPEN_EVT: g_out("ag event AUDIO_OPEN handle=%u", h); break;
    case BTA_AG_AUDIO_CLOSE_EVT: g_out("ag event AUDIO_CLOSE handle=%u", h); break;
    default:
      g_out("ag event AT handle=%u event=%u num=%u idx=%u str=%s", h, event, p->val.num, p->val.idx,
            escape(reinterpret_cast<const UINT8 *>(p->val.str), strnlen(p->val.str, BTA_AG_AT_MAX_LEN)).c_str());
      answer(static_cast<UINT16>(h), event);
      break;
  }
}

void co_init() { g_out("ag co init"); }
void co_open(UINT16 h, UINT8 s) { g_out("ag co data_open handle=%u service=%u", h, s); }
void co_close(UINT16 h) { g_out("ag co data_close handle=%u", h); }
void co_audio(UINT16 h, UINT8 app, UINT8 st) { g_out("ag co audio_state handle=%u app=%u state=%u", h, app, st); }
void co_tx(UINT16 h, UINT8 *p, UINT16 len) {
  g_out("ag co tx_write handle=%u len=%u text=%s", h, len, escape(p, len).c_str());
}
const tBTA_AG_CO_OPS kCoOps = {co_init, co_open, co_close, co_audio, co_tx};

bool handle_arg(std::istringstream &in, UINT16 *p_h) {
  unsigned h = 0;
  if (!(in >> h) || h == 0 || h > 0xFFFF) {
    g_out("error ag bad handle");
    return false;
  }
  *p_h = static_cast<UINT16>(h);
  return true;
}

void result(std::istringstream &in) {
  UINT16 h = 0;
  unsigned code = 0;
  if (!handle_arg(in, &h) || !(in >> code)) {
    g_out("error ag result needs HANDLE CODE");
    return;
  }
  tBTA_AG_RES_DATA d{};
  std::string key;
  while (in >> key) {
    unsigned v = 0, w = 0;
    if (key == "str") {
      std::strncpy(d.str, shell::unescape_crlf(shell::rest_of_line(in)).c_str(), BTA_AG_AT_MAX_LEN);
      break;
    }
    if (!(in >> v)) break;
    if (key == "num") d.num = static_cast<UINT16>(v);
    if (key == "ok") d.ok_flag = static_cast<UINT8>(v);
    if (key == "err") d.errcode = static_cast<UINT16>(v);
    if (key == "audio") d.audio_handle = static_cast<UINT16>(v);
    if (key == "state") d.state = static_cast<BOOLEAN>(v != 0);
    if (key == "ind" && in >> w) {
      d.ind.id = static_cast<UINT16>(v);
      d.ind.value = static_cast<UINT16>(w);
    }
  }
  on_btu([&] { BTA_AgResult(h, static_cast<tBTA_AG_RES>(code), &d); });
  g_out("ag result handle=%u code=%u", h, code);
}

}  // namespace

bool ag_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "ag") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  UINT16 h = 0;
  if (sub == "enable") {
    unsigned mode = 0;
    in >> mode;
    bta_ag_co_set_ops(&kCoOps);
    on_btu([mode] { BTA_AgEnable(static_cast<UINT8>(mode), cback); });
    out("ag enable mode=%u", mode);
  } else if (sub == "register") {
    std::string services, features, key, sec = "36";
    in >> services >> features;
    if (in >> key && key == "sec") in >> sec;
    const UINT32 s = shell::hexnum(services), f = shell::hexnum(features);
    const UINT8 m = static_cast<UINT8>(shell::hexnum(sec));
    on_btu([s, f, m] {
      const char *names[2] = {"Voice gateway", "Handsfree gateway"};
      BTA_AgRegister(s, m, f, names, 1);
    });
    out("ag register services=0x%X features=0x%X", s, f);
  } else if (sub == "open") {
    std::string addr, services, key, sec = "36";
    BD_ADDR a;
    if (!handle_arg(in, &h) || !(in >> addr >> services) || !shell::parse_addr(addr, a)) {
      out("error ag open needs HANDLE ADDR SERVICES");
      return true;
    }
    if (in >> key && key == "sec") in >> sec;
    const UINT32 s = shell::hexnum(services);
    const UINT8 m = static_cast<UINT8>(shell::hexnum(sec));
    on_btu([&] { BTA_AgOpen(h, a, m, s); });
    out("ag open handle=%u", h);
  } else if (sub == "close" || sub == "dereg" || sub == "slc-ready") {
    if (!handle_arg(in, &h)) return true;
    on_btu([&] {
      if (sub == "close") BTA_AgClose(h);
      if (sub == "dereg") BTA_AgDeregister(h);
      if (sub == "slc-ready") bta_ag_ci_slc_ready(h);
    });
    out("ag %s handle=%u", sub.c_str(), h);
  } else if (sub == "disable") {
    on_btu([] { BTA_AgDisable(); });
    out("ag disable");
  } else if (sub == "audio") {
    std::string how;
    if (!handle_arg(in, &h) || !(in >> how) || (how != "open" && how != "close")) {
      out("error ag audio needs HANDLE open|close");
      return true;
    }
    on_btu([&] {
      if (how == "open") {
        BTA_AgAudioOpen(h);
      } else {
        BTA_AgAudioClose(h);
      }
    });
    out("ag audio handle=%u %s", h, how.c_str());
  } else if (sub == "result") {
    result(in);
  } else if (sub == "rx") {
    if (!handle_arg(in, &h)) return true;
    const std::string text = shell::unescape_crlf(shell::rest_of_line(in));
    if (text.size() > BTA_AG_AT_MAX_LEN) {
      out("error ag rx text too long");
      return true;
    }
    on_btu([&] { bta_ag_ci_rx_write(h, text.data(), static_cast<UINT16>(text.size())); });
    out("ag rx handle=%u len=%u", h, static_cast<unsigned>(text.size()));
  } else if (sub == "esco") {
    std::string how;
    in >> how;
    if (how == "reset") {
      on_btu([] { bta_ag_set_esco_param(FALSE, nullptr); });
      out("ag esco reset");
      return true;
    }
    unsigned tx = 0, rx = 0, lat = 0, fmt = 0, types = 0, effort = 0;
    std::string t_fmt, t_types;
    if (how != "set" || !(in >> tx >> rx >> lat >> t_fmt >> t_types >> effort)) {
      out("error ag esco set TX RX LATENCY FORMAT TYPES EFFORT | reset");
      return true;
    }
    fmt = shell::hexnum(t_fmt);
    types = shell::hexnum(t_types);
    const tBTM_ESCO_PARAMS p = {tx, rx, static_cast<UINT16>(lat), static_cast<UINT16>(fmt), static_cast<UINT16>(types),
                                static_cast<UINT8>(effort)};
    on_btu([&] { bta_ag_set_esco_param(TRUE, &p); });
    out("ag esco set types=0x%04X", types);
  } else if (sub == "answer") {
    unsigned event = 0;
    std::string res;
    if (!(in >> event >> res)) {
      out("error ag answer needs EVENT RESULT");
      return true;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    if (res == "-") {
      g_answers.erase(static_cast<UINT8>(event));
      out("ag answer event=%u removed", event);
      return true;
    }
    Answer a{static_cast<UINT8>(std::strtoul(res.c_str(), nullptr, 10)), 0, ""};
    std::string word;
    if (in >> word && word == "ok") {
      unsigned ok = 0;
      in >> ok;
      a.ok_flag = static_cast<UINT8>(ok);
      word.clear();
    }
    std::string rest;
    std::getline(in, rest);
    a.text = shell::unescape_crlf(word + rest);
    while (!a.text.empty() && a.text[0] == ' ') a.text.erase(0, 1);
    g_answers[static_cast<UINT8>(event)] = a;
    out("ag answer event=%u result=%u", event, a.result);
  } else {
    out("error ag unknown %s", sub.c_str());
  }
  return true;
}
