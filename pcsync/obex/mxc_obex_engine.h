// The OBEX engine and server of pcsyncd: takes whole packets out of the bytes the data
// service received, answers CONNECT, DISCONNECT and ABORT, gathers PUT and GET requests
// across packets and cuts GET replies to the negotiated packet size. Server mode only.
// All multi-byte fields on the wire are big-endian.
#pragma once
#include <cstdint>

#include "mxc_bytebuffer.h"
#include "mxc_list.h"

enum : uint8_t {
  OBEX_OP_CONNECT = 0x80,
  OBEX_OP_DISCONNECT = 0x81,
  OBEX_OP_PUT = 0x02,
  OBEX_OP_PUT_FINAL = 0x82,
  OBEX_OP_GET = 0x03,
  OBEX_OP_GET_FINAL = 0x83,
  OBEX_OP_ABORT = 0xFF,
  OBEX_FINAL_BIT = 0x80,

  OBEX_RSP_CONTINUE = 0x90,
  OBEX_RSP_SUCCESS = 0xA0,
  OBEX_RSP_BAD_REQUEST = 0xC0,
  OBEX_RSP_NOT_ACCEPTABLE = 0xC6,
  OBEX_RSP_ENTITY_TOO_LARGE = 0xCD,

  OBEX_HI_NAME = 0x01,
  OBEX_HI_TYPE = 0x42,
  OBEX_HI_TARGET = 0x46,
  OBEX_HI_BODY = 0x48,
  OBEX_HI_END_OF_BODY = 0x49,
  OBEX_HI_WHO = 0x4A,
  OBEX_HI_APP_PARAMS = 0x4C,
  OBEX_HI_SERVICE = 0x70,  // user-defined byte sequence naming the service kind
  OBEX_HI_LENGTH = 0xC3,
  OBEX_HI_CONNECTION_ID = 0xCB,

  OBEX_VERSION = 0x10,
};

inline constexpr uint16_t kObexMaxPacket = 0x2800;  // the largest packet the phone accepts
inline constexpr uint16_t kObexMinPacket = 255;     // OBEX minimum maximum-packet-length
inline constexpr uint32_t kObexMoreToFollow = 0xFFFFFFFF;
// The largest request body kept in memory (a file write is handed over in parts instead);
// a bigger one is answered Request Entity Too Large. The environment variable
// PCSYNCD_MAX_REQUEST_BODY (bytes) sets another limit.
inline constexpr uint32_t kObexMaxRequestBody = 16u << 20;
uint32_t mxcObexEngineMaxRequestBody();

enum ObexEngineMode : uint8_t { OBEX_MODE_CLIENT = 1, OBEX_MODE_SERVER = 2 };
enum ObexServiceKind : uint8_t { OBEX_SERVICE_NONE = 0, OBEX_SERVICE_SYNCML = 1, OBEX_SERVICE_KESTO = 2 };
enum ObexConnState : uint8_t { OBEX_STATE_IDLE = 0, OBEX_STATE_CONNECTED = 1, OBEX_STATE_DISCONNECTED = 2 };

// Engine events (first argument of the event callback).
enum ObexEngineEvent : uint32_t {
  OBEX_ENGINE_EVT_CONNECTED = 2,
  OBEX_ENGINE_EVT_DISCONNECTED = 3,
  OBEX_ENGINE_EVT_GET = 4,    // 1 new request, 2 more data for the pending reply
  OBEX_ENGINE_EVT_PUT = 5,    // 3 complete, 2 part of a large file write
  OBEX_ENGINE_EVT_ABORT = 6,
  OBEX_ENGINE_EVT_REFUSED = 8,
};
enum : uint32_t { OBEX_GET_NEW = 1, OBEX_GET_MORE = 2, OBEX_PUT_PART = 2, OBEX_PUT_COMPLETE = 3 };

// The request being served and its reply.
struct ObexTarget {
  char *target_name;
  uint32_t total_length;        // PUT: Length header; GET: reply total, 0 when none pending
  uint32_t transferred_length;  // PUT: body bytes received; GET: reply bytes sent
  uint16_t max_packet;
  uint8_t last_opcode;
  uint8_t more_to_follow;
  // The operation whose packets are coming in (OBEX_OP_PUT or OBEX_OP_GET, 0 none): its
  // request headers hold until its final response, never for the next request.
  uint8_t op_open;
  uint8_t has_length;  // the PUT carried a Length header
  char *type;
  char *name;
  ByteBuffer *app_params;
  ByteBuffer *body;
  ByteBuffer *syncml_body;
};

