// The vCard store on a freshly laid contacts database: cards stored and built through the
// real codec, the rows checked with plain SQL.
#include "btapp_vcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_op_api.h"
#include "contacts_standin.h"
#include "kit_process.h"
#include "platform_tree.h"
#include "vex_cfg.h"

extern UINT8 appl_trace_level;

namespace {

// The paths are those the code under test uses. The tests put the tree's root in front when they
// open the database themselves.
const std::string kDb = "/data/data/com.android.providers.contacts/databases/contacts2.db";
const std::string kIn = "/data/data/com.zelkor.bt.app.opp/in.vcf";
const std::string kBegin = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
const std::string kEnd = "END:VCARD\r\n";

using Rows = std::vector<std::vector<std::string>>;

// The code under test opens the database by its configured path, while the fixture holds a second
// connection to the same file for laying rows and checking results.
class VcardStore : public ::testing::Test {
 protected:
  void SetUp() override {
    vex_cfg_init_defaults();
    // The tests look for log lines, some of them plain progress messages, so the trace level is
    // raised here and lowered again in TearDown.
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    kit::lay_vexd_tree(tree_.root(), {.contacts = true});
    ASSERT_EQ(sqlite3_open((tree_.root() + kDb).c_str(), &db_), SQLITE_OK);
    // SQLite keeps collations per connection, so this one needs its own registration before it
    // runs statements that use the localized ones.
    register_localized_collators(db_, "en_US", 0);
  }
  void TearDown() override {
    sqlite3_close(db_);
    appl_trace_level = BT_TRACE_LEVEL_WARNING;
  }
  // The rows of a query, every column as text ("NULL" for null).
  Rows rows(const std::string &sql) const {
    Rows out;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db_);
    // A failed prepare leaves st null. The loop is then skipped and the caller gets no rows, on
    // top of the failure already reported.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back();
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char *t = sqlite3_column_text(st, i);
        // The length is asked for after the text, so it is the size of the converted value, and a
        // NUL inside the value does not cut it.
        out.back().push_back(t ? std::string(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(st, i)))
                               : "NULL");
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string &sql) const {
    Rows r = rows(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  void exec(const std::string &sql) const {
    // A failed ASSERT leaves this helper but not the test that called it, so later checks may fail
    // as a consequence.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db_);
  }
  tBTAPP_VCARD_RESULT store_text(const std::string &card, UINT8 mode = BTAPP_VCARD_DUP_SKIP) const {
    tree_.write_file(kIn, card);
    // Returns the result by value, since tests hold several results at once and compare their ids
    // after further stores.
    return *btapp_vcard_store_vcard(kIn.c_str(), mode);
  }
  tBTAPP_VCARD_RESULT store(const std::string &props, UINT8 mode = BTAPP_VCARD_DUP_SKIP) const {
    return store_text(kBegin + props + kEnd, mode);
  }
  // The parsed properties of a built card file, "NAME/parameters:value" each.
  std::vector<std::string> parsed(const std::string &path) const {
    std::string text = tree_.read_file(path);
    std::vector<tBTA_OP_PROP> p(40);
    // Goes in as the room in p and comes back as the number of properties found.
    UINT8 n = UINT8(p.size());
    EXPECT_EQ(BTA_OpParseCard(p.data(), &n, reinterpret_cast<UINT8 *>(text.data()), UINT16(text.size())), BTA_OP_OK);
    // Indexed by the codec's property number, so the order must follow the codec's constants, with
    // the empty string for number 0.
    static const char *const kNames[] = {"",    "ADR",   "EMAIL", "FN",  "NOTE",  "NICKNAME", "N",     "ORG",
                                         "TEL", "TITLE", "URL",   "LUID", "BDAY", "PHOTO",    "SOUND", "CALL"};
    std::vector<std::string> out;
    for (UINT8 i = 0; i < n; ++i) {
      char params[16];
      std::snprintf(params, sizeof(params), "%x", unsigned(p[i].parameters));
      // Values point into the card's text and are not terminated, so their length has to be used.
      out.push_back(std::string(kNames[p[i].name]) + "/" + params + ":" +
                    std::string(reinterpret_cast<const char *>(p[i].p_data), p[i].len));
    }
    return out;
  }

  PlatformTree tree_;
  sqlite3 *db_ = nullptr;
};

// A small JPEG-like blob and its base64 text.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x02\xFF\xD9", 15);
// Fifteen bytes make exactly twenty base64 characters, so this text has no padding; "AAE=" in a
// later test covers the padded form.
const std::string kPhoto64 = "/9j/4AAQSkZJRgABAv/Z";

TEST_F(VcardStore, StoresEveryTableOfAFullCard) {
  const auto r = store(
      "N:Smith;Ann;B;Dr;Jr\r\nFN:Ann Smith\r\n"
      "TEL;CELL:+1 (555) 010-0200\r\nTEL;HOME;PREF:555 0300\r\n"
      "EMAIL;INTERNET:ann@example.com\r\nEMAIL;PREF;INTERNET:a.s@example.com\r\n"
      "ADR;HOME:;;1 Main St;Town;;12345;Land\r\nADR:;;2 Side St\r\n"
      "ORG:Acme;Labs\r\nTITLE:Chief\r\nNOTE:likes tea\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n /9j/4AAQ\r\n SkZJRgABAv/Z\r\n\r\n");
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  // N comes as family, given, middle, prefix, suffix, while the display name reads prefix, given,
  // middle, family, suffix.
  EXPECT_STREQ(r.name, "Dr Ann B Smith Jr");
  EXPECT_EQ(r.dup_found, 0);
  const std::string id = std::to_string(r.person_id);
  EXPECT_EQ(rows("SELECT name, notes FROM view_v1_people"), (Rows{{"Dr Ann B Smith Jr", "likes tea"}}));
  // The key is the digits of the number reversed, with punctuation dropped: 15550100200 becomes
  // 00200105551.
  EXPECT_EQ(rows("SELECT person, type, number, number_key, label, isprimary FROM view_v1_phones ORDER BY _id"),
            (Rows{{id, "2", "+1 (555) 010-0200", "00200105551", "NULL", "0"},
                  {id, "1", "555 0300", "0030555", "NULL", "1"}}));
  // The preferred phone is the second and last one stored, so the person must point at the highest
  // phone id.
  EXPECT_EQ(one("SELECT primary_phone = (SELECT max(_id) FROM view_v1_phones) FROM view_v1_people"), "1");
  // Kind 1 is an e-mail and kind 2 an address. The filled parts of an address are joined by single
  // spaces and the empty ones leave no gap. An address without a type gets type 0 and the label
  // "Custom".
  EXPECT_EQ(rows("SELECT person, kind, data, type, label, isprimary FROM view_v1_contact_methods ORDER BY _id"),
            (Rows{{id, "1", "ann@example.com", "1", "NULL", "0"},
                  {id, "1", "a.s@example.com", "1", "NULL", "1"},
                  {id, "2", "1 Main St Town 12345 Land", "1", "NULL", "0"},
                  {id, "2", "2 Side St", "0", "Custom", "0"}}));
  EXPECT_EQ(one("SELECT primary_email = (SELECT _id FROM view_v1_contact_methods WHERE data = 'a.s@example.com') "
                "FROM view_v1_people"),
            "1");
  // ORG and TITLE share one row, and the semicolon inside ORG is kept as it came.
  EXPECT_EQ(rows("SELECT company, title, isprimary, type, person, label FROM view_v1_organizations"),
            (Rows{{"Acme;Labs", "Chief", "0", "1", id, "NULL"}}));
  EXPECT_EQ(one("SELECT person FROM view_v1_photos"), id);
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT data FROM view_v1_photos", -1, &st, nullptr), SQLITE_OK);
  // Read as a blob and compared byte for byte, because the photo contains NUL and other bytes that
  // are not text.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(static_cast<const char *>(sqlite3_column_blob(st, 0)), size_t(sqlite3_column_bytes(st, 0))),
            kPhoto);
  sqlite3_finalize(st);
  EXPECT_TRUE(tree_.log_contains("Parsing vCard file:" + kIn));
}

