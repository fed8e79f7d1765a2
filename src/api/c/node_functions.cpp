// The exported node functions: listings, reads, writes in the four set
// modes, vector writes, transactions and device commands.

#include "api/c/path_work.hpp"
#include "api/c/text_results.hpp"
#include "oxAPI.h"
#include "utils/text/text_utils.hpp"
#include "utils/text/utf_convert.hpp"

#include <boost/algorithm/string/join.hpp>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

using orvex::ClientSession;
using orvex::NodePath;
using orvex::onClient;
using orvex::onNodePath;

namespace {

// Copies the caller's bytes into a vector of its own, so that the write no longer depends on the
// caller's buffer. The caller must supply at least that many readable bytes; a length of 0 gives
// an empty vector.
std::vector<uint8_t> callerBytes(const void* bytes, uint32_t length) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  return std::vector<uint8_t>(begin, begin + length);
}

// The public records keep their own field names; they are filled field by
// field so that their padding is defined.
void copySample(OXDemodSample* out, const orvex::CoreDemodSample& record) {
  *out = OXDemodSample{record.timestamp, record.x,       record.y,      record.frequency, record.phase,
                       record.dio,       record.trigger, record.auxIn0, record.auxIn1};
}

// The internal record has no value for the third public field, so it is set to 0 and does not keep
// what the caller's memory held.
void copySample(OXDIOSample* out, const orvex::CoreDioSample& record) {
  *out = OXDIOSample{record.timestamp, record.bits, 0};
}

// What a copy-out names when the caller's buffer is too small.
std::string valueOf(const NodePath& path) { return "the value of '" + path.str() + "'"; }

// The copySample overloads are told apart by their pair of types, so each read function below
// reaches the right one through its output and the record it fetches. The braces are positional:
// the values must follow the field order of the public record.
void copySample(OXAuxInSample* out, const orvex::CoreAuxInSample& record) {
  *out = OXAuxInSample{record.timestamp, record.ch0, record.ch1};
}

}  // namespace

extern "C" {

// --- Listings and device commands ---

OXResult_enum oxAPIListNodes(OXConnectionHandle handle, const char* pathList, char* buffer,
                             uint32_t bufferSize, uint32_t flags) {
  if (pathList == nullptr || buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](orvex::ApiSession& session) {
    // The list is parsed inside the barrier, so that an exception over a malformed path becomes a
    // result code. This uses sessionBarrier because onNodePath supplies one path, not a list.
    const orvex::NodePaths paths(pathList);
    const std::string text = boost::algorithm::join(session.client().listNodes(paths, flags), "\n");
    // The whole text is ready before the copy starts, so a listing that fails leaves the buffer
    // untouched. The name in the message comes from the parsed list and not from the caller's raw
    // text.
    orvex::copyTextToBuffer(text, buffer, bufferSize, "the listing of '" + paths.str() + "'");
  });
}

OXResult_enum oxAPIListNodesJSON(OXConnectionHandle handle, const char* pathList, char* buffer,
                                 uint32_t bufferSize, uint32_t flags) {
  if (pathList == nullptr || buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(handle, [&](orvex::ApiSession& session) {
    const orvex::NodePaths paths(pathList);
    // The client delivers the JSON as one finished text, so the joining step of the plain listing
    // falls away.
    const std::string text = session.client().listNodesJson(paths, flags);
    orvex::copyTextToBuffer(text, buffer, bufferSize, "the JSON listing of '" + paths.str() + "'");
  });
}

OXResult_enum oxAPIUpdateDevices(OXConnectionHandle handle) {
  return onClient(handle, [](ClientSession& client) { client.updateDevices(); });
}

OXResult_enum oxAPIConnectDevice(OXConnectionHandle handle, const char* serial, const char* interface,
                                 const char* parameters) {
  // The parameters are the one text that is not refused when null; they go through
  // cStringToString, while serial and interface are passed on directly and so must be present.
  if (serial == nullptr || interface == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onClient(handle, [&](ClientSession& client) {
    client.connectDevice(serial, interface, orvex::cStringToString(parameters));
  });
}

OXResult_enum oxAPIDisconnectDevice(OXConnectionHandle handle, const char* serial) {
  // Unlike oxAPIEchoDevice, this does not refuse a null serial but leaves it to cStringToString.
  return onClient(handle,
                  [&](ClientSession& client) { client.disconnectDevice(orvex::cStringToString(serial)); });
}

OXResult_enum oxAPISync(OXConnectionHandle handle) {
  return onClient(handle, [](ClientSession& client) { client.sync(); });
}

OXResult_enum oxAPIEchoDevice(OXConnectionHandle handle, const char* serial) {
  if (serial == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onClient(handle, [&](ClientSession& client) { client.echoDevice(serial); });
}

// --- Reads ---

OXResult_enum oxAPIGetValueD(OXConnectionHandle handle, const char* path, double* value) {
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The assignment runs after getDouble has returned, so a failed read leaves *value as it was.
  // The integer read below behaves the same way.
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { *value = client.getDouble(p); });
}

OXResult_enum oxAPIGetValueI(OXConnectionHandle handle, const char* path, int64_t* value) {
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { *value = client.getInt(p); });
}

OXResult_enum oxAPIGetComplexData(OXConnectionHandle handle, const char* path, double* real, double* imag) {
  if (path == nullptr || real == nullptr || imag == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The value is fetched into a local before either output is written, so a failed read changes
    // neither part and the caller does not see a new real part beside an old imaginary one.
    const std::complex<double> value = client.getComplex(p);
    *real = value.real();
    *imag = value.imag();
  });
}

