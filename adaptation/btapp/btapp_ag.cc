// The audio-gateway glue: the module's call-back (BTU task), its APPL-task handler, the AG
// and SCO subsystems (socket-server thread) and the provided operations. The records are
// written by all three, under the glue lock; socket sends, signals and module calls are
// collected under it and made after.
#include "btapp_ag.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_dm_int.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "btm_api.h"
#include "gki.h"
#include "l2c_api.h"
#include "properties.h"
#include "vex_android.h"
#include "vex_av_sco.h"
#include "vex_cfg.h"
#include "vexif_api.h"

tBTUI_AG_CB btui_ag_cb;
tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[BTAPP_AG_NUM_APPS];
tBTAPP_AG_LISTENER btapp_ag_listener_info_tbl[2];
tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb = {0, {-1, -1}, {}};
UINT8 sco_disc_pending = 0;
int btapp_ag_vexif_chdl = -1;
int btapp_ag_sco_chdl = -1;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define AG_LOG(...) LogMsg(kTrc | TRACE_TYPE_WARNING, __VA_ARGS__)
#define AG_ERR(...) LogMsg(kTrc | TRACE_TYPE_ERROR, __VA_ARGS__)

// Work collected under the glue lock and run after it is let go.
class Later {
 public:
  void add(std::function<void()> f) { fns_.push_back(std::move(f)); }
  void run() {
    for (auto &f : fns_) f();
    fns_.clear();
  }
  ~Later() { run(); }

 private:
  std::vector<std::function<void()>> fns_;
};

// Held while AT text goes to the framework, so that queued text and new text leave in order.
std::mutex &tx_mutex() {
  static std::mutex m;
  return m;
}

int register_sub(int *handle, int sub, void (*data_cb)(int, uint8_t *, int),
                 void (*ctrl_cb)(int, uint16_t, uint8_t *, int)) {
  return VEX_IF_RegisterSubSystem(handle, sub, data_cb, ctrl_cb);
}
void post_appl(BT_HDR *p) { GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p); }
int get_prop(const char *name, char *buf, const char *def) { return property_get(name, buf, def); }

const tBTAPP_AG_OPS *p_ops = &btapp_ag_real_ops;

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }
void reversed(BD_ADDR out, const UINT8 *in) {
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) out[i] = in[BD_ADDR_LEN - 1 - i];
}
UINT16 get_u16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
void put_u16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
void bd_str(const BD_ADDR a, char out[18]) { btapp_bd_str(a, out); }

int app_of_handle(UINT16 handle) {
  for (int i = 0; i < BTAPP_AG_NUM_APPS; ++i)
    if (btui_ag_cb.app[i].handle != 0 && btui_ag_cb.app[i].handle == handle) return i;
  return -1;
}
tBTAPP_AG_CONN_INFO *conn_of_handle(UINT16 handle) {
  for (auto &c : btapp_ag_conn_info_tbl)
    if (c.bound && c.ag_handle == handle) return &c;
  return nullptr;
}
tBTAPP_AG_CONN_INFO *conn_of_addr(const BD_ADDR a) {
  for (auto &c : btapp_ag_conn_info_tbl)
    if (c.bound && same(c.bd_addr, a)) return &c;
  return nullptr;
}
int bound_count() {
  int n = 0;
  for (auto &c : btapp_ag_conn_info_tbl) n += c.bound ? 1 : 0;
  return n;
}
void unbind(tBTAPP_AG_CONN_INFO &c) {
  c.bound = 0;
  std::memset(c.bd_addr, 0, BD_ADDR_LEN);
  c.tx_q.clear();
  c.rf_chan = -1;
  c.dhdl = BTAPP_AG_NO_DHDL;
  c.requested = 0;
  c.disc_requested = 0;
  c.sco_up = 0;
  c.service_id = 0;
  btapp_ag_dualhf_cb.count = bound_count();
}
void bind(tBTAPP_AG_CONN_INFO &c, const BD_ADDR a, int rf_chan, UINT8 requested) {
  c.bound = 1;
  std::memcpy(c.bd_addr, a, BD_ADDR_LEN);
  c.tx_q.clear();
  c.rf_chan = rf_chan;
  c.dhdl = BTAPP_AG_NO_DHDL;
  c.requested = requested;
  c.disc_requested = 0;
  c.sco_up = 0;
  btapp_ag_dualhf_cb.count = bound_count();
  btapp_ag_dualhf_cb.handle[&c - btapp_ag_conn_info_tbl] = c.ag_handle;
}

void dualhf_signal(UINT16 id, UINT8 state, const BD_ADDR a, Later &later) {
  tDTUN_MSG m;
  m.id = id;
  UINT8 *p = m.params;
  if (id == BTAPP_AG_SIG_DUALHF_NOTIFY_APP) *p++ = state;
  std::memcpy(p, a, BD_ADDR_LEN);
  p += BD_ADDR_LEN;
  std::memset(p, 0, 4);
  p += 4;
  m.len = static_cast<uint16_t>(p - m.params);
  later.add([m] { p_ops->send_signal(&m); });
}

void send_ctrl(Later &later, int sub, uint16_t id, const std::vector<UINT8> &params) {
  const int h = sub == SUB_SCO ? btapp_ag_sco_chdl : btapp_ag_vexif_chdl;
  later.add([h, sub, id, params] {
    if (p_ops->ctrl_send(h, sub, id, params.data(), static_cast<int>(params.size())) != 0)
      AG_ERR("btapp_ag: sending 0x%04x on subsystem %d failed", id, sub);
  });
}
void connect_rsp(Later &later, UINT16 status) {
  std::vector<UINT8> p(4, 0);
  put_u16(p.data(), status);
  send_ctrl(later, SUB_AG, VEXIF_CONNECT_RSP, p);
}
void chan_msg(Later &later, uint16_t id, int rf_chan) {
  std::vector<UINT8> p(8, 0);
  put_u16(p.data(), static_cast<UINT16>(rf_chan));
  send_ctrl(later, SUB_AG, id, p);
}

