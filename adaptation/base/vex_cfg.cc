/*
 * Reads the daemon's settings from Android system properties and turns their text into addresses,
 * numbers, masks and switches, with a fallback when a property is unset or unusable. Reads go
 * through vex_cfg_get_property or get_property_by_name, which check the name before calling
 * property_get; the typed getters sit on top and do the parsing. vex_cfg_getproperties runs the
 * start-up getters and puts their results in the shared record zor_appl_cfg. Several of these
 * leave their output alone when the property is unset, so the defaults have to be in the record
 * first. The state, switch and FM getters bypass the record and ask the property again on each
 * call.
 */
#include "vex_cfg.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "android_log.h"
#include "bt_trace.h"
#include "properties.h"
#include "scru.h"

// property_get may write up to PROPERTY_VALUE_MAX bytes, so buffers sized with the header's own
// constant are large enough only while the two agree.
static_assert(VEX_CFG_VALUE_MAX == PROPERTY_VALUE_MAX);
static_assert(VEX_CFG_PROP_NAME_MAX == PROPERTY_KEY_MAX);

// Indexed by tVEX_CFG_PROP_KEY, so the order here must follow the enum. VEX_CFG_PROP_MAX is the
// last valid index, not the count, hence the + 1. The longest entry,
// "service.zelk.bt.host_wake_polar", has 31 characters and just passes name_ok.
const char *const property_names[VEX_CFG_PROP_MAX + 1] = {
    "ril.bt_macaddr",
    "persist.service.zelk.bt.mac",
    "service.zelk.bt.patchfile",
    "service.zelk.bt.bt_wake_polar",
    "service.zelk.bt.host_wake_polar",
    "service.zelk.bt.3way_support",
    "service.zelk.bt.pcm_clk",
    "service.zelk.bt.pcm_ms_role",
    "service.zelk.bt.contacts_db",
    "service.zelk.bt.hwtun_port",
    "service.zelk.bt.use_amp",
};

namespace {
// The values that remain when no property overrides them. The getters for the patch file, the
// contacts path and the masks write nothing when their property is unset, so what stands here is
// then what the daemon uses.
constexpr tZOR_APPL_CFG kCfgDefaults = {
    .patch_file = "",
    .patch_addr = 0,
    .baud = 921600,
    .uart_clock = 24000000,
    .local_bd_addr = {},
    .sink_bd_addr = {},
    .lpm_mode = 0,
    .bt_wake_polarity = 1,
    .host_wake_polarity = 1,
    .three_way_calling = 1,
    .ag_voice_settings = 0x0060,
    .sco_settings = {0, 0, 3, 3, 0},
    .sco_pcm_params = {},
    .reset_cmpl_cb = nullptr,
    .contacts_db = "/data/data/com.android.providers.contacts/databases/contacts2.db",
    .module_mask = {0x050401E2, 0x00000040},
    .fm_module_mask = {0x80000000, 0x00000000},
};
}  // namespace

// Shared by the whole daemon and guarded by no lock here. The bring-up chain also writes to it: it
// stores the chosen patch file and clears an unsupported baud.
tZOR_APPL_CFG zor_appl_cfg = kCfgDefaults;

