// The stack shell's FM transmitter commands: one line per call, one per report and one
// per call-out.
//   fmtx enable | fmtx disable | fmtx power 0|1 | fmtx freq FREQ (10 kHz units) |
//   fmtx config TYPE VALUE | fmtx mute 0|1 | fmtx intf FLAGS | fmtx best COUNT SHORT |
//   fmtx abort | fmtx rdsinit MODE | fmtx rt AB TEXT | fmtx ps TEXT | fmtx af FREQ |
//   fmtx pi HEX | fmtx pty N | fmtx raw LEN | fmtx chirp MODE
// The transmitter asks the hardware manager for the controller, which resets it and waits
// for the device to come up: the first "fmtx" line chains the manager's device-status
// callback behind the shell's own.
#include "fmtx_shell.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bta_fmtx_api.h"
#include "bta_fmtx_co.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btu_run.h"

namespace {

FmtxShellOut *g_out = nullptr;
tBTM_DEV_STATUS_CB *g_prev_status = nullptr;
bool g_chained = false;

void dev_status(tBTM_DEV_STATUS st) {
  if (g_prev_status != nullptr) g_prev_status(st);
  bta_sys_hw_btm_cback(st);
}

void fmtx_cb(tBTA_FMTX_EVT event, tBTA_FMTX *p) {
  switch (event) {
    case BTA_FMTX_POWER_EVT: g_out("fmtx event=%u status=%u on=%u", event, p->status, p->on); break;
    case BTA_FMTX_SET_FREQ_EVT: g_out("fmtx event=%u status=%u freq=%u", event, p->status, p->freq); break;
    case BTA_FMTX_CFG_EVT:
    case BTA_FMTX_RDS_INIT_EVT:
    case BTA_FMTX_RDS_UPD_EVT: g_out("fmtx event=%u status=%u type=%u", event, p->status, p->sub_type); break;
    case BTA_FMTX_INTF_EVT:
      g_out("fmtx event=%u status=%u rssi=%u audio=%u", event, p->status, p->intf.rssi, p->intf.aud_detect);
      break;
    case BTA_FMTX_BCHNL_EVT: {
      std::string list;
      for (UINT16 i = 0; p->p_chnl_list != nullptr && i < p->num_chnl; ++i)
        list += " " + std::to_string(p->p_chnl_list[i].freq) + ":" + std::to_string(p->p_chnl_list[i].rssi);
      g_out("fmtx event=%u status=%u count=%u%s", event, p->status, p->num_chnl, list.c_str());
      break;
    }
    default: g_out("fmtx event=%u status=%u", event, p->status); break;
  }
}

void co_hook(const char *call) {
  if (g_out != nullptr) g_out("fmtx co %s", call);
}

void update(UINT8 type, const tBTA_FMTX_RDS_UPD &d) { BTA_FmtxRdsAutoUpdate(type, &d); }

}  // namespace

bool fmtx_shell_command(const std::string &cmd, std::istream &in, FmtxShellOut *out) {
  if (cmd != "fmtx") return false;
  g_out = out;
  bta_fmtx_co_hook = co_hook;
  if (!g_chained) {
    g_chained = true;
    btu_run::on_btu([] { g_prev_status = BTM_RegisterForDeviceStatusNotif(dev_status); }, std::chrono::seconds(10));
  }
  std::string sub;
  in >> sub;
  unsigned a = 0, b = 0;
  tBTA_FMTX_RDS_UPD d = {};
  auto text = [&](UINT8 *dst, size_t room, UINT8 *len) {
    std::string t;
    std::getline(in >> std::ws, t);
    *len = static_cast<UINT8>(t.size() < 255 ? t.size() : 255);  // a longer length is the module's to refuse
    std::memcpy(dst, t.data(), t.size() < room ? t.size() : room);
  };
  if (sub == "enable") {
    out("fmtx enable posted=%u", BTA_FmtxEnable(fmtx_cb) == 0);
  } else if (sub == "disable") {
    BTA_FmtxDisable();
  } else if (sub == "power" && (in >> a)) {
    BTA_FmtxPower(static_cast<UINT8>(a));
  } else if (sub == "freq" && (in >> a)) {
    BTA_FmtxSetFreq(static_cast<UINT16>(a));
  } else if (sub == "config" && (in >> a >> b)) {
    BTA_FmtxConfig(static_cast<UINT8>(a), static_cast<UINT8>(b));
  } else if (sub == "mute" && (in >> a)) {
    BTA_FmtxMute(static_cast<UINT8>(a));
  } else if (sub == "intf" && (in >> a)) {
    BTA_FmtxGetIntfNotif(static_cast<UINT8>(a));
  } else if (sub == "best" && (in >> a >> b)) {
    BTA_FmtxBestChnls(static_cast<UINT8>(a), static_cast<UINT8>(b));
  } else if (sub == "abort") {
    BTA_FmtxAbortChnlScan();
  } else if (sub == "rdsinit" && (in >> a)) {
    BTA_FmtxRdsInit(static_cast<UINT8>(a), nullptr);
  } else if (sub == "rt" && (in >> a)) {
    d.rt.ab_flag = static_cast<UINT8>(a);
    text(d.rt.text, sizeof(d.rt.text), &d.rt.len);
    update(BTA_FMTX_RDST_RT, d);
  } else if (sub == "ps") {
    text(d.ps.name, sizeof(d.ps.name), &d.ps.len);
    d.ps.disp_size = 8;
    update(BTA_FMTX_RDST_PS, d);
  } else if (sub == "af" && (in >> a)) {
    d.af = static_cast<UINT16>(a);
    update(BTA_FMTX_RDST_AF, d);
  } else if (sub == "pi") {
    std::string h;
    in >> h;
    d.pi = static_cast<UINT16>(std::strtoul(h.c_str(), nullptr, 16));
    update(BTA_FMTX_RDST_PI, d);
  } else if (sub == "pty" && (in >> a)) {
    d.pty = static_cast<UINT8>(a);
    update(BTA_FMTX_RDST_PTY, d);
  } else if (sub == "raw" && (in >> a)) {
    std::string raw(a, '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7 + 1);
    BTA_FmtxRdsRawData(static_cast<UINT16>(raw.size()), reinterpret_cast<const UINT8 *>(raw.data()));
  } else if (sub == "chirp" && (in >> a)) {
    BTA_FmtxAudioChirp(static_cast<UINT8>(a), nullptr);
  } else {
    out("error bad fmtx command");
  }
  return true;
}
