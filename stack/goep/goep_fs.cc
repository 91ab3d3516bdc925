// File answers for the imaging and printing cores, which take them as plain BTU messages.
#include "goep_api.h"
#include "gki.h"

namespace {
template <typename T>
T *rsp_msg(UINT16 event, BT_HDR **pp) {
  // Header and body share one buffer, so a single send or free covers both. The caller fills the
  // body through the returned pointer and posts the header it gets through pp.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + sizeof(T))));
  *pp = p;
  if (p == nullptr) return nullptr;  // nothing is posted without a buffer
  p->event = event;
  // len stays 0 although a body follows, so a receiver can't take the body's size from it and must
  // go by the event.
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  T *body = reinterpret_cast<T *>(p->data);
  *body = T{};
  return body;
}
}  // namespace

void GOEP_OpenRsp(int fd, UINT16 status, UINT32 file_size, UINT16 event) {
  BT_HDR *p = nullptr;
  auto *m = rsp_msg<tGOEP_FS_RSP_MSG>(event, &p);
  if (m == nullptr) return;
  // A negative descriptor keeps its bits: -1 travels as 0xFFFFFFFF.
  m->fd = static_cast<UINT32>(fd);
  m->status = status;
  m->file_size = file_size;
  GOEP_SendMsg(p);
}

void GOEP_ReadRsp(int fd, UINT16 status, UINT16 bytes_read, UINT16 event) {
  BT_HDR *p = nullptr;
  auto *m = rsp_msg<tGOEP_FS_RSP_MSG>(event, &p);
  if (m == nullptr) return;
  m->fd = static_cast<UINT32>(fd);
  m->status = status;
  // Shares its storage with file_size, so an answer sets one or the other.
  m->bytes_read = bytes_read;
  GOEP_SendMsg(p);
}

void GOEP_WriteRsp(int fd, UINT16 status, UINT16 event) {
  BT_HDR *p = nullptr;
  auto *m = rsp_msg<tGOEP_FS_RSP_MSG>(event, &p);
  if (m == nullptr) return;
  m->fd = static_cast<UINT32>(fd);
  m->status = status;
  GOEP_SendMsg(p);
}

void GOEP_DirentryRsp(UINT16 status, UINT16 event) {
  BT_HDR *p = nullptr;
  auto *m = rsp_msg<tGOEP_FS_DIR_RSP_MSG>(event, &p);
  if (m == nullptr) return;
  m->status = status;
  GOEP_SendMsg(p);
}