// Sends queued AT text, then marks the channel up (the tx lock keeps the order).
void flush_and_up(UINT16 ag_handle, int dhdl) {
  std::lock_guard<std::mutex> tx(tx_mutex());
  std::deque<std::vector<UINT8>> q;
  {
    BTAPP_GLUE_LOCK();
    tBTAPP_AG_CONN_INFO *c = conn_of_handle(ag_handle);
    if (c == nullptr) return;
    c->dhdl = dhdl;
    q.swap(c->tx_q);
  }
  for (auto &t : q) p_ops->send_data(dhdl, t.data(), static_cast<int>(t.size()));
}

bool service_fits(UINT8 service_id, int rf_chan) {
  if (service_id == BTA_HFP_SERVICE_ID) return rf_chan == 30 || rf_chan == 31;
  if (service_id == BTA_HSP_SERVICE_ID) return rf_chan == 8 || rf_chan == 9;
  return false;
}

void post(UINT16 ls, const UINT8 *data, UINT16 len) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) {
    AG_ERR("btui_ag_cback: no buffer for event %d, dropped", ls);
    return;
  }
  p->event = BTAPP_AG_EVT;
  p->len = len;
  p->offset = 0;
  p->layer_specific = ls;
  if (len > 0) std::memcpy(p + 1, data, len);
  p_ops->post_appl(p);
}
void post_hdr(UINT16 ls, const tBTA_AG_HDR &h) {
  UINT8 b[4] = {};
  put_u16(b, h.handle);
  b[2] = h.app_id;
  post(ls, b, sizeof(b));
}

bool loopback_on() {
  char v[PROPERTY_VALUE_MAX] = {};
  p_ops->get_prop("service.zelk.bt.audioloopback", v, "0");
  UINT8 flag;
  {
    BTAPP_GLUE_LOCK();
    flag = btui_ag_cb.sco_loopback;
  }
  return flag || std::strcmp(v, "1") == 0;
}
void loopback(UINT8 on) {
  UINT8 b = on ? 0x41 : 0x00;
  p_ops->vendor_cmd(BTAPP_AG_VSC_LOOPBACK, 1, &b, nullptr);
}

// ---- Open and close handling (APPL task, under the lock)

void incoming(tBTAPP_AG_CONN_INFO &c, int app, const BD_ADDR a, UINT8 service_id, Later &later) {
  const int li = service_id == BTA_HFP_SERVICE_ID ? 0 : service_id == BTA_HSP_SERVICE_ID ? 1 : -1;
  if (li < 0 || btapp_ag_listener_info_tbl[li].in_use || btapp_ag_listener_info_tbl[li].rf_chan < 0) {
    AG_ERR("Error: unable to find available listener for incoming hs connection. Closing connection...");
    const UINT16 h = btui_ag_cb.app[app].handle;
    later.add([h] { p_ops->close(h); });
    return;
  }
  tBTAPP_AG_LISTENER &l = btapp_ag_listener_info_tbl[li];
  l.in_use = 1;
  l.ag_handle = c.ag_handle;
  std::memcpy(l.bd_addr, a, BD_ADDR_LEN);
  bind(c, a, l.rf_chan, 0);
  c.service_id = service_id;
  if (bound_count() < 2) {
    std::vector<UINT8> p(8, 0);
    reversed(p.data(), a);
    put_u16(p.data() + 6, static_cast<UINT16>(l.rf_chan));
    send_ctrl(later, SUB_AG, VEXIF_CONNECT_IND, p);
  } else {
    dualhf_signal(BTAPP_AG_SIG_DUALHF_NOTIFY_APP, 1, a, later);
  }
}

void on_open(const UINT8 *d, Later &later) {
  const UINT16 handle = get_u16(d);
  const UINT8 app = d[2];
  BD_ADDR a;
  std::memcpy(a, d + 3, BD_ADDR_LEN);
  const UINT8 service_id = d[9], status = d[10];
  if (app >= BTAPP_AG_NUM_APPS) return;
  tBTAPP_AG_CONN_INFO &c = btapp_ag_conn_info_tbl[app];
  btui_ag_cb.last_handle = handle;
  if (status != BTA_AG_SUCCESS) {
    AG_ERR("BTAPP_AgHandleEvents(BTA_AG_OPEN_EVT::FAILED (page timeout or protocol), status %d)", status);
    if (c.bound && c.requested) {
      if (bound_count() < 2) connect_rsp(later, 3);
      unbind(c);
    }
    return;
  }
  btui_ag_cb.app[app].is_open = 1;
  btui_ag_cb.app[app].service_id = service_id;
  std::memcpy(btui_ag_cb.app[app].bd_addr, a, BD_ADDR_LEN);
  later.add([] { p_ops->sco_status(0); });
  if (btui_ag_cb.fm_connect) return;
  if (c.bound && c.requested) {
    if (same(c.bd_addr, a) && service_fits(service_id, c.rf_chan)) {
      c.service_id = service_id;
      if (bound_count() < 2) {
        const int owner = btapp_ag_vexif_chdl, chan = c.rf_chan;
        later.add([owner, chan] { p_ops->setup_listener(owner, SUB_AG, chan); });
        connect_rsp(later, 0);
      } else {
        dualhf_signal(BTAPP_AG_SIG_DUALHF_NOTIFY_APP, 1, a, later);
      }
      return;
    }
    AG_LOG("Cancelling outgoing connection on handle %i", handle);
    if (bound_count() < 2) connect_rsp(later, 3);
    unbind(c);
  } else if (c.bound) {
    AG_ERR("BTAPP_AgHandleEvents: open on handle %d while its entry is bound, closing", handle);
    later.add([handle] { p_ops->close(handle); });
    return;
  }
  incoming(c, app, a, service_id, later);
}

