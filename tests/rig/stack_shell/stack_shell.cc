// The stack shell: boots the kernel, the HCI transport on the tty given on the command
// line and the BTU task as the daemon does (no baud change, no patch file), reads one
// command per line on standard input and calls the device manager directly on the BTU
// task. One output line per result and per callback, each starting with "= ": the pool
// allocator prints its own progress lines on the same output.   stack_shell TTY
//
// Commands (addresses as 00:11:22:33:44:55, numbers in hex where marked):
//   reset | local | name TEXT | class HEX6 | eir NAME UUID16HEX... | discoverable MODE |
//   connectable MODE | inquiry DURATION MAX | eirname ADDR | eirmaker ADDR | rname ADDR | connect ADDR |
//   disconnect ADDR | link ADDR | rssi ADDR | lq ADDR | sniff ADDR MAX MIN ATTEMPT TIMEOUT |
//   active ADDR | pmode ADDR | switch ADDR ROLE | fm ... (fm_shell.cc) | fmtx ... (fmtx_shell.cc) | quit
// L2CAP (CIDs and PSMs in hex):
//   l2reg PSM accept|pending|refuse|none | l2cfg MTU FLUSH_MS | l2conn ADDR PSM |
//   l2send CID BYTES SEED (congestion: the first on and off line of each) |
//   l2rx CID [BYTES] | l2ping ADDR | l2disc CID | l2idle SECS |
//   l2links | l2chans | l2credits | l2trace LEVEL | ptrace MASK | capture on|off | sync
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bt_trace.h"
#include "btm_int.h"
#include "btsnoopdisp.h"
#include "btu_run.h"
#include "shell_args.h"
#include "a2d_shell.h"
#include "dm_pm_shell.h"
#include "dm_shell.h"
#include "av_shell.h"
#include "ertm_shell.h"
#include "avct_shell.h"
#include "fm_shell.h"
#include "sc_shell.h"
#include "hh_shell.h"
#include "dg_shell.h"
#include "jv_shell.h"
#include "fmtx_shell.h"
#include "gap_shell.h"
#include "hid_shell.h"
#include "sdp_shell.h"
#include "rfc_shell.h"
#include "avdt_shell.h"
#include "sec_shell.h"
#include "sco_shell.h"
#include "obx_shell.h"
#include "ops_shell.h"
#include "ag_shell.h"
#include "opc_shell.h"
#include "fts_shell.h"
#include "bpp_shell.h"
#include "pr_shell.h"
#include "bip_shell.h"
#include "bi_shell.h"
#include "port_shell.h"
#include "dun_shell.h"
#include "pan_shell.h"
#include "sap_shell.h"
#include "btu.h"
#include "btu_int.h"
#include "gki.h"
#include "hcicmds.h"
#include "kit_hex.h"
#include "l2c_int.h"
#include "userial.h"
#include "vex_cfg.h"
#include "zor_hcisu.h"
#include "zor_bringup.h"
#include "shell_crc32.h"

namespace {

std::mutex out_mu;
void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char *fmt, ...) {
  std::lock_guard<std::mutex> l(out_mu);
  // The stream's own lock for the whole line: the pool code prints to stdout from any task,
  // and a line cut by its text is a line the reader never sees.
  flockfile(stdout);
  va_list ap;
  va_start(ap, fmt);
  std::fputs("= ", stdout);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
  funlockfile(stdout);
}

using shell::addr_str;
using shell::parse_addr;
std::string hex(const UINT8 *p, size_t n) { return kit::hex(p, n, ""); }

// ---- Running work on the BTU task
using shell::on_btu;

std::mutex up_mu;
std::condition_variable up_cv;
bool g_btu_up = false;  // under up_mu

// The application task of the shell: takes what the BTU task passes on.
void appl_task(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & ZOR_APPL_STARTUP_EVT) {
      std::lock_guard<std::mutex> l(up_mu);
      g_btu_up = true;
      up_cv.notify_all();
    }
    while (auto *p = GKI_read_mbox(TASK_MBOX_0)) GKI_freebuf(p);
    while (auto *p = GKI_read_mbox(TASK_MBOX_1)) GKI_freebuf(p);
    if (e & GKI_EVT_SHUTDOWN) return;
  }
}

// ---- Callbacks
UINT8 g_pm_id = 0xFF;

