// The glue's further device operations over the recording fakes: the records they change,
// what they store and what they ask of the application layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "btapp_fake.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

using btapp_fake::Fake;
using V = std::vector<std::string>;

// The three addresses differ in their last byte alone, so the tests can tell devices apart by
// bd_addr[5]: 1, 2 or 3.
const BD_ADDR kA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const BD_ADDR kB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
const BD_ADDR kC = {0x00, 0x11, 0x22, 0x33, 0x44, 0x03};
const std::string kAHex = "00 11 22 33 44 01";

// Each test gets its own tree and fake. tree_ is declared before fake_, so it is built first and
// outlives the fake. The glue's requests to the application layer end up in fake_ as text, and
// take() hands them over and empties the log, so every comparison covers just what was asked since
// the previous take().
class DmDevOps : public ::testing::Test {
 protected:
  // Runs after the test body while fake_ still exists, so a test that leaves a pool buffer out
  // fails even when its own checks passed.
  void TearDown() override { EXPECT_TRUE(fake_.pools_as_found()); }
  // A stored device with the services and a key.
  void store(const BD_ADDR a, tBTA_SERVICE_MASK services, bool key) {
    tBTUI_DEV_RECORD r{};
    r.in_use = 1;
    std::memcpy(r.bd_addr, a, 6);
    // The name follows the last address byte: kB is stored as "dev2".
    std::snprintf(r.name, sizeof(r.name), "dev%u", a[5]);
    r.services = services;
    r.link_key_present = key ? 1 : 0;
    // The key byte is filled in even when key is false, so link_key_present alone says whether the
    // record has a key.
    r.link_key[0] = 0x5A;
    r.key_type = 4;
    // An ASSERT in a helper leaves the helper and not the test, so after a failed store the test
    // body still runs on.
    ASSERT_TRUE(btui_store_device(&r));
  }
  // An inquiry result that is not stored.
  void seen(const BD_ADDR a, const char *name, tBTA_SERVICE_MASK services) {
    // Writes straight into the inquiry table at rem_index and moves the index on, so results keep
    // the order of the calls. No glue code runs and nothing is recorded by the fake.
    tBTUI_DEV_RECORD &r = btui_inq_db.remote_device[btui_inq_db.rem_index++];
    r = tBTUI_DEV_RECORD{};
    r.in_use = 1;
    std::memcpy(r.bd_addr, a, 6);
    std::snprintf(r.name, sizeof(r.name), "%s", name);
    // A nonzero class byte, so the bonding test can see that the class travels from the inquiry
    // result into the stored record.
    r.dev_class[1] = 0x02;
    r.services = services;
  }
  tBTUI_DEV_RECORD rec(const BD_ADDR a) {
    tBTUI_DEV_RECORD r{};
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. For a
    // missing device the test is marked failed and goes on with the record returned here.
    EXPECT_TRUE(btui_copy_device_record(a, &r));
    return r;
  }
  bool stored(const BD_ADDR a) { return btui_get_device_record(a) != nullptr; }

  PlatformTree tree_;
  Fake fake_;
};

TEST_F(DmDevOps, TrustRenameAndUnknownPeers) {
  store(kA, 0, true);
  // Drops whatever storing the device recorded, so the count of two below covers the trust calls
  // alone.
  fake_.take();
  ASSERT_TRUE(btapp_dm_set_trusted(kA, 0x20));
  ASSERT_TRUE(btapp_dm_set_trusted(kA, 0x04));
  // The services add up: 0x20 from the first call and 0x04 from the second give 0x24.
  EXPECT_EQ(rec(kA).trusted_mask, 0x24u);
  EXPECT_EQ(rec(kA).is_trusted, 1);
  V calls = fake_.take();
  ASSERT_EQ(calls.size(), 2u);
  // The request carries the whole record and not just the new service: tm=36 is 0x24 in decimal,
  // and the key starts with the 5A that store() put there.
  EXPECT_EQ(calls[1], "BTA_DmAddDevice " + kAHex + " class=000000 key=5A000000000000000000000000000000 tm=36 trusted=1 type=4 io=0");

  ASSERT_TRUE(btapp_dm_set_not_trusted(kA));
  EXPECT_EQ(rec(kA).is_trusted, 0);
  // Taking the trust back is also passed on, with a single request.
  EXPECT_EQ(fake_.take().size(), 1u);

  ASSERT_TRUE(btapp_dm_rename_device(kA, "Car"));
  EXPECT_STREQ(btui_get_dev_name(kA), "Car");

  // A peer without a record: nothing is stored, nothing asked.
  EXPECT_FALSE(btapp_dm_set_trusted(kB, 0x20));
  EXPECT_FALSE(btapp_dm_set_not_trusted(kB));
  EXPECT_FALSE(btapp_dm_rename_device(kB, "x"));
  EXPECT_FALSE(stored(kB));
  // The last take() was before kA was renamed, so the empty log also shows that renaming a stored
  // device asks nothing of the application layer.
  EXPECT_EQ(fake_.take(), V{});
}

