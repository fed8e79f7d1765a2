// The exported event, subscription and poll functions.

#include "api/c/path_work.hpp"
#include "oxAPI.h"

#include <chrono>
#include <new>

using orvex::ClientSession;
using orvex::NodePath;
using orvex::onClient;
using orvex::onNodePath;

extern "C" {

// The nothrow form gives null when memory is short, so no exception reaches the C caller. Without
// an initialiser, plain fields of the record hold no defined value until something such as a poll
// writes them.
OXEvent* oxAPIAllocateEventEx(void) { return new (std::nothrow) OXEvent; }

// Takes back a record from oxAPIAllocateEventEx, which came from new, so free() is not a
// substitute. Deleting null does nothing.
void oxAPIDeallocateEventEx(OXEvent* event) { delete event; }

OXResult_enum oxAPISubscribe(OXConnectionHandle handle, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [](ClientSession& client, const NodePath& p) { client.subscribe(p); });
}

OXResult_enum oxAPIUnSubscribe(OXConnectionHandle handle, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [](ClientSession& client, const NodePath& p) { client.unsubscribe(p); });
}

OXResult_enum oxAPIGetValueAsPollData(OXConnectionHandle handle, const char* path) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [](ClientSession& client, const NodePath& p) { client.getValueAsPollData(p); });
}

OXResult_enum oxAPIAsyncSubscribe(OXConnectionHandle handle, const char* path, uint32_t tag) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.asyncSubscribe(p, tag); });
}

OXResult_enum oxAPIAsyncUnSubscribe(OXConnectionHandle handle, const char* path, uint32_t tag) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path,
                    [&](ClientSession& client, const NodePath& p) { client.asyncUnsubscribe(p, tag); });
}

OXResult_enum oxAPIAsyncGetValueAsPollData(OXConnectionHandle handle, const char* path, uint32_t tag) {
  if (path == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onNodePath(handle, path, [&](ClientSession& client, const NodePath& p) {
    client.asyncGetValueAsPollData(p, tag);
  });
}

// The timeout is unsigned, so there is no negative value to mean "wait forever": 0 is a wait of
// zero milliseconds, and the largest value, 4294967295, is about 49.7 days. The handle stays held
// for the whole call, so a long poll keeps other calls on the same handle, oxAPIDestroy among
// them, waiting until it returns.
OXResult_enum oxAPIPollDataEx(OXConnectionHandle handle, OXEvent* event, uint32_t timeoutMs) {
  if (event == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return onClient(handle,
                  [&](ClientSession& client) { client.poll(*event, std::chrono::milliseconds(timeoutMs)); });
}

}  // extern "C"
