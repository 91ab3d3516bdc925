// The requests by which the port layer drives RFCOMM: sessions, DLCs and the per-DLC
// multiplexer messages.
#include "rfc_int.h"

void RFCOMM_StartReq(tRFC_MCB *p_mcb) { rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_REQ, nullptr); }

void RFCOMM_StartRsp(tRFC_MCB *p_mcb, UINT16 result) { rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_RSP, &result); }

// The two failures are reported differently. Without a connected session the port layer gets its
// confirmation with result 1 inside this very call, so a caller must be ready for that re-entry. A
// missing port is only logged, as there is nothing to run the open event on.
void RFCOMM_DlcEstablishReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 /*mtu*/) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    PORT_DlcEstablishCnf(p_mcb, dlci, 0, 1);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_DlcEstablishReq can't find port dlci:%d", dlci);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_OPEN, nullptr);
}

void RFCOMM_DlcEstablishRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 /*mtu*/, UINT16 result) {
  // An acceptance is of no use once the session is not connected, so the port layer is told of a
  // release instead. A refusal passes this test in every session state and goes on to the port, or
  // to the DM below.
  if (p_mcb->state != RFC_MX_STATE_CONNECTED && result == PORT_SUCCESS) {
    PORT_DlcReleaseInd(p_mcb, dlci);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    // No port holds the DLC: a refusal still answers the peer's SABME.
    if (result != PORT_SUCCESS) rfc_send_dm(p_mcb, dlci, TRUE);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_ESTABLISH_RSP, &result);
}

void RFCOMM_DlcReleaseReq(tRFC_MCB *p_mcb, UINT8 dlci) {
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_CLOSE, nullptr);
}

// Takes over p_buf: it is freed here when no port holds the DLC and otherwise handed on with the
// data event, so the caller must not touch it afterwards.
void RFCOMM_DataReq(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_DATA, p_buf);
}

void RFCOMM_ParNegReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    RFCOMM_TRACE_WARNING("RFCOMM_ParNegReq dlci:%u session state:%u, no PN", dlci, p_mcb->state);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_ParNegReq dlci:%u has no port on the session, no PN", dlci);
    return;
  }
  UINT8 cl = RFCOMM_PN_CONV_LAYER_TYPE_1;
  UINT8 k = 0;
  // Credit-based flow control is offered while the session's flow is undecided or already
  // credit-based; otherwise the PN goes out with type 1 and k 0. credit_rx takes the same capped
  // number that k announces, so our count agrees with what the peer was told.
  if (p_mcb->flow == PORT_FC_UNDEFINED || p_mcb->flow == PORT_FC_CREDIT) {
    p_port->credit_rx = p_port->credit_rx_max < RFCOMM_K_MAX ? p_port->credit_rx_max : RFCOMM_K_MAX;
    cl = RFCOMM_PN_CONV_LAYER_CBFC_I;
    k = static_cast<UINT8>(p_port->credit_rx);
  }
  p_port->rfc_expected_rsp |= RFC_RSP_PN;
  rfc_send_pn(p_mcb, dlci, TRUE, mtu, cl, k);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_ParNegRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) return;
  rfc_send_pn(p_mcb, dlci, FALSE, mtu, cl, k);
}

void RFCOMM_PortNegReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    PORT_PortNegCnf(p_mcb, dlci, nullptr, 1);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // A null p_pars makes the RPN a query, which rfc_send_rpn sends with one value octet instead of
  // eight. Its separate flag lets the answer to a query be told from the answer to a proposal.
  p_port->rfc_expected_rsp |= p_pars ? RFC_RSP_RPN : RFC_RSP_RPN_REPLY;
  rfc_send_rpn(p_mcb, dlci, TRUE, p_pars, RFCOMM_RPN_PM_MASK);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_PortNegRsp(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) return;
  rfc_send_rpn(p_mcb, dlci, FALSE, p_pars, param_mask);
}

namespace {
// Per-DLC commands go only on a DLC that is open for a port that is open.
tPORT *open_port(tRFC_MCB *p_mcb, UINT8 dlci) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->state != PORT_STATE_OPENED || p_port->rfc_state != RFC_STATE_OPENED)
    return nullptr;
  return p_port;
}
}  // namespace

void RFCOMM_ControlReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  tPORT *p_port = open_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  p_port->port_ctrl |= PORT_CTRL_REQ_SENT;
  p_port->rfc_expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, p_pars);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_FlowReq(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable) {
  tPORT *p_port = open_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // A set fc means stop, hence the inversion. The value is kept in local_ctrl and the MSC is built
  // from that whole structure, so the modem signals stored there are repeated along with the flow
  // bit.
  p_port->local_ctrl.fc = !enable;
  p_port->rfc_expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, &p_port->local_ctrl);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_LineStatusReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status) {
  tPORT *p_port = open_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  p_port->rfc_expected_rsp |= RFC_RSP_RLS;
  rfc_send_rls(p_mcb, dlci, TRUE, status);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}
