// GKI buffer pools, queues and mailboxes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gki_int.h"

namespace {

// Manages fixed-size buffers grouped in pools, and the queues and mailboxes that link those
// buffers by their hidden headers. A pool descriptor holds a free list; taking a buffer moves its
// header from there to the caller, and GKI_freebuf appends it again. The status in the header
// follows the buffer: free, unlinked while a caller holds it, queued while it is on a queue or in
// a mailbox. Queueing, sending and freeing accept only an unlinked buffer with a valid pool id and
// an intact guard word. Pools, pool list, access mask and size table live in gki_cb.com and are
// changed under the recursive GKI lock.
struct tGKI_POOL_CFG {
  UINT16 size;
  UINT16 count;
};

// The built-in pools, in id order; this is also the order of the pool list.
constexpr tGKI_POOL_CFG GKI_BUF_POOLS[GKI_NUM_FIXED_BUF_POOLS] = {
    {GKI_BUF0_SIZE, GKI_BUF0_MAX}, {GKI_BUF1_SIZE, GKI_BUF1_MAX}, {GKI_BUF2_SIZE, GKI_BUF2_MAX},
    {GKI_BUF3_SIZE, GKI_BUF3_MAX}, {GKI_BUF4_SIZE, GKI_BUF4_MAX}, {GKI_BUF5_SIZE, GKI_BUF5_MAX},
    {GKI_BUF6_SIZE, GKI_BUF6_MAX}, {GKI_BUF7_SIZE, GKI_BUF7_MAX},
};

// Block strides are multiples of this, so when the first block is aligned, every later header and
// user area is too.
constexpr size_t kBlockAlign = alignof(std::max_align_t);
static_assert(sizeof(tGKI_BUF_HDR) % kBlockAlign == 0, "user areas must stay aligned");

// Rounds up to a multiple of 4, so 50 becomes 52. The guard word sits right behind the user area
// and is written as a UINT32, so the size in front of it must keep 4-byte alignment.
constexpr UINT16 round4(UINT32 size) { return static_cast<UINT16>((size + 3u) & ~3u); }

// size must be the pool's rounded size, not the size a caller asked for, because
// gki_chk_buf_damage looks for the word at that offset.
UINT32 *guard_of(void *p_buf, UINT16 size) {
  return reinterpret_cast<UINT32 *>(static_cast<UINT8 *>(p_buf) + size);
}

// Formats every block of pool id as a free buffer and builds its free list.
void gki_init_free_queue(UINT8 id, UINT8 *p_mem) {
  // The pool's size, total and stride must already be set; p_mem must hold total blocks of that
  // stride.
  tGKI_COM_CB &c = gki_cb.com;
  tGKI_POOL &q = c.freeq[id];
  size_t stride = c.pool_stride[id];
  q.p_first = q.p_last = nullptr;
  for (UINT16 i = 0; i < q.total; ++i) {
    // Blocks are chained in address order, so the first buffers handed out are the lowest ones.
    // The last block ends the list with a null link, and a pool with no blocks keeps both ends
    // null.
    auto *hdr = reinterpret_cast<tGKI_BUF_HDR *>(p_mem + i * stride);
    hdr->p_next = (i + 1 < q.total) ? reinterpret_cast<tGKI_BUF_HDR *>(p_mem + (i + 1) * stride)
                                    : nullptr;
    // The take and free paths leave this id as it is; GKI_freebuf relies on it to find the pool a
    // buffer goes back to.
    hdr->q_id = id;
    hdr->task_id = GKI_FREE_OWNER;
    hdr->status = BUF_STATUS_FREE;
    hdr->Type = 0;
    *guard_of(gki_user(hdr), q.size) = GKI_BUF_MAGIC;
    if (i == 0) q.p_first = hdr;
    q.p_last = hdr;
  }
  q.cur_cnt = 0;
  q.max_cnt = 0;
}

// Obtains the memory of a configured pool on its first use (GKI lock held).
[[gnu::noinline, gnu::cold]] bool gki_alloc_free_queue(UINT8 id) {
  tGKI_COM_CB &c = gki_cb.com;
  tGKI_POOL &q = c.freeq[id];
  std::printf("\ngki_alloc_free_queue in, id:%d \n", id);
  // The product is taken in size_t; 10 blocks with a stride of 80 ask for 800 bytes. A pool with a
  // total of 0 asks for nothing and takes the failure path below.
  size_t bytes = static_cast<size_t>(q.total) * c.pool_stride[id];
  auto *p_mem = static_cast<UINT8 *>(bytes ? GKI_os_malloc(bytes) : nullptr);
  if (p_mem == nullptr) {
    GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "gki_alloc_free_queue: Not enough memory");
    std::printf("\ngki_alloc_free_queue out failed, id:%d\n", id);
    return false;
  }
  // A non-null start marks the pool as having memory: gki_take_from_pool then skips this function
  // and gki_valid_pool_hdr accepts the pool's id.
  c.pool_start[id] = p_mem;
  c.pool_end[id] = p_mem + bytes;
  // Tells gki_release_pool_memory that this block has to be given back with GKI_os_free.
  c.pool_own_mem[id] = true;
  std::printf("\ngki_alloc_free_queue calling  gki_init_free_queue, id:%d  size:%d, totol:%d\n",
              id, q.size, q.total);
  gki_init_free_queue(id, p_mem);
  std::printf("\ngki_alloc_free_queue ret OK, id:%d  size:%d, totol:%d\n", id, q.size, q.total);
  return true;
}

