/*
 * Turns script text into the list of rules that the controller answers by. Each line is cut at '#'
 * and its first word decides the rest: expect or on opens a new rule, while answer and then change
 * the rule opened last, so they need one before them. The first malformed line ends the parse with
 * no rules and a message that carries its line number.
 */
#include <cstdlib>
#include <sstream>

#include "fake_controller.h"
#include "kit_hex.h"

namespace fakectl {

namespace {

// Reads the whole word as hex. Four characters at most keep strtoul from overflowing; "xyz" fails
// at its first character, "100" against max 0xFF by its value.
bool parse_u(const std::string &word, unsigned max, unsigned *out) {
  if (word.empty() || word.size() > 4) return false;
  char *end = nullptr;
  unsigned long v = std::strtoul(word.c_str(), &end, 16);
  if (*end != '\0' || v > max) return false;
  *out = unsigned(v);
  return true;
}

std::optional<std::vector<uint8_t>> rest_hex(std::istringstream &in) {
  std::string rest;
  std::getline(in, rest);
  return kit::parse_hex(rest);
}

}  // namespace

std::optional<std::vector<Rule>> parse_script(std::string_view text, std::string *err) {
  std::vector<Rule> rules;
  std::istringstream lines{std::string(text)};
  std::string line;
  int no = 0;
  auto fail = [&](const std::string &why) -> std::optional<std::vector<Rule>> {
    if (err) *err = "line " + std::to_string(no) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(lines, line)) {
    ++no;
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "expect" || word == "on") {
      Rule r;
      r.once = word == "expect";
      r.line = no;
      std::string op;
      unsigned v;
      if (!(in >> op) || !parse_u(op, 0xFFFF, &v)) return fail("bad opcode");
      r.opcode = uint16_t(v);
      auto params = rest_hex(in);
      if (!params) return fail("bad parameter bytes");
      // Left unset when the line names no bytes, so the rule then takes the opcode with whatever
      // parameters come.
      if (!params->empty()) r.params = std::move(*params);
      rules.push_back(std::move(r));
      continue;
    }
    if (rules.empty()) return fail("'" + word + "' before any expect or on");
    // Fetched again for each line, because a push_back may move the rules and leave an older
    // reference dangling.
    Rule &r = rules.back();
    if (word == "answer") {
      std::string kind;
      in >> kind;
      unsigned v = 0;
      if (kind == "default") {
        r.answer = Answer::kDefault;
      } else if (kind == "bare") {  // the first answer only, no link events
        r.answer = Answer::kDefault;
        r.no_link_events = true;
      } else if (kind == "silence") {
        r.answer = Answer::kSilence;
      } else if (kind == "status" || kind == "cmdstatus") {
        std::string st;
        if (!(in >> st) || !parse_u(st, 0xFF, &v)) return fail("bad status");
        r.answer = kind == "status" ? Answer::kStatus : Answer::kCmdStatus;
        r.status = uint8_t(v);
      } else if (kind == "complete") {
        auto ret = rest_hex(in);
        if (!ret || ret->empty()) return fail("complete needs return parameters");
        r.answer = Answer::kComplete;
        r.ret = std::move(*ret);
      } else {
        return fail("unknown answer '" + kind + "'");
      }
    } else if (word == "then") {
      std::string code;
      unsigned v;
      if (!(in >> code) || !parse_u(code, 0xFF, &v)) return fail("bad event code");
      auto params = rest_hex(in);
      // An HCI event carries its parameter length in one byte, hence 255.
      if (!params || params->size() > 255) return fail("bad event parameters");
      r.then.push_back({uint8_t(v), std::move(*params)});
    } else {
      return fail("unknown word '" + word + "'");
    }
  }
  return rules;
}

}  // namespace fakectl
