#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mxc_data_service.h"
#include "mxc_log.h"
#include "mxc_obex_engine.h"

namespace {

constexpr uint32_t kFileWritePart = 0x2800;  // a large file write is handed over in parts

// Replaces a text field with the header's data, zero-terminated.
void replace_text(char **field, const uint8_t *h) {
  uint32_t n = mxcObexHeaderDataLength(h);
  char *text = static_cast<char *>(std::calloc(n + 2, 1));  // two zeros end 16-bit text too
  if (text == nullptr) return;
  std::memcpy(text, mxcObexHeaderData(h), n);
  std::free(*field);
  *field = text;
}

void replace_buffer(ByteBuffer *buf, const uint8_t *h) {
  mxcBufferReset(buf);
  mxcBufferAppend(buf, mxcObexHeaderData(h), mxcObexHeaderDataLength(h));
}

// Type, Name and App-Parameters of a PUT, GET or ABORT packet.
void take_request_headers(ObexTarget *t, const uint8_t *h) {
  switch (h[0]) {
    case OBEX_HI_TYPE: replace_text(&t->type, h); break;
    case OBEX_HI_NAME: replace_text(&t->name, h); break;
    case OBEX_HI_APP_PARAMS: replace_buffer(t->app_params, h); break;
    default: break;
  }
}

// The first packet of a PUT or GET starts a new operation: nothing of the previous
// request (its Type, Name, App-Parameters, Length or body) carries over.
void begin_operation(ObexTarget *t, uint8_t op) {
  if (t->op_open == op) return;
  // A reply handed over before its GET came (the SyncML agent's) waits for this GET.
  if (op == OBEX_OP_GET && t->op_open == 0 && t->total_length != 0) {
    t->op_open = op;
    return;
  }
  std::free(t->type);
  std::free(t->name);
  t->type = t->name = nullptr;
  mxcBufferReset(t->app_params);
  mxcBufferReset(t->body);
  t->total_length = t->transferred_length = 0;
  t->has_length = 0;
  t->more_to_follow = 0;
  t->op_open = op;
}

// Ends a PUT that cannot be served: the answer goes out, nothing received is kept, and a
// handler that took parts of it (a file write) drops them as at an ABORT.
void fail_put(ObexWorkSpace *ws, uint8_t code, bool parts_given);

template <typename Fn>
void for_each_header(CommandInfo *cmd, Fn fn) {
  mxcListRewind(cmd->headers);
  void *element = nullptr;
  while (mxcListNext(cmd->headers, &element) == MXC_OK && element != nullptr)
    fn(static_cast<const uint8_t *>(element));
}

void raise(ObexWorkSpace *ws, uint32_t event, uint32_t param) {
  if (ws->event_callback) ws->event_callback(event, param);
}

// Sends a built response packet; one that cannot carry its length is answered
// Not Acceptable instead, so the stream stays in step.
void send_packet(ByteBuffer *packet) {
  if (!mxcObexEngineSetPacketLength(packet)) {
    MXC_LOG("ERROR : response of %u bytes does not fit a packet", mxcBufferGetSize(packet));
    mxcObexServerSendCode(OBEX_RSP_NOT_ACCEPTABLE);
    return;
  }
  mxcObexEngineSend(packet);
}

void fail_put(ObexWorkSpace *ws, uint8_t code, bool parts_given) {
  ObexTarget *t = ws->target;
  mxcBufferReset(t->body);
  t->total_length = t->transferred_length = 0;
  t->has_length = 0;
  t->op_open = 0;
  if (parts_given) raise(ws, OBEX_ENGINE_EVT_ABORT, 0);
  mxcObexServerSendCode(code);
}

}  // namespace

void mxcObexServerSendCode(uint8_t code) {
  ByteBuffer *b = nullptr;
  if (mxcBufferCreate(&b, 8) != MXC_OK) return;
  const uint8_t pkt[3] = {code, 0x00, 0x03};
  mxcBufferAppend(b, pkt, sizeof(pkt));
  mxcObexEngineSend(b);
  mxcBufferFree(b);
}