// Hands out the head of pool id's free list (GKI lock held); nullptr when the memory
// cannot be obtained or the pool is exhausted. The header is filled by the caller.
inline tGKI_BUF_HDR *gki_take_from_pool(UINT8 id) {
  tGKI_COM_CB &c = gki_cb.com;
  tGKI_POOL &q = c.freeq[id];
  // Built-in pools start without memory, so the first buffer taken from one pays for the
  // allocation. After a failure the start stays null and the next request tries again.
  if (c.pool_start[id] == nullptr && !gki_alloc_free_queue(id)) [[unlikely]]
    return nullptr;
  tGKI_BUF_HDR *hdr = q.p_first;
  if (hdr == nullptr) [[unlikely]]
    return nullptr;
  q.p_first = hdr->p_next;
  // GKI_freebuf tests p_last to tell whether the free list is empty; a stale tail would make it
  // link the freed buffer behind one that is in use.
  if (q.p_first == nullptr) q.p_last = nullptr;
  // max_cnt keeps the highest number of buffers that were out at the same time.
  if (++q.cur_cnt > q.max_cnt) q.max_cnt = q.cur_cnt;
  return hdr;
}

// Completes the header of a buffer that has just left its free list. No list reaches it any more,
// so the callers that lock do this after unlocking. The unlinked status is what lets the buffer be
// queued, sent or freed later.
inline void *gki_hand_out(tGKI_BUF_HDR *hdr) {
  hdr->task_id = gki_my_task_id;
  hdr->status = BUF_STATUS_UNLINKED;
  hdr->p_next = nullptr;
  hdr->Type = 0;
  return gki_user(hdr);
}

// Inserts the pool in front of the first listed pool that is at least as large, so a search by
// size meets it first. With sizes 64, 128, 256 in the list, a new pool of 128 lands at position 1.
void gki_add_to_pool_list(UINT8 id) {
  tGKI_COM_CB &c = gki_cb.com;
  UINT8 pos = 0;
  while (pos < c.curr_total_no_of_pools && c.freeq[c.pool_list[pos]].size < c.freeq[id].size) ++pos;
  // Shifts from the end downwards, so no entry is overwritten before it has been copied.
  for (UINT8 i = c.curr_total_no_of_pools; i > pos; --i) c.pool_list[i] = c.pool_list[i - 1];
  c.pool_list[pos] = id;
  ++c.curr_total_no_of_pools;
}

