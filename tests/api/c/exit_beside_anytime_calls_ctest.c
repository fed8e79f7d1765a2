/*
** Exits beside the calls that the header lets any thread make at any time,
** which need no handle and so are not ended by the end of the sessions:
** each run a process of its own, with a bound on its time.
** - exit-beside-compile: a thread compiles a program of a long wave in a
**   loop; the main thread calls exit(0) 0.1 to 0.9 s in. What the compiler
**   reads must not be destroyed under it.
** - exit-beside-anytime-calls: with logging on, two threads loop over the
**   calls any thread may make (the texts and version, the time stamp, the
**   log level and log records, events, handles, MEM files, compile result
**   records); the main thread calls exit(0). The process must end with
**   status 0 and write nothing to its standard error but what those calls
**   write there themselves (the log folder's line, the records).
** No server is needed.
*/
#define _GNU_SOURCE

#include "ctest_support.h"
#include "ctest_threads.h"
#include "oxAPI.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A bound on waits for what takes well under a second on an idle machine. */
enum { kBoundMs = 30000 };
/* Runs of each scenario: a fault that shows in 1 run of 10 shows in 40
** with a certainty near 99 %. */
enum { kRuns = 40, kCallers = 2 };

static const char* const kRecordText = "a record of a thread beside the exit";

/* An empty wave folder, made by the parent and named to the runs in the
** environment, so that no user's files are read. */
static const char* const kWaveFolderVariable = "OX_ANYTIME_WAVE_FOLDER";
static char compileArguments[160];

/* --- exit beside a compile --- */

static _Atomic int compilesStarted;

static void* compilingThread(void* unused) {
  OXCompileResult* result = oxAPIAllocateCompileResult();
  (void)unused;
  if (result == NULL) _exit(30);
  for (;;) {
    atomic_fetch_add(&compilesStarted, 1);
    if (oxAPICompileSeqC("wave w = ones(2000000);\nplayWave(w);\n", "VRXLI", NULL, 0, compileArguments,
                         result) != OX_SUCCESS) {
      /* A compile beside the exit still compiles. */
      fprintf(stderr, "the compile failed: %s\n", result->messages != NULL ? result->messages : "");
      _exit(31);
    }
  }
  return NULL;
}

static int exitBesideCompile(void) {
  pthread_t compiler;
  /* A moment of the compiles that differs from run to run. */
  const long delayMs = 100 + (long)(getpid() % 9) * 100;
  const char* folder = getenv(kWaveFolderVariable);
  if (folder == NULL) return 33;
  snprintf(compileArguments, sizeof compileArguments, "{\"wavepath\": \"%s\"}", folder);
  if (pthread_create(&compiler, NULL, compilingThread, NULL) != 0) return 32;
  pthread_detach(compiler);
  pauseMs(delayMs);
  exit(0);
}

/* --- exit beside the calls any thread may make --- */

static char memFile[64];
static _Atomic int roundsDone;

/* The first thread also sets the level and writes records: the lines that
** they write to the standard error, one thread's, come whole. */
static void* anytimeCaller(void* index) {
  const int logs = *(const int*)index == 0;
  uint8_t words[16];
  char implementations[64];
  const char* text = NULL;
  int32_t kind = 0, count = 0;
  uint32_t revision = 0;
  for (;;) {
    OXConnectionHandle h = NULL;
    OXEvent* event = oxAPIAllocateEventEx();
    OXCompileResult* result = oxAPIAllocateCompileResult();
    oxAPIGetError(OX_ERROR_CONNECTION, &text, &kind);
    oxAPIGetVersion(&text);
    oxAPIGetCommitHash(&text);
    oxAPIGetRevision(&revision);
    oxAPIListImplementations(implementations, sizeof implementations);
    (void)oxAPISecondsTimeStamp(210000000u);
    if (logs) {
      oxAPISetDebugLevel(4);
      oxAPIWriteDebugLog(5, kRecordText);
      oxAPIWriteDebugLog(1, kRecordText);
    }
    if (oxAPIInit(&h) == OX_SUCCESS) oxAPIDestroy(h);
    ReadMEMFile(memFile, words, sizeof words, &count);
    oxAPIDeallocateCompileResult(result);
    oxAPIDeallocateEventEx(event);
    atomic_fetch_add(&roundsDone, 1);
  }
  return NULL;
}

static int exitBesideAnytimeCalls(void) {
  static int indices[kCallers];
  pthread_t caller;
  FILE* mem;
  long until;
  int k;
  snprintf(memFile, sizeof memFile, "/tmp/ox_anytime_XXXXXX");
  k = mkstemp(memFile);
  if (k < 0) return 40;
  close(k);
  mem = fopen(memFile, "w");
  if (mem == NULL) return 41;
  fputs("// two words\n@2\nAB CD\n", mem);
  fclose(mem);
  oxAPISetDebugLevel(4);
  for (k = 0; k < kCallers; ++k) {
    indices[k] = k;
    if (pthread_create(&caller, NULL, anytimeCaller, &indices[k]) != 0) return 42;
    pthread_detach(caller);
  }
  /* Every thread has been round a few times. */
  until = nowMs() + kBoundMs;
  while (atomic_load(&roundsDone) < 4 * kCallers && nowMs() < until) pauseMs(1);
  if (atomic_load(&roundsDone) < 4 * kCallers) return 43;
  unlink(memFile);
  exit(0);
}

/* What the calls write to standard error themselves: the line of each log
** start and the console's copy of the records. */
static int writtenByTheCalls(const char* line) {
  return strncmp(line, "Will log to directory '", 23) == 0 || strstr(line, kRecordText) != NULL;
}

static int scenario(const char* name, uint16_t port) {
  (void)port;
  /* A scenario that does not end is a failure too. */
  alarm(60);
  if (strcmp(name, "exit-beside-compile") == 0) return exitBesideCompile();
  if (strcmp(name, "exit-beside-anytime-calls") == 0) return exitBesideAnytimeCalls();
  return 2;
}

int main(int argc, char** argv) {
  static const char* const names[] = {"exit-beside-compile", "exit-beside-anytime-calls"};
  const char* only = getenv("OX_END_SCENARIO");
  char program[4096], self[4096];
  char waveFolder[] = "/tmp/ox_anytime_XXXXXX";
  size_t k;
  int r;
  const int started = scenarioOrPrograms(argc, argv, scenario, self, sizeof self, program, sizeof program);
  (void)startPeer; /* no server: these calls need none */
  if (started >= 0) return started;
  if (mkdtemp(waveFolder) == NULL || setenv(kWaveFolderVariable, waveFolder, 1) != 0) return 1;
  for (k = 0; k < sizeof names / sizeof names[0]; ++k) {
    int passed = 0;
    const long rowStarted = nowMs();
    if (only != NULL && strcmp(only, names[k]) != 0) continue;
    for (r = 0; r < kRuns; ++r)
      passed += runScenarioChecked(self, 0, names[k], 0, k == 1 ? writtenByTheCalls : NULL);
    printf("%s: %d of %d runs ended as they should, in %ld ms\n", names[k], passed, kRuns,
           nowMs() - rowStarted);
    fflush(stdout);
    CHECK(passed == kRuns);
  }
  rmdir(waveFolder);
  printf("%d of %d scenarios held\n", checks - failures, checks);
  return failures == 0 ? 0 : 1;
}
