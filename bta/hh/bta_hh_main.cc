/*
 * Routes the module's messages and runs a small state machine for each device block. bta_hh_cback
 * turns events of the HID layer into messages, which meet the application's requests in
 * bta_hh_hdl_event. That function handles enable, disable and disconnect-complete itself and
 * otherwise finds the block, by address or through cb_index, and calls bta_hh_sm_execute. The
 * tables there give the next state and the action; a request without a block is answered by
 * no_block where an answer is defined. A packet attached to a message is freed at the end unless
 * an action took it.
 */
#include <cstring>
#include <iterator>

#include "bta_hh_int.h"

tBTA_HH_CB bta_hh_cb;

namespace {

BOOLEAN hdl_event_entry(BT_HDR *p_msg) { return bta_hh_hdl_event(p_msg); }

// Equal to the number of actions, so it can never be a valid index; it has to grow with the enum
// below.
constexpr UINT8 kNone = 12;  // no action
enum : UINT8 {
  API_DISC,
  OPEN,
  CLOSE,
  DATA,
  CTRL_DAT,
  HANDSK,
  START_SDP,
  SDP_CMPL,
  WRITE_DEV,
  GET_DSCP,
  MAINT_DEV,
  OPEN_CMPL,
};
// Indexed by the enum above and therefore in the same order. The assertion below checks the count,
// not the order.
constexpr tBTA_HH_ACTION bta_hh_action[] = {
    bta_hh_api_disc_act, bta_hh_open_act,      bta_hh_close_act,    bta_hh_data_act,
    bta_hh_ctrl_dat_act, bta_hh_handsk_act,    bta_hh_start_sdp,    bta_hh_sdp_cmpl,
    bta_hh_write_dev_act, bta_hh_get_dscp_act, bta_hh_maint_dev_act, bta_hh_open_cmpl_act,
};
static_assert(std::size(bta_hh_action) == kNone);

struct Row {
  UINT8 action;
  UINT8 next;
};
using Table = Row[BTA_HH_NUM_SM_EVT];
constexpr UINT8 I = BTA_HH_IDLE_ST, W = BTA_HH_W4_CONN_ST, C = BTA_HH_CONN_ST;

// Rows by event: open request, close request, HID open, HID close, interrupt data, control
// data, handshake, SDP done, write, get descriptor, maintenance, open done.
constexpr Table bta_hh_st_idle = {
    {START_SDP, W}, {kNone, I}, {OPEN, W},  {CLOSE, I},     {kNone, I}, {kNone, I},
    {kNone, I},     {kNone, I}, {kNone, I}, {kNone, I},     {MAINT_DEV, I}, {kNone, I},
};
// A close request runs no action here and just falls back to idle, where a search result that
// arrives later is ignored. A HID open stays in this state; by these tables only the open-done
// event leads to the connected state.
constexpr Table bta_hh_st_w4_conn = {
    {kNone, W},    {kNone, I}, {OPEN, W},  {CLOSE, I},     {kNone, W}, {kNone, W},
    {kNone, W},    {SDP_CMPL, W}, {kNone, W}, {kNone, W},  {MAINT_DEV, I}, {OPEN_CMPL, C},
};
// A close request starts the disconnect but keeps this state; the HID close event is what moves
// the block to idle.
constexpr Table bta_hh_st_connected = {
    {kNone, C},    {API_DISC, C}, {OPEN, C},      {CLOSE, I},    {DATA, C},      {CTRL_DAT, C},
    {HANDSK, C},   {kNone, C},    {WRITE_DEV, C}, {GET_DSCP, C}, {MAINT_DEV, C}, {kNone, C},
};
constexpr const Table *bta_hh_st_tbl[] = {&bta_hh_st_idle, &bta_hh_st_w4_conn, &bta_hh_st_connected};

// The answer to an event for a device that has no block.
void no_block(UINT16 event, tBTA_HH_DATA *p_data, UINT8 handle) {
  // Without an application callback there is nobody to answer, so the request is dropped silently.
  if (bta_hh_cb.p_cback == nullptr) return;
  tBTA_HH d = {};
  tBTA_HH_EVT evt;
  switch (event) {
    case BTA_HH_API_OPEN_EVT:
      std::memcpy(d.conn.bda, p_data->api_conn.bd_addr, BD_ADDR_LEN);
      d.conn.status = BTA_HH_ERR_DEV_TABLE_FULL;
      d.conn.handle = BTA_HH_INVALID_HANDLE;
      evt = BTA_HH_OPEN_EVT;
      break;
    case BTA_HH_API_CLOSE_EVT:
      d.dev_status = {BTA_HH_ERR_BAD_HANDLE, handle};
      evt = BTA_HH_CLOSE_EVT;
      break;
    case BTA_HH_API_WRITE_DEV_EVT: {
      const UINT8 t = p_data->api_sndcmd.t_type;
      if (t < HID_TRANS_GET_REPORT || t > HID_TRANS_SET_IDLE) return;  // control and data: dropped
      d.dev_status = {BTA_HH_ERR_BAD_HANDLE, handle};
      // Transaction types from GET_REPORT to SET_IDLE are numbered like the callback events from
      // BTA_HH_GET_RPT_EVT to BTA_HH_SET_IDLE_EVT. A SET_PROTOCOL, 7, is thus answered with
      // BTA_HH_SET_PROTO_EVT.
      evt = t;
      break;
    }
    case BTA_HH_API_MAINT_DEV_EVT:
      if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV) {
        std::memcpy(d.conn.bda, p_data->api_maintdev.bda, BD_ADDR_LEN);
        d.conn.status = BTA_HH_ERR_DEV_TABLE_FULL;
        d.conn.handle = BTA_HH_INVALID_HANDLE;
        evt = BTA_HH_ADD_DEV_EVT;
      } else {
        d.conn.status = BTA_HH_ERR_BAD_HANDLE;
        d.conn.handle = handle;
        evt = static_cast<tBTA_HH_EVT>(p_data->api_maintdev.sub_event);  // the event it answers
      }
      break;
    default:
      APPL_TRACE_ERROR("wrong device handle: [%d]", handle);
      return;
  }
  bta_hh_cb.p_cback(evt, &d);
}

