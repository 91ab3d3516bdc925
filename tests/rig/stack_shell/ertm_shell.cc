// The stack shell's enhanced retransmission and streaming channels: an owner of PSMs that
// asks its mode record when it connects or accepts, configures with an FCR option, sends
// numbered SDUs that carry their own CRC-32, and checks each SDU it receives.
//   l2ereg PSM PREFERRED ALLOWED_HEX MTU WINDOW MAX_TX MPS FCS|-   (FCS 0 asks for none)
//   l2econn ADDR PSM | l2esend CID COUNT SIZE SEED | l2erx CID [COUNT] | l2flow CID on|off |
//   l2einfo CID (ptrace MASK, the protocol decoders, is in stack_shell.cc)
// "l2esend done" once every SDU is written; "l2esend flushed" once the channel reports them
// all complete (ERTM: acknowledged; streaming: handed to the link, one frame per SDU).
// An SDU: u32 number, u32 CRC-32 of the bytes after it, then seeded bytes (little endian).
#include "ertm_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bt_trace.h"
#include "btu_run.h"
#include "shell_args.h"
#include "l2c_int.h"
#include "shell_crc32.h"

namespace {

ErtmShellOut *g_out = nullptr;

using shell::on_btu;

UINT32 get32(const UINT8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<UINT32>(p[3]) << 24); }
void put32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

struct Mode {
  tL2CAP_ERTM_INFO info{};
  UINT16 mtu = 0;
  tL2CAP_FCR_OPTS fcr{};
  int fcs = -1;
};
std::map<UINT16, Mode> g_modes;     // by PSM
std::map<UINT16, UINT16> g_psm_of;  // by CID
std::map<UINT16, UINT8> g_cfg_done;

struct Tx {
  UINT32 count = 0, next = 0, size = 0, seed = 1, crc = 0, bytes = 0;
  bool congested = false;  // from a congested write until the congestion ends
};
std::map<UINT16, Tx> g_tx;
struct Flush {
  UINT32 written = 0, completed = 0;
  bool all_written = false;
};
std::map<UINT16, Flush> g_flush;
constexpr UINT32 kInFlight = 8;  // SDUs written and not yet complete
void flush_check(UINT16 cid) {
  Flush &f = g_flush[cid];
  if (f.all_written && f.completed >= f.written) {
    g_out("l2esend flushed cid=0x%04X sdus=%u", cid, f.written);
    g_flush.erase(cid);
  }
}
struct Rx {
  UINT32 sdus = 0, bytes = 0, crc = 0, bad = 0, order = 0, next = 0, want = 0;
};
std::map<UINT16, Rx> g_rx;

void config_req(UINT16 cid) {
  const Mode &m = g_modes[g_psm_of[cid]];
  tL2CAP_CFG_INFO c{};
  c.mtu_present = TRUE;
  c.mtu = m.mtu;
  c.fcr_present = TRUE;
  c.fcr = m.fcr;
  if (m.fcs >= 0) {
    c.fcs_present = TRUE;
    c.fcs = static_cast<UINT8>(m.fcs);
  }
  if (!L2CA_ConfigReq(cid, &c)) g_out("l2e config_req refused cid=0x%04X", cid);
}

void report_open(UINT16 cid) {
  tL2CAP_CFG_INFO *ours = nullptr, *peer = nullptr;
  UINT16 ob = 0, pb = 0;
  if (!L2CA_GetCurrentConfig(cid, &ours, &ob, &peer, &pb)) return;
  tL2C_CCB *c = l2cu_find_ccb_by_cid(nullptr, cid);
  g_out("l2e open cid=0x%04X mode=%u peer_mtu=%u tx_win=%u our_win=%u max_transmit=%u mps=%u tx_mps=%u fcs=%u", cid,
        L2CA_GetChnlFcrMode(cid), peer->mtu, peer->fcr.tx_win_sz, ours->fcr.tx_win_sz, peer->fcr.max_transmit,
        peer->fcr.mps, c != nullptr ? c->tx_mps : 0, c != nullptr && c->no_fcs_bits != 3 ? 1 : 0);
}

void cfg_step(UINT16 cid, UINT8 bit) {
  UINT8 &d = g_cfg_done[cid];
  d |= bit;
  if (d == 3) report_open(cid);
}

UINT8 next_byte(UINT32 &seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return static_cast<UINT8>(seed);
}

