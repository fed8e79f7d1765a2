// Boost.JSON is packaged here without a compiled library; its implementation
// is compiled into the library from this one translation unit.
#include <boost/json/src.hpp>