void dev_status_cb(tBTM_DEV_STATUS st) {
  if (st != BTM_DEV_STATUS_UP) {
    out("device status %u", st);
    return;
  }
  tBTM_DEVCB &d = btm_cb.devcb;
  out("device up addr=%s hci_version=%u hci_revision=0x%04X lmp_version=%u manufacturer=%u lmp_subversion=0x%04X "
      "features=%s ctrl_acl_types=0x%04X",
      addr_str(d.local_addr).c_str(), d.local_version.hci_version, d.local_version.hci_revision,
      d.local_version.lmp_version, d.local_version.manufacturer, d.local_version.lmp_subversion,
      hex(d.local_features, 8).c_str(), d.btm_acl_pkt_types_supported);
}
void bl_cb(tBTM_BL_EVENT_DATA *p) {
  switch (p->event) {
    case BTM_BL_CONN_EVT: {
      UINT8 role = 0xFF;
      BTM_GetRole(p->p_bda, &role);
      out("link up addr=%s role=%s", addr_str(p->p_bda).c_str(), role == HCI_ROLE_MASTER ? "master" : "slave");
      break;
    }
    case BTM_BL_DISCN_EVT:
      out("link down addr=%s", addr_str(p->p_bda).c_str());
      out("l2 link_down addr=%s reason=0x%02X", addr_str(p->p_bda).c_str(), btm_get_acl_disc_reason_code());
      break;
    case BTM_BL_UPDATE_EVT: out("busy level=%u", p->busy_level); break;
    case BTM_BL_ROLE_CHG_EVT:
      out("role changed addr=%s role=%u hci_status=0x%02X", addr_str(p->p_bda).c_str(), p->new_role, p->hci_status);
      break;
    default: break;
  }
}
void page_fail_cb(const BD_ADDR a, UINT8 hci) { out("page failed addr=%s hci_status=0x%02X", addr_str(a).c_str(), hci); }
void reset_cb(void *) {
  BTM_RegBusyLevelNotif(bl_cb, nullptr, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
  out("reset done");
}
void pm_cb(const BD_ADDR a, UINT8 ev, UINT16 value, UINT8 hci) {
  out("pm event addr=%s event=%u value=%u hci_status=0x%02X", addr_str(a).c_str(), ev, value, hci);
}
// The name each inquiry result carried in its EIR, by address (for eirname).
std::map<std::string, std::string> g_eir_names;
std::map<std::string, std::string> g_eir_makers;  // the manufacturer item's bytes, in hex

void inq_res_cb(tBTM_INQ_RESULTS *r, UINT8 *eir) {
  std::string name;
  if (eir != nullptr) {
    UINT8 len = 0;
    UINT8 *p = BTM_CheckEirData(eir, BTM_EIR_COMPLETE_LOCAL_NAME_TYPE, &len);
    if (p != nullptr) name.assign(reinterpret_cast<char *>(p), len);
    UINT8 *m = BTM_CheckEirData(eir, 0xFF, &len);
    std::string hex;
    for (UINT8 i = 0; m != nullptr && i < len; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", m[i]);
      hex += b;
    }
    g_eir_makers[addr_str(r->remote_bd_addr)] = hex;
  }
  if (!name.empty()) g_eir_names[addr_str(r->remote_bd_addr)] = name;
  out("inq result addr=%s class=%02X%02X%02X rssi=%d eir_uuid=%08X%08X complete=%u eir_name=%s",
      addr_str(r->remote_bd_addr).c_str(), r->dev_class[0], r->dev_class[1], r->dev_class[2], r->rssi,
      r->eir_uuid[1], r->eir_uuid[0], r->eir_complete_list, name.c_str());
}
void inq_cmpl_cb(void *p) {
  auto *c = static_cast<tBTM_INQUIRY_CMPL *>(p);
  out("inq complete status=%u num=%u", c->status, c->num_resp);
}
void rname_cb(void *p) {
  auto *n = static_cast<tBTM_REMOTE_DEV_NAME *>(p);
  out("rname status=%u name=%s", n->status, reinterpret_cast<char *>(n->remote_bd_name));
}
void rssi_cb(void *p) {
  auto *r = static_cast<tBTM_RSSI_RESULTS *>(p);
  out("rssi status=%u hci_status=0x%02X rssi=%d", r->status, r->hci_status, r->rssi);
}
void lq_cb(void *p) {
  auto *r = static_cast<tBTM_LINK_QUALITY_RESULTS *>(p);
  out("lq status=%u hci_status=0x%02X quality=%u", r->status, r->hci_status, r->link_quality);
}
void rs_cb(void *p) {
  auto *r = static_cast<tBTM_ROLE_SWITCH_CMPL *>(p);
  out("switch hci_status=0x%02X role=%u", r->hci_status, r->new_role);
}

// ---- L2CAP: an owner of PSMs that answers as registered, configures its channels with the
// shell's MTU and flush time-out, sends seeded data paused while congested, and counts
// what it receives (bytes and CRC-32). Everything runs on the BTU task.
enum class L2Answer { kAccept, kPending, kRefuse };
std::map<UINT16, L2Answer> g_l2_answer;  // by PSM as registered
UINT16 g_l2_mtu = L2CAP_DEFAULT_MTU, g_l2_flush = 0;
struct L2Tx {
  UINT32 left = 0, sent = 0, seed = 1, crc = 0;
  bool stalled = false;  // stopped for want of a buffer (not for congestion)
};
struct L2Rx {
  UINT32 bytes = 0, crc = 0;
  UINT32 want = 0;  // "l2rx CID BYTES": report once this many have come
};
void l2_rx_report(UINT16 cid, L2Rx &r) {
  if (r.want == 0 || r.bytes < r.want) return;
  out("l2rx done cid=0x%04X bytes=%u crc=%08X", cid, r.bytes, r.crc);
  r.want = 0;
}
std::map<UINT16, L2Tx> g_l2_tx;
std::atomic<bool> g_l2_tx_stalled{false};  // a sender found no buffer: retried on the next tick
std::map<UINT16, L2Rx> g_l2_rx;
std::map<UINT16, UINT8> g_l2_cfg_done;  // bit 0 ours answered, bit 1 theirs accepted

void l2_config_req(UINT16 cid) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = TRUE;
  c.mtu = g_l2_mtu;
  if (g_l2_flush != 0) {
    c.flush_to_present = TRUE;
    c.flush_to = g_l2_flush;
  }
  L2CA_ConfigReq(cid, &c);
}
void l2_cfg_step(UINT16 cid, UINT8 bit) {
  UINT8 &d = g_l2_cfg_done[cid];
  d |= bit;
  if (d == 3) {
    tL2CAP_CFG_INFO *ours = nullptr, *peer = nullptr;
    UINT16 ob = 0, pb = 0;
    L2CA_GetCurrentConfig(cid, &ours, &ob, &peer, &pb);
    out("l2 open cid=0x%04X peer_mtu=%u", cid, peer != nullptr ? peer->mtu : 0);
  }
}
// Fills n bytes from the sender's xorshift sequence. The seed lives in a local while the
// bytes are stored: through the reference every byte store would reload and store it.
void l2_fill(L2Tx &t, UINT8 *p, UINT16 n) {
  UINT32 s = t.seed;
  for (UINT16 i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p[i] = static_cast<UINT8>(s);
  }
  t.seed = s;
}
void l2_pump(UINT16 cid) {
  auto it = g_l2_tx.find(cid);
  if (it == g_l2_tx.end()) return;
  L2Tx &t = it->second;
  tL2CAP_CFG_INFO *ours = nullptr, *peer = nullptr;
  UINT16 ob = 0, pb = 0;
  if (!L2CA_GetCurrentConfig(cid, &ours, &ob, &peer, &pb)) return;
  while (t.left > 0) {
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (b == nullptr) {
      // The pool is taken (received data waiting for the BTU task): the tick tries again.
      t.stalled = true;
      g_l2_tx_stalled = true;
      return;
    }
    UINT16 n = static_cast<UINT16>(std::min<UINT32>(t.left, peer->mtu));
    b->offset = L2CAP_MIN_OFFSET;
    b->len = n;
    b->layer_specific = 0;
    l2_fill(t, b->data + b->offset, n);
    t.crc = crc32_add(t.crc, b->data + b->offset, n);
    UINT8 rc = L2CA_DataWrite(cid, b);
    if (rc == L2CAP_DW_FAILED) {
      out("l2send failed cid=0x%04X", cid);
      g_l2_tx.erase(it);
      return;
    }
    t.left -= n;
    t.sent += n;
    if (t.left == 0) {
      out("l2send done cid=0x%04X bytes=%u crc=%08X", cid, t.sent, t.crc);
      g_l2_tx.erase(it);
      return;
    }
    if (rc == L2CAP_DW_CONGESTED) return;  // resumed when the congestion ends
  }
}
void l2_connect_ind(BD_ADDR bda, UINT16 cid, UINT16 psm, UINT8 id) {
  L2Answer a = g_l2_answer.count(psm) ? g_l2_answer[psm] : L2Answer::kAccept;
  out("l2 connect_ind addr=%s cid=0x%04X psm=0x%04X id=%u", addr_str(bda).c_str(), cid, psm, id);
  if (a == L2Answer::kRefuse) {
    L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  if (a == L2Answer::kPending) L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_PENDING, 0);
  L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_OK, 0);
  g_l2_cfg_done[cid] = 0;
  l2_config_req(cid);
}
void l2_connect_cfm(UINT16 cid, UINT16 result) {
  out("l2 connect_cfm cid=0x%04X result=%u", cid, result);
  if (result != L2CAP_CONN_OK) return;
  g_l2_cfg_done[cid] = 0;
  l2_config_req(cid);
}
void l2_connect_pnd(UINT16 cid) { out("l2 connect_pnd cid=0x%04X", cid); }
void l2_config_ind(UINT16 cid, tL2CAP_CFG_INFO *c) {
  out("l2 config_ind cid=0x%04X mtu=%u flush=%u", cid, c->mtu_present ? c->mtu : 0,
      c->flush_to_present ? c->flush_to : 0);
  tL2CAP_CFG_INFO r{};
  r.flags = c->flags;
  L2CA_ConfigRsp(cid, &r);
  if (!(c->flags & 1)) l2_cfg_step(cid, 1);
}
void l2_config_cfm(UINT16 cid, tL2CAP_CFG_INFO *c) {
  out("l2 config_cfm cid=0x%04X result=%u", cid, c->result);
  if (c->result == L2CAP_CFG_OK) l2_cfg_step(cid, 2);
}
void l2_disconnect_ind(UINT16 cid, BOOLEAN ack) {
  out("l2 disconnect_ind cid=0x%04X ack=%u", cid, ack);
  g_l2_tx.erase(cid);
  if (ack) L2CA_DisconnectRsp(cid);
}
void l2_disconnect_cfm(UINT16 cid, UINT16 result) {
  out("l2 disconnect_cfm cid=0x%04X result=%u", cid, result);
  g_l2_tx.erase(cid);
}
void l2_data_ind(UINT16 cid, BT_HDR *b) {
  L2Rx &r = g_l2_rx[cid];
  r.bytes += b->len;
  r.crc = crc32_add(r.crc, b->data + b->offset, b->len);
  GKI_freebuf(b);
  l2_rx_report(cid, r);
}
// The lines said of each channel's congestion since its last l2send (bit 0 on, bit 1 off):
// a bulk transfer turns it on and off once per SDU or so, and a line each time would put a
// write to the shell's output on the BTU task between every credit and the next packet.
std::map<UINT16, UINT8> g_l2_cong_said;
void l2_congestion(UINT16 cid, BOOLEAN on) {
  UINT8 bit = on ? 1 : 2;
  UINT8 &said = g_l2_cong_said[cid];
  if (!(said & bit)) out("l2 congestion cid=0x%04X on=%u", cid, on);
  said |= bit;
  if (!on) l2_pump(cid);
}
void l2_ping_cb(UINT16 result) { out("l2 ping result=%u", result); }
const tL2CAP_APPL_INFO kL2App = {l2_connect_ind,   l2_connect_cfm, l2_connect_pnd, l2_config_ind,
                                 l2_config_cfm,    l2_disconnect_ind, l2_disconnect_cfm, nullptr,
                                 l2_data_ind,      l2_congestion,  nullptr};
