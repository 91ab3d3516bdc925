// vexctl: a command-line framework client of vexd's socket protocol.
//
// Commands run in the order given; see usage(). `vexctl shell` (or vexctl alone on a terminal)
// holds one connection and takes the same commands line by line, printing what arrives between
// them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>

#include "dtun_ids.h"
#include "fw_client.h"
#include "properties.h"
#include "vexctl_ag.h"
#include "vexctl_dm.h"
#include "vexctl_fts.h"
#include "vexctl_opp.h"
#include "vexctl_hciutils.h"
#include "vexctl_hh.h"
#include "vexctl_av.h"
#include "vexctl_bts.h"
#include "vexctl_pr.h"
#include "vexctl_dg.h"
#include "vexctl_shell.h"
#include "vexif_msg.h"

namespace {

// Runs a list of commands, taken from argv or from shell lines, over control connections to a
// daemon, one per subsystem. run() matches each word to a built-in command or to another module's
// verb table, and verb_conn() finds or opens the connection for a verb. Incoming messages go
// through take_message(), which prints them and lets framework_answer() reply; cmd_wait() and the
// shell's poll loop both use it. Connections, time-out and answer settings are file-level state
// that outlasts a command, so the order of commands matters.
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitLost = 4;
constexpr int kExitTimeout = 5;
constexpr int kExitFailed = 6;   // the daemon reported a failure status
constexpr int kExitKeyFile = 7;  // a key could not be written to the key file
constexpr int kSignalWaitMs = 60000;

void usage(FILE *out = stderr) {
  std::fprintf(out,
               "usage: vexctl [-t MS] COMMAND [ARGS]... [COMMAND [ARGS]...]...\n"
               "       vexctl [-t MS] shell   (also vexctl alone on a terminal)\n"
               "  shell                 attach DTUN once and take these commands line by line (from a\n"
               "                        terminal with editing, history, help [VERB] and Tab completion,\n"
               "                        or from standard input); what arrives prints between them\n"
               "  attach SUB            connect and register to subsystem SUB (name or id); earlier\n"
               "                        connections of other subsystems stay\n"
               "  unregister SUB        ask to unregister SUB on the last attached connection\n"
               "  send MSG [HEX]...     send control message MSG (name or number) with HEX parameters\n"
               "  sub SUB               subsystem field of the following sends (default: the attached one)\n"
               "  raw HEX...            send bytes as they are on the control connection\n"
               "  call METHOD [HEX]...  tunnel method call (id or name) with HEX parameters\n"
               "  wait MSG [N]          print messages until MSG (name, number or 'any') came N times\n"
               "  wait SIGNAL [FIELD=VALUE]... [N]\n"
               "                        print messages until the device-manager SIGNAL (AUTH_COMP, ...)\n"
               "                        with these fields came N times (at most 60 s unless -t)\n"
               "  monitor               print every message until the connection ends\n"
               "  framework [pin=PIN|pin=refuse] [ssp=accept|refuse] [authorize=accept|refuse]\n"
               "            [ops=accept|refuse]\n"
               "                        answer PIN_REQ, SSP_CFM_REQ, AUTHORIZE_REQ (this once) and\n"
               "                        OPS_ACCESS_REQUEST while messages are read\n"
               "  keys FILE             write the link key of each bonding to FILE (mode 0600)\n"
               "  pcm FILE|-            write raw PCM (44.1 kHz stereo s16le) to the socket of the last\n"
               "                        AV_EVENT open (under PLATFORM_ROOT; without one /data/inc_data_path),\n"
               "                        closing it at the end\n"
               "  data-connect PORT     connect to the daemon's data listener PORT (or SUB:SUBPORT)\n"
               "  data-listen PORT      listen on PORT (or SUB:SUBPORT) and accept the daemon's connection\n"
               "                        (data commands move bytes between the channel and stdin/stdout;\n"
               "                        SIGUSR1 pauses and resumes reading the channel)\n"
               "  -t MS                 time-out of the following waits (default: none, 60 s for signals)\n"
               "device-manager verbs (attach DTUN, or DM for the last two, when not attached):\n");
  auto list = [out](const std::vector<vexctl::Verb> &verbs) {
    for (const auto &v : verbs) {
      std::string words = std::string(v.name) + " " + v.args;
      // The left column is 22 wide. Words of 21 characters still leave one space before the help
      // text; from 22 on, the help moves to a line of its own, indented by an empty column.
      if (words.size() < 22)
        std::fprintf(out, "  %-22s%s\n", words.c_str(), v.help);
      else
        std::fprintf(out, "  %s\n  %-22s%s\n", words.c_str(), "", v.help);
    }
  };
  list(vexctl::verbs());
  std::fprintf(out, "FTP server verbs (attach FTPS when not attached; events print as FTPS NAME field=...):\n");
  for (const auto &v : vexctl::fts_verbs()) {
    const std::string words = std::string(v.name) + " " + v.args;
    if (words.size() < 22) std::fprintf(out, "  %-22s%s\n", words.c_str(), v.help);
    else std::fprintf(out, "  %s\n  %-22s%s\n", words.c_str(), "", v.help);
  }
  std::fprintf(out, "object push verbs (attach DTUN when not attached):\n");
  list(vexctl_opp::verbs());
  std::fprintf(out, "audio gateway, SCO and SIM access verbs (attach AG, SCO or SAPS when not attached):\n");
  for (const auto &v : vexctl::ag_verbs()) {
    const std::string words = std::string(v.name) + " " + v.args;
    // One argument list serves both formats. The short one uses the words and the help and ignores
    // the third argument; the long one prints the words, an empty padded column and then the help.
    std::fprintf(out, words.size() < 22 ? "  %-22s%s\n" : "  %s\n  %-22s%s\n", words.c_str(),
                 words.size() < 22 ? v.help : "", v.help);
  }
  std::fprintf(out, "RFCOMM socket verbs (attach BTS when not attached; events print as BTS lines):\n");
  for (const auto &v : vexctl::bts_verbs())
    std::fprintf(out, "  %s %s\n  %-22s%s\n", v.name, v.args, "", v.help);
  std::fprintf(out, "DUN and SPP verbs (attach DUN or SPP when not attached; events print as DUN/SPP lines):\n");
  for (const auto &v : vexctl::dg_verbs()) std::fprintf(out, "  %s %s\n  %-22s%s\n", v.name, v.args, "", v.help);
  std::fprintf(out,
               "ADDR is 11:22:33:44:55:66; CLASS, MODE and the other numbers are decimal or 0x hex.\n"
               "HEX may be one word or several (11223344 or 11 22 33 44); it ends at the next\n"
               "command word. vexctl talks to vexd's framework socket (abstract name\n"
               "zelk.bt.vexif.9000) in the current network namespace.\n"
               "exit: 0 done, 2 usage, 3 registration refused, 4 connection lost, 5 time-out,\n"
               "6 a failure status in the signal waited for, 7 key file not written\n");
  std::fputs(vexctl::glue_help().c_str(), out);
  std::fputs(vexctl::hci_help().c_str(), out);
  std::fputs(vexctl_pr::help().c_str(), out);
}

bool is_command(const char *s) {
  // The words run() handles itself; the verbs are looked up in their tables below. take_hex() ends
  // a hex list at a word found here, so a command added to run() but not here would be reported as
  // bad hex when it follows send, raw or call.
  static constexpr const char *kCommands[] = {"attach", "unregister", "send", "sub", "raw",
                                              "call", "wait", "monitor", "data-connect",
                                              "data-listen", "-t", "framework", "keys", "pcm"};
  for (const char *c : kCommands)
    if (std::strcmp(s, c) == 0) return true;
  return vexctl::find_verb(s) != nullptr || vexctl::find_fts_verb(s) != nullptr || vexctl::is_glue_verb(s) ||
         vexctl::is_hci_verb(s) || vexctl::find_ag_verb(s) != nullptr || vexctl::find_bts_verb(s) != nullptr ||
         vexctl_pr::is_verb(s) || vexctl::find_dg_verb(s) != nullptr;
}

// Takes the hex words after argv[*i]: every following argument that is hex and no
// command word, joined. FALSE when a word looks like neither (a typing error).
bool take_hex(int argc, char **argv, int *i, std::string *bytes) {
  // On success *i rests on the last hex word taken, and the loop in run() steps past it. For `send
  // X 11 22 wait Y` with *i at X, 11 and 22 are joined and *i ends at 22. No hex word at all gives
  // an empty string and still succeeds.
  bytes->clear();
  while (*i + 1 < argc && !is_command(argv[*i + 1])) {
    std::string part;
    if (!fw_parse_hex(argv[*i + 1], &part)) {
      std::fprintf(stderr, "vexctl: %s is neither hex nor a command\n", argv[*i + 1]);
      return false;
    }
    *bytes += part;
    ++*i;
  }
  return true;
}

int ctrl_fd = -1;  // the last attached connection: send, raw and the data commands use it
int attached_sub = -1;
// Set by the sub command and kept across later attaches. While it is -1, send uses attached_sub; a
// name that is not found puts it back to -1.
int send_sub = -1;
// In milliseconds; a negative value means no limit, except that cmd_wait() then bounds a wait for
// a signal by kSignalWaitMs.
int timeout_ms = -1;
volatile sig_atomic_t read_paused = 0;
// One receive buffer shared by take_message() and pump(); the next read overwrites it, so whatever
// must outlast a message is copied out first.
std::unique_ptr<fw_msg> msg(new fw_msg);

// Every attached connection (one per subsystem: the server binds a connection to one).
struct Conn {
  int sub;
  int fd;
};
// Kept in the order of attaching, with at most one entry per subsystem. drop_conn() relies on the
// order when it falls back to the last entry.
std::vector<Conn> conns;

// Framework mode: how PIN and confirmation requests are answered while signals are read.
enum class Answer { kNone, kAccept, kRefuse };
// kNone in one of these answers means the request is printed but gets no reply.
Answer pin_answer = Answer::kNone;
std::string pin_text;
Answer ssp_answer = Answer::kNone;
Answer ops_answer = Answer::kNone;
Answer authorize_answer = Answer::kNone;
// Empty until the keys command names a file; until then no key is stored.
std::string key_file;

// The signal also interrupts a poll that is waiting in pump(), which then goes round again and
// sees the new value.
void on_usr1(int) { read_paused = !read_paused; }

// *v is set only when s is a whole number: a word after `wait` is the next verb, not a count.
bool parse_num(const char *s, long *v) {
  // Base 0 takes 0x10 as 16 and 010 as octal 8. errno is cleared first because strtol reports
  // overflow through it alone.
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0') return false;
  *v = n;
  return true;
}

// Ids beyond the name table are accepted by attach as plain numbers, so they are shown as numbers.
std::string sub_label(int sub) {
  return sub <= VEXIF_SUBSYSTEM_MAX ? vexif_sub_name(sub) : std::to_string(sub);
}

int parse_msg_id(const char *s) {
  long v;
  // A word that is a number never reaches the name lookup, and one outside 16 bits is refused. Id
  // 0 can be given as a number, but from the lookup 0 means an unknown name.
  if (parse_num(s, &v)) return (v >= 0 && v <= 0xFFFF) ? static_cast<int>(v) : -1;
  uint16_t id = vexif_msg_id_by_name(s);
  return id != 0 ? id : -1;
}

// Takes a plain port from 1 to 65535, or SUB:SUBPORT, where SUBPORT is added to the subsystem's
// base port: a base of 100 with subport 2 gives 102. Returns -1 for an unknown name, a missing
// colon, a bad number or a subsystem without a base port.
int parse_port(const char *s) {
  long v;
  if (parse_num(s, &v)) return (v > 0 && v < 65536) ? static_cast<int>(v) : -1;
  const char *colon = std::strchr(s, ':');
  if (colon == nullptr) return -1;
  std::string sub(s, colon - s);
  int id = vexif_sub_by_name(sub.c_str());
  if (id < 0 || !parse_num(colon + 1, &v) || v < 0) return -1;
  int base = vexif_port_base(id);
  return base == VEXIF_PORT_INVALID ? -1 : base + static_cast<int>(v);
}

int conn_of(int sub) {
  for (const auto &c : conns)
    if (c.sub == sub) return c.fd;
  return -1;
}

bool in_shell = false;               // the shell: a failing command ends the line, not vexctl
volatile sig_atomic_t interrupted = 0;  // SIGINT in the shell: the running wait ends

// Sets just a flag; the poll that SIGINT interrupts returns EINTR, and cmd_wait() or shell() then
// looks at the flag.
void on_int(int) { interrupted = 1; }

// Connects and registers to sub; a connection of the same subsystem is replaced.
int attach(int sub) {
  // The shell keeps its connection: a new one would race the old one's close for the slot.
  if (in_shell && conn_of(sub) >= 0) {
    std::printf("REGISTER %s: attached already\n", sub_label(sub).c_str());
    std::fflush(stdout);
    // Making the existing connection current again gives a repeated attach the same effect on
    // later send, raw and call commands as a fresh one.
    ctrl_fd = conn_of(sub);
    attached_sub = sub;
    return 0;
  }
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    if (it->sub == sub) {
      ::close(it->fd);
      // Without this, a failed reconnect below would leave ctrl_fd naming a closed descriptor, and
      // that number could later belong to something else.
      if (ctrl_fd == it->fd) ctrl_fd = -1;
      conns.erase(it);
      break;
    }
  }
  int fd = fw_ctrl_connect();
  if (fd < 0) {
    // Saved at once, because the printf before the second use may change errno.
    const int e = errno;
    std::printf("REGISTER %s failed: cannot connect to %s.%d (%s)\n", sub_label(sub).c_str(), VEXIF_SOCKET_BASE_NAME,
                VEXIF_CTRL_PORT, std::strerror(e));
    // An abstract socket name is seen only in the network namespace it was bound in.
    if (e == ECONNREFUSED || e == ENOENT)
      std::printf("  vexd must run in this network namespace; for a daemon in a namespace of its own:\n"
                  "  nsenter -t VEXD_PID -n vexctl ...\n");
    std::fflush(stdout);
    return kExitLost;
  }
  uint16_t status = 0;
  if (fw_register(fd, static_cast<uint16_t>(sub), &status, timeout_ms) != 0) {
    std::printf("REGISTER %s refused: connection closed without reply\n", sub_label(sub).c_str());
    ::close(fd);
    return kExitRefused;
  }
  if (status == VEXIF_REG_BUSY) {
    std::printf("REGISTER %s status %u: another client holds %s (it takes one client at a time)\n",
                sub_label(sub).c_str(), status, sub_label(sub).c_str());
  } else {
    std::printf("REGISTER %s status %u\n", sub_label(sub).c_str(), status);
  }
  std::fflush(stdout);
  // The descriptor belongs to this function until it enters conns, so each refusal closes it here.
  // Only a status of 0 gives the connection a place in the table.
  if (status != 0) {
    ::close(fd);
    return kExitRefused;
  }
  conns.push_back({sub, fd});
  ctrl_fd = fd;
  attached_sub = sub;
  return 0;
}

