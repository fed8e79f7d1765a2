// The exported module functions: creation and clearing, parameters,
// subscriptions, the measurement's control, and results read node by node
// and chunk by chunk as module events.

#include "api/c/api_barrier.hpp"
#include "api/c/text_results.hpp"
#include "modules/common/core_module.hpp"
#include "oxAPI.h"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/utf_convert.hpp"

#include <boost/algorithm/string/join.hpp>

#include <algorithm>
#include <cstring>
#include <string>

using orvex::ApiSession;
using orvex::CoreModule;

namespace {

// The common shape: the operation on the module of the handle, then the
// oldest failure of a module thread, which does not keep the operation from
// its work.
template <class Operation>
OXResult_enum onModule(OXConnectionHandle handle, uint64_t module, Operation&& operation) {
  // Both steps run under one barrier, so the handle stays held between them. An operation that
  // throws skips the report, and the call then answers with the operation's own error. When the
  // operation succeeds and the report throws, the outputs have already been written, so a failure
  // code does not mean that they are untouched.
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    operation(*session.getModuleByHandle(module));
    session.reportModuleThreadFailure();
  });
}

// What a copy-out names when the caller's buffer is too small.
std::string parameterText(const char* path) { return "the parameter '" + std::string(path) + "'"; }

}  // namespace

extern "C" {

// The module's number reaches the caller through the assignment, which runs after createModule has
// returned; if that throws, *module keeps its old value. There is no module to look up yet, so
// this goes to the session directly and not through onModule.
OXResult_enum oxAPIModCreate(OXConnectionHandle handle, uint64_t* module, const char* moduleName) {
  if (module == nullptr || moduleName == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle,
                               [&](ApiSession& session) { *module = session.createModule(moduleName); });
}

// --- Parameter sets ---

OXResult_enum oxAPIModSetDoubleData(OXConnectionHandle handle, uint64_t module, const char* path,
                                    double value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The parameter sets hand the module's number to the session instead of working on a CoreModule,
  // so they bypass onModule and the thread-failure report it adds.
  return orvex::sessionBarrier(handle,
                               [&](ApiSession& session) { session.setModuleParameter(module, path, value); });
}

OXResult_enum oxAPIModSetIntegerData(OXConnectionHandle handle, uint64_t module, const char* path,
                                     int64_t value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The value goes on as int64_t, without a detour through double, which could not hold each
  // integer above 2^53 exactly.
  return orvex::sessionBarrier(handle,
                               [&](ApiSession& session) { session.setModuleParameter(module, path, value); });
}

OXResult_enum oxAPIModSetByteArray(OXConnectionHandle handle, uint64_t module, const char* path,
                                   const uint8_t* bytes, uint32_t length) {
  if (path == nullptr || bytes == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    // The explicit length keeps zero bytes inside the data: the bytes 41 00 42 with length 3
    // become a string of three characters, where a plain C string would end after the first. A
    // length of 0 gives an empty string, but the pointer must still not be null.
    session.setModuleParameter(module, path, std::string(reinterpret_cast<const char*>(bytes), length));
  });
}

OXResult_enum oxAPIModSetString(OXConnectionHandle handle, uint64_t module, const char* path,
                                const char* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    // The text is converted inside the barrier, so that an exception from the conversion becomes a
    // result code. The path goes along as the second argument, as it does for the wide text below.
    session.setModuleParameter(module, path, orvex::moduleParameterText(text, path));
  });
}

OXResult_enum oxAPIModSetStringUnicode(OXConnectionHandle handle, uint64_t module, const char* path,
                                       const wchar_t* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    session.setModuleParameter(module, path, orvex::moduleParameterText(text, path));
  });
}

OXResult_enum oxAPIModSetVector(OXConnectionHandle handle, uint64_t module, const char* path,
                                const void* data, uint32_t elementType, uint32_t count) {
  if (path == nullptr || data == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    // Type and count are passed on as the caller gave them, with no check at this level. Null data
    // is refused even when the count is 0.
    session.setModuleParameter(module, path, data, elementType, count);
  });
}

// --- Parameter gets and listings ---