const tL2CAP_APPL_INFO kL2OutOnly = {nullptr,          l2_connect_cfm, l2_connect_pnd, l2_config_ind,
                                     l2_config_cfm,    l2_disconnect_ind, l2_disconnect_cfm, nullptr,
                                     l2_data_ind,      l2_congestion,  nullptr};

unsigned hex_arg(std::istringstream &in) {
  std::string s;
  in >> s;
  return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
}

// TRUE when cmd is one of L2CAP's commands (and it ran).
bool l2cap_command(const std::string &cmd, std::istringstream &in) {
  if (cmd == "l2reg") {
    UINT16 psm = static_cast<UINT16>(hex_arg(in));
    std::string mode;
    in >> mode;
    UINT16 r = 0;
    on_btu([&] {
      r = L2CA_Register(psm, mode == "none" ? &kL2OutOnly : &kL2App);
      if (r != 0)
        g_l2_answer[r] = mode == "pending" ? L2Answer::kPending : mode == "refuse" ? L2Answer::kRefuse : L2Answer::kAccept;
    });
    out("l2reg psm=0x%04X result=0x%04X", psm, r);
  } else if (cmd == "l2cfg") {
    unsigned mtu = 0, flush = 0;
    in >> mtu >> flush;
    on_btu([&] {
      g_l2_mtu = static_cast<UINT16>(mtu);
      g_l2_flush = static_cast<UINT16>(flush);
    });
    out("l2cfg mtu=%u flush=%u", mtu, flush);
  } else if (cmd == "l2conn") {
    std::string as;
    in >> as;
    BD_ADDR a{};
    if (!parse_addr(as, a)) {
      out("error bad address");
      return true;
    }
    UINT16 psm = static_cast<UINT16>(hex_arg(in));
    UINT16 cid = 0;
    on_btu([&] { cid = L2CA_ConnectReq(psm, a); });
    out("l2conn cid=0x%04X", cid);
  } else if (cmd == "l2send") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    unsigned bytes = 0, seed = 1;
    in >> bytes >> seed;
    on_btu([&] {
      L2Tx t;
      t.left = bytes;
      t.seed = seed != 0 ? seed : 1;
      g_l2_tx[cid] = t;
      g_l2_cong_said[cid] = 0;
      l2_pump(cid);
    });
    out("l2send started cid=0x%04X bytes=%u", cid, bytes);
  } else if (cmd == "l2rx") {
    // l2rx CID: the count so far; l2rx CID BYTES: starts counting afresh and reports
    // "l2rx done" once BYTES have come.
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    unsigned want = 0;
    in >> want;
    L2Rx r;
    on_btu([&] {
      if (want != 0) g_l2_rx[cid] = L2Rx{0, 0, want};
      r = g_l2_rx[cid];
    });
    out("l2rx cid=0x%04X bytes=%u crc=%08X", cid, r.bytes, r.crc);
  } else if (cmd == "l2ping") {
    std::string as;
    in >> as;
    BD_ADDR a{};
    if (!parse_addr(as, a)) {
      out("error bad address");
      return true;
    }
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_Ping(a, l2_ping_cb); });
    out("l2ping started=%u", ok);
  } else if (cmd == "l2disc") {
    UINT16 cid = static_cast<UINT16>(hex_arg(in));
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_DisconnectReq(cid); });
    out("l2disc started=%u", ok);
  } else if (cmd == "l2idle") {
    unsigned secs = 0;
    in >> secs;
    on_btu([&] {
      L2CA_SetIdleTimeout(0, static_cast<UINT16>(secs), TRUE);
      const BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      L2CA_SetIdleTimeoutByBdAddr(any, static_cast<UINT16>(secs));
    });
    out("l2idle secs=%u", secs);
  } else if (cmd == "l2links") {
    on_btu([] {
      for (int i = 0; i < MAX_L2CAP_LINKS_L2C; ++i) {
        const tL2C_LCB &l = l2cb.lcb_pool[i];
        if (!l.in_use) continue;
        out("l2link addr=%s handle=0x%03X state=%u role=%u ext_features=0x%08X fixed_mask=0x%02X idle=%u", addr_str(l.remote_bd_addr).c_str(),
            l.handle, l.link_state, l.link_role, l.peer_ext_features, l.peer_fixed_mask[0], l.idle_timeout);
      }
      out("l2links done");
    });
  } else if (cmd == "l2chans") {
    on_btu([] {
      for (const tL2C_CCB &c : l2cb.ccb_pool) {
        if (!c.in_use) continue;
        out("l2chan cid=0x%04X rcid=0x%04X state=%s psm=0x%04X peer_mtu=%u our_mtu=%u queued=%u", c.local_cid, c.remote_cid,
            l2c_csm_state_name(c.chan_state), c.p_rcb != nullptr ? c.p_rcb->real_psm : 0, c.peer_cfg.mtu,
            c.local_cfg.mtu, c.xmit_hold_q.count);
      }
      out("l2chans done");
    });
  } else if (cmd == "l2credits") {
    on_btu([] {
      out("l2credits total_win=%u ctrl_acl_bufs=%u rr_quota=%u rr_unacked=%u all_acked=%u", l2cb.total_win,
          l2cb.ctrl_acl_bufs, l2cb.round_robin_quota, l2cb.rr_unacked, l2c_link_all_acked());
    });
  } else if (cmd == "sync") {
    // A command answered by the controller after every command sent before it (the
    // controller takes them in order): "sync done" says the earlier ones are applied.
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_ReadInquiryRspTxPower([](void *) { out("sync done"); }); });
    out("sync started status=%u", st);
  } else if (cmd == "capture") {
    // capture on|off: the btsnoop capture of everything the HCI transport carries.
    std::string onoff;
    in >> onoff;
    if (onoff == "on") out("capture open=%d path=%s", DispBtSnoopOpen(), DispBtSnoopPath());
    else out("capture closed=%d", DispBtSnoopClose() == 0 ? 1 : 0);
  } else if (cmd == "ptrace") {
    // ptrace MASK (hex): the protocol frame trace into the log, mask bits as vexd's trace
    // mask (4: L2CAP signalling); 0 turns it off.
    unsigned mask = hex_arg(in);
    on_btu([&] {
      zor_proto_trace_mask = mask;
      zor_target_mode = mask != 0 ? ZOR_TARGET_MODE_TRACE : ZOR_TARGET_MODE_OFF;
    });
    out("ptrace mask=0x%X", mask);
  } else if (cmd == "l2trace") {
    unsigned lvl = 0;
    in >> lvl;
    on_btu([&] { L2CA_SetTraceLevel(static_cast<UINT8>(lvl)); });
    out("l2trace level=%u", lvl);
  } else {
    return false;
  }
  return true;
}

