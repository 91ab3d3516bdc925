// The data-gateway glue: the DUN and SPP subsystems, the data gateway's events, the data
// channels and their queues towards RFCOMM.
#include "btapp_dg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "android_log.h"
#include "bta_sys.h"
#include "btapp_glue.h"
#include "vexif_api.h"

// Indexed by application id, while dport_cb is indexed by sub-port, which is the id less 5:
// application 6 uses btui_dg_cb[6] and dport_cb[1].
tBTUI_DG_APP btui_dg_cb[BTAPP_DG_NUM_APP];
tBTUI_DPORT dport_cb[BTAPP_DUN_NUM_PORTS];
// The two control handles stay -1 until the data gateway's enable event registers the subsystems.
int btapp_dun_ctrl = -1, btapp_spp_ctrl = -1, dun_nbr_open_ports = 0;
// The sum of buf_queued over the three DUN ports; whatever changes one count must change the other
// under the same hold of gkibuf_mutex.
UINT32 dun_buf_total_cnt = 0;

namespace {

constexpr const char *kTag = "BTAPP_DG";
// Marks a buffer of a DUN data channel in the id's queue, so that its count falls when the
// rx path takes it (modem buffers carry 0).
constexpr UINT16 kDunChanBuf = 0x4443;

// Records are used under this lock, never held while a control message is written.
// Recursive: attaching a node or disconnecting a channel delivers local events at once.
std::recursive_mutex dg_mutex;
// Where both locks are needed this one is taken inside dg_mutex, not the other way round. Unlike
// dg_mutex it is not recursive.
std::mutex gkibuf_mutex;
// Receive buffers handed to the socket server, by payload address: only these are freed
// when the server hands one back.
struct RxBuf {
  BT_HDR *p;
  INT32 dh;
};
// The map owns each buffer in it. take_rx passes that ownership to its caller by erasing the
// entry; free_rx_buf, setup_rx and btapp_dg_reset free the buffer along with the entry.
std::map<const UINT8 *, RxBuf> rx_bufs;
// Bytes of the peer's that an SPP data channel did not take yet, by application id.
std::map<int, std::vector<UINT8>> spp_kept;

const tBTAPP_DG_OPS *p_ops = &btapp_dg_real_ops;

// Collects control messages while dg_mutex is held, so that the caller can write them after
// releasing it. The control handle is copied when a message is added, not when it is sent.
struct Out {
  struct Msg {
    int ctrl, sub;
    UINT16 id;
    std::vector<UINT8> b;
  };
  std::vector<Msg> msgs;
  // Returns the zero-filled parameter bytes for the caller to fill in. The reference must be used
  // before the next add, which may reallocate msgs.
  std::vector<UINT8> &add(int sub, UINT16 id, size_t n) {
    const int ctrl = sub == SUB_DUN ? btapp_dun_ctrl : btapp_spp_ctrl;
    msgs.push_back(Msg{ctrl, sub, id, std::vector<UINT8>(n, 0)});
    return msgs.back().b;
  }
  void id_evt(int sub, UINT16 id, UINT8 app_id) { add(sub, id, 1)[0] = app_id; }
  void send() {
    for (auto &m : msgs) btapp_dg_ops().ctrl_send(m.ctrl, m.sub, m.id, m.b.data(), static_cast<int>(m.b.size()));
  }
};

// Reads least significant byte first: 34 12 00 00 gives 0x1234. Each byte is widened to unsigned
// before its shift, since a top byte of 0x80 or more shifted as an int would run into the sign
// bit.
UINT32 get32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}

bool is_spp_id(int id) { return id >= 0 && id < BTAPP_DUN_FIRST_ID; }
bool is_dun_id(int id) { return id >= BTAPP_DUN_FIRST_ID && id < BTAPP_DG_NUM_APP; }

// Forgets the connection's data path but leaves srv_handle alone, so a port that is still
// listening keeps its data-gateway handle when a connection ends.
void dun_init_port(int sub) {
  tBTUI_DPORT &d = dport_cb[sub];
  d.subport = -1;
  d.data_ch = -1;
  {
    std::lock_guard<std::mutex> lk(gkibuf_mutex);
    // The total gives up only this port's share; the min keeps the unsigned subtraction from
    // wrapping below zero.
    dun_buf_total_cnt -= std::min(dun_buf_total_cnt, d.buf_queued);
    d.buf_queued = 0;
  }
  d.data_port = -1;
  d.rx_off = false;
}

void free_queue(tGKI_QUEUE &q) {
  while (void *p = GKI_dequeue(&q)) GKI_freebuf(p);
}

