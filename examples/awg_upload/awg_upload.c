/*
** A sequencer program compiled and uploaded with the AWG module, in plain C
** against the public header only.
**
**   ox_example_awg HOST PORT DEVICE [CORE [DIRECTORY]]
**
** Compiles a short program (a Gaussian pulse played again and again) for
** AWG core CORE (default 0) of DEVICE, uploads the image, reports what the
** compiler and the upload said, then starts the sequencer and reads the
** core's enable node back. DIRECTORY is the module's base folder (default:
** the module's own, in the home folder): the image is kept there as
** awg/elf/<device>_<core>_awg_default.elf.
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

static int64_t getInt(uint64_t module, const char* path) {
  int64_t value = 0;
  check(oxAPIModGetInteger(handle, module, path, &value), path);
  return value;
}

static void getText(uint64_t module, const char* path, char* buffer, uint32_t size) {
  uint32_t needed = 0;
  check(oxAPIModGetString(handle, module, path, buffer, &needed, size), path);
}

static const char* const kProgram =
    "// A Gaussian pulse of 256 samples, played without end.\n"
    "wave pulse = gauss(256, 128, 32);\n"
    "while (true) {\n"
    "  playWave(pulse);\n"
    "}\n";

int main(int argc, char** argv) {
  const int64_t core = argc > 4 ? atoll(argv[4]) : 0;
  const char* device;
  static char status[1 << 16];
  char path[128];
  uint64_t awg = 0;
  int64_t compiled, uploaded, enabled = 0;
  double progress = 0;

  if (argc < 4) {
    fprintf(stderr, "usage: %s HOST PORT DEVICE [CORE [DIRECTORY]]\n", argv[0]);
    return 2;
  }
  device = argv[3];
  check(oxAPIInit(&handle), "making a connection handle");
  check(oxAPIConnectEx(handle, argv[1], (uint16_t)atoi(argv[2]), OX_API_LEVEL_6, NULL), "connecting");

  check(oxAPIModCreate(handle, &awg, "awgModule"), "creating the AWG module");
  check(oxAPIModSetString(handle, awg, "device", device), "setting the device");
  check(oxAPIModSetIntegerData(handle, awg, "index", core), "setting the AWG core");
  if (argc > 5) check(oxAPIModSetString(handle, awg, "directory", argv[5]), "setting the folder");
  check(oxAPIModExecute(handle, awg), "starting the module");

  /* Setting the source text starts the compilation; with "compiler/upload"
  ** 1 (the default) a successful compile is uploaded at once. */
  printf("Compiling for /%s/awgs/%lld:\n%s", device, (long long)core, kProgram);
  check(oxAPIModSetString(handle, awg, "compiler/sourcestring", kProgram), "handing over the program");
  /* The module empties "compiler/sourcestring" once it took the text; the
  ** statuses read -1 (idle) before there is an outcome, "elf/status" 2
  ** while the upload runs. */
  for (;;) {
    getText(awg, "compiler/sourcestring", status, sizeof status);
    compiled = getInt(awg, "compiler/status");
    uploaded = getInt(awg, "elf/status");
    if (status[0] == '\0' && compiled != -1 && (compiled == 1 || (uploaded != -1 && uploaded != 2))) break;
    waitSeconds(0.05);
  }

  getText(awg, "compiler/statusstring", status, sizeof status);
  printf("Compiler status %lld (%s)\n", (long long)compiled,
         compiled == 0   ? "compilation successful"
         : compiled == 2 ? "compiled with warnings"
                         : "compilation failed");
  printf("Compiler messages:\n%s\n", status);
  if (compiled == 1) return 1;
  check(oxAPIModGetDouble(handle, awg, "progress", &progress), "progress");
  printf("Upload status %lld (%s), progress %.0f %%, checksum 0x%04llX\n", (long long)uploaded,
         uploaded == 0 ? "upload successful" : "upload failed", progress * 100.0,
         (unsigned long long)getInt(awg, "elf/checksum"));
  if (uploaded != 0) return 1;

  /* The module starts the sequencer and follows the device's enable node. */
  check(oxAPIModSetIntegerData(handle, awg, "awg/enable", 1), "starting the sequencer");
  snprintf(path, sizeof path, "/%s/awgs/%lld/enable", device, (long long)core);
  for (int tries = 0; tries < 100 && enabled == 0; ++tries) {
    check(oxAPIGetValueI(handle, path, &enabled), "reading the core's enable node");
    if (enabled == 0) waitSeconds(0.05);
  }
  printf("%s reads %lld: the sequencer %s.\n", path, (long long)enabled, enabled ? "runs" : "did not start");

  check(oxAPIModClear(handle, awg), "clearing the module");
  check(oxAPIDisconnect(handle), "disconnecting");
  check(oxAPIDestroy(handle), "releasing the connection handle");
  return enabled ? 0 : 1;
}
