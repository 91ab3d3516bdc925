// The RFCOMM socket service (subsystem BTS): the channel list, the framework's requests, the
// socket API's events, the data bridge and the SDP records the device-manager glue adds.
#include "btapp_bts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "bta_sys.h"
#include "btapp_glue.h"
#include "btm_link_api.h"
#include "gki.h"
#include "vexif_api.h"

namespace {

// One GKI pool buffer in a channel's queue, owned by the queue until free_txq, a finished write or
// the data callback frees it. A length of 0 marks the receive buffer the data channel is still to
// fill. The req_id comes back in the write event and is how that event finds its buffer again.
struct TxBuf {
  BT_HDR *p;
  UINT32 req_id;
  bool posted = false;  // its write is on its way to the BTU task and has not reported yet
};

// The record of one listening or outgoing RFCOMM channel. The defaults mean "not set": -1 for
// handles and sockets, 0xFFFF for the port handle. A record lives in a std::list, so a pointer to
// it stays good while others come and go, until chan_free erases it.
struct Chan {
  int ctrl = -1;
  int port = 0;
  // The data channel's handle, -1 while none is up. Nothing can be received from or sent to the
  // framework without it.
  INT32 dhdl = -1;
  // Goes from -1 to BTS_HDL_PENDING when a start or connect is requested, then to the real handle
  // with the first event. On a server, peer_open replaces it by the session's handle.
  INT32 bta_hdl = -1;
  // Any value but 0xFFFF means a peer is connected; the cancel, close and open paths all decide by
  // it.
  UINT16 phdl = 0xFFFF;
  UINT16 peer_mtu = 0;
  UINT8 sec_id[2] = {0xFF, 0xFF};
  // The server's own channel number, or, on a client, the peer's. Only a server's number may be
  // stopped and freed, so check which kind the record is before calling stop_server.
  INT32 scn = -1;
  INT32 rc_chan = -1;
  INT32 lsock = -1;
  INT32 dsock = -1;
  // Set when the listen was cancelled while a peer was connected. The server is then stopped
  // later, by the close request, the disconnect acknowledgement or the client's detach.
  int lst_pending = 0;
  bool server = false;
  bool closing = false;     // a local close is on its way: the close event answers CLOSE_CFM
  bool free_on_close = false;  // a client channel the framework closed: freed at the close event
  bool rx_off = false;      // reception from the framework stopped (queue full or congestion)
  bool cong = false;
  UINT32 pending_seq = 0;   // order of starts and connects waiting for their first event
  UINT32 next_req = 1;
  std::list<TxBuf> txq;     // written and unconfirmed, then, last, the receive buffer
  // Peer data the data channel could not take yet; while any waits, the port is not read and
  // its RFCOMM flow holds the peer.
  std::vector<UINT8> held;
  bool holding = false;  // set until the held bytes have all gone (they leave the record meanwhile)
};

// Every field of the channel list and of its records is used under this lock; it is never
// held while a control message or peer data is written to a socket. Recursive: on the
// socket-server thread a data-path disconnect delivers its local events at once, back into
// the control callback.
std::recursive_mutex bts_mutex;
struct {
  std::list<Chan> chans;
  UINT32 seq = 0;
} bts_main;

// The table all outside calls go through; ops() reads it afresh at each call, so a replacement
// takes effect at once.
const tBTAPP_BTS_OPS *p_ops = &btapp_bts_real_ops;
const tBTAPP_BTS_OPS &ops() { return *p_ops; }

// Ports are numbered from here, and the socket layer wants the distance from it: port 9051 is
// subport 2.
constexpr int kPortBase = 9049;

// Control messages made under the lock, sent after it.
struct Out {
  struct Msg {
    int ctrl;
    UINT16 id;
    std::vector<UINT8> b;
  };
  std::vector<Msg> msgs;
  // The n bytes start as zero, so fields a caller leaves out go out as 0. The reference is good
  // only until the next add, which may move the messages.
  std::vector<UINT8> &add(int ctrl, UINT16 id, size_t n) {
    msgs.push_back(Msg{ctrl, id, std::vector<UINT8>(n, 0)});
    return msgs.back().b;
  }
  void send() {
    // Messages go out in the order they were added. Call this only after bts_mutex is released, as
    // a socket write may wait.
    for (auto &m : msgs) ops().ctrl_send(m.ctrl, SUB_BTS, m.id, m.b.data(), static_cast<int>(m.b.size()));
  }
};

void put32(UINT8 *p, UINT32 v) {
  // Least significant byte first: 0x12345678 becomes 78 56 34 12.
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  p[2] = static_cast<UINT8>(v >> 16);
  p[3] = static_cast<UINT8>(v >> 24);
}
void put16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
INT32 get32(const UINT8 *p) {
  // Each byte is widened to UINT32 before the shift, so a top byte of 0x80 or more does not
  // overflow a signed int. FF FF FF FF reads as -1, the value used for "none".
  return static_cast<INT32>(static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 |
                            static_cast<UINT32>(p[2]) << 16 | static_cast<UINT32>(p[3]) << 24);
}

// Logs only and returns; it does not stop the program. Callers write "return bts_assert(...)" to
// leave a void function in one step.
void bts_assert(const char *fn, const char *text, int line, int value) {
  std::fprintf(stderr, "##### ERROR : %s:  ### ASSERT : %s line %d %s (%d) ### #####\n", fn, "btapp_bts.cc", line,
               text, value);
  APPL_TRACE_ERROR("%s: %s (%d)", fn, text, value);
}

enum Key { KEY_RC_LISTEN, KEY_RC_NOLISTEN, KEY_DHDL, KEY_BTA_HDL, KEY_SOCK, KEY_SCN, KEY_PORT };

// The first channel matching the key, of that owner when owner is not -1.
Chan *find(Key key, INT32 v, int owner = -1) {
  for (auto &c : bts_main.chans) {
    if (owner != -1 && c.ctrl != owner) continue;
    bool hit = false;
    switch (key) {
      case KEY_RC_LISTEN: hit = c.rc_chan == v && c.lsock != -1; break;
      case KEY_RC_NOLISTEN: hit = c.rc_chan == v && c.lsock == -1; break;
      // An unset dhdl is -1, so searching for -1 must not match every channel without a data
      // channel. KEY_SOCK refuses it for the same reason.
      case KEY_DHDL: hit = v != -1 && c.dhdl == v; break;
      case KEY_BTA_HDL: hit = c.bta_hdl == v; break;
      case KEY_SOCK: hit = v != -1 && (c.lsock == v || c.dsock == v); break;
      case KEY_SCN: hit = c.scn == v; break;
      case KEY_PORT: hit = c.port == v; break;
    }
    if (hit) return &c;
  }
  return nullptr;
}

// The oldest start (server) or connect (client) waiting for its first event.
Chan *find_pending(bool server) {
  // The first event of a start or connect is paired with its request by order alone, so this
  // relies on events coming in the order of the requests. With connects numbered 4 and 7 waiting,
  // the next event belongs to 4.
  Chan *best = nullptr;
  for (auto &c : bts_main.chans)
    if (c.bta_hdl == BTS_HDL_PENDING && c.server == server && (best == nullptr || c.pending_seq < best->pending_seq))
      best = &c;
  return best;
}

// Server sessions may carry their session index above the low byte of the server's handle.
Chan *find_server_of(UINT32 handle) {
  if (Chan *c = find(KEY_BTA_HDL, static_cast<INT32>(handle))) return c;
  // No exact match: compare low bytes. A server with handle 0x0003 is found for session 0x0103,
  // and also after peer_open has stored 0x0103 in the record. Pending and unset handles are left
  // out, as their low byte means nothing.
  for (auto &c : bts_main.chans)
    if (c.server && c.bta_hdl != -1 && c.bta_hdl != BTS_HDL_PENDING &&
        (static_cast<UINT32>(c.bta_hdl) & 0xFF) == (handle & 0xFF))
      return &c;
  return nullptr;
}

// Empties the queue, including buffers written but not yet confirmed; a write event that comes
// later finds no matching req_id and is ignored.
void free_txq(Chan &c) {
  // The data channel must not keep filling a buffer that goes back to its pool.
  if (c.dhdl != -1 && !c.txq.empty()) ops().setup_rx_buf(c.dhdl, nullptr, 0);
  for (auto &t : c.txq) GKI_freebuf(t.p);
  c.txq.clear();
}

// Gives back everything the record holds except the server and its channel number, which
// stop_server handles and which must be done before this. The disconnect may re-enter the control
// callback on this thread; its disconnect case only clears fields and erases no record, so the
// iterator stays good.
void chan_free(std::list<Chan>::iterator it) {
  if (it->dhdl != -1) {
    ops().disconnect_datapath(it->dhdl);
    it->dhdl = -1;
  }
  free_txq(*it);
  if (it->port >= kPortBase) {
    ops().cancel_listener(0, SUB_BTS, it->port - kPortBase);
    ops().free_port(SUB_BTS, it->port);
  }
  // Copied because the log line below runs after the record is gone.
  const INT32 hdl = it->bta_hdl;
  bts_main.chans.erase(it);
  APPL_TRACE_DEBUG("%s: success, bta hdl %d (tot %d)", "bts_chan_free", hdl, static_cast<int>(bts_main.chans.size()));
}
void chan_free(Chan *c) {
  // Finds the list position by address; a pointer not in the list does nothing. The caller's
  // pointer is dead afterwards.
  for (auto it = bts_main.chans.begin(); it != bts_main.chans.end(); ++it)
    if (&*it == c) return chan_free(it);
}

Chan *chan_alloc(int ctrl, int port, INT32 rc_chan) {
  // New records go to the back, so where several match, find returns the oldest.
  bts_main.chans.emplace_back();
  Chan &c = bts_main.chans.back();
  c.ctrl = ctrl;
  c.port = port;
  c.rc_chan = rc_chan;
  APPL_TRACE_DEBUG("%s: success (tot %d)", "bts_chan_alloc", static_cast<int>(bts_main.chans.size()));
  return &c;
}

void rx_flow(Chan &c, bool on) {
  // Without a data channel there is nothing to stop, and rx_off must stay as it is, so that it
  // tells only what was really set on a data channel.
  if (c.dhdl == -1) return;
  ops().setup_rx_flow(c.dhdl, on ? 1 : 0);
  c.rx_off = !on;
}

// A fresh receive buffer for the data channel, appended last to the tx queue.
void rfc_setup_rx_buf(Chan &c) {
  if (c.dhdl == -1) return;
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  if (p == nullptr) {
    // With no buffer to receive into, the framework is stopped instead of being left to send.
    APPL_TRACE_ERROR("rfc_setup_rx_buf: no buffer, flow off on btahdl %d", c.bta_hdl);
    rx_flow(c, false);
    return;
  }
  p->offset = BTS_RX_BUF_OFFSET;
  p->len = 0;
  p->event = 0;
  p->layer_specific = 0;
  int size = c.peer_mtu;
  // A frame size above what the pool holds is cut to the buffer, never past it.
  if (size > BTS_RX_MAX) {
    APPL_TRACE_WARNING("rfc_setup_rx_buf: rfcomm pool not tuned (mtu %d)", size);
    size = BTS_RX_MAX;
  }
  // The MTU is 0 when the port's status could not be read; the whole buffer is offered then.
  if (size <= 0) size = BTS_RX_MAX;
  // It must be last: write_next stops at an empty buffer, so one in the middle would block those
  // behind it.
  c.txq.push_back(TxBuf{p, c.next_req++, false});
  // The data begins after the BT_HDR and the offset, which leaves headroom in front of the bytes.
  ops().setup_rx_buf(c.dhdl, reinterpret_cast<UINT8 *>(p + 1) + p->offset, size);
  // The count includes the receive buffer just added. Reception starts again in jv_rc_write_evt or
  // jv_rfc_cong once the queue is below the limit.
  if (static_cast<int>(c.txq.size()) >= BTS_TXQ_FULL && !c.rx_off) {
    APPL_TRACE_WARNING("%s tx queue full, flow off on btahdl %d", "rfc_setup_rx_buf", c.bta_hdl);
    rx_flow(c, false);
  }
}

void write_buf(Chan &c, TxBuf &t) {
  // Marked before the call, so that write_next cannot pick the same buffer again while its event
  // is outstanding.
  t.posted = true;
  ops().write(static_cast<UINT32>(c.bta_hdl), t.req_id, reinterpret_cast<UINT8 *>(t.p + 1) + t.p->offset, t.p->len);
}

// Writes are posted to the BTU task and report later, so one channel has one on its way at a
// time: a write that fails (congestion) is written again before any later buffer, and none is
// ever posted twice. The first queued buffer with bytes goes next, unless congested.
void write_next(Chan &c) {
  if (c.cong || c.bta_hdl == -1 || c.bta_hdl == BTS_HDL_PENDING) return;
  // Each branch returns in the first pass, so only the front of the queue is ever looked at; this
  // keeps the bytes in order.
  for (auto &t : c.txq) {
    if (t.posted) return;
    if (t.p->len == 0) return;  // the receive buffer, last
    write_buf(c, t);
    return;
  }
}

void data_chan_up(Chan &c, INT32 dhdl) {
  if (c.dhdl != -1) {
    // One data channel a connection: a second would leave an empty buffer mid-queue.
    APPL_TRACE_ERROR("data_chan_up: data socket already up on btahdl %d", c.bta_hdl);
    // The newcomer is closed and the old channel stays. A repeated report of the same handle must
    // not close the one in use.
    if (dhdl != c.dhdl) ops().disconnect_datapath(dhdl);
    return;
  }
  // The handle has to be set first, as rfc_setup_rx_buf returns at once without it. The port's
  // flow is opened last, when peer data has somewhere to go; peer_open had shut it.
  c.dhdl = dhdl;
  rfc_setup_rx_buf(c);
  if (c.phdl != 0xFFFF) {
    ops().port_flow(c.phdl, TRUE);
    APPL_TRACE_EVENT("Set rfc flow on");
  }
}

void disconnect_data(Chan &c) {
  if (c.dhdl != -1) ops().disconnect_datapath(c.dhdl);
  // Cleared before free_txq, which would otherwise set a receive buffer on the data channel just
  // closed. Held peer bytes are dropped here as well.
  c.dhdl = -1;
  free_txq(c);
  c.rx_off = false;
  c.held.clear();
  c.holding = false;
}

void stop_server(Chan &c) {
  // Skips an unset number (-1) and 0. A client record has its peer's number in the same field, so
  // callers must make sure the record is or was a server.
  if (c.scn > 0) {
    ops().stop_server(static_cast<UINT8>(c.scn));
    ops().free_scn(static_cast<UINT8>(c.scn));
  }
}

// ---- Requests

void rfc_bind(int ctrl, const UINT8 *p, Out &out) {
  // The request is rc_chan, then the socket, four bytes each. The reply is status, port and
  // socket; on failure it has status 1 and port -1, and no record is made.
  const INT32 rc_chan = get32(p), sock = get32(p + 4);
  INT32 status = 0, port = ops().alloc_port(SUB_BTS, sock);
  if (port < 0) {
    APPL_TRACE_ERROR("vexif_rfc_bind_req: no ports available");
    status = 1;
    port = -1;
  } else {
    chan_alloc(ctrl, port, rc_chan);
  }
  auto &b = out.add(ctrl, VEXIF_BTS_RFC_BIND_RSP, 12);
  put32(&b[0], static_cast<UINT32>(status));
  put32(&b[4], static_cast<UINT32>(port));
  put32(&b[8], static_cast<UINT32>(sock));
}

void listen_rsp(Out &out, const Chan &c, UINT8 scn, INT32 hdl, UINT8 status) {
  // Bytes 10 to 12 are not written and stay 0, because the status is one byte at 9 and the socket
  // starts at 13. Failures pass server channel 0xFF and handle -1.
  auto &b = out.add(c.ctrl, VEXIF_BTS_RFC_LISTEN_RSP, 17);
  put32(&b[0], static_cast<UINT32>(c.rc_chan));
  b[4] = scn;
  put32(&b[5], static_cast<UINT32>(hdl));
  b[9] = status;
  put32(&b[13], static_cast<UINT32>(c.lsock));
}

void rfc_listen(int ctrl, const UINT8 *p, Out &out) {
  const INT32 want = get32(p), auth = get32(p + 4), enc = get32(p + 8), master = get32(p + 12);
  const INT32 lsock = get32(p + 16), port = get32(p + 20);
  Chan *c = find(KEY_PORT, port, ctrl);
  if (c == nullptr) return bts_assert("vexif_rfc_listen_req", "chan not found", __LINE__, port);
  UINT8 scn = static_cast<UINT8>(want);
  // The range test uses the full value, not the cast one: 300 would be cut to 44, but is above 30
  // and so gets a dynamic number. try_alloc_scn is reached only for 1 to 30.
  if (want <= 0 || want > 30 || !ops().try_alloc_scn(scn)) {
    scn = ops().alloc_scn();
    APPL_TRACE_EVENT("Allocated dynamic server channel %d (supplied %d)", scn, want);
  }
  c->scn = scn;
  c->lsock = lsock;
  c->server = true;
  // Marked pending and numbered before the start call, so that the start event finds the record
  // through find_pending however soon it comes.
  c->bta_hdl = BTS_HDL_PENDING;
  c->pending_seq = ++bts_main.seq;
  UINT8 sec = 0;
  // A server's security bits; a client uses 0x10 and 0x20 instead. With both authentication and
  // encryption wanted, sec is 0x06.
  if (auth) sec |= 0x02;
  if (enc) sec |= 0x04;
  const tBTA_JV_STATUS r = scn == 0 ? BTA_JV_FAILURE
                                    : ops().start_server(sec, master ? 0 : 1, scn, 1, jw_if_rfcomm_srv_cback);
  // Also reached with scn 0, when no number was free: the server is not started and there is no
  // number to give back. The reply reads the record, so it is made before chan_free.
  if (r != BTA_JV_SUCCESS) {
    APPL_TRACE_ERROR("start server failed due to %d", r);
    listen_rsp(out, *c, 0xFF, -1, 1);
    if (scn != 0) ops().free_scn(scn);
    chan_free(c);
  }
}

void rfc_listen_cancel(int ctrl, const UINT8 *p) {
  const INT32 lsock = get32(p + 4);
  Chan *c = nullptr;
  for (auto &x : bts_main.chans)
    if (x.ctrl == ctrl && lsock != -1 && x.lsock == lsock) c = c ? c : &x;
  if (c == nullptr) return bts_assert("vexif_rfc_listen_cancel", "bts chan not found", __LINE__, lsock);
  // No peer connected, so the server can be stopped at once.
  if (c->phdl == 0xFFFF) {
    stop_server(*c);
    chan_free(c);
  } else {
    APPL_TRACE_EVENT("active connection for this port, mark channel and remove server once connection is closed");
    // Without the listening socket, lookups by it or by listening rc channel no longer find the
    // record; the data socket still does, which is how the later close or acknowledgement reaches
    // it.
    c->lsock = -1;
    c->lst_pending = 1;
  }
}

void rfc_con_ind_ack(int ctrl, const UINT8 *p) {
  const INT32 hdl = get32(p);
  Chan *c = find(KEY_BTA_HDL, hdl, ctrl);
  if (c == nullptr) return bts_assert("vexif_rfc_con_ind_ack", "channel not found", __LINE__, hdl);
  int dh = -1;
  // The framework waits as acceptor for an incoming connection, so the data path is connected from
  // this side. If that fails, the record stays, with the port's flow still off.
  if (ops().connect_datapath(ctrl, &dh, SUB_BTS, c->port - kPortBase) != 0 || dh == -1) {
    APPL_TRACE_ERROR("vexif_rfc_con_ind_ack: no acceptor setup");
    return;
  }
  data_chan_up(*c, dh);
}

void rfc_connect(int ctrl, const UINT8 *p, Out &out) {
  // The request is 23 bytes: the channel number, six of address, then four 32-bit values at 7, 11,
  // 15 and 19.
  const UINT8 scn = p[0];
  BD_ADDR bda;
  for (int i = 0; i < 6; ++i) bda[i] = p[6 - i];  // least significant byte first on the wire
  const INT32 auth = get32(p + 7), enc = get32(p + 11), master = get32(p + 15), dsock = get32(p + 19);
  // The reply to a connect that never started: status 1, handle -1, and the address bytes left at
  // 0. The port is 0 if none was allocated.
  auto fail = [&](int port) {
    auto &b = out.add(ctrl, VEXIF_BTS_RFC_CON_RSP, 20);
    b[0] = 1;
    put32(&b[1], 0xFFFFFFFFu);
    put16(&b[5], static_cast<UINT16>(port));
    b[15] = scn;
    put32(&b[16], static_cast<UINT32>(dsock));
  };
  const int port = ops().alloc_port(SUB_BTS, scn);
  if (port < 0) {
    APPL_TRACE_ERROR("vexif_rfc_connect_req: bts chan alloc failed");
    return fail(0);
  }
  // A client has no rc channel of its own, so the server channel number takes its place. Its lsock
  // stays -1, which keeps it out of the listening lookups.
  Chan *c = chan_alloc(ctrl, port, scn);
  c->scn = scn;
  c->dsock = dsock;
  c->bta_hdl = BTS_HDL_PENDING;
  c->pending_seq = ++bts_main.seq;
  UINT8 sec = 0;
  if (auth) sec |= 0x10;
  if (enc) sec |= 0x20;
  if (ops().connect(sec, master ? 0 : 1, scn, bda, jw_if_rfcomm_cl_cback) != BTA_JV_SUCCESS) {
    fail(port);
    chan_free(c);
  }
}

void rfc_close(int ctrl, const UINT8 *p) {
  const INT32 sock = get32(p + 4);
  Chan *c = find(KEY_SOCK, sock, ctrl);
  if (c == nullptr) return bts_assert("vexif_rfc_close", "no valid sockets", __LINE__, sock);
  if (c->bta_hdl == -1 || c->bta_hdl == BTS_HDL_PENDING) {
    APPL_TRACE_EVENT("rfcomm connection already closed");
    if (c->lsock == -1 && c->bta_hdl == -1) chan_free(c);
    return;
  }
  // A client always has a connection to close; a server has one only while a peer is connected.
  // Both calls are made under the lock, so the close event sees closing set and answers with the
  // confirmation.
  if (c->phdl != 0xFFFF || !c->server) {
    ops().close(static_cast<UINT32>(c->bta_hdl));
    c->closing = true;
  }
  // The cancelled listen is finished here, since this was the connection it waited for. Clearing
  // server makes the close event treat the record as a client's.
  if (c->lst_pending) {
    stop_server(*c);
    c->lst_pending = 0;
    c->server = false;
  }
  if (c->lsock == -1) {
    // Kept until its close event so that the confirmation reaches its client; no request
    // finds it any more.
    disconnect_data(*c);
    c->dsock = -1;
    c->rc_chan = -1;
    // With a close on its way, jv_rfc_close frees the record after building the confirmation.
    // Without one no event would come, so it is freed now.
    if (c->closing) c->free_on_close = true;
    else chan_free(c);
  } else {
    // A server that still listens loses only its data side and can take the next peer.
    disconnect_data(*c);
    c->dsock = -1;
  }
}

void rfc_disc_ind_ack(int ctrl, const UINT8 *p) {
  // The socket is the one jv_rfc_close put in the disconnect indication: the listening socket, or
  // the data socket if there is none.
  const INT32 sock = get32(p + 5);
  Chan *c = find(KEY_SOCK, sock, ctrl);
  if (c == nullptr) return bts_assert("vexif_rfc_disc_ind_ack", "ch not found", __LINE__, sock);
  disconnect_data(*c);
  // Tested before lsock: a cancelled listen has lsock -1 too and would otherwise be freed without
  // its server being stopped.
  if (c->lst_pending) {
    stop_server(*c);
    chan_free(c);
  } else if (c->lsock != -1) {
    // Back to the listening state, so that the next open event is accepted.
    c->phdl = 0xFFFF;
    c->dsock = -1;
  } else {
    chan_free(c);
  }
}

void free_all(int ctrl) {
  for (auto it = bts_main.chans.begin(); it != bts_main.chans.end();) {
    // Taken before chan_free erases the current record and makes its iterator useless.
    auto next = std::next(it);
    if (it->ctrl == ctrl) {
      if (it->bta_hdl != -1 && it->bta_hdl != BTS_HDL_PENDING && (it->phdl != 0xFFFF || !it->server))
        ops().close(static_cast<UINT32>(it->bta_hdl));
      // Must come before chan_free, which does not stop servers. A cancelled listen still waiting
      // for its close is stopped here too.
      if (it->server || it->lst_pending) stop_server(*it);
      disconnect_data(*it);
      chan_free(it);
    }
    it = next;
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the members of tBTAPP_BTS_OPS.
// Two entries of the same type swapped by mistake would still compile.
const tBTAPP_BTS_OPS btapp_bts_real_ops = {
    VEX_IF_RegisterSubSystemMultiClnt,
    VEX_IF_CtrlSend,
    VEX_IF_ConnectDatapath,
    VEX_IF_SetupListener,
    VEX_IF_CancelListener,
    VEX_IF_SendData,
    VEX_IF_SetupRxBuf,
    VEX_IF_SetupRxFlow,
    VEX_IF_DisconnectDatapath,
    wrp_alloc_dynamicport,
    wrp_free_dynamicport,
    BTA_JvEnable,
    BTA_JvRfcommStartServer,
    BTA_JvRfcommStopServer,
    BTA_JvRfcommConnect,
    BTA_JvRfcommClose,
    BTA_JvRfcommWrite,
    BTA_JvRfcommGetPortHdl,
    PORT_Read,
    PORT_ClearError,
    PORT_GetQueueStatus,
    PORT_FlowControl,
    BTM_TryAllocateSCN,
    BTM_AllocateSCN,
    BTM_FreeSCN,
    SDP_CreateRecord,
    SDP_DeleteRecord,
    SDP_AddAttribute,
    SDP_AddServiceClassIdList,
    SDP_AddProtocolList,
    SDP_AddProfileDescriptorList,
    SDP_AddUuidSequence,
    SDP_AddSequence,
    utl_set_device_class,
    bta_sys_add_uuid,
    VEX_IF_SendDataNoWait,
    VEX_IF_NotifyWritable,
};

// Null puts the real calls back. Only the pointer is kept, so a replacement table must live as
// long as it is in use.
void btapp_bts_set_ops(const tBTAPP_BTS_OPS *p) { p_ops = p != nullptr ? p : &btapp_bts_real_ops; }

namespace {
void jvapi_if_dm_cback(tBTA_JV_EVT event, tBTA_JV *) {
  // The index is cut to BTA_JV_MAX_EVT, so an unknown event prints the table's last name instead
  // of reading past it.
  APPL_TRACE_DEBUG("%s: #### jw_if_dm_cback ev %s ####", "jvapi_if_dm_cback", jv_evt[std::min<int>(event, BTA_JV_MAX_EVT)]);
}
}  // namespace

void btapp_bts_init(void) {
  btapp_bts_reset();
  const int r = ops().register_multi(SUB_BTS, vexif_bts_api_data_cb, vexif_bts_api_ctrl_cb);
  APPL_TRACE_WARNING("btapp_bts_init: BTS registered (result %d)", r);
  ops().jv_enable(jvapi_if_dm_cback);
}

void btapp_bts_reset(void) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  while (!bts_main.chans.empty()) chan_free(bts_main.chans.begin());
}

// The minimum parameter bytes of each request; shorter ones are dropped.
static int bts_req_len(uint16_t id) {
  // Each length reaches the last byte its handler reads: the disconnect acknowledgement reads its
  // socket at 5 to 8, so it needs 9. An unlisted id needs 0 and is only logged.
  switch (id) {
    case VEXIF_BTS_RFC_BIND_REQ: return 8;
    case VEXIF_BTS_RFC_LISTEN_REQ: return 24;
    case VEXIF_BTS_RFC_LISTEN_CANCEL: return 8;
    case VEXIF_BTS_RFC_CON_IND_ACK: return 4;
    case VEXIF_BTS_RFC_CON_REQ: return 23;
    case VEXIF_BTS_RFC_CLOSE: return 8;
    case VEXIF_BTS_RFC_DISC_IND_ACK: return 9;
    case VEXIF_BTS_RFC_LST_NOTIFY_DSOCK: return 8;
    case VEXIF_DATA_CHAN_IND:
    case VEXIF_DATA_CH_DISC_IND: return VEXIF_DATA_EVT_LEN;
    case VEXIF_SUBSYSTEM_ATTACHED:
    case VEXIF_SUBSYSTEM_DETACHED: return VEXIF_CLIENT_EVT_LEN;
    default: return 0;
  }
}

void vexif_bts_api_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len) {
  // Params may be null only with a length of 0, and the ids that pass with 0 do not read them.
  if (len < bts_req_len(msg_id) || (len > 0 && params == nullptr)) {
    APPL_TRACE_WARNING("vexif_bts_api_ctrl_cb: short request 0x%04x (%d bytes) dropped", msg_id, len);
    return;
  }
  Out out;
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    switch (msg_id) {
      case VEXIF_BTS_RFC_BIND_REQ: rfc_bind(handle, params, out); break;
      case VEXIF_BTS_RFC_LISTEN_REQ: rfc_listen(handle, params, out); break;
      case VEXIF_BTS_RFC_LISTEN_CANCEL: rfc_listen_cancel(handle, params); break;
      case VEXIF_BTS_RFC_CON_IND_ACK: rfc_con_ind_ack(handle, params); break;
      case VEXIF_BTS_RFC_CON_REQ: rfc_connect(handle, params, out); break;
      case VEXIF_BTS_RFC_CLOSE: rfc_close(handle, params); break;
      case VEXIF_BTS_RFC_DISC_IND_ACK: rfc_disc_ind_ack(handle, params); break;
      // Tells a listening channel its data socket, so that a later close by that socket finds the
      // record through KEY_SOCK.
      case VEXIF_BTS_RFC_LST_NOTIFY_DSOCK: {
        const INT32 lsock = get32(params), dsock = get32(params + 4);
        Chan *c = nullptr;
        for (auto &x : bts_main.chans)
          if (!c && x.ctrl == handle && lsock != -1 && x.lsock == lsock) c = &x;
        if (c == nullptr) bts_assert("vexif_bts_api_ctrl_cb", "bts chan not found", __LINE__, lsock);
        else c->dsock = dsock;
        break;
      }
      case VEXIF_DATA_CHAN_IND: {
        // The event names only the subport, so the record is looked up by port without regard to
        // its owner: subport 3 is port 9052.
        const int port = kPortBase + vexif_evt_subport(params);
        Chan *c = find(KEY_PORT, port);
        if (c == nullptr) {
          bts_assert("vexif_bts_api_ctrl_cb", "chan not found", __LINE__, port);
          break;
        }
        data_chan_up(*c, vexif_evt_data_handle(params));
        break;
      }
      case VEXIF_DATA_CH_DISC_IND: {
        Chan *c = find(KEY_DHDL, vexif_evt_data_handle(params));
        if (c != nullptr) {
          // Only the data side is forgotten. The queue stays, so bytes already taken from the
          // framework still go to the peer; held peer bytes have no taker left and are dropped.
          // The record remains until a close or an acknowledgement.
          c->dhdl = -1;
          c->held.clear();
          c->holding = false;
        }
        break;
      }
      case VEXIF_SUBSYSTEM_ATTACHED: APPL_TRACE_EVENT("BTS client %d attached", vexif_evt_client_fd(params)); break;
      // The client is named by the descriptor in the parameters, not by the handle argument. Every
      // channel it owns goes.
      case VEXIF_SUBSYSTEM_DETACHED: free_all(vexif_evt_client_fd(params)); break;
      case VEXIF_DISC_RX_BUF_PENDING: break;  // the buffer is in the channel's queue
      default: APPL_TRACE_DEBUG("%s: not implemented (0x%04x)", "vexif_bts_api_ctrl_cb", msg_id); break;
    }
  }
  out.send();
}

