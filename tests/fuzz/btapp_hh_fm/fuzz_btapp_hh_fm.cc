// The HID host, FM and FM transmitter glue fed by a framework and modules that say anything:
// HH, FM and FMTX requests of any length (in a buffer of exactly the bytes received), HH
// events with any descriptor and name, FM events and RDS events with any AF list and texts,
// and the glue's timers, in any order. Nothing may be read outside what was given. With the
// first byte's top bit the HID node is the /dev/uhid bridge over a sink, also given set-up
// ioctls and reports of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btapp_fm.h"
#include "btapp_fmtx.h"
#include "btapp_glue.h"
#include "btapp_hh.h"
#include "bta_hh_co.h"
#include "bthid.h"
#include "bthid_uhid.h"
#include "gki.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

std::string g_name;
std::vector<std::pair<tGKI_TIMER_ENTRY *, tGKI_TIMER_CBACK>> g_timers;

void free_buf(BT_HDR *p) { GKI_freebuf(p); }
int reg(int *h, int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK) {
  *h = sub;
  return 0;
}
// Every byte of a message sent is read, so an over-read shows.
int sent(int, int, uint16_t, const uint8_t *p, int len) {
  volatile uint8_t x = 0;
  for (int i = 0; i < len; ++i) x = static_cast<uint8_t>(x ^ p[i]);
  return 0;
}

const tBTAPP_HH_OPS kHh = {
    [] { return 0; },
    reg, sent,
    [](UINT8, tBTA_HH_CBACK *) {}, [] {}, [](const BD_ADDR, UINT8, UINT8) {}, [](UINT8) {}, [](UINT8, UINT8) {},
    [](UINT8, BT_HDR *p) { free_buf(p); }, [](UINT8, UINT8, BT_HDR *p) { free_buf(p); },
    [](UINT8, UINT8, UINT8, UINT16) {}, [](UINT8, UINT16) {}, [](UINT8) {}, [](UINT8, UINT8) {}, [](UINT8) {},
    [](const BD_ADDR, UINT16, UINT8, UINT8, tBTA_HH_DEV_DSCP_INFO di) {
      volatile uint8_t x = 0;
      for (UINT16 i = 0; di.dsc_list != nullptr && i < di.dl_len; ++i) x = static_cast<uint8_t>(x ^ di.dsc_list[i]);
    },
    [](UINT8) {},
    [](const BD_ADDR, UINT8 **pp) -> UINT8 {
      *pp = reinterpret_cast<UINT8 *>(g_name.data());
      return 0;
    },
};
const tBTHID_OPS kNode = {
    [] { return 9; }, [](int, unsigned long req, const uint8_t *, size_t) { return req == 3 ? -1 : 0; },
    [](int, const uint8_t *, size_t len) -> long { return static_cast<long>(len); }, [](int) {}};

// The uhid device: every byte of an event is read.
const tBTHID_UHID_DEV kUhid = {[] { return 11; }, [](int, const uint8_t *p, size_t len) -> long {
                                 volatile uint8_t x = 0;
                                 for (size_t i = 0; i < len; ++i) x = static_cast<uint8_t>(x ^ p[i]);
                                 return static_cast<long>(len);
                               },
                               [](int) {}};

const tBTAPP_FM_OPS kFm = {
    [] { return 0; },
    reg, sent,
    [](UINT8, tBTA_FM_CBACK *, UINT8) -> UINT8 { return 0; }, [] {}, [](UINT16) {}, [](BOOLEAN) {},
    [](UINT8, UINT8, const UINT8 *) {}, [] {}, [](BOOLEAN, BOOLEAN, const UINT8 *) {}, [](UINT8) {}, [](UINT8) {},
    [](UINT8) {}, [](UINT8) {}, [](UINT8) {}, [](UINT8) {}, [](UINT8) {}, [](BOOLEAN) {},
    [](INT32) -> UINT8 { return 0; }, [](UINT16) {}, [](const UINT8 *) -> UINT8 { return 0; },
    [](UINT8, const UINT8 *) -> UINT8 { return 0; }, [](INT32, INT32, INT32) {}, [](UINT8) -> UINT8 { return 0; },
    [](UINT32, UINT32) -> UINT32 { return 0; },
    [](tGKI_TIMER_ENTRY *t, INT32, tGKI_TIMER_CBACK fn) { g_timers.push_back({t, fn}); },
};

const tBTAPP_FMTX_OPS kFmtx = {
    [](int, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK) { return 0; },
    sent,
    [](tBTA_FMTX_CBACK *) -> UINT8 { return 0; }, [] {}, [](UINT8) {}, [](UINT16) {}, [](UINT8, UINT8) {},
    [](UINT8) {}, [](UINT8) {}, [](UINT8, UINT8) {}, [] {}, [](UINT8, const UINT16 *) {},
};

