// The SIM access messages: names, parameter lengths, the request table, the resumable
// parser of what the client sends and the formatter of what the server sends.
#include <algorithm>
#include <array>
#include <cstring>

#include "port_ops.h"
#include "sap_int.h"

namespace {

// Converts between SAP's wire format and tSAP_MSG records, with one request table linking each
// client request to its event and response. Incoming bytes go through a state machine kept in
// tSAP_PARSER, so a message may arrive split at any byte; once whole, it is checked against the
// parameters its id requires. Outgoing messages are measured first, then written either around the
// caller's own buffer or into a new one, and sent on the port. Variable values travel in GKI
// buffers whose ownership moves with the message. After a parse error the parser refuses input
// until it is reset.
constexpr const char *kMsgNames[SAP_NUM_MSG_IDS] = {
    "CONNECT_REQ",       "CONNECT_RESP",       "DISCONNECT_REQ",
    "DISCONNECT_RESP",   "DISCONNECT_IND",     "TRANSFER_APDU_REQ",
    "TRANSFER_APDU_RESP", "TRANSFER_ATR_REQ",  "TRANSFER_ATR_RESP",
    "POWER_SIM_OFF_REQ", "POWER_SIM_OFF_RESP", "POWER_SIM_ON_REQ",
    "POWER_SIM_ON_RESP", "RESET_SIM_REQ",      "RESET_SIM_RESP",
    "TRANSFER_CARD_READER_STATUS_REQ", "TRANSFER_CARD_READER_STATUS_RESP", "STATUS_IND",
    "ERROR_RESP"};

// Fixed value length by parameter id; 0 = variable.
constexpr std::array<UINT8, SAP_NUM_PARAM_IDS> kParamLen = {
    2,  // maximum message size
    1,  // connection status
    1,  // result code
    1,  // disconnection type
    0,  // command APDU
    0,  // response APDU
    0,  // ATR
    1,  // card reader status
    1,  // status change
};

// The requests a client may send: the callback event and the response of each.
struct tSAP_REQ {
  UINT8 req;
  UINT8 evt;
  UINT8 rsp;
};
// Both lookups below read this one table, so a request's event and response cannot drift apart.
// The search is by id, so the order of rows does not matter.
constexpr tSAP_REQ kReqs[] = {
    {SAP_CONNECT_REQ, SAP_CONNECT_REQ_EVT, SAP_CONNECT_RESP},
    {SAP_DISCONNECT_REQ, SAP_DISCONNECT_REQ_EVT, SAP_DISCONNECT_RESP},
    {SAP_TRANSFER_APDU_REQ, SAP_TRANSFER_APDU_REQ_EVT, SAP_TRANSFER_APDU_RESP},
    {SAP_TRANSFER_ATR_REQ, SAP_TRANSFER_ATR_REQ_EVT, SAP_TRANSFER_ATR_RESP},
    {SAP_POWER_SIM_ON_REQ, SAP_POWER_SIM_ON_REQ_EVT, SAP_POWER_SIM_ON_RESP},
    {SAP_POWER_SIM_OFF_REQ, SAP_POWER_SIM_OFF_REQ_EVT, SAP_POWER_SIM_OFF_RESP},
    {SAP_RESET_SIM_REQ, SAP_RESET_SIM_REQ_EVT, SAP_RESET_SIM_RESP},
    {SAP_TRANSFER_CARD_READER_STATUS_REQ, SAP_CARD_READER_STATUS_REQ_EVT, SAP_TRANSFER_CARD_READER_STATUS_RESP},
};

// Values are padded to a multiple of four: 5 gives 8, while 8 stays 8. The sum is 32-bit because a
// 16-bit length of 65535 rounds up to 65536.
constexpr UINT32 pad4(UINT32 n) { return (n + 3u) & ~3u; }

const tSAP_REQ *req_of(UINT8 msg_id) {
  for (const tSAP_REQ &r : kReqs)
    if (r.req == msg_id) return &r;
  return nullptr;
}

bool has_only(const tSAP_MSG &m, UINT8 param_id) { return m.num_params == 1 && m.params[0].id == param_id; }

tSAP_PARSE_RESULT validate(const tSAP_MSG &m) {
  switch (m.msg_id) {
    case SAP_CONNECT_REQ:
      return has_only(m, SAP_PARAM_MAX_MSG_SIZE) ? SAP_PARSE_COMPLETE : SAP_PARSE_BAD_PARAMS;
    case SAP_TRANSFER_APDU_REQ:
      // A command APDU that found no buffer was dropped: the request cannot be served.
      return has_only(m, SAP_PARAM_CMD_APDU) && m.params[0].p_buf != nullptr ? SAP_PARSE_COMPLETE
                                                                             : SAP_PARSE_BAD_PARAMS;
    case SAP_DISCONNECT_REQ:
    case SAP_TRANSFER_ATR_REQ:
    case SAP_POWER_SIM_OFF_REQ:
    case SAP_POWER_SIM_ON_REQ:
    case SAP_RESET_SIM_REQ:
    case SAP_TRANSFER_CARD_READER_STATUS_REQ:
      return m.num_params == 0 ? SAP_PARSE_COMPLETE : SAP_PARSE_BAD_PARAMS;
    // Ids that are not client requests pass unchecked, unknown ones included, so COMPLETE says
    // only that the framing was sound. The caller can tell them apart by the 0xFF of
    // sap_util_msgid2evt.
    default:
      return SAP_PARSE_COMPLETE;
  }
}

}  // namespace

