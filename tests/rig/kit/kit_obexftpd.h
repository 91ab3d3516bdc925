// obexftpd serving a folder on TCP port 650 (its port whatever -n says), under strace so the
// test knows when it listens and its pid. strace's end does not end obexftpd, which holds the
// line pipe: stop() ends it by that pid.
#pragma once
#include <signal.h>

#include <string>

#include "kit_process.h"

namespace kit {

class Obexftpd {
 public:
  // dir: the folder served; err: where its standard error goes.
  Obexftpd(const std::string &dir, const std::string &err) {
    Process::Spec spec;
    spec.argv = {"sh", "-c",
                 "cd " + dir + " && exec strace -f -e trace=listen -o /dev/stdout obexftpd -n 650 -c " + dir};
    spec.lines = true;
    spec.err_file = err;
    proc.start(spec);
    listening = proc.expect("");
    if (listening.find(" listen(") != std::string::npos) pid_ = static_cast<pid_t>(std::stol(listening));
  }
  ~Obexftpd() { stop(); }
  bool listens() const { return pid_ > 0; }
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = 0;
  }

  Process proc;            // its report lines (obexftpd's own output)
  std::string listening;  // strace's listen line
 private:
  pid_t pid_ = 0;
};

}  // namespace kit
