// The stack shell's raw peer on any PSM and raw record attributes, so a shell can play a
// device the emulator has no model of (an HID device with its record) byte for byte:
//   rawpsm on PSM | rawpsm off PSM     register the PSM with the raw peer / deregister it
//   rawpsm mtu N                       the MTU its channels ask for (decimal; 672 until set)
//   rawpsm conn ADDR PSM               open a channel to the peer's PSM (incoming ones are accepted)
//   rawpsm send CID HEX                send one SDU as given ("-" for an empty one)
//   rawpsm disc CID                    close a channel
//   sdpattr new                        SDP_CreateRecord
//   sdpattr HANDLE ID TYPE HEX         SDP_AddAttribute: the element type and its value bytes
//                                      (a sequence's value is its elements, encoded)
// Lines: "rawpsm connect_ind cid=0x.... psm=0x....", "rawpsm connect_cfm cid=0x.... result=N",
// "rawpsm open cid=0x.... psm=0x.... peer_mtu=N", "rawpsm rx cid=0x.... psm=0x.... len=N
// crc=0x........ head=HEX" (at most 8 bytes shown), "rawpsm closed cid=0x.... by=peer|us";
// "sdpattr handle=0x........", "sdpattr add ok=N id=0x.... len=N".
#include "sdp_rawpsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gki.h"
#include "kit_hex.h"
#include "l2c_api.h"
#include "sdp_api.h"
#include "shell_args.h"

namespace {

using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

SdpShellOut *g_out = nullptr;
constexpr size_t kMaxSdu = 2048;  // one SDU from the command line, within one buffer

// All of this lives on the BTU task.
UINT16 g_mtu = L2CAP_DEFAULT_MTU;
struct Chan {
  UINT16 psm = 0;
  UINT8 cfg_done = 0;  // bit 0 the peer's accepted, bit 1 ours
  UINT16 peer_mtu = L2CAP_DEFAULT_MTU;  // the MTU the peer's configuration asked for
};
std::map<UINT16, Chan> g_chans;

UINT32 crc32_of(const UINT8 *p, size_t n) {
  UINT32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void config_req(UINT16 cid) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = TRUE;
  c.mtu = g_mtu;
  L2CA_ConfigReq(cid, &c);
}

void cfg_step(UINT16 cid, UINT8 bit) {
  Chan &ch = g_chans[cid];
  ch.cfg_done |= bit;
  if (ch.cfg_done != 3) return;
  g_out("rawpsm open cid=0x%04X psm=0x%04X peer_mtu=%u", cid, ch.psm, ch.peer_mtu);
}

bool send_sdu(UINT16 cid, const std::vector<UINT8> &sdu) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + sdu.size())));
  if (b == nullptr) return false;
  b->offset = L2CAP_MIN_OFFSET;
  b->len = static_cast<UINT16>(sdu.size());
  b->event = b->layer_specific = 0;
  if (!sdu.empty()) std::memcpy(b->data + b->offset, sdu.data(), sdu.size());
  return L2CA_DataWrite(cid, b) != L2CAP_DW_FAILED;
}

void connect_ind(UINT16 cid, UINT16 psm) {
  g_out("rawpsm connect_ind cid=0x%04X psm=0x%04X", cid, psm);
  g_chans[cid] = Chan{psm, 0};
}
void connect_cfm(UINT16 cid, UINT16 result) {
  g_out("rawpsm connect_cfm cid=0x%04X result=%u", cid, result);
  if (result != L2CAP_CONN_OK) {
    g_chans.erase(cid);
    return;
  }
  config_req(cid);
}
void config_ind(UINT16 cid, tL2CAP_CFG_INFO *c) {
  tL2CAP_CFG_INFO r{};
  r.flags = c->flags;
  L2CA_ConfigRsp(cid, &r);
  if (c->mtu_present) g_chans[cid].peer_mtu = c->mtu;
  if (!(c->flags & 1)) cfg_step(cid, 1);
}
void config_cfm(UINT16 cid, tL2CAP_CFG_INFO *c) {
  if (c->result == L2CAP_CFG_OK) cfg_step(cid, 2);
  else g_out("rawpsm config_cfm cid=0x%04X result=%u", cid, c->result);
}
void disconnect_ind(UINT16 cid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(cid);
  g_chans.erase(cid);
  g_out("rawpsm closed cid=0x%04X by=peer", cid);
}
void disconnect_cfm(UINT16 cid, UINT16 result) {
  g_chans.erase(cid);
  g_out("rawpsm closed cid=0x%04X by=us result=%u", cid, result);
}
void data_ind(UINT16 cid, BT_HDR *b) {
  const UINT8 *p = b->data + b->offset;
  const UINT16 len = b->len;
  auto it = g_chans.find(cid);
  g_out("rawpsm rx cid=0x%04X psm=0x%04X len=%u crc=0x%08X head=%s", cid, it != g_chans.end() ? it->second.psm : 0,
        len, crc32_of(p, len), len == 0 ? "-" : kit::hex(p, len < 8 ? len : 8, "").c_str());
  GKI_freebuf(b);
}

