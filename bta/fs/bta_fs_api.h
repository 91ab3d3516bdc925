// The file-system types every object-exchange module shares: call-out statuses, open
// flags, access modes, one folder entry and the name and path limits.
#pragma once
#include "bt_types.h"

// Results of a call-out (16 bits in the call-in messages).
typedef UINT16 tBTA_FS_CO_STATUS;
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_OK = 0;
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_FAIL = 1;       // any other failure, also: not found
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_EACCES = 2;     // permission denied
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_ENOTEMPTY = 3;  // folder not empty
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_EOF = 4;        // fewer bytes than asked were read (possibly 0)
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_EODIR = 5;      // no folder entry left
constexpr tBTA_FS_CO_STATUS BTA_FS_CO_ENOSPACE = 6;   // no room left on the storage

// Open modes of bta_fs_co_open (not the host's O_ values).
constexpr int BTA_FS_O_RDONLY = 0x0000;
constexpr int BTA_FS_O_WRONLY = 0x0001;
constexpr int BTA_FS_O_RDWR = 0x0002;
constexpr int BTA_FS_O_CREAT = 0x0100;
constexpr int BTA_FS_O_EXCL = 0x0200;
constexpr int BTA_FS_O_TRUNC = 0x1000;
typedef int tBTA_FS_OFLAGS;

// Access modes of bta_fs_co_access.
constexpr int BTA_FS_ACC_EXIST = 0;
constexpr int BTA_FS_ACC_READ = 4;
constexpr int BTA_FS_ACC_RDWR = 6;
typedef int tBTA_FS_ACCESS_MODE;

constexpr int BTA_FS_INVALID_FD = -1;
constexpr UINT32 BTA_FS_LEN_UNKNOWN = 0xFFFFFFFF;  // announced size of an object not known

// Folder entry attribute bits.
constexpr UINT8 BTA_FS_A_RDONLY = 0x01;
constexpr UINT8 BTA_FS_A_DIR = 0x02;
constexpr size_t BTA_FS_CRTIME_LEN = 20;

// One folder entry: the caller owns it and zeroes refdata before a listing's first call;
// p_name points at max_file_len + 1 bytes behind the record.
struct tBTA_FS_DIRENTRY {
  uintptr_t refdata;  // the platform's open-folder state between calls
  UINT32 filesize;
  char crtime[BTA_FS_CRTIME_LEN];  // "%04d%02d%02dT%02d%02d%02dZ", empty when unknown
  char *p_name;
  UINT8 mode;
};

// The limits every module sizes its name and path buffers from.
struct tBTA_FS_CFG {
  UINT16 max_file_len;  // longest file or folder name
  UINT16 max_path_len;  // longest full path
  char path_separator;
};
extern const tBTA_FS_CFG bta_fs_cfg;
extern const tBTA_FS_CFG *p_bta_fs_cfg;
