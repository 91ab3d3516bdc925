// OBEX's public interface: its types, packet allocation, the header toolkit, the text
// conversions and authentication helpers.
#pragma once
#include <cstdint>

#include "bt_types.h"

// Defines the shared vocabulary of an OBEX client and server, then the calls that use it. Each
// session is named by a 16-bit handle, and its events reach the caller through a callback that
// carries a parameter union by value and a BT_HDR packet. Outgoing packets start at OBX_HdrInit,
// gain headers through the adders and leave through a request or response call; incoming ones go
// through the readers. Server calls answer an event on the handle the callback passed, while
// client calls use the handle obtained when the session was set up.
typedef uint16_t tOBX_HANDLE;
typedef uint8_t tOBX_STATUS;
// Success is zero, so a bare truth test on a status is true on failure.
constexpr tOBX_STATUS OBX_SUCCESS = 0;
constexpr tOBX_STATUS OBX_BAD_PARAMS = 1;
constexpr tOBX_STATUS OBX_NO_RESOURCES = 2;
constexpr tOBX_STATUS OBX_BAD_HANDLE = 3;

// Allocation flag: selects the session's receive MTU; never part of a handle.
constexpr uint16_t OBX_HANDLE_RX_MTU_MASK = 0x40;
// This bit is separate from 0x40, so the two masks can be tested independently: 0xC0 has both set,
// 0x80 only this one.
constexpr uint16_t OBX_CL_HANDLE_MASK = 0x80;

// Requests run from 1 to 6 and responses from 7 to 12 in the same order, so a response is its
// request plus 6: Put is 3 and 9, Abort 6 and 12. Inserting a value in one half breaks that
// pairing.
enum tOBX_EVENT : uint8_t {
  OBX_NULL_EVT = 0,
  OBX_CONNECT_REQ_EVT = 1,
  OBX_DISCONNECT_REQ_EVT = 2,
  OBX_PUT_REQ_EVT = 3,
  OBX_GET_REQ_EVT = 4,
  OBX_SETPATH_REQ_EVT = 5,
  OBX_ABORT_REQ_EVT = 6,
  OBX_CONNECT_RSP_EVT = 7,
  OBX_DISCONNECT_RSP_EVT = 8,
  OBX_PUT_RSP_EVT = 9,
  OBX_GET_RSP_EVT = 10,
  OBX_SETPATH_RSP_EVT = 11,
  OBX_ABORT_RSP_EVT = 12,
  OBX_CLOSE_IND_EVT = 13,
  OBX_TIMEOUT_EVT = 14,
  OBX_PASSWORD_EVT = 15,
};
// Equals OBX_ABORT_RSP_EVT, the last request or response event. Close, timeout and password (13 to
// 15) lie above it, so the bound has to move if a packet event is added.
constexpr uint8_t OBX_MAX_PKT_EVT = 12;

// Opcodes; bit 0x80 is the final bit.
constexpr uint8_t OBX_FINAL = 0x80;
constexpr uint8_t OBX_REQ_CONNECT = 0x80;
constexpr uint8_t OBX_REQ_DISCONNECT = 0x81;
// Put and Get are stored without the final bit because they may span several packets: 0x02
// announces more to come, and 0x02 | OBX_FINAL = 0x82 ends the request. Connect, Disconnect,
// SetPath and Abort already include the bit.
constexpr uint8_t OBX_REQ_PUT = 0x02;
constexpr uint8_t OBX_REQ_GET = 0x03;
constexpr uint8_t OBX_REQ_SETPATH = 0x85;
// Clearing OBX_FINAL turns this into 0x7F, so an opcode whose final bit was stripped no longer
// equals this constant.
constexpr uint8_t OBX_REQ_ABORT = 0xFF;