void connect_ind_accept(BD_ADDR bda, UINT16 cid, UINT16 psm, UINT8 id) {
  connect_ind(cid, psm);
  L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_OK, 0);
  config_req(cid);
}

const tL2CAP_APPL_INFO kRaw = {connect_ind_accept, connect_cfm,    nullptr, config_ind, config_cfm,
                               disconnect_ind,     disconnect_cfm, nullptr, data_ind,   nullptr, nullptr};

bool rawpsm(std::istringstream &in, SdpShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "on" || sub == "off") {
    std::string ps;
    in >> ps;
    const UINT16 psm = static_cast<UINT16>(hexnum(ps));
    UINT16 r = 0;
    on_btu([&] {
      if (sub == "on") {
        r = L2CA_Register(psm, &kRaw);
      } else {
        L2CA_Deregister(psm);
        r = psm;
      }
    });
    out("rawpsm %s psm=0x%04X ok=%u", sub.c_str(), psm, r == psm ? 1u : 0u);
  } else if (sub == "mtu") {
    unsigned mtu = 0;
    in >> mtu;
    on_btu([&] { g_mtu = static_cast<UINT16>(mtu); });
    out("rawpsm mtu=%u", mtu);
  } else if (sub == "conn") {
    std::string s, ps;
    in >> s >> ps;
    BD_ADDR a{};
    if (!parse_addr(s, a)) {
      out("error bad address");
      return true;
    }
    const UINT16 psm = static_cast<UINT16>(hexnum(ps));
    UINT16 cid = 0;
    on_btu([&] {
      cid = L2CA_ConnectReq(psm, a);
      if (cid != 0) g_chans[cid] = Chan{psm, 0};
    });
    out("rawpsm conn cid=0x%04X", cid);
  } else if (sub == "send") {
    std::string c, rest;
    in >> c;
    std::getline(in >> std::ws, rest);
    const UINT16 cid = static_cast<UINT16>(hexnum(c));
    std::vector<UINT8> sdu;
    if (rest != "-") {
      auto bytes = kit::parse_hex(rest);
      if (!bytes || bytes->size() > kMaxSdu) {
        out("error bad hex");
        return true;
      }
      sdu = std::move(*bytes);
    }
    bool ok = false;
    on_btu([&] { ok = send_sdu(cid, sdu); });
    out("rawpsm sent cid=0x%04X len=%zu ok=%u", cid, sdu.size(), ok ? 1u : 0u);
  } else if (sub == "disc") {
    std::string c;
    in >> c;
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_DisconnectReq(static_cast<UINT16>(hexnum(c))); });
    out("rawpsm disc started=%u", ok);
  } else {
    out("error unknown rawpsm command %s", sub.c_str());
  }
  return true;
}

bool sdpattr(std::istringstream &in, SdpShellOut *out) {
  std::string first;
  in >> first;
  if (first == "new") {
    UINT32 h = 0;
    on_btu([&] { h = SDP_CreateRecord(); });
    out("sdpattr handle=0x%08X", h);
    return true;
  }
  std::string ids, ts, rest;
  in >> ids >> ts;
  std::getline(in >> std::ws, rest);
  auto bytes = kit::parse_hex(rest);
  if (!bytes || bytes->size() > kMaxSdu) {
    out("error bad hex");
    return true;
  }
  const UINT32 handle = static_cast<UINT32>(std::strtoul(first.c_str(), nullptr, 16));
  const UINT16 id = static_cast<UINT16>(hexnum(ids));
  BOOLEAN ok = FALSE;
  on_btu([&] { ok = SDP_AddAttribute(handle, id, static_cast<UINT8>(hexnum(ts)), static_cast<UINT32>(bytes->size()), bytes->data()); });
  out("sdpattr add ok=%u id=0x%04X len=%zu", ok, id, bytes->size());
  return true;
}

}  // namespace

bool sdp_rawpsm_command(const std::string &cmd, std::istringstream &in, SdpShellOut *out) {
  g_out = out;
  if (cmd == "rawpsm") return rawpsm(in, out);
  if (cmd == "sdpattr") return sdpattr(in, out);
  return false;
}
