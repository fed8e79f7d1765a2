/*
 * Checks two in-place conversions: xmlEscape() escapes markup characters but leaves existing
 * references alone, and xmlUnescapeEntities() turns numeric references into UTF-8. The last test
 * runs them in sequence, where text already escaped by the first step must not be escaped again by
 * the second.
 */
#include "utils/text/xml_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(XmlEscape, EscapesOnlyWhatIsNotAlreadyAReference) {
  // Of the named references, amp, lt, gt and quot are recognised here; the ampersand of "&apos;"
  // or "&nbsp;" is escaped like a bare one. Quotes stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"a & b", "a &amp; b"},
      {"&amp; &lt; &gt; &quot; &#60; &#x3C; &#x3c;", "&amp; &lt; &gt; &quot; &#60; &#x3C; &#x3c;"},
      {"<a href=\"x\">'</a>", "&lt;a href=\"x\"&gt;'&lt;/a&gt;"},
      {"&apos; &nbsp; &#; &#x; &#xG;", "&amp;apos; &amp;nbsp; &amp;#; &amp;#x; &amp;#xG;"},
      {"&&", "&amp;&amp;"},
      {"&", "&amp;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    xmlEscape(text);
    EXPECT_EQ(text, out) << in;
    // The second pass must change nothing, since the first one left only references it recognises.
    xmlEscape(text);
    EXPECT_EQ(text, out) << "escaping twice: " << in;
  }
}

TEST(XmlUnescapeEntities, DecodesNumericReferencesToUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#x3BC;V", "\xCE\xBCV"},
      {"&#x3bc;&#956;", "\xCE\xBC\xCE\xBC"},
      {"a&#32;b&#65;", "a bA"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#127;&#128;", "\x7F\xC2\x80"},
      // Control characters and surrogates stay as visible, escaped text.
      {"&#9;", "&amp;#9;"},
      {"x&#x1F;y", "x&amp;#x1F;y"},
      {"&#xD800;", "&amp;#xD800;"},
      // Beyond Unicode, including numbers beyond 32 bits: not decoded either.
      {"&#x110000;", "&amp;#x110000;"},
      {"&#99999999999999999999;", "&amp;#99999999999999999999;"},
      // Named and malformed references are left alone.
      {"&amp;&lt;&#;&#x;&#12", "&amp;&lt;&#;&#x;&#12"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    xmlUnescapeEntities(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(XmlUnescapeEntities, UnescapedThenEscapedNameIsEscapedOnce) {
  // Unescaping decodes "&#x3bc;", keeps "&amp;" and turns "&#9;" into "&amp;#9;". Escaping then
  // changes only the angle brackets.
  std::string name = "a&#x3bc;&amp;&#9;<b>";
  xmlUnescapeEntities(name);
  xmlEscape(name);
  EXPECT_EQ(name, "a\xCE\xBC&amp;&amp;#9;&lt;b&gt;");
}

}  // namespace
}  // namespace orvex
