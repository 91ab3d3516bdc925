// m-obex end to end: the real pcsyncd, the Java-side stand-in in stateful mode with a
// seeded SQLite database, and the PC fixture on the PC-sync stream. sqlite3 reads the
// stand-in's database after each step. Runs in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "mobex_system_fixture.h"
#include "pcsync_obex_packets.h"

namespace {

using mobexpc::Fields;
using mobexpc::Reply;

// The card has no line break after END:VCARD. Stored texts are compared byte for byte, and joined
// cards run on as "END:VCARDBEGIN:VCARD", so the batch requests below also check that the phone
// splits cards without a separator.
std::string vcard(const std::string &name) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nEND:VCARD";
}
std::string vcal(const std::string &summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR";
}
// Quotes a string for SQL by doubling each single quote, so O'Neil becomes 'O''Neil'. Line breaks
// pass through unchanged; sql_card deals with those.
std::string sql_text(const std::string &s) {
  std::string o = "'";
  for (char c : s) {
    if (c == '\'') o += "''";
    else o.push_back(c);
  }
  return o + "'";
}
// A SQL text literal whose \r\n survive (sqlite's char()).
std::string sql_card(const std::string &s) {
  // The text is cut at each \r\n and the pieces are joined again in SQL: "a\r\nb" becomes 'a' ||
  // char(13,10) || 'b'. A piece is at least two quotes long, so an empty o marks the first piece
  // and nothing else.
  std::string o;
  size_t at = 0;
  // The bound is <= so that an empty string, or a text ending in \r\n, still gives a last ''
  // piece. With < an empty input would yield no SQL expression at all.
  while (at <= s.size()) {
    size_t cr = s.find("\r\n", at);
    std::string part = s.substr(at, cr == std::string::npos ? std::string::npos : cr - at);
    o += (o.empty() ? "" : " || char(13,10) || ") + sql_text(part);
    if (cr == std::string::npos) break;
    at = cr + 2;
  }
  return o;
}

struct Crud {
  const char *kind;
  const char *prefix;
  Bytes select;
  std::string first, second;
};

// Takes every store through the same create, read, write and delete cycle, then checks replies
// with a fixed layout and the batch requests. The later row counts rely on the cycle leaving each
// store empty.
TEST_F(MObexSystem, CrudInfoCountsAndBatches) {
  start_all();
  const Crud stores[] = {
      {"contact", "m-obex/contacts", Fields().u8(1), vcard("Ann"), vcard("Ann Lee")},
      {"sim", "m-obex/contacts", Fields().u8(2), vcard("Sim"), vcard("Sim Card")},
      {"group", "m-obex/group", {}, vcard("Friends"), vcard("Family")},
      {"calendar", "m-obex/calendar", Fields().u8(1), vcal("Meeting"), vcal("Lunch")},
      {"note", "m-obex/calendar", Fields().u8(8), "Buy milk", "Buy bread"},
  };
  for (const Crud &c : stores) {
    std::string p = c.prefix;
    Reply created = mobexpc::put(pc, p + "/create", c.select, Fields().text(c.first));
    // 0xA0 is the OBEX success code with the final bit set. It only says that the exchange
    // completed: refused requests below get it too, so the result of the operation has to be read
    // from status().
    ASSERT_EQ(created.code, 0xA0) << c.kind;
    ASSERT_EQ(created.status(), 0) << c.kind;
    uint32_t idx = created.u32(0);
    EXPECT_EQ(data_of(c.kind, idx), c.first) << c.kind;
    // The selector comes first and the index after it: five bytes for a contact, but only the four
    // index bytes for a group, whose selector is empty.
    Bytes at = Fields().bytes(c.select).u32(idx);
    EXPECT_EQ(mobexpc::get(pc, p + "/read", at).body_text(), c.first) << c.kind;
    EXPECT_EQ(mobexpc::put(pc, p + "/write", at, Fields().text(c.second)).status(), 0) << c.kind;
    EXPECT_EQ(data_of(c.kind, idx), c.second) << c.kind;
    EXPECT_EQ(mobexpc::put(pc, p + "/delete", at).status(), 0) << c.kind;
    EXPECT_EQ(rows(c.kind), 0) << c.kind;
  }

  Reply info = mobexpc::get(pc, "m-obex/contacts/info", Fields().u8(1));
  // The fields read next are the last two of the body, at 54 and 56, and 56 + 2 = 58. The
  // assertion stops the test before a short reply is read past its end.
  ASSERT_EQ(info.body.size(), 58u);
  EXPECT_EQ(info.u16(54), 1902);
  EXPECT_EQ(info.u16(56), 2037);
  EXPECT_EQ(info.status(), 0);
  Reply cal = mobexpc::get(pc, "m-obex/calendar/count", Fields().u8(0xFF));
  EXPECT_EQ(cal.body.size(), 16u);
  EXPECT_EQ(cal.u32(8), 0xFFFFu);

  // The body is a count, then all the caller's numbers, then all the cards joined together. The
  // numbers 71 to 73 are unlike any index the store would give, so the reply shows which of the
  // two it returns where.
  Reply batch = mobexpc::put(pc, "m-obex/contacts/batch_create", Fields().u8(1),
                             Fields().u32(3).u32(71).u32(72).u32(73).text(vcard("B1") + vcard("B2") + vcard("B3")));
  ASSERT_EQ(batch.status(), 0);
  // The reply is the count and then a pair per card, the caller's number and the new index: 4 + 3
  // * 8 = 28 bytes. For the second card, i = 1, the number 72 is at 12 and its index at 16.
  ASSERT_EQ(batch.body.size(), 28u);
  EXPECT_EQ(batch.u32(0), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batch.u32(4 + 8 * i), 71 + i);
    EXPECT_EQ(data_of("contact", batch.u32(8 + 8 * i)), vcard("B" + std::to_string(i + 1)));
  }
  // Offsets 8 and 16 hold the new indexes of B1 and B2, so B3 is the one contact left.
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/batch_delete", Fields().u8(1),
                         Fields().u32(2).u32(batch.u32(8)).u32(batch.u32(16))).status(), 0);
  EXPECT_EQ(rows("contact"), 1);

  // The calendar prefix serves selectors 1 and 8 in the table above. Selector 3 must be refused
  // with status 1 before anything is stored.
  Reply type3 = mobexpc::put(pc, "m-obex/calendar/create", Fields().u8(3), Fields().text(vcal("No")));
  EXPECT_EQ(type3.status(), 1);
  EXPECT_EQ(rows("calendar"), 0);
}