void vexif_bts_api_data_cb(int data_handle, uint8_t *buf, int len) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  Chan *c = find(KEY_DHDL, data_handle);
  if (c == nullptr) return bts_assert("vexif_bts_api_data_cb", "chan not found", __LINE__, data_handle);
  if (len <= 0 || buf == nullptr) {
    APPL_TRACE_WARNING("vexif_bts_api_data_cb: invalid buffer detected");
    rfc_setup_rx_buf(*c);
    return;
  }
  // Normally the bytes are in the receive buffer, the last of the queue; else they are
  // copied into fresh buffers so that nothing is lost.
  if (!c->txq.empty() && buf == reinterpret_cast<UINT8 *>(c->txq.back().p + 1) + c->txq.back().p->offset &&
      c->txq.back().p->len == 0) {
    TxBuf &t = c->txq.back();
    // Setting the length turns the receive buffer into one waiting to be written; the new receive
    // buffer is then added behind it at the end of the function.
    t.p->len = static_cast<UINT16>(std::min(len, static_cast<int>(BTS_RX_MAX)));
    t.p->event = 0;
    write_next(*c);
  } else {
    // The unused receive buffer is taken out first, since an empty buffer in front of the copied
    // ones would stop write_next.
    if (!c->txq.empty() && c->txq.back().p->len == 0) {
      GKI_freebuf(c->txq.back().p);
      c->txq.pop_back();
    }
    // Cut into pieces of at most BTS_RX_MAX: twice that plus 10 bytes makes three buffers, the
    // last of 10. If the pool runs out, the pieces already copied are still sent.
    for (int done = 0; done < len;) {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
      if (p == nullptr) {
        APPL_TRACE_ERROR("vexif_bts_api_data_cb: no buffer, %d bytes dropped", len - done);
        break;
      }
      const int n = std::min(len - done, static_cast<int>(BTS_RX_MAX));
      p->offset = BTS_RX_BUF_OFFSET;
      p->len = static_cast<UINT16>(n);
      p->event = 0;
      std::memcpy(reinterpret_cast<UINT8 *>(p + 1) + p->offset, buf + done, static_cast<size_t>(n));
      c->txq.push_back(TxBuf{p, c->next_req++, false});
      done += n;
    }
    write_next(*c);
  }
  rfc_setup_rx_buf(*c);
}

