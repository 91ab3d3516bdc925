// The stack shell's port commands, over the PORT calls:
//   port server SCN [MTU] [UUID] | port connect ADDR SCN [MTU] [UUID] | port mask H MASK |
//   port control H SIGNAL | port error H ERRORS | port clear H | port state H [BAUD] |
//   port flow H on|off | port test H N | port status H | port close H | port remove H |
//   port send H N SEED | port recv H N [PAUSE_MS]
// (MASK, ERRORS and UUID in hex). Each answers one line ("port server handle=2 result=0",
// "error port ..."); the callbacks print "port mgmt handle=H code=C" and "port event
// handle=H events=CONNECTED|..." (while a send or receive runs on a port, its data events
// are not printed). `port send` writes N bytes of a seeded pattern with PORT_WriteData on the
// BTU task and goes on when the port may be written again (FLOW_ON, TX_EMPTY); `port recv`
// reads N bytes with PORT_ReadData when data arrives, on a thread of its own that waits
// PAUSE_MS before each read when given. Both end with "port send|recv done handle=H bytes=N
// crc=C" (CRC-32 of the bytes), or "port send|recv closed ..." when the port closes first.
// `port send` and `port recv` take the port's events back from `port at` and `port hex`.
// `port flow` is called on the shell's own thread, as the socket-server thread calls it.
#include "port_shell.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "port_hex.h"
#include "port_tcp.h"
#include "rfc_int.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::addr_str;
using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

PortShellOut *g_out = nullptr;


UINT8 next_byte(UINT32 &seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return static_cast<UINT8>(seed);
}

std::string ev_names(UINT32 e) {
  static const char *const kNames[] = {"RX_DATA",    "RX_FLAG",        "TX_EMPTY",    "CTS_CHANGE", "DSR_CHANGE",
                                       "DCD_CHANGE", "BREAK",          "LINE_ERROR",  "RING",       "CONNECTED",
                                       "CTS_ON",     "DSR_ON",         "DCD_ON",      "OVERRUN",    "TX_DATA",
                                       "CONNECT_FAILED", "FLOW_CHANGE", "FLOW_ON"};
  std::string s;
  for (int i = 0; i < 18; ++i) {
    if (!(e & (1u << i))) continue;
    if (!s.empty()) s += '|';
    s += kNames[i];
  }
  return s;
}

// A send job; its state belongs to the BTU task.
struct Send {
  bool active = false;
  bool busy = false;
  bool again = false;
  UINT32 total = 0, sent = 0, seed = 0, crc = 0;
  std::vector<UINT8> pending;
};
// A receive job: counted on the BTU task; with a pause, a thread of its own does the reads.
struct Recv {
  bool active = false;
  UINT32 want = 0, got = 0, crc = 0;
  unsigned pause_ms = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool avail = false;
  bool closed = false;
};
std::array<Send, MAX_RFC_PORTS + 1> g_send;
std::array<Recv, MAX_RFC_PORTS + 1> g_recv;

Recv &recv_of(UINT16 h) { return g_recv[h]; }

void pump(UINT16 h) {
  Send &s = g_send[h];
  if (!s.active) return;
  if (s.busy) {
    s.again = true;  // an event from inside PORT_WriteData: go round once more
    return;
  }
  s.busy = true;
  do {
    s.again = false;
    while (s.active && s.sent < s.total) {
      while (s.pending.size() < 4096 && s.sent + s.pending.size() < s.total) s.pending.push_back(next_byte(s.seed));
      UINT16 n = 0;
      const int rc = PORT_WriteData(h, reinterpret_cast<char *>(s.pending.data()), static_cast<UINT16>(s.pending.size()), &n);
      if (rc != PORT_SUCCESS) {
        g_out("port send failed handle=%u result=%d bytes=%u", h, rc, s.sent);
        s.active = false;
        break;
      }
      s.crc = crc32_add(s.crc, s.pending.data(), n);
      s.sent += n;
      s.pending.erase(s.pending.begin(), s.pending.begin() + n);
      if (n == 0) break;  // the port's queue is full: FLOW_ON or TX_EMPTY resumes
    }
  } while (s.again && s.active && s.sent < s.total);
  s.busy = false;
  if (s.active && s.sent >= s.total) {
    s.active = false;
    g_out("port send done handle=%u bytes=%u crc=%08X", h, s.sent, s.crc);
  }
}

