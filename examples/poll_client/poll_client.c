/*
** A first client of liboxAPI, in plain C against the public header only.
**
**   ox_example_client HOST PORT DEVICE [SECONDS]
**
** Connects to the data server at HOST:PORT, lists the nodes of DEVICE (such
** as dev8047), reads and writes one of its settings and puts it back,
** subscribes to the samples of its first demodulator, polls them for
** SECONDS seconds (3 by default) and reports what arrived: how many
** samples, at what rate, and whether any went missing on the way. Then it
** unsubscribes and disconnects.
*/
#define _POSIX_C_SOURCE 200809L

#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static OXConnectionHandle handle;

/* Reports a failed call with the library's texts and ends the program. */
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

static double monotonicSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void listNodes(const char* device) {
  char path[64];
  char* listing;
  uint32_t size = 1u << 16;
  unsigned lines = 1;
  const char* line;
  OXResult_enum code;

  snprintf(path, sizeof path, "/%s", device);
  /* The listing comes back whole or not at all: grow the buffer until it fits. */
  for (;;) {
    listing = malloc(size);
    if (listing == NULL) check(OX_ERROR_MALLOC, "allocating the listing buffer");
    /* Flag 1 lists every node below the path; 0 would give only its branches. */
    code = oxAPIListNodes(handle, path, listing, size, 1);
    if (code != OX_ERROR_LENGTH || size >= (1u << 26)) break;
    free(listing);
    size *= 4;
  }
  check(code, "listing the device's nodes");
  for (line = listing; *line != '\0'; ++line) lines += (*line == '\n');
  printf("2. The device %s has %u nodes:\n", device, listing[0] == '\0' ? 0u : lines);
  for (line = listing; *line != '\0';) {
    const char* end = strchr(line, '\n');
    size_t length = end != NULL ? (size_t)(end - line) : strlen(line);
    printf("     %.*s\n", (int)length, line);
    line += length + (end != NULL);
  }
  free(listing);
}

static void readAndWriteSetting(const char* device) {
  char path[64];
  double before = 0, requested, after = 0;

  snprintf(path, sizeof path, "/%s/oscs/0/freq", device);
  check(oxAPIGetValueD(handle, path, &before), "reading the oscillator frequency");
  requested = before + 1000.0;
  after = requested;
  /* The synchronous write hands back the value the device actually took. */
  check(oxAPISyncSetValueD(handle, path, &after), "writing the oscillator frequency");
  printf("3. Setting %s: was %.3f Hz, wrote %.3f Hz, the device took %.3f Hz\n", path, before, requested,
         after);
  check(oxAPIGetValueD(handle, path, &after), "reading the frequency back");
  printf("   read back: %.3f Hz\n", after);
  /* The server is shared: its devices' settings are every client's. */
  check(oxAPISetValueD(handle, path, before), "putting the frequency back");
  printf("   put back: %.3f Hz\n", before);
}

static void pollSamples(const char* device, double seconds) {
  char path[64];
  char clockPath[64];
  double timebase = 0, started, elapsed = 0;
  uint64_t samples = 0, events = 0, gaps = 0, missing = 0;
  uint64_t firstStamp = 0, lastStamp = 0, period = 0;
  int haveStamp = 0;
  OXEvent* event = oxAPIAllocateEventEx();

  if (event == NULL) check(OX_ERROR_MALLOC, "allocating the event");
  snprintf(path, sizeof path, "/%s/demods/0/sample", device);
  /* Time stamps count ticks of the device's clock, which the device
  ** describes in seconds per tick; not every server has the node. */
  snprintf(clockPath, sizeof clockPath, "/%s/system/properties/timebase", device);
  if (oxAPIGetValueD(handle, clockPath, &timebase) != OX_SUCCESS) timebase = 0;

  check(oxAPISubscribe(handle, path), "subscribing to the demodulator samples");
  printf("4. Subscribed to %s; polling for %.1f s ...\n", path, seconds);
  started = monotonicSeconds();
  while ((elapsed = monotonicSeconds() - started) < seconds) {
    uint32_t i;
    const OXDemodSample* sample;
    check(oxAPIPollDataEx(handle, event, 100), "polling");
    if (event->valueType != OX_VALUE_TYPE_DEMOD_SAMPLE || event->count == 0) continue;
    ++events;
    sample = (const OXDemodSample*)event->value;
    for (i = 0; i < event->count; ++i, ++sample) {
      if (!haveStamp) {
        firstStamp = sample->timeStamp;
      } else if (sample->timeStamp > lastStamp) {
        uint64_t step = sample->timeStamp - lastStamp;
        /* The sample period is the smallest step seen; a step of more than
        ** one and a half periods means samples fell out on the way. */
        if (period == 0 || step < period) period = step;
        if (2 * step > 3 * period) {
          ++gaps;
          missing += (step + period / 2) / period - 1;
        }
      }
      lastStamp = sample->timeStamp;
      haveStamp = 1;
    }
    samples += event->count;
  }
  check(oxAPIUnSubscribe(handle, path), "unsubscribing");
  oxAPIDeallocateEventEx(event);

  printf("5. Received %llu samples in %llu polls with data over %.2f s\n", (unsigned long long)samples,
         (unsigned long long)events, elapsed);
  if (samples == 0) {
    printf("   No samples arrived: is the device streaming?\n");
    return;
  }
  printf("   rate: %.0f samples/s", (double)samples / elapsed);
  if (timebase > 0 && samples > 1 && lastStamp > firstStamp) {
    printf(" (%.0f samples/s by the device's own clock)",
           (double)(samples - 1) / ((double)(lastStamp - firstStamp) * timebase));
  }
  printf("\n   gaps: %llu", (unsigned long long)gaps);
  if (gaps > 0) printf(" (about %llu samples missing)", (unsigned long long)missing);
  printf("\n");
}

int main(int argc, char** argv) {
  const char* version = "";
  double seconds = argc > 4 ? atof(argv[4]) : 3.0;
  int64_t revision = 0;
  uint16_t port;

  if (argc < 4) {
    fprintf(stderr, "usage: %s HOST PORT DEVICE [SECONDS]\n", argv[0]);
    return 2;
  }
  port = (uint16_t)atoi(argv[2]);
  check(oxAPIInit(&handle), "making a connection handle");
  oxAPIGetVersion(&version);
  printf("liboxAPI %s\n", version);

  check(oxAPIConnectEx(handle, argv[1], port, OX_API_LEVEL_6, NULL), "connecting to the data server");
  check(oxAPIGetValueI(handle, "/ox/about/revision", &revision), "reading the server's revision");
  printf("1. Connected to the data server at %s:%u (server revision %lld)\n", argv[1], (unsigned)port,
         (long long)revision);

  listNodes(argv[3]);
  readAndWriteSetting(argv[3]);
  pollSamples(argv[3], seconds);

  check(oxAPIDisconnect(handle), "disconnecting");
  check(oxAPIDestroy(handle), "releasing the connection handle");
  handle = NULL;
  printf("6. Disconnected.\n");
  return 0;
}
