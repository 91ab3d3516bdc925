// m-obex PIM handlers over the real PIM adapter and the in-process data service.
#include <set>

#include "mobex_fixture.h"

using namespace mobextest;

namespace {

std::string vcal(const std::string &summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR";
}

// Returns a reference into the live service, so a map taken before a request shows what that
// request changed. Any name not listed, "contact" among them, gives the contacts map.
std::map<int, std::string> &store_of(mobexfake::Service &s, const std::string &which) {
  if (which == "sim") return s.sim;
  if (which == "group") return s.groups;
  if (which == "calendar") return s.calendar;
  if (which == "memo") return s.notes;
  return s.contacts;
}

// The store and the prefix are separate because two stores can share one request path: sim goes
// through contacts and memo through calendar, told apart only by the select byte.
struct CrudCase {
  const char *store;
  const char *prefix;  // m-obex/<prefix>/...
  Bytes select;        // storage or calendar type before the index; empty for groups
  std::string text1, text2;
};

class MObexCrud : public MObexTest, public ::testing::WithParamInterface<CrudCase> {};

// Runs one entry through its whole life. The index answered by create addresses the later read,
// write and delete, so a wrong index fails all of them.
TEST_P(MObexCrud, CreateReadWriteDelete) {
  const CrudCase &c = GetParam();
  std::string p = std::string("m-obex/") + c.prefix;
  auto &store = store_of(svc(), c.store);

  Answer created = put((p + "/create").c_str(), c.select, Fields().text(c.text1));
  ASSERT_EQ(created.status(), 0);
  ASSERT_EQ(created.body.size(), 4u);
  uint32_t index = created.u32(0);
  // The count has to come before the lookup below, because operator[] on a map would insert an
  // empty entry for a missing index.
  ASSERT_EQ(store.count(static_cast<int>(index)), 1u);
  EXPECT_EQ(store[static_cast<int>(index)], c.text1);

  // Parameters are the select bytes followed by the four-byte index. For groups the select part is
  // empty and the index stands alone.
  Fields at = Fields().text(std::string(c.select.begin(), c.select.end())).u32(index);
  Answer read = get((p + "/read").c_str(), at);
  EXPECT_EQ(read.status(), 0);
  EXPECT_EQ(read.body_text(), c.text1);

  EXPECT_EQ(put((p + "/write").c_str(), at, Fields().text(c.text2)).status(), 0);
  EXPECT_EQ(store[static_cast<int>(index)], c.text2);

  Answer deleted = put((p + "/delete").c_str(), at);
  EXPECT_EQ(deleted.status(), 0);
  EXPECT_TRUE(deleted.body.empty());
  EXPECT_EQ(store.count(static_cast<int>(index)), 0u);
}

// Select byte 1 or 2 picks contact or sim under contacts, and 1 or 8 picks calendar or memo under
// calendar. Memos are plain text with no card around them.
INSTANTIATE_TEST_SUITE_P(
    Stores, MObexCrud,
    ::testing::Values(CrudCase{"contact", "contacts", Fields().u8(1), vcard("Ann"), vcard("Ann B")},
                      CrudCase{"sim", "contacts", Fields().u8(2), vcard("Sim"), vcard("Sim B")},
                      CrudCase{"group", "group", {}, vcard("Friends"), vcard("Family")},
                      CrudCase{"calendar", "calendar", Fields().u8(1), vcal("Meet"), vcal("Lunch")},
                      CrudCase{"memo", "calendar", Fields().u8(8), "Buy milk", "Buy bread"}));

// Adapter results through the data service's answers, and the statuses they give.
struct StatusCase {
  const char *type;
  bool is_put;
  Bytes params;
  // Number of the service request whose answer is replaced by the reply below; requests with other
  // numbers are answered as usual.
  int code;
  mobexfake::Reply reply;
  int status;
};

class MObexStatus : public MObexTest, public ::testing::WithParamInterface<StatusCase> {};

// Each store starts with exactly one entry, so a refused request that still added, removed or
// rewrote something shows up in the sizes or in the contact's text.
TEST_P(MObexStatus, AdapterResultGivesTheStatus) {
  const StatusCase &c = GetParam();
  svc().contacts = {{1, vcard("A")}};
  svc().calendar = {{1, vcal("A")}};
  svc().groups = {{1, vcard("G")}};
  svc().forced[c.code] = c.reply;
  // Every put carries a new card as its body, deletes and calendar requests included. Its text
  // differs from the seeded contact, so a write that got through would be noticed.
  Answer a = c.is_put ? put(c.type, c.params, Fields().text(vcard("New")))
                      : get(c.type, c.params);
  EXPECT_EQ(a.status(), c.status);
  if (c.status != 0) {
    EXPECT_TRUE(a.body.empty());
    // Nothing changed in the stores.
    EXPECT_EQ(svc().contacts.size(), 1u);
    EXPECT_EQ(svc().contacts[1], vcard("A"));
    EXPECT_EQ(svc().calendar.size(), 1u);
    EXPECT_EQ(svc().groups.size(), 1u);
  }
}

// A call that worked, with a single result field; the adapter's status is then derived from that
// field.
mobexfake::Reply st(const char *s) { return {0, {s}}; }
// A call that itself failed: a negative return code and no fields to read.
mobexfake::Reply gone(int rc) { return {rc, {}}; }

// The same service answer maps to different statuses by operation. "1" gives 7 for contact create
// and write, 3 for contact delete, 1 for calendar delete and 15 for calendar count. "5" gives 4 on
// write and delete but 3 on read. A failed call gives 1, except on read, where it gives 3. Storage
// 3 gives 1 even though the forced answer is "0".
INSTANTIATE_TEST_SUITE_P(
    Maps, MObexStatus,
    ::testing::Values(
        StatusCase{"m-obex/contacts/create", true, Fields().u8(1), 40, st("7"), 15},
        StatusCase{"m-obex/contacts/create", true, Fields().u8(1), 40, st("1"), 7},
        StatusCase{"m-obex/contacts/create", true, Fields().u8(1), 40, gone(-2), 1},
        StatusCase{"m-obex/contacts/create", true, Fields().u8(3), 40, st("0"), 1},
        StatusCase{"m-obex/contacts/write", true, Fields().u8(1).u32(1), 41, st("5"), 4},
        StatusCase{"m-obex/contacts/write", true, Fields().u8(1).u32(1), 41, st("1"), 7},
        StatusCase{"m-obex/contacts/write", true, Fields().u8(1).u32(1), 41, gone(-3), 1},
        StatusCase{"m-obex/contacts/delete", true, Fields().u8(1).u32(1), 42, st("5"), 4},
        StatusCase{"m-obex/contacts/delete", true, Fields().u8(1).u32(1), 42, st("1"), 3},
        StatusCase{"m-obex/contacts/delete", true, Fields().u8(1).u32(1), 42, gone(-4), 1},
        StatusCase{"m-obex/group/create", true, {}, 60, st("7"), 7},
        StatusCase{"m-obex/group/delete", true, Fields().u32(1), 62, gone(-1), 1},
        StatusCase{"m-obex/calendar/create", true, Fields().u8(1), 43, st("7"), 15},
        StatusCase{"m-obex/calendar/delete", true, Fields().u8(1).u32(1), 45, st("1"), 1},
        StatusCase{"m-obex/calendar/delete", true, Fields().u8(1).u32(1), 45, st("5"), 4},
        StatusCase{"m-obex/calendar/write", true, Fields().u8(1).u32(1), 44, gone(-2), 1},
        StatusCase{"m-obex/contacts/read", false, Fields().u8(1).u32(1), 70, st("5"), 3},
        StatusCase{"m-obex/contacts/read", false, Fields().u8(1).u32(1), 70, gone(-2), 3},
        StatusCase{"m-obex/calendar/count", false, Fields().u8(1), 93, st("1"), 15}));

TEST_F(MObexTest, CalendarCreateWithAnotherTypeStoresNothing) {
  Answer a = put("m-obex/calendar/create", Fields().u8(3), Fields().text(vcal("X")));
  EXPECT_EQ(a.status(), 1);
  EXPECT_TRUE(a.body.empty());
  // An empty log shows that type 3 was turned down before any request reached the service, not by
  // an answer from it.
  EXPECT_TRUE(svc().log.empty());
  EXPECT_TRUE(tree.log_contains("ERROR : nCalendarType=3"));
}

TEST_F(MObexTest, DeleteAllEmptiesEachStoreOneIdAtATime) {
  for (int i = 1; i <= 3; ++i) {
    svc().contacts[i] = vcard("C");
    svc().calendar[i] = vcal("E");
    svc().notes[i] = "memo";
  }
  EXPECT_EQ(put("m-obex/contacts/deleteall", Fields().u8(1)).status(), 0);
  EXPECT_EQ(put("m-obex/calendar/deleteall", Fields().u8(1)).status(), 0);
  EXPECT_EQ(put("m-obex/calendar/deleteall", Fields().u8(8)).status(), 0);
  EXPECT_TRUE(svc().contacts.empty() && svc().calendar.empty() && svc().notes.empty());
  // Three entries and three requests per store: the handlers delete id by id, with 42 for
  // contacts, 45 for calendar and 51 for memos.
  EXPECT_EQ(svc().count_of(42), 3u);
  EXPECT_EQ(svc().count_of(45), 3u);
  EXPECT_EQ(svc().count_of(51), 3u);
}

TEST_F(MObexTest, InfoAndCountLayouts) {
  Answer info = get("m-obex/contacts/info", Fields().u8(1));
  // The 58 bytes are 29 fields of 16 bits, field n at offset 2 * (n - 1): field 14 at 26 and field
  // 27 at 52. The last two break the rule, with field 29 at 54 ahead of field 28 at 56.
  ASSERT_EQ(info.body.size(), 58u);
  EXPECT_EQ(info.u16(0), 0xFFFF);
  EXPECT_EQ(info.u16(26), 1);       // field 14
  EXPECT_EQ(info.u16(52), 0);       // field 27
  EXPECT_EQ(info.u16(54), 1902);    // field 29
  EXPECT_EQ(info.u16(56), 2037);    // field 28
  EXPECT_EQ(info.status(), 0);

  Answer sim = get("m-obex/contacts/info", Fields().u8(2));
  // Storage 2 has its own 14-byte layout, not a shortened copy of the 58-byte block.
  EXPECT_EQ(sim.body, (Bytes{1, 0, 250, 0, 20, 0, 40, 0, 20, 0, 40, 0, 20, 1}));

  svc().sim = {{1, "a"}, {2, "b"}};
  Answer sim_count = get("m-obex/contacts/count", Fields().u8(2));
  // The sim answer puts the used count first and 250 second, then runs on to 40 bytes. The
  // contacts answer below is only 8 bytes and has the used count last, so the two cannot share a
  // parser.
  ASSERT_EQ(sim_count.body.size(), 40u);
  EXPECT_EQ(sim_count.u32(0), 2u);
  EXPECT_EQ(sim_count.u32(4), 250u);

  svc().contacts = {{4, vcard("x")}};
  Answer count = get("m-obex/contacts/count", Fields().u8(1));
  EXPECT_EQ(count.body, (Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 1}));