// Codes are kept without the final bit; OK is 0x20 here and 0xA0 with OBX_FINAL set. Up to 0x55
// the high nibble is the HTTP hundreds digit and the low nibble the rest in hex: 404 gives 0x44,
// and 415 gives 0x4F because 15 is 0xF.
enum tOBX_RSP_CODE : uint8_t {
  OBX_RSP_CONTINUE = 0x10,
  OBX_RSP_OK = 0x20,
  OBX_RSP_CREATED = 0x21,
  OBX_RSP_ACCEPTED = 0x22,
  OBX_RSP_NON_AUTHORITATIVE_INFO = 0x23,
  OBX_RSP_NO_CONTENT = 0x24,
  OBX_RSP_RESET_CONTENT = 0x25,
  OBX_RSP_PARTIAL_CONTENT = 0x26,
  OBX_RSP_MULTIPLE_CHOICES = 0x30,
  OBX_RSP_MOVED_PERMANENTLY = 0x31,
  OBX_RSP_MOVED_TEMPORARILY = 0x32,
  OBX_RSP_SEE_OTHER = 0x33,
  OBX_RSP_NOT_MODIFIED = 0x34,
  OBX_RSP_USE_PROXY = 0x35,
  OBX_RSP_BAD_REQUEST = 0x40,
  OBX_RSP_UNAUTHORIZED = 0x41,
  OBX_RSP_PAYMENT_REQUIRED = 0x42,
  OBX_RSP_FORBIDDEN = 0x43,
  OBX_RSP_NOT_FOUND = 0x44,
  OBX_RSP_METHOD_NOT_ALLOWED = 0x45,
  OBX_RSP_NOT_ACCEPTABLE = 0x46,
  OBX_RSP_PROXY_AUTHENTICATION_REQUIRED = 0x47,
  OBX_RSP_REQUEST_TIME_OUT = 0x48,
  OBX_RSP_CONFLICT = 0x49,
  OBX_RSP_GONE = 0x4A,
  OBX_RSP_LENGTH_REQUIRED = 0x4B,
  OBX_RSP_PRECONDITION_FAILED = 0x4C,
  OBX_RSP_REQUESTED_ENTITY_TOO_LARGE = 0x4D,
  OBX_RSP_REQUEST_URL_TOO_LARGE = 0x4E,
  OBX_RSP_UNSUPPORTED_MEDIA_TYPE = 0x4F,
  OBX_RSP_INTERNAL_SERVER_ERROR = 0x50,
  OBX_RSP_NOT_IMPLEMENTED = 0x51,
  OBX_RSP_BAD_GATEWAY = 0x52,
  OBX_RSP_SERVICE_UNAVAILABLE = 0x53,
  OBX_RSP_GATEWAY_TIMEOUT = 0x54,
  OBX_RSP_HTTP_VERSION_NOT_SUPPORTED = 0x55,
  // The two database codes belong to OBEX itself, so the HTTP mapping stops before them.
  OBX_RSP_DATABASE_FULL = 0x60,
  OBX_RSP_DATABASE_LOCKED = 0x61,
};

// Header ids; the two top bits give the encoding class.
constexpr uint8_t OBX_HI_TYPE_MASK = 0xC0;
// This class is zero, so it can't be found with a bit test; compare the masked id instead: 0x05 &
// 0xC0 = 0x00.
constexpr uint8_t OBX_HI_TYPE_UNIC = 0x00;
constexpr uint8_t OBX_HI_TYPE_ARRAY = 0x40;
constexpr uint8_t OBX_HI_TYPE_BYTE = 0x80;
// Both class bits are set, so testing a single bit would mistake an integer header for an array or
// byte one: 0xCB & 0x40 is nonzero. Mask with 0xC0 and compare the whole result.
constexpr uint8_t OBX_HI_TYPE_INT = 0xC0;
constexpr uint8_t OBX_HI_NAME = 0x01;
constexpr uint8_t OBX_HI_DESCRIPTION = 0x05;
constexpr uint8_t OBX_HI_DEST_NAME = 0x15;
constexpr uint8_t OBX_HI_TYPE = 0x42;
constexpr uint8_t OBX_HI_TARGET = 0x46;
constexpr uint8_t OBX_HI_BODY = 0x48;
// Marks the last chunk of an object, while OBX_HI_BODY marks the earlier ones. A reader looking
// for object data has to accept both ids.
constexpr uint8_t OBX_HI_BODY_END = 0x49;
constexpr uint8_t OBX_HI_WHO = 0x4A;
constexpr uint8_t OBX_HI_APP_PARMS = 0x4C;
constexpr uint8_t OBX_HI_CHALLENGE = 0x4D;
constexpr uint8_t OBX_HI_AUTH_RSP = 0x4E;
constexpr uint8_t OBX_HI_LENGTH = 0xC3;
constexpr uint8_t OBX_HI_CONN_ID = 0xCB;
// The top bits of 0xD6 are 0xC0, so the user, group and other bytes travel inside one four-byte
// value.
constexpr uint8_t OBX_HI_PERMISSION = 0xD6;

