// m-obex dispatch: Type matching, reply conventions, total length, the clean-up on ABORT
// and DISCONNECT, and the opening and closing of the adapters.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mobex_fixture.h"
#include "mobex_handlers.h"

using namespace mobextest;

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7F can be. The result is a new string, so a c_str() taken from it in a call lasts only
// until that full expression ends.
std::string upper(const char *s) {
  std::string u(s);
  for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Addresses are compared, not contents. If an earlier prefix row or a duplicate Type caught the
// lookup first, the returned pointer would differ from &r even though some row was found.
TEST_F(MObexTest, EveryRowIsFoundByItsTypeInAnyCase) {
  for (const MObexHandlerTable *table : {&kMObexPutTable, &kMObexGetTable}) {
    for (const MObexCategory &c : table->categories) {
      for (const MObexRow &r : c.rows) {
        EXPECT_EQ(smldsMObexFindRow(*table, r.type), &r) << r.type;
        EXPECT_EQ(smldsMObexFindRow(*table, upper(r.type).c_str()), &r) << r.type;
      }
    }
  }
  // The GET table holds the exact Type before the "m-obex/fs" prefix.
  const MObexRow *lock = smldsMObexFindRow(kMObexGetTable, "m-obex/fs/privacy_lock");
  // This has to be ASSERT rather than EXPECT, because the next check dereferences the row.
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->plain, &smldsMObexHandlerFsPrivacylock);
  // set_read has a handler of its own, not the delete handler.
  const MObexRow *set_read = smldsMObexFindRow(kMObexPutTable, "m-obex/sms/set_read");
  ASSERT_NE(set_read, nullptr);
  EXPECT_EQ(set_read->plain, &smldsMObexHandlerSmsSetRead);
  EXPECT_EQ(smldsMObexFindRow(kMObexGetTable, "m-obex/system/backup/contacts/load")->flag, 1);
  EXPECT_EQ(smldsMObexFindRow(kMObexGetTable, "m-obex/contacts/load")->flag, 0);
}

// The failing cases differ by one detail each: a trailing space, a missing last letter, and two
// byte pairs exactly 0x20 apart. 0xC5 and 0xE5, like '@' (0x40) and '`' (0x60), would compare
// equal if the folding merely set bit 0x20 instead of testing for A to Z first.
TEST_F(MObexTest, CaseFoldingIsAsciiOnlyAndPrefixesNeedTheirWholeLength) {
  struct Case {
    const char *type;
    const char *entry;
    bool equal;
  } cases[] = {
      {"M-OBEX/Contacts/CREATE", "m-obex/contacts/create", true},
      {"m-obex/contacts/create ", "m-obex/contacts/create", false},
      {"m-obex/contacts/creat", "m-obex/contacts/create", false},
      {"m-obex/contacts/cr\xC5" "ate", "m-obex/contacts/cr\xE5" "ate", false},
      {"m-obex/contacts/cre@te", "m-obex/contacts/cre`te", false},
  };
  for (const Case &c : cases) EXPECT_EQ(smldsMObexTypeEquals(c.type, c.entry), c.equal) << c.type;
  // The entry's 12 characters must all be present, and what follows them is free: "M-OBEX/GROUPX"
  // passes with its extra X, while "m-obex/gro" stops after 10 and fails.
  EXPECT_TRUE(smldsMObexTypeHasPrefix("M-OBEX/GROUPX", "m-obex/group"));
  EXPECT_FALSE(smldsMObexTypeHasPrefix("m-obex/gro", "m-obex/group"));
  EXPECT_FALSE(smldsMObexTypeEquals(nullptr, "m-obex/group"));
}

