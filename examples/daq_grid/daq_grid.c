/*
** A triggered grid with the data acquisition module, in plain C against the
** public header only.
**
**   ox_example_daq HOST PORT DEVICE [ROWS [COLS [DURATION_S]]]
**
** Waits for ROWS (default 4) rising edges of auxiliary input 0 of DEVICE
** through 0 V and records, from each edge on, DURATION_S seconds (0.5) of
** that input and of the amplitude R of demodulator 0, each resampled onto
** COLS (100) points: one grid row per trigger. Prints every row of both
** signals: the time of its trigger and its first, smallest and largest
** value.
**
** The simulated data server of this project (oxsimserver) puts a sine of
** one period in 1000 samples on auxiliary input 0: one trigger a second at
** 1000 samples per second.
*/
#define _POSIX_C_SOURCE 200809L

#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static OXConnectionHandle handle;

/* Every code but 0 is a failure, warnings (0x4000 to 0x4005) included. */
static void check(OXResult_enum code, const char* what) {
  char detail[1024] = "";
  const char* text = "";
  if (code == OX_SUCCESS) return;
  oxAPIGetError(code, &text, NULL);
  oxAPIGetLastError(handle, detail, sizeof detail);
  fprintf(stderr, "\nFailed: %s\n  result 0x%X: %s\n  %s\n", what, (unsigned)code, text, detail);
  if (handle != NULL) oxAPIDestroy(handle);
  exit(1);
}

static void waitSeconds(double seconds) {
  struct timespec wait;
  wait.tv_sec = (time_t)seconds;
  wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
  nanosleep(&wait, NULL);
}

/* One grid cell as a chunk of the module carries it: OX_VALUE_TYPE_DOUBLE. */
typedef struct {
  uint64_t timeStamp; /* device ticks */
  double value;
} Cell;

/* Prints the rows of one grid; time stamps become seconds since the first
** trigger through the device's own time base (seconds per tick). The
** difference is taken signed: another signal's row may start a sample
** before the first trigger's. */
static void printGrid(const OXModuleEvent* event, double timebase, uint64_t* origin) {
  const OXChunkHeader* header = event->header;
  const Cell* cells = (const Cell*)event->value;
  uint32_t rows = header->gridRows, cols = header->gridCols, r, c;

  printf("  %u rows x %u columns, %.6f s apart, %s\n", (unsigned)rows, (unsigned)cols, header->gridColDelta,
         (header->flags & 1) ? "complete" : "still filling");
  if ((uint64_t)rows * cols > event->count || cols == 0) {
    printf("  the chunk holds %u values only\n", (unsigned)event->count);
    return;
  }
  for (r = 0; r < rows; ++r) {
    const Cell* row = cells + (size_t)r * cols;
    double low = row[0].value, high = row[0].value;
    for (c = 1; c < cols; ++c) {
      if (row[c].value < low) low = row[c].value;
      if (row[c].value > high) high = row[c].value;
    }
    if (*origin == 0) *origin = row[0].timeStamp;
    printf("  row %u: trigger at %8.3f s, first %+.6f, min %+.6f, max %+.6f\n", (unsigned)r,
           (double)(int64_t)(row[0].timeStamp - *origin) * timebase, row[0].value, low, high);
  }
}

