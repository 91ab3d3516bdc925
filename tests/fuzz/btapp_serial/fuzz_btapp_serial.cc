// The DUN and SPP glue fed by framework clients and a data gateway that say anything: any
// request of the set with any bytes (in a buffer of exactly that size), data into the
// receive buffer or beside it, data-gateway events with any ids and handles, the call-outs
// in any order, modem reads through the CONNECT rewrite, serial port driver records (0x1001)
// and "/proc/devices" texts. Nothing may be read outside what was given, and the pools end
// as found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta_dg_co.h"
#include "btapp_dg.h"
#include "btapp_glue.h"
#include "btport_dev.h"
#include "gki.h"
#include "modem_link.h"
#include "properties.h"
#include "vexif_api.h"
#include "../fuzz_gki_pools.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

struct State {
  std::map<int, std::pair<uint8_t *, int>> rx;
  std::vector<uint8_t> event;  // the driver's next 0x1001 record
  std::string devices;
  std::map<std::string, std::string> props;
  int next_dh = 100;
  In *in = nullptr;
} st;

// Callback answers come from the same input as the steps, so each call shifts what the following
// steps read. st.in must be set before any table is used.
UINT8 pick() { return st.in->u8(); }

void sink(const uint8_t *p, int len) {
  volatile uint8_t x = 0;
  for (int i = 0; i < len; ++i) x = x ^ p[i];
}

const tBTAPP_DG_OPS kOps = {
    [](int *h, int sub, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      return 0;
    },
    [](int, int, uint16_t, const uint8_t *p, int len) {
      sink(p, len);
      return 0;
    },
    [](int, int, int) { return pick() & 1; },
    [](int, int, int) { return 0; },
    [](int, const uint8_t *b, int len) {
      sink(b, len);
      return 0;
    },
    [](int dh, uint8_t *b, int size) {
      // A later fill for the same handle replaces the earlier entry, so one buffer at most is on
      // record for each handle.
      st.rx[dh] = {b, size};
      return 0;
    },
    [](int, int) { return 0; },
    [](int dh) {
      st.rx.erase(dh);
      return 0;
    },
    [](int, int, int, int) { return pick() & 1; },
    [](int sub, int subport) { return (sub == SUB_DUN ? 9043 : 9002) + subport; },
    [](tBTA_DG_CBACK *) {},
    [] {},
    [](tBTA_SERVICE_ID, UINT8, const char *name, UINT8) { sink(reinterpret_cast<const uint8_t *>(name), static_cast<int>(std::strlen(name))); },
    [](const BD_ADDR, tBTA_SERVICE_ID, UINT8, const char *name, UINT8) {
      sink(reinterpret_cast<const uint8_t *>(name), static_cast<int>(std::strlen(name)));
    },
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16, UINT8, UINT8) {},
    [](tBTA_UTL_COD *, UINT8) -> BOOLEAN { return TRUE; },
    [](UINT16, BT_HDR **pp) {
      // One byte decides two things: an odd k delivers a buffer and a multiple of 5 reports a line
      // error. So 5 gives both, 10 an error alone with *pp untouched, and 7 a buffer with success.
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
    [](UINT16, BT_HDR *p) {
      // The write owns the buffer and frees it even when it then reports an error, so a caller
      // that freed it again would upset the pool counts.
      GKI_freebuf(p);
      return pick() % 4 == 0 ? PORT_LINE_ERROR : 0;
    },
    [](UINT16, UINT16 *, tPORT_STATUS *) { return 0; },
    [](UINT16, UINT8 *p) {
      *p = pick();
      return pick() & 1;
    },
    [](int, const uint8_t *b, int len) {
      // Takes between nothing and len bytes, so the caller meets short writes: a pick of 3 accepts
      // 24 bytes of 100.
      const int n = std::min<int>(len, pick() * 8);
      sink(b, n);
      return (pick() & 7) == 0 ? -1 : n;
    },
    [](int, void (*)(int)) { return 0; },
};

// No modem in the fuzz run: its reads are fed to the rewrite directly.
const tMODEM_OPS kModem = {
    [] { return -1; },
    [](int, const uint8_t *, size_t) -> long { return -1; },
    [](int, uint8_t *, size_t) -> long { return -1; },
    [](int) {},
};

const tBTPORT_OPS kDriver = {
    [](const char *) { return (pick() & 3) == 0 ? -1 : 40; },
    [](int, uint8_t r[BTPORT_EVENT_LEN]) {
      // A record shorter than BTPORT_EVENT_LEN counts as a failed read, which also keeps the copy
      // below inside the vector.
      if (st.event.size() < BTPORT_EVENT_LEN) return -1;
      std::memcpy(r, st.event.data(), BTPORT_EVENT_LEN);
      return 0;
    },
    [](int, const uint8_t r[BTPORT_ANSWER_LEN]) {
      sink(r, BTPORT_ANSWER_LEN);
      return 0;
    },
    [](int, int) { return 0; },
    [](const char *, int, int) { return 0; },
    [](char *buf, size_t cap) {
      // The text is cut at cap and gets no terminator; the returned count is the only mark of its
      // end.
      const size_t n = std::min(cap, st.devices.size());
      std::memcpy(buf, st.devices.data(), n);
      return static_cast<int>(n);
    },
    [](int) {},
    [](int) {},
};

