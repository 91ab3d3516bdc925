// m-obex file-system and profile handlers over the phone file adapter: PUT commands answer
// "OK" or "FAIL" in the out body; reads, writes, listings and information put "ERROR%d" in
// the out parameters when they fail. Reads move the file in chunks of 10240 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mobex_fields.h"
#include "mobex_fs.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mxc_log.h"
#include "smlds_file_adapter.h"

#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

constexpr uint32_t kFsChunk = 10240;
constexpr size_t kProfileNameSize = 100;  // a name of 100 bytes or more does not fit
constexpr int kErrAdapter = 3;
constexpr int kErrNoBuffer = 0;
constexpr uint16_t kProfileOk = 0;
constexpr uint16_t kProfileFailed = 4;

const char *text_of(const char *s) { return s ? s : "(null)"; }

void error_text(ByteBuffer *out_params, int code) {
  char text[24];
  std::snprintf(text, sizeof(text), "ERROR%d", code);
  mxcBufferAppendString(out_params, text);
}

void outcome(ByteBuffer *out, uint8_t result) { mxcBufferAppendString(out, result == 0 ? "OK" : "FAIL"); }

// The adapter operations that take (second path, first path).
using TwoPathOp = uint8_t (*)(const char *, const char *);

// The body as NUL-terminated text (an embedded NUL ends it); the body itself is left as it is.
void two_path_command(ByteBuffer *body, ByteBuffer *out, TwoPathOp op) {
  std::string text = smldsMObexRestText(body);
  std::vector<char> work(text.begin(), text.end());
  work.push_back('\0');
  char *first = nullptr, *second = nullptr;
  if (!smldsMObexSplitPaths(work.data(), &first, &second)) return;  // no comma: no answer
  MXC_LOG("first=%s second=%s", first, second);
  outcome(out, op(second, first));
}

// The transfer that file-write parts belong to. A part for a Name with no open transfer
// starts one (the file is created or truncated); the last call closes it. A transfer whose
// part failed has lost its file: its later parts are dropped rather than written from the
// middle, and its last call answers the failure.
struct FileWriteTransfer {
  bool open = false;
  bool failed = false;
  std::string name;
};
FileWriteTransfer g_write;

void fs_listing(const char *name, ByteBuffer *out, ByteBuffer *out_params,
                uint8_t (*list_op)(const char *, FileListInfo **, uint32_t *),
                const char *end_text) {
  MXC_LOG("szHeadName = %s", text_of(name));
  FileListInfo *list = nullptr;
  uint32_t count = 0;
  if (list_op(name, &list, &count) != 0) {
    smldsFileListFree(list, count);
    error_text(out_params, kErrAdapter);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const FileListInfo &e = list[i];
    std::string line = text_of(e.name);
    line += ',';
    line.append(e.size, strnlen(e.size, sizeof(e.size)));
    line += ',';
    line.append(e.attributes, strnlen(e.attributes, sizeof(e.attributes)));
    line += ',';
    line.append(e.modified, strnlen(e.modified, sizeof(e.modified)));
    line += "\\r\\n";  // the PC suite expects the escapes as text, not CR LF
    mxcBufferAppend(out, line.data(), static_cast<uint32_t>(line.size()));
  }
  smldsFileListFree(list, count);
  MXC_LOG("%s", end_text);
}

void profile_finish() {
  std::free(g_szProfileName);
  g_szProfileName = nullptr;
}

}  // namespace

void smldsMObexFileWriteAbandon(const char *name) {
  if (g_write.open && !g_write.failed && name != nullptr && g_write.name == name) {
    MXC_LOG("file write of %s not finished: deleting it", name);
    smldsMultimediaFileAdapterLocalFileDelete(name);
  }
  smldsMObexFileWriteReset();
}

void smldsMObexFileWriteReset() { g_write = FileWriteTransfer{}; }

bool smldsMObexFileWriteIsOpen(const char *name) {
  return g_write.open && name != nullptr && g_write.name == name;
}