void on_close(UINT16 handle, UINT8 app, Later &later) {
  if (app >= BTAPP_AG_NUM_APPS) return;
  btui_ag_cb.app[app].is_open = 0;
  tBTAPP_AG_CONN_INFO &c = btapp_ag_conn_info_tbl[app];
  if (!c.bound || c.ag_handle != handle) {
    AG_LOG("BTAPP_AgHandleEvents: close on handle %d without a bound connection", handle);
    return;
  }
  BD_ADDR a;
  std::memcpy(a, c.bd_addr, BD_ADDR_LEN);
  later.add([a] { p_ops->pm_active(a); });
  if (!c.requested)
    for (auto &l : btapp_ag_listener_info_tbl)
      if (l.in_use && l.ag_handle == handle) l.in_use = 0;
  const UINT8 disc = c.disc_requested;
  const int chan = c.rf_chan, dhdl = c.dhdl;
  unbind(c);
  btapp_ag_dualhf_cb.handle[app] = -1;
  if (bound_count() > 0) {
    dualhf_signal(BTAPP_AG_SIG_DUALHF_NOTIFY_APP, 0, a, later);
  } else {
    chan_msg(later, disc ? VEXIF_DISCONNECT_RSP : VEXIF_DISCONNECT_IND, chan);
  }
  if (dhdl != BTAPP_AG_NO_DHDL) later.add([dhdl] { p_ops->disconnect_datapath(dhdl); });
}

void sco_open(UINT16 handle, Later &later) {
  tBTAPP_AG_CONN_INFO *c = conn_of_handle(handle);
  if (c == nullptr) {
    AG_LOG("BTAPP_AgHandleEvents: audio open on handle %d without a bound connection", handle);
    return;
  }
  c->sco_up = 1;
  std::memcpy(btapp_ag_dualhf_cb.sco_peer, c->bd_addr, BD_ADDR_LEN);
  if (sco_disc_pending) {
    sco_disc_pending = 0;
    later.add([handle] { p_ops->audio_close(handle); });
    return;
  }
  send_ctrl(later, SUB_SCO, VEXIF_CONNECT_RSP, {});
}
void sco_close(UINT16 handle, Later &later) {
  tBTAPP_AG_CONN_INFO *c = conn_of_handle(handle);
  if (c != nullptr) c->sco_up = 0;
  send_ctrl(later, SUB_SCO, VEXIF_DISCONNECT_IND, {});
}

// ---- Requests of subsystem AG (socket-server thread, under the lock)

void connect_req(const uint8_t *params, int len, Later &later) {
  if (len < 8) {
    AG_ERR("VEXIF_CONNECT_REQ: %d bytes, shorter than address and channel", len);
    connect_rsp(later, 3);
    return;
  }
  BD_ADDR a;
  reversed(a, params);
  const int chan = get_u16(params + 6);
  int slot = -1;
  for (int i = 0; i < BTAPP_AG_NUM_APPS && slot < 0; ++i) {
    const auto &c = btapp_ag_conn_info_tbl[i];
    if (btui_ag_cb.app[i].handle != 0 && !c.bound && !btui_ag_cb.app[i].is_open) slot = i;
  }
  if (slot < 0) {
    // Taken: an open connection is closed first (the framework hears of it and asks again);
    // one still opening is dropped for the new request; without a registered entry, failed.
    tBTAPP_AG_CONN_INFO &c = btapp_ag_conn_info_tbl[0];
    if (btui_ag_cb.app[0].handle == 0) {
      AG_ERR("VEXIF_CONNECT_REQ: no audio gateway registered");
      connect_rsp(later, 3);
      return;
    }
    if (btui_ag_cb.app[0].is_open) {
      const UINT16 h = c.ag_handle;
      AG_LOG("VEXIF_CONNECT_REQ: entry taken by an open connection (handle %d), closing it", h);
      later.add([h] { p_ops->close(h); });
      connect_rsp(later, 3);
      return;
    }
    unbind(c);
    slot = 0;
  }
  tBTAPP_AG_CONN_INFO &c = btapp_ag_conn_info_tbl[slot];
  c.ag_handle = btui_ag_cb.app[slot].handle;
  c.app_id = static_cast<UINT8>(slot);
  bind(c, a, chan, 1);
  const UINT16 h = c.ag_handle;
  char s[18];
  bd_str(a, s);
  AG_LOG("VEXIF_CONNECT_REQ: %s, rfcomm channel %d, handle %d", s, chan, h);
  later.add([h, a] { p_ops->open(h, a, 0, BTAPP_AG_SERVICES); });
}

void disconnect_req(int chdl, const uint8_t *params, int len, Later &later) {
  tBTAPP_AG_CONN_INFO *c = nullptr;
  if (bound_count() < 2) {
    for (auto &e : btapp_ag_conn_info_tbl)
      if (e.bound) c = &e;
  } else if (len >= 8) {
    BD_ADDR a;
    reversed(a, params + 2);
    c = conn_of_addr(a);
  }
  if (c == nullptr) {
    AG_ERR("\tCould not find conn_info for chdl=0x%x", chdl);
    return;
  }
  c->disc_requested = 1;
  BD_ADDR a;
  std::memcpy(a, c->bd_addr, BD_ADDR_LEN);
  const UINT16 h = c->ag_handle;
  later.add([a, h] {
    p_ops->set_idle_timeout(a, 0);
    p_ops->close(h);
  });
}

}  // namespace

