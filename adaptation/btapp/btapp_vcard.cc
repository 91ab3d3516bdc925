// The vCard store. Every value reaches SQLite as a bound parameter; table names come only
// from the constant table sets. A card is written in one transaction, so a failure leaves
// no half contact behind.
#include "btapp_vcard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bta_op_api.h"
#include "bta_sys.h"
#include "contacts_standin.h"
#include "platform_path.h"
#include "vex_cfg.h"

namespace {

// The parser is given this as its capacity and add_prop() stops at it, so prop[] and value[] can
// share one index.
constexpr UINT8 kMaxProps = 25;
// Counts the closing NUL, so a value holds at most 7167 bytes, a length that also fits the UINT16
// len of a property.
constexpr size_t kValueLen = 7168;
constexpr UINT32 kUtf8 = 0x80;  // the character-set bits of UTF-8 text

// The table names of one contact store. A null member means the store has no such table;
// read_contact_info() tests methods, orgs and photos for null, but the writers do not, so they
// need a set with every name filled in.
struct tVCARD_TBL_SET {
  const char *people, *phones, *methods, *orgs, *photos, *meta;
};
// Indexed by the table set number. btapp_vcard_build_vcard() also compares the people names with
// the reference it is given, so a renamed table changes which references are accepted.
const tVCARD_TBL_SET vcard_tbl_set[3] = {
    {"view_v1_people", "view_v1_phones", "view_v1_contact_methods", "view_v1_organizations", "view_v1_photos",
     "android_metadata"},
    {"sim_people", "sim_phones", nullptr, nullptr, nullptr, "android_metadata"},
    {"myprofile_people", "myprofile_phones", "myprofile_contact_methods", "myprofile_organizations",
     "myprofile_photos", "android_metadata"},
};

// The working state of one card, shared by the store and build paths and too large for a stack.
// The helpers below use it without locking; the public functions hold vcard_lock around them.
struct tVCARD_SQLITE_CB {
  // Holds the card file being parsed or the card being built. The extra byte lets the store path
  // see that a file is larger than the limit.
  UINT8 card[BTAPP_VCARD_MAX_CARD + 1];
  tBTA_OP_PROP prop[kMaxProps];
  // value[i] is the storage behind prop[i].p_data once a value has been decoded or read from the
  // database.
  UINT8 value[kMaxProps][kValueLen];
  UINT8 num_prop;
  // btapp_vcard_store_vcard() returns a pointer to this, so what a caller sees lasts until the
  // next store call clears it.
  tBTAPP_VCARD_RESULT result;
};
tVCARD_SQLITE_CB vcard_sqlite_cb;
std::mutex vcard_lock;  // one card at a time, whoever calls

// ---- SQLite
class Stmt {
 public:
  // blob_lines: the photo insert's own error lines (prepare, step) in place of the generic one.
  Stmt(sqlite3 *db, const char *fn, std::string sql, bool blob_lines = false)
      : db_(db), fn_(fn), sql_(std::move(sql)), blob_lines_(blob_lines) {
    // A failed prepare leaves st_ null and ok_ false. The binders and row() then do nothing, so a
    // caller can chain them and test the outcome once at the end.
    if (sqlite3_prepare_v2(db_, sql_.c_str(), -1, &st_, nullptr) != SQLITE_OK) {
      if (blob_lines_)
        APPL_TRACE_ERROR("Error preparing statement (%d): '%s'", sqlite3_errcode(db_), sqlite3_errmsg(db_));
      fail();
    }
  }
  // sqlite3_finalize() accepts null, so a statement that failed to prepare needs no special case.
  ~Stmt() { sqlite3_finalize(st_); }
  // A copy would finalize the same statement twice.
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;
  bool ok() const { return ok_; }
  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary
  // string may be passed.
  Stmt &text(int i, const std::string &s) {
    if (ok_ && sqlite3_bind_text(st_, i, s.data(), int(s.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
    return *this;
  }
  Stmt &null(int i) {
    if (ok_ && sqlite3_bind_null(st_, i) != SQLITE_OK) fail();
    return *this;
  }
  Stmt &integer(int i, sqlite3_int64 v) {
    if (ok_ && sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail();
    return *this;
  }
  Stmt &blob(int i, const void *p, int n) {
    if (ok_ && sqlite3_bind_blob(st_, i, p, n, SQLITE_TRANSIENT) != SQLITE_OK) {
      APPL_TRACE_ERROR("Error binding blob (%d): '%s'", sqlite3_errcode(db_), sqlite3_errmsg(db_));
      fail();
    }
    return *this;
  }
  // True with a row; false at the end or on an error (ok() tells which).
  bool row() {
    if (!ok_) return false;
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      if (blob_lines_) APPL_TRACE_ERROR("Error executing statement (%d): '%s'", rc, sqlite3_errmsg(db_));
      fail();
    }
    return false;
  }
  // Steps to the end and drops any rows, for statements run for their effect. True means that
  // prepare, binds and steps all succeeded.
  bool run() {
    while (row()) {
    }
    return ok_;
  }
  // Column numbers start at 0, unlike parameter numbers, and the column readers are valid only
  // after row() has returned true.
  sqlite3_int64 col_int(int i) const { return sqlite3_column_int64(st_, i); }
  // The text is fetched before its byte count, so the count is that of the UTF-8 form. SQL NULL
  // becomes an empty string.
  std::string col_text(int i) const {
    const unsigned char *p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char *>(p), size_t(sqlite3_column_bytes(st_, i))) : std::string();
  }
  // The pointer belongs to SQLite and ends with the next row() or with the statement, so the
  // caller must use or copy the bytes before then. A NULL or empty blob gives a null pointer.
  const void *col_blob(int i, int *n) const {
    const void *p = sqlite3_column_blob(st_, i);
    *n = sqlite3_column_bytes(st_, i);
    return p;
  }

 private:
  // Clearing ok_ after the line is logged means that one statement reports here once, with its
  // first error.
  void fail() {
    if (ok_) APPL_TRACE_ERROR("%s: Error executing %s - %s", fn_, sql_.c_str(), sqlite3_errmsg(db_));
    ok_ = false;
  }
  sqlite3 *db_;
  const char *fn_;
  // An owned copy, since callers pass temporary strings and fail() prints the text later.
  std::string sql_;
  bool blob_lines_;
  sqlite3_stmt *st_ = nullptr;
  bool ok_ = true;
};

// For SQL without parameters, such as BEGIN, COMMIT and ROLLBACK.
bool exec(sqlite3 *db, const char *fn, const std::string &sql) { return Stmt(db, fn, sql).run(); }

// sqlite3_close() refuses while a statement is still open, so every Stmt on this handle must be
// gone first. Null is accepted, which lets read_contact_entry() call this when it opened nothing
// itself.
void close_db(sqlite3 *db, const char *fn) {
  if (db != nullptr && sqlite3_close(db) != SQLITE_OK)
    APPL_TRACE_ERROR("%s: Error closing database - %s", fn, sqlite3_errmsg(db));
}

// The contacts database with the provider's functions and the collation of its locale.
sqlite3 *open_db(const char *fn, bool write) {
  const std::string path = platform_path(zor_appl_cfg.contacts_db);
  sqlite3 *db = nullptr;
  // Neither mode includes SQLITE_OPEN_CREATE, so a missing database is an error and not a new
  // empty file.
  const int rc = sqlite3_open_v2(path.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_NOMEM)
      APPL_TRACE_ERROR("%s: Not enough memory to open database - %s [%s]", fn, path.c_str(), sqlite3_errstr(rc));
    else
      APPL_TRACE_ERROR("%s: Error opening database - %s [%s]", fn, path.c_str(),
                       db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands back a handle even when the open fails. It carries the error text used
    // above and still has to be released.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);  // the provider may hold the write lock briefly
  if (register_android_functions(db, 0) != SQLITE_OK) {
    APPL_TRACE_ERROR("%s: Error registering android functions", fn);
    close_db(db, fn);
    return nullptr;
  }
  std::string locale;
  bool read = false;
  {
    // The metadata table has the same name in each set, so the first set serves for all of them.
    Stmt q(db, fn, std::string("SELECT locale FROM ") + vcard_tbl_set[0].meta + " LIMIT 1");
    if (q.row()) locale = q.col_text(0);
    // A query that works but yields no row or an empty locale also counts as a failure, because
    // the collators below are registered by locale name.
    read = q.ok() && !locale.empty();
  }  // finalized before any close
  if (!read) {
    APPL_TRACE_ERROR("%s: Error getting locale info", fn);
    close_db(db, fn);
    return nullptr;
  }
  // SQLite rejects a statement that needs an unknown collation, so this comes before the handle is
  // given to any caller.
  if (register_localized_collators(db, locale.c_str(), 0) != SQLITE_OK) {
    APPL_TRACE_ERROR("%s: Error registering localized collators", fn);
    close_db(db, fn);
    return nullptr;
  }
  return db;
}

// ---- Text
int hex_digit(UINT8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 6-bit value of a base64 character, for example 'A' 0, 'a' 26, '0' 52, or -1 for anything
// outside the alphabet.
int b64_value(UINT8 c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 text to bytes, characters outside the alphabet skipped (folds, '=' fill).
size_t b64_decode(const UINT8 *in, size_t len, UINT8 *out, size_t room) {
  UINT32 acc = 0;
  int bits = 0;
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    const int v = b64_value(in[i]);
    if (v < 0) continue;
    // Bits shifted out at the top of acc do not matter: at most 12 low bits are pending at a time.
    // For "TW", 19 and 22 give 1238 with 12 bits; shifting right by 4 yields 77, 'M', and 4 bits
    // wait for the next character.
    acc = (acc << 6) | UINT32(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (n == room) return n;
      out[n++] = UINT8(acc >> bits);
    }
  }
  return n;
}

// Moves parsed value i into its own buffer, NUL-terminated: quoted-printable decoded, a
// photo's base64 decoded. False when the value does not fit.
bool take_value(UINT8 i) {
  // On entry p_data still points at the parsed card text; on success it points at value[i], with
  // len as the decoded length.
  tBTA_OP_PROP &p = vcard_sqlite_cb.prop[i];
  UINT8 *out = vcard_sqlite_cb.value[i];
  size_t n = 0;
  if (p.name == BTA_OP_VCARD_PHOTO) {
    n = b64_decode(p.p_data, p.len, out, kValueLen - 1);
  } else {
    // The encoding bits decide this per property, so in a value not marked quoted-printable an '='
    // is ordinary text.
    const bool qp = (p.parameters & BTA_OP_ENC_MASK) == BTA_OP_ENC_QUOTED_PRINTABLE;
    // No step in the loop header, because a pass consumes one, two or three input bytes.
    for (size_t k = 0; k < p.len;) {
      UINT8 c = p.p_data[k];
      if (qp && c == '=') {
        if (k + 2 < p.len && p.p_data[k + 1] == '\r' && p.p_data[k + 2] == '\n') {
          k += 3;  // soft line break
          continue;
        }
        // Also takes a soft break written with a bare line feed.
        if (k + 1 < p.len && p.p_data[k + 1] == '\n') {
          k += 2;
          continue;
        }
        // Both digits must lie inside the value. "=C3=A9" becomes the bytes C3 A9: k moves 2 here
        // and 1 at the end of the pass. An '=' not followed by two hex digits is kept as it
        // stands.
        if (k + 2 < p.len) {
          const int hi = hex_digit(p.p_data[k + 1]), lo = hex_digit(p.p_data[k + 2]);
          if (hi >= 0 && lo >= 0) {
            c = UINT8(hi << 4 | lo);
            k += 2;
          }
        }
      }
      // Keeps one byte free for the NUL written after the loop.
      if (n + 1 >= kValueLen) return false;
      out[n++] = c;
      ++k;
    }
  }
  out[n] = '\0';
  p.p_data = out;
  p.len = UINT16(n);
  return true;
}

// The properties a contact keeps; the others (a sound, a URL, ...) are never read, so their
// size does not matter.
bool stored_prop(UINT16 name) {
  // A name added here must also be handled by one of the writers below, and its values then count
  // against the size limit of take_value().
  switch (name) {
    case BTA_OP_VCARD_N: case BTA_OP_VCARD_FN: case BTA_OP_VCARD_NOTE: case BTA_OP_VCARD_TEL:
    case BTA_OP_VCARD_EMAIL: case BTA_OP_VCARD_ADR: case BTA_OP_VCARD_ORG: case BTA_OP_VCARD_TITLE:
    case BTA_OP_VCARD_PHOTO:
      return true;
    default:
      return false;
  }
}

// A parsed text value as UTF-8 up to its first NUL; text not marked UTF-8 is Latin-1.
std::string text_of(const tBTA_OP_PROP &p) {
  std::string s;
  // Latin-1 code points equal the Unicode ones, so two bytes are enough for the upper half: E9
  // becomes C3 (C0 | 3) and A9 (80 | 29).
  const bool utf8 = (p.parameters & BTA_OP_CHAR_MASK) == kUtf8;
  for (UINT16 i = 0; i < p.len && p.p_data[i] != 0; ++i) {
    const UINT8 c = p.p_data[i];
    if (utf8 || c < 0x80) {
      s += char(c);
    } else {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Empty fields are kept so that positions hold: "a;b;;d" gives "a", "b", "" and "d". An empty
// string gives one empty part. After `most` parts the rest of the text is dropped.
std::vector<std::string> split(const std::string &s, char sep, size_t most) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (parts.size() < most) {
    const size_t e = s.find(sep, at);
    parts.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return parts;
}

// Joins with single spaces and skips empty parts, so {"Dr", "Ann", "", "Lee", ""} becomes "Dr Ann
// Lee". Spaces at the very end are trimmed, including those from the last part.
std::string join_nonempty(const std::vector<std::string> &parts) {
  std::string out;
  for (const auto &p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Cut to n bytes without splitting a UTF-8 character.
void cut_utf8(std::string *s, size_t n) {
  if (s->size() <= n) return;
  while (n > 0 && (UINT8((*s)[n]) & 0xC0) == 0x80) --n;
  // n now stands at the start of a character. Cutting "aéb" to 2 would fall on the second byte of
  // "é", so the loop backs up to 1 and "a" is left.
  s->resize(n);
}

// The first property of that name in card order, or null. The pointer is into the control block
// and holds until the block is filled again.
const tBTA_OP_PROP *first(UINT16 name) {
  for (UINT8 i = 0; i < vcard_sqlite_cb.num_prop; ++i)
    if (vcard_sqlite_cb.prop[i].name == name) return &vcard_sqlite_cb.prop[i];
  return nullptr;
}

// Builds the name that is both stored and searched for duplicates. N is preferred, FN is used when
// N is absent or has no text, and a fixed text stands in when both are empty.
std::string display_name() {
  std::string name;
  if (const tBTA_OP_PROP *n = first(BTA_OP_VCARD_N)) {
    std::vector<std::string> f = split(text_of(*n), ';', 5);
    // split() may return fewer than five parts, so the resize makes f[0] to f[4] valid.
    f.resize(5);  // family, given, middle, prefix, suffix
    // Puts the fields in spoken order: "Lee;Ann;Marie;Dr;Jr" becomes "Dr Ann Marie Lee Jr". n_of()
    // does the reverse when a contact is read.
    name = join_nonempty({f[3], f[1], f[2], f[0], f[4]});
  }
  if (name.empty())
    if (const tBTA_OP_PROP *fn = first(BTA_OP_VCARD_FN)) name = join_nonempty({text_of(*fn)});
  if (name.empty()) name = "<No Name>";
  // The table receives this shortened name too, so a long name still matches itself in the
  // duplicate search.
  cut_utf8(&name, BTAPP_VCARD_NAME_LEN - 1);
  return name;
}

// ---- Writing a contact
bool write_people(sqlite3 *db, const tVCARD_TBL_SET &t, tBTAPP_VCARD_RESULT *r) {
  static const char *const fn = "btapp_vcard_write_people";
  const std::string name = display_name();
  // Filled before anything can fail, so the caller learns the name even when the card is skipped
  // or an insert goes wrong.
  std::snprintf(r->name, sizeof(r->name), "%s", name.c_str());
  const tBTA_OP_PROP *note = first(BTA_OP_VCARD_NOTE);
  const std::string notes = note ? text_of(*note) : std::string();
  {
    // Rows come in ascending id order and each overwrites dup_id, so the highest matching id is
    // the one kept.
    Stmt q(db, fn, std::string("SELECT _id, name FROM ") + t.people + " WHERE name = ? ORDER BY _id");
    q.text(1, name);
    while (q.row()) {
      r->dup_found = 1;
      r->dup_id = UINT32(q.col_int(0));
    }
    // row() also returns false on an error, which must not pass for "no duplicate".
    if (!q.ok()) return false;
  }
  if (r->dup_found) {
    if (r->dup_mode == BTAPP_VCARD_DUP_REPLACE) {
      Stmt d(db, fn, std::string("DELETE FROM ") + t.people + " WHERE _id = ?");
      if (!d.integer(1, r->dup_id).run()) return false;
    } else if (r->dup_mode != BTAPP_VCARD_DUP_BESIDE) {
      APPL_TRACE_EVENT("Duplicate contact %s (id %u) skipped", r->name, unsigned(r->dup_id));
      // Returning false makes the caller roll back, though nothing was written yet. The status set
      // here is what tells a skipped card from a failed one.
      r->status = BTAPP_VCARD_DUP_SKIPPED;
      return false;
    }
  }
  Stmt ins(db, fn, std::string("INSERT INTO ") + t.people + " (name, notes) VALUES (?, ?)");
  if (!ins.text(1, name).text(2, notes).run()) return false;
  r->person_id = UINT32(sqlite3_last_insert_rowid(db));
  return true;
}

// Adds one row per TEL property, then points the person at one of them. The people row must
// already exist.
bool write_phones(sqlite3 *db, const tVCARD_TBL_SET &t, UINT32 person) {
  static const char *const fn = "btapp_vcard_write_phones";
  bool any = false;
  for (UINT8 i = 0; i < vcard_sqlite_cb.num_prop; ++i) {
    const tBTA_OP_PROP &p = vcard_sqlite_cb.prop[i];
    if (p.name != BTA_OP_VCARD_TEL) continue;
    const std::string number = text_of(p);
    // The digits of the number in reverse, so a comparison from the front matches the last digits
    // first: "+1 555-0100" gives "00105551".
    std::string key;
    for (auto it = number.rbegin(); it != number.rend(); ++it)
      if (*it >= '0' && *it <= '9') key += *it;
    const UINT32 b = p.parameters;
    // The order of the tests decides when several bits are set. Fax comes first because the pair
    // of bits makes the type: FAX with WORK is 4, not 3. CELL with HOME is 2. FAX alone matches
    // nothing and stays 0.
    int type = 0;
    if ((b & BTA_OP_TEL_FAX) && (b & BTA_OP_TEL_WORK)) type = 4;
    else if ((b & BTA_OP_TEL_FAX) && (b & BTA_OP_TEL_HOME)) type = 5;
    else if (b & BTA_OP_TEL_CELL) type = 2;
    else if (b & BTA_OP_TEL_HOME) type = 1;
    else if (b & BTA_OP_TEL_WORK) type = 3;
    else if (b & BTA_OP_TEL_PAGER) type = 6;
    else if (b & BTA_OP_TEL_MSG) type = 7;
    Stmt ins(db, fn, std::string("INSERT INTO ") + t.phones +
                         " (person, type, number, number_key, label, isprimary) VALUES (?, ?, ?, ?, ?, ?)");
    ins.integer(1, person).integer(2, type).text(3, number).text(4, key);
    // Only type 0 carries a label; the other types get NULL.
    if (type == 0) ins.text(5, "Custom");
    else ins.null(5);
    if (!ins.integer(6, (b & BTA_OP_TEL_PREF) ? 1 : 0).run()) return false;
    any = true;
  }
  // With no number there is nothing to point at, and primary_phone is left alone.
  if (!any) return true;
  // The first preferred number is the primary one, else the first number.
  Stmt up(db, fn, std::string("UPDATE ") + t.people + " SET primary_phone = COALESCE((SELECT _id FROM " + t.phones +
                      " WHERE person = ?1 AND isprimary = 1 ORDER BY _id LIMIT 1), (SELECT _id FROM " + t.phones +
                      " WHERE person = ?1 ORDER BY _id LIMIT 1)) WHERE _id = ?1");
  // ?1 stands three times in the statement but is one parameter, so one bind fills them all.
  return up.integer(1, person).run();
}

// E-mail addresses (kind 1) and postal addresses (kind 2) share this table. read_contact_info()
// relies on the same two kind numbers.
bool write_methods(sqlite3 *db, const tVCARD_TBL_SET &t, UINT32 person) {
  static const char *const fn = "btapp_vcard_write_contact_methods";
  bool primary_email = false;
  for (UINT8 i = 0; i < vcard_sqlite_cb.num_prop; ++i) {
    const tBTA_OP_PROP &p = vcard_sqlite_cb.prop[i];
    const UINT32 b = p.parameters;
    int kind, type, primary = 0;
    bool custom;
    std::string data;
    if (p.name == BTA_OP_VCARD_EMAIL) {
      kind = 1;
      data = text_of(p);
      type = (b & BTA_OP_EMAIL_INTERNET) ? 1 : 0;
      custom = type == 0;
      primary = (b & BTA_OP_EMAIL_PREF) ? 1 : 0;
    } else if (p.name == BTA_OP_VCARD_ADR) {
      kind = 2;
      // Up to seven address fields are flattened into one line: ";;12 Main St;Town;;12345;" is
      // stored as "12 Main St Town 12345". The field positions are not kept, so the reader returns
      // the line as one text.
      data = join_nonempty(split(text_of(p), ';', 7));
      // HOME wins when both bits are set. An address leaves primary at 0, whatever its parameters
      // say.
      type = (b & BTA_OP_ADR_HOME) ? 1 : (b & BTA_OP_ADR_WORK) ? 2 : 0;
      custom = type == 0;
    } else {
      continue;
    }
    Stmt ins(db, fn, std::string("INSERT INTO ") + t.methods +
                         " (person, kind, data, type, label, isprimary) VALUES (?, ?, ?, ?, ?, ?)");
    ins.integer(1, person).integer(2, kind).text(3, data).integer(4, type);
    if (custom) ins.text(5, "Custom");
    else ins.null(5);
    if (!ins.integer(6, primary).run()) return false;
    primary_email |= primary != 0;
  }
  // Unlike the phones, there is no fall-back to the first entry: without a preferred e-mail,
  // primary_email is not set.
  if (!primary_email) return true;
  Stmt up(db, fn, std::string("UPDATE ") + t.people + " SET primary_email = (SELECT _id FROM " + t.methods +
                      " WHERE person = ?1 AND isprimary = 1 ORDER BY _id LIMIT 1) WHERE _id = ?1");
  return up.integer(1, person).run();
}

// The first ORG and the first TITLE make one row together; further ones are ignored, and no row is
// written when both are empty.
bool write_orgs(sqlite3 *db, const tVCARD_TBL_SET &t, UINT32 person) {
  const tBTA_OP_PROP *org = first(BTA_OP_VCARD_ORG);
  const tBTA_OP_PROP *title = first(BTA_OP_VCARD_TITLE);
  const std::string company = org ? text_of(*org) : std::string();
  const std::string job = title ? text_of(*title) : std::string();
  if (company.empty() && job.empty()) return true;
  Stmt ins(db, "btapp_vcard_write_organizations",
           std::string("INSERT INTO ") + t.orgs +
               " (company, title, isprimary, type, person, label) VALUES (?, ?, 0, 1, ?, NULL)");
  return ins.text(1, company).text(2, job).integer(3, person).run();
}

bool write_photos(sqlite3 *db, const tVCARD_TBL_SET &t, UINT32 person) {
  static const char *const fn = "btapp_vcard_write_photos";
  const std::string sql = std::string("INSERT INTO ") + t.photos + " (data, person) VALUES (?, ?)";
  bool any = false;
  for (UINT8 i = 0; i < vcard_sqlite_cb.num_prop; ++i) {
    const tBTA_OP_PROP &p = vcard_sqlite_cb.prop[i];
    if (p.name != BTA_OP_VCARD_PHOTO) continue;
    // The value would be an address and not image data, so it must not end up in the blob column.
    if (p.parameters & (BTA_OP_PHOTO_VALUE_URI | BTA_OP_PHOTO_VALUE_URL)) {
      APPL_TRACE_WARNING("%s: a photo given by reference is not stored", fn);
      continue;
    }
    Stmt ins(db, fn, sql, true);
    if (!ins.blob(1, p.p_data, p.len).integer(2, person).run()) return false;
    any = true;
  }
  // With no photo stored, a row holding just the person is added instead. read_contact_info()
  // passes over rows whose data is null.
  if (any) return true;
  Stmt ins(db, fn, std::string("INSERT INTO ") + t.photos + " (person) VALUES (?)", true);
  return ins.integer(1, person).run();
}

// Runs the writers in one transaction and sets the final status. When the database does not open,
// the result stays as the caller cleared it.
void btapp_vcard_write_contact_info(tBTAPP_VCARD_RESULT *r) {
  static const char *const fn = "btapp_vcard_write_contact_info";
  sqlite3 *db = open_db(fn, true);
  if (db == nullptr) return;
  const tVCARD_TBL_SET &t = vcard_tbl_set[BTAPP_VCARD_SET_CONTACTS];
  // IMMEDIATE takes the write lock at the start, so no other writer can slip in between the
  // duplicate search and the insert, and a busy database shows up before any work is done.
  bool done = exec(db, fn, "BEGIN IMMEDIATE");
  if (done) {
    // The && chain stops at the first failure and fixes the order: write_people() sets the
    // person_id that the later calls read. COMMIT is part of the chain, so a failed commit is
    // rolled back as well.
    done = write_people(db, t, r) && write_phones(db, t, r->person_id) && write_methods(db, t, r->person_id) &&
           write_orgs(db, t, r->person_id) && write_photos(db, t, r->person_id) && exec(db, fn, "COMMIT");
    if (!done) {
      exec(db, fn, "ROLLBACK");
      // The id may already be set although its row has just been undone.
      r->person_id = 0;
    }
  }
  // The status is touched only after a commit, which preserves the "skipped" value from
  // write_people().
  if (done)
    r->status = !r->dup_found                         ? BTAPP_VCARD_STORED
                : r->dup_mode == BTAPP_VCARD_DUP_BESIDE ? BTAPP_VCARD_STORED_BESIDE
                                                        : BTAPP_VCARD_REPLACED;
  close_db(db, fn);
}

// ---- Reading a contact
bool add_prop(UINT16 name, UINT32 params, const void *data, size_t len) {
  static const char *const fn = "btapp_vcard_read_contact_info";
  // False means the property table is full and tells the caller to stop reading.
  if (vcard_sqlite_cb.num_prop >= kMaxProps) {
    APPL_TRACE_WARNING("%s: Number of properties exceeded %d", fn, kMaxProps);
    return false;
  }
  // An oversized value is dropped on its own. The result is still true, because the properties
  // after it may fit.
  if (len >= kValueLen) {
    APPL_TRACE_WARNING("%s: a value of %u bytes is left out", fn, unsigned(len));
    return true;
  }
  const UINT8 i = vcard_sqlite_cb.num_prop++;
  // Copied because the source may be a temporary string or a row that is about to go away, while
  // the card is built after the database work is over.
  std::memcpy(vcard_sqlite_cb.value[i], data, len);
  vcard_sqlite_cb.value[i][len] = '\0';
  vcard_sqlite_cb.prop[i] = {vcard_sqlite_cb.value[i], params, name, UINT16(len), nullptr, 0};
  return true;
}

// An empty text adds no property and is not an error, so callers can pass optional columns
// straight in.
bool add_text(UINT16 name, UINT32 params, const std::string &s) {
  if (s.empty()) return true;
  return add_prop(name, params | kUtf8, s.data(), s.size());
}

// N from a stored display name: the words arranged back into family;given;middle;prefix;suffix.
std::string n_of(const std::string &name) {
  // A semicolon means the name is already in N form.
  if (name.find(';') != std::string::npos) return name;
  std::vector<std::string> w;
  for (const auto &part : split(name, ' ', std::string::npos))
    if (!part.empty()) w.push_back(part);
  // For "A B C D E F" the fifth word becomes "E F", so the suffix keeps all that follows.
  if (w.size() > 5) {  // the fifth word keeps the rest
    for (size_t i = 5; i < w.size(); ++i) w[4] += " " + w[i];
    w.resize(5);
  }
  // The number of words decides the roles, the reverse of display_name(): "Ann Lee" gives
  // "Lee;Ann", and "Dr Ann Marie Lee" gives "Lee;Ann;Marie;Dr". With four words the first is taken
  // as the prefix.
  switch (w.size()) {
    case 1: return w[0];
    case 2: return w[1] + ";" + w[0];
    case 3: return w[2] + ";" + w[0] + ";" + w[1];
    case 4: return w[3] + ";" + w[1] + ";" + w[2] + ";" + w[0];
    case 5: return w[3] + ";" + w[1] + ";" + w[2] + ";" + w[0] + ";" + w[4];
    default: return std::string();
  }
}

// The photo's base64 text: CR LF space first, after every 15th group of four and after the
// last. Empty when it does not fit a value buffer.
std::string photo_text(const UINT8 *p, size_t n) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t groups = (n + 2) / 3;
  // Four characters per group plus three for each break: the leading one, one per full line and
  // one for a partial last line. 100 bytes make 34 groups, so 136 + 3 * (1 + 2 + 1) = 148.
  const size_t need = groups * 4 + 3 * (1 + groups / 15 + (groups % 15 ? 1 : 0));
  // The largest photo that passes has 5115 bytes: 1705 groups need 6820 + 3 * 115 = 7165. One more
  // group needs 7169.
  if (need >= kValueLen) return std::string();
  std::string s = "\r\n ";
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * 3;
    // Bytes missing from the last group count as zero and show as '='. A single byte 4D comes out
    // as "TQ==".
    const UINT32 v = UINT32(p[at]) << 16 | (at + 1 < n ? UINT32(p[at + 1]) << 8 : 0) | (at + 2 < n ? p[at + 2] : 0);
    s += kAlpha[v >> 18 & 63];
    s += kAlpha[v >> 12 & 63];
    s += at + 1 < n ? kAlpha[v >> 6 & 63] : '=';
    s += at + 2 < n ? kAlpha[v & 63] : '=';
    // One test covers both cases, so a last group that also ends a full line gets a single break,
    // as the size above assumes.
    if ((g + 1) % 15 == 0 || g + 1 == groups) s += "\r\n ";
  }
  return s;
}

// Fills the property table from one contact: names and note, phones, methods, organizations, then
// photos. When the table fills up it returns true early, and the card is built from what was
// gathered. False means no such contact or a database error.
bool read_contact_info(sqlite3 *db, UINT8 set, UINT32 person) {
  static const char *const fn = "btapp_vcard_read_contact_info";
  const tVCARD_TBL_SET &t = vcard_tbl_set[set];
  vcard_sqlite_cb.num_prop = 0;
  {
    Stmt q(db, fn, std::string("SELECT _id, name, notes FROM ") + t.people + " WHERE _id = ?");
    q.integer(1, person);
    if (!q.row()) {
      // A missing contact is not an SQLite error, so it gets its own line; a real error was
      // already logged by the statement.
      if (q.ok()) APPL_TRACE_ERROR("%s: no contact %u in %s", fn, unsigned(person), t.people);
      return false;
    }
    const std::string name = q.col_text(1);
    // The results are ignored here because three properties cannot fill a table that was just
    // emptied.
    add_text(BTA_OP_VCARD_N, 0, n_of(name));
    add_text(BTA_OP_VCARD_FN, 0, name);
    add_text(BTA_OP_VCARD_NOTE, 0, q.col_text(2));
  }
  {
    Stmt q(db, fn, std::string("SELECT type, number, isprimary FROM ") + t.phones + " WHERE person = ? ORDER BY _id");
    q.integer(1, person);
    while (q.row()) {
      // Indexed by the type number that write_phones() stores, 0 to 7. A type outside that range
      // gets the same bits as type 2.
      static const UINT32 kTypeBits[8] = {0, 0x0C00, 0x4800, 0x0A00, 0x1200, 0x1400, 0x8000, 0x2000};
      const sqlite3_int64 type = q.col_int(0);
      UINT32 bits = type >= 0 && type < 8 ? kTypeBits[type] : 0x4800;
      if (q.col_int(2) == 1) bits |= BTA_OP_TEL_PREF;
      if (!add_text(BTA_OP_VCARD_TEL, bits, q.col_text(1))) return true;
    }
    if (!q.ok()) return false;
  }
  // The SIM set has no such table, so the query is skipped and not treated as a failure.
  if (t.methods != nullptr) {
    Stmt q(db, fn, std::string("SELECT kind, data, type, isprimary FROM ") + t.methods +
                       " WHERE person = ? ORDER BY _id");
    q.integer(1, person);
    while (q.row()) {
      const sqlite3_int64 kind = q.col_int(0), type = q.col_int(2);
      // Stays true for other kinds, so their rows are passed over without ending the read.
      bool room = true;
      if (kind == 1) {
        UINT32 bits = type >= 1 && type <= 3 ? BTA_OP_EMAIL_INTERNET : 0;
        if (q.col_int(3) == 1) bits |= BTA_OP_EMAIL_PREF;
        room = add_text(BTA_OP_VCARD_EMAIL, bits, q.col_text(1));
      } else if (kind == 2) {
        room = add_text(BTA_OP_VCARD_ADR, type == 1 ? 0x1000 : type == 2 ? 0x2000 : 0, q.col_text(1));
      }
      if (!room) return true;
    }
    if (!q.ok()) return false;
  }
  if (t.orgs != nullptr) {
    Stmt q(db, fn, std::string("SELECT company, title FROM ") + t.orgs + " WHERE person = ? ORDER BY _id");
    q.integer(1, person);
    while (q.row())
      if (!add_text(BTA_OP_VCARD_ORG, 0, q.col_text(0)) || !add_text(BTA_OP_VCARD_TITLE, 0, q.col_text(1)))
        return true;
    if (!q.ok()) return false;
  }
  if (t.photos != nullptr) {
    Stmt q(db, fn, std::string("SELECT data FROM ") + t.photos + " WHERE person = ? ORDER BY _id");
    q.integer(1, person);
    while (q.row()) {
      int n = 0;
      const void *p = q.col_blob(0, &n);
      // Besides empty photos this passes over the placeholder row that write_photos() adds for a
      // contact without one.
      if (p == nullptr || n < 1 || n > 7167) continue;
      const std::string text = photo_text(static_cast<const UINT8 *>(p), size_t(n));
      if (text.empty()) {
        APPL_TRACE_WARNING("%s: a photo of %d bytes does not fit a card, left out", fn, n);
        continue;
      }
      // A break is enough here, since photos are the last thing read.
      if (!add_prop(BTA_OP_VCARD_PHOTO, BTA_OP_PHOTO_JPEG | BTA_OP_ENC_BASE64, text.data(), text.size())) break;
    }
    if (!q.ok()) return false;
  }
  return true;
}

// Expects vcard_lock to be held. A null db makes it open the contacts database read-only for this
// one call; a handle from the caller is used but never closed here.
UINT8 read_contact_entry(sqlite3 *db, UINT8 set, UINT32 person, UINT8 *p_card, UINT16 *p_len) {
  static const char *const fn = "btapp_vcard_read_contact_entry";
  // The set number indexes vcard_tbl_set, so it is checked before anything else uses it.
  if (set > BTAPP_VCARD_SET_PROFILE || p_card == nullptr || p_len == nullptr) return BTA_OP_FAIL;
  sqlite3 *own = db == nullptr ? open_db(fn, false) : nullptr;
  if (db == nullptr && own == nullptr) return BTA_OP_FAIL;
  const bool read = read_contact_info(db ? db : own, set, person);
  // The values were copied into the control block, so the database can be closed before the card
  // is built.
  close_db(own, fn);
  if (!read) {
    *p_len = 0;
    return BTA_OP_FAIL;
  }
  // *p_len goes in as the room in p_card and, on success, comes out as the length of the card.
  return BTA_OpBuildCard(p_card, p_len, BTA_OP_VCARD21_FMT, vcard_sqlite_cb.prop, vcard_sqlite_cb.num_prop);
}

// Accepts a decimal number that fits UINT32. The limit of ten characters keeps std::stoull() from
// overflowing; the final comparison then refuses values such as 4294967296.
bool all_digits(const std::string &s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stoull(s) <= 0xFFFFFFFFull;
}

bool write_file(const char *target, const UINT8 *p, size_t n) {
  const int fd = platform_open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    APPL_TRACE_ERROR("Error creating %s (%d)", target, errno);
    return false;
  }
  size_t done = 0;
  // write() may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that accepts nothing sets no errno, so it is reported as a full disk; going on could
    // loop forever.
    if (w <= 0) {
      APPL_TRACE_ERROR("Error writing %s (%d)", target, w < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += size_t(w);
  }
  // Some file systems report a failed write only at close, so the result counts here.
  if (::close(fd) != 0) {
    APPL_TRACE_ERROR("Error writing %s (%d)", target, errno);
    return false;
  }
  return true;
}

}  // namespace

// The returned pointer is never null; a failure shows in the status of the result. The card passes
// through reading, parsing, decoding and the database write, and a failure at any step returns
// early.
const tBTAPP_VCARD_RESULT *btapp_vcard_store_vcard(const char *path, UINT8 dup_mode) {
  std::lock_guard<std::mutex> hold(vcard_lock);
  tBTAPP_VCARD_RESULT *r = &vcard_sqlite_cb.result;
  *r = {};
  r->dup_mode = dup_mode;
  if (path == nullptr) return r;
  const int fd = platform_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    APPL_TRACE_ERROR("Error opening %s (%d)", path, errno);
    return r;
  }
  // One byte past the buffer tells a card that would be cut.
  size_t len = 0;
  int err = 0;
  // Reads until the buffer is full, the file ends or an error occurs, since one read() may return
  // only part of the file.
  while (len < sizeof(vcard_sqlite_cb.card)) {
    const ssize_t n = ::read(fd, vcard_sqlite_cb.card + len, sizeof(vcard_sqlite_cb.card) - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    len += size_t(n);
  }
  ::close(fd);
  if (len == 0) {
    APPL_TRACE_ERROR("Error reading %s (%d)", path, err);
    return r;
  }
  if (len > BTAPP_VCARD_MAX_CARD) {
    APPL_TRACE_ERROR("vCard file %s is over %u bytes, not stored", path, unsigned(BTAPP_VCARD_MAX_CARD));
    return r;
  }
  APPL_TRACE_EVENT("Parsing vCard file:%s, size:%u", path, unsigned(len));
  // Goes in as the capacity of prop[] and comes back as the number of properties found.
  UINT8 num = kMaxProps;
  const tBTA_OP_STATUS st = BTA_OpParseCard(vcard_sqlite_cb.prop, &num, vcard_sqlite_cb.card, UINT16(len));
  if (st != BTA_OP_OK) {
    APPL_TRACE_ERROR("BTA_OpParseCard Failed - Status: %d", st);
    return r;
  }
  APPL_TRACE_EVENT("No. of properties: %d", num);
  vcard_sqlite_cb.num_prop = num;
  // Values are decoded before the database is opened, so an oversized one rejects the card with
  // nothing written. Properties that are not stored keep pointing into the card text.
  for (UINT8 i = 0; i < num; ++i)
    if (stored_prop(vcard_sqlite_cb.prop[i].name) && !take_value(i)) {
      APPL_TRACE_ERROR("vCard file %s: a value over %u bytes, not stored", path, unsigned(kValueLen - 1));
      return r;
    }
  btapp_vcard_write_contact_info(r);
  return r;
}

// Takes the lock and passes on. Code that already holds vcard_lock must call read_contact_entry()
// directly, because std::mutex cannot be locked twice by one thread.
UINT8 btapp_vcard_read_contact_entry(sqlite3 *db, UINT8 table_set, UINT32 person_id, UINT8 *p_card,
                                     UINT16 *p_len) {
  std::lock_guard<std::mutex> hold(vcard_lock);
  return read_contact_entry(db, table_set, person_id, p_card, p_len);
}

// Writes the card for a reference to the target file and returns 1, or 0 on any failure. The
// target is opened only after the card has been built, so a bad reference leaves an existing file
// alone.
int btapp_vcard_build_vcard(const char *reference, const char *target) {
  std::lock_guard<std::mutex> hold(vcard_lock);
  if (reference == nullptr || target == nullptr) return 0;
  static const char kFdn[] = "obex://fdn/";
  const std::string ref = reference;
  UINT16 len = BTAPP_VCARD_MAX_CARD;
  tBTA_OP_STATUS st;
  if (ref.compare(0, sizeof(kFdn) - 1, kFdn) == 0) {
    const std::string entry = ref.substr(sizeof(kFdn) - 1);
    const size_t semi = entry.find(';');
    // The number is required; the name may be empty, and then add_text() leaves out N and FN.
    if (semi == std::string::npos || semi == 0) {
      APPL_TRACE_ERROR("Bad fixed-dialling reference - %s", reference);
      return 0;
    }
    vcard_sqlite_cb.num_prop = 0;
    const std::string name = entry.substr(semi + 1);
    add_text(BTA_OP_VCARD_N, 0, name);
    add_text(BTA_OP_VCARD_FN, 0, name);
    add_text(BTA_OP_VCARD_TEL, BTA_OP_TEL_CELL | BTA_OP_TEL_HOME | BTA_OP_TEL_VOICE, entry.substr(0, semi));
    st = BTA_OpBuildCard(vcard_sqlite_cb.card, &len, BTA_OP_VCARD21_FMT, vcard_sqlite_cb.prop,
                         vcard_sqlite_cb.num_prop);
  } else {
    // The last two path segments name the table and the id: a reference ending in "/sim_people/7"
    // gives "sim_people" and "7". Whatever stands before them is not examined.
    const size_t last = ref.rfind('/');
    // When the only slash is the first character, last - 1 would wrap around, so that case is
    // taken as having no earlier slash.
    const size_t before = last == std::string::npos || last == 0 ? std::string::npos : ref.rfind('/', last - 1);
    const std::string id = last == std::string::npos ? std::string() : ref.substr(last + 1);
    const std::string table =
        last == std::string::npos ? std::string()
                                  : ref.substr(before == std::string::npos ? 0 : before + 1,
                                               last - (before == std::string::npos ? 0 : before + 1));
    // The table text is only compared with the known names. The SQL is built from the constant set
    // found here, not from the reference.
    int set = -1;
    for (int s = 0; s < 3; ++s)
      if (table == vcard_tbl_set[s].people) set = s;
    if (set < 0) {
      APPL_TRACE_ERROR("Bad 'people' table specified - %s", reference);
      return 0;
    }
    if (!all_digits(id)) {
      APPL_TRACE_ERROR("Bad contact id specified - %s", reference);
      return 0;
    }
    // The card is built straight into the shared buffer, which the lock taken above protects until
    // the file has been written.
    st = read_contact_entry(nullptr, UINT8(set), UINT32(std::stoul(id)), vcard_sqlite_cb.card, &len);
  }
  if (st != BTA_OP_OK) {
    APPL_TRACE_ERROR("BTA_OpBuildCard Failed - Status: %d", st);
    return 0;
  }
  if (!write_file(target, vcard_sqlite_cb.card, len)) return 0;
  APPL_TRACE_EVENT("Built vCard file:%s, size:%u", target, unsigned(len));
  return 1;
}