void pump(UINT16 cid) {
  auto it = g_tx.find(cid);
  if (it == g_tx.end()) return;
  Tx &t = it->second;
  if (t.congested) return;
  Flush &fl = g_flush[cid];
  while (t.next < t.count) {
    // SDUs, retransmission copies and received frames share the ACL pool: a sender that
    // filled it with queued SDUs would leave no buffer for the acknowledgements.
    if (L2CA_GetChnlFcrMode(cid) == L2CAP_FCR_ERTM_MODE && fl.written - fl.completed >= kInFlight) return;
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (b == nullptr) return;  // the next acknowledgement or congestion end resumes
    b->offset = L2CAP_MIN_OFFSET;
    b->len = static_cast<UINT16>(t.size);
    b->layer_specific = 0;
    UINT8 *p = b->data + b->offset;
    for (UINT32 i = 8; i < t.size; ++i) p[i] = next_byte(t.seed);
    put32(p, t.next);
    put32(p + 4, crc32_add(0, p + 8, t.size - 8));
    t.crc = crc32_add(t.crc, p, t.size);
    UINT8 rc = L2CA_DataWrite(cid, b);
    if (rc == L2CAP_DW_FAILED) {
      g_out("l2esend failed cid=0x%04X sdu=%u", cid, t.next);
      g_tx.erase(it);
      return;
    }
    ++t.next;
    t.bytes += t.size;
    ++fl.written;
    if (t.next == t.count) {
      g_out("l2esend done cid=0x%04X sdus=%u bytes=%u crc=%08X", cid, t.count, t.bytes, t.crc);
      g_tx.erase(it);
      fl.all_written = true;
      flush_check(cid);
      return;
    }
    if (rc == L2CAP_DW_CONGESTED) {
      t.congested = true;
      return;
    }
  }
}

void rx_report(UINT16 cid, const Rx &r, const char *what) {
  g_out("l2erx %s cid=0x%04X sdus=%u bytes=%u crc=%08X bad=%u order=%u", what, cid, r.sdus, r.bytes, r.crc, r.bad,
        r.order);
}

void connect_ind(BD_ADDR bda, UINT16 cid, UINT16 psm, UINT8 id) {
  g_out("l2e connect_ind cid=0x%04X psm=0x%04X", cid, psm);
  g_psm_of[cid] = psm;
  g_cfg_done[cid] = 0;
  L2CA_ErtmConnectRsp(bda, id, cid, L2CAP_CONN_OK, 0, &g_modes[psm].info);
  config_req(cid);
}
void connect_cfm(UINT16 cid, UINT16 result) {
  g_out("l2e connect_cfm cid=0x%04X result=%u", cid, result);
  if (result == L2CAP_CONN_OK) config_req(cid);
}
void config_ind(UINT16 cid, tL2CAP_CFG_INFO *c) {
  g_out("l2e config_ind cid=0x%04X mtu=%u fcr=%u mode=%u", cid, c->mtu_present ? c->mtu : 0, c->fcr_present,
        c->fcr_present ? c->fcr.mode : 0);
  tL2CAP_CFG_INFO r{};
  r.flags = c->flags;
  L2CA_ConfigRsp(cid, &r);
  if (!(c->flags & 1)) cfg_step(cid, 1);
}
void config_cfm(UINT16 cid, tL2CAP_CFG_INFO *c) {
  g_out("l2e config_cfm cid=0x%04X result=%u", cid, c->result);
  if (c->result == L2CAP_CFG_OK) cfg_step(cid, 2);
}
void disconnect_ind(UINT16 cid, BOOLEAN ack) {
  g_out("l2e disconnect_ind cid=0x%04X ack=%u", cid, ack);
  g_tx.erase(cid);
  if (ack) L2CA_DisconnectRsp(cid);
}
void disconnect_cfm(UINT16 cid, UINT16 result) {
  g_out("l2e disconnect_cfm cid=0x%04X result=%u", cid, result);
  g_tx.erase(cid);
}
void data_ind(UINT16 cid, BT_HDR *b) {
  Rx &r = g_rx[cid];
  const UINT8 *p = b->data + b->offset;
  if (b->len < 8 || get32(p + 4) != crc32_add(0, p + 8, b->len - 8U)) {
    ++r.bad;
  } else {
    UINT32 n = get32(p);
    if (n != r.next) ++r.order;
    r.next = n + 1;
    ++r.sdus;
    r.bytes += b->len;
    r.crc = crc32_add(r.crc, p, b->len);
  }
  GKI_freebuf(b);
  if (r.want != 0 && r.sdus + r.bad >= r.want) {
    rx_report(cid, r, "done");
    r.want = 0;
  }
}
void congestion(UINT16 cid, BOOLEAN on) {
  auto it = g_tx.find(cid);
  if (it == g_tx.end()) return;
  it->second.congested = on;
  if (!on) pump(cid);
}
void tx_complete(UINT16 cid, UINT16 n) {
  auto it = g_flush.find(cid);
  if (it != g_flush.end()) {
    // 0xFFFF: everything written so far is complete.
    it->second.completed = n == 0xFFFF ? it->second.written : it->second.completed + n;
    flush_check(cid);
  }
  // In other modes this is called while L2CAP picks the next frame to send: a write from
  // here would put new frames ahead of the one being picked.
  if (L2CA_GetChnlFcrMode(cid) == L2CAP_FCR_ERTM_MODE) pump(cid);
}

const tL2CAP_APPL_INFO kApp = {connect_ind,    connect_cfm, nullptr, config_ind, config_cfm, disconnect_ind,
                               disconnect_cfm, nullptr,     data_ind, congestion, tx_complete};