int mxcObexServerOnResponse(ObexWorkSpace *ws, CommandInfo *cmd) {
  MXC_LOG("mxcObexServerOnResponse");
  MXC_LOG("mxcObexServerOnResponse nCommand = %x", cmd->opcode);
  bool connected = ws->connection->state == OBEX_STATE_CONNECTED;
  int handled = 0;
  switch (cmd->opcode) {
    case OBEX_OP_CONNECT: handled = mxcObexServerConnect(ws, cmd); break;
    case OBEX_OP_DISCONNECT:
    case 0x41:
    case 0x7E:
      if (connected) handled = mxcObexServerDisconnect(ws, cmd);
      break;
    case OBEX_OP_PUT:
    case OBEX_OP_PUT_FINAL:
      if (connected) handled = mxcObexServerPut(ws, cmd);
      break;
    case OBEX_OP_GET:
    case OBEX_OP_GET_FINAL:
      if (connected) handled = mxcObexServerGet(ws, cmd);
      break;
    case 0x7F:
    case OBEX_OP_ABORT:
      if (connected) handled = mxcObexServerAbort(ws, cmd);
      break;
    default: break;
  }
  if (handled) {
    ws->target->last_opcode = cmd->opcode;
    return 1;
  }
  MXC_LOG("ERROR : mxcObexServerOnResponse Command = %x", cmd->opcode);
  mxcObexServerSendCode(OBEX_RSP_NOT_ACCEPTABLE);
  raise(ws, OBEX_ENGINE_EVT_REFUSED, 0);
  return 0;
}

int mxcObexServerConnect(ObexWorkSpace *ws, CommandInfo *cmd) {
  MXC_LOG("mxcObexServerConnect");
  if (cmd->length < 7) return 0;
  ObexTarget *t = ws->target;
  uint16_t pc_max;
  mxcObexGetUint16(cmd->packet + 5, &pc_max);
  // Below the OBEX minimum no GET reply chunk would fit.
  if (pc_max < kObexMinPacket) {
    MXC_LOG("ERROR : mxcObexServerConnect packet size %d", pc_max);
    return 0;
  }
  char *name = nullptr;
  for_each_header(cmd, [&](const uint8_t *h) {
    if (h[0] == OBEX_HI_TARGET) replace_text(&name, h);
  });
  size_t name_len = name ? std::strlen(name) : (t->target_name ? std::strlen(t->target_name) : 0);
  if (7 + 5 + 3 + name_len > 0xFFFF) {  // the Who header would overflow the reply's length
    std::free(name);
    return 0;
  }
  if (name) {
    std::free(t->target_name);
    t->target_name = name;
  }
  t->max_packet = pc_max < kObexMaxPacket ? pc_max : kObexMaxPacket;
  ByteBuffer *b = nullptr;
  if (mxcBufferCreate(&b, 64) != MXC_OK) return 0;
  mxcObexEngineAddConnectPrefix(b, OBEX_RSP_SUCCESS, OBEX_VERSION, 0x00, t->max_packet);
  mxcObexEngineAddHeader4(b, OBEX_HI_CONNECTION_ID, 1);
  mxcObexEngineAddHeaderBytes(b, OBEX_HI_WHO, static_cast<uint16_t>(3 + name_len), t->target_name,
                              static_cast<uint32_t>(name_len));
  send_packet(b);
  mxcBufferFree(b);
  ws->connection->state = OBEX_STATE_CONNECTED;
  raise(ws, OBEX_ENGINE_EVT_CONNECTED, 0);
  return 1;
}

int mxcObexServerDisconnect(ObexWorkSpace *ws, CommandInfo *) {
  MXC_LOG("mxcObexServerDisconnect");
  mxcObexServerSendCode(OBEX_RSP_SUCCESS);
  ws->connection->state = OBEX_STATE_DISCONNECTED;
  // The end names its session: queued behind a new session's start, it must not end that one.
  raise(ws, OBEX_ENGINE_EVT_DISCONNECTED, mxcDataServiceSessionNumber());
  return 1;
}

int mxcObexServerAbort(ObexWorkSpace *ws, CommandInfo *cmd) {
  MXC_LOG("mxcObexServerAbort");
  ws->target->op_open = 0;
  for_each_header(cmd, [&](const uint8_t *h) { take_request_headers(ws->target, h); });
  // The event is queued before the answer goes out: the PC's next request, which may
  // follow the answer at once, must not be taken in before the aborted one is cleaned up.
  raise(ws, OBEX_ENGINE_EVT_ABORT, 0);
  mxcObexServerSendCode(OBEX_RSP_SUCCESS);
  return 1;
}

