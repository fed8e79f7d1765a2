#include "oxInterface/oxCore/mat/mat_stream.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstring>

namespace orvex::mat {

namespace {

// Bytes of the sub-elements and parts, tags included, as the size pass of
// the element tree counts them.
std::uint64_t nameBytes(std::uint64_t length) { return 8 + roundUp8(length); }
std::uint64_t headerBytes(std::uint64_t nameLength) { return 16 + 16 + nameBytes(nameLength); }
std::uint64_t partBytes(std::uint64_t bytes) { return 8 + roundUp8(bytes); }

// The field-name length of a struct: its longest field name and a NUL.
std::uint64_t fieldNameLength(const FieldNames& names) {
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < names.size(); ++i) longest = std::max<std::uint64_t>(longest, names[i].size());
  return longest + 1;
}

// Where a numeric matrix keeps its parts. All-zero parts of double matrices
// are stored as that many zero bytes of miUINT8 (`compact`: bit 0 the real
// part, bit 1 the imaginary one).
struct MatrixLayout {
  std::uint32_t flags = 0;
  bool complex = false;
  std::uint32_t realType = 0;
  std::uint32_t imagType = 0;
  std::uint64_t width = 0;
  std::uint64_t realBytes = 0;
  std::uint64_t imagBytes = 0;

  std::uint64_t byteCount(std::uint64_t nameLength) const {
    return headerBytes(nameLength) + partBytes(realBytes) + (complex ? partBytes(imagBytes) : 0);
  }
};

MatrixLayout matrixLayout(std::uint32_t cls, const ValueSource& real, const ValueSource* imag,
                          std::uint64_t compact) {
  const ClassStorage storage = classStorage(cls);
  MatrixLayout layout;
  const std::uint64_t imagCount = imag != nullptr ? imag->count() : 0;
  layout.complex = imagCount != 0;
  layout.flags = (cls & 0xFF) | (layout.complex ? kComplexFlag : 0);
  layout.width = storage.elementSize;
  layout.realType = (compact & 1) != 0 ? miUINT8 : storage.dataType;
  layout.imagType = (compact & 2) != 0 ? miUINT8 : storage.dataType;
  layout.realBytes =
      (compact & 1) != 0 ? real.count() : checkedProduct(real.count(), layout.width, "matrix data part");
  layout.imagBytes =
      (compact & 2) != 0 ? imagCount : checkedProduct(imagCount, layout.width, "matrix data part");
  return layout;
}

// Parts of up to this many bytes travel inside their element's head.
constexpr std::uint64_t kSmallPartBytes = 64;

}  // namespace

// The leading bytes of one element, and its small parts, gathered on the
// stack so that the sink takes them as one piece: a short record is dozens
// of elements of a few tags each, and a call per tag cost more than the
// bytes. Pieces keep their offsets of 8 from the start of the file, so that
// values filled in here land at offsets of their width as in the buffer.
// Every writer sends its head before it returns; one left by an exception
// drops its bytes with the file they were meant for.
class MATElementHead {
 public:
  static constexpr std::size_t kCapacity = 512;

  explicit MATElementHead(MATFileSink& sink) : sink_(sink) {}
  MATElementHead(const MATElementHead&) = delete;
  MATElementHead& operator=(const MATElementHead&) = delete;
  bool fits(std::uint64_t bytes) const noexcept { return bytes <= kCapacity - used_; }
  // Hands over what is gathered unless `bytes` more fit.
  void makeRoom(std::uint64_t bytes) {
    if (!fits(bytes)) send();
  }
  // Words come in pairs, made in a register and stored at once: words
  // gathered in an array on the stack first are copied on in wider pieces,
  // whose loads stall on the narrower stores.
  void words(std::uint32_t first, std::uint32_t second) {
    const std::uint64_t pair = first | std::uint64_t{second} << 32;
    std::memcpy(bytes_ + used_, &pair, sizeof pair);
    used_ += sizeof pair;
  }
  void append(const void* data, std::size_t bytes) {
    if (bytes != 0) std::memcpy(bytes_ + used_, data, bytes);
    used_ += bytes;
  }
  void zeros(std::size_t bytes) {
    std::memset(bytes_ + used_, 0, bytes);
    used_ += bytes;
  }
  // `bytes` of values filled in at the end.
  void fill(const ValueSource& source, std::size_t bytes) {
    source.fill(0, source.count(), bytes_ + used_);
    used_ += bytes;
  }
  void send() {
    if (used_ == 0) return;
    sink_.write(bytes_, used_);
    used_ = 0;
  }

