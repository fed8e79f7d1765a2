/*
** A data server split into kernels behind an orchestrator, as a C client
** sees it: only the public header and liboxAPI.so. The first argument is
** the build folder; with it the test starts the test orchestrator with its
** kernels (dev1234 on one, dev8123 on another) and connects to the
** orchestrator's port, which the automatic connection reaches through the
** broker.
*/
#define _POSIX_C_SOURCE 200809L

#include "oxAPI.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int checks;
static int failures;

#define CHECK(cond)                                                            \
  do {                                                                         \
    ++checks;                                                                  \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#define CHECK_CODE(expr, expected)                                                       \
  do {                                                                                   \
    OXResult_enum got_ = (expr);                                                         \
    ++checks;                                                                            \
    if (got_ != (expected)) {                                                            \
      fprintf(stderr, "%s:%d: %s gave 0x%X, expected 0x%X\n", __FILE__, __LINE__, #expr, \
              (unsigned)got_, (unsigned)(expected));                                     \
      ++failures;                                                                        \
    }                                                                                    \
  } while (0)

/* The peer ends with the test: killed at the end, by the kernel should this
** process die first, and by its own alarm clock in any case. */
static pid_t startPeer(const char* buildDir, uint16_t* port) {
  char program[4096];
  char line[256];
  int out[2];
  FILE* reader;
  unsigned found = 0;
  pid_t pid;

  snprintf(program, sizeof program, "%s/testing/orchestrator/oxorchestrator", buildDir);
  if (access(program, X_OK) != 0 || pipe(out) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(120);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  close(out[1]);
  reader = fdopen(out[0], "r");
  while (reader != NULL && fgets(line, sizeof line, reader) != NULL) {
    if (sscanf(line, "listening on 127.0.0.1:%u", &found) == 1) break;
  }
  if (reader != NULL) fclose(reader);
  *port = (uint16_t)found;
  return found != 0 ? pid : -1;
}

int main(int argc, char** argv) {
  OXConnectionHandle h = NULL;
  uint16_t port = 0;
  pid_t peer;
  int status, polls, fromLow = 0, fromHigh = 0;
  double d = 0;
  int64_t revision = 0;
  OXEvent* event;

  if (argc < 2) {
    printf("no build folder given: nothing to test\n");
    return 0;
  }
  peer = startPeer(argv[1], &port);
  if (peer < 0) {
    fprintf(stderr, "could not start the test orchestrator from %s\n", argv[1]);
    return 1;
  }
  CHECK_CODE(oxAPIInit(&h), OX_SUCCESS);
  CHECK_CODE(oxAPIConnect(h, "127.0.0.1", port), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_SUCCESS);
  CHECK(revision > 0);

  /* Reads and sets on devices of both kernels. */
  CHECK_CODE(oxAPISetValueD(h, "/dev1234/oscs/0/freq", 1234.5), OX_SUCCESS);
  CHECK_CODE(oxAPISetValueD(h, "/dev8123/oscs/0/freq", 8123.5), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueD(h, "/dev1234/oscs/0/freq", &d), OX_SUCCESS);
  CHECK(d == 1234.5);
  CHECK_CODE(oxAPIGetValueD(h, "/dev8123/oscs/0/freq", &d), OX_SUCCESS);
  CHECK(d == 8123.5);

  /* Streamed values of both kernels through one poll road. */
  event = oxAPIAllocateEventEx();
  CHECK(event != NULL);
  CHECK_CODE(oxAPISubscribe(h, "/dev1234/demods/0/sample"), OX_SUCCESS);
  CHECK_CODE(oxAPISubscribe(h, "/dev8123/demods/0/sample"), OX_SUCCESS);
  for (polls = 0; polls < 200 && (fromLow == 0 || fromHigh == 0); ++polls) {
    CHECK_CODE(oxAPIPollDataEx(h, event, 100), OX_SUCCESS);
    if (event->count == 0) continue;
    if (strcasecmp((const char*)event->path, "/dev1234/demods/0/sample") == 0) fromLow += (int)event->count;
    if (strcasecmp((const char*)event->path, "/dev8123/demods/0/sample") == 0) fromHigh += (int)event->count;
  }
  CHECK(fromLow > 0);
  CHECK(fromHigh > 0);
  CHECK_CODE(oxAPIUnSubscribe(h, "/dev1234/demods/0/sample"), OX_SUCCESS);
  CHECK_CODE(oxAPIUnSubscribe(h, "/dev8123/demods/0/sample"), OX_SUCCESS);
  oxAPIDeallocateEventEx(event);
  CHECK_CODE(oxAPISync(h), OX_SUCCESS);

  CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
  /* The broker refuses with its own not-connected error, of the general code. */
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_ERROR_GENERAL);
  CHECK_CODE(oxAPIDestroy(h), OX_SUCCESS);
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