// Each case is one card. Without a character set the text is taken as Latin-1, so FC is stored as
// C3 BC. In quoted-printable "a=3Db=" followed by a line end and "c=ZZ" gives "a=bc=ZZ": the soft
// break vanishes and the bad escape stays as it is.
TEST_F(VcardStore, DisplayNameAndTextDecoding) {
  struct Case {
    const char *what, *props, *name, *notes;
  } cases[] = {
      {"family and given", "N:Smith;Ann;;;\r\n", "Ann Smith", ""},
      {"N wins over FN", "N:Smith;Ann\r\nFN:Someone Else\r\n", "Ann Smith", ""},
      {"FN without N", "FN:Bob Jones\r\n", "Bob Jones", ""},
      {"N of empty parts falls to FN", "N:;;;;\r\nFN:Cy\r\n", "Cy", ""},
      {"neither", "TEL:1\r\n", "<No Name>", ""},
      {"quote and SQL text as is", "FN:O'x'); DROP TABLE view_v1_people;--\r\n", "O'x'); DROP TABLE view_v1_people;--",
       ""},
      {"Latin-1 without a character set", "N:M\xFCller;J\xF6rg\r\n", "J\xC3\xB6rg M\xC3\xBCller", ""},
      {"UTF-8 kept", "N;CHARSET=UTF-8:M\xC3\xBCller\r\n", "M\xC3\xBCller", ""},
      {"quoted-printable UTF-8", "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ren=C3=A9\r\n", "Ren\xC3\xA9", ""},
      {"quoted-printable soft break and a bad escape",
       "FN:q\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=3Db=\r\nc=ZZ\r\n", "q", "a=bc=ZZ"},
  };
  for (const auto &c : cases) {
    // Two cases give the name Ann Smith, and the default mode skips a known name, so the table has
    // to be emptied between cases.
    exec("DELETE FROM view_v1_people");
    const auto r = store(c.props);
    EXPECT_EQ(r.status, BTAPP_VCARD_STORED) << c.what;
    EXPECT_EQ(std::string(r.name), c.name) << c.what;
    // A card without a note leaves an empty string in the column, not a null.
    EXPECT_EQ(rows("SELECT name, notes FROM view_v1_people"), (Rows{{c.name, c.notes}})) << c.what;
  }
}

