#pragma once
// Cell arrays: a rows x cols matrix whose entries are whole elements, kept
// among the children behind flags, dimensions and name in column order.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <string>

namespace orvex::mat {

class MATCell : public MATBase {
 public:
  // Every entry starts as one shared empty element; callers replace the
  // child at cellOffset() + k.
  MATCell(const std::string& name, std::uint64_t rows, std::uint64_t cols);
  explicit MATCell(const MATFlags& flags);

  std::uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }
  std::uint64_t cellOffset() const { return cellOffset_; }

 private:
  std::uint64_t rows_ = 0;
  std::uint64_t cols_ = 0;
  std::uint64_t cellOffset_ = 0;
};

// Reads `count` nested elements into `children`; the input must hold them all.
// `what` names the container in the message when it does not.
void readNestedElements(std::istream& in, std::uint64_t count, std::vector<MATElement>& children,
                        const char* what);

}  // namespace orvex::mat
