#include "oxInterface/oxCore/mat/mat_stream.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace orvex::mat {

namespace {

// Bytes of the sub-elements and parts, tags included, as the size pass of
// the element tree counts them.
constexpr std::uint64_t nameBytes(std::uint64_t length) { return 8 + (length + 7) / 8 * 8; }
constexpr std::uint64_t headerBytes(std::uint64_t nameLength) { return 16 + 16 + nameBytes(nameLength); }
constexpr std::uint64_t partBytes(std::uint64_t bytes) { return 8 + (bytes + 7) / 8 * 8; }

// The field-name length of a struct: its longest field name and a NUL.
std::uint64_t fieldNameLength(const FieldNames& names) {
  if (names.block() != nullptr) return names.blockLength();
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

// The checks and look-ups that every element of both passes goes through,
// in line, with the shared ones called only for what they refuse: a short
// record is dozens of elements, and the calls cost more than the tests.
ClassStorage storageOf(std::uint32_t cls) {
  // clang-format off
  static constexpr ClassStorage kNumeric[] = {
      {0, miINT8},   {0, miINT8},   {0, miINT8},   {0, miINT8},    {1, miINT8},    {0, miINT8},
      {8, miDOUBLE}, {4, miSINGLE}, {1, miINT8},   {1, miUINT8},   {2, miINT16},   {2, miUINT16},
      {4, miINT32},  {4, miUINT32}, {8, miINT64},  {8, miUINT64}};
  // clang-format on
  if (cls < std::size(kNumeric) && kNumeric[cls].elementSize != 0) return kNumeric[cls];
  return classStorage(cls);
}

void checkCount(std::uint64_t count, const char* what) {
  if (count > std::numeric_limits<std::uint32_t>::max()) checkByteCount(count, what);
}

void checkShape(std::uint64_t rows, std::uint64_t cols) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (rows > kMax || cols > kMax) checkDimensions(rows, cols);
}

void checkValues(std::uint64_t rows, std::uint64_t cols, std::uint64_t realCount, std::uint64_t imagCount) {
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(rows, cols, &expected) || realCount != expected ||
      (imagCount != 0 && imagCount != expected)) {
    checkMatrixValues(rows, cols, realCount, imagCount);
  }
}

