/*
 * Runs the gateway module against a peer that exists only as data in DgRig. Connecting, listening
 * and closing pass on to the port layer, while service lookups are answered from the records list
 * and the data call-outs copy their bytes into tx. A search only stores its callback; the test
 * fills records and then calls search_done(), after which the module can walk them through
 * find_service, find_proto and find_attr. The fakes depend on both dg_rig and rig being set.
 */
#include "bta_rig_dg.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "bta_dg_co.h"
#include "bta_dg_int.h"
#include "dun_api.h"
#include "kit_hex.h"
#include "port_ops.h"

namespace bta_rig {

DgRig *dg_rig = nullptr;

namespace {

// Lives outside DgRig, so the constructor clears it to keep a callback from an earlier test from
// being fired.
tSDP_DISC_CMPL_CB *search_cb = nullptr;

void rec(const std::string &s) { rig->calls.push_back(s); }
std::string u(unsigned v) { return std::to_string(v); }
std::string x(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%X", v);
  return b;
}

UINT8 add_record(UINT16 uuid, char *name, UINT8 scn, UINT16, UINT32 h) {
  rec("DUN_AddRecord " + x(uuid) + " '" + name + "' " + u(scn) + " " + x(h));
  return DUN_SUCCESS;
}
UINT8 connect(UINT16 uuid, const BD_ADDR a, UINT8 scn, UINT16 mtu, UINT8, UINT16 *h, tPORT_MGMT_CALLBACK *cb) {
  // FALSE opens the port as a client. Every port error becomes the one code DUN_FAIL, so the
  // module cannot tell them apart.
  return port_api().CreateConnection(uuid, scn, FALSE, mtu, a, h, cb) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}
UINT8 listen(UINT16 uuid, char *, UINT8 scn, UINT16 mtu, UINT8, UINT16 *h, tPORT_MGMT_CALLBACK *cb) {
  // A listening port has no peer yet, so the port call gets an all-zero address.
  static const BD_ADDR any = {0, 0, 0, 0, 0, 0};
  return port_api().CreateConnection(uuid, scn, TRUE, mtu, any, h, cb) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}
UINT8 dun_close(UINT16 h) { return port_api().RemoveConnection(h) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL; }
UINT8 dun_shutdown(UINT16 h) { return port_api().RemoveServer(h) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL; }
UINT32 create_record() { return dg_rig->next_record++; }
BOOLEAN delete_record(UINT32 h) {
  rec("SDP_DeleteRecord " + x(h));
  return TRUE;
}
// Freed channel numbers are not handed out again: allocate, free, allocate gives 3 and then 4.
UINT8 alloc_scn() { return dg_rig->next_scn++; }
BOOLEAN free_scn(UINT8 scn) {
  rec("BTM_FreeSCN " + u(scn));
  return TRUE;
}
UINT8 sec_clr(UINT8 id) {
  rec("BTM_SecClrService " + u(id));
  return 1;
}
BOOLEAN init_db(tSDP_DISCOVERY_DB *, UINT32 len, UINT16, const tSDP_UUID *p_uuid, UINT16 n_attr, const UINT16 *) {
  // Only the first UUID is logged, read in its 16-bit form. The database itself is not
  // initialised, as the lookups never consult it.
  rec("SDP_InitDiscoveryDb " + u(len) + " " + x(p_uuid->uu.uuid16) + " attrs=" + u(n_attr));
  return TRUE;
}
BOOLEAN search(const BD_ADDR a, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *cb) {
  // Stored even when search_starts makes the request fail.
  search_cb = cb;
  rec("SDP_ServiceSearchAttributeRequest " + kit::hex(a, BD_ADDR_LEN, ""));
  return dg_rig->search_starts;
}

// The records as SDP nodes: a record node per entry, its name attribute with the value behind it.
std::vector<tSDP_DISC_REC> rec_nodes;
// Owns the memory behind the attributes handed out by find_attr, which therefore stay valid until
// the rig is destroyed.
std::vector<std::unique_ptr<UINT8[]>> attr_nodes;

tSDP_DISC_REC *find_service(tSDP_DISCOVERY_DB *, UINT16 uuid, tSDP_DISC_REC *start) {
  auto &recs = dg_rig->records;
  // Node i stands for record i. Changing the number of records rebuilds the nodes and invalidates
  // pointers handed out earlier, so the list must not grow or shrink during a walk.
  if (rec_nodes.size() != recs.size()) rec_nodes.assign(recs.size(), tSDP_DISC_REC{});
  // The search resumes after the node passed in: from node 1 it continues at index 2, and from
  // null at 0.
  size_t i = start == nullptr ? 0 : static_cast<size_t>(start - rec_nodes.data()) + 1;
  for (; i < recs.size(); ++i)
    if (recs[i].uuid == uuid) return &rec_nodes[i];
  return nullptr;
}
BOOLEAN find_proto(tSDP_DISC_REC *r, UINT16 layer, tSDP_PROTOCOL_ELEM *e) {
  const auto &d = dg_rig->records[static_cast<size_t>(r - rec_nodes.data())];
  if (layer != UUID_PROTOCOL_RFCOMM || d.scn == 0) return FALSE;
  e->protocol_uuid = layer;
  e->num_params = 1;
  e->params[0] = d.scn;
  return TRUE;
}
tSDP_DISC_ATTR *find_attr(tSDP_DISC_REC *r, UINT16 id) {
  const auto &d = dg_rig->records[static_cast<size_t>(r - rec_nodes.data())];
  if (id != ATTR_ID_SERVICE_NAME || d.name.empty()) return nullptr;
  // Sized exactly, so a read past the stored value shows under the sanitizer.
  const size_t size = offsetof(tSDP_DISC_ATTR, attr_value) + d.name.size();
  // A short name still gets room for the whole struct, so the fixed members can be written through
  // it.
  auto mem = std::make_unique<UINT8[]>(std::max(size, sizeof(tSDP_DISC_ATTR)));
  auto *a = reinterpret_cast<tSDP_DISC_ATTR *>(mem.get());
  a->attr_id = id;
  // The type, 4 for a text string, sits above the length in one field. A five-byte name gives type
  // 4 and length 5. The value has no terminator, so readers must rely on this length.
  a->attr_len_type = static_cast<UINT16>((4u << SDP_DISC_ATTR_TYPE_SHIFT) | d.name.size());
  std::memcpy(mem.get() + offsetof(tSDP_DISC_ATTR, attr_value), d.name.data(), d.name.size());
  attr_nodes.push_back(std::move(mem));
  return a;
}

const tBTA_DG_OPS kOps = {add_record, connect,   listen,      dun_close,   dun_shutdown, create_record,
                          delete_record, alloc_scn, free_scn, sec_clr,     init_db,      search,
                          find_service, find_proto, find_attr};

UINT8 co_init(UINT16 h, UINT8 app) {
  rec("co_init " + u(h) + " " + u(app));
  return dg_rig->data_cfg;
}
void co_open(UINT16 h, UINT8 app, UINT8 svc, UINT16 mtu) {
  rec("co_open " + u(h) + " " + u(app) + " " + u(svc) + " " + u(mtu));
}
void co_close(UINT16 h, UINT8 app) { rec("co_close " + u(h) + " " + u(app)); }
void co_rx_path(UINT16 h, UINT8, UINT16 mtu) { rec("co_rx_path " + u(h) + " " + u(mtu)); }
void co_tx_path(UINT16 h, UINT8) { rec("co_tx_path " + u(h)); }
void co_tx_write(UINT16 h, UINT8, const UINT8 *p, UINT16 len) {
  rec("co_tx_write " + u(h) + " " + u(len));
  dg_rig->tx.emplace_back(p, p + len);
}
void co_tx_writebuf(UINT16 h, UINT8, BT_HDR *p) {
  rec("co_tx_writebuf " + u(h) + " " + u(p->len));
  // The payload begins at offset within the buffer. It is copied before the buffer is freed here,
  // since this call takes ownership.
  dg_rig->tx.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
  GKI_freebuf(p);
}
void co_rx_flow(UINT16 h, UINT8, BOOLEAN on) { rec("co_rx_flow " + u(h) + " " + u(on)); }
void co_control(UINT16 h, UINT8, UINT8 sig, UINT8 val) { rec("co_control " + u(h) + " " + x(sig) + " " + x(val)); }
const tBTA_DG_CO_SEAM kSeam = {co_init,     co_open,        co_close,   co_rx_path, co_tx_path,
                               co_tx_write, co_tx_writebuf, co_rx_flow, co_control};

}  // namespace

DgRig::DgRig() {
  dg_rig = this;
  std::memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
  search_cb = nullptr;
  rec_nodes.clear();
  attr_nodes.clear();
  bta_dg_set_ops(&kOps);
  bta_dg_co_set_seam(&kSeam);
}

DgRig::~DgRig() {
  // A search left unfinished still holds its discovery buffer. It must be freed before the memset
  // wipes the only pointers to it.
  for (auto &s : bta_dg_cb.scb)
    if (s.p_disc != nullptr) GKI_freebuf(s.p_disc);
  std::memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
  bta_dg_set_ops(nullptr);
  bta_dg_co_set_seam(nullptr);
  attr_nodes.clear();
  dg_rig = nullptr;
}

void DgRig::cback(tBTA_DG_EVT event, tBTA_DG *p) {
  static const char *const kNames[] = {"enable", "listen", "opening", "open", "close"};
  // Event values index the name table directly; a value of 5 or more becomes, for example, "evt7".
  std::string s = event < 5 ? kNames[event] : "evt" + u(event);
  // Open has its own data. The other events, apart from enable, are read through the listen
  // member, so they must share its handle and app id layout.
  if (event == BTA_DG_OPEN_EVT)
    s += " h" + u(p->open.handle) + " s" + u(p->open.service) + " a" + u(p->open.app_id) + " " +
         kit::hex(p->open.bd_addr, BD_ADDR_LEN, "");
  else if (event != BTA_DG_ENABLE_EVT)
    s += " h" + u(p->listen.handle) + " a" + u(p->listen.app_id);
  dg_rig->events.push_back(s);
}

void DgRig::enable() {
  BTA_DgEnable(cback);
  rig->settle();
}

void DgRig::search_done(UINT16 status) {
  rig->on_btu([&] {
    // Does nothing if no search was made. The callback is kept afterwards, so a second call
    // reports the same search again.
    if (search_cb != nullptr) search_cb(status);
  });
}

}  // namespace bta_rig