TEST_F(VcardStore, LongNameCutOnACharacterBoundary) {
  std::string family;
  for (int i = 0; i < 300; ++i) family += "\xC3\xA9";  // 600 bytes of UTF-8
  const auto r = store("N;CHARSET=UTF-8:" + family + "\r\n");
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  // 512 bytes hold 256 two-byte characters, so the cut falls between characters.
  EXPECT_EQ(std::string(r.name), family.substr(0, 512));
  // length() counts characters on text, which would give 256 here; the cast to a blob makes it
  // count bytes.
  EXPECT_EQ(one("SELECT length(CAST(name AS BLOB)) FROM view_v1_people"), "512");
}

// The kind of line wins over the place: FAX with WORK is 4, FAX with HOME is 5, and CELL with HOME
// is still 2. VOICE alone or no parameter gives type 0 with the label "Custom". Keys drop
// everything but digits, so "*31#" becomes "13".
TEST_F(VcardStore, PhoneTypesAndKeys) {
  struct Case {
    const char *params, *number;
    const char *type, *key, *label, *primary;
  } cases[] = {
      {";FAX;WORK", "1", "4", "1", "NULL", "0"},
      {";FAX;HOME", "12", "5", "21", "NULL", "0"},
      {";CELL;HOME", "+44 (20) 7946-0018", "2", "810064970244", "NULL", "0"},
      {";HOME", "1", "1", "1", "NULL", "0"},
      {";WORK;PREF", "1", "3", "1", "NULL", "1"},
      {";PAGER", "1", "6", "1", "NULL", "0"},
      {";MSG", "1", "7", "1", "NULL", "0"},
      {";VOICE", "1", "0", "1", "Custom", "0"},
      {"", "*31#", "0", "13", "Custom", "0"},
  };
  for (const auto &c : cases) {
    // Every card here has the name "p", so a contact left over from the previous case would make
    // this store a skipped duplicate.
    exec("DELETE FROM view_v1_people");
    ASSERT_EQ(store(std::string("FN:p\r\nTEL") + c.params + ":" + c.number + "\r\n").status, BTAPP_VCARD_STORED);
    EXPECT_EQ(rows("SELECT type, number, number_key, label, isprimary FROM view_v1_phones"),
              (Rows{{c.type, c.number, c.key, c.label, c.primary}}))
        << c.params;
  }
}

