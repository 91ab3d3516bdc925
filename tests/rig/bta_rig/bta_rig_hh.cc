/*
 * Plays the HID host layer, SDP and the report call-outs around the HID host module, turning the
 * traffic into text a test can compare. Calls going down are answered from the live HhRig and
 * mostly logged in the rig's call list; events coming up reach cback, which adds them to the
 * events list. Callbacks the module hands down are kept in file-level pointers, and di_done,
 * sdp_done and hid replay the lower layer's answers through them on the BTU task. The HhRig must
 * exist before the module is enabled, since its constructor clears the control block and installs
 * the tables.
 */
#include "bta_rig_hh.h"

#include <cstdio>
#include <cstring>

#include "bta_hh_co.h"
#include "bta_hh_int.h"
#include "kit_hex.h"

namespace bta_rig {

HhRig *hh_rig = nullptr;

namespace {

// These three outlive any one HhRig, so the constructor nulls them; otherwise a new rig could call
// what an earlier test registered.
tHID_HOST_DEV_CALLBACK *hid_cb = nullptr;
tSDP_DISC_CMPL_CB *di_cb = nullptr;
tHID_HOST_SDP_CALLBACK *sdp_cb = nullptr;

void rec(const std::string &s) { rig->calls.push_back(s); }
std::string u(unsigned v) { return std::to_string(v); }
std::string addr(const UINT8 *a) { return kit::hex(a, BD_ADDR_LEN, ""); }

void init() { rec("HID_HostInit"); }
tHID_STATUS reg(tHID_HOST_DEV_CALLBACK *cb) {
  // Kept whatever the answer, and not dropped by dereg, so hid() can still deliver after either.
  hid_cb = cb;
  rec("HID_HostRegister");
  return hh_rig->reg_result;
}
tHID_STATUS dereg() {
  rec("HID_HostDeregister");
  return hh_rig->dereg_result;
}
tHID_STATUS add_dev(const BD_ADDR a, UINT16 mask, UINT8 *h) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%04X", mask);
  rec("HID_HostAddDev " + addr(a) + " " + b);
  // A handle is written and used up only on success. Starting from 2, an add, a refused add and
  // another add give 2, nothing, then 3.
  if (hh_rig->add_result == 0) *h = hh_rig->next_handle++;
  return hh_rig->add_result;
}
tHID_STATUS remove_dev(UINT8 h) {
  rec("HID_HostRemoveDev " + u(h));
  return hh_rig->remove_result;
}
tHID_STATUS open_dev(UINT8 h) {
  rec("HID_HostOpenDev " + u(h));
  return hh_rig->open_result;
}
tHID_STATUS close_dev(UINT8 h) {
  rec("HID_HostCloseDev " + u(h));
  return hh_rig->close_result;
}
tHID_STATUS write_dev(UINT8 h, UINT8 t, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR *p) {
  std::string s = "HID_HostWriteDev " + u(h) + " t" + u(t) + " p" + u(param) + " d" + u(data) + " r" + u(rpt_id);
  if (p != nullptr) {
    // The packet belongs to this layer once passed in, so it is freed even when write_result
    // reports a failure. Its bytes are logged first, starting at offset.
    s += " [" + kit::hex(p->data + p->offset, p->len) + "]";
    GKI_freebuf(p);
  }
  rec(s);
  return hh_rig->write_result;
}
// The database is left untouched: the result is whatever sdp_done later gives the stored callback.
tHID_STATUS get_sdp(const BD_ADDR a, tSDP_DISCOVERY_DB *, UINT32 len, tHID_HOST_SDP_CALLBACK *cb) {
  sdp_cb = cb;
  rec("HID_HostGetSDPRecord " + addr(a) + " " + u(len));
  return hh_rig->sdp_result;
}
tHID_STATUS set_sec(const char *name, UINT8 sec) {
  rec("HID_HostSetSecurityLevel '" + std::string(name) + "' " + u(sec));
  return 0;
}
tSDP_STATUS di_discover(const BD_ADDR a, tSDP_DISCOVERY_DB *, UINT32 len, tSDP_DISC_CMPL_CB *cb) {
  di_cb = cb;
  rec("SDP_DiDiscover " + addr(a) + " " + u(len));
  return hh_rig->di_result;
}
UINT8 num_di(tSDP_DISCOVERY_DB *) { return hh_rig->di_records; }
// As SDP's: the records count from 1.
tSDP_STATUS get_di(UINT8 index, tSDP_DI_GET_RECORD *p, tSDP_DISCOVERY_DB *) {
  // With di_records at 1, index 1 succeeds while 0 and 2 fail and leave *p alone. Every valid
  // index returns the same vendor, product and version.
  if (index == 0 || index > hh_rig->di_records) return SDP_NO_DI_RECORD_FOUND;
  p->rec.vendor = hh_rig->vendor;
  p->rec.product = hh_rig->product;
  p->rec.version = hh_rig->version;
  return SDP_SUCCESS;
}
const tBTA_HH_OPS kOps = {init,       reg,       dereg,   add_dev, remove_dev,  open_dev,   close_dev,
                          write_dev,  get_sdp,   set_sec, di_discover, num_di, get_di};

void co_open(UINT8 h, UINT8 sc, UINT16 mask, UINT8 app) {
  char b[64];
  std::snprintf(b, sizeof(b), "co_open %u 0x%02X 0x%04X %u", h, sc, mask, app);
  rec(b);
}
void co_data(UINT8 h, const UINT8 *p, UINT16 len, UINT8 mode, UINT8 sc, UINT8 cc, UINT8 app) {
  rec("co_data " + u(h) + " [" + kit::hex(p, len) + "] m" + u(mode) + " s" + u(sc) + " c" + u(cc) + " a" + u(app));
}
void co_close(UINT8 h, UINT8 app) { rec("co_close " + u(h) + " " + u(app)); }
const tBTA_HH_CO_SEAM kSeam = {co_open, co_data, co_close};

}  // namespace

