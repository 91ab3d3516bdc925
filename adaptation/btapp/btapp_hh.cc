// HID host glue: HH requests (socket-server thread) to the HID host, its events (BTU task)
// back as HH messages, and the call-outs that feed each device's HID node descriptor.
// The device table is shared by both threads under one mutex, never held across a call out.
#include "btapp_hh.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "btapp_glue.h"
#include "bthid.h"
#include "gki.h"
#include "scru.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
constexpr UINT8 kVirtualUnplug = 5;
// Bytes 0 to 5 of the request are the device address and byte 6 is the report type where one is
// used; the text starts here for both SET_RPT and SEND_DATA.
constexpr int kRptTextOffset = 10;

int register_sub(int *handle, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb) {
  return VEX_IF_RegisterSubSystem(handle, sub, data_cb, ctrl_cb);
}

// Loaded anew for each call through ops(), so a table installed by btapp_hh_set_ops takes effect
// on the next call without the mutex. The table must outlive its use, because only the pointer is
// kept.
std::atomic<const tBTAPP_HH_OPS *> p_ops{&btapp_hh_real_ops};
const tBTAPP_HH_OPS &ops() { return *p_ops.load(); }

std::mutex cb_mutex;
tBTAPP_HH_CB cb = {SUB_HH, {}, 0, {}, -1};

// The caller holds cb_mutex. Zeroing alone is not enough: 0 is a valid descriptor and a valid
// index, so fd and current need -1 to mean none.
void clear_cb() {
  cb = tBTAPP_HH_CB{};
  cb.handle = SUB_HH;
  cb.current = -1;
  for (auto &d : cb.devs) d.fd = -1;
}

