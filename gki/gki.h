// The GKI kernel: buffer pools, queues, mailboxes, tasks, events, locks and timers.
// Every message of the daemon lives in a GKI buffer; every layer runs in a GKI task.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// ---- Tasks ---------------------------------------------------------------------------
constexpr UINT8 GKI_MAX_TASKS = 6;
constexpr UINT8 GKI_TASK_HCI = 0;
constexpr UINT8 GKI_TASK_BTU = 1;
constexpr UINT8 GKI_TASK_APPL = 2;
constexpr UINT8 GKI_TASK_SBC = 3;
constexpr UINT8 GKI_TASK_AVR = 4;
// The id GKI_get_taskid gives a thread that is no GKI task (also the owner byte of its buffers).
constexpr UINT8 GKI_INVALID_TASK = 255;
// The name of the calling task, for GKI_map_taskname.
constexpr UINT8 GKI_MAP_OWN_TASK = 6;

// Task slot states.
constexpr UINT8 TASK_DEAD = 0;
constexpr UINT8 TASK_READY = 1;

// A task's entry; it is called with 0 and returns when GKI_wait reports GKI_EVT_SHUTDOWN.
typedef void (*TASKPTR)(UINT32 param);

// ---- Mailboxes and events --------------------------------------------------------------
constexpr UINT8 NUM_TASK_MBOX = 4;
constexpr UINT8 TASK_MBOX_0 = 0;
constexpr UINT8 TASK_MBOX_1 = 1;
constexpr UINT8 TASK_MBOX_2 = 2;
constexpr UINT8 TASK_MBOX_3 = 3;

typedef UINT16 tGKI_EVENT;

// Bit of event number evt in a task's event word.
#define EVENT_MASK(evt) (static_cast<UINT16>(0x0001u << (evt)))

// Event numbers (use with EVENT_MASK) and their bits.
constexpr UINT8 TASK_MBOX_0_EVT = 0;
constexpr UINT8 TASK_MBOX_1_EVT = 1;
constexpr UINT8 TASK_MBOX_2_EVT = 2;
constexpr UINT8 TASK_MBOX_3_EVT = 3;
constexpr UINT8 TIMER_0_EVT = 4;
constexpr UINT8 TIMER_1_EVT = 5;
constexpr UINT8 TIMER_2_EVT = 6;
constexpr UINT8 APPL_EVT_0 = 8;  // 8 .. 14: task-specific events 0x0100 .. 0x4000
constexpr UINT8 APPL_EVT_1 = 9;
constexpr UINT8 APPL_EVT_2 = 10;
constexpr UINT8 APPL_EVT_3 = 11;
constexpr UINT8 APPL_EVT_4 = 12;
constexpr UINT8 APPL_EVT_5 = 13;
constexpr UINT8 APPL_EVT_6 = 14;
constexpr UINT8 GKI_SHUTDOWN_EVT = 15;

constexpr UINT16 GKI_EVT_MBOX_0 = 0x0001;
constexpr UINT16 GKI_EVT_MBOX_1 = 0x0002;
constexpr UINT16 GKI_EVT_MBOX_2 = 0x0004;
constexpr UINT16 GKI_EVT_MBOX_3 = 0x0008;
constexpr UINT16 GKI_EVT_TIMER_0 = 0x0010;
constexpr UINT16 GKI_EVT_TIMER_1 = 0x0020;
constexpr UINT16 GKI_EVT_TIMER_2 = 0x0040;
constexpr UINT16 GKI_EVT_SHUTDOWN = 0x8000;

constexpr UINT16 TASK_MBOX_0_EVT_MASK = GKI_EVT_MBOX_0;
constexpr UINT16 TASK_MBOX_1_EVT_MASK = GKI_EVT_MBOX_1;
constexpr UINT16 TASK_MBOX_2_EVT_MASK = GKI_EVT_MBOX_2;
constexpr UINT16 TASK_MBOX_3_EVT_MASK = GKI_EVT_MBOX_3;
constexpr UINT16 TIMER_0_EVT_MASK = GKI_EVT_TIMER_0;
constexpr UINT16 TIMER_1_EVT_MASK = GKI_EVT_TIMER_1;
constexpr UINT16 TIMER_2_EVT_MASK = GKI_EVT_TIMER_2;
constexpr UINT16 GKI_SHUTDOWN_EVT_MASK = GKI_EVT_SHUTDOWN;

// ---- Timers ----------------------------------------------------------------------------
constexpr UINT8 TIMER_0 = 0;
constexpr UINT8 TIMER_1 = 1;
constexpr UINT8 TIMER_2 = 2;
constexpr UINT8 GKI_NUM_TIMERS = 3;

// One tick is 100 ms.
constexpr UINT32 GKI_TICK_MS = 100;
constexpr UINT32 TICKS_PER_SEC = 1000 / GKI_TICK_MS;
#define GKI_MS_TO_TICKS(x) ((x) / GKI_TICK_MS)
#define GKI_SECS_TO_TICKS(x) ((x) * TICKS_PER_SEC)
#define GKI_TICKS_TO_MS(x) ((x) * GKI_TICK_MS)

