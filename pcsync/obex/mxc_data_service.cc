// interim: the data service is not built yet; sends are dropped and nothing is received.
#include "mxc_data_service.h"

#include "mxc_log.h"

int mxcDataServiceStart() { return 0; }
int mxcDataServiceConnect() { return 0; }
void mxcDataServiceEnd() {}
void mxcDataServiceSend(ByteBuffer *buf) {
  MXC_LOG("send error. g_nDataServiceSocketId = -1 (%u bytes)", mxcBufferGetSize(buf));
}
int mxcDataServiceSocketSend(int, const uint8_t *, uint32_t) { return -1; }
uint32_t mxcDataServiceReceive(ByteBuffer *) { return 0; }
