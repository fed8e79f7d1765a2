/*
 * Converts between a tree of device nodes and an XML settings document, and reads and writes the
 * document's file. A save goes from ensureSettingsRoot through writeDeviceHeader and
 * writeDeviceNodes to ptreeToFile; a load goes from readSettingsFile through findDeviceSettings to
 * the functions that parse single values. Vectors are stored as comma-separated text with a
 * "vectortype" attribute, complex values as "real" and "imag" children with a "complextype"
 * attribute, and other values as one number. Writer and reader share these conventions and the
 * element path rules, so a change on one side needs its counterpart on the other.
 */
#include "oxInterface/oxCore/settings/SettingsFile.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/filesystem/xml_file.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>

namespace orvex {

namespace fs = boost::filesystem;
using Severity = logging::Severity;

namespace {

enum class SettingsFormat : unsigned { current = 6 };

// Splits at dots, so "nodes.demods.ch0.rate" addresses an element four levels deep.
ptree::path_type dotted(const std::string& path) { return ptree::path_type(path, '.'); }

// 17 significant digits bring a double back exactly: 0.1 is written as 0.10000000000000001. The
// longest result, with sign and a three-digit exponent, has 24 characters and fits the buffer.
std::string format17(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Six significant digits, used for the elements of vectors: 0.1234567 becomes 0.123457. Single
// values use format17 instead.
std::string format6(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

template <class T>
void appendElement(std::string& text, const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    text += format6(value);
  } else if constexpr (std::is_integral_v<T>) {
    // to_string promotes small types to int, so a uint8_t of 65 is written as "65" and not as the
    // letter A.
    text += std::to_string(value);
  } else {
    // The bar keeps the two parts within one comma-separated piece: 1.5 with imaginary part -2
    // becomes "1.5|-2", which parseVectorText splits again.
    text += format6(value.real());
    text += '|';
    text += format6(value.imag());
  }
}

template <class T>
void putVector(ptree& parent, const std::string& path, const std::vector<T>& values,
               OXVectorElementType_enum code) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ',';
    appendElement(text, values[i]);
  }
  // The attribute is set after the text, on the element that put returns; without it a load would
  // take the text for a plain number.
  ptree& element = parent.put(dotted(path), text);
  element.put("<xmlattr>.vectortype", vectorElementTypeText(code, elementTypeToString));
}

// The newest record of a node of records T, or nothing for other node kinds.
template <class T>
class NewestReader : public CoreNodeVisitor {
 public:
  void visit(oxData<T>& node) override {
    const auto& chunks = node.chunks();
    // A node of this kind always yields a value: the last record of the last chunk, or the node's
    // last value if there is no chunk or the last chunk is empty. An unset `value` therefore means
    // that the node is of another kind, which writeDeviceNodes relies on.
    if (!chunks.empty() && !chunks.back()->data.empty()) {
      value = chunks.back()->data.back();
    } else {
      value = node.lastValue();
    }
  }
  std::optional<T> value;
};
using ComplexReader = NewestReader<CoreComplex>;
using VectorReader = NewestReader<CoreVectorData>;

// The whole elements of the vector's bytes as a sequence of T.
template <class T>
std::vector<T> elementsOf(const CoreVectorData& vector) {
  const VectorBytes& bytes = *vector.data();
  // The division drops an incomplete element at the end: 10 bytes read as uint32_t give 2 values,
  // and the last 2 bytes are left out.
  std::vector<T> values(bytes.size() / sizeof(T));
  // Copying avoids any demand on the alignment of the bytes; the check keeps memcpy from getting
  // the null pointer that an empty vector may return.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

void writeVector(ptree& deviceSettings, const std::string& elementPath, const CoreVectorData& vector) {
  // A failed transfer is logged, and whatever bytes the vector holds are still written below.
  if ((vector.status() & CoreVectorData::kStatusFailed) != 0) {
    OX_LOG(Severity::error) << "Vector transfer error while saving settings. Path: " << elementPath;
  }
  const auto code = static_cast<OXVectorElementType_enum>(vector.elementType());
  switch (vector.elementType()) {
    case OX_VECTOR_ELEMENT_UINT8:
      putVector(deviceSettings, elementPath, elementsOf<uint8_t>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_UINT16:
      putVector(deviceSettings, elementPath, elementsOf<uint16_t>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_UINT32:
      putVector(deviceSettings, elementPath, elementsOf<uint32_t>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_UINT64:
      putVector(deviceSettings, elementPath, elementsOf<uint64_t>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_FLOAT:
      putVector(deviceSettings, elementPath, elementsOf<float>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_DOUBLE:
      putVector(deviceSettings, elementPath, elementsOf<double>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_ASCIIZ: {
      const VectorBytes& bytes = *vector.data();
      // Ends the text at the first zero byte, or at the end of the data if there is none: the
      // bytes a, b, 0, x are stored as "ab". The load adds the terminator again.
      const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
      ptree& element = deviceSettings.put(dotted(elementPath), std::string(bytes.begin(), end));
      // Written as a number, unlike the type names that putVector writes; vectorTypeOfAttribute
      // tries a number before a name.
      element.put("<xmlattr>.vectortype", static_cast<int>(OX_VECTOR_ELEMENT_ASCIIZ));
      break;
    }
    case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
      putVector(deviceSettings, elementPath, elementsOf<std::complex<float>>(vector), code);
      break;
    case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
      putVector(deviceSettings, elementPath, elementsOf<std::complex<double>>(vector), code);
      break;
    default:
      OX_LOG(Severity::error) << "Unsupported CoreVectorData type " << vector.elementType()
                              << " found while saving settings " << elementPath;
      break;
  }
}

// Splits at commas and drops empty pieces, so "1,,2," gives "1" and "2", and an empty text gives
// no pieces at all.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) result.push_back(text.substr(start, comma - start));
    // After the last piece this is one past the text's size, which ends the loop; a text that ends
    // in a comma takes one more round with an empty piece.
    start = comma + 1;
  }
  return result;
}

uint64_t toUnsigned(const std::string& piece) {
  // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(piece.c_str(), &end, 10);
  // The end pointer has not moved when no digits were read.
  if (end == piece.c_str()) throw std::invalid_argument("No number in vector element '" + piece + "'");
  if (errno == ERANGE) throw std::out_of_range("Vector element '" + piece + "' out of range");
  return value;
}

template <class F>
F toFloating(const std::string& piece) {
  errno = 0;
  char* end = nullptr;
  F value;
  // Each type uses its own function, so the range check fits the target: "1e300" is out of range
  // for float but not for double.
  if constexpr (std::is_same_v<F, float>) {
    value = std::strtof(piece.c_str(), &end);
  } else {
    value = std::strtod(piece.c_str(), &end);
  }
  if (end == piece.c_str()) throw std::invalid_argument("No number in vector element '" + piece + "'");
  if (errno == ERANGE) throw std::out_of_range("Vector element '" + piece + "' out of range");
  return value;
}

// Used for the parts of complex elements. lexical_cast accepts the text only as a whole, so "1.5x"
// and " 1.5" are refused; the failure is rethrown as invalid_argument with the part in its
// message.
template <class F>
F strict(const std::string& part) {
  try {
    return boost::lexical_cast<F>(part);
  } catch (const boost::bad_lexical_cast&) {
    throw std::invalid_argument("Vector element part '" + part + "' is no number");
  }
}

}  // namespace

// Returns an empty tree if the file is absent, its status cannot be read, or reading fails in a
// way that is logged and ignored. The caller cannot tell these cases apart; only a refused file
// reaches it as an exception.
ptree readSettingsFile(const std::string& fileName) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(fileName, error);
  if (error || !fs::exists(status)) return ptree();
  try {
    // Trimming removes the line breaks and indentation that ptreeToFile puts between elements,
    // which would otherwise be read as element text.
    return utils::readXml(fileName, boost::property_tree::xml_parser::trim_whitespace);
  } catch (const utils::XmlFileRefusedException&) {
    // Not a settings file that could not be read, but something that must
    // not be replaced by an empty one either.
    throw;
  } catch (const OXException& e) {
    OX_LOG(Severity::error) << "Error during settings read-out (ignored): " << describeCurrentException(e);
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Error reading settings: " << e.what();
  }
  return ptree();
}

// Creates or refreshes the root and returns a reference into `document`, so the document has to
// outlive its use. Other children of an existing root, such as the settings of further devices,
// are kept.
ptree& ensureSettingsRoot(ptree& document, const Version& version) {
  if (!document.get_child_optional("settings")) document.add_child("settings", ptree());
  ptree& settings = document.get_child("settings");
  settings.put("<xmlattr>.format", static_cast<unsigned>(SettingsFormat::current));
  // put changes only the text of an existing element, so repeated saves update one "head" instead
  // of adding more.
  ptree& head = settings.put("head", std::string());
  head.put("version", std::to_string(version.major) + "." + std::to_string(version.minor));
  head.put("revision", std::to_string(version.build));
  head.put("modified", std::to_string(static_cast<int64_t>(std::time(nullptr))));
  return settings;
}

void writeDeviceHeader(ptree& deviceSettings, const DeviceType& type, const std::string& device) {
  std::ostringstream typeName;
  typeName << type;
  deviceSettings.put("<xmlattr>.deviceType", typeName.str());
  deviceSettings.put("<xmlattr>.deviceSerial", device);
  ptree& options = deviceSettings.put("options", std::string());
  // put leaves the children of an existing element in place; without the clear, a second save into
  // the same document would list every option twice.
  options.clear();
  for (DeviceOption option : type.options()) {
    // add_child appends even if the name exists, which gives one "option" element for each option;
    // put_child would replace the previous one.
    options.add_child("option", ptree(deviceOptionToString(option, type.family())));
  }
}

// Builds the element path below the device's settings: for device "dev1", "/dev1/demods/0/rate"
// becomes "nodes.demods.ch0.rate". A path with nothing after the device gives just "nodes".
std::string elementPathForNode(const std::string& nodePath, const std::string& device) {
  std::string path = "nodes";
  bool appended = false;
  std::size_t start = 0;
  while (start <= nodePath.size()) {
    auto slash = nodePath.find('/', start);
    if (slash == std::string::npos) slash = nodePath.size();
    const std::string level = nodePath.substr(start, slash - start);
    start = slash + 1;
    // Empty levels and the device name are skipped only ahead of the first level taken over; a
    // later level that happens to equal the device name is kept.
    if (!appended && (level.empty() || level == device)) continue;
    if (level.empty()) continue;  // adjacent separators count as one
    path += '.';
    // XML element names cannot begin with a digit, so channel numbers get a letter prefix.
    // elementPathForListedPath has to apply the same prefix.
    if (level[0] >= '0' && level[0] <= '9') path += "ch";
    path += level;
    appended = true;
  }
  return path;
}

// The load's counterpart of elementPathForNode, for paths in either letter case. The result lacks
// the leading "nodes", because the caller searches inside that element.
std::string elementPathForListedPath(const std::string& listedPath, const std::string& device) {
  std::string path = listedPath;
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The path is in lower case by now, so `device` must be given in lower case to be found.
  const std::string devicePart = "/" + device + "/";
  const auto at = path.find(devicePart);
  // Both slashes go with the name, so the key does not start with a dot: "/dev1/demods/0/rate"
  // leaves "demods/0/rate".
  if (at != std::string::npos) path.erase(at, devicePart.size());
  std::string key;
  key.reserve(path.size() + 8);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i] == '/' ? '.' : path[i];
    key += c;
    // "\.([0-9])" matched left to right: a dot before a digit gains "ch".
    if (c == '.' && i + 1 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '9') key += "ch";
  }
  return key;
}

void writeDeviceNodes(ptree& deviceSettings, const CoreNodeTree& nodes, const std::string& device) {
  std::string elementPath;
  std::vector<std::string> levels;
  for (const auto& [path, node] : nodes) {
    // The second level of the path names the device.
    boost::algorithm::split(
        levels, path, [](char c) { return c == '/'; }, boost::algorithm::token_compress_on);
    // The split yields an empty level ahead of the leading slash, so "/dev1/demods" has "dev1" at
    // index 1. Nodes of other devices in the same tree are left out.
    if (levels.size() >= 2 && levels[1] != device) continue;
    if (!node) continue;  // the fetch never stores an empty entry; a caller's tree might
    elementPath = elementPathForNode(path, device);
    VectorReader vector;
    node->accept(vector);
    // Each reader is filled only by a node of its own kind, so trying them in turn finds the kind;
    // what is neither vector nor complex is saved as a double.
    if (vector.value) {
      writeVector(deviceSettings, elementPath, *vector.value);
      continue;
    }
    ComplexReader complex;
    node->accept(complex);
    if (complex.value) {
      ptree element;
      element.put("real", format17(complex.value->real));
      element.put("imag", format17(complex.value->imag));
      // put_child replaces the whole element, so nothing of an earlier value at this path remains
      // beside the two parts.
      ptree& placed = deviceSettings.put_child(dotted(elementPath), element);
      placed.put("<xmlattr>.complextype", "double");
    } else {
      deviceSettings.put(dotted(elementPath), format17(node->lastDoubleValue()));
    }
  }
}

void ptreeToFile(const ptree& document, const std::string& fileName) {
  std::ostringstream buffer;
  boost::property_tree::write_xml(
      buffer, document, boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  // The document is complete in memory before the file is touched; a failure while building the
  // XML leaves the file as it was.
  const std::string text = buffer.str();

  if (!utils::replaceFile(fileName, text)) OX_THROW(OXException("Unable to write to file " + fileName));
}

boost::optional<ptree&> findDeviceSettings(ptree& document, const std::string& elementName,
                                           const std::string& attributeName,
                                           const std::string& attributeValue) {
  const auto settings = document.get_child_optional("settings");
  if (!settings) {
    // Without a "settings" root, the first top-level element of that name is taken and its
    // attribute is not compared.
    const auto found = document.find(elementName);
    if (found == document.not_found()) return boost::none;
    return found->second;
  }
  for (auto& [name, child] : *settings) {
    if (name != elementName) continue;
    // An element without the attribute counts as "unknown", so asking for that value finds it. The
    // result refers into `document`.
    if (child.get<std::string>(dotted("<xmlattr>." + attributeName), "unknown") == attributeValue)
      return child;
  }
  return boost::none;
}

std::string vectorElementTypeText(OXVectorElementType_enum code,
                                  const std::function<std::string(OXVectorElementType_enum)>& fallback) {
  static const char* const names[] = {"uint8",  "uint16", "uint32",        "uint64",        "float",
                                      "double", "asciiz", "complex_float", "complex_double"};
  // The table is indexed by the code, so its order must follow the codes 0 to 8: code 2 gives
  // "uint32". Other codes go to the fallback.
  if (code >= 0 && code <= 8) return names[code];
  return fallback(code);
}

// This and the overloads below give other files access to putVector, which is local to this one.
// The code only chooses the attribute's text and is not checked against the element type, so the
// caller must pass a matching pair.
void putVectorText(ptree& p, const std::string& path, const std::vector<uint8_t>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<uint16_t>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<uint32_t>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<uint64_t>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<float>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<double>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<std::complex<float>>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}
void putVectorText(ptree& p, const std::string& path, const std::vector<std::complex<double>>& v,
                   OXVectorElementType_enum c) {
  putVector(p, path, v, c);
}

// Returns nothing if the text is no integer, as with a type name such as "uint32"; that is not an
// error here.
std::optional<int64_t> readVectorTypeAttribute(const ptree& attribute) {
  const auto number = attribute.get_value_optional<int64_t>();
  if (!number) return std::nullopt;
  return *number;
}

OXVectorElementType_enum vectorTypeOfAttribute(const ptree& attribute) {
  const auto number = readVectorTypeAttribute(attribute);
  if (number) {
    if (*number < std::numeric_limits<OXVectorElementType_enum>::min() ||
        *number > std::numeric_limits<OXVectorElementType_enum>::max()) {
      throw std::out_of_range("Vector type " + std::to_string(*number) + " out of range");
    }
    return static_cast<OXVectorElementType_enum>(*number);
  }
  // Text that is no number is taken as a type name.
  return stringToElementType(attribute.data());
}

// Empty text gives an empty vector. One bad piece throws invalid_argument or out_of_range, and no
// partial result is returned.
template <class T>
std::vector<T> parseVectorText(const std::string& text) {
  std::vector<T> values;
  for (const std::string& piece : pieces(text)) {
    if constexpr (std::is_integral_v<T>) {
      values.push_back(static_cast<T>(toUnsigned(piece)));
    } else if constexpr (std::is_floating_point_v<T>) {
      values.push_back(toFloating<T>(piece));
    } else {
      using F = typename T::value_type;
      const auto bar = piece.find('|');
      if (bar == std::string::npos) {
        // A piece without a bar sets both parts: "0.5" becomes 0.5 with imaginary part 0.5.
        const F both = strict<F>(piece);
        values.emplace_back(both, both);
      } else {
        values.emplace_back(strict<F>(piece.substr(0, bar)), strict<F>(piece.substr(bar + 1)));
      }
    }
  }
  return values;
}

// The template's body is in this file alone, so other files can link only to the types listed
// here; applyDeviceSettings needs all eight. A new element type needs a line here too.
template std::vector<uint8_t> parseVectorText<uint8_t>(const std::string&);
template std::vector<uint16_t> parseVectorText<uint16_t>(const std::string&);
template std::vector<uint32_t> parseVectorText<uint32_t>(const std::string&);
template std::vector<uint64_t> parseVectorText<uint64_t>(const std::string&);
template std::vector<float> parseVectorText<float>(const std::string&);
template std::vector<double> parseVectorText<double>(const std::string&);
template std::vector<std::complex<float>> parseVectorText<std::complex<float>>(const std::string&);
template std::vector<std::complex<double>> parseVectorText<std::complex<double>>(const std::string&);

std::vector<double> parseDoubleList(const std::string& text) { return parseVectorText<double>(text); }

// Gives the fallback if the element's text, empty text included, is no number.
double getDoubleOr(const ptree& element, double fallback) { return element.get_value<double>(fallback); }

// Throws a property tree exception if either part is missing or is no number.
std::complex<double> readComplexElement(const ptree& element) {
  return {element.get<double>("real"), element.get<double>("imag")};
}

}  // namespace orvex
