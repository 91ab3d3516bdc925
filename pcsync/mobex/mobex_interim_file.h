// interim: the phone file adapter's session and delete operations that the m-obex
// dispatch calls, until the phone file adapter is built in pcsync/data/.
#pragma once
#include <cstdint>

void smldsPhoneFileAdapterFileDBStart();
void smldsPhoneFileAdapterFileDBEnd();
// 0 or 2.
uint8_t smldsMultimediaFileAdapterLocalFileDelete(const char *name);