  EXPECT_EQ(get("m-obex/group/info").body, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  svc().calendar = {{1, vcal("a")}, {2, vcal("b")}};
  svc().notes = {{1, "n"}};
  // Type 0xFF asks for both stores in one answer: two 8-byte pairs, calendar first and memo
  // second, each with 0xFFFF ahead of its used count.
  Answer cal = get("m-obex/calendar/count", Fields().u8(0xFF));
  ASSERT_EQ(cal.body.size(), 16u);
  EXPECT_EQ(cal.u32(0), 0xFFFFu);
  EXPECT_EQ(cal.u32(4), 2u);
  EXPECT_EQ(cal.u32(8), 0xFFFFu);
  EXPECT_EQ(cal.u32(12), 1u);

  Answer block = get("m-obex/calendar/info");
  ASSERT_EQ(block.body.size(), 176u);
  EXPECT_EQ(block.body[0], 1);
  EXPECT_EQ(block.body[1], 8);
  EXPECT_EQ(block.body[32], 1);
  EXPECT_EQ(block.body[33], 8);
  EXPECT_EQ(block.u16(64), 0xFFFF);
  EXPECT_EQ(block.u16(70), 1902);
  EXPECT_EQ(block.u16(72), 2037);
  EXPECT_EQ(block.body[74], 65);
  // A single byte at 74 pushes this 16-bit value to the odd offset 75, so the block cannot be read
  // as an array of 16-bit fields.
  EXPECT_EQ(block.u16(75), 540);
  EXPECT_EQ(block.status(), 0);
}

TEST_F(MObexTest, BatchCreateAnswersPairsAndBatchDeleteRemoves) {
  std::string text = vcard("One") + "\r\n" + vcard("Two") + "\r\n" + vcard("Three");
  // The body is the count, then one client id per card, then the card texts in the same order
  // joined by CRLF: 4 + 3 * 4 = 16 bytes come before the first card.
  Answer a = put("m-obex/contacts/batch_create", Fields().u8(1),
                 Fields().u32(3).u32(1001).u32(1002).u32(1003).text(text));
  EXPECT_EQ(a.status(), 0);
  // 4 bytes of count plus three 8-byte pairs make 28. Pair i has the client's id at 4 + 8 * i and
  // the new store index at 8 + 8 * i, so the client can match its own entries.
  ASSERT_EQ(a.body.size(), 28u);
  EXPECT_EQ(a.u32(0), 3u);
  std::set<int> created;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.u32(4 + 8 * i), 1001u + i);
    created.insert(static_cast<int>(a.u32(8 + 8 * i)));
  }
  EXPECT_EQ(svc().contacts.size(), 3u);
  for (int id : created) EXPECT_EQ(svc().contacts.count(id), 1u);

  Fields del = Fields().u32(2);
  // The set is ordered, so these are the lowest and highest new indexes; the middle card must be
  // the one that remains.
  for (int id : {*created.begin(), *created.rbegin()}) del.u32(static_cast<uint32_t>(id));
  EXPECT_EQ(put("m-obex/contacts/batch_delete", Fields().u8(1), del).status(), 0);
  EXPECT_EQ(svc().contacts.size(), 1u);
}