const PropertyStore kProps = {
    [](const char *key, char *buf, int cap) {
      auto it = st.props.find(key);
      if (it == st.props.end()) return -1;
      // A value longer than cap is cut and no terminator is added, so the caller has to go by the
      // returned length. A missing key gives -1, an empty value 0.
      const int n = std::min<int>(cap, static_cast<int>(it->second.size()));
      std::memcpy(buf, it->second.data(), static_cast<size_t>(n));
      return n;
    },
    [](const char *key, const char *value) {
      st.props[key] = value;
      return 0;
    },
};

// The request step picks with a modulo of 14, which must follow the size of this list.
const uint16_t kIds[] = {0x114A, 0x114B, 0x114C, 0x114D, 0x114E, 0x114F, 0x1150,
                         0x1153, 0x100E, 0x100F, 0x1010, 0x1011, 0x1013, 0x1152};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzgki::init_once();
  In in{data, size};
  st = State{};
  st.in = &in;
  // Taken before the glue starts, as the baseline for the comparison at the very end.
  const std::vector<uint16_t> pools = fuzzgki::pool_counts();
  btapp_dg_set_ops(&kOps);
  modem_set_ops(&kModem);
  btport_set_ops(&kDriver);
  property_set_store(&kProps);
  if (in.u8() & 1) st.props["service.zelk.bt.btport_redir_on"] = "1";
  st.devices = "Character devices:\n250 BtPort\n";
  btapp_dg_init();
  bta_dg_cback(BTA_DG_ENABLE_EVT, nullptr);
  for (int step = 0; in.n > 0 && step < 96; ++step) {
    const uint8_t op = in.u8();
    // Bit 7 chooses DUN or SPP and the low three bits choose the step, so the two are independent:
    // 0x83 is step 3 for DUN, 0x03 the same step for SPP.
    const bool dun = op & 0x80;
    switch (op % 8) {
      case 0: {  // a request or local event, exactly sized
        std::vector<uint8_t> p = in.bytes(in.u8() % 48);
        const uint16_t id = kIds[in.u8() % 14];
        // A pending receive buffer names one the glue gave, as the server does.
        if (id == VEXIF_DISC_RX_BUF_PENDING && p.size() >= sizeof(tVEXIF_RX_BUF_PENDING) && !st.rx.empty()) {
          // The message carries a raw pointer, so random bytes there would be a wild address. The
          // head of the payload is overwritten with the lent buffer of the lowest handle.
          tVEXIF_RX_BUF_PENDING r{st.rx.begin()->first, st.rx.begin()->second.first, st.rx.begin()->second.second};
          std::memcpy(p.data(), &r, sizeof(r));
          st.rx.erase(st.rx.begin());  // handed back: no longer filled
        } else if (id == VEXIF_DISC_RX_BUF_PENDING && p.size() >= sizeof(tVEXIF_RX_BUF_PENDING)) {
          // With no buffer on record the message names a null one of size 0.
          tVEXIF_RX_BUF_PENDING r{0, nullptr, 0};
          std::memcpy(p.data(), &r, sizeof(r));
        }
        // The entry is dropped before the glue hears of the disconnect, so a later data step
        // cannot write into a buffer that belonged to the closed handle.
        if (id == VEXIF_DATA_CH_DISC_IND && p.size() >= VEXIF_DATA_EVT_LEN) st.rx.erase(vexif_evt_data_handle(p.data()));
        auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
        if (!p.empty()) std::memcpy(b, p.data(), p.size());
        (dun ? vexif_dun_ctrl_cb : vexif_dg_spp_on_rx_ctrl)(dun ? SUB_DUN : SUB_SPP, id, p.empty() ? nullptr : b,
                                                            static_cast<int>(p.size()));
        std::free(b);
        break;
      }
      case 1: {  // data into the current receive buffer, or beside it
        // Leaving here also protects the modulo by st.rx.size() from a zero divisor.
        if (st.rx.empty()) break;
        auto it = st.rx.begin();
        std::advance(it, in.u8() % st.rx.size());
        const int dh = it->first;
        auto cb = dun ? vexif_dun_ppp_data_cb : vexif_dg_spp_on_rx_data;
        if (in.u8() & 1) {
          auto [buf, room] = it->second;
          // The count runs from 0 to the full room: with a room of 16, a byte of 20 gives 20 % 17
          // = 3.
          const int n = room > 0 ? in.u8() % (room + 1) : 0;
          if (buf != nullptr && n > 0) std::memset(buf, 0x5A, static_cast<size_t>(n));
          // The erase comes before the callback because the glue may lend a new buffer for this
          // handle from inside it, and erasing afterwards would lose that entry. buf and room are
          // copies, so they outlive the erase.
          st.rx.erase(it);  // the server hands the buffer back with its bytes
          cb(dh, buf, n);
        } else {
          std::vector<uint8_t> p = in.bytes(in.u8() * 12);
          cb(dh, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
        }
        break;
      }
      case 2: {  // a data-gateway event
        tBTA_DG d{};
        const tBTA_DG_EVT ev = static_cast<tBTA_DG_EVT>(in.u8() % 6);
        d.open.handle = static_cast<UINT16>(in.u8() % 8);
        d.open.app_id = in.u8() % 10;
        d.open.service = in.u8() % 4;
        if (ev == BTA_DG_OPEN_EVT) d.open.bd_addr[0] = 1;
        else {
          d.listen.handle = d.open.handle;
          d.listen.app_id = d.open.app_id;
        }
        bta_dg_cback(ev, &d);
        break;
      }
      case 3: {  // the framework connects to a data port
        uint8_t p[VEXIF_DATA_EVT_LEN];
        // Handles count up from 100 within an input, so no two connections share one.
        vexif_build_data_evt(p, static_cast<uint16_t>(in.u8() % 9), st.next_dh++);
        (dun ? vexif_dun_ctrl_cb : vexif_dg_spp_on_rx_ctrl)(0, VEXIF_DATA_CHAN_IND, p, sizeof(p));
        break;
      }
      case 4: {  // a call-out
        const UINT8 id = in.u8() % 10;
        const UINT16 port = static_cast<UINT16>(in.u8() % 8);
        switch (in.u8() % 6) {
          case 0: bta_dg_co_init(port, id); break;
          case 1: bta_dg_co_open(port, id, static_cast<UINT8>(1 + (in.u8() & 1)), static_cast<UINT16>(in.u8() * 8)); break;
          case 2: bta_dg_co_close(port, id); break;
          case 3: bta_dg_co_rx_path(port, id, 990); break;
          case 4: bta_dg_co_tx_path(port, id); break;
          default: bta_dg_co_control(port, id, in.u8(), in.u8()); break;
        }
        break;
      }
      case 5: {  // a modem read, in a buffer of exactly its size or with room
        std::vector<uint8_t> r = in.bytes(in.u8() % 64);
        const int room = (in.u8() & 1) ? 32 : 0;
        // The spare byte keeps data() usable for an empty read; it is not part of the capacity
        // passed to the rewrite.
        std::vector<uint8_t> buf(r.size() + static_cast<size_t>(room) + 1);
        if (!r.empty()) std::memcpy(buf.data(), r.data(), r.size());
        UINT8 parsed = 0;
        const int n = smd_rewrite_connect(buf.data(), static_cast<int>(r.size()), static_cast<int>(r.size()) + room, &parsed);
        // The rewritten length must lie between 0 and the capacity: a 10-byte read with 32 bytes
        // of room may end anywhere up to 42.
        if (n < 0 || n > static_cast<int>(r.size()) + room) std::abort();
        break;
      }
      case 6: {  // a driver record on a node
        st.event = in.bytes(in.u8() % 9);
        // 40 is the number the driver table's open returns; 41 is one it never gives out.
        btport_status_event(in.u8() & 1 ? 40 : 41);
        break;
      }
      default: {  // a "/proc/devices" text, exactly sized
        std::vector<uint8_t> t = in.bytes(in.u8() * 2);
        auto *b = static_cast<char *>(std::malloc(t.empty() ? 1 : t.size()));
        if (!t.empty()) std::memcpy(b, t.data(), t.size());
        // The text has no terminator, so the parser must stop at the given size.
        btport_parse_major(b, t.size());
        std::free(b);
        break;
      }
    }
  }
  // Teardown runs while the tables are still set and the input object is alive, because closing
  // can call back into the lambdas, which still use st.in. The tables are detached only after the
  // reset.
  for (UINT8 id = 0; id < BTAPP_DG_NUM_APP; ++id) bta_dg_co_close(0, id);
  BTPORT_StopRedirection(BTA_DG_DUN, -1);
  BTPORT_StopRedirection(BTA_DG_SPP, -1);
  btapp_dg_reset();
  btapp_dg_set_ops(nullptr);
  modem_set_ops(nullptr);
  btport_set_ops(nullptr);
  property_set_store(nullptr);
  // Any pool whose free count differs from the baseline means a buffer was kept or freed wrongly
  // during this input.
  if (fuzzgki::pool_counts() != pools) std::abort();
  return 0;
}
