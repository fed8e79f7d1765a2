/*
** Programs that end while the library is busy elsewhere, each a process of
** its own against one simulated server:
** - fork-module, fork-connection: a process with a connected, subscribed
**   handle (and in the first a data acquisition module running) forks, and
**   the child calls exit(0). The child must end at once, and the parent's
**   get, poll and module must go on: nothing of the parent's may be joined,
**   waited for or shut down by the child.
** - exit-beside-poll: the main thread calls exit(0) while another thread
**   polls with a time-out of a minute.
** - exit-from-thread: a second thread calls exit(0) while the main thread
**   polls with a time-out of a minute and a module runs.
** In the last two the exit must end soon after it was called, long before
** the poll's time-out, and the poll in flight must end with an error that
** says the process is ending. Times are reported; the bounds are generous.
** The first argument is the build folder, where the server's program is.
*/
#define _GNU_SOURCE

#include "ctest_support.h"
#include "ctest_threads.h"
#include "oxAPI.h"

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A bound on waits for what should take well under a second, for a loaded
** machine and a sanitized build; the faults take the poll's minute, or for
** ever. */
enum { kBoundMs = 30000, kLongPollMs = 60000 };

/* A child that hangs is shown by gdb. In a sanitized build a child whose
** thread waits for a lock of the sanitizer's runtime, which no fork handler
** holds (ctest_threads.h), is replaced by a new one, a few times at most. */
enum { kReplacedChildren = 3 };

static const char* const kFrequency = "/dev8000/oscs/0/freq";
static const char* const kSample = "/dev8000/demods/0/sample";

/* Polls until a value of the subscribed stream comes, within the bound. */
static int streamFlows(OXConnectionHandle h, OXEvent* event) {
  const long until = nowMs() + kBoundMs;
  while (nowMs() < until) {
    if (oxAPIPollDataEx(h, event, 100) != OX_SUCCESS) return 0;
    if (event->valueType != 0) return 1;
  }
  return 0;
}

