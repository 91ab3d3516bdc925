/*
 * Answers the security manager's callbacks from scripted settings and reports them through g_out.
 * Callbacks that need a decision copy the address and the current answer, queue a reply with
 * later, and return; answers_due sends the queued replies from a timer. New link keys are merged
 * into a text file, and load_keys turns that file back into device records. start sets g_out
 * before it registers anything, because the callbacks print through it unconditionally. The queue,
 * the timer and the answers are shared without a lock, so all of this must stay on one task.
 */
#include "sec_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "btu.h"
#include "platform_path.h"

namespace sec_app {
namespace {

Out *g_out = nullptr;
Answers g_answers;
tGKI_TIMER_ENTRY g_answer_timer;
// Replies waiting for the timer, in the order they were asked for.
std::vector<std::function<void()>> g_pending;

std::string addr(const UINT8 *a) {
  char b[20];
  std::snprintf(b, sizeof(b), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}
bool parse_addr(const char *s, BD_ADDR a) {
  unsigned v[6];
  // The width of 2 keeps each value within a byte, and the output is written only once all six
  // have been read.
  if (std::sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) a[i] = static_cast<UINT8>(v[i]);
  return true;
}
// A name from the stack, printable and bounded.
std::string name(const UINT8 *n) {
  std::string s;
  // Spaces become underscores too, so that a name remains a single word in the output line. A null
  // or empty name prints as a dash.
  for (int i = 0; n != nullptr && i < 126 && n[i] != 0; ++i) s += (n[i] >= 0x20 && n[i] < 0x7F && n[i] != ' ') ? char(n[i]) : '_';
  return s.empty() ? "-" : s;
}

// The application answers after its callback has returned, as a person would: on the
// next timer tick of the BTU task.
void answers_due(tGKI_TIMER_ENTRY *) {
  // The queue is emptied before any reply runs, because a reply may lead to another callback that
  // calls later. Such new work lands in g_pending for another tick and does not disturb this loop.
  auto work = std::move(g_pending);
  g_pending.clear();
  for (auto &w : work) w();
}
// One timer entry serves the whole queue: replies queued before it fires go out together. Closures
// run after the callback has returned, so they must own what they use and not keep pointers to
// callback arguments.
void later(std::function<void()> fn) {
  g_pending.push_back(std::move(fn));
  g_answer_timer.param = reinterpret_cast<uintptr_t>(&answers_due);
  btu_start_timer(&g_answer_timer, BTU_TMR_USER_FUNC, 0);
}

// ---- The key file: one line per device, "ADDR TYPE KEY-HEX", mode 0600.
std::map<std::string, std::pair<unsigned, std::string>> read_keys() {
  std::map<std::string, std::pair<unsigned, std::string>> keys;
  FILE *f = platform_fopen(kKeyFile, "r");
  if (f == nullptr) return keys;
  char line[128];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    char a[32], k[64];
    unsigned t = 0;
    // The field widths leave room for the terminator in a and k. Only the length of the key is
    // checked here, 32 characters for 16 bytes; load_keys finds out whether they are hex digits.
    if (std::sscanf(line, "%31s %u %63s", a, &t, k) == 3 && std::strlen(k) == 32) keys[a] = {t, k};
  }
  std::fclose(f);
  return keys;
}

// Writes the full set to a temporary file and renames it over the old one, so a reader sees either
// the old file or the new one, never half of one. If the write falls short, the old file stays in
// place.
void write_keys(const std::map<std::string, std::pair<unsigned, std::string>> &keys) {
  std::string path = platform_path(kKeyFile);
  platform_mkdirs("/data/misc/vexsec");
  std::string tmp = path + ".tmp";
  // The mode given here applies only when the file is created; the fchmod below also covers a
  // temporary file left from an earlier run.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string text;
  for (auto &[a, v] : keys) text += a + " " + std::to_string(v.first) + " " + v.second + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), path.c_str());
}

