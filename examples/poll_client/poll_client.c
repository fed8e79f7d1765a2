/*
** A first client of liboxAPI, in plain C against the public header only.
**
**   ox_example_client HOST PORT DEVICE [SECONDS]
**
** Connects to the data server at HOST:PORT, lists the nodes of DEVICE (such
** as dev8047), reads and writes one of its settings, subscribes to the
** samples of its first demodulator, polls them for SECONDS seconds (3 by
** default) and reports what arrived: how many samples, at what rate, and
** whether any went missing on the way. Then it unsubscribes and disconnects.
*/
#define _POSIX_C_SOURCE 200809L

#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Value kind of demodulator samples in a polled event. */
#define DEMOD_SAMPLE_KIND 3
/* Device time stamps count ticks of this clock. */
#define TICKS_PER_SECOND 210e6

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
    code = oxAPIListNodes(handle, path, listing, size, 0);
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
  printf("3. Setting %s: was %.3f Hz, wrote %.3f Hz, the device took %.3f Hz\n", path, before, requested, after);
  check(oxAPIGetValueD(handle, path, &after), "reading the frequency back");
  printf("   read back: %.3f Hz\n", after);
}

static void pollSamples(const char* device, double seconds) {
  char path[64];
  char ratePath[64];
  double configuredRate = 0, started, elapsed, ticksPerSample;
  uint64_t samples = 0, events = 0, gaps = 0, missing = 0, firstStamp = 0, lastStamp = 0;
  int haveStamp = 0;
  OXEvent* event = oxAPIAllocateEventEx();

  if (event == NULL) check(OX_ERROR_MALLOC, "allocating the event");
  snprintf(path, sizeof path, "/%s/demods/0/sample", device);
  snprintf(ratePath, sizeof ratePath, "/%s/demods/0/rate", device);
  check(oxAPIGetValueD(handle, ratePath, &configuredRate), "reading the demodulator rate");
  ticksPerSample = configuredRate > 0 ? TICKS_PER_SECOND / configuredRate : 0;

  check(oxAPISubscribe(handle, path), "subscribing to the demodulator samples");
  printf("4. Subscribed to %s (the device sends %.0f samples/s); polling for %.1f s ...\n", path, configuredRate,
         seconds);
  started = monotonicSeconds();
  while ((elapsed = monotonicSeconds() - started) < seconds) {
    uint32_t i;
    const OXDemodSample* sample;
    check(oxAPIPollDataEx(handle, event, 100), "polling");
    if (event->valueType != DEMOD_SAMPLE_KIND || event->count == 0) continue;
    ++events;
    sample = (const OXDemodSample*)event->value;
    for (i = 0; i < event->count; ++i, ++sample) {
      if (haveStamp && ticksPerSample > 0) {
        double step = (double)(sample->timeStamp - lastStamp) / ticksPerSample;
        /* A step of more than one and a half sample periods means samples fell out. */
        if (step > 1.5) {
          ++gaps;
          missing += (uint64_t)(step + 0.5) - 1;
        }
      } else {
        firstStamp = sample->timeStamp;
      }
      lastStamp = sample->timeStamp;
      haveStamp = 1;
    }
    samples += event->count;
  }
  check(oxAPIUnSubscribe(handle, path), "unsubscribing");
  oxAPIDeallocateEventEx(event);

  printf("5. Received %llu samples in %llu events over %.2f s\n", (unsigned long long)samples,
         (unsigned long long)events, elapsed);
  if (samples > 0) {
    printf("   rate: %.0f samples/s by the wall clock", (double)samples / elapsed);
    if (samples > 1 && lastStamp > firstStamp) {
      printf(", %.0f samples/s by the device's time stamps",
             (double)(samples - 1) * TICKS_PER_SECOND / (double)(lastStamp - firstStamp));
    }
    printf("\n   gaps: %llu (about %llu samples missing)\n", (unsigned long long)gaps, (unsigned long long)missing);
  } else {
    printf("   no samples arrived: is the device streaming?\n");
  }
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
