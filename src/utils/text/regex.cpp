#include "utils/text/regex.hpp"

#include "utils/process/fork_locks.hpp"

namespace boost {

template class basic_regex<char, regex_traits<char>>;
template class match_results<std::string::const_iterator>;

namespace BOOST_REGEX_DETAIL_NS {
template class basic_regex_parser<char, regex_traits<char>>;
template class basic_regex_creator<char, regex_traits<char>>;
template class perl_matcher<std::string::const_iterator,
                            std::allocator<sub_match<std::string::const_iterator>>, regex_traits<char>>;
}  // namespace BOOST_REGEX_DETAIL_NS

}  // namespace boost

namespace orvex::utils {

std::mutex& regexBuildLock() {
  static std::mutex& lock = process::makeForkSafeMutex(process::ForkLockOrder::regexBuild);
  return lock;
}

boost::regex makeRegex(const std::string& pattern, boost::regex::flag_type flags) {
  const std::lock_guard<std::mutex> building(regexBuildLock());
  return boost::regex(pattern, flags);
}

}  // namespace orvex::utils

namespace {

// Boost.Regex keeps the cache of its traits, its catalogue's name and its
// cache of matcher blocks in function-local statics of its own, made by the
// first pattern built and the first match. Made here, as the library loads,
// they are destroyed only after the end of the sessions, whose threads alone
// build and match Boost.Regex patterns (the calls that any thread may make
// use none). Made by a session's first pattern, their destructors would run
// before that end, under threads that still match.
[[maybe_unused]] const bool madeAtLoad = boost::regex_match(std::string("a"), orvex::utils::makeRegex("a"));

}  // namespace
