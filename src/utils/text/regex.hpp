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
#include <mutex>
#include <string>
#include <type_traits>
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

// Boost.Regex builds every pattern's traits from a cache of its own behind
// its own lock, which no fork handler reaches: a child forked while a parent
// thread built a pattern would wait for ever at its first. So every Boost.Regex
// pattern of the library is built under this lock, which the fork's handler
// holds (utils/process/fork_locks.hpp): through makeRegex or lastingRegex,
// never by a constructor of boost::regex that takes a pattern (copies and
// moves take no lock). Matching takes none.
std::mutex& regexBuildLock();

// A pattern built under that lock.
boost::regex makeRegex(const std::string& pattern, boost::regex::flag_type flags = boost::regex::perl);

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
  if constexpr (std::is_same_v<Regex, boost::regex>) {
    const std::lock_guard<std::mutex> building(regexBuildLock());
    return *new Regex(std::forward<Args>(args)...);
  } else {
    return *new Regex(std::forward<Args>(args)...);
  }
}

}  // namespace orvex::utils