MatrixLayout matrixLayout(std::uint32_t cls, const ValueSource& real, const ValueSource* imag,
                          std::uint64_t compact) {
  const ClassStorage storage = storageOf(cls);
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

// Stores two words at `at` as one pair made in a register and returns where
// the next piece goes: words gathered in an array first are copied on in
// wider pieces, whose loads stall on the narrower stores.
char* putWords(char* at, std::uint32_t first, std::uint32_t second) noexcept {
  const std::uint64_t pair = first | std::uint64_t{second} << 32;
  std::memcpy(at, &pair, sizeof pair);
  return at + sizeof pair;
}

// The bytes of an unnamed 1 x 1 matrix, tag included: the head (tag, flags,
// dimensions and the empty name) and its data part.
constexpr std::size_t unnamedScalarBytes(std::size_t partBytes) { return 8 + 40 + partBytes; }

// The tag, flags, dimensions and empty name of an unnamed element of
// `byteCount` bytes after its tag.
char* putUnnamedHead(char* at, std::uint64_t byteCount, std::uint32_t flags, std::uint64_t rows,
                     std::uint64_t cols) noexcept {
  at = putWords(at, miMATRIX, static_cast<std::uint32_t>(byteCount));
  at = putWords(at, miUINT32, 8);
  at = putWords(at, flags, 0);
  at = putWords(at, miINT32, 8);
  at = putWords(at, static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
  return putWords(at, miINT8, 0);
}

// Makes an unnamed element of `bytes` (tag included, at most `Most`) in the
// sink's buffer, or on the stack when the buffer has no room for it: the
// elements of short records are mostly scalars and short rows, and made
// through a head of their own they cost several times their bytes.
template <std::size_t Most, class Make>
void putUnnamed(MATFileSink& sink, std::size_t bytes, Make&& make) {
  alignas(8) char spare[Most];
  char* const room = sink.room(Most);
  make(room != nullptr ? room : spare);
  if (room != nullptr) {
    sink.commit(bytes);
  } else {
    sink.write(spare, bytes);
  }
}

// An unnamed scalar: `PartBytes` is 8 for a value in a data tag's small
// form, 16 for a value of eight bytes behind its tag.
template <std::size_t PartBytes, class Make>
void putUnnamedScalar(MATFileSink& sink, std::uint32_t flags, Make&& makePart) {
  constexpr std::size_t kBytes = unnamedScalarBytes(PartBytes);
  putUnnamed<kBytes>(sink, kBytes, [&](char* at) { makePart(putUnnamedHead(at, kBytes - 8, flags, 1, 1)); });
}

// Whether a matrix is an unnamed short row of real numbers of a class other
// than double (whose zeros the size pass looks for), small enough for its
// values to be made in line: a record's channel settings are such rows.
bool isShortRow(bool unnamed, std::uint32_t cls, const ValueSource& real, const ValueSource* imag) {
  return unnamed && cls >= mxSINGLE_CLASS && cls <= mxUINT64_CLASS &&
         (imag == nullptr || imag->count() == 0) && real.count() <= kSmallPartBytes &&
         real.count() * storageOf(cls).elementSize <= kSmallPartBytes;
}

// The data part of a wide scalar, tag and value, as matrix() writes it: a
// double of zero (either sign) as one zero byte of miUINT8.
char* putWidePart(char* at, std::uint32_t cls, std::uint64_t bits) {
  std::uint32_t type = storageOf(cls).dataType;
  std::uint32_t bytes = 8;
  if (cls == mxDOUBLE_CLASS) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (value == 0.0) {
      type = miUINT8;
      bytes = 1;
      bits = 0;
    }
  }
  at = putWords(at, type, bytes);
  std::memcpy(at, &bits, sizeof bits);
  return at + sizeof bits;
}

// Zeros a whole number of words.
char* putZeroWords(char* at, std::size_t bytes) noexcept {
  constexpr std::uint64_t kZero = 0;
  for (std::size_t k = 0; k < bytes; k += 8) std::memcpy(at + k, &kZero, sizeof kZero);
  return at + bytes;
}

}  // namespace

// The leading bytes of one element, and its small parts, made in the sink's
// buffer itself where it has room (else on the stack and copied), so that
// the sink takes them as one piece: a short record is dozens of elements of
// a few tags each, and a call per tag cost more than the bytes. Pieces keep
// their offsets of 8 from the start of the file, so that values filled in
// here land at offsets of their width as in the buffer. The writers move a
// cursor of their own (at() and to()), which stays in a register: a cursor
// in the head is reloaded after every store, as the bytes might alias it.
// Pieces too large for the head go to the sink through pass*(), after what
// is gathered. Every writer finishes its head before it returns; one left by
// an exception drops its bytes with the file they were meant for.
class MATElementHead {
 public:
  static constexpr std::size_t kCapacity = 512;

  explicit MATElementHead(MATFileSink& sink) : sink_(sink) { place(); }
  MATElementHead(const MATElementHead&) = delete;
  MATElementHead& operator=(const MATElementHead&) = delete;
  bool fits(std::uint64_t bytes) const noexcept { return bytes <= kCapacity - used(); }
  // Hands over what is gathered unless `bytes` more fit.
  void makeRoom(std::uint64_t bytes) {
    if (!fits(bytes)) send();
  }
  char* at() const noexcept { return at_; }
  void to(char* end) noexcept { at_ = end; }
  void append(const void* data, std::size_t bytes) {
    if (bytes != 0) std::memcpy(at_, data, bytes);
    at_ += bytes;
  }
  void zeros(std::size_t bytes) {
    std::memset(at_, 0, bytes);
    at_ += bytes;
  }
  void pass(const void* data, std::size_t bytes) {
    send();
    sink_.write(data, bytes);
    place();
  }
  void passZeros(std::size_t bytes) {
    send();
    sink_.zeros(bytes);
    place();
  }
  void passValues(const ValueSource& source, std::size_t width) {
    send();
    sink_.values(source, width);
    place();
  }
  // Hands over what is gathered; the head goes on after it.
  void send() {
    finish();
    place();
  }
  // Hands over what is gathered, for good.
  void finish() {
    const std::size_t bytes = used();
    if (bytes == 0) return;
    if (base_ == spare_) {
      sink_.write(spare_, bytes);
    } else {
      sink_.commit(bytes);
    }
    at_ = base_;
  }