// A connection the server ended leaves the table (the shell goes on without it).
void drop_conn(int fd) {
  // The break matters as well as the match: erase makes the iterator invalid. The descriptor is
  // closed even when it is not in the table.
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    if (it->fd == fd) {
      conns.erase(it);
      break;
    }
  }
  ::close(fd);
  if (ctrl_fd == fd) {
    // The most recently attached connection that is left becomes the current one, so send and raw
    // can go on; with none left, both fields return to -1.
    ctrl_fd = conns.empty() ? -1 : conns.back().fd;
    attached_sub = conns.empty() ? -1 : conns.back().sub;
  }
}

// The connection a verb goes out on: the subsystem's own, attached now when there is none.
int verb_conn(int sub, int *fd) {
  *fd = conn_of(sub);
  // An existing connection is used without becoming the current one. A new one goes through
  // attach() and therefore also becomes the target of later send, raw and call commands.
  if (*fd >= 0) return 0;
  int r = attach(sub);
  *fd = conn_of(sub);
  return r;
}

// The connection of tunnel calls: DTUN's, else the last attached one.
int tunnel_fd() {
  // Framework answers use this, so they reach the DTUN connection even after another subsystem was
  // attached later.
  int fd = conn_of(SUB_DTUN);
  return fd >= 0 ? fd : ctrl_fd;
}