 private:
  MATFileSink& sink_;
  std::size_t used_ = 0;
  alignas(8) char bytes_[kCapacity];
};

std::string MATStreamPass::nextName(bool leftEmpty) const {
  if (leftEmpty || open_.size() != 1 || !open_.back().isStruct) return std::string();
  const Frame& top = open_.back();
  if (top.names.size() == 0) return std::string();
  return matName(std::string(top.names[static_cast<std::size_t>(top.next % top.names.size())]));
}

void MATStreamPass::countEntry() {
  if (open_.empty()) return;
  Frame& frame = open_.back();
  if (frame.next >= frame.entries) {
    OX_THROW(OXException("MAT " + std::string(frame.isStruct ? "struct" : "cell") + " of " +
                         std::to_string(frame.entries) + " entries is given more."));
  }
  ++frame.next;
}

MATStreamPass::Frame& MATStreamPass::open(bool isStruct, std::uint64_t rows, std::uint64_t cols,
                                          const FieldNames& names) {
  Frame frame;
  frame.isStruct = isStruct;
  frame.names = names;
  frame.entries = isStruct ? checkedProduct(checkedProduct(rows, cols, "struct"), names.size(), "struct")
                           : checkedProduct(rows, cols, "cell");
  open_.push_back(frame);
  return open_.back();
}

MATStreamPass::Frame MATStreamPass::close() {
  if (open_.empty()) OX_THROW(OXException("MAT element ended that was never begun."));
  const Frame frame = open_.back();
  if (frame.next != frame.entries) {
    OX_THROW(OXException("MAT " + std::string(frame.isStruct ? "struct" : "cell") + " ended after " +
                         std::to_string(frame.next) + " of " + std::to_string(frame.entries) + " entries."));
  }
  open_.pop_back();
  return frame;
}

// The size pass ---------------------------------------------------------------

void MATSizePass::finish(std::uint64_t byteCount) {
  checkByteCount(byteCount, "element");
  if (!open_.empty()) open_.back().bytes += 8 + byteCount;
}

bool MATSizePass::allZero(const ValueSource& source) {
  if (const void* data = source.contiguous()) {
    const auto* values = static_cast<const double*>(data);
    return std::all_of(values, values + source.count(), [](double v) { return v == 0.0; });
  }
  constexpr std::uint64_t kRun = 4096;
  scratch_.resize(kRun);
  for (std::uint64_t done = 0; done < source.count(); done += kRun) {
    const std::uint64_t n = std::min(kRun, source.count() - done);
    source.fill(done, n, scratch_.data());
    if (!std::all_of(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n),
                     [](double v) { return v == 0.0; }))
      return false;
  }
  return true;
}

void MATSizePass::matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
                         const ValueSource* imag) {
  const std::string name = nextName(false);
  countEntry();
  classStorage(cls);
  checkMatrixValues(rows, cols, real.count(), imag != nullptr ? imag->count() : 0);
  std::uint64_t compact = 0;
  if (cls == mxDOUBLE_CLASS) {
    compact = (allZero(real) ? 1 : 0) | (imag == nullptr || allZero(*imag) ? 2 : 0);
    plan_.push_back(compact);
  }
  const MatrixLayout layout = matrixLayout(cls, real, imag, compact);
  checkByteCount(layout.realBytes, "matrix data part");
  checkByteCount(layout.imagBytes, "matrix data part");
  checkDimensions(rows, cols);
  checkByteCount(name.size(), "name");
  finish(layout.byteCount(name.size()));
}

void MATSizePass::smallScalar(std::uint32_t /*cls*/, std::uint32_t /*dataType*/, std::uint32_t /*width*/,
                              std::uint32_t /*value*/) {
  const std::string name = nextName(false);
  countEntry();
  checkByteCount(name.size(), "name");
  finish(headerBytes(name.size()) + 8);
}

