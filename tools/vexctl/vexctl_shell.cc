/*
 * Splits typed lines into words and produces the help texts and completion candidates of the
 * shell. The command table in commands() and the verb tables of the device manager, FTP server and
 * object push feed both the help and the completion, so a new table row shows up in each without
 * further code. line_of() lays out every help line, and completions() picks its candidate list
 * from the word just before the cursor. Nothing is kept between calls apart from the constant
 * command table.
 */
#include "vexctl_shell.h"

#include <algorithm>

#include "vexctl_dm.h"
#include "vexctl_fts.h"
#include "vexctl_opp.h"
#include "vexif_proto.h"

namespace vexctl {

// in_word is kept apart from cur so that "" yields an empty word while a run of blanks yields
// none. Quotes may open in the middle of a word: a"b c"d is the single word ab cd. On an error
// *words still holds the words finished before it.
bool split_line(const std::string &line, std::vector<std::string> *words, std::string *err) {
  words->clear();
  std::string cur;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Tested before the quote and blank cases, so an escape works inside quotes too: "a\"b" gives
    // a"b.
    if (c == '\\') {
      if (i + 1 == line.size()) {
        *err = "a backslash ends the line";
        return false;
      }
      cur.push_back(line[++i]);
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;  // "" is an empty word
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (in_word) words->push_back(cur);
      cur.clear();
      in_word = false;
    } else if (!quoted && c == '#') {
      // A '#' also ends the line in the middle of a word. ab#c leaves ab in cur, and the push
      // after the loop still delivers it.
      break;
    } else {
      cur.push_back(c);
      in_word = true;
    }
  }
  if (quoted) {
    *err = "a quote is not closed";
    return false;
  }
  if (in_word) words->push_back(cur);
  return true;
}

// Built on the first call and shared afterwards; row order is the order of the shell help. Rows
// with in_shell false are left out of shell_help() and completions(), but help_line() still finds
// them.
const std::vector<Command> &commands() {
  static const std::vector<Command> v = {
      {"attach", "SUB", "connect and register to subsystem SUB (name or id)", true},
      {"unregister", "SUB", "unregister SUB (its own connection, else the last attached one)", true},
      {"send", "MSG [HEX]...", "send control message MSG (name or number) with HEX parameters", true},
      {"sub", "SUB", "subsystem field of the following sends (default: the attached one)", true},
      {"raw", "HEX...", "send bytes as they are on the control connection", true},
      {"call", "METHOD [HEX]...", "tunnel method call (id or name) with HEX parameters", true},
      {"wait", "MSG|SIGNAL [FIELD=VALUE]... [N]",
       "print messages until MSG (or 'any') or the device-manager SIGNAL with these fields came N times", true},
      {"monitor", "", "print every message until the connection ends", false},
      {"framework", "[pin=PIN|pin=refuse] [ssp=accept|refuse] [authorize=accept|refuse] [ops=accept|refuse]",
       "answer PIN_REQ and SSP_CFM_REQ from now on", true},
      {"keys", "FILE", "write the link key of each bonding to FILE (mode 0600)", true},
      {"data-connect", "PORT", "connect to the daemon's data listener PORT (or SUB:SUBPORT)", false},
      {"data-listen", "PORT", "listen on PORT (or SUB:SUBPORT) and accept the daemon's connection", false},
      {"-t", "MS", "time-out of the following waits (default: none, 60 s for signals)", true},
      {"help", "[VERB]", "this list, or the line of one command or verb", true},
      {"quit", "", "end the shell (so does end of input)", true},
  };
  return v;
}

namespace {

// Help text starts at column 24: two blanks, then 22 for the words. "keys FILE" has 9 characters
// and gets 13 blanks of padding; 22 or more characters would leave no gap, so the help moves to a
// line of its own.
std::string line_of(const std::string &name, const std::string &args, const std::string &help) {
  std::string words = name + (args.empty() ? "" : " " + args);
  if (words.size() < 22) return "  " + words + std::string(22 - words.size(), ' ') + help + "\n";
  return "  " + words + "\n  " + std::string(22, ' ') + help + "\n";
}

// compare() clips the range to the length of s, so a shorter s is simply unequal, and an empty
// prefix matches everything.
bool starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The argument text shown in the help doubles as the test for an address verb, so rewording a
// leading ADDR in the verb table also turns off peer completion for that verb.
const Verb *verb_with_addr(const std::string &word) {
  const Verb *v = find_verb(word);
  return v != nullptr && starts(v->args, "ADDR") ? v : nullptr;
}

}  // namespace

// The first table with the word wins, so a command hides a verb of the same name.
std::string help_line(const std::string &word) {
  for (const auto &c : commands())
    if (word == c.name) return line_of(c.name, c.args, c.help);
  if (const Verb *v = find_verb(word)) return line_of(v->name, v->args, v->help);
  if (const FtsVerb *v = find_fts_verb(word)) return line_of(v->name, v->args, v->help);
  return "";
}

std::string shell_help() {
  std::string out = "commands (several may share a line):\n";
  for (const auto &c : commands())
    if (c.in_shell) out += line_of(c.name, c.args, c.help);
  out += "device-manager verbs (ADDR 11:22:33:44:55:66, numbers decimal or 0x hex):\n";
  for (const auto &v : verbs()) out += line_of(v.name, v.args, v.help);
  out += "FTP server verbs:\n";
  for (const auto &v : fts_verbs()) out += line_of(v.name, v.args, v.help);
  out += "object push verbs:\n";
  for (const auto &v : vexctl_opp::verbs()) out += line_of(v.name, v.args, v.help);
  out += "signals and messages print as they come; a PIN_REQ is answered with pin ADDR PIN\n"
         "(or framework pin=PIN beforehand). Tab completes words, help VERB shows one.\n";
  return out;
}

std::string subsystem_names() {
  std::string out;
  for (int i = SUB_CTRL; i <= VEXIF_SUBSYSTEM_MAX; ++i) out += (out.empty() ? "" : " ") + std::string(vexif_sub_name(i));
  return out;
}

// Only the last word before the cursor counts, because several commands may share a line and any
// word can be followed by a new command.
std::vector<std::string> completions(const std::vector<std::string> &before, const std::string &prefix,
                                      const std::vector<std::string> &peers) {
  std::vector<std::string> all;
  const std::string prev = before.empty() ? "" : before.back();
  if (prev == "attach" || prev == "unregister" || prev == "sub") {
    for (int i = SUB_CTRL; i <= VEXIF_SUBSYSTEM_MAX; ++i) all.emplace_back(vexif_sub_name(i));
  } else if (prev == "wait") {
    all = signal_names();
    all.emplace_back("any");
  } else if (verb_with_addr(prev) != nullptr) {
    all = peers;
  } else {
    for (const auto &c : commands())
      if (c.in_shell && (prev != "help" || std::string(c.name) != "help")) all.emplace_back(c.name);
    for (const auto &v : verbs()) all.emplace_back(v.name);
    for (const auto &v : fts_verbs()) all.emplace_back(v.name);
    for (const auto &v : vexctl_opp::verbs()) all.emplace_back(v.name);
  }
  // A name may occur in more than one table, so duplicates are dropped here; sorting afterwards
  // makes the result independent of table order.
  std::vector<std::string> out;
  for (const auto &w : all)
    if (starts(w, prefix) && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vexctl
