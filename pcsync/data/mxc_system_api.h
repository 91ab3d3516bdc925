// The phone's identity for the SyncML device information, the local time, and the
// security items of the m-obex security commands (through the Java-side data service).
#pragma once
#include <cstdint>

#include "mxc_util.h"

// Identity texts: each a new heap string (malloc) that the caller frees; nullptr when it
// cannot be allocated.
char *mxcSystemApiGetManufacturer();
char *mxcSystemApiGetModel();
char *mxcSystemApiGetOem();
char *mxcSystemApiGetFirmwareVersion();
char *mxcSystemApiGetSoftwareVersion();
char *mxcSystemApiGetHardwareVersion();
char *mxcSystemApiGetDeviceId();  // "IMEI:" + the IMEI, or 15 zeros
char *mxcSystemApiGetImei();      // nothing is read: nullptr
void mxcSystemApiGetLocalTime(TimeInfo *time);

// Security items: 1 when the service answered status "0", else 0. Nothing of them is
// ever logged.
int mxcSystemApiGetCertKey(uint32_t *key);
int mxcSystemApPutConfirmCertKey(uint32_t key, uint16_t *result);
int mxcSystemApPutCheckPassword(const char *password, uint16_t *result);
int mxcSystemApiGetPrivacyLock(uint16_t *flags);

int jgetCertKey(uint32_t *key);
int jconfirmCertKey(uint32_t key, uint16_t *result);
int jcheckPassword(const char *password, uint16_t *result);
int jgetPrivacyLock(uint16_t *flags);
