/*
 * Turns the received byte stream into OBEX packets and builds the parts of replies.
 * mxcObexEngineIdle collects bytes in the connection's receive buffer; once a packet is whole,
 * mxcObexEngineObexWork parses its headers and passes them to the server code. Engine events are
 * translated and posted to the adapter's queue, and the adapter answers through
 * mxcObexEngineResponsePut or mxcObexEngineResponseGet, which load the target's buffers and call
 * the server to send. All of this shares the single workspace g_ws, which mxcObexEngineInit must
 * create first and which a handler may free while a packet is being served.
 */
#include "mxc_obex_engine.h"

#include <cstdlib>
#include <cstring>

#include "mxc_data_service.h"
#include "mxc_log.h"
#include "mxc_task.h"

namespace {

ObexWorkSpace *g_ws = nullptr;

void default_send(ByteBuffer *packet) { mxcDataServiceSend(packet); }
uint32_t default_receive(ByteBuffer *into) { return mxcDataServiceReceive(into); }
constexpr MxcObexStream kDataServiceStream = {default_send, default_receive};
// Where bytes come from and go to: the data service unless mxcObexEngineSetStream installs another
// pair.
const MxcObexStream *g_stream = &kDataServiceStream;

ByteBuffer *new_buffer(uint32_t capacity) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, capacity);
  return b;
}

// Releases the target with the strings and buffers it owns; pointers taken from it are dead
// afterwards.
void free_target(ObexTarget *t) {
  if (t == nullptr) return;
  MXC_LOG("mxcObexEngineDeleteTarget");
  std::free(t->target_name);
  std::free(t->type);
  std::free(t->name);
  mxcBufferFree(t->app_params);
  mxcBufferFree(t->body);
  mxcBufferFree(t->syncml_body);
  std::free(t);
}

ObexTarget *create_target() {
  MXC_LOG("mxcObexEngineCreateTarget");
  // Zeroed memory leaves the strings null and the lengths and flags at 0, so a new target has no
  // operation open.
  auto *t = static_cast<ObexTarget *>(std::calloc(1, sizeof(ObexTarget)));
  if (t == nullptr) return nullptr;
  t->max_packet = kObexMaxPacket;
  t->app_params = new_buffer(512);
  t->body = new_buffer(1024);
  t->syncml_body = new_buffer(1024);
  if (!t->app_params || !t->body || !t->syncml_body) {
    free_target(t);
    return nullptr;
  }
  return t;
}

// Packets that end the session at once, whatever their length field says. Every other
// packet is taken once its length field is satisfied (an unknown one is then refused).
bool session_end_code(uint8_t op) { return op == 0x41 || op == 0x7E; }

// Whether the next mxcObexEngineIdle would act on the buffered bytes, not wait.
bool packet_ready(const ByteBuffer *rx) {
  uint32_t n = mxcBufferGetSize(rx);
  if (n < 3) return false;
  const uint8_t *p = mxcBufferGetData(rx, 0);
  uint16_t len;
  mxcObexGetUint16(p + 1, &len);
  if (!session_end_code(p[0]) && len >= 3 && len > n) return false;
  return true;
}

}  // namespace

// Reads the environment on each call. The whole text must be a number from 1 to UINT32_MAX: 4096
// is used, while 64k, 0 or an overflowing value gives the default.
uint32_t mxcObexEngineMaxRequestBody() {
  const char *v = std::getenv("PCSYNCD_MAX_REQUEST_BODY");
  if (v == nullptr || *v == '\0') return kObexMaxRequestBody;
  char *end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end != '\0' || n == 0 || n > UINT32_MAX) return kObexMaxRequestBody;
  return static_cast<uint32_t>(n);
}

// Null restores the data service. The pointer itself is kept, so the stream table must outlive its
// use.
void mxcObexEngineSetStream(const MxcObexStream *stream) {
  g_stream = stream ? stream : &kDataServiceStream;
}

void mxcObexEngineSend(ByteBuffer *packet) { g_stream->send(packet); }

// Stores big-endian, high byte first, as OBEX requires: 300 becomes 0x01 0x2C. dest needs room for
// two bytes.
void mxcObexPutUint16(uint16_t value, uint8_t *dest) {
  dest[0] = static_cast<uint8_t>(value >> 8);
  dest[1] = static_cast<uint8_t>(value);
}

void mxcObexPutUint32(uint32_t value, uint8_t *dest) {
  dest[0] = static_cast<uint8_t>(value >> 24);
  dest[1] = static_cast<uint8_t>(value >> 16);
  dest[2] = static_cast<uint8_t>(value >> 8);
  dest[3] = static_cast<uint8_t>(value);
}

void mxcObexGetUint16(const uint8_t *src, uint16_t *value) {
  *value = static_cast<uint16_t>(src[0] << 8 | src[1]);
}

