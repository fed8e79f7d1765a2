// The precompiled header of the library's sources (oxapi_internal): headers of
// the Standard Library and of Debian's Boost package that a large share of the
// sources parse anyway, parsed once per build instead of once per source.
// Headers of our own stay out: a change to one would rebuild every source, and
// a source would no longer show what it needs. Sources still include what they
// use; a build with CMAKE_DISABLE_PRECOMPILE_HEADERS=ON must compile the same.
// kj and Cap'n Proto stay out too: GCC 12 loses their standing as system
// headers when they come from a precompiled header, and then reports its
// optimiser's false array-bounds findings inside kj's promises (an error
// under -Werror in the ThreadSanitizer build). So does Boost.Filesystem: its
// path header makes every source that sees it compile Boost.System's error
// categories (some twenty functions), which only the few sources that use
// files need.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>
#include <boost/variant.hpp>