// Checks how each store cuts its listing into batches, what the status says about the rest, and
// how a batch number out of turn is answered.
TEST_F(MObexSystem, Listings) {
  // The recursive query counts i from 1 to 250 and inserts one row for each, so the index and the
  // number in the name agree and a record can be checked from its position alone.
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
       "INSERT INTO items SELECT 'contact', i, 'BEGIN:VCARD' || char(13,10) || 'N:P' || i || char(13,10) || 'END:VCARD' FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
       "INSERT INTO items SELECT 'group', i, 'BEGIN:VCARD' || char(13,10) || 'N:G' || i || char(13,10) || 'END:VCARD' FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<15) "
       "INSERT INTO items SELECT 'calendar', i, 'BEGIN:VCALENDAR' || char(13,10) || 'END:VCALENDAR' FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4) "
       "INSERT INTO items SELECT 'account', i, 'account ' || i FROM n;");
  start_all();

  mobexpc::Listing l = mobexpc::walk(pc, "m-obex/contacts/load", Fields().u8(1));
  // A contacts batch holds at most 100 records, so 250 come as 100, 100 and 50. Status 2 means
  // that more follow and 0 marks the last batch.
  EXPECT_EQ(l.batch_sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(l.statuses, (std::vector<int>{2, 2, 0}));
  ASSERT_EQ(l.records.size(), 250u);
  EXPECT_EQ(l.records[249].second, "BEGIN:VCARD\r\nN:P250\r\nEND:VCARD");
  // The walk has used batches 0, 1 and 2 and the listing is finished, so batch 3 is refused with
  // status 1 and is not answered as an empty batch.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(3)).status(), 1);

  // 0xFFFF closes the contacts and calendar listings, and continues the group listing.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(0xFFFF)).status(), 0);
  // Had the listing stayed open, batch 1 would have held the next 100 contacts. Status 1 therefore
  // shows that 0xFFFF really closed it.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(1)).status(), 1);
  // Status 2 for only 15 entries shows that a calendar batch is smaller than a contacts batch. The
  // listing must still be unfinished here, or the closing request after it would prove nothing.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/calendar/load", Fields().u8(1).u16(0)).status(), 2);
  EXPECT_EQ(mobexpc::get(pc, "m-obex/calendar/load", Fields().u8(1).u16(0xFFFF)).status(), 0);
  EXPECT_EQ(mobexpc::get(pc, "m-obex/calendar/load", Fields().u8(1).u16(1)).status(), 1);
  EXPECT_EQ(mobexpc::get(pc, "m-obex/group/load", Fields().u16(0)).status(), 2);
  // The first group batch took 30 of the 40 groups, so the continuation brings the last 10 and
  // ends with status 0.
  Reply more = mobexpc::get(pc, "m-obex/group/load", Fields().u16(0xFFFF));
  EXPECT_EQ(more.status(), 0);
  EXPECT_EQ(mobexpc::records(more.body).size(), 10u);

  Reply accounts = mobexpc::get(pc, "m-obex/account/count");
  EXPECT_EQ(accounts.u32(4), 4u);
  mobexpc::Listing a = mobexpc::walk(pc, "m-obex/account/load", {});
  ASSERT_EQ(a.records.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.records[i].first, i + 1);
}

TEST_F(MObexSystem, RecordCrossingTheByteBoundStartsTheNextBatch) {
  // Each card is 13 + 2 + 800 + 2 + 9 = 826 bytes, and 834 with the 8 bytes in front of it. Ninety
  // of them stay below the limit of 100 records, so it must be the byte bound that ends the first
  // batch.
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<90) "
       "INSERT INTO items SELECT 'contact', i, 'BEGIN:VCARD' || char(13,10) || 'N:' || printf('%0800d', i) || char(13,10) || 'END:VCARD' FROM n;");
  start_all();
  Reply first = mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(0));
  auto r1 = mobexpc::records(first.body);
  ASSERT_FALSE(r1.empty());
  // The bound is 0xEFFF, 61439 bytes. 73 records take 60882 and the 74th brings the batch to
  // 61716, which is over.
  EXPECT_GT(first.body.size(), 0xEFFFu);
  // Taking off the last record, its text and its 8 bytes, brings the batch back within the bound.
  // The record that crosses the bound is thus still sent whole, and only then does the batch end.
  EXPECT_LE(first.body.size() - 8 - r1.back().second.size(), 0xEFFFu);
  EXPECT_EQ(first.status(), 2);
  auto r2 = mobexpc::records(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(1)).body);
  ASSERT_FALSE(r2.empty());
  // The second batch takes up at the very next index, and together the two hold all 90, so no
  // record is lost or sent twice at the boundary.
  EXPECT_EQ(r2.front().first, r1.back().first + 1);
  EXPECT_EQ(r1.size() + r2.size(), 90u);
}