namespace {

constexpr const char kPropVexd[] = "service.zelk.bt.vexd";
constexpr const char kPropVexdPid[] = "service.zelk.bt.vexd_pid";
constexpr const char kPropActivation[] = "service.zelk.bt.activation";
constexpr const char kPropSoftOnOff[] = "service.zelk.bt.soft_onoff";
constexpr const char kPropAvrcpPassThru[] = "service.zelk.bt.avrcp_pass_thru";
constexpr const char kPropCallActive[] = "service.zelk.bt.call_active";
constexpr const char kPropBtportRedir[] = "service.zelk.bt.btport_redir_on";
constexpr const char kPropInqFilterBda[] = "service.zelk.bt.INQ_FILTER_BDA";
constexpr const char kPropModuleMask[] = "service.zelk.bt.module_mask";
constexpr const char kPropFmModuleMask[] = "service.zelk.bt.fm_module_mask";
// Must stay equal to the text default "10000" in vex_cfg_get_hwtun_port, so that an unset and an
// unusable property lead to the same port.
constexpr uint16_t kDefaultHwtunPort = 10000;

#define CFG_LOG(prio, ...) __android_log_print(prio, VEX_CFG_TAG, __VA_ARGS__)

// The limit counts the terminating NUL, so 31 characters pass and 32 are refused. A null name is
// refused without a log line.
bool name_ok(const char *name) {
  if (name == nullptr) return false;
  size_t len = std::strlen(name);
  if (len >= VEX_CFG_PROP_NAME_MAX) {
    CFG_LOG(ANDROID_LOG_ERROR, "property [%s] name is too long (%d), must be < %d", name,
            static_cast<int>(len), static_cast<int>(VEX_CFG_PROP_NAME_MAX));
    return false;
  }
  return true;
}

// A null default becomes an empty string, and a default longer than 91 characters is cut to fit
// the buffer.
void copy_default(char *buf, const char *default_value) {
  std::snprintf(buf, VEX_CFG_VALUE_MAX, "%s", default_value ? default_value : "");
}

// The C library's integer conversion, kept within int: text that is no number reads 0.
int cfg_atoi(const char *text) {
  // strtol stops at the first character that is no digit, so "12abc" gives 12. Where long is wider
  // than int, the two checks below clamp the result instead of letting the cast wrap it.
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads a switch property with its default and logs it.
void read_switch(const char *name, char *buf, const char *default_value) {
  vex_cfg_get_property(name, buf, default_value);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s=%s", name, buf);
}

// The comparison is exact: with want "1", neither "true" nor "1 " matches. An unset property is
// compared through its default, so the default decides what unset means.
bool reads(const char *name, const char *default_value, const char *want) {
  char buf[VEX_CFG_VALUE_MAX];
  read_switch(name, buf, default_value);
  return std::strcmp(buf, want) == 0;
}

// A property that is set (non-empty) without the error line of get_property_by_name.
bool read_if_set(const char *name, char *buf) {
  return vex_cfg_get_property(name, buf, "") && buf[0] != '\0';
}

// An address text with the ':' separators removed.
void strip_colons(const char *in, char *out, size_t outlen) {
  // n + 1 < outlen keeps one byte for the terminator, so outlen must be at least 1.
  // "43:25:01:02:03:04" becomes "432501020304"; text without colons passes through unchanged.
  size_t n = 0;
  for (const char *p = in; *p != '\0' && n + 1 < outlen; ++p)
    if (*p != ':') out[n++] = *p;
  out[n] = '\0';
}

// The scratch buffer is as large as a property value buffer, so no value read from a property is
// cut before it is converted.
bool parse_address(const char *text, BD_ADDR out) {
  char stripped[VEX_CFG_VALUE_MAX];
  strip_colons(text, stripped, sizeof(stripped));
  return scru_ascii_2_bdaddr(stripped, out) == TRUE;
}

// A decimal u8 setting read into *out; unset leaves *out; malformed is logged and leaves *out.
void read_u8_setting(int key, uint8_t *out, const char *func) {
  char buf[VEX_CFG_VALUE_MAX];
  if (!read_if_set(property_names[key], buf)) return;
  if (!vex_cfg_parse_u8_decimal(buf, out))
    CFG_LOG(ANDROID_LOG_ERROR, "%s: %s=[%s] is not a decimal number 0..255, ignored", func,
            property_names[key], buf);
}

// buf holds text even when the read fails, because vex_cfg_get_fm_property then copies the default
// into it. A property set to text that is no number gives 0, not the default.
int fm_value(const char *name, const char *default_value) {
  char buf[VEX_CFG_VALUE_MAX];
  vex_cfg_get_fm_property(name, buf, default_value);
  return cfg_atoi(buf);
}

}  // namespace

// Replaces the whole record, so a pending reset_cmpl_cb and a patch file chosen by the bring-up
// chain are dropped too.
void vex_cfg_init_defaults() { zor_appl_cfg = kCfgDefaults; }

// Accepts digits only: "007" gives 7, while "+5", " 5" and an empty text are refused.
BOOLEAN vex_cfg_parse_u8_decimal(const char *text, uint8_t *out) {
  if (text == nullptr || text[0] == '\0') return FALSE;
  unsigned v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return FALSE;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit keeps v from overflowing on long input: it never exceeds 255 * 10
    // + 9 = 2559 before the test. "256" fails on its third digit.
    if (v > 255) return FALSE;
  }
  *out = static_cast<uint8_t>(v);
  return TRUE;
}