int mxcObexServerPut(ObexWorkSpace *ws, CommandInfo *cmd) {
  MXC_LOG("mxcObexServerPut");
  ObexTarget *t = ws->target;
  begin_operation(t, OBEX_OP_PUT);
  bool refused = false;
  for_each_header(cmd, [&](const uint8_t *h) {
    if (refused) return;
    uint32_t n = mxcObexHeaderDataLength(h);
    const uint8_t *data = mxcObexHeaderData(h);
    switch (h[0]) {
      case OBEX_HI_LENGTH:
        mxcObexGetUint32(data, &t->total_length);
        t->has_length = 1;
        break;
      case OBEX_HI_BODY:
      case OBEX_HI_END_OF_BODY:
        mxcBufferAppend(t->body, data, n);
        t->transferred_length += n;
        break;
      case OBEX_HI_SERVICE:
        if (mxcObexHeaderSize(h) > 0xFF) {
          refused = true;
        } else if (n >= 9 && std::memcmp(data, "SYNCML-DS", 9) == 0) {
          ws->service_kind = OBEX_SERVICE_SYNCML;
        } else if (n >= 10 && std::memcmp(data, "KESTO-PLAN", 10) == 0) {
          ws->service_kind = OBEX_SERVICE_KESTO;
        }
        break;
      default: take_request_headers(t, h); break;
    }
  });
  if (refused) {
    t->op_open = 0;
    return 0;
  }
  bool file_write = t->type && strcasecmp(t->type, "m-obex/fs/file_write") == 0;
  // A file write goes to the file in parts; any other body is held in memory up to a limit.
  if (!file_write && mxcBufferGetSize(t->body) > mxcObexEngineMaxRequestBody()) {
    MXC_LOG("ERROR : mxcObexServerPut body of more than %u bytes refused", mxcObexEngineMaxRequestBody());
    fail_put(ws, OBEX_RSP_ENTITY_TOO_LARGE, false);
    return 1;
  }
  if (cmd->opcode == OBEX_OP_PUT) {
    // A part is handed over before the Continue lets the PC send the next one.
    if (file_write && mxcBufferGetSize(t->body) >= kFileWritePart) raise(ws, OBEX_ENGINE_EVT_PUT, OBEX_PUT_PART);
    mxcObexServerSendCode(OBEX_RSP_CONTINUE);
    return 1;
  }
  // The final packet ends the operation whatever its Length said; a body that does not
  // match the Length is refused and nothing of it is stored.
  if (t->has_length && t->total_length != t->transferred_length) {
    MXC_LOG("ERROR : mxcObexServerPut Length %u, body %u", t->total_length, t->transferred_length);
    fail_put(ws, OBEX_RSP_BAD_REQUEST, file_write);
    return 1;
  }
  t->total_length = 0;
  t->transferred_length = 0;
  t->has_length = 0;
  t->op_open = 0;
  raise(ws, OBEX_ENGINE_EVT_PUT, OBEX_PUT_COMPLETE);
  return 1;
}

int mxcObexServerGet(ObexWorkSpace *ws, CommandInfo *cmd) {
  MXC_LOG("mxcObexServerGet");
  ObexTarget *t = ws->target;
  begin_operation(t, OBEX_OP_GET);
  for_each_header(cmd, [&](const uint8_t *h) {
    if (h[0] == OBEX_HI_BODY || h[0] == OBEX_HI_END_OF_BODY)
      mxcBufferAppend(t->body, mxcObexHeaderData(h), mxcObexHeaderDataLength(h));
    else
      take_request_headers(t, h);
  });
  if (mxcBufferGetSize(t->body) > mxcObexEngineMaxRequestBody() && t->total_length == 0) {
    MXC_LOG("ERROR : mxcObexServerGet body of more than %u bytes refused", mxcObexEngineMaxRequestBody());
    mxcBufferReset(t->body);
    t->op_open = 0;
    mxcObexServerSendCode(OBEX_RSP_ENTITY_TOO_LARGE);
    return 1;
  }
  if (t->total_length == 0) {
    t->transferred_length = 0;
    raise(ws, OBEX_ENGINE_EVT_GET, OBEX_GET_NEW);
    return 1;
  }
  uint32_t buffered = mxcBufferGetSize(t->body);
  if (buffered >= t->max_packet || uint64_t(t->total_length) <= uint64_t(buffered) + t->transferred_length) {
    mxcObexServerResponseGet(ws);
  } else {
    raise(ws, OBEX_ENGINE_EVT_GET, OBEX_GET_MORE);
  }
  return 1;
}

