// The stack shell's AVDTP commands, a test-only user of the layer (nothing else registers
// with it yet), as source or sink, initiator or acceptor:
//   avdt reg CTRL_MTU RET_TOUT SIG_TOUT IDLE_TOUT SEC_MASK   -> "avdt reg status=0"
//   avdt sep src|snk [report] [delay] [mux] [cp N] [nsc MASK] [codec HEX] -> "avdt sep handle=H status=N"
//     (SBC capabilities through A2D_BldSbcInfo, or the element HEX, LOSC first; cp: N bytes of content protection; a mux
//     sink gets a media buffer)
//   avdt discover ADDR | getcap ADDR SEID | getallcap ADDR SEID | connect ADDR SEC |
//   disconnect ADDR                                            -> "avdt CMD status=N"
//   avdt open H ADDR SEID [report] [delay] [mux] [cp N] [codec HEX] [bitpool MIN MAX]
//     (SBC 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2-53 unless given)
//   avdt answer config|reconfig|security H accept|accept+close|ERR [CAT]
//     (answers the last indication of the stream; accept+close closes in the same step)
//   avdt start H | suspend H | close H | abort H | remove H | reconfig H MIN MAX |
//   security H HEX | delay H SEID DELAY | mediabuf H LEN      -> "avdt CMD status=N"
//   avdt send H N FILE [F] N packets of SBC frames from FILE (payload header, then as many
//                         frames as fit the media MTU, at most F), one after each write
//                         confirmation; FILE "-": pattern payloads that fill the media MTU
//   avdt senddata H N LEN N multiplexed packets of LEN pattern bytes (AVDT_WriteDataReq)
//     -> "avdt send handle=H packets=N bytes=B crc=C" (C over every payload the stream sent),
//        "avdt send|senddata handle=H status=N" (0x81: L2CAP still holds 15 fragments)
//   avdt report H sr|rr|sdes                                   -> "avdt report status=N"
// Each callback prints a line: "avdt cb handle=H event=NAME err=0xEE param=P", after a
// Discover one "avdt sep seid=S in_use=U media=M tsep=T" per end point, after Get
// Capabilities "avdt caps psc=0xPPPP codec=HEX protect=N len=L"; a configuration
// "avdt cfg handle=H psc=0xPPPP codec=HEX"; an open channel "avdt open handle=H mtu=M";
// "avdt delay handle=H delay=D"; each received media packet "avdt media handle=H seq=S
// ts=T pt=P m=M len=L crc=C" (C: CRC-32 over every payload so far); each report
// "avdt rtcp handle=H type=T v=A,B,C..." (SDES: the CNAME).
#include "avdt_shell.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include "a2d_api.h"
#include "avdt_api.h"
#include "gki.h"
#include "l2c_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

AvdtShellOut *g_out = nullptr;
tAVDT_SEP_INFO g_seps[8];
tAVDT_CFG g_caps;

using shell::on_btu;
using shell::parse_addr;

constexpr const char *kEvt[] = {"DISCOVER_CFM", "GETCAP_CFM",   "OPEN_CFM",      "OPEN_IND",      "CONFIG_IND",
                                "START_CFM",    "START_IND",    "SUSPEND_CFM",   "SUSPEND_IND",   "CLOSE_CFM",
                                "CLOSE_IND",    "RECONFIG_CFM", "RECONFIG_IND",  "SECURITY_CFM",  "SECURITY_IND",
                                "WRITE_CFM",    "CONNECT_IND",  "DISCONNECT_IND", "REPORT_CONN",  "REPORT_DISCONN",
                                "DELAY_REPORT", "DELAY_REPORT_CFM"};

using shell::hex;

// Per stream: the last indication's label, the peer's media MTU, the running CRC of what
// was received, and the write confirmations the send loop waits for.
struct Stream {
  UINT8 label = 0;
  UINT16 mtu = 0;
  UINT32 crc = 0;
  UINT32 tx_crc = 0;  // over every payload sent, across send commands
  unsigned tx_count = 0;
  std::vector<UINT8> media_buf;
  tAVDT_CFG reconfig{};
};
Stream g_streams[4];
std::mutex g_mu;
std::condition_variable g_cv;
int g_cfm = 0;
UINT8 g_cfm_err = 0;


constexpr size_t AVDT_MEDIA_HDR_LEN = 12;  // the RTP header the layer puts in front

