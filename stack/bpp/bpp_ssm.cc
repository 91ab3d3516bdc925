// The server channels' state machine: (state, event) -> (action, next state); the action
// number selects the channel's own action table.
#include <cstring>

#include "bpp_chan.h"
#include "gki.h"

namespace {
constexpr UINT8 SAME = 0xFF, N = BPP_SR_NO_ACTION;
constexpr tBPP_SM_CELL _ = {N, SAME};
constexpr tBPP_SM_CELL c(UINT8 a, UINT8 n) { return {a, n}; }
}  // namespace

// Columns: 0x6101 open, read, write answers, OBEX connect request, password, close, other
// event, close complete, start, stop, password answer, GET response, PUT response.
constexpr tBPP_SM_CELL bpp_sr_st_tbl[4][BPP_SR_NUM_EVTS] = {
    // listen
    {_, _, _, c(0, BPP_SR_CONN), c(1, BPP_SR_W4_CONN), c(2, BPP_SR_LISTEN), _, c(13, BPP_SR_LISTEN), _,
     c(3, BPP_SR_LISTEN), _, _, _},
    // w4_conn
    {_, _, _, c(6, BPP_SR_CONN), c(1, BPP_SR_W4_CONN), c(2, BPP_SR_LISTEN), _, c(N, BPP_SR_LISTEN), _,
     c(3, BPP_SR_LISTEN), c(7, BPP_SR_W4_CONN), _, _},
    // connected
    {c(8, BPP_SR_CONN), c(9, BPP_SR_CONN), c(10, BPP_SR_CONN), _, _, c(2, BPP_SR_CLOSING), c(4, BPP_SR_CONN), _, _,
     c(5, BPP_SR_CLOSING), _, c(11, BPP_SR_CONN), c(12, BPP_SR_CONN)},
    // closing
    {c(14, BPP_SR_LISTEN), c(13, BPP_SR_LISTEN), c(13, BPP_SR_LISTEN), _, _, c(2, BPP_SR_CLOSING), _,
     c(13, BPP_SR_LISTEN), _, _, _, _, _},
};

void bpp_sr_sm_execute(tBPP_SR_CB *cb, UINT16 event, BT_HDR *p_msg) {
  if (cb->state == BPP_SR_NONE || cb->state > BPP_SR_CLOSING || cb->handle == 0 || cb->chnl == 0) return;
  if (event < BPP_PR_MSG_CI_OPEN || event > BPP_PR_MSG_LAST) return;
  const tBPP_SR_ACTION *tbl = cb->chnl == BPP_JOB_CHANNEL ? bpp_sr_job_act_tbl
                              : cb->chnl == BPP_STATUS_CHANNEL ? bpp_sr_stat_act_tbl
                                                                : bpp_sr_obj_act_tbl;
  if (event <= BPP_PR_MSG_CI_WRITE) cb->flags &= ~BPP_SF_CI;
  const tBPP_SM_CELL &cell = bpp_sr_st_tbl[cb->state - 1][event - BPP_PR_MSG_CI_OPEN];
  if (cell.next != SAME) cb->state = cell.next;
  if (cell.action < N && tbl && tbl[cell.action]) tbl[cell.action](cb, p_msg);
}

void bpp_sr_sm_event(tBPP_SR_CB *cb, UINT16 event) {
  BT_HDR hdr{};
  hdr.event = event;
  hdr.offset = cb->chnl;
  hdr.layer_specific = cb->handle;
  bpp_sr_sm_execute(cb, event, &hdr);
}
