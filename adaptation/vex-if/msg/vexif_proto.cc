/*
 * Maps subsystem ids to log names, names or numbers back to ids, and ids to base data ports, and
 * writes the six-byte message header.
 */
#include "vexif_proto.h"

#include <cstdlib>
#include <strings.h>

const char *const sub2str[VEXIF_NUM_SUBSYSTEMS + 1] = {
    "NONE", "CTRL", "DTUN", "AG",  "AV",   "FM",       "FMTX", "SCO", "PR",    "PBS", "FTPS", "DUN",
    "HH",   "SPP",  "TEST", "SAPS", "BTS", "HCIUTILS", "MSE",  "DM",  "AVRC", "VORPO", "DBG", ""};

const char *vexif_sub_name(int sub) {
  // Id 23 is let through and gives the empty name; 24 and above give "?".
  if (sub < 0 || sub > VEXIF_NUM_SUBSYSTEMS) return "?";
  return sub2str[sub];
}

int vexif_sub_by_name(const char *name) {
  if (name == nullptr || *name == '\0') return -1;
  for (int i = 0; i < VEXIF_NUM_SUBSYSTEMS; ++i)
    if (strcasecmp(sub2str[i], name) == 0) return i;
  char *end = nullptr;
  // Base 0 also accepts hex and octal: "0x0E" gives 14 and "010" gives 8. Trailing characters make
  // the whole text invalid.
  long v = std::strtol(name, &end, 0);
  if (*end != '\0' || v < 0 || v > VEXIF_SUBSYSTEM_MAX) return -1;
  return static_cast<int>(v);
}

int vexif_port_base(int sub) {
  switch (sub) {
    case SUB_DTUN: return 9001;
    case SUB_SPP: return 9002;
    case SUB_AG: return 9007;
    case SUB_AV: return 9038;
    case SUB_FM: return 9039;
    case SUB_SCO: return 9040;
    case SUB_PBS: return 9041;
    case SUB_FTPS: return 9042;
    case SUB_DUN: return 9043;
    case SUB_HH: return 9046;
    case SUB_TEST: return 9047;
    case SUB_SAPS: return 9048;
    case SUB_BTS: return 9049;
    case SUB_AVRC: return 9114;
    default: return VEXIF_PORT_INVALID;
  }
}

void vexif_put_hdr(uint8_t *p, uint16_t msg_id, uint16_t sub, uint16_t param_len) {
  vexif_put_u16(p, msg_id);
  // The length also counts the two subsystem bytes, so 10 parameter bytes are announced as 12.
  vexif_put_u16(p + 2, static_cast<uint16_t>(param_len + 2));
  vexif_put_u16(p + 4, sub);
}
