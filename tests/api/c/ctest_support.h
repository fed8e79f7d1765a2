/*
** What the plain-C test programs share: counted checks, and a peer program
** started on a free loopback port for the length of the test.
*/
#ifndef OX_CTEST_SUPPORT_H
#define OX_CTEST_SUPPORT_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/types.h>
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

#define CHECK_CODE(expr, expected)                                                                       \
  do {                                                                                                   \
    OXResult_enum got_ = (expr);                                                                         \
    ++checks;                                                                                            \
    if (got_ != (expected)) {                                                                            \
      fprintf(stderr, "%s:%d: %s gave 0x%X, expected 0x%X\n", __FILE__, __LINE__, #expr, (unsigned)got_, \
              (unsigned)(expected));                                                                     \
      ++failures;                                                                                        \
    }                                                                                                    \
  } while (0)

/* Starts `program` with `args` (argv, NULL-terminated, program first) and
** waits for its line "listening on 127.0.0.1:PORT"; the peer's pid, or -1.
** The peer ends with the test: killed at the end, by the kernel should this
** process die first, and by its own alarm clock, after `seconds`, in any
** case. */
static inline pid_t startPeerFor(const char* program, char* const args[], uint16_t* port, unsigned seconds) {
  char line[256];
  int out[2];
  FILE* reader;
  unsigned found = 0;
  pid_t pid;

  if (access(program, X_OK) != 0 || pipe(out) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(seconds);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(program, args);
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

static inline pid_t startPeer(const char* program, char* const args[], uint16_t* port) {
  return startPeerFor(program, args, port, 120);
}

/* This program's own path (to run itself in a child) and the simulated
** server's in the build folder; 0 when this program's path is unknown. */
static inline int findPrograms(const char* buildFolder, char* self, size_t selfSize, char* server,
                               size_t serverSize) {
  const ssize_t length = readlink("/proc/self/exe", self, selfSize - 1);
  if (length <= 0) return 0;
  self[length] = '\0';
  snprintf(server, serverSize, "%s/testing/simserver/oxsimserver", buildFolder);
  return 1;
}

#endif
