/*
 * Turns a MAT byte stream into elements. readElement reads one tag and picks the way on: a
 * compressed element is inflated and its contents go through readElement again, a matrix element
 * is made from its flags and reads itself, and a numeric type gets a MATNumeric that is filled
 * from the tag already read. Two thread-local values, kept by guard objects, limit the recursion
 * across these calls. Failures are thrown as exceptions, and the guards restore their state on the
 * way out.
 */
#include "oxInterface/oxCore/mat/mat_reader.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "oxInterface/oxCore/mat/mat_numeric.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <zlib.h>

#include <array>
#include <sstream>

namespace orvex::mat {

using logging::Severity;

namespace {

// Nesting of the elements being read on this thread, and whether they lie
// inside a compressed element (which may not hold another one: each level
// could inflate to the whole limit).
thread_local std::uint64_t readDepth = 0;
thread_local bool insideCompressed = false;

class NestingGuard {
 public:
  // The limit is tested before the count goes up: a constructor that throws gets no destructor
  // call, so an earlier increment would never be undone.
  NestingGuard() {
    if (readDepth >= kMaxNesting) {
      OX_THROW(OXException("MAT elements nest deeper than " + std::to_string(kMaxNesting) + " levels."));
    }
    ++readDepth;
  }
  ~NestingGuard() { --readDepth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Marks the thread as inside a compressed element for the guard's lifetime and then puts back the
// value it found, also when reading throws.
class CompressedGuard {
 public:
  CompressedGuard() : outer_(insideCompressed) { insideCompressed = true; }
  ~CompressedGuard() { insideCompressed = outer_; }
  CompressedGuard(const CompressedGuard&) = delete;
  CompressedGuard& operator=(const CompressedGuard&) = delete;

 private:
  bool outer_;
};

// A read-only stream over bytes held elsewhere.
class ByteBuffer : public std::streambuf {
 public:
  // The bytes are read in place, not copied, so the vector has to outlive the buffer and must not
  // be resized meanwhile.
  explicit ByteBuffer(std::vector<unsigned char>& bytes) {
    char* first = reinterpret_cast<char*>(bytes.data());
    setg(first, first, first + bytes.size());
  }

 protected:
  // tellg and seekg end up here. Without the two seek overrides the base class would report
  // failure, and bytesLeft could not measure the inflated data.
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
    return seekTo(base + offset);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    return seekTo(eback() + static_cast<off_type>(pos));
  }

 private:
  pos_type seekTo(char* at) {
    // The end itself is a valid position: in a buffer of 100 bytes, 100 is accepted and 101
    // refused. A refused seek leaves the read position where it was.
    if (at < eback() || at > egptr()) return pos_type(off_type(-1));
    setg(eback(), at, egptr());
    return pos_type(at - eback());
  }
};

template <typename T>
MATElement makeNumeric(const MATTag& tag) {
  auto element = std::make_shared<MATNumeric<T>>();
  // The new element carries the type found in the input but a byte count of 0, since it holds no
  // values until deserializeBody stores the full tag.
  element->tag() = MATTag{tag.type, 0, false, 0};
  return element;
}

template <typename T>
void readNumericBody(MATBase& element, std::istream& in, const MATTag& tag) {
  // The cast is unchecked. It holds because createElement(const MATTag&) picks the same T for the
  // same tag type, so the two switches must be changed together.
  static_cast<MATNumeric<T>&>(element).deserializeBody(in, tag);
}

// Reads the values of a bare numeric element behind the tag already read.
void readNumericBody(MATBase& element, std::istream& in, const MATTag& tag) {
  switch (tag.type) {
    case miINT8:
      return readNumericBody<signed char>(element, in, tag);
    case miUINT8:
      return readNumericBody<unsigned char>(element, in, tag);
    case miINT16:
      return readNumericBody<short>(element, in, tag);
    case miUINT16:
      return readNumericBody<unsigned short>(element, in, tag);
    case miINT32:
      return readNumericBody<int>(element, in, tag);
    case miUINT32:
      return readNumericBody<unsigned int>(element, in, tag);
    case miSINGLE:
      return readNumericBody<float>(element, in, tag);
    case miDOUBLE:
      return readNumericBody<double>(element, in, tag);
    case miINT64:
      return readNumericBody<long long>(element, in, tag);
    case miUINT64:
      return readNumericBody<unsigned long long>(element, in, tag);
    default:
      OX_THROW(OXException("Not yet implemented."));
  }
}

// Takes in the whole compressed block, inflates it and parses the result as a stream of its own. A
// second compressed level is refused before any of its data is read.
MATElement readCompressed(std::istream& in, const MATTag& tag) {
  if (insideCompressed) OX_THROW(OXException("MAT compressed element inside a compressed element."));
  CompressedGuard guard;
  std::vector<unsigned char> compressed =
      readValues<unsigned char>(in, tag.byteCount, "a compressed element");
  // The padding lies outside the compressed data and is skipped here, so that the outer stream
  // stands at the next element.
  skipBytes(in, paddingFor(tag.byteCount), "the padding of a compressed element");
  std::vector<unsigned char> inflated;
  decompressVector(compressed, inflated);
  OX_LOG(Severity::status) << "Decompressed data from size " << compressed.size() << " to "
                           << inflated.size();
  // Assigning a fresh vector gives the memory back before parsing starts; clear() would keep the
  // capacity.
  compressed = std::vector<unsigned char>();
  ByteBuffer buffer(inflated);
  std::istream inner(&buffer);
  // Each contained element is parsed, but only the last one is returned.
  MATElement last;
  while (!atEnd(inner)) last = readElement(inner);
  return last;
}

}  // namespace

// Makes the object that fits the array class, without its contents; readElement then lets it read
// the rest of the stream's matrix element.
MATElement createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS:
      return std::make_shared<MATCell>(flags);
    case mxSTRUCT_CLASS:
      return std::make_shared<MATStruct>(flags);
    case mxCHAR_CLASS:
      return std::make_shared<MATString>(flags);
    case mxDOUBLE_CLASS:
      return std::make_shared<MATArray<double>>(flags);
    case mxSINGLE_CLASS:
      return std::make_shared<MATArray<float>>(flags);
    case mxINT8_CLASS:
      return std::make_shared<MATArray<signed char>>(flags);
    case mxUINT8_CLASS:
      return std::make_shared<MATArray<unsigned char>>(flags);
    case mxINT16_CLASS:
      return std::make_shared<MATArray<short>>(flags);
    case mxUINT16_CLASS:
      return std::make_shared<MATArray<unsigned short>>(flags);
    case mxINT32_CLASS:
      return std::make_shared<MATArray<int>>(flags);
    case mxUINT32_CLASS:
      return std::make_shared<MATArray<unsigned int>>(flags);
    case mxINT64_CLASS:
      return std::make_shared<MATArray<long long>>(flags);
    case mxUINT64_CLASS:
      return std::make_shared<MATArray<unsigned long long>>(flags);
    default:
      OX_THROW(OXException("Not yet implemented."));
  }
}

