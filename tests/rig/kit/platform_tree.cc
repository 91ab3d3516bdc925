/*
 * Points the process environment at a fresh temporary folder for as long as a PlatformTree lives,
 * then puts the earlier values back and deletes the folder. Paths given to its file methods are
 * appended to that root, and the log methods read the log file anew on each call. The free helpers
 * read a file whole, locate built programs and run shell commands.
 */
#include "platform_tree.h"

#include "android_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>

PlatformTree::PlatformTree() {
  char tmpl[] = "/tmp/vex-plat-XXXXXX";
  char *d = ::mkdtemp(tmpl);
  // If mkdtemp fails the root becomes plain /tmp, which the prefix check in the destructor then
  // keeps from being deleted.
  root_ = d ? d : "/tmp";
  log_ = root_ + "/log.txt";
  if (const char *r = std::getenv("PLATFORM_ROOT")) {
    had_root_ = true;
    old_root_ = r;
  }
  if (const char *l = std::getenv("PLATFORM_LOG")) {
    had_log_ = true;
    old_log_ = l;
  }
  ::setenv("PLATFORM_ROOT", root_.c_str(), 1);
  ::setenv("PLATFORM_LOG", log_.c_str(), 1);
  android_log_reopen();
}

PlatformTree::~PlatformTree() {
  if (had_root_) ::setenv("PLATFORM_ROOT", old_root_.c_str(), 1);
  else ::unsetenv("PLATFORM_ROOT");
  if (had_log_) ::setenv("PLATFORM_LOG", old_log_.c_str(), 1);
  else ::unsetenv("PLATFORM_LOG");
  android_log_reopen();
  std::error_code ec;
  if (root_.rfind("/tmp/vex-plat-", 0) == 0) std::filesystem::remove_all(root_, ec);
}

std::string PlatformTree::log() const { return read_file_abs(log_); }

std::vector<std::string> PlatformTree::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(log());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool PlatformTree::log_contains(const std::string &needle) const {
  return log().find(needle) != std::string::npos;
}

void PlatformTree::write_file(const std::string &path, const std::string &content) const {
  // Joined as strings, because an absolute path such as /data/x would replace the root under the
  // path class's own / operator.
  std::filesystem::path p = root_ + path;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string PlatformTree::read_file(const std::string &path) const {
  return read_file_abs(root_ + path);
}

void PlatformTree::clear_log() const { std::ofstream(log_, std::ios::trunc); }

std::string read_file_abs(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string build_path(const std::string &rel) {
  const char *b = std::getenv("VEX_BUILD_DIR");
  return std::string(b ? b : ".") + "/" + rel;
}

int run_command(const std::string &cmd, std::string *out) {
  FILE *p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string acc;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) acc.append(buf, n);
  int st = ::pclose(p);
  if (out) *out = acc;
  // A child that exits with 3 gives 3; one ended by a signal gives -1, the same as a failed popen.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