// Sends peer data to the framework. It returns -1 if the handle is unknown or no data channel is
// up; 0 means only that the bytes were handed to send_data, whose result is not looked at.
int btapp_bts_co_data(UINT32 jv_handle, const UINT8 *p_data, UINT16 len) {
  INT32 dh;
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    Chan *c = find(KEY_BTA_HDL, static_cast<INT32>(jv_handle));
    if (c == nullptr || c->dhdl == -1) return -1;
    // Copied out so that the send can run without the lock.
    dh = c->dhdl;
  }
  ops().send_data(dh, p_data, len);
  return 0;
}

namespace {

void jv_rc_write_evt(const tBTA_JV_L2CAP_WRITE &w) {
  Chan *c = find(KEY_BTA_HDL, static_cast<INT32>(w.handle));
  if (c == nullptr) c = find_server_of(w.handle);
  if (c == nullptr) return bts_assert("jv_rc_write_evt", "chan not found", __LINE__, static_cast<int>(w.handle));
  if (c->txq.empty()) return;
  auto it = std::find_if(c->txq.begin(), c->txq.end(), [&](const TxBuf &t) { return t.req_id == w.req_id; });
  // The buffer was freed while its write was on its way, for instance by a close.
  if (it == c->txq.end()) return;
  if (it != c->txq.begin()) APPL_TRACE_WARNING("jv_rc_write_evt: buffer mismatch");
  it->posted = false;
  if (w.status != BTA_JV_SUCCESS) return;  // written again when the congestion clears, first
  // All bytes went, so the buffer is done and returns to its pool.
  if (w.len >= it->p->len) {
    APPL_TRACE_DEBUG("buffer fully transmitted q_cnt %d, len %d", static_cast<int>(c->txq.size()), it->p->len);
    GKI_freebuf(it->p);
    c->txq.erase(it);
  } else {
    // A partial write moves the start forward and keeps the buffer in front: offset 10 and length
    // 100 with 40 written become 50 and 60. write_next then sends the rest under the same req_id.
    it->p->offset = static_cast<UINT16>(it->p->offset + w.len);
    it->p->len = static_cast<UINT16>(it->p->len - w.len);
  }
  write_next(*c);
  // A stop for a full queue without congestion ends when the queue has room again.
  if (c->rx_off && !c->cong && static_cast<int>(c->txq.size()) < BTS_TXQ_FULL) rx_flow(*c, true);
}

void jv_rfc_cong(const tBTA_JV_RFCOMM_CONG &e) {
  Chan *c = find(KEY_BTA_HDL, static_cast<INT32>(e.handle));
  if (c == nullptr) c = find_server_of(e.handle);
  if (c == nullptr) return bts_assert("jv_rfc_cong", "chan not found", __LINE__, static_cast<int>(e.handle));
  // Kept even without a data channel, because write_next checks it before every write.
  c->cong = e.cong;
  if (e.cong) {
    rx_flow(*c, false);
    return;
  }
  // The queue goes on from its first buffer; a write still on its way reports itself and is
  // not posted again.
  if (!c->txq.empty() && c->txq.front().p->len != 0)
    APPL_TRACE_DEBUG("flow enabled, flush congested queue p_buf #%d, len:%d, offset:%d", 0, c->txq.front().p->len,
                     c->txq.front().p->offset);
  write_next(*c);
  // If the queue is still full, reception stays off and jv_rc_write_evt turns it on when a
  // finished write makes room.
  if (static_cast<int>(c->txq.size()) < BTS_TXQ_FULL) rx_flow(*c, true);
}

// Reads one buffer of peer data; the caller sends it without the lock.
BT_HDR *jv_read_peer(UINT32 handle, INT32 *p_dh, bool server) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  Chan *c = server ? find_server_of(handle) : find(KEY_BTA_HDL, static_cast<INT32>(handle));
  if (c == nullptr || c->phdl == 0xFFFF) {
    bts_assert("jv_forward_data_to_jni", "chan not found", __LINE__, static_cast<int>(handle));
    return nullptr;
  }
  // The data is left in the port; peer_open shut the flow, and data_chan_up opens it again.
  if (c->dhdl == -1) {
    bts_assert("jv_forward_data_to_jni", "data socket not up", __LINE__, static_cast<int>(handle));
    return nullptr;
  }
  if (c->holding) return nullptr;  // read again once the framework took the rest
  BT_HDR *p = nullptr;
  const int r = ops().port_read(c->phdl, &p);
  if (r != PORT_SUCCESS) {
    APPL_TRACE_ERROR("PORT_ReadData error status:%d", r);
    // The error is cleared so that the port can go on; the error bits and status it returns are
    // not used.
    if (r == PORT_LINE_ERROR) {
      UINT16 errors = 0;
      tPORT_STATUS st{};
      ops().port_clear_error(c->phdl, &errors, &st);
    }
  }
  *p_dh = c->dhdl;
  return p;
}