TEST_F(VcardStore, PrimaryPhoneIsTheFirstPreferredElseTheFirst) {
  ASSERT_EQ(store("FN:a\r\nTEL;CELL:1\r\nTEL;HOME;PREF:2\r\nTEL;WORK:3\r\n").status, BTAPP_VCARD_STORED);
  // PREF outranks position: the second number is chosen although the CELL number comes first in
  // the card.
  EXPECT_EQ(one("SELECT number FROM view_v1_phones WHERE _id = (SELECT primary_phone FROM view_v1_people)"), "2");
  exec("DELETE FROM view_v1_people");
  ASSERT_EQ(store("FN:b\r\nTEL;CELL:4\r\nTEL;WORK:5\r\n").status, BTAPP_VCARD_STORED);
  // No number is preferred here, so the first one in the card is taken.
  EXPECT_EQ(one("SELECT number FROM view_v1_phones WHERE _id = (SELECT primary_phone FROM view_v1_people)"), "4");
  // A contact without any e-mail keeps a null reference rather than one to a row that does not
  // exist.
  EXPECT_EQ(one("SELECT primary_email FROM view_v1_people"), "NULL");
}

TEST_F(VcardStore, DuplicateModes) {
  const std::string card = "N:Smith;Ann\r\nTEL;CELL:1\r\n";
  const auto first = store(card);
  ASSERT_EQ(first.status, BTAPP_VCARD_STORED);
  const auto skipped = store(card, BTAPP_VCARD_DUP_SKIP);
  EXPECT_EQ(skipped.status, BTAPP_VCARD_DUP_SKIPPED);
  // A skipped store still names the contact it matched, so the caller can tell which one was in
  // the way.
  EXPECT_EQ(skipped.dup_id, first.person_id);
  EXPECT_EQ(one("SELECT count(*) FROM view_v1_people"), "1");
  // The person count alone would not show a phone added to the existing contact, so the phones are
  // counted as well.
  EXPECT_EQ(one("SELECT count(*) FROM view_v1_phones"), "1");
  const auto beside = store(card, BTAPP_VCARD_DUP_BESIDE);
  EXPECT_EQ(beside.status, BTAPP_VCARD_STORED_BESIDE);
  EXPECT_EQ(one("SELECT count(*) FROM view_v1_people WHERE name = 'Ann Smith'"), "2");
  // Replace takes the last contact of that name; its phones go with it.
  const auto replaced = store("N:Smith;Ann\r\nTEL;CELL:2\r\n", BTAPP_VCARD_DUP_REPLACE);
  EXPECT_EQ(replaced.status, BTAPP_VCARD_REPLACED);
  EXPECT_EQ(replaced.dup_id, beside.person_id);
  // Two contacts had the name and just the newer one was replaced: the first keeps its id and its
  // phone, and the replacement gets the phone 2.
  EXPECT_EQ(rows("SELECT _id FROM view_v1_people ORDER BY _id"),
            (Rows{{std::to_string(first.person_id)}, {std::to_string(replaced.person_id)}}));
  EXPECT_EQ(rows("SELECT person, number FROM view_v1_phones ORDER BY _id"),
            (Rows{{std::to_string(first.person_id), "1"}, {std::to_string(replaced.person_id), "2"}}));
  // A new name in mode 1 or 2 is a plain store; case differs: another name.
  EXPECT_EQ(store("N:Other;Al\r\n", BTAPP_VCARD_DUP_REPLACE).status, BTAPP_VCARD_STORED);
  // The name match is case-sensitive, so "ann smith" counts as new beside "Ann Smith" and is
  // stored even in skip mode.
  EXPECT_EQ(store("N:smith;ann\r\n", BTAPP_VCARD_DUP_SKIP).status, BTAPP_VCARD_STORED);
}

