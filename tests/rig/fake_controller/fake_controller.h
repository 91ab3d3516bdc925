// The scripted fake controller: an H4 peer that expects the host's commands and answers
// them, as a chip with its vendor commands would. It runs in-process (feed() the host's
// bytes, take() the answers), on a descriptor (a socketpair end), or on a pty it opens for
// a real vexd. Every packet is recorded with the line speed at the time, and can be written
// to a btsnoop capture through the production record builder.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit_wait.h"

namespace fakectl {

inline constexpr uint8_t kH4Cmd = 0x01, kH4Acl = 0x02, kH4Sco = 0x03, kH4Evt = 0x04;

// What the chip reports, in the host's reading order (the address little-endian on the wire).
inline constexpr char kLocalName[] = "KXC7700B1";
inline constexpr uint8_t kBdAddrHci[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
inline constexpr uint8_t kFeatures[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};
// The handle of the link the fake opens on Create Connection.
inline constexpr uint16_t kLinkHandle = 0x0001;

struct Packet {
  bool from_host;             // a command or outgoing data; false: an event or incoming data
  uint8_t type;               // H4 type
  std::vector<uint8_t> h4;    // the whole H4 packet, type byte first
  uint32_t speed;             // line speed in baud when it passed (0: not a tty)
  uint16_t opcode() const { return h4.size() >= 3 ? uint16_t(h4[1] | (h4[2] << 8)) : 0; }
  uint8_t event_code() const { return h4.size() >= 2 ? h4[1] : 0; }
  // Parameters of a command or event (after its header).
  std::span<const uint8_t> params() const;
};

struct Command {
  uint16_t opcode;
  std::vector<uint8_t> params;
  uint32_t speed;
};

// How one command is answered.
enum class Answer : uint8_t {
  kDefault,   // Command Status 0 (table) or Command Complete with plausible return parameters
  kStatus,    // the command's answer kind, with only this status
  kComplete,  // Command Complete with these return parameters (status first)
  kCmdStatus, // Command Status with this status, whatever the table says
  kSilence,   // no answer at all
};

struct Event {
  uint8_t code;
  std::vector<uint8_t> params;
};

// One rule of a script. An "expect" rule answers the next command with its opcode (and
// parameters, when given) once, in script order; an "on" rule answers every such command.
struct Rule {
  bool once = true;
  uint16_t opcode = 0;
  std::optional<std::vector<uint8_t>> params;
  Answer answer = Answer::kDefault;
  uint8_t status = 0;
  std::vector<uint8_t> ret;    // kComplete
  bool no_link_events = false; // kDefault without the link events the fake adds
  std::vector<Event> then;     // events sent after the answer
  int line = 0;                // in the script text, for messages
};

// Parses the script text:
//   # comment
//   expect OPCODE [PARAM BYTES]      answer the next such command once, in this order
//   on OPCODE [PARAM BYTES]          answer every such command
//   answer default | status XX | complete BYTES | cmdstatus XX | silence | bare
//   then EVENTCODE [PARAM BYTES]     an event after the answer (the length is added)
// "answer" and "then" lines belong to the rule above them. Hex without 0x. nullopt and
// *err on a malformed line.
std::optional<std::vector<Rule>> parse_script(std::string_view text, std::string *err);

class FakeController {
 public:
  FakeController();
  ~FakeController();
  FakeController(const FakeController &) = delete;
  FakeController &operator=(const FakeController &) = delete;

  // ---- in-process: the test is the transport ----
  // Takes bytes the host sent (any split); answers are queued for take().
  void feed(std::span<const uint8_t> h4);
  // Everything answered since the last take().
  std::vector<uint8_t> take();

  // ---- on a descriptor: a reader thread serves it ----
  // Opens a pty; the host opens tty_path(). A slave descriptor stays open, so a reopen at
  // a speed change does not hang up the master, and the fake reads the speed the host set.
  bool open_pty();
  const std::string &tty_path() const { return tty_; }
  // Serves fd (a socketpair end); the fake does not own it.
  void serve_fd(int fd);
  // Ends the reader thread (also at destruction).
  void stop();

  // ---- behaviour ----
  void add_rules(std::vector<Rule> rules);
  // A model that answers the commands no script rule meets (nullopt: the default answer).
  // It runs under the fake's lock, on the reader thread when one serves.
  using Handler = std::function<std::optional<Rule>(uint16_t opcode, std::span<const uint8_t> params)>;
  void set_handler(Handler h);
  // Puts a second model in front of the one set: it answers first, the other gets the rest.
  void add_handler(Handler h);
  // A btsnoop capture of every packet (from the host's side: commands sent, events received).
  bool open_capture(const std::string &path);
  void close_capture();
  // Sends an event to the host as if the chip raised it.
  void send_event(uint8_t code, std::span<const uint8_t> params);
  void send_event(uint8_t code, std::initializer_list<uint8_t> params) {
    std::vector<uint8_t> v(params);
    send_event(code, std::span<const uint8_t>(v));
  }

  // Sends an ACL or SCO packet (H4, type byte first) to the host, recorded and captured.
  void send_data(std::span<const uint8_t> h4);

  // Writes bytes to the host as they stand, in one go under the lock, so that no answer
  // lands inside them (a burst with garbage among events). They need not be packets, so
  // they are neither recorded in packets() nor captured.
  void send_raw(std::span<const uint8_t> bytes);

  // ---- what happened ----
  std::vector<Packet> packets() const;
  std::vector<Command> commands() const;
  std::vector<Command> commands(uint16_t opcode) const;
  // Waits (bounded) until pred holds over the commands seen so far.
  bool wait_commands(const std::function<bool(const std::vector<Command> &)> &pred,
                     std::chrono::milliseconds bound = kit::kWaitBound);
  // Waits until n commands of this opcode were seen.
  bool wait_command(uint16_t opcode, size_t n = 1, std::chrono::milliseconds bound = kit::kWaitBound);
  // Script faults: expect rules met out of order, and (after finish()) rules never met.
  std::vector<std::string> faults() const;
  // Adds a fault for each expect rule that no command met.
  void finish();

  // Return parameters (status first) of the default Command Complete for opcode.
  static std::vector<uint8_t> default_return(uint16_t opcode);

 private:
  void parse_locked();
  void command_locked(const std::vector<uint8_t> &pkt);
  void emit_locked(uint8_t type, std::vector<uint8_t> h4);
  void record_locked(bool from_host, std::vector<uint8_t> h4);
  void link_events_locked(uint16_t opcode, std::span<const uint8_t> params);
  uint32_t speed_locked() const;
  void reader(int fd);

  mutable kit::Signal sig_;  // its lock guards everything below
  std::vector<uint8_t> in_, out_;
  std::vector<Packet> log_;
  std::vector<Rule> rules_;
  Handler handler_;
  std::vector<bool> used_;
  std::vector<std::string> faults_;
  int capture_fd_ = -1;
  int fd_ = -1;          // where answers go; -1: queued for take()
  int master_ = -1, slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string tty_;
  std::thread thread_;
};

// Baud of a termios speed constant (0 when unknown).
uint32_t baud_of(unsigned speed_const);

}  // namespace fakectl
