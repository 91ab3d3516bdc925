/*
 * Plays both neighbours of the SIM access module, the SAP server below it and the SIM beside it,
 * so a test can run a session without either. The fakes write text lines to rig->calls, apart from
 * alloc_scn and create_record, which only answer, while application events go to sc_rig->events.
 * Client requests enter through sap(), which needs the callback that start_server caught. The
 * global rig must exist first, because recording goes through it.
 */
#include "bta_rig_sc.h"

#include <cstdio>
#include <cstring>

#include "bta_sc_co.h"
#include "bta_sc_int.h"
#include "kit_hex.h"

namespace bta_rig {

ScRig *sc_rig = nullptr;

namespace {

// Set by start_server and cleared when a ScRig is built, so a callback from an earlier test is not
// called. stop_server leaves it set, so sap() can still deliver an event after a stop.
tSAP_CBACK *sap_cback = nullptr;

void rec(const std::string &s) { rig->calls.push_back(s); }
std::string num(const char *what, unsigned a) { return std::string(what) + " " + std::to_string(a); }
// Takes ownership of p: the payload is turned into text before the buffer is freed, so the caller
// must not touch p afterwards. The leading space lets the result be appended directly to a call
// line, and a null p adds nothing.
std::string data_of(BT_HDR *p) {
  if (p == nullptr) return "";
  std::string s = " " + kit::hex(reinterpret_cast<const UINT8 *>(p + 1) + p->offset, p->len);
  GKI_freebuf(p);  // the protocol layer's from the call on
  return s;
}

UINT8 start_server(const tSAP_REG *r) {
  sap_cback = r->p_cback;
  rec("SAP_StartServer mtu=" + std::to_string(r->rfc_mtu) + " scn=" + std::to_string(r->scn) +
      " sec=" + std::to_string(r->sec_mask) + " name=" + (r->p_service_name ? r->p_service_name : "-"));
  return sc_rig->start_result;
}
void stop_server() { rec("SAP_StopServer"); }
UINT8 add_record(const char *n, UINT8 scn, UINT32 h) {
  char b[96];
  std::snprintf(b, sizeof(b), "SAP_AddRecord %s %u 0x%X", n ? n : "-", scn, h);
  rec(b);
  return 0;
}
void connect_rsp(UINT8 st, UINT16 max, UINT8 card) {
  rec("SAP_ConnectRsp " + std::to_string(st) + " " + std::to_string(max) + " " + std::to_string(card));
}
void disconnect_rsp() { rec("SAP_DisconnectRsp"); }
void disconnect_ind(UINT8 t) { rec(num("SAP_DisconnectInd", t)); }
void apdu_rsp(UINT8 r, BT_HDR *p) { rec(num("SAP_TransferApduRsp", r) + data_of(p)); }
void atr_rsp(UINT8 r, BT_HDR *p) { rec(num("SAP_TransferAtrRsp", r) + data_of(p)); }
void off_rsp(UINT8 r) { rec(num("SAP_PowerSimOffRsp", r)); }
void on_rsp(UINT8 r) { rec(num("SAP_PowerSimOnRsp", r)); }
void reset_rsp(UINT8 r) { rec(num("SAP_ResetSimRsp", r)); }
void reader_rsp(UINT8 r, UINT8 st) {
  char b[64];
  std::snprintf(b, sizeof(b), "SAP_CardReaderStatusRsp %u 0x%02X", r, st);
  rec(b);
}
void status_ind(UINT8 st) { rec(num("SAP_StatusInd", st)); }
void apdu_req(BT_HDR *p) { rec("SAP_TransferApduReq" + data_of(p)); }
UINT8 alloc_scn() { return sc_rig->scn; }
BOOLEAN free_scn(UINT8 scn) {
  rec(num("BTM_FreeSCN", scn));
  return TRUE;
}
UINT8 sec_clr(UINT8 id) {
  rec(num("BTM_SecClrService", id));
  return 1;
}
UINT32 create_record() { return sc_rig->record; }
BOOLEAN delete_record(UINT32 h) {
  char b[48];
  std::snprintf(b, sizeof(b), "SDP_DeleteRecord 0x%X", h);
  rec(b);
  return TRUE;
}

// Entries are matched by position, and several share a signature (off_rsp, on_rsp and reset_rsp),
// so a swapped pair would still compile. SAP_GetMsgBuf is the one entry that is not a fake from
// here.
const tBTA_SC_OPS kOps = {start_server, stop_server, add_record,   SAP_GetMsgBuf, connect_rsp, disconnect_rsp,
                          disconnect_ind, apdu_rsp,  atr_rsp,      off_rsp,       on_rsp,      reset_rsp,
                          reader_rsp,   status_ind,  apdu_req,     alloc_scn,     free_scn,    sec_clr,
                          create_record, delete_record};

// The SIM: each call-out recorded, answered at once when the rig says so.
void sim_open() { rec("co_sim_open"); }
void sim_close() { rec("co_sim_close"); }
// The call-out is recorded before the answer goes in, so lines caused by the answer come after it.
// With sim_answers false the test must call the bta_sc_ci function itself.
void sim_reset() {
  rec("co_sim_reset");
  if (sc_rig->sim_answers) bta_sc_ci_sim_reset(sc_rig->reset_result);
}
void sim_on() {
  rec("co_sim_on");
  if (sc_rig->sim_answers) bta_sc_ci_sim_on(sc_rig->on_result);
}
void sim_off() {
  rec("co_sim_off");
  if (sc_rig->sim_answers) bta_sc_ci_sim_off(sc_rig->off_result);
}
void sim_atr() {
  rec("co_atr");
  if (sc_rig->sim_answers)
    bta_sc_ci_atr(sc_rig->atr_result, sc_rig->atr.data(), static_cast<UINT16>(sc_rig->atr.size()));
}
void sim_apdu(const UINT8 *p, UINT16 len, UINT16 max) {
  rec("co_apdu " + kit::hex(p, len) + " max=" + std::to_string(max));
  if (sc_rig->sim_answers)
    bta_sc_ci_apdu(sc_rig->apdu_result, sc_rig->apdu_answer.data(), static_cast<UINT16>(sc_rig->apdu_answer.size()));
}
const tBTA_SC_CO_SEAM kSim = {sim_open, sim_close, sim_reset, sim_on, sim_off, sim_atr, sim_apdu};

}  // namespace

// sc_rig is set before the tables are installed because the fakes read their answers through it.
ScRig::ScRig() {
  sc_rig = this;
  std::memset(&bta_sc_cb, 0, sizeof(bta_sc_cb));
  sap_cback = nullptr;
  bta_sc_set_ops(&kOps);
  bta_sc_co_set_seam(&kSim);
}

ScRig::~ScRig() {
  bta_sc_set_ops(nullptr);
  bta_sc_co_set_seam(nullptr);
  sc_rig = nullptr;
}

// Events 0 to 3 are named by index and higher ones appear as decimal numbers, so 2 gives "close"
// and 7 gives "7".
void ScRig::cback(tBTA_SC_EVT event, tBTA_SC *p) {
  static const char *const kNames[] = {"enable", "open", "close", "disable"};
  std::string s = event < 4 ? kNames[event] : std::to_string(event);
  if (event == BTA_SC_OPEN_EVT && p != nullptr) s += " " + kit::hex(p->open.bd_addr, BD_ADDR_LEN);
  sc_rig->events.push_back(s);
}

bool ScRig::sap(UINT8 event, void *p_data) {
  if (sap_cback == nullptr) return false;
  rig->on_btu([&] { sap_cback(event, p_data, 0, nullptr); });
  return true;
}

void ScRig::enable(UINT16 min_size, UINT16 max_size, UINT8 reader_id, UINT16 flags) {
  BTA_ScEnable(0x33, "SIM Access", reader_id, flags, min_size, max_size, cback);
  rig->settle();
}

}  // namespace bta_rig
