// Byte 0: the duplicate mode (low two bits). The rest: the received file, stored through
// btapp_vcard_store_vcard on a contacts database laid once in a memory tree. A stored
// contact is built back into a card file; the database is emptied every 64 inputs so it
// stays small.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "btapp_vcard.h"
#include "contacts_standin.h"
#include "../fuzz_memroot.h"
#include "vex_cfg.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string kDb = "/data/data/com.android.providers.contacts/databases/contacts2.db";

sqlite3 *setup() {
  const std::string &root = fuzzroot::make("fuzz_btapp_vcard");
  vex_cfg_init_defaults();
  std::filesystem::create_directories(root + "/data/data/com.android.providers.contacts/databases");
  if (contacts_standin_create((root + kDb).c_str()) != 0) std::abort();
  sqlite3 *db = nullptr;
  if (sqlite3_open((root + kDb).c_str(), &db) != SQLITE_OK) std::abort();
  register_localized_collators(db, "en_US", 0);
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sqlite3 *db = setup();
  static unsigned runs = 0;
  if (size < 1) return 0;
  const std::string in = fuzzroot::path() + "/in.vcf";
  FILE *f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  const tBTAPP_VCARD_RESULT *r = btapp_vcard_store_vcard("/in.vcf", data[0] & 3);
  check(r->status <= BTAPP_VCARD_REPLACED);
  check(std::char_traits<char>::length(r->name) < sizeof(r->name));
  if (size - 1 > BTAPP_VCARD_MAX_CARD) check(r->status == BTAPP_VCARD_FAILED);
  const bool stored = r->status == BTAPP_VCARD_STORED || r->status == BTAPP_VCARD_STORED_BESIDE ||
                      r->status == BTAPP_VCARD_REPLACED;
  if (stored) {
    check(r->person_id != 0);
    const std::string ref = "view_v1_people/" + std::to_string(r->person_id);
    const int built = btapp_vcard_build_vcard(ref.c_str(), "/out.vcf");
    check(built == 0 || built == 1);
  }
  if (++runs % 64 == 0) sqlite3_exec(db, "DELETE FROM view_v1_people", nullptr, nullptr, nullptr);
  return 0;
}
