// The state that m-obex listings and chunked transfers keep between requests, process-wide
// and used on the main thread only.
#pragma once
#include <cstdint>

// One listing: the record ids of the listing (heap), how many, and the next to send. A
// listing is open while its id array exists.
struct MObexLoadState {
  uint32_t *pnIndexArray;
  uint32_t nIndexArraySize;
  uint32_t nIndexArrayCur;
  uint32_t nLocation;  // SMS and MMS header listings
};

extern MObexLoadState g_tContactLoad;
extern MObexLoadState g_tGroupLoad;
extern MObexLoadState g_tAccountLoad;
extern MObexLoadState g_tCalendarLoad;
extern MObexLoadState g_tContactSyncLoad;   // both actions of the contacts sync listing
extern MObexLoadState g_tGroupSyncLoad;
extern MObexLoadState g_tCalendarSyncLoad;
extern MObexLoadState g_tSmsLoad;
extern MObexLoadState g_tMmsHdrLoad;

// Chunked transfers: the read offset shared by file and profile reads, the saved profile
// name (heap), and the MMS transfer offset with its location and message id.
extern uint32_t g_nFileReadOffset;
extern char *g_szProfileName;
extern uint32_t g_nMmsTransferOffset;
extern uint32_t g_nMmsLocation;
extern uint32_t g_nMmsMessageId;

// Frees the id array; size, position and location 0.
void smldsMObexLoadClose(MObexLoadState *state);
bool smldsMObexLoadIsOpen(const MObexLoadState *state);
// Every listing closed, every offset 0 and no file-write transfer open (tests).
void smldsMObexStateReset();
