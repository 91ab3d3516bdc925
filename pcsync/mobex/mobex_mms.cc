// m-obex MMS handlers: tagged fields in, tagged fields or "ERROR:%d" out; message bytes
// move in chunks of at most 10240 bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mobex_tag.h"
#include "mxc_log.h"
#include "mxc_sms_adapter.h"

#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

enum : int { kErrGeneral = 1, kErrNotFound = 259, kErrSend = 516 };
constexpr uint32_t kMmsChunk = 10240;
constexpr uint32_t kMmsHeadersPerReply = 5;
constexpr uint32_t kMmsNewMessage = 0xFFFFFFFF;
constexpr uint32_t kMmsListingMax = 0xFFFF;
constexpr uint32_t kMmsDataHeader = 8;  // the 0x0215 tag and the size before the bytes

void error_text(ByteBuffer *out_params, int code) {
  char text[24];
  std::snprintf(text, sizeof(text), "ERROR:%d", code);
  mxcBufferAppendString(out_params, text);
}

// Expected fields in order; a malformed one stops the reading.
struct Reader {
  ByteBuffer *body;
  bool malformed = false;
  bool number(uint16_t id, uint32_t *v) {
    if (malformed) return false;
    MObexTagRead r = smldsMObexTagRead(body, id, v);
    malformed = r == MObexTagRead::kMalformed;
    return r == MObexTagRead::kRead;
  }
  bool text(uint16_t id, std::string *v) {
    if (malformed) return false;
    MObexTagRead r = smldsMObexTagRead(body, id, nullptr, v);
    malformed = r == MObexTagRead::kMalformed;
    return r == MObexTagRead::kRead;
  }
};

void free_header(MmsHeader *h) {
  for (char *&t : h->texts) {
    std::free(t);
    t = nullptr;
  }
}

void put_header(ByteBuffer *out, const MmsHeader &h, bool listing) {
  if (listing) smldsMObexTagPutNumber(out, 0x0201, h.message_id);
  smldsMObexTagPutNumber(out, 0x0202, h.location);
  for (uint16_t i = 0; i < 6; ++i)
    if (h.texts[i]) smldsMObexTagPutText(out, static_cast<uint16_t>(0x0203 + i), h.texts[i]);
  for (uint16_t i = 0; i < 3; ++i)
    smldsMObexTagPutNumber(out, static_cast<uint16_t>(0x0209 + i), static_cast<uint32_t>(h.numbers[i]));
  for (uint16_t i = 0; i < 6; ++i) smldsMObexTagPutNumber(out, static_cast<uint16_t>(0x020C + i), h.bytes[i]);
  smldsMObexTagPutNumber(out, 0x0212, h.word);
  smldsMObexTagPutNumber(out, 0x0213, h.byte);
  smldsMObexTagPutNumber(out, 0x0214, static_cast<uint32_t>(h.last));
}

const uint8_t *body_bytes(ByteBuffer *body) {
  static const uint8_t kNone = 0;
  const uint8_t *p = mxcBufferGetData(body, 0);
  return p ? p : &kNone;
}

}  // namespace

void smldsMObexHandlerMmsInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  MmsInfo info{};
  if (smldsMmsAdapterGetInfo(&info) != 0) return error_text(out_params, kErrGeneral);
  // The two texts are none on this phone: sent empty.
  smldsMObexTagPutText(out, 0x0101, "");
  smldsMObexTagPutText(out, 0x0102, "");
  smldsMObexTagPutNumber(out, 0x0103, info.max_size);
  smldsMObexTagPutNumber(out, 0x0104, info.width);
  smldsMObexTagPutNumber(out, 0x0105, info.height);
  smldsMObexTagPutNumber(out, 0x0106, info.flag_a);
  smldsMObexTagPutNumber(out, 0x0107, info.flag_b);
}

void smldsMObexHandlerMmsHdrInfo(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  Reader rd{body};
  uint32_t location = 0, id = 0;
  rd.number(0x0202, &location);
  rd.number(0x0201, &id);
  if (rd.malformed) return error_text(out_params, kErrGeneral);
  MmsHeader h{};
  if (smldsMmsAdapterGetHeader(location, id, &h) != 0) {
    free_header(&h);
    return error_text(out_params, kErrGeneral);
  }
  put_header(out, h, false);
  free_header(&h);
}

