#pragma once
// The common shape of the exported node calls: the caller's path becomes a
// NodePath (an invalid one fails before the connection is looked at), then
// the work runs against the handle's client session.

#include "api/c/api_barrier.hpp"
#include "api/common/node_path.hpp"

namespace orvex {

template <class Operation>
OXResult_enum onNodePath(OXConnectionHandle handle, const char* path, Operation&& operation) {
  return sessionBarrier(handle, [&](ApiSession& session) {
    const NodePath nodePath(path);
    operation(session.client(), nodePath);
  });
}

template <class Operation>
OXResult_enum onClient(OXConnectionHandle handle, Operation&& operation) {
  return sessionBarrier(handle, [&](ApiSession& session) { operation(session.client()); });
}

}  // namespace orvex