OXResult_enum oxAPIModGetInteger(OXConnectionHandle handle, uint64_t module, const char* path,
                                 int64_t* value) {
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The assignment follows a successful getInt, so a path that fails leaves *value alone. A module
  // thread's failure is reported after it, so *value may be fresh although the call does not
  // return success.
  return onModule(handle, module, [&](CoreModule& m) { *value = m.getInt(path); });
}

OXResult_enum oxAPIModGetDouble(OXConnectionHandle handle, uint64_t module, const char* path, double* value) {
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) { *value = m.getDouble(path); });
}

OXResult_enum oxAPIModGetString(OXConnectionHandle handle, uint64_t module, const char* path, char* buffer,
                                uint32_t* neededLength, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || neededLength == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) {
    // The exported function takes neededLength before bufferSize, while the copy helper takes them
    // the other way round. The name from parameterText is built on each call, also when the text
    // fits.
    orvex::copyStringOut(m.getString(path), buffer, bufferSize, neededLength, parameterText(path));
  });
}

OXResult_enum oxAPIModGetStringUnicode(OXConnectionHandle handle, uint64_t module, const char* path,
                                       wchar_t* buffer, uint32_t* neededLength, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || neededLength == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) {
    // The stored text is UTF-8 and is widened before the copy, so the buffer is measured against
    // the wide text and not against the UTF-8 bytes. The letter é, for example, is two bytes in
    // UTF-8 but one wchar_t.
    orvex::copyWideStringOut(orvex::utf8ToWide(m.getString(path)), buffer, bufferSize, neededLength,
                             parameterText(path));
  });
}

OXResult_enum oxAPIModGetVector(OXConnectionHandle handle, uint64_t module, const char* path, void* buffer,
                                uint32_t* bufferSize, uint32_t* elementType, uint32_t* count) {
  // The last three pointers are dereferenced in the call below, before the session's method
  // starts, so a null one has to be refused here.
  if (path == nullptr || buffer == nullptr || bufferSize == nullptr || elementType == nullptr ||
      count == nullptr) {
    return OX_ERROR_INVALID_ARGUMENT;
  }
  return orvex::sessionBarrier(handle, [&](ApiSession& session) {
    session.getModuleVector(module, path, buffer, *bufferSize, *elementType, *count);
  });
}

OXResult_enum oxAPIModListNodes(OXConnectionHandle handle, uint64_t module, const char* path, char* buffer,
                                uint32_t bufferSize, uint32_t flags) {
  if (path == nullptr || buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) {
    // The newline stands between names and not after the last: the nodes "a" and "b" give "a\nb",
    // and an empty listing gives an empty text. The exported function has no output for a needed
    // length, so a buffer that is too small shows up in the result code alone.
    orvex::copyTextToBuffer(boost::algorithm::join(m.listNodes(path, flags), "\n"), buffer, bufferSize,
                            "the listing of '" + std::string(path) + "'");
  });
}

OXResult_enum oxAPIModListNodesJSON(OXConnectionHandle handle, uint64_t module, const char* path,
                                    char* buffer, uint32_t bufferSize, uint32_t flags) {
  if (path == nullptr || buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) {
    // The listing is already one text, so nothing is joined here.
    orvex::copyTextToBuffer(m.listNodesJson(path, flags), buffer, bufferSize,
                            "the JSON listing of '" + std::string(path) + "'");
  });
}

// --- Subscriptions and the measurement ---

OXResult_enum oxAPIModSubscribe(OXConnectionHandle handle, uint64_t module, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) { m.subscribe(path); });
}

OXResult_enum oxAPIModUnSubscribe(OXConnectionHandle handle, uint64_t module, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) { m.unsubscribe(path); });
}

OXResult_enum oxAPIModExecute(OXConnectionHandle handle, uint64_t module) {
  // Starting goes through the session by number, whereas trigger and finish below act on the
  // module object itself.
  return orvex::sessionBarrier(handle, [&](ApiSession& session) { session.executeModule(module); });
}

OXResult_enum oxAPIModTrigger(OXConnectionHandle handle, uint64_t module) {
  return onModule(handle, module, [](CoreModule& m) { m.trigger(); });
}

OXResult_enum oxAPIModFinish(OXConnectionHandle handle, uint64_t module) {
  return onModule(handle, module, [](CoreModule& m) { m.finish(); });
}

