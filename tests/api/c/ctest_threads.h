/*
** What the plain-C programs that end a process beside live calls share: a
** clock, a pause, a look at which system call a thread is blocked in, a
** connected handle with an endless data acquisition module, a look through
** gdb at a forked child that did not end, and the run of one scenario in a
** process of its own: the program runs itself. The including program
** defines _GNU_SOURCE.
*/
#ifndef OX_CTEST_THREADS_H
#define OX_CTEST_THREADS_H

#include "ctest_support.h"
#include "oxAPI.h"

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

static inline long nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static inline void pauseMs(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

static inline pid_t threadId(void) { return (pid_t)syscall(SYS_gettid); }

/* Whether thread `tid` of this process is blocked in system call `call`;
** SYS_ppoll stands for either poll call. */
static inline int inCall(pid_t tid, long call) {
  char path[64];
  long number = -1;
  FILE* file;
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)tid);
  file = fopen(path, "r");
  if (file == NULL) return 0;
  if (fscanf(file, "%ld", &number) != 1) number = -1;
  fclose(file);
#ifdef SYS_poll
  if (call == SYS_ppoll && number == SYS_poll) return 1;
#endif
  return number == call;
}

/* Waits at most `boundMs` until the thread whose id lands in `tid` is
** blocked in `call`. */
static inline int waitInCall(const _Atomic pid_t* tid, long call, long boundMs) {
  const long until = nowMs() + boundMs;
  while (nowMs() < until) {
    if (atomic_load(tid) != 0 && inCall(atomic_load(tid), call)) return 1;
    pauseMs(2);
  }
  return 0;
}

static inline OXConnectionHandle connected(uint16_t port) {
  OXConnectionHandle h = NULL;
  if (oxAPIInit(&h) != OX_SUCCESS) _exit(20);
  if (oxAPIConnectEx(h, "127.0.0.1", port, OX_API_LEVEL_6, NULL) != OX_SUCCESS) _exit(21);
  return h;
}

static inline uint64_t startEndlessModule(OXConnectionHandle h) {
  uint64_t m = 0;
  if (oxAPIModCreate(h, &m, "dataAcquisitionModule") != OX_SUCCESS) _exit(22);
  oxAPIModSetString(h, m, "device", "dev8000");
  oxAPIModSetIntegerData(h, m, "endless", 1);
  oxAPIModSubscribe(h, m, "/dev8000/demods/0/sample.r");
  if (oxAPIModExecute(h, m) != OX_SUCCESS) _exit(23);
  return m;
}

/* Whether AddressSanitizer is in the program: GCC says so by a macro, Clang
** by a feature. A constant rather than branches of the function, so that
** each compiler, with the sanitizer or without, sees every variable used. */
#if defined(__SANITIZE_ADDRESS__)
enum { kAddressSanitizer = 1 };
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
enum { kAddressSanitizer = 1 };
#else
enum { kAddressSanitizer = 0 };
#endif
#else
enum { kAddressSanitizer = 0 };
#endif

/* Whether a child that did not end is held by a lock of the sanitizer's
** runtime. The allocator and the stack depot of the address sanitizer's
** runtimes here (GCC 12, Clang 14) do not hold their locks across fork():
** a child forked while a thread of the parent was inside them waits for
** ever at its next allocation of that size, whatever the library does.
** gdb tells where each thread of the child stands; its stacks go to the
** standard error, so that any hang of a child is shown. */
static inline int heldBySanitizerRuntime(pid_t child) {
  char command[128], line[2048];
  int inRuntime = 0;
  FILE* gdb;
  snprintf(command, sizeof command, "gdb -nx -p %d -batch -ex 'thread apply all bt' 2>&1", (int)child);
  gdb = popen(command, "r");
  if (gdb == NULL) return 0;
  while (fgets(line, sizeof line, gdb) != NULL) {
    fputs(line, stderr);
    /* A frame is shown with its address ("#0  0x... in __sanitizer::...")
    ** or, where gdb has none to show, without ("#0  __sanitizer::..."). */
    if (strncmp(line, "#0 ", 3) == 0 &&
        (strstr(line, " in __sanitizer::") != NULL || strncmp(line, "#0  __sanitizer::", 17) == 0))
      inRuntime = 1;
  }
  pclose(gdb);
  return kAddressSanitizer && inRuntime;
}