// Closes the gap in place and keeps the order of the others. n never passes i, so each entry is
// read before its place is reused; an id that is not listed changes nothing.
void gki_remove_from_pool_list(UINT8 id) {
  tGKI_COM_CB &c = gki_cb.com;
  UINT8 n = 0;
  for (UINT8 i = 0; i < c.curr_total_no_of_pools; ++i)
    if (c.pool_list[i] != id) c.pool_list[n++] = c.pool_list[i];
  c.curr_total_no_of_pools = n;
}

// Fills the size table from the pool list and the access mask.
void gki_build_size_table() {
  tGKI_COM_CB &c = gki_cb.com;
  for (size_t slot = 0; slot < GKI_SIZE_SLOTS; ++slot) {
    // The largest size that maps to the slot: sizes 49 to 52 share slot 13, which needs 52 bytes.
    UINT32 need = static_cast<UINT32>(slot) * 4u;
    UINT8 fit = GKI_NO_POOL_POS, start = GKI_NO_POOL_POS;
    for (UINT8 pos = 0; pos < c.curr_total_no_of_pools; ++pos) {
      UINT8 id = c.pool_list[pos];
      if (c.freeq[id].size < need) continue;
      // The first large enough pool is noted even if it is restricted, then the search goes on for
      // a public one. A size that only restricted pools can hold ends with a fit but no start.
      if (fit == GKI_NO_POOL_POS) fit = pos;
      if (!(c.pool_access_mask & (1u << id))) {
        start = pos;
        break;
      }
    }
    c.size_slot[slot] = {fit, start};
  }
}

// Frees only memory the kernel obtained itself; memory passed in to GKI_create_pool stays with its
// supplier. The pointers are cleared either way, which makes a second call harmless and headers
// naming this pool invalid.
void gki_release_pool_memory(UINT8 id) {
  tGKI_COM_CB &c = gki_cb.com;
  if (c.pool_own_mem[id]) GKI_os_free(c.pool_start[id]);
  c.pool_start[id] = c.pool_end[id] = nullptr;
  c.pool_own_mem[id] = false;
}

}  // namespace

// Distance between two blocks: header, rounded user area and guard word, rounded up to the block
// alignment. With a 16-byte header and 16-byte alignment, size 50 gives 16 + 52 + 4 = 72, so the
// stride is 80.
size_t GKI_pool_stride(UINT16 size) {
  size_t raw = sizeof(tGKI_BUF_HDR) + round4(size) + sizeof(UINT32);
  return (raw + kBlockAlign - 1) & ~(kBlockAlign - 1);
}

void gki_buffer_init(void) {
  tGKI_COM_CB &c = gki_cb.com;
  // A second init (tests) gives back what the first one obtained.
  for (UINT8 id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; ++id) gki_release_pool_memory(id);
  for (UINT8 id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; ++id) {
    // Descriptors are cleared only after the loop above, so that memory is released while its
    // start and ownership flag are still known.
    c.freeq[id] = tGKI_POOL{};
    c.pool_stride[id] = 0;
    c.pool_configured[id] = false;
    c.pool_list[id] = 0;
  }
  c.curr_total_no_of_pools = 0;
  c.p_user_mempool = nullptr;
  // Built-in pools get their geometry and a place in the list here, but no memory;
  // gki_take_from_pool obtains that on first use.
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id) {
    c.freeq[id].size = round4(GKI_BUF_POOLS[id].size);
    c.freeq[id].total = GKI_BUF_POOLS[id].count;
    c.pool_stride[id] = GKI_pool_stride(GKI_BUF_POOLS[id].size);
    c.pool_configured[id] = true;
    c.pool_list[c.curr_total_no_of_pools++] = id;
  }
  c.pool_access_mask = GKI_DEF_BUFPOOL_PERM_MASK;
  // Has to come last, since the table is worked out from the pool sizes, the list and the access
  // mask.
  gki_build_size_table();
}

