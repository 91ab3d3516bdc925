/*
 * Turns frame text into HCI packets and feeds them to the trace decoders. trace_read_frames loads
 * a whole file and passes it to trace_parse_frames, which appends one TraceFrame for each line
 * that holds a frame. trace_play_frames then wraps each frame in a heap message of its own and
 * calls the hook for its kind. The message is freed when that call returns, and no state is kept
 * between frames.
 */
#include "trace_frames.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zor_disp.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool trace_parse_frames(const std::string &text, std::vector<TraceFrame> *frames,
                        std::string *err) {
  std::istringstream in(text);
  std::string line;
  int no = 0;
  // Captures no by reference, so the message names the line being parsed. Frames from earlier
  // lines stay in *frames after a failure.
  auto fail = [&](const std::string &why) {
    if (err) *err = "line " + std::to_string(no) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++no;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::string dir, kind;
    if (!(ls >> dir)) continue;
    if (!(ls >> kind)) return fail("missing kind");
    TraceFrame f;
    f.line = no;
    if (dir == "S")
      f.is_rcvd = 0;
    else if (dir == "R")
      f.is_rcvd = 1;
    else
      return fail("direction must be S or R");
    if (kind == "cmd")
      f.kind = TraceKind::Cmd;
    else if (kind == "evt")
      f.kind = TraceKind::Evt;
    else if (kind == "acl")
      f.kind = TraceKind::Acl;
    else if (kind == "sco")
      f.kind = TraceKind::Sco;
    else
      return fail("kind must be cmd, evt, acl or sco");
    // Blanks may fall anywhere, even inside a byte: "0 1 02" joins to "0102" and gives 01 02.
    std::string rest, tok;
    while (ls >> tok) rest += tok;
    if (rest.size() % 2 != 0) return fail("odd number of hex digits");
    for (size_t i = 0; i < rest.size(); i += 2) {
      int hi = hex_digit(rest[i]), lo = hex_digit(rest[i + 1]);
      if (hi < 0 || lo < 0) return fail("not a hex digit");
      f.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (f.bytes.empty()) return fail("no packet bytes");
    // trace_make_msg stores the size in 16 bits, so 0x10000 bytes would turn into length 0.
    if (f.bytes.size() > 0xFFFF) return fail("packet too long");
    frames->push_back(std::move(f));
  }
  return true;
}

bool trace_read_frames(const std::string &path, std::vector<TraceFrame> *frames,
                       std::string *err) {
  std::ifstream in(path);
  if (!in) {
    if (err) *err = "cannot read " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return trace_parse_frames(s.str(), frames, err);
}

TraceMsg trace_make_msg(TraceKind kind, uint8_t is_rcvd, const uint8_t *p, size_t len) {
  // The extra byte is the H4 type at data[0]. TraceMsgDeleter uses delete[] on uint8_t, so the
  // allocation must keep this form.
  auto *raw = new uint8_t[sizeof(BT_HDR) + 1 + len];
  auto *msg = reinterpret_cast<BT_HDR *>(raw);
  // These tables are indexed by the value of TraceKind and must follow its order. A received ACL
  // frame has k = 2, which gives type 0x02 and event 0x1100.
  static constexpr uint8_t kH4[] = {0x01, 0x04, 0x02, 0x03};
  static constexpr uint16_t kClassSent[] = {0x2000, 0x1000, 0x2100, 0x2200};
  static constexpr uint16_t kClassRcvd[] = {0x2000, 0x1000, 0x1100, 0x1200};
  size_t k = static_cast<size_t>(kind);
  msg->event = is_rcvd ? kClassRcvd[k] : kClassSent[k];
  msg->len = static_cast<uint16_t>(len);
  msg->offset = 1;
  msg->layer_specific = 0;
  msg->data[0] = kH4[k];
  if (len > 0) std::memcpy(msg->data + 1, p, len);
  return TraceMsg(msg);
}

void trace_play_frame(const TraceFrame &f) {
  TraceMsg msg = trace_make_msg(f.kind, f.is_rcvd, f.bytes.data(), f.bytes.size());
  switch (f.kind) {
    case TraceKind::Cmd: DispHciCmd(msg.get()); break;
    case TraceKind::Evt: DispHciEvt(msg.get()); break;
    case TraceKind::Acl: DispHciAclData(msg.get(), f.is_rcvd); break;
    case TraceKind::Sco: DispHciScoData(msg.get(), f.is_rcvd); break;
  }
}

void trace_play_frames(const std::vector<TraceFrame> &frames) {
  for (const TraceFrame &f : frames) trace_play_frame(f);
}
