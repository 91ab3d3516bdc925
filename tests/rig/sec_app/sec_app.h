// The test security application: a tBTM_APPL_INFO whose answers a script sets (PIN or
// refusal, confirmation, IO capability, authorization yes/no/trusted, with or without the
// simple-pairing slot). It prints one line per callback (PINs, passkeys and keys only as
// lengths) and keeps the link keys it is given in a 0600 file under PLATFORM_ROOT, which
// it loads into the device records at start. Everything runs on the BTU task.
#pragma once
#include <cstdint>
#include <string>

#include "btm_int.h"

namespace sec_app {

typedef void(Out)(const char *fmt, ...);

// The key file, as the platform maps it.
constexpr const char *kKeyFile = "/data/misc/vexsec/link_keys";

struct Answers {
  std::string pin;             // empty: the PIN request is refused
  bool confirm = true;         // numeric comparison and just works
  UINT8 io_cap = BTM_IO_CAP_IO;
  bool io_cap_set = false;     // FALSE: the IO capability request keeps the stack's values
  UINT32 passkey = 0;
  bool passkey_set = false;    // FALSE: the passkey request is refused
  enum Authorize { kYes, kNo, kTrusted } authorize = kYes;
  bool sp_slot = true;         // FALSE: no simple-pairing callback (the stack answers alone)
  bool upgrade = true;
};

// Registers the callbacks with the device manager and loads the key file (BTU task).
void start(Out *out);
// Re-registers the callbacks after an answer changed the simple-pairing slot.
void apply();
Answers &answers();
// Loads the key file into the device records; the number of keys loaded.
int load_keys();

}  // namespace sec_app