// Keeps what the data channel dh did not take and stops reading the port until it has room.
void hold_rest(INT32 dh, const UINT8 *rest, int n) {
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    // Looked up by handle because the lock was free during the send and the record may have been
    // erased since.
    Chan *c = find(KEY_DHDL, dh);
    if (c == nullptr) return;  // closed meanwhile: its data goes with it
    c->held.insert(c->held.end(), rest, rest + n);
    // Set before notify_writable is asked for, so that the callback, which returns if nothing is
    // held, finds the bytes.
    c->holding = true;
    if (c->phdl != 0xFFFF) ops().port_flow(c->phdl, FALSE);
    APPL_TRACE_EVENT("data socket full on btahdl %d, %d bytes kept, rfc flow off", c->bta_hdl, n);
  }
  ops().notify_writable(dh, btapp_bts_on_writable);
}

// Every buffer the port holds goes to the framework, as far as its data channel takes it at
// once: the BTU task never waits for a framework that does not read.
void jv_forward_data(UINT32 handle, bool server) {
  for (;;) {
    INT32 dh = -1;
    BT_HDR *p = jv_read_peer(handle, &dh, server);
    if (p == nullptr) return;
    const UINT8 *d = reinterpret_cast<const UINT8 *>(p + 1) + p->offset;
    // Three results: all bytes taken, some or none taken, or negative for failure. With 600 bytes
    // and n of 250, the 350 from d + 250 are held; after a failure nothing is kept.
    const int n = ops().send_nowait(dh, d, p->len);
    if (n >= 0 && n < p->len) hold_rest(dh, d + n, p->len - n);
    // hold_rest has copied what it needs, so the buffer is freed on every path.
    GKI_freebuf(p);
    if (n != p->len) return;  // held, or failed: the channel's end comes as DATA_CH_DISC_IND
  }
}

