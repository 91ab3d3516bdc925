// trace_play FRAMES [--no-capture] [--trace-off]
// Plays a text file of HCI frames through the trace hooks with protocol tracing on
// (HCI commands, events and data) and a btsnoop capture open; prints the capture
// file's path on stdout. The capture goes to $PLATFORM_ROOT/mnt/sdcard/.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btsnoopdisp.h"
#include "trace_frames.h"

int main(int argc, char **argv) {
  const char *file = nullptr;
  bool capture = true, trace = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-capture") == 0)
      capture = false;
    else if (std::strcmp(argv[i], "--trace-off") == 0)
      trace = false;
    else if (file == nullptr)
      file = argv[i];
    else
      file = "";
  }
  if (file == nullptr || file[0] == '\0') {
    std::fprintf(stderr, "usage: trace_play FRAMES [--no-capture] [--trace-off]\n");
    return 2;
  }
  std::vector<TraceFrame> frames;
  std::string err;
  if (!trace_read_frames(file, &frames, &err)) {
    std::fprintf(stderr, "trace_play: %s: %s\n", file, err.c_str());
    return 2;
  }
  ZOR_SetProtocolTrace(trace ? 1 : 0);
  if (capture && DispBtSnoopOpen() != 1) {
    std::fprintf(stderr, "trace_play: cannot open a capture\n");
    return 1;
  }
  std::string path = DispBtSnoopPath();
  trace_play_frames(frames);
  if (capture) {
    bool still_open = DispBtSnoopIsOpen() == 1;
    DispBtSnoopClose();
    if (!still_open) {
      std::fprintf(stderr, "trace_play: the capture was closed by a write failure\n");
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