const tBTAPP_AG_OPS btapp_ag_real_ops = {
    register_sub,     VEX_IF_CtrlSend,   VEX_IF_SendData,    VEX_IF_ConnectDatapath,   VEX_IF_SetupListener,
    VEX_IF_DisconnectDatapath, dtun_server_send_signal, BTA_AgEnable, BTA_AgDisable, BTA_AgRegister,
    BTA_AgDeregister, BTA_AgOpen,        BTA_AgClose,        BTA_AgAudioOpen,          BTA_AgAudioClose,
    BTA_AgResult,     bta_ag_ci_rx_write, bta_ag_ci_slc_ready, bta_ag_sco_is_opening_handle, BTA_DmSetVisibility,
    BTM_VendorSpecificCommand, BTM_WriteVoiceSettings, L2CA_SetIdleTimeoutByBdAddr, bta_dm_pm_active,
    vex_av_sco_status, post_appl,        get_prop,
};
const tBTAPP_AG_OPS &btapp_ag_ops(void) { return *p_ops; }
void btapp_ag_set_ops(const tBTAPP_AG_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_ag_real_ops; }

// ---- Enable and disable (APPL task)

void btapp_ag_enable(void) {
  int h = -1, hs = -1;
  p_ops->register_sub(&h, SUB_AG, btapp_ag_on_rx_data, btapp_ag_on_rx_ctrl);
  p_ops->register_sub(&hs, SUB_SCO, btapp_ag_on_rx_sco_data, btapp_ag_on_rx_sco_ctrl);
  tBTA_AG_FEAT features = BTAPP_AG_FEATURES;
  {
    BTAPP_GLUE_LOCK();
    btapp_ag_vexif_chdl = h;
    btapp_ag_sco_chdl = hs;
    for (auto &l : btapp_ag_listener_info_tbl) l = {-1, -1, 0, 0, {}};
    btapp_ag_dualhf_cb = {0, {-1, -1}, {}};
    for (auto &c : btapp_ag_conn_info_tbl) {
      unbind(c);
      c.ag_handle = 0;
    }
    btui_ag_cb.enabled = 0;
    for (auto &a : btui_ag_cb.app) a = {0, 0, 0, 0, 7, 7, 0, {}};
    sco_disc_pending = 0;
    if (zor_appl_cfg.three_way_calling) features |= BTA_AG_FEAT_3WAY;
  }
  p_ops->enable(BTA_AG_PASS_THROUGH, btui_ag_cback);
  const char *names[2] = {"Headset Gateway", "Handsfree Gateway"};
  AG_LOG("%s: features=0x%x", "btapp_ag_enable", features);
  p_ops->reg(BTAPP_AG_SERVICES, BTAPP_AG_SEC_MASK, features, names, 0);
}

void btapp_ag_disable(void) {
  UINT16 h;
  {
    BTAPP_GLUE_LOCK();
    h = btui_ag_cb.app[0].handle;
    btui_ag_cb.enabled = 0;
  }
  AG_LOG("%s: handle %d", "btapp_ag_disable", h);
  if (h != 0) p_ops->dereg(h);  // 0: the gateway never registered
  p_ops->disable();
}

// ---- The module's call-back (BTU task)

void btui_ag_cback(tBTA_AG_EVT event, tBTA_AG *p_data) {
  if (p_data == nullptr && event != BTA_AG_ENABLE_EVT) return;
  switch (event) {
    case BTA_AG_ENABLE_EVT:
      {
        BTAPP_GLUE_LOCK();
        btui_ag_cb.enabled = 1;
      }
      p_ops->sco_status(0);
      break;
    case BTA_AG_REGISTER_EVT: {
      const UINT8 app = p_data->hdr.app_id;
      if (app >= BTAPP_AG_NUM_APPS) break;
      BTAPP_GLUE_LOCK();
      btui_ag_cb.app[app].handle = p_data->hdr.handle;
      tBTAPP_AG_CONN_INFO &c = btapp_ag_conn_info_tbl[app];
      unbind(c);
      c.ag_handle = p_data->hdr.handle;
      c.app_id = app;
      break;
    }
    case BTA_AG_OPEN_EVT: {
      UINT8 b[12] = {};
      put_u16(b, p_data->open.hdr.handle);
      b[2] = p_data->open.hdr.app_id;
      std::memcpy(b + 3, p_data->open.bd_addr, BD_ADDR_LEN);
      b[9] = p_data->open.service_id;
      b[10] = p_data->open.status;
      post(BTAPP_AG_MSG_OPEN, b, sizeof(b));
      break;
    }
    case BTA_AG_CLOSE_EVT:
      {
        BTAPP_GLUE_LOCK();
        if (sco_disc_pending) {
          AG_LOG("%s: Got BTA_AG_CLOSE_EVT but sco_disc_pending is TRUE set to FALSE", "btui_ag_cback");
          sco_disc_pending = 0;
        }
      }
      post_hdr(BTAPP_AG_MSG_CLOSE, p_data->hdr);
      break;
    case BTA_AG_CONN_EVT: {
      bool fm;
      UINT16 last;
      {
        BTAPP_GLUE_LOCK();
        btui_ag_cb.peer_features = p_data->conn.peer_feat;
        fm = btui_ag_cb.fm_connect != 0;
        if (fm) btui_ag_cb.fm_state = 2;
        last = btui_ag_cb.last_handle;
      }
      if (fm) {
        AG_LOG("btui_ag_cback(): sending BTUI_MMI_AG_FM_OPEN");
        p_ops->audio_open(last);
      }
      break;
    }
    case BTA_AG_AUDIO_OPEN_EVT: {
      if (loopback_on()) {
        AG_LOG("BTA_AG_AUDIO_OPEN sco loopback begin");
        loopback(1);
      }
      {
        BTAPP_GLUE_LOCK();
        const int app = app_of_handle(p_data->hdr.handle);
        if (app >= 0) btui_ag_cb.app[app].is_audio_open = 1;
      }
      post_hdr(BTAPP_AG_MSG_AUDIO_OPEN, p_data->hdr);
      break;
    }
    case BTA_AG_AUDIO_CLOSE_EVT: {
      {
        BTAPP_GLUE_LOCK();
        sco_disc_pending = 0;
      }
      if (loopback_on()) {
        AG_LOG("BTA_AG_AUDIO_CLOSE sco loopback end");
        loopback(0);
      }
      {
        BTAPP_GLUE_LOCK();
        const int app = app_of_handle(p_data->hdr.handle);
        if (app >= 0) btui_ag_cb.app[app].is_audio_open = 0;
      }
      post_hdr(BTAPP_AG_MSG_AUDIO_CLOSE, p_data->hdr);
      break;
    }
    default:
      AG_LOG("btui_ag_cback: event %d (pass-through: handled by the framework)", event);
      break;
  }
}