TEST_F(MObexTest, BatchCountBeyondTheBodyIsRefusedBeforeAnyRequest) {
  for (const char *type : {"m-obex/contacts/batch_create", "m-obex/contacts/batch_delete",
                           "m-obex/system/restore/contacts/save"}) {
    // Only two ids follow a count of 0xFFFFFFFF. Multiplied by four bytes in 32 bits, that count
    // would wrap to 0xFFFFFFFC, so a size check must not depend on the plain product.
    Answer a = put(type, Fields().u8(1), Fields().u32(0xFFFFFFFF).u32(7).u32(8));
    EXPECT_EQ(a.status(), 1) << type;
    EXPECT_TRUE(a.body.empty()) << type;
    // The near miss: a count of 3 with room for just two ids is refused as well.
    a = put(type, Fields().u8(1), Fields().u32(3).u32(7).u32(8));
    EXPECT_EQ(a.status(), 1) << type;
  }
  EXPECT_TRUE(svc().log.empty());
}

// ---- Listings ----

TEST_F(MObexTest, ContactsListingComesInBatchesOf100) {
  for (int i = 1; i <= 250; ++i) svc().contacts[i] = vcard("Person " + std::to_string(i));
  std::vector<uint32_t> seen;
  // Status 2 says another batch follows and 0 marks the last. 250 contacts come as 100 + 100 + 50.
  const int expected_status[] = {2, 2, 0};
  const size_t expected_count[] = {100, 100, 50};
  for (int batch = 0; batch < 3; ++batch) {
    Answer a = get("m-obex/contacts/load", Fields().u8(1).u16(static_cast<uint16_t>(batch)));
    EXPECT_EQ(a.status(), expected_status[batch]);
    auto recs = records(a.body);
    EXPECT_EQ(recs.size(), expected_count[batch]);
    for (auto &[id, text] : recs) {
      EXPECT_EQ(text, svc().contacts[static_cast<int>(id)]);
      seen.push_back(id);
    }
  }
  ASSERT_EQ(seen.size(), 250u);
  for (uint32_t i = 0; i < 250; ++i) EXPECT_EQ(seen[i], i + 1);
  // The batch that answered 0 ended the listing, so asking for the next number is an error and not
  // an empty success.
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(3)).status(), 1);
  EXPECT_TRUE(tree.log_contains("g_nContactLoadIndexArraySize : 250"));
}