unsigned hex_arg(std::istream &in) {
  std::string s;
  in >> s;
  return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
}
using shell::parse_addr;

}  // namespace

bool ertm_shell_command(const std::string &cmd, std::istream &in, ErtmShellOut *out) {
  g_out = out;
  if (cmd == "l2ereg") {
    UINT16 psm = static_cast<UINT16>(hex_arg(in));
    unsigned pref = 0, mtu = 0, win = 0, max_tx = 0, mps = 0;
    std::string fcs;
    in >> pref;
    unsigned allowed = hex_arg(in);
    in >> mtu >> win >> max_tx >> mps >> fcs;
    Mode m;
    m.info = {static_cast<UINT8>(pref), static_cast<UINT8>(allowed), 0xFF, 0xFF, 0xFF, 0xFF};
    m.mtu = static_cast<UINT16>(mtu);
    m.fcr = {static_cast<UINT8>(pref), static_cast<UINT8>(win), static_cast<UINT8>(max_tx), 2000, 12000,
             static_cast<UINT16>(mps)};
    m.fcs = fcs == "-" || fcs.empty() ? -1 : std::atoi(fcs.c_str());
    UINT16 r = 0;
    on_btu([&] {
      r = L2CA_Register(psm, &kApp);
      if (r != 0) g_modes[r] = m;
    });
    out("l2ereg psm=0x%04X result=0x%04X", psm, r);
  } else if (cmd == "l2econn") {
    std::string as;
    in >> as;
    BD_ADDR a{};
    if (!parse_addr(as, a)) {
      out("error bad address");
      return true;
    }
    UINT16 psm = static_cast<UINT16>(hex_arg(in));
    UINT16 cid = 0;
    on_btu([&] {
      cid = L2CA_ErtmConnectReq(psm, a, &g_modes[psm].info);
      if (cid != 0) {
        g_psm_of[cid] = psm;
        g_cfg_done[cid] = 0;
      }
    });
    out("l2econn cid=0x%04X", cid);
  } else if (cmd == "l2esend") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    unsigned count = 0, size = 0, seed = 1;
    in >> count >> size >> seed;
    size = std::clamp(size, 8u, static_cast<unsigned>(L2CAP_MTU_SIZE));
    on_btu([&] {
      g_flush[cid] = Flush{};
      Tx t;
      t.count = count;
      t.size = size;
      t.seed = seed != 0 ? seed : 1;
      g_tx[cid] = t;
    });
    out("l2esend started cid=0x%04X sdus=%u size=%u", cid, count, size);
    on_btu([&] { pump(cid); });
  } else if (cmd == "l2erx") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    unsigned want = 0;
    in >> want;
    on_btu([&] {
      Rx &r = g_rx[cid];
      if (want == 0) {
        rx_report(cid, r, "now");
      } else {
        r = Rx{};
        r.want = want;
        out("l2erx cid=0x%04X want=%u", cid, want);
      }
    });
  } else if (cmd == "l2flow") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    std::string on;
    in >> on;
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_FlowControl(cid, on == "on"); });
    out("l2flow cid=0x%04X enabled=%u result=%u", cid, on == "on", ok);
  } else if (cmd == "l2einfo") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    on_btu([&] {
      tL2CAP_CFG_INFO *o = nullptr, *p = nullptr;
      UINT16 ob = 0, pb = 0;
      tL2C_CCB *c = l2cu_find_ccb_by_cid(nullptr, cid);
      if (c == nullptr || !L2CA_GetCurrentConfig(cid, &o, &ob, &p, &pb)) {
        out("l2einfo cid=0x%04X none", cid);
        return;
      }
      const tL2CAP_ERTM_INFO &e = c->ertm_info;
      out("l2einfo cid=0x%04X mode=%u preferred=%u allowed=0x%02X pools=%u,%u,%u,%u max_rx_mtu=%u tx_mps=%u "
          "our_bits=0x%02X our_fcr=%u,%u,%u,%u,%u,%u our_fcs=%d peer_bits=0x%02X peer_fcr=%u,%u,%u,%u,%u,%u "
          "peer_fcs=%d",
          cid, L2CA_GetChnlFcrMode(cid), e.preferred_mode, e.allowed_modes, e.user_rx_pool_id, e.user_tx_pool_id,
          e.fcr_rx_pool_id, e.fcr_tx_pool_id, c->max_rx_mtu, c->tx_mps, ob, o->fcr.mode, o->fcr.tx_win_sz,
          o->fcr.max_transmit, o->fcr.rtrans_tout, o->fcr.mon_tout, o->fcr.mps, o->fcs_present ? o->fcs : -1, pb,
          p->fcr.mode, p->fcr.tx_win_sz, p->fcr.max_transmit, p->fcr.rtrans_tout, p->fcr.mon_tout, p->fcr.mps,
          p->fcs_present ? p->fcs : -1);
    });
  } else {
    return false;
  }
  return true;
}