// Covers the listing of changes and the stored sync anchor, which is given out only while fewer
// than 300 deletions are recorded. The seeds stop one short of that limit.
TEST_F(MObexSystem, SyncLoadAndGetId) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
       "INSERT INTO items SELECT 'contact', i, 'BEGIN:VCARD' || char(13,10) || 'N:S' || i || char(13,10) || 'END:VCARD' FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
       "INSERT INTO changes SELECT 'contact', i, 0 FROM n;");
  // 299 deletions recorded: 200 contacts, 99 groups.
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
       "INSERT INTO changes SELECT 'contact', 1000 + i, 2 FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<99) "
       "INSERT INTO changes SELECT 'group', 1000 + i, 2 FROM n;");
  seed("INSERT INTO syncids VALUES(1, 'PC-ANCHOR');");
  start_all();

  // In the last field 0x0100 opens the listing and 0x01FF closes it. The first batch holds 100 of
  // the 120 changed contacts, so the listing is still open when the close arrives.
  Reply start = mobexpc::get(pc, "m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(0).u16(0x0100));
  EXPECT_EQ(start.status(), 2);
  EXPECT_EQ(mobexpc::records(start.body).size(), 100u);
  Reply stop = mobexpc::get(pc, "m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(0).u16(0x01FF));
  EXPECT_EQ(stop.status(), 0);
  EXPECT_TRUE(stop.body.empty());
  // With selector 2 the reply is a bare success that has neither status nor body. That differs
  // from a refusal, which carries status 1.
  Reply sim = mobexpc::get(pc, "m-obex/contacts/sync/load", Fields().u8(2).u8(1).u8(0).u16(0));
  EXPECT_EQ(sim.code, 0xA0);
  EXPECT_TRUE(sim.body.empty() && sim.params.empty());

  Reply at299 = mobexpc::get(pc, "m-obex/contacts/sync/getid", Fields().u8(1));
  // The first byte is 1 when the anchor is valid, and the anchor follows it. The \x01 escape ends
  // here because P is not a hex digit; an anchor starting with a digit or with A to F would be
  // swallowed by the escape, and the literal would have to be split.
  EXPECT_EQ(at299.body_text(), "\x01PC-ANCHOR");
  EXPECT_EQ(requests_of("403"), 0u);
  // One more deletion: 300.
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/delete", Fields().u8(1).u32(5)).status(), 0);
  // 200 + 99 + 1 deletions reach the limit. The leading byte turns to 0 and request 403 goes out,
  // once, where at 299 it was not sent at all.
  Reply at300 = mobexpc::get(pc, "m-obex/contacts/sync/getid", Fields().u8(1));
  ASSERT_FALSE(at300.body.empty());
  EXPECT_EQ(at300.body[0], 0);
  EXPECT_EQ(requests_of("403"), 1u);
}

TEST_F(MObexSystem, DispatchCaseUnknownTypesAbortAndDisconnect) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150) "
       "INSERT INTO items SELECT 'contact', i, 'BEGIN:VCARD' || char(13,10) || 'N:D' || i || char(13,10) || 'END:VCARD' FROM n;");
  start_all();
  // The Type is matched without regard to case. The card is kept and makes 151 contacts, a total
  // the later listing and count depend on.
  Reply upper = mobexpc::put(pc, "M-OBEX/CONTACTS/CREATE", Fields().u8(1), Fields().text(vcard("Upper")));
  EXPECT_EQ(upper.status(), 0);
  EXPECT_EQ(data_of("contact", upper.u32(0)), vcard("Upper"));

  // An unknown Type is answered with success and nothing else, so a client can tell it from a
  // completed request only by the absent status.
  Reply unknown = mobexpc::put(pc, "m-obex/contacts/rename", Fields().u8(1), Fields().text("x"));
  EXPECT_EQ(unknown.code, 0xA0);
  EXPECT_TRUE(unknown.params.empty() && unknown.body.empty());

  // ABORT leaves the contacts listing open.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  Bytes aborted = pc.abort();
  EXPECT_FALSE(aborted.empty());
  // The phone answers ABORT before its clean-up has run; a request sent at once would
  // race it (its App-Parameters are reset with the aborted operation's).
  ASSERT_TRUE(wait_log(tree, "smldsMObexHandlerAbout"));
  // The first batch took 100 of the 151 contacts, so batch 1 carries the other 51. It is accepted
  // only because the ABORT left the listing open.
  Reply next = mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(1));
  EXPECT_EQ(next.status(), 0);
  EXPECT_EQ(mobexpc::records(next.body).size(), 51u);

  // DISCONNECT after a contacts load resets it.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  reconnect();
  // After a DISCONNECT the same request is refused with status 1: no listing is open, and a new
  // one has to begin at batch 0.
  EXPECT_EQ(mobexpc::get(pc, "m-obex/contacts/load", Fields().u8(1).u16(1)).status(), 1);

  // A session whose operation had no Type: DISCONNECT leaves the adapters open, and the
  // next session works.
  reconnect();
  // Cleared after the reconnect, so that the two log checks below see only the request without a
  // Type and the disconnect that follows it.
  tree.clear_log();
  pc.put(obexpkt::Request{});
  disconnect();
  EXPECT_FALSE(tree.log_contains("smldsMObexHandlerPut"));
  EXPECT_FALSE(tree.log_contains("smldsMObexHandlerDBEnd"));
  // disconnect() leaves the PC without a session, unlike reconnect(), so one has to be opened
  // before the next request. The count of 151 then shows that the data is still reachable.
  session();
  Reply count = mobexpc::get(pc, "m-obex/contacts/count", Fields().u8(1));
  EXPECT_EQ(count.status(), 0);
  EXPECT_EQ(count.u32(4), 151u);
}

