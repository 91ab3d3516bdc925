// File operations of pcsyncd: numbered store files ("/data/Syncml/SyncML<n>.dat") or an
// explicit path, which must lie inside the folder its caller names. Every path goes
// through the platform path function. Results are MXC_ERROR codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mxc_error.h"

inline constexpr const char *kMxcStoreFolder = "/data/Syncml/";
inline constexpr const char *kMxcFileRoot = "/data/_OrvaneBnR_/";
inline constexpr uint32_t kMxcPathMax = 256;  // paths of 256 characters or more are refused

enum SyncMLFileId : uint32_t {
  SYNCML_FILE_ID_1 = 1,
  SYNCML_FILE_SYNCINFO_FIRST = 2,  // slot i (0..5) is id i + 2
  SYNCML_FILE_SYNCINFO_LAST = 7,
  SYNCML_FILE_DB_INFO = 8,
  SYNCML_FILE_ID_9 = 9,
  SYNCML_FILE_END = 10,
};

// Each operation takes a store-file id and a path; a given path wins and must lie inside
// folder (default: the store folder).
MXC_ERROR mxcFileExist(uint32_t id, const char *path, const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileGetSize(uint32_t id, const char *path, uint32_t *size,
                         const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileWriteAll(uint32_t id, const char *path, const void *bytes, uint32_t length,
                          const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileWriteOffset(uint32_t id, const char *path, uint32_t offset, const void *bytes,
                             uint32_t length, const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileReadAll(uint32_t id, const char *path, void *buffer, uint32_t length,
                         const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileReadOffset(uint32_t id, const char *path, uint32_t offset, void *buffer,
                            uint32_t length, const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileAppend(uint32_t id, const char *path, uint32_t length, const void *bytes,
                        const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileCreate(uint32_t id, const char *path, uint32_t size, const void *bytes,
                        const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileDelete(uint32_t id, const char *path, const char *folder = kMxcStoreFolder);
MXC_ERROR mxcFileGetFreeSpace(uint32_t *size);
MXC_ERROR mxcFileCheckFreeSpace(uint32_t size);

// Whether path is acceptable inside folder: no ".." part, shorter than 256, no symbolic
// link below the folder. Writes the mapped path into out (kMxcPathMax + PLATFORM_ROOT).
bool mxcFileCheckPath(const char *path, const char *folder, char *out, uint32_t out_size);
// The same for a counted name from outside (a PC's App-Parameters): a NUL inside it would
// silently name another file, so it is refused.
bool mxcFileCheckPathBytes(const char *path, size_t length, const char *folder, char *out,
                           uint32_t out_size);

// Writes all length bytes to fd, going on after short writes and EINTR; false on an error.
bool mxcFileWriteFully(int fd, const void *bytes, size_t length);

// Whole file (offset -1) or at an offset.
MXC_ERROR smldsFileWrite(uint32_t id, int32_t offset, const void *bytes, uint32_t length);
MXC_ERROR smldsFileRead(uint32_t id, int32_t offset, void *buffer, uint32_t length);
void smldsFileSetCurrentSyncInfoIndex(int32_t index);
int32_t smldsFileGetCurrentSyncInfoIndex();
