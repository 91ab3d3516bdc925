// The stack shell's HID host commands (numbers in hex, the payload count in decimal):
//   hid register | hid seclevel LEVEL | hid trace LEVEL
//   hid sdp ADDR                         the device's HID record
//   hid add ADDR MASK | hid open H | hid close H | hid remove H
//   hid write H TYPE PARAM DATA ID [N|0xHEX]   N pattern bytes (i * 7 + 1) or the bytes given
// Lines: "hid CMD status=N" (add: "handle=H"; write: "len=L crc=C"); from the callbacks
// "hid open handle=H", "hid close handle=H reason=0x....", "hid retrying handle=H attempt=A",
// "hid rx handle=H chan=intr|ctrl kind=data|datc rtype=T len=L crc=C", "hid handshake
// handle=H result=R", "hid unplug handle=H"; "hid sdp result=R mask=0x.... name=... descr=...
// provider=... rel=0x.... parser=0x.... subclass=0x.. country=0x.. suptout=0x....
// dscp_len=L dscp_crc=C". Report bytes are shown only as their length and CRC-32.
#include "hid_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gki.h"
#include "hidh_api.h"
#include "kit_hex.h"
#include "l2c_api.h"
#include "shell_args.h"
#include "shell_crc32.h"

namespace {

using shell::hexnum;
using shell::on_btu;
using shell::parse_addr;

HidShellOut *g_out = nullptr;
alignas(tSDP_DISCOVERY_DB) UINT8 g_db[4000];


// Names are the device's texts: printed with spaces and controls replaced, so a line stays
// one line of fields.
std::string word(const char *s) {
  std::string w;
  for (; *s != '\0'; ++s) w += (*s > ' ' && *s < 0x7F) ? *s : '_';
  return w.empty() ? "-" : w;
}

void dev_cb(UINT8 h, UINT8 evt, UINT32 data, BT_HDR *p) {
  switch (evt) {
    case HID_HOST_EVT_OPEN: g_out("hid open handle=%u", h); break;
    case HID_HOST_EVT_CLOSE: g_out("hid close handle=%u reason=0x%04X", h, static_cast<unsigned>(data)); break;
    case HID_HOST_EVT_RETRYING: g_out("hid retrying handle=%u attempt=%u", h, static_cast<unsigned>(data)); break;
    case HID_HOST_EVT_INTR_DATA:
    case HID_HOST_EVT_INTR_DATC:
    case HID_HOST_EVT_CTRL_DATA:
    case HID_HOST_EVT_CTRL_DATC: {
      const bool intr = evt == HID_HOST_EVT_INTR_DATA || evt == HID_HOST_EVT_INTR_DATC;
      const bool datc = evt == HID_HOST_EVT_INTR_DATC || evt == HID_HOST_EVT_CTRL_DATC;
      const UINT16 len = p != nullptr ? p->len : 0;
      const UINT32 crc = p != nullptr ? crc32_of(p->data + p->offset, len) : 0;
      g_out("hid rx handle=%u chan=%s kind=%s rtype=%u len=%u crc=0x%08X", h, intr ? "intr" : "ctrl",
            datc ? "datc" : "data", static_cast<unsigned>(data), len, crc);
      break;
    }
    case HID_HOST_EVT_HANDSHAKE: g_out("hid handshake handle=%u result=%u", h, static_cast<unsigned>(data)); break;
    case HID_HOST_EVT_VC_UNPLUG: g_out("hid unplug handle=%u", h); break;
    default: g_out("hid event handle=%u evt=%u data=%u", h, evt, static_cast<unsigned>(data)); break;
  }
  if (p != nullptr) GKI_freebuf(p);
}

void sdp_cb(UINT16 result, UINT16 mask, tHID_DEV_SDP_INFO *i) {
  if (result != HID_SUCCESS || i == nullptr) {
    g_out("hid sdp result=%u mask=0x%04X", result, mask);
    return;
  }
  g_out("hid sdp result=0 mask=0x%04X name=%s descr=%s provider=%s rel=0x%04X parser=0x%04X subclass=0x%02X "
        "country=0x%02X suptout=0x%04X dscp_len=%u dscp_crc=0x%08X",
        mask, word(i->svc_name).c_str(), word(i->svc_descr).c_str(), word(i->prov_name).c_str(), i->rel_num,
        i->hpars_ver, i->sub_class, i->ctry_code, i->sup_timeout, i->dscp_info.dl_len,
        crc32_of(i->dscp_info.dsc_list, i->dscp_info.dl_len));
}

// A payload buffer with L2CAP's and the HID header's headroom.
BT_HDR *payload_of(const std::vector<UINT8> &bytes) {
  constexpr UINT16 kHead = L2CAP_MIN_OFFSET + 2;
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + kHead + bytes.size() + 2)));
  if (b == nullptr) return nullptr;
  b->offset = kHead;
  b->len = static_cast<UINT16>(bytes.size());
  b->event = b->layer_specific = 0;
  if (!bytes.empty()) std::memcpy(b->data + kHead, bytes.data(), bytes.size());
  return b;
}

