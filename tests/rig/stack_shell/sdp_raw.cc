// The stack shell's raw SDP peer: it takes over PSM 1's registration from SDP (L2CAP keeps
// one registration per PSM and a second L2CA_Register replaces its callbacks), so a test can
// play a peer's SDP server or client byte for byte against the other shell's real SDP.
//   sdpraw on|off          take PSM 1 over / give it back to SDP
//   sdpraw mtu N           the MTU its channels ask for (672 until set)
//   sdpraw conn ADDR       open a channel to the peer's PSM 1 (incoming ones are accepted)
//   sdpraw send CID HEX    send one PDU as given
//   sdpraw answer HEX      queue an answer: each request received takes the next one, its
//                          transaction id replaced by the request's
//   sdpraw clear           drop the queued answers
//   sdpraw disc CID        close a channel
// Lines: "sdpraw open cid=.. peer_mtu=..", "sdpraw rx cid=.. len=.. pdu=HEX",
// "sdpraw answered cid=.. tid=0x.. left=N", "sdpraw closed cid=..".
#include "sdp_raw.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "btu_run.h"
#include "shell_args.h"
#include "gki.h"
#include "kit_hex.h"
#include "l2c_int.h"

namespace {

SdpShellOut *g_out = nullptr;

constexpr UINT16 kSdpPsm = 1;
// A PDU from the command line fits one buffer with L2CAP's headroom (and a u16 length).
constexpr size_t kMaxPdu = 2048;

using shell::on_btu;

using shell::parse_addr;

// All of this lives on the BTU task.
bool g_active = false;
bool g_had_reg = false;      // SDP had registered PSM 1 when the raw peer took it
tL2CAP_APPL_INFO g_saved{};  // SDP's registration while the raw peer holds PSM 1
UINT16 g_mtu = L2CAP_DEFAULT_MTU;
std::deque<std::vector<UINT8>> g_answers;
std::map<UINT16, UINT8> g_cfg_done;  // bit 0 the peer's accepted, bit 1 ours

void config_req(UINT16 cid) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = TRUE;
  c.mtu = g_mtu;
  L2CA_ConfigReq(cid, &c);
}

void cfg_step(UINT16 cid, UINT8 bit) {
  UINT8 &d = g_cfg_done[cid];
  d |= bit;
  if (d != 3) return;
  tL2CAP_CFG_INFO *ours = nullptr, *peer = nullptr;
  UINT16 ob = 0, pb = 0;
  L2CA_GetCurrentConfig(cid, &ours, &ob, &peer, &pb);
  g_out("sdpraw open cid=0x%04X peer_mtu=%u", cid, peer != nullptr ? peer->mtu : 0);
}

bool send_pdu(UINT16 cid, const std::vector<UINT8> &pdu) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + pdu.size())));
  if (b == nullptr) return false;
  b->offset = L2CAP_MIN_OFFSET;
  b->len = static_cast<UINT16>(pdu.size());
  b->layer_specific = 0;
  if (!pdu.empty()) std::memcpy(b->data + b->offset, pdu.data(), pdu.size());
  return L2CA_DataWrite(cid, b) != L2CAP_DW_FAILED;
}

void connect_ind(BD_ADDR bda, UINT16 cid, UINT16, UINT8 id) {
  g_out("sdpraw connect_ind cid=0x%04X addr=%02X:%02X:%02X:%02X:%02X:%02X", cid, bda[0], bda[1], bda[2], bda[3], bda[4],
        bda[5]);
  L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_OK, 0);
  g_cfg_done[cid] = 0;
  config_req(cid);
}
void connect_cfm(UINT16 cid, UINT16 result) {
  g_out("sdpraw connect_cfm cid=0x%04X result=%u", cid, result);
  if (result != L2CAP_CONN_OK) return;
  g_cfg_done[cid] = 0;
  config_req(cid);
}
void config_ind(UINT16 cid, tL2CAP_CFG_INFO *c) {
  tL2CAP_CFG_INFO r{};
  r.flags = c->flags;
  L2CA_ConfigRsp(cid, &r);
  if (!(c->flags & 1)) cfg_step(cid, 1);
}
void config_cfm(UINT16 cid, tL2CAP_CFG_INFO *c) {
  if (c->result == L2CAP_CFG_OK) cfg_step(cid, 2);
  else g_out("sdpraw config_cfm cid=0x%04X result=%u", cid, c->result);
}
void disconnect_ind(UINT16 cid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(cid);
  g_cfg_done.erase(cid);
  g_out("sdpraw closed cid=0x%04X by=peer", cid);
}
void disconnect_cfm(UINT16 cid, UINT16 result) {
  g_cfg_done.erase(cid);
  g_out("sdpraw closed cid=0x%04X by=us result=%u", cid, result);
}
void data_ind(UINT16 cid, BT_HDR *b) {
  const UINT8 *p = b->data + b->offset;
  const UINT16 len = b->len;
  g_out("sdpraw rx cid=0x%04X len=%u pdu=%s", cid, len, kit::hex(p, len, "").c_str());
  // Requests carry even PDU ids (2, 4, 6); a scripted answer goes back for each.
  if (len >= 3 && p[0] != 0 && (p[0] & 1) == 0 && !g_answers.empty()) {
    std::vector<UINT8> a = std::move(g_answers.front());
    g_answers.pop_front();
    if (a.size() >= 3) {
      a[1] = p[1];
      a[2] = p[2];
    }
    bool ok = send_pdu(cid, a);
    g_out("sdpraw answered cid=0x%04X tid=0x%02X%02X sent=%u left=%zu", cid, p[1], p[2], ok, g_answers.size());
  }
  GKI_freebuf(b);
}

