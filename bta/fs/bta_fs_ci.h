// File-system call-ins: the platform's answers to the asynchronous file call-outs, posted
// to the module that asked, as the event it named. Safe on any task: they only allocate
// and post; the answer is handled later on the BTU task, never inside the call-out.
#pragma once
#include "bta_fs_api.h"
#include "gki.h"

// Bodies behind the BT_HDR.
struct tBTA_FS_CI_OPEN_EVT {
  UINT16 status;
  UINT32 file_size;
  int fd;
  UINT32 reserved;  // 0
};
struct tBTA_FS_CI_READ_EVT {
  UINT16 status;
  int fd;
  UINT16 num_read;
};
struct tBTA_FS_CI_WRITE_EVT {
  UINT16 status;
  int fd;
};
struct tBTA_FS_CI_GETDIR_EVT {
  UINT16 status;
};

// The platform's answer to a folder read given from outside the call-out stands for the
// file-transfer server's folder-entry event.
constexpr UINT16 BTA_FS_CI_DIRENTRY_OUTSIDE = 0xFFFF;
constexpr UINT16 BTA_FTS_CI_DIRENTRY_EVT = 0x0807;

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_write(int fd, tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_direntry(tBTA_FS_CO_STATUS status, UINT16 evt);
