// The stack shell's device-manager commands, one line per call and one per callback event:
//   dm enable | dm disable | dm up | dm trace LEVEL | dm name TEXT | dm visible DISC CONN |
//   dm uuid add|remove UUID16_HEX | dm vendor add|remove TAG_HEX DATA_HEX
//   security: dm bond ADDR | dm bond-cancel ADDR | dm pin ADDR PIN|- | dm confirm ADDR yes|no |
//   dm authorize ADDR SERVICE RESPONSE | dm passkey-cancel ADDR | dm remove ADDR |
//   dm cached-name ADDR | dm just-works set|reset | dm keys
//   search: dm search SERVICES_HEX [DURATION] | dm search-cancel | dm discover ADDR SERVICES_HEX |
//   dm discover-uuid ADDR UUID16_HEX | dm di ADDR
// "dm enable" hands the device status to the hardware manager (application-layer mode);
// the callbacks' events print as "dm EVENT field=value ...". A PIN or passkey is never
// printed; a new key goes to a 0600 file and prints as its type and length only.
#include "dm_shell.h"
#include "dm_pm_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "platform_path.h"
#include "shell_args.h"

namespace {

DmShellOut *g_out = nullptr;
constexpr const char *kKeyDir = "/data/misc/vexdm";
constexpr const char *kKeyFile = "/data/misc/vexdm/link_keys";

// A name from the stack, printable, bounded and without blanks.
std::string name_str(const UINT8 *n) {
  std::string s;
  for (int i = 0; n != nullptr && i < 248 && n[i] != 0; ++i) s += (n[i] > 0x20 && n[i] < 0x7F) ? char(n[i]) : '_';
  return s.empty() ? "-" : s;
}

// The key file: one line per peer, "ADDR TYPE KEY-HEX", mode 0600, replaced atomically.
void store_key(const UINT8 *bd_addr, UINT8 type, const UINT8 *key, size_t len) {
  std::map<std::string, std::string> keys;
  if (FILE *f = platform_fopen(kKeyFile, "r")) {
    char line[160], a[32], rest[128];
    while (std::fgets(line, sizeof(line), f) != nullptr)
      if (std::sscanf(line, "%31s %127[^\n]", a, rest) == 2) keys[a] = rest;
    std::fclose(f);
  }
  std::string hex;
  for (size_t i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof(b), "%02x", key[i]);
    hex += b;
  }
  keys[shell::addr_str(bd_addr)] = std::to_string(type) + " " + hex;
  platform_mkdirs(kKeyDir);
  const std::string path = platform_path(kKeyFile), tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string text;
  for (auto &[a, v] : keys) text += a + " " + v + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), path.c_str());
}

void sec_cb(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p) {
  if (event == BTA_DM_DISABLE_EVT || p == nullptr) {
    g_out(event == BTA_DM_DISABLE_EVT ? "dm DISABLE" : "dm event=%u", event);
    return;
  }
  const std::string a = shell::addr_str(p->pin_req.bd_addr);  // every record starts with the address
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      g_out("dm ENABLE addr=%s status=%u", shell::addr_str(p->enable.bd_addr).c_str(), p->enable.status);
      break;
    case BTA_DM_PIN_REQ_EVT:
      g_out("dm PIN_REQ addr=%s name=%s class=%02X%02X%02X", a.c_str(), name_str(p->pin_req.bd_name).c_str(),
            p->pin_req.dev_class[0], p->pin_req.dev_class[1], p->pin_req.dev_class[2]);
      break;
    case BTA_DM_AUTH_CMPL_EVT:
      // The key goes to the file before the line, so a reader of the line finds it there.
      if (p->auth_cmpl.key_present) store_key(p->auth_cmpl.bd_addr, p->auth_cmpl.key_type, p->auth_cmpl.key, 16);
      g_out("dm AUTH_CMPL addr=%s name=%s success=%u reason=%u key_type=%u key_len=%u", a.c_str(),
            name_str(p->auth_cmpl.bd_name).c_str(), p->auth_cmpl.success, p->auth_cmpl.fail_reason,
            p->auth_cmpl.key_type, p->auth_cmpl.key_present ? 16u : 0u);
      break;
    case BTA_DM_AUTHORIZE_EVT:
      g_out("dm AUTHORIZE addr=%s name=%s service=%u", a.c_str(), name_str(p->authorize.bd_name).c_str(),
            p->authorize.service);
      break;
    case BTA_DM_LINK_UP_EVT: g_out("dm LINK_UP addr=%s", a.c_str()); break;
    case BTA_DM_LINK_DOWN_EVT: g_out("dm LINK_DOWN addr=%s reason=%u", a.c_str(), p->link_down.status); break;
    case BTA_DM_BOND_CANCEL_CMPL_EVT: g_out("dm BOND_CANCEL_CMPL result=%u", p->bond_cancel_cmpl.result); break;
    case BTA_DM_SP_CFM_REQ_EVT:
      // The comparison value is shown to both users; it is no secret.
      g_out("dm SP_CFM_REQ addr=%s name=%s value=%06u just_works=%u", a.c_str(), name_str(p->cfm_req.bd_name).c_str(),
            p->cfm_req.num_val, p->cfm_req.just_works);
      break;
    case BTA_DM_SP_KEY_NOTIF_EVT:
      g_out("dm SP_KEY_NOTIF addr=%s name=%s passkey_len=6", a.c_str(), name_str(p->key_notif.bd_name).c_str());
      break;
    case BTA_DM_SP_KEYPRESS_EVT: g_out("dm SP_KEYPRESS addr=%s type=%u", a.c_str(), p->key_press.notif_type); break;
    case BTA_DM_EXT_KEY_EVT:
      store_key(p->ext_key.bd_addr, p->ext_key.key_type, p->ext_key.key, 32);
      g_out("dm EXT_KEY addr=%s key_type=%u key_len=32", a.c_str(), p->ext_key.key_type);
      break;
    default:
      if (!dm_pm_shell_event(event, p, g_out)) g_out("dm event=%u", event);
      break;
  }
}