void jv_rfc_close(const tBTA_JV_RFCOMM_CLOSE &e, bool server, Out &out) {
  Chan *c = nullptr;
  // Prefers a record with this very handle that has something to close: a peer, a close on its
  // way, or a client. The low-byte search comes second and for servers only.
  for (auto &x : bts_main.chans)
    if (!c && x.bta_hdl == static_cast<INT32>(e.handle) && (x.phdl != 0xFFFF || x.closing || !x.server)) c = &x;
  if (c == nullptr && server) c = find_server_of(e.handle);
  if (c == nullptr) return bts_assert("jv_rfc_close", "chan not found", __LINE__, static_cast<int>(e.handle));
  APPL_TRACE_DEBUG("jv_rfc_close: freeing full tx queue");
  free_txq(*c);
  c->rx_off = false;
  c->cong = false;
  // A close asked for by the framework is confirmed; one from the peer is indicated instead, and
  // the framework answers it through rfc_disc_ind_ack.
  if (c->closing) {
    auto &b = out.add(c->ctrl, VEXIF_BTS_RFC_CLOSE_CFM, 5);
    b[0] = static_cast<UINT8>(e.port_status);
    put32(&b[1], e.handle);
  } else {
    auto &b = out.add(c->ctrl, VEXIF_BTS_RFC_DISC_IND, 9);
    b[0] = static_cast<UINT8>(e.port_status);
    put32(&b[1], static_cast<UINT32>(c->scn));
    put32(&b[5], static_cast<UINT32>(c->lsock != -1 ? c->lsock : c->dsock));
  }
  c->closing = false;
  c->phdl = 0xFFFF;
  c->peer_mtu = 0;
  // A server keeps its handle, whose low byte still matches later sessions. A client's connection
  // is over, and -1 lets rfc_close free the record.
  if (!c->server) c->bta_hdl = -1;
  // Last, as the messages above are built from the record.
  if (c->free_on_close) chan_free(c);
}

