#pragma once
// Builds the element tree of the emitted elements, for the users of the
// element model: what the conversions give, made of the element classes
// that the reader makes too.

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_emitter.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::mat {

class MATTreeBuilder final : public MATEmitter {
 public:
  // The first element emitted at the top, complete once its end() came.
  const MATElement& result() const noexcept { return result_; }

  void matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
              const ValueSource* imag) override;
  void smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                   std::uint32_t value) override;
  void logicalScalar(bool value) override;
  void text(const std::string& text) override;
  void empty() override;
  void leaveEmpty() override;
  void beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) override;
  void beginCell(std::uint64_t rows, std::uint64_t cols) override;
  void end() override;

 private:
  struct Frame {
    MATElement element;
    bool isStruct = false;
    std::uint64_t next = 0;
  };
  // Puts the element into the next entry of the innermost struct or cell
  // (a struct's field takes the field's name), or makes it the result.
  void place(const MATElement& element);

  std::vector<Frame> open_;
  MATElement result_;
};

}  // namespace orvex::mat