// ---- The APPL task's handler

UINT8 BTAPP_AgHandleEvents(BT_HDR *p_msg) {
  if (p_msg == nullptr) return 1;
  const UINT8 *d = reinterpret_cast<const UINT8 *>(p_msg + 1) + p_msg->offset;
  const UINT16 ls = p_msg->layer_specific;
  const UINT16 len = p_msg->len;
  const char *name = ls == BTAPP_AG_MSG_OPEN          ? "BTA_AG_OPEN_EVT"
                     : ls == BTAPP_AG_MSG_CLOSE       ? "BTA_AG_CLOSE_EVT"
                     : ls == BTAPP_AG_MSG_AUDIO_OPEN  ? "BTA_AG_AUDIO_OPEN_EVT"
                     : ls == BTAPP_AG_MSG_AUDIO_CLOSE ? "BTA_AG_AUDIO_CLOSE_EVT"
                     : ls == BTAPP_AG_MSG_AT          ? "AT text"
                                                      : "unknown";
  if (len < 3 || (ls == BTAPP_AG_MSG_OPEN && len < 11)) {
    AG_ERR("BTAPP_AgHandleEvents: event %d with %d bytes, dropped", ls, len);
    return 1;
  }
  const UINT16 handle = get_u16(d);
  const UINT8 app = d[2];
  AG_LOG("BTAPP_AgHandleEvents( Event %d (%s), handle: %d, app_id: %d )", ls, name, handle, app);
  Later later;
  switch (ls) {
    case BTAPP_AG_MSG_OPEN: {
      BTAPP_GLUE_LOCK();
      on_open(d, later);
      break;
    }
    case BTAPP_AG_MSG_CLOSE: {
      later.add([] { p_ops->sco_status(0); });
      BTAPP_GLUE_LOCK();
      if (btui_ag_cb.fm_connect) {
        if (app < BTAPP_AG_NUM_APPS && !btui_ag_cb.app[app].is_audio_open) btui_ag_cb.fm_connect = 0;
        if (app < BTAPP_AG_NUM_APPS) btui_ag_cb.app[app].is_open = 0;
        break;
      }
      on_close(handle, app, later);
      break;
    }
    case BTAPP_AG_MSG_AUDIO_OPEN: {
      later.add([] { p_ops->sco_status(1); });
      BTAPP_GLUE_LOCK();
      if (btui_ag_cb.fm_connect && btui_ag_cb.fm_state == 2) break;
      sco_open(handle, later);
      break;
    }
    case BTAPP_AG_MSG_AUDIO_CLOSE: {
      if (app < BTAPP_AG_NUM_APPS) btapp_ag_disable_vr(app);
      later.add([] { p_ops->sco_status(0); });
      BTAPP_GLUE_LOCK();
      sco_close(handle, later);
      if (app < BTAPP_AG_NUM_APPS && !btui_ag_cb.app[app].is_open) btui_ag_cb.fm_connect = 0;
      break;
    }
    case BTAPP_AG_MSG_AT: {
      if (len < 5) break;
      UINT16 n = get_u16(d + 3);
      if (n > len - 5) n = static_cast<UINT16>(len - 5);
      std::lock_guard<std::mutex> tx(tx_mutex());
      int dhdl;
      {
        BTAPP_GLUE_LOCK();
        tBTAPP_AG_CONN_INFO *c = conn_of_handle(handle);
        if (c == nullptr) {
          AG_ERR("BTAPP_AgHandleEvents: AT text (%d bytes) for handle %d without a connection, dropped", n, handle);
          break;
        }
        dhdl = c->dhdl;
        if (dhdl == BTAPP_AG_NO_DHDL) {
          AG_LOG("Data channel not up yet. Enqueuing... handle is %d", handle);
          c->tx_q.emplace_back(d + 5, d + 5 + n);
          break;
        }
      }
      AG_LOG("BTAPP_AgHandleEvents: AT text, %d bytes to the framework", n);
      p_ops->send_data(dhdl, d + 5, n);
      break;
    }
    default:
      break;
  }
  return 1;
}

// ---- Subsystem AG (socket-server thread)

std::vector<int> btapp_ag_split(const UINT8 *p, int len) {
  std::vector<int> out;
  int at = 0;
  while (len - at > BTAPP_AG_RX_PIECE) {
    int n = BTAPP_AG_RX_PIECE;
    for (int i = BTAPP_AG_RX_PIECE - 1; i >= 0; --i)
      if (p[at + i] == '\n') {
        n = i + 1;
        break;
      }
    out.push_back(n);
    at += n;
  }
  if (len - at > 0) out.push_back(len - at);
  return out;
}

void btapp_ag_on_rx_data(int dhdl, uint8_t *buf, int len) {
  if (buf == nullptr || len <= 0) return;
  UINT16 h = 0;
  bool found = false;
  {
    BTAPP_GLUE_LOCK();
    for (auto &c : btapp_ag_conn_info_tbl)
      if (c.bound && c.dhdl == dhdl) {
        h = c.ag_handle;
        found = true;
      }
  }
  if (!found) {
    AG_ERR("btapp_ag_on_rx_data: %d bytes on data channel %d without a connection, dropped", len, dhdl);
    return;
  }
  int at = 0;
  for (int n : btapp_ag_split(buf, len)) {
    AG_LOG("btapp_ag_on_rx_data: %d bytes to handle %d", n, h);
    p_ops->ci_rx_write(h, reinterpret_cast<const char *>(buf + at), static_cast<UINT16>(n));
    at += n;
  }
}