Stream &stream(UINT8 h) { return g_streams[h < 4 ? h : 0]; }

void print_cfg(UINT8 handle, const tAVDT_CFG *c) {
  if (c == nullptr) return;
  const size_t codec_len = c->num_codec ? std::min<size_t>(c->codec_info[0] + 1, sizeof(c->codec_info)) : 0;
  g_out("avdt cfg handle=%u psc=0x%04X codec=%s", handle, c->psc_mask, hex(c->codec_info, codec_len).c_str());
}

void media_line(UINT8 handle, const UINT8 *p, UINT32 len, UINT32 ts, UINT16 seq, UINT8 pt, UINT8 m) {
  Stream &s = stream(handle);
  s.crc = crc32_add(s.crc, p, len);
  g_out("avdt media handle=%u seq=%u ts=%u pt=%u m=%u len=%u crc=%08X", handle, seq, ts, pt, m, len, s.crc);
}

void data_cb(UINT8 handle, BT_HDR *p_pkt, UINT32 ts, UINT8 m_pt) {
  media_line(handle, p_pkt->data + p_pkt->offset, p_pkt->len, ts, p_pkt->layer_specific, m_pt & 0x7F, m_pt >> 7);
  GKI_freebuf(p_pkt);
}

void media_cb(UINT8 handle, UINT8 *p, UINT32 len, UINT32 ts, UINT16 seq, UINT8 pt, UINT8 m) {
  media_line(handle, p, len, ts, seq, pt, m);
}

void report_cb(UINT8 handle, UINT8 type, void *p) {
  const auto *r = static_cast<const tAVDT_REPORT_DATA *>(p);
  if (type == AVDT_RTCP_PT_SR)
    g_out("avdt rtcp handle=%u type=200 v=%u,%u,%u,%u,%u", handle, r->sr.ntp_sec, r->sr.ntp_frac, r->sr.rtp_time,
          r->sr.pkt_count, r->sr.octet_count);
  else if (type == AVDT_RTCP_PT_RR)
    g_out("avdt rtcp handle=%u type=201 v=%u,%u,%u,%u,%u,%u", handle, r->rr.frag_lost, r->rr.packet_lost,
          r->rr.seq_num_rcvd, r->rr.jitter, r->rr.lsr, r->rr.dlsr);
  else
    g_out("avdt rtcp handle=%u type=202 v=%s", handle, reinterpret_cast<const char *>(r->cname.cname));
}

void ctrl_cb(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL *p) {
  const char *name = event < sizeof(kEvt) / sizeof(kEvt[0]) ? kEvt[event] : "?";
  g_out("avdt cb handle=%u event=%s err=0x%02X param=%u", handle, name, p->hdr.err_code, p->hdr.err_param);
  switch (event) {
    case AVDT_CONFIG_IND_EVT:
      stream(handle).label = p->config_ind.hdr.label;
      print_cfg(handle, p->config_ind.p_cfg);
      break;
    case AVDT_RECONFIG_IND_EVT:
      stream(handle).label = p->reconfig_ind.hdr.label;
      print_cfg(handle, p->reconfig_ind.p_cfg);
      break;
    case AVDT_RECONFIG_CFM_EVT:
      print_cfg(handle, p->reconfig_cfm.p_cfg);
      break;
    case AVDT_SECURITY_IND_EVT:
      stream(handle).label = p->security_ind.hdr.label;
      g_out("avdt security handle=%u data=%s", handle, hex(p->security_ind.p_data, p->security_ind.len).c_str());
      break;
    case AVDT_SECURITY_CFM_EVT:
      g_out("avdt security handle=%u data=%s", handle, hex(p->security_cfm.p_data, p->security_cfm.len).c_str());
      break;
    case AVDT_OPEN_CFM_EVT:
    case AVDT_OPEN_IND_EVT:
      if (p->hdr.err_code == 0) {
        stream(handle).mtu = p->open_cfm.peer_mtu;
        g_out("avdt open handle=%u mtu=%u", handle, p->open_cfm.peer_mtu);
      }
      break;
    case AVDT_DELAY_REPORT_EVT:
      g_out("avdt delay handle=%u delay=%u", handle, p->delay_rpt_cmd.delay);
      break;
    case AVDT_WRITE_CFM_EVT: {
      std::lock_guard<std::mutex> l(g_mu);
      ++g_cfm;
      g_cfm_err = p->hdr.err_code;
      g_cv.notify_all();
      break;
    }
    default:
      break;
  }
  if (event == AVDT_DISCOVER_CFM_EVT && p->hdr.err_code == 0) {
    for (UINT8 i = 0; i < p->discover_cfm.num_seps; ++i) {
      const tAVDT_SEP_INFO &s = p->discover_cfm.p_sep_info[i];
      g_out("avdt sep seid=%u in_use=%u media=%u tsep=%u", s.seid, s.in_use, s.media_type, s.tsep);
    }
  } else if (event == AVDT_GETCAP_CFM_EVT && p->hdr.err_code == 0 && p->getcap_cfm.p_cfg != nullptr) {
    const tAVDT_CFG &c = *p->getcap_cfm.p_cfg;
    const size_t codec_len = c.num_codec ? std::min<size_t>(c.codec_info[0] + 1, sizeof(c.codec_info)) : 0;
    g_out("avdt caps psc=0x%04X codec=%s protect=%u len=%u", c.psc_mask, hex(c.codec_info, codec_len).c_str(),
          c.num_protect, c.num_protect ? c.protect_info[0] : 0);
  }
}