// A fresh dedicated receive buffer for a data channel; true when one was handed over.
bool setup_rx(INT32 dh, UINT32 mtu, const char *too_small) {
  // A negative handle means the channel has not come or is already gone, so there is nobody to
  // give a buffer to.
  if (dh < 0) return false;
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  if (p == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Out of buffers", "setup_rx_buf");
    return false;
  }
  if (mtu > static_cast<UINT32>(BTAPP_DG_RX_MAX)) {
    GKI_freebuf(p);
    APPL_TRACE_ERROR("%s", too_small);
    return false;
  }
  p->event = 0;
  p->offset = BTAPP_DG_RX_OFFSET;
  p->len = 0;
  p->layer_specific = 0;
  // This address is both what the server fills and the key by which take_rx and free_rx_buf find
  // the header again, so offset must be set before it is computed.
  UINT8 *payload = p->data + p->offset;
  // The server keeps one buffer a channel: one it had before is no longer filled.
  for (auto it = rx_bufs.begin(); it != rx_bufs.end();) {
    // Dropping the previous entry here keeps at most one buffer for each data handle in the map;
    // without it the replaced buffer would never return to its pool.
    if (it->second.dh == dh) {
      GKI_freebuf(it->second.p);
      it = rx_bufs.erase(it);
    } else {
      ++it;
    }
  }
  rx_bufs[payload] = RxBuf{p, dh};
  // An mtu of 0 counts as not known and offers the full 1686 bytes; an mtu of 990 offers 990.
  btapp_dg_ops().setup_rx_buf(dh, payload, static_cast<int>(mtu > 0 ? mtu : BTAPP_DG_RX_MAX));
  return true;
}

int spp_setup_rx_buffer(int id) {
  return setup_rx(btui_dg_cb[id].data_ch, btui_dg_cb[id].mtu, "error : gki buffer smaller than peer mtu") ? 1 : 0;
}
int setup_rx_buf(int sub) {
  return setup_rx(dport_cb[sub].data_ch, dport_cb[sub].mtu, "warning : gki buffer too small !") ? 1 : 0;
}

// The received bytes as a buffer: the dedicated one when they lie in it, else a copy.
BT_HDR *take_rx(UINT8 *buf, int len) {
  // Matches only when the data begins exactly at the payload address given out by setup_rx; any
  // other address takes the copying path below.
  auto it = rx_bufs.find(buf);
  if (it != rx_bufs.end()) {
    BT_HDR *p = it->second.p;
    rx_bufs.erase(it);
    // The clamp keeps the length within the payload area and within UINT16: -1 becomes 0 and 2000
    // becomes 1686.
    p->len = static_cast<UINT16>(std::clamp(len, 0, BTAPP_DG_RX_MAX));
    return p;
  }
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  if (p == nullptr) {
    APPL_TRACE_ERROR("data channel: no buffer, %d bytes dropped", len);
    return nullptr;
  }
  p->offset = BTAPP_DG_RX_OFFSET;
  p->len = static_cast<UINT16>(std::clamp(len, 0, BTAPP_DG_RX_MAX));
  if (p->len > 0) std::memcpy(p->data + p->offset, buf, p->len);
  return p;
}

// An address that is not in the map is ignored, so a buffer already taken by take_rx or already
// handed back is not freed a second time.
void free_rx_buf(const UINT8 *payload) {
  auto it = rx_bufs.find(payload);
  if (it == rx_bufs.end()) return;
  GKI_freebuf(it->second.p);
  rx_bufs.erase(it);
}

// Returns the sub-port, or -1. Idle ports hold data_ch -1, hence the test that dh is not negative:
// without it a handle of -1 would match the first idle port.
int dun_get_port_by_dhdl(int dh) {
  for (int i = 0; i < BTAPP_DUN_NUM_PORTS; ++i)
    if (dh >= 0 && dport_cb[i].data_ch == dh) return i;
  return -1;
}

void dun_close_connection(int sub) {
  // The data handle has to be read before dun_init_port sets it to -1. Without redirection the
  // listener is cancelled only if no channel came of it.
  tBTUI_DPORT &d = dport_cb[sub];
  if (BTPORT_IsEnabled()) BTPORT_StopRedirection(BTA_DG_DUN, d.data_ch);
  else if (d.data_ch == -1) btapp_dg_ops().cancel_listener(0, SUB_DUN, sub);
  dun_init_port(sub);  // dun_close_port
}

// ---- Data gateway events

void dg_listen_evt(const tBTA_DG_HDL &e, Out &out) {
  if (is_spp_id(e.app_id)) {
    btui_dg_cb[e.app_id].srv_handle = e.handle;
    // With redirection on, application 4 is opened by dun_enable_ports and not by a framework
    // request, so its listen event is not reported.
    if (!(BTPORT_IsEnabled() && e.app_id == BTAPP_SPP_REDIR_ID)) out.id_evt(SUB_SPP, VEXIF_DG_LISTEN_EVT, e.app_id);
    return;
  }
  if (!is_dun_id(e.app_id)) return;
  dport_cb[e.app_id - BTAPP_DUN_FIRST_ID].srv_handle = e.handle;
  if (!BTPORT_IsEnabled()) out.id_evt(SUB_DUN, VEXIF_DG_LISTEN_EVT, e.app_id);
  // Enabling is reported only once all the DUN ports have a handle: after the listen events of 5
  // and 6 nothing is sent, and that of 7 completes the set.
  if (dport_cb[0].srv_handle && dport_cb[1].srv_handle && dport_cb[2].srv_handle) {
    APPL_TRACE_DEBUG("bta_dg_dun_ports_have_state() returning TRUE");
    out.add(SUB_DUN, VEXIF_DG_ENABLE_EVT, 0);
  }
}