// Ticks of a timer-list entry that is in no list.
constexpr INT32 GKI_TIMER_ENTRY_IDLE_TICKS = INT32_MIN;  // 0x80000000
// Ticks after the last timer stops before the system tick is stopped.
constexpr INT32 GKI_DELAY_STOP_SYS_TICK = 10;
// Timer lists the kernel keeps track of.
constexpr int GKI_MAX_TIMER_QUEUES = 3;

struct tGKI_TIMER_ENTRY;
typedef void (*tGKI_TIMER_CBACK)(tGKI_TIMER_ENTRY *p_tle);

// One timeout of a timer list, embedded in its owner's control block.
struct tGKI_TIMER_ENTRY {
  tGKI_TIMER_ENTRY *p_next;
  tGKI_TIMER_ENTRY *p_prev;
  tGKI_TIMER_CBACK p_cback;  // used only by the application layer's timer service
  INT32 ticks;               // listed: ticks after the predecessor; else the idle value
  uintptr_t param;           // the owner's value (often a pointer), handed back at expiry
  UINT16 event;              // timer type or event of the owner
  UINT8 in_use;              // 1 while listed
};

struct tGKI_TIMER_LIST {
  tGKI_TIMER_ENTRY *p_first;
  tGKI_TIMER_ENTRY *p_last;
  INT32 last_ticks;  // ticks from now until the last entry expires
};

// The tick start/stop call-back of the timer service (TRUE: start, FALSE: stop).
typedef void (*SYSTEM_TICK_CBACK)(BOOLEAN start);

// ---- Buffers and pools -----------------------------------------------------------------
constexpr UINT8 GKI_NUM_FIXED_BUF_POOLS = 8;
constexpr UINT8 GKI_NUM_TOTAL_BUF_POOLS = 9;  // slot 8 is for a pool made at run time

constexpr UINT8 GKI_POOL_ID_0 = 0;
constexpr UINT8 GKI_POOL_ID_1 = 1;
constexpr UINT8 GKI_POOL_ID_2 = 2;
constexpr UINT8 GKI_POOL_ID_3 = 3;
constexpr UINT8 GKI_POOL_ID_4 = 4;
constexpr UINT8 GKI_POOL_ID_5 = 5;
constexpr UINT8 GKI_POOL_ID_6 = 6;
constexpr UINT8 GKI_POOL_ID_7 = 7;
constexpr UINT8 GKI_POOL_ID_8 = 8;

// ACL data (UART receive, L2CAP, RFCOMM, BNEP, GAP, socket data) is taken from this pool.
constexpr UINT8 HCI_ACL_POOL_ID = GKI_POOL_ID_3;

constexpr UINT16 GKI_BUF0_SIZE = 64;
constexpr UINT16 GKI_BUF1_SIZE = 288;
constexpr UINT16 GKI_BUF2_SIZE = 660;
constexpr UINT16 GKI_BUF3_SIZE = 1712;
constexpr UINT16 GKI_BUF4_SIZE = 8108;
constexpr UINT16 GKI_BUF5_SIZE = 748;
constexpr UINT16 GKI_BUF6_SIZE = 268;
constexpr UINT16 GKI_BUF7_SIZE = 9472;
constexpr UINT16 GKI_BUF0_MAX = 48;
constexpr UINT16 GKI_BUF1_MAX = 26;
constexpr UINT16 GKI_BUF2_MAX = 45;
constexpr UINT16 GKI_BUF3_MAX = 100;
constexpr UINT16 GKI_BUF4_MAX = 20;
constexpr UINT16 GKI_BUF5_MAX = 64;
constexpr UINT16 GKI_BUF6_MAX = 60;
constexpr UINT16 GKI_BUF7_MAX = 2;

constexpr UINT8 GKI_PUBLIC_POOL = 0;
constexpr UINT8 GKI_RESTRICTED_POOL = 1;
constexpr UINT8 GKI_INVALID_POOL = 0xFF;
constexpr UINT16 GKI_DEF_BUFPOOL_PERM_MASK = 0xFFF0;  // pools 0..3 public
constexpr UINT16 GKI_MAX_BUF_SIZE = 65520;            // largest user size of a pool

// Buffer status in its header.
constexpr UINT8 BUF_STATUS_FREE = 0;
constexpr UINT8 BUF_STATUS_UNLINKED = 1;
constexpr UINT8 BUF_STATUS_QUEUED = 2;

// A FIFO of buffers; the caller owns the record. p_first/p_last are user areas.
struct tGKI_QUEUE {
  void *p_first;
  void *p_last;
  UINT16 count;
};