void mxcObexServerResponsePut(ObexWorkSpace *ws) {
  ObexTarget *t = ws->target;
  ByteBuffer *b = nullptr;
  if (mxcBufferCreate(&b, 64 + mxcBufferGetSize(t->body) + mxcBufferGetSize(t->app_params)) != MXC_OK)
    return;
  const uint8_t prefix[3] = {OBEX_RSP_SUCCESS, 0, 0};
  mxcBufferAppend(b, prefix, sizeof(prefix));
  if (!ws->syncml_active) {
    size_t type_len = t->type ? std::strlen(t->type) : 0;
    if (type_len > 0 && type_len + 3 <= 0xFFFF)
      mxcObexEngineAddHeaderBytes(b, OBEX_HI_TYPE, static_cast<uint16_t>(type_len + 3), t->type,
                                  static_cast<uint32_t>(type_len));
    uint32_t np = mxcBufferGetSize(t->app_params);
    if (np > 0 && np + 3 <= 0xFFFF) {
      mxcObexEngineAddHeaderBytes(b, OBEX_HI_APP_PARAMS, static_cast<uint16_t>(np + 3),
                                  mxcBufferGetData(t->app_params, 0), np);
    }
    mxcBufferReset(t->app_params);
  }
  uint32_t nb = mxcBufferGetSize(t->body);
  if (nb > 0) {
    mxcObexEngineAddHeader4(b, OBEX_HI_LENGTH, nb);
    if (nb + 3 <= 0xFFFF)
      mxcObexEngineAddHeaderBytes(b, OBEX_HI_END_OF_BODY, static_cast<uint16_t>(nb + 3),
                                  mxcBufferGetData(t->body, 0), nb);
    else
      mxcBufferAppend(b, mxcBufferGetData(t->body, 0), nb);  // refused by send_packet
    mxcBufferReset(t->body);
  }
  send_packet(b);
  mxcBufferFree(b);
}

void mxcObexServerResponseGet(ObexWorkSpace *ws) {
  MXC_LOG("mxcObexServerResponseGet");
  ObexTarget *t = ws->target;
  ByteBuffer *b = nullptr;
  if (mxcBufferCreate(&b, t->max_packet + 16u) != MXC_OK) return;
  const uint8_t prefix[3] = {OBEX_RSP_SUCCESS, 0, 0};
  mxcBufferAppend(b, prefix, sizeof(prefix));
  if (t->transferred_length == 0) {
    if (t->total_length != 0) mxcObexEngineAddHeader4(b, OBEX_HI_LENGTH, t->total_length);
    if (!ws->syncml_active) {
      size_t type_len = t->type ? std::strlen(t->type) : 0;
      if (type_len > 0 && type_len + 4 <= 0xFFFF)
        mxcObexEngineAddHeaderBytes(b, OBEX_HI_TYPE, static_cast<uint16_t>(type_len + 4), t->type,
                                    static_cast<uint32_t>(type_len + 1));
      uint32_t np = mxcBufferGetSize(t->app_params);
      if (np > 0 && np + 3 <= 0xFFFF)
        mxcObexEngineAddHeaderBytes(b, OBEX_HI_APP_PARAMS, static_cast<uint16_t>(np + 3),
                                    mxcBufferGetData(t->app_params, 0), np);
      mxcBufferReset(t->app_params);
    }
  }
  uint32_t built = mxcBufferGetSize(b);
  uint32_t room = t->max_packet > built ? t->max_packet - built : 0;
  uint32_t chunk = room > 3 ? room - 3 : 0;
  uint32_t remaining = mxcBufferGetSize(t->body);
  if (remaining > 0 && chunk == 0) {
    // The headers leave no room for any body: the reply cannot be cut to the packet size.
    MXC_LOG("ERROR : mxcObexServerResponseGet no room for the body");
    mxcBufferFree(b);
    mxcBufferReset(t->body);
    t->total_length = t->transferred_length = 0;
    t->more_to_follow = 0;
    t->op_open = 0;
    mxcObexServerSendCode(OBEX_RSP_NOT_ACCEPTABLE);
    return;
  }
  uint8_t rsp;
  if (remaining > chunk) {
    rsp = OBEX_RSP_CONTINUE;
    mxcObexEngineAddHeaderBytes(b, OBEX_HI_BODY, static_cast<uint16_t>(room),
                                mxcBufferGetData(t->body, 0), chunk);
    mxcBufferRemove(t->body, 0, chunk);
    t->transferred_length += chunk;
  } else {
    rsp = OBEX_RSP_SUCCESS;
    if (remaining > 0)
      mxcObexEngineAddHeaderBytes(b, OBEX_HI_END_OF_BODY, static_cast<uint16_t>(remaining + 3),
                                  mxcBufferGetData(t->body, 0), remaining);
    mxcBufferReset(t->body);
    t->total_length = t->transferred_length = 0;
    if (t->more_to_follow) {
      rsp = OBEX_RSP_CONTINUE;
      t->more_to_follow = 0;
    } else {
      t->op_open = 0;  // the final response: the next GET is a new request
    }
  }
  *mxcBufferGetData(b, 0) = rsp;
  send_packet(b);
  mxcBufferFree(b);
}