TEST_F(MObexTest, RecordCrossingTheByteBoundEndsTheBatch) {
  // 800-byte cards: the record that takes the body past 0xEFFF is the batch's last.
  for (int i = 1; i <= 150; ++i) svc().contacts[i] = vcard(std::string(760, 'a' + i % 26));
  // A record is 8 bytes of header plus its text. All cards here have the same length, so one size
  // serves for each of them.
  size_t rec = 8 + svc().contacts[1].size();
  Answer first = get("m-obex/contacts/load", Fields().u8(1).u16(0));
  auto r1 = records(first.body);
  // At about 800 bytes a record, 0xEFFF (61439) is passed after some 76 records, well short of the
  // 100-record limit, so the byte bound is what ends this batch.
  EXPECT_EQ(first.status(), 2);
  EXPECT_GT(first.body.size(), 0xEFFFu);
  // Without its last record the body is back within the bound, which shows that the batch stopped
  // at the first record to cross it.
  EXPECT_LE(first.body.size() - rec, 0xEFFFu);
  Answer second = get("m-obex/contacts/load", Fields().u8(1).u16(1));
  auto r2 = records(second.body);
  ASSERT_FALSE(r2.empty());
  // The crossing record was sent in the first batch, so the second must start at the next id, with
  // nothing skipped or repeated.
  EXPECT_EQ(r2.front().first, r1.back().first + 1);

  // Groups: a record is added only while body + record stays within 0x27FF.
  for (int i = 1; i <= 20; ++i) svc().groups[i] = vcard(std::string(1000, 'g'));
  Answer g = get("m-obex/group/load", Fields().u16(0));
  EXPECT_EQ(g.status(), 2);
  EXPECT_LE(g.body.size(), 0x27FFu);
  size_t group_rec = 8 + svc().groups[1].size();
  // One more record would not have fitted, so the batch was filled as far as the bound lets it and
  // did not stop early.
  EXPECT_GT(g.body.size() + group_rec, 0x27FFu);
}