void smldsMObexHandlerMmsHdrList(ByteBuffer *body, ByteBuffer *, uint32_t *total, ByteBuffer *out,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  *total = 0;
  MObexLoadState *s = &g_tMmsHdrLoad;
  if (!smldsMObexLoadIsOpen(s)) {
    Reader rd{body};
    uint32_t location = 0;
    std::string unused;
    rd.number(0x0202, &location);
    rd.text(0x8001, &unused);
    if (rd.malformed) return error_text(out_params, kErrGeneral);
    uint32_t count = 0, *ids = nullptr;
    if (smldsMmsAdapterGetMsgIdArray(location, &count, &ids) != 0 || count > kMmsListingMax) {
      std::free(ids);
      return error_text(out_params, kErrGeneral);
    }
    smldsMObexTagPutNumber(out, 0x0217, count);
    if (count == 0 || ids == nullptr) {
      std::free(ids);
      *total = mxcBufferGetSize(out);
      return;
    }
    s->pnIndexArray = ids;
    s->nIndexArraySize = count;
    s->nIndexArrayCur = 0;
    s->nLocation = location;
  }
  for (uint32_t sent = 0; sent < kMmsHeadersPerReply && s->nIndexArrayCur < s->nIndexArraySize; ++sent) {
    MmsHeader h{};
    uint32_t id = s->pnIndexArray[s->nIndexArrayCur++];
    if (smldsMmsAdapterGetHeader(s->nLocation, id, &h) != 0) {
      free_header(&h);
      smldsMObexLoadClose(s);
      *total = mxcBufferGetSize(out);
      return error_text(out_params, kErrGeneral);
    }
    h.message_id = id;
    h.location = s->nLocation;
    put_header(out, h, true);
    free_header(&h);
    smldsMObexTagPutNumber(out, 0x7F04, s->nIndexArrayCur >= s->nIndexArraySize ? 3 : 2);
  }
  if (s->nIndexArrayCur < s->nIndexArraySize) {
    *total = 0xFFFFFFFF;
    return;
  }
  smldsMObexLoadClose(s);
  *total = mxcBufferGetSize(out);
}

// The object is the 0x0215 tag and the size, then the message bytes: it is announced with
// those 8 bytes counted, so that the last chunk is always asked for. The offset counts
// message bytes.
void smldsMObexHandlerMmsMsgRead(ByteBuffer *body, ByteBuffer *, uint32_t *total, ByteBuffer *out,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  bool first = g_nMmsTransferOffset == 0;
  if (first) {
    Reader rd{body};
    uint32_t location = 0, id = 0;
    rd.number(0x0202, &location);
    rd.number(0x0201, &id);
    if (rd.malformed) {
      *total = 0;
      return error_text(out_params, kErrGeneral);
    }
    g_nMmsLocation = location;
    g_nMmsMessageId = id;
  }
  std::vector<uint8_t> chunk(kMmsChunk);
  uint32_t length = 0, size = 0;
  uint8_t r = smldsMmsAdapterRead(g_nMmsLocation, g_nMmsMessageId, g_nMmsTransferOffset, kMmsChunk,
                                  &length, chunk.data(), &size);
  if (r != 0 || length > kMmsChunk) {
    g_nMmsTransferOffset = 0;
    *total = 0;
    return error_text(out_params, kErrGeneral);
  }
  if (first) smldsMObexTagPutRawHeader(out, 0x0215, size);
  g_nMmsTransferOffset += length;
  if (g_nMmsTransferOffset >= size) g_nMmsTransferOffset = 0;
  *total = size > UINT32_MAX - kMmsDataHeader ? UINT32_MAX : size + kMmsDataHeader;
  mxcBufferAppend(out, chunk.data(), length);
}

