// The RFCOMM socket service fed by three framework clients and a socket API that say
// anything: any request of the set with any bytes (in a buffer of exactly that size), data
// into the receive buffer or beside it, server and client events with any handles, write
// confirmations, congestion, peer data and detaches in any order. Nothing may be read
// outside what was given, and the pools end as found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "btapp_bts.h"
#include "btapp_glue.h"
#include "gki.h"
#include "vexif_api.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

// State shared by the fakes in kOps and the step loop. It is global because the table's lambdas
// capture nothing and so can reach only globals.
struct State {
  // Data handle to the receive buffer last posted for it and that buffer's size; the pointer is
  // borrowed, not owned.
  std::map<int, std::pair<uint8_t *, int>> rx;
  // Ids of the writes the service has issued, so that a later write confirmation can name a real
  // one.
  std::vector<UINT32> reqs;
  int ports[64] = {};
  int next_dh = 100;
  // Points at the running input's reader on the caller's stack, so it must be set again for each
  // input.
  In *in = nullptr;
} st;

// Fakes draw their answers from the same bytes as the step loop, so each call the service makes
// also shifts what later steps read.
UINT8 pick() { return st.in->u8(); }

// Entries are positional and must keep the member order of tBTAPP_BTS_OPS.
const tBTAPP_BTS_OPS kOps = {
    [](int, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) { return 0; },
    [](int, int, uint16_t, const uint8_t *p, int len) { return len > 0 && p[len - 1] == 0xEE ? 1 : 0; },
    [](int, int *h, int, int) {
      *h = st.next_dh++;
      return pick() & 1;
    },
    [](int, int, int) { return 0; },
    [](int, int, int) { return 0; },
    [](int, const uint8_t *b, int len) {
      // The volatile sink keeps the reads from being optimised away, so a length beyond the buffer
      // really touches memory past it.
      volatile uint8_t x = 0;
      for (int i = 0; i < len; ++i) x = x ^ b[i];
      return 0;
    },
    [](int dh, uint8_t *b, int size) {
      st.rx[dh] = {b, size};
      return 0;
    },
    [](int, int) { return 0; },
    [](int dh) {
      // Once erased, the handle can't be chosen by the data step, which would otherwise write into
      // a buffer the service may have let go.
      st.rx.erase(dh);
      return 0;
    },
    [](int, int) {
      // Hands out the lowest free slot: slot 0 is port 9049 and slot 63 is 9112; with all 64 taken
      // the result is -1.
      for (int i = 0; i < 64; ++i)
        if (!st.ports[i]) {
          st.ports[i] = 1;
          return 9049 + i;
        }
      return -1;
    },
    [](int, int port) {
      if (port >= 9049 && port < 9049 + 64) st.ports[port - 9049] = 0;
    },
    [](tBTA_JV_DM_CBACK *) -> tBTA_JV_STATUS { return 0; },
    [](UINT8, UINT32, UINT8, UINT8, tBTA_JV_RFCOMM_CBACK *) -> tBTA_JV_STATUS { return pick() % 3 == 0; },
    [](UINT8) -> tBTA_JV_STATUS { return 0; },
    [](UINT8, UINT32, UINT8, const BD_ADDR, tBTA_JV_RFCOMM_CBACK *) -> tBTA_JV_STATUS { return pick() % 3 == 0; },
    [](UINT32) -> tBTA_JV_STATUS { return 0; },
    [](UINT32, UINT32 req, UINT8 *p, UINT16 len) -> tBTA_JV_STATUS {
      volatile uint8_t x = 0;
      for (int i = 0; i < len; ++i) x = x ^ p[i];
      st.reqs.push_back(req);
      return 0;
    },
    [](UINT32 h) { return static_cast<UINT16>(pick() & 1 ? 0xFFFF : h & 0x3F); },
    [](UINT16, BT_HDR **pp) {
      // One byte settles both results: odd gives a buffer, a multiple of 5 gives a line error. So
      // 15 yields both, while 10 yields the error and leaves *pp unwritten.
      const UINT8 k = pick();
      if (k & 1) {
        BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
        if (p != nullptr) {
          p->offset = 8;
          p->len = static_cast<UINT16>(pick() * 4);
        }
        *pp = p;
      }
      return k % 5 == 0 ? PORT_LINE_ERROR : 0;
    },
    [](UINT16, UINT16 *, tPORT_STATUS *) { return 0; },
    [](UINT16, tPORT_STATUS *s) {
      // Ranges from 0 to 4080 in steps of 16, so a zero MTU is among the answers.
      s->mtu_size = static_cast<UINT16>(pick() << 4);
      return 0;
    },
    [](UINT16, BOOLEAN) { return 0; },
    [](UINT8) -> BOOLEAN { return pick() & 1; },
    []() -> UINT8 { return static_cast<UINT8>(pick() % 31); },
    [](UINT8) -> BOOLEAN { return TRUE; },
    []() -> UINT32 { return 0x10001; },
    [](UINT32) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, UINT8, UINT32, const UINT8 *) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, const UINT16 *) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, const tSDP_PROTOCOL_ELEM *) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, UINT16) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, UINT16, const UINT16 *) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, UINT16, const UINT8 *, const UINT8 *, const UINT8 *const *) -> BOOLEAN { return TRUE; },
    [](tBTA_UTL_COD *, UINT8) -> BOOLEAN { return TRUE; },
    [](UINT16) {},
    [](int, const uint8_t *, int len) { return static_cast<int>(pick() % 3 == 0 ? len / 2 : len); },
    [](int, void (*)(int)) { return 0; },
};