tBTM_STATUS authorize_cb(BD_ADDR bda, const UINT8 *, const UINT8 *bd_name, const UINT8 *service_name, UINT8 service_id,
                         BOOLEAN is_orig) {
  g_out("sec authorize addr=%s name=%s service=%s id=%u orig=%u", addr(bda).c_str(), name(bd_name).c_str(),
        name(service_name).c_str(), service_id, is_orig);
  BD_ADDR a;
  std::memcpy(a, bda, 6);
  // Copied now, so a script that changes the answer before the timer fires affects only later
  // requests.
  Answers::Authorize ans = g_answers.authorize;
  later([a, service_id, ans] {
    UINT32 mask[3] = {};
    // The new mask starts from the services this device is already trusted for, so that trusting
    // one more does not drop the others.
    if (tBTM_SEC_DEV_REC *p = btm_find_dev(a)) std::memcpy(mask, p->trusted_mask, sizeof(mask));
    // One bit per service across three 32-bit words: id 35 sets bit 3 of word 1. Ids from 96 up
    // have no bit and leave the mask as it was.
    if (ans == Answers::kTrusted && service_id < 96) mask[service_id / 32] |= 1u << (service_id % 32);
    // The mask is passed only for kTrusted; a plain yes grants this request and passes null.
    BTM_DeviceAuthorized(a, ans == Answers::kNo ? BTM_NOT_AUTHORIZED : BTM_SUCCESS, ans == Answers::kTrusted ? mask : nullptr);
  });
  return BTM_CMD_STARTED;
}

tBTM_STATUS pin_cb(BD_ADDR bda, const UINT8 *, const UINT8 *bd_name) {
  g_out("sec pin_req addr=%s name=%s answer_len=%zu", addr(bda).c_str(), name(bd_name).c_str(), g_answers.pin.size());
  BD_ADDR a;
  std::memcpy(a, bda, 6);
  std::string pin = g_answers.pin;
  // The closure holds its own copy of the PIN, which keeps the data pointer valid during the reply
  // call.
  later([a, pin] {
    if (pin.empty()) BTM_PINCodeReply(a, BTM_NOT_AUTHORIZED, 0, nullptr, nullptr);
    else BTM_PINCodeReply(a, BTM_SUCCESS, static_cast<UINT8>(pin.size()), reinterpret_cast<const UINT8 *>(pin.data()), nullptr);
  });
  return BTM_SUCCESS;
}

tBTM_STATUS link_key_cb(BD_ADDR bda, const UINT8 *, const UINT8 *bd_name, const UINT8 *key, UINT8 key_type) {
  // The file is rewritten whole, so the other devices' keys are read first and kept. A new key for
  // a known address replaces the old one.
  auto keys = read_keys();
  char hex[33];
  // Each step writes two digits and a terminator that the next step overwrites; the last one ends
  // at hex[32], which is why the buffer holds 33.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
  keys[addr(bda)] = {key_type, hex};
  write_keys(keys);
  // The line says the key is in the file: a test reads the file once it has seen it.
  g_out("sec link_key addr=%s name=%s type=%u len=16", addr(bda).c_str(), name(bd_name).c_str(), key_type);
  return BTM_SUCCESS;
}

tBTM_STATUS link_key_req_cb(BD_ADDR bda, UINT8 *) {
  g_out("sec link_key_req addr=%s", addr(bda).c_str());
  return BTM_NOT_AUTHORIZED;  // keys are in the device records from the file
}

tBTM_STATUS auth_cmpl_cb(BD_ADDR bda, const UINT8 *, const UINT8 *bd_name, int result) {
  g_out("sec auth_complete addr=%s name=%s result=0x%02X", addr(bda).c_str(), name(bd_name).c_str(), result);
  return BTM_SUCCESS;
}

void abort_cb(BD_ADDR bda, const UINT8 *, const UINT8 *) { g_out("sec abort addr=%s", addr(bda).c_str()); }

void bond_cancel_cb(tBTM_STATUS result) { g_out("sec bond_cancel result=%u", result); }