// Message fields are little-endian whatever the host's order: bytes 0x34 0x12 read as 0x1234.
UINT16 get_u16(const uint8_t *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
void put_u16(uint8_t *p, UINT16 v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The handle is copied under the lock and the message goes out after its release, so a caller must
// not hold cb_mutex: it is not recursive and the thread would block on itself.
void send(uint16_t id, const uint8_t *p, int len) {
  int h;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    h = cb.handle;
  }
  ops().ctrl_send(h, SUB_HH, id, p, len);
}
// The 14-byte event has the address at 0 and the status at 10, low byte first; the rest stays
// zero. Status 0x0421 goes out as 0x21 0x04 in bytes 10 and 11. A null bda leaves the address
// field zero, as the enable and disable events do.
void send_evt(uint16_t id, const BD_ADDR bda, UINT16 status) {
  uint8_t e[BTAPP_HH_EVT_LEN] = {};
  if (bda != nullptr) std::memcpy(e, bda, BD_ADDR_LEN);
  put_u16(e + 10, status);
  send(id, e, sizeof(e));
}

// Lookups, under the lock.
tBTAPP_HH_DEV *by_handle(UINT8 h) {
  // A slot cleared by a close event still holds its dev_handle and perhaps its descriptor, so
  // in_use must be tested too or a closed device would be found again. The pointer is valid only
  // while the lock is held.
  for (auto &d : cb.devs)
    if (d.in_use && d.dev_handle == h) return &d;
  return nullptr;
}
// A slot gets its address at BTA_HH_OPEN_EVT, not in btapp_hh_co_open, so requests by address
// reach a device only after that event.
tBTAPP_HH_DEV *by_bda(const BD_ADDR a) {
  for (auto &d : cb.devs)
    if (d.in_use && std::memcmp(d.bd_addr, a, BD_ADDR_LEN) == 0) return &d;
  return nullptr;
}

void close_node(tBTAPP_HH_DEV &d) {
  if (d.fd >= 0) bthid_ops().close(d.fd);
  d.fd = -1;
}

// The request's parameter bytes, or dropped with a warning.
bool need(uint16_t id, int len, int want) {
  if (len >= want) return true;
  std::fprintf(stderr, "BTAPP_HH: request 0x%04x of %d bytes is too short (%d needed), dropped\n", id, len, want);
  return false;
}

// Algorithms 3: the report's hexadecimal text, bounded by the message, into a new buffer.
BT_HDR *report_buf(const uint8_t *params, int len) {
  // The callers have checked that len is at least 10, so avail is never negative. The scan stops
  // at the NUL or at the message's end, whichever comes first.
  const char *text = reinterpret_cast<const char *>(params + kRptTextOffset);
  const int avail = len - kRptTextOffset;
  int tlen = 0;
  while (tlen < avail && text[tlen] != 0) ++tlen;
  // A missing NUL only warns; the characters that did arrive are still converted.
  if (tlen == avail)
    std::fprintf(stderr, "BTAPP_HH: report text of %d characters not terminated in the message\n", tlen);
  // The copy gives the converter a terminated string even when the message had no NUL.
  const std::string t(text, static_cast<size_t>(tlen));
  // Two characters make one byte, rounded up: 4 characters need 2 bytes, 5 need 3.
  const int max = (tlen + 1) / 2;
  // The extra 22 bytes hold the BT_HDR and the 14 bytes left free between it and the report.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(max + 22)));
  if (p == nullptr) return nullptr;
  const int n = scru_ascii_2_hex(t.c_str(), max, reinterpret_cast<uint8_t *>(p + 1) + 14);
  // Text that yields no bytes sends nothing. The buffer is freed here because the caller gets only
  // nullptr.
  if (n <= 0) {
    GKI_freebuf(p);
    return nullptr;
  }
  // Must match the 14 used in the conversion above: readers find the payload at offset from the
  // header's end, and lower layers put their own headers in the gap. On success the buffer passes
  // to the caller, which hands it to set_report or send_data and does not free it.
  p->offset = 14;
  p->len = static_cast<UINT16>(n);
  p->event = 0;
  p->layer_specific = 0;
  return p;
}

// Algorithms 2: configure the current device's node from its descriptor event.
void dscp_event(const tBTA_HH_DEV_DSCP_INFO &di) {
  tBTAPP_HH_DEV dev;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    // The descriptor event is not matched by a handle; the device is the one that the
    // BTA_HH_SET_IDLE_EVT case stored in cb.current. A close in between resets it to -1, and the
    // late descriptor is dropped here.
    if (cb.current < 0 || !cb.devs[cb.current].in_use) {
      std::fprintf(stderr, "BTAPP_HH: BTA_HH_GET_DSCP_EVT: No HID device is currently connected\n");
      return;
    }
    // Work goes on with a copy, since the slot may change once the lock is released for the node's
    // calls.
    dev = cb.devs[cb.current];
  }
  const auto &node = bthid_ops();
  int fd = dev.fd;
  if (fd >= 0) {
    char name[BTAPP_HH_NAME_MAX + 1] = {};
    UINT8 *p_name = nullptr;
    if (ops().cached_name(dev.bd_addr, &p_name) == 0 && p_name != nullptr && p_name[0] != 0)
      std::snprintf(name, sizeof(name), "%s", reinterpret_cast<const char *>(p_name));
    else
      std::snprintf(name, sizeof(name), "%s", BTAPP_HH_DEFAULT_NAME);
    // The length counts the NUL: the 20 characters of the default name go as 21 bytes. A failure
    // here or in a later step closes the node and sets fd to -1, which skips the remaining steps.
    int ret = node.ioctl(fd, BTHID_IOCTL_NAME, reinterpret_cast<const uint8_t *>(name), std::strlen(name) + 1);
    if (ret < 0) {
      std::fprintf(stderr, "%s: Failed to send device name, ret=%d\n", "btapp_hh_cback", ret);
      node.close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      // Vendor, product and version take two bytes each, low byte first, and the country code is
      // the seventh byte. The record is packed by hand so that no struct padding gets in.
      uint8_t rec[7];
      put_u16(rec, di.vendor_id);
      put_u16(rec + 2, di.product_id);
      put_u16(rec + 4, di.version);
      rec[6] = di.ctry_code;
      ret = node.ioctl(fd, BTHID_IOCTL_DI, rec, sizeof(rec));
      if (ret < 0) {
        std::fprintf(stderr, "Failed to send DI, ret = %d\n", ret);
        node.close(fd);
        fd = -1;
      }
    }
    // bta_hh_co_send_dscp
    const UINT16 dl = di.dsc_list != nullptr ? di.dl_len : 0;
    // An oversized descriptor is not sent to the node, but the node stays open and the device is
    // still added below.
    if (fd >= 0 && dl > BTHID_MAX_DSCP) {
      std::fprintf(stderr, "BTA-CO_HH: Oops, HID report descriptor is too large. len = %d\n", dl);
    } else if (fd >= 0) {
      // The argument is a 4-byte little-endian length followed by the descriptor: 100 bytes go as
      // 0x64 0 0 0 and then the data, 104 in all. An empty descriptor still sends its zero length.
      std::vector<uint8_t> arg(4 + dl);
      for (int i = 0; i < 4; ++i) arg[i] = static_cast<uint8_t>(static_cast<UINT32>(dl) >> (8 * i));
      if (dl != 0) std::memcpy(arg.data() + 4, di.dsc_list, dl);
      if (node.ioctl(fd, BTHID_IOCTL_DSCP, arg.data(), arg.size()) < 0) {
        std::fprintf(stderr, "BTA-CO_HH: Failed to send HID report descriptor\n");
        node.close(fd);
        fd = -1;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    // The entry may have closed meanwhile; only the same device takes the node's state.
    if (tBTAPP_HH_DEV *d = by_handle(dev.dev_handle); d != nullptr && d->fd == dev.fd) d->fd = fd;
  }
  // Only a device whose node is still open is added to the HID host; the client gets the
  // information event in either case.
  if (fd >= 0) ops().add_dev(dev.bd_addr, dev.attr_mask, dev.sub_class, dev.app_id, di);
  // Without an open node the event carries a descriptor length of 0 and just the 19 fixed bytes.
  const UINT16 n = fd >= 0 && di.dsc_list != nullptr ? di.dl_len : 0;
  // The fixed part has the same layout that VEXIF_HH_HID_INFO reads, so a client can hand the same
  // fields back later.
  std::vector<uint8_t> e(BTAPP_HH_INFO_LEN + n, 0);
  std::memcpy(e.data(), dev.bd_addr, BD_ADDR_LEN);
  put_u16(&e[6], dev.attr_mask);
  e[8] = dev.sub_class;
  e[9] = dev.app_id;
  put_u16(&e[10], di.vendor_id);
  put_u16(&e[12], di.product_id);
  put_u16(&e[14], di.version);
  e[16] = di.ctry_code;
  put_u16(&e[17], n);
  if (n != 0) std::memcpy(&e[19], di.dsc_list, n);
  // With the 19 fixed bytes, descriptors of up to 2068 bytes fit. For a longer one the length
  // field must be zeroed as well, or it would announce bytes that are no longer there.
  if (e.size() > 2087) {
    // The message would not fit the socket protocol: the descriptor stays off it.
    e.resize(BTAPP_HH_INFO_LEN);
    put_u16(&e[17], 0);
  }
  send(VEXIF_HH_HID_INFO_EVT, e.data(), static_cast<int>(e.size()));
}

// Frees the device's slot and reports the close or unplug to the client. The event goes out even
// for an unknown handle, then with a zero address.
void close_or_unplug(tBTA_HH_EVT event, const tBTA_HH_CBDATA &d) {
  const bool close = event == BTA_HH_CLOSE_EVT;
  BD_ADDR bda = {};
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    if (tBTAPP_HH_DEV *dev = by_handle(d.handle); dev != nullptr) {
      std::memcpy(bda, dev->bd_addr, BD_ADDR_LEN);
      const int fd = dev->fd;
      const UINT8 h = dev->dev_handle;
      *dev = tBTAPP_HH_DEV{};
      // Handle and descriptor survive the clearing because btapp_hh_co_close finds the slot by
      // them when it comes after this event.
      dev->dev_handle = h;
      dev->fd = fd;  // closed by the close call-out
      if (cb.current >= 0 && &cb.devs[cb.current] == dev) cb.current = -1;
    }
    // The count is unsigned: decrementing it at 0 would wrap to 4294967295, and each later open
    // request would be refused as over the limit.
    if (cb.connected == 0)
      std::fprintf(stderr, close ? "BTAPP_HH: BTA_HH_CLOSE_EVT: connected_dev_num = 0\n"
                                 : "BTAPP_HH: BTA_HH_VC_UNPLUG_EVT: connected_dev_num = 0\n");
    else
      --cb.connected;
  }
  send_evt(close ? VEXIF_HH_CLOSE_EVT : VEXIF_HH_VUP_EVT, bda, d.status);
}

}  // namespace

