/*
** Sequencer compilation as a C client sees it: only the public header and
** liboxAPI.so, no handle and no server.
*/
#define _POSIX_C_SOURCE 200809L

#include "ctest_support.h"
#include "oxAPI.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const goodSource = "var n = 0;\nwhile (n < 4) {\n  n += 1;\n  wait(10);\n}\n";
static const char* const badSource = "var n = 0;\nn = undefinedName + 1;\n";
/* An empty wave folder of the test's own, so that no user's files are read. */
static char vrxqaArguments[256];

static int startsWithElf(const OXCompileResult* r) {
  return r->elf != NULL && r->elfSize >= 4 && memcmp(r->elf, "\177ELF", 4) == 0;
}

static void compiles(OXCompileResult* r) {
  CHECK_CODE(oxAPICompileSeqC(goodSource, "vrxqa", NULL, 0, vrxqaArguments, r), OX_SUCCESS);
  CHECK(startsWithElf(r));
  CHECK(r->elfSize % 4 == 0);
  CHECK(r->messages != NULL && r->messages[0] == '{');
  CHECK(r->messages != NULL && strstr(r->messages, "\"maxelfsize\":268435456}") != NULL);
}

int main(void) {
  char waveFolder[] = "/tmp/oxcompile_ctestXXXXXX";
  OXCompileResult* r;

  (void)startPeer; /* the shared helpers start peers; compiling needs none */
  if (mkdtemp(waveFolder) == NULL) return 1;
  snprintf(vrxqaArguments, sizeof vrxqaArguments, "{\"filename\": \"ctest.seqc\", \"wavepath\": \"%s\"}",
           waveFolder);
  r = oxAPIAllocateCompileResult();
  CHECK(r != NULL);
  if (r == NULL) return 1;
  CHECK(r->elf == NULL && r->elfSize == 0 && r->messages == NULL);

  /* Required pointers; the record is untouched. */
  CHECK_CODE(oxAPICompileSeqC(NULL, "VRXQA", NULL, 0, NULL, r), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPICompileSeqC(goodSource, NULL, NULL, 0, NULL, r), OX_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(oxAPICompileSeqC(goodSource, "VRXQA", NULL, 0, NULL, NULL), OX_ERROR_INVALID_ARGUMENT);
  CHECK(r->elf == NULL && r->elfSize == 0 && r->messages == NULL);

  /* A good source, then the same again on the same record: the first
  ** buffers are replaced (the leak checker sees any that are not freed). */
  compiles(r);
  compiles(r);

  /* A bad source: no image and the JSON error text. */
  CHECK(oxAPICompileSeqC(badSource, "VRXQA", "", 0, vrxqaArguments, r) != OX_SUCCESS);
  CHECK(r->elf == NULL && r->elfSize == 0);
  CHECK(r->messages != NULL && r->messages[0] == '{');
  CHECK(r->messages != NULL && strstr(r->messages, "Error: ") != NULL);
  CHECK(r->messages != NULL && strstr(r->messages, "Compilation failed: ") != NULL);

  /* A refused argument, then a good source again on the same record. */
  CHECK_CODE(oxAPICompileSeqC(goodSource, "VRXQA", NULL, 0, "[]", r), OX_ERROR_INVALID_ARGUMENT);
  CHECK(r->elf == NULL && r->messages != NULL && strstr(r->messages, "Error: ") != NULL);
  compiles(r);

  oxAPIDeallocateCompileResult(r);
  oxAPIDeallocateCompileResult(NULL);
  rmdir(waveFolder);

  if (failures != 0) {
    fprintf(stderr, "%d of %d compile checks failed\n", failures, checks);
    return 1;
  }
  return 0;
}
