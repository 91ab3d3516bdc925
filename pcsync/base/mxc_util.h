// Date-time record with its text forms, and the URL splitter.
#pragma once
#include <cstdint>

struct TimeInfo {
  int32_t year;
  int32_t month;   // 1..12
  int32_t wday;    // 0 Sunday
  int32_t day;     // day of the month
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t utc;     // 1 for a "Z" time
};

// "YYYYMMDD[THHMMSS[Z]]"; the record changes only when the text is valid.
void mxcUtilStringToTime(const char *text, TimeInfo *time);
// "YYYYMMDDTHHMMSS" plus "Z" for UTC into out (17 bytes).
void mxcUtilTimeToString(const TimeInfo *time, char *out);

// Splits a URL into host, path and port. 1 on success, 0 on failure.
int mxcUtilUrlCheckAndSeperate(const char *url, char *host, uint32_t host_limit, char *path,
                               uint32_t path_limit, uint16_t *port);
