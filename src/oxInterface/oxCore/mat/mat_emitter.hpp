#pragma once
// The elements of a MAT file as the node conversions give them: one call per
// element, in file order, parents around their children. The conversions
// are written once against this interface; what receives the calls decides
// whether an element tree is built (for the element model's own users) or
// the file is sized and streamed without holding the data (the saver).
//
// Names are not given: an element placed as the field of a struct takes the
// field's name, every other one the empty name.

#include "oxInterface/oxCore/mat/mat_types.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvex::mat {

// The values of one data part of a numeric matrix, in column order, handed
// out on request a run at a time, so that they need not be copied into a
// buffer of their own first.
class ValueSource {
 public:
  explicit ValueSource(std::uint64_t count) : count_(count) {}
  virtual ~ValueSource() = default;
  ValueSource(const ValueSource&) = delete;
  ValueSource& operator=(const ValueSource&) = delete;

  std::uint64_t count() const noexcept { return count_; }
  // Writes values [first, first + n) as values of the matrix's class.
  virtual void fill(std::uint64_t first, std::uint64_t n, void* out) const = 0;
  // The values when they lie in memory as written, else nullptr.
  virtual const void* contiguous() const noexcept { return nullptr; }

 private:
  std::uint64_t count_;
};

// Values that lie in memory already.
template <class V>
class ArraySource final : public ValueSource {
 public:
  ArraySource(const V* values, std::uint64_t count) : ValueSource(count), values_(values) {}
  explicit ArraySource(const std::vector<V>& values) : ArraySource(values.data(), values.size()) {}
  void fill(std::uint64_t first, std::uint64_t n, void* out) const override {
    if (n != 0) std::memcpy(out, values_ + first, n * sizeof(V));
  }
  const void* contiguous() const noexcept override { return values_; }

 private:
  const V* values_;
};

// Value k is make(k), converted to V.
template <class V, class Make>
class ComputedSource final : public ValueSource {
 public:
  ComputedSource(std::uint64_t count, Make make) : ValueSource(count), make_(std::move(make)) {}
  void fill(std::uint64_t first, std::uint64_t n, void* out) const override {
    V* to = static_cast<V*>(out);
    for (std::uint64_t k = 0; k < n; ++k) to[k] = static_cast<V>(make_(first + k));
  }

 private:
  Make make_;
};
template <class V, class Make>
ComputedSource<V, Make> computedSource(std::uint64_t count, Make make) {
  return ComputedSource<V, Make>(count, std::move(make));
}

// The field names of a struct, from a table or a vector, without a copy.
// The conversions' tables are of views: their lengths are known when they
// are compiled, and a short record's structs are written often enough that
// measuring every name twice per struct showed.
// The field names of a struct made into the bytes a file stores them as
// when the program is compiled: each name NUL-padded to `Length`, the
// longest name's length and a NUL. The structs that every record of a save
// writes (a chunk's header, a scope record) take them, so that neither pass
// measures and copies the names one by one per record.
template <std::size_t N, std::size_t Length>
struct FieldBlock {
  std::string_view names[N];
  char bytes[N * Length];

  constexpr explicit FieldBlock(const std::string_view (&from)[N]) : names{}, bytes{} {
    for (std::size_t i = 0; i < N; ++i) {
      names[i] = from[i];
      for (std::size_t k = 0; k < from[i].size(); ++k) bytes[i * Length + k] = from[i][k];
    }
  }
};
// The `Length` of a FieldBlock of the names.
template <std::size_t N>
constexpr std::size_t fieldBlockLength(const std::string_view (&names)[N]) {
  std::size_t longest = 0;
  for (const std::string_view name : names) longest = name.size() > longest ? name.size() : longest;
  return longest + 1;
}

class FieldNames {
 public:
  template <std::size_t N>
  FieldNames(const char* const (&names)[N]) : table_(names), count_(N) {}  // NOLINT: a table is a list
  template <std::size_t N>
  FieldNames(const std::string_view (&names)[N]) : views_(names), count_(N) {}  // NOLINT: a table is a list
  template <std::size_t N, std::size_t Length>
  FieldNames(const FieldBlock<N, Length>& block)  // NOLINT: a block is a list
      : views_(block.names), block_(block.bytes), blockLength_(Length), count_(N) {}
  FieldNames(const char* const* names, std::size_t count) : table_(names), count_(count) {}
  FieldNames(const std::vector<std::string>& names)  // NOLINT: a vector is a list
      : strings_(names.data()), count_(names.size()) {}

  std::size_t size() const noexcept { return count_; }
  // The names as the file stores them, size() * blockLength() bytes, when
  // given as a FieldBlock, else nullptr.
  const char* block() const noexcept { return block_; }
  std::size_t blockLength() const noexcept { return blockLength_; }
  std::string_view operator[](std::size_t i) const {
    if (views_ != nullptr) return views_[i];
    return strings_ != nullptr ? std::string_view(strings_[i]) : std::string_view(table_[i]);
  }
  std::vector<std::string> toVector() const {
    std::vector<std::string> names;
    names.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) names.emplace_back((*this)[i]);
    return names;
  }

 private:
  const char* const* table_ = nullptr;
  const std::string_view* views_ = nullptr;
  const std::string* strings_ = nullptr;
  const char* block_ = nullptr;
  std::size_t blockLength_ = 0;
  std::size_t count_ = 0;
};

// One scalar of a run (MATEmitter::scalars()): what smallScalar() or, when
// `wide`, wideScalar() is given for it.
struct Scalar {
  std::uint64_t bits = 0;  // the value, or a wide one's bits
  std::uint32_t cls = 0;
  std::uint32_t dataType = 0;
  std::uint32_t width = 0;
  bool wide = false;
};

