// The phone file adapter: the folder tree below the file root "/data/_OrvaneBnR_/" that the
// PC suite manages (m-obex file-system commands, the backup folder). Names from the PC are
// relative to the root; every name is resolved beneath it: a ".." part or a symbolic link
// anywhere on the way refuses the name (result 2) before anything is touched. No name ever
// reaches a shell. Folders are made 0770 and files 0660; nothing is world-writable.
//
// Results: 0 success; 2 bad arguments, a refused name or a failure; 4 the target already
// exists; 5 the source does not exist; 1 a part of a folder copy or delete failed.
#pragma once
#include <cstdint>

inline constexpr uint32_t kFileAdapterPathMax = 511;  // root + name, in characters

// One listing entry. A listing is an array of them, owned by the caller, the names too
// (smldsFileListFree frees both).
struct FileListInfo {
  char *name;
  char size[11];         // decimal bytes
  char attributes[10];   // "111111000"
  char modified[23];     // UTC "%4d:%02d:%02d %02d:%02d:%02d"
};

// The file-system information record (80 bytes).
struct FileInfo {
  uint32_t total_kb;     // total size of the file system that holds the root, in KB
  uint32_t value_255;    // 255
  char text1[30];        // " (),"
  uint8_t value_1;       // 1
  uint8_t value_0;       // 0
  uint8_t value_200;     // 200
  uint32_t value_255b;   // 255
  char text2[30];        // " (),"
};
static_assert(sizeof(FileInfo) == 80, "the PC suite reads an 80-byte record");

inline constexpr uint8_t kFileStoragePhone = 1;
inline constexpr uint8_t kFileStorageCard = 2;

// Session calls of the m-obex layer: they log their names only.
void smldsPhoneFileAdapterFileDBStart();
void smldsPhoneFileAdapterFileDBEnd();

uint8_t smldsMultimediaFileAdapterFolderCreate(const char *name);                    // 0, 2, 4
uint8_t smldsMultimediaFileAdapterFolderRename(const char *new_name, const char *old_name);  // 0, 2, 4
uint8_t smldsMultimediaFileAdapterFolderCopy(const char *dest, const char *source);  // 0, 1, 2
uint8_t smldsMultimediaFileAdapterFolderMove(const char *dest, const char *source);
uint8_t smldsMultimediaFileAdapterFolderDelete(const char *name);                    // 0, 1, 2, 5
// "/" lists the root. Entries are taken without following links: a symbolic link is in
// neither listing. On 0 *list is an array (possibly of no entries) for the caller to free;
// otherwise it is null and *count 0.
uint8_t smldsMultimediaFileAdapterGetFolderList(const char *name, FileListInfo **list,
                                                uint32_t *count);                   // 0 or 2
uint8_t smldsMultimediaFileAdapterGetFileList(const char *name, FileListInfo **list,
                                              uint32_t *count);                     // 0 or 2
// Frees a listing's names and the array (null is fine).
void smldsFileListFree(FileListInfo *list, uint32_t count);
// first_part creates or truncates the file (the first part of a transfer, which may be
// empty); otherwise the bytes are appended, creating the file when it is missing, and a
// length of 0 is refused.
uint8_t smldsMultimediaFileAdapterFileWrite(const char *name, const uint8_t *data, uint32_t length,
                                            bool first_part = false);               // 0 or 2
uint8_t smldsMultimediaFileAdapterFileRename(const char *new_name, const char *old_name);  // 0, 2, 4
uint8_t smldsMultimediaFileAdapterFileMove(const char *dest, const char *source);   // 0, 2, 4
uint8_t smldsMultimediaFileAdapterFileCopy(const char *dest, const char *source);   // 0, 2, 4
uint8_t smldsMultimediaFileAdapterFileDelete(const char *name);                     // 0, 2, 5
// Drops a partly written file: 0, or 2 when it is missing or cannot be deleted.
uint8_t smldsMultimediaFileAdapterLocalFileDelete(const char *name);
// Reads up to max bytes at offset into buffer: *length the bytes read, *total the file
// size. 0, 2, 5.
uint8_t smldsMultimediaFileAdapterFileRead(const char *name, uint32_t offset, uint32_t max,
                                           uint32_t *length, uint8_t *buffer, uint32_t *total);
// The same for a profile file, a full path that must lie in the store folder
// "/data/Syncml/" (read through the store-file layer).
uint8_t smldsMultimediaFileAdapterMobexProfileRead(const char *name, uint32_t offset, uint32_t max,
                                                   uint32_t *length, uint8_t *buffer,
                                                   uint32_t *total);
// Free size in KB of the file system of the root (storage 1 and any other) or of the
// memory card "/sdcard" (storage 2); 0 when it cannot be had. Always 0.
uint8_t smldsMultimediaFileAdapterGetMemSize(uint8_t storage, uint32_t *free_kb);
uint8_t smldsMultimediaFileAdapterGetInfo(FileInfo *info);                           // 0 or 2

// Tests: resolve names by the component walk even where the kernel has openat2.
void smldsFileAdapterForceComponentWalk(bool on);
