#include "utils/text/regex.hpp"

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
