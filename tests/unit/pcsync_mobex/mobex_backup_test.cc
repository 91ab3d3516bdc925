// m-obex backup, restore and security handlers.
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "mobex_fixture.h"
#include "mobex_handlers.h"

using namespace mobextest;

namespace {

// An item list as the PC sends it: header, then 24-byte items.
Bytes item_list(const std::vector<std::pair<uint32_t, uint16_t>> &items, uint16_t count_field) {
  // The count is passed apart from the items, so a test states the header itself. Each item takes
  // 4+2+2+4+4+4+4 = 24 bytes, the size written in the header.
  Fields f;
  f.u16(count_field).u16(24);
  for (auto [kind, count] : items) f.u32(kind).u16(0).u16(count).u32(0).u32(0).u32(1).u32(0);
  return f;
}

// Uses lstat, so a link is reported itself and not its target. A missing path gives 0, which
// matches none of the modes expected here.
mode_t mode_of(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(MObexTest, BackupReadyAnswersTheServiceItemList) {
  svc().backup_items = {{1, 12}, {4, 5}};
  // The 5 combines kinds 1 and 4. It reaches the service as eight digits, 00000005.
  Answer a = put("m-obex/system/backup/ready", {}, Fields().u32(5));
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(a.body, item_list({{1, 12}, {4, 5}}, 2));
  ASSERT_EQ(svc().count_of(170), 1u);
  EXPECT_EQ(svc().log.back().args, "00000005");
}

TEST_F(MObexTest, BackupReadyOpensTheFolderEntriesWithoutFollowingLinks) {
  // The chmod calls below fix the starting modes whatever the umask is, so that each later
  // difference comes from the handler.
  std::string br = tree.root() + "/data/_OrvaneBnR_/BR";
  std::filesystem::create_directories(br + "/sub/inner");
  tree.write_file("/data/_OrvaneBnR_/BR/contacts.vcf", "x");
  tree.write_file("/data/_OrvaneBnR_/BR/.hidden", "h");
  tree.write_file("/outside/secret", "s");
  ::chmod((br + "/contacts.vcf").c_str(), 0600);
  ::chmod((br + "/.hidden").c_str(), 0600);
  ::chmod((br + "/sub").c_str(), 0700);
  ::chmod((br + "/sub/inner").c_str(), 0700);
  ::chmod((tree.root() + "/outside/secret").c_str(), 0640);
  // chmod follows links, so a handler that did not skip this one would change the mode of the file
  // outside the folder from 0640.
  ASSERT_EQ(::symlink((tree.root() + "/outside/secret").c_str(), (br + "/link").c_str()), 0);
  // Neither a regular file nor a directory, so its mode has to stay 0600.
  ASSERT_EQ(::mkfifo((br + "/fifo").c_str(), 0600), 0);

  EXPECT_EQ(put("m-obex/system/backup/ready", {}, Fields().u32(1)).status(), 0);
  EXPECT_EQ(mode_of(br + "/contacts.vcf"), 0660u);
  EXPECT_EQ(mode_of(br + "/sub"), 0770u);
  EXPECT_EQ(mode_of(br + "/sub/inner"), 0700u);  // not recursive
  EXPECT_EQ(mode_of(br + "/.hidden"), 0600u);
  EXPECT_EQ(mode_of(br + "/fifo"), 0600u);
  EXPECT_EQ(mode_of(tree.root() + "/outside/secret"), 0640u);
}

TEST_F(MObexTest, BackupReadyCutsALongServiceListAt13) {
  // The kinds run from 1 to 128 and all lie within the requested 0xFF, so only the limit of 13 can
  // shorten the list.
  for (int i = 0; i < 20; ++i) svc().backup_items.emplace_back(1 << (i % 8), i);
  Answer a = put("m-obex/system/backup/ready", {}, Fields().u32(0xFF));
  // 4 + 13 * 24 = 316 bytes. The header count is 13 as well, not the service's 20, and the cut
  // still counts as success.
  ASSERT_EQ(a.body.size(), 4u + 13 * 24);
  EXPECT_EQ(a.u16(0), 13);
  EXPECT_EQ(a.status(), 0);
  EXPECT_TRUE(tree.log_contains("the first 13 are answered"));
}

TEST_F(MObexTest, BackupReadyFailureAnswersAnEmptyHeader) {
  svc().forced[170] = {-2, {}};
  Answer a = put("m-obex/system/backup/ready", {}, Fields().u32(1));
  // The size field is 0 here, not 24, so the failed answer is a header of four zero bytes.
  EXPECT_EQ(a.body, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(a.status(), 1);
}

TEST_F(MObexTest, RestoreReadySendsTheListAndAnswersTheReply) {
  Answer a = put("m-obex/system/restore/ready", {}, item_list({{1, 12}, {4, 5}}, 2));
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(a.body, item_list({{1, 12}, {4, 5}}, 2));
  ASSERT_EQ(svc().count_of(173), 1u);
  // The request carries no mask of its own; the handler forms 00000005 from the kinds 1 and 4 in
  // the list.
  EXPECT_EQ(svc().log.back().args.substr(0, 8), "00000005");

  // Failure: the status only.
  svc().forced[173] = {0, {"2"}};
  // The exchange itself succeeds with 0, and it is the service's reply of 2 that makes this fail.
  // Unlike backup ready, no empty header is sent.
  Answer f = put("m-obex/system/restore/ready", {}, item_list({{1, 1}}, 1));
  EXPECT_EQ(f.status(), 1);
  EXPECT_TRUE(f.body.empty());
}

// A long list from the PC is refused as a whole, where a long one from the service is cut. The
// check comes before command 173 is sent, so no partial restore begins.
TEST_F(MObexTest, RestoreReadyWithMoreThan13ItemsSendsNothing) {
  std::vector<std::pair<uint32_t, uint16_t>> many(20, {1, 1});
  Answer a = put("m-obex/system/restore/ready", {}, item_list(many, 20));
  EXPECT_EQ(a.status(), 1);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(svc().count_of(173), 0u);
}

// A body is sent either way: the list on success, four zero bytes when the service answers 1.
TEST_F(MObexTest, RestoreFinishAnswersTheListWhateverTheResult) {
  svc().backup_items = {{1, 3}};
  Answer a = put("m-obex/system/restore/finish");
  EXPECT_EQ(a.body, item_list({{1, 3}}, 1));
  EXPECT_EQ(a.status(), 0);
  svc().forced[174] = {0, {"1"}};
  Answer f = put("m-obex/system/restore/finish");
  EXPECT_EQ(f.body, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(f.status(), 1);
}

TEST_F(MObexTest, GroupSaveStopsAtTheFirstFailureOrTheEndOfTheBody) {
  // The body is a group count, then for each group a number, the card's length in bytes and the
  // card.
  Fields body;
  body.u32(3);
  for (const char *name : {"One", "Two", "Three"}) {
    std::string card = vcard(name);
    body.u32(7).u32(static_cast<uint32_t>(card.size())).text(card);
  }
  int calls = 0;
  // Returning false leaves the request to the fake's normal handling. The counter moves only for
  // command 178, so exactly the second group save is answered with 2.
  svc().hook = [&](const mobexfake::Request &r, mobexfake::Reply *reply) {
    if (r.code != 178 || ++calls != 2) return false;
    *reply = {0, {"2"}};
    return true;
  };
  EXPECT_EQ(put("m-obex/system/restore/contacts/group/save", {}, body).status(), 7);
  // The third group is not sent after the failure, and the first stays stored: nothing is rolled
  // back.
  EXPECT_EQ(svc().count_of(178), 2u);
  ASSERT_EQ(svc().groups.size(), 1u);
  EXPECT_EQ(svc().groups.begin()->second, vcard("One"));
  // The group number is sent as four digits, 0007, ahead of the card.
  EXPECT_EQ(svc().log[0].args.substr(0, 4), "0007");

  // A length past the body: nothing is sent.
  svc().hook = nullptr;
  // Clearing the log restarts the count for 178, so the zero below covers this request alone.
  svc().log.clear();
  // The stated length of 500 runs past the end of the body, so the card is not sent even in part.
  Answer past = put("m-obex/system/restore/contacts/group/save", {},
                    Fields().u32(1).u32(1).u32(500).text(vcard("short")));
  EXPECT_EQ(past.status(), 1);
  EXPECT_EQ(svc().count_of(178), 0u);

  // A count above what the body holds keeps the groups it holds.
  std::string card = vcard("Kept");
  Answer more = put("m-obex/system/restore/contacts/group/save", {},
                    Fields().u32(5).u32(1).u32(static_cast<uint32_t>(card.size())).text(card));
  // One of five announced groups is present. It is saved, and the status still reports the
  // shortfall.
  EXPECT_EQ(more.status(), 1);
  EXPECT_EQ(svc().count_of(178), 1u);
  EXPECT_EQ(svc().groups.rbegin()->second, card);
}

TEST_F(MObexTest, RestoreContactsSave) {
  Answer zero = put("m-obex/system/restore/contacts/save", Fields().u8(1), Fields().u32(0));
  EXPECT_EQ(zero.body, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(zero.status(), 0);
  EXPECT_EQ(put("m-obex/system/restore/contacts/save", Fields().u8(3), Fields().u32(1)).status(), 1);
  // Neither a count of zero nor the refused parameter 3 may reach the service.
  EXPECT_TRUE(svc().log.empty());

  // The numbers 5 and 6 come before the text, in the order of the cards. The answer returns them 8
  // bytes apart, at offsets 4 and 12, after the count.
  Answer two = put("m-obex/system/restore/contacts/save", Fields().u8(1),
                   Fields().u32(2).u32(5).u32(6).text(vcard("A") + "\r\n" + vcard("B")));
  EXPECT_EQ(two.status(), 0);
  EXPECT_EQ(two.u32(0), 2u);
  EXPECT_EQ(two.u32(4), 5u);
  EXPECT_EQ(two.u32(12), 6u);
  EXPECT_EQ(svc().contacts.size(), 2u);
}

TEST_F(MObexTest, AcknowledgementsAndRestoreCheck) {
  for (const char *type : {"m-obex/system/backup/cancel", "m-obex/system/restore/cancel",
                           "m-obex/system/restore/contacts/finish", "m-obex/system/backup/finish"})
    EXPECT_EQ(put(type).status(), 0) << type;
  // The check has neither body nor parameters in its answer, so no status is read from it.
  Answer check = put("m-obex/system/restore/check");
  EXPECT_TRUE(check.body.empty() && check.params.empty());
  // The count is sent in decimal, padded to eight digits.
  EXPECT_EQ(put("m-obex/system/restore/contacts/ready", {}, Fields().u32(120)).status(), 0);
  EXPECT_EQ(svc().log.back().args, "00000120");
  // Backup finish depends on command 171, so the service's refusal must show in its status.
  svc().forced[171] = {0, {"1"}};
  EXPECT_EQ(put("m-obex/system/backup/finish").status(), 1);
}

// Six source bits move to new places, and 0x20 and those from 0x80 up are dropped. For example
// 0x11 gives 0x01 for its 0x10 and 0x04 for its 0x01, together 0x05. With all bits set the result
// is 0x7D.
TEST_F(MObexTest, PrivacyLockBitsAreRemapped) {
  struct Case {
    uint16_t source, answered;
  } cases[] = {{0x0011, 0x0005}, {0x0010, 0x0001}, {0x0001, 0x0004}, {0x0040, 0x0008},
               {0x0002, 0x0010}, {0x0008, 0x0020}, {0x0004, 0x0040}, {0x0020, 0},
               {0xFF80, 0},      {0xFFFF, 0x007D}};
  for (const Case &c : cases) EXPECT_EQ(smldsMObexPrivacyLockRemap(c.source), c.answered) << c.source;

  // The service gives the flags as decimal text. The 0x4000 bit is dropped and 0x11 becomes 5,
  // sent as two bytes with the high one first.
  svc().privacy_flags = "16401";  // 0x4011
  Answer a = get("m-obex/security/privacylock");
  EXPECT_EQ(a.body, (Bytes{0, 5}));
  EXPECT_EQ(a.status(), 0);
  svc().forced[54] = {0, {"1"}};
  Answer f = get("m-obex/security/privacylock");
  // The same body as for no flags at all, so only the status tells a failure apart.
  EXPECT_EQ(f.body, (Bytes{0, 0}));
  EXPECT_EQ(f.status(), 1);
}

TEST_F(MObexTest, SecurityItemsAndNoSecretInTheLog) {
  svc().password = "Secr3tPw";
  svc().cert_key = "97531864";
  svc().privacy_flags = "16401";
  Answer pass = put("m-obex/security/auth_pass", {}, Fields().text("Secr3tPw"));
  EXPECT_EQ(pass.params, (Bytes{0, 1}));
  Answer wrong = put("m-obex/security/auth_pass", {}, Fields().text("guess"));
  EXPECT_EQ(wrong.params, (Bytes{0, 0}));
  Answer key = get("m-obex/security/certkey");
  // The key is kept as digits in the service but travels as a 32-bit number.
  EXPECT_EQ(key.u32(0), 97531864u);
  EXPECT_EQ(key.status(), 0);
  Answer confirm = put("m-obex/security/confirmcertkey", {}, Fields().u32(97531864));
  EXPECT_EQ(confirm.params, (Bytes{0, 1}));
  get("m-obex/security/privacylock");
  Answer fdn = get("m-obex/security/fdnmode");
  EXPECT_EQ(fdn.body, (Bytes{0}));
  EXPECT_EQ(fdn.status(), 0);
  std::string log = tree.log();
  // The wrong password is searched for too, as is the flag value that the privacylock request
  // above fetched.
  for (const char *secret : {"Secr3tPw", "guess", "97531864", "16401"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The correct password is sent every time, so successful checks use up the limit as well, and the
// final 0 comes from the limit and not from a mismatch.
TEST_F(MObexTest, PasswordChecksAreLimitedPerSession) {
  for (uint32_t i = 0; i < kMObexAuthPassLimit + 1; ++i) {
    Answer a = put("m-obex/security/auth_pass", {}, Fields().text("1234"));
    EXPECT_EQ(a.params, (Bytes{0, static_cast<uint8_t>(i < kMObexAuthPassLimit ? 1 : 0)})) << i;
  }
  // The attempt over the limit is answered without asking the service.
  EXPECT_EQ(svc().count_of(55), kMObexAuthPassLimit);
  smldsMObexHandlerDBStart();  // a new OBEX session
  EXPECT_EQ(put("m-obex/security/auth_pass", {}, Fields().text("1234")).params, (Bytes{0, 1}));
  EXPECT_EQ(svc().count_of(55), kMObexAuthPassLimit + 1);
}

}  // namespace
