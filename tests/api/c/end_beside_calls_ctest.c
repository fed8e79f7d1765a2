/*
** The ends of a process that measurement programs commonly take while other
** threads are inside calls, each a process of its own against one simulated
** server, each with a bound on its time:
** - exit-beside-loop-1, exit-beside-loop-8: one or eight threads call a get
**   and a 10 ms poll in a loop on a handle with a data acquisition module
**   running; the main thread calls exit(0). Run many times: a call refused
**   after the exit began must not reach anything the exit destroyed.
** - signal-exit-main, signal-exit-thread: a SIGTERM handler calls exit(0)
**   on the thread that is inside a long poll (the main thread, or a second
**   one); the process must end.
** - fork-hdf5: a thread of the parent saves an HDF5 grid again and again;
**   the parent forks children, each of which makes its own handle, saves a
**   grid of 100 cells as HDF5 and exits. Every child must save and end. A
**   child that fails or hangs is shown by gdb; in a sanitized build, one
**   that waits for a lock of the sanitizer's own allocator (which these
**   runtimes do not hold across fork) is replaced by a new child.
** - cancel-waiter, cancel-in-poll: pthread_cancel of a thread waiting for
**   the handle, and of one inside a poll. The calls end as they would have,
**   the cancel acts after them, and the handle works on.
** - cancel-loop: pthread_cancel of a thread that calls in a loop with a
**   pthread_testcancel() in each round, as the header advises: it ends there.
** - disconnect-after-exit: an exit function registered before the first
**   handle disconnects it once the exit ended the sessions: 0, no session.
** The first argument is the build folder, where the server's program is.
*/
#define _GNU_SOURCE

#include "ctest_support.h"
#include "ctest_threads.h"
#include "oxAPI.h"

#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A bound on waits for what takes well under a second on an idle machine,
** for a loaded machine and a sanitized build; the faults hang for ever. */
enum { kBoundMs = 30000, kLongPollMs = 60000 };
/* Runs of the looping scenarios: a crash in 1 of 5 shows with certainty
** near 99 %. */
enum { kLoopRuns = 20, kForkedChildren = 10, kParentSavers = 3, kMaxLoopers = 8 };

static const char* const kFrequency = "/dev8000/oscs/0/freq";
static const char* const kSample = "/dev8000/demods/0/sample";

/* --- exit beside threads that call in a loop --- */

static OXConnectionHandle shared;
static _Atomic int loopsDone;

static void* loopingCaller(void* unused) {
  OXEvent* event = oxAPIAllocateEventEx();
  double value = 0;
  (void)unused;
  for (;;) {
    oxAPIGetValueD(shared, kFrequency, &value);
    oxAPIPollDataEx(shared, event, 10);
    atomic_fetch_add(&loopsDone, 1);
  }
  return NULL;
}

static int exitBesideLoop(uint16_t port, int threads) {
  pthread_t looper;
  int k;
  long until;
  shared = connected(port);
  startEndlessModule(shared);
  if (oxAPISubscribe(shared, kSample) != OX_SUCCESS) return 40;
  for (k = 0; k < threads; ++k) {
    if (pthread_create(&looper, NULL, loopingCaller, NULL) != 0) return 41;
    pthread_detach(looper);
  }
  /* Every thread has been round a few times. */
  until = nowMs() + kBoundMs;
  while (atomic_load(&loopsDone) < 4 * threads && nowMs() < until) pauseMs(1);
  if (atomic_load(&loopsDone) < 4 * threads) return 42;
  exit(0);
}

/* --- exit from a signal handler on a thread inside a call --- */

static _Atomic pid_t pollerTid;

static void exitOnSignal(int signal) {
  (void)signal;
  exit(0);
}

static void pollLong(void) {
  OXEvent* event = oxAPIAllocateEventEx();
  atomic_store(&pollerTid, threadId());
  oxAPIPollDataEx(shared, event, kLongPollMs);
  /* The handler's exit never returns here. */
  _exit(60);
}

static void* pollerThread(void* unused) {
  (void)unused;
  pollLong();
  return NULL;
}

static void* signallerThread(void* target) {
  if (!waitInCall(&pollerTid, SYS_ppoll, kBoundMs)) _exit(61);
  pthread_kill(*(pthread_t*)target, SIGTERM);
  return NULL;
}