// Fills a 41-byte open event: the address in bytes 0 to 5, the application id in byte 7, the
// redirection flag in byte 40. The bytes between stay zero from Out::add.
void open_evt_params(std::vector<UINT8> &b, const tBTA_DG_OPEN &e, UINT8 redirected) {
  std::memcpy(&b[0], e.bd_addr, 6);  // most significant byte first, as BD_ADDR holds it
  b[7] = e.app_id;
  b[40] = redirected;
}

void dg_open_evt(const tBTA_DG_OPEN &e, Out &out) {
  const UINT8 id = e.app_id;
  if (id >= BTAPP_DG_NUM_APP) return;
  tBTUI_DG_APP &a = btui_dg_cb[id];
  // Stored before the data path is set up, and needed later: the framework's SPP close request
  // looks up this handle.
  a.dg_handle = e.handle;
  if (a.service == BTA_DG_SPP) {
    UINT8 redirected = 0;
    if (BTPORT_IsEnabled() && id == BTAPP_SPP_REDIR_ID) {
      if (BTPORT_StartRedirection(btapp_spp_ctrl, BTA_DG_SPP, id, a.port_handle) != 0) {
        // No data path: the connection is closed rather than reported open.
        btapp_dg_ops().dg_close(e.handle);
        return;
      }
      redirected = 1;
    } else {
      // Only the listener is made here. The data channel itself arrives later as
      // VEXIF_DATA_CHAN_IND, and only then is a receive buffer set up.
      btapp_dg_ops().setup_listener(btapp_spp_ctrl, SUB_SPP, id);
    }
    open_evt_params(out.add(SUB_SPP, VEXIF_DG_OPEN_EVT, 41), e, redirected);
    return;
  }
  if (a.service != BTA_DG_DUN) return;
  const int sub = id - BTAPP_DUN_FIRST_ID;
  // Counted before redirection is tried, so that the close event, which counts down, also balances
  // a connection that is closed below because redirection failed.
  ++dun_nbr_open_ports;
  char addr[13];
  std::snprintf(addr, sizeof(addr), "%02x%02x%02x%02x%02x%02x", e.bd_addr[0], e.bd_addr[1], e.bd_addr[2],
                e.bd_addr[3], e.bd_addr[4], e.bd_addr[5]);
  __android_log_print(ANDROID_LOG_INFO, kTag, "DUN client connected [%s] (servers in use %d out of %d)", addr,
                      dun_nbr_open_ports, BTAPP_DUN_NUM_PORTS);
  tBTUI_DPORT &d = dport_cb[sub];
  // setup_rx_buf sizes the DUN receive buffer from the port's own mtu, so it is copied here,
  // before a data channel can come.
  d.mtu = a.mtu;
  d.subport = sub;
  d.data_port = btapp_dg_ops().getport(SUB_DUN, sub);
  UINT8 redirected = 0;
  if (BTPORT_IsEnabled()) {
    if (BTPORT_StartRedirection(btapp_dun_ctrl, BTA_DG_DUN, id, a.port_handle) != 0) {
      btapp_dg_ops().dg_close(e.handle);
      return;
    }
    redirected = 1;
  } else {
    btapp_dg_ops().setup_listener(btapp_dun_ctrl, SUB_DUN, sub);
  }
  open_evt_params(out.add(SUB_DUN, VEXIF_DG_OPEN_EVT, 41), e, redirected);
}

void dg_close_evt(const tBTA_DG_HDL &e, Out &out) {
  const UINT8 id = e.app_id;
  if (id >= BTAPP_DG_NUM_APP) return;
  tBTUI_DG_APP &a = btui_dg_cb[id];
  // Zero marks the application as unconnected; a later SPP close request then logs a warning and
  // does not reach the data gateway.
  a.dg_handle = 0;
  switch (a.service) {
    case BTA_DG_DUN: {
      dun_close_connection(id - BTAPP_DUN_FIRST_ID);
      if (dun_nbr_open_ports > 0) --dun_nbr_open_ports;
      auto &b = out.add(SUB_DUN, VEXIF_DG_CLOSE_EVT, 2);
      b[0] = id;
      b[1] = BTPORT_IsEnabled() ? 1 : 0;
      break;
    }
    case BTA_DG_SPP: {
      const bool redir = BTPORT_IsEnabled() && id == BTAPP_SPP_REDIR_ID;
      if (redir) {
        // a.data_ch is left as it is here. For an ordinary SPP channel that is already open, the
        // record is cleared and the channel disconnected when VEXIF_DATA_CH_DISC_IND arrives.
        BTPORT_StopRedirection(BTA_DG_SPP, a.data_ch);
      } else if (a.data_ch == -1) {
        APPL_TRACE_EVENT("%s CLOSE EVT Cancel Listener on Port %d", "spp_close_connection", id);
        btapp_dg_ops().cancel_listener(0, SUB_SPP, id);
      }
      auto &b = out.add(SUB_SPP, VEXIF_DG_CLOSE_EVT, 2);
      b[0] = id;
      b[1] = redir ? 1 : 0;
      break;
    }
    case BTA_DG_FAX: break;
    default: APPL_TRACE_ERROR("Invalid service id %d", a.service); break;
  }
}