// Everything waiting now; on the BTU task.
void read_now(UINT16 h, Recv &r) {
  static char buf[4096];
  UINT16 n = 0;
  do {
    if (PORT_ReadData(h, buf, sizeof(buf), &n) != PORT_SUCCESS) break;
    r.crc = crc32_add(r.crc, reinterpret_cast<UINT8 *>(buf), n);
    r.got += n;
  } while (n > 0 && r.got < r.want);
  if (r.active && r.got >= r.want) {
    r.active = false;
    g_out("port recv done handle=%u bytes=%u crc=%08X", h, r.got, r.crc);
  }
}

void reader(UINT16 h) {
  Recv &r = recv_of(h);
  for (;;) {
    {
      std::unique_lock<std::mutex> l(r.mu);
      r.cv.wait(l, [&] { return r.avail || r.closed; });
      if (r.closed) return;
      r.avail = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(r.pause_ms));  // the slow reader under test
    bool done = false;
    on_btu([&] {
      read_now(h, r);
      done = !r.active;
    });
    if (done) return;
  }
}

void ev_cb(UINT32 e, UINT16 h) {
  const bool job = g_send[h].active || g_recv[h].active;
  const UINT32 shown = job ? e & ~(PORT_EV_RX_DATA | PORT_EV_TX_DATA | PORT_EV_TX_EMPTY) : e;
  if (shown != 0) g_out("port event handle=%u events=%s", h, ev_names(shown).c_str());
  if (e & (PORT_EV_FLOW_ON | PORT_EV_TX_EMPTY)) pump(h);
  if ((e & PORT_EV_RX_DATA) && g_recv[h].active) {
    Recv &r = g_recv[h];
    if (r.pause_ms == 0) {
      read_now(h, r);
    } else {
      std::lock_guard<std::mutex> l(r.mu);
      r.avail = true;
      r.cv.notify_all();
    }
  }
}

// A job's flow and data events come here even after `port at` or `port hex` took the port's
// callback: without them a send that filled the port never resumed.
void take_events(UINT16 h) {
  PORT_SetEventCallback(h, ev_cb);
  PORT_SetEventMask(h, PORT_MASK_ALL);
}

bool handle_arg(std::istringstream &in, UINT16 *h) {
  unsigned v = 0;
  if (!(in >> v) || v == 0 || v > MAX_RFC_PORTS) {
    g_out("error port bad handle");
    return false;
  }
  *h = static_cast<UINT16>(v);
  return true;
}

}  // namespace

void port_shell_mgmt(UINT32 code, UINT16 h) {
  g_out("port mgmt handle=%u code=%u", h, code);
  if (code == PORT_SUCCESS || h == 0 || h > MAX_RFC_PORTS) return;
  if (g_send[h].active) {
    g_send[h].active = false;
    g_out("port send closed handle=%u bytes=%u crc=%08X", h, g_send[h].sent, g_send[h].crc);
  }
  if (g_recv[h].active) {
    Recv &r = g_recv[h];
    r.active = false;
    g_out("port recv closed handle=%u bytes=%u crc=%08X", h, r.got, r.crc);
    std::lock_guard<std::mutex> l(r.mu);
    r.closed = true;
    r.cv.notify_all();
  }
}

void port_shell_adopt(UINT16 h, PortShellOut *out) {
  g_out = out;
  PORT_SetEventCallback(h, ev_cb);
  PORT_SetEventMask(h, PORT_MASK_ALL);
}