OXResult_enum oxAPIGetDemodSample(OXConnectionHandle handle, const char* path, OXDemodSample* sample) {
  if (path == nullptr || sample == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The sample is fetched before copySample starts, so a failed read leaves the caller's record
    // whole.
    copySample(sample, client.getSample(p));
  });
}

OXResult_enum oxAPIGetDIOSample(OXConnectionHandle handle, const char* path, OXDIOSample* sample) {
  if (path == nullptr || sample == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The caller's record is replaced completely, including the field that the server's sample
    // does not fill.
    copySample(sample, client.getDioSample(p));
  });
}

OXResult_enum oxAPIGetAuxInSample(OXConnectionHandle handle, const char* path, OXAuxInSample* sample) {
  if (path == nullptr || sample == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    copySample(sample, client.getAuxInSample(p));
  });
}

OXResult_enum oxAPIGetValueB(OXConnectionHandle handle, const char* path, void* buffer, uint32_t* length,
                             uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // Here bufferSize is the room the caller has and length is an output; the helper takes them in
    // the opposite order to the exported function. The text from valueOf is built on each call,
    // although it matters only when the buffer is too small.
    orvex::copyBytesOut(client.getByte(p), buffer, bufferSize, length, valueOf(p));
  });
}

OXResult_enum oxAPIGetValueString(OXConnectionHandle handle, const char* path, char* buffer, uint32_t* length,
                                  uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // Differs from the byte read in the getter and in the helper, which treats the value as text.
    orvex::copyStringOut(client.getString(p), buffer, bufferSize, length, valueOf(p));
  });
}

OXResult_enum oxAPIGetValueStringUnicode(OXConnectionHandle handle, const char* path, wchar_t* buffer,
                                         uint32_t* length, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The conversion comes before the copy because the buffer holds wchar_t units, whose number
    // can differ from the number of UTF-8 bytes. There is no separate wide read: the client is
    // asked for the same string as in oxAPIGetValueString.
    orvex::copyWideStringOut(orvex::utf8ToWide(client.getString(p)), buffer, bufferSize, length, valueOf(p));
  });
}

// --- Plain writes ---

OXResult_enum oxAPISetValueD(OXConnectionHandle handle, const char* path, double value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.setDouble(p, value); });
}

OXResult_enum oxAPISetValueI(OXConnectionHandle handle, const char* path, int64_t value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) { client.setInt(p, value); });
}

OXResult_enum oxAPISetComplexData(OXConnectionHandle handle, const char* path, double real, double imag) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // Both parts travel in one value, so the node is written with one call and not first with a
    // new real part and then with a new imaginary one.
    client.setComplex(p, std::complex<double>(real, imag));
  });
}

OXResult_enum oxAPISetValueB(OXConnectionHandle handle, const char* path, const void* bytes,
                             uint32_t length) {
  // Null bytes are refused even with a length of 0; to write an empty value, the caller passes a
  // valid pointer and length 0.
  if (path == nullptr || bytes == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.setByte(p, callerBytes(bytes, length));
  });
}

OXResult_enum oxAPISetValueString(OXConnectionHandle handle, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The text goes through boundedText inside the barrier, so that an exception raised there
    // turns into a result code like one from the write itself.
    client.setString(p, orvex::boundedText(text));
  });
}

OXResult_enum oxAPISetValueStringUnicode(OXConnectionHandle handle, const char* path, const wchar_t* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // Wide text ends up in the same setString as narrow text; the two functions differ only in how
    // the caller's characters are taken in.
    client.setString(p, orvex::boundedWideText(text));
  });
}

// --- Synchronous writes ---

OXResult_enum oxAPISyncSetValueD(OXConnectionHandle handle, const char* path, double* value) {
  // The value is both input and output: it is read as the number to send and then overwritten with
  // what syncSetDouble returns, which may differ from what was asked for. If the write throws, the
  // caller's number stays as it was.
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    *value = client.syncSetDouble(p, *value);
  });
}

OXResult_enum oxAPISyncSetValueI(OXConnectionHandle handle, const char* path, int64_t* value) {
  if (path == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // Works in both directions like the double version, so a caller that needs the number it asked
  // for has to keep its own copy.
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { *value = client.syncSetInt(p, *value); });
}