// TRUE says only that the name was usable; an unset property also returns TRUE, with the default
// in buf. Callers that must tell unset from set pass an empty default, as read_if_set does.
BOOLEAN vex_cfg_get_property(const char *name, char *buf, const char *default_value) {
  if (buf == nullptr) return FALSE;
  if (!name_ok(name)) {
    copy_default(buf, default_value);
    return FALSE;
  }
  property_get(name, buf, default_value);
  return TRUE;
}

int get_property_by_name(const char *name, char *buf, const char *default_value) {
  if (buf == nullptr) return 0;
  // Cleared before the name check so that the caller finds an empty string, not stale bytes, when
  // the name is refused. Unlike vex_cfg_get_property, that path doesn't copy the default.
  buf[0] = '\0';
  if (!name_ok(name)) return 0;
  int ret = property_get(name, buf, default_value);
  if (ret <= 0) {
    CFG_LOG(ANDROID_LOG_ERROR, "WARNING : [%s] property_get failed (%d)", name, ret);
    return 0;
  }
  return ret;
}

int get_property_by_key(int key, char *buf, const char *default_value) {
  // VEX_CFG_PROP_MAX itself is a valid key, so the test is > and not >=.
  if (key < 0 || key > VEX_CFG_PROP_MAX) {
    CFG_LOG(ANDROID_LOG_ERROR, "invalid property key");
    if (buf != nullptr) buf[0] = '\0';
    return 0;
  }
  return get_property_by_name(property_names[key], buf, default_value);
}

// An unset property with a non-empty default still takes the first branch, since property_get
// returns the default's length. The else branch handles a refused name or an empty result.
int vex_cfg_get_fm_property(const char *name, char *buf, const char *default_value) {
  int ret = get_property_by_name(name, buf, default_value);
  if (ret > 0) {
    CFG_LOG(ANDROID_LOG_INFO, "vex_cfg_get_fm_property: %s=%s", name, buf);
  } else {
    CFG_LOG(ANDROID_LOG_INFO, "%s : Set it as default value %s", name ? name : "(null)",
            default_value ? default_value : "");
    // get_property_by_name may have left buf empty, so the default is put back here. The return
    // value stays 0, which lets a caller see that the text is a fallback.
    if (buf != nullptr) copy_default(buf, default_value);
  }
  return ret;
}

void vex_cfg_set_vexd_status(BOOLEAN running) {
  const char *v = running ? "1" : "0";
  property_set(kPropVexd, v);
  CFG_LOG(ANDROID_LOG_VERBOSE, "vex_cfg_set_vexd_status: %s=%s", kPropVexd, v);
}

BOOLEAN vex_cfg_get_vexd_status() { return reads(kPropVexd, "0", "1") ? TRUE : FALSE; }

int vex_cfg_set_vexd_pid(int pid) {
  // The longest int, "-2147483648", needs 12 bytes with its terminator.
  char v[16];
  std::snprintf(v, sizeof(v), "%d", pid);
  int ret = property_set(kPropVexdPid, v);
  if (ret != 0)
    CFG_LOG(ANDROID_LOG_ERROR, "vex_cfg_set_vexd_pid failed : %s = %s, ret = %d\n", kPropVexdPid, v, ret);
  else
    CFG_LOG(ANDROID_LOG_VERBOSE, "vex_cfg_set_vexd_pid success : %s = %s, ret = %d\n", kPropVexdPid, v, ret);
  return ret;
}

BOOLEAN vex_cfg_get_android_bt_status() { return reads(kPropActivation, "0", "1") ? TRUE : FALSE; }

// Returns the number itself rather than a BOOLEAN; zor_main_reset_cmpt_notify treats any non-zero
// value as enabled.
int vex_cfg_is_soft_onoff_enabled() {
  char buf[VEX_CFG_VALUE_MAX];
  read_switch(kPropSoftOnOff, buf, "0");
  return cfg_atoi(buf);
}

