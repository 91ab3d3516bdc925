/*
 * Turns a port into a raw hex peer or a line-based text peer. Each command checks its handle, then
 * on the BTU task installs its own event callback with the full mask and writes its bytes, so the
 * later of the two commands owns the port's events. The hex side queues what the port refuses and
 * drains that queue from flow events; the text side writes once and gathers received characters
 * into lines. Both share the output function, which the callbacks go on using after the command
 * returns.
 */
#include "port_hex.h"

#include <array>
#include <string>
#include <vector>

#include "kit_hex.h"
#include "port_int.h"
#include "shell_args.h"

namespace {

using shell::on_btu;

PortShellOut *g_out = nullptr;

// Bytes waiting to be written on each port; state of the BTU task.
std::array<std::vector<UINT8>, MAX_RFC_PORTS + 1> g_pending;
// Size of the whole queued run, not what is left: if 600 of 1000 bytes are taken at once and 50
// more are then queued, the final line says bytes=1050.
std::array<UINT32, MAX_RFC_PORTS + 1> g_total{};

// Bit i selects entry i, so the table order must follow the event bits: 0x240 has bits 6 and 9 and
// gives "BREAK|CONNECTED". Bits from 18 up are ignored.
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

// A port handle argument; false (with the error line) when there is none in range.
bool port_handle(std::istringstream &in, UINT16 *p_h) {
  unsigned v = 0;
  // Handles start at 1 and index the per-port arrays directly, which is why those have
  // MAX_RFC_PORTS + 1 entries.
  if (!(in >> v) || v == 0 || v > MAX_RFC_PORTS) {
    g_out("error port bad handle");
    return false;
  }
  *p_h = static_cast<UINT16>(v);
  return true;
}

void push(UINT16 h) {
  std::vector<UINT8> &p = g_pending[h];
  while (!p.empty()) {
    UINT16 n = 0;
    if (PORT_WriteData(h, reinterpret_cast<char *>(p.data()), static_cast<UINT16>(p.size()), &n) != PORT_SUCCESS) {
      // A failed write drops the rest, so no "sent" line follows.
      p.clear();
      return;
    }
    if (n == 0) return;  // FLOW_ON or TX_EMPTY resumes
    p.erase(p.begin(), p.begin() + n);
    if (p.empty()) g_out("port hex sent handle=%u bytes=%u", h, g_total[h]);
  }
}

void hex_ev(UINT32 e, UINT16 h) {
  const UINT32 shown = e & ~(PORT_EV_RX_DATA | PORT_EV_TX_DATA | PORT_EV_TX_EMPTY);
  if (shown != 0) g_out("port event handle=%u events=%s", h, ev_names(shown).c_str());
  if (e & PORT_EV_RX_DATA) {
    std::vector<UINT8> got;
    UINT8 buf[1024];
    UINT16 n = 0;
    // Reads until the port is empty, so 2500 waiting bytes take several reads but print as one
    // line with len=2500.
    while (PORT_ReadData(h, reinterpret_cast<char *>(buf), sizeof(buf), &n) == PORT_SUCCESS && n > 0)
      got.insert(got.end(), buf, buf + n);
    if (!got.empty())
      g_out("port hex rx handle=%u len=%u data=%s", h, static_cast<unsigned>(got.size()), kit::hex(got, "").c_str());
  }
  if ((e & (PORT_EV_FLOW_ON | PORT_EV_TX_EMPTY)) && !g_pending[h].empty()) push(h);
}

}  // namespace

bool port_hex_command(std::istringstream &in, PortShellOut *out) {
  // Set before the handle check, which reports its error through it.
  g_out = out;
  UINT16 h = 0;
  if (!port_handle(in, &h)) return true;
  std::string rest, word;
  while (in >> word) rest += word;
  const auto bytes = kit::parse_hex(rest);
  // The length is passed to PORT_WriteData as a UINT16.
  if (!bytes || bytes->size() > 0xFFFF) {
    out("error port hex bad data");
    return true;
  }
  int rc = 0;
  UINT16 written = 0;
  on_btu([&] {
    rc = PORT_SetEventCallback(h, hex_ev);
    if (rc == PORT_SUCCESS) rc = PORT_SetEventMask(h, PORT_MASK_ALL);
    if (rc != PORT_SUCCESS || bytes->empty()) return;
    // Writing now would put the new bytes ahead of older ones. The reply then shows written=0 with
    // result=0.
    if (!g_pending[h].empty()) {
      g_pending[h].insert(g_pending[h].end(), bytes->begin(), bytes->end());  // behind what still waits
      g_total[h] += static_cast<UINT32>(bytes->size());
      return;
    }
    std::vector<UINT8> b = *bytes;
    rc = PORT_WriteData(h, reinterpret_cast<char *>(b.data()), static_cast<UINT16>(b.size()), &written);
    if (rc == PORT_SUCCESS && written < b.size()) {
      g_pending[h].assign(b.begin() + written, b.end());
      g_total[h] = static_cast<UINT32>(b.size());
    }
  });
  out("port hex handle=%u result=%d bytes=%u written=%u", h, rc, static_cast<unsigned>(bytes->size()), written);
  return true;
}

namespace {

// The text received on each port that has not yet ended in CR or LF; state of the BTU task.
std::array<std::string, MAX_RFC_PORTS + 1> g_at_line;

void at_ev(UINT32 e, UINT16 h) {
  const UINT32 shown = e & ~(PORT_EV_RX_DATA | PORT_EV_TX_DATA | PORT_EV_TX_EMPTY);
  if (shown != 0) g_out("port event handle=%u events=%s", h, ev_names(shown).c_str());
  if (!(e & PORT_EV_RX_DATA)) return;
  char buf[512];
  UINT16 n = 0;
  std::string &line = g_at_line[h];
  while (PORT_ReadData(h, buf, sizeof(buf), &n) == PORT_SUCCESS && n > 0) {
    for (UINT16 i = 0; i < n; ++i) {
      const char c = buf[i];
      // With CR LF, the CR prints the line and the LF finds it empty. An unfinished line stays for
      // the next event.
      if (c == '\r' || c == '\n') {
        if (!line.empty()) g_out("port at rx handle=%u line=%s", h, line.c_str());
        line.clear();
      } else if (line.size() < 1024) {  // a peer that never ends a line is cut, not kept
        line += c;
      }
    }
  }
}

}  // namespace

bool port_at_command(std::istringstream &in, PortShellOut *out) {
  g_out = out;
  UINT16 h = 0;
  if (!port_handle(in, &h)) return true;
  std::string text = shell::unescape_crlf(shell::rest_of_line(in));
  text += '\r';
  // The CR counts too, so the text itself may have at most 65534 characters after unescaping.
  if (text.size() > 0xFFFF) {
    out("error port at text too long");
    return true;
  }
  int rc = 0;
  UINT16 written = 0;
  on_btu([&] {
    rc = PORT_SetEventCallback(h, at_ev);
    if (rc == PORT_SUCCESS) rc = PORT_SetEventMask(h, PORT_MASK_ALL);
    if (rc != PORT_SUCCESS || text.size() == 1) return;  // "port at H" alone only listens
    rc = PORT_WriteData(h, text.data(), static_cast<UINT16>(text.size()), &written);
  });
  out("port at handle=%u result=%d bytes=%u written=%u", h, rc, static_cast<unsigned>(text.size()), written);
  return true;
}