void *GKI_os_malloc(size_t size) { return std::malloc(size); }

void GKI_os_free(void *p_mem) {
  if (p_mem != nullptr) std::free(p_mem);
}

void GKI_register_mempool(void *p_mem) { gki_cb.com.p_user_mempool = p_mem; }

void *GKI_getbuf(UINT16 size) {
  tGKI_COM_CB &c = gki_cb.com;
  if (size == 0) [[unlikely]] {
    GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
    return nullptr;
  }
  // Rounds up to 4-byte steps, as the table is indexed: size 50 gives 53 >> 2 = 13.
  const size_t slot = (size + 3u) >> 2;
  // Only a size that no listed pool can hold raises this exception. When large enough pools exist
  // but are restricted or used up, the function ends with a plain nullptr.
  if (c.size_slot[slot].fit_pos == GKI_NO_POOL_POS) [[unlikely]] {
    GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
    return nullptr;
  }
  gki_lock();
  // The table, read under the lock, names a public pool large enough: only its count is
  // left to check before the walk.
  UINT8 pos = c.size_slot[slot].start_pos;
  // GKI_NO_POOL_POS lies beyond the end of the list, so a size without a public pool fails this
  // test and skips the walk below as well.
  if (pos < c.curr_total_no_of_pools) [[likely]] {
    UINT8 id = c.pool_list[pos];
    tGKI_POOL &q = c.freeq[id];
    if (q.cur_cnt < q.total) [[likely]] {
      tGKI_BUF_HDR *hdr = gki_take_from_pool(id);
      gki_unlock();
      // The header is filled after the unlock to keep the locked section short. If the pool's
      // memory could not be obtained the result is nullptr, and no further pool is tried.
      return hdr ? gki_hand_out(hdr) : nullptr;
    }
    ++pos;
  }
  // The preferred pool is used up, so the walk goes on behind it, and each pool has to pass the
  // access, size and count tests itself.
  for (; pos < c.curr_total_no_of_pools; ++pos) {
    UINT8 id = c.pool_list[pos];
    tGKI_POOL &q = c.freeq[id];
    if (c.pool_access_mask & (1u << id)) continue;
    // The list is not sorted by size: a public pool further down may be smaller.
    if (q.size < size) continue;
    if (q.cur_cnt >= q.total) continue;
    tGKI_BUF_HDR *hdr = gki_take_from_pool(id);
    gki_unlock();
    return hdr ? gki_hand_out(hdr) : nullptr;
  }
  gki_unlock();
  return nullptr;
}

// Takes from one given pool, restricted or not, since the access mask is not consulted here. Once
// that pool is used up, the request becomes an ordinary GKI_getbuf for its size, so the buffer can
// come from another, public pool.
void *GKI_getpoolbuf(UINT8 pool_id) {
  tGKI_COM_CB &c = gki_cb.com;
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return nullptr;
  gki_lock();
  if (!c.pool_configured[pool_id]) {
    gki_unlock();
    return nullptr;
  }
  tGKI_POOL &q = c.freeq[pool_id];
  if (q.cur_cnt >= q.total) {
    // Copied before the unlock, because the descriptor may change once the lock is released.
    UINT16 size = q.size;
    gki_unlock();
    return GKI_getbuf(size);
  }
  tGKI_BUF_HDR *hdr = gki_take_from_pool(pool_id);
  gki_unlock();
  return hdr ? gki_hand_out(hdr) : nullptr;
}

// Differs from GKI_getpoolbuf in that it neither obtains memory for a pool that has none nor falls
// back to another pool; both cases give nullptr.
void *GKI_igetpoolbuf(UINT8 pool_id) {
  tGKI_COM_CB &c = gki_cb.com;
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || !c.pool_configured[pool_id] ||
      c.pool_start[pool_id] == nullptr)
    return nullptr;
  tGKI_POOL &q = c.freeq[pool_id];
  if (q.cur_cnt >= q.total) return nullptr;
  tGKI_BUF_HDR *hdr = gki_take_from_pool(pool_id);
  return hdr ? gki_hand_out(hdr) : nullptr;
}

