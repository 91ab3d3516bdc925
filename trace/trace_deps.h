// What the decoders use of the daemon core: the trace line writers, the gating
// words, the hex dump, the redaction of secrets in HCI packets and the kernel lock.
#pragma once
#include <cstddef>
#include <cstdint>

#if __has_include("bt_trace.h")
#include "bt_trace.h"
#else
// Temporary declarations until the daemon core's trace header is merged.
void LogMsg(uint32_t trace_type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void ScrLog(uint32_t trace_type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
extern uint8_t appl_trace_level;
extern uint8_t zor_target_mode;
extern uint32_t zor_proto_trace_mask;
#define TRACE_DEPS_TEMPORARY 1
#endif

#if __has_include("scru.h")
#include "scru.h"
#else
const uint8_t *scru_dump_hex(const uint8_t *p, const char *title, int len);
#endif

#if __has_include("bt_redact.h")
#include "bt_redact.h"
#else
bool vex_redact_hci(uint8_t h4_type, const uint8_t *pkt, size_t len, uint8_t *out);
#endif

#if __has_include("gki.h")
#include "gki.h"
#else
void GKI_disable();
void GKI_enable();
#endif
