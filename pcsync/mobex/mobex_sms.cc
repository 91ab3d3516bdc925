// m-obex SMS handlers built so far.
#include "mobex_handlers.h"
#include "mxc_log.h"

// Marking a message read changes nothing the data service keeps: no request, and the
// answer of a successful delete (nothing).
void smldsMObexHandlerSmsSetRead(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *) {
  MXC_LOG("smldsMObexHandlerSmsSetRead");
}