struct ObexConnection {
  uint8_t state;        // ObexConnState
  ByteBuffer *receive;  // received bytes not yet processed
};

using ObexEngineEventCallback = void (*)(uint32_t event, uint32_t param);

struct ObexWorkSpace {
  uint8_t mode;
  uint8_t service_kind;
  uint8_t syncml_active;
  // SyncML mode ended (the agent stopped, e.g. on a message it could not parse) with no
  // reply given: the PC's GET for it is answered Bad Request instead of being left waiting.
  uint8_t syncml_closed;
  ObexTarget *target;
  ObexConnection *connection;
  ObexEngineEventCallback event_callback;
};

// One parsed request: the packet, its opcode and the headers inside it in packet order.
struct CommandInfo {
  const uint8_t *packet;
  uint32_t length;
  uint8_t opcode;
  ListInfo *headers;  // const uint8_t * to each header
};

// The stream below the engine; the data service by default, a fake in tests.
struct MxcObexStream {
  void (*send)(ByteBuffer *packet);
  uint32_t (*receive)(ByteBuffer *into);
};
void mxcObexEngineSetStream(const MxcObexStream *stream);  // nullptr: the data service

void mxcObexPutUint16(uint16_t value, uint8_t *dest);
void mxcObexPutUint32(uint32_t value, uint8_t *dest);
void mxcObexGetUint16(const uint8_t *src, uint16_t *value);
void mxcObexGetUint32(const uint8_t *src, uint32_t *value);

int mxcObexEngineInit(uint8_t mode);
ObexWorkSpace *mxcObexEngineGetWorkSpace();
void mxcObexEngineFreeWorkSpace();
void mxcObexEngineIdle();
void mxcObexEngineObexWork(ObexWorkSpace *ws);
CommandInfo *mxcObexEngineParseHeaders(const uint8_t *packet, uint32_t length, uint32_t offset);
void mxcObexEngineFreeCommand(CommandInfo *cmd);
int mxcObexEngineGetBody(ByteBuffer *out);
int mxcObexEngineResponsePut(ByteBuffer *out_body, ByteBuffer *out_params);
int mxcObexEngineResponseGet(uint32_t part_kind, ByteBuffer *out_body, ByteBuffer *out_params,
                             uint32_t total_length);
void mxcObexEngineEventHandler(uint32_t event, uint32_t param);
void mxcObexEngineSend(ByteBuffer *packet);

// Header helpers: the class is in the two top bits of the id.
uint32_t mxcObexHeaderSize(const uint8_t *header);      // whole header, as its fields say
uint32_t mxcObexHeaderDataLength(const uint8_t *header);
const uint8_t *mxcObexHeaderData(const uint8_t *header);

void mxcObexEngineAddHeader4(ByteBuffer *buf, uint8_t id, uint32_t value);
void mxcObexEngineAddHeaderBytes(ByteBuffer *buf, uint8_t id, uint16_t length_field,
                                 const void *data, uint32_t data_length);
void mxcObexEngineAddConnectPrefix(ByteBuffer *buf, uint8_t code, uint8_t version, uint8_t flags,
                                   uint16_t max_packet);
// Sets bytes 1 and 2 to the buffer's length; false when it does not fit 16 bits.
bool mxcObexEngineSetPacketLength(ByteBuffer *buf);

// Server side (mxc_obex_server.cc).
int mxcObexServerOnResponse(ObexWorkSpace *ws, CommandInfo *cmd);
int mxcObexServerConnect(ObexWorkSpace *ws, CommandInfo *cmd);
int mxcObexServerDisconnect(ObexWorkSpace *ws, CommandInfo *cmd);
int mxcObexServerPut(ObexWorkSpace *ws, CommandInfo *cmd);
int mxcObexServerGet(ObexWorkSpace *ws, CommandInfo *cmd);
int mxcObexServerAbort(ObexWorkSpace *ws, CommandInfo *cmd);
void mxcObexServerResponsePut(ObexWorkSpace *ws);
void mxcObexServerResponseGet(ObexWorkSpace *ws);
// Sends the 3-byte response code packet.
void mxcObexServerSendCode(uint8_t code);