void btapp_ag_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len) {
  if (len < 0 || params == nullptr) len = 0;
  Later later;
  BTAPP_GLUE_LOCK();
  switch (msg_id) {
    case VEXIF_CONNECT_REQ:
      connect_req(params, len, later);
      break;
    case VEXIF_DISCONNECT_REQ:
      disconnect_req(handle, params, len, later);
      break;
    case VEXIF_LISTEN_REQ: {
      if (len < 2) {
        AG_ERR("VEXIF_LISTEN_REQ: %d bytes, dropped", len);
        break;
      }
      const int chan = get_u16(params);
      const int li = (chan == 30 || chan == 31) ? 0 : (chan == 8 || chan == 9) ? 1 : -1;
      if (li < 0) {
        AG_ERR("VEXIF_LISTEN_REQ: rfcomm channel %d is neither hands-free nor headset, dropped", chan);
        break;
      }
      btapp_ag_listener_info_tbl[li] = {handle, chan, 0, 0, {}};
      AG_LOG("VEXIF_LISTEN_REQ: rfcomm channel %d, listener %d", chan, li);
      later.add([] { p_ops->set_visibility(BTA_DM_NON_DISC, BTA_DM_CONN); });
      break;
    }
    case VEXIF_DATA_CHAN_IND: {
      if (len < VEXIF_DATA_EVT_LEN) break;
      const int sub_port = vexif_evt_subport(params);
      const int dhdl = vexif_evt_data_handle(params);
      tBTAPP_AG_CONN_INFO *c = nullptr;
      for (auto &e : btapp_ag_conn_info_tbl)
        if (e.bound && (e.rf_chan == sub_port || c == nullptr)) c = &e;
      if (c == nullptr) {
        AG_ERR("VEXIF_DATA_CHAN_IND: no connection for data channel %d", dhdl);
        break;
      }
      const UINT16 h = c->ag_handle;
      later.add([h, dhdl] { flush_and_up(h, dhdl); });
      break;
    }
    case VEXIF_CONNECT_IND_ACK: {
      if (len < 8) {
        AG_ERR("VEXIF_CONNECT_IND_ACK: %d bytes, dropped", len);
        break;
      }
      tBTAPP_AG_CONN_INFO *c = conn_of_addr(params);  // in order, not reversed
      if (c == nullptr) {
        AG_ERR("VEXIF_CONNECT_IND_ACK : Couldn't find conn info");
        break;
      }
      const int chan = get_u16(params + 6);
      const UINT16 h = c->ag_handle;
      later.add([handle, chan, h] {
        int dhdl = -1;
        if (p_ops->connect_datapath(handle, &dhdl, SUB_AG, chan) != 0 || dhdl < 0) {
          AG_ERR("VEXIF_CONNECT_IND_ACK: data path of channel %d not connected", chan);
          return;
        }
        flush_and_up(h, dhdl);
      });
      break;
    }
    case VEXIF_NOTIFY_SLC_ESTABLISHED: {
      if (len < 6) {
        AG_ERR("VEXIF_NOTIFY_SLC_ESTABLISHED: %d bytes, dropped", len);
        break;
      }
      BD_ADDR a;
      reversed(a, params);
      tBTAPP_AG_CONN_INFO *c = conn_of_addr(a);
      if (c == nullptr) {
        AG_ERR("VEXIF_NOTIFY_SLC_ESTABLISHED: no connection with that peer");
        break;
      }
      const UINT16 h = c->ag_handle;
      if (bound_count() > 1) dualhf_signal(BTAPP_AG_SIG_DUALHF_SLC_UP, 0, a, later);
      later.add([h] { p_ops->ci_slc_ready(h); });
      break;
    }
    case VEXIF_SUBSYSTEM_DETACHED:
      later.add([] { btapp_ag_on_skt_disconnect(); });
      break;
    default:
      AG_LOG("btapp_ag_on_rx_ctrl: message 0x%04x (%d bytes) not handled", msg_id, len);
      break;
  }
}

// ---- Subsystem SCO (socket-server thread)

void btapp_ag_on_rx_sco_data(int, uint8_t *, int len) { AG_LOG("btapp_ag_on_rx_sco_data: %d bytes, ignored", len); }

void btapp_ag_on_rx_sco_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  if (len < 0 || params == nullptr) len = 0;
  Later later;
  BTAPP_GLUE_LOCK();
  switch (msg_id) {
    case VEXIF_CONNECT_REQ: {
      if (len < 6) {
        AG_ERR("%s: SCO connect request of %d bytes, dropped", "btapp_ag_on_rx_sco_ctrl", len);
        break;
      }
      BD_ADDR a;
      reversed(a, params);
      tBTAPP_AG_CONN_INFO *c = conn_of_addr(a);
      if (c == nullptr) {
        AG_ERR("%s: unable to find active connection for this bdaddr", "btapp_ag_on_rx_sco_ctrl");
        break;
      }
      if (c->sco_up) {
        send_ctrl(later, SUB_SCO, VEXIF_CONNECT_RSP, {});
        break;
      }
      const UINT16 h = c->ag_handle;
      later.add([h] { p_ops->audio_open(h); });
      break;
    }
    case VEXIF_DISCONNECT_REQ: {
      tBTAPP_AG_CONN_INFO *up = nullptr, *any = nullptr;
      for (auto &c : btapp_ag_conn_info_tbl) {
        if (c.bound && c.sco_up) up = &c;
        if (c.bound) any = &c;
      }
      if (up != nullptr) {
        const UINT16 h = up->ag_handle;
        later.add([h] { p_ops->audio_close(h); });
      } else if (any != nullptr && p_ops->sco_is_opening(any->ag_handle)) {
        sco_disc_pending = 1;
      } else {
        AG_ERR("\tCould not find conn_info with active SCO");
      }
      break;
    }
    default:
      AG_LOG("btapp_ag_on_rx_sco_ctrl: message 0x%04x (%d bytes)", msg_id, len);
      break;
  }
}

