/*
 * Helpers for device addresses, short strings, buffers and the class of device. The string helpers
 * walk to the terminator and do not check for null. utl_set_device_class is a read, modify and
 * write: it fetches the current class through bta_sys_ops, changes the fields its command selects
 * and sends all three bytes back.
 */
#include "utl.h"

#include <cstring>

#include "bta_sys.h"
#include "gki.h"

const BD_ADDR bd_addr_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const BD_ADDR bd_addr_null = {0, 0, 0, 0, 0, 0};

void bdcpy(BD_ADDR dst, const BD_ADDR src) { std::memcpy(dst, src, BD_ADDR_LEN); }
int bdcmp(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0 ? 0 : -1; }
int bdcmpany(const BD_ADDR a) { return bdcmp(a, bd_addr_any); }
void bdsetany(BD_ADDR a) { bdcpy(a, bd_addr_any); }

INT16 utl_str2int(const char *p_s) {
  while (*p_s == ' ') ++p_s;
  if (*p_s == '\0') return -1;
  INT32 val = 0;
  for (; *p_s != '\0'; ++p_s) {
    if (*p_s < '0' || *p_s > '9') return -1;
    val = val * 10 + (*p_s - '0');
    // Checked after each digit, so val never exceeds 327679 and cannot overflow; 32767 passes,
    // 32768 gives -1.
    if (val > 32767) return -1;
  }
  return static_cast<INT16>(val);
}

// Matches p_s as a prefix of p_t. Only p_t is raised to upper case, so p_s must already be upper
// case: "AT" against "at+x" gives 0. The result is 1 when p_t ends first and -1 at a differing
// character.
int utl_strucmp(const char *p_s, const char *p_t) {
  for (; *p_s != '\0'; ++p_s, ++p_t) {
    if (*p_t == '\0') return 1;
    char c = *p_t;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (*p_s != c) return -1;
  }
  return 0;
}

// p_s needs room for six bytes, as 65535 has five digits plus the terminator. Digits are produced
// lowest first and copied out in reverse; the do loop makes 0 yield "0".
UINT8 utl_itoa(UINT16 i, char *p_s) {
  char digits[5];
  UINT8 n = 0;
  do {
    digits[n++] = static_cast<char>('0' + i % 10);
    i /= 10;
  } while (i != 0);
  for (UINT8 k = 0; k < n; ++k) p_s[k] = digits[n - 1 - k];
  p_s[n] = '\0';
  return n;
}

BOOLEAN utl_isintstr(const char *p_s) {
  for (; *p_s != '\0'; ++p_s)
    if (!((*p_s >= '0' && *p_s <= '9') || *p_s == ';')) return FALSE;
  return TRUE;
}

BOOLEAN utl_isdialstr(const char *p_s) {
  for (; *p_s != '\0'; ++p_s) {
    const char c = *p_s;
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ';' || c == 'A' || c == 'B' ||
          c == 'C'))
      return FALSE;
  }
  return TRUE;
}

void utl_freebuf(void **p) {
  if (*p != nullptr) {
    GKI_freebuf(*p);
    *p = nullptr;
  }
}

BOOLEAN utl_set_device_class(tBTA_UTL_COD *p_cod, UINT8 cmd) {
  const UINT8 *p_cur = bta_sys_ops().read_dev_class();
  if (p_cur == nullptr) return FALSE;
  // Service is byte 0 plus the top three bits of byte 1, whose low five bits are the major class.
  // Bytes 5A 02 0C give service 0x5A00, major 2 and minor 0x0C; adding service 0x0020 writes back
  // 5A 22 0C.
  UINT16 service = static_cast<UINT16>(p_cur[0] << 8 | (p_cur[1] & 0xE0));
  UINT8 major = p_cur[1] & 0x1F;
  UINT8 minor = p_cur[2] & 0xFC;
  // Commands are compared as whole values, not as flags. SET_COD_ALL adds to the current service
  // bits, while INIT_COD replaces them.
  switch (cmd) {
    case BTA_UTL_SET_COD_MAJOR_MINOR:
      major = p_cod->major & 0x1F;
      minor = p_cod->minor & 0xFC;
      break;
    case BTA_UTL_SET_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case BTA_UTL_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service &= static_cast<UINT16>(~p_cod->service);
      break;
    case BTA_UTL_SET_COD_ALL:
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      major = p_cod->major & 0x1F;
      minor = p_cod->minor & 0xFC;
      break;
    case BTA_UTL_INIT_COD:
      service = p_cod->service & 0xFFE0;
      major = p_cod->major & 0x1F;
      minor = p_cod->minor & 0xFC;
      break;
    default:
      return FALSE;
  }
  const UINT8 cod[3] = {static_cast<UINT8>(service >> 8), static_cast<UINT8>((service & 0xE0) | major), minor};
  return bta_sys_ops().set_dev_class(cod) == 0 ? TRUE : FALSE;
}
