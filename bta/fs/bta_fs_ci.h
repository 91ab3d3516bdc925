// File-system call-ins: the platform's answers to the file call-outs, posted to the module
// that asked, as the event it named.
#pragma once
#include "bt_types.h"

// Bodies behind the BT_HDR.
struct tBTA_FS_CI_OPEN_EVT {
  UINT16 status;
  UINT32 file_size;
  int fd;
};
struct tBTA_FS_CI_READ_EVT {
  UINT16 status;
  int fd;
  UINT16 num_read;
};

void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt);