// The entries are positional and must follow the field order of tBTAPP_HH_OPS. Several fields
// share a type, such as get_proto and get_dscp, so swapping them would still compile.
const tBTAPP_HH_OPS btapp_hh_real_ops = {
    VEX_IF_ServerInit, register_sub,       VEX_IF_CtrlSend, BTA_HhEnable,      BTA_HhDisable,
    BTA_HhOpen,        BTA_HhClose,        BTA_HhSendCtrl,  BTA_HhSendData,    BTA_HhSetReport,
    BTA_HhGetReport,   BTA_HhSetIdle,      BTA_HhGetProtoMode, BTA_HhSetProtoMode, BTA_HhGetDscpInfo,
    BTA_HhAddDev,      BTA_HhRemoveDev,    BTA_DmGetCachedRemoteName,
};

void btapp_hh_set_ops(const tBTAPP_HH_OPS *p) {
  p_ops.store(p != nullptr ? p : &btapp_hh_real_ops);
  std::lock_guard<std::mutex> g(cb_mutex);
  clear_cb();
}

// The descriptors in the copy still belong to the glue; a reader must not close them.
tBTAPP_HH_CB btapp_hh_snapshot(void) {
  std::lock_guard<std::mutex> g(cb_mutex);
  return cb;
}

// The block is cleared before registering, because a request may arrive as soon as the call-back
// is known and would store its handle; clearing afterwards would lose it.
void btapp_hh_init(void) {
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    clear_cb();
  }
  ops().server_init();  // a running server answers VEXIF_ALREADY_STARTED and is left as it is
  int h = -1;
  const int r = ops().register_sub(&h, SUB_HH, nullptr, btapp_hh_on_rx_ctrl);
  LogMsg(kTrc | TRACE_TYPE_API, "btapp_hh_init: result = %d, handle = %d", r, h);
  std::lock_guard<std::mutex> g(cb_mutex);
  // When registration fails, the handle keeps the SUB_HH value set by clear_cb.
  if (r == 0 && h >= 0) cb.handle = h;
}