 private:
  std::size_t used() const noexcept { return static_cast<std::size_t>(at_ - base_); }
  void place() noexcept {
    base_ = sink_.room(kCapacity);
    if (base_ == nullptr) base_ = spare_;
    at_ = base_;
  }

  MATFileSink& sink_;
  char* base_ = nullptr;
  char* at_ = nullptr;
  alignas(8) char spare_[kCapacity];
};

std::string_view MATStreamPass::topName(std::string* converted) const {
  const Frame& top = open_.back();
  if (!top.isStruct || top.names.size() == 0) return std::string_view();
  const std::string_view field = top.names[static_cast<std::size_t>(top.next % top.names.size())];
  if (converted == nullptr || field.find('.') == std::string_view::npos) return field;
  *converted = matName(std::string(field));
  return *converted;
}

void MATStreamPass::throwTooMany(const Frame& frame) {
  OX_THROW(OXException("MAT " + std::string(frame.isStruct ? "struct" : "cell") + " of " +
                       std::to_string(frame.entries) + " entries is given more."));
}

MATStreamPass::Frame& MATStreamPass::open(bool isStruct, std::uint64_t rows, std::uint64_t cols,
                                          const FieldNames& names) {
  const std::uint64_t entries =
      isStruct ? checkedProduct(checkedProduct(rows, cols, "struct"), names.size(), "struct")
               : checkedProduct(rows, cols, "cell");
  Frame& frame = open_.emplace_back();
  frame.isStruct = isStruct;
  frame.names = names;
  frame.entries = entries;
  return frame;
}

MATStreamPass::Closed MATStreamPass::close() {
  if (open_.empty()) OX_THROW(OXException("MAT element ended that was never begun."));
  const Frame& frame = open_.back();
  if (frame.next != frame.entries) {
    OX_THROW(OXException("MAT " + std::string(frame.isStruct ? "struct" : "cell") + " ended after " +
                         std::to_string(frame.next) + " of " + std::to_string(frame.entries) + " entries."));
  }
  const Closed closed{frame.planIndex, frame.bytes};
  open_.pop_back();
  return closed;
}

// The size pass ---------------------------------------------------------------

void MATSizePass::finish(std::uint64_t byteCount) {
  checkCount(byteCount, "element");
  if (open_.empty()) {
    streamed_ += 8 + byteCount;
    return;
  }
  open_.back().bytes += 8 + byteCount;
  if (open_.size() == 1 && topLeftOut_) streamed_ += 8 + byteCount;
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
  if (isShortRow(nextUnnamed(), cls, real, imag)) {
    // As below, for what a short row can fail.
    countEntry();
    checkValues(rows, cols, real.count(), 0);
    checkShape(rows, cols);
    finish(headerBytes(0) + partBytes(real.count() * storageOf(cls).elementSize));
    return;
  }
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  storageOf(cls);
  checkValues(rows, cols, real.count(), imag != nullptr ? imag->count() : 0);
  std::uint64_t compact = 0;
  if (cls == mxDOUBLE_CLASS) {
    compact = (allZero(real) ? 1 : 0) | (imag == nullptr || allZero(*imag) ? 2 : 0);
    plan_.push_back(compact);
  }
  const MatrixLayout layout = matrixLayout(cls, real, imag, compact);
  checkCount(layout.realBytes, "matrix data part");
  checkCount(layout.imagBytes, "matrix data part");
  checkShape(rows, cols);
  checkCount(nameLength, "name");
  finish(layout.byteCount(nameLength));
}

void MATSizePass::addUnnamed(std::uint64_t byteCount) {
  if (open_.empty()) {
    streamed_ += 8 + byteCount;
    return;
  }
  Frame& frame = open_.back();
  if (frame.next >= frame.entries) throwTooMany(frame);
  ++frame.next;
  frame.bytes += 8 + byteCount;
  if (open_.size() == 1 && topLeftOut_) streamed_ += 8 + byteCount;
}

