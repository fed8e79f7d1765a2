#pragma once
// Boost.Regex as the library uses it, compiled once. Boost.Regex lives in its
// headers: every source that builds or matches a regular expression would
// otherwise compile the pattern compiler and the matcher again, several
// seconds of optimising per source. These declarations send the sources to
// the one instantiation for narrow strings that regex.cpp makes. Include this
// header, not <boost/regex.hpp>, wherever a regular expression is built or
// matched; a header that only names boost::regex takes <boost/regex_fwd.hpp>.

#include <boost/regex.hpp>

#include <memory>
#include <string>
#include <utility>

namespace boost {

extern template class basic_regex<char, regex_traits<char>>;
extern template class match_results<std::string::const_iterator>;

namespace BOOST_REGEX_DETAIL_NS {
extern template class basic_regex_parser<char, regex_traits<char>>;
extern template class basic_regex_creator<char, regex_traits<char>>;
extern template class perl_matcher<
    std::string::const_iterator, std::allocator<sub_match<std::string::const_iterator>>, regex_traits<char>>;
}  // namespace BOOST_REGEX_DETAIL_NS

}  // namespace boost

namespace orvex::utils {

// The pattern of a function-local static, made on first use and never
// destroyed: `static const boost::regex& re = utils::lastingRegex(...);`, or
// `utils::lastingRegex<std::regex>(...)` for a pattern of the standard
// library (the sequencer compiler's). Module threads match until their
// session ends, and an exit() called on a thread other than the main one (a
// signal handler's, say) ends the sessions only once the exit functions run.
// A pattern first made in that moment would have its destructor registered
// later, and so run earlier, than that end: under a thread still matching
// with it. A compile may match on any thread while the process exits.
template <class Regex = boost::regex, class... Args>
const Regex& lastingRegex(Args&&... args) {
  return *new Regex(std::forward<Args>(args)...);
}

}  // namespace orvex::utils
