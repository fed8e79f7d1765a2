/*
 * Builds, writes and reads cell arrays as a list of children: flags, dimensions, name, then one
 * element per entry. Writing walks that list, so its order is the order in the file. Reading
 * starts behind the flags and hands the entries to readNestedElements().
 */
#include "oxInterface/oxCore/mat/mat_cell.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "oxInterface/oxCore/mat/mat_reader.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::mat {

using logging::Severity;

MATCell::MATCell(const std::string& name, std::uint64_t rows, std::uint64_t cols)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), rows_(rows), cols_(cols) {
  children_.push_back(std::make_shared<MATFlags>(mxCELL_CLASS));
  children_.push_back(std::make_shared<MATDimension>(rows, cols));
  children_.push_back(std::make_shared<MATName>(name));
  cellOffset_ = children_.size();
  // In a 2 x 3 cell, row 1 of column 2, counted from zero, is child 3 + 2 * 2 + 1 = 8. Changing
  // the shared fill in place would change every entry that still holds it.
  children_.resize(cellOffset_ + checkedProduct(rows, cols, "cell"), makeEmptyElement());
}

MATCell::MATCell(const MATFlags& flags) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  children_.push_back(std::make_shared<MATFlags>(flags));
  cellOffset_ = children_.size();
}

void MATCell::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  for (const auto& child : children_) child->serialize(out);
}

void MATCell::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATCell.";
  // The flags are already child 0, stored by the constructor that takes them.
  const MATDimension& dimensions = readDimensionsAndName(in, children_);
  cellOffset_ = children_.size();
  readNestedElements(in, checkedProduct(dimensions.rows, dimensions.cols, "cell"), children_, "a cell");
}

void MATCell::updateName(const std::string& name) { renameThirdChild(children_, name); }

void readNestedElements(std::istream& in, std::uint64_t count, std::vector<MATElement>& children,
                        const char* what) {
  // Every element takes at least its 8-byte tag: a count the input cannot
  // hold fails before the loop starts.
  const std::string entries = std::string(what) + " of " + std::to_string(count) + " entries";
  requireBytes(in, checkedProduct(count, 8, entries), entries);
  for (std::uint64_t i = 0; i < count; ++i) {
    // An entry may be longer than its tag, so the input can still run out midway.
    if (atEnd(in)) {
      OX_THROW(OXException("MAT input ends inside " + std::string(what) + ": " + std::to_string(i) + " of " +
                           std::to_string(count) + " entries read."));
    }
    children.push_back(readElement(in));
  }
}

}  // namespace orvex::mat