// The events servers and clients handle alike.
void common_evt(tBTA_JV_EVT event, tBTA_JV *p, bool server, Out &out) {
  switch (event) {
    case BTA_JV_RFCOMM_CLOSE_EVT: jv_rfc_close(p->rfc_close, server, out); break;
    case BTA_JV_RFCOMM_CONG_EVT: jv_rfc_cong(p->rfc_cong); break;
    case BTA_JV_RFCOMM_WRITE_EVT: jv_rc_write_evt(p->rfc_write); break;
    default: break;
  }
}

void peer_open(Chan &c, UINT32 handle) {
  // For a server this is the session's handle, so that later writes go to this peer. Its low byte
  // still leads back to the server.
  c.bta_hdl = static_cast<INT32>(handle);
  c.phdl = ops().port_hdl(handle);
  tPORT_STATUS st{};
  if (c.phdl != 0xFFFF && ops().port_queue_status(c.phdl, &st) == PORT_SUCCESS) c.peer_mtu = st.mtu_size;
  if (c.phdl != 0xFFFF) {
    // Data arriving before the data channel is up would have nowhere to go.
    ops().port_flow(c.phdl, FALSE);
    APPL_TRACE_EVENT("Set rfc flow off until data socket up");
  }
}

void srv_evt(tBTA_JV_EVT event, tBTA_JV *p, Out &out) {
    switch (event) {
      case BTA_JV_RFCOMM_START_EVT: {
        Chan *c = find_pending(true);
        if (c == nullptr) {
          bts_assert("jw_if_rfcomm_srv_cback", "chan not found", __LINE__, static_cast<int>(p->rfc_start.handle));
          break;
        }
        if (p->rfc_start.status != BTA_JV_SUCCESS) {
          APPL_TRACE_ERROR("failed with status %d", p->rfc_start.status);
          // The record stays after the failure, until its owner cancels the listen or detaches.
          c->bta_hdl = -1;
          listen_rsp(out, *c, 0xFF, -1, 1);
          break;
        }
        c->bta_hdl = static_cast<INT32>(p->rfc_start.handle);
        listen_rsp(out, *c, static_cast<UINT8>(c->scn), c->bta_hdl, 0);
        break;
      }
      case BTA_JV_RFCOMM_OPEN_EVT: {
        Chan *c = find_server_of(p->rfc_open.handle);
        // A server record serves one peer at a time, so a second connection is closed, as is one
        // whose server is gone.
        if (c == nullptr || c->phdl != 0xFFFF) {
          APPL_TRACE_ERROR("No listener channel found, disconnect connection");
          ops().close(p->rfc_open.handle);
          break;
        }
        peer_open(*c, p->rfc_open.handle);
        auto &b = out.add(c->ctrl, VEXIF_BTS_RFC_CON_IND, 15);
        b[0] = p->rfc_open.status;
        put32(&b[1], p->rfc_open.handle);
        // Sent least significant byte first, so rem_bda is read from its end.
        for (int i = 0; i < 6; ++i) b[5 + i] = p->rfc_open.rem_bda[5 - i];
        put32(&b[11], static_cast<UINT32>(c->lsock));
        break;
      }
      default: common_evt(event, p, true, out); break;
    }
}
void cl_evt(tBTA_JV_EVT event, tBTA_JV *p, Out &out) {
    switch (event) {
      case BTA_JV_RFCOMM_CL_INIT_EVT: {
        Chan *c = find_pending(false);
        // None is found when the owner detached in the meantime; a connection that did start is
        // then closed, as no record would ever close it.
        if (c == nullptr) {
          APPL_TRACE_ERROR("outgoing connection already closed");
          if (p->rfc_start.status == BTA_JV_SUCCESS) ops().close(p->rfc_start.handle);
          break;
        }
        if (p->rfc_start.status != BTA_JV_SUCCESS) {
          // No open event follows a failed start: the framework hears of it now.
          auto &b = out.add(c->ctrl, VEXIF_BTS_RFC_CON_RSP, 20);
          b[0] = 1;
          put32(&b[1], 0xFFFFFFFFu);
          put16(&b[5], static_cast<UINT16>(c->port));
          b[15] = static_cast<UINT8>(c->scn);
          put32(&b[16], static_cast<UINT32>(c->dsock));
          chan_free(c);
          break;
        }
        // From now on the open event finds the record by this handle and not by its order.
        c->bta_hdl = static_cast<INT32>(p->rfc_start.handle);
        c->sec_id[0] = c->sec_id[1] = p->rfc_start.sec_id;
        break;
      }
      case BTA_JV_RFCOMM_OPEN_EVT: {
        Chan *c = find(KEY_BTA_HDL, static_cast<INT32>(p->rfc_open.handle));
        if (c == nullptr) {
          bts_assert("jw_if_rfcomm_cl_cback", "chan not found", __LINE__, static_cast<int>(p->rfc_open.handle));
          break;
        }
        const bool ok = p->rfc_open.status == BTA_JV_SUCCESS;
        if (ok) {
          peer_open(*c, p->rfc_open.handle);
          // The listener is set up before the reply goes out after the lock, so a framework that
          // connects on receiving it finds the port ready.
          ops().setup_listener(c->ctrl, SUB_BTS, c->port - kPortBase);
        }
        auto &b = out.add(c->ctrl, VEXIF_BTS_RFC_CON_RSP, 20);
        b[0] = ok ? 0 : 1;
        // On failure the handle is sent as -1 and the address stays 0.
        put32(&b[1], ok ? p->rfc_open.handle : 0xFFFFFFFFu);
        put16(&b[5], static_cast<UINT16>(c->port));
        if (ok) std::memcpy(&b[9], p->rfc_open.rem_bda, 6);
        b[15] = static_cast<UINT8>(c->scn);
        put32(&b[16], static_cast<UINT32>(c->dsock));
        break;
      }
      case BTA_JV_RFCOMM_READ_EVT: APPL_TRACE_DEBUG("%s: BTA_JV_RFCOMM_READ_EVT   FIXME", "jw_if_rfcomm_cl_cback"); break;
      default: common_evt(event, p, false, out); break;
    }
}