// ---- Framework requests

void dun_enable_ports() {
  // Handles of an earlier enable must go first, or dg_listen_evt would find all three set at the
  // first listen event and report enabling too early.
  for (auto &d : dport_cb) d.srv_handle = 0;
  for (UINT8 id = BTAPP_DUN_FIRST_ID; id < BTAPP_DG_NUM_APP; ++id)
    btapp_dg_ops().dg_listen(BTA_DG_DUN, 0x37, "Dial-up Networking", id);
  if (BTPORT_IsEnabled()) {
    APPL_TRACE_EVENT("bta_dg_dun_enable_ports(): starting accompanying spp port %d", BTAPP_SPP_REDIR_ID);
    btapp_dg_ops().dg_listen(BTA_DG_SPP, 0, "Serial Port", BTAPP_SPP_REDIR_ID);
  }
}

void dun_disable_ports(Out &out) {
  for (int sub = 0; sub < BTAPP_DUN_NUM_PORTS; ++sub) {
    dun_close_connection(sub);
    // Only a port whose listen event has come has a handle to shut down. Clearing it afterwards
    // keeps a second disable from shutting it down again.
    if (dport_cb[sub].srv_handle != 0) {
      APPL_TRACE_EVENT("bta_dg_dun_disable_ports(): shutting down port %d", sub);
      btapp_dg_ops().dg_shutdown(dport_cb[sub].srv_handle);
      dport_cb[sub].srv_handle = 0;
    }
  }
  if (BTPORT_IsEnabled() && btui_dg_cb[BTAPP_SPP_REDIR_ID].srv_handle != 0) {
    APPL_TRACE_EVENT("bta_dg_dun_disable_ports(): shutting down accompanying spp port %d", BTAPP_SPP_REDIR_ID);
    btapp_dg_ops().dg_shutdown(btui_dg_cb[BTAPP_SPP_REDIR_ID].srv_handle);
    btui_dg_cb[BTAPP_SPP_REDIR_ID].srv_handle = 0;
  }
  out.add(SUB_DUN, VEXIF_DG_DISABLE_EVT, 0);
  dun_nbr_open_ports = 0;
}

// A service name of at most 35 characters from at most avail bytes (NUL-terminated or not).
void take_name(const UINT8 *p, int avail, char out[BTA_DG_SERVICE_NAME_LEN + 1]) {
  // Copying stops at the first NUL, at avail bytes or at the maximum length, whichever comes
  // first. With no name bytes in the request avail is 0 and the name is empty.
  size_t n = 0;
  while (static_cast<int>(n) < avail && n < BTA_DG_SERVICE_NAME_LEN && p[n] != 0) ++n;
  std::memcpy(out, p, n);
  out[n] = 0;
}

// The minimum parameter bytes of each request and local event; shorter ones are dropped.
int req_len(uint16_t id) {
  // The lengths follow what the handlers read: an open request holds six address bytes, the
  // security mask in byte 6 and the id in byte 7, hence 8. A name after the fixed part is
  // optional. Ids not listed need no bytes and go on to the handler's own switch.
  switch (id) {
    case VEXIF_DG_LISTEN: return 2;
    case VEXIF_DG_OPEN: return 8;
    case VEXIF_DG_CLOSE:
    case VEXIF_DG_SHUTDOWN: return 1;
    case VEXIF_DG_RIL_FLOW_CTRL_REQ: return 8;
    case VEXIF_DATA_CHAN_IND:
    case VEXIF_DATA_CH_DISC_IND: return VEXIF_DATA_EVT_LEN;
    case VEXIF_DISC_RX_BUF_PENDING: return static_cast<int>(sizeof(tVEXIF_RX_BUF_PENDING));
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED: return VEXIF_CLIENT_EVT_LEN;
    default: return 0;
  }
}

bool short_req(const char *fn, uint16_t msg_id, const uint8_t *params, int len) {
  // A request without parameters may come with a null pointer, as enabling and disabling do; a
  // positive length with a null pointer is dropped.
  if (len >= req_len(msg_id) && (len == 0 || params != nullptr)) return false;
  APPL_TRACE_WARNING("%s: short request 0x%04x (%d bytes) dropped", fn, msg_id, len);
  return true;
}

void rx_buf_pending(const uint8_t *params) {
  // Copied out because the parameter bytes need not be aligned for a structure that holds a
  // pointer.
  tVEXIF_RX_BUF_PENDING p;
  std::memcpy(&p, params, sizeof(p));
  std::printf("%s: free rx buf (0x%lx)\n", "btapp_dg", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p.buf)));
  free_rx_buf(p.buf);
}

}  // namespace