class MATEmitter {
 public:
  virtual ~MATEmitter() = default;

  // A numeric matrix of the class, rows x cols: the real part and, when
  // `imag` is given and holds values, the imaginary one; both hold
  // rows x cols values of the class's width.
  virtual void matrix(std::uint32_t cls, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
                      const ValueSource* imag) = 0;
  // A 1 x 1 matrix of unsigned values of up to four bytes whose value
  // travels in the small form of its data tag.
  virtual void smallScalar(std::uint32_t cls, std::uint32_t dataType, std::uint32_t width,
                           std::uint32_t value) = 0;
  // A 1 x 1 matrix of a class of eight bytes (double, int64, uint64) whose
  // value's bits are `bits`: what matrix() makes of it, which is the
  // default. A save of short records writes several per record, and the
  // writer makes them without the matrix's generic road.
  virtual void wideScalar(std::uint32_t cls, std::uint64_t bits);
  // Scalars one after another, each as smallScalar() or wideScalar() makes
  // it, which is the default. A chunk's header and a scope record are
  // mostly such runs, written for every record of a save, and the stream
  // passes take a run of unnamed ones in one piece.
  virtual void scalars(const Scalar* run, std::size_t count);
  // A logical 1 x 1 matrix.
  virtual void logicalScalar(bool value) = 0;
  // A 1 x n char array of the text's bytes.
  virtual void text(const std::string& text) = 0;
  // The empty element (class uint8, 0 x 0) as a value of its own.
  virtual void empty() = 0;
  // An entry of a struct or cell that is left as it was made: the shared
  // empty element, which keeps the empty name wherever it stands.
  virtual void leaveEmpty() = 0;
  // A struct of rows x cols entries; the fields of every entry follow,
  // entry by entry in column order, then end().
  virtual void beginStruct(std::uint64_t rows, std::uint64_t cols, const FieldNames& names) = 0;
  // A cell of rows x cols entries; the entries follow, then end().
  virtual void beginCell(std::uint64_t rows, std::uint64_t cols) = 0;
  virtual void end() = 0;

  // Whether the conversions should log what they notice: an element is
  // emitted once per pass, and only one pass reports.
  virtual bool reports() const noexcept { return true; }
  // Whether the emitter reads every value it is given (the writing pass),
  // so that the conversions may ask for the next record's values ahead.
  virtual bool readsValues() const noexcept { return false; }
};

inline void MATEmitter::wideScalar(std::uint32_t cls, std::uint64_t bits) {
  const auto as = [&](auto value) {
    std::memcpy(&value, &bits, sizeof value);
    matrix(cls, 1, 1, ArraySource<decltype(value)>(&value, 1), nullptr);
  };
  if (cls == mxDOUBLE_CLASS) return as(0.0);
  if (cls == mxINT64_CLASS) return as(0LL);
  as(0ULL);
}

// A scalar of a run, as smallScalar() or, when wide, wideScalar() makes it.
inline void emitScalar(MATEmitter& e, const Scalar& s) {
  if (s.wide) {
    e.wideScalar(s.cls, s.bits);
  } else {
    e.smallScalar(s.cls, s.dataType, s.width, static_cast<std::uint32_t>(s.bits));
  }
}

inline void MATEmitter::scalars(const Scalar* run, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) emitScalar(*this, run[i]);
}

// Typed helpers over the emitter.
template <class V>
void emitMatrix(MATEmitter& e, std::uint64_t rows, std::uint64_t cols, const ValueSource& real) {
  e.matrix(MATTypeOf<V>::arrayClass, rows, cols, real, nullptr);
}
template <class V>
void emitComplexMatrix(MATEmitter& e, std::uint64_t rows, std::uint64_t cols, const ValueSource& real,
                       const ValueSource& imag) {
  e.matrix(MATTypeOf<V>::arrayClass, rows, cols, real, &imag);
}
template <class V>
void emitRow(MATEmitter& e, const V* values, std::uint64_t count) {
  emitMatrix<V>(e, 1, count, ArraySource<V>(values, count));
}
template <class V>
void emitRow(MATEmitter& e, const std::vector<V>& values) {
  emitRow(e, values.data(), values.size());
}
// Whether a value of type V is a scalar of a run: unsigned values of up to
// four bytes, and values of eight.
template <class V>
constexpr bool kRunScalar = (std::is_integral_v<V> && std::is_unsigned_v<V> && sizeof(V) <= 4) ||
                            sizeof(V) == 8;
// The scalar of a run that the value makes.
template <class V>
Scalar scalarOf(V value) {
  static_assert(kRunScalar<V>, "a run holds small unsigned scalars and scalars of eight bytes");
  Scalar s;
  s.cls = MATTypeOf<V>::arrayClass;
  if constexpr (sizeof(V) == 8) {
    std::memcpy(&s.bits, &value, sizeof s.bits);
    s.wide = true;
  } else {
    s.bits = value;
    s.dataType = MATTypeOf<V>::dataType;
    s.width = sizeof(V);
  }
  return s;
}
// A 1 x 1 matrix of the value: a scalar of a run where it is one, which
// the writer makes without the matrix's generic road.
template <class V>
void emitScalar(MATEmitter& e, V value) {
  if constexpr (kRunScalar<V>) {
    emitScalar(e, scalarOf(value));
  } else {
    emitMatrix<V>(e, 1, 1, ArraySource<V>(&value, 1));
  }
}
template <std::size_t N>
void emitScalars(MATEmitter& e, const Scalar (&run)[N]) {
  e.scalars(run, N);
}

}  // namespace orvex::mat
