#pragma once
// Nodes of any record type built chunk by chunk, and a look into the element
// trees that the conversions make of them.

#include "../NodeOfRecords.hpp"
#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex::mat::test {

using orvex::testing::nodeOf;
using orvex::testing::NodeSource;
using orvex::testing::NodeStamps;

// A node whose last value is `last` and whose newest chunk is empty.
template <class T>
std::shared_ptr<oxData<T>> nodeWithLastValue(const T& last) {
  auto node = std::make_shared<oxData<T>>(true);
  node->growBy(1);
  std::vector<T> one{last};
  node->appendSamples(one);
  node->growBy(1);
  return node;
}

inline const MATFlags& flagsOf(const MATElement& e) {
  return static_cast<const MATFlags&>(*e->children().at(0));
}
inline std::uint32_t classOf(const MATElement& e) { return flagsOf(e).arrayClass(); }
inline std::string dimsOf(const MATElement& e) {
  const auto& d = static_cast<const MATDimension&>(*e->children().at(1));
  return std::to_string(d.rows) + "x" + std::to_string(d.cols);
}

inline bool isEmptyElement(const MATElement& e) { return classOf(e) == mxUINT8_CLASS && dimsOf(e) == "0x0"; }

// Field `name` of entry `col` of a struct of one row.
inline MATElement field(const MATElement& e, const std::string& name, std::size_t col = 0) {
  auto s = std::dynamic_pointer_cast<MATStruct>(e);
  if (!s) ADD_FAILURE() << "no struct where field " << name << " is looked for";
  if (!s) return nullptr;
  const auto& names = s->fieldNames();
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) ADD_FAILURE() << "no field " << name;
  if (at == names.end()) return nullptr;
  return s->children().at(s->fieldOffset() + (at - names.begin()) + col * s->fieldCount());
}

inline std::vector<std::string> fieldsOf(const MATElement& e) {
  auto s = std::dynamic_pointer_cast<MATStruct>(e);
  return s ? s->fieldNames() : std::vector<std::string>{};
}

inline MATElement cellAt(const MATElement& e, std::size_t i) {
  auto c = std::dynamic_pointer_cast<MATCell>(e);
  if (!c) ADD_FAILURE() << "no cell";
  return c ? c->children().at(c->cellOffset() + i) : nullptr;
}

// The real values of an array of value type V.
template <class V>
std::vector<V> valuesOf(const MATElement& e) {
  auto a = std::dynamic_pointer_cast<MATArray<V>>(e);
  if (!a) ADD_FAILURE() << "no array of the value type asked for";
  return a ? a->realData() : std::vector<V>{};
}

}  // namespace orvex::mat::test

namespace orvex::mat::test {

// The value of a scalar that travels in the small form of its data tag.
template <class V>
std::uint32_t smallValueOf(const MATElement& e) {
  auto a = std::dynamic_pointer_cast<MATArray<V>>(e);
  if (!a) ADD_FAILURE() << "no small scalar of the value type asked for";
  return a ? a->realTag().smallData : 0;
}

}  // namespace orvex::mat::test

namespace orvex::mat::test {

namespace detail {

template <class V>
bool appendValues(const MATElement& e, const char* kind, std::ostringstream& out) {
  auto a = std::dynamic_pointer_cast<MATArray<V>>(e);
  if (!a) return false;
  out << kind << dimsOf(e);
  if (a->realTag().smallForm && a->realData().empty()) {
    out << " " << a->realTag().smallData;
    return true;
  }
  using Shown = std::conditional_t<std::is_floating_point_v<V>, double,
                                   std::conditional_t<std::is_signed_v<V>, long long, unsigned long long>>;
  // Imaginary parts as the array flags announce them to a reader.
  const bool complex = (flagsOf(e).flagsWord & kComplexFlag) != 0;
  for (std::size_t i = 0; i < a->realData().size(); ++i) {
    out << " " << static_cast<Shown>(a->realData()[i]);
    if (complex && i < a->imagData().size()) {
      out << (a->imagData()[i] < 0 ? "" : "+") << static_cast<Shown>(a->imagData()[i]) << "i";
    }
  }
  return true;
}

}  // namespace detail

// The class, shape and values of an element ("f64 1x2 0.5 0.25"): texts in
// quotes, the entries of a cell in braces, nested structs by their shape.
inline std::string valueSummary(const MATElement& e) {
  std::ostringstream line;
  line.precision(15);
  if (const auto text = std::dynamic_pointer_cast<MATString>(e)) {
    line << "char" << dimsOf(e) << " \"" << std::string(text->chars().begin(), text->chars().end()) << "\"";
  } else if (std::dynamic_pointer_cast<MATStruct>(e)) {
    line << "struct" << dimsOf(e);
  } else if (const auto cell = std::dynamic_pointer_cast<MATCell>(e)) {
    line << "cell" << dimsOf(e) << " {";
    for (std::size_t i = cell->cellOffset(); i < cell->children().size(); ++i) {
      line << (i == cell->cellOffset() ? "" : ", ") << valueSummary(cell->children()[i]);
    }
    line << "}";
  } else if (!(detail::appendValues<double>(e, "f64 ", line) ||
               detail::appendValues<float>(e, "f32 ", line) ||
               detail::appendValues<signed char>(e, "i8 ", line) ||
               detail::appendValues<unsigned char>(e, "u8 ", line) ||
               detail::appendValues<short>(e, "i16 ", line) ||
               detail::appendValues<unsigned short>(e, "u16 ", line) ||
               detail::appendValues<int>(e, "i32 ", line) ||
               detail::appendValues<unsigned int>(e, "u32 ", line) ||
               detail::appendValues<long long>(e, "i64 ", line) ||
               detail::appendValues<unsigned long long>(e, "u64 ", line))) {
    line << "other";
  }
  return line.str();
}

// One line per field of a struct of one entry, its name and value summary:
// a conversion's every field, class and value in one comparison.
inline std::vector<std::string> fieldSummary(const MATElement& e) {
  std::vector<std::string> out;
  for (const std::string& name : fieldsOf(e)) out.push_back(name + " " + valueSummary(field(e, name)));
  return out;
}

}  // namespace orvex::mat::test
