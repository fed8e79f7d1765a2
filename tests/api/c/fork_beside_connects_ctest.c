/*
** Children forked at random moments beside parent threads that connect,
** poll, log, make modules and so start threads that name themselves, in a
** process of its own against one simulated server. Every child makes a
** handle, connects, gets a value and exits; each must end within the
** bound. A child forked while a parent thread was inside a lock that no
** fork handler held (the logging core's, as a new thread named itself)
** waited for ever in its first connect.
**
** The children come in groups forked a few milliseconds apart, a group at
** a time; the moments are drawn from a seed that the program prints.
** OX_FORK_SEED gives the seed and OX_FORK_CHILDREN the number of children
** (by default 64), to run many more than CI does. The first argument is
** the build folder, where the server's program is.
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
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A child connects within milliseconds; the bound is for a loaded,
** sanitized build. The fault is a child that never ends. */
enum { kBoundMs = 60000, kWorkers = 12, kAtOnce = 4, kDefaultChildren = 64 };

static const char* const kFrequency = "/dev8000/oscs/0/freq";
static const char* const kSample = "/dev8000/demods/0/sample";

static uint16_t serverPort;
static _Atomic int stopWorkers;
static _Atomic int workersEnded;
static _Atomic int rounds;

/* One round of what a parent thread does: a new handle, so a new
** connection and its event-loop thread; a record written; a get, a
** subscription and a poll; every other round a module, whose thread
** starts and ends. Failures do not matter here: the machine may be busy. */
static void workerRound(int index, int round) {
  OXConnectionHandle h = NULL;
  OXEvent* event;
  double value = 0;
  uint64_t m = 0;
  if (oxAPIInit(&h) != OX_SUCCESS) return;
  if (oxAPIConnectEx(h, "127.0.0.1", serverPort, OX_API_LEVEL_6, NULL) == OX_SUCCESS) {
    oxAPIGetValueD(h, kFrequency, &value);
    event = oxAPIAllocateEventEx();
    if (oxAPISubscribe(h, kSample) == OX_SUCCESS) oxAPIPollDataEx(h, event, 5);
    oxAPIDeallocateEventEx(event);
    if ((index + round) % 2 == 0 && oxAPIModCreate(h, &m, "dataAcquisitionModule") == OX_SUCCESS) {
      oxAPIWriteDebugLog(4, "fork test: a parent thread made a module");
      oxAPIModClear(h, m);
    }
  }
  oxAPIDestroy(h);
}

static void* worker(void* indexPointer) {
  const int index = (int)(intptr_t)indexPointer;
  int round;
  for (round = 0; !atomic_load(&stopWorkers); ++round) {
    workerRound(index, round);
    atomic_fetch_add(&rounds, 1);
  }
  atomic_fetch_add(&workersEnded, 1);
  return NULL;
}

static void childConnects(void) {
  OXConnectionHandle h = NULL;
  double value = 0;
  /* A child that hangs ends with this process, or by its alarm clock once
  ** the parent had the time to look at it. */
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  alarm(kBoundMs / 1000 + 60);
  if (oxAPIInit(&h) != OX_SUCCESS) _exit(60);
  if (oxAPIConnectEx(h, "127.0.0.1", serverPort, OX_API_LEVEL_6, NULL) != OX_SUCCESS) _exit(61);
  if (oxAPIGetValueD(h, kFrequency, &value) != OX_SUCCESS) _exit(62);
  exit(0);
}

static int envNumber(const char* name, int otherwise) {
  const char* text = getenv(name);
  return text != NULL && *text != '\0' ? atoi(text) : otherwise;
}

static int childCount(void) { return envNumber("OX_FORK_CHILDREN", kDefaultChildren); }

/* Room for every group to wait out the bound. */
static unsigned scenarioSeconds(void) {
  return (unsigned)(300 + (childCount() / kAtOnce + 1) * (kBoundMs / 1000));
}

