/*
 * Answers the AV module's calls into its neighbours from the fields of one AvFakes, which a test
 * sets beforehand. The function tables hold plain function pointers, so the fakes are free
 * functions that reach their settings through the global av and their log through rig; both must
 * exist while a fake runs. Stream requests return at once and complete nothing: their callbacks
 * are dropped. The exceptions are the service search and AVDTP registration callbacks, which are
 * stored, and sdp() later fires the first of them. Media packets start in co_packets, leave
 * through the data call-out and end in the write fake.
 */
#include "bta_rig_av.h"

#include <cstdio>
#include <cstring>

#include "kit_hex.h"

namespace bta_rig {

// Set by the constructor and cleared by the destructor. The fakes use it unchecked, so they may
// run only while an AvFakes is alive. Only one may exist at a time, since the first one destroyed
// would clear the pointer for both.
AvFakes *av = nullptr;

namespace {
// Takes up to four values, all passed as unsigned, so a format may use only conversions of that
// type. Surplus arguments are ignored by snprintf, and text beyond 127 characters is cut off.
void rec(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char t[128];
  std::snprintf(t, sizeof(t), fmt, a, b, c, d);
  rig->calls.push_back(t);
}
std::string h16(UINT16 v) {
  char t[8];
  std::snprintf(t, sizeof(t), "%04X", v);
  return t;
}
// A null address is logged as the word "null" instead of being read, so a test can see that none
// was passed.
std::string addr(const BD_ADDR a) { return a != nullptr ? kit::hex(a, BD_ADDR_LEN) : std::string("null"); }
void rec_addr(const char *what, const BD_ADDR a, const std::string &tail = "") {
  rig->calls.push_back(std::string(what) + " " + addr(a) + tail);
}

// ---- AVDTP
UINT16 create_stream(UINT8 *p_handle, const tAVDT_CS *p_cs) {
  rec("AVDT_CreateStream tsep %u psc 0x%x nsc 0x%x mtu %u", p_cs->tsep, p_cs->cfg.psc_mask, p_cs->nsc_mask, p_cs->mtu);
  // The call is already logged, so a refused one shows too. A refusal leaves the handle unwritten
  // and uses up no number: a failure followed by a success on a fresh object still yields handle
  // 1.
  if (av->create_stream_result != AVDT_SUCCESS) return av->create_stream_result;
  *p_handle = av->next_avdt_handle++;
  return AVDT_SUCCESS;
}
UINT16 remove_stream(UINT8 h) {
  rec("AVDT_RemoveStream %u", h);
  return AVDT_SUCCESS;
}
UINT16 connect_req(const BD_ADDR a, UINT8 sec, tAVDT_CTRL_CBACK) {
  rec_addr("AVDT_ConnectReq", a, " sec " + std::to_string(sec));
  return AVDT_SUCCESS;
}
UINT16 disconnect_req(const BD_ADDR a, tAVDT_CTRL_CBACK cb) {
  // Calls made without a callback get their own suffix, which lets a test tell the two forms
  // apart.
  rec_addr("AVDT_DisconnectReq", a, cb == nullptr ? " no cback" : "");
  return AVDT_SUCCESS;
}
UINT16 discover_req(const BD_ADDR a, tAVDT_SEP_INFO *, UINT8 max, tAVDT_CTRL_CBACK) {
  rec_addr("AVDT_DiscoverReq", a, " max " + std::to_string(max));
  return AVDT_SUCCESS;
}
// The configuration buffer is left as it was; only the end point asked about is logged.
UINT16 get_cap_req(const BD_ADDR, UINT8 seid, tAVDT_CFG *, tAVDT_CTRL_CBACK) {
  rec("AVDT_GetCapReq seid %u", seid);
  return AVDT_SUCCESS;
}
UINT16 get_all_cap_req(const BD_ADDR, UINT8 seid, tAVDT_CFG *, tAVDT_CTRL_CBACK) {
  rec("AVDT_GetAllCapReq seid %u", seid);
  return AVDT_SUCCESS;
}
// The line holds the service mask in decimal and the first seven codec bytes in hex. The full
// configuration is copied as well, so a test can check fields that the line leaves out.
UINT16 open_req(UINT8 h, const BD_ADDR, UINT8 seid, tAVDT_CFG *p_cfg) {
  rig->calls.push_back("AVDT_OpenReq " + std::to_string(h) + " seid " + std::to_string(seid) + " psc " +
                       std::to_string(p_cfg->psc_mask) + " codec " + kit::hex(p_cfg->codec_info, 7));
  av->opened.push_back(*p_cfg);
  return AVDT_SUCCESS;
}
UINT16 config_rsp(UINT8 h, UINT8 label, UINT8 err, UINT8 cat) {
  rec("AVDT_ConfigRsp %u label %u err 0x%x cat %u", h, label, err, cat);
  return AVDT_SUCCESS;
}
UINT16 close_req(UINT8 h) {
  rec("AVDT_CloseReq %u", h);
  return AVDT_SUCCESS;
}
// Logs the first handle and the count. The handle is read without looking at n, so the list must
// hold at least one.
UINT16 suspend_req(const UINT8 *p, UINT8 n) {
  rec("AVDT_SuspendReq %u n %u", p[0], n);
  return AVDT_SUCCESS;
}
UINT16 security_req(UINT8 h, UINT8 *, UINT16 len) {
  rec("AVDT_SecurityReq %u len %u", h, len);
  return AVDT_SUCCESS;
}
UINT16 security_rsp(UINT8 h, UINT8 label, UINT8 err, UINT8 *, UINT16 len) {
  rec("AVDT_SecurityRsp %u label %u err 0x%x len %u", h, label, err, len);
  return AVDT_SUCCESS;
}
// Every stream gets the same channel, so the L2CAP lines for it read 0x41. The lookup itself is
// not logged.
UINT16 get_l2cap_channel(UINT8) { return 0x0041; }
// ---- A2DP
tA2D_STATUS add_record(UINT16 uuid, const char *name, const char *, UINT16 features, UINT32 h) {
  rig->calls.push_back("A2D_AddRecord 0x" + h16(uuid) + " \"" + (name ? name : "") + "\" features " +
                       std::to_string(features) + " handle " + std::to_string(h));
  return A2D_SUCCESS;
}
tA2D_STATUS find_service(UINT16 uuid, const BD_ADDR a, tA2D_SDP_DB_PARAMS *p_db, tA2D_FIND_CBACK *cb) {
  std::string attrs;
  // The requested attribute ids are appended in the caller's order, each as four hex digits, so
  // reordering them in the module changes the expected line.
  for (UINT16 i = 0; i < p_db->num_attr; ++i) attrs += " 0x" + h16(p_db->p_attrs[i]);
  rig->calls.push_back("A2D_FindService 0x" + h16(uuid) + " " + addr(a) + " db " +
                       std::to_string(p_db->db_len) + attrs);
  // Stored whatever find_result says, so a later sdp() call reaches the callback of the latest
  // search.
  av->sdp_cb = cb;
  return av->find_result;
}
// ---- AVRCP
UINT16 avrc_open(UINT8 *p_handle, const tAVRC_CONN_CB *p_ccb, const BD_ADDR) {
  rec("AVRC_Open role %u control 0x%x", p_ccb->conn, p_ccb->control);
  // Works like stream creation: on failure no handle is written and the counter stays put.
  if (av->avrc_open_result != AVRC_SUCCESS) return av->avrc_open_result;
  *p_handle = av->next_rc_handle++;
  return AVRC_SUCCESS;
}
UINT16 avrc_close(UINT8 h) {
  rec("AVRC_Close %u", h);
  return AVRC_SUCCESS;
}
// ---- L2CAP
BOOLEAN set_flush_timeout(const BD_ADDR, UINT16 t) {
  rec("L2CA_SetFlushTimeout %u", t);
  return TRUE;
}
UINT8 set_desire_role(UINT8 r) {
  rec("L2CA_SetDesireRole 0x%x", r);
  return TRUE;
}
BOOLEAN set_tx_priority(UINT16 cid, UINT8 p) {
  rec("L2CA_SetTxPriority 0x%x %u", cid, p);
  return TRUE;
}
BOOLEAN set_flushability(UINT16 cid, BOOLEAN f) {
  rec("L2CA_SetChnlFlushability 0x%x %u", cid, f);
  return TRUE;
}
UINT16 flush_channel(UINT16 cid, UINT16 n) {
  rec("L2CA_FlushChannel 0x%x %u", cid, n);
  // A count of 0 is a query and gets l2c_held. Other counts answer 0 and do not lower l2c_held, so
  // a test that models a flush must change the field itself.
  return n == 0 ? av->l2c_held : 0;
}
// ---- Device manager
UINT8 get_role(const BD_ADDR a, UINT8 *p_role) {
  *p_role = av->role;
  // The role has been written by now, even for a peer reported as unknown. With role_peer null,
  // all peers get role_status; otherwise the pointer must stay valid, as the address is compared
  // on each call.
  if (av->role_peer != nullptr && std::memcmp(a, av->role_peer, BD_ADDR_LEN) != 0) return 7;  // unknown address
  return av->role_status;
}
UINT8 switch_role(const BD_ADDR a, UINT8 r) {
  rec_addr("BTM_SwitchRole", a, " " + std::to_string(r));
  // av->role stays unchanged, so a role read after the switch gives the old value until the test
  // sets a new one.
  return av->switch_result;
}
const UINT8 *remote_features(const BD_ADDR) { return av->remote_features; }
// ---- SDP
UINT32 create_record() {
  rec("SDP_CreateRecord");
  // This function sits in both tables, so the AV module and the shared registration draw handles
  // from one sequence: 0x10001, then 0x10002.
  return av->next_sdp_handle++;
}
BOOLEAN delete_record(UINT32 h) {
  rec("SDP_DeleteRecord %u", h);
  return TRUE;
}
BOOLEAN add_attribute(UINT32 h, UINT16 id, UINT8, UINT32 len, const UINT8 *p) {
  rig->calls.push_back("SDP_AddAttribute " + std::to_string(h) + " 0x" + h16(id) + " " + kit::hex(p, len));
  return TRUE;
}
UINT16 avrc_add_record(UINT16 uuid, const char *name, const char *, UINT16 cat, UINT32 h) {
  rig->calls.push_back("AVRC_AddRecord 0x" + h16(uuid) + " \"" + (name ? name : "") + "\" cat " +
                       std::to_string(cat) + " handle " + std::to_string(h));
  return 0;
}
// ---- Shared registration's layers
void avdt_register(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK cb) {
  rec("AVDT_Register mtu %u ret %u sig %u idle %u", p_reg->ctrl_mtu, p_reg->ret_tout, p_reg->sig_tout,
      p_reg->idle_tout);
  // Deregistering does not clear this, so the pointer outlives the registration.
  av->avdt_cb = cb;
}
void avdt_deregister() { rec("AVDT_Deregister"); }
void avct_register(UINT16 mtu, UINT16 br, UINT8 sec) { rec("AVCT_Register %u %u sec %u", mtu, br, sec); }
void avct_deregister() { rec("AVCT_Deregister"); }

// ---- Streaming
UINT16 start_req(const UINT8 *p_h, UINT8 n) {
  // An empty handle list is logged as handle 0 with n 0, without reading the list.
  rec("AVDT_StartReq %u n %u", n ? p_h[0] : 0, n);
  return AVDT_SUCCESS;
}
UINT16 write_req(UINT8 h, BT_HDR *p_pkt, UINT32 ts, UINT8 m_pt) {
  rec("AVDT_WriteReq %u ts %u pt 0x%x len %u", h, ts, m_pt, p_pkt->len);
  // The address is stored only as an identity and must not be followed, because the next line
  // frees the buffer. A later packet may reuse the same memory, so equal entries need not mean the
  // same packet.
  av->written.push_back(p_pkt);
  GKI_freebuf(p_pkt);
  // Even an error answer comes after the packet is freed, so the caller must not free or resend
  // it.
  return av->write_result;
}
BOOLEAN set_acl_priority(const BD_ADDR a, UINT8 pri) {
  rec_addr("L2CA_SetAclPriority", a, " " + std::to_string(pri));
  return TRUE;
}
UINT16 reconfig_req(UINT8 h, tAVDT_CFG *p_cfg) {
  rig->calls.push_back("AVDT_ReconfigReq " + std::to_string(h) + " codec " + kit::hex(p_cfg->codec_info, 7));
  av->reconfigured.push_back(*p_cfg);
  return AVDT_SUCCESS;
}
void audio_drop(tBTA_AV_HNDL h) { rec("co drop 0x%x", h); }
// The entries are matched by position, so their order must follow the struct. Some neighbours
// share a signature, such as get_cap_req and get_all_cap_req, and swapping them would still
// compile.
constexpr tBTA_AV_OPS kOps = {
    create_stream, remove_stream, connect_req, disconnect_req, discover_req, get_cap_req, get_all_cap_req,
    open_req, config_rsp, close_req, suspend_req, security_req, security_rsp, get_l2cap_channel, add_record,
    find_service, avrc_open, avrc_close, set_flush_timeout, set_desire_role, set_tx_priority, set_flushability,
    flush_channel, get_role, switch_role, remote_features, create_record, delete_record, start_req, write_req,
    set_acl_priority, reconfig_req, audio_drop,
};
constexpr tBTA_AR_OPS kArOps = {avdt_register, avdt_deregister, avct_register, avct_deregister,
                                create_record, delete_record,   add_attribute, avrc_add_record};

// ---- Call-outs
BOOLEAN co_init(UINT8 *p_type, UINT8 *p_info, UINT8 *p_num_protect, UINT8 *, UINT8 index) {
  rec("co init %u", index);
  // Refusing index 1 ends the list of end points after one. On refusal the outputs are left
  // untouched.
  if (!av->co_init_ok || index != 0) return FALSE;
  *p_type = A2D_MEDIA_CT_SBC;
  std::memcpy(p_info, av->co_codec, AVDT_CODEC_SIZE);
  *p_num_protect = 0;
  return TRUE;
}
void co_disc_res(tBTA_AV_HNDL h, UINT8 n, UINT8 snk, const BD_ADDR) { rec("co disc_res 0x%x %u %u", h, n, snk); }
UINT8 co_getcfg(tBTA_AV_HNDL h, UINT8 type, UINT8 *p_info, UINT8 *, UINT8 seid, UINT8 *, UINT8 *) {
  rec("co getcfg 0x%x type %u seid %u", h, type, seid);
  // Seven bytes cover the leading length byte, 6 by default, and the six bytes it counts. When the
  // answer is a failure, p_info keeps what the caller put there.
  if (av->getcfg_result == 0) std::memcpy(p_info, av->co_codec, 7);
  return av->getcfg_result;
}
void co_setcfg(tBTA_AV_HNDL h, UINT8 type, const UINT8 *p_info, UINT8 seid, const BD_ADDR, UINT8, const UINT8 *) {
  rig->calls.push_back("co setcfg " + std::to_string(h) + " type " + std::to_string(type) + " seid " +
                       std::to_string(seid) + " " + kit::hex(p_info, 7));
}
void co_open(tBTA_AV_HNDL h, UINT8 type, const UINT8 *, UINT16 mtu) { rec("co open 0x%x type %u mtu %u", h, type, mtu); }
void co_close(tBTA_AV_HNDL h, UINT8, UINT16 mtu) { rec("co close 0x%x mtu %u", h, mtu); }
void co_start(tBTA_AV_HNDL h, UINT8) { rec("co start 0x%x", h); }
void co_stop(tBTA_AV_HNDL h, UINT8) { rec("co stop 0x%x", h); }
BT_HDR *co_data(UINT8 type, UINT32 *p_len, UINT32 *p_ts) {
  rec("co data type %u", type);
  // With nothing queued, the length and time stamp are not written, so the caller must check the
  // pointer first.
  if (av->co_packets.empty()) return nullptr;
  BT_HDR *p = av->co_packets.front();
  // Taking the packet off the list hands its ownership to the caller; otherwise the destructor
  // would free it a second time.
  av->co_packets.erase(av->co_packets.begin());
  *p_len = p->len;
  *p_ts = p->layer_specific;  // the fake's packets carry their time stamp here
  return p;
}
void co_delay(tBTA_AV_HNDL h, UINT16 d) { rec("co delay 0x%x %u", h, d); }
constexpr tBTA_AV_CO_FUNCTS kCos = {co_init,  co_disc_res, co_getcfg, co_setcfg, co_open,
                                    co_close, co_start,    co_stop,   co_data,   co_delay};
}  // namespace

void AvFakes::app_cback(tBTA_AV_EVT event, tBTA_AV *p) {
  char t[160];
  switch (event) {
    case BTA_AV_ENABLE_EVT:
      std::snprintf(t, sizeof(t), "ENABLE_EVT 0x%04x", p->enable.features);
      break;
    case BTA_AV_REGISTER_EVT:
      std::snprintf(t, sizeof(t), "REGISTER_EVT chnl 0x%x hndl 0x%x app %u status %u", p->registr.chnl,
                    p->registr.hndl, p->registr.app_id, p->registr.status);
      break;
    case BTA_AV_OPEN_EVT:
      // The temporary string from addr() lives until the end of the full statement, so its c_str()
      // stays valid throughout the snprintf call.
      std::snprintf(t, sizeof(t), "OPEN_EVT hndl 0x%x %s status %u starting %u edr %u", p->open.hndl,
                    addr(p->open.bd_addr).c_str(), p->open.status, p->open.starting, p->open.edr);
      break;
    case BTA_AV_CLOSE_EVT:
      std::snprintf(t, sizeof(t), "CLOSE_EVT hndl 0x%x", p->close.hndl);
      break;
    case BTA_AV_START_EVT:
      std::snprintf(t, sizeof(t), "START_EVT hndl 0x%x status %u init %u susp %u", p->start.hndl, p->start.status,
                    p->start.initiator, p->start.suspending);
      break;
    // Both events are read through the suspend member, so a stop event must carry its handle,
    // initiator and status in the same layout.
    case BTA_AV_STOP_EVT:
    case BTA_AV_SUSPEND_EVT:
      std::snprintf(t, sizeof(t), "%s hndl 0x%x init %u status %u", event == BTA_AV_STOP_EVT ? "STOP_EVT" : "SUSPEND_EVT",
                    p->suspend.hndl, p->suspend.initiator, p->suspend.status);
      break;
    case BTA_AV_PROTECT_REQ_EVT:
      std::snprintf(t, sizeof(t), "PROTECT_REQ_EVT hndl 0x%x len %u", p->protect_req.hndl, p->protect_req.len);
      break;
    case BTA_AV_PROTECT_RSP_EVT:
      std::snprintf(t, sizeof(t), "PROTECT_RSP_EVT hndl 0x%x len %u err 0x%x", p->protect_rsp.hndl,
                    p->protect_rsp.len, p->protect_rsp.err_code);
      break;
    case BTA_AV_RECONFIG_EVT:
      std::snprintf(t, sizeof(t), "RECONFIG_EVT hndl 0x%x status %u", p->reconfig.hndl, p->reconfig.status);
      break;
    case BTA_AV_PENDING_EVT:
      std::snprintf(t, sizeof(t), "PENDING_EVT %s", addr(p->pend.bd_addr).c_str());
      break;
    case BTA_AV_REJECT_EVT:
      std::snprintf(t, sizeof(t), "REJECT_EVT %s hndl 0x%x", addr(p->reject.bd_addr).c_str(), p->reject.hndl);
      break;
    // Events without a case log only their number, and their data is not looked at.
    default:
      std::snprintf(t, sizeof(t), "EVT %u", event);
      break;
  }
  rig->calls.push_back(t);
}

void AvFakes::sdp(bool found, UINT16 avdt_version) {
  // The lambda captures locals by reference, so it depends on on_btu running it before returning.
  // The service record lives on the stack and is valid only during the callback. A search must
  // have been made first, as sdp_cb is called unchecked.
  rig->on_btu([&] {
    tA2D_SERVICE svc{};
    svc.avdt_version = avdt_version;
    sdp_cb(found, found ? &svc : nullptr);
  });
}

AvFakes::AvFakes() {
  // Set before the tables go in, so the first call through them already finds its settings.
  av = this;
  bta_av_set_ops(&kOps);
  bta_ar_set_ops(&kArOps);
  bta_av_set_co_funcs(&kCos);
}

AvFakes::~AvFakes() {
  // Packets that were never handed out still belong to this object.
  for (BT_HDR *p : co_packets) GKI_freebuf(p);
  // The tables are withdrawn before av is cleared, so the module cannot reach a fake that would
  // use a null pointer.
  bta_av_set_ops(nullptr);
  bta_ar_set_ops(nullptr);
  bta_av_set_co_funcs(nullptr);
  av = nullptr;
}

}  // namespace bta_rig