// Checks the buffer before touching any list. A buffer that fails a check is reported and left as
// it is, not returned to its pool.
void GKI_freebuf(void *p_buf) {
  if (p_buf == nullptr) [[unlikely]] {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
    return;
  }
  tGKI_BUF_HDR *hdr = gki_hdr(p_buf);
  // The pool id is checked before it is used to find the guard word.
  if (!gki_valid_pool_hdr(hdr)) [[unlikely]] {
    GKI_exception(GKI_ERROR_FREEBUF_BAD_QID, "Bad Buf QId");
    return;
  }
  if (gki_chk_buf_damage(p_buf)) [[unlikely]] {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
    return;
  }
  // Catches a buffer that is still on a queue or in a mailbox, and also one already freed, since
  // its status is then BUF_STATUS_FREE.
  if (hdr->status != BUF_STATUS_UNLINKED) [[unlikely]] {
    GKI_exception(GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
    return;
  }
  hdr->p_next = nullptr;  // not on any list while it is ours: no lock needed for these
  hdr->task_id = GKI_FREE_OWNER;
  hdr->status = BUF_STATUS_FREE;
  gki_lock();
  tGKI_POOL &q = gki_cb.com.freeq[hdr->q_id];
  // Freed buffers go to the tail while taking uses the head, so a buffer just freed is the last of
  // its pool to be reused.
  if (q.p_last) q.p_last->p_next = hdr;
  else q.p_first = hdr;
  q.p_last = hdr;
  if (q.cur_cnt > 0) --q.cur_cnt;
  gki_unlock();
}

// Gives the user size of the buffer's pool, not the size once asked for: a request for 50 bytes
// served from a pool of 64 reports 64. A null or odd address, or a pool id out of range, gives 0.
UINT16 GKI_get_buf_size(void *p_buf) {
  if (p_buf == nullptr || (reinterpret_cast<uintptr_t>(p_buf) & 1u)) return 0;
  UINT8 id = gki_hdr(p_buf)->q_id;
  if (id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return gki_cb.com.freeq[id].size;
}

// Maps an address inside a block to the start of that block's user area, by dividing its offset in
// the pool by the stride. With a stride of 80 and a 16-byte header, offset 200 is in block 2, and
// the result is offset 176.
void *GKI_find_buf_start(void *p_user_area) {
  tGKI_COM_CB &c = gki_cb.com;
  auto *p = static_cast<UINT8 *>(p_user_area);
  for (UINT8 id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; ++id) {
    // Pools without memory have no address range to compare with.
    if (c.pool_start[id] == nullptr) continue;
    if (p > c.pool_start[id] && p < c.pool_end[id]) {
      size_t block = static_cast<size_t>(p - c.pool_start[id]) / c.pool_stride[id];
      return gki_user(reinterpret_cast<tGKI_BUF_HDR *>(c.pool_start[id] + block * c.pool_stride[id]));
    }
  }
  GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "GKI_get_buf_start:: bad addr");
  return nullptr;
}

void GKI_change_buf_owner(void *p_buf, UINT8 task_id) {
  if (p_buf != nullptr) gki_hdr(p_buf)->task_id = task_id;
}

UINT16 GKI_poolcount(UINT8 pool_id) {
  return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.com.freeq[pool_id].total : 0;
}

// A configured pool whose memory has not been obtained yet counts all its buffers as free.
UINT16 GKI_poolfreecount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  const tGKI_POOL &q = gki_cb.com.freeq[pool_id];
  return static_cast<UINT16>(q.total - q.cur_cnt);
}

UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
  return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.com.freeq[pool_id].size : 0;
}

