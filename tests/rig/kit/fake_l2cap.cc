/*
 * Stands in for L2CAP by installing a table of static operations that reach the one live object
 * through a file-level pointer. Calls from the upper layer append a text line to a shared log and
 * read or update per-channel state keyed by CID. The peer-side methods go the other way: they map
 * CID to PSM to the registered callbacks and invoke them. A PSM must therefore be registered
 * before connections on it work, and a channel must exist before events on it reach the layer.
 */
#include "fake_l2cap.h"

#include <cstdio>
#include <cstring>

#include "gki.h"

namespace kit {

namespace {
// The operations in the table are static and get no object, so they find the live fake here.
FakeL2cap *g_fake = nullptr;

// Takes up to three unsigned values; those the format doesn't use are ignored. A line is cut at 95
// characters.
std::string fmt(const char *f, unsigned a, unsigned b = 0, unsigned c = 0) {
  char s[96];
  std::snprintf(s, sizeof(s), f, a, b, c);
  return s;
}
}  // namespace

// Filled by position, so the order must match the fields of tL2CAP_API_OPS.
const tL2CAP_API_OPS FakeL2cap::kOps = {reg, dereg, conn_req, conn_rsp, cfg_req, cfg_rsp, disc_req, disc_rsp, write};

FakeL2cap::FakeL2cap() {
  // Set before the table is installed, so an operation called through it finds the object. The
  // destructor undoes the two steps in reverse.
  g_fake = this;
  L2CA_SetApiOps(&kOps);
}

FakeL2cap::~FakeL2cap() {
  L2CA_SetApiOps(nullptr);
  g_fake = nullptr;
}

FakeL2cap *FakeL2cap::self() { return g_fake; }

std::vector<std::string> FakeL2cap::take_calls() {
  std::vector<std::string> out;
  // The swap hands over the log and leaves it empty, so each call returns just the lines added
  // since the previous one.
  out.swap(calls_);
  return out;
}

std::vector<std::vector<uint8_t>> FakeL2cap::take_sdus(uint16_t cid) {
  std::vector<std::vector<uint8_t>> out;
  auto it = chans_.find(cid);
  if (it != chans_.end()) out.swap(it->second.sdus);
  return out;
}

const tL2CAP_APPL_INFO *FakeL2cap::app(uint16_t psm) const {
  auto it = regs_.find(psm);
  return it != regs_.end() ? &it->second : nullptr;
}

// Points into the channel's map entry: valid until that channel is erased, and a later ERTM record
// on the same CID overwrites it.
const tL2CAP_ERTM_INFO *FakeL2cap::ertm_info(uint16_t cid) const {
  auto it = chans_.find(cid);
  return it != chans_.end() && it->second.has_ertm ? &it->second.ertm : nullptr;
}

const tL2CAP_CFG_INFO *FakeL2cap::config_req_of(uint16_t cid) const {
  auto it = chans_.find(cid);
  return it != chans_.end() && it->second.has_cfg_req ? &it->second.cfg_req : nullptr;
}

const tL2CAP_CFG_INFO *FakeL2cap::config_rsp_of(uint16_t cid) const {
  auto it = chans_.find(cid);
  return it != chans_.end() && it->second.has_cfg_rsp ? &it->second.cfg_rsp : nullptr;
}

uint16_t FakeL2cap::new_cid(uint16_t psm) {
  uint16_t cid = next_cid_++;
  chans_[cid].psm = psm;
  return cid;
}

// Goes from CID to PSM to registration. Null when the channel is gone or its PSM was deregistered,
// which the peer-side methods use to drop the event.
const tL2CAP_APPL_INFO *FakeL2cap::app_of(uint16_t cid) const {
  auto it = chans_.find(cid);
  return it != chans_.end() ? app(it->second.psm) : nullptr;
}

// ---- The operations the upper layer calls

UINT16 FakeL2cap::reg(UINT16 psm, const tL2CAP_APPL_INFO *p) {
  FakeL2cap *f = self();
  f->calls_.push_back(fmt("register psm=0x%04x", psm));
  if (p == nullptr) return 0;
  // Copies the callback table, so the caller's record needn't outlive the call; registering a PSM
  // again replaces it.
  f->regs_[psm] = *p;
  return psm;
}

void FakeL2cap::dereg(UINT16 psm) {
  FakeL2cap *f = self();
  f->calls_.push_back(fmt("deregister psm=0x%04x", psm));
  // Channels on the PSM stay in chans_, but app_of() now gives null for them, so peer events on
  // them do nothing.
  f->regs_.erase(psm);
}

UINT16 FakeL2cap::conn_req(UINT16 psm, const BD_ADDR, const tL2CAP_ERTM_INFO *e) {
  FakeL2cap *f = self();
  // An unregistered PSM is refused like a scripted refusal. Either way the flag is cleared, so
  // refuse_next_connect() covers one request, and the log shows CID 0.
  if (f->refuse_connect_ || f->app(psm) == nullptr) {
    f->refuse_connect_ = false;
    f->calls_.push_back(fmt("connect psm=0x%04x cid=0x0000", psm));
    return 0;
  }
  uint16_t cid = f->new_cid(psm);
  if (e != nullptr) {
    f->chans_[cid].has_ertm = true;
    f->chans_[cid].ertm = *e;
  }
  f->calls_.push_back(fmt(e != nullptr ? "ertm_connect psm=0x%04x cid=0x%04x" : "connect psm=0x%04x cid=0x%04x", psm, cid));
  return cid;
}

BOOLEAN FakeL2cap::conn_rsp(const BD_ADDR, UINT8 id, UINT16 cid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO *e) {
  FakeL2cap *f = self();
  // Two fmt() calls because there are four values and one call takes three.
  f->calls_.push_back(fmt("connect_rsp cid=0x%04x id=%u result=%u", cid, id, result) + fmt(" status=%u", status));
  // The count() check matters: operator[] on an unknown CID would create a channel.
  if (e != nullptr && f->chans_.count(cid)) {
    f->chans_[cid].has_ertm = true;
    f->chans_[cid].ertm = *e;
  }
  return f->chans_.count(cid) ? TRUE : FALSE;
}

BOOLEAN FakeL2cap::cfg_req(UINT16 cid, tL2CAP_CFG_INFO *c) {
  FakeL2cap *f = self();
  // mtu=0 in the log means that the request carried no MTU option.
  f->calls_.push_back(fmt("config_req cid=0x%04x mtu=%u", cid, c->mtu_present ? c->mtu : 0));
  if (auto it = f->chans_.find(cid); it != f->chans_.end()) {
    it->second.has_cfg_req = true;
    it->second.cfg_req = *c;
  }
  return f->chans_.count(cid) ? TRUE : FALSE;
}

BOOLEAN FakeL2cap::cfg_rsp(UINT16 cid, tL2CAP_CFG_INFO *c) {
  FakeL2cap *f = self();
  // The FCR option's mode is shown when the answer carries one (a mode counter-proposal).
  f->calls_.push_back(fmt("config_rsp cid=0x%04x result=%u", cid, c->result) +
                      (c->fcr_present ? fmt(" fcr_mode=%u", c->fcr.mode) : std::string()));
  if (auto it = f->chans_.find(cid); it != f->chans_.end()) {
    it->second.has_cfg_rsp = true;
    it->second.cfg_rsp = *c;
  }
  return f->chans_.count(cid) ? TRUE : FALSE;
}

BOOLEAN FakeL2cap::disc_req(UINT16 cid) {
  FakeL2cap *f = self();
  f->calls_.push_back(fmt("disconnect_req cid=0x%04x", cid));
  // The channel stays after the request, so disconnect_cfm() can still find its callbacks; that
  // call erases it.
  return f->chans_.count(cid) ? TRUE : FALSE;
}

BOOLEAN FakeL2cap::disc_rsp(UINT16 cid) {
  FakeL2cap *f = self();
  f->calls_.push_back(fmt("disconnect_rsp cid=0x%04x", cid));
  // Erasing here ends a channel whose disconnect_ind() asked for an acknowledgement. A second
  // response for the same CID returns FALSE.
  bool known = f->chans_.erase(cid) > 0;
  return known ? TRUE : FALSE;
}

UINT8 FakeL2cap::write(UINT16 cid, BT_HDR *p, UINT16 flags) {
  FakeL2cap *f = self();
  auto it = f->chans_.find(cid);
  // As the real layer: the buffer is taken on every path.
  if (it == f->chans_.end() || it->second.congested) {
    f->calls_.push_back(fmt("write cid=0x%04x len=%u refused", cid, p->len));
    GKI_freebuf(p);
    return L2CAP_DW_FAILED;
  }
  Chan &c = it->second;
  // Keeps just the payload: len bytes starting at offset, without the headroom before it. It must
  // be copied before the buffer is freed.
  c.sdus.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
  f->calls_.push_back(fmt("write cid=0x%04x len=%u flags=%u", cid, p->len, flags));
  GKI_freebuf(p);
  ++c.in_flight;
  // The SDU that reaches the limit is still accepted. With congest_after(2) the first write
  // returns success, the second is stored and returns congested, and a third is refused until
  // congestion(cid, false).
  if (f->congest_after_ > 0 && c.in_flight >= f->congest_after_) {
    c.congested = true;
    // The flag is already set, so a write made from inside this callback is refused.
    if (f->congest_in_write_) {
      if (const tL2CAP_APPL_INFO *a = f->app_of(cid); a != nullptr && a->pL2CA_CongestionStatus_Cb != nullptr)
        a->pL2CA_CongestionStatus_Cb(cid, TRUE);
    }
    return L2CAP_DW_CONGESTED;
  }
  return L2CAP_DW_SUCCESS;
}

// ---- The peer's side

uint16_t FakeL2cap::peer_connect(uint16_t psm, const BD_ADDR bda, uint8_t id) {
  const tL2CAP_APPL_INFO *a = app(psm);
  if (a == nullptr || a->pL2CA_ConnectInd_Cb == nullptr) return 0;
  // The channel is created before the callback, so the layer can answer from within it with a
  // connect response on this CID. With no connect handler, no CID is used up.
  uint16_t cid = new_cid(psm);
  BD_ADDR copy;
  std::memcpy(copy, bda, BD_ADDR_LEN);
  a->pL2CA_ConnectInd_Cb(copy, cid, psm, id);
  return cid;
}

void FakeL2cap::connect_cfm(uint16_t cid, uint16_t result) {
  if (const tL2CAP_APPL_INFO *a = app_of(cid); a != nullptr && a->pL2CA_ConnectCfm_Cb != nullptr)
    a->pL2CA_ConnectCfm_Cb(cid, result);
}

void FakeL2cap::config_ind(uint16_t cid, const tL2CAP_CFG_INFO &cfg) {
  // The callback takes a non-const pointer, so it gets a local copy and the test's record stays
  // unchanged.
  tL2CAP_CFG_INFO c = cfg;
  if (const tL2CAP_APPL_INFO *a = app_of(cid)) a->pL2CA_ConfigInd_Cb(cid, &c);
}

void FakeL2cap::config_cfm(uint16_t cid, const tL2CAP_CFG_INFO &cfg) {
  tL2CAP_CFG_INFO c = cfg;
  if (const tL2CAP_APPL_INFO *a = app_of(cid)) a->pL2CA_ConfigCfm_Cb(cid, &c);
}

void FakeL2cap::disconnect_ind(uint16_t cid, bool ack_needed) {
  const tL2CAP_APPL_INFO *a = app_of(cid);
  if (a == nullptr) return;
  // The callback is looked up first, since app_of() needs the channel that the next step may
  // erase. Without an acknowledgement the channel is gone before the layer hears of it; with one
  // it lasts until disc_rsp().
  tL2CA_DISCONNECT_IND_CB *cb = a->pL2CA_DisconnectInd_Cb;
  if (!ack_needed) chans_.erase(cid);
  cb(cid, ack_needed ? TRUE : FALSE);
}

void FakeL2cap::disconnect_cfm(uint16_t cid, uint16_t result) {
  const tL2CAP_APPL_INFO *a = app_of(cid);
  if (a == nullptr) return;
  tL2CA_DISCONNECT_CFM_CB *cb = a->pL2CA_DisconnectCfm_Cb;
  // Erased before the callback, so operations the layer calls on this CID from inside it see an
  // unknown channel.
  chans_.erase(cid);
  if (cb != nullptr) cb(cid, result);
}

void FakeL2cap::data(uint16_t cid, const std::vector<uint8_t> &sdu) {
  const tL2CAP_APPL_INFO *a = app_of(cid);
  if (a == nullptr) return;
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
  if (p == nullptr) return;
  p->event = 0;
  p->layer_specific = 0;
  // Leaves L2CAP_MIN_OFFSET bytes of headroom before the payload; the receiver finds the data
  // through offset.
  p->offset = L2CAP_MIN_OFFSET;
  p->len = static_cast<UINT16>(sdu.size());
  if (!sdu.empty()) std::memcpy(p->data + p->offset, sdu.data(), sdu.size());  // an empty SDU has no data()
  a->pL2CA_DataInd_Cb(cid, p);
}

void FakeL2cap::congestion(uint16_t cid, bool congested) {
  auto it = chans_.find(cid);
  if (it == chans_.end()) return;
  it->second.congested = congested;
  // Releasing the channel restarts the count, so the full congest_after_ allowance applies again.
  // State changes before the callback, which lets the layer resume writing from inside it.
  if (!congested) it->second.in_flight = 0;
  if (const tL2CAP_APPL_INFO *a = app_of(cid); a != nullptr && a->pL2CA_CongestionStatus_Cb != nullptr)
    a->pL2CA_CongestionStatus_Cb(cid, congested ? TRUE : FALSE);
}

}  // namespace kit