void MATSizePass::smallScalar(std::uint32_t /*cls*/, std::uint32_t /*dataType*/, std::uint32_t /*width*/,
                              std::uint32_t /*value*/) {
  if (nextUnnamed()) return addUnnamed(unnamedScalarBytes(8) - 8);
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  checkCount(nameLength, "name");
  finish(headerBytes(nameLength) + 8);
}

void MATSizePass::wideScalar(std::uint32_t cls, std::uint64_t bits) {
  // A named one takes the matrix's road, as in the writing pass.
  if (!nextUnnamed()) return MATEmitter::wideScalar(cls, bits);
  addUnnamed(unnamedScalarBytes(16) - 8);
}

void MATSizePass::scalars(const Scalar* run, std::size_t count) {
  // A run that is the top struct's fields, or that overflows its struct,
  // takes the scalars' own roads (which also say where it overflows).
  if (open_.size() < 2 || count > open_.back().entries - open_.back().next) {
    return MATEmitter::scalars(run, count);
  }
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += unnamedScalarBytes(run[i].wide ? 16 : 8);
  Frame& frame = open_.back();
  frame.next += count;
  frame.bytes += bytes;
}

void MATSizePass::logicalScalar(bool /*value*/) {
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  checkCount(nameLength, "name");
  finish(headerBytes(nameLength) + 8);
}

void MATSizePass::text(const std::string& text) {
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  const std::uint64_t charBytes = 2 * std::uint64_t{text.size()};
  checkCount(charBytes, "char array");
  checkShape(1, text.size());
  checkCount(nameLength, "name");
  finish(headerBytes(nameLength) + partBytes(charBytes));
}

void MATSizePass::empty() {
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  checkCount(nameLength, "name");
  finish(headerBytes(nameLength) + 8);
}

void MATSizePass::leaveEmpty() { addUnnamed(headerBytes(0) + 8); }

void MATSizePass::beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) {
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  // As the writing pass decides it.
  const bool top = open_.empty() && rows <= 1 && cols <= 1;
  Frame& frame = open(true, rows, cols, names);
  if (top) topLeftOut_ = true;
  checkShape(rows, cols);
  checkCount(nameLength, "name");
  const std::uint64_t length = fieldNameLength(names);
  checkCount(length, "field name length");
  const std::uint64_t fieldBytes = checkedProduct(names.size(), length, "field names");
  checkCount(fieldBytes, "field names");
  frame.bytes = headerBytes(nameLength) + 8 + partBytes(fieldBytes);
  frame.planIndex = plan_.size();
  plan_.push_back(0);
}

void MATSizePass::beginCell(std::uint64_t rows, std::uint64_t cols) {
  const std::uint64_t nameLength = nextNameLength();
  countEntry();
  Frame& frame = open(false, rows, cols, FieldNames(nullptr, 0));
  checkShape(rows, cols);
  checkCount(nameLength, "name");
  frame.bytes = headerBytes(nameLength);
  frame.planIndex = plan_.size();
  plan_.push_back(0);
}

void MATSizePass::end() {
  const Closed frame = close();
  plan_[static_cast<std::size_t>(frame.planIndex)] = frame.bytes;
  if (open_.empty() && topLeftOut_) {
    checkCount(frame.bytes, "element");
    topLeftOut_ = false;
    return;
  }
  finish(frame.bytes);
}

// The writing pass ------------------------------------------------------------

void MATStreamWriter::throwUnsized() {
  OX_THROW(OXException("MAT elements differ from those that were sized."));
}

