// Starting and watching the programs of pcsyncd's process tests. Every wait wakes on what
// the programs do (a file written in the platform tree, a process ending) and is bounded
// by kit::kWaitBound unless a caller asks for less.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kit_process.h"  // kit::wait_in_dir, kit::wait_file_contains for the tests

class PlatformTree;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // ends the child (SIGKILL) if it still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts program with args; stdout and stderr go to out_file when given (else /dev/null).
  bool start(const std::string &program, const std::vector<std::string> &args,
             const std::string &out_file = "");
  pid_t pid() const { return pid_; }
  bool running();
  bool signal(int sig);
  // Waits (on a pidfd) for the child to end; its wait status, or -1 when the bound ran out.
  int wait_exit(std::chrono::milliseconds bound = kit::kWaitBound);

 private:
  void reap(int status);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// The tree's log contains needle (woken by each write in the tree's folder).
bool wait_log(const PlatformTree &tree, const std::string &needle,
              std::chrono::milliseconds bound = kit::kWaitBound);
// The tree's log holds needle at least n times.
bool wait_log_count(const PlatformTree &tree, const std::string &needle, size_t n,
                    std::chrono::milliseconds bound = kit::kWaitBound);
// The file exists and is not empty (the stand-in's port file, renamed into place whole).
bool wait_file_written(const std::string &path, std::chrono::milliseconds bound = kit::kWaitBound);
// A process that is not our child (the daemon under strace) has ended; true at once when
// it is already gone.
bool wait_pid_gone(pid_t pid, std::chrono::milliseconds bound = kit::kWaitBound);
// Occurrences of needle in text.
size_t count_of(const std::string &text, const std::string &needle);
