// HCI frames as text, played through the trace hooks. One frame per line:
//   DIR KIND HEX...
// DIR is S (sent by the host) or R (received from the controller); KIND is cmd, evt,
// acl or sco; HEX is the HCI packet without the H4 type byte, in pairs of hex
// digits (blanks between them optional). "#" starts a comment; blank lines are skipped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bt_types.h"

enum class TraceKind : uint8_t { Cmd, Evt, Acl, Sco };

struct TraceFrame {
  uint8_t is_rcvd = 0;
  TraceKind kind = TraceKind::Cmd;
  std::vector<uint8_t> bytes;
  int line = 0;  // line number in the text
};

// Parses the text; false with *err ("line N: ...") on the first bad line.
bool trace_parse_frames(const std::string &text, std::vector<TraceFrame> *frames,
                        std::string *err);
bool trace_read_frames(const std::string &path, std::vector<TraceFrame> *frames,
                       std::string *err);

// A message buffer that holds exactly the packet: the H4 type byte at data[0], the
// packet from offset 1, len the packet's size, event the transport class (0x20xx
// sent command, 0x10xx event, 0x21xx/0x11xx ACL, 0x22xx/0x12xx SCO; controller 0).
struct TraceMsgDeleter {
  void operator()(BT_HDR *p) const { delete[] reinterpret_cast<uint8_t *>(p); }
};
using TraceMsg = std::unique_ptr<BT_HDR, TraceMsgDeleter>;
TraceMsg trace_make_msg(TraceKind kind, uint8_t is_rcvd, const uint8_t *p, size_t len);

// Hands one frame to its HCI hook (DispHciCmd, DispHciEvt, DispHciAclData, DispHciScoData).
void trace_play_frame(const TraceFrame &f);
void trace_play_frames(const std::vector<TraceFrame> &frames);