// Initialised by position, so the entries must stay in the order of the members of tBTAPP_DG_OPS;
// several neighbours share a signature, and swapping those would still compile.
const tBTAPP_DG_OPS btapp_dg_real_ops = {
    VEX_IF_RegisterSubSystem, VEX_IF_CtrlSend,        VEX_IF_SetupListener, VEX_IF_CancelListener,
    VEX_IF_SendData,          VEX_IF_SetupRxBuf,      VEX_IF_SetupRxFlow,   VEX_IF_DisconnectDatapath,
    VEX_IF_AttachExtFd,       wrp_getport,            BTA_DgEnable,         BTA_DgDisable,
    BTA_DgListen,             BTA_DgOpen,             BTA_DgClose,          BTA_DgShutdown,
    bta_dg_ci_rx_ready,       bta_dg_ci_tx_ready,     bta_dg_ci_control,    utl_set_device_class,
    PORT_Read,                PORT_Write,             PORT_ClearError,      PORT_GetModemStatus,
    VEX_IF_SendDataNoWait,    VEX_IF_NotifyWritable,
};
const tBTAPP_DG_OPS &btapp_dg_ops(void) { return *p_ops; }
void btapp_dg_set_ops(const tBTAPP_DG_OPS *p) { p_ops = p != nullptr ? p : &btapp_dg_real_ops; }

// The lock is recursive, so each call needs its own btapp_dg_unlock, also when one thread nests
// them.
void btapp_dg_lock(void) { dg_mutex.lock(); }
void btapp_dg_unlock(void) { dg_mutex.unlock(); }

// Returns 1 when the id must be refused. Ids 0 to 3 are always open to the framework, and 4 only
// while redirection is off.
int spp_is_reserved_app_id(int app_id) {
  if (app_id > 4 || app_id < 0 || (app_id == BTAPP_SPP_REDIR_ID && BTPORT_IsEnabled())) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "reserved or invalid application id (%d)", app_id);
    return 1;
  }
  return 0;
}
// The DUN counterpart: 5 and 6 are accepted, 7 only while redirection is off.
int dun_is_reserved_app_id(int app_id) {
  if (!is_dun_id(app_id) || (app_id == 7 && BTPORT_IsEnabled())) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[dun]reserved or invalid application id (%d)", app_id);
    return 1;
  }
  return 0;
}

void btapp_dg_reset(void) {
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  for (int id = 0; id < BTAPP_DG_NUM_APP; ++id) {
    tBTUI_DG_APP &a = btui_dg_cb[id];
    // The queue must be emptied before the record is overwritten, since the assignment below would
    // lose the only links to its buffers.
    free_queue(a.rx_q);
    a = tBTUI_DG_APP{};
    GKI_init_q(&a.rx_q);
    // The zeroed record would say handle 0, which the lookups treat as a real channel; -1 is what
    // they take for none.
    a.data_ch = -1;
    a.service = is_spp_id(id) ? BTA_DG_SPP : BTA_DG_DUN;
  }
  for (auto &[payload, b] : rx_bufs) GKI_freebuf(b.p);
  rx_bufs.clear();
  spp_kept.clear();
  // dun_init_port locks gkibuf_mutex itself, so this loop has to finish before the lock is taken
  // below; the other order would deadlock.
  for (int sub = 0; sub < BTAPP_DUN_NUM_PORTS; ++sub) dun_init_port(sub);
  std::lock_guard<std::mutex> g(gkibuf_mutex);
  dun_buf_total_cnt = 0;
}

// Enabling comes last because its callback uses the records: the modem path and the records are
// reset and the redirection is set up by then.
void btapp_dg_init(void) {
  smd_reset();
  btapp_dg_reset();
  BTPORT_Init();
  btapp_dg_ops().dg_enable(bta_dg_cback);
}

void btapp_dg_disable(void) { btapp_dg_ops().dg_disable(); }