// On by default: unset reads as "1", and a set value other than "1" turns it off.
BOOLEAN vex_cfg_get_avrcp_pass_thru_status() {
  return reads(kPropAvrcpPassThru, "1", "1") ? TRUE : FALSE;
}

BOOLEAN vex_cfg_get_call_active_status() { return reads(kPropCallActive, "0", "1") ? TRUE : FALSE; }

BOOLEAN vex_cfg_get_btport_redirection_enable() {
  return reads(kPropBtportRedir, "0", "1") ? TRUE : FALSE;
}

// Tests for "false" and inverts the answer, so only that exact text turns the switch off. Unset,
// "0" and "no" all give TRUE. vex_cfg_get_3way_conf_support follows the same rule and stores 1 or
// 0.
BOOLEAN vex_cfg_get_amp_usage() {
  return reads(property_names[VEX_CFG_PROP_USE_AMP], "true", "false") ? FALSE : TRUE;
}

void vex_cfg_get_3way_conf_support(uint8_t *out) {
  if (out == nullptr) return;
  *out = reads(property_names[VEX_CFG_PROP_3WAY_SUPPORT], "true", "false") ? 0 : 1;
}

int vex_cfg_get_hwtun_port() {
  char buf[VEX_CFG_VALUE_MAX];
  read_switch(property_names[VEX_CFG_PROP_HWTUN_PORT], buf, "10000");
  int port = cfg_atoi(buf);
  // The clamping in cfg_atoi matters here: "99999999999" becomes INT_MAX and "abc" becomes 0, so
  // both fall outside 1..65535 and give the default port.
  if (port < 1 || port > 65535) {
    CFG_LOG(ANDROID_LOG_ERROR, "%s=[%s] is no TCP port, using %d",
            property_names[VEX_CFG_PROP_HWTUN_PORT], buf, kDefaultHwtunPort);
    return kDefaultHwtunPort;
  }
  return port;
}

BOOLEAN vex_cfg_getBDAFilterCond(BD_ADDR out) {
  CFG_LOG(ANDROID_LOG_DEBUG, "+vex_cfg_getBDAFilterCond getting property %s", kPropInqFilterBda);
  char buf[VEX_CFG_VALUE_MAX];
  int nRet = FALSE;
  if (read_if_set(kPropInqFilterBda, buf)) {
    unsigned b[BD_ADDR_LEN];
    int n = std::sscanf(buf, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    // All six fields must convert before out is touched, so a partial address such as "43:25:01"
    // leaves it as it was and returns FALSE.
    if (n == static_cast<int>(BD_ADDR_LEN) && out != nullptr) {
      for (size_t i = 0; i < BD_ADDR_LEN; ++i) out[i] = static_cast<uint8_t>(b[i]);
      nRet = TRUE;
    }
  } else {
    // Gives the closing log line an empty string to print when there is no value.
    buf[0] = '\0';
  }
  CFG_LOG(ANDROID_LOG_DEBUG, "-vex_cfg_getBDAFilterCond bdaddr=%s, nRet=%d", buf, nRet);
  return static_cast<BOOLEAN>(nRet);
}

// Tries the sources in order and stops at the first usable address. Candidates are built in addr
// and copied to out only once accepted, so a refused one never shows there. The null default makes
// an unset property return length 0, which moves on to the next source.
void vex_cfg_get_bdaddr(BD_ADDR out) {
  char buf[VEX_CFG_VALUE_MAX];
  BD_ADDR addr;

  // 1. The radio layer's address.
  if (get_property_by_key(VEX_CFG_PROP_RIL_BDADDR, buf, nullptr) > 0) {
    CFG_LOG(ANDROID_LOG_DEBUG, "%s: BDA=%s", __func__, buf);
    if (!parse_address(buf, addr)) {
      CFG_LOG(ANDROID_LOG_ERROR, "%s: %s holds no valid address [%s], ignored", __func__,
              property_names[VEX_CFG_PROP_RIL_BDADDR], buf);
    } else if (std::memcmp(addr, VEX_CFG_RESERVED_BDADDR, BD_ADDR_LEN) == 0) {
      CFG_LOG(ANDROID_LOG_INFO, "%s: %s holds the reserved address, ignored", __func__,
              property_names[VEX_CFG_PROP_RIL_BDADDR]);
    } else {
      std::memcpy(out, addr, BD_ADDR_LEN);
      return;
    }
  }

  // 2. The address stored by an earlier start.
  if (get_property_by_key(VEX_CFG_PROP_LOCAL_BDADDR, buf, nullptr) > 0) {
    CFG_LOG(ANDROID_LOG_DEBUG, "%s: auto BDA=%s", __func__, buf);
    if (parse_address(buf, addr)) {
      std::memcpy(out, addr, BD_ADDR_LEN);
      return;
    }
    CFG_LOG(ANDROID_LOG_ERROR, "%s: %s holds no valid address [%s], ignored", __func__,
            property_names[VEX_CFG_PROP_LOCAL_BDADDR], buf);
  }

  // 3. Generate one and store it so that later starts keep it.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                            static_cast<unsigned long long>(now.tv_nsec);
  // nrand48 keeps its 48-bit state in this array, so the low 48 bits of the nanosecond time are
  // split into three 16-bit words. The library's shared generator state isn't touched.
  unsigned short xsubi[3] = {static_cast<unsigned short>(seed), static_cast<unsigned short>(seed >> 16),
                             static_cast<unsigned short>(seed >> 32)};
  addr[0] = VEX_CFG_GEN_BDADDR_0;
  addr[1] = VEX_CFG_GEN_BDADDR_1;
  // The first two bytes are fixed at 43:25, so only the last four vary; each takes bits 8 to 15 of
  // a fresh draw.
  for (size_t i = 2; i < BD_ADDR_LEN; ++i) addr[i] = static_cast<uint8_t>(nrand48(xsubi) >> 8);
  char text[SCRU_BDADDR_TEXT_LEN + 1];
  scru_bdaddr_2_ascii(addr, text);
  // A failed store isn't fatal: the new address is still used for this run, but the next start
  // won't find it and will generate another.
  if (property_set(property_names[VEX_CFG_PROP_LOCAL_BDADDR], text) != 0)
    CFG_LOG(ANDROID_LOG_ERROR, "%s: failed to store %s", __func__,
            property_names[VEX_CFG_PROP_LOCAL_BDADDR]);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s: No preset BDA. Generating BDA: %s for prop %s", __func__, text,
          property_names[VEX_CFG_PROP_LOCAL_BDADDR]);
  std::memcpy(out, addr, BD_ADDR_LEN);
}