// SBC frame length from its 4-byte header (0 when it is not one).
size_t sbc_frame_len(const UINT8 *h, size_t left) {
  if (left < 4 || h[0] != 0x9C) return 0;
  const unsigned blocks = 4 * (((h[1] >> 4) & 3) + 1), mode = (h[1] >> 2) & 3, subbands = (h[1] & 1) ? 8 : 4;
  const unsigned ch = mode == 0 ? 1 : 2, bitpool = h[2];
  size_t bits = (mode == 0 || mode == 1) ? blocks * ch * bitpool : (mode == 3 ? subbands : 0) + blocks * bitpool;
  return 4 + (4 * subbands * ch) / 8 + (bits + 7) / 8;
}

// Writes n packets, each after the previous one's confirmation; the shell's own pacing, so
// that a congested channel holds it back.
UINT16 send_packets(UINT8 hdl, unsigned n, bool data, const std::string &arg, unsigned max_frames) {
  std::vector<UINT8> file;
  const bool fill = !data && arg == "-";
  if (!data && !fill) {
    std::ifstream f(arg, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (file.empty()) return AVDT_BAD_PARAMS;
  }
  const size_t data_len = data ? std::strtoul(arg.c_str(), nullptr, 10) : 0;
  const UINT16 mtu = stream(hdl).mtu ? stream(hdl).mtu : 672;
  size_t pos = 0;
  Stream &str = stream(hdl);
  UINT32 crc = str.tx_crc, ts = data ? str.tx_count : 128u * 5 * str.tx_count;
  size_t bytes = 0;
  unsigned sent = 0;
  UINT16 st = AVDT_SUCCESS;
  std::vector<UINT8> payload;
  for (unsigned i = 0; i < n; ++i) {
    payload.clear();
    if (data || fill) {
      const size_t len = fill ? mtu - AVDT_MEDIA_HDR_LEN : data_len;
      for (size_t k = 0; k < len; ++k) payload.push_back(static_cast<UINT8>(str.tx_count + k * 3));
    } else {
      // Payload header (frame count), then whole frames while they fit, the file read round.
      payload.push_back(0);
      UINT8 frames = 0;
      while (frames < max_frames && frames < 15) {
        if (pos >= file.size()) pos = 0;
        const size_t fl = sbc_frame_len(&file[pos], file.size() - pos);
        if (fl == 0 || pos + fl > file.size() || payload.size() + fl + 12 > mtu) break;
        payload.insert(payload.end(), file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + fl));
        pos += fl;
        ++frames;
      }
      if (frames == 0) return AVDT_BAD_PARAMS;
      payload[0] = frames;
    }
    int want;
    {
      std::lock_guard<std::mutex> l(g_mu);
      want = g_cfm + 1;
    }
    on_btu([&] {
      if (data) {
        st = AVDT_WriteDataReq(hdl, payload.data(), static_cast<UINT32>(payload.size()), ts, 0x60, 0);
      } else {
        auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 64 + payload.size())));
        if (p == nullptr) {
          st = AVDT_NO_RESOURCES;
          return;
        }
        p->offset = 64;
        p->len = static_cast<UINT16>(payload.size());
        p->layer_specific = 0;
        std::memcpy(p->data + p->offset, payload.data(), payload.size());
        st = AVDT_WriteReq(hdl, p, ts, 0x60);
      }
    });
    if (st != AVDT_SUCCESS) break;
    std::unique_lock<std::mutex> l(g_mu);
    if (!g_cv.wait_for(l, std::chrono::seconds(20), [&] { return g_cfm >= want; }) || g_cfm_err != 0) {
      st = g_cfm >= want ? g_cfm_err : AVDT_BUSY;
      break;
    }
    crc = crc32_add(crc, payload.data(), payload.size());
    bytes += payload.size();
    ts += (data || fill) ? 1 : 128u * payload[0];
    ++sent;
    ++str.tx_count;
  }
  str.tx_crc = crc;
  g_out("avdt send handle=%u packets=%u bytes=%zu crc=%08X", hdl, sent, bytes, crc);
  return st;
}

}  // namespace