void bta_dg_cback(tBTA_DG_EVT event, tBTA_DG *p) {
  // Only the enable event is handled without data; the others read their application id from p.
  if (p == nullptr && event != BTA_DG_ENABLE_EVT) return;
  Out out;
  {
    std::lock_guard<std::recursive_mutex> lk(dg_mutex);
    switch (event) {
      case BTA_DG_ENABLE_EVT: {
        // Registration stores the control handle that Out::add and the listener calls use, and
        // names the callbacks for data and control messages.
        btapp_dg_ops().register_sub(&btapp_dun_ctrl, SUB_DUN, vexif_dun_ppp_data_cb, vexif_dun_ctrl_cb);
        btapp_dg_ops().register_sub(&btapp_spp_ctrl, SUB_SPP, vexif_dg_spp_on_rx_data, vexif_dg_spp_on_rx_ctrl);
        tBTA_UTL_COD cod{};
        cod.service = 0x4200;  // networking and telephony
        btapp_dg_ops().set_cod(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
        break;
      }
      case BTA_DG_LISTEN_EVT: dg_listen_evt(p->listen, out); break;
      case BTA_DG_OPENING_EVT:
        if (is_spp_id(p->opening.app_id)) out.id_evt(SUB_SPP, VEXIF_DG_OPENING_EVT, p->opening.app_id);
        break;
      case BTA_DG_OPEN_EVT: dg_open_evt(p->open, out); break;
      case BTA_DG_CLOSE_EVT: dg_close_evt(p->close, out); break;
      default: APPL_TRACE_ERROR("### DG unknown event:%d ###", event); break;
    }
  }
  // Runs after the block above has released dg_mutex, in the order the messages were added.
  out.send();
}

void vexif_dun_ctrl_cb(int, uint16_t msg_id, uint8_t *params, int len) {
  if (short_req("vexif_dun_ctrl_cb", msg_id, params, len)) return;
  Out out;
  {
    std::lock_guard<std::recursive_mutex> lk(dg_mutex);
    switch (msg_id) {
      case VEXIF_DG_ENABLE: dun_enable_ports(); break;
      case VEXIF_DG_DISABLE: dun_disable_ports(out); break;
      case VEXIF_DG_CLOSE: {
        const int id = params[0];
        if (dun_is_reserved_app_id(id)) break;
        btapp_dg_ops().dg_close(dport_cb[id - BTAPP_DUN_FIRST_ID].srv_handle);
        break;
      }
      case VEXIF_DG_RIL_FLOW_CTRL_REQ: {
        const UINT32 signals = get32(params), values = get32(params + 4);
        APPL_TRACE_EVENT("process_flow_ctrl_evt: signals = 0x%02x, mask = 0x%02x", signals, values);
        smd_handle_ril_flow_ctrl_req(BTAPP_DUN_FIRST_ID, signals, values);
        break;
      }
      case VEXIF_DATA_CHAN_IND: {
        const int sub = vexif_evt_subport(params);
        const INT32 dh = vexif_evt_data_handle(params);
        if (sub >= BTAPP_DUN_NUM_PORTS) {
          APPL_TRACE_ERROR("btapp_dun_receive_ctrl : VEXIF_DATA_CHAN_IND, invalid subport (%d)", sub);
          break;
        }
        APPL_TRACE_EVENT("Got data channel fd %d", dh);
        // Must be stored before setup_rx_buf, which reads the handle from the record and does
        // nothing while it is -1.
        dport_cb[sub].data_ch = dh;
        setup_rx_buf(sub);
        break;
      }
      case VEXIF_DATA_CH_DISC_IND: {
        const int sub = vexif_evt_subport(params);
        if (sub >= BTAPP_DUN_NUM_PORTS) {
          APPL_TRACE_ERROR("btapp_dun_receive_ctrl : VEXIF_DATA_CHAN_DISC_IND, invalid subport (%d)", sub);
          break;
        }
        dun_init_port(sub);
        break;
      }
      case VEXIF_DISC_RX_BUF_PENDING: rx_buf_pending(params); break;
      case VEXIF_SUBSYSTEM_ATTACHED:
      case VEXIF_SUBSYSTEM_DETACHED: break;
      default: std::printf("%s: signal not handled\n", "vexif_dun_ctrl_cb"); break;
    }
  }
  out.send();
}

void vexif_dg_spp_on_rx_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  if (short_req("vexif_dg_spp_on_rx_ctrl", msg_id, params, len)) return;
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  switch (msg_id) {
    case VEXIF_DG_LISTEN: {
      // The id is in byte 1 and the service name starts at byte 2; byte 0 is not used.
      const int id = params[1];
      if (spp_is_reserved_app_id(id)) break;
      char name[BTA_DG_SERVICE_NAME_LEN + 1];
      take_name(params + 2, len - 2, name);
      btapp_dg_ops().dg_listen(BTA_DG_SPP, 0, name, static_cast<UINT8>(id));
      break;
    }
    case VEXIF_DG_OPEN: {
      const int id = params[7];
      if (spp_is_reserved_app_id(id)) break;
      BD_ADDR bda;
      std::memcpy(bda, params, 6);
      char name[BTA_DG_SERVICE_NAME_LEN + 1];
      take_name(params + 8, len - 8, name);
      btapp_dg_ops().dg_open(bda, BTA_DG_SPP, params[6], name, static_cast<UINT8>(id));
      break;
    }
    case VEXIF_DG_CLOSE: {
      const int id = params[0];
      if (spp_is_reserved_app_id(id)) break;
      // The data-gateway handle of the connection (open event), not its RFCOMM port.
      const UINT16 h = btui_dg_cb[id].dg_handle;
      if (h == 0) {
        APPL_TRACE_WARNING("vexif_dg_spp_on_rx_ctrl: close of app %d without a connection", id);
        break;
      }
      btapp_dg_ops().dg_close(h);
      break;
    }
    case VEXIF_DG_SHUTDOWN: {
      const int id = params[0];
      if (spp_is_reserved_app_id(id)) break;
      btapp_dg_ops().dg_shutdown(btui_dg_cb[id].srv_handle);
      break;
    }
    case VEXIF_DATA_CHAN_IND: {
      const int id = vexif_evt_subport(params);
      if (id >= BTAPP_DUN_FIRST_ID) break;
      btui_dg_cb[id].data_ch = vexif_evt_data_handle(params);
      // The receive buffer goes out first; then, if the connection is open and sending is enabled,
      // the data gateway is told that the channel can take data.
      spp_setup_rx_buffer(id);
      // What the peer sent before the channel came waits in the port.
      if (btui_dg_cb[id].dg_handle != 0 && btui_dg_cb[id].tx_enabled)
        btapp_dg_ops().ci_tx_ready(btui_dg_cb[id].port_handle);
      break;
    }
    case VEXIF_DATA_CH_DISC_IND: {
      const int id = vexif_evt_subport(params);
      if (id >= BTAPP_DUN_FIRST_ID) break;
      // The handle is saved and the record cleared before the disconnect, which may deliver a
      // local event at once; that event then finds -1 and does not disconnect again.
      const INT32 dh = btui_dg_cb[id].data_ch;
      btui_dg_cb[id].data_ch = -1;
      btui_dg_cb[id].rx_off = false;
      // Bytes held for this channel are dropped, so they cannot be sent on the next channel that
      // gets the same application id.
      spp_kept.erase(id);
      if (dh != -1) btapp_dg_ops().disconnect_datapath(dh);
      break;
    }
    case VEXIF_DISC_RX_BUF_PENDING: rx_buf_pending(params); break;
    default: break;
  }
}