// Backs up contacts and groups, empties both stores behind the daemon's back, restores from what
// the PC received and compares with the texts taken at the start. The requests follow the order of
// a real session: ready, loads, finish, then start, ready, saves, finish.
TEST_F(MObexSystem, BackupAndRestoreRoundTrip) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
       "INSERT INTO items SELECT 'contact', i, 'BEGIN:VCARD' || char(13,10) || 'N:R' || i || char(13,10) || 'END:VCARD' FROM n;");
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5) "
       "INSERT INTO items SELECT 'group', i, 'BEGIN:VCARD' || char(13,10) || 'N:Group ' || i || char(13,10) || 'END:VCARD' FROM n;");
  start_all();
  std::vector<std::string> contacts_before = texts_of("contact"), groups_before = texts_of("group");

  Reply ready = mobexpc::put(pc, "m-obex/system/backup/ready", {}, Fields().u32(5));
  EXPECT_EQ(ready.status(), 0);
  std::vector<mobexpc::Item> items;
  ASSERT_TRUE(mobexpc::parse_item_list(ready.body, &items));
  // One item per store: contacts (counts are reported up to 99), groups, calendar, notes.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, 1u);
  // The 120 contacts are reported as 99. The restore below therefore takes its numbers from the
  // records actually loaded and not from this count.
  EXPECT_EQ(items[0].count, 99u);
  EXPECT_EQ(items[1].kind, 2u);
  EXPECT_EQ(items[1].count, 5u);
  EXPECT_EQ(items[0].words[2], 1u);

  mobexpc::Listing backup_contacts = mobexpc::walk(pc, "m-obex/system/backup/contacts/load", Fields().u8(1));
  mobexpc::Listing backup_groups = mobexpc::walk(pc, "m-obex/system/backup/contacts/group/load", {});
  ASSERT_EQ(backup_contacts.records.size(), 120u);
  ASSERT_EQ(backup_groups.records.size(), 5u);
  for (const char *code : {"073", "074", "153", "154"}) EXPECT_GE(requests_of(code), 1u) << code;
  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/backup/finish").status(), 0);

  // The rows are removed directly in the database, so the final comparison can succeed only
  // through the restore requests.
  sql("DELETE FROM items WHERE kind IN ('contact','group')");
  ASSERT_EQ(rows("contact") + rows("group"), 0);

  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/restore/start").status(), 0);
  Reply restore_ready = mobexpc::put(pc, "m-obex/system/restore/ready", {}, mobexpc::item_list(items));
  EXPECT_EQ(restore_ready.status(), 0);
  // The phone answers with the same item list it was sent, byte for byte.
  EXPECT_EQ(restore_ready.body, mobexpc::item_list(items));

  // Groups are saved as a count and then, for each group, its number, the length of its text and
  // the text. "N:Group 1" makes a card of 33 bytes and so an entry of 41.
  Fields groups;
  groups.u32(static_cast<uint32_t>(backup_groups.records.size()));
  for (const auto &[id, text] : backup_groups.records)
    groups.u32(id).u32(static_cast<uint32_t>(text.size())).text(text);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/restore/contacts/group/save", {}, groups).status(), 0);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/restore/contacts/ready", {}, Fields().u32(120)).status(), 0);

  // The 120 contacts go in requests of 50, 50 and 20. Here the numbers come first and the cards
  // are joined after them without lengths, as in batch_create, so the cards are gathered in a
  // string of their own and appended last.
  for (size_t from = 0; from < backup_contacts.records.size(); from += 50) {
    size_t n = std::min<size_t>(50, backup_contacts.records.size() - from);
    Fields body;
    body.u32(static_cast<uint32_t>(n));
    std::string cards;
    for (size_t i = from; i < from + n; ++i) {
      body.u32(backup_contacts.records[i].first);
      cards += backup_contacts.records[i].second;
    }
    Reply saved = mobexpc::put(pc, "m-obex/system/restore/contacts/save", Fields().u8(1), body.text(cards));
    EXPECT_EQ(saved.status(), 0);
    EXPECT_EQ(saved.u32(0), n);
    // Each reply is the count and 8 bytes per card: 404 bytes for 50 cards and 164 for the last
    // 20.
    EXPECT_EQ(saved.body.size(), 4 + 8 * n);
  }
  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/restore/contacts/finish").status(), 0);
  Reply finish = mobexpc::put(pc, "m-obex/system/restore/finish");
  EXPECT_EQ(finish.status(), 0);
  ASSERT_TRUE(mobexpc::parse_item_list(finish.body, &items));

  // Only the texts are compared, so the restored rows may have other indexes than before.
  EXPECT_EQ(texts_of("contact"), contacts_before);
  EXPECT_EQ(texts_of("group"), groups_before);
}