const char *sap_util_msgid_str(UINT8 msg_id) { return msg_id < SAP_NUM_MSG_IDS ? kMsgNames[msg_id] : "UNKNOWN"; }

// An unknown id gives 0, the same answer as a variable parameter. The parser therefore rejects
// unknown ids before it asks for a length.
UINT8 sap_util_param_len(UINT8 param_id) { return param_id < SAP_NUM_PARAM_IDS ? kParamLen[param_id] : 0; }

UINT8 sap_util_req2rsp(UINT8 msg_id) {
  const tSAP_REQ *r = req_of(msg_id);
  return r != nullptr ? r->rsp : static_cast<UINT8>(SAP_ERROR_RESP);
}

UINT8 sap_util_msgid2evt(UINT8 msg_id) {
  const tSAP_REQ *r = req_of(msg_id);
  return r != nullptr ? r->evt : 0xFF;
}

// Walks the whole array rather than num_params entries, so it also suits a half-parsed message.
// Pointers are cleared, which makes a second call harmless.
void sap_util_free_msg(tSAP_MSG *p_msg) {
  for (tSAP_PARAM &pm : p_msg->params) {
    if (pm.p_buf != nullptr) GKI_freebuf(pm.p_buf);
    pm.p_buf = nullptr;
  }
}

void sap_util_parse_reset(tSAP_PARSER *p) {
  // A message handed out complete belongs to the caller; only a partial one is freed here.
  if (p->state != SAP_PS_MSG_ID) sap_util_free_msg(&p->msg);
  *p = tSAP_PARSER{};
}

namespace {

// Reports all the input as used, since the start of the next message can no longer be found. The
// failed state persists over later calls until sap_util_parse_reset.
tSAP_PARSE_RESULT fail(tSAP_PARSER *p, UINT16 len, UINT16 *p_used) {
  sap_util_free_msg(&p->msg);
  p->state = SAP_PS_FAILED;
  *p_used = len;
  return SAP_PARSE_ERROR;
}

// The parameter is read: the next one, or the whole message.
bool param_done(tSAP_PARSER *p) {
  ++p->param;
  if (p->param < p->msg.num_params) {
    p->state = SAP_PS_PARAM_ID;
    return false;
  }
  // The state returns to the start before validation, so even a BAD_PARAMS message leaves the
  // parser ready for the next one, and its buffers are the caller's to free.
  p->state = SAP_PS_MSG_ID;
  return true;
}

}  // namespace

