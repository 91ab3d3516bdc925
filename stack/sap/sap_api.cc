// The SIM access server's API: start and stop, its service record, message buffers, and the
// user's responses and indications, each run through the state machine.
#include <cstring>

#include "btm_api.h"
#include "port_ops.h"
#include "sap_int.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 UUID_SERVCLASS_SAP = 0x112D;
constexpr UINT16 UUID_SERVCLASS_GENERIC_TELEPHONY = 0x1204;
constexpr UINT16 SAP_PROFILE_VERSION = 0x0102;
constexpr UINT16 kPsmRfcomm = 0x0003;
constexpr size_t SAP_MAX_SERVICE_NAME = 21;

// The user's answer through the state machine; nothing while the server is stopped.
void run(UINT8 event, UINT8 msg_id, UINT8 num, UINT8 id0, UINT32 v0, UINT8 id1 = 0, UINT32 v1 = 0,
         BT_HDR *p_buf = nullptr) {
  // The buffer is this function's from the call on, so the early return has to free it. Further
  // down the message sits on the stack, which works because sap_ssm_execute runs its action before
  // returning.
  if (!sap_cb.started) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  tSAP_MSG m{};
  m.msg_id = msg_id;
  m.num_params = num;
  m.params[0] = tSAP_PARAM{id0, v0, nullptr};
  m.params[1] = tSAP_PARAM{id1, v1, nullptr};
  // The buffer goes to the last parameter used, so num must be at least 1 when p_buf is set: slot
  // 1 behind a result code, slot 0 for a lone APDU.
  if (p_buf != nullptr) m.params[num - 1].p_buf = p_buf;
  tSAP_SSM_DATA d{nullptr, &m};
  sap_ssm_execute(event, &d);
}

void result_rsp(UINT8 msg_id, UINT8 result, UINT8 data_param, BT_HDR *p_buf) {
  if (result != SAP_RESULT_OK || p_buf == nullptr) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    run(SAP_SSM_SERVER_RESP_EVT, msg_id, 1, SAP_PARAM_RESULT_CODE, result);
    return;
  }
  run(SAP_SSM_SERVER_RESP_EVT, msg_id, 2, SAP_PARAM_RESULT_CODE, result, data_param, 0, p_buf);
}

}  // namespace

void SAP_Init(void) {
  // Zero means NOT_CONN, NEGOTIATING and a parser waiting for a message id. Call it only while no
  // server runs, since it also wipes started, port_handle and the timer entry.
  sap_cb = tSAP_CB{};
  sap_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// p_reg must not be null. A step that fails leaves started at 0, and a port already created is
// removed again, so the call can be repeated.
UINT8 SAP_StartServer(const tSAP_REG *p_reg) {
  SAP_TRACE_API("SAP_StartServer");
  if (sap_cb.started) return SAP_ERR_STARTED;
  sap_cb.p_cback = p_reg->p_cback;
  sap_cb.scn = p_reg->scn;
  sap_cb.rfc_mtu = p_reg->rfc_mtu;
  if (!BTM_SetSecurityLevel(FALSE, p_reg->p_service_name != nullptr ? p_reg->p_service_name : "", SAP_SEC_SERVICE_ID,
                            p_reg->sec_mask, kPsmRfcomm, BTM_SEC_PROTO_RFCOMM, p_reg->scn))
    return SAP_ERR_SECURITY;
  UINT16 h = 0;
  if (port_api().CreateConnection(SAP_UUID_ARG, p_reg->scn, TRUE, p_reg->rfc_mtu, PORT_BD_ANY, &h, nullptr) !=
      PORT_SUCCESS)
    return SAP_ERR_RFCOMM;
  sap_cb.port_handle = h;
  if (port_api().SetEventCallback(h, sap_rfc_cback) != PORT_SUCCESS ||
      port_api().SetEventMask(h, SAP_PORT_EV_MASK) != PORT_SUCCESS) {
    port_api().RemoveServer(h);
    return SAP_ERR_RFCOMM;
  }
  sap_cb.started = 1;
  return SAP_SUCCESS;
}

void SAP_StopServer(void) {
  SAP_TRACE_API("SAP_StopServer");
  if (!sap_cb.started) return;
  // The indication must go first, while started is still 1 and the port exists; the stop event
  // then clears the one and removes the other. Without a client the table ignores the indication.
  SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
  sap_ssm_execute(SAP_SSM_STOP_SERVER_EVT, nullptr);
}

UINT8 SAP_AddRecord(const char *p_service_name, UINT8 scn, UINT32 sdp_handle) {
  // Failures are gathered with &=, so one failed attribute doesn't keep the later ones from being
  // added; SAP_ERR_SDP can leave a partly filled record.
  BOOLEAN ok = TRUE;
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 0;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);
  UINT16 classes[2] = {UUID_SERVCLASS_SAP, UUID_SERVCLASS_GENERIC_TELEPHONY};
  ok &= SDP_AddServiceClassIdList(sdp_handle, 2, classes);
  ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_SAP, SAP_PROFILE_VERSION);
  if (p_service_name != nullptr && p_service_name[0] != '\0') {
    const size_t n = strnlen(p_service_name, SAP_MAX_SERVICE_NAME);
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, static_cast<UINT32>(n),
                           reinterpret_cast<const UINT8 *>(p_service_name));
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok ? SAP_SUCCESS : SAP_ERR_SDP;
}

