// Address, text, number, class-of-device and buffer helpers of the application layer.
#pragma once
#include "bt_types.h"

extern const BD_ADDR bd_addr_any;
extern const BD_ADDR bd_addr_null;
void bdcpy(BD_ADDR dst, const BD_ADDR src);
int bdcmp(const BD_ADDR a, const BD_ADDR b);  // 0 equal, -1 otherwise
int bdcmpany(const BD_ADDR a);
void bdsetany(BD_ADDR a);

INT16 utl_str2int(const char *p_s);
int utl_strucmp(const char *p_s, const char *p_t);
UINT8 utl_itoa(UINT16 i, char *p_s);
BOOLEAN utl_isintstr(const char *p_s);
BOOLEAN utl_isdialstr(const char *p_s);
void utl_freebuf(void **p);

struct tBTA_UTL_COD {
  UINT8 minor;
  UINT8 major;
  UINT16 service;  // bit 13 of the class of device is bit 13 here; the low five bits are not used
};
constexpr UINT8 BTA_UTL_SET_COD_MAJOR_MINOR = 0x01;
constexpr UINT8 BTA_UTL_SET_COD_SERVICE_CLASS = 0x02;
constexpr UINT8 BTA_UTL_CLR_COD_SERVICE_CLASS = 0x04;
constexpr UINT8 BTA_UTL_SET_COD_ALL = 0x08;
constexpr UINT8 BTA_UTL_INIT_COD = 0x0A;
BOOLEAN utl_set_device_class(tBTA_UTL_COD *p_cod, UINT8 cmd);