static int forkAndExit(uint16_t port, int withModule) {
  OXConnectionHandle h = connected(port);
  OXEvent* event = oxAPIAllocateEventEx();
  uint64_t m = 0;
  double value = 0, progress = 0;
  int64_t finished = 0;
  int status = 0, replaced = 0;
  long started, until;
  pid_t child, ended = 0;
  if (withModule) m = startEndlessModule(h);
  CHECK_CODE(oxAPISubscribe(h, kSample), OX_SUCCESS);
  CHECK(streamFlows(h, event));
  for (;;) {
    fflush(NULL);
    started = nowMs();
    child = fork();
    if (child == 0) exit(0);
    CHECK(child > 0);
    until = started + kBoundMs;
    while (child > 0 && (ended = waitpid(child, &status, WNOHANG)) == 0 && nowMs() < until) pauseMs(5);
    if (child > 0 && ended == 0) {
      const int inRuntime = heldBySanitizerRuntime(child);
      fprintf(stderr, "the child did not end within %d ms\n", kBoundMs);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      if (inRuntime && replaced < kReplacedChildren) {
        fprintf(stderr, "the child waits for the sanitizer runtime's own lock: a new child\n");
        ++replaced;
        continue;
      }
    }
    break;
  }
  printf("%s: the child ended after %ld ms\n", withModule ? "fork-module" : "fork-connection",
         nowMs() - started);
  CHECK(ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CHECK_CODE(oxAPISetValueD(h, kFrequency, 2.5e6), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueD(h, kFrequency, &value), OX_SUCCESS);
  CHECK(value == 2.5e6);
  CHECK(streamFlows(h, event));
  if (withModule) {
    CHECK_CODE(oxAPIModProgress(h, m, &progress), OX_SUCCESS);
    CHECK_CODE(oxAPIModFinished(h, m, &finished), OX_SUCCESS);
    CHECK(finished == 0);
    CHECK_CODE(oxAPIModClear(h, m), OX_SUCCESS);
  }
  oxAPIDeallocateEventEx(event);
  CHECK_CODE(oxAPIDestroy(h), OX_SUCCESS);
  return failures == 0 ? 0 : 1;
}

/* What the exit tests share: the poll in flight and its outcome. */
static OXConnectionHandle shared;
static _Atomic pid_t pollerTid;
static _Atomic int pollerDone;
static _Atomic int otherThreadCalled;
static _Atomic long exitCalledAt;
static OXResult_enum pollCode;
static char pollError[512];

static void pollLong(void) {
  OXEvent* event = oxAPIAllocateEventEx();
  atomic_store(&pollerTid, threadId());
  pollCode = oxAPIPollDataEx(shared, event, kLongPollMs);
  pollError[0] = '\0';
  oxAPIGetLastError(shared, pollError, sizeof pollError);
  oxAPIDeallocateEventEx(event);
  atomic_store(&pollerDone, 1);
}

/* Registered before the library's, so run after it: by then the sessions
** are gone and the poll in flight has ended. */
static void checkTheExit(void) {
  const long took = nowMs() - atomic_load(&exitCalledAt);
  const long until = nowMs() + kBoundMs;
  while (!atomic_load(&pollerDone) && nowMs() < until) pauseMs(5);
  printf("the exit ended the sessions %ld ms after it was called; the poll in flight gave 0x%X: %s\n", took,
         (unsigned)pollCode, pollError);
  fflush(stdout);
  if (!atomic_load(&pollerDone) || pollCode != OX_ERROR_CONNECTION ||
      strstr(pollError, "The process is ending") == NULL || took > kBoundMs / 2) {
    _exit(30);
  }
}

static void* pollerThread(void* unused) {
  (void)unused;
  pollLong();
  return NULL;
}

static int exitBesidePoll(uint16_t port) {
  pthread_t poller;
  atexit(checkTheExit);
  shared = connected(port);
  if (pthread_create(&poller, NULL, pollerThread, NULL) != 0) return 40;
  /* It goes on through the exit, which ends it. */
  pthread_detach(poller);
  if (!waitInCall(&pollerTid, SYS_ppoll, kBoundMs)) return 41;
  atomic_store(&exitCalledAt, nowMs());
  exit(0);
}

static void* exitingThread(void* unused) {
  double value = 0;
  (void)unused;
  /* A thread that has used the library. */
  if (oxAPIGetValueD(shared, kFrequency, &value) != OX_SUCCESS) _exit(50);
  atomic_store(&otherThreadCalled, 1);
  if (!waitInCall(&pollerTid, SYS_ppoll, kBoundMs)) _exit(51);
  atomic_store(&exitCalledAt, nowMs());
  exit(0);
}

static int exitFromThread(uint16_t port) {
  pthread_t exiting;
  atexit(checkTheExit);
  shared = connected(port);
  startEndlessModule(shared);
  if (pthread_create(&exiting, NULL, exitingThread, NULL) != 0) return 60;
  pthread_detach(exiting);
  while (!atomic_load(&otherThreadCalled)) pauseMs(1);
  pollLong();
  /* The exit belongs to the other thread; this one waits for its end. */
  for (;;) pause();
}

static int scenario(const char* name, uint16_t port) {
  /* A scenario that does not end is a failure too. */
  alarm(150);
  if (strcmp(name, "fork-module") == 0) return forkAndExit(port, 1);
  if (strcmp(name, "fork-connection") == 0) return forkAndExit(port, 0);
  if (strcmp(name, "exit-beside-poll") == 0) return exitBesidePoll(port);
  if (strcmp(name, "exit-from-thread") == 0) return exitFromThread(port);
  return 2;
}

int main(int argc, char** argv) {
  static const char* const names[] = {"fork-module", "fork-connection", "exit-beside-poll",
                                      "exit-from-thread"};
  char program[4096], self[4096];
  char* args[] = {NULL, NULL};
  uint16_t port = 0;
  size_t k;
  int status;
  int started;
  pid_t peer;

  started = scenarioOrPrograms(argc, argv, scenario, self, sizeof self, program, sizeof program);
  if (started >= 0) return started;
  args[0] = program;
  peer = startPeer(program, args, &port);
  if (peer < 0) {
    fprintf(stderr, "could not start the simulated server %s\n", program);
    return 1;
  }
  for (k = 0; k < sizeof names / sizeof names[0]; ++k)
    CHECK(runScenario(self, port, names[k], strncmp(names[k], "fork-", 5) != 0));
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  printf("%d of %d programs ended as they should\n", checks - failures, checks);
  return failures == 0 ? 0 : 1;
}
