/*
 * Serves SIM access requests from one control block, bta_sc_cb, through a table of actions indexed
 * by event. A client request enters at bta_sc_sap_cback, is posted as a message and reaches
 * sc_sap_event, which refuses it from the cached card status or passes it to a SIM call-out. The
 * SIM's answer comes back later as a call-in event, whose action sends the response and, for power
 * and reset, updates the card status. A message that becomes a response changes owner, and the
 * action's return value tells the system manager so. Enabling sets up channel, server and service
 * record, and disabling takes them down.
 */
#include <cstring>
#include <iterator>

#include "bta_sc_co.h"
#include "bta_sc_int.h"
#include "btm_api.h"
#include "btm_link_api.h"
#include "sdp_api.h"

tBTA_SC_CB bta_sc_cb;

namespace {

BOOLEAN hdl_event_entry(BT_HDR *p_msg) { return bta_sc_hdl_event(p_msg); }

}  // namespace

const tBTA_SYS_REG bta_sc_reg = {hdl_event_entry, BTA_ScDisable};

const tBTA_SC_OPS bta_sc_default_ops = {
    SAP_StartServer,     SAP_StopServer,       SAP_AddRecord,   SAP_GetMsgBuf,      SAP_ConnectRsp,
    SAP_DisconnectRsp,   SAP_DisconnectInd,    SAP_TransferApduRsp, SAP_TransferAtrRsp, SAP_PowerSimOffRsp,
    SAP_PowerSimOnRsp,   SAP_ResetSimRsp,      SAP_CardReaderStatusRsp, SAP_StatusInd, SAP_TransferApduReq,
    BTM_AllocateSCN,     BTM_FreeSCN,          BTM_SecClrService, SDP_CreateRecord, SDP_DeleteRecord,
};
const tBTA_SC_OPS *p_bta_sc_ops = &bta_sc_default_ops;
void bta_sc_set_ops(const tBTA_SC_OPS *p_ops) { p_bta_sc_ops = p_ops ? p_ops : &bta_sc_default_ops; }

UINT8 bta_sc_cardstatus_to_errorcode(UINT8 card_status) {
  // Indexed by card status, giving the result code for a refused request. A removed card (3) gives
  // 4, an inserted one without power (4) gives 3, and both powered states give 5. Values past the
  // table give 1, the general error.
  static constexpr UINT8 kMap[] = {1, 5, 2, 4, 3, 5};
  return card_status < sizeof(kMap) ? kMap[card_status] : 1;
}

