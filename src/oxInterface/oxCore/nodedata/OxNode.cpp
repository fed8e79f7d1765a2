/*
 * Supplies the shared behaviour behind the node interface: name storage, the lookup of a split
 * mark's time, and the answers of a node that holds no data. Single-value and event appends in the
 * base class throw, so a container must override the ones it supports. The empty node refuses the
 * chunk operations defined here through one helper, while its queries in the header return neutral
 * values such as 0 or a fresh chunk header. Code that walks a mixed tree must therefore check for
 * the empty node before it moves, splits or resamples.
 */
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <limits>
#include <locale>

namespace orvex {
namespace {

// The locale is copied once per call, so a later change of the global locale leaves stored names
// as they are. Lowering goes char by char and keeps the length.
std::string lowerWithGlobalLocale(const char* text, std::size_t length) {
  const std::locale locale;
  std::string lowered(text, length);
  for (char& c : lowered) c = std::tolower(c, locale);
  return lowered;
}

// The location comes in as a parameter because BOOST_CURRENT_LOCATION names the place where it is
// written; expanded in here, it would report this helper for every refused operation. The noreturn
// mark lets the bool overrides below end without a return value.
[[noreturn]] void throwNoChunks(const boost::source_location& where) {
  throwOXExceptionAt(OXException("oxNodeNone does not contain data chunks."), where);
}

}  // namespace

// With the pairs (a, 5) and (b, 9), "b" gives 9 and "c" falls back to 5. Of duplicates the first
// wins. Case counts here, whereas OxNode::setName lowers names.
uint64_t findNamedTimestamp(const std::vector<std::pair<std::string, uint64_t>>& pairs,
                            const std::string& name) {
  if (pairs.empty()) return 0;
  for (const auto& pair : pairs) {
    if (pair.first == name) return pair.second;
  }
  return pairs.front().second;
}

void OxNode::setName(const std::string& name) { name_ = lowerWithGlobalLocale(name.data(), name.size()); }

void OxNode::setName(const char* name) {
  // The null check must come first, since char_traits::length reads through the pointer; null
  // gives an empty name.
  name_ = name ? lowerWithGlobalLocale(name, std::char_traits<char>::length(name)) : std::string();
}

void OxNode::push_back(double) { OX_THROW(OXException("Illegal mixing of types.")); }
void OxNode::push_back(int64_t) { OX_THROW(OXException("Illegal mixing of types.")); }
void OxNode::push_back(const std::string&) { OX_THROW(OXException("Illegal mixing of types.")); }
void OxNode::push_back(const OXEvent&, std::size_t) { OX_THROW(OXException("Illegal mixing of types.")); }

void OxNode::appendData(const OXEvent&) { OX_THROW(OXException("Cannot assign data to OxNode.")); }

// NaN compares unequal even to itself, so a caller has to test for it with isnan.
double OxNode::lastDoubleValue() const { return std::numeric_limits<double>::quiet_NaN(); }

// Carries over the timebase and both flags but not the name, which the caller sets anew. The two
// other clone methods that return a node come through here as well.
OxNodePtr OxNodeNone::cloneEmpty() const {
  auto clone = std::make_shared<OxNodeNone>();
  clone->setTimebase(timebase());
  clone->setModuleNodeFlag(moduleNode());
  clone->setEquisampled(equisampled());
  return clone;
}

// Throws even for a count of 0, unlike setChunkCount, which this node inherits as a call without
// effect.
void OxNodeNone::growBy(std::size_t) { OX_THROW(OXException("oxNodeNone cannot grow.")); }

void OxNodeNone::setLastChunkHeader(const std::shared_ptr<ChunkHeader>&) {
  throwNoChunks(BOOST_CURRENT_LOCATION);
}
void OxNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::shiftBuffer() { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::clearLastBuffer() { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::split(std::vector<OxNodePtr>&, const std::vector<SplitMark>&, const std::string&) {
  throwNoChunks(BOOST_CURRENT_LOCATION);
}
void OxNodeNone::copyTo(const OxNodePtr&, std::size_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::copySelectedTo(const OxNodePtr&, std::size_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::transfer(const OxNodePtr&, std::size_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::transferRecycle(const OxNodePtr&, std::size_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::transferAndClear(const OxNodePtr&, std::size_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::moveFirstChunkData(const OxNodePtr&) { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::removeEmptyChunks() { throwNoChunks(BOOST_CURRENT_LOCATION); }
void OxNodeNone::removeUnfinishedChunks() { throwNoChunks(BOOST_CURRENT_LOCATION); }
bool OxNodeNone::removeChunk(uint64_t) { throwNoChunks(BOOST_CURRENT_LOCATION); }
bool OxNodeNone::makeDataChunk(const OxNode*, uint64_t, uint64_t, uint64_t, bool) {
  throwNoChunks(BOOST_CURRENT_LOCATION);
}
// Throws before it reads the source or touches the counters, so the caller's grid bookkeeping
// stays as it was.
bool OxNodeNone::makeDataChunkResampled(const OxNode*, GridCounters&, uint64_t, uint64_t, uint64_t,
                                        std::size_t, int32_t, int32_t, bool, std::size_t, std::size_t,
                                        uint32_t) {
  throwNoChunks(BOOST_CURRENT_LOCATION);
}
bool OxNodeNone::appendToDataChunk(const OxNode*, uint64_t, uint64_t, uint64_t, bool) {
  throwNoChunks(BOOST_CURRENT_LOCATION);
}

}  // namespace orvex