// Prints one message as an RX line, followed by the lines the verb modules decode from it; a
// module that has nothing to say gives an empty string. The output stream is a parameter because
// pump() keeps standard output for the channel's own bytes and sends messages to standard error.
void print_msg(FILE *out, const fw_msg &m) {
  uint16_t id, n;
  const uint8_t *p;
  // A PIN or key echoed back (the socket-server rig answers a call with its own bytes)
  // is not shown.
  if (fw_parse_signal(m, &id, &p, &n) && (id == DTUN_METHOD_DM_PIN_REPLY || id == DTUN_METHOD_DM_ADD_DEV)) {
    std::fprintf(out, "RX MSG %s (0x%04x) sub %s len %u SIGNAL %s (%u) len %u (withheld)\n", dump_msg_id(m.id),
                 m.id, m.has_sub ? vexif_sub_name(m.sub) : "-", m.len, dtun_id_name(id), id, n);
  } else {
    // For these messages the line shows the id and the length but leaves out the parameter bytes
    // that fw_format_msg() would otherwise format.
    if (m.has_sub && vexctl::ag_bytes_withheld(m.sub, m.id))
      std::fprintf(out, "RX MSG %s (0x%04x) sub %s len %u (withheld)\n", dump_msg_id(m.id), m.id,
                   vexif_sub_name(m.sub), m.len);
    else
      std::fprintf(out, "RX %s\n", fw_format_msg(m).c_str());
    if (m.has_sub) {
      const std::string ev = vexctl::ag_event_line(m.sub, m.id, m.params, m.plen);
      if (!ev.empty()) std::fprintf(out, "EVT %s\n", ev.c_str());
    }
    const std::string bts = m.has_sub && m.sub == SUB_BTS ? vexctl::bts_event_line(m.id, m.params, m.plen) : "";
    if (!bts.empty()) std::fprintf(out, "%s\n", bts.c_str());
    const std::string dg = m.has_sub ? vexctl::dg_event_line(m.sub, m.id, m.params, m.plen) : "";
    if (!dg.empty()) std::fprintf(out, "%s\n", dg.c_str());
  }
  if (std::string l = vexctl::glue_msg_line(m.id, m.has_sub ? m.sub : 0, m.params, m.plen); !l.empty())
    std::fprintf(out, "%s\n", l.c_str());
  if (std::string l = vexctl::hci_msg_line(m.id, m.has_sub ? m.sub : 0, m.params, m.plen); !l.empty())
    std::fprintf(out, "%s\n", l.c_str());
  if (std::string l = vexctl_pr::msg_line(m.id, m.has_sub ? m.sub : 0, m.params, m.plen); !l.empty())
    std::fprintf(out, "%s\n", l.c_str());
  std::fflush(out);
}

// A HID host, FM or FM transmitter verb: its arguments checked first, then each message on
// its subsystem's own connection.
int glue_verb(int argc, char **argv, int *i) {
  // The whole list of messages is built before the first is sent, so a wrong argument neither
  // attaches nor sends. The messages of one verb may go to different subsystems, each on its own
  // connection; when one fails, those before it have already gone out.
  std::vector<vexctl::GlueMsg> out;
  std::string err;
  // The pass-through's and the printing and picture-push verbs build the same way.
  const char *verb = argv[*i];
  // The index is passed by pointer so that the builder can consume the verb's own arguments, since
  // run() does not count them for these verbs.
  const bool ok = vexctl::is_hci_verb(verb)  ? vexctl::build_hci_verb(argc, argv, i, &out, &err)
                  : vexctl_pr::is_verb(verb) ? vexctl_pr::build_verb(argc, argv, i, &out, &err)
                                             : vexctl::build_glue_verb(argc, argv, i, &out, &err);
  if (!ok) {
    std::fprintf(stderr, "vexctl: %s\n", err.c_str());
    return kExitUsage;
  }
  for (const auto &g : out) {
    int fd;
    if (int r = verb_conn(g.sub, &fd)) return r;
    if (fw_send(fd, g.id, static_cast<uint16_t>(g.sub), g.params.data(), g.params.size()) != 0) return kExitLost;
  }
  return 0;
}

