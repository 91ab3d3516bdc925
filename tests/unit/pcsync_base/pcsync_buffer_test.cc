/*
 * Checks the growable byte buffer, the linked list with its cursor, and the error log's text. The
 * buffer tests look at the struct's own fields as well as the calls' results, since growth,
 * dropping of read data and the closing zero byte show only there. Storage and list elements come
 * from malloc, and the tests follow who has to free them: the buffer, the list or the caller.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mxc_bytebuffer.h"
#include "mxc_error.h"
#include "mxc_list.h"
#include "platform_tree.h"

namespace {

// The length comes from the buffer and not from a zero byte, so the terminator needs its own check
// in the tests.
std::string data_of(const ByteBuffer *b) {
  return std::string(reinterpret_cast<const char *>(mxcBufferGetData(b, 0)), mxcBufferGetSize(b));
}

// Sixteen bytes fill the requested capacity exactly and leave no place for the zero byte, so this
// append has to grow the storage, here by 512 to 528.
TEST(ByteBuffer, FullBufferGrowsAndStaysZeroTerminated) {
  ByteBuffer *b = nullptr;
  ASSERT_EQ(mxcBufferCreate(&b, 16), MXC_OK);
  ASSERT_EQ(mxcBufferAppend(b, "0123456789abcdef", 16), MXC_OK);
  EXPECT_EQ(b->capacity, 528u);  // at least one byte must follow the data
  EXPECT_EQ(data_of(b), "0123456789abcdef");
  EXPECT_EQ(b->read_pos[16], 0);
  mxcBufferFree(b);
}

// A body taken in packet by packet must not be copied whole at every packet.
TEST(ByteBuffer, AppendsGrowGeometrically) {
  ByteBuffer *b = nullptr;
  ASSERT_EQ(mxcBufferCreate(&b, 1024), MXC_OK);
  std::string piece(1000, 'p');
  int moves = 0;
  for (int i = 0; i < 16 * 1024; ++i) {
    uint8_t *before = b->alloc;
    ASSERT_EQ(mxcBufferAppend(b, piece.data(), piece.size()), MXC_OK);
    // Counts changes of address, so storage that is extended where it lies is not counted as a
    // move.
    moves += b->alloc != before;
  }
  EXPECT_EQ(mxcBufferGetSize(b), 16u * 1024 * 1000);
  // Doubling from 1024 passes the 16,384,000 bytes after 14 steps (16,777,216), so 16 leaves a
  // little slack, while growth by a fixed small step would go far beyond it.
  EXPECT_LE(moves, 16);
  mxcBufferFree(b);
}

// Of 20 bytes 10 are read, then 600 more are added, which 32 bytes cannot hold. The grow keeps the
// 10 unread bytes and moves them to the start of the storage.
TEST(ByteBuffer, GrowDropsConsumedFront) {
  ByteBuffer *b = nullptr;
  ASSERT_EQ(mxcBufferCreate(&b, 32), MXC_OK);
  std::string first(20, 'a');
  for (int i = 0; i < 20; ++i) first[i] = static_cast<char>('a' + i);
  mxcBufferAppend(b, first.data(), 20);
  char out[10];
  ASSERT_EQ(mxcBufferRead(b, out, 10), MXC_OK);
  EXPECT_EQ(std::string(out, 10), first.substr(0, 10));
  std::string more(600, 'x');
  ASSERT_EQ(mxcBufferAppend(b, more.data(), 600), MXC_OK);
  EXPECT_EQ(data_of(b), first.substr(10) + more);
  EXPECT_EQ(b->read_pos, b->alloc);
  // One more than the 610 unread bytes: the whole read is refused, not shortened.
  EXPECT_EQ(mxcBufferRead(b, nullptr, 611), MXC_ERR_BUFFER_RANGE);
  mxcBufferFree(b);
}

// A count that runs past the end is clipped, but an offset past the end is an error and changes
// nothing. In an empty buffer even offset 0 is refused.
TEST(ByteBuffer, RemoveTable) {
  struct Case {
    const char *start;
    uint32_t offset, count;
    MXC_ERROR rc;
    const char *after;
  } cases[] = {
      {"abcdefgh", 0, 5, MXC_OK, "fgh"},
      {"abcdefgh", 5, 100, MXC_OK, "abcde"},  // clipped to the data
      {"abcdefgh", 2, 3, MXC_OK, "abfgh"},
      {"abcdefgh", 3, 0, MXC_OK, "abcdefgh"},
      {"abcdefgh", 9, 1, MXC_ERR_BUFFER_RANGE, "abcdefgh"},
      {"", 0, 1, MXC_ERR_BUFFER_RANGE, ""},
  };
  for (const Case &c : cases) {
    ByteBuffer *b = nullptr;
    mxcBufferCreate(&b, 8);
    mxcBufferAppendString(b, c.start);
    EXPECT_EQ(mxcBufferRemove(b, c.offset, c.count), c.rc) << c.start << " " << c.offset;
    EXPECT_EQ(data_of(b), c.after);
    EXPECT_EQ(b->read_pos[b->length], 0) << "not zero-terminated after removal";
    mxcBufferFree(b);
  }
  EXPECT_EQ(mxcBufferRemove(nullptr, 0, 1), MXC_ERR_NO_BUFFER);
}

// The source lies in the buffer's own storage, and 6 + 4 bytes do not fit in 8. If the storage
// moved before the source was dealt with, the copy would read freed memory.
TEST(ByteBuffer, AppendingItsOwnDataAcrossAGrow) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, 8);
  mxcBufferAppendString(b, "abcdef");
  ASSERT_EQ(mxcBufferAppend(b, mxcBufferGetData(b, 2), 4), MXC_OK);
  EXPECT_EQ(data_of(b), "abcdefcdef");
  mxcBufferFree(b);
}

// In 32 bits 3 + (2^32 - 2) comes to 1, which would look as if it fitted. Only one source byte
// exists, so the refusal must come before any copying.
TEST(ByteBuffer, SizesThatWouldWrapAreRefused) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, 4);
  mxcBufferAppend(b, "abc", 3);
  static const char big = 0;
  EXPECT_EQ(mxcBufferAppend(b, &big, UINT32_MAX - 1), MXC_ERR_BUFFER_NO_MEMORY);
  EXPECT_EQ(mxcBufferGrow(b, UINT32_MAX - 2), MXC_ERR_BUFFER_NO_MEMORY);
  EXPECT_EQ(data_of(b), "abc");
  mxcBufferFree(b);
}

// Once detached is set, the buffer can't grow, and freeing it leaves the storage alone. Whoever
// took the pointer must then release it with free().
TEST(ByteBuffer, DetachedStorageIsHandedOver) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, 8);
  mxcBufferAppendString(b, "hello");
  uint8_t *storage = b->alloc;
  b->detached = 1;
  EXPECT_EQ(mxcBufferGrow(b, 10), MXC_ERR_BUFFER_DETACHED);
  EXPECT_EQ(mxcBufferFree(b), MXC_OK);
  EXPECT_STREQ(reinterpret_cast<char *>(storage), "hello");
  std::free(storage);
  EXPECT_EQ(mxcBufferGetData(nullptr, 0), nullptr);
  EXPECT_EQ(mxcBufferGetSize(nullptr), 0u);
  EXPECT_EQ(mxcBufferFree(nullptr), MXC_ERR_NO_BUFFER);
}

int g_freed = 0;
void count_free(void *e) {
  ++g_freed;
  std::free(e);
}

// The first elements are local variables, so each removal must use MXC_LIST_KEEP; a free rule
// would pass stack addresses to free().
TEST(List, DeleteAndCursorAndFreeRules) {
  ListInfo *l = nullptr;
  int a = 1, b = 2, c = 3, stranger = 9;
  ASSERT_EQ(mxcListCreate(&l, &a), MXC_OK);
  mxcListAppend(l, &b);
  mxcListAppend(l, &c);
  EXPECT_EQ(mxcListAppend(l, nullptr), MXC_ERR_NO_LIST);
  EXPECT_EQ(mxcListDelete(l, &stranger, MXC_LIST_KEEP), MXC_ERR_LIST_NOT_FOUND);
  EXPECT_EQ(mxcListGetCount(l), 3u);

  mxcListRewind(l);
  void *e = nullptr;
  mxcListNext(l, &e);
  EXPECT_EQ(e, &a);  // cursor now on b
  EXPECT_EQ(mxcListDelete(l, &b, MXC_LIST_KEEP), MXC_OK);
  mxcListNext(l, &e);
  EXPECT_EQ(e, &c) << "deleting the node under the cursor moves the cursor on";
  mxcListNext(l, &e);
  EXPECT_EQ(e, nullptr);
  mxcListGetFirst(l, &e);
  EXPECT_EQ(e, &a);
  // Takes the element out without freeing it. With b deleted before, c alone is left.
  mxcListTakeFirst(l, &e);
  EXPECT_EQ(e, &a);
  EXPECT_EQ(mxcListGetCount(l), 1u);
  mxcListAppend(l, &a);  // append after take keeps the order
  mxcListRewind(l);
  mxcListNext(l, &e);
  EXPECT_EQ(e, &c);
  mxcListNext(l, &e);
  EXPECT_EQ(e, &a);
  mxcListFree(l, MXC_LIST_KEEP);

  // Free rule "none" frees with free(); a function is called for each element.
  mxcListCreate(&l, std::malloc(4));
  mxcListAppend(l, std::malloc(4));
  mxcListDeleteFirst(l, MXC_LIST_FREE);
  mxcListAppend(l, std::malloc(4));
  g_freed = 0;
  mxcListFree(l, count_free);
  // Three elements were added and the first already freed, so the function runs for the remaining
  // two.
  EXPECT_EQ(g_freed, 2);
  EXPECT_EQ(mxcListClear(nullptr, MXC_LIST_KEEP), MXC_ERR_NO_LIST);
}

// The top hex digit of a four-digit code picks the name, and the rest is printed in hex without
// leading zeros: 0x1011 gives "Common = 11". A code below those ranges is printed without a name,
// and 0 logs nothing.
TEST(ErrorLog, RangesAndSilence) {
  PlatformTree tree;
  struct Case {
    MXC_ERROR code;
    const char *text;
  } cases[] = {
      {0x1011, "[Syncml] ERROR : Common = 11"}, {0x2007, "[Syncml] ERROR : DS = 7"},
      {0x3001, "[Syncml] ERROR : DM = 1"},      {0x4abc, "[Syncml] ERROR : FOTA = abc"},
      {0x5002, "[Syncml] ERROR : DRM = 2"},     {0x12, "[Syncml] ERROR : 12"},
  };
  for (const Case &c : cases) {
    tree.clear_log();
    mxcErrorLog(c.code);
    EXPECT_TRUE(tree.log_contains(c.text)) << tree.log();
  }
  tree.clear_log();
  mxcErrorLog(0);
  EXPECT_EQ(tree.log(), "");
}

}  // namespace
