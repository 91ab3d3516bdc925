// The stack shell: boots the kernel, the HCI transport on the tty given on the command
// line and the BTU task as the daemon does (no baud change, no patch file), reads one
// command per line on standard input and calls the device manager directly on the BTU
// task. One output line per result and per callback, each starting with "= ": the pool
// allocator prints its own progress lines on the same output.   stack_shell TTY
//
// Commands (addresses as 00:11:22:33:44:55, numbers in hex where marked):
//   reset | local | name TEXT | class HEX6 | eir NAME UUID16HEX... | discoverable MODE |
//   connectable MODE | inquiry DURATION MAX | eirname ADDR | rname ADDR | connect ADDR |
//   disconnect ADDR | link ADDR | rssi ADDR | lq ADDR | sniff ADDR MAX MIN ATTEMPT TIMEOUT |
//   active ADDR | pmode ADDR | switch ADDR ROLE | fm ... (fm_shell.cc) | quit
#include <unistd.h>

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

#include "btm_int.h"
#include "btu_run.h"
#include "fm_shell.h"
#include "btu.h"
#include "btu_int.h"
#include "gki.h"
#include "hcicmds.h"
#include "kit_hex.h"
#include "userial.h"
#include "vex_cfg.h"
#include "zor_hcisu.h"
#include "zor_bringup.h"

namespace {

std::mutex out_mu;
void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char *fmt, ...) {
  std::lock_guard<std::mutex> l(out_mu);
  va_list ap;
  va_start(ap, fmt);
  std::fputs("= ", stdout);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

std::string addr_str(const UINT8 *a) {
  char b[20];
  std::snprintf(b, sizeof(b), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}
bool parse_addr(const std::string &s, BD_ADDR a) {
  unsigned v[6];
  if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) a[i] = static_cast<UINT8>(v[i]);
  return true;
}
std::string hex(const UINT8 *p, size_t n) { return kit::hex(p, n, ""); }

// ---- Running work on the BTU task
void on_btu(const std::function<void()> &fn) { btu_run::on_btu(fn, std::chrono::hours(1)); }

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
    case BTM_BL_DISCN_EVT: out("link down addr=%s", addr_str(p->p_bda).c_str()); break;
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

void inq_res_cb(tBTM_INQ_RESULTS *r, UINT8 *eir) {
  std::string name;
  if (eir != nullptr) {
    UINT8 len = 0;
    UINT8 *p = BTM_CheckEirData(eir, BTM_EIR_COMPLETE_LOCAL_NAME_TYPE, &len);
    if (p != nullptr) name.assign(reinterpret_cast<char *>(p), len);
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

std::atomic<bool> g_stop{false};

void tick_thread() {
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    GKI_timer_update(1);
  }
}

void command(const std::string &line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return;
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
  } else if (cmd == "rname") {
    if (!need_addr()) return;
    tBTM_STATUS st = 0;
    on_btu([&] { st = BTM_ReadRemoteDeviceName(a, rname_cb); });
    out("rname started status=%u", st);
  } else if (cmd == "connect") {
    if (!need_addr()) return;
    BOOLEAN ok = FALSE;
    on_btu([&] {
      tBTM_INQ_INFO *i = BTM_InqDbRead(a);
      UINT8 psr = i != nullptr ? i->results.page_scan_rep_mode : 1;
      UINT16 off = i != nullptr ? i->results.clock_offset : 0;
      ok = btsnd_hcic_create_conn(a, btm_cb.devcb.btm_acl_pkt_types_supported & 0xCC18, psr, 0, off, 1);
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
  } else {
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