HhRig::HhRig() {
  hh_rig = this;
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  hid_cb = nullptr;
  di_cb = nullptr;
  sdp_cb = nullptr;
  bta_hh_set_ops(&kOps);
  bta_hh_co_set_seam(&kSeam);
}

HhRig::~HhRig() {
  // Whatever the test left the module holding goes back to the pools.
  for (auto &k : bta_hh_cb.kdev)
    if (k.dscp_info.dsc_list != nullptr) GKI_freebuf(k.dscp_info.dsc_list);
  if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
  // Cleared only after the frees above, since zeroing first would lose the pointers and leak the
  // buffers.
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  bta_hh_set_ops(nullptr);
  bta_hh_co_set_seam(nullptr);
  hh_rig = nullptr;
}

void HhRig::cback(tBTA_HH_EVT event, tBTA_HH *p) {
  // Indexed by event value, so the order must follow the event numbering, and the bound of 14
  // below must equal the number of names. An event of 20 would print as "evt20".
  static const char *const kNames[] = {"enable", "disable", "open",    "close",  "get_rpt", "set_rpt", "get_proto",
                                       "set_proto", "get_idle", "set_idle", "get_dscp", "add_dev", "rmv_dev", "vc_unplug"};
  std::string s = event < 14 ? kNames[event] : "evt" + u(event);
  switch (event) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT: s += " " + u(p->status); break;
    case BTA_HH_OPEN_EVT:
    case BTA_HH_ADD_DEV_EVT:
    case BTA_HH_RMV_DEV_EVT: s += " " + u(p->conn.status) + " h" + u(p->conn.handle) + " " + addr(p->conn.bda); break;
    case BTA_HH_GET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT: s += " " + u(p->hs_data.status) + " h" + u(p->hs_data.handle) + " v" + u(p->hs_data.value); break;
    case BTA_HH_GET_RPT_EVT:
      // Eight bytes are logged whatever the report's real length, so data must have at least that
      // many readable.
      s += " " + u(p->get_rpt.status) + " h" + u(p->get_rpt.handle) + " [" + kit::hex(p->get_rpt.data, 8) + "]";
      break;
    case BTA_HH_GET_DSCP_EVT: {
      char b[64];
      std::snprintf(b, sizeof(b), " %04X %04X %04X c%u ", p->dscp_info.vendor_id, p->dscp_info.product_id,
                    p->dscp_info.version, p->dscp_info.ctry_code);
      // A null descriptor list is logged with length 0, whatever dl_len says.
      s += b + kit::hex(p->dscp_info.dsc_list, p->dscp_info.dsc_list ? p->dscp_info.dl_len : 0);
      break;
    }
    // Events without a case are read through dev_status, so a new event with another payload needs
    // its own case.
    default: s += " " + u(p->dev_status.status) + " h" + u(p->dev_status.handle); break;
  }
  hh_rig->events.push_back(s);
}

void HhRig::enable(UINT8 sec_mask) {
  BTA_HhEnable(sec_mask, cback);
  rig->settle();
}

void HhRig::di_done(UINT16 result) {
  rig->on_btu([&] {
    if (di_cb != nullptr) di_cb(result);
  });
}

void HhRig::sdp_done(UINT16 result, UINT16 attr_mask, UINT8 sub_class, std::vector<uint8_t> dscp) {
  rig->on_btu([&] {
    tHID_DEV_SDP_INFO info = {};
    info.sub_class = sub_class;
    info.ctry_code = 0x21;
    info.dscp_info.dl_len = static_cast<UINT16>(dscp.size());
    // Points into this call's own vector, so the callback must copy any bytes it keeps. The
    // default descriptor gives a dl_len of 2.
    info.dscp_info.dsc_list = dscp.data();
    // A nonzero result passes a null record, while attr_mask goes through unchanged.
    if (sdp_cb != nullptr) sdp_cb(result, attr_mask, result == 0 ? &info : nullptr);
  });
}

void HhRig::hid(UINT8 handle, UINT8 event, UINT32 data, const std::vector<uint8_t> &packet) {
  rig->on_btu([&] {
    BT_HDR *p = nullptr;
    // Only these four data events carry a buffer; for others the packet argument is ignored and
    // the callback gets null.
    if (event == HID_HOST_EVT_INTR_DATA || event == HID_HOST_EVT_CTRL_DATA || event == HID_HOST_EVT_INTR_DATC ||
        event == HID_HOST_EVT_CTRL_DATC) {
      // Room for the header, 8 bytes of headroom and the payload: a 3-byte packet asks for
      // BT_HDR_SIZE + 11, with its bytes starting at data + 8.
      p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 8 + packet.size())));
      p->offset = 8;
      p->len = static_cast<UINT16>(packet.size());
      p->event = 0;
      p->layer_specific = 0;
      if (!packet.empty()) std::memcpy(p->data + 8, packet.data(), packet.size());
    }
    // The callback takes ownership of the buffer; with none registered it is freed here so the
    // pool does not leak.
    if (hid_cb != nullptr) hid_cb(handle, event, data, p);
    else if (p != nullptr) GKI_freebuf(p);
  });
}

}  // namespace bta_rig
