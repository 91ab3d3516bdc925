// The local device-identification records, read from "/etc/bluetooth/did.conf" on every
// Bluetooth enable and handed to the application layer; nothing of the file is kept.
#pragma once
#include <cstdio>

#include "bt_types.h"
#include "sdp_api.h"

constexpr char BTAPP_DID_CONF_FILE[] = "/etc/bluetooth/did.conf";
constexpr int BTAPP_DID_MAX_LINE = 255;   // characters of a line, the newline not counted
constexpr int BTAPP_DID_MAX_VALUE = 96;   // characters of a value
constexpr int BTAPP_DID_NUM_PAIRS = 10;   // "[DID]" and the nine attributes
constexpr int BTAPP_DID_NUM_RECORDS = 3;

// The maker's company identifier, the vendor id of a record that names none (the build
// setting VEX_DID_VENDOR_ID).
UINT16 btapp_conf_default_vendor_id(void);

struct tBTAPP_DID_CONF_PAIR {
  char key[32];
  char value[BTAPP_DID_MAX_VALUE + 1];  // room for the NUL
};
// The section being read: [0] is "[DID]" ("1" when found), then the attributes in the
// order recordNumber, primaryRecord, vendorId, vendorIdSource, productId, version,
// clientExecutableURL, serviceDescription, documentationURL.
extern tBTAPP_DID_CONF_PAIR did_conf_pairs[BTAPP_DID_NUM_PAIRS];

// Parses section n (1..) of the file into did_conf_pairs; 1 when found, 0 otherwise.
int vex_cfg_parse_conf_file(UINT8 n);
// The same over an open stream; name is the file name the log lines give.
int vex_cfg_parse_conf_stream(FILE *f, const char *name, UINT8 n);

// For sections 1 to 3: clear, parse, validate and publish (BTU task, at enable).
void btapp_conf_set_local_did(void);

// The application-layer call the records go to. Production runs BTA_DmSetLocalDiRecord; a
// test installs its own (null restores it).
struct tBTAPP_CONF_OPS {
  UINT8 (*set_local_di)(const tSDP_DI_RECORD *p_rec, UINT32 *p_handle);
};
void btapp_conf_set_ops(const tBTAPP_CONF_OPS *p_ops);
