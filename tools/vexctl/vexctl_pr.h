// The printing (PR) and picture-push (VORPO) side of vexctl: verbs with plain arguments
// ("pr print ADDR 0x80 text/plain /sdcard/a.txt", "vorpo send /sdcard/a.jpg") built with the
// framework's codec, and their events one line by field. No password is printed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexctl_hh.h"

namespace vexctl_pr {

// "pr" or "vorpo".
bool is_verb(const std::string &word);
// Builds the verb at argv[*i] (its action word and arguments follow; *i ends on the last one).
// False with *err when a word is not what the verb takes; nothing is sent then.
bool build_verb(int argc, char **argv, int *i, std::vector<vexctl::GlueMsg> *out, std::string *err);
// "PR CLOSE_EVT status=0"; "" for a message that is none of these events.
std::string msg_line(uint16_t id, uint16_t sub, const uint8_t *p, size_t n);
std::string help();
// The document format the printing client takes for a MIME type (plain text when unknown).
uint8_t format_of_mime(const std::string &mime);

}  // namespace vexctl_pr
