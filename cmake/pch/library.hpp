// The precompiled header of the library's sources (oxapi_internal): headers of
// the Standard Library and of Debian's Boost and Cap'n Proto packages that a
// large share of the sources parse anyway, parsed once per build instead of
// once per source. Headers of our own stay out: a change to one would rebuild
// every source, and a source would no longer show what it needs. Sources still
// include what they use; a build with CMAKE_DISABLE_PRECOMPILE_HEADERS=ON must
// compile the same.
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

#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>
#include <boost/variant.hpp>
#include <capnp/message.h>
#include <kj/async.h>
#include <kj/string.h>