namespace {

const tBTA_SC_OPS &ops() { return *p_bta_sc_ops; }

// An inserted card is present but has no power, so it does not count here. sc_ci_sim_off sets that
// status, and a successful power-on or reset leaves it.
bool card_powered() {
  return bta_sc_cb.card_status == BTA_SC_CARD_RESET || bta_sc_cb.card_status == BTA_SC_CARD_RECOVERED;
}

void report(tBTA_SC_EVT event, tBTA_SC *p_data) {
  if (bta_sc_cb.p_cback != nullptr) bta_sc_cb.p_cback(event, p_data);
}

void free_cmd_apdu() {
  // Clearing the pointer lets a new request, an answer, a close and a disable all come here, in
  // whatever order, without freeing the buffer twice.
  if (bta_sc_cb.p_cmd_apdu != nullptr) GKI_freebuf(bta_sc_cb.p_cmd_apdu);
  bta_sc_cb.p_cmd_apdu = nullptr;
}

// An answer the client did not make room for when it connected goes out as a failure.
bool fits_client(const BT_HDR *p) {
  // The data is padded to a multiple of four: 5 bytes become 8, which makes a message of 24 with
  // the fixed part, too long for a client that allows 20. A client size of 0 means no limit.
  const UINT32 msg = BTA_SC_RSP_OVERHEAD + ((p->len + 3u) & ~3u);
  return bta_sc_cb.client_max_msg_size == 0 || msg <= bta_sc_cb.client_max_msg_size;
}

// ---- Actions; each returns TRUE when the system manager frees the message.
typedef BOOLEAN (*tBTA_SC_ACTION)(BT_HDR *p_msg);

BOOLEAN sc_enable(BT_HDR *p_msg) {
  // A second enable changes nothing: the first callback and sizes stay, and no event is reported.
  if (bta_sc_cb.enabled) return TRUE;
  const auto *e = bta_sys_body<tBTA_SC_API_ENABLE>(p_msg);
  bta_sc_cb.enabled = 1;
  bta_sc_cb.min_msg_size = e->min_msg_size;
  bta_sc_cb.max_msg_size = e->max_msg_size;
  bta_sc_cb.reader_id = e->reader_id;
  bta_sc_cb.reader_flags = e->reader_flags;
  bta_sc_cb.p_cback = e->p_cback;
  bta_sc_cb.scn = ops().alloc_scn();
  const char *name = e->name[0] != '\0' ? e->name : nullptr;
  // reg lives on the stack and name points into the message, which is freed after this action, so
  // the server has to copy what it keeps.
  const tSAP_REG reg = {bta_sc_sap_cback, BTA_SC_RFC_MTU, bta_sc_cb.scn, e->sec_mask, name};
  const UINT8 st = ops().start_server(&reg);
  if (st != SAP_SUCCESS) {
    APPL_TRACE_ERROR("BTA_SC: SAP_StartServer failed (0x%x)", st);
    // Not enabled after all, so that a later enable can try again.
    ops().free_scn(bta_sc_cb.scn);
    bta_sc_cb.scn = 0;
    bta_sc_cb.enabled = 0;
    return TRUE;
  }
  // The record needs the channel number, so it follows the server start. Without a record the
  // module still counts as enabled, and the handle of 0 tells sc_disable that there is no record
  // or UUID to remove.
  bta_sc_cb.sdp_handle = ops().create_record();
  if (bta_sc_cb.sdp_handle != 0) {
    ops().add_record(name, bta_sc_cb.scn, bta_sc_cb.sdp_handle);
    bta_sys_add_uuid(BTA_SC_UUID);
  } else {
    APPL_TRACE_ERROR("BTA_SC: Unable to create SDP record for SAP.");
  }
  report(BTA_SC_ENABLE_EVT, nullptr);
  return TRUE;
}

BOOLEAN sc_disable(BT_HDR *) {
  if (!bta_sc_cb.enabled) return TRUE;
  bta_sc_cb.enabled = 0;
  ops().stop_server();
  if (bta_sc_cb.sdp_handle != 0) {
    ops().delete_record(bta_sc_cb.sdp_handle);
    bta_sys_remove_uuid(BTA_SC_UUID);
    bta_sc_cb.sdp_handle = 0;
  }
  ops().free_scn(bta_sc_cb.scn);
  ops().sec_clr_service(BTA_SC_SEC_SERVICE_ID);
  free_cmd_apdu();
  bta_sc_cb.connect_pending = 0;
  // p_cback is left in place by the steps above, so the client can still be told.
  report(BTA_SC_DISABLE_EVT, nullptr);
  return TRUE;
}

UINT8 value_of(BT_HDR *p_msg) { return bta_sys_body<tBTA_SC_API_VALUE>(p_msg)->value; }

BOOLEAN sc_close(BT_HDR *p_msg) {
  if (bta_sc_cb.enabled) ops().disconnect_ind(value_of(p_msg));
  return TRUE;
}

BOOLEAN sc_card_status(BT_HDR *p_msg) {
  if (!bta_sc_cb.enabled) return TRUE;
  UINT8 st = value_of(p_msg);
  // Corrected before it is stored, as the value is both sent to the client now and used to judge
  // later requests.
  if (st > BTA_SC_CARD_RECOVERED) {
    APPL_TRACE_WARNING("BTA_SC: BTA_ScCardStatus called with invalid status (0x%x)", st);
    st = BTA_SC_CARD_UNKNOWN_ERROR;
  }
  bta_sc_cb.card_status = st;
  ops().status_ind(st);
  return TRUE;
}

BOOLEAN sc_reader_status(BT_HDR *p_msg) {
  if (!bta_sc_cb.enabled) return TRUE;
  bta_sc_cb.reader_status = value_of(p_msg);
  // Posted as a message of its own, so the card status changes, and the client hears of it, in a
  // later run of sc_card_status.
  if (bta_sc_cb.reader_status == 1) BTA_ScCardStatus(BTA_SC_CARD_NOT_ACCESSIBLE);
  return TRUE;
}

UINT8 reader_status_byte() {
  // The low three bits hold the reader id, and the top two depend on the card. Id 2 with flag
  // 0x0001 and an inserted card gives 0x02, 0x0A, then 0x4A; id 0 without the flag and with a
  // powered card gives 0x10, then 0xD0.
  UINT8 b = bta_sc_cb.reader_id & 0x07;
  if (bta_sc_cb.reader_flags & 0x0001)
    b |= 0x08;
  else if (b == 0)
    b |= 0x10;
  if (card_powered())
    b = static_cast<UINT8>((b & 0x3F) | 0xC0);
  else if (bta_sc_cb.card_status == BTA_SC_CARD_INSERTED)
    b |= 0x40;
  return b;
}

BOOLEAN sc_sap_event(BT_HDR *p_msg) {
  auto *m = bta_sys_body<tBTA_SC_SAP_MSG>(p_msg);
  // The result code for a request that the current card status does not allow.
  const UINT8 mapped = bta_sc_cardstatus_to_errorcode(bta_sc_cb.card_status);
  APPL_TRACE_EVENT("BTA_SC: protocol event %d, card status %d", m->sap_event, bta_sc_cb.card_status);
  switch (m->sap_event) {
    case SAP_RFC_OPEN_EVT: {
      tBTA_SC d = {};
      std::memcpy(d.open.bd_addr, m->bd_addr, BD_ADDR_LEN);
      report(BTA_SC_OPEN_EVT, &d);
      bta_sc_co_sim_open();
      break;
    }
    case SAP_RFC_CLOSE_EVT:
      // With the link closed, the held command and the open connect request are dropped, so that a
      // late reset answer is not taken for a connect answer.
      free_cmd_apdu();
      bta_sc_cb.connect_pending = 0;
      report(BTA_SC_CLOSE_EVT, nullptr);
      bta_sc_co_sim_close();
      break;
    case SAP_CONNECT_REQ_EVT:
      bta_sc_cb.client_max_msg_size = m->max_msg_size;
      // A refusal names the limit that was missed. With limits of 50 and 300, an offer of 40 is
      // answered with 50 and one of 400 with 300; the limits themselves are accepted.
      if (m->max_msg_size < bta_sc_cb.min_msg_size) {
        ops().connect_rsp(SAP_CONN_MAX_SIZE_TOO_SMALL, bta_sc_cb.min_msg_size, 0);
      } else if (m->max_msg_size > bta_sc_cb.max_msg_size) {
        ops().connect_rsp(SAP_CONN_MAX_SIZE_NOT_SUPPORTED, bta_sc_cb.max_msg_size, 0);
      } else {
        // The connect response waits for the reset: sc_ci_sim_reset sees this flag and answers the
        // connect request instead of a reset request.
        bta_sc_cb.connect_pending = 1;
        bta_sc_co_sim_reset();
      }
      break;
    case SAP_DISCONNECT_REQ_EVT: ops().disconnect_rsp(); break;
    case SAP_TRANSFER_APDU_REQ_EVT:
      free_cmd_apdu();
      // The control block takes the buffer over, and the message's pointer is cleared so that the
      // end of this function does not free it. The call-out gets a pointer into the buffer, which
      // is therefore held until the SIM answers or the request is dropped.
      bta_sc_cb.p_cmd_apdu = m->p_apdu;
      m->p_apdu = nullptr;
      if (card_powered() && bta_sc_cb.p_cmd_apdu != nullptr) {
        const BT_HDR *c = bta_sc_cb.p_cmd_apdu;
        bta_sc_co_apdu(reinterpret_cast<const UINT8 *>(c + 1) + c->offset, c->len, bta_sc_cb.client_max_msg_size);
      } else {
        free_cmd_apdu();
        ops().apdu_rsp(mapped, nullptr);
      }
      break;
    case SAP_TRANSFER_ATR_REQ_EVT:
      if (card_powered())
        bta_sc_co_atr();
      else
        ops().atr_rsp(mapped, nullptr);
      break;
    case SAP_POWER_SIM_ON_REQ_EVT:
      // Power-on needs a card that is present and off. For one already powered, the mapped code is
      // 5.
      if (bta_sc_cb.card_status == BTA_SC_CARD_INSERTED)
        bta_sc_co_sim_on();
      else
        ops().power_on_rsp(mapped);
      break;
    case SAP_POWER_SIM_OFF_REQ_EVT:
      if (card_powered())
        bta_sc_co_sim_off();
      else
        ops().power_off_rsp(mapped);
      break;
    case SAP_RESET_SIM_REQ_EVT:
      if (card_powered())
        bta_sc_co_sim_reset();
      else
        ops().reset_rsp(mapped);
      break;
    case SAP_CARD_READER_STATUS_REQ_EVT: {
      const UINT8 cs = bta_sc_cb.card_status;
      // An unknown error or a card that is not accessible gives result 1, other states 0; the
      // status byte is passed in both cases.
      ops().reader_status_rsp((cs == 0 || cs == 2) ? 1 : 0, reader_status_byte());
      break;
    }
    default: break;
  }
  // A command APDU the module did not take goes back with the message.
  if (m->p_apdu != nullptr) GKI_freebuf(m->p_apdu);
  m->p_apdu = nullptr;
  return TRUE;
}

BOOLEAN sc_ci_apdu(BT_HDR *p_msg) {
  UINT8 result = static_cast<UINT8>(p_msg->layer_specific);
  // Checked before the branches below, so that an answer too long for the client ends the request
  // with an error, even if more was to follow.
  if ((result == BTA_SC_RESULT_OK || result == BTA_SC_RESULT_APDU_MORE) && !fits_client(p_msg)) {
    APPL_TRACE_WARNING("BTA_SC: APDU answer of %u bytes beyond the client's %u", p_msg->len,
                       bta_sc_cb.client_max_msg_size);
    result = BTA_SC_RESULT_ERROR;
  }
  if (result == BTA_SC_RESULT_OK) {
    free_cmd_apdu();
    ops().apdu_rsp(SAP_RESULT_OK, p_msg);
    // The message itself went down as the response, so the system manager must not free it.
    return FALSE;
  }
  if (result == BTA_SC_RESULT_APDU_MORE) {
    // The held command is kept, because the request stays open until a final answer comes.
    ops().apdu_req(p_msg);
    return FALSE;
  }
  free_cmd_apdu();
  ops().apdu_rsp(result, nullptr);
  return TRUE;
}

BOOLEAN sc_ci_atr(BT_HDR *p_msg) {
  UINT8 result = static_cast<UINT8>(p_msg->layer_specific);
  if (result == BTA_SC_RESULT_OK && !fits_client(p_msg)) {
    APPL_TRACE_WARNING("BTA_SC: ATR of %u bytes beyond the client's %u", p_msg->len, bta_sc_cb.client_max_msg_size);
    result = BTA_SC_RESULT_ERROR;
  }
  if (result == BTA_SC_RESULT_OK) {
    ops().atr_rsp(SAP_RESULT_OK, p_msg);
    // As with an APDU, the message is now the response and belongs to the layer below.
    return FALSE;
  }
  ops().atr_rsp(result, nullptr);
  return TRUE;
}

BOOLEAN sc_ci_sim_on(BT_HDR *p_msg) {
  const UINT8 r = value_of(p_msg);
  // Only a success changes the cached status, so after a failed power-on the card still counts as
  // off and the client can ask again.
  if (r == 0) bta_sc_cb.card_status = BTA_SC_CARD_RECOVERED;
  ops().power_on_rsp(r);
  return TRUE;
}

BOOLEAN sc_ci_sim_off(BT_HDR *p_msg) {
  const UINT8 r = value_of(p_msg);
  // Inserted is the one status from which sc_sap_event lets a power-on through.
  if (r == 0) bta_sc_cb.card_status = BTA_SC_CARD_INSERTED;
  ops().power_off_rsp(r);
  return TRUE;
}

BOOLEAN sc_ci_sim_reset(BT_HDR *p_msg) {
  const UINT8 r = value_of(p_msg);
  UINT8 conn = SAP_CONN_OK, reset = 0;
  if (r == 0) {
    bta_sc_cb.card_status = BTA_SC_CARD_RESET;
  } else if (r == 2) {
    bta_sc_cb.card_status = BTA_SC_CARD_NOT_ACCESSIBLE;
    conn = SAP_CONN_OK_ONGOING_CALL;
  } else {
    reset = 1;
  }
  // One reset call-out serves two requests, and the flag tells which one is open. It is cleared
  // here so that the next reset answer goes to a reset request. The card status sent along is the
  // one just updated.
  if (bta_sc_cb.connect_pending) {
    bta_sc_cb.connect_pending = 0;
    ops().connect_rsp(conn, bta_sc_cb.client_max_msg_size, bta_sc_cb.card_status);
  } else {
    ops().reset_rsp(reset);
  }
  return TRUE;
}

// Indexed by event - 0x1100, as the events are numbered.
constexpr tBTA_SC_ACTION bta_sc_action[] = {
    sc_enable,     sc_disable, sc_close,     sc_card_status, sc_reader_status, sc_sap_event,
    sc_ci_apdu,    sc_ci_atr,  sc_ci_sim_on, sc_ci_sim_off,  sc_ci_sim_reset,
};
// Guards the count, 0x110A - 0x1100 + 1 = 11, but not the order: a new event needs its action at
// the same position in the table.
static_assert(std::size(bta_sc_action) == BTA_SC_LAST_EVT - BTA_SC_API_ENABLE_EVT + 1);

}  // namespace