// The request step indexes this with % 14; change both together.
const uint16_t kIds[] = {0x1179, 0x117B, 0x117D, 0x117F, 0x1180, 0x1182, 0x1185,
                         0x1186, 0x100E, 0x100F, 0x1010, 0x1011, 0x1013, 0x1187};
const UINT32 kHdls[] = {0x201, 0x202, 0x301, 0x1234, 0};

// Counts are kept per pool, so a buffer missing from one pool can't be hidden by an extra one in
// another.
std::vector<uint16_t> pool_counts() {
  std::vector<uint16_t> v;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The pools live as long as the process, so they are set up once and not per input.
  static bool once = [] {
    GKI_init();
    return true;
  }();
  (void)once;
  In in{data, size};
  st = State{};
  // Must precede btapp_bts_init, since a fake called from there may already draw bytes.
  st.in = &in;
  // Taken before init, so buffers taken during init must also be back by the end.
  const std::vector<uint16_t> pools = pool_counts();
  btapp_bts_set_ops(&kOps);
  btapp_bts_init();
  for (int step = 0; in.n > 0 && step < 96; ++step) {
    const uint8_t op = in.u8();
    // The top two bits of op pick client 30, 31 or 32; the value 3 wraps to 30.
    const int client = 30 + (op >> 6) % 3;
    switch (op % 8) {
      case 0: {  // a request, exactly sized
        std::vector<uint8_t> p = in.bytes(in.u8() % 32);
        // At least one byte is asked for because malloc(0) may return null.
        auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
        if (!p.empty()) std::memcpy(b, p.data(), p.size());
        const uint16_t id = kIds[in.u8() % 14];
        // The server reads no more into a channel it reported gone.
        if (id == VEXIF_DATA_CH_DISC_IND && p.size() >= VEXIF_DATA_EVT_LEN) st.rx.erase(vexif_evt_data_handle(b));
        vexif_bts_api_ctrl_cb(client, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
        // Freed as soon as the call returns, so a pointer the service kept would be stale on its
        // next use.
        std::free(b);
        break;
      }
      case 1: {  // data into the current receive buffer, or beside it
        if (st.rx.empty()) break;
        auto it = st.rx.begin();
        std::advance(it, in.u8() % st.rx.size());
        const int dh = it->first;
        if (in.u8() & 1) {
          // Copies are taken because the callback may post or erase buffers through the fakes,
          // changing this map entry.
          auto [buf, room] = it->second;
          // The + 1 lets the buffer be filled completely: with room 100, byte 100 gives 100 and
          // byte 101 gives 0.
          const int n = room > 0 ? in.u8() % (room + 1) : 0;
          if (buf != nullptr && n > 0) std::memset(buf, 0x5A, static_cast<size_t>(n));
          vexif_bts_api_data_cb(dh, buf, n);
        } else {
          std::vector<uint8_t> p = in.bytes(in.u8() * 12);
          vexif_bts_api_data_cb(dh, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
        }
        break;
      }
      case 2:
      case 3: {  // a socket-API event
        tBTA_JV e{};
        const UINT32 h = kHdls[in.u8() % 5];
        const tBTA_JV_EVT ev = static_cast<tBTA_JV_EVT>(BTA_JV_RFCOMM_OPEN_EVT + in.u8() % 9);
        // Failure status 1 for one byte value in four, otherwise 0.
        const uint8_t status = in.u8() % 4 == 0;
        switch (ev) {
          case BTA_JV_RFCOMM_OPEN_EVT: e.rfc_open = {status, h, {1, 2, 3, 4, 5, 6}}; break;
          case BTA_JV_RFCOMM_CLOSE_EVT: e.rfc_close = {status, in.u8(), h, FALSE}; break;
          case BTA_JV_RFCOMM_START_EVT:
          case BTA_JV_RFCOMM_CL_INIT_EVT: e.rfc_start = {status, h, in.u8(), FALSE}; break;
          case BTA_JV_RFCOMM_CONG_EVT: e.rfc_cong = {status, h, static_cast<BOOLEAN>(in.u8() & 1)}; break;
          case BTA_JV_RFCOMM_WRITE_EVT: {
            // Before any write has been issued, a raw byte stands in as the id, which also avoids
            // a modulo by zero.
            const UINT32 req = st.reqs.empty() ? in.u8() : st.reqs[in.u8() % st.reqs.size()];
            e.rfc_write = {status, h, req, static_cast<UINT16>(in.u8() * 8), FALSE};
            break;
          }
          default: e.data_ind.handle = h; break;
        }
        (op % 8 == 2 ? jw_if_rfcomm_srv_cback : jw_if_rfcomm_cl_cback)(ev, &e);
        break;
      }
      case 4: {  // the framework connects to a channel's data port
        uint8_t p[VEXIF_DATA_EVT_LEN];
        // Takes its handle from the same counter as the fakes, so no two channels share one.
        vexif_build_data_evt(p, static_cast<uint16_t>(in.u8() % 70), st.next_dh++);
        vexif_bts_api_ctrl_cb(client, VEXIF_DATA_CHAN_IND, p, sizeof(p));
        break;
      }
      case 5: {  // a client goes away
        uint8_t p[VEXIF_CLIENT_EVT_LEN];
        vexif_build_client_evt(p, client);
        vexif_bts_api_ctrl_cb(client, VEXIF_SUBSYSTEM_DETACHED, p, sizeof(p));
        break;
      }
      case 6:
        // Aims at one of the four newest handles; before any is given out this falls on 96 to 99,
        // which belong to no channel.
        if (op & 0x20) btapp_bts_on_writable(st.next_dh - 1 - in.u8() % 4);  // a channel has room again
        else btapp_bts_convert_rc_chan_to_scn(in.u8());
        break;
      default: {
        std::vector<uint8_t> name = in.bytes(in.u8() % 40);
        // The callees take a C string, so the terminator is needed; a zero byte in the input ends
        // the name sooner.
        name.push_back(0);
        const UINT8 scn = in.u8();
        switch (in.u8() % 3) {
          case 0: bts_register_sdp_ops(scn, reinterpret_cast<const char *>(name.data())); break;
          case 1: bts_register_sdp_pbs(scn, reinterpret_cast<const char *>(name.data())); break;
          default: bts_register_sdp_ftp(scn, reinterpret_cast<const char *>(name.data())); break;
        }
        break;
      }
    }
  }
  // Reset comes before the table is removed, so calls it makes through the table still reach the
  // fakes.
  btapp_bts_reset();
  btapp_bts_set_ops(nullptr);
  if (pool_counts() != pools) std::abort();
  return 0;
}