TEST_F(MObexSystem, BackupFolderModesFollowNoLinkAndNothingIsExecuted) {
  // The standard library and the system calls need the tree's root in front of the path, while
  // write_file takes the path as seen from inside the tree.
  std::string br = tree.root() + "/data/_OrvaneBnR_/BR";
  std::filesystem::create_directories(br + "/photos");
  tree.write_file("/data/_OrvaneBnR_/BR/contacts.dat", "c");
  tree.write_file("/outside/target", "t");
  ::chmod(br.c_str(), 0770);
  ::chmod((tree.root() + "/data/_OrvaneBnR_").c_str(), 0770);
  ::chmod((br + "/contacts.dat").c_str(), 0600);
  ::chmod((br + "/photos").c_str(), 0700);
  ::chmod((tree.root() + "/outside/target").c_str(), 0604);
  // This is asserted because without the link the check on the outside file at the end would pass
  // without testing anything.
  ASSERT_EQ(::symlink((tree.root() + "/outside/target").c_str(), (br + "/link").c_str()), 0);

  // The steps are run one by one so that the daemon can be started under strace. With -f its
  // children are traced as well, so a program started from a forked process would also be counted.
  start_java();
  start_daemon({"/usr/bin/strace", "-f", "-e", "trace=execve", "-o", tree.root() + "/strace.txt"});
  session();
  EXPECT_EQ(mobexpc::put(pc, "m-obex/system/backup/ready", {}, Fields().u32(1)).status(), 0);

  struct stat st {};
  ASSERT_EQ(::stat((br + "/contacts.dat").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. Backup makes files 0660 and
  // directories 0770, whatever they were before.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(::stat((br + "/photos").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  // The link's target is examined through its own path. Its mode is still 0604, so the change of
  // modes did not go through the link.
  ASSERT_EQ(::stat((tree.root() + "/outside/target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  std::string trace = read_file_abs(tree.root() + "/strace.txt");
  EXPECT_EQ(count_of(trace, "execve("), 1u) << trace;  // the daemon's own start only
}

// Checks the answers to the security requests, the limit on password attempts and that none of the
// seeded values reaches the log.
TEST_F(MObexSystem, SecurityItems) {
  seed("INSERT INTO security VALUES('privacy_flags', '16401'), ('password', 'Pw0rdX9'), ('cert_key', '86421357');");
  start_all();
  Reply lock = mobexpc::get(pc, "m-obex/security/privacylock");
  EXPECT_EQ(lock.body, (Bytes{0x00, 0x05}));
  EXPECT_EQ(lock.status(), 0);
  Reply key = mobexpc::get(pc, "m-obex/security/certkey");
  EXPECT_EQ(key.u32(0), 86421357u);
  EXPECT_EQ(key.status(), 0);
  // The confirmation is the second byte of the parameters: 1 when the value matches the stored
  // one, 0 when it is refused.
  EXPECT_EQ(mobexpc::put(pc, "m-obex/security/confirmcertkey", {}, Fields().u32(86421357)).params,
            (Bytes{0, 1}));
  Reply fdn = mobexpc::get(pc, "m-obex/security/fdnmode");
  EXPECT_EQ(fdn.body, (Bytes{0}));
  EXPECT_EQ(fdn.status(), 0);

  EXPECT_EQ(mobexpc::put(pc, "m-obex/security/auth_pass", {}, Fields().text("Pw0rdX9")).params, (Bytes{0, 1}));
  // One right and four wrong attempts make five. The sixth is refused although its password is
  // right, and request 055 stays at five, so it is turned down without asking the service. The
  // right attempt at the start counts towards the limit as well.
  for (int i = 0; i < 4; ++i) mobexpc::put(pc, "m-obex/security/auth_pass", {}, Fields().text("wrong"));
  Reply sixth = mobexpc::put(pc, "m-obex/security/auth_pass", {}, Fields().text("Pw0rdX9"));
  EXPECT_EQ(sixth.params, (Bytes{0, 0}));
  EXPECT_EQ(requests_of("055"), 5u);

  std::string log = tree.log();
  for (const char *secret : {"Pw0rdX9", "86421357", "16401"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(MObexSystem, DeleteAllAndRefusedRequests) {
  seed("INSERT INTO items VALUES('contact', 1, 'a'), ('contact', 2, 'b'), ('contact', 7, 'c'), "
       "('calendar', 3, 'e'), ('calendar', 4, 'f'), ('note', 1, 'm'), ('note', 9, 'n');");
  seed("INSERT INTO sms(id, box, text) VALUES(1, 1, 'hello');");
  start_all();
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/deleteall", Fields().u8(1)).status(), 0);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/calendar/deleteall", Fields().u8(1)).status(), 0);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/calendar/deleteall", Fields().u8(8)).status(), 0);
  EXPECT_EQ(rows("contact") + rows("calendar") + rows("note"), 0);
  // Deleting all is done one stored index at a time: three contacts, two calendar entries and two
  // notes give just as many requests. The gaps in the seeded indexes check that the stored ones
  // are used and not a running number.
  EXPECT_EQ(requests_of("042"), 3u);
  EXPECT_EQ(requests_of("045"), 2u);
  EXPECT_EQ(requests_of("051"), 2u);

  // The fields here have a 16-bit id and a 16-bit length, unlike the 32-bit field headers of the
  // other SMS tests. The request is answered with success, but the message stays and no delete
  // request, 026, goes out.
  Reply set_read = mobexpc::put(pc, "m-obex/sms/set_read", {},
                                Fields().u16(0x0202).u16(4).u32(1).u16(0x0201).u16(4).u32(501));
  EXPECT_EQ(set_read.code, 0xA0);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sms"), "1");
  EXPECT_EQ(requests_of("026"), 0u);

  // Only 8 bytes follow a count of 0xFFFFFFFF. In 32-bit arithmetic 4 + 4 * count wraps to 0 and
  // would pass a simple length check. The request has to be refused before 058 is sent.
  Reply overflow = mobexpc::put(pc, "m-obex/contacts/batch_create", Fields().u8(1),
                                Fields().u32(0xFFFFFFFF).u32(1).u32(2));
  EXPECT_EQ(overflow.status(), 1);
  EXPECT_EQ(requests_of("058"), 0u);

  // The entry announces 4000 bytes of text but carries only the 44 of the card. It is refused as a
  // whole and nothing is handed to the service.
  Reply past = mobexpc::put(pc, "m-obex/system/restore/contacts/group/save", {},
                            Fields().u32(1).u32(1).u32(4000).text(vcard("short")));
  EXPECT_EQ(past.status(), 1);
  EXPECT_EQ(requests_of("178"), 0u);

  // The kind is one the backup itself reports, so what sets this list apart from the accepted one
  // of four items is its length.
  std::vector<mobexpc::Item> twenty(20);
  for (auto &i : twenty) i.kind = 1;
  Reply many = mobexpc::put(pc, "m-obex/system/restore/ready", {}, mobexpc::item_list(twenty));
  EXPECT_EQ(many.status(), 1);
  EXPECT_EQ(requests_of("173"), 0u);
}

TEST_F(MObexSystem, DataServiceFailuresChangeNothing) {
  // sql_card keeps the line breaks, so the row equals vcard("Kept") exactly and any change to it
  // shows in the comparisons below.
  seed("INSERT INTO items VALUES('contact', 1, " + sql_card(vcard("Kept")) + ");");
  start_all({"--fault", "drop", "--fault-codes", "40,41,42"});
  // The service drops the request and closes: the exchange ends without a status line,
  // a failure of the adapter (result 2).
  Reply create = mobexpc::put(pc, "m-obex/contacts/create", Fields().u8(1), Fields().text(vcard("New")));
  EXPECT_EQ(create.status(), 7);
  Reply write = mobexpc::put(pc, "m-obex/contacts/write", Fields().u8(1).u32(1), Fields().text(vcard("Changed")));
  EXPECT_EQ(write.status(), 7);
  Reply del = mobexpc::put(pc, "m-obex/contacts/delete", Fields().u8(1).u32(1));
  // The same failure has its own status for each operation: 7 for create and write, 3 for delete.
  EXPECT_EQ(del.status(), 3);
  EXPECT_EQ(rows("contact"), 1);
  EXPECT_EQ(data_of("contact", 1), vcard("Kept"));

  // The service gone: the exchange itself fails, status 1, nothing changes.
  java.signal(SIGKILL);
  java.wait_exit();
  mobexpc::get(pc, "m-obex/contacts/count", Fields().u8(1));  // meets the closed connection
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/create", Fields().u8(1), Fields().text(vcard("N"))).status(), 1);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/write", Fields().u8(1).u32(1), Fields().text(vcard("W"))).status(), 1);
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/delete", Fields().u8(1).u32(1)).status(), 1);
  EXPECT_EQ(rows("contact"), 1);
  EXPECT_EQ(data_of("contact", 1), vcard("Kept"));
}

// The end bytes (0x7F04) of an SMS listing object, in order.
std::vector<int> end_bytes(const Bytes &body) {
  std::vector<int> out;
  // The end byte follows the field header 81 02 7F 04. The header is looked for at every offset
  // without following field lengths, so seeded texts must not contain these four bytes. A body
  // shorter than five bytes gives an empty result.
  for (size_t i = 0; i + 5 <= body.size(); ++i)
    if (body[i] == 0x81 && body[i + 1] == 0x02 && body[i + 2] == 0x7F && body[i + 3] == 0x04)
      out.push_back(body[i + 4]);
  return out;
}

// How many listing records (end bytes) each reply packet of one GET carried.
std::vector<size_t> records_per_reply(const std::vector<Bytes> &replies) {
  std::vector<size_t> out;
  for (const Bytes &p : replies) {
    size_t n = end_bytes(obexpkt::parse_response(p).body).size();
    // Replies without an end byte are left out, so a closing packet with no records adds no 0 to
    // the list. A field split over two packets would not be seen, as each packet is parsed alone.
    if (n) out.push_back(n);
  }
  return out;
}

// One GET brings the whole SMS listing over several packets, with no batch numbers from the PC.
// The message commands that follow use the same seeded inbox.
TEST_F(MObexSystem, SmsListingInOneGetAndCommands) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
       "INSERT INTO sms(id, box, text, number, address, time) SELECT i, 1, 'msg ' || i, '0', '+358', i FROM n;");
  start_all();
  obexpkt::Request load;
  load.type = "m-obex/sms/load";
  // 0x8108 heads a field with a 32-bit value and 0x0202 is its id, here the location. Location 1
  // is the box of the seeded messages.
  load.body = Fields().u32(0x81080202).u32(1);
  Bytes object;
  std::vector<Bytes> responses = pc.get(load, &object);
  ASSERT_FALSE(responses.empty());
  EXPECT_EQ(responses.back()[0], 0xA0);
  std::vector<int> ends = end_bytes(object);
  ASSERT_EQ(ends.size(), 250u);
  // An end byte of 2 says that another record follows and 3 that this was the last. Record 100
  // closes the first reply and still has 2, so the end of a reply is not the end of the listing.
  EXPECT_EQ(ends[99], 2);
  EXPECT_EQ(ends[249], 3);
  size_t continues = 0;
  for (const Bytes &r : responses) continues += !r.empty() && r[0] == 0x90;
  EXPECT_GE(continues, 2u);

  // Delete removes the row; set_read leaves it.
  Bytes loc_id = Fields().u32(0x81080202).u32(1).u32(0x81080201).u32(7);
  EXPECT_TRUE(mobexpc::put(pc, "m-obex/sms/set_read", {}, loc_id).params.empty());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sms WHERE id=7"), "1");
  Reply del = mobexpc::put(pc, "m-obex/sms/delete", {}, loc_id);
  EXPECT_TRUE(del.params.empty());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sms WHERE id=7"), "0");
  // The single 026 belongs to the delete, which shows that set_read sent none.
  EXPECT_EQ(requests_of("026"), 1u);

  // A stored message (ids from 500) goes out as request 27 with id - 500.
  std::string text = "hello";
  // The first length counts the two bytes in front of the text, the text and its closing zero: 2 +
  // 5 + 1 = 8 for "hello".
  Reply sent = mobexpc::put(pc, "m-obex/sms/send", {},
                            Fields().u32(0x81080202).u32(8).u32(0x81080201).u32(503)
                                .u32(0x81010221).u32(static_cast<uint32_t>(text.size() + 3)).u16(2).text(text).u8(0)
                                .u32(0x81010206).u32(7).u16(2).text("+4412").u8(0));
  // A completed send is answered "ERROR:0", so the word alone does not mean failure. In the
  // request, 027 is followed by 503 - 500 = 3, the number and the text.
  EXPECT_EQ(sent.params_text(), "ERROR:0");
  EXPECT_EQ(requests_of("0273+4412hello"), 1u);
}

TEST_F(MObexSystem, MmsListingReadAndWrite) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<7) "
       "INSERT INTO mms(id, box, data, header) SELECT i, 'inbox', randomblob(10), 'subject ' || i FROM n;");
  seed("INSERT INTO mms(id, box, data) VALUES(100, 'sent', randomblob(25000)), (101, 'sent', randomblob(10248));");
  start_all();
  obexpkt::Request list;
  list.type = "m-obex/mms/hdrlist";
  list.body = Fields().u32(0x81080202).u32(1);
  Bytes object;
  std::vector<Bytes> replies = pc.get(list, &object);
  // pc.get gives plain bytes; putting them into a Reply makes its u32 reader usable on them.
  Reply r;
  r.body = object;
  EXPECT_EQ(r.u32(0), 0x81080217u);
  EXPECT_EQ(r.u32(4), 7u);
  std::vector<int> ends = end_bytes(object);
  EXPECT_EQ(ends, (std::vector<int>{2, 2, 2, 2, 2, 2, 3}));
  // Five headers a reply: 5, then 2.
  EXPECT_EQ(records_per_reply(replies), (std::vector<size_t>{5, 2}));

  for (uint32_t id : {100u, 101u}) {
    obexpkt::Request read;
    read.type = "m-obex/mms/msgread";
    read.body = Fields().u32(0x81080202).u32(8).u32(0x81080201).u32(id);
    Bytes got;
    std::vector<Bytes> responses = pc.get(read, &got);
    ASSERT_FALSE(responses.empty());
    // The first packet already states the length of the whole object, the data and the 8 bytes of
    // its field header: 25008 for the message of 25000 bytes.
    obexpkt::Response first = obexpkt::parse_response(responses.front());
    std::string blob = sql("SELECT hex(data) FROM mms WHERE id=" + std::to_string(id));
    ASSERT_GE(got.size(), 8u);
    Reply g;
    g.body = got;
    EXPECT_EQ(g.u32(0), 0x81000215u);
    // hex() gives two characters for each byte, so half its length is the size of the message.
    EXPECT_EQ(g.u32(4), blob.size() / 2);
    EXPECT_EQ(first.total, blob.size() / 2 + 8);
    std::string hex;
    char t[3];
    for (size_t i = 8; i < got.size(); ++i) {
      // The digits are upper case to match those of sqlite's hex(). The buffer holds two digits
      // and the closing zero.
      std::snprintf(t, sizeof(t), "%02X", got[i]);
      hex += t;
    }
    EXPECT_EQ(hex, blob) << id;
  }

  std::string bytes(3000, 'm');
  // Location 4 stores into drafts. The reply is one 8-byte field whose fourth byte, 0x01, is the
  // low byte of the id 0x0201, and the service gets box and size in a single request.
  Reply w = mobexpc::put(pc, "m-obex/mms/msgwrite", {},
                         Fields().u32(0x81080202).u32(4).u32(0x81080201).u32(0).u32(0x81000215).u32(3000).text(bytes));
  ASSERT_EQ(w.params.size(), 8u);
  EXPECT_EQ(w.params[3], 0x01);
  EXPECT_EQ(requests_of("034drafts3000"), 1u);
  EXPECT_EQ(sql("SELECT length(data) FROM mms WHERE box='drafts'"), "3000");
}

