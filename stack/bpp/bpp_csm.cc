// The client channels' state machine: (state, event) -> (action, next state).
#include <cstring>

#include "bpp_chan.h"
#include "gki.h"

namespace {
enum : UINT8 {
  INIT_SDP, START_CLIENT, STOP_CLIENT, SEND_AUTHRSP, OBX_CONN_RSP, OBX_PASSWORD, CLOSE, ABORT, SEND_ABORT, GET,
  CI_WRITE, PUT, CI_READ, FREE_MEM, CI_OPEN, OBX_EVT, CLOSE_COMPL, CI_COMPL, NONE
};
constexpr UINT8 SAME = 0xFF;
constexpr tBPP_SM_CELL _ = {NONE, SAME};
constexpr tBPP_SM_CELL c(UINT8 a, UINT8 n) { return {a, n}; }
}  // namespace

// Columns: 0x6201 open, read, write answers, OBEX connect rsp, password, close, other event,
// close complete, start, stop, auth answer, push, GET, abort, search result, deferred abort,
// free attribute store.
constexpr tBPP_SM_CELL bpp_cl_st_tbl[4][BPP_CL_NUM_EVTS] = {
    // idle
    {_, _, _, _, _, _, _, c(CLOSE_COMPL, BPP_CL_FREE), c(INIT_SDP, BPP_CL_IDLE), c(STOP_CLIENT, BPP_CL_IDLE), _, _,
     _, _, c(START_CLIENT, BPP_CL_W4_CONN), _, _},
    // w4_conn
    {_, _, _, c(OBX_CONN_RSP, BPP_CL_CONN), c(OBX_PASSWORD, BPP_CL_W4_CONN), c(CLOSE, BPP_CL_CLOSING), _, _, _,
     c(STOP_CLIENT, BPP_CL_CLOSING), c(SEND_AUTHRSP, BPP_CL_W4_CONN), _, _, c(STOP_CLIENT, BPP_CL_W4_CONN), _, _, _},
    // connected
    {c(CI_OPEN, BPP_CL_CONN), c(CI_READ, BPP_CL_CONN), c(CI_WRITE, BPP_CL_CONN), _, _, c(CLOSE, BPP_CL_CLOSING),
     c(OBX_EVT, BPP_CL_CONN), _, _, c(STOP_CLIENT, BPP_CL_CLOSING), _, c(PUT, BPP_CL_CONN), c(GET, BPP_CL_CONN),
     c(ABORT, BPP_CL_CONN), _, c(SEND_ABORT, BPP_CL_CONN), c(FREE_MEM, BPP_CL_CONN)},
    // closing
    {c(CI_COMPL, BPP_CL_IDLE), c(CI_COMPL, BPP_CL_IDLE), c(CI_COMPL, BPP_CL_IDLE), _, _, c(CLOSE, BPP_CL_CLOSING), _,
     c(CLOSE_COMPL, BPP_CL_IDLE), _, _, _, _, _, _, _, _, c(FREE_MEM, BPP_CL_CLOSING)},
};

void bpp_cl_sm_execute(tBPP_CL_CB *cb, UINT16 event, BT_HDR *p_msg) {
  if (cb->state == BPP_CL_FREE || cb->state > BPP_CL_CLOSING) return;
  if (event < BPP_SND_MSG_CI_OPEN || event > BPP_SND_MSG_LAST) return;
  const tBPP_SM_CELL &cell = bpp_cl_st_tbl[cb->state - 1][event - BPP_SND_MSG_CI_OPEN];
  if (cell.next != SAME) cb->state = cell.next;
  if (cell.action < NONE) bpp_cl_act_tbl[cell.action](cb, p_msg);
}

void bpp_cl_sm_event(tBPP_CL_CB *cb, UINT16 event) {
  BT_HDR hdr{};
  hdr.event = event;
  hdr.offset = cb->chnl;
  hdr.layer_specific = cb->handle;
  bpp_cl_sm_execute(cb, event, &hdr);
}