// Covers the plain numeric types only. readElement has dealt with matrix and compressed tags
// before it calls this, and other types end in the exception.
MATElement createElement(const MATTag& tag) {
  switch (tag.type) {
    case miINT8:
      return makeNumeric<signed char>(tag);
    case miUINT8:
      return makeNumeric<unsigned char>(tag);
    case miINT16:
      return makeNumeric<short>(tag);
    case miUINT16:
      return makeNumeric<unsigned short>(tag);
    case miINT32:
      return makeNumeric<int>(tag);
    case miUINT32:
      return makeNumeric<unsigned int>(tag);
    case miSINGLE:
      return makeNumeric<float>(tag);
    case miDOUBLE:
      return makeNumeric<double>(tag);
    case miINT64:
      return makeNumeric<long long>(tag);
    case miUINT64:
      return makeNumeric<unsigned long long>(tag);
    default:
      OX_THROW(OXException("Not yet implemented."));
  }
}

MATElement readElement(std::istream& in) {
  NestingGuard nesting;
  MATTag tag{miDOUBLE, 0, false, 0};
  // An exhausted stream gives an empty numeric element of type miDOUBLE instead of an error.
  if (atEnd(in)) return createElement(tag);
  readTag(tag, in);
  if (tag.type == miCOMPRESSED) {
    if (tag.smallForm) OX_THROW(OXException("MAT compressed element in the small form."));
    return readCompressed(in, tag);
  }
  if (tag.smallForm) return MATElement();
  if (tag.type == miMATRIX) {
    // Other writers mark an empty value by a matrix element without contents.
    if (tag.byteCount == 0) return makeEmptyElement();
    // A byte count larger than the rest of a measurable stream fails here, before any object is
    // made for it.
    requireBytes(in, tag.byteCount, "a matrix element");
    MATFlags flags;
    // The flags come first because their array class decides which type is created; deserialize
    // then continues right behind them.
    flags.deserialize(in);
    MATElement element = createElement(flags);
    element->deserialize(in);
    return element;
  }
  MATElement element = createElement(tag);
  readNumericBody(*element, in, tag);
  return element;
}

// Appends to output without clearing it, so bytes already there count towards the limit. Output is
// taken in pieces of up to 32768 bytes.
void decompressVector(const std::vector<unsigned char>& compressed, std::vector<unsigned char>& output,
                      std::uint64_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) OX_THROW(OXAPIException("InflateInit failed while decompressing."));
  // zlib declares the input pointer non-const by default, though inflate only reads through it.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::array<unsigned char, 32768> buffer;
  int result = Z_OK;
  std::string message;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    const std::uint64_t produced = buffer.size() - stream.avail_out;
    // The test comes before the append, so output never grows past the limit. Starting empty with
    // a limit of 100000, three full pieces make 98304, and a fourth full one would reach 131072
    // and throws.
    if (output.size() + produced > limit) {
      inflateEnd(&stream);
      OX_THROW(
          OXException("MAT compressed element inflates to more than " + std::to_string(limit) + " bytes."));
    }
    output.insert(output.end(), buffer.data(), buffer.data() + produced);
  } while (result == Z_OK);
  // The text is copied while the stream is still open, ahead of inflateEnd.
  if (stream.msg != nullptr) message = stream.msg;
  inflateEnd(&stream);
  // Only Z_STREAM_END means complete data. If the input stops early, inflate can make no more
  // progress and returns Z_BUF_ERROR, which ends the loop and is reported here.
  if (result != Z_STREAM_END) {
    OX_THROW(OXAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
  }
}

}  // namespace orvex::mat