// On entry *length is the number of bytes to send, while bufferSize is the room for the answer; on
// the way out *length is handed to the copy helper. With *length 4 and bufferSize 16, four bytes
// are sent and the same four come back. The buffer must hold at least *length readable bytes.
OXResult_enum oxAPISyncSetValueB(OXConnectionHandle handle, const char* path, void* buffer, uint32_t* length,
                                 uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The buffer is both source and destination, so the bytes are copied out of it first. The copy
    // back then reads from the vector and not from the memory it is writing.
    const std::vector<uint8_t> bytes = callerBytes(buffer, *length);
    // The server confirms a byte write without reporting the value back, so
    // the value it took is the one sent.
    client.syncSetByte(p, bytes);
    // Runs after the write has been confirmed: a write that throws leaves the buffer and *length
    // as the caller set them.
    orvex::copyBytesOut(bytes, buffer, bufferSize, length, valueOf(p));
  });
}

OXResult_enum oxAPISyncSetValueString(OXConnectionHandle handle, const char* path, const char* text) {
  // The text is input only. Unlike the numeric synchronous writes, this one hands no value back,
  // and the result code is the whole answer.
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.syncSetString(p, orvex::boundedText(text));
  });
}

OXResult_enum oxAPISyncSetValueStringUnicode(OXConnectionHandle handle, const char* path,
                                             const wchar_t* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.syncSetString(p, orvex::boundedWideText(text));
  });
}

// --- Asynchronous writes ---

OXResult_enum oxAPIAsyncSetDoubleData(OXConnectionHandle handle, const char* path, double value) {
  // These writes take no tag, unlike the asynchronous calls among the event functions, so there is
  // nothing here to match a later answer with. Success means that asyncSetDouble returned without
  // throwing.
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.asyncSetDouble(p, value); });
}

OXResult_enum oxAPIAsyncSetIntegerData(OXConnectionHandle handle, const char* path, int64_t value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.asyncSetInt(p, value); });
}

OXResult_enum oxAPIAsyncSetByteArray(OXConnectionHandle handle, const char* path, const void* bytes,
                                     uint32_t length) {
  if (path == nullptr || bytes == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The client gets a copy of the bytes, so the caller may reuse or free its buffer as soon as
    // this function returns, whenever the write itself takes place.
    client.asyncSetByte(p, callerBytes(bytes, length));
  });
}

OXResult_enum oxAPIAsyncSetString(OXConnectionHandle handle, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.asyncSetString(p, orvex::boundedText(text));
  });
}

OXResult_enum oxAPIAsyncSetStringUnicode(OXConnectionHandle handle, const char* path, const wchar_t* text) {
  if (path == nullptr || text == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.asyncSetString(p, orvex::boundedWideText(text));
  });
}

// --- Vectors and transactions ---

OXResult_enum oxAPISetVector(OXConnectionHandle handle, const char* path, const void* data,
                             OXVectorElementType_enum elementType, uint64_t count) {
  if (path == nullptr || data == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The path goes to the session as the caller's raw text and is not parsed through onNodePath,
  // unlike in the transactional version. Type and count are not checked at this level, and null
  // data is refused even for a count of 0.
  return orvex::sessionBarrier(
      handle, [&](orvex::ApiSession& session) { session.setVector(path, data, elementType, count); });
}

// This layer keeps no record of an open transaction; that state lies with the client. The handle
// is held for one call at a time and not from begin to end, so calls from other threads on the
// same handle can run between the two. Threads that share a handle have to arrange among
// themselves who owns the transaction.
OXResult_enum oxAPIBeginTransaction(OXConnectionHandle handle) {
  return onClient(handle, [](ClientSession& client) { client.beginTransaction(); });
}

OXResult_enum oxAPIEndTransaction(OXConnectionHandle handle) {
  return onClient(handle, [](ClientSession& client) { client.endTransaction(); });
}

OXResult_enum oxAPITransactionalSetInt(OXConnectionHandle handle, const char* path, int64_t value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  // The transactional writes check their arguments as the plain ones do, and differ in the client
  // method they reach. Whether a transaction is open is not tested here.
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.transactionalSetInt(p, value); });
}

OXResult_enum oxAPITransactionalSetDouble(OXConnectionHandle handle, const char* path, double value) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.transactionalSetDouble(p, value);
  });
}

OXResult_enum oxAPITransactionalSetComplex(OXConnectionHandle handle, const char* path, double real,
                                           double imag) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // As in the plain complex write, the two parts are joined into one value, so they enter the
    // transaction together.
    client.transactionalSetComplex(p, std::complex<double>(real, imag));
  });
}

OXResult_enum oxAPITransactionalSetBytes(OXConnectionHandle handle, const char* path, const void* bytes,
                                         uint32_t length) {
  if (path == nullptr || bytes == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // The bytes are copied before the client sees them, so the caller's buffer need not last until
    // oxAPIEndTransaction.
    client.transactionalSetByte(p, callerBytes(bytes, length));
  });
}

OXResult_enum oxAPITransactionalSetVector(OXConnectionHandle handle, const char* path, const void* data,
                                          OXVectorElementType_enum elementType, uint64_t count) {
  if (path == nullptr || data == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    // Unlike the byte version, this passes the caller's pointer on without making a copy at this
    // level. The path arrives parsed and the client is called directly, where oxAPISetVector goes
    // through the session.
    client.transactionalSetVector(p, data, elementType, count);
  });
}

}  // extern "C"
