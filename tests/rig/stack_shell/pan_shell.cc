// The stack shell's PAN commands over the real PAN and BNEP, one line per result and per
// callback:
//   pan register | pan role R [SEC_USER SEC_GN SEC_NAP] | pan connect ADDR SRC DST |
//   pan disconnect H | pan write H DST SRC|- PROTO HEX [ext] |
//   pan udp H DST SRC|- SRC_IP DST_IP SPORT DPORT LEN [COUNT] |
//   pan filter H START-END... | pan mfilter H START-END... (addresses) | pan status H |
//   pan quiet 0|1 | pan rxstat | pan rxwait BYTES [SECONDS] | pan deregister |
//   pan raw MTU | pan rawconn ADDR | pan rawcfg CID MTU | pan rawsend CID HEX (CIDs in hex):
//   a raw peer on PSM 0x0F ("pan raw connect_cfm|config_ind|config_cfm|data|disconnect_ind ...")
// Lines: "pan role result=R", "pan connect result=R handle=H", "pan state h=H addr=A
// result=R rc=C src=S dst=D", "pan bridge addr=A on=O", "pan data h=H src=A dst=A
// proto=0x.... len=N ext=E fwd=F crc=C" (not in quiet mode), "pan pfilter h=H ind=I
// result=R len=N", "pan mfilter ...", "pan flow h=H event=E", "pan udp result=R sent=N".
#include "pan_shell.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "bnep_api.h"
#include "bnep_int.h"
#include "btm_api.h"
#include "l2c_api.h"
#include "kit_hex.h"
#include "pan_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::addr_str;
using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

PanShellOut *g_out = nullptr;
bool g_quiet = false;
std::mutex g_mu;
std::condition_variable g_cv;
UINT32 g_rx_frames = 0, g_rx_bytes = 0, g_rx_crc = 0;
UINT32 g_flow_on = 0;  // flow-on events so far (a writer held by a full queue waits for one)


void state_cb(UINT16 h, BD_ADDR a, UINT16 r, BOOLEAN rc, UINT8 src, UINT8 dst) {
  g_out("pan state h=%u addr=%s result=%u rc=%u src=%u dst=%u", h, addr_str(a).c_str(), r, rc, src, dst);
}
void bridge_cb(BD_ADDR a, BOOLEAN on) { g_out("pan bridge addr=%s on=%u", addr_str(a).c_str(), on); }
void data_buf_cb(UINT16 h, BD_ADDR src, BD_ADDR dst, UINT16 proto, BT_HDR *p, BOOLEAN ext, BOOLEAN fwd) {
  const UINT8 *d = p->data + p->offset;
  UINT32 crc = crc32_add(0, d, p->len);
  {
    std::lock_guard<std::mutex> l(g_mu);
    ++g_rx_frames;
    g_rx_bytes += p->len;
    g_rx_crc = crc32_add(g_rx_crc, d, p->len);
  }
  g_cv.notify_all();
  if (!g_quiet)
    g_out("pan data h=%u src=%s dst=%s proto=0x%04X len=%u ext=%u fwd=%u crc=%08X", h, addr_str(src).c_str(),
          addr_str(dst).c_str(), proto, p->len, ext, fwd, crc);
  GKI_freebuf(p);
}
void pfilt_cb(UINT16 h, BOOLEAN ind, UINT16 r, UINT16 n, UINT8 *) {
  g_out("pan pfilter h=%u ind=%u result=%u len=%u", h, ind, r, n);
}
void mfilt_cb(UINT16 h, BOOLEAN ind, UINT16 r, UINT16 n, UINT8 *) {
  g_out("pan mfilter h=%u ind=%u result=%u len=%u", h, ind, r, n);
}
void flow_cb(UINT16 h, UINT16 ev) {
  if (ev == BNEP_TX_FLOW_ON) {
    std::lock_guard<std::mutex> l(g_mu);
    ++g_flow_on;
  }
  g_cv.notify_all();
  if (!g_quiet) g_out("pan flow h=%u event=%u", h, ev);
}

bool parse_ip(const std::string &s, UINT8 ip[4]) {
  unsigned a, b, c, d;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  ip[0] = static_cast<UINT8>(a), ip[1] = static_cast<UINT8>(b), ip[2] = static_cast<UINT8>(c),
  ip[3] = static_cast<UINT8>(d);
  return true;
}