// Bonding with a peer known only from an inquiry creates its stored record, then holds the one
// bonding slot until it is cancelled.
TEST_F(DmDevOps, BondTakesTheInquiryNameAndRunsOnce) {
  seen(kB, "Headset", 0);
  ASSERT_TRUE(btapp_dm_bond(kB));
  // is_dd_bond and dd_bond_bd_addr together say that a dedicated bonding runs and with whom. While
  // the flag is set, another bonding is refused.
  EXPECT_EQ(btui_cb.is_dd_bond, 1);
  EXPECT_EQ(std::memcmp(btui_cb.dd_bond_bd_addr, kB, 6), 0);
  ASSERT_TRUE(stored(kB));
  EXPECT_STREQ(rec(kB).name, "Headset");
  // The class comes along with the name. seen() set this byte, and nothing else here supplies it.
  EXPECT_EQ(rec(kB).dev_class[1], 0x02);
  EXPECT_EQ(fake_.take(), V{"BTA_DmBond 00 11 22 33 44 02"});

  // A second bonding while the first runs asks nothing.
  EXPECT_FALSE(btapp_dm_bond(kC));
  EXPECT_EQ(fake_.take(), V{});
  // Cancelling clears the flag, which is what lets the bonding with kC through below. kC was
  // refused a moment ago and has neither a record nor an inquiry result, so neither is needed to
  // start.
  btapp_dm_bond_cancel(kB);
  EXPECT_EQ(btui_cb.is_dd_bond, 0);
  EXPECT_EQ(fake_.take(), V{"BTA_DmBondCancel 00 11 22 33 44 02"});
  EXPECT_TRUE(btapp_dm_bond(kC));
}

TEST_F(DmDevOps, UnbondKeepsTheDeviceAndDeleteDropsItsSlot) {
  store(kA, 0, true);
  store(kB, 0, true);
  store(kC, 0, true);
  fake_.take();
  ASSERT_TRUE(btapp_dm_stored_device_unbond(kB));
  // Unbonding clears the flag and wipes the key bytes, but the record itself stays and rec() still
  // finds it.
  EXPECT_EQ(rec(kB).link_key_present, 0);
  EXPECT_EQ(rec(kB).link_key[0], 0);
  EXPECT_EQ(fake_.take(), V{"BTA_DmRemoveDevice 00 11 22 33 44 02"});

  ASSERT_TRUE(btapp_dm_delete_device(kA));
  EXPECT_FALSE(stored(kA));
  // The later devices moved up a slot.
  EXPECT_EQ(btui_device_db.device[0].bd_addr[5], 2);
  EXPECT_EQ(btui_device_db.device[1].bd_addr[5], 3);
  // Three devices became two, so the last slot has to be released. Otherwise kC would be left in
  // the table twice, in slots 1 and 2.
  EXPECT_EQ(btui_device_db.device[2].in_use, 0);
  EXPECT_EQ(fake_.take(), V{"BTA_DmRemoveDevice 00 11 22 33 44 01"});
  // Unknown to the table: the application layer still forgets it.
  EXPECT_FALSE(btapp_dm_delete_device(kA));
  EXPECT_EQ(fake_.take(), V{"BTA_DmRemoveDevice 00 11 22 33 44 01"});
}