void vex_cfg_get_patchram_path(char patch_file[VEX_CFG_PATCH_FILE_LEN]) {
  char buf[VEX_CFG_VALUE_MAX];
  // Unset leaves patch_file as it is. With the empty default, zor_main_rln_cplt then picks a file
  // by the controller's name.
  if (!read_if_set(property_names[VEX_CFG_PROP_PATCHFILE], buf)) return;
  std::snprintf(patch_file, VEX_CFG_PATCH_FILE_LEN, "%s", buf);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s: %s=%s", __func__, property_names[VEX_CFG_PROP_PATCHFILE], patch_file);
}

void vex_cfg_get_lpm_params(uint8_t *bt_wake_polarity, uint8_t *host_wake_polarity) {
  *bt_wake_polarity = 1;
  *host_wake_polarity = 1;
  // Both outputs were set to 1 above because read_u8_setting writes nothing for an unset or
  // malformed property; the result is then 1 whatever the caller passed in.
  read_u8_setting(VEX_CFG_PROP_BT_WAKE_POLAR, bt_wake_polarity, __func__);
  read_u8_setting(VEX_CFG_PROP_HOST_WAKE_POLAR, host_wake_polarity, __func__);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s: %s=%d", __func__, property_names[VEX_CFG_PROP_BT_WAKE_POLAR],
          *bt_wake_polarity);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s: %s=%d", __func__, property_names[VEX_CFG_PROP_HOST_WAKE_POLAR],
          *host_wake_polarity);
}

void vex_cfg_get_sco_pcm_params(uint8_t params[5]) {
  uint8_t clk = 0, role = 0;
  read_u8_setting(VEX_CFG_PROP_PCM_CLK, &clk, __func__);
  read_u8_setting(VEX_CFG_PROP_PCM_MS_ROLE, &role, __func__);
  // Entries 0 and 2 keep the caller's values. One role property fills both role entries, and an
  // unset clock or role gives 0.
  params[1] = clk;
  params[3] = role;
  params[4] = role;
}