// Both socket-API callbacks: peer data is read and sent without the lock, the rest under it.
void jv_cback(const char *who, bool server, tBTA_JV_EVT event, tBTA_JV *p) {
  if (p == nullptr) return;
  APPL_TRACE_EVENT("%s: %s", who, jv_evt[std::min<int>(event, BTA_JV_MAX_EVT)]);
  // Taken out before the lock: jv_forward_data locks for itself, and as the mutex is recursive, an
  // outer lock would stay held during its socket writes.
  if (event == BTA_JV_RFCOMM_DATA_IND_EVT) return jv_forward_data(p->data_ind.handle, server);
  Out out;
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    if (server) srv_evt(event, p, out);
    else cl_evt(event, p, out);
  }
  out.send();
}
}  // namespace

void jw_if_rfcomm_srv_cback(tBTA_JV_EVT event, tBTA_JV *p) { jv_cback("jw_if_rfcomm_srv_cback", true, event, p); }
void jw_if_rfcomm_cl_cback(tBTA_JV_EVT event, tBTA_JV *p) { jv_cback("jw_if_rfcomm_cl_cback", false, event, p); }

void btapp_bts_on_writable(int dh) {
  std::vector<UINT8> rest;
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    Chan *c = find(KEY_DHDL, dh);
    if (c == nullptr || !c->holding) return;
    // The bytes leave the record but holding stays set, so jv_read_peer reads nothing during the
    // send and newer data cannot overtake them.
    rest.swap(c->held);
  }
  const int n = ops().send_nowait(dh, rest.data(), static_cast<int>(rest.size()));
  bool again = false;
  {
    std::lock_guard<std::recursive_mutex> lk(bts_mutex);
    // Searched again, since the channel may have gone while the lock was free.
    Chan *c = find(KEY_DHDL, dh);
    if (c == nullptr) return;
    if (n < 0) {
      c->holding = false;
      APPL_TRACE_ERROR("btapp_bts_on_writable: data socket failed on btahdl %d, %d bytes dropped", c->bta_hdl,
                       static_cast<int>(rest.size()));
      return;
    }
    // With 500 bytes and n of 200, the last 300 go back into the record and another call is asked
    // for.
    if (n < static_cast<int>(rest.size())) {
      // Nothing was added meanwhile: the port is not read while bytes are held.
      c->held.assign(rest.begin() + n, rest.end());
      again = true;
    } else {
      c->holding = false;
      // Everything is through, so the peer may send again.
      if (c->phdl != 0xFFFF) ops().port_flow(c->phdl, TRUE);
      APPL_TRACE_EVENT("data socket drained on btahdl %d, rfc flow on", c->bta_hdl);
    }
  }
  if (again) ops().notify_writable(dh, btapp_bts_on_writable);
}

