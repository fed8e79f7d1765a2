/*
 * Supplies the rules document, from a file or from built-in bytes, and turns the child elements of
 * a rule into properties and an option table. Variants for a device are stored flat, as the name
 * with the device word appended, which is the form NodeProps::getProperty searches. Options are
 * collected in the rule's extras during parsing; the extras of a resolved item only point back to
 * them.
 */
#include "nodes/common/node_props_context.hpp"

#include "logging/logging.hpp"
#include "nodes/common/keyword_text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <sstream>

namespace orvex {

namespace {

using boost::property_tree::ptree;

std::vector<std::string> listAttribute(const ptree& element, const char* name) {
  // Boost's XML reader keeps attributes under "<xmlattr>". A missing one is read as an empty text
  // and does not throw.
  return splitListAttribute(element.get<std::string>(std::string("<xmlattr>.") + name, ""));
}

// Stores `text` under `key`, once per device word or once without a suffix.
void storePerDevice(PropertyMap& props, const std::string& key, const std::vector<std::string>& devices,
                    const std::string& text) {
  // For the key "unit" and the devices A and B this writes "unitA" and "unitB" but no plain
  // "unit", so other devices find nothing from this element. A later element with the same key
  // replaces the earlier text.
  if (devices.empty()) {
    props[key] = text;
    return;
  }
  for (const auto& device : devices) props[key + device] = text;
}

bool isReadableFile(const std::string& fileName, std::ifstream& file) {
  boost::system::error_code ec;
  // On some platforms a directory opens like a file and fails only on reading, so it is ruled out
  // first. The error_code form does not throw when the name does not exist.
  if (boost::filesystem::is_directory(fileName, ec)) return false;
  file.open(fileName, std::ios::in | std::ios::binary);
  return file.is_open();
}

}  // namespace

bool GenericNodeRuleExtras::isCustomElement(const ptree::value_type& element) const {
  // Calling an empty std::function throws, so without a callback no element is claimed.
  return customElement_ ? customElement_(element) : false;
}

void GenericNodeRuleExtras::parseElement(const std::string& name, const ptree& element, PropertyMap& props) {
  if (name == "desc" || name == "preprocessor") {
    storePerDevice(props, name, listAttribute(element, "device"), element.data());
  } else if (name == "unit") {
    storePerDevice(props, name, listAttribute(element, "device"), element.data());
    // Kept once without a device suffix, so with several unit elements the last one decides.
    props["unitattr"] = element.get<std::string>("<xmlattr>.unit", "");
  } else if (name == "option") {
    const std::string valueText = element.get<std::string>("<xmlattr>.value", "");
    // Leading blanks and a sign are accepted and reading stops at the first
    // non-digit; no digits or a value outside 32 bits throws.
    const int32_t value = std::stoi(valueText);
    for (const auto& child : element) {
      if (child.first != "desc") continue;
      const auto devices = listAttribute(child.second, "device");
      const auto keywords = listAttribute(child.second, "keyword");
      const std::string encoded = encodeKeywordText(keywords, child.second.data());
      // Without devices the entry goes under "all", the last key forEachOption tries, and the
      // keywords become plain properties. With value 1, keyword "on" and device A, the other
      // branch writes options_[1]["A"] and the property "onA" = "1".
      if (devices.empty()) {
        options_[value]["all"] = encoded;
        for (const auto& keyword : keywords) props[keyword] = valueText;
      } else {
        for (const auto& device : devices) {
          options_[value][device] = encoded;
          for (const auto& keyword : keywords) props[keyword + device] = valueText;
        }
      }
    }
  }
}

OptionTable GenericNodePropsItemExtras::options() const {
  // Returns a copy, so a caller may go through the table without holding on to the rule.
  return ruleExtras_ ? ruleExtras_->options() : OptionTable{};
}

GenericNodePropsContext::GenericNodePropsContext(std::string fileName, const unsigned char* data,
                                                 std::size_t size, CustomElementCallback customElement,
                                                 PathTransformCallback transformPath)
    : fileName_(std::move(fileName)),
      data_(data),
      size_(size),
      customElement_(std::move(customElement)),
      transformPath_(std::move(transformPath)) {}

std::shared_ptr<NodeRuleExtrasBase> GenericNodePropsContext::makeRuleExtras(uint64_t, const ptree&) const {
  // A new object per call keeps the options of one rule apart from those of another.
  return std::make_shared<GenericNodeRuleExtras>(customElement_);
}

std::shared_ptr<NodePropsItemExtrasBase> GenericNodePropsContext::makeItemExtras(const NodeRule& rule,
                                                                                 const std::string&,
                                                                                 const PathCaptures&) const {
  // The item shares ownership of the rule's extras, so its options stay readable even after the
  // rule itself is gone.
  return std::make_shared<GenericNodePropsItemExtras>(rule.extras());
}

std::string GenericNodePropsContext::transformPath(const std::string& path) const {
  return transformPath_ ? transformPath_(path) : path;
}

void GenericNodePropsContext::reportMissingEntry(const std::string& path) const {
  OX_LOG(logging::Severity::warning) << "No entry for " << path << " in "
                                     << boost::filesystem::path(fileName_).filename();
}

void GenericNodePropsContext::load(ptree& tree) const {
  namespace xml = boost::property_tree::xml_parser;
  // Trimming keeps the document's indentation out of the stored texts, and without no_comments
  // each XML comment would show up as a child element.
  const int flags = xml::trim_whitespace | xml::no_comments;
  OX_LOG(logging::Severity::debug) << "Try to load node properties from file "
                                   << boost::filesystem::absolute(fileName_);
  std::ifstream file;
  // A file that opens takes the place of the built-in bytes entirely: if it is malformed, read_xml
  // throws and there is no second try with the array.
  if (isReadableFile(fileName_, file)) {
    OX_LOG(logging::Severity::status)
        << "Using node properties from file " << boost::filesystem::path(fileName_).filename();
    xml::read_xml(file, tree, flags);
    return;
  }
  OX_LOG(logging::Severity::info) << "Using node properties from array (size: " << size_ << ")";
  // Parsing an empty text keeps a null pointer away from the array stream below.
  if (data_ == nullptr) {
    std::istringstream empty;
    xml::read_xml(empty, tree, flags);
    return;
  }
  // Reads the bytes in place, bounded by the size, so they need no terminating zero.
  boost::iostreams::stream<boost::iostreams::array_source> stream(reinterpret_cast<const char*>(data_),
                                                                  size_);
  xml::read_xml(stream, tree, flags);
}

}  // namespace orvex
