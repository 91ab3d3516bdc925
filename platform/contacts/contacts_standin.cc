/*
 * Gives SQLite the phone number comparison and the text ordering that the contacts database relies
 * on, and lays a new database from the schema. The comparison reduces both numbers to their digits
 * before matching them. The ordering is chosen once, from the locale, when the collation is
 * registered on a connection. Both belong to the connection rather than the file, so each
 * connection that uses them must register them first; the creation routine registers only the
 * collation, which the schema needs.
 */
#include "contacts_standin.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The number's decimal digits (spaces, brackets, '+' and dashes dropped).
std::string dial_digits(const unsigned char *p) {
  std::string out;
  if (p == nullptr) return out;
  for (; *p; ++p)
    if (std::isdigit(*p)) out += char(*p);
  return out;
}

// Loose match (the provider's default): equal digits, or one number's digits end the other's
// when both hold at least seven (a country or trunk prefix added on one side). Strict: equal.
bool numbers_equal(const unsigned char *a, const unsigned char *b, bool strict) {
  const std::string da = dial_digits(a), db = dial_digits(b);
  // Tested before equality, since two texts without digits would otherwise match each other.
  if (da.empty() || db.empty()) return false;
  if (da == db) return true;
  if (strict) return false;
  const std::string &s = da.size() < db.size() ? da : db;
  const std::string &l = da.size() < db.size() ? db : da;
  // "5550100" matches "1 650 555 0100": its 7 digits equal the last 7 of 11, compared from offset
  // 4. With 6 digits it would not match.
  return s.size() >= 7 && l.compare(l.size() - s.size(), s.size(), s) == 0;
}

void phone_numbers_equal(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  // A NULL argument makes the result NULL, neither equal nor unequal.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const bool strict = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  sqlite3_result_int(ctx, numbers_equal(sqlite3_value_text(argv[0]), sqlite3_value_text(argv[1]), strict));
}

// Compares the shared length, then puts the shorter text first: "ab" comes before "abc".
int byte_order(void *, int la, const void *a, int lb, const void *b) {
  const int n = la < lb ? la : lb;
  const int c = std::memcmp(a, b, size_t(n));
  if (c != 0) return c;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// "Ab" and "ab" tie when case is ignored, so the bytes decide and "Ab" comes first. Without that
// step SQLite would take them for the same value, in unique indexes too.
int caseless_then_bytes(void *, int la, const void *a, int lb, const void *b) {
  const auto *pa = static_cast<const unsigned char *>(a);
  const auto *pb = static_cast<const unsigned char *>(b);
  const int n = la < lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    const int ca = std::tolower(pa[i]), cb = std::tolower(pb[i]);
    if (ca != cb) return ca - cb;
  }
  if (la != lb) return la < lb ? -1 : 1;
  return byte_order(nullptr, la, a, lb, b);
}

// Languages whose letters fold case the ASCII way for ordering.
bool latin_language(const char *locale) {
  static const char *const kLangs[] = {"en", "de", "fr", "es", "it", "nl", "pt", "sv", "da", "nb", "fi"};
  if (locale == nullptr || std::strlen(locale) < 2) return false;
  // The code must end after two letters: "en", "en_US" and "en-GB" pass, "eng" does not. The
  // length test above makes this index valid.
  if (locale[2] != '\0' && locale[2] != '_' && locale[2] != '-') return false;
  for (const char *l : kLangs)
    if (std::strncmp(locale, l, 2) == 0) return true;
  return false;
}

}  // namespace

int register_android_functions(sqlite3 *handle, int utf16Storage) {
  (void)utf16Storage;
  // SQLite selects a function by name and argument count, so the optional third argument needs a
  // registration of its own.
  int rc = sqlite3_create_function(handle, "PHONE_NUMBERS_EQUAL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   phone_numbers_equal, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function(handle, "PHONE_NUMBERS_EQUAL", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 phone_numbers_equal, nullptr, nullptr);
}

int register_localized_collators(sqlite3 *handle, const char *systemLocale, int utf16Storage) {
  (void)utf16Storage;
  return sqlite3_create_collation(handle, "LOCALIZED", SQLITE_UTF8, nullptr,
                                  latin_language(systemLocale) ? caseless_then_bytes : byte_order);
}

int contacts_standin_create(const char *path) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char *err = nullptr;
  // The schema's name columns collate with LOCALIZED, which must exist to create them.
  if (rc == SQLITE_OK) rc = register_localized_collators(db, "en_US", 0);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, contacts_schema_sql(), nullptr, nullptr, &err);
  // The message is printed before the close, because sqlite3_errmsg needs the handle.
  if (rc != SQLITE_OK)
    std::fprintf(stderr, "contacts stand-in: cannot lay %s: %s\n", path, err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  // A failed open can still leave a handle that has to be closed; closing null does nothing.
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : -1;
}