// An IPv4 header with its checksum, a UDP header (checksum 0: none) and a counting payload.
std::vector<UINT8> udp_frame(const UINT8 sip[4], const UINT8 dip[4], UINT16 sport, UINT16 dport, UINT16 len,
                             UINT16 seq) {
  UINT16 total = static_cast<UINT16>(20 + 8 + len);
  std::vector<UINT8> f = {0x45, 0x00, static_cast<UINT8>(total >> 8), static_cast<UINT8>(total),
                          static_cast<UINT8>(seq >> 8), static_cast<UINT8>(seq), 0x00, 0x00, 64, 17, 0, 0};
  f.insert(f.end(), sip, sip + 4);
  f.insert(f.end(), dip, dip + 4);
  UINT32 sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += (f[i] << 8) | f[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  f[10] = static_cast<UINT8>(~sum >> 8);
  f[11] = static_cast<UINT8>(~sum);
  UINT16 ulen = static_cast<UINT16>(8 + len);
  const UINT8 u[8] = {static_cast<UINT8>(sport >> 8), static_cast<UINT8>(sport), static_cast<UINT8>(dport >> 8),
                      static_cast<UINT8>(dport),      static_cast<UINT8>(ulen >> 8), static_cast<UINT8>(ulen), 0, 0};
  f.insert(f.end(), u, u + 8);
  for (UINT16 i = 0; i < len; ++i) f.push_back(static_cast<UINT8>(seq + i));
  return f;
}

// The raw peer: PSM 0x0F on L2CAP directly (PAN deregistered first), an MTU of choice and
// hex SDUs, to show how BNEP answers what a well-behaved peer never sends.
UINT16 g_raw_mtu = 1691;
void raw_config_req(UINT16 cid) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = TRUE;
  c.mtu = g_raw_mtu;
  L2CA_ConfigReq(cid, &c);
}
void raw_connect_cfm(UINT16 cid, UINT16 result) {
  g_out("pan raw connect_cfm cid=0x%04X result=%u", cid, result);
  if (result == L2CAP_CONN_OK) raw_config_req(cid);
}
void raw_config_ind(UINT16 cid, tL2CAP_CFG_INFO *c) {
  g_out("pan raw config_ind cid=0x%04X mtu=%u", cid, c->mtu_present ? c->mtu : 0);
  tL2CAP_CFG_INFO r{};
  r.flags = c->flags;
  L2CA_ConfigRsp(cid, &r);
}
void raw_config_cfm(UINT16 cid, tL2CAP_CFG_INFO *c) {
  g_out("pan raw config_cfm cid=0x%04X result=%u mtu=%u", cid, c->result, c->mtu_present ? c->mtu : 0);
}
void raw_disconnect_ind(UINT16 cid, BOOLEAN ack) {
  g_out("pan raw disconnect_ind cid=0x%04X", cid);
  if (ack) L2CA_DisconnectRsp(cid);
}
void raw_disconnect_cfm(UINT16 cid, UINT16 result) { g_out("pan raw disconnect_cfm cid=0x%04X result=%u", cid, result); }
void raw_data_ind(UINT16 cid, BT_HDR *p) {
  g_out("pan raw data cid=0x%04X hex=%s", cid, kit::hex(p->data + p->offset, p->len, "").c_str());
  GKI_freebuf(p);
}
const tL2CAP_APPL_INFO kRawApp = {nullptr, raw_connect_cfm, nullptr, raw_config_ind, raw_config_cfm,
                                  raw_disconnect_ind, raw_disconnect_cfm, nullptr, raw_data_ind, nullptr, nullptr};

}  // namespace

