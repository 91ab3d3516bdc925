// Rigs for the HCI transport: a pty for the controller side, a stepped sink task in the
// BTU slot that records what reaches BTU mailbox 0, a harness that steps the real HCI task
// on a device, and a loopback TCP peer (btvirt and its bridge are the kit's process rig).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gki.h"

// The stepped tasks of the rig (the HCI task when a harness runs, and the sink): runs their
// passes until neither has anything pending.
bool hci_settle();
// Settles, then waits for the HCI task to be woken from another thread (the UART reader)
// and settles again, until pred holds or ms passed.
bool hci_wait_for(const std::function<bool()> &pred, int ms = 10000);
// Advances the kernel timers by ticks in one update and settles.
bool hci_tick(INT32 ticks = 1);

// ---- Pseudo terminal -------------------------------------------------------------------
class HciPty {
 public:
  HciPty();
  ~HciPty();
  HciPty(const HciPty &) = delete;
  HciPty &operator=(const HciPty &) = delete;
  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string &slave_path() const { return slave_; }

 private:
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the slave side from hanging up between opens
  std::string slave_;
};

// Reads exactly n bytes (waiting up to ms); false on a short read.
bool hci_read_exact(int fd, uint8_t *buf, size_t n, int ms = 10000);
std::vector<uint8_t> hci_read_n(int fd, size_t n, int ms = 10000);
// Whatever arrives within ms.
std::vector<uint8_t> hci_read_available(int fd, int ms);
bool hci_write_all(int fd, const std::vector<uint8_t> &bytes);

// ---- The BTU slot sink ----------------------------------------------------------------
struct HciSinkMsg {
  uint16_t event, len, offset, layer_specific;
  std::vector<uint8_t> payload;  // data[offset .. offset + len)
  std::vector<uint8_t> head;     // data[0 .. offset): a vendor command's call-back slot
};

// A stepped GKI task in the BTU slot: records every event word of its passes and every
// message of its mailbox 0 (copied, then freed). Reading it settles the rig's tasks first.
class HciSink {
 public:
  static void start();  // opens the task's slot; GKI_init must have run
  static std::vector<uint16_t> events();
  static std::vector<HciSinkMsg> msgs();
  static bool wait_msgs(size_t n, int ms = 10000);
  // Steps the rig's tasks, waking on the HCI task's events, until a message that reached
  // BTU meets pred; false when ms passed first.
  static bool wait_msg(const std::function<bool(const HciSinkMsg &)> &pred, int ms = 10000);
  static void clear();
};

// ---- Harness ----------------------------------------------------------------------------
// GKI_init, the sink in the BTU slot and the real HCI task (its start-up and passes, with
// the H4 transport) on `device`, stepped on the caller's thread; shut down at the end.
class HciHarness {
 public:
  explicit HciHarness(const std::string &device);
  ~HciHarness();
  // True once the HCI task announced itself to the BTU slot.
  bool started(int ms = 10000);
  void stop();

 private:
  bool running_ = false;
};

// ---- Loopback TCP peer ------------------------------------------------------------------
class TcpPeer {
 public:
  // Listens on 127.0.0.1:port (0: a free port).
  explicit TcpPeer(int port = 0);
  ~TcpPeer();
  int port() const { return port_; }
  bool accept(int ms = 10000);
  int fd() const { return conn_; }

 private:
  int listen_ = -1, conn_ = -1, port_ = 0;
};

// A free TCP port on the loopback address (bound, then released).
int hci_free_port();
