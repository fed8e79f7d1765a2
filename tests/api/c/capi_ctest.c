/*
** The exported interface as a C client sees it: only the public header and
** liboxAPI.so. The first argument is the build folder; with it the test
** starts the simulated data server on a free loopback port and works
** against it.
*/
#define _POSIX_C_SOURCE 200809L

#include "ctest_support.h"
#include "oxAPI.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

static const char* lastError(OXConnectionHandle handle) {
  static char text[2048];
  if (oxAPIGetLastError(handle, text, sizeof text) != OX_SUCCESS) strcpy(text, "<no last error>");
  return text;
}

/* Every function refuses a null pointer it needs with 0x801F, before it
** looks at anything else. */
static void nullArguments(OXConnectionHandle h) {
  double d = 0;
  int64_t i = 0;
  uint32_t n = 0;
  char text[16];
  wchar_t wide[16];
  const char* constText = NULL;
  OXDemodSample demod;
  OXDIOSample dio;
  OXAuxInSample aux;

  CHECK_CODE(oxAPIInit(NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIConnect(h, NULL, 8004), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIConnectEx(h, NULL, 8004, 1, "other"), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetConnectionAPILevel(h, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetVersion(NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetCommitHash(NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetRevision(NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIListImplementations(NULL, 64), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetError(0, NULL, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetLastError(h, NULL, 16), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIListNodes(h, NULL, text, sizeof text, 0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIListNodes(h, "/", NULL, 16, 0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIListNodesJSON(h, "/", NULL, 16, 0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIConnectDevice(h, NULL, "USB", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIConnectDevice(h, "dev1", NULL, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIEchoDevice(h, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueD(h, NULL, &d), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueD(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueI(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetComplexData(h, "/a", &d, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetDemodSample(h, NULL, &demod), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetDIOSample(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetAuxInSample(h, NULL, &aux), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueB(h, "/a", text, NULL, sizeof text), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueString(h, "/a", NULL, &n, 16), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueStringUnicode(h, "/a", wide, NULL, 16), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISetValueD(h, NULL, 1.0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISetValueB(h, "/a", NULL, 0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISetValueString(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISetValueStringUnicode(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISyncSetValueD(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISyncSetValueI(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISyncSetValueB(h, "/a", text, NULL, sizeof text), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISyncSetValueString(h, NULL, "x"), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIAsyncSetByteArray(h, "/a", NULL, 1), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIAsyncSetStringUnicode(h, "/a", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISetVector(h, "/a", NULL, OX_VECTOR_ELEMENT_DOUBLE, 1), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPITransactionalSetVector(h, NULL, &d, OX_VECTOR_ELEMENT_DOUBLE, 1),
             OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPITransactionalSetBytes(h, "/a", NULL, 1), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISubscribe(h, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIUnSubscribe(h, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIAsyncSubscribe(h, NULL, 1), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueAsPollData(h, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIPollDataEx(h, NULL, 0), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIDiscoveryFindAll(h, NULL, 16), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIDiscoveryFind(h, NULL, &constText), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIDiscoveryGet(h, "dev1", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIDiscoveryGetValueI(h, "dev1", "serverport", NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIDiscoveryGetValueS(h, "dev1", NULL, &constText), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(ReadMEMFile(NULL, (uint8_t*)text, sizeof text, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(ReadMEMFile("x.mem", NULL, 16, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetValueI(h, NULL, &i), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPISyncSetValueI(h, NULL, &i), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIGetDIOSample(h, NULL, &dio), OX_ERROR_INVALID_ARGUMENT);
}

/* Whether `p` lies in memory the process has mapped. */
static int isMapped(const void* p) {
  char line[512];
  int mapped = 0;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return -1;
  while (!mapped && fgets(line, sizeof line, maps) != NULL) {
    unsigned long long from = 0, to = 0;
    if (sscanf(line, "%llx-%llx", &from, &to) == 2) mapped = (uintptr_t)p >= from && (uintptr_t)p < to;
  }
  fclose(maps);
  return mapped;
}

/* Handles that are not live handles of the library. */
static void foreignAndDestroyedHandles(void) {
  uint64_t foreignMemory[16];
  OXConnectionHandle foreign = (OXConnectionHandle)(void*)foreignMemory;
  OXConnectionHandle destroyed = NULL;
  OXConnectionHandle later = NULL;
  OXConnectionHandle handles[3];
  double d = 5.0;
  char text[16];
  const char* constText = NULL;
  int k;

  memset(foreignMemory, 0xAB, sizeof foreignMemory);
  CHECK_CODE(oxAPIInit(&destroyed), OX_SUCCESS);
  CHECK_CODE(oxAPIDestroy(destroyed), OX_SUCCESS);
  /* Made after the destroyed one, perhaps in its memory: it must not answer
  ** for it. */
  CHECK_CODE(oxAPIInit(&later), OX_SUCCESS);
  CHECK(later != destroyed);
  /* A handle names no memory at all, so however soon the allocator reuses a
  ** freed record, no later record can take a destroyed handle's value. */
  CHECK(isMapped(destroyed) == 0);
  CHECK(isMapped(later) == 0);
  handles[0] = foreign;
  handles[1] = destroyed;
  handles[2] = NULL;
  for (k = 0; k < 3; ++k) {
    OXConnectionHandle h = handles[k];
    CHECK_CODE(oxAPIGetValueD(h, "/dev1/x", &d), OX_ERROR_CONNECTION);
    CHECK(d == 5.0);
    CHECK_CODE(oxAPIConnect(h, "127.0.0.1", 1), OX_ERROR_CONNECTION);
    CHECK_CODE(oxAPIDisconnect(h), OX_ERROR_CONNECTION);
    CHECK_CODE(oxAPIDestroy(h), OX_ERROR_INVALID_ARGUMENT);
    CHECK_CODE(oxAPIGetLastError(h, text, sizeof text), OX_ERROR_INVALID_ARGUMENT);
    CHECK_CODE(oxAPIDiscoveryFind(h, "localhost:8004", &constText), OX_ERROR_INVALID_ARGUMENT);
    CHECK_CODE(oxAPIDiscoveryGetValueS(h, "dev1", "owner", &constText), OX_ERROR_INVALID_ARGUMENT);
  }
  CHECK_CODE(oxAPIDestroy(later), OX_SUCCESS);
  for (k = 0; k < 16; ++k) CHECK(foreignMemory[k] == 0xABABABABABABABABull);
}

/* The last error follows every call through the handle: the failure's text
** after a failure, empty after a success, and asking does not change it. */
static void lastErrorLifeCycle(OXConnectionHandle h) {
  double d = 0;
  char exact[256];
  size_t length;

  CHECK_CODE(oxAPIGetValueD(h, "/dev1/x", &d), OX_ERROR_CONNECTION);
  length = strlen(lastError(h));
  CHECK(length > 0 && length < sizeof exact);
  CHECK(strstr(lastError(h), "Connection invalid") != NULL);
  CHECK_CODE(oxAPIGetLastError(h, exact, (uint32_t)length), OX_ERROR_LENGTH);
  CHECK_CODE(oxAPIGetLastError(h, exact, (uint32_t)length + 1), OX_SUCCESS);
  CHECK(strlen(exact) == length);
  CHECK_CODE(oxAPISetValueI(h, NULL, 1), OX_ERROR_INVALID_ARGUMENT);
  CHECK(strcmp(lastError(h), exact) == 0);
  CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
  CHECK(strcmp(lastError(h), "") == 0);
  /* A failed connect (nothing listens on port 1) leaves the failure's text
  ** and no session. */
  CHECK_CODE(oxAPIConnectEx(h, "127.0.0.1", 1, OX_API_LEVEL_6, NULL), OX_ERROR_GENERAL);
  CHECK(strstr(lastError(h), "Could not connect") != NULL);
  CHECK(strlen(lastError(h)) > 0);
  CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
}

/* Copies into caller buffers: the exact size, one short, and zero. */
static void bufferEdges(void) {
  char name[16];
  const char* text = NULL;
  int32_t kind = 0;
  memset(name, 'x', sizeof name);
  CHECK_CODE(oxAPIListImplementations(name, 0), OX_ERROR_LENGTH);
  CHECK_CODE(oxAPIListImplementations(name, 11), OX_ERROR_LENGTH);
  CHECK(name[0] == 'x');
  CHECK_CODE(oxAPIListImplementations(name, 12), OX_SUCCESS);
  CHECK(strcmp(name, OX_IMPLEMENTATION_NAME) == 0);
  CHECK_CODE(oxAPIGetError(OX_ERROR_LENGTH, &text, &kind), OX_SUCCESS);
  CHECK(text != NULL && kind == 0x8000);
  CHECK(oxAPISecondsTimeStamp(210000000u) == 1.0);
}

/* Module functions on a handle without connection, and their null pointers. */
static void moduleRefusals(OXConnectionHandle h) {
  uint64_t module = 77;
  OXModuleEvent* event = NULL;
  double d = 0;
  CHECK_CODE(oxAPIModCreate(h, NULL, "sweep"), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIModCreate(h, &module, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIModGetChunk(h, 1, 0, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPIModCreate(h, &module, "sweep"), OX_ERROR_CONNECTION);
  CHECK(module == 77);
  CHECK_CODE(oxAPIModGetDouble(h, 1, "/gain", &d), OX_ERROR_CONNECTION);
  CHECK_CODE(oxAPIModGetChunk(h, 1, 0, &event), OX_ERROR_CONNECTION);
  CHECK(event == NULL);
}

/* The simulated data server, started for this test on a free loopback port.
** It ends with the test: killed at the end, and by the kernel should this
** process die first, and by its own alarm clock in any case. */
typedef struct {
  pid_t pid;
  uint16_t port;
} Server;

static int startServer(const char* buildDir, Server* server) {
  char program[4096];
  char port[] = "0";
  char portOption[] = "--port";
  char* args[] = {program, portOption, port, NULL};
  snprintf(program, sizeof program, "%s/testing/simserver/oxsimserver", buildDir);
  server->pid = startPeer(program, args, &server->port);
  return server->pid > 0;
}

static void stopServer(Server* server) {
  int status;
  kill(server->pid, SIGTERM);
  waitpid(server->pid, &status, 0);
}

/* The first device the server lists, as "/devNNNN". */
static int firstDevice(OXConnectionHandle h, char* device, size_t size) {
  static char listing[1 << 16];
  const char* found;
  size_t length;
  if (oxAPIListNodes(h, "/", listing, sizeof listing, 0) != OX_SUCCESS) return 0;
  found = strstr(listing, "/dev");
  if (found == NULL) return 0;
  length = strcspn(found + 1, "/\n") + 1;
  if (length >= size) return 0;
  memcpy(device, found, length);
  device[length] = '\0';
  return 1;
}

/* Reads, writes, subscribes and polls on a live connection. */
static void againstTheServer(const char* buildDir) {
  Server server;
  OXConnectionHandle h = NULL;
  char device[64];
  char path[128];
  char text[64];
  uint32_t needed = 0;
  double d = 0, set = 0;
  int64_t revision = 0;
  OXEvent* event;
  int polls, samples = 0;

  if (!startServer(buildDir, &server)) {
    fprintf(stderr, "could not start the simulated data server from %s\n", buildDir);
    ++failures;
    return;
  }
  CHECK_CODE(oxAPIInit(&h), OX_SUCCESS);
  CHECK_CODE(oxAPIConnect(h, "127.0.0.1", server.port), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_SUCCESS);
  CHECK(revision > 0);
  CHECK(firstDevice(h, device, sizeof device));

  /* Get and set, and the errors of a node that is not there. */
  snprintf(path, sizeof path, "%s/oscs/0/freq", device);
  CHECK_CODE(oxAPIGetValueD(h, path, &d), OX_SUCCESS);
  CHECK_CODE(oxAPISetValueD(h, path, 1234.5), OX_SUCCESS);
  CHECK_CODE(oxAPIGetValueD(h, path, &d), OX_SUCCESS);
  CHECK(d == 1234.5);
  set = 2345.5;
  CHECK_CODE(oxAPISyncSetValueD(h, path, &set), OX_SUCCESS);
  CHECK(set == 2345.5);
  snprintf(path, sizeof path, "%s/no/such/node", device);
  CHECK_CODE(oxAPIGetValueD(h, path, &d), OX_WARNING_NOTFOUND);
  CHECK(strlen(lastError(h)) > 0);
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_SUCCESS);
  CHECK(strcmp(lastError(h), "") == 0);

  /* An element type outside the known ones: refused before anything is
  ** sent; the connection stays usable. */
  {
    const double vector[2] = {1.0, 2.0};
    snprintf(path, sizeof path, "%s/awgs/0/waveform/waves/0", device);
    CHECK_CODE(oxAPISetVector(h, path, vector, 9, 2), OX_ERROR_LENGTH);
    CHECK(strstr(lastError(h), "Unknown vector element type 9") != NULL);
    CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_SUCCESS);
  }

  /* A property of the device cannot be written; a text value that does not
  ** fit reports the size it needs. */
  snprintf(path, sizeof path, "%s/features/devtype", device);
  CHECK_CODE(oxAPISetValueString(h, path, "KT2LI"), OX_ERROR_READONLY);
  CHECK(strstr(lastError(h), "is read-only") != NULL);
  CHECK_CODE(oxAPIGetValueString(h, path, text, &needed, 5), OX_ERROR_LENGTH);
  CHECK(needed == 6);
  CHECK(strstr(lastError(h), "too small") != NULL);
  CHECK_CODE(oxAPIGetValueString(h, path, text, &needed, 6), OX_SUCCESS);
  CHECK(strcmp(text, "VRXLI") == 0);

  /* Subscribe and poll the demodulator samples. */
  event = oxAPIAllocateEventEx();
  CHECK(event != NULL);
  snprintf(path, sizeof path, "%s/demods/0/sample", device);
  CHECK_CODE(oxAPISubscribe(h, path), OX_SUCCESS);
  /* A poll returns as soon as values of one path are there: many polls. */
  for (polls = 0; polls < 5000 && samples < 100; ++polls) {
    CHECK_CODE(oxAPIPollDataEx(h, event, 100), OX_SUCCESS);
    if (event->valueType == 3) samples += (int)event->count;
  }
  CHECK(samples >= 100);
  CHECK_CODE(oxAPIUnSubscribe(h, path), OX_SUCCESS);
  oxAPIDeallocateEventEx(event);

  /* Modules: names the library does not know and handles it never
     issued. */
  {
    uint64_t module = 77;
    double gain = 0;
    CHECK_CODE(oxAPIModCreate(h, &module, "noSuchModule"), OX_WARNING_NOTFOUND);
    CHECK(strstr(lastError(h), "Path 'noSuchModule'.") != NULL);
    CHECK(module == 77);
    CHECK_CODE(oxAPIModGetDouble(h, 77, "/gain", &gain), OX_ERROR_GENERAL);
    CHECK(strcmp(lastError(h), "No module found for the handle specified.") == 0);
    CHECK_CODE(oxAPIModSetDoubleData(h, 77, "/gain", 1.0), OX_ERROR_GENERAL);
    CHECK(strcmp(lastError(h), "Illegal module handle encountered in attempt to set parameter '/gain'.") ==
          0);
    CHECK_CODE(oxAPIModClear(h, 77), OX_ERROR_GENERAL);
  }

  /* The sweeper from plain C: its parameters before a device is named, the
     refusal that says what is missing, and the engine the device brings. */
  {
    uint64_t sweep = 0;
    static char listing[1 << 14];
    double start = 0;
    CHECK_CODE(oxAPIModCreate(h, &sweep, "sweep"), OX_SUCCESS);
    CHECK_CODE(oxAPIModListNodes(h, sweep, "*", listing, sizeof listing, 1), OX_SUCCESS);
    CHECK(strstr(listing, "gridnode") != NULL);
    CHECK_CODE(oxAPIModSetDoubleData(h, sweep, "start", 2000.0), OX_ERROR_GENERAL);
    CHECK(strstr(lastError(h), "Device has not been set.") != NULL);
    CHECK_CODE(oxAPIModSetString(h, sweep, "device", device + 1), OX_SUCCESS);
    CHECK_CODE(oxAPIModSetDoubleData(h, sweep, "start", 2000.0), OX_SUCCESS);
    CHECK_CODE(oxAPIModGetDouble(h, sweep, "start", &start), OX_SUCCESS);
    CHECK(start == 2000.0);
    CHECK_CODE(oxAPIModClear(h, sweep), OX_SUCCESS);
  }

  CHECK_CODE(oxAPIDisconnect(h), OX_SUCCESS);
  /* The disconnected connection refuses node calls. */
  CHECK_CODE(oxAPIGetValueI(h, "/ox/about/revision", &revision), OX_ERROR_CONNECTION);
  CHECK_CODE(oxAPIUpdateDevices(h), OX_SUCCESS);
  CHECK_CODE(oxAPIDestroy(h), OX_SUCCESS);
  stopServer(&server);
}

int main(int argc, char** argv) {
  OXConnectionHandle h = NULL;
  CHECK_CODE(oxAPIInit(&h), OX_SUCCESS);
  nullArguments(h);
  foreignAndDestroyedHandles();
  lastErrorLifeCycle(h);
  bufferEdges();
  moduleRefusals(h);
  CHECK_CODE(oxAPIDestroy(h), OX_SUCCESS);
  if (argc > 1) againstTheServer(argv[1]);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
