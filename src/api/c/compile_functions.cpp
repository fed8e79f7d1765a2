// The exported sequencer compile functions and their result record.

#include "oxAPI.h"
#include "oxInterface/oxCore/seqc/compile_seqc.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/json.hpp>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

// The record's buffers: allocated with new[], freed with delete[].
std::unique_ptr<uint8_t[]> copyBytes(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

std::unique_ptr<char[]> copyText(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string errorJson(const std::string& errorText) {
  boost::json::object object;
  object["messages"] = "Error: " + errorText;
  return boost::json::serialize(object);
}

// Takes over the new buffers and frees the old ones, in this order, so that
// a failed allocation of a new buffer never leaves the record pointing at a
// freed one.
void replaceBuffers(OXCompileResult& result, std::unique_ptr<uint8_t[]> elf, uint32_t elfSize,
                    std::unique_ptr<char[]> messages) {
  const std::unique_ptr<uint8_t[]> oldElf(result.elf);
  const std::unique_ptr<char[]> oldMessages(result.messages);
  result.elf = elf.release();
  result.elfSize = elfSize;
  result.messages = messages.release();
}

}  // namespace

extern "C" {

OXCompileResult* oxAPIAllocateCompileResult(void) { return new (std::nothrow) OXCompileResult{}; }

void oxAPIDeallocateCompileResult(OXCompileResult* result) {
  if (result == nullptr) return;
  delete[] result->elf;
  delete[] result->messages;
  delete result;
}

OXResult_enum oxAPICompileSeqC(const char* source, const char* deviceType, const char* deviceOptions,
                               uint32_t awgIndex, const char* keywordArguments, OXCompileResult* result) {
  if (source == nullptr || deviceType == nullptr || result == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  std::unique_ptr<uint8_t[]> elf;
  uint32_t elfSize = 0;
  std::unique_ptr<char[]> messages;
  std::string errorText;
  OXResult_enum code = orvex::runExceptionBarrier(
      [&] {
        const orvex::CompileSeqcResult compiled =
            orvex::compileSeqc(source, deviceType, deviceOptions != nullptr ? deviceOptions : "", awgIndex,
                               keywordArguments != nullptr ? keywordArguments : "{}");
        if (compiled.elf.size() > std::numeric_limits<uint32_t>::max()) {
          OX_THROW(orvex::OXException("The compiled image of " + std::to_string(compiled.elf.size()) +
                                      " bytes is too large to be handed out."));
        }
        elf = copyBytes(compiled.elf);
        elfSize = static_cast<uint32_t>(compiled.elf.size());
        messages = copyText(compiled.resultJson);
      },
      &errorText);
  if (code != OX_SUCCESS) {
    elf.reset();
    elfSize = 0;
    // When even the error text cannot be allocated the record holds no
    // messages, never stale ones.
    const OXResult_enum textCode =
        orvex::runExceptionBarrier([&] { messages = copyText(errorJson(errorText)); });
    if (textCode != OX_SUCCESS) messages.reset();
  }
  replaceBuffers(*result, std::move(elf), elfSize, std::move(messages));
  return code;
}

}  // extern "C"