void btapp_hh_disable(void) {}

// Handles are collected under the lock and the HID host is called after its release.
void btapp_hh_remove_device(const BD_ADDR bda) {
  std::vector<UINT8> handles;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    // The search goes on after a match: BTA_HH_ADD_DEV_EVT adds an entry without looking for the
    // same address, so a device added twice has two handles to remove.
    for (auto &a : cb.added)
      if (a.in_use && std::memcmp(a.bd_addr, bda, BD_ADDR_LEN) == 0) {
        handles.push_back(a.dev_handle);
        a = tBTAPP_HH_ADDED{};
      }
  }
  LogMsg(kTrc | TRACE_TYPE_API, "btapp_hh_remove_device: %u HID host device(s) removed",
         static_cast<unsigned>(handles.size()));
  for (UINT8 h : handles) ops().remove_dev(h);
}

// Requests are handled in two stages. The first switch serves those that need no open device; the
// others break out of it to a common lookup by address, and the second switch acts on the handle
// found.
void btapp_hh_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len) {
  // With a length of 0, need() drops each request that has parameters, so a null pointer is never
  // read.
  if (params == nullptr) len = 0;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    // Stored before the request is acted on, so that replies and later events go to the connection
    // that sent the latest request.
    cb.handle = handle;
  }
  switch (msg_id) {
    case VEXIF_HH_ENABLE:
      ops().enable(0, btapp_hh_cback);
      return;
    case VEXIF_HH_DISABLE:
      ops().disable();
      return;
    case VEXIF_HH_OPEN: {
      if (!need(msg_id, len, 10)) return;
      // The class of device is little-endian. Its low 13 bits hold the major and minor class:
      // bytes 0x80 0x25 0 0 give 0x2580, masked to 0x0580, a pointing device, which opens with
      // mask 0. A keyboard's 0x2540 masks to 0x0540 and gets BTAPP_HH_SEC_DEFAULT.
      const UINT32 cod = static_cast<UINT32>(params[6]) | (static_cast<UINT32>(params[7]) << 8) |
                         (static_cast<UINT32>(params[8]) << 16) | (static_cast<UINT32>(params[9]) << 24);
      UINT32 connected;
      {
        std::lock_guard<std::mutex> g(cb_mutex);
        connected = cb.connected;
      }
      // The count rises in btapp_hh_co_open, not here, so requests still in progress are not in
      // it. A refusal is answered as an open event with the requested address and status 0x0421.
      if (connected >= BTAPP_HH_MAX_DEV) {
        std::fprintf(stderr, "BTAPP_HH: Oops: Exceeded the maximum supported HID device number...\n");
        send_evt(VEXIF_HH_OPEN_EVT, params, BTAPP_HH_ERR_NO_RES);
        return;
      }
      // A pointing device opens without the glue's own security demands.
      ops().open(params, 0, (cod & 0x1FFF) == 0x0580 ? 0 : BTAPP_HH_SEC_DEFAULT);
      return;
    }
    case VEXIF_HH_HID_INFO: {
      if (!need(msg_id, len, BTAPP_HH_INFO_LEN)) return;
      tBTA_HH_DEV_DSCP_INFO di{};
      di.vendor_id = get_u16(params + 10);
      di.product_id = get_u16(params + 12);
      di.version = get_u16(params + 14);
      di.ctry_code = params[16];
      di.dl_len = get_u16(params + 17);
      // The stated length is checked against the bytes that arrived: a message of 100 bytes allows
      // a descriptor of at most 81.
      if (di.dl_len > len - BTAPP_HH_INFO_LEN) {
        std::fprintf(stderr, "BTAPP_HH: VEXIF_HH_HID_INFO: descriptor of %d bytes in %d, dropped\n", di.dl_len,
                     len - BTAPP_HH_INFO_LEN);
        return;
      }
      // The copy lives until this case returns, so di.dsc_list is valid only during the add_dev
      // call.
      std::vector<UINT8> copy(params + BTAPP_HH_INFO_LEN, params + BTAPP_HH_INFO_LEN + di.dl_len);
      di.dsc_list = copy.empty() ? nullptr : copy.data();
      ops().add_dev(params, get_u16(params + 6), params[8], params[9], di);
      return;
    }
    case VEXIF_HH_CLOSE:
    case VEXIF_HH_VUP:
    case VEXIF_HH_GET_PROTO:
    case VEXIF_HH_SET_PROTO:
    case VEXIF_HH_GET_RPT:
    case VEXIF_HH_SET_RPT:
    case VEXIF_HH_SEND_DATA:
      break;
    default:
      std::fprintf(stderr, "BTAPP_HH: %s: Unknown command %d\n", "btapp_hh_on_rx_ctrl", msg_id);
      return;
  }
  if (!need(msg_id, len, BD_ADDR_LEN)) return;
  // An int, so that -1 can mean not found while all UINT8 handles, 0 included, stay usable. Only
  // the handle leaves the lock, not the slot's pointer.
  int dh = -1;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    if (const tBTAPP_HH_DEV *d = by_bda(params); d != nullptr) dh = d->dev_handle;
  }
  if (dh < 0) {
    // Close, unplug, set report and send data for an unknown device are answered with a close
    // event of status 0x0020, which tells the client that the device is gone. Get report and the
    // protocol requests end without a reply.
    if (msg_id == VEXIF_HH_CLOSE || msg_id == VEXIF_HH_VUP || msg_id == VEXIF_HH_SET_RPT ||
        msg_id == VEXIF_HH_SEND_DATA || msg_id == VEXIF_HH_GET_RPT) {
      if (msg_id != VEXIF_HH_GET_RPT) {
        std::fprintf(stderr, "BTAPP_HH: Oops: Device not opened.\n");
        send_evt(VEXIF_HH_CLOSE_EVT, params, BTAPP_HH_ERR_NOT_CONN);
      }
    }
    return;
  }
  const UINT8 h = static_cast<UINT8>(dh);
  switch (msg_id) {
    case VEXIF_HH_CLOSE:
      ops().close(h);
      break;
    case VEXIF_HH_VUP:
      ops().send_ctrl(h, kVirtualUnplug);
      break;
    case VEXIF_HH_GET_PROTO:
      ops().get_proto(h);
      break;
    case VEXIF_HH_SET_PROTO:
      if (need(msg_id, len, 7) && params[6] <= BTA_HH_PROTO_BOOT_MODE) ops().set_proto(h, params[6]);
      break;
    case VEXIF_HH_GET_RPT:
      // Report types run from 1 to 3: input, output and feature. Byte 7 is the report id and bytes
      // 8 and 9 the buffer size; another type is dropped without a reply.
      if (need(msg_id, len, 10) && params[6] >= 1 && params[6] <= 3)
        ops().get_report(h, params[6], params[7], get_u16(params + 8));
      break;
    case VEXIF_HH_SET_RPT:
      if (!need(msg_id, len, kRptTextOffset) || params[6] < 1 || params[6] > 3) break;
      if (BT_HDR *p = report_buf(params, len); p != nullptr) ops().set_report(h, params[6], p);
      break;
    case VEXIF_HH_SEND_DATA:
      if (!need(msg_id, len, kRptTextOffset)) break;
      if (BT_HDR *p = report_buf(params, len); p != nullptr) ops().send_data(h, p);
      break;
    default:
      break;
  }
}

