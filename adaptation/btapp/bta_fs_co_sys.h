// What the glue adds to the file call-outs: the system calls behind the FAT and owner
// rules (a test installs its own), and the served tree of the file-transfer server.
#pragma once
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include "bta_fs_api.h"

// The Bluetooth user: files it owns are judged by their owner bits, files the call-outs
// create are given to it.
constexpr uid_t BTA_FS_CO_BT_UID = 1002;
constexpr gid_t BTA_FS_CO_BT_GID = 1002;
constexpr long BTA_FS_CO_FAT_MAGIC = 0x4D44;

struct tBTA_FS_CO_SYS {
  int (*statfs)(const char *p_path, struct statfs *p_buf);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
};
// Null restores the real calls.
void bta_fs_co_set_sys(const tBTA_FS_CO_SYS *p_sys);

// Serves a tree for one application id: its paths must resolve beneath p_root (EACCES
// otherwise), the first entry of a listing waits for bta_fs_ci_direntry from the glue, and
// files are listed only when the browse list names them. A null root stops serving.
void bta_fs_co_serve(UINT8 app_id, const char *p_root);

// The permission test on a stat record already taken: 1 without one or when statfs
// fails, 0 on FAT or when the mode's bits are there, 2 otherwise.
tBTA_FS_CO_STATUS bta_fs_co_get_access(int mode, const struct stat *p_st, const char *p_path);

// The browse list of the listings: "/data/misc/bluetoothd/browselist.txt".
constexpr const char *BTA_FS_CO_BROWSE_DIR = "/data/misc/bluetoothd";
constexpr const char *BTA_FS_CO_BROWSE_FILE = "browselist.txt";
constexpr size_t BTA_FS_CO_BROWSE_SIZE = 8192;