// A request in a buffer of exactly its bytes.
void request(void (*cb)(int, uint16_t, uint8_t *, int), int handle, uint16_t id, const std::vector<uint8_t> &p) {
  auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
  if (!p.empty()) std::memcpy(b, p.data(), p.size());
  cb(handle, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
  std::free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    GKI_init();
    return true;
  }();
  (void)once;
  In in{data, size};
  btapp_hh_set_ops(&kHh);
  const bool uhid = size > 0 && (data[0] & 0x80) != 0;
  bthid_uhid_set_dev(&kUhid);
  bthid_set_ops(uhid ? &bthid_uhid_ops : &kNode);
  if (uhid) {
    in.u8();
    const int fd = bthid_uhid_ops.open();
    for (int i = 0, n = in.u8() % 5; i < n; ++i) {
      const unsigned long req = in.u8() % 7;
      const std::vector<uint8_t> arg = in.bytes(in.u16() % 4200);
      bthid_uhid_ops.ioctl(fd, req, arg.empty() ? nullptr : arg.data(), arg.size());
    }
    const std::vector<uint8_t> rpt = in.bytes(in.u16() % 4200);
    bthid_uhid_ops.write(fd, rpt.empty() ? nullptr : rpt.data(), rpt.size());
    bthid_uhid_ops.close(fd);
  }
  btapp_fm_set_ops(&kFm);
  btapp_fmtx_set_ops(&kFmtx);
  g_timers.clear();
  for (int step = 0; in.n > 0 && step < 48; ++step) {
    const uint8_t op = in.u8();
    switch (op % 9) {
      case 0:
        request(btapp_hh_on_rx_ctrl, SUB_HH, static_cast<uint16_t>(0x1156 + in.u8() % 12), in.bytes(in.u8()));
        break;
      case 1:
        request(btapp_fm_on_rx_ctrl, SUB_FM, static_cast<uint16_t>(0x110A + in.u8() % 20), in.bytes(in.u8()));
        break;
      case 2: {
        const uint8_t k = in.u8();
        const uint16_t id = k & 0x80 ? static_cast<uint16_t>(0x1010 + (k & 1)) : static_cast<uint16_t>(0x1121 + k % 12);
        request(vexif_fmtx_api_ctrl_cb, 5, id, in.bytes(in.u8()));
        break;
      }
      case 3: {  // a HID host event with any descriptor
        tBTA_HH d{};
        const uint8_t e = in.u8() % 16;
        std::vector<uint8_t> dscp = in.bytes(in.u16() % 1100);
        if (e == BTA_HH_GET_DSCP_EVT) {
          d.dscp_info.vendor_id = in.u16();
          d.dscp_info.dl_len = static_cast<UINT16>(dscp.size());
          d.dscp_info.dsc_list = dscp.empty() ? nullptr : dscp.data();
        } else {
          const std::vector<uint8_t> raw = in.bytes(sizeof(tBTA_HH_CONN));
          if (!raw.empty()) std::memcpy(&d.conn, raw.data(), raw.size());
        }
        btapp_hh_cback(e, &d);
        break;
      }
      case 4: {  // the call-outs, and a cached name of any length (terminated, as the DM gives it)
        const uint8_t h = in.u8() % 6;
        const std::vector<uint8_t> b = in.bytes(in.u8());
        g_name.assign(b.begin(), b.end());
        g_name.resize(b.size() * 3);
        switch (in.u8() % 3) {
          case 0: bta_hh_co_open(h, in.u8(), in.u16(), in.u8()); break;
          case 1: bta_hh_co_close(h, 0); break;
          default: bta_hh_co_data(h, b.data(), static_cast<UINT16>(b.size()), 0, 0, 0, 0); break;
        }
        break;
      }
      case 5: {  // an FM event
        tBTA_FM d{};
        const std::vector<uint8_t> raw = in.bytes(8);
        if (!raw.empty()) std::memcpy(d.bytes, raw.data(), raw.size());
        btui_fm_cback(in.u8() % 20, &d);
        break;
      }
      case 6: {  // an RDS event: any AF list, texts of any length up to their terminator
        tBTA_FM_RDS d{};
        tBTA_FM_AF_LIST af{};
        const std::vector<uint8_t> raw = in.bytes(sizeof(af));
        if (!raw.empty()) std::memcpy(&af, raw.data(), raw.size());
        std::vector<uint8_t> t = in.bytes(in.u8());
        t.push_back(0);
        const char *text = reinterpret_cast<const char *>(t.data());
        const uint8_t e = in.u8() % 10;
        switch (e) {
          case BTA_RDS_AF_EVT: d.p_af = &af; break;
          case BTA_RDS_PS_EVT: d.p_ps = text; break;
          case BTA_RDS_TPYN_EVT: d.p_ptyn = text; break;
          case BTA_RDS_TPY_EVT: d.pty.p_name = text; break;
          case BTA_RDS_RT_EVT: d.rt.p_text = text; break;
          default: d.pi = in.u16(); break;
        }
        btapp_fm_rdsp_cback(e, &d, 1);
        break;
      }
      case 7: {  // an FMTX event, best channels with any count over a list of that many
        tBTA_FMTX d{};
        const uint8_t e = in.u8() % 13;
        std::vector<tBTA_FMTX_CHNL> list(in.u8() % 64);
        d.num_chnl = static_cast<UINT16>(list.size());
        d.p_chnl_list = list.data();
        d.status = in.u8();
        fmtx_api_cback(e, &d);
        break;
      }
      default:
        if (!g_timers.empty()) {
          auto t = g_timers.front();
          g_timers.erase(g_timers.begin());
          t.second(t.first);
        }
        break;
    }
  }
  btapp_hh_set_ops(nullptr);
  bthid_set_ops(nullptr);
  bthid_uhid_set_dev(nullptr);
  btapp_fm_set_ops(nullptr);
  btapp_fmtx_set_ops(nullptr);
  return 0;
}