// An opening device moves through this function in steps: the open event sends set-idle, its
// answer asks for the descriptor, and the descriptor event configures the node and informs the
// client. A step that fails to find its device ends the chain.
void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH *p) {
  if (p == nullptr) return;
  switch (event) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT:
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: %s status %d",
             event == BTA_HH_ENABLE_EVT ? "BTA_HH_ENABLE_EVT" : "BTA_HH_DISABLE_EVT", p->status);
      send_evt(event == BTA_HH_ENABLE_EVT ? VEXIF_HH_ENABLE_EVT : VEXIF_HH_DISABLE_EVT, nullptr, p->status);
      break;
    case BTA_HH_OPEN_EVT: {
      const tBTA_HH_CONN &c = p->conn;
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: BTA_HH_OPEN_EVT status %d handle %d", c.status, c.handle);
      // Widened to 16 bits because the glue's own status 0x0421 does not fit in the host's 8-bit
      // status.
      UINT16 status = c.status;
      bool idle = false, close = false;
      if (status == BTA_HH_OK) {
        std::lock_guard<std::mutex> g(cb_mutex);
        // The slot must already exist, made by btapp_hh_co_open. When that found the table full
        // there is none, and the connection is closed and reported with BTAPP_HH_ERR_NO_RES.
        tBTAPP_HH_DEV *d = by_handle(c.handle);
        if (d == nullptr) {
          std::fprintf(stderr, "BTAPP_HH: Oops: Can not find device with handle %d\n", c.handle);
          close = true;
          status = BTAPP_HH_ERR_NO_RES;
        } else {
          std::memcpy(d->bd_addr, c.bda, BD_ADDR_LEN);
          // Without a node the connection stays up, but the client sees BTAPP_HH_ERR_NO_NODE and
          // no set-idle is sent, so the descriptor is not fetched either.
          if (d->fd < 0) status = BTAPP_HH_ERR_NO_NODE;
          else idle = true;
        }
      }
      // The two flags carry the decision out of the locked block, so the HID host is called with
      // the mutex free.
      if (close) ops().close(c.handle);
      if (idle) ops().set_idle(c.handle, 0);
      send_evt(VEXIF_HH_OPEN_EVT, c.bda, status);
      break;
    }
    case BTA_HH_CLOSE_EVT:
    case BTA_HH_VC_UNPLUG_EVT:
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: %s status %d handle %d",
             event == BTA_HH_CLOSE_EVT ? "BTA_HH_CLOSE_EVT" : "BTA_HH_VC_UNPLUG_EVT", p->dev_status.status,
             p->dev_status.handle);
      close_or_unplug(event, p->dev_status);
      break;
    case BTA_HH_SET_IDLE_EVT: {
      bool ask = false;
      {
        std::lock_guard<std::mutex> g(cb_mutex);
        if (tBTAPP_HH_DEV *d = by_handle(p->dev_status.handle); d != nullptr) {
          // Must be set before get_dscp is called, since dscp_event takes its device from this
          // index. The event's status is not looked at: a device that rejects set-idle still has
          // its descriptor fetched.
          cb.current = static_cast<int>(d - cb.devs);
          ask = true;
        }
      }
      if (ask) ops().get_dscp(p->dev_status.handle);
      break;
    }
    case BTA_HH_GET_DSCP_EVT:
      dscp_event(p->dscp_info);
      break;
    case BTA_HH_ADD_DEV_EVT:
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: BTA_HH_ADD_DEV_EVT status %d handle %d", p->conn.status,
             p->conn.handle);
      if (p->conn.status == BTA_HH_OK) {
        std::lock_guard<std::mutex> g(cb_mutex);
        // Remembers the handle for btapp_hh_remove_device, which is given only an address. When
        // all 16 entries are taken, the handle is not recorded.
        for (auto &a : cb.added)
          if (!a.in_use) {
            a.in_use = 1;
            a.dev_handle = p->conn.handle;
            std::memcpy(a.bd_addr, p->conn.bda, BD_ADDR_LEN);
            break;
          }
      }
      break;
    case BTA_HH_GET_PROTO_EVT:
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: BTA_HH_GET_PROTO_EVT status %d %s", p->hs_data.status,
             p->hs_data.value == BTA_HH_PROTO_RPT_MODE    ? "Report Mode"
             : p->hs_data.value == BTA_HH_PROTO_BOOT_MODE ? "Boot Mode"
                                                          : "Unsupported");
      break;
    case BTA_HH_GET_RPT_EVT:
    case BTA_HH_SET_RPT_EVT:
    case BTA_HH_SET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT:
    case BTA_HH_RMV_DEV_EVT:
      LogMsg(kTrc | TRACE_TYPE_EVENT, "btapp_hh_cback: event %d status %d", event, p->status);
      break;
    case 14:
      std::fprintf(stderr, "BTAPP_HH: BTA_HH API_ERR\n");
      break;
    default:
      std::fprintf(stderr, "BTAPP_HH: %s: Unknown event\n", "btapp_hh_cback");
      break;
  }
}