void MATStreamWriter::header(MATElementHead& head, std::uint64_t byteCount, std::uint32_t flags,
                             std::uint64_t rows, std::uint64_t cols, std::string_view name) {
  constexpr std::uint64_t kTags = 16;
  head.makeRoom(48 + kTags);
  char* at = head.at();
  at = putWords(at, miMATRIX, static_cast<std::uint32_t>(byteCount));
  at = putWords(at, miUINT32, 8);
  at = putWords(at, flags, 0);
  at = putWords(at, miINT32, 8);
  at = putWords(at, static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
  at = putWords(at, miINT8, static_cast<std::uint32_t>(name.size()));
  head.to(at);
  if (name.empty()) return;
  const auto padding = static_cast<std::size_t>(paddingFor(name.size()));
  if (head.fits(name.size() + padding + kTags)) {
    head.append(name.data(), name.size());
    head.zeros(padding);
    return;
  }
  // A long name of a top-level variable goes to the sink itself.
  head.pass(name.data(), name.size());
  head.passZeros(padding);
}

void MATStreamWriter::part(MATElementHead& head, const ValueSource& source, std::uint32_t type,
                           std::uint64_t bytes, std::size_t width, bool zeros) {
  head.makeRoom(8);
  char* at = putWords(head.at(), type, static_cast<std::uint32_t>(bytes));
  head.to(at);
  const auto padding = static_cast<std::size_t>(paddingFor(bytes));
  const auto rounded = static_cast<std::size_t>(bytes) + padding;
  if (bytes <= kSmallPartBytes && head.fits(rounded)) {
    // The words are zeroed first and the values filled over them: the
    // padding is then no piece of its own.
    putZeroWords(at, rounded);
    if (!zeros) source.fill(0, source.count(), at);
    head.to(at + rounded);
    return;
  }
  if (zeros) {
    head.passZeros(static_cast<std::size_t>(bytes));
  } else {
    head.passValues(source, width);
  }
  head.passZeros(padding);
}

void MATStreamWriter::emptyElement(std::string_view name) {
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, mxUINT8_CLASS, 0, 0, name);
  head.to(putWords(head.at(), miUINT8, 0));
  head.finish();
}

void MATStreamWriter::matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols,
                             const ValueSource& real, const ValueSource* imag) {
  if (isShortRow(nextUnnamed(), cls, real, imag)) {
    countEntry();
    const ClassStorage storage = storageOf(cls);
    const auto bytes = static_cast<std::uint32_t>(real.count() * storage.elementSize);
    const std::uint64_t byteCount = headerBytes(0) + partBytes(bytes);
    putUnnamed<8 + headerBytes(0) + partBytes(kSmallPartBytes)>(
        sink_, static_cast<std::size_t>(8 + byteCount), [&](char* at) {
          at = putUnnamedHead(at, byteCount, cls & 0xFF, rows, cols);
          at = putWords(at, storage.dataType, bytes);
          // The values over zeroed words: the padding is no piece of its own.
          putZeroWords(at, static_cast<std::size_t>(roundUp8(bytes)));
          real.fill(0, real.count(), at);
        });
    return;
  }
  const std::string_view name = nextName();
  countEntry();
  const std::uint64_t compact = cls == mxDOUBLE_CLASS ? nextPlanEntry() : 0;
  const MatrixLayout layout = matrixLayout(cls, real, imag, compact);
  MATElementHead head(sink_);
  header(head, layout.byteCount(name.size()), layout.flags, rows, cols, name);
  const auto width = static_cast<std::size_t>(layout.width);
  part(head, real, layout.realType, layout.realBytes, width, (compact & 1) != 0);
  if (layout.complex) part(head, *imag, layout.imagType, layout.imagBytes, width, (compact & 2) != 0);
  head.finish();
}

void MATStreamWriter::smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                                  std::uint32_t value) {
  if (!nextUnnamed()) return namedSmallScalar(cls, dataType, width, value);
  countEntry();
  putUnnamedScalar<8>(sink_, cls, [&](char* at) { putWords(at, (width << 16) | dataType, value); });
}

void MATStreamWriter::namedSmallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                                       std::uint32_t value) {
  const std::string_view name = nextName();
  countEntry();
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, cls, 1, 1, name);
  head.to(putWords(head.at(), (width << 16) | dataType, value));
  head.finish();
}

void MATStreamWriter::wideScalar(std::uint32_t cls, std::uint64_t bits) {
  if (!nextUnnamed()) return MATEmitter::wideScalar(cls, bits);
  countEntry();
  putUnnamedScalar<16>(sink_, cls, [&](char* at) { putWidePart(at, cls, bits); });
}