TEST_F(VcardStore, BadInputIsRefusedAndStoresNothing) {
  // The note alone is as long as the largest card, so together with the lines around it the file
  // is over the limit.
  const std::string big_note(8224, 'x');
  // Two notes: each value within its buffer, the whole card at the limit.
  std::string exact = kBegin + "FN:e\r\nNOTE:" + std::string(4000, 'm') + "\r\nNOTE:" + kEnd;
  // The first version measures the card without its second note: 4055 bytes. Taking off 2 more for
  // the line end leaves 4167 characters to reach 8224. Both notes stay below the limit for one
  // value, so the card limit alone is tested.
  exact = kBegin + "FN:e\r\nNOTE:" + std::string(4000, 'm') + "\r\nNOTE:" +
          std::string(8224 - exact.size() - 2, 'n') + "\r\n" + kEnd;
  ASSERT_EQ(exact.size(), 8224u);
  struct Case {
    const char *what;
    std::string text;
    UINT8 status;
  } cases[] = {
      {"empty file", "", BTAPP_VCARD_FAILED},
      {"not a card", "hello\r\n", BTAPP_VCARD_FAILED},
      {"over 8224 bytes", kBegin + "FN:big\r\nNOTE:" + big_note + "\r\n" + kEnd, BTAPP_VCARD_FAILED},
      {"exactly 8224 bytes", exact, BTAPP_VCARD_STORED},
      {"a value past its buffer", kBegin + "FN:v\r\nNOTE:" + std::string(7168, 'y') + "\r\n" + kEnd,
       BTAPP_VCARD_FAILED},
      {"a value that just fits", kBegin + "FN:w\r\nNOTE:" + std::string(7167, 'y') + "\r\n" + kEnd,
       BTAPP_VCARD_STORED},
      {"a long value the contact does not keep", kBegin + "FN:s\r\nSOUND:" + std::string(7500, 's') + "\r\n" + kEnd,
       BTAPP_VCARD_STORED},
      {"a photo longer than a value buffer decodes into it",
       kBegin + "FN:p\r\nPHOTO;ENCODING=BASE64:" + std::string(7600, 'A') + "\r\n" + kEnd, BTAPP_VCARD_STORED},
  };
  // A kept value may have 7167 characters, as 7168 leave no room for the NUL. The limit applies to
  // what is stored: a SOUND of 7500 is not kept and does no harm, and 7600 base64 characters
  // decode to 5700 bytes.
  for (const auto &c : cases) {
    exec("DELETE FROM view_v1_people");
    const auto r = store_text(c.text);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Uses the status as a truth value, so it relies on the failure status being zero and the
    // stored one not.
    EXPECT_EQ(one("SELECT count(*) FROM view_v1_people"), c.status ? "1" : "0") << c.what;
  }
  EXPECT_EQ(btapp_vcard_store_vcard("/data/no/such.vcf", 0)->status, BTAPP_VCARD_FAILED);
  EXPECT_TRUE(tree_.log_contains("Error opening /data/no/such.vcf"));
}

TEST_F(VcardStore, AFailedTableRollsTheWholeContactBack) {
  // A photo row is written even for a card without a PHOTO, so dropping this table makes the store
  // fail after other inserts have been tried.
  exec("DROP TABLE view_v1_photos");
  const auto r = store("N:Smith;Ann\r\nTEL;CELL:1\r\nEMAIL;INTERNET:a@b\r\nORG:o\r\n");
  EXPECT_EQ(r.status, BTAPP_VCARD_FAILED);
  // The id must not survive the rollback, or a caller could go on to use a contact that is not
  // there.
  EXPECT_EQ(r.person_id, 0u);
  // Checks each table the card had data for, so that a row written outside the transaction would
  // show up.
  for (const char *t : {"view_v1_people", "view_v1_phones", "view_v1_contact_methods", "view_v1_organizations"})
    EXPECT_EQ(one(std::string("SELECT count(*) FROM ") + t), "0") << t;
  EXPECT_TRUE(tree_.log_contains("Error preparing statement (1): 'no such table: view_v1_photos'"));
  EXPECT_TRUE(tree_.log_contains("Error executing INSERT INTO view_v1_photos"));
}

