/*
 * Runs a message queue guarded by one mutex and a condition variable. mxcMessagePost appends a
 * heap record and signals; mxcTaskStart takes records in order and passes each to the handler for
 * its id, until the end message makes the dispatch return -1. A record belongs to the queue until
 * it is taken, then to the taker, and mxcTaskRunMessage frees it.
 */
#include "mxc_task.h"

#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "mxc_list.h"
#include "mxc_log.h"
#include "mxc_task_calls.h"

namespace {

pthread_mutex_t g_queue_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_queue_cond = PTHREAD_COND_INITIALIZER;
ListInfo g_queue{};  // static head, no element-free callback

void obex_adapter_handler(uint32_t p1, uint32_t p2) { mxcObexAdapterEventHandler(p1, p2); }
void transport_handler(uint32_t p1, uint32_t p2) { mxcTransportEventHandler(p1, p2); }
void sync_agent_handler(uint32_t p1, uint32_t p2) { smldsAgentSyncHandler(p1, p2); }

constexpr MxcTaskHandlers kDaemonHandlers = {obex_adapter_handler, transport_handler,
                                             sync_agent_handler};
const MxcTaskHandlers *g_handlers = &kDaemonHandlers;

// The caller must hold g_queue_lock. An empty queue leaves element at nullptr.
MessageInfo *take_locked() {
  void *element = nullptr;
  mxcListTakeFirst(&g_queue, &element);
  return static_cast<MessageInfo *>(element);
}

}  // namespace

void mxcTaskSetHandlers(const MxcTaskHandlers *handlers) {
  // The table is kept by address, so it must outlive its use, and its three entries are called
  // without a null check.
  g_handlers = handlers ? handlers : &kDaemonHandlers;
}

void mxcTaskQueueCreate() {
  pthread_mutex_init(&g_queue_lock, nullptr);
  pthread_cond_init(&g_queue_cond, nullptr);
}

void mxcTaskQueueDestroy() {
  pthread_mutex_lock(&g_queue_lock);
  mxcListClear(&g_queue, MXC_LIST_FREE);
  pthread_mutex_unlock(&g_queue_lock);
  pthread_cond_destroy(&g_queue_cond);
  pthread_mutex_destroy(&g_queue_lock);
}

void mxcMessagePost(uint16_t id, uint32_t p1, uint32_t p2) {
  auto *msg = static_cast<MessageInfo *>(std::calloc(1, sizeof(MessageInfo)));
  if (msg == nullptr) return;
  msg->id = id;
  msg->p1 = p1;
  msg->p2 = p2;
  pthread_mutex_lock(&g_queue_lock);
  MXC_ERROR rc = mxcListAppend(&g_queue, msg);
  // Signalling under the lock that mxcMessageGet holds while it tests the count means a post
  // cannot slip in between that test and the wait.
  pthread_cond_signal(&g_queue_cond);
  pthread_mutex_unlock(&g_queue_lock);
  // The append failed, so the queue never took over the record.
  if (rc != MXC_OK) std::free(msg);
}

MessageInfo *mxcMessageGet() {
  pthread_mutex_lock(&g_queue_lock);
  // Waits at most once, so a wake-up without a message returns nullptr; mxcTaskRunMessage turns
  // that into 0 and the loop simply comes round again.
  if (mxcListGetCount(&g_queue) == 0) pthread_cond_wait(&g_queue_cond, &g_queue_lock);
  MessageInfo *msg = take_locked();
  if (msg) MXC_LOG("mxcMessageGet msgid:%d", msg->id);
  pthread_mutex_unlock(&g_queue_lock);
  return msg;
}

MessageInfo *mxcMessagePoll() {
  pthread_mutex_lock(&g_queue_lock);
  MessageInfo *msg = take_locked();
  pthread_mutex_unlock(&g_queue_lock);
  return msg;
}

uint32_t mxcMessageQueueLength() {
  pthread_mutex_lock(&g_queue_lock);
  uint32_t n = mxcListGetCount(&g_queue);
  pthread_mutex_unlock(&g_queue_lock);
  return n;
}

int mxcTaskRunMessage(MessageInfo *msg) {
  if (msg == nullptr) return 0;
  int result = 0;
  switch (msg->id) {
    // Handlers run without the queue lock, so they may post messages themselves.
    case MXC_MSG_OBEX_ADAPTER: g_handlers->obex_adapter(msg->p1, msg->p2); break;
    case MXC_MSG_TRANSPORT: g_handlers->transport(msg->p1, msg->p2); break;
    case MXC_MSG_SYNC_AGENT: g_handlers->sync_agent(msg->p1, msg->p2); break;
    case MXC_MSG_TASK_END: result = -1; break;
    default: break;  // 0x1001, 0x2004, 0x2005 and unknown ids have no handler
  }
  std::free(msg);
  return result;
}

int mxcTaskDispatch() { return mxcTaskRunMessage(mxcMessageGet()); }

int mxcTaskStart() {
  MXC_LOG("task Start");
  mxcMessagePost(MXC_MSG_TASK_START, 0, 0);
  for (;;) {
    // Messages queued ahead of the end message are still dispatched; those behind it stay queued
    // until mxcTaskQueueDestroy.
    if (mxcTaskDispatch() == -1) return 0;
    usleep(1);
  }
}
