#pragma once
// Nodes of any record type built chunk by chunk, and a look into the element
// trees that the conversions make of them.

#include "../NodeOfRecords.hpp"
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
#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