void smldsMObexHandlerFileFolderCreate(const char *name, ByteBuffer *, ByteBuffer *,
                                       ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  outcome(out, smldsMultimediaFileAdapterFolderCreate(name));
}

void smldsMObexHandlerFileFolderDelete(const char *name, ByteBuffer *, ByteBuffer *,
                                       ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  outcome(out, smldsMultimediaFileAdapterFolderDelete(name));
}

void smldsMObexHandlerFileDelete(const char *name, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                 ByteBuffer *) {
  MOBEX_ENTRY();
  outcome(out, smldsMultimediaFileAdapterFileDelete(name));
}

void smldsMObexHandlerFileFolderRename(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                       ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFolderRename);
}

void smldsMObexHandlerFileFolderMove(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                     ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFolderMove);
}

void smldsMObexHandlerFileFolderCopy(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                     ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFolderCopy);
}

void smldsMObexHandlerFileRename(ByteBuffer *body, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFileRename);
}

void smldsMObexHandlerFileMove(ByteBuffer *body, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFileMove);
}

void smldsMObexHandlerFileCopy(ByteBuffer *body, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  two_path_command(body, out, smldsMultimediaFileAdapterFileCopy);
}

// Called for every part of the body (final flag 2) and once more at the end (3); only the
// last call's reply reaches the PC.
void smldsMObexHandlerFileWrite(int final_flag, const char *name, ByteBuffer *body, ByteBuffer *,
                                ByteBuffer *, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  MXC_LOG("szHeadName=%s", text_of(name));
  bool last = final_flag != 2;
  uint32_t length = mxcBufferGetSize(body);
  if (name == nullptr) {
    mxcBufferReset(body);
    error_text(out_params, kErrAdapter);
    return;
  }
  bool continuing = g_write.open && g_write.name == name;
  if (!continuing) {
    g_write.open = true;
    g_write.failed = false;
    g_write.name = name;
  }

  bool ok;
  if (g_write.failed) {
    ok = false;  // the file is gone: drop the part
  } else if (continuing && length == 0) {
    ok = true;  // an empty last part: the earlier parts made up the whole file
  } else {
    static const uint8_t kNothing = 0;
    const uint8_t *data = length ? mxcBufferGetData(body, 0) : &kNothing;
    ok = smldsMultimediaFileAdapterFileWrite(name, data, length, !continuing) == 0;
    if (!ok) {
      smldsMultimediaFileAdapterLocalFileDelete(name);
      g_write.failed = true;
    }
  }
  mxcBufferReset(body);  // the next part starts afresh
  if (!ok) error_text(out_params, kErrAdapter);
  if (last) smldsMObexFileWriteReset();
}

void smldsMObexHandlerFileRead(const char *name, ByteBuffer *, ByteBuffer *, uint32_t *total,
                               ByteBuffer *out, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  auto *chunk = static_cast<uint8_t *>(std::malloc(kFsChunk));
  if (chunk == nullptr) {
    g_nFileReadOffset = 0;
    *total = 0;
    error_text(out_params, kErrNoBuffer);
    return;
  }
  uint32_t length = 0, size = 0;
  if (smldsMultimediaFileAdapterFileRead(name, g_nFileReadOffset, kFsChunk, &length, chunk,
                                         &size) != 0) {
    g_nFileReadOffset = 0;
    *total = 0;
    error_text(out_params, kErrAdapter);
    std::free(chunk);
    return;
  }
  g_nFileReadOffset += length;
  if (g_nFileReadOffset >= size) g_nFileReadOffset = 0;
  *total = size;
  mxcBufferAppend(out, chunk, length);
  std::free(chunk);
}

void smldsMObexHandlerFileListing(const char *name, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_listing(name, out, out_params, smldsMultimediaFileAdapterGetFileList,
             "End smldsMObexHandlerFileListing");
}