// The values of every u32 field with this id in a reply, in order.
std::vector<uint32_t> u32_fields(const Bytes &b, uint16_t id) {
  std::vector<uint32_t> out;
  // Each match is eight bytes: 81 08, the id and the value, high byte first. For id 0x021E the
  // bytes 81 08 02 1E 00 00 00 FA give 250. As in end_bytes, the search tries every offset and
  // ignores field lengths.
  for (size_t i = 0; i + 8 <= b.size(); ++i)
    if (b[i] == 0x81 && b[i + 1] == 0x08 && b[i + 2] == (id >> 8) && b[i + 3] == (id & 0xFF))
      out.push_back(uint32_t(b[i + 4]) << 24 | uint32_t(b[i + 5]) << 16 | uint32_t(b[i + 6]) << 8 | b[i + 7]);
  return out;
}

// Checks the SMS counts and information, sending again, and above all that an open listing belongs
// to the session and not to the location named in a request.
TEST_F(MObexSystem, SmsCountsInfoSentAndListingState) {
  seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
       "INSERT INTO sms(id, box, text, number, address, time) SELECT i, 1, 'in ' || i, '0', '+358', i FROM n;");
  seed("INSERT INTO sms(id, box, text, number, address, time) VALUES(300, 2, 'sent one', '+4470', '', 5);");
  start_all();

  // Per reply of the one GET: 100, 100, then 50 records.
  obexpkt::Request load;
  load.type = "m-obex/sms/load";
  load.body = Fields().u32(0x81080202).u32(1);
  std::vector<Bytes> responses = pc.get(load, nullptr);
  EXPECT_EQ(records_per_reply(responses), (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(responses.back()[0], 0xA0);

  // Counts: location 16 holds nothing and may hold 1000; the inbox its 250.
  Reply none = mobexpc::get(pc, "m-obex/sms/count", {}, Fields().u32(0x81080202).u32(16));
  EXPECT_EQ(u32_fields(none.body, 0x021E), (std::vector<uint32_t>{0}));
  EXPECT_EQ(u32_fields(none.body, 0x0220), (std::vector<uint32_t>{1000}));
  Reply inbox = mobexpc::get(pc, "m-obex/sms/count", {}, Fields().u32(0x81080202).u32(1));
  EXPECT_EQ(u32_fields(inbox.body, 0x021E), (std::vector<uint32_t>{250}));
  EXPECT_EQ(u32_fields(inbox.body, 0x021F).size(), 1u);

  // Information: six byte fields, 0x0107 first.
  Reply info = mobexpc::get(pc, "m-obex/sms/info");
  // Each field is a 4-byte header and one byte of value, so six take 30 bytes, and the first two
  // values are at 4 and 9.
  ASSERT_EQ(info.body.size(), 30u);
  EXPECT_EQ(info.u32(0), 0x81020107u);
  EXPECT_EQ(info.body[4], 2);
  EXPECT_EQ(info.body[9], 10);

  // A message the phone does not hold: the failed request is "ERROR:1" and nothing goes.
  Reply missing = mobexpc::put(pc, "m-obex/sms/delete", {},
                               Fields().u32(0x81080202).u32(1).u32(0x81080201).u32(260));
  EXPECT_EQ(missing.params_text(), "ERROR:1");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sms"), "251");

  // send_again of a stored message sends it once more; get_sent names the last one sent.
  size_t sends = requests_of("027");
  Reply again = mobexpc::put(pc, "m-obex/sms/send_again", {},
                             Fields().u32(0x81080202).u32(8).u32(0x81080201).u32(300));
  EXPECT_TRUE(again.params.empty()) << again.params_text();
  EXPECT_EQ(requests_of("027"), sends + 1);
  Reply sent = mobexpc::get(pc, "m-obex/sms/get_sent");
  EXPECT_EQ(requests_of("028"), 1u);
  EXPECT_EQ(u32_fields(sent.body, 0x0201).size(), 1u) << obexpkt::hex(sent.body);

  // An ABORT closes an open listing: the next load starts at the first record again.
  auto first_ids = [&](const Bytes &packet) { return u32_fields(obexpkt::parse_response(packet).body, 0x0201); };
  // The request is sent by hand because pc.get would run to the last packet. This way one packet
  // is read and the listing stays open after 100 records, ready for the ABORT.
  ASSERT_TRUE(pc.send_raw(obexpkt::get(load, true)));
  Bytes first = pc.read_packet();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 0x90);
  std::vector<uint32_t> opening = first_ids(first);
  ASSERT_EQ(opening.size(), 100u);
  Bytes aborted = pc.abort();
  ASSERT_FALSE(aborted.empty());
  EXPECT_EQ(aborted[0], 0xA0);
  ASSERT_TRUE(pc.send_raw(obexpkt::get(load, true)));
  Bytes restarted = pc.read_packet();
  std::vector<uint32_t> again_ids = first_ids(restarted);
  ASSERT_EQ(again_ids.size(), 100u);
  EXPECT_EQ(again_ids.front(), opening.front());

  // A GET for another location while that listing is open goes on with the open one.
  obexpkt::Request sent_box = load;
  sent_box.body = Fields().u32(0x81080202).u32(8);
  Bytes rest;
  pc.get(sent_box, &rest);
  std::vector<uint32_t> rest_ids = u32_fields(rest, 0x0201);
  ASSERT_EQ(rest_ids.size(), 150u);
  EXPECT_GT(rest_ids.front(), again_ids.back());
  EXPECT_EQ(end_bytes(rest).back(), 3);
}