// The packet a message still holds when no action took it.
void free_packet(UINT16 event, tBTA_HH_DATA *p_data) {
  if (p_data == nullptr) return;
  BT_HDR **pp = nullptr;
  // These five events have a tBTA_HH_CBACK_DATA body. For others the same bytes mean something
  // else, so the pointer must not be read from them.
  if (event >= BTA_HH_INT_OPEN_EVT && event <= BTA_HH_INT_HANDSK_EVT) pp = &p_data->hid_cback.p_data;
  if (event == BTA_HH_API_WRITE_DEV_EVT) pp = &p_data->api_sndcmd.p_data;
  if (pp != nullptr && *pp != nullptr) {
    GKI_freebuf(*pp);
    *pp = nullptr;
  }
}

}  // namespace

const tBTA_SYS_REG bta_hh_reg = {hdl_event_entry, BTA_HhDisable};

void bta_hh_sm_execute(tBTA_HH_DEV_CB *p_cb, UINT16 event, tBTA_HH_DATA *p_data) {
  const UINT8 idx = static_cast<UINT8>(event & 0xFF);
  // Also keeps the table lookup in range: a state of 0 would index before the first table, and an
  // event such as 0x170C lies past the last entry.
  if (p_cb == nullptr || p_cb->state < BTA_HH_IDLE_ST || p_cb->state > BTA_HH_CONN_ST || idx >= BTA_HH_NUM_SM_EVT) {
    if (p_data != nullptr) no_block(event, p_data, BTA_HH_INVALID_HANDLE);
    free_packet(event, p_data);
    return;
  }
  const Row &row = (*bta_hh_st_tbl[p_cb->state - 1])[idx];
  APPL_TRACE_EVENT("bta_hh_sm_execute: state %d event 0x%04x", p_cb->state, event);
  // Stored before the action runs, so an action can set another state or trigger a further event
  // without being overwritten here.
  p_cb->state = row.next;
  if (row.action != kNone) bta_hh_action[row.action](p_cb, p_data);
  free_packet(event, p_data);
}

