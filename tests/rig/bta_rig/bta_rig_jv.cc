/*
 * Replaces the channel, security, SDP and GAP calls beneath the JV module, and its RFCOMM data
 * call-out, with fakes that answer from the live JvRig and log most requests. Events coming up
 * become one line of text each in the events list. Search results are staged: once the module has
 * initialised its database and started a search, lay_results fills in the records and search_done
 * fires the saved callback. GAP events are likewise injected by the test, through gap_event.
 */
#include "bta_rig_jv.h"

#include <cstring>

#include "bta_jv_co.h"
#include "bta_jv_int.h"
#include "kit_hex.h"
#include "port_ops.h"

namespace bta_rig {

JvRig *jv_rig = nullptr;

namespace {

tSDP_DISC_CMPL_CB *search_cb = nullptr;
// The discovery database's record pointers lead into this vector, so resizing or clearing it
// invalidates them.
std::vector<tSDP_DISC_REC> rec_nodes;
// Entry i is the UUID of rec_nodes[i], which lets find_service match a record without any SDP
// attributes being built.
std::vector<UINT16> rec_uuids;
const BD_ADDR kGapPeer = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14};
UINT16 next_gap = 0;

void rec(const std::string &s) { rig->calls.push_back(s); }
std::string u(unsigned v) { return std::to_string(v); }

// Channels are handed out in sequence from next_scn. Freeing one is only logged and does not make
// it available again.
UINT8 alloc_scn() { return jv_rig->next_scn++; }
BOOLEAN free_scn(UINT8 scn) {
  rec("BTM_FreeSCN " + u(scn));
  return TRUE;
}
BOOLEAN set_sec(BOOLEAN orig, const char *name, UINT8 id, UINT16 level, UINT16, UINT32, UINT32 chan) {
  rec("BTM_SetSecurityLevel " + u(orig) + " '" + name + "' " + u(id) + " " + u(level) + " " + u(chan));
  return jv_rig->sec_ok;
}
UINT8 sec_clr(UINT8 id) {
  rec("BTM_SecClrService " + u(id));
  return 1;
}
UINT32 create_record() { return jv_rig->next_record++; }
BOOLEAN delete_record(UINT32 h) {
  rec("SDP_DeleteRecord " + u(h));
  return TRUE;
}
BOOLEAN add_attr(UINT32 h, UINT16 id, UINT8 type, UINT32 len, const UINT8 *p) {
  rec("SDP_AddAttribute " + u(h) + " " + u(id) + " " + u(type) + " " + kit::hex(p, len, ""));
  return TRUE;
}
BOOLEAN del_attr(UINT32 h, UINT16 id) {
  rec("SDP_DeleteAttribute " + u(h) + " " + u(id));
  return TRUE;
}
// Every read fails with -1 and writes nothing through its pointers.
int read_record(UINT32, UINT8 *, int *) { return -1; }
BOOLEAN init_db(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 n_uuid, const tSDP_UUID *p_uuid, UINT16 n_attr,
                const UINT16 *) {
  // Only the first UUID is logged, read as a 16-bit value, so p_uuid must point to at least one
  // entry.
  rec("SDP_InitDiscoveryDb " + u(len) + " " + u(n_uuid) + " " + u(p_uuid->uu.uuid16) + " attrs=" + u(n_attr));
  // This zeroes raw_size along with the record list, so raw_size must be set again before
  // lay_results can store any element bytes.
  std::memset(p_db, 0, sizeof(*p_db));
  return TRUE;
}
BOOLEAN search(const BD_ADDR a, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *cb) {
  // Saved even when search_starts makes the call fail, so search_done would still reach it.
  search_cb = cb;
  rec("SDP_ServiceSearchRequest " + kit::hex(a, BD_ADDR_LEN, ""));
  return jv_rig->search_starts;
}
BOOLEAN cancel(tSDP_DISCOVERY_DB *) {
  rec("SDP_CancelServiceSearch");
  return jv_rig->cancel_ok;
}
// Returns the first match from the start of the list. The start record is ignored, so repeating a
// lookup gives the same record.
tSDP_DISC_REC *find_service(tSDP_DISCOVERY_DB *, UINT16 uuid, tSDP_DISC_REC *) {
  for (size_t i = 0; i < rec_nodes.size(); ++i)
    if (rec_uuids[i] == uuid) return &rec_nodes[i];
  return nullptr;
}
// The event callback passed in is not kept, because gap_event calls the module's callbacks
// directly. cfg must not be null, as its MTU is logged.
UINT16 gap_open(const char *name, UINT8 id, BOOLEAN server, const BD_ADDR, UINT16 psm, const tL2CAP_CFG_INFO *cfg,
                UINT16 sec, UINT8 mode, tGAP_CONN_CALLBACK *) {
  rec("GAP_ConnOpen '" + std::string(name) + "' " + u(id) + " " + u(server) + " " + u(psm) + " " + u(cfg->mtu) + " " +
      u(sec) + " " + u(mode));
  // A refusal uses up no handle: after handle 0, a refused open followed by a good one gives 1.
  if (jv_rig->gap_refuse) return GAP_INVALID_HANDLE;
  return next_gap++;
}
UINT16 gap_close(UINT16 h) {
  rec("GAP_ConnClose " + u(h));
  return GAP_SUCCESS;
}
UINT16 gap_read(UINT16 h, UINT8 *p, UINT16 max, UINT16 *p_len) {
  // Held by reference so that the pops below drain the rig's own queue.
  auto &q = jv_rig->gap_rx[h];
  *p_len = 0;
  if (q.empty()) return GAP_NO_DATA_AVAIL;
  // With 5 bytes queued and a max of 3, successive reads give 3 bytes, 2 bytes, then
  // GAP_NO_DATA_AVAIL. A null p still consumes and counts the bytes, which discards them.
  while (!q.empty() && *p_len < max) {
    if (p != nullptr) p[*p_len] = q.front();
    q.pop_front();
    ++*p_len;
  }
  return GAP_SUCCESS;
}
UINT16 gap_write(UINT16 h, const UINT8 *, UINT16 len, UINT16 *p_len) {
  // The whole length is reported as written; the log keeps the length but not the bytes.
  rec("GAP_ConnWriteData " + u(h) + " " + u(len));
  *p_len = len;
  return GAP_SUCCESS;
}
UINT16 gap_rx_queue(UINT16 h, UINT32 *p) {
  *p = static_cast<UINT32>(jv_rig->gap_rx[h].size());
  return GAP_SUCCESS;
}
// The cast only satisfies the table's signature. The address is a const object, so callers must
// not write through the pointer.
UINT8 *gap_addr(UINT16) { return const_cast<UINT8 *>(kGapPeer); }
UINT16 gap_mtu(UINT16) { return 672; }
UINT16 alloc_psm() { return 0x1001; }

const tBTA_JV_OPS kOps = {alloc_scn, free_scn,    set_sec,   sec_clr,      create_record, delete_record,
                          add_attr,  del_attr,    read_record, init_db,    search,        cancel,
                          find_service, gap_open, gap_close, gap_read,     gap_write,     gap_rx_queue,
                          gap_addr,  gap_mtu,     alloc_psm};

int co_rfc_data(UINT32 h, UINT8 *p, UINT16 len) {
  rec("co_rfc_data " + u(h) + " " + u(len));
  // The bytes are copied, so a test can inspect them after the caller's buffer is gone; the call
  // list gets only the length.
  jv_rig->co_data.emplace_back(p, p + len);
  return 0;
}
const tBTA_JV_CO_SEAM kSeam = {co_rfc_data};

std::string name_of(tBTA_JV_EVT e) {
  std::string s = e <= BTA_JV_MAX_EVT ? jv_evt[e] : "?";
  // Drops 7 characters in front and, on the next line, 4 at the end: "BTA_JV_ENABLE_EVT" becomes
  // "ENABLE".
  s = s.substr(7);                // "BTA_JV_"
  return s.substr(0, s.size() - 4);  // "_EVT"
}

// Each case must read the member that its event fills in. Several events share one, such as
// create_rec for the record and attribute events.
void record_event(tBTA_JV_EVT e, tBTA_JV *p) {
  std::string s = name_of(e);
  switch (e) {
    case BTA_JV_ENABLE_EVT:
    case BTA_JV_DISCOVERY_COMP_EVT:
    case BTA_JV_CANCEL_DISCVRY_EVT: s += " " + u(p->status); break;
    case BTA_JV_GET_SCN_EVT: s += " " + u(p->scn); break;
    case BTA_JV_SERVICES_LEN_EVT: s += " num=" + std::to_string(p->services_len.num); break;
    case BTA_JV_SERVICE_SEL_EVT:
      s += " " + kit::hex(p->service_sel.bd_addr, BD_ADDR_LEN, "") + " len=" + u(p->service_sel.service_len);
      break;
    case BTA_JV_CREATE_RECORD_EVT:
    case BTA_JV_UPDATE_RECORD_EVT:
    case BTA_JV_ADD_ATTR_EVT:
    case BTA_JV_DELETE_ATTR_EVT: s += " " + u(p->create_rec.status) + " h" + u(p->create_rec.handle); break;
    case BTA_JV_L2CAP_OPEN_EVT: s += " " + u(p->l2c_open.status) + " h" + u(p->l2c_open.handle) + " mtu" +
                                     std::to_string(p->l2c_open.tx_mtu); break;
    case BTA_JV_L2CAP_CLOSE_EVT:
      s += " " + u(p->l2c_close.status) + " h" + u(p->l2c_close.handle) + " async" + u(p->l2c_close.async);
      break;
    case BTA_JV_L2CAP_START_EVT:
    case BTA_JV_L2CAP_CL_INIT_EVT:
      s += " " + u(p->l2c_start.status) + " h" + u(p->l2c_start.handle) + " id" + u(p->l2c_start.sec_id);
      break;
    case BTA_JV_L2CAP_DATA_IND_EVT:
    case BTA_JV_RFCOMM_DATA_IND_EVT: s += " h" + u(p->data_ind.handle); break;
    case BTA_JV_L2CAP_CONG_EVT:
    case BTA_JV_RFCOMM_CONG_EVT: s += " h" + u(p->l2c_cong.handle) + " cong" + u(p->l2c_cong.cong); break;
    // The RFCOMM read goes through the L2CAP member, as the RFCOMM write and congestion events do,
    // so this relies on both kinds keeping these fields in the same layout.
    case BTA_JV_L2CAP_READ_EVT:
    case BTA_JV_L2CAP_RECEIVE_EVT:
    case BTA_JV_RFCOMM_READ_EVT:
      s += " " + u(p->l2c_read.status) + " h" + u(p->l2c_read.handle) + " r" + u(p->l2c_read.req_id) + " len" +
           u(p->l2c_read.len);
      break;
    case BTA_JV_L2CAP_WRITE_EVT:
    case BTA_JV_RFCOMM_WRITE_EVT:
      s += " " + u(p->l2c_write.status) + " h" + u(p->l2c_write.handle) + " len" + u(p->l2c_write.len) + " cong" +
           u(p->l2c_write.cong);
      break;
    case BTA_JV_RFCOMM_OPEN_EVT:
      s += " " + u(p->rfc_open.status) + " h" + u(p->rfc_open.handle) + " " +
           kit::hex(p->rfc_open.rem_bda, BD_ADDR_LEN, "");
      break;
    case BTA_JV_RFCOMM_CLOSE_EVT:
      s += " " + u(p->rfc_close.status) + " code" + u(p->rfc_close.port_status) + " h" + u(p->rfc_close.handle) +
           " async" + u(p->rfc_close.async);
      break;
    case BTA_JV_RFCOMM_START_EVT:
    case BTA_JV_RFCOMM_CL_INIT_EVT:
      s += " " + u(p->rfc_start.status) + " h" + u(p->rfc_start.handle) + " id" + u(p->rfc_start.sec_id);
      // The one case that writes to the event: the test's use_co choice goes back to the module
      // through the event data.
      p->rfc_start.use_co = jv_rig->use_co;
      break;
    // Events without a case are recorded by name alone.
    default: break;
  }
  jv_rig->events.push_back(s);
}

}  // namespace

