// Preloaded into btvirt by the kit: its main loop takes one ready descriptor per wait.
// btvirt dispatches a whole batch of epoll events in turn, and a callback early in a batch
// can remove (and free) a timer or client whose event comes later in the same batch: under
// load two of its timers fall due in one wait and btvirt crashes. With one event per wait a
// removed descriptor is out of the set before the next wait, and ready ones stay ready.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/epoll.h>

int epoll_wait(int epfd, struct epoll_event *events, int maxevents, int timeout) {
  static int (*real)(int, struct epoll_event *, int, int);
  if (real == 0) real = (int (*)(int, struct epoll_event *, int, int))dlsym(RTLD_NEXT, "epoll_wait");
  return real(epfd, events, maxevents > 1 ? 1 : maxevents, timeout);
}

int epoll_pwait(int epfd, struct epoll_event *events, int maxevents, int timeout,
                const __sigset_t *sigmask) {
  static int (*real)(int, struct epoll_event *, int, int, const __sigset_t *);
  if (real == 0)
    real = (int (*)(int, struct epoll_event *, int, int, const __sigset_t *))dlsym(RTLD_NEXT, "epoll_pwait");
  return real(epfd, events, maxevents > 1 ? 1 : maxevents, timeout, sigmask);
}
