#include "oxInterface/oxCore/mat/mat_stream.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace orvex::mat {

namespace {

// A multiple of 8, so that the buffer is written out at multiples of 8 from
// the start of the file: every value then lands at an offset of its width.
constexpr std::size_t kBufferBytes = std::size_t{256} << 10;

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

void put(char*& at, std::uint32_t word) {
  std::memcpy(at, &word, sizeof word);
  at += sizeof word;
}

}  // namespace

MATFileSink::MATFileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(kBufferBytes) {}

void MATFileSink::writeOut(const char* data, std::size_t bytes) {
  while (bytes != 0) {
    const ssize_t done = ::write(fd_, data, bytes);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      const int code = done < 0 ? errno : ENOSPC;
      OX_THROW(OXIOException("Could not write MAT file " + path_ + ": " + std::strerror(code) + "."));
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
  }
}

void MATFileSink::write(const void* data, std::size_t bytes) {
  const char* from = static_cast<const char*>(data);
  written_ += bytes;
  while (bytes != 0) {
    if (used_ == 0 && bytes >= buffer_.size()) {
      // Whole buffers' worth go out directly, keeping the flushes at
      // multiples of the buffer from the start of the file.
      const std::size_t direct = bytes - bytes % buffer_.size();
      writeOut(from, direct);
      from += direct;
      bytes -= direct;
      continue;
    }
    const std::size_t step = std::min(bytes, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, from, step);
    used_ += step;
    from += step;
    bytes -= step;
    if (used_ == buffer_.size()) flush();
  }
}

void MATFileSink::zeros(std::size_t bytes) {
  written_ += bytes;
  while (bytes != 0) {
    const std::size_t step = std::min(bytes, buffer_.size() - used_);
    std::memset(buffer_.data() + used_, 0, step);
    used_ += step;
    bytes -= step;
    if (used_ == buffer_.size()) flush();
  }
}

void MATFileSink::values(const ValueSource& source, std::size_t width) {
  if (const void* data = source.contiguous()) {
    write(data, static_cast<std::size_t>(source.count() * width));
    return;
  }
  std::uint64_t done = 0;
  while (done < source.count()) {
    // Values start at offsets of their width and the buffer's room is a
    // multiple of it: they are filled in place.
    const std::uint64_t room = (buffer_.size() - used_) / width;
    const std::uint64_t n = std::min<std::uint64_t>(room, source.count() - done);
    if (n == 0) OX_THROW(OXException("MAT values of " + std::to_string(width) + " bytes at an odd offset."));
    source.fill(done, n, buffer_.data() + used_);
    used_ += static_cast<std::size_t>(n * width);
    written_ += n * width;
    done += n;
    if (used_ == buffer_.size()) flush();
  }
}

void MATFileSink::flush() {
  if (used_ == 0) return;
  writeOut(buffer_.data(), used_);
  used_ = 0;
}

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

void MATStreamWriter::header(std::uint64_t byteCount, std::uint32_t flags, std::uint64_t rows,
                             std::uint64_t cols, const std::string& name) {
  char bytes[48];
  char* at = bytes;
  for (const std::uint64_t word :
       {std::uint64_t{miMATRIX}, byteCount, std::uint64_t{miUINT32}, std::uint64_t{8}, std::uint64_t{flags},
        std::uint64_t{0}, std::uint64_t{miINT32}, std::uint64_t{8}, rows, cols, std::uint64_t{miINT8},
        std::uint64_t{name.size()}})
    put(at, static_cast<std::uint32_t>(word));
  sink_.write(bytes, sizeof bytes);
  sink_.write(name.data(), name.size());
  sink_.zeros(static_cast<std::size_t>(paddingFor(name.size())));
}

void MATStreamWriter::emptyElement(const std::string& name) {
  header(headerBytes(name.size()) + 8, mxUINT8_CLASS, 0, 0, name);
  sink_.word(miUINT8);
  sink_.word(0);
}

void MATStreamWriter::matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols,
                             const ValueSource& real, const ValueSource* imag) {
  const std::string name = nextName(false);
  countEntry();
  const std::uint64_t compact = cls == mxDOUBLE_CLASS ? nextPlanEntry() : 0;
  const MatrixLayout layout = matrixLayout(cls, real, imag, compact);
  header(layout.byteCount(name.size()), layout.flags, rows, cols, name);
  auto part = [&](const ValueSource& source, std::uint32_t type, std::uint64_t bytes, bool zeros) {
    sink_.word(type);
    sink_.word(static_cast<std::uint32_t>(bytes));
    if (zeros) {
      sink_.zeros(static_cast<std::size_t>(bytes));
    } else {
      sink_.values(source, static_cast<std::size_t>(layout.width));
    }
    sink_.zeros(static_cast<std::size_t>(paddingFor(bytes)));
  };
  part(real, layout.realType, layout.realBytes, (compact & 1) != 0);
  if (layout.complex) part(*imag, layout.imagType, layout.imagBytes, (compact & 2) != 0);
}

void MATStreamWriter::smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                                  std::uint32_t value) {
  const std::string name = nextName(false);
  countEntry();
  header(headerBytes(name.size()) + 8, cls, 1, 1, name);
  sink_.word((width << 16) | dataType);
  sink_.word(value);
}

void MATStreamWriter::logicalScalar(bool value) {
  const std::string name = nextName(false);
  countEntry();
  header(headerBytes(name.size()) + 8, kLogicalFlag | mxUINT8_CLASS, 1, 1, name);
  sink_.word(0x00010000u | miUINT8);
  sink_.word(value ? 1 : 0);
}

void MATStreamWriter::text(const std::string& text) {
  const std::string name = nextName(false);
  countEntry();
  const std::uint64_t charBytes = 2 * std::uint64_t{text.size()};
  header(headerBytes(name.size()) + partBytes(charBytes), mxCHAR_CLASS, 1, text.size(), name);
  sink_.word(miUINT16);
  sink_.word(static_cast<std::uint32_t>(charBytes));
  // One 16-bit code per byte of the text; the text is not decoded.
  const auto codes = computedSource<std::uint16_t>(text.size(), [&](std::uint64_t k) {
    return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
  });
  sink_.values(codes, 2);
  sink_.zeros(static_cast<std::size_t>(paddingFor(charBytes)));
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
  header(byteCount, mxSTRUCT_CLASS, rows, cols, name);
  const std::uint64_t length = fieldNameLength(names);
  const std::uint64_t fieldBytes = names.size() * length;
  sink_.word(0x00040000u | miINT32);
  sink_.word(static_cast<std::uint32_t>(length));
  sink_.word(miINT8);
  sink_.word(static_cast<std::uint32_t>(fieldBytes));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view field = names[i];
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(field.size(), length));
    sink_.write(field.data(), used);
    sink_.zeros(static_cast<std::size_t>(length - used));
  }
  sink_.zeros(static_cast<std::size_t>(paddingFor(fieldBytes)));
}

void MATStreamWriter::beginCell(std::uint64_t rows, std::uint64_t cols) {
  const std::string name = nextName(false);
  countEntry();
  Frame& frame = open(false, rows, cols, FieldNames(nullptr, 0));
  frame.written = true;
  header(nextPlanEntry(), mxCELL_CLASS, rows, cols, name);
}

void MATStreamWriter::end() { close(); }

}  // namespace orvex::mat