// The read takes its id from the create answer, so the test does not depend on how the store
// numbers its contacts.
TEST_F(MObexTest, UpperCaseTypeActsLikeTheTables) {
  Answer a = put("M-OBEX/CONTACTS/CREATE", Fields().u8(1), Fields().text(vcard("Upper")));
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(svc().contacts.size(), 1u);
  Answer r = get("M-OBEX/Contacts/Read", Fields().u8(1).u32(a.u32(0)));
  EXPECT_EQ(r.body_text(), vcard("Upper"));
}

// The backup load Type is a valid GET row, so refusing it on PUT shows that the two tables are
// searched separately. The names ending in X show that an exact Type does not match as a prefix.
// An unknown Type gives 1, but a null Type gives 0, and the empty log at the end covers all these
// calls.
TEST_F(MObexTest, UnknownTypesAndNoTypeRunNothing) {
  for (const char *type : {"m-obex/contacts/nosuch", "m-obex/system/backup/contacts/load",
                           "m-obex/nosuch", "m-obex/security/auth_passX"}) {
    Answer a = put(type, Fields().u8(1), Fields().text("x"));
    EXPECT_EQ(a.rc, 1) << type;
    EXPECT_TRUE(a.body.empty() && a.params.empty()) << type;
  }
  for (const char *type : {"m-obex/group/nosuch", "m-obex/fs/privacy_lockX", "m-obex/profile/readX"}) {
    Answer a = get(type);
    EXPECT_EQ(a.rc, 1) << type;
    EXPECT_EQ(a.total, 0u) << type;
    EXPECT_TRUE(a.body.empty() && a.params.empty()) << type;
  }
  EXPECT_EQ(put(nullptr).rc, 0);
  EXPECT_EQ(get(nullptr).rc, 0);
  EXPECT_TRUE(svc().log.empty());
}

// The out buffer starts with the 5 bytes of "stale" and the handler answers with 1 byte. A final
// size of 1 therefore proves that the old bytes were dropped, since appending would have left 6.
// The total is 1 as well, so it is taken after the emptying.
TEST_F(MObexTest, LeftoverOutBodyIsLoggedAndEmptied) {
  ByteBuffer *body = nullptr, *params = nullptr, *out = nullptr, *out_params = nullptr;
  for (ByteBuffer **b : {&body, &params, &out, &out_params}) mxcBufferCreate(b, 64);
  mxcBufferAppendString(out, "stale");
  uint32_t total = 0;
  smldsMObexHandlerGet("m-obex/security/fdnmode", nullptr, body, params, &total, out, out_params);
  EXPECT_TRUE(tree.log_contains("ERROR: sendbuffer not null(size=5)"));
  EXPECT_EQ(mxcBufferGetSize(out), 1u);
  EXPECT_EQ(total, 1u);
  for (ByteBuffer *b : {body, params, out, out_params}) mxcBufferFree(b);
}

TEST_F(MObexTest, GetTotalIsTheOutBodyUnlessTheHandlerSetsIt) {
  Answer lock = get("m-obex/fs/privacy_lock");
  EXPECT_EQ(lock.body, (Bytes{'N', 'O', 0, 0}));
  EXPECT_EQ(lock.status(), 0);
  EXPECT_EQ(lock.total, 4u);
  // A handler that sets the total keeps its value: an SMS listing with more to come
  // announces 0xFFFFFFFF.
  for (int i = 1; i <= 150; ++i) svc().sms[1][i] = {"text", "+100", 0, 0};
  Answer sms = get("m-obex/sms/load", {}, Fields().u32(0x81080202).u32(1));
  EXPECT_EQ(sms.total, 0xFFFFFFFFu);
  EXPECT_FALSE(sms.body.empty());
}

// The Type is served by both dispatchers. Each call must reach the service with code 176, hence a
// count of 2.
TEST_F(MObexTest, RestoreStartWorksWithPutAndGet) {
  EXPECT_EQ(put("m-obex/system/restore/start").status(), 0);
  Answer g = get("m-obex/system/restore/start");
  EXPECT_EQ(g.status(), 0);
  EXPECT_EQ(g.total, 0u);
  EXPECT_EQ(svc().count_of(176), 2u);
}