// A fresh packet leaves this much room in front of its headers for the opcode, length,
// Connect fields and a Connection Id header.
constexpr uint16_t OBX_HDR_OFFSET = 18;
constexpr uint16_t OBX_MIN_MTU = 255;
constexpr uint16_t OBX_MAX_MTU = 8080;
constexpr uint16_t OBX_LRG_DATA_POOL_SIZE = 1712;
constexpr uint8_t OBX_LRG_DATA_POOL_ID = 4;

// Holds a pointer, not the bytes, so the array must stay valid while the triplet is in use. The
// value length is a single byte, hence at most 255; with tag and length in front, a 16-byte nonce
// takes 18 bytes in a header.
struct tOBX_TRIPLET {
  uint8_t tag;
  uint8_t len;
  uint8_t *p_array;
};

// Authentication triplet tags.
constexpr uint8_t OBX_NONCE_CHLNG_TAG = 0;
constexpr uint8_t OBX_OPTIONS_CHLNG_TAG = 1;
constexpr uint8_t OBX_REALM_CHLNG_TAG = 2;
// Tag numbers restart for the response: 0 is a nonce in a challenge but a digest here, and the
// nonce becomes 2. A tag means nothing until the header id, OBX_HI_CHALLENGE or OBX_HI_AUTH_RSP,
// is known.
constexpr uint8_t OBX_DIGEST_RSP_TAG = 0;
constexpr uint8_t OBX_USERID_RSP_TAG = 1;
constexpr uint8_t OBX_NONCE_RSP_TAG = 2;
constexpr uint8_t OBX_NONCE_SIZE = 16;
// MD5 yields 16 bytes, so a buffer given to OBX_MD5 for the digest must hold at least this many.
constexpr uint8_t OBX_DIGEST_SIZE = 16;
constexpr uint8_t OBX_MAX_REALM_LEN = 30;
constexpr uint8_t OBX_CHLNG_OPT_USERID = 0x01;

// Delete and create share the Put opcode, so the opcode alone can't tell these cases apart and the
// put event carries this value.
typedef uint8_t tOBX_PUT_TYPE;
constexpr tOBX_PUT_TYPE OBX_PT_PUT = 0;
constexpr tOBX_PUT_TYPE OBX_PT_DELETE = 1;
constexpr tOBX_PUT_TYPE OBX_PT_CREATE = 2;

// Passed by value with every event; every member starts with a reserved zero byte.
union tOBX_EVT_PARAM {
  struct {
    uint8_t reserved;
    BD_ADDR peer_addr;
    uint16_t mtu;
    tOBX_HANDLE handle;
  } conn;
  struct {
    uint8_t reserved;
    uint8_t final;
    tOBX_PUT_TYPE type;
  } put;
  struct {
    uint8_t reserved;
    uint8_t final;
  } get;
  struct {
    uint8_t reserved;
    uint8_t flag;
  } sp;
  // Lays out its first two bytes like put and get, so final can be read here without knowing which
  // of them was filled. In sp the same byte is the flag instead.
  struct {
    uint8_t reserved;
    uint8_t final;
  } any;
  uint8_t bytes[28];
};
// The byte array sets the size, and the callbacks take the union by value. A new member larger
// than 28 bytes would change what every callback receives, so it stops the build here.
static_assert(sizeof(tOBX_EVT_PARAM) == 28);