void smldsMObexHandlerFileFolderListing(const char *name, ByteBuffer *, ByteBuffer *,
                                        ByteBuffer *out, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_listing(name, out, out_params, smldsMultimediaFileAdapterGetFolderList,
             "End smldsMObexHandlerFileFolderListing");
}

void smldsMObexHandlerFileMemSize(const char *name, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage;
  if (name != nullptr && std::strncmp(name, "PHONE", 5) == 0) {
    storage = kFileStoragePhone;
  } else if (name != nullptr && std::strncmp(name, "MMC", 3) == 0) {
    storage = kFileStorageCard;
  } else {
    error_text(out_params, kErrAdapter);
    return;
  }
  uint32_t free_kb = 0;
  if (smldsMultimediaFileAdapterGetMemSize(storage, &free_kb) != 0) {
    error_text(out_params, kErrAdapter);
    return;
  }
  char text[24];
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(free_kb) * 1024);
  MXC_LOG("smldsMultimediaFileAdapterGetMemSize : %s", text);
  mxcBufferAppendString(out, text);
}

void smldsMObexHandlerFileInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                               ByteBuffer *out_params) {
  MOBEX_ENTRY();
  FileInfo info;
  std::memset(&info, 0, sizeof(info));
  if (smldsMultimediaFileAdapterGetInfo(&info) != 0) {
    error_text(out_params, kErrAdapter);
    return;
  }
  char size[24];
  std::snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(info.total_kb) * 1024);
  MXC_LOG("smldsMObexHandlerFileInfo Size : %s", size);
  mxcBufferAppendString(out, size);
  char rest[128];
  std::snprintf(rest, sizeof(rest), ",%d,%.*s,%d,%d,%d,%d,%.*s", static_cast<int>(info.value_255),
                static_cast<int>(sizeof(info.text1)), info.text1, info.value_1, info.value_0,
                info.value_200, static_cast<int>(info.value_255b),
                static_cast<int>(sizeof(info.text2)), info.text2);
  mxcBufferAppendString(out, rest);
}

void smldsMObexHandlerProfileRead(const char *, ByteBuffer *, ByteBuffer *params, uint32_t *total,
                                  ByteBuffer *out, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint16_t status = kProfileFailed;
  uint8_t *chunk = nullptr;
  if (g_nFileReadOffset == 0) {
    // A transfer starts: keep the name for the chunks that follow.
    profile_finish();
    uint32_t n = smldsMObexLeft(params);
    if (n < kProfileNameSize) {
      g_szProfileName = static_cast<char *>(std::calloc(kProfileNameSize, 1));
      if (g_szProfileName != nullptr && n > 0)
        std::memcpy(g_szProfileName, mxcBufferGetData(params, 0), n);
    } else {
      MXC_LOG("profile name of %u bytes refused", n);
    }
  }
  if (g_szProfileName != nullptr) chunk = static_cast<uint8_t *>(std::malloc(kFsChunk));
  uint32_t length = 0, size = 0;
  if (chunk != nullptr &&
      smldsMultimediaFileAdapterMobexProfileRead(g_szProfileName, g_nFileReadOffset, kFsChunk,
                                                 &length, chunk, &size) == 0) {
    g_nFileReadOffset += length;
    if (g_nFileReadOffset >= size) {
      g_nFileReadOffset = 0;
      profile_finish();
    }
    *total = size;
    mxcBufferAppend(out, chunk, length);
    status = kProfileOk;
  } else {
    g_nFileReadOffset = 0;
    *total = 0;
    profile_finish();
  }
  std::free(chunk);
  smldsMObexPutStatus(out_params, status);
}

// No privacy lock applies to the file system: "NO", two zero bytes, status 0.
void smldsMObexHandlerFsPrivacylock(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                    ByteBuffer *out_params) {
  MXC_LOG("smldsMObexHandlerFsPrivacylock");
  static constexpr uint8_t kNo[] = {'N', 'O', 0, 0};
  mxcBufferAppend(out, kNo, sizeof(kNo));
  smldsMObexPutStatus(out_params, 0);
}
