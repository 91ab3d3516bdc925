/*
 * Plays the core stack and the remote peer for the audio gateway module. Module calls are logged
 * in rig->calls, so a Rig must be alive, while application events and call-outs go to ag->events.
 * The search, SCO and eSCO fakes keep the callbacks they are given, and sdp_done, sco_up, sco_down
 * and sco_request later fire them on the BTU task. Reading of records is not faked: the database
 * is set up and searched by the real SDP functions, over attributes that sdp_done stores.
 */
#include "bta_rig_ag.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "kit_hex.h"
#include "sdp_int.h"

namespace bta_rig {

AgFakes *ag = nullptr;

namespace {
// Formats with fewer conversions ignore the spare arguments; a line with a seventh value is joined
// from two calls. Text beyond 159 characters is cut.
std::string f(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0,
              unsigned g = 0) {
  char s[160];
  std::snprintf(s, sizeof(s), fmt, a, b, c, d, e, g);
  return s;
}
void rec(std::string s) { rig->calls.push_back(std::move(s)); }

UINT32 create_record() {
  const UINT32 h = ag->next_record++;
  // The bare index creates an empty entry, so delete_record finds the handle even if no attribute
  // was ever added.
  ag->records[h];
  rec(f("SDP_CreateRecord 0x%X", h));
  return h;
}
BOOLEAN delete_record(UINT32 h) {
  rec(f("SDP_DeleteRecord 0x%X", h));
  return ag->records.erase(h) != 0;
}
BOOLEAN add_attribute(UINT32 h, UINT16 id, UINT8 type, UINT32 len, const UINT8 *p) {
  // Stored even when record_ok makes the call fail, so a test can see what was tried. A second add
  // of the same id replaces the first.
  ag->records[h][id] = f("type=%u ", type) + kit::hex(p, len);
  return ag->record_ok;
}
BOOLEAN add_class(UINT32 h, UINT16 num, const UINT16 *p) {
  std::string s;
  for (UINT16 i = 0; i < num; ++i) s += f(i ? " 0x%04X" : "0x%04X", p[i]);
  // Filed under the id SDP gives the class list, so tests look it up like any attribute;
  // add_protocol and add_profile do the same with 0x0004 and 0x0009.
  ag->records[h][0x0001] = s;
  return ag->record_ok;
}
BOOLEAN add_profile(UINT32 h, UINT16 uuid, UINT16 version) {
  ag->records[h][0x0009] = f("0x%04X 0x%04X", uuid, version);
  return ag->record_ok;
}
BOOLEAN add_protocol(UINT32 h, UINT16 num, const tSDP_PROTOCOL_ELEM *p) {
  std::string s;
  for (UINT16 i = 0; i < num; ++i) {
    // Parameters follow their protocol after colons: 0x0100 without any, then 0x0003 with channel
    // 2, gives "0x0100 0x0003:2".
    s += f(i ? " 0x%04X" : "0x%04X", p[i].protocol_uuid);
    for (UINT16 j = 0; j < p[i].num_params; ++j) s += f(":%u", p[i].params[j]);
  }
  ag->records[h][0x0004] = s;
  return ag->record_ok;
}
BOOLEAN add_uuid_seq(UINT32 h, UINT16 id, UINT16 num, const UINT16 *p) {
  std::string s;
  for (UINT16 i = 0; i < num; ++i) s += f(i ? " 0x%04X" : "0x%04X", p[i]);
  ag->records[h][id] = s;
  return ag->record_ok;
}
BOOLEAN init_db(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuids, UINT16 num_attr,
                const UINT16 *p_attrs) {
  std::string s = "SDP_InitDiscoveryDb";
  for (UINT16 i = 0; i < num_uuid; ++i) s += f(" uuid=0x%04X", p_uuids[i].uu.uuid16);
  s += " attrs=";
  for (UINT16 i = 0; i < num_attr; ++i) s += f(i ? ",0x%04X" : "0x%04X", p_attrs[i]);
  rec(s);
  // The real set-up has to run, because the real find functions in kOps later read this database.
  return SDP_InitDiscoveryDb(p_db, len, num_uuid, p_uuids, num_attr, p_attrs);
}
BOOLEAN search(const BD_ADDR bd, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  rec("SDP_ServiceSearchAttributeRequest " + kit::hex(bd, 6));
  ag->sdp_cb = p_cb;
  ag->sdp_db = p_db;
  return ag->search_ok;
}
BOOLEAN cancel(tSDP_DISCOVERY_DB *) {
  rec("SDP_CancelServiceSearch");
  // With the callback gone a later sdp_done does nothing, so a cancelled search neither reports
  // nor touches its database.
  ag->sdp_cb = nullptr;
  ag->sdp_db = nullptr;
  return TRUE;
}
void add_uuid(UINT16 u) { rec(f("bta_sys_add_uuid 0x%04X", u)); }
void remove_uuid(UINT16 u) { rec(f("bta_sys_remove_uuid 0x%04X", u)); }
UINT8 allocate_scn() {
  rec(f("BTM_AllocateSCN %u", ag->next_scn));
  return ag->next_scn++;
}
BOOLEAN free_scn(UINT8 scn) {
  rec(f("BTM_FreeSCN %u", scn));
  return TRUE;
}
BOOLEAN set_security(BOOLEAN orig, const char *, UINT8 id, UINT16 level, UINT16 psm, UINT32 proto, UINT32 chan) {
  rec(f("BTM_SetSecurityLevel orig=%u id=%u mask=0x%02X psm=%u proto=%u scn=%u", orig, id, level, psm, proto, chan));
  return TRUE;
}
UINT8 sec_clr(UINT8 id) {
  rec(f("BTM_SecClrService %u", id));
  return 1;
}
tBTM_STATUS create_sco(const BD_ADDR, BOOLEAN orig, UINT16 pkt, UINT16 *p_idx, tBTM_SCO_CB *conn, tBTM_SCO_CB *disc) {
  // An index is handed out only for a started request; otherwise *p_idx is left alone and the log
  // shows 65535. Requests with orig false are noted as listening, which remove_sco depends on.
  if (ag->create_result == BTM_CMD_STARTED) {
    *p_idx = ag->next_sco++;
    if (!orig) ag->listening.insert(*p_idx);
  }
  rec(f("BTM_CreateSco orig=%u pkt=0x%04X -> %u idx=%u", orig, pkt, ag->create_result,
        ag->create_result == BTM_CMD_STARTED ? *p_idx : 0xFFFF));
  // One pair is kept for all indexes, so sco_up and sco_down use the callbacks of the latest call.
  ag->conn_cb = conn;
  ag->disc_cb = disc;
  return ag->create_result;
}
tBTM_STATUS remove_sco(UINT16 idx) {
  rec(f("BTM_RemoveSco %u", idx));
  // A listening registration without a link goes at once, as the core stack does.
  if (ag->listening.erase(idx) != 0) return BTM_SUCCESS;
  // Reached once sco_up or sco_request has taken the index off the listening set, or for a link
  // the module originated. With the default answer, the test reports the end through sco_down.
  return ag->remove_result;
}
tBTM_STATUS set_esco_mode(UINT8 mode, const tBTM_ESCO_PARAMS *p) {
  rec(f("BTM_SetEScoMode %u %u %u %u 0x%04X 0x%04X", mode, p->tx_bw, p->rx_bw, p->max_latency, p->voice_contfmt,
        p->packet_types) +
      f(" %u", p->retrans_effort));
  return BTM_SUCCESS;
}
tBTM_STATUS reg_esco(UINT16 idx, tBTM_ESCO_CBACK *cb) {
  ag->esco_cb = cb;
  rec(f("BTM_RegForEScoEvts %u", idx));
  return BTM_SUCCESS;
}
void esco_rsp(UINT16 idx, UINT8 status, const tBTM_ESCO_PARAMS *p) {
  std::string s = f("BTM_EScoConnRsp %u 0x%02X", idx, status);
  // Parameters may be absent, and the line then ends after the status.
  if (p != nullptr) {
    s += f(" %u %u %u 0x%04X 0x%04X", p->tx_bw, p->rx_bw, p->max_latency, p->voice_contfmt, p->packet_types) +
         f(" %u", p->retrans_effort);
  }
  rec(s);
}
UINT8 *read_sco_addr(UINT16 idx) {
  // Known only after a sco_request for this index. The pointer leads into the map's own storage
  // and holds until another request replaces that entry.
  auto it = ag->sco_peer.find(idx);
  return it != ag->sco_peer.end() ? it->second.data() : nullptr;
}

// Filled by position, so the order must follow the struct. The four SDP_Find entries are the real
// functions.
const tBTA_AG_OPS kOps = {create_record, delete_record, add_attribute,      add_class,     add_profile,
                          add_protocol,  add_uuid_seq,  init_db,            search,        cancel, SDP_FindServiceInDb,
                          SDP_FindProtocolListElemInRec, SDP_FindProfileVersionInRec, SDP_FindAttributeInRec,
                          add_uuid,      remove_uuid,   allocate_scn,       free_scn,      set_security,
                          sec_clr,       create_sco,    remove_sco,         set_esco_mode, reg_esco,
                          esco_rsp,      read_sco_addr};

void ev(std::string s) { ag->events.push_back(std::move(s)); }
void co_init() { ev("co_init"); }
void co_open(UINT16 h, UINT8 s) { ev(f("co_data_open h=%u svc=%u", h, s)); }
void co_close(UINT16 h) { ev(f("co_data_close h=%u", h)); }
void co_audio(UINT16 h, UINT8, UINT8 st) { ev(f("co_audio h=%u st=%u", h, st)); }
// The length bounds the text; no terminating zero is needed.
void co_tx(UINT16 h, UINT8 *p, UINT16 len) { ev(f("co_tx_write h=%u ", h) + std::string(reinterpret_cast<char *>(p), len)); }
const tBTA_AG_CO_OPS kCoOps = {co_init, co_open, co_close, co_audio, co_tx};

// Storage for the records the fake search hands to the database (the database keeps only
// their attributes).
std::deque<tSDP_DISC_REC> disc_recs;
}  // namespace

AgFakes::AgFakes() {
  ag = this;
  bta_ag_set_ops(&kOps);
  bta_ag_co_set_ops(&kCoOps);
}

AgFakes::~AgFakes() {
  bta_ag_set_ops(nullptr);
  bta_ag_co_set_ops(nullptr);
  // Databases filled by sdp_done link to these records, so the module must be done with them by
  // now.
  disc_recs.clear();
  ag = nullptr;
}

std::vector<std::string> AgFakes::take_events() {
  std::vector<std::string> v;
  v.swap(events);
  return v;
}

void AgFakes::cback(tBTA_AG_EVT event, tBTA_AG *p) {
  // Events that arrive after the fakes are gone are dropped.
  if (ag == nullptr) return;
  // Handle 0 stands for an event without data. The register, open, conn and default cases read p
  // further and need it set.
  const unsigned h = p != nullptr ? p->hdr.handle : 0;
  switch (event) {
    case BTA_AG_ENABLE_EVT: ev("enable"); break;
    case BTA_AG_REGISTER_EVT: ev(f("register h=%u app=%u", h, p->hdr.app_id)); break;
    case BTA_AG_OPEN_EVT:
      ev(f("open h=%u svc=%u st=%u ", h, p->open.service_id, p->open.status) + kit::hex(p->open.bd_addr, 6));
      break;
    case BTA_AG_CLOSE_EVT: ev(f("close h=%u", h)); break;
    case BTA_AG_CONN_EVT: ev(f("conn h=%u feat=%u", h, p->conn.peer_feat)); break;
    case BTA_AG_AUDIO_OPEN_EVT: ev(f("audio_open h=%u", h)); break;
    case BTA_AG_AUDIO_CLOSE_EVT: ev(f("audio_close h=%u", h)); break;
    default:
      ev(f("at h=%u evt=%u num=%u idx=%u str=", h, event, p->val.num, p->val.idx) + p->val.str);
      break;
  }
}

void AgFakes::sdp_done(UINT16 status) {
  tSDP_DISCOVERY_DB *db = sdp_db;
  // No search is running, or it was cancelled: nothing is stored or reported.
  if (sdp_cb == nullptr) return;
  for (const auto &r : peer_records) {
    if (db == nullptr) break;
    // Growing a deque at its end leaves earlier elements in place, so the links already made
    // between records stay valid.
    disc_recs.emplace_back();
    tSDP_DISC_REC *p_rec = &disc_recs.back();
    *p_rec = tSDP_DISC_REC{};
    // Walks to the end of the list, so the records keep the order of peer_records.
    tSDP_DISC_REC **pp = &db->p_first_rec;
    while (*pp != nullptr) pp = &(*pp)->p_next_rec;
    *pp = p_rec;
    const UINT8 *p = r.data();
    const UINT8 *end = p + r.size();
    // Each turn takes a three-byte id element, such as 09 00 04 for id 4, and add_attr moves p
    // past the value. A null from it, or anything but an id element, ends the record.
    while (p != nullptr && end - p >= 3 && p[0] == 0x09) {
      const UINT16 id = static_cast<UINT16>((p[1] << 8) | p[2]);
      p = add_attr(p + 3, end, db, p_rec, id, nullptr, 0);
    }
  }
  // Copied out so the fields are clear before the callback runs. It may start a new search, and
  // clearing them afterwards would wipe that one's callback.
  tSDP_DISC_CMPL_CB *cb = sdp_cb;
  // The search is over: the module owns (and may free) the database from here.
  sdp_cb = nullptr;
  sdp_db = nullptr;
  if (cb != nullptr) rig->on_btu([cb, status] { cb(status); });
}

void AgFakes::sco_up(UINT16 idx) {
  // From here on the index counts as a link, so remove_sco gives remove_result for it.
  listening.erase(idx);
  tBTM_SCO_CB *cb = conn_cb;
  if (cb != nullptr) rig->on_btu([cb, idx] { cb(idx); });
}
void AgFakes::sco_down(UINT16 idx) {
  tBTM_SCO_CB *cb = disc_cb;
  if (cb != nullptr) rig->on_btu([cb, idx] { cb(idx); });
}
void AgFakes::sco_request(UINT16 idx, const BD_ADDR peer, UINT8 link_type) {
  listening.erase(idx);
  // Stored before the callback, which may ask read_sco_addr for the peer.
  sco_peer[idx] = std::vector<UINT8>(peer, peer + BD_ADDR_LEN);
  tBTM_ESCO_CBACK *cb = esco_cb;
  if (cb == nullptr) return;
  tBTM_ESCO_EVT_DATA d{};
  d.conn_evt.sco_inx = idx;
  std::memcpy(d.conn_evt.bd_addr, peer, BD_ADDR_LEN);
  d.conn_evt.link_type = link_type;
  // The lambda owns a copy of the event, and mutable lets it pass a non-const pointer to that
  // copy.
  rig->on_btu([cb, d]() mutable { cb(BTM_ESCO_CONN_REQ_EVT, &d); });
}

std::vector<UINT8> ag_peer_record(UINT16 class_uuid, UINT8 scn, UINT16 profile_uuid, UINT16 version,
                                  const std::vector<UINT8> &extra) {
  // The length bytes can be constants because each inserted value has a fixed width: in the
  // protocol list 0x0C covers 5 bytes for the first element and 7 for the one ending in scn.
  std::vector<UINT8> r = {
      0x09, 0x00, 0x01, 0x35, 0x03, 0x19, UINT8(class_uuid >> 8), UINT8(class_uuid),
      0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, scn,
      0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, UINT8(profile_uuid >> 8), UINT8(profile_uuid), 0x09,
      UINT8(version >> 8), UINT8(version)};
  // Appended as given, so it must begin with an id element or sdp_done stops before it.
  for (UINT8 b : extra) r.push_back(b);
  return r;
}

}  // namespace bta_rig
