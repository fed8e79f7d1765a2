/*
** A frequency sweep over a resonance with the sweeper module, in plain C
** against the public header only.
**
**   ox_example_sweep HOST PORT DEVICE [START_HZ STOP_HZ POINTS [DIRECTORY]]
**
** Sweeps the frequency of oscillator 0 of DEVICE from START_HZ to STOP_HZ
** (95 kHz to 105 kHz by default) in POINTS points (101), measuring the
** samples of demodulator 0 at every point, prints frequency, amplitude R and
** phase of each point and the point of the largest R. The sweep is saved as
** an HDF5 file, DIRECTORY/resonance_000/resonance_00000.h5 (DIRECTORY
** defaults to the current folder; a later run numbers on: resonance_001).
**
** The simulated data server of this project (oxsimserver) serves a device
** whose demodulators look at a resonance at 100 kHz.
*/
#define _POSIX_C_SOURCE 200809L

#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static OXConnectionHandle handle;

/*
** Reports a failed call with the library's two texts and ends the program.
** Every code but 0 is a failure: the warnings (0x4000 to 0x4005, "not
** found" among them) as much as the errors (0x8000 and above).
*/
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

/*
** One point of a demodulator sweep as the sweeper wave of a module event
** carries it (point layout 1): 29 fields of 8 bytes, 232 bytes. The header
** declares no record for it; the guide docs/modules/sweep.md lays it out.
*/
typedef struct {
  double grid;      /* the swept value, here the frequency set, Hz */
  double bandwidth; /* demodulator bandwidth at the point, Hz */
  uint64_t count;   /* samples averaged */
  double tc, tcmeas, settling;
  uint64_t settleTimestamp, nextTimestamp;
  double x, xstddev, xpwr;
  double y, ystddev, ypwr;
  double r, rstddev, rpwr;
  double phase, phasestddev, phasepwr; /* radians */
  double frequency, frequencystddev, frequencypwr;
  double auxin0, auxin0stddev, auxin0pwr;
  double auxin1, auxin1stddev, auxin1pwr;
} SweepPoint;

static const double kDegreesPerRadian = 57.29577951308232;

/* The fixed fields before the points: 32 bytes. */
enum { kWaveHeaderSize = 32, kPointLayoutOffset = 17, kDemodLayout = 1 };

static void printSweep(const OXModuleEvent* event) {
  const uint8_t* record = (const uint8_t*)event->value;
  uint64_t points = 0, i, best = 0;
  const SweepPoint* point;

  memcpy(&points, record + 8, sizeof points);
  if (record[kPointLayoutOffset] != kDemodLayout) {
    printf("   the wave holds points of layout %u, not demodulator points\n", record[kPointLayoutOffset]);
    return;
  }
  point = (const SweepPoint*)(record + kWaveHeaderSize);
  printf("   %14s %14s %10s\n", "frequency/Hz", "R/V", "phase/deg");
  for (i = 0; i < points; ++i) {
    printf("   %14.3f %14.6e %10.3f\n", point[i].frequency, point[i].r, point[i].phase * kDegreesPerRadian);
    if (point[i].r > point[best].r) best = i;
  }
  if (points > 0) {
    printf("Peak: R = %.6e V at %.3f Hz (point %llu of %llu)\n", point[best].r, point[best].frequency,
           (unsigned long long)best + 1, (unsigned long long)points);
  }
}