void MATStreamWriter::scalars(const Scalar* run, std::size_t count) {
  // The runs are short: one that would take much of the buffer, or finds
  // too little room left in it, goes scalar by scalar.
  constexpr std::size_t kMostInOnePiece = 64;
  char* at = nullptr;
  if (open_.size() >= 2 && count <= kMostInOnePiece && count <= open_.back().entries - open_.back().next) {
    at = sink_.room(count * unnamedScalarBytes(16));
  }
  if (at == nullptr) return MATEmitter::scalars(run, count);
  open_.back().next += count;
  char* const start = at;
  for (std::size_t i = 0; i < count; ++i) {
    const Scalar& s = run[i];
    if (!s.wide) {
      at = putUnnamedHead(at, unnamedScalarBytes(8) - 8, s.cls, 1, 1);
      at = putWords(at, (s.width << 16) | s.dataType, static_cast<std::uint32_t>(s.bits));
      continue;
    }
    at = putWidePart(putUnnamedHead(at, unnamedScalarBytes(16) - 8, s.cls, 1, 1), s.cls, s.bits);
  }
  sink_.commit(static_cast<std::size_t>(at - start));
}

void MATStreamWriter::logicalScalar(bool value) {
  const std::string_view name = nextName();
  countEntry();
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + 8, kLogicalFlag | mxUINT8_CLASS, 1, 1, name);
  head.to(putWords(head.at(), 0x00010000u | miUINT8, value ? 1u : 0u));
  head.finish();
}

void MATStreamWriter::text(const std::string& text) {
  const std::string_view name = nextName();
  countEntry();
  const std::uint64_t charBytes = 2 * std::uint64_t{text.size()};
  MATElementHead head(sink_);
  header(head, headerBytes(name.size()) + partBytes(charBytes), mxCHAR_CLASS, 1, text.size(), name);
  // One 16-bit code per byte of the text; the text is not decoded.
  const auto codes = computedSource<std::uint16_t>(text.size(), [&](std::uint64_t k) {
    return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
  });
  part(head, codes, miUINT16, charBytes, 2, false);
  head.finish();
}

void MATStreamWriter::empty() {
  const std::string_view name = nextName();
  countEntry();
  emptyElement(name);
}

void MATStreamWriter::leaveEmpty() {
  countEntry();
  emptyElement(std::string_view());
}

void MATStreamWriter::beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) {
  const std::string_view name = nextName();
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
  char* at = head.at();
  at = putWords(at, 0x00040000u | miINT32, static_cast<std::uint32_t>(length));
  at = putWords(at, miINT8, static_cast<std::uint32_t>(fieldBytes));
  head.to(at);
  const auto padding = static_cast<std::size_t>(paddingFor(fieldBytes));
  if (names.block() != nullptr && head.fits(fieldBytes + padding)) {
    putZeroWords(at + fieldBytes - fieldBytes % 8, static_cast<std::size_t>(fieldBytes % 8 + padding));
    std::memcpy(at, names.block(), static_cast<std::size_t>(fieldBytes));
    head.to(at + fieldBytes + padding);
    head.finish();
    return;
  }
  if (head.fits(fieldBytes + padding)) {
    // The names over a zeroed block, as nearly every struct has them.
    putZeroWords(at, static_cast<std::size_t>(fieldBytes) + padding);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string_view field = names[i];
      std::memcpy(at + i * length, field.data(), field.size());
    }
    head.to(at + fieldBytes + padding);
    head.finish();
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view field = names[i];
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(field.size(), length));
    if (head.fits(length)) {
      head.append(field.data(), used);
      head.zeros(static_cast<std::size_t>(length - used));
    } else {
      head.pass(field.data(), used);
      head.passZeros(static_cast<std::size_t>(length - used));
    }
  }
  head.makeRoom(8);
  head.zeros(padding);
  head.finish();
}

void MATStreamWriter::beginCell(std::uint64_t rows, std::uint64_t cols) {
  const std::string_view name = nextName();
  countEntry();
  Frame& frame = open(false, rows, cols, FieldNames(nullptr, 0));
  frame.written = true;
  MATElementHead head(sink_);
  header(head, nextPlanEntry(), mxCELL_CLASS, rows, cols, name);
  head.finish();
}

void MATStreamWriter::end() { close(); }

}  // namespace orvex::mat
