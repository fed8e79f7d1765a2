// Records that cross the C interface are byte-exact: their layout is checked
// here at compile time so that a change to the header cannot slip through.
#include "oxAPI.h"

#include <cstddef>

static_assert(sizeof(void*) == 8, "the C records are laid out for 64-bit targets");
static_assert(offsetof(OXEvent, valueType) == 0);
static_assert(offsetof(OXEvent, count) == 4);
static_assert(offsetof(OXEvent, path) == 8);
static_assert(offsetof(OXEvent, value) == 264);
static_assert(offsetof(OXEvent, data) == 272);
static_assert(sizeof(OXEvent) == 4194576);

static_assert(sizeof(OXChunkHeader) == 184);
static_assert(offsetof(OXChunkHeader, name) == 56);
static_assert(offsetof(OXChunkHeader, gridColDelta) == 128);
static_assert(offsetof(OXModuleEvent, allocatedSize) == 0);
static_assert(offsetof(OXModuleEvent, header) == 8);
static_assert(offsetof(OXModuleEvent, valueType) == 16);
static_assert(offsetof(OXModuleEvent, count) == 20);
static_assert(offsetof(OXModuleEvent, path) == 24);
static_assert(offsetof(OXModuleEvent, value) == 280);
static_assert(sizeof(OXModuleEvent) == 288);

static_assert(offsetof(OXCompileResult, elf) == 0);
static_assert(offsetof(OXCompileResult, elfSize) == 8);
static_assert(offsetof(OXCompileResult, messages) == 16);
static_assert(sizeof(OXCompileResult) == 24);
