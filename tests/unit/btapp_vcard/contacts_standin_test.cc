// The contacts provider's SQLite extensions as the store's queries see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts_standin.h"

namespace {

// Each instance owns one in-memory connection, so functions, collators and tables registered on it
// cannot carry over into another test or loop turn. The destructor closes whatever handle db holds
// by then, which lets a test put a different connection in its place.
struct Db {
  sqlite3 *db = nullptr;
  Db() { sqlite3_open(":memory:", &db); }
  ~Db() { sqlite3_close(db); }
  // Gives the first column of the first row as text, so an integer result 1 compares as "1". A
  // failed prepare or a query without rows gives "<error>", and an SQL null gives "NULL", which
  // keeps the two apart in the expectations.
  std::string one(const std::string &sql) const {
    sqlite3_stmt *st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to the statement, so it has to be copied into out before the finalize
      // below.
      const unsigned char *t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char *>(t) : "NULL";
    }
    // Runs after a failed prepare too: st is null then, and finalizing null does nothing. A
    // statement left open would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(st);
    return out;
  }
};

TEST(ContactsStandin, PhoneNumbersEqual) {
  Db d;
  ASSERT_EQ(register_android_functions(d.db, 0), SQLITE_OK);
  // The operands are pasted in as SQL source, which is why the strings carry their own quotes and
  // a bare NULL can be passed.
  struct Case {
    const char *a, *b;
    const char *want;
  } cases[] = {
      {"'+1 (555) 010-0200'", "'15550100200'", "1"},    // punctuation ignored
      {"'5550100200'", "'+1 555 010 0200'", "1"},       // a country code on one side
      {"'0100200'", "'15550100200'", "1"},              // seven digits are enough
      {"'100200'", "'15550100200'", "0"},               // six are not
      {"'5550100201'", "'5550100200'", "0"},
      {"''", "''", "0"},
      {"NULL", "'1'", "NULL"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(d.one(std::string("SELECT PHONE_NUMBERS_EQUAL(") + c.a + ", " + c.b + ")"), c.want) << c.a << " " << c.b;
  EXPECT_EQ(d.one("SELECT PHONE_NUMBERS_EQUAL('5550100200', '+1 555 010 0200', 1)"), "0");  // strict
  EXPECT_EQ(d.one("SELECT PHONE_NUMBERS_EQUAL('555-010-0200', '5550100200', 1)"), "1");
}

TEST(ContactsStandin, LocalizedOrderByLocale) {
  struct Case {
    const char *locale;
    const char *first;  // of 'b', 'B', 'a'
    const char *equal;  // 'Ann' = 'ann'
  } cases[] = {
      {"en_US", "a", "0"},  // case folded for order, never equal unless the bytes are
      {"de", "a", "0"},
      {"xx_YY", "B", "0"},  // an unknown locale: byte order
      {"", "B", "0"},
  };
  for (const auto &c : cases) {
    // The collator is registered under the one name LOCALIZED, so each locale gets a connection of
    // its own.
    Db d;
    ASSERT_EQ(register_localized_collators(d.db, c.locale, 0), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(d.db, "CREATE TABLE t (n TEXT COLLATE LOCALIZED); INSERT INTO t VALUES ('b'), ('B'), ('a');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Byte order puts 'B' (0x42) before 'a' (0x61) and 'b' (0x62), so the first row alone tells
    // folded order from byte order.
    EXPECT_EQ(d.one("SELECT n FROM t ORDER BY n LIMIT 1"), c.first) << c.locale;
    // COLLATE binds to the right operand and then governs the whole comparison.
    EXPECT_EQ(d.one("SELECT 'Ann' = 'ann' COLLATE LOCALIZED"), c.equal) << c.locale;
    EXPECT_EQ(d.one("SELECT 'Ann' = 'Ann' COLLATE LOCALIZED"), "1") << c.locale;
  }
}

TEST(ContactsStandin, SchemaLaysAndTriggersDeleteAPersonsRows) {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a literal.
  char dir[] = "/tmp/contacts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/c.db";
  ASSERT_EQ(contacts_standin_create(path.c_str()), 0);
  EXPECT_EQ(contacts_standin_create((std::string(dir) + "/no/such/dir/c.db").c_str()), -1);
  Db d;
  // The open below overwrites the handle, so the in-memory connection is closed first; the
  // destructor later closes the file's.
  sqlite3_close(d.db);
  ASSERT_EQ(sqlite3_open(path.c_str(), &d.db), SQLITE_OK);
  EXPECT_EQ(d.one("SELECT locale FROM android_metadata"), "en_US");
  for (const std::string set : {"view_v1", "myprofile"}) {
    // Person 8 has a phone but no people row. The DELETE therefore removes only person 7, and
    // phone '2' has to survive.
    const std::string sql = "INSERT INTO " + set + "_people (_id, name) VALUES (7, 'x');" + "INSERT INTO " + set +
                            "_phones (person, type, number) VALUES (7, 2, '1'), (8, 2, '2');" + "INSERT INTO " + set +
                            "_contact_methods (person, kind, data, type) VALUES (7, 1, 'e', 1);" + "INSERT INTO " +
                            set + "_organizations (person, type, company) VALUES (7, 1, 'o');" + "INSERT INTO " + set +
                            "_photos (person, data) VALUES (7, x'00');" + "DELETE FROM " + set + "_people;";
    ASSERT_EQ(sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << set;
    EXPECT_EQ(d.one("SELECT group_concat(number) FROM " + set + "_phones"), "2") << set;  // another person's stays
    for (const char *t : {"_contact_methods", "_organizations", "_photos"})
      EXPECT_EQ(d.one("SELECT count(*) FROM " + set + t), "0") << set << t;
  }
  ASSERT_EQ(sqlite3_exec(d.db,
                         "INSERT INTO sim_people (_id, name) VALUES (3, 's'); INSERT INTO sim_phones (person, type, "
                         "number) VALUES (3, 2, '1'); DELETE FROM sim_people;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(d.one("SELECT count(*) FROM sim_phones"), "0");
  // The connection is still open here; POSIX systems let an open file be unlinked.
  std::string rm = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
