// pcsyncd's message loop: a process-wide FIFO of MessageInfo records, taken and
// dispatched one at a time on the main thread. Any thread may post.
#pragma once
#include <cstdint>

struct MessageInfo {
  uint16_t id;  // MessageId
  uint32_t p1;
  uint32_t p2;
};

enum MessageId : uint16_t {
  MXC_MSG_TASK_START = 0x1001,    // posted once before the loop; no handler
  MXC_MSG_TRANSPORT = 0x1002,     // p1 app type, p2 TransportEvent
  MXC_MSG_OBEX_ADAPTER = 0x1004,  // p1 ObexAdapterEvent, p2 its parameter
  MXC_MSG_SYNC_AGENT = 0x2001,    // p1 SyncAgentEvent, p2 its parameter
  MXC_MSG_SYNC_PROGRESS = 0x2004,  // no handler
  MXC_MSG_SYNC_RESULT = 0x2005,    // no handler
  MXC_MSG_TASK_END = 0x2008,       // ends the loop
};

// Creates and destroys the queue lock and its condition variable (main, before and
// after the loop). Messages still queued at destruction are freed.
void mxcTaskQueueCreate();
void mxcTaskQueueDestroy();

void mxcMessagePost(uint16_t id, uint32_t p1, uint32_t p2);
// The oldest message, waiting once on the condition variable when the queue is empty;
// nullptr after a wake-up that found nothing. The caller frees it with free().
MessageInfo *mxcMessageGet();
// The oldest message without waiting, or nullptr.
MessageInfo *mxcMessagePoll();
uint32_t mxcMessageQueueLength();

// Takes one message and runs its handler; 0, or -1 for 0x2008.
int mxcTaskDispatch();
// Runs one message that the caller has taken; -1 for 0x2008. Frees it.
int mxcTaskRunMessage(MessageInfo *msg);
// The loop: posts 0x1001, dispatches until 0x2008, returns 0.
int mxcTaskStart();

// The handlers by message id. Tests replace them to watch what the loop delivers.
struct MxcTaskHandlers {
  void (*obex_adapter)(uint32_t p1, uint32_t p2);
  void (*transport)(uint32_t p1, uint32_t p2);
  void (*sync_agent)(uint32_t p1, uint32_t p2);
};
void mxcTaskSetHandlers(const MxcTaskHandlers *handlers);  // nullptr: the daemon's own