static int signalExit(uint16_t port, int onMainThread) {
  static pthread_t target;
  pthread_t signaller, poller;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = exitOnSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGTERM, &action, NULL) != 0) return 62;
  shared = connected(port);
  startEndlessModule(shared);
  if (onMainThread) {
    target = pthread_self();
    if (pthread_create(&signaller, NULL, signallerThread, &target) != 0) return 63;
    pollLong();
  }
  if (pthread_create(&poller, NULL, pollerThread, NULL) != 0) return 64;
  target = poller;
  signallerThread(&target);
  /* The exit belongs to the poller's handler; this thread waits for it. */
  for (;;) pause();
}

/* --- fork beside a thread that saves HDF5 --- */

/* A grid of `cells` columns of one demodulator's x, finished. */
/* Set in a forked child: its failures stop it for the parent to look at
** (failChild) before it ends with their code. */
static int inForkedChild;

static void failChild(int code) {
  if (inForkedChild) raise(SIGSTOP);
  _exit(code);
}

static uint64_t acquiredGrid(OXConnectionHandle h, int64_t cells) {
  uint64_t m = 0;
  int64_t finished = 0;
  long until;
  if (oxAPIModCreate(h, &m, "dataAcquisitionModule") != OX_SUCCESS) failChild(70);
  oxAPIModSetString(h, m, "device", "dev8000");
  oxAPIModSetIntegerData(h, m, "type", 0);
  oxAPIModSetIntegerData(h, m, "grid/cols", cells);
  oxAPIModSubscribe(h, m, "/dev8000/demods/0/sample.x");
  if (oxAPIModExecute(h, m) != OX_SUCCESS) failChild(71);
  until = nowMs() + kBoundMs;
  while (oxAPIModFinished(h, m, &finished) == OX_SUCCESS && !finished && nowMs() < until) pauseMs(5);
  if (!finished) failChild(72);
  return m;
}

/* Saves the module's grid as HDF5 into `folder`; whether the save ended
** within the bound. */
static int saveFailed(OXConnectionHandle h, const char* name, const char* step) {
  char error[512] = "";
  oxAPIGetLastError(h, error, sizeof error);
  fprintf(stderr, "the save of %s failed at %s: %s\n", name, step, error);
  return 0;
}

static int savedHdf5(OXConnectionHandle h, uint64_t m, const char* folder, const char* name) {
  int64_t saving = 1;
  long until = nowMs() + kBoundMs;
  oxAPIModSetString(h, m, "save/directory", folder);
  oxAPIModSetIntegerData(h, m, "save/fileformat", 4);
  if (oxAPIModSave(h, m, name) != OX_SUCCESS) return saveFailed(h, name, "the start");
  while (nowMs() < until) {
    if (oxAPIModGetInteger(h, m, "save/save", &saving) != OX_SUCCESS) return saveFailed(h, name, "a look");
    if (saving == 0) return 1;
    pauseMs(2);
  }
  return saveFailed(h, name, "its end, which did not come");
}

static char saveFolder[256];
static _Atomic int savesDone;
static _Atomic int saversMade;
static _Atomic int stopSaving;
static _Atomic int saversStopped;

static int removeEntry(const char* path, const struct stat* status, int kind, struct FTW* where) {
  (void)status;
  (void)kind;
  (void)where;
  remove(path);
  return 0;
}

/* Saves a larger grid than the children's again and again, on a handle and
** module of its own, into a folder of its own that it empties after each
** save: most of the time one of the module threads is inside the HDF5
** library. */
static void* parentSaver(void* port) {
  const OXConnectionHandle h = connected(*(const uint16_t*)port);
  const uint64_t m = acquiredGrid(h, 1000);
  char folder[320];
  snprintf(folder, sizeof folder, "%s/parent%d", saveFolder, atomic_fetch_add(&saversMade, 1));
  while (!atomic_load(&stopSaving)) {
    if (!savedHdf5(h, m, folder, "parent")) _exit(73);
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    atomic_fetch_add(&savesDone, 1);
  }
  atomic_fetch_add(&saversStopped, 1);
  return NULL;
}