// Percentage of buffers in use, rounded down: 3 of 8 gives 37. A pool id out of range or a pool
// without buffers reports 100, as nothing can be taken from it.
UINT16 GKI_poolutilization(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 100;
  const tGKI_POOL &q = gki_cb.com.freeq[pool_id];
  if (q.total == 0) return 100;
  return static_cast<UINT16>(static_cast<UINT32>(q.cur_cnt) * 100 / q.total);
}

UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return GKI_INVALID_POOL;
  gki_lock();
  if (permission == GKI_RESTRICTED_POOL)
    gki_cb.com.pool_access_mask = static_cast<UINT16>(gki_cb.com.pool_access_mask | (1u << pool_id));
  else
    gki_cb.com.pool_access_mask = static_cast<UINT16>(gki_cb.com.pool_access_mask & ~(1u << pool_id));
  // The start positions in the table depend on the mask, so both change under one hold of the
  // lock.
  gki_build_size_table();
  gki_unlock();
  return 0;
}

// Sets up a pool in the first unconfigured id and returns that id, or GKI_INVALID_POOL. Memory
// passed in must be aligned and hold count times GKI_pool_stride(size) bytes; with a null pointer
// the memory is obtained at once, not on first use.
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void *p_mem_pool) {
  tGKI_COM_CB &c = gki_cb.com;
  if (size > GKI_MAX_BUF_SIZE) return GKI_INVALID_POOL;
  if (p_mem_pool != nullptr && (reinterpret_cast<uintptr_t>(p_mem_pool) % kBlockAlign) != 0)
    return GKI_INVALID_POOL;
  gki_lock();
  UINT8 id = 0;
  while (id < GKI_NUM_TOTAL_BUF_POOLS && c.pool_configured[id]) ++id;
  if (id >= GKI_NUM_TOTAL_BUF_POOLS) {
    gki_unlock();
    return GKI_INVALID_POOL;
  }
  size_t stride = GKI_pool_stride(size);
  size_t bytes = static_cast<size_t>(count) * stride;
  auto *p_mem = static_cast<UINT8 *>(p_mem_pool);
  bool own = false;
  if (p_mem == nullptr) {
    // With count 0 there is nothing to allocate, so a pool that brings no memory of its own is
    // refused.
    p_mem = static_cast<UINT8 *>(bytes ? GKI_os_malloc(bytes) : nullptr);
    own = true;
    if (p_mem == nullptr) {
      gki_unlock();
      return GKI_INVALID_POOL;
    }
  }
  c.freeq[id] = tGKI_POOL{};
  c.freeq[id].size = round4(size);
  c.freeq[id].total = count;
  c.pool_stride[id] = stride;
  c.pool_start[id] = p_mem;
  c.pool_end[id] = p_mem + bytes;
  c.pool_own_mem[id] = own;
  c.pool_configured[id] = true;
  // Reads the size, total and stride stored above, so it cannot come earlier.
  gki_init_free_queue(id, p_mem);
  gki_add_to_pool_list(id);
  // Also rebuilds the size table, which is why the pool must be in the list by now. It takes the
  // GKI lock again, which the recursive lock allows.
  GKI_set_pool_permission(id, permission);
  gki_unlock();
  return id;
}

void GKI_delete_pool(UINT8 pool_id) {
  tGKI_COM_CB &c = gki_cb.com;
  // A pool that has no memory, such as a built-in one not used so far, is left configured.
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || c.pool_start[pool_id] == nullptr) return;
  gki_lock();
  // Buffers still out lie in the memory about to be released, so the pool is kept until all are
  // back.
  if (c.freeq[pool_id].cur_cnt != 0) {
    gki_unlock();
    GKI_exception(GKI_ERROR_DELETE_POOL_BAD_QID, "Deleting bad pool");
    return;
  }
  gki_release_pool_memory(pool_id);
  c.freeq[pool_id] = tGKI_POOL{};
  c.pool_stride[pool_id] = 0;
  c.pool_configured[pool_id] = false;
  gki_remove_from_pool_list(pool_id);
  // Removing an entry shifts the positions behind it, and the table stores positions.
  gki_build_size_table();
  gki_unlock();
}

