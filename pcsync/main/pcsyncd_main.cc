// pcsyncd: the PC-sync daemon. One message loop on the main thread; SIGUSR1 from the
// relay of the PC suite's stream starts an OBEX session.
#include "pcsyncd_shell.h"

int main() { return pcsyncdMain(); }
