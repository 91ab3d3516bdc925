/*
 * Keeps what listings and chunked transfers carry from one request to the next, and the table of
 * delete functions that message handlers call through. A listing is opened by storing a heap id
 * array in its state and closed by freeing that array and zeroing the rest, so the next request
 * starts afresh.
 */
#include "mobex_state.h"

#include <cstdlib>
#include <initializer_list>

#include "mobex_fs.h"
#include "mobex_handlers.h"
#include "mxc_sms_adapter.h"

namespace {
constexpr MObexMsgStore kAdapterStore{smldsSmsAdapterDelete, smldsMmsAdapterDelete};
const MObexMsgStore *g_msg_store = &kAdapterStore;
}  // namespace

// Null brings back the adapter functions. Only the pointer is kept, so the store must outlive its
// use.
void smldsMObexSetMsgStore(const MObexMsgStore *store) { g_msg_store = store ? store : &kAdapterStore; }
const MObexMsgStore &smldsMObexMsgStore() { return *g_msg_store; }

MObexLoadState g_tContactLoad;
MObexLoadState g_tGroupLoad;
MObexLoadState g_tAccountLoad;
MObexLoadState g_tCalendarLoad;
MObexLoadState g_tContactSyncLoad;
MObexLoadState g_tGroupSyncLoad;
MObexLoadState g_tCalendarSyncLoad;
MObexLoadState g_tSmsLoad;
MObexLoadState g_tMmsHdrLoad;

uint32_t g_nFileReadOffset;
char *g_szProfileName;
uint32_t g_nMmsTransferOffset;
uint32_t g_nMmsLocation;
uint32_t g_nMmsMessageId;

void smldsMObexLoadClose(MObexLoadState *state) {
  // free ignores null, so closing a listing that is not open is harmless.
  std::free(state->pnIndexArray);
  *state = MObexLoadState{};
}

bool smldsMObexLoadIsOpen(const MObexLoadState *state) { return state->pnIndexArray != nullptr; }

void smldsMObexStateReset() {
  for (MObexLoadState *s : {&g_tContactLoad, &g_tGroupLoad, &g_tAccountLoad, &g_tCalendarLoad,
                            &g_tContactSyncLoad, &g_tGroupSyncLoad, &g_tCalendarSyncLoad,
                            &g_tSmsLoad, &g_tMmsHdrLoad})
    smldsMObexLoadClose(s);
  g_nFileReadOffset = 0;
  // The name must therefore come from malloc or a relative such as strdup.
  std::free(g_szProfileName);
  g_szProfileName = nullptr;
  g_nMmsTransferOffset = g_nMmsLocation = g_nMmsMessageId = 0;
  smldsMObexFileWriteReset();
}
