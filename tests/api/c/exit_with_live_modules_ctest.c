/*
** Programs that end with live handles and modules, as a C client ends: a
** child process connects to the simulated server, makes modules of one
** name (or one of every name), executes them or not, finishes some, and
** returns from main without clearing or destroying anything, at varied
** moments of the module threads' work. Every child must end with status 0.
** The first argument is the build folder, where the server's program is.
*/
#define _POSIX_C_SOURCE 200809L

#include "ctest_support.h"
#include "oxAPI.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* clang-format off */
static const char* const moduleNames[] = {
    "sweep", "zoomFFT", "trigger", "record", "pllAdvisor", "pidAdvisor", "deviceSettings",
    "precompensationAdvisor", "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule",
    "scopeModule", "dataAcquisitionModule", "quantumAnalyzerModule"};
/* clang-format on */
enum { kNames = sizeof moduleNames / sizeof moduleNames[0] };

/* How a child leaves its modules: made only, running, or finished. */
enum { kMade = 0, kRunning = 1, kFinished = 2, kModes = 3 };
static const unsigned delaysMs[] = {0, 20, 100, 300};
enum { kDelays = sizeof delaysMs / sizeof delaysMs[0] };

static void sleepMs(unsigned ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* The module's start as a user writes it; results are not checked: what is
** tested is the end of the program, whatever the modules made of it. */
static void startModule(OXConnectionHandle h, const char* name, int mode) {
  uint64_t m = 0;
  if (oxAPIModCreate(h, &m, name) != OX_SUCCESS) return;
  oxAPIModSetString(h, m, "device", "dev8000");
  oxAPIModSubscribe(h, m, "/dev8000/demods/0/sample");
  if (strcmp(name, "scopeModule") == 0) oxAPIModSubscribe(h, m, "/dev8000/scopes/0/wave");
  if (mode == kMade) return;
  oxAPIModExecute(h, m);
  if (mode == kFinished) oxAPIModFinish(h, m);
}

static int child(uint16_t port, const char* name, int mode, unsigned delayMs) {
  OXConnectionHandle h = NULL;
  size_t k;
  /* A child that does not end is a failure too. */
  alarm(100);
  if (oxAPIInit(&h) != OX_SUCCESS) return 2;
  if (oxAPIConnectEx(h, "127.0.0.1", port, OX_API_LEVEL_6, NULL) != OX_SUCCESS) return 3;
  if (strcmp(name, "all") == 0) {
    for (k = 0; k < kNames; ++k) startModule(h, moduleNames[k], (int)((k + (size_t)mode) % kModes));
  } else {
    startModule(h, name, mode);
  }
  sleepMs(delayMs);
  return 0;
}

struct Run {
  const char* name;
  int mode;
  unsigned delayMs;
  pid_t pid;
};

static pid_t spawn(const char* self, uint16_t port, const struct Run* run) {
  char portText[16], modeText[16], delayText[16];
  char* args[7];
  pid_t pid;
  snprintf(portText, sizeof portText, "%u", (unsigned)port);
  snprintf(modeText, sizeof modeText, "%d", run->mode);
  snprintf(delayText, sizeof delayText, "%u", run->delayMs);
  args[0] = (char*)self;
  args[1] = (char*)"child";
  args[2] = portText;
  args[3] = (char*)run->name;
  args[4] = modeText;
  args[5] = delayText;
  args[6] = NULL;
  fflush(NULL);
  pid = fork();
  if (pid == 0) {
    /* The library's log lines are not the test's output. */
    if (freopen("/dev/null", "w", stdout) == NULL || freopen("/dev/null", "w", stderr) == NULL) _exit(4);
    execv(self, args);
    _exit(127);
  }
  return pid;
}

static void report(const struct Run* run, int status) {
  ++checks;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  ++failures;
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "%s, mode %d, %u ms: ended by signal %d\n", run->name, run->mode, run->delayMs,
            WTERMSIG(status));
  } else {
    fprintf(stderr, "%s, mode %d, %u ms: exit status %d\n", run->name, run->mode, run->delayMs,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

/* Runs the children of one group, a few at a time (each waits mostly on its
** modules' threads), against a server of the group's own: the server's
** alarm clock bounds a group, not the whole test, however slow a build. */
static int runGroup(const char* self, const char* program, struct Run* runs, int n) {
  enum { kParallel = 4 };
  char* args[] = {NULL, NULL};
  uint16_t port = 0;
  int status, next = 0, done = 0, running = 0;
  pid_t peer;
  args[0] = (char*)program;
  peer = startPeer(program, args, &port);
  if (peer < 0) {
    fprintf(stderr, "could not start the simulated server %s\n", program);
    return 0;
  }
  while (done < n) {
    while (running < kParallel && next < n) {
      runs[next].pid = spawn(self, port, &runs[next]);
      if (runs[next].pid < 0) {
        report(&runs[next], -1);
        ++done;
      } else {
        ++running;
      }
      ++next;
    }
    {
      const pid_t ended = wait(&status);
      int i;
      if (ended < 0) break;
      if (ended == peer) {
        fprintf(stderr, "the simulated server ended during the runs of %s\n", runs[0].name);
        return 0;
      }
      for (i = 0; i < next; ++i) {
        if (runs[i].pid != ended) continue;
        report(&runs[i], status);
        runs[i].pid = 0;
        --running;
        ++done;
        break;
      }
    }
  }
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  return done;
}

int main(int argc, char** argv) {
  /* Each name in every mode and at every delay, and every name at once: the
  ** heavy programs of every name, two to a server, in three groups. */
  enum { kRunsPerName = 6, kRunsOfAll = 2, kGroupsOfAll = 3 };
  struct Run runs[kRunsPerName];
  char program[4096], self[4096];
  int done = 0, planned = 0;
  size_t k, r;

  if (argc == 6 && strcmp(argv[1], "child") == 0) {
    return child((uint16_t)atoi(argv[2]), argv[3], atoi(argv[4]), (unsigned)atoi(argv[5]));
  }
  if (argc < 2) {
    printf("no build folder given: nothing to test\n");
    return 0;
  }
  if (!findPrograms(argv[1], self, sizeof self, program, sizeof program)) return 1;

  for (k = 0; k < kNames + kGroupsOfAll; ++k) {
    const int n = k < kNames ? kRunsPerName : kRunsOfAll;
    for (r = 0; r < (size_t)n; ++r) {
      runs[r].name = k < kNames ? moduleNames[k] : "all";
      runs[r].mode = (int)((r + k) % kModes);
      runs[r].delayMs = delaysMs[(r + k) % kDelays];
    }
    planned += n;
    done += runGroup(self, program, runs, n);
  }
  printf("%d of %d programs ended cleanly\n", checks - failures, planned);
  return failures == 0 && done == planned ? 0 : 1;
}