// The casts come before the shifts because a byte promotes to int, and 0x80 or more shifted by 24
// would reach its sign bit.
void mxcObexGetUint32(const uint8_t *src, uint32_t *value) {
  *value = uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3];
}

// Returns 1 with a fresh workspace in g_ws, or 0. A connected workspace is refused and left
// untouched; one in another state is freed and replaced.
int mxcObexEngineInit(uint8_t mode) {
  MXC_LOG("mxcObexEngineInit");
  if (g_ws && g_ws->connection && g_ws->connection->state == OBEX_STATE_CONNECTED) return 0;
  mxcObexEngineFreeWorkSpace();
  auto *ws = static_cast<ObexWorkSpace *>(std::calloc(1, sizeof(ObexWorkSpace)));
  if (ws == nullptr) return 0;
  ws->mode = mode;
  ws->event_callback = mxcObexEngineEventHandler;
  ws->connection = static_cast<ObexConnection *>(std::calloc(1, sizeof(ObexConnection)));
  bool ok = ws->connection != nullptr;
  if (ok) {
    ws->connection->receive = new_buffer(1024);
    ok = ws->connection->receive != nullptr;
  }
  // Only server mode gets a target; in other modes it stays null, which is why the body and
  // response functions test for it.
  if (ok && mode == OBEX_MODE_SERVER) {
    ws->target = create_target();
    ok = ws->target != nullptr;
  }
  // Stored before the check so that mxcObexEngineFreeWorkSpace can also release a half-built
  // workspace.
  g_ws = ws;
  if (!ok) {
    mxcObexEngineFreeWorkSpace();
    return 0;
  }
  return 1;
}

ObexWorkSpace *mxcObexEngineGetWorkSpace() { return g_ws; }

void mxcObexEngineFreeWorkSpace() {
  if (g_ws == nullptr) return;
  MXC_LOG("mxcObexEngineFreeWorkSpace");
  if (g_ws->connection) {
    mxcBufferFree(g_ws->connection->receive);
    std::free(g_ws->connection);
  }
  free_target(g_ws->target);
  std::free(g_ws);
  // Cleared so that a second call does nothing and mxcObexEngineIdle can tell that its workspace
  // is gone.
  g_ws = nullptr;
}

// Serves at most one packet per call. A partial packet stays in the receive buffer, and a later
// call adds to it.
void mxcObexEngineIdle() {
  ObexWorkSpace *ws = g_ws;
  if (ws == nullptr || ws->connection == nullptr) return;
  if (ws->connection->state == OBEX_STATE_DISCONNECTED) return;
  ByteBuffer *rx = ws->connection->receive;
  g_stream->receive(rx);
  uint32_t n = mxcBufferGetSize(rx);
  MXC_LOG("mxcObexEngineIdle Receive len = %d", static_cast<int>(n));
  // The opcode and the 2-byte length must be there before anything can be judged.
  if (n < 3) return;
  const uint8_t *p = mxcBufferGetData(rx, 0);
  uint16_t len;
  mxcObexGetUint16(p + 1, &len);
  // Tested before the length, since these packets must act even if their length field asks for
  // more bytes than will come.
  if (session_end_code(p[0])) {
    mxcObexEngineObexWork(ws);
    // The session has ended; whatever follows the packet is not served.
    if (g_ws == ws && ws->connection) mxcBufferReset(ws->connection->receive);
    return;
  }
  MXC_LOG("mxcObexEngineIdle nReceiveDataLen=%d, nDataLen=%d", static_cast<int>(n), len);
  if (len < 3) {
    // A length below the 3-byte prefix can never be consumed: a framing error.
    MXC_LOG("ERROR : mxcObexEngineIdle packet length %d", len);
    // Without a usable length the start of the next packet is unknown, so everything buffered is
    // dropped.
    mxcBufferReset(rx);
    mxcObexServerSendCode(OBEX_RSP_NOT_ACCEPTABLE);
    return;
  }
  if (len > n) return;  // wait for the rest of the packet
  mxcObexEngineObexWork(ws);
  // Serving the packet can free or replace the workspace; touching the old one here would use
  // freed memory.
  if (g_ws != ws || ws->connection == nullptr) return;
  // Removed only now because the parsed headers point into this buffer. With 20 bytes buffered and
  // a length of 12, 8 bytes remain for the next packet.
  mxcBufferRemove(ws->connection->receive, 0, len);
  // One packet per event: a complete packet still buffered gets its own event.
  if (packet_ready(ws->connection->receive)) mxcMessagePost(MXC_MSG_OBEX_ADAPTER, 1, 0);
}