TEST_F(VcardStore, DatabaseMissingOrWithoutLocale) {
  // The locale is read from this table, and without a row the store has to stop before it writes a
  // contact.
  exec("DELETE FROM android_metadata");
  EXPECT_EQ(store("FN:a\r\n").status, BTAPP_VCARD_FAILED);
  EXPECT_TRUE(tree_.log_contains("Error getting locale info"));
  // Points the configuration at a database that does not exist; storing and building must then
  // both fail.
  std::snprintf(zor_appl_cfg.contacts_db, sizeof(zor_appl_cfg.contacts_db), "/data/none/contacts2.db");
  EXPECT_EQ(store("FN:a\r\n").status, BTAPP_VCARD_FAILED);
  EXPECT_TRUE(tree_.log_contains("Error opening database - "));
  EXPECT_EQ(btapp_vcard_build_vcard("view_v1_people/1", "/data/out.vcf"), 0);
}

TEST_F(VcardStore, PhotosDecodedOrLeftOut) {
  // No photo: a row with the person only; a photo by reference is not stored.
  auto r = store("FN:a\r\nPHOTO;VALUE=URL:http://x/y.jpg\r\n");
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  // A photo given by its address is treated like no photo: the row exists, but its data is null.
  EXPECT_EQ(rows("SELECT data, person FROM view_v1_photos"), (Rows{{"NULL", std::to_string(r.person_id)}}));
  exec("DELETE FROM view_v1_people");
  // Two photos in one card make two rows. The second uses the short encoding name "b", which is
  // accepted just like BASE64.
  r = store("FN:b\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:" + kPhoto64 + "\r\nPHOTO;ENCODING=b:AAE=\r\n");
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  EXPECT_EQ(rows("SELECT hex(data) FROM view_v1_photos ORDER BY _id"),
            (Rows{{"FFD8FFE000104A464946000102FFD9"}, {"0001"}}));
}

TEST_F(VcardStore, BuildsACardFromAStoredContact) {
  const auto r = store(
      "N:Smith;Ann;B;Dr;Jr\r\nTEL;CELL:+1 555\r\nTEL;HOME;PREF:2\r\nTEL;FAX;WORK:3\r\nTEL;VOICE:4\r\n"
      "EMAIL;PREF;INTERNET:a@b\r\nEMAIL:x400\r\nADR;WORK:;;1 Main St\r\nORG:Acme\r\nTITLE:Chief\r\nNOTE:n\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:" +
      kPhoto64 + "\r\n");
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  const std::string out = "/data/data/com.zelkor.bt.app.opp/out.vcf";
  // The reference may have a path in front; the table name and the id at its end select the
  // contact.
  ASSERT_EQ(btapp_vcard_build_vcard(("/x/view_v1_people/" + std::to_string(r.person_id)).c_str(), out.c_str()), 1);
  // The order is the builder's own and does not depend on the card stored before. Parameters are
  // the codec's flag bits in hex. The photo comes back still folded, with a line break and a space
  // around its base64 text, because the parser returns the value as it stands in the file.
  EXPECT_EQ(parsed(out), (std::vector<std::string>{
                             "N/80:Smith;Ann;B;Dr;Jr",
                             "FN/80:Dr Ann B Smith Jr",
                             "NOTE/80:n",
                             "TEL/4880:+1 555",
                             "TEL/d80:2",  // HOME VOICE PREF
                             "TEL/1280:3",
                             "TEL/80:4",
                             "EMAIL/380:a@b",
                             "EMAIL/80:x400",
                             "ADR/2080:1 Main St",
                             "ORG/80:Acme",
                             "TITLE/80:Chief",
                             "PHOTO/404:\r\n " + kPhoto64 + "\r\n ",
                         }));
  EXPECT_TRUE(tree_.log_contains("Built vCard file:" + out));
  // The built card stores back as the same contact.
  tree_.write_file(kIn, tree_.read_file(out));
  // The original contact is still there under the same name, so any mode but this one would skip
  // the card or remove what it is compared with.
  const auto again = btapp_vcard_store_vcard(kIn.c_str(), BTAPP_VCARD_DUP_BESIDE);
  ASSERT_EQ(again->status, BTAPP_VCARD_STORED_BESIDE);
  const std::string a = std::to_string(r.person_id), b = std::to_string(again->person_id);
  // Row ids differ between the two contacts, so the comparison leaves them out and uses them just
  // for the order.
  for (const std::string q : {"SELECT type, number, number_key, label, isprimary FROM view_v1_phones WHERE person = ",
                              "SELECT hex(data) FROM view_v1_photos WHERE person = ",
                              "SELECT company, title FROM view_v1_organizations WHERE person = "})
    EXPECT_EQ(rows(q + b + " ORDER BY _id"), rows(q + a + " ORDER BY _id")) << q;
}