std::atomic<bool> g_stop{false};

void tick_thread() {
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    GKI_timer_update(1);
    if (g_l2_tx_stalled.exchange(false))
      on_btu([] {
        std::vector<UINT16> cids;
        for (auto &kv : g_l2_tx)
          if (kv.second.stalled) {
            kv.second.stalled = false;
            cids.push_back(kv.first);
          }
        for (UINT16 cid : cids) l2_pump(cid);
      });
  }
}

void command(const std::string &line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return;
  if (sec_shell_command(cmd, in, out)) return;
  BD_ADDR a{};
  std::string arg;
  auto need_addr = [&]() {
    in >> arg;
    if (!parse_addr(arg, a)) {
      out("error bad address");
      return false;
    }
    return true;
  };
  if (cmd == "reset") {
    on_btu([] { BTM_DeviceReset(reset_cb); });
    out("reset started");
  } else if (cmd == "local") {
    on_btu([] { dev_status_cb(BTM_DEV_STATUS_UP); });
  } else if (cmd == "name") {
    std::getline(in >> std::ws, arg);
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetLocalDeviceName(arg.c_str()); });
    out("name status=%u", st);
  } else if (cmd == "class") {
    in >> arg;
    unsigned v = 0;
    std::sscanf(arg.c_str(), "%x", &v);
    UINT8 c[3] = {static_cast<UINT8>(v >> 16), static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SetDeviceClass(c); });
    out("class status=%u", st);
  } else if (cmd == "eir") {
    std::string name;
    in >> name;
    std::vector<UINT16> uuids;
    while (in >> arg) uuids.push_back(static_cast<UINT16>(std::stoul(arg, nullptr, 16)));
    tBTM_STATUS st = BTM_NO_RESOURCES;
    on_btu([&] {
      auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      if (p == nullptr) return;
      std::memset(p->data, 0, HCIC_EIR_DATA_OFFSET + BTM_EIR_LEN);
      UINT8 *e = p->data + HCIC_EIR_DATA_OFFSET;
      size_t n = name.size() > 60 ? 60 : name.size();
      *e++ = static_cast<UINT8>(n + 1);
      *e++ = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
      std::memcpy(e, name.data(), n);
      e += n;
      if (!uuids.empty()) {
        *e++ = static_cast<UINT8>(uuids.size() * 2 + 1);
        *e++ = BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
        for (UINT16 u : uuids) UINT16_TO_STREAM(e, u);
      }
      st = BTM_WriteEIR(p);
    });
    out("eir status=%u", st);
  } else if (cmd == "discoverable" || cmd == "connectable") {
    unsigned mode = 0;
    in >> mode;
    tBTM_STATUS st = 0;
    on_btu([&] {
      st = cmd == "discoverable" ? BTM_SetDiscoverability(static_cast<UINT16>(mode), 0, 0)
                                 : BTM_SetConnectability(static_cast<UINT16>(mode), 0, 0);
    });
    out("%s status=%u", cmd.c_str(), st);
  } else if (cmd == "inquiry") {
    unsigned dur = 4, max = 0;
    in >> dur >> max;
    tBTM_STATUS st = 0;
    on_btu([&] {
      tBTM_INQ_PARMS p{};
      p.duration = static_cast<UINT8>(dur);
      p.max_resps = static_cast<UINT8>(max);
      st = BTM_StartInquiry(&p, inq_res_cb, inq_cmpl_cb);
    });
    out("inquiry status=%u", st);
  } else if (cmd == "eirname") {
    if (!need_addr()) return;
    std::string name;
    bool found = false;
    on_btu([&] {
      auto it = g_eir_names.find(addr_str(a));
      found = it != g_eir_names.end();
      if (found) name = it->second;
    });
    out("eirname addr=%s found=%u name=%s", addr_str(a).c_str(), found ? 1u : 0u, name.c_str());
  } else if (cmd == "eirmaker") {
    // The manufacturer item of the peer's last extended inquiry answer ("" when it had none).
    if (!need_addr()) return;
    std::string hex;
    on_btu([&] {
      auto it = g_eir_makers.find(addr_str(a));
      if (it != g_eir_makers.end()) hex = it->second;
    });
    out("eirmaker addr=%s data=%s", addr_str(a).c_str(), hex.c_str());
  } else if (cmd == "rname") {
    if (!need_addr()) return;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_ReadRemoteDeviceName(a, rname_cb); });
    out("rname started status=%u", st);
  } else if (cmd == "connect") {
    if (!need_addr()) return;
    BOOLEAN ok = FALSE;
    // L2CAP owns the links: it pages (with the inquiry result's page-scan parameters).
    on_btu([&] {
      tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(a);
      if (p_lcb == nullptr && (p_lcb = l2cu_allocate_lcb(a, FALSE)) != nullptr) ok = l2cu_create_conn(p_lcb);
    });
    out("connect sent=%u", ok);
  } else if (cmd == "disconnect") {
    if (!need_addr()) return;
    tBTM_STATUS st = 0;
    on_btu([&] { st = btm_remove_acl(a); });
    out("disconnect status=%u", st);
  } else if (cmd == "link") {
    if (!need_addr()) return;
    on_btu([&] {
      UINT8 role = 0xFF, lmp = 0;
      UINT16 manu = 0, sub = 0;
      tBTM_STATUS st = BTM_GetRole(a, &role);
      BTM_ReadRemoteVersion(a, &lmp, &manu, &sub);
      UINT8 *f = BTM_ReadRemoteFeatures(a);
      UINT8 busy = 0;
      BTM_RegBusyLevelNotif(bl_cb, &busy, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
      out("link status=%u role=%u lmp_version=%u manufacturer=%u lmp_subversion=0x%04X features=%s "
          "pkt_types=0x%04X max_payload=%u links=%u busy=%u",
          st, role, lmp, manu, sub, f != nullptr ? hex(f, 8).c_str() : "-", BTM_ReadPacketTypes(a),
          btm_get_max_packet_size(a), BTM_GetNumAclLinks(), busy);
    });
  } else if (cmd == "rssi" || cmd == "lq") {
    if (!need_addr()) return;
    tBTM_STATUS st = 0;
    on_btu([&] { st = cmd == "rssi" ? BTM_ReadRSSI(a, rssi_cb) : BTM_ReadLinkQuality(a, lq_cb); });
    out("%s started status=%u", cmd.c_str(), st);
  } else if (cmd == "sniff" || cmd == "active") {
    if (!need_addr()) return;
    unsigned mx = 0, mn = 0, at = 0, to = 0;
    if (cmd == "sniff") in >> mx >> mn >> at >> to;
    tBTM_STATUS st = 0;
    on_btu([&] {
      if (g_pm_id == 0xFF) BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &g_pm_id, pm_cb);
      tBTM_PM_PWR_MD m{static_cast<UINT16>(mx), static_cast<UINT16>(mn), static_cast<UINT16>(at),
                       static_cast<UINT16>(to), cmd == "sniff" ? BTM_PM_MD_SNIFF : BTM_PM_MD_ACTIVE};
      st = BTM_SetPowerMode(g_pm_id, a, &m);
    });
    out("%s status=%u", cmd.c_str(), st);
  } else if (cmd == "pmode") {
    if (!need_addr()) return;
    UINT8 mode = 0xFF;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_ReadPowerMode(a, &mode); });
    out("pmode status=%u mode=%u", st, mode);
  } else if (cmd == "switch") {
    if (!need_addr()) return;
    unsigned role = 0;
    in >> role;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_SwitchRole(a, static_cast<UINT8>(role), rs_cb); });
    out("switch status=%u", st);
  } else if (fm_shell_command(cmd, in, out)) {
  } else if (fmtx_shell_command(cmd, in, out)) {
  } else if (ertm_shell_command(cmd, in, out)) {
  } else if (sdp_shell_command(cmd, in, out)) {
  } else if (a2d_shell_command(cmd, in, out)) {
  } else if (dm_pm_shell_command(cmd, in, out)) {
  } else if (dm_shell_command(cmd, in, out)) {
  } else if (avdt_shell_command(cmd, in, out)) {
  } else if (gap_shell_command(cmd, in, out)) {
  } else if (rfc_shell_command(cmd, in, out)) {
  } else if (avct_shell_command(cmd, in, out)) {
  } else if (sco_shell_command(cmd, in, out)) {
  } else if (hid_shell_command(cmd, in, out)) {
  } else if (pan_shell_command(cmd, in, out)) {
  } else if (port_shell_command(cmd, in, out) || dun_shell_command(cmd, in, out)) {
  } else if (sap_shell_command(cmd, in, out)) {
  } else if (obx_shell_command(cmd, in, out)) {
  } else if (ops_shell_command(cmd, in, out)) {
  } else if (ag_shell_command(cmd, in, out)) {
  } else if (sc_shell_command(cmd, in, out)) {
  } else if (hh_shell_command(cmd, in, out)) {
  } else if (dg_shell_command(cmd, in, out)) {
  } else if (jv_shell_command(cmd, in, out)) {
  } else if (av_shell_command(cmd, in, out)) {
  } else if (bus_shell_command(cmd, in, out)) {
  } else if (fts_shell_command(cmd, in, out)) {
  } else if (bpp_shell_command(cmd, in, out)) {
  } else if (pr_shell_command(cmd, in, out)) {
  } else if (bip_shell_command(cmd, in, out)) {
  } else if (bi_shell_command(cmd, in, out)) {
  } else if (!l2cap_command(cmd, in)) {
    out("error unknown command %s", cmd.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stack_shell TTY\n");
    return 2;
  }
  GKI_init();
  ZOR_Init();
  USERIAL_Init(nullptr);
  std::snprintf(userial_dev, sizeof(userial_dev), "%s", argv[1]);
  zor_appl_cfg.baud = 0;  // the tty keeps its speed
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zor_hcisu_h4_cfg;
  GKI_create_task(appl_task, GKI_TASK_APPL, "APPL", nullptr, 0);
  GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", nullptr, 0);
  btu_register_event_range(btu_run::kEventClass, btu_run::handler);
  GKI_create_task(zor_hcisu_task, GKI_TASK_HCI, "HCI", nullptr, 0);
  std::thread ticker(tick_thread);
  bool up;
  {
    std::unique_lock<std::mutex> l(up_mu);
    up = up_cv.wait_for(l, std::chrono::seconds(10), [] { return g_btu_up; });
  }
  if (!up) {
    out("error the stack did not start");
    g_stop = true;
    ticker.join();
    GKI_shutdown();
    return 1;
  }
  on_btu([] {
    BTM_RegisterForDeviceStatusNotif(dev_status_cb);
    BTM_RegisterForPageFailure(page_fail_cb);
  });
  out("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    command(line);
  }
  g_stop = true;
  ticker.join();
  out("bye");
  std::fflush(stdout);
  _exit(0);
}
