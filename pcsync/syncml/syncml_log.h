// Logging of the SyncML layer: every function writes its name on entry (tag "TQS_MOBEX",
// info priority). The entry trace can be switched off as a whole, for measurements only.
#pragma once

#include "android_log.h"

#define SYNCML_LOG_TAG "TQS_MOBEX"

// True unless syncmlTraceSet(false) was called.
bool syncmlTraceOn();
void syncmlTraceSet(bool on);

#define SYNCML_TRACE()                                                   \
  do {                                                                   \
    if (syncmlTraceOn())                                                 \
      __android_log_print(ANDROID_LOG_INFO, SYNCML_LOG_TAG, "%s", __func__); \
  } while (0)

#define SYNCML_LOG(...)                                                  \
  do {                                                                   \
    if (syncmlTraceOn())                                                 \
      __android_log_print(ANDROID_LOG_INFO, SYNCML_LOG_TAG, __VA_ARGS__); \
  } while (0)
