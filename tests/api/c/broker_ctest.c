/*
** A data server split into kernels behind an orchestrator, as a C client
** sees it: only the public header and liboxAPI.so. The first argument is
** the build folder; with it the test starts the test orchestrator with its
** kernels (dev1234 on one, dev8123 on another) and connects to the
** orchestrator's port, which the automatic connection reaches through the
** broker.
*/
#define _POSIX_C_SOURCE 200809L

#include "ctest_support.h"
#include "oxAPI.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <sys/wait.h>

int main(int argc, char** argv) {
  OXConnectionHandle h = NULL;
  uint16_t port = 0;
  char program[4096];
  char* args[] = {NULL, NULL};
  pid_t peer;
  int status, polls, fromLow = 0, fromHigh = 0;
  double d = 0;
  const double vector[2] = {1.0, 2.0};
  OXAPIVersion_enum level;
  char text[2048];
  int64_t revision = 0;
  OXEvent* event;

  if (argc < 2) {
    printf("no build folder given: nothing to test\n");
    return 0;
  }
  snprintf(program, sizeof program, "%s/testing/orchestrator/oxorchestrator", argv[1]);
  args[0] = program;
  peer = startPeer(program, args, &port);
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

  /* An element type outside the known ones is refused before anything is
  ** sent, with the code the binary-message road gives, and the connection
  ** stays usable. */
  CHECK_CODE(oxAPISetVector(h, "/dev1234/awgs/0/waveform/waves/0", vector, 9, 2), OX_ERROR_LENGTH);
  CHECK_CODE(oxAPIGetLastError(h, text, sizeof text), OX_SUCCESS);
  CHECK(strstr(text, "Unknown vector element type 9") != NULL);
  CHECK_CODE(oxAPIGetValueD(h, "/dev1234/oscs/0/freq", &d), OX_SUCCESS);
  CHECK(d == 1234.5);

  CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
  /* The broker refuses with its own not-connected error, of the general code. */
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_ERROR_GENERAL);
  /* Levels 2 and 3: the binary-message protocol refuses them before anything
  ** is sent, and the automatic connection goes on to the broker, which
  ** connects at any level and reports the one asked for. */
  for (level = OX_API_LEVEL_2; level <= OX_API_LEVEL_3; ++level) {
    OXAPIVersion_enum spoken = -1;
    CHECK_CODE(oxAPIConnectEx(h, "127.0.0.1", port, level, NULL), OX_SUCCESS);
    CHECK_CODE(oxAPIGetConnectionAPILevel(h, &spoken), OX_SUCCESS);
    CHECK(spoken == level);
    CHECK_CODE(oxAPIGetValueD(h, "/dev8123/oscs/0/freq", &d), OX_SUCCESS);
    CHECK(d == 8123.5);
    CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
  }
  CHECK_CODE(oxAPIDestroy(h), OX_SUCCESS);
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