// The words are placed by their number. With two or three the last is the family name; with four
// or more the first is the prefix and the fourth the family name, and whatever follows becomes the
// suffix. A name that already contains a semicolon is kept as it is.
TEST_F(VcardStore, NameWordsArrangedIntoN) {
  struct Case {
    const char *name, *n;
  } cases[] = {
      {"Cher", "Cher"},
      {"Ann Smith", "Smith;Ann"},
      {"Ann B Smith", "Smith;Ann;B"},
      {"Dr Ann B Smith", "Smith;Ann;B;Dr"},
      {"Dr Ann B Smith Jr", "Smith;Ann;B;Dr;Jr"},
      {"Dr Ann B Smith Jr III", "Smith;Ann;B;Dr;Jr III"},  // nothing dropped
      {"Smith;Ann", "Smith;Ann"},
  };
  for (const auto &c : cases) {
    exec("DELETE FROM view_v1_people");
    // The row is written directly with a fixed id, because storing a card would build the name
    // from its parts first.
    exec(std::string("INSERT INTO view_v1_people (_id, name) VALUES (5, '") + c.name + "')");
    ASSERT_EQ(btapp_vcard_build_vcard("view_v1_people/5", "/data/n.vcf"), 1) << c.name;
    const auto props = parsed("/data/n.vcf");
    ASSERT_GE(props.size(), 2u);
    EXPECT_EQ(props[0], std::string("N/80:") + c.n) << c.name;
    // Whatever the split did, FN must still carry the stored name unchanged.
    EXPECT_EQ(props[1], std::string("FN/80:") + c.name);
  }
}

TEST_F(VcardStore, BuildReferences) {
  exec("INSERT INTO sim_people (_id, name) VALUES (3, 'Sim Card'); INSERT INTO sim_phones (person, type, number, "
       "isprimary) VALUES (3, 2, '0100', 0)");
  // One e-mail and one address for the same person, to show that the kind column decides which
  // property each row becomes.
  exec("INSERT INTO myprofile_people (_id, name, notes) VALUES (1, 'Me Myself', 'own'); INSERT INTO "
       "myprofile_contact_methods (person, kind, data, type, isprimary) VALUES (1, 1, 'me@x', 1, 1), (1, 2, 'Home "
       "1', 1, 0)");
  struct Case {
    const char *ref;
    int built;
    std::vector<std::string> props;
  } cases[] = {
      {"obex://fdn/+1 (555) 0100;Ann", 1, {"N/80:Ann", "FN/80:Ann", "TEL/4c80:+1 (555) 0100"}},
      {"sim_people/3", 1, {"N/80:Card;Sim", "FN/80:Sim Card", "TEL/4880:0100"}},
      {"a/b/myprofile_people/1", 1, {"N/80:Myself;Me", "FN/80:Me Myself", "NOTE/80:own", "EMAIL/380:me@x",
                                     "ADR/1080:Home 1"}},
      {"a/people/1", 0, {}},
      {"a/view_v1_peoplex/1", 0, {}},
      {"view_v1_people/", 0, {}},
      {"view_v1_people/1x", 0, {}},
      {"view_v1_people/99999999999", 0, {}},
      {"view_v1_people/42", 0, {}},  // no such contact
      {"obex://fdn/0100", 0, {}},
      {"", 0, {}},
  };
  for (const auto &c : cases) {
    ::unlink((tree_.root() + "/data/r.vcf").c_str());
    EXPECT_EQ(btapp_vcard_build_vcard(c.ref, "/data/r.vcf"), c.built) << c.ref;
    // The file is removed before each case, so an empty read after a refusal means that no card
    // was written, not that an old one was left.
    if (c.built) EXPECT_EQ(parsed("/data/r.vcf"), c.props) << c.ref;
    else EXPECT_EQ(tree_.read_file("/data/r.vcf"), "") << c.ref;
  }
  EXPECT_TRUE(tree_.log_contains("Bad 'people' table specified - a/people/1"));
  // The reference is good here and the target directory is missing, so this failure comes from
  // creating the file.
  EXPECT_EQ(btapp_vcard_build_vcard("sim_people/3", "/data/no/dir/r.vcf"), 0);
  EXPECT_TRUE(tree_.log_contains("Error creating /data/no/dir/r.vcf"));
}