void vexif_dg_spp_on_rx_data(int dh, uint8_t *buf, int len) {
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  // The search ends at 5, the first DUN id, when no SPP application has this handle.
  int id = 0;
  while (id < BTAPP_DUN_FIRST_ID && !(dh >= 0 && btui_dg_cb[id].data_ch == dh)) ++id;
  // Taken even when no application was found: the bytes then leave the map with their buffer,
  // which is freed below.
  BT_HDR *p = buf != nullptr ? take_rx(buf, len) : nullptr;
  if (p == nullptr) return;
  // Empty data is not queued, but a known channel still needs a new receive buffer, since take_rx
  // may have used up its last one.
  if (id == BTAPP_DUN_FIRST_ID || p->len == 0) {
    GKI_freebuf(p);
    if (id < BTAPP_DUN_FIRST_ID) spp_setup_rx_buffer(id);
    return;
  }
  tBTUI_DG_APP &a = btui_dg_cb[id];
  p->event = 0;
  p->layer_specific = 0;
  GKI_enqueue(&a.rx_q, p);
  // The count includes the buffer just queued: nine are allowed and the tenth turns reception off.
  // rx_off keeps the call from being repeated for buffers that still arrive.
  if (a.rx_q.count > BTAPP_DG_RXQ_HIGH && !a.rx_off) {
    APPL_TRACE_EVENT("Turn the receiving socket off");
    APPL_TRACE_EVENT("spp app %d: reception off at %d queued", id, a.rx_q.count);
    btapp_dg_ops().setup_rx_flow(dh, 0);
    a.rx_off = true;
  }
  // Comes after the enqueue, so that the data gateway finds the buffer when it reacts. The next
  // receive buffer is then set up in place of the one queued.
  btapp_dg_ops().ci_rx_ready(a.port_handle);
  spp_setup_rx_buffer(id);
}

void vexif_dun_ppp_data_cb(int dh, uint8_t *buf, int len) {
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  const int sub = dun_get_port_by_dhdl(dh);
  BT_HDR *p = buf != nullptr ? take_rx(buf, len) : nullptr;
  if (p == nullptr) return;
  if (sub < 0) {
    APPL_TRACE_ERROR("dun_rx_ppp_data : ERROR, no dun port found for this handle (%d)", dh);
    GKI_freebuf(p);
    return;
  }
  if (p->len == 0) {
    GKI_freebuf(p);
    setup_rx_buf(sub);
    return;
  }
  tBTUI_DPORT &d = dport_cb[sub];
  tBTUI_DG_APP &a = btui_dg_cb[sub + BTAPP_DUN_FIRST_ID];
  p->event = 0;
  // Modem buffers share this queue, so the mark tells btapp_dun_buf_dequeued which ones belong to
  // buf_queued; the queue's own count would include both kinds.
  p->layer_specific = kDunChanBuf;
  GKI_enqueue(&a.rx_q, p);
  bool stop;
  {
    std::lock_guard<std::mutex> g(gkibuf_mutex);
    ++d.buf_queued;
    ++dun_buf_total_cnt;
    // The decision and the flag change together under gkibuf_mutex, while the call to the socket
    // server waits until that mutex is released.
    stop = d.buf_queued > static_cast<UINT32>(BTAPP_DG_RXQ_HIGH) && !d.rx_off;
    if (stop) d.rx_off = true;
  }
  if (stop) btapp_dg_ops().setup_rx_flow(dh, 0);
  btapp_dg_ops().ci_rx_ready(a.port_handle);
  setup_rx_buf(sub);
}

void btapp_dun_buf_dequeued(UINT8 app_id, BT_HDR *p_buf) {
  if (!is_dun_id(app_id) || p_buf == nullptr || p_buf->layer_specific != kDunChanBuf) return;
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  tBTUI_DPORT &d = dport_cb[app_id - BTAPP_DUN_FIRST_ID];
  bool resume;
  {
    std::lock_guard<std::mutex> g(gkibuf_mutex);
    // The count can already be 0 when dun_init_port cleared it while buffers were still queued;
    // the test keeps it from wrapping.
    if (d.buf_queued > 0) {
      --d.buf_queued;
      if (dun_buf_total_cnt > 0) --dun_buf_total_cnt;
    }
    // With reception off at 10 queued, taking one leaves 9 and turns it on again. Clearing rx_off
    // lets the next overrun stop it anew.
    resume = d.rx_off && d.buf_queued <= static_cast<UINT32>(BTAPP_DG_RXQ_HIGH);
    if (resume) d.rx_off = false;
  }
  if (resume && d.data_ch != -1) btapp_dg_ops().setup_rx_flow(d.data_ch, 1);
}