void smldsMObexHandlerMmsMsgWrite(int final_flag, ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  if (g_nMmsTransferOffset == 0) {
    Reader rd{body};
    uint32_t location = 0, id = 0, length = 0;
    rd.number(0x0202, &location);
    rd.number(0x0201, &id);
    if (!rd.number(0x0215, &length)) {
      g_nMmsTransferOffset = 0;
      return error_text(out_params, kErrGeneral);
    }
    g_nMmsLocation = location;
    g_nMmsMessageId = id;
  }
  uint32_t n = mxcBufferGetSize(body);
  if (smldsMmsAdapterWrite(g_nMmsLocation, &g_nMmsMessageId, final_flag == 3, n, body_bytes(body)) != 0) {
    g_nMmsTransferOffset = 0;
    return error_text(out_params, kErrGeneral);
  }
  g_nMmsTransferOffset += n;
  mxcBufferReset(body);
  if (final_flag == 3) {
    smldsMObexTagPutNumber(out_params, 0x0201, g_nMmsMessageId);
    g_nMmsTransferOffset = 0;
  }
}

void smldsMObexHandlerMmsMsgSend(int final_flag, ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  int code = 0;
  if (g_nMmsTransferOffset == 0) {
    Reader rd{body};
    uint32_t location = 0, id = 0, length = 0;
    rd.number(0x0202, &location);
    rd.number(0x0201, &id);
    rd.number(0x0215, &length);
    if (rd.malformed) code = kErrGeneral;
    g_nMmsLocation = location;
    g_nMmsMessageId = id;
  }
  if (code == 0 && g_nMmsMessageId == kMmsNewMessage) {
    g_nMmsLocation = SMS_LOC_OUTBOX;
    uint32_t n = mxcBufferGetSize(body);
    if (smldsMmsAdapterWrite(g_nMmsLocation, &g_nMmsMessageId, final_flag == 3, n, body_bytes(body)) != 0) {
      code = kErrGeneral;
    } else {
      g_nMmsTransferOffset += n;
      mxcBufferReset(body);
    }
  }
  if (code == 0 && final_flag == 3) {
    if (smldsMmsAdapterSend(g_nMmsMessageId) == 0) smldsMObexTagPutNumber(out_params, 0x0201, g_nMmsMessageId);
    else code = kErrSend;
  }
  g_nMmsTransferOffset = 0;
  error_text(out_params, code);
}

void smldsMObexHandlerMmsMsgDelete(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  Reader rd{body};
  uint32_t location = 0, id = 0;
  rd.number(0x0202, &location);
  rd.number(0x0201, &id);
  if (rd.malformed) return error_text(out_params, kErrGeneral);
  uint8_t r = smldsMObexMsgStore().mms_delete(location, id);
  if (r == 5) error_text(out_params, kErrNotFound);
  else if (r == 2) error_text(out_params, kErrGeneral);
}

void smldsMObexHandlerMmsMsgCHIF(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  Reader rd{body};
  uint32_t location = 0, id = 0, read_flag = 0, flags = 0;
  std::string texts[4];
  rd.number(0x0202, &location);
  rd.number(0x0201, &id);
  const uint16_t kTexts[4] = {0x0204, 0x0206, 0x0207, 0x0208};
  for (int i = 0; i < 4; ++i) rd.text(kTexts[i], &texts[i]);
  rd.number(0x020C, &read_flag);
  rd.number(0x0214, &flags);
  if (rd.malformed) return error_text(out_params, kErrGeneral);
  MXC_LOG("%d", static_cast<int>(read_flag));
  MXC_LOG("nFlag = %x", flags);
  if (smldsMmsAdapterChangeInfo(id, location) != 0) error_text(out_params, kErrGeneral);
}

void smldsMObexHandlerMmsTransCtrl(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  Reader rd{body};
  uint32_t op = 0, task = 0, location = 0, id = 0;
  rd.number(0x7F01, &op);
  MXC_LOG("nTransCtrlOp = %d", static_cast<int>(op));
  rd.number(0x7F05, &task);
  MXC_LOG("nTransCtrlTaskId = %d", static_cast<int>(task));
  rd.number(0x0202, &location);
  rd.number(0x0201, &id);
  if (rd.malformed) return error_text(out_params, kErrGeneral);
  if (op != 7) return;
  uint32_t status = 0;
  if (smldsMmsAdapterTransCtrl(&status) == 0) smldsMObexTagPutNumber(out_params, 0x7F02, status);
  else error_text(out_params, kErrSend);
}