// ---- Call-out work (BTU task)

void btapp_ag_tx_write(UINT16 handle, const UINT8 *p_data, UINT16 len) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 5 + len)));
  if (p == nullptr) {
    AG_ERR("bta_ag_co_tx_write( handle: %d, len: %d ) NO GKI BUFFER!", handle, len);
    return;
  }
  p->event = BTAPP_AG_EVT;
  p->offset = 0;
  p->len = static_cast<UINT16>(len + 5);
  p->layer_specific = BTAPP_AG_MSG_AT;
  UINT8 *d = reinterpret_cast<UINT8 *>(p + 1);
  put_u16(d, handle);
  d[2] = 0xFF;
  put_u16(d + 3, len);
  if (len > 0 && p_data != nullptr) std::memcpy(d + 5, p_data, len);
  p_ops->post_appl(p);
}

namespace {
int route_case = 3;
int prop_int(const char *name) {
  char v[PROPERTY_VALUE_MAX] = {};
  p_ops->get_prop(name, v, "-1");
  return std::atoi(v);
}
// The HCI status of a vendor command's completion (-1 when it has none).
int vsc_rc(const tBTM_VSC_CMPL *p) {
  return (p != nullptr && p->param_len > 0 && p->p_param_buf != nullptr) ? p->p_param_buf[0] : -1;
}
// Failures of the routing commands; the property-driven routes lead with "property : ".
void route_failed(const char *what, int rc) {
  AG_ERR("%sbta_ag_co_init: Failed to set %s, rc = %d", route_case == 3 ? "" : "property : ", what, rc);
}
void pcm_cmpl(tBTM_VSC_CMPL *p) {
  if (const int rc = vsc_rc(p); rc != 0) route_failed("SCO PCM interface", rc);
}
void cfg_cmpl(tBTM_VSC_CMPL *p) {
  if (const int rc = vsc_rc(p); rc != 0) route_failed("PCM interface configuration", rc);
}
void i2s_cmpl(tBTM_VSC_CMPL *p) {
  if (const int rc = vsc_rc(p); rc != 0) route_failed("I2S", rc);
}
UINT8 b8(int v) { return static_cast<UINT8>(v); }
}  // namespace

void btapp_ag_route_audio(void) {
  const int pcm_enable = prop_int("service.zelk.bt.pcm_enable");
  const int i2s_enable = prop_int("service.zelk.bt.i2s_enable");
  p_ops->write_voice_settings(zor_appl_cfg.ag_voice_settings);
  if (pcm_enable == 1 || i2s_enable == 1) {
    route_case = pcm_enable == 1 ? 1 : 2;
    const int clock = prop_int("service.zelk.bt.pcm_clock"), frame = prop_int("service.zelk.bt.pcm_frame"),
              role = prop_int("service.zelk.bt.pcm_role");
    UINT8 pcm[5] = {b8(1), b8(clock), b8(frame), b8(role), b8(role)};
    AG_LOG("property : bta_ag_co_init: ag_vsc_sco_pcm(%p) = {%d, %d, %d, %d, %d}", static_cast<void *>(pcm), pcm[0],
           pcm[1], pcm[2], pcm[3], pcm[4]);
    p_ops->vendor_cmd(BTAPP_AG_VSC_SCO_PCM, 5, pcm, pcm_cmpl);
    if (route_case == 1) {
      zor_appl_cfg.sco_pcm_params[1] = pcm[1];
      zor_appl_cfg.sco_pcm_params[2] = pcm[2];
      UINT8 cfg[5];
      char name[40];
      for (int i = 0; i < 5; ++i) {
        std::snprintf(name, sizeof(name), "service.zelk.bt.pcm_config_%d", i);
        cfg[i] = b8(prop_int(name));
        zor_appl_cfg.sco_settings[i] = cfg[i];
      }
      p_ops->vendor_cmd(BTAPP_AG_VSC_PCM_CONFIG, 5, cfg, cfg_cmpl);
    } else {
      const int r = prop_int("service.zelk.bt.i2s_role"), s = prop_int("service.zelk.bt.i2s_sampling"),
                c = prop_int("service.zelk.bt.i2s_clock");
      UINT8 i2s[4] = {1, b8(r), b8(s), b8(c)};
      AG_LOG("property : Setting pcm, I2S, %d : enable, %d : role, %d : sampling, %d : clock", i2s[0], i2s[1],
             i2s[2], i2s[3]);
      p_ops->vendor_cmd(BTAPP_AG_VSC_I2S, 4, i2s, i2s_cmpl);
    }
    return;
  }
  route_case = 3;
  UINT8 pcm[5], cfg[5];
  std::memcpy(pcm, zor_appl_cfg.sco_pcm_params, 5);
  std::memcpy(cfg, zor_appl_cfg.sco_settings, 5);
  AG_LOG("bta_ag_co_init: ag_vsc_sco_pcm(%p) = {%d, %d, %d, %d, %d}", static_cast<void *>(pcm), pcm[0], pcm[1],
         pcm[2], pcm[3], pcm[4]);
  p_ops->vendor_cmd(BTAPP_AG_VSC_SCO_PCM, 5, pcm, pcm_cmpl);
  p_ops->vendor_cmd(BTAPP_AG_VSC_PCM_CONFIG, 5, cfg, cfg_cmpl);
}

// ---- Provided operations

