// The stack shell's HID host module commands (numbers in hex):
//   hh enable SEC | hh disable | hh open ADDR MODE SEC | hh close H | hh getrpt H TYPE ID SIZE |
//   hh getidle H | hh setidle H RATE | hh getproto H | hh setproto H MODE | hh ctrl H OP |
//   hh dscp H | hh remove H | hh parse HEX
// Each answers one line. The module's events print "hh event NAME status=S handle=H" (OPEN,
// ADD_DEV and RMV_DEV with "addr=", GET_PROTO and GET_IDLE with "value=", GET_RPT with
// "data=" its first 8 bytes, GET_DSCP with vendor, product, version and the descriptor's
// length); the call-outs "hh co open handle=H sub=0x.. mask=0x.... app=A", "hh co data
// handle=H len=L crc=C" (a report only as its length and CRC-32), "hh co close handle=H
// app=A". "hh parse" names what a boot report holds.
#include "hh_shell.h"

#include <string>
#include <vector>

#include "bta_hh_api.h"
#include "bta_hh_co.h"
#include "kit_hex.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::hexnum;

HhShellOut *g_out = nullptr;

void co_open(UINT8 h, UINT8 sub, UINT16 mask, UINT8 app) {
  g_out("hh co open handle=%u sub=0x%02X mask=0x%04X app=%u", h, sub, mask, app);
}
void co_data(UINT8 h, const UINT8 *p, UINT16 len, UINT8 mode, UINT8, UINT8, UINT8 app) {
  g_out("hh co data handle=%u len=%u crc=%08x mode=%u app=%u", h, len, crc32_of(p, len), mode, app);
}
void co_close(UINT8 h, UINT8 app) { g_out("hh co close handle=%u app=%u", h, app); }
const tBTA_HH_CO_SEAM kSeam = {co_open, co_data, co_close};

void hh_cback(tBTA_HH_EVT event, tBTA_HH *p) {
  static const char *const kNames[] = {"ENABLE",   "DISABLE", "OPEN",     "CLOSE",    "GET_RPT",
                                       "SET_RPT",  "GET_PROTO", "SET_PROTO", "GET_IDLE", "SET_IDLE",
                                       "GET_DSCP", "ADD_DEV", "RMV_DEV",  "VC_UNPLUG"};
  const char *name = event < 14 ? kNames[event] : "?";
  switch (event) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT: g_out("hh event %s status=%u", name, p->status); break;
    case BTA_HH_OPEN_EVT:
    case BTA_HH_ADD_DEV_EVT:
    case BTA_HH_RMV_DEV_EVT:
      g_out("hh event %s status=%u handle=%u addr=%s", name, p->conn.status, p->conn.handle,
            shell::addr_str(p->conn.bda).c_str());
      break;
    case BTA_HH_GET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT:
      g_out("hh event %s status=%u handle=%u value=%u", name, p->hs_data.status, p->hs_data.handle, p->hs_data.value);
      break;
    case BTA_HH_GET_RPT_EVT:
      g_out("hh event %s status=%u handle=%u data=%s", name, p->get_rpt.status, p->get_rpt.handle,
            kit::hex(p->get_rpt.data, 8, "").c_str());
      break;
    case BTA_HH_GET_DSCP_EVT:
      g_out("hh event %s vendor=0x%04X product=0x%04X version=0x%04X dscp_len=%u", name, p->dscp_info.vendor_id,
            p->dscp_info.product_id, p->dscp_info.version, p->dscp_info.dl_len);
      break;
    default: g_out("hh event %s status=%u handle=%u", name, p->dev_status.status, p->dev_status.handle); break;
  }
}

UINT8 num(std::istringstream &in) {
  std::string s;
  in >> s;
  return static_cast<UINT8>(hexnum(s));
}

}  // namespace

bool hh_shell_command(const std::string &cmd, std::istringstream &in, HhShellOut *out) {
  if (cmd != "hh") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    const UINT8 sec = num(in);
    bta_hh_co_set_seam(&kSeam);
    BTA_HhEnable(sec, hh_cback);
    out("hh enable sec=0x%02X", sec);
  } else if (sub == "disable") {
    BTA_HhDisable();
    out("hh disable");
  } else if (sub == "open") {
    std::string a;
    BD_ADDR bda = {};
    in >> a;
    const UINT8 mode = num(in), sec = num(in);
    if (!shell::parse_addr(a, bda)) {
      out("error hh open address");
      return true;
    }
    BTA_HhOpen(bda, mode, sec);
    out("hh open mode=%u sec=0x%02X", mode, sec);
  } else if (sub == "parse") {
    std::string hex, w;
    while (in >> w) hex += w;
    const std::vector<uint8_t> b = kit::unhex(hex);
    tBTA_HH_BOOT_RPT r;
    BTA_HhParseBootRpt(&r, b.empty() ? nullptr : b.data(), static_cast<UINT16>(b.size()));
    if (r.dev_type == BTA_HH_KEYBD_RPT_ID) {
      const tBTA_HH_KEYBD_RPT &k = r.data_rpt.keybd_rpt;
      std::string keys;
      for (UINT8 c : k.this_char)
        if (c != 0) keys += kit::hex(&c, 1, "");
      out("hh parse type=1 keys=%s ctrl=%u shift=%u alt=%u gui=%u caps=%u", keys.empty() ? "-" : keys.c_str(),
          k.ctrl_pressed, k.shift_pressed, k.alt_pressed, k.gui_pressed, k.caps_lock);
    } else if (r.dev_type == BTA_HH_MOUSE_RPT_ID) {
      out("hh parse type=2 buttons=%u dx=%d dy=%d", r.data_rpt.mice_rpt.mouse_button, r.data_rpt.mice_rpt.delta_x,
          r.data_rpt.mice_rpt.delta_y);
    } else {
      out("hh parse type=0");
    }
  } else {
    const UINT8 h = num(in);
    if (sub == "close") {
      BTA_HhClose(h);
    } else if (sub == "getrpt") {
      const UINT8 type = num(in), id = num(in);
      std::string size;
      in >> size;
      BTA_HhGetReport(h, type, id, static_cast<UINT16>(hexnum(size)));
    } else if (sub == "getidle") {
      BTA_HhGetIdle(h);
    } else if (sub == "setidle") {
      BTA_HhSetIdle(h, num(in));
    } else if (sub == "getproto") {
      BTA_HhGetProtoMode(h);
    } else if (sub == "setproto") {
      BTA_HhSetProtoMode(h, num(in));
    } else if (sub == "ctrl") {
      BTA_HhSendCtrl(h, num(in));
    } else if (sub == "dscp") {
      BTA_HhGetDscpInfo(h);
    } else if (sub == "remove") {
      BTA_HhRemoveDev(h);
    } else {
      out("error hh unknown command %s", sub.c_str());
      return true;
    }
    out("hh %s handle=%u", sub.c_str(), h);
  }
  return true;
}