// ---- Exceptions --------------------------------------------------------------------------
constexpr UINT16 GKI_ERROR_BUF_CORRUPTED = 0xFFFF;
constexpr UINT16 GKI_ERROR_NOT_BUF_OWNER = 0xFFFE;
constexpr UINT16 GKI_ERROR_FREEBUF_BAD_QID = 0xFFFD;
constexpr UINT16 GKI_ERROR_FREEBUF_BUF_LINKED = 0xFFFC;
constexpr UINT16 GKI_ERROR_SEND_MSG_BAD_DEST = 0xFFFB;
constexpr UINT16 GKI_ERROR_SEND_MSG_BUF_LINKED = 0xFFFA;
constexpr UINT16 GKI_ERROR_ENQUEUE_BUF_LINKED = 0xFFF9;
constexpr UINT16 GKI_ERROR_DELETE_POOL_BAD_QID = 0xFFF8;
constexpr UINT16 GKI_ERROR_BUF_SIZE_TOOBIG = 0xFFF7;
constexpr UINT16 GKI_ERROR_BUF_SIZE_ZERO = 0xFFF6;

// ---- Buffer functions ------------------------------------------------------------------
void *GKI_getbuf(UINT16 size);
void *GKI_getpoolbuf(UINT8 pool_id);
void *GKI_igetpoolbuf(UINT8 pool_id);  // caller holds the GKI lock; no fall-back
void GKI_freebuf(void *p_buf);
UINT16 GKI_get_buf_size(void *p_buf);
void *GKI_find_buf_start(void *p_user_area);
void GKI_change_buf_owner(void *p_buf, UINT8 task_id);

UINT16 GKI_poolcount(UINT8 pool_id);
UINT16 GKI_poolfreecount(UINT8 pool_id);
UINT16 GKI_get_pool_bufsize(UINT8 pool_id);
UINT16 GKI_poolutilization(UINT8 pool_id);
UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission);
// Memory given to GKI_create_pool must hold count * GKI_pool_stride(size) bytes and be
// aligned to alignof(std::max_align_t); nullptr lets the kernel allocate it.
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void *p_mem_pool);
void GKI_delete_pool(UINT8 pool_id);
size_t GKI_pool_stride(UINT16 size);
void GKI_register_mempool(void *p_mem);
void *GKI_os_malloc(size_t size);
void GKI_os_free(void *p_mem);

// ---- Queues ------------------------------------------------------------------------------
void GKI_init_q(tGKI_QUEUE *p_q);
void GKI_enqueue(tGKI_QUEUE *p_q, void *p_buf);
void GKI_enqueue_head(tGKI_QUEUE *p_q, void *p_buf);
void *GKI_dequeue(tGKI_QUEUE *p_q);
void *GKI_remove_from_queue(tGKI_QUEUE *p_q, void *p_buf);
void *GKI_getfirst(tGKI_QUEUE *p_q);
void *GKI_getnext(void *p_buf);
BOOLEAN GKI_queue_is_empty(tGKI_QUEUE *p_q);

// ---- Mailboxes -----------------------------------------------------------------------------
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void *msg);
void *GKI_read_mbox(UINT8 mbox);

// ---- Tasks, events, locks ------------------------------------------------------------------
void GKI_init(void);
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char *taskname, UINT16 *stack,
                      UINT16 stacksize);
void GKI_exit_task(UINT8 task_id);
void GKI_stop(void);
void GKI_shutdown(void);
[[noreturn]] void GKI_run(void *p_task_id);
UINT8 GKI_get_taskid(void);
const char *GKI_map_taskname(UINT8 task_id);
UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
void GKI_isend_event(UINT8 task_id, UINT16 event);
UINT8 GKI_suspend_task(UINT8 task_id);
UINT8 GKI_resume_task(UINT8 task_id);
void GKI_delay(UINT32 timeout_ms);
void GKI_disable(void);
void GKI_enable(void);
void GKI_sched_lock(void);
void GKI_sched_unlock(void);
UINT32 GKI_get_os_tick_count(void);
char *GKI_get_time_stamp(char *tbuf);
void GKI_exception(UINT16 code, const char *msg);
// The kernel's own log line: INFO, tag "GKI_LINUX", cut at 256 bytes.
void GKI_TRACE(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Timers ----------------------------------------------------------------------------------
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
void GKI_timer_update(INT32 ticks_since_last_update);
UINT32 GKI_get_tick_count(void);
INT32 GKI_ready_to_sleep(void);
void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK p_callback);
BOOLEAN GKI_timer_queue_empty(void);

void GKI_init_timer_list(tGKI_TIMER_LIST *p_timer_listq);
void GKI_init_timer_list_entry(tGKI_TIMER_ENTRY *p_tle);
void GKI_add_to_timer_list(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_tle);
void GKI_remove_from_timer_list(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_tle);
UINT16 GKI_update_timer_list(tGKI_TIMER_LIST *p_timer_listq, INT32 num_units_since_last_update);
INT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_target_tle);
