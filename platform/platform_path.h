// Every fixed platform path ("/system/bin/...", "/data/...", "/sys/class/rfkill", ...)
// is opened through here, so tests and the demo can lay a private tree under
// $PLATFORM_ROOT. The path texts stay as the system writes them.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

// Returns PLATFORM_ROOT + path when PLATFORM_ROOT is set and non-empty, else path.
std::string platform_path(std::string_view path);

// Writes the mapped path into buf (NUL-terminated). Returns buf, or nullptr when it
// does not fit.
char *platform_path_buf(const char *path, char *buf, size_t buflen);

int platform_open(const char *path, int flags, int mode = 0);
FILE *platform_fopen(const char *path, const char *mode);

// Creates every missing directory of path (mapped) with mode 0755; 0 on success.
int platform_mkdirs(const char *path);

// For the command-line tools: true when PLATFORM_ROOT names a tree; otherwise says so on
// stderr under the tool's name. Without a tree the property store would be this host's
// /dev/__properties__, and a person who forgot the variable would write into the real /dev.
bool platform_root_required(const char *tool);