static int forkBesideConnects(uint16_t port) {
  const int children = childCount();
  unsigned seed = (unsigned)envNumber("OX_FORK_SEED", (int)(time(NULL) ^ getpid()));
  pthread_t thread;
  pid_t group[kAtOnce];
  long forkedAt[kAtOnce];
  int statuses[kAtOnce];
  int k, left, status, forked = 0, ended = 0, hung = 0, failed = 0, replaced = 0;
  long slowest = 0, until;
  serverPort = port;
  alarm(scenarioSeconds());
  printf("fork-beside-connects: seed %u, %d children\n", seed, children);
  fflush(stdout);
  oxAPISetDebugLevel(3);
  for (k = 0; k < kWorkers; ++k) {
    if (pthread_create(&thread, NULL, worker, (void*)(intptr_t)k) != 0) return 80;
    pthread_detach(thread);
  }
  until = nowMs() + kBoundMs;
  while (atomic_load(&rounds) < kWorkers && nowMs() < until) pauseMs(1);
  while (forked < children) {
    const int size = children - forked < kAtOnce ? children - forked : kAtOnce;
    for (k = 0; k < size; ++k) {
      pauseMs(rand_r(&seed) % 12);
      fflush(NULL);
      forkedAt[k] = nowMs();
      group[k] = fork();
      if (group[k] == 0) childConnects();
      if (group[k] < 0) return 81;
    }
    forked += size;
    /* Each child's time runs from its fork to the moment it is seen ended. */
    for (k = 0; k < size; ++k) statuses[k] = -1;
    for (left = size; left > 0 && nowMs() < forkedAt[0] + kBoundMs;) {
      for (k = 0; k < size; ++k) {
        if (statuses[k] == -1 && waitpid(group[k], &status, WNOHANG) == group[k]) {
          statuses[k] = status;
          if (nowMs() - forkedAt[k] > slowest) slowest = nowMs() - forkedAt[k];
          --left;
        }
      }
      pauseMs(2);
    }
    for (k = 0; k < size; ++k) {
      if (statuses[k] == -1) {
        /* Its stacks go to the standard error. */
        const int inRuntime = heldBySanitizerRuntime(group[k]);
        fprintf(stderr, "a child did not end within %d ms\n", kBoundMs);
        kill(group[k], SIGKILL);
        waitpid(group[k], &status, 0);
        if (inRuntime && replaced < children / 4) {
          fprintf(stderr, "the child waits for the sanitizer runtime's own lock: a new child\n");
          ++replaced;
          --forked;
        } else {
          ++hung;
        }
      } else if (WIFEXITED(statuses[k]) && WEXITSTATUS(statuses[k]) == 0) {
        ++ended;
      } else {
        fprintf(stderr, "a child ended with status 0x%X\n", (unsigned)statuses[k]);
        ++failed;
      }
    }
  }
  atomic_store(&stopWorkers, 1);
  until = nowMs() + kBoundMs;
  while (atomic_load(&workersEnded) < kWorkers && nowMs() < until) pauseMs(2);
  printf(
      "fork-beside-connects: %d of %d children connected and ended (slowest %ld ms), %d hung, %d failed, %d "
      "replaced; the parent's threads made %d rounds\n",
      ended, children, slowest, hung, failed, replaced, atomic_load(&rounds));
  fflush(stdout);
  if (atomic_load(&workersEnded) < kWorkers) return 82;
  return ended == children ? 0 : 83;
}

static int scenario(const char* name, uint16_t port) {
  if (strcmp(name, "fork-beside-connects") == 0) return forkBesideConnects(port);
  return 2;
}

/* The parent's threads write their records to the standard error. */
static int expectedLine(const char* line) {
  (void)line;
  return 1;
}

int main(int argc, char** argv) {
  char program[4096], self[4096];
  char* args[] = {NULL, NULL};
  uint16_t port = 0;
  int status;
  int started;
  pid_t peer;

  started = scenarioOrPrograms(argc, argv, scenario, self, sizeof self, program, sizeof program);
  if (started >= 0) return started;
  args[0] = program;
  /* The server outlives the scenario's alarm clock. */
  peer = startPeerFor(program, args, &port, scenarioSeconds() + 300);
  if (peer < 0) {
    fprintf(stderr, "could not start the simulated server %s\n", program);
    return 1;
  }
  CHECK(runScenarioChecked(self, port, "fork-beside-connects", 0, expectedLine));
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  return failures == 0 ? 0 : 1;
}