TEST_F(VcardStore, PhotoTooLargeForTheCardIsLeftOut) {
  exec("INSERT INTO view_v1_people (_id, name) VALUES (9, 'P Q')");
  // 6000 bytes become 8000 base64 characters, more than the 7168-byte buffer of a single value can
  // hold.
  exec("INSERT INTO view_v1_photos (person, data) VALUES (9, randomblob(6000))");
  // The build still succeeds: an oversized photo costs the card its PHOTO property and nothing
  // else.
  ASSERT_EQ(btapp_vcard_build_vcard("view_v1_people/9", "/data/p.vcf"), 1);
  EXPECT_EQ(parsed("/data/p.vcf"), (std::vector<std::string>{"N/80:Q;P", "FN/80:P Q"}));
  EXPECT_TRUE(tree_.log_contains("does not fit a card, left out"));
  // The largest photo that fits its value buffer is kept, whole.
  exec("UPDATE view_v1_photos SET data = randomblob(5000)");
  // 5000 bytes become 6668 base64 characters, which leaves room in the buffer for the line folds.
  ASSERT_EQ(btapp_vcard_build_vcard("view_v1_people/9", "/data/p.vcf"), 1);
  tree_.write_file(kIn, tree_.read_file("/data/p.vcf"));
  const auto r = btapp_vcard_store_vcard(kIn.c_str(), BTAPP_VCARD_DUP_BESIDE);
  ASSERT_EQ(r->status, BTAPP_VCARD_STORED_BESIDE);
  // The blob is random, so the copy is compared with the original row instead of with a fixed
  // value.
  EXPECT_EQ(one("SELECT hex(data) FROM view_v1_photos WHERE person = " + std::to_string(r->person_id)),
            one("SELECT hex(data) FROM view_v1_photos WHERE person = 9"));
}

TEST_F(VcardStore, ReadContactEntryIntoACallersBuffer) {
  exec("INSERT INTO view_v1_people (_id, name) VALUES (4, 'Ann Smith')");
  UINT8 card[BTAPP_VCARD_MAX_CARD];
  // Holds the buffer's size on the way in and the card's length on the way out, so it has to be
  // set again before each call that needs the full size.
  UINT16 len = sizeof(card);
  // A null database handle is accepted: the function then finds the contacts database without the
  // caller's help.
  ASSERT_EQ(btapp_vcard_read_contact_entry(nullptr, BTAPP_VCARD_SET_CONTACTS, 4, card, &len), BTA_OP_OK);
  // The text is built from the returned length, not up to a NUL.
  const std::string text(reinterpret_cast<char *>(card), len);
  EXPECT_EQ(text.rfind(kBegin, 0), 0u);
  EXPECT_NE(text.find("FN;CHARSET=UTF-8:Ann Smith\r\n"), std::string::npos) << text;
  len = 40;  // too small for the card: the codec's answer
  EXPECT_EQ(btapp_vcard_read_contact_entry(db_, BTAPP_VCARD_SET_CONTACTS, 4, card, &len), BTA_OP_MEM_FAIL);
  len = sizeof(card);
  // Contact 4 exists, so the refusal comes from 3 not being a known contact set.
  EXPECT_EQ(btapp_vcard_read_contact_entry(db_, 3, 4, card, &len), BTA_OP_FAIL);
  // The id is looked up in the set that was asked for; contact 4 is in the phone's table and not
  // among the SIM's.
  EXPECT_EQ(btapp_vcard_read_contact_entry(db_, BTAPP_VCARD_SET_SIM, 4, card, &len), BTA_OP_FAIL);
}

}  // namespace
