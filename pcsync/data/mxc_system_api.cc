/*
 * Supplies the phone's identity texts, the local time as separate fields and four security
 * queries. Identity texts are built in fresh zeroed heap blocks, so ownership passes to the caller
 * with each return. A security query runs through two layers: the outer function logs its own name
 * and turns the outcome into 1 or 0, while the inner j function sends a command code with one text
 * argument through security_call and reports 0 for success. The two layers therefore use opposite
 * senses of zero.
 */
#include "mxc_system_api.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "mxc_log.h"
#include "smlds_java_call.h"

#ifndef PCSYNC_MODEL_NAME
#error "PCSYNC_MODEL_NAME comes from the build settings"
#endif
#ifndef PCSYNC_SW_VERSION
#error "PCSYNC_SW_VERSION comes from the build settings"
#endif

namespace {

// sizeof counts the terminating zero, so 32 admits 31 characters. A longer text would otherwise be
// cut without notice when it is copied into its 32-byte block.
static_assert(sizeof(PCSYNC_MODEL_NAME) <= 32, "model name: 31 characters at most");
static_assert(sizeof(PCSYNC_SW_VERSION) <= 32, "firmware build identifier: 31 characters at most");

// A zeroed heap string of size bytes holding value.
char *identity(const char *value, size_t size) {
  char *s = static_cast<char *>(std::calloc(1, size));
  if (s == nullptr) return nullptr;
  // Copying at most size - 1 bytes leaves the last zero from calloc in place, so even a text that
  // is cut stays terminated.
  std::strncpy(s, value, size - 1);
  return s;
}

}  // namespace

char *mxcSystemApiGetManufacturer() { return identity("Orvane", 64); }
char *mxcSystemApiGetModel() { return identity(PCSYNC_MODEL_NAME, 32); }
char *mxcSystemApiGetOem() { return identity("Marlix., Ltd.", 32); }
char *mxcSystemApiGetFirmwareVersion() { return identity("1.0", 32); }
char *mxcSystemApiGetHardwareVersion() { return identity("1.0", 32); }

char *mxcSystemApiGetSoftwareVersion() {
  char *s = static_cast<char *>(std::calloc(1, 32));
  if (s == nullptr) return nullptr;
  if (s[0] == '\0') std::strncpy(s, PCSYNC_SW_VERSION, 31);
  return s;
}

char *mxcSystemApiGetImei() { return nullptr; }

char *mxcSystemApiGetDeviceId() {
  char *imei = mxcSystemApiGetImei();
  if (imei == nullptr) imei = strdup("000000000000000");
  char *id = static_cast<char *>(std::calloc(1, 32));
  if (id != nullptr) {
    std::strcpy(id, "IMEI:");
    // "IMEI:" takes 5 of the 32 bytes, so up to 26 more characters fit before the terminator; 15
    // digits give a text of 20.
    if (imei) std::strncat(id, imei, 31 - std::strlen(id));
  }
  std::free(imei);
  return id;
}

void mxcSystemApiGetLocalTime(TimeInfo *time) {
  if (time == nullptr) return;
  *time = TimeInfo{};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // A failed conversion leaves the fields zeroed.
  if (localtime_r(&now, &tm) == nullptr) return;
  // The C library counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  time->year = tm.tm_year + 1900;
  time->month = tm.tm_mon + 1;
  time->wday = tm.tm_wday;
  time->day = tm.tm_mday;
  time->hour = tm.tm_hour;
  time->minute = tm.tm_min;
  time->second = tm.tm_sec;
  time->utc = 0;
}

// --- security items: names only in the log ---

int mxcSystemApiGetCertKey(uint32_t *key) {
  MXC_LOG("mxcSystemApiGetCertKey");
  uint32_t k = 0;
  int ok = jgetCertKey(&k) == 0;
  // A failed query stores 0 here, whereas the confirm and password calls leave *result untouched
  // on failure.
  if (key) *key = ok ? k : 0;
  return ok;
}

int mxcSystemApPutConfirmCertKey(uint32_t key, uint16_t *result) {
  MXC_LOG("mxcSystemApPutConfirmCertKey");
  uint16_t r = 0;
  if (jconfirmCertKey(key, &r) != 0) return 0;
  if (result) *result = r;
  return 1;
}

int mxcSystemApPutCheckPassword(const char *password, uint16_t *result) {
  MXC_LOG("mxcSystemApPutCheckPassword");
  uint16_t r = 0;
  if (jcheckPassword(password, &r) != 0) return 0;
  if (result) *result = r;
  return 1;
}

int mxcSystemApiGetPrivacyLock(uint16_t *flags) {
  MXC_LOG("mxcSystemApiGetPrivacyLock");
  uint16_t f = 0;
  int ok = jgetPrivacyLock(&f) == 0;
  if (flags) *flags = ok ? f : 0;
  return ok;
}

namespace {
// Status "0" and line 1 as a number.
int security_call(int code, const std::string &args, int64_t *value) {
  JavaCall c(code, args);
  if (!c.exchanged()) return c.rc();
  if (c.status() != '0' || !c.number(1, value)) return -1;
  return 0;
}
}  // namespace

int jgetCertKey(uint32_t *key) {
  int64_t v = 0;
  int rc = security_call(56, "0", &v);
  if (rc == 0 && key) *key = static_cast<uint32_t>(v);
  return rc;
}

int jconfirmCertKey(uint32_t key, uint16_t *result) {
  int64_t v = 0;
  int rc = security_call(57, std::to_string(key), &v);
  if (rc == 0 && result) *result = static_cast<uint16_t>(v);
  return rc;
}

int jcheckPassword(const char *password, uint16_t *result) {
  // This must come before security_call, because building a std::string from a null pointer is
  // undefined.
  if (password == nullptr) return -1;
  int64_t v = 0;
  int rc = security_call(55, password, &v);
  if (rc == 0 && result) *result = static_cast<uint16_t>(v);
  return rc;
}

int jgetPrivacyLock(uint16_t *flags) {
  int64_t v = 0;
  int rc = security_call(54, "0", &v);
  if (rc == 0 && flags) *flags = static_cast<uint16_t>(v);
  return rc;
}