BOOLEAN bta_sc_hdl_event(BT_HDR *p_msg) {
  // Keeps the index inside the table; event 0x1106 gives index 6, sc_ci_apdu. TRUE lets the system
  // manager free a message that has no action.
  if (p_msg->event < BTA_SC_API_ENABLE_EVT || p_msg->event > BTA_SC_LAST_EVT) return TRUE;
  return bta_sc_action[p_msg->event - BTA_SC_API_ENABLE_EVT](p_msg);
}

void bta_sc_sap_cback(UINT8 event, void *p_data, UINT8, tSAP_CB *) {
  // A request that reaches a module being disabled would not be routed: its APDU goes back.
  BT_HDR *p = bta_sys_is_register(BTA_ID_SC) ? bta_sys_get_msg(BTA_SC_SAP_EVT, sizeof(tBTA_SC_SAP_MSG)) : nullptr;
  if (p == nullptr) {
    if (event == SAP_TRANSFER_APDU_REQ_EVT && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  // p_data means something different for each event handled below: a buffer whose ownership passes
  // on, a size, or an address. Size and address are copied, as the message is handled later.
  // Fields not set here must already be zero, because sc_sap_event frees a p_apdu that is not
  // null.
  auto *m = bta_sys_body<tBTA_SC_SAP_MSG>(p);
  m->sap_event = event;
  if (event == SAP_TRANSFER_APDU_REQ_EVT) m->p_apdu = static_cast<BT_HDR *>(p_data);
  if (event == SAP_CONNECT_REQ_EVT && p_data != nullptr) m->max_msg_size = *static_cast<const UINT16 *>(p_data);
  if (event == SAP_RFC_OPEN_EVT && p_data != nullptr) std::memcpy(m->bd_addr, p_data, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}
