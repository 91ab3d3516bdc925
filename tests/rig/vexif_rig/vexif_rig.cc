// A rig around the daemon's socket server: registers subsystems as the glue does and obeys
// the commands of its test client on subsystem DBG. Diagnostics of the server go to
// stdout/stderr as in the daemon.
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "dtun_api.h"
#include "fw_client.h"
#include "vexif_api.h"
#include "vexif_int.h"
#include "vexif_rig_proto.h"

namespace {

// One request of the test client, filled by dbg_ctrl and carried out by run. Arguments the message
// did not carry stay 0.
struct Cmd {
  uint16_t seq, op;
  int32_t a[6];
};

// Guards queue. Callbacks only push and main pops, so a command such as RIG_RESTART never runs
// inside a server callback.
std::mutex q_mu;
std::condition_variable q_cv;
std::deque<Cmd> queue;

// Atomic because run sets these switches while data callbacks may be reading them.
std::atomic<bool> report_data{true};
std::atomic<bool> ag_echo{true};
std::mutex stats_mu;
std::map<int, std::pair<uint64_t, uint32_t>> stats;  // data handle -> bytes, sum
// Touched only by run on the main thread, so it needs no lock.
std::map<int, int> pipe_writers;                       // read end -> write end
// Has static lifetime because VEX_IF_SetupRxBuf gets a pointer to it. Handles given a buffer share
// this one.
std::vector<uint8_t> rig_rx_buf(1 << 16);
// Held for RIG_RESTART_RESULTS, since the connection that asked for the restart cannot receive a
// reply. The values are -1 until a restart has run.
int restart_results[4] = {-1, -1, -1, -1};
std::vector<int> extra_fds;
// Must be joined before it is assigned again or destroyed, because std::terminate is called for a
// thread that is still joinable.
std::thread toggler;
std::atomic<int> toggles{0};

// The sum depends on byte order: 1, 2 gives 33 while 2, 1 gives 63. It wraps modulo 2^32.
uint32_t sum_bytes(const uint8_t *p, int n) {
  uint32_t s = 0;
  for (int i = 0; i < n; ++i) s = s * 31 + p[i];
  return s;
}

// The length and sum cover all of the input, but at most RIG_EVT_MAX_BYTES bytes are copied. The
// test can thus check a long payload of which it sees only the start.
void report(uint16_t sub, uint8_t kind, int handle, uint16_t msg_id, const uint8_t *p, int len) {
  uint8_t buf[RIG_EVT_HDR + RIG_EVT_MAX_BYTES];
  int keep = len < RIG_EVT_MAX_BYTES ? len : RIG_EVT_MAX_BYTES;
  vexif_put_u16(buf, sub);
  buf[2] = kind;
  vexif_put_u32(buf + 3, static_cast<uint32_t>(handle));
  vexif_put_u16(buf + 7, msg_id);
  vexif_put_u16(buf + 9, static_cast<uint16_t>(len));
  vexif_put_u32(buf + 11, sum_bytes(p, len));
  if (keep > 0) std::memcpy(buf + RIG_EVT_HDR, p, keep);
  VEX_IF_CtrlSend(SUB_DBG, SUB_DBG, RIG_EVT, buf, RIG_EVT_HDR + keep);
}

// Continues the sum_bytes formula from the stored value, so the total does not depend on how the
// stream was split into chunks. A handle seen for the first time starts from zero bytes and sum 0.
void count_data(int handle, const uint8_t *buf, int len) {
  std::lock_guard<std::mutex> lk(stats_mu);
  auto &s = stats[handle];
  s.first += len;
  for (int i = 0; i < len; ++i) s.second = s.second * 31 + buf[i];
}

// A local event's parameter block has no pointer that would mean anything to the test,
// so the rx-buffer event is reported as its handle and size only.
void report_ctrl(int sub, int handle, uint16_t msg_id, uint8_t *params, int len) {
  // The size must match exactly before the block is copied into the struct; with another size the
  // event is reported as raw bytes.
  if (msg_id == VEXIF_DISC_RX_BUF_PENDING && len == static_cast<int>(sizeof(tVEXIF_RX_BUF_PENDING))) {
    tVEXIF_RX_BUF_PENDING pend;
    std::memcpy(&pend, params, sizeof(pend));
    uint8_t p[8];
    vexif_put_u32(p, static_cast<uint32_t>(pend.data_handle));
    vexif_put_u32(p + 4, static_cast<uint32_t>(pend.size));
    report(static_cast<uint16_t>(sub), RIG_KIND_CTRL, handle, msg_id, p, sizeof(p));
    return;
  }
  report(static_cast<uint16_t>(sub), RIG_KIND_CTRL, handle, msg_id, params, len);
}

void ag_ctrl(int h, uint16_t id, uint8_t *p, int len) { report_ctrl(SUB_AG, h, id, p, len); }
void bts_ctrl(int h, uint16_t id, uint8_t *p, int len) { report_ctrl(SUB_BTS, h, id, p, len); }
void fmtx_ctrl(int h, uint16_t id, uint8_t *p, int len) { report_ctrl(SUB_FMTX, h, id, p, len); }
void sco_ctrl(int h, uint16_t id, uint8_t *p, int len) { report_ctrl(SUB_SCO, h, id, p, len); }

// Counts first, so a client that has seen the event or the echo already finds these bytes in
// RIG_DATA_STATS.
void ag_data(int handle, uint8_t *buf, int len) {
  count_data(handle, buf, len);
  if (report_data) report(SUB_AG, RIG_KIND_DATA, handle, 0, buf, len);
  if (ag_echo) VEX_IF_SendData(handle, buf, len);
}
void bts_data(int handle, uint8_t *buf, int len) {
  count_data(handle, buf, len);
  if (report_data) report(SUB_BTS, RIG_KIND_DATA, handle, 0, buf, len);
}
void sco_data(int handle, uint8_t *buf, int len) {
  count_data(handle, buf, len);
  if (report_data) report(SUB_SCO, RIG_KIND_DATA, handle, 0, buf, len);
}

// Queues a command for main; other ids and messages under 4 bytes are dropped without a reply.
// Only arguments that are complete are read: with len 12, i = 1 needs 12 bytes and passes, i = 2
// needs 16 and stops, so a[0] and a[1] are set.
void dbg_ctrl(int /*h*/, uint16_t id, uint8_t *p, int len) {
  if (id != RIG_CMD || len < 4) return;
  Cmd c{};
  c.seq = vexif_get_u16(p);
  c.op = vexif_get_u16(p + 2);
  for (int i = 0; i < 6 && 4 + 4 * i + 4 <= len; ++i)
    c.a[i] = static_cast<int32_t>(vexif_get_u32(p + 4 + 4 * i));
  std::lock_guard<std::mutex> lk(q_mu);
  queue.push_back(c);
  q_cv.notify_one();
}

// The tunnel's test methods answer each call with a signal of the call's id and parameters.
void echo_method(tDTUN_MSG *m) { dtun_server_send_signal(m); }

// Every slot gets the same handler. The table is static because its address is handed to
// dtun_server_register_interface.
tDTUN_METHOD_TBL method_tbl = [] {
  tDTUN_METHOD_TBL t{};
  for (auto &e : t.entry) e = echo_method;
  return t;
}();

// Separate from register_modules because a restart brings back only this subsystem, through which
// the client then sends RIG_REGISTER_ALL.
void register_dbg() {
  int h;
  VEX_IF_RegisterSubSystem(&h, SUB_DBG, nullptr, dbg_ctrl);
}

void register_modules() {
  int h;
  VEX_IF_RegisterSubSystem(&h, SUB_AG, ag_data, ag_ctrl);
  VEX_IF_RegisterSubSystem(&h, SUB_SCO, sco_data, sco_ctrl);
  VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, bts_data, bts_ctrl);
  VEX_IF_RegisterSubSystemMultiClnt(SUB_FMTX, nullptr, fmtx_ctrl);
  dtun_server_start();
}