alignas(8) UINT8 g_di_db[2000];

void search_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p) {
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      g_out("dm INQ_RES addr=%s class=%02X%02X%02X limited=%u rssi=%d", shell::addr_str(p->inq_res.bd_addr).c_str(),
            p->inq_res.dev_class[0], p->inq_res.dev_class[1], p->inq_res.dev_class[2], p->inq_res.is_limited,
            p->inq_res.rssi);
      break;
    case BTA_DM_INQ_CMPL_EVT: g_out("dm INQ_CMPL num=%u", p->inq_cmpl.num_resps); break;
    case BTA_DM_DISC_RES_EVT:
      g_out("dm DISC_RES addr=%s name=%s services=%08X result=%u", shell::addr_str(p->disc_res.bd_addr).c_str(),
            name_str(p->disc_res.bd_name).c_str(), p->disc_res.services, p->disc_res.result);
      break;
    case BTA_DM_DISC_CMPL_EVT: g_out("dm DISC_CMPL"); break;
    case BTA_DM_DI_DISC_CMPL_EVT: {
      g_out("dm DI_DISC_CMPL addr=%s num=%u result=%u", shell::addr_str(p->di_disc.bd_addr).c_str(),
            p->di_disc.num_record, p->di_disc.result);
      for (UINT8 i = 1; i <= p->di_disc.num_record; ++i) {  // the first record is number 1
        tSDP_DI_GET_RECORD rec{};
        if (BTA_DmGetDiRecord(i, &rec, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_di_db)) != BTA_SUCCESS) continue;
        g_out("dm DI_RECORD index=%u vendor=0x%04X product=0x%04X", i, rec.rec.vendor, rec.rec.product);
      }
      break;
    }
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT: g_out("dm SEARCH_CANCEL_CMPL"); break;
    default: g_out("dm search event=%u", event); break;
  }
}

bool read_addr(std::istream &in, BD_ADDR a) {
  std::string s;
  in >> s;
  return shell::parse_addr(s, a);
}

void dev_status(tBTM_DEV_STATUS st) {
  g_out("dm device status=%u", st);
  bta_sys_hw_btm_cback(st);
}

std::vector<UINT8> unhex(const std::string &s) {
  std::vector<UINT8> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<UINT8>(shell::hexnum(s.substr(i, 2))));
  return v;
}

}  // namespace