BOOLEAN bta_hh_hdl_event(BT_HDR *p_msg) {
  auto *p_data = reinterpret_cast<tBTA_HH_DATA *>(p_msg->data);
  switch (p_msg->event) {
    case BTA_HH_API_ENABLE_EVT: bta_hh_api_enable(bta_sys_body<tBTA_HH_API_ENABLE>(p_msg)); return TRUE;
    case BTA_HH_API_DISABLE_EVT: bta_hh_api_disable(); return TRUE;
    case BTA_HH_DISC_CMPL_EVT: bta_hh_disc_cmpl(); return TRUE;
    default: break;
  }
  UINT8 index = BTA_HH_IDX_INVALID;
  const UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  // An open or an added device may not have a block yet, so bta_hh_find_cb can claim a free one.
  // Other events need a handle below BTA_HH_MAX_KNOWN, which also guards the cb_index access.
  if (p_msg->event == BTA_HH_API_OPEN_EVT)
    index = bta_hh_find_cb(p_data->api_conn.bd_addr);
  else if (p_msg->event == BTA_HH_API_MAINT_DEV_EVT && p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV)
    index = bta_hh_find_cb(p_data->api_maintdev.bda);
  else if (handle < BTA_HH_MAX_KNOWN)
    index = bta_hh_cb.cb_index[handle];
  tBTA_HH_DEV_CB *p_cb = index < BTA_HH_MAX_KNOWN ? &bta_hh_cb.kdev[index] : nullptr;
  if (p_cb == nullptr) {
    no_block(p_msg->event, p_data, handle);
    free_packet(p_msg->event, p_data);
    return TRUE;
  }
  bta_hh_sm_execute(p_cb, p_msg->event, p_data);
  return TRUE;
}

void bta_hh_cback(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR *p_buf) {
  UINT16 sm_event;
  switch (event) {
    case HID_HOST_EVT_OPEN: sm_event = BTA_HH_INT_OPEN_EVT; break;
    case HID_HOST_EVT_CLOSE: sm_event = BTA_HH_INT_CLOSE_EVT; break;
    case HID_HOST_EVT_INTR_DATA: sm_event = BTA_HH_INT_DATA_EVT; break;
    case HID_HOST_EVT_CTRL_DATA: sm_event = BTA_HH_INT_CTRL_DATA; break;
    case HID_HOST_EVT_HANDSHAKE: sm_event = BTA_HH_INT_HANDSK_EVT; break;
    case HID_HOST_EVT_VC_UNPLUG:
      // The unplug is just noted in the block and no message is posted.
      for (auto &k : bta_hh_cb.kdev)
        if (k.in_use && k.hid_handle == dev_handle) k.vp = TRUE;
      if (p_buf != nullptr) GKI_freebuf(p_buf);
      return;
    default:  // continuation packets and retries
      if (p_buf != nullptr) GKI_freebuf(p_buf);
      return;
  }
  BT_HDR *p = bta_sys_get_msg(sm_event, sizeof(tBTA_HH_CBACK_DATA));
  // The packet was handed to this function, so it has to be freed when no message can carry it.
  if (p == nullptr) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  p->layer_specific = dev_handle;
  auto *b = bta_sys_body<tBTA_HH_CBACK_DATA>(p);
  b->data = data;
  b->p_data = p_buf;
  bta_sys_sendmsg(p);
}