int main(int argc, char** argv) {
  const double start = argc > 5 ? atof(argv[4]) : 95e3;
  const double stop = argc > 5 ? atof(argv[5]) : 105e3;
  const int64_t points = argc > 6 ? atoll(argv[6]) : 101;
  const char* directory = argc > 7 ? argv[7] : ".";
  const char* device;
  char path[256];
  uint64_t sweep = 0;
  int64_t finished = 0, saving = 1;
  double progress = 0;
  uint32_t valueType = 0;
  uint64_t chunks = 0;
  OXModuleEvent* event = NULL;
  int waves = 0;

  if (argc < 4) {
    fprintf(stderr, "usage: %s HOST PORT DEVICE [START_HZ STOP_HZ POINTS [DIRECTORY]]\n", argv[0]);
    return 2;
  }
  device = argv[3];
  check(oxAPIInit(&handle), "making a connection handle");
  check(oxAPIConnectEx(handle, argv[1], (uint16_t)atoi(argv[2]), OX_API_LEVEL_6, NULL), "connecting");

  check(oxAPIModCreate(handle, &sweep, "sweep"), "creating the sweeper");
  /* The sweeper picks its engine from the device: "device" comes first, and
  ** every other call fails with "Device has not been set..." until then. */
  check(oxAPIModSetString(handle, sweep, "device", device), "setting the device");
  check(oxAPIModSetString(handle, sweep, "gridnode", "oscs/0/freq"), "setting the swept node");
  check(oxAPIModSetDoubleData(handle, sweep, "start", start), "setting the start");
  check(oxAPIModSetDoubleData(handle, sweep, "stop", stop), "setting the stop");
  check(oxAPIModSetIntegerData(handle, sweep, "samplecount", points), "setting the number of points");
  /* Saved files go below this folder (by default one in the home folder). */
  check(oxAPIModSetString(handle, sweep, "save/directory", directory), "setting the save directory");
  check(oxAPIModSetString(handle, sweep, "save/fileformat", "hdf5"), "setting the file format");

  /* The demodulator whose samples every point averages. A path the server
  ** does not have is subscribed without complaint and stays empty. */
  snprintf(path, sizeof path, "/%s/demods/0/sample", device);
  check(oxAPIModSubscribe(handle, sweep, path), "subscribing the demodulator");

  printf("Sweeping /%s/oscs/0/freq from %.1f Hz to %.1f Hz in %lld points ...\n", device, start, stop,
         (long long)points);
  check(oxAPIModExecute(handle, sweep), "starting the sweep");
  for (;;) {
    check(oxAPIModFinished(handle, sweep, &finished), "asking whether the sweep finished");
    if (finished) break;
    check(oxAPIModProgress(handle, sweep, &progress), "asking for the progress");
    fprintf(stderr, "\r  %3.0f %%", progress * 100.0);
    waitSeconds(0.2);
  }
  fprintf(stderr, "\r  100 %%\n");

  /* Saved before the read: a read takes the results out of the module, and
  ** a save asked for after it finds nothing left to write. oxAPIModSave()
  ** names the files and asks for the save, which the module's save thread
  ** writes; "save/save" reads 1 until it is done. */
  check(oxAPIModSave(handle, sweep, "resonance"), "saving the sweep");
  while (saving) {
    check(oxAPIModGetInteger(handle, sweep, "save/save", &saving), "asking whether the file is written");
    if (saving) waitSeconds(0.05);
  }
  printf("Saved as HDF5 below %s\n", directory);

  /* The read tree holds the results and, on the first read, every
  ** parameter; the wave is the node named after the subscribed path. */
  check(oxAPIModRead(handle, sweep, ""), "reading the results");
  for (;;) {
    uint64_t c;
    /* 0x4003, "not found", past the last node; anything else is a failure. */
    const OXResult_enum code = oxAPIModNextNode(handle, sweep, path, sizeof path, &valueType, &chunks);
    if (code == OX_WARNING_NOTFOUND) break;
    check(code, "walking the results");
    if (valueType != OX_VALUE_TYPE_SWEEPER_WAVE) continue;
    for (c = 0; c < chunks; ++c) {
      check(oxAPIModGetChunk(handle, sweep, c, &event), "fetching a wave");
      printf("%s, loop %llu:\n", path, (unsigned long long)c + 1);
      printSweep(event);
      ++waves;
    }
  }
  if (event != NULL) check(oxAPIModEventDeallocate(handle, sweep, event), "freeing the event");
  if (waves == 0) printf("No sweep wave was read.\n");

  check(oxAPIModClear(handle, sweep), "clearing the sweeper");
  check(oxAPIDisconnect(handle), "disconnecting");
  check(oxAPIDestroy(handle), "releasing the connection handle");
  return waves > 0 ? 0 : 1;
}