int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_chan) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  // Matches only channels with a listening socket; one that is bound but not yet listening gives
  // -1.
  Chan *c = find(KEY_RC_LISTEN, rc_chan);
  if (c == nullptr || c->scn <= 0) {
    APPL_TRACE_ERROR("rc chan %d not found", rc_chan);
    return -1;
  }
  APPL_TRACE_DEBUG("%s: found scn %d", "btapp_bts_convert_rc_chan_to_scn", c->scn);
  return c->scn;
}

// Fills at most max entries but returns the number of all channels: with 7 channels and max 4,
// four are filled and 7 is returned. A null p_out just counts.
int bts_chan_snapshot(tBTS_CHAN_INFO *p_out, int max) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  int i = 0;
  for (auto &c : bts_main.chans) {
    if (i < max && p_out != nullptr)
      p_out[i] = tBTS_CHAN_INFO{c.ctrl,  c.port,    c.dhdl,  c.bta_hdl,     c.phdl,
                                c.peer_mtu, c.scn,  c.rc_chan, c.lsock, c.dsock,
                                c.lst_pending, static_cast<int>(c.txq.size()), c.rx_off,
                                static_cast<int>(c.held.size())};
    ++i;
  }
  return i;
}

void bts_chan_dump_all(void) {
  std::lock_guard<std::recursive_mutex> lk(bts_mutex);
  for (auto &c : bts_main.chans)
    std::printf("%s: %s type %d, ctrl %d, dhdl %d, bta_hdl %d, scn %d, phdl %d, lstpnd %d, %d:%d (L:D)\n",
                "bts_chan_dump_all", c.server ? "server" : "client", c.server ? 0 : 1, c.ctrl, c.dhdl, c.bta_hdl, c.scn,
                c.phdl, c.lst_pending, c.lsock, c.dsock);
}

// ---- SDP records

namespace {

constexpr UINT16 kObjTransferBit = 0x1000;

void add_service_bit() {
  tBTA_UTL_COD cod{};
  cod.service = kObjTransferBit;
  ops().set_cod(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
}

// Class, the three protocols, the name, the profile and the browse group; 0 when the class
// or the protocols cannot be set (the record is deleted).
struct RecTexts {
  const char *no_record;
  const char *failed;
};
UINT32 obex_record(UINT16 cls, UINT16 profile, UINT8 scn, const char *p_name, const RecTexts &t) {
  const UINT32 h = ops().sdp_create();
  if (h == 0) {
    APPL_TRACE_ERROR("%s", t.no_record);
    return 0;
  }
  // The stack from the bottom up: L2CAP, RFCOMM, OBEX. Only RFCOMM has a parameter, the server
  // channel a client must connect to.
  tSDP_PROTOCOL_ELEM pr[3] = {};
  pr[0].protocol_uuid = 0x0100;
  pr[1].protocol_uuid = 0x0003;
  pr[1].num_params = 1;
  pr[1].params[0] = scn;
  pr[2].protocol_uuid = 0x0008;
  if (!ops().sdp_add_class(h, 1, &cls) || !ops().sdp_add_protocols(h, 3, pr)) {
    APPL_TRACE_ERROR("%s", t.failed);
    // A record without class or protocols is of no use to a client, so it is removed. The results
    // of the later attributes are not checked, and the record stays without them.
    ops().sdp_delete(h);
    return 0;
  }
  if (p_name != nullptr && p_name[0] != '\0') {
    const size_t n = strnlen(p_name, 248);
    // The length includes the closing zero: "FTP" is added with length 4.
    ops().sdp_add_attr(h, 0x0100, TEXT_STR_DESC_TYPE, static_cast<UINT32>(n + 1), reinterpret_cast<const UINT8 *>(p_name));
  }
  ops().sdp_add_profile(h, profile, 0x0100);
  const UINT16 browse = 0x1002;
  ops().sdp_add_uuid_seq(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return h;
}

// v lives only for this call, so the callee has to take its byte before it returns.
void u8_attr(UINT32 h, UINT16 id, UINT8 v) { ops().sdp_add_attr(h, id, UINT_DESC_TYPE, 1, &v); }

}  // namespace

UINT32 bts_register_sdp_ops(UINT8 scn, const char *p_name) {
  const UINT32 h = obex_record(0x1105, 0x1105, scn, p_name,
                               RecTexts{"OPS SDP: Unable to register OPS Service", "bta_ops_sdp_register FAILED"});
  if (h == 0) return 0;
  static const UINT8 kFormats[7] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
  // sdp_add_seq takes parallel arrays: entry i has its type, its length and a pointer to its
  // value.
  UINT8 type[7], len[7];
  const UINT8 *val[7];
  for (int i = 0; i < 7; ++i) {
    type[i] = UINT_DESC_TYPE;
    len[i] = 1;
    val[i] = &kFormats[i];
  }
  ops().sdp_add_seq(h, 0x0303, 7, type, len, val);
  // The device class and UUID are changed only once the record exists; a failure above returns 0
  // without touching them.
  add_service_bit();
  ops().add_uuid(0x1105);
  return h;
}

UINT32 bts_register_sdp_ftp(UINT8 scn, const char *p_name) {
  add_service_bit();
  const UINT32 h = obex_record(0x1106, 0x1106, scn, p_name,
                               RecTexts{"FTS SDP: Unable to register FTP Service", "bta_fts_sdp_register FAILED"});
  if (h == 0) return 0;
  ops().add_uuid(0x1106);
  APPL_TRACE_EVENT("FTS:  SDP Registered (handle 0x%08x)", h);
  return h;
}

UINT32 bts_register_sdp_pbs(UINT8 scn, const char *p_name) {
  // Here the service class (0x112F) and the profile (0x1130) have different UUIDs, while the other
  // two records use one for both.
  const UINT32 h = obex_record(0x112F, 0x1130, scn, p_name,
                               RecTexts{"PBS SDP: Unable to register PBS Service", "bta_pbs_sdp_register FAILED"});
  if (h == 0) return 0;
  u8_attr(h, 0x0311, 3);
  u8_attr(h, 0x0314, 1);
  ops().add_uuid(0x112F);
  return h;
}