void vex_cfg_get_contacts_db(char path[VEX_CFG_CONTACTS_DB_LEN]) {
  char buf[VEX_CFG_VALUE_MAX];
  if (!read_if_set(property_names[VEX_CFG_PROP_CONTACTS_DB], buf)) return;
  std::snprintf(path, VEX_CFG_CONTACTS_DB_LEN, "%s", buf);
  CFG_LOG(ANDROID_LOG_DEBUG, "%s: %s=%s", __func__, property_names[VEX_CFG_PROP_CONTACTS_DB], path);
}

BOOLEAN vex_cfg_parse_mask(const char *text, uint32_t out[2]) {
  if (text == nullptr) return FALSE;
  // Both words are collected here first, so that a fault in the second one doesn't leave out half
  // written.
  uint32_t words[2];
  const char *p = text;
  for (uint32_t &w : words) {
    while (*p == ' ' || *p == '\t') ++p;
    // The prefix is optional, but "0x" with no digit after it is refused below by the digits == 0
    // test. That test also refuses text with only one word.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    int digits = 0;
    uint32_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      // Eight digits fill 32 bits. A ninth is refused even after leading zeros, since the shift
      // would push the top digit out.
      if (++digits > 8) return FALSE;
      const char c = *p;
      // isxdigit has already limited c, so anything above '9' is a letter, and | 0x20 makes it
      // lower case. For 'E' this gives 'e' - 'a' + 10 = 14.
      v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (digits == 0 || (*p != '\0' && *p != ' ' && *p != '\t')) return FALSE;
    w = v;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return FALSE;
  out[0] = words[0];
  out[1] = words[1];
  return TRUE;
}

namespace {
void read_mask(const char *name, uint32_t mask[2]) {
  char buf[VEX_CFG_VALUE_MAX];
  if (!read_if_set(name, buf)) return;
  // vex_cfg_parse_mask writes to mask only on success, so the defaults survive a malformed value.
  if (!vex_cfg_parse_mask(buf, mask)) {
    CFG_LOG(ANDROID_LOG_ERROR, "%s=[%s] is not two hexadecimal words, ignored", name, buf);
    return;
  }
  CFG_LOG(ANDROID_LOG_DEBUG, "%s=0x%08X 0x%08X", name, mask[0], mask[1]);
}
}  // namespace

void vex_cfg_get_module_masks(uint32_t module_mask[2], uint32_t fm_module_mask[2]) {
  read_mask(kPropModuleMask, module_mask);
  read_mask(kPropFmModuleMask, fm_module_mask);
}

// Fields with no getter here, such as baud and uart_clock, keep the values already in the record.
// The address getter may also write a property, when it has to generate an address.
void vex_cfg_getproperties() {
  vex_cfg_get_bdaddr(zor_appl_cfg.local_bd_addr);
  vex_cfg_get_patchram_path(zor_appl_cfg.patch_file);
  vex_cfg_get_3way_conf_support(&zor_appl_cfg.three_way_calling);
  vex_cfg_get_lpm_params(&zor_appl_cfg.bt_wake_polarity, &zor_appl_cfg.host_wake_polarity);
  vex_cfg_get_sco_pcm_params(zor_appl_cfg.sco_pcm_params);
  vex_cfg_get_contacts_db(zor_appl_cfg.contacts_db);
  vex_cfg_get_module_masks(zor_appl_cfg.module_mask, zor_appl_cfg.fm_module_mask);
}

uint32_t VEX_CfgGetFmPiMatchTimeout() {
  int v = fm_value("service.zelk.fm.pi_timeout_cnt", "5");
  // Each count is worth 9700, so the default 5 gives 48500, 1 gives 9700 and 20 gives 194000. A
  // count outside 1..20 falls back to 48500.
  if (v >= 1 && v <= 20) return static_cast<uint32_t>(v) * 9700u;
  CFG_LOG(ANDROID_LOG_INFO, "Out of range: %d, Keep default value %d = %dms => %dcnt", v, 5, 1500, 48500);
  return 48500;
}

uint8_t VEX_CfgGetFmAfSnrTolerance() {
  return static_cast<uint8_t>(fm_value("service.zelk.fm.af_snrtolerance", "0"));
}

int8_t VEX_CfgGetFmAfSnrThresh() {
  int8_t v = static_cast<int8_t>(fm_value("service.zelk.fm.af_snrthresh", "127"));
  // 127 is the text default and serves as the mark for "not set", so an unset property returns 16,
  // and so does an explicit 127.
  if (v == 127) v = 16;
  CFG_LOG(ANDROID_LOG_INFO, "VEX_CfgGetFmAfSnrThresh : af_snr_thresh : return %d", v);
  return v;
}

uint8_t VEX_CfgGetFmScanStep() {
  return static_cast<uint8_t>(fm_value("service.zelk.fm.scan_step", "0"));
}

uint8_t VEX_CfgGetFmAfRssiThresh() {
  int v = fm_value("service.zelk.fm.af_rssithresh", "105");
  // Bit 7 marks a value as unusable: 200 (0xC8) and -1 both give 105, while 0 to 127 are returned
  // as they are.
  if (v & 0x80) return 105;
  return static_cast<uint8_t>(v);
}

int8_t VEX_CfgGetFmSnrThresh() {
  int8_t v = static_cast<int8_t>(fm_value("service.zelk.fm.snr_thresh", "127"));
  // The cast to int8_t comes first, so 200 turns into -56 and gives 32. An unset property returns
  // its default, 127.
  return v < 0 ? static_cast<int8_t>(32) : v;
}

namespace {

enum class FmRange : uint8_t { kBelow64, kSignedByte, kBelow64Or255 };

struct FmBlendField {
  const char *name;
  const char *default_value;
  FmRange range;
};

// The position in this table is the byte position in the record that
// vex_cfg_get_fm_blndmute_config fills, so reordering entries changes the record. Each default
// must lie within its own range, because the fallback isn't checked again.
constexpr FmBlendField kBlendFields[VEX_CFG_FM_BLNDMUTE_LEN] = {
    {"service.zelk.fm.start_snr", "50", FmRange::kBelow64},
    {"service.zelk.fm.stop_snr", "35", FmRange::kBelow64},
    {"service.zelk.fm.start_rssi", "-56", FmRange::kSignedByte},
    {"service.zelk.fm.stop_rssi", "-85", FmRange::kSignedByte},
    {"service.zelk.fm.start_mute", "14", FmRange::kBelow64Or255},
    {"service.zelk.fm.stop_atten", "15", FmRange::kSignedByte},
    {"service.zelk.fm.mute_rate", "5", FmRange::kBelow64},
    {"service.zelk.fm.snr40", "-89", FmRange::kSignedByte},
};

bool in_range(int v, FmRange r) {
  // The unsigned ranges are judged on the low byte, which is the byte the record stores. -1 has
  // the low byte 255, so kBelow64Or255 accepts it.
  uint8_t low = static_cast<uint8_t>(v);
  switch (r) {
    case FmRange::kBelow64: return low < 64;
    case FmRange::kSignedByte: return v >= -128 && v <= 127;
    case FmRange::kBelow64Or255: return low < 64 || low == 255;
  }
  return false;
}

}  // namespace

void vex_cfg_get_fm_blndmute_config(uint8_t rec[VEX_CFG_FM_BLNDMUTE_LEN]) {
  for (size_t i = 0; i < VEX_CFG_FM_BLNDMUTE_LEN; ++i) {
    const FmBlendField &f = kBlendFields[i];
    int v = fm_value(f.name, f.default_value);
    if (!in_range(v, f.range)) v = cfg_atoi(f.default_value);
    // Negative settings are stored in two's complement: -56 becomes 0xC8.
    rec[i] = static_cast<uint8_t>(v);
  }
}

uint8_t VEX_CfgGetFmBlndmuteIfNeeded(uint8_t rec[VEX_CFG_FM_BLNDMUTE_LEN]) {
  // Enabled when unset. For a value other than 1 it returns 0 and leaves rec untouched, so the
  // caller must check the result before using rec.
  if (fm_value("service.zelk.fm.set_blndmute", "1") != 1) return 0;
  vex_cfg_get_fm_blndmute_config(rec);
  return 1;
}
