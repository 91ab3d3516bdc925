// The interactive side of vexctl: a line split into words, the help of each command and the
// completion of command words, subsystem names, signal names and the peers seen so far.
// No terminal code here (vexctl.cc drives the line editor).
#pragma once
#include <string>
#include <vector>

namespace vexctl {

// Words of a line: blanks separate them, double quotes keep blanks in one word ("my phone"),
// a backslash takes the next character as it is, '#' outside quotes starts a comment.
// False with *err on an unclosed quote or a trailing backslash.
bool split_line(const std::string &line, std::vector<std::string> *words, std::string *err);

// The command words of vexctl (attach, send, wait, ...), without the device-manager verbs.
struct Command {
  const char *name;
  const char *args;
  const char *help;
  bool in_shell;  // the shell takes it (the data commands own stdin, monitor never ends)
};
const std::vector<Command> &commands();

// "NAME ARGS  HELP" for a command or verb; "" when the word is neither.
std::string help_line(const std::string &word);
// Every command and verb the shell takes, one help line each.
std::string shell_help();

// The subsystem names, "CTRL DTUN AG ...": for a message naming the known ones.
std::string subsystem_names();

// Candidates for the word being typed (prefix), given the words before it on the line:
// subsystem names after attach, unregister and sub; signal names after wait; commands and
// verbs after help, as the first word, and after a word that completes a command; the peers
// seen after a verb whose first argument is an address.
std::vector<std::string> completions(const std::vector<std::string> &before, const std::string &prefix,
                                     const std::vector<std::string> &peers);

}  // namespace vexctl
