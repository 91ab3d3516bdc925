// The stateful answers of the Java-side service stand-in. The separators of the request
// arguments are the stand-in's own reading of the bytes pcsyncd sends (see docs/pcsync.md).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

#include "javaservice.h"

namespace javaservice {

namespace {

// Answers each request from a SQLite database, so what one request stores later ones see. answer
// checks the three-digit code, cuts off code and terminator and calls dispatch, whose small
// lambdas do the work shared by codes and whose switch picks the table, the kind of item and the
// reply form. Replies are mainly status lines closed by ".", a text block or counted bytes; as a
// status "0" reports success, "2" an unusable request and "5" usually a missing record. open must
// succeed before answer is called, and take_notes empties the record of how arguments were split.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS items(
  kind TEXT NOT NULL,      -- contact sim group calendar note task account
  idx INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY(kind, idx));
CREATE TABLE IF NOT EXISTS sms(
  id INTEGER PRIMARY KEY, box INTEGER NOT NULL,
  text TEXT NOT NULL DEFAULT '', number TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '', time TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS mms(
  id INTEGER PRIMARY KEY, box TEXT NOT NULL, data BLOB NOT NULL, header TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS syncids(store INTEGER PRIMARY KEY, syncid TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS backup(seq INTEGER PRIMARY KEY, item TEXT NOT NULL, size INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS security(name TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// lines("0", {"3", "1,2,5,"}) is "0\n3\n1,2,5,\n.\n"; without values only the status and the "."
// line are left.
std::string lines(const std::string &status, const std::vector<std::string> &values = {}) {
  std::string r = status + "\n";
  for (const auto &v : values) r += v + "\n";
  return r + ".\n";
}

// An empty text still takes its line: block("5", "") is "5\n\n.\n".
std::string block(const std::string &status, const std::string &text) {
  return status + "\n" + text + "\n.\n";
}

// No "." line follows, because the count marks the end; nothing to send is "0\n".
std::string counted(const std::string &bytes) { return std::to_string(bytes.size()) + "\n" + bytes; }

bool all_digits(const std::string &s) {
  // Missing arguments must not pass, or atoll would make them record 0.
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// One prepared statement, finalized at the end of its scope or expression. Parameters count from 1
// and columns from 0. It must not be copied, as both copies would finalize s_. When preparing
// failed s_ is null, and step and run do nothing.
class Stmt {
 public:
  Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt &bind(int i, long long v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt &bind(int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be a temporary that is gone before
    // the step.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt &blob(int i, const std::string &v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool step() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
  void run() {
    if (s_) sqlite3_step(s_);
  }
  long long integer(int c) { return sqlite3_column_int64(s_, c); }
  std::string text(int c) {
    // Read as a blob with its byte count, so that NUL bytes in MMS data survive; SQLite gives a
    // null pointer for NULL and for a blob of no bytes.
    const void *p = sqlite3_column_blob(s_, c);
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt *s_ = nullptr;
};

}  // namespace

Store::~Store() {
  if (db_) sqlite3_close(db_);
}

bool Store::open(const std::string &db, const std::string &seed, std::string *error) {
  if (sqlite3_open(db.c_str(), &db_) != SQLITE_OK) {
    *error = "cannot open database " + db;
    return false;
  }
  char *msg = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = std::string("schema: ") + (msg ? msg : "?");
    sqlite3_free(msg);
    return false;
  }
  if (!seed.empty()) {
    // The seed runs at every open; for a database file its SQL must cope with rows from an earlier
    // run.
    std::ifstream in(seed);
    std::stringstream sql;
    sql << in.rdbuf();
    if (!in || sqlite3_exec(db_, sql.str().c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      *error = "seed " + seed + ": " + (msg ? msg : "cannot read");
      sqlite3_free(msg);
      return false;
    }
  }
  return true;
}

std::string Store::take_notes() {
  std::string n;
  n.swap(notes_);
  return n;
}

std::string Store::answer(const std::string &request, const std::string &extra) {
  // 6 is three digits and the three bytes of the terminator, so the lengths below cannot wrap:
  // "07012\r\n\n" is code 70 with "12".
  if (request.size() < 6 || !all_digits(request.substr(0, 3))) return lines("2");
  int code = std::atoi(request.substr(0, 3).c_str());
  return dispatch(code, request.substr(3, request.size() - 6), extra);
}

std::string Store::dispatch(int code, const std::string &args, const std::string &extra) {
  sqlite3 *db = db_;
  auto note = [&](const std::string &s) { notes_ += (notes_.empty() ? "" : "\n") + std::string("split ") + s; };
  auto exists = [&](const char *kind, long long idx) {
    return Stmt(db, "SELECT 1 FROM items WHERE kind=? AND idx=?").bind(1, kind).bind(2, idx).step();
  };
  auto count = [&](const char *kind) {
    Stmt s(db, "SELECT COUNT(*) FROM items WHERE kind=?");
    s.bind(1, kind);
    return s.step() ? s.integer(0) : 0;
  };
  // The list ends in a comma: records 1, 2 and 5 give "3" and "1,2,5,", no records "0" and an
  // empty line.
  auto ids = [&](const char *kind) {
    Stmt s(db, "SELECT idx FROM items WHERE kind=? ORDER BY idx");
    s.bind(1, kind);
    std::string list;
    long long n = 0;
    while (s.step()) {
      list += std::to_string(s.integer(0)) + ",";
      ++n;
    }
    return lines("0", {std::to_string(n), list});
  };
  auto add = [&](const char *kind, const std::string &data) {
    // Each kind counts for itself, from 1. A gap stays open but a deleted highest index is used
    // again: with 1, 2, 3, removing 3 makes the next one 3, removing 2 makes it 4.
    Stmt s(db, "SELECT COALESCE(MAX(idx),0)+1 FROM items WHERE kind=?");
    s.bind(1, kind);
    long long idx = s.step() ? s.integer(0) : 1;
    Stmt(db, "INSERT INTO items(kind,idx,data) VALUES(?,?,?)").bind(1, kind).bind(2, idx).bind(3, data).run();
    return idx;
  };
  auto add_reply = [&](const char *kind, const std::string &data) {
    return lines("0", {std::to_string(add(kind, data))});
  };
  // Index and vCard/vCalendar text: the text starts at "BEGIN:".
  auto replace_at_begin = [&](const char *kind, const char *missing_status) {
    size_t at = args.find("BEGIN:");
    // When "BEGIN:" is missing, at is npos and idx becomes the whole text; the note then shows it
    // before the request is refused.
    std::string idx = args.substr(0, at);
    note(std::to_string(code) + ": index \"" + idx + "\" | text at BEGIN:");
    if (at == std::string::npos || !all_digits(idx)) return lines("2");
    long long i = std::atoll(idx.c_str());
    // An UPDATE that matches no row is no error to SQLite, so the record is looked up first; the
    // status for a missing one is "7" for sim and "5" for the other kinds.
    if (!exists(kind, i)) return lines(missing_status);
    Stmt(db, "UPDATE items SET data=? WHERE kind=? AND idx=?").bind(1, args.substr(at)).bind(2, kind).bind(3, i).run();
    return lines("0");
  };
  auto remove = [&](const char *kind) {
    if (!all_digits(args)) return lines("2");
    long long i = std::atoll(args.c_str());
    if (!exists(kind, i)) return lines("5");
    Stmt(db, "DELETE FROM items WHERE kind=? AND idx=?").bind(1, kind).bind(2, i).run();
    return lines("0");
  };
  auto read_block = [&](const char *kind) {
    if (!all_digits(args)) return block("2", "");
    Stmt s(db, "SELECT data FROM items WHERE kind=? AND idx=?");
    s.bind(1, kind).bind(2, std::atoll(args.c_str()));
    if (!s.step()) return block("5", "");
    return block("0", s.text(0));
  };
  // Longest digit prefix that names an existing record.
  auto id_prefix = [&](const std::function<bool(long long)> &known) {
    size_t digits = 0;
    while (digits < args.size() && std::isdigit(static_cast<unsigned char>(args[digits]))) ++digits;
    // No separator stands after the id, so the longest candidate is tried first: "12345" with only
    // record 12 known tries 12345, 1234, 123 and stops at 12. The result is the length, 2, and not
    // the id; 0 means none.
    for (size_t n = digits; n > 0; --n)
      if (known(std::atoll(args.substr(0, n).c_str()))) return n;
    return static_cast<size_t>(0);
  };
  // Turns four successive codes into box numbers 2, 1, 3, 4: 121 with base 120 is box 1. code_
  // must lie within base to base + 3, which the case labels ensure.
  auto sms_box = [](int base, int code_) {
    static const int kBoxes[] = {2, 1, 3, 4};
    return kBoxes[code_ - base];
  };
  auto sec = [&](const char *name, const char *def) {
    Stmt s(db, "SELECT value FROM security WHERE name=?");
    s.bind(1, name);
    return s.step() ? s.text(0) : std::string(def);
  };
  auto syncid_of = [&](int store) {
    Stmt s(db, "SELECT syncid FROM syncids WHERE store=?");
    s.bind(1, store);
    return s.step() ? s.text(0) : std::string("0");
  };
  auto backup_reply = [&](const std::vector<std::string> &items) {
    // Count, sum of the item lengths, then every item followed by its own length: two items of 24
    // give "2", "48", item, "24", item, "24".
    std::vector<std::string> v = {std::to_string(items.size())};
    size_t text = 0;
    for (const auto &i : items) text += i.size();
    v.push_back(std::to_string(text));
    for (const auto &i : items) {
      v.push_back(i);
      v.push_back(std::to_string(i.size()));
    }
    return lines("0", v);
  };

  switch (code) {
    case 11: return lines("0", {"1", "250", "20", "40", "20", "40", "20", "1"});
    case 12: return lines("0", {std::to_string(count("sim")), "250", "0", "0", "0", "0", "0", "0", "0", "0"});
    case 15: return add_reply("sim", args);
    case 16: return replace_at_begin("sim", "7");
    case 17: return remove("sim");
    case 26: {
      if (!all_digits(args)) return lines("2");
      Stmt s(db, "SELECT 1 FROM sms WHERE id=?");
      s.bind(1, std::atoll(args.c_str()));
      if (!s.step()) return lines("5");
      Stmt(db, "DELETE FROM sms WHERE id=?").bind(1, std::atoll(args.c_str())).run();
      return lines("0");
    }
    case 27: {
      // id, number, text: the id is the longest digit prefix naming a message; the number
      // the next run of "+*#0-9"; the rest is the text.
      size_t n = id_prefix([&](long long id) {
        return Stmt(db, "SELECT 1 FROM sms WHERE id=?").bind(1, id).step();
      });
      // With message 7 stored, "7+123Hi" splits into "7", "+123" and "Hi"; without it the id is
      // empty and the number "7+123". strchr also finds the closing NUL of its list, hence the
      // extra test for '\0'.
      size_t m = n;
      while (m < args.size() && std::strchr("+*#0123456789", args[m]) && args[m] != '\0') ++m;
      std::string number = args.substr(n, m - n), text = args.substr(m);
      for (char &c : text) {
        if (c == 0x01) c = ',';
        else if (c == 0x02) c = '\n';
      }
      note("27: id \"" + args.substr(0, n) + "\" | number \"" + number + "\" | text \"" + text + "\"");
      // The id serves to find where the number starts; the text goes into a new row of box 2.
      Stmt(db, "INSERT INTO sms(box,text,number) VALUES(2,?,?)").bind(1, text).bind(2, number).run();
      // Held in memory for code 28, which answers 0 until a message is sent in this run.
      last_sent_sms_ = sqlite3_last_insert_rowid(db);
      return lines("0");
    }
    case 28: return lines("0", {std::to_string(last_sent_sms_)});
    case 32: {
      Stmt s(db, "SELECT id FROM mms WHERE box=? ORDER BY id");
      s.bind(1, args);
      std::vector<std::string> v;
      while (s.step()) v.push_back(std::to_string(s.integer(0)));
      // The count takes the place of the status line here: "2\n4\n9\n.\n" for messages 4 and 9.
      std::string r = std::to_string(v.size()) + "\n";
      for (auto &i : v) r += i + "\n";
      return r + ".\n";
    }
    case 33: {
      Stmt s(db, "SELECT data FROM mms WHERE id=?");
      s.bind(1, std::atoll(args.c_str()));
      return counted(s.step() ? s.text(0) : std::string());
    }
    case 34: {
      std::string box;
      for (const char *b : {"inbox", "sent", "drafts", "outbox"})
        if (args.compare(0, std::strlen(b), b) == 0) box = b;
      note("34: box \"" + box + "\" | length \"" + args.substr(box.size()) + "\"");
      if (box.empty()) return counted("");
      // The length in args is only noted; serve_client has already used it to read extra.
      Stmt(db, "INSERT INTO mms(box,data) VALUES(?,?)").bind(1, box).blob(2, extra).run();
      std::string id = std::to_string(sqlite3_last_insert_rowid(db));
      // Line 0 begins with "0" and counts the bytes of the new id that follow.
      return "0" + std::to_string(id.size()) + "\n" + id;
    }
    case 37: {
      Stmt s(db, "SELECT 1 FROM mms WHERE id=?");
      s.bind(1, std::atoll(args.c_str()));
      return lines(s.step() ? "0" : "5");
    }
    case 38: {
      Stmt s(db, "SELECT header FROM mms WHERE id=?");
      s.bind(1, std::atoll(args.c_str()));
      if (!s.step()) return lines("5");
      std::vector<std::string> v;
      std::istringstream in(s.text(0));
      // A message that is found gives 18 header lines: 5 stored lines are followed by 13 empty
      // ones, and of 20 the last two are left out.
      for (std::string l; std::getline(in, l) && v.size() < 18;) v.push_back(l);
      while (v.size() < 18) v.push_back("");
      return lines("0", v);
    }
    case 39: return lines("0", {"0"});
    case 40: return add_reply("contact", args);
    case 60: return add_reply("group", args);
    case 41: return replace_at_begin("contact", "5");
    case 61: return replace_at_begin("group", "5");
    case 42: return remove("contact");
    case 45: return remove("calendar");
    case 48: return remove("task");
    case 51: return remove("note");
    case 62: return remove("group");
    // One code adds both kinds; a VTODO anywhere in the text makes it a task, numbered apart from
    // the calendar.
    case 43: return add_reply(args.find("BEGIN:VTODO") != std::string::npos ? "task" : "calendar", args);
    case 49: return add_reply("note", args);
    case 44: return replace_at_begin("calendar", "5");
    case 50: {
      // The split does not look for "BEGIN:" here but goes by the stored notes: "12milk" changes
      // note 12 to "milk", but with only note 1 stored that one becomes "2milk".
      size_t n = id_prefix([&](long long i) { return exists("note", i); });
      note("50: index \"" + args.substr(0, n) + "\" | note \"" + args.substr(n) + "\"");
      if (n == 0) return lines("5");
      Stmt(db, "UPDATE items SET data=? WHERE kind='note' AND idx=?")
          .bind(1, args.substr(n)).bind(2, std::atoll(args.substr(0, n).c_str())).run();
      return lines("0");
    }
    case 53: return lines("0", {"1"});
    case 54: return lines("0", {sec("privacy_flags", "0")});
    case 55: return lines("0", {sec("password", "") == args && !args.empty() ? "1" : "0"});
    case 56: return lines("0", {sec("cert_key", "0")});
    case 57: return lines("0", {sec("cert_key", "") == args && !args.empty() ? "1" : "0"});
    case 58: {
      std::string list;
      size_t pos = args.find("BEGIN:VCARD");
      while (pos != std::string::npos) {
        // The search starts past the current marker, or it would find it again. For the last card
        // next is npos and the length runs to the end; text before the first marker is dropped.
        size_t next = args.find("BEGIN:VCARD", pos + 1);
        list += std::to_string(add("contact", args.substr(pos, next - pos))) + ",";
        pos = next;
      }
      return lines("0", {list});
    }
    case 59: {
      std::istringstream in(args);
      for (std::string i; std::getline(in, i, ',');)
        if (all_digits(i)) Stmt(db, "DELETE FROM items WHERE kind='contact' AND idx=?").bind(1, std::atoll(i.c_str())).run();
      return lines("0");
    }
    case 70: return read_block("contact");
    case 80: return read_block("sim");
    case 90: return read_block("calendar");
    case 100: return read_block("note");
    case 110: return read_block("task");
    case 140: return read_block("account");
    case 150: return read_block("group");
    case 71: case 73: return lines("0", {std::to_string(count("contact"))});
    case 72: case 74: return ids("contact");
    case 82: return ids("sim");
    case 91: return lines("0", {std::to_string(count("calendar"))});
    case 102: return lines("0", {std::to_string(count("note"))});
    case 141: return lines("0", {std::to_string(count("account"))});
    case 151: case 153: return lines("0", {std::to_string(count("group"))});
    case 92: return ids("calendar");
    case 101: return ids("note");
    case 152: case 154: return ids("group");
    case 93: return lines("0");
    case 120: case 121: case 122: case 123: {
      Stmt s(db, "SELECT COUNT(*) FROM sms WHERE box=?");
      s.bind(1, sms_box(120, code));
      return lines("0", {std::to_string(s.step() ? s.integer(0) : 0)});
    }
    case 126: case 127: case 128: case 129: {
      Stmt s(db, "SELECT id FROM sms WHERE box=? ORDER BY id");
      s.bind(1, sms_box(126, code));
      std::string list;
      long long n = 0;
      while (s.step()) {
        list += std::to_string(s.integer(0)) + ",";
        ++n;
      }
      return lines("0", {std::to_string(n), list});
    }
    case 131: case 132: case 133: case 134: {
      Stmt s(db, "SELECT text, number, address, time FROM sms WHERE box=? AND id=?");
      s.bind(1, sms_box(131, code)).bind(2, std::atoll(args.c_str()));
      // This form has four fields closed by "\r\r\n" and no "." line; a missing message keeps the
      // four, empty.
      if (!s.step()) return "5\n\r\r\n\r\r\n\r\r\n\r\r\n";
      return "0\n" + s.text(0) + "\r\r\n" + s.text(1) + "\r\r\n" + s.text(2) + "\r\r\n" + s.text(3) + "\r\r\n";
    }
    case 170: case 179: {
      note(std::to_string(code) + ": number \"" + args.substr(0, 8) + "\"");
      if (code == 179) return lines("0");
      // One backup item per store: its kind (1 contacts, 2 groups, 4 calendar, 8 notes)
      // and its record count, with the 24-character item width of the restore request.
      static const std::pair<int, const char *> kKinds[] = {
          {1, "contact"}, {2, "group"}, {4, "calendar"}, {8, "note"}};
      std::vector<std::string> v = {std::to_string(std::size(kKinds)), "24"};
      for (const auto &[kind, name] : kKinds) {
        v.push_back(std::to_string(kind));
        v.push_back(std::to_string(count(name)));
      }
      return lines("0", v);
    }
    case 171: case 176: return lines("0");
    case 173: {
      std::vector<std::string> items;
      // A rest shorter than 24 is left out: 50 characters make two items.
      for (size_t i = 0; i + 24 <= args.size(); i += 24) items.push_back(args.substr(i, 24));
      note("173: " + std::to_string(items.size()) + " items of 24 characters");
      return backup_reply(items);
    }
    case 174: return backup_reply({});
    case 178: {
      note("178: index \"" + args.substr(0, 4) + "\" | group vCard");
      // substr(4) throws on a shorter text. The index is only noted; the vCard becomes a new
      // group.
      if (args.size() < 4) return lines("2");
      return add_reply("group", args.substr(4));
    }
    case 400: return lines("0", {syncid_of(std::atoi(args.c_str()))});
    case 401: case 402:
      // The code gives the store, 401 store 1 and 402 store 2, so code 400 with "1" reads back
      // what 401 wrote. A second write replaces the first.
      Stmt(db, "INSERT OR REPLACE INTO syncids(store,syncid) VALUES(?,?)").bind(1, code - 400).bind(2, args.empty() ? std::string("0") : args).run();
      return lines("0");
    case 403: case 413: case 404: case 414: return lines("0");
    case 405: return lines("0", {std::to_string(count("contact"))});
    case 407: return lines("0", {std::to_string(count("group"))});
    case 415: return lines("0", {std::to_string(count("calendar"))});
    case 406: case 408: case 416: return lines("0", {"0"});
    case 409: return ids("group");
    case 411: return ids("contact");
    case 417: return ids("calendar");
    case 410: case 412: case 418: return lines("0", {"0", ""});
    default: return lines("2");
  }
}

}  // namespace javaservice