static int childSaves(uint16_t port, int index) {
  char folder[320], name[32];
  OXConnectionHandle h;
  uint64_t m;
  snprintf(folder, sizeof folder, "%s/child%d", saveFolder, index);
  snprintf(name, sizeof name, "child%d", index);
  h = connected(port);
  m = acquiredGrid(h, 100);
  if (!savedHdf5(h, m, folder, name)) failChild(74);
  exit(0);
}

/* Whether a file named `*.h5` lies below the folder. */
static int foundHdf5;
static int lookForHdf5(const char* path, const struct stat* status, int kind, struct FTW* where) {
  const size_t length = strlen(path);
  (void)status;
  (void)where;
  if (kind == FTW_F && length > 3 && strcmp(path + length - 3, ".h5") == 0) foundHdf5 = 1;
  return 0;
}

static int forkBesideHdf5(uint16_t port) {
  static uint16_t serverPort;
  pthread_t saver;
  int k, ended = 0, saved = 0, replaced = 0;
  long until;
  char childFolder[320];
  snprintf(saveFolder, sizeof saveFolder, "/tmp/ox_fork_hdf5_XXXXXX");
  if (mkdtemp(saveFolder) == NULL) return 80;
  serverPort = port;
  for (k = 0; k < kParentSavers; ++k) {
    if (pthread_create(&saver, NULL, parentSaver, &serverPort) != 0) return 81;
    pthread_detach(saver);
  }
  until = nowMs() + kBoundMs;
  while (atomic_load(&savesDone) < kParentSavers && nowMs() < until) pauseMs(1);
  for (k = 0; k < kForkedChildren; ++k) {
    int status = 0;
    pid_t child, done = 0;
    /* At a moment that no save's step lines up with. */
    pauseMs(k * 7 % 11);
    fflush(NULL);
    child = fork();
    if (child == 0) {
      /* A child that hangs ends with this process, or by its alarm clock
      ** once this process had the time to look at it. */
      inForkedChild = 1;
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(2 * kBoundMs / 1000 + 60);
      childSaves(port, k);
    }
    if (child < 0) return 82;
    until = nowMs() + 2 * kBoundMs;
    while ((done = waitpid(child, &status, WNOHANG | WUNTRACED)) == 0 && nowMs() < until) pauseMs(5);
    if (done == 0 || WIFSTOPPED(status)) {
      const int inRuntime = heldBySanitizerRuntime(child);
      if (done == 0) {
        fprintf(stderr, "child %d did not end within %d ms\n", k, 2 * kBoundMs);
        kill(child, SIGKILL);
      } else {
        kill(child, SIGCONT);
      }
      waitpid(child, &status, 0);
      fprintf(stderr, "child %d ended with status 0x%X\n", k, (unsigned)status);
      if (inRuntime && replaced < kForkedChildren) {
        fprintf(stderr, "child %d waits for the sanitizer runtime's own lock: a new child\n", k);
        ++replaced;
        snprintf(childFolder, sizeof childFolder, "%s/child%d", saveFolder, k);
        nftw(childFolder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        --k;
      }
      continue;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "child %d ended with status 0x%X\n", k, (unsigned)status);
      continue;
    }
    ++ended;
    foundHdf5 = 0;
    snprintf(childFolder, sizeof childFolder, "%s/child%d", saveFolder, k);
    nftw(childFolder, lookForHdf5, 16, FTW_PHYS);
    saved += foundHdf5;
  }
  printf(
      "fork-hdf5: %d of %d children saved and ended (%d with an HDF5 file), %d replaced; the parent saved %d "
      "times\n",
      ended, kForkedChildren, saved, replaced, atomic_load(&savesDone));
  fflush(stdout);
  atomic_store(&stopSaving, 1);
  until = nowMs() + kBoundMs;
  while (atomic_load(&saversStopped) < kParentSavers && nowMs() < until) pauseMs(2);
  nftw(saveFolder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  _exit(ended == kForkedChildren && saved == kForkedChildren ? 0 : 83);
}

/* --- cancel of a thread inside a call --- */

/* The sanitizer does not clear the shadow of frames that a cancel unwinds,
** and takes what the thread's end then writes there for an overflow: the
** frames that the cancel unwinds are left uninstrumented. */
#if defined(__has_attribute)
#if __has_attribute(no_sanitize_address)
#define UNWOUND_BY_CANCEL __attribute__((no_sanitize_address))
#endif
#endif
#ifndef UNWOUND_BY_CANCEL
#define UNWOUND_BY_CANCEL
#endif

struct CancelledCall {
  _Atomic pid_t tid;
  _Atomic int returned;
  OXResult_enum code;
  double value;
};

UNWOUND_BY_CANCEL static void* waitingGetter(void* arg) {
  struct CancelledCall* call = arg;
  atomic_store(&call->tid, threadId());
  call->code = oxAPIGetValueD(shared, kFrequency, &call->value);
  atomic_store(&call->returned, 1);
  pthread_testcancel();
  return NULL;
}

/* Polls for a second; the cancelled one then reaches a cancellation point. */
UNWOUND_BY_CANCEL static void* poller(void* arg) {
  struct CancelledCall* call = arg;
  OXEvent* event = oxAPIAllocateEventEx();
  atomic_store(&call->tid, threadId());
  call->code = oxAPIPollDataEx(shared, event, 1000);
  atomic_store(&call->returned, 1);
  oxAPIDeallocateEventEx(event);
  pthread_testcancel();
  return NULL;
}

/* Calls in a loop, as the header says to write one that must be
** cancellable: the library's calls are no cancellation points, so the loop
** gives itself one. */
UNWOUND_BY_CANCEL static void* loopingGetter(void* arg) {
  struct CancelledCall* call = arg;
  atomic_store(&call->tid, threadId());
  for (;;) {
    call->code = oxAPIGetValueD(shared, kFrequency, &call->value);
    if (call->code != OX_SUCCESS) return NULL;
    atomic_store(&call->returned, 1);
    pthread_testcancel();
  }
}

static int cancelLoop(uint16_t port) {
  struct CancelledCall looping;
  pthread_t thread;
  void* result = NULL;
  double value = 0;
  memset(&looping, 0, sizeof looping);
  shared = connected(port);
  if (pthread_create(&thread, NULL, loopingGetter, &looping) != 0) return 90;
  {
    const long until = nowMs() + kBoundMs;
    while (!atomic_load(&looping.returned) && nowMs() < until) pauseMs(1);
  }
  if (!atomic_load(&looping.returned)) return 91;
  if (pthread_cancel(thread) != 0) return 96;
  if (pthread_join(thread, &result) != 0) return 97;
  CHECK(result == PTHREAD_CANCELED);
  CHECK_CODE(looping.code, OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueD(shared, kFrequency, &value), OX_SUCCESS);
  CHECK_CODE(oxAPIDestroy(shared), OX_SUCCESS);
  return failures == 0 ? 0 : 98;
}

static int cancelInCall(uint16_t port, int waiter) {
  struct CancelledCall cancelled, holder;
  pthread_t thread, holding;
  void* result = NULL;
  double value = 0;
  memset(&cancelled, 0, sizeof cancelled);
  memset(&holder, 0, sizeof holder);
  shared = connected(port);
  startEndlessModule(shared);
  if (waiter) {
    /* The holder polls on the handle; the other call waits for it. */
    if (pthread_create(&holding, NULL, poller, &holder) != 0) return 90;
    if (!waitInCall(&holder.tid, SYS_ppoll, kBoundMs)) return 91;
    if (pthread_create(&thread, NULL, waitingGetter, &cancelled) != 0) return 92;
    if (!waitInCall(&cancelled.tid, SYS_futex, kBoundMs)) return 93;
  } else {
    if (pthread_create(&thread, NULL, poller, &cancelled) != 0) return 94;
    if (!waitInCall(&cancelled.tid, SYS_ppoll, kBoundMs)) return 95;
  }
  if (pthread_cancel(thread) != 0) return 96;
  if (pthread_join(thread, &result) != 0) return 97;
  CHECK(result == PTHREAD_CANCELED);
  CHECK(atomic_load(&cancelled.returned));
  CHECK_CODE(cancelled.code, OX_SUCCESS);
  if (waiter) {
    pthread_join(holding, NULL);
    CHECK_CODE(holder.code, OX_SUCCESS);
  }
  /* The handle's lock went free and the handle works on. */
  CHECK_CODE(oxAPISetValueD(shared, kFrequency, 3.5e6), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueD(shared, kFrequency, &value), OX_SUCCESS);
  CHECK(value == 3.5e6);
  CHECK_CODE(oxAPIDestroy(shared), OX_SUCCESS);
  return failures == 0 ? 0 : 98;
}

/* --- disconnect once the exit ended the sessions --- */

static void disconnectAtExit(void) {
  double value = 0;
  char error[256] = "";
  const OXResult_enum disconnected = oxAPIDisconnect(shared);
  const OXResult_enum got = oxAPIGetValueD(shared, kFrequency, &value);
  oxAPIGetLastError(shared, error, sizeof error);
  printf("disconnect-after-exit: disconnect gave 0x%X, a get 0x%X: %s\n", (unsigned)disconnected,
         (unsigned)got, error);
  fflush(stdout);
  if (disconnected != OX_SUCCESS || got != OX_ERROR_CONNECTION || oxAPIDisconnect(shared) != OX_SUCCESS ||
      oxAPIDestroy(shared) != OX_SUCCESS) {
    _exit(100);
  }
}

static int disconnectAfterExit(uint16_t port) {
  atexit(disconnectAtExit);
  shared = connected(port);
  startEndlessModule(shared);
  exit(0);
}

/* --- the runs --- */

static int scenario(const char* name, uint16_t port) {
  /* A scenario that does not end is a failure too. */
  alarm(strcmp(name, "fork-hdf5") == 0 ? 300 : 45);
  if (strcmp(name, "exit-beside-loop-1") == 0) return exitBesideLoop(port, 1);
  if (strcmp(name, "exit-beside-loop-8") == 0) return exitBesideLoop(port, kMaxLoopers);
  if (strcmp(name, "signal-exit-main") == 0) return signalExit(port, 1);
  if (strcmp(name, "signal-exit-thread") == 0) return signalExit(port, 0);
  if (strcmp(name, "fork-hdf5") == 0) return forkBesideHdf5(port);
  if (strcmp(name, "cancel-waiter") == 0) return cancelInCall(port, 1);
  if (strcmp(name, "cancel-in-poll") == 0) return cancelInCall(port, 0);
  if (strcmp(name, "cancel-loop") == 0) return cancelLoop(port);
  if (strcmp(name, "disconnect-after-exit") == 0) return disconnectAfterExit(port);
  return 2;
}

int main(int argc, char** argv) {
  struct Runs {
    const char* name;
    int runs;
  };
  static const struct Runs table[] = {
      {"exit-beside-loop-1", kLoopRuns},
      {"exit-beside-loop-8", kLoopRuns / 2},
      {"signal-exit-main", 3},
      {"signal-exit-thread", 3},
      {"fork-hdf5", 1},
      {"cancel-waiter", 2},
      {"cancel-in-poll", 2},
      {"cancel-loop", 2},
      {"disconnect-after-exit", 1},
  };
  char program[4096], self[4096];
  char* args[] = {NULL, NULL};
  const char* only = getenv("OX_END_SCENARIO");
  uint16_t port = 0;
  size_t k;
  int r, status;
  int started;
  pid_t peer;

  started = scenarioOrPrograms(argc, argv, scenario, self, sizeof self, program, sizeof program);
  if (started >= 0) return started;
  args[0] = program;
  for (k = 0; k < sizeof table / sizeof table[0]; ++k) {
    int passed = 0;
    long rowStarted;
    if (only != NULL && strcmp(only, table[k].name) != 0) continue;
    rowStarted = nowMs();
    for (r = 0; r < table[k].runs; ++r) {
      /* A server per run: a server ends by its own alarm clock after two
      ** minutes, which a row of runs may outlast on a loaded machine. */
      peer = startPeer(program, args, &port);
      if (peer < 0) {
        fprintf(stderr, "could not start the simulated server %s\n", program);
        return 1;
      }
      passed += runScenario(self, port, table[k].name, strncmp(table[k].name, "cancel-", 7) == 0);
      kill(peer, SIGTERM);
      waitpid(peer, &status, 0);
    }
    printf("%s: %d of %d runs ended as they should, in %ld ms\n", table[k].name, passed, table[k].runs,
           nowMs() - rowStarted);
    fflush(stdout);
    CHECK(passed == table[k].runs);
  }
  printf("%d of %d scenarios held\n", checks - failures, checks);
  return failures == 0 ? 0 : 1;
}