namespace {
// The server thread: the channel has room, the data gateway asks for the kept bytes.
void spp_writable(int dh) {
  // The port is looked up under the lock and used after it is released. It stays 0, and nothing is
  // asked for, when no application with this handle has kept bytes.
  UINT16 port = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(dg_mutex);
    for (int id = 0; id < BTAPP_DUN_FIRST_ID; ++id)
      if (btui_dg_cb[id].data_ch == dh && dh != -1 && spp_kept.count(id) != 0) port = btui_dg_cb[id].port_handle;
  }
  if (port == 0) return;
  APPL_TRACE_EVENT("spp data socket %d writable again", dh);
  btapp_dg_ops().ci_tx_ready(port);
}

// Sends what the channel takes now; false when a rest is kept for later.
bool spp_send(UINT8 app_id, INT32 dh, const UINT8 *p, int len) {
  const int n = btapp_dg_ops().send_data_nowait(dh, p, len);
  // A failure counts as done, so the caller goes on and the bytes are not kept.
  if (n < 0 || n >= len) return true;  // a failed channel is closed by the server
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  // With 1000 bytes to send and 600 taken, the last 400 are kept. The assignment replaces what was
  // there, so new data must not be sent for this id before btapp_dg_spp_tx_pending has returned
  // true.
  spp_kept[app_id].assign(p + n, p + len);
  APPL_TRACE_EVENT("spp data socket %d full, app %d held", dh, app_id);
  // Asked for after the rest is stored, because spp_writable looks for kept bytes and does nothing
  // without them.
  btapp_dg_ops().notify_writable(dh, spp_writable);
  return false;
}
}  // namespace

bool btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR *p_buf) {
  if (app_id >= BTAPP_DUN_FIRST_ID || p_buf == nullptr) return true;
  INT32 dh;
  {
    std::lock_guard<std::recursive_mutex> lk(dg_mutex);
    dh = btui_dg_cb[app_id].data_ch;
  }
  // Without a channel the buffer's bytes are dropped and true is returned, so the caller does not
  // wait for room that nobody would announce.
  if (dh == -1) {
    APPL_TRACE_ERROR("%s data socket invalid", "btapp_dg_spp_tx_data");
    return true;
  }
  return spp_send(app_id, dh, p_buf->data + p_buf->offset, p_buf->len);
}

bool btapp_dg_spp_tx_pending(UINT8 app_id) {
  std::vector<UINT8> rest;
  INT32 dh;
  {
    std::lock_guard<std::recursive_mutex> lk(dg_mutex);
    auto it = spp_kept.find(app_id);
    if (it == spp_kept.end()) return true;
    // The bytes are moved out and the entry erased before sending, so spp_send can store a new,
    // shorter rest under the same id if the channel fills again.
    rest.swap(it->second);
    spp_kept.erase(it);
    dh = app_id < BTAPP_DUN_FIRST_ID ? btui_dg_cb[app_id].data_ch : -1;
  }
  // The channel went away in the meantime: the rest is discarded and the port may be read again.
  if (dh == -1) return true;
  return spp_send(app_id, dh, rest.data(), static_cast<int>(rest.size()));
}

void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR *, int) {
  if (app_id >= BTAPP_DUN_FIRST_ID) return;
  std::lock_guard<std::recursive_mutex> lk(dg_mutex);
  tBTUI_DG_APP &a = btui_dg_cb[app_id];
  // The queue as it is now: the channel may have filled it again since the rx path counted
  // (a stale count resumed reception with the queue full).
  const int count = a.rx_q.count;
  // Reception resumes at 9 or fewer queued, the counterpart of the stop in
  // vexif_dg_spp_on_rx_data. Without a channel rx_off is left for the disconnect handler to clear.
  if (count <= BTAPP_DG_RXQ_HIGH && a.rx_off && a.data_ch != -1) {
    APPL_TRACE_EVENT("%s  turn on the receiving socket %d", "btapp_dg_spp_tx_dequeued", a.data_ch);
    APPL_TRACE_EVENT("spp app %d: reception on at %d queued", app_id, count);
    btapp_dg_ops().setup_rx_flow(a.data_ch, 1);
    a.rx_off = false;
  }
}

void btapp_dg_set_ril_flow_ctrl(UINT8 signals, UINT8 values) {
  // Two 32-bit fields, least significant byte first, the same layout that get32 reads in a
  // request: signals in bytes 0 to 3, values in bytes 4 to 7.
  UINT8 b[8] = {signals, 0, 0, 0, values, 0, 0, 0};
  btapp_dg_ops().ctrl_send(btapp_dun_ctrl, SUB_DUN, VEXIF_DG_RIL_FLOW_CTRL_EVT, b, sizeof(b));
}