void OBX_Init(void);
uint8_t OBX_SetTraceLevel(uint8_t level);

// Packets.
uint16_t OBX_HandleToMtu(tOBX_HANDLE handle);
// OBX_HANDLE_RX_MTU_MASK may be combined with the handle for this call, as in 0x01 | 0x40 = 0x41.
// Keep the plain handle for the calls that follow.
BT_HDR *OBX_HdrInit(tOBX_HANDLE handle, uint16_t pkt_size);

// Adders: FALSE and no change when the packet is NULL, the id is of another class or the
// room is too small.
BOOLEAN OBX_Add1ByteHdr(BT_HDR *p_pkt, uint8_t id, uint8_t data);
BOOLEAN OBX_Add4ByteHdr(BT_HDR *p_pkt, uint8_t id, uint32_t data);
BOOLEAN OBX_AddByteStrHdr(BT_HDR *p_pkt, uint8_t id, const uint8_t *p_data, uint16_t len);
BOOLEAN OBX_AddUnicodeHdr(BT_HDR *p_pkt, uint8_t id, const uint16_t *p_data, uint16_t len);
BOOLEAN OBX_AddTriplet(BT_HDR *p_pkt, uint8_t id, const tOBX_TRIPLET *p_triplet, uint8_t num);
BOOLEAN OBX_AddTargetHdr(BT_HDR *p_pkt, const uint8_t *p_target, uint16_t len);
BOOLEAN OBX_AddWhoHdr(BT_HDR *p_pkt, const uint8_t *p_who, uint16_t len);
// No length is passed, so the string has to be zero-terminated.
BOOLEAN OBX_AddTypeHdr(BT_HDR *p_pkt, const char *p_type);
BOOLEAN OBX_AddBodyHdr(BT_HDR *p_pkt, const uint8_t *p_body, uint16_t len, BOOLEAN end);
BOOLEAN OBX_AddLengthHdr(BT_HDR *p_pkt, uint32_t len);
BOOLEAN OBX_AddPermissionHdr(BT_HDR *p_pkt, uint8_t user, uint8_t group, uint8_t other);
BOOLEAN OBX_AddAppParamHdr(BT_HDR *p_pkt, const tOBX_TRIPLET *p_triplet, uint8_t num);
// Input is UTF-8 but Unicode headers hold 16-bit units, so plain ASCII text takes twice its length
// in the packet: a 10-character name needs 20 bytes before header overhead and any terminator.
BOOLEAN OBX_AddUtf8NameHdr(BT_HDR *p_pkt, const char *p_name);
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR *p_pkt, const char *p_descr);
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR *p_pkt, const char *p_dest);
uint8_t *OBX_AddByteStrStart(BT_HDR *p_pkt, uint16_t *p_len);
uint8_t *OBX_AddBodyStart(BT_HDR *p_pkt, uint16_t *p_len);
// Closes what OBX_AddBodyStart opened: p is the place it returned and len the bytes written there,
// which must stay within the room it reported. Nothing is returned, so the caller can't learn of a
// bad length from this call.
void OBX_AddBodyEnd(BT_HDR *p_pkt, uint8_t *p, uint16_t len, BOOLEAN end);

