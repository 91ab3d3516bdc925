/*
 * Plays the controller end of an H4 link. Host bytes come in through feed() or a reader thread,
 * are cut into whole packets and logged, and each command is answered by the first of these that
 * applies: an unused expect rule, an on rule, the handler, the built-in default. Answers pass
 * through one emit step, which sends them to the served descriptor, or queues them for take() when
 * there is none, and logs them as well. Methods ending in _locked expect the caller to be inside
 * sig_.update(), because tests read the log, faults and output while the reader thread fills them.
 */
#include "fake_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstring>

#include "btsnoopdisp.h"
#include "hcidefs.h"
#include "kit_btsnoop.h"
#include "kit_hex.h"

namespace fakectl {

namespace {

// Event codes the fake raises.
constexpr uint8_t kEvtConnComplete = 0x03;
constexpr uint8_t kEvtRemoteFeatures = 0x0B;
constexpr uint8_t kEvtRemoteVersion = 0x0C;
constexpr uint8_t kEvtModeChange = 0x14;
constexpr uint8_t kEvtClockOffset = 0x1C;
constexpr uint8_t kEvtRemoteExtFeatures = 0x23;

// Opcodes with a default answer of their own.
constexpr uint16_t kReadRemoteFeatures = 0x041B;
constexpr uint16_t kReadRemoteExtFeatures = 0x041C;
constexpr uint16_t kReadRemoteVersion = 0x041D;
constexpr uint16_t kReadClockOffset = 0x041F;
constexpr uint16_t kVendorReadPcmParams = 0xFC1D;
constexpr uint16_t kVendorReadVersionInfo = 0xFC6E;
constexpr uint16_t kVendorReadVerboseCfg = 0xFC79;

// The reads of the peer's information complete by an event of their own, so the
// controller's first answer is a Command Status, as for the commands of the table.
bool answered_by_status(uint16_t opcode) {
  return hci_cmd_answered_by_status(opcode) || opcode == kReadRemoteFeatures ||
         opcode == kReadRemoteExtFeatures || opcode == kReadRemoteVersion || opcode == kReadClockOffset;
}

// HCI sends the low byte first: 0x1234 is appended as 34 12.
void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// Repeats short writes until all n bytes are out. A return of 0 counts as failure, otherwise the
// loop could spin without progress.
bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// The view points into h4, so it holds only while the packet lives and is not changed.
std::span<const uint8_t> Packet::params() const {
  // Header sizes count the type byte: a command has 1 + 2 opcode + 1 length = 4, an event 1 + 1 +
  // 1 = 3, ACL data 1 + 2 + 2 = 5.
  size_t hdr = type == kH4Cmd ? 4 : type == kH4Evt ? 3 : type == kH4Acl ? 5 : 4;
  if (h4.size() <= hdr) return {};
  return std::span<const uint8_t>(h4).subspan(hdr);
}

// The B constants are codes that need not equal the speed, hence the table. A code not listed
// gives 0, the same value a packet has when there is no tty.
uint32_t baud_of(unsigned c) {
  static const std::pair<unsigned, uint32_t> kSpeeds[] = {
      {B300, 300},         {B600, 600},         {B1200, 1200},       {B2400, 2400},
      {B9600, 9600},       {B19200, 19200},     {B57600, 57600},     {B115200, 115200},
      {B230400, 230400},   {B460800, 460800},   {B921600, 921600},   {B1000000, 1000000},
      {B1500000, 1500000}, {B2000000, 2000000}, {B3000000, 3000000}, {B4000000, 4000000}};
  for (auto &[k, v] : kSpeeds)
    if (k == c) return v;
  return 0;
}

std::vector<uint8_t> FakeController::default_return(uint16_t opcode) {
  // Return parameters start with the status, here success. An opcode without a case below answers
  // with this byte alone.
  std::vector<uint8_t> r{0};
  switch (opcode) {
    case HCI_READ_LOCAL_NAME: {
      r.resize(1 + 248, 0);  // the name, zero-padded to its fixed field
      std::memcpy(r.data() + 1, kLocalName, sizeof(kLocalName) - 1);
      break;
    }
    case HCI_READ_BUFFER_SIZE:  // ACL 1021 bytes x 8, SCO 64 bytes x 8
      // The order is fixed by HCI: ACL length (2 bytes), SCO length (1), ACL count (2), SCO count
      // (2). With the status that makes 8 bytes.
      put16(r, 1021);
      r.push_back(64);
      put16(r, 8);
      put16(r, 8);
      break;
    case HCI_READ_LOCAL_VERSION_INFO:
      r.push_back(4);
      put16(r, 0x1234);
      r.push_back(4);
      put16(r, 0x000F);
      put16(r, 0x5678);
      break;
    case HCI_READ_BD_ADDR: r.insert(r.end(), kBdAddrHci, kBdAddrHci + 6); break;
    case HCI_READ_LOCAL_FEATURES: r.insert(r.end(), kFeatures, kFeatures + 8); break;
    case kVendorReadVersionInfo:
      for (uint8_t i = 1; i <= 8; ++i) r.push_back(i);
      break;
    case kVendorReadPcmParams: r.resize(1 + 5, 0); break;
    case kVendorReadVerboseCfg: r.push_back('+'); break;
    default: break;
  }
  return r;
}

FakeController::FakeController() {
  // Both ends are set to -1 on failure: poll() ignores negative descriptors, and stop() and the
  // destructor test for them.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

FakeController::~FakeController() {
  // The reader must have ended before the descriptors it polls are closed, or it could go on using
  // a number that has been handed out again.
  stop();
  close_capture();
  for (int fd : {master_, slave_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

bool FakeController::open_pty() {
  int m = -1, s = -1;
  char name[128] = "";
  if (::openpty(&m, &s, name, nullptr, nullptr) != 0) return false;
  // Raw mode keeps the line discipline from echoing or translating binary H4 bytes.
  struct termios t {};
  ::tcgetattr(s, &t);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::tcsetattr(s, TCSANOW, &t);
  // These are set before serve_fd() starts the reader, which uses slave_ without further checks to
  // look up the speed of each packet.
  master_ = m;
  slave_ = s;
  tty_ = name;
  serve_fd(m);
  return true;
}

void FakeController::serve_fd(int fd) {
  // fd_ is set before the thread starts, so even the answer to the first command goes to the
  // descriptor and not to the take() queue. Only one reader may exist: assigning to thread_ while
  // it is joinable terminates the program.
  sig_.update([&] { fd_ = fd; });
  thread_ = std::thread([this, fd] { reader(fd); });
}

void FakeController::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!thread_.joinable()) return;
  uint8_t b = 1;
  // The reader polls without a timeout, so it takes this byte to get it out of poll().
  if (wake_[1] >= 0) (void)!::write(wake_[1], &b, 1);
  // Joined outside the lock, since the reader may need that lock to finish its current chunk.
  thread_.join();
  sig_.update([&] { fd_ = -1; });
}

void FakeController::reader(int fd) {
  uint8_t buf[4096];
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is checked first, so a stop leaves bytes still waiting on fd unread.
    if (n < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t r = ::read(fd, buf, sizeof(buf));
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      // A pty reports EIO while no one has the slave open; the kept slave prevents it, so
      // an end here is a closed socketpair or a fault: stop serving.
      sig_.notify();
      return;
    }
    // The chunk is parsed and answered in one update, so a test that sees a command in the log
    // also finds its answer sent.
    sig_.update([&] {
      in_.insert(in_.end(), buf, buf + r);
      parse_locked();
    });
  }
}

void FakeController::feed(std::span<const uint8_t> h4) {
  sig_.update([&] {
    in_.insert(in_.end(), h4.begin(), h4.end());
    parse_locked();
  });
}

std::vector<uint8_t> FakeController::take() {
  std::vector<uint8_t> out;
  sig_.update([&] { out.swap(out_); });
  return out;
}

// Consumes the whole packets at the front of in_ and keeps an incomplete tail for the next call,
// so the host's bytes may be split anywhere. For example 01 03 0C 00 needs 4 + 0 bytes and is run
// at once, while 01 03 0C waits because its length byte has not arrived.
void FakeController::parse_locked() {
  size_t pos = 0;
  while (pos < in_.size()) {
    uint8_t t = in_[pos];
    size_t avail = in_.size() - pos, need;
    if (t == kH4Cmd) {
      if (avail < 4) break;
      need = 4 + in_[pos + 3];
    } else if (t == kH4Acl) {
      if (avail < 5) break;
      // ACL data has a two-byte length, low byte first: 05 00 gives 5 + 5 = 10 bytes in all.
      need = 5 + size_t(in_[pos + 3] | (in_[pos + 4] << 8));
    } else if (t == kH4Sco) {
      if (avail < 4) break;
      need = 4 + in_[pos + 3];
    } else {
      // Resynchronises one byte at a time, with a fault for each byte skipped. An event type byte
      // lands here too, since a host does not send events.
      faults_.push_back("out of step: skipped byte " + kit::hex(&in_[pos], 1));
      ++pos;
      continue;
    }
    if (avail < need) break;
    std::vector<uint8_t> pkt(in_.begin() + long(pos), in_.begin() + long(pos + need));
    pos += need;
    if (t == kH4Cmd)
      command_locked(pkt);
    else
      record_locked(true, std::move(pkt));
  }
  in_.erase(in_.begin(), in_.begin() + long(pos));
}

// Terminal settings belong to the pty, not to one descriptor, so the kept slave shows the speed
// the host set through its own.
uint32_t FakeController::speed_locked() const {
  if (slave_ < 0) return 0;
  struct termios t {};
  if (::tcgetattr(slave_, &t) != 0) return 0;
  return baud_of(::cfgetospeed(&t));
}

void FakeController::record_locked(bool from_host, std::vector<uint8_t> h4) {
  // Braces evaluate their items left to right, so the type is read from h4 before h4 is moved
  // away.
  Packet p{from_host, h4.empty() ? uint8_t(0) : h4[0], std::move(h4), speed_locked()};
  if (capture_fd_ >= 0 && p.h4.size() > 1) {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    // Btsnoop counts microseconds from its own epoch, so the offset to the Unix epoch is added.
    uint64_t ts = uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec) + kBtSnoopEpochDelta;
    // The capture takes the host's view, in which a packet not from the host is a received one.
    // The type byte goes in as an argument and is cut from the data.
    auto rec = kit::BtSnoopWriter::record(p.type, kit::BtSnoopWriter::flags_of(p.type, !from_host),
                                          std::span<const uint8_t>(p.h4).subspan(1), ts);
    if (!rec.empty()) write_all(capture_fd_, rec.data(), rec.size());
  }
  log_.push_back(std::move(p));
}

void FakeController::emit_locked(uint8_t type, std::vector<uint8_t> h4) {
  (void)type;
  if (fd_ >= 0)
    write_all(fd_, h4.data(), h4.size());
  else
    out_.insert(out_.end(), h4.begin(), h4.end());
  // Recorded last because this gives the vector away.
  record_locked(false, std::move(h4));
}

void FakeController::set_handler(Handler h) {
  sig_.update([&] { handler_ = std::move(h); });
}

void FakeController::add_handler(Handler h) {
  sig_.update([&] {
    // Each call wraps the chain built so far: after set_handler(A), add_handler(B) and
    // add_handler(C), a command is offered to C, then B, then A. With no handler left to ask, the
    // empty result stands and the default answer is used.
    handler_ = [first = std::move(h), rest = std::move(handler_)](uint16_t op, std::span<const uint8_t> p) {
      std::optional<Rule> r = first(op, p);
      return r || !rest ? r : rest(op, p);
    };
  });
}

void FakeController::send_event(uint8_t code, std::span<const uint8_t> params) {
  // The length is a single byte, so params must not exceed 255 bytes.
  std::vector<uint8_t> h4{kH4Evt, code, uint8_t(params.size())};
  h4.insert(h4.end(), params.begin(), params.end());
  sig_.update([&] { emit_locked(kH4Evt, std::move(h4)); });
}

void FakeController::send_data(std::span<const uint8_t> h4) {
  if (h4.empty()) return;
  sig_.update([&] { emit_locked(h4[0], std::vector<uint8_t>(h4.begin(), h4.end())); });
}

void FakeController::send_raw(std::span<const uint8_t> bytes) {
  sig_.update([&] {
    if (fd_ >= 0)
      write_all(fd_, bytes.data(), bytes.size());
    else
      out_.insert(out_.end(), bytes.begin(), bytes.end());
  });
}

void FakeController::command_locked(const std::vector<uint8_t> &pkt) {
  uint16_t opcode = uint16_t(pkt[1] | (pkt[2] << 8));
  std::span<const uint8_t> params = std::span<const uint8_t>(pkt).subspan(4);
  // Logged before any answer, so the log shows a command ahead of the events it causes.
  record_locked(true, pkt);

  // The first unmet expect rule for this command, else the first "on" rule.
  const Rule *rule = nullptr;
  for (size_t i = 0; i < rules_.size() && !rule; ++i) {
    const Rule &r = rules_[i];
    if (!r.once || used_[i] || r.opcode != opcode) continue;
    // A rule without parameters matches any; otherwise length and content must both be equal.
    if (r.params && !std::equal(r.params->begin(), r.params->end(), params.begin(), params.end())) continue;
    for (size_t j = 0; j < i; ++j)
      if (rules_[j].once && !used_[j])
        faults_.push_back("line " + std::to_string(r.line) + ": met before line " +
                          std::to_string(rules_[j].line));
    used_[i] = true;
    rule = &r;
  }
  // Reached only when no expect rule matched. These rules are never used up, and the first match
  // in the order added wins.
  for (size_t i = 0; i < rules_.size() && !rule; ++i) {
    const Rule &r = rules_[i];
    if (r.once || r.opcode != opcode) continue;
    if (r.params && !std::equal(r.params->begin(), r.params->end(), params.begin(), params.end())) continue;
    rule = &r;
  }
  Rule def;
  def.opcode = opcode;
  if (!rule && handler_)
    if (std::optional<Rule> h = handler_(opcode, params)) def = std::move(*h);
  if (!rule) rule = &def;

  auto complete = [&](std::vector<uint8_t> ret) {
    // The 1 is the number of commands the host may send next. The length is filled in afterwards:
    // a lone status byte makes 7 bytes in all, so 7 - 3 = 4.
    std::vector<uint8_t> e{kH4Evt, HCI_COMMAND_COMPLETE_EVT, 0, 1};
    put16(e, opcode);
    e.insert(e.end(), ret.begin(), ret.end());
    e[2] = uint8_t(e.size() - 3);
    emit_locked(kH4Evt, std::move(e));
  };
  auto status = [&](uint8_t st) {
    std::vector<uint8_t> e{kH4Evt, HCI_COMMAND_STATUS_EVT, 4, st, 1};
    put16(e, opcode);
    emit_locked(kH4Evt, std::move(e));
  };
  switch (rule->answer) {
    case Answer::kDefault:
      if (answered_by_status(opcode)) {
        status(0);
        if (!rule->no_link_events) link_events_locked(opcode, params);
      } else {
        complete(default_return(opcode));
      }
      break;
    case Answer::kStatus:
      // A bare status still has to come in the event kind the host awaits for this opcode. No link
      // events follow here; a script adds them with "then".
      if (answered_by_status(opcode))
        status(rule->status);
      else
        complete({rule->status});
      break;
    case Answer::kComplete: complete(rule->ret); break;
    case Answer::kCmdStatus: status(rule->status); break;
    case Answer::kSilence: break;
  }
  // Runs for every kind of answer, so a silent rule can still raise events.
  for (const Event &ev : rule->then) {
    std::vector<uint8_t> e{kH4Evt, ev.code, uint8_t(ev.params.size())};
    e.insert(e.end(), ev.params.begin(), ev.params.end());
    emit_locked(kH4Evt, std::move(e));
  }
}

// The events that complete the link commands, as a peer that accepts everything would
// answer: one link on kLinkHandle, the peer's features those of the fake itself.
void FakeController::link_events_locked(uint16_t opcode, std::span<const uint8_t> params) {
  // All the events below begin with status 0 and the link handle.
  std::vector<uint8_t> e{0};
  put16(e, kLinkHandle);
  uint8_t code;
  switch (opcode) {
    case HCI_CREATE_CONNECTION:
      // The peer's address is the command's first six bytes; without it no connection event is
      // sent.
      if (params.size() < 6) return;
      e.insert(e.end(), params.begin(), params.begin() + 6);
      e.push_back(HCI_LINK_TYPE_ACL);
      e.push_back(0);  // no encryption
      code = kEvtConnComplete;
      break;
    case kReadRemoteFeatures:
      e.insert(e.end(), kFeatures, kFeatures + 8);
      code = kEvtRemoteFeatures;
      break;
    case kReadRemoteExtFeatures:  // page asked for, of one page; the host supports simple pairing
      // The page number follows the two handle bytes. After it come the highest page and eight
      // feature bytes, 01 and seven zeros.
      e.push_back(params.size() >= 3 ? params[2] : 1);
      e.push_back(1);
      e.push_back(0x01);
      e.resize(e.size() + 7, 0);
      code = kEvtRemoteExtFeatures;
      break;
    case kReadRemoteVersion:
      e.push_back(4);
      put16(e, 0x000F);
      put16(e, 0x1111);
      code = kEvtRemoteVersion;
      break;
    case kReadClockOffset:
      put16(e, 0x1234);
      code = kEvtClockOffset;
      break;
    case HCI_SNIFF_MODE:  // sniff at the longest interval asked for
      e.push_back(2);
      // The longest interval follows the two handle bytes and is copied in wire order; a shorter
      // command gives 0.
      e.push_back(params.size() >= 4 ? params[2] : 0);
      e.push_back(params.size() >= 4 ? params[3] : 0);
      code = kEvtModeChange;
      break;
    case HCI_EXIT_SNIFF_MODE:
      e.push_back(0);
      put16(e, 0);
      code = kEvtModeChange;
      break;
    default: return;
  }
  std::vector<uint8_t> h4{kH4Evt, code, uint8_t(e.size())};
  h4.insert(h4.end(), e.begin(), e.end());
  emit_locked(kH4Evt, std::move(h4));
}

void FakeController::add_rules(std::vector<Rule> rules) {
  sig_.update([&] {
    for (auto &r : rules) {
      rules_.push_back(std::move(r));
      // used_ runs parallel to rules_, so both must grow together.
      used_.push_back(false);
    }
  });
}

bool FakeController::open_capture(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto hdr = kit::BtSnoopWriter::header();
  // The header is written before the descriptor is published, so no packet record can get ahead of
  // it.
  if (!write_all(fd, hdr.data(), hdr.size())) {
    ::close(fd);
    return false;
  }
  sig_.update([&] {
    // Swapped under the lock, so no record is being written to the old capture while it is closed.
    if (capture_fd_ >= 0) ::close(capture_fd_);
    capture_fd_ = fd;
  });
  return true;
}

void FakeController::close_capture() {
  sig_.update([&] {
    if (capture_fd_ >= 0) ::close(capture_fd_);
    capture_fd_ = -1;
  });
}

std::vector<Packet> FakeController::packets() const {
  std::vector<Packet> v;
  sig_.update([&] { v = log_; });
  return v;
}

static std::vector<Command> commands_of(const std::vector<Packet> &log) {
  std::vector<Command> v;
  for (const Packet &p : log)
    if (p.from_host && p.type == kH4Cmd) {
      auto pr = p.params();
      v.push_back({p.opcode(), std::vector<uint8_t>(pr.begin(), pr.end()), p.speed});
    }
  return v;
}

std::vector<Command> FakeController::commands() const { return commands_of(packets()); }

std::vector<Command> FakeController::commands(uint16_t opcode) const {
  std::vector<Command> v;
  for (auto &c : commands())
    if (c.opcode == opcode) v.push_back(c);
  return v;
}

bool FakeController::wait_commands(const std::function<bool(const std::vector<Command> &)> &pred,
                                   std::chrono::milliseconds bound) {
  // Works on log_ directly because the lock is already held here; commands() would enter sig_
  // again. For the same reason pred must not call back into the fake.
  return sig_.wait([&] { return pred(commands_of(log_)); }, bound);
}

bool FakeController::wait_command(uint16_t opcode, size_t n, std::chrono::milliseconds bound) {
  return wait_commands(
      [&](const std::vector<Command> &cs) {
        size_t k = 0;
        // Counts from the start of the log, not from this call: to wait for a second command of
        // the same opcode, pass n = 2.
        for (auto &c : cs) k += c.opcode == opcode;
        return k >= n;
      },
      bound);
}

std::vector<std::string> FakeController::faults() const {
  std::vector<std::string> v;
  sig_.update([&] { v = faults_; });
  return v;
}

void FakeController::finish() {
  sig_.update([&] {
    // Call it once, when the host is done: rules are not marked here, so a second call would add
    // the same faults again.
    for (size_t i = 0; i < rules_.size(); ++i)
      if (rules_[i].once && !used_[i])
{
        char op[8];
        std::snprintf(op, sizeof(op), "%04X", rules_[i].opcode);
        faults_.push_back("line " + std::to_string(rules_[i].line) + ": no command " + op);
      }
  });
}

}  // namespace fakectl