TEST_F(DmDevOps, AuthorizationGrantedForGoodTrustsTheService) {
  struct {
    UINT8 response;
    bool trusted;
  } cases[] = {{BTA_DM_AUTH_PERM, true}, {BTA_DM_AUTH_TEMP, false}, {BTA_DM_AUTH_FAIL, false}};
  for (const auto &c : cases) {
    // Empties the table for each case. Without it the record made by the permanent grant would
    // still be there when the temporary and the refused cases expect none.
    btui_init_device_db();
    fake_.take();
    btapp_dm_authorize_resp(kA, 5, c.response);
    V calls = fake_.take();
    ASSERT_FALSE(calls.empty());
    // The reply goes out first and carries the response unchanged, whichever way the user decided.
    // Further requests may follow it, so only calls[0] is compared.
    EXPECT_EQ(calls[0], "BTA_DmAuthorizeReply " + kAHex + " 5 " + std::to_string(c.response));
    // kA has no record beforehand, so a permanent grant has to create one, while the other two
    // answers must leave the table empty.
    EXPECT_EQ(stored(kA), c.trusted) << int(c.response);
    if (c.trusted) {
      // The service arrives as a number and is kept as a bit: service 5 becomes 1 << 5, which is
      // 0x20. btapp_dm_set_trusted takes such a mask directly.
      EXPECT_EQ(rec(kA).trusted_mask, 1u << 5);
      EXPECT_EQ(rec(kA).is_trusted, 1);
    }
  }
}

TEST_F(DmDevOps, PinRepliesNeedOneToSixteenBytes) {
  // Seventeen bytes, so the case with length 17 points at real memory and is refused for its
  // length. The bytes after the four digits are zero.
  const UINT8 pin[17] = {'1', '2', '3', '4'};
  struct {
    BOOLEAN accept;
    UINT8 len;
    const UINT8 *p;
    bool sent;
    const char *call;
  } cases[] = {
      {TRUE, 4, pin, true, "accept=1 len=4"},  {TRUE, 16, pin, true, "accept=1 len=16"},
      {TRUE, 0, pin, false, ""},               {TRUE, 17, pin, false, ""},
      {TRUE, 4, nullptr, false, ""},           {FALSE, 0, nullptr, true, "accept=0 len=0"},
      {FALSE, 4, pin, true, "accept=0 len=0"},
  };
  for (const auto &c : cases) {
    // Accepting needs a pointer and a length from 1 to 16. Refusing needs neither, and a PIN given
    // along with a refusal is dropped: length 4 goes out as len=0.
    EXPECT_EQ(btapp_dm_pin_code_reply(kA, c.accept, c.len, c.p), c.sent ? TRUE : FALSE) << int(c.len);
    V calls = fake_.take();
    if (c.sent)
      EXPECT_EQ(calls, V{"BTA_DmPinReply " + kAHex + " " + c.call});
    else
      EXPECT_EQ(calls, V{});
  }
  btapp_dm_confirm_reply(kA, TRUE);
  btapp_dm_passkey_cancel(kA);
  EXPECT_EQ(fake_.take(), (V{"BTA_DmConfirm " + kAHex + " 1", "BTA_DmPasskeyCancel " + kAHex}));
}

TEST_F(DmDevOps, LocalNameVisibilityAndSearches) {
  // A name whose last character is cut by the 147 bytes of the field keeps only whole ones.
  std::string name(145, 'n');
  // 145 bytes plus two characters of two bytes each make 149. The first one ends exactly at byte
  // 147 and stays, the second is dropped.
  name += "\xC3\xA9\xC3\xA9";
  btapp_dm_set_local_name(name.c_str());
  EXPECT_EQ(std::string(btui_device_db.local_name), std::string(145, 'n') + "\xC3\xA9");
  // Here the character would take bytes 147 and 148. Keeping byte 147 alone would leave half a
  // character, so the name ends at 146.
  name = std::string(146, 'n') + "\xC3\xA9";
  btapp_dm_set_local_name(name.c_str());
  EXPECT_EQ(std::string(btui_device_db.local_name), std::string(146, 'n'));
  btapp_dm_set_visibility(FALSE);
  EXPECT_EQ(btui_device_db.visibility, 0);
  V calls = fake_.take();
  // Two names and one visibility change, one request each. The name passed on is the shortened
  // one, as calls[1] shows.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "BTA_DmSetDeviceName " + std::string(146, 'n'));
  EXPECT_EQ(calls[2], "BTA_DmSetVisibility 0 1");

  seen(kB, "old", 0);
  btapp_dm_search(0x20);
  // A new search throws away the results of the one before and keeps the wanted services in
  // search_services.
  EXPECT_EQ(btui_inq_db.rem_index, 0);
  EXPECT_EQ(btui_inq_db.remote_device[0].in_use, 0);
  EXPECT_EQ(btui_cb.search_services, 0x20u);
  btapp_dm_cancel_search();
  btapp_dm_discover_device(kA, 0x20);
  calls = fake_.take();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].find("BTA_DmSearch"), 0u);
  EXPECT_EQ(calls[1], "BTA_DmSearchCancel");
  EXPECT_EQ(calls[2], "BTA_DmDiscover " + kAHex + " 0x00000020 sdp=1");
}