// Parses the packet at the front of the receive buffer and passes it to the server; the caller
// removes the bytes. The command is freed on return, so whatever the server keeps has to be
// copied.
void mxcObexEngineObexWork(ObexWorkSpace *ws) {
  if (ws == nullptr) {
    MXC_LOG("ERROR : ptObexWorkSpace is null");
    return;
  }
  ByteBuffer *rx = ws->connection->receive;
  uint32_t n = mxcBufferGetSize(rx);
  if (n < 3) {
    MXC_LOG("ERROR : mxcObexEngineObexWork nSize<3");
    return;
  }
  const uint8_t *p = mxcBufferGetData(rx, 0);
  uint16_t len;
  mxcObexGetUint16(p + 1, &len);
  // A session-end packet arrives here without a length check, so the smaller value keeps parsing
  // inside the buffer: a length of 500 with 3 bytes received gives 3.
  uint32_t end = len < n ? len : n;
  // Headers start after the opcode and length, but CONNECT has four more bytes first: version,
  // flags and a 2-byte maximum packet size.
  CommandInfo *cmd = mxcObexEngineParseHeaders(p, end, p[0] == OBEX_OP_CONNECT ? 7 : 3);
  if (cmd == nullptr) {
    MXC_LOG("ERROR : mxcObexEngineObexWork ptCommandInfo don't make");
    return;
  }
  if (ws->mode == OBEX_MODE_SERVER) {
    mxcObexServerOnResponse(ws, cmd);
  } else if (ws->mode == OBEX_MODE_CLIENT) {
    MXC_LOG("ERROR : MXC_OBEX_ENGINE_CLINET_MODE");
  } else {
    MXC_LOG("ERROR : nObexMode = %d", ws->mode);
  }
  mxcObexEngineFreeCommand(cmd);
}

// The top two bits of the id choose the encoding: 0x49 is class 1 with its own length field, 0x97
// class 2 with one value byte, 0xC3 class 3 with four. The size includes the id and any length
// field, and h must have 3 readable bytes for classes 0 and 1.
uint32_t mxcObexHeaderSize(const uint8_t *h) {
  switch (h[0] >> 6) {
    case 0:
    case 1: {
      uint16_t len;
      mxcObexGetUint16(h + 1, &len);
      return len;
    }
    case 2: return 2;
    default: return 5;
  }
}

uint32_t mxcObexHeaderDataLength(const uint8_t *h) {
  uint32_t size = mxcObexHeaderSize(h);
  switch (h[0] >> 6) {
    case 0:
    // A size below 3 would wrap around in unsigned arithmetic, so it counts as no data.
    case 1: return size >= 3 ? size - 3 : 0;
    case 2: return 1;
    default: return 4;
  }
}

// Points into the packet, past the 3-byte prefix for classes 0 and 1 or the id byte for the
// others; nothing is copied.
const uint8_t *mxcObexHeaderData(const uint8_t *h) { return (h[0] >> 6) < 2 ? h + 3 : h + 1; }

// Collects pointers to the headers without copying them, so the packet must outlive the command.
// Parsing stops at the first malformed header and keeps those before it; null means the command or
// its list could not be allocated.
CommandInfo *mxcObexEngineParseHeaders(const uint8_t *packet, uint32_t length, uint32_t offset) {
  auto *cmd = static_cast<CommandInfo *>(std::calloc(1, sizeof(CommandInfo)));
  if (cmd == nullptr) return nullptr;
  cmd->packet = packet;
  cmd->length = length;
  cmd->opcode = packet[0];
  if (mxcListCreate(&cmd->headers, nullptr) != MXC_OK) {
    std::free(cmd);
    return nullptr;
  }
  uint32_t pos = offset;
  while (pos < length) {
    const uint8_t *h = packet + pos;
    uint32_t cls = h[0] >> 6;
    uint32_t fixed = cls < 2 ? 3 : (cls == 2 ? 2 : 5);
    // Comes before mxcObexHeaderSize, which would otherwise read a length field beyond the packet.
    if (length - pos < fixed) break;  // the header's own fields run past the end
    uint32_t size = mxcObexHeaderSize(h);
    // A text or byte header shorter than its 3-byte prefix is malformed: stop here.
    if (size < fixed || size > length - pos) break;
    if (mxcListAppend(cmd->headers, const_cast<uint8_t *>(h)) != MXC_OK) break;
    pos += size;
  }
  return cmd;
}

void mxcObexEngineFreeCommand(CommandInfo *cmd) {
  if (cmd == nullptr) return;
  // The entries point into the packet buffer and are not allocations of their own, so only the
  // list goes.
  mxcListFree(cmd->headers, MXC_LIST_KEEP);
  std::free(cmd);
}

// Moves the SyncML body into out, replacing its content, and empties the source. It returns 1 even
// for an empty body; 0 means there is no target and out is unchanged.
int mxcObexEngineGetBody(ByteBuffer *out) {
  if (g_ws == nullptr || g_ws->target == nullptr) return 0;
  ObexTarget *t = g_ws->target;
  mxcBufferReset(out);
  mxcBufferAppend(out, mxcBufferGetData(t->syncml_body, 0), mxcBufferGetSize(t->syncml_body));
  mxcBufferReset(t->syncml_body);
  return 1;
}