// The first card is over 0x3000 (12288) bytes, above the 0x27FF (10239) bound by itself. It has to
// go out alone, since holding it back would leave the listing stuck at that record for good.
TEST_F(MObexTest, GroupRecordLargerThanTheBoundStillMoves) {
  svc().groups = {{1, vcard(std::string(0x3000, 'x'))}, {2, vcard("small")}};
  Answer a = get("m-obex/group/load", Fields().u16(0));
  EXPECT_EQ(records(a.body).size(), 1u);
  EXPECT_EQ(a.status(), 2);
  Answer b = get("m-obex/group/load", Fields().u16(1));
  EXPECT_EQ(records(b.body).size(), 1u);
  EXPECT_EQ(b.status(), 0);
}

TEST_F(MObexTest, StopValueClosesContactsAndCalendarButContinuesGroups) {
  for (int i = 1; i <= 120; ++i) svc().contacts[i] = vcard("c");
  for (int i = 1; i <= 15; ++i) svc().calendar[i] = vcal("e");
  for (int i = 1; i <= 40; ++i) svc().groups[i] = vcard("g");

  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  // For contacts and calendar 0xFFFF is a request to stop: status 0 with no records, after which
  // batch 1 is refused even though entries were left.
  Answer stop = get("m-obex/contacts/load", Fields().u8(1).u16(0xFFFF));
  EXPECT_EQ(stop.status(), 0);
  EXPECT_TRUE(stop.body.empty());
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(1)).status(), 1);

  EXPECT_EQ(get("m-obex/calendar/load", Fields().u8(1).u16(0)).status(), 2);
  EXPECT_EQ(get("m-obex/calendar/load", Fields().u8(1).u16(0xFFFF)).status(), 0);
  EXPECT_EQ(get("m-obex/calendar/load", Fields().u8(1).u16(1)).status(), 1);

  EXPECT_EQ(get("m-obex/group/load", Fields().u16(0)).status(), 2);
  // For groups 0xFFFF is just another batch request. The 10 records returned are what remains of
  // 40, so the first batch carried 30.
  Answer more = get("m-obex/group/load", Fields().u16(0xFFFF));
  EXPECT_EQ(more.status(), 0);
  EXPECT_EQ(records(more.body).size(), 10u);
}

TEST_F(MObexTest, ListingRefusals) {
  svc().contacts = {{1, vcard("c")}, {2, vcard("d")}};
  // A refused storage closes the listing.
  get("m-obex/contacts/load", Fields().u8(1).u16(0));
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(9).u16(1)).status(), 1);
  EXPECT_FALSE(smldsMObexLoadIsOpen(&g_tContactLoad));
  // A count that fails (the store closed) is status 3; so is a calendar type other than
  // 1 and 8, which has no count.
  smldsMObexHandlerDBEnd();
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 3);
  smldsMObexHandlerDBStart();
  // The store is open again by now, so this status 3 comes from the calendar type and not from the
  // closed store.
  EXPECT_EQ(get("m-obex/calendar/load", Fields().u8(3).u16(0)).status(), 3);
  // A failed record fetch drops the whole batch and closes the listing.
  svc().contacts[3] = vcard("e");
  // Intercepts only request 70 for record 2. Returning false leaves every other request to its
  // normal answer, so record 1 is fetched properly and must still be missing from the reply.
  svc().hook = [](const mobexfake::Request &r, mobexfake::Reply *reply) {
    if (r.code != 70 || r.args != "2") return false;
    *reply = {0, {"2"}};
    return true;
  };
  Answer a = get("m-obex/contacts/load", Fields().u8(1).u16(0));
  EXPECT_EQ(a.status(), 1);
  EXPECT_TRUE(a.body.empty());
  EXPECT_FALSE(smldsMObexLoadIsOpen(&g_tContactLoad));
  // An empty store answers 0 at once.
  svc().calendar.clear();
  Answer empty = get("m-obex/calendar/load", Fields().u8(1).u16(0));
  EXPECT_EQ(empty.status(), 0);
  EXPECT_TRUE(empty.body.empty());
}