long now_ms() {
  // The monotonic clock keeps a deadline in place when the system time is changed.
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// What a read of messages waits for: a message id (-1 any, -2 none: monitor), or a DM
// signal with field filters, count times.
struct WaitFor {
  // Received ids are 16 bits wide and never negative, so -2 matches nothing. A signal wait and
  // monitor both leave it at -2, which keeps a signal from being counted twice.
  int msg_id = -2;
  int sig_id = -1;
  std::vector<std::pair<std::string, std::string>> filters;
  long count = 1;
};

int call(int fd, uint16_t id, const std::vector<uint8_t> &p) {
  // A missing connection counts as a usage error, as the command line attached nothing to answer
  // on. The length goes out in 16 bits, so p must stay below 65536 bytes.
  if (fd < 0) return kExitUsage;
  return fw_tunnel_call(fd, id, p.data(), static_cast<uint16_t>(p.size())) == 0 ? 0 : kExitLost;
}

// Framework mode: answers a PIN or confirmation request, and stores a key.
int framework_answer(const vexctl::Signal &s, const uint8_t *params) {
  // The caller passes only signals that are not marked short, which the fixed reads from params
  // below depend on. The text is made for every signal but is used just by the branches whose
  // signal starts with an address.
  const std::string addr = vexctl::addr_text(params);  // PIN_REQ and SSP_CFM_REQ start with it
  if (s.id == DTUN_SIG_DM_PIN_REQ && pin_answer != Answer::kNone) {
    std::vector<uint8_t> p(params, params + 6);
    // Starts as a refusal, which carries the six address bytes alone. Accepting switches the
    // method and appends a length byte and the PIN: four digits give 6 + 1 + 4 = 11 bytes. The
    // printed line shows the length and never the PIN.
    uint16_t method = DTUN_METHOD_DM_PIN_NEG_REPLY;
    if (pin_answer == Answer::kAccept) {
      method = DTUN_METHOD_DM_PIN_REPLY;
      p.push_back(static_cast<uint8_t>(pin_text.size()));
      p.insert(p.end(), pin_text.begin(), pin_text.end());
      std::printf("ANSWER PIN_REQ addr=%s pin len=%zu\n", addr.c_str(), pin_text.size());
    } else {
      std::printf("ANSWER PIN_REQ addr=%s refused\n", addr.c_str());
    }
    std::fflush(stdout);
    return call(tunnel_fd(), method, p);
  }
  if (s.id == DTUN_SIG_DM_SSP_CFM_REQ && ssp_answer != Answer::kNone) {
    std::vector<uint8_t> p(params, params + 6);
    // The seventh byte is the decision, 1 to accept and 0 to refuse; the line below prints it back
    // from p[6].
    p.push_back(ssp_answer == Answer::kAccept ? 1 : 0);
    std::printf("ANSWER SSP_CFM_REQ addr=%s accept=%u\n", addr.c_str(), p[6]);
    std::fflush(stdout);
    return call(tunnel_fd(), DTUN_METHOD_DM_SSP_CONFIRM_REPLY, p);
  }
  if (s.id == DTUN_SIG_DM_AUTHORIZE_REQ && authorize_answer != Answer::kNone) {
    // Granted this once (1) or refused (2): a framework mode never trusts a peer for good.
    const std::string *svc = vexctl::field(s, "service");
    // The reply is eight bytes: the address in 0 to 5, the service in 6, read back from the
    // signal's decoded field, and the response in 7.
    std::vector<uint8_t> p(params, params + 6);
    p.push_back(static_cast<uint8_t>(std::stoul(*svc)));
    p.push_back(authorize_answer == Answer::kAccept ? 1 : 2);
    std::printf("ANSWER AUTHORIZE_REQ addr=%s service=%s response=%u\n", addr.c_str(), svc->c_str(), p[7]);
    std::fflush(stdout);
    return call(tunnel_fd(), DTUN_METHOD_DM_AUTHORIZE_RSP, p);
  }
  if (s.id == DTUN_SIG_OPS_ACCESS_REQUEST && ops_answer != Answer::kNone) {
    const bool allow = ops_answer == Answer::kAccept;
    std::printf("ANSWER OPS_ACCESS_REQUEST %s\n", allow ? "allow" : "forbid");
    std::fflush(stdout);
    return call(tunnel_fd(), DTUN_METHOD_OP_GRANT_ACCESS, vexctl_opp::grant_params(s, allow));
  }
  // This goes by the signal's content rather than its id: it must carry a key and report no
  // failure. Nothing is stored unless the keys command came earlier.
  if (s.has_key && s.failed.empty() && !key_file.empty()) {
    std::string err;
    if (!vexctl::store_key(key_file, s.key, &err)) {
      std::fprintf(stderr, "vexctl: key not stored: %s\n", err.c_str());
      // A status of its own ends the running wait, so that a script does not go on as if the key
      // had been saved.
      return kExitKeyFile;
    }
    std::printf("KEY stored addr=%s key_type=%u file=%s\n", vexctl::addr_text(s.key.addr).c_str(), s.key.type,
                key_file.c_str());
    std::fflush(stdout);
  }
  return 0;
}

std::vector<std::string> peers;  // addresses seen in signals, for the shell's completion

// The shell's terminal: a line printed while the prompt waits goes above it.
bool tty_prompt = false;
void before_print() {
  // Returns to the first column and erases the prompt with whatever has been typed, so the message
  // takes its place. after_print() must follow to draw both again below it.
  if (tty_prompt) std::fputs("\r\033[K", stdout);
}
void after_print() {
  // The flush comes first so that the message reaches the terminal before the prompt is redrawn.
  std::fflush(stdout);
  if (tty_prompt) rl_forced_update_display();
}

// What one message read from a connection was.
struct Taken {
  // The message id is filled in for signals too, since they travel inside an ordinary message. The
  // signal itself means something only while is_sig is true.
  uint16_t msg_id = 0;
  bool is_sig = false;
  vexctl::Signal sig;
};

// Reads one message from fd, prints it and gives the framework's answer. 0, kExitLost when
// the connection ended (it leaves the table), or the answer's failure.
int take_message(int fd, Taken *t) {
  // Without a time limit, this waits until a whole message has come; callers poll first. Any
  // result but 1 counts as the end of the connection, which drop_conn() then closes, so the caller
  // must not use fd again.
  if (fw_read_msg(fd, msg.get(), -1) != 1) {
    before_print();
    std::printf("CLOSED control connection ended\n");
    after_print();
    drop_conn(fd);
    return kExitLost;
  }
  t->msg_id = msg->id;
  uint16_t id, n;
  const uint8_t *params;
  // Only device-manager signals are decoded here. Other tunnel signals and plain messages fall
  // through to print_msg() and are not answered.
  if (fw_parse_signal(*msg, &id, &params, &n) && vexctl::is_dm_signal(id)) {
    t->is_sig = true;
    t->sig = vexctl::read_signal(id, params, n);
    before_print();
    std::printf("%s\n", vexctl::signal_line(t->sig).c_str());
    // Between commands nothing else would say why a status failed (a wait prints FAILED).
    const std::string hint = vexctl::failure_hint(t->sig);
    if (in_shell && !hint.empty()) std::printf("  %s=%s: %s\n", t->sig.failed.c_str(),
                                              vexctl::field(t->sig, t->sig.failed)->c_str(), hint.c_str());
    after_print();
    // Each address is kept once, however often it shows up, so completion offers no duplicates.
    if (const std::string *a = vexctl::field(t->sig, "addr"))
      if (std::find(peers.begin(), peers.end(), *a) == peers.end()) peers.push_back(*a);
    // A signal too short for its fields is printed but neither answered nor searched for a key.
    if (!t->sig.is_short) {
      before_print();
      int a = framework_answer(t->sig, params);
      after_print();
      if (a != 0) return a;
    }
    return 0;
  }
  t->is_sig = false;
  before_print();
  // The decoded event line comes before the RX line, which is printed for these messages as well.
  if (msg->has_sub && msg->sub == SUB_FTPS && vexctl::is_fts_event(msg->id))
    std::printf("%s\n", vexctl::fts_event_line(msg->id, msg->params, msg->plen).c_str());
  print_msg(stdout, *msg);
  after_print();
  return 0;
}

// Reads the messages of every connection until w is met (or the time-out).
int cmd_wait(const WaitFor &w) {
  if (conns.empty() && ctrl_fd < 0) {
    std::fprintf(stderr, "vexctl: wait and monitor need an attach before them\n");
    return kExitUsage;
  }
  // An explicit -t wins over the built-in bound: a signal wait without -t ends after 60000 ms,
  // while a wait for a message id without -t has no limit.
  int bound = timeout_ms;
  if (bound < 0 && w.sig_id >= 0) bound = kSignalWaitMs;  // a signal wait always ends
  // The deadline covers the whole wait, not each message. With -t 5000, a message arriving after 3
  // s leaves 2 s for the next.
  const long deadline = bound < 0 ? 0 : now_ms() + bound;
  long seen = 0;
  // Clears a Ctrl-C left from before, which would otherwise end this wait at its first interrupted
  // poll.
  interrupted = 0;
  while (seen < w.count) {
    std::vector<pollfd> p;
    for (const auto &c : conns) p.push_back({c.fd, POLLIN, 0});
    if (p.empty() && ctrl_fd >= 0) p.push_back({ctrl_fd, POLLIN, 0});
    if (p.empty()) return kExitLost;  // every connection ended (the shell goes on)
    int left = -1;
    if (bound >= 0) left = static_cast<int>(std::max(0L, deadline - now_ms()));
    int r = ::poll(p.data(), p.size(), left);
    if (r < 0 && errno == EINTR) {
      // Only a Ctrl-C in the shell ends the wait, with the time-out status. Another signal, such
      // as SIGUSR1, just resumes it with the time that is left.
      if (in_shell && interrupted) {
        std::printf("wait interrupted\n");
        std::fflush(stdout);
        return kExitTimeout;
      }
      continue;
    }
    if (r == 0) {
      std::fprintf(stderr, "vexctl: time-out\n");
      return kExitTimeout;
    }
    if (r < 0) return kExitLost;
    for (const auto &pf : p) {
      // One message at a time: what follows the one that ends the wait is for the next command.
      if (seen >= w.count) break;
      if ((pf.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Taken t;
      int a = take_message(pf.fd, &t);
      // A lost connection or a failed answer ends the wait at once, even when other connections
      // still have messages to read.
      if (a != 0) return a;
      if (t.is_sig) {
        const vexctl::Signal &s = t.sig;
        if (w.sig_id == s.id && !s.is_short && vexctl::matches(s, w.filters)) {
          ++seen;
          // A failure status ends the wait as failed unless one of the filters names that same
          // field. Such a filter says which value the caller expects, so a match on it counts as a
          // normal hit.
          bool expected = false;
          for (const auto &f : w.filters) expected = expected || f.first == s.failed;
          if (!s.failed.empty() && !expected) {
            const std::string hint = vexctl::failure_hint(s);
            std::printf("FAILED %s %s=%s%s%s\n", s.name.c_str(), s.failed.c_str(), vexctl::field(s, s.failed)->c_str(),
                        hint.empty() ? "" : ": ", hint.c_str());
            std::fflush(stdout);
            return kExitFailed;
          }
        }
      }
      // A signal has an outer message id too, so `wait any` counts signals, and a wait for the
      // message that carries them counts each one.
      if (w.msg_id == -1 || t.msg_id == w.msg_id) ++seen;
    }
  }
  return 0;
}

// A write to a pipe or terminal may take only part of the data, so this repeats until all n bytes
// are out. An interrupted write is tried again; any other failure gives false.
bool write_all_fd(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Moves bytes between stdin/stdout and the data channel until the channel ends.
int pump(int dfd) {
  ::fcntl(dfd, F_SETFL, ::fcntl(dfd, F_GETFL) | O_NONBLOCK);
  // Holds one chunk read from standard input; out_off and out_len mark the part not yet sent. If
  // 3000 of 10000 bytes go out, out_off is 3000 and out_len 7000. The channel is non-blocking so
  // that a full send buffer does not stop reception.
  std::vector<char> out_buf(1 << 16);
  size_t out_len = 0, out_off = 0;
  bool in_eof = false, wr_shut = false;
  std::vector<char> rx(1 << 16);
  for (;;) {
    pollfd p[3];
    int n = 0;
    // The slots in p shift from pass to pass, so these remember where each descriptor went; -1
    // means it is not polled this time.
    int i_in = -1, i_d = -1, i_c = -1;
    // More input is read only once the last chunk has gone out, so a slow channel holds back
    // whoever feeds standard input instead of filling memory.
    if (!in_eof && out_len == 0) {
      p[n] = {STDIN_FILENO, POLLIN, 0};
      i_in = n++;
    }
    short dev = 0;
    // While paused, received bytes stay in the socket, so a daemon that keeps sending meets a full
    // buffer. Sending is not affected.
    if (!read_paused) dev |= POLLIN;
    if (out_len > 0) dev |= POLLOUT;
    p[n] = {dfd, dev, 0};
    i_d = n++;
    if (ctrl_fd >= 0) {
      // Watched along with the data, so that messages keep being printed and the loss of the
      // daemon's control connection ends the transfer.
      p[n] = {ctrl_fd, POLLIN, 0};
      i_c = n++;
    }
    int r = ::poll(p, n, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 1;
    if (i_in >= 0 && (p[i_in].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(STDIN_FILENO, out_buf.data(), out_buf.size());
      if (got < 0 && errno == EINTR) continue;
      // A read error on standard input is treated like its end: no more is read, and the sending
      // side is shut down below.
      if (got <= 0) {
        in_eof = true;
      } else {
        out_len = static_cast<size_t>(got);
        out_off = 0;
      }
    }
    // A chunk read just above waits for the next pass, because POLLOUT was not asked for while the
    // buffer was empty.
    if (out_len > 0 && (p[i_d].revents & POLLOUT)) {
      ssize_t w = ::send(dfd, out_buf.data() + out_off, out_len, MSG_NOSIGNAL);
      if (w > 0) {
        out_off += static_cast<size_t>(w);
        out_len -= static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "vexctl: data channel send failed: %s\n", std::strerror(errno));
        return kExitLost;
      }
    }
    // Half-closes the channel, but only after the last chunk has gone out; an earlier shutdown
    // would cut it off. Reception continues until the other side ends. The flag makes this happen
    // once.
    if (in_eof && out_len == 0 && !wr_shut) {
      ::shutdown(dfd, SHUT_WR);
      wr_shut = true;
    }
    if (!read_paused && (p[i_d].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::recv(dfd, rx.data(), rx.size(), 0);
      // An end and a real error both finish the transfer with status 0. EAGAIN and EINTR mean
      // nothing was received, and the loop goes on.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "DATA channel closed\n");
        return 0;
      }
      if (got > 0 && !write_all_fd(STDOUT_FILENO, rx.data(), static_cast<size_t>(got))) return 1;
    }
    if (i_c >= 0 && (p[i_c].revents & (POLLIN | POLLHUP | POLLERR))) {
      int rr = fw_read_msg(ctrl_fd, msg.get(), -1);
      if (rr != 1) {
        std::fprintf(stderr, "CLOSED control connection ended\n");
        return kExitLost;
      }
      print_msg(stderr, *msg);
    }
  }
}

// Runs the commands argv[first..]; the status of the first that fails, else 0.
int run(int argc, char **argv, int first) {
  // Every branch that goes on leaves i on the last word it used, and the loop steps to the next
  // command. A failure returns at once, so the commands after it do not run; connections stay in
  // conns for the shell's next line.
  for (int i = first; i < argc; ++i) {
    std::string cmd = argv[i];
    auto need = [&](int n) {
      // Tests just the count of remaining words: with argc 3 and the command at index 2, needing
      // one argument gives 2 + 1 < 3, which is false. A following command word would still pass as
      // an argument.
      if (i + n < argc) return true;
      std::fprintf(stderr, "vexctl: %s needs %d argument(s)\n", cmd.c_str(), n);
      if (in_shell) std::fputs(vexctl::help_line(cmd).c_str(), stderr);
      else usage();
      return false;
    };
    if (cmd == "-t") {
      if (!need(1)) return kExitUsage;
      long v;
      if (!parse_num(argv[++i], &v)) return kExitUsage;
      // Holds for all later commands, in the shell for later lines too. A negative number such as
      // -1 removes the limit again.
      timeout_ms = static_cast<int>(v);
    } else if (cmd == "attach") {
      if (!need(1)) return kExitUsage;
      // The name is tried first. A number from 0 to 65535 is taken when there is no such name, so
      // subsystems without a name can be tried too.
      int sub = vexif_sub_by_name(argv[++i]);
      long v;
      if (sub < 0 && parse_num(argv[i], &v) && v >= 0 && v <= 0xFFFF) sub = static_cast<int>(v);
      if (sub < 0) {
        std::fprintf(stderr, "vexctl: unknown subsystem %s; the subsystems: %s\n", argv[i],
                     vexctl::subsystem_names().c_str());
        return kExitUsage;
      }
      int r = attach(sub);
      if (r != 0) return r;
    } else if (cmd == "unregister") {
      if (!need(1)) return kExitUsage;
      int sub = vexif_sub_by_name(argv[++i]);
      long v;
      if (sub < 0 && parse_num(argv[i], &v) && v >= 0 && v <= 0xFFFF) sub = static_cast<int>(v);
      if (sub < 0) {
        std::fprintf(stderr, "vexctl: unknown subsystem %s; the subsystems: %s\n", argv[i],
                     vexctl::subsystem_names().c_str());
        return kExitUsage;
      }
      if (ctrl_fd < 0) {
        std::fprintf(stderr, "vexctl: unregister needs an attach before it\n");
        return kExitUsage;
      }
      // The subsystem's own connection when it is attached, else the last attached one
      // (a request the server is to refuse).
      const int fd = conn_of(sub) >= 0 ? conn_of(sub) : ctrl_fd;
      uint16_t status = 0;
      if (fw_unregister(fd, static_cast<uint16_t>(sub), &status, timeout_ms) != 0) {
        std::printf("CLOSED control connection ended\n");
        return kExitLost;
      }
      std::printf("UNREGISTER %s status %u\n", sub_label(sub).c_str(), status);
      std::fflush(stdout);
      if (status == 0) drop_conn(fd);  // the server has freed the slot and closed the connection
    } else if (cmd == "sub") {
      if (!need(1)) return kExitUsage;
      send_sub = vexif_sub_by_name(argv[++i]);
      if (send_sub < 0) {
        std::fprintf(stderr, "vexctl: unknown subsystem %s; the subsystems: %s\n", argv[i],
                     vexctl::subsystem_names().c_str());
        return kExitUsage;
      }
    } else if (cmd == "send") {
      if (!need(1)) return kExitUsage;
      int id = parse_msg_id(argv[++i]);
      if (id < 0) {
        std::fprintf(stderr, "vexctl: unknown message %s\n", argv[i]);
        return kExitUsage;
      }
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      // The sub command changes only the subsystem field of the message. The message still goes
      // out on the last attached connection, which allows a field that does not belong to it.
      int sub = send_sub >= 0 ? send_sub : attached_sub;
      if (ctrl_fd < 0 || sub < 0) {
        std::fprintf(stderr, "vexctl: send needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_send(ctrl_fd, static_cast<uint16_t>(id), static_cast<uint16_t>(sub),
                  reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != 0)
        return kExitLost;
    } else if (cmd == "raw") {
      if (!need(1)) return kExitUsage;
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      if (ctrl_fd < 0) {
        std::fprintf(stderr, "vexctl: raw needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_send_raw(ctrl_fd, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != 0)
        return kExitLost;
    } else if (cmd == "call") {
      if (!need(1)) return kExitUsage;
      long v;
      // Unlike the verbs, this uses the last attached connection even when that is not DTUN's.
      int id = parse_num(argv[++i], &v) ? static_cast<int>(v) : dtun_id_by_name(argv[i]);
      if (id < 0 || id > 0xFFFF) {
        std::fprintf(stderr, "vexctl: unknown method %s\n", argv[i]);
        return kExitUsage;
      }
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      if (ctrl_fd < 0) {
        std::fprintf(stderr, "vexctl: call needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_tunnel_call(ctrl_fd, static_cast<uint16_t>(id), reinterpret_cast<const uint8_t *>(bytes.data()),
                         static_cast<uint16_t>(bytes.size())) != 0)
        return kExitLost;
    } else if (cmd == "wait") {
      if (!need(1)) return kExitUsage;
      std::string what = argv[++i];
      WaitFor w;
      // Message names are tried before signal names, so a word known as both waits for the
      // message.
      w.msg_id = what == "any" ? -1 : parse_msg_id(what.c_str());
      if (w.msg_id < 0 && what != "any") {
        w.msg_id = -2;
        w.sig_id = vexctl::signal_id_by_name(what);
        if (w.sig_id < 0) {
          std::fprintf(stderr, "vexctl: unknown message or signal %s\n", what.c_str());
          return kExitUsage;
        }
        // Filters are taken for signals only. Each is split at its first '=', so a value may hold
        // more of them: name=a=b asks for the value a=b.
        while (i + 1 < argc && std::strchr(argv[i + 1], '=') != nullptr) {
          std::string f = argv[++i];
          size_t eq = f.find('=');
          w.filters.emplace_back(f.substr(0, eq), f.substr(eq + 1));
        }
      }
      // A next word that is no number leaves the count at 1 and is run as the following command. A
      // count of 0 ends the wait without reading anything.
      if (i + 1 < argc && parse_num(argv[i + 1], &w.count)) ++i;
      int r = cmd_wait(w);
      if (r != 0) return r;
    } else if (cmd == "monitor") {
      if (in_shell) {
        std::fprintf(stderr, "vexctl: the shell prints every message as it comes; monitor is for the command line\n");
        return kExitUsage;
      }
      WaitFor w;
      // The default ids match no message and this count is out of reach, so monitor goes on until
      // the connection ends, an answer fails or the -t time runs out.
      w.count = 1L << 62;
      return cmd_wait(w);
    } else if (cmd == "framework") {
      // framework [pin=PIN|pin=refuse] [ssp=accept|refuse] [authorize=accept|refuse] [ops=accept|refuse]
      while (i + 1 < argc && std::strchr(argv[i + 1], '=') != nullptr) {
        // Each word changes one setting and leaves the others as they were, so a second framework
        // command may adjust a single answer. Words before a bad one have already taken effect.
        std::string f = argv[++i];
        // Tested before the general pin= form, so the word refuse cannot itself be used as a PIN.
        if (f == "pin=refuse") {
          pin_answer = Answer::kRefuse;
        } else if (f.rfind("pin=", 0) == 0 && f.size() > 4 && f.size() <= 4 + 16) {
          pin_answer = Answer::kAccept;
          pin_text = f.substr(4);
        } else if (f == "ssp=accept" || f == "ssp=refuse") {
          ssp_answer = f == "ssp=accept" ? Answer::kAccept : Answer::kRefuse;
        } else if (f == "authorize=accept" || f == "authorize=refuse") {
          authorize_answer = f == "authorize=accept" ? Answer::kAccept : Answer::kRefuse;
        } else if (f == "ops=accept" || f == "ops=refuse") {
          ops_answer = f == "ops=accept" ? Answer::kAccept : Answer::kRefuse;
        } else {
          std::fprintf(stderr, "vexctl: framework takes pin=PIN (1 to 16 characters), pin=refuse, "
                               "ssp=accept, ssp=refuse, authorize=accept, authorize=refuse, ops=accept or ops=refuse\n");
          return kExitUsage;
        }
      }
    } else if (cmd == "pcm") {
      if (!need(1)) return kExitUsage;
      size_t n = 0;
      std::string err;
      // A session that saw no open signal takes the path every open names.
      const std::string path = vexctl::last_pcm_path().empty() ? "/data/inc_data_path" : vexctl::last_pcm_path();
      if (vexctl::last_pcm_path().empty())
        std::fprintf(stderr, "vexctl: pcm: no AV_EVENT open seen in this session; writing to %s\n", path.c_str());
      if (vexctl::write_pcm(argv[++i], path, &n, &err) != 0) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitLost;
      }
      std::printf("PCM %zu bytes written to %s, closed\n", n, path.c_str());
      std::fflush(stdout);
    } else if (cmd == "keys") {
      if (!need(1)) return kExitUsage;
      // Only notes the name. The file is written when a signal with a key arrives, so keys must
      // come before the wait that reads it.
      key_file = argv[++i];
    } else if (vexctl::is_glue_verb(cmd) || vexctl::is_hci_verb(cmd) || vexctl_pr::is_verb(cmd)) {
      if (int r = glue_verb(argc, argv, &i)) return r;
    } else if (const vexctl::BtsVerb *bv = vexctl::find_bts_verb(cmd)) {
      if (!need(bv->argc)) return kExitUsage;
      std::vector<uint8_t> params;
      std::string err;
      // need() has made sure these words exist. The parameters are built before verb_conn(), so a
      // wrong argument opens no connection.
      if (!vexctl::bts_params(*bv, std::vector<std::string>(argv + i + 1, argv + i + 1 + bv->argc), &params, &err)) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitUsage;
      }
      i += bv->argc;
      int fd;
      if (int r = verb_conn(SUB_BTS, &fd); r != 0) return r;
      if (fw_send(fd, bv->msg, SUB_BTS, params.data(), params.size()) != 0) return kExitLost;
    } else if (const vexctl::DgVerb *dv = vexctl::find_dg_verb(cmd)) {
      if (!need(dv->argc)) return kExitUsage;
      std::vector<uint8_t> params;
      std::string err;
      if (!vexctl::dg_params(*dv, std::vector<std::string>(argv + i + 1, argv + i + 1 + dv->argc), &params, &err)) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitUsage;
      }
      i += dv->argc;
      int fd;
      if (int r = verb_conn(dv->sub, &fd); r != 0) return r;
      if (fw_send(fd, dv->msg, dv->sub, params.data(), params.size()) != 0) return kExitLost;
    } else if (const vexctl::Verb *v = vexctl::find_verb(cmd)) {
      if (!need(v->argc)) return kExitUsage;
      std::vector<std::string> args(argv + i + 1, argv + i + 1 + v->argc);
      i += v->argc;
      // Arguments first: a typing error attaches nothing.
      std::vector<vexctl::KeyEntry> keys;
      std::vector<uint8_t> params;
      std::string err;
      // For this method the argument names a source of keys that may hold several entries, so the
      // parameters are built later, one set per key.
      bool ok = v->method == DTUN_METHOD_DM_ADD_DEV ? vexctl::load_keys(args[0], &keys, &err)
                                                    : vexctl::build_params(*v, args, &params, &err);
      if (!ok) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitUsage;
      }
      int fd;
      // A method of 0 marks a verb sent as a plain DM command on DM's own connection; the others
      // are tunnel calls and need DTUN.
      int r = verb_conn(v->method != 0 ? SUB_DTUN : SUB_DM, &fd);
      if (r != 0) return r;
      if (v->method == DTUN_METHOD_DM_ADD_DEV) {
        for (const auto &k : keys) {
          std::printf("CALL add-dev addr=%s key_type=%u\n", vexctl::addr_text(k.addr).c_str(), k.type);
          std::fflush(stdout);
          // One call goes out per key. The first that fails ends the command, with the earlier
          // keys already sent.
          if ((r = call(fd, v->method, vexctl::add_dev_params(k))) != 0) return r;
        }
        continue;
      }
      if (v->method != 0) {
        r = call(fd, v->method, params);
        // These methods have no answer: say so, rather than leave the line silent.
        if (r == 0 && (v->method == DTUN_METHOD_DM_SET_MODE || v->method == DTUN_METHOD_DM_SET_NAME)) {
          std::printf("CALL %s %s sent; vexd answers this method with no signal\n", v->name,
                      v->method == DTUN_METHOD_DM_SET_NAME ? ("\"" + args[0] + "\"").c_str() : args[0].c_str());
          std::fflush(stdout);
        }
      } else {
        r = fw_send(fd, VEXIF_DM_CMD, SUB_DM, params.data(), params.size()) == 0 ? 0 : kExitLost;
      }
      if (r != 0) return r;
    } else if (const vexctl::FtsVerb *f = vexctl::find_fts_verb(cmd)) {
      if (!need(f->argc)) return kExitUsage;
      std::vector<std::string> args(argv + i + 1, argv + i + 1 + f->argc);
      i += f->argc;
      std::vector<uint8_t> params;
      std::string err;
      if (!vexctl::build_fts_params(*f, args, &params, &err)) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitUsage;
      }
      // A message id of 0 marks the verb that sets a property locally; it needs no connection and
      // sends nothing.
      if (f->msg == 0) {
        const bool ok = property_set(vexctl::kFtsRootProperty, args[0].c_str()) == 0;
        std::printf("SET %s=%s%s\n", vexctl::kFtsRootProperty, args[0].c_str(), ok ? "" : " failed");
        std::fflush(stdout);
        if (!ok) return kExitUsage;
        continue;
      }
      int fd;
      int r = verb_conn(SUB_FTPS, &fd);
      if (r != 0) return r;
      if (fw_send(fd, f->msg, SUB_FTPS, params.data(), params.size()) != 0) return kExitLost;
    } else if (const vexctl::AgVerb *av = vexctl::find_ag_verb(cmd)) {
      if (!need(av->argc)) return kExitUsage;
      std::vector<std::string> args(argv + i + 1, argv + i + 1 + av->argc);
      i += av->argc;
      std::vector<uint8_t> params;
      std::string err;
      if (!vexctl::build_ag_params(*av, args, &params, &err)) {
        std::fprintf(stderr, "vexctl: %s\n", err.c_str());
        return kExitUsage;
      }
      int fd;
      if (int r = verb_conn(av->sub, &fd); r != 0) return r;
      if (fw_send(fd, av->msg_id, static_cast<uint16_t>(av->sub), params.data(), params.size()) != 0) return kExitLost;
    } else if (cmd == "data-connect" || cmd == "data-listen") {
      if (!need(1)) return kExitUsage;
      // In the shell, standard input carries the command lines themselves, which the transfer
      // would swallow.
      if (in_shell) {
        std::fprintf(stderr, "vexctl: %s moves standard input and output: run it on the command line\n",
                     cmd.c_str());
        return kExitUsage;
      }
      int port = parse_port(argv[++i]);
      if (port < 0) return kExitUsage;
      int dfd;
      if (cmd == "data-connect") {
        dfd = fw_data_connect(port);
        if (dfd < 0) {
          std::fprintf(stderr, "vexctl: connect to port %d failed: %s\n", port, std::strerror(errno));
          return 1;
        }
      } else {
        int lfd = fw_data_listen(port);
        if (lfd < 0) {
          std::fprintf(stderr, "vexctl: listen on port %d failed: %s\n", port, std::strerror(errno));
          return 1;
        }
        std::fprintf(stderr, "LISTENING %d\n", port);
        // Takes one connection, after which the listening socket is closed, so a second one finds
        // nobody.
        dfd = fw_data_accept(lfd, timeout_ms);
        ::close(lfd);
        if (dfd < 0) {
          std::fprintf(stderr, "vexctl: no connection on port %d\n", port);
          return kExitTimeout;
        }
      }
      std::fprintf(stderr, "DATA connected port %d\n", port);
      // The transfer is the last thing run() does: its status is returned directly, and commands
      // after it on the line are not reached.
      return pump(dfd);
    } else if (in_shell && cmd == "help") {
      if (i + 1 < argc) {
        std::string line = vexctl::help_line(argv[++i]);
        if (line.empty()) {
          std::fprintf(stderr, "vexctl: no command or verb %s (help lists them)\n", argv[i]);
          return kExitUsage;
        }
        std::fputs(line.c_str(), stdout);
      } else {
        std::fputs(vexctl::shell_help().c_str(), stdout);
        std::fputs(vexctl::glue_help().c_str(), stdout);
        std::fputs(vexctl::hci_help().c_str(), stdout);
        std::fputs(vexctl_pr::help().c_str(), stdout);
      }
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "vexctl: unknown command %s\n", cmd.c_str());
      if (in_shell) std::fprintf(stderr, "  help lists the commands and verbs\n");
      else usage();
      return kExitUsage;
    }
  }
  return 0;
}

// ---- The shell

constexpr size_t kMaxLine = 4096;
const char kPrompt[] = "vexctl> ";

// Filled by on_tty_line() or read_stdin_lines() and emptied by shell(). Queuing keeps commands out
// of the line editor's callback, so shell() can take the prompt away before they run.
std::vector<std::string> pending_lines;  // whole lines not run yet
bool input_ended = false;

int run_line(const std::string &line) {
  std::vector<std::string> words;
  std::string err;
  if (!vexctl::split_line(line, &words, &err)) {
    std::fprintf(stderr, "vexctl: %s\n", err.c_str());
    return kExitUsage;
  }
  if (words.empty()) return 0;
  // These end the shell only when they stand alone on the line.
  if (words.size() == 1 && (words[0] == "quit" || words[0] == "exit")) {
    input_ended = true;
    return 0;
  }
  // Mirrors main()'s argv, with the program name in slot 0, hence the start at 1 below. The
  // pointers lead into words, which must not change until run() returns; the closing null is not
  // counted in argc.
  std::vector<char *> argv{const_cast<char *>("vexctl")};
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int r = run(static_cast<int>(words.size() + 1), argv.data(), 1);
  std::fflush(stdout);
  std::fflush(stderr);
  return r;
}

// ---- The terminal: libedit in callback mode, so that messages print while the prompt waits.

// A line that gives a PIN: the pin verb with its arguments, or framework pin=PIN.
bool holds_pin(const std::string &line) {
  std::vector<std::string> words;
  std::string err;
  if (!vexctl::split_line(line, &words, &err)) return true;  // not read: kept out
  for (size_t i = 0; i < words.size(); ++i) {
    // `help pin` only asks for the help text, so that line may go into the history.
    if (words[i] == "pin" && i > 0 && words[i - 1] == "help") continue;
    if (words[i] == "pin" || (words[i].rfind("pin=", 0) == 0 && words[i] != "pin=refuse")) return true;
  }
  return false;
}

void on_tty_line(char *line) {
  // The editor passes null for the end of input, such as Ctrl-D on an empty line.
  if (line == nullptr) {
    input_ended = true;
    return;
  }
  // A PIN stays out of the history, where the up arrow would show it again.
  if (line[0] != '\0' && !holds_pin(line)) add_history(line);
  // Copied into the queue, because the line was allocated by the editor and is freed here.
  pending_lines.emplace_back(line);
  std::free(line);
}

std::vector<std::string> completion_words;
// The library calls this with state 0 for the first match and again until it returns null. It
// frees the strings itself, which is why each is a strdup copy.
char *completion_next(const char *, int state) {
  static size_t at = 0;
  if (state == 0) at = 0;
  return at < completion_words.size() ? ::strdup(completion_words[at++].c_str()) : nullptr;
}
char **complete(const char *text, int start, int) {
  rl_attempted_completion_over = 1;  // never file names
  std::vector<std::string> before;
  std::string err;
  // start is where the word under completion begins, so before receives the words left of it, from
  // which the module judges what may follow.
  vexctl::split_line(std::string(rl_line_buffer, static_cast<size_t>(start)), &before, &err);
  completion_words = vexctl::completions(before, text, peers);
  if (completion_words.empty()) return nullptr;
  return rl_completion_matches(text, completion_next);
}

// ---- Standard input that is no terminal: lines read as they come, without a prompt.
std::string in_buf;
bool line_too_long = false;
// Takes what one read gives and cuts it at newlines. An unfinished line stays in in_buf for the
// next call.
void read_stdin_lines() {
  char b[1024];
  ssize_t n = ::read(STDIN_FILENO, b, sizeof(b));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // A last line without a newline still runs, unless it had grown too long.
    if (!in_buf.empty() && !line_too_long) pending_lines.push_back(in_buf);
    in_buf.clear();
    input_ended = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (b[i] == '\n') {
      if (line_too_long) std::fprintf(stderr, "vexctl: a line longer than %zu bytes is skipped\n", kMaxLine);
      else pending_lines.push_back(in_buf);
      in_buf.clear();
      // Skipping ends with the newline, so the next line is read normally.
      line_too_long = false;
    } else if (in_buf.size() < kMaxLine) {
      // A line of exactly 4096 bytes still fits. One byte more sets the flag, and the rest up to
      // the newline is dropped, so a cut-off command is never run.
      in_buf.push_back(b[i]);
    } else {
      line_too_long = true;
    }
  }
}

// Unregisters what the shell holds, so that the next client finds the slots free.
void detach_all() {
  while (!conns.empty()) {
    // A copy, because drop_conn() erases the entry while its values are still needed.
    const Conn c = conns.back();
    uint16_t status = 0;
    // Waits at most 2000 ms for each connection, whatever -t says, so a silent daemon cannot hold
    // up the exit for long. The entry is dropped with or without a reply, which makes the loop
    // end.
    if (fw_unregister(c.fd, static_cast<uint16_t>(c.sub), &status, 2000) == 0) {
      std::printf("UNREGISTER %s status %u\n", sub_label(c.sub).c_str(), status);
      std::fflush(stdout);
    }
    drop_conn(c.fd);
  }
}

int shell() {
  in_shell = true;
  struct sigaction sa {};
  sa.sa_handler = on_int;  // no SA_RESTART: a wait's poll ends
  sigaction(SIGINT, &sa, nullptr);
  // Runs before tty_prompt is set, so its output is not mixed with prompt redrawing. When it fails
  // the shell does not start, and its status becomes the exit status.
  int last = attach(SUB_DTUN);
  if (last != 0) return last;
  // Both ends must be terminals. With piped input or output the shell reads plain lines and prints
  // no prompt.
  tty_prompt = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (tty_prompt) {
    std::printf("vexctl shell: help lists the commands, Tab completes, Ctrl-D or quit ends it\n");
    std::fflush(stdout);
    rl_attempted_completion_function = complete;
    rl_callback_handler_install(kPrompt, on_tty_line);
  }
  while (!input_ended) {
    std::vector<pollfd> p{{STDIN_FILENO, POLLIN, 0}};
    for (const auto &c : conns) p.push_back({c.fd, POLLIN, 0});
    int r = ::poll(p.data(), p.size(), -1);
    if (r < 0 && errno == EINTR) {
      if (interrupted && tty_prompt) {  // Ctrl-C at the prompt drops the line typed
        // Cleared here so that the same Ctrl-C is not acted on again at the next interrupted poll.
        interrupted = 0;
        rl_replace_line("", 0);
        std::fputs("\n", stdout);
        rl_forced_update_display();
      } else if (interrupted) {
        break;  // a script's shell ends, detaching
      }
      continue;
    }
    if (r < 0) break;
    // Entry 0 is standard input. p holds copies of the descriptors, so a connection that
    // take_message() drops from conns does not disturb this loop.
    for (size_t k = 1; k < p.size(); ++k) {
      if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Taken t;
      // The result is ignored: a lost connection or a failed answer has been reported and does not
      // end the shell.
      take_message(p[k].fd, &t);
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Handles the input that is ready; once a line is complete, the library calls on_tty_line(),
      // which queues it.
      if (tty_prompt) rl_callback_read_char();
      else read_stdin_lines();
    }
    // Lines run with the prompt away: their output is not drawn over.
    const bool ran = !pending_lines.empty();
    if (ran && tty_prompt) rl_callback_handler_remove();
    while (!pending_lines.empty()) {
      // Copied and taken off the queue before it runs, so a failing line is not run again.
      std::string line = pending_lines.front();
      pending_lines.erase(pending_lines.begin());
      // The shell's exit status is that of the last line run, unlike the command line, which stops
      // at the first failure.
      last = run_line(line);
      // After quit, the lines still queued are dropped. At the end of input the queue holds at
      // most the final unterminated line, which has run by now.
      if (input_ended) break;
    }
    // Puts the prompt back only if it was taken away above, and not when the shell is about to
    // end.
    if (tty_prompt && !input_ended && ran) rl_callback_handler_install(kPrompt, on_tty_line);
  }
  if (tty_prompt) {
    rl_callback_handler_remove();
    std::fputs("\n", stdout);
  }
  // Cleared before detaching so that nothing printed from here on tries to redraw a prompt that is
  // gone.
  tty_prompt = false;
  detach_all();
  return last;
}

}  // namespace

int main(int argc, char **argv) {
  // Writing to a closed socket or pipe then returns an error, which the callers turn into an exit
  // status, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, nullptr);
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (argc < 2) {
    if (terminal) return shell();
    usage();
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(stdout);
    return 0;
  }
  // [-t MS] shell
  int at = 1;
  if (argc >= 3 && std::strcmp(argv[1], "-t") == 0) {
    long v;
    // For `vexctl -t 500 shell`, at becomes 3 and argv[3] is the shell command. When no shell
    // follows, run() starts at 1 and reads the same -t again.
    if (!parse_num(argv[2], &v)) return kExitUsage;
    timeout_ms = static_cast<int>(v);
    at = 3;
  }
  // `vexctl -t 500` alone on a terminal opens the shell with that time-out; elsewhere it falls
  // through to run(), which sets the value and ends with 0.
  if (at == argc && terminal) return shell();
  if (at < argc && std::strcmp(argv[at], "shell") == 0) {
    if (at + 1 != argc) {
      std::fprintf(stderr, "vexctl: shell takes no arguments\n");
      return kExitUsage;
    }
    return shell();
  }
  return run(argc, argv, 1);
}