// Works in three steps: reserve a slot under the lock, open the node without it, then store the
// descriptor under the lock again.
void btapp_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id) {
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    tBTAPP_HH_DEV *d = nullptr;
    for (auto &e : cb.devs)
      if (!e.in_use) {
        d = &e;
        break;
      }
    if (d == nullptr) {
      std::fprintf(stderr, "BTA-CO_HH: %s: Oops, too many HID devices are connected\n", "bta_hh_co_open");
      return;
    }
    if (d->fd >= 0) close_node(*d);  // a node left by a close event that came first
    *d = tBTAPP_HH_DEV{};
    d->in_use = 1;
    d->dev_handle = dev_handle;
    d->attr_mask = attr_mask;
    d->sub_class = sub_class;
    d->app_id = app_id;
    d->fd = -1;
    // Counted even if the node then fails to open; the close or unplug event takes it back, not
    // btapp_hh_co_close.
    ++cb.connected;
  }
  const int fd = bthid_ops().open();
  LogMsg(kTrc | TRACE_TYPE_EVENT, "bta_hh_co_open: handle %d node %s", dev_handle, fd >= 0 ? "open" : "not open");
  std::lock_guard<std::mutex> g(cb_mutex);
  // The slot is looked up again because it may have been freed during the open. If it is gone or
  // already has a descriptor, the new one has no owner and is closed.
  if (tBTAPP_HH_DEV *d = by_handle(dev_handle); d != nullptr && d->fd < 0) d->fd = fd;
  else if (fd >= 0) bthid_ops().close(fd);
}