const tL2CAP_APPL_INFO kRaw = {connect_ind, connect_cfm,    nullptr, config_ind, config_cfm,
                               disconnect_ind, disconnect_cfm, nullptr, data_ind,   nullptr, nullptr};

}  // namespace

bool sdp_raw_command(std::istringstream &in, SdpShellOut *out) {
  g_out = out;
  std::string sub;
  in >> sub;
  auto hex_rest = [&](std::vector<UINT8> *v) {
    std::string rest;
    std::getline(in, rest);
    auto bytes = kit::parse_hex(rest);
    if (!bytes) {
      out("error bad hex");
      return false;
    }
    if (bytes->size() > kMaxPdu) {
      out("error pdu of %zu bytes over %zu", bytes->size(), kMaxPdu);
      return false;
    }
    *v = std::move(*bytes);
    return true;
  };
  if (sub == "on" || sub == "off") {
    bool on = sub == "on";
    UINT16 r = 0;
    bool changed = false;
    on_btu([&] {
      if (on == g_active) return;
      if (on) {
        tL2C_RCB *rcb = l2cu_find_rcb_by_psm(kSdpPsm);
        g_had_reg = rcb != nullptr;
        if (g_had_reg) g_saved = rcb->api;
        r = L2CA_Register(kSdpPsm, &kRaw);
      } else if (g_had_reg) {
        r = L2CA_Register(kSdpPsm, &g_saved);
      } else {
        L2CA_Deregister(kSdpPsm);
        r = kSdpPsm;
      }
      changed = r == kSdpPsm;
      if (changed) g_active = on;
    });
    out("sdpraw %s changed=%u", sub.c_str(), changed ? 1u : 0u);
  } else if (sub == "mtu") {
    unsigned mtu = 0;
    in >> mtu;
    on_btu([&] { g_mtu = static_cast<UINT16>(mtu); });
    out("sdpraw mtu=%u", mtu);
  } else if (sub == "conn") {
    std::string s;
    in >> s;
    BD_ADDR a{};
    if (!parse_addr(s, a)) {
      out("error bad address");
      return true;
    }
    UINT16 cid = 0;
    on_btu([&] {
      if (g_active) cid = L2CA_ConnectReq(kSdpPsm, a);
    });
    out("sdpraw conn cid=0x%04X", cid);
  } else if (sub == "send") {
    std::string c;
    in >> c;
    UINT16 cid = static_cast<UINT16>(std::strtoul(c.c_str(), nullptr, 16));
    std::vector<UINT8> pdu;
    if (!hex_rest(&pdu)) return true;
    bool ok = false;
    on_btu([&] { ok = send_pdu(cid, pdu); });
    out("sdpraw sent cid=0x%04X len=%zu ok=%u", cid, pdu.size(), ok ? 1u : 0u);
  } else if (sub == "answer") {
    std::vector<UINT8> pdu;
    if (!hex_rest(&pdu)) return true;
    size_t n = 0;
    on_btu([&] {
      g_answers.push_back(pdu);
      n = g_answers.size();
    });
    out("sdpraw queued len=%zu answers=%zu", pdu.size(), n);
  } else if (sub == "clear") {
    on_btu([] { g_answers.clear(); });
    out("sdpraw cleared");
  } else if (sub == "disc") {
    std::string c;
    in >> c;
    UINT16 cid = static_cast<UINT16>(std::strtoul(c.c_str(), nullptr, 16));
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_DisconnectReq(cid); });
    out("sdpraw disc started=%u", ok);
  } else {
    out("error unknown sdpraw command %s", sub.c_str());
  }
  return true;
}
