// The A2DP side of vexctl: verbs for tunnel methods 23-25, signal 60 read field by field, and
// the PCM writer for the socket that an open signal names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexctl_dm.h"

namespace vexctl {

const std::vector<Verb> &av_verbs();
bool is_av_method(uint16_t method);
bool build_av_params(const Verb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                     std::string *err);

bool is_av_signal(uint16_t id);
// "SIG AV_EVENT addr=.. event=2 what=open status=0 path="/data/inc_data_path""
Signal read_av_signal(uint16_t id, const uint8_t *p, size_t n);
// The socket path of the last successful open signal read ("" before one).
const std::string &last_pcm_path();

// Writes the bytes of FILE ("-": standard input) to the PCM socket (the path mapped under
// PLATFORM_ROOT when set), closing it at the end of the input. 0, or -1 with *err.
int write_pcm(const std::string &file, const std::string &socket_path, size_t *written, std::string *err);

}  // namespace vexctl