JvRig::JvRig() {
  jv_rig = this;
  // The control block and the configured database are globals that outlast a rig, so both are
  // cleared to keep one test's state out of the next.
  std::memset(&bta_jv_cb, 0, sizeof(bta_jv_cb));
  std::memset(p_bta_jv_cfg->p_sdp_db, 0, sizeof(tSDP_DISCOVERY_DB));
  search_cb = nullptr;
  rec_nodes.clear();
  rec_uuids.clear();
  next_gap = 0;
  bta_jv_set_ops(&kOps);
  bta_jv_co_set_seam(&kSeam);
}

JvRig::~JvRig() {
  // A test may end with the module registered or not, so this checks first; a registration left
  // behind would carry over into the next test.
  if (bta_sys_is_register(BTA_ID_JV)) bta_sys_deregister(BTA_ID_JV);
  std::memset(&bta_jv_cb, 0, sizeof(bta_jv_cb));
  std::memset(p_bta_jv_cfg->p_sdp_db, 0, sizeof(tSDP_DISCOVERY_DB));
  bta_jv_set_ops(nullptr);
  bta_jv_co_set_seam(nullptr);
  rec_nodes.clear();
  jv_rig = nullptr;
}

// Both callbacks feed the same list, so a test sees their events in the order they arrived.
void JvRig::dm_cback(tBTA_JV_EVT event, tBTA_JV *p) { record_event(event, p); }
void JvRig::chan_cback(tBTA_JV_EVT event, tBTA_JV *p) { record_event(event, p); }