TEST_F(MObexSystem, MmsEmptyBoxRereadSendAbortAndTransferControl) {
  seed("INSERT INTO mms(id, box, data) VALUES(100, 'sent', randomblob(12000));");
  start_all();
  // An empty box: the count tag with 0.
  obexpkt::Request list;
  list.type = "m-obex/mms/hdrlist";
  list.body = Fields().u32(0x81080202).u32(4);
  Bytes object;
  pc.get(list, &object);
  Reply empty;
  empty.body = object;
  // The body is the count field and nothing more, so an empty box has no record and no end byte.
  // The one seeded message is in sent, which is location 8.
  ASSERT_EQ(object.size(), 8u);
  EXPECT_EQ(empty.u32(0), 0x81080217u);
  EXPECT_EQ(empty.u32(4), 0u);

  // Two reads of one message give the same whole message: the second starts afresh.
  obexpkt::Request read;
  read.type = "m-obex/mms/msgread";
  read.body = Fields().u32(0x81080202).u32(8).u32(0x81080201).u32(100);
  Bytes one, two;
  pc.get(read, &one);
  pc.get(read, &two);
  EXPECT_EQ(one.size(), 12008u);
  EXPECT_EQ(one, two);

  // A new message sent at once (id 0xFFFFFFFF): one write request with all its bytes, then the send.
  std::string bytes(2000, 's');
  // Location 2 is the outbox. The message is stored there first and then sent, so the row remains
  // with its 2000 bytes.
  Reply sent = mobexpc::put(pc, "m-obex/mms/msgsend", {},
                            Fields().u32(0x81080202).u32(2).u32(0x81080201).u32(0xFFFFFFFF)
                                .u32(0x81000215).u32(2000).text(bytes));
  EXPECT_EQ(requests_of("034outbox2000"), 1u);
  EXPECT_EQ(requests_of("037"), 1u);
  EXPECT_EQ(u32_fields(sent.params, 0x0201).size(), 1u);
  EXPECT_EQ(sql("SELECT length(data) FROM mms WHERE box='outbox'"), "2000");

  // An ABORT during a write: the next write starts from its own first byte.
  obexpkt::Request w;
  w.type = "m-obex/mms/msgwrite";
  // The header announces 5000 bytes but only 1000 follow, and neither the body nor the PUT is
  // marked as ended. The phone answers 0x90 and waits for more, so the ABORT falls in the middle
  // of the write.
  Bytes head = Fields().u32(0x81080202).u32(4).u32(0x81080201).u32(0).u32(0x81000215).u32(5000);
  w.body = head;
  w.body.insert(w.body.end(), 1000, 'x');
  w.end_of_body = false;
  ASSERT_TRUE(pc.send_raw(obexpkt::put(w, false)));
  Bytes cont = pc.read_packet();
  ASSERT_FALSE(cont.empty());
  EXPECT_EQ(cont[0], 0x90);
  ASSERT_FALSE(pc.abort().empty());
  std::string fresh(1500, 'y');
  Reply written = mobexpc::put(pc, "m-obex/mms/msgwrite", {},
                               Fields().u32(0x81080202).u32(4).u32(0x81080201).u32(0)
                                   .u32(0x81000215).u32(1500).text(fresh));
  EXPECT_EQ(u32_fields(written.params, 0x0201).size(), 1u) << tree.log();
  EXPECT_EQ(requests_of("034drafts1500"), 1u);
  // 79 is the code of y and 78 that of x. Starting with 7979, the stored message has none of the
  // aborted bytes in front, and the single row shows that the aborted write stored nothing.
  EXPECT_EQ(sql("SELECT hex(data) FROM mms WHERE box='drafts'").substr(0, 4), "7979");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM mms WHERE box='drafts'"), "1");

  // Transfer control: operation 7 asks the phone and answers the state; any other is ignored.
  Reply ctrl = mobexpc::put(pc, "m-obex/mms/transctrl", {}, Fields().u32(0x81087F01).u32(7).u32(0x81087F05).u32(1));
  EXPECT_EQ(requests_of("039"), 1u);
  EXPECT_EQ(u32_fields(ctrl.params, 0x7F02), (std::vector<uint32_t>{0}));
  // Operation 3 gets an empty answer, and the count of 039 stays at the one from operation 7.
  Reply other = mobexpc::put(pc, "m-obex/mms/transctrl", {}, Fields().u32(0x81087F01).u32(3).u32(0x81087F05).u32(1));
  EXPECT_TRUE(other.params.empty());
  EXPECT_EQ(requests_of("039"), 1u);
}

}  // namespace