TEST_F(DmDevOps, DeviceListStoredFirstThenUnstoredResultsWithinTheRoom) {
  tBTUI_DEV_RECORD out[4];
  // Starts at -1, so the zero below shows that the count is written even when the list is empty.
  int n = -1;
  EXPECT_EQ(btapp_dm_db_get_device_list(0, out, 4, &n), BTAPP_DM_LIST_EMPTY);
  EXPECT_EQ(n, 0);

  store(kA, 0x20, true);
  store(kB, 0x04, false);
  seen(kA, "stored too", 0x20);  // stored devices are not listed twice
  seen(kC, "new", 0x20);
  struct {
    tBTA_SERVICE_MASK services;
    int capacity;
    std::string last_bytes;
  } cases[] = {{0, 4, "1 2 3 "}, {0x20, 4, "1 3 "}, {0x04, 4, "2 "}, {0, 2, "1 2 "}, {0x100, 4, ""}};
  for (const auto &c : cases) {
    // Clears the results of the previous case, since the check past the room below relies on
    // untouched entries being zero.
    std::memset(out, 0, sizeof(out));
    const UINT8 r = btapp_dm_db_get_device_list(c.services, out, c.capacity, &n);
    std::string got;
    for (int i = 0; i < n; ++i) got += std::to_string(out[i].bd_addr[5]) + " ";
    EXPECT_EQ(got, c.last_bytes) << c.services << " " << c.capacity;
    EXPECT_EQ(r, c.last_bytes.empty() ? BTAPP_DM_LIST_EMPTY : BTAPP_DM_LIST_FOUND);
    if (c.capacity < 4) {
      EXPECT_EQ(out[c.capacity].in_use, 0) << "nothing written past the room";
    }
  }
}

TEST_F(DmDevOps, DeviceIdentificationRecordAndOobHook) {
  tSDP_DI_RECORD di{};
  di.vendor = 0x000F;
  di.product = 0x1234;
  di.primary_record = TRUE;
  UINT32 handle = 0;
  EXPECT_EQ(btapp_dm_add_di_record(nullptr, &handle), SDP_ILLEGAL_PARAMETER);
  EXPECT_EQ(btapp_dm_add_di_record(&di, nullptr), SDP_ILLEGAL_PARAMETER);
  // A missing record or a missing handle is refused before the application layer is asked.
  EXPECT_EQ(fake_.take(), V{});
  EXPECT_EQ(btapp_dm_add_di_record(&di, &handle), 0);
  EXPECT_EQ(handle, fake_.sdp_handle);
  // The recorder prints decimal: 0x000F is 15 and 0x1234 is 4660.
  EXPECT_EQ(fake_.take(), V{"BTA_DmSetLocalDiRecord vendor=15 product=4660 primary=1"});

  tSDP_DI_GET_RECORD got{};
  EXPECT_EQ(btapp_dm_get_di_local_record(&got, nullptr), SDP_ILLEGAL_PARAMETER);
  EXPECT_EQ(btapp_dm_get_di_local_record(&got, &handle), 1);  // nothing registered
  tSDP_DI_GET_RECORD answer{};
  answer.rec.vendor = 0x000F;
  // The fake is given a pointer to answer, so that variable has to live until the call below.
  // While no answer was set, the same call returned 1.
  fake_.di_answer = &answer;
  EXPECT_EQ(btapp_dm_get_di_local_record(&got, &handle), 0);
  EXPECT_EQ(got.rec.vendor, 0x000F);

  // The hook hands back its first argument and accepts null for the other two.
  EXPECT_EQ(btui_dm_proc_loc_oob(TRUE, nullptr, nullptr), TRUE);
  EXPECT_EQ(btui_dm_proc_loc_oob(FALSE, nullptr, nullptr), FALSE);
}

}  // namespace
