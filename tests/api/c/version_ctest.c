/*
** The version macros of the public header against what the loaded
** liboxAPI.so reports: a program compiled with this header and run with this
** library sees the same version text and revision.
*/
#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int failures;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  const char* version = NULL;
  uint32_t revision = 0;
  char expectedText[16];

  CHECK(oxAPIGetVersion(&version) == OX_SUCCESS);
  CHECK(version != NULL && strcmp(version, OXAPI_VERSION) == 0);
  CHECK(oxAPIGetRevision(&revision) == OX_SUCCESS);
  CHECK(revision == OXAPI_REVISION);

  /* The fields are the parts of the packed revision and of the text. */
  CHECK(revision / 10000000 % 100 == OXAPI_VERSION_MAJOR);
  CHECK(revision / 100000 % 100 == OXAPI_VERSION_MINOR);
  CHECK(revision % 100000 == OXAPI_VERSION_BUILD);
  snprintf(expectedText, sizeof expectedText, "%d.%02d", OXAPI_VERSION_MAJOR, OXAPI_VERSION_MINOR);
  CHECK(strcmp(expectedText, OXAPI_VERSION) == 0);

  if (failures != 0) {
    fprintf(stderr, "%d version checks failed (library %s, revision %u)\n", failures,
            version != NULL ? version : "?", (unsigned)revision);
    return 1;
  }
  return 0;
}
