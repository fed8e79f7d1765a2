#pragma once
// Char arrays: a text as a 1 x length matrix of 16-bit character codes, one
// code per byte of the text (the text is not decoded).

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::mat {

class MATString : public MATBase {
 public:
  MATString(const std::string& name, const std::string& text);
  // For the reader; the flags read are replaced by char-class flags of its own.
  explicit MATString(const MATFlags& flags);

  std::uint64_t dataSize() const override { return charBytes_ + charPadding_ + 8; }
  void serialize(std::ostream& out) const override;
  // Reads dimensions, name and the character codes (16-bit codes, or one
  // code per byte when they are stored as 8-bit data).
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;
  void checkFileLimits() const override;

  const MATTag& charTag() const { return charTag_; }
  const std::vector<std::uint16_t>& chars() const { return chars_; }

 private:
  MATTag charTag_{miUINT16, 0, false, 0};
  std::vector<std::uint16_t> chars_;
  std::uint64_t charBytes_ = 0;
  std::uint64_t charPadding_ = 0;
};

}  // namespace orvex::mat