// Each group in the body is a u16, a u16 holding 4, and a u32 whose four bytes match that 4. The
// values are well formed, yet no request may reach the service.
TEST_F(MObexTest, SetReadSendsNothingAndAnswersLikeADelete) {
  Answer a = put("m-obex/sms/set_read", {}, Fields().u16(0x0202).u16(4).u32(1).u16(0x0201).u16(4).u32(501));
  EXPECT_TRUE(a.params.empty() && a.body.empty());
  EXPECT_TRUE(svc().log.empty());
}

// Each state of the clean-up table, opened, then the Type aborted or disconnected.
struct ResetCase {
  const char *type;
  bool reset_on_abort;
  bool reset_on_disconnect;
};

class MObexReset : public MObexTest, public ::testing::WithParamInterface<ResetCase> {
 protected:
  // The state is closed first because open_all() runs twice in each test and would otherwise
  // overwrite the pointer to the first array. The array comes from calloc, to match C code that
  // releases it with free.
  static void open(MObexLoadState *s) {
    smldsMObexLoadClose(s);
    s->pnIndexArray = static_cast<uint32_t *>(std::calloc(4, sizeof(uint32_t)));
    s->nIndexArraySize = 4;
    s->nIndexArrayCur = 1;
    s->nLocation = 8;
  }
  void open_all() {
    for (MObexLoadState *s : {&g_tContactLoad, &g_tGroupLoad, &g_tAccountLoad, &g_tCalendarLoad,
                              &g_tContactSyncLoad, &g_tGroupSyncLoad, &g_tCalendarSyncLoad,
                              &g_tSmsLoad, &g_tMmsHdrLoad})
      open(s);
    // Only being nonzero counts for still_open(). File read and profile read share
    // g_nFileReadOffset, so this one value opens both.
    g_nFileReadOffset = 10240;
    g_nMmsTransferOffset = 20480;
    std::free(g_szProfileName);
    g_szProfileName = strdup("profile.dat");
  }
  // The state that the Type names still holds what open_all() gave it.
  static bool still_open(const char *type) {
    std::string t = type;
    if (t == "m-obex/contacts/load") return smldsMObexLoadIsOpen(&g_tContactLoad);
    if (t == "m-obex/group/load") return smldsMObexLoadIsOpen(&g_tGroupLoad);
    if (t == "m-obex/account/load") return smldsMObexLoadIsOpen(&g_tAccountLoad);
    if (t == "m-obex/calendar/load") return smldsMObexLoadIsOpen(&g_tCalendarLoad);
    if (t == "m-obex/fs/file_read") return g_nFileReadOffset != 0;
    // rfind with position 0 is a starts-with test. It covers msgread, msgwrite and msgsend, which
    // share one transfer offset.
    if (t.rfind("m-obex/mms/msg", 0) == 0) return g_nMmsTransferOffset != 0;
    if (t == "m-obex/mms/hdrlist") return smldsMObexLoadIsOpen(&g_tMmsHdrLoad);
    if (t == "m-obex/sms/load") return smldsMObexLoadIsOpen(&g_tSmsLoad);
    // A profile transfer consists of a saved name and an offset, and it counts as open only while
    // both are held.
    if (t == "m-obex/profile/read") return g_szProfileName != nullptr && g_nFileReadOffset != 0;
    // A Type without state of its own reports open, which is why the contacts/read row expects
    // false for both resets.
    return true;
  }
};