// Works in either order with the close event: before it the slot is still in use, after it the
// slot is free but keeps its descriptor. Only the descriptor is released here; the slot and the
// count belong to close_or_unplug.
void btapp_hh_co_close(UINT8 dev_handle, UINT8) {
  int fd = -1;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    for (auto &d : cb.devs)
      if (d.dev_handle == dev_handle && (d.in_use || d.fd >= 0)) {
        fd = d.fd;
        // Taken out of the slot under the lock, so nobody else can pick up the descriptor from the
        // table once it is closed below.
        d.fd = -1;
        found = true;
        break;
      }
  }
  if (!found) {
    std::fprintf(stderr, "BTA-CO_HH: Oops, unknown HID device handle %d\n", dev_handle);
    return;
  }
  if (fd >= 0) bthid_ops().close(fd);
}

void btapp_hh_co_data(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> g(cb_mutex);
    // by_handle skips freed slots, so reports that arrive after the close event are dropped even
    // while the node is still open.
    if (const tBTAPP_HH_DEV *d = by_handle(dev_handle); d != nullptr) fd = d->fd;
  }
  if (fd < 0 || p_rpt == nullptr) {
    // Never the report's bytes: they are keys typed.
    LogMsg(kTrc | TRACE_TYPE_WARNING, "bta_hh_co_data: handle %d, no open node; %u bytes dropped", dev_handle, len);
    return;
  }
  if (bthid_ops().write(fd, p_rpt, len) < 0)
    LogMsg(kTrc | TRACE_TYPE_WARNING, "bta_hh_co_data: handle %d, write failed", dev_handle);
}
