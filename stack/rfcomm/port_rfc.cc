// interim: the port layer is not built yet. Each upcall gives the answer for "no port
// exists"; a component test installs its own table through PORT_SetUpcallOps.
#include "rfc_int.h"

namespace {
const tPORT_UPCALL_OPS *ops = nullptr;
}  // namespace

void PORT_SetUpcallOps(const tPORT_UPCALL_OPS *p_ops) { ops = p_ops; }

void PORT_StartInd(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_StartInd");
  if (ops) return ops->StartInd(p_mcb);
  RFCOMM_StartRsp(p_mcb, PORT_SUCCESS);
}

void PORT_StartCnf(tRFC_MCB *p_mcb, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_StartCnf result:%d", result);
  if (ops) return ops->StartCnf(p_mcb, result);
  rfc_check_mcb_active(p_mcb);
}

void PORT_CloseInd(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_CloseInd");
  if (ops) return ops->CloseInd(p_mcb);
  rfc_release_multiplexer_channel(p_mcb);
}

void Port_TimeOutCloseMux(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("Port_TimeOutCloseMux");
  if (ops) return ops->TimeOutCloseMux(p_mcb);
}

void PORT_ParNegInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegInd dlci:%d mtu:%d", dlci, mtu);
  if (ops) return ops->ParNegInd(p_mcb, dlci, mtu, cl, k);
  rfc_send_dm(p_mcb, dlci, FALSE);
  rfc_check_mcb_active(p_mcb);
  RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
}

void PORT_ParNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegCnf dlci:%d mtu:%d cl: %d k: %d", dlci, mtu, cl, k);
  if (ops) return ops->ParNegCnf(p_mcb, dlci, mtu, cl, k);
}

void PORT_DlcEstablishInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishInd dlci:%d mtu:%d", dlci, mtu);
  if (ops) return ops->DlcEstablishInd(p_mcb, dlci, mtu);
  RFCOMM_DlcEstablishRsp(p_mcb, dlci, 0, 1);
}

void PORT_DlcEstablishCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishCnf dlci:%d mtu:%d result:%d", dlci, mtu, result);
  if (ops) return ops->DlcEstablishCnf(p_mcb, dlci, mtu, result);
}

void PORT_DlcReleaseInd(tRFC_MCB *p_mcb, UINT8 dlci) {
  RFCOMM_TRACE_EVENT("PORT_DlcReleaseInd");
  if (ops) return ops->DlcReleaseInd(p_mcb, dlci);
}

void PORT_PortNegInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask) {
  RFCOMM_TRACE_EVENT("PORT_PortNegInd");
  if (ops) return ops->PortNegInd(p_mcb, dlci, p_pars, param_mask);
  RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, 0);
}

void PORT_PortNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_PortNegCnf");
  if (ops) return ops->PortNegCnf(p_mcb, dlci, p_pars, result);
}

void PORT_ControlInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  RFCOMM_TRACE_EVENT("PORT_ControlInd");
  if (ops) return ops->ControlInd(p_mcb, dlci, p_pars);
}

void PORT_ControlCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  RFCOMM_TRACE_EVENT("PORT_ControlCnf");
  if (ops) return ops->ControlCnf(p_mcb, dlci, p_pars);
}

void PORT_LineStatusInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 line_status) {
  RFCOMM_TRACE_EVENT("PORT_LineStatusInd");
  if (ops) return ops->LineStatusInd(p_mcb, dlci, line_status);
}

void PORT_DataInd(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  RFCOMM_TRACE_EVENT("PORT_DataInd");
  if (ops) return ops->DataInd(p_mcb, dlci, p_buf);
  GKI_freebuf(p_buf);
}

void PORT_FlowInd(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  RFCOMM_TRACE_EVENT("PORT_FlowInd");
  if (ops) return ops->FlowInd(p_mcb, dlci, enable_data);
}

tPORT *port_find_dlci_port(UINT8 dlci) {
  if (ops) return ops->FindDlciPort(dlci);
  return nullptr;
}

void port_rfc_closed(tPORT *p_port, UINT8 res) {
  if (ops) return ops->RfcClosed(p_port, res);
}

tPORT *port_find_mcb_dlci_port(tRFC_MCB *p_mcb, UINT8 dlci) {
  if (p_mcb == nullptr || dlci > RFCOMM_MAX_DLCI) return nullptr;
  const UINT8 h = p_mcb->port_inx[dlci];
  if (h == 0 || h > MAX_RFC_PORTS) return nullptr;
  return &rfc_cb.port[h - 1];
}
