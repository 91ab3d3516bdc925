// A private platform tree for one test: a fresh temporary folder set as PLATFORM_ROOT,
// with PLATFORM_LOG pointing at a log file inside it. Removed again at the end.
#pragma once
#include <string>
#include <vector>

class PlatformTree {
 public:
  PlatformTree();
  ~PlatformTree();
  PlatformTree(const PlatformTree &) = delete;
  PlatformTree &operator=(const PlatformTree &) = delete;

  const std::string &root() const { return root_; }
  const std::string &log_file() const { return log_; }
  // The whole log written so far, and its lines.
  std::string log() const;
  std::vector<std::string> log_lines() const;
  bool log_contains(const std::string &needle) const;
  // Writes a file under the tree (the path as the system names it), creating folders.
  void write_file(const std::string &path, const std::string &content) const;
  std::string read_file(const std::string &path) const;
  void clear_log() const;

 private:
  std::string root_;
  std::string log_;
  std::string old_root_, old_log_;
  bool had_root_ = false, had_log_ = false;
};

// The whole content of a file (absolute path); empty when it cannot be read.
std::string read_file_abs(const std::string &path);

// Path of a program built in this build tree (VEX_BUILD_DIR is set by ctest).
std::string build_path(const std::string &rel);

// Runs a shell command, returns its exit status; its stdout goes to *out when given.
int run_command(const std::string &cmd, std::string *out = nullptr);
