// vex-rig: the process rig of the test kit for scripts (the demo, shell-driven tests).
//   vex-rig tree ROOT [--bt-user] [--rfkill] [--contacts]   lay a vexd platform tree
//   vex-rig btvirt                             start btvirt in its own mount namespace;
//                                              prints "PID SOCKET" and leaves it running
//   vex-rig bridge SOCKET LINK                 socat pty bridge at LINK; prints its PID
//   vex-rig vexd ROOT TTY [ARGS...]            becomes vexd (same pid, so the caller can
//                                              wait for its status), own network namespace,
//                                              root kept; PLATFORM_LOG as set, else ROOT/log
//   vex-rig wait-prop ROOT NAME VALUE [SECS]   until the property reads VALUE
//   vex-rig wait-log FILE TEXT [SECS]          until the file contains TEXT
// The waits wake on changes of the files, bounded (default 20 s); status 1 when the bound
// runs out, 2 on a usage error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

extern char **environ;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vex-rig tree ROOT [--bt-user] [--rfkill] [--contacts] | btvirt | bridge SOCKET LINK |\n"
               "       vex-rig vexd ROOT TTY [ARGS...] | wait-prop ROOT NAME VALUE [SECS] |\n"
               "       vex-rig wait-log FILE TEXT [SECS]\n");
  return 2;
}

std::chrono::milliseconds bound_arg(int argc, char **argv, int i) {
  if (i >= argc) return kit::kWaitBound;
  return std::chrono::milliseconds(long(std::atof(argv[i]) * 1000));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  // The build tree is where this program lives (BUILD/tests/rig/vex-rig) unless set.
  if (std::getenv("VEX_BUILD_DIR") == nullptr) {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      exe[n] = '\0';
      std::string d = exe;
      for (int up = 0; up < 3 && d.rfind('/') != std::string::npos; ++up) d.resize(d.rfind('/'));
      ::setenv("VEX_BUILD_DIR", d.c_str(), 1);
    }
  }
  std::string cmd = argv[1];
  if (cmd == "tree" && argc >= 3) {
    kit::VexdTreeOptions opt;
    for (int i = 3; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--bt-user") opt.bt_user = true;
      else if (a == "--rfkill") opt.rfkill = true;
      else if (a == "--contacts") opt.contacts = true;
      else return usage();
    }
    kit::lay_vexd_tree(argv[2], opt);
    return 0;
  }
  if (cmd == "btvirt" && argc == 2) {
    kit::Btvirt b;
    if (!b.ok()) {
      std::fprintf(stderr, "vex-rig: btvirt gave no socket\n");
      return 1;
    }
    std::string sock = b.socket_path();
    std::printf("%d %s\n", int(b.release()), sock.c_str());
    return 0;
  }
  if (cmd == "bridge" && argc == 4) {
    kit::Bridge br(argv[2], argv[3]);
    if (!br.ok()) {
      std::fprintf(stderr, "vex-rig: socat gave no %s\n", argv[3]);
      return 1;
    }
    std::printf("%d\n", int(br.release()));
    return 0;
  }
  if (cmd == "vexd" && argc >= 4) {
    kit::Vexd::Options opt;
    opt.root = argv[2];
    opt.tty = argv[3];
    if (const char *log = std::getenv("PLATFORM_LOG")) opt.log = log;
    for (int i = 4; i < argc; ++i) opt.args.push_back(argv[i]);
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    kit::Vexd::command_line(opt, &args, &env);
    for (auto &[k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char *> av;
    for (auto &a : args) av.push_back(a.data());
    av.push_back(nullptr);
    ::execvp(av[0], av.data());
    std::perror("vex-rig: exec");
    return 127;
  }
  if (cmd == "wait-prop" && argc >= 5) {
    std::string root = argv[2], name = argv[3], value = argv[4];
    std::string path = root + "/dev/__properties__/" + name;
    return kit::wait_in_dir(root + "/dev/__properties__", [&] { return read_file_abs(path) == value; },
                            bound_arg(argc, argv, 5))
               ? 0
               : 1;
  }
  if (cmd == "wait-log" && argc >= 4)
    return kit::wait_file_contains(argv[2], argv[3], bound_arg(argc, argv, 4)) ? 0 : 1;
  return usage();
}