tBTM_STATUS sp_cb(tBTM_SP_EVT evt, tBTM_SP_EVT_DATA *d) {
  switch (evt) {
    case BTM_SP_IO_REQ_EVT:
      // Set before printing, so the line shows the capability that is actually returned.
      if (g_answers.io_cap_set) d->io_req.io_cap = g_answers.io_cap;
      g_out("sec sp event=0 addr=%s io_cap=%u auth_req=%u orig=%u", addr(d->io_req.bd_addr).c_str(), d->io_req.io_cap,
            d->io_req.auth_req, d->io_req.is_orig);
      return BTM_SUCCESS;
    case BTM_SP_IO_RSP_EVT:
      g_out("sec sp event=1 addr=%s io_cap=%u auth_req=%u", addr(d->io_rsp.bd_addr).c_str(), d->io_rsp.io_cap,
            d->io_rsp.auth_req);
      return BTM_SUCCESS;
    case BTM_SP_CFM_REQ_EVT: {
      g_out("sec sp event=2 addr=%s just_works=%u value=%06u loc_auth_req=%u rmt_auth_req=%u",
            addr(d->cfm_req.bd_addr).c_str(), d->cfm_req.just_works, d->cfm_req.num_val, d->cfm_req.loc_auth_req,
            d->cfm_req.rmt_auth_req);
      BD_ADDR a;
      std::memcpy(a, d->cfm_req.bd_addr, 6);
      bool yes = g_answers.confirm;
      later([a, yes] { BTM_ConfirmReqReply(yes ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, a); });
      // Tells the stack that the decision comes later, through the queued BTM_ConfirmReqReply.
      return BTM_CMD_STARTED;
    }
    case BTM_SP_KEY_NOTIF_EVT:
      g_out("sec sp event=3 addr=%s passkey_len=6", addr(d->key_notif.bd_addr).c_str());
      return BTM_SUCCESS;
    case BTM_SP_KEY_REQ_EVT: {
      g_out("sec sp event=4 addr=%s", addr(d->key_req.bd_addr).c_str());
      // Without a passkey the refusal is the return value itself, and nothing is queued.
      if (!g_answers.passkey_set) return BTM_NOT_AUTHORIZED;
      BD_ADDR a;
      std::memcpy(a, d->key_req.bd_addr, 6);
      UINT32 key = g_answers.passkey;
      later([a, key] { BTM_PasskeyReqReply(BTM_SUCCESS, a, key); });
      return BTM_CMD_STARTED;
    }
    case BTM_SP_KEYPRESS_EVT:
      g_out("sec sp event=5 addr=%s type=%u", addr(d->key_press.bd_addr).c_str(), d->key_press.notif_type);
      return BTM_SUCCESS;
    case BTM_SP_COMPLT_EVT:
      g_out("sec sp event=8 addr=%s status=%u", addr(d->complt.bd_addr).c_str(), d->complt.status);
      return BTM_SUCCESS;
    case BTM_SP_UPGRADE_EVT:
      d->upgrade.upgrade = g_answers.upgrade;
      g_out("sec sp event=9 addr=%s upgrade=%u", addr(d->upgrade.bd_addr).c_str(), d->upgrade.upgrade);
      return BTM_SUCCESS;
    default:
      g_out("sec sp event=%u", evt);
      return BTM_SUCCESS;
  }
}

}  // namespace

Answers &answers() { return g_answers; }

void apply() {
  // The initializers are positional and must follow the field order of tBTM_APPL_INFO. Only
  // sp_slot is consulted here; the other answers are read when a callback runs, so changing them
  // needs no new registration.
  tBTM_APPL_INFO info{authorize_cb, pin_cb,   link_key_cb, link_key_req_cb, auth_cmpl_cb,
                      abort_cb,     bond_cancel_cb, g_answers.sp_slot ? sp_cb : nullptr};
  BTM_SecRegister(&info);
}

// Counts only the entries that BTM_SecAddDevice accepts. A line with an unreadable address or key
// is skipped and the rest are still loaded.
int load_keys() {
  int n = 0;
  for (auto &[a, v] : read_keys()) {
    BD_ADDR bda;
    UINT8 key[16];
    if (!parse_addr(a.c_str(), bda)) continue;
    bool ok = true;
    // Takes two digits per byte and stops at the first pair that is not hex: a key starting 1f2e
    // gives 0x1F, then 0x2E.
    for (int i = 0; i < 16 && ok; ++i) {
      unsigned b = 0;
      ok = std::sscanf(v.second.c_str() + 2 * i, "%2x", &b) == 1;
      key[i] = static_cast<UINT8>(b);
    }
    if (ok && BTM_SecAddDevice(bda, nullptr, nullptr, nullptr, nullptr, key, static_cast<UINT8>(v.first), 0)) ++n;
    std::memset(key, 0, sizeof(key));
  }
  return n;
}

// Prints its line last, so whoever sees it knows that the callbacks are registered and the stored
// keys have been processed.
void start(Out *out) {
  g_out = out;
  apply();
  int n = load_keys();
  g_out("sec app started keys=%d", n);
}

}  // namespace sec_app