TEST_F(MObexTest, AccountsAreNumberedFromOneToTheUsedCount) {
  for (int i = 1; i <= 4; ++i) svc().accounts[i] = "account " + std::to_string(i);
  // The service answers 3 while four accounts are expected: the handler's used count is this
  // number plus one. The ids 1 to 4 are then counted up from it.
  svc().forced[141] = {0, {"0", "3"}};
  Answer count = get("m-obex/account/count");
  EXPECT_EQ(count.body, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4}));
  Answer load = get("m-obex/account/load", Fields().u16(0));
  auto recs = records(load.body);
  ASSERT_EQ(recs.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(recs[i].first, i + 1);
  EXPECT_EQ(load.status(), 0);
  EXPECT_TRUE(tree.log_contains("g_pnAccountLoadIndexArray[3] : 4"));
}

TEST_F(MObexTest, ListingCountAboveTheStoreMaximumIsRefused) {
  // Found by the fuzz target: 5555556 account ids were made and logged one by one.
  svc().forced[141] = {0, {"0", "5555555"}};
  Answer a = get("m-obex/account/load", Fields().u16(0));
  EXPECT_EQ(a.status(), 1);
  EXPECT_TRUE(a.body.empty());
  EXPECT_FALSE(tree.log_contains("g_pnAccountLoadIndexArray[0]"));
  EXPECT_FALSE(smldsMObexLoadIsOpen(&g_tAccountLoad));
  svc().forced.clear();
  // The same check for contacts, with the earlier forced answer cleared first. 70000 is above
  // 65535, the 0xFFFF that the contacts count answer gives ahead of its used count.
  svc().forced[72] = {0, {"0", "70000", "1,2,"}};
  for (int i = 1; i <= 70000; i += 7000) svc().contacts[i] = vcard("c");
  svc().forced[71] = {0, {"0", "70000"}};
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 1);
}