OXResult_enum oxAPIModFinished(OXConnectionHandle handle, uint64_t module, int64_t* finished) {
  if (finished == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The flag is written as exactly 1 or 0. It is set before the module threads' failures are
  // reported, so a caller that waits in a loop has to look at the result code as well as at the
  // flag.
  return onModule(handle, module, [&](CoreModule& m) { *finished = m.finished() ? 1 : 0; });
}

OXResult_enum oxAPIModProgress(OXConnectionHandle handle, uint64_t module, double* progress) {
  if (progress == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) { *progress = m.progress(); });
}

OXResult_enum oxAPIModSave(OXConnectionHandle handle, uint64_t module, const char* fileName) {
  if (fileName == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onModule(handle, module, [&](CoreModule& m) { m.save(fileName); });
}

OXResult_enum oxAPIModClear(OXConnectionHandle handle, uint64_t module) {
  // The session creates modules and looks them up, so it also clears them. Going by number means
  // that this layer holds no reference to the CoreModule while it is being cleared.
  return orvex::sessionBarrier(handle, [&](ApiSession& session) { session.clearModule(module); });
}

// --- Results ---

OXResult_enum oxAPIModRead(OXConnectionHandle handle, uint64_t module, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // Takes a path but returns no data: the results are fetched afterwards with oxAPIModNextNode and
  // oxAPIModGetChunk.
  return onModule(handle, module, [&](CoreModule& m) { m.read(path); });
}

OXResult_enum oxAPIModNextNode(OXConnectionHandle handle, uint64_t module, char* buffer, uint32_t bufferSize,
                               uint32_t* valueType, uint64_t* chunkCount) {
  if (buffer == nullptr || valueType == nullptr || chunkCount == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The buffer is only written: what it holds may be uninitialised.
  return onModule(handle, module, [&](CoreModule& m) {
    // The node is selected into locals first, so that an exception from selectNextNode leaves the
    // caller's buffer and both numbers as they were.
    std::string path;
    uint32_t type = 0;
    uint64_t chunks = 0;
    m.selectNextNode(path, type, chunks);
    *chunkCount = chunks;
    *valueType = type;
    // A path that does not fit is cut, and the node still counts as selected.
    if (bufferSize > 0) {
      // One place is kept for the terminator. With a buffer of 5 and the path "/a/b/c" of 6
      // characters, min(6, 4) = 4 are copied, giving "/a/b" and the NUL at index 4. The test for a
      // size above 0 matters because 0 - 1 would wrap to 4294967295 and let the copy overrun the
      // buffer.
      const std::size_t copied = std::min<std::size_t>(path.size(), bufferSize - 1);
      std::memcpy(buffer, path.data(), copied);
      buffer[copied] = '\0';
    }
    // A path of 6 characters needs 7: a buffer of 7 passes and one of 6 ends here. A buffer of
    // size 0 ends here too, with nothing written to it. The throw comes last on purpose of order:
    // the type, the chunk count and the cut path are already with the caller. Calling again with a
    // larger buffer runs selectNextNode again and does not repeat this node.
    if (path.size() + 1 > bufferSize) {
      OX_THROW(orvex::ApiLengthException(
          "The buffer of " + std::to_string(bufferSize) + " characters is too small for the path '" + path +
          "', which needs " + std::to_string(path.size() + 1) + " with its terminator; it was cut."));
    }
  });
}

OXResult_enum oxAPIModGetChunk(OXConnectionHandle handle, uint64_t module, uint64_t index,
                               OXModuleEvent** event) {
  if (event == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // No path is passed: the chunk belongs to the node that oxAPIModNextNode selected, and the index
  // picks it within that node. The caller's pointer goes to the session as it is, and the event is
  // given back through oxAPIModEventDeallocate with the same module.
  return orvex::sessionBarrier(handle,
                               [&](ApiSession& session) { session.getModuleChunk(module, index, event); });
}

// Module events go back through the session and not through oxAPIDeallocateEventEx, which deletes
// a record of another type. A null event is not refused here but passed on to the session.
OXResult_enum oxAPIModEventDeallocate(OXConnectionHandle handle, uint64_t module, OXModuleEvent* event) {
  return orvex::sessionBarrier(handle,
                               [&](ApiSession& session) { session.deallocateModuleEvent(module, event); });
}

}  // extern "C"