// ---- Queues ----------------------------------------------------------------------------------

void GKI_init_q(tGKI_QUEUE *p_q) {
  p_q->p_first = p_q->p_last = nullptr;
  p_q->count = 0;
}

// Appends the buffer. The queue's ends hold user areas while the links between buffers hold
// headers, hence the conversions. On any early return the buffer stays with the caller.
void GKI_enqueue(tGKI_QUEUE *p_q, void *p_buf) {
  if (p_buf == nullptr) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  tGKI_BUF_HDR *hdr = gki_hdr(p_buf);
  if (!gki_valid_pool_hdr(hdr) || gki_chk_buf_damage(p_buf)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  if (hdr->status != BUF_STATUS_UNLINKED) {
    GKI_exception(GKI_ERROR_ENQUEUE_BUF_LINKED, "Eneueue - buf already linked");
    return;
  }
  if (p_q == nullptr) return;
  gki_lock();
  if (p_q->p_first) gki_hdr(p_q->p_last)->p_next = hdr;
  else p_q->p_first = p_buf;
  p_q->p_last = p_buf;
  ++p_q->count;
  hdr->p_next = nullptr;
  hdr->status = BUF_STATUS_QUEUED;
  gki_unlock();
}

// Same checks as GKI_enqueue, but the buffer goes in front, so the next GKI_dequeue returns it.
void GKI_enqueue_head(tGKI_QUEUE *p_q, void *p_buf) {
  if (p_buf == nullptr) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  tGKI_BUF_HDR *hdr = gki_hdr(p_buf);
  if (!gki_valid_pool_hdr(hdr) || gki_chk_buf_damage(p_buf)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  if (hdr->status != BUF_STATUS_UNLINKED) {
    GKI_exception(GKI_ERROR_ENQUEUE_BUF_LINKED, "Eneueue head - buf already linked");
    return;
  }
  if (p_q == nullptr) return;
  gki_lock();
  if (p_q->p_first) {
    hdr->p_next = gki_hdr(p_q->p_first);
    p_q->p_first = p_buf;
  } else {
    hdr->p_next = nullptr;
    // In an empty queue the buffer becomes the tail too; otherwise a later GKI_enqueue would have
    // no last buffer to link behind.
    p_q->p_first = p_q->p_last = p_buf;
  }
  ++p_q->count;
  hdr->status = BUF_STATUS_QUEUED;
  gki_unlock();
}

// Takes the oldest buffer and makes it unlinked again, so the caller may free it, send it or queue
// it elsewhere. An empty or null queue gives nullptr.
void *GKI_dequeue(tGKI_QUEUE *p_q) {
  if (p_q == nullptr) return nullptr;
  gki_lock();
  if (p_q->count == 0 || p_q->p_first == nullptr) {
    gki_unlock();
    return nullptr;
  }
  tGKI_BUF_HDR *hdr = gki_hdr(p_q->p_first);
  if (hdr->p_next) {
    p_q->p_first = gki_user(hdr->p_next);
  } else {
    p_q->p_first = p_q->p_last = nullptr;
  }
  --p_q->count;
  hdr->p_next = nullptr;
  hdr->status = BUF_STATUS_UNLINKED;
  gki_unlock();
  return gki_user(hdr);
}

// Takes a buffer out of any position and returns it, or nullptr if it is not on this queue.
void *GKI_remove_from_queue(tGKI_QUEUE *p_q, void *p_buf) {
  if (p_q == nullptr || p_buf == nullptr) return nullptr;
  gki_lock();
  if (p_q->p_first == nullptr) {
    gki_unlock();
    return nullptr;
  }
  if (p_q->p_first == p_buf) {
    // GKI_dequeue already handles the head, including a queue of one; it takes the lock a second
    // time.
    void *r = GKI_dequeue(p_q);
    gki_unlock();
    return r;
  }
  tGKI_BUF_HDR *target = gki_hdr(p_buf);
  tGKI_BUF_HDR *prev = gki_hdr(p_q->p_first);
  while (prev->p_next != nullptr && prev->p_next != target) prev = prev->p_next;
  if (prev->p_next != target) {
    gki_unlock();
    return nullptr;
  }
  prev->p_next = target->p_next;
  // Removing the tail makes its predecessor the new one.
  if (p_q->p_last == p_buf) p_q->p_last = gki_user(prev);
  --p_q->count;
  target->p_next = nullptr;
  target->status = BUF_STATUS_UNLINKED;
  gki_unlock();
  return p_buf;
}

void *GKI_getfirst(tGKI_QUEUE *p_q) { return p_q ? p_q->p_first : nullptr; }

// Steps from one buffer to the next without removing either. Take the next one before removing the
// current buffer, because removal clears its link.
void *GKI_getnext(void *p_buf) {
  if (p_buf == nullptr) return nullptr;
  tGKI_BUF_HDR *hdr = gki_hdr(p_buf);
  return hdr->p_next ? gki_user(hdr->p_next) : nullptr;
}

BOOLEAN GKI_queue_is_empty(tGKI_QUEUE *p_q) { return p_q == nullptr || p_q->count == 0; }

// ---- Mailboxes -------------------------------------------------------------------------------

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void *msg) {
  tGKI_COM_CB &c = gki_cb.com;
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX || c.task_state[task_id] != TASK_READY) {
    GKI_exception(GKI_ERROR_SEND_MSG_BAD_DEST, "Sending to unknown dest");
    GKI_freebuf(msg);
    return;
  }
  if (msg == nullptr) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
    return;
  }
  tGKI_BUF_HDR *hdr = gki_hdr(msg);
  if (!gki_valid_pool_hdr(hdr) || gki_chk_buf_damage(msg)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
    return;
  }
  if (hdr->status != BUF_STATUS_UNLINKED) {
    GKI_exception(GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
    return;
  }
  gki_lock();
  hdr->p_next = nullptr;
  hdr->status = BUF_STATUS_QUEUED;
  // From here on the receiver is the owner recorded in the header.
  hdr->task_id = task_id;
  // The header is filled in before the head is published with release order, because GKI_wait
  // looks at the head without the GKI lock.
  if (c.OSTaskQFirst[task_id][mbox].load(std::memory_order_relaxed) != nullptr)
    c.OSTaskQLast[task_id][mbox]->p_next = hdr;
  else
    c.OSTaskQFirst[task_id][mbox].store(hdr, std::memory_order_release);
  c.OSTaskQLast[task_id][mbox] = hdr;
  gki_unlock();
  // Sent after the message is linked, so a task woken by the event finds it in the mailbox.
  GKI_send_event(task_id, EVENT_MASK(mbox));
}

// Takes the oldest message from the calling task's own mailbox, or gives nullptr if there is none.
// One event may stand for several messages, so a reader calls this until it returns nullptr.
void *GKI_read_mbox(UINT8 mbox) {
  tGKI_COM_CB &c = gki_cb.com;
  UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX) return nullptr;
  gki_lock();
  tGKI_BUF_HDR *hdr = c.OSTaskQFirst[task_id][mbox].load(std::memory_order_relaxed);
  if (hdr != nullptr) {
    c.OSTaskQFirst[task_id][mbox].store(hdr->p_next, std::memory_order_release);
    // The tail is cleared with the last message, so no pointer to a buffer now held by the reader
    // remains.
    if (hdr->p_next == nullptr) c.OSTaskQLast[task_id][mbox] = nullptr;
    hdr->p_next = nullptr;
    hdr->status = BUF_STATUS_UNLINKED;
  }
  gki_unlock();
  return hdr ? gki_user(hdr) : nullptr;
}