int main(int argc, char** argv) {
  const int64_t rows = argc > 4 ? atoll(argv[4]) : 4;
  const int64_t cols = argc > 5 ? atoll(argv[5]) : 100;
  const double duration = argc > 6 ? atof(argv[6]) : 0.5;
  const char* device;
  char trigger[128], amplitude[128], path[256];
  uint64_t daq = 0, chunks = 0, origin = 0;
  uint32_t valueType = 0;
  int64_t finished = 0;
  double timebase = 0;
  OXModuleEvent* event = NULL;
  int grids = 0;

  if (argc < 4) {
    fprintf(stderr, "usage: %s HOST PORT DEVICE [ROWS [COLS [DURATION_S]]]\n", argv[0]);
    return 2;
  }
  device = argv[3];
  check(oxAPIInit(&handle), "making a connection handle");
  check(oxAPIConnectEx(handle, argv[1], (uint16_t)atoi(argv[2]), OX_API_LEVEL_6, NULL), "connecting");
  /* Time stamps count ticks of the device's clock; the device tells its
  ** length in seconds. (oxAPISecondsTimeStamp() assumes a 210 MHz clock.) */
  snprintf(path, sizeof path, "/%s/system/properties/timebase", device);
  check(oxAPIGetValueD(handle, path, &timebase), "reading the device's time base");

  check(oxAPIModCreate(handle, &daq, "dataAcquisitionModule"), "creating the data acquisition module");
  /* Without a device the module has no time base and cuts no rows. */
  check(oxAPIModSetString(handle, daq, "device", device), "setting the device");
  /* A node path and a signal name, in lower case. */
  snprintf(trigger, sizeof trigger, "/%s/auxins/0/sample.auxin0", device);
  snprintf(amplitude, sizeof amplitude, "/%s/demods/0/sample.r", device);
  check(oxAPIModSetString(handle, daq, "triggernode", trigger), "setting the trigger signal");
  /* Integer parameters with options take their keywords as text. */
  check(oxAPIModSetString(handle, daq, "type", "analog_edge_trigger"), "setting the trigger type");
  check(oxAPIModSetString(handle, daq, "edge", "rising"), "setting the edge");
  check(oxAPIModSetDoubleData(handle, daq, "level", 0.0), "setting the level");
  check(oxAPIModSetDoubleData(handle, daq, "holdoff/time", 0.0), "setting the hold-off");
  check(oxAPIModSetDoubleData(handle, daq, "delay", 0.0), "setting the delay");
  check(oxAPIModSetDoubleData(handle, daq, "duration", duration), "setting the row duration");
  check(oxAPIModSetString(handle, daq, "grid/mode", "linear"), "setting the grid mode");
  check(oxAPIModSetIntegerData(handle, daq, "grid/rows", rows), "setting the rows");
  check(oxAPIModSetIntegerData(handle, daq, "grid/cols", cols), "setting the columns");
  check(oxAPIModSetIntegerData(handle, daq, "count", 1), "asking for one grid");
  check(oxAPIModSubscribe(handle, daq, trigger), "subscribing the trigger signal");
  check(oxAPIModSubscribe(handle, daq, amplitude), "subscribing the amplitude");

  printf("Recording %lld rows of %s and %s, triggered on %s ...\n", (long long)rows, trigger, amplitude,
         trigger);
  check(oxAPIModExecute(handle, daq), "starting the acquisition");
  for (;;) {
    check(oxAPIModFinished(handle, daq, &finished), "asking whether the grid is complete");
    if (finished) break;
    waitSeconds(0.1);
  }

  /* One result node per subscribed signal, one chunk per grid. */
  check(oxAPIModRead(handle, daq, ""), "reading the grids");
  for (;;) {
    uint64_t c;
    const OXResult_enum code = oxAPIModNextNode(handle, daq, path, sizeof path, &valueType, &chunks);
    if (code == OX_WARNING_NOTFOUND) break; /* past the last node */
    check(code, "walking the results");
    if (valueType != OX_VALUE_TYPE_DOUBLE || strchr(path, '.') == NULL) continue;
    for (c = 0; c < chunks; ++c) {
      check(oxAPIModGetChunk(handle, daq, c, &event), "fetching a grid");
      printf("%s, grid %llu:\n", path, (unsigned long long)c + 1);
      printGrid(event, timebase, &origin);
      ++grids;
    }
  }
  if (event != NULL) check(oxAPIModEventDeallocate(handle, daq, event), "freeing the event");
  if (grids == 0) printf("No grid was read.\n");

  check(oxAPIModClear(handle, daq), "clearing the module");
  check(oxAPIDisconnect(handle), "disconnecting");
  check(oxAPIDestroy(handle), "releasing the connection handle");
  return grids > 0 ? 0 : 1;
}
