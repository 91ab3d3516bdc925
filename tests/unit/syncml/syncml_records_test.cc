/*
 * Checks who owns what in the SyncML records, and how the small helpers for texts, inline fields
 * and sizes behave at their limits. Records are built with the smlNew, smlText and smlAppend
 * helpers and released through the mxcWbxmlDelete functions, which free nested records along with
 * their owner; a Sequence is the exception and leaves its commands to the caller. Several tests
 * assert little themselves and depend on a leak checker to notice a record that was missed. The
 * last two tests read the log to make sure that long texts, opaque bytes and credentials do not
 * appear there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "syncml_records.h"
#include "syncml_auth.h"
#include "syncml_rig.h"

namespace {

TEST(SyncmlRecords, FreeingNoneDoesNothing) {
  // The delete functions share one signature taking void*, which is what lets them sit in a table.
  // A new delete function belongs here too, as callers may pass null for an absent record.
  void (*const all[])(void*) = {
      mxcWbxmlDeleteMetaMem,   mxcWbxmlDeleteMetaAnchor,  mxcWbxmlDeleteMeta,
      mxcWbxmlDeletePcdata,    mxcWbxmlDeleteSource,      mxcWbxmlDeleteTarget,
      mxcWbxmlDeleteFilter,    mxcWbxmlDeleteCred,        mxcWbxmlDeleteItem,
      mxcWbxmlDeleteItemList,  mxcWbxmlDeleteSyncHdr,     mxcWbxmlDeleteStatus,
      mxcWbxmlDeleteElseList,  mxcWbxmlDeleteAlert,       mxcWbxmlDeleteSync,
      mxcWbxmlDeleteAdd,       mxcWbxmlDeleteReplace,     mxcWbxmlDeleteCopy,
      mxcWbxmlDeleteMove,      mxcWbxmlDeleteDelete,      mxcWbxmlDeletePut,
      mxcWbxmlDeleteGet,       mxcWbxmlDeleteResults,     mxcWbxmlDeleteMap,
      mxcWbxmlDeleteMapItem,   mxcWbxmlDeleteMapItemList, mxcWbxmlDeleteExec,
      mxcWbxmlDeleteSearch,    mxcWbxmlDeleteSourceList,  mxcWbxmlDeleteAtomic,
      mxcWbxmlDeleteSequence,  mxcWbxmlDeleteDevinf11,    mxcWbxmlDeleteDevinf12,
      mxcWbxmlDeleteDevinfDataStore12, mxcWbxmlDeleteDevinfCtCap12,
      mxcWbxmlDeleteDevinfProperty12,  mxcWbxmlDeleteDevinfProParam12,
      mxcWbxmlDeleteDevinffiltercap12, mxcWbxmlDeleteDevinfExt};
  for (auto fn : all) fn(nullptr);
}

TEST(SyncmlRecords, NestedRecordsAreFreedWithTheirOwner) {
  // A deep tree (Filter inside Target inside Item inside Status); LeakSanitizer checks it.
  Status* s = smlNew<Status>();
  s->cmdID = smlText("1");
  smlAppend(&s->targetRef, smlText("a"));
  s->chal = smlMeta();
  s->chal->anchor = smlNew<MetaAnchor>();
  s->chal->anchor->next = smlText("n");
  Item* it = smlItem();
  it->target = smlTarget("t");
  it->target->filter = smlNew<Filter>();
  it->target->filter->field = smlItem();
  it->target->filter->field->data = mxcWbxmlPcdataCreate("x");
  it->target->filter->meta = smlMeta();
  it->target->filter->meta->mem = smlNew<MetaMem>();
  it->target->filter->meta->mem->freeId = smlText("1");
  smlAppend(&s->item, it);
  // This one call has to release the whole tree. Freeing a nested record here as well would free
  // it twice.
  mxcWbxmlDeleteStatus(s);
}

TEST(SyncmlRecords, Devinf12StopsAtFirstEmptyDataStore) {
  auto* d = smlNew<Devinf12>();
  d->verDTD = smlText("1.2");
  d->devID = smlText("IMEI:1");
  auto* x = smlNew<DevinfExt>();
  mxcWbxmlSetInline(x->xNam, "X");
  smlAppend(&x->xVal, smlText("v"));
  // Ext hangs off the device record and not off a DataStore, so it has to be freed even when no
  // DataStore is filled.
  smlAppend(&d->ext, x);
  mxcWbxmlDeleteDevinf12(d);  // first DataStore empty: texts and Ext only
}

TEST(SyncmlRecords, PcdataFromEmptyText) {
  // Empty text still gives a record whose data points to a NUL, so readers need no null check on
  // data. Only a null text gives no record.
  Pcdata* p = mxcWbxmlPcdataCreate("");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->length, 0u);
  EXPECT_EQ(p->kind, MXC_PCDATA_STRING);
  ASSERT_NE(p->data, nullptr);
  EXPECT_EQ(p->data[0], '\0');
  mxcWbxmlDeletePcdata(p);
  EXPECT_EQ(mxcWbxmlPcdataCreate(nullptr), nullptr);
}

TEST(SyncmlRecords, DuplicateMetaMakesSeparateCopies) {
  Meta* src = smlMeta();
  src->anchor = smlNew<MetaAnchor>();
  src->anchor->last = smlText("1");
  src->anchor->next = smlText("2");
  Meta* dst = smlMeta();
  dst->type = smlText("kept");
  mxcWbxmlDuplicateMeta(dst, src);
  // The source goes first: if the copy shared a string or the anchor with it, the checks below
  // would read freed memory.
  mxcWbxmlDeleteMeta(src);
  EXPECT_EQ(dst->mem, nullptr);
  ASSERT_NE(dst->anchor, nullptr);
  EXPECT_STREQ(dst->anchor->last, "1");
  EXPECT_STREQ(dst->anchor->next, "2");
  EXPECT_STREQ(dst->type, "kept");  // absent in the source: left as it was
  // A null source leaves the target as it is.
  mxcWbxmlDuplicateMeta(dst, nullptr);
  mxcWbxmlDeleteMeta(dst);
}

TEST(SyncmlRecords, SequenceLeavesItsCommandsAlone) {
  Add* add = smlNew<Add>();
  add->cmdID = smlText("9");
  Sequence* seq = smlNew<Sequence>();
  smlAppend(&seq->command, add);
  // The list that links the commands belongs to the Sequence, the commands do not. The Add is
  // still readable afterwards and the caller has to delete it.
  mxcWbxmlDeleteSequence(seq);
  EXPECT_STREQ(add->cmdID, "9");
  mxcWbxmlDeleteAdd(add);
}

TEST(SyncmlRecords, InlineFieldsAreCutAndTerminated) {
  DevinfRxTx r{};
  // verCT has room for 8 characters and a NUL, so this text just fits.
  EXPECT_TRUE(mxcWbxmlSetInline(r.verCT, "12345678"));
  EXPECT_STREQ(r.verCT, "12345678");
  // False reports a cut text, not a refused one: the first 8 characters are stored, the ninth is
  // dropped and the NUL is kept.
  EXPECT_FALSE(mxcWbxmlSetInline(r.verCT, "123456789"));
  EXPECT_STREQ(r.verCT, "12345678");
  EXPECT_FALSE(mxcWbxmlSetInline(r.ctType, "application/vnd.syncml-devinf+wbxml"));
  EXPECT_EQ(strlen(r.ctType), 16u);
  // A field without a NUL (filled by a copy of its own) still reads as at most n-1 bytes.
  memset(r.verCT, 'x', sizeof(r.verCT));
  EXPECT_EQ(mxcWbxmlInlineLength(r.verCT), 8u);
}

TEST(SyncmlRecords, MetaSizeReader) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // Only plain digits are accepted, without sign, space or suffix, and the largest value is
  // 16777216, which is 2^24. The twenty-digit number would overflow 32 and 64 bits, so it also
  // checks that overflow does not wrap to a small value.
  Case cases[] = {{"0", true, 0},           {"96", true, 96},        {"16777216", true, 16777216},
                  {"16777217", false, 0},   {"99999999999999999999", false, 0},
                  {"", false, 0},           {"-1", false, 0},        {" 5", false, 0},
                  {"5k", false, 0},         {"+5", false, 0}};
  for (auto& c : cases) {
    // A starting value that no row uses, which shows that a failed read leaves the output
    // unchanged.
    uint32_t v = 12345;
    EXPECT_EQ(mxcWbxmlMetaSizeRead(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;
  }
  uint32_t v;
  EXPECT_FALSE(mxcWbxmlMetaSizeRead(nullptr, &v));
}

}  // namespace

#include "platform_tree.h"

namespace {

TEST(SyncmlRecords, PcdataLogShowsOnlyTheStartOfText) {
  PlatformTree tree;
  std::string longText(100, 'a');
  longText += "SECRET-TAIL";
  mxcWbxmlDeletePcdata(mxcWbxmlPcdataCreate(longText.c_str()));
  EXPECT_TRUE(tree.log_contains("mxcWbxmlDeletePcdata : " + std::string(64, 'a')));
  // The text holds 100 times 'a' in a row, so a run of 65 in the log would mean that more than the
  // first 64 characters were written.
  EXPECT_FALSE(tree.log_contains(std::string(65, 'a')));
  EXPECT_FALSE(tree.log_contains("SECRET-TAIL"));
  tree.clear_log();
  // Opaque bytes are never written to the log.
  mxcWbxmlDeletePcdata(smlOpaque("BYTES", 5));
  EXPECT_FALSE(tree.log_contains("BYTES"));
}

TEST(SyncmlRecords, CredentialsStayOutOfTheLog) {
  PlatformTree tree;
  free(mxcAuthMakeDigestMD5(MXC_AUTH_MD5, "alice-user", "hunter2-pass",
                            reinterpret_cast<const uint8_t*>("nonce"), 5, nullptr, 0));
  char* basic = mxcAuthMakeDigestMD5(MXC_AUTH_BASIC, "alice-user", "hunter2-pass", nullptr, 0,
                                     nullptr, 0);
  ASSERT_NE(basic, nullptr);
  EXPECT_FALSE(tree.log_contains("alice-user"));
  EXPECT_FALSE(tree.log_contains("hunter2-pass"));
  // The Basic digest is only base64 of user and password, so logging it would reveal both even
  // though neither appears as plain text.
  EXPECT_FALSE(tree.log_contains(basic));
  free(basic);
}

}  // namespace
