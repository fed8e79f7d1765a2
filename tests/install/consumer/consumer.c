/*
** A program of a user of the installed library: plain C, the installed
** oxAPI.h and liboxAPI.so only. Connects to the data server at HOST:PORT,
** reads a setting of DEVICE, writes it, reads it back and disconnects.
**
**   ox_install_consumer HOST PORT DEVICE
*/
#include <oxAPI.h>

#include <stdio.h>
#include <stdlib.h>

static int fail(OXConnectionHandle handle, OXResult_enum code, const char* what) {
  char detail[512] = "";
  const char* text = "";
  oxAPIGetError(code, &text, NULL);
  if (handle != NULL) oxAPIGetLastError(handle, detail, sizeof detail);
  fprintf(stderr, "%s failed: 0x%X %s: %s\n", what, (unsigned)code, text, detail);
  if (handle != NULL) oxAPIDestroy(handle);
  return 1;
}

int main(int argc, char** argv) {
  OXConnectionHandle handle = NULL;
  OXResult_enum code;
  uint32_t revision = 0;
  char path[128];
  double before = 0, after = 0, wanted;

  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST PORT DEVICE\n", argv[0]);
    return 2;
  }
  /* The library loaded must be the one this program was compiled for. */
  if (oxAPIGetRevision(&revision) != OX_SUCCESS || revision != OXAPI_REVISION) {
    fprintf(stderr, "library revision %u, header revision %u\n", (unsigned)revision,
            (unsigned)OXAPI_REVISION);
    return 1;
  }
  if ((code = oxAPIInit(&handle)) != OX_SUCCESS) return fail(NULL, code, "oxAPIInit");
  if ((code = oxAPIConnect(handle, argv[1], (uint16_t)atoi(argv[2]))) != OX_SUCCESS)
    return fail(handle, code, "oxAPIConnect");
  snprintf(path, sizeof path, "/%s/oscs/0/freq", argv[3]);
  if ((code = oxAPIGetValueD(handle, path, &before)) != OX_SUCCESS)
    return fail(handle, code, "oxAPIGetValueD");
  wanted = before + 1000.0;
  if ((code = oxAPISetValueD(handle, path, wanted)) != OX_SUCCESS)
    return fail(handle, code, "oxAPISetValueD");
  if ((code = oxAPIGetValueD(handle, path, &after)) != OX_SUCCESS)
    return fail(handle, code, "oxAPIGetValueD");
  if (after != wanted) {
    fprintf(stderr, "%s reads %.17g after setting %.17g\n", path, after, wanted);
    oxAPIDestroy(handle);
    return 1;
  }
  if ((code = oxAPIDisconnect(handle)) != OX_SUCCESS) return fail(handle, code, "oxAPIDisconnect");
  if ((code = oxAPIDestroy(handle)) != OX_SUCCESS) return fail(NULL, code, "oxAPIDestroy");
  printf("%s: %.17g -> %.17g\n", path, before, after);
  return 0;
}
