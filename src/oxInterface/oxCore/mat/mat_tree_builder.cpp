/*
 * Turns a sequence of emitter calls into a tree of elements. New elements go through place, which
 * finds the slot from a counter in the innermost open frame, so values have to be emitted in slot
 * order: the fields of one entry, then those of the next. Opening a struct or cell places it first
 * and then pushes a frame for it, and end pops that frame. Elements are created without a name,
 * and those that land in a struct are named by setField.
 */
#include "oxInterface/oxCore/mat/mat_tree_builder.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <memory>

namespace orvex::mat {

namespace {

// Has the source fill one vector in a single call, so the tree holds its own values and does not
// refer to the source.
template <class V>
std::vector<V> valuesOf(const ValueSource& source) {
  std::vector<V> values(source.count());
  source.fill(0, values.size(), values.data());
  return values;
}

// A null imag becomes an empty vector, which stands for a matrix without an imaginary part.
template <class V>
MATElement arrayOf(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
                   const ValueSource* imag) {
  return std::make_shared<MATArray<V>>("", rows, cols, cls, valuesOf<V>(real),
                                       imag != nullptr ? valuesOf<V>(*imag) : std::vector<V>());
}

}  // namespace

void MATTreeBuilder::place(const MATElement& element) {
  if (open_.empty()) {
    // The first element at the top is kept; later ones are dropped without an error.
    if (!result_) result_ = element;
    return;
  }
  Frame& frame = open_.back();
  const std::uint64_t position = frame.next++;
  if (frame.isStruct) {
    auto& s = static_cast<MATStruct&>(*frame.element);
    const std::uint64_t fields = s.fieldCount();
    // Has to come before the divisions by fields below.
    if (fields == 0) OX_THROW(OXException("MAT struct without fields holds no entries."));
    // In a struct with 3 columns and 2 fields, position 7 is entry 3, thus row 1, column 0, field
    // 1; setField turns this back into slot 7 after its offset.
    const std::uint64_t entry = position / fields;
    s.setField(entry / s.cols(), entry % s.cols(), position % fields, element);
  } else {
    auto& cell = static_cast<MATCell&>(*frame.element);
    // at() throws when more elements are emitted than the cell has slots.
    cell.children().at(cell.cellOffset() + position) = element;
  }
}

// cls selects the value type the source has to fill and is also handed to the array. Classes
// without a numeric value type, such as cell, struct and char, end in the throw.
void MATTreeBuilder::matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols,
                            const ValueSource& real, const ValueSource* imag) {
  switch (cls) {
    case mxDOUBLE_CLASS:
      return place(arrayOf<double>(cls, rows, cols, real, imag));
    case mxSINGLE_CLASS:
      return place(arrayOf<float>(cls, rows, cols, real, imag));
    case mxINT8_CLASS:
      return place(arrayOf<signed char>(cls, rows, cols, real, imag));
    case mxUINT8_CLASS:
      return place(arrayOf<unsigned char>(cls, rows, cols, real, imag));
    case mxINT16_CLASS:
      return place(arrayOf<short>(cls, rows, cols, real, imag));
    case mxUINT16_CLASS:
      return place(arrayOf<unsigned short>(cls, rows, cols, real, imag));
    case mxINT32_CLASS:
      return place(arrayOf<int>(cls, rows, cols, real, imag));
    case mxUINT32_CLASS:
      return place(arrayOf<unsigned int>(cls, rows, cols, real, imag));
    case mxINT64_CLASS:
      return place(arrayOf<long long>(cls, rows, cols, real, imag));
    case mxUINT64_CLASS:
      return place(arrayOf<unsigned long long>(cls, rows, cols, real, imag));
    default:
      OX_THROW(OXException("Not supported data type for matrix."));
  }
}

void MATTreeBuilder::smallScalar(std::uint32_t /*cls*/, std::uint32_t /*dataType*/, std::uint32_t width,
                                 std::uint32_t value) {
  switch (width) {
    case 1:
      return place(std::make_shared<MATArray<unsigned char>>("", static_cast<unsigned char>(value)));
    case 2:
      return place(std::make_shared<MATArray<unsigned short>>("", static_cast<unsigned short>(value)));
    // Any width other than 1 or 2 keeps all 32 bits of value.
    default:
      return place(std::make_shared<MATArray<unsigned int>>("", value));
  }
}

void MATTreeBuilder::logicalScalar(bool value) { place(std::make_shared<MATLogicArray<bool>>("", value)); }

void MATTreeBuilder::text(const std::string& text) { place(std::make_shared<MATString>("", text)); }

void MATTreeBuilder::empty() { place(std::make_shared<MATArray<unsigned char>>()); }

void MATTreeBuilder::leaveEmpty() {
  if (open_.empty()) {
    empty();
    return;
  }
  // The slot keeps what the container's constructor put there. The counter must still advance, or
  // the next value would land in this slot.
  ++open_.back().next;
}

void MATTreeBuilder::beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) {
  auto s = std::make_shared<MATStruct>("", rows, cols, names.toVector());
  // Placed before its frame is opened; in the other order place would put the struct into itself.
  // The frame shares the element, so values added later appear in the tree.
  place(s);
  open_.push_back(Frame{s, true, 0});
}

void MATTreeBuilder::beginCell(std::uint64_t rows, std::uint64_t cols) {
  auto cell = std::make_shared<MATCell>("", rows, cols);
  place(cell);
  open_.push_back(Frame{cell, false, 0});
}

void MATTreeBuilder::end() {
  // An end without an open frame is ignored. Slots that were not reached keep their initial
  // content.
  if (!open_.empty()) open_.pop_back();
}

}  // namespace orvex::mat