TEST_F(MObexTest, SyncLoadLooksAtTheCounterLowByte) {
  for (int i = 1; i <= 120; ++i) svc().contacts[i] = vcard("c" + std::to_string(i));
  for (int i = 1; i <= 120; ++i) svc().contact_changes.push_back(i);
  // Only the low byte of the counter counts: 0x0100 reads as 0 and starts the listing, 0x01FF
  // reads as 0xFF and stops it, and 0x0101 reads as batch 1, refused because the listing is
  // closed.
  Answer start = get("m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(0).u16(0x0100));
  EXPECT_EQ(start.status(), 2);
  EXPECT_EQ(records(start.body).size(), 100u);
  Answer stop = get("m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(0).u16(0x01FF));
  EXPECT_EQ(stop.status(), 0);
  EXPECT_TRUE(stop.body.empty());
  EXPECT_EQ(get("m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(0).u16(0x0101)).status(), 1);

  // Action 2 lists ids only.
  svc().contact_deletes = 3;
  Answer ids = get("m-obex/contacts/sync/load", Fields().u8(1).u8(1).u8(2).u16(0));
  // Three ids of four bytes, high byte first, with no length or text: 0x0384 to 0x0386 are 900 to
  // 902.
  EXPECT_EQ(ids.body, (Bytes{0, 0, 3, 0x84, 0, 0, 3, 0x85, 0, 0, 3, 0x86}));
  EXPECT_EQ(ids.status(), 0);

  // Refused fields get no answer at all.
  for (Bytes p : {Bytes(Fields().u8(2).u8(1).u8(0).u16(0)), Bytes(Fields().u8(1).u8(5).u8(0).u16(0)),
                  Bytes(Fields().u8(1).u8(0).u8(1).u16(0))}) {
    // Empty params matter here: not even a status is sent, unlike the refusals elsewhere that
    // answer 1.
    Answer refused = get("m-obex/contacts/sync/load", p);
    EXPECT_TRUE(refused.body.empty() && refused.params.empty());
  }
  Answer cal = get("m-obex/calendar/sync/load", Fields().u8(2).u8(0xFF).u8(0).u16(0));
  EXPECT_TRUE(cal.body.empty() && cal.params.empty());
  EXPECT_TRUE(tree.log_contains("ERROR : nStorage=2"));
}

TEST_F(MObexTest, SyncGetIdFlagAndReset) {
  svc().sync_ids[1] = "PC-ANCHOR-7";
  svc().contact_deletes = 200;
  svc().group_deletes = 99;
  Answer a = get("m-obex/contacts/sync/getid", Fields().u8(1));
  // The first byte is a flag and the anchor text follows it. 200 contact deletes with 99 group
  // deletes keep the flag at 1 and cause no reset request 403.
  EXPECT_EQ(a.body_text(), std::string("\x01") + "PC-ANCHOR-7");
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(svc().count_of(403), 0u);

  svc().group_deletes = 100;
  Answer b = get("m-obex/contacts/sync/getid", Fields().u8(1));
  // One more group delete, 100 in place of 99, turns the flag to 0 and makes the handler send the
  // reset.
  EXPECT_EQ(b.body[0], 0);
  EXPECT_EQ(svc().count_of(403), 1u);
  EXPECT_EQ(svc().count_of(401), 1u);  // the id cleared with the reset

  Answer none = get("m-obex/calendar/sync/getid", Fields().u8(1));
  // With no anchor stored the flag is still 1, followed by a single zero byte.
  EXPECT_EQ(none.body, (Bytes{1, 0}));
}

TEST_F(MObexTest, SyncSetIdClears) {
  EXPECT_EQ(put("m-obex/contacts/sync/setid", Fields().u8(1), Fields().text("ANCHOR")).status(), 0);
  EXPECT_EQ(svc().sync_ids[1], "ANCHOR");
  // The text "0" is not stored as an anchor; it removes the entry. The calendar handler below is
  // shown clearing on an empty body instead.
  EXPECT_EQ(put("m-obex/contacts/sync/setid", Fields().u8(1), Fields().text("0")).status(), 0);
  EXPECT_EQ(svc().sync_ids.count(1), 0u);
  EXPECT_EQ(svc().count_of(404), 2u);

  EXPECT_EQ(put("m-obex/calendar/sync/setid", Fields().u8(1), Fields().text("CAL")).status(), 0);
  // Calendar anchors are kept under key 2 and contact anchors under key 1, so setting one leaves
  // the other alone.
  EXPECT_EQ(svc().sync_ids[2], "CAL");
  EXPECT_EQ(put("m-obex/calendar/sync/setid", Fields().u8(1)).status(), 0);
  EXPECT_EQ(svc().sync_ids.count(2), 0u);
  EXPECT_EQ(put("m-obex/calendar/sync/setid", Fields().u8(2), Fields().text("X")).status(), 1);
}

TEST_F(MObexTest, SyncCounts) {
  svc().contact_changes = {1, 2, 3};
  svc().group_deletes = 6;
  Answer c = get("m-obex/contacts/sync/count", Fields().u8(1).u8(1).u8(0));
  EXPECT_EQ(c.body, (Bytes{0, 0, 0, 3}));
  // The second byte chooses contacts (1) or groups (0) and the third the kind of change: 0 gave
  // the three contact changes and 2 gives the six group deletes. Kind 3 is refused with status 1.
  Answer g = get("m-obex/contacts/sync/count", Fields().u8(1).u8(0).u8(2));
  EXPECT_EQ(g.body, (Bytes{0, 0, 0, 6}));
  EXPECT_EQ(get("m-obex/contacts/sync/count", Fields().u8(1).u8(0).u8(3)).status(), 1);
  svc().calendar_present = false;
  Answer cal = get("m-obex/calendar/sync/count", Fields().u8(1).u8(0xFF).u8(0));
  // An absent calendar is reported as status 15 with no body, so a client can tell it from a count
  // of zero.
  EXPECT_EQ(cal.status(), 15);
  EXPECT_TRUE(cal.body.empty());
}

}  // namespace