// The reply reuses the buffers that held the request, which are emptied first, so neither argument
// may be one of the target's own. Null arguments give an empty reply.
int mxcObexEngineResponsePut(ByteBuffer *out_body, ByteBuffer *out_params) {
  if (g_ws == nullptr || g_ws->target == nullptr) return 0;
  ObexTarget *t = g_ws->target;
  mxcBufferReset(t->body);
  mxcBufferReset(t->app_params);
  if (out_body) mxcBufferAppend(t->body, mxcBufferGetData(out_body, 0), mxcBufferGetSize(out_body));
  if (out_params)
    mxcBufferAppend(t->app_params, mxcBufferGetData(out_params, 0), mxcBufferGetSize(out_params));
  mxcObexServerResponsePut(g_ws);
  return 1;
}

int mxcObexEngineResponseGet(uint32_t part_kind, ByteBuffer *out_body, ByteBuffer *out_params,
                             uint32_t total_length) {
  MXC_LOG("mxcObexEngineResponseGet");
  MXC_LOG("nDataType:%d", static_cast<int>(part_kind));
  if (g_ws == nullptr || g_ws->target == nullptr) return 0;
  ObexTarget *t = g_ws->target;
  // The marker stands for an unknown total: the flag records that more comes, and this part's size
  // is used as the length for now.
  if (total_length == kObexMoreToFollow) {
    t->more_to_follow = 1;
    total_length = mxcBufferGetSize(out_body);
  }
  // Only a new reply sets the total and restarts the transfer count; other parts are added behind
  // what is already buffered.
  if (part_kind == OBEX_GET_NEW) {
    mxcBufferReset(t->body);
    mxcBufferReset(t->app_params);
    t->total_length = total_length;
    t->transferred_length = 0;
  }
  if (out_body) mxcBufferAppend(t->body, mxcBufferGetData(out_body, 0), mxcBufferGetSize(out_body));
  if (out_params)
    mxcBufferAppend(t->app_params, mxcBufferGetData(out_params, 0), mxcBufferGetSize(out_params));
  // The mask drops the final bit, so 0x83 and 0x03 both count as GET. If the last request was
  // something else, the reply stays buffered and nothing is sent here.
  if ((t->last_opcode & 0x7F) == OBEX_OP_GET) mxcObexServerResponseGet(g_ws);
  return 1;
}

void mxcObexEngineEventHandler(uint32_t event, uint32_t param) {
  MXC_LOG("mxcObexEngineEventHandler hParam=%d lParam=%d", static_cast<int>(event),
          static_cast<int>(param));
  // Engine event -> OBEX adapter event.
  static constexpr uint32_t kAdapterEvent[9] = {0, 2, 3, 4, 11, 6, 7, 8, 9};
  if (event < 1 || event > 8) return;
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, kAdapterEvent[event], param);
}

// Appends five bytes: id 0xC3 with value 300 gives C3 00 00 01 2C.
void mxcObexEngineAddHeader4(ByteBuffer *buf, uint8_t id, uint32_t value) {
  uint8_t h[5] = {id};
  mxcObexPutUint32(value, h + 1);
  mxcBufferAppend(buf, h, sizeof(h));
}

// length_field is written as given and not checked against data_length. It has to count the 3-byte
// prefix, so a header holding 10 bytes of data needs 13.
void mxcObexEngineAddHeaderBytes(ByteBuffer *buf, uint8_t id, uint16_t length_field,
                                 const void *data, uint32_t data_length) {
  uint8_t h[3] = {id};
  mxcObexPutUint16(length_field, h + 1);
  mxcBufferAppend(buf, h, sizeof(h));
  if (data_length != 0) mxcBufferAppend(buf, data, data_length);
}

void mxcObexEngineAddConnectPrefix(ByteBuffer *buf, uint8_t code, uint8_t version, uint8_t flags,
                                   uint16_t max_packet) {
  // The two zero bytes hold the place of the packet length until mxcObexEngineSetPacketLength
  // fills it in.
  uint8_t h[7] = {code, 0, 0, version, flags};
  mxcObexPutUint16(max_packet, h + 5);
  mxcBufferAppend(buf, h, sizeof(h));
}

// Call this after the last header has been added, since it writes the current size at offset 1. A
// buffer under 3 bytes or over 65535 is left unchanged and gives false.
bool mxcObexEngineSetPacketLength(ByteBuffer *buf) {
  uint32_t n = mxcBufferGetSize(buf);
  if (n < 3 || n > 0xFFFF) return false;
  mxcObexPutUint16(static_cast<uint16_t>(n), mxcBufferGetData(buf, 1));
  return true;
}