/* What main does first: as "PROGRAM scenario NAME PORT" it runs the
** scenario and gives its status; without a build folder there is nothing
** to test (0); else it finds itself and the simulated server in the build
** folder (1 when it cannot) and gives -1: main goes on. */
static inline int scenarioOrPrograms(int argc, char** argv, int (*scenario)(const char*, uint16_t),
                                     char* self, size_t selfSize, char* server, size_t serverSize) {
  if (argc == 4 && strcmp(argv[1], "scenario") == 0) return scenario(argv[2], (uint16_t)atoi(argv[3]));
  if (argc < 2) {
    printf("no build folder given: nothing to test\n");
    return 0;
  }
  return findPrograms(argv[1], self, selfSize, server, serverSize) ? -1 : 1;
}

/* Copies what a scenario wrote to its standard error (in `fd`) to this
** program's; whether a sanitizer reported an error there, or, given
** `expectedLine`, whether a line came that it does not take. */
static inline int sanitizerReported(int fd, int (*expectedLine)(const char*)) {
  char line[4096];
  int reported = 0;
  FILE* file = fdopen(dup(fd), "r");
  if (file == NULL) return 0;
  rewind(file);
  while (fgets(line, sizeof line, file) != NULL) {
    fputs(line, stderr);
    if (strstr(line, "ERROR: AddressSanitizer") != NULL || strstr(line, "runtime error:") != NULL)
      reported = 1;
    if (expectedLine != NULL && !expectedLine(line)) {
      fprintf(stderr, "(the line above was not expected on the standard error)\n");
      reported = 1;
    }
  }
  fclose(file);
  return reported;
}

/* Runs this program (`self`) as "self scenario NAME PORT" and waits for
** it; whether it ended with status 0 and, given `expectedLine`, wrote no
** line to its standard error that this does not take. Without `leakCheck`
** a sanitized build's leak checker is off in it: a forked child's memory
** holds what the parent's threads own and the child cannot reach, and an
** exit beside threads inside calls leaves what they hold, which it would
** take for leaks. */
static inline int runScenarioChecked(const char* self, uint16_t port, const char* name, int leakCheck,
                                     int (*expectedLine)(const char*)) {
  char portText[16];
  char* args[5];
  int status = 0;
  const long started = nowMs();
  pid_t pid;
  snprintf(portText, sizeof portText, "%u", (unsigned)port);
  args[0] = (char*)self;
  args[1] = (char*)"scenario";
  args[2] = (char*)name;
  args[3] = portText;
  args[4] = NULL;
  char report[64];
  int reportFd;
  snprintf(report, sizeof report, "/tmp/ox_scenario_XXXXXX");
  reportFd = mkstemp(report);
  fflush(NULL);
  pid = fork();
  if (pid == 0) {
    if (reportFd >= 0) dup2(reportFd, STDERR_FILENO);
    if (!leakCheck) {
      char options[1024];
      const char* given = getenv("ASAN_OPTIONS");
      snprintf(options, sizeof options, "%s%sdetect_leaks=0", given != NULL ? given : "",
               given != NULL && *given != '\0' ? ":" : "");
      setenv("ASAN_OPTIONS", options, 1);
    }
    execv(self, args);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 0;
  /* A sanitizer's report counts as a failure even when the exit, going on
  ** on another thread, ended the process with status 0 before the report
  ** was whole. */
  if (reportFd >= 0) {
    if (sanitizerReported(reportFd, expectedLine)) status = -1;
    close(reportFd);
    unlink(report);
  }
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
  if (status == -1) {
    fprintf(stderr, "%s: a sanitizer reported an error, or an unexpected line came, after %ld ms\n", name,
            nowMs() - started);
  } else if (WIFSIGNALED(status)) {
    fprintf(stderr, "%s: ended by signal %d after %ld ms\n", name, WTERMSIG(status), nowMs() - started);
  } else {
    fprintf(stderr, "%s: exit status %d\n", name, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return 0;
}

static inline int runScenario(const char* self, uint16_t port, const char* name, int leakCheck) {
  return runScenarioChecked(self, port, name, leakCheck, NULL);
}

#endif