// Readers of a received packet (event 1 to 12). A header counts only when its size fits
// its class and the packet; no reader hands out bytes past the packet.
uint8_t *OBX_CheckHdr(BT_HDR *p_pkt, uint8_t id);
uint16_t OBX_ReadHdrLen(BT_HDR *p_pkt, uint8_t id);
BOOLEAN OBX_Read1ByteHdr(BT_HDR *p_pkt, uint8_t id, uint8_t *p_data);
BOOLEAN OBX_Read4ByteHdr(BT_HDR *p_pkt, uint8_t id, uint32_t *p_data);
BOOLEAN OBX_ReadLengthHdr(BT_HDR *p_pkt, uint32_t *p_len);
BOOLEAN OBX_ReadPermissionHdr(BT_HDR *p_pkt, uint8_t *p_user, uint8_t *p_group, uint8_t *p_other);
// Yields a pointer rather than filling a caller's buffer, so the bytes must be used or copied
// before the packet is released.
BOOLEAN OBX_ReadByteStrHdr(BT_HDR *p_pkt, uint8_t id, uint8_t **p_data, uint16_t *p_len,
                           uint8_t next);
BOOLEAN OBX_ReadTargetHdr(BT_HDR *p_pkt, uint8_t **p_target, uint16_t *p_len, uint8_t next);
BOOLEAN OBX_ReadWhoHdr(BT_HDR *p_pkt, uint8_t **p_who, uint16_t *p_len);
BOOLEAN OBX_ReadTypeHdr(BT_HDR *p_pkt, uint8_t **p_type, uint16_t *p_len);
// The result is a number, unlike the BOOLEAN of the neighbouring readers, so don't compare it with
// TRUE.
uint8_t OBX_ReadBodyHdr(BT_HDR *p_pkt, uint8_t **p_body, uint16_t *p_len, BOOLEAN *p_end);
BOOLEAN OBX_ReadTriplet(BT_HDR *p_pkt, uint8_t id, tOBX_TRIPLET *p_triplet, uint8_t *p_num);
BOOLEAN OBX_ReadAppParamHdr(BT_HDR *p_pkt, uint8_t *p_tag, uint8_t **p_app_param, uint8_t *p_len,
                            uint8_t next);
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR *p_pkt, uint8_t id, uint16_t *p_name, uint16_t *p_len);
// Fills the caller's buffer, since the text must be converted from 16-bit units. One unit can
// become three UTF-8 bytes, so a 10-unit name may need 30 bytes plus any terminator.
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR *p_pkt, uint8_t *p_name, uint16_t max_len);
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR *p_pkt, uint8_t *p_descr, uint16_t max_len);
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR *p_pkt, uint8_t *p_dest, uint16_t max_len);
uint8_t OBX_ReadNumHdrs(BT_HDR *p_pkt, uint8_t *p_num_body);
uint8_t *OBX_CheckNext(BT_HDR *p_pkt, uint8_t *p_start, uint8_t id);

// Text conversion.
uint16_t utfc_16_to_8(uint8_t *p_utf8, uint16_t utf8_len, const uint16_t *p_utf16,
                      uint16_t utf16_len);
// Only the output has a length; the input must be zero-terminated. A four-byte UTF-8 sequence
// becomes two 16-bit units, so characters and units are not the same count.
uint16_t utfc_8_to_16(uint16_t *p_utf16, uint16_t utf16_len, const uint8_t *p_utf8);
uint16_t OBX_CharToWchar(uint16_t *w_str, const char *a_str, uint16_t w_size);
void OBX_WcharToChar(char *a_str, const uint16_t *w_str, uint16_t a_size);

// Authentication.
BOOLEAN OBX_ReadAuthParams(BT_HDR *p_pkt, uint8_t **p_userid, uint8_t *p_userid_len,
                           BOOLEAN *p_is_challenged, uint8_t *p_option);
BOOLEAN OBX_ReadChallenge(BT_HDR *p_pkt, uint8_t *p_realm_char_set, uint8_t **p_realm,
                          uint8_t *p_realm_len, uint8_t *p_option);
// The nonce is the 16 bytes sent in the challenge (random, one per session).
BOOLEAN OBX_VerifyResponse(const uint8_t *p_nonce, const uint8_t *p_password, uint8_t password_len,
                           const uint8_t *p_digest);
