// What the decoders use of the daemon core: the trace line writers and gating
// words, the hex dump, the redaction of secrets in HCI packets and the kernel lock.
#pragma once
#include "bt_redact.h"
#include "bt_trace.h"
#include "gki.h"
#include "scru.h"
