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
