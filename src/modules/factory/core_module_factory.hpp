#pragma once
// The one place that knows every module class: module names to type
// numbers, and type numbers to running modules.

#include "modules/common/core_module.hpp"
#include "threading/exception_handler.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class ClientSession;

// Exact, case-sensitive lookup of a module name ("trigger" and "record" are
// the same module). `mode` is the process-wide naming mode; this library only
// uses 0, in which every name is accepted. Throws OXException (0x8000)
// "Unknown module type requested (<name>)." for other names.
int32_t moduleTypeFromName(const std::string& name, uint32_t mode = 0);

// The name of a module type as clients see it (the first name of the table
// for type 2); empty for a type outside 0 to 13.
std::string moduleNameOfType(int32_t type);

[[noreturn]] void throwUnknownModule(const std::string& name);
[[noreturn]] void throwUnknownModule(int32_t type);

// Builds the module of `type` on `session` (which the caller keeps until the
// module is gone), owned by a shared owner, and starts its thread. A type
// outside 0 to 13 throws the unknown-type error before anything is built.
std::shared_ptr<CoreModule> createModule(int32_t type,
                                         const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                                         ClientSession& session, const std::string& baseFolder,
                                         const std::string& moduleText);

}  // namespace orvex