// The i >> 8 term shifts the pattern from one 256-byte block to the next, so a lost or repeated
// block shows: byte 0 is 0, but byte 256 is 1792 + 1 cut to 8 bits, which is 1.
void pattern(std::vector<uint8_t> *v, int n) {
  v->resize(n);
  for (int i = 0; i < n; ++i) (*v)[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

// Echoes seq and op so the client can match the reply to its request. The meaning of out and extra
// depends on the op.
void respond(const Cmd &c, int32_t result, int32_t out, uint32_t extra) {
  uint8_t p[16];
  vexif_put_u16(p, c.seq);
  vexif_put_u16(p + 2, c.op);
  vexif_put_u32(p + 4, static_cast<uint32_t>(result));
  vexif_put_u32(p + 8, static_cast<uint32_t>(out));
  vexif_put_u32(p + 12, extra);
  VEX_IF_CtrlSend(SUB_DBG, SUB_DBG, RIG_RSP, p, sizeof(p));
}

// The server says when its control socket listens; the rig waits for the n-th time.
std::mutex listen_mu;
std::condition_variable listen_cv;
// Never reset, so a restart is recognised by the count passing its earlier value.
int listens = 0;
void on_listen() {
  {
    std::lock_guard<std::mutex> lk(listen_mu);
    ++listens;
  }
  listen_cv.notify_all();
}
int listen_count() {
  std::lock_guard<std::mutex> lk(listen_mu);
  return listens;
}
// Compares with >=, so a listen reported before this call still counts. Returns false after 30
// seconds without the n-th one.
bool wait_listening(int n) {
  std::unique_lock<std::mutex> lk(listen_mu);
  return listen_cv.wait_for(lk, std::chrono::seconds(30), [n] { return listens >= n; });
}

// Carries out one command and sends one reply, except for RIG_RESTART, which sends none. Returns
// false only for RIG_QUIT, which ends the loop in main.
bool run(const Cmd &c) {
  int32_t result = 0, out = 0;
  uint32_t extra = 0;
  const int32_t *a = c.a;
  switch (c.op) {
    case RIG_CONNECT_DATAPATH: {
      int h = -1;
      result = VEX_IF_ConnectDatapath(a[2], &h, a[0], a[1]);
      out = h;
      break;
    }
    case RIG_SETUP_LISTENER: result = VEX_IF_SetupListener(a[2], a[0], a[1]); break;
    case RIG_CANCEL_LISTENER: result = VEX_IF_CancelListener(0, a[0], a[1]); break;
    case RIG_DISCONNECT: result = VEX_IF_DisconnectDatapath(a[0]); break;
    case RIG_RX_FLOW: result = VEX_IF_SetupRxFlow(a[0], a[1]); break;
    case RIG_RX_BUF: {
      // Keeps the size within the shared buffer: 100000 becomes 65536 and -5 becomes 0.
      int size = a[1] < 0 ? 0 : (a[1] > static_cast<int>(rig_rx_buf.size()) ? static_cast<int>(rig_rx_buf.size()) : a[1]);
      result = VEX_IF_SetupRxBuf(a[0], rig_rx_buf.data(), size);
      break;
    }
    case RIG_SEND_DATA: {
      std::vector<uint8_t> v;
      pattern(&v, a[1] < 0 ? 0 : a[1]);
      result = VEX_IF_SendData(a[0], v.data(), static_cast<int>(v.size()));
      extra = sum_bytes(v.data(), static_cast<int>(v.size()));
      break;
    }
    case RIG_ALLOC_PORT: out = wrp_alloc_dynamicport(a[0], a[1]); break;
    case RIG_FREE_PORT: wrp_free_dynamicport(a[0], a[1]); break;
    case RIG_FLOW_TOGGLE: {
      // The previous run must end before toggles is cleared, or its thread could still add to the
      // new count.
      if (toggler.joinable()) toggler.join();
      toggles = 0;
      int h = a[0], count = a[1];
      // Made here rather than in the thread, so the first switch to 0 has been requested before
      // the client gets its reply.
      result = VEX_IF_SetupRxFlow(h, 0);
      toggler = std::thread([h, count] {
        for (int i = 0; i < count; ++i) {
          ::usleep(300);
          if (VEX_IF_SetupRxFlow(h, 1) != 0) break;
          ::usleep(300);
          // The last round skips the switch to 0, so the flow ends at 1. With count 3 the loop
          // sends 1, 0, 1, 0, 1 and toggles reaches 3.
          if (i + 1 < count && VEX_IF_SetupRxFlow(h, 0) != 0) break;
          ++toggles;
        }
        // Also reached after a break, so the flow is not left at 0 on purpose when a call fails.
        VEX_IF_SetupRxFlow(h, 1);
      });
      break;
    }
    // Joining first makes the count final. A value below the requested count means that a call
    // failed on the way.
    case RIG_FLOW_TOGGLE_WAIT:
      if (toggler.joinable()) toggler.join();
      out = toggles;
      break;
    case RIG_PIPE_IN: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) < 0) {
        result = 1;
        break;
      }
      // The read end's number is returned in out and serves as the client's key for RIG_PIPE_WRITE
      // and RIG_PIPE_CLOSE.
      pipe_writers[p[0]] = p[1];
      result = VEX_IF_AttachExtFd(SUB_NONE, p[0], a[0], a[1]);
      out = p[0];
      break;
    }
    case RIG_PIPE_WRITE: {
      auto it = pipe_writers.find(a[0]);
      if (it == pipe_writers.end()) {
        result = 1;
        break;
      }
      std::vector<uint8_t> v;
      pattern(&v, a[1]);
      // A short write counts as failure too. With SIGPIPE ignored in main, a pipe without a reader
      // gives an error here instead of ending the process.
      result = ::write(it->second, v.data(), v.size()) == static_cast<ssize_t>(v.size()) ? 0 : 1;
      extra = sum_bytes(v.data(), static_cast<int>(v.size()));
      break;
    }
    // Closing the write end lets the reading side see the end of the stream once the pipe is
    // drained. The entry goes too, so a second close of the same key returns 1.
    case RIG_PIPE_CLOSE: {
      auto it = pipe_writers.find(a[0]);
      if (it == pipe_writers.end()) {
        result = 1;
        break;
      }
      ::close(it->second);
      pipe_writers.erase(it);
      break;
    }
    case RIG_PIPE_OUT: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) < 0) {
        result = 1;
        break;
      }
      ::fcntl(p[1], F_SETFL, O_NONBLOCK);
      uint64_t got = 0;
      uint32_t sum = 0;
      // Drains the pipe while the data is being sent, since a pipe holds only a limited amount.
      // got and sum are plain variables shared with this thread and may be read only after the
      // join.
      std::thread reader([&] {
        std::vector<uint8_t> b(4096);
        for (;;) {
          ssize_t n = ::read(p[0], b.data(), b.size());
          if (n <= 0) break;
          got += n;
          for (ssize_t i = 0; i < n; ++i) sum = sum * 31 + b[i];
        }
      });
      VEX_IF_AttachExtFd(SUB_NONE, p[1], a[0], a[1]);
      std::vector<uint8_t> v;
      pattern(&v, a[2]);
      result = VEX_IF_SendData(p[1], v.data(), static_cast<int>(v.size()));
      VEX_IF_DisconnectDatapath(p[1]);  // closes the writing end: the reader sees the end
      reader.join();
      ::close(p[0]);
      out = static_cast<int32_t>(got);
      // extra is 1 when the bytes read back match the pattern, and out tells how many arrived.
      extra = sum == sum_bytes(v.data(), static_cast<int>(v.size())) ? 1 : 0;
      break;
    }
    case RIG_OPEN_FDS: {
      rlimit rl{};
      getrlimit(RLIMIT_NOFILE, &rl);
      // Leaves room for 256 descriptors beyond the requested ones: 1024 asks for a limit of 1280.
      rlim_t want = static_cast<rlim_t>(a[0]) + 256;
      if (rl.rlim_cur < want) {
        rl.rlim_cur = want;
        // Raising the hard limit takes privilege; without it setrlimit fails and result is not 0.
        if (rl.rlim_max < want) rl.rlim_max = want;
        result = setrlimit(RLIMIT_NOFILE, &rl);
      }
      for (int i = 0; i < a[0]; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          result = 1;
          break;
        }
        // Held open to use up the low numbers, as the kernel gives out the lowest free descriptor.
        // out ends as the last one opened.
        extra_fds.push_back(fd);
        out = fd;
      }
      break;
    }
    case RIG_RESTART: {
      // Taken before the shutdown, so that waiting for before + 1 is met only by a new listen and
      // not by an old one.
      int before = listen_count();
      restart_results[0] = VEX_IF_ServerShutdown();
      // Shutdown and init are each called twice in a row to record what the repeated call returns.
      restart_results[1] = VEX_IF_ServerShutdown();
      restart_results[2] = VEX_IF_ServerInit();
      restart_results[3] = VEX_IF_ServerInit();
      register_dbg();
      if (wait_listening(before + 1)) {
        std::printf("RIG READY\n");
        std::fflush(stdout);
      }
      return true;  // the test's connection is gone; it asks for the results again
    }
    case RIG_RESTART_RESULTS:
      result = restart_results[0];
      out = restart_results[1];
      // Packs the low bytes of both init results: 0 and 1 give 0x0100, and a -1 shows as 0xFF.
      extra = static_cast<uint32_t>(restart_results[2] & 0xFF) | static_cast<uint32_t>(restart_results[3] & 0xFF) << 8;
      break;
    case RIG_REGISTER_ALL: register_modules(); break;
    case RIG_SEND_SIGNAL_ID: result = dtun_server_send_signal_id(static_cast<uint16_t>(a[0])); break;
    case RIG_DATA_STATS: {
      std::lock_guard<std::mutex> lk(stats_mu);
      auto it = stats.find(a[0]);
      if (it == stats.end()) {
        result = 1;
      } else {
        // Only the low 32 bits of the byte count fit the reply.
        out = static_cast<int32_t>(it->second.first);
        extra = it->second.second;
      }
      break;
    }
    case RIG_REPORT_DATA: report_data = a[0] != 0; break;
    case RIG_AG_ECHO: ag_echo = a[0] != 0; break;
    case RIG_UNREGISTER: result = VEX_IF_UnregisterSubSystem(a[0]); break;
    case RIG_QUIT:
      // Must be sent before returning, because main shuts the server down next.
      respond(c, 0, 0, 0);
      return false;
    default: result = -1; break;
  }
  respond(c, result, out, extra);
  return true;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // Tests of stalled clients shorten the limit so that they need not wait 5 s.
  if (const char *ms = std::getenv("VEXIF_RIG_CLIENT_LIMIT_MS")) vexif_set_client_limit_ms(std::atoi(ms));
  // Set before the server starts, so that the first listen is counted.
  vexif_set_listen_observer(on_listen);
  if (VEX_IF_ServerInit() != 0) {
    std::fprintf(stderr, "vexif_rig: server start failed\n");
    return 1;
  }
  // The method table is in place before register_modules starts the tunnel server.
  dtun_server_register_interface(DTUN_INTERFACE_DM, &method_tbl);
  register_dbg();
  register_modules();
  if (!wait_listening(1)) {
    std::fprintf(stderr, "vexif_rig: control socket never listened\n");
    return 1;
  }
  // Printed only once the subsystems are registered and the socket listens, so a test may connect
  // on seeing it. The flush matters when stdout is a pipe and therefore buffered.
  std::printf("RIG READY\n");
  std::fflush(stdout);
  for (;;) {
    Cmd c;
    {
      // The lock covers only taking the command out, so callbacks can queue more while run is
      // busy.
      std::unique_lock<std::mutex> lk(q_mu);
      q_cv.wait(lk, [] { return !queue.empty(); });
      c = queue.front();
      queue.pop_front();
    }
    if (!run(c)) break;
  }
  // The thread calls into the server, so it has to finish before the shutdown.
  if (toggler.joinable()) toggler.join();
  VEX_IF_ServerShutdown();
  return 0;
}
