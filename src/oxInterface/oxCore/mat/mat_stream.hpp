#pragma once
// The saver's road to the file, without an element tree: the conversions
// emit the file's elements twice. The size pass checks every count and
// dimension against its field in the file (so that a node map the file
// cannot hold fails before a byte is written) and keeps, in emission order,
// the byte counts of the structs and cells and which parts of the double
// matrices are stored as zero bytes. The writing pass then streams the
// elements with those counts, reading every value from the node data as it
// goes, in one forward pass. Nothing may change between the two passes.
//
// Both give what the element tree of the same calls gives after its size
// pass and serializeTop: the top element is written as by serializeTop,
// only the fields of the top struct (its top-level variables) keep their
// names, and every file byte is the same.

#include "oxInterface/oxCore/mat/mat_emitter.hpp"
#include "oxInterface/oxCore/mat/mat_file_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::mat {

// What the size pass hands to the writing pass.
using MATSizePlan = std::vector<std::uint64_t>;

// Frames and names, shared by both passes.
class MATStreamPass : public MATEmitter {
 protected:
  struct Frame {
    bool isStruct = false;
    FieldNames names{nullptr, 0};
    std::uint64_t entries = 0;  // children to come in all
    std::uint64_t next = 0;
    std::uint64_t planIndex = 0;
    std::uint64_t bytes = 0;  // size pass: the byte count so far
    bool written = false;     // writing pass: its tag and header are in the file
  };

  // Whether the element emitted next takes the empty name (nextName()).
  bool nextUnnamed() const noexcept { return open_.size() != 1; }
  // The name of the element emitted next: a field of the top struct takes
  // the field's name (its '.' as '_'); anything else the empty name, as an
  // entry left empty. The name lasts until the next call.
  std::string_view nextName() { return open_.size() == 1 ? topName() : std::string_view(); }
  // Its length, which a '_' for a '.' keeps.
  std::uint64_t nextNameLength() const { return open_.size() == 1 ? topName(nullptr).size() : 0; }
  // Counts the element emitted as an entry of the innermost frame. It runs
  // for every element of both passes, and so is in line.
  void countEntry() {
    if (open_.empty()) return;
    Frame& frame = open_.back();
    if (frame.next >= frame.entries) throwTooMany(frame);
    ++frame.next;
  }
  // Opens a frame; throws when the entries cannot be counted in 64 bits.
  Frame& open(bool isStruct, std::uint64_t rows, std::uint64_t cols, const FieldNames& names);
  // What the size pass keeps of a frame it closes.
  struct Closed {
    std::uint64_t planIndex = 0;
    std::uint64_t bytes = 0;
  };
  // Closes the innermost frame after checking that every entry came. A
  // frame is made in place and not copied out again: a short record opens
  // and closes two per pass.
  Closed close();

  std::vector<Frame> open_;
  [[noreturn]] static void throwTooMany(const Frame& frame);

 private:
  // The field name of the top struct that comes next, as it stands in the
  // table; with `converted`, as the file holds it, kept there.
  std::string_view topName(std::string* converted) const;
  std::string_view topName() { return topName(&topName_); }

  std::string topName_;
};

class MATSizePass final : public MATStreamPass {
 public:
  const MATSizePlan& plan() const noexcept { return plan_; }
  // The bytes the writing pass will stream for the elements sized.
  std::uint64_t streamedBytes() const noexcept { return streamed_; }

  void matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
              const ValueSource* imag) override;
  void smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                   std::uint32_t value) override;
  void wideScalar(std::uint32_t cls, std::uint64_t bits) override;
  void scalars(const Scalar* run, std::size_t count) override;
  void logicalScalar(bool value) override;
  void text(const std::string& text) override;
  void empty() override;
  void leaveEmpty() override;
  void beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) override;
  void beginCell(std::uint64_t rows, std::uint64_t cols) override;
  void end() override;

 private:
  bool allZero(const ValueSource& source);
  // Checks the element's byte count and adds the element to its parent.
  void finish(std::uint64_t byteCount);
  // Counts an unnamed element whose byte count needs no check and adds it
  // to its parent: countEntry and finish in one, for the small elements of
  // which a short record is made.
  void addUnnamed(std::uint64_t byteCount);

  MATSizePlan plan_;
  std::vector<double> scratch_;
  std::uint64_t streamed_ = 0;
  // The outermost struct is one the writing pass leaves out: its fields are
  // the file's variables.
  bool topLeftOut_ = false;
};

class MATElementHead;

class MATStreamWriter final : public MATStreamPass {
 public:
  MATStreamWriter(MATFileSink& sink, const MATSizePlan& plan) : sink_(sink), plan_(plan) {}

  void matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
              const ValueSource* imag) override;
  void smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                   std::uint32_t value) override;
  void wideScalar(std::uint32_t cls, std::uint64_t bits) override;
  void scalars(const Scalar* run, std::size_t count) override;
  void logicalScalar(bool value) override;
  void text(const std::string& text) override;
  void empty() override;
  void leaveEmpty() override;
  void beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) override;
  void beginCell(std::uint64_t rows, std::uint64_t cols) override;
  void end() override;
  // The size pass has reported already.
  bool reports() const noexcept override { return false; }
  bool readsValues() const noexcept override { return true; }

 private:
  std::uint64_t nextPlanEntry() {
    if (planAt_ >= plan_.size()) throwUnsized();
    return plan_[planAt_++];
  }
  [[noreturn]] static void throwUnsized();
  // The miMATRIX tag, the array flags, the dimensions and the name, into the
  // head; it leaves the head room for at least two more tags.
  void header(MATElementHead& head, std::uint64_t byteCount, std::uint32_t flags, std::uint64_t rows,
              std::uint64_t cols, std::string_view name);
  // A data part: its tag, `bytes` of values (or of zeros) and the padding.
  void part(MATElementHead& head, const ValueSource& source, std::uint32_t type, std::uint64_t bytes,
            std::size_t width, bool zeros);
  void emptyElement(std::string_view name);
  // A small scalar of the top struct, which takes its field's name; apart
  // from the unnamed ones, whose frame it would widen.
  [[gnu::noinline]] void namedSmallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                                          std::uint32_t value);

  MATFileSink& sink_;
  const MATSizePlan& plan_;
  std::size_t planAt_ = 0;
};

}  // namespace orvex::mat
