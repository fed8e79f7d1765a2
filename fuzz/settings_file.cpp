// Device settings files a user loads back: the XML document, and the
// readers of the values stored in it (numbers, complex numbers, vectors by
// their "vectortype"). A document that does not parse reads as empty; one
// that nests deeper or holds more parts than the reader allows is refused
// (and only such a one: the scratch file is a regular file below the size
// limit). A value that does not convert is refused with the library's
// exceptions or as those readers state: std::invalid_argument or
// std::out_of_range for vector texts and types, the property tree's own
// errors for a complex value without its parts (a failure that ends a
// settings load, as it should). Long, dense and deeply nested documents come
// from the repeated form of fuzz_support.hpp.

#include "oxInterface/oxCore/settings/SettingsFile.hpp"
#include "utils/filesystem/xml_file.hpp"

#include "fuzz_support.hpp"

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using boost::property_tree::ptree;

template <class Work>
void documentedRefusals(Work&& work) {
  try {
    orvex::fuzz::refusedOrDone(work);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  } catch (const boost::property_tree::ptree_error&) {
  }
}

template <class T>
void vectorOf(const std::string& text) {
  documentedRefusals([&] { (void)orvex::parseVectorText<T>(text); });
}

void readValue(const ptree& value, int depth) {
  if (depth > 64) return;
  if (value.get_child_optional("<xmlattr>.complextype")) {
    documentedRefusals([&] { (void)orvex::readComplexElement(value); });
  }
  if (const auto vectorType = value.get_child_optional("<xmlattr>.vectortype")) {
    (void)orvex::readVectorTypeAttribute(*vectorType);
    documentedRefusals([&] { (void)orvex::vectorTypeOfAttribute(*vectorType); });
    const std::string& text = value.data();
    vectorOf<uint8_t>(text);
    vectorOf<uint16_t>(text);
    vectorOf<uint32_t>(text);
    vectorOf<uint64_t>(text);
    vectorOf<float>(text);
    vectorOf<double>(text);
    vectorOf<std::complex<float>>(text);
    vectorOf<std::complex<double>>(text);
  }
  (void)orvex::getDoubleOr(value, 0.0);
  for (const auto& child : value) readValue(child.second, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text = orvex::fuzz::repeatedText(data, size);
  const std::string scratch = orvex::fuzz::writeScratchFile("settings", ".xml", text.data(), text.size());
  ptree document;
  try {
    orvex::readSettingsFile(scratch).swap(document);  // the tree has no move; a copy costs more than the read
  } catch (const orvex::utils::XmlFileRefusedException&) {
    using namespace orvex::utils;
    const XmlCounts counts = countXml(text, {kMaxXmlNesting, kMaxXmlParts});
    OX_FUZZ_CHECK(counts.depth > kMaxXmlNesting || counts.parts > kMaxXmlParts);
    return 0;
  }
  readValue(document, 0);
  return 0;
}