bool port_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "port") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  UINT16 h = 0;
  if (sub == "server" || sub == "connect") {
    BD_ADDR a;
    memcpy(a, PORT_BD_ANY, BD_ADDR_LEN);
    if (sub == "connect") {
      std::string s;
      in >> s;
      if (!parse_addr(s, a)) {
        out("error port bad address");
        return true;
      }
    }
    unsigned scn = 0, mtu = 0;
    std::string uuid = "1101";
    in >> scn;
    in >> mtu >> uuid;
    int rc = 0;
    on_btu([&] {
      rc = RFCOMM_CreateConnection(static_cast<UINT16>(hexnum(uuid)), static_cast<UINT8>(scn), sub == "server",
                                   static_cast<UINT16>(mtu), a, &h, port_shell_mgmt);
      if (rc == PORT_SUCCESS) port_shell_adopt(h, out);
    });
    out("port %s handle=%u result=%d", sub.c_str(), h, rc);
    return true;
  }
  if (sub == "hex") return port_hex_command(in, out);
  if (sub == "at") return port_at_command(in, out);
  if (sub == "tcp") return port_tcp_command(in, out);
  if (!handle_arg(in, &h)) return true;
  int rc = 0;
  if (sub == "mask") {
    std::string m;
    in >> m;
    on_btu([&] { rc = PORT_SetEventMask(h, hexnum(m)); });
    out("port mask handle=%u result=%d", h, rc);
  } else if (sub == "control") {
    unsigned sig = 0;
    in >> sig;
    on_btu([&] { rc = PORT_Control(h, static_cast<UINT8>(sig)); });
    out("port control handle=%u result=%d", h, rc);
  } else if (sub == "error") {
    std::string e;
    in >> e;
    on_btu([&] { rc = PORT_SendError(h, static_cast<UINT8>(hexnum(e))); });
    out("port error handle=%u result=%d", h, rc);
  } else if (sub == "clear") {
    UINT16 errors = 0;
    tPORT_STATUS st{};
    on_btu([&] { rc = PORT_ClearError(h, &errors, &st); });
    out("port clear handle=%u result=%d errors=0x%02X", h, rc, errors);
  } else if (sub == "state") {
    unsigned baud = 0;
    const bool set = static_cast<bool>(in >> baud);
    tPORT_STATE s{};
    on_btu([&] {
      rc = PORT_GetState(h, &s);
      if (rc == PORT_SUCCESS && set) {
        s.baud_rate = static_cast<UINT8>(baud);
        rc = PORT_SetState(h, &s);
      }
    });
    out("port state handle=%u result=%d baud=%u bits=%u stop=%u parity=%u fc=0x%02X", h, rc, s.baud_rate, s.byte_size,
        s.stop_bits, s.parity, s.fc_type);
  } else if (sub == "flow") {
    std::string v;
    in >> v;
    rc = PORT_FlowControl(h, v == "on");  // off the BTU task: the request is posted to it
    out("port flow handle=%u result=%d", h, rc);
  } else if (sub == "test") {
    unsigned n = 0;
    in >> n;
    std::vector<UINT8> b(n);
    for (unsigned i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i);
    on_btu([&] { rc = PORT_Test(h, b.data(), static_cast<UINT16>(n)); });
    out("port test handle=%u result=%d", h, rc);
  } else if (sub == "status") {
    tPORT_STATUS st{};
    tPORT p{};
    on_btu([&] {
      rc = PORT_GetQueueStatus(h, &st);
      p = rfc_cb.port[h - 1];
    });
    out("port status handle=%u result=%d state=%u dlci=%u rx=%u/%u tx=%u/%u mtu=%u peer_mtu=%u flags=0x%X "
        "credit_tx=%u credit_rx=%u rx_fc=%u tx_fc=%u peer_baud=%u peer_bits=%u peer_fc=0x%02X "
        "peer_signals=0x%X line=0x%02X",
        h, rc, p.state, p.dlci, p.rx.queue_size, p.rx.queue.count, p.tx.queue_size, p.tx.queue.count, p.mtu,
        p.peer_mtu, st.flags, p.credit_tx, p.credit_rx, p.rx.peer_fc, p.tx.peer_fc, p.peer_port_pars.baud_rate,
        p.peer_port_pars.byte_size, p.peer_port_pars.fc_type, p.peer_ctrl.modem_signal, p.line_status);
  } else if (sub == "close" || sub == "remove") {
    on_btu([&] { rc = sub == "close" ? RFCOMM_RemoveConnection(h) : RFCOMM_RemoveServer(h); });
    out("port %s handle=%u result=%d", sub.c_str(), h, rc);
  } else if (sub == "send") {
    unsigned n = 0, seed = 0;
    in >> n >> seed;
    on_btu([&] {
      take_events(h);
      Send &s = g_send[h];
      s = Send{};
      s.active = true;
      s.total = n;
      s.seed = seed ? seed : 1;
    });
    out("port send handle=%u bytes=%u", h, n);
    on_btu([&] { pump(h); });
  } else if (sub == "recv") {
    unsigned n = 0, pause = 0;
    in >> n >> pause;
    Recv &r = recv_of(h);
    on_btu([&] {
      take_events(h);
      r.active = true;
      r.want = n;
      r.got = 0;
      r.crc = 0;
      r.pause_ms = pause;
      r.avail = false;
      r.closed = false;
    });
    out("port recv handle=%u bytes=%u", h, n);
    if (pause > 0) std::thread(reader, h).detach();
    on_btu([&] {
      if (r.pause_ms == 0) {
        read_now(h, r);
      } else {
        std::lock_guard<std::mutex> l(r.mu);
        r.avail = true;  // what arrived before the command
        r.cv.notify_all();
      }
    });
  } else {
    out("error port unknown %s", sub.c_str());
  }
  return true;
}