void MATSizePass::logicalScalar(bool /*value*/) {
  const std::string name = nextName(false);
  countEntry();
  checkByteCount(name.size(), "name");
  finish(headerBytes(name.size()) + 8);
}

void MATSizePass::text(const std::string& text) {
  const std::string name = nextName(false);
  countEntry();
  const std::uint64_t charBytes = 2 * std::uint64_t{text.size()};
  checkByteCount(charBytes, "char array");
  checkDimensions(1, text.size());
  checkByteCount(name.size(), "name");
  finish(headerBytes(name.size()) + partBytes(charBytes));
}

void MATSizePass::empty() {
  const std::string name = nextName(false);
  countEntry();
  checkByteCount(name.size(), "name");
  finish(headerBytes(name.size()) + 8);
}

void MATSizePass::leaveEmpty() {
  countEntry();
  finish(headerBytes(0) + 8);
}

void MATSizePass::beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) {
  const std::string name = nextName(false);
  countEntry();
  Frame& frame = open(true, rows, cols, names);
  checkDimensions(rows, cols);
  checkByteCount(name.size(), "name");
  const std::uint64_t length = fieldNameLength(names);
  checkByteCount(length, "field name length");
  const std::uint64_t fieldBytes = checkedProduct(names.size(), length, "field names");
  checkByteCount(fieldBytes, "field names");
  frame.bytes = headerBytes(name.size()) + 8 + partBytes(fieldBytes);
  frame.planIndex = plan_.size();
  plan_.push_back(0);
}

void MATSizePass::beginCell(std::uint64_t rows, std::uint64_t cols) {
  const std::string name = nextName(false);
  countEntry();
  Frame& frame = open(false, rows, cols, FieldNames(nullptr, 0));
  checkDimensions(rows, cols);
  checkByteCount(name.size(), "name");
  frame.bytes = headerBytes(name.size());
  frame.planIndex = plan_.size();
  plan_.push_back(0);
}

void MATSizePass::end() {
  const Frame frame = close();
  plan_[static_cast<std::size_t>(frame.planIndex)] = frame.bytes;
  finish(frame.bytes);
}

// The writing pass ------------------------------------------------------------

std::uint64_t MATStreamWriter::nextPlanEntry() {
  if (planAt_ >= plan_.size()) OX_THROW(OXException("MAT elements differ from those that were sized."));
  return plan_[planAt_++];
}

void MATStreamWriter::header(MATElementHead& head, std::uint64_t byteCount, std::uint32_t flags,
                             std::uint64_t rows, std::uint64_t cols, const std::string& name) {
  constexpr std::uint64_t kTags = 16;
  head.makeRoom(48 + kTags);
  head.words(miMATRIX, static_cast<std::uint32_t>(byteCount));
  head.words(miUINT32, 8);
  head.words(flags, 0);
  head.words(miINT32, 8);
  head.words(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
  head.words(miINT8, static_cast<std::uint32_t>(name.size()));
  const auto padding = static_cast<std::size_t>(paddingFor(name.size()));
  if (head.fits(name.size() + padding + kTags)) {
    head.append(name.data(), name.size());
    head.zeros(padding);
    return;
  }
  // A long name of a top-level variable goes to the sink itself.
  head.send();
  sink_.write(name.data(), name.size());
  sink_.zeros(padding);
}

void MATStreamWriter::part(MATElementHead& head, const ValueSource& source, std::uint32_t type,
                           std::uint64_t bytes, std::size_t width, bool zeros) {
  head.makeRoom(8);
  head.words(type, static_cast<std::uint32_t>(bytes));
  const auto padding = static_cast<std::size_t>(paddingFor(bytes));
  if (bytes <= kSmallPartBytes && head.fits(bytes + padding)) {
    if (zeros) {
      head.zeros(static_cast<std::size_t>(bytes));
    } else {
      head.fill(source, static_cast<std::size_t>(bytes));
    }
    head.zeros(padding);
    return;
  }
  head.send();
  if (zeros) {
    sink_.zeros(static_cast<std::size_t>(bytes));
  } else {
    sink_.values(source, width);
  }
  sink_.zeros(padding);
}

void MATStreamWriter::emptyElement(const std::string& name) {
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, mxUINT8_CLASS, 0, 0, name);
  head.words(miUINT8, 0);
  head.send();
}

