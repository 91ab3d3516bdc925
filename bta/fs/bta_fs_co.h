// File-system call-outs of the application layer: the platform opens, reads and closes
// files for a module and answers through the file call-ins (bta_fs_ci.h).
#pragma once
#include "bt_types.h"

constexpr UINT16 BTA_FS_CO_OK = 0;
constexpr UINT16 BTA_FS_CO_FAIL = 1;
constexpr UINT16 BTA_FS_CO_EOF = 4;  // fewer bytes than asked were read
constexpr int BTA_FS_INVALID_FD = -1;

void bta_fs_co_open(const char *p_path, int oflags, UINT32 mode, UINT16 evt, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_close(int fd, UINT8 app_id);