// Stops after one message, and the caller passes the rest in again from *p_used. A CONNECT_REQ
// with its size parameter takes 4 + 4 + 4 = 12 bytes, so from a chunk of 14 it uses 12 and leaves
// 2 for the next call.
tSAP_PARSE_RESULT sap_util_parse_msg(tSAP_PARSER *p, const UINT8 *p_data, UINT16 len, UINT16 *p_used) {
  UINT16 i = 0;
  if (p->state == SAP_PS_FAILED) return fail(p, len, p_used);
  while (i < len) {
    if (p->state == SAP_PS_VALUE) {
      tSAP_PARAM &pm = p->msg.params[p->param];
      const UINT16 n = static_cast<UINT16>(std::min<UINT32>(len - i, p->padded - p->got));
      for (UINT16 k = 0; k < n; ++k) {
        const UINT32 at = p->got + k;
        if (at >= p->len) break;  // padding
        // Fixed values arrive high byte first: 0x01, 0x2C builds 300. Bytes of a variable value
        // without a buffer are skipped, which keeps the stream in step.
        if (sap_util_param_len(pm.id) != 0)
          pm.value = (pm.value << 8) | p_data[i + k];
        else if (pm.p_buf != nullptr)
          pm.p_buf->data[at] = p_data[i + k];
      }
      p->got += n;
      i = static_cast<UINT16>(i + n);
      if (p->got == p->padded && param_done(p)) {
        *p_used = i;
        return validate(p->msg);
      }
      continue;
    }
    const UINT8 b = p_data[i++];
    switch (p->state) {
      case SAP_PS_MSG_ID:
        // Overwrites the previous message without freeing it, so the caller must have taken or
        // freed its buffers before parsing on.
        p->msg = tSAP_MSG{};
        p->msg.msg_id = b;
        p->param = 0;
        p->state = SAP_PS_NUM_PARAMS;
        break;
      case SAP_PS_NUM_PARAMS:
        // This bound also protects params[], because p->param stays below num_params.
        if (b > SAP_MAX_PARAMS) {
          SAP_TRACE_ERROR("Parsing error: number of parameters invalid (%i)", b);
          return fail(p, len, p_used);
        }
        p->msg.num_params = b;
        p->state = SAP_PS_RSVD1;
        break;
      case SAP_PS_RSVD1:
        p->state = SAP_PS_RSVD2;
        break;
      case SAP_PS_RSVD2:
        // Without parameters the message ends at its fourth byte and must be reported now, not
        // when the next byte arrives.
        if (p->msg.num_params == 0) {
          p->state = SAP_PS_MSG_ID;
          *p_used = i;
          return validate(p->msg);
        }
        p->state = SAP_PS_PARAM_ID;
        break;
      case SAP_PS_PARAM_ID:
        if (b >= SAP_NUM_PARAM_IDS) {
          SAP_TRACE_ERROR("Parsing error: invalid param type (%i)", b);
          return fail(p, len, p_used);
        }
        p->msg.params[p->param] = tSAP_PARAM{b, 0, nullptr};
        p->state = SAP_PS_PARAM_RSVD;
        break;
      case SAP_PS_PARAM_RSVD:
        p->state = SAP_PS_LEN_HI;
        break;
      case SAP_PS_LEN_HI:
        p->len = static_cast<UINT16>(b << 8);
        p->state = SAP_PS_LEN_LO;
        break;
      case SAP_PS_LEN_LO: {
        p->len = static_cast<UINT16>(p->len | b);
        p->padded = pad4(p->len);
        p->got = 0;
        tSAP_PARAM &pm = p->msg.params[p->param];
        const UINT8 fixed = sap_util_param_len(pm.id);
        if (fixed != 0) {
          // Padded sizes are compared: for a two-byte parameter a length of 5 pads to 8, exceeds 4
          // and is refused.
          if (p->padded > pad4(fixed)) {
            SAP_TRACE_ERROR("Parsing error: invalid param len (%i)", p->len);
            return fail(p, len, p_used);
          }
        } else {
          // A value past the largest buffer finds none, like a pool that is empty.
          const UINT32 size = sizeof(BT_HDR) + p->padded;
          pm.p_buf = size <= GKI_MAX_BUF_SIZE ? static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(size))) : nullptr;
          // Not a parse error: the value is still consumed, and validate() then turns a command
          // APDU request down.
          if (pm.p_buf == nullptr) {
            SAP_TRACE_ERROR("Unable to allocate buffer for incoming message parameter.");
          } else {
            pm.p_buf->event = 0;
            pm.p_buf->len = p->len;
            pm.p_buf->offset = 0;
            pm.p_buf->layer_specific = 0;
          }
        }
        // An empty value has no bytes to wait for, so the parameter ends here; otherwise a message
        // ending in one would be held until more input came.
        if (p->padded == 0) {
          if (param_done(p)) {
            *p_used = i;
            return validate(p->msg);
          }
        } else {
          p->state = SAP_PS_VALUE;
        }
        break;
      }
      default:
        return fail(p, len, p_used);
    }
  }
  *p_used = i;
  return SAP_PARSE_INCOMPLETE;
}