// The abort gets the Type in upper case, so the clean-up lookup must ignore case too. Everything
// is opened again before the disconnect, because the abort may already have closed the state under
// test.
TEST_P(MObexReset, AbortAndDisconnectResetWhatTheTableSays) {
  const ResetCase &c = GetParam();
  open_all();
  EXPECT_EQ(smldsMObexHandlerAbout(upper(c.type).c_str(), nullptr), 1);
  EXPECT_EQ(still_open(c.type), !c.reset_on_abort);
  // The sync listings are never reset by either.
  EXPECT_TRUE(smldsMObexLoadIsOpen(&g_tContactSyncLoad));

  open_all();
  std::string type = c.type;
  EXPECT_EQ(smldsMObexHandlerDisconnect(type.data(), nullptr), 1);
  EXPECT_EQ(still_open(c.type), !c.reset_on_disconnect);
  EXPECT_TRUE(smldsMObexLoadIsOpen(&g_tCalendarSyncLoad));
  // A disconnect with a Type closes the adapters, so they are opened again here.
  smldsMObexHandlerDBStart();
}

// The first four listings survive an abort and end only at disconnect; the transfers, the SMS
// listing and the MMS header listing end at either.
INSTANTIATE_TEST_SUITE_P(
    Table, MObexReset,
    ::testing::Values(ResetCase{"m-obex/contacts/load", false, true},
                      ResetCase{"m-obex/group/load", false, true},
                      ResetCase{"m-obex/account/load", false, true},
                      ResetCase{"m-obex/calendar/load", false, true},
                      ResetCase{"m-obex/fs/file_read", true, true},
                      ResetCase{"m-obex/mms/msgread", true, true},
                      ResetCase{"m-obex/mms/msgwrite", true, true},
                      ResetCase{"m-obex/mms/msgsend", true, true},
                      ResetCase{"m-obex/mms/hdrlist", true, true},
                      ResetCase{"m-obex/sms/load", true, true},
                      ResetCase{"m-obex/profile/read", true, true},
                      ResetCase{"m-obex/contacts/read", false, false}));

// With 150 contacts, page 0 answers status 2 for more to come and page 1 brings the last 50 with
// status 0, so the abort between them lost nothing. After a disconnect the same page 1 request
// gets status 1, because only page 0 starts a listing.
TEST_F(MObexTest, AbortLeavesAContactsListingOpenDisconnectResetsIt) {
  for (int i = 0; i < 150; ++i) svc().contacts[i + 1] = vcard("C" + std::to_string(i));
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  smldsMObexHandlerAbout("m-obex/contacts/load", nullptr);
  Answer next = get("m-obex/contacts/load", Fields().u8(1).u16(1));
  EXPECT_EQ(next.status(), 0);
  EXPECT_EQ(records(next.body).size(), 50u);

  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(0)).status(), 2);
  char type[] = "m-obex/contacts/load";
  smldsMObexHandlerDisconnect(type, nullptr);
  smldsMObexHandlerDBStart();
  EXPECT_EQ(get("m-obex/contacts/load", Fields().u8(1).u16(1)).status(), 1);
}

// A null Type still returns 1 but does not reach smldsMObexHandlerDBEnd, so the count keeps
// working. With a Type the store closes until smldsMObexHandlerDBStart, and the contact is still
// there afterwards.
TEST_F(MObexTest, DisconnectWithoutTypeLeavesTheAdaptersOpen) {
  svc().contacts[1] = vcard("A");
  EXPECT_EQ(smldsMObexHandlerDisconnect(nullptr, nullptr), 1);
  EXPECT_FALSE(tree.log_contains("smldsMObexHandlerDBEnd"));
  EXPECT_EQ(get("m-obex/contacts/count", Fields().u8(1)).status(), 0);

  char type[] = "m-obex/contacts/count";
  smldsMObexHandlerDisconnect(type, nullptr);
  EXPECT_TRUE(tree.log_contains("smldsMObexHandlerDBEnd"));
  // The store is closed: counts are refused until the next session opens it.
  EXPECT_EQ(get("m-obex/contacts/count", Fields().u8(1)).status(), 1);
  smldsMObexHandlerDBStart();
  Answer a = get("m-obex/contacts/count", Fields().u8(1));
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(a.u32(4), 1u);
}

}  // namespace