bool dm_shell_command(const std::string &cmd, std::istream &in, DmShellOut *out) {
  if (cmd != "dm") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    shell::on_btu([] { BTM_RegisterForDeviceStatusNotif(dev_status); });
    out("dm enable status=%u", BTA_EnableBluetooth(sec_cb));
  } else if (sub == "trace") {
    unsigned level = 0;
    in >> level;
    bta_sys_set_trace_level(static_cast<UINT8>(level));
    out("dm trace level=%u", level);
  } else if (sub == "disable") {
    BTA_DisableBluetooth();
    out("dm disable posted");
  } else if (sub == "up") {
    out("dm up=%u", BTA_DmIsDeviceUp());  // from the shell's thread: waits for the BTU task
  } else if (sub == "name") {
    std::string name;
    std::getline(in >> std::ws, name);
    BTA_DmSetDeviceName(name.c_str());
    out("dm name posted");
  } else if (sub == "visible") {
    unsigned disc = 0, conn = 0;
    in >> disc >> conn;
    BTA_DmSetVisibility(static_cast<UINT8>(disc), static_cast<UINT8>(conn));
    out("dm visible posted");
  } else if (sub == "uuid") {
    std::string op, uuid;
    in >> op >> uuid;
    const UINT16 u = static_cast<UINT16>(shell::hexnum(uuid));
    shell::on_btu([&] {
      if (op == "add") bta_sys_add_uuid(u);
      else bta_sys_remove_uuid(u);
    });
    out("dm uuid %s 0x%04X", op.c_str(), u);
  } else if (sub == "vendor") {
    std::string op, tag, data;
    in >> op >> tag >> data;
    std::vector<UINT8> d = unhex(data);
    BOOLEAN ok = FALSE;
    shell::on_btu([&] {
      const UINT8 t = static_cast<UINT8>(shell::hexnum(tag));
      const UINT8 n = static_cast<UINT8>(d.size() > 255 ? 255 : d.size());
      ok = op == "add" ? bta_dm_eir_add_zelk_spec(t, n, d.data()) : bta_dm_eir_remove_zelk_spec(t, n, d.data());
    });
    out("dm vendor %s ok=%u", op.c_str(), ok);
  } else if (sub == "search") {
    std::string services;
    unsigned duration = 8;
    in >> services >> duration;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_GENERAL_INQUIRY;
    p.duration = static_cast<UINT8>(duration);
    BTA_DmSearch(&p, shell::hexnum(services), search_cb);
    out("dm search posted");
  } else if (sub == "search-cancel") {
    BTA_DmSearchCancel();
    out("dm search-cancel posted");
  } else if (sub == "discover" || sub == "discover-uuid" || sub == "di") {
    BD_ADDR a;
    std::string arg;
    const bool ok = read_addr(in, a);
    if (sub != "di") in >> arg;
    if (!ok) {
      out("error dm %s: bad address", sub.c_str());
    } else if (sub == "discover") {
      BTA_DmDiscover(a, shell::hexnum(arg), search_cb, TRUE);
      out("dm discover posted");
    } else if (sub == "discover-uuid") {
      tSDP_UUID uuid{};
      uuid.len = 2;
      uuid.uu.uuid16 = static_cast<UINT16>(shell::hexnum(arg));
      BTA_DmDiscoverUUID(a, &uuid, search_cb, TRUE);
      out("dm discover-uuid posted");
    } else {
      out("dm di status=%u",
          BTA_DmDiDiscover(a, reinterpret_cast<tSDP_DISCOVERY_DB *>(g_di_db), sizeof(g_di_db), search_cb));
    }
  } else if (sub == "bond" || sub == "bond-cancel" || sub == "passkey-cancel" || sub == "remove" ||
             sub == "cached-name" || sub == "pin" || sub == "confirm" || sub == "authorize") {
    BD_ADDR a;
    if (!read_addr(in, a)) {
      out("error dm %s: bad address", sub.c_str());
    } else if (sub == "bond") {
      BTA_DmBond(a);
      out("dm bond posted");
    } else if (sub == "bond-cancel") {
      BTA_DmBondCancel(a);
      out("dm bond-cancel posted");
    } else if (sub == "passkey-cancel") {
      BTA_DmPasskeyCancel(a);
      out("dm passkey-cancel posted");
    } else if (sub == "remove") {
      out("dm remove status=%u", BTA_DmRemoveDevice(a));  // from the shell's thread: waits for the BTU task
    } else if (sub == "cached-name") {
      UINT8 *name = nullptr;
      const UINT8 st = BTA_DmGetCachedRemoteName(a, &name);
      out("dm cached-name status=%u name=%s", st, name_str(name).c_str());
    } else if (sub == "pin") {
      std::string pin;
      in >> pin;
      const bool accept = pin != "-";
      const size_t len = accept ? pin.size() : 0;
      BTA_DmPinReply(a, accept, static_cast<UINT8>(len > 255 ? 255 : len), reinterpret_cast<const UINT8 *>(pin.data()));
      out("dm pin posted len=%zu", len);  // never the PIN itself
    } else if (sub == "confirm") {
      std::string yes;
      in >> yes;
      BTA_DmConfirm(a, yes == "yes");
      out("dm confirm posted accept=%u", yes == "yes");
    } else {
      unsigned service = 0, response = 0;
      in >> service >> response;
      BTA_DmAuthorizeReply(a, static_cast<UINT8>(service), static_cast<UINT8>(response));
      out("dm authorize posted");
    }
  } else if (sub == "just-works") {
    std::string op;
    in >> op;
    shell::on_btu([&] { op == "set" ? bta_dm_set_just_works() : bta_dm_reset_just_works(); });
    out("dm just-works %s", op.c_str());
  } else if (sub == "keys") {
    // Types and lengths only.
    int n = 0;
    if (FILE *f = platform_fopen(kKeyFile, "r")) {
      char line[160], a[32], k[80];
      unsigned t = 0;
      while (std::fgets(line, sizeof(line), f) != nullptr)
        if (std::sscanf(line, "%31s %u %79s", a, &t, k) == 3) {
          out("dm key addr=%s type=%u len=%zu", a, t, std::strlen(k) / 2);
          ++n;
        }
      std::fclose(f);
    }
    out("dm keys count=%d", n);
  } else {
    out("error unknown dm command %s", sub.c_str());
  }
  return true;
}
