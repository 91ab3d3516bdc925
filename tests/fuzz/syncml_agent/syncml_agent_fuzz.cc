// The SyncML agent's handlers on arbitrary server messages. The first byte picks the
// SyncML version, the package state and the server type; the rest is the message. Each
// run decodes it with every handler slot, applies what was received through a fake data
// service, and builds the client's answer, as the agent does between two messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "../fuzz_memroot.h"
#include "agent_fake_pim.h"
#include "mxc_task.h"
#include "mxc_transport.h"
#include "syncml_agent.h"
#include "syncml_build.h"
#include "syncml_handle.h"
#include "syncml_log.h"
#include "syncml_update.h"

namespace {

FakePim g_pim;

void setupOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& r = fuzzroot::make("syncml-agent-fuzz");
  std::filesystem::create_directories(r + "/data/_OrvaneBnR_");
  std::filesystem::create_directories(r + "/data/Syncml");
  syncmlTraceSet(false);
  fakePimInstall(&g_pim);
  mxcTransportStructCreate([](TransportInfo* t) {
    t->app_type = kSmldsAppType;
    t->network_type = 3;
  });
}

SyncDBInfo* db(uint8_t type, const char* uri, uint8_t syncType) {
  auto* d = static_cast<SyncDBInfo*>(calloc(1, sizeof(SyncDBInfo)));
  d->dbType = type;
  d->syncType = syncType;
  d->localURI = strdup(smldsDBLocalUri(type));
  d->serverURI = strdup(uri);
  d->sendType = d->receiveType = smldsDBMimeType(type);
  d->freeIds = d->freeMem = 0xFFFF;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setupOnce();
  if (size < 1) return 0;
  uint8_t control = data[0];
  auto* p = static_cast<SyncProfile*>(calloc(1, sizeof(SyncProfile)));
  p->bytes[SP_VERSION] = (control & 1) ? 3 : 2;
  p->bytes[SP_AUTH_TYPE] = 1;
  smldsProfileSetU32(p, SP_SERVER_TYPE, (control & 0x30) == 0x10 ? 3 : (control & 0x30) == 0x20 ? 7 : 0);
  WorkSpace* ws = smldsGlobalCreateWorkSpace(p);
  if (ws == nullptr) return 0;
  ws->maxMsgSize = 7168;
  ws->packageState = static_cast<uint8_t>((control >> 1) & 3);
  std::strcpy(ws->sourceURI, "IMEI:350000000000001");
  std::strcpy(ws->targetURI, "http://server/sync");
  mxcListAppend(ws->databases, db(1, "card", 2));
  mxcListAppend(ws->databases, db(2, "cal", 3));
  mxcListAppend(ws->databases, db(4, "note", 7));
  smldsHandleInstallSlots(ws->decoder, (control & 0xC0) == 0xC0);
  smldsBuildInstallSlots(ws->encoder);
  ByteBuffer* message = nullptr;
  mxcBufferCreate(&message, static_cast<uint32_t>(size));
  mxcBufferAppend(message, data + 1, static_cast<uint32_t>(size - 1));
  if (mxcWbxmlDecoderStructInit(ws->decoder, message) == MXC_OK &&
      mxcWbxmlDecoder(ws->decoder) == MXC_OK && !ws->decodeFault) {
    for (int i = 0; i < 64 && smldsApplyReceivedItems(); ++i) {
    }
    ws->messageId++;
    if (mxcWbxmlEncoderStructInit(ws->encoder) == MXC_OK) mxcWbxmlEncoder(ws->encoder);
  }
  mxcBufferFree(message);
  smldsGlobalDeleteWorkSpace();
  // Keep the fake store and the map tables small across runs, and drop the messages the
  // run posted: a queue growing from run to run sends every run through the leak check.
  for (auto& d : g_pim.db) d.clear();
  while (MessageInfo* m = mxcMessagePoll()) std::free(m);
  smldsUpdateResetCache();
  return 0;
}