BT_HDR *SAP_GetMsgBuf(UINT16 length) {
  SAP_TRACE_API("SAP_GetMsgBuf");
  // The formatter pads the value to 4 bytes behind its end: the buffer has that room.
  const UINT32 size = sizeof(BT_HDR) + SAP_GET_BUF_OFFSET + ((length + 3u) & ~3u);
  // The sum is kept in 32 bits and checked before the cast: a length of 65535 rounds up to 65536,
  // which UINT16 would wrap to a tiny size.
  if (size > GKI_MAX_BUF_SIZE) return nullptr;
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(size)));
  if (p == nullptr) return nullptr;
  p->event = 0;
  p->len = length;
  // 16 bytes are what comes ahead of the data: 4 for the message header, 8 for a result code (4 of
  // header, its byte padded to 4) and 4 for the data's own parameter header.
  p->offset = SAP_GET_BUF_OFFSET;
  p->layer_specific = 0;
  return p;
}

void SAP_ConnectRsp(UINT8 status, UINT16 max_msg_size, UINT8 card_status) {
  SAP_TRACE_API("SAP_ConnectRsp");
  if (!sap_cb.started) return;
  // Stored before the response runs, because act_resp sends this value in the STATUS_IND that
  // follows a CONNECT_RESP with SAP_CONN_OK.
  sap_cb.card_status = card_status;
  // Just these two statuses carry a size; with the others max_msg_size is ignored. Status 3 with
  // 300 gives two parameters, status 0 with 300 only the status.
  if (status == SAP_CONN_MAX_SIZE_NOT_SUPPORTED || status == SAP_CONN_MAX_SIZE_TOO_SMALL)
    run(SAP_SSM_SERVER_RESP_EVT, SAP_CONNECT_RESP, 2, SAP_PARAM_CONN_STATUS, status, SAP_PARAM_MAX_MSG_SIZE,
        max_msg_size);
  else
    run(SAP_SSM_SERVER_RESP_EVT, SAP_CONNECT_RESP, 1, SAP_PARAM_CONN_STATUS, status);
}

void SAP_DisconnectRsp(void) {
  SAP_TRACE_API("SAP_DisconnectRsp");
  run(SAP_SSM_SERVER_RESP_EVT, SAP_DISCONNECT_RESP, 0, 0, 0);
}

void SAP_DisconnectInd(UINT8 type) {
  SAP_TRACE_API("SAP_DisconnectInd");
  run(SAP_SSM_SERVER_IND_EVT, SAP_DISCONNECT_IND, 1, SAP_PARAM_DISC_TYPE, type);
}

void SAP_TransferApduRsp(UINT8 result, BT_HDR *p_apdu) {
  SAP_TRACE_API("SAP_TransferApduRsp");
  result_rsp(SAP_TRANSFER_APDU_RESP, result, SAP_PARAM_RSP_APDU, p_apdu);
}

void SAP_TransferAtrRsp(UINT8 result, BT_HDR *p_atr) {
  SAP_TRACE_API("SAP_TransferAtrRsp");
  result_rsp(SAP_TRANSFER_ATR_RESP, result, SAP_PARAM_ATR, p_atr);
}

void SAP_PowerSimOffRsp(UINT8 result) {
  SAP_TRACE_API("SAP_PowerSimOffRsp");
  // The table takes a response in BUSY alone; with no request pending it is dropped unsent.
  run(SAP_SSM_SERVER_RESP_EVT, SAP_POWER_SIM_OFF_RESP, 1, SAP_PARAM_RESULT_CODE, result);
}

void SAP_PowerSimOnRsp(UINT8 result) {
  SAP_TRACE_API("SAP_PowerSimOnRsp");
  run(SAP_SSM_SERVER_RESP_EVT, SAP_POWER_SIM_ON_RESP, 1, SAP_PARAM_RESULT_CODE, result);
}

void SAP_ResetSimRsp(UINT8 result) {
  SAP_TRACE_API("SAP_ResetSimRsp");
  run(SAP_SSM_SERVER_RESP_EVT, SAP_RESET_SIM_RESP, 1, SAP_PARAM_RESULT_CODE, result);
}

void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status) {
  SAP_TRACE_API("SAP_CardStatusRsp");
  run(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_CARD_READER_STATUS_RESP, 2, SAP_PARAM_RESULT_CODE, result,
      SAP_PARAM_CARD_RDR_STATUS, status);
}

void SAP_StatusInd(UINT8 status) {
  SAP_TRACE_API("SAP_StatusInd");
  // As an indication this is accepted in IDLE and BUSY alike and leaves a pending request pending.
  run(SAP_SSM_SERVER_IND_EVT, SAP_STATUS_IND, 1, SAP_PARAM_STATUS_CHANGE, status);
}

void SAP_TransferApduReq(BT_HDR *p_apdu) {
  SAP_TRACE_API("SAP_TransferApduReq");
  if (p_apdu == nullptr) return;
  // It runs as an indication although the id is a request's, so the state stays as it is. Without
  // a client the ignore branch frees the buffer.
  run(SAP_SSM_SERVER_IND_EVT, SAP_TRANSFER_APDU_REQ, 1, SAP_PARAM_CMD_APDU, 0, 0, 0, p_apdu);
}
