/*
 * Measures how fast raw ACL data crosses a link between two controllers. Each Side owns a tty and
 * a reader thread that sorts incoming bytes into queued events, returned credits and a
 * received-byte count; one mutex and one condition variable join that thread to the waiting
 * callers. pump() brings both controllers up, connects them, sets the receive targets and only
 * then starts sending. A step that fails returns the result with ok still false.
 */
#include "acl_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace aclpump {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
// Limits each single wait for an event or a send credit, not the whole run; received data has its
// own, longer limit in wait_rx.
constexpr auto kStep = std::chrono::seconds(10);

// Sets the calling thread's policy; returns false where it is refused (not root).
bool set_policy(int policy, int prio) {
  sched_param p{};
  p.sched_priority = prio;
  return pthread_setschedparam(pthread_self(), policy, &p) == 0;
}

// The calling thread at the stack's sender policy for a scope, then back.
class SenderPolicy {
 public:
  explicit SenderPolicy(Sched s) {
    if (s != Sched::kStack) return;
    // The A-side sender runs on the thread that called pump(), so its own policy must come back
    // afterwards. With kNormal saved_ok_ stays false and the destructor changes nothing.
    saved_ok_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0;
    set_policy(SCHED_RR, 27);
  }
  ~SenderPolicy() {
    if (saved_ok_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }

 private:
  bool saved_ok_ = false;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
};

// One controller: a reader thread splits what arrives into events (kept for the waits)
// and ACL data (counted); completed packets return credits.
class Side {
 public:
  Side(const std::string &tty, Sched sched) {
    fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0)
      reader_ = std::thread([this, sched] {
        if (sched == Sched::kStack) set_policy(SCHED_FIFO, 90);
        read_loop();
      });
  }
  ~Side() {
    // The order matters: the reader notices stop_ within one poll interval, and the descriptor is
    // closed only after the join, so the reader can't use a closed or reused one.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool write(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::write(fd_, b.data() + off, b.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool command(uint16_t opcode, const Bytes &params) {
    // H4 type, opcode low byte first, then the parameter length: opcode 0x0405 with 13 parameter
    // bytes starts 01 05 04 0D.
    Bytes b{0x01, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(params.size())};
    b.insert(b.end(), params.begin(), params.end());
    return write(b);
  }
  // The next event with this code (and, for Command Complete, this opcode): its parameters.
  bool wait_event(uint8_t code, Bytes *params, uint16_t opcode = 0) {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate itself copies out and removes the match, all under the lock, so an event
    // satisfies one wait only. Events that don't match stay queued for later waits.
    return cv_.wait_until(l, Clock::now() + kStep, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)[0] != code) continue;
        // The stored event is code, length, parameters, which puts the opcode of a Command
        // Complete at 3 and 4: 0E 04 01 03 0C 00 answers 0x0C03.
        if (code == 0x0E && (it->size() < 5 || ((*it)[3] | ((*it)[4] << 8)) != opcode)) continue;
        if (params != nullptr) params->assign(it->begin() + 2, it->end());
        events_.erase(it);
        return true;
      }
      return false;
    });
  }
  bool cmd_complete(uint16_t opcode, const Bytes &params, Bytes *ret) {
    Bytes p;
    if (!command(opcode, params) || !wait_event(0x0E, &p, opcode)) return false;
    // Parameters: number of commands, opcode, status, return values.
    if (p.size() < 4 || p[3] != 0) return false;
    // Drops the count, opcode and status, so callers index from the first return value.
    if (ret != nullptr) ret->assign(p.begin() + 4, p.end());
    return true;
  }
  // Sends n bytes as ACL packets of len bytes, never more outstanding than bufs.
  void send(uint16_t handle, uint32_t n, uint16_t len, uint16_t bufs) {
    Bytes pkt(5 + len, 0x5A);
    pkt[0] = 0x02;
    pkt[1] = static_cast<uint8_t>(handle);
    // The packet boundary bits sit above the 12-bit handle; 0x20 marks the start of a message.
    // Handle 0x002A goes out as 2A 20.
    pkt[2] = static_cast<uint8_t>(0x20 | (handle >> 8));
    while (n > 0) {
      // The last packet carries the remainder: 2500 bytes at a length of 1021 go as 1021, 1021 and
      // 458.
      uint16_t this_len = static_cast<uint16_t>(n < len ? n : len);
      {
        std::unique_lock<std::mutex> l(mu_);
        if (!cv_.wait_until(l, Clock::now() + kStep, [&] { return credits_used_ < bufs; })) return;
        // Counted before the write: a completion handled first would find nothing to subtract, and
        // this packet's credit would then never come back.
        ++credits_used_;
      }
      pkt[3] = static_cast<uint8_t>(this_len);
      pkt[4] = static_cast<uint8_t>(this_len >> 8);
      // Written without the lock, so the reader can go on returning credits while the tty blocks.
      // Giving up here isn't reported directly; pump() sees it when the receiver's count falls
      // short.
      if (!write(Bytes(pkt.begin(), pkt.begin() + 5 + this_len))) return;
      n -= this_len;
    }
  }
  bool wait_rx(uint32_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, Clock::now() + std::chrono::seconds(120), [&] { return rx_ >= n; });
  }
  Clock::time_point rx_done() {
    std::lock_guard<std::mutex> l(mu_);
    return rx_done_;
  }
  // Call before the peer starts sending, since it zeroes the count. The target also tells the
  // reader when to stamp rx_done_.
  void expect_rx(uint32_t n) {
    std::lock_guard<std::mutex> l(mu_);
    rx_want_ = n;
    rx_ = 0;
  }

 private:
  bool read_exact(uint8_t *p, size_t n) {
    while (n > 0) {
      struct pollfd pf = {fd_, POLLIN, 0};
      int r = ::poll(&pf, 1, 100);
      if (stop_) return false;
      if (r <= 0) continue;
      ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void read_loop() {
    uint8_t type;
    while (!stop_ && read_exact(&type, 1)) {
      if (type == 0x04) {
        uint8_t h[2];
        if (!read_exact(h, 2)) return;
        Bytes e{h[0], h[1]};
        e.resize(2 + h[1]);
        if (!read_exact(e.data() + 2, h[1])) return;
        std::lock_guard<std::mutex> l(mu_);
        if (h[0] == 0x13 && h[1] >= 1) {
          for (size_t i = 0; i < e[2] && 3 + 4 * i + 3 < e.size(); ++i) {
            // After the number of handles, each entry is a handle and a packet count of two bytes
            // each. 13 05 01 2A 00 03 00 returns 3 credits; the handle isn't looked at, as there
            // is one link.
            uint16_t c = static_cast<uint16_t>(e[3 + 4 * i + 2] | (e[3 + 4 * i + 3] << 8));
            // Stops at zero, because an unsigned wrap would look like thousands of packets
            // outstanding and block send().
            credits_used_ = credits_used_ > c ? credits_used_ - c : 0;
          }
        } else {
          events_.push_back(std::move(e));
        }
        cv_.notify_all();
      } else if (type == 0x02) {
        uint8_t h[4];
        if (!read_exact(h, 4)) return;
        uint16_t n = static_cast<uint16_t>(h[2] | (h[3] << 8));
        Bytes d(n);
        if (!read_exact(d.data(), n)) return;
        std::lock_guard<std::mutex> l(mu_);
        rx_ += n;
        // Stamped by the reader as the data arrives, so the time a waiting thread takes to wake up
        // isn't measured. Only payload bytes count, not headers.
        if (rx_want_ != 0 && rx_ >= rx_want_) rx_done_ = Clock::now();
        cv_.notify_all();
      } else {
        return;  // nothing else is expected from the controller here
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> events_;
  uint16_t credits_used_ = 0;
  uint32_t rx_ = 0, rx_want_ = 0;
  Clock::time_point rx_done_{};
};

// Resets first, so the later settings hold, then reads the buffer sizes and the address. The
// address keeps HCI byte order and can go straight into a connection command. Both sides are left
// open to paging, though only A pages.
bool bring_up(Side &s, Bytes *addr, uint16_t *len, uint16_t *bufs) {
  Bytes r;
  if (!s.cmd_complete(0x0C03, {}, nullptr)) return false;
  if (!s.cmd_complete(0x1005, {}, &r) || r.size() < 7) return false;
  *len = static_cast<uint16_t>(r[0] | (r[1] << 8));
  *bufs = static_cast<uint16_t>(r[3] | (r[4] << 8));
  if (!s.cmd_complete(0x1009, {}, &r) || r.size() < 6) return false;
  addr->assign(r.begin(), r.begin() + 6);
  return s.cmd_complete(0x0C1A, {0x02}, nullptr);  // page scan
}

}  // namespace

Result pump(const std::string &tty_a, const std::string &tty_b, uint32_t bytes, bool duplex, Sched sched) {
  Result res;
  Side a(tty_a, sched), b(tty_b, sched);
  if (!a.ok() || !b.ok()) return res;
  Bytes addr_a, addr_b;
  uint16_t len_b = 0, bufs_b = 0;
  if (!bring_up(a, &addr_a, &res.acl_len, &res.acl_bufs) || !bring_up(b, &addr_b, &len_b, &bufs_b)) return res;
  Bytes cc = addr_b;
  cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
  if (!a.command(0x0405, cc)) return res;
  Bytes req;
  if (!b.wait_event(0x04, &req) || req.size() < 6) return res;
  Bytes acc(req.begin(), req.begin() + 6);
  acc.push_back(0x01);  // stay slave
  if (!b.command(0x0409, acc)) return res;
  Bytes ca, cb;
  if (!a.wait_event(0x03, &ca) || !b.wait_event(0x03, &cb) || ca.size() < 3 || cb.size() < 3 || ca[0] || cb[0])
    return res;
  // Each controller numbers the link for itself, so each sender must use the handle from its own
  // side's event.
  uint16_t ha = static_cast<uint16_t>(ca[1] | (ca[2] << 8)), hb = static_cast<uint16_t>(cb[1] | (cb[2] << 8));
  b.expect_rx(bytes);
  if (duplex) a.expect_rx(bytes);
  auto t0 = Clock::now();
  std::thread back;
  if (duplex)
    back = std::thread([&] {
      // Scheduling is set per thread, so this object has to be created inside the new thread.
      SenderPolicy pol(sched);
      b.send(hb, bytes, len_b, bufs_b);
    });
  {
    SenderPolicy pol(sched);
    a.send(ha, bytes, res.acl_len, res.acl_bufs);
  }
  if (back.joinable()) back.join();
  bool got = b.wait_rx(bytes) && (!duplex || a.wait_rx(bytes));
  if (!got) return res;
  auto end = b.rx_done();
  if (duplex && a.rx_done() > end) end = a.rx_done();
  res.seconds = std::chrono::duration<double>(end - t0).count();
  res.ok = true;
  return res;
}

}  // namespace aclpump