void MATStreamWriter::matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols,
                             const ValueSource& real, const ValueSource* imag) {
  const std::string name = nextName(false);
  countEntry();
  const std::uint64_t compact = cls == mxDOUBLE_CLASS ? nextPlanEntry() : 0;
  const MatrixLayout layout = matrixLayout(cls, real, imag, compact);
  MATElementHead head(sink_);
  header(head, layout.byteCount(name.size()), layout.flags, rows, cols, name);
  const auto width = static_cast<std::size_t>(layout.width);
  part(head, real, layout.realType, layout.realBytes, width, (compact & 1) != 0);
  if (layout.complex) part(head, *imag, layout.imagType, layout.imagBytes, width, (compact & 2) != 0);
  head.send();
}

void MATStreamWriter::smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                                  std::uint32_t value) {
  const std::string name = nextName(false);
  countEntry();
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, cls, 1, 1, name);
  head.words((width << 16) | dataType, value);
  head.send();
}

void MATStreamWriter::logicalScalar(bool value) {
  const std::string name = nextName(false);
  countEntry();
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, kLogicalFlag | mxUINT8_CLASS, 1, 1, name);
  head.words(0x00010000u | miUINT8, value ? 1u : 0u);
  head.send();
}

void MATStreamWriter::text(const std::string& text) {
  const std::string name = nextName(false);
  countEntry();
  const std::uint64_t charBytes = 2 * std::uint64_t{text.size()};
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + partBytes(charBytes), mxCHAR_CLASS, 1, text.size(), name);
  // One 16-bit code per byte of the text; the text is not decoded.
  const auto codes = computedSource<std::uint16_t>(text.size(), [&](std::uint64_t k) {
    return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
  });
  part(head, codes, miUINT16, charBytes, 2, false);
  head.send();
}

void MATStreamWriter::empty() {
  const std::string name = nextName(false);
  countEntry();
  emptyElement(name);
}

void MATStreamWriter::leaveEmpty() {
  countEntry();
  emptyElement(std::string());
}

void MATStreamWriter::beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) {
  const std::string name = nextName(false);
  countEntry();
  // A struct of one entry at the top is not written itself: its fields are
  // the file's variables.
  const bool top = open_.empty() && rows <= 1 && cols <= 1;
  Frame& frame = open(true, rows, cols, names);
  const std::uint64_t byteCount = nextPlanEntry();
  if (top) return;
  frame.written = true;
  MATElementHead head(sink_);
  header(head, byteCount, mxSTRUCT_CLASS, rows, cols, name);
  const std::uint64_t length = fieldNameLength(names);
  const std::uint64_t fieldBytes = names.size() * length;
  head.words(0x00040000u | miINT32, static_cast<std::uint32_t>(length));
  head.words(miINT8, static_cast<std::uint32_t>(fieldBytes));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view field = names[i];
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(field.size(), length));
    if (head.fits(length)) {
      head.append(field.data(), used);
      head.zeros(static_cast<std::size_t>(length - used));
    } else {
      head.send();
      sink_.write(field.data(), used);
      sink_.zeros(static_cast<std::size_t>(length - used));
    }
  }
  head.makeRoom(8);
  head.zeros(static_cast<std::size_t>(paddingFor(fieldBytes)));
  head.send();
}

void MATStreamWriter::beginCell(std::uint64_t rows, std::uint64_t cols) {
  const std::string name = nextName(false);
  countEntry();
  Frame& frame = open(false, rows, cols, FieldNames(nullptr, 0));
  frame.written = true;
  MATElementHead head(sink_);
  header(head, nextPlanEntry(), mxCELL_CLASS, rows, cols, name);
  head.send();
}

void MATStreamWriter::end() { close(); }

}  // namespace orvex::mat