void JvRig::enable() {
  BTA_JvEnable(dm_cback);
  rig->settle();
}

void JvRig::lay_results(const std::vector<Result> &results, size_t raw_used_extra) {
  tSDP_DISCOVERY_DB *p_db = p_bta_jv_cfg->p_sdp_db;
  // Sized in full before any links are made: p_next_rec and p_first_rec point into the vector, and
  // growing it later could move the nodes.
  rec_nodes.assign(results.size(), tSDP_DISC_REC{});
  rec_uuids.clear();
  size_t used = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    rec_uuids.push_back(results[i].uuid);
    // Only the last address byte is set, so the first two results differ as 1 and 2 there and can
    // be told apart in the event text.
    rec_nodes[i].remote_bd_addr[5] = static_cast<UINT8>(i + 1);
    if (i + 1 < results.size()) rec_nodes[i].p_next_rec = &rec_nodes[i + 1];
    const auto &e = results[i].element;
    if (used + e.size() > p_db->raw_size) break;
    // Elements are packed back to back: a 4-byte and a 5-byte one land at offsets 0 and 4 and
    // leave used at 9.
    std::memcpy(p_db->raw_data + used, e.data(), e.size());
    used += e.size();
  }
  p_db->p_first_rec = rec_nodes.empty() ? nullptr : rec_nodes.data();
  // The extra count claims bytes that were never written here: 9 stored with an extra of 3 reports
  // 12, and the last 3 are whatever the buffer held.
  p_db->raw_used = static_cast<UINT32>(used + raw_used_extra);
}

void JvRig::search_done(UINT16 status) {
  rig->on_btu([&] {
    // The callback is not cleared, so a second search_done calls it again; before any search
    // nothing happens.
    if (search_cb != nullptr) search_cb(status);
  });
}

void JvRig::gap_event(UINT16 handle, UINT16 event, bool server) {
  // The caller picks the side, as nothing here checks how the handle was opened or whether it
  // exists.
  rig->on_btu([&] { (server ? bta_jv_l2cap_server_cback : bta_jv_l2cap_client_cback)(handle, event); });
}

}  // namespace bta_rig
