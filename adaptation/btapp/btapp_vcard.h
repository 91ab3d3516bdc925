// The vCard store: a received card into the contacts database, a card file from a contact
// (or a fixed-dialling entry). One card at a time; the object push glue calls it from the
// socket-server thread.
#pragma once
#include <sqlite3.h>

#include "bt_types.h"

// Store status of a card.
enum : UINT8 {
  BTAPP_VCARD_FAILED = 0,
  BTAPP_VCARD_STORED = 1,
  BTAPP_VCARD_DUP_SKIPPED = 2,
  BTAPP_VCARD_STORED_BESIDE = 3,  // beside a contact of the same name (mode 1)
  BTAPP_VCARD_REPLACED = 4,       // in place of a contact of the same name (mode 2)
};

// Duplicate modes.
enum : UINT8 { BTAPP_VCARD_DUP_SKIP = 0, BTAPP_VCARD_DUP_BESIDE = 1, BTAPP_VCARD_DUP_REPLACE = 2 };

// Table sets.
enum : UINT8 { BTAPP_VCARD_SET_CONTACTS = 0, BTAPP_VCARD_SET_SIM = 1, BTAPP_VCARD_SET_PROFILE = 2 };

// The card buffer: the most a stored or built card may take.
constexpr UINT16 BTAPP_VCARD_MAX_CARD = 8224;
constexpr size_t BTAPP_VCARD_NAME_LEN = 513;

struct tBTAPP_VCARD_RESULT {
  UINT8 dup_mode;
  UINT8 dup_found;
  UINT32 dup_id;     // the last contact of the same name
  UINT32 person_id;  // the new contact's row id
  char name[BTAPP_VCARD_NAME_LEN];
  UINT8 status;
};

// Stores the card in the file at path (a platform path). The result stays valid until the
// next call.
const tBTAPP_VCARD_RESULT *btapp_vcard_store_vcard(const char *path, UINT8 dup_mode);

// Builds the card of a reference into target (a platform path, created 0666 and truncated):
// "obex://fdn/NUMBER;NAME", or ".../view_v1_people/ID" (also sim_people, myprofile_people).
// 1 built, 0 failed.
int btapp_vcard_build_vcard(const char *reference, const char *target);

// The vCard 2.1 of one contact of a table set into p_card; *p_len: its size on entry, the
// card's length on return. db: an open connection, or nullptr to open the store's own. The
// result of BTA_OpBuildCard (0 built); 1 when the contact cannot be read.
UINT8 btapp_vcard_read_contact_entry(sqlite3 *db, UINT8 table_set, UINT32 person_id, UINT8 *p_card,
                                     UINT16 *p_len);