BOOLEAN btapp_ag_connect_device(const BD_ADDR bd_addr, BOOLEAN fm) {
  tBTUI_DEV_RECORD rec;
  tBTA_SERVICE_MASK trusted = 0;
  if (btui_copy_device_record(bd_addr, &rec)) trusted = rec.trusted_mask;
  UINT16 h;
  {
    BTAPP_GLUE_LOCK();
    if (!btui_ag_cb.app[0].is_open)
      h = btui_ag_cb.app[0].handle;
    else if (!btui_ag_cb.app[1].is_open)
      h = btui_ag_cb.app[1].handle;
    else
      return FALSE;
    btui_ag_cb.fm_connect = fm ? 1 : 0;
  }
  p_ops->open(h, bd_addr, BTAPP_AG_SEC_MASK, trusted & BTAPP_AG_SERVICES);
  return TRUE;
}

namespace {
void change_gain(int app, BOOLEAN up, bool spk) {
  if (app < 0 || app >= BTAPP_AG_NUM_APPS) return;
  tBTA_AG_RES_DATA d{};
  UINT16 h;
  {
    BTAPP_GLUE_LOCK();
    UINT8 &g = spk ? btui_ag_cb.app[app].spk_gain : btui_ag_cb.app[app].mic_gain;
    if (up && g < 15) ++g;
    if (!up && g > 0) --g;
    d.num = g;
    h = btui_ag_cb.app[app].handle;
  }
  p_ops->result(h, spk ? BTA_AG_SPK_RES : BTA_AG_MIC_RES, &d);
}
}  // namespace

void btapp_ag_change_spk_volume(int app, BOOLEAN up) { change_gain(app, up, true); }
void btapp_ag_change_mic_volume(int app, BOOLEAN up) { change_gain(app, up, false); }

void btapp_ag_disable_vr(UINT8 app_id) {
  if (app_id >= BTAPP_AG_NUM_APPS) return;
  UINT16 h;
  {
    BTAPP_GLUE_LOCK();
    if (!btui_ag_cb.app[app_id].vr) return;
    btui_ag_cb.app[app_id].vr = 0;
    h = btui_ag_cb.app[app_id].handle;
  }
  AG_LOG("btapp_ag_disable_vr: Sending BVRA:0 for handle %d", h);
  tBTA_AG_RES_DATA d{};
  d.state = FALSE;
  p_ops->result(h, BTA_AG_BVRA_RES, &d);
}

UINT8 btui_ag_setloopback(BOOLEAN on, int *p_previous) {
  BTAPP_GLUE_LOCK();
  if (p_previous != nullptr) *p_previous = btui_ag_cb.sco_loopback ? 1 : 0;
  btui_ag_cb.sco_loopback = on ? 1 : 0;
  for (auto &c : btapp_ag_conn_info_tbl)
    if (c.bound && c.sco_up) return 1;
  return 0;
}

BOOLEAN btapp_ag_service_connected(const BD_ADDR bd_addr, UINT8 service_id) {
  BTAPP_GLUE_LOCK();
  for (auto &c : btapp_ag_conn_info_tbl)
    if (c.bound && same(c.bd_addr, bd_addr) && c.service_id == service_id && btui_ag_cb.app[c.app_id].is_open)
      return TRUE;
  return FALSE;
}

BOOLEAN btapp_ag_set_device_default_headset(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  if (btui_get_device_record(bd_addr) == nullptr) return FALSE;
  for (auto &r : btui_device_db.device) r.default_headset = 0;
  tBTUI_DEV_RECORD *p = btui_get_device_record(bd_addr);
  p->default_headset = 1;
  return btui_store_device(p);
}

BOOLEAN btapp_ag_set_audio_device_authorized(const BD_ADDR bd_addr) {
  tBTUI_DEV_RECORD rec;
  {
    BTAPP_GLUE_LOCK();
    tBTUI_DEV_RECORD *p = btui_get_device_record(bd_addr);
    if (p == nullptr) return FALSE;
    p->is_trusted = TRUE;
    p->trusted_mask |= BTAPP_AG_SERVICES;
    btui_store_device(p);
    rec = *p;
  }
  btapp_dm_sec_add_device(&rec);
  return TRUE;
}

namespace {
// The AG handle of the connection bound to that peer.
bool handle_of_addr(const BD_ADDR bd_addr, UINT16 *p_handle) {
  BTAPP_GLUE_LOCK();
  tBTAPP_AG_CONN_INFO *c = conn_of_addr(bd_addr);
  if (c == nullptr) return false;
  *p_handle = c->ag_handle;
  return true;
}
}  // namespace

void btapp_remove_ag_conn_attempt(const BD_ADDR bd_addr) {
  UINT16 h = 0;
  if (handle_of_addr(bd_addr, &h)) p_ops->close(h);
}

void btapp_ag_on_btm_role_switch_complete(const BD_ADDR bd_addr) {
  UINT16 h = 0;
  if (handle_of_addr(bd_addr, &h)) p_ops->audio_open(h);
}

void btapp_ag_do_sco_switch(const BD_ADDR bd_addr) {
  UINT8 p[8] = {};
  reversed(p, bd_addr);
  btapp_ag_on_rx_sco_ctrl(btapp_ag_sco_chdl, VEXIF_CONNECT_REQ, p, sizeof(p));
}

void btapp_ag_on_skt_disconnect(void) {
  std::vector<UINT16> close;
  std::vector<int> dhdls;
  {
    BTAPP_GLUE_LOCK();
    for (auto &l : btapp_ag_listener_info_tbl) l = {-1, -1, 0, 0, {}};
    for (auto &c : btapp_ag_conn_info_tbl) {
      if (!c.bound) continue;
      if (btui_ag_cb.app[c.app_id].is_open) close.push_back(c.ag_handle);
      if (c.dhdl != BTAPP_AG_NO_DHDL) dhdls.push_back(c.dhdl);
      unbind(c);
    }
  }
  for (int d : dhdls) p_ops->disconnect_datapath(d);
  for (UINT16 h : close) p_ops->close(h);
}
