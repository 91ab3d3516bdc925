// Starting and watching the programs of pcsyncd's process tests.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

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
  // Waits at most timeout_ms for the child to end; its wait status, or -1.
  int wait_exit(int timeout_ms);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Polls cond every 10 ms for at most timeout_ms.
bool wait_until(const std::function<bool()> &cond, int timeout_ms);
// Occurrences of needle in text.
size_t count_of(const std::string &text, const std::string &needle);