bool avdt_shell_command(const std::string &cmd, std::istringstream &in, AvdtShellOut *out) {
  if (cmd != "avdt") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "reg") {
    unsigned mtu = 672, ret = 4, sig = 4, idle = 2, sec = 0;
    in >> mtu >> ret >> sig >> idle >> sec;
    const tAVDT_REG reg{static_cast<UINT16>(mtu), static_cast<UINT8>(ret), static_cast<UINT8>(sig),
                        static_cast<UINT8>(idle), static_cast<UINT8>(sec)};
    on_btu([&] { AVDT_Register(&reg, ctrl_cb); });
    out("avdt reg status=0");
    return true;
  }
  if (sub == "sep") {
    std::string role, opt;
    in >> role;
    tAVDT_CS cs{};
    cs.p_ctrl_cback = ctrl_cb;
    cs.p_report_cback = report_cb;
    cs.tsep = role == "snk" ? AVDT_TSEP_SNK : AVDT_TSEP_SRC;
    cs.mtu = 672;
    cs.flush_to = 0xFFFF;
    cs.cfg.psc_mask = AVDT_PSC_TRANS;
    const tA2D_SBC_CIE sbc{0xF0, 0x0F, 0xF0, 0x0C, 0x03, 53, 2};
    A2D_BldSbcInfo(0, &sbc, cs.cfg.codec_info);
    cs.cfg.num_codec = 1;
    while (in >> opt) {
      if (opt == "report") {
        cs.cfg.psc_mask |= AVDT_PSC_REPORT;
      } else if (opt == "delay") {
        cs.cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
      } else if (opt == "mux") {
        cs.cfg.psc_mask |= AVDT_PSC_MUX;
        cs.cfg.mux_mask = AVDT_MUX_FRAG;
        cs.cfg.mux_tsid_media = 1;
        cs.cfg.mux_tsid_report = 2;
      } else if (opt == "cp") {
        unsigned n = 0;
        in >> n;
        if (n < 2) n = 2;
        if (n > 88) n = 88;
        cs.cfg.protect_info[0] = static_cast<UINT8>(n);
        cs.cfg.protect_info[1] = 0x02;  // SCMS-T, then a pattern
        for (unsigned i = 1; i < n; ++i) cs.cfg.protect_info[1 + i] = static_cast<UINT8>(i);
        cs.cfg.num_protect = 1;
      } else if (opt == "nsc") {
        unsigned m = 0;
        in >> std::hex >> m >> std::dec;
        cs.nsc_mask = static_cast<UINT16>(m);
      } else if (opt == "codec") {
        // A sink that offers other capabilities (48 kHz only, say): the element as given.
        std::string h;
        in >> h;
        std::memset(cs.cfg.codec_info, 0, sizeof(cs.cfg.codec_info));
        for (size_t i = 0; i + 1 < h.size() && i / 2 < AVDT_CODEC_SIZE; i += 2)
          cs.cfg.codec_info[i / 2] = static_cast<UINT8>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16));
      }
    }
    // A multiplexed stream reassembles into a media buffer; the others hand over buffers.
    if (cs.cfg.psc_mask & AVDT_PSC_MUX)
      cs.p_media_cback = media_cb;
    else
      cs.p_data_cback = data_cb;
    UINT8 h = 0;
    UINT16 st = 0;
    on_btu([&] {
      st = AVDT_CreateStream(&h, &cs);
      if (st == AVDT_SUCCESS && cs.p_media_cback != nullptr) {
        stream(h).media_buf.assign(AVDT_MAX_MEDIA_SIZE + 13, 0);
        AVDT_SetMediaBuf(h, stream(h).media_buf.data(), static_cast<UINT32>(stream(h).media_buf.size()));
      }
    });
    out("avdt sep handle=%u status=%u", h, st);
    return true;
  }
  if (sub == "answer") {
    std::string what, how;
    unsigned h = 0, cat = 0;
    in >> what >> h >> how >> cat;
    const UINT8 hdl = static_cast<UINT8>(h);
    const bool accept = how == "accept" || how == "accept+close";
    const UINT8 err = accept ? 0 : static_cast<UINT8>(shell::hexnum(how));
    UINT16 st = 0xFFFF;
    on_btu([&] {
      const UINT8 label = stream(hdl).label;
      if (what == "config") {
        st = AVDT_ConfigRsp(hdl, label, err, static_cast<UINT8>(cat));
        if (how == "accept+close" && st == AVDT_SUCCESS) st = AVDT_CloseReq(hdl);
      } else if (what == "reconfig") {
        st = AVDT_ReconfigRsp(hdl, label, err, static_cast<UINT8>(cat));
      } else if (what == "security") {
        UINT8 data[] = {0x5A, 0xA5};
        st = AVDT_SecurityRsp(hdl, label, err, accept ? data : nullptr, accept ? 2 : 0);
      }
    });
    out("avdt answer status=%u", st);
    return true;
  }
  if (sub == "start" || sub == "suspend" || sub == "close" || sub == "abort" || sub == "remove" ||
      sub == "reconfig" || sub == "security" || sub == "delay" || sub == "mediabuf" || sub == "report") {
    unsigned h = 0;
    in >> h;
    const UINT8 hdl = static_cast<UINT8>(h);
    UINT16 st = 0xFFFF;
    if (sub == "start" || sub == "suspend") {
      on_btu([&] { st = sub == "start" ? AVDT_StartReq(&hdl, 1) : AVDT_SuspendReq(&hdl, 1); });
    } else if (sub == "close") {
      on_btu([&] { st = AVDT_CloseReq(hdl); });
    } else if (sub == "abort") {
      on_btu([&] { st = AVDT_AbortReq(hdl); });
    } else if (sub == "remove") {
      on_btu([&] { st = AVDT_RemoveStream(hdl); });
    } else if (sub == "reconfig") {
      unsigned lo = 2, hi = 53;
      in >> lo >> hi;
      on_btu([&] {
        tAVDT_CFG &c = stream(hdl).reconfig;
        c = tAVDT_CFG{};
        const tA2D_SBC_CIE sbc{A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, 0x10, 0x04, 0x01,
                               static_cast<uint8_t>(hi), static_cast<uint8_t>(lo)};
        A2D_BldSbcInfo(0, &sbc, c.codec_info);
        c.num_codec = 1;
        st = AVDT_ReconfigReq(hdl, &c);
      });
    } else if (sub == "security") {
      std::string hx;
      in >> hx;
      std::vector<UINT8> d;
      for (size_t i = 0; i + 1 < hx.size(); i += 2) d.push_back(static_cast<UINT8>(shell::hexnum(hx.substr(i, 2))));
      on_btu([&] { st = AVDT_SecurityReq(hdl, d.data(), static_cast<UINT16>(d.size())); });
    } else if (sub == "delay") {
      unsigned seid = 0, delay = 0;
      in >> seid >> delay;
      on_btu([&] { st = AVDT_DelayReport(hdl, static_cast<UINT8>(seid), static_cast<UINT16>(delay)); });
    } else if (sub == "mediabuf") {
      unsigned len = 0;
      in >> len;
      on_btu([&] {
        stream(hdl).media_buf.assign(len, 0);
        st = AVDT_SetMediaBuf(hdl, len ? stream(hdl).media_buf.data() : nullptr, len);
      });
    } else {
      std::string type;
      in >> type;
      tAVDT_REPORT_DATA r{};
      UINT8 t = 0;
      if (type == "sr") {
        t = AVDT_RTCP_PT_SR;
        r.sr = {0x12345678, 0x9ABCDEF0, 44100, 2000, 1234567};
      } else if (type == "rr") {
        t = AVDT_RTCP_PT_RR;
        r.rr = {3, 7, 2000, 12, 0x56789ABC, 655};
      } else {
        t = AVDT_RTCP_PT_SDES;
        std::memcpy(r.cname.cname, "vex@stack-shell", 16);
      }
      on_btu([&] { st = AVDT_SendReport(hdl, t, &r); });
    }
    out("avdt %s status=%u", sub.c_str(), st);
    return true;
  }
  if (sub == "send" || sub == "senddata") {
    unsigned h = 0, n = 0, frames = 15;
    std::string arg;
    in >> h >> n >> arg >> frames;
    const UINT8 hdl = static_cast<UINT8>(h);
    out("avdt %s handle=%u status=%u", sub.c_str(), h, send_packets(hdl, n, sub == "senddata", arg, frames));
    return true;
  }
  std::string a, a0;
  in >> a;
  if (sub == "open") {
    a0 = a;
    in >> a;
  }
  BD_ADDR bda;
  if (!parse_addr(a, bda)) {
    out("error avdt %s ADDR", sub.c_str());
    return true;
  }
  unsigned arg = 0;
  in >> arg;
  UINT16 st = 0xFFFF;
  if (sub == "open") {
    // avdt open H ADDR SEID: the handle came first.
    unsigned h = 0;
    try {
      h = static_cast<unsigned>(std::stoul(a0));
    } catch (...) {
    }
    std::string opt;
    static tAVDT_CFG cfg;
    cfg = tAVDT_CFG{};
    cfg.psc_mask = AVDT_PSC_TRANS;
    unsigned lo = 2, hi = 53;
    std::string codec_hex;
    while (in >> opt) {
      if (opt == "report") cfg.psc_mask |= AVDT_PSC_REPORT;
      else if (opt == "delay") cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
      else if (opt == "mux") cfg.psc_mask |= AVDT_PSC_MUX, cfg.mux_mask = AVDT_MUX_FRAG;
      else if (opt == "bitpool") in >> lo >> hi;
      else if (opt == "codec") in >> codec_hex;
      else if (opt == "cp") {
        unsigned n = 0;
        in >> n;
        n = std::clamp(n, 2u, 88u);
        cfg.protect_info[0] = static_cast<UINT8>(n);
        cfg.protect_info[1] = 0x02;  // SCMS-T, then a pattern
        for (unsigned i = 1; i < n; ++i) cfg.protect_info[1 + i] = static_cast<UINT8>(i);
        cfg.num_protect = 1;
      }
    }
    const tA2D_SBC_CIE sbc{A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, 0x10, 0x04, 0x01,
                           static_cast<uint8_t>(hi), static_cast<uint8_t>(lo)};
    A2D_BldSbcInfo(0, &sbc, cfg.codec_info);
    for (size_t i = 0; i + 1 < codec_hex.size() && i / 2 < sizeof(cfg.codec_info); i += 2)
      cfg.codec_info[i / 2] = static_cast<UINT8>(shell::hexnum(codec_hex.substr(i, 2)));
    cfg.num_codec = 1;
    on_btu([&] { st = AVDT_OpenReq(static_cast<UINT8>(h), bda, static_cast<UINT8>(arg), &cfg); });
  } else if (sub == "discover") {
    on_btu([&] { st = AVDT_DiscoverReq(bda, g_seps, 8, ctrl_cb); });
  } else if (sub == "getcap" || sub == "getallcap") {
    on_btu([&] {
      g_caps = tAVDT_CFG{};
      st = sub == "getcap" ? AVDT_GetCapReq(bda, static_cast<UINT8>(arg), &g_caps, ctrl_cb)
                           : AVDT_GetAllCapReq(bda, static_cast<UINT8>(arg), &g_caps, ctrl_cb);
    });
  } else if (sub == "connect") {
    on_btu([&] { st = AVDT_ConnectReq(bda, static_cast<UINT8>(arg), ctrl_cb); });
  } else if (sub == "disconnect") {
    on_btu([&] { st = AVDT_DisconnectReq(bda, ctrl_cb); });
  } else {
    out("error unknown command avdt %s", sub.c_str());
    return true;
  }
  out("avdt %s status=%u", sub.c_str(), st);
  return true;
}