bool pan_shell_command(const std::string &cmd, std::istringstream &in, PanShellOut *out) {
  if (cmd != "pan") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "register") {
    static tPAN_REGISTER reg{state_cb, bridge_cb, nullptr, data_buf_cb, pfilt_cb, mfilt_cb, flow_cb};
    on_btu([] {
      PAN_Register(&reg);
      // One step of BNEP's 2-s local address poll now, so that the headers a test checks
      // do not depend on when that timer runs.
      if (BNEP_GetMyBdAddr() == nullptr) bnep_process_timeout(&bnep_cb.bnep_tle);
    });
    out("pan register done");
  } else if (sub == "role") {
    unsigned role = 0;
    in >> role;
    std::vector<UINT8> sec;
    unsigned s;
    while (sec.size() < 3 && (in >> std::hex >> s)) sec.push_back(static_cast<UINT8>(s));
    UINT16 r = 0;
    on_btu([&] { r = PAN_SetRole(static_cast<UINT8>(role), sec.size() == 3 ? sec.data() : nullptr, nullptr, nullptr, nullptr); });
    out("pan role result=%u", r);
  } else if (sub == "connect") {
    std::string a;
    unsigned src = 0, dst = 0;
    in >> a >> src >> dst;
    BD_ADDR bda;
    if (!parse_addr(a, bda)) {
      out("pan connect bad address");
      return true;
    }
    UINT16 r = 0, h = 0;
    on_btu([&] { r = PAN_Connect(bda, static_cast<UINT8>(src), static_cast<UINT8>(dst), &h); });
    out("pan connect result=%u handle=%u", r, h);
  } else if (sub == "disconnect") {
    unsigned h = 0;
    in >> h;
    UINT16 r = 0;
    on_btu([&] { r = PAN_Disconnect(static_cast<UINT16>(h)); });
    out("pan disconnect result=%u", r);
  } else if (sub == "write" || sub == "udp") {
    unsigned h = 0;
    std::string d, s;
    in >> h >> d >> s;
    BD_ADDR dst, src;
    bool has_src = s != "-";
    if (!parse_addr(d, dst) || (has_src && !parse_addr(s, src))) {
      out("pan %s bad address", sub.c_str());
      return true;
    }
    std::vector<std::vector<UINT8>> frames;
    UINT16 proto = 0x0800;
    bool ext = false;
    if (sub == "write") {
      std::string p, hex, flag;
      in >> p >> hex >> flag;
      proto = static_cast<UINT16>(hexnum(p));
      auto bytes = kit::parse_hex(hex == "-" ? "" : hex);
      if (!bytes) {
        out("pan write bad hex");
        return true;
      }
      frames.push_back(*bytes);
      ext = flag == "ext";
    } else {
      std::string si, di;
      unsigned sp = 0, dp = 0, len = 0, count = 1;
      in >> si >> di >> sp >> dp >> len;
      if (!(in >> std::dec >> count)) count = 1;
      UINT8 sip[4], dip[4];
      if (!parse_ip(si, sip) || !parse_ip(di, dip) || len > 1700) {
        out("pan udp bad arguments");
        return true;
      }
      for (unsigned i = 0; i < count; ++i)
        frames.push_back(udp_frame(sip, dip, static_cast<UINT16>(sp), static_cast<UINT16>(dp),
                                   static_cast<UINT16>(len), static_cast<UINT16>(i)));
    }
    UINT16 r = 0;
    unsigned sent = 0;
    for (auto &f : frames) {
      for (;;) {
        UINT32 flow_seen = 0;
        on_btu([&] {
          {
            std::lock_guard<std::mutex> l(g_mu);
            flow_seen = g_flow_on;
          }
          r = PAN_Write(static_cast<UINT16>(h), dst, has_src ? src : nullptr, proto, f.data(),
                        static_cast<UINT16>(f.size()), ext);
        });
        if (r != BNEP_Q_SIZE_EXCEEDED) break;
        // The queue is full while L2CAP is congested: wait for flow on, then the same frame.
        std::unique_lock<std::mutex> l(g_mu);
        if (!g_cv.wait_for(l, std::chrono::seconds(30), [&] { return g_flow_on != flow_seen; })) break;
      }
      if (r != PAN_SUCCESS) break;
      ++sent;
    }
    if (sub == "write") out("pan write result=%u", r);
    else out("pan udp result=%u sent=%u", r, sent);
  } else if (sub == "filter" || sub == "mfilter") {
    unsigned h = 0;
    in >> h;
    std::vector<UINT16> ps, pe;
    std::vector<UINT8> ms, me;
    std::string range;
    bool ok = true;
    while (in >> range) {
      size_t dash = range.find('-');
      if (dash == std::string::npos) {
        ok = false;
        break;
      }
      if (sub == "filter") {
        ps.push_back(static_cast<UINT16>(hexnum(range.substr(0, dash))));
        pe.push_back(static_cast<UINT16>(hexnum(range.substr(dash + 1))));
      } else {
        BD_ADDR a, b;
        if (!parse_addr(range.substr(0, dash), a) || !parse_addr(range.substr(dash + 1), b)) {
          ok = false;
          break;
        }
        ms.insert(ms.end(), a, a + 6);
        me.insert(me.end(), b, b + 6);
      }
    }
    if (!ok) {
      out("pan %s bad range", sub.c_str());
      return true;
    }
    UINT16 r = 0;
    on_btu([&] {
      r = sub == "filter" ? PAN_SetProtocolFilters(static_cast<UINT16>(h), static_cast<UINT16>(ps.size()), ps.data(), pe.data())
                          : PAN_SetMulticastFilters(static_cast<UINT16>(h), static_cast<UINT16>(ms.size() / 6), ms.data(), me.data());
    });
    out("pan %s result=%u", sub.c_str(), r);
  } else if (sub == "status") {
    unsigned h = 0;
    in >> h;
    tBNEP_STATUS st{};
    UINT16 r = 0;
    on_btu([&] { r = BNEP_GetStatus(static_cast<UINT16>(h), &st); });
    out("pan status result=%u cid=0x%04X addr=%s mtu=%u queued=%u pf=%u mf=%u peer_pf=%u peer_mf=%u", r, st.l2cap_cid,
        addr_str(st.rem_bda).c_str(), st.rem_mtu_size, st.xmit_q_depth, st.sent_num_filters, st.sent_mcast_filters,
        st.rcvd_num_filters, st.rcvd_mcast_filters);
  } else if (sub == "deregister") {
    on_btu([] { PAN_Deregister(); });
    out("pan deregister done");
  } else if (sub == "raw") {
    unsigned mtu = 1691;
    in >> mtu;
    g_raw_mtu = static_cast<UINT16>(mtu);
    UINT16 r = 0;
    on_btu([&] {
      // No security of its own: the raw peer is the test's, not a profile.
      BTM_SetSecurityLevel(TRUE, "raw", BTM_SEC_SERVICE_BNEP_GN, 0, BNEP_PSM, 0, 0);
      BTM_SetSecurityLevel(FALSE, "raw", BTM_SEC_SERVICE_BNEP_GN, 0, BNEP_PSM, 0, 0);
      r = L2CA_Register(BNEP_PSM, &kRawApp);
    });
    out("pan raw registered=%u mtu=%u", r != 0, mtu);
  } else if (sub == "rawconn") {
    std::string a;
    in >> a;
    BD_ADDR bda;
    if (!parse_addr(a, bda)) {
      out("pan rawconn bad address");
      return true;
    }
    UINT16 cid = 0;
    on_btu([&] { cid = L2CA_ConnectReq(BNEP_PSM, bda); });
    out("pan rawconn cid=0x%04X", cid);
  } else if (sub == "rawcfg") {
    unsigned cid = 0, mtu = 0;
    in >> std::hex >> cid >> std::dec >> mtu;
    g_raw_mtu = static_cast<UINT16>(mtu);
    on_btu([&] { raw_config_req(static_cast<UINT16>(cid)); });
    out("pan rawcfg sent mtu=%u", mtu);
  } else if (sub == "rawsend") {
    unsigned cid = 0;
    std::string hex;
    in >> std::hex >> cid >> hex;
    auto bytes = kit::parse_hex(hex);
    if (!bytes) {
      out("pan rawsend bad hex");
      return true;
    }
    UINT8 r = 0;
    on_btu([&] {
      auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + bytes->size())));
      if (p == nullptr) return;
      p->offset = L2CAP_MIN_OFFSET;
      p->len = static_cast<UINT16>(bytes->size());
      p->event = p->layer_specific = 0;
      if (!bytes->empty()) std::memcpy(p->data + p->offset, bytes->data(), bytes->size());
      r = L2CA_DataWrite(static_cast<UINT16>(cid), p);
    });
    out("pan rawsend result=%u", r);
  } else if (sub == "quiet") {
    unsigned q = 0;
    in >> q;
    g_quiet = q != 0;
    out("pan quiet %u", q);
  } else if (sub == "rxwait") {
    // Waits (bounded) until this many bytes have been received in all.
    unsigned bytes = 0, secs = 300;
    in >> bytes >> secs;
    std::unique_lock<std::mutex> l(g_mu);
    bool ok = g_cv.wait_for(l, std::chrono::seconds(secs), [&] { return g_rx_bytes >= bytes; });
    out("pan rxwait %s frames=%u bytes=%u crc=%08X", ok ? "done" : "timeout", g_rx_frames, g_rx_bytes, g_rx_crc);
  } else if (sub == "rxstat") {
    std::lock_guard<std::mutex> l(g_mu);
    out("pan rxstat frames=%u bytes=%u crc=%08X", g_rx_frames, g_rx_bytes, g_rx_crc);
  } else {
    out("pan unknown command %s", sub.c_str());
  }
  return true;
}
