// The PC side of pcsyncd for tests and people: the relay's listener on the PC-sync
// stream, SIGUSR1, the ready line, then an OBEX client (and a raw mode and a TCP bridge).
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kit_wait.h"
#include "pcsync_obex_packets.h"

// How long a read of the daemon's answer waits for it by default (it wakes on the bytes).
inline constexpr int kPcWaitMs = static_cast<int>(kit::kWaitBound.count());

class PcsyncPc {
 public:
  PcsyncPc() = default;
  ~PcsyncPc();
  PcsyncPc(const PcsyncPc &) = delete;
  PcsyncPc &operator=(const PcsyncPc &) = delete;

  // Listens on $PLATFORM_ROOT/data/.pcsync_stream (the folder is created).
  bool listen(std::string *error = nullptr);
  // SIGUSR1 to pid, accept the daemon's connection and read its ready line (bounded).
  // Returns the ready line ("\r\nOK\r\n" or "\r\nERROR\r\n"), empty on time-out.
  std::string start_session(pid_t pid, int timeout_ms = kPcWaitMs);
  // Accepts without signalling (the daemon was signalled by someone else).
  std::string accept_session(int timeout_ms = kPcWaitMs);
  void close_stream();  // the relay closes its end
  bool connected() const { return stream_ >= 0; }

  // Raw mode: bytes as they are, optionally cut into pieces sent apart.
  bool send_raw(const Bytes &bytes);
  // The pause between pieces is a stimulus, not a wait: it lets the phone's read return
  // with the first piece alone, so its reassembly across reads is exercised.
  bool send_split(const Bytes &bytes, const std::vector<size_t> &cuts, int pause_ms = 50);
  // One response packet, read by its length field; empty on time-out or a bad length.
  Bytes read_packet(int timeout_ms = kPcWaitMs);
  // Reads whatever arrives within timeout_ms.
  Bytes read_available(int timeout_ms);

  // OBEX client. Each returns the response packets received.
  obexpkt::Response connect(uint16_t max_packet, const std::string &target = "");
  // A PUT cut to the negotiated packet size: Continue is awaited after each part.
  std::vector<Bytes> put(const obexpkt::Request &request);
  // A PUT sent as the given body pieces, one packet each (the first also carries the
  // headers), Continue awaited after each. With finish the last piece goes as End-of-Body
  // in the final packet (an empty piece makes an empty End-of-Body); without it every
  // packet is non-final and the operation is left open (for an ABORT or DISCONNECT).
  // Stops at a response other than Continue; empty when a piece does not fit a packet.
  std::vector<Bytes> put_parts(const obexpkt::Request &request, const std::vector<Bytes> &pieces,
                               bool finish = true);
  // A GET repeated while the phone answers Continue; body of all responses in *body.
  std::vector<Bytes> get(const obexpkt::Request &request, Bytes *body);
  Bytes abort();
  Bytes disconnect();
  uint16_t max_packet() const { return mtu_; }

  // Relays one TCP client on 127.0.0.1:port (0: any; *bound_port tells) to the stream,
  // both ways, until either side closes. Blocks; run it on its own thread.
  bool bridge_listen(uint16_t port, uint16_t *bound_port);
  void bridge_run(int timeout_ms = 30000);

 private:
  int listener_ = -1;
  int stream_ = -1;
  int bridge_ = -1;
  uint16_t mtu_ = 255;
};