// Takes over the parameter buffers: each is reused, copied and freed, or freed on failure. The
// caller owns the returned buffer; null means nothing was built.
BT_HDR *sap_util_fmt_msg(tSAP_MSG *p_msg) {
  UINT32 total = 4;
  BT_HDR *p_var = nullptr;
  for (UINT8 k = 0; k < p_msg->num_params && k < SAP_MAX_PARAMS; ++k) {
    const tSAP_PARAM &pm = p_msg->params[k];
    const UINT8 fixed = sap_util_param_len(pm.id);
    if (fixed != 0) {
      total += 4 + pad4(fixed);
    } else {
      const UINT16 vlen = pm.p_buf != nullptr ? pm.p_buf->len : 0;
      total += 4 + pad4(vlen);
      if (pm.p_buf != nullptr) p_var = pm.p_buf;
    }
  }
  // The headers go in front of the caller's APDU or ATR when its buffer has the room, the
  // padding included; otherwise the message is built in a buffer of its own.
  BT_HDR *p_buf = nullptr;
  UINT32 front = 0;
  if (p_var != nullptr) {
    // Counts everything except the variable value, so reuse relies on that value coming last. For
    // a result code and an APDU it is 4 + 8 + 4 = 16 bytes.
    front = total - pad4(p_var->len);
    if (p_var->offset >= front &&
        sizeof(BT_HDR) + p_var->offset + pad4(p_var->len) <= GKI_get_buf_size(p_var)) {
      p_buf = p_var;
      p_buf->offset = static_cast<UINT16>(p_buf->offset - front);
    }
  }
  if (p_buf == nullptr) {
    const UINT32 size = std::max<UINT32>(SAP_FMT_BUF_SIZE, sizeof(BT_HDR) + total);
    // The size is checked in 32 bits before the cast, which could otherwise wrap to a small
    // buffer.
    if (size <= GKI_MAX_BUF_SIZE) p_buf = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(size)));
    if (p_buf == nullptr) {
      sap_util_free_msg(p_msg);
      return nullptr;
    }
    p_buf->offset = 0;
  }
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = p_msg->msg_id;
  *p++ = p_msg->num_params;
  *p++ = 0;
  *p++ = 0;
  for (UINT8 k = 0; k < p_msg->num_params && k < SAP_MAX_PARAMS; ++k) {
    tSAP_PARAM &pm = p_msg->params[k];
    const UINT8 fixed = sap_util_param_len(pm.id);
    *p++ = pm.id;
    *p++ = 0;
    if (fixed != 0) {
      *p++ = 0;
      *p++ = fixed;
      for (int b = fixed - 1; b >= 0; --b) *p++ = static_cast<UINT8>(pm.value >> (8 * b));
      for (UINT32 z = fixed; z < pad4(fixed); ++z) *p++ = 0;
      continue;
    }
    const UINT16 vlen = pm.p_buf != nullptr ? pm.p_buf->len : 0;
    *p++ = static_cast<UINT8>(vlen >> 8);
    *p++ = static_cast<UINT8>(vlen);
    // In a reused buffer p has already reached the value, so there is nothing to copy, and freeing
    // it would destroy the message being built.
    if (pm.p_buf != nullptr && pm.p_buf != p_buf) {
      std::memcpy(p, pm.p_buf->data + pm.p_buf->offset, vlen);
      GKI_freebuf(pm.p_buf);
    }
    // Cleared so that a later sap_util_free_msg cannot free the buffer being returned.
    pm.p_buf = nullptr;
    p += vlen;
    for (UINT32 z = vlen; z < pad4(vlen); ++z) *p++ = 0;
  }
  p_buf->len = static_cast<UINT16>(total);
  return p_buf;
}

// Consumes the message's buffers whatever the outcome. A failed allocation or a partial write is
// only traced, with no retry and no result for the caller.
void sap_util_fmt_and_send_msg(tSAP_MSG *p_msg) {
  SAP_TRACE_DEBUG("Sending SIM Access %s message.", sap_util_msgid_str(p_msg->msg_id));
  BT_HDR *p_buf = sap_util_fmt_msg(p_msg);
  if (p_buf == nullptr) {
    SAP_TRACE_ERROR("Unable to allocate buffer for outgoing message (MsgID %i)", p_msg->msg_id);
    return;
  }
  UINT16 n = 0;
  port_api().WriteData(sap_cb.port_handle, reinterpret_cast<char *>(p_buf->data + p_buf->offset), p_buf->len, &n);
  if (n != p_buf->len) SAP_TRACE_ERROR("SIM Access message sent in part: %u of %u bytes", n, p_buf->len);
  GKI_freebuf(p_buf);
}