// The nonce has no length argument because its size is fixed at OBX_NONCE_SIZE; len covers the
// secret alone.
void OBX_MD5(uint8_t *p_digest, const uint8_t *p_nonce, const uint8_t *p_secret, int len);
// Fills a fresh random nonce; FALSE when the system gives no random bytes.
BOOLEAN obx_new_nonce(uint8_t *p_nonce);

// Server.
constexpr uint8_t OBX_MAX_TARGET_LEN = 16;
constexpr uint16_t OBX_TARGET_ANY = 255;  // a registration's target length: any target
typedef void(tOBX_SR_CBACK)(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
// The array is fixed at 16 bytes, and OBX_TARGET_ANY (255) is a marker beyond that. Check for it
// before using len to copy or compare, or the access runs past the array.
struct tOBX_TARGET {
  uint16_t len;  // 0: accept any target
  uint8_t target[OBX_MAX_TARGET_LEN];
};
struct tOBX_StartParams {
  tOBX_TARGET *p_target;  // NULL: no target
  tOBX_SR_CBACK *p_cback;
  uint16_t mtu;
  uint8_t scn;
  BOOLEAN authenticate;
  uint8_t auth_option;
  uint8_t realm_charset;
  // Comes with realm_len, so the length rather than a terminator marks its end.
  const uint8_t *p_realm;
  uint8_t realm_len;
  uint8_t max_sessions;  // 1 to 4; 0 means 1
  BOOLEAN get_nonf;      // do not merge multi-packet Get requests
};
typedef tOBX_StartParams tOBX_START_PARAMS;

// The handle written here stands for the registration and is the one to give OBX_StopServer.
// Responses take the session handle that arrives in the callback, since one registration may serve
// several sessions.
tOBX_STATUS OBX_StartServer(tOBX_StartParams *p_params, tOBX_HANDLE *p_handle);
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle);
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt);
// Server-side counterpart of the client's OBX_AuthResponse: supplies the password after
// OBX_PASSWORD_EVT. Both strings have explicit lengths.
tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const uint8_t *p_password, uint8_t password_len,
                         const uint8_t *p_userid, uint8_t userid_len);
uint16_t OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr);

// Client.
typedef void(tOBX_CL_CBACK)(tOBX_HANDLE handle, tOBX_EVENT event, uint8_t rsp_code, tOBX_EVT_PARAM param,
                            BT_HDR *p_pkt);
// The SetPath flags are separate bits and can be combined: 0x01 | 0x02 = 0x03 asks to go up a
// level and not to create a missing folder.
constexpr uint8_t OBX_SPF_BACKUP = 0x01;
constexpr uint8_t OBX_SPF_NO_CREATE = 0x02;

tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, uint8_t scn, uint16_t mtu, tOBX_CL_CBACK *p_cback,
                           tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
// Pass final as FALSE while more packets of the object follow and TRUE on the last, which
// corresponds to opcodes 0x02 and 0x82.
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, uint8_t flags, BT_HDR *p_pkt);
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR *p_pkt);
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR *p_pkt);
// Two-step connect: take a session for a server channel now, open it to a peer later.
tOBX_STATUS OBX_AllocSession(void *p_unused, uint8_t scn, uint16_t *p_psm, tOBX_CL_CBACK *p_cback,
                             tOBX_HANDLE *p_handle);
// Takes the handle by value, whereas OBX_ConnectReq writes one, so OBX_AllocSession must have
// succeeded first. The callback and channel were given there and are not repeated here.
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, uint16_t mtu, BOOLEAN srm, uint32_t nonce, tOBX_HANDLE handle,
                              BT_HDR *p_pkt);
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, uint16_t *p_port);
uint8_t OBX_ChangeCriteria(uint8_t criteria);
uint8_t OBX_GetControllerId(tOBX_HANDLE handle);
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const uint8_t *p_password, uint8_t password_len,
                             const uint8_t *p_userid, uint8_t userid_len, BOOLEAN authenticate);