// The longest payload of one write from the command line (a pool buffer's worth).
constexpr size_t kMaxPayload = 7000;

}  // namespace

bool hid_shell_command(const std::string &cmd, std::istringstream &in, HidShellOut *out) {
  if (cmd != "hid") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "register") {
    tHID_STATUS st = 0;
    on_btu([&] { st = HID_HostRegister(dev_cb); });
    out("hid register status=%u", st);
  } else if (sub == "seclevel" || sub == "trace") {
    std::string l;
    in >> l;
    const UINT8 level = static_cast<UINT8>(hexnum(l));
    unsigned r = 0;
    on_btu([&] { r = sub == "seclevel" ? HID_HostSetSecurityLevel("", level) : HID_HostSetTraceLevel(level); });
    out("hid %s status=%u", sub.c_str(), r);
  } else if (sub == "sdp" || sub == "add") {
    std::string s, m;
    in >> s >> m;
    BD_ADDR a{};
    if (!parse_addr(s, a)) {
      out("error bad address");
      return true;
    }
    tHID_STATUS st = 0;
    UINT8 h = 0xFF;
    if (sub == "sdp") {
      on_btu([&] { st = HID_HostGetSDPRecord(a, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_db), sizeof(g_db), sdp_cb); });
      out("hid sdp status=%u", st);
    } else {
      on_btu([&] { st = HID_HostAddDev(a, static_cast<UINT16>(hexnum(m)), &h); });
      out("hid add status=%u handle=%u", st, h);
    }
  } else if (sub == "open" || sub == "close" || sub == "remove") {
    std::string hs;
    in >> hs;
    const UINT8 h = static_cast<UINT8>(hexnum(hs));
    tHID_STATUS st = 0;
    on_btu([&] {
      st = sub == "open" ? HID_HostOpenDev(h) : sub == "close" ? HID_HostCloseDev(h) : HID_HostRemoveDev(h);
    });
    out("hid %s status=%u", sub.c_str(), st);
  } else if (sub == "write") {
    std::string hs, ts, ps, ds, is, pl;
    in >> hs >> ts >> ps >> ds >> is >> pl;
    std::vector<UINT8> bytes;
    bool has_payload = !pl.empty();
    if (pl.rfind("0x", 0) == 0) {
      auto b = kit::parse_hex(pl.substr(2));
      if (!b || b->size() > kMaxPayload) {
        out("error bad payload");
        return true;
      }
      bytes = std::move(*b);
    } else if (has_payload) {
      const unsigned long n = std::strtoul(pl.c_str(), nullptr, 10);
      if (n > kMaxPayload) {
        out("error payload of %lu bytes over %zu", n, kMaxPayload);
        return true;
      }
      for (unsigned long i = 0; i < n; ++i) bytes.push_back(static_cast<UINT8>(i * 7 + 1));
    }
    tHID_STATUS st = 0;
    on_btu([&] {
      BT_HDR *b = has_payload ? payload_of(bytes) : nullptr;
      st = HID_HostWriteDev(static_cast<UINT8>(hexnum(hs)), static_cast<UINT8>(hexnum(ts)),
                            static_cast<UINT8>(hexnum(ps)), static_cast<UINT16>(hexnum(ds)),
                            static_cast<UINT8>(hexnum(is)), b);
    });
    out("hid write status=%u len=%zu crc=0x%08X", st, bytes.size(), crc32_of(bytes.data(), bytes.size()));
  } else {
    out("error unknown hid command %s", sub.c_str());
  }
  return true;
}
