// The client and server state machines driven by a peer's bytes on the scripted port, mixed
// with the profile's calls (responses, requests, passwords), flow control, closes and
// time-outs, with and without authentication. The first byte chooses the side and the
// registration; then each byte names an operation. At the end every buffer must come back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "btu_ext.h"
#include "fake_port.h"
#include "gki.h"
#include "obx_int.h"

// Runs one OBEX side, client or server, against a FakePort within a single call, with no task or
// queue in between. An input records the pool counts, resets the layer, opens a session or a
// server, then lets each operation byte pick a session and an action. What the peer does usually
// takes two steps: the fake port changes first, then port_evt hands the matching event to that
// side's handler. The callbacks keep the latest handle for later password calls and free the
// packets they get. Teardown happens while the port still exists, and the pools are compared after
// it is gone.
#define OBX_FUZZ_CHECK(cond)                              \
  do {                                                    \
    if (!(cond)) {                                        \
      std::fprintf(stderr, "fuzz_obx_sm: %s\n", #cond);   \
      __builtin_trap();                                   \
    }                                                     \
  } while (0)

namespace {

const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
constexpr uint8_t kCodes[] = {0x10, 0x20, 0x21, 0x41, 0x43, 0x44, 0x53, 0xCD};

tOBX_HANDLE g_last_handle;
uint8_t g_last_event;

// The callback owns the packet it is given: one left unfreed here would fail the pool comparison
// at the end.
void sr_cback(tOBX_HANDLE h, tOBX_EVENT e, tOBX_EVT_PARAM, BT_HDR *p) {
  g_last_handle = h;
  g_last_event = e;
  if (p) GKI_freebuf(p);
}
void cl_cback(tOBX_HANDLE h, tOBX_EVENT e, uint8_t, tOBX_EVT_PARAM, BT_HDR *p) {
  g_last_handle = h;
  g_last_event = e;
  if (p) GKI_freebuf(p);
}

// Packs the event as the handlers take it: the bytes of the control block's pointer, then the
// 32-bit code in host order. memcpy is used because the byte array has no alignment to rely on.
void port_evt(tOBX_PORT_CB *p, uint32_t code, bool client) {
  uint8_t data[sizeof(void *) + 4];
  std::memcpy(data, &p, sizeof(p));
  std::memcpy(data + sizeof(p), &code, 4);
  if (client)
    obx_cl_proc_evt(data);
  else
    obx_sr_proc_evt(data);
}

// Takes up to 255 body bytes, then one more byte whose low bit is the end flag. That flag is
// independent of the caller's final bit, so the two may disagree. When no buffer is available it
// reads no input and the request goes out with a null packet.
BT_HDR *body_pkt(tOBX_HANDLE h, fuzzin::In &in) {
  BT_HDR *p = OBX_HdrInit(h, 1024);
  if (p == nullptr) return nullptr;
  std::vector<uint8_t> b = in.bytes(in.u8());
  OBX_AddBodyHdr(p, b.data(), static_cast<uint16_t>(b.size()), in.u8() & 1);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    fuzzroot::make("fuzz_obx_sm");  // the layer's log lines go to /dev/null
    GKI_init();
    return true;
  }();
  (void)once;
  fuzzin::In in{data, size};
  uint16_t free_before[GKI_NUM_TOTAL_BUF_POOLS];
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) free_before[i] = GKI_poolfreecount(i);
  OBX_Init();
  obx_cb.sess_tout_val = 0;
  // Cleared so that a handle left by the previous input cannot change what this one does.
  g_last_handle = 0;
  g_last_event = 0;
  {
    kit::FakePort fake;
    uint8_t mode = in.u8();
    bool client = mode & 1;
    tOBX_HANDLE ch = 0, sh = 0;
    if (client) {
      if (OBX_ConnectReq(kPeer, 3, 1024, cl_cback, &ch, nullptr) != OBX_SUCCESS) return 0;
    } else {
      tOBX_TARGET t = {4, {0xF9, 0xEC, 0x7B, 0xC4}};
      static const uint8_t realm[] = "r";
      tOBX_StartParams p{};
      // Bit 2 registers a target, and bit 6 matters only along with it. For example, mode 0x46
      // starts a server with authentication, a target of length 0 and an MTU of 255.
      p.p_target = (mode & 4) ? &t : nullptr;
      if ((mode & 0x40) && p.p_target) t.len = 0;
      p.p_cback = sr_cback;
      p.mtu = (mode & 0x20) ? 8080 : 255;
      p.scn = 3;
      p.authenticate = (mode & 2) != 0;
      p.auth_option = (mode >> 7) & 1;
      p.p_realm = realm;
      p.realm_len = 1;
      p.max_sessions = 2;
      p.get_nonf = (mode & 8) != 0;
      OBX_FUZZ_CHECK(OBX_StartServer(&p, &sh) == OBX_SUCCESS);
    }
    // Looks the session up afresh for each operation, since the one before may have ended it. On a
    // server, sess holds numbers counted from 1, with 0 for none: with two sessions, op 0x30 gives
    // 3 % 2 = 1, and a 2 stored there means sr_sess[1].
    auto pcb_of = [&](uint8_t pick) -> tOBX_PORT_CB * {
      if (client) {
        tOBX_CL_CB *c = obx_cl_get_cb(ch);
        return c ? &c->ll_cb : nullptr;
      }
      tOBX_SR_CB *r = obx_sr_get_cb(sh);
      if (r == nullptr) return nullptr;
      uint8_t n = r->sess[pick % r->num_sess];
      return n ? &obx_cb.sr_sess[n - 1].ll_cb : nullptr;
    };
    if (tOBX_PORT_CB *p = pcb_of(0)) {
      fake.peer_connect(p->port_handle, kPeer);
      port_evt(p, OBX_PORT_EV_CONNECTED, client);
    }
    while (in.n) {
      uint8_t op = in.u8();
      tOBX_PORT_CB *p = pcb_of(op >> 4);
      // A client without a session has nothing left to drive. A server goes on, because a later
      // byte may pick another session.
      if (p == nullptr || p->port_handle == 0) {
        if (client) break;
        continue;
      }
      uint16_t port = p->port_handle;
      tOBX_HANDLE h = p->handle;
      switch (op & 0x0F) {
        case 0:
        case 1: {
          std::vector<uint8_t> b = in.bytes(in.u8());
          if (!fake.exists(port)) break;
          // Connects without sending the CONNECTED event, unlike operation 9, so the state machine
          // can meet received data first.
          if (!fake.connected(port)) fake.peer_connect(port, kPeer);
          fake.peer_send(port, b);
          port_evt(p, OBX_PORT_EV_RXCHAR, client);
          break;
        }
        case 2: {  // the profile answers or asks
          uint8_t code = kCodes[in.u8() % sizeof(kCodes)];
          uint8_t which = in.u8() % 7;
          if (client) {
            BOOLEAN final = in.u8() & 1;
            switch (which) {
              case 0: OBX_PutReq(h, final, body_pkt(h, in)); break;
              case 1: OBX_GetReq(h, final, nullptr); break;
              case 2: OBX_SetPathReq(h, code, nullptr); break;
              case 3: OBX_AbortReq(h, nullptr); break;
              case 4: OBX_DisconnectReq(h, nullptr); break;
              // Values 5 and 6 both land here. pcb_of captures ch by reference, so a handle
              // written by this call is the one looked up next.
              default: OBX_ConnectReq(kPeer, 3, 1024, cl_cback, &ch, nullptr); break;
            }
          } else {
            switch (which) {
              case 0: OBX_ConnectRsp(h, code, nullptr); break;
              case 1: OBX_PutRsp(h, code, nullptr); break;
              case 2: OBX_GetRsp(h, code, body_pkt(h, in)); break;
              case 3: OBX_SetPathRsp(h, code, nullptr); break;
              case 4: OBX_AbortRsp(h, code, nullptr); break;
              default: OBX_DisconnectRsp(h, code, nullptr); break;
            }
          }
          break;
        }
        case 3: {  // a password
          // Zero to three bytes, so an empty password is tried too.
          uint8_t len = in.u8() % 4;
          std::vector<uint8_t> pw = in.bytes(len);
          const uint8_t uid[] = {'u'};
          bool with_uid = in.u8() & 1;
          // A server's password goes to the handle of the latest callback, which need not be the
          // session this operation picked; h is used until a callback has come.
          if (client)
            OBX_AuthResponse(h, pw.data(), static_cast<uint8_t>(pw.size()), with_uid ? uid : nullptr, with_uid,
                             in.u8() & 1);
          else
            OBX_Password(g_last_handle ? g_last_handle : h, pw.data(), static_cast<uint8_t>(pw.size()),
                         with_uid ? uid : nullptr, with_uid);
          break;
        }
        case 4:
          fake.write_room(port, in.u8());
          break;
        case 5:
          fake.flow_on(port);
          port_evt(p, OBX_PORT_EV_FC | OBX_PORT_EV_FCS, client);
          break;
        case 6:
          port_evt(p, OBX_PORT_EV_TXEMPTY, client);
          break;
        case 7:
          if (fake.exists(port) && fake.connected(port)) fake.peer_close(port);
          // Sent even when the port was not connected, which covers a failed connect and a
          // repeated close.
          port_evt(p, OBX_PORT_EV_CONNECT_ERR, client);
          break;
        case 8:
          if (client)
            obx_cl_timeout(&p->tle);
          else
            obx_sr_timeout(&p->tle);
          break;
        case 9:
          if (fake.exists(port) && !fake.connected(port)) {
            fake.peer_connect(port, kPeer);
            port_evt(p, OBX_PORT_EV_CONNECTED, client);
          }
          break;
        default:
          break;
      }
    }
    if (client) {
      if (tOBX_CL_CB *c = obx_cl_get_cb(ch)) {
        fake.peer_close(c->ll_cb.port_handle);
        port_evt(&c->ll_cb, OBX_PORT_EV_CONNECT_ERR, true);
      }
      // After the close, no client control block may still hold a handle, not just the one ch
      // names.
      for (tOBX_CL_CB &c : obx_cb.ccb) OBX_FUZZ_CHECK(c.ll_cb.handle == 0);
    } else {
      OBX_StopServer(sh);
    }
  }
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) OBX_FUZZ_CHECK(GKI_poolfreecount(i) == free_before[i]);
  return 0;
}
